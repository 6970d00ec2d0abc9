#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Names a stick can hold. The field tree travels on USB sticks and SD cards, whose FAT and exFAT
// file systems refuse some names that an office disk takes: the characters " * : < > ? | and \,
// control characters, and (FAT) a dot or a blank at the end. The stick's driver answers "no such
// file" for such a name, so a copy of it fails with a reason that is not true, and a file that
// never reaches the stick holds its rows back for good.
//
// So every name that crosses between the trees is one a stick can hold, whatever the disks are:
// - a media file whose name a stick cannot hold is given one it can (StickName(): ':' becomes '-',
//   so "12:30:00" reads "12-30-00", any other refused character '_', the dots and blanks at the
//   end go), taking the first of that name free on both sides and in both databases whatever its
//   case ("crack_ (2).jpg"); its rows follow it as those of a file renamed for a clash do;
// - a tunnel is a folder of each tree: one whose name a stick cannot hold is left out of a field
//   synchronisation, with what to do (rename the tunnel), and holds no other tunnel back; the
//   office takes no such name for a new tunnel or a rename.

// What of name a stick cannot hold, in words ("the character \":\"", "a control character",
// "a dot at the end of the name"); "" when a stick can hold it.
QString StickRefusal(const QString& name);
inline bool StickCanHold(const QString& name) { return StickRefusal(name).isEmpty(); }
// The characters a stick refuses, as a user would type them: " * : < > ? | \ .
QString StickRefusedCharacters();
// A name a stick can hold, as close to name as it can be; name itself when a stick can hold it.
QString StickName(const QString& name);
// Why a tunnel name cannot be a new tunnel's, in plain words; "" when it can.
QString StickTunnelNameRefusal(const QString& name);

// A file of a year folder that takes a name a stick can hold, on one side.
struct StickRename {
    bool office = false;  // the office's file, else the replica's
    QString from;         // below the year folder ("photo/crack?.jpg")
    QString to;           // in the same folder ("photo/crack_.jpg")
    QString why;          // "a stick cannot hold the character \"?\""
    bool twin = false;    // the other side's file of a name both sides hold: the same picture's name
};
// The files of both sides (paths below a year folder) whose names a stick cannot hold, each with
// the name it takes: StickName() of its name, else the first numbered one ("crack_ (2).jpg") that
// takeIfFree takes (it is asked in turn, and keeps each name it says yes to as chosen). A name
// both sides hold (whatever its case) takes one new name on both, so their files stay paired.
QVector<StickRename> PlanStickNames(QStringList office, QStringList replica,
                                    const std::function<bool(const QString& candidate)>& takeIfFree);
