#include "fieldmedia.h"

#include "failurereason.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "regularfiles.h"
#include "savefile.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFormat = QStringLiteral("KRV field media state");
const QString kStateFolder = QStringLiteral("KRV_FieldMedia");

std::function<void(const QString&)>& renameObserver()
{
    static std::function<void(const QString&)> observer;
    return observer;
}

void step(const QString& name)
{
    if (renameObserver())
        renameObserver()(name);
}

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// What lstat says of a path: a regular file's size and time; size -1 for anything else.
FieldMedia::Stat statOf(const QString& path, bool* anything = nullptr)
{
    struct stat st {};
    FieldMedia::Stat out;
    const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (anything)
        *anything = there;
    if (there && S_ISREG(st.st_mode)) {
        out.size = st.st_size;
        out.sec = st.st_mtim.tv_sec;
        out.nsec = st.st_mtim.tv_nsec;
    }
    return out;
}

bool existsAtAll(const QString& path)
{
    bool there = false;
    statOf(path, &there);
    return there;
}

// The files of a tree as the folder passes see them: plain and hidden files, in the plain folders
// below (not hidden, not links, writable by their owner); by path below root.
void walk(const QString& root, const QString& within, QHash<QString, FieldMedia::Stat>* out)
{
    const QDir dir(root + within);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        const FieldMedia::Stat s = statOf(root + within + name);
        if (s.size >= 0)
            out->insert(within + name, s);
    }
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(root + within + name).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_mode & S_IWUSR))
            walk(root, within + name + QLatin1Char('/'), out);
    }
}

QHash<QString, FieldMedia::Stat> filesOf(const QString& root)
{
    QHash<QString, FieldMedia::Stat> out;
    walk(withSlash(root), QString(), &out);
    return out;
}

FieldMedia::Kind kindOf(const QString& relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return FieldMedia::Kind::Other;
    if (parts[0] == QLatin1String("photo"))
        return FieldMedia::Kind::Photo;
    if (parts[0] == QLatin1String("sketch"))
        return FieldMedia::Kind::Sketch;
    if (parts[0] == QLatin1String("video"))
        return FieldMedia::Kind::Video;
    return FieldMedia::Kind::Other;
}

QString folderPartOf(const QString& relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash + 1);
}

QString namePartOf(const QString& relativePath)
{
    return relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
}

// A path the state may name: below its folder, never out of it.
bool safeRelative(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString& p) {
        return p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..");
    });
}

QJsonArray statPair(const FieldMedia::Entry& e)
{
    return {double(e.office.size), double(e.office.sec), double(e.office.nsec),
            double(e.replica.size), double(e.replica.sec), double(e.replica.nsec)};
}

void syncFolderOf(const QString& file)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(file).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

KrvError fileError(const QString& words, const QString& file, int error)
{
    KrvError e(ErrNo::PermissionDenied, words + QStringLiteral(": ") + SystemErrorReason(error, file));
    e.setFile(file, error);
    return e;
}

// A copy of from under to, on the disk before it takes the name, with from's time; where the
// file system has no second names for a file (a FAT stick).
void copyBeside(const QString& from, const QString& to)
{
    const QString temp = to + QStringLiteral(".krv-copy");
    QFile in;
    if (!OpenRegularFile(in, from))
        throw fileError(QStringLiteral("The file %1 could not be read").arg(from), from, errno ? errno : EIO);
    const QByteArray tempName = QFile::encodeName(temp);
    const int out = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        throw fileError(QStringLiteral("The file %1 could not be written").arg(temp), temp, errno);
    auto fail = [&](int error) {
        ::close(out);
        ::unlink(tempName.constData());
        return fileError(QStringLiteral("The file %1 could not be written").arg(temp), temp, error);
    };
    for (;;) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                throw fail(EIO);
            break;
        }
        for (qsizetype done = 0; done < chunk.size();) {
            const ssize_t w = ::write(out, chunk.constData() + done, size_t(chunk.size() - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw fail(errno);
            }
            done += w;
        }
    }
    const FieldMedia::Stat s = statOf(from);
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(s.sec), long(s.nsec)}};
    if (::futimens(out, times) != 0 || ::fsync(out) != 0)
        throw fail(errno);
    ::close(out);
    // Never over a file that appeared meanwhile.
    if (!QFile::rename(temp, to)) {
        QFile::remove(temp);
        throw fileError(QStringLiteral("The file %1 could not be made").arg(to), to, EEXIST);
    }
}

}  // namespace

