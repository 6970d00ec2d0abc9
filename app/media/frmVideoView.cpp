/*
 * Shows the clips stored for one element of a panel in one inspection as a scrolling column of
 * thumbnail cells, and plays the chosen clip in the large player beside them. setTwips records
 * each control's rectangle in twips before placing it in pixels, and the layout code reads those
 * rectangles back through Twips, so every resize recomputes positions from twips. LoadForm stores
 * the ids and finds the tunnel, LoadClipList rebuilds the cells from the Videos rows, and
 * SelectClip highlights a cell, loads it into the big player, updates Previous and Next and
 * scrolls it into view. The strip scrolls by moving picMedia's top to minus the scroll bar's value
 * inside picContainer.
 */
#include "frmVideoView.h"

#include "clicklabel.h"
#include "dbmedia.h"
#include "frmAbout.h"
#include "frmVideo_player.h"
#include "helpers.h"
#include "regularfiles.h"
#include "lookups.h"
#include "modkrv.h"
#include "uihelpers.h"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <cmath>

namespace {
// Cell 0 as designed, in twips of the strip.
constexpr double kCellLeft = 120;
constexpr double kMediaTop = 120;
constexpr double kMediaWidth = 1335;
constexpr double kMediaHeight = 1095;
constexpr double kLabelTop = 1200;
constexpr double kLabelWidth = 1320;
constexpr double kLabelHeight = 225;
// The container holds the strip plus the scroll bar; ArrangeControls gives the strip this width
// minus kScrollWidth, 1815 - 255 = 1560 twips, and puts the bar at 1560.
constexpr double kContainerWidth = 1815;
constexpr double kScrollWidth = 255;
constexpr double kPlayerLeft = 1920;
constexpr double kFrameLeft = 60;
constexpr double kFrameHeight = 615;
constexpr double kButtonWidth = 855;
// The selected label's back colour (pale yellow, BGR).
constexpr quint32 kSelectedBack = 0x0080FFFF;

// Auto-default is off, so a button does not turn into the default button when it takes focus.
QPushButton* button(QWidget* parent, const char* name, const QString& caption, const QString& tip)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    b->setAutoDefault(false);
    return b;
}
}  // namespace

