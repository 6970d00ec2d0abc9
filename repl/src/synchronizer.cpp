/*
 * Wraps a database replication engine behind a QObject: each Synchronizer holds an engine
 * instance, a session begun on first need and at most one bound database, and turns engine result
 * codes into raised errors with numbered codes and, where asked, the engine's own reason and file.
 * Session-based calls go through EnsureJetSession, which begins the session with the stored system
 * database, user and password and records the object in a per-thread table keyed by session. The
 * free JetProgressCallback uses that table to route engine status to DispatchJetProgress, which
 * raises it as Qt signals; long operations switch the callback on just before the engine call and
 * off after it. Replica-set and history listings open an engine list, walk it row by row with
 * JetRetrieveColumn and JetMove, and build Replicas and HistoryItem objects. Synchronizer-wide
 * properties go through the engine instance rather than a session.
 */
#include "engine.h"
#include "registry.h"
#include "resources.h"
#include "utilities.h"
#include "varnock.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Varnock {

namespace {

// Machine registry key read once in the constructor for the default system database path.
const QString systemDbKey = QStringLiteral("SOFTWARE\\Microsoft\\Office\\9.0\\Access\\Jet\\4.0\\Engines");
// Machine registry key under which the synchronizer module's path is stored and read back as
// SynchronizerPath.
const QString synchronizerKey = QStringLiteral("SOFTWARE\\Microsoft\\Jet\\4.0\\Replication Manager");
// File name of the synchronizer module, searched for in several folders by findSynchronizerModule
// and setRunning.
const QString synchronizerModuleName = QStringLiteral("mstran40.exe");

// Live synchronizers by session ("S" + session id), one table per thread: the engine calls back on the
// caller's thread and names only the session.
QHash<QString, Synchronizer*>*& sessionTable()
{
    // Created by the first EnsureJetSession on a thread and deleted by the destructor that removes
    // its last entry, so a null pointer means no live session on this thread.
    thread_local QHash<QString, Synchronizer*>* table = nullptr;
    return table;
}

QString sessionKey(std::int32_t session)
{
    // Session 42 gives the key "S42"; the same text is used to insert, look up and remove an
    // entry.
    return QStringLiteral("S") + QString::number(session);
}

// Text handed to the engine where an unset text must arrive as "", never as no text.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString oleDateText(double value)
{
    // Zero is taken as "no date" and gives a null text rather than the base day.
    if (value == 0)
        return QString();
    // The whole part of the value counts days from this base and the fraction is the time of day:
    // 2.25 gives base + 2 days and 0.25 * 86400000 = 21600000 ms, so "06:00:00" in the locale's
    // long time format is appended.
    const QDate base(1899, 12, 30);
    // floor rather than truncation keeps the fraction non-negative, so the milliseconds added to
    // midnight never run backwards.
    const double days = std::floor(value);
    const QDate date = base.addDays(qint64(days));
    const int ms = int(std::llround((value - days) * 86400000.0));
    const QLocale locale;
    QString text = locale.toString(date, QLocale::ShortFormat);
    // A value that falls exactly on midnight shows the date alone.
    if (ms != 0)
        text += QLatin1Char(' ') + locale.toString(QTime(0, 0).addMSecs(ms), QLocale::LongFormat);
    return text;
}

} // namespace

// The engine's status callback: finds the object by session and raises its events. Nothing a handler throws
// reaches the engine.
std::int32_t JetProgressCallback(std::int32_t session, std::int32_t operation, std::int32_t status,
                                 const ProgressInfo* info)
{
    // Stays null when no table exists on this thread or the session is not in it; the engine then
    // gets 0, the same as "carry on".
    Synchronizer* target = nullptr;
    try {
        if (auto* table = sessionTable())
            target = table->value(sessionKey(session), nullptr);
    } catch (...) {
        target = nullptr;
    }
    if (!target)
        return 0;
    try {
        // Only a progress status carries unit counts and can ask to cancel; a null info pointer
        // reports 0 of 0.
        if (status == JetConst::statusProgress)
            return target->dispatchProgressFromEngine(operation, status, info ? info->unitsDone : 0,
                                                      info ? info->unitsTotal : 0);
        // Begin, end and failure statuses are still raised as events, but their answer to the
        // engine is always 0.
        target->dispatchProgressFromEngine(operation, status, 0, 0);
        return 0;
    } catch (...) {
        return 0;
    }
}

QString VarnockVersionText()
{
    return QStringLiteral("1.0.0");
}

// ---------------------------------------------------------------- life

Synchronizer::Synchronizer(QObject* parent) : QObject(parent)
{
    // The engine is created and initialised before any session can begin; EnsureJetSession and the
    // synchronizer property calls rely on m_instance set here.
    m_engine = createEngine();
    // The registry default can be replaced through setSystemDB, but only before a session exists.
    m_systemDb = TrimAtNull(ReadMachineText(systemDbKey, QStringLiteral("SystemDB")));
    // Default user for the session; setUid can change it before the first session.
    m_uid = QStringLiteral("Admin");
    m_engine->JetInitEngine(m_instance);
    findSynchronizerModule();
}

// Loads the synchronizer module, trying in order the current directory, the path stored in the
// registry, the shared replication folder under both program-files roots, the bare name, and the
// library's own folder, stopping at the first that loads.
void Synchronizer::findSynchronizerModule()
{
    const QString sep = QStringLiteral("/");
    bool viaRegistry = false;
    // A zero handle from LoadLibraryAW means the load failed; each later step runs only while
    // m_module is still zero.
    m_module = LoadLibraryAW(QDir::currentPath() + sep + synchronizerModuleName);
    if (!m_module) {
        const QString stored = TrimAtNull(ReadMachineText(synchronizerKey, QStringLiteral("SynchronizerPath")));
        m_module = LoadLibraryAW(stored);
        // Remembered so that a module found by the stored path is not written back to the registry
        // below.
        viaRegistry = m_module != 0;
    }
    const QString shared = QStringLiteral("/Common Files/Microsoft Shared/Database Replication/");
    if (!m_module)
        m_module = LoadLibraryAW(GetProgramFilesDir(true) + shared + synchronizerModuleName);
    if (!m_module)
        m_module = LoadLibraryAW(GetProgramFilesDir(false) + shared + synchronizerModuleName);
    if (!m_module)
        m_module = LoadLibraryAW(synchronizerModuleName);
    if (!m_module)
        m_module = LoadLibraryAW(LibraryFolder() + sep + synchronizerModuleName);
    // A module found any other way records its real path, so the next object finds it through the
    // registry step.
    if (m_module && !viaRegistry) {
        const QString path = GetModulePath(m_module);
        if (!path.isEmpty())
            WriteMachineText(synchronizerKey, QStringLiteral("SynchronizerPath"), path);
    }
}

