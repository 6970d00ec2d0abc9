// Whose word a drop box is: each file teaches its partner the box of the synchronizer that manages it and no other,
// a moved box is followed after one direct exchange, a message is applied only from whom it may come, and every
// outcome of a look reaches the host program. Each computer's synchronizer and each look runs in a process of its
// own; both files' data are compared whole afterwards.
#include <QProcess>
#include <QtTest>

#include "maintenance.h"
#include "messagefiles.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

QString program(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

QStringList messages(const QString& box)
{
    return QDir(box).entryList({QStringLiteral("*.vmsg")}, QDir::Files, QDir::Name);
}

// One computer: its settings store, drop box and log; each step a process of its own.
struct Computer {
    QString registry, box, log, sync;

    // "ok" and what the step gives, or "error", its number and description.
    QStringList step(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARNOCK_REGISTRY"), registry);
        p.setProcessEnvironment(env);
        p.start(program("repl_engine_computer"), args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return {QStringLiteral("hung")};
        }
        QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (p.exitCode() != 0)
            out.prepend(QStringLiteral("exit %1").arg(p.exitCode()));
        return out;
    }
    bool ok(const QStringList& args, QString* given = nullptr) const
    {
        const QStringList out = step(args);
        if (out.value(0) != QLatin1String("ok")) {
            qWarning("%s: %s", qPrintable(args.join(QLatin1Char(' '))), qPrintable(out.join(QLatin1Char('|'))));
            return false;
        }
        if (given)
            *given = out.value(1);
        return true;
    }
};

// What a look in a process of its own said: its result, the messages applied, its words.
struct Looked {
    int result = 1;
    int applied = -1;
    QString error;
};

Looked lookApart(const QString& sync, const QString& box, const QString& replica, const QString& log)
{
    QProcess p;
    p.start(program("repl_engine_boxlook"), {sync, box, replica, log});
    Looked l;
    if (!p.waitForFinished(120000))
        return l;
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    l.result = out.value(0).toInt();
    l.applied = out.value(1).toInt();
    l.error = out.mid(2).join(QLatin1Char('\n')).trimmed();
    return l;
}

Exchange historyOf(const QString& path, const QString& id)
{
    Exchange e;
    if (historyItem(path, id, &e) < 0)
        e.status = -1;
    return e;
}

int conflicts(const QString& path)
{
    return one(path, QStringLiteral("SELECT count(*) FROM repl_conflicts")).toInt();
}

}  // namespace

