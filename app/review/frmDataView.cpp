/*
 * A Qt window for reviewing one tunnel's inspection data. A map of the tunnel sits at the top, and
 * each panel polygon on it is shaded by the lowest rating posted in the later of two periods.
 * Choosing a panel fills a two-column grid of element rows below the map, filtered by the category
 * tab strip, and fills the tab dialog with comments, defect quantities, repair logs, emergency
 * incidents and custom tab texts. Every control keeps its geometry in twips as a property and is
 * converted to pixels, with tab-page children shifted up by the tab header. LoadForm leads to
 * DrawReviewPanels, which then runs LoadReviewCategoryTabs and LoadReviewPanelData; later map
 * clicks go through ZVMap1_PolyHit. Before another panel or tunnel replaces the shown one,
 * SettleTyping asks what to do with unsaved repair, emergency or custom text.
 */
#include "frmDataView.h"

#include "clicklabel.h"
#include "db.h"
#include "dbdataview.h"
#include "dbdefects.h"
#include "dbinspection.h"
#include "dbmedia.h"
#include "dbrecords.h"
#include "dbsystem.h"
#include "frmAbout.h"
#include "globals.h"
#include "helpers.h"
#include "krverror.h"
#include "lookups.h"
#include "modkrv.h"
#include "panelmap.h"
#include "prompt.h"
#include "regularfiles.h"
#include "settings.h"
#include "textfit.h"
#include "uihelpers.h"
#include "zvmap.h"

#include <QCursor>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <array>
#include <limits>

namespace {

// Source name passed to LogError with every error this window logs.
const QString kSource = QStringLiteral("frmDataView");
// Message shown by the add, save and edit commands when currentPanel() gives 0, meaning no panel's
// rows are shown.
const QString kNoPanel = QStringLiteral("Please select a panel from the keyplan at the top of the screen.");

// Design sizes, twips.
constexpr double kDesignWidth = 11820;
// The window's designed size; the constructor resizes to it, and Form_Resize stretches the map and
// data frame from there.
constexpr double kDesignHeight = 9900;
// Top-left corner of the map inside the window.
constexpr double kMapLeft = 120;
constexpr double kMapTop = 120;
// Fixed height of the data frame; Form_Resize keeps it and moves the frame's top instead.
constexpr double kDataHeight = 5520;
// Vertical distance between two element rows. It is also the scroll bar's single step, and three
// of it make the page step.
constexpr double kRowStep = 315;
// Top of the first element row inside fraRatings, below the year headings that sit at 120.
constexpr double kRowTop = 420;
// Horizontal offset of the second column: Line2 and the second year headings sit this far right of
// the first ones, e.g. Line1 at 3330 and Line2 at 9945.
constexpr double kColumnStep = 6615;
// Left edge of an element label in the first column; each row's other controls keep their designed
// distance from it.
constexpr double kElementLeft = 210;

// Item data of the two dated lists.
constexpr int kIdRole = Qt::UserRole;
// The delete commands get this value back as it is, so the database sees the same value it handed
// out. Items added by a save hold a QDate here instead.
constexpr int kDateRole = Qt::UserRole + 1;  // the date as the row holds it

// The stored twips rectangle is the only geometry the setters read back. A widget moved any other
// way is reset to its stale twips by the next setLeft/setTop/setWidth/setHeight.
const char* const kTwProperty = "krvTw";
// Set on each SSTab1 page, so children can be placed by twips from the top of the whole tab
// dialog.
const char* const kTwOffsetProperty = "krvTwOffsetY";  // a tab page's offset within its tab dialog
// Holds element and panel ids as text; tagValue turns them back into numbers.
const char* const kTagProperty = "Tag";
// Bottom of a column divider line, kept next to its rectangle.
const char* const kY2Property = "Y2";

// Converts the stored twips rectangle to pixels. Tops are shifted by the parent's tab offset: a
// text at top 420 in a page whose header is 300 twips ends up 120 twips below the page's own top.
// A parent without the property gives an offset of 0.
void applyTw(QWidget* w)
{
    const QRectF r = w->property(kTwProperty).toRectF();
    double dy = 0;
    if (QWidget* p = w->parentWidget())
        dy = p->property(kTwOffsetProperty).toDouble();
    w->setGeometry(TwipsToPixels(r.left()), TwipsToPixels(r.top() - dy), TwipsToPixels(r.width()),
                   TwipsToPixels(r.height()));
}

// Stores the rectangle first and then applies it, so the property and the real geometry change
// together.
void place(QWidget* w, double left, double top, double width, double height)
{
    w->setProperty(kTwProperty, QRectF(left, top, width, height));
    applyTw(w);
}

// Each of the four setters reads the stored rectangle, changes one edge or size and places it
// again. A widget that was never placed reads as a null rectangle, so the other three values start
// at 0.
void setLeft(QWidget* w, double v)
{
    QRectF r = frmDataView::Tw(w);
    r.moveLeft(v);
    place(w, r.left(), r.top(), r.width(), r.height());
}
void setTop(QWidget* w, double v)
{
    QRectF r = frmDataView::Tw(w);
    r.moveTop(v);
    place(w, r.left(), r.top(), r.width(), r.height());
}
void setWidth(QWidget* w, double v)
{
    const QRectF r = frmDataView::Tw(w);
    place(w, r.left(), r.top(), v, r.height());
}
void setHeight(QWidget* w, double v)
{
    const QRectF r = frmDataView::Tw(w);
    place(w, r.left(), r.top(), r.width(), v);
}

// The text stored here is read back by Tag and tagValue.
void setTag(QWidget* w, const QString& tag) { w->setProperty(kTagProperty, tag); }

// The whole-number value of a Tag: its leading number rounded to a 32-bit integer.
qint32 tagValue(const QWidget* w)
{
    // Val takes the leading number and RoundHalfEven rounds ties to the even neighbour: "12.5"
    // gives 12 and "13.5" gives 14. A value outside the 32-bit range throws, and each caller's
    // catch block logs it.
    const double v = RoundHalfEven(Val(frmDataView::Tag(w)));
    if (v > std::numeric_limits<qint32>::max() || v < std::numeric_limits<qint32>::min())
        throw KrvError(6, QStringLiteral("Overflow"));
    return qint32(v);
}

// Pictures of the media buttons: a pencil, a camera, a film frame.
QIcon MediaIcon(int kind)
{
    // A 15 by 15 pixel transparent picture; kind 0 and kind 1 have their own drawings, and any
    // other kind draws the film frame.
    QPixmap pm(15, 15);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (kind == 0) {
        p.setPen(QPen(QColor(150, 90, 20), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 12), QPointF(12, 3));
        p.setPen(QPen(Qt::black, 1.5));
        p.drawLine(QPointF(2, 13), QPointF(4, 11));
    } else if (kind == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 60, 60));
        p.drawRoundedRect(QRectF(1, 4, 13, 9), 2, 2);
        p.drawRect(QRectF(5, 2, 5, 3));
        p.setBrush(QColor(170, 210, 255));
        p.drawEllipse(QRectF(5, 6, 5, 5));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 110));
        p.drawRect(QRectF(1, 3, 13, 9));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(6, 5), QPointF(11, 7.5), QPointF(6, 10)}));
    }
    return QIcon(pm);
}

}  // namespace

// ------------------------------------------------------------------ twips of the controls

QRectF frmDataView::Tw(const QWidget* w) { return w->property(kTwProperty).toRectF(); }

// Reads the line bottom that buildControls and LoadReviewPanelData store with each divider.
double frmDataView::TwY2(const QWidget* line) { return line->property(kY2Property).toDouble(); }

QString frmDataView::Tag(const QWidget* w) { return w->property(kTagProperty).toString(); }

// ------------------------------------------------------------------ construction

