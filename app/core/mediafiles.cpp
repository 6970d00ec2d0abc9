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
    if (stem.toUtf8().size() > room) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, stem);
        graphemes.toEnd();
        qsizetype cut = stem.size();
        while (cut > 0 && stem.left(cut).toUtf8().size() > room)
            cut = graphemes.toPreviousBoundary();
        stem.truncate(std::max<qsizetype>(cut, 0));
    }
    return stem + tail;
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

// Copies source to target through a temporary name beside it; never replaces target.
// "" on success, else why not.
QString copyWithoutReplacing(const QFileInfo& source, const QString& target, bool* targetAppeared)
{
    *targetAppeared = false;
    const QString temp = target + QStringLiteral(".krv-copy");
    // What a stopped copy left (or anything put there) goes; the copy is made new, never through a link.
    struct stat left {};
    if (::lstat(QFile::encodeName(temp).constData(), &left) == 0 && ::unlink(QFile::encodeName(temp).constData()) != 0)
        return QStringLiteral("%1 cannot be replaced").arg(QDir::toNativeSeparators(temp));
    // The copy gets what a new file of its folder gets (the umask, or the folder's default ACL),
    // never the camera's permissions; its time where the disk lets this user set it.
    if (const int error = CopyToNewFile(source.filePath(), temp))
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

}  // namespace

MediaPlacement PlaceMediaFile(const QString& source, const QString& folder,
                              const std::function<bool(const QString&)>& taken)
{
    MediaPlacement result;
    const QFileInfo src(source);
    if (!IsRegularFile(source)) {
        result.error = QStringLiteral("%1 is not a file").arg(QDir::toNativeSeparators(source));
        result.reason = SystemErrorReason(src.exists() ? (src.isDir() ? EISDIR : EINVAL) : ENOENT, source);
        return result;
    }
    const QDir dir(folder);
    QString name = src.fileName();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = NumberedFileName(name, n);
        const QString target = dir.filePath(candidate);
        const QFileInfo there(target);
        if (there.exists() || there.isSymLink()) {
            if (SameFileContent(source, target)) {
                result.name = candidate;
                return result;
            }
            continue;
        }
        if (taken && taken(candidate))
            continue;
        bool appeared = false;
        const QString why = copyWithoutReplacing(src, target, &appeared);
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
            result.reason = SystemErrorReason(SystemErrorInText(why), folder);
            return result;
        }
    }
    result.error = QStringLiteral("No free name for %1").arg(name);
    return result;
}
