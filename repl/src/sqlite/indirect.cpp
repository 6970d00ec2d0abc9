// The indirect exchange. A message is a SQLite file in the partner synchronizer's drop box: a snapshot of the
// sender's replica (closed at a generation, so everything changed later is sent next time) with a
// repl_message row that says who sent it, to whom, and whether changes are wanted back. The partner applies
// it with the ordinary exchange, importing from the snapshot, and answers with a snapshot of its own (or a
// bare acknowledgement when nothing is wanted back). The answer carries the losers of the conflicts that
// exchange decided, which the sender keeps too, as after a direct exchange in one direction (the copy the
// exchange wrote into the snapshot goes with it). Messages are written under a temporary name and renamed,
// so a partner never sees half a message from its writer; but a message may be carried by a stick or a share, and
// a copy stopped by a full disk or a byte changed on the way must never be applied. So the sender seals it: after
// the database come a mark, the length of the database and its SHA-256 digest. The receiver checks the seal before
// it reads anything of the message; a message of the format before the seal is checked as far as SQLite can.
// A message may be met again (copied twice, or left by a receiver killed before it removed it): it is applied again,
// its answer replaces the older one, and the versions an application set aside are kept under the request's own id,
// so every answer to it carries them. One look at a drop box at a time: a look holds the box's lock (looklock.h).
// A message is another party's file: SQLite reads only a copy of it made in a private folder of the look (what it
// reads is what the seal covers, and no journal put beside the message is ever played into it), and an answer goes
// only to the drop box a direct exchange told for the sender, and only where the request names that box as where
// its sender looks now, never to another folder a message names. What a step publishes into a box comes after the
// record of it: a request's history row before the request, an answer's changes and its row in one transaction.
#include "looklock.h"
#include "maintenance.h"
#include "replshared.h"
#include "sqlitedb.h"
#include "../utilities.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Varnock::Store {

using Sql::Db;
using Sql::fail;
using Sql::Failure;
using Sql::Stmt;

