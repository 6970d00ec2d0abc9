#include "fieldtunnels.h"

#include "dbinventory.h"
#include "failurereason.h"
#include "groupshare.h"
#include "helpers.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "sticknames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

const QString kPassing = QStringLiteral(".krv-move");

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool existsAtAll(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A real folder, not a link to one.
bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegular(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names that differ only in case are one name (a stick folds case).
QString fold(const QString& name)
{
    return name.toCaseFolded();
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

// A name in folder whatever its case (a stick folds it).
bool nameTaken(const QString& folder, const QString& name)
{
    if (existsAtAll(folder + name))
        return true;
    const QString folded = fold(name);
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return std::any_of(names.begin(), names.end(), [&](const QString& n) { return fold(n) == folded; });
}

void moveEntry(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw fileError(QStringLiteral("The file %1 could not be moved to %2").arg(from, to), from, errno);
}

// Every file of taken goes to the same place in own: the same content already there lets it go,
// another file of its name (whatever the case) in own or in the other tree's folder of the tunnel
// (theirs) makes it take the first name free in both. taken goes.
void mergeFolder(const QString& taken, const QString& own, const QString& theirs, FolderSync& report)
{
    // The field's tree is untrusted: a link is never taken for the folder it names.
    if (!isRealFolder(taken) || !isRealFolder(own))
        throw KrvError(ErrNo::PermissionDenied,
                       QStringLiteral("The folder %1 or %2 is a link to another place, or no folder: it is not used.")
                           .arg(QDir::toNativeSeparators(taken), QDir::toNativeSeparators(own)));
    const QString from = withSlash(taken);
    const QString into = withSlash(own);
    const QString other = withSlash(theirs);
    QStringList files;
    QStringList folders;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.prepend(path);
        else
            files << path.mid(from.size());
    }
    std::sort(files.begin(), files.end());
    int moved = 0;
    for (const QString& rel : files) {
        const QString folder = into + folderPartOf(rel);
        const QString otherFolder = other + folderPartOf(rel);
        const QString name = namePartOf(rel);
        if (!MakeSharedPath(folder))
            throw fileError(QStringLiteral("The folder %1 could not be made").arg(folder), folder, errno ? errno : EACCES);
        if (!nameTaken(folder, name) && !nameTaken(otherFolder, name)) {
            moveEntry(from + rel, folder + name);
            ++moved;
            continue;
        }
        if (isRegular(from + rel) && isRegular(folder + name) && SameFileContent(from + rel, folder + name)) {
            if (!QFile::remove(from + rel))
                throw fileError(QStringLiteral("The file %1 could not be removed").arg(from + rel), from + rel,
                                errno ? errno : EACCES);
            continue;
        }
        QString free;
        for (int n = 2; free.isEmpty(); ++n)
            if (const QString candidate = NumberedFileName(name, n);
                !nameTaken(folder, candidate) && !nameTaken(otherFolder, candidate))
                free = candidate;
        moveEntry(from + rel, folder + free);
        ++moved;
        report.addReportLine(QStringLiteral("MERGE FOLDER"),
                             QStringLiteral("%1 -> %2 (the tunnel's folder holds another file of that name)")
                                 .arg(QDir::cleanPath(from + rel), free),
                             QStringLiteral("B"));
    }
    for (const QString& folder : folders)
        QDir().rmdir(folder);
    if (!QDir().rmdir(from))
        throw fileError(QStringLiteral("The folder %1 could not be removed").arg(taken), taken, errno ? errno : ENOTEMPTY);
    report.addReportLine(QStringLiteral("MERGE FOLDER"),
                         QStringLiteral("%1 -> %2 (%3 moved)")
                             .arg(QDir::cleanPath(taken), QDir::cleanPath(own), CountText(moved, QStringLiteral("file"))),
                         QStringLiteral("B"));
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
                          "with other content takes a new name.\nNo stops the run and changes nothing.")
               .arg(QDir::toNativeSeparators(taken), QDir::toNativeSeparators(own));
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

const QString kNotes = QStringLiteral("KrvFieldFolderNotes");
const QString kMoves = QStringLiteral("KrvFieldFolderMoves");

bool hasTable(const Connection& conn, const QString& table)
{
    return conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table}).isValid();
}

}  // namespace

