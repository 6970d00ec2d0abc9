#include "fieldmedia.h"

#include "earliermoves.h"

#include "dbinventory.h"
#include "failurereason.h"
#include "groupshare.h"
#include "helpers.h"
#include "lookups.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "regularfiles.h"
#include "savefile.h"
#include "settings.h"
#include "sticknames.h"
#include "tunnelmarker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kFormat = QStringLiteral("KRV field media state");

std::function<void(const QString&)>& renameObserver()
{
    static std::function<void(const QString&)> observer;
    return observer;
}

void step(const QString& name)
{
    if (renameObserver())
        renameObserver()(name);
}

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// What lstat says of a path: a regular file's size and time; size -1 for anything else.
FieldMedia::Stat statOf(const QString& path, bool* anything = nullptr)
{
    struct stat st {};
    FieldMedia::Stat out;
    const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (anything)
        *anything = there;
    if (there && S_ISREG(st.st_mode)) {
        out.size = st.st_size;
        out.sec = st.st_mtim.tv_sec;
        out.nsec = st.st_mtim.tv_nsec;
        out.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    return out;
}

FieldMedia::Stat statOfFd(int fd)
{
    struct stat st {};
    FieldMedia::Stat out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.size = st.st_size;
        out.sec = st.st_mtim.tv_sec;
        out.nsec = st.st_mtim.tv_nsec;
        out.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    return out;
}

bool existsAtAll(const QString& path)
{
    bool there = false;
    statOf(path, &there);
    return there;
}

// The files of a tree as the folder passes see them: plain and hidden files, in the plain folders
// below (not hidden, not links, writable by their owner); by path below root. The program's own
// passing files are no media: they go to temporaries when asked for.
void walk(const QString& root, const QString& within, QHash<QString, FieldMedia::Stat>* out, QStringList* temporaries)
{
    const QDir dir(root + within);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        const FieldMedia::Stat s = statOf(root + within + name);
        if (s.size < 0)
            continue;
        if (FolderSync::isOwnTemporary(name)) {
            if (temporaries)
                *temporaries << within + name;
            continue;
        }
        out->insert(within + name, s);
    }
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(root + within + name).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_mode & S_IWUSR))
            walk(root, within + name + QLatin1Char('/'), out, temporaries);
    }
}

QHash<QString, FieldMedia::Stat> filesOf(const QString& root, QStringList* temporaries = nullptr)
{
    QHash<QString, FieldMedia::Stat> out;
    walk(withSlash(root), QString(), &out, temporaries);
    return out;
}

// Names that differ only in case are one name.
QString fold(const QString& name)
{
    return name.toCaseFolded();
}

// Files of one folder whose names differ only in case have one key (a file is renamed within its
// folder only).
QString sameName(const QString& relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return relativePath.left(slash + 1) + fold(relativePath.mid(slash + 1));
}

// The names a folder lists, spelled as they are stored (a stick that folds case finds a file by
// any spelling, but lists one).
QSet<QString> listed(const QString& folder)
{
    // The passes follow no link: a folder that is one holds nothing here.
    if (QFileInfo(withSlash(folder).chopped(1)).isSymLink())
        return {};
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    return QSet<QString>(names.begin(), names.end());
}

// Two times alike at the step of the coarser file system.
bool sameTime(const FieldMedia::Stat& a, const FieldMedia::Stat& b, qint64 step)
{
    if (step <= 1000000000)
        return a.sec == b.sec;
    const qint64 diff = (a.sec - b.sec) * 1000000000 + (a.nsec - b.nsec);
    return diff < step && -diff < step;
}

// The same picture in both places: the same size and time (a copy keeps its source's time), or
// else the same bytes.
bool alike(const QString& a, const QString& b, qint64 step)
{
    const FieldMedia::Stat x = statOf(a);
    const FieldMedia::Stat y = statOf(b);
    if (x.size < 0 || x.size != y.size)
        return false;
    return sameTime(x, y, step) || SameFileContent(a, b);
}

FieldMedia::Kind kindOf(const QString& relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return FieldMedia::Kind::Other;
    if (parts[0] == QLatin1String("photo"))
        return FieldMedia::Kind::Photo;
    if (parts[0] == QLatin1String("sketch"))
        return FieldMedia::Kind::Sketch;
    if (parts[0] == QLatin1String("video"))
        return FieldMedia::Kind::Video;
    return FieldMedia::Kind::Other;
}

QString folderPartOf(const QString& relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash + 1);
}

QString namePartOf(const QString& relativePath)
{
    return relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
}

// A path the state may name: below its folder, never out of it.
bool safeRelative(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString& p) {
        return p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..");
    });
}

QJsonArray statPair(const FieldMedia::Entry& e)
{
    QJsonArray a{double(e.office.size), double(e.office.sec), double(e.office.nsec),
                 double(e.replica.size), double(e.replica.sec), double(e.replica.nsec)};
    if (!e.digest.isEmpty())
        a.append(QString::fromLatin1(e.digest));
    return a;
}

// A file of either tree, by its folder held open and its name there: the folder is opened below
// the tree's root one folder at a time, never through a link (another user may swap a folder of a
// shared tree for a link at any moment; the field's tree is untrusted).
struct Held {
    int folder = -1;
    QByteArray name;
    Held(const QStringList& roots, const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        name = QFile::encodeName(path.mid(slash + 1));
        folder = FolderSync::openBelow(roots, slash <= 0 ? QStringLiteral("/") : path.left(slash));
    }
    ~Held()
    {
        if (folder >= 0)
            ::close(folder);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    const char* at() const { return name.constData(); }
};

void syncFolder(const Held& held)
{
    if (held.folder >= 0)
        ::fsync(held.folder);
}

KrvError fileError(const QString& words, const QString& file, int error)
{
    KrvError e(ErrNo::PermissionDenied, words + QStringLiteral(": ") + SystemErrorReason(error, file));
    e.setFile(file, error);
    return e;
}

// Removes a file of either tree; false with errno set.
bool removeHeld(const QStringList& roots, const QString& path)
{
    const Held h(roots, path);
    return h.folder >= 0 && ::unlinkat(h.folder, h.at(), 0) == 0;
}

// A copy of from under to, on the disk before it takes the name, with from's time; where the
// file system has no second names for a file (a FAT stick), or over a file of that name in one step.
void copyBeside(const QStringList& roots, const QString& from, const QString& to, bool over = false)
{
    const Held source(roots, from);
    const int in = source.folder < 0 ? -1 : OpenRegularFileAt(source.folder, source.at(), O_NOFOLLOW);
    if (in < 0)
        throw fileError(QStringLiteral("The file %1 could not be read").arg(from), from, errno ? errno : EIO);
    struct stat st {};
    ::fstat(in, &st);
    const Held target(roots, to);
    const QByteArray tempName = target.name + ".krv-copy";
    // Made new, never through a link, with what a new file of its folder gets.
    const int out = target.folder < 0 ? -1 : CreateNewFileAt(target.folder, tempName.constData(), O_WRONLY);
    if (out < 0) {
        const int why = errno;
        ::close(in);
        throw fileError(QStringLiteral("The file %1 could not be written").arg(to), to, why);
    }
    // Told by the file being made: the passing name means nothing to the user.
    auto fail = [&](int error) {
        ::close(in);
        ::close(out);
        ::unlinkat(target.folder, tempName.constData(), 0);
        return fileError(QStringLiteral("The file %1 could not be written").arg(to), to, error);
    };
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(EIO);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw fail(errno);
            }
            done += w;
        }
    }
    // Both times given: the exFAT FUSE driver ignores a modification time set alone.
    const timespec times[2] = {st.st_mtim, st.st_mtim};
    // The data first: a FUSE file system may stamp it with the current time as it writes it.
    // A disk mounted for a group keeps times for its owner alone: the copy is whole all the same,
    // and the record's digest tells it next time.
    if (::fdatasync(out) != 0 || (::futimens(out, times) != 0 && errno != EPERM && errno != EACCES) ||
        ::fsync(out) != 0)
        throw fail(errno);
    ::close(in);
    ::close(out);
    if (over) {
        if (::renameat(target.folder, tempName.constData(), target.folder, target.at()) != 0) {
            const int why = errno;
            ::unlinkat(target.folder, tempName.constData(), 0);
            throw fileError(QStringLiteral("The file %1 could not be written").arg(to), to, why);
        }
        return;
    }
    // Never over a file that appeared meanwhile (a stick's driver may take no flags: looked at first).
    int why = ::renameat2(target.folder, tempName.constData(), target.folder, target.at(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (why == EINVAL || why == ENOSYS || why == EOPNOTSUPP) {
        struct stat there {};
        why = ::fstatat(target.folder, target.at(), &there, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST
              : ::renameat(target.folder, tempName.constData(), target.folder, target.at()) == 0 ? 0
                                                                                              : errno;
    }
    if (why) {
        ::unlinkat(target.folder, tempName.constData(), 0);
        throw fileError(QStringLiteral("The file %1 could not be made").arg(to), to, why);
    }
}

// The folder of a kind of media in a year folder.
QString kindFolder(FieldMedia::Kind kind)
{
    return kind == FieldMedia::Kind::Photo    ? QStringLiteral("photo/")
           : kind == FieldMedia::Kind::Sketch ? QStringLiteral("sketch/")
                                              : QStringLiteral("video/");
}

}  // namespace

using Stat = FieldMedia::Stat;

QByteArray FieldMedia::digestOf(const QString& path, Stat* read)
{
    if (read)
        *read = Stat{};
    QFile f;
    if (!OpenRegularFile(f, path))
        return QByteArray();
    return digestOfOpen(f.handle(), read);
}

QByteArray FieldMedia::digestOfOpen(int fd, Stat* read)
{
    if (read)
        *read = Stat{};
    // The size and times that go with the digest are the ones the file had while it was read: a
    // file edited meanwhile (its time put back or not) is not taken as read.
    const Stat before = statOfFd(fd);
    // BLAKE2b: strong, and faster than a stick is read.
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk.data(), size_t(chunk.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
        at += n;
    }
    if (before.size < 0 || !statOfFd(fd).sameReading(before))
        return QByteArray();
    if (read)
        *read = before;
    return hash.result().toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}

// A file is what the record holds when its size and time are (a copy keeps its source's time), or
// when its size is and its content has the recorded digest, whatever its time says.
bool FieldMedia::keptSince(const Stat& was, const Stat& now, const QString& path, const QByteArray& digest)
{
    if (was == now)
        return true;
    if (was.size != now.size || digest.isEmpty())
        return false;
    Stat at;
    const QByteArray read = digestOf(path, &at);
    if (read.isEmpty() || !at.sameReading(now))
        return false;  // changed since the folder was listed: not what the record holds
    m_current.digests.insert(path, {at, read});
    return read == digest;
}

// Before a copy replaces a file: its content is what the record holds. A file taken as unchanged
// by its size and time alone may have been edited in place with its time put back (or while the
// last run read it); then it is kept beside the copy, never written over. A record of an earlier
// version keeps no digest: its size and time are all it can say.
bool FieldMedia::holdsRecorded(const Stat& now, const QString& path, const QByteArray& digest)
{
    if (digest.isEmpty())
        return true;
    const auto known = m_current.digests.constFind(path);
    if (known != m_current.digests.constEnd() && known->first.sameReading(now))
        return known->second == digest;
    Stat at;
    const QByteArray read = digestOf(path, &at);
    if (read.isEmpty() || !at.sameReading(now))
        return false;
    m_current.digests.insert(path, {at, read});
    return read == digest;
}

FieldMedia::FieldMedia(const QString& replicaPath)
    : m_replicaPath(replicaPath), m_replica(QStringLiteral("krv-fieldmedia"))
{
    m_replica.open(replicaPath);
    // The replica's identifier stays when the stick is mounted elsewhere; a file without one (never
    // the case for a member of the set) is known by its path.
    QString id = m_replica.scalar(QStringLiteral("SELECT replica_guid FROM repl_info")).toString();
    if (id.isEmpty())
        id = QString::fromLatin1(QCryptographicHash::hash(QFileInfo(replicaPath).absoluteFilePath().toUtf8(),
                                                          QCryptographicHash::Sha1)
                                     .toHex());
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9{}_-]"));
    id.replace(unsafe, QStringLiteral("_"));
    m_replicaId = id;
    // A site whose users cannot write the program folder may name another.
    m_statePath = IniGetFieldMediaFolder() + QLatin1Char('/') + id + QStringLiteral(".json");
}

