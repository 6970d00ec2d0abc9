/*
 * Lets the user attach video clips to one panel, element and inspection and play them. The left
 * list shows the .avi files in the inspection's video folder, the right list the clips the
 * database links to the element; clicking an entry in either plays it, Store and Browse add links
 * and Remove deletes one. LoadForm must run first: it sets the keys and folder, fills both lists
 * and shows the window, or unloads it when the folder is missing. The folder path is looked up
 * again on each use through folder().
 */
#include "frmVideo.h"

#include "dialogfolders.h"
#include "clicklabel.h"
#include "dbmedia.h"
#include "failurereason.h"
#include "frmAbout.h"
#include "frmVideo_copy.h"
#include "frmVideo_player.h"
#include "helpers.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "prompt.h"
#include "regularfiles.h"
#include "settings.h"
#include "textfit.h"
#include "uihelpers.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <cerrno>
#include <memory>
#include <utility>

namespace {
const QString kSource = QStringLiteral("frmVideo");
const QString kClipPattern = QStringLiteral("*.avi");

// One button of the right-hand column: left 5160 twips, 1335 by 375, at the given top.
// Auto-default is off, so focusing it does not make it the button that Enter presses.
QPushButton* button(QWidget* parent, const char* name, const QString& caption, const QString& tip, double top)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    if (!tip.isEmpty())
        b->setToolTip(tip);
    b->setAutoDefault(false);
    PlaceTwips(b, 5160, top, 1335, 375);
    return b;
}

// A list can have a current item with no selection; only a selected one counts, else the result is
// empty.
QString selectedText(const QListWidget* list)
{
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}
}  // namespace

frmVideo::frmVideo(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmVideo"), parent)
{
    setWindowTitle(QStringLiteral("Video"));
    resize(TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight));

    Media = new ClipPlayer(true, this);
    Media->setObjectName(QStringLiteral("Media"));
    PlaceTwips(Media, 0, 0, 6495, 3975);

    fraBottom = new QFrame(this);
    fraBottom->setObjectName(QStringLiteral("fraBottom"));
    fraBottom->setFrameShape(QFrame::NoFrame);
    PlaceTwips(fraBottom, 120, 4080, 6615, 2295);

    Label1 = new QLabel(QStringLiteral("Available Videos"), fraBottom);
    Label1->setObjectName(QStringLiteral("Label1"));
    PlaceTwips(Label1, 0, 0, 2415, 240);
    fileVideos = new QListWidget(fraBottom);
    fileVideos->setObjectName(QStringLiteral("fileVideos"));
    PlaceTwips(fileVideos, 0, 240, 2415, 1650);

    Label2 = new QLabel(QStringLiteral("Selected Videos"), fraBottom);
    Label2->setObjectName(QStringLiteral("Label2"));
    PlaceTwips(Label2, 2520, 0, 2415, 255);
    lstSelected = new QListWidget(fraBottom);
    lstSelected->setObjectName(QStringLiteral("lstSelected"));
    PlaceTwips(lstSelected, 2520, 240, 2415, 1620);

    cmdCopy = button(fraBottom, "cmdCopy", QStringLiteral("&Browse..."), QStringLiteral("Browse Video Clips"), 240);
    cmdRemove = button(fraBottom, "cmdRemove", QStringLiteral("&Remove Video"), QStringLiteral("Remove Video Clip"),
                       720);
    cmdStore = button(fraBottom, "cmdStore", QStringLiteral("&Store Video"), QStringLiteral("Store Video Clip"), 1200);
    cmdClose = button(fraBottom, "cmdClose", QStringLiteral("&Close"), QString(), 1680);
    // One column, as wide as its widest caption needs in the desktop's face.
    WidenToWidest({cmdCopy, cmdRemove, cmdStore, cmdClose});
    // Remove and Store stay off until a click in the matching list switches them on.
    cmdRemove->setEnabled(false);
    cmdStore->setEnabled(false);

    imgCorvane = new ClickLabel(QString(), fraBottom);
    imgCorvane->setObjectName(QStringLiteral("imgCorvane"));
    imgCorvane->setPixmap(ProgramLogo(TwipsToPixels(360)));
    imgCorvane->setCursor(Qt::PointingHandCursor);
    PlaceTwips(imgCorvane, 0, 1935, 360, 360);
    lblKRV = new ClickLabel(QStringLiteral("Quorrel"), fraBottom);
    lblKRV->setObjectName(QStringLiteral("lblKRV"));
    lblKRV->setCursor(Qt::PointingHandCursor);
    PlaceTwips(lblKRV, 420, 2010, 1100, 255);

    setTabOrder(cmdClose, fileVideos);
    setTabOrder(fileVideos, cmdCopy);
    setTabOrder(cmdCopy, lstSelected);
    setTabOrder(lstSelected, cmdStore);
    setTabOrder(cmdStore, cmdRemove);

    // A list's Click runs for a keyboard move and for a mouse click alike, once: the press
    // that selects an entry has run it already when its click arrives.
    auto listClick = [this](QListWidget* list, void (frmVideo::*click)()) {
        // Both connections share one flag per list, kept alive by the lambdas that capture it. A
        // mouse press that changes the selection runs the handler and sets the flag, so the click
        // that follows only clears it; a keyboard move leaves it false, and a click on the entry
        // already selected changes no selection, so itemClicked runs the handler.
        auto movedByPress = std::make_shared<bool>(false);
        connect(list, &QListWidget::itemSelectionChanged, this, [this, click, movedByPress] {
            *movedByPress = QApplication::mouseButtons() != Qt::NoButton;
            (this->*click)();
        });
        connect(list, &QListWidget::itemClicked, this, [this, click, movedByPress] {
            if (std::exchange(*movedByPress, false))
                return;
            (this->*click)();
        });
    };
    listClick(fileVideos, &frmVideo::fileVideos_Click);
    listClick(lstSelected, &frmVideo::lstSelected_Click);
    connect(Media, &ClipPlayer::streamOpened, this, &frmVideo::Media_NewStream);
    connect(cmdStore, &QPushButton::clicked, this, &frmVideo::cmdStore_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmVideo::cmdRemove_Click);
    connect(cmdCopy, &QPushButton::clicked, this, &frmVideo::cmdCopy_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmVideo::cmdClose_Click);
    connect(imgCorvane, &ClickLabel::clicked, this, &frmVideo::showAbout);
    connect(lblKRV, &ClickLabel::clicked, this, &frmVideo::showAbout);
    ArrangeControls();
}

