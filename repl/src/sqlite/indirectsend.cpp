// Sending requests and writing answers into a drop box (indirectsend.h).
#include "indirectsend.h"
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

const char* const kCarriedTable = "repl_message_conflicts";

void carryConflicts(Db& db, const Carried& c)
{
    Sql::attach(db, c.replica, QStringLiteral("home"));
    {
        // One of each, should two applications have set the same version aside.
        Stmt s(db, QStringLiteral("CREATE TABLE %1 AS SELECT tbl, guid, reason, loser_deleted, row_data, min(at) AS at "
                                  "FROM home.repl_conflicts WHERE exchange_guid = ? "
                                  "GROUP BY tbl, guid, reason, loser_deleted, row_data ORDER BY min(id)")
                       .arg(QLatin1String(kCarriedTable)));
        s.bind(1, c.request).run();
    }
    db.exec(QStringLiteral("DETACH DATABASE home"));
}

}  // namespace

int conflictsOf(const QString& path, const QString& exchangeId)
{
    Db db;
    db.open(path, true);
    Stmt s(db, QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM repl_conflicts WHERE exchange_guid = ? "
                              "GROUP BY tbl, guid, reason, loser_deleted, row_data)"));
    s.bind(1, exchangeId);
    return s.step() ? int(s.integer(0)) : 0;
}

int keepCarried(const QString& path, const QString& message, const QString& exchangeId)
{
    Db db;
    db.open(path);
    Sql::attach(db, message, QStringLiteral("msg"));
    if (!db.tableExists(QStringLiteral("msg"), QLatin1String(kCarriedTable)))
        return 0;
    // Once only, should the answer be applied again after a failure further on.
    Stmt s(db, QStringLiteral("INSERT INTO main.repl_conflicts (tbl, guid, exchange_guid, reason, loser_deleted, "
                              "row_data, at) SELECT c.tbl, c.guid, ?1, c.reason, c.loser_deleted, c.row_data, c.at "
                              "FROM msg.%1 c WHERE NOT EXISTS (SELECT 1 FROM main.repl_conflicts k WHERE "
                              "k.exchange_guid = ?1 AND k.tbl IS c.tbl AND k.guid IS c.guid AND k.reason IS c.reason "
                              "AND k.at IS c.at)")
                   .arg(QLatin1String(kCarriedTable)));
    s.bind(1, exchangeId).run();
    return int(db.scalarInt(QStringLiteral("SELECT count(*) FROM msg.%1").arg(QLatin1String(kCarriedTable))));
}