FieldMedia::~FieldMedia()
{
    close();
}

void FieldMedia::setRenameObserver(std::function<void(const QString&)> observer)
{
    renameObserver() = std::move(observer);
}

void FieldMedia::close()
{
    if (m_replica.isOpen())
        m_replica.close();
}

void FieldMedia::reopen()
{
    if (!m_replica.isOpen())
        m_replica.open(m_replicaPath);
    // The exchange changed both databases' tunnels; the trees are as the run left them.
    if (m_tunnels)
        m_tunnels->forgetDatabases();
}

void FieldMedia::noteRecordProblem(const QString& failure)
{
    if (m_recordProblem.isEmpty())
        m_recordProblem = failure;
}

QString FieldMedia::recordProblem() const
{
    if (m_recordProblem.isEmpty())
        return QString();
    const QString folder = QDir::toNativeSeparators(QFileInfo(m_statePath).path());
    const bool full = m_recordProblem.endsWith(PlainFileReason(ENOSPC) + QLatin1Char('.'));
    const QString instead = QStringLiteral("\nThe media files were compared by their contents instead: nothing was "
                                           "lost, but a run takes longer.");
    // A refused write already says what to do.
    if (m_recordProblem.contains(QLatin1String("(FieldMediaFolder=)")))
        return m_recordProblem + instead;
    return m_recordProblem + instead + QLatin1Char('\n') +
           (full ? QStringLiteral("To keep this record, make room on the disk that holds the folder %1, or name a "
                                  "folder on another disk in krv.ini (FieldMediaFolder= in the [KRV] section).")
                 : QStringLiteral("To keep this record, give the users of this program write access to the folder %1, "
                                  "or name a folder they can write in krv.ini (FieldMediaFolder= in the [KRV] "
                                  "section)."))
               .arg(folder);
}

int FieldMedia::renamedTotal() const
{
    return m_renamed[0] + m_renamed[1] + m_renamed[2] + m_renamed[3];
}

QString FieldMedia::replicaFolderOf(const QString& key) const
{
    return GetFolderPart(m_replicaPath) + key + QLatin1Char('/');
}

void FieldMedia::load()
{
    m_loaded = true;
    m_state.clear();
    m_pending.clear();
    QFile f;
    // In a folder of the site's group: whatever stands at the name, nothing waits on it.
    if (!OpenRegularFile(f, m_statePath)) {
        const int why = errno ? errno : EACCES;
        if (why == ENOENT)
            return;  // no run has kept one yet: nothing is known
        noteRecordProblem(QStringLiteral("The file %1 could not be read: %2.")
                              .arg(QDir::toNativeSeparators(m_statePath),
                                   why == EINVAL || why == EISDIR
                                       ? QStringLiteral("it is not a plain file (a folder, a pipe or a device)")
                                       : PlainFileReason(why)));
        return;
    }
    const QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
    // A state this version cannot read (damaged, or from a later version) knows nothing.
    const int version = top.value(QStringLiteral("version")).toInt();
    if (top.value(QStringLiteral("format")).toString() != kFormat || version < 1 || version > kStateVersion)
        return;
    // A folder of the record is its tunnel's wherever that tunnel's marked folder is now; one whose
    // tunnel has no marked folder left (or that another tunnel's marker claims now) knows no file.
    const QJsonObject marks = top.value(QStringLiteral("marks")).toObject();
    const QHash<QString, QString> marked = tunnels().marks(false);
    const QString set = TunnelSetOf(m_replica);
    const QString former = TunnelFormerSetOf(m_replica);
    const bool earliest = TunnelReadsEarliestMarkers(m_replica);
    QHash<QString, QString> folderOfIdentity;
    for (auto it = marked.begin(); it != marked.end(); ++it)
        if (!it->isEmpty())
            folderOfIdentity.insert(*it, folderOfIdentity.contains(*it) ? QString() : it.key());
    const auto whereNow = [&](const QString& key) -> QString {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        const QString first = slash < 0 ? key : key.left(slash);
        const QString identity = MarkerKeyIn(marks.value(first).toString(), set, former, earliest);
        if (identity.isEmpty())
            return marked.value(first).isEmpty() || version < 6 ? key : QString();
        const QString now = folderOfIdentity.value(identity);
        return now.isEmpty() ? QString() : now + key.mid(first.size());
    };
    const QJsonObject folders = top.value(QStringLiteral("folders")).toObject();
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
        const QString key = whereNow(folder.key());
        if (!safeRelative(folder.key()) || key.isEmpty())
            continue;
        QHash<QString, Entry>& files = m_state[key];
        const QJsonObject entries = folder.value().toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QJsonArray a = it.value().toArray();
            // Up to version 3 an entry held the times and sizes alone.
            if ((a.size() != 6 && a.size() != 7) || !safeRelative(it.key()))
                continue;
            Entry e;
            e.office = {qint64(a[0].toDouble()), qint64(a[1].toDouble()), qint64(a[2].toDouble())};
            e.replica = {qint64(a[3].toDouble()), qint64(a[4].toDouble()), qint64(a[5].toDouble())};
            if (a.size() == 7)
                e.digest = a[6].toString().toLatin1();
            files.insert(it.key(), e);
        }
    }
    for (const QJsonValue& v : top.value(QStringLiteral("renames")).toArray()) {
        const QJsonObject o = v.toObject();
        Rename r{o.value(QStringLiteral("folder")).toString(), o.value(QStringLiteral("inspection")).toInt(),
                 o.value(QStringLiteral("from")).toString(), o.value(QStringLiteral("to")).toString(),
                 o.value(QStringLiteral("office")).toString(), QString(), true,
                 o.value(QStringLiteral("shared")).toBool(), o.value(QStringLiteral("source")).toString()};
        if (safeRelative(r.key))
            r.key = whereNow(r.key);
        if (!r.key.isEmpty() && safeRelative(r.key) && safeRelative(r.from) && safeRelative(r.to) && r.from != r.to &&
            folderPartOf(r.from) == folderPartOf(r.to) && (r.office.isEmpty() || QDir::isAbsolutePath(r.office)) &&
            (r.source.isEmpty() || QDir::isAbsolutePath(r.source)))
            m_pending << r;
    }
}

