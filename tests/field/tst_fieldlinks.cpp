// No step of the field synchronisation follows a link, on the stick or in the office's tree: a
// link in place of the tunnel's folder, the year's, a photo, sketch or clip folder, or a file a
// row names (as a folder moved elsewhere and linked back would leave) means the rows name files
// the run cannot carry. The run fails before anything is copied or exchanged, saying which folder
// or file is a link and what to do; the link's target is never touched. Once the link is replaced
// by the real folder the next run carries everything and the one after changes nothing. A link no
// row needs is told and passed by. Driven through the real window on two real trees and two
// database files.
#include "fieldsync.h"

#include <QtTest>

#include <atomic>
#include <stdio.h>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

class TstFieldLinks : public QObject, protected FieldSync {
    Q_OBJECT

    bool m_bothTunnels = false;

    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < (m_bothTunnels ? w->chkSyncTunnel.size() : 1); ++i)
            w->setTunnelChecked(i, true);
    }

    QVector<MediaRow> fieldRows(qint32 year)
    {
        Connection field(QStringLiteral("links"));
        field.open(m_replica, true);
        return mediaRows(field, year);
    }

    // What the link leads to: the real folder or file, moved out of the tree.
    QString plantLink(const QString& path)
    {
        const QString moved = m_master->install.file("outside/") + QFileInfo(path).fileName();
        QDir().mkpath(QFileInfo(moved).path());
        if (!QDir().rename(path, moved) || !QFile::link(moved, path))
            return QString();
        return moved;
    }

