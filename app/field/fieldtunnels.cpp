#include "fieldtunnels.h"

#include "dbinventory.h"
#include "failurereason.h"
#include "fieldcommon.h"
#include "foldermerge.h"
#include "groupshare.h"
#include "helpers.h"
#include "mediafiles.h"
#include "regularfiles.h"
#include "modkrv.h"
#include "sticknames.h"
#include "tunnelmarker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPassing = QStringLiteral(".krv-move");

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// A real folder, not a link to one.
bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names that differ only in case are one name (a stick folds case).
QString fold(const QString& name)
{
    return name.toCaseFolded();
}

KrvError fileError(const QString& words, const QString& file, int error)
{
    KrvError e(ErrNo::PermissionDenied, words + QStringLiteral(": ") + SystemErrorReason(error, file));
    e.setFile(file, error);
    return e;
}

QHash<qint32, QString> tunnelNames(const Connection& conn)
{
    QHash<qint32, QString> out;
    const RowSet rs = conn.query(QStringLiteral("SELECT TunnelID, TunnelName FROM Tunnels"));
    for (int i = 0; i < rs.count(); ++i)
        out.insert(rs.toInt(i, QStringLiteral("TunnelID")), rs.value(i, QStringLiteral("TunnelName")).toString());
    return out;
}

// A tunnel other than tunnel whose name in names is name, whatever the case; 0 when none.
qint32 namedBy(const QHash<qint32, QString>& names, qint32 tunnel, const QString& name)
{
    const QString folded = fold(name);
    for (auto it = names.begin(); it != names.end(); ++it)
        if (it.key() != tunnel && fold(*it) == folded)
            return it.key();
    return 0;
}

void moveEntry(const QString& from, const QString& to)
{
    // Both folders walked to without following a link below a folder others may change.
    if (!MoveSiteEntry(from, to))
        throw fileError(QStringLiteral("The file %1 could not be moved to %2").arg(from, to), from, errno);
}

// What happened, as the user is told it: a tunnel renamed (from is a name a database gave it), or a
// folder renamed by hand that says it is the tunnel's (from is only the folder's name).
QString cannotFollow(const QString& from, const QString& to, const QString& taken, const QString& own,
                     bool renamed = true)
{
    if (!renamed)
        return QStringLiteral("The folder %1 says it is the folder of the tunnel %2, but the folder %3 already holds "
                              "files, so %1 cannot take the tunnel's name.\nMove the files of %3 into %1 if they are "
                              "this tunnel's, or elsewhere if not, then synchronize again.")
            .arg(QDir::toNativeSeparators(own), to, QDir::toNativeSeparators(taken));
    return QStringLiteral("The tunnel %1 was renamed %2, but the folder %3 already holds files, so the tunnel's "
                          "folder %4 cannot take the new name.\nMove the files of %3 into %4 if they are this "
                          "tunnel's, or elsewhere if not, then synchronize again.")
        .arg(from, to, QDir::toNativeSeparators(taken), QDir::toNativeSeparators(own));
}

// The question that offers to merge taken into own.
QString mergeQuestion(const QString& from, const QString& to, const QString& taken, const QString& own,
                      bool renamed = true)
{
    return cannotFollow(from, to, taken, own, renamed).section(QLatin1Char('\n'), 0, 0) +
           QStringLiteral("\n\nMerge the two? The files of %1 are moved into %2; one whose name %2 already holds "
                          "with other content takes a new name.\nNo leaves both folders as they are.")
               .arg(QDir::toNativeSeparators(taken), QDir::toNativeSeparators(own));
}

// A stored name is judged before it names a folder.
QString plainOr(const QString& name, const QString& otherwise)
{
    return IsPlainFolderName(name) ? name : otherwise;
}

