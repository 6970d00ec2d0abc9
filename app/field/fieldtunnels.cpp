#include "fieldtunnels.h"

#include "dbinventory.h"
#include "failurereason.h"
#include "foldermerge.h"
#include "groupshare.h"
#include "helpers.h"
#include "mediafiles.h"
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
#include <sys/stat.h>

namespace {

const QString kPassing = QStringLiteral(".krv-move");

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
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw fileError(QStringLiteral("The file %1 could not be moved to %2").arg(from, to), from, errno);
}

QString cannotFollow(const QString& from, const QString& to, const QString& taken, const QString& own)
{
    return QStringLiteral("The tunnel %1 was renamed %2, but the folder %3 already holds files, so the tunnel's "
                          "folder %4 cannot take the new name.\nMove the files of %3 into %4 if they are this "
                          "tunnel's, or elsewhere if not, then synchronize again.")
        .arg(from, to, QDir::toNativeSeparators(taken), QDir::toNativeSeparators(own));
}

// The question that offers to merge taken into own.
QString mergeQuestion(const QString& from, const QString& to, const QString& taken, const QString& own)
{
    return cannotFollow(from, to, taken, own).section(QLatin1Char('\n'), 0, 0) +
           QStringLiteral("\n\nMerge the two? The files of %1 are moved into %2; one whose name %2 already holds "
                          "with other content takes a new name.\nNo leaves both folders as they are.")
               .arg(QDir::toNativeSeparators(taken), QDir::toNativeSeparators(own));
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

}  // namespace

// One tree as the step finds it: its database's tunnels (names and identities), the identities
// the other database knows, and the folders right below its root with their markers.
struct FieldTunnels::Tree {
    bool office = false;
    QString root;
    QHash<qint32, QString> names;
    QHash<qint32, QString> ids;
    QHash<QString, qint32> owner;  // identity -> tunnel of this tree's database
    QSet<QString> elsewhere;       // identities only the other database has
    QHash<qint32, QString> otherNames;
    QHash<QString, QString> marks;  // folder -> identity ("" unmarked)
    FolderSync* report = nullptr;

    QString folderOf(const QString& identity) const
    {
        if (identity.isEmpty())
            return QString();
        QStringList found;
        for (auto it = marks.begin(); it != marks.end(); ++it)
            if (*it == identity)
                found << it.key();
        found.sort();
        return found.value(0);
    }
    // The entry whose name folds to name's, other than except (the same folder under another case).
    QString at(const QString& name, const QString& except = QString()) const
    {
        const QStringList entries =
            QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (entries.contains(name) && name != except)
            return name;
        for (const QString& e : entries)
            if (fold(e) == fold(name) && e != except && fold(e) != fold(except))
                return e;
        return QString();
    }
    bool tunnelsName(const QString& name) const
    {
        return namedBy(names, 0, name) != 0 || namedBy(otherNames, 0, name) != 0;
    }
    // A free name for a folder to pass through or be set aside under.
    QString freeName(const QString& base, const QString& first, const QString& more) const
    {
        for (int k = 1;; ++k) {
            // A long tunnel name is cut so the name still fits the file system's limit.
            const QString suffix = k == 1 ? first : more.arg(k);
            const QString candidate = CutToBytes(base, kMaxFileNameBytes - suffix.toUtf8().size()) + suffix;
            if (at(candidate).isEmpty() && !tunnelsName(candidate))
                return candidate;
        }
    }
};

FieldTunnels::FieldTunnels(Host host) : m_host(std::move(host)) {}

// The identities a marker may name: the tunnels of either database, and those removed from either.
// None when a database keeps no list of its removed tunnels: every marker tells then.
std::optional<QSet<QString>> FieldTunnels::knownIdentities() const
{
    const std::optional<QSet<QString>> office = RemovedTunnelIdentities(gConn);
    const std::optional<QSet<QString>> replica = RemovedTunnelIdentities(*m_host.replica);
    if (!office || !replica)
        return std::nullopt;
    QSet<QString> known = *office + *replica;
    for (const Connection* conn : {static_cast<const Connection*>(&gConn), m_host.replica})
        for (const QString& identity : TunnelIdentities(*conn))
            if (!identity.isEmpty())
                known.insert(identity);
    return known;
}

