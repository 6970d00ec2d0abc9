// The data tab editor: the custom tabs of every panel, edited on screen; Save writes what
// changed on screen.
#include "db.h"
#include "dbrecords.h"
#include "fixtures.h"
#include "forms.h"
#include "frmDataTabs.h"
#include "otherprogram.h"
#include "scriptedprompt.h"
#include "testinstall.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

namespace {

// Stores a tab definition at the given place with the given caption and returns its key. Tests
// compare that key with tabIds() and DbGetTabID() to follow one tab through moves and saves.
qint32 addTab(int tabIndex, const QString& caption) { return DbAddTabDefinition(tabIndex, caption); }

// Lists the stored definitions as "place|caption" rows, sorted by place and then by key. Two tabs
// stored at the same place therefore keep the order they were added in, as with "3|B" before
// "3|C".
QStringList stored()
{
    return Rows(QStringLiteral("SELECT TabIndex, TabCaption FROM TabDefinitions ORDER BY TabIndex, ID"));
}

// Opens the editor through ShowForm. While the window stays loaded, a second call hands back the
// same window, as oneInstanceLoadedAfreshAfterUnload checks.
frmDataTabs* open()
{
    frmDataTabs* f = frmDataTabs::ShowForm();
    return f;
}

}  // namespace

class TestDataTabs : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row. Every case
    // therefore starts on a fresh installation, with no scripted answers and no recorded
    // questions.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
    }
    // Drops the prompt first and then the installation, the reverse of the order init() made them
    // in.
    void cleanup()
    {
        m_prompt.reset();
        m_install.reset();
    }

    void emptyTableThenAddTabs()
    {
        frmDataTabs* f = open();
        // The fixed texts of the design: object name, window title, a button caption and two
        // tooltips.
        QCOMPARE(f->objectName(), QStringLiteral("frmDataTabs"));
        QCOMPARE(f->windowTitle(), QStringLiteral("Panel Data Tabs Definition"));
        QCOMPARE(f->cmdMoveLeft->text(), QStringLiteral("<< Move Left"));
        QCOMPARE(f->cmdMoveRight->toolTip(), QStringLiteral("Move current tab right"));
        QCOMPARE(f->cmdSave->toolTip(), QStringLiteral("Save tab configuration"));
        // With no stored tab, the tab strip is hidden, Remove is disabled and the caption box is
        // empty. Opening alone counts as no change.
        QVERIFY(!f->SSTab1->isVisible());
        QVERIFY(!f->cmdRemove->isEnabled());
        QVERIFY(f->txtCaption->text().isEmpty());
        QVERIFY(f->tabCaptions().isEmpty());
        QVERIFY(!f->changed());

        // Add names the new tab after its place, so the first one is "Tab 0". It holds key 0 until
        // Save stores it, and its caption is selected in the box so that typing replaces it.
        f->cmdAdd->click();
        QVERIFY(f->SSTab1->isVisible());
        QVERIFY(f->cmdRemove->isEnabled());
        QVERIFY(f->changed());
        QCOMPARE(f->tabCaptions(), QStringList{"Tab 0"});
        QCOMPARE(f->tabIds(), QVector<qint32>{0});
        QCOMPARE(f->txtCaption->text(), QStringLiteral("Tab 0"));
        QCOMPARE(f->txtCaption->selectedText(), QStringLiteral("Tab 0"));

        // The second tab, "Tab 1", becomes current. Nothing reaches the table before Save.
        f->cmdAdd->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"Tab 0", "Tab 1"}));
        QCOMPARE(f->SSTab1->currentIndex(), 1);
        QCOMPARE(f->txtCaption->text(), QStringLiteral("Tab 1"));
        QVERIFY(stored().isEmpty());

        // Save inserts both rows at places 0 and 1 and clears the change flag. It also swaps each
        // placeholder key 0 for the key the row was stored under.
        f->cmdSave->click();
        QVERIFY(!f->changed());
        QCOMPARE(stored(), (QStringList{"0|Tab 0", "1|Tab 1"}));
        QCOMPARE(f->tabIds(), (QVector<qint32>{DbGetTabID(0), DbGetTabID(1)}));
        QVERIFY(!f->tabIds().contains(0));
    }

    void oneInstanceLoadedAfreshAfterUnload()
    {
        // Written before the window opens, so it is the one stored tab.
        addTab(0, QStringLiteral("Notes"));
        frmDataTabs* f = open();
        QCOMPARE(open(), f);
        f->cmdAdd->click();
        QCOMPARE(f->tabCaptions().size(), 2);
        // The answer is queued before the close, because the save question comes up during it.
        m_prompt->answer(MsgAnswer::No);
        f->close();  // the close box asks as Close does; No drops the edit
        QCOMPARE(m_prompt->messages(), QStringList{"Save the current Panel Data Tab structure?"});
        // Closing unloads the window, so the next open reads the table again. It shows only Notes,
        // with no change pending.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmDataTabs")));
        frmDataTabs* g = open();
        QCOMPARE(g->tabCaptions(), QStringList{"Notes"});
        QVERIFY(!g->changed());
    }

    void typingRenamesTheCurrentTab()
    {
        addTab(0, QStringLiteral("Notes"));
        addTab(1, QStringLiteral("Access"));
        frmDataTabs* f = open();
        // The first tab is current on opening.
        QCOMPARE(f->txtCaption->text(), QStringLiteral("Notes"));
        // Showing another tab's caption is no edit.
        f->SSTab1->setCurrentIndex(1);
        QCOMPARE(f->txtCaption->text(), QStringLiteral("Access"));
        QVERIFY(!f->changed());
        // With no change pending, Close asks nothing.
        f->cmdClose->click();
        QVERIFY(m_prompt->calls.isEmpty());

        f = open();
        f->SSTab1->setCurrentIndex(1);
        f->txtCaption->setFocus();
        f->txtCaption->selectAll();
        // Typing over the selected caption renames the current tab at each key, with no separate
        // apply step.
        QTest::keyClicks(f->txtCaption, QStringLiteral("R&D"));
        QCOMPARE(f->tabCaptions(), (QStringList{"Notes", "R&D"}));
        // QTabBar reads a single ampersand as a mnemonic marker, so the strip shows the caption
        // with the ampersand doubled. tabCaptions() keeps the caption as typed.
        QCOMPARE(f->SSTab1->tabText(1), QStringLiteral("R&&D"));
        QVERIFY(f->changed());
        // No check: empty, or the same as another tab.
        f->txtCaption->clear();
        QCOMPARE(f->tabCaptions(), (QStringList{"Notes", ""}));
        // A second "Notes" goes in as typed, and Save stores both captions at their own places.
        f->txtCaption->setText(QStringLiteral("Notes"));
        f->cmdSave->click();
        QCOMPARE(stored(), (QStringList{"0|Notes", "1|Notes"}));
    }

    // Stored places only order: a save that moved nothing writes none; one that moved a tab
    // writes them all without gaps.
    void storedPositionsAreRenumberedWhenTheOrderChanges()
    {
        // A is placed at 7, while B and C share place 3. Loading orders by place and then by key,
        // so B comes before C, and A comes last.
        const qint32 a = addTab(7, QStringLiteral("A"));
        const qint32 b = addTab(3, QStringLiteral("B"));
        const qint32 c = addTab(3, QStringLiteral("C"));
        frmDataTabs* f = open();
        QCOMPARE(f->tabCaptions(), (QStringList{"B", "C", "A"}));
        QCOMPARE(f->tabIds(), (QVector<qint32>{b, c, a}));
        // Nothing was moved, so Save leaves the stored places 3, 3 and 7 as they were.
        f->cmdSave->click();
        QCOMPARE(stored(), (QStringList{"3|B", "3|C", "7|A"}));
        // C is moved before B. Save then writes every place from 0 in the order shown: C 0, B 1, A
        // 2.
        f->SSTab1->setCurrentIndex(1);
        f->cmdMoveLeft->click();
        f->cmdSave->click();
        QCOMPARE(stored(), (QStringList{"0|C", "1|B", "2|A"}));
    }

    void removeTab()
    {
        const qint32 notes = addTab(0, QStringLiteral("Notes"));
        addTab(1, QStringLiteral("Access"));
        addTab(2, QStringLiteral("Drainage"));
        // A panel text under Notes' key is what blocks Notes' removal below.
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (?, 1, 'wet')"), {notes});
        frmDataTabs* f = open();

        // A tab with a panel's text stays, but the attempt counts as a change.
        f->cmdRemove->click();
        // The refusal has its own title and a Warning icon.
        QCOMPARE(m_prompt->messages(), QStringList{"Cannot remove this tab.  Data already exists for this topic."});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Remove Tab"));
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Warning);
        QCOMPARE(f->tabCaptions().size(), 3);
        QVERIFY(f->changed());

        // The middle one: the next takes its place and is current.
        f->SSTab1->setCurrentIndex(1);
        // Removes Access, the middle tab.
        f->cmdRemove->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"Notes", "Drainage"}));
        QCOMPARE(f->SSTab1->currentIndex(), 1);
        QCOMPARE(f->txtCaption->text(), QStringLiteral("Drainage"));
        // The removal lives on screen only. The table keeps all three rows until Save.
        QCOMPARE(stored().size(), 3);  // until Save

        // The last one: the new last is current. A tab not saved yet always goes.
        f->cmdAdd->click();
        // A text row under key 0, the same key the unsaved tab holds, does not keep that tab from
        // being removed.
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (0, 1, 'stray')"));
        f->cmdRemove->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"Notes", "Drainage"}));
        // Removing Drainage, now the last tab, leaves Notes current and shown in the box.
        f->cmdRemove->click();
        QCOMPARE(f->tabCaptions(), QStringList{"Notes"});
        QCOMPARE(f->SSTab1->currentIndex(), 0);
        QCOMPARE(f->txtCaption->text(), QStringLiteral("Notes"));

        // Save deletes the Access and Drainage rows. Both text rows stay in TabData: the one under
        // Notes' key and the one under key 0.
        f->cmdSave->click();
        QCOMPARE(stored(), QStringList{"0|Notes"});
        QCOMPARE(CountRows(QStringLiteral("TabData")), 2);
    }

    void removingTheOnlyTabHidesThemAndSaveDeletesAll()
    {
        addTab(0, QStringLiteral("Notes"));
        frmDataTabs* f = open();
        // Removing the only tab hides the strip, disables Remove and empties the box. The hidden
        // strip itself still reads "Tab 0".
        f->cmdRemove->click();
        QVERIFY(!f->SSTab1->isVisible());
        QVERIFY(!f->cmdRemove->isEnabled());
        QVERIFY(f->txtCaption->text().isEmpty());
        QCOMPARE(f->SSTab1->tabText(0), QStringLiteral("Tab 0"));
        // Save with no tab on screen deletes every stored definition.
        f->cmdSave->click();
        QVERIFY(stored().isEmpty());
        // Adding again starts from "Tab 0" with a new row at Save.
        f->cmdAdd->click();
        QCOMPARE(f->tabCaptions(), QStringList{"Tab 0"});
        QCOMPARE(f->tabIds(), QVector<qint32>{0});
    }

    void movingKeepsEveryPanelsTextWithItsTab()
    {
        const qint32 a = addTab(0, QStringLiteral("A"));
        const qint32 b = addTab(1, QStringLiteral("B"));
        addTab(2, QStringLiteral("C"));
        // Panel 9 has a text under A's key and one under B's key; C has none.
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (?, 9, 'text of A')"), {a});
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (?, 9, 'text of B')"), {b});
        frmDataTabs* f = open();
        // Two moves right carry A from place 0 to place 2, and A stays the current tab.
        f->cmdMoveRight->click();
        f->cmdMoveRight->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"B", "C", "A"}));
        QCOMPARE(f->SSTab1->currentIndex(), 2);
        QCOMPARE(f->txtCaption->text(), QStringLiteral("A"));
        // One move left brings A back to place 1.
        f->cmdMoveLeft->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"B", "A", "C"}));
        QCOMPARE(f->SSTab1->currentIndex(), 1);
        // Save renumbers in the order shown. Each text follows its tab's key, so place 0 (B) reads
        // "text of B", place 1 (A) reads "text of A", and place 2 (C) has no stored text.
        f->cmdSave->click();
        QCOMPARE(stored(), (QStringList{"0|B", "1|A", "2|C"}));
        QCOMPARE(DbGetTabText(DbGetTabID(0), 9).text(), QStringLiteral("text of B"));
        QCOMPARE(DbGetTabText(DbGetTabID(1), 9).text(), QStringLiteral("text of A"));
        QVERIFY(!DbGetTabText(DbGetTabID(2), 9).stored);
    }

    // Nothing moves at either end, yet Close asks.
    void movesAtTheEndsStillCountAsChanges_data()
    {
        // The current tab, and whether Left or Right is clicked. Each row clicks toward the end
        // the tab already sits at.
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("left");
        QTest::newRow("left on the first") << 0 << true;
        QTest::newRow("right on the last") << 1 << false;
    }
    void movesAtTheEndsStillCountAsChanges()
    {
        QFETCH(int, current);
        QFETCH(bool, left);
        addTab(0, QStringLiteral("A"));
        addTab(1, QStringLiteral("B"));
        frmDataTabs* f = open();
        f->SSTab1->setCurrentIndex(current);
        (left ? f->cmdMoveLeft : f->cmdMoveRight)->click();
        // Both the order and the current tab stay as they were, yet the window counts a change.
        QCOMPARE(f->tabCaptions(), (QStringList{"A", "B"}));
        QCOMPARE(f->SSTab1->currentIndex(), current);
        QVERIFY(f->changed());
        // No lets the window close without saving.
        m_prompt->answer(MsgAnswer::No);
        f->cmdClose->click();
        QCOMPARE(m_prompt->messages(), QStringList{"Save the current Panel Data Tab structure?"});
        QVERIFY(!IsFormLoaded(QStringLiteral("frmDataTabs")));
    }

    void closeAsksAboutChanges_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<QStringList>("rows");
        // Cancel keeps the window open and writes nothing. Yes saves the added "Tab 1" and closes.
        // No closes and leaves the table as it was.
        QTest::newRow("cancel") << int(MsgAnswer::Cancel) << true << QStringList{"0|Notes"};
        QTest::newRow("yes") << int(MsgAnswer::Yes) << false << QStringList{"0|Notes", "1|Tab 1"};
        QTest::newRow("no") << int(MsgAnswer::No) << false << QStringList{"0|Notes"};
    }
    void closeAsksAboutChanges()
    {
        QFETCH(int, answer);
        QFETCH(bool, stillOpen);
        QFETCH(QStringList, rows);
        addTab(0, QStringLiteral("Notes"));
        frmDataTabs* f = open();
        f->cmdAdd->click();
        // The scripted answer is queued before the click, because Close asks its question during
        // the click.
        m_prompt->answer(MsgAnswer(answer));
        f->cmdClose->click();
        // Exactly one question is asked, with its own text, title, Yes/No/Cancel buttons and
        // Question icon.
        QCOMPARE(m_prompt->calls.size(), 1);
        const PromptCall& q = m_prompt->calls[0];
        QCOMPARE(q.text, QStringLiteral("Save the current Panel Data Tab structure?"));
        QCOMPARE(q.title, QStringLiteral("Close Panel Data Tab Definition"));
        QCOMPARE(q.buttons, MsgButtons::YesNoCancel);
        QCOMPARE(q.icon, MsgIcon::Question);
        QCOMPARE(IsFormLoaded(QStringLiteral("frmDataTabs")), stillOpen);
        QCOMPARE(stored(), rows);
        // After Cancel, the unsaved tab is still on screen.
        if (stillOpen)
            QCOMPARE(f->tabCaptions(), (QStringList{"Notes", "Tab 1"}));
    }

    // A failing save keeps nothing of itself, keeps the edits on screen as unsaved, and
    // keeps the window open when it came from Close.
    void aFailedSaveIsAllOrNothing()
    {
        const qint32 a = addTab(0, QStringLiteral("A"));
        const qint32 b = addTab(1, QStringLiteral("B"));
        frmDataTabs* f = open();
        // The move swaps A and B on screen, and Add appends "Tab 2".
        f->cmdMoveRight->click();
        f->cmdAdd->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"B", "A", "Tab 2"}));
        // From here on, an INSERT into TabDefinitions fails, so Save gets as far as the new tab
        // and then stops.
        FailWhen(QStringLiteral("noinsert"), QStringLiteral("INSERT"), QStringLiteral("TabDefinitions"),
                 QStringLiteral("1"));

        // The two updates before the failing insert are undone with it.
        f->cmdSave->click();
        // The error is shown and both stored places are back as they were. The unsaved tab still
        // holds key 0, and the edits still count as unsaved.
        QCOMPARE(m_prompt->messages(), QStringList{"Error saving data tab configuration"});
        QCOMPARE(stored(), (QStringList{"0|A", "1|B"}));
        QCOMPARE(f->tabIds(), (QVector<qint32>{b, a, 0}));
        QVERIFY(f->changed());

        // Yes to the close question runs the save again, which fails again. The first error, the
        // question and the second error make three messages, and the window stays open.
        m_prompt->answer(MsgAnswer::Yes);
        f->cmdClose->click();
        QCOMPARE(m_prompt->messages().size(), 3);
        QVERIFY(IsFormLoaded(QStringLiteral("frmDataTabs")));

        // With the failure dropped, Yes saves and closes. B now sits at place 0 under its own key,
        // and A at place 1.
        DropFailure(QStringLiteral("noinsert"));
        m_prompt->answer(MsgAnswer::Yes);
        f->cmdClose->click();
        QVERIFY(!IsFormLoaded(QStringLiteral("frmDataTabs")));
        QCOMPARE(stored(), (QStringList{"0|B", "1|A", "2|Tab 2"}));
        QCOMPARE(DbGetTabID(0), b);
        QCOMPARE(DbGetTabID(1), a);
    }

    // Another program changes the structure between the load and Save, where this window
    // renamed A and added a tab: what it did stays, and the window shows it afterwards.
    void anotherUsersChangesStay_data()
    {
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QStringList>("rows");
        // Their row at place 3 comes before the window's new "Tab 3", which is also placed 3,
        // because both are sorted by key after place.
        QTest::newRow("a tab added") << "INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (3, 'Theirs')"
                                     << QStringList{"0|Mine", "1|B", "2|C", "3|Theirs", "3|Tab 3"};
        // The window never touched B, so their caption stays.
        QTest::newRow("another tab renamed") << "UPDATE TabDefinitions SET TabCaption = 'B2' WHERE TabCaption = 'B'"
                                             << QStringList{"0|Mine", "1|B2", "2|C", "3|Tab 3"};
        // "3 - TabIndex" swaps B and C (1 becomes 2, 2 becomes 1). This window moved nothing, so
        // it writes no places and their order stays.
        QTest::newRow("other tabs moved") << "UPDATE TabDefinitions SET TabIndex = 3 - TabIndex WHERE TabIndex > 0"
                                          << QStringList{"0|Mine", "1|C", "2|B", "3|Tab 3"};
        // Their removal of C stays, which leaves place 2 unused between B and the new tab.
        QTest::newRow("another tab removed") << "DELETE FROM TabDefinitions WHERE TabCaption = 'C'"
                                             << QStringList{"0|Mine", "1|B", "3|Tab 3"};
    }
    void anotherUsersChangesStay()
    {
        QFETCH(QString, theirs);
        QFETCH(QStringList, rows);
        // The places are 0, 1 and 2, each taken from how many rows are stored so far.
        for (const char* c : {"A", "B", "C"})
            addTab(stored().size(), QLatin1String(c));
        frmDataTabs* f = open();
        // Renames A, the tab current on opening, before Add appends "Tab 3".
        f->txtCaption->setText(QStringLiteral("Mine"));
        f->cmdAdd->click();
        // Runs their statement as another program would. An empty result means it ran without an
        // error.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), theirs), QString());
        f->cmdSave->click();
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(stored(), rows);
        QStringList shown;
        // The captions shown after Save should be the stored ones, taken from each row after its
        // bar.
        for (const QString& row : rows)
            shown << row.section(QLatin1Char('|'), 1);
        QCOMPARE(f->tabCaptions(), shown);
        QVERIFY(!f->changed());
    }

    // Stored places with a gap, twice the same, or none: a save that changed no tab's place
    // writes none, and never asks about another user's move meanwhile; one that moved a tab
    // writes them all in the order shown.
    void placesAreWrittenOnlyWhenTheOrderChanged_data()
    {
        QTest::addColumn<QString>("places");  // A's and B's stored places
        QTest::addColumn<bool>("move");       // the user moves B before A
        QTest::addColumn<QStringList>("rows");
        // The stored places are 0 and 5, or both 2, or no place for A. Only the "moved" row has
        // this user move B before A.
        QTest::newRow("gap") << "0, 5" << false << QStringList{"0|Mine", "7|B"};
        QTest::newRow("same place") << "2, 2" << false << QStringList{"2|Mine", "7|B"};
        // A place of NULL reads back as "<null>", and Save leaves it unwritten.
        QTest::newRow("none") << "NULL, 1" << false << QStringList{"<null>|Mine", "7|B"};
        // The move makes Save write both places from 0, B first, with no question asked.
        QTest::newRow("gap, moved") << "0, 5" << true << QStringList{"0|B", "1|Mine"};
    }
    void placesAreWrittenOnlyWhenTheOrderChanged()
    {
        QFETCH(QString, places);
        QFETCH(bool, move);
        QFETCH(QStringList, rows);
        // "0, 5" splits into "0" and "5", which are put into the statement as they are, so "NULL"
        // stores no place.
        const QStringList at = places.split(QStringLiteral(", "));
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (%1, 'A'), (%2, 'B')")
                       .arg(at[0], at[1]));
        frmDataTabs* f = open();
        // In every row, A is listed first before any rename or move.
        QCOMPARE(f->tabCaptions(), (QStringList{"A", "B"}));
        f->txtCaption->setText(QStringLiteral("Mine"));
        if (move) {
            f->SSTab1->setCurrentIndex(1);
            f->cmdMoveLeft->click();
        } else {
            // Where nothing moves, another program pushes B to place 7 before Save, and Save must
            // leave it there.
            QCOMPARE(RunSqliteShell(m_install->dbPath(), "UPDATE TabDefinitions SET TabIndex = 7 WHERE TabCaption = 'B'"),
                     QString());
        }
        f->cmdSave->click();
        // No row asks anything.
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(stored(), rows);
    }

    // A tab this window renamed, changed or removed by another program meanwhile.
    void aTabChangedMeanwhileAsksOrTells_data()
    {
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("shown");
        // Another program renames A after the window read it but before Save.
        const QString renamed = QStringLiteral("UPDATE TabDefinitions SET TabCaption = 'Theirs' WHERE TabCaption = 'A'");
        const QString asked =
            QStringLiteral("The name of the tab A was changed after you opened it (by another user or a synchronisation): it is now \"Theirs\", "
                           "yours is \"Mine\". Replace it with yours?");
        // Yes writes Mine and shows it; No keeps Theirs and shows it.
        QTest::newRow("renamed, yes") << renamed << int(MsgAnswer::Yes) << asked << QStringList{"0|Mine", "1|B"}
                                      << QStringList{"Mine", "B"};
        QTest::newRow("renamed, no") << renamed << int(MsgAnswer::No) << asked << QStringList{"0|Theirs", "1|B"}
                                     << QStringList{"Theirs", "B"};
        // Cancel leaves Theirs stored, while the window keeps Mine and stays changed.
        QTest::newRow("renamed, cancel") << renamed << int(MsgAnswer::Cancel) << asked
                                         << QStringList{"0|Theirs", "1|B"} << QStringList{"Mine", "B"};
        // A removal is told, not asked, so no answer is queued. Mine is dropped, and B keeps place
        // 1.
        QTest::newRow("removed") << "DELETE FROM TabDefinitions WHERE TabCaption = 'A'" << int(MsgAnswer::Default)
                                 << "The tab A was removed by another user; nothing was saved for it."
                                 << QStringList{"1|B"} << QStringList{"B"};
    }
    void aTabChangedMeanwhileAsksOrTells()
    {
        QFETCH(QString, theirs);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, shown);
        addTab(0, QStringLiteral("A"));
        addTab(1, QStringLiteral("B"));
        frmDataTabs* f = open();
        // The window renames A, its current tab, and moves nothing.
        f->txtCaption->setText(QStringLiteral("Mine"));
        QCOMPARE(RunSqliteShell(m_install->dbPath(), theirs), QString());
        // Default marks a row where no answer is queued.
        if (answer != int(MsgAnswer::Default))
            m_prompt->answer(MsgAnswer(answer));
        f->cmdSave->click();
        QCOMPARE(m_prompt->messages(), QStringList{message});
        QCOMPARE(stored(), rows);
        QCOMPARE(f->tabCaptions(), shown);
        // Only Cancel leaves an edit unsaved.
        QCOMPARE(f->changed(), answer == int(MsgAnswer::Cancel));
    }

    // Texts saved for a tab after its Remove was clicked (by review, or another program) make
    // the save refuse: nothing is written, the tab comes back, the other edits stay to save.
    void aRemovalChecksTheTabsTextsAgain_data()
    {
        // Whether B's text is saved through DbSaveTabText in this program or by another program.
        QTest::addColumn<bool>("review");
        QTest::newRow("another program") << false;
        QTest::newRow("review's save") << true;
    }
    void aRemovalChecksTheTabsTextsAgain()
    {
        QFETCH(bool, review);
        addTab(0, QStringLiteral("A"));
        const qint32 b = addTab(1, QStringLiteral("B"));
        addTab(2, QStringLiteral("C"));
        frmDataTabs* f = open();
        // Renames A, then removes B on screen only.
        f->txtCaption->setText(QStringLiteral("Mine"));
        f->SSTab1->setCurrentIndex(1);
        f->cmdRemove->click();
        QCOMPARE(f->tabCaptions(), (QStringList{"Mine", "C"}));
        // Either way, a text lands under B's key after Remove was clicked. Here a panel 7 row is
        // added and B's text is saved for it, and saved() reports that it went in; otherwise
        // another program inserts the same row.
        if (review) {
            gConn.exec(QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelName) VALUES (7, 1, 'P7')"));
            QVERIFY(DbSaveTabText(b, QStringLiteral("B"), 7, QStringLiteral("P7"), DbGetTabText(b, 7),
                                  QStringLiteral("wet"))
                        .saved());
        } else
            QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                    QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (%1, 7, 'wet')")
                                        .arg(b)),
                     QString());
        // Save finds a text under B's key and refuses the whole save. A keeps its stored caption,
        // the text stays, and B comes back at place 1 with the rename still on screen.
        f->cmdSave->click();
        QCOMPARE(m_prompt->messages(), QStringList{"Cannot remove this tab.  Data already exists for this topic."});
        QCOMPARE(stored(), (QStringList{"0|A", "1|B", "2|C"}));
        QCOMPARE(Rows(QStringLiteral("SELECT TabID, TabData FROM TabData")), QStringList{QString::number(b) + "|wet"});
        QCOMPARE(f->tabCaptions(), (QStringList{"Mine", "B", "C"}));
        QVERIFY(f->changed());
        // The next Save writes the rename and keeps B.
        f->cmdSave->click();
        QCOMPARE(stored(), (QStringList{"0|Mine", "1|B", "2|C"}));
    }

private:
    // The test's own installation: its database file path is handed to the other program, and its
    // error log is read back.
    std::unique_ptr<TestInstall> m_install;
    // Takes the window's questions. Queued answers are handed out in turn, and each call is
    // recorded with its text, title, icon and buttons.
    std::unique_ptr<ScriptedPrompt> m_prompt;
};

// QTEST_MAIN creates the application and runs each private slot as a test, with init and cleanup
// around each.
QTEST_MAIN(TestDataTabs)
#include "tst_datatabs.moc"
