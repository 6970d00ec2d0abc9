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
};

QTEST_MAIN(TstFieldLinks)
#include "tst_fieldlinks.moc"
