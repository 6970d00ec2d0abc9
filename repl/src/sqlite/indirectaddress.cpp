// Whom a message is for, where its answer goes, and how a refused one is told (indirectaddress.h).
#include "indirectaddress.h"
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

// The replica a request (its checked copy, a snapshot of the sender's file) is for: the member the sender's file
// lists first as managed by the synchronizer it is addressed to, as the sender named it in its own history; empty
// where the copy names none.
QString addresseeIn(const QString& copy, const Message& m)
{
    // A request to kZeroGuid names no synchronizer, so no member of one can be picked; the empty
    // result lets localFor fall back to the first managed replica of the set.
    if (m.toSync.compare(kZeroGuid, Qt::CaseInsensitive) == 0)
        return {};
    try {
        Db db;
        db.open(copy, true);
        // Rows whose replica equals the file's own replica in repl_info sort first, because `<>`
        // gives 0 for them; the rest follow in rowid order. Removed rows are skipped, and
        // synchronizer guids are compared without regard to case. If repl_info holds no row, the
        // join yields nothing and the result is empty.
        Stmt s(db, QStringLiteral("SELECT r.replica_guid FROM repl_replicas r, repl_info i WHERE r.removed = 0 AND "
                                  "upper(r.synchronizer_guid) = upper(?) "
                                  "ORDER BY r.replica_guid <> i.replica_guid, r.rowid LIMIT 1"));
        s.bind(1, m.toSync);
        return s.step() ? s.text(0) : QString();
    } catch (const Failure&) {
        return {};
    }
}

}  // namespace

QString localFor(const Message& m, const QStringList& managed, const QString& copy,
                 QStringList* away)
{
    // The first readable managed file of the set that is not the sender's replica: the fallback
    // when no file matches exactly.
    QString first;
    QStringList unread;
    // An answer is matched through history rows, not names, so the copy is read only for requests,
    // and only when a copy is given.
    const QString named = isAnswer(m) || copy.isEmpty() ? QString() : addresseeIn(copy, m);
    for (const QString& path : managed) {
        Identity id;
        // Files that cannot be read are kept aside rather than skipped outright, since the replica
        // meant may be among them.
        if (readIdentity(path, &id) < 0) {
            unread << path;
            continue;
        }
        // Files of another set are skipped, and so is the sender's own replica (its replicaId),
        // which never receives its own message.
        if (id.setId.compare(m.setId, Qt::CaseInsensitive) != 0 ||
            id.replicaId.compare(m.replicaId, Qt::CaseInsensitive) == 0)
            continue;
        if (first.isEmpty())
            first = path;
        Exchange asked;
        // For an answer, the first file whose history lists the replyTo exchange as begun here
        // wins. For a request, the first file whose replica id equals the name read from the copy
        // wins.
        if (isAnswer(m) ? historyItem(path, m.replyTo, &asked) >= 0 && asked.initiatedHere
                        : id.replicaId.compare(named, Qt::CaseInsensitive) == 0)
            return path;
    }
    // away is filled only on this path: a match found above returns before it.
    if (away)
        *away = unread;
    // The one meant may be a file away: the message waits for it rather than go to another.
    if (!unread.isEmpty() && (isAnswer(m) || !named.isEmpty()))
        return {};
    // Example: a request to kZeroGuid leaves named empty, so even with an unreadable file it goes
    // to the first readable replica of the set.
    return first;
}

bool forThisSynchronizer(const Message& m, const QString& synchronizer)
{
    // Both comparisons ignore case, so a guid written in upper case matches the same guid held in
    // lower case.
    return m.toSync.compare(kZeroGuid, Qt::CaseInsensitive) == 0 || m.toSync.compare(synchronizer, Qt::CaseInsensitive) == 0;
}

