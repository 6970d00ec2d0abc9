/*
 * Plans and makes the merge of one folder into a tunnel's folder. plan walks the folder without
 * following links and checks every file, folder, name and write right before anything moves. It
 * returns a Plan that lists moves, files already present, folders to remove and folders to make,
 * or else a problem text. run carries out a plan that found no problem: it writes a note naming
 * the tunnel, makes the folders, moves the files, removes the leftovers and removes the note last.
 * begunInto reads that note back, so a later run can finish a merge that stopped half way.
 */
#include "foldermerge.h"

#include "failurereason.h"
#include "groupshare.h"
#include "helpers.h"
#include "krverror.h"
#include "mediafiles.h"
#include "regularfiles.h"
#include "savefile.h"
#include "tunnelmarker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FolderMerge {

namespace {

// The note's first line. begunInto accepts a note only when it starts with these bytes, and the
// tunnel identity follows on the next line.
const QByteArray kNoteHead = "KRV merge into\n";

// Names are compared case-folded, so "A.jpg" and "a.JPG" count as one name.
QString fold(const QString& name) { return name.toCaseFolded(); }

QString withSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

QString shown(const QString& path) { return QDir::toNativeSeparators(QDir::cleanPath(path)); }

// lstat, so a link is seen as a link and never as the entry it points to.
bool statOf(const QString& path, struct stat* st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

bool isRealFolder(const QString& path)
{
    struct stat st {};
    return statOf(path, &st) && S_ISDIR(st.st_mode);
}

QString folderPartOf(const QString& rel)
{
    // For example, "2021/x/a.jpg" gives "2021/x/", and "a.jpg" gives "", which is the merged
    // folder itself.
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : rel.left(slash + 1);
}

// lastIndexOf returns -1 when there is no slash, so mid(0) returns the whole name.
QString namePartOf(const QString& rel) { return rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1); }

// The program's own entries beside the year folders: they say whose the folder is, never media.
bool ownEntry(const QString& rel)
{
    // Only entries directly in the merged folder count, and any name that begins with the marker's
    // or the note's name matches.
    return !rel.contains(QLatin1Char('/')) &&
           (rel.startsWith(QLatin1String(kTunnelMarkerName)) || rel.startsWith(QLatin1String(kNoteName)));
}

KrvError fileError(const QString& words, const QString& file, int error)
{
    // The code is always PermissionDenied; the system error number supplies the reason and is kept
    // with the file.
    KrvError e(ErrNo::PermissionDenied, words + QStringLiteral(": ") + SystemErrorReason(error, file));
    e.setFile(file, error);
    return e;
}

// The names of a folder, folded, as they are and as the plan takes them.
class Names {
public:
    // True when the folder holds the name on disk or the plan has already given it to another
    // file. This keeps two planned moves from landing on one name.
    bool taken(const QString& folder, const QString& name)
    {
        return of(folder).contains(fold(name));
    }
    void take(const QString& folder, const QString& name) { of(folder).insert(fold(name)); }

private:
    QSet<QString>& of(const QString& folder)
    {
        // Each folder's entries are read from disk once and then kept. A folder that does not
        // exist yet gives an empty set.
        auto it = m_names.find(folder);
        if (it == m_names.end()) {
            QSet<QString> names;
            for (const QString& n :
                 QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                names.insert(fold(n));
            it = m_names.insert(folder, names);
        }
        return *it;
    }
    QHash<QString, QSet<QString>> m_names;
};

QString refusal(const Plan& p, const QString& why)
{
    return QStringLiteral("The folder %1 was not merged into the tunnel's folder %2: %3\nNothing was moved. Mend "
                          "that, then synchronize again; or move the files of %1 by hand.")
        .arg(shown(p.taken), shown(p.own), why);
}

}  // namespace

Plan plan(const QString& taken, const QString& own, const QString& theirs)
{
    Plan p;
    p.taken = withSlash(taken);
    p.own = withSlash(own);
    // The field's tree is untrusted: a link is never taken for the folder it names.
    if (!isRealFolder(taken) || !isRealFolder(own)) {
        p.problem = QStringLiteral("The folder %1 or %2 is a link to another place, or no folder: it is not used.")
                        .arg(shown(taken), shown(own));
        return p;
    }
    struct statvfs fs {};
    // If statvfs fails, the read-only check is skipped rather than refusing the merge.
    if (::statvfs(QFile::encodeName(own).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
        p.problem = refusal(p, QStringLiteral("its disk is read-only (a stick may have a lock switch)."));
        return p;
    }
    QStringList files;
    QStringList sourceFolders{p.taken};
    // Without the FollowSymlinks flag the walk does not descend through a linked folder. The lstat
    // below then finds the link and refuses the merge.
    QDirIterator it(p.taken, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // taken ends in a slash, so rel is the path below it with no leading slash.
        const QString rel = path.mid(p.taken.size());
        if (ownEntry(rel))
            continue;
        struct stat st {};
        if (!statOf(path, &st)) {
            p.problem = refusal(p, QStringLiteral("%1 could not be looked at (%2).").arg(shown(path), SystemErrorReason(errno, path)));
            return p;
        }
        if (S_ISDIR(st.st_mode)) {
            // The walk yields a folder before its contents. Prepending therefore puts the deepest
            // folders first, and run can remove them in that order.
            p.folders.prepend(path);
            sourceFolders << path;
        } else if (S_ISREG(st.st_mode)) {
            files << rel;
        } else {
            p.problem = refusal(p, QStringLiteral("%1 is %2, no picture file; it is never moved.")
                                       .arg(shown(path), S_ISLNK(st.st_mode) ? QStringLiteral("a link to another place")
                                                                             : QStringLiteral("a pipe or a device")));
            return p;
        }
    }
    // Sorting makes the numbered names come out the same each time the same folder is planned.
    std::sort(files.begin(), files.end());
    Names names;
    const QString other = withSlash(theirs);
    QSet<QString> making;
    for (const QString& rel : files) {
        const QString path = p.taken + rel;
        // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from hanging on a pipe. The
        // descriptor only proves the file can be read.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            p.problem = refusal(p, QStringLiteral("the file %1 cannot be read (%2).").arg(shown(path), SystemErrorReason(errno, path)));
            return p;
        }
        ::close(fd);
        // Each folder the file needs in the tunnel's folder is one, or is free to be made.
        const QString part = folderPartOf(rel);
        QString below;
        // For rel "2021/x/a.jpg", this checks own+"2021" and then own+"2021/x". Missing folders
        // are queued as "2021/" and "2021/x/", outermost first. The making set keeps a later file
        // from queuing them again.
        for (const QString& piece : part.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            below += piece;
            struct stat st {};
            const bool there = statOf(p.own + below, &st);
            below += QLatin1Char('/');
            if (there) {
                if (!S_ISDIR(st.st_mode)) {
                    p.problem = refusal(p, QStringLiteral("%1 is no folder, but the files of %2 go into a folder of "
                                                          "that name.")
                                               .arg(shown(p.own + below), shown(p.taken + below)));
                    return p;
                }
            } else if (!making.contains(below)) {
                making.insert(below);
                p.make << below;
            }
        }
        const QString into = p.own + part;
        const QString otherFolder = other + part;
        const QString name = namePartOf(rel);
        // The name is kept when it is free both here and in the other tree's folder of the tunnel.
        if (!names.taken(into, name) && !names.taken(otherFolder, name)) {
            names.take(into, name);
            p.moves << Plan::Move{rel, rel, false};
            continue;
        }
        struct stat there {};
        // The file is left to be removed rather than moved only when a regular file with the same
        // content is already there. A name taken only in the other tree, or by an earlier planned
        // move, goes on to numbering.
        if (statOf(into + name, &there) && S_ISREG(there.st_mode) && SameFileContent(path, into + name)) {
            p.same << rel;
            continue;
        }
        QString free;
        // The numbering starts at 2 and climbs until NumberedFileName gives a name free in both
        // folders.
        for (int n = 2; free.isEmpty(); ++n)
            if (const QString candidate = NumberedFileName(name, n);
                !names.taken(into, candidate) && !names.taken(otherFolder, candidate))
                free = candidate;
        names.take(into, free);
        p.moves << Plan::Move{rel, part + free, true};
    }
    // Entries leave every folder of taken and come into the tunnel's folders.
    QStringList targets{p.own};
    // Destination folders that are still to be made are left out; they are created by run.
    for (const Plan::Move& m : p.moves)
        if (const QString folder = p.own + folderPartOf(m.to); !targets.contains(folder) && isRealFolder(folder))
            targets << folder;
    // Files leave each source folder and enter each target, so every one of them needs both write
    // and search rights.
    for (const QStringList* list : {&sourceFolders, &targets})
        for (const QString& folder : *list)
            if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
                p.problem = refusal(p, QStringLiteral("the folder %1 cannot be changed (%2).")
                                           .arg(shown(folder), SystemErrorReason(errno, folder)));
                return p;
            }
    if (!p.make.isEmpty() && ::statvfs(QFile::encodeName(own).constData(), &fs) == 0 &&
        fs.f_bavail < fsblkcnt_t(p.make.size() + 1)) {
        p.problem = refusal(p, QStringLiteral("its disk is full: there is no room for the folders to make."));
        return p;
    }
    return p;
}

