/*
 * Reads, writes and removes the marker file that ties a tunnel's media folder to a tunnel, and
 * works out from a database the keys such markers should hold. TunnelSetOf, TunnelFormerSetOf and
 * TunnelReadsEarliestMarkers supply the set, former and earliest arguments. ReadTunnelMarker and
 * MarkedFolders pass these through MarkerKeyIn, turning file content into keys comparable with
 * TunnelIdentities' values. Files are reached through a directory descriptor opened without
 * following a link. A marker is written under a passing name and renamed into place. A
 * process-wide atomic counts reads.
 */
#include "tunnelmarker.h"

#include "dbidentity.h"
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

// Version 1 named the tunnel's identity alone; 2 names the set first, on a line of its own.
const QByteArray kHead = QByteArrayLiteral("KRV tunnel folder 1\n");
// Version 2 content is this head, then the set on one line and the identity on the next, each line
// ending in a newline.
const QByteArray kHead2 = QByteArrayLiteral("KRV tunnel folder 2\n");
// Atomic, so reads on any thread are counted without a lock; only ReadTunnelMarker adds to it.
std::atomic<qint64> gReads{0};
// Larger files at the marker's name are never read, so a stray big file costs only a stat.
constexpr qint64 kMostBytes = 4096;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The folder opened as itself, not through a link at its last name.
int openFolder(const QString& folder)
{
    // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
    // descriptor from child processes. The result is -1 with errno set on failure, and otherwise
    // the caller must close it.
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
    // For any other errno, the message names the marker file and the system's reason, and setFile
    // attaches the path and errno to the error.
    KrvError e(ErrNo::PermissionDenied, QStringLiteral("The tunnel folder's marker %1 could not be written: %2")
                                            .arg(QDir::toNativeSeparators(file), SystemErrorReason(error, file)));
    e.setFile(file, error);
    return e;
}

// Accepts 1 to 512 characters, each a digit or upper-case A to F, which is the form SQLite's hex()
// gives: "0A1F" passes, while "0a1f" and "" fail.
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

namespace {

// The replica set the database belongs to; "" for a database of none.
QString replicaSetOf(const Connection& conn)
{
    // A database without repl_info belongs to no set.
    if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'repl_info'")).isValid())
        return QString();
    // Upper-cased before the check so that sets compare alike; a value that is not a braced GUID
    // counts as no set.
    const QString set = conn.scalar(QStringLiteral("SELECT set_guid FROM repl_info")).toString().toUpper();
    return IsBracedGuid(set) ? set : QString();
}

}  // namespace