QByteArray FieldMedia::stateBytes() const
{
    QJsonObject folders;
    for (auto folder = m_state.begin(); folder != m_state.end(); ++folder) {
        QJsonObject files;
        for (auto it = folder.value().begin(); it != folder.value().end(); ++it)
            files.insert(it.key(), statPair(it.value()));
        folders.insert(folder.key(), files);
    }
    QJsonArray renames;
    for (const Rename& r : m_pending) {
        QJsonObject o{{QStringLiteral("folder"), r.key},
                      {QStringLiteral("inspection"), r.inspectionId},
                      {QStringLiteral("from"), r.from},
                      {QStringLiteral("to"), r.to}};
        if (!r.office.isEmpty())
            o.insert(QStringLiteral("office"), r.office);
        if (r.shared)
            o.insert(QStringLiteral("shared"), true);
        if (!r.source.isEmpty())
            o.insert(QStringLiteral("source"), r.source);
        renames.append(o);
    }
    // The tunnel each replica folder named here is marked for, so the record follows the folder.
    QJsonObject marks;
    const QHash<QString, QString> marked = tunnels().marks(false);
    const auto markOf = [&](const QString& key) {
        const QString first = key.section(QLatin1Char('/'), 0, 0);
        if (!marked.value(first).isEmpty())
            marks.insert(first, marked.value(first));
    };
    for (auto folder = m_state.begin(); folder != m_state.end(); ++folder)
        markOf(folder.key());
    for (const Rename& r : m_pending)
        markOf(r.key);
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), kFormat},
                                     {QStringLiteral("version"), kStateVersion},
                                     {QStringLiteral("folders"), folders},
                                     {QStringLiteral("renames"), renames},
                                     {QStringLiteral("marks"), marks}})
        .toJson(QJsonDocument::Compact);
}

// A state that cannot be written is told once; the run goes on without it.
bool FieldMedia::writeState()
{
    QString failure;
    return save(&failure, true);
}

bool FieldMedia::save(QString* failure, bool always)
{
    // A run that finished no folder pair has nothing new to keep.
    if (m_done.isEmpty() && !always)
        return true;
    // Tried once a run: a folder that cannot take it now will not take it a moment later.
    if (!m_recordProblem.isEmpty()) {
        *failure = m_recordProblem;
        return false;
    }
    const QString folder = QFileInfo(m_statePath).path();
    errno = 0;
    if (!QFileInfo(folder).isDir() && !MakeSharedPath(folder)) {
        const int why = QFileInfo::exists(folder) ? ENOTDIR : errno ? errno : EACCES;
        *failure = FileNotWrittenText(QDir::toNativeSeparators(m_statePath),
                                      why == ENOTDIR ? QStringLiteral("a file has the name of its folder")
                                                     : PlainFileReason(why));
        noteRecordProblem(*failure);
        return false;
    }
    if (!SaveFileBytes(m_statePath, stateBytes(), failure)) {
        noteRecordProblem(*failure);
        return false;
    }
    return true;
}

void FieldMedia::begin(FolderSync& report)
{
    if (!m_loaded)
        load();
    if (m_pending.isEmpty())
        return;
    const QVector<Rename> left = m_pending;
    for (const Rename& r : left) {
        finish(r, report, true);
        m_pending.removeFirst();
    }
    writeState();
}

QSet<QString> FieldMedia::namesInRows(const Connection& conn, qint32 inspectionId, Kind kind) const
{
    QString sql;
    switch (kind) {
    case Kind::Photo:
    case Kind::Sketch: {
        const QString sketch = kind == Kind::Sketch ? QStringLiteral(" AND FieldSketch <> 0") : QStringLiteral(" AND FieldSketch = 0");
        sql = QStringLiteral("SELECT CAST(ImagePath AS TEXT) FROM ImagePaths WHERE InspectionID = ?") + sketch +
              QStringLiteral(" UNION SELECT CAST(ImagePath AS TEXT) FROM ImagePathsPosted WHERE InspectionID = ?") + sketch;
        break;
    }
    case Kind::Video:
        sql = QStringLiteral("SELECT CAST(VideoFile AS TEXT) FROM Videos WHERE InspectionID = ? "
                             "UNION SELECT CAST(VideoFile AS TEXT) FROM VideosPosted WHERE InspectionID = ?");
        break;
    case Kind::Other:
        return {};
    }
    QSet<QString> names;
    const RowSet rs = conn.query(sql, {inspectionId, inspectionId});
    for (int i = 0; i < rs.count(); ++i)
        names.insert(rs.value(i, 0).toString());
    return names;
}

Connection& FieldMedia::connectionOf(const Rename& r)
{
    return r.office.isEmpty() ? m_replica : gConn;
}

namespace {

// A table of media rows: the column that names the file and the columns a copy of a row takes.
struct MediaTable {
    QString table;
    QString name;
    QStringList columns;
};

QVector<MediaTable> mediaTables(FieldMedia::Kind kind)
{
    const QString image = QStringLiteral("ImagePath");
    const QString video = QStringLiteral("VideoFile");
    switch (kind) {
    case FieldMedia::Kind::Photo:
    case FieldMedia::Kind::Sketch:
        return {{QStringLiteral("ImagePaths"), image,
                 {QStringLiteral("PanelID"), QStringLiteral("ElementID"), image, QStringLiteral("FieldSketch"),
                  QStringLiteral("InspectionID"), QStringLiteral("Annotation"), QStringLiteral("Posted")}},
                {QStringLiteral("ImagePathsPosted"), image,
                 {QStringLiteral("PanelID"), QStringLiteral("ElementID"), image, QStringLiteral("FieldSketch"),
                  QStringLiteral("InspectionID"), QStringLiteral("Annotation")}}};
    case FieldMedia::Kind::Video:
        return {{QStringLiteral("Videos"), video,
                 {QStringLiteral("PanelID"), QStringLiteral("ElementID"), video, QStringLiteral("InspectionID"),
                  QStringLiteral("Posted")}},
                {QStringLiteral("VideosPosted"), video,
                 {QStringLiteral("PanelID"), QStringLiteral("ElementID"), video, QStringLiteral("InspectionID")}}};
    case FieldMedia::Kind::Other:
        break;
    }
    return {};
}

// Whether a table's rows carry the identities replication gives them.
bool hasIdentities(const Connection& conn, const QString& table)
{
    const RowSet columns = conn.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
    for (int i = 0; i < columns.count(); ++i)
        if (columns.value(i, 0).toString() == QLatin1String("s_GUID"))
            return true;
    return false;
}

QString sketchCondition(FieldMedia::Kind kind)
{
    return kind == FieldMedia::Kind::Sketch  ? QStringLiteral(" AND FieldSketch <> 0")
           : kind == FieldMedia::Kind::Photo ? QStringLiteral(" AND FieldSketch = 0")
                                             : QString();
}

}  // namespace

