#include "frmSyncFS.h"

#include "dialogfolders.h"
#include "FolderSync.h"
#include "clicklabel.h"
#include "db.h"
#include "failurereason.h"
#include "fieldcommon.h"
#include "fieldmedia.h"
#include "frmSyncData.h"
#include "globals.h"
#include "helpers.h"
#include "lookups.h"
#include "modkrv.h"
#include "prompt.h"
#include "savefile.h"
#include "settings.h"
#include "sticknames.h"
#include "uihelpers.h"

#include <varnock.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <memory>
#include <utility>

namespace {

constexpr int kRowStep = 350;        // twips between rows
constexpr int kLabelOffset = 60;     // the name sits this far below its row's top
constexpr int kViewportHeight = 2400;

const QString kClose = QStringLiteral("&Close");
const QString kStopSync = QStringLiteral("Stop Sync");
const QString kReady = QStringLiteral("Ready");
const QString kFailed = QStringLiteral("Inspection Replica synchronization failed.");
const QString kNothingDone = QStringLiteral("Inspection Replica synchronization failed: no file was copied and no data "
                                            "exchanged.\n");
const QString kSyncStopped = QStringLiteral("Inspection Replica synchronization stopped: no data was exchanged.  "
                                            "Synchronize again to finish it.");

// "1 photo kept under a new name", "2 photos and 1 video clip kept under new names"; "" when none.
QString keptText(const FieldMedia& media)
{
    QStringList parts;
    const std::pair<FieldMedia::Kind, QStringList> kinds[] = {
        {FieldMedia::Kind::Photo, {QStringLiteral("photo"), QString()}},
        {FieldMedia::Kind::Sketch, {QStringLiteral("sketch"), QStringLiteral("sketches")}},
        {FieldMedia::Kind::Video, {QStringLiteral("video clip"), QString()}},
        {FieldMedia::Kind::Other, {QStringLiteral("other file"), QString()}}};
    for (const auto& [kind, words] : kinds) {
        if (const int n = media.renamed(kind))
            parts << CountText(n, words[0], words[1]);
    }
    if (parts.isEmpty())
        return QString();
    const QString last = parts.takeLast();
    return (parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last) +
           (media.renamedTotal() == 1 ? QStringLiteral(" kept under a new name") : QStringLiteral(" kept under new names"));
}

// At most ten files of a list, and how many more; what to do about a read-only disk among them.
QString shortList(const QStringList& files)
{
    constexpr int kShown = 10;
    QStringList shown = files.mid(0, kShown);
    if (files.size() > kShown)
        shown << QStringLiteral("and %1 more").arg(files.size() - kShown);
    if (std::any_of(files.begin(), files.end(), [](const QString& f) { return f.contains(QLatin1String("disk is read-only")); }))
        shown << WriteRemedy(QString(), EROFS);
    return shown.join(QLatin1Char('\n'));
}

// What an error without a plain reason says, with the folder it concerns.
QString errorWords(const std::exception& e, const FolderSync& fsync)
{
    if (const auto* f = dynamic_cast<const FolderSyncError*>(&e)) {
        if (f->code() == FolderSyncError::SourceMissing)
            return QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(fsync.fromFolder()));
        if (f->code() == FolderSyncError::DestinationMissing)
            return QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(fsync.toFolder()));
    }
    if (const auto* k = dynamic_cast<const KrvError*>(&e))
        return k->description();
    return QString::fromLocal8Bit(e.what());
}

// A full disk named by its side: the replica's (the stick's), else the office's, as the media
// files not copied are; any other reason as it is.
QString fullDiskBySide(const QString& reason, const QString& file, const QString& replica)
{
    if (file.isEmpty() || reason != SystemErrorReason(ENOSPC, file))
        return reason;
    const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    const QString stick = QDir::cleanPath(QFileInfo(replica).absolutePath());
    const bool replicaSide = path == stick || path.startsWith(stick + QLatin1Char('/'));
    return QStringLiteral("%1, which holds %2, is full.")
        .arg(replicaSide ? QStringLiteral("The replica's disk") : QStringLiteral("The office's disk"),
             QDir::toNativeSeparators(file));
}

long errorNumber(const std::exception& e)
{
    const auto* k = dynamic_cast<const KrvError*>(&e);
    return k ? k->number() : 0;
}

// Why a ticked tunnel is left out of the run: its folder's name on either side is one a stick
// cannot hold. "" when it is not.
QString leftOutBecause(const QString& officeName, const QString& replicaName)
{
    // A name is judged before it names a folder: "" or "../x" would pair a folder outside the tunnel's.
    if (!IsPlainFolderName(officeName) || !IsPlainFolderName(replicaName))
        return QStringLiteral("The tunnel %1 was not synchronized: its name is one no folder can have, and the "
                              "tunnel's media are kept in a folder of its name.\nGive the tunnel another name (System "
                              "Wizard, Rename Tunnel), then synchronize again.")
            .arg(IsPlainFolderName(officeName) ? officeName : QStringLiteral("\"%1\"").arg(officeName));
    if (const QString what = StickRefusal(officeName); !what.isEmpty())
        return QStringLiteral("The tunnel %1 was not synchronized: a stick cannot hold %2 in a folder name, and the "
                              "tunnel's media are kept in a folder of its name.\nGive the tunnel a name without any of "
                              "%3 that does not end with a dot or a blank (System Wizard, Rename Tunnel), then "
                              "synchronize again.")
            .arg(officeName, what, StickRefusedCharacters());
    if (const QString what = StickRefusal(replicaName); !what.isEmpty())
        return QStringLiteral("The tunnel %1 was not synchronized: the replica still names it %2, and a stick cannot "
                              "hold %3 in a folder name.\nSynchronize again once the replica has the tunnel's new "
                              "name (this run's exchange brings it).")
            .arg(officeName, replicaName, what);
    return QString();
}

