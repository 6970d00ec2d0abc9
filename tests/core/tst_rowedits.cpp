/*
 * Tests the save path that writes rows edited in a window back to an SQLite file that a second
 * connection, standing in for another program, may have changed since the rows were loaded. Each
 * test starts from a fresh install holding inspection period 1 and panels P1 to P3, each with the
 * comment 'old'. It then hands SaveRows a list of RowWrite records: the row as loaded, a label
 * used in questions, the rows it needs, and a write callback. A ScriptedPrompt supplies the user's
 * answers and records each question asked. The stored values are then read back through gConn. The
 * last two tests cover how ShownFields decides that a form field was edited.
 */
#include "db.h"
#include "otherprogram.h"
#include "rowedits.h"
#include "scriptedprompt.h"
#include "testinstall.h"

#include <QTest>

// A save checks the rows it writes against the file as another program left it since the
// window loaded them.
namespace {

// Reads the stored comment of one panel in inspection 1, so a test can see what the save left
// behind.
QVariant comment(qint32 panel)
{
    return gConn.scalar(QStringLiteral("SELECT Comments FROM PanelComments WHERE InspectionID = 1 AND PanelID = ?"),
                        {panel});
}

// Snapshot of a comment row as the window loaded it: the table, its two key columns, the loaded
// Comments value, and false for the absent flag, because the row existed at load time.
LoadedRow commentRow(qint32 panel, const QVariant& loaded)
{
    return {QStringLiteral("PanelComments"),
            {{QStringLiteral("InspectionID"), 1}, {QStringLiteral("PanelID"), panel}},
            {{QStringLiteral("Comments"), loaded}},
            false};
}

// Builds a RowWrite that changes one panel's comment and depends on that panel's Panels row. When
// the panel is deleted elsewhere, the save skips this write and names it with the label given in
// needs.
RowWrite changeComment(qint32 panel, const QVariant& loaded, const QString& text)
{
    RowWrite w;
    w.loaded = commentRow(panel, loaded);
    w.what = QStringLiteral("The comment of panel P%1").arg(panel);
    w.needs = {{QStringLiteral("Panels"), {{QStringLiteral("PanelID"), panel}}, QStringLiteral("The panel P%1").arg(panel)}};
    // panel and text are captured by value because the callback runs inside SaveRows, after this
    // function has returned.
    w.write = [panel, text] {
        UpdateChanged(QStringLiteral("PanelComments"), {{QStringLiteral("Comments"), text}},
                      QStringLiteral("InspectionID = 1 AND PanelID = ?"), {panel});
    };
    return w;
}

}  // namespace