// Tears down in dependency order: module, callback, replica lists, database, session (and its
// table entry), running synchronizer, then the engine instance; each step checks its handle so a
// partly built object can still be destroyed.
Synchronizer::~Synchronizer()
{
    // Nothing escapes the end of the object.
    if (m_module) {
        FreeModule(m_module);
        m_module = 0;
    }
    try {
        SetProgressCallback(false);
    } catch (...) {
    }
    // Both cached lists are cut from this object before being dropped, so a Replicas object still
    // held elsewhere does not point back at a destroyed Synchronizer.
    for (auto* list : {&m_managedReplicas, &m_replicaSet}) {
        if (*list)
            (*list)->clearParent();
        list->reset();
    }
    if (m_database) {
        m_engine->JetCloseDatabase(m_session, m_database, JetConst::closeDefault);
        m_database = 0;
        // Bumped as in closeDatabase so lists tagged with the old generation can tell the database
        // went away.
        ++m_generation;
    }
    if (m_session) {
        // The entry goes before the session ends so the callback can no longer find this object by
        // a session number the engine may reuse.
        if (auto* table = sessionTable()) {
            table->remove(sessionKey(m_session));
            if (table->isEmpty()) {
                delete table;
                sessionTable() = nullptr;
            }
        }
        m_engine->JetEndSession(m_session, 0);
        m_session = 0;
    }
    if (m_running) {
        // Stopped with no flags here, unlike setRunning(false), which passes stopFlag1 and
        // stopFlag2.
        m_engine->ReplStopSynchronizer(0);
        m_running = false;
    }
    if (m_instance) {
        m_engine->JetTermEngine(m_instance);
        m_instance = 0;
    }
    m_engine.reset();
}

// ---------------------------------------------------------------- engine plumbing

std::int32_t Synchronizer::EnsureJetSession()
{
    // The session is begun once and reused; the system database, user and password are read only
    // at this point, which is why their setters refuse once a session exists.
    if (m_session)
        return m_session;
    // The system database parameter is set only when the file exists; otherwise the engine keeps
    // its own default.
    if (!m_systemDb.isEmpty() && FileExistsByLength(m_systemDb))
        m_engine->JetSetSystemParameter(m_instance, 0, JetConst::paramSystemDatabase, nullptr, m_systemDb);
    std::int32_t session = 0;
    // nonNull turns an unset user or password into "" before it reaches the engine.
    const JetResult result = m_engine->JetBeginSession(m_instance, session, nonNull(m_uid), nonNull(m_password));
    // Raises on real failures; the two codes CheckJetError lets through are negative, so the check
    // below still keeps them from becoming a session.
    CheckJetError(result);
    if (result >= 0) {
        m_session = session;
        auto*& table = sessionTable();
        if (!table)
            table = new QHash<QString, Synchronizer*>();
        // Registers this object so JetProgressCallback can route status for this session to it.
        table->insert(sessionKey(session), this);
    }
    return m_session;
}

// Raises 5004 when no database is bound; otherwise returns the handle from the last successful
// openDatabase.
std::int32_t Synchronizer::RequireOpenDatabase()
{
    if (m_database == 0)
        RaiseCode(5004);
    return m_database;
}

// Maps a negative engine result to a numbered error through RaiseCode; a result of zero or more,
// errNoSchedule and errValueNotSet return normally.
void Synchronizer::CheckJetError(std::int32_t result)
{
    if (result >= 0)
        return;
    switch (result) {
    case JetConst::errNoSchedule:
    case JetConst::errValueNotSet:
        return;
    case JetConst::errNotDesignMaster: RaiseCode(5005);
    case JetConst::errSynchronizerInUse: RaiseCode(5019);
    case JetConst::errAccessDenied: RaiseCode(5002);
    case JetConst::errRepairNotSupported: RaiseCode(5023);
    case JetConst::errSynchronizerNotSetUp: RaiseCode(5013);
    case JetConst::errSynchronizerNotFound: RaiseCode(5012);
    case JetConst::errDatabaseLocked: RaiseCode(5022);
    case JetConst::errColumnTrackingReplicable: RaiseCode(5025);
    case JetConst::errInvalidExchangeId: RaiseCode(5027);
    // Any code not listed is flagged in debug builds and raised as the general code 5003.
    default:
        DebugAssert(false, QStringLiteral("Reserved error (") + QString::number(result) + QLatin1Char(')'));
        RaiseCode(5003);
    }
}

// Begins the session if needed, since the callback parameter is set per session; passing nullptr
// switches the callback off again.
void Synchronizer::SetProgressCallback(bool on)
{
    const std::int32_t session = EnsureJetSession();
    m_engine->JetSetSystemParameter(m_instance, session, JetConst::paramProgressCallback,
                                    on ? &JetProgressCallback : nullptr, QString());
}

std::int32_t Synchronizer::dispatchProgressFromEngine(std::int32_t operation, std::int32_t status, std::int32_t done,
                                                      std::int32_t total)
{
    // The callback for a progress status turns a true cancel into callbackCancel; any other status
    // answers 0 whatever the handlers set.
    const bool cancel = DispatchJetProgress(operation, status, done, total);
    return (status == JetConst::statusProgress && cancel) ? JetConst::callbackCancel : 0;
}

bool Synchronizer::DispatchJetProgress(std::int32_t operation, std::int32_t status, std::int32_t unitsDone,
                                       std::int32_t unitsTotal)
{
    // The handlers' cancel flag, passed in each progress signal and returned as left by them.
    bool cancel = false;
    // Copies: what a handler does to the counts does not go back to the engine.
    std::int32_t done = unitsDone;
    std::int32_t total = unitsTotal;
    // Exchange phases carry no unit counts: the phase number goes in done and total is -1, so
    // phase2 raises SynchProgress(2, -1, cancel).
    auto phase = [&](std::int32_t number) {
        done = number;
        total = -1;
        emit SynchProgress(done, total, cancel);
    };
    switch (operation) {
    case JetConst::opExchange:
        switch (status) {
        case JetConst::statusBegin: emit BeginSynch(); break;
        case JetConst::statusEnd: emit EndSynch(); break;
        case JetConst::statusFailed: emit SynchFailed(); break;
        case JetConst::statusProgress: emit SynchProgress(done, total, cancel); break;
        default: break;
        }
        break;
    case JetConst::opMakeReplica:
        switch (status) {
        case JetConst::statusBegin: emit BeginMakeReplica(); break;
        case JetConst::statusEnd: emit EndMakeReplica(); break;
        case JetConst::statusFailed: emit MakeReplicaFailed(); break;
        case JetConst::statusProgress: emit MakeReplicaProgress(done, total, cancel); break;
        default: break;
        }
        break;
    // Compacting and repairing share one set of events, so a handler cannot tell them apart by
    // signal.
    case JetConst::opCompact:
    case JetConst::opRepair:
        switch (status) {
        case JetConst::statusBegin: emit BeginCompactRepair(); break;
        case JetConst::statusEnd: emit EndCompactRepair(); break;
        case JetConst::statusFailed: emit CompactRepairFailed(); break;
        case JetConst::statusProgress: emit CompactRepairProgress(done, total, cancel); break;
        default: break;
        }
        break;
    case JetConst::opDdl:
        switch (status) {
        case JetConst::statusBegin: emit BeginDdlOperation(); break;
        case JetConst::statusEnd: emit EndDdlOperation(); break;
        case JetConst::statusFailed: emit DdlOperationFailed(); break;
        case JetConst::statusProgress: emit DdlOperationProgress(done, total, cancel); break;
        default: break;
        }
        break;
    // Phase reports reuse the exchange's begin and end events, so a phased exchange raises
    // BeginSynch and EndSynch like a plain one.
    case JetConst::opExchangePhase:
        switch (status) {
        case JetConst::phaseBegin: emit BeginSynch(); break;
        case JetConst::phaseEnd: emit EndSynch(); break;
        case JetConst::phase0: phase(0); break;
        case JetConst::phase1: phase(1); break;
        case JetConst::phase2: phase(2); break;
        case JetConst::phase3: phase(3); break;
        default: break;
        }
        break;
    default:
        break;
    }
    return cancel;
}