frmDataView::frmDataView(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmDataView"), parent)
{
    // The order matters. buildTabs places SSTab1 in fraData and reads fraData's width,
    // connectCommands needs every control to exist, and Form_Load touches row 0's buttons and the
    // tabs, so it runs last.
    setWindowTitle(QStringLiteral("Data View"));
    buildControls();
    buildTabs();
    connectCommands();
    resize(TwipsToPixels(kDesignWidth), TwipsToPixels(kDesignHeight));
    Form_Load();
}

// Reuses the first loaded window of this class, so callers share one Data View; only when none is
// loaded is a new one created.
frmDataView* frmDataView::Instance()
{
    for (QWidget* w : LoadedForms())
        if (auto* review = qobject_cast<frmDataView*>(w))
            return review;
    return new frmDataView;
}

void frmDataView::buildControls()
{
    // The map fills the window above the data frame: height 9900 - 5520 - 100 - 120 = 4160 twips,
    // width 11700.
    ZVMap1 = new ZVMap(this);
    ZVMap1->setObjectName(QStringLiteral("ZVMap1"));
    ZVMap1->setBorderStyle(1);
    place(ZVMap1, kMapLeft, kMapTop, kDesignWidth - kMapLeft, kDesignHeight - kDataHeight - 100 - kMapTop);

    // The data frame sits at the window's foot, top 9900 - 5520 = 4380 and width 11600, and holds
    // every other control.
    fraData = new QFrame(this);
    fraData->setObjectName(QStringLiteral("fraData"));
    place(fraData, 120, kDesignHeight - kDataHeight, kDesignWidth - 220, kDataHeight);
    const double dataWidth = Tw(fraData).width();

    // Shows the shown panel's name; its Tag holds the panel id that currentPanel() reads.
    lblPanelID = new QLabel(fraData);
    lblPanelID->setObjectName(QStringLiteral("lblPanelID"));
    QFont bold = lblPanelID->font();
    bold.setBold(true);
    lblPanelID->setFont(bold);
    place(lblPanelID, 120, 60, 6000, 300);

    // The category strip. LoadReviewCategoryTabs fills it, and each tab's data is the category the
    // rows are filtered by.
    TabStrip1 = new QTabBar(fraData);
    TabStrip1->setObjectName(QStringLiteral("TabStrip1"));
    TabStrip1->setExpanding(false);
    TabStrip1->setDrawBase(true);
    place(TabStrip1, 0, 390, dataWidth, 390);

    // Hidden until a column needs more than three rows; its value is the number of twips the row
    // area is pulled up.
    VScroll1 = new QScrollBar(Qt::Vertical, fraData);
    VScroll1->setObjectName(QStringLiteral("VScroll1"));
    // The rows keep the focus, never the scroll bar.
    VScroll1->setFocusPolicy(Qt::NoFocus);
    VScroll1->setSingleStep(int(kRowStep));
    VScroll1->setPageStep(int(3 * kRowStep));
    VScroll1->setVisible(false);
    place(VScroll1, dataWidth - 255, 780, 255, 1475);

    // Viewport three rows high. fraRatings inside it is moved up by the scroll value, so rows past
    // the third come into view.
    picContainer = new QWidget(fraData);
    picContainer->setObjectName(QStringLiteral("picContainer"));
    picContainer->setFocusPolicy(Qt::StrongFocus);
    place(picContainer, 0, 780, dataWidth - 255, 1475);

    // Holds every row, divider and heading. Its height grows with the rows, and picContainer clips
    // it.
    fraRatings = new QWidget(picContainer);
    fraRatings->setObjectName(QStringLiteral("fraRatings"));
    place(fraRatings, 0, 0, dataWidth - 255, 1475);

    // Divider lines run from 120 down to 1475 - 245 = 1230, a height of 1110. LoadReviewPanelData
    // later stretches them with the rows.
    auto line = [this](const char* name, double x) {
        auto* l = new QFrame(fraRatings);
        l->setObjectName(QLatin1String(name));
        l->setFrameShape(QFrame::VLine);
        l->setFrameShadow(QFrame::Sunken);
        l->setProperty(kY2Property, 1475 - 245.0);
        place(l, x, 120, 30, 1475 - 245.0 - 120);
        return l;
    };
    Line1 = line("Line1", 3330);
    Line2 = line("Line2", 3330 + kColumnStep);

    // The two headings of one period share an object name and differ only by their Index property;
    // the second one is moved right by kColumnStep (1860 and 8475).
    auto heading = [this](const char* name, int index, double left) {
        auto* l = new QLabel(fraRatings);
        l->setObjectName(QLatin1String(name));
        l->setProperty("Index", index);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        place(l, left, 120, 1200, 255);
        return l;
    };
    lblYear1 = {heading("lblYear1", 0, 1860), heading("lblYear1", 1, 1860 + kColumnStep)};
    lblYear2 = {heading("lblYear2", 0, 3570), heading("lblYear2", 1, 3570 + kColumnStep)};

    // Row 0 as designed; the others copy it.
    auto label = [this](const char* name, double left, double width) {
        // Builds the row 0 controls. makeRow copies their font and geometry for every further row.
        auto* l = new QLabel(fraRatings);
        l->setObjectName(QLatin1String(name));
        l->setProperty("Index", 0);
        place(l, left, kRowTop, width, 225);
        return l;
    };
    // lblElement, lblRate1 and lblRate2 hold one widget per shown row. Index 0 always exists and
    // serves as the template.
    lblElement = {label("lblElement", kElementLeft, 1650)};
    lblRate1 = {label("lblRate1", 1920, 285)};
    lblRate2 = {label("lblRate2", 3630, 285)};
    // Row 0's second-period rating stays hidden until a second period is loaded.
    lblRate2[0]->setVisible(false);
    // Media buttons start hidden. LoadReviewPanelData shows each one only when the element has
    // posted media of that kind.
    auto mediaButton = [this](const char* name, double left, const QString& tip, int kind) {
        auto* b = new QToolButton(fraRatings);
        b->setObjectName(QLatin1String(name));
        b->setProperty("Index", 0);
        b->setToolTip(tip);
        b->setIcon(MediaIcon(kind));
        b->setAutoRaise(true);
        b->setVisible(false);
        place(b, left, kRowTop, 225, 225);
        return b;
    };
    // The first three buttons open the first period's media; the ones ending in 2 open the second
    // period's, 1710 twips further right.
    cmdSketch = {mediaButton("cmdSketch", 2250, QStringLiteral("Field Sketch"), 0)};
    cmdPhoto = {mediaButton("cmdPhoto", 2520, QStringLiteral("Photo"), 1)};
    cmdVideo = {mediaButton("cmdVideo", 2790, QStringLiteral("View Video Clip"), 2)};
    cmdSketch2 = {mediaButton("cmdSketch2", 3960, QStringLiteral("Field Sketch"), 0)};
    cmdPhoto2 = {mediaButton("cmdPhoto2", 4230, QStringLiteral("Photo"), 1)};
    cmdVideo2 = {mediaButton("cmdVideo2", 4500, QStringLiteral("View Video Clip"), 2)};

    // The command row at the foot of the frame.
    Image1 = new ClickLabel(QString(), fraData);
    // The logo and the label beside it both open the About box.
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ProgramLogo(TwipsToPixels(375)));
    place(Image1, 120, kDataHeight - 435, 375, 375);
    Label1 = new ClickLabel(QStringLiteral("Quorrel"), fraData);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont logo = Label1->font();
    logo.setBold(true);
    logo.setItalic(true);
    Label1->setFont(logo);
    place(Label1, 540, kDataHeight - 420, 840, 345);
    // The width is the designed width, or more when the caption needs it: a designed 975 widens if
    // the text is wider.
    auto command = [this](const QString& text, const QString& tip, const char* name, double left, double width) {
        auto* b = new QPushButton(text, fraData);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(tip);
        b->setAutoDefault(false);
        // As wide as the caption needs in the desktop's face.
        place(b, left, kDataHeight - 435, std::max(width, PixelsToTwips(TextWidthNeeded(b))), 375);
        return b;
    };
    cmdPrint = command(QStringLiteral("Print..."), QStringLiteral("Print the current screen's data"), "cmdPrint",
                       1440, 975);
    cmdDefectRpt = command(QStringLiteral("Defect Report"), QStringLiteral("Print the current screen's data"),
                           "cmdDefectRpt", 2475, 1275);
    // Right-aligned: left = 11600 - 1095 - 40 = 10465. Form_Resize moves it again when the frame's
    // width changes.
    cmdClose = command(QStringLiteral("Close"), QStringLiteral("Close window"), "cmdClose", dataWidth - 1095 - 40,
                       1095);

    // Popped up at the cursor by ZVMap1_MouseDown; its zoom items and Pan are connected in
    // connectCommands.
    mnuMap = new QMenu(this);
    mnuMap->setObjectName(QStringLiteral("mnuMap"));
    mnuZoom = mnuMap->addMenu(QStringLiteral("&Zoom"));
    mnuZoom->setObjectName(QStringLiteral("mnuZoom"));
    auto zoomItem = [this](const QString& text, const char* name) {
        QAction* a = mnuZoom->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    // Each zoom item is tied to its percent in connectCommands.
    mnuZoom50 = zoomItem(QStringLiteral("50%"), "mnuZoom50");
    mnuZoom75 = zoomItem(QStringLiteral("75%"), "mnuZoom75");
    mnuZoom100 = zoomItem(QStringLiteral("100%"), "mnuZoom100");
    mnuZoom150 = zoomItem(QStringLiteral("150%"), "mnuZoom150");
    mnuZoom200 = zoomItem(QStringLiteral("200%"), "mnuZoom200");
    // Checkable: mnuPan_Click keeps its check mark equal to m_panMode.
    mnuPan = mnuMap->addAction(QStringLiteral("&Pan"));
    mnuPan->setObjectName(QStringLiteral("mnuPan"));
    mnuPan->setCheckable(true);
}

void frmDataView::buildTabs()
{
    // Seven fixed pages. Pages 0 and 1 belong to the first period, 2 and 3 to the second, 4 is the
    // repair log, 5 the emergencies and 6 the first custom tab. The code relies on these indices,
    // above all the 6 where custom tabs begin.
    SSTab1 = new QTabWidget(fraData);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    place(SSTab1, 0, 2355, Tw(fraData).width(), 2665);
    const QStringList captions{QStringLiteral("Comments"),    QStringLiteral("Defect Quantity"),
                               QStringLiteral("Comments"),    QStringLiteral("Defect Quantity"),
                               QStringLiteral("Repair Log"),  QStringLiteral("&Emergency Incidents"),
                               QStringLiteral("Custom")};
    // Pages are built first, because the header height that offsets their children is only known
    // once the tabs exist.
    QVector<QWidget*> pages;
    for (const QString& c : captions) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("SSTab1Page%1").arg(pages.size()));
        SSTab1->addTab(page, c);
        pages << page;
    }
    // Positions inside a page are twips from the top of the tab dialog, tabs included.
    const double header = PixelsToTwips(SSTab1->tabBar()->sizeHint().height() + 3);
    for (QWidget* page : pages)
        page->setProperty(kTwOffsetProperty, header);

    // Width inside the tab dialog; the comment and defect boxes use it minus 220 twips of margins.
    const double width = Tw(SSTab1).width();
    // Read-only text box with an always-visible scroll bar, placed 420 twips below the dialog's
    // top, tabs included.
    auto text = [](QWidget* page, const char* name, double left, double w) {
        auto* t = new QPlainTextEdit(page);
        t->setObjectName(QLatin1String(name));
        t->setReadOnly(true);
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        place(t, left, 420, w, 2065);
        return t;
    };
    // Comments of the first period go on page 0 and those of the second on page 2. The Index
    // property tells the two apart, since they share a name.
    txtComments = {text(pages[0], "txtComments", 120, width - 220), text(pages[2], "txtComments", 120, width - 220)};
    txtComments[0]->setProperty("Index", 0);
    txtComments[1]->setProperty("Index", 1);

    // Five columns; a header click sorts through SortListView, which connectCommands wires up.
    auto defects = [width](QWidget* page, const char* name) {
        auto* lv = new QTreeWidget(page);
        lv->setObjectName(QLatin1String(name));
        lv->setRootIsDecorated(false);
        lv->setColumnCount(5);
        lv->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Quantity"), QStringLiteral("Units"),
                             QStringLiteral("Unit Cost"), QStringLiteral("Total Cost")});
        lv->header()->setSectionsClickable(true);
        lv->setColumnWidth(0, TwipsToPixels(4000));
        place(lv, 120, 420, width - 220, 2065);
        return lv;
    };
    // Defect quantities of the first period go on page 1 and those of the second on page 3.
    lvDefectQty = defects(pages[1], "lvDefectQty");
    lvDefectQty2 = defects(pages[3], "lvDefectQty2");

    // Save and Cancel are placed where Add and Delete are. The edit-mode setters show only one
    // pair at a time.
    auto button = [](QWidget* page, const QString& caption, const char* name, double top, bool visible) {
        auto* b = new QPushButton(caption, page);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        b->setVisible(visible);
        place(b, 240, top, 1575, 375);
        return b;
    };
    // Entry dates are picked here; the picker is enabled only in edit mode.
    auto picker = [](QWidget* page, const char* name) {
        auto* d = new QDateEdit(page);
        d->setObjectName(QLatin1String(name));
        d->setCalendarPopup(true);
        place(d, 240, 1515, 1575, 375);
        return d;
    };
    // Sorting is off, so entries keep the database's order and a saved entry is appended at the
    // end.
    auto list = [](QWidget* page, const char* name) {
        auto* l = new QListWidget(page);
        l->setObjectName(QLatin1String(name));
        l->setSortingEnabled(false);
        place(l, 1920, 480, 1575, 2065);
        return l;
    };
    // Add and Delete show by default; Save and Cancel appear once an entry is being typed.
    cmdAdd = button(pages[4], QStringLiteral("Add"), "cmdAdd", 480, true);
    cmdDelete = button(pages[4], QStringLiteral("Delete"), "cmdDelete", 960, true);
    cmdSave = button(pages[4], QStringLiteral("Save"), "cmdSave", 480, false);
    cmdCancel = button(pages[4], QStringLiteral("Cancel"), "cmdCancel", 960, false);
    dtp = picker(pages[4], "dtp");
    lstRepairDates = list(pages[4], "lstRepairDates");
    // The text helper places boxes at 420, so the log text is moved to 480 to line up with the
    // list and buttons.
    txtRepairLog = text(pages[4], "txtRepairLog", 3600, 7935);
    setTop(txtRepairLog, 480);

    // The emergency page repeats the repair page's layout, with its own controls and handlers.
    cmdAddEmergency = button(pages[5], QStringLiteral("Add"), "cmdAddEmergency", 480, true);
    cmdDeleteEmergency = button(pages[5], QStringLiteral("Delete"), "cmdDeleteEmergency", 960, true);
    cmdSaveEmergency = button(pages[5], QStringLiteral("Save"), "cmdSaveEmergency", 480, false);
    cmdCancelEmergency = button(pages[5], QStringLiteral("Cancel"), "cmdCancelEmergency", 960, false);
    dtpEmergency = picker(pages[5], "dtpEmergency");
    lstEmergency = list(pages[5], "lstEmergency");
    txtEmergency = text(pages[5], "txtEmergency", 3600, 7935);
    setTop(txtEmergency, 480);

    // The custom texts lie on the frame over the tab pages; only the current tab's shows.
    auto* extra = new QPlainTextEdit(fraData);
    // Box 0 is the template that LoadAdditionalTabs copies for each further custom tab.
    extra->setObjectName(QStringLiteral("txtAdditional"));
    extra->setProperty("Index", 0);
    extra->setReadOnly(true);
    extra->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    extra->setVisible(false);
    place(extra, 120, 2775, 11460, 1585);
    txtAdditional = {extra};
    // Edit and Save share a position, because edit mode shows one or the other; Cancel sits to
    // their right.
    auto addlButton = [this](const QString& caption, const char* name, double left) {
        auto* b = new QPushButton(caption, fraData);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        b->setVisible(false);
        place(b, left, 4440, 975, 375);
        return b;
    };
    cmdEditAddl = addlButton(QStringLiteral("Edit"), "cmdEditAddl", 120);
    cmdSaveAddl = addlButton(QStringLiteral("Save"), "cmdSaveAddl", 120);
    cmdCancelAddl = addlButton(QStringLiteral("Cancel"), "cmdCancelAddl", 1200);
}