using Stat = FieldMedia::Stat;

FieldMedia::FieldMedia(const QString& replicaPath)
    : m_replicaPath(replicaPath), m_replica(QStringLiteral("krv-fieldmedia"))
{
    m_replica.open(replicaPath);
    // The replica's identifier stays when the stick is mounted elsewhere; a file without one (never
    // the case for a member of the set) is known by its path.
    QString id = m_replica.scalar(QStringLiteral("SELECT replica_guid FROM repl_info")).toString();
    if (id.isEmpty())
        id = QString::fromLatin1(QCryptographicHash::hash(QFileInfo(replicaPath).absoluteFilePath().toUtf8(),
                                                          QCryptographicHash::Sha1)
                                     .toHex());
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9{}_-]"));
    id.replace(unsafe, QStringLiteral("_"));
    m_statePath = ProgramFile(kStateFolder + QLatin1Char('/') + id + QStringLiteral(".json"));
}

FieldMedia::~FieldMedia()
{
    close();
}

void FieldMedia::setRenameObserver(std::function<void(const QString&)> observer)
{
    renameObserver() = std::move(observer);
}

void FieldMedia::close()
{
    if (m_replica.isOpen())
        m_replica.close();
}

int FieldMedia::renamedTotal() const
{
    return m_renamed[0] + m_renamed[1] + m_renamed[2] + m_renamed[3];
}

QString FieldMedia::replicaFolderOf(const QString& key) const
{
    return GetFolderPart(m_replicaPath) + key + QLatin1Char('/');
}

void FieldMedia::load()
{
    m_state.clear();
    m_pending.clear();
    QFile f(m_statePath);
    if (!f.exists())
        return;  // no run has kept one yet: nothing is known
    if (!f.open(QIODevice::ReadOnly))
        throw fileError(QStringLiteral("The file %1 could not be read").arg(m_statePath), m_statePath, EACCES);
    const QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
    // A state this version cannot read (damaged, or from a later version) knows nothing.
    if (top.value(QStringLiteral("format")).toString() != kFormat ||
        top.value(QStringLiteral("version")).toInt() != kStateVersion)
        return;
    const QJsonObject folders = top.value(QStringLiteral("folders")).toObject();
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
        if (!safeRelative(folder.key()))
            continue;
        QHash<QString, Entry>& files = m_state[folder.key()];
        const QJsonObject entries = folder.value().toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QJsonArray a = it.value().toArray();
            if (a.size() != 6 || !safeRelative(it.key()))
                continue;
            Entry e;
            e.office = {qint64(a[0].toDouble()), qint64(a[1].toDouble()), qint64(a[2].toDouble())};
            e.replica = {qint64(a[3].toDouble()), qint64(a[4].toDouble()), qint64(a[5].toDouble())};
            files.insert(it.key(), e);
        }
    }
    for (const QJsonValue& v : top.value(QStringLiteral("renames")).toArray()) {
        const QJsonObject o = v.toObject();
        Rename r{o.value(QStringLiteral("folder")).toString(), o.value(QStringLiteral("inspection")).toInt(),
                 o.value(QStringLiteral("from")).toString(), o.value(QStringLiteral("to")).toString()};
        if (safeRelative(r.key) && safeRelative(r.from) && safeRelative(r.to) && r.from != r.to &&
            folderPartOf(r.from) == folderPartOf(r.to))
            m_pending << r;
    }
}

