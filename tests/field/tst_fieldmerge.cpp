// A folder of a tunnel's new name that holds files is merged into the tunnel's folder where the
// user says so. Every move is checked before the first is made: a merge that cannot be made whole
// (a link, a pipe among the files, a file where a folder is to go) moves nothing and says why; a
// merge stopped half way by what no check foresees (a crash, a stick pulled) is finished by the
// next run without asking again. Every file of both trees and every media row of both databases
// are checked after the run and after a second run that changes nothing, on a plain folder and on
// a real exFAT stick.
#include "dbinventory.h"
#include "fieldmedia.h"
#include "fieldsync.h"

#include <QLabel>
#include <QtTest>

#include <stdexcept>
#include <sys/stat.h>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

class TstFieldMerge : public QObject, protected FieldSync {
    Q_OBJECT

    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < 2; ++i)
            if (w->findChild<QLabel*>(QStringLiteral("lblSyncTunnel_%1").arg(i))->text() == m_officeName)
                w->setTunnelChecked(i, true);
    }

    // The tree that keeps the old name until the exchange brings the new one, with a folder of the
    // new name holding what an earlier run left and another tunnel's pictures; the rename.
    QString renameInto(bool inTheOffice)
    {
        inTheField([&] { store(false, "photo", m_master->northPanels[0], 2, "IMG_0100.jpg", kTaken); });
        const QString root = inTheOffice ? m_stick : m_master->data;
        writeFile(root + "/Central/2024/photo/crack.jpg", "crack");
        writeFile(root + "/Central/2024/photo/IMG_0100.jpg", QByteArray("another tunnel's").leftJustified(64, '.'));
        writeFile(root + "/Central/2024/photo/IMG_0101.jpg", QByteArray("another tunnel's too").leftJustified(64, '.'));
        writeFile(root + "/Central/2024/sketch/theirs.png", "another tunnel's sketch");
        const auto rename = [&] {
            RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), "Central");
        };
        if (inTheOffice)
            rename();
        else
            inTheField(rename);
        (inTheOffice ? m_officeName : m_fieldName) = QStringLiteral("Central");
        return root;
    }

    // Merged: the other tunnel's files are kept under names of their own, both trees alike, every row
    // shows what it showed; the next run changes nothing.
    void verifyMerged()
    {
        m_officeName = m_fieldName = QStringLiteral("Central");
        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");  // the other tunnel's files reach the other tree
        QVERIFY(!QDir(m_stick).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains("North"));
        QVERIFY(!QDir(m_master->data).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains("North"));
        verifyWhole();
        const QMap<QString, QByteArray> files = contents(officeYear());
        QCOMPARE(files.value("photo/IMG_0100 (2).jpg"), md5Of(QByteArray("another tunnel's").leftJustified(64, '.')));
        QCOMPARE(files.value("photo/IMG_0101.jpg"), md5Of(QByteArray("another tunnel's too").leftJustified(64, '.')));
        QCOMPARE(files.value("sketch/theirs.png"), md5Of("another tunnel's sketch"));
        QCOMPARE(files.value("photo/crack.jpg"), md5Of("crack"));
        QCOMPARE(contents(m_master->data + "/Central").keys().filter("krv-merge"), QStringList());
        QCOMPARE(contents(m_stick + "/Central").keys().filter("krv-merge"), QStringList());
        verifyQuiet();
    }

