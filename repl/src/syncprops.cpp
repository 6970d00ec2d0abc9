/*
 * Stores synchronizer properties as named values under one machine-level key, one value per
 * property id, and keeps a list of managed replica paths under a subkey. Get maps an id to a value
 * name, opens the key without creating it, and converts the stored value to the type of the
 * variant passed in. Set chooses a value type from the variant's type, creates the key if needed,
 * writes, and reads the value back to decide the result. The replica list is read as one
 * NUL-joined string and changed one path at a time through the manage and unmanage ids. Each call
 * opens its own key, and nothing is kept between calls.
 */
#include "syncprops.h"
#include "registry.h"

namespace Varnock::SynchronizerStore {

namespace {
const QString storeKey = QStringLiteral("SOFTWARE\\Varnock\\Synchronizer");
const QString managedKey = QStringLiteral("SOFTWARE\\Varnock\\Synchronizer\\ManagedReplicas");
// Returned when the key cannot be opened or created, or when the read-back after a write disagrees
// with what was asked.
constexpr JetResult notWritable = JetConst::errAccessDenied;
// Returned for replica requests that are rejected and for direct writes to the read-only replica
// list.
constexpr JetResult refused = -1;

// Ids without a fixed name get "Property" plus the number, so id 99 becomes "Property99" and every
// id still has a name of its own.
QString valueName(std::int32_t propId)
{
    switch (propId) {
    case JetConst::syncPropId: return QStringLiteral("Id");
    case JetConst::syncPropLogFile: return QStringLiteral("LogFile");
    case JetConst::syncPropIndirectDropbox: return QStringLiteral("IndirectDropbox");
    case JetConst::syncPropIndirectDropboxPwd: return QStringLiteral("IndirectDropboxPwd");
    case JetConst::syncPropIndirectInUse: return QStringLiteral("IndirectInUse");
    case JetConst::syncPropName: return QStringLiteral("Name");
    case JetConst::syncPropDefaultSchedule: return QStringLiteral("DefaultSchedule");
    case JetConst::syncPropHttpDropbox: return QStringLiteral("HttpDropbox");
    case JetConst::syncPropHttpDropboxPwd: return QStringLiteral("HttpDropboxPwd");
    case JetConst::syncPropInternetInUse: return QStringLiteral("InternetInUse");
    case JetConst::syncPropInternetServer: return QStringLiteral("InternetServer");
    case JetConst::syncPropFtpDropbox: return QStringLiteral("FtpDropbox");
    case JetConst::syncPropFormerDropboxes: return QStringLiteral("FormerDropboxes");
    default: return QStringLiteral("Property%1").arg(propId);
    }
}

// Opening without create can return null when the path is absent. With create, the values are
// refreshed so that the scan in Set sees entries already stored.
std::shared_ptr<Key> openKey(const QString& path, bool create)
{
    auto root = Key::create();
    root->setHandle(RegConstants::HKEY_LOCAL_MACHINE);
    if (!create)
        return root->OpenSubKey(path);   // values read from the store
    auto key = root->SubKeys()->Add(path);
    if (key)
        key->Values()->Refresh();
    return key;
}

// Managed replicas: one text value per path, named by a running number so that the order of adding is kept
// and paths that differ only in case stay apart.
QList<std::shared_ptr<Value>> managedValues(const std::shared_ptr<Key>& key)
{
    QList<std::shared_ptr<Value>> out;
    // A missing subkey gives an empty list, so Get then reports an empty string with success.
    if (!key)
        return out;
    // The unnamed default value and any value that is not text are skipped.
    for (const auto& entry : *key->Values())
        if (!entry.first.isEmpty() && entry.second->DataType() == RegConstants::REG_SZ)
            out << entry.second;
    return out;
}
} // namespace

JetResult Get(std::int32_t propId, QVariant& value)
{
    if (propId == JetConst::syncPropManagedReplicas) {
        // Paths are joined by a NUL character, so "a" and "b" become "a\0b". An empty list gives
        // an empty string.
        QStringList paths;
        const auto key = openKey(managedKey, false);   // held: its values read through it
        for (const auto& v : managedValues(key))
            paths << v->value().toString();
        value = paths.join(QChar(0));
        return JetConst::Success;
    }
    auto key = openKey(storeKey, false);
    auto item = key ? key->Values()->Item(valueName(propId)) : nullptr;
    const QVariant stored = item ? item->value() : QVariant();
    // A missing key or value leaves the caller's variant untouched.
    if (!stored.isValid())
        return propId == JetConst::syncPropId ? JetConst::errNoSynchronizerId : JetConst::errValueNotSet;
    // The caller's variant type is the requested type: an int variant asks for an int. An invalid
    // variant takes the stored type as it is.
    const int wanted = value.typeId();
    value = stored;
    if (wanted != QMetaType::UnknownType && wanted != stored.typeId())
        value.convert(QMetaType(wanted));
    return JetConst::Success;
}

JetResult Set(std::int32_t propId, const QVariant& value)
{
    if (propId == JetConst::syncPropManagedReplicas)
        return refused;
    if (propId == JetConst::syncPropManageReplica || propId == JetConst::syncPropUnmanageReplica) {
        const QString path = value.toString();
        auto key = openKey(managedKey, true);
        if (!key)
            return notWritable;
        const auto values = managedValues(key);
        std::shared_ptr<Value> found;
        // last holds the highest numeric name seen. A name that is not a number counts as 0. Paths
        // are compared exactly, including case.
        int last = 0;
        for (const auto& v : values) {
            last = std::max(last, v->Name().toInt());
            if (v->value().toString() == path)
                found = v;
        }
        if (propId == JetConst::syncPropManageReplica) {
            // Duplicate paths and empty paths are both refused.
            if (found || path.isEmpty())
                return refused;
            // The name is the next number, padded to 8 digits: with last at 7 it becomes
            // "00000008", so the names sort in the order the paths were added.
            key->Values()->Add(QStringLiteral("%1").arg(last + 1, 8, 10, QLatin1Char('0')), RegConstants::REG_SZ,
                               path);
        } else {
            // When a path appears more than once, found is the last match in scan order, and only
            // that one is removed.
            if (!found)
                return refused;
            key->Values()->Remove(found->Name());
        }
        return JetConst::Success;
    }
    std::int32_t type;
    // Only strings, ints and byte arrays are written. Any other type returns success without
    // touching the store.
    switch (value.typeId()) {
    case QMetaType::QString: type = RegConstants::REG_SZ; break;
    case QMetaType::Int: type = RegConstants::REG_DWORD; break;
    case QMetaType::QByteArray: type = RegConstants::REG_BINARY; break;
    default: return JetConst::Success;   // nothing sent
    }
    auto key = openKey(storeKey, true);
    if (!key)
        return notWritable;
    auto written = key->Values()->Add(valueName(propId), type, value);
    // The store reports nothing on a write: read it back to know.
    const QVariant back = written->value();
    // An empty byte array counts as written only when reading it back gives no value.
    if (type == RegConstants::REG_BINARY && value.toByteArray().isEmpty())
        return back.isValid() ? notWritable : JetConst::Success;
    return back.isValid() ? JetConst::Success : notWritable;
}

} // namespace Varnock::SynchronizerStore
