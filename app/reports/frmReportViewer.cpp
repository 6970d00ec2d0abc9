/*
 * Shows a laid-out report one page at a time in a dialog, with page navigation, zoom, printing and
 * PDF export. ReportPageView paints a single LaidPage at a zoom scale; frmReportViewer owns the
 * toolbar, the scroll area and a ReportLayout built from the report. The kind and report sit in
 * one static ViewerState that every viewer window and the static accessors share. Refresh rebuilds
 * the layout and page count, laidPage lays out batches of pages on demand, and updatePage pushes
 * the current page into the view and sets which buttons are enabled.
 */
#include "frmReportViewer.h"

#include "dialogfolders.h"
#include "frmPrintKeyplanTarget.h"
#include "helpers.h"
#include "krverror.h"
#include "modkrv.h"
#include "prompt.h"
#include "reportprogress.h"
#include "savefile.h"
#include "uihelpers.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QScreen>
#include <QWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Used both as the form's source name and as the source given to LogError.
const QString kSource = QStringLiteral("frmReportViewer");

// The kind and the report outlive the window: the next showing sees them until a caller
// gives new ones.
struct ViewerState {
    QString kind;
    std::shared_ptr<Report> report;
};

// A function-local static: built on first call and then shared by every viewer window and by the
// static accessors below.
ViewerState& State()
{
    static ViewerState state;
    return state;
}

// Preset zoom percents for the combo; its other items carry -1 (page width) and -2 (whole page) as
// data instead.
const int kZooms[] = {25, 50, 75, 100, 125, 150, 200, 300};

}  // namespace

// ------------------------------------------------------------------ page view

ReportPageView::ReportPageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pageView"));
    // paintEvent fills the whole rect with white itself, so Qt need not clear the background
    // before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The report and page are only pointed to, not copied, so the caller keeps both alive. Size is the
// paper size in twips times zoom/100/kTwipsPerPixel; for example, at 50% a page comes out half as
// many pixels wide as at 100%. With no report the widget shrinks to 1x1.
void ReportPageView::setPage(const Report* report, const LaidPage* page, int zoomPercent)
{
    m_report = report;
    m_page = page;
    m_zoom = zoomPercent;
    QSize size(1, 1);
    if (report) {
        const QSizeF paper = report->paperSize();
        const double scale = zoomPercent / 100.0 / kTwipsPerPixel;
        size = QSize(int(std::lround(paper.width() * scale)), int(std::lround(paper.height() * scale)));
    }
    resize(size);
    update();
}

void ReportPageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!m_report || !m_page)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Uses the same scale as setPage, so the drawing exactly fills the widget's size.
    PaintPage(*m_report, *m_page, p, m_zoom / 100.0 / kTwipsPerPixel);
}

// ------------------------------------------------------------------ window

