/*
 * Emulates a registry of keys and named, typed values on top of a SQLite file that other processes
 * may share. The RegStore functions take integer key handles, resolve them to a root and a
 * backslash path through an in-process handle table, and open a fresh SQLite connection on each
 * call to read or write the keys and vals tables. Every RegStore call, and every change to the
 * store path, holds one process-wide mutex that also guards the handle table and the last
 * store-problem text. Key, Keys, Values and Value form an object tree on top of this. A Key holds
 * a handle, and its Keys and Values collections fill themselves from the store through EnumKey and
 * EnumValue. A Value reads and writes its data through its parent key's handle.
 */
#include "registry.h"
#include "utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>

namespace Varnock {

namespace {

// QMutex is not recursive, so a function holding this lock calls only the helpers in this
// anonymous namespace, never another RegStore function.
QMutex& storeMutex()
{
    static QMutex mutex;
    return mutex;
}

// When not empty, this path wins over both the environment variable and the default location in
// registryStorePath.
QString& storePathOverride()
{
    static QString path;
    return path;
}

// What a handle from newHandle stands for. Root handles never get an entry here; resolve builds
// theirs on the fly with an empty path.
struct OpenKeyEntry {
    std::int32_t root;
    QString path;   // below the root, parts joined by "\", no leading or trailing "\"
};

// Handles are valid only inside this process, even though other processes read and write the store
// file itself.
QHash<std::int32_t, OpenKeyEntry>& openKeys()
{
    static QHash<std::int32_t, OpenKeyEntry> keys;
    return keys;
}
// Counts up from 1 and is never reused. It changes only inside newHandle, under storeMutex.
std::int32_t nextHandle = 1;

bool isRoot(std::int32_t handle)
{
    return !RegConstants::rootName(handle).isEmpty();
}

// Roots are checked before the table. A table handle with the same number as a root would
// therefore resolve to the root.
bool resolve(std::int32_t handle, OpenKeyEntry& out)
{
    if (isRoot(handle)) {
        out = {handle, QString()};
        return true;
    }
    auto it = openKeys().constFind(handle);
    if (it == openKeys().constEnd())
        return false;
    out = *it;
    return true;
}

// Empty parts are dropped, so the result keeps OpenKeyEntry's form. For example, base
// "Software\Varnock" with sub "\Sync\\Opts\" gives "Software\Varnock\Sync\Opts". Two empty inputs
// give "", which is the root's own key.
QString joinPath(const QString& base, const QString& sub)
{
    QStringList parts = base.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    parts += sub.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

// The text of the last failed write open. It is written by Store, which only RegStore calls
// construct while they hold storeMutex.
QString& storeProblemText()
{
    static QString text;
    return text;
}

// Why the store could not be used for writing, with what to do: told by the caller that fails for it. The
// remedy, where not given, is write access to the store's folder.
void noteStoreProblem(const QString& path, const QString& why, const QString& remedy = QString())
{
    // The default remedy names the folder that holds the store file.
    const QString folder = QFileInfo(path).absolutePath();
    storeProblemText() =
        QStringLiteral("The synchronizer's settings store %1 cannot be written (%2). ")
            .arg(QDir::toNativeSeparators(path), why) +
        (remedy.isEmpty() ? QStringLiteral("This user must be able to make and write files in the folder %1.")
                                .arg(QDir::toNativeSeparators(folder))
                          : remedy);
}

// One connection per call: the store is tiny and other processes use it too.
class Store {
public:
    // A read-only open of a missing file leaves m_db null and creates nothing, so readers see an
    // empty store. A write open first clears the problem text, so registryStoreProblem reports
    // only the newest write attempt.
    explicit Store(bool write)
    {
        const QString path = registryStorePath();
        if (!write && !QFileInfo::exists(path))
            return;
        if (write)
            storeProblemText().clear();
        // This is taken before opening, because SQLITE_OPEN_CREATE makes the file. Only a file
        // made by this open is handed to ShareWithFolderGroup.
        const bool existed = QFileInfo::exists(path);
        if (write && !MakeSharedPath(QFileInfo(path).absolutePath())) {
            // errno is read directly after MakeSharedPath, before any other call can change it.
            noteStoreProblem(path, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Never through a link another user may have put at its name. In a folder no one else may change, a
        // link is the user's own (a dotfiles manager keeps the store so) and leads to the store.
        const QString folder = QFileInfo(path).absolutePath();
        const bool ownFolder = FolderOwnedAlone(folder);
        // Outside a folder the user owns alone, SQLITE_OPEN_NOFOLLOW makes SQLite refuse to open
        // the path when it is a symbolic link.
        const int flags = (write ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY) |
                          (ownFolder ? 0 : SQLITE_OPEN_NOFOLLOW);
        const QByteArray name = ownFolder ? QFile::encodeName(path) : NoFollowSqliteName(path);
        const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK) {
            // A refused link gets its own explanation and remedy. Any other failed write open
            // reports SQLite's text for the result code.
            if (write && rc == SQLITE_CANTOPEN && !ownFolder && QFileInfo(path).isSymLink())
                noteStoreProblem(path,
                                 QStringLiteral("it is a link in the folder %1, which other users may change, and "
                                                "is not followed there")
                                     .arg(QDir::toNativeSeparators(folder)),
                                 QStringLiteral("Put the store itself in place of the link, or keep the folder %1 "
                                                "for this user alone.")
                                     .arg(QDir::toNativeSeparators(folder)));
            else if (write)
                noteStoreProblem(path, QString::fromUtf8(sqlite3_errstr(rc)));
            // sqlite3_open_v2 can hand back a connection even when it fails, and that connection
            // must still be closed. Nulling m_db makes ok() report the failure.
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        if (!existed)
            ShareWithFolderGroup(path);
        // Other processes share the file, so a locked database is retried for up to 2000 ms before
        // a statement fails with SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, 2000);
        // Only write opens create the tables. A read open of a file without them fails at prepare
        // in run, and callers then find nothing. COMMENT NOCASE on path and name makes both
        // lookups and primary-key uniqueness ignore ASCII case.
        if (write &&
            sqlite3_exec(m_db,
                         "CREATE TABLE IF NOT EXISTS keys(root INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
                         " PRIMARY KEY(root, path));"
                         "CREATE TABLE IF NOT EXISTS vals(root INTEGER NOT NULL, path TEXT NOT NULL COLLATE NOCASE,"
                         " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,"
                         " PRIMARY KEY(root, path, name));",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            noteStoreProblem(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    // sqlite3_close accepts a null connection, so a failed open is fine here.
    ~Store() { sqlite3_close(m_db); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    bool ok() const { return m_db != nullptr; }
    sqlite3* db() const { return m_db; }

    // Runs one statement with the bound values; rows go to onRow. False on any failure.
    template <typename RowFn>
    bool run(const char* sql, const QVariantList& binds, RowFn onRow)
    {
        if (!m_db)
            return false;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
            return false;
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant& v = binds.at(i);
            if (v.typeId() == QMetaType::QByteArray) {
                const QByteArray b = v.toByteArray();
                sqlite3_bind_blob(st, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            } else if (v.typeId() == QMetaType::QString) {
                const QByteArray u = v.toString().toUtf8();
                sqlite3_bind_text(st, i + 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(st, i + 1, v.toLongLong());
            }
        }
        int rc;
        // The loop stops at the first result that is not a row. Rows already handed to onRow stay
        // handed even if a later step fails.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            onRow(st);
        sqlite3_finalize(st);
        // Success means stepping ended with SQLITE_DONE. A prepare failure or an error during
        // stepping both give false.
        return rc == SQLITE_DONE;
    }
    bool run(const char* sql, const QVariantList& binds)
    {
        return run(sql, binds, [](sqlite3_stmt*) {});
    }

private:
    sqlite3* m_db = nullptr;
};

QString columnText(sqlite3_stmt* st, int col)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                             sqlite3_column_bytes(st, col));
}

// The empty path is the root itself, which has no row in keys but always exists.
bool keyExists(Store& store, std::int32_t root, const QString& path)
{
    if (path.isEmpty())
        return true;
    bool found = false;
    store.run("SELECT 1 FROM keys WHERE root = ? AND path = ?", {root, path}, [&](sqlite3_stmt*) { found = true; });
    return found;
}

// The direct subkey names of a key, in name order.
QStringList childNames(Store& store, std::int32_t root, const QString& path)
{
    QStringList names;
    store.run("SELECT path FROM keys WHERE root = ? ORDER BY path COLLATE NOCASE", {root}, [&](sqlite3_stmt* st) {
        const QString p = columnText(st, 0);
        QString rest;
        if (path.isEmpty())
            rest = p;
        else if (p.size() > path.size() + 1 && p.startsWith(path + QLatin1Char('\\'), Qt::CaseInsensitive))
            rest = p.mid(path.size() + 1);
        else
            return;
        if (!rest.contains(QLatin1Char('\\')))
            names << rest;
    });
    return names;
}

// A missing file counts as writable. Whether it can really be created is found out when
// Store(true) opens it.
bool storeWritable()
{
    const QFileInfo info(registryStorePath());
    if (info.exists())
        return info.isWritable();
    return true;
}

std::int32_t newHandle(std::int32_t root, const QString& path)
{
    const std::int32_t h = nextHandle++;
    openKeys().insert(h, {root, path});
    return h;
}

} // namespace

// Taking the lock keeps a path change from racing a Store that is opening the file.
void setRegistryStorePath(const QString& path)
{
    QMutexLocker lock(&storeMutex());
    storePathOverride() = path;
}

QString registryStoreProblem()
{
    const QMutexLocker lock(&storeMutex());
    return storeProblemText();
}

// The order is the override, then the VARNOCK_REGISTRY environment variable, then
// Varnock/registry.db under the generic config location.
QString registryStorePath()
{
    if (!storePathOverride().isEmpty())
        return storePathOverride();
    const QString env = qEnvironmentVariable("VARNOCK_REGISTRY");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Varnock/registry.db");
}

// An empty result means the handle is no root. isRoot relies on exactly this.
QString RegConstants::rootName(std::int32_t handle)
{
    switch (handle) {
    case HKEY_CLASSES_ROOT: return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_CURRENT_USER: return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY_LOCAL_MACHINE: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY_USERS: return QStringLiteral("HKEY_USERS");
    case HKEY_PERFORMANCE_DATA: return QStringLiteral("HKEY_PERFORMANCE_DATA");
    default: return QString();
    }
}

// Matching ignores case. A name that is no root gives 0.
std::int32_t RegConstants::rootHandle(const QString& name)
{
    for (std::int32_t h : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                           HKEY_PERFORMANCE_DATA})
        if (name.compare(rootName(h), Qt::CaseInsensitive) == 0)
            return h;
    return 0;
}

// ---------------------------------------------------------------- store calls

namespace RegStore {

// The checks run in this order: the parent handle, then write rights other than READ_CONTROL
// against storeWritable, then existence in the store. A joined path that is empty reopens the
// parent's own key as a new handle without reading the store. On any failure, handle stays 0.
std::int32_t OpenKey(std::int32_t parent, const QString& subKey, std::int32_t rights, std::int32_t& handle)
{
    QMutexLocker lock(&storeMutex());
    handle = 0;
    OpenKeyEntry base;
    if (!resolve(parent, base))
        return ErrNotFound;
    if ((rights & RegConstants::KEY_WRITE & ~RegConstants::READ_CONTROL) && !storeWritable())
        return ErrAccessDenied;
    const QString path = joinPath(base.path, subKey);
    Store store(false);
    if (!path.isEmpty() && (!store.ok() || !keyExists(store, base.root, path)))
        return ErrNotFound;
    handle = newHandle(base.root, path);
    return 0;
}

// The third and fourth arguments are ignored. A store that cannot be opened for writing gives
// ErrAccessDenied.
std::int32_t CreateKey(std::int32_t parent, const QString& subKey, std::int32_t, std::int32_t, std::int32_t& handle)
{
    QMutexLocker lock(&storeMutex());
    handle = 0;
    OpenKeyEntry base;
    if (!resolve(parent, base))
        return ErrNotFound;
    if (!storeWritable())
        return ErrAccessDenied;
    const QString path = joinPath(base.path, subKey);
    Store store(true);
    if (!store.ok())
        return ErrAccessDenied;
    // The key and every missing key above it, together.
    store.run("BEGIN", {});
    // For "A\B\C" this inserts "A", "A\B" and "A\B\C". INSERT OR IGNORE leaves existing rows
    // alone, and a failure in any of them rolls back the whole transaction. An empty path inserts
    // nothing and returns a new handle to the parent's key.
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    bool ok = true;
    for (int i = 1; i <= parts.size() && ok; ++i)
        ok = store.run("INSERT OR IGNORE INTO keys(root, path) VALUES(?, ?)",
                       {base.root, QStringList(parts.mid(0, i)).join(QLatin1Char('\\'))});
    if (!ok || !store.run("COMMIT", {})) {
        store.run("ROLLBACK", {});
        return ErrAccessDenied;
    }
    handle = newHandle(base.root, path);
    return 0;
}

std::int32_t CloseKey(std::int32_t handle)
{
    QMutexLocker lock(&storeMutex());
    // Roots are not in the table, so closing a root handle also returns 6.
    return openKeys().remove(handle) ? 0 : 6;   // 6: invalid handle
}

// The child list is rebuilt from the store on every call. Index 0, 1, 2 and so on therefore walks
// a fresh snapshot each time. A store that cannot be read has no children, and an index past the
// end gives ErrNoMoreItems, which is what ends the Refresh loops.
std::int32_t EnumKey(std::int32_t handle, std::int32_t index, QString& name)
{
    QMutexLocker lock(&storeMutex());
    OpenKeyEntry key;
    if (!resolve(handle, key))
        return 6;
    Store store(false);
    const QStringList names = store.ok() ? childNames(store, key.root, key.path) : QStringList();
    if (index < 0 || index >= names.size())
        return ErrNoMoreItems;
    name = names.at(index);
    return 0;
}

// This works like EnumKey but walks the key's values in name order, giving each name with its
// stored type.
std::int32_t EnumValue(std::int32_t handle, std::int32_t index, QString& name, std::int32_t& type)
{
    QMutexLocker lock(&storeMutex());
    OpenKeyEntry key;
    if (!resolve(handle, key))
        return 6;
    Store store(false);
    QList<std::pair<QString, std::int32_t>> values;
    if (store.ok())
        store.run("SELECT name, type FROM vals WHERE root = ? AND path = ? ORDER BY name COLLATE NOCASE",
                  {key.root, key.path},
                  [&](sqlite3_stmt* st) { values.append({columnText(st, 0), sqlite3_column_int(st, 1)}); });
    if (index < 0 || index >= values.size())
        return ErrNoMoreItems;
    name = values.at(index).first;
    type = values.at(index).second;
    return 0;
}

// On entry, the size of data is the space the caller offers. A stored value that is larger gives
// ErrMoreData and leaves data unchanged; type is still filled in. Otherwise data is replaced by
// exactly the stored bytes. For example, a 4-byte buffer against 6 stored bytes gives ErrMoreData,
// and against 2 stored bytes it shrinks to 2.
std::int32_t QueryValue(std::int32_t handle, const QString& name, std::int32_t& type, QByteArray& data)
{
    QMutexLocker lock(&storeMutex());
    OpenKeyEntry key;
    if (!resolve(handle, key))
        return 6;
    Store store(false);
    bool found = false;
    QByteArray stored;
    if (store.ok())
        store.run("SELECT type, data FROM vals WHERE root = ? AND path = ? AND name = ?", {key.root, key.path, name},
                  [&](sqlite3_stmt* st) {
                      found = true;
                      type = sqlite3_column_int(st, 0);
                      stored = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                                          sqlite3_column_bytes(st, 1));
                  });
    if (!found)
        return ErrNotFound;
    if (stored.size() > data.size())
        return ErrMoreData;
    data = stored;
    return 0;
}

// INSERT OR REPLACE overwrites an existing value of the same name (compared without case) along
// with its type.
std::int32_t SetValue(std::int32_t handle, const QString& name, std::int32_t type, const QByteArray& data)
{
    QMutexLocker lock(&storeMutex());
    OpenKeyEntry key;
    if (!resolve(handle, key))
        return 6;
    if (!storeWritable())
        return ErrAccessDenied;
    Store store(true);
    if (!store.ok())
        return ErrAccessDenied;
    return store.run("INSERT OR REPLACE INTO vals(root, path, name, type, data) VALUES(?, ?, ?, ?, ?)",
                     {key.root, key.path, name, type, data})
               ? 0
               : ErrAccessDenied;
}

// The root's own key cannot be deleted. A key that still has subkeys is refused with
// ErrAccessDenied, so callers must delete deepest keys first. A key's values and its row go in one
// transaction.
std::int32_t DeleteKey(std::int32_t handle, const QString& subKey)
{
    QMutexLocker lock(&storeMutex());
    OpenKeyEntry base;
    if (!resolve(handle, base))
        return 6;
    const QString path = joinPath(base.path, subKey);
    if (path.isEmpty() || !storeWritable())
        return ErrAccessDenied;
    Store store(true);
    if (!store.ok() || !keyExists(store, base.root, path))
        return ErrNotFound;
    if (!childNames(store, base.root, path).isEmpty())
        return ErrAccessDenied;
    store.run("BEGIN", {});
    const bool ok = store.run("DELETE FROM vals WHERE root = ? AND path = ?", {base.root, path}) &&
                    store.run("DELETE FROM keys WHERE root = ? AND path = ?", {base.root, path});
    if (!ok || !store.run("COMMIT", {})) {
        store.run("ROLLBACK", {});
        return ErrAccessDenied;
    }
    return 0;
}

std::int32_t DeleteValue(std::int32_t handle, const QString& name)
{
    QMutexLocker lock(&storeMutex());
    OpenKeyEntry key;
    if (!resolve(handle, key))
        return 6;
    if (!storeWritable())
        return ErrAccessDenied;
    Store store(true);
    // This lookup runs even when the write open failed. In that case run returns false, found
    // stays false, and the result is ErrNotFound.
    bool found = false;
    store.run("SELECT 1 FROM vals WHERE root = ? AND path = ? AND name = ?", {key.root, key.path, name},
              [&](sqlite3_stmt*) { found = true; });
    if (!found)
        return ErrNotFound;
    return store.run("DELETE FROM vals WHERE root = ? AND path = ? AND name = ?", {key.root, key.path, name})
               ? 0
               : ErrAccessDenied;
}

} // namespace RegStore

namespace {

// Keys and Values keep their items in the order they were added, names compared without regard to case.
template <typename T>
using NamedItems = std::vector<std::pair<QString, std::shared_ptr<T>>>;

// A linear search that ignores case. It returns items.end() when the name is absent.
template <typename Items>
auto findNamed(Items& items, const QString& name)
{
    return std::find_if(items.begin(), items.end(),
                        [&](const auto& e) { return e.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Adding a name that is there already replaces its item in place.
template <typename T>
void putNamed(NamedItems<T>& items, const QString& name, const std::shared_ptr<T>& item)
{
    // A replaced item keeps its position, so the 1-based numbering of the other items does not
    // shift.
    auto it = findNamed(items, name);
    if (it != items.end())
        it->second = item;
    else
        items.emplace_back(name, item);
}

template <typename T>
std::shared_ptr<T> namedAt(const NamedItems<T>& items, int position)
{
    // Positions run from 1 to Count. Anything outside that range gives nullptr.
    if (position < 1 || position > int(items.size()))
        return nullptr;
    return items.at(std::size_t(position - 1)).second;
}

template <typename T>
std::shared_ptr<T> namedItem(const NamedItems<T>& items, const QString& name)
{
    auto it = findNamed(items, name);
    return it != items.end() ? it->second : nullptr;
}

} // namespace

// ---------------------------------------------------------------- Key

Key::~Key()
{
    // Roots are never closed (their handles are negative).
    if (m_handle > 0)
        RegStore::CloseKey(m_handle);
}

// Only the first handle counts. A root handle also names the key after its root, for example
// "HKEY_LOCAL_MACHINE".
void Key::setHandle(std::int32_t handle)
{
    if (m_handle != 0)
        return;
    m_handle = handle;
    const QString root = RegConstants::rootName(handle);
    if (!root.isEmpty())
        m_name = root;
}

void Key::setName(const QString& name)
{
    // Only the first name counts. A root name also sets the root's handle, unless a handle is
    // already set.
    if (!m_name.isEmpty())
        return;
    m_name = name;
    if (const std::int32_t root = RegConstants::rootHandle(name); root && m_handle == 0)
        m_handle = root;
}

void Key::setParent(const std::shared_ptr<Key>& parent)
{
    // Only the first call counts, even if it passed null. The parent's path is copied now, so
    // FullPath keeps the path the parent had at this moment.
    if (m_parentSet)
        return;
    m_parentSet = true;
    m_parent = parent;
    m_parentPath = parent ? parent->FullPath() : QString();
}

std::shared_ptr<Keys> Key::SubKeys()
{
    // The collection gets this key as its parent only if the key is owned by a shared_ptr.
    // Otherwise weak_from_this locks to null, and the collection stays without a parent: Add then
    // returns nullptr and Refresh lists nothing.
    if (!m_subKeys) {
        m_subKeys = std::make_shared<Varnock::Keys>();
        m_subKeys->setParent(weak_from_this().lock());
    }
    return m_subKeys;
}

std::shared_ptr<Values> Key::Values()
{
    if (!m_values) {
        m_values = std::make_shared<Varnock::Values>();
        m_values->setParent(weak_from_this().lock());
    }
    return m_values;
}

QString Key::FullPath() const
{
    // For example, a key "Software\X" opened from the HKEY_LOCAL_MACHINE root gives
    // "HKEY_LOCAL_MACHINE\Software\X".
    return m_parentPath.isEmpty() ? m_name : m_parentPath + QLatin1Char('\\') + m_name;
}

// Returns nullptr when RegStore::OpenKey fails. The handle is set before the name, so a sub-key
// name that matches a root name does not replace the store handle.
std::shared_ptr<Key> Key::OpenSubKey(const QString& subKey)
{
    std::int32_t handle = 0;
    if (RegStore::OpenKey(m_handle, subKey, RegConstants::KEY_ALL, handle) != 0)
        return nullptr;
    auto key = Key::create();
    key->setHandle(handle);
    key->setName(subKey);
    key->setParent(weak_from_this().lock());
    // This branch is taken only when this key is not owned by a shared_ptr. The child then still
    // gets its path, even though it has no parent object.
    if (!key->m_parentSet || !key->Parent()) {
        key->m_parentPath = FullPath();   // a parent that is not shared still gives the path
    }
    // Both collections are filled at once with subkey names and with value names and types. Value
    // data is read later, by Value::value.
    key->SubKeys()->Refresh();
    key->Values()->Refresh();
    return key;
}

bool Key::SubKeyExists(const QString& subKey)
{
    std::int32_t handle = 0;
    // The handle exists only for the check and is closed again straight away.
    if (RegStore::OpenKey(m_handle, subKey, RegConstants::KEY_ALL, handle) != 0)
        return false;
    RegStore::CloseKey(handle);
    return true;
}

// ---------------------------------------------------------------- Keys

void Keys::setParent(const std::shared_ptr<Varnock::Key>& parent)
{
    if (m_parentSet)
        return;
    m_parentSet = true;
    m_parent = parent;
}

// CreateKey creates the key and any missing keys above it. The unnamed REG_SZ value is added with
// no data, so it exists only in memory and writes nothing to the store. A name already in the list
// has its item replaced in place.
std::shared_ptr<Key> Keys::Add(const QString& name)
{
    auto parent = Parent();
    if (!parent)
        return nullptr;
    std::int32_t handle = 0;
    if (RegStore::CreateKey(parent->Handle(), name, 0, RegConstants::KEY_ALL, handle) != 0)
        return nullptr;
    auto key = Key::create();
    key->setName(name);
    key->setHandle(handle);
    key->setParent(parent);
    key->Values()->Add(QString(), RegConstants::REG_SZ);
    putNamed(m_items, name, key);
    return key;
}

// The list is cleared first, so a missing parent or an unreadable store leaves it empty. Each
// listed subkey goes through Add, which reopens it with CreateKey as a write open. With a store
// that cannot be written, CreateKey fails and the list stays empty.
void Keys::Refresh()
{
    m_items.clear();
    auto parent = Parent();
    if (!parent)
        return;
    QString name;
    for (std::int32_t index = 0; RegStore::EnumKey(parent->Handle(), index, name) == 0; ++index)
        Add(name);
}

void Keys::removeItem(const std::shared_ptr<Varnock::Key>& item)
{
    auto parent = Parent();
    if (!item || !parent)
        return;
    // The whole subtree goes, deepest keys first.
    auto children = item->SubKeys();
    children->Refresh();
    for (int i = children->Count(); i >= 1; --i)
        children->Remove(i);
    RegStore::DeleteKey(parent->Handle(), item->Name());
    // The item leaves m_items whatever DeleteKey returned.
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [&](const auto& e) { return e.second == item; }),
                  m_items.end());
}

void Keys::Remove(int position)
{
    removeItem(Item(position));
}

void Keys::Remove(const QString& name)
{
    removeItem(Item(name));
}

std::shared_ptr<Key> Keys::Item(int position) const
{
    return namedAt(m_items, position);
}

std::shared_ptr<Key> Keys::Item(const QString& name) const
{
    return namedItem(m_items, name);
}

std::shared_ptr<Key> Keys::Key()
{
    // Made on first call and then kept. Nothing here gives it a handle, a name or a parent.
    if (!m_key)
        m_key = Varnock::Key::create();
    return m_key;
}

// ---------------------------------------------------------------- Values and Value

void Values::setParent(const std::shared_ptr<Key>& parent)
{
    if (m_parentSet)
        return;
    m_parentSet = true;
    m_parent = parent;
}

// Parent and type are set before setValue, because setValue needs both. Only a valid value is
// written to the store; otherwise the Value exists in memory alone. An existing name is replaced
// in place.
std::shared_ptr<Value> Values::Add(const QString& name, std::int32_t dataType, const QVariant& value)
{
    auto v = std::make_shared<Value>();
    v->setParent(Parent());
    v->setName(name);
    v->setDataType(dataType);
    if (value.isValid())
        v->setValue(value);
    putNamed(m_items, name, v);
    return v;
}

void Values::Refresh()
{
    m_items.clear();
    auto parent = Parent();
    if (!parent)
        return;
    QString name;
    std::int32_t type = 0;
    // Each item gets its name and stored type. Its data is read only when value() is called.
    for (std::int32_t index = 0; RegStore::EnumValue(parent->Handle(), index, name, type) == 0; ++index)
        Add(name, type);
}

// index must be below the item count, because at throws otherwise; both Remove overloads check
// this. The store delete is made by name, and the memory item goes whatever that delete returned.
void Values::removeAt(std::size_t index)
{
    auto parent = Parent();
    if (parent)
        RegStore::DeleteValue(parent->Handle(), m_items.at(index).first);
    m_items.erase(m_items.begin() + std::ptrdiff_t(index));
}

void Values::Remove(int position)
{
    if (position >= 1 && position <= Count())
        removeAt(std::size_t(position - 1));
}

void Values::Remove(const QString& name)
{
    if (auto it = findNamed(m_items, name); it != m_items.end())
        removeAt(std::size_t(it - m_items.begin()));
}

std::shared_ptr<Value> Values::Item(int position) const
{
    return namedAt(m_items, position);
}

std::shared_ptr<Value> Values::Item(const QString& name) const
{
    return namedItem(m_items, name);
}

void Value::setParent(const std::shared_ptr<Key>& parent)
{
    if (m_parentSet)
        return;
    m_parentSet = true;
    m_parent = parent;
}

QString Value::FullPath() const
{
    auto parent = Parent();
    // For example, parent "HKEY_LOCAL_MACHINE\Software" and name "Path" give
    // "HKEY_LOCAL_MACHINE\Software\Path". The unnamed value ends in a backslash, and a value
    // without a parent starts with one.
    return (parent ? parent->FullPath() : QString()) + QLatin1Char('\\') + m_name;
}

QVariant Value::value() const
{
    auto parent = Parent();
    if (!parent)
        return QVariant();
    std::int32_t type = 0;
    // Data is decoded by m_dataType; the type that QueryValue returns is not used. Any failed read
    // gives an invalid QVariant.
    switch (m_dataType) {
    case RegConstants::REG_SZ: {
        // The buffer size caps what can be read: a longer stored text gives ErrMoreData and an
        // invalid result. The bytes are read as UTF-16 units in host order, cut at the first NUL
        // that setValue appended. An odd byte count drops its last byte.
        QByteArray buffer(RegConstants::ValueBufferSize, '\0');
        if (RegStore::QueryValue(parent->Handle(), m_name, type, buffer) != 0)
            return QVariant();
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData()), buffer.size() / 2);
        const int nul = text.indexOf(QChar(0));
        return nul >= 0 ? text.left(nul) : text;
    }
    case RegConstants::REG_DWORD: {
        QByteArray buffer(4, '\0');
        // A stored value longer than 4 bytes gives ErrMoreData, and a shorter one shrinks the
        // buffer and is rejected.
        if (RegStore::QueryValue(parent->Handle(), m_name, type, buffer) != 0 || buffer.size() < 4)
            return QVariant();
        const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
        // The number is little-endian, so bytes 01 02 00 00 give 513. b[3] is widened to unsigned
        // before its shift of 24, so that shift never lands in int's sign bit.
        return QVariant::fromValue<qint32>(qint32(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24));
    }
    case RegConstants::REG_BINARY: {
        QByteArray buffer(RegConstants::ValueBufferSize, '\0');
        // Stored data larger than the buffer, or stored data that is empty, gives an invalid
        // result.
        if (RegStore::QueryValue(parent->Handle(), m_name, type, buffer) != 0 || buffer.isEmpty())
            return QVariant();
        return buffer;
    }
    default:
        return QVariant();
    }
}

void Value::setValue(const QVariant& value)
{
    auto parent = Parent();
    if (!parent)
        return;
    QByteArray data;
    switch (m_dataType) {
    case RegConstants::REG_DWORD: {
        // The number is written as 4 little-endian bytes, so 513 becomes 01 02 00 00. A value that
        // cannot be converted gives 0.
        const auto n = std::uint32_t(value.toInt());
        for (int i = 0; i < 4; ++i)
            data += char(n >> (8 * i));
        break;
    }
    case RegConstants::REG_SZ: {
        // The text is stored as UTF-16 units in host order plus one NUL, so "ab" takes 6 bytes.
        const QString text = value.toString() + QChar(0);
        data = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        break;
    }
    case RegConstants::REG_BINARY:
        data = value.toByteArray();
        break;
    default:
        return;
    }
    // Types other than the three above returned early and write nothing. The result of SetValue is
    // not passed on.
    RegStore::SetValue(parent->Handle(), m_name, m_dataType, data);
}

QString ReadMachineText(const QString& keyPath, const QString& valueName)
{
    // Only a key owned by a shared_ptr can hand itself to its children as their parent, which is
    // why the root is made through create.
    auto root = Key::create();
    root->setHandle(RegConstants::HKEY_LOCAL_MACHINE);
    auto key = root->OpenSubKey(keyPath);
    if (!key)
        return QString();
    auto value = key->Values()->Item(valueName);
    if (!value)
        return QString();
    // The value is decoded by its stored type and converted to text, then cut at the first NUL. A
    // missing key or value gives a null QString.
    const QString text = value->value().toString();
    const int nul = text.indexOf(QChar(0));
    return nul >= 0 ? text.left(nul) : text;
}

void WriteMachineText(const QString& keyPath, const QString& valueName, const QString& text)
{
    auto root = Key::create();
    root->setHandle(RegConstants::HKEY_LOCAL_MACHINE);
    // Add creates keyPath and any missing keys above it. The whole path becomes the new key's
    // name. Giving a valid text makes Values::Add write it to the store as REG_SZ.
    auto key = root->SubKeys()->Add(keyPath);
    if (key)
        key->Values()->Add(valueName, RegConstants::REG_SZ, text);
}

} // namespace Varnock
