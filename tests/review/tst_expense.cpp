// The expenditures window: the list and its sorting, the editor and its modes, the
// questions and refusals, the category editor and the report.
#include "db.h"
#include "fixtures.h"
#include "forms.h"
#include "frmEleDef.h"
#include "frmExpense.h"
#include "frmExpense_controls.h"
#include "globals.h"
#include "helpers.h"
#include "entryways.h"
#include "otherprogram.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "testinstall.h"

#include <QApplication>
#include <QClipboard>
#include <QScopeGuard>
#include <QDateEdit>
#include <QGuiApplication>
#include <QDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

namespace {

// Records each call the fake report window receives, in order. init clears it, so the report test
// compares it only against what that test caused.
QStringList gReportCalls;

// Stands in for the report window.
class FakeReport : public KrvForm<QDialog> {
    Q_OBJECT
public:
    // Uses the form name "frmReport", which is the name the report test registers the factory
    // under; the window then builds this object when Report is pressed.
    FakeReport() : KrvForm<QDialog>(QStringLiteral("frmReport")) {}
    // Q_INVOKABLE lets the window call this on an object it only holds as a generic dialog. The
    // report test shows that a form without this method makes the window report a loading error,
    // so the method is looked up at run time.
    Q_INVOKABLE QString GetFormType(QString& kind)
    {
        // The test expects "GetFormType(Expenditure)" here, so this line shows the argument the
        // window passed.
        gReportCalls << QStringLiteral("GetFormType(%1)").arg(kind);
        // The return value plays no part in the test; only the recorded call is checked.
        return QString();
    }
    // Overriding exec keeps a modal loop from blocking the test. It logs the call and unloads at
    // once.
    int exec() override
    {
        gReportCalls << QStringLiteral("exec");
        // Unloading before returning leaves no form named frmReport loaded after the report is
        // shown.
        Unload();
        return 0;
    }
};

// Inserts one category and returns the auto-number key, narrowed to qint32 to match the ids the
// test stores.
qint32 addCategory(const QString& name)
{
    // The name is stored as given, so lower-case names such as "drainage" stay lower-case for the
    // case-ignoring sort checks.
    return qint32(gConn.insertAutoNumber(QStringLiteral("ExpenditureCats"), {{QStringLiteral("Category"), name}}));
}

// Inserts an expenditure without checking that the tunnel or category exists. This is how init
// makes the two rows that point at ids no table holds.
qint32 addExpense(qint32 tunnel, qint32 category, const QDate& date, double cost, const QString& comments)
{
    return qint32(gConn.insertAutoNumber(QStringLiteral("Expenditures"),
                                         {{QStringLiteral("TunnelID"), tunnel},
                                          {QStringLiteral("CategoryID"), category},
                                          {QStringLiteral("Date"), date},
                                          {QStringLiteral("Cost"), cost},
                                          {QStringLiteral("Comments"), comments}}));
}

// Each row as "key|category|date|cost|tunnel|comments".
QStringList rows(const QTreeWidget* list)
{
    // Builds one string per top-level row, top to bottom, so a whole list can be compared in one
    // QCOMPARE.
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = list->topLevelItem(i);
        // The key under Qt::UserRole in column 0 comes first, then the text of the five visible
        // columns. Comparing rows therefore also checks that keys move with their rows when a
        // column is sorted.
        QStringList parts{it->data(0, Qt::UserRole).toString()};
        for (int c = 0; c < 5; ++c)
            parts << it->text(c);
        out << parts.join(QLatin1Char('|'));
    }
    return out;
}

// Collects the visible text of one column, counted from 0. clickHeader counts from 1, hence the
// col - 1 in columnSort.
QStringList column(const QTreeWidget* list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

// Formats a date with the program's own ShortDateText, so the expected strings follow whatever
// short form the window shows.
QString d(int y, int m, int day) { return ShortDateText(QDate(y, m, day)); }

// A real mouse click makes the window's own row-selection handling run. Setting the current item
// directly would not, and load_noExpenditures depends on that difference for the Delete button.
void clickRow(frmExpense* w, int row)
{
    QTreeWidgetItem* item = w->lvExp->topLevelItem(row);
    // A QVERIFY failure here returns only from this helper. The failure is still recorded against
    // the running test.
    QVERIFY(item);
    // Clicks the centre of the item's visual rectangle in the viewport, so the row must be
    // scrolled into view for the click to hit it.
    QTest::mouseClick(w->lvExp->viewport(), Qt::LeftButton, {}, w->lvExp->visualItemRect(item).center());
}

// Columns are counted from 1 here, matching the col values in the sort tests' data.
void clickHeader(frmExpense* w, int column)
{
    QHeaderView* h = w->lvExp->header();
    // Clicks 5 pixels inside the section's left edge at half the header's height, so the click
    // lands inside the intended section even when a column is narrow.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column - 1) + 5, h->height() / 2));
}

void click(QPushButton* b)
{
    // Refuses to click a hidden or disabled button, so no test can pass by pressing a button the
    // user could not press. The failure message carries the button's object name.
    QVERIFY2(b->isVisible() && b->isEnabled(), qPrintable(b->objectName()));
    QTest::mouseClick(b, Qt::LeftButton);
}

// The listed row of the expenditure as "cost|tunnel|comments", "" when it is not listed.
QString listed(const frmExpense* w, qint32 expId)
{
    // Finds the row by its "x"-prefixed key rather than by position, so the lookup still works
    // after a sort or a removal.
    for (int i = 0; i < w->lvExp->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = w->lvExp->topLevelItem(i);
        // Returns the cost, tunnel and comments columns, joined by '|'.
        if (it->data(0, Qt::UserRole).toString() == QStringLiteral("x%1").arg(expId))
            return QStringList{it->text(2), it->text(3), it->text(4)}.join(QLatin1Char('|'));
    }
    // Empty when no row carries the key. Tests use this to show that a removed expenditure has
    // left the list.
    return QString();
}

// The stored expenditure as "cost|comments|tunnel|category" ("-" for a gone one), "" when none.
QString storedExpense(qint32 expId)
{
    // The LEFT JOINs keep the expenditure even when its tunnel or category row is gone, and
    // coalesce turns those into "-". So "-" means a dangling reference, while value(0) on an empty
    // result gives "" for an expenditure that no longer exists.
    return Rows(QStringLiteral("SELECT e.Cost, e.Comments, coalesce(t.TunnelName, '-'), coalesce(c.Category, '-') "
                               "FROM Expenditures e LEFT JOIN Tunnels t ON t.TunnelID = e.TunnelID "
                               "LEFT JOIN ExpenditureCats c ON c.CategoryID = e.CategoryID WHERE e.ExpID = ?"),
                {expId})
        .value(0);
}

// Builds the message the window shows when a save or edit meets a record removed elsewhere. Tests
// pass the subject, for example "The tunnel Cedar", and compare the whole text.
QString removedText(const QString& what)
{
    return what + QStringLiteral(" was removed by another user; nothing was saved for it.");
}

// A box looks read-only when its face is the window's, not the white of one that takes typing.
bool looksReadOnly(const QWidget* box)
{
    // Both checks are needed. Base equal to Window means the box is painted like the window. Base
    // differing from the application's default Base for that widget means its colour was changed.
    // An editable box with the default palette fails the first check.
    return box->palette().color(QPalette::Base) == box->palette().color(QPalette::Window) &&
           box->palette().color(QPalette::Base) != QApplication::palette(box).color(QPalette::Base);
}

// Edit mode is checked in every part. Each editor must take input and look editable, the date
// picker must be enabled, and the list must be disabled, so the selection cannot change under an
// unsaved edit.
bool inEditMode(const frmExpense* w)
{
    // Checking isReadOnly alone would accept a box that takes typing but still looks locked. The
    // looksReadOnly checks catch that.
    return !w->txtCost->isReadOnly() && !w->txtComments->isReadOnly() && !w->cboTunnel->locked() &&
           !w->cboCategory->locked() && w->dtp->isEnabled() && !w->lvExp->isEnabled() &&
           !looksReadOnly(w->txtCost) && !looksReadOnly(w->txtComments);
}

// The detail fields show no expenditure.
bool fieldsBlank(const frmExpense* w)
{
    // Blank means empty cost and comment texts and no current entry (-1) in either combo. The date
    // is not checked because a QDateEdit always holds some date.
    return w->txtCost->text().isEmpty() && w->txtComments->toPlainText().isEmpty() &&
           w->cboTunnel->currentIndex() < 0 && w->cboCategory->currentIndex() < 0;
}

// View mode is the exact opposite of inEditMode in each part. Neither function is the negation of
// the other, so a window switched only halfway fails both.
bool inViewMode(const frmExpense* w)
{
    // The list must be enabled here, since picking a row is how the user moves between
    // expenditures in view mode.
    return w->txtCost->isReadOnly() && w->txtComments->isReadOnly() && w->cboTunnel->locked() &&
           w->cboCategory->locked() && !w->dtp->isEnabled() && w->lvExp->isEnabled() && looksReadOnly(w->txtCost) &&
           looksReadOnly(w->txtComments);
}

}  // namespace

// init builds a fresh install before each test and cleanup tears it down. So the ids and counts
// hold for every test: four expenditures listed and six stored.
class TestExpense : public QObject {
    Q_OBJECT