// A run that cannot begin: a tunnel's folder could not follow its new name. Nothing was changed.
struct RunRefused {
    QString text;
};

// Forgets the run's chooser, check and roots however the passes end: the folder synchroniser
// outlives the run.
struct ChooserReset {
    FolderSync* fsync;
    ~ChooserReset()
    {
        fsync->setFileChooser({});
        fsync->setReplaceCheck({});
        fsync->setHeldRoots({});
    }
};

// Calls back when the watched widget changes size.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QWidget* watched, std::function<void()> resized) : QObject(watched), m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_resized();
        return false;
    }

private:
    std::function<void()> m_resized;
};

}  // namespace

frmSyncFS::frmSyncFS(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmSyncFS"), parent)
{
    setWindowTitle(QStringLiteral("Synchronize Inspection Data"));
    setWindowFlag(Qt::Window);

    picContainer = new QWidget(this);
    picContainer->setObjectName(QStringLiteral("picContainer"));
    picContainer->setFixedHeight(TwipsToPixels(kViewportHeight));
    picContainer->setMinimumWidth(TwipsToPixels(4600));
    picSync = new QWidget(picContainer);
    picSync->setObjectName(QStringLiteral("picSync"));
    VScroll1 = new QScrollBar(Qt::Vertical, this);
    VScroll1->setObjectName(QStringLiteral("VScroll1"));
    VScroll1->setFixedHeight(TwipsToPixels(kViewportHeight));

    cmdSelectAll = new QPushButton(QStringLiteral("Select &All"), this);
    cmdSelectAll->setObjectName(QStringLiteral("cmdSelectAll"));
    cmdSelectNone = new QPushButton(QStringLiteral("Select &None"), this);
    cmdSelectNone->setObjectName(QStringLiteral("cmdSelectNone"));
    lblRepDB = new QLabel(QStringLiteral("Inspection replica database:"), this);
    lblRepDB->setObjectName(QStringLiteral("lblRepDB"));
    txtRepDB = new QLineEdit(this);
    txtRepDB->setObjectName(QStringLiteral("txtRepDB"));
    cmdBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    msfReport = new QTableWidget(this);
    msfReport->setObjectName(QStringLiteral("msfReport"));
    msfReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    msfReport->setMinimumHeight(TwipsToPixels(3000));
    // One wide column: scrolled by the pixel, or a long line's end could never be reached.
    msfReport->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    cmdSync = new QPushButton(QStringLiteral("&Synchronize"), this);
    cmdSync->setObjectName(QStringLiteral("cmdSync"));
    // Stop Sync has a place of its own, away from Close: a click meant to stop a run that ends
    // meanwhile never closes the window and its grid.
    cmdStop = new QPushButton(kStopSync, this);
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setEnabled(false);
    cmdStop->setAutoDefault(false);
    cmdStop->setFocusPolicy(Qt::NoFocus);
    cmdClose = new QPushButton(kClose, this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    sb1 = new QStatusBar(this);
    sb1->setObjectName(QStringLiteral("sb1"));
    sb1->setSizeGripEnabled(false);
    sbPanel1 = new QLabel(this);
    sbPanel1->setObjectName(QStringLiteral("sbPanel1"));
    sb1->addWidget(sbPanel1, 1);

    auto* rows = new QHBoxLayout;
    rows->setSpacing(0);
    rows->addWidget(picContainer, 1);
    rows->addWidget(VScroll1);
    auto* select = new QHBoxLayout;
    select->addWidget(cmdSelectAll);
    select->addWidget(cmdSelectNone);
    select->addStretch();
    auto* replica = new QHBoxLayout;
    replica->addWidget(lblRepDB);
    replica->addWidget(txtRepDB, 1);
    replica->addWidget(cmdBrowse);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdSync);
    buttons->addWidget(cmdStop);
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    auto* main = new QVBoxLayout(this);
    main->addLayout(rows);
    main->addLayout(select);
    main->addLayout(replica);
    main->addWidget(msfReport, 1);
    main->addLayout(buttons);
    main->addWidget(sb1);

    // No line of the grid is cut: its action column is as wide as its widest line, at least as
    // wide as the grid, with a scroll bar where a line is wider.
    connect(msfReport->model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) { fitActionColumn(from.row(), to.row()); });
    new ResizeWatch(msfReport->viewport(), [this] { fitActionColumn(0, -1); });
    connect(VScroll1, &QScrollBar::valueChanged, this, [this](int v) { picSync->move(0, -v); });
    connect(cmdSelectAll, &QPushButton::clicked, this, [this] { cmdSelectAll_Click(); });
    connect(cmdSelectNone, &QPushButton::clicked, this, [this] { cmdSelectNone_Click(); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
    connect(cmdSync, &QPushButton::clicked, this, [this] { cmdSync_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStop_Click(); });

    loadTunnels();
    if (!chkSyncTunnel.isEmpty())
        loadInspectionPeriods();

    fsync = new FolderSync(this);
    fsync->setCopyIfMissing(true);
    fsync->setOverwriteAll(false);
    fsync->setIncludeSubFolders(true);
    fsync->setCreateSubFolders(true);
    fsync->setReportGrid(msfReport);
    fsync->setIncludeNormalFiles(true);
    fsync->setIncludeHiddenFiles(true);
    setStatus(kReady);
    // The status panel takes the bar's width through its stretch; the window opens no
    // narrower than its controls need.
    resize(QSize(TwipsToPixels(7200), TwipsToPixels(9000)).expandedTo(minimumSizeHint()));
}

frmSyncFS::~frmSyncFS() = default;

void frmSyncFS::addRow(int index, qint32 tunnelId, const QString& name)
{
    const int top = index * kRowStep;
    auto* chk = new QCheckBox(picSync);
    chk->setObjectName(QStringLiteral("chkSyncTunnel_%1").arg(index));
    chk->setProperty("tag", tunnelId);
    PlaceTwips(chk, 60, top, 250, 300);
    auto* lbl = new ClickLabel(name, picSync);
    lbl->setObjectName(QStringLiteral("lblSyncTunnel_%1").arg(index));
    PlaceTwips(lbl, 360, top + kLabelOffset, 2700, 250);
    auto* cbo = new QComboBox(picSync);
    cbo->setObjectName(QStringLiteral("cboInspPD_%1").arg(index));
    cbo->setProperty("tag", tunnelId);
    cbo->setEnabled(false);
    PlaceTwips(cbo, 3120, top, 1300, 300);
    chkSyncTunnel << chk;
    lblSyncTunnel << lbl;
    cboInspPD << cbo;
    connect(chk, &QCheckBox::clicked, this, [this, index] { chkSyncTunnel_Click(index); });
    connect(lbl, &ClickLabel::clicked, this, [this, index] { lblSyncTunnel_Click(index); });
}

void frmSyncFS::loadTunnels()
{
    try {
        const RowSet rs = gConn.query(QStringLiteral("SELECT TunnelID,TunnelName FROM Tunnels"))
                                 .sortedByName(QStringLiteral("TunnelName"));
        for (int r = 0; r < rs.count(); ++r)
            addRow(r, rs.toInt(r, QStringLiteral("TunnelID")), rs.value(r, QStringLiteral("TunnelName")).toString());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading Tunnels."), objectName(), e);
    }
    layoutPanel();
    const bool any = !chkSyncTunnel.isEmpty();
    cmdSelectAll->setEnabled(any);
    cmdSelectNone->setEnabled(any);
}

void frmSyncFS::layoutPanel()
{
    const int rows = int(chkSyncTunnel.size());
    const int height = TwipsToPixels((rows > 0 ? (rows - 1) * kRowStep : 0) + 300);
    picSync->setGeometry(0, 0, TwipsToPixels(4600), height);
    const int viewport = TwipsToPixels(kViewportHeight);
    if (height <= viewport) {
        VScroll1->hide();
        VScroll1->setValue(0);
        return;
    }
    const int max = height - viewport;
    VScroll1->setRange(0, max);
    VScroll1->setPageStep(max / 5);
    VScroll1->setSingleStep(max / 20);
    VScroll1->show();
}

void frmSyncFS::loadInspectionPeriods()
{
    try {
        for (QComboBox* cbo : cboInspPD) {
            cbo->clear();
            const RowSet rs =
                gConn.query(QStringLiteral("SELECT * FROM InspectionPeriod WHERE TunnelID=? ORDER BY InspectionYear"),
                            {cbo->property("tag")});
            for (int r = 0; r < rs.count(); ++r)
                cbo->addItem(rs.value(r, QStringLiteral("InspectionYear")).toString(),
                             rs.toInt(r, QStringLiteral("InspectionID")));
            if (cbo->count() > 0)
                cbo->setCurrentIndex(0);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading Inspection Periods."), objectName(), e);
    }
}

void frmSyncFS::setStatus(const QString& text)
{
    sbPanel1->setText(text);
    // A long outcome ("... succeeded; 2 photos and 1 video clip kept under new names.") widens the
    // window to show it whole, as far as the screen allows.
    const int need = sbPanel1->fontMetrics().horizontalAdvance(text) - sbPanel1->contentsRect().width();
    if (need > 0 && isVisible()) {
        const QScreen* s = screen();
        const int room = s ? s->availableGeometry().width() - (frameGeometry().width() - width()) : width() + need;
        resize(std::min(width() + need, room), height());
    }
}

void frmSyncFS::setTunnelChecked(int row, bool on)
{
    if (row < 0 || row >= chkSyncTunnel.size())
        return;
    chkSyncTunnel[row]->setChecked(on);
    chkSyncTunnel_Click(row);
}

void frmSyncFS::chkSyncTunnel_Click(int index)
{
    cboInspPD[index]->setEnabled(chkSyncTunnel[index]->isChecked());
}

void frmSyncFS::lblSyncTunnel_Click(int index)
{
    setTunnelChecked(index, !chkSyncTunnel[index]->isChecked());
}

void frmSyncFS::cmdSelectAll_Click()
{
    for (int i = 0; i < chkSyncTunnel.size(); ++i)
        setTunnelChecked(i, true);
}

void frmSyncFS::cmdSelectNone_Click()
{
    for (int i = 0; i < chkSyncTunnel.size(); ++i)
        setTunnelChecked(i, false);
}

void frmSyncFS::cmdBrowse_Click()
{
    try {
        const QString path = OpenFileDialog(FileKind::Replica, QStringLiteral("Select Inspection Replica"),
                                            kReplicaFileFilter, GetFolderPart(txtRepDB->text().trimmed()));
        // A cancelled dialog keeps the path already there.
        if (path.isEmpty())
            return;
        txtRepDB->setText(path);
        if (!path.isEmpty() && !HasReplicaExtension(path)) {
            MsgBox(QStringLiteral("The replica file name must have a tunnel database file extension (*.db)\n"
                                  "Please select the correct file type for synchronization."),
                   MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Invalid File"));
            txtRepDB->clear();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error selecting inspection replica."), objectName(), e);
    }
}

void frmSyncFS::cmdClose_Click()
{
    // A run keeps the window: Close does nothing until it is over.
    if (m_running)
        return;
    Unload();
}

void frmSyncFS::cmdStop_Click()
{
    // The folder pass in progress ends with its cancelled line, no further pass starts, and the
    // exchange is skipped. The run itself ends the running state.
    if (!m_running)
        return;
    m_stop = true;
    fsync->terminate();
    cmdStop->setEnabled(false);
}

// What one run carries from step to step.
struct frmSyncFS::Run {
    QString replica;
    QString status = kReady;
    std::unique_ptr<FieldMedia> media;
    bool recordTold = false;    // the record's problem joined a message already
    bool recordInGrid = false;  // and has its line in the grid
    QStringList notAcross;      // media files the passes could not put on both sides
    QString kept;               // what was kept under new names
    LogProblem syncLog;
    int logged = 0;             // the grid's rows the sync log holds
    bool logging = false;       // the run has its block in the sync log, ended when the run is
    bool goneTold = false;      // the replica's folder went away during the run, told
};

namespace {

// A folder of a tunnel that holds files no marker explains is merged only when the user says so.
bool askMerge(const QString& question)
{
    return MsgBox(question, MsgButtons::YesNo, MsgIcon::Question) == MsgAnswer::Yes;
}

}  // namespace

void frmSyncFS::cmdSync_Click()
{
    // The folder passes and the exchange let events through: a click that arrives meanwhile
    // must not start a second run inside this one.
    if (m_running)
        return;
    // The passes keep the program painted; this window and its folder sync stay until they are over.
    const WidgetDeletionsHeld held;
    startRun();
    Run run;
    run.replica = txtRepDB->text().trimmed();
    // The grid shows this run's lines only, and keeps them once it is over.
    fsync->setReportGrid(msfReport);
    msfReport->horizontalHeader()->setStretchLastSection(false);
    msfReport->setTextElideMode(Qt::ElideNone);
    m_widestLine = 0;
    fitActionColumn(0, -1);
    if (replicaAccepted(run)) {
        try {
            openTrees(run);
            runFolderPasses(run);
            keepRecord(run);
            if (mayExchange(run))
                exchangeAndCheck(run);
        } catch (const RunRefused& refused) {
            runRefused(run, refused.text);
        } catch (const std::exception& e) {
            if (!replicaGone(run))
                runFailed(run, e);
        }
        tellLeftOut(run);
        tellRecordProblem(run);
    }
    // A stopped run says so, never "Ready": the next run finishes it.
    if (m_stop && run.status == kReady)
        run.status = kSyncStopped;
    closeGrid(run);
    endRun(run.status);
}

void frmSyncFS::fitActionColumn(int fromRow, int toRow)
{
    for (int r = std::max(fromRow, 0); r <= toRow && r < msfReport->rowCount(); ++r) {
        if (const QTableWidgetItem* cell = msfReport->item(r, 1))
            m_widestLine = std::max(m_widestLine, QFontMetrics(cell->font()).horizontalAdvance(cell->text()));
    }
    // The cell's own margins (the focus frame's on each side) and a little room.
    const int margins = 2 * (msfReport->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, msfReport) + 1) + 8;
    const int width = std::max(m_widestLine + margins, msfReport->viewport()->width());
    if (msfReport->columnCount() > 1 && msfReport->columnWidth(1) != width)
        msfReport->setColumnWidth(1, width);
}

void frmSyncFS::closeGrid(Run& run)
{
    // The grid ends as the status does: each folder pass closes with its own line, so a run that
    // failed after them says so last, and its sync log block with it.
    if (run.status.startsWith(kFailed.chopped(1)))
        fsync->addReportLine(QStringLiteral("SYS"), QStringLiteral("SYNCHRONIZATION FAILED: ") + run.status,
                             QStringLiteral("RY"));
    if (run.logging)
        tellSyncLogProblem(logRows(run, true));
}

void frmSyncFS::startRun()
{
    m_running = true;
    m_stop = false;
    m_leftOut.clear();
    m_leftOutNames.clear();
    m_syncLogTold = false;
    // Enter during the run must not stop it: Stop Sync is clicked, never reached by focus, and
    // Close waits for the run's end.
    if (focusWidget() == cmdSync || focusWidget() == cmdClose)
        msfReport->setFocus();
    cmdSync->setEnabled(false);
    cmdClose->setEnabled(false);
    cmdStop->setEnabled(true);
    setStatus(QStringLiteral("Please Wait Synchronizing..."));
    setCursor(Qt::WaitCursor);
}

bool frmSyncFS::refuseReplica(Run& run, const QString& text, const QString& title)
{
    const QString why = text.startsWith(kNothingDone) ? text.mid(kNothingDone.size()) : text;
    fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + why.section(QLatin1Char('\n'), 0, 0),
                         QStringLiteral("R"));
    MsgBox(text, MsgButtons::Ok, MsgIcon::Warning, title);
    // err.log keeps it with the run's other failures (a log that cannot take it is no news here).
    AppendErrorLog(text, objectName(), 0, QString(), nullptr);
    run.status = kFailed;
    return false;
}

bool frmSyncFS::replicaAccepted(Run& run)
{
    const QString& replica = run.replica;
    // Nothing is copied either way until the path names a replica of this set: another file, or
    // none, would bring foreign photos in and overwrite the office's.
    if (replica.isEmpty() || !QFileInfo(replica).isFile()) {
        MsgBox(replica.isEmpty() ? QStringLiteral("No inspection replica database is selected.\n"
                                                  "Data synchronization can not be performed.")
                                 : QStringLiteral("The selected database file can not be found on the system.\n"
                                                  "Data synchronization can not be performed."),
               MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("File Not Found"));
        return false;
    }
    if (!gDbPath.isEmpty() && QFileInfo(replica).canonicalFilePath() == QFileInfo(gDbPath).canonicalFilePath()) {
        // The master is no replica of itself: its folders would be copied onto themselves.
        return refuseReplica(run, QStringLiteral("The selected database file is the master database itself.\n"
                                                 "Data synchronization was not performed."));
    }
    // A file another program holds is in use, not foreign. One left by a crash is put back by this
    // look; one that cannot be (a write-protected stick) says why.
    QString why;
    const DbFileState state = TunnelDatabaseState(replica, &why);
    if (state == DbFileState::InUse || !why.isEmpty()) {
        return refuseReplica(run, state == DbFileState::InUse
                                      ? QStringLiteral("The selected database file is in use by another program.\n"
                                                       "Data synchronization was not performed.")
                                      : QStringLiteral("The selected database file can not be used.  %1\n"
                                                       "Data synchronization was not performed.")
                                            .arg(why));
    }
    // A write-protected stick (its lock switch) takes no copy and no exchange: refused before
    // anything changes on either side, with what to do.
    if (OnReadOnlyDisk(replica))
        return refuseReplica(run, kNothingDone + SystemErrorReason(EROFS, replica));
    // A damaged file (cut short on the way) is said to be so, never taken for one of another set;
    // what the exchange would refuse is refused before any file is copied.
    QString refusal;
    try {
        Varnock::Synchronizer master;
        master.setDatabaseName(gDbPath);
        refusal = ReplicaRefusal(CheckReplica(master, replica), replica);
        if (refusal.isEmpty()) {
            refusal = frmSyncData::refusal(master, replica);
            if (!refusal.isEmpty())
                refusal.prepend(kNothingDone);
        }
    } catch (const std::exception& e) {
        LogFieldError(QStringLiteral("Error performing the synchronization."), objectName(), e);
        fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("Error performing the synchronization."),
                             QStringLiteral("R"));
        run.status = kFailed;
        return false;
    }
    return refusal.isEmpty() || refuseReplica(run, refusal);
}

bool frmSyncFS::replicaGone(Run& run)
{
    // A stick pulled out leaves its mount folder empty, or takes it along; a folder moved away takes both.
    const QString folder = QDir::cleanPath(GetFolderPart(run.replica));
    const bool folderThere = QFileInfo(folder).isDir();
    if (folderThere && QFileInfo(run.replica).isFile())
        return false;
    const QString text =
        (folderThere ? QStringLiteral("The replica %1 is no longer there").arg(QDir::toNativeSeparators(run.replica))
                     : QStringLiteral("The replica's folder %1 is no longer there").arg(QDir::toNativeSeparators(folder))) +
        QStringLiteral(" (the stick was pulled out, or the folder was moved or removed during the run). No data was "
                       "exchanged.\nPlug the stick back in, or check the folder, and synchronize again: the copies not "
                       "made are made then.");
    if (!run.goneTold) {
        run.goneTold = true;
        fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + text.section(QLatin1Char('\n'), 0, 0),
                             QStringLiteral("R"));
        // Shown and kept in err.log as one text.
        LogError(kFailed + QLatin1Char('\n') + text, objectName(), 0, QString());
    }
    run.status = kFailed;
    return true;
}

void frmSyncFS::openTrees(Run& run)
{
    run.media = std::make_unique<FieldMedia>(run.replica);
    // A row that names a file outside its folder (a replica written by another tool) would
    // bring that file in as a picture, or send one out: nothing moves until it is gone.
    if (const QStringList rows = run.media->rowsNamingNoFile(); !rows.isEmpty())
        throw RunRefused{shortList(rows) +
                         QStringLiteral("\nA photo, sketch or clip row names one file of its year folder. Remove "
                                        "these rows (they were not written by this program), or give them the "
                                        "name of their file, then synchronize again.")};
    refuseTunnelNamesNoFolderCanHave(run);
    finishEarlierMoves(run);
    // Each tree's folders follow its own database's tunnels, by their markers: what a stopped run
    // left, on any office PC, is finished before anything is copied.
    if (const QStringList refused = run.media->followTunnelNames(*fsync, askMerge, true); !refused.isEmpty())
        throw RunRefused{refused.join(QLatin1Char('\n'))};
}

void frmSyncFS::refuseTunnelNamesNoFolderCanHave(Run& run)
{
    // A tunnel name no folder can have ("../x" written by another tool) is never taken in: the office
    // would refuse that tunnel's pictures for good.
    if (const QStringList names = run.media->tunnelsNamingNoFolder(); !names.isEmpty())
        throw RunRefused{names.join(QLatin1Char('\n'))};
}

void frmSyncFS::finishEarlierMoves(Run& run)
{
    // Folders an earlier version left half moved are never paired by the names they hold now.
    if (const QStringList left = run.media->finishEarlierMoves(*fsync); !left.isEmpty())
        throw RunRefused{left.join(QLatin1Char('\n'))};
}

void frmSyncFS::keepRecord(Run& run)
{
    // Rows must not arrive before their files: a copy that failed keeps the exchange back.
    if (!m_stop && !run.goneTold) {
        run.notAcross = run.media->filesNotAcross();
        for (const QString& file : run.notAcross)
            fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - not on both sides yet: ") + file,
                                 QStringLiteral("R"));
    }
    QString failure;
    if (!run.media->save(&failure)) {
        fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + failure, QStringLiteral("R"));
        run.recordInGrid = true;
    }
    run.kept = keptText(*run.media);
    run.media->close();
    // Told with the exchange's news: a full disk that stops both is one message.
    run.syncLog = logRows(run);
}