// Merges taken into own where a merge of it into this tunnel was begun and stopped, or the user
// says so now; every move checked before the first (foldermerge.h). False when not merged, with
// why the merge was refused in *why ("" when it was not asked for).
bool mergeWhenAsked(const QString& taken, const QString& own, const QString& theirs, const QString& identity,
                    const QString& question, const FieldTunnels::MayMerge& mayMerge, FolderSync& report,
                    const std::function<void(const QString&)>& step, QString* why)
{
    why->clear();
    if (!mayMerge)
        return false;
    const FolderMerge::Plan plan = FolderMerge::plan(taken, own, theirs);
    if (!plan.problem.isEmpty()) {
        *why = plan.problem;
        return false;
    }
    const bool begun = !identity.isEmpty() && FolderMerge::begunInto(taken) == identity;
    if (!begun && !mayMerge(question))
        return false;
    if (begun)
        report.addReportLine(QStringLiteral("MERGE FOLDER"),
                             QStringLiteral("%1 -> %2 (finishing the merge an earlier run began)")
                                 .arg(QDir::cleanPath(taken), QDir::cleanPath(own)),
                             QStringLiteral("B"));
    FolderMerge::run(plan, identity, report, step);
    return true;
}

// The new name's folder is another tunnel's: it stays that tunnel's.
QString anotherTunnels(const QString& from, const QString& to, const QString& taken, const QString& other,
                       bool stuck)
{
    if (stuck)
        return QStringLiteral("The tunnel %1 was renamed %2, but the folder %3 is still the tunnel %4's, whose "
                              "folder could not take its own new name.\nMend what is said of the tunnel %4, then "
                              "synchronize again.")
            .arg(from, to, QDir::toNativeSeparators(taken), other);
    return QStringLiteral("The tunnel %1 was renamed %2, but the folder %3 is the tunnel %4's: both tunnels are "
                          "named %2 now.\nGive one of them another name, then synchronize again.")
        .arg(from, to, QDir::toNativeSeparators(taken), other);
}

// A link (or a file) where a tunnel's folder is expected: told, never followed or merged.
QString notAFolder(const QString& path)
{
    return QStringLiteral("The tunnel folder %1 is a link to another place, or no folder: it is not used.\nRemove it "
                          "or give it another name, then synchronize again.")
        .arg(QDir::toNativeSeparators(path));
}

// Both files are regular files of the same bytes (each reached without following a link).
bool sameFile(const QString& a, const QString& b)
{
    const int fa = OpenOwnCopySource(a);
    if (fa < 0)
        return false;
    const int fb = OpenOwnCopySource(b);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    struct stat sa {}, sb {};
    bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    QByteArray ba(1 << 16, Qt::Uninitialized), bb(1 << 16, Qt::Uninitialized);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), size_t(ba.size()));
        const ssize_t nb = na > 0 ? ::read(fb, bb.data(), size_t(na)) : na;
        if (na <= 0 || nb != na) {
            same = na == 0 && nb == 0;
            break;
        }
        same = std::memcmp(ba.constData(), bb.constData(), size_t(na)) == 0;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

}  // namespace

// One database's tunnels as the run read them.
struct FieldTunnels::Db {
    QString set;
    QString former;  // the database's own identity its markers named before it made replicas ("" none)
    bool earliest = false;  // a marker in the earliest form may be the database's own (TunnelReadsEarliestMarkers)
    QHash<qint32, QString> names;
    QHash<qint32, QString> ids;    // tunnel -> what its marker names ("" none)
    QHash<QString, qint32> owner;  // the same, the other way
    std::optional<QSet<QString>> removed;
};

// One tree's root as the run read it, kept true by every move, mark and merge of the run.
struct FieldTunnels::Side {
    QHash<QString, QString> marks;  // real folder -> what its marker names ("" none)
    QStringList entries;            // every entry of the root, links and files too
};

// One tree as a step of it works on: its database's tunnels, the other's, and which identities
// only the other has.
struct FieldTunnels::Tree {
    bool office = false;
    QString root;
    const Db* own = nullptr;
    const Db* other = nullptr;
    QSet<QString> elsewhere;  // identities only the other database has
    QSet<QString> blocked;    // identities whose folder is not to be told apart
    QStringList blocking;     // told before the exchange too
    FolderSync* report = nullptr;
    QString side() const { return office ? QStringLiteral("the office's folder") : QStringLiteral("the replica's folder"); }
};

struct FieldTunnels::Move {
    qint32 id;
    QString identity;
    QString from;
    QString to;
    QString origin;  // the name it is told by ("" for a passing name)
};

FieldTunnels::FieldTunnels(Host host) : m_host(std::move(host)) {}
FieldTunnels::~FieldTunnels() = default;

void FieldTunnels::forgetDatabases()
{
    m_db[0].reset();
    m_db[1].reset();
}

