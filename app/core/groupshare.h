#pragma once
#include <QString>

// A site's users share a data folder through its group. What the program makes inside a folder
// its group may write is given that folder's group and the group's use of it (the owner's read
// and write, search for a folder, setgid where the folder has it), whatever the user's umask.
// Nothing is loosened in a folder the group cannot write, nothing is touched on a disk without
// Unix permissions (a stick), and a change the system refuses (a user outside the folder's
// group) leaves the file as it was: sharing never fails the write that made the file.

// path was just made by this program (a file or a folder).
void ShareWithFolderGroup(const QString& path);
// The open file or folder fd was just made in folder.
void ShareWithFolderGroup(int fd, const QString& folder);
// The open file or folder fd was just made in the open folder folderFd.
void ShareWithFolderGroupAt(int folderFd, int fd);

// Makes the folder path (one level), shared as above. False with errno set; EEXIST when there.
bool MakeSharedFolder(const QString& path);
// Makes path and every missing folder above it, each shared as above. True when path is a folder
// at the end; false with errno set.
bool MakeSharedPath(const QString& path);

// True when the file system holding the open file fd keeps Unix owners and permissions (a FAT,
// exFAT or NTFS stick, or a FUSE disk, does not).
bool HasUnixPermissions(int fd);
