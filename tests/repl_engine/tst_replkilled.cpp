// Sends and looks killed at the steps that publish into a drop box, each a process of its own: a record is written
// before what it records is visible, a lock is whole before it is placed, a history row is written once and says
// Completed only for an answer its file applied, and what a killed look or sender leaves in a box is cleared by the
// program. Random rounds with kills end with every file equal and no history row that no exchange made.
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <thread>

#include "looklock.h"
#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

QString helper()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/repl_engine_boxlook");
}

QStringList messages(const QString& box)
{
    return QDir(box).entryList({QStringLiteral("*.vmsg")}, QDir::Files, QDir::Name);
}

// What a box holds besides messages: passing files, private folders, a lock.
QStringList leftovers(const QString& box)
{
    QStringList out;
    for (const QString& n : QDir(box).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!n.endsWith(QLatin1String(".vmsg")))
            out << n;
    return out;
}

// What a process of the helper said, one line a field; "killed at <step>" where it was killed.
struct Ran {
    bool killed = false;
    int result = 1;
    QString second;   // a look: messages applied; a send: the exchange id
    QString error;
};

Ran run(const QStringList& args, const QStringList& wrapper = {}, const QStringList& former = {})
{
    QProcess p;
    if (!former.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BOXLOOK_FORMER"), former.join(QLatin1Char('\n')));
        p.setProcessEnvironment(env);
    }
    if (wrapper.isEmpty())
        p.start(helper(), args);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList{helper()} + args);
    Ran r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.error = QStringLiteral("hung");
        return r;
    }
    QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (out.value(0).startsWith(QLatin1String("at "))) {
        r.killed = true;
        out.removeFirst();
    }
    if (p.exitStatus() == QProcess::CrashExit || p.exitCode() != 0 || out.value(0).isEmpty()) {
        r.killed = r.killed || p.exitStatus() == QProcess::CrashExit || p.exitCode() == 128 + 9;
        return r;
    }
    r.result = out.value(0).toInt();
    r.second = out.value(1);
    r.error = out.mid(2).join(QLatin1Char('\n')).trimmed();
    return r;
}

// Two files of a set, each managed with a drop box of its own, introduced.
struct Site {
    QString office, field, officeSync, fieldSync, officeBox, fieldBox, log;

    Ran look(bool atOffice, const QString& killAt = QString(), const QStringList& wrapper = {}) const
    {
        QStringList args = atOffice ? QStringList{officeSync, officeBox, office, log}
                                    : QStringList{fieldSync, fieldBox, field, log};
        if (!killAt.isEmpty())
            args << killAt << QStringLiteral("kill");
        return run(args, wrapper);
    }
    Ran send(bool fromField, const QString& killAt = QString()) const
    {
        QStringList args = fromField ? QStringList{QStringLiteral("send"), field, fieldSync, fieldBox, officeSync, officeBox}
                                     : QStringList{QStringLiteral("send"), office, officeSync, officeBox, fieldSync, fieldBox};
        if (!killAt.isEmpty())
            args << killAt << QStringLiteral("kill");
        return run(args);
    }
};

// Every user table of a file, without the versions it set aside.
QStringList userData(const QString& path)
{
    QStringList whole = wholeData(path);
    whole.erase(std::remove_if(whole.begin(), whole.end(),
                               [](const QString& r) { return r.startsWith(QLatin1String("set aside:")); }),
                whole.end());
    return whole;
}

// The exchanges a file's history lists, or lists as completed.
QSet<QString> listed(const QString& path, bool completedOnly = false)
{
    const QStringList ids = Plain(path).rows(QStringLiteral("SELECT upper(exchange_guid) FROM repl_history WHERE %1")
                                                 .arg(completedOnly ? QStringLiteral("status = %1").arg(Status::Completed)
                                                                    : QStringLiteral("1")));
    return QSet<QString>(ids.begin(), ids.end());
}

struct Row {
    QString id;
    int status = -1;
    int code = 0;
};

