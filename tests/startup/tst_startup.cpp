// The start-up paths, driven headless: which messages appear, in which order, and which
// windows are loaded when the start-up is over.
#include "clicklabel.h"
#include "db.h"
#include "dbidentity.h"
#include "dbusers.h"
#include "demodata.h"
#include "forms.h"
#include "frmDBManager.h"
#include "frmLogon.h"
#include "frmSystem.h"
#include "frmUser.h"
#include "frmViewSystem.h"
#include "globals.h"
#include "interruptedwrite.h"
#include "inventoryforms.h"
#include "passwords.h"
#include "savefile.h"
#include "schema.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "siteusers.h"
#include "startup.h"
#include "testinstall.h"
#include "tunnelmarker.h"
#include "windowscript.h"
#include "zvmap.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QToolButton>

#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The message for a missing database names the file looked for, so a moved folder shows where.
QString notFound(const QString& path)
{
    // Tests compare whole message lists with QCOMPARE, so this text has to match the program's
    // prompt exactly, including the double space after the first sentence and the path on the
    // second line.
    return QStringLiteral("Database not found.  Please locate a valid tunnel database.\nThe file %1 does not exist.")
        .arg(path);
}
// This is the last message once the database search is given up. locateGivenUpEndsTheProgram
// expects it at the end, and lockedDatabaseIsInUseNotMissing expects it to be absent, because a
// locked file is not a missing one.
const QString kCannotOpen = QStringLiteral("The Quorrel cannot be opened without a valid database file.");
// The long "Unable to log into system" forms appear only as the third message of a failed series.
// The first two failures get the short "Invalid user name" or "Invalid password" texts, as the
// rows of logonTriesAndTheirMessages_data show.
const QString kBadUser = QStringLiteral("Unable to log into system.  Invalid user name.");
// Which long form closes the series depends on the third try alone. For example, "admin/x",
// "nobody/krvadmin", "admin/z" ends with this one even though a name failed in between.
const QString kBadPassword = QStringLiteral("Unable to log into system.  Invalid password.");

// One try: reveal the fields, type, Ok.
void tryLogon(frmLogon* d, const QString& name, const QString& password)
{
    // This check lets tryLogon serve a first try, where the fields are still hidden behind
    // cmdLogin, and later tries in the same dialog, where a failed try may have left them shown.
    if (!d->logonFieldsShown())
        QTest::mouseClick(d->cmdLogin, Qt::LeftButton);
    // setText replaces the name outright. The password field, by contrast, is typed into key by
    // key.
    d->txtName->setText(name);
    // QTest::keyClicks types at the cursor, so without this clear a second try would append to the
    // first try's password.
    d->txtPW->clear();
    QTest::keyClicks(d->txtPW, password);
    QTest::mouseClick(d->cmdOk, Qt::LeftButton);
}

// Tries "name/password" pairs in turn while the dialog stays open.
std::function<void(QWidget*)> logonTries(const QStringList& tries)
{
    // WindowScript::when runs the returned callable with the dialog once it is shown. The list is
    // captured by value because logonAs passes a temporary that is gone by then.
    return [tries](QWidget* w) {
        // QPointer becomes null if the dialog is destroyed during a try. Together with the
        // visibility check, this skips the entries left once the dialog has closed; for example, a
        // right pair on the second of three tries leaves the third unused.
        QPointer<frmLogon> d(static_cast<frmLogon*>(w));
        for (const QString& t : tries) {
            if (!d || !d->isVisible())
                return;
            // Each entry splits at its first slash: "admin/krvadmin" gives "admin" and "krvadmin",
            // and "admin' --/x" gives "admin' --" and "x". section(1) with no end keeps everything
            // after the first slash, so a password may hold slashes but a name may not.
            tryLogon(d, t.section('/', 0, 0), t.section('/', 1));
        }
    };
}

// This is a single try written as "name/password" for logonTries, so the name must contain no
// slash if it is to come back as given.
std::function<void(QWidget*)> logonAs(const QString& name, const QString& password)
{
    return logonTries({name + QLatin1Char('/') + password});
}

// writeIniDatabase writes a [KRV] section whose DatabaseFile key holds the path exactly as given.
// Tests use it to store missing, relative, linked or non-tunnel paths.
void writeIniDatabase(TestInstall& install, const QString& path)
{
    install.write(QStringLiteral("krv.ini"), ("[KRV]\nDatabaseFile=" + path + "\n").toUtf8());
}

// iniDatabase reads back what the program stored, with an empty default when the key is absent.
// Tests use it to check which path a locate choice left in krv.ini.
QString iniDatabase() { return ReadIniString(IniFilePath(), QStringLiteral("KRV"), QStringLiteral("DatabaseFile"), {}); }

// A second tunnel database elsewhere, with a wizard; gConn is left on the installation's.
QString makeOtherDatabase(TestInstall& install, const QString& relPath)
{
    // relPath may name a folder that does not exist yet, such as "elsewhere/tunnels.db", so the
    // folder is made before the database.
    const QString path = install.file(relPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    // With no database there is nothing to test, so a failure ends the whole run and prints its
    // reason.
    if (!CreateTunnelDatabase(path, &error))
        qFatal("%s", qPrintable(error));
    // DbAddUser works on the global connection. gConn is therefore pointed at the new file for the
    // one insert and then reopened on the installation's path, where the caller's test continues.
    const QString home = gConn.path();
    gConn.open(path);
    // The second database gets its own wizard, admin/krvadmin, so a logon after it is chosen in
    // the locate dialog succeeds and opens frmSystem.
    DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
    gConn.open(home);
    return path;
}

}  // namespace

