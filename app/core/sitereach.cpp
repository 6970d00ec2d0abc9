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
    // The group that gives access may be one of the file's ACL rather than its own group.
    const std::vector<gid_t> openers = Varnock::GroupsGivenAccess(entry, folder ? 1 : 4);
    gid_t opener = openers.empty() ? st.st_gid : openers.front();
    for (const gid_t g : openers)
        if (listedInGroup(g)) {
            opener = g;
            break;
        }
    const QString group = groupName(opener);
    if (st.st_uid != ::geteuid() && !openers.empty() &&
        std::none_of(openers.begin(), openers.end(), [](gid_t g) { return Varnock::ProcessHasGroup(g); })) {
        if (listedInGroup(opener))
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
                      .arg(native(entry), groupName(st.st_gid), QString::number(st.st_mode & 07777, 8));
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
