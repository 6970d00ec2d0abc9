// The user manager and the user editor.
#include "db.h"
#include "dbusers.h"
#include "fixtures.h"
#include "frmDBManager.h"
#include "frmSystem.h"
#include "frmUser.h"
#include "globals.h"
#include "inventoryforms.h"
#include "otherprogram.h"
#include "scriptedprompt.h"
#include "testinstall.h"
#include "windowscript.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// Reads every row of lstUsers in display order, so a test can check the members and the manager's
// sort order in one QCOMPARE. For example, zed is added before admin but must be listed after it.
QStringList listed(frmDBManager* m)
{
    QStringList out;
    for (int i = 0; i < m->lstUsers->count(); ++i)
        out << m->lstUsers->item(i)->text();
    return out;
}

// Makes the row whose text matches exactly the current item. If no row matches, QVERIFY records
// the failure and returns only from this helper, so the calling test keeps running.
void select(frmDBManager* m, const QString& name)
{
    const auto items = m->lstUsers->findItems(name, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    m->lstUsers->setCurrentItem(items.first());
}

// An editor opened on its own, shown but not modal, so the test drives it directly.
frmUser* openEditor(const QString& name)
{
    auto* u = new frmUser;
    u->LoadForm(name);
    u->show();
    return u;
}

// Checks passwordPaneShown first so that a call on an editor whose pane is already open does not
// click cmdPasswd again. It then fills the three boxes and presses cmdOk. As passwordPaneRules
// shows, that Ok on the password pane only validates and returns to the permissions; it stores
// nothing.
void setNewPassword(frmUser* u, const QString& oldPw, const QString& pw1, const QString& pw2)
{
    if (!u->passwordPaneShown())
        QTest::mouseClick(u->cmdPasswd, Qt::LeftButton);
    // The boxes are filled with setText, not typed, so the key-by-key rules checked in
    // eightCharacterTypingRule are not what these calls exercise.
    u->txtOldPW->setText(oldPw);
    u->txtNewPW1->setText(pw1);
    u->txtNewPW2->setText(pw2);
    QTest::mouseClick(u->cmdOk, Qt::LeftButton);
}

}  // namespace

