#pragma once
#include "FolderSync.h"
#include "db.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The tunnel folders of a field synchronisation. A tunnel renamed on one side reaches the other
// through the exchange; each tree's folder of a tunnel follows its own database's name, so the
// rows of either side find their files. Offices rename in chains (South retired as "South (old)",
// then North given "South") and swap names through a passing one, so one tunnel's new name is
// often another's old folder. The folders therefore follow as one step for all the tunnels of a
// run, in each tree:
// - before the exchange, where a tunnel's names differ, the folder of either name must be able to
//   take the other: another tunnel's own folder (by either database's names) is left to the step
//   below; an empty folder gives way; one holding files is merged into the tunnel's own where the
//   user says so, or the run stops before anything is copied;
// - each tunnel's folder is noted, in the media step's state, where it is;
// - after the exchange the moves are worked out together (the noted folder -> the name now): a
//   move waits while its new name is the folder of another tunnel still to move; where every move
//   waits (a swap), one folder goes to a passing name first ("<name>.krv-move", never media, never
//   a tunnel's name). Each step is noted before the next, so a run stopped anywhere is finished by
//   the next: a noted folder that is gone is looked for under its passing name, else it moved.
// A folder of a new name that is another tunnel's own is never offered for merging: where that
// tunnel's name is still to change by the exchange, the move waits for it (the folder stays noted
// where it is, and the run pairs its files from there); where both tunnels now have one name, the
// run says so. A noted folder under a name that is now another tunnel's own is not taken for its
// tunnel's (an office rename moved them meanwhile). The office's own rename keeps off the folders
// noted here (SetNotedTunnelFolders).
class FieldTunnels {
public:
    // A tunnel's folder in one tree, noted while its name differs between the databases or a move
    // is under way: the name the folder has there.
    struct Note {
        qint32 tunnel = 0;
        bool office = false;  // the office's tree, else the replica's
        QString name;
    };

    // What the media step lends: the replica's database, both trees, its notes and how they are
    // kept, what follows a folder's move (to "" when the folder's whereabouts are no longer known),
    // and the steps a test may stop at ("folder", "folder moved").
    struct Host {
        const Connection* replica = nullptr;
        QString officeRoot;   // with a trailing slash
        QString replicaRoot;  // the same
        QVector<Note>* notes = nullptr;
        std::function<void()> keepNotes;
        std::function<void(bool office, const QString& from, const QString& to)> moved;
        std::function<void(const QString& step)> step;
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

    // The name a folder passes through when its own name is wanted by another tunnel's folder.
    static QString passingName(const QString& name);

private:
    QString rootOf(bool office) const { return office ? m_host.officeRoot : m_host.replicaRoot; }
    QStringList followTree(bool office, const QHash<qint32, QString>& officeNames,
                           const QHash<qint32, QString>& replicaNames, FolderSync& report, const MayMerge& mayMerge,
                           QSet<int>* refused);

    Host m_host;
};
