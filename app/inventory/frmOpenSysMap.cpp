#include "frmOpenSysMap.h"

#include "dialogfolders.h"
#include "failurereason.h"
#include "globals.h"
#include "groupshare.h"
#include "helpers.h"
#include "krverror.h"
#include "mappicture.h"
#include "modkrv.h"
#include "picturetypes.h"
#include "prompt.h"
#include "regularfiles.h"
#include "savefile.h"
#include "uihelpers.h"
#include "zvmap.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <unistd.h>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int tw(double twips) { return TwipsToPixels(twips); }

struct CopyFailure {
    int error = 0;   // the system's error number, 0 when not from the system
    QString reason;  // why, in plain words; empty when done
    bool failed() const { return !reason.isEmpty(); }
};

CopyFailure failure(int error, const QString& path)
{
    const QString why = SystemErrorReason(error, path);
    return {error, why.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : why};
}

// Copies source into folder under its own name, replacing a file of that name. The copy
// is written beside the target and renamed over it, and keeps the source's modification
// time. A folder not there yet (a new site's media folder) is made first, for the site's
// group as Add Tunnel makes a tunnel's. On a failure the folder is left as it was.
CopyFailure copyIntoFolder(const QString& source, const QString& folder)
{
    if (!QFileInfo(folder).isDir()) {
        try {
            MakeFolderTree(folder);
        } catch (const KrvError& e) {
            return {0, e.description()};
        }
    }
    const QFileInfo src(source);
    const QString target = QDir(folder).filePath(src.fileName());
    // The same file under another spelling: nothing to copy, and replacing it would lose it.
    if (QFileInfo(target).exists() && QFileInfo(target).canonicalFilePath() == src.canonicalFilePath())
        return {};
    // A picture its owner made read-only is not replaced.
    if (IsReadOnlyFile(target))
        return {EACCES, QStringLiteral("The file %1 is read-only.").arg(QDir::toNativeSeparators(target))};
    const QString temp = target + QStringLiteral(".krv-copy");
    RemoveSiteEntry(temp);
    // Made new, never through a link, with what a new file of the folder gets and the source's time.
    if (const int error = CopyToNewFile(source, temp)) {
        // The source named where it refused to be read, the folder otherwise.
        const bool unreadable = error == EACCES && !QFileInfo(source).isReadable();
        return failure(error, unreadable ? source : folder);
    }
    // rename(2) replaces the target in one step.
    if (!MoveSiteEntry(temp, target, nullptr, true)) {
        const CopyFailure why = failure(errno, folder);
        RemoveSiteEntry(temp);
        return why;
    }
    return {};
}

}  // namespace

const QList<QPair<QString, QString>>& frmOpenSysMap::FileTypes()
{
    // Only what the map can show; icons and cursors are listed with all pictures.
    static const QList<QPair<QString, QString>> types = [] {
        QList<QPair<QString, QString>> list;
        for (const PictureFileType& t : PictureFileTypes())
            list.append({t.name, t.patterns});
        return list;
    }();
    return types;
}

QString frmOpenSysMap::BrowseFilter()
{
    // Icons and cursors are listed in the folder but not offered when browsing.
    return PictureBrowseFilter();
}

