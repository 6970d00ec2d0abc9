#pragma once
#include "FolderSync.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// A folder merged into a tunnel's folder, where the user said so: every file of the folder goes to
// the same place in the tunnel's, one whose content is there already goes, one whose name is
// another file's (whatever the case, in either tree's folder of the tunnel) takes the first name
// free. Every move is checked before the first is made (no link, pipe or device among the files,
// each file readable, each folder it needs a folder or free, every name free, the folders
// writable, room for the folders to make), so a merge is refused whole or made. A merge stopped
// half way by what no check foresees (a crash, a stick pulled) leaves a note in the folder, which
// names the tunnel; the next run finishes it without asking again.
namespace FolderMerge {

inline constexpr char kNoteName[] = ".krv-merge";

struct Plan {
    struct Move {
        QString from;  // below the merged folder
        QString to;    // below the tunnel's
        bool renamed = false;
    };
    QString taken;  // with a trailing slash
    QString own;    // the same
    QVector<Move> moves;
    QStringList same;     // files whose content the tunnel's folder holds already
    QStringList folders;  // the merged folder's folders, deepest first
    QStringList make;     // the tunnel's folders to make, outermost first
    QString problem;      // why the merge cannot be made, with what to do; "" when it can
};

// What merging taken into own would do; theirs: the other tree's folder of the tunnel, whose names
// a moved file keeps off too. Nothing is changed.
Plan plan(const QString& taken, const QString& own, const QString& theirs);
// Makes the moves of a plan that found no problem, with a "MERGE FOLDER" line for each file that
// took a new name and one for the folder; identity: the tunnel's, noted in taken first. step is
// called ("merge file") before each move. Throws KrvError when a move fails.
void run(const Plan& plan, const QString& identity, FolderSync& report, const std::function<void(const QString&)>& step);
// The tunnel identity a merge of folder was begun into and not finished; "" when none.
QString begunInto(const QString& folder);

}  // namespace FolderMerge