frmReportViewer::frmReportViewer(QWidget* parent) : KrvForm<QDialog>(kSource, parent)
{
    setWindowTitle(QStringLiteral("Corvane Quorrel Report"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);

    menuBar = new QMenuBar(this);
    mnuPrinter = menuBar->addMenu(QStringLiteral("Printer"));
    mnuPrinter->setObjectName(QStringLiteral("mnuPrinter"));
    mnuSelect = mnuPrinter->addAction(QStringLiteral("Select Printer"));
    mnuSelect->setObjectName(QStringLiteral("mnuSelect"));
    connect(mnuSelect, &QAction::triggered, this, &frmReportViewer::mnuSelect_Click);

    auto tool = [this](const QString& text, const QString& tip, const char* name) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        return b;
    };
    cmdFirst = tool(QStringLiteral("|<"), QStringLiteral("First Page"), "cmdFirst");
    cmdPrev = tool(QStringLiteral("<"), QStringLiteral("Previous Page"), "cmdPrev");
    cmdNext = tool(QStringLiteral(">"), QStringLiteral("Next Page"), "cmdNext");
    cmdLast = tool(QStringLiteral(">|"), QStringLiteral("Last Page"), "cmdLast");
    lblPage = new QLabel(this);
    lblPage->setObjectName(QStringLiteral("lblPage"));
    lblPage->setMinimumWidth(110);
    lblPage->setAlignment(Qt::AlignCenter);
    cboZoom = new QComboBox(this);
    cboZoom->setObjectName(QStringLiteral("cboZoom"));
    // The percent is stored as item data so SetZoom can find and select it with findData.
    for (int z : kZooms)
        cboZoom->addItem(QStringLiteral("%1%").arg(z), z);
    cboZoom->addItem(QStringLiteral("Page Width"), -1);
    cboZoom->addItem(QStringLiteral("Whole Page"), -2);
    cboZoom->setToolTip(QStringLiteral("Zoom"));
    cmdPrint = tool(QStringLiteral("Print..."), QStringLiteral("Print Report"), "cmdPrint");
    cmdExport = tool(QStringLiteral("Export PDF..."), QStringLiteral("Export Report to a PDF File"), "cmdExport");

    CRViewer1 = new QScrollArea(this);
    CRViewer1->setObjectName(QStringLiteral("CRViewer1"));
    CRViewer1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    CRViewer1->setBackgroundRole(QPalette::Dark);
    // Created without a parent; setWidget reparents it to the scroll area, which then owns it.
    pageView = new ReportPageView;
    CRViewer1->setWidget(pageView);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    for (QWidget* w : {static_cast<QWidget*>(cmdFirst), static_cast<QWidget*>(cmdPrev),
                       static_cast<QWidget*>(lblPage), static_cast<QWidget*>(cmdNext),
                       static_cast<QWidget*>(cmdLast), static_cast<QWidget*>(cboZoom),
                       static_cast<QWidget*>(cmdPrint), static_cast<QWidget*>(cmdExport)})
        bar->addWidget(w);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addLayout(bar);
    layout->addWidget(CRViewer1, 1);

    connect(cmdFirst, &QToolButton::clicked, this, [this] { ShowPage(1); });
    connect(cmdPrev, &QToolButton::clicked, this, [this] { ShowPage(CurrentPage() - 1); });
    connect(cmdNext, &QToolButton::clicked, this, [this] { ShowPage(CurrentPage() + 1); });
    connect(cmdLast, &QToolButton::clicked, this, [this] { ShowPage(PageCount()); });
    // activated fires only on a user's choice, so SetZoom's own setCurrentIndex call does not loop
    // back here.
    connect(cboZoom, &QComboBox::activated, this, [this](int i) {
        const int z = cboZoom->itemData(i).toInt();
        if (z > 0) {
            SetZoom(z);
            return;
        }
        // Without a report, a fixed paper size in twips is used so the fit zooms still have
        // something to divide by.
        const QSizeF paper = State().report ? State().report->paperSize() : QSizeF(12240, 15840);
        const QSize room = CRViewer1->viewport()->size() - QSize(4, 4);
        // Each ratio inverts setPage's scale, giving the zoom at which the paper fills the room.
        // Whole Page takes the smaller, so both sides fit. The result is truncated to int and
        // SetZoom then clamps it to 10–400.
        const double byWidth = room.width() * kTwipsPerPixel * 100.0 / paper.width();
        const double byHeight = room.height() * kTwipsPerPixel * 100.0 / paper.height();
        SetZoom(int(z == -1 ? byWidth : std::min(byWidth, byHeight)));
    });
    connect(cmdPrint, &QToolButton::clicked, this, &frmReportViewer::cmdPrint_Click);
    connect(cmdExport, &QToolButton::clicked, this, &frmReportViewer::cmdExport_Click);

    // A report left in the shared state from an earlier showing is laid out again at once, without
    // a cancel option; otherwise updatePage only clears the label and disables the buttons.
    Form_Load();
    if (State().report)
        Refresh();
    else
        updatePage();
}