frmOpenSysMap::frmOpenSysMap(QWidget* parent) : KrvForm<QDialog>(QStringLiteral("frmOpenSysMap"), parent)
{
    setWindowTitle(QStringLiteral("Open"));
    setModal(true);

    lblFileTypes = new QLabel(QStringLiteral("File Types"), this);
    lblFileTypes->setObjectName(QStringLiteral("lblFileTypes"));
    cboFileType = new QComboBox(this);
    cboFileType->setObjectName(QStringLiteral("cboFileType"));
    cboFileType->setToolTip(QStringLiteral("Select File Type"));
    File1 = new QListWidget(this);
    File1->setObjectName(QStringLiteral("File1"));
    ZVMap1 = new ZVMap(this);
    ZVMap1->setObjectName(QStringLiteral("ZVMap1"));
    ZVMap1->setBorderStyle(1);
    ZVMap1->setMessageHandler([](const QString& title, const QString& text) {
        MsgBox(text, MsgButtons::Ok, MsgIcon::Warning, title);
    });
    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        return b;
    };
    cmdOpen = button(QStringLiteral("&Open"), "cmdOpen");
    cmdOpen->setToolTip(QStringLiteral("Open"));
    cmdOpen->setEnabled(false);
    cmdCancel = button(QStringLiteral("&Cancel"), "cmdCancel");
    cmdCancel->setToolTip(QStringLiteral("Cancel"));
    cmdBrowse = button(QStringLiteral("&Browse..."), "cmdBrowse");

    lblFileTypes->setGeometry(tw(120), tw(120), tw(3000), tw(255));
    cboFileType->setGeometry(tw(120), tw(390), tw(3000), tw(345));
    File1->setGeometry(tw(120), tw(855), tw(3000), tw(3000));
    ZVMap1->setGeometry(tw(3240), tw(120), tw(4000), tw(3700));
    cmdBrowse->setGeometry(tw(120), tw(4000), tw(1200), tw(375));
    cmdOpen->setGeometry(tw(4800), tw(4000), tw(1200), tw(375));
    cmdCancel->setGeometry(tw(6100), tw(4000), tw(1200), tw(375));
    resize(tw(9600), tw(6000));

    // The load: the types, the first one applied.
    for (const auto& type : FileTypes())
        cboFileType->addItem(type.first);
    cboFileType->setCurrentIndex(0);
    m_patterns = FileTypes().first().second.split(QLatin1Char(';'));

    connect(cboFileType, &QComboBox::activated, this, [this] { cboFileType_Click(); });
    connect(File1, &QListWidget::itemClicked, this, [this] { File1_Click(); });
    connect(File1, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            File1_Click();
    });
    connect(File1, &QListWidget::itemDoubleClicked, this, [this] { cmdOpen_Click(); });
    connect(cmdOpen, &QPushButton::clicked, this, [this] { cmdOpen_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
}

void frmOpenSysMap::LoadForm(QString title, QString folder)
{
    try {
        m_folder = folder;
        // The caller's title, and the list of the caller's folder even where that is not made yet (a
        // new site's media folder): Browse makes it, and never lists the folder the program runs in.
        m_listFolder = folder;
        setWindowTitle(title);
        refreshFiles();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading Open Map screen"), objectName(), e);
        // Nothing to show: the chooser answers "".
        gPictureFound = false;
    }
}

QStringList frmOpenSysMap::listedFiles() const
{
    QStringList names;
    for (int i = 0; i < File1->count(); ++i)
        names << File1->item(i)->text();
    return names;
}

QString frmOpenSysMap::folderNow()
{
    const QString now = SysMapFolderNow(m_folder);
    if (now != m_folder && m_listFolder == m_folder)
        m_listFolder = now;
    m_folder = now;
    return m_folder;
}

void frmOpenSysMap::refreshFiles()
{
    folderNow();
    const QString selected = File1->currentItem() ? File1->currentItem()->text() : QString();
    QSignalBlocker block(File1);
    File1->clear();
    // A folder not made yet lists nothing.
    if (m_listFolder.isEmpty() || !QFileInfo(m_listFolder).isDir())
        return;
    // Matched without regard to case, as the patterns are meant ("B.JPG" is a JPEG file).
    const QStringList names = RegularFileNames(m_listFolder, m_patterns, QDir::Name | QDir::IgnoreCase);
    File1->addItems(names);
    const int keep = names.indexOf(selected);
    if (keep >= 0)
        File1->setCurrentRow(keep);
}

void frmOpenSysMap::cboFileType_Click()
{
    try {
        const int i = cboFileType->currentIndex();
        if (i < 0 || i >= FileTypes().size())
            return;
        m_patterns = FileTypes().at(i).second.split(QLatin1Char(';'));
        refreshFiles();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error selecting file type"), objectName(), e);
    }
}

void frmOpenSysMap::File1_Click()
{
    QListWidgetItem* item = File1->currentItem();
    if (!item)
        return;
    cmdOpen->setEnabled(true);
    folderNow();
    const QString path = QDir(m_listFolder).filePath(item->text());
    try {
        // A picture too large for a map is not read for a preview either; Open says why.
        if (CheckMapPicture(path) == MapPictureCheck::TooLarge) {
            ZVMap1->ClearImage();
            return;
        }
        ZVMap1->setImage(path);
    } catch (const std::exception&) {
        // A file that is no picture (a metafile) has no preview; the choice stays possible
        // and the window that uses it says why it cannot be shown.
    }
}

void frmOpenSysMap::answer(const QString& fileName)
{
    SetSysMapChoice(fileName);
    m_answered = true;
    Unload();
}

void frmOpenSysMap::cmdOpen_Click()
{
    try {
        QListWidgetItem* item = File1->currentItem();
        folderNow();
        // Refused here, the window stays open for another choice.
        if (item && !MapPictureSizeAccepted(QDir(m_listFolder).filePath(item->text()), windowTitle()))
            return;
        answer(item ? item->text() : QString());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error opening file"), objectName(), e);
        if (!m_answered)
            answer(QString());
    }
}

void frmOpenSysMap::cmdCancel_Click() { answer(QString()); }

void frmOpenSysMap::FormUnload()
{
    // The close box answers as Cancel does, whatever an earlier run chose.
    if (!m_answered)
        SetSysMapChoice(QString());
}

void frmOpenSysMap::cmdBrowse_Click()
{
    try {
        // Opens where the user last picked a picture, else in the user's home.
        const QString chosen = OpenFileDialog(FileKind::Picture, windowTitle(), BrowseFilter());
        refreshFiles();
        if (chosen.isEmpty())
            return;
        // The same folder, however spelt, needs no copy.
        const QString chosenFolder = QFileInfo(chosen).absoluteDir().canonicalPath();
        const QString kept = QDir(folderNow()).canonicalPath();
        if (!kept.isEmpty() && chosenFolder == kept)
            return;
        // A pipe or a device is refused at once: nothing ever opens it.
        if (!IsRegularFile(chosen)) {
            MsgBox(WithReason(QStringLiteral("Invalid image file."), SystemErrorReason(EINVAL, chosen)),
                   MsgButtons::Ok, MsgIcon::Critical, windowTitle());
            return;
        }
        // Nothing is copied in that could never be a map.
        if (!MapPictureSizeAccepted(chosen, windowTitle()))
            return;
        if (MsgBox(QStringLiteral("This file must be copied to the application data path to be associated with this "
                                  "system.\nContinue with copy?"),
                   MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Warning!")) != MsgAnswer::Yes)
            return;
        // The folder as it stands after the questions: a tunnel's follows a rename made meanwhile.
        if (const CopyFailure why = copyIntoFolder(chosen, folderNow()); why.failed()) {
            MsgBox(UnableToCopyText(chosen, why.error, why.reason), MsgButtons::Ok, MsgIcon::Critical,
                   QStringLiteral("Error"));
            refreshFiles();
            return;
        }
        refreshFiles();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error copying system map image file"), objectName(), e);
    }
}

void frmOpenSysMap::resizeEvent(QResizeEvent* event)
{
    KrvForm<QDialog>::resizeEvent(event);
    const double w = PixelsToTwips(width());
    const double h = PixelsToTwips(height());
    const double mapLeft = PixelsToTwips(ZVMap1->x());
    const double mapTop = PixelsToTwips(ZVMap1->y());
    ZVMap1->setGeometry(tw(mapLeft), tw(mapTop), tw(VarMax(1000.0, w - mapLeft)), tw(VarMax(750.0, h - 630 - mapTop)));
    const double listTop = PixelsToTwips(File1->y());
    File1->setGeometry(File1->x(), File1->y(), File1->width(), tw(VarMax(500.0, h - 630 - listTop)));
    const double bw = PixelsToTwips(cmdCancel->width());
    const double bh = PixelsToTwips(cmdCancel->height());
    const double top = VarMax(1000.0, h - 100 - bh);
    cmdCancel->move(tw(w - 100 - bw), tw(top));
    cmdOpen->move(tw(w - 100 - bw - 100 - PixelsToTwips(cmdOpen->width())), tw(top));
    cmdBrowse->move(cmdBrowse->x(), tw(top));
}
