#pragma once
// A message of the indirect exchange, as a file in a drop box. A message is a SQLite file in the partner
// synchronizer's drop box: a snapshot of the sender's replica (closed at a generation, so everything changed later
// is sent next time) with a repl_message row that says who sent it, to whom, and whether changes are wanted back.
// Messages are written under a temporary name and renamed, so a partner never sees half a message from its writer;
// but a message may be carried by a stick or a share, and a copy stopped by a full disk or a byte changed on the way
// must never be applied. So the sender seals it: after the database come a mark, the length of the database and its
// SHA-256 digest. The receiver checks the seal before it reads anything of the message; a message of the format
// before the seal is checked as far as SQLite can. A message is another party's file: SQLite reads only a copy of it
// made in a private folder of the look (what it reads is what the seal covers, and no journal put beside the message
// is ever played into it). A request is named by its exchange, an answer by the exchange it answers. What a look of an
// earlier version left in a box (its working copies) is cleared here too.
#include "looklock.h"
#include "maintenance.h"
#include "replshared.h"
#include "sqlitedb.h"

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnock::Store::Indirect {

using Sql::Db;
using Sql::fail;
using Sql::Failure;
using Sql::Stmt;

inline const QString kMessageSuffix = QStringLiteral(".vmsg");
inline const QString kRequest = QStringLiteral("request");
inline const QString kReply = QStringLiteral("reply");
inline const QString kAck = QStringLiteral("ack");
inline const QString kZeroGuid = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
constexpr int kIndirect = 1;   // connection type of the history

// Where a send or a look has come to, for the hook a test sets (setLookHook()).
void reached(const char* step);

struct Message {
    QString exchangeId, kind, fromSync, fromDropbox, toSync, replyTo, setId, replicaId;
    int direction = 0;
};

void writeMessageRow(Db& db, const Message& m);

// Seals the message written at path (closed by SQLite): every write and the sync checked, so a full disk is told.
void seal(const QString& path);

// What the check of a message file found: the length of its database (sealed or not), or why it is refused.
struct Checked {
    bool whole = false;
    qint64 length = 0;
    QByteArray digest;      // the sealed digest of its database; empty for a message of the earlier form
    QString why;            // why it is refused, in plain words
    bool writtenHere = false;   // refused because this program wrote into it (an earlier version, applying it)
};

// Why the look's copy of a message could not be written, in plain words.
QString whyNotCopied(int error);

// Checks a message file whole before anything of it is read as a database: its seal, or (a message of the form
// before the seal) its header, its length and SQLite's own check of its pages. The message is another party's file,
// read once into copy (a new file in a folder of this look alone), and SQLite reads only that copy: what it reads is
// what was checked, and no journal someone put beside the message is ever rolled into it. A sealed message's copy
// holds its database alone; the exchange may write into it.
Checked checkMessage(const QString& path, const QString& copy);

// Whether someone is still writing the file (a copy to the drop box not finished): its size or time moves, or it
// was written a moment ago by the share's clock (now, as the look's lock has it), or after that.
bool stillBeingWritten(const QString& path, const QDateTime& now);

// What a file is (device, inode, size, time), so a message is removed only when it is still the one applied.
struct Seen {
    bool valid = false;
    struct stat st {};
};

Seen seen(const QString& path);

bool sameFile(const Seen& a, const Seen& b);

// Working copies that a look of an earlier version, killed before it ended, left in the box (a look now works in a
// private folder, which removeLeftPassingFiles() takes): none is in use while this look holds the box. One named
// without a process is left while it may still be written.
void removeLeftWorkingCopies(const QDir& box, const QDateTime& now);

// Why the entry at path of a drop box is left as it is: it is no plain file (a link, a pipe, a folder), or beside it
// is a journal of SQLite's that is none. Empty for a file to look at.
QString notAMessage(const QString& path);

bool readMessage(const QString& path, Message* m);

// A request is named by its exchange; an answer by the exchange it answers, so even an answer damaged past reading
// tells which exchange of its receiver it belongs to.
inline const QString kAnswerMark = QStringLiteral(".answer");

bool isAnswer(const Message& m);

bool namesItsExchange(const Message& m);

QString messageFileName(const Message& m);

}  // namespace Varnock::Store::Indirect
