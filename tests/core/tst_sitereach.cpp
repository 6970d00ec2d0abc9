// A site's database in a folder of its group: what members plant beside it where SQLite keeps
// its journal is refused by name before SQLite opens anything (and nothing waits on a pipe), and a
// user the folder is closed to is told so, with the group, not that the database is missing.
#include "db.h"
#include "krverror.h"
#include "schema.h"
#include "pipewatch.h"
#include "siteusers.h"
#include "sitereach.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a file is, to tell it was left alone: owner, group, mode and content.
QString lookOf(const QString& path)
{
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0)
        return QStringLiteral("gone");
    return QStringLiteral("%1:%2 %3 %4")
        .arg(st.st_uid)
        .arg(st.st_gid)
        .arg(st.st_mode & 07777, 0, 8)
        .arg(QString::fromLatin1(readFile(path).toHex()));
}

// What the user's start-up and a connection say about path: the state, its detail, and the
// message of an open (empty when it opened).
struct Look {
    DbFileState state = DbFileState::Missing;
    QString detail;
    QString opened;
};

Look lookAt(const QString& path)
{
    Look l;
    l.state = TunnelDatabaseState(path, &l.detail);
    Connection c(QStringLiteral("site-probe"));
    try {
        c.open(path);
    } catch (const DbError& e) {
        l.opened = e.description();
    }
    c.close();
    return l;
}

QString stateName(DbFileState s)
{
    switch (s) {
    case DbFileState::Missing:
        return QStringLiteral("Missing");
    case DbFileState::InUse:
        return QStringLiteral("InUse");
    case DbFileState::NotTunnelDatabase:
        return QStringLiteral("NotTunnelDatabase");
    case DbFileState::TunnelDatabase:
        return QStringLiteral("TunnelDatabase");
    case DbFileState::Unreachable:
        return QStringLiteral("Unreachable");
    case DbFileState::Refused:
        return QStringLiteral("Refused");
    }
    return QString();
}

bool runTool(const QString& program, const QStringList& args)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(30000))
            return false;
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        if (!p.readAllStandardError().contains("lock"))
            return false;
        ::usleep(250000);
    }
    return false;
}

// A table of 300 committed rows beside the tunnel tables, to count what a refusal's advice keeps.
void addRows(const QString& path)
{
    Connection c(QStringLiteral("site-rows"));
    c.open(path);
    TxGuard tx(c);
    c.exec(QStringLiteral("CREATE TABLE probe (n INTEGER PRIMARY KEY, v TEXT)"));
    for (int i = 1; i <= 300; ++i)
        c.exec(QStringLiteral("INSERT INTO probe (n, v) VALUES (?, ?)"),
               {i, QStringLiteral("committed ") + QString(300, QLatin1Char('c'))});
    tx.commit();
    c.close();
}

// A program killed while it wrote (or, with the log, after it committed there and before the log was
// taken into the file): a child that stops without closing anything.
void writeAndDie(const QString& path, bool log)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        const char* sql = log ? "PRAGMA journal_mode = WAL; UPDATE probe SET v = 'in the log ' || substr(v, 11);"
                              : "PRAGMA cache_size = 2; BEGIN; UPDATE probe SET v = 'cut short ' || substr(v, 11);";
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The values of the probe rows, counted: "committed 300" and the like.
QString rowsOf(const QString& path)
{
    Connection c(QStringLiteral("site-count"));
    c.open(path);
    const RowSet rs = c.query(QStringLiteral("SELECT substr(v, 1, instr(v, ' ') - 1) AS w, count(*) AS k FROM probe "
                                             "GROUP BY w ORDER BY w"));
    QStringList out;
    for (int i = 0; i < rs.count(); ++i)
        out << rs.toText(i, QStringLiteral("w")) + QLatin1Char(' ') + QString::number(rs.toInt(i, QStringLiteral("k")));
    const QString check = c.scalar(QStringLiteral("PRAGMA integrity_check")).toString();
    c.close();
    return out.join(QStringLiteral(", ")) + QStringLiteral(" | ") + check;
}