private slots:
    void initTestCase() { setUpOnce(); }
    void cleanup() { release(); }

    // What no merge may move: the run after the user's Yes moves nothing of either folder and says
    // why; once it is mended the merge is asked again and made whole.
    void aMergeThatCannotBeMadeWholeMovesNothing_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<bool>("inTheOffice");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("told");
        for (const bool office : {true, false}) {
            const QString where = office ? "renamed in the office" : "renamed in the field";
            QTest::newRow(qPrintable("folder: a link, " + where)) << "folder" << office << "link" << "a link to another place";
            QTest::newRow(qPrintable("folder: a pipe, " + where)) << "folder" << office << "pipe" << "a pipe or a device";
            QTest::newRow(qPrintable("folder: a file for a folder, " + where))
                << "folder" << office << "file for a folder" << "is no folder";
            QTest::newRow(qPrintable("exFAT: a file for a folder, " + where))
                << "exFAT" << office << "file for a folder" << "is no folder";
        }
    }
    void aMergeThatCannotBeMadeWholeMovesNothing()
    {
        QFETCH(QString, stick);
        QFETCH(bool, inTheOffice);
        QFETCH(QString, what);
        QFETCH(QString, told);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString root = renameInto(inTheOffice);
        const QString outside = m_master->install.file("outside");
        writeFile(outside + "/letter.txt", "the office user's own");
        QString obstacle;
        if (what == QLatin1String("link")) {
            obstacle = root + "/Central/2024/photo/zz-link.jpg";
            QVERIFY(QFile::link(outside + "/letter.txt", obstacle));
        } else if (what == QLatin1String("pipe")) {
            obstacle = root + "/Central/2024/photo/zz-pipe.jpg";
            QCOMPARE(::mkfifo(QFile::encodeName(obstacle).constData(), 0666), 0);
        } else {
            // The tunnel's own folder has a file where the merged folder has a folder.
            writeFile(root + "/Central/notes/a.txt", "a note");
            obstacle = root + "/North/notes";
            writeFile(obstacle, "a file named notes");
        }
        const QMap<QString, QByteArray> taken = contents(root + "/Central"), own = contents(root + "/North");
        m_prompt->answer(MsgAnswer::Yes);
        QStringList grid;
        QCOMPARE(sync(&grid), kFailed);
        const QString messages = m_prompt->messages().join("\n---\n");
        QVERIFY2(messages.contains(told) && messages.contains(QDir::toNativeSeparators(obstacle)) &&
                     messages.contains("Nothing was moved"),
                 qPrintable(messages));
        QCOMPARE(grid.filter("MERGE"), QStringList());
        // Nothing left the folder; the tunnel's folder lost nothing (the passes brought the other
        // side's pictures into it).
        QCOMPARE(contents(root + "/Central"), taken);
        const QMap<QString, QByteArray> ownNow = contents(root + "/North");
        for (auto it = own.begin(); it != own.end(); ++it)
            QCOMPARE(ownNow.value(it.key()), it.value());
        QCOMPARE(contents(outside).size(), 1);
        m_prompt->calls.clear();

        QVERIFY(QFile::remove(obstacle));
        if (what == QLatin1String("file for a folder"))
            QVERIFY(QFile::remove(root + "/Central/notes/a.txt") && QDir().rmdir(root + "/Central/notes"));
        m_prompt->answer(MsgAnswer::Yes);
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY(m_prompt->messages().first().contains("Merge the two?"));
        m_prompt->calls.clear();
        verifyMerged();
    }

    // The merge stops half way (a crash, a stick pulled): the next run finishes it without asking
    // again, and nothing is lost.
    void aMergeStoppedHalfWayIsFinishedByTheNextRun_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<bool>("inTheOffice");
        QTest::addColumn<int>("nth");  // the file move it stops before
        for (const QString& stick : kSticks)
            for (const bool office : {true, false})
                for (const int nth : {1, 3})
                    QTest::newRow(qPrintable(QStringLiteral("%1: renamed in the %2, stopped before move %3")
                                                 .arg(stick, office ? "office" : "field")
                                                 .arg(nth)))
                        << stick << office << nth;
    }
    void aMergeStoppedHalfWayIsFinishedByTheNextRun()
    {
        QFETCH(QString, stick);
        QFETCH(bool, inTheOffice);
        QFETCH(int, nth);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString root = renameInto(inTheOffice);
        const QMap<QString, QByteArray> held = contents(root + "/Central");
        int seen = 0;
        FieldMedia::setRenameObserver([&seen, nth](const QString& step) {
            if (step == QLatin1String("merge file") && ++seen == nth)
                throw std::runtime_error("stopped");
        });
        m_prompt->answer(MsgAnswer::Yes);
        QCOMPARE(sync(), kFailed);
        FieldMedia::setRenameObserver({});
        QCOMPARE(seen, nth);
        QCOMPARE(m_prompt->messages().filter("Merge the two?").size(), 1);
        m_prompt->calls.clear();
        // Half merged: every file is in one folder or the other.
        const QList<QByteArray> both = contents(root + "/Central").values() + contents(root + "/North").values();
        for (auto it = held.begin(); it != held.end(); ++it)
            if (!it.key().startsWith(".krv"))
                QVERIFY2(both.contains(it.value()), qPrintable(it.key()));

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter("finishing the merge an earlier run began").size(), 1);
        verifyMerged();
    }
};

QTEST_MAIN(TstFieldMerge)
#include "tst_fieldmerge.moc"