void frmVideo::LoadForm(qint32 PanelID, qint32 TunnelID, qint32 ElementID, qint32 InspectionID)
{
    m_panelId = PanelID;
    m_tunnelId = TunnelID;
    SetFormTunnel(this, TunnelID);
    m_elementId = ElementID;
    m_inspectionId = InspectionID;
    // Kept for DbAddVideo, which both Store and Browse pass it to.
    m_cellNeeds = DbMediaCellNeeds(PanelID, ElementID, InspectionID);

    // The folder is made with the inspection year, never here.
    m_folder = GetVideoFolder(m_tunnelId, m_inspectionId);
    // Without an existing folder the window is unloaded and never shown.
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir()) {
        MsgBox(QStringLiteral("Unable to locate video directory: ") + QDir::toNativeSeparators(m_folder), MsgButtons::Ok,
               MsgIcon::Critical);
        Unload();
        return;
    }
    RefreshFileList();

    const RowSet clips = DbGetVideos(m_panelId, m_elementId, m_inspectionId);
    {
        // Blocked so that filling the list does not run its click handler.
        const QSignalBlocker quiet(lstSelected);
        lstSelected->clear();
        for (int i = 0; i < clips.count(); ++i)
            lstSelected->addItem(clips.value(i, QStringLiteral("VideoFile")).toString());
    }
    RestoreFormPosition(this);
    show();
}

// Returns a reference to m_folder; an exception from the lookup is swallowed, so callers never see
// it and get the last path found.
const QString& frmVideo::folder()
{
    // As the tunnel's name stands now: a rename moves the folder while the window is open.
    try {
        m_folder = GetVideoFolder(m_tunnelId, m_inspectionId);
    } catch (const std::exception&) {
        // The tunnel cannot be read now: the folder as last known.
    }
    return m_folder;
}

