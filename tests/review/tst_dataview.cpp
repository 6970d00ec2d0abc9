// The review window: periods side by side, shading from the later period, the rows of the
// current panel, comments and defects, repair logs and emergencies, custom data tabs, the
// media and print commands, reloads, rights and unloading.

#include "db.h"
#include "fixtures.h"
#include "forms.h"
#include "frmDataView.h"
#include "frmTunnelSpecs.h"
#include "globals.h"
#include "helpers.h"
#include "krverror.h"
#include "alteredtexts.h"
#include "otherprogram.h"
#include "prompt.h"
#include "reviewforms.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "testinstall.h"
#include "zvmap.h"
#include "frmViewSystem.h"

#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace {

// What the stand-ins of other libraries' windows were asked to do, in order.
QStringList gCalls;

// A window of a later library, as far as the review uses it.
class FakeForm : public KrvForm<QDialog> {
    Q_OBJECT
public:
    // The name given here comes back from objectName(), which prefixes every entry this class
    // logs, so the expected lines read like "frmImages.LoadForm(...)".
    explicit FakeForm(const QString& name) : KrvForm<QDialog>(name) {}

    // Every LoadForm fails.
    static inline bool failLoad = false;

    // The photo and sketch viewer form of LoadForm. It logs
    // "name.LoadForm(index,sketch,panel,element,inspection)", for example
    // "frmImages.LoadForm(0,true,<West>,2,<2024>)" for a sketch, and then shows the window so it
    // counts as open.
    Q_INVOKABLE void LoadForm(qint16 index, bool sketch, qint32 panelId, qint32 elementId, qint32 inspectionId)
    {
        // The flag is checked before anything is logged or shown, so a failing load leaves gCalls
        // unchanged and opens no window; videoAndFailingViewers counts on both.
        if (failLoad)
            throw KrvError(53, QStringLiteral("File not found"));
        gCalls << QStringLiteral("%1.LoadForm(%2,%3,%4,%5,%6)")
                      .arg(objectName())
                      .arg(index)
                      .arg(sketch ? "true" : "false")
                      .arg(panelId)
                      .arg(elementId)
                      .arg(inspectionId);
        show();
    }
    // The overload reached when one element has several posted photos (frmMultImg in
    // mediaButtonsFollowPostedMedia); the sketch flag comes last here. This overload does not look
    // at failLoad.
    Q_INVOKABLE void LoadForm(qint32 panelId, qint32 elementId, qint32 inspectionId, bool sketch)
    {
        gCalls << QStringLiteral("%1.LoadForm(%2,%3,%4,%5)")
                      .arg(objectName())
                      .arg(panelId)
                      .arg(elementId)
                      .arg(inspectionId)
                      .arg(sketch ? "true" : "false");
        show();
    }
    // Three ids and nothing else; the video viewer is opened this way, and it honours failLoad
    // like the six-argument form.
    Q_INVOKABLE void LoadForm(qint32 panelId, qint32 elementId, qint32 inspectionId)
    {
        if (failLoad)
            throw KrvError(53, QStringLiteral("File not found"));
        gCalls << QStringLiteral("%1.LoadForm(%2,%3,%4)").arg(objectName()).arg(panelId).arg(elementId).arg(inspectionId);
        show();
    }
    // The key plan print form is called this way. It logs the caller's objectName, or "null" when
    // no caller is passed. It does not show itself: the caller's exec() is logged as a separate
    // entry.
    Q_INVOKABLE void LoadForm(qint32 tunnelId, qint32 first, qint32 second, QWidget* caller)
    {
        gCalls << QStringLiteral("%1.LoadForm(%2,%3,%4,%5)")
                      .arg(objectName())
                      .arg(tunnelId)
                      .arg(first)
                      .arg(second)
                      .arg(caller ? caller->objectName() : QStringLiteral("null"));
    }
    // Takes the kind by non-const reference and returns an empty string; only the logged kind,
    // "Defect" for the defect report, is checked.
    Q_INVOKABLE QString GetFormType(QString& kind)
    {
        gCalls << QStringLiteral("%1.GetFormType(%2)").arg(objectName(), kind);
        return QString();
    }
    // Logs and returns at once without running an event loop, so a modal open of a print or report
    // form never blocks the test; the logged ".exec" entry shows that it was reached.
    int exec() override
    {
        gCalls << objectName() + QStringLiteral(".exec");
        return 0;
    }
};

// Every window name that RegisterFakes binds to FakeForm; a viewer opened by the review under any
// other name gets no factory from this file.
const QStringList kLaterWindows{QStringLiteral("frmImages"), QStringLiteral("frmMultImg"),
                                QStringLiteral("frmVideoView"), QStringLiteral("frmPrintKeyplan"),
                                QStringLiteral("frmReport")};

// With on=true each name gets a factory that builds a FakeForm with that name (the lambda captures
// the name by value, so every factory keeps its own). With on=false each name gets a
// default-constructed FormFactory. cleanup switches them off, so a test that never calls this sees
// the media and print commands without their windows.
void RegisterFakes(bool on)
{
    for (const QString& name : kLaterWindows)
        RegisterFormFactory(name, on ? FormFactory([name] { return new FakeForm(name); }) : FormFactory());
}

// Inserts a panel of the tunnel and returns its new autonumber id as qint32; PanelNum is the
// number that breaks ties when leftmost vertices are equal.
qint32 AddPanel(qint32 tunnelId, int num, const QString& name)
{
    return qint32(gConn.insertAutoNumber(QStringLiteral("Panels"), {{QStringLiteral("TunnelID"), tunnelId},
                                                                    {QStringLiteral("PanelNum"), num},
                                                                    {QStringLiteral("PanelName"), name}}));
}

// Stores a rectangle as four PanelCoord rows with CoordIndex 1 to 4 in the order top-left,
// top-right, bottom-right, bottom-left. For example West (1500,1500,3000,3000) spans x and y 1500
// to 4500, so a map click at (3000,3000) lands on West, and East from x 6000 to 9000 takes the
// click at (7500,3000).
void AddOutline(qint32 panelId, int x, int y, int w, int h)
{
    const QVector<QPoint> pts{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    int i = 1;
    for (const QPoint& p : pts)
        gConn.exec(QStringLiteral("INSERT INTO PanelCoord (PanelID, CoordIndex, PanelX, PanelY) VALUES (?, ?, ?, ?)"),
                   {panelId, i++, p.x(), p.y()});
}

// The sort value decides the order of the category tabs; the test expects Lining (1) before
// Roof&Drains (2).
qint32 AddCategory(const QString& name, int sort)
{
    return qint32(gConn.insertAutoNumber(QStringLiteral("ElementCategory"),
                                         {{QStringLiteral("EleCategoryName"), name},
                                          {QStringLiteral("EleCategorySort"), sort}}));
}

// Only elements linked to a panel here appear as rows for that panel.
void Assign(qint32 panelId, qint32 elementId)
{
    gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, ?)"), {panelId, elementId});
}

// The rating is a QVariant so a test can post a null, text, a fraction, a value above nine or the
// -1 shown as "M".
void Post(qint32 inspectionId, qint32 panelId, qint32 elementId, const QVariant& rating)
{
    gConn.exec(QStringLiteral("INSERT INTO RatingsPosted (InspectionID, PanelID, ElementID, Rating) VALUES (?, ?, ?, ?)"),
               {inspectionId, panelId, elementId, rating});
}

// One comment per period and panel; the review shows it in the comments box of that period.
void PostComment(qint32 inspectionId, qint32 panelId, const QString& text)
{
    gConn.exec(QStringLiteral("INSERT INTO PanelCommentsPosted (InspectionID, PanelID, Comments) VALUES (?, ?, ?)"),
               {inspectionId, panelId, text});
}

// The binding list follows the column list of the INSERT, not the parameter order, so description
// is bound last. The explicit id comes back in the tree item's user role with an "X" prefix, as
// twoPeriodsSideBySide checks.
void PostDefect(qint32 id, qint32 inspectionId, qint32 panelId, const QVariant& description, double quantity,
                const QString& units, double unitCost, double totalCost)
{
    gConn.exec(QStringLiteral("INSERT INTO DefectQuantityPosted (ID, PanelID, InspectionID, Quantity, Units, UnitCost, "
                              "TotalCost, Description) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
               {id, panelId, inspectionId, quantity, units, unitCost, totalCost, description});
}

// Writes the picture twice: once through FixturePicture, once as a posted ImagePathsPosted row,
// with the sketch flag stored as 0 or 1. photoButtonWithoutPhotoRow empties ImagePaths afterwards
// to keep only the posted row.
void PostPicture(qint32 panelId, qint32 elementId, qint32 inspectionId, const QString& file, bool sketch)
{
    FixturePicture(panelId, elementId, inspectionId, file, sketch, QString(), true);
    gConn.exec(QStringLiteral("INSERT INTO ImagePathsPosted (PanelID, ElementID, ImagePath, FieldSketch, InspectionID) "
                              "VALUES (?, ?, ?, ?, ?)"),
               {panelId, elementId, file, int(sketch), inspectionId});
}

// Turns map coordinates into a point inside the map's picContainer: the surface offset is added
// and the sum divided by 15. On release no button is held any more, so the held set is NoButton;
// on press it is the pressed button. sendEvent delivers the event synchronously, so its handling
// is done when this returns.
void SendToMap(ZVMap* map, QEvent::Type type, Qt::MouseButton button, double x, double y)
{
    QWidget* vp = map->findChild<QWidget*>(QStringLiteral("picContainer"));
    const QPointF local((x + map->SurfaceLeft()) / 15.0, (y + map->SurfaceTop()) / 15.0);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent ev(type, local, vp->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &ev);
}

// A press followed by a release at the same spot, which is what the map windows take as a click on
// the polygon there.
void ClickMap(ZVMap* map, double x, double y)
{
    SendToMap(map, QEvent::MouseButtonPress, Qt::LeftButton, x, y);
    SendToMap(map, QEvent::MouseButtonRelease, Qt::LeftButton, x, y);
}

// Reads the first n labels; n must not exceed the vector's size, because the index is not checked.
QStringList Texts(const QVector<QLabel*>& labels, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << labels[i]->text();
    return out;
}

// Returns the list's item texts in display order, which is how the repair log tests check the
// sorting by date.
QStringList ListTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Joins the first five columns of each top-level row with '|', so a defect row reads
// "Spalling|2.5|m2|$40|$100.00" and a null description leaves the first cell empty.
QStringList TreeRows(const QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < 5; ++c)
            cells << tree->topLevelItem(i)->text(c);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// CreateForm gives back the loaded instance when one exists (reloadReplacesPolygonsAndShading
// expects the same pointer); qobject_cast yields null if the form made under that name is no
// frmDataView.
frmDataView* Review() { return qobject_cast<frmDataView*>(CreateForm(QStringLiteral("frmDataView"))); }

}  // namespace

