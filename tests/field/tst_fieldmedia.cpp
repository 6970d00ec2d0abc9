// Photos, sketches and clips of both sides through the field synchronisation window: two
// different files of one name are both kept, each row showing its own picture; a file one side
// changed goes across; the same file on both sides is left alone; and a run stopped anywhere
// leaves no row naming a missing file and is finished by the next.
#include "fieldmedia.h"
#include "fieldsync.h"
#include "pipewatch.h"
#include "mediafiles.h"
#include "filebytes.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace {

// A camera's name for each kind.
QString cameraName(const QString& kind)
{
    return kind == QLatin1String("sketch") ? QStringLiteral("Sketch1.png")
           : kind == QLatin1String("video") ? QStringLiteral("MVI_0001.mp4")
                                           : QStringLiteral("IMG_0001.jpg");
}

}  // namespace

class TstFieldMedia : public QObject, protected FieldSync {
    Q_OBJECT

    QList<QByteArray> m_officeFiles, m_fieldFiles;

    // The status shows whole: a long one widens the window (within the screen), never cut.
    void lookAtWindow(frmSyncFS* w, const QString& status) override
    {
        QCoreApplication::processEvents();
        const int need = w->sbPanel1->fontMetrics().horizontalAdvance(status);
        QVERIFY2(need <= w->sbPanel1->contentsRect().width() && w->width() <= 1280,
                 qPrintable(QStringLiteral("status cut: %1 > %2 px").arg(need).arg(w->sbPanel1->contentsRect().width())));
    }

    // Stores a new file as the media windows do (the first free name of its folder) with its row, on
    // the side whose database is open; the name it got.
    QString store(bool office, const QString& kind, qint32 panel, qint32 element, const QString& name,
                  const QDateTime& taken)
    {
        const QByteArray bytes = QStringLiteral("%1 %2 picture %3 of %4").arg(kind).arg(office ? "office" : "field")
                                     .arg(++m_made).arg(name).toUtf8();
        const QString camera = m_master->install.file(QStringLiteral("camera/%1/%2").arg(m_made).arg(name));
        writeFile(camera, bytes, taken);
        const QString year = office ? officeYear() : fieldYear();
        const MediaPlacement placed = PlaceMediaFile(camera, year + folderOf(kind));
        if (!placed.ok())
            qFatal("not stored: %s", qPrintable(placed.error));
        addRows(office, kind, panel, element, placed.name, bytes);
        (office ? m_officeFiles : m_fieldFiles) << md5Of(bytes);
        return placed.name;
    }

    // Each row of one side names a file of its own tree holding a picture stored for its cell, and
    // no file either side stored is gone from it.
    void verifySide(const Connection& conn, const QString& year, const QList<QByteArray>& own)
    {
        QMap<QString, QList<QByteArray>> shown;
        for (const MediaRow& row : mediaRows(conn, m_master->northYear)) {
            const QByteArray sum = md5(year + folderOfCell(row.cell) + row.name);
            QVERIFY2(m_stored.value(row.cell).contains(sum),
                     qPrintable(QStringLiteral("%1 of %2 shows %3").arg(row.name, row.cell, QString::fromLatin1(sum))));
            shown[row.cell] << sum;
        }
        const QList<QByteArray> files = contents(year).values();
        for (const QByteArray& sum : own)
            QVERIFY2(files.contains(sum), sum.constData());
    }

    void verifyNothingLost()
    {
        verifySide(gConn, officeYear(), m_officeFiles);
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        verifySide(field, fieldYear(), m_fieldFiles);
    }

    // After a whole run: both trees alike, both databases hold the same rows, and every row shows
    // its own picture (each stored picture in its cell exactly once).
    void verifyWhole()
    {
        verifyNothingLost();
        QCOMPARE(contents(fieldYear()), contents(officeYear()));
        verifyRowsShowStored(false);
    }

private slots:
    void initTestCase() { setUpOnce(); }

    void init()
    {
        freshOffice();
        plainStick();
        m_officeFiles = {md5Of("crack")};
        m_fieldFiles.clear();
        makeReplica();
        // The replica goes out with the office's media.
        QCOMPARE(sync(), kSucceeded + ".");
    }

    void cleanup() { release(); }

