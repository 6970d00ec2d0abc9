#include "varnock_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <fcntl.h>
#include <sqlite3.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <vector>

namespace Varnock {

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Keeps errno as the caller left it: sharing is an afterthought of a write that succeeded.
struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
};


// A user's private group: of the user's name, with no one else in it (by its list of members, or as
// their own group). Its write is the user's alone.
bool IsPrivateGroup(gid_t gid)
{
    // The caller's errno is kept: the user database's lookups set it.
    const int savedErrno = errno;
    const auto keep = qScopeGuard([savedErrno] { errno = savedErrno; });
    const uid_t uid = ::geteuid();
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* me = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &me) != 0 || !me)
        return false;
    const QByteArray name(me->pw_name);
    std::vector<char> gbuf(16384);
    group gr {};
    group* g = nullptr;
    int rc = 0;
    while ((rc = ::getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &g)) == ERANGE && gbuf.size() < (1u << 24))
        gbuf.resize(gbuf.size() * 4);
    if (rc != 0 || !g || name != g->gr_name)
        return false;
    for (char** member = g->gr_mem; member && *member; ++member)
        if (name != *member)
            return false;
    // The list of users is walked by one thread at a time.
    static std::mutex walking;
    const std::lock_guard<std::mutex> lock(walking);
    bool alone = true;
    ::setpwent();
    passwd entry {};
    passwd* e = nullptr;
    while (alone && ::getpwent_r(&entry, buf.data(), buf.size(), &e) == 0 && e)
        alone = !(e->pw_gid == gid && e->pw_uid != uid);
    ::endpwent();
    return alone;
}

}  // namespace

bool ProcessHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(size_t(n), 0);
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

bool HasUnixPermissions(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:      // FAT
    case 0x2011bab0UL:  // exFAT
    case 0x65735546UL:  // FUSE (exFAT, NTFS sticks)
    case 0x5346544eUL:  // NTFS
    case 0x7366746eUL:  // NTFS (ntfs3)
        return false;
    default:
        return true;
    }
}

namespace {

// The open fd is name's own entry in folderFd (not a link, not a second name), or a file not
// named yet; a folder given by fd alone is the folder itself.
bool isOwnEntry(int folderFd, const char* name, const struct stat& st)
{
    if (!name)
        return S_ISREG(st.st_mode) && st.st_nlink == 0;
    struct stat there {};
    if (::fstatat(folderFd, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != st.st_dev ||
        there.st_ino != st.st_ino)
        return false;
    return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
}

// folderFd decides what the entry gets; entryFd (folderFd when not given) holds name.
void shareAt(int folderFd, int fd, const char* name, int entryFd = -1)
{
    const KeepErrno keep;
    struct stat parent {};
    if (folderFd < 0 || fd < 0 || ::fstat(folderFd, &parent) != 0 || !S_ISDIR(parent.st_mode) ||
        !(parent.st_mode & S_IWGRP) || !HasUnixPermissions(folderFd))
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || st.st_uid != ::geteuid() ||
        !ProcessHasGroup(parent.st_gid) || !isOwnEntry(entryFd >= 0 ? entryFd : folderFd, name, st))
        return;
    if (st.st_gid != parent.st_gid) {
        // Works for a member of the folder's group; anyone else keeps the file as the system made it.
        if (::fchown(fd, uid_t(-1), parent.st_gid) != 0 || ::fstat(fd, &st) != 0 || st.st_gid != parent.st_gid)
            return;
    }
    const bool folder = S_ISDIR(st.st_mode);
    mode_t mode = st.st_mode & 07777;
    mode_t group = (mode & S_IRWXU) >> 3;
    if (!folder)
        group &= ~mode_t(S_IXGRP);
    mode_t wanted = mode | group;
    if (folder && (parent.st_mode & S_ISGID))
        wanted |= S_ISGID;
    if (wanted != mode)
        (void)::fchmod(fd, wanted);
}

QByteArray folderOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    return encoded(folder.isEmpty() ? QStringLiteral(".") : folder);
}

QByteArray nameOf(const QString& path) { return encoded(QFileInfo(path).fileName()); }

}  // namespace

void ShareNewEntryAt(int folderFd, int fd, const char* name) { shareAt(folderFd, fd, name); }