frmSyncFS::LogProblem frmSyncFS::logRows(Run& run, bool last)
{
    run.logging = true;
    const LogProblem problem = writeSyncLog(run.logged, last);
    run.logged = msfReport->rowCount();
    return problem;
}

bool frmSyncFS::mayExchange(Run& run)
{
    const bool exchanging = !m_stop && run.notAcross.isEmpty() && !replicaGone(run);
    if (!exchanging)
        tellSyncLogProblem(run.syncLog);
    if (m_stop || run.goneTold)
        return false;
    if (!run.notAcross.isEmpty()) {
        MsgBox(QStringLiteral("These media files could not be copied to the other side:\n%1\n"
                              "Data synchronization was not performed. Synchronize again once the cause is mended.")
                   .arg(shortList(run.notAcross)),
               MsgButtons::Ok, MsgIcon::Warning);
        run.status = kFailed;
        return false;
    }
    return exchanging;
}

void frmSyncFS::exchangeAndCheck(Run& run)
{
    cmdStop->setEnabled(false);  // the exchange cannot be stopped
    setStatus(QStringLiteral("Please Wait Synchronizing Inspection Replica database..."));
    int conflicts = 0;
    const bool ok = exchange(run.replica, &conflicts, run.syncLog, run.media->recordProblem(), &run.recordTold);
    run.status = !ok            ? QStringLiteral("Inspection Replica synchronization failed.")
                 : conflicts > 0 ? QStringLiteral("Inspection Replica synchronization succeeded with %1.")
                                       .arg(CountText(conflicts, QStringLiteral("conflict")))
                 : conflicts < 0 ? QStringLiteral("Inspection Replica synchronization succeeded; its "
                                                  "conflicts could not be counted (see %1).")
                                       .arg(kReplicaLogName)
                                 : QStringLiteral("Inspection Replica synchronization succeeded.");
    // A success is both trees holding what the rows of both databases name.
    QStringList missing;
    QStringList notFollowed;
    if (ok) {
        run.media->reopen();
        // The names the exchange brought: each tree's folders follow its database's tunnels.
        notFollowed = run.media->followTunnelNames(*fsync, askMerge);
        missing = run.media->filesNotOnBothSides();
        run.media->close();
    }
    for (const QString& problem : notFollowed)
        fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + problem.section(QLatin1Char('\n'), 0, 0),
                             QStringLiteral("R"));
    if (!missing.isEmpty() || !notFollowed.isEmpty()) {
        for (const QString& file : missing)
            fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + file, QStringLiteral("R"));
        tellSyncLogProblem(logRows(run));
    }
    if (!notFollowed.isEmpty()) {
        MsgBox(QStringLiteral("Inspection Replica synchronization failed.\n") + notFollowed.join(QLatin1Char('\n')),
               MsgButtons::Ok, MsgIcon::Warning);
        run.status = kFailed;
    } else if (!missing.isEmpty()) {
        MsgBox(QStringLiteral("Inspection Replica synchronization failed.\n"
                              "These media files are not on both sides:\n%1\n"
                              "Synchronize again once the cause is mended: the next run completes the copies.")
                   .arg(shortList(missing)),
               MsgButtons::Ok, MsgIcon::Warning);
        run.status = kFailed;
    } else {
        if (ok && !run.kept.isEmpty())
            run.status = run.status.chopped(1) + QStringLiteral("; ") + run.kept + QLatin1Char('.');
    }
}

