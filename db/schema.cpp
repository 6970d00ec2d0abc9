#include "schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QUuid>

#include <varnock_files.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void initResources() { Q_INIT_RESOURCE(schema); }

QStringList SchemaStatements(const QString& resource)
{
    initResources();
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList statements;
    QString current;
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith("--"))
            continue;
        current += raw + '\n';
        if (line.endsWith(';')) {
            statements << current.trimmed();
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

// The finished database file takes path as a file made new in its folder: the umask or the folder's default ACL
// decide what it gets (a site's sharers may write it), as for every file the program makes, and it is shared
// with the folder's group. Written whole under a passing name first, walked to without following a link below
// a folder others may change, and given the name without replacing anything. 0, or the error.
static int placeAsNewFile(const QString& built, const QString& path)
{
    QByteArray name;
    const int folder = Varnock::OpenSiteParent(path, &name);
    if (folder < 0)
        return errno;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    const int in = ::open(QFile::encodeName(built).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    const auto closeIn = qScopeGuard([in] { ::close(in); });
    const QByteArray passing = "." + name + ".new-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toLatin1();
    const int out = Varnock::CreateNewFileAt(folder, passing.constData(), O_WRONLY);
    if (out < 0)
        return errno;
    int error = 0;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n && !error;) {
            const ssize_t w = ::write(out, chunk + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                error = w < 0 ? errno : EIO;
            else
                done += w;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out) != 0 && errno != EINVAL)
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    if (!error && ::syscall(SYS_renameat2, folder, passing.constData(), folder, name.constData(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A disk without the exclusive rename: a second name, then the passing one goes.
            error = ::linkat(folder, passing.constData(), folder, name.constData(), 0) == 0 ? 0 : errno;
        }
    }
    ::unlinkat(folder, passing.constData(), 0);
    return error;
}

static bool createFromScript(const QString& path, const QString& resource, QString* error, bool withIdentity = false)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (QFileInfo::exists(path))
        return fail(QStringLiteral("%1 already exists; it is left as it is.").arg(path));
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        return fail(QStringLiteral("The folder of %1 does not exist.").arg(path));

    const QStringList statements = SchemaStatements(resource);
    if (statements.isEmpty())
        return fail(QStringLiteral("The schema %1 could not be read.").arg(resource));

    // SQLite makes the file and its journal by name: where others may write the folder, a member could put a link or
    // a file of theirs at that name first. So it works in a folder of this run alone (mkdir 0700) and the finished
    // file is moved into place, never over a file.
    const QString work = target.absolutePath() + "/." + target.fileName() + ".new-" +
                         QUuid::createUuid().toString(QUuid::Id128).left(8);
    if (::mkdir(QFile::encodeName(work).constData(), 0700) != 0)
        return fail(QStringLiteral("%1 could not be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const QString temp = work + "/" + target.fileName();
    const QString connName = "krv-schema-" + QUuid::createUuid().toString(QUuid::Id128);
    QString message;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connName);
        db.setDatabaseName(temp);
        if (!db.open()) {
            message = db.lastError().text();
        } else {
            QSqlQuery q(db);
            q.exec("PRAGMA journal_mode=DELETE");
            if (!q.exec("BEGIN"))
                message = q.lastError().text();
            for (const QString& sql : statements) {
                if (!message.isEmpty())
                    break;
                if (!q.exec(sql))
                    message = q.lastError().text() + "\n" + sql;
            }
            // Born with an identity of its own, before any tunnel folder is marked.
            if (message.isEmpty() && withIdentity) {
                q.prepare("INSERT INTO DatabaseIdentity (ID, DatabaseGUID, FormatVersion) VALUES (1, ?, ?)");
                q.addBindValue(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
                q.addBindValue(kTunnelDatabaseFormat);
                if (!q.exec())
                    message = q.lastError().text();
            }
            if (message.isEmpty() && !q.exec("COMMIT"))
                message = q.lastError().text();
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connName);
    if (message.isEmpty()) {
        if (const int why = placeAsNewFile(temp, path))
            message = QStringLiteral("%1 could not be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(why)));
    }
    QFile::remove(temp);
    QFile::remove(temp + "-journal");
    ::rmdir(QFile::encodeName(work).constData());
    if (!message.isEmpty())
        return fail(message);
    return true;
}

bool CreateTunnelDatabase(const QString& path, QString* error)
{
    return createFromScript(path, ":/db/krv_schema.sql", error, true);
}

bool CreateReportDatabase(const QString& path, QString* error)
{
    return createFromScript(path, ":/db/reportdata_schema.sql", error);
}
