#pragma once
#include <QString>

// A site's users share a data folder through its group. What the program makes inside a folder
// its group may write is given that folder's group and the group's use of it (the owner's read
// and write, search for a folder, setgid where the folder has it), whatever the user's umask.
// Nothing is loosened in a folder the group cannot write, nothing is touched on a disk without
// Unix permissions (a stick), and a change the system refuses (a user outside the folder's
// group) leaves the file as it was: sharing never fails the write that made the file.

// Only a file or folder this program has just made is changed, and only while the name still is
// that very entry: not a link, a file of one name (a member of the group may have put a link or
// another file in its place meanwhile). Root belongs to the groups it has, no others.

// path was just made by this program (a file or a folder).
void ShareWithFolderGroup(const QString& path);
// The open file or folder fd was just made by this program as path.
void ShareNewEntry(int fd, const QString& path);
// The open file or folder fd was just made as name in the open folder folderFd; a null name for
// a file without a name yet (O_TMPFILE).
void ShareNewEntryAt(int folderFd, int fd, const char* name);

// True when no one but this user (or root) may change folder's entries: no one else can put a
// link there. Its group's write counts only where the group is the user's private group (of the
// user's name, no other member). False when it cannot be told.
bool FolderOwnedAlone(const QString& folder);

// Makes path as a new file, opened with flags (O_WRONLY or O_RDWR): never through a link, never
// over a file that is there, with mode 0666 so the user's umask or the folder's default ACL
// decide its permissions, and shared as above. The fd, or -1 with errno (EEXIST when there).
int CreateNewFile(const QString& path, int flags);
int CreateNewFileAt(int folderFd, const char* name, int flags);

// Opens path to add to its end: a file made new as CreateNewFile does (*made set), or the file
// there. A link is followed only in a folder this user owns alone; elsewhere it is refused
// (ELOOP), as is anything but a regular file of one name (EINVAL). -1 with errno.
int OpenToAppend(const QString& path, bool* made);

// Copies the regular file source into a new file path (made as CreateNewFile does), every write
// and the sync checked, giving it source's times where the disk lets this user set them:
// *timeKept false where it does not (a disk that keeps times for its owner alone). 0, or the
// error; the new file is removed on an error.
int CopyToNewFile(const QString& source, const QString& path, bool* timeKept = nullptr);
// The same from a file this program opened (read from its start; left open).
int CopyOpenFileToNewFile(int sourceFd, const QString& path, bool* timeKept = nullptr);

// Makes the folder path (one level), shared as above. False with errno set; EEXIST when there.
bool MakeSharedFolder(const QString& path);
// Makes path and every missing folder above it, each shared as above. True when path is a folder
// at the end; false with errno set.
bool MakeSharedPath(const QString& path);

// True when the file system holding the open file fd keeps Unix owners and permissions (a FAT,
// exFAT or NTFS stick, or a FUSE disk, does not).
bool HasUnixPermissions(int fd);
