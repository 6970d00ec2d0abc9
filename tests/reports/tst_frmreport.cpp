// The report criteria window: set-up by kind, the lists that follow the tunnels, the checks
// of Show Report in their order, and saved definitions of each kind.
#include "db.h"
#include "fixtures.h"
#include "frmReport.h"
#include "frmInspectionPd.h"
#include "globals.h"
#include "frmReportViewer.h"
#include "frmSaveRpt.h"
#include "inspectionforms.h"
#include "reportlayout.h"
#include "reportsforms.h"
#include "helpers.h"
#include "modFilter.h"
#include "otherprogram.h"
#include "schema.h"
#include "scriptedprogress.h"
#include "scriptedprompt.h"
#include "testinstall.h"

#include <QApplication>
#include <QDateEdit>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Adds a panel on the given tunnel with the number as its name, so panel 2 is named "2" and
// appears as "Panel: 2" in the unposted-data report; the value the insert gives back is used as
// the panel's ID by onPanel and postRating.
qint32 panel(qint32 tunnel, int num)
{
    return qint32(gConn.insertAutoNumber(QStringLiteral("Panels"), {{QStringLiteral("TunnelID"), tunnel},
                                                                    {QStringLiteral("PanelNum"), num},
                                                                    {QStringLiteral("PanelName"), QString::number(num)}}));
}

// Places an element on a panel; the element lists of the condition evaluation take only elements
// that sit on some panel of a checked tunnel.
void onPanel(qint32 pnl, qint32 element)
{
    gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, ?)"), {pnl, element});
}

// A rating entered and posted: the working row stays, marked posted.
void postRating(qint32 insp, qint32 pnl, qint32 element, int rating)
{
    // The working row is written with Posted = 1 and the same rating is copied to RatingsPosted,
    // so a later UPDATE of Ratings alone makes the working data differ from what was posted.
    gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) VALUES (?,?,?,?,1)"),
               {insp, pnl, element, rating});
    gConn.exec(QStringLiteral("INSERT INTO RatingsPosted (InspectionID, PanelID, ElementID, Rating) VALUES (?,?,?,?)"),
               {insp, pnl, element, rating});
}

// Texts of the checked top-level rows in column 0, in the list's own order, so a comparison also
// checks how the list is sorted.
QStringList checkedTexts(QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
            out << list->topLevelItem(i)->text(0);
    return out;
}

// Every item text of a combo box, the blank first entry included, in list order.
QStringList items(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// One entry per element check box, its text followed by "+" when checked and "-" when not, e.g.
// "Channel+".
QStringList elementRows(frmReport* w)
{
    QStringList out;
    for (QCheckBox* c : w->chkElement)
        out << c->text() + (c->isChecked() ? "+" : "-");
    return out;
}

// What the report window showed: its kind and every page's texts.
struct Shown {
    // The report kind, plus " shown" when filled by whenShown; it stays empty when no viewer came
    // up.
    QString kind;
    // The text of every laid item on every page, in page order, so tests look for single values
    // such as "$99.50".
    QStringList texts;
};

// Closes the report window when it comes up, keeping what it showed; nothing kept when it did not.
std::shared_ptr<Shown> whenShown()
{
    // Shared with the timer lambda, so the result outlives this call and is read after Show Report
    // returns.
    auto shown = std::make_shared<Shown>();
    // A zero timer runs at the next turn of an event loop: inside the viewer's modal loop when
    // Show Report opens it, otherwise at the next processEvents, where no modal viewer is found
    // and nothing is kept.
    QTimer::singleShot(0, [shown] {
        auto* v = qobject_cast<frmReportViewer*>(QApplication::activeModalWidget());
        if (!v)
            return;
        // The " shown" suffix tells a viewer seen through this helper apart from the tests' own
        // lambdas, which keep the bare kind.
        shown->kind = frmReportViewer::ReportType() + QStringLiteral(" shown");
        for (const LaidPage& p : v->Pages())
            for (const LaidItem& it : p.items)
                shown->texts << it.text;
        // Closing the viewer ends its modal loop, so the click that opened it returns.
        v->close();
    });
    return shown;
}

// Answers the next name dialog with a name and its OK button.
void answerName(const QString& name)
{
    // Queued before the menu call that opens the name dialog modally; the timer fires inside that
    // dialog's loop.
    QTimer::singleShot(0, [name] {
        auto* dialog = qobject_cast<frmSaveRpt*>(QApplication::activeModalWidget());
        // QVERIFY here returns from the lambda only.
        QVERIFY(dialog);
        dialog->cboRptName->setEditText(name);
        dialog->cmdOk->click();
        // A name the dialog refuses keeps it open; Cancel then ends its modal loop so the menu
        // call returns.
        if (dialog->isVisible())
            dialog->cmdCancel->click();  // refused: leave the dialog as a user would
    });
}

}  // namespace

// Each test gets a fresh install and database from init, and cleanup closes every criteria window
// before dropping them.
class TestFrmReport : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;
    // Scripted answers to the program's message boxes; its messages() and calls record every
    // question and notice asked during a test.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // A default-built QLocale is the default locale at construction, so cleanup can restore it
    // after tests that set another.
    const QLocale m_locale;
    // Tunnel IDs from init; the tunnel list sorts them Empty, North, South, so row 1 is North and
    // row 2 is South.
    qint32 north = 0, south = 0, empty = 0;
    // Panels: n1 and n2 on North, s1 on South.
    qint32 n1 = 0, n2 = 0, s1 = 0;

    // The kind is set before the window is shown, so its set-up (title, panes, lists) happens for
    // that kind.
    frmReport* open(const QString& kind)
    {
        // Not deleted here; cleanup closes any frmReport still open.
        auto* w = new frmReport;
        w->GetFormType(kind);
        w->show();
        return w;
    }