// The rows of r's side that name the old name name the new one. Where r.shared, a row of the
// replica that the office holds as well (the same inspection, panel, element, kind and name) keeps
// the old name, which the office's picture is to take, and a copy of it names the new one; how
// many such rows.
int FieldMedia::moveRows(const Rename& r)
{
    const Kind kind = kindOf(r.from);
    const QString from = namePartOf(r.from);
    const QString to = namePartOf(r.to);
    const QString sketch = sketchCondition(kind);
    Connection& conn = connectionOf(r);
    const bool keepShared = r.shared && r.office.isEmpty();
    int shared = 0;
    TxGuard guard(conn);
    for (const MediaTable& t : mediaTables(kind)) {
        if (!keepShared) {
            conn.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE InspectionID = ? AND %2 = ?").arg(t.table, t.name) + sketch,
                      {to, r.inspectionId, from});
            continue;
        }
        const QString same = QStringLiteral("SELECT count(*) FROM %1 WHERE InspectionID = ? AND %2 = ? AND PanelID IS ? "
                                            "AND ElementID IS ?")
                                 .arg(t.table, t.name) +
                             sketch;
        // A row is the office's too when it is the same row: rows of one cell and name that each
        // side added on its own (two laptops whose cameras named two pictures alike) carry
        // identities of their own. A row neither side changed since the replica was made carries
        // none, and is known by its values.
        const bool identities = hasIdentities(conn, t.table) && hasIdentities(gConn, t.table);
        const QString sameRow =
            identities ? same + QStringLiteral(" AND (s_GUID IS NULL OR ? IS NULL OR s_GUID = ?)") : same;
        QStringList copied = t.columns;
        copied.replace(copied.indexOf(t.name), QStringLiteral("?"));
        const RowSet rows = conn.query(
            QStringLiteral("SELECT rowid AS rid, PanelID, ElementID, %3 AS guid FROM %1 WHERE InspectionID = ? AND %2 = ?")
                    .arg(t.table, t.name, identities ? QStringLiteral("s_GUID") : QStringLiteral("NULL")) +
                sketch,
            {r.inspectionId, from});
        for (int i = 0; i < rows.count(); ++i) {
            const QVariant rid = rows.value(i, QStringLiteral("rid"));
            const QVariant panel = rows.value(i, QStringLiteral("PanelID"));
            const QVariant element = rows.value(i, QStringLiteral("ElementID"));
            const QVariant guid = rows.value(i, QStringLiteral("guid"));
            const QVariantList values = identities ? QVariantList{r.inspectionId, from, panel, element, guid, guid}
                                                   : QVariantList{r.inspectionId, from, panel, element};
            if (gConn.scalar(sameRow, values).toInt() == 0) {
                conn.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?").arg(t.table, t.name), {to, rid});
                continue;
            }
            ++shared;
            // A run stopped after the rows followed made the copy already.
            if (conn.scalar(same, {r.inspectionId, to, panel, element}).toInt() == 0)
                conn.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %1 WHERE rowid = ?")
                              .arg(t.table, t.columns.join(QStringLiteral(", ")), copied.join(QStringLiteral(", "))),
                          {to, rid});
        }
    }
    guard.commit();
    return shared;
}

void FieldMedia::tell(FolderSync& report, const Rename& r, bool resumed, int sharedRows)
{
    const QString whose = r.office.isEmpty() ? QStringLiteral("the replica's file") : QStringLiteral("the office's file");
    QString why = resumed ? QStringLiteral("finished from a run that was stopped") : r.why;
    if (sharedRows == 1)
        why += QStringLiteral("; the row both databases hold keeps the office's picture, a new row shows this one");
    else if (sharedRows > 1)
        why += QStringLiteral("; the %1 rows both databases hold keep the office's picture, new rows show this one")
                   .arg(sharedRows);
    // A file is named by the folder that holds it: the office's by the office's tunnel folder,
    // which a rename not yet followed leaves apart from the replica's.
    QString folder = r.key;
    if (!r.office.isEmpty()) {
        const QString root = QDir::cleanPath(rootOf(true)) + QLatin1Char('/');
        const QString office = QDir::cleanPath(r.office);
        folder = office.startsWith(root) ? office.mid(root.size()) : office;
    }
    report.addReportLine(QStringLiteral("RENAME"),
                         QStringLiteral("%1/%2 -> %3 (%4; %5)").arg(folder, r.from, namePartOf(r.to), whose, why),
                         QStringLiteral("B"));
}

// The file gets its new name beside the old one, the rows follow, the old name goes. A new
// spelling of the same name is one rename of the file (a stick finds it by either spelling, so
// the old one is never removed). False when there was nothing to finish (both names gone, or a
// different file under the new one).
bool FieldMedia::finish(const Rename& r, FolderSync& report, bool resumed)
{
    const QString base = r.office.isEmpty() ? replicaFolderOf(r.key) : withSlash(r.office);
    const QString from = base + r.from;
    const QString to = base + r.to;
    const bool respelled = fold(r.from) == fold(r.to);
    const QString temp = to + QStringLiteral(".krv-copy");
    const QStringList roots = heldRoots();
    if (statOf(temp).size >= 0)
        removeHeld(roots, temp);  // a copy a stopped run left unfinished
    bool fromThere = statOf(from).size >= 0;
    bool toThere = existsAtAll(to);
    if (respelled) {
        const QSet<QString> names = listed(QFileInfo(from).path());
        fromThere = names.contains(namePartOf(r.from));
        toThere = names.contains(namePartOf(r.to));
    }
    if (fromThere && !toThere) {
        // Both names are of one folder, held open.
        const Held f(roots, from);
        const QByteArray t = QFile::encodeName(namePartOf(to));
        if (f.folder < 0)
            throw fileError(QStringLiteral("The file %1 could not be kept as %2").arg(from, namePartOf(r.to)), to, errno);
        if (respelled) {
            if (::renameat(f.folder, f.at(), f.folder, t.constData()) != 0)
                throw fileError(QStringLiteral("The file %1 could not be renamed %2").arg(from, namePartOf(r.to)), to,
                                errno);
            fromThere = false;
        } else if (::linkat(f.folder, f.at(), f.folder, t.constData(), 0) != 0) {
            const int why = errno;
            if (why != EPERM && why != EXDEV && why != EOPNOTSUPP && why != EMLINK && why != ENOSYS)
                throw fileError(QStringLiteral("The file %1 could not be kept as %2").arg(from, namePartOf(r.to)), to,
                                why);
            copyBeside(roots, from, to);
        }
        syncFolder(f);
        step(QStringLiteral("linked"));
    } else if (fromThere && toThere) {
        if (!SameFileContent(from, to))
            return false;
    } else if (!toThere) {
        return false;
    }
    const int sharedRows = moveRows(r);
    step(QStringLiteral("rows"));
    // The rows both databases hold keep the old name: the office's picture takes it in one step, so
    // no row of the replica ever names a file that is not there.
    const QString office = r.source.isEmpty() ? QString() : withSlash(r.source) + r.from;
    if (fromThere && sharedRows > 0 && r.office.isEmpty() && !office.isEmpty() && statOf(office).size >= 0) {
        if (statOf(from + QStringLiteral(".krv-copy")).size >= 0)
            removeHeld(roots, from + QStringLiteral(".krv-copy"));
        copyBeside(roots, office, from, true);
        syncFolder(Held(roots, from));
    } else if (fromThere && sharedRows == 0) {
        if (!removeHeld(roots, from))
            throw fileError(QStringLiteral("The file %1 could not be removed").arg(from), from, errno ? errno : EACCES);
        syncFolder(Held(roots, from));
    }
    tell(report, r, resumed, sharedRows);
    if (!respelled && r.counted)
        ++m_renamed[int(kindOf(r.from))];
    return true;
}

// Noted before anything is renamed, so a run stopped half way is finished by the next (where
// the state can be kept).
void FieldMedia::runRenames(const QVector<Rename>& renames, FolderSync& report)
{
    if (renames.isEmpty())
        return;
    m_pending += renames;
    writeState();
    for (const Rename& r : renames) {
        finish(r, report, false);
        m_pending.removeFirst();
    }
    writeState();
}

// Copies a run left unfinished are removed once that run is over: on the replica's side always
// (the stick is in this computer), on the office's when the process that wrote it is gone here or
// it has not changed for an hour (another office computer may be writing it).
void FieldMedia::cleanTemporaries(const QString& root, bool office, QStringList temporaries, FolderSync& report)
{
    std::sort(temporaries.begin(), temporaries.end());
    for (const QString& rel : temporaries) {
        const QString path = root + rel;
        if (office) {
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            const bool old = std::time(nullptr) - st.st_ctim.tv_sec > 3600;
            bool over = old;
            static const QRegularExpression passing(QStringLiteral("^\\.krv-copy-(\\d+)-\\d+$"));
            const auto m = passing.match(namePartOf(rel));
            if (!over && m.hasMatch()) {
                bool ok = false;
                const qlonglong pid = m.captured(1).toLongLong(&ok);
                over = ok && pid != qlonglong(::getpid()) &&
                       (pid <= 0 || pid > 0x7fffffff || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH));
            }
            if (!over)
                continue;
        }
        if (removeHeld(heldRoots(), path))
            report.addReportLine(QStringLiteral("DEL"),
                                 rel + QStringLiteral(" (a copy left unfinished by a run that was stopped)"),
                                 QStringLiteral("N"));
    }
}

// The pair's year folders are opened from their trees' roots without following a link, and its
// files reached through them ("/proc/self/fd/<n>/"). A run holds the folders of one pair at a
// time, whatever the number of tunnels: a finished pair lets them go, and is held again while
// it is looked at after the exchange. False with heldFailed when one cannot be opened.
bool FieldMedia::hold(Pair& pair) const
{
    pair.office = pair.officeShown;
    pair.replica = pair.replicaShown;
    pair.held.reset();
    if (::access("/proc/self/fd", X_OK) != 0)
        return true;
    struct Folders {
        int office = -1;
        int replica = -1;
        ~Folders()
        {
            if (office >= 0)
                ::close(office);
            if (replica >= 0)
                ::close(replica);
        }
    };
    auto folders = std::make_shared<Folders>();
    const QStringList roots{rootOf(true), rootOf(false)};
    for (const bool ofOffice : {true, false}) {
        const QString folder = ofOffice ? pair.officeShown : pair.replicaShown;
        const int fd = FolderSync::openBelow(roots, folder);
        if (fd < 0) {
            pair.heldFailed = folder;
            pair.office = pair.officeShown;
            pair.replica = pair.replicaShown;
            return false;
        }
        (ofOffice ? folders->office : folders->replica) = fd;
        (ofOffice ? pair.office : pair.replica) = QStringLiteral("/proc/self/fd/%1/").arg(fd);
    }
    pair.held = folders;
    return true;
}

