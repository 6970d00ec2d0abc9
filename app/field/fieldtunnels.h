#pragma once
#include "FolderSync.h"
#include "db.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The tunnel folders of a field synchronisation. Each tree's folders follow its own database's
// tunnels: the office's tree the office's database, the replica's tree the replica's, before the
// exchange (what the last run, another program or an earlier version left) and after it (the
// names it brought). A folder is its tunnel's by the marker in it (tunnelmarker.h), which names the
// identity both databases share; a folder without one is paired by its name with the tunnel its
// own database names so, then marked. Nothing is kept of what a run did: a run stopped anywhere,
// on any office PC, with or without its record, after the stick's database was put back from an
// older copy, is finished by the next from what the trees and databases say.
//
// In one tree, for every tunnel of its database whose marked folder is under another name:
// - the folder moves to the tunnel's name; a move whose name is still another moving folder's
//   waits for it, and where every move waits (names swapped) one folder passes through a free
//   name first ("<name>.krv-move", numbered where taken; found again by its marker);
// - what stands under the name decides: another tunnel's own folder (by its marker) is never
//   merged nor moved (both tunnels have one name: told); a folder whose marker names a tunnel
//   neither database has and one of them removed is set aside under a name of its own ("<name>
//   (removed tunnel)"), told (a marker naming a tunnel no database has or had tells nothing); in
//   the replica's tree, the folder of a tunnel only the office has yet goes to a passing name;
//   an unmarked empty folder gives way; an unmarked one holding files is merged into the
//   tunnel's where the user says so, else the tunnel is told and left;
// - two folders marked alike (one copied from the other) are told: the one under the tunnel's
//   name stays its, the copy loses its marker and is paired by its name like any other; copies
//   of a removed tunnel's folder are left as they are.
// The field's tree is untrusted: no step follows a link, and a link where a tunnel's folder is
// expected is told and not used. Only the office's database moves, sets aside or merges a folder
// of the office's tree.
class FieldTunnels {
public:
    // What the media step lends: the replica's database, both trees, what follows a folder's move
    // (the record of the trees), and the steps a test may stop at ("folder", "folder moved").
    struct Host {
        const Connection* replica = nullptr;
        QString officeRoot;   // with a trailing slash
        QString replicaRoot;  // the same
        std::function<void(bool office, const QString& from, const QString& to)> moved;
        std::function<void(const QString& step)> step;
    };
    using MayMerge = std::function<bool(const QString& question)>;

    explicit FieldTunnels(Host host);

    // Both trees follow their databases' tunnels, with a "RENAME FOLDER" (or "SET ASIDE", "MERGE
    // FOLDER", "COPY") line for each change. What could not follow, with what to do. Throws when a
    // folder or a marker cannot be moved or written.
    // beforeExchange: a folder that cannot follow yet is left where it is, untold, and nothing is
    // merged (only folders marked alike that cannot be told apart are told).
    QStringList follow(FolderSync& report, const MayMerge& mayMerge, bool beforeExchange = false);

    // The folder name of the office's tunnel in the office's tree: its marked folder, else its name.
    QString officeFolder(qint32 tunnelId) const;
    // The folder name of the office's tunnel in the replica's tree: its marked folder, else the
    // replica's name of it; for a tunnel the replica has not yet, its office name where that is no
    // other tunnel's folder there, else a passing name of its own ("" when its name can be no
    // folder's).
    QString replicaFolder(qint32 tunnelId) const;
    // The tunnel's folder of a year folder in either tree is marked as the office's tunnel's; one
    // missing is made, with the year folder. A folder marked for another tunnel, or no real
    // folder, is left as it is. Throws when it cannot be made or marked.
    void mark(qint32 tunnelId, const QString& yearFolder) const;


private:
    struct Tree;
    QStringList followTree(bool office, FolderSync& report, const MayMerge& askMerge, bool before);
    QString rootOf(bool office) const { return office ? m_host.officeRoot : m_host.replicaRoot; }
    // The folders right below a tree's root with their markers, a marker naming no tunnel either
    // database has or had taken for none.
    QHash<QString, QString> marksOf(bool office) const;
    std::optional<QSet<QString>> knownIdentities() const;
    void moveFolder(Tree& t, const QString& from, const QString& to);

    Host m_host;
};