    std::unique_ptr<TestInstall> m_install;
    // Stands in for message boxes. Each prompt the window shows is recorded in calls, and answers
    // queued with answer() are given back in the order they were queued.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Ids of the tunnels made in init, filled there and used to build the expected combo data and
    // stored rows.
    qint32 m_alder = 0, m_birch = 0, m_cedar = 0, m_elsewhere = 0;
    // Ids of the three categories made in init.
    qint32 m_lighting = 0, m_drainage = 0, m_structural = 0;
    // e1, e2, e3 and e6 are the four listed expenditures. The two dangling rows are not kept by
    // id.
    qint32 e1 = 0, e2 = 0, e3 = 0, e6 = 0, eOther = 0;

    // Matches the key the window stores under Qt::UserRole: "x" followed by the id, for example
    // "x12".
    QString key(qint32 id) const { return QStringLiteral("x%1").arg(id); }

    // The window is not deleted here. cleanup deletes every loaded form, so a test may open
    // several windows.
    frmExpense* open()
    {
        auto* w = new frmExpense;
        w->show();
        // Waits until the window is exposed so synthesized mouse clicks reach it. A failed wait
        // only warns, and the test's own checks then fail.
        if (!QTest::qWaitForWindowExposed(w))
            qWarning("window not exposed");
        return w;
    }

private slots:
    // Before each test, all rights are on and the report form has no factory. The Report button
    // therefore starts disabled unless a test registers one.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        gReportCalls.clear();
        // Both rights flags are globals read when the window opens. Tests that need other rights
        // set them before open().
        gIsWizard = true;
        gIsDataEntry = true;
        // An empty factory means no report form can be built, which the report test observes as a
        // disabled Report button.
        RegisterFormFactory(QStringLiteral("frmReport"), {});