void frmVideo::RefreshFileList()
{
    // Blocked so clearing the list does not count as a selection change.
    const QSignalBlocker quiet(fileVideos);
    fileVideos->clear();
    if (folder().isEmpty())
        return;
    // Only regular files matching the .avi pattern are listed.
    fileVideos->addItems(RegularFileNames(m_folder, {kClipPattern}));
}

void frmVideo::fileVideos_Click()
{
    try {
        const QString name = selectedText(fileVideos);
        if (name.isEmpty())
            return;
        Media->setFile(folder() + name, true);
        cmdStore->setEnabled(true);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Unable to locate video file"), kSource, e);
    }
}

void frmVideo::lstSelected_Click()
{
    try {
        const QString name = selectedText(lstSelected);
        if (name.isEmpty())
            return;
        // A row that names no file of the folder opens nothing; it may still be removed.
        cmdRemove->setEnabled(true);
        if (const QString path = MediaFilePath(folder(), name); !path.isEmpty())
            Media->setFile(path, true);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Unable to locate video file"), kSource, e);
    }
}

void frmVideo::Media_NewStream()
{
    try {
        setWindowTitle(QStringLiteral("Video - ") + GetFileTitle(Media->file()));
    } catch (const std::exception& e) {
        // Recorded in the error log only.
        LogError(QString(), kSource, e);
    }
}