// Turns a direction number into a single flag bit: SynchType 2 gives 4, and 31 gives 2147483648,
// which is above the 32-bit maximum and throws.
std::int32_t Synchronizer::exchangeBits(std::int32_t synchType) const
{
    // 2 to the power of the direction, as a 32-bit number.
    const double value = std::nearbyint(std::pow(2.0, double(synchType)));
    if (value > double(std::numeric_limits<std::int32_t>::max()))
        throw std::overflow_error("Overflow");
    return std::int32_t(value);
}

// ---------------------------------------------------------------- database binding

std::int32_t Synchronizer::openDatabase(const QString& path, std::int32_t options)
{
    // Returns the engine's result to the caller; raiseWithReason has already thrown on any failure
    // other than the two codes CheckJetError lets through.
    const std::int32_t session = EnsureJetSession();
    std::int32_t database = 0;
    const JetResult result = m_engine->JetOpenDatabase(session, path, QStringLiteral(""), database, options);
    raiseWithReason(session, result, path);
    // The handle is kept only on success, so a failed open leaves the object with no database.
    if (result >= 0)
        m_database = database;
    return result;
}

// Does nothing without a bound database; otherwise closes it, bumps the generation and drops the
// cached replica set so a later ReplicaSet call rereads the new binding.
void Synchronizer::closeDatabase()
{
    if (!m_database)
        return;
    const std::int32_t session = EnsureJetSession();
    CheckJetError(m_engine->JetCloseDatabase(session, m_database, JetConst::closeDefault));
    m_database = 0;
    ++m_generation;
    m_replicaSet.reset();
}

// Rebinds the object to a database file: closes the current one, opens the new one shared, and if
// the file is not yet a replica marks it replicable; an empty path only closes, and a missing
// non-empty path raises 5001.
void Synchronizer::setDatabaseName(const QString& path)
{
    // File names differ by case here: only the very same text is the same database.
    if (path == m_databaseName)
        return;
    closeDatabase();
    if (FileExistsByLength(path)) {
        // A failed open leaves m_databaseName unchanged.
        if (openDatabase(path, JetConst::openShared) < 0)
            return;
        m_databaseName = path;
        // An empty replica identifier means the file holds no replica GUID.
        if (ReadReplicaId().isEmpty()) {
            // Not a replica yet: it becomes the Design Master of a new replica set.
            setDatabaseName(QString());
            // The nested call with an empty name above closes the shared handle so the file can be
            // reopened exclusively for the property change.
            if (openDatabase(path, JetConst::openExclusive) < 0)
                return;
            // The file is written here (a full disk, a read-only file): the failure says why, naming it.
            const std::int32_t session = EnsureJetSession();
            raiseWithReason(session,
                            m_engine->JetSetObjectProperty(
                                session, m_database, QString::fromLatin1(JetConst::replicableContainer),
                                QString::fromLatin1(JetConst::replicableDocument),
                                QString::fromLatin1(JetConst::replicableProperty),
                                QString::fromLatin1(JetConst::replicableValue)),
                            path);
            // Closes the exclusive handle and rebinds the file shared, which is the state a
            // successful call always ends in.
            setDatabaseName(QString());
            openDatabase(path, JetConst::openShared);
        }
    } else if (!path.isEmpty()) {
        RaiseCode(5001);
    }
}

// Reads this database's replica GUID into a 16-byte buffer; a null GUID gives an empty text
// instead of an error, which setDatabaseName and RemoveFromReplicaSet rely on.
QString Synchronizer::ReadReplicaId()
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    QVariant value = QByteArray(16, '\0');
    CheckJetError(m_engine->ReplGetReplicaProperty(session, database, nullptr, JetConst::replPropReplicaGuid, value));
    const Guid guid = Guid::fromByteArray(value.toByteArray());
    return guid.isNull() ? QString() : GuidToString(guid);
}

// Like ReadReplicaId, but a database with no replica GUID raises 5017.
QString Synchronizer::ReplicaID()
{
    const QString id = ReadReplicaId();
    if (id.isEmpty())
        RaiseCode(5017);
    return id;
}

// A database with no Design Master GUID raises 5017, so IsDesignMaster never compares empty
// identifiers.
QString Synchronizer::DesignMasterID()
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    QVariant value = QByteArray(16, '\0');
    CheckJetError(
        m_engine->ReplGetReplicaProperty(session, database, nullptr, JetConst::replPropDesignMasterGuid, value));
    const Guid guid = Guid::fromByteArray(value.toByteArray());
    if (guid.isNull())
        RaiseCode(5017);
    return GuidToString(guid);
}

bool Synchronizer::IsDesignMaster()
{
    const QString master = DesignMasterID();
    const QString own = ReplicaID();
    // Compared as GUIDs rather than texts, so differing letter case in the texts cannot cause a
    // mismatch.
    return GuidsEqual(GuidFromString(master), GuidFromString(own));
}

// Reads a text replica property; a failure that CheckJetError lets through gives a null text.
QString Synchronizer::replicaText(std::int32_t propId)
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    QVariant value = QString();
    const JetResult result = m_engine->ReplGetReplicaProperty(session, database, nullptr, propId, value);
    CheckJetError(result);
    return result < 0 ? QString() : value.toString();
}

QString Synchronizer::Description()
{
    return replicaText(JetConst::replPropDescription);
}

