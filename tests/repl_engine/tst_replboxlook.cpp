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
        QCOMPARE(l.result, Result::AccessDenied);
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

    // The office's look is killed while it writes its answer into the field's box: its passing file and journal are
    // removed by the next look of either side, and the exchange goes through whole.
    void killedWritersPassingFile_data()
    {
        QTest::addColumn<bool>("fieldFirst");
        QTest::newRow("the field's look comes next") << true;
        QTest::newRow("the office's look comes next") << false;
    }
    void killedWritersPassingFile()
    {
        QFETCH(bool, fieldFirst);
        const Site s = site();
        QVERIFY(!editAndSend(s).isEmpty());
        const Looked killed = lookApart(s.officeSync, s.officeBox, s.office, s.log,
                                        {QStringLiteral("writing"), QStringLiteral("kill")});
        QVERIFY(killed.ended);
        const QStringList left = everything(s.fieldBox);
        QVERIFY2(left.size() == 2 && left[0].contains(QLatin1String(".answer.vmsg.")) && left[0].endsWith(QLatin1String(".part")) &&
                     left[1] == left[0] + QLatin1String("-journal"),
                 qPrintable(left.join(QLatin1Char(' '))));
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

    // Passing files in a box by the lock's rule: of this computer while their process lives, of another computer
    // while written within the last half hour, they stay; else they go.
    void passingFilesByTheLocksRule_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("minutesOld");
        QTest::addColumn<bool>("removed");
        QTest::newRow("this computer, its process alive") << QStringLiteral("this") << 1 << false;
        QTest::newRow("another computer, written lately") << QStringLiteral("other") << 1 << false;
        QTest::newRow("another computer, left 40 minutes ago") << QStringLiteral("other") << 40 << true;
        QTest::newRow("an earlier version's, left 40 minutes ago") << QStringLiteral("earlier") << 40 << true;
    }
    void passingFilesByTheLocksRule()
    {
        QFETCH(QString, writer);
        QFETCH(int, minutesOld);
        QFETCH(bool, removed);
        const Site s = site();
        const QString tag = QString::fromLatin1(
            QCryptographicHash::hash(computerIdentity().toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
        const QString number = writer == QLatin1String("this") ? tag + QStringLiteral("0000abcd")
                               : writer == QLatin1String("other") ? QStringLiteral("ffff00000000abcd")
                                                                  : QStringLiteral("0000abcd");
        const QString part = QDir(s.officeBox).filePath(QStringLiteral(".{%1}.answer.vmsg.%2-%3.part")
                                                            .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
                                                            .arg(writer == QLatin1String("this") ? ::getpid() : 4242)
                                                            .arg(number));
        writeFile(part, QByteArray(4096, 'x'));
        {
            QFile f(part);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesOld), QFileDevice::FileModificationTime));
        }
        const Looked l = lookApart(s.officeSync, s.officeBox, s.office, s.log);
        QVERIFY(l.ended);
        QCOMPARE(l.result, 0);
        QCOMPARE(QFileInfo::exists(part), !removed);
    }
};

QTEST_GUILESS_MAIN(TstReplBoxLook)
#include "tst_replboxlook.moc"