QHash<QString, QString> FieldTunnels::marksOf(bool office) const
{
    QHash<QString, QString> marks = MarkedFolders(rootOf(office));
    if (const std::optional<QSet<QString>> known = knownIdentities())
        ForgetUnknownMarks(marks, *known);
    return marks;
}

void FieldTunnels::moveFolder(Tree& t, const QString& from, const QString& to)
{
    if (m_host.step)
        m_host.step(QStringLiteral("folder"));
    moveEntry(t.root + from, t.root + to);
    t.marks.insert(to, t.marks.take(from));
    if (m_host.step)
        m_host.step(QStringLiteral("folder moved"));
    if (m_host.moved)
        m_host.moved(t.office, from, to);
}

QStringList FieldTunnels::follow(FolderSync& report, const MayMerge& mayMerge, bool beforeExchange)
{
    QStringList problems = followTree(true, report, mayMerge, beforeExchange);
    problems << followTree(false, report, mayMerge, beforeExchange);
    if (!beforeExchange)
        return problems;
    // A link (or a file) under a name the exchange may give a tunnel's folder is never followed: the
    // run stops before anything is exchanged.
    const QHash<qint32, QString> office = tunnelNames(gConn);
    const QHash<qint32, QString> replica = tunnelNames(*m_host.replica);
    for (auto it = office.begin(); it != office.end(); ++it) {
        const QString there = replica.value(it.key());
        if (there.isEmpty() || there == *it || !IsPlainFolderName(there) || !IsPlainFolderName(*it))
            continue;
        for (const auto& [root, name] : {std::pair{rootOf(true), there}, std::pair{rootOf(false), *it}}) {
            Tree t;
            t.root = root;
            const QString entry = t.at(name);
            if (!entry.isEmpty() && !isRealFolder(root + entry))
                problems << notAFolder(root + entry);
        }
    }
    problems.removeDuplicates();
    return problems;
}