QString TunnelSetOf(const Connection& conn)
{
    const QString set = replicaSetOf(conn);
    // When repl_info exists but holds no valid set, "" is returned; only a database without that
    // table falls back to its own identity.
    if (!set.isEmpty() ||
        conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'repl_info'")).isValid())
        return set;
    return DatabaseIdentityOf(conn);
}

QString TunnelFormerSetOf(const Connection& conn)
{
    const QString set = replicaSetOf(conn);
    const QString own = DatabaseIdentityOf(conn);
    // There is no former set without a replica set or an own identity, or when the two are equal.
    if (set.isEmpty() || own.isEmpty() || own == set)
        return QString();
    // The row as it was when the database was made replicable: one changed since (a replica's
    // exchange may bring a changed one) names nothing the office's tree was marked with.
    const bool tracked = conn.scalar(QStringLiteral("SELECT 1 FROM pragma_table_info('DatabaseIdentity') WHERE name = "
                                                    "'s_Generation' COLLATE NOCASE"))
                             .isValid();
    // Where the column exists, the own identity counts only if row 1 is found with s_Generation
    // still null.
    if (tracked && conn.scalar(QStringLiteral("SELECT 1 FROM DatabaseIdentity WHERE ID = 1 AND s_Generation IS NULL")).isNull())
        return QString();
    return own;
}

bool TunnelReadsEarliestMarkers(const Connection& conn)
{
    // Tells whether DatabaseIdentity has the named column, ignoring case.
    const auto has = [&](const char* column) {
        return conn.scalar(QStringLiteral("SELECT 1 FROM pragma_table_info('DatabaseIdentity') WHERE name = ? COLLATE NOCASE"),
                           {QString::fromLatin1(column)})
            .isValid();
    };
    if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'DatabaseIdentity'")).isValid())
        return true;
    // A table without the column (another tool's) says nothing of it: born, the reading that
    // takes fewer folders.
    if (!has("Gained"))
        return false;
    // With s_Generation present, row 1 must also be unchanged; without it, Gained = 1 in row 1 is
    // enough.
    return conn
        .scalar(has("s_Generation")
                    ? QStringLiteral("SELECT 1 FROM DatabaseIdentity WHERE ID = 1 AND Gained = 1 AND s_Generation IS NULL")
                    : QStringLiteral("SELECT 1 FROM DatabaseIdentity WHERE ID = 1 AND Gained = 1"))
        .isValid();
}

QString MarkerKey(const QString& set, const QString& identity)
{
    if (identity.isEmpty())
        return QString();
    // Set "{S}" with identity "0A" gives "{S}:0A", an empty set gives "0A", and an empty identity
    // gives "" whatever the set.
    return set.isEmpty() ? identity : set + QLatin1Char(':') + identity;
}

QString MarkerKeyIn(const QString& marker, const QString& set, const QString& former, bool earliest)
{
    // A marker in the earliest form belongs to the reader's set only when earliest is set;
    // otherwise it names nothing.
    if (IsEarlierMarker(marker))
        return earliest ? MarkerKey(set, marker) : QString();
    // A marker of the former set is re-keyed: with former "{F}" and set "{S}", "{F}:0A" becomes
    // "{S}:0A". Any other marker is returned unchanged.
    if (!former.isEmpty() && !set.isEmpty() && marker.startsWith(former + QLatin1Char(':')))
        return MarkerKey(set, marker.mid(former.size() + 1));
    return marker;
}

bool IsEarlierMarker(const QString& marker)
{
    // The colon separates set from identity, so non-empty text without one is in the earliest
    // form.
    return !marker.isEmpty() && !marker.contains(QLatin1Char(':'));
}

qint64 TunnelMarkerReads()
{
    return gReads.load();
}

QHash<qint32, QString> TunnelIdentities(const Connection& conn)
{
    const QString set = TunnelSetOf(conn);
    // The replication's identity of a row: the one it stores, else the one it derives from the key.
    const bool stored = conn.scalar(QStringLiteral("SELECT 1 FROM pragma_table_info('Tunnels') WHERE name = 's_GUID' "
                                                   "COLLATE NOCASE"))
                            .isValid();
    // Rows without a stored identity get one built from the table name and key, hex-encoded like
    // the stored ones, so both compare as hex text.
    const RowSet rs = conn.query(
        stored ? QStringLiteral("SELECT TunnelID, hex(coalesce(s_GUID, CAST('~Tunnels:' || TunnelID AS BLOB))) FROM Tunnels")
               : QStringLiteral("SELECT TunnelID, hex(CAST('~Tunnels:' || TunnelID AS BLOB)) FROM Tunnels"));
    QHash<qint32, QString> out;
    // seen counts each identity's occurrences so that the second pass can blank shared ones.
    QHash<QString, int> seen;
    for (int i = 0; i < rs.count(); ++i) {
        const QString identity = rs.value(i, 1).toString();
        out.insert(rs.toInt(i, QStringLiteral("TunnelID")), identity);
        ++seen[identity];
    }
    // A database with neither a set nor an identity of its own (made before, and read-only) names
    // none: its tunnels' identities start alike in every database.
    for (auto it = out.begin(); it != out.end(); ++it)
        *it = set.isEmpty() || seen.value(*it) != 1 || !plainIdentity(*it) ? QString() : MarkerKey(set, *it);
    return out;
}

std::optional<QSet<QString>> RemovedTunnelIdentities(const Connection& conn)
{
    QSet<QString> out;
    // Without repl_tombstones there is no list at all, which nullopt keeps apart from an empty
    // list.
    if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'repl_tombstones'")).isValid())
        return std::nullopt;
    const RowSet rs = conn.query(
        QStringLiteral("SELECT hex(guid) AS Identity FROM repl_tombstones WHERE tbl = 'Tunnels' COLLATE NOCASE"));
    const QString set = TunnelSetOf(conn);
    for (int i = 0; i < rs.count(); ++i)
        out.insert(MarkerKey(set, rs.value(i, QStringLiteral("Identity")).toString()));
    return out;
}

void ForgetUnknownMarks(QHash<QString, QString>& marks, const QSet<QString>& known)
{
    // Values are cleared, not erased, so every folder stays listed but with no key.
    for (auto it = marks.begin(); it != marks.end(); ++it)
        if (!known.contains(*it))
            it->clear();
}

QString ReadTunnelMarker(const QString& folder, const QString& set, const QString& former, bool earliest)
{
    // Counted before any check, so a read that finds nothing still counts.
    ++gReads;
    const int dir = openFolder(folder);
    if (dir < 0)
        return QString();
    // Opened through the directory descriptor with O_NOFOLLOW, so the file sought lies in the
    // folder just opened; that descriptor is no longer needed afterwards.
    const int fd = OpenRegularFileAt(dir, kTunnelMarkerName, O_NOFOLLOW);
    ::close(dir);
    if (fd < 0)
        return QString();
    struct stat st {};
    QByteArray bytes;
    // Only a non-empty file with a single link and at most kMostBytes is read. A short read keeps
    // what arrived, and a failed read keeps nothing.
    if (::fstat(fd, &st) == 0 && st.st_nlink == 1 && st.st_size > 0 && st.st_size <= kMostBytes) {
        bytes.resize(qsizetype(st.st_size));
        const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
        bytes.resize(n < 0 ? 0 : qsizetype(n));
    }
    ::close(fd);
    // Every accepted form ends in a newline, so an unread or truncated file gives "".
    if (!bytes.endsWith('\n'))
        return QString();
    if (bytes.startsWith(kHead2)) {
        // After the head, the final newline is dropped and the rest is split; "{S}\n0A\n" gives
        // "{S}" and "0A", and any count other than two lines is refused.
        const QList<QByteArray> lines = bytes.mid(kHead2.size()).chopped(1).split('\n');
        if (lines.size() != 2)
            return QString();
        const QString markSet = QString::fromLatin1(lines[0]);
        const QString identity = QString::fromLatin1(lines[1]);
        if (!IsBracedGuid(markSet) || !plainIdentity(identity))
            return QString();
        // The pair is read for the caller's set, so a former set's marker maps onto the current
        // set.
        return MarkerKeyIn(MarkerKey(markSet, identity), set, former, earliest);
    }
    if (!bytes.startsWith(kHead))
        return QString();
    const QString identity = QString::fromLatin1(bytes.mid(kHead.size()).chopped(1));
    if (!plainIdentity(identity))
        return QString();
    // A version 1 marker is returned raw when no set is given; otherwise MarkerKeyIn keeps it only
    // when earliest is set.
    return set.isEmpty() ? identity : MarkerKeyIn(identity, set, former, earliest);
}

void WriteTunnelMarker(const QString& folder, const QString& key)
{
    // An earlier version's marker of the same tunnel is written again in the new form.
    if (ReadTunnelMarker(folder) == key)
        return;
    const int dir = openFolder(folder);
    if (dir < 0)
        throw markerError(folder, errno);
    // Static and atomic, so every attempt in this process, on any thread, gets a new suffix.
    static std::atomic<int> counter{0};
    // A passing name left by a run killed on the way (on this PC, or on another whose process had
    // this number) is taken: the next number is tried.
    QByteArray passing;
    int fd = -1;
    // Each try uses the process id and the next counter value. Only EEXIST moves on to another
    // try; after 100000 tries fd stays -1.
    for (int tries = 0; fd < 0 && tries < 100000; ++tries) {
        passing = QByteArray(kTunnelMarkerName) + '.' + QByteArray::number(qint64(::getpid())) + '-' +
                  QByteArray::number(++counter);
        fd = CreateNewFileAt(dir, passing.constData(), O_WRONLY);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // A key with a colon is written in version 2 form: "{S}:0A" becomes the second head, "{S}\n"
    // and "0A\n". A key without a colon is written in version 1 form.
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    const QByteArray bytes = colon < 0 ? kHead + key.toLatin1() + '\n'
                                       : kHead2 + key.left(colon).toLatin1() + '\n' + key.mid(colon + 1).toLatin1() + '\n';
    if (fd < 0) {
        // errno is saved before close can change it.
        const int why = errno;
        ::close(dir);
        throw markerError(folder, why);
    }
    int why = 0;
    // A short write that leaves errno at 0 is reported as ENOSPC, so the error always has a cause.
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != ssize_t(bytes.size()))
        why = errno ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        why = errno;
    if (::close(fd) != 0 && why == 0)
        why = errno;
    // renameat replaces any existing marker in one step, so a reader sees either the old file or
    // the new one.
    if (why == 0 && ::renameat(dir, passing.constData(), dir, kTunnelMarkerName) != 0)
        why = errno;
    // On any failure the passing file is removed.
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
    // A marker that is already gone counts as removed; any other failure keeps its errno for the
    // error.
    const int why = ::unlinkat(dir, kTunnelMarkerName, 0) == 0 || errno == ENOENT ? 0 : errno;
    ::close(dir);
    if (why != 0)
        throw markerError(folder, why);
}

QHash<QString, QString> MarkedFolders(const QString& root, const QString& set, const QString& former, bool earliest)
{
    QHash<QString, QString> out;
    // base always ends in a slash so that names can be appended directly.
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const QStringList names =
        QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        struct stat st {};
        // lstat checks each entry again without following links; one that is no longer a real
        // folder is skipped.
        if (::lstat(encoded(base + name).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Every real folder is listed, with "" when it holds no readable marker.
        out.insert(name, ReadTunnelMarker(base + name, set, former, earliest));
    }
    return out;
}