const FieldTunnels::Db& FieldTunnels::db(bool office) const
{
    std::unique_ptr<Db>& d = m_db[office];
    if (!d) {
        const Connection& conn = office ? gConn : *m_host.replica;
        d = std::make_unique<Db>();
        d->set = TunnelSetOf(conn);
        d->former = TunnelFormerSetOf(conn);
        d->earliest = TunnelReadsEarliestMarkers(conn);
        d->names = tunnelNames(conn);
        d->ids = TunnelIdentities(conn);
        for (auto it = d->ids.begin(); it != d->ids.end(); ++it)
            if (!it->isEmpty())
                d->owner.insert(*it, it.key());
        d->removed = RemovedTunnelIdentities(conn);
        if (m_firstNames[office].isEmpty())
            m_firstNames[office] = d->names;
    }
    return *d;
}

// A marker may name a tunnel of either database, or one removed from either. When a database
// keeps no list of its removed tunnels, any marker of the run's set may be a removed tunnel's.
bool FieldTunnels::known(const QString& key) const
{
    if (key.isEmpty())
        return false;
    const Db& office = db(true);
    const Db& replica = db(false);
    if (office.owner.contains(key) || replica.owner.contains(key))
        return true;
    if (!office.removed || !replica.removed) {
        const QString set = office.set.isEmpty() ? replica.set : office.set;
        return set.isEmpty() ? IsEarlierMarker(key) : key.startsWith(set + QLatin1Char(':'));
    }
    return office.removed->contains(key) || replica.removed->contains(key);
}

FieldTunnels::Side& FieldTunnels::side(bool office) const
{
    std::unique_ptr<Side>& s = m_side[office];
    if (!s) {
        s = std::make_unique<Side>();
        const QString root = rootOf(office);
        s->entries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // Each marker is read once; one an earlier version wrote (where the tree's database may
        // have written it: TunnelReadsEarliestMarkers), or one naming the database's own identity
        // from before it made replicas, names the set of the tree's database, and is written again
        // naming the set (where the disk lets it: else it is read so again).
        const QString set = db(office).set;
        const QString former = db(office).former;
        const bool earliest = db(office).earliest;
        for (const QString& name : s->entries) {
            if (!isRealFolder(root + name))
                continue;
            const QString raw = ReadTunnelMarker(root + name);
            const QString key = MarkerKeyIn(raw, set, former, earliest);
            s->marks.insert(name, key);
            if (key != raw && !set.isEmpty() && known(key)) {
                try {
                    WriteTunnelMarker(root + name, key);
                } catch (const KrvError&) {
                }
            }
        }
    }
    return *s;
}

QString FieldTunnels::markOf(bool office, const QString& folder) const
{
    const QString key = side(office).marks.value(folder);
    return known(key) ? key : QString();
}

QHash<QString, QString> FieldTunnels::marks(bool office) const
{
    QHash<QString, QString> out = side(office).marks;
    for (auto it = out.begin(); it != out.end(); ++it)
        if (!known(*it))
            it->clear();
    return out;
}

QString FieldTunnels::folderMarked(bool office, const QString& key) const
{
    if (!known(key))
        return QString();
    const QHash<QString, QString>& all = side(office).marks;
    QString first;
    for (auto it = all.begin(); it != all.end(); ++it)
        if (*it == key && (first.isEmpty() || it.key() < first))
            first = it.key();
    return first;
}

QString FieldTunnels::entryAt(bool office, const QString& name, const QString& except) const
{
    const QStringList& entries = side(office).entries;
    if (name != except && entries.contains(name))
        return name;
    const QString folded = fold(name);
    for (const QString& e : entries)
        if (fold(e) == folded && e != except && fold(e) != fold(except))
            return e;
    return QString();
}

// A free name for a folder to pass through or be set aside under: no entry's, no tunnel's.
QString FieldTunnels::freeName(bool office, const QString& base, const QString& first, const QString& more) const
{
    for (int k = 1;; ++k) {
        // A long tunnel name is cut so the name still fits the file system's limit.
        const QString suffix = k == 1 ? first : more.arg(k);
        const QString candidate = CutToBytes(base, kMaxFileNameBytes - suffix.toUtf8().size()) + suffix;
        if (entryAt(office, candidate).isEmpty() && !namedBy(db(true).names, 0, candidate) &&
            !namedBy(db(false).names, 0, candidate))
            return candidate;
    }
}

