#pragma once
#include "db.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A tunnel's media folder says whose it is: a small file in it (".krv-tunnel") names the identity
// of its tunnel that every database of the replica set shares (the row's replication identity,
// which a rename keeps). The office's tree and a replica's tree are each paired with their own
// database's tunnels through it, so a folder stays its tunnel's whatever names tunnels are given,
// taken back or given again, and whatever order runs stop in. A folder without one (a tree of an
// earlier version) is its tunnel's by name, and marked then.
//
// The marker's name is plain (a stick folding case holds it), hidden, and sits beside the year
// folders, never in them: it is never media, and no media list or copy meets it. Its content is
// the same in every tree, so two trees of one tunnel compare alike.

inline constexpr char kTunnelMarkerName[] = ".krv-tunnel";

// The identity of each tunnel of a database by its key; "" for a tunnel whose identity another
// tunnel of that database shares too (a file written by another tool): such tunnels go by name.
QHash<qint32, QString> TunnelIdentities(const Connection& conn);

// The identities of the tunnels removed from a database (its replication keeps them). A marker
// naming one is a removed tunnel's; a marker naming an identity no database of the set has or had
// (written by another tool, or a tree of another set) tells nothing: its folder goes by its name.
// None when the database keeps no such list (not replicated): then any identity it does not have
// may be a removed tunnel's.
std::optional<QSet<QString>> RemovedTunnelIdentities(const Connection& conn);
// Clears in marks (as MarkedFolders gives them) every identity that known does not hold.
void ForgetUnknownMarks(QHash<QString, QString>& marks, const QSet<QString>& known);

// The identity the marker of folder names; "" when it has none, or none this program wrote (it
// is read without following a link at its name, a regular file of one name only, never a pipe).
// folder itself is the caller's to judge.
QString ReadTunnelMarker(const QString& folder);
// Marks folder as the tunnel identity's: written to a passing name and renamed, never through a
// link, shared with the folder's group. Throws KrvError when it cannot be written.
void WriteTunnelMarker(const QString& folder, const QString& identity);
// The folder is no longer marked (a copy of another tunnel's folder). Throws when it cannot be.
void RemoveTunnelMarker(const QString& folder);

// The real folders right below root (links and files left out), each with the identity its
// marker names ("" when none), by name.
QHash<QString, QString> MarkedFolders(const QString& root);
