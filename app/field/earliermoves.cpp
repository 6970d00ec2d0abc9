#include "earliermoves.h"

#include "dbinventory.h"
#include "fieldcommon.h"
#include "groupshare.h"
#include "krverror.h"
#include "modkrv.h"
#include "regularfiles.h"
#include "savefile.h"
#include "tunnelmarker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace EarlierMoves {

namespace {

const QString kPassing = QStringLiteral(".krv-move");
const QString kFormat = QStringLiteral("KRV field media state");

struct Note {
    qint32 tunnel = 0;
    bool office = false;
    QString name;
};

// This PC's record of the replica as that version kept it.
struct Record {
    QJsonObject top;
    QVector<Note> notes;
    bool trusted = false;  // its notes say where the folders are
    bool stale = false;    // it lists moves, but another PC moved folders since
};

QString fold(const QString& name) { return name.toCaseFolded(); }

bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of root whose name folds to name's (a stick folds case); "" when none.
QString entryNamed(const QString& root, const QString& name)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(root + name).constData(), &st) == 0)
        return name;
    const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& e : entries)
        if (fold(e) == fold(name))
            return e;
    return QString();
}

QHash<qint32, QString> tunnelNames(const Connection& conn)
{
    QHash<qint32, QString> out;
    const RowSet rs = conn.query(QStringLiteral("SELECT TunnelID, CAST(TunnelName AS TEXT) FROM Tunnels"));
    for (int i = 0; i < rs.count(); ++i)
        out.insert(rs.toInt(i, QStringLiteral("TunnelID")), rs.value(i, 1).toString());
    return out;
}

// The folder moves the replica counts for its identifier; 0 when it counts none.
qint64 replicaMoves(const Connection& replica, const QString& id)
{
    if (!replica.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'KrvFieldFolderMoves'"))
             .isValid())
        return 0;
    bool number = false;
    const qint64 moves =
        replica.scalar(QStringLiteral("SELECT max(Moves) FROM KrvFieldFolderMoves WHERE Replica = ?"), {id}).toLongLong(&number);
    return number && moves > 0 ? moves : 0;
}

QJsonObject readJson(const QString& path)
{
    QFile f;
    if (!OpenRegularFile(f, path))
        return {};
    return QJsonDocument::fromJson(f.read(64 << 20)).object();
}

// A record of versions 3 to 5 with its notes; none of a later version (its notes are gone).
QVector<Note> notesOf(const QJsonObject& top)
{
    QVector<Note> notes;
    const int version = top.value(QStringLiteral("version")).toInt();
    if (top.value(QStringLiteral("format")).toString() != kFormat || version < 3 || version > 5)
        return notes;
    for (const QJsonValue& v : top.value(QStringLiteral("tunnels")).toArray()) {
        const QJsonObject o = v.toObject();
        const Note n{o.value(QStringLiteral("tunnel")).toInt(), o.value(QStringLiteral("side")).toString() == QLatin1String("office"),
                     o.value(QStringLiteral("folder")).toString()};
        const QString side = o.value(QStringLiteral("side")).toString();
        if (n.tunnel > 0 && IsPlainFolderName(n.name) && (side == QLatin1String("office") || side == QLatin1String("replica")) &&
            std::none_of(notes.begin(), notes.end(), [&](const Note& o) { return o.tunnel == n.tunnel && o.office == n.office; }))
            notes << n;
    }
    return notes;
}

Record readRecord(const Host& h)
{
    Record r;
    r.top = readJson(h.recordPath);
    r.notes = notesOf(r.top);
    if (r.notes.isEmpty())
        return r;
    // Version 5 counted the moves in the replica before each was made and in the record after it:
    // the record is one behind after a stop between the two, more where another PC moved since.
    if (r.top.value(QStringLiteral("version")).toInt() < 5) {
        r.trusted = true;
        return r;
    }
    const qint64 kept = qint64(r.top.value(QStringLiteral("folderMoves")).toDouble());
    const qint64 counted = replicaMoves(*h.replica, h.replicaId);
    r.trusted = counted == kept || counted == kept + 1;
    r.stale = !r.trusted;
    return r;
}