void frmReportViewer::Form_Load()
{
    // Top left of the screen, as wide as it and 500 twips less high, frame included: before
    // the window system has framed the window a usual frame is assumed.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // Before the window is shown there is no handle or the margins are zero, so the assumed
        // frame is used instead.
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (frame.isNull())
            frame = QMargins(4, 30, 4, 4);
        move(avail.topLeft());
        resize(avail.width() - frame.left() - frame.right(),
               std::max(200, avail.height() - TwipsToPixels(500) - frame.top() - frame.bottom()));
    }
    SetZoom(100);
}

void frmReportViewer::GetReportType(const QString& kind)
{
    State().kind = kind;
}

// Starts on the first page. Answers false when the user cancels the layout, and in that case the
// report has already been dropped from the shared state.
bool frmReportViewer::SetReport(std::shared_ptr<Report> report)
{
    State().report = std::move(report);
    m_current = 0;
    return Refresh(true);
}

// Only drops the shared report; no open window is refreshed here.
void frmReportViewer::ClearReport()
{
    State().report.reset();
}

QString frmReportViewer::ReportType()
{
    return State().kind;
}

std::shared_ptr<Report> frmReportViewer::CurrentReport()
{
    return State().report;
}

namespace {

// Pages laid out together when the one shown is not among those kept.
constexpr int kPagesKept = 8;

}  // namespace

// Keeps the current page index, rebuilds the layout and counts its pages, reporting progress
// through ReportWork. A cancel drops the report for every window. The watcher is cleared
// afterwards because it captures the local work object by reference, and later page layouts would
// otherwise call into it after it is gone.
bool frmReportViewer::Refresh(bool cancellable)
{
    const int keep = m_current;
    m_layout.reset();
    m_kept.clear();
    m_pageCount = 0;
    bool counted = true;
    if (const std::shared_ptr<Report> report = State().report) {
        m_layout = std::make_unique<ReportLayout>(*report);
        try {
            ReportWork work(QStringLiteral("Laying out the report..."));
            if (cancellable)
                m_layout->setPageWatcher([&work](int page) { work.stepTo(page); });
            m_pageCount = m_layout->pageCount();
        } catch (const ReportCancelled&) {
            State().report.reset();
            m_layout.reset();
            counted = false;
        }
        if (m_layout)
            m_layout->setPageWatcher({});
    }
    // For example, if the viewer was on index 11 and the new count is 9, it lands on index 8; with
    // no pages, -1.
    m_current = m_pageCount == 0 ? -1 : std::clamp(keep, 0, m_pageCount - 1);
    updatePage();
    return counted;
}

// Builds a fresh layout of every page on each call, independent of m_layout and its cache.
QVector<LaidPage> frmReportViewer::Pages() const
{
    const std::shared_ptr<Report> report = State().report;
    return report ? ReportLayout(*report).allPages() : QVector<LaidPage>();
}

// Needs m_layout, which updatePage checks before calling. The reference points into m_kept and is
// only good until the next batch replaces it. Example: with pages 20–27 kept, asking for 19 lays
// out 12–19, while asking for 30 lays out 30–37.
const LaidPage& frmReportViewer::laidPage(int number)
{
    for (const LaidPage& p : m_kept)
        if (p.number == number)
            return p;
    // Going back, the pages before this one are the likely next; else those after it.
    const bool back = !m_kept.isEmpty() && number < m_kept.first().number;
    const int first = back ? std::max(1, number - kPagesKept + 1) : number;
    m_kept = m_layout->pages(first, first + kPagesKept - 1);
    for (const LaidPage& p : m_kept)
        if (p.number == number)
            return p;
    static const LaidPage blank;  // never: the count said the page is there
    return blank;
}

