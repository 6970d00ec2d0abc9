#pragma once
#include "FolderSync.h"
#include "db.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

enum class TunnelFolderMove;

// The tunnel folders of a field synchronisation. A tunnel renamed on one side reaches the other
// through the exchange; each tree's folder of a tunnel follows its own database's name, so the
// rows of either side find their files. Offices rename in chains (South retired as "South (old)",
// then North given "South") and swap names through a passing one, so one tunnel's new name is
// often another's old folder. A folder is paired with its tunnel by the tunnel's key in each
// database, never by a name alone. The folders therefore follow as one step for all the tunnels
// of a run, in each tree:
// - before anything moves, a folder under a passing name that no note explains stops the run
//   (strays()): it is the user's, or another program's, and a swap would take it for its own;
// - before the exchange, where a tunnel's names differ, the folder of either name must be able to
//   take the other: another tunnel's own folder (by either database's names) is left to the step
//   below; an empty folder gives way; one holding files is merged into the tunnel's own where the
//   user says so, or the run stops before anything is copied. The passing names such a tunnel may
//   need are free then, or the run stops. A tunnel only one database has (removed on one side, or
//   new) is noted too where its folder is: the folder of a removed tunnel is never merged into a
//   live tunnel's;
// - after the exchange the moves are worked out together (the noted folder -> the name now): a
//   move waits while its new name is the folder of another tunnel still to move; where every move
//   waits (a swap), one folder goes to a passing name first ("<name>.krv-move", never media, never
//   a tunnel's name). Each step is noted before the next, so a run stopped anywhere is finished by
//   the next: a noted folder that is gone is looked for under its passing name, else it moved.
//
// Where the notes live: in the replica's database, in two tables of the program's own that the
// replication leaves alone (KrvFieldFolderNotes: tunnel, side, folder; KrvFieldFolderMoves: how
// many folder moves runs made on this replica's trees), each row under the replica's identifier so
// that a copy of the file knows none of them. Every office PC that synchronises the replica reads
// them there, with or without its own record; the record of the media step keeps a copy (the
// office's own rename reads those, notedOfficeFolders()) and the count of moves it saw: a record
// whose count is not the replica's is older than a move and is not trusted for any folder (the
// count goes up in the replica before each move, so a run stopped between a move and its record
// leaves them apart). The
// replica is untrusted: a note that names no plain folder name, a side or a tunnel is left out.
//
// The states of a tunnel's folder in one tree, as the step after the exchange finds a note:
//
//   state    | where the folder is                               | what the step does
//   ---------+---------------------------------------------------+------------------------------------
//   settled  | under its tunnel's name now                       | nothing; the note goes once both
//            |                                                   | databases name the tunnel alike
//   noted    | under the noted name, its tunnel named otherwise  | moves to the name now, after any
//            |                                                   | folder in the way moved off it
//   passing  | under "<noted>.krv-move" (a swap's first step,    | moves on to the name now
//            | noted or not)                                     |
//   claimed  | the noted name is another tunnel's own folder now | not taken: the tunnel's folder is
//            | (moved meanwhile), or nothing is there            | the one of its name now, if any
//   gone     | its tunnel is no longer in this database          | set aside under a name of its own
//            |                                                   | ("<name> (removed tunnel)") where a
//            |                                                   | live tunnel's name is its name, told;
//            |                                                   | the note goes
//
// A folder of a new name that is another tunnel's own is never offered for merging: where that
// tunnel's name is still to change by the exchange, the move waits for it (the folder stays noted
// where it is, and the run pairs its files from there); where both tunnels now have one name, the
// run says so. The field's tree is untrusted: no step follows a link; a link (or a file) where a
// tunnel's folder is expected is told and not used. The office's own rename and a new tunnel keep
// off the folders noted here (SetNotedTunnelFolders).
class FieldTunnels {
public:
    // A tunnel's folder in one tree, noted while its name differs between the databases, a move is
    // under way or only one database has the tunnel: the name the folder has there.
    struct Note {
        qint32 tunnel = 0;
        bool office = false;  // the office's tree, else the replica's
        QString name;
    };

