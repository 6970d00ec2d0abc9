#pragma once
#include "db.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A tunnel's media folder says whose it is: a small file in it (".krv-tunnel") names the replica
// set (before the database makes replicas, the database's own identity) and the identity of its
// tunnel that every database of that set shares (the row's replication identity, which a rename
// keeps). Tunnel identities start alike in every database (one is derived from the key, and keys
// are never given twice within a database), so the set's identity is what keeps another
// database's folder from being taken for one of this database's tunnels. The office's tree and a
// replica's tree are each paired with their own database's tunnels through it, so a folder stays its tunnel's whatever names tunnels are given,
// taken back or given again, and whatever order runs stop in. A folder without one (a tree of an
// earlier version) is its tunnel's by name, and marked then.
//
// The marker's name is plain (a stick folding case holds it), hidden, and sits beside the year
// folders, never in them: it is never media, and no media list or copy meets it. Its content is
// the same in every tree, so two trees of one tunnel compare alike.

inline constexpr char kTunnelMarkerName[] = ".krv-tunnel";

// The set a database's markers name ("{...}", upper case): the replica set it belongs to, else
// (a database that has made no replica) its own identity (dbidentity.h), so no other database's
// marker names it; "" for a database of neither (made before, not yet given an identity): its
// tunnels name none and no folder is marked from it.
QString TunnelSetOf(const Connection& conn);
// The database's own identity where its markers named that before it made replicas and its set
// is another ("" else): such markers are read as naming the set, in the office's tree and in
// every replica's (a replica is a copy holding the same identity).
QString TunnelFormerSetOf(const Connection& conn);

// True where a marker in the earliest form (the tunnel's identity alone, as versions before sets
// wrote it) may be one of the database's own: a database of that format (no DatabaseIdentity,
// a replica of one too) or one that gained its identity when opened. A database born with its
// identity never wrote one, nor did its replicas: such a marker is another database's and tells
// it nothing. The row as it was when the database was made replicable decides: one a replica's
// exchange changed makes no such marker count.
bool TunnelReadsEarliestMarkers(const Connection& conn);

// What a marker names, as one text: "<set>:<tunnel identity>"; "" without a set. A marker an
// earlier version wrote (the identity alone) is read as naming the reader's set where earliest
// (TunnelReadsEarliestMarkers), as nothing else; one naming former (TunnelFormerSetOf) is read as
// naming the reader's set: MarkerKeyIn gives what it names for a reader of set.
QString MarkerKey(const QString& set, const QString& identity);
QString MarkerKeyIn(const QString& marker, const QString& set, const QString& former, bool earliest);
// True for a marker text (as ReadTunnelMarker gives it raw) in the form of an earlier version.
bool IsEarlierMarker(const QString& marker);

// What a marker of each tunnel of a database names (MarkerKey of the database's set), by the
// tunnel's key; "" for a tunnel whose identity another tunnel of that database shares too (a file
// written by another tool): such tunnels go by name.
QHash<qint32, QString> TunnelIdentities(const Connection& conn);

// The identities of the tunnels removed from a database (its replication keeps them). A marker
// naming one is a removed tunnel's; a marker naming an identity no database of the set has or had
// (written by another tool, or a tree of another set) tells nothing: its folder goes by its name.
// None when the database keeps no such list (not replicated): then any identity it does not have
// may be a removed tunnel's.
// Given as MarkerKey does.
std::optional<QSet<QString>> RemovedTunnelIdentities(const Connection& conn);
// Clears in marks (as MarkedFolders gives them) every identity that known does not hold.
void ForgetUnknownMarks(QHash<QString, QString>& marks, const QSet<QString>& known);

// What the marker of folder names ("<set>:<identity>", or an earlier version's identity alone,
// raw where no set is given, else as MarkerKeyIn reads it for set, former and earliest); "" when
// it has none, or none this program wrote (it is read without following a link at its name, a
// regular file of one name only, never a pipe). folder itself is the caller's to judge.
QString ReadTunnelMarker(const QString& folder, const QString& set = QString(), const QString& former = QString(),
                         bool earliest = false);
// How many markers were read by this process (the field run's budget is two a tunnel).
qint64 TunnelMarkerReads();
// Marks folder as key's (MarkerKey, never empty): written to a passing name and renamed, never through a link, shared with the folder's
// group. Throws KrvError when it cannot be written.
void WriteTunnelMarker(const QString& folder, const QString& key);
// The folder is no longer marked (a copy of another tunnel's folder). Throws when it cannot be.
void RemoveTunnelMarker(const QString& folder);

// The real folders right below root (links and files left out), each with what its marker names
// (ReadTunnelMarker with set, former and earliest; "" when none), by name.
QHash<QString, QString> MarkedFolders(const QString& root, const QString& set = QString(),
                                      const QString& former = QString(), bool earliest = false);
