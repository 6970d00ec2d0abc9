// The message file: its form, its seal, its check and its name (indirectmessage.h).
#include "indirectmessage.h"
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

namespace Varnock::Store::Indirect {

namespace {

// The form of a message: 2 is sealed and says so in repl_message.format; a message without that column is of form 1.
constexpr int kMessageFormat = 2;

const char* const kMessageTable =
    "CREATE TABLE repl_message (exchange_guid TEXT, kind TEXT, from_sync TEXT, from_dropbox TEXT, to_sync TEXT, "
    "direction INTEGER, reply_to TEXT, set_guid TEXT, replica_guid TEXT, sent TEXT, format INTEGER)";

}  // namespace

void writeMessageRow(Db& db, const Message& m)
{
    db.exec(QString::fromLatin1(kMessageTable));
    Stmt s(db, QStringLiteral("INSERT INTO repl_message VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    s.bind(1, m.exchangeId).bind(2, m.kind).bind(3, m.fromSync).bind(4, m.fromDropbox).bind(5, m.toSync);
    s.bind(6, qint64(m.direction)).bind(7, m.replyTo).bind(8, m.setId).bind(9, m.replicaId);
    s.bind(10, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)).bind(11, qint64(kMessageFormat)).run();
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

QString whyNotCopied(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("the disk that holds the drop box is full (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    if (error == EROFS)
        return QStringLiteral("the drop box is on a disk that may only be read");
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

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

}  // namespace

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

namespace {

// Changed within this long ago, a message file that fails its check is taken for one still being written.
constexpr qint64 kSettleMs = 3000;
constexpr int kLookMs = 250;

}  // namespace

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

namespace {

const QString kApplying = QStringLiteral(".applying");

}  // namespace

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

namespace {

// An exchange as this program names it: a GUID in braces. A name a message gives is checked before it names a file.
bool isExchangeId(const QString& text)
{
    static const QRegularExpression guid(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return guid.match(text).hasMatch();
}

}  // namespace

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

}  // namespace Varnock::Store::Indirect