namespace {

const QString kMessageSuffix = QStringLiteral(".vmsg");
const QString kRequest = QStringLiteral("request");
const QString kReply = QStringLiteral("reply");
const QString kAck = QStringLiteral("ack");
const QString kZeroGuid = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
constexpr int kIndirect = 1;   // connection type of the history

std::function<void(const char*)> g_lookHook;

void reached(const char* step)
{
    if (g_lookHook)
        g_lookHook(step);
}

// The form of a message: 2 is sealed and says so in repl_message.format; a message without that column is of form 1.
constexpr int kMessageFormat = 2;

struct Message {
    QString exchangeId, kind, fromSync, fromDropbox, toSync, replyTo, setId, replicaId;
    int direction = 0;
};

const char* const kMessageTable =
    "CREATE TABLE repl_message (exchange_guid TEXT, kind TEXT, from_sync TEXT, from_dropbox TEXT, to_sync TEXT, "
    "direction INTEGER, reply_to TEXT, set_guid TEXT, replica_guid TEXT, sent TEXT, format INTEGER)";

void writeMessageRow(Db& db, const Message& m)
{
    db.exec(QString::fromLatin1(kMessageTable));
    Stmt s(db, QStringLiteral("INSERT INTO repl_message VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    s.bind(1, m.exchangeId).bind(2, m.kind).bind(3, m.fromSync).bind(4, m.fromDropbox).bind(5, m.toSync);
    s.bind(6, qint64(m.direction)).bind(7, m.replyTo).bind(8, m.setId).bind(9, m.replicaId);
    s.bind(10, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)).bind(11, qint64(kMessageFormat)).run();
}

// The seal after a message's database: this mark, the database's length (8 bytes, big-endian) and its SHA-256.
const QByteArray kSealMark("Varnock msg seal", 16);
constexpr qint64 kSealSize = 16 + 8 + 32;

QByteArray bigEndian64(quint64 v)
{
    QByteArray b(8, '\0');
    for (int i = 7; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xff);
    return b;
}

quint64 readBigEndian(const QByteArray& b, int at, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The SHA-256 of the first length bytes of f (read from its start); empty when they cannot all be read.
QByteArray digestOf(QFile& f, qint64 length)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.seek(0))
        return {};
    QByteArray chunk;
    for (qint64 left = length; left > 0;) {
        chunk = f.read(std::min<qint64>(left, 1 << 20));
        if (chunk.isEmpty())
            return {};
        h.addData(chunk);
        left -= chunk.size();
    }
    return h.result();
}

// Seals the message written at path (closed by SQLite): every write and the sync checked, so a full disk is told.
void seal(const QString& path)
{
    QFile f;
    const auto failed = [&] {
        return Failure{Result::AccessDenied, QStringLiteral("%1 could not be written: %2").arg(path, f.errorString())};
    };
    // Never through a link put in its place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !f.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be written: %2")
                                                .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    const qint64 length = f.size();
    const QByteArray digest = digestOf(f, length);
    if (digest.isEmpty())
        throw failed();
    const QByteArray trailer = kSealMark + bigEndian64(quint64(length)) + digest;
    if (!f.seek(length) || f.write(trailer) != trailer.size() || !f.flush())
        throw failed();
    if (::fsync(f.handle()) != 0)
        throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be written: %2")
                                                .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
}

// What the check of a message file found: the length of its database (sealed or not), or why it is refused.
struct Checked {
    bool whole = false;
    qint64 length = 0;
    QByteArray digest;      // the sealed digest of its database; empty for a message of the earlier form
    QString why;            // why it is refused, in plain words
    bool writtenHere = false;   // refused because this program wrote into it (an earlier version, applying it)
};

// Opens f, an entry of a drop box, to read as openBoxEntry does; false with why in what.
bool openEntry(QFile& f, QString* what)
{
    const int fd = openBoxEntry(f.fileName(), what);
    if (fd < 0)
        return false;
    if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    *what = f.errorString();
    return false;
}

// The header's file change counter of the SQLite database at path; -1 when it cannot be read.
qint64 changeCounter(const QString& path)
{
    QFile f(path);
    QString what;
    if (!openEntry(f, &what))
        return -1;
    const QByteArray header = f.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return -1;
    return qint64(readBigEndian(header, 24, 4));
}

// The form a message's own row says it has (1 without the column); 0 when the row cannot be read.
int formatOf(Db& db)
{
    try {
        const bool has = db.scalarInt(QStringLiteral("SELECT count(*) FROM pragma_table_info('repl_message') "
                                                     "WHERE name = 'format'")) > 0;
        if (!has)
            return db.tableExists(QStringLiteral("main"), QStringLiteral("repl_message")) ? 1 : 0;
        return int(db.scalarInt(QStringLiteral("SELECT coalesce(max(format), 0) FROM repl_message")));
    } catch (const Failure&) {
        return 0;
    }
}

// Whether SQLite wrote into a sealed message after its sender sealed it, as an earlier version of this program did
// into a message it failed to apply (it worked on the message itself). Its sender's writing leaves the header's change
// counter at 2 (the copy VACUUM INTO makes, or the empty file of an acknowledgement, then the writes of its own row),
// and at 3 when it carries set-aside versions; every later write raises it, and nothing on the way does that and
// keeps the header a database's. False when the database in it cannot be read so far.
bool writtenAfterSealing(const QString& path)
{
    const qint64 counter = changeCounter(path);   // read and closed before SQLite opens the file
    if (counter < 0)
        return false;
    try {
        Db db;
        db.open(path, true);
        if (formatOf(db) < kMessageFormat)
            return false;
        const bool carries = db.tableExists(QStringLiteral("main"), QStringLiteral("repl_message_conflicts"));
        return counter > 2 + (carries ? 1 : 0);
    } catch (const Failure&) {
        return false;
    }
}

const QString kWrittenHere = QStringLiteral("its database was written into after its sender sealed it, as an earlier "
                                            "version of this program did to a message it failed to apply");

// Why the look's copy of a message could not be written, in plain words.
QString whyNotCopied(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("the disk that holds the drop box is full (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    if (error == EROFS)
        return QStringLiteral("the drop box is on a disk that may only be read");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Thrown where the look cannot make its copy of the message at path: the message waits in the box.
Failure notCopied(const QString& path, const QString& why)
{
    return Failure{Result::AccessDenied,
                   QStringLiteral("The message file %1 could not be read into the look's own copy: %2. Nothing of it was "
                                  "applied; it waits in the drop box for the next look.")
                       .arg(QDir::toNativeSeparators(path), why)};
}

// The first length bytes of f (the message at path, read from its start) into the new file to, and their SHA-256;
// empty when they cannot all be read. A failed write throws: the disk here is full or may not be written. Room for
// the copy is looked for before a byte is written.
QByteArray copyInto(QFile& f, const QString& path, qint64 length, const QString& to)
{
    struct statvfs room {};
    if (::statvfs(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), &room) == 0 && room.f_frsize > 0 &&
        qint64(room.f_bavail) < length / qint64(room.f_frsize) + 1)
        throw notCopied(path, QStringLiteral("it is %1 bytes long, and the disk that holds the drop box has room for "
                                             "%2 bytes only")
                                  .arg(length)
                                  .arg(qint64(room.f_bavail) * qint64(room.f_frsize)));
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 || !f.seek(0)) {
        const int error = errno;
        if (out >= 0)
            ::close(out);
        throw notCopied(path, whyNotCopied(error));
    }
    const std::unique_ptr<const int, void (*)(const int*)> closeOut(&out, [](const int* fd) { ::close(*fd); });
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (qint64 left = length; left > 0;) {
        const QByteArray chunk = f.read(std::min<qint64>(left, 1 << 20));
        if (chunk.isEmpty())
            return {};
        h.addData(chunk);
        for (qint64 at = 0; at < chunk.size();) {
            const ssize_t n = ::write(out, chunk.constData() + at, size_t(chunk.size() - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw notCopied(path, whyNotCopied(n < 0 ? errno : ENOSPC));
            at += n;
        }
        left -= chunk.size();
    }
    return h.result();
}

// Whether the SQLite header of a sealed message bears out the length its seal gives, checked before anything is
// copied: a header that disagrees (or none) refuses the message at once, however long it claims to be. Why not, or
// empty when they agree.
QString headerDisagrees(QFile& f, qint64 length)
{
    if (!f.seek(0))
        return QStringLiteral("it cannot be read (%1)").arg(f.errorString());
    const QByteArray header = f.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return QStringLiteral("its header is not that of a message file");
    qint64 pageSize = qint64(readBigEndian(header, 16, 2));
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return QStringLiteral("its header is not that of a message file");
    const qint64 pages = qint64(readBigEndian(header, 28, 4));
    // Every writer of a sealed message keeps the header's own count of pages (valid for its change counter).
    if (pages <= 0 || header.mid(24, 4) != header.mid(92, 4) || pages * pageSize != length)
        return QStringLiteral("its seal gives its database %1 bytes, which its header (%2 pages of %3 bytes) does not "
                              "bear out")
            .arg(length)
            .arg(pages)
            .arg(pageSize);
    return {};
}

// Checks a message file whole before anything of it is read as a database: its seal, or (a message of the form
// before the seal) its header, its length and SQLite's own check of its pages. The message is another party's file,
// read once into copy (a new file in a folder of this look alone), and SQLite reads only that copy: what it reads is
// what was checked, and no journal someone put beside the message is ever rolled into it. A sealed message's copy
// holds its database alone; the exchange may write into it.
Checked checkMessage(const QString& path, const QString& copy)
{
    Checked c;
    QFile f(path);
    QString what;
    if (!openEntry(f, &what)) {
        c.why = QStringLiteral("it is %1").arg(what);
        return c;
    }
    const qint64 size = f.size();
    if (size == 0) {
        c.why = QStringLiteral("it is empty");
        return c;
    }
    bool sealed = false;
    qint64 length = size;
    QByteArray trailer;
    if (size >= kSealSize && f.seek(size - kSealSize)) {
        trailer = f.read(kSealSize);
        sealed = trailer.size() == kSealSize && trailer.startsWith(kSealMark);
        if (sealed)
            length = qint64(readBigEndian(trailer, 16, 8));
    }
    if (sealed) {
        c.why = headerDisagrees(f, length);
        if (!c.why.isEmpty())
            return c;
    }
    if (sealed && length != size - kSealSize) {
        if (length < size)
            copyInto(f, path, length, copy);   // for the refusal to read what it can of its row
        c.why = QStringLiteral("it is %1 bytes long where its sender wrote %2").arg(size).arg(length + kSealSize);
        return c;
    }
    const QByteArray digest = copyInto(f, path, length, copy);
    f.close();
    if (sealed) {
        if (digest != trailer.mid(24)) {
            c.writtenHere = !digest.isEmpty() && writtenAfterSealing(copy);
            c.why = c.writtenHere ? kWrittenHere
                                  : QStringLiteral("its content is not what its sender wrote (changed on the way)");
            return c;
        }
        c.whole = true;
        c.length = length;
        c.digest = digest;
        return c;
    }
    // No seal: a message of the earlier form, or a sealed one cut short.
    QByteArray header;
    {
        QFile read(copy);
        if (!digest.isEmpty() && read.open(QIODevice::ReadOnly))
            header = read.read(100);
    }
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16))) {
        c.why = size < 100 ? QStringLiteral("it is cut short (%1 bytes)").arg(size)
                           : QStringLiteral("its header is not that of a message file");
        return c;
    }
    qint64 pageSize = qint64(readBigEndian(header, 16, 2));
    if (pageSize == 1)
        pageSize = 65536;
    const qint64 pages = qint64(readBigEndian(header, 28, 4));
    const bool sized = pages > 0 && header.mid(24, 4) == header.mid(92, 4);
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        c.why = QStringLiteral("its header is not that of a message file");
        return c;
    }
    if (sized && size < pages * pageSize) {
        c.why = QStringLiteral("it is cut short (%1 of %2 bytes)").arg(size).arg(pages * pageSize);
        return c;
    }
    if ((sized && size != pages * pageSize) || size % pageSize != 0) {
        c.why = QStringLiteral("its length (%1 bytes) is not that of a message file").arg(size);
        return c;
    }
    try {
        Db db;
        db.open(copy, true);
        const int format = formatOf(db);
        if (format >= kMessageFormat) {
            db.close();
            // Pages SQLite added write over the seal.
            c.writtenHere = writtenAfterSealing(copy);
            c.why = c.writtenHere ? kWrittenHere
                                  : QStringLiteral("it is cut short (the check its sender wrote at its end is missing)");
            return c;
        }
        Stmt q(db, QStringLiteral("PRAGMA quick_check"));
        const QString result = q.step() ? q.text(0) : QString();
        if (result != QLatin1String("ok")) {
            c.why = QStringLiteral("SQLite finds it damaged (%1)").arg(result);
            return c;
        }
    } catch (const Failure& e) {
        c.why = QStringLiteral("SQLite cannot read it (%1)").arg(QString(e.text).replace(copy, path));
        return c;
    }
    c.whole = true;
    c.length = size;
    return c;
}

// Changed within this long ago, a message file that fails its check is taken for one still being written.
constexpr qint64 kSettleMs = 3000;
constexpr int kLookMs = 250;

// Whether someone is still writing the file (a copy to the drop box not finished): its size or time moves, or it
// was written a moment ago by the share's clock (now, as the look's lock has it), or after that.
bool stillBeingWritten(const QString& path, const QDateTime& now)
{
    QFileInfo before(path);
    const QDateTime changed = before.lastModified();
    if (!changed.isValid() || changed.msecsTo(now) < kSettleMs)
        return true;
    QThread::msleep(kLookMs);
    QFileInfo after(path);
    return !after.exists() || after.size() != before.size() || after.lastModified() != changed;
}

const QString kApplying = QStringLiteral(".applying");

// What a file is (device, inode, size, time), so a message is removed only when it is still the one applied.
struct Seen {
    bool valid = false;
    struct stat st {};
};

Seen seen(const QString& path)
{
    Seen s;
    s.valid = ::stat(QFile::encodeName(path).constData(), &s.st) == 0;
    return s;
}