        // FixtureSystem runs before the tunnels are added, which are then made in this system.
        // rowOfAnotherSystemsTunnel adds a second system to contrast with it.
        FixtureSystem();
        // Tunnels are added out of alphabetical order, with "birch" in lower case. The combo's
        // case-ignoring order is then shown to come from the window rather than from insertion
        // order.
        m_cedar = FixtureTunnel(QStringLiteral("Cedar"));
        m_alder = FixtureTunnel(QStringLiteral("Alder"));
        m_birch = FixtureTunnel(QStringLiteral("birch"));
        // Categories likewise mix case and insertion order, so "drainage" must sort first in the
        // combo even though it was added last.
        m_lighting = addCategory(QStringLiteral("Lighting"));
        m_structural = addCategory(QStringLiteral("Structural"));
        m_drainage = addCategory(QStringLiteral("drainage"));
        // Expenditures are inserted out of date order, so the list's date order is shown to be the
        // window's. The costs cover a fraction below one (0.25, listed as ".25"), a value above a
        // thousand and whole numbers.
        e1 = addExpense(m_alder, m_lighting, QDate(2024, 3, 5), 1234.5, QStringLiteral("Lamps replaced"));
        e2 = addExpense(m_birch, m_drainage, QDate(2023, 11, 20), 0.25, QStringLiteral("grate"));
        e3 = addExpense(m_cedar, m_structural, QDate(2025, 1, 10), 560, QStringLiteral("Crack repair"));
        e6 = addExpense(m_cedar, m_lighting, QDate(2022, 6, 1), 99, QStringLiteral("annual check"));
        // Neither listed: the tunnel and the category are gone.
        addExpense(9999, m_lighting, QDate(2021, 1, 1), 10, QStringLiteral("no tunnel"));
        // These two rows keep the stored count at six while only four are listed. saveFails and
        // newIntoWhatIsGone compare CountRows against that six.
        addExpense(m_alder, 9999, QDate(2021, 1, 2), 11, QStringLiteral("no category"));
    }

    // Deletes every form still loaded, including extra windows and editors a test opened, before
    // the prompt recorder and the install go, so no widget outlives the database it reads.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            delete w;
        // Clears the report factory a test may have registered, so a fake report never leaks into
        // the next test.
        RegisterFormFactory(QStringLiteral("frmReport"), {});
        m_prompt.reset();
        m_install.reset();
    }

    // Opening the window must list only expenditures whose tunnel and category both exist, fill
    // both combos, show the first row and ask nothing.
    void load_listsEveryExpenditureByDateAndShowsTheFirst()
    {
        frmExpense* w = open();
        QCOMPARE(w->windowTitle(), QStringLiteral("Expenditures"));
        // Rows are ordered by date, oldest first. Costs show two decimals, and a cost below one
        // has no leading zero (".25").
        QCOMPARE(rows(w->lvExp),
                 (QStringList{key(e6) + "|Lighting|" + d(2022, 6, 1) + "|99.00|Cedar|annual check",
                              key(e2) + "|drainage|" + d(2023, 11, 20) + "|.25|birch|grate",
                              key(e1) + "|Lighting|" + d(2024, 3, 5) + "|1234.50|Alder|Lamps replaced",
                              key(e3) + "|Structural|" + d(2025, 1, 10) + "|560.00|Cedar|Crack repair"}));
        // Each combo entry is captured as text=data, so both the order and the id kept as item
        // data are checked.
        QStringList tunnels, categories;
        for (int i = 0; i < w->cboTunnel->count(); ++i)
            tunnels << w->cboTunnel->itemText(i) + "=" + w->cboTunnel->itemData(i).toString();
        for (int i = 0; i < w->cboCategory->count(); ++i)
            categories << w->cboCategory->itemText(i) + "=" + w->cboCategory->itemData(i).toString();
        // The tunnel combo ignores case when sorting, so "birch" sits between "Alder" and "Cedar".
        QCOMPARE(tunnels, (QStringList{"Alder=" + QString::number(m_alder), "birch=" + QString::number(m_birch),
                                       "Cedar=" + QString::number(m_cedar)}));
        QCOMPARE(categories,
                 (QStringList{"drainage=" + QString::number(m_drainage), "Lighting=" + QString::number(m_lighting),
                              "Structural=" + QString::number(m_structural)}));

        // The first row is selected and in the editor.
        QCOMPARE(w->lvExp->selectedItems().value(0), w->lvExp->topLevelItem(0));
        QCOMPARE(w->cboCategory->currentText(), QStringLiteral("Lighting"));
        QCOMPARE(w->dtp->date(), QDate(2022, 6, 1));
        QCOMPARE(w->txtCost->text(), QStringLiteral("99.00"));
        QCOMPARE(w->cboTunnel->currentText(), QStringLiteral("Cedar"));
        QCOMPARE(w->txtComments->toPlainText(), QStringLiteral("annual check"));
        QVERIFY(w->cmdDelete->isEnabled());
        QVERIFY(inViewMode(w));
        // View mode shows New and Edit and hides Save and Cancel; the buttons swap when editing
        // starts.
        QVERIFY(w->cmdNew->isVisible() && w->cmdEdit->isVisible() && !w->cmdSave->isVisible() &&
                !w->cmdCancel->isVisible());
        // Loading with valid data asks nothing.
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void load_noExpenditures()
    {
        // With every expenditure gone, the window must open with blank fields and Delete disabled,
        // and Edit must refuse with a titled message.
        gConn.exec(QStringLiteral("DELETE FROM Expenditures"));
        frmExpense* w = open();
        QCOMPARE(w->lvExp->topLevelItemCount(), 0);
        QCOMPARE(w->cboTunnel->currentIndex(), -1);
        QCOMPARE(w->cboCategory->currentIndex(), -1);
        QVERIFY(w->txtCost->text().isEmpty());
        QVERIFY(w->txtComments->toPlainText().isEmpty());
        QVERIFY(!w->cmdDelete->isEnabled());
        click(w->cmdEdit);
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Please select an expenditure from the list."));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Edit Expenditure"));
        // The refusal leaves the window in view mode rather than entering edit mode on nothing.
        QVERIFY(inViewMode(w));

        // The first one added is selected without running the row selection: Delete stays
        // disabled until the row is clicked.
        click(w->cmdNew);
        // Index 0 is the first entry of each sorted combo: "Alder" and "drainage".
        w->cboTunnel->setCurrentIndex(0);
        w->cboCategory->setCurrentIndex(0);
        QTest::keyClicks(w->txtCost, QStringLiteral("12.5"));
        click(w->cmdSave);
        QCOMPARE(w->lvExp->topLevelItemCount(), 1);
        // The cost typed as "12.5" is listed with two decimals.
        QCOMPARE(w->lvExp->topLevelItem(0)->text(2), QStringLiteral("12.50"));
        // The list was empty when its columns were fitted: the date and the amount added since are not cut.
        for (int c : {1, 2})
            QVERIFY2(w->lvExp->columnWidth(c) >= w->lvExp->sizeHintForIndex(w->lvExp->model()->index(0, c)).width(),
                     qPrintable(w->lvExp->topLevelItem(0)->text(c)));
        // The saved row is selected, but Delete stays disabled. Only the mouse click in clickRow
        // runs the handler that enables it.
        QVERIFY(w->lvExp->topLevelItem(0)->isSelected());
        QVERIFY(!w->cmdDelete->isEnabled());
        clickRow(w, 0);
        QVERIFY(w->cmdDelete->isEnabled());
    }

    // The two flags are independent. Wizard controls only the Categories button, data entry
    // controls New, Edit and Delete, and Report and Close show for every combination.
    void rights_data()
    {
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<bool>("dataEntry");
        QTest::newRow("viewer") << false << false;
        QTest::newRow("wizard only") << true << false;
        QTest::newRow("data entry only") << false << true;
        QTest::newRow("both") << true << true;
    }
    void rights()
    {
        QFETCH(bool, wizard);
        QFETCH(bool, dataEntry);
        gIsWizard = wizard;
        gIsDataEntry = dataEntry;
        frmExpense* w = open();
        // isVisible is true only because open() showed the window; on a hidden window each of
        // these would read false.
        QCOMPARE(w->cmdCategories->isVisible(), wizard);
        QCOMPARE(w->cmdNew->isVisible(), dataEntry);
        QCOMPARE(w->cmdEdit->isVisible(), dataEntry);
        QCOMPARE(w->cmdDelete->isVisible(), dataEntry);
        QVERIFY(!w->cmdSave->isVisible() && !w->cmdCancel->isVisible());
        QVERIFY(w->cmdReport->isVisible() && w->cmdClose->isVisible());
        QVERIFY(inViewMode(w));
    }

    // New must clear the editor and lock everything else. Save must then store the values and
    // append the new row at the end of the list rather than at its date's place.
    void newAndSave_appendsTheStoredExpenditure()
    {
        frmExpense* w = open();
        clickRow(w, 2);
        QVERIFY(w->cmdDelete->isEnabled());
        click(w->cmdNew);
        // IsNewExpenditure decides whether Save inserts or updates; Edit leaves it false.
        QVERIFY(w->IsNewExpenditure);
        QVERIFY(inEditMode(w));
        QVERIFY(w->cmdSave->isVisible() && w->cmdCancel->isVisible() && !w->cmdNew->isVisible() &&
                !w->cmdEdit->isVisible() && !w->cmdDelete->isVisible() && !w->cmdCategories->isEnabled());
        QVERIFY(w->txtCost->text().isEmpty() && w->txtComments->toPlainText().isEmpty());
        QCOMPARE(w->cboTunnel->currentIndex(), -1);
        QCOMPARE(w->cboCategory->currentIndex(), -1);
        // New starts with today's date in the date picker.
        QCOMPARE(w->dtp->date(), QDate::currentDate());

        const QStringList before = rows(w->lvExp);
        w->dtp->setDate(QDate(2020, 2, 29));  // older than every listed one
        w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(QStringLiteral("birch")));
        w->cboCategory->setCurrentIndex(w->cboCategory->findText(QStringLiteral("Structural")));
        // "5$" is accepted by the key filter and stored as 5, so a trailing dollar sign is
        // tolerated when the cost is read. validation shows that a leading one is refused.
        QTest::keyClicks(w->txtCost, QStringLiteral("5$"));
        // The apostrophes show that the comment reaches the table unchanged.
        QTest::keyClicks(w->txtComments, QStringLiteral("O'Brien's crew"));
        click(w->cmdSave);

        QVERIFY(m_prompt->calls.isEmpty());
        // The row is found by its comment because the test does not know the new id. The id is
        // then read from the first field.
        const QStringList stored = Rows(QStringLiteral("SELECT ExpID, TunnelID, CategoryID, Cost, [Date], Comments "
                                                       "FROM Expenditures WHERE Comments = ?"),
                                        {QStringLiteral("O'Brien's crew")});
        QCOMPARE(stored.size(), 1);
        const QString newId = stored[0].section(QLatin1Char('|'), 0, 0);
        QCOMPARE(stored[0], newId + "|" + QString::number(m_birch) + "|" + QString::number(m_structural) +
                                "|5|2020-02-29|O'Brien's crew");
        // At the end whatever its date, showing the cost as stored, and selected.
        QCOMPARE(rows(w->lvExp), before + QStringList{"x" + newId + "|Structural|" + d(2020, 2, 29) +
                                                      "|5.00|birch|O'Brien's crew"});
        // Index 4 is the appended row, since four rows were listed before.
        QCOMPARE(w->lvExp->selectedItems().value(0), w->lvExp->topLevelItem(4));
        QVERIFY(inViewMode(w));
        QVERIFY(w->cmdNew->isVisible() && !w->cmdSave->isVisible());
    }

    // Each row fails exactly one check. "no tunnel" leaves everything empty yet gets only the
    // tunnel message, so the tunnel is checked before the category and the cost.
    void validation_data()
    {
        QTest::addColumn<QString>("tunnel");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("no tunnel") << "" << "" << "" << "Please select a tunnel";
        QTest::newRow("no category") << "Alder" << "" << "12" << "Please select a category";
        QTest::newRow("empty cost") << "Alder" << "Lighting" << "" << "Please enter a valid cost value.";
        // A cost of zero is refused, so the cost must be above zero, not merely present.
        QTest::newRow("zero cost") << "Alder" << "Lighting" << "0.00" << "Please enter a valid cost value.";
        // A leading dollar sign is refused, unlike the trailing one accepted in newAndSave.
        QTest::newRow("dollar first") << "Alder" << "Lighting" << "$12" << "Please enter a valid cost value.";
    }
    void validation()
    {
        QFETCH(QString, tunnel);
        QFETCH(QString, category);
        QFETCH(QString, cost);
        QFETCH(QString, refusal);
        frmExpense* w = open();
        click(w->cmdNew);
        w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(tunnel));
        w->cboCategory->setCurrentIndex(w->cboCategory->findText(category));
        QTest::keyClicks(w->txtCost, cost);
        const int count = CountRows(QStringLiteral("Expenditures"));
        click(w->cmdSave);
        // Exactly one refusal, with no title and only OK. Nothing is inserted and the list keeps
        // its four rows.
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].text, refusal);
        QCOMPARE(m_prompt->calls[0].title, QString());
        QCOMPARE(m_prompt->calls[0].buttons, MsgButtons::Ok);
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), count);
        QCOMPARE(w->lvExp->topLevelItemCount(), 4);
        // The window stays in edit mode after a refusal, so the user can correct the value without
        // retyping the rest.
        QVERIFY(inEditMode(w));
    }

    // A pasted amount is read whole, with the locale's group separators, or refused with
    // the message a bad typed cost gets; the box keeps its text then.
    void pastedCostIsReadWhole_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("stored");  // "" when refused
        // Under en_US the comma is a group separator and is dropped, so "1,200.50" is read as
        // 1200.5.
        QTest::newRow("group separator") << "en_US" << "1,200.50" << "1200.5";
        // Surrounding spaces are trimmed before the number is read.
        QTest::newRow("plain") << "en_US" << " 75.25 " << "75.25";
        // de_DE groups with '.' and uses ',' for decimals, so "1.200,50" is also read as 1200.5.
        QTest::newRow("German separators") << "de_DE" << "1.200,50" << "1200.5";
        QTest::newRow("a word") << "en_US" << "twelve" << "";
        QTest::newRow("a dollar sign") << "en_US" << "$1,200" << "";
        // A negative amount is refused, like zero in validation.
        QTest::newRow("negative") << "en_US" << "-5" << "";
        // A second decimal point is refused rather than cut at the first valid prefix.
        QTest::newRow("two points") << "en_US" << "1.2.3" << "";
    }
    void pastedCostIsReadWhole()
    {
        QFETCH(QString, locale);
        QFETCH(QString, pasted);
        QFETCH(QString, stored);
        // The default locale is set before the window opens, so both the window and the paste
        // handling see it.
        QLocale::setDefault(QLocale(locale));
        frmExpense* w = open();
        click(w->cmdNew);
        w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(QStringLiteral("Alder")));
        w->cboCategory->setCurrentIndex(w->cboCategory->findText(QStringLiteral("Lighting")));
        // The amount goes through the system clipboard and Ctrl+V, so the box's own paste handling
        // runs rather than setText.
        QGuiApplication::clipboard()->setText(pasted);
        w->txtCost->setFocus();
        QTest::keyClick(w->txtCost, Qt::Key_V, Qt::ControlModifier);
        // The locale is reset before any check. A failing QCOMPARE returns early, and this test
        // has no scope guard to reset it later.
        QLocale::setDefault(QLocale::c());
        if (stored.isEmpty()) {
            QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Please enter a valid cost value.")});
            // A refused paste leaves the box as it was before the paste, which here is empty.
            QVERIFY(w->txtCost->text().isEmpty());
            return;
        }
        QVERIFY(m_prompt->calls.isEmpty());
        // The box shows the amount as read, with '.' for decimals and no grouping: "1,200.50"
        // becomes "1200.5".
        QCOMPARE(w->txtCost->text(), stored);
        const int count = CountRows(QStringLiteral("Expenditures"));
        click(w->cmdSave);
        // Matched by numeric value. Exactly one row has that cost and the total rose by one, so
        // the paste was read as the whole amount.
        QCOMPARE(CountRows(QStringLiteral("Expenditures"), QStringLiteral("Cost = ?"), {stored.toDouble()}), 1);
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), count + 1);
    }

    // Whichever way a text reaches the cost box (shortcut, the box's own menu, a drop, an
    // insert), it is read whole or refused; "1,200.50" is never stored as 1.
    void costTakesEveryWayInWhole_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("stored");  // "" when refused
        // Every way listed by EntryWays gets the same three amounts, so any way added there is
        // covered here too.
        for (const QString& way : EntryWays()) {
            QTest::addRow("%s, group separator", qPrintable(way)) << way << "1,200.50" << "1200.5";
            QTest::addRow("%s, plain", qPrintable(way)) << way << "75.25" << "75.25";
            // "12 dollars" must be refused as a whole rather than read as 12.
            QTest::addRow("%s, a word", qPrintable(way)) << way << "12 dollars" << "";
        }
    }
    void costTakesEveryWayInWhole()
    {
        QFETCH(QString, way);
        QFETCH(QString, pasted);
        QFETCH(QString, stored);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        // The scope guard resets the locale however the test ends, including an early return from
        // a failing check.
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        frmExpense* w = open();
        click(w->cmdNew);
        w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(QStringLiteral("Alder")));
        w->cboCategory->setCurrentIndex(w->cboCategory->findText(QStringLiteral("Lighting")));
        // EnterByWay delivers the text by the named way. The checks below are the same for each
        // way, so every way must give the same result.
        EnterByWay(w->txtCost, way, pasted);
        if (stored.isEmpty()) {
            QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Please enter a valid cost value.")});
            QVERIFY(w->txtCost->text().isEmpty());
            return;
        }
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(w->txtCost->text(), stored);
        const int count = CountRows(QStringLiteral("Expenditures"));
        click(w->cmdSave);
        QCOMPARE(CountRows(QStringLiteral("Expenditures"), QStringLiteral("Cost = ?"), {stored.toDouble()}), 1);
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), count + 1);
    }

    // The key filter keeps digits and five punctuation characters. Typing "a1b2#$%'.,x-3 " leaves
    // "12#$%'.3": letters, the comma, the minus and the space are dropped.
    void costBox_takesDigitsAndFivePunctuationCharacters()
    {
        frmExpense* w = open();
        click(w->cmdNew);
        QTest::keyClicks(w->txtCost, QStringLiteral("a1b2#$%'.,x-3 "));
        QCOMPARE(w->txtCost->text(), QStringLiteral("12#$%'.3"));
        // Backspace still works under the filter and removes the last character.
        QTest::keyClick(w->txtCost, Qt::Key_Backspace);
        QCOMPARE(w->txtCost->text(), QStringLiteral("12#$%'."));
        // Locked in view mode: nothing typed lands.
        click(w->cmdCancel);
        // After Cancel the box is read-only, so the typed "9" does not land and the earlier text
        // stays.
        QTest::keyClicks(w->txtCost, QStringLiteral("9"));
        QCOMPARE(w->txtCost->text(), QStringLiteral("12#$%'."));
    }

    void editAndSave_changesTheSelectedExpenditure()
    {
        // Edit must keep the selected row's values, write only that row, and update its line in
        // place.
        frmExpense* w = open();
        clickRow(w, 1);  // e2
        QCOMPARE(w->txtComments->toPlainText(), QStringLiteral("grate"));
        click(w->cmdEdit);
        QVERIFY(!w->IsNewExpenditure);
        QVERIFY(inEditMode(w));
        // Edit keeps the loaded cost; New is the mode that clears it.
        QCOMPARE(w->txtCost->text(), QStringLiteral(".25"));  // kept, not cleared
        // selectAll makes the typed text replace the old cost instead of appending to it.
        w->txtCost->selectAll();
        QTest::keyClicks(w->txtCost, QStringLiteral("99.5"));
        w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(QStringLiteral("Cedar")));
        w->txtComments->setPlainText(QStringLiteral("grate's frame"));
        // The new date still falls between the row's neighbours, so the row stays at index 1
        // either way.
        w->dtp->setDate(QDate(2023, 12, 1));
        click(w->cmdSave);
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(Rows(QStringLiteral("SELECT TunnelID, CategoryID, Cost, [Date], Comments FROM Expenditures "
                                     "WHERE ExpID = ?"),
                      {e2}),
                 QStringList{QString::number(m_cedar) + "|" + QString::number(m_drainage) +
                             "|99.5|2023-12-01|grate's frame"});
        // The category stays "drainage" because its combo was not touched, and the cost is listed
        // as "99.50".
        QCOMPARE(rows(w->lvExp).at(1),
                 key(e2) + "|drainage|" + d(2023, 12, 1) + "|99.50|Cedar|grate's frame");
        QCOMPARE(w->lvExp->topLevelItemCount(), 4);
        QVERIFY(inViewMode(w));
    }

    // Cancel must not restore or reload the editor. Cancel after New leaves the fields empty, and
    // Cancel after Edit leaves the typed text, without writing anything.
    void cancel_leavesEditorAsItIs()
    {
        frmExpense* w = open();
        const QStringList before = rows(w->lvExp);
        click(w->cmdNew);
        click(w->cmdCancel);
        QVERIFY(inViewMode(w));
        // Cancel on a new entry leaves the fields empty rather than showing the row selected
        // before New.
        QVERIFY(w->txtCost->text().isEmpty() && w->txtComments->toPlainText().isEmpty());
        QCOMPARE(w->cboTunnel->currentIndex(), -1);
        QCOMPARE(rows(w->lvExp), before);

        clickRow(w, 3);
        click(w->cmdEdit);
        w->txtCost->selectAll();
        QTest::keyClicks(w->txtCost, QStringLiteral("1"));
        click(w->cmdCancel);
        // The "1" typed before Cancel stays in the box, though the stored cost and the listed row
        // still hold 560.
        QCOMPARE(w->txtCost->text(), QStringLiteral("1"));
        QCOMPARE(rows(w->lvExp), before);
        QCOMPARE(Rows(QStringLiteral("SELECT Cost FROM Expenditures WHERE ExpID = ?"), {e3}), QStringList{"560"});
        // Clicking the row again shows what is stored.
        clickRow(w, 3);
        QCOMPARE(w->txtCost->text(), QStringLiteral("560.00"));
    }

    // Edit starts from what is stored: never from typing a Cancel dropped, and with another
    // user's change since the list was read; one removed meanwhile is told and not edited.
    void edit_showsWhatIsStored()
    {
        frmExpense* w = open();
        clickRow(w, 3);
        click(w->cmdEdit);
        w->txtCost->selectAll();
        QTest::keyClicks(w->txtCost, QStringLiteral("1"));
        click(w->cmdCancel);
        // RunSqliteShell changes the file by another route than gConn, as another user would. An
        // empty return means it ran without error.
        QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                QStringLiteral("UPDATE Expenditures SET Comments = 'theirs' WHERE ExpID = %1").arg(e3)),
                 QString());
        // total_changes() counts rows changed through gConn. Comparing it before and after Save
        // shows that a save with nothing changed writes nothing.
        const qint64 changes = gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        click(w->cmdEdit);
        QVERIFY(inEditMode(w));
        // Edit re-reads the row. The cost is the stored 560.00 rather than the "1" Cancel left,
        // and the comment is the other user's "theirs".
        QCOMPARE(w->txtCost->text(), QStringLiteral("560.00"));
        QCOMPARE(w->txtComments->toPlainText(), QStringLiteral("theirs"));
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList());
        QVERIFY(inViewMode(w));
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), changes);
        QCOMPARE(Rows(QStringLiteral("SELECT Cost, Comments FROM Expenditures WHERE ExpID = ?"), {e3}),
                 QStringList{"560|theirs"});

        // Once the row is deleted elsewhere, the list still shows it until Edit is pressed.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("DELETE FROM Expenditures WHERE ExpID = %1").arg(e3)),
                 QString());
        clickRow(w, 3);
        // The message names the expenditure by its listed date, taken from column 1 before Edit
        // removes the row.
        const QString what = QStringLiteral("The expenditure of ") + w->lvExp->topLevelItem(3)->text(1);
        click(w->cmdEdit);
        QCOMPARE(m_prompt->messages(), QStringList{removedText(what)});
        QVERIFY(inViewMode(w));
        // Edit drops the removed row from the list, leaving three, and blanks the fields instead
        // of showing another row.
        QCOMPARE(w->lvExp->topLevelItemCount(), 3);
        QVERIFY(fieldsBlank(w));
    }

    void delete_asksAndRemoves_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // Delete must ask once, with Yes as the default button. A No changes nothing; a Yes removes
    // the row from the table and the list and leaves no selection behind.
    void delete_asksAndRemoves()
    {
        QFETCH(bool, yes);
        frmExpense* w = open();
        clickRow(w, 2);  // e1
        const QStringList before = rows(w->lvExp);
        // The queued answer is returned to the delete confirmation below.
        m_prompt->answer(yes ? MsgAnswer::Yes : MsgAnswer::No);
        click(w->cmdDelete);
        QCOMPARE(m_prompt->calls.size(), 1);
        const PromptCall& q = m_prompt->calls[0];
        QCOMPARE(q.text, QStringLiteral("Are you sure you want to remove the selected expenditure?"));
        QCOMPARE(q.title, QStringLiteral("Delete Expenditure"));
        QCOMPARE(q.buttons, MsgButtons::YesNo);
        QCOMPARE(q.defaultButton, MsgAnswer::Yes);
        if (!yes) {
            QCOMPARE(rows(w->lvExp), before);
            QCOMPARE(CountRows(QStringLiteral("Expenditures"), QStringLiteral("ExpID = ?"), {e1}), 1);
            return;
        }
        QCOMPARE(CountRows(QStringLiteral("Expenditures"), QStringLiteral("ExpID = ?"), {e1}), 0);
        QStringList after = before;
        // Index 2 is the row clicked above, so the list must lose exactly that row.
        after.removeAt(2);
        QCOMPARE(rows(w->lvExp), after);
        // The fields no longer show the removed one, and no other row is taken for it.
        QVERIFY(fieldsBlank(w));
        // With no selection left, Delete is disabled and Edit refuses, as on an empty list.
        QVERIFY(!w->cmdDelete->isEnabled());
        QVERIFY(w->lvExp->selectedItems().isEmpty());
        click(w->cmdEdit);
        // mid(1) skips the delete confirmation already recorded.
        QCOMPARE(m_prompt->messages().mid(1), (QStringList{"Please select an expenditure from the list."}));
        QCOMPARE(m_prompt->calls[1].title, QStringLiteral("Edit Expenditure"));
        // Five of the six stored rows remain: the four listed minus one, plus the two dangling
        // rows.
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), 5);
    }

    // The first click orders text columns ascending ignoring case, the date newest first and the
    // cost by numeric value. The second click reverses each order.
    void columnSort_data()
    {
        QTest::addColumn<int>("col");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::newRow("category, case ignored")
            << 1 << QStringList{"drainage", "Lighting", "Lighting", "Structural"}
            << QStringList{"Structural", "Lighting", "Lighting", "drainage"};
        QTest::newRow("date, newest first")
            << 2 << QStringList{d(2025, 1, 10), d(2024, 3, 5), d(2023, 11, 20), d(2022, 6, 1)}
            << QStringList{d(2022, 6, 1), d(2023, 11, 20), d(2024, 3, 5), d(2025, 1, 10)};
        // Cost sorts by value, not as text: ".25" comes before "99.00", which comes before
        // "560.00" and "1234.50".
        QTest::newRow("cost by value") << 3 << QStringList{".25", "99.00", "560.00", "1234.50"}
                                       << QStringList{"1234.50", "560.00", "99.00", ".25"};
        QTest::newRow("tunnel, case ignored") << 4 << QStringList{"Alder", "birch", "Cedar", "Cedar"}
                                              << QStringList{"Cedar", "Cedar", "birch", "Alder"};
        QTest::newRow("comments") << 5 << QStringList{"annual check", "Crack repair", "grate", "Lamps replaced"}
                                  << QStringList{"Lamps replaced", "grate", "Crack repair", "annual check"};
    }
    void columnSort()
    {
        QFETCH(int, col);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        frmExpense* w = open();
        QStringList whole = rows(w->lvExp);
        // Sorted copies compare the set of rows regardless of order, so a sort that split keys
        // from their texts would fail.
        std::sort(whole.begin(), whole.end());
        // col counts from 1 for clickHeader, while column() counts from 0.
        clickHeader(w, col);
        QCOMPARE(column(w->lvExp, col - 1), first);
        QStringList after = rows(w->lvExp);
        std::sort(after.begin(), after.end());
        QCOMPARE(after, whole);  // rows move whole, keys with them
        clickHeader(w, col);
        QCOMPARE(column(w->lvExp, col - 1), second);
        QVERIFY(m_prompt->calls.isEmpty());
        // The editor follows a sorted row's own key.
        clickRow(w, 0);
        click(w->cmdEdit);
        w->txtComments->setPlainText(QStringLiteral("after sort"));
        click(w->cmdSave);
        // The key is read back from the first row after Save, and the stored comment is checked
        // for that id.
        const QString firstKey = w->lvExp->topLevelItem(0)->data(0, Qt::UserRole).toString();
        QCOMPARE(Rows(QStringLiteral("SELECT Comments FROM Expenditures WHERE ExpID = ?"), {firstKey.mid(1).toInt()}),
                 QStringList{"after sort"});
    }

    // The clicked expenditure stays selected when a sort moves it: Save and Delete act on it,
    // never on the row that took its place.
    void sortAfterSelection_saveAndDeleteActOnTheShownExpenditure_data()
    {
        QTest::addColumn<int>("col");
        QTest::addColumn<bool>("remove");
        QTest::newRow("date, save") << 2 << false;
        QTest::newRow("date, delete") << 2 << true;
        QTest::newRow("cost, save") << 3 << false;
        QTest::newRow("cost, delete") << 3 << true;
    }
    // Two rows whose date order and cost order are both the reverse of the load order, so sorting
    // by either column moves the clicked row from the bottom to the top.
    void sortAfterSelection_saveAndDeleteActOnTheShownExpenditure()
    {
        QFETCH(int, col);
        QFETCH(bool, remove);
        gConn.exec(QStringLiteral("DELETE FROM Expenditures"));
        const qint32 lights = addCategory(QStringLiteral("Lights"));
        const qint32 drain = addCategory(QStringLiteral("drain"));
        const qint32 a = addExpense(m_alder, lights, QDate(2021, 5, 1), 0.25, QStringLiteral("a"));
        const qint32 b = addExpense(m_alder, drain, QDate(2020, 1, 10), 1234.5, QStringLiteral("B"));
        const auto stored = [](qint32 id) {
            return Rows(QStringLiteral("SELECT Cost, [Date], Comments, CategoryID FROM Expenditures WHERE ExpID = ?"),
                        {id});
        };
        // b's stored values are captured so it can be shown untouched afterwards.
        const QStringList bBefore = stored(b);
        frmExpense* w = open();
        QCOMPARE(column(w->lvExp, 4), (QStringList{"B", "a"}));
        clickRow(w, 1);
        QCOMPARE(w->txtComments->toPlainText(), QStringLiteral("a"));
        clickHeader(w, col);
        QCOMPARE(column(w->lvExp, 4), (QStringList{"a", "B"}));
        // The selection follows the item to its new position instead of staying at the old index.
        QCOMPARE(w->lvExp->selectedItems().size(), 1);
        QCOMPARE(w->lvExp->selectedItems().first()->text(4), QStringLiteral("a"));
        if (remove) {
            m_prompt->answer(MsgAnswer::Yes);
            click(w->cmdDelete);
            QCOMPARE(CountRows(QStringLiteral("Expenditures"), QStringLiteral("ExpID = ?"), {a}), 0);
            // Only a is removed, and b, which now sits at the old index, keeps its stored values.
            QCOMPARE(stored(b), bBefore);
            QCOMPARE(column(w->lvExp, 4), QStringList{"B"});
            return;
        }
        click(w->cmdEdit);
        w->txtComments->setPlainText(QStringLiteral("a, edited"));
        click(w->cmdSave);
        QCOMPARE(stored(b), bBefore);
        // The stored cost stays 0.25 though the box showed ".25"; only the comment changed.
        QCOMPARE(stored(a), QStringList{"0.25|2021-05-01|a, edited|" + QString::number(lights)});
        QCOMPARE(rows(w->lvExp), (QStringList{key(a) + "|Lights|" + d(2021, 5, 1) + "|.25|Alder|a, edited",
                                              key(b) + "|drain|" + d(2020, 1, 10) + "|1234.50|Alder|B"}));
    }

    // An expenditure in a tunnel of another system is listed, but its tunnel is not offered in the
    // combo.
    void rowOfAnotherSystemsTunnel_keepsTunnelChoice()
    {
        gConn.exec(QStringLiteral("INSERT INTO System (SystemName) VALUES ('Other')"));
        // The new system's id is read as the largest SystemID, since the insert above does not
        // return one.
        const qint32 otherSystem = gConn.scalar(QStringLiteral("SELECT MAX(SystemID) FROM System")).toInt();
        const qint32 far = qint32(gConn.insertAutoNumber(
            QStringLiteral("Tunnels"),
            {{QStringLiteral("SystemID"), otherSystem}, {QStringLiteral("TunnelName"), QStringLiteral("Far")}}));
        addExpense(far, m_drainage, QDate(2026, 1, 1), 7, QStringLiteral("far away"));
        frmExpense* w = open();
        // Five rows: the four from init plus the one in the other system's tunnel.
        QCOMPARE(w->lvExp->topLevelItemCount(), 5);
        QCOMPARE(w->cboTunnel->findText(QStringLiteral("Far")), -1);
        clickRow(w, 1);
        QCOMPARE(w->cboTunnel->currentText(), QStringLiteral("birch"));
        // With the latest date, the row in the other system's tunnel is listed last. Its category
        // is shown, but the tunnel combo keeps the previous choice, "birch", since "Far" is not an
        // entry.
        clickRow(w, 4);
        QCOMPARE(w->txtComments->toPlainText(), QStringLiteral("far away"));
        QCOMPARE(w->cboCategory->currentText(), QStringLiteral("drainage"));
        QCOMPARE(w->cboTunnel->currentText(), QStringLiteral("birch"));
    }

    void categories_renameAndDeleteInTheEditor()
    {
        frmExpense* w = open();
        clickRow(w, 0);  // e6, Lighting
        QString caption;
        bool modal = false;
        // The category editor runs modally, so click() below returns only after it closes. This
        // zero-delay timer runs inside the editor's loop, records how it was shown, makes its
        // changes through gConn and unloads it.
        QTimer::singleShot(0, [&] {
            for (QWidget* f : LoadedForms())
                if (auto* ed = qobject_cast<frmEleDef*>(f)) {
                    caption = ed->windowTitle();
                    modal = ed->isModal() && ed->isVisible();
                    // What the editor does: a rename, and a removal with the category's expenditures.
                    gConn.exec(QStringLiteral("UPDATE ExpenditureCats SET Category = 'Lights' WHERE CategoryID = ?"),
                               {m_lighting});
                    gConn.exec(QStringLiteral("DELETE FROM Expenditures WHERE CategoryID = ?"), {m_structural});
                    gConn.exec(QStringLiteral("DELETE FROM ExpenditureCats WHERE CategoryID = ?"), {m_structural});
                    ed->Unload();
                }
        });
        // When the editor closes, the window reloads its list and category combo from the table.
        click(w->cmdCategories);
        QCOMPARE(caption, QStringLiteral("Expenditure Category Definition"));
        QVERIFY(modal);
        QVERIFY(m_prompt->calls.isEmpty());
        // Column 0 is the category. Lighting now reads "Lights" and the Structural row is gone
        // with its category.
        QCOMPARE(column(w->lvExp, 0), (QStringList{"Lights", "drainage", "Lights"}));
        QCOMPARE(column(w->lvExp, 4), (QStringList{"annual check", "grate", "Lamps replaced"}));
        // The current row's category stays chosen under its new name, and the combo drops to two
        // entries.
        QCOMPARE(w->cboCategory->currentText(), QStringLiteral("Lights"));
        QCOMPARE(w->cboCategory->count(), 2);

        // The removed category was the one chosen: none is chosen afterwards, and the row it
        // was on is gone from the list.
        clickRow(w, 1);
        // This time the editor removes drainage, the category of the row just clicked.
        QTimer::singleShot(0, [&] {
            for (QWidget* f : LoadedForms())
                if (auto* ed = qobject_cast<frmEleDef*>(f)) {
                    gConn.exec(QStringLiteral("DELETE FROM Expenditures WHERE CategoryID = ?"), {m_drainage});
                    gConn.exec(QStringLiteral("DELETE FROM ExpenditureCats WHERE CategoryID = ?"), {m_drainage});
                    ed->Unload();
                }
        });
        click(w->cmdCategories);
        // Removing the chosen category clears the combo choice, the fields and the selection,
        // rather than moving to another row.
        QCOMPARE(w->cboCategory->currentIndex(), -1);
        QVERIFY(fieldsBlank(w));
        QCOMPARE(column(w->lvExp, 4), (QStringList{"annual check", "Lamps replaced"}));
        QVERIFY(w->lvExp->selectedItems().isEmpty());
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // The window is closed while its category editor is open (a session end): nothing more
    // runs on it once the editor is gone.
    void categories_windowClosedMeanwhile()
    {
        // The QPointer becomes null when the window is deleted, which lets the test check the
        // deletion after the editor's loop ends.
        QPointer<frmExpense> w = open();
        bool editorShown = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* f : LoadedForms())
                if (auto* ed = qobject_cast<frmEleDef*>(f)) {
                    editorShown = true;
                    // Deletes the window from inside the editor's modal loop, while the window's
                    // Categories handler is still waiting on the editor.
                    delete w.data();
                    ed->Unload();
                }
        });
        // After this call returns, the window is gone, so only the null check may touch w.
        w->cmdCategories->click();
        QVERIFY(editorShown);
        QVERIFY(!w);
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // An editor already open for the expenditure categories is brought forward instead of a second
    // one being opened.
    void categories_editorAlreadyOpen_isBroughtForward()
    {
        auto* existing = new frmEleDef;
        // LoadForm is given the caption, table, key column and name column the window itself would
        // use.
        QVERIFY(existing->LoadForm(QStringLiteral("Expenditure Category"), QStringLiteral("ExpenditureCats"),
                                   QStringLiteral("CategoryID"), QStringLiteral("Category")));
        frmExpense* w = open();
        click(w->cmdCategories);  // returns at once: nothing modal was opened
        int editors = 0;
        for (QWidget* f : LoadedForms())
            editors += qobject_cast<frmEleDef*>(f) ? 1 : 0;
        // Exactly one editor is loaded, the one made before the window.
        QCOMPARE(editors, 1);
        QVERIFY(existing->isVisible());
    }

    void report()
    {
        frmExpense* w = open();
        // With no report factory registered, Report is disabled.
        QVERIFY(!w->cmdReport->isEnabled());  // the report window is not part of the program
        // The window is unloaded and reopened so that it sees the factory registered next.
        w->Unload();

        RegisterFormFactory(QStringLiteral("frmReport"), [] { return new FakeReport; });
        w = open();
        click(w->cmdReport);
        // The window asks the report form for the "Expenditure" type and then runs it, in that
        // order.
        QCOMPARE(gReportCalls, (QStringList{"GetFormType(Expenditure)", "exec"}));
        QVERIFY(m_prompt->calls.isEmpty());

        // A report window without the method: the failure is reported and nothing stays loaded.
        RegisterFormFactory(QStringLiteral("frmReport"), [] { return new KrvForm<QDialog>(QStringLiteral("frmReport")); });
        click(w->cmdReport);
        QCOMPARE(m_prompt->messages(), QStringList{"Error loading expenditure report"});
        // The failed report form is unloaded, not left loaded.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmReport")));
        // The failure is also written to err.log, prefixed with the window's form name.
        QVERIFY(m_install->read(QStringLiteral("err.log")).contains("frmExpense-Error loading expenditure report"));
    }

    void saveFails_staysInEditModeWithListUnchanged_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("new") << true;
        QTest::newRow("edit") << false;
    }
    // A failed insert or update must show the matching error, keep the window in edit mode, and
    // leave both the list and the table as they were.
    void saveFails_staysInEditModeWithListUnchanged()
    {
        QFETCH(bool, adding);
        // FailWhen makes the next INSERT or UPDATE on Expenditures fail, according to the adding
        // flag.
        FailWhen(QStringLiteral("full"), adding ? QStringLiteral("INSERT") : QStringLiteral("UPDATE"),
                 QStringLiteral("Expenditures"), QStringLiteral("1"));
        frmExpense* w = open();
        const QStringList before = rows(w->lvExp);
        // In the edit case, Edit works on the row selected at load, e6, the first row.
        click(adding ? w->cmdNew : w->cmdEdit);
        w->cboTunnel->setCurrentIndex(0);
        w->cboCategory->setCurrentIndex(0);
        // setText bypasses the key filter; "42" passes it either way.
        w->txtCost->setText(QStringLiteral("42"));
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList{adding ? "Error adding expenditure" : "Error updating expenditure"});
        QVERIFY(inEditMode(w));
        QCOMPARE(rows(w->lvExp), before);
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), 6);
        // e6 keeps its cost of 99 after the failed update, and the count stays at six after the
        // failed insert.
        QCOMPARE(Rows(QStringLiteral("SELECT Cost FROM Expenditures WHERE ExpID = ?"), {e6}), QStringList{"99"});
    }

    // A failure while loading is reported, and the rights are still applied to the buttons.
    void loadFails_reportsAndKeepsRights()
    {
        // Renaming the table makes the expenditure query fail after the tunnels were read.
        gConn.exec(QStringLiteral("ALTER TABLE Expenditures RENAME TO ExpendituresGone"));
        gIsDataEntry = false;
        frmExpense* w = open();
        // The message carries the database's reason on a second line.
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Error loading Expenditure screen\nThe database has no table Expenditures."});
        QVERIFY(m_install->read(QStringLiteral("err.log")).contains("frmExpense-Error loading Expenditure screen"));
        // The tunnel combo keeps its three entries, loaded before the failing query.
        QCOMPARE(w->cboTunnel->count(), 3);  // what was loaded before the error stays
        // Data entry is off here, so New, Edit and Delete must be hidden even though loading
        // stopped early.
        QVERIFY(!w->cmdNew->isVisible() && !w->cmdEdit->isVisible() && !w->cmdDelete->isVisible());
        QVERIFY(inViewMode(w));
    }

    // Another program changes the file between Edit and Save of e2 (.25, "grate", birch,
    // drainage): only the field changed here is written, a field both changed asks, and a
    // save into what is gone writes nothing and says so. A save needs only the tunnel or
    // category the user chose: one moved meanwhile, the old one removed, takes the edit. After
    // a save, kept or refused, the window shows what is stored, and a new try goes through.
    void editAgainstAnotherUser_data()
    {
        // field is what the user changes. sql is the other program's change. answer is the queued
        // reply. told is the expected message, empty for none. stored is storedExpense after Save,
        // editing is whether edit mode remains, and shown is the listed row, empty when it is
        // gone.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<MsgAnswer>("answer");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("shown");  // e2's listed row
        const QString theirs = QStringLiteral("UPDATE Expenditures SET Comments = 'theirs' WHERE Comments = 'grate'");
        const QString asked = QStringLiteral("The comment of the expenditure of %1 was changed after you "
                                             "opened it (by another user or a synchronisation): it is now \"theirs\", yours is \"mine\". Replace it with yours?")
                                  .arg(d(2023, 11, 20));
        const QString costAsked = QStringLiteral("The cost of the expenditure of %1 was changed after you "
                                                 "opened it (by another user or a synchronisation): it is now 11111.00, yours is 22222.00. Replace it with yours?")
                                      .arg(d(2023, 11, 20));
        const QString theirCost = QStringLiteral("UPDATE Expenditures SET Cost = 11111 WHERE Comments = 'grate'");
        // Cost typed here, comment changed elsewhere. No question is asked, and both values are
        // kept: 99.5 and "theirs".
        QTest::newRow("their comment stays") << "cost" << theirs << MsgAnswer::Default << QString()
                                             << "99.5|theirs|birch|drainage" << false << "99.50|birch|theirs";
        // Both changed the comment. Yes writes "mine", No keeps "theirs", and either ends edit
        // mode with the list refreshed.
        QTest::newRow("same field: yes") << "comments" << theirs << MsgAnswer::Yes << asked
                                         << "0.25|mine|birch|drainage" << false << ".25|birch|mine";
        QTest::newRow("same field: no") << "comments" << theirs << MsgAnswer::No << asked
                                        << "0.25|theirs|birch|drainage" << false << ".25|birch|theirs";
        // Cancel writes nothing and stays in edit mode. The list still shows the old "grate"
        // because it is not refreshed.
        QTest::newRow("same field: cancel") << "comments" << theirs << MsgAnswer::Cancel << asked
                                            << "0.25|theirs|birch|drainage" << true << ".25|birch|grate";
        // Asked about the cost only: the comment nobody else changed is written either way.
        QTest::newRow("cost and comment, cost both: no") << "cost and comments" << theirCost << MsgAnswer::No << costAsked
                                                         << "11111|mine|birch|drainage" << false << "11111.00|birch|mine";
        // The cost is asked about, and the comment, untouched elsewhere, is written whatever the
        // answer.
        QTest::newRow("cost and comment, cost both: yes") << "cost and comments" << theirCost << MsgAnswer::Yes << costAsked
                                                          << "22222|mine|birch|drainage" << false << "22222.00|birch|mine";
        // The row deleted elsewhere: nothing is written, the message names it by its date, and the
        // row leaves the list.
        QTest::newRow("removed") << "cost" << QStringLiteral("DELETE FROM Expenditures WHERE Comments = 'grate'")
                                 << MsgAnswer::Default << removedText(QStringLiteral("The expenditure of ") + d(2023, 11, 20))
                                 << QString() << false << QString();
        // The tunnel the user chose is gone. The save is refused, the row keeps birch and the
        // window leaves edit mode.
        QTest::newRow("new tunnel removed") << "tunnel" << QStringLiteral("DELETE FROM Tunnels WHERE TunnelName = 'Cedar'")
                                            << MsgAnswer::Default << removedText(QStringLiteral("The tunnel Cedar"))
                                            << "0.25|grate|birch|drainage" << false << ".25|birch|grate";
        // Left pointing at no tunnel, it is listed no more: nothing goes into it.
        QTest::newRow("its tunnel removed") << "comments" << QStringLiteral("DELETE FROM Tunnels WHERE TunnelName = 'birch'")
                                            << MsgAnswer::Default << removedText(QStringLiteral("The tunnel birch"))
                                            << "0.25|grate|-|drainage" << false << QString();
        QTest::newRow("new category removed")
            << "category" << QStringLiteral("DELETE FROM ExpenditureCats WHERE Category = 'Structural'")
            << MsgAnswer::Default << removedText(QStringLiteral("The category Structural"))
            << "0.25|grate|birch|drainage" << false << ".25|birch|grate";
        // The two statements, separated by ';', run in one shell call: the row moves to
        // Structural, then drainage is removed.
        const QString moveCategory = QStringLiteral(
            "UPDATE Expenditures SET CategoryID = (SELECT CategoryID FROM ExpenditureCats WHERE Category = 'Structural') "
            "WHERE Comments = 'grate'; DELETE FROM ExpenditureCats WHERE Category = 'drainage'");
        const QString moveTunnel = QStringLiteral(
            "UPDATE Expenditures SET TunnelID = (SELECT TunnelID FROM Tunnels WHERE TunnelName = 'Cedar') "
            "WHERE Comments = 'grate'; DELETE FROM Tunnels WHERE TunnelName = 'birch'");
        // Only the comment was typed, so the save goes into the category or tunnel the row was
        // moved to.
        QTest::newRow("moved to another category, the old removed")
            << "comments" << moveCategory << MsgAnswer::Default << QString() << "0.25|mine|birch|Structural" << false
            << ".25|birch|mine";
        QTest::newRow("moved to another tunnel, the old removed")
            << "comments" << moveTunnel << MsgAnswer::Default << QString() << "0.25|mine|Cedar|drainage" << false
            << ".25|Cedar|mine";
        // A typed cost is written, and the moved category stays.
        QTest::newRow("moved, and a cost typed") << "cost" << moveCategory << MsgAnswer::Default << QString()
                                                 << "99.5|grate|birch|Structural" << false << "99.50|birch|grate";
        // Moved into a category that is removed in turn: named as the expenditure's.
        QTest::newRow("moved, and the new one removed too")
            << "comments"
            << moveCategory + QStringLiteral("; DELETE FROM ExpenditureCats WHERE Category = 'Structural'")
            << MsgAnswer::Default
            << removedText(QStringLiteral("The category of the expenditure of ") + d(2023, 11, 20))
            << "0.25|grate|birch|-" << false << QString();
    }
    void editAgainstAnotherUser()
    {
        QFETCH(QString, field);
        QFETCH(QString, sql);
        QFETCH(MsgAnswer, answer);
        QFETCH(QString, told);
        QFETCH(QString, stored);
        QFETCH(bool, editing);
        QFETCH(QString, shown);
        frmExpense* w = open();
        clickRow(w, 1);  // e2
        click(w->cmdEdit);
        // Only the fields named by field are changed. The last branch covers "category" by
        // choosing Structural.
        if (field == QLatin1String("cost")) {
            w->txtCost->selectAll();
            QTest::keyClicks(w->txtCost, QStringLiteral("99.5"));
        } else if (field == QLatin1String("comments")) {
            w->txtComments->setPlainText(QStringLiteral("mine"));
        } else if (field == QLatin1String("cost and comments")) {
            w->txtCost->selectAll();
            QTest::keyClicks(w->txtCost, QStringLiteral("22222"));
            w->txtComments->setPlainText(QStringLiteral("mine"));
        } else if (field == QLatin1String("tunnel")) {
            w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(QStringLiteral("Cedar")));
        } else {
            w->cboCategory->setCurrentIndex(w->cboCategory->findText(QStringLiteral("Structural")));
        }
        // The other program's change happens after Edit and before Save.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), sql), QString());
        // The answer is queued whether or not a question comes; rows that expect no message pass
        // Default.
        m_prompt->answer(answer);
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), told.isEmpty() ? QStringList() : QStringList{told});
        QCOMPARE(storedExpense(e2), stored);
        // editing is true only for Cancel, where the window must stay ready for another try.
        QCOMPARE(inEditMode(w), editing);
        QCOMPARE(listed(w, e2), shown);
        // A removed one leaves the fields.
        if (shown.isEmpty())
            QVERIFY(fieldsBlank(w));
        // The other expenditures are as they were.
        QCOMPARE(storedExpense(e1), QStringLiteral("1234.5|Lamps replaced|Alder|Lighting"));
        if (editing || shown.isEmpty())
            return;
        // The fields and the lists show what is stored: nothing removed is offered, and the
        // next edit saves.
        const QStringList parts = stored.split(QLatin1Char('|'));
        QCOMPARE(w->cboTunnel->currentText(), parts[2]);
        QCOMPARE(w->cboCategory->currentText(), parts[3]);
        // Each combo offers a name exactly when its table still holds it, so nothing removed can
        // be chosen again.
        for (const QString& gone : {QStringLiteral("Cedar"), QStringLiteral("birch")})
            QCOMPARE(w->cboTunnel->findText(gone) >= 0, CountRows(QStringLiteral("Tunnels"), QStringLiteral("TunnelName = ?"), {gone}) > 0);
        for (const QString& gone : {QStringLiteral("Structural"), QStringLiteral("drainage")})
            QCOMPARE(w->cboCategory->findText(gone) >= 0,
                     CountRows(QStringLiteral("ExpenditureCats"), QStringLiteral("Category = ?"), {gone}) > 0);
        // Cleared so the retry's messages are checked on their own.
        m_prompt->calls.clear();
        click(w->cmdEdit);
        w->txtComments->setPlainText(QStringLiteral("again"));
        click(w->cmdSave);
        // The retry saves without any question, since the window now starts from what is stored.
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(storedExpense(e2).section(QLatin1Char('|'), 1, 1), QStringLiteral("again"));
        QVERIFY(inViewMode(w));
    }

    // Values another program stored that no field shows as they are: a comment-only change
    // neither checks nor writes them.
    void untouchedValuesAreNeitherCheckedNorWritten_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("stored");  // Cost|typeof(Cost)|Date
        QTest::addColumn<QString>("listedCost");
        // A text cost is listed as stored ("n/a").
        QTest::newRow("cost as text") << "UPDATE Expenditures SET Cost = 'n/a' WHERE Comments = 'grate'"
                                      << "n/a|text|2023-11-20" << "n/a";
        // A NULL cost is listed empty.
        QTest::newRow("no cost") << "UPDATE Expenditures SET Cost = NULL WHERE Comments = 'grate'"
                                 << "<null>|null|2023-11-20" << "";
        // Extra digits are rounded to two decimals for the list.
        QTest::newRow("more digits than shown") << "UPDATE Expenditures SET Cost = 0.254999 WHERE Comments = 'grate'"
                                                << "0.254999|real|2023-11-20" << ".25";
        // A date in another form is kept as stored when only the comment is edited.
        QTest::newRow("date in another form") << "UPDATE Expenditures SET Date = '20/11/2023' WHERE Comments = 'grate'"
                                              << "0.25|real|20/11/2023" << ".25";
    }
    void untouchedValuesAreNeitherCheckedNorWritten()
    {
        QFETCH(QString, sql);
        QFETCH(QString, stored);
        QFETCH(QString, listedCost);
        QCOMPARE(RunSqliteShell(m_install->dbPath(), sql), QString());
        frmExpense* w = open();
        // The listed cost is checked before any edit.
        QCOMPARE(listed(w, e2).section(QLatin1Char('|'), 0, 0), listedCost);
        // The row is found by key because its position can vary once the stored cost or date
        // changes.
        for (int i = 0; i < w->lvExp->topLevelItemCount(); ++i)
            if (w->lvExp->topLevelItem(i)->data(0, Qt::UserRole) == key(e2))
                clickRow(w, i);
        click(w->cmdEdit);
        w->txtComments->setPlainText(QStringLiteral("mine"));
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList());
        // typeof shows the cost kept its storage class and the date kept its text, so a
        // comment-only save wrote neither.
        QCOMPARE(Rows(QStringLiteral("SELECT Cost, typeof(Cost), Date, Comments FROM Expenditures WHERE ExpID = ?"), {e2}),
                 QStringList{stored + QStringLiteral("|mine")});
        QVERIFY(inViewMode(w));
        // A cost the user types is checked.
        click(w->cmdEdit);
        w->txtCost->selectAll();
        // "0" is refused even though the stored cost was not a valid number either; only a typed
        // cost is checked.
        QTest::keyClicks(w->txtCost, QStringLiteral("0"));
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Please enter a valid cost value.")});
        QVERIFY(inEditMode(w));
    }

    // Two expenditure windows of this program on one file: each save keeps what the other
    // saved meanwhile, and an edit of one the other removed is told, never shown as saved.
    void twoWindowsOnOneFile()
    {
        // Two windows on the same file. Each window's save must keep the field the other one
        // saved.
        frmExpense* a = open();
        frmExpense* b = open();
        clickRow(b, 1);  // e2
        click(b->cmdEdit);
        b->txtCost->selectAll();
        QTest::keyClicks(b->txtCost, QStringLiteral("3"));
        clickRow(a, 1);
        click(a->cmdEdit);
        a->txtComments->setPlainText(QStringLiteral("a's comment"));
        // a saves a comment first; b then saves a cost on the same row without any question, since
        // the fields differ.
        click(a->cmdSave);
        click(b->cmdSave);
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(storedExpense(e2), QStringLiteral("3|a's comment|birch|drainage"));
        // After its save, b's list shows a's comment alongside b's cost.
        QCOMPARE(listed(b, e2), QStringLiteral("3.00|birch|a's comment"));

        click(b->cmdEdit);
        b->txtComments->setPlainText(QStringLiteral("b's comment"));
        // The queued Yes answers a's delete confirmation.
        m_prompt->answer(MsgAnswer::Yes);
        click(a->cmdDelete);
        // b saves into the row a removed. b is told, nothing is stored, and b leaves edit mode
        // with blank fields.
        click(b->cmdSave);
        QCOMPARE(m_prompt->messages().last(), removedText(QStringLiteral("The expenditure of ") + d(2023, 11, 20)));
        QCOMPARE(storedExpense(e2), QString());
        QCOMPARE(listed(b, e2), QString());
        QVERIFY(inViewMode(b));
        QVERIFY(fieldsBlank(b));
    }

    // A new expenditure into a tunnel or category another program removed is not stored.
    void newIntoWhatIsGone_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("told");
        QTest::newRow("tunnel") << "DELETE FROM Tunnels WHERE TunnelName = 'Alder'" << removedText("The tunnel Alder");
        QTest::newRow("category") << "DELETE FROM ExpenditureCats WHERE Category = 'Lighting'"
                                  << removedText("The category Lighting");
    }
    // A new expenditure into a tunnel or category removed after it was chosen must be refused. The
    // window stays in edit mode with the removed entry gone from its combo, and a second try
    // needing another choice must then save.
    void newIntoWhatIsGone()
    {
        QFETCH(QString, sql);
        QFETCH(QString, told);
        frmExpense* w = open();
        const QStringList before = rows(w->lvExp);
        click(w->cmdNew);
        w->cboTunnel->setCurrentIndex(w->cboTunnel->findText(QStringLiteral("Alder")));
        w->cboCategory->setCurrentIndex(w->cboCategory->findText(QStringLiteral("Lighting")));
        QTest::keyClicks(w->txtCost, QStringLiteral("7"));
        // The removal happens after both combos were set and before Save.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), sql), QString());
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList{told});
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), 6);
        QCOMPARE(rows(w->lvExp), before);
        QVERIFY(inEditMode(w));
        // The typed cost survives the refusal.
        QCOMPARE(w->txtCost->text(), QStringLiteral("7"));
        // The lists show what is stored: the removed one is no longer chosen nor offered, so a
        // new try asks for another instead of failing again.
        const bool tunnel = told.contains(QLatin1String("tunnel"));
        QCOMPARE(w->cboTunnel->findText(QStringLiteral("Alder")) < 0, tunnel);
        QCOMPARE(w->cboCategory->findText(QStringLiteral("Lighting")) < 0, !tunnel);
        // The removed entry is no longer chosen, so the next Save stops at the missing-choice
        // check.
        QCOMPARE((tunnel ? w->cboTunnel : w->cboCategory)->currentIndex(), -1);
        m_prompt->calls.clear();
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList{tunnel ? QStringLiteral("Please select a tunnel")
                                                          : QStringLiteral("Please select a category")});
        (tunnel ? w->cboTunnel : w->cboCategory)->setCurrentIndex(0);
        m_prompt->calls.clear();
        click(w->cmdSave);
        QCOMPARE(m_prompt->messages(), QStringList());
        // The count rises from six to seven with the retried save.
        QCOMPARE(CountRows(QStringLiteral("Expenditures")), 7);
        QVERIFY(inViewMode(w));
    }

    // The other program changed or removed the expenditure after it was loaded; Delete was
    // already answered Yes.
    void deleteAgainstAnotherUser_data()
    {
        // questions is the number of prompts expected. shown is e2's listed row afterwards, empty
        // when removed.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<MsgAnswer>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("shown");
        const QString theirs = QStringLiteral("UPDATE Expenditures SET Comments = 'theirs' WHERE Comments = 'grate'");
        // A row changed elsewhere triggers a second question. Yes removes the row; No keeps it,
        // listed with "theirs".
        QTest::newRow("changed: yes") << theirs << MsgAnswer::Yes << 2 << QString();
        QTest::newRow("changed: no") << theirs << MsgAnswer::No << 2 << ".25|birch|theirs";
        // A row already removed gets only the first question and leaves the list without another
        // message.
        QTest::newRow("removed already") << QStringLiteral("DELETE FROM Expenditures WHERE Comments = 'grate'")
                                         << MsgAnswer::Default << 1 << QString();
    }
    void deleteAgainstAnotherUser()
    {
        QFETCH(QString, sql);
        QFETCH(MsgAnswer, answer);
        QFETCH(int, questions);
        QFETCH(QString, shown);
        frmExpense* w = open();
        clickRow(w, 1);  // e2
        QCOMPARE(RunSqliteShell(m_install->dbPath(), sql), QString());
        // Two answers are queued in order: Yes for the delete confirmation, then the row's answer
        // for the second question.
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answer(answer);
        click(w->cmdDelete);
        QCOMPARE(m_prompt->calls.size(), questions);
        if (questions > 1)
            QCOMPARE(m_prompt->calls[1].text, QStringLiteral("The expenditure of %1 was changed after you "
                                                             "opened it (by another user or a synchronisation). Remove it all the same?")
                                                  .arg(d(2023, 11, 20)));
        QCOMPARE(listed(w, e2), shown);
        // The fields are blank exactly when the row has left the list.
        QCOMPARE(fieldsBlank(w), shown.isEmpty());
        QCOMPARE(storedExpense(e2).isEmpty(), shown.isEmpty());
        // Three rows when e2 is gone, four otherwise.
        QCOMPARE(w->lvExp->topLevelItemCount(), shown.isEmpty() ? 3 : 4);
    }

    void layout_followsTheWindowSize()
    {
        frmExpense* w = open();
        // Sizes are given in twips and converted with TwipsToPixels, so the expected values use
        // the same conversion.
        w->resize(TwipsToPixels(12000), TwipsToPixels(7500));
        // The button frame's top sits a fixed distance above the window's bottom, and its width is
        // a fixed margin narrower than the window.
        QCOMPARE(w->fraButtons->y(), TwipsToPixels(7500 - 1605));
        QCOMPARE(w->fraButtons->width(), TwipsToPixels(12000 - 120));
        QCOMPARE(w->lvExp->width(), TwipsToPixels(12000 - 210));
        // The list fills the space above the frame, less a fixed gap.
        QCOMPARE(w->lvExp->height(), TwipsToPixels(7500 - 1605 - 150));
        // Close keeps a fixed offset from the right edge.
        QCOMPARE(w->cmdClose->x(), TwipsToPixels(12000 - 120 - 1095 - 150));
        // Smaller than the least: the frame keeps its least top and width.
        w->resize(TwipsToPixels(6000), TwipsToPixels(2000));
        QCOMPARE(w->fraButtons->y(), TwipsToPixels(1200));
        QCOMPARE(w->fraButtons->width(), TwipsToPixels(8900));
    }

    void placement_keptBetweenOpenings()
    {
        frmExpense* w = open();
        w->setGeometry(QRect(QPoint(40, 60), QSize(TwipsToPixels(11000), TwipsToPixels(6000))));
        const QSize size = w->size();
        // Unload returns true when the form closed. Reopening must restore the size the window had
        // then.
        QVERIFY(w->Unload());
        w = open();
        QCOMPARE(w->size(), size);
        click(w->cmdClose);
        // Close unloads the window, leaving no frmExpense loaded.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmExpense")));
    }
};

// QTEST_MAIN creates the QApplication these widget tests need and runs every private slot, with
// init and cleanup around each one.
QTEST_MAIN(TestExpense)
#include "tst_expense.moc"
