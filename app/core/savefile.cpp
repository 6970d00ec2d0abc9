#include "savefile.h"

#include "failurereason.h"
#include "groupshare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

struct Fault {
    QString fileName;
    qint64 room = 0;
    int error = 0;
};
Fault* gFault = nullptr;

const Fault* faultFor(const QString& path)
{
    return gFault && QFileInfo(path).fileName() == gFault->fileName ? gFault : nullptr;
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Links followed at most, as the system itself does; more is taken for a loop.
constexpr int kMaxLinks = 40;
// A link in a folder others may change: not followed (whoever put it there chose the file).
constexpr int kLinkRefused = -1;

// The file a write of path lands in: a chain of links is followed to its end, so every link
// stays a link (a site's shared krv.ini). A relative link is taken from the folder that really
// holds it, which differs from its name's folder where a link led there ("../" goes up from
// the real one). 0, or the error (ELOOP for a chain that goes round or goes on too long).
int writtenPath(const QString& path, QString* target)
{
    QByteArray current = encoded(path);
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Not a link (or missing: it is made there); the open tells any other trouble.
            *target = QFile::decodeName(current);
            return 0;
        }
        if (!FolderOwnedAlone(QFileInfo(QFile::decodeName(current)).absolutePath()))
            return kLinkRefused;
        QByteArray link(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.constData(), link.data(), size_t(link.size()));
        if (n < 0)
            return errno;
        if (n >= link.size())
            return ENAMETOOLONG;  // the link changed under us; taken as a name too long
        link.truncate(n);
        if (link.startsWith('/')) {
            current = link;
            continue;
        }
        const qsizetype slash = current.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : current.left(slash);
        char* real = ::realpath(folder.constData(), nullptr);
        if (!real)
            return errno;
        current = QByteArray(real);
        ::free(real);
        if (!current.endsWith('/'))
            current += '/';
        current += link;
    }
    return ELOOP;
}

}  // namespace