void Synchronizer::setDescription(const QString& text)
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    // nonNull sends an unset description as "" instead of no text.
    CheckJetError(m_engine->ReplSetReplicaProperty(session, database, JetConst::replPropDescription, nonNull(text)));
}

QString Synchronizer::DescriptionOfReplicaSet()
{
    return replicaText(JetConst::replPropSetDescription);
}

void Synchronizer::setDescriptionOfReplicaSet(const QString& text)
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    CheckJetError(
        m_engine->ReplSetReplicaProperty(session, database, JetConst::replPropSetDescription, nonNull(text)));
}

std::int16_t Synchronizer::RetentionPeriod()
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    // The variant is seeded as a 16-bit integer so the engine fills it with that type.
    QVariant value = QVariant::fromValue<qint16>(0);
    const JetResult result =
        m_engine->ReplGetReplicaProperty(session, database, nullptr, JetConst::replPropRetentionPeriod, value);
    CheckJetError(result);
    // A failure that CheckJetError lets through reads as a period of 0 days.
    return result < 0 ? std::int16_t(0) : std::int16_t(value.value<qint16>());
}

void Synchronizer::setRetentionPeriod(std::int16_t days)
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    CheckJetError(m_engine->ReplSetReplicaProperty(session, database, JetConst::replPropRetentionPeriod,
                                                   QVariant::fromValue<qint16>(days)));
}

// ---------------------------------------------------------------- synchronizer properties

QString Synchronizer::synchronizerText(std::int32_t propId)
{
    QVariant value = QString();
    if (m_engine->ReplGetSynchronizerProperty(m_instance, propId, value) < 0)
        return QString();
    return value.toString();
}

// Writes a synchronizer-wide property: GUID texts are sent as their 16 bytes and other texts with
// null turned into "", while non-text values go unchanged.
void Synchronizer::writeSynchronizer(std::int32_t propId, const QVariant& value)
{
    QVariant sent = value;
    // A GUID text travels as the GUID's 16 bytes.
    if (value.typeId() == QMetaType::QString && IsGuidString(value.toString()))
        sent = GuidFromString(value.toString()).toByteArray();
    else if (value.typeId() == QMetaType::QString)
        sent = nonNull(value.toString());
    const JetResult result = m_engine->ReplSetSynchronizerProperty(m_instance, propId, sent);
    // A store that cannot be written says where and why.
    if (result == JetConst::errAccessDenied) {
        // Only when the registry store reports a problem is the denial replaced by an error naming
        // the store's path; otherwise CheckJetError raises 5002.
        if (const QString problem = registryStoreProblem(); !problem.isEmpty()) {
            SynchronizerError error(ObjectErrorBase + 5002, problem, ProductName(), QString(), 0);
            error.setFile(registryStorePath());
            throw error;
        }
    }
    CheckJetError(result);
}

QString Synchronizer::LogFile()
{
    return synchronizerText(JetConst::syncPropLogFile);
}

void Synchronizer::setLogFile(const QString& path)
{
    writeSynchronizer(JetConst::syncPropLogFile, path);
}

QString Synchronizer::Name()
{
    return synchronizerText(JetConst::syncPropName);
}

void Synchronizer::setName(const QString& value)
{
    writeSynchronizer(JetConst::syncPropName, value);
}

QString Synchronizer::IndirectDropbox()
{
    return synchronizerText(JetConst::syncPropIndirectDropbox);
}

void Synchronizer::setIndirectDropbox(const QString& path)
{
    // More than three backslashes raise 5026: \\srv\share has three and is accepted,
    // \\srv\share\box has four and is refused.
    if (path.count(QLatin1Char('\\')) > 3)
        RaiseCode(5026);
    writeSynchronizer(JetConst::syncPropIndirectDropbox, path);
    // The in-use flag follows the path: 1 for any non-empty path and 0 for an empty one.
    writeSynchronizer(JetConst::syncPropIndirectInUse, QVariant::fromValue<qint32>(path.isEmpty() ? 0 : 1));
}

void Synchronizer::setIndirectDropboxPwd(const QString& password)
{
    writeSynchronizer(JetConst::syncPropIndirectDropboxPwd, password);
}

// Sets the internet in-use flag to 1 only when the FTP drop box, HTTP drop box and server are all
// non-empty; each of the three setters calls it after writing its own value.
void Synchronizer::updateInternetInUse()
{
    const bool all = !synchronizerText(JetConst::syncPropFtpDropbox).isEmpty() &&
                     !synchronizerText(JetConst::syncPropHttpDropbox).isEmpty() &&
                     !synchronizerText(JetConst::syncPropInternetServer).isEmpty();
    writeSynchronizer(JetConst::syncPropInternetInUse, QVariant::fromValue<qint32>(all ? 1 : 0));
}

QString Synchronizer::InternetFtpDropbox()
{
    return synchronizerText(JetConst::syncPropFtpDropbox);
}

void Synchronizer::setInternetFtpDropbox(const QString& value)
{
    writeSynchronizer(JetConst::syncPropFtpDropbox, value);
    updateInternetInUse();
}

QString Synchronizer::InternetHttpDropbox()
{
    return synchronizerText(JetConst::syncPropHttpDropbox);
}

void Synchronizer::setInternetHttpDropbox(const QString& value)
{
    writeSynchronizer(JetConst::syncPropHttpDropbox, value);
    updateInternetInUse();
}

void Synchronizer::setInternetHttpDropboxPwd(const QString& password)
{
    writeSynchronizer(JetConst::syncPropHttpDropboxPwd, password);
}

QString Synchronizer::InternetServer()
{
    return synchronizerText(JetConst::syncPropInternetServer);
}

void Synchronizer::setInternetServer(const QString& value)
{
    writeSynchronizer(JetConst::syncPropInternetServer, value);
    updateInternetInUse();
}

// Returns the synchronizer's GUID text, creating and storing a new GUID the first time the engine
// reports none; other failures raise through CheckJetError.
QString Synchronizer::SynchronizerGuid()
{
    QVariant value = QByteArray(16, '\0');
    const JetResult result = m_engine->ReplGetSynchronizerProperty(m_instance, JetConst::syncPropId, value);
    if (result == JetConst::errNoSynchronizerId) {
        const QString id = GuidToString(NewGuid());
        writeSynchronizer(JetConst::syncPropId, id);
        return id;
    }
    CheckJetError(result);
    return GuidToString(Guid::fromByteArray(value.toByteArray()));
}

QString Synchronizer::SynchronizerID()
{
    return SynchronizerGuid();
}

