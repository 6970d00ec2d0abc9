#include "dbinventory.h"

#include "dbbind.h"
#include "globals.h"
#include "groupshare.h"
#include "helpers.h"
#include "krverror.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "settings.h"
#include "tunnelmarker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace {

Outline outlineOf(const RowSet& rows, const QString& xColumn, const QString& yColumn)
{
    Outline outline;
    outline.reserve(rows.count());
    for (int k = 0; k < rows.count(); ++k)
        outline.append({rows.toInt(k, xColumn), rows.toInt(k, yColumn)});
    return outline;
}

QString textOrEmpty(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

}  // namespace

Outline DbGetTunnelOutline(qint32 tunnelId)
{
    qint32 count = 0;
    const RowSet coords = DbGetTunnelCoords(tunnelId, count);
    if (count <= 0)
        return {};
    return outlineOf(coords, QStringLiteral("TunnelX"), QStringLiteral("TunnelY"));
}

Outline DbGetPanelOutline(qint32 panelId)
{
    qint32 count = 0;
    const RowSet coords = DbGetPanelCoords(panelId, count);
    if (count <= 0)
        return {};
    return outlineOf(coords, QStringLiteral("PanelX"), QStringLiteral("PanelY"));
}

SystemSettings SystemSettingsOf(const RowSet& systemRs)
{
    SystemSettings s;
    s.systemId = systemRs.toInt(0, QStringLiteral("SystemID"));
    s.name = textOrEmpty(systemRs.value(0, QStringLiteral("SystemName")));
    s.picture = textOrEmpty(systemRs.value(0, QStringLiteral("SystemPicture")));
    const QVariant width = systemRs.value(0, QStringLiteral("DrawWidth"));
    s.drawWidth = width.isNull() ? 1 : qint16(width.toInt());
    const QVariant colour = systemRs.value(0, QStringLiteral("SystemForeground"));
    s.foreground = colour.isNull() ? 0 : quint32(colour.toLongLong());
    const QVariant view = systemRs.value(0, QStringLiteral("View"));
    s.compareView = !view.isNull() && view.toInt() != 0;
    return s;
}

bool DbSaveSystemName(const QString& name)
{
    if (gSystemID != 0) {
        DbSetSystemName(name);
        return false;
    }
    gSystemID = DbAddSystem(QString(), name);
    return true;
}

void MakeTunnelFolder(const QString& name)
{
    // A name is judged before it names a folder: "../x" would name one outside the tree.
    if (!IsPlainFolderName(name))
        return;
    const QString folder = IniGetSystemPath() + name;
    if (!QFileInfo(folder).isDir())
        MakeFolderTree(folder);
}

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// A real folder, not a link to one.
bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder lists an entry of exactly this name.
bool listedExactly(const QString& path)
{
    const QFileInfo fi(path);
    return QDir(fi.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        .contains(fi.fileName());
}

// One folder under two names: a file system that folds case finds North as north. A FUSE
// driver (exFAT) may number one folder apart under each name: the listing tells then.
bool sameFolder(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(encoded(a).constData(), &sa) != 0 || ::stat(encoded(b).constData(), &sb) != 0)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    return a != b && a.compare(b, Qt::CaseInsensitive) == 0 && sa.st_dev == sb.st_dev &&
           listedExactly(a) != listedExactly(b);
}

// The folders of a tree that holds no file at any depth, deepest first; none when it holds
// anything else (a file, a link, a pipe).
std::optional<QStringList> emptyFolders(const QString& folder)
{
    QStringList folders;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isRealFolder(path))
            return std::nullopt;
        folders.prepend(path);
    }
    folders.append(folder);
    return folders;
}

void moveFolder(const QString& from, const QString& to)
{
    if (::rename(encoded(from).constData(), encoded(to).constData()) == 0)
        return;
    const int error = errno;
    KrvError e(ErrNo::PathNotFound, QStringLiteral("The folder %1 could not be renamed to %2.")
                                        .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to)));
    // A rename is refused by the folder that holds the name (Data/), not by the folder renamed.
    const bool refused = error == EACCES || error == EPERM;
    e.setFile(refused ? QFileInfo(from).absolutePath() : from, error);
    throw e;
}

const QString kBetween = QStringLiteral(".krv-rename");

// The name a folder of that name passes through on a change of case: a long name is cut so the
// passing name still fits the file system's limit.
QString betweenName(const QString& name)
{
    return CutToBytes(name, kMaxFileNameBytes - kBetween.size()) + kBetween;
}

QString betweenPath(const QString& to)
{
    const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
    return to.left(slash + 1) + betweenName(to.mid(slash + 1));
}