bool sameFile(const Seen& a, const Seen& b)
{
    return a.valid && b.valid && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
           a.st.st_size == b.st.st_size && a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec &&
           a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec;
}

// Working copies that a look of an earlier version, killed before it ended, left in the box (a look now works in a
// private folder, which removeLeftPassingFiles() takes): none is in use while this look holds the box. One named
// without a process is left while it may still be written.
void removeLeftWorkingCopies(const QDir& box, const QDateTime& now)
{
    const QStringList names = box.entryList({QStringLiteral(".*") + kApplying, QStringLiteral(".*") + kApplying +
                                             QStringLiteral("-journal")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    const QRegularExpression ours(QStringLiteral("\\.\\d+-[0-9a-f]{8}([0-9a-f]{8})?\\.applying(-journal)?$"));
    for (const QString& n : names) {
        const QString path = box.filePath(n);
        if (ours.match(n).hasMatch() || QFileInfo(path).lastModified().secsTo(now) > 600)
            QFile::remove(path);
    }
}

// Why the entry at path of a drop box is left as it is: it is no plain file (a link, a pipe, a folder), or beside it
// is a journal of SQLite's that is none. Empty for a file to look at.
QString notAMessage(const QString& path)
{
    QString what;
    struct stat st {};
    const int fd = openBoxEntry(path, &what);
    if (fd < 0 && !(::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)))
        return QStringLiteral("The drop box %1 holds %2, which is %3, not a message file. It was left as it is: remove "
                              "it from the drop box.")
            .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), QDir::toNativeSeparators(path), what);
    if (fd >= 0)
        ::close(fd);   // a plain file it may not read is refused by its check, as one damaged
    for (const char* beside : {"-journal", "-wal"}) {
        const QString other = path + QLatin1String(beside);
        if (::lstat(QFile::encodeName(other).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return QStringLiteral("The drop box %1 holds %2 beside the message file %3, and it is not a plain file. The "
                                  "message was left as it is: remove %2 from the drop box.")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), QDir::toNativeSeparators(other),
                     QDir::toNativeSeparators(path));
    }
    return {};
}

// An exchange as this program names it: a GUID in braces. A name a message gives is checked before it names a file.
bool isExchangeId(const QString& text)
{
    static const QRegularExpression guid(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return guid.match(text).hasMatch();
}

bool readMessage(const QString& path, Message* m)
{
    try {
        Db db;
        db.open(path, true);
        Stmt s(db, QStringLiteral("SELECT exchange_guid, kind, from_sync, from_dropbox, to_sync, direction, reply_to, "
                                  "set_guid, replica_guid FROM repl_message"));
        if (!s.step())
            return false;
        m->exchangeId = s.text(0);
        m->kind = s.text(1);
        m->fromSync = s.text(2);
        m->fromDropbox = s.text(3);
        m->toSync = s.text(4);
        m->direction = int(s.integer(5));
        m->replyTo = s.text(6);
        m->setId = s.text(7);
        m->replicaId = s.text(8);
        return true;
    } catch (const Failure&) {
        return false;   // not a message, or one still being written by someone else
    }
}

// A request is named by its exchange; an answer by the exchange it answers, so even an answer damaged past reading
// tells which exchange of its receiver it belongs to.
const QString kAnswerMark = QStringLiteral(".answer");

bool isAnswer(const Message& m)
{
    return m.kind == kReply || m.kind == kAck;
}

bool namesItsExchange(const Message& m)
{
    return isExchangeId(m.exchangeId) && (!isAnswer(m) || isExchangeId(m.replyTo));
}

QString messageFileName(const Message& m)
{
    QString bare = isAnswer(m) ? m.replyTo : m.exchangeId;
    if (!isExchangeId(bare))
        throw Failure{Result::DamagedMessage, QStringLiteral("\"%1\" is not an exchange of this program.").arg(bare)};
    bare.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    return bare + (isAnswer(m) ? kAnswerMark : QString()) + kMessageSuffix;
}

// The losers the exchanges of an applied request kept for its sender (every application of it: a request met again
// finds what an earlier one set aside), read from the receiver's replica, into the answer for the sender to keep.
struct Carried {
    QString replica, request;
};

const char* const kCarriedTable = "repl_message_conflicts";

void carryConflicts(Db& db, const Carried& c)
{
    Sql::attach(db, c.replica, QStringLiteral("home"));
    {
        // One of each, should two applications have set the same version aside.
        Stmt s(db, QStringLiteral("CREATE TABLE %1 AS SELECT tbl, guid, reason, loser_deleted, row_data, min(at) AS at "
                                  "FROM home.repl_conflicts WHERE exchange_guid = ? "
                                  "GROUP BY tbl, guid, reason, loser_deleted, row_data ORDER BY min(id)")
                       .arg(QLatin1String(kCarriedTable)));
        s.bind(1, c.request).run();
    }
    db.exec(QStringLiteral("DETACH DATABASE home"));
}

// The number of versions set aside under an exchange in path's replica, as an answer carries them.
int conflictsOf(const QString& path, const QString& exchangeId)
{
    Db db;
    db.open(path, true);
    Stmt s(db, QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM repl_conflicts WHERE exchange_guid = ? "
                              "GROUP BY tbl, guid, reason, loser_deleted, row_data)"));
    s.bind(1, exchangeId);
    return s.step() ? int(s.integer(0)) : 0;
}

// Keeps in path's replica the losers an answer carries, under the exchange as its history names it; their number.
int keepCarried(const QString& path, const QString& message, const QString& exchangeId)
{
    Db db;
    db.open(path);
    Sql::attach(db, message, QStringLiteral("msg"));
    if (!db.tableExists(QStringLiteral("msg"), QLatin1String(kCarriedTable)))
        return 0;
    // Once only, should the answer be applied again after a failure further on.
    Stmt s(db, QStringLiteral("INSERT INTO main.repl_conflicts (tbl, guid, exchange_guid, reason, loser_deleted, "
                              "row_data, at) SELECT c.tbl, c.guid, ?1, c.reason, c.loser_deleted, c.row_data, c.at "
                              "FROM msg.%1 c WHERE NOT EXISTS (SELECT 1 FROM main.repl_conflicts k WHERE "
                              "k.exchange_guid = ?1 AND k.tbl IS c.tbl AND k.guid IS c.guid AND k.reason IS c.reason "
                              "AND k.at IS c.at)")
                   .arg(QLatin1String(kCarriedTable)));
    s.bind(1, exchangeId).run();
    return int(db.scalarInt(QStringLiteral("SELECT count(*) FROM msg.%1").arg(QLatin1String(kCarriedTable))));
}