std::shared_ptr<Replicas> Synchronizer::ManagedReplicas()
{
    // Built on the first call while no list is cached and then returned as is, so later changes to
    // the engine's managed list are not seen through the cached object.
    if (!m_managedReplicas) {
        auto list = std::make_shared<Replicas>(this, true);
        QString text = synchronizerText(JetConst::syncPropManagedReplicas);
        // NextToken consumes text from the front; the loop ends when nothing is left, and empty
        // tokens between separators are skipped.
        while (!text.isEmpty()) {
            const QString token = NextToken(text, QString(QChar(0)), QStringLiteral("\""));
            if (!token.isEmpty())
                list->makeAndAdd()->setReplicaName(token);
        }
        m_managedReplicas = list;
    }
    return m_managedReplicas;
}

// ---------------------------------------------------------------- replica set

std::shared_ptr<Replicas> Synchronizer::ReplicaSet()
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    std::int32_t list = 0;
    std::int32_t rows = 0;
    const JetResult opened =
        m_engine->ReplEnumerate(session, database, nullptr, nullptr, JetConst::listReplicaSet, list, rows);
    CheckJetError(opened);
    auto set = std::make_shared<Replicas>(this, false);
    set->addGeneration(m_generation);
    if (opened >= 0) {
        // The engine's row count is taken as 16-bit and the rows are read 1 to count, moving the
        // list cursor on after each row.
        const std::int16_t count = std::int16_t(rows);
        // Each column whose read fails is left as it was.
        auto readText = [&](std::int32_t column, auto store) {
            QVariant v = QString();
            if (m_engine->JetRetrieveColumn(session, list, column, v) >= 0)
                store(v.toString());
        };
        for (std::int16_t row = 1; row <= count; ++row) {
            QVariant guid = QByteArray(16, '\0');
            Replicas::ReplicaPtr replica;
            // A row whose GUID can be read is keyed by its GUID text; one whose GUID read fails is
            // added without that key.
            if (m_engine->JetRetrieveColumn(session, list, ListColumn::replicaGuid, guid) >= 0) {
                const Guid g = Guid::fromByteArray(guid.toByteArray());
                replica = set->makeAndAdd(GuidToString(g));
                replica->setReplicaGuid(g);
            } else {
                replica = set->makeAndAdd();
            }
            readText(ListColumn::replicaName, [&](const QString& v) { replica->setReplicaName(v); });
            readText(ListColumn::uncName, [&](const QString& v) { replica->setUncName(v); });
            readText(ListColumn::machineName, [&](const QString& v) { replica->setMachineName(v); });
            readText(ListColumn::description, [&](const QString& v) { replica->setDescription(v); });
            // The nickname column is stored as the replica's flags, which makeHistoryItem later
            // matches against an exchange partner's nickname.
            QVariant nick = QVariant::fromValue<qint32>(0);
            if (m_engine->JetRetrieveColumn(session, list, ListColumn::nickname, nick) >= 0)
                replica->setFlags(nick.value<qint32>());
            QVariant sync = QByteArray(16, '\0');
            if (m_engine->JetRetrieveColumn(session, list, ListColumn::synchronizerGuid, sync) >= 0)
                replica->setSynchronizerGuid(Guid::fromByteArray(sync.toByteArray()));
            m_engine->JetMove(session, list, JetConst::moveNext, 0);
        }
        m_engine->JetCloseTable(session, list);
    }
    m_replicaSet = set;
    return set;
}

// Adds amount to the generation, throwing on 32-bit overflow instead of wrapping.
void Synchronizer::AdvanceGeneration(std::int32_t amount)
{
    std::int32_t sum = 0;
    if (__builtin_add_overflow(m_generation, amount, &sum))
        throw std::overflow_error("Overflow");
    m_generation = sum;
}

// Returns the engine's result without raising, so the caller decides what a failure means.
std::int32_t Synchronizer::ManageReplica(const QString& path)
{
    return m_engine->ReplSetSynchronizerProperty(m_instance, JetConst::syncPropManageReplica, nonNull(path));
}

void Synchronizer::UnmanageReplica(const QString& path)
{
    m_engine->ReplSetSynchronizerProperty(m_instance, JetConst::syncPropUnmanageReplica, nonNull(path));
}

// Tells a running synchronizer about a replica by opening it on its own handle and registering it;
// nothing happens when the synchronizer is not running or the path is empty.
void Synchronizer::NotifyRunningSynchronizer(const QString& path)
{
    if (!m_running || path.isEmpty())
        return;
    const std::int32_t session = EnsureJetSession();
    std::int32_t database = 0;
    if (m_engine->JetOpenDatabase(session, path, QStringLiteral(""), database, JetConst::openShared) >= 0) {
        // The look's outcome is kept for the host: the call that told of the replica has done its own work.
        m_lookProblem.clear();
        // A failed registration is not raised; its reason is kept in m_lookProblem.
        if (m_engine->ReplRegisterReplica(session, database) < 0)
            m_lookProblem = m_engine->LastFailureReason(session);
        // Opened only to register it: close it again.
        m_engine->JetCloseDatabase(session, database, JetConst::closeDefault);
    }
}

// Looks up the synchronizer's row in the transport query and reads its Defunct value; returns
// false when the table, the columns, the row or the value cannot be read, and any exception also
// gives false.
bool Synchronizer::transporterDefunct(const Guid& synchronizer, std::int16_t& defunct)
{
    try {
        const std::int32_t session = EnsureJetSession();
        std::int32_t table = 0;
        if (m_engine->JetOpenTable(session, m_database, QString::fromLatin1(JetConst::transportQuery), 0, table) < 0)
            return false;
        bool found = false;
        std::int32_t defunctColumn = 0;
        std::int32_t idColumn = 0;
        if (m_engine->JetGetColumnInfo(session, table, QString::fromLatin1(JetConst::transportDefunct),
                                       defunctColumn) >= 0 &&
            m_engine->JetGetColumnInfo(session, table, QString::fromLatin1(JetConst::transportId), idColumn) >= 0) {
            JetResult moved = m_engine->JetMove(session, table, JetConst::moveFirst, 0);
            // Walks every row from the first until the engine refuses to move, stopping at the
            // first row whose GUID matches.
            while (moved >= 0) {
                QVariant id = QByteArray(16, '\0');
                if (m_engine->JetRetrieveColumn(session, table, idColumn, id) >= 0 &&
                    Guid::fromByteArray(id.toByteArray()) == synchronizer) {
                    QVariant value = QVariant::fromValue<qint16>(0);
                    if (m_engine->JetRetrieveColumn(session, table, defunctColumn, value) >= 0) {
                        defunct = value.value<qint16>();
                        found = true;
                    }
                    break;
                }
                moved = m_engine->JetMove(session, table, JetConst::moveNext, 0);
            }
        }
        m_engine->JetCloseTable(session, table);
        return found;
    } catch (...) {
        return false;
    }
}

