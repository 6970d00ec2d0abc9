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
#include <sys/stat.h>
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

// True when other is a readable file holding the bytes of the open file fd.
bool sameContentAs(int fd, const QString& other)
{
    QFile fb;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !OpenRegularFile(fb, other) || st.st_size != fb.size())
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

// Copies the open source to target through a temporary name beside it; never replaces target.
// "" on success, else why not.
QString copyWithoutReplacing(int sourceFd, const QString& target, bool* targetAppeared)
{
    *targetAppeared = false;
    const QString temp = target + QStringLiteral(".krv-copy");
    // What a stopped copy left (or anything put there) goes; the copy is made new, never through a link.
    struct stat left {};
    if (::lstat(QFile::encodeName(temp).constData(), &left) == 0 && ::unlink(QFile::encodeName(temp).constData()) != 0)
        return QStringLiteral("%1 stands where the copy is written and cannot be removed%2.")
            .arg(QDir::toNativeSeparators(temp), S_ISDIR(left.st_mode) ? QStringLiteral(": it is a folder") : QString());
    // The copy gets what a new file of its folder gets (the umask, or the folder's default ACL),
    // never the camera's permissions; its time where the disk lets this user set it.
    if (const int error = CopyOpenFileToNewFile(sourceFd, temp))
        return QString::fromLocal8Bit(std::strerror(error));
    // QFile::rename refuses an existing target: a file that appeared meanwhile stays.
    QFile copied(temp);
    if (!copied.rename(target)) {
        *targetAppeared = QFileInfo::exists(target);
        const QString why = copied.errorString();
        QFile::remove(temp);
        return why;
    }
    return QString();
}

// Places the open file fd, known as source, into folder (see PlaceMediaFile).
MediaPlacement placeOpenFile(int fd, const QString& source, const QString& folder,
                             const std::function<bool(const QString&)>& taken)
{
    MediaPlacement result;
    const QFileInfo src(source);
    const QDir dir(folder);
    QString name = src.fileName();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = NumberedFileName(name, n);
        const QString target = dir.filePath(candidate);
        const QFileInfo there(target);
        if (there.exists() || there.isSymLink()) {
            if (sameContentAs(fd, target)) {
                result.name = candidate;
                return result;
            }
            continue;
        }
        if (taken && taken(candidate))
            continue;
        bool appeared = false;
        const QString why = copyWithoutReplacing(fd, target, &appeared);
        if (why.isEmpty()) {
            result.name = candidate;
            result.copied = true;
            return result;
        }
        if (!appeared) {
            // A stick's driver answers "no such file" for a name it cannot hold, though the folder is
            // there: the file takes a name it can hold instead.
            if (!StickCanHold(candidate) && name != StickName(name) && QFileInfo(folder).isDir()) {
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
    return placeOpenFile(in.handle(), source, folder, taken);
}

MediaPlacement PlaceOwnCopy(const QString& source, const QString& folder,
                            const std::function<bool(const QString&)>& taken)
{
    const int fd = OpenOwnCopySource(source);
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
    MediaPlacement result = placeOpenFile(fd, source, folder, taken);
    ::close(fd);
    return result;
}