// A finished pair as it was before it was held: its folders by their names, nothing open.
void FieldMedia::release(Pair& pair)
{
    pair.held.reset();
    pair.office = pair.officeShown;
    pair.replica = pair.replicaShown;
    pair.digests.clear();
    pair.replaceable.clear();
}

// One pair's preparation as it goes: both trees' files as last listed, the names its rows and
// its renames take, and the renames planned by the step at work.
struct FieldMedia::Preparing {
    Preparing(FieldMedia& m, Pair& p, FolderSync& r) : media(m), pair(p), report(r) {}
    FieldMedia& media;
    Pair& pair;
    FolderSync& report;
    QHash<int, QSet<QString>> rowNames;  // the names of both databases' rows, by kind, folded
    QHash<QString, Stat> office;
    QHash<QString, Stat> replica;
    QSet<QString> chosen;       // folded
    QSet<QString> held;         // the files of both trees, folded
    QSet<QString> replicaHeld;
    QVector<Rename> renames;

    // A name chosen is free in both databases.
    const QSet<QString>& namedInRows(Kind kind)
    {
        if (!rowNames.contains(int(kind))) {
            QSet<QString> folded;
            for (const QString& name :
                 media.namesInRows(gConn, pair.inspectionId, kind) + media.namesInRows(media.m_replica, pair.inspectionId, kind))
                folded.insert(fold(name));
            rowNames.insert(int(kind), folded);
        }
        return rowNames[int(kind)];
    }
    void holdAll()
    {
        held.clear();
        replicaHeld.clear();
        for (auto it = office.begin(); it != office.end(); ++it)
            held.insert(fold(it.key()));
        for (auto it = replica.begin(); it != replica.end(); ++it) {
            held.insert(fold(it.key()));
            replicaHeld.insert(fold(it.key()));
        }
    }
    bool taken(const QString& rel) const
    {
        const QString f = fold(rel);
        return chosen.contains(f) || held.contains(f) || existsAtAll(pair.office + rel) || existsAtAll(pair.replica + rel);
    }
    // The first name free on both sides and in both databases whatever its case; for a file of the
    // replica, also one the office holds with this very content (storing reuses a file so).
    QString freeName(const QString& rel, bool ofOffice)
    {
        using FileChoice = FolderSync::FileChoice;
        const Kind kind = kindOf(rel);
        for (int n = 2;; ++n) {
            const QString candidate = folderPartOf(rel) + NumberedFileName(namePartOf(rel), n);
            if (!ofOffice && !chosen.contains(fold(candidate)) && office.contains(candidate) &&
                !replicaHeld.contains(fold(candidate)) && SameFileContent(pair.replica + rel, pair.office + candidate)) {
                pair.same.insert(candidate);
                pair.outward.insert(candidate, FileChoice::Leave);
                pair.homeward.insert(candidate, FileChoice::Leave);
                chosen.insert(fold(candidate));
                return candidate;
            }
            if (taken(candidate) || namedInRows(kind).contains(fold(namePartOf(candidate))))
                continue;
            chosen.insert(fold(candidate));
            return candidate;
        }
    }
    // The renames planned so far are done before the next step looks at the trees.
    void renameNow()
    {
        if (renames.isEmpty())
            return;
        media.runRenames(renames, report);
        renames.clear();
        office = filesOf(pair.office);
        replica = filesOf(pair.replica);
        chosen.clear();
        holdAll();
    }
    // Both files are alike: neither is copied.
    void leave(const QString& rel)
    {
        pair.same.insert(rel);
        pair.outward.insert(rel, FolderSync::FileChoice::Leave);
        pair.homeward.insert(rel, FolderSync::FileChoice::Leave);
    }
};

void FieldMedia::prepare(const QString& key, qint32 inspectionId, const QString& officeFolder,
                         const QString& replicaFolder, FolderSync& report)
{
    m_current = Pair{};
    Pair& pair = m_current;
    pair.key = key;
    pair.inspectionId = inspectionId;
    pair.office = pair.officeShown = withSlash(officeFolder);
    pair.replica = pair.replicaShown = withSlash(replicaFolder);
    pair.step = std::max(FolderSync::timeStepOf(pair.office), FolderSync::timeStepOf(pair.replica));
    // Others may write the office's tree and the field's is untrusted: the year folders are held
    // open, and every step of the pair works below them.
    if (!hold(pair))
        throw fileError(QStringLiteral("The folder %1 could not be read").arg(pair.heldFailed), pair.heldFailed, errno);
    Preparing p(*this, pair, report);
    listPair(p);
    giveStickNames(p);
    keepOneSpelling(p);
    pairByName(p);
    noteLacking(pair);
}

// Both trees' files; the program's own passing files a stopped run left are removed.
void FieldMedia::listPair(Preparing& p)
{
    QStringList officeTemporaries, replicaTemporaries;
    p.office = filesOf(p.pair.office, &officeTemporaries);
    p.replica = filesOf(p.pair.replica, &replicaTemporaries);
    cleanTemporaries(p.pair.replica, false, replicaTemporaries, p.report);
    cleanTemporaries(p.pair.office, true, officeTemporaries, p.report);
    p.holdAll();
}

// A name a stick cannot hold takes one it can; one both sides hold takes the same on both, and
// what the record knew of it.
void FieldMedia::giveStickNames(Preparing& p)
{
    for (const StickRename& s : PlanStickNames(p.office.keys(), p.replica.keys(), [&](const QString& candidate) {
             if (p.taken(candidate) || p.namedInRows(kindOf(candidate)).contains(fold(namePartOf(candidate))))
                 return false;
             p.chosen.insert(fold(candidate));
             return true;
         })) {
        p.renames << Rename{p.pair.key, p.pair.inspectionId, s.from, s.to, s.office ? p.pair.officeShown : QString(),
                            s.why, !s.twin};
        if (s.twin && m_state.value(p.pair.key).contains(s.from))
            m_state[p.pair.key].insert(s.to, m_state[p.pair.key].take(s.from));
    }
    p.renameNow();
}

// Each side keeps one spelling of a name: a disk that tells case apart may hold two files a
// stick cannot. The one the other side also holds stays, else the first.
void FieldMedia::keepOneSpelling(Preparing& p)
{
    for (const bool ofOffice : {true, false}) {
        const QHash<QString, Stat>& own = ofOffice ? p.office : p.replica;
        const QHash<QString, Stat>& other = ofOffice ? p.replica : p.office;
        QMap<QString, QStringList> spellings;
        for (auto it = own.begin(); it != own.end(); ++it)
            spellings[sameName(it.key())] << it.key();
        for (QStringList& names : spellings) {
            if (names.size() < 2)
                continue;
            std::sort(names.begin(), names.end());
            const auto kept = std::find_if(names.begin(), names.end(), [&](const QString& n) { return other.contains(n); });
            const QString stays = kept == names.end() ? names.first() : *kept;
            for (const QString& rel : names)
                if (rel != stays)
                    p.renames << Rename{p.pair.key, p.pair.inspectionId, rel, p.freeName(rel, true),
                                        ofOffice ? p.pair.officeShown : QString(),
                                        QStringLiteral("%1 holds %2 as well, a name that differs only in case")
                                            .arg(ofOffice ? QStringLiteral("the office") : QStringLiteral("the replica"),
                                                 namePartOf(stays))};
        }
    }
    p.renameNow();
}

