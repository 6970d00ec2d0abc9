// Names a stick cannot hold, through the field synchronisation window on two real trees and two
// databases: a media file of either side whose name FAT or exFAT refuse takes one a stick can hold,
// free in both trees and both databases, its rows following; a tunnel whose name a stick cannot
// hold is left out of the run, saying what to do, and holds no other tunnel back. Each case runs on
// a real exFAT stick where the machine can make one, and on a plain folder taken for a FAT stick.
#include "dbinventory.h"
#include "fieldsync.h"
#include "mediafiles.h"
#include "sticknames.h"

#include <QtTest>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace {

const QString kPortal = QStringLiteral("North: Portal");
const QString kPortalLeftOut =
    QStringLiteral("Inspection Replica synchronization failed: the tunnel North: Portal was not synchronized.");

// Every file of a tree whose name (or folder's) a stick cannot hold: "" when none.
QString namesNoStickHolds(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!StickCanHold(it.fileName()))
            out << QDir(root).relativeFilePath(path);
    }
    return out.join(QStringLiteral(", "));
}

}  // namespace

class TstStickNames : public QObject, protected FieldSync {
    Q_OBJECT

    bool m_tickAll = false;

    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < (m_tickAll ? int(w->chkSyncTunnel.size()) : 1); ++i)
            w->setTunnelChecked(i, true);
    }

    // Every name of both trees is one a stick can hold, and no two of the office's fold to one.
    void verifyNames() override
    {
        QCOMPARE(namesNoStickHolds(officeYear()), QString());
        QCOMPARE(namesNoStickHolds(fieldYear()), QString());
        QCOMPARE(namesFoldingToOne(officeYear()), QString());
    }

    // The media rows of an inspection are the same in both databases, and each names a file both
    // trees hold alike under the tunnel's folder.
    void verifyInspection(qint32 inspectionId, const QString& folder)
    {
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        const QVector<MediaRow> rows = mediaRows(gConn, inspectionId);
        QCOMPARE(mediaRows(field, inspectionId), rows);
        QVERIFY(!rows.isEmpty());
        for (const MediaRow& row : rows) {
            const QString rel = folder + "/2024/" + folderOfCell(row.cell) + row.name;
            QVERIFY2(md5(m_master->data + "/" + rel) != "<missing>", qPrintable(rel));
            QCOMPARE(md5(m_stick + "/" + rel), md5(m_master->data + "/" + rel));
        }
        QCOMPARE(contents(m_stick + "/" + folder), contents(m_master->data + "/" + folder));
    }