bool IsReadOnlyFile(const QString& target)
{
    const QByteArray name = encoded(target);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(name.constData(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

namespace {

// "krv.ini is read-only"; a file reached through links is named whole, so the user knows which.
QString readOnlyReason(const QString& path, const QString& target)
{
    const QString name = QFileInfo(path).absoluteFilePath() == QFileInfo(target).absoluteFilePath()
                             ? QFileInfo(target).fileName()
                             : QDir::toNativeSeparators(target);
    return QStringLiteral("%1 is read-only").arg(name);
}

QString linkRefusedReason(const QString& refused = QString())
{
    if (!refused.isEmpty())
        return QStringLiteral("%1 is a link in a folder other users may change, and such a link is not followed")
            .arg(QDir::toNativeSeparators(refused));
    return QStringLiteral("it is a link in a folder other users may change, and such a link is not followed");
}

// Where a write of path goes, or why it may not: "" with *target set, or the reason.
QString writableTarget(const QString& path, QString* target)
{
    if (const int error = writtenPath(path, target))
        return error == kLinkRefused ? linkRefusedReason() : PlainFileReason(error);
    if (IsReadOnlyFile(*target))
        return readOnlyReason(path, *target);
    return QString();
}

// Writes all of data at the file's position (or at offset when not negative), holding to the
// room a test's fault leaves; 0, or the error.
int writeAll(int fd, const char* data, qint64 size, const Fault* fault, qint64 alreadyOnDisk, qint64 offset = -1,
             qint64* done = nullptr)
{
    qint64 pos = 0;
    int result = 0;
    while (pos < size) {
        qint64 chunk = size - pos;
        if (fault) {
            const qint64 room = fault->room - alreadyOnDisk - pos;
            if (room <= 0) {
                result = fault->error;
                break;
            }
            chunk = std::min(chunk, room);
        }
        const ssize_t n = offset < 0 ? ::write(fd, data + pos, size_t(chunk))
                                     : ::pwrite(fd, data + pos, size_t(chunk), off_t(offset + pos));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        if (n == 0) {
            result = EIO;
            break;
        }
        pos += n;
    }
    if (done)
        *done = pos;
    return result;
}

// The disk's own sync; a file system without one has nothing more to write.
int syncFile(int fd)
{
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP)
        return 0;
    return errno;
}

// A passing name beside name: "<name>.krv-XXXXXX".
QByteArray passingName(const QByteArray& name)
{
    return name + ".krv-" + QByteArray::number(QRandomGenerator::global()->generate() & 0xffffff, 16).rightJustified(6, '0');
}

// Takes the passing entry's lock for as long as fd is open, and checks that the folder's entry still is it:
// a later run removes only what no running program holds (see RemoveLeftPassingFiles). False when another
// run took it first (it was about to remove it); a disk without locks is written unlocked.
bool holdPassing(int fd, int folder, const QByteArray& name)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void removeLeftPassingFilesAt(int dirFd, const QString& folder, const QString& name);

// A new file beside name in the open folder (at path folderPath), made new and never through a link, held
// while it is written; shared once it has the old file's mode.
int openTemporary(int folder, const QString& folderPath, const QByteArray& name, QByteArray* tempName)
{
    removeLeftPassingFilesAt(folder, folderPath, QFile::decodeName(name));
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempName = passingName(name);
        const int fd = ::openat(folder, tempName->constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                                0666);
        if (fd < 0 && errno != EEXIST)
            return fd;
        if (fd >= 0 && holdPassing(fd, folder, *tempName))
            return fd;
        if (fd >= 0)
            ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The folders of passing files a print to a file writes in, each held (its lock) while the printer writes.
QMutex& heldFoldersMutex()
{
    static QMutex mutex;
    return mutex;
}
QHash<QString, int>& heldFolders()
{
    static QHash<QString, int> folders;
    return folders;
}

// Removes the passing entry name of the folder dirFd when it is this user's and no running program holds it:
// a regular file of one name, or a folder of this user's alone holding only such files. A link is never
// followed (nor removed: it is no passing file of the program's).
void removeLeftEntry(int dirFd, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid())
        return;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !(S_ISREG(st.st_mode) && st.st_nlink == 1))
        return;
    const int fd = ::openat(dirFd, name.constData(),
                            (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    // Held by a running program (or a disk that cannot tell): left alone.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    if (folder) {
        // Made 0700 by this program, it holds the printer's file: its regular files of one name go.
        if ((opened.st_mode & 077) == 0) {
            if (DIR* dir = ::fdopendir(::dup(fd))) {
                while (const dirent* e = ::readdir(dir)) {
                    const QByteArray inner(e->d_name);
                    struct stat in {};
                    if (inner == "." || inner == ".." ||
                        ::fstatat(fd, inner.constData(), &in, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    if (S_ISREG(in.st_mode) && in.st_nlink == 1 && in.st_uid == ::geteuid())
                        ::unlinkat(fd, inner.constData(), 0);
                }
                ::closedir(dir);
            }
            // Still the entry that was judged; a folder that keeps anything else stays.
            struct stat now {};
            if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev)
                ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
        }
    } else {
        struct stat now {};
        if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            ::unlinkat(dirFd, name.constData(), 0);
    }
    ::close(fd);
}

// The new file (fd, entry tempName) keeps the old one's permissions; in a folder of a site's group, the group
// may use it too (a new file would have only what the user's umask leaves).
void keepMode(int fd, int folder, const QByteArray& name, const QByteArray& tempName)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        (void)::fchmod(fd, st.st_mode & 0777);
    ShareNewEntryAt(folder, fd, tempName.constData());
}

}  // namespace

QString PlainFileReason(int error)
{
    switch (error) {
    case 0:
        return QString();
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EFBIG:
        return QStringLiteral("the file is too large for the disk");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("the file or its folder is read-only");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("the folder does not exist");
    case EISDIR:
        return QStringLiteral("a folder has that name");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    case ELOOP:
        return QStringLiteral("its links lead round in a loop (or through too many links)");
    case EIO:
        return QStringLiteral("the disk could not be written (input/output error)");
    default:
        break;
    }
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString FileNotWrittenText(const QString& path, const QString& given)
{
    // A disk mounted read-only refuses whoever writes, whatever the rights say.
    const QString reason = given == PlainFileReason(EACCES) && OnReadOnlyDisk(path) ? PlainFileReason(EROFS) : given;
    QString text = QStringLiteral("The file %1 could not be written: %2.").arg(QDir::toNativeSeparators(path), reason);
    // A file the user may not write is told with what to do about it.
    if (reason == PlainFileReason(EROFS))
        text += QLatin1Char(' ') + WriteRemedy(path, EROFS);
    else if (reason == PlainFileReason(EACCES) || reason.endsWith(QLatin1String(" is read-only")))
        text += QLatin1Char(' ') + WriteRemedy(path, EACCES);
    return text;
}

QString WithFileReason(const QString& sentence, const std::exception& error)
{
    if (const auto* e = dynamic_cast<const FileWriteError*>(&error))
        return sentence + QLatin1Char('\n') + e->description();
    return sentence;
}

// ------------------------------------------------------------------ SaveFile

SaveFile::SaveFile(const QString& path) : m_path(path), m_target(path) {}

SaveFile::~SaveFile()
{
    if (isOpen())
        discard();
    closeFolder();
}

void SaveFile::closeFolder()
{
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
}

bool SaveFile::open(OpenMode mode)
{
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly) || (mode & Append)) {
        setErrorString(QStringLiteral("A file written whole is opened for writing only."));
        return false;
    }
    m_reason.clear();
    m_buffer.clear();
    m_written = m_onDisk = 0;
    m_inPlace = false;
    if (const QString refused = writableTarget(m_path, &m_target); !refused.isEmpty())
        return fail(refused);
    if (const Fault* f = faultFor(m_target); f && f->room < 0)
        return fail(f->error);
    // Written and renamed in the folder as walked to, so no link at any level below a folder others may change
    // leads the file elsewhere.
    closeFolder();
    QString refused;
    m_folder = OpenSiteTarget(m_path, &m_name, &refused);
    if (m_folder < 0)
        return errno == ELOOP && !refused.isEmpty() ? fail(linkRefusedReason(refused)) : fail(errno);
    m_fd = openTemporary(m_folder, QFileInfo(m_target).absolutePath(), m_name, &m_tempName);
    if (m_fd >= 0)
        m_temp = QFileInfo(m_target).absolutePath() + QLatin1Char('/') + QFile::decodeName(m_tempName);
    if (m_fd < 0) {
        const int error = errno;
        m_temp.clear();
        m_tempName.clear();
        const QFileInfo there(m_target);
        if (!m_inPlaceAllowed || (error != EACCES && error != EPERM) || !there.isFile() || !there.isWritable())
            return fail(error);
        QFile old(m_target);
        if (!old.open(QIODevice::ReadOnly))
            return fail(EACCES);
        m_oldBytes = old.readAll();
        m_fd = ::openat(m_folder, m_name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            return fail(errno);
        m_inPlace = true;
    } else {
        keepMode(m_fd, m_folder, m_name, m_tempName);
    }
    return QIODevice::open(WriteOnly | Unbuffered);
}

qint64 SaveFile::writeData(const char* data, qint64 size)
{
    if (!m_reason.isEmpty())
        return -1;
    m_buffer.append(data, size);
    m_written += size;
    // In place, nothing touches the file before the commit.
    constexpr qsizetype kChunk = 1 << 16;
    if (!m_inPlace && m_buffer.size() >= kChunk && !flushBuffer())
        return -1;
    return size;
}

bool SaveFile::flushBuffer()
{
    if (m_buffer.isEmpty())
        return true;
    qint64 done = 0;
    const int error = writeAll(m_fd, m_buffer.constData(), m_buffer.size(), faultFor(m_target), m_onDisk, -1, &done);
    m_onDisk += done;
    m_buffer.clear();
    return error ? fail(error) : true;
}

bool SaveFile::fail(int error) { return fail(PlainFileReason(error)); }

bool SaveFile::fail(const QString& reason)
{
    if (m_reason.isEmpty())
        m_reason = reason;
    setErrorString(failureText());
    return false;
}

QString SaveFile::failureText() const { return m_reason.isEmpty() ? QString() : FileNotWrittenText(m_path, m_reason); }

void SaveFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempName.isEmpty() && m_folder >= 0)
        ::unlinkat(m_folder, m_tempName.constData(), 0);
    m_temp.clear();
    m_tempName.clear();
    m_buffer.clear();
    m_oldBytes.clear();
    QIODevice::close();
}

