// Looking at a drop box and applying its messages (indirectlook.h).
#include "indirectlook.h"
#include "../utilities.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Varnock::Store::Indirect {

namespace {

std::function<void(const char*)> g_lookHook;

}  // namespace

void reached(const char* step)
{
    if (g_lookHook)
        g_lookHook(step);
}

namespace {

// One look at a drop box: whom it is for, and what it met. Every failure's words are kept for the host.
struct Look {
    QString synchronizer, dropbox, logFile;
    QStringList managed;
    int applied = 0;
    int result = Result::Ok;
    QStringList told;
    LogOnce logged;

    void failed(int code, const QString& text)
    {
        result = code;
        if (!told.contains(text))
            told << text;
    }
    void failedAndLogged(int code, const QString& text)
    {
        appendToLog(logFile, text);
        failed(code, text);
    }
    // Told to the host at every look, written to the log once.
    void failedAndLoggedOnce(int code, const QString& text)
    {
        logged.write(text);
        failed(code, text);
    }
};

// Takes the changes of message file (its checked copy) into local under exchangeId; its history row is written as
// asRecorded shapes it (the exchange as this replica knows it), with the data. A failure is noted in the history
// under historyId, logged once and thrown, naming the message in the box.
Exchange takeIn(Look& look, const QString& file, const QString& copy, const QString& local, const QString& exchangeId,
                const QString& historyId, bool answer, int status, const std::function<void(Exchange&)>& asRecorded)
{
    learnManagerOf(local, copy);
    carryDesign(local, copy);
    Exchange e;
    QString text;
    const int r = synchronizeAs(exchangeId, local, copy, Direction::Import, {}, look.logFile, &e, &text, status, true,
                                asRecorded);
    if (r < 0) {
        // The exchange writes into the look's copy, beside the message: where that disk is full, the box's is.
        const QString concerned = lastFailureFile();
        const QString why = !concerned.isEmpty() && concerned.startsWith(QFileInfo(copy).absolutePath() + QLatin1Char('/'))
            ? QStringLiteral("the disk that holds the drop box is full (the look works on its own copy of the message "
                             "there)")
            : text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
        text = QStringLiteral("The message file %1 could not be applied to %2: %3. Nothing of it was applied; it waits "
                              "in the drop box for the next look.")
                   .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(local), why);
        look.logged.write(text);
        // The message stays for the next look; the history says why it was not applied.
        Exchange failed = e;
        failed.exchangeId = historyId;
        failed.connectionType = kIndirect;
        failed.status = Status::Failed;
        failed.errorCode = r;
        failed.errorText = text;
        failed.initiatedHere = answer;
        rewriteHistory(local, e.exchangeId, failed);
        throw Failure{r, text};
    }
    reached("applied");
    return e;
}

// Whether request m (its checked copy, a snapshot of its sender's file) was made before local last exchanged directly
// with its sender: its snapshot does not list that exchange. Then the box it names is one its sender looked at before
// that exchange, and the box local learned there is where the sender looks now. False where local never exchanged
// with it directly, or either file cannot be read so.
bool madeBeforeLastDirect(const QString& local, const QString& copy, const Message& m)
{
    try {
        QString last;
        {
            Db db;
            db.open(local, true);
            Stmt s(db, QStringLiteral("SELECT h.exchange_guid FROM repl_history h, repl_replicas r WHERE "
                                      "h.partner_nickname = r.nickname AND upper(r.replica_guid) = upper(?) AND "
                                      "h.connection_type = 0 AND h.status = ? ORDER BY h.rowid DESC LIMIT 1"));
            s.bind(1, m.replicaId);
            s.bind(2, qint64(Status::Completed));
            if (!s.step())
                return false;
            last = s.text(0);
        }
        Db db;
        db.open(copy, true);
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_history")))
            return false;
        Stmt s(db, QStringLiteral("SELECT 1 FROM repl_history WHERE upper(exchange_guid) = upper(?)"));
        s.bind(1, last);
        return !s.step();
    } catch (const Failure&) {
        return false;
    }
}