QStringList FieldTunnels::followTree(bool office, FolderSync& report, const MayMerge& askMerge, bool before)
{
    // Before the exchange a folder that cannot follow yet stays where it is (the passes find it by
    // its marker) and nothing is merged: the exchange may change the name again. Only folders that
    // cannot be told apart stop the run then.
    const MayMerge mayMerge = before ? MayMerge() : askMerge;
    const Connection& own = office ? gConn : *m_host.replica;
    const Connection& other = office ? *m_host.replica : gConn;
    Tree t;
    t.office = office;
    t.root = rootOf(office);
    t.names = tunnelNames(own);
    t.ids = TunnelIdentities(own);
    t.otherNames = tunnelNames(other);
    t.report = &report;
    for (auto it = t.ids.begin(); it != t.ids.end(); ++it)
        if (!it->isEmpty())
            t.owner.insert(*it, it.key());
    const QHash<qint32, QString> otherIds = TunnelIdentities(other);
    QHash<QString, qint32> otherOwner;
    for (auto it = otherIds.begin(); it != otherIds.end(); ++it)
        if (!it->isEmpty()) {
            otherOwner.insert(*it, it.key());
            if (!t.owner.contains(*it))
                t.elsewhere.insert(*it);
        }
    t.marks = marksOf(office);
    const QString side = office ? QStringLiteral("the office's folder") : QStringLiteral("the replica's folder");
    QStringList problems;
    QStringList blocking;  // told before the exchange too
    QSet<QString> blocked;  // identities whose folder is not to be told apart

    // Two folders marked alike: the one under its tunnel's name stays its, a copy is paired by name.
    QHash<QString, QStringList> byIdentity;
    for (auto it = t.marks.begin(); it != t.marks.end(); ++it)
        if (!it->isEmpty())
            byIdentity[*it] << it.key();
    for (auto it = byIdentity.begin(); it != byIdentity.end(); ++it) {
        if (it->size() < 2)
            continue;
        QStringList folders = *it;
        folders.sort();
        const qint32 id = t.owner.value(it.key());
        // A removed tunnel's folders are no live tunnel's to pair: a copy of one (kept by a user) waits on nothing.
        if (!id && !otherOwner.contains(it.key()))
            continue;
        const QString want = id ? t.names.value(id) : t.otherNames.value(otherOwner.value(it.key()));
        const auto keep = std::find_if(folders.begin(), folders.end(), [&](const QString& f) { return fold(f) == fold(want); });
        if (keep == folders.end()) {
            blocked.insert(it.key());
            QStringList shown;
            for (const QString& f : folders)
                shown << QDir::toNativeSeparators(t.root + f);
            blocking << QStringLiteral("The folders %1 all say they are the folder of the tunnel %2: one was copied "
                                       "from another.\nGive the tunnel's own folder the name %2, or move the copies "
                                       "elsewhere, then synchronize again.")
                            .arg(shown.join(QStringLiteral(", ")), want.isEmpty() ? QStringLiteral("(removed)") : want);
            continue;
        }
        for (const QString& f : folders) {
            if (f == *keep)
                continue;
            RemoveTunnelMarker(t.root + f);
            t.marks[f] = QString();
            report.addReportLine(QStringLiteral("COPY"),
                                 QStringLiteral("%1 is a copy of the folder %2: paired by its name (%3)").arg(f, *keep, side),
                                 QStringLiteral("B"));
        }
    }

    // A folder without a marker is the tunnel's its own database names so.
    QList<qint32> ids = t.names.keys();
    std::sort(ids.begin(), ids.end());
    for (const qint32 id : ids) {
        const QString identity = t.ids.value(id);
        const QString name = t.names.value(id);
        if (identity.isEmpty() || !IsPlainFolderName(name) || !t.folderOf(identity).isEmpty() || blocked.contains(identity))
            continue;
        const QString there = t.at(name);
        if (!there.isEmpty() && t.marks.contains(there) && t.marks.value(there).isEmpty()) {
            WriteTunnelMarker(t.root + there, identity);
            t.marks[there] = identity;
        }
    }

    // The moves: each tunnel's marked folder to its name.
    struct Move {
        qint32 id;
        QString identity;
        QString from;
        QString to;
        QString origin;
    };
    QVector<Move> moves;
    for (const qint32 id : ids) {
        const QString identity = t.ids.value(id);
        const QString from = t.folderOf(identity);
        const QString to = t.names.value(id);
        if (from.isEmpty() || from == to || blocked.contains(identity) || !IsPlainFolderName(to))
            continue;
        // A name no stick holds: the folder keeps its name; the run leaves the tunnel out, saying so.
        if (!office && !StickCanHold(to))
            continue;
        moves << Move{id, identity, from, to, from.endsWith(kPassing) ? QString() : from};
    }
    const auto moving = [&](const QString& identity) {
        return std::any_of(moves.begin(), moves.end(), [&](const Move& m) { return m.identity == identity; });
    };
    const auto told = [&](const Move& m) { return m.origin.isEmpty() ? t.names.value(m.id) : m.origin; };
    while (!moves.isEmpty()) {
        bool progress = false;
        for (int k = 0; k < moves.size(); ++k) {
            Move m = moves[k];
            const QString occupant = t.at(m.to, m.from);
            if (!occupant.isEmpty()) {
                enum { Follow, Wait, Drop, Again } what = Follow;
                const QString mark = t.marks.value(occupant);
                if (!t.marks.contains(occupant)) {
                    // A link or a file where the folder is to go.
                    blocking << notAFolder(t.root + occupant);
                    what = Drop;
                } else if (!mark.isEmpty() && moving(mark)) {
                    what = Wait;  // that folder moves on first
                } else if (!mark.isEmpty() && t.owner.contains(mark)) {
                    problems << anotherTunnels(told(m), m.to, t.root + occupant, t.names.value(t.owner.value(mark)), false);
                    what = Drop;
                } else if (!mark.isEmpty() && !office && t.elsewhere.contains(mark)) {
                    // The folder of a tunnel the office has and the replica not yet: it waits under a name of its own.
                    moveFolder(t, occupant, t.freeName(occupant, kPassing, kPassing + QStringLiteral(" %1")));
                    what = Again;
                } else if (!mark.isEmpty()) {
                    // A removed tunnel's: never merged into a live one's.
                    const QString aside = t.freeName(occupant, QStringLiteral(" (removed tunnel)"),
                                                     QStringLiteral(" (removed tunnel %1)"));
                    moveFolder(t, occupant, aside);
                    report.addReportLine(QStringLiteral("SET ASIDE"),
                                         QStringLiteral("%1 -> %2 (the folder of a removed tunnel in %3; a live tunnel "
                                                        "has its name)")
                                             .arg(occupant, aside,
                                                  office ? QStringLiteral("the office's tree")
                                                         : QStringLiteral("the replica's tree")),
                                         QStringLiteral("B"));
                    what = Again;
                } else if (TunnelFolderHoldsOthers(t.root + m.from, t.root + occupant)) {
                    // Unmarked and holding files: merged only where the user says so.
                    QString why;
                    if (mergeWhenAsked(t.root + occupant, t.root + m.from, rootOf(!office) + t.otherNames.value(m.id, m.to),
                                       m.identity, mergeQuestion(told(m), m.to, t.root + occupant, t.root + m.from),
                                       mayMerge, report, m_host.step, &why)) {
                        t.marks.remove(occupant);
                        what = Again;
                    } else {
                        problems << (why.isEmpty() ? cannotFollow(told(m), m.to, t.root + occupant, t.root + m.from) : why);
                        what = Drop;
                    }
                }
                // An unmarked empty folder gives way to the move.
                if (what == Wait)
                    continue;
                if (what == Drop)
                    moves.removeAt(k);
                if (what != Follow) {
                    progress = true;
                    break;
                }
            }
            // The field's tree is untrusted: a link is never taken for the folder it names.
            if (!isRealFolder(t.root + m.from)) {
                blocking << notAFolder(t.root + m.from);
                moves.removeAt(k);
                progress = true;
                break;
            }
            if (m_host.step)
                m_host.step(QStringLiteral("folder"));
            TunnelFolderMove done = TunnelFolderMove::Refused;
            try {
                done = FollowTunnelFolder(t.root + m.from, t.root + m.to);
            } catch (const KrvError&) {
                // The stick's driver says "no such file" for a name it cannot hold.
                if (office || StickCanHold(m.to))
                    throw;
            }
            // Filled meanwhile by someone else: asked as above, never merged when it is a tunnel's now.
            if (done == TunnelFolderMove::Refused && mayMerge && isRealFolder(t.root + m.to) &&
                ReadTunnelMarker(t.root + m.to).isEmpty()) {
                QString why;
                if (mergeWhenAsked(t.root + m.to, t.root + m.from, rootOf(!office) + t.otherNames.value(m.id, m.to),
                                   m.identity, mergeQuestion(told(m), m.to, t.root + m.to, t.root + m.from), mayMerge,
                                   report, m_host.step, &why))
                    done = FollowTunnelFolder(t.root + m.from, t.root + m.to);
                else if (!why.isEmpty())
                    problems << why;
            }
            moves.removeAt(k);
            progress = true;
            if (done == TunnelFolderMove::Refused) {
                problems << cannotFollow(told(m), m.to, t.root + m.to, t.root + m.from);
                break;
            }
            const QString mark = t.marks.take(m.from);
            t.marks.remove(occupant);
            t.marks.insert(m.to, mark);
            if (m_host.step)
                m_host.step(QStringLiteral("folder moved"));
            if (m_host.moved)
                m_host.moved(office, m.from, m.to);
            if (done == TunnelFolderMove::Moved && !m.origin.isEmpty())
                report.addReportLine(QStringLiteral("RENAME FOLDER"), QStringLiteral("%1 -> %2 (%3)").arg(m.origin, m.to, side),
                                     QStringLiteral("B"));
            break;
        }
        if (progress || moves.isEmpty())
            continue;
        // Every move waits for another (names swapped): one folder passes through a name of its own.
        Move& m = moves.first();
        const QString passing = t.freeName(m.from, kPassing, kPassing + QStringLiteral(" %1"));
        moveFolder(t, m.from, passing);
        if (!m.origin.isEmpty())
            report.addReportLine(QStringLiteral("RENAME FOLDER"), QStringLiteral("%1 -> %2 (%3)").arg(m.origin, passing, side),
                                 QStringLiteral("B"));
        m.from = passing;
    }
    return blocking + (before ? QStringList() : problems);
}

