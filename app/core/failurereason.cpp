#include "failurereason.h"

#include "krverror.h"
#include "settings.h"
#include "sitereach.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// The program's own numbers that say a file is missing (ErrNo::FileNotFound).
constexpr long kFileNotFound = ErrNo::FileNotFound;

// By the rights the process writes with (access() alone would judge by the real user's).
bool mayWrite(const QString& path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

QString absolute(const QString& path)
{
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(path));
    return QFileInfo(p).absoluteFilePath();
}

// The krv.ini entry that places a file elsewhere, and what the file is to the user; "" for a file
// the program keeps in its own folder.
QString iniEntryFor(const QString& path, QString* what)
{
    const QString p = absolute(path);
    try {
        if (p == absolute(IniGetDatabaseFile())) {
            *what = QStringLiteral("the database");
            return QStringLiteral("DatabaseFile");
        }
        if (p == absolute(IniGetReportRatingsFile())) {
            *what = QStringLiteral("the reports' working database");
            return QStringLiteral("ReportRatingsFile");
        }
        const QString media = absolute(IniGetSystemPath());
        if (p == media || p.startsWith(media + QLatin1Char('/'))) {
            *what = QStringLiteral("the media folder");
            return QStringLiteral("SystemPath");
        }
        const struct {
            QString path;
            const char* what;
            const char* key;
        } logs[] = {{IniGetErrorLogFile(), "the error log", "ErrorLogFile"},
                    {IniGetSyncLogFile(), "the synchronization log", "SyncLogFile"},
                    {IniGetReplicaLogFile(), "the replica log", "ReplicaLogFile"}};
        for (const auto& log : logs) {
            if (p == absolute(log.path)) {
                *what = QString::fromLatin1(log.what);
                return QString::fromLatin1(log.key);
            }
        }
        const QString records = absolute(IniGetFieldMediaFolder());
        if (p == records || p.startsWith(records + QLatin1Char('/'))) {
            *what = QStringLiteral("the record of the field media");
            return QStringLiteral("FieldMediaFolder");
        }
    } catch (...) {
    }
    return QString();
}

// A reason that a file may not be written, with what to do about it.
QString withRemedy(const QString& reason, const QString& path, int error)
{
    const QString remedy = WriteRemedy(path, error);
    return remedy.isEmpty() ? reason : reason + QLatin1Char(' ') + remedy;
}

}  // namespace

bool OnReadOnlyDisk(const QString& path)
{
    if (path.isEmpty())
        return false;
    QString p = absolute(path);
    for (;;) {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(p).constData(), &st) == 0)
            return (st.f_flag & ST_RDONLY) != 0;
        const QString up = QFileInfo(p).path();
        if (up == p || up.isEmpty())
            return false;
        p = up;
    }
}

QString SystemErrorReason(int error, const QString& path)
{
    const QFileInfo fi(path);
    // A disk mounted read-only refuses whoever writes: the lock switch, not the rights, is the cause.
    if ((error == EACCES || error == EPERM) && OnReadOnlyDisk(path))
        error = EROFS;
    switch (error) {
    case 0:
        return QString();
    case ENOSPC:
    case EDQUOT:
        // Named by the file, so the user knows which disk to free (the stick's or the office's).
        return path.isEmpty() ? QStringLiteral("The disk is full.")
                              : QStringLiteral("The disk that holds %1 is full.").arg(shown(path));
    case EROFS:
        return path.isEmpty() ? QStringLiteral("The disk is read-only.")
                              : withRemedy(QStringLiteral("The disk holding %1 is read-only.").arg(shown(path)), path,
                                           EROFS);
    case EACCES:
    case EPERM:
        if (path.isEmpty())
            return QStringLiteral("Permission was denied.");
        if (fi.isDir())
            return withRemedy(QStringLiteral("The folder %1 is read-only.").arg(shown(path)), path, error);
        if (fi.exists() && !fi.isWritable())
            return withRemedy(QStringLiteral("The file %1 is read-only.").arg(shown(path)), path, error);
        return QStringLiteral("Permission to use %1 was denied.").arg(shown(path));
    case ENOENT:
    case ENOTDIR:
        if (path.isEmpty())
            return QStringLiteral("The file does not exist.");
        if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
            return QStringLiteral("The folder %1 does not exist.").arg(shown(path));
        return QStringLiteral("The file %1 does not exist.").arg(shown(path));
    case EISDIR:
        return QStringLiteral("%1 is a folder, not a file.").arg(shown(path));
    case EIO:
        return QStringLiteral("The disk could not be read or written (an input/output error).");
    case EINVAL:
        // What the program's regular-file checks give for a pipe, a device or a socket.
        if (fi.exists() && !fi.isFile() && !fi.isDir())
            return QStringLiteral("%1 is not a regular file (a pipe or a device).").arg(shown(path));
        break;
    default:
        break;
    }
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    return path.isEmpty() ? text + QLatin1Char('.') : QStringLiteral("%1: %2.").arg(shown(path), text);
}