bool refuse(const QString& file, const QString& copy, const Checked& checked, const QString& synchronizer,
            const QStringList& managed, LogOnce& log, QString* text)
{
    *text = QStringLiteral("The message file %1 %2: %3. Nothing of it was applied; it stays in the drop box until it "
                           "is sent again.")
                .arg(QDir::toNativeSeparators(file),
                     checked.writtenHere ? QStringLiteral("cannot be applied") : QStringLiteral("is damaged"), checked.why);
    // One template row is built here and copied for each target, so every target gets the same
    // error text and timestamps.
    Exchange e;
    e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    e.connectionType = kIndirect;
    e.status = Status::Failed;
    e.errorCode = Result::DamagedMessage;
    e.errorText = *text;
    QStringList targets;
    Message m;
    bool answer = false;
    if (QFileInfo::exists(copy) && readMessage(copy, &m)) {
        // A readable message for another synchronizer returns false before anything is logged or
        // recorded.
        if (!forThisSynchronizer(m, synchronizer))
            return false;
        const QString local = localFor(m, managed, copy);
        // Its replica is not at hand here: it waits, told where it is this synchronizer's by name.
        if (local.isEmpty() && m.toSync.compare(synchronizer, Qt::CaseInsensitive) != 0)
            return false;
        // When local is empty but the message names this synchronizer, there are no targets: the
        // refusal is only logged.
        if (!local.isEmpty())
            targets << local;
        answer = isAnswer(m);
        // An answer's failure is filed under the request's id (replyTo), so it lands on the row
        // this replica began. A request's failure is filed under its own id.
        e.exchangeId = answer ? m.replyTo : m.exchangeId;
        e.direction = mirrored(m.direction);
        if (!answer)
            e.partnerNickname = nicknameOfSynchronizer(local, m.fromSync);
    } else {
        // The copy cannot be read as a message, so only the file name is left to go by. Example: a
        // name of the form "<id><answer mark><suffix>" loses the suffix, then the mark, and sets
        // answer.
        QString base = QFileInfo(file).fileName();
        base.chop(kMessageSuffix.size());
        answer = base.endsWith(kAnswerMark);
        if (answer)
            base.chop(kAnswerMark.size());
        // The same id for the same file at every look, so the history keeps one row of it.
        const QUuid named = QUuid::fromString(base);
        // A name that is no guid gets a version 5 uuid derived from the name in the null
        // namespace, so the same name always yields the same id. The id is stored as upper-case
        // text.
        e.exchangeId = (named.isNull() ? QUuid::createUuidV5(QUuid(), base) : named).toString().toUpper();
        for (const QString& path : managed) {
            Identity id;
            Exchange asked;
            // A request goes to every readable managed file. An answer goes only to the files
            // whose history already lists that exchange id.
            if (readIdentity(path, &id) >= 0 && (!answer || historyItem(path, e.exchangeId, &asked) >= 0))
                targets << path;
        }
    }
    // Answers are marked as begun here, because the request they answer came from this replica.
    e.initiatedHere = answer;
    for (const QString& path : targets) {
        Exchange original;
        Exchange row = e;
        // For an answer, the original row's start time, direction, connection type and partner are
        // kept, so the failed row differs from it only in status and error.
        if (answer && historyItem(path, e.exchangeId, &original) >= 0) {
            row.initiated = original.initiated;
            row.direction = original.direction;
            row.connectionType = original.connectionType;
            row.partnerNickname = original.partnerNickname;
        }
        recordExchange(path, row);
    }
    // Logging goes through LogOnce, so the same text met at later looks is not written again. The
    // result is true even when nothing was recorded.
    log.write(*text);
    return true;
}

void tellRefusedOnce(const QString& path, const Message& m, int code, const QString& text, const QString& logFile)
{
    Exchange told;
    // The guard is the history row: only a row under this exchange id with the same code
    // suppresses the report. A different code records and logs again.
    if (historyItem(path, m.exchangeId, &told) >= 0 && told.errorCode == code)
        return;
    Exchange e;
    e.exchangeId = m.exchangeId;
    e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
    e.connectionType = kIndirect;
    e.direction = mirrored(m.direction);
    e.status = Status::Failed;
    e.errorCode = code;
    e.partnerNickname = nicknameOfSynchronizer(path, m.fromSync);
    e.errorText = text;
    recordExchange(path, e);
    // The log is appended directly; the history check above is what keeps it to once.
    appendToLog(logFile, text);
}