// Moves a tunnel's folder to its new name. A change of case alone goes by a name of its own
// first, as a file system that folds case takes both names for one folder.
void moveTunnelFolder(const QString& from, const QString& to)
{
    if (from.compare(to, Qt::CaseInsensitive) != 0 || !sameFolder(from, to)) {
        moveFolder(from, to);
        return;
    }
    const QString between = betweenPath(to);
    moveFolder(from, between);
    try {
        moveFolder(between, to);
    } catch (...) {
        ::rename(encoded(between).constData(), encoded(from).constData());
        throw;
    }
}

// Moves a tunnel's own folder from to its new name to: the same folder under another spelling
// just takes the name; an empty folder of the new name gives way (its folders noted in cleared,
// deepest first, so that a rollback can make them again); one that holds anything refuses and
// nothing moves.
TunnelFolderMove followFolder(const QString& from, const QString& to, QStringList* cleared)
{
    if (sameFolder(from, to)) {
        if (from == to)
            return TunnelFolderMove::Nothing;
        moveTunnelFolder(from, to);
        return TunnelFolderMove::Moved;
    }
    struct stat st {};
    if (::lstat(encoded(to).constData(), &st) == 0) {
        const std::optional<QStringList> empty = isRealFolder(to) ? emptyFolders(to) : std::optional<QStringList>();
        if (!empty)
            return TunnelFolderMove::Refused;
        for (const QString& folder : *empty) {
            if (!QDir().rmdir(folder))
                return TunnelFolderMove::Refused;  // something came into it meanwhile
            if (cleared)
                cleared->append(folder);
        }
    }
    moveTunnelFolder(from, to);
    return TunnelFolderMove::Moved;
}

}  // namespace

TunnelFolderMove FollowTunnelFolder(const QString& from, const QString& to)
{
    if (!isRealFolder(from)) {
        // A change of case stopped between its two moves.
        const QString between = betweenPath(to);
        struct stat st {};
        if (isRealFolder(between) && ::lstat(encoded(to).constData(), &st) != 0) {
            moveFolder(between, to);
            return TunnelFolderMove::Moved;
        }
        return TunnelFolderMove::Nothing;
    }
    return followFolder(from, to, nullptr);
}

void RecoverTunnelFolder(const QString& tunnelName)
{
    const QString dataPath = IniGetSystemPath();
    if (!IsPlainFolderName(tunnelName))
        return;
    const QString folder = dataPath + tunnelName;
    struct stat st {};
    if (::lstat(encoded(folder).constData(), &st) == 0)
        return;
    const QStringList passing =
        QDir(dataPath).entryList({QLatin1Char('*') + kBetween}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : passing) {
        if (name.compare(betweenName(tunnelName), Qt::CaseInsensitive) != 0)
            continue;
        try {
            moveFolder(dataPath + name, folder);
        } catch (const KrvError&) {
            // Left as it is: the next look tries again.
        }
        return;
    }
}

bool TunnelFolderHoldsOthers(const QString& from, const QString& to)
{
    struct stat st {};
    if (::lstat(encoded(to).constData(), &st) != 0)
        return false;
    if (isRealFolder(from) && sameFolder(from, to))
        return false;
    return !(isRealFolder(to) && emptyFolders(to));
}