void writeMessage(const QString& path, Message m, const QString& outbox, const Carried* carried)
{
    if (!QFileInfo(outbox).isDir())
        throw Failure{Result::AccessDenied,
                      QStringLiteral("The drop box %1 cannot be reached (it is no folder here).")
                          .arg(QDir::toNativeSeparators(outbox))};
    const QString target = QDir(outbox).filePath(messageFileName(m));
    removeLeftPassingFiles(outbox);
    // SQLite makes the message, reopens it and its journal by name: in a folder of this process alone, as the
    // outbox is another party's.
    PrivateFolder work;
    if (!work.make(target))
        throw Failure{Result::AccessDenied, QStringLiteral("%1 cannot be written: %2")
                                                .arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
    const QString name = QFileInfo(target).fileName();
    const QString temp = work.filePath(name);
    // Made as a new file of the folder is; held open so only this very file is shared.
    const int made = CreateNewFile(temp, O_RDWR);
    if (made < 0)
        throw Failure{Result::AccessDenied,
                      QStringLiteral("%1 cannot be written: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
    const std::unique_ptr<const int, void (*)(const int*)> closeMade(&made, [](const int* fd) { ::close(*fd); });
    // Once the sender's generation is closed, SQLite writes only the message, in the box: a full disk there is said
    // so in plain words.
    bool intoTheBox = m.kind == kAck;
    try {
        if (m.kind == kAck) {
            sqlite3* raw = nullptr;
            const int rc = sqlite3_open_v2(NoFollowSqliteName(temp).constData(), &raw,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
            sqlite3_close_v2(raw);
            if (rc != SQLITE_OK)
                throw Failure{Sql::resultOf(rc), QStringLiteral("%1 cannot be written.").arg(target)};
            Db db;
            db.open(temp);
            if (carried)
                carryConflicts(db, *carried);
            writeMessageRow(db, m);
            reached("writing");
        } else {
            qint64 closed = 0;
            {
                // Close the generation: what the snapshot holds up to it is sent now, later changes next time.
                Db src;
                src.open(path);
                bringUp(src);
                {
                    // Its own block: VACUUM refuses to run while the reading statement is still open.
                    Sql::Transaction tx(src);
                    closed = src.scalarInt(QStringLiteral("SELECT generation FROM repl_info"));
                    m.setId = QString();
                    Stmt i(src, QStringLiteral("SELECT set_guid, replica_guid FROM repl_info"));
                    if (i.step()) {
                        m.setId = i.text(0);
                        m.replicaId = i.text(1);
                    }
                    src.exec(QStringLiteral("UPDATE repl_info SET generation = generation + 1"));
                    tx.commit();
                    intoTheBox = true;
                }
                Stmt v(src, QStringLiteral("VACUUM INTO ?"));
                v.bind(1, temp).run();
            }
            Db db;
            db.open(temp);
            db.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
            if (carried)
                carryConflicts(db, *carried);
            db.exec(QStringLiteral("BEGIN IMMEDIATE"));
            Stmt g(db, QStringLiteral("UPDATE repl_info SET generation = ?"));
            g.bind(1, closed).run();
            db.exec(QStringLiteral("PRAGMA user_version = 0"));
            db.exec(QStringLiteral("PRAGMA application_id = 0"));
            // The partner learns who manages the sender and where answers go.
            Stmt r(db, QStringLiteral("UPDATE repl_replicas SET synchronizer_guid = ? "
                                      "WHERE replica_guid = (SELECT replica_guid FROM repl_info)"));
            r.bind(1, m.fromSync).run();
            db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS repl_transport (transporter_guid TEXT PRIMARY KEY, "
                                   "defunct INTEGER NOT NULL DEFAULT 0, address TEXT, name TEXT)"));
            if (!m.fromDropbox.isEmpty()) {
                Stmt t(db, QStringLiteral("INSERT OR REPLACE INTO repl_transport VALUES (upper(?), 0, ?, 'dropbox')"));
                t.bind(1, m.fromSync).bind(2, m.fromDropbox).run();
            }
            writeMessageRow(db, m);
            reached("writing");
            db.exec(QStringLiteral("COMMIT"));
        }
    } catch (const Failure& f) {
        if (!intoTheBox || (f.sqliteCode & 0xff) != SQLITE_FULL)
            throw;
        throw Failure{f.result, QStringLiteral("%1 could not be written: %2")
                                    .arg(QDir::toNativeSeparators(target), whyNotCopied(ENOSPC))};
    }
    seal(temp);
    // An answer to a request met again replaces the older answer: the newer holds all of it.
    if (!work.moveInto(made, name, target, true))
        throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be written: %2")
                                                .arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
}

qint32 nicknameOfSynchronizer(const QString& path, const QString& sync)
{
    QVector<Member> list;
    if (members(path, &list) < 0)
        return 0;
    for (const Member& m : list)
        if (m.synchronizerId.compare(sync, Qt::CaseInsensitive) == 0)
            return m.nickname;
    return 0;
}

void check(int r, const QString& text)
{
    if (r < 0)
        throw Failure{r, text};
}

void rewriteHistory(const QString& path, const QString& writtenId, const Exchange& e)
{
    Db db;
    openToWrite(db, path);
    Sql::Transaction tx(db);
    if (writtenId.compare(e.exchangeId, Qt::CaseInsensitive) != 0) {
        Stmt d(db, QStringLiteral("DELETE FROM repl_history WHERE exchange_guid = ?"));
        d.bind(1, writtenId).run();
    }
    writeHistory(db, QStringLiteral("main"), e);
    tx.commit();
}

int mirrored(int direction)
{
    return direction == Direction::Export ? Direction::Import : direction == Direction::Import ? Direction::Export : direction;
}

}  // namespace Varnock::Store::Indirect

namespace Varnock::Store {

using namespace Indirect;

int sendMessage(const QString& path, const QString& fromSync, const QString& fromDropbox, const QString& toSync,
                const QString& outbox, int direction, QString* exchangeId, QString* error, int connectionType)
{
    try {
        Identity id;
        QString text;
        check(readIdentity(path, &id, &text), text);
        Message m;
        m.exchangeId = newGuidText();
        m.kind = kRequest;
        m.fromSync = fromSync.toUpper();
        m.fromDropbox = fromDropbox;
        m.toSync = toSync.isEmpty() ? kZeroGuid : toSync.toUpper();
        m.direction = direction;
        Exchange e;
        e.exchangeId = m.exchangeId;
        e.initiated = e.lastAction = QDateTime::currentDateTimeUtc();
        e.connectionType = connectionType;
        e.direction = direction;
        e.status = Status::Requested;
        e.initiatedHere = true;
        // The replica the request goes to, by its member: its answer is taken from that replica only. A request to
        // any synchronizer (an Internet exchange) names none.
        e.partnerNickname = m.toSync == kZeroGuid ? 0 : nicknameOfSynchronizer(path, m.toSync);
        // The row first, before the request can be seen in the box: a send stopped on the way leaves a row its answer
        // finds, never an answer to an exchange this file does not list. Until the request is in place, the row says
        // that it may not have got there.
        Exchange sending = e;
        sending.status = Status::Failed;
        sending.errorCode = Result::SendStopped;
        sending.errorText = QStringLiteral("The request was being written into the drop box %1 when the program "
                                           "stopped; whether it got there is known when its answer comes.")
                                .arg(QDir::toNativeSeparators(outbox));
        check(recordExchange(path, sending, &text), text);
        try {
            writeMessage(path, m, outbox);
        } catch (const Failure& f) {
            // Nothing of it is in the box: no answer to it is ever taken.
            e.status = Status::Failed;
            e.errorCode = Result::NotSent;
            e.errorText = f.text;
            recordExchange(path, e);
            throw;
        }
        reached("sent");
        check(recordExchange(path, e, &text), text);
        if (exchangeId)
            *exchangeId = m.exchangeId;
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

}  // namespace Varnock::Store