FieldTunnels::FieldTunnels(Host host) : m_host(std::move(host)) {}

QString FieldTunnels::passingName(const QString& name)
{
    return name + kPassing;
}

bool FieldTunnels::readNotes(const Connection& replica, const QString& id, QVector<Note>* notes, qint64* moves)
{
    notes->clear();
    *moves = 0;
    if (!hasTable(replica, kNotes) || !hasTable(replica, kMoves))
        return false;
    // Written by any tool, maybe: what names no tunnel, side or plain folder name is left out.
    const RowSet rs = replica.query(
        QStringLiteral("SELECT TunnelID, Side, Folder FROM %1 WHERE Replica = ? ORDER BY TunnelID, Side").arg(kNotes), {id});
    for (int i = 0; i < rs.count(); ++i) {
        const QVariant tunnel = rs.value(i, QStringLiteral("TunnelID"));
        const QString side = rs.value(i, QStringLiteral("Side")).toString();
        const QVariant folder = rs.value(i, QStringLiteral("Folder"));
        bool isNumber = false;
        const qint64 t = tunnel.toLongLong(&isNumber);
        if (!isNumber || t <= 0 || t > std::numeric_limits<qint32>::max() || folder.typeId() != QMetaType::QString ||
            !IsPlainFolderName(folder.toString()) ||
            (side != QLatin1String("office") && side != QLatin1String("replica")))
            continue;
        const Note n{qint32(t), side == QLatin1String("office"), folder.toString()};
        if (std::none_of(notes->begin(), notes->end(),
                         [&](const Note& o) { return o.tunnel == n.tunnel && o.office == n.office; }))
            *notes << n;
    }
    bool isNumber = false;
    const qint64 m = replica.scalar(QStringLiteral("SELECT max(Moves) FROM %1 WHERE Replica = ?").arg(kMoves), {id})
                         .toLongLong(&isNumber);
    *moves = isNumber && m > 0 ? m : 0;
    return true;
}

void FieldTunnels::writeNotes(Connection& replica, const QString& id, const QVector<Note>& notes, qint64 moves)
{
    // Kept out of the replication: the library replicates only the tables it was told of.
    if (!hasTable(replica, kNotes) || !hasTable(replica, kMoves)) {
        replica.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Replica TEXT NOT NULL, TunnelID INTEGER NOT NULL, "
                                    "Side TEXT NOT NULL, Folder TEXT NOT NULL)")
                         .arg(kNotes));
        replica.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Replica TEXT NOT NULL, Moves INTEGER NOT NULL)").arg(kMoves));
    }
    TxGuard tx(replica);
    replica.exec(QStringLiteral("DELETE FROM %1 WHERE Replica = ?").arg(kNotes), {id});
    replica.exec(QStringLiteral("DELETE FROM %1 WHERE Replica = ?").arg(kMoves), {id});
    for (const Note& n : notes)
        replica.exec(QStringLiteral("INSERT INTO %1 (Replica, TunnelID, Side, Folder) VALUES (?, ?, ?, ?)").arg(kNotes),
                     {id, n.tunnel, n.office ? QStringLiteral("office") : QStringLiteral("replica"), n.name});
    replica.exec(QStringLiteral("INSERT INTO %1 (Replica, Moves) VALUES (?, ?)").arg(kMoves), {id, moves});
    tx.commit();
}