void writeRecord(const Host& h, Record& r)
{
    QJsonArray tunnels;
    for (const Note& n : r.notes)
        tunnels.append(QJsonObject{{QStringLiteral("tunnel"), n.tunnel},
                                   {QStringLiteral("side"), n.office ? QStringLiteral("office") : QStringLiteral("replica")},
                                   {QStringLiteral("folder"), n.name}});
    r.top.insert(QStringLiteral("tunnels"), tunnels);
    QString failure;
    if (!SaveFileBytes(h.recordPath, QJsonDocument(r.top).toJson(QJsonDocument::Compact), &failure))
        throw KrvError(ErrNo::PermissionDenied, failure);
}

// What the record knew of a replica folder is known under its new name (the record's year
// folders are named by the replica's tree).
void recordFolderMoved(Record& r, const QString& from, const QString& to)
{
    const QString prefix = from + QLatin1Char('/');
    QJsonObject folders = r.top.value(QStringLiteral("folders")).toObject();
    QJsonObject moved;
    for (auto it = folders.begin(); it != folders.end(); ++it)
        moved.insert(it.key().startsWith(prefix) ? to + it.key().mid(from.size()) : it.key(), it.value());
    r.top.insert(QStringLiteral("folders"), moved);
    QJsonArray renames;
    for (const QJsonValue& v : r.top.value(QStringLiteral("renames")).toArray()) {
        QJsonObject o = v.toObject();
        const QString key = o.value(QStringLiteral("key")).toString();
        if (key.startsWith(prefix))
            o.insert(QStringLiteral("key"), to + key.mid(from.size()));
        renames.append(o);
    }
    r.top.insert(QStringLiteral("renames"), renames);
}

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// One tree: every noted folder of its side takes its tunnel's name in the tree's own database,
// as that version would have moved it; a swap passes one folder through "<name>.krv-move".
QStringList followSide(const Host& h, Record& r, bool office, FolderSync& report)
{
    const QHash<qint32, QString> own = tunnelNames(office ? gConn : *h.replica);
    const QString root = office ? h.officeRoot : h.replicaRoot;
    const QString side = office ? QStringLiteral("the office's folder") : QStringLiteral("the replica's folder");
    const auto elsewhere = [&](qint32 tunnel) {
        return std::any_of(r.notes.begin(), r.notes.end(), [&](const Note& n) {
            return n.office == office && n.tunnel == tunnel && fold(n.name) != fold(own.value(tunnel)) &&
                   (isRealFolder(root + n.name) || isRealFolder(root + n.name + kPassing));
        });
    };
    // The folder of name is another live tunnel's, under its own name.
    const auto claimed = [&](qint32 tunnel, const QString& name) {
        for (auto it = own.begin(); it != own.end(); ++it)
            if (it.key() != tunnel && fold(*it) == fold(name) && !elsewhere(it.key()))
                return true;
        return false;
    };
    struct Move {
        int note;
        QString from;
        QString to;
        QString origin;
    };
    QVector<Move> moves;
    for (int i = 0; i < r.notes.size(); ++i) {
        Note& n = r.notes[i];
        if (n.office != office || !own.contains(n.tunnel) || !IsPlainFolderName(own.value(n.tunnel)))
            continue;
        const QString now = own.value(n.tunnel);
        QString at;
        if (isRealFolder(root + n.name) && !claimed(n.tunnel, n.name))
            at = n.name;
        else if (isRealFolder(root + n.name + kPassing)) {
            at = n.name + kPassing;  // a swap's first step, made and not yet noted
            if (!office)
                recordFolderMoved(r, n.name, at);
        }
        // Moved by a step made and not yet noted, or gone; and a folder a later run marked is the
        // marker's to place.
        if (at.isEmpty() || !ReadTunnelMarker(root + at).isEmpty()) {
            n.name = now;
            continue;
        }
        if (at != now)
            moves << Move{i, at, now, at.endsWith(kPassing) ? at.chopped(kPassing.size()) : at};
    }
    QStringList problems;
    const auto moveTo = [&](Move& m, const QString& to, bool passing) {
        if (h.step)
            h.step(QStringLiteral("earlier folder"));
        if (passing) {
            if (!MoveSiteEntry(root + m.from, root + to)) {
                const int why = errno;
                KrvError e(ErrNo::PermissionDenied, QStringLiteral("The folder %1 could not be moved to %2").arg(root + m.from, to));
                e.setFile(root + m.from, why);
                throw e;
            }
        } else if (FollowTunnelFolder(root + m.from, root + to) == TunnelFolderMove::Refused) {
            return false;
        }
        r.notes[m.note].name = to;
        if (!office)
            recordFolderMoved(r, m.from, to);
        writeRecord(h, r);
        report.addReportLine(QStringLiteral("RENAME FOLDER"),
                             QStringLiteral("%1 -> %2 (%3; a move an earlier version left unfinished)").arg(m.origin, to, side),
                             QStringLiteral("B"));
        m.from = to;
        return true;
    };
    const auto cannot = [&](const Move& m, const QString& taken) {
        problems << QStringLiteral("The folder %1 is to take the name of its tunnel %2, a move an earlier version of "
                                   "this program left unfinished, but the folder %3 holds files that are no tunnel's "
                                   "by this PC's record.\nMove %3 elsewhere, or give it another name, then synchronize "
                                   "again.")
                        .arg(shown(root + m.from), m.to, shown(root + taken));
    };
    while (!moves.isEmpty()) {
        int ready = -1;
        for (int k = 0; k < moves.size() && ready < 0; ++k)
            if (std::none_of(moves.begin(), moves.end(), [&](const Move& o) {
                    return &o != &moves[k] && fold(o.from) == fold(moves[k].to);
                }))
                ready = k;
        if (ready < 0) {
            // Every folder waits for another (names swapped): one goes to a passing name first.
            const auto plain = std::find_if(moves.begin(), moves.end(), [](const Move& m) { return !m.from.endsWith(kPassing); });
            if (plain == moves.end() || !entryNamed(root, plain->from + kPassing).isEmpty()) {
                cannot(moves.first(), moves.first().from + kPassing);
                return problems;
            }
            moveTo(*plain, plain->from + kPassing, true);
            continue;
        }
        // An empty folder of the name gives way; one that holds files is told.
        Move m = moves.takeAt(ready);
        const QString there = entryNamed(root, m.to);
        if (!moveTo(m, m.to, false))
            cannot(m, there.isEmpty() ? m.to : there);
    }
    return problems;
}

