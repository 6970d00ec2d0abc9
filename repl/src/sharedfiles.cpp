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
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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


bool privateGroupNow(gid_t gid);

// A user's private group: of the user's name, with no one else in it (by its list of members, or as
// their own group). Its write is the user's alone. Every folder of a walk asks: the answer is kept a few
// seconds (a walk of the user list may be slow).
bool IsPrivateGroup(gid_t gid)
{
    struct Known {
        uid_t uid;
        gid_t gid;
        bool isPrivate;
        qint64 at;
    };
    static std::mutex guard;
    static std::vector<Known> known;
    const uid_t uid = ::geteuid();
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 seconds = now.tv_sec;
    {
        const std::lock_guard<std::mutex> lock(guard);
        for (const Known& k : known)
            if (k.uid == uid && k.gid == gid && seconds - k.at < 5)
                return k.isPrivate;
    }
    const bool isPrivate = privateGroupNow(gid);
    const std::lock_guard<std::mutex> lock(guard);
    known.erase(std::remove_if(known.begin(), known.end(),
                               [&](const Known& k) { return (k.uid == uid && k.gid == gid) || seconds - k.at >= 5; }),
                known.end());
    known.push_back({uid, gid, isPrivate, seconds});
    return isPrivate;
}

bool privateGroupNow(gid_t gid)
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



}  // namespace

void ShareNewEntryAt(int folderFd, int fd, const char* name) { shareAt(folderFd, fd, name); }