QString FieldTunnels::strays(const QSet<QString>& officeNotedElsewhere) const
{
    const QString passing = fold(kPassing);
    const QHash<qint32, QString> officeNames = tunnelNames(gConn);
    const QHash<qint32, QString> replicaNames = tunnelNames(*m_host.replica);
    QStringList problems;
    for (const bool office : {true, false}) {
        const QStringList names =
            QDir(rootOf(office)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            const QString folded = fold(name);
            // A tunnel of that name (odd, but the office may give it) has its own folder there.
            if (!folded.endsWith(passing) || namedBy(officeNames, 0, name) || namedBy(replicaNames, 0, name))
                continue;
            // A step a stopped run took, noted or not.
            if (std::any_of(m_host.notes->begin(), m_host.notes->end(), [&](const Note& n) {
                    return n.office == office && (fold(n.name) == folded || fold(passingName(n.name)) == folded);
                }))
                continue;
            // The office's tree is shared by the runs of every replica: another's may have left it.
            if (office && std::any_of(officeNotedElsewhere.begin(), officeNotedElsewhere.end(), [&](const QString& n) {
                    return fold(n) == folded || fold(passingName(n)) == folded;
                })) {
                problems << QStringLiteral("The folder %1 is a tunnel's folder that the synchronization of another "
                                           "replica has yet to move to its tunnel's new name.\nSynchronize that "
                                           "replica first, then this one.")
                                .arg(QDir::toNativeSeparators(rootOf(office) + name));
                continue;
            }
            problems << QStringLiteral("The folder %1 has the name a tunnel's folder passes through while two tunnels "
                                       "take each other's names, but no synchronization of this replica moved it "
                                       "there.\nMove it elsewhere or give it another name, then synchronize again.")
                            .arg(QDir::toNativeSeparators(rootOf(office) + name));
        }
    }
    return problems.join(QLatin1Char('\n'));
}

QString FieldTunnels::check(const MayMerge& mayMerge, FolderSync& report)
{
    const QHash<qint32, QString> office = tunnelNames(gConn);
    const QHash<qint32, QString> replica = tunnelNames(*m_host.replica);
    const QString officeRoot = rootOf(true);
    const QString replicaRoot = rootOf(false);
    QStringList problems;
    QVector<Note> notes;
    // A folder whose move waits for the exchange stays noted where it is.
    const auto waitingAt = [&](qint32 id, bool inOffice, const QString& name) {
        for (const Note& n : *m_host.notes)
            if (n.office == inOffice && n.tunnel == id && n.name != name && isRealFolder(rootOf(inOffice) + n.name))
                return n.name;
        return QString();
    };
    // A tunnel only one database has: removed on the other side (or new). Its folder is known by
    // its key, so that after the exchange it is never taken for a live tunnel's of the same name.
    for (const bool inOffice : {true, false}) {
        const QHash<qint32, QString>& here = inOffice ? office : replica;
        const QHash<qint32, QString>& there = inOffice ? replica : office;
        for (auto it = here.begin(); it != here.end(); ++it) {
            if (there.contains(it.key()) || !IsPlainFolderName(*it))
                continue;
            const QString at = waitingAt(it.key(), inOffice, *it);
            if (!at.isEmpty() || existsAtAll(rootOf(inOffice) + *it))
                notes << Note{it.key(), inOffice, at.isEmpty() ? *it : at};
        }
    }
    QList<qint32> ids = office.keys();
    std::sort(ids.begin(), ids.end());
    for (const qint32 id : ids) {
        const QString o = office.value(id);
        const auto r = replica.constFind(id);
        if (r == replica.constEnd() || *r == o || !IsPlainFolderName(o))
            continue;
        // Which name the exchange keeps is its own decision: either folder must be able to take the other's name.
        if (!IsPlainFolderName(*r)) {
            problems << QStringLiteral("The tunnel %1 is named \"%2\" in the replica, which cannot be a folder name.\n"
                                       "Give it another name in the field program, then synchronize again.")
                            .arg(o, *r);
            continue;
        }
        const QString officeAt = waitingAt(id, true, o);
        const QString replicaAt = waitingAt(id, false, *r);
        // The tunnel's own folder (where its rows look now) and the one of the other side's name.
        const auto settle = [&](const QString& root, const QString& ownName, const QString& otherName,
                                const QString& theirs) {
            const QString own = root + ownName;
            const QString taken = root + otherName;
            // Neither is followed through a link, nor merged.
            for (const QString& folder : {own, taken})
                if (existsAtAll(folder) && !isRealFolder(folder)) {
                    problems << notAFolder(folder);
                    return;
                }
            // Another tunnel's own folder, before or after the exchange, moves with the rest.
            if (namedBy(office, id, otherName) || namedBy(replica, id, otherName))
                return;
            if (!TunnelFolderHoldsOthers(own, taken))
                return;
            if (mayMerge && mayMerge(mergeQuestion(ownName, otherName, taken, own))) {
                MakeSharedPath(own);
                mergeFolder(taken, own, theirs, report);
                return;
            }
            problems << cannotFollow(ownName, otherName, taken, own);
        };
        if (replicaAt.isEmpty())
            settle(replicaRoot, *r, o, officeRoot + o);
        if (officeAt.isEmpty())
            settle(officeRoot, o, *r, replicaRoot + *r);
        const Note officeNote{id, true, officeAt.isEmpty() ? o : officeAt};
        const Note replicaNote{id, false, replicaAt.isEmpty() ? *r : replicaAt};
        // The passing name a swap may need after the exchange is free now, or the run stops here.
        for (const Note& n : {officeNote, replicaNote}) {
            const QString passing = passingName(n.name);
            if (n.name.endsWith(kPassing))
                continue;
            if (namedBy(office, 0, passing) || namedBy(replica, 0, passing))
                problems << QStringLiteral("The tunnel %1 was renamed, but the name %2 that its folder may pass "
                                           "through is a tunnel's name.\nGive that tunnel another name, then "
                                           "synchronize again.")
                                .arg(o, passing);
        }
        notes << officeNote << replicaNote;
    }
    if (!problems.isEmpty())
        return problems.join(QLatin1Char('\n'));
    if (notes.isEmpty())
        return QString();
    QVector<Note>& kept = *m_host.notes;
    for (const Note& n : notes) {
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&](const Note& t) { return t.tunnel == n.tunnel && t.office == n.office; });
        if (same == kept.end())
            kept << n;
        else if (n.office || StickCanHold(n.name))
            *same = n;  // a name no stick holds was never given to the replica's folder: it keeps the one noted
    }
    // Noted before anything moves, so a run stopped after the exchange is finished by the next.
    m_host.keepNotes();
    return QString();
}

