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

}  // namespace

FieldTunnels::FieldTunnels(Host host) : m_host(std::move(host)) {}

QString FieldTunnels::passingName(const QString& name)
{
    return name + kPassing;
}

QString FieldTunnels::check(const MayMerge& mayMerge, FolderSync& report)
{
    const QHash<qint32, QString> office = tunnelNames(gConn);
    const QHash<qint32, QString> replica = tunnelNames(*m_host.replica);
    const QString officeRoot = rootOf(true);
    const QString replicaRoot = rootOf(false);
    QStringList problems;
    QVector<Note> notes;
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
        // A folder whose move waits for the exchange stays noted where it is.
        const auto waitingAt = [&](bool inOffice, const QString& name) {
            for (const Note& n : *m_host.notes)
                if (n.office == inOffice && n.tunnel == id && n.name != name && QFileInfo(rootOf(inOffice) + n.name).isDir())
                    return n.name;
            return QString();
        };
        const QString officeAt = waitingAt(true, o);
        const QString replicaAt = waitingAt(false, *r);
        // The tunnel's own folder (where its rows look now) and the one of the other side's name.
        const auto settle = [&](const QString& root, const QString& ownName, const QString& otherName,
                                const QString& theirs) {
            // Another tunnel's own folder, before or after the exchange, moves with the rest.
            if (namedBy(office, id, otherName) || namedBy(replica, id, otherName))
                return;
            const QString own = root + ownName;
            const QString taken = root + otherName;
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
        notes << Note{id, true, officeAt.isEmpty() ? o : officeAt} << Note{id, false, replicaAt.isEmpty() ? *r : replicaAt};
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

QStringList FieldTunnels::followTree(bool office, const QHash<qint32, QString>& officeNames,
                                     const QHash<qint32, QString>& replicaNames, FolderSync& report,
                                     const MayMerge& mayMerge, QSet<int>* refused)
{
    QVector<Note>& notes = *m_host.notes;
    const QHash<qint32, QString>& own = office ? officeNames : replicaNames;
    const QString root = rootOf(office);
    const QString side = office ? QStringLiteral("the office's folder") : QStringLiteral("the replica's folder");
    QStringList problems;

    // A tunnel whose folder is noted under another name that is there has not come to its name yet.
    const auto elsewhere = [&](qint32 tunnel) {
        return std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
            return n.office == office && n.tunnel == tunnel && fold(n.name) != fold(own.value(tunnel)) &&
                   (existsAtAll(root + n.name) || existsAtAll(root + passingName(n.name)));
        });
    };
    // The folder of name is another tunnel's, settled under its name.
    const auto claimed = [&](qint32 tunnel, const QString& name) {
        const QString folded = fold(name);
        for (auto it = own.begin(); it != own.end(); ++it)
            if (it.key() != tunnel && fold(*it) == folded && !elsewhere(it.key()))
                return true;
        return false;
    };

    struct Move {
        int note = 0;
        QString from;    // where the folder is
        QString to;      // the tunnel's name now
        QString origin;  // the name the folder had, for the report
    };
    QVector<Move> moves;
    for (int i = 0; i < notes.size(); ++i) {
        Note& n = notes[i];
        if (n.office != office || !own.contains(n.tunnel) || !officeNames.contains(n.tunnel))
            continue;
        const QString now = own.value(n.tunnel);
        if (!IsPlainFolderName(now))
            continue;
        // Where the folder is: under its noted name unless that is another tunnel's folder now, or
        // under the passing name of a step that a stopped run did not note; a change of case stopped
        // between its two moves is finished by the move.
        QString at;
        if (existsAtAll(root + n.name) && !claimed(n.tunnel, n.name))
            at = n.name;
        else if (existsAtAll(root + passingName(n.name)))
            at = passingName(n.name);
        else if (existsAtAll(root + now + QStringLiteral(".krv-rename")))
            at = n.name;
        if (at.isEmpty()) {
            // Gone, or moved by a step a stopped run could not note: a folder under the tunnel's name
            // that is no other tunnel's is its own; what was known of the folder is known there.
            if (n.name != now)
                m_host.moved(office, n.name, existsAtAll(root + now) && !claimed(n.tunnel, now) ? now : QString());
            n.name = now;
            continue;
        }
        if (at == now) {
            n.name = now;
            continue;
        }
        moves << Move{i, at, now, at.endsWith(kPassing) ? at.chopped(kPassing.size()) : at};
    }
    if (moves.isEmpty())
        return problems;

    // The folders that stay where they are, by the tunnel whose own they are.
    QHash<QString, qint32> settled;
    for (auto it = own.begin(); it != own.end(); ++it)
        if (std::none_of(moves.begin(), moves.end(), [&](const Move& m) { return notes[m.note].tunnel == it.key(); }) &&
            existsAtAll(root + *it))
            settled.insert(fold(*it), it.key());
    QHash<QString, qint32> stuck;  // folders whose move was refused
    QSet<QString> waiting;         // the same, for a name the exchange is still to change

    // One step of a folder: noted once done, so that a run stopped anywhere knows where it is.
    const auto stepOf = [&](Move& m, const QString& to, const std::function<TunnelFolderMove()>& move) {
        if (m_host.step)
            m_host.step(QStringLiteral("folder"));
        const TunnelFolderMove done = move();
        if (m_host.step)
            m_host.step(QStringLiteral("folder moved"));
        if (done != TunnelFolderMove::Refused) {
            if (done == TunnelFolderMove::Moved)
                m_host.moved(office, m.from, to);
            notes[m.note].name = to;
            m.from = to;
            m_host.keepNotes();
        }
        return done;
    };

    try {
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
            if (ready < 0) {
                // Every folder waits for another (names swapped): one goes to a passing name first.
                const auto plain = std::find_if(moves.begin(), moves.end(),
                                                [](const Move& m) { return !m.from.endsWith(kPassing); });
                Move& m = plain == moves.end() ? moves.first() : *plain;
                const QString passing = passingName(m.from);
                if (plain == moves.end() || existsAtAll(root + passing) || namedBy(officeNames, 0, passing) ||
                    namedBy(replicaNames, 0, passing)) {
                    for (const Move& w : moves) {
                        refused->insert(w.note);
                        problems << QStringLiteral("The tunnels took each other's names, but the folder %1 that "
                                                   "the folder %2 passes through is taken.\nMove %1 away, then "
                                                   "synchronize again.")
                                        .arg(QDir::toNativeSeparators(root + passing),
                                             QDir::toNativeSeparators(root + w.from));
                    }
                    break;
                }
                stepOf(m, passing, [&] {
                    moveEntry(root + m.from, root + passing);
                    return TunnelFolderMove::Moved;
                });
                continue;
            }
            Move m = moves.takeAt(ready);
            const qint32 tunnel = notes[m.note].tunnel;
            const QString folded = fold(m.to);
            // Another tunnel's own folder is never merged into this one.
            if (const qint32 other = stuck.value(folded, settled.value(folded)); other != 0 && other != tunnel) {
                refused->insert(m.note);
                stuck.insert(fold(m.from), tunnel);
                // A name the exchange is still to change waits for it, untold: its folder follows then.
                if (waiting.contains(folded) ||
                    officeNames.value(other) != replicaNames.value(other, officeNames.value(other)))
                    waiting.insert(fold(m.from));
                else
                    problems << anotherTunnels(m.origin, m.to, root + m.to, own.value(other), stuck.contains(folded));
                continue;
            }
            bool stickRefused = false;
            const TunnelFolderMove done = stepOf(m, m.to, [&] {
                TunnelFolderMove moved = TunnelFolderMove::Nothing;
                try {
                    moved = FollowTunnelFolder(root + m.from, root + m.to);
                } catch (const KrvError&) {
                    // The stick's driver says "no such file" for a name it cannot hold.
                    if (office || StickCanHold(m.to))
                        throw;
                    stickRefused = true;
                    return TunnelFolderMove::Refused;
                }
                if (moved == TunnelFolderMove::Refused && mayMerge &&
                    mayMerge(mergeQuestion(m.origin, m.to, root + m.to, root + m.from))) {
                    const QString theirs =
                        rootOf(!office) + (office ? replicaNames : officeNames).value(tunnel, m.to);
                    mergeFolder(root + m.to, root + m.from, theirs, report);
                    moved = FollowTunnelFolder(root + m.from, root + m.to);
                }
                return moved;
            });
            if (done == TunnelFolderMove::Refused) {
                refused->insert(m.note);
                stuck.insert(fold(m.from), tunnel);
                // A name no stick holds: the folder keeps the noted one until the tunnel is renamed, and
                // the run leaves the tunnel out, saying so, without holding the others back.
                if (!stickRefused)
                    problems << cannotFollow(m.origin, m.to, root + m.to, root + m.from);
                continue;
            }
            settled.insert(folded, tunnel);
            if (done == TunnelFolderMove::Moved)
                report.addReportLine(QStringLiteral("RENAME FOLDER"),
                                     QStringLiteral("%1 -> %2 (%3)").arg(m.origin, m.to, side), QStringLiteral("B"));
        }
    } catch (...) {
        // Every step done is noted: the next run goes on from there.
        m_host.keepNotes();
        throw;
    }
    return problems;
}