int SystemErrorInText(const QString& text)
{
    for (const int error : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM, ENOENT, EISDIR, EIO, EBUSY, ETXTBSY})
        if (text.contains(QString::fromLocal8Bit(std::strerror(error)), Qt::CaseInsensitive))
            return error;
    return 0;
}

long SqliteCodeInText(const QString& text)
{
    for (const int code : {SQLITE_FULL, SQLITE_READONLY, SQLITE_CANTOPEN, SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_IOERR,
                           SQLITE_PERM})
        if (text.contains(QString::fromUtf8(sqlite3_errstr(code)), Qt::CaseInsensitive))
            return code;
    return 0;
}

QString DamagedFileReason(const QString& file)
{
    return QStringLiteral("The file %1 is damaged (cut short or not a database).").arg(shown(file));
}

QString SqliteErrorReason(long code, const QString& text, const QString& file, int systemError)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return SystemErrorReason(ENOSPC, file);
    case SQLITE_READONLY: {
        if (systemError == EROFS || OnReadOnlyDisk(file))
            return SystemErrorReason(EROFS, file);
        if (QFileInfo(file).isDir())
            return withRemedy(QStringLiteral("The folder %1 is read-only.").arg(shown(file)), file, EACCES);
        if (file.isEmpty())
            return QStringLiteral("The database is read-only.");
        // The file may be written, its folder not: SQLite keeps its journal beside the file while it writes.
        const QString folder = QFileInfo(file).absolutePath();
        if (code == SQLITE_READONLY_DIRECTORY || (mayWrite(file) && !mayWrite(folder)))
            return withRemedy(QStringLiteral("The folder %1 that holds %2 is read-only, and the database keeps its "
                                             "journal beside it while it writes.")
                                  .arg(shown(folder), shown(file)),
                              file, EACCES);
        return withRemedy(QStringLiteral("The file %1 is read-only.").arg(shown(file)), file, EACCES);
    }
    case SQLITE_CANTOPEN:
        if (!file.isEmpty() && !QFileInfo::exists(file))
            return SystemErrorReason(ENOENT, file);
        if (systemError)
            return SystemErrorReason(systemError, file);
        if (OnReadOnlyDisk(file))
            return SystemErrorReason(EROFS, file);
        // A file to be made there: the folder is the one that refuses.
        if (QFileInfo(file).isDir())
            return QStringLiteral("No file can be made in the folder %1 (it is read-only, or it may not be written to).")
                .arg(shown(file));
        return QStringLiteral("The file %1 cannot be opened.").arg(shown(file));
    case SQLITE_IOERR:
        if (systemError)
            return SystemErrorReason(systemError, file);
        return SystemErrorReason(EIO);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DamagedFileReason(file);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return SystemErrorReason(EACCES, file);
    case SQLITE_ERROR: {
        // The engine's words for a table or column the statement names but the file lacks.
        static const QRegularExpression table(QStringLiteral("no such table: (?:main\\.)?([^\\s\\[\\]]+)"));
        static const QRegularExpression column(QStringLiteral("no such column: ([^\\s\\[\\]]+)"));
        static const QRegularExpression named(QStringLiteral("table (\\S+) has no column named (\\S+)"));
        if (const auto m = table.match(text); m.hasMatch())
            return QStringLiteral("The database has no table %1.").arg(m.captured(1));
        if (const auto m = named.match(text); m.hasMatch())
            return QStringLiteral("The table %1 of the database has no column %2.").arg(m.captured(1), m.captured(2));
        if (const auto m = column.match(text); m.hasMatch())
            return QStringLiteral("The database has no column %1.").arg(m.captured(1));
        return QString();
    }
    default:
        return QString();
    }
}

