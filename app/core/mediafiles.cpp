#include "mediafiles.h"

#include "failurereason.h"
#include "groupshare.h"
#include "regularfiles.h"
#include "sticknames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

QString NumberedFileName(const QString& name, int number)
{
    if (number <= 1)
        return name;
    // The number goes before the last extension; a leading dot is no extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot <= 0 ? name : name.left(dot);
    QString tail = QStringLiteral(" (%1)").arg(number) + (dot <= 0 ? QString() : name.mid(dot));
    // A disk holds a name of 255 bytes at most: the stem is cut (the number and the extension kept),
    // never inside a character or between a letter and its accents.
    qsizetype room = kMaxFileNameBytes - tail.toUtf8().size();
    if (room < 1 && dot > 0) {
        stem = name;  // an extension that leaves no room is cut like the rest
        tail = QStringLiteral(" (%1)").arg(number);
        room = kMaxFileNameBytes - tail.toUtf8().size();
    }
    return CutToBytes(stem, room) + tail;
}

QString CutToBytes(const QString& text, qsizetype bytes)
{
    if (text.toUtf8().size() <= bytes)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.toEnd();
    qsizetype cut = text.size();
    while (cut > 0 && text.left(cut).toUtf8().size() > bytes)
        cut = graphemes.toPreviousBoundary();
    return text.left(std::max<qsizetype>(cut, 0));
}

