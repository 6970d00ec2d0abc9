#pragma once
#include <QString>

// A site's users share a data folder through its group; the rules of what the program makes there, and of the
// names another member may plant, are the replication library's one copy of them (varnock_files.h).
#include <varnock_files.h>

using Varnock::CreateNewFile;
using Varnock::CreateNewFileAt;
using Varnock::FolderOwnedAlone;
using Varnock::FolderOwnedAloneAt;
using Varnock::HasUnixPermissions;
using Varnock::MakeSharedFolder;
using Varnock::MakeSharedPath;
using Varnock::MoveSiteEntry;
using Varnock::RemoveSiteEntry;
using Varnock::NoFollowSqliteName;
using Varnock::OpenSiteFolder;
using Varnock::OpenSiteParent;
using Varnock::OpenSiteSource;
using Varnock::OpenSiteTarget;
using Varnock::OpenToAppend;
using Varnock::ShareNewEntry;
using Varnock::ShareNewEntryAt;
using Varnock::ShareWithFolderGroup;

// Copies the regular file source into a new file path (made as CreateNewFile does), every write
// and the sync checked, giving it source's times where the disk lets this user set them:
// *timeKept false where it does not (a disk that keeps times for its owner alone). 0, or the
// error; the new file is removed on an error.
int CopyToNewFile(const QString& source, const QString& path, bool* timeKept = nullptr);
// The same from a file this program opened (read from its start; left open).
int CopyOpenFileToNewFile(int sourceFd, const QString& path, bool* timeKept = nullptr);
// The same into a new entry name of the open folder folderFd.
int CopyOpenFileToNewFileAt(int sourceFd, int folderFd, const char* name, bool* timeKept = nullptr);