// Builds every control at its designed twip rectangle. Only cell 0 is made here; LoadClipList adds
// the rest. The final ArrangeControls fits the layout to the starting size.
frmVideoView::frmVideoView(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmVideoView"), parent)
{
    setWindowTitle(QStringLiteral("Video"));
    resize(TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight));

    picContainer = new QWidget(this);
    picContainer->setObjectName(QStringLiteral("picContainer"));
    picContainer->setAutoFillBackground(true);
    QPalette white = picContainer->palette();
    white.setColor(QPalette::Window, Qt::white);
    picContainer->setPalette(white);
    picContainer->setFocusPolicy(Qt::StrongFocus);
    setTwips(picContainer, {0, 0, kContainerWidth, 5295});

    picMedia = new QWidget(picContainer);
    picMedia->setObjectName(QStringLiteral("picMedia"));
    setTwips(picMedia, {0, 0, 1575, 4215});

    VScroll1 = new QScrollBar(Qt::Vertical, picContainer);
    VScroll1->setObjectName(QStringLiteral("VScroll1"));
    // The focus stays with the clip list.
    VScroll1->setFocusPolicy(Qt::NoFocus);
    // Steps are in twips, because VScroll1_Change uses the value directly as the strip's negative
    // top. The range stays 0 and the bar stays hidden until ArrangeClips finds the strip taller
    // than its container.
    VScroll1->setSingleStep(240);
    VScroll1->setRange(0, 0);
    VScroll1->setVisible(false);
    setTwips(VScroll1, {1560, 0, kScrollWidth, 4215});

    mdaSelected = new ClipPlayer(true, this);
    mdaSelected->setObjectName(QStringLiteral("mdaSelected"));
    setTwips(mdaSelected, {kPlayerLeft, 0, 5775, 5175});

    fraBottom = new QFrame(this);
    fraBottom->setObjectName(QStringLiteral("fraBottom"));
    fraBottom->setFrameShape(QFrame::NoFrame);
    setTwips(fraBottom, {kFrameLeft, 5280, 4455, kFrameHeight});
    Image1 = new QLabel(fraBottom);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ProgramLogo(TwipsToPixels(480)));
    setTwips(Image1, {60, 75, 480, 480});
    Label1 = new QLabel(QStringLiteral("Quorrel"), fraBottom);
    Label1->setObjectName(QStringLiteral("Label1"));
    setTwips(Label1, {600, 210, 900, 255});
    cmdPrevious = button(fraBottom, "cmdPrevious", QStringLiteral("Previous"), QStringLiteral("Previous Video Clip"));
    setTwips(cmdPrevious, {1560, 120, kButtonWidth, 375});
    cmdNext = button(fraBottom, "cmdNext", QStringLiteral("Next"), QStringLiteral("Next Video Clip"));
    setTwips(cmdNext, {2520, 120, kButtonWidth, 375});
    cmdClose = button(fraBottom, "cmdClose", QStringLiteral("Close"), QStringLiteral("Close"));
    setTwips(cmdClose, {3480, 120, kButtonWidth, 375});
    // Clip 0 is selected first, so there is nothing before it. After that SelectClip keeps both
    // buttons in step.
    cmdPrevious->setEnabled(false);

    // Cell 0 always exists, because ClearClipList never deletes it. That keeps the Media[0] and
    // lblMedia[0] accesses valid even when an element has no clips.
    addCell();

    connect(cmdNext, &QPushButton::clicked, this, &frmVideoView::cmdNext_Click);
    connect(cmdPrevious, &QPushButton::clicked, this, &frmVideoView::cmdPrevious_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmVideoView::cmdClose_Click);
    connect(VScroll1, &QScrollBar::valueChanged, this, &frmVideoView::VScroll1_Change);
    // sliderMoved is also connected, so the strip follows a drag even when tracking is off. A
    // repeated value is harmless because the handler only sets the strip's top.
    connect(VScroll1, &QScrollBar::sliderMoved, this, &frmVideoView::VScroll1_Change);
    ArrangeControls();
}

void frmVideoView::setTwips(QWidget* control, const TwipRect& r)
{
    m_twips.insert(control, r);
    control->setGeometry(TwipsToPixels(r.left), TwipsToPixels(r.top), TwipsToPixels(r.width),
                         TwipsToPixels(r.height));
}

// A cell as designed for cell 0; ArrangeClips places the others.
void frmVideoView::addCell()
{
    // The index is taken before the append, so it equals the new cell's position. Cells are only
    // ever removed from the end, so the index captured in the click lambda stays correct.
    const int index = int(Media.size());
    auto* media = new ClipPlayer(false, picMedia);
    media->setObjectName(QStringLiteral("Media"));
    setTwips(media, {kCellLeft, kMediaTop, kMediaWidth, kMediaHeight});
    auto* label = new ClickLabel(QString(), picMedia);
    label->setObjectName(QStringLiteral("lblMedia"));
    label->setCursor(Qt::PointingHandCursor);
    label->setAlignment(Qt::AlignCenter);
    QPalette pale = label->palette();
    // The colour is always in the palette, but it only shows while markLabel has autofill on.
    pale.setColor(QPalette::Window, BgrToColor(kSelectedBack));
    label->setPalette(pale);
    markLabel(label, false);
    setTwips(label, {kCellLeft, kLabelTop, kLabelWidth, kLabelHeight});
    connect(label, &ClickLabel::clicked, this, [this, index] { lblMedia_Click(index); });
    media->show();
    label->show();
    Media.append(media);
    lblMedia.append(label);
}

void frmVideoView::markLabel(ClickLabel* label, bool selected)
{
    label->setFrameShape(selected ? QFrame::Box : QFrame::NoFrame);
    label->setAutoFillBackground(selected);
}