QString FailureReason(const std::exception& error)
{
    const auto* e = dynamic_cast<const KrvError*>(&error);
    if (!e)
        return QString();
    if (dynamic_cast<const DbError*>(e)) {
        // The engine's codes run from 1 to 28 (with extended bits above); the program's own
        // numbers for a missing file or a missing row are of another range.
        const long primary = e->number() & 0xff;
        if (e->number() > 0 && primary >= SQLITE_ERROR && primary <= SQLITE_NOTADB && e->number() != kFileNotFound)
            return SqliteErrorReason(e->number(), e->description(), e->file(), e->systemError());
    }
    if (e->number() == kAccessRefused)
        return e->description();
    if (e->systemError() != 0)
        return SystemErrorReason(e->systemError(), e->file());
    if (e->number() == kFileNotFound && !e->file().isEmpty() && !QFileInfo::exists(e->file()))
        return SystemErrorReason(ENOENT, e->file());
    return QString();
}

QString WriteRemedy(const QString& path, int error)
{
    if (path.isEmpty())
        return error == EROFS ? QStringLiteral("Use a disk that may be written (a memory stick may have a lock switch).")
                              : QString();
    QString what;
    const QString entry = iniEntryFor(path, &what);
    const QFileInfo fi(absolute(path));
    const QString place = entry.isEmpty()
                              ? QString()
                              : QStringLiteral(", or place %1 elsewhere and name it in krv.ini (%2=)").arg(what, entry);
    if (error == EROFS || OnReadOnlyDisk(path))
        return QStringLiteral("Use a disk that may be written (a memory stick may have a lock switch)%1.").arg(place);
    // What needs the access: the folder (a file is written through a temporary file beside it, a database
    // through its journal), and the file itself where it refuses.
    const QString folder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    // A file its owner made read-only refuses whoever writes (the program keeps to that even as root).
    const bool fileRefuses = !fi.isDir() && fi.exists() &&
                             (!mayWrite(fi.absoluteFilePath()) ||
                              !(fi.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)));
    const bool folderRefuses = !mayWrite(folder);
    QString target;
    if (fileRefuses && folderRefuses)
        target = QStringLiteral("%1 and to its folder %2").arg(shown(fi.absoluteFilePath()), shown(folder));
    else if (fileRefuses)
        target = shown(fi.absoluteFilePath());
    else
        target = QStringLiteral("the folder %1").arg(shown(folder));
    return QStringLiteral("Ask your administrator for write access to %1%2.").arg(target, place);
}

QString WithReason(const QString& message, const QString& reason)
{
    if (reason.isEmpty() || message.contains(reason))
        return message;
    return message + QLatin1Char('\n') + reason;
}

QString UnableToCopyText(const QString& path, int error, const QString& reason)
{
    const bool inUse = error == EBUSY || error == ETXTBSY;
    const QString sentence = QStringLiteral("Unable to copy file ") + QDir::toNativeSeparators(path) +
                             (inUse ? QStringLiteral(".  File may be in use.") : QStringLiteral("."));
    return WithReason(sentence, reason);
}