void frmReportViewer::ShowPage(int number)
{
    if (m_pageCount == 0)
        return;
    // number is 1-based and m_current is 0-based; the clamp keeps Next on the last page and Prev
    // on the first.
    m_current = std::clamp(number, 1, m_pageCount) - 1;
    updatePage();
    // Each page change starts at the top of the page.
    CRViewer1->verticalScrollBar()->setValue(0);
}

void frmReportViewer::SetZoom(int percent)
{
    // findData matches only preset percents, so after a fit zoom such as 87 the combo keeps
    // showing "Page Width" or "Whole Page".
    m_zoom = std::clamp(percent, 10, 400);
    const int i = cboZoom->findData(m_zoom);
    if (i >= 0)
        cboZoom->setCurrentIndex(i);
    updatePage();
}

void frmReportViewer::updatePage()
{
    const bool any = m_pageCount > 0 && m_layout;
    // Copied into a member because pageView keeps a pointer to the page, and a laidPage reference
    // would not outlive the next batch.
    m_shown = any ? laidPage(m_current + 1) : LaidPage();
    pageView->setPage(any ? State().report.get() : nullptr, any ? &m_shown : nullptr, m_zoom);
    lblPage->setText(any ? QStringLiteral("Page %1 of %2").arg(m_current + 1).arg(m_pageCount) : QString());
    cmdFirst->setEnabled(any && m_current > 0);
    cmdPrev->setEnabled(any && m_current > 0);
    cmdNext->setEnabled(any && m_current + 1 < m_pageCount);
    cmdLast->setEnabled(any && m_current + 1 < m_pageCount);
    cmdPrint->setEnabled(any);
    cmdExport->setEnabled(any);
}

namespace {

// The paper and orientation chosen on the printer become the report's.
void TakePaper(Report& report, const QPrinter& printer)
{
    // An invalid page size leaves the report's own size, but the orientation is always taken.
    const QPageLayout layout = printer.pageLayout();
    if (layout.pageSize().isValid())
        report.pageSize = layout.pageSize();
    report.orientation = layout.orientation();
    report.fitWidth();
}

}  // namespace

void frmReportViewer::mnuSelect_Click()
{
    try {
        if (Busy())
            return;
        const std::shared_ptr<Report> report = State().report;
        // Thrown only to reach the shared logging in the catch below.
        if (!report)
            throw KrvError(91, QStringLiteral("Object variable or With block variable not set"));
        QPrinter& printer = CurrentPrinter();
        // The paper is taken only when the dialog is accepted, but the layout is adjusted and
        // refreshed either way.
        if (Prompt().printSetup(&printer, QStringLiteral("Select Printer")))
            TakePaper(*report, printer);
        AdjustReportLayout();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error Selecting Printer."), kSource, e);
    }
}