void frmDataView::connectCommands()
{
    // The second argument of the hit signal is not used.
    connect(ZVMap1, &ZVMap::PolyHit, this, [this](qint32 id, qint16) { ZVMap1_PolyHit(id); });
    // The tool tip is read back when the handler returns: a direct connection.
    connect(
        ZVMap1, &ZVMap::PolyMouseOver, this,
        [](qint32 id, QString& toolTip) {
            // Any error while reading the panel name leaves an empty tool tip and is logged.
            try {
                toolTip = DbGetPanelName(id);
            } catch (const std::exception& e) {
                toolTip.clear();
                LogError(QString(), kSource, e);
            }
        },
        Qt::DirectConnection);
    // Only the button code reaches the handler; the position arguments are dropped.
    connect(ZVMap1, &ZVMap::MouseDown, this, [this](qint16 button, qint16, float, float) { ZVMap1_MouseDown(button); });

    // Each zoom menu item is paired with the percent it passes to zoomTo.
    const std::array<std::pair<QAction*, qint16>, 5> zooms{
        {{mnuZoom50, 50}, {mnuZoom75, 75}, {mnuZoom100, 100}, {mnuZoom150, 150}, {mnuZoom200, 200}}};
    for (const auto& [item, percent] : zooms) {
        // A plain copy for the lambda, which cannot capture a structured binding before C++20.
        const qint16 p = percent;
        connect(item, &QAction::triggered, this, [this, p] { zoomTo(p); });
    }
    // Pan toggles: each trigger flips m_panMode.
    connect(mnuPan, &QAction::triggered, this, &frmDataView::mnuPan_Click);

    // Rebuilding the strip blocks its signals: only the user's choice reloads the rows.
    connect(TabStrip1, &QTabBar::currentChanged, this, [this](int) { LoadReviewPanelData(m_currentPanelId); });
    // Scrolling moves the row area, not the viewport.
    connect(VScroll1, &QScrollBar::valueChanged, this, &frmDataView::VScroll1_Change);

    // SortListView is given the column counted from 1, so section 0 becomes column 1.
    connect(lvDefectQty->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { SortListView(section + 1, lvDefectQty); });
    connect(lvDefectQty2->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { SortListView(section + 1, lvDefectQty2); });

    // Choosing an entry, by the user or by the code, shows its text; so does a click on the
    // entry already chosen.
    connect(lstRepairDates, &QListWidget::currentRowChanged, this, [this](int row) {
        // A cleared list reports row -1, which is ignored.
        if (row >= 0)
            lstRepairDates_Click();
    });
    // A click on the entry already current does not change the row, so the text is reloaded here
    // too.
    connect(lstRepairDates, &QListWidget::itemClicked, this, [this] { lstRepairDates_Click(); });
    connect(lstEmergency, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            lstEmergency_Click();
    });
    connect(lstEmergency, &QListWidget::itemClicked, this, [this] { lstEmergency_Click(); });
    connect(cmdAdd, &QPushButton::clicked, this, &frmDataView::cmdAdd_Click);
    connect(cmdSave, &QPushButton::clicked, this, &frmDataView::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmDataView::cmdCancel_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmDataView::cmdDelete_Click);
    connect(cmdAddEmergency, &QPushButton::clicked, this, &frmDataView::cmdAddEmergency_Click);
    connect(cmdSaveEmergency, &QPushButton::clicked, this, &frmDataView::cmdSaveEmergency_Click);
    connect(cmdCancelEmergency, &QPushButton::clicked, this, &frmDataView::cmdCancelEmergency_Click);
    connect(cmdDeleteEmergency, &QPushButton::clicked, this, &frmDataView::cmdDeleteEmergency_Click);

    // m_currentTab still holds the tab being left when the signal comes. It is updated before
    // SSTab1_Click, which needs the previous tab to hide that custom box.
    connect(SSTab1, &QTabWidget::currentChanged, this, [this](int) {
        const int previous = m_currentTab;
        m_currentTab = SSTab1->currentIndex();
        SSTab1_Click(previous);
    });
    connect(cmdEditAddl, &QPushButton::clicked, this, &frmDataView::cmdEditAddl_Click);
    connect(cmdSaveAddl, &QPushButton::clicked, this, &frmDataView::cmdSaveAddl_Click);
    connect(cmdCancelAddl, &QPushButton::clicked, this, &frmDataView::cmdCancelAddl_Click);

    connect(cmdPrint, &QPushButton::clicked, this, &frmDataView::cmdPrint_Click);
    connect(cmdDefectRpt, &QPushButton::clicked, this, &frmDataView::cmdDefectRpt_Click);
    // Closing goes through Unload, which leads to FormUnload.
    connect(cmdClose, &QPushButton::clicked, this, [this] { Unload(); });
    // The logo and its caption open the same modal About box.
    connect(Image1, &ClickLabel::clicked, this, &frmDataView::showAbout);
    connect(Label1, &ClickLabel::clicked, this, &frmDataView::showAbout);
}

// Row i's media buttons open their period's media of the row's element.
void frmDataView::makeRow(int i)
{
    // A copied label takes row 0's name, font and geometry but starts hidden; LoadReviewPanelData
    // places it and shows it.
    auto copyLabel = [this, i](QVector<QLabel*>& array) {
        QLabel* first = array[0];
        auto* l = new QLabel(fraRatings);
        l->setObjectName(first->objectName());
        l->setProperty("Index", i);
        l->setFont(first->font());
        l->setVisible(false);
        const QRectF r = Tw(first);
        place(l, r.left(), r.top(), r.width(), r.height());
        array << l;
    };
    // A copied button takes row 0's tool tip, icon and enabled state, so the availability set by
    // offerAvailableWindows carries over to every row.
    auto copyButton = [this, i](QVector<QToolButton*>& array, bool second, int kind) {
        QToolButton* first = array[0];
        auto* b = new QToolButton(fraRatings);
        b->setObjectName(first->objectName());
        b->setProperty("Index", i);
        b->setToolTip(first->toolTip());
        b->setIcon(first->icon());
        b->setAutoRaise(true);
        b->setEnabled(first->isEnabled());
        b->setVisible(false);
        const QRectF r = Tw(first);
        place(b, r.left(), r.top(), r.width(), r.height());
        // The row index and period are captured, so each copy opens the media of its own row's
        // element.
        connect(b, &QToolButton::clicked, this, [this, i, second, kind] {
            if (kind == 0)
                cmdSketch_Click(i, second);
            else if (kind == 1)
                cmdPhoto_Click(i, second);
            else
                cmdVideo_Click(i, second);
        });
        array << b;
    };
    // The buttons ending in 2 are passed true, so they open the second period.
    copyButton(cmdSketch, false, 0);
    copyButton(cmdPhoto, false, 1);
    copyButton(cmdVideo, false, 2);
    copyButton(cmdSketch2, true, 0);
    copyButton(cmdPhoto2, true, 1);
    copyButton(cmdVideo2, true, 2);
    copyLabel(lblElement);
    copyLabel(lblRate1);
    copyLabel(lblRate2);
}

// Deletes every row after the template row 0. The deleted buttons take their click connections
// with them.
void frmDataView::removeRowsAfterFirst()
{
    for (auto* array : {&cmdSketch, &cmdPhoto, &cmdVideo, &cmdSketch2, &cmdPhoto2, &cmdVideo2}) {
        while (array->size() > 1)
            delete array->takeLast();
    }
    for (auto* array : {&lblElement, &lblRate1, &lblRate2}) {
        while (array->size() > 1)
            delete array->takeLast();
    }
}

// ------------------------------------------------------------------ load, layout, unload