private slots:
    void initTestCase() { setUpOnce(); }

    void init() { m_tickAll = false; }
    void cleanup() { release(); }

    // A photo, sketch or clip of either side whose name a stick cannot hold takes one it can (the
    // first free one in both trees and both databases, whatever its case), its rows in that side's
    // database following, with a RENAME line; the exchange brings the rows to the other side.
    void aNameAStickCannotHoldTakesOneItCan_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("also");  // another photo the office holds, or ""
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        const QString one = QStringLiteral("; 1 %1 kept under a new name.");
        for (const QString stick : {"folder", "exFAT"}) {
            for (const QString side : {"office", "field"}) {
                auto row = [&](const QString& kind, const QString& name, const QString& also, const QString& given,
                               const QString& what) {
                    // An exFAT stick takes no such file: the field cannot have stored one there.
                    if (stick == "exFAT" && side == "field" && name.contains(QRegularExpression("[\"*:<>?|\\\\]")))
                        return;
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2: %3").arg(stick, side, name)))
                        << stick << side << kind << name << also << given << one.arg(what);
                };
                row("photo", "2024-05-01 12:30:00.jpg", "", "2024-05-01 12-30-00.jpg", "photo");
                row("photo", "crack?.jpg", "", "crack_.jpg", "photo");
                row("photo", "crack?.jpg", "CRACK_.JPG", "crack_ (2).jpg", "photo");
                row("photo", "crack.jpg.", "", "crack (2).jpg", "photo");
                row("sketch", "wall <east>.png", "", "wall _east_.png", "sketch");
                row("sketch", "plan \"B\" .png ", "", "plan _B_ .png", "sketch");
                row("video", "clip*1|2.mp4", "", "clip_1_2.mp4", "video clip");
                // A name the program stored on a Linux disk: a plain character there, none a stick holds.
                row("photo", "x\\y.jpg", "", "x_y.jpg", "photo");
                if (side == "office") {
                    // A name given fits the disk's 255 bytes: the stem is cut, never inside a
                    // letter and its accent, the number and the extension kept.
                    const QString x(248, QLatin1Char('x'));
                    row("photo", x + ":1.jpg", x + "-1.jpg", QString(247, QLatin1Char('x')) + " (2).jpg", "photo");
                    const QString accented = QStringLiteral("e\u0301").repeated(82);
                    row("photo", "1:" + accented + ".jpg", "1-" + accented + ".jpg",
                        "1-" + QStringLiteral("e\u0301").repeated(81) + " (2).jpg", "photo");
                }
            }
        }
    }
    void aNameAStickCannotHoldTakesOneItCan()
    {
        QFETCH(QString, stick);
        QFETCH(QString, side);
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, also);
        QFETCH(QString, given);
        QFETCH(QString, kept);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QVector<qint32>& panels = m_master->northPanels;
        if (!also.isEmpty())
            store(true, "photo", panels[1], 1, also, kTaken);
        if (side == "office")
            store(true, kind, panels[0], 2, name, kTaken);
        else
            inTheField([&] { store(false, kind, panels[1], 2, name, kTaken); });

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + kept);
        QCOMPARE(m_prompt->messages(), QStringList());
        const QString folder = folderOf(kind);
        QCOMPARE(md5(officeYear() + folder + given), md5(fieldYear() + folder + given));
        QVERIFY(md5(officeYear() + folder + given) != "<missing>");
        const QString line = QStringLiteral("RENAME: North/2024/%1%2 -> %3 (the %4's file; a stick cannot hold ")
                                 .arg(folder, name, given, side == "office" ? "office" : "replica");
        QCOMPARE(grid.filter(line).size(), 1);
        QCOMPARE(lastLog().filter("  " + line).size(), 1);
        verifyWhole();
        verifyQuiet();
    }

    // A name both sides hold takes one new name on both: one picture stays one, two different
    // pictures are both kept (the replica's under the next free name).
    void aNameBothSidesHold_data()
    {
        QTest::addColumn<bool>("samePicture");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one picture") << true << "; 1 photo kept under a new name." << QStringList{"crack.jpg", "crack_.jpg"};
        QTest::newRow("two pictures") << false << "; 2 photos kept under new names."
                                      << QStringList{"crack.jpg", "crack_ (2).jpg", "crack_.jpg"};
    }
    void aNameBothSidesHold()
    {
        QFETCH(bool, samePicture);
        QFETCH(QString, kept);
        QFETCH(QStringList, names);
        // A field tree on a disk that holds any name (a laptop's), as the office's does.
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QByteArray picture = samePicture ? QByteArray(64, 'p') : QByteArray();
        store(true, "photo", m_master->northPanels[0], 2, "crack?.jpg", kTaken, picture);
        inTheField([&] { store(false, "photo", m_master->northPanels[1], 2, "crack?.jpg", kTaken, picture); });

        QCOMPARE(sync(), kSucceeded + kept);
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(QDir(officeYear() + "photo").entryList(QDir::Files), names);
        verifyWhole();
        verifyQuiet();
    }

    // A tunnel named "North: Portal" beside North and South, all three ticked: North and South
    // synchronise whole (files both ways and the exchange), the tunnel no stick holds a folder of
    // is left out with nothing of it changed, and the run fails saying which character and what to
    // do; never that its folder does not exist. Once the office renames it, the next run takes it.
    void aTunnelAStickCannotHoldIsLeftOut_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::newRow("folder") << "folder";
        QTest::newRow("exFAT") << "exFAT";
    }
    void aTunnelAStickCannotHoldIsLeftOut()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const qint32 portal = FixtureTunnel(kPortal);
        const qint32 portalYear = FixturePeriod(portal, 2024);
        const qint32 arch = Master::panel(portal, 1);
        gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, 1)"), {arch});
        writeFile(m_master->data + "/" + kPortal + "/2024/photo/arch.jpg", "arch");
        FixturePicture(arch, 1, portalYear, QStringLiteral("arch.jpg"), false);
        makeReplica();
        m_tickAll = true;
        // New media on both sides of the two plain tunnels.
        inTheField([&] { store(false, "photo", m_master->northPanels[1], 2, "IMG_0100.jpg", kTaken); });
        writeFile(m_master->data + "/South/2024/photo/IMG_0200.jpg", "south, office", kTaken);
        FixturePicture(m_master->southPanels[1], 2, m_master->southYear, QStringLiteral("IMG_0200.jpg"), false);
        QMap<QString, QByteArray> portalBefore = contents(m_master->data + "/" + kPortal);

        for (int run = 1; run <= 2; ++run) {
            m_prompt->calls.clear();
            QStringList grid;
            QCOMPARE(sync(&grid), kPortalLeftOut);
            // The stick's year folders are made on the way (a question, true when asked).
            const QStringList messages =
                m_prompt->messages().filter(QRegularExpression("^(?!.*Do you want to create it)"));
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].contains("The tunnel North: Portal was not synchronized: a stick cannot hold the "
                                          "character \":\" in a folder name") &&
                         messages[0].contains("Rename Tunnel") && messages[0].contains("synchronize again"),
                     qPrintable(messages[0]));
            for (const QString& said : messages + grid + lastLog())
                QVERIFY2(!said.contains("does not exist") && !said.contains("Error performing"), qPrintable(said));
            QCOMPARE(grid.filter("ERR:   - The tunnel North: Portal was not synchronized").size(), 1);
            // The other two whole, on both sides.
            verifyInspection(m_master->northYear, "North");
            verifyInspection(m_master->southYear, "South");
            verifyRowsShowStored(true);
            // Nothing of the tunnel left out changed (its folder says whose it is now); the stick has
            // no folder of it.
            QMap<QString, QByteArray> portalNow = contents(m_master->data + "/" + kPortal);
            portalNow.remove(".krv-tunnel");
            QCOMPARE(portalNow, portalBefore);
            QVERIFY(!QFileInfo::exists(m_stick + "/" + kPortal));
            QVERIFY(!QFileInfo::exists(m_stick + "/North_ Portal") && !QFileInfo::exists(m_stick + "/North- Portal"));
        }
        const QMap<QString, QByteArray> stickBefore = filesInFolders(m_stick);

        // Renamed in the office, the tunnel comes along with the next run.
        const SaveOutcome out = RenameTunnelAndFolder(portal, kPortal, kPortal, QStringLiteral("North Portal"));
        QVERIFY(out.saved());
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages().filter(QRegularExpression("^(?!.*Do you want to create it)")), QStringList());
        verifyInspection(portalYear, "North Portal");
        // Its folder on each side says whose it is now.
        const QByteArray marker = contents(m_master->data + "/North Portal").value(".krv-tunnel");
        QVERIFY(!marker.isEmpty());
        portalBefore.insert(".krv-tunnel", marker);
        QCOMPARE(contents(m_master->data + "/North Portal"), portalBefore);
        QMap<QString, QByteArray> stickNow = filesInFolders(m_stick);
        for (auto it = portalBefore.begin(); it != portalBefore.end(); ++it)
            QCOMPARE(stickNow.take("North Portal/" + it.key()), it.value());
        QCOMPARE(stickNow, stickBefore);
        QCOMPARE(filesInFolders(m_stick), filesInFolders(m_master->data));
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        QCOMPARE(field.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {portal}).toString(),
                 QStringLiteral("North Portal"));
        field.close();

        // And the next run changes nothing.
        const QMap<QString, QByteArray> office = filesInFolders(m_master->data);
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(lastLog().filter(QRegularExpression("RENAME|REPL|NEW|ERR")), QStringList());
        QCOMPARE(filesInFolders(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), office);
        verifyInspection(portalYear, "North Portal");
        verifyInspection(m_master->northYear, "North");
        verifyInspection(m_master->southYear, "South");
    }

    // A file under a folder whose name a stick cannot hold is told by that reason, never as a
    // folder that does not exist; the other files cross.
    void aFolderAStickCannotHoldIsToldAsSuch_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::newRow("folder") << "folder";
        QTest::newRow("exFAT") << "exFAT";
    }
    void aFolderAStickCannotHoldIsToldAsSuch()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        writeFile(officeYear() + "photo/old: scans/scan.jpg", "scan", kTaken);
        QStringList grid;
        sync(&grid);
        const QStringList said = grid + m_prompt->messages().filter(QRegularExpression("^(?!.*Do you want to create it)"));
        QVERIFY2(!said.filter("a stick cannot hold the character \":\" in a name").isEmpty(),
                 qPrintable(said.join('\n')));
        for (const QString& s : said)
            QVERIFY2(!s.contains("does not exist"), qPrintable(s));
        QCOMPARE(md5(fieldYear() + "photo/crack.jpg"), md5(officeYear() + "photo/crack.jpg"));
    }

    // A picture stored in the field straight onto a stick, under a name the stick cannot hold,
    // takes one it can (the stick's driver answers "no such file" for it, not a missing folder).
    void storingOnAStickTakesANameItCanHold()
    {
        ExfatStick stick(16 << 20);
        if (!stick.isMounted())
            QSKIP(qPrintable(stick.why()));
        QTemporaryDir camera;
        const QString source = camera.filePath("2024-05-01 12:30:00.jpg");
        writeFile(source, "taken at half past twelve", kTaken);
        const QString folder = stick.path() + "/North/2024/photo";
        QVERIFY(QDir().mkpath(folder));
        writeFile(folder + "/2024-05-01 12-30-00.jpg", "another picture", kTaken);
        const MediaPlacement placed = PlaceMediaFile(source, folder);
        QVERIFY2(placed.ok(), qPrintable(placed.error + " " + placed.reason));
        QCOMPARE(placed.name, QStringLiteral("2024-05-01 12-30-00 (2).jpg"));
        QVERIFY(placed.copied);
        QCOMPARE(md5(folder + "/" + placed.name), md5(source));
        QCOMPARE(QFileInfo(folder + "/" + placed.name).lastModified(), kTaken);

        // The folder of a tunnel so named cannot be made there, and is told so.
        try {
            MakeFolderTree(stick.path() + "/North: Portal/2024/photo");
            QFAIL("made");
        } catch (const KrvError& e) {
            QCOMPARE(e.description(), "The folder " + stick.path() +
                                          "/North: Portal/2024/photo cannot be made: its disk (a stick) cannot hold "
                                          "the character \":\" in a folder name.");
        }
    }
};

KRV_TEST_MAIN_WITH_OWN_MOUNTS(TstStickNames)
#include "tst_sticknames.moc"