// Files of both sides are paired by their name whatever its case: alike, changed on one side
// only (it goes across), or a clash kept under two names.
void FieldMedia::pairByName(Preparing& p)
{
    using FileChoice = FolderSync::FileChoice;
    Pair& pair = p.pair;
    QHash<QString, QString> replicaByFold;
    for (auto it = p.replica.begin(); it != p.replica.end(); ++it)
        replicaByFold.insert(sameName(it.key()), it.key());
    const QHash<QString, Entry> last = m_state.value(pair.key);
    QStringList clashes;
    QStringList officeNames = p.office.keys();
    std::sort(officeNames.begin(), officeNames.end());
    for (const QString& rel : officeNames) {
        const Stat& o = p.office[rel];
        const QString theirs = replicaByFold.value(sameName(rel));
        if (theirs.isEmpty())
            continue;
        const Stat& r = p.replica[theirs];
        if (theirs != rel) {
            if (o.size == r.size && SameFileContent(pair.office + rel, pair.replica + theirs)) {
                // The same picture under another spelling takes the office's.
                p.renames << Rename{pair.key, pair.inspectionId, theirs, rel, QString(),
                                    QStringLiteral("the office holds the same picture under this spelling")};
                p.leave(rel);
            } else {
                clashes << theirs;
            }
            continue;
        }
        const auto e = last.find(rel);
        const bool officeKept = e != last.end() && keptSince(e->office, o, pair.office + rel, e->digest);
        const bool replicaKept = e != last.end() && keptSince(e->replica, r, pair.replica + rel, e->digest);
        if ((officeKept && replicaKept) || (o.size == r.size && SameFileContent(pair.office + rel, pair.replica + rel))) {
            // Alike, whatever their times say: neither is copied.
            p.leave(rel);
        } else if (officeKept && holdsRecorded(o, pair.office + rel, e->digest)) {
            // Changed in the field only: the field's goes to the office, even when older.
            pair.outward.insert(rel, FileChoice::Leave);
            pair.homeward.insert(rel, FileChoice::Copy);
            pair.replaceable.insert(pair.office + rel, {o, e->digest});
        } else if (replicaKept && !officeKept && holdsRecorded(r, pair.replica + rel, e->digest)) {
            pair.outward.insert(rel, FileChoice::Copy);
            pair.homeward.insert(rel, FileChoice::Leave);
            pair.replaceable.insert(pair.replica + rel, {r, e->digest});
        } else {
            clashes << rel;
        }
    }
    // Which side changed is not known (both did, or no record says): the rows both databases hold
    // keep the office's picture, the replica's is shown by copies of them.
    for (const QString& rel : clashes)
        p.renames << Rename{pair.key, pair.inspectionId, rel, p.freeName(rel, false), QString(),
                            QStringLiteral("the office holds another file of that name"), true, true, pair.officeShown};
    runRenames(p.renames, p.report);
    p.renames.clear();
    // Where the rows both databases hold kept the name, the office's picture took it on both sides.
    for (const QString& rel : clashes)
        if (statOf(pair.replica + rel).size >= 0 && SameFileContent(pair.office + rel, pair.replica + rel))
            p.leave(rel);
}

// What the rows of each side named that its own tree lacked before the passes: told as missing
// there, not as a copy this run failed to make.
void FieldMedia::noteLacking(Pair& pair) const
{
    for (const Kind kind : {Kind::Photo, Kind::Sketch, Kind::Video}) {
        const QString folder = kindFolder(kind);
        const QSet<QString> officeHas = listed(pair.office + folder);
        const QSet<QString> replicaHas = listed(pair.replica + folder);
        for (const QString& name : namesInRows(gConn, pair.inspectionId, kind))
            if (!officeHas.contains(name))
                pair.officeLacked.insert(folder + name);
        for (const QString& name : namesInRows(m_replica, pair.inspectionId, kind))
            if (!replicaHas.contains(name))
                pair.replicaLacked.insert(folder + name);
    }
}

FolderSync::FileChoice FieldMedia::outward(const QString& relativePath) const
{
    return m_current.outward.value(relativePath, FolderSync::FileChoice::ByRule);
}

FolderSync::FileChoice FieldMedia::homeward(const QString& relativePath) const
{
    return m_current.homeward.value(relativePath, FolderSync::FileChoice::ByRule);
}

bool FieldMedia::mayReplace(bool office, const QString& relativePath, int fd)
{
    const auto planned = m_current.replaceable.constFind((office ? m_current.office : m_current.replica) + relativePath);
    bool may = false;
    if (planned != m_current.replaceable.constEnd()) {
        const Stat now = statOfFd(fd);
        if (planned->second.isEmpty()) {
            may = now.sameReading(planned->first);
        } else {
            Stat read;
            may = digestOfOpen(fd, &read) == planned->second && read.sameReading(now);
        }
    }
    step(QStringLiteral("judged"));
    return may;
}

void FieldMedia::noteFailures(const std::vector<FolderSync::Failure>& failures)
{
    for (const FolderSync::Failure& f : failures)
        m_failures.insert(QDir::cleanPath(f.path), f);
}

// A few threads read at once: a copy just made is still in memory, and one thread digests it
// slower than the disk gave it.
QVector<std::pair<QByteArray, Stat>> FieldMedia::digestsOf(const QStringList& paths)
{
    QVector<std::pair<QByteArray, Stat>> out(paths.size());
    const int threads = int(std::clamp<qsizetype>(paths.size() / 8, 1, std::clamp(int(std::thread::hardware_concurrency()), 1, 4)));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i; (i = next.fetch_add(1)) < paths.size();)
            out[i].first = FieldMedia::digestOf(paths[i], &out[i].second);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& h : helpers)
        h.join();
    return out;
}

void FieldMedia::passesDone()
{
    const QHash<QString, Stat> office = filesOf(m_current.office);
    const QHash<QString, Stat> replica = filesOf(m_current.replica);
    const QHash<QString, Entry> last = m_state.value(m_current.key);
    QHash<QString, Entry> files;
    QStringList unread;
    for (auto it = office.begin(); it != office.end(); ++it) {
        const auto r = replica.find(it.key());
        if (r == replica.end())
            continue;
        // A copy keeps its source's time (at the step the coarser file system keeps): the same size
        // and time is the same file. What the passes left apart (a copy that failed) keeps what was
        // known of it, so a change of one side still goes across next time.
        if (it->size == r->size && (sameTime(it.value(), r.value(), m_current.step) || m_current.same.contains(it.key()))) {
            Entry e{it.value(), r.value(), QByteArray()};
            // The digest is of what both sides hold now: one read in this run of the file as it is,
            // else the one kept where neither side changed, else read once, from the office's side
            // (a copy just written there or read from there is still in memory). A digest kept
            // while one side changed may be of neither file (an edit that kept its size and time
            // was taken over to the other side).
            const auto was = last.constFind(it.key());
            const auto readOffice = m_current.digests.constFind(m_current.office + it.key());
            const auto readReplica = m_current.digests.constFind(m_current.replica + it.key());
            if (readOffice != m_current.digests.constEnd() && readOffice->first.sameReading(e.office))
                e.digest = readOffice->second;
            else if (readReplica != m_current.digests.constEnd() && readReplica->first.sameReading(e.replica))
                e.digest = readReplica->second;
            else if (was != last.constEnd() && !was->digest.isEmpty() && was->office == e.office && was->replica == e.replica)
                e.digest = was->digest;
            else
                unread << it.key();
            files.insert(it.key(), e);
        } else if (last.contains(it.key())) {
            files.insert(it.key(), last.value(it.key()));
        }
    }
    QStringList paths;
    for (const QString& rel : unread)
        paths << m_current.office + rel;
    step(QStringLiteral("digests"));
    const QVector<std::pair<QByteArray, Stat>> digests = digestsOf(paths);
    for (qsizetype i = 0; i < unread.size(); ++i) {
        // A file that changed since it was listed, or while it was read, is not recorded as alike:
        // what was known of it before stays.
        if (digests[i].first.isEmpty() || !digests[i].second.sameReading(office.value(unread[i]))) {
            if (last.contains(unread[i]))
                files.insert(unread[i], last.value(unread[i]));
            else
                files.remove(unread[i]);
            continue;
        }
        files[unread[i]].digest = digests[i].first;
    }
    m_state[m_current.key] = files;
    m_done << m_current;
    release(m_done.last());
}

// Why a file is not in place, from what its pass said; a full or read-only disk by its side.
QString FieldMedia::why(const QString& path) const
{
    const auto f = m_failures.constFind(QDir::cleanPath(path));
    if (f == m_failures.constEnd())
        return QString();
    int error = f->error;
    if ((error == EACCES || error == EPERM) && OnReadOnlyDisk(path))
        error = EROFS;
    const QString side = QDir::cleanPath(path).startsWith(QDir::cleanPath(rootOf(false)) + QLatin1Char('/'))
                             ? QStringLiteral("the replica's")
                             : QStringLiteral("the office's");
    switch (error) {
    case 0:
        return f->text;
    case ENOSPC:
    case EDQUOT:
        return side + QStringLiteral(" disk is full");
    case EROFS:
        return side + QStringLiteral(" disk is read-only");
    default:
        return PlainFileReason(error);
    }
}