void frmDataView::Form_Load()
{
    // Restores the saved window position before the controls are set up.
    RestoreFormPosition(this);
    // Both date pickers start at today; the add commands reset them to today again.
    dtp->setDate(QDate::currentDate());
    dtpEmergency->setDate(QDate::currentDate());
    SSTab1->setCurrentIndex(0);
    m_currentTab = 0;
    // Outside data entry, the commands that change stored data stay disabled.
    if (!gIsDataEntry) {
        cmdAdd->setEnabled(false);
        cmdDelete->setEnabled(false);
        cmdAddEmergency->setEnabled(false);
        cmdDeleteEmergency->setEnabled(false);
        cmdEditAddl->setEnabled(false);
    }
    // Runs before any row is copied, because makeRow copies row 0's enabled state.
    offerAvailableWindows();
    // Each row of row 0 opens its own media.
    connect(cmdSketch[0], &QToolButton::clicked, this, [this] { cmdSketch_Click(0, false); });
    // Row 0's buttons are connected here; makeRow connects the copies for rows 1 and on.
    connect(cmdPhoto[0], &QToolButton::clicked, this, [this] { cmdPhoto_Click(0, false); });
    connect(cmdVideo[0], &QToolButton::clicked, this, [this] { cmdVideo_Click(0, false); });
    connect(cmdSketch2[0], &QToolButton::clicked, this, [this] { cmdSketch_Click(0, true); });
    connect(cmdPhoto2[0], &QToolButton::clicked, this, [this] { cmdPhoto_Click(0, true); });
    connect(cmdVideo2[0], &QToolButton::clicked, this, [this] { cmdVideo_Click(0, true); });
    // A failure to read the custom tab definitions is logged, and the window still opens without
    // those tabs.
    try {
        LoadAdditionalTabs();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading the Data View screen."), kSource, e);
    }
}

void frmDataView::offerAvailableWindows()
{
    // Commands whose window is not part of the program stay disabled.
    cmdPrint->setEnabled(FormIsAvailable(QStringLiteral("frmPrintKeyplan")));
    // A command stays disabled when the window it opens is not part of the program.
    cmdDefectRpt->setEnabled(FormIsAvailable(QStringLiteral("frmReport")));
    // Photos need both viewers: frmImages for one photo and frmMultImg for several.
    const bool photos = FormIsAvailable(QStringLiteral("frmImages")) && FormIsAvailable(QStringLiteral("frmMultImg"));
    // A data collector opens sketches with the desktop's own program, so it needs no frmImages
    // window.
    const bool sketch = IniIsDataCollector() || FormIsAvailable(QStringLiteral("frmImages"));
    const bool video = FormIsAvailable(QStringLiteral("frmVideoView"));
    cmdPhoto[0]->setEnabled(photos);
    cmdPhoto2[0]->setEnabled(photos);
    cmdSketch[0]->setEnabled(sketch);
    cmdSketch2[0]->setEnabled(sketch);
    cmdVideo[0]->setEnabled(video);
    cmdVideo2[0]->setEnabled(video);
}

void frmDataView::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first; Form_Resize then lays the controls out in twips.
    KrvForm<QWidget>::resizeEvent(event);
    Form_Resize();
}

void frmDataView::Form_Resize()
{
    // The steps depend on one another, so their order matters. For example, with a 9000-twip-tall
    // window the frame's top is 9000 - 5520 = 3480 and the map's height is 9000 - 5520 - 100 - 120
    // = 3260.
    const double sw = PixelsToTwips(width());
    const double sh = PixelsToTwips(height());
    // Minimum 825: in a 6000-twip window, 6000 - 5520 = 480 is raised to 825, and the frame
    // overlaps the map.
    setTop(fraData, VarMax<double>(825, sh - Tw(fraData).height()));
    // Width first, because the data frame's width is derived from the map's.
    setWidth(ZVMap1, VarMax<double>(1000, sw - Tw(ZVMap1).left()));
    setHeight(ZVMap1, VarMax<double>(500, sh - Tw(fraData).height() - 100 - Tw(ZVMap1).top()));
    // The scroll bar's left edge and picContainer's width are set after this, because both depend
    // on it.
    setWidth(fraData, VarMax<double>(5000, Tw(ZVMap1).width() - 100));
    setLeft(VScroll1, Tw(fraData).width() - Tw(VScroll1).width());
    setWidth(picContainer, Tw(VScroll1).left());
    setWidth(fraRatings, Tw(picContainer).width());
    setWidth(SSTab1, Tw(fraData).width());
    for (QPlainTextEdit* t : std::as_const(txtComments))
        setWidth(t, Tw(SSTab1).width() - 120 - 100);
    setWidth(txtRepairLog, Tw(SSTab1).width() - 3600 - 100);
    for (QPlainTextEdit* t : std::as_const(txtAdditional))
        setWidth(t, Tw(txtComments[0]).width());
    setWidth(txtEmergency, Tw(txtRepairLog).width());
    setWidth(lvDefectQty, Tw(txtComments[0]).width());
    setWidth(lvDefectQty2, Tw(txtComments[0]).width());
    // Kept at least 3000 twips from the left, so the button never slides over Print and Defect
    // Report.
    setLeft(cmdClose, VarMax<double>(3000, Tw(fraData).width() - Tw(cmdClose).width() - 40));
    setWidth(TabStrip1, Tw(fraData).width());
}

void frmDataView::FormUnload()
{
    // Saves the window position, then unloads the keyplan print window if it is open.
    SaveFormPosition(this);
    if (IsFormLoaded(QStringLiteral("frmPrintKeyplan")))
        UnloadFormByName(QStringLiteral("frmPrintKeyplan"));
}

// Loads a tunnel and its one or two periods, then draws the map and shows the window. A second
// inspection id of 0 means one period only.
void frmDataView::LoadForm(qint32 tunnelId, qint32 inspectionId1, qint32 inspectionId2)
{
    // Another tunnel or period replaces the panel shown: its typing is settled first.
    if (!SettleTyping()) {
        // When the user keeps typing that has not been saved, the tunnel and periods stay as they
        // are and the window is shown again.
        show();
        activateWindow();
        return;
    }
    try {
        // Hidden while the map and rows are rebuilt; WaitCursor shows the busy cursor until the
        // end of the block.
        hide();
        WaitCursor wait;
        // Stored before DrawReviewPanels, which reads the panels of this tunnel.
        m_tunnelId = tunnelId;
        SetFormTunnel(this, tunnelId);
        const QString picture = DbGetTunnelPicture(tunnelId);
        const QString path = GetTunnelFolder(tunnelId) + picture;
        // A file that is no picture counts as a missing one; without one the previous
        // tunnel's picture must not stay (the key plan prints what the map holds).
        bool shown = false;
        // The picture must be named and be a regular file; a zv::Error while loading it is
        // swallowed, and the map is cleared.
        if (!picture.isEmpty() && IsRegularFile(path)) {
            try {
                ZVMap1->setImage(path);
                shown = true;
            } catch (const zv::Error&) {
            }
        }
        if (!shown)
            ZVMap1->ClearImage();
        ZVMap1->setForeColor(quint32(DbGetTunnelForeground(tunnelId)));
        ZVMap1->setDrawWidth(qint16(DbGetTunnelDrawWidth(tunnelId)));
        // Emptied before the title is rebuilt; it is passed again with each panel load.
        m_tunnelName.clear();
        ShowTunnelInTitle(this, DbGetSystemName() + QStringLiteral(" - "), tunnelId, m_tunnelName);

        m_inspectionId1 = inspectionId1;
        m_inspectionId2 = inspectionId2;
        m_year1 = DbGetInspectionYear(inspectionId1);
        // With a second period, tabs 2 and 3 show and carry its year. Without one, they are
        // hidden, and the dialog first moves to tab 0 if one of them is current.
        if (inspectionId2 != 0) {
            m_year2 = DbGetInspectionYear(inspectionId2);
            for (QLabel* l : std::as_const(lblYear2))
                l->setText(QString::number(m_year2));
            SSTab1->setTabText(2, QStringLiteral("Comments %1").arg(m_year2));
            SSTab1->setTabText(3, QStringLiteral("Defect Quantity %1").arg(m_year2));
            SSTab1->setTabVisible(2, true);
            SSTab1->setTabVisible(3, true);
        } else {
            // A second year of 0 makes shadingPeriod fall back to the first period.
            m_year2 = 0;
            for (QLabel* l : std::as_const(lblYear2))
                l->clear();
            SSTab1->setTabText(2, QStringLiteral("Comments"));
            if (SSTab1->currentIndex() == 2 || SSTab1->currentIndex() == 3)
                SSTab1->setCurrentIndex(0);
            SSTab1->setTabVisible(2, false);
            SSTab1->setTabVisible(3, false);
        }
        for (QLabel* l : std::as_const(lblYear1))
            l->setText(QString::number(m_year1));
        SSTab1->setTabText(0, QStringLiteral("Comments %1").arg(m_year1));
        SSTab1->setTabText(1, QStringLiteral("Defect Quantity %1").arg(m_year1));

        // Draws the polygons and loads the chosen panel's data before the window is shown.
        DrawReviewPanels();
        show();
        activateWindow();
    } catch (const std::exception& e) {
        // Any failure while loading is logged, and the whole window is unloaded.
        LogError(QStringLiteral("Error loading the Data View screen."), kSource, e);
        Unload();
    }
}

// ------------------------------------------------------------------ the map

void frmDataView::DrawReviewPanels()
{
    // Polygons of the previous load go first: a reload would otherwise keep the old
    // periods' shading and answer clicks with stale outlines.
    ZVMap1->Clear();

    // With no panels, the strip and rows are cleared through the same loaders, with panel id 0.
    const RowSet panels = DbGetPanels(m_tunnelId);
    if (panels.isEmpty()) {
        // No panel of this tunnel can be current, nor a category of another tunnel's panel.
        m_currentPanelId = 0;
        LoadReviewCategoryTabs(0);
        LoadReviewPanelData(0);
        return;
    }
    // Three reads for the whole map: the panels, every outline point and the lowest posted
    // rating of each panel in the later period.
    const RowSet coords = DbGetTunnelPanelCoords(m_tunnelId);
    // Lowest ratings come from the later period, the same one ShadeReviewPanel reads.
    const QHash<qint32, PanelLowest> lowest = DbGetLowestPostedRatings(shadingPeriod());
    // Draws every outline. Each drawn panel is shaded through the callback, and the returned panel
    // becomes the one shown.
    const qint32 best =
        DrawPanelOutlines(ZVMap1, panels, coords, lowest, [this](qint32 id) { ShadeReviewPanel(id, false); });
    // m_currentPanelId tracks the highlighted polygon, while lblPanelID's Tag tracks the panel
    // whose rows are loaded.
    m_currentPanelId = best;
    LoadReviewCategoryTabs(best);
    LoadReviewPanelData(best);
    // Highlighted last, after its rows and tabs are loaded.
    ZVMap1->HighlightInvisPoly(best);
}

// Gives the second period only when it exists and its year is strictly greater; equal years or an
// earlier second year give the first.
qint32 frmDataView::shadingPeriod() const
{
    // Always the later of the two periods.
    return m_inspectionId2 != 0 && m_year2 > m_year1 ? m_inspectionId2 : m_inspectionId1;
}