// Writes message m into outbox; with a snapshot of path's replica unless it is an acknowledgement.
void writeMessage(const QString& path, Message m, const QString& outbox, const Carried* carried = nullptr)
{
    if (!QFileInfo(outbox).isDir())
        throw Failure{Result::AccessDenied,
                      QStringLiteral("The drop box %1 cannot be reached (it is no folder here).")
                          .arg(QDir::toNativeSeparators(outbox))};
    const QString target = QDir(outbox).filePath(messageFileName(m));
    removeLeftPassingFiles(outbox);
    // SQLite makes the message, reopens it and its journal by name: in a folder of this process alone, as the
    // outbox is another party's.
    PrivateFolder work;
    if (!work.make(target))
        throw Failure{Result::AccessDenied, QStringLiteral("%1 cannot be written: %2")
                                                .arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
    const QString name = QFileInfo(target).fileName();
    const QString temp = work.filePath(name);
    // Made as a new file of the folder is; held open so only this very file is shared.
    const int made = CreateNewFile(temp, O_RDWR);
    if (made < 0)
        throw Failure{Result::AccessDenied,
                      QStringLiteral("%1 cannot be written: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
    const std::unique_ptr<const int, void (*)(const int*)> closeMade(&made, [](const int* fd) { ::close(*fd); });
    // Once the sender's generation is closed, SQLite writes only the message, in the box: a full disk there is said
    // so in plain words.
    bool intoTheBox = m.kind == kAck;
    try {
        if (m.kind == kAck) {
            sqlite3* raw = nullptr;
            const int rc = sqlite3_open_v2(NoFollowSqliteName(temp).constData(), &raw,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
            sqlite3_close_v2(raw);
            if (rc != SQLITE_OK)
                throw Failure{Sql::resultOf(rc), QStringLiteral("%1 cannot be written.").arg(target)};
            Db db;
            db.open(temp);
            if (carried)
                carryConflicts(db, *carried);
            writeMessageRow(db, m);
            reached("writing");
        } else {
            qint64 closed = 0;
            {
                // Close the generation: what the snapshot holds up to it is sent now, later changes next time.
                Db src;
                src.open(path);
                bringUp(src);
                {
                    // Its own block: VACUUM refuses to run while the reading statement is still open.
                    Sql::Transaction tx(src);
                    closed = src.scalarInt(QStringLiteral("SELECT generation FROM repl_info"));
                    m.setId = QString();
                    Stmt i(src, QStringLiteral("SELECT set_guid, replica_guid FROM repl_info"));
                    if (i.step()) {
                        m.setId = i.text(0);
                        m.replicaId = i.text(1);
                    }
                    src.exec(QStringLiteral("UPDATE repl_info SET generation = generation + 1"));
                    tx.commit();
                    intoTheBox = true;
                }
                Stmt v(src, QStringLiteral("VACUUM INTO ?"));
                v.bind(1, temp).run();
            }
            Db db;
            db.open(temp);
            db.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
            if (carried)
                carryConflicts(db, *carried);
            db.exec(QStringLiteral("BEGIN IMMEDIATE"));
            Stmt g(db, QStringLiteral("UPDATE repl_info SET generation = ?"));
            g.bind(1, closed).run();
            db.exec(QStringLiteral("PRAGMA user_version = 0"));
            db.exec(QStringLiteral("PRAGMA application_id = 0"));
            // The partner learns who manages the sender and where answers go.
            Stmt r(db, QStringLiteral("UPDATE repl_replicas SET synchronizer_guid = ? "
                                      "WHERE replica_guid = (SELECT replica_guid FROM repl_info)"));
            r.bind(1, m.fromSync).run();
            db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS repl_transport (transporter_guid TEXT PRIMARY KEY, "
                                   "defunct INTEGER NOT NULL DEFAULT 0, address TEXT, name TEXT)"));
            if (!m.fromDropbox.isEmpty()) {
                Stmt t(db, QStringLiteral("INSERT OR REPLACE INTO repl_transport VALUES (upper(?), 0, ?, 'dropbox')"));
                t.bind(1, m.fromSync).bind(2, m.fromDropbox).run();
            }
            writeMessageRow(db, m);
            reached("writing");
            db.exec(QStringLiteral("COMMIT"));
        }
    } catch (const Failure& f) {
        if (!intoTheBox || (f.sqliteCode & 0xff) != SQLITE_FULL)
            throw;
        throw Failure{f.result, QStringLiteral("%1 could not be written: %2")
                                    .arg(QDir::toNativeSeparators(target), whyNotCopied(ENOSPC))};
    }
    seal(temp);
    // An answer to a request met again replaces the older answer: the newer holds all of it.
    if (!work.moveInto(made, name, target, true))
        throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be written: %2")
                                                .arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
}

qint32 nicknameOfSynchronizer(const QString& path, const QString& sync)
{
    QVector<Member> list;
    if (members(path, &list) < 0)
        return 0;
    for (const Member& m : list)
        if (m.synchronizerId.compare(sync, Qt::CaseInsensitive) == 0)
            return m.nickname;
    return 0;
}

void check(int r, const QString& text)
{
    if (r < 0)
        throw Failure{r, text};
}

// Replaces the history row the exchange wrote (under its own id) by the row of the indirect exchange, as one step:
// a look killed on the way leaves one row or the other, never both nor none.
void rewriteHistory(const QString& path, const QString& writtenId, const Exchange& e)
{
    Db db;
    openToWrite(db, path);
    Sql::Transaction tx(db);
    if (writtenId.compare(e.exchangeId, Qt::CaseInsensitive) != 0) {
        Stmt d(db, QStringLiteral("DELETE FROM repl_history WHERE exchange_guid = ?"));
        d.bind(1, writtenId).run();
    }
    writeHistory(db, QStringLiteral("main"), e);
    tx.commit();
}

int mirrored(int direction)
{
    return direction == Direction::Export ? Direction::Import : direction == Direction::Import ? Direction::Export : direction;
}

}  // namespace

int sendMessage(const QString& path, const QString& fromSync, const QString& fromDropbox, const QString& toSync,
                const QString& outbox, int direction, QString* exchangeId, QString* error, int connectionType)
{
    try {
        Identity id;
        QString text;
        check(readIdentity(path, &id, &text), text);
        Message m;
        m.exchangeId = newGuidText();
        m.kind = kRequest;
        m.fromSync = fromSync.toUpper();
        m.fromDropbox = fromDropbox;
        m.toSync = toSync.isEmpty() ? kZeroGuid : toSync.toUpper();
        m.direction = direction;
        Exchange e;
        e.exchangeId = m.exchangeId;
        e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
        e.connectionType = connectionType;
        e.direction = direction;
        e.status = Status::Requested;
        e.initiatedHere = true;
        // The replica the request goes to, by its member: its answer is taken from that replica only. A request to
        // any synchronizer (an Internet exchange) names none.
        e.partnerNickname = m.toSync == kZeroGuid ? 0 : nicknameOfSynchronizer(path, m.toSync);
        // The row first, before the request can be seen in the box: a send stopped on the way leaves a row its answer
        // finds, never an answer to an exchange this file does not list. Until the request is in place, the row says
        // that it may not have got there.
        Exchange sending = e;
        sending.status = Status::Failed;
        sending.errorCode = Result::SendStopped;
        sending.errorText = QStringLiteral("The request was being written into the drop box %1 when the program "
                                           "stopped; whether it got there is known when its answer comes.")
                                .arg(QDir::toNativeSeparators(outbox));
        check(recordExchange(path, sending, &text), text);
        try {
            writeMessage(path, m, outbox);
        } catch (const Failure& f) {
            // Nothing of it is in the box: no answer to it is ever taken.
            e.status = Status::Failed;
            e.errorCode = Result::NotSent;
            e.errorText = f.text;
            recordExchange(path, e);
            throw;
        }
        reached("sent");
        check(recordExchange(path, e, &text), text);
        if (exchangeId)
            *exchangeId = m.exchangeId;
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

namespace {

// The replica a request (its checked copy, a snapshot of the sender's file) is for: the member the sender's file
// lists first as managed by the synchronizer it is addressed to, as the sender named it in its own history; empty
// where the copy names none.
QString addresseeIn(const QString& copy, const Message& m)
{
    if (m.toSync.compare(kZeroGuid, Qt::CaseInsensitive) == 0)
        return {};
    try {
        Db db;
        db.open(copy, true);
        Stmt s(db, QStringLiteral("SELECT r.replica_guid FROM repl_replicas r, repl_info i WHERE r.removed = 0 AND "
                                  "upper(r.synchronizer_guid) = upper(?) "
                                  "ORDER BY r.replica_guid <> i.replica_guid, r.rowid LIMIT 1"));
        s.bind(1, m.toSync);
        return s.step() ? s.text(0) : QString();
    } catch (const Failure&) {
        return {};
    }
}

// The managed replica a message is for: of its set, and not the sender's own replica. Where this synchronizer
// manages more than one of the set, an answer is for the one that sent its request, and a request for the one its
// sender named (copy: the message's checked copy); else the first of the set. Empty where none is at hand: then away
// lists the managed files that cannot be read now (one of them may be the one meant, as a stick not plugged in).
QString localFor(const Message& m, const QStringList& managed, const QString& copy = QString(),
                 QStringList* away = nullptr)
{
    QString first;
    QStringList unread;
    const QString named = isAnswer(m) || copy.isEmpty() ? QString() : addresseeIn(copy, m);
    for (const QString& path : managed) {
        Identity id;
        if (readIdentity(path, &id) < 0) {
            unread << path;
            continue;
        }
        if (id.setId.compare(m.setId, Qt::CaseInsensitive) != 0 ||
            id.replicaId.compare(m.replicaId, Qt::CaseInsensitive) == 0)
            continue;
        if (first.isEmpty())
            first = path;
        Exchange asked;
        if (isAnswer(m) ? historyItem(path, m.replyTo, &asked) >= 0 && asked.initiatedHere
                        : id.replicaId.compare(named, Qt::CaseInsensitive) == 0)
            return path;
    }
    if (away)
        *away = unread;
    // The one meant may be a file away: the message waits for it rather than go to another.
    if (!unread.isEmpty() && (isAnswer(m) || !named.isEmpty()))
        return {};
    return first;
}

bool forThisSynchronizer(const Message& m, const QString& synchronizer)
{
    return m.toSync.compare(kZeroGuid, Qt::CaseInsensitive) == 0 || m.toSync.compare(synchronizer, Qt::CaseInsensitive) == 0;
}

// Lines written to the log once however often looks meet their cause: what the log already holds is read once per
// look, its last few megabytes (a line older than that may be written again). Read without following a link.
class LogOnce {
public:
    void setFile(const QString& file) { m_file = file; }
    void write(const QString& text)
    {
        if (m_file.isEmpty())
            return;
        const QByteArray line = text.toUtf8();
        if (!m_read) {
            m_read = true;
            m_seen = tail();
        }
        if (m_seen.contains(line))
            return;
        appendToLog(m_file, text);
        m_seen += line;
    }

private:
    QByteArray tail() const
    {
        constexpr qint64 kTail = 8 << 20;
        QFile f;
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            return {};
        }
        if (f.size() > kTail && !f.seek(f.size() - kTail))
            return {};
        return f.read(kTail);
    }

    QString m_file;
    QByteArray m_seen;
    bool m_read = false;
};

// A message refused by its check: recorded as a failed exchange in the history of the replica it is for (as far as
// its own row can still be read from copy, what its check read of it; else, by its name, of the replica that asked
// for an answer, or of every managed replica for a request), and logged. Nothing of it is applied; it stays in the
// drop box, so a copy made whole again is applied later. False, and nothing recorded, when it is readably another
// synchronizer's.
bool refuse(const QString& file, const QString& copy, const Checked& checked, const QString& synchronizer,
            const QStringList& managed, LogOnce& log, QString* text)
{
    *text = QStringLiteral("The message file %1 %2: %3. Nothing of it was applied; it stays in the drop box until it "
                           "is sent again.")
                .arg(QDir::toNativeSeparators(file),
                     checked.writtenHere ? QStringLiteral("cannot be applied") : QStringLiteral("is damaged"), checked.why);
    Exchange e;
    e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    e.connectionType = kIndirect;
    e.status = Status::Failed;
    e.errorCode = Result::DamagedMessage;
    e.errorText = *text;
    QStringList targets;
    Message m;
    bool answer = false;
    if (QFileInfo::exists(copy) && readMessage(copy, &m)) {
        if (!forThisSynchronizer(m, synchronizer))
            return false;
        const QString local = localFor(m, managed, copy);
        // Its replica is not at hand here: it waits, told where it is this synchronizer's by name.
        if (local.isEmpty() && m.toSync.compare(synchronizer, Qt::CaseInsensitive) != 0)
            return false;
        if (!local.isEmpty())
            targets << local;
        answer = isAnswer(m);
        e.exchangeId = answer ? m.replyTo : m.exchangeId;
        e.direction = mirrored(m.direction);
        if (!answer)
            e.partnerNickname = nicknameOfSynchronizer(local, m.fromSync);
    } else {
        QString base = QFileInfo(file).fileName();
        base.chop(kMessageSuffix.size());
        answer = base.endsWith(kAnswerMark);
        if (answer)
            base.chop(kAnswerMark.size());
        // The same id for the same file at every look, so the history keeps one row of it.
        const QUuid named = QUuid::fromString(base);
        e.exchangeId = (named.isNull() ? QUuid::createUuidV5(QUuid(), base) : named).toString().toUpper();
        for (const QString& path : managed) {
            Identity id;
            Exchange asked;
            if (readIdentity(path, &id) >= 0 && (!answer || historyItem(path, e.exchangeId, &asked) >= 0))
                targets << path;
        }
    }
    e.initiatedHere = answer;
    for (const QString& path : targets) {
        Exchange original;
        Exchange row = e;
        if (answer && historyItem(path, e.exchangeId, &original) >= 0) {
            row.initiated = original.initiated;
            row.direction = original.direction;
            row.connectionType = original.connectionType;
            row.partnerNickname = original.partnerNickname;
        }
        recordExchange(path, row);
    }
    log.write(*text);
    return true;
}

// A request left in the drop box unapplied: a failed row in the replica's history and a line in the log, once
// (a later look that meets it again finds the row and says nothing more).
void tellRefusedOnce(const QString& path, const Message& m, int code, const QString& text, const QString& logFile)
{
    Exchange told;
    if (historyItem(path, m.exchangeId, &told) >= 0 && told.errorCode == code)
        return;
    Exchange e;
    e.exchangeId = m.exchangeId;
    e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    e.connectionType = kIndirect;
    e.direction = mirrored(m.direction);
    e.status = Status::Failed;
    e.errorCode = code;
    e.partnerNickname = nicknameOfSynchronizer(path, m.fromSync);
    e.errorText = text;
    recordExchange(path, e);
    appendToLog(logFile, text);
}

// A request addressed to a synchronizer that no longer manages the replica it was for (the computer was set up again
// and got a new synchronizer): the sender's file names the replica that synchronizer managed, and this synchronizer
// manages that replica now. It is not this synchronizer's to apply, so it stays; it is told in the log once, and the
// replica's history keeps a row that says why. copy: the checked copy of the message. What is told, for the host at
// every look; empty where the message is simply another synchronizer's.
QString tellFormerSynchronizer(const QString& file, const QString& copy, const Message& m, const QString& synchronizer,
                               const QStringList& managed, const QString& logFile)
{
    if (m.kind != kRequest)
        return {};
    QStringList replicas;   // what the sender's file says the addressee manages
    try {
        Db db;
        db.open(copy, true);
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_replicas")))
            return {};
        Stmt s(db, QStringLiteral("SELECT replica_guid FROM repl_replicas WHERE upper(synchronizer_guid) = upper(?)"));
        s.bind(1, m.toSync);
        while (s.step())
            replicas << s.text(0);
    } catch (const Failure&) {
        return {};
    }
    for (const QString& path : managed) {
        Identity id;
        QVector<Member> list;
        if (readIdentity(path, &id) < 0 || id.setId.compare(m.setId, Qt::CaseInsensitive) != 0 ||
            !replicas.contains(id.replicaId, Qt::CaseInsensitive) || members(path, &list) < 0 || list.isEmpty() ||
            list.first().synchronizerId.compare(synchronizer, Qt::CaseInsensitive) != 0)
            continue;
        const QString text =
            QStringLiteral("The message file %1 asks for an exchange with the synchronizer %2, which no longer "
                           "manages the replica %3 here: its synchronizer is now %4, as after the computer "
                           "was set up again. Nothing of it was applied; it stays in the drop box. The "
                           "sender's changes come with its next exchange with this synchronizer (its file "
                           "learns it at a direct exchange or from a message of this one).")
                .arg(QDir::toNativeSeparators(file), m.toSync, QDir::toNativeSeparators(path), synchronizer.toUpper());
        tellRefusedOnce(path, m, Result::FormerSynchronizer, text, logFile);
        return text;
    }
    return {};
}

// The drop box an answer to request m for the replica local goes to: the one local already knows for the sender's
// synchronizer (told by a direct exchange), never a folder named only by the message; a request from the field is
// untrusted. Empty when the request names no box of its sender, or none is known here: then the request is not
// applied, it stays in the drop box, and it is told (in the log once, in the replica's history, and in text).
QString answerBox(const QString& file, const Message& m, const QString& local, const QString& logFile, QString* text,
                  int* code)
{
    if (m.fromDropbox.isEmpty()) {
        *code = Result::NotSetUp;
        *text = QStringLiteral("The message file %1 from the synchronizer %2 names no drop box of its sender to answer "
                               "into. Nothing of it was applied; it stays in the drop box. The sender's program must "
                               "have a drop box set; its next request names it.")
                    .arg(QDir::toNativeSeparators(file), m.fromSync);
        tellRefusedOnce(local, m, *code, *text, logFile);
        return {};
    }
    QString box;
    if (dropboxOf(local, m.fromSync, &box) >= 0 && QDir::isAbsolutePath(box))
        return box;
    *code = Result::UnknownSynchronizer;
    *text = QStringLiteral("The message file %1 asks for an answer from the synchronizer %2, whose drop box is not "
                           "known here; the folder the message names (%3) is not taken for it. Nothing of it was "
                           "applied; it stays in the drop box. Exchange %4 directly with that synchronizer's replica "
                           "once, so each learns the other's drop box; then the message is applied.")
                .arg(QDir::toNativeSeparators(file), m.fromSync, QDir::toNativeSeparators(m.fromDropbox),
                     QDir::toNativeSeparators(local));
    tellRefusedOnce(local, m, *code, *text, logFile);
    return {};
}

// The replica whose snapshot the message copy carries; empty for one without (an acknowledgement).
QString snapshotReplica(const QString& copy)
{
    try {
        Db db;
        db.open(copy, true);
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_info")))
            return {};
        Stmt s(db, QStringLiteral("SELECT replica_guid FROM repl_info"));
        return s.step() ? s.text(0) : QString();
    } catch (const Failure&) {
        return {};
    }
}

// What a look does with an answer: applies it, refuses it (told, left in the box), or clears it from the box.
enum class Answered { Take, Refuse, Clear };

// Whether answer m comes from the replica its request (listed in local's history) was sent to: the member the
// request's row names, or, where it names none, a member local knows as managed by the answer's synchronizer. A
// message any party may write in another's name is never applied as that one's answer, nor is an answer to a
// request that never reached its box, nor a bare acknowledgement of a request that asked for changes back (only the
// partner's snapshot answers that). Such a message is told once (log, a failed row under the answer's own id) and
// why goes to text. An answer to an exchange no managed file lists (its file put back from a copy older than the
// request) has nothing to go to here: it is cleared from the box (the partner's changes come with the next
// exchange), and why goes to text, for the log.
Answered fromTheAddressee(const QString& file, const QString& copy, const Message& m, const QString& local,
                          const QString& logFile, QString* text)
{
    Exchange asked;
    QString addressee;
    const bool requested = historyItem(local, m.replyTo, &asked) >= 0 && asked.initiatedHere;
    if (!requested) {
        *text = QStringLiteral("The message file %1 answers the exchange %2, which %3 does not list (a file put back "
                               "from a copy older than the request, or a request whose sending was stopped by an "
                               "earlier version). Nothing of it was applied, and it was removed from the drop box: the "
                               "partner's changes come with the next exchange.")
                    .arg(QDir::toNativeSeparators(file), m.replyTo, QDir::toNativeSeparators(local));
        return Answered::Clear;
    }
    if (asked.errorCode == Result::NotSent) {
        *text = QStringLiteral("The message file %1 answers the exchange %2, whose request never reached a drop box "
                               "(its sending failed). Nothing of it was applied; it stays in the drop box: remove it.")
                    .arg(QDir::toNativeSeparators(file), m.replyTo);
        tellRefusedOnce(local, m, Result::NotTheAddressee, *text, logFile);
        return Answered::Refuse;
    }
    if (m.kind == kAck && (asked.direction & (Direction::Import | Direction::Both))) {
        *text = QStringLiteral("The message file %1 acknowledges the exchange %2 without the changes its request asked "
                               "back, as no replica that applied the request answers. Nothing of it was applied; it "
                               "stays in the drop box: remove it. The exchange stays requested.")
                    .arg(QDir::toNativeSeparators(file), m.replyTo);
        tellRefusedOnce(local, m, Result::NotTheAddressee, *text, logFile);
        return Answered::Refuse;
    }
    QVector<Member> list;
    if (requested && members(local, &list) >= 0) {
        for (const Member& member : list) {
            // A request that named no member (to any synchronizer, or of an earlier version): the replica the answer
            // says, where this file knows it and knows it managed by no other synchronizer.
            const QString manager = member.synchronizerId;
            const bool named = asked.partnerNickname != 0
                ? member.nickname == asked.partnerNickname
                : member.replicaId.compare(m.replicaId, Qt::CaseInsensitive) == 0 && !member.removed &&
                      (manager.isEmpty() || manager.compare(kZeroGuid, Qt::CaseInsensitive) == 0 ||
                       manager.compare(m.fromSync, Qt::CaseInsensitive) == 0);
            if (named) {
                addressee = member.replicaId;
                break;
            }
        }
    }
    const QString carried = m.kind == kReply ? snapshotReplica(copy) : m.replicaId;
    if (!addressee.isEmpty() && addressee.compare(m.replicaId, Qt::CaseInsensitive) == 0 &&
        carried.compare(m.replicaId, Qt::CaseInsensitive) == 0)
        return Answered::Take;
    *text = QStringLiteral("The message file %1 answers the exchange %2 in the name of the synchronizer %3, but it comes "
                           "from the replica %4, not from the replica %5 that request was sent to. Nothing of it was "
                           "applied; it stays in the drop box: remove it.")
                .arg(QDir::toNativeSeparators(file), m.replyTo, m.fromSync, carried.isEmpty() ? m.replicaId : carried,
                     addressee.isEmpty() ? QStringLiteral("(unknown)") : addressee);
    tellRefusedOnce(local, m, Result::NotTheAddressee, *text, logFile);
    return Answered::Refuse;
}

// Whether a request's exchange listed in the history took its changes in already: completed, applied and waiting for
// its answer to be written, or applied with its answer not written.
bool takenIn(const Exchange& done)
{
    return !done.initiatedHere && (done.status == Status::Completed || done.status == Status::InProgress ||
                                   done.errorCode == Result::AnswerNotWritten);
}

// Why a message for this synchronizer waits: the replica it is for is managed here but not at hand, or no replica of
// its set is managed here.
QString notAtHand(const QString& file, const Message& m, const QStringList& away)
{
    if (!away.isEmpty()) {
        QStringList named;
        for (const QString& path : away)
            named << QDir::toNativeSeparators(path);
        return QStringLiteral("The message file %1 is for a replica of the set %2 that this synchronizer manages, and "
                              "%3 cannot be read now (a stick not plugged in, a share not at hand). Nothing of it was "
                              "applied; it stays in the drop box and is applied at the next look that finds its "
                              "replica.")
            .arg(QDir::toNativeSeparators(file), m.setId, named.join(QStringLiteral(", ")));
    }
    return QStringLiteral("The message file %1 is for the synchronizer %2, which manages no replica of its set %3 here. "
                          "Nothing of it was applied; it stays in the drop box: manage the replica it is for, or "
                          "remove the message.")
        .arg(QDir::toNativeSeparators(file), m.toSync, m.setId);
}

// One look at a drop box: whom it is for, and what it met. Every failure's words are kept for the host.
struct Look {
    QString synchronizer, dropbox, logFile;
    QStringList managed;
    int applied = 0;
    int result = Result::Ok;
    QStringList told;
    LogOnce logged;

    void failed(int code, const QString& text)
    {
        result = code;
        if (!told.contains(text))
            told << text;
    }
    void failedAndLogged(int code, const QString& text)
    {
        appendToLog(logFile, text);
        failed(code, text);
    }
    // Told to the host at every look, written to the log once.
    void failedAndLoggedOnce(int code, const QString& text)
    {
        logged.write(text);
        failed(code, text);
    }
};

// Takes the changes of message file (its checked copy) into local under exchangeId; its history row is written as
// asRecorded shapes it (the exchange as this replica knows it), with the data. A failure is noted in the history
// under historyId, logged once and thrown, naming the message in the box.
Exchange takeIn(Look& look, const QString& file, const QString& copy, const QString& local, const QString& exchangeId,
                const QString& historyId, bool answer, int status, const std::function<void(Exchange&)>& asRecorded)
{
    learnManagerOf(local, copy);
    carryDesign(local, copy);
    Exchange e;
    QString text;
    const int r = synchronizeAs(exchangeId, local, copy, Direction::Import, {}, look.logFile, &e, &text, status, true,
                                asRecorded);
    if (r < 0) {
        // The exchange writes into the look's copy, beside the message: where that disk is full, the box's is.
        const QString concerned = lastFailureFile();
        const QString why = !concerned.isEmpty() && concerned.startsWith(QFileInfo(copy).absolutePath() + QLatin1Char('/'))
            ? QStringLiteral("the disk that holds the drop box is full (the look works on its own copy of the message "
                             "there)")
            : text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
        text = QStringLiteral("The message file %1 could not be applied to %2: %3. Nothing of it was applied; it waits "
                              "in the drop box for the next look.")
                   .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(local), why);
        look.logged.write(text);
        // The message stays for the next look; the history says why it was not applied.
        Exchange failed = e;
        failed.exchangeId = historyId;
        failed.connectionType = kIndirect;
        failed.status = Status::Failed;
        failed.errorCode = r;
        failed.errorText = text;
        failed.initiatedHere = answer;
        rewriteHistory(local, e.exchangeId, failed);
        throw Failure{r, text};
    }
    reached("applied");
    return e;
}

// Applies request m (its checked copy) to local and answers it into outbox. A request met again whose changes came
// in already is answered again without taking them in twice (an old copy would pass for a file put back from its
// backup, and its superseded writes for conflicts). Its history row says Completed only once the answer is written.
void applyRequest(Look& look, const QString& file, const QString& copy, const Message& m, const QString& local,
                  const QString& outbox)
{
    const bool importing = m.direction & (Direction::Export | Direction::Both);
    Exchange done;
    const bool again = historyItem(local, m.exchangeId, &done) >= 0 && takenIn(done);
    const qint32 partner = nicknameOfSynchronizer(local, m.fromSync);
    // The row as this replica keeps it, written with the changes it records: a look killed after them finds the
    // request taken in already.
    const auto asRequest = [&](Exchange& row) {
        row.exchangeId = m.exchangeId;
        row.connectionType = kIndirect;
        row.initiatedHere = false;
        row.direction = mirrored(m.direction);
        row.partnerNickname = partner;
    };
    Exchange e;
    if (again)
        e = done;
    else if (importing)
        e = takeIn(look, file, copy, local, m.exchangeId, m.exchangeId, false, Status::InProgress, asRequest);
    else
        e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    const QString written = e.exchangeId;
    asRequest(e);
    if (importing)
        e.conflicts = conflictsOf(local, m.exchangeId);   // also those of an earlier application
    // The answer: this replica's changes when they are wanted, else a bare acknowledgement.
    Message answer;
    answer.exchangeId = newGuidText();
    answer.kind = m.direction & (Direction::Import | Direction::Both) ? kReply : kAck;
    answer.fromSync = look.synchronizer.toUpper();
    answer.fromDropbox = look.dropbox;
    answer.toSync = m.fromSync;
    answer.direction = m.direction;
    answer.replyTo = m.exchangeId;
    answer.setId = m.setId;
    Identity own;
    readIdentity(local, &own);
    answer.replicaId = own.replicaId;
    const Carried carried{local, m.exchangeId};
    try {
        // The request says where its sender looks now; a box this file learned at a direct exchange is taken, and
        // only that one. Where they differ (the box moved, its old folder kept), an answer into the old one would
        // never be read: the exchange is told instead.
        if (QDir::cleanPath(m.fromDropbox) != QDir::cleanPath(outbox))
            throw Failure{Result::AnswerNotWritten,
                          QStringLiteral("its sender no longer looks there, and the box it looks at now has not been "
                                         "learned at a direct exchange.")};
        writeMessage(local, answer, outbox, importing ? &carried : nullptr);
    } catch (const Failure& f) {
        const QString named = QDir::cleanPath(m.fromDropbox) == QDir::cleanPath(outbox)
            ? QString()
            : QStringLiteral(" (the request names %1 as its sender's drop box now: that is taken only from a direct "
                             "exchange)")
                  .arg(QDir::toNativeSeparators(m.fromDropbox));
        const QString text =
            QStringLiteral("The message file %1 was applied to %2, but its answer could not be written into the drop "
                           "box %3 of the synchronizer %4%5: %6 The message stays in the drop box and is answered at "
                           "the next look. Where that synchronizer's drop box has moved, exchange %2 directly with "
                           "its replica once, so this file learns the new one.")
                .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(local), QDir::toNativeSeparators(outbox),
                     m.fromSync, named, f.text.endsWith(QLatin1Char('.')) ? f.text : f.text + QLatin1Char('.'));
        Exchange told;
        const bool toldBefore = historyItem(local, m.exchangeId, &told) >= 0 && told.errorText == text;
        e.status = Status::Failed;
        e.errorCode = Result::AnswerNotWritten;
        e.errorText = text;
        rewriteHistory(local, written, e);
        if (!toldBefore)
            appendToLog(look.logFile, text);
        throw Failure{Result::AnswerNotWritten, text};
    }
    reached("answered");
    e.status = Status::Completed;
    e.errorCode = 0;
    e.errorText.clear();
    e.lastAction = QDateTime::currentDateTimeUtc();
    rewriteHistory(local, written, e);
}

// Applies answer m (its checked copy) to local, the replica that asked for it: its changes, when it carries them,
// and the versions the partner set aside; the request's row becomes completed.
void applyAnswer(Look& look, const QString& file, const QString& copy, const Message& m, const QString& local)
{
    Exchange original;
    historyItem(local, m.replyTo, &original);   // known: fromTheAddressee() found it
    // The versions the partner set aside first (kept once however often the answer is applied): the row that says
    // the exchange completed comes with its changes, after everything it records.
    const int carried = keepCarried(local, copy, m.replyTo);
    const auto asAnswered = [&](Exchange& row) {
        row.exchangeId = m.replyTo;
        row.initiatedHere = true;
        row.connectionType = original.connectionType ? original.connectionType : kIndirect;
        row.direction = original.direction;
        if (original.initiated.isValid())
            row.initiated = original.initiated;
        row.partnerNickname = original.partnerNickname ? original.partnerNickname : row.partnerNickname;
    };
    Exchange e;
    if (m.kind == kReply) {
        e = takeIn(look, file, copy, local, newGuidText(), m.replyTo, true, Status::Completed,
                   [&](Exchange& row) {
                       asAnswered(row);
                       row.conflicts += carried;
                   });
    } else {
        e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    }
    const QString written = e.exchangeId;
    e.conflicts += carried;
    asAnswered(e);
    e.status = Status::Completed;
    e.errorCode = 0;
    e.errorText.clear();
    rewriteHistory(local, written, e);
}

// Checks the entry name of the box and reads it into a copy of the look's own (in work); false, with what it met
// told, where it is no message to apply now.
bool readChecked(Look& look, LookLock& lock, const QString& file, const QString& copy)
{
    if (QString left = notAMessage(file); !left.isEmpty()) {
        look.failedAndLoggedOnce(Result::AccessDenied, left);
        return false;
    }
    // Checked whole before anything of it is read: a copy still arriving is waited for, a damaged one refused.
    Checked checked;
    try {
        checked = checkMessage(file, copy);
    } catch (const Failure& f) {
        // It could not be read into the look's copy (a full disk): it waits for the next look.
        look.failedAndLogged(f.result, f.text);
        return false;
    }
    if (checked.whole)
        return true;
    QString text;
    if (!stillBeingWritten(file, lock.shareNow()) &&
        refuse(file, copy, checked, look.synchronizer, look.managed, look.logged, &text))
        look.failed(Result::DamagedMessage, text);
    return false;
}

// One message of the box: checked, read, judged (for this synchronizer, from whom, answered where) and applied.
void lookAt(Look& look, LookLock& lock, const PrivateFolder& work, const QString& file)
{
    const Seen before = seen(file);
    // The exchange writes into the message: it works on the checked copy, and the message stays as it came until
    // it is applied.
    const QString copy = work.filePath(QFileInfo(file).fileName());
    const std::unique_ptr<const QString, void (*)(const QString*)> dropCopy(
        &copy, [](const QString* c) { Sql::removeWithJournal(*c); });
    if (!readChecked(look, lock, file, copy))
        return;
    Message m;
    if (!readMessage(copy, &m)) {
        // Whole as a database, but no message of this program: told, and left to whoever put it there.
        look.failedAndLoggedOnce(Result::DamagedMessage,
                                 QStringLiteral("The drop box %1 holds %2, a database that is no message of this "
                                                "program (it has no message row). It was left as it is: remove it from "
                                                "the drop box.")
                                     .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()),
                                          QDir::toNativeSeparators(file)));
        return;
    }
    if (!namesItsExchange(m)) {
        look.failedAndLoggedOnce(Result::DamagedMessage,
                             QStringLiteral("The message file %1 names its exchange \"%2\", which is not an exchange of "
                                            "this program. Nothing of it was applied; it stays in the drop box.")
                                 .arg(QDir::toNativeSeparators(file), isAnswer(m) ? m.replyTo : m.exchangeId));
        return;
    }
    if (!forThisSynchronizer(m, look.synchronizer)) {
        // A former synchronizer's request waits, told; one for another synchronizer sharing the folder is left.
        const QString former = tellFormerSynchronizer(file, copy, m, look.synchronizer, look.managed, look.logFile);
        if (!former.isEmpty())
            look.failed(Result::FormerSynchronizer, former);
        return;
    }
    QStringList away;
    const QString local = localFor(m, look.managed, copy, &away);
    if (local.isEmpty()) {
        // One for this synchronizer by name waits, told; one to any synchronizer for another set is left.
        if (m.toSync.compare(look.synchronizer, Qt::CaseInsensitive) == 0)
            look.failedAndLoggedOnce(Result::UnknownReplica, notAtHand(file, m, away));
        return;
    }
    QString text;
    QString outbox;
    if (isAnswer(m)) {
        const Answered judged = fromTheAddressee(file, copy, m, local, look.logFile, &text);
        if (judged == Answered::Clear) {
            // Only the message judged: a copy put in its place meanwhile is met at the next look.
            if (sameFile(before, seen(file)) && QFile::remove(file))
                look.logged.write(text);
            return;
        }
        if (judged == Answered::Refuse) {
            look.failed(Result::NotTheAddressee, text);
            return;
        }
    } else {
        int code = 0;
        outbox = answerBox(file, m, local, look.logFile, &text, &code);
        if (outbox.isEmpty()) {
            look.failed(code, text);
            return;
        }
    }
    try {
        reached("copied");
        if (isAnswer(m))
            applyAnswer(look, file, copy, m, local);
        else
            applyRequest(look, file, copy, m, local, outbox);
        // Only the message applied: a copy put in its place meanwhile waits for the next look.
        if (sameFile(before, seen(file)))
            QFile::remove(file);
        ++look.applied;
    } catch (const Failure& f) {
        look.failed(f.result, f.text);
    }
}