QString FieldMedia::describe(const Pair& pair, const QString& rel, bool officeLacks, bool replicaLacks) const
{
    const QString where = pair.key + QLatin1Char('/') + rel + QStringLiteral(": ");
    if (!officeLacks && !replicaLacks)
        return where + QStringLiteral("the office's and the replica's files differ");
    if (officeLacks && replicaLacks) {
        // Nothing could be copied: a side whose rows named it lacked it before this run.
        QStringList sides;
        if (pair.officeLacked.contains(rel))
            sides << QStringLiteral("the office's folder");
        if (pair.replicaLacked.contains(rel))
            sides << QStringLiteral("the replica's folder");
        return where +
               (sides.isEmpty() ? QStringLiteral("in neither folder")
                                : QStringLiteral("missing from %1 before this run").arg(sides.join(QStringLiteral(" and ")))) +
               QStringLiteral("; put the file back, or remove the rows that name it");
    }
    const QString side = officeLacks ? QStringLiteral("the office's folder") : QStringLiteral("the replica's folder");
    const QString path = (officeLacks ? pair.officeShown : pair.replicaShown) + rel;
    QString reason = why(path);
    if (reason.isEmpty() && (QFileInfo(path).isSymLink() || QFileInfo(QFileInfo(path).path()).isSymLink()))
        reason = QStringLiteral("a link is there, which is not followed");
    return where + QStringLiteral("not copied to %1").arg(side) +
           (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
}

// Alike as the record of this run holds both (a stick whose times moved keeps them moved), else
// by size and time or content.
bool FieldMedia::alikeNow(const Pair& pair, const QString& rel) const
{
    const QString office = pair.office + rel;
    const QString replica = pair.replica + rel;
    const auto folder = m_state.constFind(pair.key);
    if (folder != m_state.constEnd()) {
        const auto e = folder->constFind(rel);
        if (e != folder->constEnd() && e->office.size >= 0 && statOf(office) == e->office && statOf(replica) == e->replica)
            return true;
    }
    return alike(office, replica, pair.step);
}

QStringList FieldMedia::filesNotAcross() const
{
    QStringList out;
    for (const Pair& done : m_done) {
        Pair pair = done;
        hold(pair);  // one that cannot be opened is looked at by its name: it holds nothing then
        for (Kind kind : {Kind::Photo, Kind::Sketch, Kind::Video}) {
            const QString folder = kindFolder(kind);
            const QSet<QString> office = namesInRows(gConn, pair.inspectionId, kind);
            const QSet<QString> replica = namesInRows(m_replica, pair.inspectionId, kind);
            const QSet<QString> officeHas = listed(pair.office + folder);
            const QSet<QString> replicaHas = listed(pair.replica + folder);
            // A name only one database has is one the exchange brings to the other: its file must be
            // there first, alike. What both name was there before this run, whatever it holds.
            QStringList travelling = (office - replica).values() + (replica - office).values();
            std::sort(travelling.begin(), travelling.end());
            for (const QString& name : travelling) {
                if (!IsPlainFileName(name))
                    continue;
                const bool fromOffice = office.contains(name);
                if (!(fromOffice ? officeHas : replicaHas).contains(name))
                    continue;  // missing on its own side: told after the exchange
                const QString other = (fromOffice ? pair.replicaShown : pair.officeShown) + folder + name;
                if ((fromOffice ? replicaHas : officeHas).contains(name) &&
                    alikeNow(pair, folder + name))
                    continue;
                const QString reason = why(other);
                out << pair.key + QLatin1Char('/') + folder + name +
                           (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
            }
        }
    }
    return out;
}

QStringList FieldMedia::filesNotOnBothSides() const
{
    QStringList out;
    for (const Pair& done : m_done) {
        Pair pair = done;
        // Rows of a tunnel that no longer exists (a removal leaves some) name no picture to show.
        if (!gConn.scalar(QStringLiteral("SELECT 1 FROM InspectionPeriod i JOIN Tunnels t ON t.TunnelID = i.TunnelID "
                                         "WHERE i.InspectionID = ?"),
                          {pair.inspectionId})
                 .isValid())
            continue;
        hold(pair);
        for (Kind kind : {Kind::Photo, Kind::Sketch, Kind::Video}) {
            const QString folder = kindFolder(kind);
            QStringList names = (namesInRows(gConn, pair.inspectionId, kind) +
                                 namesInRows(m_replica, pair.inspectionId, kind))
                                    .values();
            std::sort(names.begin(), names.end());
            const QSet<QString> officeHas = listed(pair.office + folder);
            const QSet<QString> replicaHas = listed(pair.replica + folder);
            for (const QString& name : names) {
                if (!IsPlainFileName(name))
                    continue;
                const bool inOffice = officeHas.contains(name);
                const bool inReplica = replicaHas.contains(name);
                if (inOffice && inReplica && alikeNow(pair, folder + name))
                    continue;
                out << describe(pair, folder + name, !inOffice, !inReplica);
            }
        }
    }
    return out;
}

QVector<FieldMedia::NotFollowed> FieldMedia::notFollowed(const QString& key, qint32 inspectionId,
                                                         const QString& officeFolder, const QString& replicaFolder) const
{
    // The names the rows of both databases give a file of the year, folded, by kind.
    QHash<int, QSet<QString>> named;
    bool anyRow = false;
    for (const Kind kind : {Kind::Photo, Kind::Sketch, Kind::Video}) {
        QSet<QString> folded;
        for (const QString& name : namesInRows(gConn, inspectionId, kind) + namesInRows(m_replica, inspectionId, kind))
            if (IsPlainFileName(name))
                folded.insert(fold(name));
        anyRow = anyRow || !folded.isEmpty();
        named.insert(int(kind), folded);
    }
    QVector<NotFollowed> out;
    const auto add = [&](const QString& path, bool wholePair, bool isLink, bool blocking, bool file) {
        NotFollowed n{path, wholePair, isLink, blocking, QString()};
        const QString shown = QDir::toNativeSeparators(path);
        if (blocking && file && !isLink)
            n.told = QStringLiteral("%1 should be a file, but it is no plain file (a pipe, a device or a folder): a "
                                    "row of %2 names it, and it was not synchronized.\nReplace it by the file itself, "
                                    "then synchronize again.")
                         .arg(shown, key);
        else if (blocking && file)
            n.told = QStringLiteral("The file %1 is a link to another place, which the synchronization does not "
                                    "follow: a row of %2 names it, and it was not synchronized.\nReplace the link by "
                                    "the file itself, then synchronize again.")
                         .arg(shown, key);
        else if (blocking && isLink)
            n.told = QStringLiteral("The folder %1 is a link to another place, which the synchronization does not "
                                    "follow: the files that rows of %2 name in it were not synchronized.\nReplace the "
                                    "link by a real folder of that name that holds those files, then synchronize "
                                    "again.")
                         .arg(shown, key);
        else if (blocking)
            n.told = QStringLiteral("%1 should be a folder, but it is no folder: the files that rows of %2 name in it "
                                    "were not synchronized.\nReplace it by a real folder of that name that holds "
                                    "those files, then synchronize again.")
                         .arg(shown, key);
        out << n;
    };
    for (const QString& side : {officeFolder, replicaFolder}) {
        const QString year = QDir::cleanPath(side);
        // The tunnel's folder and the year's: behind either lies every file of the pair.
        bool whole = false;
        for (const QString& folder : {QFileInfo(year).path(), year}) {
            struct stat st {};
            if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                add(folder, true, S_ISLNK(st.st_mode), anyRow, false);
                whole = true;
                break;
            }
        }
        if (whole)
            continue;
        for (const Kind kind : {Kind::Photo, Kind::Sketch, Kind::Video}) {
            const QSet<QString> names = named.value(int(kind));
            const QString folder = year + QLatin1Char('/') + kindFolder(kind).chopped(1);
            struct stat st {};
            if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
                continue;
            if (!S_ISDIR(st.st_mode)) {
                // The passes tell a folder they pass by; only one the rows need is told here.
                if (!names.isEmpty())
                    add(folder, false, S_ISLNK(st.st_mode), true, false);
                continue;
            }
            if (names.isEmpty())
                continue;
            const QStringList entries =
                QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& entry : entries) {
                if (!names.contains(fold(entry)))
                    continue;
                const QString path = folder + QLatin1Char('/') + entry;
                // Nor is a pipe or a device read: a copy of it would wait for ever or never end.
                if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
                    add(path, false, S_ISLNK(st.st_mode), true, true);
            }
        }
    }
    return out;
}

