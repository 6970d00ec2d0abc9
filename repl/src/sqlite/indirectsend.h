#pragma once
// Sending a message of the indirect exchange: a request, or an answer written by a look. The partner applies a
// request with the ordinary exchange, importing from the snapshot, and answers with a snapshot of its own (or a bare
// acknowledgement when nothing is wanted back). The answer carries the losers of the conflicts that exchange decided,
// which the sender keeps too, as after a direct exchange in one direction (the copy the exchange wrote into the
// snapshot goes with it). What a send publishes into a box comes after the record of it: a request's history row is
// written before the request becomes visible.
#include "indirectmessage.h"

namespace Varnock::Store::Indirect {

// The losers the exchanges of an applied request kept for its sender (every application of it: a request met again
// finds what an earlier one set aside), read from the receiver's replica, into the answer for the sender to keep.
struct Carried {
    QString replica, request;
};

// The number of versions set aside under an exchange in path's replica, as an answer carries them.
int conflictsOf(const QString& path, const QString& exchangeId);

// Keeps in path's replica the losers an answer carries, under the exchange as its history names it; their number.
int keepCarried(const QString& path, const QString& message, const QString& exchangeId);

// Writes message m into outbox; with a snapshot of path's replica unless it is an acknowledgement.
void writeMessage(const QString& path, Message m, const QString& outbox, const Carried* carried = nullptr);

qint32 nicknameOfSynchronizer(const QString& path, const QString& sync);

void check(int r, const QString& text);

// Replaces the history row the exchange wrote (under its own id) by the row of the indirect exchange, as one step:
// a look killed on the way leaves one row or the other, never both nor none.
void rewriteHistory(const QString& path, const QString& writtenId, const Exchange& e);

int mirrored(int direction);

}  // namespace Varnock::Store::Indirect