// Applies request m (its checked copy) to local and answers it into outbox. A request met again whose changes came
// in already is answered again without taking them in twice (an old copy would pass for a file put back from its
// backup, and its superseded writes for conflicts). Its history row says Completed only once the answer is written.
void applyRequest(Look& look, const QString& file, const QString& copy, const Message& m, const QString& local,
                  const QString& outbox)
{
    const bool importing = m.direction & (Direction::Export | Direction::Both);
    Exchange done;
    const bool again = historyItem(local, m.exchangeId, &done) >= 0 && takenIn(done);
    const qint32 partner = nicknameOfSynchronizer(local, m.fromSync);
    // The row as this replica keeps it, written with the changes it records: a look killed after them finds the
    // request taken in already.
    const auto asRequest = [&](Exchange& row) {
        row.exchangeId = m.exchangeId;
        row.connectionType = kIndirect;
        row.initiatedHere = false;
        row.direction = mirrored(m.direction);
        row.partnerNickname = partner;
    };
    Exchange e;
    if (again)
        e = done;
    else if (importing)
        e = takeIn(look, file, copy, local, m.exchangeId, m.exchangeId, false, Status::InProgress, asRequest);
    else
        e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    const QString written = e.exchangeId;
    asRequest(e);
    if (importing)
        e.conflicts = conflictsOf(local, m.exchangeId);   // also those of an earlier application
    // The answer: this replica's changes when they are wanted, else a bare acknowledgement.
    Message answer;
    answer.exchangeId = newGuidText();
    answer.kind = m.direction & (Direction::Import | Direction::Both) ? kReply : kAck;
    answer.fromSync = look.synchronizer.toUpper();
    answer.fromDropbox = look.dropbox;
    answer.toSync = m.fromSync;
    answer.direction = m.direction;
    answer.replyTo = m.exchangeId;
    answer.setId = m.setId;
    Identity own;
    readIdentity(local, &own);
    answer.replicaId = own.replicaId;
    const Carried carried{local, m.exchangeId};
    try {
        // The request says where its sender looks now; a box this file learned at a direct exchange is taken, and
        // only that one. Where they differ (the box moved, its old folder kept), an answer into the old one is read
        // only while its synchronizer still keeps that folder among those it looked at: the exchange is told instead.
        // A request older than the last direct exchange names a box its sender has left since; the one learned there
        // is where it looks now.
        if (QDir::cleanPath(m.fromDropbox) != QDir::cleanPath(outbox) && !madeBeforeLastDirect(local, copy, m))
            throw Failure{Result::AnswerNotWritten,
                          QStringLiteral("its sender no longer looks there, and the box it looks at now has not been "
                                         "learned at a direct exchange.")};
        writeMessage(local, answer, outbox, importing ? &carried : nullptr);
    } catch (const Failure& f) {
        const QString named = QDir::cleanPath(m.fromDropbox) == QDir::cleanPath(outbox)
            ? QString()
            : QStringLiteral(" (the request names %1 as its sender's drop box now: that is taken only from a direct "
                             "exchange)")
                  .arg(QDir::toNativeSeparators(m.fromDropbox));
        const QString text =
            QStringLiteral("The message file %1 was applied to %2, but its answer could not be written into the drop "
                           "box %3 of the synchronizer %4%5: %6 The message stays in the drop box and is answered at "
                           "the next look. Where that synchronizer's drop box has moved, exchange %2 directly with "
                           "its replica once, so this file learns the new one.")
                .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(local), QDir::toNativeSeparators(outbox),
                     m.fromSync, named, f.text.endsWith(QLatin1Char('.')) ? f.text : f.text + QLatin1Char('.'));
        Exchange told;
        const bool toldBefore = historyItem(local, m.exchangeId, &told) >= 0 && told.errorText == text;
        e.status = Status::Failed;
        e.errorCode = Result::AnswerNotWritten;
        e.errorText = text;
        rewriteHistory(local, written, e);
        if (!toldBefore)
            appendToLog(look.logFile, text);
        throw Failure{Result::AnswerNotWritten, text};
    }
    reached("answered");
    e.status = Status::Completed;
    e.errorCode = 0;
    e.errorText.clear();
    e.lastAction = QDateTime::currentDateTimeUtc();
    rewriteHistory(local, written, e);
}