QStringList FieldTunnels::follow(FolderSync& report, const MayMerge& mayMerge)
{
    QVector<Note>& notes = *m_host.notes;
    if (notes.isEmpty())
        return {};
    const QHash<qint32, QString> office = tunnelNames(gConn);
    const QHash<qint32, QString> replica = tunnelNames(*m_host.replica);
    QSet<int> refused;
    QStringList problems = followTree(true, office, replica, report, mayMerge, &refused);
    problems << followTree(false, office, replica, report, mayMerge, &refused);
    // Kept: a folder that could not follow, and the folders of a tunnel whose names still differ.
    QVector<Note> left;
    for (int i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        if (!office.contains(n.tunnel) || !(n.office ? office : replica).contains(n.tunnel))
            continue;  // removed: its folder stays as a removal leaves it
        if (refused.contains(i) || office.value(n.tunnel) != replica.value(n.tunnel, office.value(n.tunnel)))
            left << n;
    }
    notes = left;
    m_host.keepNotes();
    return problems;
}

bool FieldTunnels::elsewhere(bool office, const QHash<qint32, QString>& own, qint32 tunnel) const
{
    // A tunnel whose folder is noted under another name that is there has not come to its name yet.
    const QString root = rootOf(office);
    return std::any_of(m_host.notes->begin(), m_host.notes->end(), [&](const Note& n) {
        return n.office == office && n.tunnel == tunnel && fold(n.name) != fold(own.value(tunnel)) &&
               (existsAtAll(root + n.name) || existsAtAll(root + passingName(n.name)));
    });
}

bool FieldTunnels::claimed(bool office, const QHash<qint32, QString>& own, qint32 tunnel, const QString& name) const
{
    // The folder of name is another live tunnel's, settled under its name.
    const QString folded = fold(name);
    for (auto it = own.begin(); it != own.end(); ++it)
        if (it.key() != tunnel && fold(*it) == folded && !elsewhere(office, own, it.key()))
            return true;
    return false;
}

