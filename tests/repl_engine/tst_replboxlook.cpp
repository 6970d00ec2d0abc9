// A look at a drop box, in a process of its own, meets what another party may leave in a box: a lock it may not
// remove, entries that are no files of this program (links, pipes, folders), a request whose exchange names a path,
// and the passing files of a writer killed on the way. Every look ends within its wait, tells what it met and
// leaves it; no data is lost or changed by it, and the exchange goes through once the box is put right.
#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include "looklock.h"
#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"
#include "siteusers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Varnock::Store;

namespace {

// An office (the Design Master) and a field replica, each managed by its synchronizer with a drop box of its own.
struct Site {
    QString office, field, officeSync, fieldSync, officeBox, fieldBox, log;
};

// What a look in a process of its own did.
struct Looked {
    bool ended = false;
    qint64 ms = 0;
    int result = 1;
    int applied = -1;
    QString error;
};

QString helper()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/repl_engine_boxlook");
}

QStringList messages(const QString& box)
{
    return QDir(box).entryList({QStringLiteral("*.vmsg")}, QDir::Files, QDir::Name);
}

QStringList everything(const QString& box)
{
    return QDir(box).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString lockOf(const QString& box)
{
    return QDir(box).filePath(QStringLiteral(".vmsg-look.lock"));
}

// A lock as a look of this computer leaves it when killed: its process gone.
QByteArray leftLockBody()
{
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("0")});
    gone.waitForStarted();
    const qint64 pid = gone.processId();
    gone.waitForFinished();
    return QStringLiteral("%1\n%2\n%3\n%4\n")
        .arg(pid)
        .arg(QSysInfo::machineHostName(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate), computerIdentity())
        .toUtf8();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// What stat says an entry is, links not followed.
QString kindOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("none");
    return S_ISLNK(st.st_mode) ? QStringLiteral("link") : S_ISFIFO(st.st_mode) ? QStringLiteral("pipe")
           : S_ISDIR(st.st_mode) ? QStringLiteral("folder") : QStringLiteral("file");
}

bool makePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