// Applies answer m (its checked copy) to local, the replica that asked for it: its changes, when it carries them,
// and the versions the partner set aside; the request's row becomes completed.
void applyAnswer(Look& look, const QString& file, const QString& copy, const Message& m, const QString& local)
{
    Exchange original;
    historyItem(local, m.replyTo, &original);   // known: fromTheAddressee() found it
    // The versions the partner set aside first (kept once however often the answer is applied): the row that says
    // the exchange completed comes with its changes, after everything it records.
    const int carried = keepCarried(local, copy, m.replyTo);
    const auto asAnswered = [&](Exchange& row) {
        row.exchangeId = m.replyTo;
        row.initiatedHere = true;
        row.connectionType = original.connectionType ? original.connectionType : kIndirect;
        row.direction = original.direction;
        if (original.initiated.isValid())
            row.initiated = original.initiated;
        row.partnerNickname = original.partnerNickname ? original.partnerNickname : row.partnerNickname;
    };
    Exchange e;
    if (m.kind == kReply) {
        e = takeIn(look, file, copy, local, newGuidText(), m.replyTo, true, Status::Completed,
                   [&](Exchange& row) {
                       asAnswered(row);
                       row.conflicts += carried;
                   });
    } else {
        e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    }
    const QString written = e.exchangeId;
    e.conflicts += carried;
    asAnswered(e);
    e.status = Status::Completed;
    e.errorCode = 0;
    e.errorText.clear();
    rewriteHistory(local, written, e);
}

// Checks the entry name of the box and reads it into a copy of the look's own (in work); false, with what it met
// told, where it is no message to apply now.
bool readChecked(Look& look, LookLock& lock, const QString& file, const QString& copy)
{
    if (QString left = notAMessage(file); !left.isEmpty()) {
        look.failedAndLoggedOnce(Result::AccessDenied, left);
        return false;
    }
    // Checked whole before anything of it is read: a copy still arriving is waited for, a damaged one refused.
    Checked checked;
    try {
        checked = checkMessage(file, copy);
    } catch (const Failure& f) {
        // It could not be read into the look's copy (a full disk): it waits for the next look.
        look.failedAndLogged(f.result, f.text);
        return false;
    }
    if (checked.whole)
        return true;
    QString text;
    if (!stillBeingWritten(file, lock.shareNow()) &&
        refuse(file, copy, checked, look.synchronizer, look.managed, look.logged, &text))
        look.failed(Result::DamagedMessage, text);
    return false;
}

// A message left for this synchronizer in a folder it looked at before its box moved (the old folder kept), where
// partners that have not learned the new box still send: checked and read as one in the box. Only what is addressed
// to this synchronizer by name is its own there; anything else (damaged, another's, to any synchronizer) is left as
// it is, untold: the folder may be another's box now.
bool readFromFormerBox(Look& look, const QString& file, const QString& copy, Message* m)
{
    if (!notAMessage(file).isEmpty())
        return false;
    Checked checked;
    try {
        checked = checkMessage(file, copy);
    } catch (const Failure&) {
        return false;
    }
    return checked.whole && readMessage(copy, m) && namesItsExchange(*m) &&
           m->toSync.compare(look.synchronizer, Qt::CaseInsensitive) == 0;
}