void FieldTunnels::moveFolder(bool office, const QString& from, const QString& to, bool told)
{
    if (told && m_host.step)
        m_host.step(QStringLiteral("folder"));
    moveEntry(rootOf(office) + from, rootOf(office) + to);
    Side& s = side(office);
    s.entries.removeAll(from);
    s.entries.removeAll(to);
    s.entries << to;
    s.marks.insert(to, s.marks.take(from));
    if (told && m_host.step)
        m_host.step(QStringLiteral("folder moved"));
    if (m_host.moved)
        m_host.moved(office, from, to);
}

void FieldTunnels::writeMark(bool office, const QString& folder, const QString& key)
{
    WriteTunnelMarker(rootOf(office) + folder, key);
    Side& s = side(office);
    s.marks.insert(folder, key);
    if (!s.entries.contains(folder))
        s.entries << folder;
}

void FieldTunnels::dropMark(bool office, const QString& folder)
{
    RemoveTunnelMarker(rootOf(office) + folder);
    side(office).marks[folder] = QString();
}

void FieldTunnels::folderGone(bool office, const QString& folder)
{
    Side& s = side(office);
    s.marks.remove(folder);
    s.entries.removeAll(folder);
}

QStringList FieldTunnels::follow(FolderSync& report, const MayMerge& mayMerge, bool beforeExchange)
{
    QStringList problems = followTree(true, report, mayMerge, beforeExchange);
    problems << followTree(false, report, mayMerge, beforeExchange);
    if (!beforeExchange)
        return problems;
    // A link (or a file) under a name the exchange may give a tunnel's folder is never followed: the
    // run stops before anything is exchanged.
    const QHash<qint32, QString>& office = db(true).names;
    const QHash<qint32, QString>& replica = db(false).names;
    for (auto it = office.begin(); it != office.end(); ++it) {
        const QString there = replica.value(it.key());
        if (there.isEmpty() || there == *it || !IsPlainFolderName(there) || !IsPlainFolderName(*it))
            continue;
        for (const auto& [inOffice, name] : {std::pair{true, there}, std::pair{false, *it}}) {
            const QString entry = entryAt(inOffice, name);
            if (!entry.isEmpty() && !isRealFolder(rootOf(inOffice) + entry))
                problems << notAFolder(rootOf(inOffice) + entry);
        }
    }
    problems.removeDuplicates();
    return problems;
}

// Before the exchange a folder that cannot follow yet stays where it is (the passes find it by
// its marker) and nothing is merged: the exchange may change the name again. Only folders that
// cannot be told apart stop the run then.
QStringList FieldTunnels::followTree(bool office, FolderSync& report, const MayMerge& askMerge, bool before)
{
    Tree t = readTree(office, report);
    QStringList problems = settleCopies(t);
    markByName(t);
    runMoves(t, planMoves(t), before ? MayMerge() : askMerge, problems);
    return t.blocking + (before ? QStringList() : problems);
}

FieldTunnels::Tree FieldTunnels::readTree(bool office, FolderSync& report)
{
    Tree t;
    t.office = office;
    t.root = rootOf(office);
    t.own = &db(office);
    t.other = &db(!office);
    t.report = &report;
    for (auto it = t.other->owner.begin(); it != t.other->owner.end(); ++it)
        if (!t.own->owner.contains(it.key()))
            t.elsewhere.insert(it.key());
    return t;
}

// Two folders marked alike: the one under its tunnel's name stays its, a copy is paired by name.
QStringList FieldTunnels::settleCopies(Tree& t)
{
    QHash<QString, QStringList> byIdentity;
    const QHash<QString, QString> all = marks(t.office);
    for (auto it = all.begin(); it != all.end(); ++it)
        if (!it->isEmpty())
            byIdentity[*it] << it.key();
    for (auto it = byIdentity.begin(); it != byIdentity.end(); ++it) {
        if (it->size() < 2)
            continue;
        QStringList folders = *it;
        folders.sort();
        const qint32 id = t.own->owner.value(it.key());
        // A removed tunnel's folders are no live tunnel's to pair: a copy of one (kept by a user) waits on nothing.
        if (!id && !t.other->owner.contains(it.key()))
            continue;
        const QString want = id ? t.own->names.value(id) : t.other->names.value(t.other->owner.value(it.key()));
        const auto keep = std::find_if(folders.begin(), folders.end(), [&](const QString& f) { return fold(f) == fold(want); });
        if (keep == folders.end()) {
            t.blocked.insert(it.key());
            QStringList shown;
            for (const QString& f : folders)
                shown << QDir::toNativeSeparators(t.root + f);
            t.blocking << QStringLiteral("The folders %1 all say they are the folder of the tunnel %2: one was copied "
                                         "from another.\nGive the tunnel's own folder the name %2, or move the copies "
                                         "elsewhere, then synchronize again.")
                              .arg(shown.join(QStringLiteral(", ")), want.isEmpty() ? QStringLiteral("(removed)") : want);
            continue;
        }
        for (const QString& f : folders) {
            if (f == *keep)
                continue;
            dropMark(t.office, f);
            t.report->addReportLine(QStringLiteral("COPY"),
                                    QStringLiteral("%1 is a copy of the folder %2: paired by its name (%3)").arg(f, *keep, t.side()),
                                    QStringLiteral("B"));
        }
    }
    return QStringList();
}