// Folders under a passing name of that version, unmarked, in either tree: whose they are is known
// to no record of this PC.
QStringList leftPassing(const Host& h, const Record& r)
{
    QStringList problems;
    const QHash<qint32, QString> officeNames = tunnelNames(gConn);
    const QHash<qint32, QString> replicaNames = tunnelNames(*h.replica);
    const auto tunnelsName = [&](const QString& name) {
        for (const QHash<qint32, QString>* names : {&officeNames, &replicaNames})
            for (const QString& n : *names)
                if (fold(n) == fold(name))
                    return true;
        return false;
    };
    // The office's tree is shared by the runs of every replica: another's record may explain one.
    QSet<QString> notedElsewhere;
    const QDir records = QFileInfo(h.recordPath).dir();
    for (const QString& name : records.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (records.filePath(name) == QFileInfo(h.recordPath).filePath())
            continue;
        for (const Note& n : notesOf(readJson(records.filePath(name))))
            if (n.office)
                notedElsewhere << fold(n.name) << fold(n.name + kPassing);
    }
    for (const bool office : {true, false}) {
        const QString root = office ? h.officeRoot : h.replicaRoot;
        const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            if (!fold(name).endsWith(fold(kPassing)) || !isRealFolder(root + name) || tunnelsName(name) ||
                !ReadTunnelMarker(root + name).isEmpty())
                continue;
            if (office && notedElsewhere.contains(fold(name))) {
                problems << QStringLiteral("The folder %1 is a tunnel's folder that an earlier version of this program, "
                                           "synchronizing another replica, left on its way to its tunnel's new name.\n"
                                           "Synchronize that replica first, then this one.")
                                .arg(shown(root + name));
                continue;
            }
            problems << QStringLiteral("The folder %1 holds the pictures of a tunnel that an earlier version of this "
                                       "program was moving while two tunnels took each other's names; that run stopped "
                                       "before the folder took its tunnel's name, and %2 does not say whose it is.\n"
                                       "Synchronize this replica on the office PC that synchronized it last: its "
                                       "record finishes the moves. If no PC can, give %1 and the folders of the "
                                       "tunnels renamed then the names of the tunnels whose pictures they hold, then "
                                       "synchronize again.")
                            .arg(shown(root + name),
                                 r.stale ? QStringLiteral("this PC's record (%1), older than the moves made since,")
                                               .arg(shown(h.recordPath))
                                         : QStringLiteral("no record of this PC"));
        }
    }
    return problems;
}