// Removes a member from the replica set after refusing, in order: a replica whose synchronizer's
// transport row exists without the Defunct bit (5020), a replica with a null GUID, this database's
// own replica, the Design Master, and any refusal by the engine (all 5021).
void Synchronizer::RemoveFromReplicaSet(const Replica& replica)
{
    // A missing or unreadable transport row does not hold the removal up; a live one (no Defunct bit) does.
    std::int16_t defunct = 0;
    if (transporterDefunct(replica.synchronizerGuid(), defunct) && !(defunct & JetConst::defunctBit))
        RaiseCode(5020);
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    // Only a member named by its own identifier, and never this database's replica or the Design Master.
    const Guid target = replica.replicaGuid();
    if (target.isNull())
        RaiseCode(5021);
    const QString own = ReadReplicaId();
    if (!own.isEmpty() && GuidFromString(own) == target)
        RaiseCode(5021);
    QVariant master = QByteArray(16, '\0');
    // If the Design Master GUID cannot be read this check is skipped and the engine's own removal
    // decides.
    if (m_engine->ReplGetReplicaProperty(session, database, nullptr, JetConst::replPropDesignMasterGuid, master) >= 0 &&
        Guid::fromByteArray(master.toByteArray()) == target)
        RaiseCode(5021);
    if (m_engine->ReplRemoveReplica(session, database, replica.synchronizerGuid(), target) < 0)
        RaiseCode(5021);
}

// ---------------------------------------------------------------- running, settings, identity

void Synchronizer::setRunning(bool on)
{
    // Asking for the state already held does nothing.
    if (on == m_running)
        return;
    if (on) {
        // Makes sure a synchronizer GUID exists before starting, creating one if the engine has
        // none.
        SynchronizerGuid();
        const JetResult result = m_engine->ReplStartSynchronizer(m_instance);
        // Only a synchronizer in use elsewhere is a refused start; any other failure is what the first look at the
        // drop box met (a message refused or waiting for an introduction, an answer not written): the synchronizer
        // runs, and that is raised below with the look's words.
        if (result == JetConst::errSynchronizerInUse)
            CheckJetError(result);
        m_running = true;
        // The reason is taken from the engine right after the start, before the module lookup
        // below can make other engine calls.
        m_lookProblem = result < 0 ? m_engine->LastFailureReason(m_instance) : QString();
        // When no module was found at construction, the bare name is loaded just to record its
        // path in the registry, then freed again.
        if (m_running && !m_module) {
            const std::intptr_t module = LoadLibraryAW(synchronizerModuleName);
            const QString path = GetModulePath(module);
            if (!path.isEmpty())
                WriteMachineText(synchronizerKey, QStringLiteral("SynchronizerPath"), path);
            FreeModule(module);
        }
        // Raises any start failure other than errSynchronizerInUse only after the object is marked
        // running, so the error does not undo the start.
        raiseWithReason(m_instance, result);
    } else {
        m_engine->ReplStopSynchronizer(JetConst::stopFlag1 | JetConst::stopFlag2);
        m_running = false;
    }
}

void Synchronizer::setSystemDB(const QString& path)
{
    // The system database is applied only when the session begins, so a change after that raises
    // 5024; setUid and setPassword follow the same rule.
    if (m_session)
        RaiseCode(5024);
    m_systemDb = path;
}

void Synchronizer::setUid(const QString& user)
{
    if (m_session)
        RaiseCode(5024);
    m_uid = user;
}

void Synchronizer::setPassword(const QString& password)
{
    if (m_session)
        RaiseCode(5024);
    m_password = password;
}

std::int32_t Synchronizer::Register()
{
    // The engine's result is returned when CheckJetError does not raise, which includes the two
    // codes it lets through.
    const JetResult result = m_engine->ReplRegister();
    CheckJetError(result);
    return result;
}

std::int32_t Synchronizer::Unregister()
{
    const JetResult result = m_engine->ReplUnregister();
    CheckJetError(result);
    return result;
}

QString Synchronizer::Version() const
{
    return VarnockVersionText();
}

QString Synchronizer::About() const
{
    const QString crlf = QStringLiteral("\r\n");
    // Lines are joined with CR LF, and the text ends with one as well.
    return QStringLiteral("The Ostwick Software, Inc. Synchronizer") + crlf + QStringLiteral("Version ") + Version() +
           crlf + QStringLiteral("Replication synchronizer over SQLite database files.") + crlf +
           QStringLiteral("Copyright (C) The Ostwick Software, Inc.") + crlf +
           QStringLiteral("Synchronizer is a trademark of The Ostwick Software, Inc.") + crlf;
}

bool Synchronizer::ShowAFs() const
{
    return ShowAFsSwitch();
}

void Synchronizer::setShowAFs(bool on)
{
    SetShowAFsSwitch(on);
}

void Synchronizer::StToRgbyt(const QString& st, QByteArray& rgbyt, int lowerBound)
{
    Varnock::StToRgbyt(st, rgbyt, lowerBound);
}

// ---------------------------------------------------------------- operations

void Synchronizer::MakeReplica(const QString& NewReplicaName, const QString& NewReplicaDescription,
                               InOut<std::int32_t> NewReplicaPriority, bool PartialReplica, bool ReadOnly,
                               bool PreventDeletes, std::int32_t ReplicaVisibility)
{
    // Each chosen option adds its own flag; every visibility value gets the base flag, and 2 and 3
    // add the local or anonymous flag on top.
    std::int32_t flags = 0;
    if (PreventDeletes) flags += JetConst::makePreventDeletes;
    if (PartialReplica) flags += JetConst::makePartial;
    if (ReadOnly) flags += JetConst::makeReadOnly;
    switch (ReplicaVisibility) {
    case 2: flags += JetConst::makeVisibilityBase + JetConst::makeVisibilityLocal; break;
    case 3: flags += JetConst::makeVisibilityBase + JetConst::makeVisibilityAnonymous; break;
    default: flags += JetConst::makeVisibilityBase; break;
    }
    // A priority outside 1 to 100 is replaced by 90 and written back to the caller: 0 or 150 both
    // become 90.
    if (NewReplicaPriority.get() < 1 || NewReplicaPriority.get() > 100)
        NewReplicaPriority.set(90);
    SetProgressCallback(true);
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    const JetResult result = m_engine->ReplMakeReplica(session, database, NewReplicaName,
                                                       nonNull(NewReplicaDescription), NewReplicaPriority.get(), flags);
    // The callback is switched off before the result is raised, so a failed copy does not leave it
    // on.
    SetProgressCallback(false);
    raiseWithReason(session, result, NewReplicaName);
}

