// Messages of an indirect exchange met twice, and drop boxes looked at twice at once, on two views of one folder
// (the office's drop box and the field's are the same folder reached by two paths, as on a share): a request
// copied again or left by a receiver killed after its exchange is applied again with nothing lost, its new answer
// replaces the older and carries the conflicts its request met; two looks at one box never trip over each other;
// a refused message is told with its true cause, and a request for a synchronizer no longer there is told once.
#include <QProcess>
#include <QtTest>

#include "looklock.h"
#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

// Puts bytes at path as a copy job does (a passing name, then the name), left a while ago.
void copyInto(const QString& path, const QByteArray& bytes)
{
    const QString passing = path + QStringLiteral(".copying");
    {
        QFile f(passing);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    }
    QFile::remove(path);
    QVERIFY(QFile::rename(passing, path));
}

QString panel(const QString& path, int id)
{
    return one(path, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = %1").arg(id));
}

// Texts of SQLite or of the file system that a user should never be given for a look at a drop box.
bool soundsOfSqlite(const QString& text)
{
    for (const char* w : {"VACUUM", "readonly database", "unable to open", "SQLite", "could not be written",
                          "no such table", "does not exist"})
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// An office (the Design Master) and a field replica, each managed by its synchronizer; the office's drop box and
// the field's are one folder reached by two paths.
struct Site {
    QString office, field, officeSync, fieldSync, officeBox, fieldBox, log;
};

}  // namespace

class TstReplMessageAgain : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;

    Site site()
    {
        Site s;
        m_pairs.make(fivePanels, &s.office, &s.field);
        s.officeSync = QUuid::createUuid().toString().toUpper();
        s.fieldSync = QUuid::createUuid().toString().toUpper();
        s.officeBox = m_pairs.dir.filePath(QStringLiteral("share%1/box").arg(m_pairs.serial));
        s.fieldBox = m_pairs.dir.filePath(QStringLiteral("view%1").arg(m_pairs.serial));
        s.log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(m_pairs.serial));
        if (!QDir().mkpath(s.officeBox) || !QFile::link(s.officeBox, s.fieldBox))
            qWarning("no drop box");
        if (setManagingSynchronizer(s.office, s.officeSync, s.officeBox) < 0 ||
            setManagingSynchronizer(s.field, s.fieldSync, s.fieldBox) < 0 || shareSynchronizers(s.office, s.field) < 0)
            qWarning("no synchronizers");
        return s;
    }

    // Both sides change panels, panel 4 on both (the office's value wins, the field's is set aside).
    static void editBoth(const Site& s)
    {
        QCOMPARE(one(s.office, QStringLiteral("UPDATE Panels SET PanelName = 'office three' WHERE PanelID = 3")), QString());
        QCOMPARE(one(s.office, QStringLiteral("UPDATE Panels SET PanelName = 'office four' WHERE PanelID = 4")), QString());
        QCOMPARE(one(s.field, QStringLiteral("UPDATE Panels SET PanelName = 'field two' WHERE PanelID = 2")), QString());
        QCOMPARE(one(s.field, QStringLiteral("UPDATE Panels SET PanelName = 'field four' WHERE PanelID = 4")), QString());
    }

    static QStringList messages(const QString& box)
    {
        return QDir(box).entryList({QStringLiteral("*.vmsg")}, QDir::Files, QDir::Name);
    }
    static QStringList leftovers(const QString& box)
    {
        QStringList out;
        for (const QString& n : QDir(box).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (!n.endsWith(QLatin1String(".vmsg")))
                out << n;
        return out;
    }

    // A look of synchronizer at box for replica; its number of messages applied, its error in error.
    static int look(const QString& sync, const QString& box, const QString& replica, const QString& log, QString* error = nullptr)
    {
        int applied = -1;
        QString text;
        const int r = applyMessages(sync, box, {replica}, log, &applied, &text);
        if (error)
            *error = text;
        else if (r < 0)
            qWarning("look failed: %s", qPrintable(text));
        return r < 0 ? r : applied;
    }

    // Each side's data as one and the same, both values of panel 4 kept (the field's set aside once in each file),
    // and the drop box holding nothing but messages.
    static void verifySame(const Site& s, bool answerTaken = true)
    {
        QCOMPARE(wholeData(s.field), wholeData(s.office));
        QCOMPARE(panel(s.office, 2), QStringLiteral("field two"));
        QCOMPARE(panel(s.office, 3), QStringLiteral("office three"));
        QCOMPARE(panel(s.office, 4), QStringLiteral("office four"));
        for (const QString& f : {s.office, s.field})
            QCOMPARE(one(f, QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE row_data LIKE '%field four%'")),
                     QStringLiteral("1"));
        if (answerTaken)
            QVERIFY2(leftovers(s.officeBox).isEmpty(), qPrintable(leftovers(s.officeBox).join(QLatin1Char(' '))));
    }

    // One more round both ways changes nothing.
    void verifyQuiet(const Site& s)
    {
        const QStringList before = wholeData(s.office);
        QString id;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
        QCOMPARE(wholeData(s.office), before);
        QCOMPARE(wholeData(s.field), before);
        QVERIFY(messages(s.officeBox).isEmpty());
    }

    // The field's history row of its request, and the office's.
    static void verifyHistory(const Site& s, const QString& id)
    {
        Exchange e;
        QCOMPARE(historyItem(s.field, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        QCOMPARE(e.conflicts, 1);
        QCOMPARE(historyItem(s.office, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        QCOMPARE(e.conflicts, 1);
    }

    static QString helper() { return QCoreApplication::applicationDirPath() + QStringLiteral("/repl_engine_boxlook"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        QVERIFY(QFileInfo(helper()).isExecutable());
    }
    void cleanup() { setLookHook({}); }

    // The field's request is in the office's box again (a copy job run twice, a user copying it again to be sure):
    // before the field took the answer, or after. Every look works, the new answer replaces the older, and the
    // field ends with what it would have had from one exchange: nothing lost, nothing set aside twice.
    void requestMetAgain_data()
    {
        QTest::addColumn<bool>("answerTaken");
        QTest::addColumn<int>("copies");
        QTest::newRow("again before the answer is taken") << false << 1;
        QTest::newRow("twice more before the answer is taken") << false << 2;
        QTest::newRow("again after the answer is taken") << true << 1;
    }
    void requestMetAgain()
    {
        QFETCH(bool, answerTaken);
        QFETCH(int, copies);
        const Site s = site();
        editBoth(s);
        QString id, error;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        QCOMPARE(messages(s.officeBox).size(), 1);
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QByteArray bytes = readAll(request);

        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
        const QString answer = QDir(s.fieldBox).filePath(messages(s.fieldBox).first());
        QVERIFY(answer.endsWith(QLatin1String(".answer.vmsg")));
        if (answerTaken) {
            QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
            verifySame(s);
        }
        for (int i = 0; i < copies; ++i) {
            const QByteArray older = readAll(answer);
            copyInto(request, bytes);
            QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log, &error), 1);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(messages(s.officeBox), QStringList{QFileInfo(answer).fileName()});
            if (!older.isEmpty())
                QVERIFY(readAll(answer) != older);   // replaced by the new answer
        }
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log, &error), 1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(messages(s.officeBox).isEmpty());
        verifySame(s);
        verifyHistory(s, id);
        verifyQuiet(s);
        verifySame(s);
    }

    // An old request or answer met again after later exchanges (a copy job that ran again much later): applied again,
    // it takes nothing back: every later edit of either side stays, nothing is set aside again.
    void oldMessageMetAgain_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("the first request") << false;
        QTest::newRow("the first answer") << true;
    }
    void oldMessageMetAgain()
    {
        QFETCH(bool, answer);
        const Site s = site();
        editBoth(s);
        QString id, error;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QByteArray requestBytes = readAll(request);
        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
        const QString answerFile = QDir(s.fieldBox).filePath(messages(s.fieldBox).first());
        const QByteArray answerBytes = readAll(answerFile);
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
        verifySame(s);
        // Later edits of both, exchanged.
        QCOMPARE(one(s.field, QStringLiteral("UPDATE Panels SET PanelName = 'field two later' WHERE PanelID = 2")), QString());
        QCOMPARE(one(s.office, QStringLiteral("UPDATE Panels SET PanelName = 'office five later' WHERE PanelID = 5")), QString());
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
        const QStringList after = wholeData(s.office);
        QCOMPARE(wholeData(s.field), after);
        QVERIFY(after.join(QLatin1Char('\n')).contains(QLatin1String("field two later")));
        QVERIFY(after.join(QLatin1Char('\n')).contains(QLatin1String("office five later")));

        copyInto(answer ? answerFile : request, answer ? answerBytes : requestBytes);
        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log, &error), answer ? 0 : 1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log, &error), 1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(messages(s.officeBox).isEmpty());
        QCOMPARE(wholeData(s.office), after);
        QCOMPARE(wholeData(s.field), after);
        verifyQuiet(s);
    }

    // The office's receiver is killed at a step of applying the request: after its working copy is made, after its
    // exchange is committed (no answer yet), or after its answer is written (the request not yet removed). The next
    // look applies the request again and answers with the conflicts it met, whichever application decided them;
    // the field keeps its own record of its value that lost.
    void receiverKilled_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("fieldEdits");   // the field's user goes on editing after the killed look
        QTest::newRow("after its working copy") << QStringLiteral("copied") << false;
        QTest::newRow("after its exchange committed") << QStringLiteral("applied") << false;
        QTest::newRow("after its answer was written") << QStringLiteral("answered") << false;
        QTest::newRow("the field's, after taking the answer in") << QStringLiteral("answer applied") << false;
        QTest::newRow("the field's, after taking the answer in; edits go on")
            << QStringLiteral("answer applied") << true;
    }
    void receiverKilled()
    {
        QFETCH(QString, step);
        QFETCH(bool, fieldEdits);
        const Site s = site();
        editBoth(s);
        QString id, error;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        if (step == QLatin1String("answer applied")) {
            // The field's look at the office's answer is killed once the answer is taken in.
            QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
            const QString answer = QDir(s.fieldBox).filePath(messages(s.fieldBox).first());
            QProcess killed;
            killed.start(helper(), {s.fieldSync, s.fieldBox, s.field, s.log, QStringLiteral("applied"), QStringLiteral("kill")});
            QVERIFY(killed.waitForFinished(60000));
            QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
            QVERIFY(QFileInfo::exists(answer));
            QCOMPARE(panel(s.field, 3), QStringLiteral("office three"));
            if (fieldEdits) {
                QCOMPARE(one(s.field, QStringLiteral("UPDATE Panels SET PanelName = 'field three later' WHERE PanelID = 3")), QString());
                QCOMPARE(one(s.field, QStringLiteral("UPDATE Panels SET PanelName = 'field four later' WHERE PanelID = 4")), QString());
            }
            QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log, &error), 1);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(messages(s.fieldBox).isEmpty());
            if (fieldEdits) {
                // The edits made after the answer came stand, and go to the office as any edit.
                QCOMPARE(panel(s.field, 3), QStringLiteral("field three later"));
                QCOMPARE(panel(s.field, 4), QStringLiteral("field four later"));
                QCOMPARE(one(s.field, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
                QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
                QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
                QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
                QCOMPARE(wholeData(s.field), wholeData(s.office));
                QCOMPARE(panel(s.office, 4), QStringLiteral("field four later"));
                QCOMPARE(one(s.office, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
                return;
            }
            verifySame(s);
            verifyHistory(s, id);
            verifyQuiet(s);
            return;
        }
        const QString request = QDir(s.officeBox).filePath(messages(s.officeBox).first());

        QProcess killed;
        killed.start(helper(), {s.officeSync, s.officeBox, s.office, s.log, step, QStringLiteral("kill")});
        QVERIFY(killed.waitForFinished(60000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(request));
        if (step == QLatin1String("applied")) {
            QCOMPARE(panel(s.office, 2), QStringLiteral("field two"));
            QCOMPARE(one(s.office, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
        }

        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log, &error), 1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(messages(s.officeBox).size(), 1);
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log, &error), 1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        verifySame(s);
        verifyHistory(s, id);
        verifyQuiet(s);
        verifySame(s);
    }

    // The program looks at one drop box twice at once (started twice with the same settings): one look is held at
    // a step while the other comes. Neither gives SQLite's texts or trips the other: the second waits for the first
    // or says plainly that another look is at work on the box; the request is applied and answered as once.
    void twoLooksAtOnce_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("told");   // the second look is told that the first is at work, else it waits
        QTest::newRow("held after its working copy") << QStringLiteral("copied") << 2500 << false;
        QTest::newRow("held after its exchange") << QStringLiteral("applied") << 2500 << false;
        QTest::newRow("held after its answer") << QStringLiteral("answered") << 2500 << false;
        QTest::newRow("held long after its exchange") << QStringLiteral("applied") << 14000 << true;
    }
    void twoLooksAtOnce()
    {
        QFETCH(QString, step);
        QFETCH(int, holdMs);
        QFETCH(bool, told);
        const Site s = site();
        editBoth(s);
        QString id, error;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);

        QProcess first;
        first.start(helper(), {s.officeSync, s.officeBox, s.office, s.log, step, QString::number(holdMs)});
        QVERIFY(first.waitForReadyRead(60000));
        QCOMPARE(first.readLine().trimmed(), (QStringLiteral("at ") + step).toUtf8());
        // The second look, through the other view of the folder.
        const QString officeView = s.fieldBox;
        int applied = -1;
        const int r = applyMessages(s.officeSync, officeView, {s.office}, s.log, &applied, &error);
        QVERIFY2(!soundsOfSqlite(error), qPrintable(error));
        QCOMPARE(r, told ? Result::Locked : 0);
        if (told)
            QVERIFY2(error.contains(QLatin1String("Another look at the drop box")) &&
                         error.contains(QString::number(first.processId())),
                     qPrintable(error));
        QCOMPARE(applied, 0);
        QVERIFY(first.waitForFinished(90000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        const QStringList out = QString::fromUtf8(first.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(out.size() >= 3 && out[0] == QLatin1String("0") && out[1] == QLatin1String("1"), qPrintable(out.join(QLatin1Char('|'))));
        QVERIFY2(!soundsOfSqlite(QString::fromUtf8(readAll(s.log))), readAll(s.log).constData());

        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 0);
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log, &error), 1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        verifySame(s);
        verifyHistory(s, id);
        verifyQuiet(s);
    }

    // A lock file a look left behind, met by a look in a process of its own. Of this computer (its identity, not its
    // name) and a process gone, it is taken over at once; of any other (another computer, another PC made from the
    // same image with the same name, an earlier version's lock that names no identity), it holds while it was
    // written lately (the second look is told) and is taken over once not written for half an hour, as the share's
    // clock tells it, and seen unchanged a while: a clock of this computer ahead or behind changes nothing.
    void leftLockIsTakenOver_data()
    {
        QTest::addColumn<QString>("computer");   // empty: this computer's name
        QTest::addColumn<QString>("identity");   // "this", "other" or "none" (an earlier version's lock)
        QTest::addColumn<int>("minutesOld");
        QTest::addColumn<int>("clockMinutes");   // this computer's clock ahead (behind) of the share's
        QTest::addColumn<bool>("taken");
        QTest::newRow("this computer, its process gone") << QString() << "this" << 0 << 0 << true;
        QTest::newRow("another computer, written lately") << "surveyor-laptop" << "other" << 1 << 0 << false;
        QTest::newRow("another computer, left an hour ago") << "surveyor-laptop" << "other" << 60 << 0 << true;
        QTest::newRow("another PC of one image, same name, written lately") << QString() << "other" << 1 << 0 << false;
        QTest::newRow("an earlier version's lock of this name, written lately") << QString() << "none" << 1 << 0 << false;
        QTest::newRow("this clock 40 minutes ahead, another computer's look at work")
            << "surveyor-laptop" << "other" << 1 << 40 << false;
        QTest::newRow("this clock two hours behind, another computer's lock left 40 minutes ago")
            << "surveyor-laptop" << "other" << 40 << -120 << true;
    }
    void leftLockIsTakenOver()
    {
        QFETCH(QString, computer);
        QFETCH(QString, identity);
        QFETCH(int, minutesOld);
        QFETCH(int, clockMinutes);
        QFETCH(bool, taken);
        const Site s = site();
        editBoth(s);
        QString id;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        QProcess gone;
        gone.start(QStringLiteral("sleep"), {QStringLiteral("0")});
        QVERIFY(gone.waitForStarted());
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        if (computer.isEmpty())
            computer = QSysInfo::machineHostName();
        const QString lock = QDir(s.officeBox).filePath(QStringLiteral(".vmsg-look.lock"));
        {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QString body = QStringLiteral("%1\n%2\n%3\n").arg(pid).arg(computer, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
            if (identity != QLatin1String("none"))
                body += (identity == QLatin1String("this") ? computerIdentity() : QStringLiteral("0b7c2f1e-other/4026531836")) +
                        QLatin1Char('\n');
            f.write(body.toUtf8());
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesOld), QFileDevice::FileModificationTime));
        }
        QProcess looked;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BOXLOOK_CLOCK"), QString::number(60 * clockMinutes));
        looked.setProcessEnvironment(env);
        QElapsedTimer took;
        took.start();
        looked.start(helper(), {s.officeSync, s.officeBox, s.office, s.log});
        QVERIFY(looked.waitForFinished(60000));
        const QStringList out = QString::fromUtf8(looked.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY(out.size() >= 3);
        QVERIFY(took.elapsed() < 20000);
        if (taken) {
            QCOMPARE(out[0], QStringLiteral("0"));
            QCOMPARE(out[1], QStringLiteral("1"));
            // Another computer's lock old by its age is first watched a few seconds for a keeper's writes.
            QVERIFY(took.elapsed() < (identity == QLatin1String("this") ? 8000 : 15000));
            QVERIFY(!QFileInfo::exists(lock));
            QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
            verifySame(s);
        } else {
            QCOMPARE(out[0].toInt(), Result::Locked);
            QVERIFY2(out[2].contains(QLatin1String("Another look at the drop box")) && out[2].contains(computer),
                     qPrintable(out[2]));
            QVERIFY(QFileInfo::exists(lock));
            QCOMPARE(messages(s.officeBox).size(), 1);
            QVERIFY(QFile::remove(lock));
        }
    }

    // A look at work keeps its lock fresh however long one exchange takes, so another computer never takes it
    // for left.
    void lookAtWorkKeepsItsLockFresh()
    {
        const Site s = site();
        editBoth(s);
        QString id;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        QProcess first;
        first.start(helper(), {s.officeSync, s.officeBox, s.office, s.log, QStringLiteral("applied"), QStringLiteral("16000")});
        QVERIFY(first.waitForReadyRead(60000));
        const QString lock = QDir(s.officeBox).filePath(QStringLiteral(".vmsg-look.lock"));
        {
            QFile f(lock);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-40 * 60), QFileDevice::FileModificationTime));
        }
        QTest::qWait(12000);
        QVERIFY(QFileInfo(lock).lastModified().secsTo(QDateTime::currentDateTime()) < 60);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log), 1);
        verifySame(s);
    }

    // A sealed request that an earlier version of the program wrote into while failing to apply it (it learned the
    // synchronizers into the message itself, then the exchange failed) is refused with that cause, not as a message
    // changed on its way; one changed on the way is told as that. Nothing of either is applied.
    void refusalSaysItsCause_data()
    {
        QTest::addColumn<bool>("writtenHere");
        QTest::addColumn<bool>("answer");   // the office's answer (carrying a set-aside version), else the request
        QTest::newRow("request written into by an earlier version here") << true << false;
        QTest::newRow("request with a byte changed on the way") << false << false;
        QTest::newRow("answer written into by an earlier version here") << true << true;
        QTest::newRow("answer with a byte changed on the way") << false << true;
    }
    void refusalSaysItsCause()
    {
        QFETCH(bool, writtenHere);
        QFETCH(bool, answer);
        const Site s = site();
        editBoth(s);
        QString id, error;
        QCOMPARE(sendMessage(s.field, s.fieldSync, s.fieldBox, s.officeSync, s.officeBox, Direction::Both, &id), 0);
        if (answer)
            QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 1);
        const QString receiver = answer ? s.field : s.office;
        const QString sync = answer ? s.fieldSync : s.officeSync;
        const QString file = QDir(s.officeBox).filePath(messages(s.officeBox).first());
        const QStringList before = wholeData(receiver);
        if (writtenHere) {
            QCOMPARE(shareSynchronizers(receiver, file), 0);
        } else {
            QByteArray bytes = readAll(file);
            const qsizetype at = bytes.indexOf(answer ? "office four" : "field four");
            QVERIFY(at > 0);
            bytes[at + 1] = 'X';
            copyInto(file, bytes);
        }
        settle(file);
        QCOMPARE(look(sync, s.officeBox, receiver, s.log, &error), Result::DamagedMessage);
        QVERIFY2(error.contains(QDir::toNativeSeparators(file)), qPrintable(error));
        if (writtenHere) {
            QVERIFY2(!error.contains(QLatin1String("on the way")), qPrintable(error));
            QVERIFY2(error.contains(QLatin1String("earlier version of this program")), qPrintable(error));
        } else {
            QVERIFY2(error.contains(QLatin1String("on the way")), qPrintable(error));
            QVERIFY2(!error.contains(QLatin1String("earlier version")), qPrintable(error));
        }
        QVERIFY(readAll(s.log).contains(error.toUtf8()));
        QCOMPARE(wholeData(receiver), before);
        QVERIFY(QFileInfo::exists(file));
    }

    // A request addressed to a synchronizer that no longer manages the replica (the laptop was set up again and
    // got a new one) is told to the host at every look, in the log once however often the box is looked at, and the
    // replica's history says why it waits; nothing of it is applied and the file stays.
    void requestForASynchronizerNoLongerThere()
    {
        const Site s = site();
        const QString oldSync = QUuid::createUuid().toString().toUpper();
        QCOMPARE(setManagingSynchronizer(s.field, oldSync, s.fieldBox), 0);
        QCOMPARE(shareSynchronizers(s.office, s.field), 0);
        QCOMPARE(one(s.office, QStringLiteral("UPDATE Panels SET PanelName = 'office four' WHERE PanelID = 4")), QString());
        QString id, error;
        QCOMPARE(sendMessage(s.office, s.officeSync, s.officeBox, oldSync, s.fieldBox, Direction::Both, &id), 0);
        const QString request = QDir(s.fieldBox).filePath(messages(s.fieldBox).first());
        settle(request);
        // Set up again: a new synchronizer manages the field replica.
        QCOMPARE(setManagingSynchronizer(s.field, s.fieldSync, s.fieldBox), 0);
        const QStringList before = wholeData(s.field);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(look(s.fieldSync, s.fieldBox, s.field, s.log, &error), Result::FormerSynchronizer);
            QVERIFY2(error.contains(oldSync) && error.contains(QLatin1String("no longer")), qPrintable(error));
        }
        const QString log = QString::fromUtf8(readAll(s.log));
        QCOMPARE(log.count(QFileInfo(request).fileName()), 1);
        QVERIFY2(log.contains(oldSync) && log.contains(QLatin1String("no longer")), qPrintable(log));
        QCOMPARE(wholeData(s.field), before);
        QVERIFY(QFileInfo::exists(request));
        Exchange e;
        QCOMPARE(historyItem(s.field, id, &e), 0);
        QVERIFY2(e.errorText.contains(oldSync) && e.errorText.contains(QLatin1String("no longer")), qPrintable(e.errorText));
        QCOMPARE(e.status, int(Status::Failed));
        // The office's own look leaves it alone: it is not the office's.
        QCOMPARE(look(s.officeSync, s.officeBox, s.office, s.log), 0);
        QCOMPARE(QString::fromUtf8(readAll(s.log)).count(QFileInfo(request).fileName()), 1);
    }
};

QTEST_GUILESS_MAIN(TstReplMessageAgain)
#include "tst_replmessageagain.moc"