QVector<Row> rows(const QString& path)
{
    QVector<Row> out;
    for (const QString& r : Plain(path).rows(QStringLiteral("SELECT upper(exchange_guid) || '|' || status || '|' || "
                                                            "error_code FROM repl_history ORDER BY rowid"))) {
        const QStringList f = r.split(QLatin1Char('|'));
        out.append({f.value(0), f.value(1).toInt(), f.value(2).toInt()});
    }
    return out;
}

// No history row that no exchange made: every exchange is listed once in a file, and every one a file lists as
// completed is completed in the other file too (the two sides of a direct exchange, a request and its answer), but
// where the other file was put back from a copy that does not list it so (lost: per file, the exchanges it knew of
// before a put-back that its copy does not list as completed).
void verifyHistories(const QString& a, const QString& b, const QHash<QString, QSet<QString>>& lost = {})
{
    for (const auto& [one, other] : {std::pair{a, b}, std::pair{b, a}}) {
        const QVector<Row> mine = rows(one), theirs = rows(other);
        QSet<QString> seen;
        for (const Row& r : mine) {
            QVERIFY2(!seen.contains(r.id), qPrintable(QStringLiteral("%1 listed twice in %2").arg(r.id, one)));
            seen.insert(r.id);
            if (r.status != Status::Completed || lost.value(other).contains(r.id))
                continue;
            bool found = false;
            for (const Row& t : theirs)
                found = found || (t.id == r.id && t.status == Status::Completed);
            QVERIFY2(found, qPrintable(QStringLiteral("%1 completed in %2 but not in %3").arg(r.id, one, other)));
        }
    }
}

}  // namespace