private slots:
    // Registers the report and inspection forms once for the whole run, before any window is
    // created.
    void initTestCase()
    {
        RegisterReportsForms();
        RegisterInspectionForms();
    }

    // A new install and report database for each test, so saved definitions and dropped tables
    // never carry over.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        // The working database the element reports fill is created beside the install's main
        // database.
        QVERIFY(CreateReportDatabase(m_install->file(QStringLiteral("ReportData.db"))));
        FixtureSystem();
        north = FixtureTunnel(QStringLiteral("North"));
        south = FixtureTunnel(QStringLiteral("South"));
        empty = FixtureTunnel(QStringLiteral("Empty"));
        // Category 1 is Drainage and 2 Lighting; the Drainage kind lists only category 1 elements.
        gConn.exec(QStringLiteral("INSERT INTO ElementCategory (EleCategoryID, EleCategoryName, EleCategorySort) "
                                  "VALUES (1, 'Drainage', 1), (2, 'Lighting', 2)"));
        // Elements: Gully and Channel in Drainage, Lamp in Lighting, Sump in Drainage but on no
        // panel, so only Channel and Gully become Drainage rows.
        FixtureElement(1, QStringLiteral("Gully"), 1);
        FixtureElement(2, QStringLiteral("Channel"), 1);
        FixtureElement(3, QStringLiteral("Lamp"), 2);
        FixtureElement(4, QStringLiteral("Sump"), 1);  // on no panel
        // n1 carries Gully and Lamp, n2 Channel, s1 Gully.
        n1 = panel(north, 1);
        n2 = panel(north, 2);
        s1 = panel(south, 1);
        onPanel(n1, 1);
        onPanel(n1, 3);
        onPanel(n2, 2);
        onPanel(s1, 1);
        // North has periods 2003 and 2005, South 2007 and 2009; the defect year list shows all
        // four, while the rating period boxes show only years with posted ratings.
        const qint32 p03 = FixturePeriod(north, 2003), p05 = FixturePeriod(north, 2005);
        const qint32 s07 = FixturePeriod(south, 2007);
        FixturePeriod(south, 2009);  // no posted ratings
        // One posted rating each: 2003 North Gully 5, 2005 North Channel 6, 2007 South Gully 7.
        postRating(p03, n1, 1, 5);
        postRating(p05, n2, 2, 6);
        postRating(s07, s1, 1, 7);
    }
    // Windows are closed first so their unload runs while the install and prompt still exist; the
    // locale is restored for the next test.
    void cleanup()
    {
        QLocale::setDefault(m_locale);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<frmReport*>(w))
                w->close();
        m_prompt.reset();
        m_install.reset();
    }

    // Show Report builds the report of the criteria and shows it in the report window with its
    // kind; a build that fails says so and shows nothing, not the report before it.
    void showsTheReportInTheViewer()
    {
        // Category 7 and one North expenditure of 99.5 give a report with category, tunnel,
        // formatted cost and grand total.
        gConn.exec(QStringLiteral("INSERT INTO ExpenditureCats (CategoryID, Category) VALUES (7, 'Pumps')"));
        gConn.exec(QStringLiteral("INSERT INTO Expenditures (TunnelID, Cost, [Date], Comments, CategoryID) VALUES "
                                  "(?, 99.5, '2004-05-06', 'impeller', 7)"),
                   {north});
        // Index 2 of the expenditure fields is Cost, as the stored FCost column of a saved
        // definition shows.
        frmReport* w = open(QStringLiteral("Expenditure"));
        w->chkExpField[2]->setChecked(true);
        // Keeps the bare report kind, unlike whenShown, and fails inside the lambda if no viewer
        // came up.
        auto shown = std::make_shared<Shown>();
        QTimer::singleShot(0, [shown] {
            auto* v = qobject_cast<frmReportViewer*>(QApplication::activeModalWidget());
            QVERIFY(v);
            shown->kind = frmReportViewer::ReportType();
            for (const LaidPage& p : v->Pages())
                for (const LaidItem& it : p.items)
                    shown->texts << it.text;
            v->close();
        });
        // Returns only after the viewer's modal loop ends, which the timer lambda does by closing
        // it.
        w->cmdReport->click();
        QCOMPARE(shown->kind, QStringLiteral("Expenditure"));
        for (const char* text : {"Expenditures Report", "Pumps", "North", "$99.50", "Expenditures Grand Total:"})
            QVERIFY2(shown->texts.contains(QLatin1String(text)), text);
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY(w->isVisible());

        // Dropping the table makes the second build fail, so the failing path is checked on the
        // same window after a good report.
        gConn.exec(QStringLiteral("DROP TABLE Expenditures"));
        bool viewerShown = false;
        // Records whether any viewer appeared; after a failed build none may, old report or empty.
        QTimer::singleShot(0, [&viewerShown] {
            if (auto* v = qobject_cast<frmReportViewer*>(QApplication::activeModalWidget())) {
                viewerShown = true;
                v->close();
            }
        });
        w->cmdReport->click();
        QCoreApplication::processEvents();  // the check above runs now, not in a later test
        QVERIFY(!viewerShown);
        // The error names the module and the missing table as one message with a line break.
        QCOMPARE(m_prompt->messages(), QStringList{"Error creating report in module BuildReport.\n"
                                                   "The database has no table Expenditures."});
        QVERIFY(w->isVisible());
    }

    // The element condition evaluation fills the working database, shows its grid, and the
    // working database is emptied and closed when the window unloads.
    void elementConditionReportAndUnload()
    {
        // Drainage kind with period 2003 selected as the first rating period.
        frmReport* w = open(QStringLiteral("Drainage Element Condition Evaluation"));
        w->cboRP1->setCurrentIndex(w->cboRP1->findText(QStringLiteral("2003")));
        auto shown = std::make_shared<Shown>();
        QTimer::singleShot(0, [shown] {
            auto* v = qobject_cast<frmReportViewer*>(QApplication::activeModalWidget());
            QVERIFY(v);
            shown->kind = frmReportViewer::ReportType();
            for (const LaidPage& p : v->Pages())
                for (const LaidItem& it : p.items)
                    shown->texts << it.text;
            v->close();
        });
        w->cmdReport->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(shown->kind, QStringLiteral("Drainage Element Condition Evaluation"));
        // The 2003 North Gully rating of 5 posted in init must appear.
        for (const char* text : {"Drainage Element Condition Evaluation", "North", "Gully", "2003", "5"})
            QVERIFY2(shown->texts.contains(QLatin1String(text)), text);
        // After the build the working database stays open and holds the ratings the report used.
        QVERIFY(gReportConn.isOpen());
        QVERIFY(gReportConn.scalar(QStringLiteral("SELECT count(*) FROM ReportRatings")).toInt() > 0);
        // Closing the window is its unload: the working connection closes and its table is
        // emptied.
        w->close();
        QVERIFY(!gReportConn.isOpen());
        // Reopened here only to count, then closed again so the next test finds it as the window
        // left it.
        gReportConn.open(m_install->file(QStringLiteral("ReportData.db")));
        QCOMPARE(gReportConn.scalar(QStringLiteral("SELECT count(*) FROM ReportRatings")).toInt(), 0);
        gReportConn.close();
    }

    // The inspection-period window's Report command shows the period's unposted data.
    void unpostedDataFromTheInspectionPeriods()
    {
        // The 2005 North period, whose one posted rating is Channel 6 on n2.
        const qint32 p = gConn.scalar(QStringLiteral("SELECT InspectionID FROM InspectionPeriod WHERE InspectionYear = 2005"))
                             .toInt();
        // A rating changed after posting.
        gConn.exec(QStringLiteral("UPDATE Ratings SET Rating = 4, Posted = 0 WHERE InspectionID = ? AND PanelID = ?"),
                   {p, n2});
        // Data-entry mode is set before the inspection window is built.
        gIsDataEntry = true;
        auto* tree = new frmInspectionPd;
        tree->show();
        // Period nodes are found by "y" followed by the period's ID.
        QTreeWidgetItem* node = tree->FindNode(QStringLiteral("y%1").arg(p));
        QVERIFY(node);
        tree->tv->setCurrentItem(node);
        // With the period node current, the Report command must be usable.
        QVERIFY(tree->cmdReport->isEnabled());
        auto shown = std::make_shared<Shown>();
        QTimer::singleShot(0, [shown] {
            auto* v = qobject_cast<frmReportViewer*>(QApplication::activeModalWidget());
            QVERIFY(v);
            shown->kind = frmReportViewer::ReportType();
            for (const LaidPage& pg : v->Pages())
                for (const LaidItem& it : pg.items)
                    shown->texts << it.text;
            v->close();
        });
        tree->cmdReport->click();
        // Unposted data is its own kind, PreDataPost; the changed rating 4 for Channel on panel 2
        // must show, not the posted 6.
        QCOMPARE(shown->kind, QStringLiteral("PreDataPost"));
        for (const char* text : {"Unposted Inspection Data", "Tunnel: North", "Inspection Year: 2005", "Panel: 2",
                                 "Channel", "4"})
            QVERIFY2(shown->texts.contains(QLatin1String(text)), text);
        QVERIFY(m_prompt->messages().isEmpty());
        tree->close();
    }

    void defectSetUp()
    {
        // Defect set-up: defect pane visible, expenditure and element panes hidden, all tunnels
        // checked in sorted order.
        frmReport* w = open(QStringLiteral("Defect"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Defect Report Query"));
        QCOMPARE(w->Label6->text(),
                 QStringLiteral("Use the check boxes to select inspection years to be included in the report."));
        QVERIFY(w->picDefect->isVisible());
        QVERIFY(!w->picExpenditure->isVisible());
        QVERIFY(!w->picElements->isVisible());
        QCOMPARE(checkedTexts(w->lvTunnels), (QStringList{"Empty", "North", "South"}));
        // Four years from every period of every tunnel, 2009 included although it has no posted
        // ratings.
        QCOMPARE(w->lvDefectDates->count(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(w->lvDefectDates->item(i)->checkState(), Qt::Checked);
        QCOMPARE(w->CheckedDefectYears, (QVector<qint16>{2003, 2005, 2007, 2009}));

        // Unchecking a year takes it out; unchecking North drops its years from the list.
        w->lvDefectDates->item(1)->setCheckState(Qt::Unchecked);
        // Item 1 was 2005; CheckedDefectYears follows the check boxes at once.
        QCOMPARE(w->CheckedDefectYears, (QVector<qint16>{2003, 2007, 2009}));
        // North's 2003 and 2005 leave the list, South's 2007 and 2009 stay, and 2007 is checked
        // again even though its row was rebuilt.
        w->lvTunnels->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(w->lvDefectDates->count(), 2);
        QCOMPARE(w->lvDefectDates->item(0)->text(), QStringLiteral("2007"));
        QCOMPARE(w->lvDefectDates->item(0)->checkState(), Qt::Checked);
    }

    // Tunnel and category names are listed in the user's order, not by their stored bytes.
    void namesInTheUsersOrder()
    {
        // Names chosen so byte order would differ: lowercase after all uppercase and the umlauts
        // last.
        FixtureTunnel(QStringLiteral("zugang"));
        FixtureTunnel(QStringLiteral("\u00C4rmelkanal"));
        gConn.exec(QStringLiteral("INSERT INTO ExpenditureCats (CategoryID, Category) VALUES (1, 'pumps'), (2, ?), "
                                  "(3, 'Lights')"),
                   {QStringLiteral("\u00DCberbau")});
        frmReport* w = open(QStringLiteral("Expenditure"));
        // In the user's order "Ärmelkanal" sorts with A before "Empty", and "zugang" after
        // "South".
        QCOMPARE(checkedTexts(w->lvTunnels), (QStringList{QStringLiteral("\u00C4rmelkanal"), "Empty", "North",
                                                          "South", "zugang"}));
        QStringList categories;
        for (int i = 0; i < w->cboCategories->count(); ++i)
            categories << w->cboCategories->itemText(i);
        // The blank first entry stays first; "pumps" falls between "Lights" and "Überbau"
        // regardless of case.
        QCOMPARE(categories, (QStringList{"", "Lights", "pumps", QStringLiteral("\u00DCberbau")}));
    }

    // An element named with "&" is shown as written, not with an access key.
    void elementNamesAsWritten()
    {
        // Renames Gully so its check box text has an ampersand.
        gConn.exec(QStringLiteral("UPDATE AvailableElements SET ElementName = 'Roof&Drains' WHERE ElementID = 1"));
        frmReport* w = open(QStringLiteral("Drainage Element Condition Evaluation"));
        QStringList shown;
        // Looks the boxes up by their object name rather than through chkElement.
        for (QCheckBox* c : w->findChildren<QCheckBox*>(QStringLiteral("chkElement")))
            shown << c->text();
        // A check box shows a literal "&" only when written doubled; a single one would mark an
        // access key and vanish from view.
        QVERIFY2(shown.contains(QStringLiteral("Roof&&Drains")), qPrintable(shown.join(QLatin1Char(','))));
    }

    // Element rows: only the kind's category, on panels of the checked tunnels, all checked;
    // the periods those with posted ratings; nothing once no tunnel is checked.
    void elementRowsFollowTheTunnels()
    {
        // Drainage kind with all three tunnels checked.
        frmReport* w = open(QStringLiteral("Drainage Element Condition Evaluation"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Drainage Element Condition Evaluation Report Query"));
        QVERIFY(w->picElements->isVisible());
        // Channel (on n2) and Gully (on n1 and s1) are listed by name; Lamp is another category
        // and Sump on no panel.
        QCOMPARE(elementRows(w), (QStringList{"Channel+", "Gully+"}));
        // 2003, 2005 and 2007 have posted ratings, 2009 none, so 2009 is left out; both period
        // boxes share the same list.
        QCOMPARE(items(w->cboRP1), (QStringList{"", "2003", "2005", "2007"}));
        QCOMPARE(items(w->cboRP2), items(w->cboRP1));

        // Row 1 is Gully; unchecking North removes Channel, so Gully moves to row 0 and its typed
        // bound must move with it.
        w->txtRatingMin[1]->setText(QStringLiteral("3"));
        w->lvTunnels->topLevelItem(1)->setCheckState(0, Qt::Unchecked);  // North
        QCOMPARE(elementRows(w), (QStringList{"Gully+"}));
        QCOMPARE(w->txtRatingMin[0]->text(), QStringLiteral("3"));  // a bound typed survives the reload
        // Only South is checked now, so its one posted period, 2007, remains.
        QCOMPARE(items(w->cboRP1), (QStringList{"", "2007"}));

        // With no tunnel checked there are no element rows and both period boxes are emptied, not
        // just left blank.
        w->cmdSelNone->click();
        QVERIFY(w->chkElement.isEmpty());
        QCOMPARE(w->cboRP1->count(), 0);
        QCOMPARE(w->cboRP2->count(), 0);
        w->cmdReport->click();
        // The empty tunnel selection is refused with its own title before anything else is
        // checked.
        QCOMPARE(m_prompt->messages(), QStringList{"You must select at least one Tunnel to run a report."});
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("No Tunnel Selected"));

        // Inverting an all-unchecked list checks every tunnel again, and the rows come back, all
        // checked.
        w->cmdInvSel->click();
        QCOMPARE(elementRows(w), (QStringList{"Channel+", "Gully+"}));

        // No element of the fixture belongs to a Tiles category, so this kind gets no rows; the
        // window is never shown.
        frmReport* other = new frmReport;
        other->GetFormType(QStringLiteral("Tiles Element Condition Evaluation"));
        QVERIFY(other->chkElement.isEmpty());
        other->close();
    }

    void thirtyElementsScroll()
    {
        // Thirty more Drainage elements on n1 make 32 rows with Channel and Gully, more than the
        // pane shows.
        for (int e = 10; e < 40; ++e) {
            FixtureElement(e, QStringLiteral("E%1").arg(e), 1);
            onPanel(n1, e);
        }
        frmReport* w = open(QStringLiteral("Drainage Element Condition Evaluation"));
        QCOMPARE(w->chkElement.size(), 32);
        // Rows stand 330 twips apart, so row 29 is 29 × 330 twips below row 0, converted to
        // pixels.
        QCOMPARE(w->chkElement[29]->y() - w->chkElement[0]->y(), TwipsToPixels(29 * 330));
        QVERIFY(w->VScroll1->isEnabled());
        const int range = w->VScroll1->maximum();
        // The range is the last row's top at 31 × 330 twips plus 285 and 125 twips, less the
        // visible pane height in twips, rounded to whole twips.
        QCOMPARE(range, int(std::nearbyint(31 * 330 + 285 + 125 - PixelsToTwips(w->picElements->height()))));
        // A page step is a fifth of the range, rounded; a range of 9000 would give 1800.
        QCOMPARE(w->VScroll1->pageStep(), int(std::nearbyint(range / 5.0)));
        w->VScroll1->setValue(w->VScroll1->pageStep());
        // The scroll value is in twips; the element picture moves up by that amount in pixels.
        QCOMPARE(w->picAvailableElements->y(), -TwipsToPixels(w->VScroll1->pageStep()));
    }

    // Show Report's refusals, each before anything is prepared, in the order they are checked.
    void showReportChecks_data()
    {
        // Each row opens one kind, applies its set-up codes, presses Show Report and expects
        // exactly one message with its title.
        QTest::addColumn<QString>("kind");
        // Codes beyond those listed: "rp1:year", "min:k=text", "max:k=text" and "uncheck:k"; k is
        // a single digit read at a fixed place.
        QTest::addColumn<QStringList>("setup");  // "field:k", "box:k=text", "rp2:year", "noelements", "noyears", "notunnels"
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        // The Expenditure kind with no field checked is refused first.
        QTest::newRow("no field") << "Expenditure" << QStringList{}
                                  << "You must select at least one field to appear on the Expenditure Report"
                                  << "No Fields Selected";
        // The From box (1) holds 31 February, an impossible date, and the minimum cost box (3) bad
        // text; the date is checked first.
        QTest::newRow("31 February before a bad cost")
            << "Expenditure" << QStringList{"field:1", "box:1=2/31/2021", "box:3=abc"}
            << "You must enter a vaild date for the From Date." << "Invalid Date Entered";
        // The To box (2) is the next date checked.
        QTest::newRow("to date") << "Expenditure" << QStringList{"field:0", "box:2=someday"}
                                 << "You must enter a vaild date for the To Date." << "Invalid Date Entered";
        // "12x" is refused as a minimum cost even with a valid maximum.
        QTest::newRow("minimum cost") << "Expenditure" << QStringList{"field:2", "box:3=12x", "box:4=1"}
                                      << "You must enter a vaild numeric value for the Minimum Cost."
                                      << "Invalid Cost Entered";
        // Field 3 is checked, not Cost (2), yet the maximum is still validated; a minimum of
        // spaces passes as empty.
        QTest::newRow("maximum cost, unchecked Cost still checked")
            << "Expenditure" << QStringList{"field:3", "box:3=   ", "box:4=lots"}
            << "You must enter a vaild numeric value for the Maximum Cost." << "Invalid Cost Entered";
        // A condition evaluation with no rating period selected.
        QTest::newRow("no period") << "Drainage Element Condition Evaluation" << QStringList{}
                                   << "You must select at least one Rating Period to print the Tunnel Report"
                                   << "No Rating Period Selected";
        // Only the second period is set; that passes the period check, and the element check
        // refuses next because all elements were unchecked.
        QTest::newRow("second period alone passes")
            << "Drainage Element Condition Evaluation" << QStringList{"rp2:2005", "noelements"}
            << "You must select at least one Element to print the Tunnel Report" << "No Element Selected";
        // The Defect kind with every year unchecked; its notice uses the title "Show Report".
        QTest::newRow("no year") << "Defect" << QStringList{"noyears"}
                                 << "You must select at least one year to be included in the report."
                                 << "Show Report";
        // With both tunnels and years empty, the tunnel message wins, so tunnels are checked
        // before years.
        QTest::newRow("no tunnel first") << "Defect" << QStringList{"noyears", "notunnels"}
                                         << "You must select at least one Tunnel to run a report."
                                         << "No Tunnel Selected";
        // Costs that are not finite numbers.
        const QString minimum = QStringLiteral("You must enter a vaild numeric value for the Minimum Cost.");
        // Each text below parses as a floating value or overflows to one, yet none is a finite
        // cost; every one is tried in both boxes.
        const QString maximum = QStringLiteral("You must enter a vaild numeric value for the Maximum Cost.");
        // The maximum rows put a valid 1 in the minimum so the maximum is the first box refused.
        for (const char* text : {"inf", "nan", "1e999", "-Infinity"}) {
            QTest::newRow(qPrintable(QStringLiteral("minimum cost %1").arg(QLatin1String(text))))
                << "Expenditure" << QStringList{"field:2", QStringLiteral("box:3=%1").arg(QLatin1String(text))}
                << minimum << "Invalid Cost Entered";
            QTest::newRow(qPrintable(QStringLiteral("maximum cost %1").arg(QLatin1String(text))))
                << "Expenditure" << QStringList{"field:2", "box:3=1", QStringLiteral("box:4=%1").arg(QLatin1String(text))}
                << maximum << "Invalid Cost Entered";
        }
        // Element bounds: a rating from 0 to 9, the element and the box named. Rows: Channel, Gully.
        const QString ece = QStringLiteral("Drainage Element Condition Evaluation");
        // Row 0 is Channel, row 1 Gully, as in elementRowsFollowTheTunnels; the message names the
        // element and which bound.
        QTest::newRow("minimum not a number")
            << ece << QStringList{"rp1:2003", "min:0=x"}
            << "The Min rating of the element 'Channel' must be a number from 0 to 9." << "Invalid Rating Entered";
        QTest::newRow("maximum above 9")
            << ece << QStringList{"rp1:2003", "max:1=12"}
            << "The Max rating of the element 'Gully' must be a number from 0 to 9." << "Invalid Rating Entered";
        // Channel is unchecked yet its bound of -1 is still refused.
        QTest::newRow("below 0, element not checked")
            << ece << QStringList{"rp1:2003", "uncheck:0", "max:0=-1"}
            << "The Max rating of the element 'Channel' must be a number from 0 to 9." << "Invalid Rating Entered";
        // "nan" is refused like any text outside 0 to 9.
        QTest::newRow("not finite")
            << ece << QStringList{"rp1:2003", "min:1=nan"}
            << "The Min rating of the element 'Gully' must be a number from 0 to 9." << "Invalid Rating Entered";
    }
    // Runs one row of showReportChecks_data against a fresh window.
    void showReportChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, setup);
        QFETCH(QString, message);
        QFETCH(QString, title);
        frmReport* w = open(kind);
        // Each code is applied in order, so later codes see the state earlier ones left.
        for (const QString& s : setup) {
            if (s.startsWith(QLatin1String("field:")))
                w->chkExpField[s.mid(6).toInt()]->setChecked(true);
            else if (s.startsWith(QLatin1String("box:")))
                w->txtExpCriteria[s.mid(4, 1).toInt()]->setText(s.mid(6));
            else if (s.startsWith(QLatin1String("rp2:")))
                w->cboRP2->setCurrentText(s.mid(4));
            else if (s.startsWith(QLatin1String("rp1:")))
                w->cboRP1->setCurrentIndex(w->cboRP1->findText(s.mid(4)));
            else if (s.startsWith(QLatin1String("min:")))
                w->txtRatingMin[s.mid(4, 1).toInt()]->setText(s.mid(6));
            else if (s.startsWith(QLatin1String("max:")))
                w->txtRatingMax[s.mid(4, 1).toInt()]->setText(s.mid(6));
            else if (s.startsWith(QLatin1String("uncheck:")))
                w->chkElement[s.mid(8).toInt()]->setChecked(false);
            else if (s == QLatin1String("noelements"))
                for (QCheckBox* c : w->chkElement)
                    c->setChecked(false);
            else if (s == QLatin1String("noyears"))
                for (int i = 0; i < w->lvDefectDates->count(); ++i)
                    w->lvDefectDates->item(i)->setCheckState(Qt::Unchecked);
            else if (s == QLatin1String("notunnels"))
                w->cmdSelNone->click();
        }
        // Queued before the click, so a viewer that did come up would be recorded and closed.
        const auto shown = whenShown();
        w->cmdReport->click();
        // Without a viewer the timer has not run yet; running it now keeps it from firing in a
        // later test.
        QCoreApplication::processEvents();
        QCOMPARE(m_prompt->messages(), QStringList{message});
        QCOMPARE(m_prompt->calls.last().title, title);
        QVERIFY(w->isVisible());
        // An empty kind means no viewer was shown.
        QCOMPARE(shown->kind, QString());
        // Refused before any work: the working database was not filled.
        if (gReportConn.isOpen())
            QCOMPARE(gReportConn.scalar(QStringLiteral("SELECT count(*) FROM ReportRatings")).toInt(), 0);
    }

    // A date picked in a chooser is that date, shown with its four-digit year; a two-digit year
    // typed is this century's; a saved definition keeps the dates and gives them back. In en_US,
    // de_DE and C set as the program's locale, and in the system's locale as the process got it.
    void datesPickedAndTyped_data()
    {
        // An empty locale leaves the process's own locale as the default.
        QTest::addColumn<QString>("locale");  // "" the system's
        QTest::addColumn<QString>("dates");   // from, to, both, typed
        QTest::addColumn<QStringList>("costs");
        // Each locale gets all four date cases.
        for (const char* locale : {"en_US", "de_DE", "C", ""}) {
            const QString l = QLatin1String(locale);
            const QString name = l.isEmpty() ? QStringLiteral("system") : l;
            // From 1 January 2004 keeps the 2004 and 2005 costs: $20, $300, $500.
            QTest::newRow(qPrintable(name + QStringLiteral(" from"))) << l << "from"
                                                                      << QStringList{"$20.00", "$300.00", "$500.00"};
            // To 31 December 2004 keeps 2003 and 2004: $1, $20, $300.
            QTest::newRow(qPrintable(name + QStringLiteral(" to"))) << l << "to"
                                                                    << QStringList{"$1.00", "$20.00", "$300.00"};
            // Both bounds keep only the two 2004 costs.
            QTest::newRow(qPrintable(name + QStringLiteral(" both"))) << l << "both"
                                                                      << QStringList{"$20.00", "$300.00"};
            // "02/03/04" typed as the To date is 3 February or 2 March 2004 depending on the
            // locale's order; both readings keep $1 (June 2003) and $20 (3 February 2004) and drop
            // $300.
            QTest::newRow(qPrintable(name + QStringLiteral(" typed"))) << l << "typed"
                                                                       << QStringList{"$1.00", "$20.00"};
        }
    }
    // Four expenditures straddle the bounds; the report's costs must match whichever bounds were
    // picked or typed.
    void datesPickedAndTyped()
    {
        QFETCH(QString, locale);
        QFETCH(QString, dates);
        QFETCH(QStringList, costs);
        if (!locale.isEmpty())
            QLocale::setDefault(QLocale(locale));
        gConn.exec(QStringLiteral("INSERT INTO ExpenditureCats (CategoryID, Category) VALUES (7, 'Pumps')"));
        // One row per year boundary: 1 in 2003, 20 early 2004, 300 mid 2004, 500 in 2005.
        for (const auto& [date, cost] : {std::pair{"2003-06-01", 1}, std::pair{"2004-02-03", 20},
                                         std::pair{"2004-07-01", 300}, std::pair{"2005-06-01", 500}})
            gConn.exec(QStringLiteral("INSERT INTO Expenditures (TunnelID, Cost, [Date], CategoryID) VALUES (?, ?, ?, 7)"),
                       {north, cost, QLatin1String(date)});
        const QStringList all{"$1.00", "$20.00", "$300.00", "$500.00"};
        // Keeps only the known amounts, in the fixed order of all, so other texts and the report's
        // order do not matter.
        auto amounts = [&all](const QStringList& texts) {
            QStringList out;
            for (const QString& a : all)
                if (texts.contains(a))
                    out << a;
            return out;
        };

        frmReport* w = open(QStringLiteral("Expenditure"));
        // Fields 1 and 2, the date and the cost, are shown.
        w->chkExpField[1]->setChecked(true);
        w->chkExpField[2]->setChecked(true);
        // Picking in a chooser fills the matching criteria box, From in box 1 and To in box 2.
        if (dates == QLatin1String("from") || dates == QLatin1String("both"))
            w->dtFromDate->setDate(QDate(2004, 1, 1));
        if (dates == QLatin1String("to") || dates == QLatin1String("both"))
            w->dtToDate->setDate(QDate(2004, 12, 31));
        if (dates == QLatin1String("typed"))
            w->txtExpCriteria[2]->setText(QStringLiteral("02/03/04"));  // 3 February or 2 March 2004
        // A picked date must show its four-digit year in the box in every locale; a typed one is
        // left as typed.
        for (int k : {1, 2})
            if (!w->txtExpCriteria[k]->text().isEmpty() && dates != QLatin1String("typed"))
                QVERIFY2(w->txtExpCriteria[k]->text().contains(QLatin1String("2004")),
                         qPrintable(w->txtExpCriteria[k]->text()));
        auto shown = whenShown();
        w->cmdReport->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(amounts(shown->texts), costs);

        // Saved, the dates are stored as they are; opened again, they filter the same rows.
        answerName(QStringLiteral("Dates"));
        // Saved under "Dates"; the table must then hold one row.
        w->mnuSave_Click();
        const QStringList stored = Rows(QStringLiteral("SELECT DateFrom, DateTo FROM ExpenditureRpt"));
        QCOMPARE(stored.size(), 1);
        // Each stored bound is null or an ISO date of 2004, whatever the locale; the typed case
        // stores 2004-02-03 or 2004-03-02.
        for (const QString& d : stored.first().split(QLatin1Char('|')))
            QVERIFY2(d == QLatin1String("<null>") || d.startsWith(QLatin1String("2004-")), qPrintable(stored.first()));
        w->close();
        // A fresh window proves the dates come from the stored row, not from the first window.
        frmReport* again = open(QStringLiteral("Expenditure"));
        answerName(QStringLiteral("Dates"));
        again->mnuOpen_Click();
        // Boxes filled from the stored dates show the year 2004 in the current locale.
        for (int k : {1, 2})
            QVERIFY2(again->txtExpCriteria[k]->text().isEmpty() || again->txtExpCriteria[k]->text().contains(QLatin1String("2004")),
                     qPrintable(again->txtExpCriteria[k]->text()));
        shown = whenShown();
        // The reopened definition must filter to the same costs as before saving.
        again->cmdReport->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(amounts(shown->texts), costs);
    }

    // An expenditure stored with a time of day (as an import or another program writes it) is on its day: a
    // To date of that day takes it in, a From date of the day after leaves it out, and it is totalled and
    // grouped under its day's month.
    void aDateWithATimeIsOnItsDay_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("criteria");  // "to", "both" (from and to the same day), "after", "month"
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("left");
        // The same day written with a space, with a T, with milliseconds, with a -05:00 offset and
        // as a bare date.
        for (const char* stored : {"2020-03-31 14:30:00", "2020-03-31T14:30:00", "2020-03-31T00:00:00.000",
                                   "2020-03-31T23:30:00-05:00", "2020-03-31"}) {
            const QString s = QLatin1String(stored);
            // To 31 March keeps $5 (30 March) and the stored $77, totalling $82, and leaves out $9
            // of 1 April.
            QTest::newRow(qPrintable(s + QStringLiteral(" to"))) << s << "to" << QStringList{"$5.00", "$77.00", "$82.00"}
                                                                << QStringList{"$9.00"};
            // From and To both 31 March keep only $77; $82 would be the two-row total and must not
            // appear.
            QTest::newRow(qPrintable(s + QStringLiteral(" both"))) << s << "both" << QStringList{"$77.00"}
                                                                  << QStringList{"$5.00", "$9.00", "$82.00"};
            // From 1 April keeps only $9; the row at 23:30 on 31 March is left out despite its
            // -05:00 offset, so the written day counts, not the instant.
            QTest::newRow(qPrintable(s + QStringLiteral(" after"))) << s << "after" << QStringList{"$9.00"}
                                                                   << QStringList{"$5.00", "$77.00"};
            // Grouped by month, with To 31 March, March shows the total $82 and April with its $9
            // never appears.
            QTest::newRow(qPrintable(s + QStringLiteral(" month"))) << s << "month"
                                                                   << QStringList{"March", "$82.00"}
                                                                   << QStringList{"April", "$9.00"};
        }
    }
    void aDateWithATimeIsOnItsDay()
    {
        QFETCH(QString, stored);
        QFETCH(QString, criteria);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, left);
        // en_US is fixed so "$" amounts and month names read as the data rows expect.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        gConn.exec(QStringLiteral("INSERT INTO ExpenditureCats (CategoryID, Category) VALUES (7, 'Pumps')"));
        // The stored value varies per row; the rows around it sit a day before and a day after.
        for (const auto& [date, cost] : {std::pair{QStringLiteral("2020-03-30"), 5}, std::pair{stored, 77},
                                         std::pair{QStringLiteral("2020-04-01T08:00:00"), 9}})
            gConn.exec(QStringLiteral("INSERT INTO Expenditures (TunnelID, Cost, [Date], CategoryID) VALUES (?, ?, ?, 7)"),
                       {north, cost, date});
        frmReport* w = open(QStringLiteral("Expenditure"));
        // Date and Cost shown.
        for (int k : {1, 2})
            w->chkExpField[k]->setChecked(true);
        if (criteria == QLatin1String("after")) {
            w->dtFromDate->setDate(QDate(2020, 4, 1));
        } else {
            w->dtToDate->setDate(QDate(2020, 3, 31));
            if (criteria == QLatin1String("both"))
                w->dtFromDate->setDate(QDate(2020, 3, 31));
        }
        // optGroupBy[1] is grouping by month, the choice stored as "Month" in
        // savedExpenditureDefinition.
        if (criteria == QLatin1String("month"))
            w->optGroupBy[1]->setChecked(true);
        auto report = whenShown();
        w->cmdReport->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        // On failure the message lists every text of the report, joined by "|".
        for (const QString& text : shown)
            QVERIFY2(report->texts.contains(text), qPrintable(text + QStringLiteral(" missing: ") + report->texts.join(QLatin1Char('|'))));
        for (const QString& text : left)
            QVERIFY2(!report->texts.contains(text), qPrintable(text + QStringLiteral(" shown: ") + report->texts.join(QLatin1Char('|'))));
    }

    // A name that is the same as a saved one to the program's rule for names is that definition:
    // saving under it asks before replacing it, and nothing is deleted without the question;
    // opening and deleting find it under either spelling.
    void savingUnderTheSameName_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("typed");
        // "Straße" matches "STRASSE" only under full case folding, where ß becomes "ss".
        QTest::newRow("case") << "Q1" << "q1";
        QTest::newRow("full case folding") << "STRASSE" << QStringLiteral("Stra\u00DFe");
        // The exact spelling must ask too, just as the other spellings do.
        QTest::newRow("exactly") << "Q1" << "Q1";
    }
    void savingUnderTheSameName()
    {
        QFETCH(QString, saved);
        QFETCH(QString, typed);
        // The first save stores the name as spelled in saved.
        frmReport* w = open(QStringLiteral("Defect"));
        answerName(saved);
        w->mnuSave_Click();
        QCOMPARE(Rows(QStringLiteral("SELECT Name FROM DefectRpt")), QStringList{saved});

        // Declining the overwrite keeps the stored row and its spelling.
        m_prompt->answer(MsgAnswer::No);
        answerName(typed);
        w->mnuSave_Click();
        // The question quotes the stored spelling, not the one typed.
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Are you sure you want to overwrite '%1'?").arg(saved)});
        QCOMPARE(Rows(QStringLiteral("SELECT Name FROM DefectRpt")), QStringList{saved});

        // Unchecking South before the agreed overwrite shows the new tunnel rows replace the old.
        w->lvTunnels->topLevelItem(2)->setCheckState(0, Qt::Unchecked);  // South
        m_prompt->answer(MsgAnswer::Yes);
        answerName(typed);
        w->mnuSave_Click();
        // Two questions in all: the declined one and the agreed one.
        QCOMPARE(m_prompt->messages().size(), 2);
        // After replacing, the stored spelling is the typed one.
        QCOMPARE(Rows(QStringLiteral("SELECT Name FROM DefectRpt")), QStringList{typed});
        const QString key = gConn.scalar(QStringLiteral("SELECT ID FROM DefectRpt")).toString();
        // All tunnel rows belong to the one remaining definition, and only Empty and North, 2
        // rows.
        QCOMPARE(Rows(QStringLiteral("SELECT DISTINCT ID FROM DefectRptTunnels")), QStringList{key});
        QCOMPARE(CountRows(QStringLiteral("DefectRptTunnels")), 2);

        // Opened under the first spelling after checking all tunnels, the definition's tunnels
        // come back.
        answerName(saved);
        w->cmdSelAll->click();
        w->mnuOpen_Click();
        QCOMPARE(checkedTexts(w->lvTunnels), (QStringList{"Empty", "North"}));
        m_prompt->answer(MsgAnswer::Yes);
        answerName(saved);
        // Deletion under the first spelling removes the definition stored under the other and its
        // tunnel rows.
        w->mnuDelete_Click();
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("Are you sure you want to remove the report '%1'?").arg(saved));
        QCOMPARE(CountRows(QStringLiteral("DefectRpt")) + CountRows(QStringLiteral("DefectRptTunnels")), 0);
    }

    // Another program saves a definition of the name while the name dialog is open: the save
    // asks before replacing it, whether the name was new or its overwrite was agreed to.
    void anotherUsersSaveOfTheNameIsAskedAbout_data()
    {
        // Whether Q1 was saved by this window before the racing save.
        QTest::addColumn<bool>("savedBefore");
        QTest::addColumn<int>("answer");
        // "mine" means tunnel rows exist, since the other program's row has none.
        QTest::addColumn<QString>("stored");  // whose definition of Q1 is stored
        QTest::newRow("new name, yes") << false << int(MsgAnswer::Yes) << "mine";
        QTest::newRow("new name, no") << false << int(MsgAnswer::No) << "theirs";
        QTest::newRow("overwrite agreed, yes") << true << int(MsgAnswer::Yes) << "mine";
        QTest::newRow("overwrite agreed, no") << true << int(MsgAnswer::No) << "theirs";
    }
    void anotherUsersSaveOfTheNameIsAskedAbout()
    {
        QFETCH(bool, savedBefore);
        QFETCH(int, answer);
        QFETCH(QString, stored);
        frmReport* w = open(QStringLiteral("Defect"));
        // A first save of Q1; Yes here answers the overwrite question the second save asks.
        if (savedBefore) {
            answerName(QStringLiteral("Q1"));
            w->mnuSave_Click();
            m_prompt->answer(MsgAnswer::Yes);  // overwrite
        }
        // Theirs replaces any Q1 under a new key, without tunnels.
        QString shellError;
        // Inside the name dialog, before OK, the shell as another program replaces every
        // definition with a new Q1 without tunnels.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<frmSaveRpt*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            shellError = RunSqliteShell(m_install->dbPath(),
                                        QStringLiteral("DELETE FROM DefectRptTunnels; DELETE FROM DefectRpt; "
                                                       "INSERT INTO DefectRpt (Name) VALUES ('Q1');"));
            dialog->cboRptName->setEditText(QStringLiteral("Q1"));
            dialog->cmdOk->click();
        });
        // This answer decides the question about the other program's save.
        m_prompt->answer(MsgAnswer(answer));
        w->mnuSave_Click();
        // An empty string means the shell ran without error.
        QCOMPARE(shellError, QString());
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("The report 'Q1' was saved by another user after you "
                                                             "chose the name. Replace it with yours?"));
        // Either way one Q1 remains; its tunnel rows show whose it is.
        QCOMPARE(CountRows(QStringLiteral("DefectRpt")), 1);
        QCOMPARE(CountRows(QStringLiteral("DefectRptTunnels")) > 0 ? QStringLiteral("mine") : QStringLiteral("theirs"),
                 stored);
    }

    // A definition another program saves under the name while "remove?" is open stays.
    void aDeletionLeavesADefinitionSavedDuringItsQuestion()
    {
        // Q1 is saved first with all tunnels.
        frmReport* w = open(QStringLiteral("Defect"));
        answerName(QStringLiteral("Q1"));
        w->mnuSave_Click();
        QString shellError;
        // While the remove question is open, the other program inserts "q1", a name the same under
        // the program's rule; then Yes.
        m_prompt->handler = [&](const PromptCall&) -> QVariant {
            shellError = RunSqliteShell(m_install->dbPath(), QStringLiteral("INSERT INTO DefectRpt (Name) VALUES ('q1')"));
            return QVariant::fromValue(int(MsgAnswer::Yes));
        };
        answerName(QStringLiteral("Q1"));
        w->mnuDelete_Click();
        QCOMPARE(shellError, QString());
        // Only the remove question is asked.
        QCOMPARE(m_prompt->messages(), QStringList{"Are you sure you want to remove the report 'Q1'?"});
        // Q1 and its tunnel rows are gone while the later "q1" stays.
        QCOMPARE(Rows(QStringLiteral("SELECT Name FROM DefectRpt")), QStringList{"q1"});
        QCOMPARE(CountRows(QStringLiteral("DefectRptTunnels")), 0);
    }

    // The unposted-data report that cannot be built says where, as every report does.
    void unpostedDataFailure()
    {
        // The 2005 North period, its ratings all marked unposted below so it has unposted data to
        // report.
        const qint32 p = gConn.scalar(QStringLiteral("SELECT InspectionID FROM InspectionPeriod WHERE InspectionYear = 2005"))
                             .toInt();
        gConn.exec(QStringLiteral("UPDATE Ratings SET Posted = 0 WHERE InspectionID = ?"), {p});
        gIsDataEntry = true;
        auto* tree = new frmInspectionPd;
        tree->show();
        QTreeWidgetItem* node = tree->FindNode(QStringLiteral("y%1").arg(p));
        QVERIFY(node);
        tree->tv->setCurrentItem(node);
        // Dropped after the window is set up, so only the build fails.
        gConn.exec(QStringLiteral("DROP TABLE DefectQuantity"));
        const auto shown = whenShown();
        tree->cmdReport->click();
        QCoreApplication::processEvents();
        // The failure names BuildReport and the missing table, as the expenditure failure does.
        QCOMPARE(m_prompt->messages(), QStringList{"Error creating report in module BuildReport.\n"
                                                   "The database has no table DefectQuantity."});
        QVERIFY(shown->texts.isEmpty());  // no report, and never an older one
        QCOMPARE(shown->kind, QString());  // and no empty viewer either
        tree->close();
    }

    // Preparing a report (rows read, report built, pages counted) is one piece of work the user
    // can cancel: then nothing is shown and nothing said.
    void cancellingTheReport_data()
    {
        // The progress step at which the scripted progress cancels; 0 never cancels.
        QTest::addColumn<int>("cancelAt");
        QTest::newRow("reading the rows") << 1;
        QTest::newRow("counting the pages") << 4;
        QTest::newRow("not cancelled") << 0;
    }
    void cancellingTheReport()
    {
        QFETCH(int, cancelAt);
        gConn.exec(QStringLiteral("INSERT INTO ExpenditureCats (CategoryID, Category) VALUES (7, 'Pumps')"));
        // 2,500 North rows with costs 1 to 2,500, enough for several progress steps while rows are
        // read.
        gConn.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                                  "INSERT INTO Expenditures (TunnelID, Cost, [Date], CategoryID) "
                                  "SELECT ?, i, '2004-05-06', 7 FROM n"),
                   {north});
        frmReport* w = open(QStringLiteral("Expenditure"));
        w->chkExpField[2]->setChecked(true);
        // Counts begun, ended and steps, and cancels at cancelAt.
        ScriptedProgress progress(cancelAt);
        // Cleared first, so a report found afterwards can only be from this run.
        frmReportViewer::ClearReport();
        const auto shown = whenShown();
        w->cmdReport->click();
        QCoreApplication::processEvents();
        QVERIFY(m_prompt->messages().isEmpty());
        // One piece of work begins and ends once, whether cancelled or not.
        QCOMPARE(progress.begun, QStringList{"Preparing the report..."});
        QCOMPARE(progress.ended, 1);
        if (cancelAt > 0) {
            // Cancelling stops at that step: no viewer and no current report.
            QCOMPARE(progress.steps, cancelAt);
            QCOMPARE(shown->kind, QString());
            QVERIFY(!frmReportViewer::CurrentReport());
        } else {
            QVERIFY(progress.steps >= 3);  // 1,000 and 2,000 rows read, then pages
            QCOMPARE(shown->kind, QStringLiteral("Expenditure shown"));
            // "$2,500.00" is the largest single cost, so the last row read appears.
            QVERIFY(shown->texts.contains(QStringLiteral("$2,500.00")));
        }
        QVERIFY(w->isVisible());
    }

    // A definition of each kind saved and opened again in a new window; a name with a quote.
    void savedExpenditureDefinition()
    {
        // Pumps is category 7, the value a saved FilterBy takes.
        gConn.exec(QStringLiteral("INSERT INTO ExpenditureCats (CategoryID, Category) VALUES (7, 'Pumps'), (8, 'Lights')"));
        frmReport* w = open(QStringLiteral("Expenditure"));
        // Fields 0 and 2 checked: stored as FCategory 1, FDate 0, FCost 1, FComments 0.
        w->chkExpField[0]->setChecked(true);
        w->chkExpField[2]->setChecked(true);
        w->cboCategories->setCurrentIndex(w->cboCategories->findText(QStringLiteral("Pumps")));
        w->txtExpCriteria[0]->setText(QStringLiteral("Pumps"));
        w->txtExpCriteria[1]->setText(QStringLiteral("2021-01-31"));
        // "1,250.5" is stored as 1250.5, the group separator dropped; the To date and maximum stay
        // null.
        w->txtExpCriteria[3]->setText(QStringLiteral("1,250.5"));
        w->optGroupBy[1]->setChecked(true);
        // Empty is unchecked, so only North and South are stored as tunnels.
        w->lvTunnels->topLevelItem(0)->setCheckState(0, Qt::Unchecked);  // Empty
        // The quote in the name must survive storing, the overwrite question and deleting.
        answerName(QStringLiteral("O'Brien's pumps"));
        w->mnuSave_Click();
        QCOMPARE(w->RptName, QStringLiteral("O'Brien's pumps"));
        QCOMPARE(Rows(QStringLiteral("SELECT Name, FCategory, FDate, FCost, FComments, FilterBy, DateFrom, DateTo, Min, "
                                     "Max, GroupBy FROM ExpenditureRpt")),
                 QStringList{"O'Brien's pumps|1|0|1|0|7|2021-01-31|<null>|1250.5|<null>|Month"});
        QCOMPARE(Rows(QStringLiteral("SELECT TunnelID FROM ExpenditureRptTunnels ORDER BY 1")),
                 (QStringList{QString::number(north), QString::number(south)}));
        w->close();

        frmReport* again = open(QStringLiteral("Expenditure"));
        answerName(QStringLiteral("O'Brien's pumps"));
        again->mnuOpen_Click();
        QVERIFY(again->chkExpField[0]->isChecked() && !again->chkExpField[1]->isChecked());
        QVERIFY(again->chkExpField[2]->isChecked() && !again->chkExpField[3]->isChecked());
        QCOMPARE(again->cboCategories->currentText(), QStringLiteral("Pumps"));
        QCOMPARE(again->txtExpCriteria[0]->text(), QStringLiteral("Pumps"));
        // The stored ISO date is shown in the short date form of the locale.
        QCOMPARE(again->txtExpCriteria[1]->text(), ShortDateText(QDate(2021, 1, 31)));
        QCOMPARE(again->txtExpCriteria[2]->text(), QString());
        // The minimum is compared as a number, since its shown form may use the locale's
        // separators.
        QCOMPARE(ReadCriteriaNumber(again->txtExpCriteria[3]->text()), 1250.5);
        QVERIFY(again->optGroupBy[1]->isChecked());
        QCOMPARE(checkedTexts(again->lvTunnels), (QStringList{"North", "South"}));

        // Overwriting asks first; the definition gets a new key and only its new tunnel rows.
        const qint64 oldKey = gConn.scalar(QStringLiteral("SELECT ID FROM ExpenditureRpt")).toLongLong();
        again->lvTunnels->topLevelItem(2)->setCheckState(0, Qt::Unchecked);  // South
        m_prompt->answer(MsgAnswer::Yes);
        answerName(QStringLiteral("O'Brien's pumps"));
        again->mnuSave_Click();
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("Are you sure you want to overwrite 'O'Brien's pumps'?"));
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Save Report"));
        const qint64 newKey = gConn.scalar(QStringLiteral("SELECT ID FROM ExpenditureRpt")).toLongLong();
        QVERIFY(newKey != oldKey);
        // Only the new key's rows remain, and only North.
        QCOMPARE(Rows(QStringLiteral("SELECT ID, TunnelID FROM ExpenditureRptTunnels")),
                 QStringList{QStringLiteral("%1|%2").arg(newKey).arg(north)});

        // Deleting asks, then removes the definition and its rows; a missing name is refused.
        answerName(QStringLiteral("nothing like it"));
        again->mnuDelete_Click();
        QCOMPARE(m_prompt->messages().last(),
                 QStringLiteral("The report 'nothing like it' does not exist.  Please select a report from the dropdown list."));
        m_prompt->answer(MsgAnswer::Yes);
        answerName(QStringLiteral("O'Brien's pumps"));
        again->mnuDelete_Click();
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("Are you sure you want to remove the report 'O'Brien's pumps'?"));
        // Both the definition and its tunnel rows are gone.
        QCOMPARE(CountRows(QStringLiteral("ExpenditureRpt")) + CountRows(QStringLiteral("ExpenditureRptTunnels")), 0);

        answerName(QStringLiteral("gone"));
        again->mnuOpen_Click();
        // Opening a missing name is refused with its own message.
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("Could not find Report 'gone'"));
    }

    void savedElementDefinition()
    {
        // Period 2003; row 0 is Channel and row 1 Gully.
        frmReport* w = open(QStringLiteral("Drainage Element Condition Evaluation"));
        w->cboRP1->setCurrentIndex(w->cboRP1->findText(QStringLiteral("2003")));
        // Channel's min 2 is stored although it is excluded.
        w->chkElement[0]->setChecked(false);  // Channel: bounds but not included
        w->txtRatingMin[0]->setText(QStringLiteral("2"));
        w->txtRatingMax[1]->setText(QStringLiteral("8"));
        answerName(QStringLiteral("Drains"));
        w->mnuSave_Click();
        // RatingPd2 is null since the second period box was left blank.
        QCOMPARE(Rows(QStringLiteral("SELECT Name, RatingPd1, RatingPd2 FROM TunnelRpt")),
                 QStringList{"Drains|2003|<null>"});
        // Gully (1) included with max 8 and min null; Channel (2) excluded with min 2.
        QCOMPARE(Rows(QStringLiteral("SELECT ElementID, Include, Min, Max FROM TunnelRptElements ORDER BY 1")),
                 (QStringList{"1|1|<null>|8", "2|0|2|<null>"}));
        w->close();

        frmReport* again = open(QStringLiteral("Drainage Element Condition Evaluation"));
        // Select None first, so the definition's tunnels, all three, must be restored by opening.
        again->cmdSelNone->click();
        answerName(QStringLiteral("Drains"));
        again->mnuOpen_Click();
        QCOMPARE(checkedTexts(again->lvTunnels), (QStringList{"Empty", "North", "South"}));
        QCOMPARE(again->cboRP1->currentText(), QStringLiteral("2003"));
        // Opening restores each row's check and its bounds.
        QCOMPARE(elementRows(again), (QStringList{"Channel-", "Gully+"}));
        QCOMPARE(again->txtRatingMin[0]->text(), QStringLiteral("2"));
        QCOMPARE(again->txtRatingMax[1]->text(), QStringLiteral("8"));
    }

    void savedDefectDefinition()
    {
        frmReport* w = open(QStringLiteral("Defect"));
        // Unchecking South leaves the years 2003 and 2005; unchecking 2003 leaves only 2005 to
        // store.
        w->lvTunnels->topLevelItem(2)->setCheckState(0, Qt::Unchecked);  // South
        w->lvDefectDates->item(0)->setCheckState(Qt::Unchecked);         // 2003
        answerName(QStringLiteral("Recent"));
        w->mnuSave_Click();
        QCOMPARE(Rows(QStringLiteral("SELECT InspYear FROM DefectRptInspections")), QStringList{"2005"});
        w->close();

        frmReport* again = open(QStringLiteral("Defect"));
        answerName(QStringLiteral("Recent"));
        again->mnuOpen_Click();
        QCOMPARE(checkedTexts(again->lvTunnels), (QStringList{"Empty", "North"}));
        // The reopened list holds North's two years, 2003 unchecked and 2005 checked.
        QCOMPARE(again->lvDefectDates->count(), 2);
        QCOMPARE(again->lvDefectDates->item(0)->checkState(), Qt::Unchecked);
        QCOMPARE(again->lvDefectDates->item(1)->checkState(), Qt::Checked);

        // Cancel writes nothing.
        QTimer::singleShot(0, [] { qobject_cast<frmSaveRpt*>(QApplication::activeModalWidget())->cmdCancel->click(); });
        // RptName comes out empty and the one stored definition stays.
        again->mnuSave_Click();
        QCOMPARE(again->RptName, QString());
        QCOMPARE(CountRows(QStringLiteral("DefectRpt")), 1);
    }
};

// Creates the QApplication the windows need and runs every slot of TestFrmReport.
QTEST_MAIN(TestFrmReport)
#include "tst_frmreport.moc"