namespace {

// The access ACL of a folder (system.posix_acl_access): a version word, then entries of a tag, a permission
// and an id, little-endian.
constexpr quint16 kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                  kAclOther = 0x20;
constexpr quint16 kAclWrite = 0x02;

// The ACL of the open fd (an O_PATH one too): 1 with bytes, 0 when it has none, -1 when it cannot be told.
int accessAcl(int fd, QByteArray* bytes)
{
    QByteArray buffer(4096, '\0');
    ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", buffer.data(), size_t(buffer.size()));
    if (n < 0 && errno == EBADF) {
        // An O_PATH descriptor is read through its name in /proc.
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        n = ::getxattr(proc.constData(), "system.posix_acl_access", buffer.data(), size_t(buffer.size()));
    }
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : -1;
    buffer.truncate(n);
    *bytes = buffer;
    return 1;
}

quint32 littleEndian(const char* at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(at[i]);
    return v;
}

// True when an entry of the ACL lets someone but this user (or the user's private group) write.
bool aclLetsOthersWrite(const QByteArray& acl, const struct stat& st)
{
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || littleEndian(acl.constData(), 4) != 2)
        return true;  // cannot be told
    quint16 mask = 0x7;
    for (qsizetype at = 4; at < acl.size(); at += 8)
        if (littleEndian(acl.constData() + at, 2) == kAclMask)
            mask = quint16(littleEndian(acl.constData() + at + 2, 2));
    const uid_t me = ::geteuid();
    for (qsizetype at = 4; at < acl.size(); at += 8) {
        const quint16 tag = quint16(littleEndian(acl.constData() + at, 2));
        const quint16 perm = quint16(littleEndian(acl.constData() + at + 2, 2));
        const quint32 id = littleEndian(acl.constData() + at + 4, 4);
        switch (tag) {
        case kAclUser:
            if ((perm & mask & kAclWrite) && uid_t(id) != me)
                return true;
            break;
        case kAclGroupObj:
            if ((perm & mask & kAclWrite) && !IsPrivateGroup(st.st_gid))
                return true;
            break;
        case kAclGroup:
            if ((perm & mask & kAclWrite) && !IsPrivateGroup(gid_t(id)))
                return true;
            break;
        case kAclOther:
            if (perm & kAclWrite)
                return true;
            break;
        case kAclUserObj:
        case kAclMask:
            break;
        default:
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<gid_t> GroupsGivenAccess(const QString& path, int what)
{
    const KeepErrno keep;
    std::vector<gid_t> groups;
    const QByteArray name = encoded(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return groups;
    QByteArray acl(4096, '\0');
    const ssize_t n = ::getxattr(name.constData(), "system.posix_acl_access", acl.data(), size_t(acl.size()));
    if (n < 4) {
        if ((int(st.st_mode >> 3) & what) == what)
            groups.push_back(st.st_gid);
        return groups;
    }
    acl.truncate(n);
    quint16 mask = 0x7;
    for (qsizetype at = 4; at + 8 <= acl.size(); at += 8)
        if (littleEndian(acl.constData() + at, 2) == kAclMask)
            mask = quint16(littleEndian(acl.constData() + at + 2, 2));
    bool own = false;
    for (qsizetype at = 4; at + 8 <= acl.size(); at += 8) {
        const quint16 tag = quint16(littleEndian(acl.constData() + at, 2));
        const quint16 perm = quint16(littleEndian(acl.constData() + at + 2, 2));
        if ((perm & mask & what) != what)
            continue;
        if (tag == kAclGroup)
            groups.push_back(gid_t(littleEndian(acl.constData() + at + 4, 4)));
        else if (tag == kAclGroupObj)
            own = true;
    }
    if (own)
        groups.push_back(st.st_gid);
    return groups;
}

bool FolderOwnedAloneAt(int fd)
{
    const KeepErrno keep;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH))
        return false;
    // With an ACL the group's bits are its mask: none of its entries may write without them.
    if (!(st.st_mode & S_IWGRP))
        return true;
    QByteArray acl;
    switch (accessAcl(fd, &acl)) {
    case 0:
        return IsPrivateGroup(st.st_gid);
    case 1:
        return !aclLetsOthersWrite(acl, st);
    default:
        return false;
    }
}

bool FolderOwnedAlone(const QString& folder)
{
    const KeepErrno keep;
    const int fd = OpenSiteFolder(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (fd < 0)
        return false;
    const bool alone = FolderOwnedAloneAt(fd);
    ::close(fd);
    return alone;
}

namespace {

constexpr int kMaxLinks = 40;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A walk from "/" down: the folder reached, and whether a folder on the way others may change was passed (from
// there on nothing is followed).
struct Walk {
    int fd = -1;
    bool guarded = false;
    QByteArray path;  // as walked, for messages

    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
    bool startAtRoot()
    {
        if (fd >= 0)
            ::close(fd);
        fd = ::open("/", kFolderFlags);
        path.clear();
        guarded = false;
        return fd >= 0;
    }
};

QList<QByteArray> components(const QByteArray& path)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts << part;
    return parts;
}

QString named(const QByteArray& walked, const QByteArray& name)
{
    return QFile::decodeName(walked + '/' + name);
}

// The rest of a walk already below a folder others may change, in one call where the kernel has openat2.
bool walkBeneath(Walk& w, const QList<QByteArray>& parts)
{
#ifdef SYS_openat2
    if (parts.isEmpty() || parts.contains(QByteArray("..")))
        return false;
    const QByteArray rest = parts.join('/');
    open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, w.fd, rest.constData(), &how, sizeof how));
    if (fd < 0)
        return false;  // the walk below names what stands in the way
    ::close(w.fd);
    w.fd = fd;
    w.path += '/' + rest;
    return true;
#else
    Q_UNUSED(w);
    Q_UNUSED(parts);
    return false;
#endif
}

// Walks parts down from w (see OpenSiteFolder). False with errno (and *refused) set.
bool walkDown(Walk& w, QList<QByteArray> parts, bool make, QString* refused)
{
    int links = 0;
    while (!parts.isEmpty()) {
        if (w.guarded && !make && walkBeneath(w, parts))
            return true;
        const QByteArray part = parts.takeFirst();
        if (part == "..") {
            // The folder's own parent: no name another user may plant.
            const int up = ::openat(w.fd, "..", kFolderFlags);
            if (up < 0)
                return false;
            ::close(w.fd);
            w.fd = up;
            const qsizetype slash = w.path.lastIndexOf('/');
            w.path = slash > 0 ? w.path.left(slash) : QByteArray();
            continue;
        }
        struct stat folder {};
        if (::fstat(w.fd, &folder) != 0)
            return false;
        const bool folderOwn = !w.guarded && FolderOwnedAloneAt(w.fd);
        struct stat st {};
        if (::fstatat(w.fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !make)
                return false;
            if (::mkdirat(w.fd, part.constData(), 0777) == 0) {
                const int made = ::openat(w.fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (made >= 0) {
                    shareAt(w.fd, made, part.constData());
                    ::close(made);
                }
            } else if (errno != EEXIST) {
                return false;  // another user's program may make it the same moment
            }
            if (::fstatat(w.fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
        }
        // In a sticky folder (/tmp) others may add names but not change this user's or root's.
        const bool entryOwn = (folder.st_mode & S_ISVTX) &&
                              (st.st_uid == ::geteuid() || st.st_uid == 0 || st.st_uid == folder.st_uid);
        const bool trusted = !w.guarded && (folderOwn || entryOwn);
        if (S_ISLNK(st.st_mode)) {
            if (!trusted) {
                if (refused)
                    *refused = named(w.path, part);
                errno = ELOOP;
                return false;
            }
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            QByteArray text(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlinkat(w.fd, part.constData(), text.data(), size_t(text.size()));
            if (n < 0)
                return false;
            if (n >= text.size()) {
                errno = ENAMETOOLONG;
                return false;
            }
            text.truncate(n);
            if (text.startsWith('/') && !w.startAtRoot())
                return false;
            parts = components(text) + parts;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (refused)
                *refused = named(w.path, part);
            errno = ENOTDIR;
            return false;
        }
        const int next = ::openat(w.fd, part.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0)
            return false;
        struct stat opened {};
        if (::fstat(next, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            // Swapped since the look.
            ::close(next);
            if (refused)
                *refused = named(w.path, part);
            errno = ELOOP;
            return false;
        }
        ::close(w.fd);
        w.fd = next;
        w.path += '/' + part;
        if (!trusted)
            w.guarded = true;
    }
    return true;
}

QByteArray absoluteName(const QString& path)
{
    QByteArray name = QFile::encodeName(path.isEmpty() ? QStringLiteral(".") : path);
    if (!name.startsWith('/'))
        name = QFile::encodeName(QDir::currentPath()) + '/' + name;
    return name;
}

bool walkTo(Walk& w, const QByteArray& absolute, bool make, QString* refused)
{
    return w.startAtRoot() && walkDown(w, components(absolute), make, refused);
}

// Splits path's last name off; false (EINVAL) where it has none a file could have.
bool splitLast(const QString& path, QByteArray* folder, QByteArray* name)
{
    QByteArray all = absoluteName(path);
    while (all.size() > 1 && all.endsWith('/'))
        all.chop(1);
    const qsizetype slash = all.lastIndexOf('/');
    *name = all.mid(slash + 1);
    *folder = slash <= 0 ? QByteArray("/") : all.left(slash);
    if (name->isEmpty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Follows a chain of links at name in w while the folder holding each is the user's alone; w and name end
// at what a write lands in.
bool followLast(Walk& w, QByteArray* name, QString* refused)
{
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::fstatat(w.fd, name->constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            return true;  // missing (made there) or no link: the open judges it
        if (links >= kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (!FolderOwnedAloneAt(w.fd)) {
            if (refused)
                *refused = named(w.path, *name);
            errno = ELOOP;
            return false;
        }
        QByteArray text(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlinkat(w.fd, name->constData(), text.data(), size_t(text.size()));
        if (n < 0)
            return false;
        if (n >= text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.truncate(n);
        while (text.size() > 1 && text.endsWith('/'))
            text.chop(1);
        const qsizetype slash = text.lastIndexOf('/');
        const QByteArray last = text.mid(slash + 1);
        if (last.isEmpty() || last == "." || last == "..") {
            errno = EISDIR;
            return false;
        }
        const QByteArray folder = slash < 0 ? QByteArray() : slash == 0 ? QByteArray("/") : text.left(slash);
        if (folder.startsWith('/') && !w.startAtRoot())
            return false;
        if (!walkDown(w, components(folder), false, refused))
            return false;
        *name = last;
    }
}

}  // namespace

int OpenSiteFolder(const QString& folder, QString* refused, bool make)
{
    Walk w;
    if (!walkTo(w, absoluteName(folder), make, refused))
        return -1;
    return w.release();
}

int OpenSiteParent(const QString& path, QByteArray* name, QString* refused, bool make)
{
    QByteArray folder;
    if (!splitLast(path, &folder, name))
        return -1;
    Walk w;
    if (!walkTo(w, folder, make, refused))
        return -1;
    return w.release();
}

int OpenSiteTarget(const QString& path, QByteArray* name, QString* refused)
{
    QByteArray folder;
    if (!splitLast(path, &folder, name))
        return -1;
    Walk w;
    if (!walkTo(w, folder, false, refused) || !followLast(w, name, refused))
        return -1;
    return w.release();
}

bool MoveSiteEntry(const QString& from, const QString& to, QString* refused, bool replace)
{
    QByteArray fromName;
    QByteArray toName;
    const int fromFd = OpenSiteParent(from, &fromName, refused);
    if (fromFd < 0)
        return false;
    const int toFd = OpenSiteParent(to, &toName, refused);
    if (toFd < 0) {
        const KeepErrno keep;
        ::close(fromFd);
        return false;
    }
    int rc = replace ? ::renameat(fromFd, fromName.constData(), toFd, toName.constData())
                     : int(::syscall(SYS_renameat2, fromFd, fromName.constData(), toFd, toName.constData(),
                                     RENAME_NOREPLACE));
    if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // A disk without the exclusive rename: looked at, then moved.
        struct stat there {};
        if (::fstatat(toFd, toName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            rc = ::renameat(fromFd, fromName.constData(), toFd, toName.constData());
    }
    const KeepErrno keep;
    ::close(fromFd);
    ::close(toFd);
    return rc == 0;
}

bool RemoveSiteEntry(const QString& path, QString* refused)
{
    QByteArray name;
    const int folder = OpenSiteParent(path, &name, refused);
    if (folder < 0)
        return false;
    struct stat st {};
    int rc = ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc == 0)
        rc = ::unlinkat(folder, name.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    const KeepErrno keep;
    ::close(folder);
    return rc == 0;
}

int OpenSiteSource(int folderFd, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const bool own = FolderOwnedAloneAt(folderFd);
    Walk w;
    QByteArray last = name;
    if (S_ISLNK(st.st_mode)) {
        if (!own) {
            errno = ELOOP;
            return -1;
        }
        // The user's own link: followed, its folders walked as every other (nothing below a folder others
        // may change).
        w.fd = ::dup(folderFd);
        w.guarded = true;
        if (w.fd < 0 || !followLast(w, &last, nullptr))
            return -1;
    }
    const int at = w.fd >= 0 ? w.fd : folderFd;
    // Looked at first, so a pipe is not opened at all; then what was opened is looked at again.
    if (::fstatat(at, last.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int fd = ::openat(at, last.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened {};
    int why = 0;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        why = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
    else if (opened.st_nlink > 1 && !(own && FolderOwnedAloneAt(at)))
        why = EMLINK;  // a second name is the user's own only in a folder of the user's alone
    if (why) {
        ::close(fd);
        errno = why;
        return -1;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void ShareNewEntry(int fd, const QString& path)
{
    const KeepErrno keep;
    QByteArray name;
    const int folderFd = OpenSiteParent(path, &name);
    if (folderFd < 0)
        return;
    shareAt(folderFd, fd, name.constData());
    ::close(folderFd);
}

void ShareWithFolderGroup(const QString& path)
{
    const KeepErrno keep;
    // Never through a link: only what this program made is changed.
    QByteArray name;
    const int folderFd = OpenSiteParent(path, &name);
    if (folderFd < 0)
        return;
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        shareAt(folderFd, fd, name.constData());
        ::close(fd);
    }
    ::close(folderFd);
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
    QByteArray name;
    const int folderFd = OpenSiteParent(path, &name);
    if (folderFd < 0)
        return -1;
    const int fd = CreateNewFileAt(folderFd, name.constData(), flags);
    const KeepErrno keep;
    ::close(folderFd);
    return fd;
}

int OpenToAppend(const QString& path, bool* made)
{
    *made = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A link at the name is the user's own doing only where no one else may put one there.
        QByteArray name;
        const int folderFd = OpenSiteTarget(path, &name);
        if (folderFd < 0)
            return -1;
        const auto closeFolder = qScopeGuard([folderFd] {
            const KeepErrno keep;
            ::close(folderFd);
        });
        int fd = ::openat(folderFd, name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = CreateNewFileAt(folderFd, name.constData(), O_WRONLY | O_APPEND);
            if (fd < 0 && errno == EEXIST)
                continue;  // another user's program made it that moment
            *made = fd >= 0;
            return fd;
        }
        if (fd < 0 && errno == ELOOP)
            continue;  // a link put there since the look: looked at again
        if (fd < 0)
            return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_nlink > 1 && !FolderOwnedAloneAt(folderFd))) {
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
    QByteArray name;
    const int folderFd = OpenSiteParent(path, &name);
    if (folderFd < 0)
        return false;
    const auto closeFolder = qScopeGuard([folderFd] {
        const KeepErrno keep;
        ::close(folderFd);
    });
    if (::mkdirat(folderFd, name.constData(), 0777) != 0)
        return false;
    const int made = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made >= 0) {
        shareAt(folderFd, made, name.constData());
        ::close(made);
    }
    return true;
}

bool MakeSharedPath(const QString& path)
{
    // Every folder on the way made where missing, none followed below a folder others may change.
    const int fd = OpenSiteFolder(path, nullptr, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void ShareNewEntryInto(int fd, const QString& path, const QString& folder)
{
    // Made in a folder of this process alone: the entry is judged there, the sharing by folder, where it goes next.
    const KeepErrno keep;
    QByteArray name;
    const int ownFd = OpenSiteParent(path, &name);
    const int folderFd = OpenSiteFolder(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (ownFd >= 0 && folderFd >= 0)
        shareAt(folderFd, fd, name.constData(), ownFd);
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

// The side files SQLite keeps beside a database, by the end of their name.
enum class Side { None, Journal, Wal, Shm };

Side sideOf(const char* name, size_t* suffixLength = nullptr)
{
    const size_t n = name ? std::strlen(name) : 0;
    const auto endsWith = [&](const char* suffix) {
        const size_t k = std::strlen(suffix);
        if (n <= k || std::strcmp(name + n - k, suffix) != 0)
            return false;
        if (suffixLength)
            *suffixLength = k;
        return true;
    };
    if (endsWith("-journal"))
        return Side::Journal;
    if (endsWith("-wal"))
        return Side::Wal;
    if (endsWith("-shm"))
        return Side::Shm;
    return Side::None;
}

QString ownerName(uid_t uid)
{
    const int savedErrno = errno;
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* p = nullptr;
    const bool known = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &p) == 0 && p;
    errno = savedErrno;
    return known ? QString::fromLocal8Bit(p->pw_name) : QStringLiteral("user %1").arg(uid);
}

bool mayWrite(const QByteArray& path) { return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0; }

// What SQLite takes as a journal with nothing in it: empty, or a first byte of zero (never hot).
bool holdsNothing(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    unsigned char first = 1;
    const bool nothing = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_size == 0 || (::pread(fd, &first, 1, 0) == 1 && first == 0));
    ::close(fd);
    return nothing;
}

// Whether this user may remove the entry name (of owner) from its folder.
bool mayRemove(const QString& folder, uid_t owner)
{
    struct stat st {};
    const QByteArray f = encoded(folder);
    if (::stat(f.constData(), &st) != 0 || !mayWrite(f))
        return false;
    return !(st.st_mode & S_ISVTX) || owner == ::geteuid() || st.st_uid == ::geteuid() || ::geteuid() == 0;
}

QString quoted(const QString& path)
{
    QString q = QDir::toNativeSeparators(path);
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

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
    // What another user's side file keeps from a user who may write the database: asked only then.
    const bool writer = mayWrite(encoded(path));
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        const QByteArray name = QFile::encodeName(side);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            continue;  // absent (a folder closed on the way is told by itself)
        const QString at = QDir::toNativeSeparators(side);
        QString what;
        // Its content may be the journal of a write cut short, or changes not yet in the database: removed,
        // they would be lost. A copy of its own under the name keeps them where SQLite looks.
        const auto keepAsOwn = [&](const QString& is, const QString& because) {
            const QString copy = side + QStringLiteral(".tmp");
            return QStringLiteral("The database %1 was not opened: beside it, %2 is %3.  SQLite keeps the database's "
                                  "journal under that name only in a file of its own, %4.  It may hold a write SQLite "
                                  "must put back, so do not remove it: make it a file of its own "
                                  "(cp --remove-destination %5 %6 && mv %6 %5), then try again.")
                .arg(QDir::toNativeSeparators(database), at, is, because, quoted(side), quoted(copy));
        };
        if (S_ISLNK(st.st_mode)) {
            // SQLite never opens one through a link. The user's own link in a folder no one else may change
            // leads to the user's own file, which may be the journal: kept as a copy. Another's is only removed.
            struct stat target {};
            const QString to = QDir::toNativeSeparators(QFileInfo(side).symLinkTarget());
            if (!ownedAlone())
                what = QStringLiteral("a link to %1").arg(to);
            else if (::stat(name.constData(), &target) != 0 || !S_ISREG(target.st_mode) ||
                     qstrcmp(suffix, "-shm") == 0)
                what = QStringLiteral("a link to something that is not a file");
            else
                return keepAsOwn(QStringLiteral("a link to %1").arg(to), QStringLiteral("never through a link"));
        } else if (S_ISDIR(st.st_mode)) {
            what = QStringLiteral("a folder");
        } else if (S_ISFIFO(st.st_mode)) {
            what = QStringLiteral("a named pipe");
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            what = QStringLiteral("a device");
        } else if (!S_ISREG(st.st_mode)) {
            what = QStringLiteral("not a file");
        } else if (st.st_nlink > 1 && !ownedAlone() && qstrcmp(suffix, "-shm") == 0) {
            // Shared memory holds nothing SQLite cannot make again from the log.
            what = QStringLiteral("a file with %1 names (a hard link to a file kept elsewhere)").arg(st.st_nlink);
        } else if (st.st_nlink > 1 && !ownedAlone()) {
            return keepAsOwn(QStringLiteral("a file with %1 names (a hard link to a file kept elsewhere)").arg(st.st_nlink),
                             QStringLiteral("and would write to the other names too"));
        } else if (writer && st.st_uid != ::geteuid() && !mayWrite(name) &&
                   (qstrcmp(suffix, "-shm") != 0 || QFileInfo::exists(path + QStringLiteral("-wal")))) {
            // SQLite would open it read-only and fail every change as "disk I/O error" or "read-only".
            const QString owner = ownerName(st.st_uid);
            const QString start = QStringLiteral("The database %1 cannot be used: beside it, %2 belongs to %3 and you "
                                                 "may not write it.  ")
                                      .arg(QDir::toNativeSeparators(database), at, owner);
            if (qstrcmp(suffix, "-journal") == 0 && holdsNothing(name)) {
                // Removed by the program itself at the next change where it may; told only where it may not.
                if (mayRemove(folder, st.st_uid))
                    continue;
                return start + QStringLiteral("It holds nothing, but SQLite needs the name for the database's "
                                              "journal.  Ask %1 to remove it (rm %2), then try again.")
                                   .arg(owner, quoted(side));
            }
            if (qstrcmp(suffix, "-shm") == 0)
                return start + QStringLiteral("SQLite keeps the shared memory of the database's log there.  Ask %1 to "
                                              "let the group write it (chmod g+w %2), then try again.")
                                   .arg(owner, quoted(side));
            const QString holds = qstrcmp(suffix, "-wal") == 0
                                      ? QStringLiteral("It is the database's log and may hold changes not yet written "
                                                       "into the database")
                                      : QStringLiteral("It is the journal of a write that was cut short, which must "
                                                       "be put back first");
            return start + holds +
                   QStringLiteral(", so do not remove it: ask %1 to open the database once with this program (which "
                                  "takes it in and removes it), or to let the group write it (chmod g+w %2), then try "
                                  "again.")
                       .arg(owner, quoted(side));
        }
        if (!what.isEmpty())
            return QStringLiteral("The database %1 was not opened: beside it, %2 is %3.  SQLite keeps the "
                                  "database's journal under that name only in a file of its own, and would open "
                                  "what stands there.  Remove it (rm %4), then try again.")
                .arg(QDir::toNativeSeparators(database), at, what, quoted(side));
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
using OpenCall = int (*)(const char*, int, int);
OpenCall g_systemOpen = nullptr;

bool folderOfOwnedAlone(const char* name) { return FolderOwnedAlone(QFileInfo(QFile::decodeName(name)).absolutePath()); }

// The database a side file belongs to may be written by this user.
bool databaseWritable(const char* side, size_t suffixLength)
{
    return mayWrite(QByteArray(side, qsizetype(std::strlen(side) - suffixLength)));
}

// Every file SQLite's unix layer opens goes through here, the shared memory beside a WAL too (which
// SQLite opens without its VFS's xOpen). A side file is opened without following a link or waiting:
// only a regular file of one name is handed on (the user's own second name in a folder no one else
// may change is the user's), so a pipe holds nothing and a second name of a file kept
// elsewhere is never written. Shared memory another user keeps from this one, beside a database
// this user may write, is refused rather than taken read-only.
int openSide(const char* name, int flags, int mode)
{
    size_t suffixLength = 0;
    const Side side = sideOf(name, &suffixLength);
    if (side == Side::None)
        return g_systemOpen(name, flags, mode);
    // SQLite itself never follows a link there.
    const int fd = g_systemOpen(name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0)
        return fd;
    struct stat st {};
    bool fine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_nlink <= 1 || folderOfOwnedAlone(name));
    if (fine && side == Side::Shm && (flags & O_ACCMODE) == O_RDONLY && databaseWritable(name, suffixLength))
        fine = false;
    if (!fine) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// SQLite opens a journal by name at each transaction (and to look for a hot one): what another
// user put there since the database was opened is refused, never waited on or written through
// (the unix layer's open above judges the entry it gets). A journal or log another user keeps from
// this one is refused too, where SQLite would take it read-only beside a database this user may
// write and fail each change as a "disk I/O error"; a journal holding nothing is removed first (the
// write lock is held when a journal is made, so no one else's journal can be live).
int openGuarded(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    constexpr int kSide = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
    struct stat st {};
    if (name && (flags & kSide) && ::lstat(name, &st) == 0 &&
        (!S_ISREG(st.st_mode) || (st.st_nlink > 1 && !folderOfOwnedAlone(name)))) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    const bool judged = name && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) &&
                        (flags & SQLITE_OPEN_READWRITE);
    size_t suffixLength = 0;
    if (judged && (flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_CREATE) &&
        sideOf(name, &suffixLength) == Side::Journal && S_ISREG(st.st_mode) && st.st_uid != ::geteuid() &&
        !mayWrite(QByteArray(name)) && holdsNothing(QByteArray(name)))
        (void)::unlink(name);
    int got = 0;
    const int rc = g_systemVfs->xOpen(g_systemVfs, name, file, flags, &got);
    if (outFlags)
        *outFlags = got;
    if (rc == SQLITE_OK && judged && (got & SQLITE_OPEN_READONLY) && sideOf(name, &suffixLength) != Side::None &&
        databaseWritable(name, suffixLength)) {
        if (file->pMethods)
            file->pMethods->xClose(file);
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return rc;
}

}  // namespace

void GuardSqliteSideFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The unix layer's system calls are one table for the process: the program's connections
        // (through Qt's driver, on the same SQLite) and the library's alike.
        if (sqlite3_vfs* unix = sqlite3_vfs_find("unix"); unix && unix->iVersion >= 3 && unix->xSetSystemCall) {
            g_systemOpen = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
            if (g_systemOpen)
                unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(openSide));
        }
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

namespace {

// Installed as the library is loaded, so no connection of the process opens before it.
const bool g_guardedAtLoad = (GuardSqliteSideFiles(), true);

}  // namespace

}  // namespace Varnock