// Every slot runs between init and cleanup, each against a fresh install with its own database and
// data folder, built by makeTunnel.
class TestDataView : public QObject {
    Q_OBJECT

private:
    // Created anew in init and reset in cleanup, only after all forms are unloaded.
    std::unique_ptr<TestInstall> m_install;
    // Scripted answers and a record of every prompt; tests queue answers with answer() and read
    // calls or messages().
    std::unique_ptr<ScriptedPrompt> m_prompt;
    qint32 m_tunnel = 0;
    // The two posted periods, 2022 and 2024, made by makeTunnel for the tunnel.
    qint32 m_p2022 = 0, m_p2024 = 0;
    qint32 m_west = 0;   // PanelNum 2, leftmost outline (x 1500)
    qint32 m_east = 0;   // PanelNum 1, outline from x 6000
    qint32 m_bare = 0;   // PanelNum 3, no outline
    // The ids of the two element categories; elements 1 to 3 are in Lining and element 4 is in
    // Roof&Drains.
    qint32 m_lining = 0, m_drains = 0;

    // A tunnel with a picture, three panels (one without an outline), two categories of
    // elements and two posted periods.
    void makeTunnel()
    {
        // The system and tunnel names end up in the window title as "Harbour Line - East Bore",
        // and the tunnel name is also the folder under Data where its picture is looked up.
        FixtureSystem(QStringLiteral("Harbour Line"));
        m_tunnel = FixtureTunnel(QStringLiteral("East Bore"));
        QDir(m_install->folder()).mkpath(QStringLiteral("Data/East Bore"));
        // A plain white picture is enough: the tests only check that it loads, not what it shows.
        QImage img(900, 400, QImage::Format_RGB32);
        img.fill(Qt::white);
        QVERIFY(img.save(m_install->file(QStringLiteral("Data/East Bore/bore.png"))));
        // Only the file name is stored; the review is expected to find it under Data/<tunnel
        // name>, as twoPeriodsSideBySide checks through ZVMap1->Image().
        gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelPicture = 'bore.png' WHERE TunnelID = ?"), {m_tunnel});
        m_east = AddPanel(m_tunnel, 1, QStringLiteral("East"));
        m_west = AddPanel(m_tunnel, 2, QStringLiteral("West"));
        // A panel with no outline and no elements; it keeps PolyCount at 2 and must never be
        // picked as the first panel.
        m_bare = AddPanel(m_tunnel, 3, QStringLiteral("Bare"));
        AddOutline(m_east, 6000, 1500, 3000, 3000);
        AddOutline(m_west, 1500, 1500, 3000, 3000);
        m_lining = AddCategory(QStringLiteral("Lining"), 1);
        // The ampersand checks that a category name is shown as written rather than taken as an
        // access key.
        m_drains = AddCategory(QStringLiteral("Roof&Drains"), 2);
        FixtureElement(1, QStringLiteral("Crown"), m_lining);
        FixtureElement(2, QStringLiteral("Wall"), m_lining);
        FixtureElement(3, QStringLiteral("Invert"), m_lining);
        FixtureElement(4, QStringLiteral("Gully"), m_drains);
        // Only East and West get elements, and each gets all four, so West shows three Lining rows
        // and one Roof&Drains row.
        for (qint32 p : {m_east, m_west})
            for (qint32 e : {1, 2, 3, 4})
                Assign(p, e);
        m_p2022 = FixturePeriod(m_tunnel, 2022);
        m_p2024 = FixturePeriod(m_tunnel, 2024);
        // The thresholds used for shading: per the shading data rows, a lowest rating of 5 or less
        // warns (level 1), 3 or less is critical (level 2), and 6 or more gives level 0.
        gWarningHighlight = 5;
        gCriticalHighlight = 3;
    }

    // LoadForm takes the tunnel and two period ids; a second id of 0 means a single-period review.
    frmDataView* open(qint32 first, qint32 second)
    {
        frmDataView* w = Review();
        w->LoadForm(m_tunnel, first, second);
        return w;
    }

    // A linear search over the map's polygons by panel id; -1 means the panel was never drawn, as
    // for Bare.
    static qint16 shadingOf(ZVMap* map, qint32 id)
    {
        for (int i = 0; i < map->PolyCount(); ++i)
            if (map->Poly(i).ID == id)
                return map->Poly(i).Shading;
        return -1;
    }

private slots:
    // The review forms are registered once for the whole run; per-test state is set up in init.
    void initTestCase() { RegisterReviewForms(); }

