#pragma once
#include <QString>

#include <varnock_files.h>

// What a user of a site meets on the way to a database in a folder of the site's group, told
// before SQLite opens anything.

// The number of a DbError raised when either look below refuses a database before anything was
// opened: its description says why in full and what to do, and is the reason a message adds.
constexpr long kAccessRefused = 75;

// What stands beside a database where SQLite keeps its journal, looked at before SQLite opens it:
// the library's one look (varnock_files.h), which its own opens make too.
using Varnock::DatabaseSideFileProblem;

// Why this user cannot reach path: a folder on the way that the user may not search, or the file
// itself that the user may not read, named with its group and what to do (a user added to the
// group after logging on has it only at the next logon). "" when nothing on the way is closed
// (the file may still be missing).
QString UnreachableReason(const QString& path);
