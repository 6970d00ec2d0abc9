#pragma once
// Files a site's users share, and names another user may plant: the one copy of these helpers, used by the
// library and by the program alike.
//
// What is made inside a folder its group may write gets that folder's group and the group's use of it (the
// owner's read and write, search for a folder, setgid where the folder has it), whatever the umask. Nothing is
// loosened in a folder the group cannot write, nothing is touched on a disk without Unix permissions (a stick),
// and a change the system refuses leaves the file as it was: sharing never fails the write that made the file.
// Only a file or folder just made is changed, and only while its name still is that very entry (not a link, a
// file of one name). Root belongs to the groups it has, no others.
#include "varnock_global.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <vector>

namespace Varnock {

// path was just made (a file or a folder).
VARNOCK_EXPORT void ShareWithFolderGroup(const QString& path);
// The open file or folder fd was just made as path.
VARNOCK_EXPORT void ShareNewEntry(int fd, const QString& path);
// The open file or folder fd was just made as name in the open folder folderFd; a null name for a file without a
// name yet (O_TMPFILE).
VARNOCK_EXPORT void ShareNewEntryAt(int folderFd, int fd, const char* name);
// The open file fd, just made as path in a folder of this process alone, as a new entry of folder, where it is
// moved next: it gets what a file made in folder gets.
VARNOCK_EXPORT void ShareNewEntryInto(int fd, const QString& path, const QString& folder);

// True when no one but this user (or root) may change folder's entries, so no one else can put a link there: the
// folder is this user's (or root's), others may not write it, its group may not either unless the group is the
// user's private group (of the user's name, no other member), and no ACL entry lets another user or group write
// it. The folder is reached as OpenSiteFolder reaches it. False when it cannot be told.
VARNOCK_EXPORT bool FolderOwnedAlone(const QString& folder);
// The same for the open folder fd.
VARNOCK_EXPORT bool FolderOwnedAloneAt(int fd);

// The groups whose members may do what (4 read, 2 write, 1 search, or'ed) on path by its mode or by its ACL: the
// named groups of its ACL, then the file's own group; empty when none may.
VARNOCK_EXPORT std::vector<gid_t> GroupsGivenAccess(const QString& path, int what);

// ---- The one walk to every file the program makes, copies, moves or removes on its own.
// A folder is opened from "/" down, one level at a time. A link met in a folder no one else may change is
// followed (the user's and the administrator's choice: the folders above a site's), its text walked the same way;
// from the first folder others may change (by its mode or an ACL entry) down, every folder is opened from its
// parent without following a link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it),
// so a link another user put in place of a folder at any level is refused (ELOOP) and *refused names it. An
// entry of a sticky folder (/tmp) that is this user's or root's cannot be changed by others and is walked as in
// a folder of the user's own. With make, a folder missing on the way is made (shared as above).
// An O_PATH descriptor of the folder, or -1 with errno (ENOTDIR where something else stands at a folder's name).
VARNOCK_EXPORT int OpenSiteFolder(const QString& folder, QString* refused = nullptr, bool make = false);
// The folder holding path, opened as above; its last name in *name ("" for "/").
VARNOCK_EXPORT int OpenSiteParent(const QString& path, QByteArray* name, QString* refused = nullptr,
                                  bool make = false);
// The file a write of path lands in: its folder opened as above and its name in *name. A chain of links at the last
// name is followed only where the folder holding each link is the user's alone (FolderOwnedAloneAt), each link's
// text walked as above; a link elsewhere is refused (ELOOP, *refused naming it). The name may be missing.
VARNOCK_EXPORT int OpenSiteTarget(const QString& path, QByteArray* name, QString* refused = nullptr);
// Moves the entry from to the name to (a file or a folder, never followed), both folders walked to as above;
// nothing that is at to is replaced (EEXIST) unless replace. False with errno (and *refused) set.
VARNOCK_EXPORT bool MoveSiteEntry(const QString& from, const QString& to, QString* refused = nullptr,
                                  bool replace = false);
// Removes the entry path (a file, a link itself, or an empty folder), its folder walked to as above. False with
// errno (and *refused) set.
VARNOCK_EXPORT bool RemoveSiteEntry(const QString& path, QString* refused = nullptr);
// Opens the entry name of the open folder folderFd as a file to read, the program's own copy: a regular file
// only, never waiting on a pipe or a device. A link or a file of more than one name is the user's own only in a
// folder of the user's alone (followed as OpenSiteTarget does); elsewhere refused: ELOOP for a link, EMLINK for a
// second name, EISDIR for a folder, EINVAL for anything else.
VARNOCK_EXPORT int OpenSiteSource(int folderFd, const QByteArray& name);
// The name SQLite is given for path where SQLITE_OPEN_NOFOLLOW guards it: SQLite refuses a link anywhere on the
// way, but only the last name is another party's to plant; the folders on the way are the user's own choice and
// are resolved first.
VARNOCK_EXPORT QByteArray NoFollowSqliteName(const QString& path);

// SQLite opens a database's journal, log and shared memory by name beside it ("-journal", "-wal", "-shm"). In a
// folder others may write each must be absent or a regular file of this name only: through a link it would write
// another file, through a second name (a hard link) overwrite or give away a file kept elsewhere, a pipe or a device
// would hold open() for good, and a folder would be blamed on the database. Beside a database this user may write,
// a journal, log or shared memory of another user that this user may not write is refused too (SQLite would take it
// read-only and fail each change); a journal holding nothing is no refusal where this user may remove it (the
// program does at the next change). Looked at without following a link and without opening anything but such a
// journal; every open of a database in this library makes the look first. "" when SQLite may open path; else what
// stands there, naming the entry and what to do, and never advice that loses a write: a file of two names, which may
// be a journal SQLite must put back, is made a file of its own, not removed.
VARNOCK_EXPORT QString DatabaseSideFileProblem(const QString& path);

// Every SQLite connection of this process (the library's and the program's alike, through Qt's driver on the same
// SQLite) has the look above made whenever SQLite opens a side file, also long after the database was opened: the
// unix layer's open() of any side file (the shared memory too, which SQLite opens without its VFS) neither follows
// a link nor waits, and takes only a regular file of one name; a journal or log another user keeps from a user who
// may write the database is refused (SQLITE_CANTOPEN) rather than taken read-only. Made as the library is loaded;
// calling it again does nothing.
VARNOCK_EXPORT void GuardSqliteSideFiles();

// Makes path as a new file, opened with flags (O_WRONLY or O_RDWR): never through a link, never over a file that
// is there, with mode 0666 so the umask or the folder's default ACL decide, and shared as above. The fd, or -1
// with errno (EEXIST when there).
VARNOCK_EXPORT int CreateNewFile(const QString& path, int flags);
VARNOCK_EXPORT int CreateNewFileAt(int folderFd, const char* name, int flags);
// Opens path to add to its end: a file made new as CreateNewFile does (*made set), or the file there. A link is
// followed only in a folder this user owns alone; elsewhere it is refused (ELOOP), as is anything but a regular
// file of one name (EINVAL). -1 with errno.
VARNOCK_EXPORT int OpenToAppend(const QString& path, bool* made);

// Makes the folder path (one level), shared as above. False with errno set; EEXIST when there.
VARNOCK_EXPORT bool MakeSharedFolder(const QString& path);
// Makes path and every missing folder above it, each shared as above. True when path is a folder at the end;
// false with errno set.
VARNOCK_EXPORT bool MakeSharedPath(const QString& path);

// True when this process has the group gid now (those of the logon that started it). The system keeps a folder's
// setgid and lets the group be given only for a member of the group; root may give any group, but is a member
// only of the groups it has, so a folder of another group is not opened up by a run as root.
VARNOCK_EXPORT bool ProcessHasGroup(gid_t gid);

// True when the file system holding the open file fd keeps Unix owners and permissions (a FAT, exFAT or NTFS
// stick, or a FUSE disk, does not).
VARNOCK_EXPORT bool HasUnixPermissions(int fd);

}  // namespace Varnock