private slots:
    void initTestCase() { setUpOnce(); }
    void cleanup()
    {
        m_bothTunnels = false;
        release();
    }

    // The replica is out; since then the field stored a photo, a sketch and a clip, the office a
    // photo and a sketch. Then a link at one level of one tree, where rows name files behind it.
    void aLinkWhereRowsNameFilesFailsTheRun_data()
    {
        QTest::addColumn<bool>("onStick");
        QTest::addColumn<QString>("at");  // below the tree's folder of the tunnel
        QTest::addColumn<bool>("file");
        for (const bool onStick : {true, false}) {
            const QString side = onStick ? QStringLiteral("stick") : QStringLiteral("office");
            QTest::newRow(qPrintable(side + ": tunnel folder")) << onStick << QString() << false;
            QTest::newRow(qPrintable(side + ": year folder")) << onStick << "/2024" << false;
            for (const QString kind : {"photo", "sketch", "video"})
                QTest::newRow(qPrintable(side + ": " + kind + " folder")) << onStick << "/2024/" + kind << false;
            QTest::newRow(qPrintable(side + ": a file a row names")) << onStick << "/2024/photo/crack.jpg" << true;
        }
    }
    void aLinkWhereRowsNameFilesFailsTheRun()
    {
        QFETCH(bool, onStick);
        QFETCH(QString, at);
        QFETCH(bool, file);
        QVERIFY(takeStick("folder"));
        goOut();
        const Master& m = *m_master;
        inTheField([&] {
            store(false, "photo", m.northPanels[0], 2, "IMG_0100.jpg", kTaken);
            store(false, "sketch", m.northPanels[1], 1, "survey.png", kTaken);
            store(false, "video", m.northPanels[1], 2, "MVI_0100.mp4", kTaken);
        });
        store(true, "photo", m.northPanels[1], 1, "office.jpg", kTaken);
        store(true, "sketch", m.northPanels[0], 1, "plan.png", kTaken);

        const QString path = (onStick ? m_stick : m.data) + "/North" + at;
        const QString target = plantLink(path);
        QVERIFY(!target.isEmpty());
        const QString outside = QFileInfo(target).path();
        const QMap<QString, QByteArray> office = contents(m.data), stick = filesInFolders(m_stick),
                                        theirs = contents(outside);
        const QVector<MediaRow> officeRows = mediaRows(gConn, m.northYear), stickRows = fieldRows(m.northYear);

        QStringList grid;
        QCOMPARE(sync(&grid), kFailed);
        const QString told = m_prompt->messages().join("\n---\n");
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY2(told.contains("no file was copied and no data exchanged"), qPrintable(told));
        QVERIFY2(told.contains((file ? "The file " : "The folder ") + QDir::toNativeSeparators(path) +
                               " is a link to another place"),
                 qPrintable(told));
        QVERIFY2(told.contains(file ? "Replace the link by the file itself" : "Replace the link by a real folder"),
                 qPrintable(told));
        QCOMPARE(grid.filter(QRegularExpression("^ERR: .* is a link to another place")).size(), 1);
        QCOMPARE(contents(m.data), office);
        QCOMPARE(filesInFolders(m_stick), stick);
        QCOMPARE(contents(outside), theirs);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
        QCOMPARE(mediaRows(gConn, m.northYear), officeRows);
        QCOMPARE(fieldRows(m.northYear), stickRows);
        QVERIFY(QFileInfo(path).isSymLink());

        // The link replaced by the real folder (or file): the next run carries everything.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().rename(target, path));
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyWhole();
        verifyQuiet();
    }

    // A pipe or a device where a row names a photo: never read (a copy of it would wait for ever),
    // the run fails before anything moves, told; with the file back the next run carries it.
    void aPipeARowNamesFailsTheRun_data()
    {
        QTest::addColumn<bool>("onStick");
        QTest::addColumn<QString>("what");
        QTest::newRow("stick: a pipe") << true << "a pipe";
        QTest::newRow("office: a pipe") << false << "a pipe";
        QTest::newRow("stick: a device") << true << "a device";
    }
    void aPipeARowNamesFailsTheRun()
    {
        QFETCH(bool, onStick);
        QFETCH(QString, what);
        QVERIFY(takeStick("folder"));
        goOut();
        const Master& m = *m_master;
        if (onStick)
            inTheField([&] { store(false, "photo", m.northPanels[0], 2, "IMG_0100.jpg", kTaken); });
        else
            store(true, "photo", m.northPanels[0], 2, "IMG_0100.jpg", kTaken);
        const QString path = (onStick ? m_stick : m.data) + "/North/2024/photo/IMG_0100.jpg";
        const QString aside = m_master->install.file("outside/IMG_0100.jpg");
        QDir().mkpath(QFileInfo(aside).path());
        QVERIFY(QDir().rename(path, aside));
        const QByteArray special = QFile::encodeName(path);
        if (what == "a pipe")
            QCOMPARE(::mkfifo(special.constData(), 0666), 0);
        else if (::mknod(special.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device can be made here (it takes root)");
        const QMap<QString, QByteArray> office = contents(m.data), stick = filesInFolders(m_stick);
        const QVector<MediaRow> officeRows = mediaRows(gConn, m.northYear), stickRows = fieldRows(m.northYear);

        QCOMPARE(sync(), kFailed);
        const QString told = m_prompt->messages().join("\n---\n");
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY2(told.contains("no file was copied and no data exchanged"), qPrintable(told));
        QVERIFY2(told.contains(QDir::toNativeSeparators(path) + " should be a file, but it is no plain file"),
                 qPrintable(told));
        QCOMPARE(contents(m.data), office);
        QCOMPARE(filesInFolders(m_stick), stick);
        QCOMPARE(mediaRows(gConn, m.northYear), officeRows);
        QCOMPARE(fieldRows(m.northYear), stickRows);

        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().rename(aside, path));
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
        verifyQuiet();
    }

    // A link where no row names a file: the tunnel South holds no picture of its year, and its
    // folder on the stick (or the year's in the office) is a link to a folder of the user's. Nothing
    // is missing for any row: the run says so in a line, touches nothing there, and succeeds. Once
    // the office stores a photo of that year, its row names a file the run cannot carry: it fails,
    // told, until the link is a real folder.
    void aLinkNoRowNeedsIsToldAndPassedBy_data()
    {
        QTest::addColumn<bool>("onStick");
        QTest::addColumn<QString>("at");
        QTest::newRow("stick: tunnel folder") << true << "/South";
        QTest::newRow("office: year folder") << false << "/South/2024";
    }
    void aLinkNoRowNeedsIsToldAndPassedBy()
    {
        QFETCH(bool, onStick);
        QFETCH(QString, at);
        QVERIFY(takeStick("folder"));
        m_bothTunnels = true;
        const Master& m = *m_master;
        gConn.exec("DELETE FROM ImagePaths WHERE InspectionID = ?", {m.southYear});
        QVERIFY(QFile::remove(m.data + "/South/2024/photo/portal.jpg"));
        goOut();
        const QString path = (onStick ? m_stick : m.data) + at;
        const QString outside = m.install.file("outside");
        writeFile(outside + "/letter.txt", "the user's own");
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(QFile::link(outside, path));
        inTheField([&] { store(false, "photo", m.northPanels[0], 2, "IMG_0100.jpg", kTaken); });
        const QMap<QString, QByteArray> theirs = contents(outside);

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter("LINK: a link is not followed: " + path), QStringList{"LINK: a link is not followed: " + path});
        QCOMPARE(contents(outside), theirs);
        verifyWhole();

        // A photo of that year stored in the office: its row names a file behind the link.
        writeFile(m.data + "/South/2024/photo/portal.jpg", "portal", kTaken);
        FixturePicture(m.southPanels[0], 1, m.southYear, "portal.jpg", false);
        if (!onStick)
            QVERIFY(QFileInfo::exists(outside + "/photo/portal.jpg"));  // written through the link by the user
        const QMap<QString, QByteArray> office = contents(m.data), stick = filesInFolders(m_stick),
                                        theirsNow = contents(outside);
        QCOMPARE(sync(), kFailed);
        QVERIFY2(m_prompt->messages().join("\n").contains("The folder " + QDir::toNativeSeparators(path) +
                                                          " is a link to another place"),
                 qPrintable(m_prompt->messages().join("\n")));
        QCOMPARE(contents(m.data), office);
        QCOMPARE(filesInFolders(m_stick), stick);
        QCOMPARE(contents(outside), theirsNow);

        // Replaced by a real folder holding what the link showed.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().rename(outside, path));
        QVERIFY(QDir().mkpath(m_stick + "/South/2024"));
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(contents(m_stick + "/South/2024/photo"), contents(m.data + "/South/2024/photo"));
        QVERIFY(contents(m_stick + "/South/2024/photo").contains("portal.jpg"));
        verifyQuiet();
    }

    // A member of the site swaps a folder of the office's tree (the tunnel's or the year's) with a
    // link to a folder of the member's choosing, again and again (renameat2 RENAME_EXCHANGE), while
    // runs copy. The passes hold the folders they work in open and follow no link below the data
    // folder: whatever a run says, nothing is ever written in the chosen folder, and nothing of it
    // (a picture of the name a field photo has, or any other) reaches the stick or the office's
    // tree. Once the swapping stops, a run carries everything and the next changes nothing.
    void aFolderSwappedForALinkDuringARunIsNeverFollowed_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("at");  // below the office's tree
        for (const QString& stick : kSticks) {
            QTest::newRow(qPrintable(stick + ": year folder")) << stick << "/North/2024";
            QTest::newRow(qPrintable(stick + ": tunnel folder")) << stick << "/North";
        }
    }
    void aFolderSwappedForALinkDuringARunIsNeverFollowed()
    {
        QFETCH(QString, stick);
        QFETCH(QString, at);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const Master& m = *m_master;
        // The member's folder looks like the one it stands for, with pictures of the names the
        // runs carry.
        const QString chosen = m.install.file("chosen");
        const QString year = at.endsWith("2024") ? chosen : chosen + "/2024";
        const QByteArray secret = QByteArray("not for the stick").leftJustified(64, '!');
        for (const char* name : {"photo/IMG_0100.jpg", "photo/crack.jpg", "photo/office.jpg", "sketch/survey.png"})
            writeFile(year + "/" + QLatin1String(name), secret, kTaken.addSecs(-3600));
        const QMap<QString, QString> theirs = tree(chosen);
        const QString real = m.data + at;
        const QString swap = real + "-swap";
        QVERIFY(QFile::link(chosen, swap));

        inTheField([&] {
            store(false, "photo", m.northPanels[0], 2, "IMG_0100.jpg", kTaken);
            store(false, "sketch", m.northPanels[1], 1, "survey.png", kTaken);
        });
        store(true, "photo", m.northPanels[1], 1, "office.jpg", kTaken);

        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        const QByteArray a = QFile::encodeName(real), b = QFile::encodeName(swap);
        std::thread member([&] {
            while (!stop)
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
        });
        QStringList said;
        for (int run = 0; run < 6; ++run) {
            m_prompt->calls.clear();
            said << sync();
        }
        stop = true;
        member.join();
        QVERIFY(swaps > 0);
        // The real folder back under its name.
        if (QFileInfo(real).isSymLink())
            QCOMPARE(::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE), 0);
        QVERIFY(!QFileInfo(real).isSymLink() && QFileInfo(swap).isSymLink());

        QCOMPARE(tree(chosen), theirs);
        const QByteArray leaked = md5Of(secret);
        for (const QString& root : {m_stick, m.data}) {
            const QMap<QString, QByteArray> files = contents(root);
            for (auto it = files.begin(); it != files.end(); ++it)
                QVERIFY2(it.value() != leaked, qPrintable(root + "/" + it.key() + " after " + said.join(", ")));
        }
        QVERIFY(QFile::remove(swap));
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
        verifyQuiet();
    }
};

KRV_TEST_MAIN_WITH_OWN_MOUNTS(TstFieldLinks)
#include "tst_fieldlinks.moc"