// The tunnel comes from the inspection and its year. With no Videos rows, cell 0 remains and stays
// empty, Next stays disabled, and SelectClip(0) still loads the empty cell's file into the big
// player.
void frmVideoView::LoadForm(qint32 PanelID, qint32 ElementID, qint32 InspectionID)
{
    m_panelId = PanelID;
    m_elementId = ElementID;
    m_inspectionId = InspectionID;
    const qint32 year = DbGetInspectionYear(m_inspectionId);
    m_tunnelId = DbGetInspectionTunnelID(m_inspectionId, year);
    SetFormTunnel(this, m_tunnelId);

    LoadClipList();
    cmdNext->setEnabled(Media.size() >= 2);
    SelectClip(0);
    show();
}

// Back to the design state: cell 0 alone, empty and unmarked, the strip at its top.
void frmVideoView::ClearClipList()
{
    // Removes from the end of both lists together, so Media and lblMedia stay parallel.
    while (Media.size() > 1) {
        delete Media.takeLast();
        delete lblMedia.takeLast();
    }
    Media[0]->setFile(QString(), false);
    lblMedia[0]->clear();
    markLabel(lblMedia[0], false);
    m_currentClip = 0;
    VScroll1->setValue(0);
    // setValue(0) emits nothing when the value is already 0, so the strip's top is reset directly
    // as well.
    VScroll1_Change(0);
}

void frmVideoView::LoadClipList()
{
    // A second call on the open window rebuilds the list rather than stacking cells on it.
    ClearClipList();
    // Row i fills cell i. Cell 0 is reused for the first row, and each later row gets a new cell,
    // so the cell count equals the row count, with a minimum of one.
    const QString folder = GetVideoFolder(m_tunnelId, m_inspectionId);
    const RowSet clips = DbGetVideos(m_panelId, m_elementId, m_inspectionId);
    for (int i = 0; i < clips.count(); ++i) {
        if (i > 0)
            addCell();
        const QString name = clips.value(i, QStringLiteral("VideoFile")).toString();
        // A clip whose file is gone keeps an empty cell, without a message.
        if (const QString path = MediaFilePath(folder, name); !path.isEmpty() && IsRegularFile(path)) {
            Media[i]->setFile(path, false);
            lblMedia[i]->setText(name);
        }
        Media[i]->setVisible(true);
        lblMedia[i]->setVisible(true);
    }
    // The full ArrangeControls runs rather than ArrangeClips alone, so the strip width is current
    // before the new cells flow.
    ArrangeControls();
}

// Lays cells 1 onward in a grid after cell 0, with cells as wide as cell 0 plus a 120 gap and at
// least one column. At the design width the strip is 1560 and a cell is 1335 + 120 = 1455, so
// there is 1 column. Row i's top is (1095 + 225 + 120) * i + 120, so cell 2's top is 3000 and its
// label's top is 4095. The strip's height is then the last label's bottom plus 240; with three
// cells that is 4560.
void frmVideoView::ArrangeClips()
{
    const TwipRect first = Twips(Media[0]);
    const double cellWidth = first.width + 120;
    const int columns = VarMax(1, int(std::floor(std::floor(Twips(picMedia).width) / cellWidth)));
    for (int i = 1; i < Media.size(); ++i) {
        const double left = cellWidth * (i % columns) + 120;
        const double top = (first.height + Twips(lblMedia[i]).height + 120) * (i / columns) + 120;
        setTwips(Media[i], {left, top, first.width, first.height});
        TwipRect label = Twips(lblMedia[i]);
        setTwips(lblMedia[i], {left, top + first.height, label.width, label.height});
    }
    const TwipRect last = Twips(lblMedia.last());
    TwipRect strip = Twips(picMedia);
    strip.height = last.top + last.height + 240;
    setTwips(picMedia, strip);

    const TwipRect container = Twips(picContainer);
    if (strip.height > container.height) {
        // Twips of a long list pass 32767: plain ints.
        VScroll1->setMaximum(int(std::lround(strip.height - container.height)));
        VScroll1->setPageStep(int(std::lround(0.9 * container.height)));
        VScroll1->setVisible(true);
    } else {
        // With the bar hidden the strip cannot stay scrolled out of reach.
        VScroll1->setVisible(false);
        // Shrinking the range to 0 clamps the value to 0, and the valueChanged signal moves the
        // strip back to its top.
        VScroll1->setRange(0, 0);
    }
}