// The first (by name) of the folders whose marker names identity; "" when none, or no identity.
static QString firstMarkedAs(const QHash<QString, QString>& marks, const QString& identity)
{
    QStringList found;
    for (auto it = marks.begin(); it != marks.end(); ++it)
        if (!identity.isEmpty() && *it == identity)
            found << it.key();
    found.sort();
    return found.value(0);
}

QString FieldTunnels::officeFolder(qint32 tunnelId) const
{
    const QString identity = TunnelIdentities(gConn).value(tunnelId);
    const QHash<QString, QString> marks = marksOf(true);
    if (const QString marked = firstMarkedAs(marks, identity); !marked.isEmpty())
        return marked;
    // Its name, unless another tunnel's marker claims the folder there: then one of its own.
    const QString name = tunnelNames(gConn).value(tunnelId);
    Tree t;
    t.root = rootOf(true);
    t.names = tunnelNames(gConn);
    t.otherNames = tunnelNames(*m_host.replica);
    const QString there = t.at(name);
    if (identity.isEmpty() || !IsPlainFolderName(name) || there.isEmpty() || marks.value(there).isEmpty())
        return name;
    return t.freeName(name, kPassing, kPassing + QStringLiteral(" %1"));
}

QString FieldTunnels::replicaFolder(qint32 tunnelId) const
{
    const QString identity = TunnelIdentities(gConn).value(tunnelId);
    const QHash<QString, QString> marks = marksOf(false);
    if (const QString marked = firstMarkedAs(marks, identity); !marked.isEmpty())
        return marked;
    const QHash<qint32, QString> replicaNames = tunnelNames(*m_host.replica);
    const QHash<qint32, QString> replicaIds = TunnelIdentities(*m_host.replica);
    Tree t;
    t.root = rootOf(false);
    t.names = replicaNames;
    t.otherNames = tunnelNames(gConn);
    for (auto it = replicaIds.begin(); it != replicaIds.end(); ++it) {
        if (identity.isEmpty() ? it.key() != tunnelId : *it != identity)
            continue;
        // Its name there, unless another tunnel's marker claims the folder of that name.
        const QString named = replicaNames.value(it.key());
        if (!IsPlainFolderName(named))
            return QString();
        const QString there = t.at(named);
        if (identity.isEmpty() || there.isEmpty() || marks.value(there).isEmpty() || !StickCanHold(named))
            return named;
        return t.freeName(named, kPassing, kPassing + QStringLiteral(" %1"));
    }
    // A tunnel the replica does not have yet: its office name where that is no other tunnel's
    // folder there (by marker or by the replica's names), else a name of its own until the exchange.
    const QString name = tunnelNames(gConn).value(tunnelId);
    if (!IsPlainFolderName(name))
        return QString();
    const QString there = t.at(name);
    if (namedBy(replicaNames, 0, name) == 0 && (there.isEmpty() || (marks.contains(there) && marks.value(there).isEmpty())))
        return there.isEmpty() ? name : there;
    const QString base = StickCanHold(name) ? name : StickName(name);
    return t.freeName(base, kPassing, kPassing + QStringLiteral(" %1"));
}

void FieldTunnels::mark(qint32 tunnelId, const QString& yearFolder) const
{
    const QString identity = TunnelIdentities(gConn).value(tunnelId);
    if (identity.isEmpty())
        return;
    const QString year = QDir::cleanPath(yearFolder);
    const QString path = QFileInfo(year).path();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // A folder of its own for a tunnel whose name is another's folder yet: the program's, made
        // with its year folder. Any other is made as the user agrees to (the passes ask).
        errno = 0;
        if (!MakeSharedPath(path.endsWith(kPassing) || path.contains(kPassing + QLatin1Char(' ')) ? year : path))
            throw fileError(QStringLiteral("The folder %1 could not be made").arg(year), year, errno ? errno : EACCES);
    }
    if (!isRealFolder(path))
        return;
    // A folder another tunnel's marker claims is never taken.
    const QString claimed = ReadTunnelMarker(path);
    const std::optional<QSet<QString>> known = claimed.isEmpty() ? std::nullopt : knownIdentities();
    if (claimed.isEmpty() || (known && !known->contains(claimed)))
        WriteTunnelMarker(path, identity);
}