// Finds the element ratings a panel has posted in the shading period and shades its polygon by the
// lowest one.
void frmDataView::ShadeReviewPanel(qint32 panelId, bool shadeAll)
{
    const qint32 period = shadingPeriod();
    // Starts above any threshold. A panel with no usable rating stays at 9 and is shaded only when
    // shadeAll is set.
    double lowest = 9;
    const RowSet elements = DbGetPanelElements(panelId);
    for (int i = 0; i < elements.count(); ++i) {
        const QString rating =
            DbGetPostedRating(period, panelId, elements.toInt(i, QStringLiteral("ElementID")));
        // An empty rating or "M" does not count toward the lowest.
        if (rating.isEmpty() || rating == QLatin1String("M"))
            continue;
        // Ratings are read as numbers and rounded half to even: "2.5" counts as 2, "3.5" as 4.
        const double value = RoundHalfEven(Val(rating));
        if (value < lowest)
            lowest = value;
    }
    // Level 2 when the lowest is at or below gCriticalHighlight, level 1 when at or below
    // gWarningHighlight. Otherwise, with shadeAll, the panel is shaded level 0; without it, the
    // polygon is left alone.
    qint16 level = 0;
    if (lowest <= gCriticalHighlight)
        level = 2;
    else if (lowest <= gWarningHighlight)
        level = 1;
    else if (!shadeAll)
        return;
    ZVMap1->ShadePoly(panelId, level);
}

void frmDataView::LoadReviewCategoryTabs(qint32 panelId)
{
    // Blocks the strip's signals, so refilling it does not reload the rows. The callers run
    // LoadReviewPanelData themselves afterwards.
    const QSignalBlocker block(TabStrip1);
    FillCategoryTabs(TabStrip1, panelId == 0 ? RowSet() : DbGetPanelElementCategories(panelId));
}

// Handles a click on a panel polygon. A click on the panel already shown skips SettleTyping.
void frmDataView::ZVMap1_PolyHit(qint32 id)
{
    // Typing of the panel shown is saved, dropped or kept as the user says, never lost.
    if (id != currentPanel() && !SettleTyping()) {
        // When the user keeps the typing, the shown panel is highlighted again, so the map does
        // not point at the clicked one.
        try {
            ZVMap1->HighlightInvisPoly(m_currentPanelId);
        } catch (const std::exception&) {
        }
        return;
    }
    // Every step runs even if an earlier one throws; one message is logged at the end for any
    // failure.
    bool failed = false;
    auto step = [&failed](const auto& f) {
        try {
            f();
        } catch (const std::exception&) {
            failed = true;
        }
    };
    step([&] { ZVMap1->HighlightInvisPoly(id); });
    // Set even when highlighting failed, so a later category change reloads this panel.
    m_currentPanelId = id;
    step([&] { LoadReviewCategoryTabs(id); });
    step([&] { LoadReviewPanelData(id); });
    if (failed)
        LogError(QStringLiteral("Error loading panel information"), kSource);
}

void frmDataView::ZVMap1_MouseDown(qint16 button)
{
    // Only button code 2 pops up the map menu.
    if (button == 2)
        mnuMap->popup(QCursor::pos());
}

// Zoom failures are logged with the percent asked for.
void frmDataView::zoomTo(qint16 percent)
{
    try {
        ZVMap1->Zoom(percent);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error zooming tunnel image to %1%").arg(percent), kSource, e);
    }
}

void frmDataView::mnuPan_Click()
{
    // The flag is flipped before the map call, so the check mark follows the menu even when Pan
    // throws.
    m_panMode = !m_panMode;
    mnuPan->setChecked(m_panMode);
    try {
        ZVMap1->Pan(m_panMode);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error setting pan"), kSource, e);
    }
}

// The About box runs modally, with this window as its parent.
void frmDataView::showAbout()
{
    auto* about = new frmAbout(this);
    about->exec();
}

// ------------------------------------------------------------------ rows of the current panel

qint32 frmDataView::currentPanel() const { return tagValue(lblPanelID); }

// Moves fraRatings up by the scroll value, e.g. a value of 315 shows one row lower. The rows also
// read their panel through currentPanel(), the id kept in lblPanelID's Tag.
void frmDataView::VScroll1_Change(int value)
{
    try {
        setTop(fraRatings, -value);
    } catch (const std::exception& e) {
        LogError(QString(), kSource, e);
    }
}

// Rebuilds the rows for a panel and the current category, then refills every data tab of that
// panel while keeping text the user is typing for the same panel.
void frmDataView::LoadReviewPanelData(qint32 panelId)
{
    // Reading the elements and their category: a failure leaves them unfiltered (or none).
    RowSet elements;
    // A failed read leaves no elements, and the build goes on with none.
    try {
        elements = DbGetPanelElements(panelId);
    } catch (const std::exception&) {
    }
    RowSet rows = elements;
    // With no category tab, index -1, every element is shown unfiltered.
    const int tab = TabStrip1->currentIndex();
    if (tab >= 0)
        rows = elements.filtered(QStringLiteral("ElementCategory"), TabStrip1->tabData(tab));
    const int n = rows.count();

    try {
        // Rows per column, rounding up: 7 elements give 4, so rows 0 to 3 fill the first column
        // and 4 to 6 the second.
        const int perColumn = n / 2 + n % 2;
        // The viewport holds at most three rows: 3 * 315 + 530 = 1475. With 4 per column the row
        // area is 4 * 315 + 530 = 1790.
        setHeight(picContainer, VarMin(perColumn, 3) * kRowStep + 530);
        setHeight(fraRatings, perColumn * kRowStep + 530);
        // The scroll range is the hidden part: 1790 - 1475 = 315, one row.
        VScroll1->setVisible(perColumn > 3);
        if (perColumn > 3) {
            VScroll1->setMaximum(int(Tw(fraRatings).height() - Tw(picContainer).height()));
            setHeight(VScroll1, Tw(picContainer).height());
        }
        // Each build starts at the top of its rows.
        VScroll1->setValue(0);
        setTop(fraRatings, 0);
        // Dividers grow with the row area and end 245 twips above its bottom; Y2 is stored with
        // them.
        for (QFrame* l : {Line1, Line2}) {
            l->setProperty(kY2Property, Tw(fraRatings).height() - 245);
            setHeight(l, Tw(fraRatings).height() - 245 - Tw(l).top());
        }
        // Year headings show for every build, including one with no rows.
        for (QLabel* l : lblYear1 + lblYear2)
            l->setVisible(true);

        // Rows from an earlier build are deleted before this panel's are made.
        removeRowsAfterFirst();
        m_rowCount = 0;
        // A second inspection id of 0 means only the first period's column of each row is shown.
        const bool two = m_inspectionId2 != 0;
        // Row 0 is never deleted, so its leftovers from an earlier build are hidden here.
        if (n == 0 || !two) {
            // Row 0 shows nothing of a build without rows, nor a second period that is not shown.
            for (QWidget* w : std::initializer_list<QWidget*>{lblRate2[0], cmdSketch2[0], cmdPhoto2[0], cmdVideo2[0]})
                w->setVisible(false);
        }
        if (n == 0)
            for (QWidget* w : std::initializer_list<QWidget*>{lblElement[0], lblRate1[0], cmdSketch[0], cmdPhoto[0],
                                                               cmdVideo[0]})
                w->setVisible(false);

        // With no rows, perColumn is 0 and this loop does not run, so i / perColumn is never
        // reached.
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                makeRow(i);
            m_rowCount = i + 1;
            const int column = i / perColumn;
            const int line = i % perColumn;
            // Row 0 always stays in the first column, so its left is kElementLeft and shift is
            // column * 6615. For row 5 the shift is 6615 and the top is 315 + 420 = 735.
            const double shift = column * kColumnStep + kElementLeft - Tw(lblElement[0]).left();
            const double top = line * kRowStep + kRowTop;
            setLeft(lblElement[i], column * kColumnStep + kElementLeft);
            // Each control keeps its designed offset from the element label, shifted by the column.
            auto placeLike = [shift, top](QWidget* w, const QWidget* first) {
                // Row 0 is placed against itself, so with shift 0 its controls keep their designed
                // lefts; in column 1 cmdPhoto moves from 2520 to 9135.
                setLeft(w, Tw(first).left() + shift);
                setTop(w, top);
            };
            placeLike(cmdSketch[i], cmdSketch[0]);
            placeLike(cmdPhoto[i], cmdPhoto[0]);
            placeLike(cmdVideo[i], cmdVideo[0]);
            placeLike(lblRate1[i], lblRate1[0]);
            setTop(lblElement[i], top);
            // Each row's media buttons ask by this element id.
            const qint32 elementId = rows.toInt(i, QStringLiteral("ElementID"));
            // Second-period controls are placed only when that period is loaded; otherwise they
            // stay hidden where they are.
            if (two) {
                placeLike(cmdSketch2[i], cmdSketch2[0]);
                placeLike(cmdPhoto2[i], cmdPhoto2[0]);
                placeLike(cmdVideo2[i], cmdVideo2[0]);
                placeLike(lblRate2[i], lblRate2[0]);
            }
            // Each media button shows only when the element has that kind of media posted for the
            // period.
            cmdSketch[i]->setVisible(DbHasPostedSketch(panelId, m_inspectionId1, elementId));
            cmdPhoto[i]->setVisible(DbHasPostedPhoto(panelId, m_inspectionId1, elementId));
            cmdVideo[i]->setVisible(DbHasPostedVideo(panelId, m_inspectionId1, elementId));
            if (two) {
                cmdSketch2[i]->setVisible(DbHasPostedSketch(panelId, m_inspectionId2, elementId));
                cmdPhoto2[i]->setVisible(DbHasPostedPhoto(panelId, m_inspectionId2, elementId));
                cmdVideo2[i]->setVisible(DbHasPostedVideo(panelId, m_inspectionId2, elementId));
                lblRate2[i]->setVisible(true);
                lblRate2[i]->setText(DbGetPostedRating(m_inspectionId2, panelId, elementId));
            }
            lblElement[i]->setVisible(true);
            lblRate1[i]->setVisible(true);
            lblElement[i]->setText(NullToEmpty(rows.value(i, QStringLiteral("ElementName"))).toString());
            // The media handlers read the element id back from this tag through tagValue.
            setTag(lblElement[i], QString::number(elementId));
            lblRate1[i]->setText(DbGetPostedRating(m_inspectionId1, panelId, elementId));
        }

        // Showing the same panel again (another category) keeps what is being typed.
        const bool samePanel = panelId == currentPanel();
        // Compared with the Tag before it is overwritten below: only a reload of the same panel
        // keeps the text being typed.
        const bool keepRepair = samePanel && repairTyped();
        const bool keepEmergency = samePanel && emergencyTyped();
        const int addl = samePanel ? addlTyped() : -1;
        // Typing is copied out before the loaders below clear or refill the boxes.
        const QString repairText = keepRepair ? txtRepairLog->toPlainText() : QString();
        const QString emergencyText = keepEmergency ? txtEmergency->toPlainText() : QString();
        const QString addlText = addl >= 0 ? txtAdditional[addl]->toPlainText() : QString();
        // Restored text is marked modified, with the cursor at the end, so it still counts as
        // typing.
        auto putBack = [](QPlainTextEdit* box, const QString& text) {
            box->setPlainText(text);
            box->moveCursor(QTextCursor::End);
            box->document()->setModified(true);
        };

        qint32 panelNum = 0;
        QString panelName;
        DbGetPanelInfo(panelId, panelNum, panelName);
        lblPanelID->setText(panelName);
        // From here on currentPanel() gives this panel; the add and save commands use it.
        setTag(lblPanelID, QString::number(panelId));
        ShowTunnelInTitle(this, DbGetSystemName() + QStringLiteral(" - "), m_tunnelId, m_tunnelName);

        // Sizes the tab dialog below the new row area before its contents are loaded.
        ArrangeDataTabs();
        txtComments[0]->setPlainText(DbGetPostedPanelComment(m_inspectionId1, panelId));
        txtComments[1]->setPlainText(DbGetPostedPanelComment(m_inspectionId2, panelId));
        // Loads the list and shows the first entry, then puts back an unsaved entry over it.
        LoadRepairLogs(panelId);
        if (keepRepair)
            putBack(txtRepairLog, repairText);
        // The second period's defects are loaded only when that period exists; otherwise its list
        // is emptied.
        LoadReviewDefects(panelId, m_inspectionId1, lvDefectQty);
        if (two)
            LoadReviewDefects(panelId, m_inspectionId2, lvDefectQty2);
        else
            lvDefectQty2->clear();
        LoadEmergencies(panelId);
        if (keepEmergency)
            putBack(txtEmergency, emergencyText);
        // The text being typed keeps the stored text it started from.
        const TabText addlLoaded = addl >= 0 ? m_addlLoaded.value(addl) : TabText{};
        // The stored text and the baseline of the box being typed are saved, because
        // LoadAdditionalData resets both. They are put back so a later save compares against what
        // the typing started from.
        const ShownFields addlShown = m_addlShown;
        LoadAdditionalData(panelId);
        if (addl >= 0) {
            putBack(txtAdditional[addl], addlText);
            m_addlLoaded[addl] = addlLoaded;
            m_addlShown.keep(QString::number(addl), addlShown);
        }
    } catch (const std::exception& e) {
        // One message covers any failure; controls already filled keep what they got.
        LogError(QStringLiteral("Error loading data.  Not all available data may be displayed"), kSource, e);
    }
}