// Exchanges directly between the bound database file and ReplicaName; a missing partner file
// raises 5001, and any other failure raises with the engine's reason after the log problem is
// saved.
bool Synchronizer::SynchDirect(const QString& ReplicaName, std::int32_t SynchType)
{
    if (!FileExistsByLength(ReplicaName))
        RaiseCode(5001);
    SetProgressCallback(true);
    const std::int32_t session = EnsureJetSession();
    m_logFileProblem.clear();
    const JetResult result =
        m_engine->ReplSynchDirect(session, m_databaseName, ReplicaName, exchangeBits(SynchType));
    // Saved whether or not the exchange succeeded, so the log-file problem of the latest direct
    // exchange is always available.
    m_logFileProblem = m_engine->LastLogProblem(session);
    SetProgressCallback(false);
    raiseWithReason(session, result);
    return result >= 0;
}

// Raises the CheckJetError error with the engine's failure reason appended to its text and with
// the file the engine names, or the caller's file when the engine names none.
void Synchronizer::raiseWithReason(std::int32_t session, std::int32_t result, const QString& file)
{
    try {
        CheckJetError(result);
    } catch (const SynchronizerError& e) {
        // A refused exchange or copy says why (files that no longer agree, a locked file, a full disk), not only
        // that it failed, and which file it concerns.
        const QString reason = m_engine->LastFailureReason(session);
        const QString concerned = m_engine->LastFailureFile(session);
        SynchronizerError error(e.number(), reason.isEmpty() ? e.description() : e.description() + QLatin1Char(' ') + reason,
                                e.source(), e.helpFile(), e.helpContext());
        error.setFile(concerned.isEmpty() ? file : concerned);
        throw error;
    }
}

// Searches the known-replica list by GUID text when replicaName is one, otherwise by name, both
// ignoring case; a name is compared on its first 128 characters, trimmed at the first NUL.
bool Synchronizer::findReplicaGuid(const QString& replicaName, Guid& partner)
{
    partner = Guid{};
    const std::int32_t session = EnsureJetSession();
    std::int32_t list = 0;
    std::int32_t rows = 0;
    if (m_engine->ReplEnumerate(session, m_database, nullptr, nullptr, JetConst::listKnownReplicas, list, rows) < 0)
        return false;
    const bool byGuid = IsGuidString(replicaName);
    const std::int16_t count = std::int16_t(rows);
    bool found = false;
    // Stops at the first match and moves the cursor only past rows that did not match.
    for (std::int16_t row = 1; row <= count && !found; ++row) {
        QVariant guid = QByteArray(16, '\0');
        if (byGuid) {
            if (m_engine->JetRetrieveColumn(session, list, ListColumn::knownGuid, guid) >= 0 &&
                GuidToString(Guid::fromByteArray(guid.toByteArray())).compare(replicaName, Qt::CaseInsensitive) == 0)
                found = true;
        } else {
            QVariant name = QString();
            if (m_engine->JetRetrieveColumn(session, list, ListColumn::knownName, name) >= 0 &&
                TrimAtNull(name.toString().left(128)).compare(replicaName, Qt::CaseInsensitive) == 0)
                found = m_engine->JetRetrieveColumn(session, list, ListColumn::knownGuid, guid) >= 0;
        }
        if (found)
            partner = Guid::fromByteArray(guid.toByteArray());
        else
            m_engine->JetMove(session, list, JetConst::moveNext, 0);
    }
    m_engine->JetCloseTable(session, list);
    // A match whose GUID reads as null still counts as not found, so callers fall back to other
    // lookups.
    return found && !partner.isNull();
}

// Queues an indirect exchange with a partner found by name or GUID and returns the new exchange's
// identifier text.
QString Synchronizer::SynchIndirect2(const QString& ReplicaName, std::int32_t SynchType)
{
    Guid partner;
    // When the known-replica list has no match, the replica set is searched by GUID, or by name or
    // UNC name ignoring case, and the matching member's synchronizer GUID becomes the partner; no
    // match raises 5003.
    if (!findReplicaGuid(ReplicaName, partner)) {
        partner = Guid{};
        const bool byGuid = IsGuidString(ReplicaName);
        auto set = ReplicaSet();
        for (const auto& entry : *set) {
            const Replica& r = *entry.second;
            const bool match = byGuid ? r.replicaGuid() == GuidFromString(ReplicaName)
                                      : (r.ReplicaName().compare(ReplicaName, Qt::CaseInsensitive) == 0 ||
                                         r.UncName().compare(ReplicaName, Qt::CaseInsensitive) == 0);
            if (match) {
                partner = r.synchronizerGuid();
                break;
            }
        }
        if (partner.isNull())
            RaiseCode(5003);
    }
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    Guid exchange;
    // A request that cannot be written says why, naming the drop box it could not reach.
    raiseWithReason(session, m_engine->ReplSynchIndirect(session, database, partner,
                                                         exchangeBits(SynchType) + JetConst::exchangeIndirect,
                                                         QByteArray(JetConst::exchangeTypeYouPick), exchange));
    const QString id = GuidToString(exchange);
    // A running synchronizer is told about this database so it looks at the new request.
    NotifyRunningSynchronizer(m_databaseName);
    return id;
}

void Synchronizer::SynchIndirect(const QString& ReplicaName, std::int32_t SynchType)
{
    SynchIndirect2(ReplicaName, SynchType);
}

// A GUID text is sent as the partner's GUID with an empty server; any other text is sent as the
// server with a null GUID.
bool Synchronizer::SynchInternet(const QString& UrlServer, std::int32_t SynchType)
{
    Guid guid;
    QString server;
    if (IsGuidString(UrlServer)) {
        guid = GuidFromString(UrlServer);
        server = QStringLiteral("");
    } else {
        server = UrlServer;
    }
    SetProgressCallback(true);
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    const JetResult result =
        m_engine->ReplSynchInternet(m_instance, session, database, server, guid, exchangeBits(SynchType));
    SetProgressCallback(false);
    // Failure is reported only through the false return; nothing is raised here.
    return result >= 0;
}

bool Synchronizer::MoveReplica(const QString& OldReplicaPath, const QString& NewReplicaPath)
{
    const std::int32_t session = EnsureJetSession();
    return m_engine->ReplMoveReplica(session, nonNull(OldReplicaPath), nonNull(NewReplicaPath)) >= 0;
}

void Synchronizer::PopulatePartial(const QString& FullReplica, const QString& PartialReplica, bool FailOnPushSynchError)
{
    // FailOnPushSynchError true sends 0 and false sends 1.
    const std::int32_t flags = FailOnPushSynchError ? 0 : 1;
    if (!FileExistsByLength(FullReplica) || !FileExistsByLength(PartialReplica))
        RaiseCode(5001);
    const std::int32_t session = EnsureJetSession();
    std::int32_t full = 0;
    // Both files are opened exclusively on their own handles and closed in reverse order; a
    // failure in the populate step is what reaches CheckJetError, while the close results are not
    // checked.
    JetResult result = m_engine->JetOpenDatabase(session, FullReplica, QStringLiteral(""), full, JetConst::openExclusive);
    if (result >= 0) {
        std::int32_t partial = 0;
        result = m_engine->JetOpenDatabase(session, PartialReplica, QStringLiteral(""), partial,
                                           JetConst::openExclusive);
        if (result >= 0) {
            result = m_engine->ReplPopulatePartial(session, partial, full, flags);
            m_engine->JetCloseDatabase(session, partial, JetConst::closeDefault);
        }
        m_engine->JetCloseDatabase(session, full, JetConst::closeDefault);
    }
    CheckJetError(result);
}