    // Runs before each slot; failLoad is static and gCalls global, so both are reset here or they
    // would carry over from the previous test.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        gCalls.clear();
        FakeForm::failLoad = false;
        // rightsWithoutDataEntry turns data entry off, so every test starts with it on again.
        gIsDataEntry = true;
        // The C locale keeps the expected number and money texts, such as "2.5" and "$100.00", the
        // same on every machine.
        QLocale::setDefault(QLocale::c());
    }
    // Unloads every window first, then drops the fake factories, and only then resets the prompt
    // and the install, so no window outlives the database and folder it was loaded from.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            UnloadForm(w);
        RegisterFakes(false);
        m_prompt.reset();
        m_install.reset();
    }

    // Both periods with all kinds of posted data on West, checked right after opening with no
    // prompt raised.
    void twoPeriodsSideBySide()
    {
        makeTunnel();
        Post(m_p2022, m_west, 1, 7);
        Post(m_p2022, m_west, 2, 6);
        Post(m_p2024, m_west, 1, 4);
        // -1 is stored by the test as a changed rating; the later column shows it as "M".
        Post(m_p2024, m_west, 2, -1);  // changed after posting
        PostComment(m_p2022, m_west, QStringLiteral("Hairline cracks."));
        PostComment(m_p2024, m_west, QStringLiteral("Cracks wider; it's spreading."));
        PostDefect(11, m_p2022, m_west, QStringLiteral("Spalling"), 2.5, QStringLiteral("m2"), 40, 100);
        // A null description and a non-round unit cost: the tree shows an empty first cell and
        // "$12.5", while the total gets two decimals.
        PostDefect(12, m_p2024, m_west, QVariant(), 3, QStringLiteral("m"), 12.5, 37.5);

        frmDataView* w = open(m_p2022, m_p2024);
        QVERIFY(m_prompt->calls.isEmpty());
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Harbour Line - East Bore"));
        QCOMPARE(w->ZVMap1->Image(), m_install->file(QStringLiteral("Data/East Bore/bore.png")));
        QCOMPARE(w->Year1(), 2022);
        QCOMPARE(w->Year2(), 2024);
        // Panels with outlines only; the leftmost vertex picks the first panel shown.
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        // West is first because its leftmost vertex is at x 1500, against 6000 for East.
        QCOMPARE(w->CurrentPanelID(), m_west);
        QCOMPARE(w->lblPanelID->text(), QStringLiteral("West"));
        QCOMPARE(frmDataView::Tag(w->lblPanelID), QString::number(m_west));

        // Each period's year appears on two labels; the check concatenates the pair.
        QCOMPARE(w->lblYear1[0]->text() + w->lblYear1[1]->text(), QStringLiteral("20222022"));
        QCOMPARE(w->lblYear2[0]->text() + w->lblYear2[1]->text(), QStringLiteral("20242024"));
        QStringList tabs;
        for (int i = 0; i < 6; ++i)
            tabs << w->SSTab1->tabText(i);
        QCOMPARE(tabs, (QStringList{"Comments 2022", "Defect Quantity 2022", "Comments 2024", "Defect Quantity 2024",
                                    "Repair Log", "&Emergency Incidents"}));
        // Tabs 2 and 3 belong to the second period and are visible only when one is loaded;
        // onePeriod checks the opposite.
        QVERIFY(w->SSTab1->isTabVisible(2) && w->SSTab1->isTabVisible(3));

        // Categories of the panel in their order; the rows of the first.
        QCOMPARE(w->TabStrip1->count(), 2);
        QCOMPARE(w->TabStrip1->tabText(0), QStringLiteral("Lining"));
        QCOMPARE(w->TabStrip1->tabData(1).toInt(), m_drains);
        // Tab texts double the ampersand so Qt displays it literally instead of making an access
        // key.
        QCOMPARE(w->TabStrip1->tabText(1), QStringLiteral("Roof&&Drains"));  // as written, no access key
        QCOMPARE(w->RowCount(), 3);
        QCOMPARE(Texts(w->lblElement, 3), (QStringList{"Crown", "Wall", "Invert"}));
        // Invert has no posted rating in either period, so its cells stay empty rather than
        // showing 0.
        QCOMPARE(Texts(w->lblRate1, 3), (QStringList{"7", "6", ""}));
        QCOMPARE(Texts(w->lblRate2, 3), (QStringList{"4", "M", ""}));
        QCOMPARE(frmDataView::Tag(w->lblElement[2]), QStringLiteral("3"));
        // The "M" label of the later period must be visible within the window, not just set.
        QVERIFY(w->lblRate2[1]->isVisibleTo(w));

        QCOMPARE(w->txtComments[0]->toPlainText(), QStringLiteral("Hairline cracks."));
        QCOMPARE(w->txtComments[1]->toPlainText(), QStringLiteral("Cracks wider; it's spreading."));
        QVERIFY(w->txtComments[0]->isReadOnly());
        QCOMPARE(TreeRows(w->lvDefectQty), QStringList{"Spalling|2.5|m2|$40|$100.00"});
        QCOMPARE(TreeRows(w->lvDefectQty2), QStringList{"|3|m|$12.5|$37.50"});
        // Each defect item carries "X" followed by its stored id in the user role of column 0.
        QCOMPARE(w->lvDefectQty->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("X11"));

        // The other category's rows.
        w->TabStrip1->setCurrentIndex(1);
        QCOMPARE(w->RowCount(), 1);
        QCOMPARE(w->lblElement.size(), 1);
        QCOMPARE(w->lblElement[0]->text(), QStringLiteral("Gully"));
    }

    // The map reads every panel's lowest posted rating at once; a stored value that is no
    // whole number still shades as the element-by-element reading does.
    void shadingOfStoredValuesThatAreNoWholeNumbers_data()
    {
        // The stored rating value, posted alongside a 7 for West; the lowest of the two decides
        // the shading.
        QTest::addColumn<QVariant>("odd");
        QTest::addColumn<int>("level");
        // "x" reads as 0; the minimum of 7 and 0 is 0, which is at most 3, so critical (2).
        QTest::newRow("letters read as 0") << QVariant(QStringLiteral("x")) << 2;
        // "4a" reads as 4; the minimum is 4, above 3 but at most 5, so warning (1).
        QTest::newRow("a number before letters") << QVariant(QStringLiteral("4a")) << 1;
        // 5.5 rounds half to even to 6; the minimum is 6, above 5, so level 0.
        QTest::newRow("a fraction rounds half to even") << QVariant(5.5) << 0;
        // 12 counts as 9; the minimum of 7 and 9 is 7, so level 0.
        QTest::newRow("above nine counts as nine") << QVariant(12) << 0;
    }
    void shadingOfStoredValuesThatAreNoWholeNumbers()
    {
        QFETCH(QVariant, odd);
        QFETCH(int, level);
        makeTunnel();
        Post(m_p2024, m_west, 1, 7);
        Post(m_p2024, m_west, 2, odd);
        frmDataView* w = open(m_p2024, 0);
        QCOMPARE(shadingOf(w->ZVMap1, m_west), qint16(level));
        // East has no postings at all and must stay unshaded.
        QCOMPARE(shadingOf(w->ZVMap1, m_east), qint16(0));
    }

    void shadingUsesTheLaterPeriod_data()
    {
        // The years of the two periods as passed to LoadForm, in that order.
        QTest::addColumn<int>("firstYear");
        QTest::addColumn<int>("secondYear");  // 0: one period
        QTest::addColumn<QVariant>("firstRating");
        QTest::addColumn<QVariant>("secondRating");
        // The shading expected for West; no row of this table uses -2.
        QTest::addColumn<int>("level");  // -2: nothing sent
        // The later period is second, so its 5 decides: warning, even though the first period has
        // 9.
        QTest::newRow("later second, 5 warns") << 2022 << 2024 << QVariant(9) << QVariant(5) << 1;
        QTest::newRow("later second, 3 critical") << 2022 << 2024 << QVariant(9) << QVariant(3) << 2;
        QTest::newRow("later second, 6 nothing") << 2022 << 2024 << QVariant(1) << QVariant(6) << 0;
        // 2024 is given first, so the first period decides: 2 gives critical and the second's 8 is
        // ignored.
        QTest::newRow("earlier second: first period") << 2024 << 2022 << QVariant(2) << QVariant(8) << 2;
        // Same year on both sides: the first period's 4 decides, giving warning, not the second's
        // 1.
        QTest::newRow("same year: first period") << 2024 << 2024 << QVariant(4) << QVariant(1) << 1;
        QTest::newRow("one period") << 2022 << 0 << QVariant(3) << QVariant() << 2;
        // -1 is no rating, so West has no lowest rating in the later period and stays at 0; the
        // first period's 1 is not used instead.
        QTest::newRow("changed after posting is skipped") << 2022 << 2024 << QVariant(1) << QVariant(-1) << 0;
        QTest::newRow("no rating is skipped") << 2022 << 2024 << QVariant(1) << QVariant() << 0;
    }
    void shadingUsesTheLaterPeriod()
    {
        QFETCH(int, firstYear);
        QFETCH(int, secondYear);
        QFETCH(QVariant, firstRating);
        QFETCH(QVariant, secondRating);
        QFETCH(int, level);
        makeTunnel();
        // The year picks one of makeTunnel's periods; 0 for the second year means a single-period
        // review.
        const qint32 first = firstYear == 2022 ? m_p2022 : m_p2024;
        qint32 second = secondYear == 0 ? 0 : secondYear == 2022 ? m_p2022 : m_p2024;
        // Two periods of the same year need a second, distinct period id, so one more period is
        // made for that year.
        if (firstYear == secondYear)
            second = FixturePeriod(m_tunnel, qint16(secondYear));
        Post(first, m_west, 1, firstRating);
        // With one period nothing is posted for the second, so the second rating of that row is
        // never used.
        if (second != 0)
            Post(second, m_west, 1, secondRating);
        frmDataView* w = open(first, second);
        QCOMPARE(shadingOf(w->ZVMap1, m_west), qint16(level));
        QCOMPARE(shadingOf(w->ZVMap1, m_east), qint16(0));
    }

    // The only picture belongs to 2024, which is not loaded, so no later-period photo button may
    // show.
    void onePeriod()
    {
        makeTunnel();
        PostPicture(m_west, 1, m_p2024, QStringLiteral("crown.jpg"), false);
        frmDataView* w = open(m_p2022, 0);
        QVERIFY(!w->SSTab1->isTabVisible(2) && !w->SSTab1->isTabVisible(3));
        // The tab keeps its index but loses its year once there is no second period.
        QCOMPARE(w->SSTab1->tabText(2), QStringLiteral("Comments"));
        QCOMPARE(w->lblYear2[0]->text() + w->lblYear2[1]->text(), QString());
        for (int i = 0; i < w->RowCount(); ++i) {
            QVERIFY(!w->lblRate2[i]->isVisibleTo(w));
            QVERIFY(!w->cmdPhoto2[i]->isVisibleTo(w));
        }
        QCOMPARE(w->txtComments[1]->toPlainText(), QString());
        QCOMPARE(w->lvDefectQty2->topLevelItemCount(), 0);
    }

    void rowGeometry_data()
    {
        // The number of elements assigned to West in the first category.
        QTest::addColumn<int>("n");
        // The expected heights follow 530 + 315 × rows, where a column holds n/2 rounded up rows,
        // e.g. seven elements make four rows: 530 + 4 × 315 = 1790. The container stops at three
        // rows (1475), and the scroll range is the difference, 1790 − 1475 = 315.
        QTest::addColumn<double>("container");
        QTest::addColumn<double>("ratings");
        QTest::addColumn<int>("scrollMax");  // -1: no scroll bar
        QTest::addColumn<QList<QPointF>>("lefttops");
        QTest::newRow("none") << 0 << 530.0 << 530.0 << -1 << QList<QPointF>{};
        // Rows fill the left column first (x 210) from y 420 in steps of 315, then the right
        // column at x 6825; seven elements put four on the left and three on the right.
        QTest::newRow("one") << 1 << 845.0 << 845.0 << -1 << QList<QPointF>{{210, 420}};
        QTest::newRow("two") << 2 << 845.0 << 845.0 << -1 << QList<QPointF>{{210, 420}, {6825, 420}};
        QTest::newRow("six") << 6 << 1475.0 << 1475.0 << -1
                             << QList<QPointF>{{210, 420}, {210, 735}, {210, 1050}, {6825, 420}, {6825, 735},
                                               {6825, 1050}};
        QTest::newRow("seven") << 7 << 1475.0 << 1790.0 << 315
                               << QList<QPointF>{{210, 420}, {210, 735}, {210, 1050}, {210, 1365}, {6825, 420},
                                                 {6825, 735}, {6825, 1050}};
        // Eight elements give four rows per column, so the heights and the scroll range equal
        // those of seven; the positions are not checked again.
        QTest::newRow("eight") << 8 << 1475.0 << 1790.0 << 315 << QList<QPointF>{};
    }
    void rowGeometry()
    {
        QFETCH(int, n);
        QFETCH(double, container);
        QFETCH(double, ratings);
        QFETCH(int, scrollMax);
        QFETCH(QList<QPointF>, lefttops);
        makeTunnel();
        // Drops makeTunnel's assignments so West has exactly the n elements added below, all in
        // Lining.
        gConn.exec(QStringLiteral("DELETE FROM PanelElements"));
        for (int e = 0; e < n; ++e) {
            FixtureElement(10 + e, QStringLiteral("E%1").arg(e), m_lining);
            Assign(m_west, 10 + e);
        }
        frmDataView* w = open(m_p2022, m_p2024);
        QCOMPARE(w->RowCount(), n);
        // At least one row of controls always exists; with no elements it stays hidden, as checked
        // below.
        QCOMPARE(w->lblElement.size(), qMax(n, 1));
        QCOMPARE(frmDataView::Tw(w->picContainer).height(), container);
        QCOMPARE(frmDataView::Tw(w->fraRatings).height(), ratings);
        // The divider line ends 245 above the bottom of the ratings frame.
        QCOMPARE(frmDataView::TwY2(w->Line1), ratings - 245);
        QCOMPARE(w->VScroll1->isVisibleTo(w), scrollMax >= 0);
        if (scrollMax >= 0) {
            QCOMPARE(w->VScroll1->maximum(), scrollMax);
            QCOMPARE(frmDataView::Tw(w->VScroll1).height(), container);
        }
        for (int i = 0; i < lefttops.size(); ++i) {
            const QRectF r = frmDataView::Tw(w->lblElement[i]);
            QCOMPARE(r.topLeft(), lefttops[i]);
            // The row's other controls keep their offsets from the element label.
            QCOMPARE(frmDataView::Tw(w->cmdPhoto[i]).left() - r.left(), 2520.0 - 210);
            QCOMPARE(frmDataView::Tw(w->cmdVideo2[i]).left() - r.left(), 4500.0 - 210);
            QCOMPARE(frmDataView::Tw(w->lblRate2[i]).top(), r.top());
        }
        if (n == 0)
            QVERIFY(!w->lblElement[0]->isVisibleTo(w));
        // The tab dialog follows the row area.
        QCOMPARE(frmDataView::Tw(w->SSTab1).top(), 780 + container + 100);
        QCOMPARE(frmDataView::Tw(w->SSTab1).height(), 5520 - (780 + container + 100) - 500);
        QCOMPARE(frmDataView::Tw(w->lstRepairDates).height(), frmDataView::Tw(w->SSTab1).height() - 600);
    }

    void scrollingMovesTheRows()
    {
        makeTunnel();
        // Ten more Lining elements next to Crown, Wall and Invert overflow the container, so the
        // scroll bar has a range.
        for (int e = 0; e < 10; ++e) {
            FixtureElement(10 + e, QStringLiteral("E%1").arg(e), m_lining);
            Assign(m_west, 10 + e);
        }
        frmDataView* w = open(m_p2022, 0);
        w->VScroll1->setValue(315);
        // The ratings frame moves up by the scroll value, so 315 puts its top at −315.
        QCOMPARE(frmDataView::Tw(w->fraRatings).top(), -315.0);
        // A new build starts at the top.
        w->TabStrip1->setCurrentIndex(1);
        QCOMPARE(w->VScroll1->value(), 0);
        QCOMPARE(frmDataView::Tw(w->fraRatings).top(), 0.0);
    }

    void panelClickLoadsThatPanel()
    {
        makeTunnel();
        Post(m_p2022, m_east, 1, 2);
        PostComment(m_p2022, m_east, QStringLiteral("East side"));
        frmDataView* w = open(m_p2022, 0);
        w->show();
        // (7500,3000) lies inside East's outline, 6000 to 9000 by 1500 to 4500.
        ClickMap(w->ZVMap1, 7500, 3000);
        QCOMPARE(w->CurrentPanelID(), m_east);
        QCOMPARE(w->lblPanelID->text(), QStringLiteral("East"));
        QCOMPARE(w->lblRate1[0]->text(), QStringLiteral("2"));
        QCOMPARE(w->txtComments[0]->toPlainText(), QStringLiteral("East side"));
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void reloadReplacesPolygonsAndShading()
    {
        makeTunnel();
        Post(m_p2022, m_west, 1, 2);
        Post(m_p2024, m_west, 1, 8);
        frmDataView* w = open(m_p2022, 0);
        // West's lowest 2022 rating is 2, at most 3, hence critical.
        QCOMPARE(shadingOf(w->ZVMap1, m_west), qint16(2));
        // Opened again on the loaded window: the same instance, no doubled outlines, no
        // shading left from the first load.
        QCOMPARE(Review(), w);
        // Loading 2024 alone redraws both outlines without doubling them, and West's 8 clears the
        // earlier critical shading.
        w->LoadForm(m_tunnel, m_p2024, 0);
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        QCOMPARE(shadingOf(w->ZVMap1, m_west), qint16(0));
        QCOMPARE(w->Year1(), 2024);
        QCOMPARE(w->lblRate1[0]->text(), QStringLiteral("8"));
    }

    void tunnelWithoutPanels()
    {
        makeTunnel();
        // A second tunnel with a period but no panels, loaded into the window that already shows
        // East Bore.
        const qint32 empty = FixtureTunnel(QStringLiteral("Adit"));
        const qint32 period = FixturePeriod(empty, 2022);
        frmDataView* w = open(m_p2022, 0);
        QCOMPARE(w->CurrentPanelID(), m_west);
        w->LoadForm(empty, period, 0);
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(w->ZVMap1->PolyCount(), 0);
        QCOMPARE(w->CurrentPanelID(), 0);
        QCOMPARE(w->TabStrip1->count(), 0);
        QCOMPARE(w->RowCount(), 0);
        QCOMPARE(w->lblPanelID->text(), QString());
        // Nothing can be entered for no panel.
        w->SSTab1->setCurrentIndex(4);
        w->cmdAdd->click();
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Please select a panel from the keyplan at the top of the screen."));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Add Repair Log"));
        QVERIFY(w->cmdAdd->isVisibleTo(w));
        w->cmdAddEmergency->click();
        QCOMPARE(m_prompt->calls[1].title, QStringLiteral("Add Emergency Incident"));
        // Neither Add wrote a row for the missing panel.
        QCOMPARE(CountRows(QStringLiteral("RepairLogs")) + CountRows(QStringLiteral("Emergencies")), 0);
    }

    void loadFailureIsReportedAndUnloads()
    {
        makeTunnel();
        frmDataView* w = Review();
        QPointer<frmDataView> guard(w);
        // No period with this id exists; the load reports one error and unloads the window instead
        // of showing it empty.
        w->LoadForm(m_tunnel, 9999, 0);
        QCOMPARE(m_prompt->messages(), QStringList{"Error loading the Data View screen."});
        QVERIFY(!IsFormLoaded(QStringLiteral("frmDataView")));
    }

    void missingPictureIsNoError()
    {
        makeTunnel();
        // Without the picture the window still opens without any prompt and still draws the
        // outlines.
        QFile::remove(m_install->file(QStringLiteral("Data/East Bore/bore.png")));
        frmDataView* w = open(m_p2022, 0);
        QVERIFY(m_prompt->calls.isEmpty());
        QVERIFY(w->isVisible());
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
    }

    // A picture file that is no picture is a missing picture; a reload for a tunnel
    // without one shows none, not the previous tunnel's.
    void aFileThatIsNoPictureIsAMissingPicture_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("not a picture") << "garbage";
        QTest::newRow("no picture named") << "none";
        QTest::newRow("file gone") << "gone";
    }
    void aFileThatIsNoPictureIsAMissingPicture()
    {
        QFETCH(QString, how);
        makeTunnel();
        frmDataView* w = open(m_p2022, 0);
        // The first load of each row has a picture, so the reload proves the picture is dropped,
        // not merely absent from the start.
        QVERIFY(!w->ZVMap1->Picture().isNull());
        if (how == QLatin1String("garbage"))
            m_install->write(QStringLiteral("Data/East Bore/bore.png"), "this is no picture");
        else if (how == QLatin1String("none"))
            gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelPicture = NULL"));
        else
            QFile::remove(m_install->file(QStringLiteral("Data/East Bore/bore.png")));
        // Every way of losing the picture is met by the same reload: no message, the window stays,
        // the outlines and the new year are shown.
        w->LoadForm(m_tunnel, m_p2024, 0);
        QCOMPARE(m_prompt->messages(), QStringList());
        QVERIFY(w->isVisible());
        QVERIFY(w->ZVMap1->Picture().isNull());
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        QCOMPARE(w->lblYear1[0]->text(), QStringLiteral("2024"));
    }

    void repairLogsByTheirKey()
    {
        makeTunnel();
        const QDate d(2023, 5, 4);
        // The id of the first of two entries with the same date; the delete below must keep this
        // one.
        const qint32 a = qint32(gConn.insertAutoNumber(QStringLiteral("RepairLogs"),
                                                       {{QStringLiteral("PanelID"), m_west},
                                                        {QStringLiteral("RepairDate"), d},
                                                        {QStringLiteral("RepairLog"), QStringLiteral("Patched crown")}}));
        gConn.insertAutoNumber(QStringLiteral("RepairLogs"), {{QStringLiteral("PanelID"), m_west},
                                                              {QStringLiteral("RepairDate"), d},
                                                              {QStringLiteral("RepairLog"), QStringLiteral("Sealed joint")}});
        gConn.insertAutoNumber(QStringLiteral("RepairLogs"), {{QStringLiteral("PanelID"), m_west},
                                                              {QStringLiteral("RepairDate"), QDate(2021, 1, 2)},
                                                              {QStringLiteral("RepairLog"), QStringLiteral("Early")}});
        frmDataView* w = open(m_p2022, 0);
        // Entries are sorted by date, with the 2021 entry first; the two 2023 entries keep their
        // insertion order, and the first row is selected after loading.
        QCOMPARE(ListTexts(w->lstRepairDates),
                 (QStringList{ShortDateText(QDate(2021, 1, 2)), ShortDateText(d), ShortDateText(d)}));
        QCOMPARE(w->lstRepairDates->currentRow(), 0);
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("Early"));
        // Two entries of one date keep their own texts.
        w->lstRepairDates->setCurrentRow(1);
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("Patched crown"));
        w->lstRepairDates->setCurrentRow(2);
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("Sealed joint"));

        // No keeps everything; Yes deletes only the chosen entry.
        m_prompt->answer(MsgAnswer::No);
        w->cmdDelete->click();
        QCOMPARE(m_prompt->calls.last().text,
                 QStringLiteral("Are you sure you want to delete this entry on %1?").arg(ShortDateText(d)));
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Delete Repair Log"));
        QCOMPARE(w->lstRepairDates->count(), 3);
        m_prompt->answer(MsgAnswer::Yes);
        // Row 2, "Sealed joint", is the selected one, so only that entry goes; the other 2023
        // entry is left by its own key.
        w->cmdDelete->click();
        QCOMPARE(Rows(QStringLiteral("SELECT RepairID FROM RepairLogs WHERE RepairDate = ?"), {d}),
                 QStringList{QString::number(a)});
        QCOMPARE(w->lstRepairDates->count(), 2);
        // After a delete nothing is selected and the text is cleared, so a further Delete only
        // asks for a selection.
        QCOMPARE(w->lstRepairDates->currentRow(), -1);
        QCOMPARE(w->txtRepairLog->toPlainText(), QString());
        w->cmdDelete->click();
        QCOMPARE(m_prompt->calls.last().text, QStringLiteral("Please select a repair log item."));
    }

    void repairLogAddSaveCancel()
    {
        makeTunnel();
        gConn.insertAutoNumber(QStringLiteral("RepairLogs"), {{QStringLiteral("PanelID"), m_west},
                                                              {QStringLiteral("RepairDate"), QDate(2023, 5, 4)},
                                                              {QStringLiteral("RepairLog"), QStringLiteral("Old")}});
        frmDataView* w = open(m_p2022, 0);
        w->SSTab1->setCurrentIndex(4);
        // Add unlocks the text, swaps Add for Save, enables the date and starts from today's date
        // with an empty text.
        w->cmdAdd->click();
        QVERIFY(!w->txtRepairLog->isReadOnly());
        QVERIFY(w->cmdSave->isVisibleTo(w) && !w->cmdAdd->isVisibleTo(w) && w->dtp->isEnabled());
        QCOMPARE(w->dtp->date(), QDate::currentDate());
        QCOMPARE(w->txtRepairLog->toPlainText(), QString());
        // Cancel brings the chosen entry's text back.
        w->txtRepairLog->setPlainText(QStringLiteral("typed"));
        // Cancel restores the read-only state and the text of the entry still selected in the
        // list.
        w->cmdCancel->click();
        QVERIFY(w->txtRepairLog->isReadOnly() && w->cmdAdd->isVisibleTo(w) && !w->dtp->isEnabled());
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("Old"));

        // An earlier date is listed last until the panel is shown again.
        w->cmdAdd->click();
        w->dtp->setDate(QDate(2020, 3, 1));
        w->txtRepairLog->setPlainText(QStringLiteral("Drain's grating replaced"));
        // The saved entry is appended at the end of the list and selected, even though its 2020
        // date sorts first; the stored row carries West and the ISO date.
        w->cmdSave->click();
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(ListTexts(w->lstRepairDates),
                 (QStringList{ShortDateText(QDate(2023, 5, 4)), ShortDateText(QDate(2020, 3, 1))}));
        QCOMPARE(w->lstRepairDates->currentRow(), 1);
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("Drain's grating replaced"));
        QCOMPARE(Rows(QStringLiteral("SELECT PanelID, RepairDate, RepairLog FROM RepairLogs ORDER BY RepairID DESC LIMIT 1")),
                 QStringList{QStringLiteral("%1|2020-03-01|Drain's grating replaced").arg(m_west)});
        // Showing the rows of another category reloads the list, which now puts 2020 first.
        w->TabStrip1->setCurrentIndex(1);
        QCOMPARE(w->lstRepairDates->item(0)->text(), ShortDateText(QDate(2020, 3, 1)));

        // A failed save keeps the typed text and adds no entry.
        FailWhen(QStringLiteral("nologs"), QStringLiteral("INSERT"), QStringLiteral("RepairLogs"), QStringLiteral("1"));
        w->cmdAdd->click();
        w->txtRepairLog->setPlainText(QStringLiteral("lost?"));
        w->cmdSave->click();
        QCOMPARE(m_prompt->messages(), QStringList{"Error saving repair log."});
        QCOMPARE(w->lstRepairDates->count(), 2);
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("lost?"));
    }

    // Typing in the repair log, emergency or a custom tab is never dropped by a click on
    // another panel: Yes saves it for the panel it was typed for, No drops it, Cancel stays
    // on the panel with the typing kept. Another category of the same panel keeps it too.
    void typingSurvivesAPanelClick_data()
    {
        // Each of the three editors is combined with each of the three answers, giving nine rows
        // named like "repair, save".
        QTest::addColumn<QString>("editor");
        QTest::addColumn<MsgAnswer>("answer");
        for (const char* editor : {"repair", "emergency", "custom"})
            for (const auto& [name, answer] :
                 {std::pair{"save", MsgAnswer::Yes}, std::pair{"drop", MsgAnswer::No}, std::pair{"keep", MsgAnswer::Cancel}})
                QTest::addRow("%s, %s", editor, name) << QString::fromLatin1(editor) << answer;
    }
    void typingSurvivesAPanelClick()
    {
        QFETCH(QString, editor);
        QFETCH(MsgAnswer, answer);
        makeTunnel();
        // One custom tab, History, which becomes SSTab1 index 6 after the six fixed tabs.
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'History')"));
        frmDataView* w = open(m_p2022, 0);
        QCOMPARE(w->CurrentPanelID(), m_west);
        QPlainTextEdit* box = nullptr;
        QString table, title;
        if (editor == QLatin1String("repair")) {
            w->SSTab1->setCurrentIndex(4);
            w->cmdAdd->click();
            box = w->txtRepairLog;
            table = QStringLiteral("SELECT PanelID, RepairLog FROM RepairLogs");
            title = QStringLiteral("Repair Log");
        } else if (editor == QLatin1String("emergency")) {
            w->SSTab1->setCurrentIndex(5);
            w->cmdAddEmergency->click();
            box = w->txtEmergency;
            table = QStringLiteral("SELECT PanelID, Emergency FROM Emergencies");
            title = QStringLiteral("Emergency Incidents");
        } else {
            w->SSTab1->setCurrentIndex(6);
            w->cmdEditAddl->click();
            box = w->txtAdditional[0];
            table = QStringLiteral("SELECT PanelID, TabData FROM TabData");
            title = QStringLiteral("History");
        }
        QTest::keyClicks(box, QStringLiteral("Crack sealed"));
        // Another category of the same panel: the typing stays, nothing is asked.
        w->TabStrip1->setCurrentIndex(1);
        QCOMPARE(box->toPlainText(), QStringLiteral("Crack sealed"));
        QVERIFY(!box->isReadOnly());
        QVERIFY(m_prompt->calls.isEmpty());

        m_prompt->answer(answer);
        // The click on East raises exactly one YesNoCancel question, with the editor's title,
        // before the panel changes.
        ClickMap(w->ZVMap1, 7500, 3000);
        QCOMPARE(m_prompt->calls.size(), 1);
        QVERIFY(m_prompt->calls[0].text.contains(QStringLiteral("has not been saved")));
        QCOMPARE(m_prompt->calls[0].buttons, MsgButtons::YesNoCancel);
        QCOMPARE(m_prompt->calls[0].title, title);
        // Cancel keeps West and the typing and writes nothing; a later Save still stores it for
        // West.
        if (answer == MsgAnswer::Cancel) {
            QCOMPARE(w->CurrentPanelID(), m_west);
            QCOMPARE(box->toPlainText(), QStringLiteral("Crack sealed"));
            QVERIFY(!box->isReadOnly());
            QCOMPARE(Rows(table), QStringList());
            // Saved now, it goes with the panel it was typed for.
            QPushButton* save = editor == QLatin1String("repair")      ? w->cmdSave
                                : editor == QLatin1String("emergency") ? w->cmdSaveEmergency
                                                                       : w->cmdSaveAddl;
            save->click();
            QCOMPARE(Rows(table), QStringList{QStringLiteral("%1|Crack sealed").arg(m_west)});
            return;
        }
        // Yes or No both move to East and leave the box read-only; only Yes stored the text for
        // West. The box is empty because East has nothing of its own.
        QCOMPARE(w->CurrentPanelID(), m_east);
        QVERIFY(box->isReadOnly());
        QCOMPARE(Rows(table), answer == MsgAnswer::Yes ? QStringList{QStringLiteral("%1|Crack sealed").arg(m_west)}
                                                       : QStringList());
        QVERIFY(box->toPlainText().isEmpty());
        // Nothing typed: a panel click asks nothing.
        ClickMap(w->ZVMap1, 3000, 3000);
        QCOMPARE(w->CurrentPanelID(), m_west);
        QCOMPARE(m_prompt->calls.size(), 1);
    }

    // Typed is what Save would write: a box typed in and put back as it was asks nothing when
    // another panel is clicked, and writes nothing.
    void typingPutBackIsNoTyping_data()
    {
        QTest::addColumn<QString>("editor");
        for (const char* editor : {"repair", "emergency", "custom"})
            QTest::newRow(editor) << QString::fromLatin1(editor);
    }
    void typingPutBackIsNoTyping()
    {
        QFETCH(QString, editor);
        makeTunnel();
        // The custom tab gets id 1 so the stored text 'old' can be linked to it for West.
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (ID, TabIndex, TabCaption) VALUES (1, 0, 'History')"));
        gConn.exec(QStringLiteral("INSERT INTO TabData VALUES (1, ?, 'old')"), {m_west});
        frmDataView* w = open(m_p2022, 0);
        QPlainTextEdit* box = nullptr;
        if (editor == QLatin1String("repair")) {
            w->SSTab1->setCurrentIndex(4);
            w->cmdAdd->click();
            box = w->txtRepairLog;
        } else if (editor == QLatin1String("emergency")) {
            w->SSTab1->setCurrentIndex(5);
            w->cmdAddEmergency->click();
            box = w->txtEmergency;
        } else {
            w->SSTab1->setCurrentIndex(6);
            w->cmdEditAddl->click();
            box = w->txtAdditional[0];
        }
        // The cursor goes to the end first, so "xy" is appended and two backspaces restore the
        // exact stored text.
        box->moveCursor(QTextCursor::End);
        QTest::keyClicks(box, QStringLiteral("xy"));
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Backspace);
        // SQLite's running count of changed rows; the same count after the click shows that
        // nothing was written.
        const qint64 changes = gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        ClickMap(w->ZVMap1, 7500, 3000);
        QCOMPARE(m_prompt->calls.size(), 0);
        QCOMPARE(w->CurrentPanelID(), m_east);
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), changes);
    }

    // Edit starts from what is stored: never from typing a Cancel dropped, and with another
    // user's text saved since the panel was shown; Save of it untouched writes nothing.
    void editShowsWhatIsStored()
    {
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (ID, TabIndex, TabCaption) VALUES (1, 0, 'History')"));
        gConn.exec(QStringLiteral("INSERT INTO TabData VALUES (1, ?, 'old')"), {m_west});
        frmDataView* w = open(m_p2022, 0);
        QPlainTextEdit* box = w->txtAdditional[0];
        w->SSTab1->setCurrentIndex(6);
        w->cmdEditAddl->click();
        box->setPlainText(QStringLiteral("abandoned"));
        // Cancel restores "old", the text stored when the panel was shown.
        w->cmdCancelAddl->click();
        QCOMPARE(box->toPlainText(), QStringLiteral("old"));
        // The change is made by a separate sqlite3 process, as another user would; an empty output
        // is expected.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("UPDATE TabData SET TabData = 'theirs'")), QString());
        // Edit reads the stored text again, so it starts from 'theirs', not from the 'old' shown
        // before.
        w->cmdEditAddl->click();
        QCOMPARE(box->toPlainText(), QStringLiteral("theirs"));
        // Saving the unchanged 'theirs' leaves the box read-only and asks nothing.
        w->cmdSaveAddl->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QVERIFY(box->isReadOnly());
        QCOMPARE(Rows(QStringLiteral("SELECT TabData FROM TabData")), QStringList{"theirs"});
        // Typed over theirs: written without a question, as theirs is what it started from.
        w->cmdEditAddl->click();
        box->setPlainText(QStringLiteral("mine"));
        // The edit began from 'theirs', so nothing has changed behind it and 'mine' replaces it
        // without a question.
        w->cmdSaveAddl->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(Rows(QStringLiteral("SELECT TabData FROM TabData")), QStringList{"mine"});
    }

    void emergencies()
    {
        makeTunnel();
        const QDate d(2024, 2, 2);
        for (const char* text : {"Flooding", "Rock fall"})
            gConn.insertAutoNumber(QStringLiteral("Emergencies"), {{QStringLiteral("PanelID"), m_west},
                                                                   {QStringLiteral("EmergencyDate"), d},
                                                                   {QStringLiteral("Emergency"), QString::fromLatin1(text)}});
        frmDataView* w = open(m_p2022, 0);
        // Both emergencies have the same date; the first in the list is shown on load.
        QCOMPARE(w->txtEmergency->toPlainText(), QStringLiteral("Flooding"));
        w->lstEmergency->setCurrentRow(1);
        QCOMPARE(w->txtEmergency->toPlainText(), QStringLiteral("Rock fall"));
        w->SSTab1->setCurrentIndex(5);
        w->cmdAddEmergency->click();
        QVERIFY(!w->txtEmergency->isReadOnly() && w->cmdSaveEmergency->isVisibleTo(w));
        w->txtEmergency->setPlainText(QStringLiteral("Fire"));
        // The new emergency is added to the list (3 entries) and stays selected with its text
        // shown.
        w->cmdSaveEmergency->click();
        QCOMPARE(w->lstEmergency->count(), 3);
        QCOMPARE(w->txtEmergency->toPlainText(), QStringLiteral("Fire"));
        m_prompt->answer(MsgAnswer::Yes);
        // With Yes queued, Delete removes the selected entry, Fire, and leaves the two older ones.
        w->cmdDeleteEmergency->click();
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Delete Emergency Incident"));
        QCOMPARE(CountRows(QStringLiteral("Emergencies"), QStringLiteral("Emergency = 'Fire'")), 0);
        QCOMPARE(w->lstEmergency->count(), 2);
        w->cmdDeleteEmergency->click();
        QCOMPARE(m_prompt->calls.last().text, QStringLiteral("Please select an emergency item."));
    }

    void rightsWithoutDataEntry()
    {
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'History')"));
        // Set after the fixtures and before opening, so the window loads without data-entry
        // rights; init turns it back on for the next test.
        gIsDataEntry = false;
        frmDataView* w = open(m_p2022, 0);
        for (QPushButton* b : {w->cmdAdd, w->cmdDelete, w->cmdAddEmergency, w->cmdDeleteEmergency, w->cmdEditAddl})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        w->SSTab1->setCurrentIndex(6);
        // Edit on a custom tab stays visible though disabled, so the lack of rights shows.
        QVERIFY(w->cmdEditAddl->isVisibleTo(w));
    }

    void customTabs()
    {
        makeTunnel();
        // Each TabIndex is the count of rows already present, giving History 0, Access 1 and R&D
        // 2.
        for (const char* c : {"History", "Access", "R&D"})
            gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES "
                                      "((SELECT count(*) FROM TabDefinitions), ?)"),
                       {QString::fromLatin1(c)});
        frmDataView* w = open(m_p2022, 0);
        // Six fixed tabs plus three custom ones; "R&D" is shown with a doubled ampersand so it is
        // not an access key.
        QCOMPARE(w->SSTab1->count(), 9);
        QCOMPARE(w->SSTab1->tabText(6) + w->SSTab1->tabText(7) + w->SSTab1->tabText(8),
                 QStringLiteral("HistoryAccessR&&D"));
        QCOMPARE(w->txtAdditional.size(), 3);

        // Only the current custom tab's box shows, with Edit.
        w->SSTab1->setCurrentIndex(7);
        QVERIFY(w->txtAdditional[1]->isVisibleTo(w) && !w->txtAdditional[0]->isVisibleTo(w));
        QVERIFY(w->cmdEditAddl->isVisibleTo(w));
        w->SSTab1->setCurrentIndex(4);
        QVERIFY(!w->txtAdditional[1]->isVisibleTo(w) && !w->cmdEditAddl->isVisibleTo(w));
        w->SSTab1->setCurrentIndex(7);

        // Edit locks the other tabs; Save stores the text, quotes and all.
        w->cmdEditAddl->click();
        QVERIFY(!w->txtAdditional[1]->isReadOnly());
        QVERIFY(w->SSTab1->isTabEnabled(7) && !w->SSTab1->isTabEnabled(0) && !w->SSTab1->isTabEnabled(8));
        // The single quotes must be stored as typed.
        w->txtAdditional[1]->setPlainText(QStringLiteral("Gate 'B' key"));
        w->cmdSaveAddl->click();
        QVERIFY(w->txtAdditional[1]->isReadOnly() && w->SSTab1->isTabEnabled(0));
        QCOMPARE(Rows(QStringLiteral("SELECT PanelID, TabData FROM TabData")),
                 QStringList{QStringLiteral("%1|Gate 'B' key").arg(m_west)});
        // Second save updates; Cancel brings the stored text back.
        w->cmdEditAddl->click();
        w->txtAdditional[1]->setPlainText(QStringLiteral("Gate C"));
        w->cmdSaveAddl->click();
        w->cmdEditAddl->click();
        w->txtAdditional[1]->setPlainText(QStringLiteral("scribble"));
        w->cmdCancelAddl->click();
        QCOMPARE(w->txtAdditional[1]->toPlainText(), QStringLiteral("Gate C"));
        QCOMPARE(CountRows(QStringLiteral("TabData")), 1);

        // Another panel shows its own texts.
        ClickMap(w->ZVMap1, 7500, 3000);
        QCOMPARE(w->CurrentPanelID(), m_east);
        QCOMPARE(w->txtAdditional[1]->toPlainText(), QString());
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void noCustomTabs()
    {
        makeTunnel();
        frmDataView* w = open(m_p2022, 0);
        // With no definitions the count is seven, not six: one hidden tab and one hidden box
        // remain at index 6.
        QCOMPARE(w->SSTab1->count(), 7);
        QVERIFY(!w->SSTab1->isTabVisible(6));
        QCOMPARE(w->txtAdditional.size(), 1);
        QVERIFY(!w->txtAdditional[0]->isVisibleTo(w));
    }

    void mediaButtonsFollowPostedMedia()
    {
        makeTunnel();
        // West element 1 has a photo in 2022; element 2 has two photos and a sketch in 2024.
        PostPicture(m_west, 1, m_p2022, QStringLiteral("a.jpg"), false);
        PostPicture(m_west, 2, m_p2024, QStringLiteral("b.jpg"), false);
        PostPicture(m_west, 2, m_p2024, QStringLiteral("c.jpg"), false);
        PostPicture(m_west, 2, m_p2024, QStringLiteral("s.png"), true);
        // Without the media windows the buttons show what exists but cannot be used.
        frmDataView* w = open(m_p2022, m_p2024);
        QVERIFY(w->cmdPhoto[0]->isVisibleTo(w) && !w->cmdSketch[0]->isVisibleTo(w));
        QVERIFY(!w->cmdPhoto2[0]->isVisibleTo(w));
        QVERIFY(w->cmdPhoto2[1]->isVisibleTo(w) && w->cmdSketch2[1]->isVisibleTo(w) && !w->cmdVideo2[1]->isVisibleTo(w));
        QVERIFY(!w->cmdPhoto[0]->isEnabled() && !w->cmdPrint->isEnabled() && !w->cmdDefectRpt->isEnabled());
        UnloadForm(w);

        // The same posted data with media windows available; the buttons are now enabled.
        RegisterFakes(true);
        w = open(m_p2022, m_p2024);
        QVERIFY(w->cmdPhoto[0]->isEnabled() && w->cmdPhoto2[1]->isEnabled() && w->cmdPrint->isEnabled());
        w->cmdPhoto[0]->click();
        w->cmdPhoto[0]->click();
        w->cmdPhoto2[1]->click();
        w->cmdSketch2[1]->click();
        const QString p = QString::number(m_west);
        // A single photo opens frmImages at index 0; element 2's two photos open frmMultImg; the
        // sketch opens frmImages with sketch true.
        QCOMPARE(gCalls, (QStringList{QStringLiteral("frmImages.LoadForm(0,false,%1,1,%2)").arg(p).arg(m_p2022),
                                      QStringLiteral("frmImages.LoadForm(0,false,%1,1,%2)").arg(p).arg(m_p2022),
                                      QStringLiteral("frmMultImg.LoadForm(%1,2,%2,false)").arg(p).arg(m_p2024),
                                      QStringLiteral("frmImages.LoadForm(0,true,%1,2,%2)").arg(p).arg(m_p2024)}));
        // Each photo click opened its own viewer.
        int viewers = 0;
        // The two clicks on the same photo and the sketch each gave a separate frmImages, three in
        // all.
        for (QWidget* f : LoadedForms())
            viewers += f->objectName() == QLatin1String("frmImages");
        QCOMPARE(viewers, 3);
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void photoButtonWithoutPhotoRow()
    {
        makeTunnel();
        PostPicture(m_west, 1, m_p2022, QStringLiteral("a.jpg"), false);
        // Only the posted row of the photo is left; the button still shows, but its click finds no
        // working picture row.
        gConn.exec(QStringLiteral("DELETE FROM ImagePaths"));
        RegisterFakes(true);
        frmDataView* w = open(m_p2022, 0);
        w->cmdPhoto[0]->click();
        QCOMPARE(m_prompt->messages(), QStringList{"Error loading photographs"});
        QVERIFY(gCalls.isEmpty());
    }

    void sketchOnDataCollector()
    {
        makeTunnel();
        // With DataCollector set to Yes in krv.ini, the sketch is opened as a file under
        // Data/<tunnel>/<year>/sketch instead of in a viewer.
        m_install->write(QStringLiteral("krv.ini"), "[KRV]\nDataCollector=Yes\n");
        PostPicture(m_west, 1, m_p2022, QStringLiteral("crown sketch.png"), true);
        frmDataView* w = open(m_p2022, 0);
        QVERIFY(w->cmdSketch[0]->isEnabled());
        const QString path = m_install->file(QStringLiteral("Data/East Bore/2022/sketch/crown sketch.png"));
        w->cmdSketch[0]->click();
        QCOMPARE(m_prompt->calls.size(), 1);
        // A missing file gives a critical prompt naming the path with native separators between
        // \r\n breaks.
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("The field sketch you requested: \r\n") +
                                              QDir::toNativeSeparators(path) + QStringLiteral("\r\ncould not be found."));
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Critical);
        QDir().mkpath(m_install->file(QStringLiteral("Data/East Bore/2022/sketch")));
        m_install->write(QStringLiteral("Data/East Bore/2022/sketch/crown sketch.png"), "x");
        w->cmdSketch[0]->click();
        QCOMPARE(m_prompt->calls.size(), 2);
        // Once the file exists, the second click launches it; the launched URL must map back to
        // the same local path.
        QCOMPARE(m_prompt->calls[1].kind, PromptCall::Launch);
        QCOMPARE(QUrl(m_prompt->calls[1].text).toLocalFile(), path);
    }

    void printAndDefectReport()
    {
        makeTunnel();
        RegisterFakes(true);
        frmDataView* w = open(m_p2022, 0);
        w->cmdPrint->click();
        w->cmdDefectRpt->click();
        // Print passes the tunnel, the first period, 0 for the missing second and the review
        // itself as the caller, then runs the form modally; the report is asked for the Defect
        // kind before its own modal run.
        QCOMPARE(gCalls, (QStringList{QStringLiteral("frmPrintKeyplan.LoadForm(%1,%2,0,frmDataView)")
                                          .arg(m_tunnel)
                                          .arg(m_p2022),
                                      QStringLiteral("frmPrintKeyplan.exec"),
                                      QStringLiteral("frmReport.GetFormType(Defect)"), QStringLiteral("frmReport.exec")}));
        // Closing the review takes an open key plan with it and keeps the placement.
        QVERIFY(IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        w->move(40, 50);
        // Closing the review also unloads the key plan form still open and stores the window's
        // placement, of which the width key is checked.
        w->cmdClose->click();
        QVERIFY(!IsFormLoaded(QStringLiteral("frmDataView")));
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        QSettings reg(QStringLiteral("Quillmar Inc."), QStringLiteral("KRV"));
        QVERIFY(reg.contains(QStringLiteral("frmdataview/Width")));
    }

    void zoomAndPan()
    {
        makeTunnel();
        frmDataView* w = open(m_p2022, 0);
        // The right button offers the map menu.
        SendToMap(w->ZVMap1, QEvent::MouseButtonPress, Qt::RightButton, 300, 300);
        QVERIFY(w->mnuMap->isVisible());
        w->mnuMap->hide();
        w->mnuZoom200->trigger();
        QCOMPARE(w->ZVMap1->ZoomFactor(), 2.0f);
        // Pan toggles: the first trigger sets the window's pan mode, checks the action and turns
        // panning on in the map; the second turns all three off.
        w->mnuPan->trigger();
        QVERIFY(w->PanMode() && w->mnuPan->isChecked() && w->ZVMap1->PanOn());
        w->mnuPan->trigger();
        QVERIFY(!w->PanMode() && !w->ZVMap1->PanOn());
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void defectColumnsSort()
    {
        makeTunnel();
        PostDefect(1, m_p2022, m_west, QStringLiteral("b"), 10, QStringLiteral("m"), 9, 90);
        PostDefect(2, m_p2022, m_west, QStringLiteral("a"), 2, QStringLiteral("m"), 100, 200);
        frmDataView* w = open(m_p2022, 0);
        // Clicking the total cost column sorts by amount, not text: $90.00 precedes $200.00,
        // although "$2" would precede "$9" as text. The first row is then defect 1.
        emit w->lvDefectQty->header()->sectionClicked(4);
        QCOMPARE(w->lvDefectQty->topLevelItem(0)->text(4), QStringLiteral("$90.00"));
        QCOMPARE(w->lvDefectQty->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("X1"));
        // A second click on the same column reverses the order.
        emit w->lvDefectQty->header()->sectionClicked(4);
        QCOMPARE(w->lvDefectQty->topLevelItem(0)->text(4), QStringLiteral("$200.00"));
    }
    void resizeLayout_data()
    {
        // Window sizes in pixels; the expected layout is checked in twips after PixelsToTwips.
        QTest::addColumn<int>("widthPx");
        QTest::addColumn<int>("heightPx");
        QTest::newRow("design") << 788 << 660;
        QTest::newRow("large") << 1200 << 900;
        QTest::newRow("tiny") << 200 << 150;
    }
    void resizeLayout()
    {
        QFETCH(int, widthPx);
        QFETCH(int, heightPx);
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'A'), (1, 'B')"));
        frmDataView* w = open(m_p2022, 0);
        w->resize(widthPx, heightPx);
        const double sw = PixelsToTwips(w->width());
        const double sh = PixelsToTwips(w->height());
        auto tw = [](const QWidget* c) { return frmDataView::Tw(c); };
        // Each qMax sets a floor: in the tiny window the data frame sits at 825, the map is at
        // least 1000 wide and 500 high, and the data frame at least 5000 wide.
        QCOMPARE(tw(w->fraData).top(), qMax(825.0, sh - 5520));
        QCOMPARE(tw(w->ZVMap1).width(), qMax(1000.0, sw - 120));
        QCOMPARE(tw(w->ZVMap1).height(), qMax(500.0, sh - 5520 - 100 - 120));
        const double data = qMax(5000.0, tw(w->ZVMap1).width() - 100);
        QCOMPARE(tw(w->fraData).width(), data);
        // The scroll bar sits at the right edge of the data frame, and the row container and
        // ratings frame fill the width to its left.
        QCOMPARE(tw(w->VScroll1).left(), data - tw(w->VScroll1).width());
        QCOMPARE(tw(w->picContainer).width(), tw(w->VScroll1).left());
        QCOMPARE(tw(w->fraRatings).width(), tw(w->VScroll1).left());
        QCOMPARE(tw(w->SSTab1).width(), data);
        // The boxes follow the data width at fixed margins: 220 for comments, custom text and
        // defects, 3700 for the repair and emergency texts, which share their tab with a list.
        QCOMPARE(tw(w->txtComments[1]).width(), data - 220);
        QCOMPARE(tw(w->txtRepairLog).width(), data - 3700);
        QCOMPARE(tw(w->txtEmergency).width(), data - 3700);
        QCOMPARE(tw(w->txtAdditional[1]).width(), data - 220);
        QCOMPARE(tw(w->lvDefectQty2).width(), data - 220);
        // Close keeps 40 from the right edge but never goes left of 3000.
        QCOMPARE(tw(w->cmdClose).left(), qMax(3000.0, data - tw(w->cmdClose).width() - 40));
    }

    void customBoxesLieOverTheTabPages()
    {
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'A'), (1, 'B')"));
        frmDataView* w = open(m_p2022, 0);
        const QRectF tab = frmDataView::Tw(w->SSTab1);
        const QRectF comments = frmDataView::Tw(w->txtComments[0]);
        for (QPlainTextEdit* box : std::as_const(w->txtAdditional)) {
            // Each custom box lies at the comments box's offset within the tab control, 480
            // shorter, with Edit and Cancel 80 below it.
            QCOMPARE(frmDataView::Tw(box).top(), tab.top() + comments.top());
            QCOMPARE(frmDataView::Tw(box).height(), comments.height() - 480);
        }
        QCOMPARE(frmDataView::Tw(w->cmdEditAddl).top(),
                 frmDataView::Tw(w->txtAdditional[0]).top() + frmDataView::Tw(w->txtAdditional[0]).height() + 80);
        QCOMPARE(frmDataView::Tw(w->cmdCancelAddl).top(), frmDataView::Tw(w->cmdEditAddl).top());
    }

    void failedCustomSaveKeepsTheText()
    {
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'History')"));
        frmDataView* w = open(m_p2022, 0);
        w->SSTab1->setCurrentIndex(6);
        w->cmdEditAddl->click();
        w->txtAdditional[0]->setPlainText(QStringLiteral("Built 1911"));
        // Makes the next insert into TabData fail; after the error the text and the edit mode
        // stay, and nothing is stored.
        FailWhen(QStringLiteral("notabs"), QStringLiteral("INSERT"), QStringLiteral("TabData"), QStringLiteral("1"));
        w->cmdSaveAddl->click();
        QCOMPARE(m_prompt->messages(), QStringList{"Error saving data"});
        QCOMPARE(w->txtAdditional[0]->toPlainText(), QStringLiteral("Built 1911"));
        // Still being edited, to be saved again.
        QVERIFY(!w->txtAdditional[0]->isReadOnly() && w->cmdSaveAddl->isVisibleTo(w) && !w->cmdEditAddl->isVisibleTo(w));
        QCOMPARE(CountRows(QStringLiteral("TabData")), 0);
        // With the failure removed, the same Save succeeds and leaves edit mode.
        DropFailure(QStringLiteral("notabs"));
        w->cmdSaveAddl->click();
        QVERIFY(w->txtAdditional[0]->isReadOnly() && w->cmdEditAddl->isVisibleTo(w) && w->SSTab1->isTabEnabled(0));
        QCOMPARE(Rows(QStringLiteral("SELECT TabData FROM TabData")), QStringList{"Built 1911"});
    }

    void panelChangeWhileEditingALog()
    {
        makeTunnel();
        gConn.insertAutoNumber(QStringLiteral("RepairLogs"), {{QStringLiteral("PanelID"), m_east},
                                                              {QStringLiteral("RepairDate"), QDate(2023, 1, 1)},
                                                              {QStringLiteral("RepairLog"), QStringLiteral("East log")}});
        frmDataView* w = open(m_p2022, 0);
        w->show();
        w->SSTab1->setCurrentIndex(4);
        // Add is started for West, but nothing is typed.
        w->cmdAdd->click();
        // Nothing typed yet: the map stays usable, the list and the text follow the new panel,
        // the mode stays.
        ClickMap(w->ZVMap1, 7500, 3000);
        QCOMPARE(w->CurrentPanelID(), m_east);
        QCOMPARE(w->lstRepairDates->count(), 1);
        QCOMPARE(w->txtRepairLog->toPlainText(), QStringLiteral("East log"));
        QVERIFY(w->cmdSave->isVisibleTo(w) && !w->txtRepairLog->isReadOnly());
        w->txtRepairLog->setPlainText(QStringLiteral("Second east entry"));
        // The save goes to the panel now shown, so East has two entries and West none.
        w->cmdSave->click();
        QCOMPARE(CountRows(QStringLiteral("RepairLogs"), QStringLiteral("PanelID = ?"), {m_east}), 2);
        QCOMPARE(CountRows(QStringLiteral("RepairLogs"), QStringLiteral("PanelID = ?"), {m_west}), 0);
    }

    void sketchLookupReadsTheWorkingTable()
    {
        makeTunnel();
        // Only working pictures are made, no posted rows, so the lookup has to read the working
        // table.
        FixturePicture(m_west, 1, m_p2022, QStringLiteral("photo.jpg"), false);
        FixturePicture(m_west, 1, m_p2022, QStringLiteral("O'Hare sketch.png"), true);
        FixturePicture(m_west, 1, m_p2024, QStringLiteral("later.png"), true);
        // Of West element 1's pictures in 2022, only the sketch matches; the apostrophe must
        // survive the query, and the 2024 sketch is ignored.
        QCOMPARE(frmDataView::FindSketchPath(m_west, 1, m_p2022), QStringLiteral("O'Hare sketch.png"));
        // An element without a sketch gives an empty string.
        QCOMPARE(frmDataView::FindSketchPath(m_west, 2, m_p2022), QString());
    }

    void mainWindowOpensTheReviewOfItsOnlyPostedPeriod()
    {
        makeTunnel();
        QImage img(800, 400, QImage::Format_RGB32);
        img.fill(Qt::white);
        QVERIFY(img.save(m_install->file(QStringLiteral("Data/map.png"))));
        gConn.exec(QStringLiteral("UPDATE System SET SystemPicture = 'map.png'"));
        int i = 1;
        // The tunnel's outline on the system map spans 1500 to 6000 by 1500 to 4500, so the click
        // at (3000,3000) opens it.
        for (const QPoint& p : {QPoint(1500, 1500), QPoint(6000, 1500), QPoint(6000, 4500), QPoint(1500, 4500)})
            gConn.exec(QStringLiteral("INSERT INTO TunnelCoord (TunnelID, CoordIndex, TunnelX, TunnelY) VALUES (?, ?, ?, ?)"),
                       {m_tunnel, i++, p.x(), p.y()});
        // Only 2024 has a posted rating; the review opened from the main window is expected to
        // load 2024 alone, with no second period.
        Post(m_p2024, m_west, 1, 4);
        auto* main = new frmViewSystem;
        main->show();
        ClickMap(main->ZVMap1, 3000, 3000);
        QVERIFY(m_prompt->calls.isEmpty());
        frmDataView* w = nullptr;
        // The review is found among the loaded forms, since the main window creates it.
        for (QWidget* f : LoadedForms())
            if (auto* r = qobject_cast<frmDataView*>(f))
                w = r;
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->InspectionID1(), m_p2024);
        QCOMPARE(w->InspectionID2(), 0);
        QCOMPARE(w->lblRate1[0]->text(), QStringLiteral("4"));
    }

    void leftmostVertexPicksTheFirstPanel()
    {
        makeTunnel();
        // A tie on the leftmost x goes to the lower PanelNum.
        gConn.exec(QStringLiteral("UPDATE PanelCoord SET PanelX = 1500 WHERE PanelID = ? AND CoordIndex = 4"), {m_east});
        frmDataView* w = open(m_p2022, 0);
        QCOMPARE(w->CurrentPanelID(), m_east);
        // Without any outline no panel is current, and nothing is drawn.
        UnloadForm(w);
        // With no outlines at all, no panel is current, nothing is drawn and no rows are built,
        // all without a prompt.
        gConn.exec(QStringLiteral("DELETE FROM PanelCoord"));
        w = open(m_p2022, 0);
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(w->CurrentPanelID(), 0);
        QCOMPARE(w->ZVMap1->PolyCount(), 0);
        QCOMPARE(w->RowCount(), 0);
    }

    void videoAndFailingViewers()
    {
        makeTunnel();
        PostPicture(m_west, 1, m_p2022, QStringLiteral("s.png"), true);
        // The clip is made as a working entry and as a posted row, like PostPicture does for
        // pictures.
        FixtureClip(m_west, 1, m_p2022, QStringLiteral("walk.avi"), true);
        gConn.exec(QStringLiteral("INSERT INTO VideosPosted (PanelID, ElementID, VideoFile, InspectionID) VALUES (?, 1, 'walk.avi', ?)"),
                   {m_west, m_p2022});
        RegisterFakes(true);
        frmDataView* w = open(m_p2022, 0);
        QVERIFY(w->cmdVideo[0]->isVisibleTo(w) && w->cmdVideo[0]->isEnabled());
        w->cmdVideo[0]->click();
        QCOMPARE(gCalls, QStringList{QStringLiteral("frmVideoView.LoadForm(%1,1,%2)").arg(m_west).arg(m_p2022)});
        // Unloaded so that the failing attempt below starts with no open video viewer.
        UnloadFormByName(QStringLiteral("frmVideoView"));

        // A viewer that cannot load is reported and goes again.
        FakeForm::failLoad = true;
        w->cmdSketch[0]->click();
        w->cmdVideo[0]->click();
        QCOMPARE(m_prompt->messages(), (QStringList{"Error loading field sketch box.", "Error loading video"}));
        QVERIFY(!IsFormLoaded(QStringLiteral("frmImages")));
        QVERIFY(!IsFormLoaded(QStringLiteral("frmVideoView")));
    }

    // Another program writes the file between Edit and Save of the West panel's "History"
    // text: the save goes to the tab the box was made for, asks about a text changed since
    // it was shown, and writes nothing into a tab or panel that is gone.
    void customTextAgainstAnotherUser_data()
    {
        // Whether West already had the text 'old' when the window was opened.
        QTest::addColumn<bool>("hadText");
        // The statement run through a separate sqlite3 process between Edit and Save.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<MsgAnswer>("answer");
        QTest::addColumn<QString>("told");
        // What TabData holds after the save, ordered by tab and text.
        QTest::addColumn<QStringList>("rows");  // TabID|TabData
        // Whether the box is still in edit mode afterwards; shown is the text left in it.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("shown");
        const QString west = QStringLiteral("(SELECT PanelID FROM Panels WHERE PanelName = 'West')");
        const QString changed = QStringLiteral("UPDATE TabData SET TabData = 'theirs'");
        const QString asked =
            QStringLiteral("The \"History\" text of panel West was changed after you opened it (by another user or a synchronisation): it is "
                           "now \"theirs\", yours is \"mine\". Replace it with yours?");
        const auto gone = [](const char* what) {
            return QString::fromUtf8(what) + QStringLiteral(" was removed by another user; nothing was saved for it.");
        };
        // A row for East under the same tab is not West's text, so mine is saved with no question
        // and East's row stays.
        QTest::newRow("another panel's text stays")
            << true << QStringLiteral("INSERT INTO TabData SELECT 1, PanelID, 'theirs' FROM Panels WHERE PanelName = 'East'")
            << MsgAnswer::Default << QString() << QStringList{"1|mine", "1|theirs"} << false << "mine";
        // West's text changed to 'theirs': Yes writes mine, No keeps theirs and shows it, Cancel
        // keeps theirs in the table but leaves mine in the box, still editing.
        QTest::newRow("changed: yes") << true << changed << MsgAnswer::Yes << asked << QStringList{"1|mine"} << false
                                      << "mine";
        QTest::newRow("changed: no") << true << changed << MsgAnswer::No << asked << QStringList{"1|theirs"} << false
                                     << "theirs";
        QTest::newRow("changed: cancel") << true << changed << MsgAnswer::Cancel << asked << QStringList{"1|theirs"}
                                         << true << "mine";
        // West had no text when shown, so an inserted one counts as a change as well.
        QTest::newRow("added: no")
            << false << QStringLiteral("INSERT INTO TabData VALUES (1, %1, 'theirs')").arg(west) << MsgAnswer::No
            << asked << QStringList{"1|theirs"} << false << "theirs";
        // The tab indexes are swapped (1 − 0 = 1, 1 − 1 = 0), but History keeps id 1, and the save
        // still goes to that id without asking.
        QTest::newRow("tabs renumbered") << true << QStringLiteral("UPDATE TabDefinitions SET TabIndex = 1 - TabIndex")
                                         << MsgAnswer::Default << QString() << QStringList{"1|mine"} << false << "mine";
        // With the tab or the panel removed, nothing is written, 'old' stays, a message names what
        // is gone, and the box keeps mine in edit mode.
        QTest::newRow("tab removed") << true << QStringLiteral("DELETE FROM TabDefinitions WHERE ID = 1")
                                     << MsgAnswer::Default << gone("The data tab \"History\"")
                                     << QStringList{"1|old"} << true << "mine";
        QTest::newRow("panel removed") << true << QStringLiteral("DELETE FROM Panels WHERE PanelName = 'West'")
                                       << MsgAnswer::Default << gone("The panel West") << QStringList{"1|old"} << true
                                       << "mine";
    }
    void customTextAgainstAnotherUser()
    {
        QFETCH(bool, hadText);
        QFETCH(QString, sql);
        QFETCH(MsgAnswer, answer);
        QFETCH(QString, told);
        QFETCH(QStringList, rows);
        QFETCH(bool, editing);
        QFETCH(QString, shown);
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (ID, TabIndex, TabCaption) VALUES (1, 0, 'History'), "
                                  "(2, 1, 'Access')"));
        if (hadText)
            gConn.exec(QStringLiteral("INSERT INTO TabData VALUES (1, ?, 'old')"), {m_west});
        frmDataView* w = open(m_p2022, 0);
        QPlainTextEdit* box = w->txtAdditional[0];
        QCOMPARE(box->toPlainText(), hadText ? QStringLiteral("old") : QString());
        w->SSTab1->setCurrentIndex(6);
        w->cmdEditAddl->click();
        box->setPlainText(QStringLiteral("mine"));
        // The change comes from outside this connection after Edit; an empty output is expected.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), sql), QString());
        // Rows with Default need no answer, because no question is expected.
        m_prompt->answer(answer);
        w->cmdSaveAddl->click();
        QCOMPARE(m_prompt->messages(), told.isEmpty() ? QStringList() : QStringList{told});
        QCOMPARE(Rows(QStringLiteral("SELECT TabID, TabData FROM TabData ORDER BY TabID, TabData")), rows);
        QCOMPARE(!box->isReadOnly(), editing);
        QCOMPARE(box->toPlainText(), shown);
    }

    // A text stored by another tool with Windows line ends, a lone carriage return or a
    // no-break space comes back from its box altered: Edit and Save write nothing, and another
    // user's change of it meanwhile is kept without a question.
    void aTextTheBoxAltersIsNoChange_data() { AddAlteredTextRows(); }
    void aTextTheBoxAltersIsNoChange()
    {
        QFETCH(QString, stored);
        QFETCH(bool, theirs);
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (ID, TabIndex, TabCaption) VALUES (1, 0, 'History')"));
        gConn.exec(QStringLiteral("INSERT INTO TabData VALUES (1, ?, ?)"), {m_west, stored});
        frmDataView* w = open(m_p2022, 0);
        // The box must actually alter the stored text, or the case would not test anything.
        QVERIFY(w->txtAdditional[0]->toPlainText() != stored);  // the box does alter it
        w->SSTab1->setCurrentIndex(6);
        w->cmdEditAddl->click();
        // In the theirs case the stored value changes while the box is in edit mode; the save then
        // must neither ask nor overwrite it.
        if (theirs)
            QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("UPDATE TabData SET TabData = 'theirs'")), QString());
        w->cmdSaveAddl->click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QVERIFY(w->txtAdditional[0]->isReadOnly());
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT TabData FROM TabData")).toString(),
                 theirs ? QStringLiteral("theirs") : stored);
    }

    // Typing for the West panel while another user removes the panel, through the panel
    // window of this program or another program: the save writes nothing, says what is
    // gone, and keeps the typing.
    void entriesIntoARemovedPanel_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<bool>("panelWindow");
        QTest::newRow("repair log, panel window") << "repair" << true;
        QTest::newRow("emergency, sqlite3") << "emergency" << false;
        QTest::newRow("custom text, panel window") << "custom" << true;
    }
    void entriesIntoARemovedPanel()
    {
        QFETCH(QString, editor);
        QFETCH(bool, panelWindow);
        makeTunnel();
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'History')"));
        frmDataView* w = open(m_p2022, 0);
        QPlainTextEdit* box = nullptr;
        QPushButton* save = nullptr;
        QString table;
        if (editor == QLatin1String("repair")) {
            w->SSTab1->setCurrentIndex(4);
            w->cmdAdd->click();
            box = w->txtRepairLog;
            save = w->cmdSave;
            table = QStringLiteral("RepairLogs");
        } else if (editor == QLatin1String("emergency")) {
            w->SSTab1->setCurrentIndex(5);
            w->cmdAddEmergency->click();
            box = w->txtEmergency;
            save = w->cmdSaveEmergency;
            table = QStringLiteral("Emergencies");
        } else {
            w->SSTab1->setCurrentIndex(6);
            w->cmdEditAddl->click();
            box = w->txtAdditional[0];
            save = w->cmdSaveAddl;
            table = QStringLiteral("TabData");
        }
        // Typed through key clicks, as a user would, before West is removed.
        QTest::keyClicks(box, QStringLiteral("Crack sealed"));

        if (panelWindow) {
            auto* specs = new frmTunnelSpecs;
            // The panel window is loaded for the same tunnel, and a click at (3000,3000) selects
            // West.
            specs->LoadForm(m_tunnel);
            ClickMap(specs->ZVMap1, 3000, 3000);
            QCOMPARE(specs->SelectedPanelID(), m_west);
            // The handler answers Yes to every Yes/No question of the delete and returns an empty
            // value for any other prompt; it is removed afterwards, so later prompts use the
            // queued answers again.
            m_prompt->handler = [](const PromptCall& c) {
                return c.buttons == MsgButtons::YesNo ? QVariant::fromValue(int(MsgAnswer::Yes)) : QVariant();
            };
            specs->mnuDelete->trigger();
            m_prompt->handler = nullptr;
        } else {
            QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("DELETE FROM Panels WHERE PanelName = 'West'")),
                     QString());
        }
        QCOMPARE(CountRows(QStringLiteral("Panels"), QStringLiteral("PanelID = ?"), {m_west}), 0);
        // Only the messages of the save are counted from here.
        m_prompt->calls.clear();
        save->click();
        QCOMPARE(m_prompt->messages(),
                 QStringList{QStringLiteral("The panel West was removed by another user; nothing was saved for it.")});
        // Nothing is written for the removed panel; the box keeps the typing and stays in edit
        // mode.
        QCOMPARE(CountRows(table, QStringLiteral("PanelID = ?"), {m_west}), 0);
        QVERIFY(!box->isReadOnly());
        QCOMPARE(box->toPlainText(), QStringLiteral("Crack sealed"));
    }

    // An entry whose stored date is none (empty, or text another program stored) is asked about as
    // the list shows it, and deleted when the user agrees.
    void deletingAnEntryWithoutADate_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("question");
        QTest::newRow("empty") << QVariant(QString()) << "Are you sure you want to delete this entry? It has no date.";
        QTest::newRow("blank") << QVariant(QStringLiteral("  ")) << "Are you sure you want to delete this entry? It has no date.";
        // Empty, blank and null dates all give the question without a date.
        QTest::newRow("null") << QVariant() << "Are you sure you want to delete this entry? It has no date.";
        // Text that is no date, or a day that does not exist, is quoted as stored.
        QTest::newRow("not a date") << QVariant(QStringLiteral("soon"))
                                    << "Are you sure you want to delete this entry dated \"soon\"?";
        QTest::newRow("no such day") << QVariant(QStringLiteral("2021-02-30"))
                                     << "Are you sure you want to delete this entry dated \"2021-02-30\"?";
        // A day with a time is asked about by its date alone, in the short date form.
        QTest::newRow("a day with its time")
            << QVariant(QStringLiteral("2021-02-03 14:30:00"))
            << QStringLiteral("Are you sure you want to delete this entry on %1?").arg(ShortDateText(QDate(2021, 2, 3)));
    }
    void deletingAnEntryWithoutADate()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, question);
        makeTunnel();
        for (const QString& table : {QStringLiteral("RepairLogs"), QStringLiteral("Emergencies")})
            gConn.exec(QStringLiteral("INSERT INTO %1 VALUES (NULL, ?, ?, 'undated')").arg(table), {m_west, stored});
        frmDataView* w = open(m_p2022, 0);
        QCOMPARE(w->lstRepairDates->count(), 1);
        w->lstRepairDates->setCurrentRow(0);
        w->lstEmergency->setCurrentRow(0);
        // Two No answers are queued, one for each Delete below in order, then two Yes answers.
        m_prompt->answer(MsgAnswer::No);
        m_prompt->answer(MsgAnswer::No);
        w->cmdDelete->click();
        w->cmdDeleteEmergency->click();
        // Both lists ask the same question for the same stored date, and after the two No answers
        // both rows remain.
        QCOMPARE(m_prompt->messages(), QStringList(2, question));
        QCOMPARE(CountRows(QStringLiteral("RepairLogs")) + CountRows(QStringLiteral("Emergencies")), 2);
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answer(MsgAnswer::Yes);
        w->cmdDelete->click();
        w->cmdDeleteEmergency->click();
        QCOMPARE(m_prompt->messages(), QStringList(4, question));
        QCOMPARE(CountRows(QStringLiteral("RepairLogs")) + CountRows(QStringLiteral("Emergencies")), 0);
        QCOMPARE(w->lstRepairDates->count(), 0);
        QCOMPARE(w->lstEmergency->count(), 0);
    }

    // An entry another program deleted already is deleted as asked, without a word more.
    void deletingAnEntryGoneAlready()
    {
        makeTunnel();
        const QDate d(2024, 2, 2);
        for (const QString& table : {QStringLiteral("RepairLogs"), QStringLiteral("Emergencies")})
            gConn.exec(QStringLiteral("INSERT INTO %1 VALUES (NULL, ?, ?, 'gone soon')").arg(table), {m_west, d});
        frmDataView* w = open(m_p2022, 0);
        // Another process deletes both rows after the window has loaded them; the lists still show
        // them.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("DELETE FROM RepairLogs; DELETE FROM Emergencies;")),
                 QString());
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answer(MsgAnswer::Yes);
        w->cmdDelete->click();
        w->cmdDeleteEmergency->click();
        // Only the usual question is shown; the delete of the missing rows adds no further
        // message, and both lists end up empty.
        QCOMPARE(m_prompt->messages(),
                 QStringList(2, QStringLiteral("Are you sure you want to delete this entry on %1?").arg(ShortDateText(d))));
        QCOMPARE(w->lstRepairDates->count(), 0);
        QCOMPARE(w->lstEmergency->count(), 0);
    }
};

// Builds the program's main function around TestDataView; the moc include after it is needed
// because the Q_OBJECT classes are defined in this source file.
QTEST_MAIN(TestDataView)
#include "tst_dataview.moc"
