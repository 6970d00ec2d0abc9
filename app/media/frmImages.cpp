/*
 * Shows one photograph or field sketch of an element's inspection in a zoomable, pannable map
 * control, with its stored annotation, and lets the user page through the element's photos and
 * print the current picture. LoadForm must run first. It fills m_picArray from the ImagePaths
 * table, resolves the tunnel and its photo and sketch folders, and shows the window, or unloads it
 * when the requested file is not there. showPicture then moves through that list by
 * m_currentIndex, re-reading the photo folder each time. The zoom box, the zoom menu and the
 * magnifier button all drive the control's Zoom, and the Pan check box and menu item stay in step
 * through m_panActive. Printing puts a header, the picture at its current zoom and the annotation
 * on one page.
 */
#include "frmImages.h"

#include "clicklabel.h"
#include "db.h"
#include "dbsystem.h"
#include "frmAbout.h"
#include "helpers.h"
#include "krverror.h"
#include "lookups.h"
#include "modkrv.h"
#include "picturetypes.h"
#include "printfile.h"
#include "prompt.h"
#include "regularfiles.h"
#include "savefile.h"
#include "uihelpers.h"
#include "zvmap.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextOption>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace {

// Source name passed to LogError for every error logged by this window.
const QString kSource = QStringLiteral("frmImages");
const QString kZoomTitle = QStringLiteral("Zoom");

// Converts a pixel length to twips, truncated to a whole number by the int cast; the layout code
// computes in twips and converts back with TwipsToPixels.
int tw(int pixels) { return int(PixelsToTwips(pixels)); }

// A zoom text is a number, or a number followed by "%".
bool ZoomTextAccepted(const QString& text)
{
    // Parsed with the C locale, so the decimal separator is always '.' whatever the user's locale.
    // Only one trailing '%' is stripped: "150 %" becomes "150" and is accepted, while "%" and
    // "abc" are refused.
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    QLocale::c().toDouble(number.trimmed(), &ok);
    return ok && !number.trimmed().isEmpty();
}

// The percentage of a zoom text; 0 when there is none to apply. The control takes a 16-bit
// percentage, so larger values stop at its greatest.
qint16 ZoomPercent(const QString& text)
{
    // A result of 0 or less yields 0, which every caller treats as nothing to zoom. A large text
    // such as "40000%" is capped at 32767, the greatest qint16.
    const double v = RoundHalfEven(Val(text));
    if (v <= 0)
        return 0;
    return qint16(qMin<double>(v, std::numeric_limits<qint16>::max()));
}

// The picture of the zoom button: a magnifying glass.
QPixmap magnifier()
{
    // A 20×20 transparent pixmap with a ring for the lens and a thick round-capped handle running
    // from its lower right.
    QPixmap p(20, 20);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawEllipse(QRectF(2, 2, 11, 11));
    painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 12), QPointF(18, 18));
    return p;
}

}  // namespace

