#pragma once
#include <QString>

// What a user of a site meets on the way to a database in a folder of the site's group, told
// before SQLite opens anything.

// The number of a DbError raised when either look below refuses a database before anything was
// opened: its description says why in full and what to do, and is the reason a message adds.
constexpr long kAccessRefused = 75;

// SQLite opens a database's journal, log and shared memory by name beside it ("-journal", "-wal",
// "-shm"). In a folder others may write each must be absent or a regular file of this name only:
// through a link it would write another file, through a second name (a hard link) overwrite or
// give away a file kept elsewhere, a pipe or a device would hold open() for good, and a folder
// would be blamed on the database. Looked at without following a link and without opening it.
// "" when SQLite may open path; else what stands there, naming the entry and what to do.
QString DatabaseSideFileProblem(const QString& path);

// Why this user cannot reach path: a folder on the way that the user may not search, or the file
// itself that the user may not read, named with its group and what to do (a user added to the
// group after logging on has it only at the next logon). "" when nothing on the way is closed
// (the file may still be missing).
QString UnreachableReason(const QString& path);
