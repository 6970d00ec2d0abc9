// Compaction, moving, partial replicas, data-definition statements, schedules and managing synchronizers.
#include "maintenance.h"
#include "looklock.h"
#include "replshared.h"
#include "sqlitedb.h"
#include "../utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Varnock::Store {

using Sql::Db;
using Sql::fail;
using Sql::Failure;
using Sql::openReplicable;
using Sql::Stmt;

namespace {

// Attaches the replica at path as schema "partner".
void attachPartner(Db& db, const QString& path)
{
    // The file is attached whatever it holds, and judged after: only a database with a repl_info
    // table in the "partner" schema counts as a replica, and every caller below goes on to read or
    // write partner.repl_* tables.
    Sql::attach(db, path, QStringLiteral("partner"));
    if (!db.tableExists(QStringLiteral("partner"), QStringLiteral("repl_info")))
        throw Failure{Result::NotReplicable, QStringLiteral("%1 is not a replica.").arg(path)};
}

// Shared through a void pointer between compactDatabase and progressHandler; it lives on
// compactDatabase's stack and is reached only while the handler is installed.
struct ProgressState {
    const Progress* progress = nullptr;
    qint64 total = 1;
    qint64 done = 0;
};

// Called by SQLite about every 1000 virtual machine steps of VACUUM INTO, not once per page, so
// the page count is only the scale of the bar. A nonzero return makes SQLite stop the statement
// with SQLITE_INTERRUPT.
int progressHandler(void* p)
{
    auto* state = static_cast<ProgressState*>(p);
    // Clamped to total - 1 so the bar never shows done before the copy is checked: with total 2
    // every call reports 1 of 2, and only the end of compactDatabase reports 2 of 2.
    state->done = std::min(state->done + 1, state->total - 1);
    return (*state->progress)(state->done, state->total) ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------- compaction

int compactDatabase(const QString& source, const QString& destination, const Progress& progress, QString* error)
{
    // Declared before closeMade, so closeMade is destroyed first: the copy's descriptor is closed
    // before the private folder and whatever is left in it are removed. The deleter reads made
    // when it runs, so the descriptor assigned later is the one closed.
    PrivateFolder work;
    int made = -1;
    const std::unique_ptr<int, void (*)(int*)> closeMade(&made, [](int* fd) {
        if (*fd >= 0)
            ::close(*fd);
    });
    try {
        if (QFileInfo::exists(destination))
            throw Failure{Result::TargetExists, QStringLiteral("%1 already exists.").arg(destination)};
        // Also refuses the same file spelt two ways, such as a relative and an absolute path,
        // which compare equal once both are made absolute.
        if (QFileInfo(source).absoluteFilePath() == QFileInfo(destination).absoluteFilePath())
            throw Failure{Result::TargetExists, QStringLiteral("%1 already exists.").arg(destination)};
        const QString folder = QFileInfo(destination).absolutePath();
        // Leftovers of a killed look or writer are cleared from the destination's folder before
        // this run adds a passing folder of its own there.
        removeLeftPassingFiles(folder);
        // VACUUM INTO opens the copy by name, and follows a link there: it is made where no one else may put one.
        if (!work.make(destination))
            throw Failure{Result::AccessDenied, QStringLiteral("%1 cannot be written: %2")
                                                    .arg(destination, QString::fromLocal8Bit(std::strerror(errno)))};
        // The copy keeps the destination's own name inside the private folder, so moving it into
        // place changes only the folder.
        const QString name = QFileInfo(destination).fileName();
        const QString temp = work.filePath(name);
        // Made as a new file of the folder is; the copy is written into this very file, which alone is shared.
        made = CreateNewFile(temp, O_RDWR);
        if (made < 0)
            throw Failure{Result::AccessDenied, QStringLiteral("%1 cannot be written.").arg(destination)};
        Db src;
        src.open(source, true);
        ProgressState state;
        state.progress = &progress;
        // At least 2, so that the clamp in progressHandler leaves room between 0 and total: an
        // empty database with a page_count of 1 still gets total 2.
        state.total = std::max<qint64>(2, src.scalarInt(QStringLiteral("PRAGMA page_count")));
        // The handler calls the progress callable unconditionally, so it is installed only when a
        // callable was given. The first report of 0 lets the caller cancel before anything is
        // written.
        if (progress) {
            if (!progress(0, state.total))
                throw Failure{Result::Cancelled, QStringLiteral("The compaction was cancelled.")};
            sqlite3_progress_handler(src.handle(), 1000, &progressHandler, &state);
        }
        // A failed VACUUM INTO is told as a cancel only when SQLite reports SQLITE_INTERRUPT,
        // which only the handler's nonzero return brings about here. The handler is removed first
        // on every path, because state stops existing when this function returns.
        try {
            Stmt v(src, QStringLiteral("VACUUM INTO ?"));
            v.bind(1, temp);
            v.run();
        } catch (const Failure& f) {
            sqlite3_progress_handler(src.handle(), 0, nullptr, nullptr);
            if (sqlite3_errcode(src.handle()) == SQLITE_INTERRUPT)
                throw Failure{Result::Cancelled, QStringLiteral("The compaction was cancelled.")};
            throw;
        }
        sqlite3_progress_handler(src.handle(), 0, nullptr, nullptr);
        // The source is closed before the copy is opened, so the integrity check and the move work
        // on the copy alone.
        src.close();
        {
            // Opened in its own block so SQLite has let go of the copy before it is moved. Only
            // the first row of integrity_check is read: a copy is accepted only when that row is
            // exactly "ok".
            Db copy;
            copy.open(temp);
            bringUp(copy);
            // A compacted copy is another file: the source's mark of being in step with a partner is not its own.
            copy.exec(QStringLiteral("PRAGMA user_version = 0"));
            copy.exec(QStringLiteral("PRAGMA application_id = 0"));
            Stmt check(copy, QStringLiteral("PRAGMA integrity_check"));
            if (!check.step() || check.text(0) != QLatin1String("ok"))
                throw Failure{Result::Damaged, QStringLiteral("The compacted copy of %1 failed its integrity check.").arg(source)};
        }
        // The last chance to cancel: a cancel here leaves the finished copy in the private folder,
        // which goes with it.
        if (progress && !progress(state.total, state.total))
            throw Failure{Result::Cancelled, QStringLiteral("The compaction was cancelled.")};
        // replace is false, so a destination that appeared since the check at the start is not
        // overwritten and is reported as TargetExists. errno is saved at once because building the
        // message could change it.
        if (!work.moveInto(made, name, destination, false)) {
            const int e = errno;
            if (e == EEXIST)
                throw Failure{Result::TargetExists, QStringLiteral("%1 already exists.").arg(destination)};
            throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be written: %2")
                                                    .arg(destination, QString::fromLocal8Bit(std::strerror(e)))};
        }
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// ---------------------------------------------------------------- moving

int relocateReplica(const QString& oldPath, const QString& newPath, QString* error)
{
    try {
        // Anything that is not a regular file, a folder or a missing path alike, is reported as no
        // database.
        if (!QFileInfo(oldPath).isFile())
            throw Failure{Result::NotDatabase, QStringLiteral("The database file %1 does not exist.").arg(oldPath)};
        if (QFileInfo::exists(newPath))
            throw Failure{Result::TargetExists, QStringLiteral("%1 already exists.").arg(newPath)};
        // A journal left by an unfinished write belongs to the old name; moving the file away from it would lose it.
        if (QFileInfo::exists(oldPath + QStringLiteral("-journal")))
            throw Failure{Result::Locked, QStringLiteral("%1 is in use.").arg(oldPath)};
        {
            // Opened and closed again in its own block before the rename: a file that
            // openReplicable refuses throws before anything moves, and no handle is open while the
            // file moves.
            Db db;
            openReplicable(db, oldPath, true);
        }
        // QFile::rename does not overwrite an existing file, so a newPath made since the check
        // above makes this fail rather than replace it.
        if (!QFile::rename(oldPath, newPath))
            throw Failure{Result::AccessDenied, QStringLiteral("%1 could not be moved.").arg(oldPath)};
        // The replica's own row is updated with both the name as given and its absolute form. If
        // that write fails, the file is moved back to its old name so it is not left where its own
        // record does not point, and the failure is rethrown.
        try {
            Db db;
            openToWrite(db, newPath);
            Stmt s(db, QStringLiteral("UPDATE repl_replicas SET replica_name = ?, unc_name = ? "
                                      "WHERE replica_guid = (SELECT replica_guid FROM repl_info)"));
            s.bind(1, newPath).bind(2, QFileInfo(newPath).absoluteFilePath()).run();
        } catch (const Failure&) {
            QFile::rename(newPath, oldPath);
            throw;
        }
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// ---------------------------------------------------------------- partial replicas

int populatePartial(const QString& partial, const QString& full, bool failOnPushError, const QString& logFile,
                    QString* error)
{
    try {
        Identity id;
        QString text;
        // A negative result is an error code, and text holds its words.
        int r = readIdentity(partial, &id, &text);
        if (r < 0)
            throw Failure{r, text};
        if (!(id.flags & ReplicaFlag::Partial))
            throw Failure{Result::NotPartial, QStringLiteral("%1 is not a partial replica.").arg(partial)};
        // The Export exchange comes first. Its failure ends the fill only when failOnPushError
        // asks, or for a code that means the two files can never exchange: another set, the same
        // replica, not a database, not replicable. Any other Export failure is passed over and the
        // rest still runs.
        r = synchronize(partial, full, Direction::Export, {}, logFile, nullptr, &text);
        if (r < 0 && (failOnPushError || r == Result::OtherSet || r == Result::SameReplica || r == Result::NotDatabase ||
                      r == Result::NotReplicable))
            throw Failure{r, text};
        {
            // Everything the full replica holds is due again; rows the partial has already are skipped by lineage.
            Db db;
            openToWrite(db, partial);
            // Done in its own block so this handle is closed before synchronize opens the partial
            // again.
            db.exec(QStringLiteral("DELETE FROM repl_watermarks"));
        }
        // With the watermarks gone, this Import exchange asks for everything again; unlike the
        // Export above, any failure here ends the fill.
        r = synchronize(partial, full, Direction::Import, {}, logFile, nullptr, &text);
        if (r < 0)
            throw Failure{r, text};
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// ---------------------------------------------------------------- statements

namespace {

// Filled by authorizer while the statement is prepared, then judged by executeStatement before the
// statement runs. Table names in dropped and replTriggersOf are lower-cased for comparison;
// designed keeps names as SQLite reported them.
struct Touched {
    QSet<QString> designed;   // tables whose design the statement changes
    bool replTables = false;  // the statement writes a replication table itself
    QSet<QString> dropped;         // tables dropped
    QSet<QString> replTriggersOf;  // tables whose replication triggers are dropped
};

// An SQLite authorizer: for ALTER_TABLE the table is the second argument; for DROP_TABLE and for
// writes it is the first; for index and trigger actions the first is the index or trigger and the
// second its table. The last argument is the trigger whose code is being prepared, null for the
// statement's own steps. It always allows the action: it only records, and the refusal is decided
// afterwards.
int authorizer(void* p, int action, const char* a1, const char* a2, const char*, const char* trigger)
{
    auto* t = static_cast<Touched*>(p);
    // Arguments SQLite leaves null become empty strings, which never match a replication name.
    const QString s1 = QString::fromUtf8(a1 ? a1 : "");
    const QString s2 = QString::fromUtf8(a2 ? a2 : "");
    auto isRepl = [](const QString& name) { return name.startsWith(QLatin1String("repl_"), Qt::CaseInsensitive); };
    switch (action) {
    case SQLITE_ALTER_TABLE: t->designed << s2; if (isRepl(s2)) t->replTables = true; break;
    case SQLITE_DROP_TABLE:
        t->designed << s1;
        t->dropped << s1.toLower();
        if (isRepl(s1))
            t->replTables = true;
        break;
    case SQLITE_DROP_TRIGGER:
        // Dropping a table drops its triggers with it; only a trigger dropped by itself counts.
        t->designed << s2;
        // A trigger counts as a replication trigger by its own name, s1, and is filed under its
        // table, s2. Example: DROP TRIGGER repl_orders_ins on orders adds "orders" here.
        if (isRepl(s1))
            t->replTriggersOf << s2.toLower();
        break;
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_CREATE_TRIGGER:
        t->designed << s2;
        if (isRepl(s1) || isRepl(s2))
            t->replTables = true;
        break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        // The capture triggers write the replication tables; only a statement's own writes are refused.
        if (!trigger && isRepl(s1))
            t->replTables = true;
        break;
    default: break;
    }
    return SQLITE_OK;
}

}  // namespace

int executeStatement(const QString& path, const QString& sql, const Progress& progress, QString* error)
{
    try {
        Db db;
        db.open(path);
        // Judged on the file as it is, before bringUp runs on it.
        const bool replica = db.tableExists(QStringLiteral("main"), QStringLiteral("repl_info"));
        bringUp(db);
        Touched touched;
        // The authorizer is in place only for the prepare and is removed right after. Later
        // statements here, such as reading repl_tables, the cleanup DELETE and refreshTriggers,
        // are therefore not counted as the user's.
        sqlite3_set_authorizer(db.handle(), &authorizer, &touched);
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db.handle(), text.constData(), int(text.size()), &raw, &tail);
        sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
        // Finalizes the prepared statement on every exit, throws included. SQLite leaves raw null
        // for text that is only blanks or comments, which is reported as an empty statement.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
        if (rc != SQLITE_OK)
            db.fail(rc, QStringLiteral("The statement cannot be run"));
        if (!stmt)
            throw Failure{Result::Failed, QStringLiteral("The statement is empty.")};
        // tail is what follows the first statement. Only semicolons and whitespace may remain:
        // "DROP TABLE x; ;" runs, while "DROP TABLE x; DELETE FROM y" or a trailing comment is
        // refused.
        if (!QString::fromUtf8(tail).remove(QLatin1Char(';')).trimmed().isEmpty())
            throw Failure{Result::Failed, QStringLiteral("Only one statement can be run at a time.")};
        QSet<QString> replicable;
        // A file that is no replica keeps designMaster true and replicable empty, so none of the
        // checks below can refuse its statement.
        bool designMaster = true;
        if (replica) {
            Stmt t(db, QStringLiteral("SELECT name FROM repl_tables"));
            while (t.step())
                replicable << t.text(0).toLower();
            designMaster = db.scalarInt(QStringLiteral("SELECT replica_guid = dm_guid COLLATE NOCASE FROM repl_info")) != 0;
        }
        bool designsReplicable = false;
        // Compared lower-cased, since SQLite table names match regardless of case.
        for (const QString& name : touched.designed)
            designsReplicable = designsReplicable || replicable.contains(name.toLower());
        if (designsReplicable && !designMaster)
            throw Failure{Result::NotDesignMaster,
                          QStringLiteral("The design of a replicated table can be changed only at the Design Master.")};
        // Dropping a replication trigger counts as changing the replication tables unless the same
        // statement drops its table. DROP TRIGGER repl_orders_ins is refused, while DROP TABLE
        // orders, which takes its triggers with it, is not.
        for (const QString& table : touched.replTriggersOf)
            touched.replTables = touched.replTables || !touched.dropped.contains(table);
        if (replica && touched.replTables)
            throw Failure{Result::AccessDenied, QStringLiteral("The replication tables cannot be changed.")};
        // The last point where a cancel is possible; once the transaction starts, the statement
        // runs to its end or fails.
        if (progress && !progress(0, 1))
            throw Failure{Result::Cancelled, QStringLiteral("The statement was cancelled.")};
        // The statement and the cleanup of repl_tables and the triggers below are committed
        // together, and only after all of them succeed.
        Sql::Transaction tx(db);
        int step;
        // Rows of a SELECT are stepped through and dropped; only the statement's effect counts.
        while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE)
            db.fail(step, QStringLiteral("The statement failed"));
        // A dropped replicated table is no longer one.
        if (designsReplicable)
            db.exec(QStringLiteral("DELETE FROM repl_tables WHERE name NOT IN "
                                   "(SELECT name FROM sqlite_master WHERE type = 'table')"));
        // A column added to a replicated table is watched for changes from now on.
        if (designsReplicable)
            refreshTriggers(db, QStringLiteral("main"));
        tx.commit();
        // The result is ignored: the work is committed and can no longer be cancelled.
        if (progress)
            progress(1, 1);
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// ---------------------------------------------------------------- schedules

namespace {
// Made on first use by every writer below, inside the caller's transaction. Both tables use CREATE
// TABLE IF NOT EXISTS, so a second call changes nothing.
void ensureSynchronizerTables(Db& db)
{
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS repl_schedules (local_guid TEXT NOT NULL, "
                           "partner_guid TEXT NOT NULL, record BLOB NOT NULL, PRIMARY KEY (local_guid, partner_guid))"));
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS repl_transport (transporter_guid TEXT PRIMARY KEY, "
                           "defunct INTEGER NOT NULL DEFAULT 0, address TEXT, name TEXT)"));
}
}  // namespace

int setSchedule(const QString& path, const QString& localSync, const QString& partnerSync, const QByteArray& record,
                QString* error)
{
    try {
        Db db;
        openToWrite(db, path);
        Sql::Transaction tx(db);
        ensureSynchronizerTables(db);
        // Both keys are stored upper-cased, and schedule looks them up the same way, so a GUID
        // spelt in either case finds the same row. A second record for the same pair replaces the
        // first.
        Stmt s(db, QStringLiteral("INSERT OR REPLACE INTO repl_schedules (local_guid, partner_guid, record) "
                                  "VALUES (upper(?), upper(?), ?)"));
        s.bind(1, localSync).bind(2, partnerSync).bindBlob(3, record).run();
        tx.commit();
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

int schedule(const QString& path, const QString& localSync, const QString& partnerSync, QByteArray* record,
             QString* error)
{
    try {
        Db db;
        openReplicable(db, path, true);
        // A file that never stored a schedule has no table, which gives NoSchedule rather than an
        // error, as an unknown pair does; record is left untouched in both cases.
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_schedules")))
            return Result::NoSchedule;
        Stmt s(db, QStringLiteral("SELECT record FROM repl_schedules WHERE local_guid = upper(?) AND partner_guid = upper(?)"));
        s.bind(1, localSync).bind(2, partnerSync);
        if (!s.step())
            return Result::NoSchedule;
        *record = s.blob(0);
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// ---------------------------------------------------------------- managing synchronizers

int setManagingSynchronizer(const QString& path, const QString& synchronizer, const QString& dropbox, QString* error)
{
    try {
        Db db;
        openToWrite(db, path);
        Sql::Transaction tx(db);
        ensureSynchronizerTables(db);
        // repl_info.applying is set for the two writes between and set back to 0 before the
        // commit, so the committed file keeps 0.
        db.exec(QStringLiteral("UPDATE repl_info SET applying = 1"));
        Stmt s(db, QStringLiteral("UPDATE repl_replicas SET synchronizer_guid = ? "
                                  "WHERE replica_guid = (SELECT replica_guid FROM repl_info)"));
        // An empty synchronizer is stored as the kNoSynchronizer text; any other is stored
        // upper-cased, as the lookups below compare it.
        s.bind(1, synchronizer.isEmpty() ? QStringLiteral("{00000000-0000-0000-0000-000000000000}") : synchronizer.toUpper());
        s.run();
        // A drop box is recorded only for a named synchronizer, and only when a box is given;
        // otherwise repl_transport is left as it was.
        if (!synchronizer.isEmpty() && !dropbox.isEmpty()) {
            Stmt t(db, QStringLiteral("INSERT OR REPLACE INTO repl_transport (transporter_guid, defunct, address, name) "
                                      "VALUES (upper(?), 0, ?, ?)"));
            t.bind(1, synchronizer).bind(2, dropbox).bind(3, QStringLiteral("dropbox")).run();
        }
        db.exec(QStringLiteral("UPDATE repl_info SET applying = 0"));
        tx.commit();
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

int dropboxOf(const QString& path, const QString& synchronizer, QString* dropbox, QString* error)
{
    try {
        Db db;
        openReplicable(db, path, true);
        if (!db.tableExists(QStringLiteral("main"), QStringLiteral("repl_transport")))
            return Result::UnknownSynchronizer;
        Stmt s(db, QStringLiteral("SELECT address FROM repl_transport WHERE transporter_guid = upper(?) "
                                  "AND (defunct & 256) = 0"));
        s.bind(1, synchronizer);
        if (!s.step() || s.text(0).isEmpty())
            return Result::UnknownSynchronizer;
        *dropbox = s.text(0);
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

namespace {
const char* const kNoSynchronizer = "{00000000-0000-0000-0000-000000000000}";

// The first column of the first row, or a null string when the query returns no row.
QString textOf(Db& db, const QString& sql)
{
    Stmt s(db, sql);
    return s.step() ? s.text(0) : QString();
}

// Into schema `to`: the managing synchronizer of `from`'s own replica and, with addresses, that synchronizer's drop
// box. A file is the authority for its own manager's box only: never the partner's idea of `to`'s own box, nor of a
// third party's (a field file may say anything). Nor does a file make itself another synchronizer's: where `to` knows
// the synchronizer it claims as another replica's manager, the claim teaches neither that it manages the file nor its
// box, unless `to` knew the file as that synchronizer's before, or that synchronizer (runner, with runnerBox as its
// settings give it) makes this very exchange and manages `from`: it vouches for its own files, however many of the
// set it manages. A file whose claim is taken speaks for its manager's other files too, where `to` knows no manager
// of theirs (hearsay learnt them unknown): a stick its manager made before `to` met either is that manager's.
void learnSynchronizers(Db& db, const QString& from, const QString& to, bool addresses = true,
                        const QString& runner = QString(), const QString& runnerBox = QString())
{
    // Sql::ident quotes each schema name for the SQL texts built below.
    const QString f = Sql::ident(from), t = Sql::ident(to);
    const QString claimed = textOf(db, QStringLiteral("SELECT upper(r.synchronizer_guid) FROM %1.repl_replicas r, "
                                                         "%1.repl_info i WHERE r.replica_guid = i.replica_guid")
                                              .arg(f));
    const QString fromReplica = textOf(db, QStringLiteral("SELECT replica_guid FROM %1.repl_info").arg(f));
    // A file that names no manager teaches no box. With addresses on, its own row is copied into
    // `to` where `to` lacks one (INSERT OR IGNORE keeps a row it has). Then `to`'s record of the
    // file's manager is set to the kNoSynchronizer text, dropping any manager `to` had for it.
    if (claimed.isEmpty() || claimed == QLatin1String(kNoSynchronizer)) {
        if (addresses)
            db.exec(QStringLiteral("INSERT OR IGNORE INTO %2.repl_replicas SELECT * FROM %1.repl_replicas "
                                   "WHERE replica_guid = (SELECT replica_guid FROM %1.repl_info)")
                        .arg(f, t));
        Stmt u(db, QStringLiteral("UPDATE %1.repl_replicas SET synchronizer_guid = ? WHERE replica_guid = ?").arg(t));
        u.bind(1, claimed.isEmpty() ? QString::fromLatin1(kNoSynchronizer) : claimed).bind(2, fromReplica).run();
        return;
    }
    QString before;   // whom `to` knew as the file's manager
    {
        Stmt k(db, QStringLiteral("SELECT upper(synchronizer_guid) FROM %1.repl_replicas WHERE replica_guid = ?").arg(t));
        k.bind(1, fromReplica);
        if (k.step())
            before = k.text(0);
    }
    bool othersManager = false;
    {
        // True when `to` already lists the claimed synchronizer as manager of some replica other
        // than this file.
        Stmt o(db, QStringLiteral("SELECT 1 FROM %1.repl_replicas WHERE upper(synchronizer_guid) = ? AND replica_guid <> ?")
                       .arg(t));
        o.bind(1, claimed).bind(2, fromReplica);
        othersManager = o.step();
    }
    const bool vouched = !runner.isEmpty() && runner.compare(claimed, Qt::CaseInsensitive) == 0;
    // Example: `to` knows S as the manager of replica R2, and a file F it had under no manager now
    // claims S. Then othersManager is true and before differs, so the claim is taken only if
    // runner is S.
    const bool trusted = !othersManager || before == claimed || vouched;
    // The partner's own member, as a direct exchange lists it: a request names the replica it is sent to by it.
    if (addresses)
        db.exec(QStringLiteral("INSERT OR IGNORE INTO %2.repl_replicas SELECT * FROM %1.repl_replicas "
                               "WHERE replica_guid = (SELECT replica_guid FROM %1.repl_info)")
                    .arg(f, t));
    if (trusted) {
        Stmt u(db, QStringLiteral("UPDATE %1.repl_replicas SET synchronizer_guid = ? WHERE replica_guid = ?").arg(t));
        u.bind(1, claimed).bind(2, fromReplica).run();
    } else {
        // A file `to` did not know has its manager unknown until one vouches for it.
        Stmt u(db, QStringLiteral("UPDATE %1.repl_replicas SET synchronizer_guid = ? WHERE replica_guid = ? AND "
                                  "upper(synchronizer_guid) = ?")
                       .arg(t));
        u.bind(1, QString::fromLatin1(kNoSynchronizer)).bind(2, fromReplica).bind(3, claimed).run();
    }
    // Only a taken claim, in a call that carries addresses, goes on to teach replicas and boxes.
    if (!addresses || !trusted)
        return;
    const QString own = textOf(db, QStringLiteral("SELECT upper(r.synchronizer_guid) FROM %1.repl_replicas r, "
                                                     "%1.repl_info i WHERE r.replica_guid = i.replica_guid")
                                          .arg(t));
    {
        // Never `to`'s own replica, nor one whose manager `to` knows.
        Stmt v(db, QStringLiteral("UPDATE %2.repl_replicas SET synchronizer_guid = ?1 WHERE upper(synchronizer_guid) = ?2 "
                                  "AND replica_guid <> (SELECT replica_guid FROM %2.repl_info) AND replica_guid IN "
                                  "(SELECT replica_guid FROM %1.repl_replicas WHERE upper(synchronizer_guid) = ?1 AND "
                                  "removed = 0)")
                       .arg(f, t));
        // ?1 and ?2 are numbered, so the claimed synchronizer fills both of its places. The update
        // changes only `to` rows that still carry the kNoSynchronizer text and that `from` lists
        // as the claimed manager's live replicas, never `to`'s own.
        v.bind(1, claimed).bind(2, QString::fromLatin1(kNoSynchronizer)).run();
    }
    if (own == claimed)
        return;   // never the partner's idea of `to`'s own box
    // A vouching runner's box comes from its own settings, not from the file, and the file's
    // repl_transport is not read at all. The NOT EXISTS guard skips the write when `to` already
    // has exactly that live row.
    if (vouched && !runnerBox.isEmpty()) {
        Stmt x(db, QStringLiteral("INSERT OR REPLACE INTO %1.repl_transport (transporter_guid, defunct, address, name) "
                                  "SELECT ?1, 0, ?2, 'dropbox' WHERE NOT EXISTS (SELECT 1 FROM %1.repl_transport WHERE "
                                  "transporter_guid = ?1 AND defunct = 0 AND address IS ?2 AND name IS 'dropbox')")
                       .arg(t));
        x.bind(1, claimed).bind(2, runnerBox).run();
        return;
    }
    // A partner that never stored a transport table has no box to teach.
    if (!db.tableExists(from, QStringLiteral("repl_transport")))
        return;
    Stmt x(db, QStringLiteral("INSERT OR REPLACE INTO %2.repl_transport SELECT * FROM %1.repl_transport WHERE "
                              "transporter_guid = ?")
                   .arg(f, t));
    x.bind(1, claimed).run();
}
}  // namespace

int refreshOwnDropbox(const QString& path, const QString& synchronizer, const QString& dropbox, QString* error)
{
    try {
        {
            // Read first: a file whose box is already right is not written (its header stays as its last exchange
            // left it).
            Db db;
            openReplicable(db, path, true);
            Stmt own(db, QStringLiteral("SELECT upper(r.synchronizer_guid) FROM repl_replicas r, repl_info i "
                                        "WHERE r.replica_guid = i.replica_guid"));
            // Compared regardless of case, since repl_replicas may hold the GUID in either case.
            if (!own.step() || own.text(0).compare(synchronizer, Qt::CaseInsensitive) != 0)
                return Result::Ok;   // managed by another synchronizer: not this one's to say
            QString known;
            if (db.tableExists(QStringLiteral("main"), QStringLiteral("repl_transport"))) {
                Stmt s(db, QStringLiteral("SELECT address FROM repl_transport WHERE transporter_guid = upper(?)"));
                s.bind(1, synchronizer);
                if (s.step())
                    known = s.text(0);
            }
            // The same folder spelt otherwise (a trailing separator, a "." step) is no new box.
            if (known == dropbox || (!known.isEmpty() && !dropbox.isEmpty() &&
                                     QDir::cleanPath(known) == QDir::cleanPath(dropbox)))
                return Result::Ok;
        }
        Db db;
        openToWrite(db, path);
        Sql::Transaction tx(db);
        ensureSynchronizerTables(db);
        // An empty dropbox removes this synchronizer's row, so the file no longer names a box for
        // it.
        if (dropbox.isEmpty()) {
            Stmt d(db, QStringLiteral("DELETE FROM repl_transport WHERE transporter_guid = upper(?)"));
            d.bind(1, synchronizer).run();
        } else {
            Stmt t(db, QStringLiteral("INSERT OR REPLACE INTO repl_transport (transporter_guid, defunct, address, name) "
                                      "VALUES (upper(?), 0, ?, 'dropbox')"));
            t.bind(1, synchronizer).bind(2, dropbox).run();
        }
        tx.commit();
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

int learnManagerOf(const QString& path, const QString& message, QString* error)
{
    try {
        Db db;
        openToWrite(db, path);
        // The partner's schema is brought up before the transaction, so the partner.repl_* tables
        // that learnSynchronizers reads are there.
        attachPartner(db, message);
        bringUp(db, QStringLiteral("partner"));
        Sql::Transaction tx(db);
        ensureSynchronizerTables(db);
        // addresses is false: `main` learns only who manages the message's replica, with no rows
        // added for it and no drop box taken from it.
        learnSynchronizers(db, QStringLiteral("partner"), QStringLiteral("main"), false);
        tx.commit();
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// The plain form: no runner vouches, so each file's claim is judged only by what the other already
// knows.
int shareSynchronizers(const QString& a, const QString& b, QString* error)
{
    return shareSynchronizers(a, b, QString(), QString(), false, false, error);
}

int shareSynchronizers(const QString& a, const QString& b, const QString& runner, const QString& runnerBox,
                       bool runnerManagesA, bool runnerManagesB, QString* error)
{
    try {
        Db db;
        openToWrite(db, a);
        attachPartner(db, b);
        bringUp(db, QStringLiteral("partner"));
        Sql::Transaction tx(db);
        ensureSynchronizerTables(db);
        // Made here so the second learnSynchronizers call, which writes into the partner, has a
        // transport table to write to.
        db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS partner.repl_transport (transporter_guid TEXT PRIMARY KEY, "
                               "defunct INTEGER NOT NULL DEFAULT 0, address TEXT, name TEXT)"));
        // `main` learns from the partner first, and the partner then learns from `main`, reading
        // rows the first call may just have changed. The runner is handed only to the direction
        // whose source file it manages.
        learnSynchronizers(db, QStringLiteral("partner"), QStringLiteral("main"), true,
                           runnerManagesB ? runner : QString(), runnerBox);
        learnSynchronizers(db, QStringLiteral("main"), QStringLiteral("partner"), true,
                           runnerManagesA ? runner : QString(), runnerBox);
        tx.commit();
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

// ---------------------------------------------------------------- design changes

int carryDesign(const QString& a, const QString& b, int* changes, QString* error)
{
    int added = 0;
    try {
        Db db;
        openToWrite(db, a);
        attachPartner(db, b);
        bringUp(db, QStringLiteral("partner"));
        // Files of different replica sets get nothing and the call reports Ok; changes is left as
        // it was.
        if (db.scalarInt(QStringLiteral("SELECT (SELECT set_guid FROM main.repl_info) = "
                                         "(SELECT set_guid FROM partner.repl_info) COLLATE NOCASE")) == 0)
            return Result::Ok;   // the exchange refuses them
        QStringList tables;
        {
            // Only tables replicated in both files are carried; a table replicated on one side
            // alone is left out.
            Stmt t(db, QStringLiteral("SELECT name FROM main.repl_tables INTERSECT SELECT name FROM partner.repl_tables"));
            while (t.step())
                tables << t.text(0);
        }
        auto columns = [&](const QString& schema, const QString& table) {
            QVector<std::pair<QString, QString>> out;   // name, declared type
            Stmt c(db, QStringLiteral("SELECT name, type FROM pragma_table_info(?, ?)"));
            c.bind(1, table).bind(2, schema);
            while (c.step())
                out.append({c.text(0), c.text(1)});
            return out;
        };
        Sql::Transaction tx(db);
        for (const QString& table : tables) {
            const auto mine = columns(QStringLiteral("main"), table);
            const auto theirs = columns(QStringLiteral("partner"), table);
            auto has = [](const QVector<std::pair<QString, QString>>& list, const QString& name) {
                for (const auto& c : list)
                    if (c.first.compare(name, Qt::CaseInsensitive) == 0)
                        return true;
                return false;
            };
            auto addMissing = [&](const QVector<std::pair<QString, QString>>& from,
                                  const QVector<std::pair<QString, QString>>& to, const QString& schema) {
                for (const auto& c : from) {
                    if (has(to, c.first))
                        continue;
                    // The declared type is quoted like a name, and an empty type adds the column
                    // with no type.
                    db.exec(QStringLiteral("ALTER TABLE %1.%2 ADD COLUMN %3 %4")
                                .arg(Sql::ident(schema), Sql::ident(table), Sql::ident(c.first),
                                     c.second.isEmpty() ? QString() : Sql::ident(c.second)));
                    ++added;
                }
            };
            // theirs was read before this first pass, so columns just added to the partner are not
            // carried back to `main`. Example: main (id, name) and partner (id, note) end with
            // name added to the partner, note added to main, and added equal to 2.
            addMissing(mine, theirs, QStringLiteral("partner"));
            addMissing(theirs, mine, QStringLiteral("main"));
        }
        tx.commit();
        // The count is given only on success, and covers columns added to both files.
        if (changes)
            *changes = added;
        return Result::Ok;
    } catch (const Failure& f) {
        return fail(f, error);
    }
}

}  // namespace Varnock::Store
