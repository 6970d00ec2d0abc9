#pragma once
#include <QString>

class Connection;

// Every tunnel database has an identity of its own ("{...}", upper case) that no other database
// shares: a tunnel's media folder marker names it as its set until the database makes replicas
// (then the replica set's identity is named, and this one is still read as the database's own).
// A new database is born with it; one made before gains it when the program opens it, and its
// row says so (Gained = 1): only such a database may have marked folders in the earliest form.

// The stored format a database with an identity has (DatabaseIdentity.FormatVersion); a database
// without the table is of format 1.
inline constexpr int kDatabaseFormatWithIdentity = 2;

// True for a braced GUID in upper case, as the replication names its sets and this table its database.
bool IsBracedGuid(const QString& text);

// The database's own identity; "" when it has none (made before, and not yet given one).
QString DatabaseIdentityOf(const Connection& conn);

// Start-up step: a database of no replica set that has no identity gains one, in one transaction
// (two office PCs opening it at once end with the same one). A database of a set is named by its
// set and is left as it is. Never raises and shows nothing: where it cannot be written (a
// read-only file, a lock held past the wait) the database stays without one, and no tunnel folder
// is marked from it.
void DbEnsureDatabaseIdentity(Connection& conn);
