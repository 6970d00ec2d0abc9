// The engine the synchronizer drives, over the replication store's SQLite files. Handles are numbers kept in
// this object; lists (replica set, known replicas, history) are read into rows when they are opened.
#include "../engine.h"
#include "../utilities.h"
#include "../syncprops.h"
#include "maintenance.h"
#include "replstore.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <map>
#include <vector>

namespace Varnock {

namespace {

// Error codes this engine returns itself, as opposed to results passed through from the store; all
// are negative, so callers that test for a negative result treat them as failures.
constexpr JetResult errNoCurrentRecord = -1603;
constexpr JetResult errInvalidHandle = -1002;
constexpr JetResult errFileNotFound = -1811;

// Session and instance numbers come from process-wide atomic counters that start at 1, so 0 is
// never handed out and numbers stay distinct across every engine object made by
// makeSqliteEngine().
std::atomic<std::int32_t> g_nextSession{1};
std::atomic<std::int32_t> g_nextInstance{1};

// Store results pass through: the library knows the ones it tells apart, the others are plain failures.
JetResult fromStore(int r)
{
    // Identity: store results are negative on failure, the same sign convention the engine's
    // callers test.
    return r;
}

// An empty id text, such as a member with no synchronizer, becomes the empty GUID instead of being
// parsed.
Guid guidOf(const QString& text)
{
    return text.isEmpty() ? EmptyGuid() : GuidFromString(text);
}

// The synchronizer's own settings, kept per machine in the settings store.
QString syncText(std::int32_t propId)
{
    // The QString seed tells SynchronizerStore::Get which type to deliver; a failed read gives a
    // null string, never a stale value.
    QVariant v = QString();
    return SynchronizerStore::Get(propId, v) >= 0 ? v.toString() : QString();
}

// The synchronizer id is stored as 16 raw bytes, which is why ReplSetSynchronizerProperty converts
// a GUID string to bytes before storing it. Any other size, or a failed read, means no id, and the
// result is empty.
QString syncIdText()
{
    QVariant v = QByteArray();
    if (SynchronizerStore::Get(JetConst::syncPropId, v) < 0 || v.toByteArray().size() != 16)
        return {};
    return GuidToString(Guid::fromByteArray(v.toByteArray()));
}

// The managed replicas are kept as one text with NUL-separated paths; empty pieces are skipped, so
// an unset property gives an empty list.
QStringList managedPaths()
{
    return syncText(JetConst::syncPropManagedReplicas).split(QChar(0), Qt::SkipEmptyParts);
}

// A drop box given as a local folder or a file: address; empty for anything that needs a network.
QString localFolder(const QString& server)
{
    QString folder = server;
    if (server.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(server);
        if (!url.isLocalFile() || !url.host().isEmpty())
            return {};
        folder = url.toLocalFile();
    } else if (server.contains(QLatin1String("://"))) {
        return {};
    }
    // Whatever the form, the result is kept only when it names an existing directory, so a missing
    // folder also gives an empty result.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

double dateValue(const QDateTime& utc)
{
    // An invalid time gives 0, the same value as the epoch's own midnight.
    if (!utc.isValid())
        return 0;
    // Days since 1899-12-30 of the local wall-clock time, the fraction the time of day.
    const QDateTime local = utc.toLocalTime();
    // Example: a local time of 1900-01-01 12:00 is 2 days after 1899-12-30, plus 43200000 ms /
    // 86400000 = 0.5, giving 2.5. The conversion goes through local time, so the value follows the
    // machine's time zone.
    const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
    return double(days) + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
}

// v handed over in the type the caller's value already holds (text, 16- or 32-bit number, bytes); for any
// other type the caller's value stays as it was.
void deliverAs(QVariant& value, const QVariant& v)
{
    // The caller picks the output type by the type of the QVariant it passes in. A Short target
    // gets the number cast to qint16. An invalid or other-typed target is left untouched while the
    // callers still return success.
    switch (value.typeId()) {
    case QMetaType::QString: value = v.toString(); break;
    case QMetaType::Short: value = QVariant::fromValue<qint16>(qint16(v.toInt())); break;
    case QMetaType::Int: value = QVariant::fromValue<qint32>(v.toInt()); break;
    case QMetaType::QByteArray: value = v.toByteArray(); break;
    default: break;
    }
}

// A result set read fully into memory when it is opened. Row vectors are indexed by column id
// minus one, and at is the current row.
struct List {
    std::vector<std::vector<QVariant>> rows;   // column id - 1
    std::size_t at = 0;
    // Filled only for the transport-address table; other lists have no names, so JetGetColumnInfo
    // finds no column in them.
    QStringList names;                         // column names, for JetGetColumnInfo
};

class SqliteEngine final : public Engine {
public:
    ~SqliteEngine() override = default;

    JetResult JetInitEngine(std::int32_t& instance) override
    {
        // Any instance number is accepted later; nothing else here keeps per-instance state.
        instance = g_nextInstance++;
        return 0;
    }
    JetResult JetTermEngine(std::int32_t) override { return 0; }
    JetResult JetBeginSession(std::int32_t, std::int32_t& session, const QString&, const QString&) override
    {
        // User name and password are ignored; a session is only a number that keys the per-session
        // maps below.
        session = g_nextSession++;
        return 0;
    }
    JetResult JetEndSession(std::int32_t session, std::int32_t) override
    {
        // Drops everything kept for the session: its callback, its last failure and file, and its
        // log problem. Open database, statement and list handles are not tied to a session and
        // stay.
        m_callbacks.remove(session);
        forget(session);
        m_logProblems.remove(session);
        return 0;
    }
    JetResult JetSetSystemParameter(std::int32_t, std::int32_t session, std::int32_t paramId,
                                    ProgressCallback callback, const QString&) override
    {
        // Only the progress callback is kept; every other parameter is accepted and ignored with
        // success.
        if (paramId == JetConst::paramProgressCallback)
            m_callbacks[session] = callback;
        return 0;
    }

    JetResult JetOpenDatabase(std::int32_t session, const QString& path, const QString&, std::int32_t& database,
                              std::int32_t) override
    {
        database = 0;
        // Each call that reports through noteFailure clears the session's previous failure first,
        // so LastFailureReason never describes an older call.
        forget(session);
        // Directories and missing paths both fail here, before the store is asked, and leave no
        // failure reason.
        if (!QFileInfo(path).isFile())
            return errFileNotFound;
        QString reason;
        const int r = Store::checkDatabase(path, &reason);
        noteFailure(session, r, reason);
        if (r < 0)
            return fromStore(r);
        // Database, statement and list handles share one counter, so a number identifies at most
        // one object across the three maps. A handle only records the path; no connection stays
        // open between calls.
        database = m_nextHandle++;
        m_databases[database] = path;
        return 0;
    }
    JetResult JetCloseDatabase(std::int32_t, std::int32_t database, std::int32_t) override
    {
        // Statements prepared on this handle keep their own copy of the path and can still run
        // after it is closed.
        return m_databases.remove(database) ? 0 : errInvalidHandle;
    }
    JetResult JetSetObjectProperty(std::int32_t session, std::int32_t database, const QString& container,
                                   const QString& document, const QString& property, const QVariant& value) override
    {
        forget(session);
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        // Only setting the replicable property to "T" does anything; every other property write is
        // accepted with no effect.
        if (container == QLatin1String(JetConst::replicableContainer) &&
            document == QLatin1String(JetConst::replicableDocument) &&
            property == QLatin1String(JetConst::replicableProperty) && value.toString() == QLatin1String("T")) {
            // Making the file replicable writes it: a failure says why, as a copy's does.
            QString reason;
            const int r = Store::makeReplicable(path, &reason);
            noteFailure(session, r, reason);
            return fromStore(r);
        }
        return 0;
    }
    JetResult JetCompactDatabase(std::int32_t session, const QString& source, const QString&,
                                 const QString& destination, const QString&, ProgressCallback callback,
                                 std::int32_t) override
    {
        // Compaction reports through the callback passed in, not the session's stored one. Begin
        // is always followed by exactly one end or failed notice.
        notify(callback, session, JetConst::opCompact, JetConst::statusBegin);
        QString reason;
        const int r =
            Store::compactDatabase(source, destination, progressFor(callback, session, JetConst::opCompact), &reason);
        noteFailure(session, r, reason);
        notify(callback, session, JetConst::opCompact, r < 0 ? JetConst::statusFailed : JetConst::statusEnd);
        return fromStore(r);
    }
    JetResult JetRepairDatabase(std::int32_t session, const QString&, ProgressCallback callback) override
    {
        // Compaction checks the copy's integrity; there is no separate repair.
        notify(callback, session, JetConst::opRepair, JetConst::statusBegin);
        notify(callback, session, JetConst::opRepair, JetConst::statusFailed);
        return JetConst::errRepairNotSupported;
    }

    JetResult JetOpenTable(std::int32_t, std::int32_t database, const QString& nameOrSql, std::int32_t,
                           std::int32_t& table) override
    {
        table = 0;
        if (!m_databases.contains(database))
            return errInvalidHandle;
        // No transport addresses: exchanges here are direct.
        List l;
        // The query text is only scanned for this table name; nothing is executed. Even this table
        // gets names but no rows, so JetMove on any table list gives errNoCurrentRecord.
        if (nameOrSql.contains(QLatin1String("MSysTranspAddress"), Qt::CaseInsensitive))
            l.names = {QString::fromLatin1(JetConst::transportDefunct), QString::fromLatin1(JetConst::transportId)};
        table = addList(std::move(l));
        return 0;
    }
    JetResult JetCloseTable(std::int32_t, std::int32_t table) override
    {
        // Closing a list frees its rows; any later use of the handle gives errInvalidHandle.
        return m_lists.erase(table) ? 0 : errInvalidHandle;
    }
    JetResult JetMove(std::int32_t, std::int32_t table, std::int32_t offset, std::int32_t) override
    {
        auto it = m_lists.find(table);
        if (it == m_lists.end())
            return errInvalidHandle;
        List& l = it->second;
        // Negative offsets are clamped to 0, so the cursor can only move forward or back to the
        // first row. Example: with 3 rows, at 2 and offset 1, at becomes 3 and the call returns
        // errNoCurrentRecord. The cursor stays past the end until moveFirst resets it.
        if (offset == JetConst::moveFirst)
            l.at = 0;
        else
            l.at += std::size_t(std::max(0, offset));
        return l.at < l.rows.size() ? 0 : errNoCurrentRecord;
    }
    JetResult JetGetColumnInfo(std::int32_t, std::int32_t table, const QString& column, std::int32_t& columnId) override
    {
        auto it = m_lists.find(table);
        if (it == m_lists.end())
            return errInvalidHandle;
        // Column ids are 1-based positions in names. A missing name gives id 0 and -1, which
        // matches JetRetrieveColumn rejecting any id below 1.
        const int i = int(it->second.names.indexOf(column));
        columnId = i + 1;
        return i < 0 ? -1 : 0;
    }
    JetResult JetRetrieveColumn(std::int32_t, std::int32_t table, std::int32_t columnId, QVariant& value) override
    {
        auto it = m_lists.find(table);
        if (it == m_lists.end())
            return errInvalidHandle;
        const List& l = it->second;
        // Checked before the column so that reading past the end reports no current record rather
        // than a bad column.
        if (l.at >= l.rows.size())
            return errNoCurrentRecord;
        const auto& row = l.rows[l.at];
        if (columnId < 1 || std::size_t(columnId) > row.size())
            return -1;
        const QVariant& v = row[std::size_t(columnId - 1)];
        deliverAs(value, v);
        return 0;
    }
    JetResult JetPrepareStatement(std::int32_t, std::int32_t database, const QString&, std::int32_t& statement) override
    {
        statement = 0;
        if (!m_databases.contains(database))
            return errInvalidHandle;
        statement = m_nextHandle++;
        // The statement remembers the database path and starts with no text; JetSetStatementText
        // fills it in later.
        m_statements[statement] = {m_databases.value(database), QString()};
        return 0;
    }
    JetResult JetSetStatementText(std::int32_t, std::int32_t statement, const QString& sql, const QString&,
                                  std::int32_t) override
    {
        if (!m_statements.contains(statement))
            return errInvalidHandle;
        m_statements[statement].second = sql;
        return 0;
    }
    JetResult JetExecuteStatement(std::int32_t session, std::int32_t, std::int32_t statement, std::int32_t) override
    {
        if (!m_statements.contains(statement))
            return errInvalidHandle;
        // take() removes the statement, so it runs at most once; a second execute, or any text set
        // afterwards, gives errInvalidHandle.
        const auto [path, sql] = m_statements.take(statement);
        // Statements use the callback stored for the session by JetSetSystemParameter, if any;
        // without one, notify and progressFor do nothing.
        const ProgressCallback cb = m_callbacks.value(session);
        notify(cb, session, JetConst::opDdl, JetConst::statusBegin);
        const int r = Store::executeStatement(path, sql, progressFor(cb, session, JetConst::opDdl));
        notify(cb, session, JetConst::opDdl, r < 0 ? JetConst::statusFailed : JetConst::statusEnd);
        return fromStore(r);
    }

    JetResult ReplMakeReplica(std::int32_t session, std::int32_t database, const QString& path,
                              const QString& description, std::int32_t priority, std::int32_t flags) override
    {
        forget(session);
        const QString source = m_databases.value(database);
        if (source.isEmpty())
            return errInvalidHandle;
        const ProgressCallback cb = m_callbacks.value(session);
        notify(cb, session, JetConst::opMakeReplica, JetConst::statusBegin);
        QString reason;
        // Only the partial, read-only and prevent-deletes bits are passed on; any other flag bits
        // are dropped here.
        const int r = Store::makeReplica(source, path, description, priority,
                                         flags & (JetConst::makePartial | JetConst::makeReadOnly | JetConst::makePreventDeletes),
                                         progressFor(cb, session, JetConst::opMakeReplica), &reason);
        noteFailure(session, r, reason);
        notify(cb, session, JetConst::opMakeReplica, r < 0 ? JetConst::statusFailed : JetConst::statusEnd);
        return fromStore(r);
    }
    JetResult ReplMoveReplica(std::int32_t, const QString& oldPath, const QString& newPath) override
    {
        // The management list is updated only after the store moved the replica. The new path is
        // added only if dropping the old one succeeded. These go straight to SynchronizerStore, so
        // setManagingSynchronizer is not run here as it is in ReplSetSynchronizerProperty.
        const int r = Store::relocateReplica(oldPath, newPath);
        // A managed replica stays managed under its new name.
        if (r >= 0 && SynchronizerStore::Set(JetConst::syncPropUnmanageReplica, oldPath) >= 0)
            SynchronizerStore::Set(JetConst::syncPropManageReplica, newPath);
        return fromStore(r);
    }
    JetResult ReplSynchDirect(std::int32_t session, const QString& databasePath, const QString& replicaPath,
                              std::int32_t exchangeBits) override
    {
        forget(session);
        const ProgressCallback cb = m_callbacks.value(session);
        notify(cb, session, JetConst::opExchange, JetConst::statusBegin);
        // Columns added at the Design Master reach the partner first, so the exchange carries their values.
        Store::carryDesign(databasePath, replicaPath);
        QString reason;
        // Called once to clear any problem left from earlier, so the value kept after the exchange
        // belongs to this one alone.
        Store::takeLogProblem();
        const int r = Store::synchronize(databasePath, replicaPath, exchangeBits,
                                         progressFor(cb, session, JetConst::opExchange),
                                         syncText(JetConst::syncPropLogFile), nullptr, &reason);
        // Stored even when empty, so a session's log problem always reflects its last direct
        // exchange.
        m_logProblems[session] = Store::takeLogProblem();
        noteFailure(session, r, reason);
        // The two files also learn which synchronizers manage them and where their drop boxes are: each teaches the
        // other its own manager's box, as this computer's settings have it now, and this synchronizer's box is taught
        // by any file it manages (it may manage more than one of the set: a stick made of its file). It vouches only
        // for the files its own list names: a file's word that it is this synchronizer's vouches for nothing.
        if (r >= 0) {
            // Both files get this synchronizer's current box before the exchange shares managers,
            // so each passes on up-to-date data. These steps run only after a successful exchange.
            refreshOwnBox(databasePath);
            refreshOwnBox(replicaPath);
            Store::shareSynchronizers(databasePath, replicaPath, syncIdText(), syncText(JetConst::syncPropIndirectDropbox),
                                      isManaged(databasePath), isManaged(replicaPath));
        }
        notify(cb, session, JetConst::opExchange, r < 0 ? JetConst::statusFailed : JetConst::statusEnd);
        return fromStore(r);
    }
    QString LastFailureReason(std::int32_t session) const override { return m_failures.value(session); }
    QString LastFailureFile(std::int32_t session) const override { return m_failureFiles.value(session); }
    QString LastLogProblem(std::int32_t session) const override { return m_logProblems.value(session); }
    JetResult ReplSynchIndirect(std::int32_t session, std::int32_t database, const Guid& partner, std::int32_t flags,
                                const QByteArray&, Guid& exchangeId) override
    {
        forget(session);
        exchangeId = EmptyGuid();
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        // Both this synchronizer's id and its drop box must be set; a request with no sender box
        // could not be answered.
        const QString own = syncIdText();
        const QString ownBox = syncText(JetConst::syncPropIndirectDropbox);
        if (own.isEmpty() || ownBox.isEmpty())
            return JetConst::errSynchronizerNotSetUp;
        QString partnerBox;
        // The partner's box comes from what this file has learned about that synchronizer. An
        // unknown partner gets its own engine code; other store failures pass through.
        const int found = Store::dropboxOf(path, GuidToString(partner), &partnerBox);
        if (found < 0)
            return found == Store::Result::UnknownSynchronizer ? JetConst::errSynchronizerNotFound : fromStore(found);
        QString id, reason;
        refreshOwnBox(path);
        // The exchange id is filled in only on success; on failure it stays the empty GUID set
        // above.
        const int r = Store::sendMessage(path, own, ownBox, GuidToString(partner), partnerBox,
                                         flags & (JetConst::exchangeExport | JetConst::exchangeImport | JetConst::exchangeBoth),
                                         &id, &reason);
        noteFailure(session, r, reason);
        if (r >= 0)
            exchangeId = GuidFromString(id);
        return fromStore(r);
    }
    JetResult ReplSynchInternet(std::int32_t, std::int32_t, std::int32_t database, const QString& server,
                                const Guid& partner, std::int32_t exchangeBits) override
    {
        // No network here: the server is a local folder or a file: address standing for the partner's drop box.
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        // An explicit server wins. Only when none is given, and a partner is named, is the
        // partner's recorded box looked up; a failed lookup leaves no box. An empty server with a
        // null partner also ends with no box.
        QString box = localFolder(server);
        if (server.isEmpty() && !partner.isNull() && Store::dropboxOf(path, GuidToString(partner), &box) < 0)
            box.clear();
        if (box.isEmpty())
            return JetConst::errSynchronizerNotFound;
        // The checks below come after the box is found, so a missing partner box is reported
        // before a synchronizer that is not set up.
        QString own = syncIdText();
        // A request names its sender's drop box, or the partner refuses it.
        if (own.isEmpty() || syncText(JetConst::syncPropIndirectDropbox).isEmpty())
            return JetConst::errSynchronizerNotSetUp;
        QString id;
        // No failure reason is collected and noteFailure is not called, so the session's last
        // failure is left as it was before this call.
        return fromStore(Store::sendMessage(path, own, syncText(JetConst::syncPropIndirectDropbox),
                                            partner.isNull() ? QString() : GuidToString(partner), box,
                                            exchangeBits & (JetConst::exchangeExport | JetConst::exchangeImport |
                                                            JetConst::exchangeBoth),
                                            &id, nullptr, 2));
    }
    JetResult ReplPopulatePartial(std::int32_t, std::int32_t partial, std::int32_t full, std::int32_t flags) override
    {
        // Both handles must be open; the store works on the two paths, not on connections.
        if (!m_databases.contains(partial) || !m_databases.contains(full))
            return errInvalidHandle;
        // Flag 1: go on when sending the partial replica's own changes fails.
        return fromStore(Store::populatePartial(m_databases.value(partial), m_databases.value(full), !(flags & 1),
                                                syncText(JetConst::syncPropLogFile)));
    }
    JetResult ReplGetReplicaProperty(std::int32_t, std::int32_t database, const Guid*, std::int32_t propId,
                                     QVariant& value) override
    {
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        Store::Identity id;
        const int r = Store::readIdentity(path, &id);
        // A file that is not a replica still answers the two GUID properties, with the empty
        // GUID's bytes written directly and not through deliverAs. Any other property gives
        // errValueNotSet.
        if (r == Store::Result::NotReplicable) {
            if (propId == JetConst::replPropReplicaGuid || propId == JetConst::replPropDesignMasterGuid) {
                value = EmptyGuid().toByteArray();
                return 0;
            }
            return JetConst::errValueNotSet;
        }
        if (r < 0)
            return fromStore(r);
        QVariant v;
        switch (propId) {
        case JetConst::replPropReplicaGuid: v = guidOf(id.replicaId).toByteArray(); break;
        case JetConst::replPropDesignMasterGuid: v = guidOf(id.designMasterId).toByteArray(); break;
        case JetConst::replPropDescription: v = id.description; break;
        case JetConst::replPropSetDescription: v = id.setDescription; break;
        // The values are handed over in the caller's own type, so a caller passing a string for
        // the retention period gets it as text.
        case JetConst::replPropRetentionPeriod: v = id.retention; break;
        default: return JetConst::errValueNotSet;
        }
        deliverAs(value, v);
        return 0;
    }
    JetResult ReplSetReplicaProperty(std::int32_t, std::int32_t database, std::int32_t propId,
                                     const QVariant& value) override
    {
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        switch (propId) {
        case JetConst::replPropDescription: return fromStore(Store::setDescription(path, value.toString()));
        case JetConst::replPropSetDescription: return fromStore(Store::setSetDescription(path, value.toString()));
        case JetConst::replPropRetentionPeriod: return fromStore(Store::setRetention(path, value.toInt()));
        // Unknown properties are accepted with no change and no error.
        default: return 0;
        }
    }
    JetResult ReplGetSynchronizerProperty(std::int32_t, std::int32_t propId, QVariant& value) override
    {
        return SynchronizerStore::Get(propId, value);
    }
    JetResult ReplSetSynchronizerProperty(std::int32_t, std::int32_t propId, const QVariant& value) override
    {
        if (propId == JetConst::syncPropId && value.typeId() == QMetaType::QString && IsGuidString(value.toString()))
            return SynchronizerStore::Set(propId, GuidFromString(value.toString()).toByteArray());
        const QString formerBox = syncText(JetConst::syncPropIndirectDropbox);
        const JetResult r = SynchronizerStore::Set(propId, value);
        // A box moved may keep its old folder, where partners that have not learned the new one still send: the
        // looks take from there what is left for this synchronizer. The last few are kept.
        if (r >= 0 && propId == JetConst::syncPropIndirectDropbox && !formerBox.isEmpty() &&
            QDir::cleanPath(formerBox) != QDir::cleanPath(value.toString())) {
            QStringList formers = syncText(JetConst::syncPropFormerDropboxes).split(QChar(0), Qt::SkipEmptyParts);
            formers.removeIf([&](const QString& f) {
                return QDir::cleanPath(f) == QDir::cleanPath(formerBox) ||
                       QDir::cleanPath(f) == QDir::cleanPath(value.toString());
            });
            formers.prepend(formerBox);
            SynchronizerStore::Set(JetConst::syncPropFormerDropboxes, formers.mid(0, 4).join(QChar(0)));
        }
        // The file itself records the synchronizer that manages it, so its partners can find its drop box.
        const QString id = syncIdText();
        // A new drop box is recorded in every file this synchronizer manages; partners learn it at their next direct
        // exchange with one of them.
        if (r >= 0 && !id.isEmpty() && propId == JetConst::syncPropIndirectDropbox) {
            for (const QString& path : managedPaths())
                refreshOwnBox(path);
        }
        if (r >= 0 && !id.isEmpty() &&
            (propId == JetConst::syncPropManageReplica || propId == JetConst::syncPropUnmanageReplica) &&
            Store::isReplicable(value.toString()))
            Store::setManagingSynchronizer(value.toString(), propId == JetConst::syncPropManageReplica ? id : QString(),
                                           syncText(JetConst::syncPropIndirectDropbox));
        return r;
    }
    JetResult ReplEnumerate(std::int32_t, std::int32_t database, const Guid* first, const Guid* second,
                            std::int32_t kind, std::int32_t& list, std::int32_t& rowCount) override
    {
        list = 0;
        rowCount = 0;
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        List l;
        if (kind == JetConst::listReplicaSet || kind == JetConst::listKnownReplicas) {
            QVector<Store::Member> members;
            const int r = Store::members(path, &members);
            if (r < 0)
                return fromStore(r);
            for (const Store::Member& m : members) {
                if (kind == JetConst::listReplicaSet)
                    l.rows.push_back({guidOf(m.replicaId).toByteArray(), m.replicaName, m.uncName, m.machineName,
                                      m.description, m.nickname, guidOf(m.synchronizerId).toByteArray()});
                else if (!guidOf(m.synchronizerId).isNull())
                    l.rows.push_back({m.replicaName, guidOf(m.synchronizerId).toByteArray()});
            }
        } else if (kind == JetConst::listSchedule) {
            QByteArray record;
            const int r = Store::schedule(path, GuidToString(first ? *first : EmptyGuid()),
                                          GuidToString(second ? *second : EmptyGuid()), &record);
            if (r < 0)
                return r == Store::Result::NoSchedule ? JetConst::errNoSchedule : fromStore(r);
            l.rows.push_back({record.mid(12, 84)});
        } else if (kind >= JetConst::listHistoryFirst && kind <= JetConst::listHistoryFirst + 13) {
            QVector<Store::Exchange> items;
            const int r = Store::history(path, kind - JetConst::listHistoryFirst, &items);
            if (r < 0)
                return fromStore(r);
            for (const Store::Exchange& e : items)
                l.rows.push_back({guidOf(e.exchangeId).toByteArray()});
        } else {
            return -1;
        }
        rowCount = std::int32_t(l.rows.size());
        list = addList(std::move(l));
        return 0;
    }
    JetResult ReplReadHistory(std::int32_t, std::int32_t database, const Guid& exchangeId, HistoryRecord& record) override
    {
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        Store::Exchange e;
        const int r = Store::historyItem(path, GuidToString(exchangeId), &e);
        if (r == Store::Result::UnknownExchange)
            return JetConst::errInvalidExchangeId;
        if (r < 0)
            return fromStore(r);
        record = HistoryRecord();
        record.initiatedDate = dateValue(e.initiated);
        record.lastAction = dateValue(e.lastAction);
        record.connectionType = e.connectionType;
        record.synchStatus = e.status;
        record.tableModifications = e.tableModifications;
        record.insertsReceived = e.insertsReceived;
        record.deletesReceived = e.deletesReceived;
        record.updatesReceived = e.updatesReceived;
        record.errors = e.errors;
        record.conflicts = e.conflicts;
        record.designChangesSent = e.designChangesSent;
        record.designChangesReceived = e.designChangesReceived;
        record.insertsAndUpdatesSent = e.insertsAndUpdatesSent;
        record.deletesSent = e.deletesSent;
        record.errorCode = e.errorCode;
        record.partnerNickname = e.partnerNickname;
        record.initiatedHere = e.initiatedHere ? 255 : 0;
        record.scheduled = e.scheduled ? 255 : 0;
        record.errorText = e.errorText;
        return 0;
    }
    JetResult ReplSetSchedule(std::int32_t, std::int32_t database, const Guid& partner, std::int32_t setting,
                              const QByteArray& record) override
    {
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        // The partner record: its size (112), 1, the 84 schedule bytes' count, the bytes and the exchange type.
        auto word = [&](int at) {
            // Reads a little-endian 32-bit word at byte offset at.
            return std::uint32_t(std::uint8_t(record[at])) | std::uint32_t(std::uint8_t(record[at + 1])) << 8 |
                   std::uint32_t(std::uint8_t(record[at + 2])) << 16 | std::uint32_t(std::uint8_t(record[at + 3])) << 24;
        };
        // The size test comes before any word() call, and || stops at the first failure, so word()
        // only reads within the 112 bytes. The three header words take bytes 0 to 11.
        if (setting != JetConst::scheduleSetting || record.size() != 112 || word(0) != 112 || word(4) != 1 || word(8) != 84)
            return -1;
        return fromStore(Store::setSchedule(path, localSynchronizer(path), GuidToString(partner), record));
    }
    JetResult ReplRemoveReplica(std::int32_t, std::int32_t database, const Guid&, const Guid& replicaId) override
    {
        const QString path = m_databases.value(database);
        if (path.isEmpty())
            return errInvalidHandle;
        // The second GUID argument is not used; only the replica id decides which member goes.
        return fromStore(Store::removeMember(path, GuidToString(replicaId)));
    }
    // What a look met (a message refused or waiting, an answer not written) is the result of these two, and its words
    // are the session's failure reason.
    JetResult ReplRegisterReplica(std::int32_t session, std::int32_t database) override
    {
        forget(session);
        QString reason;
        // An unknown database handle gives an empty path here, so only the managed replicas are
        // looked at.
        const int r = applyPending(m_databases.value(database), &reason);
        noteFailure(session, r, reason);
        return fromStore(r);
    }
    JetResult ReplStartSynchronizer(std::int32_t session) override
    {
        forget(session);
        QString reason;
        const int r = applyPending(QString(), &reason);
        noteFailure(session, r, reason);
        return fromStore(r);
    }
    // Stopping, registering and unregistering keep no state here and always succeed.
    JetResult ReplStopSynchronizer(std::int32_t) override { return 0; }
    JetResult ReplRegister() override { return 0; }
    JetResult ReplUnregister() override { return 0; }

private:
    // The synchronizer GUID behind the file's own replica (all zero when none manages it).
    static QString localSynchronizer(const QString& path)
    {
        // The first member listed is taken as the file's own replica; a failed read or an empty
        // list gives the empty GUID's text.
        QVector<Store::Member> list;
        if (Store::members(path, &list) < 0 || list.isEmpty())
            return GuidToString(EmptyGuid());
        return GuidToString(guidOf(list.first().synchronizerId));
    }
    // Applies the messages waiting in this synchronizer's drop box to the replicas it manages (and to path); what
    // the look met, and its words.
    static int applyPending(const QString& path, QString* reason)
    {
        const QString own = syncIdText();
        const QString box = syncText(JetConst::syncPropIndirectDropbox);
        // Without an id or a box there is nothing to look at; this counts as success, not as a
        // failure.
        if (own.isEmpty() || box.isEmpty())
            return Store::Result::Ok;
        QStringList replicas = managedPaths();
        // Exact string comparison: the same file under another spelling is added a second time,
        // unlike isManaged's matching.
        if (!path.isEmpty() && !replicas.contains(path))
            replicas << path;
        // Each replica is told the current box before messages are applied, so answers written
        // while applying name it.
        for (const QString& replica : replicas)
            refreshOwnBox(replica);
        QStringList formers = syncText(JetConst::syncPropFormerDropboxes).split(QChar(0), Qt::SkipEmptyParts);
        // The current box is dropped from the former ones so the same folder is not read twice.
        formers.removeIf([&](const QString& f) { return QDir::cleanPath(f) == QDir::cleanPath(box); });
        return Store::applyMessages(own, box, replicas, syncText(JetConst::syncPropLogFile), nullptr, reason, formers);
    }
    // Whether this synchronizer's list of managed replicas names path (the same file under another spelling too).
    static bool isManaged(const QString& path)
    {
        const QFileInfo file(path);
        for (const QString& managed : managedPaths()) {
            const QFileInfo m(managed);
            // Two matches: cleaned absolute paths catch different spellings of a path; canonical
            // paths catch links. canonicalFilePath is empty for a file that does not exist, hence
            // the guard, or two missing files would match by their empty names.
            if (QDir::cleanPath(m.absoluteFilePath()) == QDir::cleanPath(file.absoluteFilePath()) ||
                (!m.canonicalFilePath().isEmpty() && m.canonicalFilePath() == file.canonicalFilePath()))
                return true;
        }
        return false;
    }
    // Records this synchronizer's drop box in path, where it manages path's own replica (written only when it moved).
    static void refreshOwnBox(const QString& path)
    {
        const QString own = syncIdText();
        // Non-replicable files are skipped; the store decides whether anything needs writing.
        if (!own.isEmpty() && Store::isReplicable(path))
            Store::refreshOwnDropbox(path, own, syncText(JetConst::syncPropIndirectDropbox));
    }
    static void notify(ProgressCallback cb, std::int32_t session, std::int32_t op, std::int32_t status)
    {
        if (cb) {
            ProgressInfo info;
            // An empty ProgressInfo goes with begin, end and failed notices; only progress notices
            // fill in units.
            cb(session, op, status, &info);
        }
    }
    static Store::Progress progressFor(ProgressCallback cb, std::int32_t session, std::int32_t op)
    {
        // An empty Progress tells the store no one is listening.
        if (!cb)
            return {};
        return [cb, session, op](qint64 done, qint64 total) {
            ProgressInfo info;
            // Counts are clamped to fit 32 bits: done = 5000000000 is reported as 2147483647.
            info.unitsDone = std::int32_t(std::min<qint64>(done, INT32_MAX));
            info.unitsTotal = std::int32_t(std::min<qint64>(total, INT32_MAX));
            // The store gets false, meaning stop, only when the callback answers callbackCancel;
            // any other answer goes on.
            return cb(session, op, JetConst::statusProgress, &info) != JetConst::callbackCancel;
        };
    }
    // Why the session's last call failed and the file it concerns, for the synchronizer to tell.
    void noteFailure(std::int32_t session, int result, const QString& reason)
    {
        if (result < 0) {
            m_failures[session] = reason;
            // Read right after the failing store call, so the file belongs to the same failure as
            // the reason.
            m_failureFiles[session] = Store::lastFailureFile();
        } else {
            // A success clears the session's failure, so a caller reading it after a good call
            // gets empty texts.
            forget(session);
        }
    }
    void forget(std::int32_t session)
    {
        m_failures.remove(session);
        m_failureFiles.remove(session);
    }
    std::int32_t addList(List l)
    {
        // Handles share m_nextHandle with databases and statements; see JetOpenDatabase.
        const std::int32_t h = m_nextHandle++;
        m_lists[h] = std::move(l);
        return h;
    }

    // Starts at 1 so that 0, the value every out-parameter is reset to on failure, is never a
    // valid handle.
    std::int32_t m_nextHandle = 1;
    QHash<std::int32_t, QString> m_databases;
    // A statement's database path and its SQL text, which stays empty until JetSetStatementText is
    // called.
    QHash<std::int32_t, std::pair<QString, QString>> m_statements;
    QHash<std::int32_t, ProgressCallback> m_callbacks;
    QHash<std::int32_t, QString> m_failures;
    QHash<std::int32_t, QString> m_failureFiles;
    QHash<std::int32_t, QString> m_logProblems;
    // A std::map, so erase() in JetCloseTable returns the number removed, and references to a List
    // stay valid while others are added.
    std::map<std::int32_t, List> m_lists;
};

}  // namespace

std::unique_ptr<Engine> makeSqliteEngine()
{
    // The caller owns the engine. Its handles and per-session records live only as long as this
    // object, but session numbers are drawn from the process-wide counter.
    return std::make_unique<SqliteEngine>();
}

}  // namespace Varnock
