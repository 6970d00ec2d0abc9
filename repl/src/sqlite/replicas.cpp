// Making a replica (a page copy of a member that takes an identity of its own) and moving a replica file.
#include "looklock.h"
#include "replshared.h"
#include "../utilities.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Varnock::Store {

using Sql::Db;
using Sql::fail;
using Sql::Failure;
using Sql::ident;
using Sql::openReplicable;
using Sql::Stmt;

// Makes target as a page copy of source with its own GUID, nickname, generation and watermarks.
// The source gets a member row and a watermark for the copy. The copy is built under a temporary
// name in a private folder and is moved to target only when complete.
int makeReplica(const QString& source, const QString& target, const QString& description, int priority,
                int flags, const Progress& progress, QString* error)
{
    // SQLite makes the copy and its journal by name, and reopens it: that happens where no one else may put a link
    // or a file of theirs.
    PrivateFolder work;
    const QString name = QFileInfo(target).fileName();
    QString temp;
    int made = -1;
    // Closes the descriptor on every way out, throws included. made stays -1 until CreateNewFile
    // succeeds, so nothing is closed before then.
    const std::unique_ptr<int, void (*)(int*)> closeMade(&made, [](int* fd) {
        if (*fd >= 0)
            ::close(*fd);
    });
    QString newGuid;
    try {
        // Checked before anything is touched, so an existing file gives TargetExists and leaves
        // the source unchanged.
        if (QFileInfo::exists(target))
            throw Failure{Result::TargetExists, QStringLiteral("%1 already exists.").arg(target), target};
        removeLeftPassingFiles(QFileInfo(target).absolutePath());
        if (!work.make(target))
            throw Failure{Result::AccessDenied, QStringLiteral("%1 cannot be written: %2.")
                                                    .arg(target, QString::fromLocal8Bit(std::strerror(errno))), target};
        temp = work.filePath(name);
        // Made as a new file of the folder is (its umask or default ACL); the copy is written into this very file.
        made = CreateNewFile(temp, O_RDWR);
        if (made < 0)
            throw Failure{Result::AccessDenied, QStringLiteral("%1 cannot be written: %2.")
                                                    .arg(target, QString::fromLocal8Bit(std::strerror(errno))), target};

        Db src;
        openReplicable(src, source, false, Sql::Journal::Rollback);

        // Close the source's generation and enter the new member, so rows changed from now on are newer than
        // the copy.
        newGuid = newGuidText();
        qint32 nick = 0;
        qint64 closed = 0;
        Identity srcId;
        // The write lock is taken before reading the generation and the nicknames. No other writer
        // can take the same nickname, or write at the closed generation, between the read and the
        // updates.
        src.exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            Sql::requireRollbackJournal(src, QStringLiteral("main"), source);
            // A file of an earlier version is brought to this one first, so the copy starts alike.
            refreshTriggers(src, QStringLiteral("main"));
            srcId = readInfo(src);
            closed = srcId.generation;
            QSet<qint64> taken;
            Stmt n(src, QStringLiteral("SELECT nickname FROM repl_replicas"));
            while (n.step())
                taken.insert(n.integer(0));
            nick = newNickname(taken);
            // Raising the source's generation makes its later changes newer than anything the copy
            // holds. undoMember does not lower it again.
            src.exec(QStringLiteral("UPDATE repl_info SET generation = generation + 1"));
            Stmt m(src, QStringLiteral("INSERT INTO repl_replicas (replica_guid, nickname, replica_name, unc_name, "
                                       "machine_name, description, priority, synchronizer_guid, flags) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            m.bind(1, newGuid).bind(2, qint64(nick)).bind(3, target).bind(4, QFileInfo(target).absoluteFilePath());
            // A null description is stored as empty text, in the member row and in the copy alike.
            m.bind(5, QSysInfo::machineHostName()).bind(6, description.isNull() ? QString(QLatin1String("")) : description);
            m.bind(7, qint64(priority)).bind(8, QUuid().toString(QUuid::WithBraces).toUpper()).bind(9, qint64(flags));
            m.run();
            src.exec(QStringLiteral("COMMIT"));
        } catch (...) {
            // Any exception rolls back the member row and the generation rise, then goes on up.
            sqlite3_exec(src.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }

        // Removes the member row and the copy's watermark from the source when a later step fails.
        // Its own errors are swallowed, so the original failure is the one reported.
        auto undoMember = [&] {
            try {
                Stmt d(src, QStringLiteral("DELETE FROM repl_replicas WHERE replica_guid = ?"));
                d.bind(1, newGuid).run();
                Stmt w(src, QStringLiteral("DELETE FROM repl_watermarks WHERE nickname = ?"));
                w.bind(1, qint64(nick)).run();
            } catch (const Failure&) {
            }
        };

        try {
            sqlite3* dest = nullptr;
            // Opened without following links, into the very file CreateNewFile made.
            int rc = sqlite3_open_v2(NoFollowSqliteName(temp).constData(), &dest,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
            if (rc != SQLITE_OK) {
                const QString why = QString::fromUtf8(sqlite3_errstr(rc));
                sqlite3_close_v2(dest);
                throw Failure{Sql::resultOf(rc), QStringLiteral("%1 cannot be written: %2.").arg(target, why), target};
            }
            sqlite3_backup* b = sqlite3_backup_init(dest, "main", src.handle(), "main");
            if (!b) {
                const QString text = QString::fromUtf8(sqlite3_errmsg(dest));
                sqlite3_close_v2(dest);
                throw Failure{Result::Failed, text, target};
            }
            bool cancelled = false;
            do {
                // Copies 256 pages per step. Example: a 1000-page source reports progress of 256,
                // 512 and 768 of 1000, and then 1000 of 1000 when the copy is done.
                rc = sqlite3_backup_step(b, 256);
                // A busy or locked source waits 20 ms and steps again; continue goes to the loop
                // test, which still holds.
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                    sqlite3_sleep(20);
                    continue;
                }
                // Any other result ends the loop and is reported after the finish call.
                if (rc != SQLITE_OK && rc != SQLITE_DONE)
                    break;
                const int total = sqlite3_backup_pagecount(b);
                const int done = total - sqlite3_backup_remaining(b);
                if (progress && !progress(done, total)) {
                    cancelled = true;
                    break;
                }
            } while (rc != SQLITE_DONE);
            const int frc = sqlite3_backup_finish(b);
            sqlite3_close_v2(dest);
            if (cancelled)
                throw Failure{Result::Cancelled, QStringLiteral("The replica was not made: cancelled.")};
            // The engine's words say why (a full disk, a read-only folder), for the message that reports it.
            if (rc != SQLITE_DONE || frc != SQLITE_OK)
                throw Failure{Sql::resultOf(rc != SQLITE_DONE ? rc : frc),
                              QStringLiteral("The database could not be copied to %1: %2.")
                                  .arg(target, QString::fromUtf8(sqlite3_errstr(rc != SQLITE_DONE ? rc : frc))),
                              target};

            // The copy's own identity. Its counter starts above every generation the copy holds, and the source
            // notes that it has all of the copy's rows up to there.
            qint64 top = 0;
            {
                // The block closes the copy before it is moved into place.
                Db copy;
                copy.open(temp);
                copy.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
                copy.exec(QStringLiteral("BEGIN EXCLUSIVE"));
                // applying is set for the span of these edits and cleared before the commit.
                copy.exec(QStringLiteral("UPDATE repl_info SET applying = 1"));
                refreshTriggers(copy, QStringLiteral("main"));
                Stmt tl(copy, QStringLiteral("SELECT name FROM repl_tables"));
                QStringList tables;
                while (tl.step())
                    tables << tl.text(0);
                top = copy.scalarInt(QStringLiteral("SELECT coalesce(max(generation), 0) FROM repl_tombstones"));
                for (const QString& t : tables)
                    top = std::max(top, copy.scalarInt(QStringLiteral("SELECT coalesce(max(s_Generation), 0) FROM %1 "
                                                                      "WHERE s_Generation IS NOT NULL")
                                                           .arg(ident(t))));
                // Example: closed 41 with no row above 37 gives top 42, and the copy's own
                // generation becomes 43, above every row it holds.
                top = std::max(top, closed + 1);
                Stmt u(copy, QStringLiteral("UPDATE repl_info SET replica_guid = ?, nickname = ?, priority = ?, "
                                            "description = ?, flags = ?, generation = ?, created = ?"));
                u.bind(1, newGuid).bind(2, qint64(nick)).bind(3, qint64(priority));
                u.bind(4, description.isNull() ? QString(QLatin1String("")) : description);
                u.bind(5, qint64(flags)).bind(6, top + 1).bind(7, isoNow()).run();
                // History, conflicts and replaced rows belong to the source's exchanges, so the
                // copy starts without them.
                copy.exec(QStringLiteral("DELETE FROM repl_history"));
                copy.exec(QStringLiteral("DELETE FROM repl_conflicts"));
                copy.exec(QStringLiteral("DELETE FROM repl_replaced"));
                // A file of its own: the source's mark of being in step with a partner is not the copy's.
                copy.exec(QStringLiteral("PRAGMA user_version = 0"));
                copy.exec(QStringLiteral("PRAGMA application_id = 0"));
                // The copy notes the source's rows up to closed. max keeps a higher watermark the
                // copy already had.
                Stmt w(copy, QStringLiteral("INSERT INTO repl_watermarks (nickname, generation) VALUES (?, ?) "
                                            "ON CONFLICT (nickname) DO UPDATE SET generation = "
                                            "max(generation, excluded.generation)"));
                w.bind(1, qint64(srcId.nickname)).bind(2, closed).run();
                for (const QString& t : tables)
                    for (const QString& trig : guardTriggers(t, flags))
                        copy.exec(trig);
                copy.exec(QStringLiteral("UPDATE repl_info SET applying = 0"));
                copy.exec(QStringLiteral("COMMIT"));
            }
            {
                // The source notes it holds all the copy's rows up to top, overwriting any earlier
                // value for that nickname.
                Stmt w(src, QStringLiteral("INSERT INTO repl_watermarks (nickname, generation) VALUES (?, ?) "
                                           "ON CONFLICT (nickname) DO UPDATE SET generation = excluded.generation"));
                w.bind(1, qint64(nick)).bind(2, top).run();
            }
            const bool moved = work.moveInto(made, name, target, false);
            // errno is read at once, before anything else can change it. EEXIST means target
            // appeared meanwhile and gives TargetExists.
            const int why = errno;
            if (!moved)
                throw Failure{why == EEXIST ? Result::TargetExists : Result::AccessDenied,
                              why == EEXIST ? QStringLiteral("%1 already exists.").arg(target)
                                            : QStringLiteral("%1 could not be written: %2.")
                                                  .arg(target, QString::fromLocal8Bit(std::strerror(why))),
                              target};
        } catch (Failure& f) {
            // The copy is named as the user named it: its temporary name is gone with it.
            if (f.file.isEmpty() || f.file == temp)
                f.file = target;
            undoMember();
            throw;
        } catch (...) {
            undoMember();
            throw;
        }
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// Writes the new name into the file's own member row first, then renames the file. Both names in
// the row come from newPath.
int moveReplica(const QString& oldPath, const QString& newPath, QString* error)
{
    try {
        if (QFileInfo::exists(newPath))
            throw Failure{Result::TargetExists, QStringLiteral("%1 already exists.").arg(newPath)};
        {
            // The connection is closed at the end of this block, before the rename.
            Db db;
            openToWrite(db, oldPath);
            // The member row is found through repl_info's replica_guid, so only the file's own row
            // changes.
            Stmt s(db, QStringLiteral("UPDATE repl_replicas SET replica_name = ?, unc_name = ? "
                                      "WHERE replica_guid = (SELECT replica_guid FROM repl_info)"));
            s.bind(1, newPath).bind(2, QFileInfo(newPath).absoluteFilePath()).run();
        }
        // A failed rename gives AccessDenied.
        if (!QFile::rename(oldPath, newPath))
            throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be moved.").arg(oldPath)};
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

}  // namespace Varnock::Store