// DbAddVideo's answer decides the rest: Added appends the name to the selected list, Already tells
// the user, and any other answer changes nothing on screen.
void frmVideo::cmdStore_Click()
{
    try {
        const QString name = selectedText(fileVideos);
        if (name.isEmpty()) {
            MsgBox(QStringLiteral("You must select a video from the Available Videos list."), MsgButtons::Ok,
                   MsgIcon::None, QStringLiteral("Store Video"));
            return;
        }
        const ClipAdded added = DbAddVideo(m_panelId, m_elementId, m_inspectionId, name, m_cellNeeds);
        if (added == ClipAdded::Added) {
            const QSignalBlocker quiet(lstSelected);
            lstSelected->addItem(name);
        } else if (added == ClipAdded::Already) {
            MsgBox(QStringLiteral("This file has already been selected."), MsgButtons::Ok, MsgIcon::Information,
                   QStringLiteral("Add Video Clip"));
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error storing video file"), kSource, e);
    }
}

void frmVideo::cmdRemove_Click()
{
    try {
        QListWidgetItem* item = lstSelected->currentItem();
        if (!item || !item->isSelected()) {
            MsgBox(QStringLiteral("You must select a video from the Selected Videos list."), MsgButtons::Ok,
                   MsgIcon::None, QStringLiteral("Remove Video"));
            return;
        }
        const QString name = item->text();
        if (MsgBox(QStringLiteral("Are you sure you want to remove ") + name + QStringLiteral(" from this element?"),
                   MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Remove Video"), MsgAnswer::Yes)
            != MsgAnswer::Yes)
            return;
        // A zero count means another change removed the row first; the entry still comes off the
        // list.
        if (DbDeleteVideo(m_panelId, m_elementId, m_inspectionId, name) == 0)
            MsgBox(QStringLiteral("The video clip %1 was removed"
                                  " after you opened it (by another user or a synchronisation).").arg(name),
                   MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Remove Video"));
        // The list is left without a selection, as after the removal of a selected entry;
        // the clip file stays and the player keeps what it holds.
        const QSignalBlocker quiet(lstSelected);
        // takeItem hands the item over, so it is deleted here. Remove stays enabled, and a later
        // press without a new selection only shows the must-select message.
        delete lstSelected->takeItem(lstSelected->row(item));
        lstSelected->setCurrentRow(-1);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error removing video file"), kSource, e);
    }
}

// Copies a clip from elsewhere into the video folder after checks and a confirmation, refreshes
// the available list and links the clip under the name it was placed with.
void frmVideo::cmdCopy_Click()
{
    try {
        // Cameras name their clips in capitals; the dialog's pattern matches case here.
        const QString chosen =
            OpenFileDialog(FileKind::VideoClip, QStringLiteral("Open"), QStringLiteral("Video Files (*.avi *.AVI)"));
        if (chosen.isEmpty()) {
            // A cancelled dialog still refreshes the available list.
            RefreshFileList();
            return;
        }
        // A pipe or a device is refused at once, wherever it is: nothing ever opens it.
        if (!IsRegularFile(chosen)) {
            MsgBox(WithReason(QStringLiteral("Invalid video file."), SystemErrorReason(EINVAL, chosen)),
                   MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error"));
            return;
        }
        // A clip of the folder itself is attached from the file list.
        if (SameFolderText(GetFolderPart(chosen), folder()))
            return;
        if (MsgBox(QStringLiteral("This file must be copied to the application data path to be associated with "
                                  "this tunnel.\rContinue with copy and store video?"),
                   MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Warning!"), MsgAnswer::Yes)
            != MsgAnswer::Yes)
            return;

        // Another element's clip of the same name stays: the copy takes a free name, or the
        // file there is used when it holds the same clip.
        const MediaPlacement placed = PlaceMediaFile(chosen, folder(), [this](const QString& name) {
            return DbMediaFileInUse(m_inspectionId, MediaKind::Video, name);
        });
        if (!placed.ok()) {
            MsgBox(UnableToCopyText(chosen, placed.errorNumber,
                                    placed.reason.isEmpty() ? placed.error : placed.reason),
                   MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error"));
            return;
        }
        // This name may differ from the chosen file's when PlaceMediaFile took a free name or
        // reused a file already there.
        const QString bareName = placed.name;
        RefreshFileList();

        // Exact-text match against the selected list, checked before the database is asked.
        for (int i = 0; i < lstSelected->count(); ++i)
            if (lstSelected->item(i)->text() == bareName) {
                MsgBox(QStringLiteral("This video has already been added to the photo list."));
                return;
            }
        const ClipAdded added = DbAddVideo(m_panelId, m_elementId, m_inspectionId, bareName, m_cellNeeds);
        // Gone ends without a message; only Added reaches the list and the confirmation.
        if (added == ClipAdded::Gone)
            return;
        if (added == ClipAdded::Already) {
            MsgBox(QStringLiteral("This file has already been selected."), MsgButtons::Ok, MsgIcon::Information,
                   QStringLiteral("Add Video Clip"));
            return;
        }
        {
            const QSignalBlocker quiet(lstSelected);
            lstSelected->addItem(bareName);
        }
        MsgBox(QStringLiteral("The video has been stored."));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error copying video file"), kSource, e);
    }
}

void frmVideo::cmdClose_Click()
{
    Unload();
}

void frmVideo::FormUnload()
{
    // Saves the position that LoadForm restores.
    SaveFormPosition(this);
}

void frmVideo::resizeEvent(QResizeEvent* event)
{
    KrvForm<QWidget>::resizeEvent(event);
    ArrangeControls();
}

// Keeps the bottom frame 2295 twips high at the foot of the window with 120-twip margins and gives
// the player everything above it; the frame is never narrower than 6600 twips and its top never
// above 1000. At 7000 by 6600 twips the frame is 6760 wide at top 4185, the player 6880 by 4185,
// and 1335-twip buttons sit at left 5305, 120 in from the frame's right edge.
void frmVideo::ArrangeControls()
{
    const double innerWidth = PixelsToTwips(width());
    const double innerHeight = PixelsToTwips(height());
    const double frameLeft = 120;
    const double frameHeight = 2295;
    const double frameWidth = VarMax(innerWidth - 120 - frameLeft, 6600.0);
    const double frameTop = VarMax(innerHeight - 120 - frameHeight, 1000.0);
    PlaceTwips(fraBottom, frameLeft, frameTop, frameWidth, frameHeight);
    PlaceTwips(Media, 0, 0, VarMax(innerWidth - 120 - 0, 1000.0), frameTop - 0);
    const double buttonLeft = frameWidth - 120 - PixelsToTwips(cmdCopy->width());
    for (QPushButton* b : {cmdCopy, cmdRemove, cmdStore, cmdClose})
        b->move(TwipsToPixels(buttonLeft), b->y());
}

void frmVideo::showAbout()
{
    auto* about = new frmAbout(this);
    about->exec();
}
