#include "frmInspectionPdFolders.h"

#include "failurereason.h"
#include "helpers.h"
#include "mediafiles.h"
#include "regularfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <varnock_files.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

YearAnswer ReadYearAnswer(const QString& answer)
{
    const QString text = answer.trimmed();
    if (text.isEmpty())
        return {};
    const double value = RoundHalfEven(Val(text));
    if (value == 0) {
        // "0" and "00" end quietly like a cancelled box; text that is no number at all is a wrong year.
        const QChar first = text.at(0);
        const bool startsWithNumber =
            first.isDigit() || ((first == QLatin1Char('+') || first == QLatin1Char('-') || first == QLatin1Char('.'))
                                && text.size() > 1 && (text.at(1).isDigit() || text.at(1) == QLatin1Char('.')));
        return startsWithNumber ? YearAnswer{} : YearAnswer{YearAnswer::Invalid, 0};
    }
    if (value < 1000 || value > 9999)
        return {YearAnswer::Invalid, 0};
    return {YearAnswer::Year, qint16(value)};
}

namespace {

QString withSlash(QString folder)
{
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

}  // namespace

QString SiteFolderProblem(const QString& folder, int error, const QString& refused)
{
    if (error == ELOOP && !refused.isEmpty())
        return QStringLiteral("%1 is a link in a folder other users may change, and such a link is not followed: "
                              "nothing was copied into or out of %2.  Another user of the folder may have put it "
                              "there; replace it by the folder itself.")
            .arg(QDir::toNativeSeparators(refused), QDir::toNativeSeparators(folder));
    if (error == ENOTDIR && !refused.isEmpty())
        return QStringLiteral("%1 is not a folder: nothing was copied into or out of %2.")
            .arg(QDir::toNativeSeparators(refused), QDir::toNativeSeparators(folder));
    if (error == ENOENT)
        return QString();
    return QStringLiteral("The folder %1 cannot be opened: %2.")
        .arg(QDir::toNativeSeparators(folder), SystemErrorReason(error, folder));
}

int CopySketchFiles(const QString& fromFolder, const QString& toFolder,
                    const std::function<void(const QString&, const QString&)>& failed,
                    const std::function<void()>& afterEach, QHash<QString, QString>* placed,
                    const std::function<bool(const QString&)>& taken, QStringList* passedBy, QString* folderProblem)
{
    const QString from = withSlash(fromFolder);
    const QString to = withSlash(toFolder);
    int count = 0;
    // Both folders held from the walk to them: a link swapped in for either meanwhile is never entered.
    QString refused;
    const int fromFd = Varnock::OpenSiteFolder(from, &refused);
    if (fromFd < 0) {
        if (folderProblem)
            *folderProblem = SiteFolderProblem(fromFolder, errno, refused);
        return 0;
    }
    const auto closeFrom = qScopeGuard([fromFd] { ::close(fromFd); });
    refused.clear();
    const int toFd = Varnock::OpenSiteFolder(to, &refused);
    if (toFd < 0) {
        if (folderProblem) {
            const int error = errno;
            *folderProblem = SiteFolderProblem(toFolder, error, refused);
            if (folderProblem->isEmpty())
                *folderProblem = SiteFolderProblem(toFolder, error == ENOENT ? ENOTDIR : error, toFolder);
        }
        return 0;
    }
    const auto closeTo = qScopeGuard([toFd] { ::close(toFd); });
    // Every entry as it stands, links, pipes and devices included: each is judged at its own name when it is
    // opened, and what is no sketch of its own is told.
    QStringList names;
    {
        const int listFd = ::openat(fromFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
        if (!dir) {
            if (listFd >= 0)
                ::close(listFd);
            if (folderProblem)
                *folderProblem = SiteFolderProblem(fromFolder, errno ? errno : EIO, QString());
            return 0;
        }
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                names << QFile::decodeName(name);
        }
        ::closedir(dir);
    }
    names.sort();
    for (const QString& name : names) {
        const QByteArray entry = QFile::encodeName(name);
        struct stat st {};
        // A folder inside is no sketch, as before.
        if (::fstatat(fromFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            continue;
        const MediaPlacement done = PlaceOwnCopyAt(fromFd, entry, from + name, toFd, to, taken);
        if (done.ok()) {
            ++count;
            if (placed)
                placed->insert(name, done.name);
        } else if (!done.passedBy.isEmpty()) {
            if (passedBy)
                *passedBy << QStringLiteral("%1 (%2)").arg(name, done.passedBy);
        } else if (failed) {
            failed(name, WithReason(done.error, done.reason));
        }
        if (afterEach)
            afterEach();
    }
    return count;
}

namespace {

QString canonicalFolder(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() ? fi.canonicalFilePath() : QString();
}

// Removes the content of a folder held open, depth first, through its descriptor: a folder is
// entered only as the very folder its entry is (no link followed, also one swapped in meanwhile),
// so the removal never reaches past the year folder. Collects what stays.
void removeContentAt(int folderFd, const QString& path, QStringList& left)
{
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        left << path;
        return;
    }
    QList<QByteArray> names;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                removeContentAt(sub, entryPath, left);
                ::close(sub);
                if (::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) != 0)
                    left << entryPath;
                continue;
            }
            if (errno != ELOOP && errno != ENOTDIR) {
                left << entryPath;
                continue;
            }
            // Swapped for a link or a file since it was looked at: removed as that entry.
        }
        if (::unlinkat(folderFd, name.constData(), 0) != 0)
            left << entryPath;
    }
}

}  // namespace

QStringList RemoveYearFolder(const QString& yearFolder, const QString& dataPath)
{
    QString folder = yearFolder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QFileInfo fi(folder);
    if (!fi.exists() && !fi.isSymLink())
        return {};

    // The year folder must be data path / tunnel / year, as found on disk: a link anywhere on
    // the way could point the removal at other files.
    const QString data = canonicalFolder(dataPath);
    const QString tunnel = canonicalFolder(fi.absolutePath());
    const bool inside = !data.isEmpty() && !fi.isSymLink() && fi.isDir()
                        && fi.canonicalFilePath() == tunnel + QLatin1Char('/') + fi.fileName()
                        && QFileInfo(tunnel).absolutePath() == data && tunnel != data;
    if (!inside)
        return {folder};

    // Held from the data folder down, so a link put in place of a folder after the check above is never entered.
    const int dataFd = Varnock::OpenSiteFolder(data);
    if (dataFd < 0)
        return {folder};
    const int tunnelFd = ::openat(dataFd, QFile::encodeName(QFileInfo(tunnel).fileName()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dataFd);
    if (tunnelFd < 0)
        return {folder};
    const QByteArray yearName = QFile::encodeName(fi.fileName());
    const int yearFd = ::openat(tunnelFd, yearName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (yearFd < 0) {
        ::close(tunnelFd);
        return {folder};
    }
    QStringList left;
    removeContentAt(yearFd, folder, left);
    ::close(yearFd);
    if (::unlinkat(tunnelFd, yearName.constData(), AT_REMOVEDIR) != 0)
        left << folder;
    ::close(tunnelFd);
    return left;
}