void SaveFile::cancel()
{
    if (isOpen())
        discard();
}

bool SaveFile::commit()
{
    if (!isOpen()) {
        if (m_reason.isEmpty())
            fail(QStringLiteral("it was not opened"));
        return false;
    }
    if (m_inPlace)
        return commitInPlace();
    bool ok = m_reason.isEmpty() && flushBuffer();
    if (ok) {
        if (const int error = syncFile(m_fd))
            ok = fail(error);
    }
    if (ok) {
        // Every byte the caller gave is in the file: no short write passed unseen.
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            ok = fail(errno);
        else if (st.st_size != m_written)
            ok = fail(QStringLiteral("only %1 of its %2 bytes reached the disk").arg(st.st_size).arg(m_written));
    }
    if (ok) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            ok = fail(errno);
    }
    if (ok && m_expectPdf) {
        if (const QString problem = PdfProblem(m_temp); !problem.isEmpty())
            ok = fail(QStringLiteral("the PDF came out incomplete (%1)").arg(problem));
    }
    if (ok && ::renameat(m_folder, m_tempName.constData(), m_folder, m_name.constData()) != 0)
        ok = fail(errno);
    if (!ok) {
        discard();
        return false;
    }
    m_temp.clear();
    m_tempName.clear();
    closeFolder();
    QIODevice::close();
    return true;
}