    // What the media step lends: the replica's database, both trees, its notes and how they are
    // kept, what follows a folder's move (to "" when the folder's whereabouts are no longer known),
    // and the steps a test may stop at ("folder", "folder moved").
    struct Host {
        Connection* replica = nullptr;
        QString officeRoot;   // with a trailing slash
        QString replicaRoot;  // the same
        QVector<Note>* notes = nullptr;
        std::function<void()> keepNotes;
        std::function<void(bool office, const QString& from, const QString& to)> moved;
        std::function<void(const QString& step)> step;
        // Called just before a folder moves: every record of the trees is older from then on.
        std::function<void()> moving;
    };
    using MayMerge = std::function<bool(const QString& question)>;

    explicit FieldTunnels(Host host);

    // Before the exchange: the folders of each tunnel whose names differ are noted, after what
    // would stand in a folder's way was settled (see above). Why the run cannot go on, or "".
    // Throws when a file cannot be moved.
    QString check(const MayMerge& mayMerge, FolderSync& report);
    // The noted folders whose database's name changed (by the exchange, or before a stopped run
    // came to them) take the new name, with a "RENAME FOLDER" line each; the notes follow. What
    // could not follow, with what to do. Throws when a folder cannot be moved (the notes then say
    // where every folder is).
    QStringList follow(FolderSync& report, const MayMerge& mayMerge);

    // Before anything moves: the folders under a passing name in either tree that no note
    // explains, with what to do; "" when there are none. officeNotedElsewhere: the office folders
    // the records of other replicas' runs note (their run is to finish first).
    QString strays(const QSet<QString>& officeNotedElsewhere) const;

    // The name a folder passes through when its own name is wanted by another tunnel's folder.
    static QString passingName(const QString& name);

    // The notes and the count of folder moves kept in the replica's database for the replica id;
    // false when it keeps none (a replica no run of this version has seen).
    static bool readNotes(const Connection& replica, const QString& id, QVector<Note>* notes, qint64* moves);
    // Keeps them there, in one transaction. Throws when they cannot be kept.
    static void writeNotes(Connection& replica, const QString& id, const QVector<Note>& notes, qint64 moves);

    // Where a note finds its folder in one tree (see the table above).
    enum class State { Settled, Noted, Passing, Claimed, Gone };

private:
    struct Found {
        State state = State::Claimed;
        QString at;  // the folder's name where it is ("" when it is not to be found)
    };
    Found locate(const Note& note, const QHash<qint32, QString>& own, bool officeKnows) const;
    bool elsewhere(bool office, const QHash<qint32, QString>& own, qint32 tunnel) const;
    bool claimed(bool office, const QHash<qint32, QString>& own, qint32 tunnel, const QString& name) const;
    void setAside(bool office, const QHash<qint32, QString>& own, FolderSync& report);
    // The step after the exchange in one tree: the notes' folders located, the moves planned, then
    // run: a move whose new name no waiting folder has goes first; where every move waits, one
    // folder passes through its passing name.
    struct Tree;
    struct Move;
    QVector<Move> plan(Tree& tree);
    void runMoves(Tree& tree, QVector<Move> moves);
    bool passThrough(Tree& tree, QVector<Move>& moves);
    void moveOne(Tree& tree, Move move);
    TunnelFolderMove stepOf(Tree& tree, Move& move, const QString& to, const std::function<TunnelFolderMove()>& step);
    QString rootOf(bool office) const { return office ? m_host.officeRoot : m_host.replicaRoot; }
    QStringList followTree(bool office, const QHash<qint32, QString>& officeNames,
                           const QHash<qint32, QString>& replicaNames, FolderSync& report, const MayMerge& mayMerge,
                           QSet<int>* refused);

    Host m_host;
};