// One message of the box: checked, read, judged (for this synchronizer, from whom, answered where) and applied.
// former: the folder this synchronizer looked at before, where file was left; empty for the box itself. A message
// left there is applied (or cleared) as one in the box, then removed, so nobody has to clear the old folder by hand;
// one for a replica no longer managed here is removed, told once in the log: this synchronizer can never answer it,
// and its sender's changes come with its next exchange.
void lookAt(Look& look, LookLock& lock, const PrivateFolder& work, const QString& file, const QString& former = QString())
{
    const Seen before = seen(file);
    // The exchange writes into the message: it works on the checked copy, and the message stays as it came until
    // it is applied.
    const QString copy = work.filePath((former.isEmpty() ? QString() : QStringLiteral("former-")) + QFileInfo(file).fileName());
    const std::unique_ptr<const QString, void (*)(const QString*)> dropCopy(
        &copy, [](const QString* c) { Sql::removeWithJournal(*c); });
    Message m;
    if (!former.isEmpty()) {
        if (!readFromFormerBox(look, file, copy, &m))
            return;
    } else {
        if (!readChecked(look, lock, file, copy))
            return;
        if (!readMessage(copy, &m)) {
            // Whole as a database, but no message of this program: told, and left to whoever put it there.
            look.failedAndLoggedOnce(Result::DamagedMessage,
                                     QStringLiteral("The drop box %1 holds %2, a database that is no message of this "
                                                    "program (it has no message row). It was left as it is: remove it "
                                                    "from the drop box.")
                                         .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()),
                                              QDir::toNativeSeparators(file)));
            return;
        }
        if (!namesItsExchange(m)) {
            look.failedAndLoggedOnce(Result::DamagedMessage,
                                     QStringLiteral("The message file %1 names its exchange \"%2\", which is not an "
                                                    "exchange of this program. Nothing of it was applied; it stays in "
                                                    "the drop box.")
                                         .arg(QDir::toNativeSeparators(file), isAnswer(m) ? m.replyTo : m.exchangeId));
            return;
        }
        if (!forThisSynchronizer(m, look.synchronizer)) {
            // A former synchronizer's request waits, told; one for another synchronizer sharing the folder is left.
            const QString told = tellFormerSynchronizer(file, copy, m, look.synchronizer, look.managed, look.logFile);
            if (!told.isEmpty())
                look.failed(Result::FormerSynchronizer, told);
            return;
        }
    }
    // Only the message judged or applied is removed: a copy put in its place meanwhile is met at the next look.
    const auto removeJudged = [&] { return sameFile(before, seen(file)) && QFile::remove(file); };
    QStringList away;
    const QString local = localFor(m, look.managed, copy, &away);
    if (local.isEmpty()) {
        if (!former.isEmpty() && away.isEmpty()) {
            if (removeJudged())
                appendToLog(look.logFile,
                            QStringLiteral("The message file %1, left in %2 (a drop box this synchronizer looked at "
                                           "before), is for a replica of the set %3, which this synchronizer no longer "
                                           "manages. Nothing of it was applied, and it was removed: this synchronizer "
                                           "cannot answer it. The sender's changes come with its next exchange.")
                                .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(former), m.setId));
            return;
        }
        // One for this synchronizer by name waits, told; one to any synchronizer for another set is left.
        if (m.toSync.compare(look.synchronizer, Qt::CaseInsensitive) == 0)
            look.failedAndLoggedOnce(Result::UnknownReplica, notAtHand(file, m, away));
        return;
    }
    QString text;
    QString outbox;
    if (isAnswer(m)) {
        const Answered judged = fromTheAddressee(file, copy, m, local, look.logFile, &text);
        if (judged == Answered::Clear) {
            if (removeJudged())
                look.logged.write(text);
            return;
        }
        if (judged == Answered::Refuse) {
            look.failed(Result::NotTheAddressee, text);
            return;
        }
    } else {
        int code = 0;
        outbox = answerBox(file, m, local, look.logFile, &text, &code);
        if (outbox.isEmpty()) {
            look.failed(code, text);
            return;
        }
    }
    try {
        reached("copied");
        if (isAnswer(m))
            applyAnswer(look, file, copy, m, local);
        else
            applyRequest(look, file, copy, m, local, outbox);
        if (removeJudged() && !former.isEmpty())
            appendToLog(look.logFile,
                        QStringLiteral("The message file %1 was left in %2, a drop box this synchronizer looked at "
                                       "before (it looks at %3 now). It was applied from there and removed.")
                            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(former),
                                 QDir::toNativeSeparators(look.dropbox)));
        ++look.applied;
    } catch (const Failure& f) {
        look.failed(f.result, f.text);
    }
}

}  // namespace

}  // namespace Varnock::Store::Indirect