// A folder without a marker is the tunnel's its own database names so. So is a folder under a
// live tunnel's name whose marker names a tunnel either database removed, where the live tunnel
// has no marked folder and the folder holds the live tunnel's own pictures (a removed tunnel's
// folder copied into it): the databases outweigh the marker. It is marked again, and told. A
// removed tunnel's folder under a name given again to a new tunnel stays the removed tunnel's.
void FieldTunnels::markByName(Tree& t)
{
    QList<qint32> ids = t.own->names.keys();
    std::sort(ids.begin(), ids.end());
    for (const qint32 id : ids) {
        const QString identity = t.own->ids.value(id);
        const QString name = t.own->names.value(id);
        if (identity.isEmpty() || !IsPlainFolderName(name) || !folderMarked(t.office, identity).isEmpty() ||
            t.blocked.contains(identity))
            continue;
        const QString there = entryAt(t.office, name);
        const Side& s = side(t.office);
        if (there.isEmpty() || !s.marks.contains(there))
            continue;
        const QString mark = markOf(t.office, there);
        if (mark.isEmpty()) {
            writeMark(t.office, there, identity);
            continue;
        }
        // The marker's tunnel was removed from either database (the removal may not be exchanged yet).
        const bool removed = (!t.own->owner.contains(mark) && !t.other->owner.contains(mark)) ||
                             (t.own->removed && t.own->removed->contains(mark)) ||
                             (t.other->removed && t.other->removed->contains(mark));
        if (!removed || folderMarked(t.office, mark) != there)
            continue;
        const QString removedOnly = ownPictureIn(t, id, there);
        if (removedOnly.isEmpty())
            continue;
        writeMark(t.office, there, identity);
        t.report->addReportLine(QStringLiteral("MARK"),
                                QStringLiteral("%1 held the marker of a removed tunnel, but holds the tunnel %2's "
                                               "pictures (%3): it is that tunnel's folder again (%4)")
                                    .arg(there, name, removedOnly, t.side()),
                                QStringLiteral("B"));
    }
}

// A picture of the live tunnel's own in the folder under its name that holds a removed tunnel's
// marker, as "<year>/<kind>/<name>"; "" when none. Where the other tree has a folder of the tunnel
// (marked so, or unmarked under its name), a picture its rows name counts only when it is byte for
// byte the one in that folder, or when no row of the other database names it (stored on this side
// since the last exchange): a removed tunnel's picture of the same year, kind and name is none of
// the new tunnel's. Where the other tree has none, or one marked alike (merged by hand there too),
// the rows decide alone.
QString FieldTunnels::ownPictureIn(const Tree& t, qint32 id, const QString& folder) const
{
    const QString identity = t.own->ids.value(id);
    const qint32 otherId = t.other->owner.value(identity);
    QString partner = folderMarked(!t.office, identity);
    if (partner.isEmpty()) {
        const QString name = otherId ? t.other->names.value(otherId) : t.own->names.value(id);
        const QString there = IsPlainFolderName(name) ? entryAt(!t.office, name) : QString();
        if (!there.isEmpty() && side(!t.office).marks.contains(there) && markOf(!t.office, there).isEmpty())
            partner = there;
    }
    const Connection& own = t.office ? gConn : *m_host.replica;
    const Connection& other = t.office ? *m_host.replica : gConn;
    const QStringList pictures = TunnelPictures(own, id);
    const QStringList othersNamed = otherId && !partner.isEmpty() ? TunnelPictures(other, otherId) : QStringList();
    for (const QString& rel : pictures) {
        const QString here = withSlash(t.root + folder) + rel;
        if (!RegularFileBelow(t.root, folder + QLatin1Char('/') + rel))
            continue;
        if (partner.isEmpty() || !othersNamed.contains(rel) ||
            sameFile(here, withSlash(rootOf(!t.office) + partner) + rel))
            return rel;
    }
    return QString();
}