void frmSyncFS::runRefused(Run& run, const QString& text)
{
    fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + text.section(QLatin1Char('\n'), 0, 0),
                         QStringLiteral("R"));
    const LogProblem syncLog = logRows(run);
    MsgBox(kNothingDone + text, MsgButtons::Ok, MsgIcon::Warning);
    tellSyncLogProblem(syncLog);
    run.status = kFailed;
}

void frmSyncFS::runFailed(Run& run, const std::exception& e)
{
    // Said in the window too: err.log may be as unwritable as the folder that failed.
    const QString message = QStringLiteral("Error performing the synchronization.");
    QString reason = FailureReason(e);
    const auto* known = dynamic_cast<const KrvError*>(&e);
    const QString sided = known ? fullDiskBySide(reason, known->file(), run.replica) : reason;
    fsync->addReportLine(QStringLiteral("ERR"),
                         message + QLatin1Char(' ') + (reason.isEmpty() ? errorWords(e, *fsync) : sided),
                         QStringLiteral("R"));
    if (reason.isEmpty() || sided != reason)
        LogError(message + QLatin1Char('\n') + (reason.isEmpty() ? errorWords(e, *fsync) : sided), objectName(),
                 errorNumber(e), QString::fromLocal8Bit(e.what()));
    else
        LogError(message, objectName(), e);
    run.status = kFailed;
}