void run(const Plan& p, const QString& identity, FolderSync& report, const std::function<void(const QString&)>& step)
{
    // Noted first: a merge stopped half way is finished by the next run, not asked again.
    QString failure;
    // An empty identity writes no note, so a stopped merge leaves nothing for begunInto to find.
    if (!identity.isEmpty() && !SaveFileBytes(p.taken + QLatin1String(kNoteName), kNoteHead + identity.toUtf8() + '\n', &failure))
        throw KrvError(ErrNo::PermissionDenied, failure);
    for (const QString& folder : p.make) {
        // errno is cleared so that a failure which sets none is reported as EACCES. A folder that
        // is already real, for example one made by a stopped run, is skipped.
        errno = 0;
        if (!isRealFolder(p.own + folder) && !MakeSharedPath(p.own + folder))
            throw fileError(QStringLiteral("The folder %1 could not be made").arg(p.own + folder), p.own + folder,
                            errno ? errno : EACCES);
    }
    for (const Plan::Move& m : p.moves) {
        if (step)
            step(QStringLiteral("merge file"));
        struct stat st {};
        // An existing target is never overwritten; the run throws instead. Files already moved
        // stay where they are, and the note stays too.
        if (statOf(p.own + m.to, &st))
            throw fileError(QStringLiteral("The file %1 could not be moved to %2").arg(p.taken + m.from, p.own + m.to),
                            p.own + m.to, EEXIST);
        // Both folders walked to without following a link below a folder others may change.
        if (!MoveSiteEntry(p.taken + m.from, p.own + m.to))
            throw fileError(QStringLiteral("The file %1 could not be moved to %2").arg(p.taken + m.from, p.own + m.to),
                            p.taken + m.from, errno);
        if (m.renamed)
            report.addReportLine(QStringLiteral("MERGE FOLDER"),
                                 QStringLiteral("%1 -> %2 (the tunnel's folder holds another file of that name)")
                                     .arg(QDir::cleanPath(p.taken + m.from), namePartOf(m.to)),
                                 QStringLiteral("B"));
    }
    // Files whose content the tunnel's folder already holds are removed only after every move has
    // been made.
    for (const QString& rel : p.same)
        if (!RemoveSiteEntry(p.taken + rel))
            throw fileError(QStringLiteral("The file %1 could not be removed").arg(p.taken + rel), p.taken + rel,
                            errno ? errno : EACCES);
    // Failures here are ignored. A folder that stays non-empty makes the final removal of taken
    // fail, and that failure is reported.
    for (const QString& folder : p.folders)
        RemoveSiteEntry(folder);
    // Only the marker and note files should remain, because the walk in plan skipped them. The '*'
    // also catches entries that begin with those names.
    QDirIterator left(p.taken, {QLatin1String(kTunnelMarkerName) + QLatin1Char('*'), QLatin1String(kNoteName) + QLatin1Char('*')},
                      QDir::Files | QDir::Hidden | QDir::System);
    QStringList own;
    while (left.hasNext())
        own << left.next();
    // The note goes last: until the folder is gone the next run knows the merge was begun.
    std::sort(own.begin(), own.end(), [](const QString& a, const QString& b) {
        // false sorts before true, so every non-note file comes first and the note comes last.
        return a.endsWith(QLatin1String(kNoteName)) < b.endsWith(QLatin1String(kNoteName));
    });
    for (const QString& file : own)
        RemoveSiteEntry(file);
    // This fails if anything is still in the folder, and the throw leaves the note in place for
    // the next run.
    if (!RemoveSiteEntry(p.taken))
        throw fileError(QStringLiteral("The folder %1 could not be removed").arg(p.taken), p.taken, errno ? errno : ENOTEMPTY);
    report.addReportLine(QStringLiteral("MERGE FOLDER"),
                         QStringLiteral("%1 -> %2 (%3 moved)")
                             .arg(QDir::cleanPath(p.taken), QDir::cleanPath(p.own),
                                  CountText(int(p.moves.size()), QStringLiteral("file"))),
                         QStringLiteral("B"));
}

QString begunInto(const QString& folder)
{
    QFile f;
    if (!OpenRegularFile(f, withSlash(folder) + QLatin1String(kNoteName)))
        return QString();
    // At most 4096 bytes are read. For example, "KRV merge into\nabc\n" gives "abc", and a file
    // with any other start gives "".
    const QByteArray bytes = f.read(4096);
    if (!bytes.startsWith(kNoteHead))
        return QString();
    return QString::fromUtf8(bytes.mid(kNoteHead.size())).section(QLatin1Char('\n'), 0, 0).trimmed();
}

}  // namespace FolderMerge