bool runShell(const QString& script, const QStringList& args = {})
{
    QProcess p;
    p.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestSiteReach : public QObject {
    Q_OBJECT

    std::unique_ptr<SiteUsers> m_users;

    // Runs work as member a of the site where users can be made, else as this process.
    QString asMember(const std::function<QString()>& work)
    {
        if (m_users && m_users->ready())
            return m_users->runAs(m_users->a(), work);
        return work();
    }

private slots:
    void initTestCase() { m_users = std::make_unique<SiteUsers>(2, true); }
    void cleanupTestCase() { m_users.reset(); }

    // Each entry a member may plant where SQLite keeps a database's journal, in the site's folder:
    // refused before SQLite opens anything, naming the entry; the file a link or a second name
    // leads to is left as it was. A journal of the database's own is no refusal, and takes a change.
    void plantedSideFilesAreRefused_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("refused");
        QTest::newRow("pipe at krv.db-journal") << "krv.db" << "-journal" << "pipe" << true << true;
        QTest::newRow("folder at krv.db-journal") << "krv.db" << "-journal" << "folder" << true << true;
        QTest::newRow("link at krv.db-journal") << "krv.db" << "-journal" << "link" << true << true;
        QTest::newRow("dangling link at krv.db-wal") << "krv.db" << "-wal" << "dangling" << true << true;
        QTest::newRow("hard link at krv.db-journal") << "krv.db" << "-journal" << "hardlink" << true << true;
        QTest::newRow("hard link at krv.db-shm") << "krv.db" << "-shm" << "hardlink" << true << true;
        QTest::newRow("device at krv.db-journal") << "krv.db" << "-journal" << "device" << true << true;
        QTest::newRow("pipe at ReportData.db-journal") << "ReportData.db" << "-journal" << "pipe" << true << true;
        QTest::newRow("hard link at ReportData.db-journal")
            << "ReportData.db" << "-journal" << "hardlink" << true << true;
        QTest::newRow("pipe in a folder of one's own") << "krv.db" << "-journal" << "pipe" << false << true;
        // SQLite keeps the journal beside the file a link leads to, not beside the link.
        QTest::newRow("pipe beside the file one's own link leads to")
            << "krv.db" << "-journal" << "linkedpipe" << true << true;
        QTest::newRow("own journal") << "krv.db" << "-journal" << "file" << true << false;
        // SQLite never opens a journal through a link: the user's own is told, and kept as a copy.
        QTest::newRow("own link in a folder of one's own") << "krv.db" << "-journal" << "ownlink" << false << true;
    }

    void plantedSideFilesAreRefused()
    {
        QFETCH(QString, database);
        QFETCH(QString, suffix);
        QFETCH(QString, kind);
        QFETCH(bool, shared);
        QFETCH(bool, refused);
        if (kind == QLatin1String("device") && ::geteuid() != 0)
            QSKIP("a device is made only as root");
        QTemporaryDir dir;
        QCOMPARE(::chmod(encoded(dir.path()).constData(), 0755), 0);
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        const bool users = m_users->ready();
        if (users) {
            QCOMPARE(::chown(encoded(site).constData(), shared ? 0 : m_users->a().uid, m_users->gid()), 0);
            QCOMPARE(::chmod(encoded(site).constData(), shared ? 02770 : 0700), 0);
        } else {
            QCOMPARE(::chmod(encoded(site).constData(), shared ? 0777 : 0700), 0);
        }
        // Another user's file, elsewhere, that a link or a second name would lead SQLite to.
        const QString other = dir.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkdir(other));
        const QString secret = other + QStringLiteral("/id_ed25519");
        QVERIFY(writeFile(secret, "a private key"));
        QCOMPARE(::chmod(encoded(secret).constData(), 0600), 0);
        if (users)
            QCOMPARE(::chown(encoded(secret).constData(), m_users->b().uid, m_users->b().gid), 0);
        const QString before = lookOf(secret);

        const QString path = site + QLatin1Char('/') + database;
        QString error;
        QVERIFY2(database == QLatin1String("krv.db") ? CreateTunnelDatabase(path, &error)
                                                     : CreateReportDatabase(path, &error),
                 qPrintable(error));
        if (users)
            QCOMPARE(::chown(encoded(path).constData(), m_users->a().uid, m_users->gid()), 0);
        QCOMPARE(::chmod(encoded(path).constData(), 0660), 0);
        const QString side = path + suffix;
        const QByteArray s = encoded(side);
        if (kind == QLatin1String("pipe") || kind == QLatin1String("linkedpipe"))
            QCOMPARE(::mkfifo(s.constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(side));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(secret, side));
        else if (kind == QLatin1String("ownlink")) {
            const QString mine = other + QStringLiteral("/mine");
            QVERIFY(writeFile(mine, QByteArray()));
            if (users)
                QCOMPARE(::chown(encoded(mine).constData(), m_users->a().uid, m_users->a().gid), 0);
            QVERIFY(QFile::link(mine, side));
        } else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(other + QStringLiteral("/none"), side));
        else if (kind == QLatin1String("hardlink"))
            QCOMPARE(::link(encoded(secret).constData(), s.constData()), 0);
        else if (kind == QLatin1String("device"))
            QCOMPARE(::mknod(s.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        else
            QVERIFY(writeFile(side, QByteArray()));
        if (users && kind == QLatin1String("file"))
            QCOMPARE(::chown(s.constData(), m_users->a().uid, m_users->gid()), 0);

        // The user's own link to the database, in a folder of the user's alone.
        QString named = path;
        if (kind == QLatin1String("linkedpipe")) {
            const QString own = dir.filePath(QStringLiteral("own"));
            QVERIFY(QDir().mkdir(own));
            QCOMPARE(::chmod(encoded(own).constData(), 0700), 0);
            if (users)
                QCOMPARE(::chown(encoded(own).constData(), m_users->a().uid, m_users->a().gid), 0);
            named = own + QStringLiteral("/krv.db");
            QVERIFY(QFile::link(path, named));
        }
        // A second name of a journal or log may hold a write SQLite must put back: never removed.
        const QString advice = (kind == QLatin1String("hardlink") || kind == QLatin1String("ownlink")) &&
                                       suffix != QLatin1String("-shm")
                                   ? QStringLiteral("make it a file of its own (cp --remove-destination")
                                   : QStringLiteral("Remove it (rm");
        const QString said = asMember([&]() -> QString {
            const Look l = lookAt(named);
            const bool wasRefused = l.state == DbFileState::Refused;
            if (wasRefused != refused || (refused && !l.detail.contains(side)) ||
                (refused && !l.detail.contains(advice)) || l.opened.isEmpty() != !refused ||
                (refused && !l.opened.contains(side)))
                return stateName(l.state) + QStringLiteral(" | ") + l.detail + QStringLiteral(" | ") + l.opened;
            if (refused)
                return QString();
            // What is no refusal takes a change too.
            Connection c(QStringLiteral("site-change"));
            try {
                c.open(named);
                c.exec(QStringLiteral("CREATE TABLE changed_here (x)"));
            } catch (const DbError& e) {
                return e.description();
            }
            return QString();
        });
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(lookOf(secret), before);
    }

    // A pipe, a folder or a second name put where SQLite keeps the journal while the program has the
    // database open (another user may do so at any time): the next read or write is refused, never
    // held in open() for good, and the file a second name leads to is left as it was.
    void plantedWhileOpenIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("folder") << "folder";
        QTest::newRow("hard link") << "hardlink";
    }
    void plantedWhileOpenIsRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QCOMPARE(::chmod(encoded(dir.path()).constData(), 0777), 0);  // as a folder others may write
        const QString path = dir.filePath(QStringLiteral("krv.db"));
        QString error;
        QVERIFY2(CreateTunnelDatabase(path, &error), qPrintable(error));
        const QString kept = dir.filePath(QStringLiteral("kept"));
        QVERIFY(writeFile(kept, "kept elsewhere"));
        Connection c(QStringLiteral("site-open"));
        c.open(path);
        QVERIFY(c.scalar(QStringLiteral("SELECT count(*) FROM Tunnels")).isValid());
        const QString side = path + QStringLiteral("-journal");
        std::unique_ptr<PipeWatch> pipe;
        if (kind == QLatin1String("pipe"))
            pipe = std::make_unique<PipeWatch>(side);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(side));
        else
            QCOMPARE(::link(encoded(kept).constData(), encoded(side).constData()), 0);
        QString told;
        try {
            c.exec(QStringLiteral("CREATE TABLE planted_probe (x)"));
            c.scalar(QStringLiteral("SELECT count(*) FROM Tunnels"));
        } catch (const DbError& e) {
            told = e.description();
        }
        c.close();
        const QLatin1String advice(kind == QLatin1String("hardlink") ? "make it a file of its own" : "Remove it");
        QVERIFY2(told.contains(side) && told.contains(advice), qPrintable(told));
        if (pipe)
            QVERIFY(!pipe->opened());
        QCOMPARE(readFile(kept), QByteArray("kept elsewhere"));
    }

    // Member B plants beside the site's database while member A's program has it open: at A's next change
    // SQLite opens what stands there (the log, and the shared memory beside it, which SQLite opens on its
    // own). The entry is refused by name with what to do, also at the next open, or (a journal holding
    // nothing) taken away and the change made; nothing waits, A's private file is left as it was, and no
    // committed row is lost.
    void plantedWhileAMemberWorks_data()
    {
        QTest::addColumn<QString>("plant");   // run by root in the site's folder; $B runs a command as member B
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<QString>("named");   // the entry told; "" when the change goes through
        QTest::addColumn<QString>("advice");
        // A pipe A may only read: SQLite, refused its open for writing, would wait to read it for good.
        QTest::newRow("a small log and a pipe at -shm")
            << "$B sh -c 'umask 002; printf x > krv.db-wal; umask 022; mkfifo krv.db-shm'" << false << "-shm"
            << "Remove it (rm ";
        QTest::newRow("a small log and a pipe A may write at -shm")
            << "$B sh -c 'umask 002; printf x > krv.db-wal; mkfifo krv.db-shm'" << false << "-shm"
            << "Remove it (rm ";
        // As B may where fs.protected_hardlinks is 0.
        QTest::newRow("a small log and a second name of A's private file at -shm")
            << "$B sh -c 'umask 002; printf x > krv.db-wal' && ln \"$SECRET\" krv.db-shm" << false << "-shm"
            << "Remove it (rm ";
        QTest::newRow("a log A may not write")
            << "$B sh -c 'umask 022; printf x > krv.db-wal'" << false << "-wal" << "chmod g+w";
        QTest::newRow("a journal of B's holding nothing") << "$B sh -c 'umask 022; : > krv.db-journal'" << false
                                                          << "" << "";
        QTest::newRow("a journal of B's holding nothing, in a folder where A may not remove it")
            << "$B sh -c 'umask 022; : > krv.db-journal'" << true << "-journal" << "to remove it (rm ";
    }
    void plantedWhileAMemberWorks()
    {
        QFETCH(QString, plant);
        QFETCH(bool, sticky);
        QFETCH(QString, named);
        QFETCH(QString, advice);
        if (!m_users->ready())
            QSKIP(qPrintable(m_users->why()));
        QTemporaryDir dir;
        QCOMPARE(::chmod(encoded(dir.path()).constData(), 0755), 0);
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chown(encoded(site).constData(), 0, m_users->gid()), 0);
        QCOMPARE(::chmod(encoded(site).constData(), sticky ? 03770 : 02770), 0);
        const QString path = site + QStringLiteral("/krv.db");
        QString error;
        QVERIFY2(CreateTunnelDatabase(path, &error), qPrintable(error));
        addRows(path);
        QCOMPARE(::chown(encoded(path).constData(), m_users->a().uid, m_users->gid()), 0);
        QCOMPARE(::chmod(encoded(path).constData(), 0660), 0);
        // A's private file, in a folder of A's.
        const QString home = dir.filePath(QStringLiteral("home-a"));
        QVERIFY(QDir().mkdir(home));
        QCOMPARE(::chown(encoded(home).constData(), m_users->a().uid, m_users->a().gid), 0);
        const QString secret = home + QStringLiteral("/id_ed25519");
        QVERIFY(writeFile(secret, "A's private key"));
        QCOMPARE(::chown(encoded(secret).constData(), m_users->a().uid, m_users->a().gid), 0);
        QCOMPARE(::chmod(encoded(secret).constData(), 0600), 0);
        const QString before = lookOf(secret);
        // A says when the database is open, the planter when the entry is there.
        const QString signs = dir.filePath(QStringLiteral("signs"));
        QVERIFY(QDir().mkdir(signs));
        QCOMPARE(::chmod(encoded(signs).constData(), 0777), 0);
        const QString ready = signs + QStringLiteral("/ready"), planted = signs + QStringLiteral("/planted");

        QProcess planter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("B"), QStringLiteral("setpriv --reuid=%1 --regid=%2 --groups=%2,%3")
                                            .arg(m_users->b().uid)
                                            .arg(m_users->b().gid)
                                            .arg(m_users->gid()));
        env.insert(QStringLiteral("SECRET"), secret);
        planter.setProcessEnvironment(env);
        planter.setWorkingDirectory(site);
        planter.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
                                      "%1 && touch \"$2\"")
                           .arg(plant),
                       QStringLiteral("sh"), ready, planted});
        QVERIFY(planter.waitForStarted());

        const QString side = named.isEmpty() ? QString() : path + named;
        const QString said = m_users->runAs(m_users->a(), [&]() -> QString {
            ::alarm(30);  // a wait for good ends the child, and the test with it
            Connection c(QStringLiteral("member-a"));
            c.open(path);
            if (c.scalar(QStringLiteral("SELECT count(*) FROM probe")).toInt() != 300)
                return QStringLiteral("not the rows made");
            if (!writeFile(ready, "open"))
                return QStringLiteral("no sign");
            for (int i = 0; i < 600 && !QFileInfo::exists(planted); ++i)
                QThread::msleep(50);
            if (!QFileInfo::exists(planted))
                return QStringLiteral("nothing planted");
            QString told;
            try {
                c.exec(QStringLiteral("INSERT INTO probe (n, v) VALUES (301, 'committed by A')"));
                c.scalar(QStringLiteral("SELECT count(*) FROM probe"));
            } catch (const DbError& e) {
                told = e.description();
            }
            c.close();
            const Look again = lookAt(path);
            if (side.isEmpty())
                return told.isEmpty() && again.opened.isEmpty() && again.state == DbFileState::TunnelDatabase
                           ? QString()
                           : told + QStringLiteral(" | ") + stateName(again.state) + QStringLiteral(" | ") +
                                 again.opened;
            if (!told.contains(side) || !told.contains(advice) || again.state != DbFileState::Refused ||
                !again.detail.contains(side) || !again.opened.contains(side))
                return told + QStringLiteral(" | ") + stateName(again.state) + QStringLiteral(" | ") + again.detail +
                       QStringLiteral(" | ") + again.opened;
            return QString();
        });
        QVERIFY(planter.waitForFinished(30000));
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(lookOf(secret), before);
        // Nothing committed is lost: what was planted taken away, the rows are all there.
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            ::unlink(encoded(path + QLatin1String(suffix)).constData());
        QCOMPARE(rowsOf(path), side.isEmpty() ? QStringLiteral("committed 301 | ok") : QStringLiteral("committed 300 | ok"));
    }

    // A program killed while it wrote leaves a hot journal (or a log of committed changes); a snapshot
    // of the folder by second names (cp -al) gives it two. The refusal's advice, followed word for word,
    // keeps it as the database's own, so SQLite puts the write back (or takes the changes in): every
    // row is the committed one and the file is whole.
    void theAdviceForASideFileOfTwoNamesKeepsTheWrite_data()
    {
        QTest::addColumn<bool>("log");
        QTest::addColumn<QString>("committed");
        QTest::newRow("hot journal") << false << "committed 300 | ok";
        QTest::newRow("log of committed changes") << true << "in 300 | ok";
    }
    void theAdviceForASideFileOfTwoNamesKeepsTheWrite()
    {
        QFETCH(bool, log);
        QFETCH(QString, committed);
        QTemporaryDir dir;
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chmod(encoded(site).constData(), 0777), 0);  // as a folder others may write
        const QString path = site + QStringLiteral("/krv.db");
        QString error;
        QVERIFY2(CreateTunnelDatabase(path, &error), qPrintable(error));
        addRows(path);
        const QByteArray whole = readFile(path);
        writeAndDie(path, log);
        if (QTest::currentTestFailed())
            return;
        const QString kept = path + (log ? QStringLiteral("-wal") : QStringLiteral("-journal"));
        QVERIFY(QFileInfo(kept).size() > 0);
        if (!log)
            QVERIFY(readFile(path) != whole);  // the cut-short write is in the file
        QVERIFY(runShell(QStringLiteral("cp -al \"$1\" \"$2\""), {site, dir.filePath(QStringLiteral("snapshot"))}));
        QVERIFY(QFileInfo(kept).exists());

        // Each refusal's advice followed as written, until the database opens.
        QStringList followed;
        for (int round = 0; round < 4; ++round) {
            QString detail;
            const DbFileState state = TunnelDatabaseState(path, &detail);
            if (state != DbFileState::Refused) {
                QCOMPARE(stateName(state), stateName(DbFileState::TunnelDatabase));
                break;
            }
            static const QRegularExpression command(QStringLiteral("\\(((?:rm|cp) [^()]*)\\)"));
            const QRegularExpressionMatch m = command.match(detail);
            QVERIFY2(m.hasMatch(), qPrintable(detail));
            if (detail.contains(kept))
                QVERIFY2(!m.captured(1).startsWith(QLatin1String("rm ")), qPrintable(detail));
            QVERIFY2(runShell(m.captured(1)), qPrintable(m.captured(1)));
            followed << m.captured(1);
        }
        QVERIFY2(followed.join(QLatin1Char('\n')).contains(kept), qPrintable(followed.join(QLatin1Char('\n'))));
        QCOMPARE(rowsOf(path), committed);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    // The database's folder closed to a user outside the group, and to one added to the group after
    // logging on (the process has the old group list): told as closed, naming the folder, the group
    // and what to do; never "does not exist". With the group in the process, it opens.
    void aClosedFolderIsToldApartFromAMissingFile()
    {
        if (!m_users->ready())
            QSKIP(qPrintable(m_users->why()));
        QTemporaryDir dir;
        QCOMPARE(::chmod(encoded(dir.path()).constData(), 0755), 0);
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chown(encoded(site).constData(), 0, m_users->gid()), 0);
        QCOMPARE(::chmod(encoded(site).constData(), 02770), 0);
        const QString path = site + QStringLiteral("/krv.db");
        QString error;
        QVERIFY2(CreateTunnelDatabase(path, &error), qPrintable(error));
        QCOMPARE(::chown(encoded(path).constData(), m_users->a().uid, m_users->gid()), 0);
        QCOMPARE(::chmod(encoded(path).constData(), 0660), 0);
        const QString missing = site + QStringLiteral("/none.db");

        const auto closedTo = [&](const SiteUsers::User& who, const QString& words) {
            return m_users->runAs(who, [&]() -> QString {
                QStringList wrong;
                for (const QString& p : {path, missing}) {
                    const Look l = lookAt(p);
                    if (l.state != DbFileState::Unreachable || !l.detail.contains(site) ||
                        !l.detail.contains(m_users->group()) || !l.detail.contains(words) ||
                        !l.opened.contains(QLatin1String("cannot be reached")) ||
                        l.opened.contains(QLatin1String("does not exist")))
                        wrong << stateName(l.state) + QStringLiteral(" | ") + l.detail + QStringLiteral(" | ") +
                                     l.opened;
                }
                return wrong.join(QLatin1Char('\n'));
            });
        };
        const SiteUsers::User outsider = m_users->user(2);
        const QString outside = closedTo(outsider, QStringLiteral("you are not a member of it"));
        QVERIFY2(outside.isEmpty(), qPrintable(outside));

        // Added to the group now: the process started before keeps its old groups.
        QVERIFY(runTool(QStringLiteral("usermod"), {QStringLiteral("-a"), QStringLiteral("-G"), m_users->group(),
                                                    outsider.name}));
        const QString notYet = closedTo(outsider, QStringLiteral("a new membership takes effect at the next logon"));
        QVERIFY2(notYet.isEmpty(), qPrintable(notYet));

        // Logged on again: the group is the process's, and the database opens; a missing one is missing.
        SiteUsers::User again = outsider;
        again.groups.push_back(m_users->gid());
        const QString member = m_users->runAs(again, [&]() -> QString {
            const Look l = lookAt(path);
            if (l.state != DbFileState::TunnelDatabase || !l.opened.isEmpty())
                return stateName(l.state) + QStringLiteral(" | ") + l.detail + QStringLiteral(" | ") + l.opened;
            const Look gone = lookAt(missing);
            if (gone.state != DbFileState::Missing || !gone.opened.contains(QLatin1String("does not exist")))
                return stateName(gone.state) + QStringLiteral(" | ") + gone.opened;
            return QString();
        });
        QVERIFY2(member.isEmpty(), qPrintable(member));

        // The file itself closed to the group: named as the file, not a folder.
        QCOMPARE(::chmod(encoded(path).constData(), 0600), 0);
        const QString fileClosed = m_users->runAs(m_users->b(), [&]() -> QString {
            const Look l = lookAt(path);
            if (l.state != DbFileState::Unreachable || !l.detail.contains(QStringLiteral("The file %1").arg(path)))
                return stateName(l.state) + QStringLiteral(" | ") + l.detail;
            return QString();
        });
        QVERIFY2(fileClosed.isEmpty(), qPrintable(fileClosed));
    }

    // A site shared by a folder's default ACL (the folder's own group is root's): a database made as krv-newdb
    // makes it is the sharers' to use (their ACL entry lets them write it, nothing undoes it), and a user
    // outside is told to ask for the group the ACL names, not root.
    void aFolderSharedByADefaultAcl()
    {
        if (!m_users->ready())
            QSKIP(qPrintable(m_users->why()));
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        if (setfacl.isEmpty())
            QSKIP("setfacl is not installed (package acl)");
        QTemporaryDir dir;
        QCOMPARE(::chmod(encoded(dir.path()).constData(), 0755), 0);
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chown(encoded(site).constData(), 0, 0), 0);
        QCOMPARE(::chmod(encoded(site).constData(), 0750), 0);
        const QString entry = QStringLiteral("g:%1:rwx").arg(m_users->group());
        QCOMPARE(QProcess::execute(setfacl, {QStringLiteral("-m"), entry, QStringLiteral("-d"), QStringLiteral("-m"),
                                             entry, site}),
                 0);
        const QString path = site + QStringLiteral("/krv.db");
        const QString made = m_users->runAs(m_users->a(), [&]() -> QString {
            QString error;
            return CreateTunnelDatabase(path, &error) ? QString() : error;
        });
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString used = m_users->runAs(m_users->b(), [&]() -> QString {
            if (::access(encoded(path).constData(), R_OK | W_OK) != 0)
                return QStringLiteral("the other member may not write the new database");
            const Look l = lookAt(path);
            if (l.state != DbFileState::TunnelDatabase || !l.opened.isEmpty())
                return stateName(l.state) + QStringLiteral(" | ") + l.detail + QStringLiteral(" | ") + l.opened;
            return QString();
        });
        QVERIFY2(used.isEmpty(), qPrintable(used));
        const QString outside = m_users->runAs(m_users->user(2), [&]() -> QString {
            const Look l = lookAt(path);
            if (l.state != DbFileState::Unreachable ||
                !l.detail.contains(QStringLiteral("the group %1").arg(m_users->group())) ||
                l.detail.contains(QLatin1String("group root")))
                return stateName(l.state) + QStringLiteral(" | ") + l.detail;
            return QString();
        });
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
    }
};

QTEST_GUILESS_MAIN(TestSiteReach)
#include "tst_sitereach.moc"