void frmSyncFS::tellLeftOut(Run& run)
{
    // A tunnel left out is no success, whatever else the run did.
    if (m_leftOut.isEmpty() || m_stop)
        return;
    MsgBox(QStringLiteral("Inspection Replica synchronization failed.\n") + m_leftOut.join(QLatin1Char('\n')),
           MsgButtons::Ok, MsgIcon::Warning);
    run.status = m_leftOutNames.size() == 1
                     ? QStringLiteral("Inspection Replica synchronization failed: the tunnel %1 was not synchronized.")
                           .arg(m_leftOutNames.first())
                     : QStringLiteral("Inspection Replica synchronization failed: the tunnels %1 were not synchronized.")
                           .arg(m_leftOutNames.join(QStringLiteral(", ")));
}

void frmSyncFS::tellRecordProblem(const Run& run)
{
    // The record of the media trees is a help: a run that could not keep it is told once.
    if (!run.media || run.media->recordProblem().isEmpty())
        return;
    if (!run.recordInGrid)
        fsync->addReportLine(QStringLiteral("ERR"),
                             QStringLiteral("  - ") + run.media->recordProblem().section(QLatin1Char('\n'), 0, 0),
                             QStringLiteral("R"));
    if (!run.recordTold)
        MsgBox(run.media->recordProblem(), MsgButtons::Ok, MsgIcon::Warning);
}