QStringList FieldMedia::rowsNamingNoFile() const
{
    QStringList out;
    for (const bool office : {true, false}) {
        const Connection& conn = office ? gConn : m_replica;
        for (const Kind kind : {Kind::Photo, Kind::Video})
            for (const MediaTable& t : mediaTables(kind)) {
                // The few rows that may be such, found by the tables' own scan; judged below. A name is
                // judged by its text whatever its stored type (bytes X'2E2E' compare as no text does),
                // and one stored as bytes is none this program wrote.
                const RowSet names = conn.query(
                    QStringLiteral("SELECT rowid, CAST(%1 AS TEXT), typeof(%1) = 'blob' FROM %2 WHERE %1 IS NULL OR "
                                   "typeof(%1) = 'blob' OR CAST(%1 AS TEXT) IN ('', '.', '..') OR "
                                   "instr(CAST(%1 AS TEXT), '/') > 0 OR instr(CAST(%1 AS TEXT), char(0)) > 0")
                        .arg(t.name, t.table));
                for (int i = 0; i < names.count(); ++i) {
                    const QVariant name = names.value(i, 1);
                    const bool bytes = names.value(i, 2).toInt() != 0;
                    if (!name.isNull() && !bytes && IsPlainFileName(name.toString()))
                        continue;
                    const QString sketch = kind == Kind::Video ? QString() : QStringLiteral(", m.FieldSketch");
                    const RowSet row = conn.query(
                        QStringLiteral("SELECT t.TunnelName, i.InspectionYear, p.PanelName, a.ElementName%1 FROM %2 m "
                                       "LEFT JOIN InspectionPeriod i ON i.InspectionID = m.InspectionID "
                                       "LEFT JOIN Tunnels t ON t.TunnelID = i.TunnelID "
                                       "LEFT JOIN Panels p ON p.PanelID = m.PanelID "
                                       "LEFT JOIN AvailableElements a ON a.ElementID = m.ElementID WHERE m.rowid = ?")
                            .arg(sketch, t.table),
                        {names.value(i, 0)});
                    const QString what = kind == Kind::Video                     ? QStringLiteral("video clip")
                                         : !row.isEmpty() && row.value(0, 4).toInt() ? QStringLiteral("field sketch")
                                                                                     : QStringLiteral("photo");
                    QStringList place;
                    if (!row.isEmpty()) {
                        if (!row.value(0, 0).isNull())
                            place << QStringLiteral("tunnel %1 %2").arg(row.value(0, 0).toString(), row.value(0, 1).toString());
                        if (!row.value(0, 2).isNull())
                            place << QStringLiteral("panel %1").arg(row.value(0, 2).toString());
                        if (!row.value(0, 3).isNull())
                            place << QStringLiteral("element %1").arg(row.value(0, 3).toString());
                    }
                    out << QStringLiteral("The %1 %2 row%3 (%4, row %5) names \"%6\"%7, which is not a file of its folder.")
                               .arg(office ? QStringLiteral("office database's") : QStringLiteral("replica's"), what,
                                    place.isEmpty() ? QString() : QStringLiteral(" of ") + place.join(QStringLiteral(", ")),
                                    t.table, names.value(i, 0).toString(), name.toString(),
                                    bytes ? QStringLiteral(" (stored as bytes, not as text)") : QString());
                }
            }
    }
    return out;
}

QStringList FieldMedia::tunnelsNamingNoFolder() const
{
    QHash<qint32, QString> office;
    const RowSet officeRows = gConn.query(QStringLiteral("SELECT TunnelID, TunnelName FROM Tunnels"));
    for (int i = 0; i < officeRows.count(); ++i)
        office.insert(officeRows.toInt(i, QStringLiteral("TunnelID")), officeRows.value(i, 1).toString());
    QStringList out;
    // Judged as text whatever its stored type; one stored as bytes is none this program wrote.
    const RowSet rs = m_replica.query(
        QStringLiteral("SELECT TunnelID, CAST(TunnelName AS TEXT), typeof(TunnelName) = 'blob', "
                       "instr(CAST(TunnelName AS TEXT), char(0)) > 0 FROM Tunnels ORDER BY TunnelID"));
    for (int i = 0; i < rs.count(); ++i) {
        const QString name = rs.value(i, 1).toString();
        const bool bytes = rs.value(i, 2).toInt() != 0;
        const bool nul = rs.value(i, 3).toInt() != 0;
        if (!bytes && !nul && IsPlainFolderName(name))
            continue;
        const QString why = bytes ? QStringLiteral("it is stored as bytes, not as text")
                            : name.isEmpty() ? QStringLiteral("it is empty")
                            : name == QLatin1String(".") || name == QLatin1String("..")
                                ? QStringLiteral("\".\" and \"..\" name no folder of their own")
                            : nul || name.contains(QChar(0)) ? QStringLiteral("a folder name holds no NUL character")
                            : name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
                                ? QStringLiteral("a folder name holds no \"/\" or \"\\\"")
                                : QStringLiteral("a folder name holds at most 255 bytes");
        QString shown = name;
        shown.replace(QChar(0), QStringLiteral("\\0"));
        if (shown.size() > 60)
            shown = shown.left(60) + QStringLiteral("... (%1 bytes)").arg(name.toUtf8().size());
        const qint32 id = rs.toInt(i, QStringLiteral("TunnelID"));
        const QString office_name = office.value(id);
        const QString tunnel = office.contains(id) && IsPlainFolderName(office_name)
                                   ? QStringLiteral("the tunnel %1").arg(office_name)
                                   : QStringLiteral("a tunnel (number %1)").arg(id);
        out << QStringLiteral("The replica names %1 \"%2\", which no folder can have (%3), and a tunnel's media are "
                              "kept in a folder of its name.\nGive the tunnel a name a folder can have in the field "
                              "(System Wizard, Rename Tunnel), or in the office if the office names it so too, then "
                              "synchronize again.")
                   .arg(tunnel, shown, why);
    }
    return out;
}

// The roots below which the pair's files are opened one folder at a time: the trees', and the
// year folders held open.
QStringList FieldMedia::heldRoots() const
{
    QStringList roots{rootOf(true), rootOf(false)};
    if (m_current.held)
        roots << m_current.office << m_current.replica;
    return roots;
}

QString FieldMedia::rootOf(bool office) const
{
    return office ? withSlash(IniGetSystemPath()) : withSlash(GetFolderPart(m_replicaPath));
}

QString FieldMedia::officeInspectionFolder(qint32 tunnelId, qint32 inspectionId) const
{
    const QString folder = tunnels().officeFolder(tunnelId);
    if (!IsPlainFolderName(folder))
        return GetInspectionFolder(tunnelId, inspectionId);
    return rootOf(true) + folder + QLatin1Char('/') + QString::number(DbGetInspectionYear(inspectionId)) + QLatin1Char('/');
}

QString FieldMedia::replicaTunnelName(qint32 tunnelId) const
{
    return tunnels().replicaFolder(tunnelId);
}

void FieldMedia::markTunnelFolders(qint32 tunnelId, const QString& officeFolder, const QString& replicaFolder) const
{
    FieldTunnels& step = tunnels();
    for (const QString& year : {officeFolder, replicaFolder})
        step.mark(tunnelId, year);
}

FieldTunnels& FieldMedia::tunnels() const
{
    if (m_tunnels)
        return *m_tunnels;
    FieldTunnels::Host host;
    host.replica = &m_replica;
    host.officeRoot = rootOf(true);
    host.replicaRoot = rootOf(false);
    host.moved = [this](bool office, const QString& from, const QString& to) {
        const_cast<FieldMedia*>(this)->folderMoved(office, from, to);
    };
    host.step = step;
    m_tunnels = std::make_unique<FieldTunnels>(std::move(host));
    return *m_tunnels;
}

QStringList FieldMedia::followTunnelNames(FolderSync& report, const std::function<bool(const QString&)>& mayMerge,
                                          bool beforeExchange)
{
    // The record is read first, so that it follows every folder that moves.
    if (!m_loaded)
        load();
    const QStringList problems = tunnels().follow(report, mayMerge, beforeExchange);
    writeState();
    return problems;
}

QStringList FieldMedia::finishEarlierMoves(FolderSync& report)
{
    EarlierMoves::Host host;
    host.replica = &m_replica;
    host.replicaId = m_replicaId;
    host.recordPath = m_statePath;
    host.officeRoot = rootOf(true);
    host.replicaRoot = rootOf(false);
    host.step = step;
    const QStringList left = EarlierMoves::finish(host, report);
    // The record is read again as the moves left it.
    m_loaded = false;
    return left;
}

// What was known under the folder's old name is known under its new one; to "" when where it
// went is not known: what was known of it is forgotten (the record is a help).
void FieldMedia::folderMoved(bool office, const QString& from, const QString& to)
{
    const auto under = [](const QString& key, const QString& folder) {
        return key.startsWith(folder + QLatin1Char('/'));
    };
    if (to.isEmpty()) {
        if (!office)
            m_state.removeIf([&](const auto& it) { return under(it.key(), from); });
        return;
    }
    const QString root = rootOf(office);
    const QString oldPrefix = root + from + QLatin1Char('/');
    const QString newPrefix = root + to + QLatin1Char('/');
    auto follow = [&](QString& path) {
        if (path.startsWith(oldPrefix))
            path = newPrefix + path.mid(oldPrefix.size());
    };
    auto followKey = [&](QString& key) {
        if (key.startsWith(from + QLatin1Char('/')))
            key = to + key.mid(from.size());
    };
    for (Pair* p : [&] {
             QVector<Pair*> all{&m_current};
             for (Pair& d : m_done)
                 all << &d;
             return all;
         }()) {
        follow(office ? p->officeShown : p->replicaShown);
        if (!office)
            followKey(p->key);
    }
    QHash<QString, FolderSync::Failure> failures;
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        QString path = it.key() + QLatin1Char('/');
        follow(path);
        failures.insert(path.chopped(1), it.value());
    }
    m_failures = failures;
    for (Rename& r : m_pending) {
        if (office && !r.office.isEmpty())
            follow(r.office);
        if (!office)
            followKey(r.key);
    }
    if (!office) {
        QHash<QString, QHash<QString, Entry>> state;
        for (auto it = m_state.begin(); it != m_state.end(); ++it) {
            QString key = it.key();
            // What was known under the new name was of a folder that is not there any more.
            if (under(key, to) && !under(key, from))
                continue;
            followKey(key);
            state.insert(key, it.value());
        }
        m_state = state;
    }
}
