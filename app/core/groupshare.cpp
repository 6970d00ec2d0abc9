#include "groupshare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Keeps errno as the caller left it: sharing is an afterthought of a write that succeeded.
struct KeepErrno {
    int saved = errno;
    ~KeepErrno() { errno = saved; }
};

// The system keeps a folder's setgid and lets the group be given only for a member of the group.
bool memberOf(gid_t gid)
{
    if (::geteuid() == 0 || ::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(size_t(n), 0);
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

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

void ShareWithFolderGroupAt(int folderFd, int fd)
{
    const KeepErrno keep;
    struct stat parent {};
    if (folderFd < 0 || fd < 0 || ::fstat(folderFd, &parent) != 0 || !S_ISDIR(parent.st_mode) ||
        !(parent.st_mode & S_IWGRP) || !HasUnixPermissions(folderFd))
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || st.st_uid != ::geteuid() ||
        !memberOf(parent.st_gid))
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

void ShareWithFolderGroup(int fd, const QString& folder)
{
    const KeepErrno keep;
    const QString at = folder.isEmpty() ? QStringLiteral(".") : folder;
    const int folderFd = ::open(encoded(at).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    ShareWithFolderGroupAt(folderFd, fd);
    ::close(folderFd);
}

void ShareWithFolderGroup(const QString& path)
{
    const KeepErrno keep;
    // Never through a link: only what this program made is changed.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    ShareWithFolderGroup(fd, QFileInfo(path).absolutePath());
    ::close(fd);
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
