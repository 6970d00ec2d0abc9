// Field media on sticks as they come, through the field synchronisation window: names that differ
// only in case are one name, a stick without room is no success, the program's own temporary files
// never travel, FAT's two-second file times, and a record of the trees that cannot be kept.
// Each case runs on a real exFAT stick where the machine can make one (root, FUSE), and on a plain
// folder that the folder synchroniser treats as a FAT stick (times kept at two-second steps), with
// the same decisions.
#include "fieldmedia.h"
#include "fieldsync.h"

#include <QLabel>
#include <QtTest>

#include <sys/mount.h>
#include <sys/statvfs.h>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace {

// No process has this number: its temporary files were left by a run that is over.
constexpr qint64 kDeadPid = 2000000000;

qint64 freeBytes(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// A filler file that leaves about room bytes free on the disk of folder.
bool fillTo(const QString& folder, qint64 room)
{
    QFile filler(folder + QStringLiteral("/filler.bin"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(64 * 1024, 'f');
    while (freeBytes(folder) > room + block.size())
        if (filler.write(block) != block.size())
            return false;
    return true;
}

}  // namespace

class TstFieldSticks : public QObject, protected FieldSync {
    Q_OBJECT

    // No two names of the office's tree fold to one.
    void verifyNames() override { QCOMPARE(namesFoldingToOne(officeYear()), QString()); }

    static void sticks()
    {
        QTest::addColumn<QString>("stick");
    }

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

    // Two different files whose names differ only in case are both kept, as two files of one name
    // are: one takes the first name free (whatever the case) on both sides and in both databases,
    // and its rows follow it; the same picture under two spellings takes the office's.
    void namesThatDifferOnlyInCaseAreOneName_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("office");
        QTest::addColumn<QStringList>("field");
        QTest::addColumn<int>("fieldLater");  // seconds
        QTest::addColumn<bool>("samePicture");
        QTest::addColumn<QString>("kept");
        const QString one = QStringLiteral("; 1 %1 kept under a new name.");
        for (const QString& stick : kSticks) {
            auto row = [&](const char* name) {
                return &QTest::newRow(qPrintable(stick + QStringLiteral(": ") + QLatin1String(name)));
            };
            *row("photo, the field's older") << stick << "photo" << QStringList{"IMG_0001.JPG"}
                                             << QStringList{"img_0001.jpg"} << -3600 << false << one.arg("photo");
            *row("sketch, the field's older") << stick << "sketch" << QStringList{"SKETCH1.PNG"}
                                              << QStringList{"sketch1.png"} << -3600 << false << one.arg("sketch");
            *row("clip, the field's older") << stick << "video" << QStringList{"MVI_0001.MP4"}
                                            << QStringList{"mvi_0001.mp4"} << -3600 << false << one.arg("video clip");
            *row("photo, the field's newer") << stick << "photo" << QStringList{"IMG_0001.JPG"}
                                             << QStringList{"img_0001.jpg"} << 3600 << false << one.arg("photo");
            *row("two in the office") << stick << "photo" << QStringList{"IMG_0001.JPG", "img_0001.jpg"}
                                      << QStringList{} << 0 << false << one.arg("photo");
            *row("two in the office, one in the field")
                << stick << "photo" << QStringList{"IMG_0001.JPG", "img_0001.jpg"} << QStringList{"IMG_0001.jpg"}
                << 60 << false << QStringLiteral("; 2 photos kept under new names.");
            *row("one picture under two spellings") << stick << "photo" << QStringList{"IMG_0001.JPG"}
                                                    << QStringList{"img_0001.jpg"} << 0 << true << QStringLiteral(".");
        }
    }
    void namesThatDifferOnlyInCaseAreOneName()
    {
        QFETCH(QString, stick);
        QFETCH(QString, kind);
        QFETCH(QStringList, office);
        QFETCH(QStringList, field);
        QFETCH(int, fieldLater);
        QFETCH(bool, samePicture);
        QFETCH(QString, kept);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QVector<qint32>& panels = m_master->northPanels;
        const QByteArray picture = samePicture ? QByteArray(64, 'p') : QByteArray();
        for (int i = 0; i < office.size(); ++i)
            store(true, kind, panels[0], 1 + i, office[i], kTaken, picture);
        inTheField([&] {
            for (int i = 0; i < field.size(); ++i)
                store(false, kind, panels[1], 1 + i, field[i], kTaken.addSecs(fieldLater), picture);
        });

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + kept);
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyWhole();
        // What was kept under a new name is told, and the grid still shows it once the run is over.
        const int renames = int(lastLog().filter(QRegularExpression("  RENAME: North/2024/")).size());
        QCOMPARE(renames, int(office.size() + field.size() - 1));
        QCOMPARE(int(grid.filter(QRegularExpression("^RENAME: North/2024/")).size()), renames);
        QCOMPARE(lastLog().filter("REPL:"), QStringList());
        verifyQuiet();
    }

    // A stick without room for every picture: the run fails, naming the pictures that are not on
    // the stick and why, the office keeps every file whole, and once there is room the next run
    // completes the copies.
    void aStickWithoutRoomIsNoSuccess_data()
    {
        sticks();
        QTest::newRow("exFAT") << "exFAT";
        QTest::newRow("small disk") << "small disk";
    }
    void aStickWithoutRoomIsNoSuccess()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick, 16 << 20))
            QSKIP(qPrintable(m_skip));
        QByteArray big(3 << 20, 0);
        for (int i = 1; i <= 3; ++i) {
            for (qsizetype k = 0; k < big.size(); ++k)
                big[k] = char((k * 31 + i * 7) >> 3);
            store(true, "photo", m_master->northPanels[i % 2], 1 + i / 2, QStringLiteral("BIG_%1.JPG").arg(i), kTaken, big);
        }
        const QMap<QString, QByteArray> office = contents(officeYear());
        makeReplica();
        QVERIFY(fillTo(m_stick, qint64(3.6 * (1 << 20))));

        QStringList grid;
        QCOMPARE(sync(&grid), kFailed);
        QCOMPARE(contents(officeYear()), office);
        // What is on the stick is whole; nothing of the program's own is left there.
        const QMap<QString, QByteArray> onStick = contents(fieldYear());
        for (auto it = onStick.begin(); it != onStick.end(); ++it)
            QCOMPARE(it.value(), office.value(it.key()));
        QCOMPARE(onStick.size(), office.size() - 2);
        // The replica's year folder was made on the way (a question, not a message).
        const QStringList messages = m_prompt->messages().filter(QRegularExpression("^(?!.*Do you want to create it)"));
        QCOMPARE(messages.size(), 1);
        // The full disk is named by its side.
        QVERIFY2(messages[0].startsWith(kFailed) && messages[0].contains("(the replica's disk is full)"),
                 qPrintable(messages[0]));
        int named = 0;
        for (int i = 1; i <= 3; ++i)
            named += messages[0].contains(QStringLiteral("North/2024/photo/BIG_%1.JPG").arg(i));
        QCOMPARE(named, 2);
        QVERIFY(grid.filter(QRegularExpression("^ERR: .*North/2024/photo/BIG_")).size() == 2);

        QVERIFY(QFile::remove(m_stick + "/filler.bin"));
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyWhole();
    }

    // A file the office's tree already lacked before the run is named as missing there, not
    // blamed on the run; the run is no success.
    void aFileMissingBeforeTheRunIsNamedAsSuch()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        FixturePicture(m_master->northPanels[1], 1, m_master->northYear, "lost.jpg", false);
        QCOMPARE(sync(), kFailed);
        const QStringList messages = m_prompt->messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("North/2024/photo/lost.jpg") && messages[0].contains("office") &&
                     messages[0].contains("before this run"),
                 qPrintable(messages[0]));
    }

    // Copies a run left unfinished (killed, or the stick pulled) are the program's own, never
    // media: no pass copies them, and the next run removes them.
    void ownTemporaryFilesAreNotMedia_data()
    {
        sticks();
        QTest::newRow("folder") << "folder";
        QTest::newRow("exFAT") << "exFAT";
    }
    void ownTemporaryFilesAreNotMedia()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString dead = QStringLiteral(".krv-copy-%1-").arg(kDeadPid);
        writeFile(fieldYear() + "photo/" + dead + "0", "half a copy", kTaken);
        writeFile(fieldYear() + "photo/IMG_0002.JPG.krv-copy", "half a stored picture", kTaken);
        writeFile(fieldYear() + "video/" + dead + "3", "half a clip", kTaken);
        writeFile(officeYear() + "sketch/" + dead + "1", "half a sketch", kTaken);

        QCOMPARE(sync(), kSucceeded + ".");
        for (const QString& tree : {officeYear(), fieldYear()})
            for (const QString& file : contents(tree).keys())
                QVERIFY2(!file.contains(".krv-copy"), qPrintable(tree + file));
        QVERIFY(lastLog().filter("NEW:").isEmpty());
        verifyWhole();
    }

    // FAT keeps file times at two-second steps: a file sent at an odd second is alike on both
    // sides after the run that copied it, so an office edit of it in place goes across.
    void twoSecondFileTimes_data()
    {
        sticks();
        QTest::newRow("folder") << "folder";
        QTest::newRow("exFAT") << "exFAT";
    }
    void twoSecondFileTimes()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString survey = officeYear() + "photo/survey.jpg";
        writeFile(survey, "survey", kTaken.addMSecs(1500));
        FixturePicture(m_master->northPanels[1], 2, m_master->northYear, "survey.jpg", false);
        QCOMPARE(sync(), kSucceeded + ".");
        if (stick == QLatin1String("folder"))
            QCOMPARE(QFileInfo(fieldYear() + "photo/survey.jpg").lastModified(), kTaken);

        writeFile(survey, "survey, corrected", kTaken.addSecs(3600));
        m_stored[QStringLiteral("photo %1 2").arg(m_master->northPanels[1])] << md5Of("survey, corrected");
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(lastLog().filter("RENAME"), QStringList());
        QCOMPARE(lastLog().filter("REPL: survey.jpg").size(), 1);
        verifyWhole();
    }

    // A rename on a stick without hard links (the file copied beside itself, then the rows, then
    // the old name gone) stopped at any step leaves every field row naming its own picture, and the
    // next run finishes it.
    void aRenameStoppedOnAStickIsFinished_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("step");
        for (const char* stick : {"folder", "exFAT"})
            for (const char* step : {"linked", "rows"})
                QTest::newRow(qPrintable(QStringLiteral("%1, stopped once %2").arg(stick, step))) << stick << step;
    }
    void aRenameStoppedOnAStickIsFinished()
    {
        QFETCH(QString, stick);
        QFETCH(QString, step);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        store(true, "photo", m_master->northPanels[0], 2, "IMG_0001.jpg", kTaken);
        inTheField([&] { store(false, "photo", m_master->northPanels[1], 2, "IMG_0001.jpg", kTaken.addSecs(2)); });
        FieldMedia::setRenameObserver([step](const QString& at) {
            if (at == step)
                throw KrvError(0, QStringLiteral("the program was stopped"));
        });
        const QString stopped = sync();
        FieldMedia::setRenameObserver({});
        QCOMPARE(stopped, kFailed);
        // Each field row still shows the field's picture, on the stick.
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        for (const MediaRow& row : mediaRows(field, m_master->northYear))
            QVERIFY2(m_stored.value(row.cell).contains(md5(fieldYear() + folderOfCell(row.cell) + row.name)),
                     qPrintable(row.cell + " " + row.name));
        field.close();
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + "; 1 photo kept under a new name.");
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyWhole();
    }

    // The record of the media trees is a help, never a condition: where it cannot be kept, the
    // run compares contents, keeps both files where they differ, and says once which file, why and
    // what to do; krv.ini may place it elsewhere.
    void aRecordThatCannotBeKept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a file in its folder's place") << "file";
        QTest::newRow("a read-only folder") << "read-only";
        QTest::newRow("placed elsewhere by krv.ini") << "ini";
    }
    void aRecordThatCannotBeKept()
    {
        QFETCH(QString, how);
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString folder = m_master->install.file("KRV_FieldMedia");
        QVERIFY(QDir(folder).removeRecursively());
        struct Unmount {
            QByteArray path;
            ~Unmount()
            {
                if (!path.isEmpty())
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } unmount;
        if (how == "read-only") {
            QVERIFY(QDir().mkpath(folder));
            const QByteArray path = QFile::encodeName(folder);
            if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP("a read-only folder cannot be mounted here (needs root)");
            unmount.path = path;
            QVERIFY(::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        } else {
            writeFile(folder, "in the way");
        }
        if (how == "ini")
            m_master->install.write(QStringLiteral("krv.ini"),
                                    m_master->install.read(QStringLiteral("krv.ini")) +
                                        "FieldMediaFolder=Records\n");
        store(true, "photo", m_master->northPanels[0], 2, "IMG_0001.jpg", kTaken);
        inTheField([&] { store(false, "photo", m_master->northPanels[1], 2, "IMG_0001.jpg", kTaken); });

        QCOMPARE(sync(), kSucceeded + "; 1 photo kept under a new name.");
        verifyWhole();
        const QStringList messages = m_prompt->messages();
        if (how == "ini") {
            QCOMPARE(messages, QStringList());
            QCOMPARE(QDir(m_master->install.file("Records")).entryList(QDir::Files).size(), 1);
        } else {
            QCOMPARE(messages.size(), 1);
            // Named, with what to do: a folder that may be written, or another place in krv.ini.
            QVERIFY2(messages[0].contains(folder + "/") &&
                         (messages[0].contains("write access") || messages[0].contains("a disk that may be written")) &&
                         messages[0].count("FieldMediaFolder=") == 1,
                     qPrintable(messages[0]));
        }
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(lastLog().filter(QRegularExpression("RENAME|REPL|NEW")), QStringList());
        QCOMPARE(m_prompt->messages().size(), how == "ini" ? 0 : 1);
        verifyWhole();
    }
};

KRV_TEST_MAIN_WITH_OWN_MOUNTS(TstFieldSticks)
#include "tst_fieldsticks.moc"