QString tellFormerSynchronizer(const QString& file, const QString& copy, const Message& m, const QString& synchronizer,
                               const QStringList& managed, const QString& logFile)
{
    // Acknowledgements and replies are never told as addressed to a former synchronizer.
    if (m.kind != kRequest)
        return {};
    QStringList replicas;   // what the sender's file says the addressee manages
    try {
        Db db;
        db.open(copy, true);
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_replicas")))
            return {};
        // Unlike addresseeIn, removed rows are included here: every replica the file ever listed
        // under that synchronizer counts.
        Stmt s(db, QStringLiteral("SELECT replica_guid FROM repl_replicas WHERE upper(synchronizer_guid) = upper(?)"));
        s.bind(1, m.toSync);
        while (s.step())
            replicas << s.text(0);
    } catch (const Failure&) {
        return {};
    }
    for (const QString& path : managed) {
        Identity id;
        QVector<Member> list;
        // A managed file qualifies only if it is readable and of the message's set, the sender's
        // file lists it, its member list reads non-empty, and the list's first member names this
        // synchronizer.
        if (readIdentity(path, &id) < 0 || id.setId.compare(m.setId, Qt::CaseInsensitive) != 0 ||
            !replicas.contains(id.replicaId, Qt::CaseInsensitive) || members(path, &list) < 0 || list.isEmpty() ||
            list.first().synchronizerId.compare(synchronizer, Qt::CaseInsensitive) != 0)
            continue;
        const QString text =
            QStringLiteral("The message file %1 asks for an exchange with the synchronizer %2, which no longer "
                           "manages the replica %3 here: its synchronizer is now %4, as after the computer "
                           "was set up again. Nothing of it was applied; it stays in the drop box. The "
                           "sender's changes come with its next exchange with this synchronizer (its file "
                           "learns it at a direct exchange or from a message of this one).")
                .arg(QDir::toNativeSeparators(file), m.toSync, QDir::toNativeSeparators(path), synchronizer.toUpper());
        // Only the first qualifying file is told and returned; the others are not examined.
        tellRefusedOnce(path, m, Result::FormerSynchronizer, text, logFile);
        return text;
    }
    return {};
}

QString answerBox(const QString& file, const Message& m, const QString& local, const QString& logFile, QString* text,
                  int* code)
{
    // With no sender box named there is nothing to check against, so the refusal is NotSetUp, told
    // in local's history and log.
    if (m.fromDropbox.isEmpty()) {
        *code = Result::NotSetUp;
        *text = QStringLiteral("The message file %1 from the synchronizer %2 names no drop box of its sender to answer "
                               "into. Nothing of it was applied; it stays in the drop box. The sender's program must "
                               "have a drop box set; its next request names it.")
                    .arg(QDir::toNativeSeparators(file), m.fromSync);
        tellRefusedOnce(local, m, *code, *text, logFile);
        return {};
    }
    QString box;
    // Only the box local learned for the sender's synchronizer is returned, and only if it is an
    // absolute path. m.fromDropbox appears solely in the text below.
    if (dropboxOf(local, m.fromSync, &box) >= 0 && QDir::isAbsolutePath(box))
        return box;
    *code = Result::UnknownSynchronizer;
    *text = QStringLiteral("The message file %1 asks for an answer from the synchronizer %2, whose drop box is not "
                           "known here; the folder the message names (%3) is not taken for it. Nothing of it was "
                           "applied; it stays in the drop box. Exchange %4 directly with that synchronizer's replica "
                           "once, so each learns the other's drop box; then the message is applied.")
                .arg(QDir::toNativeSeparators(file), m.fromSync, QDir::toNativeSeparators(m.fromDropbox),
                     QDir::toNativeSeparators(local));
    tellRefusedOnce(local, m, *code, *text, logFile);
    return {};
}

namespace {

// The replica whose snapshot the message copy carries; empty for one without (an acknowledgement).
QString snapshotReplica(const QString& copy)
{
    try {
        Db db;
        db.open(copy, true);
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_info")))
            return {};
        Stmt s(db, QStringLiteral("SELECT replica_guid FROM repl_info"));
        return s.step() ? s.text(0) : QString();
    } catch (const Failure&) {
        return {};
    }
}

}  // namespace