namespace Varnock::Store {

using namespace Indirect;

void lookReached(const char* step)
{
    reached(step);
}

void setLookHook(const std::function<void(const char*)>& hook)
{
    g_lookHook = hook;
}

int applyMessages(const QString& synchronizer, const QString& dropbox, const QStringList& managed,
                  const QString& logFile, int* applied, QString* error, const QStringList& formerBoxes)
{
    Look look;
    look.synchronizer = synchronizer;
    look.dropbox = dropbox;
    look.logFile = logFile;
    look.logged.setFile(logFile);
    look.managed = managed;
    const auto done = [&] {
        if (applied)
            *applied = look.applied;
        if (error && look.result < 0)
            *error = look.told.join(QLatin1Char('\n'));
        return look.result;
    };
    const QDir box(dropbox);
    if (!QFileInfo(dropbox).isDir()) {
        // Moved or removed, or a share not at hand: what is sent to it waits, and nobody would know why.
        look.failedAndLoggedOnce(Result::AccessDenied,
                                 QStringLiteral("The drop box %1 of this synchronizer cannot be reached (it is no folder "
                                                "here: a share not at hand, a folder moved or removed). Messages sent "
                                                "to it wait there; where it moved, set the drop box to its new folder.")
                                     .arg(QDir::toNativeSeparators(dropbox)));
        return done();
    }
    LookLock lock;
    QString busy;
    if (const int r = lock.take(dropbox, &busy); r < 0) {
        look.failedAndLogged(r, busy);
        return done();
    }
    removeLeftWorkingCopies(box, lock.shareNow());
    removeLeftPassingFiles(dropbox);
    // What SQLite reads of a message, and the working copy the exchange writes, are in a folder of this look alone.
    PrivateFolder work;
    if (!work.make(box.filePath(QStringLiteral("look")))) {
        look.failedAndLogged(Result::AccessDenied,
                             QStringLiteral("The drop box %1 cannot be looked at: a working folder cannot be made in "
                                            "it (%2). The messages there wait for the next look.")
                                 .arg(QDir::toNativeSeparators(dropbox), QString::fromLocal8Bit(std::strerror(errno))));
        return done();
    }
    // Every entry by a message's name, whatever it is: what is not a message file is told and left.
    const QStringList files = box.entryList({QLatin1Char('*') + kMessageSuffix},
                                            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Time | QDir::Reversed);
    for (const QString& name : files) {
        lock.touch();
        lookAt(look, lock, work, box.filePath(name));
    }
    for (const QString& former : formerBoxes) {
        if (!QFileInfo(former).isDir() || QDir::cleanPath(former) == QDir::cleanPath(dropbox))
            continue;
        const QDir old(former);
        for (const QString& name : old.entryList({QLatin1Char('*') + kMessageSuffix}, QDir::Files | QDir::System,
                                                 QDir::Time | QDir::Reversed)) {
            lock.touch();
            lookAt(look, lock, work, old.filePath(name), former);
        }
    }
    return done();
}

}  // namespace Varnock::Store