// Controls are placed at fixed twip positions here and moved by layoutControls on each resize.
// cmdPrevious and cmdPhoto share one place, and LoadForm shows only one of them at a time.
frmImages::frmImages(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmImages"), parent)
{
    setWindowTitle(QStringLiteral("Photograph"));

    mapContainer = new ZVMap(this);
    mapContainer->setDecodeLimit(kPhotoDecodePixels);
    mapContainer->setObjectName(QStringLiteral("mapContainer"));
    PlaceTwips(mapContainer, 60, 60, 9000, 5400);

    fraAnn = new QGroupBox(this);
    fraAnn->setObjectName(QStringLiteral("fraAnn"));
    PlaceTwips(fraAnn, 60, 5520, 8988, 1035);
    lblAnnotation = new QLabel(QStringLiteral("Annotation"), fraAnn);
    lblAnnotation->setObjectName(QStringLiteral("lblAnnotation"));
    PlaceTwips(lblAnnotation, 120, 60, 1500, 255);
    txtAnnotation = new QPlainTextEdit(fraAnn);
    txtAnnotation->setObjectName(QStringLiteral("txtAnnotation"));
    // Shows the stored annotation; it is edited where pictures are attached.
    txtAnnotation->setReadOnly(true);
    PlaceTwips(txtAnnotation, 120, 300, 8748, 645);

    Image1 = new ClickLabel(QString(), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ProgramLogo(TwipsToPixels(375)));
    Image1->setCursor(Qt::PointingHandCursor);
    Label1 = new ClickLabel(QStringLiteral("Quorrel"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setCursor(Qt::PointingHandCursor);

    cboZoom = new QComboBox(this);
    cboZoom->setObjectName(QStringLiteral("cboZoom"));
    cboZoom->setEditable(true);
    cboZoom->setInsertPolicy(QComboBox::NoInsert);
    // Enter in the zoom box checks and applies the typed text through cboZoom_Enter.
    OnZoomBoxEnter(cboZoom, [this] {
        cboZoom_Enter();
        return true;
    });
    imgZoom = new QToolButton(this);
    imgZoom->setObjectName(QStringLiteral("imgZoom"));
    imgZoom->setIcon(QIcon(magnifier()));
    imgZoom->setToolTip(QStringLiteral("Zoom"));
    chkPan = new QCheckBox(QStringLiteral("Pan"), this);
    chkPan->setObjectName(QStringLiteral("chkPan"));

    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    cmdPrevious = button("cmdPrevious", QStringLiteral("Previous"));
    cmdNext = button("cmdNext", QStringLiteral("Next"));
    cmdPhoto = button("cmdPhoto", QStringLiteral("Photo"));
    cmdPrint = button("cmdPrint", QStringLiteral("Print"));
    cmdClose = button("cmdClose", QStringLiteral("Close"));

    PlaceTwips(Image1, 120, 0, 375, 375);
    PlaceTwips(Label1, 540, 0, 855, 195);
    PlaceTwips(cboZoom, 1440, 0, 1095, 375);
    PlaceTwips(imgZoom, 2580, 0, 375, 375);
    PlaceTwips(chkPan, 3060, 0, 735, 285);
    PlaceTwips(cmdPrevious, 3840, 0, 975, 375);
    // The same spot as cmdPrevious: photo mode shows Previous, field-sketch mode shows Photo.
    PlaceTwips(cmdPhoto, 3840, 0, 975, 375);
    PlaceTwips(cmdNext, 4875, 0, 975, 375);
    PlaceTwips(cmdPrint, 5910, 0, 975, 375);
    PlaceTwips(cmdClose, 8040, 0, 975, 375);

    mnuImage = new QMenu(QStringLiteral("Image"), this);
    mnuImage->setObjectName(QStringLiteral("mnuImage"));
    mnuPan = mnuImage->addAction(QStringLiteral("Pan"));
    mnuPan->setObjectName(QStringLiteral("mnuPan"));
    mnuPan->setCheckable(true);
    mnuZoom = mnuImage->addMenu(QStringLiteral("Zoom"));
    mnuZoom->setObjectName(QStringLiteral("mnuZoom"));
    // Each zoom item captures its own percent for zoomMenu and is named "mnu" plus that percent,
    // for example mnu150.
    auto zoomItem = [this](int percent) {
        QAction* a = mnuZoom->addAction(QStringLiteral("%1%").arg(percent));
        a->setObjectName(QStringLiteral("mnu%1").arg(percent));
        connect(a, &QAction::triggered, this, [this, percent] { zoomMenu(percent); });
        return a;
    };
    mnu50 = zoomItem(50);
    mnu75 = zoomItem(75);
    mnu100 = zoomItem(100);
    mnu150 = zoomItem(150);
    mnu200 = zoomItem(200);
    mnuNext = mnuImage->addAction(QStringLiteral("Next Photograph"));
    mnuNext->setObjectName(QStringLiteral("mnuNext"));
    mnuPrevious = mnuImage->addAction(QStringLiteral("Previous Photograph"));
    mnuPrevious->setObjectName(QStringLiteral("mnuPrevious"));
    mnuPrint = mnuImage->addAction(QStringLiteral("Print Photograph"));
    mnuPrint->setObjectName(QStringLiteral("mnuPrint"));

    connect(cmdNext, &QPushButton::clicked, this, &frmImages::cmdNext_Click);
    connect(mnuNext, &QAction::triggered, this, &frmImages::cmdNext_Click);
    connect(cmdPrevious, &QPushButton::clicked, this, &frmImages::cmdPrevious_Click);
    connect(mnuPrevious, &QAction::triggered, this, &frmImages::cmdPrevious_Click);
    connect(cmdPrint, &QPushButton::clicked, this, &frmImages::cmdPrint_Click);
    connect(mnuPrint, &QAction::triggered, this, &frmImages::cmdPrint_Click);
    connect(cmdPhoto, &QPushButton::clicked, this, &frmImages::cmdPhoto_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmImages::cmdClose_Click);
    connect(cboZoom, &QComboBox::activated, this, &frmImages::cboZoom_Click);
    connect(imgZoom, &QToolButton::clicked, this, &frmImages::imgZoom_Click);
    connect(chkPan, &QCheckBox::toggled, this, &frmImages::chkPan_Click);
    connect(mnuPan, &QAction::triggered, this, &frmImages::mnuPan_Click);
    connect(Image1, &ClickLabel::clicked, this, &frmImages::showAbout);
    connect(Label1, &ClickLabel::clicked, this, &frmImages::showAbout);
    // A MouseDown reporting button value 2 opens the Image menu at the cursor; every other button
    // is left to the control.
    connect(mapContainer, &ZVMap::MouseDown, this, [this](qint16 button, qint16, float, float) {
        if (button == 2)
            mnuImage->popup(QCursor::pos());
    });

    // Initial size 9195×7575 twips. The first resizeEvent lays the controls out from this size.
    resize(TwipsToPixels(9195), TwipsToPixels(7575));
}

// Replaces the list with the inspection's rows for the element, filtered to sketches or to photos,
// in rowid order. m_picCount counts only real pictures, and one empty entry always follows them,
// so 3 photos give m_picCount 3 and an array of 4. If the query throws, the array stays empty and
// LoadForm adds the empty entry itself.
void frmImages::DbLoadPicArray(qint32 PanelID, qint32 ElementID, qint32 InspectionID, bool IsFieldSketch)
{
    m_picArray.clear();
    m_picCount = 0;
    const RowSet rows = gConn.query(
        QStringLiteral("SELECT ImagePath, Annotation FROM ImagePaths WHERE PanelID = ? AND ElementID = ? "
                       "AND InspectionID = ?")
            + (IsFieldSketch ? QStringLiteral(" AND FieldSketch <> 0") : QStringLiteral(" AND FieldSketch = 0"))
            + QStringLiteral(" ORDER BY rowid"),
        {PanelID, ElementID, InspectionID});
    for (int i = 0; i < rows.count(); ++i)
        m_picArray.append({rows.value(i, "ImagePath").toString(), rows.value(i, "Annotation").toString()});
    // Counted before the trailing empty entry is appended, so it never includes that entry.
    m_picCount = int(m_picArray.size());
    // One empty entry after the last picture, and the only one when there is none.
    m_picArray.append(Picture{});
}

// ImagePath of the first field-sketch row, by rowid, for the element's inspection.
QString frmImages::GetSketchName() const
{
    return gConn
        .scalar(QStringLiteral("SELECT ImagePath FROM ImagePaths WHERE PanelID = ? AND ElementID = ? "
                               "AND InspectionID = ? AND FieldSketch <> 0 ORDER BY rowid LIMIT 1"),
                {m_panelId, m_elementId, m_inspectionId})
        .toString();
}

// Index picks the photo to show and is ignored for a field sketch, which always uses entry 0 for
// its annotation. Each database step is guarded separately, so a failure there leaves the folders
// and IDs as they were and the file check below decides whether anything shows.
void frmImages::LoadForm(int Index, bool IsFieldSketch, qint32 PanelID, qint32 ElementID, qint32 InspectionID)
{
    // A failing step is recorded and loading goes on, as far as there is a picture to show.
    auto step = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            LogError(QString(), kSource, e);
        }
    };
    // Each load starts with panning off in this window's own state.
    m_panActive = false;
    m_panelId = PanelID;
    m_elementId = ElementID;
    m_inspectionId = InspectionID;
    m_isFieldSketch = IsFieldSketch;
    // DbLoadPicArray clears the array first, so a failing query can leave it empty; the check
    // after this call restores the one-empty-entry rule.
    step([&] { DbLoadPicArray(PanelID, ElementID, InspectionID, IsFieldSketch); });
    if (m_picArray.isEmpty())
        m_picArray.append(Picture{});
    step([&] { m_sketchFile = GetSketchName(); });
    step([&] {
        // The tunnel is found through the inspection and its year, and both media folders are
        // derived from that tunnel.
        m_tunnelId = DbGetInspectionTunnelID(InspectionID, DbGetInspectionYear(InspectionID));
        SetFormTunnel(this, m_tunnelId);
        m_photoFolder = GetPhotoFolder(m_tunnelId, InspectionID);
        m_sketchFolder = GetSketchFolder(m_tunnelId, InspectionID);
    });

    QString path;
    bool found = false;
    // A photo needs 0 ≤ Index < m_picCount. With 3 photos, Index 3 lands on the empty trailing
    // entry and gives the not-found message.
    if (IsFieldSketch) {
        path = MediaFilePath(m_sketchFolder, m_sketchFile);
        found = !path.isEmpty() && IsRegularFile(path);
    } else if (Index >= 0 && Index < m_picCount) {
        path = MediaFilePath(m_photoFolder, m_picArray[Index].ImagePath);
        found = !path.isEmpty() && IsRegularFile(path);
    }
    if (!found) {
        MsgBox(IsFieldSketch ? QStringLiteral("The field sketch you requested could not be found.")
                             : QStringLiteral("The photo you requested could not be found."),
               MsgButtons::Ok, MsgIcon::Critical);
        // Never shown: it goes at once rather than stay a hidden window.
        Unload();
        return;
    }

    step([&] {
        m_currentPath = path;
        mapContainer->setImage(path);
    });
    // QList::value gives a default Picture for an index out of range, so an empty annotation shows
    // rather than a crash.
    const int entry = IsFieldSketch ? 0 : Index;
    txtAnnotation->setPlainText(m_picArray.value(entry).Annotation);

    // Rebuilt on every load, so repeated loads never duplicate the zoom entries.
    cboZoom->clear();
    cboZoom->addItems({QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%"), QStringLiteral("150%"),
                       QStringLiteral("200%")});
    setZoomText(QStringLiteral("100%"));

    if (!IsFieldSketch) {
        setWindowTitle(QStringLiteral("Photograph"));
        cmdPrevious->setVisible(true);
        mnuPrevious->setVisible(true);
        cmdNext->setVisible(true);
        mnuNext->setVisible(true);
        cmdPhoto->setVisible(false);
        // Next is disabled on the last photo and Previous on the first. With 3 photos and Index 2,
        // Next is off and Previous on.
        cmdNext->setEnabled(Index != m_picCount - 1);
        mnuNext->setEnabled(Index != m_picCount - 1);
        cmdPrevious->setEnabled(Index != 0);
        mnuPrevious->setEnabled(Index != 0);
    } else {
        setWindowTitle(QStringLiteral("Field Sketch"));
        cmdPrevious->setVisible(false);
        mnuPrevious->setVisible(false);
        cmdNext->setVisible(false);
        mnuNext->setVisible(false);
        cmdPhoto->setVisible(true);
        // In sketch mode m_picCount counts the sketch rows loaded above, so Photo is enabled only
        // when there is at least one.
        cmdPhoto->setEnabled(m_picCount != 0);
    }
    // Later paging, printing and annotation lookups all start from this entry.
    m_currentIndex = entry;
    show();
}

// Shows entry index; the position, annotation and buttons change only once the picture is up.
void frmImages::showPicture(int index)
{
    // Only real pictures are accepted: m_picCount excludes the empty trailing entry. The throw
    // reaches cmdNext_Click or cmdPrevious_Click, which log it.
    if (index < 0 || index >= m_picCount)
        throw KrvError(9, QStringLiteral("Subscript out of range"));
    // As the tunnel's name stands now: a rename moves the folder while the window is open.
    try {
        // If GetPhotoFolder throws, the previous m_photoFolder value is kept.
        m_photoFolder = GetPhotoFolder(m_tunnelId, m_inspectionId);
    } catch (const std::exception&) {
        // The tunnel cannot be read now: the folder as last known.
    }
    // If setImage throws, the rest is skipped, so index, annotation and buttons keep showing the
    // previous picture.
    const QString path = MediaFilePath(m_photoFolder, m_picArray[index].ImagePath);
    mapContainer->setImage(path);
    // Paging always returns to the natural size, which the control keeps otherwise.
    mapContainer->Zoom(100);
    m_currentPath = path;
    m_currentIndex = index;
    txtAnnotation->setPlainText(m_picArray[index].Annotation);
    // Same rule as LoadForm: Next is off at index m_picCount - 1 and Previous at 0.
    const bool last = index == m_picCount - 1;
    cmdNext->setEnabled(!last);
    mnuNext->setEnabled(!last);
    cmdPrevious->setEnabled(index != 0);
    mnuPrevious->setEnabled(index != 0);
    setZoomText(QStringLiteral("100%"));
}

// The list's entry of that text when it has one, so the list opens on it.
void frmImages::setZoomText(const QString& text)
{
    // findText matches exactly, so "150%" selects that list entry. setCurrentText then also shows
    // a text the list lacks, such as "120%".
    const int index = cboZoom->findText(text);
    if (index >= 0)
        cboZoom->setCurrentIndex(index);
    cboZoom->setCurrentText(text);
}

void frmImages::cmdNext_Click()
{
    try {
        showPicture(m_currentIndex + 1);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error selecting next image"), kSource, e);
    }
}

void frmImages::cmdPrevious_Click()
{
    try {
        showPicture(m_currentIndex - 1);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error selecting previous image"), kSource, e);
    }
}

void frmImages::cboZoom_Click()
{
    // Applies a picked list entry without a validity message. A text that gives 0 leaves the zoom
    // as it was.
    const qint16 percent = ZoomPercent(cboZoom->currentText());
    if (percent > 0)
        mapContainer->Zoom(percent);
}

void frmImages::imgZoom_Click()
{
    try {
        // On refused text the box resets to "100%", but the control keeps its current zoom.
        if (!ZoomTextAccepted(cboZoom->currentText())) {
            MsgBox(QStringLiteral("Please enter a number in the text box."), MsgButtons::Ok, MsgIcon::None, kZoomTitle);
            cboZoom->setCurrentText(QStringLiteral("100%"));
            return;
        }
        const qint16 percent = ZoomPercent(cboZoom->currentText());
        if (percent > 0)
            mapContainer->Zoom(percent);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error zooming image"), kSource, e);
    }
}

// The menu applies the zoom first, then puts the matching text into the box so box and picture
// agree.
void frmImages::zoomMenu(int percent)
{
    try {
        mapContainer->Zoom(qint16(percent));
        setZoomText(QStringLiteral("%1%").arg(percent));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error zooming map to %1%").arg(percent), kSource, e);
    }
}

void frmImages::cboZoom_Enter()
{
    // Same check as the magnifier button, except that a refused text empties the box instead of
    // resetting it to 100%.
    if (ZoomTextAccepted(cboZoom->currentText())) {
        const qint16 percent = ZoomPercent(cboZoom->currentText());
        if (percent > 0)
            mapContainer->Zoom(percent);
    } else {
        MsgBox(QStringLiteral("Please enter a number."), MsgButtons::Ok, MsgIcon::None, kZoomTitle);
        cboZoom->setCurrentText(QString());
    }
}

void frmImages::chkPan_Click()
{
    try {
        // toggled fires on both user and programmatic changes, so a change made from the menu also
        // arrives here and updates the control and the menu check.
        m_panActive = chkPan->isChecked();
        mapContainer->Pan(m_panActive);
        mnuPan->setChecked(m_panActive);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error setting pan"), kSource, e);
    }
}

void frmImages::mnuPan_Click()
{
    // The check box does the rest.
    chkPan->setChecked(!m_panActive);
    // If the check box already held the requested state, no toggled signal fires. This line puts
    // the menu's check back to m_panActive in that case.
    mnuPan->setChecked(m_panActive);
}

void frmImages::cmdPhoto_Click()
{
    // IDs are copied into locals before Unload, so the LoadForm call below does not read this
    // window's members after it is unloaded.
    const qint32 panel = m_panelId, element = m_elementId, inspection = m_inspectionId;
    try {
        Unload();
        QWidget* thumbs = nullptr;
        // Reuses a loaded frmMultImg, matched by name without regard to case; the last match found
        // wins. Only when none is found is a new one created.
        for (QWidget* w : LoadedForms())
            if (w->objectName().compare(QLatin1String("frmMultImg"), Qt::CaseInsensitive) == 0)
                thumbs = w;
        if (!thumbs)
            thumbs = CreateForm(QStringLiteral("frmMultImg"));
        if (!thumbs)
            throw FormNotInProgram(QStringLiteral("frmMultImg"));
        // If LoadForm throws, the new form is unloaded before the error is rethrown to be logged.
        // The QPointer skips that when the form has already been deleted.
        QPointer<QWidget> guard(thumbs);
        try {
            // Calls frmMultImg's LoadForm by name, synchronously, with the element's IDs and false
            // for the field-sketch flag.
            QMetaObject::invokeMethod(thumbs, "LoadForm", Qt::DirectConnection, Q_ARG(qint32, panel),
                                      Q_ARG(qint32, element), Q_ARG(qint32, inspection), Q_ARG(bool, false));
        } catch (...) {
            if (guard)
                UnloadForm(guard);
            throw;
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading photo"), kSource, e);
    }
}

void frmImages::cmdClose_Click()
{
    // Panning is switched off in both this window and the control before the window unloads.
    m_panActive = false;
    mapContainer->Pan(false);
    Unload();
}

void frmImages::cmdPrint_Click()
{
    try {
        // Names and year are read before the print dialog opens, so a database failure is logged
        // without ever prompting for a printer.
        const QString tunnel = DbGetTunnelName(m_tunnelId);
        const QString panel = DbGetPanelName(m_panelId);
        const QString element = DbGetElementName(m_elementId);
        const qint32 year = DbGetInspectionYear(m_inspectionId);
        QPrinter printer(QPrinter::HighResolution);
        if (!Prompt().printSetup(&printer, QStringLiteral("Print")))
            return;
        WaitCursor wait;
        PrintFile out(printer);  // before the painter: the file is checked once the painter ended
        QPainter painter;
        // A painter that cannot start throws KrvError 482, which the catch below logs.
        if (!painter.begin(&printer))
            throw KrvError(482, QStringLiteral("Printer error"));
        // The printable rectangle in device pixels at the printer's resolution; only its size is
        // passed on, with positions taken from its top left.
        const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        PrintImagePage(painter, page.size(), printer.resolution(), tunnel, panel, element, year);
        // finish receives whether ending the painter succeeded.
        out.finish(painter.end());
    } catch (const std::exception& e) {
        LogError(WithFileReason(QStringLiteral("Error: Unable to print Image"), e), kSource, e);
    }
}

// The page, on a painter whose device has the given resolution; pageSize is the printable
// area in device units. Positions are twips from its top left.
void frmImages::PrintImagePage(QPainter& painter, const QSizeF& pageSize, int resolution, const QString& tunnel,
                               const QString& panel, const QString& element, qint32 year)
{
    // Device units per twip, at 1440 twips per inch. At 600 dpi the scale is about 0.4167, so the
    // picture's 2850-twip top becomes 1187.5 device units, about 1.98 inches.
    const double scale = resolution / 1440.0;
    const double pageWidth = pageSize.width();
    QPaintDevice* device = painter.device();
    double y = 0;

    QFont font(QStringLiteral("Liberation Sans"));  // fonts-liberation, as the key plan
    font.setBold(true);
    // The size is set on the shared font, which is then reapplied to the painter, so the bold
    // setting carries over.
    auto setSize = [&](int points) {
        font.setPointSize(points);
        painter.setFont(font);
    };
    auto lineHeight = [&] { return QFontMetricsF(painter.font(), device).height(); };
    // Each call draws one line clipped to one font height, starting at x, then moves y down by
    // that height.
    auto printLine = [&](const QString& text, double x) {
        const QFontMetricsF fm(painter.font(), device);
        QTextOption option;
        // Print zones of fourteen columns, as tabs in printed lines have always done.
        option.setTabStopDistance(fm.averageCharWidth() * 14);
        painter.drawText(QRectF(x, y, pageWidth - x, fm.height()), text, option);
        y += fm.height();
    };

    const QString title = windowTitle();
    setSize(14);
    // Centred by measuring the title at 14 pt before the painter switches sizes.
    const double titleLeft = (pageWidth - QFontMetricsF(painter.font(), device).horizontalAdvance(title)) / 2;
    // Two blank 14-pt lines at the top, then the date at 11 pt on the left, then the title centred
    // on the next line.
    y += 2 * lineHeight();
    setSize(11);
    printLine(ShortDateText(QDate::currentDate()), 0);
    setSize(14);
    printLine(title, titleLeft);
    y += 2 * lineHeight();
    setSize(11);
    const QString tab = QStringLiteral("\t");
    // Labels up to 13 characters take two tabs and the 16-character year label takes one, so every
    // value starts in the third 14-column zone (12 chars → 14 → 28; 16 chars → 28).
    printLine(QStringLiteral("Tunnel Name:") + tab + tab + tunnel, 0);
    printLine(QStringLiteral("Panel Name:") + tab + tab + panel, 0);
    printLine(QStringLiteral("Element Name:") + tab + tab + element, 0);
    printLine(QStringLiteral("Inspection Year:") + tab + QString::number(year), 0);

    // The picture as displayed, at the current zoom; below the header even where this
    // platform's fonts make the header taller than the place kept for it.
    qint32 w = 0, h = 0;
    // w and h are multiplied by scale below, so they are taken as twips. Picture() supplies the
    // image as currently displayed.
    mapContainer->ImgSize(w, h);
    // The picture starts 2850 twips down, or lower if the header text has already gone past that
    // point.
    const double pictureTop = qMax(2850 * scale, y);
    painter.drawImage(QRectF(0, pictureTop, w * scale, h * scale), mapContainer->Picture());

    // The annotation starts one line below a point 150 twips above the picture's bottom edge. For
    // a 4000-twip-high picture at 600 dpi, that is (3850 × 0.4167) device units below the
    // picture's top, plus one line.
    y = pictureTop + (h - 150) * scale + lineHeight();
    font.setBold(false);
    painter.setFont(font);
    const QString annotation = m_picArray.value(m_currentIndex).Annotation;
    // The annotation wraps within whatever page height is left, clamped to 0 when the picture runs
    // past the bottom.
    painter.drawText(QRectF(0, y, pageWidth, qMax(0.0, pageSize.height() - y)), Qt::TextWordWrap, annotation);
}

void frmImages::showAbout()
{
    // The about dialog runs modally and is parented to this window.
    auto* about = new frmAbout(this);
    about->exec();
}

void frmImages::resizeEvent(QResizeEvent* event)
{
    // The base handler runs first, then the controls follow the new size.
    KrvForm<QWidget>::resizeEvent(event);
    layoutControls();
}

void frmImages::layoutControls()
{
    // Nothing is laid out while minimized.
    if (isMinimized())
        return;
    // Windows narrower than 2000 twips are widened and the layout returns at once; the resulting
    // resizeEvent lays the controls out at the new width.
    if (width() < TwipsToPixels(2000)) {
        resize(TwipsToPixels(2000), height());
        return;
    }
    const int innerW = tw(width());
    const int innerH = tw(height());
    const int mapLeft = tw(mapContainer->x());
    const int mapTop = tw(mapContainer->y());
    // The map fills the width except a 75-twip right margin. The annotation frame is 12 twips
    // narrower but at least 500, its top sits 1545 twips above the bottom and at least 120 below
    // the map's top, and the map fills down to it. At 9195×7575 twips with the map at 60,60, this
    // gives mapW 9060, annW 9048, annTop 6030 and mapH 5970.
    const int mapW = VarMax(1, innerW - mapLeft - 75);
    const int annW = VarMax(500, mapW - 12);
    const int annTop = VarMax(mapTop + 120, innerH - 1545);
    const int mapH = VarMax(1, annTop - mapTop);
    PlaceTwips(mapContainer, mapLeft, mapTop, mapW, mapH);
    PlaceTwips(fraAnn, tw(fraAnn->x()), annTop, annW, tw(fraAnn->height()));
    // The text box keeps its left offset inside the frame and leaves 120 twips on its right.
    PlaceTwips(txtAnnotation, tw(txtAnnotation->x()), tw(txtAnnotation->y()), annW - 120 - tw(txtAnnotation->x()),
          tw(txtAnnotation->height()));

    // The button row sits 450 twips above the bottom, with Pan 45 twips lower to line up with the
    // buttons' text.
    const int top = innerH - 450;
    for (QPushButton* b : {cmdPrevious, cmdNext, cmdPhoto, cmdPrint, cmdClose})
        b->move(b->x(), TwipsToPixels(top));
    chkPan->move(chkPan->x(), TwipsToPixels(top + 45));
    for (QWidget* w : {static_cast<QWidget*>(cboZoom), static_cast<QWidget*>(imgZoom), static_cast<QWidget*>(Image1)})
        w->move(w->x(), TwipsToPixels(top));
    // As tall as its face needs, its lower edge where the form puts it.
    const int captionH = std::max(TwipsToPixels(195), Label1->sizeHint().height());
    // The caption's lower edge is kept 435 twips below the row's top; its height is 195 twips or
    // the font's need, whichever is greater.
    Label1->setGeometry(Label1->x(), TwipsToPixels(top + 435) - captionH, Label1->width(), captionH);
    const int closeW = tw(cmdClose->width());
    // Close moves to the right edge, 120 twips in, only when the row has room past the magnifier
    // plus 240 twips; it never goes left of 568 twips.
    if (tw(imgZoom->x()) + tw(imgZoom->width()) + closeW + 240 < innerW)
        cmdClose->move(TwipsToPixels(VarMax(568, innerW - 120 - closeW)), cmdClose->y());
}