Answered fromTheAddressee(const QString& file, const QString& copy, const Message& m, const QString& local,
                          const QString& logFile, QString* text)
{
    Exchange asked;
    QString addressee;
    // The answer must reply to a row in local's history that local began itself.
    const bool requested = historyItem(local, m.replyTo, &asked) >= 0 && asked.initiatedHere;
    if (!requested) {
        *text = QStringLiteral("The message file %1 answers the exchange %2, which %3 does not list (a file put back "
                               "from a copy older than the request, or a request whose sending was stopped by an "
                               "earlier version). Nothing of it was applied, and it was removed from the drop box: the "
                               "partner's changes come with the next exchange.")
                    .arg(QDir::toNativeSeparators(file), m.replyTo, QDir::toNativeSeparators(local));
        // Clear is returned without a history row or log line here; the caller logs text once it
        // has removed the file.
        return Answered::Clear;
    }
    if (asked.errorCode == Result::NotSent) {
        *text = QStringLiteral("The message file %1 answers the exchange %2, whose request never reached a drop box "
                               "(its sending failed). Nothing of it was applied; it stays in the drop box: remove it.")
                    .arg(QDir::toNativeSeparators(file), m.replyTo);
        tellRefusedOnce(local, m, Result::NotTheAddressee, *text, logFile);
        return Answered::Refuse;
    }
    // A request whose direction includes Import or Both asked for changes back, which only a reply
    // carries, so an acknowledgement cannot complete it.
    if (m.kind == kAck && (asked.direction & (Direction::Import | Direction::Both))) {
        *text = QStringLiteral("The message file %1 acknowledges the exchange %2 without the changes its request asked "
                               "back, as no replica that applied the request answers. Nothing of it was applied; it "
                               "stays in the drop box: remove it. The exchange stays requested.")
                    .arg(QDir::toNativeSeparators(file), m.replyTo);
        tellRefusedOnce(local, m, Result::NotTheAddressee, *text, logFile);
        return Answered::Refuse;
    }
    QVector<Member> list;
    if (requested && members(local, &list) >= 0) {
        for (const Member& member : list) {
            // A request that named no member (to any synchronizer, or of an earlier version): the replica the answer
            // says, where this file knows it and knows it managed by no other synchronizer.
            const QString manager = member.synchronizerId;
            // A row with a partner nickname is matched by that nickname. Otherwise the first
            // member that has the answer's replica id, is not removed, and is managed by nobody,
            // kZeroGuid or the answer's synchronizer is taken.
            const bool named = asked.partnerNickname != 0
                ? member.nickname == asked.partnerNickname
                : member.replicaId.compare(m.replicaId, Qt::CaseInsensitive) == 0 && !member.removed &&
                      (manager.isEmpty() || manager.compare(kZeroGuid, Qt::CaseInsensitive) == 0 ||
                       manager.compare(m.fromSync, Qt::CaseInsensitive) == 0);
            if (named) {
                addressee = member.replicaId;
                break;
            }
        }
    }
    // A reply is judged by the replica its snapshot's repl_info names. An acknowledgement carries
    // no snapshot, so its own replicaId stands in.
    const QString carried = m.kind == kReply ? snapshotReplica(copy) : m.replicaId;
    // Take requires all three to agree. Example: the row names the nickname of R1 and the reply
    // says R1; a snapshot of R1 gives Take, while a snapshot of R2 gives Refuse, and the text
    // names R2 and R1.
    if (!addressee.isEmpty() && addressee.compare(m.replicaId, Qt::CaseInsensitive) == 0 &&
        carried.compare(m.replicaId, Qt::CaseInsensitive) == 0)
        return Answered::Take;
    *text = QStringLiteral("The message file %1 answers the exchange %2 in the name of the synchronizer %3, but it comes "
                           "from the replica %4, not from the replica %5 that request was sent to. Nothing of it was "
                           "applied; it stays in the drop box: remove it.")
                .arg(QDir::toNativeSeparators(file), m.replyTo, m.fromSync, carried.isEmpty() ? m.replicaId : carried,
                     addressee.isEmpty() ? QStringLiteral("(unknown)") : addressee);
    // The refusal is filed under the answer's own exchange id, leaving the request's row
    // unchanged.
    tellRefusedOnce(local, m, Result::NotTheAddressee, *text, logFile);
    return Answered::Refuse;
}

bool takenIn(const Exchange& done)
{
    // Only received requests count. AnswerNotWritten is included because a request only gets that
    // code after its changes were applied.
    return !done.initiatedHere && (done.status == Status::Completed || done.status == Status::InProgress ||
                                   done.errorCode == Result::AnswerNotWritten);
}

QString notAtHand(const QString& file, const Message& m, const QStringList& away)
{
    // Unreadable managed files are listed by native path, since the replica meant may be one of
    // them.
    if (!away.isEmpty()) {
        QStringList named;
        for (const QString& path : away)
            named << QDir::toNativeSeparators(path);
        return QStringLiteral("The message file %1 is for a replica of the set %2 that this synchronizer manages, and "
                              "%3 cannot be read now (a stick not plugged in, a share not at hand). Nothing of it was "
                              "applied; it stays in the drop box and is applied at the next look that finds its "
                              "replica.")
            .arg(QDir::toNativeSeparators(file), m.setId, named.join(QStringLiteral(", ")));
    }
    // With no unreadable file, no replica of the set is managed here at all.
    return QStringLiteral("The message file %1 is for the synchronizer %2, which manages no replica of its set %3 here. "
                          "Nothing of it was applied; it stays in the drop box: manage the replica it is for, or "
                          "remove the message.")
        .arg(QDir::toNativeSeparators(file), m.toSync, m.setId);
}

}  // namespace Varnock::Store::Indirect