class TstReplKilled : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;

    Site site()
    {
        Site s;
        m_pairs.make(fivePanels, &s.office, &s.field);
        const QString n = QString::number(m_pairs.serial);
        s.officeSync = QUuid::createUuid().toString().toUpper();
        s.fieldSync = QUuid::createUuid().toString().toUpper();
        s.officeBox = m_pairs.dir.filePath(QStringLiteral("officebox") + n);
        s.fieldBox = m_pairs.dir.filePath(QStringLiteral("fieldbox") + n);
        s.log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(n));
        QDir().mkpath(s.officeBox);
        QDir().mkpath(s.fieldBox);
        if (!introduce(s.office, s.officeSync, s.officeBox, s.field, s.fieldSync, s.fieldBox))
            qWarning("no site");
        return s;
    }

    static void edit(const QString& path, int panel, const QString& name)
    {
        QCOMPARE(one(path, QStringLiteral("UPDATE Panels SET PanelName = '%1' WHERE PanelID = %2").arg(name).arg(panel)),
                 QString());
    }

    // Looks on both sides until both boxes hold no message, then a direct exchange: both files alike, their
    // histories sound, the boxes clear of anything but what is still to come.
    // An acknowledgement of the request id written into the office's box in the field's name, as any SQLite tool
    // writes one (the form before the seal).
    static bool forgeAcknowledgement(const Site& s, const QString& id, int direction, QString* forged)
    {
        Identity field;
        if (readIdentity(s.field, &field) != 0)
            return false;
        *forged = QDir(s.officeBox).filePath(QString(id).remove(QLatin1Char('{')).remove(QLatin1Char('}')) +
                                             QStringLiteral(".answer.vmsg"));
        QFile empty(*forged);
        if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        empty.close();
        return Plain(*forged).exec(
                   QStringLiteral("CREATE TABLE repl_message (exchange_guid TEXT, kind TEXT, from_sync TEXT, from_dropbox "
                                  "TEXT, to_sync TEXT, direction INTEGER, reply_to TEXT, set_guid TEXT, replica_guid "
                                  "TEXT, sent TEXT);"
                                  "INSERT INTO repl_message VALUES ('%1', 'ack', '%2', '%3', '%4', %5, '%6', '%7', '%8', '');")
                       .arg(QUuid::createUuid().toString().toUpper(), s.fieldSync, s.fieldBox, s.officeSync)
                       .arg(direction)
                       .arg(id, field.setId, field.replicaId)) == SQLITE_OK;
    }
    static void settleAndVerify(const Site& s) { settleAndVerify(s, {}, true); }
    // lost: per file, the exchanges a put-back took from its history (verifyHistories()); setAside: the versions set aside are
    // compared too (a put-back file loses those it had, as it loses its rows; a conflict decided where an answer is
    // applied is kept in that file alone).
    static void settleAndVerify(const Site& s, const QHash<QString, QSet<QString>>& lost, bool setAside)
    {
        // At least one look each: a look clears what a killed one left, also in a box without messages.
        for (int round = 0; round < 4 && (round == 0 || !(messages(s.officeBox).isEmpty() && messages(s.fieldBox).isEmpty()));
             ++round)
            for (bool office : {true, false}) {
                const Ran r = s.look(office);
                QVERIFY2(r.result == 0, qPrintable(r.error));
            }
        QVERIFY(messages(s.officeBox).isEmpty() && messages(s.fieldBox).isEmpty());
        for (const QString& box : {s.officeBox, s.fieldBox})
            QVERIFY2(leftovers(box).isEmpty(), qPrintable(leftovers(box).join(QLatin1Char(' '))));
        QCOMPARE(synchronize(s.field, s.office, Direction::Both), 0);
        if (setAside)
            QCOMPARE(wholeData(s.field), wholeData(s.office));
        else
            QCOMPARE(userData(s.field), userData(s.office));
        verifyHistories(s.office, s.field, lost);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        QVERIFY(QFileInfo(helper()).isExecutable());
    }

    // A send killed while its request is written (nothing in the box yet), or once it is in the box but before its
    // row says requested. Its row was written first: it says the sending stopped, and an answer that comes finds
    // it. What the killed sender left in the partner's box is gone after the partner's next look; the next send
    // carries everything.
    void sendKilled_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("reached");   // the request is in the box
        QTest::newRow("while its request is written") << QStringLiteral("writing") << false;
        QTest::newRow("once its request is in the box") << QStringLiteral("sent") << true;
    }
    void sendKilled()
    {
        QFETCH(QString, step);
        QFETCH(bool, reached);
        const Site s = site();
        edit(s.field, 2, QStringLiteral("field two"));
        edit(s.office, 3, QStringLiteral("office three"));
        QVERIFY(s.send(true, step).killed);
        QVector<Row> stopped;
        for (const Row& r : rows(s.field))
            if (r.code == Result::SendStopped)
                stopped << r;
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.first().status, int(Status::Failed));
        QCOMPARE(messages(s.officeBox).size(), reached ? 1 : 0);

        const Ran office = s.look(true);
        QVERIFY2(office.result == 0, qPrintable(office.error));
        QCOMPARE(office.second.toInt(), reached ? 1 : 0);
        QVERIFY2(leftovers(s.officeBox).isEmpty(), qPrintable(leftovers(s.officeBox).join(QLatin1Char(' '))));
        const Ran field = s.look(false);
        QVERIFY2(field.result == 0, qPrintable(field.error));
        QCOMPARE(field.second.toInt(), reached ? 1 : 0);
        Exchange e;
        QCOMPARE(historyItem(s.field, stopped.first().id, &e), 0);
        QCOMPARE(e.status, reached ? int(Status::Completed) : int(Status::Failed));
        if (!reached) {
            const Ran again = s.send(true);
            QCOMPARE(again.result, 0);
        }
        settleAndVerify(s);
        QCOMPARE(one(s.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("field two"));
    }

    // A look killed once it has made its lock under its passing name, before it is placed: the box is not shut;
    // the next look goes to work at once, and the passing file is cleared.
    void lookKilledMakingItsLock()
    {
        const Site s = site();
        edit(s.field, 2, QStringLiteral("field two"));
        QCOMPARE(s.send(true).result, 0);
        QVERIFY(s.look(true, QStringLiteral("lock made")).killed);
        QElapsedTimer took;
        took.start();
        const Ran r = s.look(true);
        QVERIFY2(r.result == 0 && r.second == QLatin1String("1"), qPrintable(r.error));
        QVERIFY(took.elapsed() < 5000);
        QVERIFY2(leftovers(s.officeBox).isEmpty(), qPrintable(leftovers(s.officeBox).join(QLatin1Char(' '))));
        settleAndVerify(s);
    }

    // A look killed just after taking in an answer's or a request's changes: its history row was written with
    // them, under the exchange's own id, so the next look lists the exchange once and takes nothing in twice.
    void lookKilledApplying_data()
    {
        QTest::addColumn<bool>("atOffice");   // the office's look at the request, else the field's at the answer
        QTest::newRow("the field's look at the answer") << false;
        QTest::newRow("the office's look at the request") << true;
    }
    void lookKilledApplying()
    {
        QFETCH(bool, atOffice);
        const Site s = site();
        edit(s.field, 2, QStringLiteral("field two"));
        edit(s.office, 3, QStringLiteral("office three"));
        edit(s.field, 4, QStringLiteral("field four"));
        edit(s.office, 4, QStringLiteral("office four"));
        const Ran sent = s.send(true);
        QCOMPARE(sent.result, 0);
        if (!atOffice)
            QCOMPARE(s.look(true).result, 0);
        QVERIFY(s.look(atOffice, QStringLiteral("applied")).killed);
        Exchange e;
        QCOMPARE(historyItem(atOffice ? s.office : s.field, sent.second, &e), 0);
        QCOMPARE(e.initiatedHere, !atOffice);
        QCOMPARE(rows(atOffice ? s.office : s.field).size(), 1);   // this exchange's alone
        settleAndVerify(s);
        for (const QString& f : {s.office, s.field})
            QCOMPARE(one(f, QStringLiteral("SELECT count(*) FROM repl_conflicts")), QStringLiteral("1"));
        QCOMPARE(historyItem(s.field, sent.second, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));
        QCOMPARE(e.conflicts, 1);
    }

    // A look killed in another process namespace of this computer (a container, a sandboxed start) leaves its
    // private copy of a message in the box: the next look here clears it at once, as its own.
    void privateCopyOfAnotherNamespace()
    {
        const QStringList wrapper = {QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                                     QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("\"$@\"; exit $?"),
                                     QStringLiteral("sh")};
        {
            QProcess probe;
            probe.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral("true")});
            if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
                QSKIP("no process namespace can be made here");
        }
        const Site s = site();
        edit(s.field, 2, QStringLiteral("field two"));
        QCOMPARE(s.send(true).result, 0);
        QVERIFY(s.look(true, QStringLiteral("copied"), wrapper).killed);
        QVERIFY(!leftovers(s.officeBox).isEmpty());
        const Ran r = s.look(true);
        QVERIFY2(r.result == 0 && r.second == QLatin1String("1"), qPrintable(r.error));
        QVERIFY2(leftovers(s.officeBox).isEmpty(), qPrintable(leftovers(s.officeBox).join(QLatin1Char(' '))));
        settleAndVerify(s);
    }

    // Another computer's look keeps its lock fresh while the share's clock has jumped half an hour ahead, so every
    // time it stamps looks old: the lock is never taken over, the look here is told and leaves the box. A lock of
    // the same age that nobody writes is taken over.
    void freshLockOfAnotherComputer_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::newRow("its look keeps it") << true;
        QTest::newRow("nobody keeps it") << false;
    }
    void freshLockOfAnotherComputer()
    {
        QFETCH(bool, kept);
        const Site s = site();
        edit(s.field, 2, QStringLiteral("field two"));
        QCOMPARE(s.send(true).result, 0);
        const QString lock = QDir(s.officeBox).filePath(QStringLiteral(".vmsg-look.lock"));
        std::atomic<bool> stop{false};
        const auto write = [&](int beat) {
            QFile f(lock);
            if (!f.open(QIODevice::ReadWrite))
                return;
            f.write(QStringLiteral("4711\nsurveyor-laptop\n%1\n0b7c2f1e-other/4026531836\nbeat %2\n")
                        .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                        .arg(beat)
                        .toUtf8());
            f.flush();
            f.setFileTime(QDateTime::currentDateTime().addSecs(-31 * 60), QFileDevice::FileModificationTime);
        };
        write(1);
        std::thread keeper([&] {
            for (int beat = 2; kept && !stop; ++beat) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                write(beat);
            }
        });
        const Ran r = s.look(true);
        stop = true;
        keeper.join();
        if (kept) {
            QCOMPARE(r.result, Result::Locked);
            QVERIFY2(r.error.contains(QLatin1String("surveyor-laptop")), qPrintable(r.error));
            QVERIFY(QFileInfo::exists(lock));
            QCOMPARE(messages(s.officeBox).size(), 1);
            QVERIFY(QFile::remove(lock));
        } else {
            QVERIFY2(r.result == 0 && r.second == QLatin1String("1"), qPrintable(r.error));
        }
        settleAndVerify(s);
    }

    // Acknowledgements written by someone else in the field's name: of a request that asked for changes back (only
    // the field's snapshot answers that), and of a request whose sending failed. Neither makes the office's
    // exchange completed; the true answer still does.
    void forgedAcknowledgement_data()
    {
        QTest::addColumn<bool>("sendFails");
        QTest::newRow("of a request that asked for changes back") << false;
        QTest::newRow("of a request that never reached a box") << true;
    }
    void forgedAcknowledgement()
    {
        QFETCH(bool, sendFails);
        const Site s = site();
        edit(s.field, 2, QStringLiteral("field two"));
        QString id, error;
        if (sendFails) {
            const QString gone = s.fieldBox + QStringLiteral("-gone");
            QVERIFY(sendMessage(s.office, s.officeSync, s.officeBox, s.fieldSync, gone, Direction::Export, &id, &error) < 0);
            const QVector<Row> all = rows(s.office);
            id = all.last().id;
            QCOMPARE(all.last().code, Result::NotSent);
        } else {
            QCOMPARE(sendMessage(s.office, s.officeSync, s.officeBox, s.fieldSync, s.fieldBox, Direction::Both, &id), 0);
        }
        // A message of the form before the seal, as any SQLite tool writes one.
        QString forged;
        QVERIFY(forgeAcknowledgement(s, id, sendFails ? Direction::Export : Direction::Both, &forged));
        settle(forged);
        const QStringList before = wholeData(s.office);
        const Ran r = s.look(true);
        QCOMPARE(r.result, Result::NotTheAddressee);
        QVERIFY2(r.error.contains(QDir::toNativeSeparators(forged)), qPrintable(r.error));
        Exchange e;
        QCOMPARE(historyItem(s.office, id, &e), 0);
        QCOMPARE(e.status, sendFails ? int(Status::Failed) : int(Status::Requested));
        QCOMPARE(wholeData(s.office), before);
        QVERIFY(QFile::remove(forged));
        if (!sendFails) {
            QCOMPARE(s.look(false).result, 0);
            QCOMPARE(s.look(true).result, 0);
            QCOMPARE(historyItem(s.office, id, &e), 0);
            QCOMPARE(e.status, int(Status::Completed));
        }
        settleAndVerify(s);
    }

    // An acknowledgement of a request that asked for no changes back, written by someone else in the field's name
    // while the true request is taken from the box. Nothing the office could require of it is hidden from that
    // someone (the request lies in a box every member of the site reads, and the office's file is read by all who use
    // it), so the office's history says completed. Nothing is lost by it: every message carries its sender's file
    // whole, so the office's next exchange brings the field what the lost request held.
    void forgedAcknowledgementOfAnExport()
    {
        const Site s = site();
        edit(s.office, 3, QStringLiteral("office three"));
        QString id;
        QCOMPARE(sendMessage(s.office, s.officeSync, s.officeBox, s.fieldSync, s.fieldBox, Direction::Export, &id), 0);
        QCOMPARE(messages(s.fieldBox).size(), 1);
        QVERIFY(QFile::remove(QDir(s.fieldBox).filePath(messages(s.fieldBox).first())));
        QString forged;
        QVERIFY(forgeAcknowledgement(s, id, Direction::Export, &forged));
        settle(forged);
        QCOMPARE(s.look(true).result, 0);
        Exchange e;
        QCOMPARE(historyItem(s.office, id, &e), 0);
        QCOMPARE(e.status, int(Status::Completed));   // as a true one would
        const QString forgedId = id;
        QCOMPARE(one(s.field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 3")), QStringLiteral("P3"));
        edit(s.office, 4, QStringLiteral("office four"));
        QCOMPARE(sendMessage(s.office, s.officeSync, s.officeBox, s.fieldSync, s.fieldBox, Direction::Export, &id), 0);
        QCOMPARE(s.look(false).result, 0);
        QCOMPARE(one(s.field, QStringLiteral("SELECT group_concat(PanelName) FROM (SELECT PanelName FROM Panels WHERE "
                                             "PanelID IN (3, 4) ORDER BY PanelID)")),
                 QStringLiteral("office three,office four"));
        // The one row no exchange made is the forged one.
        settleAndVerify(s, {{s.field, {forgedId.toUpper()}}}, true);
    }

    // Random rounds of edits, sends and looks on both sides, each send and look killed now and then at a step that
    // publishes into a box, with a direct exchange now and then. Settled, both files hold the same data, each
    // exchange is listed once, and none is completed on one side only.
    void randomRoundsWithKills_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {7u, 1976u, 40421u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void randomRoundsWithKills()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        const Site s = site();
        const QStringList sendSteps = {QStringLiteral("writing"), QStringLiteral("sent")};
        const QStringList lookSteps = {QStringLiteral("lock made"), QStringLiteral("copied"), QStringLiteral("applied"),
                                       QStringLiteral("answered")};
        for (int step = 0; step < 16; ++step) {
            const bool office = rng.bounded(2) == 0;
            const QString file = office ? s.office : s.field;
            const bool kill = rng.bounded(3) == 0;
            switch (rng.bounded(6)) {
            case 0:
            case 1:
                edit(file, 1 + int(rng.bounded(5)), QStringLiteral("%1 %2").arg(office ? "office" : "field").arg(step));
                break;
            case 2: {
                const Ran r = s.send(!office, kill ? sendSteps[int(rng.bounded(2))] : QString());
                QVERIFY2(r.killed || r.result == 0, qPrintable(r.error));
                break;
            }
            case 3:
            case 4: {
                const Ran r = s.look(office, kill ? lookSteps[int(rng.bounded(4))] : QString());
                QVERIFY2(r.killed || r.result == 0, qPrintable(r.error));
                break;
            }
            default:
                if (rng.bounded(2) == 0)
                    QCOMPARE(synchronize(s.field, s.office, Direction::Both), 0);
                break;
            }
        }
        settleAndVerify(s);
    }

    // Random rounds as above, where now and then a file of either side is backed up, and put back from one of its
    // copies later: sends and looks (killed now and then, each a process of its own) and direct exchanges go on around it.
    // Settled, both files hold the same rows, every row and name is one some side wrote (nothing invented), each
    // exchange is listed once and none is completed on one side only but where a put-back took it from the other,
    // and no box holds anything the program should have cleared. (The versions set aside are not compared: a put-back
    // file loses those it held.) REPL_KILLED_SEED runs that seed alone; else the
    // fixed seeds (each one a fault found) and two new ones a run.
    void randomRoundsWithPutBacks_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("moves");   // the boxes move now and then, their old folders kept
        QList<std::pair<quint32, bool>> seeds;
        if (qEnvironmentVariableIsSet("REPL_KILLED_SEED")) {
            const quint32 seed = quint32(qEnvironmentVariable("REPL_KILLED_SEED").toULong());
            seeds << std::pair{seed, false} << std::pair{seed, true};
        } else {
            // 1008: a conflict decided where an answer is applied; 2002: a completed exchange a put-back made in
            // progress again; 4008: a request a put-back forgot, answered; 54607: a look killed with no message left.
            for (quint32 seed : {1008u, 2002u, 4008u, 54607u})
                seeds << std::pair{seed, false};
            // 11, 12: a request sent before its sender's box moved and a direct exchange taught the new one was
            // answered nowhere, told at every look.
            for (quint32 seed : {11u, 12u})
                seeds << std::pair{seed, true};
            for (int i = 0; i < 2; ++i)
                seeds << std::pair{QRandomGenerator::global()->bounded(1u, 1000000u), i == 1};
        }
        for (const auto& [seed, moves] : seeds)
            QTest::newRow(qPrintable(QStringLiteral("seed %1%2").arg(seed).arg(moves ? ", boxes moving" : ""))) << seed << moves;
    }
    void randomRoundsWithPutBacks()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, moves);
        QRandomGenerator rng(seed);
        const Site s = site();
        const QStringList sendSteps = {QStringLiteral("writing"), QStringLiteral("sent")};
        const QStringList lookSteps = {QStringLiteral("lock made"), QStringLiteral("copied"), QStringLiteral("applied"),
                                       QStringLiteral("answered")};
        QRandomGenerator shelf(seed ^ 0x5bd1e995u);   // apart, so a seed's steps stay what they were
        // Each side's box now (1: the office's) and the folders it looked at before, newest first. As the program
        // does, each side records its box in its file before it sends or looks (a file put back names an older one),
        // and a direct exchange teaches each file the other's.
        QString box[2] = {s.fieldBox, s.officeBox};
        QStringList formers[2];
        const QString files[2] = {s.field, s.office}, syncs[2] = {s.fieldSync, s.officeSync};
        const auto ownBox = [&](int i) { QCOMPARE(refreshOwnDropbox(files[i], syncs[i], box[i]), 0); };
        const auto lookAt = [&](int i, const QString& at) {
            ownBox(i);
            QStringList args = {syncs[i], box[i], files[i], s.log};
            if (!at.isEmpty())
                args << at << QStringLiteral("kill");
            return run(args, {}, formers[i]);
        };
        const auto sendFrom = [&](int i, const QString& at) {
            ownBox(i);
            QString outbox;
            if (dropboxOf(files[i], syncs[1 - i], &outbox) < 0)
                outbox = box[1 - i];
            QStringList args = {QStringLiteral("send"), files[i], syncs[i], box[i], syncs[1 - i], outbox};
            if (!at.isEmpty())
                args << at << QStringLiteral("kill");
            return run(args);
        };
        const auto direct = [&] {
            ownBox(0);
            ownBox(1);
            QCOMPARE(synchronize(s.field, s.office, Direction::Both), 0);
            QCOMPARE(shareSynchronizers(s.field, s.office), 0);
        };
        // A look may find a request it cannot answer until a direct exchange teaches it where its sender looks now.
        const auto lookedWell = [&](const Ran& r) {
            return r.killed || r.result == 0 || (moves && r.result == Result::AnswerNotWritten);
        };
        QSet<QString> names, panels;   // what either side ever wrote
        for (const QString& r : Plain(s.office).rows(QStringLiteral("SELECT PanelID || '|' || PanelName FROM Panels"))) {
            panels << r.section(QLatin1Char('|'), 0, 0);
            names << r.section(QLatin1Char('|'), 1);
        }
        QHash<QString, QSet<QString>> lost;
        QStringList done;   // the steps taken, told where a check fails
        for (int step = 0; step < 28; ++step) {
            if (moves && shelf.bounded(6) == 0) {
                const int i = int(shelf.bounded(2));
                // At most three moves a side: a look keeps the last four folders it looked at.
                if (formers[i].size() < 3) {
                    const QString moved = box[i] + QStringLiteral("-%1").arg(step);
                    QVERIFY(QDir().mkpath(moved));
                    formers[i].prepend(box[i]);
                    box[i] = moved;
                    done << QStringLiteral("%1's box moves").arg(i ? "office" : "field");
                }
            }
            const bool office = rng.bounded(2) == 0;
            const QString file = office ? s.office : s.field;
            // One of its last three copies: a put-back may go back further than the last one.
            const QString copy = file + QStringLiteral(".copy%1").arg(shelf.bounded(3));
            const QString who = QLatin1String(office ? "office" : "field");
            const bool kill = rng.bounded(3) == 0;
            switch (rng.bounded(10)) {
            case 0:
            case 1: {
                const QString name = QStringLiteral("%1 %2").arg(who).arg(step);
                names << name;
                edit(file, 1 + int(rng.bounded(5)), name);
                done << QStringLiteral("%1 edits").arg(who);
                break;
            }
            case 2: {
                const QString id = QString::number(100 + step), name = QStringLiteral("%1 new %2").arg(who).arg(step);
                panels << id;
                names << name;
                QCOMPARE(one(file, QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) "
                                                  "VALUES (%1, 1, %1, '%2')")
                                       .arg(id, name)),
                         QString());
                done << QStringLiteral("%1 adds").arg(who);
                break;
            }
            case 3: {
                const QString at = kill ? sendSteps[int(rng.bounded(2))] : QString();
                const Ran r = sendFrom(office ? 1 : 0, at);
                QVERIFY2(r.killed || r.result == 0, qPrintable(r.error));
                done << QStringLiteral("%1 sends%2").arg(who,
                                                        r.killed ? QStringLiteral(" (killed %1)").arg(at) : QString());
                break;
            }
            case 4:
            case 5: {
                const QString at = kill ? lookSteps[int(rng.bounded(4))] : QString();
                const Ran r = lookAt(office ? 1 : 0, at);
                QVERIFY2(lookedWell(r), qPrintable(done.join(QStringLiteral(", ")) + QStringLiteral(": ") + r.error));
                done << QStringLiteral("%1 looks%2").arg(who, r.killed ? QStringLiteral(" (killed %1)").arg(at) : QString());
                break;
            }
            case 6:
                direct();
                done << QStringLiteral("direct");
                break;
            case 7:
                // A killed process may have left its journal: the file is read once, as the copy job's user would.
                one(file, QStringLiteral("SELECT count(*) FROM sqlite_master"));
                QFile::remove(copy);
                QVERIFY(QFile::copy(file, copy));
                done << QStringLiteral("%1 backed up").arg(who);
                break;
            default: {
                if (!QFileInfo::exists(copy))
                    break;
                const QSet<QString> before = listed(file);   // also rolls back what a killed process left
                QVERIFY(QFile::remove(file));
                QVERIFY(QFile::copy(copy, file));
                // What it knew of and its copy does not hold completed: an answer or a request to come finds it
                // unknown or unanswered, so its partner may list it completed alone.
                lost[file] += before - listed(file, true);
                done << QStringLiteral("%1 put back").arg(who);
                break;
            }
            }
        }
        qInfo("%s", qPrintable(done.join(QStringLiteral(", "))));
        if (moves) {
            // Each side learns where the other looks now; then looks until quiet clear the old folders too.
            direct();
            for (int round = 0; round < 4; ++round)
                for (int i : {1, 0}) {
                    const Ran r = lookAt(i, QString());
                    QVERIFY2(r.result == 0, qPrintable(r.error));
                }
            for (int i : {0, 1})
                for (const QString& old : formers[i])
                    QVERIFY2(messages(old).isEmpty(), qPrintable(old + QLatin1Char(' ') + messages(old).join(QLatin1Char(' '))));
        }
        Site now = s;
        now.fieldBox = box[0];
        now.officeBox = box[1];
        settleAndVerify(now, lost, false);
        for (const QString& f : {s.office, s.field})
            for (const QString& r : Plain(f).rows(QStringLiteral("SELECT PanelID || '|' || PanelName FROM Panels"))) {
                QVERIFY2(panels.contains(r.section(QLatin1Char('|'), 0, 0)), qPrintable(r));
                QVERIFY2(names.contains(r.section(QLatin1Char('|'), 1)), qPrintable(r));
            }
    }
};

QTEST_GUILESS_MAIN(TstReplKilled)
#include "tst_replkilled.moc"