// Each private slot is a test; a slot ending in _data feeds its namesake one row at a time, and
// init() and cleanup() run around each row, so rows share no installation or prompt.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // This runs once for the whole run rather than in init(), before any row calls Main().
    void initTestCase() { RegisterInventoryForms(); }

    // Each row starts with a fresh installation. The tests use gConn at once, already open on
    // m_install->dbPath() with no users in it; firstRunMakesAWizardThenLogsOn, for example, first
    // checks that there is no wizard.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        // m_prompt records each message and file dialog in calls and answers them from its queued
        // answers or its handler.
        m_prompt = std::make_unique<ScriptedPrompt>();
    }
    // Teardown runs in the reverse order of init(). ClearPendingQuit runs last because several
    // rows leave ProgramEnding() true.
    void cleanup()
    {
        m_prompt.reset();
        m_install.reset();
        ClearPendingQuit();
    }

    void logonOpensTheWindowOfTheRights_data()
    {
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<bool>("dataEntry");
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("earlierFormat");  // a database made before databases had an identity
        // The window follows the wizard right alone: a wizard gets frmSystem with or without data
        // entry, and anyone else gets frmViewSystem, even with no right at all.
        QTest::newRow("wizard") << true << false << "frmSystem" << false;
        QTest::newRow("wizard and data entry") << true << true << "frmSystem" << false;
        QTest::newRow("data entry") << false << true << "frmViewSystem" << false;
        QTest::newRow("no right") << false << false << "frmViewSystem" << false;
        QTest::newRow("wizard, a database of the earlier format") << true << false << "frmSystem" << true;
        QTest::newRow("data entry, a database of the earlier format") << false << true << "frmViewSystem" << true;
    }
    void logonOpensTheWindowOfTheRights()
    {
        QFETCH(bool, wizard);
        QFETCH(bool, dataEntry);
        QFETCH(QString, window);
        QFETCH(bool, earlierFormat);
        // The identity is read before anything changes, so the earlier-format rows can show it was
        // replaced by a newly made one.
        const QString identity = DatabaseIdentityOf(gConn);
        QVERIFY(!identity.isEmpty());
        // Dropping DatabaseIdentity makes the fresh database look like one made before databases
        // had an identity.
        if (earlierFormat)
            gConn.exec(QStringLiteral("DROP TABLE DatabaseIdentity"));
        // A wizard must exist, or the start-up opens the user manager instead of the logon. The
        // second user is the one who logs on, with the row's rights.
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        // The name and password hold an apostrophe and spaces, which must survive both storing and
        // comparing.
        DbAddUser(QStringLiteral("Pat O'Hara"), QStringLiteral("it's me"), wizard, dataEntry);
        // A single System row with thresholds 6 and 2, so gSystemID, gWarningHighlight and
        // gCriticalHighlight can each be traced back to it after logon.
        gConn.exec(QStringLiteral("INSERT INTO System (SystemName, WarningHighlight, CriticalHighlight) VALUES "
                                  "('Line 4', 6, 2)"));
        const qint32 systemId = gConn.scalar(QStringLiteral("SELECT SystemID FROM System")).toInt();

        WindowScript script;
        // Name typed in another case: names are compared without regard to case.
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("pat o'hara"), QStringLiteral("it's me")));
        // Main() runs the whole start-up. The script answers frmLogon while it is shown modally,
        // so the checks below see the state after the logon.
        Main();

        QVERIFY(!script.timedOut());
        // shownModal lists the modal windows in the order they appeared, so any dialog besides the
        // logon fails this comparison.
        QCOMPARE(script.shownModal(), QStringList{QStringLiteral("frmLogon")});
        QCOMPARE(LoadedFormNames(), QStringList{window});
        QVERIFY(ProgramHasWindowToRun());
        QCOMPARE(gLogonStatus, LogonStatus::LoggedOn);
        QCOMPARE(gIsWizard, wizard);
        QCOMPARE(gIsDataEntry, dataEntry);
        QCOMPARE(gSystemID, systemId);
        QCOMPARE(gWarningHighlight, 6);
        QCOMPARE(gCriticalHighlight, 2);
        // Nothing went through the prompt: a right logon shows no message at all.
        QVERIFY(m_prompt->calls.isEmpty());
        // The database has an identity of its own: the one it was born with, or one it gained now.
        const QString now = DatabaseIdentityOf(gConn);
        // Only the first character and the length are checked. 38 is the length of braced UUID
        // text: 36 characters plus two braces.
        QVERIFY(now.startsWith('{') && now.size() == 38);
        // The identity must equal the old one exactly when the table was kept; a dropped table
        // must yield a new, different one.
        QCOMPARE(now == identity, !earlierFormat);
        // Only one that gained it may have marked folders in the earlier form.
        QCOMPARE(TunnelReadsEarliestMarkers(gConn), earlierFormat);

        // The cast is null for frmSystem, so these checks run only in the rows that open the
        // viewer.
        if (auto* viewer = qobject_cast<frmViewSystem*>(LoadedForms().first())) {
            // The administrator commands follow the rights.
            QCOMPARE(viewer->mnuAdmin->menuAction()->isVisible(), dataEntry);
            // mnuUsers stays hidden in each viewer row, whether or not the user has data entry.
            QVERIFY(!viewer->mnuUsers->isVisible());
        }
    }

    // A demo folder krv-demo wrote, then moved: its krv.ini names its files relatively, so the
    // program in the moved folder opens the demo's database without asking for one and shows
    // the map, for the wizard's window and the viewer's alike.
    void aMovedDemoFolderOpensWithItsMap_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("window");
        // The demo's "admin" is expected to be a wizard and "inspector" not, as the windows they
        // open show.
        QTest::newRow("wizard") << "admin" << "frmSystem";
        QTest::newRow("data entry") << "inspector" << "frmViewSystem";
    }
    void aMovedDemoFolderOpensWithItsMap()
    {
        QFETCH(QString, user);
        QFETCH(QString, window);
        // The demo is written under one name and then renamed. Finding its database and map
        // afterwards shows the stored paths are resolved against the folder the program runs from.
        const QString office = m_install->file(QStringLiteral("krv-office"));
        QString error;
        QVERIFY2(MakeDemoInstallation(office, &error), qPrintable(error));
        const QString moved = m_install->file(QStringLiteral("krv-office-moved"));
        QVERIFY(QDir().rename(office, moved));
        // This must come after the rename, so that the start-up reads krv.ini from the moved
        // folder.
        SetProgramFolder(moved);
        QString password;
        // The password comes from kDemoUsers by name, so the test follows the demo's own user
        // list. A name missing there leaves the password empty, and the logon fails.
        for (const DemoUser& u : kDemoUsers)
            if (user == QLatin1String(u.name))
                password = QLatin1String(u.password);

        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(user, password));
        Main();

        QVERIFY(!script.timedOut());
        // No messages at all means no not-found message, no locate dialog and no warning.
        QCOMPARE(m_prompt->messages(), QStringList());
        // The database path is built from the moved folder, not from where the demo was written.
        QCOMPARE(gConn.path(), moved + QStringLiteral("/krv.db"));
        QCOMPARE(LoadedFormNames(), QStringList{window});
        const QWidget* w = LoadedForms().first();
        // Both windows hold their map in a member named ZVMap1 but in different classes, so the
        // cast follows the row's window name.
        const ZVMap* map = window == QLatin1String("frmSystem") ? static_cast<const frmSystem*>(w)->ZVMap1
                                                                 : static_cast<const frmViewSystem*>(w)->ZVMap1;
        QCOMPARE(map->Image(), moved + QStringLiteral("/Data/SystemMap.png"));
        // Image() alone would only show the path; a non-null Picture() shows the file was loaded
        // from it.
        QVERIFY(!map->Picture().isNull());
        // No err.log in the moved folder means the start-up logged nothing.
        QVERIFY(!QFileInfo::exists(moved + QStringLiteral("/err.log")));
    }

    void logonTriesAndTheirMessages_data()
    {
        QTest::addColumn<QStringList>("tries");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("window");
        // ending is whether ProgramEnding() must be true afterwards. An empty window means no
        // window stays loaded.
        QTest::addColumn<bool>("ending");
        const QString badPw = QStringLiteral("Invalid password");
        const QString badUser = QStringLiteral("Invalid user name");
        // Three failures end the dialog. The rows show the pattern: ending is true when the third
        // failure is a name and false when it is a password, whatever came before.
        QTest::newRow("three unknown names")
            << QStringList{"nobody/x", "nobody/x", "nemo/krvadmin"} << QStringList{badUser, badUser, kBadUser} << ""
            << true;
        // "admin/KRVADMIN" fails as a password, so passwords, unlike names, are compared with
        // regard to case.
        QTest::newRow("three wrong passwords")
            << QStringList{"admin/x", "admin/y", "admin/KRVADMIN"} << QStringList{badPw, badPw, kBadPassword} << ""
            << false;
        QTest::newRow("password, name, password")
            << QStringList{"admin/x", "nobody/krvadmin", "admin/z"} << QStringList{badPw, badUser, kBadPassword}
            << "" << false;
        QTest::newRow("name, password, name")
            << QStringList{"nobody/x", "admin/x", "nobody/z"} << QStringList{badUser, badPw, kBadUser} << "" << true;
        // The right pair on the third try gives only two messages and opens frmSystem.
        QTest::newRow("right on the third try")
            << QStringList{"admin/x", "nobody/x", "admin/krvadmin"} << QStringList{badPw, badUser} << "frmSystem"
            << false;
        // The first entry splits into the name "' OR '1'='1" and the same password. Quotes and a
        // trailing "--" count as plain characters, and none of the three tries logs on.
        QTest::newRow("a quote cannot open the door")
            << QStringList{"' OR '1'='1/' OR '1'='1", "admin/' OR '1'='1", "admin' --/x"}
            << QStringList{badUser, badPw, kBadUser} << "" << true;
    }
    void logonTriesAndTheirMessages()
    {
        QFETCH(QStringList, tries);
        QFETCH(QStringList, messages);
        QFETCH(QString, window);
        QFETCH(bool, ending);
        // Only the admin wizard exists, so each other name in the rows is unknown.
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);

        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonTries(tries));
        Main();

        QVERIFY(!script.timedOut());
        QCOMPARE(m_prompt->messages(), messages);
        // Each message of the series, short or long, is a warning with the application's title and
        // only an Ok button.
        for (const PromptCall& c : m_prompt->calls) {
            QCOMPARE(c.icon, MsgIcon::Warning);
            QCOMPARE(c.title, kAppTitle);
            QCOMPARE(c.buttons, MsgButtons::Ok);
        }
        // An empty window column maps to no loaded form at all.
        QCOMPARE(LoadedFormNames(), window.isEmpty() ? QStringList() : QStringList{window});
        QCOMPARE(ProgramEnding(), ending);
        QCOMPARE(ProgramHasWindowToRun(), !window.isEmpty());
    }

    void cancelledLogonEndsTheProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("messages");  // the dialog's own, of the tries before
        QTest::newRow("Exit System") << "exit" << QStringList();
        QTest::newRow("Escape") << "escape" << QStringList();
        QTest::newRow("close box") << "close" << QStringList();
        QTest::newRow("Cancel, then Exit") << "cancel-exit" << QStringList();
        // Return shows the fields. While they are shown, Exit and Escape leave the dialog open,
        // and only the close box ends it.
        QTest::newRow("Exit ignored while the fields are shown, then close box") << "shown-exit-close" << QStringList();
        // Closing counts as cancelled whatever tries came before: no "Unable to log into system".
        QTest::newRow("a wrong password, then close box") << "badpw-close" << QStringList{"Invalid password"};
        QTest::newRow("a wrong name, then close box") << "baduser-close" << QStringList{"Invalid user name"};
        // Failed tries leave the fields shown, so Cancel has to hide them before Exit takes
        // effect, as the "Exit ignored" row shows.
        QTest::newRow("two wrong passwords, then Exit") << "badpw2-cancel-exit"
                                                        << QStringList{"Invalid password", "Invalid password"};
    }
    void cancelledLogonEndsTheProgram()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, messages);
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        // Thresholds 7 and 1 differ from the 6/2 and 5/3 of other tests, so the checks below prove
        // this row's values were read.
        gConn.exec(QStringLiteral("INSERT INTO System (SystemName, WarningHighlight, CriticalHighlight) VALUES "
                                  "('Line 4', 7, 1)"));
        // exitIgnored starts true, so only the branch that tests Exit while the fields are shown
        // can make the later check fail.
        bool exitIgnored = true;
        WindowScript script;
        // exitIgnored is captured by reference. The lambda runs while Main() is still on the
        // stack, so the local is alive when it is written.
        script.when(QStringLiteral("frmLogon"), [how, &exitIgnored](QWidget* w) {
            auto* d = static_cast<frmLogon*>(w);
            if (how == "exit") {
                QTest::mouseClick(d->cmdExit, Qt::LeftButton);
            } else if (how == "escape") {
                QTest::keyClick(d, Qt::Key_Escape);
            } else if (how == "close") {
                // close() takes the same path as the window's close box.
                d->close();
            } else if (how == "cancel-exit") {
                // cmdLogin shows the fields and cmdCancel hides them again, so the following Exit
                // is heard.
                QTest::mouseClick(d->cmdLogin, Qt::LeftButton);
                QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
                QTest::mouseClick(d->cmdExit, Qt::LeftButton);
            } else if (how.startsWith("bad")) {
                // "badpw2-cancel-exit" makes two tries, and "badpw-close" and "baduser-close" one
                // each. The baduser row tries the unknown "nobody"; the others try "admin" with a
                // wrong password.
                const int tries = how.startsWith("badpw2") ? 2 : 1;
                for (int i = 0; i < tries; ++i)
                    tryLogon(d, how.startsWith("baduser") ? QStringLiteral("nobody") : QStringLiteral("admin"),
                             QStringLiteral("wrong"));
                if (how.endsWith("cancel-exit")) {
                    QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
                    QTest::mouseClick(d->cmdExit, Qt::LeftButton);
                } else {
                    d->close();
                }
            } else {
                // Return shows the fields as cmdLogin does, so Exit and Escape are both sent while
                // the fields are visible.
                QTest::keyClick(d, Qt::Key_Return);
                QTest::mouseClick(d->cmdExit, Qt::LeftButton);
                QTest::keyClick(d, Qt::Key_Escape);
                // This is read before close(), which hides the dialog and would make the answer
                // false.
                exitIgnored = d->isVisible() && d->logonFieldsShown();
                d->close();
            }
        });
        Main();

        QVERIFY(!script.timedOut());
        QVERIFY(exitIgnored);
        QCOMPARE(m_prompt->messages(), messages);
        // Closing or exiting counts as cancelled, even after failed tries that would otherwise
        // lead to a logon failure.
        QCOMPARE(gLogonStatus, LogonStatus::Cancelled);
        QVERIFY(ProgramEnding());
        QVERIFY(LoadedForms().isEmpty());
        // The thresholds are loaded whatever the logon's outcome.
        QCOMPARE(gWarningHighlight, 7);
        QCOMPARE(gCriticalHighlight, 1);
    }

    void firstRunMakesAWizardThenLogsOn()
    {
        // The installation starts with no wizard, which is the state that sends the start-up to
        // the user manager.
        QVERIFY(!DbAnyWizard());
        WindowScript script;
        // The manager is modeless, so Main() returns before this handler runs. The QTRY waits
        // below spin the event loop until it has.
        script.when(QStringLiteral("frmDBManager"), [this](QWidget* w) {
            auto* m = static_cast<frmDBManager*>(w);
            // The name is queued before the click because cmdUsersAdd asks for it through the
            // prompt.
            m_prompt->answerText(QStringLiteral("admin"));
            QTest::mouseClick(m->cmdUsersAdd, Qt::LeftButton);
        });
        script.when(QStringLiteral("frmUser"), [](QWidget* w) {
            auto* u = static_cast<frmUser*>(w);
            // The wizard right is what lets the next start-up offer the logon instead of the
            // manager.
            u->chkWizard->setChecked(true);
            QTest::mouseClick(u->cmdPasswd, Qt::LeftButton);
            QTest::keyClicks(u->txtNewPW1, QStringLiteral("krvadmin"));
            QTest::keyClicks(u->txtNewPW2, QStringLiteral("krvadmin"));
            QTest::mouseClick(u->cmdOk, Qt::LeftButton);  // password pane
            QTest::mouseClick(u->cmdOk, Qt::LeftButton);  // permissions: saves
        });
        Main();

        // No wizard: no logon, the user manager, modeless.
        QCOMPARE(gLogonStatus, LogonStatus::NoWizard);
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmDBManager")});
        auto* manager = static_cast<frmDBManager*>(LoadedForms().first());
        QVERIFY(manager->isVisible());
        QVERIFY(!manager->isModal());
        QCOMPARE(gWarningHighlight, 0);  // no System row: the thresholds keep their values
        // The QTRY macros process events while they poll, for up to 20 seconds here, so the
        // handlers for frmDBManager and frmUser can run.
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);
        // The list is polled as well, because it may still be filling after the script reports
        // done.
        QTRY_COMPARE(manager->lstUsers->count(), 1);
        QCOMPARE(manager->lstUsers->item(0)->text(), QStringLiteral("admin"));

        // Stored as a salted hash, never as typed.
        const QString stored = gConn.scalar(QStringLiteral("SELECT Password FROM login")).toString();
        QVERIFY(!stored.contains(QStringLiteral("krvadmin")));
        // The hash must still verify against the typed password.
        QVERIFY(VerifyPassword(stored, QStringLiteral("krvadmin")));

        // Closing the manager runs the start-up again, now with the logon.
        WindowScript logon;
        logon.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        // With a wizard now stored, closing the manager starts the start-up again. The logon is
        // answered before the click returns, which is why timedOut() can be checked at once.
        QTest::mouseClick(manager->Command1, Qt::LeftButton);
        QVERIFY(!logon.timedOut());
        QCOMPARE(logon.shownModal(), QStringList{QStringLiteral("frmLogon")});
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
        QVERIFY(ProgramHasWindowToRun());
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void firstRunCloseRules_data()
    {
        QTest::addColumn<bool>("plainUser");
        // answer is the button the closing message receives: No keeps the manager open, Yes ends
        // the program, and with users but no wizard, Ok is the only answer and the manager stays.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stays");
        QTest::newRow("no user, No") << false << int(MsgAnswer::No)
                                     << "At least one user must be added to run this application.  Are you sure you "
                                        "want to exit?"
                                     << true;
        QTest::newRow("no user, Yes") << false << int(MsgAnswer::Yes)
                                      << "At least one user must be added to run this application.  Are you sure you "
                                         "want to exit?"
                                      << false;
        QTest::newRow("users but no wizard")
            << true << int(MsgAnswer::Ok)
            << "No wizard users are defined for this system.  There must be at least one wizard defined." << true;
    }
    void firstRunCloseRules()
    {
        QFETCH(bool, plainUser);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, stays);
        // inspector has data entry but no wizard right, which is the "users but no wizard" case.
        if (plainUser)
            DbAddUser(QStringLiteral("inspector"), QStringLiteral("inspect1"), false, true);
        Main();
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmDBManager")});
        auto* manager = static_cast<frmDBManager*>(LoadedForms().first());

        // The answer is queued before the click because the closing message is asked during it.
        m_prompt->answer(MsgAnswer(answer));
        QTest::mouseClick(manager->Command1, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{message});
        if (stays) {
            QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmDBManager")});
            QVERIFY(manager->isVisible());
        } else {
            QVERIFY(LoadedForms().isEmpty());
            QVERIFY(!ProgramHasWindowToRun());
        }
    }

    void secondRunThatFailsLeavesNoWindow_data()
    {
        QTest::addColumn<QStringList>("tries");
        QTest::addColumn<bool>("ending");
        // An empty list clicks Exit in the dialog. Three wrong passwords use up the tries and, as
        // in logonTriesAndTheirMessages, leave ProgramEnding() false.
        QTest::newRow("logon cancelled") << QStringList() << true;
        QTest::newRow("three wrong passwords") << QStringList{"admin/a", "admin/b", "admin/c"} << false;
    }
    void secondRunThatFailsLeavesNoWindow()
    {
        QFETCH(QStringList, tries);
        QFETCH(bool, ending);
        // On the first run there is no wizard, so Main() leaves the manager open.
        Main();
        auto* manager = static_cast<frmDBManager*>(LoadedForms().first());
        // The wizard is put in both the database and the manager's list, where a frmUser save
        // would otherwise have left it, without scripting frmUser again.
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        manager->lstUsers->addItem(QStringLiteral("admin"));

        WindowScript script;
        script.when(QStringLiteral("frmLogon"), [tries](QWidget* w) {
            if (tries.isEmpty())
                QTest::mouseClick(static_cast<frmLogon*>(w)->cmdExit, Qt::LeftButton);
            else
                logonTries(tries)(w);
        });
        QTest::mouseClick(manager->Command1, Qt::LeftButton);
        QVERIFY(!script.timedOut());
        // The second run may leave ProgramEnding() either way, but in both cases it loads no
        // window and leaves nothing to run.
        QCOMPARE(ProgramEnding(), ending);
        QVERIFY(LoadedForms().isEmpty());
        QVERIFY(!ProgramHasWindowToRun());
    }

    void missingDatabaseIsLocatedAndStored()
    {
        // good is a real tunnel database with its own wizard. typo is a path beside it that does
        // not exist.
        const QString good = makeOtherDatabase(*m_install, QStringLiteral("elsewhere/tunnels.db"));
        const QString typo = m_install->file(QStringLiteral("elsewhere/tunels.db"));
        // krv.ini names moved.db, which does not exist, so the start-up begins with the not-found
        // message.
        writeIniDatabase(*m_install, m_install->file(QStringLiteral("moved.db")));
        int windowsAtFirstMessage = -1;
        // The handler sees each prompt call before the queue does. Returning an empty QVariant
        // leaves the answer to the queue, and it only records how many windows were loaded at the
        // first message.
        m_prompt->handler = [&](const PromptCall&) -> QVariant {
            if (windowsAtFirstMessage < 0)
                windowsAtFirstMessage = int(LoadedForms().size());
            return QVariant();
        };
        // Answers in order: Ok to the not-found message, typo to the first file dialog, Yes to the
        // "Locate existing file?" question, and good to the second dialog.
        m_prompt->answer(MsgAnswer::Ok);
        m_prompt->answerText(typo);
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answerText(good);

        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        Main();

        QVERIFY(!script.timedOut());
        // No window may be loaded before the database is settled.
        QCOMPARE(windowsAtFirstMessage, 0);
        QCOMPARE(m_prompt->messages(),
                 (QStringList{notFound(m_install->file(QStringLiteral("moved.db"))),
                              typo + QStringLiteral(" does not exist.  Locate existing file?")}));
        // calls holds messages and dialogs together: 0 is the not-found message, 1 the first
        // dialog, 2 the Yes/No question and 3 the second dialog.
        QCOMPARE(m_prompt->count(PromptCall::OpenFile), 2);
        QCOMPARE(m_prompt->calls[1].filter, QStringLiteral("Tunnel Database Files (*.db)"));
        QCOMPARE(m_prompt->calls[1].title, QStringLiteral("Locate Tunnel Database"));
        // Never the folder the program was started in: the user's home, then where the user last looked.
        QCOMPARE(m_prompt->calls[1].initial, QDir::homePath());
        // The second dialog opens in "elsewhere", the folder of the path last typed, even though
        // that file did not exist.
        QCOMPARE(m_prompt->calls[3].kind, PromptCall::OpenFile);
        QCOMPARE(m_prompt->calls[3].initial, m_install->file(QStringLiteral("elsewhere")));
        QCOMPARE(m_prompt->calls[2].buttons, MsgButtons::YesNo);
        // Only the file that opened is stored; typo never reaches krv.ini.
        QCOMPARE(iniDatabase(), good);
        QCOMPARE(gDbPath, good);
        // gDbFolder keeps a trailing slash: "<install>/elsewhere/tunnels.db" gives
        // "<install>/elsewhere/".
        QCOMPARE(gDbFolder, m_install->file(QStringLiteral("elsewhere/")));
        QCOMPARE(gConn.path(), good);
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
    }

    // Another program holding the database locked: it is in use, not missing. No locate
    // dialog, and krv.ini keeps its path whatever the answer.
    void lockedDatabaseIsInUseNotMissing_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("freed");
        // retries is how many Retry answers come before Cancel. freed releases the lock at the
        // first Retry, so a freed row asks only once.
        QTest::newRow("Retry once it is free") << 1 << true;
        QTest::newRow("Retry while still locked, then Cancel") << 1 << false;
        QTest::newRow("Cancel") << 0 << false;
    }
    void lockedDatabaseIsInUseNotMissing()
    {
        QFETCH(int, retries);
        QFETCH(bool, freed);
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        // krv.ini names the installation's own database, which exists, so only the lock keeps it
        // from opening.
        writeIniDatabase(*m_install, m_install->dbPath());
        const QByteArray iniBefore = m_install->read(QStringLiteral("krv.ini"));
        // gConn is closed so that the locker's connection holds the only handle while the start-up
        // runs.
        gConn.close();
        auto locker = std::make_unique<Connection>(QStringLiteral("tst-locker"));
        locker->open(m_install->dbPath());
        // An exclusive transaction on a second connection keeps the file locked until locker is
        // reset.
        locker->exec(QStringLiteral("BEGIN EXCLUSIVE"));

        int asked = 0;
        // Only the "in use" question is answered here: Cancel once more than retries questions
        // were asked, otherwise Retry, after releasing the lock when freed. With retries 1 and
        // freed false it asks twice, Retry then Cancel, so asked ends at 2.
        m_prompt->handler = [&](const PromptCall& call) -> QVariant {
            if (call.kind != PromptCall::Message || !call.text.contains(QStringLiteral("in use")))
                return QVariant();
            if (++asked > retries)
                return int(MsgAnswer::Cancel);
            if (freed)
                locker.reset();
            return int(MsgAnswer::Retry);
        };
        WindowScript script;
        if (freed)
            script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        Main();

        QVERIFY(!script.timedOut());
        QCOMPARE(m_prompt->count(PromptCall::OpenFile), 0);
        QVERIFY(m_prompt->messages().filter(QStringLiteral("Database not found")).isEmpty());
        QVERIFY(!m_prompt->messages().contains(kCannotOpen));
        // A freed row asks once; the others ask retries + 1 times, the last answered with Cancel.
        QCOMPARE(asked, freed ? 1 : retries + 1);
        // The very first prompt is the in-use question, with Retry and Cancel and the path in its
        // text, not a not-found message.
        const PromptCall& first = m_prompt->calls.first();
        QCOMPARE(first.buttons, MsgButtons::RetryCancel);
        QVERIFY2(first.text.contains(m_install->dbPath()), qPrintable(first.text));
        QCOMPARE(m_install->read(QStringLiteral("krv.ini")), iniBefore);
        if (freed) {
            QCOMPARE(gConn.path(), m_install->dbPath());
            QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
        } else {
            QCOMPARE(gLogonStatus, LogonStatus::Cancelled);
            QVERIFY(ProgramEnding());
            QVERIFY(LoadedForms().isEmpty());
            // When the start-up gives up, gConn is left closed rather than open on the locked
            // file.
            QVERIFY(!gConn.isOpen());
        }
        locker.reset();
    }

    // A file picked in the locate dialog that another program holds is waited for, not
    // refused as no tunnel database.
    void lockedFileChosenInTheLocateDialogIsWaitedFor()
    {
        // good is locked before Main() runs, so choosing it in the locate dialog meets the lock.
        const QString good = makeOtherDatabase(*m_install, QStringLiteral("elsewhere/tunnels.db"));
        writeIniDatabase(*m_install, m_install->file(QStringLiteral("moved.db")));
        auto locker = std::make_unique<Connection>(QStringLiteral("tst-locker"));
        locker->open(good);
        locker->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        m_prompt->answer(MsgAnswer::Ok);
        m_prompt->answerText(good);
        // The first in-use question frees the lock and answers Retry, so the next open succeeds.
        // Other prompts take the queued Ok and path.
        m_prompt->handler = [&](const PromptCall& call) -> QVariant {
            if (call.kind == PromptCall::Message && call.text.contains(QStringLiteral("in use"))) {
                locker.reset();
                return int(MsgAnswer::Retry);
            }
            return QVariant();
        };
        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        Main();

        QVERIFY(!script.timedOut());
        QCOMPARE(m_prompt->messages(),
                 (QStringList{notFound(m_install->file(QStringLiteral("moved.db"))),
                              good + QStringLiteral(" is in use by another program.  Retry when it is free?")}));
        // Once the lock is gone, the chosen file is stored and used as in the unlocked case.
        QCOMPARE(iniDatabase(), good);
        QCOMPARE(gConn.path(), good);
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
    }

    void locateGivenUpEndsTheProgram_data()
    {
        QTest::addColumn<QVariantList>("answers");
        // An empty QVariant cancels a file dialog, a string is the path a dialog returns, and ints
        // answer messages.
        const QVariant cancel;
        const QVariant missing = QStringLiteral("/nowhere/krv.db");
        const QVariant yes = int(MsgAnswer::Yes);
        const QVariant no = int(MsgAnswer::No);
        const QVariant ok = int(MsgAnswer::Ok);
        QTest::newRow("cancel") << QVariantList{ok, cancel};
        // "/nowhere/krv.db" does not exist, so it leads to the "does not exist" question, where No
        // gives up and Yes opens the dialog again.
        QTest::newRow("missing file, No") << QVariantList{ok, missing, no};
        QTest::newRow("missing file, Yes, cancel") << QVariantList{ok, missing, yes, cancel};
    }
    void locateGivenUpEndsTheProgram()
    {
        QFETCH(QVariantList, answers);
        // A path whose folder does not exist, so the start-up begins with the not-found message.
        writeIniDatabase(*m_install, QStringLiteral("/nowhere/old.db"));
        const QByteArray iniBefore = m_install->read(QStringLiteral("krv.ini"));
        for (const QVariant& a : answers)
            m_prompt->answers.enqueue(a);
        Main();
        // An answer left over would mean the start-up stopped asking earlier than the row expects.
        QVERIFY(m_prompt->answers.isEmpty());
        QCOMPARE(m_prompt->messages().first(), notFound(QStringLiteral("/nowhere/old.db")));
        QCOMPARE(m_prompt->messages().last(), kCannotOpen);
        QCOMPARE(gLogonStatus, LogonStatus::Cancelled);
        QVERIFY(ProgramEnding());
        QVERIFY(LoadedForms().isEmpty());
        // Giving up stores nothing, so krv.ini keeps its bytes.
        QCOMPARE(m_install->read(QStringLiteral("krv.ini")), iniBefore);
    }

    // A krv.ini that cannot take the choice (a folder in its place; a full disk, through the write
    // seam) keeps its old bytes; the chosen file is used for this run and the user is told why.
    void unwritableIniStillUsesTheChosenFile_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("a folder in its place") << false;
        QTest::newRow("a full disk") << true;
    }
    void unwritableIniStillUsesTheChosenFile()
    {
        QFETCH(bool, fullDisk);
        // good exists elsewhere. The installation's own database is removed, so whichever path the
        // start-up tries first is missing.
        const QString good = makeOtherDatabase(*m_install, QStringLiteral("elsewhere/tunnels.db"));
        gConn.close();
        QFile::remove(m_install->dbPath());
        const QString ini = m_install->file(QStringLiteral("krv.ini"));
        // In the full-disk row, krv.ini is a normal file whose writes fail through WriteFault.
        // Otherwise a folder named krv.ini takes its place.
        if (fullDisk)
            writeIniDatabase(*m_install, m_install->dbPath());
        else
            QVERIFY(QDir(m_install->folder()).mkdir(QStringLiteral("krv.ini")));  // neither read nor written
        const QByteArray iniBefore = m_install->read(QStringLiteral("krv.ini"));
        m_prompt->answer(MsgAnswer::Ok);
        m_prompt->answerText(good);

        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        {
            // The fault lives only in this block, so it covers the writes made during Main() and
            // no later reads.
            std::optional<WriteFault> fault;
            if (fullDisk)
                fault.emplace(QStringLiteral("krv.ini"), 10);
            Main();
        }

        QVERIFY(!script.timedOut());
        // Both rows share this first sentence, and the second names the reason. Only the full-disk
        // row checks that reason word for word.
        const QString stored = QStringLiteral("The database %1 is used for this run only: its place could not be stored.\n")
                                   .arg(good);
        if (fullDisk) {
            QCOMPARE(m_prompt->messages(),
                     (QStringList{notFound(m_install->dbPath()),
                                  stored + "The file " + ini + " could not be written: the disk is full."}));
            QCOMPARE(m_install->read(QStringLiteral("krv.ini")), iniBefore);
        } else {
            QCOMPARE(m_prompt->messages().size(), 2);
            // For the folder row only the start, with the path of krv.ini, is fixed; the reason
            // after it is not checked.
            QVERIFY2(m_prompt->messages()[1].startsWith(stored + ini), qPrintable(m_prompt->messages()[1]));
            QVERIFY(QFileInfo(ini).isDir());
        }
        QCOMPARE(gDbPath, good);
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
        // err.log must record the failed store, naming frmLocateDb- and krv.ini.
        const QByteArray log = m_install->read(QStringLiteral("err.log"));
        QVERIFY2(log.contains("frmLocateDb-"), log.constData());
        QVERIFY(log.contains("krv.ini"));
        // krv.ini is the only entry matching krv.ini*, hidden ones included, so no temporary or
        // backup file is left beside it.
        QCOMPARE(QDir(m_install->folder()).entryList({QStringLiteral("krv.ini*")}, QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("krv.ini")});
    }

    void notATunnelDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("viaLocate");
        // Each row is a file that exists but is not a tunnel database.
        QTest::newRow("text file") << "text" << false;
        QTest::newRow("empty file") << "empty" << false;
        QTest::newRow("another program's database") << "sqlite" << false;
        QTest::newRow("text file chosen in the locate dialog") << "text" << true;
    }
    void notATunnelDatabase()
    {
        QFETCH(QString, kind);
        QFETCH(bool, viaLocate);
        const QString path = m_install->file(QStringLiteral("notes.db"));
        // The three contents are plain text, zero bytes, and a valid SQLite file holding an
        // unrelated table.
        if (kind == "text") {
            m_install->write(QStringLiteral("notes.db"), "Minutes of the meeting, 'draft'.\n");
        } else if (kind == "empty") {
            m_install->write(QStringLiteral("notes.db"), QByteArray());
        } else {
            {
                // The connection is named "other" so it does not disturb the default one. The
                // inner block destroys db before removeDatabase, so no QSqlDatabase still uses the
                // name when it is removed.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (id INTEGER, body TEXT)"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        }
        // The bytes are compared afterwards: refusing the file must not write to it, for example
        // by creating tables.
        const QByteArray before = m_install->read(QStringLiteral("notes.db"));
        // Stored, it leads to the locate dialog as a missing file does; chosen there, it is
        // refused before it is stored. Here the user then gives up.
        const QString stored = viaLocate ? m_install->file(QStringLiteral("gone.db")) : path;
        writeIniDatabase(*m_install, stored);
        // Ok answers the first message. Then either the dialog returns the same non-tunnel file
        // and No declines locating another, or the dialog is cancelled.
        m_prompt->answer(MsgAnswer::Ok);
        if (viaLocate) {
            m_prompt->answerText(path);
            m_prompt->answer(MsgAnswer::No);
        } else {
            m_prompt->answerCancel();
        }
        Main();

        // A file that is there is not called missing.
        QStringList expected{viaLocate ? notFound(m_install->file(QStringLiteral("gone.db")))
                                       : QStringLiteral("The file ") + path +
                                             QStringLiteral(" is not a tunnel database.  Please locate a valid "
                                                            "tunnel database.")};
        if (viaLocate)
            expected << path + QStringLiteral(" is not a tunnel database.  Locate another file?");
        // Both ways end with the closing message once the user gives up.
        expected << kCannotOpen;
        QCOMPARE(m_prompt->messages(), expected);
        // A refused file ends with messages only; err.log gets no launch failure.
        QVERIFY(!m_install->read(QStringLiteral("err.log")).contains("Unable to launch KRV."));
        // With nothing opened, no window is loaded and none is left to run.
        QVERIFY(LoadedForms().isEmpty());
        QVERIFY(!ProgramHasWindowToRun());
        QCOMPARE(m_install->read(QStringLiteral("notes.db")), before);
        QCOMPARE(iniDatabase(), stored);  // never the file that is no tunnel database
    }

    // A database with something planted where SQLite keeps its journal (a pipe would hold the start
    // in open() for good), or one behind a folder closed to the user (outside the group, or added to
    // it after logging on), is there all the same: told with what to do, never "Database not
    // found", never located anew; the program ends with krv.ini as it was.
    void aClosedOrGuardedDatabaseIsToldNotLocated_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("pipe at krv.db-journal")
            << "pipe" << QStringList{"cannot be opened.", "krv.db-journal is a named pipe", "Remove"};
        QTest::newRow("link at krv.db-wal") << "link" << QStringList{"cannot be opened.", "krv.db-wal is a link"};
        QTest::newRow("a user outside the group")
            << "outsider" << QStringList{"cannot be reached.", "is closed to you", "you are not a member of it"};
        QTest::newRow("a user added to the group since the logon")
            << "added" << QStringList{"cannot be reached.", "is closed to you",
                                      "a new membership takes effect at the next logon"};
    }
    void aClosedOrGuardedDatabaseIsToldNotLocated()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, words);
        // The group rows need another account to run the start-up as; when none is ready, the row
        // is skipped with the reason.
        const bool asUser = kind == QLatin1String("outsider") || kind == QLatin1String("added");
        std::unique_ptr<SiteUsers> users;
        if (asUser) {
            users = std::make_unique<SiteUsers>(1, true);
            if (!users->ready())
                QSKIP(qPrintable(users->why()));
        }
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        gConn.close();
        // The site's folder, of its group, others may write.
        const QString site = m_install->file(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        const QString db = site + QStringLiteral("/krv.db");
        QVERIFY(QFile::rename(m_install->dbPath(), db));
        // The installation folder is opened for reading and entering by all, so only the site
        // folder decides access.
        QCOMPARE(::chmod(QFile::encodeName(m_install->folder()).constData(), 0755), 0);
        // 02777 sets setgid and gives all users full access. For the group rows it is narrowed to
        // 02770 after handing the folder to users->gid(), which shuts out everyone outside the
        // group.
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 02777), 0);
        if (users) {
            QCOMPARE(::chown(QFile::encodeName(site).constData(), 0, users->gid()), 0);
            QCOMPARE(::chmod(QFile::encodeName(site).constData(), 02770), 0);
        }
        if (kind == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(db + QStringLiteral("-journal")).constData(), 0600), 0);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(m_install->file(QStringLiteral("krv.ini")), db + QStringLiteral("-wal")));
        writeIniDatabase(*m_install, db);
        const QByteArray iniBefore = m_install->read(QStringLiteral("krv.ini"));

        // What the start-up told, and whether it asked for a file and left windows.
        const auto start = [this]() -> QString {
            Main();
            QStringList said = m_prompt->messages();
            if (m_prompt->count(PromptCall::OpenFile) != 0)
                said << QStringLiteral("(asked for a file)");
            if (!LoadedForms().isEmpty() || !ProgramEnding())
                said << QStringLiteral("(the program goes on)");
            return QStringLiteral("told: ") + said.join(QLatin1Char('\n'));
        };
        QString told;
        if (users) {
            SiteUsers::User who = users->user(1);
            if (kind == QLatin1String("added")) {
                // usermod adds the user to the group after that user's session began, which is the
                // case the "next logon" wording describes.
                QProcess usermod;
                usermod.start(QStringLiteral("usermod"), {QStringLiteral("-a"), QStringLiteral("-G"), users->group(),
                                                          who.name});
                QVERIFY(usermod.waitForFinished(30000) && usermod.exitCode() == 0);
            }
            told = users->runAs(who, start);
            // Everything runAs returns before "told: " is cut away.
            told = told.mid(told.indexOf(QStringLiteral("told: ")));
        } else {
            told = start();
        }
        // The one message opens with "The tunnel database" and then the path as krv.ini stores it.
        QVERIFY2(told.startsWith(QStringLiteral("told: The tunnel database ") + db), qPrintable(told));
        for (const QString& w : words)
            QVERIFY2(told.contains(w), qPrintable(told + QStringLiteral("\nlacks: ") + w));
        // With the markers and the missing-file wording ruled out, at most one newline keeps what
        // was told to two lines.
        QVERIFY2(!told.contains(QLatin1String("not found")) && !told.contains(QLatin1String("does not exist")) &&
                     !told.contains(QLatin1String("(asked for a file)")) &&
                     !told.contains(QLatin1String("(the program goes on)")) && told.count(QLatin1Char('\n')) <= 1,
                 qPrintable(told));
        // Whatever was told, krv.ini keeps its bytes.
        QCOMPARE(m_install->read(QStringLiteral("krv.ini")), iniBefore);
    }

    // krv.ini closed to a user outside the site's group: the database it names is not known, and
    // the default place is tried; the message says that krv.ini could not be read, and why.
    void aClosedIniIsToldWithTheMissingDatabase()
    {
        SiteUsers users(1, true);
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        gConn.close();
        const QString ini = m_install->file(QStringLiteral("krv.ini"));
        const QString db = m_install->file(QStringLiteral("site.db"));
        // The database is moved to site.db, so only krv.ini knows where it is. If krv.ini cannot
        // be read, the default dbPath is tried, and it is missing.
        QVERIFY(QFile::rename(m_install->dbPath(), db));
        writeIniDatabase(*m_install, db);
        QCOMPARE(::chmod(QFile::encodeName(m_install->folder()).constData(), 0755), 0);
        // krv.ini goes to root and the site group with mode 0640, so a user outside the group
        // cannot read it.
        QCOMPARE(::chown(QFile::encodeName(ini).constData(), 0, users.gid()), 0);
        QCOMPARE(::chmod(QFile::encodeName(ini).constData(), 0640), 0);
        // Ok answers the not-found message, and the empty QVariant cancels the locate dialog.
        m_prompt->answers.enqueue(int(MsgAnswer::Ok));
        m_prompt->answers.enqueue(QVariant());  // the locate dialog cancelled
        const QString told = users.runAs(users.user(1), [this]() -> QString {
            Main();
            return QStringLiteral("told: ") + m_prompt->messages().join(QLatin1Char('\n'));
        });
        // What is told must hold all three parts: the not-found message, why krv.ini could not be
        // read with its path, and the membership wording.
        QVERIFY2(told.contains(QLatin1String("Database not found")) &&
                     told.contains(QStringLiteral("The settings file %1, which names the database, cannot be read").arg(ini)) &&
                     told.contains(QLatin1String("you are not a member of it")),
                 qPrintable(told));
    }

    // Chosen in the locate dialog, a database with a pipe where SQLite keeps its journal is refused
    // by name before it is stored (nothing waits on the pipe); the user may locate another.
    void aGuardedDatabaseChosenInTheLocateDialogIsRefused()
    {
        const QString good = makeOtherDatabase(*m_install, QStringLiteral("guarded/tunnels.db"));
        const QString pipe = good + QStringLiteral("-journal");
        // The pipe sits beside a database that is otherwise valid and has its own wizard.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        writeIniDatabase(*m_install, m_install->file(QStringLiteral("moved.db")));
        m_prompt->answer(MsgAnswer::Ok);
        m_prompt->answerText(good);
        // No declines locating another, so the run ends with kCannotOpen and no logon.
        m_prompt->answer(MsgAnswer::No);
        Main();
        const QStringList told = m_prompt->messages();
        // told[0] is the not-found message for moved.db, told[1] the refusal and told[2] the
        // closing message.
        QCOMPARE(told.size(), 3);
        QVERIFY2(told[1].contains(pipe + QStringLiteral(" is a named pipe")) &&
                     told[1].endsWith(QStringLiteral("Locate another file?")),
                 qPrintable(told[1]));
        QCOMPARE(told[2], kCannotOpen);
        // krv.ini still names moved.db, because the refused choice was never stored.
        QCOMPARE(iniDatabase(), m_install->file(QStringLiteral("moved.db")));
        QVERIFY(LoadedForms().isEmpty());
    }

    // A file that is no tunnel database is refused in the locate dialog; the next choice,
    // a tunnel database, is stored and used.
    void aChosenFileIsCheckedBeforeItIsStored()
    {
        const QString good = makeOtherDatabase(*m_install, QStringLiteral("elsewhere/tunnels.db"));
        const QString text = m_install->file(QStringLiteral("notes.db"));
        m_install->write(QStringLiteral("notes.db"), "Minutes\n");
        // krv.ini names the text file itself, so the first message says it is not a tunnel
        // database instead of not found. Choosing it again in the dialog gets the shorter
        // question.
        writeIniDatabase(*m_install, text);
        m_prompt->answer(MsgAnswer::Ok);
        m_prompt->answerText(text);
        // Yes to "Locate another file?" reopens the dialog, which then returns good.
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answerText(good);
        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        Main();
        QVERIFY(!script.timedOut());
        QCOMPARE(m_prompt->messages(),
                 (QStringList{QStringLiteral("The file ") + text +
                                  QStringLiteral(" is not a tunnel database.  Please locate a valid tunnel database."),
                              text + QStringLiteral(" is not a tunnel database.  Locate another file?")}));
        QCOMPARE(iniDatabase(), good);
        QCOMPARE(gConn.path(), good);
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
    }

    // A kill or a flat battery during a write leaves a hot journal beside the file: start-up rolls
    // the unfinished write back and goes on to the logon, whether the file is the stored one or
    // the one chosen in the locate dialog.
    void aDatabaseLeftByACrashOpens_data()
    {
        QTest::addColumn<bool>("viaLocate");
        QTest::addColumn<QString>("folder");  // below the installation, where the database lies
        QTest::addColumn<bool>("throughLink");  // krv.ini names a link to it (its journal lies beside the file)
        QTest::newRow("stored in krv.ini") << false << "" << false;
        QTest::newRow("chosen in the locate dialog") << true << "" << false;
        // The folder name holds %, #, ? and & and a letter outside ASCII, so the path must be used
        // as it stands.
        QTest::newRow("in a folder whose name looks like an address") << false << "/Line 50% #2 ?mode=ro&é" << false;
        QTest::newRow("reached through a link") << false << "/site" << true;
    }
    void aDatabaseLeftByACrashOpens()
    {
        QFETCH(bool, viaLocate);
        QFETCH(QString, folder);
        QFETCH(bool, throughLink);
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        // "Harbour Line" is the committed name that the rollback must restore.
        gConn.exec(QStringLiteral("INSERT INTO System (SystemName) VALUES ('Harbour Line')"));
        const QString path = m_install->folder() + folder + QStringLiteral("/krv.db");
        gConn.close();
        // Rows with a folder move the database there first; an empty folder leaves it at dbPath.
        if (path != m_install->dbPath()) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(QFile::rename(m_install->dbPath(), path));
        }
        QString why;
        // Had the write stayed, there would be no user to log on as.
        QVERIFY2(LeaveInterruptedWrite(path,
                                       {QStringLiteral("UPDATE System SET SystemName = 'Half written'"),
                                        QStringLiteral("DELETE FROM login")},
                                       &why),
                 qPrintable(why));
        // The hot journal has to exist before the start-up, or the row would test nothing.
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-journal")));
        // named is the path krv.ini and gConn should carry: the link for the link row, otherwise
        // the file itself.
        const QString named = throughLink ? m_install->file(QStringLiteral("linked.db")) : path;
        if (throughLink)
            QVERIFY(QFile::link(path, named));
        // In the viaLocate row krv.ini names the missing moved.db, so the file is reached through
        // the dialog, which returns path.
        writeIniDatabase(*m_install, viaLocate ? m_install->file(QStringLiteral("moved.db")) : named);
        if (viaLocate) {
            m_prompt->answer(MsgAnswer::Ok);
            m_prompt->answerText(path);
        }

        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        Main();

        QVERIFY(!script.timedOut());
        QCOMPARE(m_prompt->messages(), viaLocate ? QStringList{notFound(m_install->file(QStringLiteral("moved.db")))} : QStringList());
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
        // gConn and krv.ini keep the path as named, link included, not the file the link leads to.
        QCOMPARE(gConn.path(), named);
        QCOMPARE(iniDatabase(), named);
        // The committed name is back, so "Half written" was rolled back. The user rows deleted by
        // the same write came back too, or the logon above would have failed.
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT SystemName FROM System")).toString(), QString("Harbour Line"));
        QVERIFY(!gConn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'interrupted_filler'")).isValid());
        // The journal is gone once the rollback has run.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    // The same file on a write-protected medium cannot be put back: the message says why, and
    // the file is neither called missing nor changed.
    void aDatabaseLeftByACrashOnAReadOnlyMedium()
    {
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        const QString folder = m_install->file(QStringLiteral("stick"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/krv.db");
        gConn.close();
        // The database is copied rather than moved, so dbPath keeps its own file.
        QVERIFY(QFile::copy(m_install->dbPath(), path));
        QString why;
        QVERIFY2(LeaveInterruptedWrite(path, {QStringLiteral("DELETE FROM login")}, &why), qPrintable(why));
        const QByteArray encoded = QFile::encodeName(folder);
        // The folder is bind-mounted onto itself, and the next mount makes that bind read-only.
        // Without the right to mount, the row is skipped.
        if (::mount(encoded.constData(), encoded.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("a read-only folder cannot be mounted here (needs root)");
        // Unmount detaches the bind mount however the test leaves, a failed QVERIFY included, so
        // the folder is writable again for cleanup.
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{encoded};
        QVERIFY(::mount(nullptr, encoded.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        // The bytes are read after the remount, to prove the start-up changed nothing.
        const QByteArray before = m_install->read(QStringLiteral("stick/krv.db"));
        writeIniDatabase(*m_install, path);
        m_prompt->answer(MsgAnswer::Ok);
        m_prompt->answerCancel();
        Main();

        QCOMPARE(m_prompt->messages().size(), 2);
        const QString first = m_prompt->messages().first();
        // The message keeps the "not a tunnel database" opening and adds that the medium is
        // read-only.
        QVERIFY2(first.startsWith(QStringLiteral("The file ") + path + QStringLiteral(" is not a tunnel database.")) &&
                     first.contains(QStringLiteral("read-only")),
                 qPrintable(first));
        QCOMPARE(m_prompt->messages().last(), kCannotOpen);
        QCOMPARE(m_install->read(QStringLiteral("stick/krv.db")), before);
        // The journal stays, because nothing could be rolled back on a read-only medium.
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    void startupPatchesAnOldDatabase()
    {
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, false);
        gConn.exec(QStringLiteral("INSERT INTO System (SystemName) VALUES ('Old line')"));
        // Dropping both threshold columns makes the System table look like an older schema.
        gConn.exec(QStringLiteral("ALTER TABLE System DROP COLUMN WarningHighlight"));
        gConn.exec(QStringLiteral("ALTER TABLE System DROP COLUMN CriticalHighlight"));
        WindowScript script;
        script.when(QStringLiteral("frmLogon"), logonAs(QStringLiteral("admin"), QStringLiteral("krvadmin")));
        Main();
        QVERIFY(!script.timedOut());
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmSystem")});
        // The same values must end up both in the globals and in the restored columns of the
        // table.
        QCOMPARE(gWarningHighlight, 5);
        QCOMPARE(gCriticalHighlight, 3);
        const RowSet rs = gConn.query(QStringLiteral("SELECT WarningHighlight, CriticalHighlight FROM System"));
        QCOMPARE(rs.toInt(0, QStringLiteral("WarningHighlight")), 5);
        QCOMPARE(rs.toInt(0, QStringLiteral("CriticalHighlight")), 3);
    }

private:
    // Created in init() and reset in cleanup(), so each row gets its own installation and prompt.
    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<ScriptedPrompt> m_prompt;
};

// QTEST_MAIN builds the application object the widgets need and runs each private slot, with all
// its data rows.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