FieldTunnels::Found FieldTunnels::locate(const Note& n, const QHash<qint32, QString>& own, bool officeKnows) const
{
    const QString root = rootOf(n.office);
    if (!own.contains(n.tunnel) || !officeKnows)
        return {State::Gone, existsAtAll(root + n.name) ? n.name : QString()};
    const QString now = own.value(n.tunnel);
    // Under its noted name unless that is another tunnel's folder now, or under the passing name of
    // a step that a stopped run did not note; a change of case stopped between its two moves is
    // finished by the move.
    if (existsAtAll(root + n.name) && !claimed(n.office, own, n.tunnel, n.name))
        return {n.name == now ? State::Settled : State::Noted, n.name};
    if (existsAtAll(root + passingName(n.name)))
        return {State::Passing, passingName(n.name)};
    if (existsAtAll(root + now + QStringLiteral(".krv-rename")))
        return {State::Noted, n.name};
    return {State::Claimed, QString()};
}

void FieldTunnels::setAside(bool office, const QHash<qint32, QString>& own, FolderSync& report)
{
    const QString root = rootOf(office);
    const auto tunnelsName = [&](const QString& name) { return namedBy(own, 0, name) != 0; };
    for (Note& n : *m_host.notes) {
        if (n.office != office || locate(n, own, true).state != State::Gone || !existsAtAll(root + n.name) ||
            !tunnelsName(n.name))
            continue;
        // A live tunnel's folder noted under that name is no removed tunnel's (notes come from an untrusted file).
        if (std::any_of(m_host.notes->begin(), m_host.notes->end(), [&](const Note& o) {
                return o.office == office && own.contains(o.tunnel) && fold(o.name) == fold(n.name);
            }))
            continue;
        QString aside;
        for (int k = 1; aside.isEmpty(); ++k) {
            const QString candidate = n.name + (k == 1 ? QStringLiteral(" (removed tunnel)")
                                                       : QStringLiteral(" (removed tunnel %1)").arg(k));
            if (!nameTaken(root, candidate) && !nameTaken(root, passingName(candidate)) && !tunnelsName(candidate))
                aside = candidate;
        }
        if (m_host.step)
            m_host.step(QStringLiteral("folder"));
        if (m_host.moving)
            m_host.moving();
        moveEntry(root + n.name, root + aside);
        if (m_host.step)
            m_host.step(QStringLiteral("folder moved"));
        m_host.moved(office, n.name, aside);
        report.addReportLine(QStringLiteral("SET ASIDE"),
                             QStringLiteral("%1 -> %2 (the folder of a removed tunnel in %3; a live tunnel has its name)")
                                 .arg(n.name, aside,
                                      office ? QStringLiteral("the office's tree") : QStringLiteral("the replica's tree")),
                             QStringLiteral("B"));
        n.name = aside;
        m_host.keepNotes();
    }
}

// One tree's part of the step after the exchange: its tunnels' names, and what the moves found.
struct FieldTunnels::Tree {
    bool office = false;
    const QHash<qint32, QString>& officeNames;
    const QHash<qint32, QString>& replicaNames;
    const QHash<qint32, QString>& own;  // the tree's own database's names
    QString root;
    QString side;  // for the report
    FolderSync& report;
    const MayMerge& mayMerge;
    QSet<int>* refused;
    QStringList problems;
    QHash<QString, qint32> settled;  // folders that are their tunnel's, by folded name
    QHash<QString, qint32> stuck;    // folders whose move was refused
    QSet<QString> waiting;           // the same, for a name the exchange is still to change
};

struct FieldTunnels::Move {
    int note = 0;
    QString from;    // where the folder is
    QString to;      // the tunnel's name now
    QString origin;  // the name the folder had, for the report
};