// Out-of-range indexes are ignored, so Next on the last clip or Previous on the first does
// nothing. The old label is unmarked only when its index still exists.
void frmVideoView::SelectClip(int index)
{
    if (index < 0 || index >= Media.size())
        return;
    mdaSelected->setFile(Media[index]->file(), true);
    if (m_currentClip >= 0 && m_currentClip < lblMedia.size())
        markLabel(lblMedia[m_currentClip], false);
    markLabel(lblMedia[index], true);
    m_currentClip = index;
    cmdNext->setEnabled(m_currentClip < HighestIndex());
    cmdPrevious->setEnabled(m_currentClip > 0);

    // Bring the cell into view, in the strip's twips.
    const double stripTop = Twips(picMedia).top;
    const double containerHeight = Twips(picContainer).height;
    const TwipRect label = Twips(lblMedia[index]);
    const double needed = label.top + label.height + 240;
    // stripTop is minus the scroll value, so the left side is the strip's visible bottom. With a
    // container of 4000, a value of 0 and a needed bottom of 4560, the value becomes 560, which
    // puts the label at the bottom edge. A cell above the visible top is instead scrolled to the
    // top edge.
    if (containerHeight - stripTop < needed)
        VScroll1->setValue(int(std::lround(needed - containerHeight)));
    else if (-stripTop > Twips(Media[index]).top)
        VScroll1->setValue(int(std::lround(Twips(Media[index]).top)));
}

// Moves the strip up by the bar's value; value 560 puts the strip's top at -560.
void frmVideoView::VScroll1_Change(int value)
{
    TwipRect strip = Twips(picMedia);
    strip.top = -value;
    setTwips(picMedia, strip);
}

// SelectClip rejects the step when it would go past the last cell.
void frmVideoView::cmdNext_Click()
{
    SelectClip(m_currentClip + 1);
}

void frmVideoView::cmdPrevious_Click()
{
    SelectClip(m_currentClip - 1);
}

void frmVideoView::lblMedia_Click(int index)
{
    SelectClip(index);
}

void frmVideoView::cmdClose_Click()
{
    Unload();
}

void frmVideoView::resizeEvent(QResizeEvent* event)
{
    KrvForm<QWidget>::resizeEvent(event);
    ArrangeControls();
}

// The bottom frame sits 60 twips above the window's lower edge and is at least 4450 wide. The
// player fills the space to the right down to the frame, at least 200 by 200. Close is pinned to
// the frame's right end. In a 7110 by 6675 window, the frame's top is 6675 - 615 - 60 = 6000, the
// player is 5130 by 6000, and Close's left is 6930 - 120 - 855 = 5955. The container then takes
// the player's height, and the clips reflow.
void frmVideoView::ArrangeControls()
{
    const double innerWidth = PixelsToTwips(width());
    const double innerHeight = PixelsToTwips(height());
    TwipRect frame = Twips(fraBottom);
    TwipRect player = Twips(mdaSelected);
    frame.width = VarMax(innerWidth - 120 - frame.left, 4450.0);
    player.width = VarMax(innerWidth - 60 - player.left, 200.0);
    frame.top = innerHeight - frame.height - 60;
    player.height = VarMax(frame.top - player.top, 200.0);
    setTwips(fraBottom, frame);
    setTwips(mdaSelected, player);
    TwipRect close = Twips(cmdClose);
    close.left = frame.width - 120 - close.width;
    setTwips(cmdClose, close);

    TwipRect container = Twips(picContainer);
    container.height = player.height;
    setTwips(picContainer, container);
    TwipRect strip = Twips(picMedia);
    strip.width = container.width - Twips(VScroll1).width;
    setTwips(picMedia, strip);
    TwipRect bar = Twips(VScroll1);
    bar.left = strip.width;
    bar.height = container.height;
    setTwips(VScroll1, bar);
    ArrangeClips();
}