// Fills one defect list with a row per posted defect quantity of the panel in that period.
void frmDataView::LoadReviewDefects(qint32 panelId, qint32 inspectionId, QTreeWidget* list)
{
    list->clear();
    const RowSet rs = DbGetPostedDefectQuantities(panelId, inspectionId);
    for (int i = 0; i < rs.count(); ++i) {
        auto* item = new QTreeWidgetItem(list);
        // Column 0's item data holds the row key as "X" followed by the ID.
        item->setData(0, Qt::UserRole, QStringLiteral("X") + rs.value(i, QStringLiteral("ID")).toString());
        item->setText(0, NullToEmpty(rs.value(i, QStringLiteral("Description"))).toString());
        item->setText(1, NullToEmpty(rs.value(i, QStringLiteral("Quantity"))).toString());
        item->setText(2, NullToEmpty(rs.value(i, QStringLiteral("Units"))).toString());
        // Unit cost is shown as stored with "$" in front; the total is formatted by MoneyText.
        item->setText(3, QStringLiteral("$") + NullToEmpty(rs.value(i, QStringLiteral("UnitCost"))).toString());
        item->setText(4, QStringLiteral("$") + MoneyText(rs.value(i, QStringLiteral("TotalCost")).toDouble()));
    }
}

// Passes the arguments to the database lookup in a different order: panel, element, inspection.
QString frmDataView::FindSketchPath(qint32 panelId, qint32 elementId, qint32 inspectionId)
{
    return DbGetFieldSketchPath(panelId, elementId, inspectionId);
}

// ------------------------------------------------------------------ repair log and emergencies

namespace {
// Fills a dated list: the date as shown, the key and the date as item data.
void FillDatedList(QListWidget* list, const RowSet& rs, const QString& idColumn, const QString& dateColumn)
{
    // Entries are added in the order of the rows.
    for (int i = 0; i < rs.count(); ++i) {
        const QString stored = rs.value(i, dateColumn).toString();
        // A stored date that StoredDay cannot read is shown as the raw text.
        const QDate date = StoredDay(stored);
        auto* item = new QListWidgetItem(date.isValid() ? ShortDateText(date) : stored, list);
        item->setData(kIdRole, rs.value(i, idColumn));
        item->setData(kDateRole, rs.value(i, dateColumn));
    }
}

// Adds a freshly saved entry at the end, keyed by the new id, with the date as a QDate.
void AppendDatedItem(QListWidget* list, const QDate& date, qint32 id)
{
    auto* item = new QListWidgetItem(ShortDateText(date), list);
    item->setData(kIdRole, id);
    item->setData(kDateRole, date);
}

// Removes the chosen entry; no entry is chosen afterwards.
void RemoveChosen(QListWidget* list)
{
    // Signals are blocked, so removing the entry and clearing the choice do not fire the click
    // handlers that would reload a text.
    const QSignalBlocker block(list);
    // The entry at the current row is taken out of the list and deleted.
    delete list->takeItem(list->currentRow());
    list->setCurrentRow(-1);
    list->clearSelection();
}
}  // namespace

// Clears and refills the repair list with its signals blocked, then picks the first entry
// unblocked, so its text is loaded.
void frmDataView::LoadRepairLogs(qint32 panelId)
{
    {
        const QSignalBlocker block(lstRepairDates);
        lstRepairDates->clear();
    }
    // With no entries the text stays empty, because no row is picked afterwards.
    txtRepairLog->clear();
    const RowSet rs = DbGetRepairLogs(panelId);
    {
        const QSignalBlocker block(lstRepairDates);
        FillDatedList(lstRepairDates, rs, QStringLiteral("RepairID"), QStringLiteral("RepairDate"));
    }
    // currentRowChanged fires here and loads entry 0's text through lstRepairDates_Click.
    if (lstRepairDates->count() > 0)
        lstRepairDates->setCurrentRow(0);
}

// Does for emergency incidents what LoadRepairLogs does for repair logs.
void frmDataView::LoadEmergencies(qint32 panelId)
{
    {
        const QSignalBlocker block(lstEmergency);
        lstEmergency->clear();
    }
    txtEmergency->clear();
    const RowSet rs = DbGetEmergencies(panelId);
    {
        const QSignalBlocker block(lstEmergency);
        FillDatedList(lstEmergency, rs, QStringLiteral("EmergencyID"), QStringLiteral("EmergencyDate"));
    }
    if (lstEmergency->count() > 0)
        lstEmergency->setCurrentRow(0);
}

// In edit mode the date and text can be changed and Save/Cancel replace Add/Delete; leaving edit
// mode makes the text read-only again.
void frmDataView::SetRepairEditMode(bool editMode)
{
    dtp->setEnabled(editMode);
    txtRepairLog->setReadOnly(!editMode);
    cmdAdd->setVisible(!editMode);
    cmdDelete->setVisible(!editMode);
    cmdSave->setVisible(editMode);
    cmdCancel->setVisible(editMode);
}

// The same switch for the emergency page.
void frmDataView::SetEmergencyEditMode(bool editMode)
{
    dtpEmergency->setEnabled(editMode);
    txtEmergency->setReadOnly(!editMode);
    cmdAddEmergency->setVisible(!editMode);
    cmdDeleteEmergency->setVisible(!editMode);
    cmdSaveEmergency->setVisible(editMode);
    cmdCancelEmergency->setVisible(editMode);
}

void frmDataView::lstRepairDates_Click()
{
    // By the entry's key: two entries of one date keep their own texts.
    try {
        QListWidgetItem* item = lstRepairDates->currentItem();
        if (item)
            txtRepairLog->setPlainText(DbGetRepairLogTextByID(item->data(kIdRole).toInt()));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading repair log information."), kSource, e);
    }
}

// Loads the chosen incident's text by its key.
void frmDataView::lstEmergency_Click()
{
    try {
        QListWidgetItem* item = lstEmergency->currentItem();
        if (item)
            txtEmergency->setPlainText(DbGetEmergencyText(item->data(kIdRole).toInt()));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading emergency information."), kSource, e);
    }
}

// Starts a new repair entry for the shown panel: an empty text, today's date and edit mode.
void frmDataView::cmdAdd_Click()
{
    try {
        // An entry needs a panel that shows it.
        if (currentPanel() == 0) {
            MsgBox(kNoPanel, MsgButtons::Ok, MsgIcon::None, QStringLiteral("Add Repair Log"));
            return;
        }
        // The box is emptied before the baseline is recorded, so anything typed afterwards counts
        // for repairTyped.
        txtRepairLog->clear();
        txtRepairLog->document()->setModified(false);
        m_entryShown.filled(QStringLiteral("RepairLog"), QVariant(), txtRepairLog->toPlainText());
        SetRepairEditMode(true);
        dtp->setDate(QDate::currentDate());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error adding repair log"), kSource, e);
    }
}

void frmDataView::cmdSave_Click() { SaveRepairEntry(); }

// Stores the typed entry and returns whether it was stored. SettleTyping relies on a false result
// to keep the user's typing.
bool frmDataView::SaveRepairEntry()
{
    try {
        const qint32 panel = currentPanel();
        if (panel == 0) {
            MsgBox(kNoPanel, MsgButtons::Ok, MsgIcon::None, QStringLiteral("Add Repair Log"));
            return false;
        }
        // Edit mode ends once the entry is stored: a failed save (another program holding
        // the database) leaves the typing to be saved again.
        const QDate date = dtp->date();
        // A panel removed meanwhile takes no entry: told, and the typing stays to be kept elsewhere.
        const qint32 id = DbAddRepairLog(panel, lblPanelID->text(), date, txtRepairLog->toPlainText());
        // An id of 0 means nothing was stored: edit mode and the text stay.
        if (id == 0)
            return false;
        // Edit mode ends and the box is no longer modified, so repairTyped reports nothing.
        SetRepairEditMode(false);
        txtRepairLog->document()->setModified(false);
        AppendDatedItem(lstRepairDates, date, id);
        // Picking the new entry fires currentRowChanged, which reloads its text from the database
        // by the new id.
        lstRepairDates->setCurrentRow(lstRepairDates->count() - 1);
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error saving repair log."), kSource, e);
        return false;
    }
}