// The moves: each tunnel's marked folder to its name.
QVector<FieldTunnels::Move> FieldTunnels::planMoves(const Tree& t) const
{
    QList<qint32> ids = t.own->names.keys();
    std::sort(ids.begin(), ids.end());
    QVector<Move> moves;
    for (const qint32 id : ids) {
        const QString identity = t.own->ids.value(id);
        const QString from = folderMarked(t.office, identity);
        const QString to = t.own->names.value(id);
        if (from.isEmpty() || from == to || t.blocked.contains(identity) || !IsPlainFolderName(to))
            continue;
        // A name no stick holds: the folder keeps its name; the run leaves the tunnel out, saying so.
        if (!t.office && !StickCanHold(to))
            continue;
        moves << Move{id, identity, from, to, from.endsWith(kPassing) ? QString() : from};
    }
    return moves;
}

// A move waits for a folder that moves on first; where every move waits (names swapped), one
// folder passes through a name of its own.
QStringList FieldTunnels::runMoves(Tree& t, QVector<Move> moves, const MayMerge& mayMerge, QStringList& problems)
{
    while (!moves.isEmpty()) {
        bool progress = false;
        for (int k = 0; k < moves.size() && !progress; ++k) {
            const Way way = clearWay(t, moves[k], moves, mayMerge, problems, t.blocking);
            if (way == Way::Wait)
                continue;
            progress = true;
            if (way == Way::Again)
                break;
            const Move m = moves.takeAt(k);
            if (way == Way::Free)
                moveOne(t, m, mayMerge, problems);
        }
        if (progress || moves.isEmpty())
            continue;
        Move& m = moves.first();
        const QString passing = freeName(t.office, m.from, kPassing, kPassing + QStringLiteral(" %1"));
        moveFolder(t.office, m.from, passing);
        if (!m.origin.isEmpty())
            t.report->addReportLine(QStringLiteral("RENAME FOLDER"),
                                    QStringLiteral("%1 -> %2 (%3)").arg(m.origin, passing, t.side()), QStringLiteral("B"));
        m.from = passing;
    }
    return problems;
}

// The folder's name is one a database gave the tunnel (this run, or before the exchange): the
// tunnel was renamed. Else it is a folder renamed by hand (or a passing name) and told as a folder.
bool FieldTunnels::renamedFrom(const Tree& t, const Move& m) const
{
    if (m.origin.isEmpty())
        return true;
    using Names = const QHash<qint32, QString>*;
    for (const Names names : {Names(&t.own->names), Names(&t.other->names), Names(&m_firstNames[0]), Names(&m_firstNames[1])})
        if (names->contains(m.id) && fold(names->value(m.id)) == fold(m.origin))
            return true;
    return false;
}