bool SameFileContent(const QString& a, const QString& b)
{
    // Regular files only, opened without ever waiting on a pipe put in their place.
    QFile fa, fb;
    if (!OpenRegularFile(fa, a) || !OpenRegularFile(fb, b) || fa.size() != fb.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    for (;;) {
        const QByteArray x = fa.read(kChunk);
        const QByteArray y = fb.read(kChunk);
        if (x != y)
            return false;
        if (x.isEmpty())
            return fa.atEnd() && fb.atEnd();
    }
}

namespace {

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// True when the entry name of the open folder (a regular file, read as the program reads its own copies) holds
// the bytes of the open file fd.
bool sameContentAt(int fd, int folderFd, const QByteArray& name)
{
    const int other = OpenSiteSource(folderFd, name);
    if (other < 0)
        return false;
    QFile fb;
    if (!fb.open(other, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(other);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != fb.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    QByteArray x(kChunk, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, x.data(), size_t(kChunk), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        const QByteArray y = fb.read(kChunk);
        if (y.size() != n || std::memcmp(x.constData(), y.constData(), size_t(n)) != 0)
            return false;
        if (n == 0)
            return fb.atEnd();
        at += n;
    }
}

// Copies the open source to target in the open folder through a temporary name beside it; never replaces
// target. "" on success, else why not.
QString copyWithoutReplacing(int sourceFd, int folderFd, const QString& folder, const QString& target,
                             bool* targetAppeared)
{
    *targetAppeared = false;
    const QByteArray name = QFile::encodeName(target);
    const QByteArray temp = name + ".krv-copy";
    // What a stopped copy left (or anything put there) goes; the copy is made new, never through a link.
    struct stat left {};
    if (::fstatat(folderFd, temp.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat(folderFd, temp.constData(), 0) != 0)
        return QStringLiteral("%1 stands where the copy is written and cannot be removed%2.")
            .arg(QDir::toNativeSeparators(folder + QFile::decodeName(temp)),
                 S_ISDIR(left.st_mode) ? QStringLiteral(": it is a folder") : QString());
    // The copy gets what a new file of its folder gets (the umask, or the folder's default ACL),
    // never the camera's permissions; its time where the disk lets this user set it.
    if (const int error = CopyOpenFileToNewFileAt(sourceFd, folderFd, temp.constData()))
        return QString::fromLocal8Bit(std::strerror(error));
    // A file that appeared meanwhile stays.
    int rc = int(::syscall(SYS_renameat2, folderFd, temp.constData(), folderFd, name.constData(), RENAME_NOREPLACE));
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A disk without the exclusive rename: looked at, then renamed.
        struct stat there {};
        if (::fstatat(folderFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            rc = ::renameat(folderFd, temp.constData(), folderFd, name.constData());
    }
    if (rc != 0) {
        const int error = errno;
        *targetAppeared = error == EEXIST;
        ::unlinkat(folderFd, temp.constData(), 0);
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return QString();
}

// Places the open file fd, known as source, into folder (see PlaceMediaFile), folder held open as folderFd.
MediaPlacement placeOpenFile(int fd, const QString& source, int folderFd, const QString& folder,
                             const std::function<bool(const QString&)>& taken)
{
    MediaPlacement result;
    const QFileInfo src(source);
    QString name = src.fileName();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = NumberedFileName(name, n);
        const QByteArray entry = QFile::encodeName(candidate);
        struct stat there {};
        if (::fstatat(folderFd, entry.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (sameContentAt(fd, folderFd, entry)) {
                result.name = candidate;
                return result;
            }
            continue;
        }
        if (taken && taken(candidate))
            continue;
        bool appeared = false;
        const QString why = copyWithoutReplacing(fd, folderFd, folder, candidate, &appeared);
        if (why.isEmpty()) {
            result.name = candidate;
            result.copied = true;
            return result;
        }
        if (!appeared) {
            // A stick's driver answers "no such file" for a name it cannot hold, though the folder is
            // there: the file takes a name it can hold instead.
            if (!StickCanHold(candidate) && name != StickName(name)) {
                name = StickName(name);
                n = 0;
                continue;
            }
            result.error = why;
            // A read-only or full folder is named as such; the folder, not the copy's temporary name.
            result.errorNumber = SystemErrorInText(why);
            result.reason = SystemErrorReason(result.errorNumber, folder);
            return result;
        }
    }
    result.error = QStringLiteral("No free name for %1").arg(name);
    return result;
}

// The folder to place into, walked to as every folder the program writes (no link below a folder others may
// change); -1 with result's error set.
int openPlacementFolder(const QString& folder, MediaPlacement* result)
{
    QString refused;
    const int fd = OpenSiteFolder(folder, &refused);
    if (fd >= 0)
        return fd;
    const int error = errno ? errno : EIO;
    if (error == ELOOP && !refused.isEmpty()) {
        result->error = QStringLiteral("%1 is a link in a folder other users may change, and such a link is not "
                                       "followed; nothing was copied into it")
                            .arg(QDir::toNativeSeparators(refused));
        result->reason = result->error;
    } else {
        result->error = QString::fromLocal8Bit(std::strerror(error));
        result->reason = SystemErrorReason(error, folder);
    }
    return -1;
}

MediaPlacement notAFile(const QString& source, int error)
{
    MediaPlacement result;
    result.error = QStringLiteral("%1 is not a file").arg(QDir::toNativeSeparators(source));
    result.errorNumber = error;
    result.reason = SystemErrorReason(error, source);
    return result;
}

// A file that is there but could not be opened for reading.
MediaPlacement unreadable(const QString& source, int error)
{
    MediaPlacement result;
    result.error = QString::fromLocal8Bit(std::strerror(error));
    result.errorNumber = error;
    result.reason = SystemErrorReason(error, source);
    return result;
}

}  // namespace

MediaPlacement PlaceMediaFile(const QString& source, const QString& folder,
                              const std::function<bool(const QString&)>& taken)
{
    // The user's choice: read where its links lead, but only a regular file.
    if (!IsRegularFile(source)) {
        const QFileInfo src(source);
        return notAFile(source, src.exists() ? (src.isDir() ? EISDIR : EINVAL) : ENOENT);
    }
    QFile in;
    if (!OpenRegularFile(in, source)) {
        const int error = errno ? errno : EIO;
        return error == EINVAL || error == EISDIR ? notAFile(source, error) : unreadable(source, error);
    }
    MediaPlacement result;
    const int folderFd = openPlacementFolder(folder, &result);
    if (folderFd < 0)
        return result;
    result = placeOpenFile(in.handle(), source, folderFd, withSlash(folder), taken);
    ::close(folderFd);
    return result;
}

MediaPlacement PlaceOwnCopy(const QString& source, const QString& folder,
                            const std::function<bool(const QString&)>& taken)
{
    MediaPlacement result;
    QByteArray name;
    QString refused;
    const int from = OpenSiteParent(source, &name, &refused);
    if (from < 0 && errno == ELOOP && !refused.isEmpty()) {
        result = notAFile(source, ELOOP);
        result.passedBy = PassedByText(ELOOP);
        result.error = QStringLiteral("%1 is a link in a folder other users may change; it was not followed")
                           .arg(QDir::toNativeSeparators(refused));
        return result;
    }
    if (from < 0)
        return unreadable(source, errno ? errno : EIO);
    const int to = openPlacementFolder(folder, &result);
    if (to >= 0)
        result = PlaceOwnCopyAt(from, name, source, to, folder, taken);
    ::close(from);
    if (to >= 0)
        ::close(to);
    return result;
}

MediaPlacement PlaceOwnCopyAt(int fromFd, const QByteArray& name, const QString& source, int toFd,
                              const QString& folder, const std::function<bool(const QString&)>& taken)
{
    const int fd = OpenSiteSource(fromFd, name);
    if (fd < 0) {
        const int error = errno ? errno : EIO;
        const QString what = PassedByText(error);
        if (what.isEmpty())
            return unreadable(source, error);
        MediaPlacement result = notAFile(source, error);
        result.passedBy = what;
        result.error = QStringLiteral("%1 is %2; it was not copied").arg(QDir::toNativeSeparators(source), what);
        return result;
    }
    MediaPlacement result = placeOpenFile(fd, source, toFd, withSlash(folder), taken);
    ::close(fd);
    return result;
}