// Chooses the sections to change from substrings of the report kind, stretches their text and
// field objects to the section width and centres them, then lays the report out again. If the
// adjustment throws, it logs and skips the Refresh.
void frmReportViewer::AdjustReportLayout()
{
    try {
        const std::shared_ptr<Report> report = State().report;
        if (!report)
            throw KrvError(91, QStringLiteral("Object variable or With block variable not set"));
        const QString kind = State().kind;
        const double width = report->sectionWidth();
        auto isTextOrField = [](const ReportObject& o) {
            return o.kind == ObjectKind::Text || o.kind == ObjectKind::Field;
        };
        if (kind.contains(QLatin1String("Expenditure"))) {
            for (Section& s : report->sections)
                if (s.name == QLatin1String("Section3"))
                    for (ReportObject& o : s.objects)
                        if (o.kind == ObjectKind::Text) {
                            o.width = width;
                            o.align = AlignCentre;
                        }
        } else if (kind.contains(QLatin1String("Element Condition Evaluation"))) {
            for (Section& s : report->sections)
                if (s.name == QLatin1String("Section6") || s.name == QLatin1String("Section1"))
                    for (ReportObject& o : s.objects)
                        if (isTextOrField(o)) {
                            o.width = width;
                            o.align = AlignCentre;
                        }
        } else if (kind.contains(QLatin1String("PreDataPost"))) {
            const QStringList names{QStringLiteral("Section9"), QStringLiteral("Section8"), QStringLiteral("Section3"),
                                    QStringLiteral("Section1")};
            for (Section& s : report->sections) {
                if (!names.contains(s.name))
                    continue;
                // In Section9 the later assignments override the centring: text is left-aligned,
                // and fields are left-aligned at width - 1000. In Section8, text and fields keep
                // their own width and alignment.
                const bool s8 = s.name == QLatin1String("Section8");
                const bool s9 = s.name == QLatin1String("Section9");
                for (ReportObject& o : s.objects) {
                    if (o.kind == ObjectKind::Text) {
                        if (!s8) {
                            o.width = width;
                            o.align = AlignCentre;
                        }
                        if (s9)
                            o.align = AlignLeft;
                    } else if (o.kind == ObjectKind::Field) {
                        if (!s8) {
                            o.width = width;
                            o.align = AlignCentre;
                        }
                        if (s9) {
                            o.width = width - 1000;
                            o.align = AlignLeft;
                        }
                    } else if (o.kind == ObjectKind::Line && o.left < 100) {
                        o.left = 15;
                        o.right = report->orientation == QPageLayout::Landscape ? 13500 : 9825;
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error adjusting report."), kSource, e);
        return;
    }
    Refresh();
}

void frmReportViewer::cmdPrint_Click()
{
    const std::shared_ptr<Report> report = State().report;
    if (!report)
        return;
    try {
        QPrinter& printer = CurrentPrinter();
        if (!Prompt().printSetup(&printer, QStringLiteral("Print")))
            return;
        // The printer's paper becomes the report's and the view is relaid out before printing, so
        // the screen matches the printed pages.
        TakePaper(*report, printer);
        Refresh();
        WaitCursor wait;
        PrintReport(*report, printer);
    } catch (const ReportCancelled&) {
        RestoreDefaultCursor();
    } catch (const std::exception& e) {
        RestoreDefaultCursor();
        LogError(WithFileReason(QStringLiteral("Error printing report."), e), kSource, e);
    }
}

void frmReportViewer::cmdExport_Click()
{
    const std::shared_ptr<Report> report = State().report;
    if (!report)
        return;
    try {
        const QString suggested = (report->title.isEmpty() ? QStringLiteral("Report") : report->title) +
                                  QStringLiteral(".pdf");
        QString path = SaveFileDialog(FileKind::Report, QStringLiteral("Export Report"), suggested,
                                      QStringLiteral("PDF files (*.pdf)"));
        if (path.isEmpty())
            return;
        // With no suffix, .pdf is appended, and the overwrite question must be asked again for the
        // completed name. isSymLink also catches a dangling link, for which exists() reports
        // false.
        if (QFileInfo(path).suffix().isEmpty()) {
            // The dialog asked about the name as typed: the completed name is asked about too.
            path += QStringLiteral(".pdf");
            const QFileInfo completed(path);
            if (completed.exists() || completed.isSymLink()) {
                // MsgBox runs a modal loop, during which this window may be deleted; the QPointer
                // goes null if that happens, and the export stops.
                const QPointer<frmReportViewer> self(this);
                const MsgAnswer answer =
                    MsgBox(QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(completed.fileName()),
                           MsgButtons::YesNo, MsgIcon::Warning, QStringLiteral("Export Report"), MsgAnswer::No);
                if (!self || answer != MsgAnswer::Yes)
                    return;
            }
        }
        WaitCursor wait;
        WriteReportPdf(*report, path);
    } catch (const ReportCancelled&) {
        // Only the cursor is restored; nothing is logged.
        RestoreDefaultCursor();  // nothing written; the user knows why
    } catch (const std::exception& e) {
        RestoreDefaultCursor();
        LogError(WithFileReason(QStringLiteral("Error exporting report."), e), kSource, e);
    }
}