// A message left for this synchronizer in a folder it looked at before its box moved (the old folder kept): its
// sender's file still names that box. The folder is no longer this synchronizer's, so nothing is applied or removed
// from it; what is there for this synchronizer by name is told at every look (to the host, in the log once, and in the
// history of the replica it is for: a failed row naming both boxes, on the request's own exchange for an answer).
void tellLeftInFormerBox(Look& look, const PrivateFolder& work, const QString& file, const QString& former)
{
    if (!notAMessage(file).isEmpty())
        return;
    const QString copy = work.filePath(QStringLiteral("former-") + QFileInfo(file).fileName());
    const std::unique_ptr<const QString, void (*)(const QString*)> dropCopy(
        &copy, [](const QString* c) { Sql::removeWithJournal(*c); });
    Checked checked;
    try {
        checked = checkMessage(file, copy);
    } catch (const Failure&) {
        return;
    }
    Message m;
    if (!checked.whole || !readMessage(copy, &m) || !namesItsExchange(m) ||
        m.toSync.compare(look.synchronizer, Qt::CaseInsensitive) != 0)
        return;
    const QString local = localFor(m, look.managed, copy);
    if (local.isEmpty())
        return;
    const QString text =
        QStringLiteral("The message file %1 was sent to %2, a drop box this synchronizer looked at before; it looks at "
                       "%3 now. Nothing of it was applied, and it stays there. The sender's file learns the new drop "
                       "box at its next direct exchange with %4; its changes come with its next exchange. Then remove "
                       "the message, or the old folder.")
            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(former),
                 QDir::toNativeSeparators(look.dropbox), QDir::toNativeSeparators(local));
    if (!isAnswer(m)) {
        tellRefusedOnce(local, m, Result::FormerDropbox, text, look.logFile);
    } else {
        Exchange asked;
        if (historyItem(local, m.replyTo, &asked) >= 0 && asked.initiatedHere && asked.status != Status::Completed &&
            asked.errorCode != Result::FormerDropbox) {
            asked.status = Status::Failed;
            asked.errorCode = Result::FormerDropbox;
            asked.errorText = text;
            asked.lastAction = QDateTime::currentDateTimeUtc();
            recordExchange(local, asked);
        }
        look.logged.write(text);
    }
    look.failed(Result::FormerDropbox, text);
}

}  // namespace