class TstReplBoxOwner : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;

    // The office's synchronizer manages the Design Master; a replica made there is carried to a laptop, whose
    // synchronizer manages it. Neither has exchanged directly yet.
    bool officeAndLaptop(QString* office, QString* laptop, Computer* o, Computer* l)
    {
        m_pairs.make(fivePanels, office, laptop);
        QFile::remove(*laptop);
        const QString n = QString::number(m_pairs.serial);
        const auto computer = [&](const char* who) {
            Computer c;
            c.registry = m_pairs.dir.filePath(QStringLiteral("%1%2.registry.db").arg(QLatin1String(who), n));
            c.box = m_pairs.dir.filePath(QStringLiteral("%1box%2").arg(QLatin1String(who), n));
            c.log = m_pairs.dir.filePath(QStringLiteral("%1%2.log").arg(QLatin1String(who), n));
            QDir().mkpath(c.box);
            return c;
        };
        *o = computer("office");
        *l = computer("laptop");
        return o->ok({QStringLiteral("setup"), o->box, o->log}, &o->sync) && o->ok({QStringLiteral("manage"), *office}) &&
               makeReplica(*office, *laptop, QStringLiteral("Laptop"), 90, 0) == 0 &&
               l->ok({QStringLiteral("setup"), l->box, l->log}, &l->sync) && l->ok({QStringLiteral("manage"), *laptop});
    }

    // Both sides change a panel.
    static void editBoth(const QString& office, const QString& laptop)
    {
        QCOMPARE(one(office, QStringLiteral("UPDATE Panels SET PanelName = 'office three' WHERE PanelID = 3")), QString());
        QCOMPARE(one(laptop, QStringLiteral("UPDATE Panels SET PanelName = 'laptop two' WHERE PanelID = 2")), QString());
    }

    // An office, a field and a sibling, each managed with a drop box of its own; the office knows both, they do not
    // know each other.
    struct Three {
        QString office, field, sibling, officeSync, fieldSync, siblingSync, officeBox, fieldBox, siblingBox, log;
    };
    Three three()
    {
        Three t;
        m_pairs.make(fivePanels, &t.office, &t.field);
        const QString n = QString::number(m_pairs.serial);
        t.sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(n));
        t.officeSync = QUuid::createUuid().toString().toUpper();
        t.fieldSync = QUuid::createUuid().toString().toUpper();
        t.siblingSync = QUuid::createUuid().toString().toUpper();
        t.officeBox = m_pairs.dir.filePath(QStringLiteral("officebox%1").arg(n));
        t.fieldBox = m_pairs.dir.filePath(QStringLiteral("fieldbox%1").arg(n));
        t.siblingBox = m_pairs.dir.filePath(QStringLiteral("siblingbox%1").arg(n));
        t.log = m_pairs.dir.filePath(QStringLiteral("sync%1.log").arg(n));
        for (const QString& box : {t.officeBox, t.fieldBox, t.siblingBox})
            QDir().mkpath(box);
        if (setManagingSynchronizer(t.office, t.officeSync, t.officeBox) != 0 ||
            makeReplica(t.office, t.sibling, QStringLiteral("Sibling"), 80, 0) != 0 ||
            !introduce(t.office, t.officeSync, t.officeBox, t.field, t.fieldSync, t.fieldBox))
            qWarning("no site");
        return t;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        QVERIFY(QFileInfo(program("repl_engine_computer")).isExecutable());
        QVERIFY(QFileInfo(program("repl_engine_boxlook")).isExecutable());
    }

    // A laptop carried from the office sends before it ever exchanged directly: the office's start says the request
    // waits for an introduction (its history and log say so too) and applies nothing; after one direct exchange the
    // request goes through, and its exchange completes on both sides.
    void waitForAnIntroductionIsTold()
    {
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        editBoth(office, laptop);
        QString id;
        QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
        const QStringList before = wholeData(office);
        const QStringList started = o.step({QStringLiteral("start")});
        QCOMPARE(started.value(0), QStringLiteral("error"));
        const QString said = started.value(2);
        QVERIFY2(said.contains(QLatin1String("not known here")) && said.contains(QLatin1String("directly")), qPrintable(said));
        QCOMPARE(wholeData(office), before);
        QCOMPARE(historyOf(office, id).errorCode, Result::UnknownSynchronizer);
        QVERIFY(readAll(o.log).contains(historyOf(office, id).errorText.toUtf8()));
        QCOMPARE(messages(o.box).size(), 1);

        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        QVERIFY(o.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(office, id).status, int(Status::Completed));
        QVERIFY(l.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(laptop, id).status, int(Status::Completed));
        QCOMPARE(wholeData(laptop), wholeData(office));
        QCOMPARE(conflicts(office) + conflicts(laptop), 0);
    }

    // Office and laptop met directly once; then one side's drop box moves, the old folder gone or kept. Where the
    // laptop's moved, the office's answer is not written (never into the old folder, though it is still there): its
    // start says so naming both boxes, its history row is failed, never completed, and the request stays. Where the
    // office's moved, the laptop's request names the box it cannot reach (told), or, the old folder kept, is left
    // there: the office's start takes it from there, answers it and removes it. One direct exchange mends the rest:
    // the new box is learnt, and the exchange completes on both sides.
    void movedBoxIsFollowed_data()
    {
        QTest::addColumn<int>("laptopMoves");   // how often the laptop's box moves
        QTest::addColumn<bool>("officeMoves");
        QTest::addColumn<bool>("oldKept");      // the old folder stays where it was
        QTest::newRow("the laptop's box") << 1 << false << false;
        QTest::newRow("the office's box") << 0 << true << false;
        QTest::newRow("the laptop's box, twice") << 2 << false << false;
        QTest::newRow("both boxes at once") << 1 << true << false;
        QTest::newRow("the laptop's box, its old folder kept") << 1 << false << true;
        QTest::newRow("the office's box, its old folder kept") << 0 << true << true;
    }
    void movedBoxIsFollowed()
    {
        QFETCH(int, laptopMoves);
        QFETCH(bool, officeMoves);
        QFETCH(bool, oldKept);
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        editBoth(office, laptop);
        const QString first = officeMoves ? o.box : l.box;   // the box the partner's file still names
        const auto move = [&](Computer& mover, const QString& file) {
            const QString old = mover.box;
            mover.box += QStringLiteral("-new");
            QVERIFY(QDir().mkpath(mover.box));
            if (!oldKept) {
                QVERIFY(QDir(old).removeRecursively());
                // Until it is told, the synchronizer's start says its box cannot be reached.
                const QStringList started = mover.step({QStringLiteral("start")});
                QVERIFY2(started.value(0) == QLatin1String("error") &&
                             started.value(2).contains(QDir::toNativeSeparators(old) + QStringLiteral(" of this synchronizer cannot be reached")),
                         qPrintable(started.join(QLatin1Char('|'))));
            }
            QVERIFY(mover.ok({QStringLiteral("box"), mover.box}));
            QString known;
            QCOMPARE(dropboxOf(file, mover.sync, &known), 0);
            QCOMPARE(known, mover.box);   // the files it manages say so at once
        };
        for (int i = 0; i < laptopMoves; ++i)
            move(l, laptop);
        if (officeMoves)
            move(o, office);

        QString id;
        if (!officeMoves) {
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
            const QStringList started = o.step({QStringLiteral("start")});
            QCOMPARE(started.value(0), QStringLiteral("error"));
            QVERIFY2(started.value(2).contains(QDir::toNativeSeparators(first)) &&
                         started.value(2).contains(QDir::toNativeSeparators(l.box)) &&
                         started.value(2).contains(QLatin1String("answer could not be written")),
                     qPrintable(started.join(QLatin1Char('|'))));
            const Exchange e = historyOf(office, id);
            QCOMPARE(e.status, int(Status::Failed));
            QCOMPARE(e.errorCode, Result::AnswerNotWritten);
            QVERIFY(readAll(o.log).contains(e.errorText.toUtf8()));
            QCOMPARE(messages(o.box).size(), 1);
            QCOMPARE(historyOf(laptop, id).status, int(Status::Requested));
            if (oldKept)
                QVERIFY(messages(first).isEmpty());
        } else if (oldKept) {
            // The laptop's file still names the old folder, which is there: the request is left in it. The office's
            // start takes it from there as from its box, answers it and removes it: nobody clears it by hand.
            QString stale;
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &stale));
            QCOMPARE(messages(first).size(), 1);
            QVERIFY(o.ok({QStringLiteral("start")}));
            QVERIFY(messages(first).isEmpty());
            QCOMPARE(historyOf(office, stale).status, int(Status::Completed));
            QVERIFY(readAll(o.log).contains(QDir::toNativeSeparators(first).toUtf8()));
            QVERIFY(l.ok({QStringLiteral("start")}));
            QCOMPARE(historyOf(laptop, stale).status, int(Status::Completed));
            QCOMPARE(wholeData(laptop), wholeData(office));
        } else {
            const QStringList sent = l.step({QStringLiteral("send"), laptop, replicaId(office)});
            QCOMPARE(sent.value(0), QStringLiteral("error"));
            QVERIFY2(sent.value(2).contains(QDir::toNativeSeparators(first)), qPrintable(sent.join(QLatin1Char('|'))));
        }

        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        if (officeMoves)
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
        QCOMPARE(one(laptop, QStringLiteral("UPDATE Panels SET PanelName = 'laptop one' WHERE PanelID = 1")), QString());
        QVERIFY(o.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(office, id).status, int(Status::Completed));
        QVERIFY(messages(o.box).isEmpty());
        QVERIFY(l.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(laptop, id).status, int(Status::Completed));
        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        QCOMPARE(wholeData(laptop), wholeData(office));
        QCOMPARE(conflicts(office) + conflicts(laptop), 0);
    }

    // A synchronizer that manages two or three files of the set (its own and sticks made of it, exchanged directly)
    // is taught at a direct exchange all the same: a laptop whose sticks were made before its first direct exchange is
    // introduced by its file or a stick, whichever side makes that exchange, and a box moved by a laptop or an office
    // with a stick is followed, whichever side makes the direct exchange and whichever of the owner's files is met
    // there, a stick also when it comes back at another mount point, the old folder gone or kept (a request left in
    // the office's old one is told, never applied). Both exchanges then complete, and both files end alike; a second
    // stick's own request completes too.
    void synchronizerOfTwoFilesIsTaught_data()
    {
        QTest::addColumn<bool>("officeStick");   // the office has the sticks, else the laptop
        QTest::addColumn<bool>("moves");         // its box moves after an introduction, else it is first introduced
        QTest::addColumn<bool>("officeMends");   // the office makes the direct exchange that mends, else the laptop
        QTest::addColumn<bool>("stickMends");    // a stick is the file exchanged there, else the owner's file
        QTest::addColumn<int>("sticks");
        QTest::addColumn<bool>("remounted");     // the stick met there is back at another mount point
        QTest::addColumn<bool>("oldKept");       // the moved box's old folder stays where it was
        QTest::newRow("a laptop with a stick, first introduced by its file")
            << false << false << false << false << 1 << false << false;
        QTest::newRow("a laptop with a stick, first introduced by the stick")
            << false << false << false << true << 1 << false << false;
        QTest::newRow("a laptop with a stick, first introduced by the office")
            << false << false << true << false << 1 << false << false;
        QTest::newRow("a laptop with a stick, first introduced by the office and the stick")
            << false << false << true << true << 1 << false << false;
        QTest::newRow("a laptop with two sticks, first introduced by the office")
            << false << false << true << false << 2 << false << false;
        QTest::newRow("a laptop with two sticks, first introduced by the office and a stick at another mount point")
            << false << false << true << true << 2 << true << false;
        QTest::newRow("a laptop with two sticks, first introduced by a stick at another mount point")
            << false << false << false << true << 2 << true << false;
        QTest::newRow("a laptop with a stick moves its box, the laptop exchanges")
            << false << true << false << false << 1 << false << false;
        QTest::newRow("a laptop with a stick moves its box, the office exchanges")
            << false << true << true << false << 1 << false << false;
        QTest::newRow("a laptop with a stick moves its box, the office exchanges with the stick")
            << false << true << true << true << 1 << false << false;
        QTest::newRow("a laptop with two sticks moves its box, the laptop exchanges a stick at another mount point")
            << false << true << false << true << 2 << true << false;
        QTest::newRow("a laptop with two sticks moves its box, the office exchanges a stick at another mount point")
            << false << true << true << true << 2 << true << false;
        QTest::newRow("a laptop with a stick moves its box keeping the old folder, the office exchanges with the stick")
            << false << true << true << true << 1 << false << true;
        QTest::newRow("a laptop with two sticks moves its box keeping the old folder, the laptop exchanges a stick")
            << false << true << false << true << 2 << false << true;
        QTest::newRow("an office with a stick moves its box, the laptop exchanges")
            << true << true << false << false << 1 << false << false;
        QTest::newRow("an office with a stick moves its box, the office exchanges")
            << true << true << true << false << 1 << false << false;
        QTest::newRow("an office with a stick moves its box, the laptop exchanges with the stick")
            << true << true << false << true << 1 << false << false;
        QTest::newRow("an office with a stick moves its box, the office exchanges the stick")
            << true << true << true << true << 1 << false << false;
        QTest::newRow("an office with a stick moves its box keeping the old folder, the laptop exchanges with the stick")
            << true << true << false << true << 1 << false << true;
        QTest::newRow("an office with two sticks moves its box, the laptop exchanges a stick at another mount point")
            << true << true << false << true << 2 << true << false;
    }
    void synchronizerOfTwoFilesIsTaught()
    {
        QFETCH(bool, officeStick);
        QFETCH(bool, moves);
        QFETCH(bool, officeMends);
        QFETCH(bool, stickMends);
        QFETCH(int, sticks);
        QFETCH(bool, remounted);
        QFETCH(bool, oldKept);
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        Computer& owner = officeStick ? o : l;
        const QString ownFile = officeStick ? office : laptop;
        QStringList stick;
        for (int i = 0; i < sticks; ++i) {
            stick << m_pairs.dir.filePath(QStringLiteral("stick%1-%2.db").arg(m_pairs.serial).arg(i));
            QCOMPARE(makeReplica(ownFile, stick.last(), QStringLiteral("Stick %1").arg(i), 80, 0), 0);
            QVERIFY(owner.ok({QStringLiteral("manage"), stick.last()}));
            QVERIFY(owner.ok({QStringLiteral("direct"), ownFile, stick.last()}));
        }
        QString id, former;
        if (moves) {
            QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
            const QString old = owner.box;
            owner.box += QStringLiteral("-new");
            QVERIFY(QDir().mkpath(owner.box));
            if (oldKept)
                former = old;
            else
                QVERIFY(QDir(old).removeRecursively());
            QVERIFY(owner.ok({QStringLiteral("box"), owner.box}));
            editBoth(office, laptop);
            const QStringList sent = l.step({QStringLiteral("send"), laptop, replicaId(office)});
            if (officeStick && oldKept) {
                // The laptop's file names the office's old folder, which is there: the office's look answers the
                // request from it and removes it.
                QCOMPARE(sent.value(0), QStringLiteral("ok"));
                id = sent.value(1);
                QCOMPARE(messages(old).size(), 1);
                QVERIFY(o.ok({QStringLiteral("start")}));
                QVERIFY(messages(old).isEmpty());
                QCOMPARE(historyOf(office, id).status, int(Status::Completed));
            } else if (officeStick) {
                // The laptop's file names the office's old box.
                QCOMPARE(sent.value(0), QStringLiteral("error"));
                QVERIFY2(sent.value(2).contains(QDir::toNativeSeparators(old)), qPrintable(sent.join(QLatin1Char('|'))));
            } else {
                QCOMPARE(sent.value(0), QStringLiteral("ok"));
                id = sent.value(1);
                const QStringList started = o.step({QStringLiteral("start")});
                QVERIFY2(started.value(0) == QLatin1String("error") && started.value(2).contains(QDir::toNativeSeparators(old)),
                         qPrintable(started.join(QLatin1Char('|'))));
                QCOMPARE(historyOf(office, id).errorCode, Result::AnswerNotWritten);
            }
        } else {
            editBoth(office, laptop);
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
            const QStringList started = o.step({QStringLiteral("start")});
            QCOMPARE(started.value(0), QStringLiteral("error"));
            QCOMPARE(historyOf(office, id).errorCode, Result::UnknownSynchronizer);
        }

        // The last stick comes back at another mount point, where its synchronizer's list does not name it.
        if (remounted) {
            const QString mount = m_pairs.dir.filePath(QStringLiteral("mount%1").arg(m_pairs.serial));
            QVERIFY(QDir().mkpath(mount));
            const QString moved = QDir(mount).filePath(QFileInfo(stick.last()).fileName());
            QVERIFY(QFile::rename(stick.last(), moved));
            stick.last() = moved;
        }
        // One direct exchange mends it.
        const QString mine = stickMends ? stick.last() : ownFile;
        const QString atOffice = officeStick ? mine : office, atLaptop = officeStick ? laptop : mine;
        if (officeMends)
            QVERIFY(o.ok({QStringLiteral("direct"), atOffice, atLaptop}));
        else
            QVERIFY(l.ok({QStringLiteral("direct"), atLaptop, atOffice}));
        for (const auto& [file, who] : {std::pair{atOffice, &l}, std::pair{atLaptop, &o}}) {
            QString known;
            QCOMPARE(dropboxOf(file, who->sync, &known), 0);
            QCOMPARE(known, who->box);
        }
        if (officeStick && !former.isEmpty()) {
            // The user gives up the old folder once its partners know the new one.
            QVERIFY(QDir(former).removeRecursively());
            former.clear();
        }
        if (id.isEmpty())
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
        QVERIFY(o.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(office, id).status, int(Status::Completed));
        QVERIFY(l.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(laptop, id).status, int(Status::Completed));
        QVERIFY(messages(o.box).isEmpty() && messages(l.box).isEmpty());
        if (!former.isEmpty())
            QVERIFY(messages(former).isEmpty());   // nothing was ever written into the old folder
        QCOMPARE(wholeData(laptop), wholeData(office));
        QCOMPARE(conflicts(office) + conflicts(laptop), 0);
        if (sticks < 2 || officeStick)
            return;
        // The laptop's stick that took no part asks the office, and is answered.
        const QString other = stick.first(), partner = officeStick ? laptop : office;
        Computer& partnerComputer = officeStick ? l : o;
        QCOMPARE(one(other, QStringLiteral("UPDATE Panels SET PanelName = 'other stick' WHERE PanelID = 5")), QString());
        QString asked;
        QVERIFY(owner.ok({QStringLiteral("send"), other, replicaId(partner)}, &asked));
        QVERIFY(partnerComputer.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(partner, asked).status, int(Status::Completed));
        QVERIFY(owner.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(other, asked).status, int(Status::Completed));
        QCOMPARE(wholeData(other), wholeData(partner));
    }

    // A drop box set again to the folder it is (also spelt with a trailing separator or a "." step) changes no file:
    // no byte of the files the synchronizer manages is written, and their partners learn nothing new.
    void sameBoxChangesNothing()
    {
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        const QByteArray officeBytes = readAll(office), laptopBytes = readAll(laptop);
        const QDateTime written = QFileInfo(laptop).lastModified();
        for (const QString& same : {l.box, l.box + QLatin1Char('/'), QDir(l.box).filePath(QStringLiteral("."))})
            QVERIFY(l.ok({QStringLiteral("box"), same}));
        QVERIFY(l.ok({QStringLiteral("start")}));
        QCOMPARE(readAll(laptop), laptopBytes);
        QCOMPARE(QFileInfo(laptop).lastModified(), written);
        QCOMPARE(readAll(office), officeBytes);
        QString known;
        QCOMPARE(dropboxOf(laptop, l.sync, &known), 0);
        QCOMPARE(known, l.box);
    }

    // One synchronizer manages two replicas of a set (the office's file and a stick made of it). A request from a
    // laptop is applied to the replica the laptop's file names for that synchronizer, whatever order the office
    // manages them in, and an answer reaches the replica that asked for it: both exchanges complete on both sides.
    void twoReplicasOfOneSet_data()
    {
        QTest::addColumn<bool>("stickAsks");
        QTest::addColumn<bool>("stickAway");   // the stick not plugged in when the answer comes
        QTest::newRow("the laptop asks the office") << false << false;
        QTest::newRow("the stick asks the laptop") << true << false;
        QTest::newRow("the stick asks the laptop, and is away when the answer comes") << true << true;
    }
    void twoReplicasOfOneSet()
    {
        QFETCH(bool, stickAsks);
        QFETCH(bool, stickAway);
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        const QString stick = m_pairs.dir.filePath(QStringLiteral("stick%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(office, stick, QStringLiteral("Stick"), 80, 0), 0);
        // The replica that is not the one meant comes first in the office's list.
        if (!stickAsks)
            QVERIFY(o.ok({QStringLiteral("unmanage"), office}));
        QVERIFY(o.ok({QStringLiteral("manage"), stick}));
        if (!stickAsks)
            QVERIFY(o.ok({QStringLiteral("manage"), office}));
        const QString asker = stickAsks ? stick : laptop;
        const QString asked = stickAsks ? laptop : office;
        const Computer& from = stickAsks ? o : l;
        const Computer& to = stickAsks ? l : o;
        QVERIFY(from.ok({QStringLiteral("direct"), asker, asked}));
        editBoth(office, laptop);
        QCOMPARE(one(asker, QStringLiteral("UPDATE Panels SET PanelName = 'asker' WHERE PanelID = 4")), QString());
        QString id;
        QVERIFY(from.ok({QStringLiteral("send"), asker, replicaId(asked)}, &id));
        QVERIFY(to.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(asked, id).status, int(Status::Completed));
        if (stickAway) {
            // The answer waits for the stick, never goes to the office's own file.
            const QStringList officeData = wholeData(office);
            QVERIFY(QFile::rename(stick, stick + QStringLiteral(".away")));
            const QStringList started = o.step({QStringLiteral("start")});
            QVERIFY2(started.value(0) == QLatin1String("error") && started.value(2).contains(QDir::toNativeSeparators(stick)),
                     qPrintable(started.join(QLatin1Char('|'))));
            QCOMPARE(messages(o.box).size(), 1);
            QCOMPARE(wholeData(office), officeData);
            QVERIFY(QFile::rename(stick + QStringLiteral(".away"), stick));
        }
        QVERIFY(from.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(asker, id).status, int(Status::Completed));
        QVERIFY(messages(o.box).isEmpty() && messages(l.box).isEmpty());
        QCOMPARE(wholeData(asker), wholeData(asked));
    }

    // A message for a replica the office's synchronizer manages but cannot reach now (a stick not plugged in), or no
    // longer manages: it waits in the box, and the office's start says so naming it, at every look. A drop box set
    // meanwhile reaches the file when it is back. Once the file is at hand (managed again), the exchange completes on
    // both sides.
    void messageForAReplicaAway_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unmanaged");
        QTest::newRow("a request, its replica away") << QStringLiteral("request") << false;
        QTest::newRow("an answer, its replica away") << QStringLiteral("answer") << false;
        QTest::newRow("a request, its replica no longer managed") << QStringLiteral("request") << true;
    }
    void messageForAReplicaAway()
    {
        QFETCH(QString, message);
        QFETCH(bool, unmanaged);
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        editBoth(office, laptop);
        QString id;
        if (message == QLatin1String("request")) {
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
        } else {
            QVERIFY(o.ok({QStringLiteral("send"), office, replicaId(laptop)}, &id));
            QVERIFY(l.ok({QStringLiteral("start")}));
        }
        QCOMPARE(messages(o.box).size(), 1);
        const QString file = QDir(o.box).filePath(messages(o.box).first());
        const QString away = office + QStringLiteral(".away");
        if (unmanaged)
            QVERIFY(o.ok({QStringLiteral("unmanage"), office}));
        else
            QVERIFY(QFile::rename(office, away));
        const QString moved = o.box + QStringLiteral("-new");
        QVERIFY(QDir().rename(o.box, moved));
        o.box = moved;
        QVERIFY(o.ok({QStringLiteral("box"), o.box}));
        for (int look = 0; look < 2; ++look) {
            const QStringList started = o.step({QStringLiteral("start")});
            QCOMPARE(started.value(0), QStringLiteral("error"));
            QVERIFY2(started.value(2).contains(QDir::toNativeSeparators(QDir(moved).filePath(QFileInfo(file).fileName()))),
                     qPrintable(started.join(QLatin1Char('|'))));
        }
        QCOMPARE(messages(o.box).size(), 1);
        QCOMPARE(readAll(o.log).count(QDir::toNativeSeparators(QDir(moved).filePath(QFileInfo(file).fileName())).toUtf8()), 1);
        if (unmanaged)
            QVERIFY(o.ok({QStringLiteral("manage"), office}));
        else
            QVERIFY(QFile::rename(away, office));
        QVERIFY(o.ok({QStringLiteral("start")}));
        QString known;
        QCOMPARE(dropboxOf(office, o.sync, &known), 0);
        QCOMPARE(known, o.box);
        QVERIFY(messages(o.box).isEmpty());
        QCOMPARE(historyOf(office, id).status, int(Status::Completed));
        if (message == QLatin1String("request")) {
            QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));   // the laptop learns the office's new box
            QVERIFY(o.ok({QStringLiteral("start")}));
            QVERIFY(l.ok({QStringLiteral("start")}));
            QCOMPARE(historyOf(laptop, id).status, int(Status::Completed));
        }
        QCOMPARE(wholeData(laptop), wholeData(office));
    }

    // A field file set with any SQLite tool to name a folder of the field user's as the office's own box, as a
    // sibling's, or as its own under the sibling's synchronizer, teaches the office nothing at a direct exchange:
    // the office's answer to the sibling goes to the sibling's box, and nothing into that folder.
    void fieldFileSteersNothing_data()
    {
        QTest::addColumn<QString>("forged");
        QTest::addColumn<bool>("officeRuns");   // the office's synchronizer makes the exchange, vouching for its own file
        QTest::newRow("the office's own box") << QStringLiteral("office") << false;
        QTest::newRow("a sibling's box") << QStringLiteral("sibling") << false;
        QTest::newRow("its own replica under the sibling's synchronizer") << QStringLiteral("claimed") << false;
        QTest::newRow("its own replica under the sibling's synchronizer, at two exchanges") << QStringLiteral("claimed twice")
                                                                                           << false;
        QTest::newRow("a replica never met before, under the sibling's synchronizer, at two exchanges")
            << QStringLiteral("stranger twice") << false;
        QTest::newRow("its own replica under the sibling's synchronizer, the office exchanging") << QStringLiteral("claimed")
                                                                                                 << true;
        QTest::newRow("its own replica under the office's synchronizer, the office exchanging")
            << QStringLiteral("claimed office") << true;
        QTest::newRow("a replica never met before, under the office's synchronizer, the office exchanging twice")
            << QStringLiteral("stranger office twice") << true;
        QTest::newRow("the sibling's replica listed under the field's synchronizer") << QStringLiteral("lists sibling")
                                                                                     << false;
        QTest::newRow("the office's and the sibling's replicas listed under the field's, the office exchanging twice")
            << QStringLiteral("lists office twice") << true;
    }
    void fieldFileSteersNothing()
    {
        QFETCH(QString, forged);
        QFETCH(bool, officeRuns);
        const Three t = three();
        QCOMPARE(setManagingSynchronizer(t.sibling, t.siblingSync, t.siblingBox), 0);
        QCOMPARE(shareSynchronizers(t.office, t.sibling), 0);
        const QString trap = m_pairs.dir.filePath(QStringLiteral("trap%1").arg(m_pairs.serial));
        QVERIFY(QDir().mkpath(trap));
        const QString sync = forged == QLatin1String("office") || forged.contains(QLatin1String(" office"))
            ? t.officeSync
            : t.siblingSync;
        const bool claimed = forged.startsWith(QLatin1String("claimed")) || forged.startsWith(QLatin1String("stranger"));
        const bool lists = forged.startsWith(QLatin1String("lists"));
        // A stranger: a replica of the field's, which the office never met.
        const QString file = forged.startsWith(QLatin1String("stranger"))
            ? m_pairs.dir.filePath(QStringLiteral("stranger%1.db").arg(m_pairs.serial))
            : t.field;
        if (file != t.field) {
            QCOMPARE(makeReplica(t.field, file, QStringLiteral("Stranger"), 80, 0), 0);
            QCOMPARE(setManagingSynchronizer(file, t.fieldSync, t.fieldBox), 0);
        }
        QString sql = QStringLiteral("INSERT OR REPLACE INTO repl_transport VALUES ('%1', 0, '%2', 'dropbox');").arg(sync, trap);
        if (claimed)
            sql += QStringLiteral("UPDATE repl_replicas SET synchronizer_guid = '%1' WHERE replica_guid = "
                                  "(SELECT replica_guid FROM repl_info);")
                       .arg(sync);
        // The field's file says its own synchronizer manages the sibling's replica (and the office's) too.
        if (lists)
            sql = QStringLiteral("UPDATE repl_replicas SET synchronizer_guid = '%1' WHERE replica_guid IN ('%2', '%3');")
                      .arg(t.fieldSync, replicaId(t.sibling),
                           forged.contains(QLatin1String("office")) ? replicaId(t.office) : QString());
        QCOMPARE(Plain(file).exec(sql), SQLITE_OK);
        // As direct exchanges end, once or twice (what the first one let the office learn of the file must not make
        // the second take its word). The office's synchronizer making them vouches for the office's file only.
        for (int i = forged.endsWith(QLatin1String("twice")) ? 0 : 1; i < 2; ++i) {
            if (file != t.field || i == 0)
                QCOMPARE(synchronize(t.office, file, Direction::Both), 0);
            if (officeRuns)
                QCOMPARE(shareSynchronizers(t.office, file, t.officeSync, t.officeBox, true, false), 0);
            else
                QCOMPARE(shareSynchronizers(t.office, file), 0);
        }
        // The office knows each replica's manager as before: its own, the sibling's, and none other for the file.
        const auto managerIn = [](const QString& of, const QString& replica) {
            return one(of, QStringLiteral("SELECT upper(synchronizer_guid) FROM repl_replicas WHERE replica_guid = '%1'")
                               .arg(replica));
        };
        QCOMPARE(managerIn(t.office, replicaId(t.office)), t.officeSync);
        QCOMPARE(managerIn(t.office, replicaId(t.sibling)), t.siblingSync);
        QVERIFY(managerIn(t.office, replicaId(file)) != t.officeSync && managerIn(t.office, replicaId(file)) != t.siblingSync);
        for (const auto& [who, box] : {std::pair{t.officeSync, t.officeBox}, std::pair{t.siblingSync, t.siblingBox},
                                       std::pair{t.fieldSync, t.fieldBox}}) {
            QString known;
            QCOMPARE(dropboxOf(t.office, who, &known), 0);
            QCOMPARE(known, box);
        }
        QCOMPARE(one(t.sibling, QStringLiteral("UPDATE Panels SET PanelName = 'sibling two' WHERE PanelID = 2")), QString());
        QString id;
        QCOMPARE(sendMessage(t.sibling, t.siblingSync, t.siblingBox, t.officeSync, t.officeBox, Direction::Both, &id), 0);
        const Looked l = lookApart(t.officeSync, t.officeBox, t.office, t.log);
        QCOMPARE(l.result, 0);
        QCOMPARE(l.applied, 1);
        QCOMPARE(QDir(trap).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(messages(t.siblingBox).size(), 1);
        const Looked back = lookApart(t.siblingSync, t.siblingBox, t.sibling, t.log);
        QCOMPARE(back.applied, 1);
        QCOMPARE(wholeData(t.sibling), wholeData(t.office));
    }

    // A file set with any SQLite tool to say it is managed by the synchronizer that makes the direct exchange (the
    // office's, or the laptop's), with a folder of its own as that one's box, is no file of that synchronizer's:
    // only the files its own list names are. Neither file takes it as that synchronizer's, the boxes stay as they
    // were, and a request then completes as before.
    void forgedOwnFileIsNoneOfTheRunners_data()
    {
        QTest::addColumn<bool>("officeRuns");
        QTest::newRow("the office's synchronizer, the office exchanging") << true;
        QTest::newRow("the laptop's synchronizer, the laptop exchanging") << false;
    }
    void forgedOwnFileIsNoneOfTheRunners()
    {
        QFETCH(bool, officeRuns);
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        const QString forged = m_pairs.dir.filePath(QStringLiteral("forged%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(laptop, forged, QStringLiteral("Forged"), 80, 0), 0);
        const QString trap = m_pairs.dir.filePath(QStringLiteral("trap%1").arg(m_pairs.serial));
        QVERIFY(QDir().mkpath(trap));
        const Computer& runner = officeRuns ? o : l;
        QCOMPARE(Plain(forged).exec(QStringLiteral("UPDATE repl_replicas SET synchronizer_guid = '%1' WHERE replica_guid = "
                                                   "(SELECT replica_guid FROM repl_info); INSERT OR REPLACE INTO "
                                                   "repl_transport VALUES ('%1', 0, '%2', 'dropbox');")
                                        .arg(runner.sync.toUpper(), trap)),
                 SQLITE_OK);
        const QString partner = officeRuns ? office : laptop;
        QVERIFY(runner.ok({QStringLiteral("direct"), partner, forged}));
        const QString manager = one(partner, QStringLiteral("SELECT upper(synchronizer_guid) FROM repl_replicas WHERE "
                                                            "replica_guid = '%1'")
                                                 .arg(replicaId(forged)));
        QVERIFY2(manager.compare(runner.sync, Qt::CaseInsensitive) != 0, qPrintable(manager));
        for (const auto& [file, who] : {std::pair{office, &l}, std::pair{laptop, &o}}) {
            QString known;
            QCOMPARE(dropboxOf(file, who->sync, &known), 0);
            QCOMPARE(known, who->box);
        }
        editBoth(office, laptop);
        QString id;
        QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
        QVERIFY(o.ok({QStringLiteral("start")}));
        QVERIFY(l.ok({QStringLiteral("start")}));
        QCOMPARE(historyOf(laptop, id).status, int(Status::Completed));
        QCOMPARE(QDir(trap).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(wholeData(laptop), wholeData(office));
    }

    // Messages of parties the office never met: a request that names no drop box of its sender, and an answer a
    // sibling wrote in the field's synchronizer's name to the office's request to the field. Neither is applied;
    // each is told (result, words, history, log), the office's data stay as they were, and the request stays
    // requested. An answer to a request the office's file no longer lists (put back from a copy older than the
    // request) has nothing to go to: the look clears it from the box and says so in the log, and nothing else
    // changes.
    void strangersAreRefused_data()
    {
        QTest::addColumn<QString>("stranger");
        QTest::newRow("a request naming no drop box") << QStringLiteral("request");
        QTest::newRow("an answer from another replica") << QStringLiteral("answer");
        QTest::newRow("an answer to a file put back from before its request") << QStringLiteral("put back");
    }
    void strangersAreRefused()
    {
        QFETCH(QString, stranger);
        const Three t = three();
        QCOMPARE(one(t.sibling, QStringLiteral("UPDATE Panels SET PanelName = 'stranger' WHERE PanelID = 2")), QString());
        QString id, told;
        int code = 0;
        if (stranger == QLatin1String("request")) {
            QCOMPARE(setManagingSynchronizer(t.sibling, t.siblingSync, QString()), 0);
            QCOMPARE(sendMessage(t.sibling, t.siblingSync, QString(), t.officeSync, t.officeBox, Direction::Both, &id), 0);
            code = Result::NotSetUp;
            told = QStringLiteral("names no drop box");
        } else if (stranger == QLatin1String("answer")) {
            QCOMPARE(sendMessage(t.office, t.officeSync, t.officeBox, t.fieldSync, t.fieldBox, Direction::Both, &id), 0);
            // The sibling takes the request and answers it as the field's synchronizer would.
            QCOMPARE(setManagingSynchronizer(t.sibling, t.fieldSync, t.siblingBox), 0);
            const QString request = messages(t.fieldBox).value(0);
            QVERIFY(QFile::rename(QDir(t.fieldBox).filePath(request), QDir(t.siblingBox).filePath(request)));
            const Looked forged = lookApart(t.fieldSync, t.siblingBox, t.sibling, t.log);
            QCOMPARE(forged.applied, 1);
            code = Result::NotTheAddressee;
            told = QStringLiteral("not from the replica");
        } else if (stranger == QLatin1String("put back")) {
            const QByteArray before = readAll(t.office);
            QCOMPARE(sendMessage(t.office, t.officeSync, t.officeBox, t.fieldSync, t.fieldBox, Direction::Both, &id), 0);
            QCOMPARE(lookApart(t.fieldSync, t.fieldBox, t.field, t.log).applied, 1);
            QFile back(t.office);
            QVERIFY(back.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(back.write(before), before.size());
            back.close();
            code = Result::NotTheAddressee;
            told = QStringLiteral("does not list");
        }
        QCOMPARE(messages(t.officeBox).size(), 1);
        const QString file = QDir(t.officeBox).filePath(messages(t.officeBox).first());
        const QStringList office = wholeData(t.office);
        const Looked l = lookApart(t.officeSync, t.officeBox, t.office, t.log);
        if (stranger == QLatin1String("put back")) {
            QCOMPARE(l.result, 0);
            QCOMPARE(l.applied, 0);
            QVERIFY(!QFileInfo::exists(file));
            const QString log = QString::fromUtf8(readAll(t.log));
            QVERIFY2(log.contains(QDir::toNativeSeparators(file)) && log.contains(told), qPrintable(log));
            QCOMPARE(wholeData(t.office), office);
            QCOMPARE(historyOf(t.office, id).status, -1);
            QCOMPARE(lookApart(t.officeSync, t.officeBox, t.office, t.log).result, 0);
            return;
        }
        QCOMPARE(l.result, code);
        QCOMPARE(l.applied, 0);
        QVERIFY2(l.error.contains(QDir::toNativeSeparators(file)) && l.error.contains(told), qPrintable(l.error));
        QVERIFY(readAll(t.log).contains(l.error.toUtf8()));
        QCOMPARE(wholeData(t.office), office);
        QVERIFY(QFileInfo::exists(file));
        if (stranger == QLatin1String("request"))
            QCOMPARE(historyOf(t.office, id).errorCode, code);
        else
            QCOMPARE(historyOf(t.office, id).status, stranger == QLatin1String("answer") ? int(Status::Requested) : -1);
        // Met again, it is told again to the host but written to the log once.
        const qsizetype logged = readAll(t.log).count(l.error.toUtf8());
        QCOMPARE(lookApart(t.officeSync, t.officeBox, t.office, t.log).result, code);
        QCOMPARE(readAll(t.log).count(l.error.toUtf8()), logged);
    }

    // Requests of one sender met in another order than sent (batches carried by stick): an older one met after a
    // newer one is behind, not a file put back, and sets nothing aside where only one side changed a row; where both
    // changed it, the conflict is kept. Every request is answered, and both files end alike.
    void messagesOutOfOrder_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("officeToo");     // the office changed the row as well
        QTest::addColumn<bool>("direct");        // a direct exchange after the requests were sent
        QTest::addColumn<bool>("answersBack");  // the answers met in the other order too
        QTest::newRow("an older request after a newer") << 2 << false << false << false;
        QTest::newRow("twenty requests with one file time") << 20 << false << false << false;
        QTest::newRow("an older request after a newer, the row changed on both sides") << 2 << true << false << false;
        QTest::newRow("a request older than a direct exchange") << 1 << false << true << false;
        QTest::newRow("a request older than a direct exchange, the office's change after it")
            << 1 << true << true << false;
        QTest::newRow("two requests older than a direct exchange, the newer first") << 2 << false << true << false;
        QTest::newRow("an older request after a newer, their answers met in the other order")
            << 2 << true << false << true;
    }
    void messagesOutOfOrder()
    {
        QFETCH(int, requests);
        QFETCH(bool, officeToo);
        QFETCH(bool, direct);
        QFETCH(bool, answersBack);
        const Three t = three();
        const QString held = m_pairs.dir.filePath(QStringLiteral("held%1").arg(m_pairs.serial));
        QVERIFY(QDir().mkpath(held));
        const QDateTime when = QDateTime::currentDateTime().addSecs(-300);
        for (int i = 1; i <= requests; ++i) {
            QCOMPARE(one(t.field, QStringLiteral("UPDATE Panels SET PanelName = 'field %1' WHERE PanelID = %2")
                                      .arg(i)
                                      .arg(1 + i % 4)),
                     QString());
            QString id;
            QCOMPARE(sendMessage(t.field, t.fieldSync, t.fieldBox, t.officeSync, t.officeBox, Direction::Both, &id), 0);
            const QString name = messages(t.officeBox).filter(QString(id).remove(QLatin1Char('{')).remove(QLatin1Char('}'))).value(0);
            QVERIFY(QFile::rename(QDir(t.officeBox).filePath(name), QDir(held).filePath(name)));
            QFile f(QDir(held).filePath(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        }
        if (direct)
            QCOMPARE(synchronize(t.field, t.office, Direction::Both), 0);
        if (officeToo)
            QCOMPARE(one(t.office, QStringLiteral("UPDATE Panels SET PanelName = 'office' WHERE PanelID = 2")), QString());
        // The newest first where there are two; else all at once, in whatever order their equal times give.
        QStringList carried = QDir(held).entryList({QStringLiteral("*.vmsg")}, QDir::Files);
        if (requests == 2) {
            QString newest;
            for (const QString& n : carried)
                if (one(QDir(held).filePath(n), QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 3")) == QLatin1String("field 2"))
                    newest = n;
            QVERIFY(!newest.isEmpty());
            carried.removeAll(newest);
            carried.prepend(newest);
        }
        const auto carry = [&](const QStringList& names) {
            for (const QString& n : names)
                QVERIFY(QFile::rename(QDir(held).filePath(n), QDir(t.officeBox).filePath(n)));
        };
        int applied = 0;
        if (requests == 2) {
            carry({carried.first()});
            applied += lookApart(t.officeSync, t.officeBox, t.office, t.log).applied;
            carry({carried.last()});
        } else {
            carry(carried);
        }
        const Looked l = lookApart(t.officeSync, t.officeBox, t.office, t.log);
        QVERIFY2(l.result == 0, qPrintable(l.error));
        QCOMPARE(applied + l.applied, requests);
        QVERIFY(messages(t.officeBox).isEmpty());
        if (answersBack) {
            // The newer snapshot of the office first.
            const QStringList written = QDir(t.fieldBox).entryList({QStringLiteral("*.vmsg")}, QDir::Files, QDir::Time);
            QCOMPARE(written.size(), 2);
            for (int i = 0; i < 2; ++i) {
                QFile f(QDir(t.fieldBox).filePath(written[i]));
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.setFileTime(when.addSecs(-300 * (1 - i)), QFileDevice::FileModificationTime));
            }
        }
        const Looked answers = lookApart(t.fieldSync, t.fieldBox, t.field, t.log);
        QVERIFY2(answers.result == 0, qPrintable(answers.error));
        QCOMPARE(answers.applied, requests);
        QCOMPARE(wholeData(t.field), wholeData(t.office));
        // After a direct exchange the office's change is the later one: nothing to set aside.
        QCOMPARE(conflicts(t.office), officeToo && !direct ? 1 : 0);
        if (requests == 1)
            QCOMPARE(one(t.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")),
                     officeToo ? QStringLiteral("office") : QStringLiteral("field 1"));
        else
            QCOMPARE(one(t.office, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 3")),
                     requests == 2 ? QStringLiteral("field 2") : QStringLiteral("field 18"));
    }

    // A box moved with its old folder kept: what is left there for its synchronizer by name is the program's to
    // settle, never the user's. The laptop's old folder holds the office's answer to its request (written before the
    // office learnt the new box) or the office's own request (the office's file still names the old folder): the
    // laptop's start applies it from there and removes it, and the exchange completes on both sides. The office's
    // old folder holds a request for a file the office no longer holds: its start removes it, says so in the log
    // once, and changes nothing; the laptop's exchange stays requested. A request the laptop sent before its box moved
    // and a direct exchange told the office the new one names the old folder: it is answered into the new box, where
    // the laptop looks now.
    void leftInAnOldFolder_data()
    {
        QTest::addColumn<int>("left");
        QTest::newRow("an answer in the laptop's old folder") << 0;
        QTest::newRow("a request in the laptop's old folder") << 1;
        QTest::newRow("a request in the office's old folder, for a file it no longer holds") << 2;
        QTest::newRow("the laptop's request sent before its box moved and a direct exchange told it") << 3;
    }
    void leftInAnOldFolder()
    {
        QFETCH(int, left);
        QString office, laptop;
        Computer o, l;
        QVERIFY(officeAndLaptop(&office, &laptop, &o, &l));
        QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
        editBoth(office, laptop);
        Computer& mover = left == 2 ? o : l;
        const QString old = mover.box;
        const auto move = [&] {
            mover.box += QStringLiteral("-new");
            QVERIFY(QDir().mkpath(mover.box));
            QVERIFY(mover.ok({QStringLiteral("box"), mover.box}));
        };
        QString id;
        if (left == 3) {
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
            move();
            QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
            QVERIFY(o.ok({QStringLiteral("start")}));
            QCOMPARE(historyOf(office, id).status, int(Status::Completed));
            QVERIFY(messages(old).isEmpty());
            QCOMPARE(messages(l.box).size(), 1);
            QVERIFY(l.ok({QStringLiteral("start")}));
            QCOMPARE(historyOf(laptop, id).status, int(Status::Completed));
            QVERIFY(messages(l.box).isEmpty() && messages(o.box).isEmpty());
            QVERIFY(l.ok({QStringLiteral("direct"), laptop, office}));
            QCOMPARE(wholeData(laptop), wholeData(office));
            return;
        }
        if (left == 0) {
            QVERIFY(l.ok({QStringLiteral("send"), laptop, replicaId(office)}, &id));
            move();
            QVERIFY(o.ok({QStringLiteral("start")}));   // the request names the old folder: answered there
            QCOMPARE(historyOf(office, id).status, int(Status::Completed));
        } else {
            move();
            QVERIFY((left == 1 ? o : l).ok({QStringLiteral("send"), left == 1 ? office : laptop,
                                            replicaId(left == 1 ? laptop : office)},
                                           &id));
        }
        QCOMPARE(messages(old).size(), 1);
        if (left == 2) {
            const QStringList before = wholeData(laptop);
            QVERIFY(o.ok({QStringLiteral("unmanage"), office}));
            QVERIFY(QFile::rename(office, office + QStringLiteral(".gone")));
            for (int look = 0; look < 2; ++look)
                QVERIFY(o.ok({QStringLiteral("start")}));
            QVERIFY(messages(old).isEmpty());
            QCOMPARE(readAll(o.log).count("no longer manages"), 1);
            QVERIFY(l.ok({QStringLiteral("start")}));
            QCOMPARE(historyOf(laptop, id).status, int(Status::Requested));
            QCOMPARE(wholeData(laptop), before);
            return;
        }
        QVERIFY(l.ok({QStringLiteral("start")}));
        QVERIFY(messages(old).isEmpty());
        QVERIFY(messages(l.box).isEmpty());
        QVERIFY(readAll(l.log).contains(QDir::toNativeSeparators(old).toUtf8()));
        if (left == 1)
            QVERIFY(o.ok({QStringLiteral("start")}));
        for (const QString& file : {office, laptop})
            QCOMPARE(historyOf(file, id).status, int(Status::Completed));
        QCOMPARE(wholeData(laptop), wholeData(office));
        QVERIFY(messages(o.box).isEmpty());
        QCOMPARE(conflicts(office) + conflicts(laptop), 0);
    }
};

QTEST_GUILESS_MAIN(TstReplBoxOwner)
#include "tst_replboxowner.moc"