// The replica's own notes of that version: a tunnel, a side, a folder. Read only to stop a run,
// never to move a folder (a file written by any tool can then only cause a refusal that moving
// the folders to their tunnels' names clears).
QVector<Note> replicaNotes(const Connection& replica, const QString& id)
{
    QVector<Note> notes;
    if (!replica.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'KrvFieldFolderNotes'"))
             .isValid())
        return notes;
    const RowSet rs = replica.query(QStringLiteral("SELECT CAST(TunnelID AS TEXT), CAST(Side AS TEXT), CAST(Folder AS TEXT) "
                                                   "FROM KrvFieldFolderNotes WHERE Replica = ? LIMIT 10000"),
                                    {id});
    for (int i = 0; i < rs.count(); ++i) {
        bool number = false;
        const qint32 tunnel = rs.value(i, 0).toString().toInt(&number);
        const QString side = rs.value(i, 1).toString();
        const Note n{tunnel, side == QLatin1String("office"), rs.value(i, 2).toString()};
        if (number && n.tunnel > 0 && IsPlainFolderName(n.name) &&
            (side == QLatin1String("office") || side == QLatin1String("replica")))
            notes << n;
    }
    return notes;
}

// That version stopped after the exchange and before its first move, and no record of this PC
// says so: its folders are unmarked under the names they held before the exchange. Where the
// replica notes a tunnel's folder under another name than its own, and that folder holds pictures
// the tunnel's rows name that the folder of its own name does not, the run stops before anything
// is exchanged, naming both. Folders given their tunnels' names (or marked by a later run) clear it.
QStringList notedElsewhere(const Host& h, const Record& r)
{
    QStringList problems;
    const QVector<Note> notes = replicaNotes(*h.replica, h.replicaId);
    for (const bool office : {true, false}) {
        const Connection& conn = office ? gConn : *h.replica;
        const QHash<qint32, QString> own = tunnelNames(conn);
        const QString root = office ? h.officeRoot : h.replicaRoot;
        for (const Note& n : notes) {
            const QString now = own.value(n.tunnel);
            if (n.office != office || !IsPlainFolderName(now) || fold(now) == fold(n.name))
                continue;
            const QString at = entryNamed(root, n.name);
            if (at.isEmpty() || !isRealFolder(root + at) || !ReadTunnelMarker(root + at).isEmpty())
                continue;
            const QString named = entryNamed(root, now);
            if (!named.isEmpty() && !ReadTunnelMarker(root + named).isEmpty())
                continue;
            const QStringList pictures = TunnelPictures(conn, n.tunnel);
            const bool elsewhere = std::any_of(pictures.begin(), pictures.end(), [&](const QString& rel) {
                return RegularFileBelow(root, at + QLatin1Char('/') + rel) &&
                       (named.isEmpty() || !RegularFileBelow(root, named + QLatin1Char('/') + rel));
            });
            if (!elsewhere)
                continue;
            problems << QStringLiteral("The folder %1 holds the pictures of the tunnel %2: the replica says an earlier "
                                       "version of this program was to give it that name after the exchange, and that "
                                       "run stopped before it did; %3 does not say so.\nSynchronize this replica on the "
                                       "office PC that synchronized it last: its record finishes the moves. If no PC "
                                       "can, give %1 and the folders of the tunnels renamed then the names of the "
                                       "tunnels whose pictures they hold, then synchronize again.")
                            .arg(shown(root + at), now,
                                 r.stale ? QStringLiteral("this PC's record (%1), older than the moves made since,")
                                               .arg(shown(h.recordPath))
                                         : QStringLiteral("no record of this PC"));
        }
    }
    return problems;
}

}  // namespace

QStringList finish(const Host& host, FolderSync& report)
{
    Record r = readRecord(host);
    QStringList problems;
    if (r.trusted) {
        problems << followSide(host, r, true, report);
        problems << followSide(host, r, false, report);
        if (!problems.isEmpty())
            return problems;
        // Every move is made: the markers say from now on where each folder is.
        r.notes.clear();
        writeRecord(host, r);
    }
    return leftPassing(host, r) + (r.trusted ? QStringList() : notedElsewhere(host, r));
}

}  // namespace EarlierMoves
