#include "sitereach.h"

#include <varnock_files.h>

#include "groupshare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QString userName()
{
    const passwd* p = ::getpwuid(::geteuid());
    return p ? QString::fromLocal8Bit(p->pw_name) : QString::number(::geteuid());
}

QString groupName(gid_t gid)
{
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}


// The user is a member of gid as the system's group list says now (a membership given after the
// logon is listed there, though this process does not have it).
bool listedInGroup(gid_t gid)
{
    const passwd* p = ::getpwuid(::geteuid());
    if (!p)
        return false;
    if (p->pw_gid == gid)
        return true;
    const QByteArray me(p->pw_name);
    const group* g = ::getgrgid(gid);
    if (!g || !g->gr_mem)
        return false;
    for (char** m = g->gr_mem; *m; ++m)
        if (me == *m)
            return true;
    return false;
}

// Why entry (a folder the user may not search, or a file the user may not read) is closed to
// this user, and what to do.
QString closedEntry(const QString& entry, bool folder)
{
    struct stat st {};
    const QString who = userName();
    const QString head = folder ? QStringLiteral("The folder %1 on the way to it is closed to you (user %2).")
                                : QStringLiteral("The file %1 is closed to you (user %2).");
    QString text = head.arg(native(entry), who);
    if (::stat(QFile::encodeName(entry).constData(), &st) != 0)
        return text;
    const QString group = groupName(st.st_gid);
    const mode_t groupMay = folder ? S_IXGRP : S_IRGRP;
    if (st.st_uid != ::geteuid() && (st.st_mode & groupMay) && !Varnock::ProcessHasGroup(st.st_gid)) {
        if (listedInGroup(st.st_gid))
            return text + QStringLiteral("  It is open to the group %1, and you were added to that group after you "
                                         "logged on: a new membership takes effect at the next logon.  Log off and "
                                         "on again, then start the program again.")
                              .arg(group);
        return text + QStringLiteral("  It is open to the group %1, and you are not a member of it.  Ask the "
                                     "administrator to add you to the group %1 (it takes effect at your next logon).")
                          .arg(group);
    }
    return text + QStringLiteral("  Ask the administrator to open it to the site's group (%1 now has the group %2 "
                                 "and the mode %3).")
                      .arg(native(entry), group, QString::number(st.st_mode & 07777, 8));
}

}  // namespace

QString UnreachableReason(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Each folder on the way, from the root: the first one the user may not search is the one to name.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = QStringLiteral("/");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), X_OK, AT_EACCESS) != 0)
            return errno == EACCES ? closedEntry(folder, true) : QString();
        const QString next = folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + parts[i];
        struct stat st {};
        if (::stat(QFile::encodeName(next).constData(), &st) != 0)
            return QString();  // not there (or no folder on the way): missing, not closed
        if (i + 1 < parts.size() && !S_ISDIR(st.st_mode))
            return QString();
        folder = next;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, QFile::encodeName(absolute).constData(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
        return closedEntry(absolute, false);
    return QString();
}

QString DatabaseSideFileProblem(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    int alone = -1;  // whether no one else may put an entry in the folder; asked once, when needed
    const auto ownedAlone = [&] {
        if (alone < 0)
            alone = FolderOwnedAlone(folder) ? 1 : 0;
        return alone == 1;
    };
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        const QByteArray name = QFile::encodeName(side);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            continue;  // absent (a folder closed on the way is told by itself)
        QString what;
        if (S_ISLNK(st.st_mode)) {
            // The user's own link in a folder no one else may change is the user's choice: followed,
            // but only to a regular file (or nothing yet).
            struct stat target {};
            if (!ownedAlone())
                what = QStringLiteral("a link to %1").arg(native(QFileInfo(side).symLinkTarget()));
            else if (::stat(name.constData(), &target) == 0 && !S_ISREG(target.st_mode))
                what = QStringLiteral("a link to something that is not a file");
        } else if (S_ISDIR(st.st_mode)) {
            what = QStringLiteral("a folder");
        } else if (S_ISFIFO(st.st_mode)) {
            what = QStringLiteral("a named pipe");
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            what = QStringLiteral("a device");
        } else if (!S_ISREG(st.st_mode)) {
            what = QStringLiteral("not a file");
        } else if (st.st_nlink > 1 && !ownedAlone()) {
            what = QStringLiteral("a file with %1 names (a hard link to a file kept elsewhere)").arg(st.st_nlink);
        }
        if (!what.isEmpty())
            return QStringLiteral("The database %1 was not opened: beside it, %2 is %3.  SQLite keeps the "
                                  "database's journal under that name only in a file of its own, and would open "
                                  "what stands there.  Remove it (rm '%2'), then try again.")
                .arg(native(path), native(side), what);
    }
    return QString();
}