void frmSyncFS::endRun(const QString& status)
{
    m_running = false;
    m_stop = false;
    cmdSync->setEnabled(true);
    cmdStop->setEnabled(false);
    cmdClose->setEnabled(true);
    setStatus(status);
    unsetCursor();
}

void frmSyncFS::runFolderPasses(Run& run)
{
    const QString& replica = run.replica;
    FieldMedia& media = *run.media;
    const ChooserReset reset{fsync};
    // The year folder pairs of the ticked tunnels, each tree's as its rows look for it.
    struct Pair {
        qint32 tunnelId = 0;
        qint32 inspectionId = 0;
        QString key;
        QString dataSide;
        QString replicaSide;
        bool passedBy = false;
    };
    QVector<Pair> pairs;
    for (int i = 0; i < chkSyncTunnel.size(); ++i) {
        QComboBox* years = cboInspPD[i];
        if (!chkSyncTunnel[i]->isChecked() || years->currentIndex() < 0)
            continue;
        const qint32 tunnelId = chkSyncTunnel[i]->property("tag").toInt();
        const qint32 inspectionId = years->currentData().toInt();
        // A tunnel no stick can hold a folder of is left out whole; the others go on.
        const QString officeName = DbGetTunnelName(tunnelId);
        QString replicaName = media.replicaTunnelName(tunnelId);
        // A replica that still names the tunnel as no stick can never had its folder on one: the
        // folder takes the office's name, which the exchange brings.
        if (!StickCanHold(replicaName) && StickCanHold(officeName) &&
            !QFileInfo::exists(GetFolderPart(replica) + replicaName))
            replicaName = officeName;
        if (const QString why = leftOutBecause(officeName, replicaName); !why.isEmpty()) {
            fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + why.section(QLatin1Char('\n'), 0, 0),
                                 QStringLiteral("R"));
            m_leftOut << why;
            m_leftOutNames << officeName;
            continue;
        }
        // Where the replica's rows look: the tunnel's name there, which a rename not yet exchanged
        // leaves the old one.
        const QString replicaSide = GetFolderPart(replica) + replicaName + QLatin1Char('/') +
                                    QString::number(DbGetInspectionYear(inspectionId)) + QLatin1Char('/');
        pairs << Pair{tunnelId, inspectionId, QDir::cleanPath(replicaSide.mid(GetFolderPart(replica).size())),
                      media.officeInspectionFolder(tunnelId, inspectionId), replicaSide};
    }
    // No pass follows a link, on the stick or in the office's tree: where a row names a file behind
    // one, the run could not carry it, and stops before anything is copied or exchanged. One that
    // no row needs is passed by with its line.
    QStringList blocked;
    for (Pair& pair : pairs) {
        for (const FieldMedia::NotFollowed& n :
             media.notFollowed(pair.key, pair.inspectionId, pair.dataSide, pair.replicaSide)) {
            if (n.blocking) {
                blocked << n.told;
            } else if (n.wholePair) {
                fsync->addReportLine(n.link ? QStringLiteral("LINK") : QStringLiteral("SKIP"),
                                     (n.link ? QStringLiteral("a link is not followed: ")
                                             : QStringLiteral("no folder, not used: ")) +
                                         n.path,
                                     QStringLiteral("R"));
                pair.passedBy = true;
            }
        }
    }
    if (!blocked.isEmpty())
        throw RunRefused{blocked.join(QLatin1Char('\n'))};
    media.begin(*fsync);
    // Others may write the office's tree, and the stick's is untrusted: the passes hold the folders
    // below the data folder and the replica's open, and follow no link there.
    fsync->setHeldRoots({IniGetSystemPath(), GetFolderPart(replica)});
    for (const Pair& pair : pairs) {
        if (m_stop)
            break;
        if (pair.passedBy)
            continue;
        // A stick pulled out is told as such, before a pass would ask to make its folders again.
        if (replicaGone(run))
            return;
        // Each tree's folder of the tunnel says whose it is before anything goes into it.
        media.markTunnelFolders(pair.tunnelId, pair.dataSide, pair.replicaSide);
        // A file saved on either side while the passes ran is never written over: the pair is
        // prepared again, which keeps both.
        constexpr int kTries = 3;
        for (int attempt = 1; attempt <= kTries && !m_stop; ++attempt) {
            fsync->setFromFolder(pair.dataSide);
            fsync->setToFolder(pair.replicaSide);
            // Two different files of one name are both kept before either pass could copy one over the other.
            media.prepare(pair.key, pair.inspectionId, pair.dataSide, pair.replicaSide, *fsync);
            fsync->setFileChooser([&media](const QString& path) { return media.outward(path); });
            fsync->setReplaceCheck([&media](const QString& path, int fd) { return media.mayReplace(false, path, fd); });
            const bool out = fsync->syncFoldersNow();
            bool changed = !fsync->notReplaced().isEmpty();
            media.noteFailures(fsync->failures());
            QCoreApplication::processEvents();
            if (!fsync->failures().empty() && replicaGone(run))
                return;
            if (m_stop)
                break;
            fsync->setFromFolder(pair.replicaSide);
            fsync->setToFolder(pair.dataSide);
            fsync->setFileChooser([&media](const QString& path) { return media.homeward(path); });
            fsync->setReplaceCheck([&media](const QString& path, int fd) { return media.mayReplace(true, path, fd); });
            const bool back = fsync->syncFoldersNow();
            changed = changed || !fsync->notReplaced().isEmpty();
            media.noteFailures(fsync->failures());
            if (!fsync->failures().empty() && replicaGone(run))
                return;
            fsync->setFileChooser({});
            fsync->setReplaceCheck({});
            QCoreApplication::processEvents();
            if (changed && attempt < kTries)
                continue;
            if (out && back)
                media.passesDone();
            break;
        }
    }
}