bool SaveFile::commitInPlace()
{
    const Fault* fault = faultFor(m_target);
    int error = m_reason.isEmpty() ? 0 : -1;
    if (!error)
        error = writeAll(m_fd, m_buffer.constData(), m_buffer.size(), fault, 0, 0);
    if (!error && ::ftruncate(m_fd, off_t(m_buffer.size())) != 0)
        error = errno;
    if (!error)
        error = syncFile(m_fd);
    if (error) {
        // The old bytes fit where they were.
        writeAll(m_fd, m_oldBytes.constData(), m_oldBytes.size(), nullptr, 0, 0);
        (void)::ftruncate(m_fd, off_t(m_oldBytes.size()));
        syncFile(m_fd);
        if (error > 0)
            fail(error);
        discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail(errno);
        discard();
        return false;
    }
    m_buffer.clear();
    m_oldBytes.clear();
    QIODevice::close();
    return true;
}

bool SaveFileBytes(const QString& path, const QByteArray& bytes, QString* failure, bool inPlaceFallback)
{
    SaveFile file(path);
    file.setInPlaceFallback(inPlaceFallback);
    if (file.open() && file.write(bytes) == bytes.size() && file.commit())
        return true;
    file.cancel();
    if (failure)
        *failure = file.failureText();
    return false;
}

