#include "tunnelmarker.h"

#include "failurereason.h"
#include "groupshare.h"
#include "krverror.h"
#include "regularfiles.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kHead = QByteArrayLiteral("KRV tunnel folder 1\n");
constexpr qint64 kMostBytes = 4096;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The folder opened as itself, not through a link at its last name.
int openFolder(const QString& folder)
{
    return ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

KrvError markerError(const QString& folder, int error)
{
    const QString file = QDir(folder).filePath(QString::fromLatin1(kTunnelMarkerName));
    // A folder of the user's under the marker's name is never removed: said, with what to do.
    if (error == EISDIR)
        return KrvError(ErrNo::PermissionDenied,
                        QStringLiteral("The tunnel folder %1 holds a folder %2 where the program keeps a small file of "
                                       "that name, which says whose the folder is.\nMove the folder %2 elsewhere, then "
                                       "synchronize again.")
                            .arg(QDir::toNativeSeparators(folder), QString::fromLatin1(kTunnelMarkerName)));
    KrvError e(ErrNo::PermissionDenied, QStringLiteral("The tunnel folder's marker %1 could not be written: %2")
                                            .arg(QDir::toNativeSeparators(file), SystemErrorReason(error, file)));
    e.setFile(file, error);
    return e;
}

bool plainIdentity(const QString& identity)
{
    if (identity.isEmpty() || identity.size() > 512)
        return false;
    for (const QChar c : identity)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

}  // namespace

QHash<qint32, QString> TunnelIdentities(const Connection& conn)
{
    // The replication's identity of a row: the one it stores, else the one it derives from the key.
    const bool stored = conn.scalar(QStringLiteral("SELECT 1 FROM pragma_table_info('Tunnels') WHERE name = 's_GUID' "
                                                   "COLLATE NOCASE"))
                            .isValid();
    const RowSet rs = conn.query(
        stored ? QStringLiteral("SELECT TunnelID, hex(coalesce(s_GUID, CAST('~Tunnels:' || TunnelID AS BLOB))) FROM Tunnels")
               : QStringLiteral("SELECT TunnelID, hex(CAST('~Tunnels:' || TunnelID AS BLOB)) FROM Tunnels"));
    QHash<qint32, QString> out;
    QHash<QString, int> seen;
    for (int i = 0; i < rs.count(); ++i) {
        const QString identity = rs.value(i, 1).toString();
        out.insert(rs.toInt(i, QStringLiteral("TunnelID")), identity);
        ++seen[identity];
    }
    for (auto it = out.begin(); it != out.end(); ++it)
        if (seen.value(*it) != 1 || !plainIdentity(*it))
            *it = QString();
    return out;
}

std::optional<QSet<QString>> RemovedTunnelIdentities(const Connection& conn)
{
    QSet<QString> out;
    if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'repl_tombstones'")).isValid())
        return std::nullopt;
    const RowSet rs = conn.query(
        QStringLiteral("SELECT hex(guid) AS Identity FROM repl_tombstones WHERE tbl = 'Tunnels' COLLATE NOCASE"));
    for (int i = 0; i < rs.count(); ++i)
        out.insert(rs.value(i, QStringLiteral("Identity")).toString());
    return out;
}

void ForgetUnknownMarks(QHash<QString, QString>& marks, const QSet<QString>& known)
{
    for (auto it = marks.begin(); it != marks.end(); ++it)
        if (!known.contains(*it))
            it->clear();
}

QString ReadTunnelMarker(const QString& folder)
{
    const int dir = openFolder(folder);
    if (dir < 0)
        return QString();
    const int fd = OpenRegularFileAt(dir, kTunnelMarkerName, O_NOFOLLOW);
    ::close(dir);
    if (fd < 0)
        return QString();
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && st.st_nlink == 1 && st.st_size > 0 && st.st_size <= kMostBytes) {
        bytes.resize(qsizetype(st.st_size));
        const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
        bytes.resize(n < 0 ? 0 : qsizetype(n));
    }
    ::close(fd);
    if (!bytes.startsWith(kHead) || !bytes.endsWith('\n'))
        return QString();
    const QString identity = QString::fromLatin1(bytes.mid(kHead.size()).chopped(1));
    return plainIdentity(identity) ? identity : QString();
}

void WriteTunnelMarker(const QString& folder, const QString& identity)
{
    if (ReadTunnelMarker(folder) == identity)
        return;
    const int dir = openFolder(folder);
    if (dir < 0)
        throw markerError(folder, errno);
    static std::atomic<int> counter{0};
    // A passing name left by a run killed on the way (on this PC, or on another whose process had
    // this number) is taken: the next number is tried.
    QByteArray passing;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100000; ++tries) {
        passing = QByteArray(kTunnelMarkerName) + '.' + QByteArray::number(qint64(::getpid())) + '-' +
                  QByteArray::number(++counter);
        fd = CreateNewFileAt(dir, passing.constData(), O_WRONLY);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    const QByteArray bytes = kHead + identity.toLatin1() + '\n';
    if (fd < 0) {
        const int why = errno;
        ::close(dir);
        throw markerError(folder, why);
    }
    int why = 0;
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != ssize_t(bytes.size()))
        why = errno ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        why = errno;
    if (::close(fd) != 0 && why == 0)
        why = errno;
    if (why == 0 && ::renameat(dir, passing.constData(), dir, kTunnelMarkerName) != 0)
        why = errno;
    if (why != 0)
        ::unlinkat(dir, passing.constData(), 0);
    ::close(dir);
    if (why != 0)
        throw markerError(folder, why);
}

void RemoveTunnelMarker(const QString& folder)
{
    const int dir = openFolder(folder);
    if (dir < 0)
        throw markerError(folder, errno);
    const int why = ::unlinkat(dir, kTunnelMarkerName, 0) == 0 || errno == ENOENT ? 0 : errno;
    ::close(dir);
    if (why != 0)
        throw markerError(folder, why);
}

QHash<QString, QString> MarkedFolders(const QString& root)
{
    QHash<QString, QString> out;
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const QStringList names =
        QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        struct stat st {};
        if (::lstat(encoded(base + name).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        out.insert(name, ReadTunnelMarker(base + name));
    }
    return out;
}
