#pragma once
#include "FolderSync.h"
#include "db.h"

#include <QString>
#include <QStringList>

#include <functional>

// Tunnel-folder moves an earlier version of the program left unfinished. That version knew a
// tunnel's folder by notes, not by a marker in it: where a tunnel's folder was while the names
// differed between the databases, kept in the replica's database (KrvFieldFolderNotes, and a count
// of the folder moves made, KrvFieldFolderMoves) and copied into this PC's record of the replica
// (versions 3 to 5: "tunnels", each a tunnel, a side and a folder; version 5 also the count,
// "folderMoves"). After the exchange it moved each noted folder to its tunnel's new name, a swap
// passing one folder through "<name>.krv-move". Stopped there (a crash, a stick pulled), it left
// folders under each other's names and a folder under a passing name; paired by name as an
// unmarked tree is, one tunnel's rows would open another's pictures.
//
// So before anything moves or is marked:
// - this PC's record of that version, where it lists moves still to do and is no older than the
//   last move made on the replica's trees (the replica's count is the record's, or one ahead: a
//   move made and not yet noted), finishes them as that version would have, each step written
//   back into the record before the next, and then lists none;
// - a folder under a passing name that has no marker and no note of this PC explains stops the
//   run before anything is exchanged, naming the folder and what to do;
// - without such a record, a stop right after that version's exchange left no passing name: the
//   replica's notes, where they place a tunnel's folder under another name than its own and that
//   unmarked folder holds pictures the tunnel's rows name that the folder of its own name lacks,
//   stop the run before anything is exchanged, naming both.
// Nothing in the replica's file decides a move: its notes can only stop a run (a file written by
// any tool can then only cause a refusal, cleared by giving the folders their tunnels' names), and
// its count only tells a record of this PC that another PC has moved folders since.
namespace EarlierMoves {

struct Host {
    const Connection* replica = nullptr;
    QString replicaId;
    QString recordPath;   // this PC's record of the replica
    QString officeRoot;   // with a trailing slash
    QString replicaRoot;  // the same
    std::function<void(const QString& step)> step;  // "earlier folder" before each move
};

// What could not be finished, each with what to do; empty when the trees hold no move left
// unfinished. Throws KrvError when a folder or the record cannot be moved or written.
QStringList finish(const Host& host, FolderSync& report);

}  // namespace EarlierMoves