void Synchronizer::CompactDatabase(const QString& SrcDatabase, const QString& DestDatabase)
{
    const std::int32_t session = EnsureJetSession();
    // JetProgressCallback is handed directly to the compact call rather than set as the session
    // callback, and it reaches this object only through the session table.
    raiseWithReason(session, m_engine->JetCompactDatabase(session, SrcDatabase, QString(), DestDatabase, QString(),
                                                          &JetProgressCallback, 0));
}

void Synchronizer::RepairDatabase(const QString& DatabaseName)
{
    const std::int32_t session = EnsureJetSession();
    CheckJetError(m_engine->JetRepairDatabase(session, DatabaseName, &JetProgressCallback));
}

void Synchronizer::ExecuteDdlSql(const QString& DatabaseName, const QString& DdlSqlStatement,
                                 const QString& ConnectString)
{
    // An empty connect string is sent as a null text rather than "".
    const QString connect = ConnectString.isEmpty() ? QString() : ConnectString;
    if (!FileExistsByLength(DatabaseName))
        RaiseCode(5001);
    const std::int32_t session = EnsureJetSession();
    std::int32_t database = 0;
    JetResult result =
        m_engine->JetOpenDatabase(session, DatabaseName, QStringLiteral(""), database, JetConst::openShared);
    if (result >= 0) {
        std::int32_t statement = 0;
        result = m_engine->JetPrepareStatement(session, database, QStringLiteral(""), statement);
        if (result >= 0) {
            result = m_engine->JetSetStatementText(session, statement, DdlSqlStatement, connect, 0);
            if (result >= 0) {
                // The session callback is on only while the statement runs, not while it is opened
                // or prepared.
                SetProgressCallback(true);
                result = m_engine->JetExecuteStatement(session, database, statement, JetConst::executeOption);
                SetProgressCallback(false);
                // The prepared statement is closed through the table-closing call.
                m_engine->JetCloseTable(session, statement);
            }
        }
        // Opened only for this statement: close it again.
        m_engine->JetCloseDatabase(session, database, JetConst::closeDefault);
    }
    CheckJetError(result);
}

// ---------------------------------------------------------------- exchange history

std::shared_ptr<HistoryItem> Synchronizer::makeHistoryItem(const Guid& exchange, const Replicas& replicaSet)
{
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    HistoryRecord record;
    CheckJetError(m_engine->ReplReadHistory(session, database, exchange, record));
    auto item = std::make_shared<HistoryItem>();
    const QString own = ReadReplicaId();
    for (const auto& entry : replicaSet) {
        const Replica& r = *entry.second;
        // The remote name comes from the first member, other than this database's own replica,
        // whose flags equal the partner's nickname in the record.
        if (item->RemoteReplicaName().isEmpty() && r.flags() == record.partnerNickname &&
            GuidToString(r.replicaGuid()) != own)
            item->setRemoteReplicaName(r.UncName());
        // The local name is the UNC name of the member whose GUID matches this database's replica;
        // a database that is not a replica gets none.
        if (!own.isEmpty() && GuidToString(r.replicaGuid()) == own)
            item->setReplicaName(r.UncName());
    }
    item->setExchangeId(GuidToString(exchange));
    item->setInitiatedDate(oleDateText(record.initiatedDate));
    item->setLastAction(oleDateText(record.lastAction));
    item->setConnectionType(ConnectionTypeEnum(record.connectionType));
    item->setSynchStatus(SynchStatusEnum(record.synchStatus));
    item->setTableModifications(record.tableModifications);
    item->setInsertsReceived(record.insertsReceived);
    item->setDeletesReceived(record.deletesReceived);
    item->setUpdatesReceived(record.updatesReceived);
    item->setErrors(record.errors);
    item->setConflicts(record.conflicts);
    item->setDesignChangesSent(record.designChangesSent);
    item->setDesignChangesReceived(record.designChangesReceived);
    item->setInsertsAndUpdatesSent(record.insertsAndUpdatesSent);
    item->setDeletesSent(record.deletesSent);
    item->setErrorCode(record.errorCode);
    // Only 255 counts as true for these two fields; any other value, such as 1, reads as false.
    item->setInitiatedHere(record.initiatedHere == 255);
    item->setScheduled(record.scheduled == 255);
    item->setErrorText(TrimAtNull(record.errorText));
    return item;
}

std::shared_ptr<HistoryItems> Synchronizer::HistoryItems(std::int32_t HistoryFilter)
{
    // The filter is an offset from the first history list kind: filter 0 asks for
    // listHistoryFirst, filter 2 for two kinds after it.
    const std::int32_t kind = JetConst::listHistoryFirst + HistoryFilter;
    const std::int32_t session = EnsureJetSession();
    const std::int32_t database = RequireOpenDatabase();
    std::int32_t list = 0;
    std::int32_t rows = 0;
    const JetResult opened = m_engine->ReplEnumerate(session, database, nullptr, nullptr, kind, list, rows);
    CheckJetError(opened);
    auto items = std::make_shared<Varnock::HistoryItems>();
    if (opened < 0)
        return items;
    // The replica set is read once here and shared by every item for name lookups.
    auto set = ReplicaSet();
    const std::int16_t count = std::int16_t(rows);
    try {
        for (std::int16_t row = 1; row <= count; ++row) {
            QVariant guid = QByteArray(16, '\0');
            // A failed GUID read leaves the 16 zero bytes, so that row is looked up as the null
            // exchange.
            m_engine->JetRetrieveColumn(session, list, ListColumn::exchangeGuid, guid);
            items->add(makeHistoryItem(Guid::fromByteArray(guid.toByteArray()), *set));
            m_engine->JetMove(session, list, JetConst::moveNext, 0);
        }
    } catch (...) {
        m_engine->JetCloseTable(session, list);
        throw;
    }
    m_engine->JetCloseTable(session, list);
    return items;
}

std::shared_ptr<HistoryItem> Synchronizer::HistoryItemOfExchangeId(const QString& ExchangeId)
{
    // Text that is not a GUID raises 5027 before the database is touched.
    if (!IsGuidString(ExchangeId))
        RaiseCode(5027);
    auto set = ReplicaSet();
    return makeHistoryItem(GuidFromString(ExchangeId), *set);
}

} // namespace Varnock