// What stands under the move's new name decides whether it may go now.
FieldTunnels::Way FieldTunnels::clearWay(Tree& t, const Move& m, const QVector<Move>& moves, const MayMerge& mayMerge,
                                         QStringList& problems, QStringList& blocking)
{
    const auto told = [&](const Move& mv) { return mv.origin.isEmpty() ? t.own->names.value(mv.id) : mv.origin; };
    const QString occupant = entryAt(t.office, m.to, m.from);
    if (occupant.isEmpty())
        return Way::Free;
    const Side& s = side(t.office);
    const QString mark = markOf(t.office, occupant);
    if (!s.marks.contains(occupant)) {
        // A link or a file where the folder is to go.
        blocking << notAFolder(t.root + occupant);
        return Way::Drop;
    }
    if (!mark.isEmpty() &&
        std::any_of(moves.begin(), moves.end(), [&](const Move& other) { return other.identity == mark; }))
        return Way::Wait;  // that folder moves on first
    if (!mark.isEmpty() && t.own->owner.contains(mark)) {
        problems << anotherTunnels(told(m), m.to, t.root + occupant, t.own->names.value(t.own->owner.value(mark)), false);
        return Way::Drop;
    }
    if (!mark.isEmpty() && !t.office && t.elsewhere.contains(mark)) {
        // The folder of a tunnel the office has and the replica not yet: it waits under a name of its own.
        moveFolder(t.office, occupant, freeName(t.office, occupant, kPassing, kPassing + QStringLiteral(" %1")));
        return Way::Again;
    }
    if (!mark.isEmpty()) {
        // A removed tunnel's: never merged into a live one's.
        const QString aside =
            freeName(t.office, occupant, QStringLiteral(" (removed tunnel)"), QStringLiteral(" (removed tunnel %1)"));
        moveFolder(t.office, occupant, aside);
        t.report->addReportLine(QStringLiteral("SET ASIDE"),
                                QStringLiteral("%1 -> %2 (the folder of a removed tunnel in %3; a live tunnel has its name)")
                                    .arg(occupant, aside,
                                         t.office ? QStringLiteral("the office's tree") : QStringLiteral("the replica's tree")),
                                QStringLiteral("B"));
        return Way::Again;
    }
    if (!TunnelFolderHoldsOthers(t.root + m.from, t.root + occupant))
        return Way::Free;  // an unmarked empty folder gives way to the move
    // Unmarked and holding files: merged only where the user says so (or said so to a merge that
    // stopped half way), and only when every move of it can be made.
    QString why;
    const QString theirs = rootOf(!t.office) + plainOr(t.other->names.value(m.id, m.to), m.to);
    if (mergeWhenAsked(t.root + occupant, t.root + m.from, theirs, m.identity,
                       mergeQuestion(told(m), m.to, t.root + occupant, t.root + m.from, renamedFrom(t, m)), mayMerge,
                       *t.report, m_host.step, &why)) {
        folderGone(t.office, occupant);
        return Way::Again;
    }
    problems << (why.isEmpty() ? cannotFollow(told(m), m.to, t.root + occupant, t.root + m.from, renamedFrom(t, m)) : why);
    return Way::Drop;
}

// The tunnel's folder takes its name; false when it could not.
bool FieldTunnels::moveOne(Tree& t, const Move& m, const MayMerge& mayMerge, QStringList& problems)
{
    const QString told = m.origin.isEmpty() ? t.own->names.value(m.id) : m.origin;
    // The field's tree is untrusted: a link is never taken for the folder it names.
    if (!isRealFolder(t.root + m.from)) {
        t.blocking << notAFolder(t.root + m.from);
        return false;
    }
    if (m_host.step)
        m_host.step(QStringLiteral("folder"));
    const QString occupant = entryAt(t.office, m.to, m.from);
    TunnelFolderMove done = TunnelFolderMove::Refused;
    try {
        done = FollowTunnelFolder(t.root + m.from, t.root + m.to);
    } catch (const KrvError&) {
        // The stick's driver says "no such file" for a name it cannot hold.
        if (t.office || StickCanHold(m.to))
            throw;
    }
    // Filled meanwhile by someone else: asked as above, never merged when it is a tunnel's now.
    if (done == TunnelFolderMove::Refused && mayMerge && isRealFolder(t.root + m.to) &&
        ReadTunnelMarker(t.root + m.to).isEmpty()) {
        QString why;
        const QString theirs = rootOf(!t.office) + plainOr(t.other->names.value(m.id, m.to), m.to);
        if (mergeWhenAsked(t.root + m.to, t.root + m.from, theirs, m.identity,
                           mergeQuestion(told, m.to, t.root + m.to, t.root + m.from, renamedFrom(t, m)), mayMerge,
                           *t.report, m_host.step, &why))
            done = FollowTunnelFolder(t.root + m.from, t.root + m.to);
        else if (!why.isEmpty())
            problems << why;
    }
    if (done == TunnelFolderMove::Refused) {
        problems << cannotFollow(told, m.to, t.root + m.to, t.root + m.from, renamedFrom(t, m));
        return false;
    }
    Side& s = side(t.office);
    const QString mark = s.marks.take(m.from);
    if (!occupant.isEmpty())
        folderGone(t.office, occupant);
    s.entries.removeAll(m.from);
    s.entries.removeAll(m.to);
    s.entries << m.to;
    s.marks.insert(m.to, mark);
    if (m_host.step)
        m_host.step(QStringLiteral("folder moved"));
    if (m_host.moved)
        m_host.moved(t.office, m.from, m.to);
    if (done == TunnelFolderMove::Moved && !m.origin.isEmpty())
        t.report->addReportLine(QStringLiteral("RENAME FOLDER"), QStringLiteral("%1 -> %2 (%3)").arg(m.origin, m.to, t.side()),
                                QStringLiteral("B"));
    return true;
}