frmSyncFS::LogProblem frmSyncFS::writeSyncLog(int fromRow, bool last)
{
    LogProblem problem;
    auto note = [&](const QString& text, long number, const QString& description) {
        problem.text = text;
        AppendErrorLog(QStringLiteral("Error writing to SyncLog") + QLatin1Char('\n') + text, objectName(), number,
                       description, &problem.errLogText);
    };
    try {
        const QString date = ShortDateText(QDate::currentDate());
        QByteArray block;
        for (int r = fromRow; r < msfReport->rowCount(); ++r) {
            const QTableWidgetItem* time = msfReport->item(r, 0);
            const QTableWidgetItem* action = msfReport->item(r, 1);
            block += '"';
            block += (date + QLatin1Char(' ') + (time ? time->text() : QString()) + QStringLiteral("  ") +
                      (action ? action->text() : QString()))
                         .toUtf8();
            block += "\"\r\n";
        }
        if (last)
            block += "\"\r\n\r\n\"\r\n";
        // Added through a whole new copy, so a full disk leaves the old log as it was.
        QString failure;
        if (!AddToFileWhole(IniGetSyncLogFile(), block, &failure))
            throw KrvError(ErrNo::PermissionDenied, failure);
    } catch (const KrvError& e) {
        note(e.description(), e.number(), e.description());
    } catch (const std::exception& e) {
        note(QString::fromLocal8Bit(e.what()), 0, QString::fromLocal8Bit(e.what()));
    }
    return problem;
}