QByteArray FieldMedia::stateBytes() const
{
    QJsonObject folders;
    for (auto folder = m_state.begin(); folder != m_state.end(); ++folder) {
        QJsonObject files;
        for (auto it = folder.value().begin(); it != folder.value().end(); ++it)
            files.insert(it.key(), statPair(it.value()));
        folders.insert(folder.key(), files);
    }
    QJsonArray renames;
    for (const Rename& r : m_pending)
        renames.append(QJsonObject{{QStringLiteral("folder"), r.key},
                                   {QStringLiteral("inspection"), r.inspectionId},
                                   {QStringLiteral("from"), r.from},
                                   {QStringLiteral("to"), r.to}});
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), kFormat},
                                     {QStringLiteral("version"), kStateVersion},
                                     {QStringLiteral("folders"), folders},
                                     {QStringLiteral("renames"), renames}})
        .toJson(QJsonDocument::Compact);
}

void FieldMedia::writeState()
{
    QString failure;
    if (!save(&failure, true))
        throw FileWriteError(failure);
}

bool FieldMedia::save(QString* failure, bool always)
{
    // A run that finished no folder pair has nothing new to keep.
    if (m_done.isEmpty() && !always)
        return true;
    const QString folder = QFileInfo(m_statePath).path();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        *failure = FileNotWrittenText(m_statePath, PlainFileReason(errno ? errno : EACCES));
        return false;
    }
    return SaveFileBytes(m_statePath, stateBytes(), failure);
}

void FieldMedia::begin(FolderSync& report)
{
    load();
    if (m_pending.isEmpty())
        return;
    const QVector<Rename> left = m_pending;
    for (const Rename& r : left) {
        finish(r, report, true);
        m_pending.removeFirst();
    }
    writeState();
}

QSet<QString> FieldMedia::namesInRows(const Connection& conn, qint32 inspectionId, Kind kind) const
{
    QString sql;
    switch (kind) {
    case Kind::Photo:
    case Kind::Sketch: {
        const QString sketch = kind == Kind::Sketch ? QStringLiteral(" AND FieldSketch <> 0") : QStringLiteral(" AND FieldSketch = 0");
        sql = QStringLiteral("SELECT ImagePath FROM ImagePaths WHERE InspectionID = ?") + sketch +
              QStringLiteral(" UNION SELECT ImagePath FROM ImagePathsPosted WHERE InspectionID = ?") + sketch;
        break;
    }
    case Kind::Video:
        sql = QStringLiteral("SELECT VideoFile FROM Videos WHERE InspectionID = ? "
                             "UNION SELECT VideoFile FROM VideosPosted WHERE InspectionID = ?");
        break;
    case Kind::Other:
        return {};
    }
    QSet<QString> names;
    const RowSet rs = conn.query(sql, {inspectionId, inspectionId});
    for (int i = 0; i < rs.count(); ++i)
        names.insert(rs.value(i, 0).toString());
    return names;
}

void FieldMedia::moveRows(const Rename& r)
{
    const Kind kind = kindOf(r.from);
    const QString from = namePartOf(r.from);
    const QString to = namePartOf(r.to);
    const QVariantList binds{to, r.inspectionId, from};
    TxGuard guard(m_replica);
    switch (kind) {
    case Kind::Photo:
    case Kind::Sketch: {
        const QString sketch = kind == Kind::Sketch ? QStringLiteral(" AND FieldSketch <> 0") : QStringLiteral(" AND FieldSketch = 0");
        for (const QString& table : {QStringLiteral("ImagePaths"), QStringLiteral("ImagePathsPosted")})
            m_replica.exec(QStringLiteral("UPDATE %1 SET ImagePath = ? WHERE InspectionID = ? AND ImagePath = ?").arg(table) +
                               sketch,
                           binds);
        break;
    }
    case Kind::Video:
        for (const QString& table : {QStringLiteral("Videos"), QStringLiteral("VideosPosted")})
            m_replica.exec(QStringLiteral("UPDATE %1 SET VideoFile = ? WHERE InspectionID = ? AND VideoFile = ?").arg(table),
                           binds);
        break;
    case Kind::Other:
        break;
    }
    guard.commit();
}