void ShareNewEntry(int fd, const QString& path)
{
    const KeepErrno keep;
    const int folderFd = ::open(folderOf(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    shareAt(folderFd, fd, nameOf(path).constData());
    ::close(folderFd);
}

void ShareWithFolderGroup(const QString& path)
{
    const KeepErrno keep;
    // Never through a link: only what this program made is changed.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    ShareNewEntry(fd, path);
    ::close(fd);
}

bool FolderOwnedAlone(const QString& folder)
{
    struct stat st {};
    const QString at = folder.isEmpty() ? QStringLiteral(".") : folder;
    if (::stat(encoded(at).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH))
        return false;
    return !(st.st_mode & S_IWGRP) || IsPrivateGroup(st.st_gid);
}

int CreateNewFileAt(int folderFd, const char* name, int flags)
{
    // O_EXCL never follows a link; 0666 lets the umask or the folder's default ACL decide.
    const int fd = ::openat(folderFd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
        shareAt(folderFd, fd, name);
    return fd;
}

int CreateNewFile(const QString& path, int flags)
{
    const int folderFd = ::open(folderOf(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return -1;
    const int fd = CreateNewFileAt(folderFd, nameOf(path).constData(), flags);
    const KeepErrno keep;
    ::close(folderFd);
    return fd;
}

int OpenToAppend(const QString& path, bool* made)
{
    *made = false;
    const QByteArray name = encoded(path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = CreateNewFile(path, O_WRONLY | O_APPEND);
            if (fd < 0 && errno == EEXIST)
                continue;  // another user's program made it that moment
            *made = fd >= 0;
            return fd;
        }
        if (fd < 0 && errno == ELOOP) {
            // A link: the user's own doing only where no one else may put one there.
            if (!FolderOwnedAlone(QFileInfo(path).absolutePath()))
                return -1;
            fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0)
                return -1;
        }
        if (fd < 0)
            return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_nlink > 1 && !FolderOwnedAlone(QFileInfo(path).absolutePath()))) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        // Written on: a pipe's reader never holds the program.
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool MakeSharedFolder(const QString& path)
{
    if (::mkdir(encoded(path).constData(), 0777) != 0)
        return false;
    ShareWithFolderGroup(path);
    return true;
}

bool MakeSharedPath(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The folders to make, nearest the root first.
    QStringList missing;
    QString at = clean;
    for (;;) {
        struct stat st {};
        if (::stat(encoded(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            break;
        }
        if (errno != ENOENT)
            return false;
        missing.prepend(at);
        const QString up = QFileInfo(at).path();
        if (up == at)
            return false;
        at = up;
    }
    for (const QString& folder : missing) {
        // Another user's program may make the same folder at the same moment.
        if (!MakeSharedFolder(folder) && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::stat(encoded(clean).constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void ShareNewEntryInto(int fd, const QString& path, const QString& folder)
{
    // Made in a folder of this process alone: the entry is judged there, the sharing by folder, where it goes next.
    const KeepErrno keep;
    const int ownFd = ::open(folderOf(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int folderFd = ::open(encoded(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (ownFd >= 0 && folderFd >= 0)
        shareAt(folderFd, fd, nameOf(path).constData(), ownFd);
    for (const int f : {ownFd, folderFd})
        if (f >= 0)
            ::close(f);
}

QByteArray NoFollowSqliteName(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return encoded(file.absoluteFilePath());
    return encoded(folder == QLatin1String("/") ? folder + file.fileName() : folder + QLatin1Char('/') + file.fileName());
}

namespace {

// What stands at the side files of the database named path (in its folder), or "".
QString sideFileProblemAt(const QString& database, const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    int alone = -1;  // whether no one else may put an entry in the folder; asked once, when needed
    const auto ownedAlone = [&] {
        if (alone < 0)
            alone = FolderOwnedAlone(folder) ? 1 : 0;
        return alone == 1;
    };
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        const QByteArray name = QFile::encodeName(side);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            continue;  // absent (a folder closed on the way is told by itself)
        QString what;
        if (S_ISLNK(st.st_mode)) {
            // The user's own link in a folder no one else may change is the user's choice: followed,
            // but only to a regular file (or nothing yet).
            struct stat target {};
            if (!ownedAlone())
                what = QStringLiteral("a link to %1").arg(QDir::toNativeSeparators(QFileInfo(side).symLinkTarget()));
            else if (::stat(name.constData(), &target) == 0 && !S_ISREG(target.st_mode))
                what = QStringLiteral("a link to something that is not a file");
        } else if (S_ISDIR(st.st_mode)) {
            what = QStringLiteral("a folder");
        } else if (S_ISFIFO(st.st_mode)) {
            what = QStringLiteral("a named pipe");
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            what = QStringLiteral("a device");
        } else if (!S_ISREG(st.st_mode)) {
            what = QStringLiteral("not a file");
        } else if (st.st_nlink > 1 && !ownedAlone()) {
            what = QStringLiteral("a file with %1 names (a hard link to a file kept elsewhere)").arg(st.st_nlink);
        }
        if (!what.isEmpty())
            return QStringLiteral("The database %1 was not opened: beside it, %2 is %3.  SQLite keeps the "
                                  "database's journal under that name only in a file of its own, and would open "
                                  "what stands there.  Remove it (rm '%2'), then try again.")
                .arg(QDir::toNativeSeparators(database), QDir::toNativeSeparators(side), what);
    }
    return QString();
}

}  // namespace

QString DatabaseSideFileProblem(const QString& path)
{
    // SQLite keeps the side files beside the file the name leads to (it resolves links); a look at the
    // name itself reads what stands beside it too.
    if (const QString there = sideFileProblemAt(path, path); !there.isEmpty())
        return there;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty() || resolved == QFileInfo(path).absoluteFilePath())
        return QString();
    return sideFileProblemAt(path, resolved);
}

namespace {

sqlite3_vfs* g_systemVfs = nullptr;
sqlite3_vfs g_guardedVfs {};

// SQLite opens a journal by name at each transaction (and to look for a hot one): what another
// user put there since the database was opened is refused, never waited on or written through.
int openGuarded(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    constexpr int kSide = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
    struct stat st {};
    if (name && (flags & kSide) && ::lstat(name, &st) == 0 &&
        (!S_ISREG(st.st_mode) ||
         (st.st_nlink > 1 && !FolderOwnedAlone(QFileInfo(QFile::decodeName(name)).absolutePath())))) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return g_systemVfs->xOpen(g_systemVfs, name, file, flags, outFlags);
}

}  // namespace

void GuardSqliteSideFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_systemVfs = sqlite3_vfs_find(nullptr);
        if (!g_systemVfs)
            return;
        g_guardedVfs = *g_systemVfs;
        g_guardedVfs.pNext = nullptr;
        g_guardedVfs.zName = "krv-guarded";
        g_guardedVfs.xOpen = openGuarded;
        sqlite3_vfs_register(&g_guardedVfs, 1);
    });
}

}  // namespace Varnock
