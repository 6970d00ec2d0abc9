// A tunnel renamed on one side reaches the other through the field synchronisation: the media
// the field stored under the old name since the last run come to the office, the folder of the
// old name follows the new one in the tree that still has it, and every row opens the file it
// opened before. Driven through the real window on two real trees and two database files.
#include "dbinventory.h"
#include "fieldmedia.h"
#include "fieldsync.h"

#include <QLabel>
#include <QtTest>

#include <stdexcept>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace {

QStringList foldersOf(const QString& root)
{
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class TstFieldRenames : public QObject, protected FieldSync {
    Q_OBJECT

    // The window on the renamed tunnel (the first row whatever its name).
    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < 2; ++i)
            if (w->findChild<QLabel*>(QStringLiteral("lblSyncTunnel_%1").arg(i))->text() == m_officeName)
                w->setTunnelChecked(i, true);
    }

    // A file of a camera with its row (and in the field the posted copy of the row).
    void store(bool office, const QString& kind, qint32 panel, qint32 element, const QString& name)
    {
        FieldSync::store(office, kind, panel, element, name, kTaken);
    }

    // A tunnel name of 249 letters in 250 bytes: with a passing suffix it would pass the 255 bytes of
    // a disk, and the 255 letters of an exFAT stick.
    static QString longName()
    {
        return QStringLiteral("Ölberg-") + QString(QLatin1Char('x')).repeated(242);
    }

    QString fieldTunnelName()
    {
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        return field.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {m_master->north}).toString();
    }

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

    // The field stored a photo, a sketch and a clip under North since the last run; the tunnel is
    // renamed in the office (or in the field). The run brings them across, the tree that still has
    // North gets the new name, and the next run has nothing left to do. A run stopped before or
    // after the move is finished by the next.
    void aRenameReachesTheOtherTree_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("renamedIn");  // "office", "field" or "both" (the field's to West)
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("emptyOnStick");  // the new name's folder already on the stick, empty
        QTest::addColumn<QString>("stopAt");     // a step of the move where the first run stops
        QTest::addColumn<QString>("oldName");    // the tunnel's name when the replica goes out ("" North)
        for (const QString& stick : kSticks) {
            auto row = [&](const char* name) {
                return &QTest::newRow(qPrintable(stick + QStringLiteral(": ") + QLatin1String(name)));
            };
            *row("in the office") << stick << "office" << "Central" << false << "" << "";
            *row("in the office, case only") << stick << "office" << "north" << false << "" << "";
            *row("in the office, case only, a long name") << stick << "office" << longName().toUpper() << false << ""
                                                         << longName();
            if (stick == QLatin1String("exFAT")) {
                *row("in the field, case only, a long name") << stick << "field" << longName().toLower() << false << ""
                                                            << longName();
                continue;
            }
            *row("in the office, empty folder of the name on the stick") << stick << "office" << "Central" << true << "" << "";
            *row("in the field") << stick << "field" << "Central" << false << "" << "";
            *row("in the field, case only") << stick << "field" << "NORTH" << false << "" << "";
            *row("in both, the office's name kept") << stick << "both" << "Central" << false << "" << "";
            *row("stopped before the move") << stick << "office" << "Central" << false << "folder" << "";
            *row("stopped after the move") << stick << "office" << "Central" << false << "folder moved" << "";
            *row("case only, stopped between its two moves") << stick << "office" << "north" << false << "between" << "";
        }
    }
    void aRenameReachesTheOtherTree()
    {
        QFETCH(QString, stick);
        QFETCH(QString, renamedIn);
        QFETCH(QString, newName);
        QFETCH(bool, emptyOnStick);
        QFETCH(QString, stopAt);
        QFETCH(QString, oldName);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        if (!oldName.isEmpty()) {
            RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), oldName);
            m_officeName = m_fieldName = oldName;
        } else {
            oldName = QStringLiteral("North");
        }
        goOut();
        const QVector<qint32>& panels = m_master->northPanels;
        inTheField([&] {
            store(false, "photo", panels[0], 2, "IMG_0100.jpg");
            store(false, "sketch", panels[1], 1, "sk_field.png");
            store(false, "video", panels[1], 2, "MVI_0100.mp4");
        });
        store(true, "photo", panels[1], 1, "office.jpg");
        if (emptyOnStick)
            QVERIFY(QDir().mkpath(m_stick + "/" + newName + "/2024/photo"));
        const bool office = renamedIn != QLatin1String("field");
        const bool field = renamedIn != QLatin1String("office");
        const QString fieldName = office && field ? QStringLiteral("West") : newName;
        if (office) {
            RenameTunnelAndFolder(m_master->north, oldName, oldName, newName);
            m_officeName = newName;
        }
        if (field) {
            inTheField([&] {
                RenameTunnelAndFolder(m_master->north, oldName, oldName, fieldName);
            });
            m_fieldName = fieldName;
        }

        QStringList grid;
        if (!stopAt.isEmpty()) {
            const bool between = stopAt == QLatin1String("between");
            FieldMedia::setRenameObserver([&](const QString& step) {
                if (step == (between ? QStringLiteral("folder") : stopAt))
                    throw std::runtime_error("stopped");
            });
            QCOMPARE(sync(), kFailed);
            FieldMedia::setRenameObserver({});
            m_prompt->calls.clear();
            // A change of case goes by a passing name: stopped once the folder had it.
            if (between)
                QVERIFY(QDir().rename(m_stick + "/North", m_stick + "/" + newName + ".krv-rename"));
        }
        const QString status = sync(&grid);
        QCOMPARE(m_prompt->messages().join("\n---\n"), QString());
        // Renamed on both sides, the master's name is kept and the field's set aside as a conflict.
        QCOMPARE(status, kSucceeded + (office && field ? " with 1 conflict." : "."));
        m_officeName = m_fieldName = newName;
        QCOMPARE(fieldTunnelName(), newName);
        // Stopped between the two moves of a change of case, the folder is known by its marker under
        // the passing name.
        const QString moved = QStringLiteral("RENAME FOLDER: %1 -> %2 (the %3's folder)")
                                  .arg(stopAt == QLatin1String("between") ? newName + ".krv-rename"
                                       : office && field                  ? fieldName
                                                                          : oldName,
                                       newName, office ? QStringLiteral("replica") : QStringLiteral("office"));
        QCOMPARE(grid.filter("RENAME FOLDER"), stopAt == QLatin1String("folder moved") ? QStringList() : QStringList{moved});
        QCOMPARE(foldersOf(m_stick).filter(".krv-rename"), QStringList());
        // Each tree has the tunnel's folder under its name only.
        QVERIFY(foldersOf(m_stick).contains(newName));
        QVERIFY(!foldersOf(m_stick).contains(oldName));
        QVERIFY(!foldersOf(m_stick).contains("West"));
        QVERIFY(foldersOf(m_master->data).contains(newName));
        QVERIFY(!foldersOf(m_master->data).contains(oldName));
        verifyWhole();

        // The next run has nothing left to do.
        const QMap<QString, QByteArray> before = contents(officeYear());
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(grid.filter(QRegularExpression("RENAME|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(officeYear()), before);
        verifyWhole();
    }

    // A file given a name a stick can hold in the run that brings its tunnel's new name is named by
    // the folder that holds it: the office's file by the office's folder.
    void aFileRenamedWithItsTunnelIsNamedByItsFolder()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        store(true, "photo", m_master->northPanels[1], 1, "crack?.jpg");
        inTheField([&] { store(false, "photo", m_master->northPanels[0], 2, "IMG_0100.jpg"); });
        RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), "Harbour Crossing");
        m_officeName = QStringLiteral("Harbour Crossing");

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + "; 1 photo kept under a new name.");
        QCOMPARE(grid.filter("RENAME: "),
                 QStringList{"RENAME: Harbour Crossing/2024/photo/crack?.jpg -> crack_.jpg (the office's file; a stick "
                             "cannot hold the character \"?\")"});
        m_fieldName = m_officeName;
        verifyWhole();
        verifyQuiet();
    }

    // A folder of the new name in the tree that must follow, holding files and no marker, would
    // give the tunnel another's pictures: asked once the exchange has brought the name, the user
    // may refuse. The run then fails naming both folders, and neither folder's files are mixed or
    // moved; the next run asks again.
    void aFolderOfTheNewNameHoldingFilesRefusesTheRun_data()
    {
        QTest::addColumn<bool>("inTheOffice");  // renamed in the office (the stick's folder taken), else in the field
        QTest::newRow("renamed in the office") << true;
        QTest::newRow("renamed in the field") << false;
    }
    void aFolderOfTheNewNameHoldingFilesRefusesTheRun()
    {
        QFETCH(bool, inTheOffice);
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        inTheField([&] { store(false, "photo", m_master->northPanels[0], 2, "IMG_0100.jpg"); });
        const QString root = inTheOffice ? m_stick : m_master->data;
        writeFile(root + "/Central/2024/photo/IMG_0001.jpg", "another tunnel's");
        const auto rename = [&] {
            RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), "Central");
        };
        if (inTheOffice)
            rename();
        else
            inTheField(rename);
        const QMap<QString, QByteArray> theirs = contents(root + "/Central");

        for (int run = 0; run < 2; ++run) {
            QStringList grid;
            m_prompt->calls.clear();
            m_prompt->answer(MsgAnswer::No);
            QCOMPARE(sync(&grid), kFailed);
            const QStringList messages = m_prompt->messages();
            QCOMPARE(messages.size(), 2);  // the question, then the failure
            // Once the exchange has brought the name to both databases, only the folder's marker says whose
            // it is: the next run tells it as the folder's word, not as a rename.
            const QString told = run == 0 ? QStringLiteral("The tunnel North was renamed Central")
                                          : QStringLiteral("The folder %1 says it is the folder of the tunnel Central")
                                                .arg(QDir::toNativeSeparators(root + "/North"));
            for (const QString& message : messages)
                QVERIFY2(message.contains(told) &&
                             message.contains(QDir::toNativeSeparators(root + "/Central")) &&
                             message.contains(QDir::toNativeSeparators(root + "/North")),
                         qPrintable(message));
            QCOMPARE(grid.filter("MERGE"), QStringList());
            QCOMPARE(contents(root + "/Central"), theirs);
            QVERIFY(QFileInfo::exists(root + "/North/2024/photo/IMG_0100.jpg"));
            QVERIFY(QFileInfo::exists(root + "/North/2024/photo/crack.jpg"));
        }
    }

    // Merged when the user says so: a file of the taken folder the tunnel's folder holds alike
    // goes, one of a name the tunnel's folder holds with other content takes a free name, the rest
    // keep theirs; every row opens the file it opened before.
    void aFolderOfTheNewNameHoldingFilesIsMergedWhenAsked_data()
    {
        QTest::addColumn<bool>("inTheOffice");
        QTest::addColumn<bool>("late");  // filled after the run's check, before the folder follows
        QTest::newRow("renamed in the office") << true << false;
        QTest::newRow("renamed in the field") << false << false;
        QTest::newRow("filled while the run went on") << true << true;
    }
    void aFolderOfTheNewNameHoldingFilesIsMergedWhenAsked()
    {
        QFETCH(bool, inTheOffice);
        QFETCH(bool, late);
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        inTheField([&] { store(false, "photo", m_master->northPanels[0], 2, "IMG_0100.jpg"); });
        const QString root = inTheOffice ? m_stick : m_master->data;
        // What a run of an earlier version left there, and another tunnel's pictures.
        const auto fill = [&] {
            writeFile(root + "/Central/2024/photo/crack.jpg", "crack");
            writeFile(root + "/Central/2024/photo/IMG_0100.jpg", QByteArray("another tunnel's").leftJustified(64, '.'));
            writeFile(root + "/Central/2024/sketch/theirs.png", "another tunnel's sketch");
        };
        if (late)
            FieldMedia::setRenameObserver([&](const QString& step) {
                if (step == QLatin1String("folder"))
                    fill();
            });
        else
            fill();
        const auto rename = [&] {
            RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), "Central");
        };
        if (inTheOffice)
            rename();
        else
            inTheField(rename);
        (inTheOffice ? m_officeName : m_fieldName) = QStringLiteral("Central");

        QStringList grid;
        m_prompt->answer(MsgAnswer::Yes);
        const QString status = sync(&grid);
        FieldMedia::setRenameObserver({});
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(status, kSucceeded + ".");
        m_officeName = m_fieldName = QStringLiteral("Central");
        const QStringList merged = grid.filter("MERGE FOLDER");
        QCOMPARE(merged.size(), 2);
        QVERIFY(merged.first().endsWith("IMG_0100 (2).jpg (the tunnel's folder holds another file of that name)"));
        // Merged once the exchange has brought the name, the other tunnel's files reach the other
        // tree at the next run.
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(grid.filter(QRegularExpression("^NEW")).size(), 2);
        QVERIFY(!foldersOf(m_stick).contains("North"));
        QVERIFY(!foldersOf(m_master->data).contains("North"));
        verifyWhole();
        const QMap<QString, QByteArray> files = contents(officeYear());
        QCOMPARE(files.value("photo/IMG_0100 (2).jpg"), md5Of(QByteArray("another tunnel's").leftJustified(64, '.')));
        QCOMPARE(files.value("sketch/theirs.png"), md5Of("another tunnel's sketch"));
        QCOMPARE(files.value("photo/crack.jpg"), md5Of("crack"));
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|REPL|NEW|ERR")), QStringList());
        verifyWhole();
    }
};

QTEST_MAIN(TstFieldRenames)
#include "tst_fieldrenames.moc"