// Leaves edit mode and shows the chosen entry's stored text again, or an empty box when none is
// chosen.
void frmDataView::cmdCancel_Click()
{
    try {
        SetRepairEditMode(false);
        if (QListWidgetItem* item = lstRepairDates->currentItem(); item && lstRepairDates->currentRow() >= 0)
            txtRepairLog->setPlainText(DbGetRepairLogTextByID(item->data(kIdRole).toInt()));
        else
            txtRepairLog->clear();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Unexpected error"), kSource, e);
    }
}

// Deletes the chosen repair entry. Without a chosen entry the user is told, and nothing is
// deleted.
void frmDataView::cmdDelete_Click()
{
    try {
        QListWidgetItem* item = lstRepairDates->currentRow() >= 0 ? lstRepairDates->currentItem() : nullptr;
        if (!item) {
            MsgBox(QStringLiteral("Please select a repair log item."), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Delete Repair Log"));
            return;
        }
        // The list entry and text are removed only when the database call reports success.
        if (DbDeleteRepairLog(item->data(kIdRole).toInt(), item->data(kDateRole))) {
            RemoveChosen(lstRepairDates);
            txtRepairLog->clear();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error deleting repair log"), kSource, e);
    }
}

// Starts a new emergency incident the same way cmdAdd_Click starts a repair entry.
void frmDataView::cmdAddEmergency_Click()
{
    try {
        if (currentPanel() == 0) {
            MsgBox(kNoPanel, MsgButtons::Ok, MsgIcon::None, QStringLiteral("Add Emergency Incident"));
            return;
        }
        txtEmergency->clear();
        txtEmergency->document()->setModified(false);
        m_entryShown.filled(QStringLiteral("Emergency"), QVariant(), txtEmergency->toPlainText());
        SetEmergencyEditMode(true);
        dtpEmergency->setDate(QDate::currentDate());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error adding emergency"), kSource, e);
    }
}

void frmDataView::cmdSaveEmergency_Click() { SaveEmergencyEntry(); }

// Stores the typed incident, with the same rules as SaveRepairEntry.
bool frmDataView::SaveEmergencyEntry()
{
    try {
        const qint32 panel = currentPanel();
        if (panel == 0) {
            MsgBox(kNoPanel, MsgButtons::Ok, MsgIcon::None, QStringLiteral("Add Emergency Incident"));
            return false;
        }
        const QDate date = dtpEmergency->date();
        const qint32 id = DbAddEmergency(panel, lblPanelID->text(), date, txtEmergency->toPlainText());
        // An id of 0 keeps edit mode and the typed text.
        if (id == 0)
            return false;
        SetEmergencyEditMode(false);
        txtEmergency->document()->setModified(false);
        AppendDatedItem(lstEmergency, date, id);
        lstEmergency->setCurrentRow(lstEmergency->count() - 1);
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error saving emergency incident."), kSource, e);
        return false;
    }
}

// Leaves edit mode and shows the chosen incident's stored text again, or clears the box.
void frmDataView::cmdCancelEmergency_Click()
{
    try {
        SetEmergencyEditMode(false);
        if (QListWidgetItem* item = lstEmergency->currentItem(); item && lstEmergency->currentRow() >= 0)
            txtEmergency->setPlainText(DbGetEmergencyText(item->data(kIdRole).toInt()));
        else
            txtEmergency->clear();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Unexpected error: Cancel Emergency"), kSource, e);
    }
}

// Deletes the chosen incident; the list entry goes only when the database reports success.
void frmDataView::cmdDeleteEmergency_Click()
{
    try {
        QListWidgetItem* item = lstEmergency->currentRow() >= 0 ? lstEmergency->currentItem() : nullptr;
        if (!item) {
            MsgBox(QStringLiteral("Please select an emergency item."), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Delete Emergency Incident"));
            return;
        }
        if (DbDeleteEmergency(item->data(kIdRole).toInt(), item->data(kDateRole))) {
            RemoveChosen(lstEmergency);
            txtEmergency->clear();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error deleting emergency incident"), kSource, e);
    }
}

// ------------------------------------------------------------------ custom data tabs

void frmDataView::LoadAdditionalTabs()
{
    // Reads the custom tab definitions: one tab and one text box per definition, from tab 6 on.
    const RowSet defs = DbGetTabDefinitions();
    // Each box keeps the tab it was made for, whatever another user renumbers meanwhile.
    m_tabIds.clear();
    // Ids and captions are kept by position, so box k always saves into definition k.
    m_tabCaptions.clear();
    for (int i = 0; i < defs.count(); ++i) {
        m_tabIds << defs.toInt(i, QStringLiteral("ID"));
        m_tabCaptions << NullToEmpty(defs.value(i, QStringLiteral("TabCaption"))).toString();
    }
    // Tab 6 already exists; it is hidden when there are no definitions.
    SSTab1->setTabVisible(6, defs.count() > 0);
    // Pages are added until there are 6 + count tabs; with 3 definitions the tabs are 6, 7 and 8.
    while (SSTab1->count() < 6 + defs.count()) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("SSTab1Page%1").arg(SSTab1->count()));
        SSTab1->addTab(page, QString());
    }
    for (int k = 6; k < 6 + defs.count(); ++k) {
        SSTab1->setTabText(k, ShownName(NullToEmpty(defs.value(k - 6, QStringLiteral("TabCaption"))).toString()));
        // Box 0 already exists. Each further tab gets a copy of it, placed over the same area and
        // hidden until its tab is current.
        if (k > 6) {
            QPlainTextEdit* first = txtAdditional[0];
            auto* box = new QPlainTextEdit(fraData);
            box->setObjectName(first->objectName());
            box->setProperty("Index", k - 6);
            box->setReadOnly(true);
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            box->setVisible(false);
            const QRectF r = Tw(first);
            place(box, r.left(), r.top(), r.width(), r.height());
            txtAdditional << box;
        }
    }
}

// Reloads every custom box for a panel, starting from an empty stored text per box.
void frmDataView::LoadAdditionalData(qint32 panelId)
{
    m_addlLoaded.fill(TabText{}, txtAdditional.size());
    for (int i = 0; i < txtAdditional.size(); ++i)
        loadAddlText(i, panelId);
}

// Loads custom box k for a panel and records both the stored text and the box's text as the
// baseline a save compares with.
void frmDataView::loadAddlText(int k, qint32 panelId)
{
    // Grows the stored-text list when boxes were added since the last full load.
    if (m_addlLoaded.size() < txtAdditional.size())
        m_addlLoaded.resize(txtAdditional.size());
    // A box without a matching definition gets an empty text.
    m_addlLoaded[k] = k < m_tabIds.size() ? DbGetTabText(m_tabIds[k], panelId) : TabText{};
    txtAdditional[k]->setPlainText(m_addlLoaded[k].text());
    // A save compares with the box as filled, which may hold the stored text altered.
    m_addlShown.filled(QString::number(k), m_addlLoaded[k].value, txtAdditional[k]->toPlainText());
}

// Lays the tab dialog out below the rows. With a three-row viewport at 780, 1475 high, the dialog
// sits at 2355 and is 5520 - 2355 - 500 = 2665 high, the designed size.
void frmDataView::ArrangeDataTabs()
{
    setTop(SSTab1, Tw(picContainer).top() + Tw(picContainer).height() + 100);
    setHeight(SSTab1, Tw(fraData).height() - Tw(SSTab1).top() - 500);
    // Page boxes are 2665 - 600 = 2065 high; every other list and text on the pages gets the same
    // height.
    setHeight(txtComments[0], Tw(SSTab1).height() - 600);
    const double h = Tw(txtComments[0]).height();
    for (QWidget* w : std::initializer_list<QWidget*>{txtComments[1], lvDefectQty, lvDefectQty2, lstRepairDates,
                                                       txtRepairLog, lstEmergency, txtEmergency})
        setHeight(w, h);
    // Custom boxes lie on the frame, not on a page, so their top is the dialog's top plus the page
    // boxes' 420: 2775, with height 2065 - 480 = 1585.
    for (QPlainTextEdit* t : std::as_const(txtAdditional)) {
        setHeight(t, h - 480);
        setTop(t, Tw(SSTab1).top() + Tw(txtComments[0]).top());
    }
    // The edit buttons sit 80 twips under the first custom box: 2775 + 1585 + 80 = 4440.
    const double buttonsTop = Tw(txtAdditional[0]).top() + Tw(txtAdditional[0]).height() + 80;
    for (QPushButton* b : {cmdEditAddl, cmdSaveAddl, cmdCancelAddl})
        setTop(b, buttonsTop);
}

void frmDataView::SSTab1_Click(int previousTab)
{
    // Leaving a custom tab hides its box and all three edit buttons.
    if (previousTab >= 6 && previousTab - 6 < txtAdditional.size()) {
        txtAdditional[previousTab - 6]->setVisible(false);
        cmdEditAddl->setVisible(false);
        cmdSaveAddl->setVisible(false);
        cmdCancelAddl->setVisible(false);
    }
    // Entering a custom tab shows its box and the Edit button, raised above the tab dialog they
    // overlap.
    const int current = SSTab1->currentIndex();
    if (current >= 6 && current - 6 < txtAdditional.size()) {
        txtAdditional[current - 6]->setVisible(true);
        txtAdditional[current - 6]->raise();
        cmdEditAddl->setVisible(true);
        cmdEditAddl->raise();
    }
}

// Puts the current custom tab's box into edit mode for the shown panel.
void frmDataView::cmdEditAddl_Click()
{
    try {
        // Only custom tabs that have a box can be edited.
        const int current = SSTab1->currentIndex();
        if (current < 6 || current - 6 >= txtAdditional.size())
            return;
        // A text belongs to a panel: none is current before a panel is shown.
        if (currentPanel() == 0) {
            MsgBox(kNoPanel);
            return;
        }
        // The edit starts from what is stored now, never from typing a Cancel dropped, and
        // another user's text saved since the panel was shown is the one edited.
        loadAddlText(current - 6, currentPanel());
        // Edit gives way to Save and Cancel, raised above the tab dialog.
        cmdEditAddl->setVisible(false);
        cmdSaveAddl->setVisible(true);
        cmdCancelAddl->setVisible(true);
        cmdSaveAddl->raise();
        cmdCancelAddl->raise();
        QPlainTextEdit* box = txtAdditional[current - 6];
        // The box starts unmodified, so only what is typed from here on counts.
        box->document()->setModified(false);
        box->setReadOnly(false);
        // Every other tab is disabled, so the box being edited stays current until Save or Cancel.
        for (int i = 0; i < SSTab1->count(); ++i)
            SSTab1->setTabEnabled(i, i == current);
        box->setFocus();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error editing data"), kSource, e);
    }
}

// Shows Edit again, makes the current box read-only and enables every tab again.
void frmDataView::leaveAddlEditMode()
{
    cmdEditAddl->setVisible(true);
    cmdSaveAddl->setVisible(false);
    cmdCancelAddl->setVisible(false);
    const int current = SSTab1->currentIndex();
    if (current >= 6 && current - 6 < txtAdditional.size())
        txtAdditional[current - 6]->setReadOnly(true);
    for (int i = 0; i < SSTab1->count(); ++i)
        SSTab1->setTabEnabled(i, true);
}

void frmDataView::cmdSaveAddl_Click() { SaveAddlText(); }

// Stores the current custom box's text for the shown panel and returns whether it was stored or
// had nothing to store.
bool frmDataView::SaveAddlText()
{
    try {
        // On a tab with no custom box, edit mode ends and nothing is saved.
        const int current = SSTab1->currentIndex();
        if (current < 6 || current - 6 >= txtAdditional.size()) {
            leaveAddlEditMode();
            return false;
        }
        const qint32 panel = currentPanel();
        if (panel == 0) {
            leaveAddlEditMode();
            MsgBox(kNoPanel);
            return false;
        }
        // Stays in edit mode until the text is stored, so a failed save keeps it to save again;
        // so do a save the user cancels and one into a tab or panel another user removed.
        const int k = current - 6;
        if (k >= m_tabIds.size())
            return false;
        // The text is compared with the baseline recorded when the box was filled, not with the
        // stored text.
        const QString text = txtAdditional[k]->toPlainText();
        // Unchanged text leaves edit mode without touching the database and counts as saved.
        if (!m_addlShown.changed(QString::number(k), text)) {
            leaveAddlEditMode();
            txtAdditional[k]->document()->setModified(false);
            return true;
        }
        // Passes the stored text the edit started from along with the new text, so the database
        // call can compare the two.
        const SaveOutcome out = DbSaveTabText(m_tabIds[k], m_tabCaptions[k], panel, lblPanelID->text(),
                                              m_addlLoaded.value(k), text);
        // When nothing was stored, edit mode and the typed text stay, so the user can try again.
        if (!out.saved())
            return false;
        leaveAddlEditMode();
        txtAdditional[k]->document()->setModified(false);
        // When the outcome asks for it, the stored text is read back into the box.
        if (out.showStored())
            loadAddlText(k, panel);
        else if (m_addlLoaded[k].stored || !text.isEmpty()) {
            // Otherwise the saved text becomes the new stored text and baseline. An empty text
            // into a tab that had nothing stored keeps its unstored state.
            m_addlLoaded[k] = TabText{true, text};
            m_addlShown.filled(QString::number(k), text, text);
        }
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error saving data"), kSource, e);
        return false;
    }
}

// Typed is what Save would write: a box that shows something else than when it was filled.
bool frmDataView::repairTyped() const
{
    // A read-only box never counts as typed, whatever it shows.
    return !txtRepairLog->isReadOnly() && m_entryShown.changed(QStringLiteral("RepairLog"), txtRepairLog->toPlainText());
}

// Same rule for the emergency text.
bool frmDataView::emergencyTyped() const
{
    return !txtEmergency->isReadOnly() && m_entryShown.changed(QStringLiteral("Emergency"), txtEmergency->toPlainText());
}

// Gives the index of the custom box being typed in, or -1; only the current tab's box is checked.
int frmDataView::addlTyped() const
{
    const int k = SSTab1->currentIndex() - 6;
    if (k < 0 || k >= txtAdditional.size())
        return -1;
    const QPlainTextEdit* box = txtAdditional[k];
    return !box->isReadOnly() && m_addlShown.changed(QString::number(k), box->toPlainText()) ? k : -1;
}

// Asks about each unsaved text in turn: repair entry, emergency, then custom text. Returns false
// as soon as the user keeps one or a save fails, so the caller leaves the shown panel in place.
bool frmDataView::SettleTyping()
{
    // The panel's name goes into each question.
    const QString panel = lblPanelID->text();
    auto ask = [&panel](const QString& what, const QString& title) {
        return MsgBox(what + QStringLiteral(" you typed for panel ") + panel
                          + QStringLiteral(" has not been saved.\r\nSave it now?"),
                      MsgButtons::YesNoCancel, MsgIcon::Question, title);
    };
    // Yes saves, No drops; anything else (Cancel, the box closed) keeps the typing.
    if (repairTyped()) {
        const MsgAnswer a = ask(QStringLiteral("The repair log entry"), QStringLiteral("Repair Log"));
        if (a == MsgAnswer::Yes) {
            if (!SaveRepairEntry())
                return false;
        } else if (a == MsgAnswer::No) {
            // No drops the entry and shows the chosen stored entry again.
            cmdCancel_Click();
        } else {
            return false;
        }
    }
    if (emergencyTyped()) {
        const MsgAnswer a = ask(QStringLiteral("The emergency incident"), QStringLiteral("Emergency Incidents"));
        if (a == MsgAnswer::Yes) {
            if (!SaveEmergencyEntry())
                return false;
        } else if (a == MsgAnswer::No) {
            cmdCancelEmergency_Click();
        } else {
            return false;
        }
    }
    if (const int k = addlTyped(); k >= 0) {
        // A doubled ampersand in the tab caption becomes a single one for the question and title.
        const QString caption = SSTab1->tabText(k + 6).replace(QStringLiteral("&&"), QStringLiteral("&"));
        const MsgAnswer a = ask(QStringLiteral("The \"") + caption + QStringLiteral("\" text"), caption);
        if (a == MsgAnswer::Yes) {
            if (!SaveAddlText())
                return false;
        } else if (a == MsgAnswer::No) {
            cmdCancelAddl_Click();
        } else {
            return false;
        }
    }
    return true;
}

// Leaves edit mode and refills the box with the text stored now, dropping what was typed.
void frmDataView::cmdCancelAddl_Click()
{
    try {
        const int current = SSTab1->currentIndex();
        // Edit mode ends first, even on a tab without a custom box.
        leaveAddlEditMode();
        if (current < 6 || current - 6 >= txtAdditional.size())
            return;
        loadAddlText(current - 6, currentPanel());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error adding new data"), kSource, e);
    }
}

// ------------------------------------------------------------------ media, printing, report

void frmDataView::cmdPhoto_Click(int index, bool second)
{
    // Opens the photos of a row's element for the chosen period.
    try {
        const qint32 panel = currentPanel();
        // An index outside the rows falls back to row 0's element.
        const qint32 element = tagValue(lblElement.value(index, lblElement[0]));
        const qint32 period = second ? m_inspectionId2 : m_inspectionId1;
        QStringList photos;
        DbGetImagePaths(panel, period, element, photos);
        // No photo is reported through the logged error.
        if (photos.isEmpty())
            throw KrvError(9, QStringLiteral("The element has no photo."));
        // One photo opens frmImages; more than one opens frmMultImg's thumbnails.
        if (photos.size() == 1) {
            // A new viewer for each click.
            OpenedForm viewer(QStringLiteral("frmImages"), false);
            CallFormMethod(viewer.get(), "LoadForm", {0, false, panel, element, period});
            viewer.done();
        } else {
            OpenedForm thumbnails(QStringLiteral("frmMultImg"), true);
            CallFormMethod(thumbnails.get(), "LoadForm", {panel, element, period, false});
            thumbnails.done();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading photographs"), kSource, e);
    }
}

// Opens a row's field sketch. A data collector opens the file with the desktop's program; everyone
// else opens it in frmImages.
void frmDataView::cmdSketch_Click(int index, bool second)
{
    // The second-row buttons pass true and read the second period.
    const qint32 period = second ? m_inspectionId2 : m_inspectionId1;
    if (IniIsDataCollector()) {
        // The sketch opens for editing in the desktop's program; nothing here is reported
        // but a missing file.
        try {
            const qint32 year = DbGetInspectionYear(period);
            const qint32 tunnel = DbGetInspectionTunnelID(period, year);
            const QString folder = GetSketchFolder(tunnel, period);
            const qint32 panel = currentPanel();
            const qint32 element = tagValue(lblElement.value(index, lblElement[0]));
            const QString fileName = FindSketchPath(panel, element, period);
            const QString path = MediaFilePath(folder, fileName);
            // A missing file is reported by full path, or by the file name alone when no path
            // could be built.
            if (path.isEmpty() || !IsRegularFile(path)) {
                MsgBox(QStringLiteral("The field sketch you requested: \r\n") + QDir::toNativeSeparators(path.isEmpty() ? fileName : path) +
                           QStringLiteral("\r\ncould not be found."),
                       MsgButtons::Ok, MsgIcon::Critical);
                return;
            }
            // Any other failure here is swallowed without a message.
            Prompt().launch(QUrl::fromLocalFile(path));
        } catch (const std::exception&) {
        }
        return;
    }
    // A guarded pointer, so the catch block unloads the viewer only if it still exists.
    QPointer<QWidget> viewer;
    try {
        const qint32 panel = currentPanel();
        const qint32 element = tagValue(lblElement.value(index, lblElement[0]));
        // A program without frmImages throws, and the error is logged.
        viewer = CreateForm(QStringLiteral("frmImages"));
        if (!viewer)
            throw FormNotInProgram(QStringLiteral("frmImages"));
        CallFormMethod(viewer, "LoadForm", {0, true, panel, element, period});
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading field sketch box."), kSource, e);
        if (viewer)
            UnloadForm(viewer);
    }
}

// Opens the video player for a row's element in the chosen period.
void frmDataView::cmdVideo_Click(int index, bool second)
{
    try {
        const qint32 panel = currentPanel();
        const qint32 element = tagValue(lblElement.value(index, lblElement[0]));
        OpenedForm player(QStringLiteral("frmVideoView"), true);
        CallFormMethod(player.get(), "LoadForm", {panel, element, second ? m_inspectionId2 : m_inspectionId1});
        player.done();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading video"), kSource, e);
    }
}

// Opens the keyplan print window with the tunnel, both periods and this window, then shows it
// modally.
void frmDataView::cmdPrint_Click()
{
    try {
        OpenedForm keyplan(QStringLiteral("frmPrintKeyplan"), true);
        CallFormMethod(keyplan.get(), "LoadForm",
                   {m_tunnelId, m_inspectionId1, m_inspectionId2, QVariant::fromValue(static_cast<QObject*>(this))});
        keyplan.done();
        ShowFormModal(keyplan.get());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error printing Keyplan."), kSource, e);
        // On failure a half-loaded print window is unloaded.
        if (IsFormLoaded(QStringLiteral("frmPrintKeyplan")))
            UnloadFormByName(QStringLiteral("frmPrintKeyplan"));
    }
}

// Opens the report window for the defect report and shows it modally.
void frmDataView::cmdDefectRpt_Click()
{
    try {
        OpenedForm report(QStringLiteral("frmReport"), true);
        CallFormMethod(report.get(), "GetFormType", {QStringLiteral("Defect")});
        report.done();
        ShowFormModal(report.get());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading Defect Quantity Report"), kSource, e);
    }
}