// Seals a message file's database again after the test changed it with sql, as its sender seals it.
void rewriteSealed(const QString& path, const QString& sql)
{
    QByteArray bytes = readAll(path);
    QVERIFY(bytes.size() > 56 && bytes.mid(bytes.size() - 56, 16) == QByteArray("Varnock msg seal", 16));
    bytes.chop(56);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    QCOMPARE(Plain(path).exec(sql), SQLITE_OK);
    bytes = readAll(path);
    QByteArray length(8, '\0');
    for (int i = 0; i < 8; ++i)
        length[7 - i] = char((quint64(bytes.size()) >> (8 * i)) & 0xff);
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(QByteArray("Varnock msg seal", 16) + length + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QVERIFY(f.flush());
    settle(path);
}

// What a member of the group may do in a folder it may write, at the moments a test picks: every file that appeared
// there becomes a link to victim, and a link to victim waits at the name of its journal. A folder that appeared must
// let no other user in.
struct Planter {
    QString folder, victim;
    QStringList before;
    QStringList open;   // folders that appeared and let others in

    Planter(const QString& f, const QString& v) : folder(f), victim(v), before(everything(f)) {}
    void plant()
    {
        for (const QString& n : everything(folder)) {
            const QString path = QDir(folder).filePath(n);
            struct stat st {};
            if (before.contains(n) || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
                open << n;
            if (S_ISREG(st.st_mode) && QFile::remove(path))
                QFile::link(victim, path);
            if (kindOf(path + QStringLiteral("-journal")) == QLatin1String("none"))
                QFile::link(victim, path + QStringLiteral("-journal"));
        }
    }
    // Takes the links planted away again; what else is left there.
    QStringList leftAfter()
    {
        QStringList left;
        for (const QString& n : everything(folder)) {
            if (before.contains(n))
                continue;
            if (kindOf(QDir(folder).filePath(n)) == QLatin1String("link"))
                QFile::remove(QDir(folder).filePath(n));
            else
                left << n;
        }
        return left;
    }
};

// A hot journal as a writer killed inside its transaction leaves it, made on a copy of the database of the message:
// rolled back into the message it would put back the page where panel 4 reads "planted" and cut the file to the
// copy's length, its seal with it.
QByteArray hotJournalFor(const QString& message, const QString& scratch)
{
    QByteArray bytes = readAll(message);
    bytes.chop(56);
    writeFile(scratch, bytes);
    Plain p(scratch);
    if (p.exec(QStringLiteral("PRAGMA journal_mode = DELETE; UPDATE Panels SET PanelName = 'planted' WHERE PanelID = 4; "
                              "PRAGMA cache_size = 2; BEGIN; UPDATE Panels SET PanelName = 'other' WHERE PanelID = 4; "
                              "CREATE TABLE spill (x); INSERT INTO spill VALUES (randomblob(400000));")) != SQLITE_OK)
        return {};
    const QByteArray journal = readAll(scratch + QStringLiteral("-journal"));   // synced, as the cache spilled
    p.exec(QStringLiteral("ROLLBACK"));
    return journal;
}

}  // namespace

class TstReplBoxLook : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;
    std::unique_ptr<SiteUsers> m_users;

    Site site()
    {
        Site s;
        m_pairs.make(fivePanels, &s.office, &s.field);
        s.officeSync = QUuid::createUuid().toString().toUpper();
        s.fieldSync = QUuid::createUuid().toString().toUpper();
        s.officeBox = m_pairs.dir.filePath(QStringLiteral("officebox%1").arg(m_pairs.serial));
        s.fieldBox = m_pairs.dir.filePath(QStringLiteral("fieldbox%1").arg(m_pairs.serial));
        s.log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(m_pairs.serial));
        if (!QDir().mkpath(s.officeBox) || !QDir().mkpath(s.fieldBox))
            qWarning("no drop box");
        if (setManagingSynchronizer(s.office, s.officeSync, s.officeBox) < 0 ||
            setManagingSynchronizer(s.field, s.fieldSync, s.fieldBox) < 0 || shareSynchronizers(s.office, s.field) < 0)
            qWarning("no synchronizers");
        return s;
    }

    // Both sides change panels, panel 4 on both; the field sends its request to the office.
    static QString editAndSend(const Site& s)
    {
        for (const char* sql : {"UPDATE Panels SET PanelName = 'office three' WHERE PanelID = 3",
                                "UPDATE Panels SET PanelName = 'office four' WHERE PanelID = 4"})
            if (!one(s.office, QString::fromLatin1(sql)).isEmpty())
                return {};
        for (const char* sql : {"UPDATE Panels SET PanelName = 'field two' WHERE PanelID = 2",
                                "UPDATE Panels SET PanelName = 'field four' WHERE PanelID = 4"})
            if (!one(s.field, QString::fromLatin1(sql)).isEmpty())
                return {};
        QString id;
        if (sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id) != 0)
            return {};
        settle(QDir(s.officeBox).filePath(messages(s.officeBox).value(0)));
        return id;
    }

    // A look of synchronizer at box in a process of its own (wrap: a command and arguments to run it under).
    static Looked lookApart(const QString& sync, const QString& box, const QString& replica, const QString& log,
                            const QStringList& more = {}, const QStringList& wrap = {},
                            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        Looked l;
        QProcess p;
        p.setProcessEnvironment(env);
        QStringList args = wrap.mid(1) + QStringList{helper(), sync, box, replica, log} + more;
        QElapsedTimer took;
        took.start();
        p.start(wrap.isEmpty() ? helper() : wrap.first(), wrap.isEmpty() ? args.mid(1) : args);
        l.ended = p.waitForFinished(60000);
        l.ms = took.elapsed();
        if (!l.ended) {
            p.kill();
            p.waitForFinished();
            return l;
        }
        const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        const int at = out.value(0).startsWith(QLatin1String("at ")) ? 1 : 0;
        l.result = out.value(at, QStringLiteral("1")).toInt();
        l.applied = out.value(at + 1, QStringLiteral("-1")).toInt();
        l.error = out.value(at + 2);
        return l;
    }

    // After the box is put right: the office applies the request, the field its answer; both hold the same.
    static void goesThrough(const Site& s)
    {
        int applied = -1;
        QString error;
        QCOMPARE(applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied, &error), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied, &error), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
        QCOMPARE(one(s.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("field two"));
        QCOMPARE(one(s.field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4")), QStringLiteral("office four"));
        QCOMPARE(one(s.field, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        QVERIFY(QFileInfo(helper()).isExecutable());
        m_users = std::make_unique<SiteUsers>();
    }
    void cleanupTestCase() { m_users.reset(); }

    // A lock left by a killed look that this look may not remove: it is told at once (the box, the lock, what to
    // do), the look ends, and nothing changes; once the lock is removed the exchange goes through.
    void leftLockItMayNotRemove_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("left");   // a lock left there; without, the box is refused as one it cannot use
        QTest::newRow("a folder this user may only read") << QStringLiteral("read only") << true;
        QTest::newRow("a share mounted read-only") << QStringLiteral("mounted") << true;
        QTest::newRow("a group folder with the sticky bit, another user's lock") << QStringLiteral("sticky") << true;
        QTest::newRow("a folder this user may only read, no lock") << QStringLiteral("read only") << false;
        QTest::newRow("a share mounted read-only, no lock") << QStringLiteral("mounted") << false;
    }
    void leftLockItMayNotRemove()
    {
        QFETCH(QString, box);
        QFETCH(bool, left);
        const bool root = ::geteuid() == 0;
        if (box == QLatin1String("mounted")) {
            if (!root)
                QSKIP("a read-only mount needs root");
            QProcess mount;   // a container may refuse mounts even to root
            mount.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                    QStringLiteral("mount --bind -o ro \"$0\" \"$0\""), m_pairs.dir.path()});
            if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
                QSKIP("a read-only mount cannot be made here");
        }
        if (box == QLatin1String("sticky") && !m_users->ready())
            QSKIP(qPrintable(m_users->why()));
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        const QString lock = lockOf(s.officeBox);
        const QStringList office = wholeData(s.office), field = wholeData(s.field);
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QByteArray sent = readAll(request);

        Looked l;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (box == QLatin1String("sticky")) {
            QVERIFY(m_users->giveToGroup(m_pairs.dir.path()));
            QVERIFY(::chmod(QFile::encodeName(s.officeBox).constData(), 01775) == 0);
            // A's look was killed in the shared box; B comes.
            const QByteArray body = leftLockBody();
            QCOMPARE(m_users->runAs(m_users->a(), [&] {
                const int fd = ::open(QFile::encodeName(lock).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && ::write(fd, body.constData(), size_t(body.size())) == body.size() && ::close(fd) == 0
                           ? QString() : QStringLiteral("no lock");
            }), QString());
            QElapsedTimer took;
            took.start();
            const QString said = m_users->runAs(m_users->b(), [&] {
                ::alarm(60);   // a look that never ends fails here
                int applied = -1;
                QString error;
                const int r = applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied, &error);
                return QStringLiteral("%1|%2|%3").arg(r).arg(applied).arg(error);
            });
            l.ms = took.elapsed();
            const QStringList parts = said.mid(said.indexOf(QLatin1String(": ")) + 2).split(QLatin1Char('|'));
            QVERIFY2(parts.size() == 3, qPrintable(said));
            l.ended = true;
            l.result = parts[0].toInt();
            l.applied = parts[1].toInt();
            l.error = parts[2];
            QVERIFY2(l.error.contains(QLatin1String("sticky bit")), qPrintable(l.error));
        } else {
            if (left)
                writeFile(lock, leftLockBody());
            QStringList wrap;
            if (box == QLatin1String("mounted")) {
                wrap = QStringList{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("mount --bind -o ro \"$0\" \"$0\" && exec \"$@\""), s.officeBox};
            } else {
                QVERIFY(::chmod(QFile::encodeName(s.officeBox).constData(), 0555) == 0);
                env.insert(QStringLiteral("BOXLOOK_BIND"), QStringLiteral("1"));
            }
            l = lookApart(s.officeSync, s.officeBox, s.office, s.log, {}, wrap, env);
            QVERIFY(::chmod(QFile::encodeName(s.officeBox).constData(), 0775) == 0);
        }
        QVERIFY2(l.ended && l.ms < 15000, "the look did not end within its wait");
        QCOMPARE(l.result, Result::AccessDenied);
        QCOMPARE(l.applied, 0);
        const QStringList said = left ? QStringList{QStringLiteral("may not remove it"), QStringLiteral("Delete that file")}
                                      : QStringList{QStringLiteral("cannot be made"), QStringLiteral("Let this user write")};
        for (const QString& named : said + QStringList{QDir::toNativeSeparators(s.officeBox), QDir::toNativeSeparators(lock),
                                                       QStringLiteral("wait for the next look")})
            QVERIFY2(l.error.contains(named), qPrintable(l.error));
        QVERIFY(readAll(s.log).contains(l.error.toUtf8()));
        // Nothing changed, nothing went.
        QCOMPARE(QFileInfo::exists(lock), left);
        QCOMPARE(readAll(request), sent);
        QCOMPARE(wholeData(s.office), office);
        QCOMPARE(wholeData(s.field), field);
        QVERIFY(messages(s.fieldBox).isEmpty());

        QVERIFY(!left || QFile::remove(lock));
        goesThrough(s);
    }

    // An entry by the lock's name that is no lock file is told and left as it is; the look ends at once.
    void lockThatIsNoLockFile_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("a pipe") << QStringLiteral("pipe");
        QTest::newRow("a link to a pipe") << QStringLiteral("link to pipe");
        QTest::newRow("a link to a missing file") << QStringLiteral("dangling link");
        QTest::newRow("a link to a file outside the box") << QStringLiteral("link to file");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }
    void lockThatIsNoLockFile()
    {
        QFETCH(QString, entry);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        const QString lock = lockOf(s.officeBox);
        const QString elsewhere = m_pairs.dir.filePath(QStringLiteral("elsewhere%1").arg(m_pairs.serial));
        if (entry == QLatin1String("pipe"))
            QVERIFY(makePipe(lock));
        else if (entry == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(lock));
        else {
            if (entry == QLatin1String("link to pipe"))
                QVERIFY(makePipe(elsewhere));
            else if (entry == QLatin1String("link to file"))
                writeFile(elsewhere, leftLockBody());
            QVERIFY(QFile::link(elsewhere, lock));
        }
        const QString kind = kindOf(lock);
        const QStringList office = wholeData(s.office);
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY2(l.ended && l.ms < 15000, "the look did not end within its wait");
        QCOMPARE(l.result, Result::AccessDenied);
        QVERIFY2(l.error.contains(QDir::toNativeSeparators(lock)) && l.error.contains(QLatin1String("is not a lock file")),
                 qPrintable(l.error));
        QCOMPARE(kindOf(lock), kind);
        if (entry == QLatin1String("link to file"))
            QCOMPARE(readAll(elsewhere).isEmpty(), false);
        QCOMPARE(wholeData(s.office), office);
        QCOMPARE(messages(s.officeBox).size(), 1);

        QVERIFY(entry == QLatin1String("folder") ? QDir().rmdir(lock) : QFile::remove(lock));
        goesThrough(s);
    }

    // An entry by a message's name that is no plain file, or a message with a journal beside it that is none: told,
    // left as it is; every other message is applied.
    void entryThatIsNoMessage_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("a pipe") << QStringLiteral("pipe");
        QTest::newRow("a link to a pipe") << QStringLiteral("link to pipe");
        QTest::newRow("a link to a message outside the box") << QStringLiteral("link to message");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("the request's journal a link to a pipe") << QStringLiteral("journal");
        QTest::newRow("a replica put there under a message's name") << QStringLiteral("database");
    }
    void entryThatIsNoMessage()
    {
        QFETCH(QString, entry);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QString elsewhere = m_pairs.dir.filePath(QStringLiteral("elsewhere%1").arg(m_pairs.serial));
        QString planted = QDir(s.officeBox).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                                     QStringLiteral(".vmsg"));
        if (entry == QLatin1String("pipe")) {
            QVERIFY(makePipe(planted));
        } else if (entry == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(planted));
        } else if (entry == QLatin1String("database")) {
            QVERIFY(QFile::copy(s.field, planted));
            settle(planted);
        } else if (entry == QLatin1String("link to message")) {
            QVERIFY(QFile::copy(request, elsewhere));
            QVERIFY(QFile::link(elsewhere, planted));
        } else {
            QVERIFY(makePipe(elsewhere));
            if (entry == QLatin1String("journal"))
                planted = request + QStringLiteral("-journal");
            QVERIFY(QFile::link(elsewhere, planted));
        }
        const QString kind = kindOf(planted);
        const QStringList office = wholeData(s.office);
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY2(l.ended && l.ms < 15000, "the look did not end within its wait");
        QCOMPARE(l.result, entry == QLatin1String("database") ? Result::DamagedMessage : Result::AccessDenied);
        QVERIFY2(l.error.contains(QDir::toNativeSeparators(planted)) && l.error.contains(QLatin1String("left as it is")),
                 qPrintable(l.error));
        QVERIFY(readAll(s.log).contains(l.error.toUtf8()));
        QCOMPARE(kindOf(planted), kind);
        if (entry == QLatin1String("journal")) {
            // The request it sits beside waits, untouched.
            QCOMPARE(l.applied, 0);
            QCOMPARE(wholeData(s.office), office);
            QVERIFY(QFile::remove(planted));
            goesThrough(s);
            return;
        }
        QCOMPARE(l.applied, 1);
        QVERIFY(!QFileInfo::exists(request));
        if (entry == QLatin1String("link to message"))
            QVERIFY(QFileInfo::exists(elsewhere));
        int applied = -1;
        QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
    }

    // A request whose exchange names a path: no answer is written anywhere, nothing is applied, it is told and
    // stays in the box.
    void exchangeThatNamesAPath_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::newRow("up and out of the box") << QStringLiteral("../home/planted");
        QTest::newRow("an absolute path") << m_pairs.dir.filePath(QStringLiteral("home/planted"));
        QTest::newRow("no exchange id") << QStringLiteral("{planted}");
    }
    void exchangeThatNamesAPath()
    {
        QFETCH(QString, exchange);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        QDir().mkpath(m_pairs.dir.filePath(QStringLiteral("home")));
        QDir().mkpath(QDir(s.fieldBox).filePath(QStringLiteral("../home")));
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        rewriteSealed(request, QStringLiteral("UPDATE repl_message SET exchange_guid = '%1'").arg(exchange));
        const QStringList office = wholeData(s.office), field = wholeData(s.field);
        const QByteArray sent = readAll(request);
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY(l.ended);
        QCOMPARE(l.result, Result::DamagedMessage);
        QCOMPARE(l.applied, 0);
        QVERIFY2(l.error.contains(exchange) && l.error.contains(QLatin1String("stays in the drop box")), qPrintable(l.error));
        QDirIterator it(m_pairs.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY2(!it.next().contains(QLatin1String("planted")), qPrintable(it.filePath()));
        QVERIFY(messages(s.fieldBox).isEmpty());
        QCOMPARE(readAll(request), sent);
        QCOMPARE(wholeData(s.office), office);
        QCOMPARE(wholeData(s.field), field);
    }

    // The office's look is killed while it works on the request's copy, or while it writes its answer into the
    // field's box: its private folder (and what SQLite made in it) is removed by the next look of either side, and
    // the exchange goes through whole.
    void killedWritersPassingFile_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("fieldFirst");
        QTest::newRow("writing the answer, the field's look comes next") << QStringLiteral("writing") << true;
        QTest::newRow("writing the answer, the office's look comes next") << QStringLiteral("writing") << false;
        QTest::newRow("applying the request's copy") << QStringLiteral("copied") << false;
    }
    void killedWritersPassingFile()
    {
        QFETCH(QString, step);
        QFETCH(bool, fieldFirst);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        const Looked killed = lookApart(s.officeSync, s.officeBox, s.office, s.log, {step, QStringLiteral("kill")});
        QVERIFY(killed.ended);
        const bool answering = step == QLatin1String("writing");
        const QString box = answering ? s.fieldBox : s.officeBox;
        QStringList left = everything(box);
        if (!answering) {
            left.removeAll(messages(box).value(0));   // the request waits for the next look
            left.removeAll(QStringLiteral(".vmsg-look.lock"));   // taken over by the lock's own rule
        }
        QVERIFY2(left.size() == 1 && left[0].endsWith(QLatin1String(".work")) &&
                     left[0].contains(QLatin1String(answering ? ".answer.vmsg." : ".look.")),
                 qPrintable(left.join(QLatin1Char(' '))));
        const QString work = QDir(box).filePath(left[0]);
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(work).constData(), &st) == 0 && S_ISDIR(st.st_mode));
        QCOMPARE(QString::number(st.st_mode & 0777, 8), QStringLiteral("700"));   // no other user may put anything in it
        QVERIFY2(!QDir(work).entryList(QDir::Files).isEmpty(), "SQLite worked in it");
        int applied = -1;
        if (fieldFirst) {
            QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
            QCOMPARE(applied, 0);
            QVERIFY2(everything(s.fieldBox).isEmpty(), qPrintable(everything(s.fieldBox).join(QLatin1Char(' '))));
        }
        goesThrough(s);
        QVERIFY2(everything(s.fieldBox).isEmpty(), qPrintable(everything(s.fieldBox).join(QLatin1Char(' '))));
        QVERIFY2(everything(s.officeBox).isEmpty(), qPrintable(everything(s.officeBox).join(QLatin1Char(' '))));
    }

    // SQLite makes and reopens its files by name (VACUUM INTO follows a link there). In a folder the group may write,
    // a member swaps every file the program makes for a link to another user's file and puts a link at its
    // journal's name: the link is never followed, the victim keeps its content, and the work goes through.
    void noLinkAMemberPlantsIsFollowed_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("a compaction") << QStringLiteral("compaction");
        QTest::newRow("a new replica") << QStringLiteral("replica");
        QTest::newRow("a look at a request and at its answer") << QStringLiteral("look");
    }
    void noLinkAMemberPlantsIsFollowed()
    {
        QFETCH(QString, work);
        const Site s = site();
        const QString home = m_pairs.dir.filePath(QStringLiteral("home%1").arg(m_pairs.serial));
        const QString shared = m_pairs.dir.filePath(QStringLiteral("shared%1").arg(m_pairs.serial));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(shared));
        const QString victim = QDir(home).filePath(QStringLiteral("victim"));
        writeFile(victim, QByteArray());
        for (const QString& folder : {shared, s.officeBox, s.fieldBox})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        if (work == QLatin1String("look")) {
            QVERIFY(!editAndSend(s).isEmpty());
            Planter office(s.officeBox, victim), field(s.fieldBox, victim);
            setLookHook([&](const char* step) {
                if (qstrcmp(step, "copied") == 0 || qstrcmp(step, "writing") == 0) {
                    office.plant();
                    field.plant();
                }
            });
            int applied = -1;
            QString error;
            const int r = applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied, &error);
            const int r2 = applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied, &error);
            setLookHook({});
            QCOMPARE(r, 0);
            QCOMPARE(r2, 0);
            QCOMPARE(applied, 1);
            QVERIFY2(office.open.isEmpty() && field.open.isEmpty(), qPrintable((office.open + field.open).join(QLatin1Char(' '))));
            QCOMPARE(wholeData(s.field), wholeData(s.office));
            QCOMPARE(one(s.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("field two"));
            QVERIFY2(office.leftAfter().isEmpty() && field.leftAfter().isEmpty(), "all the look made is gone");
        } else {
            Planter member(shared, victim);
            const auto progress = [&](qint64, qint64) {
                member.plant();
                return true;
            };
            const QString target = QDir(shared).filePath(work + QStringLiteral(".db"));
            QString error;
            const int r = work == QLatin1String("compaction")
                              ? compactDatabase(s.office, target, progress, &error)
                              : makeReplica(s.office, target, QStringLiteral("Shared"), 80, 0, progress, &error);
            QVERIFY2(r == 0, qPrintable(error));
            QCOMPARE(kindOf(target), QStringLiteral("file"));
            QCOMPARE(Plain(target).one(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            QCOMPARE(tableContent(target, {QStringLiteral("Panels")}), tableContent(s.office, {QStringLiteral("Panels")}));
            QVERIFY2(member.open.isEmpty(), qPrintable(member.open.join(QLatin1Char(' '))));
            QCOMPARE(member.leftAfter(), QStringList{target.section(QLatin1Char('/'), -1)});
        }
        QCOMPARE(readAll(victim), QByteArray());
        QCOMPARE(everything(home), QStringList{QStringLiteral("victim")});
    }

    // A plain hot journal another party put beside a message: SQLite never sees it beside what it reads, so it is
    // never rolled into the message; the message is applied as its sender sealed it, and the journal is left as it is.
    void hotJournalBesideAMessage_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("beside the request") << false;
        QTest::newRow("beside the answer") << true;
    }
    void hotJournalBesideAMessage()
    {
        QFETCH(bool, answer);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        int applied = -1;
        QString error;
        if (answer)
            QCOMPARE(applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied), 0);
        const QString box = answer ? s.fieldBox : s.officeBox;
        QCOMPARE(messages(box).size(), 1);
        const QString message = QDir(box).filePath(messages(box).first());
        const QByteArray sent = readAll(message);
        const QByteArray journal = hotJournalFor(message, m_pairs.dir.filePath(QStringLiteral("scratch%1").arg(m_pairs.serial)));
        // A real hot journal: its header written and synced (a record count), so SQLite would play it back.
        QVERIFY(journal.size() > 28 && journal.startsWith(QByteArray::fromHex("d9d505f920a163d7")) &&
                journal.mid(8, 4) != QByteArray(4, '\0'));
        writeFile(message + QStringLiteral("-journal"), journal);
        settle(message);
        bool whole = false;
        setLookHook([&](const char* step) {
            if (qstrcmp(step, "copied") == 0)
                whole = readAll(message) == sent;
        });
        const int r = answer ? applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied, &error)
                             : applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied, &error);
        setLookHook({});
        QVERIFY2(r == 0, qPrintable(error));
        QCOMPARE(applied, 1);
        QVERIFY2(whole, "the message was changed before it was applied");
        QCOMPARE(readAll(message + QStringLiteral("-journal")), journal);
        QVERIFY(QFile::remove(message + QStringLiteral("-journal")));
        if (!answer)
            QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
        QCOMPARE(one(s.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("field two"));
        QCOMPARE(one(s.field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4")), QStringLiteral("office four"));
        QCOMPARE(one(s.field, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
    }

    // A request names the folder its answer goes to; the office writes an answer there only where it is the drop box
    // it learned for the sender at a direct exchange. Another folder named (absolute, or relative and up out of the
    // box) gets nothing, nor does the known box its sender no longer looks at: the exchange is told (a failed row
    // naming both boxes, never completed), or, no box known, the request is refused and told; it stays in the box.
    void answerGoesOnlyToAKnownBox_data()
    {
        QTest::addColumn<QString>("named");   // "elsewhere": another folder; "up": ../ to it; "own": the field's box
        QTest::addColumn<bool>("known");
        QTest::newRow("another folder, the field's box known") << QStringLiteral("elsewhere") << true;
        QTest::newRow("a relative path up and out, the field's box known") << QStringLiteral("up") << true;
        QTest::newRow("another folder, no box known for the field") << QStringLiteral("elsewhere") << false;
        QTest::newRow("the field's own box, but named only by the message") << QStringLiteral("own") << false;
    }
    void answerGoesOnlyToAKnownBox()
    {
        QFETCH(QString, named);
        QFETCH(bool, known);
        const Site s = site();
        const QString elsewhere = m_pairs.dir.filePath(QStringLiteral("elsewhere%1").arg(m_pairs.serial));
        QVERIFY(QDir().mkpath(elsewhere));
        if (!known)
            QCOMPARE(Plain(s.office).exec(QStringLiteral("DELETE FROM repl_transport WHERE upper(transporter_guid) = "
                                                         "upper('%1')").arg(s.fieldSync)), SQLITE_OK);
        const QString id = editAndSend(s);
        QVERIFY(!id.isEmpty());
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QString box = named == QLatin1String("own") ? s.fieldBox
                            : named == QLatin1String("up") ? QStringLiteral("../") + QFileInfo(elsewhere).fileName()
                                                           : elsewhere;
        rewriteSealed(request, QStringLiteral("UPDATE repl_message SET from_dropbox = '%1'; "
                                              "UPDATE repl_transport SET address = '%1'").arg(box));
        const QByteArray sent = readAll(request);
        const QStringList office = wholeData(s.office);
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(s.officeBox);   // where a relative path would lead
        int applied = -1;
        QString error;
        const int r = applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied, &error);
        QDir::setCurrent(cwd);
        QVERIFY2(everything(elsewhere).isEmpty(), qPrintable(everything(elsewhere).join(QLatin1Char(' '))));
        // The box the request names is not the one learned for its sender: no answer anywhere, the exchange told.
        const auto toldBothBoxes = [&](int r, int applied, const QString& error) {
            QCOMPARE(r, Result::AnswerNotWritten);
            QCOMPARE(applied, 0);
            QVERIFY2(error.contains(QDir::toNativeSeparators(request)) &&
                         error.contains(QDir::toNativeSeparators(s.fieldBox)) &&
                         error.contains(QDir::toNativeSeparators(box)),
                     qPrintable(error));
            QVERIFY(everything(elsewhere).isEmpty());
            QVERIFY(messages(s.fieldBox).isEmpty());
            QCOMPARE(messages(s.officeBox).size(), 1);
            Exchange e;
            QCOMPARE(historyItem(s.office, id, &e), 0);
            QCOMPARE(e.status, int(Status::Failed));
            QCOMPARE(e.errorCode, Result::AnswerNotWritten);
        };
        if (known) {
            toldBothBoxes(r, applied, error);
            Exchange e;
            QCOMPARE(historyItem(s.field, id, &e), 0);
            QCOMPARE(e.status, int(Status::Requested));
            return;
        }
        QCOMPARE(r, Result::UnknownSynchronizer);
        QCOMPARE(applied, 0);
        QVERIFY2(error.contains(QDir::toNativeSeparators(request)) && error.contains(QLatin1String("not known")) &&
                     error.contains(QLatin1String("stays in the drop box")),
                 qPrintable(error));
        QVERIFY(readAll(s.log).contains(error.toUtf8()));
        QCOMPARE(readAll(request), sent);
        QCOMPARE(wholeData(s.office), office);
        QVERIFY(messages(s.fieldBox).isEmpty());
        // Once a direct exchange told the office the field's box, a request that names it goes through.
        QCOMPARE(shareSynchronizers(s.office, s.field), 0);
        if (named == QLatin1String("own")) {
            goesThrough(s);
        } else {
            const int again = applyMessages(s.officeSync, s.officeBox, {s.office}, s.log, &applied, &error);
            toldBothBoxes(again, applied, error);
        }
    }

    // Passing files and private folders in a box by the lock's rule: of this computer while their maker holds them, of
    // another computer while written within the last half hour (a private folder: it or a file in it), they stay;
    // else they go.
    void passingFilesByTheLocksRule_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("minutesOld");
        QTest::addColumn<QString>("kind");   // "part": a passing file of an earlier version; "work": a private folder
        QTest::addColumn<bool>("removed");
        QTest::newRow("this computer, its process alive") << QStringLiteral("this") << 1 << QStringLiteral("part") << false;
        QTest::newRow("another computer, written lately") << QStringLiteral("other") << 1 << QStringLiteral("part") << false;
        QTest::newRow("another computer, left 40 minutes ago") << QStringLiteral("other") << 40 << QStringLiteral("part") << true;
        QTest::newRow("an earlier version's, left 40 minutes ago") << QStringLiteral("earlier") << 40 << QStringLiteral("part") << true;
        QTest::newRow("private folder, this computer, its process alive") << QStringLiteral("this") << 40 << QStringLiteral("work") << false;
        QTest::newRow("private folder, this computer, its process gone") << QStringLiteral("gone") << 1 << QStringLiteral("work") << true;
        QTest::newRow("private folder, another computer, a file in it written lately") << QStringLiteral("other") << 1 << QStringLiteral("work") << false;
        QTest::newRow("private folder, another computer, left 40 minutes ago") << QStringLiteral("other") << 40 << QStringLiteral("work") << true;
    }
    void passingFilesByTheLocksRule()
    {
        QFETCH(QString, writer);
        QFETCH(int, minutesOld);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        const Site s = site();
        const QString tag = passingTag();
        const bool here = writer == QLatin1String("this") || writer == QLatin1String("gone");
        const QString number = here ? tag + QStringLiteral("0000abcd")
                               : writer == QLatin1String("other") ? QStringLiteral("ffff00000000abcd")
                                                                  : QStringLiteral("0000abcd");
        const qint64 pid = writer == QLatin1String("this") ? qint64(::getpid())
                           : writer == QLatin1String("gone") ? QByteArray(leftLockBody()).split('\n').value(0).toLongLong()
                                                             : 4242;
        const QString entry = QDir(s.officeBox).filePath(QStringLiteral(".{%1}.answer.vmsg.%2-%3.%4")
                                                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
                                                             .arg(pid)
                                                             .arg(number, kind));
        const QString file = kind == QLatin1String("work") ? entry + QStringLiteral("/message") : entry;
        if (kind == QLatin1String("work"))
            QVERIFY(QDir().mkdir(entry));
        writeFile(file, QByteArray(4096, 'x'));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesOld), QFileDevice::FileModificationTime));
        }
        if (kind == QLatin1String("work")) {
            // The folder itself untouched for 40 minutes; only the file in it tells whether it is at work.
            const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 40 * 60, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(entry).constData(), old, 0) == 0);
        }
        // A maker at work holds its flock on what it made, in whatever process namespace it runs.
        int held = -1;
        if (writer == QLatin1String("this")) {
            held = ::open(QFile::encodeName(entry).constData(),
                          (kind == QLatin1String("work") ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        }
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        if (held >= 0)
            ::close(held);
        QVERIFY(l.ended);
        QCOMPARE(l.result, 0);
        QCOMPARE(QFileInfo::exists(entry), !removed);
    }

    // A look killed while it held the box (here, or in another process namespace of this kernel: a container, a
    // sandboxed start) is known as gone at once: the next look takes the box within its wait, and the exchange goes
    // through whole.
    void deadLookOfThisKernel_data()
    {
        QTest::addColumn<bool>("apart");
        QTest::newRow("killed in this namespace") << false;
        QTest::newRow("killed in another process namespace") << true;
    }
    void deadLookOfThisKernel()
    {
        QFETCH(bool, apart);
        QStringList wrap;
        if (apart) {
            QProcess probe;
            probe.start(QStringLiteral("unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("true")});
            if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                QSKIP("no process namespace can be made here");
            // The look is not the namespace's first process (that one a signal from inside does not end).
            wrap = QStringList{QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("sh"),
                               QStringLiteral("-c"), QStringLiteral("\"$@\"; exit 0"), QStringLiteral("sh")};
        }
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        const QStringList office = wholeData(s.office);
        const Looked killed = lookApart(s.officeSync, s.officeBox, s.office, s.log,
                                        {QStringLiteral("copied"), QStringLiteral("kill")}, wrap);
        QVERIFY(killed.ended);
        QVERIFY(QFileInfo::exists(lockOf(s.officeBox)));
        QCOMPARE(wholeData(s.office), office);
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY2(l.ended && l.ms < 5000, qPrintable(QStringLiteral("%1 ms: %2").arg(l.ms).arg(l.error)));
        QCOMPARE(l.result, 0);
        QCOMPARE(l.applied, 1);
        QVERIFY(!QFileInfo::exists(lockOf(s.officeBox)));
        int applied = -1;
        QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
    }

    // Two looks judge the same left lock, the first held between judging and removing it while the second comes.
    // The judgement and the removal are one step: one look removes the lock and works, the other waits for it and
    // finds nothing left to do (never removing the working look's lock); the request is applied once.
    void leftLockJudgedByTwoLooks_data()
    {
        QTest::addColumn<bool>("here");
        QTest::newRow("left by a look of this computer") << true;
        QTest::newRow("left by another computer's look an hour ago") << false;
    }
    void leftLockJudgedByTwoLooks()
    {
        QFETCH(bool, here);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        QByteArray body = leftLockBody();
        if (!here)
            body.replace(computerIdentity().toUtf8(), "0f0f0f0f-0000-4000-8000-000000000000/4026531836");
        writeFile(lockOf(s.officeBox), body);
        if (!here) {
            QFile f(lockOf(s.officeBox));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        QProcess first;
        first.start(helper(), {s.officeSync, s.officeBox, s.office, s.log, QStringLiteral("judged"), QStringLiteral("3000")});
        QVERIFY(first.waitForReadyRead(10000));
        QCOMPARE(first.readLine().trimmed(), QByteArray("at judged"));
        const Looked second = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY(first.waitForFinished(60000));
        const QStringList out = QString::fromUtf8(first.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(second.ended && second.result == 0, qPrintable(second.error));
        QCOMPARE(out.value(0), QStringLiteral("0"));
        QCOMPARE(second.applied + out.value(1).toInt(), 1);
        QVERIFY(messages(s.officeBox).isEmpty());
        QVERIFY(!QFileInfo::exists(lockOf(s.officeBox)));
        int applied = -1;
        QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
    }

    // The sender's drop box has no room for the answer (a full stick): the request's changes are taken in once, the
    // look says the answer was not written, naming the request, the box and the cause; the request waits, nothing is
    // left in either box, and the next look with room answers it, so both files end alike.
    void answerIntoAFullBox()
    {
        if (::geteuid() != 0)
            QSKIP("a small disk needs root");
        const Site s = site();
        const QString id = editAndSend(s);
        QVERIFY(!id.isEmpty());
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QStringList wrap{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("mount -t tmpfs -o size=16k tmpfs \"$0\" && exec \"$@\""), s.fieldBox};
        QProcess probe;   // a container may refuse mounts even to root
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\""), s.fieldBox});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("no mount can be made here");
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log, {}, wrap);
        QVERIFY(l.ended);
        QCOMPARE(l.result, Result::AnswerNotWritten);
        QVERIFY2(l.error.contains(QDir::toNativeSeparators(request)) && l.error.contains(QDir::toNativeSeparators(s.fieldBox)) &&
                     l.error.contains(QLatin1String("the disk that holds the drop box is full")),
                 qPrintable(l.error));
        QVERIFY(readAll(s.log).contains(l.error.toUtf8()));
        Exchange e;
        QCOMPARE(historyItem(s.office, id, &e), 0);
        QCOMPARE(e.errorCode, Result::AnswerNotWritten);
        QCOMPARE(one(s.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("field two"));
        QCOMPARE(everything(s.officeBox), QStringList{QFileInfo(request).fileName()});
        QCOMPARE(everything(s.fieldBox), QStringList());
        const Looked again = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY2(again.result == 0, qPrintable(again.error));
        QCOMPARE(again.applied, 1);
        QCOMPARE(historyItem(s.office, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        int applied = -1;
        QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
        QCOMPARE(one(s.office, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
    }

    // A message is measured before it is copied: a seal claiming a terabyte on a sparse file is refused at once with
    // nothing written, and a message the disk has no room to copy waits, told by its name and the cause. Either way
    // nothing is applied, and the same message whole on a disk with room goes through.
    void messageMeasuredBeforeItIsCopied_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("a seal claiming a terabyte") << QStringLiteral("terabyte");
        QTest::newRow("a disk without room for the copy") << QStringLiteral("full");
        QTest::newRow("a disk with room for the copy only") << QStringLiteral("copy only");
    }
    void messageMeasuredBeforeItIsCopied()
    {
        QFETCH(QString, case_);
        const Site s = site();
        QCOMPARE(one(s.field, QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) "
                                             "VALUES (9, 1, 9, hex(randomblob(400000)))")), QString());
        QVERIFY(!editAndSend(s).isEmpty());
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QByteArray whole = readAll(request);
        const QStringList office = wholeData(s.office);
        Looked l;
        if (case_ == QLatin1String("terabyte")) {
            const qint64 tera = qint64(1) << 40;
            const QString saved = request + QStringLiteral(".saved");
            QVERIFY(QFile::rename(request, saved));
            {
                QFile f(request);
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
                QCOMPARE(f.write(whole.left(whole.size() - 56)), whole.size() - 56);
                if (!f.resize(tera))
                    QSKIP("this file system keeps no terabyte file");
                QByteArray length(8, '\0');
                for (int i = 0; i < 8; ++i)
                    length[7 - i] = char((quint64(tera) >> (8 * i)) & 0xff);
                QVERIFY(f.seek(tera));
                f.write(QByteArray("Varnock msg seal", 16) + length + QByteArray(32, '\x5a'));
            }
            settle(request);
            l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
            QVERIFY2(l.ended && l.ms < 5000, qPrintable(QString::number(l.ms)));
            QCOMPARE(l.result, Result::DamagedMessage);
            QVERIFY2(l.error.contains(QDir::toNativeSeparators(request)) && l.error.contains(QLatin1String("does not bear out")),
                     qPrintable(l.error));
            QVERIFY(QFile::remove(request));
            QVERIFY(QFile::rename(saved, request));
        } else {
            if (::geteuid() != 0)
                QSKIP("a small disk needs root");
            const QString saved = m_pairs.dir.filePath(QStringLiteral("saved%1.vmsg").arg(m_pairs.serial));
            QVERIFY(QFile::copy(request, saved));
            // Inside a mount namespace of its own: a small disk over the box that holds the message and little more.
            const QStringList wrap{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$0\" && cp -p '%2' \"$0\"/'%3' && exec \"$@\"")
                                       .arg(case_ == QLatin1String("full") ? whole.size() + 256 * 1024
                                                                           : 2 * (whole.size() / 4096 + 1) * 4096 + 3 * 4096)
                                       .arg(saved, QFileInfo(request).fileName()),
                                   s.officeBox};
            QProcess probe;   // a container may refuse mounts even to root
            probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                    QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\""), s.officeBox});
            if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                QSKIP("no mount can be made here");
            l = lookApart(s.officeSync, s.officeBox, s.office, s.log, {}, wrap);
            QVERIFY(l.ended);
            if (case_ == QLatin1String("full"))
                QCOMPARE(l.result, Result::AccessDenied);
            QVERIFY2(l.error.contains(QDir::toNativeSeparators(request)) &&
                         l.error.contains(QLatin1String("disk that holds the drop box")) &&
                         l.error.contains(QLatin1String("waits in the drop box")),
                     qPrintable(l.error));
        }
        QCOMPARE(l.applied, 0);
        QVERIFY(readAll(s.log).contains(l.error.toUtf8()));
        QCOMPARE(wholeData(s.office), office);
        QCOMPARE(readAll(request), whole);
        QStringList left = everything(s.officeBox);
        left.removeAll(QFileInfo(request).fileName());
        QCOMPARE(left, QStringList());
        const Looked again = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QCOMPARE(again.result, 0);
        QCOMPARE(again.applied, 1);
        int applied = -1;
        QCOMPARE(applyMessages(s.fieldSync, s.fieldBox, {s.field}, s.log, &applied), 0);
        QCOMPARE(applied, 1);
        QCOMPARE(wholeData(s.field), wholeData(s.office));
    }
};

QTEST_GUILESS_MAIN(TstReplBoxLook)
#include "tst_replboxlook.moc"