// Each test adds users to a fresh install, drives the manager and editor forms through clicks and
// WindowScript callbacks, and queues or records message-box answers through the ScriptedPrompt.
class TestUserManager : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the whole run, unlike init, which runs before each test.
    void initTestCase() { RegisterInventoryForms(); }
    // Each test gets its own install and prompt. Users added by one test are therefore never seen
    // by the next, and m_prompt->calls starts empty, which the checks for no prompts rely on.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
    }
    // Releases the prompt and the install in the reverse of the order init created them.
    void cleanup()
    {
        m_prompt.reset();
        m_install.reset();
        ClearPendingQuit();
    }

    // The users are added out of order and with opposite rights, so both the list order and the
    // rights shown in the editor can be told apart.
    void listsUsersAndFollowsTheSelection()
    {
        DbAddUser(QStringLiteral("zed"), QStringLiteral("pw"), false, true);
        DbAddUser(QStringLiteral("admin"), QStringLiteral("pw"), true, false);
        auto* m = new frmDBManager;
        m->show();
        QCOMPARE(m->windowTitle(), QStringLiteral("Corvane Tunnel System Users"));
        QCOMPARE(m->cmdUsersEdit->text(), QStringLiteral("&Priviledges..."));
        QCOMPARE(listed(m), (QStringList{"admin", "zed"}));
        // Nothing is current right after the window opens, so both buttons that act on a row start
        // disabled.
        QVERIFY(!m->cmdUsersEdit->isEnabled() && !m->cmdUsersRemove->isEnabled());
        // Nothing selected: Privileges and Remove do nothing.
        m->cmdUsersEdit->click();
        m->cmdUsersRemove->click();
        // No prompt and no extra form after the two clicks: neither button did anything without a
        // selection.
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmDBManager")});

        select(m, QStringLiteral("zed"));
        QVERIFY(m->cmdUsersEdit->isEnabled() && m->cmdUsersRemove->isEnabled());

        // A double click opens the editor on the row, modal, with the user's rights.
        bool wizard = true, dataEntry = false, modal = false;
        QString shownName;
        WindowScript script;
        // The callback runs while the editor is open. It reads the editor's state and closes it
        // with cmdExitNoSave, so nothing is saved before control comes back to the test.
        script.when(QStringLiteral("frmUser"), [&](QWidget* w) {
            auto* u = static_cast<frmUser*>(w);
            modal = u->isModal();
            shownName = u->txtUserName->text();
            wizard = u->chkWizard->isChecked();
            dataEntry = u->chkDataEntry->isChecked();
            u->cmdExitNoSave->click();
        });
        // Emits itemDoubleClicked directly for the current row rather than synthesising mouse
        // events on the list.
        emit m->lstUsers->itemDoubleClicked(m->lstUsers->currentItem());
        QVERIFY(!script.timedOut());
        QVERIFY(modal);
        QCOMPARE(shownName, QStringLiteral("zed"));
        // zed was added with false, true and the editor shows Wizard unticked and Data Entry
        // ticked, matching that argument order of DbAddUser.
        QVERIFY(!wizard && dataEntry);
        // Clearing the selection disables Privileges again, so the enabled state follows the
        // selection both ways.
        m->lstUsers->clearSelection();
        QVERIFY(!m->cmdUsersEdit->isEnabled());
    }

    void removeProtectsTheLastWizard()
    {
        DbAddUser(QStringLiteral("admin"), QStringLiteral("pw"), true, false);
        DbAddUser(QStringLiteral("bob"), QStringLiteral("pw"), true, true);
        DbAddUser(QStringLiteral("carl"), QStringLiteral("pw"), false, true);
        auto* m = new frmDBManager;
        m->show();

        select(m, QStringLiteral("admin"));
        // The queued No makes the confirmation decline, so admin must still exist afterwards.
        m_prompt->answer(MsgAnswer::No);
        m->cmdUsersRemove->click();
        QCOMPARE(m_prompt->calls.last().text, QStringLiteral("Are you sure you want to remove the user admin?"));
        // The confirmation has an empty title, while the refusal below uses kAppTitle and a
        // warning icon.
        QCOMPARE(m_prompt->calls.last().title, QString());
        QCOMPARE(m_prompt->calls.last().buttons, MsgButtons::YesNo);
        QVERIFY(DbUserExists(QStringLiteral("admin")));

        m_prompt->answer(MsgAnswer::Yes);
        m->cmdUsersRemove->click();
        QVERIFY(!DbUserExists(QStringLiteral("admin")));
        // The list is rebuilt after the removal: admin is gone, and bob and carl keep their order.
        QCOMPARE(listed(m), (QStringList{"bob", "carl"}));

        // With admin gone, bob is the only wizard left (carl was added without the right), so this
        // removal must be refused.
        select(m, QStringLiteral("bob"));
        m->cmdUsersRemove->click();
        const PromptCall refusal = m_prompt->calls.last();
        QCOMPARE(refusal.text, QStringLiteral("Unable to remove bob.  This is the only user defined as a wizard.\n"
                                              "To remove this user, give wizard privileges to another user."));
        QCOMPARE(refusal.icon, MsgIcon::Warning);
        QCOMPARE(refusal.title, kAppTitle);
        QVERIFY(DbUserExists(QStringLiteral("bob")));
        QCOMPARE(listed(m), (QStringList{"bob", "carl"}));
    }

    void addMakesAUserOnceListed()
    {
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        auto* m = new frmDBManager;
        m->show();

        // Cancel or an empty name: nothing happens.
        m_prompt->answerCancel();
        m->cmdUsersAdd->click();
        m_prompt->answerText(QString());
        m->cmdUsersAdd->click();
        QCOMPARE(m_prompt->count(PromptCall::Input), 2);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Enter the name of the new user:"));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("New User"));
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmDBManager")});

        // A new name with a quote: a password is required, then it is stored hashed.
        QStringList editorMessages;
        WindowScript script;
        script.when(QStringLiteral("frmUser"), [&](QWidget* w) {
            auto* u = static_cast<frmUser*>(w);
            // A new user's editor starts with no rights ticked and the old-password box disabled.
            QVERIFY(!u->chkWizard->isChecked() && !u->chkDataEntry->isChecked());
            QVERIFY(!u->txtOldPW->isEnabled());
            u->chkDataEntry->setChecked(true);
            // This first Ok has no password, so it is refused. editorMessages snapshots the
            // prompts at this point, so it holds only that refusal, and the editor stays visible.
            u->cmdOk->click();
            editorMessages = m_prompt->messages();
            QVERIFY(u->isVisible());
            // The old password goes into a disabled box. setText still sets it, and the pane
            // accepts, so an old password is not checked for a new user.
            setNewPassword(u, QStringLiteral("anything"), QStringLiteral("o'k"), QStringLiteral("o'k"));
            QVERIFY(!u->passwordPaneShown());
            u->cmdOk->click();
        });
        m_prompt->answerText(QStringLiteral("O'Neil"));
        m->cmdUsersAdd->click();
        QVERIFY(!script.timedOut());
        QCOMPARE(editorMessages, QStringList{QStringLiteral("You must enter a password for user O'Neil")});
        // admin is listed before O'Neil. By plain code-point order 'O' (0x4F) would come before
        // 'a' (0x61), so the list is not sorted that way.
        QCOMPARE(listed(m), (QStringList{"admin", "O'Neil"}));
        // The lowercase name o'neil still verifies, so the test expects the name lookup to ignore
        // case.
        QVERIFY(DbVerifyUserPassword(QStringLiteral("o'neil"), QStringLiteral("o'k")));
        bool w = true, d = false;
        DbGetUserRights(QStringLiteral("O'Neil"), w, d);
        QVERIFY(!w && d);

        // Adding a name that is listed edits that user and does not list it again.
        WindowScript again;
        bool wasWizard = false;
        again.when(QStringLiteral("frmUser"), [&](QWidget* w) {
            auto* u = static_cast<frmUser*>(w);
            wasWizard = u->chkWizard->isChecked();
            u->chkDataEntry->setChecked(true);
            u->cmdOk->click();
        });
        m_prompt->answerText(QStringLiteral("ADMIN"));
        m->cmdUsersAdd->click();
        QVERIFY(!again.timedOut());
        QVERIFY(wasWizard);
        QCOMPARE(listed(m), (QStringList{"admin", "O'Neil"}));
        DbGetUserRights(QStringLiteral("admin"), w, d);
        QVERIFY(w && d);
        // The password is unchanged because only the rights were edited before Ok.
        QVERIFY(DbVerifyUserPassword(QStringLiteral("admin"), QStringLiteral("krvadmin")));
    }

    void passwordPaneRules()
    {
        DbAddUser(QStringLiteral("ann"), QStringLiteral("Secret1"), false, true);
        // The stored value is captured to show later that an Ok on the pane alone, and a cancel
        // afterwards, write nothing.
        const QString stored = DbGetUserPassword(QStringLiteral("ann"));
        frmUser* u = openEditor(QStringLiteral("ann"));
        QCOMPARE(u->windowTitle(), QStringLiteral("User Privileges"));
        QVERIFY(u->txtUserName->isReadOnly());
        QVERIFY(u->fraPermission->isVisible());
        QVERIFY(!u->fraPassword->isVisible());
        // Switching panes hides the permissions, shows the password boxes and puts the focus on
        // the old password.
        QTest::mouseClick(u->cmdPasswd, Qt::LeftButton);
        QVERIFY(u->fraPassword->isVisible());
        QVERIFY(u->txtOldPW->isEnabled());
        QCOMPARE(u->focusWidget(), u->txtOldPW);
        QVERIFY(!u->fraPermission->isVisible());

        // Different new passwords are refused before the old one is looked at.
        setNewPassword(u, QStringLiteral("wrong"), QStringLiteral("abc"), QStringLiteral("abd"));
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("The new passwords are not the same"));
        // After the mismatch, focus goes to the first new box with its text selected, so typing
        // replaces it.
        QCOMPARE(u->focusWidget(), u->txtNewPW1);
        QCOMPARE(u->txtNewPW1->selectedText(), QStringLiteral("abc"));
        // The old password is compared exactly.
        setNewPassword(u, QStringLiteral("secret1"), QStringLiteral("abc"), QStringLiteral("abc"));
        // secret1 differs from Secret1 only in case, so the refusal shows that case counts.
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("The old password is not correct."));
        QCOMPARE(u->focusWidget(), u->txtOldPW);
        QVERIFY(u->passwordPaneShown());
        // Exactly two messages so far, one for each refusal; the pane stayed open after both.
        QCOMPARE(m_prompt->messages().size(), 2);

        // Right: back to the permissions, nothing stored yet.
        setNewPassword(u, QStringLiteral("Secret1"), QStringLiteral("abc"), QStringLiteral("abc"));
        QVERIFY(!u->passwordPaneShown());
        // The pane closed after a correct entry, yet the database still holds the captured value.
        QCOMPARE(DbGetUserPassword(QStringLiteral("ann")), stored);
        // Cancel on the permissions drops it.
        u->cmdExitNoSave->click();
        // Cancel on the permissions pane unloads the editor without writing the password accepted
        // earlier.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmUser")));
        QCOMPARE(DbGetUserPassword(QStringLiteral("ann")), stored);

        // Cancel on the password pane clears the boxes and goes back.
        u = openEditor(QStringLiteral("ann"));
        QTest::mouseClick(u->cmdPasswd, Qt::LeftButton);
        u->txtOldPW->setText(QStringLiteral("Secret1"));
        u->txtNewPW1->setText(QStringLiteral("x"));
        u->cmdExitNoSave->click();
        QVERIFY(!u->passwordPaneShown());
        QVERIFY(u->txtOldPW->text().isEmpty() && u->txtNewPW1->text().isEmpty());
        // Cancel here closed only the password pane; the editor itself stays open.
        QVERIFY(u->isVisible());

        // Ok on both panes stores it.
        setNewPassword(u, QStringLiteral("Secret1"), QStringLiteral("n3w pw"), QStringLiteral("n3w pw"));
        // This second Ok, on the permissions, is the one that saves and unloads the editor. The
        // new password n3w pw is six characters, space included.
        u->cmdOk->click();
        QVERIFY(!IsFormLoaded(QStringLiteral("frmUser")));
        QVERIFY(DbVerifyUserPassword(QStringLiteral("ann"), QStringLiteral("n3w pw")));
    }

    void eightCharacterTypingRule()
    {
        DbAddUser(QStringLiteral("ann"), QStringLiteral("pw"), false, true);
        frmUser* u = openEditor(QStringLiteral("ann"));
        QTest::mouseClick(u->cmdPasswd, Qt::LeftButton);
        // Nine keys are typed. The ninth, a space, arrives when the box already holds eight
        // characters, so it is dropped with one message and no icon.
        QTest::keyClicks(u->txtNewPW1, QStringLiteral("12345678 "));
        QCOMPARE(u->txtNewPW1->text(), QStringLiteral("12345678"));
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Password can be at most 8 characters.")});
        QCOMPARE(m_prompt->calls.last().icon, MsgIcon::None);
        // Editing keys pass; a selection does not make room.
        u->txtNewPW1->selectAll();
        QTest::keyClick(u->txtNewPW1, Qt::Key_X);
        QCOMPARE(m_prompt->messages().size(), 2);
        // Left and Backspace are editing keys and pass. The cursor moves before the 8 and the 7 is
        // deleted, which gives 1234568 with no new message.
        QTest::keyClick(u->txtNewPW1, Qt::Key_Left);
        QTest::keyClick(u->txtNewPW1, Qt::Key_Backspace);
        QCOMPARE(u->txtNewPW1->text(), QStringLiteral("1234568"));
        QTest::keyClick(u->txtNewPW1, Qt::Key_End);
        // The 9 brings the text back to eight characters; the ! is refused, giving the third
        // message.
        QTest::keyClicks(u->txtNewPW1, QStringLiteral("9!"));
        QCOMPARE(u->txtNewPW1->text(), QStringLiteral("12345689"));
        QCOMPARE(m_prompt->messages().size(), 3);
        // Pasted text is not limited.
        QGuiApplication::clipboard()->setText(QStringLiteral("abcdefghij"));
        // Ctrl+V puts all ten clipboard characters in the box. The K typed afterwards is refused,
        // since the box already holds more than eight, giving the fourth message.
        QTest::keyClick(u->txtNewPW2, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(u->txtNewPW2->text(), QStringLiteral("abcdefghij"));
        QTest::keyClick(u->txtNewPW2, Qt::Key_K);
        QCOMPARE(u->txtNewPW2->text(), QStringLiteral("abcdefghij"));
        QCOMPARE(m_prompt->messages().size(), 4);
        // The old password box has no such rule.
        QTest::keyClicks(u->txtOldPW, QStringLiteral("0123456789"));
        QCOMPARE(u->txtOldPW->text().size(), 10);
        QCOMPARE(m_prompt->messages().size(), 4);
        // The editor was opened directly, so the test unloads it itself.
        u->Unload();
    }

    void failedSaveWritesNothing()
    {
        DbAddUser(QStringLiteral("ann"), QStringLiteral("old"), false, true);
        // The trigger aborts any update of the Password column of login, so the save fails
        // partway.
        gConn.exec(QStringLiteral("CREATE TRIGGER no_pw BEFORE UPDATE OF Password ON login "
                                  "BEGIN SELECT RAISE(ABORT, 'password store refused'); END"));
        frmUser* u = openEditor(QStringLiteral("ann"));
        u->chkWizard->setChecked(true);
        u->chkDataEntry->setChecked(false);
        setNewPassword(u, QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
        u->cmdOk->click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error saving user information")});
        QVERIFY(u->isVisible());
        bool w = true, d = false;
        DbGetUserRights(QStringLiteral("ann"), w, d);
        // The Wizard tick and the Data Entry untick made before Ok are not kept either, so the
        // failed password write also leaves the rights as they were.
        QVERIFY(!w && d);
        QVERIFY(DbVerifyUserPassword(QStringLiteral("ann"), QStringLiteral("old")));
        // The failure is also written to err.log, prefixed with the form's name.
        QVERIFY(m_install->read(QStringLiteral("err.log")).contains("frmUser-Error saving user information"));
        u->Unload();
    }

    // Another program changes ann between the editor reading her and Ok: only what the
    // editor changed is written, a value both changed is asked about, a removal is told.
    void aSaveWritesOnlyTheEditorChanged_data()
    {
        // theirs is the SQL run by the other program. password selects the editor's change: a new
        // password, or else Data Entry unticked. answer is the queued reply. message is the
        // expected prompt or empty. open says whether the editor is still loaded after Ok.
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<bool>("password");  // else Data Entry unticked
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("stored");  // Wizard|DataEntry|whose password, "" when no row
        QTest::addColumn<bool>("open");
        const QString newPassword = QStringLiteral("UPDATE login SET Password = 'theirs' WHERE Username = 'ann'");
        const QString asked = QStringLiteral("The password of the user ann was changed after you "
                                             "opened it (by another user or a synchronisation). Replace it with yours?");
        // Default marks a row with no queued answer; the test then skips m_prompt->answer.
        const int none = int(MsgAnswer::Default);
        // Wizard comes from the other program and the cleared Data Entry from the editor, so the
        // stored 1|0|old keeps both changes.
        QTest::newRow("they grant wizard, we take data entry")
            << "UPDATE login SET Wizard = 1 WHERE Username = 'ann'" << false << none << "" << "1|0|old" << false;
        // The same change by both: nothing to ask.
        QTest::newRow("both take data entry")
            << "UPDATE login SET DataEntry = 0 WHERE Username = 'ann'" << false << none << "" << "0|0|old" << false;
        // Yes replaces their password with the editor's and closes the editor. No and Cancel keep
        // theirs and leave the editor open.
        QTest::newRow("both set the password, yes") << newPassword << true << int(MsgAnswer::Yes) << asked
                                                    << "0|1|mine" << false;
        QTest::newRow("both set the password, no") << newPassword << true << int(MsgAnswer::No) << asked
                                                   << "0|1|theirs" << true;
        QTest::newRow("both set the password, cancel") << newPassword << true << int(MsgAnswer::Cancel) << asked
                                                       << "0|1|theirs" << true;
        // The row is gone, so nothing is stored, the message tells so, and the editor stays open.
        QTest::newRow("user removed") << "DELETE FROM login WHERE Username = 'ann'" << true << none
                                      << "The user ann was removed by another user; nothing was saved for it." << ""
                                      << true;
    }
    void aSaveWritesOnlyTheEditorChanged()
    {
        QFETCH(QString, theirs);
        QFETCH(bool, password);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(QString, stored);
        QFETCH(bool, open);
        DbAddUser(QStringLiteral("ann"), QStringLiteral("old"), false, true);
        frmUser* u = openEditor(QStringLiteral("ann"));
        if (password)
            setNewPassword(u, QStringLiteral("old"), QStringLiteral("mine"), QStringLiteral("mine"));
        else
            u->chkDataEntry->setChecked(false);
        // Runs the other program's SQL on the database file after the editor has read ann. An
        // empty result is required, meaning the shell reported nothing.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), theirs), QString());
        if (answer != int(MsgAnswer::Default))
            m_prompt->answer(MsgAnswer(answer));
        u->cmdOk->click();
        QCOMPARE(m_prompt->messages(), message.isEmpty() ? QStringList() : QStringList{message});
        // There is no WHERE clause because ann is the only user these rows create.
        const RowSet row = gConn.query(QStringLiteral("SELECT Wizard, DataEntry, Password FROM login"));
        QString now;
        if (!row.isEmpty()) {
            const QString pw = row.value(0, QStringLiteral("Password")).toString();
            // Builds Wizard|DataEntry|owner to compare with stored. owner is theirs when the
            // column holds that literal text, mine when mine verifies, and otherwise old. For
            // example, No leaves Wizard 0, DataEntry 1 and the literal theirs, giving 0|1|theirs.
            now = QStringLiteral("%1|%2|%3")
                      .arg(row.value(0, 0).toInt())
                      .arg(row.value(0, 1).toInt())
                      .arg(pw == QLatin1String("theirs")                ? QStringLiteral("theirs")
                           : DbVerifyUserPassword(QStringLiteral("ann"), QStringLiteral("mine")) ? QStringLiteral("mine")
                                                                                                  : QStringLiteral("old"));
        }
        QCOMPARE(now, stored);
        QCOMPARE(IsFormLoaded(QStringLiteral("frmUser")), open);
        if (open)
            u->Unload();
    }

    // A name another user added while the editor was open is not added over.
    void addingANameAddedMeanwhileIsRefused()
    {
        DbAddUser(QStringLiteral("admin"), QStringLiteral("pw"), true, false);
        auto* m = new frmDBManager;
        m->show();
        WindowScript script;
        script.when(QStringLiteral("frmUser"), [&](QWidget* w) {
            auto* u = static_cast<frmUser*>(w);
            // The old password is empty because a new user has none.
            setNewPassword(u, QString(), QStringLiteral("mine"), QStringLiteral("mine"));
            // The other program inserts Ann with a capital A while the editor is open, so the
            // editor's ann now clashes with it when case is ignored.
            QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                    QStringLiteral("INSERT INTO login (Username, Password, Wizard) VALUES ('Ann', 'theirs', 1)")),
                     QString());
            u->cmdOk->click();
        });
        m_prompt->answerText(QStringLiteral("ann"));
        m->cmdUsersAdd->click();
        QVERIFY(!script.timedOut());
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("The user ann was added by another user after you "
                                                                  "chose the name; nothing was saved.")});
        // Only the other program's row exists, with its password and Wizard set, so the editor
        // wrote nothing.
        QCOMPARE(Rows(QStringLiteral("SELECT Username, Password, Wizard FROM login WHERE Username <> 'admin'")),
                 QStringList{"Ann|theirs|1"});
        // The list is rebuilt after the refusal and shows the name as the other program stored it.
        QCOMPARE(listed(m), (QStringList{"admin", "Ann"}));
    }

    // The other wizard loses the right, or goes, while "Are you sure" is open: the removal
    // checks again inside its transaction and refuses.
    void removalChecksTheLastWizardAgain_data()
    {
        QTest::addColumn<QString>("theirs");
        QTest::newRow("the other wizard removed") << "DELETE FROM login WHERE Username = 'w2'";
        QTest::newRow("the other wizard's right taken") << "UPDATE login SET Wizard = 0 WHERE Username = 'w2'";
    }
    void removalChecksTheLastWizardAgain()
    {
        QFETCH(QString, theirs);
        DbAddUser(QStringLiteral("w1"), QStringLiteral("pw"), true, false);
        DbAddUser(QStringLiteral("w2"), QStringLiteral("pw"), true, false);
        auto* m = new frmDBManager;
        m->show();
        select(m, QStringLiteral("w1"));
        QString shellError;
        // While the Yes/No confirmation is open, the handler runs the other program's change. The
        // removal still goes on to its check, as the refusal in the recorded messages shows.
        m_prompt->handler = [&](const PromptCall& call) -> QVariant {
            if (call.buttons == MsgButtons::YesNo)
                shellError = RunSqliteShell(m_install->dbPath(), theirs);
            return QVariant();
        };
        m->cmdUsersRemove->click();
        QCOMPARE(shellError, QString());
        QCOMPARE(m_prompt->messages(), (QStringList{"Are you sure you want to remove the user w1?",
                                                    "Unable to remove w1.  This is the only user defined as a wizard.\n"
                                                    "To remove this user, give wizard privileges to another user."}));
        QVERIFY(DbUserExists(QStringLiteral("w1")));
        // w1 stays, so at least one wizard remains after the refused removal.
        QVERIFY(DbAnyWizard());
        // The list is read again from the database: w2 is still listed after an UPDATE and gone
        // after a DELETE.
        QCOMPARE(listed(m), QStringList{"w1"} + (theirs.startsWith(QLatin1String("UPDATE")) ? QStringList{"w2"} : QStringList()));
    }

    // Taking the wizard right from w1 looks for another wizard inside the save: one that lost
    // the right or went meanwhile leaves w1 the only one, and nothing is saved.
    void takingTheWizardRightKeepsAWizard_data()
    {
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<bool>("taken");
        // An empty theirs means no outside change, so w2 is still a wizard at save time and the
        // untick is saved.
        QTest::newRow("another wizard stays") << "" << true;
        QTest::newRow("the other wizard's right taken meanwhile") << "UPDATE login SET Wizard = 0 WHERE Username = 'w2'"
                                                                   << false;
        QTest::newRow("the other wizard removed meanwhile") << "DELETE FROM login WHERE Username = 'w2'" << false;
    }
    void takingTheWizardRightKeepsAWizard()
    {
        QFETCH(QString, theirs);
        QFETCH(bool, taken);
        DbAddUser(QStringLiteral("w1"), QStringLiteral("pw"), true, true);
        DbAddUser(QStringLiteral("w2"), QStringLiteral("pw"), true, false);
        frmUser* u = openEditor(QStringLiteral("w1"));
        // Unticking Wizard on w1 needs another wizard to exist when Ok is pressed.
        u->chkWizard->setChecked(false);
        if (!theirs.isEmpty())
            QCOMPARE(RunSqliteShell(m_install->dbPath(), theirs), QString());
        u->cmdOk->click();
        // When the right is taken, there is no message, Wizard becomes 0 and the editor closes.
        // Otherwise there is a refusal, Wizard stays 1 and the editor stays open.
        QCOMPARE(m_prompt->messages(),
                 taken ? QStringList()
                       : QStringList{"Unable to take the wizard privileges from w1.  This is the only user defined as "
                                     "a wizard.\nGive wizard privileges to another user first."});
        QCOMPARE(Rows(QStringLiteral("SELECT Wizard FROM login WHERE Username = 'w1'")),
                 QStringList{taken ? "0" : "1"});
        QVERIFY(DbAnyWizard());
        QCOMPARE(IsFormLoaded(QStringLiteral("frmUser")), !taken);
        if (!taken)
            u->Unload();
    }

    void fromTheMenuItIsModalAndJustCloses()
    {
        DbAddUser(QStringLiteral("admin"), QStringLiteral("pw"), true, false);
        // The wizard flag is set before the system form is built and the menu item is triggered.
        gIsWizard = true;
        auto* setup = new frmSystem;
        setup->show();
        WindowScript script;
        // The manager is closed with Command1 as soon as it is shown, and WindowScript records
        // that it was shown modal.
        script.when(QStringLiteral("frmDBManager"), [](QWidget* w) {
            static_cast<frmDBManager*>(w)->Command1->click();
        });
        setup->mnuUsers->trigger();
        QVERIFY(!script.timedOut());
        QCOMPARE(script.shownModal(), QStringList{QStringLiteral("frmDBManager")});
        // Other windows are open: no second start-up, no logon.
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // The manager is taken away while its user editor is open (a session end, any code that
    // closes windows): the program goes on without it, and without a crash.
    void managerGoneWhileItsEditorIsOpen_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<bool>("programEnds");
        QTest::newRow("privileges, deleted") << false << false;
        QTest::newRow("privileges, program ends") << false << true;
        QTest::newRow("add, deleted") << true << false;
        QTest::newRow("add, program ends") << true << true;
    }
    void managerGoneWhileItsEditorIsOpen()
    {
        QFETCH(bool, adding);
        QFETCH(bool, programEnds);
        DbAddUser(QStringLiteral("admin"), QStringLiteral("pw"), true, false);
        // A QPointer becomes null when the manager is deleted, which the later check of m relies
        // on instead of a dangling pointer.
        QPointer<frmDBManager> m = new frmDBManager;
        m->show();
        select(m, QStringLiteral("admin"));
        bool editorShown = false;
        WindowScript script;
        // While the modal editor is open, the callback either ends the program or deletes the
        // manager that opened the editor.
        script.when(QStringLiteral("frmUser"), [&](QWidget*) {
            editorShown = true;
            if (programEnds)
                EndProgram();
            else
                delete m.data();
        });
        if (adding) {
            m_prompt->answerText(QStringLiteral("newbie"));
            m->cmdUsersAdd->click();
        } else {
            m->cmdUsersEdit->click();
        }
        QVERIFY(!script.timedOut());
        QVERIFY(editorShown);
        // Runs the pending deferred deletions so that forms scheduled for deletion are gone before
        // the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m);
        QVERIFY(LoadedForms().isEmpty());
        // In the add rows, the editor never saved, so newbie was not stored.
        QVERIFY(!DbUserExists(QStringLiteral("newbie")));
        // Clears the ending state so the next data row starts normally.
        ResetProgramEnding();
    }

private:
    // Owned by the test object, created in init and released in cleanup for each test.
    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<ScriptedPrompt> m_prompt;
};

// QTEST_MAIN supplies main and runs every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestUserManager)
#include "tst_usermanager.moc"