bool AppendToFile(const QString& path, const QByteArray& bytes, QString* failure)
{
    const Fault* fault = faultFor(path);
    auto failedWith = [&](const QString& reason) {
        if (failure)
            *failure = FileNotWrittenText(path, reason);
        return false;
    };
    auto failed = [&](int error) {
        if (error == ELOOP)
            return failedWith(linkRefusedReason());
        if (error == EINVAL)
            return failedWith(QStringLiteral("it is not a plain file of one name"));
        return failedWith(PlainFileReason(error));
    };
    if (fault && fault->room < 0)
        return failed(fault->error);
    if (IsReadOnlyFile(path))
        return failedWith(readOnlyReason(path, path));
    bool made = false;
    const int fd = OpenToAppend(path, &made);
    if (fd < 0)
        return failed(errno);
    struct stat st {};
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (!error)
        error = writeAll(fd, bytes.constData(), bytes.size(), fault, 0);
    if (!error)
        error = syncFile(fd);
    if (error) {
        (void)::ftruncate(fd, st.st_size);
        // Only the file this call made goes, and only while it is still that name's.
        struct stat now {};
        if (made && ::lstat(encoded(path).constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlink(encoded(path).constData());
        ::close(fd);
        return failed(error);
    }
    if (::close(fd) != 0)
        return failed(errno);
    return true;
}

bool AddToFileWhole(const QString& path, const QByteArray& bytes, QString* failure)
{
    auto failedWith = [&](const QString& reason) {
        if (failure)
            *failure = FileNotWrittenText(path, reason);
        return false;
    };
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    QByteArray name;
    QString refused;
    const int folder = OpenSiteTarget(path, &name, &refused);
    if (folder < 0 && errno == ELOOP && !refused.isEmpty())
        return failedWith(linkRefusedReason(refused));
    int fd = folder < 0 ? -1 : ::openat(folder, name.constData(), kRead | O_NOFOLLOW);
    const bool alone = folder >= 0 && FolderOwnedAloneAt(folder);
    if (folder >= 0) {
        const int error = errno;
        ::close(folder);
        errno = error;
    }
    if (fd < 0 && errno == ELOOP)
        return failedWith(linkRefusedReason());
    QByteArray old;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_nlink > 1 && !alone)) {
            ::close(fd);
            return failedWith(QStringLiteral("it is not a plain file of one name"));
        }
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                return failedWith(PlainFileReason(error));
            }
            if (n == 0)
                break;
            old.append(chunk, n);
        }
        ::close(fd);
    } else if (errno != ENOENT) {
        const int error = errno;
        if (failure)
            *failure = QStringLiteral("The file %1 could not be read: %2.")
                           .arg(QDir::toNativeSeparators(path), error == EACCES ? QStringLiteral("it is closed to you")
                                                                                 : PlainFileReason(error));
        return false;
    }
    return SaveFileBytes(path, old + bytes, failure);
}

// ------------------------------------------------------------------ files another writer makes

QString MakeTemporaryBeside(const QString& target, QString* failure)
{
    QString written;
    if (const QString refused = writableTarget(target, &written); !refused.isEmpty()) {
        if (failure)
            *failure = FileNotWrittenText(target, refused);
        return QString();
    }
    // The other writer opens the file by its name: it gets a folder of this user's alone beside the
    // target, so no one may put a link in its place meanwhile.
    QByteArray name;
    QString refused;
    const int at = OpenSiteTarget(target, &name, &refused);
    if (at < 0) {
        if (failure)
            *failure = FileNotWrittenText(
                target, errno == ELOOP && !refused.isEmpty() ? linkRefusedReason(refused) : PlainFileReason(errno));
        return QString();
    }
    removeLeftPassingFilesAt(at, QFileInfo(written).absolutePath(), QFile::decodeName(name));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray own = passingName(name);
        if (::mkdirat(at, own.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // Held while the printer writes, so a later run knows it is in use.
        const int held = ::openat(at, own.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0) {
            ::unlinkat(at, own.constData(), AT_REMOVEDIR);
            continue;
        }
        // Taken first by a later run's look (it removes the empty folder): another name.
        if (!holdPassing(held, at, own)) {
            ::close(held);
            continue;
        }
        const int fd = ::openat(held, name.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0666);
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
            ::close(at);
            const QString folder = QFileInfo(written).absolutePath() + QLatin1Char('/') + QFile::decodeName(own);
            const QMutexLocker lock(&heldFoldersMutex());
            heldFolders().insert(folder, held);
            return folder + QLatin1Char('/') + QFile::decodeName(name);
        }
        ::unlinkat(at, own.constData(), AT_REMOVEDIR);
        ::close(held);
        errno = error;
        break;
    }
    const int error = errno;
    ::close(at);
    errno = error;
    if (failure)
        *failure = FileNotWrittenText(target, PlainFileReason(errno));
    return QString();
}

