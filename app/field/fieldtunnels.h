#pragma once
#include "FolderSync.h"
#include "db.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

// The tunnel folders of a field synchronisation, and the one answer of a run to "which folder is
// this tunnel's" and "whose is this folder". Each tree's folders follow its own database's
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
//
// One object serves a whole run: it reads each tree's folders and markers once, and both
// databases' tunnels once (again only after the exchange changed them: forgetDatabases), and
// keeps what it read true as it moves, marks and merges folders. A marker names its set (see
// tunnelmarker.h): one of another set, or naming no tunnel either database has or had, tells
// nothing; an earlier version's is read as naming the run's set and written again in the new form.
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
    ~FieldTunnels();
    FieldTunnels(const FieldTunnels&) = delete;
    FieldTunnels& operator=(const FieldTunnels&) = delete;

    // The databases changed (the exchange): their tunnels are read again when next needed. What
    // was read of the trees stays, kept true by every move this object made.
    void forgetDatabases();

    // Whose the folder right below a tree's root is: what its marker names where that is a tunnel
    // either database has or had, else "".
    QString markOf(bool office, const QString& folder) const;
    // The folders right below a tree's root with what their markers name ("" where a marker
    // tells nothing), by name.
    QHash<QString, QString> marks(bool office) const;
    // The first (by name) folder of a tree whose marker names key; "" when none.
    QString folderMarked(bool office, const QString& key) const;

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
    void mark(qint32 tunnelId, const QString& yearFolder);

private:
    struct Db;
    struct Side;
    struct Tree;
    struct Move;
    QString rootOf(bool office) const { return office ? m_host.officeRoot : m_host.replicaRoot; }
    const Db& db(bool office) const;
    Side& side(bool office) const;
    bool known(const QString& key) const;
    // The entry of a tree's root whose name folds to name's, other than except; "" when none.
    QString entryAt(bool office, const QString& name, const QString& except = QString()) const;
    QString freeName(bool office, const QString& base, const QString& first, const QString& more) const;

    // The steps of one tree, in their order.
    QStringList followTree(bool office, FolderSync& report, const MayMerge& askMerge, bool before);
    Tree readTree(bool office, FolderSync& report);
    QStringList settleCopies(Tree& t);
    void markByName(Tree& t);
    QString ownPictureIn(const Tree& t, qint32 id, const QString& folder) const;
    QVector<Move> planMoves(const Tree& t) const;
    QStringList runMoves(Tree& t, QVector<Move> moves, const MayMerge& mayMerge, QStringList& problems);
    enum class Way { Free, Wait, Drop, Again };
    Way clearWay(Tree& t, const Move& m, const QVector<Move>& moves, const MayMerge& mayMerge, QStringList& problems,
                 QStringList& blocking);
    bool moveOne(Tree& t, const Move& m, const MayMerge& mayMerge, QStringList& problems);

    // What keeps the trees' reading true.
    void moveFolder(bool office, const QString& from, const QString& to, bool told = true);
    void writeMark(bool office, const QString& folder, const QString& key);
    void dropMark(bool office, const QString& folder);
    void folderGone(bool office, const QString& folder);

    Host m_host;
    mutable std::unique_ptr<Db> m_db[2];     // [office]
    mutable std::unique_ptr<Side> m_side[2];
    // The tunnels' names as the run first read them (before the exchange), by [office].
    mutable QHash<qint32, QString> m_firstNames[2];
    bool renamedFrom(const Tree& t, const Move& m) const;
};