void frmSyncFS::tellSyncLogProblem(const LogProblem& problem)
{
    if (problem.text.isEmpty() || std::exchange(m_syncLogTold, true))
        return;
    MsgBox(QStringLiteral("Error writing to SyncLog") + QLatin1Char('\n') + problem.text +
               (problem.errLogText.isEmpty() ? QString() : QStringLiteral("\n\n") + problem.errLogText),
           MsgButtons::Ok, MsgIcon::Critical);
}

namespace {

// The file a log's problem names when its cause is a full disk ("The file X could not be written: the disk is
// full."); "" for any other cause.
QString fullDiskFileOf(const QString& problem)
{
    static const QRegularExpression named(QStringLiteral("^The file (.+) could not be written: (.+)\\.$"));
    const auto m = named.match(problem);
    return m.hasMatch() && m.captured(2) == PlainFileReason(ENOSPC) ? QDir::fromNativeSeparators(m.captured(1))
                                                                     : QString();
}

bool onOneDisk(const QString& a, const QString& b)
{
    const QStorageInfo one(QFileInfo(a).absolutePath());
    const QStorageInfo other(QFileInfo(b).absolutePath());
    return one.isValid() && other.isValid() && one.rootPath() == other.rootPath() && one.device() == other.device();
}

}  // namespace

bool frmSyncFS::exchange(const QString& replicaPath, int* conflicts, const LogProblem& syncLog,
                         const QString& recordProblem, bool* recordTold)
{
    QPointer<frmSyncData> w = new frmSyncData;
    w->show();
    SetTopMost(w, true);
    const bool ok = w->SYNCHRONIZE(replicaPath);
    *conflicts = w ? w->conflicts() : 0;
    const QString reason = w ? w->failureReason() : QString();
    const QString failedFile = w ? w->failureFile() : QString();
    const QString replicaLog = w ? w->logProblem() : QString();
    if (w)
        w->Unload();
    if (!ok && !reason.isEmpty()) {
        // A failure whose cause is known (a read-only stick, a full disk) says it in one message; the logs' own
        // problems join it only when they have another cause than that full disk.
        QStringList lines{kFailed, fullDiskBySide(reason, failedFile, replicaPath)};
        fsync->addReportLine(QStringLiteral("ERR"), QStringLiteral("  - ") + lines[1].section(QLatin1Char('\n'), 0, 0),
                             QStringLiteral("R"));
        // Each full disk is told once, the first time a file on it could not be written.
        QStringList fullDisks;
        if (!failedFile.isEmpty() && reason == SystemErrorReason(ENOSPC, failedFile))
            fullDisks << failedFile;
        // The record of the media trees joins them, said once whatever else the message says.
        *recordTold = true;
        m_syncLogTold = m_syncLogTold || !syncLog.text.isEmpty();
        const QString recordSentence = recordProblem.section(QLatin1Char('\n'), 0, 0);
        for (const QString& problem : {syncLog.text, syncLog.errLogText, replicaLog, recordSentence}) {
            if (problem.isEmpty() || lines.contains(problem))
                continue;
            const QString full = fullDiskFileOf(problem);
            if (!full.isEmpty()) {
                if (std::any_of(fullDisks.begin(), fullDisks.end(), [&](const QString& f) { return onOneDisk(f, full); }))
                    continue;
                fullDisks << full;
            }
            lines << (problem == recordSentence ? recordProblem : problem);
        }
        MsgBox(lines.join(QLatin1Char('\n')), MsgButtons::Ok, MsgIcon::Critical);
        return ok;
    }
    tellSyncLogProblem(syncLog);
    // The log keeps its old lines whole; the user learns why this exchange is missing from it.
    if (!replicaLog.isEmpty())
        MsgBox(QStringLiteral("The exchange could not be recorded in the replica log.") + QLatin1Char('\n') + replicaLog,
               MsgButtons::Ok, MsgIcon::Warning);
    return ok;
}