class TestRowEdits : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Every test gets its own install, so rows changed by one test never reach the next.
        m_install = std::make_unique<TestInstall>();
        gConn.exec(QStringLiteral("INSERT INTO InspectionPeriod (InspectionID, InspectionYear) VALUES (1, 2026)"));
        for (int p = 1; p <= 3; ++p) {
            gConn.exec(QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelName) VALUES (?, 1, ?)"),
                       {p, QStringLiteral("P%1").arg(p)});
            gConn.exec(QStringLiteral("INSERT INTO PanelComments (InspectionID, PanelID, Comments) VALUES (1, ?, 'old')"),
                       {p});
        }
        // Second connection to the same database file; its changes play the part of another user
        // or a synchronisation.
        m_other = OpenOtherProgram(m_install->dbPath());
    }
    void cleanup()
    {
        // The other connection is closed before the install it points into is removed.
        m_other.reset();
        m_install.reset();
    }

    // The other program changes the row between loading and saving; each answer does what it says.
    void aRowChangedMeanwhileIsAskedAbout_data()
    {
        // answer is the reply to the one question; stored is P1's expected comment; saved is the
        // expected SaveOutcome::saved().
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("saved");
        QTest::newRow("yes replaces") << int(MsgAnswer::Yes) << "mine" << true;
        QTest::newRow("no keeps theirs") << int(MsgAnswer::No) << "theirs" << true;
        QTest::newRow("cancel writes nothing") << int(MsgAnswer::Cancel) << "theirs" << false;
    }
    void aRowChangedMeanwhileIsAskedAbout()
    {
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(bool, saved);
        // An empty shell output is taken as the external update having gone through.
        QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                QStringLiteral("UPDATE PanelComments SET Comments = 'theirs' WHERE PanelID = 1")),
                 QString());
        ScriptedPrompt prompt;
        prompt.answer(MsgAnswer(answer));
        // Panel 2's comment nobody else touched is written, except when the save is cancelled.
        const SaveOutcome out = SaveRows({changeComment(1, QStringLiteral("old"), QStringLiteral("mine")),
                                          changeComment(2, QStringLiteral("old"), QStringLiteral("two"))});
        // Only P1 is asked about, because P2 still holds 'old' as loaded.
        QCOMPARE(prompt.messages(),
                 QStringList{QStringLiteral("The comment of panel P1 was changed after you "
                                            "opened it (by another user or a synchronisation). Replace it with yours?")});
        QCOMPARE(out.saved(), saved);
        QCOMPARE(comment(1).toString(), stored);
        // Cancel drops the whole save, so P2 keeps 'old' even though nobody else touched it.
        QCOMPARE(comment(2).toString(), saved ? QStringLiteral("two") : QStringLiteral("old"));
        // showStored is set only for No, where the other program's value stays and the window
        // should show it.
        QCOMPARE(out.showStored(), answer == int(MsgAnswer::No));
    }

    // Nobody else wrote: no question; a change of case by the other program is a change.
    void onlyRealChangesAreAskedAbout()
    {
        ScriptedPrompt prompt;
        // With no outside change there is nothing to ask, and the write simply goes through.
        QVERIFY(SaveRows({changeComment(1, QStringLiteral("old"), QStringLiteral("mine"))}).saved());
        QVERIFY(prompt.calls.isEmpty());
        // 'old' to 'OLD' differs only in letter case, yet the save still treats it as a change and
        // asks.
        m_other->exec(QStringLiteral("UPDATE PanelComments SET Comments = 'OLD' WHERE PanelID = 2"));
        prompt.answer(MsgAnswer::No);
        QVERIFY(SaveRows({changeComment(2, QStringLiteral("old"), QStringLiteral("mine"))}).saved());
        QCOMPARE(prompt.calls.size(), 1);
        // Answering No leaves the other program's 'OLD' in place.
        QCOMPARE(comment(2).toString(), QStringLiteral("OLD"));
    }

    // What the whole save writes into is gone: nothing written, the user told.
    void aSaveIntoWhatIsGoneWritesNothing()
    {
        m_other->exec(QStringLiteral("DELETE FROM InspectionPeriod WHERE InspectionID = 1"));
        ScriptedPrompt prompt;
        // The second argument names rows the whole save needs; the inspection period was deleted
        // just above, so nothing is written.
        const SaveOutcome out = SaveRows({changeComment(1, QStringLiteral("old"), QStringLiteral("mine"))},
                                         {{QStringLiteral("InspectionPeriod"), {{QStringLiteral("InspectionID"), 1}},
                                           QStringLiteral("The inspection period 2026")}});
        QCOMPARE(out.result, SaveOutcome::Result::Gone);
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("The inspection period 2026 was removed by another "
                                                               "user; nothing was saved for it.")});
        // P1's comment row itself still exists and is unchanged, yet its write is skipped along
        // with the rest.
        QCOMPARE(comment(1).toString(), QStringLiteral("old"));
    }

    // A row gone, or the row it belongs to gone, is skipped and told; the rest is written.
    void aRowGoneIsToldAndTheRestSaved()
    {
        // P1's own row goes; for P2 only the parent panel goes, so its comment row stays but its
        // need fails.
        m_other->exec(QStringLiteral("DELETE FROM PanelComments WHERE PanelID = 1"));
        m_other->exec(QStringLiteral("DELETE FROM Panels WHERE PanelID = 2"));
        ScriptedPrompt prompt;
        const SaveOutcome out = SaveRows({changeComment(1, QStringLiteral("old"), QStringLiteral("mine")),
                                          changeComment(2, QStringLiteral("old"), QStringLiteral("mine")),
                                          changeComment(3, QStringLiteral("old"), QStringLiteral("mine"))});
        QVERIFY(out.saved());
        // gone holds indices into the list passed to SaveRows: 0 for P1 and 1 for P2, while P3 at
        // index 2 is written.
        QCOMPARE(out.gone, (QVector<int>{0, 1}));
        // Both removals are reported in one message, joined by a newline and in list order.
        QCOMPARE(prompt.messages(),
                 QStringList{QStringLiteral("The comment of panel P1 was removed by another user; nothing was saved "
                                            "for it.\nThe panel P2 was removed by another user; nothing was saved for "
                                            "it.")});
        QVERIFY(comment(1).isNull());
        // P2's comment row survives with 'old' because its write was skipped, not run.
        QCOMPARE(comment(2).toString(), QStringLiteral("old"));
        QCOMPARE(comment(3).toString(), QStringLiteral("mine"));
    }

    // A row the window loaded as absent that another user added meanwhile; a removal of a row
    // already gone is done without a word; a removal of a row changed meanwhile asks.
    void addsAndRemovals()
    {
        ScriptedPrompt prompt;
        RowWrite add;
        add.kind = RowWrite::Kind::Add;
        // The add starts from a comment row and is then rebuilt as a RepairLogs row keyed by
        // PanelID alone, with no values and absent set to true.
        add.loaded = commentRow(3, {});
        add.loaded.table = QStringLiteral("RepairLogs");
        add.loaded.key = {{QStringLiteral("PanelID"), 3}};
        add.loaded.values = {};
        add.loaded.absent = true;
        add.what = QStringLiteral("The repair log of panel P3");
        bool written = false;
        // Captured by reference so the test can check afterwards whether SaveRows ran the write.
        add.write = [&] { written = true; };
        // A row showing up where the window saw none counts as a change; the No answer then keeps
        // theirs, so the write never runs.
        m_other->exec(QStringLiteral("INSERT INTO RepairLogs (PanelID, RepairLog) VALUES (3, 'theirs')"));
        prompt.answer(MsgAnswer::No);
        QVERIFY(SaveRows({add}).saved());
        QVERIFY(!written);
        QCOMPARE(prompt.calls.size(), 1);

        // A removal whose row the other program already deleted is done silently and still counts
        // as saved.
        RowWrite remove = changeComment(1, QStringLiteral("old"), QString());
        remove.kind = RowWrite::Kind::Remove;
        remove.write = [] { gConn.exec(QStringLiteral("DELETE FROM PanelComments WHERE PanelID = 1")); };
        m_other->exec(QStringLiteral("DELETE FROM PanelComments WHERE PanelID = 1"));
        // Earlier questions are cleared so that the check below sees only this save.
        prompt.calls.clear();
        QVERIFY(SaveRows({remove}).saved());
        QVERIFY(prompt.calls.isEmpty());

        RowWrite removeChanged = changeComment(2, QStringLiteral("old"), QString());
        removeChanged.kind = RowWrite::Kind::Remove;
        removeChanged.write = [] { gConn.exec(QStringLiteral("DELETE FROM PanelComments WHERE PanelID = 2")); };
        m_other->exec(QStringLiteral("UPDATE PanelComments SET Comments = 'theirs' WHERE PanelID = 2"));
        prompt.answer(MsgAnswer::Yes);
        // Yes to the removal question runs the delete callback, which is why P2's comment reads as
        // null afterwards.
        QVERIFY(SaveRows({removeChanged}).saved());
        QCOMPARE(prompt.messages().last(), QStringLiteral("The comment of panel P2 was changed after you "
                                                          "opened it (by another user or a synchronisation). Remove it all the same?"));
        QVERIFY(comment(2).isNull());
    }

    // A REAL loaded with all its digits is the same value; a change in the last digit is a change.
    void realsCompareExactly()
    {
        // 0.1 + 0.2 as doubles is not exactly 0.3, so the stored REAL carries trailing digits that
        // the loaded value must match exactly.
        gConn.exec(QStringLiteral("INSERT INTO DefectQuantity (ID, PanelID, InspectionID, Quantity) VALUES (9, 1, 1, 0.1 + 0.2)"));
        const QVariant loaded = gConn.scalar(QStringLiteral("SELECT Quantity FROM DefectQuantity WHERE ID = 9"));
        RowWrite w;
        w.loaded = {QStringLiteral("DefectQuantity"), {{QStringLiteral("ID"), 9}}, {{QStringLiteral("Quantity"), loaded}}, false};
        w.what = QStringLiteral("The defect");
        // The write does nothing; this test only watches whether a question is asked.
        w.write = [] {};
        ScriptedPrompt prompt;
        QVERIFY(SaveRows({w}).saved());
        QVERIFY(prompt.calls.isEmpty());
        // 0.3 differs from the loaded 0.1 + 0.2 only in the last digits, and exact comparison
        // makes it a change.
        m_other->exec(QStringLiteral("UPDATE DefectQuantity SET Quantity = 0.3 WHERE ID = 9"));
        prompt.answer(MsgAnswer::Cancel);
        QCOMPARE(SaveRows({w}).result, SaveOutcome::Result::Cancelled);
        QCOMPARE(prompt.calls.size(), 1);
    }

    // Yes to the question, then the row changes once more before the save runs again: asked again.
    void aRowChangedAgainAfterTheAnswerIsAskedAgain()
    {
        ScriptedPrompt prompt;
        m_other->exec(QStringLiteral("UPDATE PanelComments SET Comments = 'theirs' WHERE PanelID = 1"));
        int asked = 0;
        // The first answer changes the row again before returning Yes. SaveRows then finds it
        // differs from what was checked and asks once more; the second Yes writes 'mine'.
        prompt.handler = [&](const PromptCall&) {
            if (++asked == 1)
                m_other->exec(QStringLiteral("UPDATE PanelComments SET Comments = 'theirs again' WHERE PanelID = 1"));
            return QVariant::fromValue(int(MsgAnswer::Yes));
        };
        QVERIFY(SaveRows({changeComment(1, QStringLiteral("old"), QStringLiteral("mine"))}).saved());
        QCOMPARE(asked, 2);
        QCOMPARE(comment(1).toString(), QStringLiteral("mine"));
    }

    // A row kept as several rows (a panel's outline) compares as its reader reads it.
    void aRowOfSeveralRowsComparesAsItsReaderReadsIt()
    {
        // The outline lives in two PanelCoord rows, but the window holds it as one text value,
        // "10,10 20,20".
        gConn.exec(QStringLiteral("INSERT INTO PanelCoord (PanelID, CoordIndex, PanelX, PanelY) VALUES (1, 1, 10, 10), "
                                  "(1, 2, 20, 20)"));
        RowWrite w;
        w.loaded = {QStringLiteral("PanelCoord"), {{QStringLiteral("PanelID"), 1}},
                    {{QStringLiteral("Outline"), QStringLiteral("10,10 20,20")}}, false};
        w.what = QStringLiteral("The outline of panel P1");
        // readStored returns the stored value in the same shape as the loaded one: the X,Y pairs
        // in CoordIndex order joined by spaces. This lets it be compared with the single loaded
        // Outline value.
        w.readStored = [] {
            return QVariantList{gConn.scalar(QStringLiteral(
                "SELECT group_concat(PanelX || ',' || PanelY, ' ') FROM (SELECT PanelX, PanelY FROM PanelCoord "
                "WHERE PanelID = 1 ORDER BY CoordIndex)"))};
        };
        int writes = 0;
        w.write = [&] { ++writes; };
        ScriptedPrompt prompt;
        QVERIFY(SaveRows({w}).saved());
        QCOMPARE(writes, 1);
        QVERIFY(prompt.calls.isEmpty());

        // The stored outline now reads "11,10 20,20", which differs from the loaded text.
        m_other->exec(QStringLiteral("UPDATE PanelCoord SET PanelX = 11 WHERE CoordIndex = 1"));
        prompt.answer(MsgAnswer::No);
        const SaveOutcome out = SaveRows({w});
        QCOMPARE(prompt.messages(), QStringList{QStringLiteral("The outline of panel P1 was changed after you "
                                                               "opened it (by another user or a synchronisation). Replace it with yours?")});
        // After No, the write count stays at 1, and index 0 is reported in kept rather than
        // written.
        QCOMPARE(writes, 1);
        QCOMPARE(out.kept, QVector<int>{0});
    }

    // Written column by column: another user's change of another column stays with no
    // question; a column both changed is asked about naming both values (a long text
    // shortened, on one line); a column stored as the user has it is no question.
    void columnsAreMergedOneByOne_data()
    {
        // theirs is the SQL the other program runs; mine is the new Description; question is the
        // expected prompt, or empty for none.
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("stored");  // Description|Units with Yes to any question
        const QString longText = QStringLiteral("A crack along the north wall\nfrom the portal to the first niche, "
                                                "widening");
        // They changed only Units and we changed only Description, so both survive with no
        // question: "mine|m".
        QTest::newRow("other column") << "UPDATE DefectQuantity SET Units = 'm'" << "mine" << QString() << "mine|m";
        // They already stored the value we are writing, so there is no conflict to ask about.
        QTest::newRow("same value") << "UPDATE DefectQuantity SET Description = 'mine'" << "mine" << QString()
                                    << "mine|ft";
        QTest::newRow("both") << "UPDATE DefectQuantity SET Description = 'theirs', Units = 'm'" << "mine"
                              << "The description of the defect was changed after you opened it (by another user or a synchronisation): it "
                                 "is now \"theirs\", yours is \"mine\". Replace it with yours?"
                              << "mine|m";
        // In the question, the newline becomes a space and the text is cut short with "..."; the
        // full text is still what gets stored.
        QTest::newRow("long text") << "UPDATE DefectQuantity SET Description = 'theirs'" << longText
                                   << "The description of the defect was changed after you opened it (by another user or a synchronisation): it "
                                      "is now \"theirs\", yours is \"A crack along the north wall from the portal to the "
                                      "first...\". Replace it with yours?"
                                   << longText + QStringLiteral("|ft");
        // A null new value is shown in the question as "empty" and stored so that it reads back as
        // an empty Description.
        QTest::newRow("emptied") << "UPDATE DefectQuantity SET Description = 'theirs'" << QString()
                                 << "The description of the defect was changed after you opened it (by another user or a synchronisation): it "
                                    "is now \"theirs\", yours is empty. Replace it with yours?"
                                 << "|ft";
    }
    void columnsAreMergedOneByOne()
    {
        QFETCH(QString, theirs);
        QFETCH(QString, mine);
        QFETCH(QString, question);
        QFETCH(QString, stored);
        gConn.exec(QStringLiteral("INSERT INTO DefectQuantity (ID, PanelID, InspectionID, Description, Units) "
                                  "VALUES (9, 1, 1, 'old', 'ft')"));
        // Each field records its loaded value and its shown value. loadedColumns turns these into
        // the loaded values, and the save compares the stored row against them.
        ShownFields shown;
        shown.filled(QStringLiteral("Description"), QStringLiteral("old"), QStringLiteral("old"));
        shown.filled(QStringLiteral("Units"), QStringLiteral("ft"), QStringLiteral("ft"));
        QVERIFY(!shown.changed(QStringLiteral("Units"), QStringLiteral("ft")));
        QVERIFY(shown.changed(QStringLiteral("Description"), mine));
        RowWrite w;
        w.loaded = {QStringLiteral("DefectQuantity"), {{QStringLiteral("ID"), 9}}, shown.loadedColumns(), false};
        w.what = QStringLiteral("The defect");
        // Only Description is written column by column, so another user's change to Units is left
        // alone.
        w.columns = {{QStringLiteral("Description"), mine, QStringLiteral("The description of the defect"), {}}};
        m_other->exec(theirs);
        ScriptedPrompt prompt;
        prompt.answer(MsgAnswer::Yes);
        QVERIFY(SaveRows({w}).saved());
        QCOMPARE(prompt.messages(), question.isEmpty() ? QStringList() : QStringList{question});
        // ifnull turns a null Description into '' so the result matches the "|ft" case.
        QCOMPARE(gConn.query(QStringLiteral("SELECT ifnull(Description, '') || '|' || Units FROM DefectQuantity")).value(0, 0).toString(),
                 stored);
    }

    // A field is changed when it shows another value than when filled, read as the value it
    // stands for: a name's blanks around it, a number's spelling are no change; without a
    // meaning the text as shown is compared exactly.
    void aFieldIsChangedByTheValueItMeans_data()
    {
        // meaning indexes the meanings array below: 0 compares the shown text exactly, 1 trims
        // blanks, 2 reads the text as a number.
        QTest::addColumn<int>("meaning");  // 0 none, 1 trimmed text, 2 number
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QVariant>("now");
        QTest::addColumn<bool>("changed");
        QTest::newRow("exact, same") << 0 << QVariant("North") << QVariant("North") << false;
        QTest::newRow("exact, blank") << 0 << QVariant("North") << QVariant("North ") << true;
        QTest::newRow("exact, case") << 0 << QVariant("North") << QVariant("north") << true;
        QTest::newRow("name, blanks") << 1 << QVariant("Panel A") << QVariant(" Panel A\t") << false;
        QTest::newRow("name, case") << 1 << QVariant("Panel A") << QVariant("panel A") << true;
        QTest::newRow("name, emptied") << 1 << QVariant("Panel A") << QVariant("  ") << true;
        // Under the trimmed-text meaning, a null shown value and an empty text mean the same, so
        // there is no change.
        QTest::newRow("name, null shown") << 1 << QVariant() << QVariant("") << false;
        QTest::newRow("number, spelt") << 2 << QVariant("3") << QVariant(" 3.0 ") << false;
        QTest::newRow("number, from int") << 2 << QVariant(3) << QVariant("3") << false;
        QTest::newRow("number, other") << 2 << QVariant("3") << QVariant("4") << true;
    }
    void aFieldIsChangedByTheValueItMeans()
    {
        QFETCH(int, meaning);
        QFETCH(QVariant, shown);
        QFETCH(QVariant, now);
        QFETCH(bool, changed);
        const ShownFields::Meaning meanings[] = {{}, TrimmedTextMeaning, NumberMeaning};
        ShownFields fields;
        // Arguments are the field name, the value loaded from the file, the value shown, and how
        // to read it. loaded() returns the first of these, as checked below.
        fields.filled(QStringLiteral("f"), QStringLiteral("stored"), shown, meanings[meaning]);
        QCOMPARE(fields.changed(QStringLiteral("f"), now), changed);
        // A field showing what it was filled with is never changed, whatever its meaning.
        QCOMPARE(fields.changed(QStringLiteral("f"), shown), false);
        QCOMPARE(fields.loaded(QStringLiteral("f")), QVariant(QStringLiteral("stored")));
        // A field kept across a reload keeps how it was filled; one never filled has no change.
        ShownFields reloaded;
        reloaded.filled(QStringLiteral("f"), QStringLiteral("other"), QStringLiteral("other"));
        // keep takes over how f was filled in fields, replacing the "other" filling, so changed()
        // gives the same answers as before the reload.
        reloaded.keep(QStringLiteral("f"), fields);
        QCOMPARE(reloaded.changed(QStringLiteral("f"), now), changed);
        // g was never filled, so any value shown for it counts as no change.
        QVERIFY(!reloaded.changed(QStringLiteral("g"), now));
    }

private:
    std::unique_ptr<TestInstall> m_install;
    // The other program's connection; it must be reset before m_install.
    std::unique_ptr<Connection> m_other;
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestRowEdits)
#include "tst_rowedits.moc"