namespace {

QVariant storedName(qint32 tunnelId)
{
    return gConn.scalar(QStringLiteral("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?"), {tunnelId});
}

// The office's tree as its markers name it for this database (its set, and its own identity
// from before it made replicas).
QHash<QString, QString> officeMarks(const QString& dataPath)
{
    return MarkedFolders(dataPath, TunnelSetOf(gConn), TunnelFormerSetOf(gConn), TunnelReadsEarliestMarkers(gConn));
}

// The identity the folder's marker names, where it is a tunnel the database has or had; "" else
// (a marker another tool wrote, or one of another database or set, tells nothing). A database
// that keeps no list of its removed tunnels may have had any tunnel of its own set.
QString knownMark(const QString& folder)
{
    const QString set = TunnelSetOf(gConn);
    const QString mark = ReadTunnelMarker(folder, set, TunnelFormerSetOf(gConn), TunnelReadsEarliestMarkers(gConn));
    if (mark.isEmpty() || set.isEmpty())
        return QString();
    if (TunnelIdentities(gConn).values().contains(mark))
        return mark;
    const std::optional<QSet<QString>> removed = RemovedTunnelIdentities(gConn);
    if (!removed)
        return mark.startsWith(set + QLatin1Char(':')) ? mark : QString();
    return removed->contains(mark) ? mark : QString();
}

// The office tunnel other than tunnelId whose marker the folder of name under dataPath holds, after
// that tunnel's folder was given its tunnel's own name where it was free: 0 when the folder is
// no other live tunnel's (or it has moved to its own name now). *removed: the marker names a
// tunnel the database does not have.
qint32 folderOfAnother(qint32 tunnelId, const QString& dataPath, const QString& name, bool* removed = nullptr)
{
    if (removed)
        *removed = false;
    if (!IsPlainFolderName(name))
        return 0;
    const QString folder = dataPath + name;
    if (!isRealFolder(folder))
        return 0;
    const QString mark = knownMark(folder);
    if (mark.isEmpty())
        return 0;
    const QHash<qint32, QString> ids = TunnelIdentities(gConn);
    const qint32 owner = ids.key(mark, 0);
    if (owner == tunnelId && owner != 0)
        return 0;
    if (owner == 0) {
        if (removed)
            *removed = true;
        return 0;
    }
    // The owner's folder follows its stored name where that is free.
    const QString own = storedName(owner).toString();
    struct stat st {};
    if (IsPlainFolderName(own) && own.compare(name, Qt::CaseInsensitive) != 0 &&
        ::lstat(encoded(dataPath + own).constData(), &st) != 0) {
        moveFolder(folder, dataPath + own);
        return 0;
    }
    return owner;
}

}  // namespace

void SettleOfficeTunnelFolders()
{
    // The office's tree follows the office's database: each tunnel's marked folder under another
    // name takes its tunnel's name where that is free; a chain goes one link at a time. Names
    // swapped wait for a field synchronisation, which passes them through a name of their own.
    const QString dataPath = IniGetSystemPath();
    const QHash<qint32, QString> ids = TunnelIdentities(gConn);
    for (bool moved = true, first = true; moved; first = false) {
        moved = false;
        const QHash<QString, QString> marks = officeMarks(dataPath);
        // A marker of this database's tunnel in an earlier form (an earlier version's, or naming
        // the database's own identity from before it made replicas) is written again naming the
        // set, so no database started later on this folder takes it for one of its own. Where
        // the disk refuses, it is read so again next time.
        for (auto it = marks.begin(); first && it != marks.end(); ++it) {
            if (it->isEmpty() || ids.key(*it, 0) == 0)
                continue;
            try {
                WriteTunnelMarker(dataPath + it.key(), *it);
            } catch (const KrvError&) {
            }
        }
        for (auto it = marks.begin(); it != marks.end() && !moved; ++it) {
            const qint32 owner = it->isEmpty() ? 0 : ids.key(*it, 0);
            if (owner == 0)
                continue;
            const QString own = storedName(owner).toString();
            struct stat st {};
            if (own == it.key() || !IsPlainFolderName(own) || (own.compare(it.key(), Qt::CaseInsensitive) != 0 &&
                                                                ::lstat(encoded(dataPath + own).constData(), &st) == 0))
                continue;
            if (std::count(marks.begin(), marks.end(), *it) > 1)
                continue;  // a copy: the field synchronisation tells it
            moveTunnelFolder(dataPath + it.key(), dataPath + own);
            moved = true;
        }
    }
}

void CheckNewTunnelFolder(const QString& name)
{
    if (!IsPlainFolderName(name))
        throw KrvError(ErrNo::BadFileName, QStringLiteral("The tunnel name \"%1\" cannot be used as a folder name.").arg(name));
    if (DbTunnelNameTaken(name, 0))
        return;  // the add says so itself
    SettleOfficeTunnelFolders();
    const QString dataPath = IniGetSystemPath();
    const QString folder = dataPath + name;
    bool removed = false;
    if (const qint32 owner = folderOfAnother(0, dataPath, name, &removed))
        throw TunnelFolderTaken::forNewTunnel(folder, DbGetTunnelValue(owner, QStringLiteral("TunnelName")).toString());
    if (!removed)
        return;
    // A removed tunnel's pictures are never shown as the new one's.
    struct stat st {};
    for (int k = 1;; ++k) {
        // A long name is cut so the name set aside still fits the file system's limit.
        const QString suffix = k == 1 ? QStringLiteral(" (removed tunnel)") : QStringLiteral(" (removed tunnel %1)").arg(k);
        const QString aside = dataPath + CutToBytes(name, kMaxFileNameBytes - suffix.toUtf8().size()) + suffix;
        if (::lstat(encoded(aside).constData(), &st) == 0 || DbTunnelNameTaken(QFileInfo(aside).fileName(), 0))
            continue;
        moveFolder(folder, aside);
        return;
    }
}

