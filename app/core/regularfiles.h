#pragma once
#include <QDir>
#include <QString>
#include <QStringList>

class QFile;

// Pictures, photos, sketches and clips are only ever regular files, after links are followed.
// A named pipe opened for reading waits for a writer for good, a device may read for ever, and
// a folder is no picture: none of them is listed, and none is opened by a reader.

// True when path names a regular file, directly or through links.
bool IsRegularFile(const QString& path);

// The names of the regular files of folder that match one of the wildcard patterns ("*.jpg";
// matched without regard to case), in the order sort gives. Hidden files only with hidden.
QStringList RegularFileNames(const QString& folder, const QStringList& patterns, QDir::SortFlags sort = QDir::Name,
                             bool hidden = false);

// Opens path for reading only when it is a regular file, never waiting on a pipe or a device
// (also when the name is swapped for one between the look and the open). False otherwise, with
// errno set (EINVAL for a file that is no regular file).
bool OpenRegularFile(QFile& file, const QString& path);

// The same on a name in an open folder (openat): -1 with errno set, else the open descriptor.
// flags are added to O_RDONLY | O_CLOEXEC (O_NOFOLLOW, say).
int OpenRegularFileAt(int folderFd, const char* name, int flags = 0);

// Opens path as the source of a copy the program makes on its own out of a folder others may
// write (the user picked no file): its folder walked to without following a link below a folder
// others may change, never waiting on a pipe or a device, and a regular file of this one name (a
// second name may be another user's hard link to a file kept elsewhere) unless the folder is the
// user's alone, where the user's own links and second names are the user's files
// (Varnock::OpenSiteSource). The descriptor, or -1 with errno: ELOOP for a link, EMLINK for a file
// of more than one name, EISDIR for a folder, EINVAL for anything else that is no file.
int OpenOwnCopySource(const QString& path);

// What OpenOwnCopySource's errno says stood at the name, for a line that tells what was passed by
// ("a link", "a file with more than one name (a hard link)", ...); "" for another error.
QString PassedByText(int error);