void FieldMedia::tell(FolderSync& report, const Rename& r, bool resumed)
{
    report.addReportLine(QStringLiteral("RENAME"),
                         QStringLiteral("%1/%2 -> %3 (the replica's file; %4)")
                             .arg(r.key, r.from, namePartOf(r.to),
                                  resumed ? QStringLiteral("finished from a run that was stopped")
                                          : QStringLiteral("the office holds another file of that name")),
                         QStringLiteral("B"));
}

// The file gets its new name beside the old one, the rows follow, the old name goes. False when
// there was nothing to finish (both names gone, or a different file under the new one).
bool FieldMedia::finish(const Rename& r, FolderSync& report, bool resumed)
{
    const QString base = replicaFolderOf(r.key);
    const QString from = base + r.from;
    const QString to = base + r.to;
    const QString temp = to + QStringLiteral(".krv-copy");
    if (statOf(temp).size >= 0)
        QFile::remove(temp);  // a copy a stopped run left unfinished
    const bool fromThere = statOf(from).size >= 0;
    const bool toThere = existsAtAll(to);
    if (fromThere && !toThere) {
        const QByteArray f = QFile::encodeName(from);
        const QByteArray t = QFile::encodeName(to);
        if (::link(f.constData(), t.constData()) != 0) {
            const int why = errno;
            if (why != EPERM && why != EXDEV && why != EOPNOTSUPP && why != EMLINK && why != ENOSYS)
                throw fileError(QStringLiteral("The file %1 could not be kept as %2").arg(from, namePartOf(r.to)), to,
                                why);
            copyBeside(from, to);
        }
        syncFolderOf(to);
        step(QStringLiteral("linked"));
    } else if (fromThere && toThere) {
        if (!SameFileContent(from, to))
            return false;
    } else if (!toThere) {
        return false;
    }
    moveRows(r);
    step(QStringLiteral("rows"));
    if (fromThere) {
        if (!QFile::remove(from))
            throw fileError(QStringLiteral("The file %1 could not be removed").arg(from), from, errno ? errno : EACCES);
        syncFolderOf(from);
    }
    tell(report, r, resumed);
    ++m_renamed[int(kindOf(r.from))];
    return true;
}

void FieldMedia::prepare(const QString& key, qint32 inspectionId, const QString& officeFolder,
                         const QString& replicaFolder, FolderSync& report)
{
    m_current = Pair{key, inspectionId, withSlash(officeFolder), withSlash(replicaFolder), {}, {}, {}};
    Pair& pair = m_current;
    const QHash<QString, Stat> office = filesOf(pair.office);
    const QHash<QString, Stat> replica = filesOf(pair.replica);
    const QHash<QString, Entry> last = m_state.value(key);
    using FileChoice = FolderSync::FileChoice;
    QStringList clashes;
    for (auto it = office.begin(); it != office.end(); ++it) {
        const auto r = replica.find(it.key());
        if (r == replica.end())
            continue;
        const QString& rel = it.key();
        const auto e = last.find(rel);
        const bool officeKept = e != last.end() && e->office == it.value();
        const bool replicaKept = e != last.end() && e->replica == r.value();
        if ((officeKept && replicaKept) ||
            (it->size == r->size && SameFileContent(pair.office + rel, pair.replica + rel))) {
            // Alike, whatever their times say: neither is copied.
            pair.same.insert(rel);
            pair.outward.insert(rel, FileChoice::Leave);
            pair.homeward.insert(rel, FileChoice::Leave);
        } else if (officeKept) {
            // Changed in the field only: the field's goes to the office, even when older.
            pair.outward.insert(rel, FileChoice::Leave);
            pair.homeward.insert(rel, FileChoice::Copy);
        } else if (replicaKept) {
            pair.outward.insert(rel, FileChoice::Copy);
            pair.homeward.insert(rel, FileChoice::Leave);
        } else {
            clashes << rel;
        }
    }
    if (clashes.isEmpty())
        return;
    std::sort(clashes.begin(), clashes.end());

    // The replica's file takes the first name that no file of either side has, and that no row of
    // either database names (a row may name a file that is not there yet); or one the office holds
    // with this very content, as storing reuses a file of the same content.
    QHash<int, std::pair<QSet<QString>, QSet<QString>>> rowNames;  // the office's, the replica's
    QSet<QString> chosen;
    QVector<Rename> renames;
    for (const QString& rel : clashes) {
        const Kind kind = kindOf(rel);
        if (!rowNames.contains(int(kind)))
            rowNames.insert(int(kind), {namesInRows(gConn, inspectionId, kind), namesInRows(m_replica, inspectionId, kind)});
        const auto& [officeNamed, replicaNamed] = rowNames[int(kind)];
        const QString folder = folderPartOf(rel);
        const QString name = namePartOf(rel);
        for (int n = 2;; ++n) {
            const QString candidate = folder + NumberedFileName(name, n);
            const QString bare = namePartOf(candidate);
            if (chosen.contains(candidate) || replicaNamed.contains(bare) || existsAtAll(pair.replica + candidate))
                continue;
            if (officeNamed.contains(bare) || existsAtAll(pair.office + candidate)) {
                if (!SameFileContent(pair.replica + rel, pair.office + candidate))
                    continue;
                pair.same.insert(candidate);
                pair.outward.insert(candidate, FileChoice::Leave);
                pair.homeward.insert(candidate, FileChoice::Leave);
            }
            chosen.insert(candidate);
            renames << Rename{key, inspectionId, rel, candidate};
            break;
        }
    }
    // Noted before anything is renamed, so a run stopped half way is finished by the next.
    m_pending += renames;
    writeState();
    for (const Rename& r : renames) {
        finish(r, report, false);
        m_pending.removeFirst();
    }
    writeState();
}