QStringList FieldTunnels::followTree(bool office, const QHash<qint32, QString>& officeNames,
                                     const QHash<qint32, QString>& replicaNames, FolderSync& report,
                                     const MayMerge& mayMerge, QSet<int>* refused)
{
    Tree t{office,
           officeNames,
           replicaNames,
           office ? officeNames : replicaNames,
           rootOf(office),
           office ? QStringLiteral("the office's folder") : QStringLiteral("the replica's folder"),
           report,
           mayMerge,
           refused,
           {},
           {},
           {},
           {}};
    // A removed tunnel's folder under a live tunnel's name goes first: it is never merged into it.
    setAside(office, t.own, report);
    const QVector<Move> moves = plan(t);
    if (moves.isEmpty())
        return t.problems;
    // The folders that stay where they are, by the tunnel whose own they are.
    for (auto it = t.own.begin(); it != t.own.end(); ++it)
        if (std::none_of(moves.begin(), moves.end(),
                         [&](const Move& m) { return m_host.notes->at(m.note).tunnel == it.key(); }) &&
            existsAtAll(t.root + *it))
            t.settled.insert(fold(*it), it.key());
    try {
        runMoves(t, moves);
    } catch (...) {
        // Every step done is noted: the next run goes on from there.
        m_host.keepNotes();
        throw;
    }
    return t.problems;
}

QVector<FieldTunnels::Move> FieldTunnels::plan(Tree& t)
{
    QVector<Note>& notes = *m_host.notes;
    QVector<Move> moves;
    for (int i = 0; i < notes.size(); ++i) {
        Note& n = notes[i];
        if (n.office != t.office)
            continue;
        const Found found = locate(n, t.own, t.officeNames.contains(n.tunnel));
        const QString now = t.own.value(n.tunnel);
        if (found.state == State::Gone || found.state == State::Settled || !IsPlainFolderName(now))
            continue;
        if (found.state == State::Claimed) {
            // Gone, or moved by a step a stopped run could not note: a folder under the tunnel's name
            // that is no other tunnel's is its own; what was known of the folder is known there.
            if (n.name != now)
                m_host.moved(t.office, n.name,
                             existsAtAll(t.root + now) && !claimed(t.office, t.own, n.tunnel, now) ? now : QString());
            n.name = now;
            continue;
        }
        // The field's tree is untrusted: a link where the folder is expected is not followed.
        if (!isRealFolder(t.root + found.at) && !existsAtAll(t.root + now + QStringLiteral(".krv-rename"))) {
            t.refused->insert(i);
            t.problems << notAFolder(t.root + found.at);
            continue;
        }
        moves << Move{i, found.at, now, found.state == State::Passing ? found.at.chopped(kPassing.size()) : found.at};
    }
    return moves;
}

void FieldTunnels::runMoves(Tree& t, QVector<Move> moves)
{
    while (!moves.isEmpty()) {
        // A move whose new name is no waiting folder's goes first.
        const auto waits = [&](int k) {
            for (int j = 0; j < moves.size(); ++j)
                if (j != k && fold(moves[j].from) == fold(moves[k].to))
                    return true;
            return false;
        };
        int ready = -1;
        for (int k = 0; k < moves.size() && ready < 0; ++k)
            if (!waits(k))
                ready = k;
        if (ready >= 0)
            moveOne(t, moves.takeAt(ready));
        else if (!passThrough(t, moves))
            return;
    }
}

bool FieldTunnels::passThrough(Tree& t, QVector<Move>& moves)
{
    // Every folder waits for another (names swapped): one goes to a passing name first.
    const auto plain =
        std::find_if(moves.begin(), moves.end(), [](const Move& m) { return !m.from.endsWith(kPassing); });
    Move& m = plain == moves.end() ? moves.first() : *plain;
    const QString passing = passingName(m.from);
    if (plain == moves.end() || existsAtAll(t.root + passing) || namedBy(t.officeNames, 0, passing) ||
        namedBy(t.replicaNames, 0, passing)) {
        for (const Move& w : moves) {
            t.refused->insert(w.note);
            t.problems << QStringLiteral("The tunnels took each other's names, but the folder %1 that the folder %2 "
                                         "passes through is taken.\nMove %1 away, then synchronize again.")
                              .arg(QDir::toNativeSeparators(t.root + passing), QDir::toNativeSeparators(t.root + m.from));
        }
        return false;
    }
    stepOf(t, m, passing, [&] {
        moveEntry(t.root + m.from, t.root + passing);
        return TunnelFolderMove::Moved;
    });
    return true;
}