void lookReached(const char* step)
{
    reached(step);
}

void setLookHook(const std::function<void(const char*)>& hook)
{
    g_lookHook = hook;
}

int applyMessages(const QString& synchronizer, const QString& dropbox, const QStringList& managed,
                  const QString& logFile, int* applied, QString* error, const QStringList& formerBoxes)
{
    Look look;
    look.synchronizer = synchronizer;
    look.dropbox = dropbox;
    look.logFile = logFile;
    look.logged.setFile(logFile);
    look.managed = managed;
    const auto done = [&] {
        if (applied)
            *applied = look.applied;
        if (error && look.result < 0)
            *error = look.told.join(QLatin1Char('\n'));
        return look.result;
    };
    const QDir box(dropbox);
    if (!QFileInfo(dropbox).isDir()) {
        // Moved or removed, or a share not at hand: what is sent to it waits, and nobody would know why.
        look.failedAndLoggedOnce(Result::AccessDenied,
                                 QStringLiteral("The drop box %1 of this synchronizer cannot be reached (it is no folder "
                                                "here: a share not at hand, a folder moved or removed). Messages sent "
                                                "to it wait there; where it moved, set the drop box to its new folder.")
                                     .arg(QDir::toNativeSeparators(dropbox)));
        return done();
    }
    LookLock lock;
    QString busy;
    if (const int r = lock.take(dropbox, &busy); r < 0) {
        look.failedAndLogged(r, busy);
        return done();
    }
    removeLeftWorkingCopies(box, lock.shareNow());
    removeLeftPassingFiles(dropbox);
    // What SQLite reads of a message, and the working copy the exchange writes, are in a folder of this look alone.
    PrivateFolder work;
    if (!work.make(box.filePath(QStringLiteral("look")))) {
        look.failedAndLogged(Result::AccessDenied,
                             QStringLiteral("The drop box %1 cannot be looked at: a working folder cannot be made in "
                                            "it (%2). The messages there wait for the next look.")
                                 .arg(QDir::toNativeSeparators(dropbox), QString::fromLocal8Bit(std::strerror(errno))));
        return done();
    }
    // Every entry by a message's name, whatever it is: what is not a message file is told and left.
    const QStringList files = box.entryList({QLatin1Char('*') + kMessageSuffix},
                                            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Time | QDir::Reversed);
    for (const QString& name : files) {
        lock.touch();
        lookAt(look, lock, work, box.filePath(name));
    }
    for (const QString& former : formerBoxes) {
        if (!QFileInfo(former).isDir() || QDir::cleanPath(former) == QDir::cleanPath(dropbox))
            continue;
        const QDir old(former);
        for (const QString& name : old.entryList({QLatin1Char('*') + kMessageSuffix}, QDir::Files | QDir::System,
                                                 QDir::Time | QDir::Reversed)) {
            lock.touch();
            tellLeftInFormerBox(look, work, old.filePath(name), former);
        }
    }
    return done();
}

}  // namespace Varnock::Store