FolderSync::FileChoice FieldMedia::outward(const QString& relativePath) const
{
    return m_current.outward.value(relativePath, FolderSync::FileChoice::ByRule);
}

FolderSync::FileChoice FieldMedia::homeward(const QString& relativePath) const
{
    return m_current.homeward.value(relativePath, FolderSync::FileChoice::ByRule);
}

void FieldMedia::passesDone()
{
    const QHash<QString, Stat> office = filesOf(m_current.office);
    const QHash<QString, Stat> replica = filesOf(m_current.replica);
    const QHash<QString, Entry> last = m_state.value(m_current.key);
    QHash<QString, Entry> files;
    for (auto it = office.begin(); it != office.end(); ++it) {
        const auto r = replica.find(it.key());
        if (r == replica.end())
            continue;
        // A copy keeps its source's time: the same size and second is the same file. What the passes
        // left apart (a copy that failed) keeps what was known of it, so a change of one side still
        // goes across next time.
        if (it->size == r->size && (it->sec == r->sec || m_current.same.contains(it.key())))
            files.insert(it.key(), Entry{it.value(), r.value()});
        else if (last.contains(it.key()))
            files.insert(it.key(), last.value(it.key()));
    }
    m_state[m_current.key] = files;
    m_done << m_current;
}

QStringList FieldMedia::filesNotAcross() const
{
    QStringList out;
    for (const Pair& pair : m_done) {
        for (Kind kind : {Kind::Photo, Kind::Sketch, Kind::Video}) {
            const QString folder = kind == Kind::Photo    ? QStringLiteral("photo/")
                                   : kind == Kind::Sketch ? QStringLiteral("sketch/")
                                                          : QStringLiteral("video/");
            const QSet<QString> office = namesInRows(gConn, pair.inspectionId, kind);
            const QSet<QString> replica = namesInRows(m_replica, pair.inspectionId, kind);
            // A name only one database has is one the exchange brings to the other: its file must be
            // there first, alike. What both name was there before this run, whatever it holds.
            QStringList travelling = (office - replica).values() + (replica - office).values();
            std::sort(travelling.begin(), travelling.end());
            for (const QString& name : travelling) {
                if (!IsPlainFolderName(name))
                    continue;
                const bool fromOffice = office.contains(name);
                const Stat own = statOf((fromOffice ? pair.office : pair.replica) + folder + name);
                const Stat other = statOf((fromOffice ? pair.replica : pair.office) + folder + name);
                if (own.size >= 0 && other.size != own.size)
                    out << pair.key + QLatin1Char('/') + folder + name;
            }
        }
    }
    return out;
}