    // Cameras on both sides name their files alike: every picture is kept, the field's under the
    // first name free on both sides, its rows following it; the grid, the log and the status say so.
    void bothFilesOfOneNameAreKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("fieldLater");  // seconds
        QTest::addColumn<int>("inOffice");    // how many files of that name each side stored
        QTest::addColumn<int>("inField");
        QTest::addColumn<QString>("kept");
        const QString one = QStringLiteral("; 1 %1 kept under a new name.");
        QTest::newRow("photo, the field's newer") << "photo" << 2 << 1 << 1 << one.arg("photo");
        QTest::newRow("photo, the same time") << "photo" << 0 << 1 << 1 << one.arg("photo");
        QTest::newRow("photo, the office's newer") << "photo" << -60 << 1 << 1 << one.arg("photo");
        QTest::newRow("sketch, the field's newer") << "sketch" << 2 << 1 << 1 << one.arg("sketch");
        QTest::newRow("sketch, the same time") << "sketch" << 0 << 1 << 1 << one.arg("sketch");
        QTest::newRow("clip, the field's newer") << "video" << 2 << 1 << 1 << one.arg("video clip");
        QTest::newRow("clip, the same time") << "video" << 0 << 1 << 1 << one.arg("video clip");
        QTest::newRow("twice in the office, once in the field") << "photo" << 2 << 2 << 1 << one.arg("photo");
        QTest::newRow("twice on each side") << "photo" << 0 << 2 << 2
                                            << QStringLiteral("; 2 photos kept under new names.");
        QTest::newRow("once in the office, twice in the field") << "photo" << 2 << 1 << 2 << one.arg("photo");
    }
    void bothFilesOfOneNameAreKept()
    {
        QFETCH(QString, kind);
        QFETCH(int, fieldLater);
        QFETCH(int, inOffice);
        QFETCH(int, inField);
        QFETCH(QString, kept);
        const QString name = cameraName(kind);
        const QVector<qint32>& panels = m_master->northPanels;
        for (int i = 0; i < inOffice; ++i)
            store(true, kind, panels[0], 1 + i % 2, name, kTaken);
        inTheField([&] {
            for (int i = 0; i < inField; ++i)
                store(false, kind, panels[1], 1 + i % 2, name, kTaken.addSecs(fieldLater));
        });

        QCOMPARE(sync(), kSucceeded + kept);
        verifyWhole();
        // Each file kept under a new name is told with its old and new name, in the grid's log.
        const QStringList renames = lastLog().filter(QRegularExpression("  RENAME: North/2024/"));
        QCOMPARE(renames.size(), std::min(inOffice, inField));
        const QString dot = "\\." + QFileInfo(name).suffix();
        const QRegularExpression told("RENAME: North/2024/" + folderOf(kind) + QRegularExpression::escape(name) + " -> " +
                                      QRegularExpression::escape(QFileInfo(name).completeBaseName()) + " \\(\\d\\)" + dot);
        QCOMPARE(renames.filter(told).size(), 1);
        QVERIFY(lastLog().filter("REPL:").isEmpty());

        // Nothing is left to do: the next run renames and copies nothing.
        const QMap<QString, QByteArray> before = contents(officeYear());
        QCOMPARE(sync(), kSucceeded + ".");
        QVERIFY(lastLog().filter(QRegularExpression("RENAME|REPL|NEW")).isEmpty());
        QCOMPARE(contents(officeYear()), before);
        verifyWhole();
    }

    // A file both trees held alike at the last run, changed on one side only, goes across, even
    // when its time is not the later one; one that holds the same picture on both sides is left
    // alone whatever its times.
    void aFileOneSideChangedGoesAcross_data()
    {
        QTest::addColumn<bool>("inField");  // the side that changes crack.jpg
        QTest::addColumn<int>("later");     // its time against the other side's, in seconds
        QTest::newRow("the office's, newer") << false << 60;
        QTest::newRow("the field's, newer") << true << 60;
        QTest::newRow("the field's, older") << true << -60;
        QTest::newRow("the office's, the same time") << false << 0;
    }
    void aFileOneSideChangedGoesAcross()
    {
        QFETCH(bool, inField);
        QFETCH(int, later);
        const QString changed = (inField ? fieldYear() : officeYear()) + "photo/crack.jpg";
        writeFile(changed, "crack, touched up", kPhotoTime.addSecs(later));
        // The older picture is the one replaced, on both sides.
        m_stored.first() = {md5Of("crack, touched up")};
        m_officeFiles = m_fieldFiles = {md5Of("crack, touched up")};

        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
        QVERIFY(lastLog().filter("RENAME").isEmpty());
        QCOMPARE(lastLog().filter("REPL: crack.jpg").size(), 1);
    }

    // A record of the last run that cannot be read (damaged, or written by a later version) knows
    // nothing: a file that differs is then kept on both sides, never copied over (the row both
    // databases hold keeps the office's picture, a new row shows the replica's), and the record is
    // written anew.
    void aRecordThatCannotBeReadKnowsNothing_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("damaged") << QByteArray("{") << QByteArray("{\"format\": \"KRV fie");
        const auto version = [](int v) { return "\"version\":" + QByteArray::number(v); };
        QTest::newRow("a later version") << version(FieldMedia::kStateVersion) << version(FieldMedia::kStateVersion + 1);
    }
    void aRecordThatCannotBeReadKnowsNothing()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        const QStringList records = QDir(m_master->install.file("KRV_FieldMedia")).entryList(QDir::Files);
        QCOMPARE(records.size(), 1);
        const QString record = m_master->install.file("KRV_FieldMedia/" + records[0]);
        QByteArray bytes = ReadFileBytes(record);
        QVERIFY(bytes.contains(from));
        WriteFileBytes(record, bytes.replace(from, to));
        // The office touches crack.jpg up: unknown to the record, the field's may have changed too.
        writeFile(officeYear() + "photo/crack.jpg", "crack, touched up", kPhotoTime.addSecs(60));
        m_officeFiles << md5Of("crack, touched up");
        m_fieldFiles << md5Of("crack");
        m_stored.first() << md5Of("crack, touched up");

        QCOMPARE(sync(), kSucceeded + "; 1 photo kept under a new name.");
        verifyWhole();
        QCOMPARE(contents(fieldYear() + "photo").size(), 2);
        QVERIFY(ReadFileBytes(record).contains("\"version\":" + QByteArray::number(FieldMedia::kStateVersion)));
    }

    // The record in the site's KRV_FieldMedia folder replaced by a pipe (another user may put one
    // there): the run never waits on it, and tells that the record could not be read.
    void aRecordReplacedByAPipeIsToldNotWaitedOn()
    {
        const QStringList records = QDir(m_master->install.file("KRV_FieldMedia")).entryList(QDir::Files);
        QCOMPARE(records.size(), 1);
        const QString record = m_master->install.file("KRV_FieldMedia/" + records[0]);
        QVERIFY(QFile::remove(record));
        PipeWatch pipe(record);
        QVERIFY(pipe.made());
        QStringList grid;
        const QString status = sync(&grid);
        QVERIFY(!pipe.opened());
        const QString told = status + QLatin1Char('\n') + grid.join(QLatin1Char('\n'));
        QVERIFY2(told.contains(QDir::toNativeSeparators(record) + " could not be read: it is not a plain file"),
                 qPrintable(told));
    }

    // A record earlier versions kept is read: a file one side changed since still goes across.
    void aRecordOfThePreviousVersionIsRead_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
        QTest::newRow("version 3") << 3;
    }
    void aRecordOfThePreviousVersionIsRead()
    {
        QFETCH(int, version);
        const QStringList records = QDir(m_master->install.file("KRV_FieldMedia")).entryList(QDir::Files);
        QCOMPARE(records.size(), 1);
        const QString record = m_master->install.file("KRV_FieldMedia/" + records[0]);
        QByteArray bytes = ReadFileBytes(record);
        const QByteArray current = "\"version\":" + QByteArray::number(FieldMedia::kStateVersion);
        QVERIFY(bytes.contains(current));
        // Earlier versions kept no digest of a file's content.
        QString text = QString::fromUtf8(bytes.replace(current, "\"version\":" + QByteArray::number(version)));
        QVERIFY(text.contains(QRegularExpression(",\"[A-Za-z0-9+/]+\"\\]")));
        text.replace(QRegularExpression(",\"[A-Za-z0-9+/]+\"\\]"), "]");
        WriteFileBytes(record, text.toUtf8());
        writeFile(officeYear() + "photo/crack.jpg", "crack, touched up", kPhotoTime.addSecs(60));
        m_stored.first() = {md5Of("crack, touched up")};
        m_officeFiles = m_fieldFiles = {md5Of("crack, touched up")};

        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
        QVERIFY(lastLog().filter("RENAME").isEmpty());
        QCOMPARE(lastLog().filter("REPL: crack.jpg").size(), 1);
    }

    void theSamePictureOnBothSidesIsLeftAlone()
    {
        const QString name = cameraName("photo");
        writeFile(officeYear() + "photo/" + name, "one picture", kTaken);
        FixturePicture(m_master->northPanels[0], 2, m_master->northYear, name, false);
        inTheField([&] {
            writeFile(fieldYear() + "photo/" + name, "one picture", kTaken.addSecs(30));
            FixturePicture(m_master->northPanels[1], 2, m_master->northYear, name, false);
        });
        m_stored[QStringLiteral("photo %1 2").arg(m_master->northPanels[0])] << md5Of("one picture");
        m_stored[QStringLiteral("photo %1 2").arg(m_master->northPanels[1])] << md5Of("one picture");
        const QDateTime officeTime = QFileInfo(officeYear() + "photo/" + name).lastModified();
        const QDateTime fieldTime = QFileInfo(fieldYear() + "photo/" + name).lastModified();

        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
        QVERIFY(lastLog().filter(QRegularExpression("RENAME|REPL|NEW")).isEmpty());
        QCOMPARE(QFileInfo(officeYear() + "photo/" + name).lastModified(), officeTime);
        QCOMPARE(QFileInfo(fieldYear() + "photo/" + name).lastModified(), fieldTime);
    }

    // The office brought the field's picture in as well (from the same camera card): the field's file
    // takes the name the office's copy has, so the picture is not kept twice.
    void aPictureBothSidesHoldTakesTheOfficesName()
    {
        const QString name = cameraName("photo");
        const QString second = NumberedFileName(name, 2);
        const qint32 n1 = m_master->northPanels[0], n2 = m_master->northPanels[1];
        writeFile(officeYear() + "photo/" + name, "the office's picture", kTaken);
        writeFile(officeYear() + "photo/" + second, "the field's picture", kTaken);
        FixturePicture(n1, 2, m_master->northYear, name, false);
        FixturePicture(n2, 1, m_master->northYear, second, false);
        inTheField([&] {
            writeFile(fieldYear() + "photo/" + name, "the field's picture", kTaken.addSecs(2));
            FixturePicture(n2, 2, m_master->northYear, name, false);
        });
        m_stored[QStringLiteral("photo %1 2").arg(n1)] << md5Of("the office's picture");
        m_stored[QStringLiteral("photo %1 1").arg(n2)] << md5Of("the field's picture");
        m_stored[QStringLiteral("photo %1 2").arg(n2)] << md5Of("the field's picture");

        QCOMPARE(sync(), kSucceeded + "; 1 photo kept under a new name.");
        verifyWhole();
        QCOMPARE(contents(officeYear() + "photo").size(), 3);  // crack.jpg and the two pictures
        QCOMPARE(lastLog().filter("RENAME: North/2024/photo/" + name + " -> " + second).size(), 1);
    }

    // A run stopped anywhere (Stop Sync, a crash as the file gets its new name or as its rows
    // follow, a copy that fails) leaves every row naming a file of its own side and every file
    // where it was; no exchange brings a row whose file is not there; the next run finishes.
    void aStoppedRunIsFinishedByTheNext_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("Stop Sync") << "stop";
        QTest::newRow("a crash once the file has both names") << "linked";
        QTest::newRow("a crash once the rows follow") << "rows";
        QTest::newRow("a copy that fails") << "copy";
    }
    void aStoppedRunIsFinishedByTheNext()
    {
        QFETCH(QString, stop);
        const QString name = cameraName("photo");
        const QString renamed = NumberedFileName(name, 2);
        store(true, "photo", m_master->northPanels[0], 2, name, kTaken);
        store(true, "photo", m_master->northPanels[0], 2, "wall.jpg", kTaken);
        inTheField([&] { store(false, "photo", m_master->northPanels[1], 2, name, kTaken.addSecs(2)); });

        auto* w = new frmSyncFS;
        w->show();
        w->setTunnelChecked(0, true);
        w->txtRepDB->setText(m_replica);
        int touched = 0;
        if (stop == "stop") {
            w->fsync->setCopyObserver([&](const QString& message) {
                if (message == name && w->isRunning() && w->cmdStop->isEnabled())
                    QTest::mouseClick(w->cmdStop, Qt::LeftButton);
            });
        } else if (stop == "copy") {
            // The field's picture keeps changing while it is copied to the office: its copy fails.
            w->fsync->setCopyObserver([&](const QString& copied) {
                if (copied != renamed)
                    return;
                QFile f(fieldYear() + "photo/" + renamed);
                if (f.open(QIODevice::ReadWrite))
                    f.setFileTime(kTaken.addSecs(100 + ++touched), QFileDevice::FileModificationTime);
            });
        } else {
            FieldMedia::setRenameObserver([stop](const QString& step) {
                if (step == stop)
                    throw KrvError(0, QStringLiteral("the program was stopped"));
            });
        }
        w->cmdSync_Click();
        FieldMedia::setRenameObserver({});
        w->fsync->setCopyObserver({});
        const QString status = w->sbPanel1->text();
        w->Unload();
        QVERIFY2(!status.startsWith(kSucceeded), qPrintable(status));
        verifyNothingLost();
        if (stop == "copy") {
            QVERIFY(touched > 0);
            QCOMPARE(status, QString("Inspection Replica synchronization failed."));
            QVERIFY2(m_prompt->messages().last().contains("North/2024/photo/" + renamed), qPrintable(m_prompt->messages().last()));
        }
        // The office has no row of the field yet.
        QCOMPARE(CountRows("ImagePaths", "PanelID = ?", {m_master->northPanels[1]}), 0);

        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + (stop == "stop" || stop == "copy" ? "." : "; 1 photo kept under a new name."));
        verifyWhole();
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY(QFileInfo::exists(officeYear() + "photo/" + renamed));
    }

    // Two field laptops each store a picture their cameras named as the office's was; the office
    // synchronises laptop 1, laptop 2, then from a second office computer (no record) laptop 1 and
    // laptop 2, then laptop 1 again from the first. Each run keeps every picture shown by one row
    // of its cell: a row each laptop added on its own is never taken for the other's row of the
    // same cell and name.
    void twoLaptopsAndTwoOfficeComputers_data()
    {
        QTest::addColumn<bool>("wentOut");  // the office's picture went out with the replicas
        QTest::newRow("the office's picture went out with both") << true;
        QTest::newRow("the office stored its picture meanwhile") << false;
    }
    void twoLaptopsAndTwoOfficeComputers()
    {
        QFETCH(bool, wentOut);
        const QString name = cameraName("photo");
        const qint32 cell = m_master->northPanels[1];
        const QString laptop1 = m_stick, replica1 = m_replica;
        const QString laptop2 = m_master->install.file("stick2");
        const QString replica2 = laptop2 + "/Field.db";
        const auto useLaptop = [&](int n) {
            m_stick = n == 1 ? laptop1 : laptop2;
            m_replica = n == 1 ? replica1 : replica2;
        };
        if (wentOut) {
            store(true, "photo", m_master->northPanels[0], 2, name, kTaken);
            QCOMPARE(sync(), kSucceeded + ".");
        }
        QVERIFY(QDir().mkpath(laptop2));
        useLaptop(2);
        makeReplica();
        QCOMPARE(sync(), kSucceeded + ".");
        if (!wentOut)
            store(true, "photo", m_master->northPanels[0], 2, name, kTaken);
        QList<QByteArray> fieldFiles;
        for (int n : {1, 2}) {
            useLaptop(n);
            inTheField([&] { store(false, "photo", cell, 1, name, kTaken.addSecs(60 * n)); });
            fieldFiles << m_fieldFiles;
            m_fieldFiles.clear();
        }
        // What the cell shows grows as the laptops come in.
        const QString shown = QStringLiteral("photo %1 1").arg(cell);
        const QList<QByteArray> pictures = m_stored.take(shown);
        m_stored.remove("posted " + shown);
        const QString ini = QString::fromUtf8(m_master->install.read("krv.ini"));
        const QStringList runs{"1 at the first office computer", "2 at the first office computer",
                               "1 at the second office computer", "2 at the second office computer",
                               "1 at the first office computer"};
        for (int i = 0; i < runs.size(); ++i) {
            const int laptop = runs[i].startsWith('1') ? 1 : 2;
            useLaptop(laptop);
            m_fieldFiles = {fieldFiles[laptop - 1]};
            m_stored[shown] = m_stored["posted " + shown] = pictures.mid(0, std::min(i + 1, 2));
            m_master->install.write("krv.ini", (ini + (runs[i].contains("second") ? "FieldMediaFolder=Elsewhere\n" : ""))
                                                   .toUtf8());
            QVERIFY2(sync().startsWith(kSucceeded), qPrintable(runs[i]));
            verifyWhole();
            // One row per picture: each of the cell's pictures is shown once.
            QCOMPARE(CountRows("ImagePaths", "PanelID = ? AND ElementID = 1", {cell}), std::min(i + 1, 2));
        }
        verifyQuiet();
    }

    // Rows a replica written with plain SQLite (or the office's database) brings that name no file
    // of their folder: the run stops before anything is copied or exchanged, naming each row and
    // what to do; the office takes none of them and no file from outside the trees is copied.
    // Once the row is gone, the next run succeeds.
    // A name is judged as text whatever its stored type: bytes X'2E2E' are "..", and a name stored
    // as bytes is none the program wrote, whatever it spells.
    void rowsThatNameNoFileStopTheRun_data()
    {
        QTest::addColumn<bool>("inOffice");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bytes");  // stored as a blob
        QTest::newRow("photo, ../../../x/victim.txt") << false << "ImagePaths" << "../../../x/victim.txt" << false;
        QTest::newRow("posted sketch, a whole path") << false << "ImagePathsPosted" << "<outside>/victim.txt" << false;
        QTest::newRow("clip, ..") << false << "Videos" << ".." << false;
        QTest::newRow("posted clip, .") << false << "VideosPosted" << "." << false;
        QTest::newRow("photo, no name") << false << "ImagePaths" << "" << false;
        QTest::newRow("the office's photo, ../") << true << "ImagePaths" << "../victim.txt" << false;
        QTest::newRow("photo, the bytes X'2E2E'") << false << "ImagePaths" << ".." << true;
        QTest::newRow("posted sketch, the bytes X'2E'") << false << "ImagePathsPosted" << "." << true;
        QTest::newRow("clip, the bytes X''") << false << "Videos" << "" << true;
        QTest::newRow("posted clip, bytes of a whole path") << false << "VideosPosted" << "<outside>/victim.txt" << true;
        QTest::newRow("photo, bytes of a plain name") << false << "ImagePaths" << "IMG_0001.jpg" << true;
        QTest::newRow("the office's sketch, the bytes X'2E2E'") << true << "ImagePathsPosted" << ".." << true;
    }
    void rowsThatNameNoFileStopTheRun()
    {
        QFETCH(bool, inOffice);
        QFETCH(QString, table);
        QFETCH(QString, name);
        QFETCH(bool, bytes);
        const QString outside = m_master->install.file("x");
        writeFile(outside + "/victim.txt", "not a picture of this tunnel");
        name.replace("<outside>", outside);
        const bool clip = table.startsWith("Video");
        const QString column = clip ? "VideoFile" : "ImagePath";
        const QString sql = clip ? QStringLiteral("INSERT INTO %1 (PanelID, ElementID, %2, InspectionID) VALUES (?, ?, ?, ?)")
                                 : QStringLiteral("INSERT INTO %1 (PanelID, ElementID, %2, InspectionID, FieldSketch) "
                                                  "VALUES (?, ?, ?, ?, 1)");
        Connection tool(QStringLiteral("tool"));
        tool.open(inOffice ? m_master->install.dbPath() : m_replica);
        const QVariant stored = bytes ? QVariant(name.toUtf8()) : QVariant(name);
        tool.exec(sql.arg(table, column), {m_master->northPanels[1], 2, stored, m_master->northYear});
        QCOMPARE(tool.scalar(QStringLiteral("SELECT typeof(%1) FROM %2 WHERE rowid = last_insert_rowid()").arg(column, table))
                     .toString(),
                 bytes ? QStringLiteral("blob") : QStringLiteral("text"));
        tool.close();
        const QMap<QString, QByteArray> office = contents(m_master->data), field = filesInFolders(m_stick);
        const QVector<MediaRow> officeRows = mediaRows(gConn, m_master->northYear);

        QStringList grid;
        m_prompt->calls.clear();
        QCOMPARE(sync(&grid), kFailed);
        QCOMPARE(m_prompt->messages().size(), 1);
        const QString message = m_prompt->messages()[0];
        QVERIFY2(message.startsWith("Inspection Replica synchronization failed: no file was copied and no data exchanged.") &&
                     message.contains(QStringLiteral("The %1 ").arg(inOffice ? "office database's" : "replica's")) &&
                     message.contains(QStringLiteral("row of tunnel North 2024, panel P2, element Drainage (%1, row ").arg(table)) &&
                     message.contains(QStringLiteral("names \"%1\"%2, which is not a file of its folder.")
                                          .arg(name, bytes ? " (stored as bytes, not as text)" : "")) &&
                     message.contains("Remove these rows"),
                 qPrintable(message));
        QCOMPARE(grid.filter("not a file of its folder").size(), 1);
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), field);
        if (!inOffice)
            QCOMPARE(mediaRows(gConn, m_master->northYear), officeRows);

        tool.open(inOffice ? m_master->install.dbPath() : m_replica);
        tool.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, column), {stored});
        tool.close();
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
    }

    // A backslash is a plain character of a Linux file name, never a separator: pictures stored
    // as "x\\y.jpg" in the office and "..\\..\\victim.jpg" in the field are files of their folders
    // (no stick holds the character: each takes a name one can, its rows following), and the run
    // succeeds. The tunnel's own "victim.jpg" two folders up, which such a name would reach read
    // with "\\" as "/", is never touched nor carried.
    void aBackslashIsAPlainCharacterOfAName()
    {
        const QString victim = m_master->data + "/North/victim.jpg";
        writeFile(victim, "not a picture of any row", kTaken);
        QCOMPARE(store(true, "photo", m_master->northPanels[0], 2, "x\\y.jpg", kTaken), QStringLiteral("x\\y.jpg"));
        inTheField([&] {
            QCOMPARE(store(false, "sketch", m_master->northPanels[1], 2, "..\\..\\victim.jpg", kTaken),
                     QStringLiteral("..\\..\\victim.jpg"));
        });
        QStringList grid;
        m_prompt->calls.clear();
        QCOMPARE(sync(&grid), kSucceeded + "; 1 photo and 1 sketch kept under new names.");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter(QRegularExpression("^RENAME: North/2024/photo/x\\\\y\\.jpg -> x_y\\.jpg ")).size(), 1);
        QCOMPARE(grid.filter(QRegularExpression("^RENAME: North/2024/sketch/\\.\\.\\\\\\.\\.\\\\victim\\.jpg -> "
                                                "\\.\\._\\.\\._victim\\.jpg "))
                     .size(),
                 1);
        verifyWhole();
        QCOMPARE(md5(officeYear() + "sketch/.._.._victim.jpg"), md5(fieldYear() + "sketch/.._.._victim.jpg"));
        QVERIFY(md5(officeYear() + "sketch/.._.._victim.jpg") != "<missing>");
        QCOMPARE(md5(victim), md5Of("not a picture of any row"));
        QVERIFY(!QFileInfo::exists(m_stick + "/North/victim.jpg"));
        QCOMPARE(CountRows("ImagePaths", "ImagePath IN ('x_y.jpg', '.._.._victim.jpg')"), 2);
        verifyQuiet();
    }

    // A pipe or a device on the stick is told as a link is, and not waited on; a copy takes the
    // permissions a new file takes in its folder, never the stick file's (a stick gives every file
    // execute bits).
    void aPipeIsToldAndACopyTakesANewFilesMode_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a pipe") << "a pipe";
        QTest::newRow("a device") << "a device";
    }
    void aPipeIsToldAndACopyTakesANewFilesMode()
    {
        QFETCH(QString, what);
        inTheField([&] { store(false, "photo", m_master->northPanels[1], 1, "IMG_0002.jpg", kTaken); });
        QVERIFY(QFile::setPermissions(fieldYear() + "photo/IMG_0002.jpg", QFile::Permissions(0x7777)));
        const QByteArray special = QFile::encodeName(fieldYear() + "photo/pipe.jpg");
        if (what == "a pipe")
            QCOMPARE(::mkfifo(special.constData(), 0666), 0);
        else if (::mknod(special.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device can be made here (it takes root)");
        const mode_t mask = ::umask(022);
        ::umask(mask);

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(grid.filter(QRegularExpression("^SKIP: " + what + ", not copied: .*/North/2024/photo/pipe\\.jpg$")).size(), 1);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(officeYear() + "photo/IMG_0002.jpg").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
        QVERIFY(!QFileInfo::exists(officeYear() + "photo/pipe.jpg"));
        QVERIFY(QFile::remove(fieldYear() + "photo/pipe.jpg"));
        verifyWhole();
    }
};

QTEST_MAIN(TstFieldMedia)
#include "tst_fieldmedia.moc"