QString FieldTunnels::officeFolder(qint32 tunnelId) const
{
    const QString identity = db(true).ids.value(tunnelId);
    if (const QString marked = folderMarked(true, identity); !marked.isEmpty())
        return marked;
    // Its name, unless another tunnel's marker claims the folder there: then one of its own.
    const QString name = db(true).names.value(tunnelId);
    const QString there = entryAt(true, name);
    if (identity.isEmpty() || !IsPlainFolderName(name) || there.isEmpty() || markOf(true, there).isEmpty())
        return name;
    return freeName(true, name, kPassing, kPassing + QStringLiteral(" %1"));
}

QString FieldTunnels::replicaFolder(qint32 tunnelId) const
{
    const QString identity = db(true).ids.value(tunnelId);
    if (const QString marked = folderMarked(false, identity); !marked.isEmpty())
        return marked;
    const Db& replica = db(false);
    for (auto it = replica.ids.begin(); it != replica.ids.end(); ++it) {
        if (identity.isEmpty() ? it.key() != tunnelId : *it != identity)
            continue;
        // Its name there, unless another tunnel's marker claims the folder of that name.
        const QString named = replica.names.value(it.key());
        if (!IsPlainFolderName(named))
            return QString();
        const QString there = entryAt(false, named);
        if (identity.isEmpty() || there.isEmpty() || markOf(false, there).isEmpty() || !StickCanHold(named))
            return named;
        return freeName(false, named, kPassing, kPassing + QStringLiteral(" %1"));
    }
    // A tunnel the replica does not have yet: its office name where that is no other tunnel's
    // folder there (by marker or by the replica's names), else a name of its own until the exchange.
    const QString name = db(true).names.value(tunnelId);
    if (!IsPlainFolderName(name))
        return QString();
    const QString there = entryAt(false, name);
    if (namedBy(replica.names, 0, name) == 0 &&
        (there.isEmpty() || (side(false).marks.contains(there) && markOf(false, there).isEmpty())))
        return there.isEmpty() ? name : there;
    const QString base = StickCanHold(name) ? name : StickName(name);
    return freeName(false, base, kPassing, kPassing + QStringLiteral(" %1"));
}

void FieldTunnels::mark(qint32 tunnelId, const QString& yearFolder)
{
    const QString identity = db(true).ids.value(tunnelId);
    if (identity.isEmpty())
        return;
    const QString year = QDir::cleanPath(yearFolder);
    const QString path = QFileInfo(year).path();
    const QString at = withSlash(path);
    const bool office = !(at.startsWith(rootOf(false)) &&
                          (!at.startsWith(rootOf(true)) || rootOf(false).size() > rootOf(true).size()));
    const QString folder = QFileInfo(path).fileName();
    const bool below = withSlash(QFileInfo(path).path()) == rootOf(office);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // A folder of its own for a tunnel whose name is another's folder yet: the program's, made
        // with its year folder. Any other is made as the user agrees to (the passes ask).
        errno = 0;
        if (!MakeSharedPath(path.endsWith(kPassing) || path.contains(kPassing + QLatin1Char(' ')) ? year : path))
            throw fileError(QStringLiteral("The folder %1 could not be made").arg(year), year, errno ? errno : EACCES);
        if (below && isRealFolder(path)) {
            Side& s = side(office);
            if (!s.entries.contains(folder))
                s.entries << folder;
            s.marks.insert(folder, QString());
        }
    }
    if (!isRealFolder(path))
        return;
    // A folder another tunnel's marker claims is never taken.
    const QString claimed = below ? side(office).marks.value(folder) : ReadTunnelMarker(path, db(office).set, db(office).former, db(office).earliest);
    if (claimed == identity)
        return;
    if (claimed.isEmpty() || !known(claimed)) {
        if (below)
            writeMark(office, folder, identity);
        else
            WriteTunnelMarker(path, identity);
    }
}