SaveOutcome RenameTunnelAndFolder(qint32 tunnelId, const QVariant& loadedName, const QString& shownName,
                                  const QString& newName)
{
    if (!IsPlainFolderName(newName))
        throw KrvError(ErrNo::BadFileName,
                       QStringLiteral("The tunnel name \"%1\" cannot be used as a folder name.").arg(newName));
    const QString dataPath = IniGetSystemPath();
    const QString newFolder = dataPath + newName;
    QString renamedFrom;
    QStringList cleared;  // empty folders of the new name that gave way, deepest first
    bool made = false;
    const auto followName = [&] {
        // Looked at again inside the save: another user may have given a tunnel the name meanwhile.
        if (DbTunnelNameTaken(newName, tunnelId))
            throw TunnelNameTaken(newName);
        // The folder of the name stored now: another user's rename may have moved it meanwhile.
        const QString oldName = DbGetTunnelValue(tunnelId, QStringLiteral("TunnelName")).toString();
        // A stored name is judged before it names a folder: one brought by another tool ("../x", a
        // whole path, "") names none, so the tunnel has no folder of its name to take along.
        const bool oldNamesFolder = IsPlainFolderName(oldName);
        const QString oldFolder = oldNamesFolder ? dataPath + oldName : QString();
        SettleOfficeTunnelFolders();
        // A folder is its tunnel's by its marker: another tunnel's is neither taken nor moved here
        // (it goes to its own tunnel's name first where that is free).
        if (const qint32 owner = folderOfAnother(tunnelId, dataPath, newName))
            throw TunnelFolderTaken(newFolder, DbGetTunnelValue(owner, QStringLiteral("TunnelName")).toString());
        // This tunnel's own folder: its marked one, else the one of its stored name no other claims.
        QString ownFolder;
        if (const QString identity = TunnelIdentities(gConn).value(tunnelId); !identity.isEmpty()) {
            const QHash<QString, QString> marks = officeMarks(dataPath);
            QStringList found;
            for (auto it = marks.begin(); it != marks.end(); ++it)
                if (*it == identity)
                    found << it.key();
            found.sort();
            const auto named = std::find_if(found.begin(), found.end(),
                                            [&](const QString& f) { return f.compare(oldName, Qt::CaseInsensitive) == 0; });
            if (named != found.end())
                ownFolder = dataPath + *named;
            else if (!found.isEmpty())
                ownFolder = dataPath + found.first();
        }
        if (ownFolder.isEmpty() && oldNamesFolder && !folderOfAnother(tunnelId, dataPath, oldName) && isRealFolder(oldFolder) &&
            knownMark(oldFolder).isEmpty())
            ownFolder = oldFolder;
        if (!ownFolder.isEmpty()) {
            switch (followFolder(ownFolder, newFolder, &cleared)) {
            case TunnelFolderMove::Refused:
                throw TunnelFolderTaken(newFolder);
            case TunnelFolderMove::Moved:
                renamedFrom = ownFolder;
                break;
            case TunnelFolderMove::Nothing:
                break;
            }
            return;
        }
        // No folder of its own: an empty one of the new name is taken as it is; one left by a tunnel
        // removed earlier that holds pictures would show them as this tunnel's.
        if (oldNamesFolder ? TunnelFolderHoldsOthers(oldFolder, newFolder) : TunnelFolderHoldsOthers(QString(), newFolder))
            throw TunnelFolderTaken(newFolder);
        if (!QFileInfo::exists(newFolder)) {
            MakeFolderTree(newFolder);
            made = true;
        }
    };
    try {
        return DbSaveTunnelValue(tunnelId, shownName, QStringLiteral("TunnelName"), loadedName, TextValue(newName),
                                 followName);
    } catch (...) {
        // The media folder goes back with the name, so the tunnel's media paths hold; the
        // empty folder that gave way comes back too.
        if (!renamedFrom.isEmpty()) {
            try {
                moveTunnelFolder(newFolder, renamedFrom);
            } catch (const KrvError& back) {
                LogError(QStringLiteral("The tunnel keeps its old name, but its folder could not be moved back: "
                                        "please rename %1 to %2.")
                             .arg(QDir::toNativeSeparators(newFolder), QDir::toNativeSeparators(renamedFrom)),
                         QStringLiteral("frmSystem"), back);
            }
        } else if (made) {
            QDir().rmdir(newFolder);
        }
        for (auto it = cleared.crbegin(); it != cleared.crend(); ++it)
            MakeSharedFolder(*it);
        throw;
    }
}