void DiscardTemporaryBeside(const QString& temp)
{
    if (temp.isEmpty())
        return;
    ::unlink(encoded(temp).constData());
    const QString folder = QFileInfo(temp).path();
    ::rmdir(encoded(folder).constData());
    const QMutexLocker lock(&heldFoldersMutex());
    if (const auto it = heldFolders().find(folder); it != heldFolders().end()) {
        ::close(it.value());
        heldFolders().erase(it);
    }
}

namespace {

// What a killed run left beside name in the open folder dirFd (at path folder); see RemoveLeftPassingFiles.
void removeLeftPassingFilesAt(int dirFd, const QString& folder, const QString& name)
{
    // Files of the same kind: the same extension, or the same name where there is none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString kind = dot > 0 ? name.mid(dot) : name;
    // Once per folder and kind in a run: what a killed run left is there before this one starts.
    {
        static QMutex mutex;
        static QSet<QString> looked;
        const QMutexLocker lock(&mutex);
        const QString key = folder + QLatin1Char('\n') + kind.toCaseFolded();
        if (looked.contains(key))
            return;
        looked.insert(key);
    }
    static const QRegularExpression passing(QStringLiteral("\\.krv-[0-9a-f]{6}$"));
    QList<QByteArray> left;
    // The folder may be held as a path only: read through a descriptor of its own.
    if (DIR* dir = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (const dirent* e = ::readdir(dir)) {
            const QString entry = QFile::decodeName(e->d_name);
            const QRegularExpressionMatch m = passing.match(entry);
            if (!m.hasMatch())
                continue;
            const QString of = entry.left(m.capturedStart());
            if (dot > 0 ? of.endsWith(kind, Qt::CaseInsensitive) && of.size() > kind.size() : of == name)
                left << QByteArray(e->d_name);
        }
        ::closedir(dir);
    }
    for (const QByteArray& entry : left)
        removeLeftEntry(dirFd, entry);
}

}  // namespace


void RemoveLeftPassingFiles(const QString& target)
{
    QByteArray name;
    const int at = OpenSiteTarget(target, &name);
    if (at < 0)
        return;
    removeLeftPassingFilesAt(at, QFileInfo(target).absolutePath(), QFile::decodeName(name));
    ::close(at);
}