TunnelFolderMove FieldTunnels::stepOf(Tree& t, Move& m, const QString& to,
                                      const std::function<TunnelFolderMove()>& move)
{
    // One step of a folder: noted once done, so that a run stopped anywhere knows where it is.
    if (m_host.step)
        m_host.step(QStringLiteral("folder"));
    if (m_host.moving)
        m_host.moving();
    const TunnelFolderMove done = move();
    if (m_host.step)
        m_host.step(QStringLiteral("folder moved"));
    if (done != TunnelFolderMove::Refused) {
        if (done == TunnelFolderMove::Moved)
            m_host.moved(t.office, m.from, to);
        (*m_host.notes)[m.note].name = to;
        m.from = to;
        m_host.keepNotes();
    }
    return done;
}

void FieldTunnels::moveOne(Tree& t, Move m)
{
    const qint32 tunnel = m_host.notes->at(m.note).tunnel;
    const QString folded = fold(m.to);
    const auto refuse = [&] {
        t.refused->insert(m.note);
        t.stuck.insert(fold(m.from), tunnel);
    };
    // Another tunnel's own folder is never merged into this one.
    if (const qint32 other = t.stuck.value(folded, t.settled.value(folded)); other != 0 && other != tunnel) {
        refuse();
        // A name the exchange is still to change waits for it, untold: its folder follows then.
        if (t.waiting.contains(folded) ||
            t.officeNames.value(other) != t.replicaNames.value(other, t.officeNames.value(other)))
            t.waiting.insert(fold(m.from));
        else
            t.problems << anotherTunnels(m.origin, m.to, t.root + m.to, t.own.value(other), t.stuck.contains(folded));
        return;
    }
    // A link (or a file) under the new name is never followed nor merged into.
    if (existsAtAll(t.root + m.to) && !isRealFolder(t.root + m.to) && fold(m.to) != fold(m.from)) {
        refuse();
        t.problems << notAFolder(t.root + m.to);
        return;
    }
    bool stickRefused = false;
    const TunnelFolderMove done = stepOf(t, m, m.to, [&] {
        TunnelFolderMove moved = TunnelFolderMove::Nothing;
        try {
            moved = FollowTunnelFolder(t.root + m.from, t.root + m.to);
        } catch (const KrvError&) {
            // The stick's driver says "no such file" for a name it cannot hold.
            if (t.office || StickCanHold(m.to))
                throw;
            stickRefused = true;
            return TunnelFolderMove::Refused;
        }
        if (moved == TunnelFolderMove::Refused && t.mayMerge &&
            t.mayMerge(mergeQuestion(m.origin, m.to, t.root + m.to, t.root + m.from))) {
            const QString theirs =
                rootOf(!t.office) + (t.office ? t.replicaNames : t.officeNames).value(tunnel, m.to);
            mergeFolder(t.root + m.to, t.root + m.from, theirs, t.report);
            moved = FollowTunnelFolder(t.root + m.from, t.root + m.to);
        }
        return moved;
    });
    if (done == TunnelFolderMove::Refused) {
        refuse();
        // A name no stick holds: the folder keeps the noted one until the tunnel is renamed, and
        // the run leaves the tunnel out, saying so, without holding the others back.
        if (!stickRefused)
            t.problems << cannotFollow(m.origin, m.to, t.root + m.to, t.root + m.from);
        return;
    }
    t.settled.insert(folded, tunnel);
    if (done == TunnelFolderMove::Moved)
        t.report.addReportLine(QStringLiteral("RENAME FOLDER"),
                               QStringLiteral("%1 -> %2 (%3)").arg(m.origin, m.to, t.side), QStringLiteral("B"));
}