bool CommitWrittenPdf(const QString& temp, const QString& target, QString* failure)
{
    QString written;
    QString reason = writableTarget(target, &written);
    if (!reason.isEmpty()) {
        // Made read-only (or its links changed) while the printer wrote: the old file stays.
        DiscardTemporaryBeside(temp);
        if (failure)
            *failure = FileNotWrittenText(target, reason);
        return false;
    }
    if (const Fault* f = faultFor(written)) {
        // What the disk would have left of it.
        if (f->room < 0 || QFileInfo(temp).size() > f->room) {
            QFile::resize(temp, std::max<qint64>(0, f->room));
            reason = PlainFileReason(f->error);
        }
    }
    const QString problem = PdfProblem(temp);
    if (!problem.isEmpty() && reason.isEmpty()) {
        // A cut file on a disk with no room left was cut by the disk.
        const QStorageInfo disk(QFileInfo(temp).absolutePath());
        reason = disk.isValid() && disk.bytesAvailable() < (1 << 20)
                     ? PlainFileReason(ENOSPC)
                     : QStringLiteral("the PDF came out incomplete (%1)").arg(problem);
    }
    int error = 0;
    if (problem.isEmpty()) {
        // Both ends held from the walk to the target's folder: the temporary folder is this user's own entry
        // of it, and the file moves only within it.
        QByteArray name;
        QString refused;
        const int at = OpenSiteTarget(target, &name, &refused);
        const QByteArray own = encoded(QFileInfo(QFileInfo(temp).path()).fileName());
        const int folder = at < 0 ? -1 : ::openat(at, own.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat mine {};
        const bool ours = folder >= 0 && ::fstat(folder, &mine) == 0 && mine.st_uid == ::geteuid() &&
                          (mine.st_mode & 077) == 0 && own.startsWith(name + ".krv-");
        const int fd = ours ? ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (at < 0 && errno == ELOOP && !refused.isEmpty())
            reason = linkRefusedReason(refused);
        error = at < 0 || folder < 0 || fd < 0 ? (errno ? errno : EINVAL) : !ours ? EINVAL : syncFile(fd);
        if (!error) {
            // The old file's permissions; a new one keeps what its folder gives a new file.
            struct stat st {};
            if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                (void)::fchmod(fd, st.st_mode & 0777);
            if (::renameat(folder, name.constData(), at, name.constData()) != 0)
                error = errno;
            else
                ShareNewEntryAt(at, fd, name.constData());
        }
        for (const int f : {fd, folder, at})
            if (f >= 0)
                ::close(f);
        if (error && reason.isEmpty())
            reason = PlainFileReason(error);
    }
    DiscardTemporaryBeside(temp);
    if (!problem.isEmpty() || error) {
        if (failure)
            *failure = FileNotWrittenText(target, reason);
        return false;
    }
    return true;
}

QString PdfProblem(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read");
    const qint64 size = f.size();
    if (size == 0)
        return QStringLiteral("it is empty");
    const qint64 tailStart = std::max<qint64>(0, size - 1024);
    f.seek(tailStart);
    const QByteArray tail = f.read(size - tailStart);
    if (!tail.trimmed().endsWith("%%EOF"))
        return QStringLiteral("it does not end with %%EOF");
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0)
        return QStringLiteral("it has no startxref");
    bool ok = false;
    const qint64 xref = tail.mid(at + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    const qint64 xrefEnd = tailStart + at;  // the table and the trailer end where startxref begins
    if (!ok || xref <= 0 || xref >= xrefEnd)
        return QStringLiteral("its cross-reference table is not where its trailer says");
    f.seek(xref);
    const QByteArray table = f.read(xrefEnd - xref);
    if (!table.startsWith("xref"))
        return QStringLiteral("its cross-reference table is not where its trailer says");
    // Subsections "first count" of 20-byte entries, up to the trailer; every object in use lies
    // before the table.
    qsizetype pos = 4;
    auto skipSpace = [&] {
        while (pos < table.size() && std::isspace(uchar(table[pos])))
            ++pos;
    };
    for (;;) {
        skipSpace();
        if (table.mid(pos, 7) == "trailer")
            return QString();
        const qsizetype eol = table.indexOf('\n', pos);
        if (eol < 0)
            break;
        const QList<QByteArray> head = table.mid(pos, eol - pos).trimmed().split(' ');
        bool okCount = false;
        const qint64 count = head.value(1).toLongLong(&okCount);
        if (head.size() != 2 || !okCount || count < 0)
            break;
        pos = eol + 1;
        if (pos + count * 20 > table.size())
            break;
        for (qint64 i = 0; i < count; ++i, pos += 20) {
            const QByteArray entry = table.mid(pos, 20);
            if (entry.size() != 20 || (entry[17] != 'n' && entry[17] != 'f'))
                return QStringLiteral("its cross-reference table is damaged");
            if (entry[17] == 'n' && entry.left(10).toLongLong() >= xref)
                return QStringLiteral("an object lies past its cross-reference table");
        }
    }
    return QStringLiteral("its cross-reference table is cut short");
}

// ------------------------------------------------------------------ test seam

WriteFault::WriteFault(const QString& fileName, qint64 room, int error)
{
    delete gFault;
    gFault = new Fault{fileName, room, error};
}

WriteFault::~WriteFault()
{
    delete gFault;
    gFault = nullptr;
}
