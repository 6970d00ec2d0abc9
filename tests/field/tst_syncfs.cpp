// The field synchronisation screen: media folders both ways, the database exchange, the
// log, Stop Sync and the running state, on a fixture installation and its replica.
#include <QImage>

#include "failurereason.h"
#include "FolderSync.h"
#include "clicklabel.h"
#include "fieldcommon.h"
#include "fieldsync.h"
#include "sitereach.h"
#include "fieldforms.h"
#include "frmCreateReplica.h"
#include "frmSyncData.h"
#include "frmSyncFS.h"
#include "frmImgInput.h"
#include "frmDataInput.h"
#include "inspectionforms.h"
#include "zvmap.h"
#include "interruptedwrite.h"
#include "frmSystem.h"
#include "helpers.h"
#include "savefile.h"
#include "dbusers.h"
#include "dbsystem.h"
#include "demodata.h"
#include "frmLogon.h"
#include "inventoryforms.h"
#include "scriptedprompt.h"
#include "filebytes.h"
#include "permissionsbind.h"
#include "dbinventory.h"
#include "smalldisk.h"
#include "startup.h"
#include "schema.h"
#include "../startup/windowscript.h"

#include <varnock.h>

#include <QApplication>
#include <QCheckBox>
#include <QToolButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <sys/mount.h>

using namespace fieldtest;

namespace {

const QString kSucceeded = QStringLiteral("Inspection Replica synchronization succeeded.");
const QString kFailed = QStringLiteral("Inspection Replica synchronization failed.");
const QString kCancelled = QStringLiteral("SYS: Operation cancelled by user - synchronisation not completed");

// A copy of a database's user tables without the columns that are each file's own
// (the local generation and lineage of a row), rows in the order of their identity.
QString comparableCopy(const QString& source, const QString& target)
{
    QFile::remove(target);
    const QString name = QStringLiteral("compare-%1").arg(qHash(target));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(target);
        if (!db.open())
            qFatal("cannot make %s", qPrintable(target));
        QSqlQuery q(db);
        q.exec(QStringLiteral("ATTACH '%1' AS src").arg(source));
        QStringList tables;
        q.exec(QStringLiteral("SELECT name FROM src.sqlite_master WHERE type = 'table' AND name NOT LIKE 'repl\\_%' "
                              "ESCAPE '\\' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
        while (q.next())
            tables << q.value(0).toString();
        for (const QString& t : tables) {
            QStringList cols;
            bool guid = false;
            q.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1', 'src')").arg(t));
            while (q.next()) {
                const QString c = q.value(0).toString();
                guid |= c == QLatin1String("s_GUID");
                if (c != QLatin1String("s_Generation") && c != QLatin1String("s_Lineage"))
                    cols << '"' + c + '"';
            }
            if (!q.exec(QStringLiteral("CREATE TABLE main.\"%1\" AS SELECT %2 FROM src.\"%1\" ORDER BY %3")
                            .arg(t, cols.join(", "), guid ? QStringLiteral("s_GUID") : cols.join(", "))))
                qFatal("copy of %s failed", qPrintable(t));
        }
        q.exec(QStringLiteral("DETACH src"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return target;
}

// The records of KRV_SyncLog.txt without their quotes; the closing record of a run (a quote,
// two line ends, a quote) comes back as an empty text.
QStringList logRecords(const QByteArray& log)
{
    QStringList out;
    QStringList lines = QString::fromUtf8(log).split(QStringLiteral("\r\n"));
    if (lines.isEmpty() || !lines.takeLast().isEmpty())
        return {QStringLiteral("<no line end at the end>")};
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line == QLatin1String("\"") && i + 2 < lines.size() && lines[i + 1].isEmpty() &&
            lines[i + 2] == QLatin1String("\"")) {
            out << QString();
            i += 2;
        } else if (line.size() >= 2 && line.startsWith('"') && line.endsWith('"')) {
            out << line.mid(1, line.size() - 2);
        } else {
            return {QStringLiteral("<bad record: %1>").arg(line)};
        }
    }
    return out;
}

}  // namespace

class TstSyncFS : public QObject, protected FieldSync {
    Q_OBJECT

    // The replica, its creation reported in the window's status.
    void makeReplica()
    {
        auto* c = new frmCreateReplica;
        c->setDirPath(m_stick);
        c->txtFileName->setText(QStringLiteral("Field.db"));
        c->txtNumReps->setText(QStringLiteral("1"));
        c->cmdCreateRep_Click();
        QCOMPARE(c->lblStatus->text(), "Replica creation complete: Field.db in " + m_stick + ".");
        c->Unload();
        m_replica = m_stick + QStringLiteral("/Field.db");
    }

    // The program as started in an installation folder: its ini, its database.
    static void openInstallation(const QString& folder)
    {
        SetProgramFolder(folder);
        gConn.open(folder + "/krv.db");
        gDbPath = folder + "/krv.db";
    }

    frmSyncFS* screen(const QString& replica)
    {
        auto* w = new frmSyncFS;
        w->show();
        w->cmdSelectAll_Click();
        w->txtRepDB->setText(replica);
        return w;
    }

    QStringList gridLines(frmSyncFS* w)
    {
        QStringList out;
        for (int r = 0; r < w->msfReport->rowCount(); ++r)
            out << w->msfReport->item(r, 1)->text();
        return out;
    }

    void verifyIdle(frmSyncFS* w, const QString& status)
    {
        QVERIFY(!w->isRunning());
        QVERIFY(w->cmdSync->isEnabled());
        QCOMPARE(w->cmdClose->text(), QString("&Close"));
        QVERIFY(w->cmdClose->isEnabled());
        QVERIFY(!w->cmdStop->isEnabled());
        QCOMPARE(w->sbPanel1->text(), status);
        // No line of the grid is cut: its column holds the widest (a scroll bar reaches it).
        for (int r = 0; r < w->msfReport->rowCount(); ++r) {
            const QTableWidgetItem* cell = w->msfReport->item(r, 1);
            QVERIFY2(QFontMetrics(cell->font()).horizontalAdvance(cell->text()) + 4 <= w->msfReport->columnWidth(1),
                     qPrintable(cell->text()));
        }
        QVERIFY(w->msfReport->columnWidth(1) >= w->msfReport->viewport()->width());
        QCoreApplication::processEvents();
        const int beyond = w->msfReport->columnWidth(1) - w->msfReport->viewport()->width();
        QVERIFY2(beyond <= 2 || (w->msfReport->horizontalScrollBar()->isVisible() &&
                                  w->msfReport->horizontalScrollBar()->maximum() >= beyond - 2),
                 qPrintable(QString::number(w->msfReport->horizontalScrollBar()->maximum()) + " < " + QString::number(beyond)));
        // The grid ends as the status does: a run that failed says so last.
        if (status.startsWith(kFailed.chopped(1)) && w->msfReport->rowCount() > 0)
            QCOMPARE(w->msfReport->item(w->msfReport->rowCount() - 1, 1)->text(),
                     "SYS: SYNCHRONIZATION FAILED: " + status);
        else if (status.startsWith(kSucceeded.chopped(1)))
            QVERIFY(gridLines(w).contains("SYS: SYNCHRONIZATION COMPLETED") &&
                    gridLines(w).filter("SYNCHRONIZATION FAILED").isEmpty());
    }

private slots:
    void initTestCase() { setUpOnce(); }

    void init()
    {
        freshOffice();
        plainStick();
    }
    void cleanup()
    {
        m_prompt.reset();
        m_master.reset();
    }

    // The whole road: a replica goes to the field with the media, both sides change, and the
    // field synchronisation brings them together.
    void fieldWorkComesBack()
    {
        makeReplica();
        auto* w = screen(m_replica);
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        // The replica-side year folders did not exist yet: the user agreed to make them.
        QCOMPARE(m_prompt->calls.size(), 2);
        QCOMPARE(m_prompt->calls[0].title, QString("Folder does not exist"));
        QCOMPARE(tree(m_stick + "/North/2024"), tree(m_master->data + "/North/2024"));
        QVERIFY(tree(m_stick + "/South/2024").contains("photo/portal.jpg"));
        m_prompt->calls.clear();

        // In the field: a data-collector installation works on the replica and its folders.
        FieldComputer field(m_replica);
        field.activate();
        QVERIFY(IniIsDataCollector());
        QCOMPARE(QDir::cleanPath(GetPhotoFolder(m_master->north, m_master->northYear)),
                 QDir::cleanPath(m_stick + "/North/2024/photo"));
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 2, "3");
        DbSaveRating(m_master->northYear, m_master->northPanels[0], 1, "5");
        const qint32 leak =
            DbAddDefectQuantity(m_master->northPanels[1], m_master->northYear, "Leak", 1, "ea", 20, 20);
        writeFile(GetPhotoFolder(m_master->north, m_master->northYear) + "leak.jpg", "leak");
        FixturePicture(m_master->northPanels[1], 2, m_master->northYear, "leak.jpg", false);

        // Meanwhile in the office.
        m_master->activate();
        DbSaveRating(m_master->northYear, m_master->northPanels[0], 2, "6");
        const qint32 rust =
            DbAddDefectQuantity(m_master->southPanels[0], m_master->southYear, "Rust", 3, "m", 10, 30);
        writeFile(GetPhotoFolder(m_master->south, m_master->southYear) + "rust.jpg", "rust");
        FixturePicture(m_master->southPanels[0], 1, m_master->southYear, "rust.jpg", false);
        QVERIFY(leak != rust);

        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        QVERIFY(m_prompt->calls.isEmpty());

        // Both media trees agree.
        for (const char* year : {"/North/2024", "/South/2024"})
            QCOMPARE(tree(m_stick + year), tree(m_master->data + year));
        QVERIFY(tree(m_master->data + "/North/2024").contains("photo/leak.jpg"));
        QVERIFY(tree(m_stick + "/South/2024").contains("photo/rust.jpg"));

        // Both databases agree, and hold both sides' work.
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[1], 2), QString("3"));
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[0], 2), QString("6"));
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[0], 1), QString("5"));
        QCOMPARE(Rows("SELECT Description FROM DefectQuantity ORDER BY Description"),
                 (QStringList{"Leak", "Rust", "Spalling"}));
        QCOMPARE(CountRows("ImagePaths"), 4);
        const QString sqldiff = QStandardPaths::findExecutable("sqldiff");
        if (sqldiff.isEmpty()) {
            qWarning("sqldiff not found (Debian package sqlite3-tools): the databases are not compared");
        } else {
            QProcess p;
            p.start(sqldiff, {comparableCopy(m_master->install.dbPath(), m_master->install.file("check-master.db")),
                              comparableCopy(m_replica, m_master->install.file("check-replica.db"))});
            QVERIFY(p.waitForFinished(60000));
            const QByteArray diff = p.readAllStandardOutput() + p.readAllStandardError();
            QVERIFY2(p.exitCode() == 0 && diff.trimmed().isEmpty(), diff.constData());
        }

        // The log: one block per run, each row dated and timed.
        const QStringList records = logRecords(m_master->install.read(kSyncLogName));
        const QRegularExpression row("^" + QRegularExpression::escape(ShortDateText(QDate::currentDate())) +
                                     " \\d\\d:\\d\\d:\\d\\d  [A-Z]+: .*$");
        QCOMPARE(records.count(QString()), 2);
        QVERIFY(records.last().isEmpty());
        for (const QString& r : records)
            QVERIFY2(r.isEmpty() || row.match(r).hasMatch(), qPrintable(r));
        const QStringList second = records.mid(records.indexOf(QString()) + 1);
        auto has = [&](const QString& line) {
            return std::any_of(second.begin(), second.end(), [&](const QString& r) { return r.endsWith(line); });
        };
        QVERIFY(has("  NEW: leak.jpg"));
        QVERIFY(has("  NEW: rust.jpg"));
        QCOMPARE(second.filter("SYS: SYNCHRONIZATION COMPLETED").size(), 4);
        QCOMPARE(second.filter(QRegularExpression("\\d  FROM: ")).size(), 4);
        QVERIFY(m_master->install.read(kSyncLogName).endsWith("\"\r\n\r\n\"\r\n"));
        // The synchronizer's log beside the program: one line per exchange, the second one completed.
        const QStringList exchanges =
            QString::fromUtf8(m_master->install.read(kReplicaLogName)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(exchanges.size(), 2);
        QVERIFY2(exchanges[1].contains("Field.db") && exchanges[1].contains("completed"), qPrintable(exchanges[1]));
        // The grid still shows the run's lines once it is over (the next run clears it).
        QCOMPARE(w->msfReport->rowCount(), second.size() - 1);
        QCOMPARE(w->msfReport->item(w->msfReport->rowCount() - 1, 1)->text(), QString("SYS: SYNCHRONIZATION COMPLETED"));
    }

    // A sync log with no room for the run's records (through the write seam), or one its owner
    // made read-only, keeps its old records whole; the run goes on, and the user learns which
    // file and why.
    void aFullDiskKeepsTheSyncLog_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a full disk") << false << "the disk is full";
        QTest::newRow("a read-only log") << true << kSyncLogName + " is read-only. Ask your administrator for write "
                                                                   "access to %1, or place the synchronization log "
                                                                   "elsewhere and name it in krv.ini (SyncLogFile=)";
    }
    void aFullDiskKeepsTheSyncLog()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        makeReplica();
        auto* w = screen(m_replica);
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        const QByteArray before = m_master->install.read(kSyncLogName);
        QVERIFY(!before.isEmpty());
        m_prompt->calls.clear();
        writeFile(m_master->data + "/North/2024/photo/new.jpg", "new");
        const QString log = m_master->install.file(kSyncLogName);
        if (readOnly) {
            QVERIFY(QFile::setPermissions(log, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            w->cmdSync_Click();
        } else {
            WriteFault fault(kSyncLogName, 100);
            w->cmdSync_Click();
        }
        verifyIdle(w, kSucceeded);
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Error writing to SyncLog\nThe file " + log + " could not be written: " +
                             QString(reason).replace("%1", log) + "."});
        QCOMPARE(m_master->install.read(kSyncLogName), before);
        QVERIFY(tree(m_stick + "/North/2024").contains("photo/new.jpg"));
        QCOMPARE(QDir(m_master->install.folder()).entryList({kSyncLogName + "*"}, QDir::Files | QDir::Hidden),
                 QStringList{kSyncLogName});
    }

    // Installed where only root may write (the database and the media in a folder of the users):
    // neither log beside the program can be written. The run succeeds and each log's refusal is
    // told once, naming the file, why and what to do.
    void aReadOnlyProgramFolderTellsEachLogOnce()
    {
        makeReplica();
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 2, "4");
        writeFile(m_master->data + "/North/2024/photo/new.jpg", "new");
        const QString program = m_master->install.file("program");
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QFile::copy(m_master->install.file("krv.ini"), program + "/krv.ini"));
        // The record of the media trees in the users' folder, as the README tells a site.
        QVERIFY(WriteIniString(program + "/krv.ini", "KRV", "FieldMediaFolder", m_master->install.file("records")));
        SetProgramFolder(program);
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        struct Back {
            QString program, folder;
            ~Back()
            {
                QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                SetProgramFolder(folder);
            }
        } back{program, m_master->install.folder()};
        PermissionsBind bind;
        if (FolderTakesFiles(program))
            QSKIP("the folder's permissions do not bind here");
        auto* w = screen(m_replica);
        for (int run = 0; run < 2; ++run) {
            // A tunnel renamed in the office: the stick's folder follows after the exchange, which
            // adds the run's last records to the log in a block of their own.
            if (run == 1)
                QVERIFY(RenameTunnelAndFolder(m_master->north, "North", "North", "Central").saved());
            m_prompt->calls.clear();
            w->cmdSync_Click();
            verifyIdle(w, kSucceeded);
            // Each with the krv.ini entry that places it elsewhere.
            const auto refused = [&](const QString& what, const QString& key) {
                return " could not be written: the file or its folder is read-only. Ask your administrator for write "
                       "access to the folder " + program + ", or place " + what + " elsewhere and name it in krv.ini (" +
                       key + "=).";
            };
            const QString errLog = "\n\nThe file " + program + "/err.log" + refused("the error log", "ErrorLogFile");
            QStringList told;
            for (const PromptCall& c : m_prompt->calls)
                if (c.title != "Folder does not exist")
                    told << c.text;
            QCOMPARE(told,
                     (QStringList{"Error writing to SyncLog\nThe file " + program + "/" + kSyncLogName +
                                      refused("the synchronization log", "SyncLogFile") + errLog,
                                  "The exchange could not be recorded in the replica log.\nThe file " + program + "/" +
                                      kReplicaLogName + refused("the replica log", "ReplicaLogFile")}));
        }
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[1], 2), QString("4"));
        QVERIFY(tree(m_stick + "/Central/2024").contains("photo/new.jpg"));
        QCOMPARE(w->msfReport->item(w->msfReport->rowCount() - 1, 1)->text(),
                 "RENAME FOLDER: North -> Central (the replica's folder)");
        QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Hidden), QStringList{"krv.ini"});
    }

    // The office's own disk full (the database and both logs beside the program on it): the run
    // ends in one message that names the office's disk by the office file, not one per file that
    // could not be written; the office file and the logs' old records stay whole.
    void aFullOfficeDiskIsOneMessage()
    {
        makeReplica();
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 2, "4");
        SmallDisk office(QFileInfo(gDbPath).size() + 256 * 1024);
        if (!office.isMounted())
            QSKIP(qPrintable(office.why()));
        const QString db = office.file("krv.db");
        gConn.close();
        QVERIFY(QFile::copy(m_master->install.dbPath(), db));
        QVERIFY(QFile::copy(m_master->install.file("krv.ini"), office.file("krv.ini")));
        const QByteArray syncLog = "\"old sync record\"\r\n\"\r\n\r\n\"\r\n";
        const QByteArray replicaLog = "2026-01-01 10:00:00  an older exchange\n";
        WriteFileBytes(office.file(kSyncLogName), syncLog);
        WriteFileBytes(office.file(kReplicaLogName), replicaLog);
        openInstallation(office.path());
        QVERIFY(office.fill(0));
        const QByteArray before = ReadFileBytes(db);

        auto* w = screen(m_replica);
        w->cmdSync_Click();
        verifyIdle(w, kFailed);
        // Besides the questions to make the year folders on the stick.
        QList<PromptCall> told;
        for (const PromptCall& c : m_prompt->calls)
            if (c.title != "Folder does not exist")
                told << c;
        QCOMPARE(told.size(), 1);
        QCOMPARE(told[0].text, kFailed + "\nThe office's disk, which holds " + db + ", is full.");
        QCOMPARE(told[0].icon, MsgIcon::Critical);
        w->Unload();
        gConn.close();
        QCOMPARE(ReadFileBytes(db), before);
        QCOMPARE(ReadFileBytes(office.file(kSyncLogName)), syncLog);
        // The replica log's line fits in its last block, or it is taken back: its old lines stay whole.
        QVERIFY(ReadFileBytes(office.file(kReplicaLogName)).startsWith(replicaLog));
        QCOMPARE(QDir(office.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{kReplicaLogName, kSyncLogName, "filler", "krv.db", "krv.ini"}));
        m_master->activate();
    }

    // The logs on a disk of their own that is full, while the exchange fails for another cause
    // (the replica made read-only once its folders were copied): one message, the exchange's
    // reason and the logs' own.
    void aFullLogDiskBesideAnotherFailureJoinsItsMessage()
    {
        makeReplica();
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 2, "4");
        SmallDisk logs(256 * 1024);
        if (!logs.isMounted())
            QSKIP(qPrintable(logs.why()));
        QVERIFY(QFile::copy(m_master->install.file("krv.ini"), logs.file("krv.ini")));
        const QByteArray syncLog = "\"old sync record\"\r\n\"\r\n\r\n\"\r\n";
        WriteFileBytes(logs.file(kSyncLogName), syncLog);
        SetProgramFolder(logs.path());
        QVERIFY(logs.fill(0));

        auto* w = screen(m_replica);
        for (QCheckBox* tunnel : w->chkSyncTunnel)
            tunnel->setChecked(false);
        w->setTunnelChecked(0, true);
        int passes = 0;
        QString reason;
        connect(w->fsync, &FolderSync::Action, w, [&](const QString&, const QString& message) {
            if (message != "SYNCHRONIZATION COMPLETED" || ++passes != 2)
                return;
            QVERIFY(QFile::setPermissions(m_replica, QFile::ReadOwner | QFile::ReadGroup));
            reason = FileNotWrittenText(m_replica, PlainFileReason(EACCES));
        });
        w->cmdSync_Click();
        QFile::setPermissions(m_replica, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(passes, 2);
        verifyIdle(w, kFailed);
        // The logs' disk is told once, by the first of its files that could not be written.
        QCOMPARE(m_prompt->messages().filter("synchronization failed"),
                 QStringList{kFailed + "\n" + reason + "\nThe file " + logs.file(kSyncLogName) +
                             " could not be written: the disk is full."});
        QCOMPARE(ReadFileBytes(logs.file(kSyncLogName)), syncLog);
        w->Unload();
        SetProgramFolder(m_master->install.folder());
    }

    // Clicks while a run lets events through start nothing, and the window stays; the run
    // ends idle only after its exchange.
    void aRunIsOnePiece()
    {
        makeReplica();
        DbSaveRating(m_master->southYear, m_master->southPanels[1], 1, "2");
        auto* w = screen(m_replica);
        bool sawPasses = false, sawExchange = false, closeLiveInExchange = false, idleInside = false;
        // While the exchange holds the write lock no other window of the program takes input.
        bool modalInExchange = true, modalInPasses = false;
        int exchangeWindows = 0;
        int tries = 0;
        QTimer spy;
        spy.setInterval(0);
        connect(&spy, &QTimer::timeout, w, [&] {
            if (!w->isRunning())
                return;
            const bool exchanging = IsFormLoaded("frmSyncData");
            sawPasses |= !exchanging;
            sawExchange |= exchanging;
            closeLiveInExchange |= w->cmdClose->isEnabled() || (exchanging && w->cmdStop->isEnabled());
            QWidget* modal = QApplication::activeModalWidget();
            if (exchanging)
                modalInExchange &= modal && modal->objectName() == "frmSyncData" &&
                                   modal->windowModality() == Qt::ApplicationModal;
            else
                modalInPasses |= modal != nullptr;
            idleInside |= w->cmdSync->isEnabled() || (!exchanging && !w->cmdStop->isEnabled());
            int n = 0;
            for (QWidget* f : LoadedForms())
                n += f->objectName() == "frmSyncData";
            exchangeWindows = std::max(exchangeWindows, n);
            // A couple of tries are enough (and keep a broken guard from recursing for ever).
            if (!exchanging && tries < 2) {
                ++tries;
                w->cmdSync_Click();
            }
            QTest::mouseClick(w->cmdSync, Qt::LeftButton);
            QTest::mouseClick(w->cmdClose, Qt::LeftButton);
            QVERIFY(!w->Unload());
        });
        spy.start();
        w->cmdSync_Click();
        spy.stop();
        verifyIdle(w, kSucceeded);
        QVERIFY(sawPasses && sawExchange);
        QVERIFY(!closeLiveInExchange && !idleInside);
        QVERIFY(modalInExchange && !modalInPasses);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(exchangeWindows, 1);
        QVERIFY(!IsFormLoaded("frmSyncData"));
        const QStringList records = logRecords(m_master->install.read(kSyncLogName));
        QCOMPARE(records.count(QString()), 1);
        QCOMPARE(records.filter("SYS: SYNCHRONIZATION COMPLETED").size(), 4);
        QCOMPARE(records.filter("Attempt to use object while busy").size(), 0);
        QCOMPARE(QString::fromUtf8(m_master->install.read(kReplicaLogName)).count('\n'), 1);
        QVERIFY(w->Unload());
    }

    // Stop Sync ends the pass in progress, starts no other and skips the exchange; the status bar
    // says the run stopped. Enter pressed during the run (the focus wherever Synchronize left it)
    // does not stop it.
    void stopSyncEndsTheRun()
    {
        makeReplica();
        DbSaveRating(m_master->southYear, m_master->southPanels[1], 1, "2");
        writeFile(m_master->data + "/North/2024/photo/wall.jpg", "wall");
        auto* w = screen(m_replica);
        w->activateWindow();
        w->cmdSync->setFocus();
        bool stopLive = false;
        bool enterStopped = false;
        bool stopFocused = false;
        bool enterTried = false;
        connect(w->fsync, &FolderSync::Action, w, [&](const QString&, const QString&) {
            if (!enterTried && w->isRunning()) {
                enterTried = true;
                stopFocused = w->focusWidget() == w->cmdStop || w->cmdStop->isDefault() ||
                              w->focusWidget() == w->cmdClose || w->cmdClose->isDefault();
                QTest::keyClick(w->focusWidget() ? w->focusWidget() : static_cast<QWidget*>(w), Qt::Key_Return);
                QTest::keyClick(w, Qt::Key_Enter);
                enterStopped = !w->cmdStop->isEnabled() || !w->isVisible();
            }
        });
        // Stopped while crack.jpg is copied to the stick.
        w->fsync->setCopyObserver([&](const QString& name) {
            if (name == "crack.jpg" && w->cmdStop->isEnabled()) {
                QTest::mouseClick(w->cmdStop, Qt::LeftButton);
                stopLive = w->isRunning() && !w->cmdSync->isEnabled() && w->isVisible();
            }
        });
        w->cmdSync_Click();
        QVERIFY(enterTried);
        QVERIFY(!stopFocused);
        QVERIFY(!enterStopped);
        QVERIFY(stopLive);
        verifyIdle(w, "Inspection Replica synchronization stopped: no data was exchanged.  "
                      "Synchronize again to finish it.");
        const QStringList records = logRecords(m_master->install.read(kSyncLogName));
        QCOMPARE(records.filter(QRegularExpression("\\d  FROM: ")).size(), 1);
        QVERIFY(records.at(records.size() - 2).endsWith(kCancelled));
        QVERIFY(records.filter("NEW: wall.jpg").isEmpty());
        QVERIFY(!QFileInfo::exists(m_stick + "/South"));
        // No exchange: the office's rating is not in the replica.
        FieldComputer field(m_replica);
        field.activate();
        QCOMPARE(DbGetRating(m_master->southYear, m_master->southPanels[1], 1), QString());
        m_master->activate();
        QVERIFY(w->Unload());
    }

    // An error ends the run and leaves the screen idle, ready for another run.
    void anErrorReturnsToIdle()
    {
        makeReplica();
        QVERIFY(QDir(m_master->data + "/South/2024").removeRecursively());
        auto* w = screen(m_replica);
        w->cmdSync_Click();
        // The reason is in the window, not only in err.log, and the run is no success.
        const QString why = "The folder " + m_master->data + "/South/2024 does not exist.";
        QCOMPARE(m_prompt->messages().last(), "Error performing the synchronization.\n" + why);
        QVERIFY(m_master->install.read("err.log").contains("frmSyncFS-Error performing the synchronization."));
        verifyIdle(w, kFailed);
        QCOMPARE(w->msfReport->item(w->msfReport->rowCount() - 2, 1)->text(),
                 "ERR: Error performing the synchronization. " + why);
        QVERIFY(m_master->install.read(kSyncLogName).isEmpty());

        // Put back with the picture its row names.
        writeFile(m_master->data + "/South/2024/photo/portal.jpg", "portal");
        m_prompt->calls.clear();
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        QVERIFY(w->Unload());
    }

    void theMasterIsNotItsOwnReplica()
    {
        makeReplica();
        auto* w = screen(m_master->install.dbPath());
        w->cmdSync_Click();
        QCOMPARE(m_prompt->messages(), QStringList{"The selected database file is the master database itself.\n"
                                                   "Data synchronization was not performed."});
        verifyIdle(w, kFailed);
        QCOMPARE(gridLines(w).size(), 2);  // why, and that it failed
        QVERIFY(!QFileInfo::exists(m_master->install.file("North")));
        QVERIFY(w->Unload());
    }

    // A replica of another set (a second installation with the same tunnel names) is refused
    // before any folder pass: no photo of the office is replaced and none is added.
    void aReplicaOfAnotherSetChangesNothing()
    {
        makeReplica();
        const QString other = m_master->install.file("other.db");
        QVERIFY(CreateTunnelDatabase(other));
        const QString stranger = m_stick + "/Other.db";
        {
            Varnock::Synchronizer s;
            s.setDatabaseName(other);
            s.setRunning(true);
            s.MakeReplica(stranger);
            s.setRunning(false);
        }
        writeFile(m_stick + "/North/2024/photo/crack.jpg", "another crack", kPhotoTime.addDays(30));
        writeFile(m_stick + "/North/2024/photo/extra.jpg", "extra", kPhotoTime.addDays(30));
        const auto office = tree(m_master->data), stick = tree(m_stick + "/North");
        auto* w = screen(stranger);
        w->cmdSync_Click();
        QCOMPARE(m_prompt->messages(), QStringList{kNotMemberOfSet});
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Warning);
        verifyIdle(w, kFailed);
        QCOMPARE(gridLines(w).size(), 2);  // why, and that it failed
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(tree(m_stick + "/North"), stick);
        QVERIFY(m_master->install.read(kSyncLogName).isEmpty());
        QVERIFY(w->Unload());
    }

    // A tunnel or year folder on the stick that is a link to another place is not followed:
    // nothing comes from there and nothing goes there. The office's rows name a photo of that year
    // that could not be carried, so the run fails before anything is copied or exchanged, saying
    // which folder to replace; once it is a real folder the next run carries both tunnels.
    void aLinkOnTheStickIsNotFollowed_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::newRow("tunnel folder") << "/North" << "/elsewhere";
        QTest::newRow("year folder") << "/North/2024" << "/elsewhere/2024";
    }
    void aLinkOnTheStickIsNotFollowed()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        makeReplica();
        const QString elsewhere = m_master->install.file("elsewhere");
        writeFile(elsewhere + "/2024/photo/planted.jpg", "planted");
        writeFile(elsewhere + "/2024/photo/crack.jpg", "not the crack", kPhotoTime.addDays(30));
        QDir().mkpath(QFileInfo(m_stick + link).path());
        QVERIFY(QFile::link(m_master->install.file(target.mid(1)), m_stick + link));
        writeFile(m_stick + "/South/2024/photo/field.jpg", "field");
        const auto office = tree(m_master->data), outside = tree(elsewhere);
        auto* w = screen(m_replica);
        w->cmdSync_Click();
        QCOMPARE(m_prompt->calls.size(), 1);
        const QString told = m_prompt->calls[0].text;
        QVERIFY2(told.contains("no data exchanged") &&
                     told.contains("The folder " + QDir::toNativeSeparators(m_stick + link) +
                                   " is a link to another place") &&
                     told.contains("Replace the link by a real folder"),
                 qPrintable(told));
        verifyIdle(w, kFailed);
        QCOMPARE(logRecords(m_master->install.read(kSyncLogName))
                     .filter(QRegularExpression("ERR: .*" + link + " is a link to another place"))
                     .size(),
                 1);
        // Nothing copied: the office's tree holds what it held, its tunnel folders now marked.
        auto officeNow = tree(m_master->data);
        officeNow.removeIf([](const auto& it) { return it.key().endsWith("/.krv-tunnel"); });
        QCOMPARE(officeNow, office);
        QCOMPARE(tree(elsewhere), outside);

        // Replaced by a real folder: both tunnels go both ways, and nothing reaches the link's target.
        QVERIFY(QFile::remove(m_stick + link));
        QVERIFY(QDir().mkpath(m_stick + "/North/2024"));
        m_prompt->calls.clear();
        w->cmdSync_Click();
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyIdle(w, kSucceeded);
        QVERIFY(tree(m_master->data + "/South/2024").contains("photo/field.jpg"));
        QCOMPARE(tree(m_stick + "/North/2024"), tree(m_master->data + "/North/2024"));
        QCOMPARE(tree(elsewhere), outside);
        QVERIFY(w->Unload());
    }

    // Without a replica of this set nothing is copied either way: no foreign photo comes in, no
    // office photo is replaced, and the message comes first.
    void noFileIsCopiedWithoutAReplicaOfTheSet_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        const QString notFound = "The selected database file can not be found on the system.\n"
                                 "Data synchronization can not be performed.";
        QTest::newRow("a typo") << "/gone.db" << notFound << "Ready";
        QTest::newRow("a folder") << "/North" << notFound << "Ready";
        QTest::newRow("no path") << "" << "No inspection replica database is selected.\n"
                                          "Data synchronization can not be performed." << "Ready";
        // A file that cannot be read whole as a database is damaged, never foreign: a stick that
        // holds field work is not thrown away for it.
        const QString damaged = "The replica file %1 is damaged (cut short or not a database); nothing was exchanged.";
        QTest::newRow("a text file") << "/notes.db" << damaged << kFailed;
        QTest::newRow("a replica cut short") << "/Cut.db" << damaged << kFailed;
        QTest::newRow("a tunnel database that is no replica") << "/plain.db" << kNotMemberOfSet << kFailed;
        // A pipe planted where SQLite keeps the replica's journal would hold the run in open() for good.
        QTest::newRow("a pipe at the replica's journal") << "/Piped.db" << "SIDE" << kFailed;
        QTest::newRow("a replica another program holds")
            << "/Field.db" << "The selected database file is in use by another program.\n"
                              "Data synchronization was not performed." << kFailed;
    }
    void noFileIsCopiedWithoutAReplicaOfTheSet()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(QString, status);
        writeFile(m_stick + "/North/2024/photo/crack.jpg", "another crack", kPhotoTime.addDays(30));
        writeFile(m_stick + "/North/2024/photo/extra.jpg", "extra", kPhotoTime.addDays(30));
        writeFile(m_stick + "/notes.db", "Minutes of the meeting\n");
        QVERIFY(CreateTunnelDatabase(m_stick + "/plain.db"));
        std::unique_ptr<Connection> locker;
        if (path == "/Field.db") {
            makeReplica();
            locker = std::make_unique<Connection>("tst-locker");
            locker->open(m_replica);
            locker->exec("BEGIN EXCLUSIVE");
        } else if (path == "/Piped.db") {
            makeReplica();
            QVERIFY(QFile::rename(m_replica, m_stick + path));
            QCOMPARE(::mkfifo(QFile::encodeName(m_stick + path + "-journal").constData(), 0600), 0);
            message = "The selected database file can not be used.  " + DatabaseSideFileProblem(m_stick + path) +
                      "\nData synchronization was not performed.";
            QVERIFY(message.contains(m_stick + path + "-journal is a named pipe"));
        } else if (path == "/Cut.db") {
            // Pulled out half way through its copy onto the stick.
            makeReplica();
            QVERIFY(QFile::rename(m_replica, m_stick + path));
            QFile cut(m_stick + path);
            QVERIFY(cut.resize(cut.size() / 2));
        }
        if (message.contains("%1"))
            message = message.arg(m_stick + path);
        const QByteArray replicaLog = m_master->install.read(kReplicaLogName);
        const auto office = tree(m_master->data), stick = tree(m_stick);
        auto* w = screen(path.isEmpty() ? QString() : m_stick + path);
        w->cmdSync_Click();
        QCOMPARE(m_prompt->messages(), QStringList{message});
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Warning);
        verifyIdle(w, status);
        QCOMPARE(gridLines(w).size(), status == kFailed ? 2 : 0);
        if (status == kFailed)
            QCOMPARE(gridLines(w)[0], "ERR:   - " + message.section('\n', 0, 0));
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(tree(m_stick), stick);
        QVERIFY(!QFileInfo::exists("North"));  // nothing beside the working folder either
        QVERIFY(m_master->install.read(kSyncLogName).isEmpty());
        QCOMPARE(m_master->install.read(kReplicaLogName), replicaLog);
        QVERIFY(w->Unload());
    }

    // A replica the exchange would refuse is refused before any file is copied, and the grid, the
    // status and the message tell the same failure.
    void aReplicaTheExchangeRefusesCopiesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a copy of the office database") << "copy";
        QTest::newRow("a read-only office database") << "read-only";
    }
    void aReplicaTheExchangeRefusesCopiesNothing()
    {
        QFETCH(QString, how);
        makeReplica();
        QString replica = m_replica, reason;
        if (how == "copy") {
            replica = m_stick + "/Copy.db";
            QVERIFY(QFile::copy(m_master->install.dbPath(), replica));
            reason = "The selected database file " + replica + " is a copy of the office database, not a replica of "
                     "it: the two cannot be synchronized.";
        } else {
            QVERIFY(QFile::setPermissions(m_master->install.dbPath(), QFile::ReadOwner | QFile::ReadGroup));
            reason = FileNotWrittenText(m_master->install.dbPath(), PlainFileReason(EACCES));
        }
        writeFile(m_stick + "/North/2024/photo/field.jpg", "field");
        const auto office = tree(m_master->data), stick = tree(m_stick);
        auto* w = screen(replica);
        w->cmdSync_Click();
        QFile::setPermissions(m_master->install.dbPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY2(m_prompt->messages()[0].startsWith("Inspection Replica synchronization failed: no file was copied "
                                                    "and no data exchanged.\n" + reason),
                 qPrintable(m_prompt->messages()[0]));
        verifyIdle(w, kFailed);
        QCOMPARE(gridLines(w), (QStringList{"ERR:   - " + reason.section('\n', 0, 0),
                                            "SYS: SYNCHRONIZATION FAILED: " + kFailed}));
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(tree(m_stick), stick);
        QVERIFY(m_master->install.read(kSyncLogName).isEmpty());
        QVERIFY(w->Unload());
    }

    // An exchange refused after the folder passes (the office's database made read-only meanwhile)
    // ends the grid and the sync log with the failure the status and the message tell; the
    // reason is in err.log too.
    void aRefusedExchangeEndsTheGridAsFailed()
    {
        makeReplica();
        auto* w = screen(m_replica);
        int passes = 0;
        QString reason;
        connect(w->fsync, &FolderSync::Action, w, [&](const QString&, const QString& message) {
            if (message != "SYNCHRONIZATION COMPLETED" || ++passes != 4)
                return;
            QFile::setPermissions(m_master->install.dbPath(), QFile::ReadOwner | QFile::ReadGroup);
            reason = FileNotWrittenText(m_master->install.dbPath(), PlainFileReason(EACCES));
        });
        w->cmdSync_Click();
        QFile::setPermissions(m_master->install.dbPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(passes, 4);
        QCOMPARE(m_prompt->messages().last(), kFailed + "\n" + reason);
        verifyIdle(w, kFailed);
        const QStringList grid = gridLines(w);
        QCOMPARE(grid.mid(grid.size() - 2),
                 (QStringList{"ERR:   - " + reason, "SYS: SYNCHRONIZATION FAILED: " + kFailed}));
        const QStringList records = logRecords(m_master->install.read(kSyncLogName));
        QCOMPARE(records.count(QString()), 1);
        QVERIFY(records.at(records.size() - 2).endsWith("SYS: SYNCHRONIZATION FAILED: " + kFailed));
        QVERIFY(QString::fromUtf8(m_master->install.read("err.log")).contains(reason));
        // Writable again: the next run completes it.
        m_prompt->calls.clear();
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        QVERIFY(w->Unload());
    }

    // The stick pulled out (its folder gone or moved away) during the passes: the run says so with
    // what to do, in the message, the grid's last lines and err.log alike; no copy that was not made
    // is shown as made, no folder is made again where the stick was, and nothing is exchanged.
    // Back in place, the next run completes it.
    void aStickPulledOutIsToldAsSuch_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("its folder removed") << "removed";
        QTest::newRow("its folder moved away") << "moved";
    }
    void aStickPulledOutIsToldAsSuch()
    {
        QFETCH(QString, how);
        const bool removed = how == "removed";
        makeReplica();
        for (int i = 1; i <= 8; ++i)
            writeFile(m_master->data + QStringLiteral("/North/2024/photo/wall%1.jpg").arg(i), QByteArray(4096, char('a' + i)));
        const QString away = m_stick + "-away";
        auto* w = screen(m_replica);
        bool pulled = false;
        int promptsBefore = 0;
        connect(w->fsync, &FolderSync::Action, w, [&](const QString&, const QString& message) {
            // The first pass to the stick has opened its photo folder.
            if (pulled || message != "--/photo" || !w->fsync->toFolder().startsWith(m_stick + "/"))
                return;
            pulled = true;
            promptsBefore = int(m_prompt->calls.size());
            QVERIFY(removed ? QDir(m_stick).removeRecursively() : QDir().rename(m_stick, away));
        });
        w->cmdSync_Click();
        QVERIFY(pulled);
        const QString gone = "The replica's folder " + m_stick + " is no longer there (the stick was pulled out, or the folder was moved or removed "
                             "during the run). No data was exchanged.";
        // One message after the stick went: what happened and what to do.
        QCOMPARE(m_prompt->calls.size(), promptsBefore + 1);
        QCOMPARE(m_prompt->messages().last(),
                 kFailed + "\n" + gone + "\nPlug the stick back in, or check the folder, and synchronize again: the "
                                         "copies not made are made then.");
        verifyIdle(w, kFailed);
        const QStringList grid = gridLines(w);
        QCOMPARE(grid.mid(grid.size() - 2), (QStringList{"ERR:   - " + gone, "SYS: SYNCHRONIZATION FAILED: " + kFailed}));
        QVERIFY(grid.filter("Path/File access error").isEmpty());
        QVERIFY(QString::fromUtf8(m_master->install.read("err.log")).contains(gone));
        // Every copy the grid shows as made is there, where the stick's folder is now.
        QString top, to;
        int made = 0;
        for (const QString& line : grid) {
            if (line.startsWith("TO: "))
                top = to = line.mid(4);
            else if (line.startsWith("SUBF: --"))
                to = top + line.mid(8);
            else if (line.startsWith("NEW: ") || line.startsWith("REPL: ")) {
                QString file = to + "/" + line.section(": ", 1);
                if (file.startsWith(m_stick + "/"))
                    file.replace(0, m_stick.size(), away);
                QVERIFY2(QFileInfo::exists(file), qPrintable(line + " in " + file));
                ++made;
            }
        }
        // Seen on a screen: KRV_WINDOW_SHOTS=<folder> keeps a picture of it (under Xvfb, the screen's).
        if (const QString shots = qEnvironmentVariable("KRV_WINDOW_SHOTS"); !shots.isEmpty() && w->screen()) {
            const QSize size = w->screen()->size();
            w->raise();
            QTest::qWait(500);  // painted as the run left it
            w->screen()->grabWindow(0).save(QDir(shots).filePath(
                QStringLiteral("frmSyncFS-pulled-%1x%2.png").arg(size.width()).arg(size.height())));
        }
        if (removed) {
            QVERIFY(!QFileInfo::exists(m_stick));
            QCOMPARE(grid.filter(QRegularExpression("^ERR:   - wall\\d.jpg not copied: ")).size(), 8);
        } else {
            QVERIFY(!QFileInfo::exists(m_stick));
            QVERIFY(made >= 9);
            QVERIFY(QDir().rename(away, m_stick));
            m_prompt->calls.clear();
            w->cmdSync_Click();
            verifyIdle(w, kSucceeded);
            QCOMPARE(tree(m_stick + "/North/2024"), tree(m_master->data + "/North/2024"));
        }
        QVERIFY(w->Unload());
    }

    // A rating changed on both sides is settled by the master's priority, and the status says how
    // many were; the next exchange, which settles none, says none.
    void conflictsAreTold_data()
    {
        QTest::addColumn<int>("both");  // ratings changed on both sides
        QTest::addColumn<QString>("status");
        QTest::newRow("different ratings") << 0 << kSucceeded;
        QTest::newRow("one rating") << 1 << "Inspection Replica synchronization succeeded with 1 conflict.";
        QTest::newRow("three ratings") << 3 << "Inspection Replica synchronization succeeded with 3 conflicts.";
    }
    void conflictsAreTold()
    {
        QFETCH(int, both);
        QFETCH(QString, status);
        makeReplica();
        struct Key {
            qint32 panel, element;
        };
        const QVector<Key> keys{{m_master->northPanels[0], 1}, {m_master->northPanels[0], 2},
                                {m_master->northPanels[1], 1}, {m_master->northPanels[1], 2}};
        // The field changes the first ratings; the office the same ones, or with none in common the last.
        const QVector<int> fieldRows = both > 0 ? QVector<int>{0, 1, 2}.mid(0, both) : QVector<int>{0};
        const QVector<int> officeRows = both > 0 ? fieldRows : QVector<int>{3};
        FieldComputer field(m_replica);
        field.activate();
        for (int i : fieldRows)
            DbSaveRating(m_master->northYear, keys[i].panel, keys[i].element, "3");
        m_master->activate();
        for (int i : officeRows)
            DbSaveRating(m_master->northYear, keys[i].panel, keys[i].element, "4");

        auto* w = screen(m_replica);
        w->cmdSync_Click();
        verifyIdle(w, status);
        for (int i = 0; i < both; ++i)
            QCOMPARE(DbGetRating(m_master->northYear, keys[i].panel, keys[i].element), QString("4"));
        if (both == 0) {
            QCOMPARE(DbGetRating(m_master->northYear, keys[0].panel, keys[0].element), QString("3"));
            QCOMPARE(DbGetRating(m_master->northYear, keys[3].panel, keys[3].element), QString("4"));
        }
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        QVERIFY(w->Unload());
    }

    // A link anywhere below a year folder, on the stick or in the office, a folder or a file, is
    // skipped with its line in the grid and the log; where no row names a file behind it the rest
    // of both passes and the exchange go on.
    void aLinkBelowTheYearFolderIsSkipped_data()
    {
        QTest::addColumn<bool>("onStick");
        QTest::addColumn<QString>("link");  // below the tunnel's folder
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("lines");  // one for each pass that meets it
        QTest::newRow("year's photo folder on the stick") << true << "/2024/photo" << true << 2;
        QTest::newRow("folder deeper on the stick") << true << "/2024/photo/old" << true << 2;
        QTest::newRow("file on the stick") << true << "/2024/photo/planted.jpg" << false << 1;
        QTest::newRow("folder in the office") << false << "/2024/sketch" << true << 2;
        QTest::newRow("file in the office") << false << "/2024/photo/linked.jpg" << false << 1;
    }
    void aLinkBelowTheYearFolderIsSkipped()
    {
        QFETCH(bool, onStick);
        QFETCH(QString, link);
        QFETCH(bool, folder);
        QFETCH(int, lines);
        makeReplica();
        writeFile(m_master->data + "/North/2024/photo/old/old.jpg", "old");
        auto* w = screen(m_replica);
        w->cmdSync_Click();  // lays the year folders out on the stick
        verifyIdle(w, kSucceeded);
        m_prompt->calls.clear();

        const QString elsewhere = m_master->install.file("elsewhere");
        writeFile(elsewhere + "/planted.jpg", "planted");
        writeFile(elsewhere + "/crack.jpg", "not the crack", kPhotoTime.addDays(30));
        const QString at = (onStick ? m_stick : m_master->data) + "/North" + link;
        if (folder)
            QVERIFY(QDir(at).removeRecursively());
        QVERIFY(QFile::link(folder ? elsewhere : elsewhere + "/planted.jpg", at));
        // Work on both sides that must still travel.
        writeFile(m_stick + "/North/2024/video/field.avi", "field", kPhotoTime.addDays(1));
        writeFile(m_master->data + "/North/2024/video/office.avi", "office", kPhotoTime.addDays(1));
        FieldComputer field(m_replica);
        field.activate();
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 2, "2");
        m_master->activate();
        const auto outside = tree(elsewhere);
        // The stick's media, without the replica, which the exchange changes.
        auto media = [&] {
            auto files = tree(m_stick);
            files.remove("Field.db");
            return files;
        };
        auto office = tree(m_master->data), stick = media();

        w->cmdSync_Click();
        QCOMPARE(tree(elsewhere), outside);
        if (link == "/2024/photo" && onStick) {
            // The stick's photo folder leads elsewhere, and a row names the office's crack.jpg in
            // it: the run stops before anything is copied or exchanged, saying what to do.
            verifyIdle(w, kFailed);
            QCOMPARE(m_prompt->messages().size(), 1);
            QVERIFY2(m_prompt->messages()[0].contains("The folder " + QDir::toNativeSeparators(at) +
                                                      " is a link to another place") &&
                         m_prompt->messages()[0].contains("Replace the link by a real folder"),
                     qPrintable(m_prompt->messages()[0]));
            QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[1], 2), QString("7"));
            QCOMPARE(tree(m_master->data), office);
            QCOMPARE(media(), stick);
            QVERIFY(w->Unload());
            return;
        }
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyIdle(w, kSucceeded);
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[1], 2), QString("2"));
        office.insert("North/2024/video/field.avi", stick.value("North/2024/video/field.avi"));
        stick.insert("North/2024/video/office.avi", office.value("North/2024/video/office.avi"));
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(media(), stick);
        QVERIFY(office.value("North/2024/video/field.avi").startsWith("5 "));
        QVERIFY(stick.value("North/2024/video/office.avi").startsWith("6 "));
        const QStringList records = logRecords(m_master->install.read(kSyncLogName));
        const QStringList linkLines = records.filter(QRegularExpression("LINK: "));
        QCOMPARE(linkLines.size(), lines);
        for (const QString& line : linkLines)
            QVERIFY2(line.endsWith("/North" + link), qPrintable(line));
        QCOMPARE(records.filter("SYS: SYNCHRONIZATION COMPLETED").size(), 4 + 4);
        QVERIFY(w->Unload());
    }

    // A replica the field computer left with an unfinished write (a flat battery) is recovered
    // when it is looked at: it is a member of the set, and its committed work comes back while the
    // unfinished write does not.
    void aReplicaLeftByACrashIsAMemberAndExchanges()
    {
        makeReplica();
        FieldComputer field(m_replica);
        field.activate();
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 1, "2");
        gConn.close();
        QString why;
        QVERIFY2(LeaveInterruptedWrite(m_replica,
                                       {"UPDATE Ratings SET Rating = '9'", "DELETE FROM DefectQuantity"}, &why),
                 qPrintable(why));
        QVERIFY(QFileInfo::exists(m_replica + "-journal"));
        m_master->activate();

        auto* w = screen(m_replica);
        w->cmdSync_Click();
        // Only the questions to make the year folders on the stick.
        for (const PromptCall& c : m_prompt->calls)
            QVERIFY2(c.title == "Folder does not exist", qPrintable(c.text));
        verifyIdle(w, kSucceeded);
        QVERIFY(!QFileInfo::exists(m_replica + "-journal"));
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[1], 1), QString("2"));
        QCOMPARE(DbGetRating(m_master->northYear, m_master->northPanels[0], 1), QString("7"));
        QCOMPARE(CountRows("DefectQuantity"), 1);
        QVERIFY(w->Unload());
    }

    // The same replica on a write-protected stick cannot be put back: the message says why, and
    // nothing is copied or exchanged.
    void aReplicaLeftByACrashOnAWriteProtectedStick()
    {
        makeReplica();
        gConn.close();
        QString why;
        QVERIFY2(LeaveInterruptedWrite(m_replica, {"DELETE FROM Ratings"}, &why), qPrintable(why));
        m_master->activate();
        const QByteArray stickPath = QFile::encodeName(m_stick);
        if (::mount(stickPath.constData(), stickPath.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("a read-only folder cannot be mounted here (needs root)");
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{stickPath};
        QVERIFY(::mount(nullptr, stickPath.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        const auto office = tree(m_master->data), stick = tree(m_stick);

        auto* w = screen(m_replica);
        w->cmdSync_Click();
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY2(m_prompt->messages()[0].startsWith("The selected database file can not be used.") &&
                     m_prompt->messages()[0].contains("the disk that holds it is read-only. Use a disk that may be "
                                                      "written (a memory stick may have a lock switch)."),
                 qPrintable(m_prompt->messages()[0]));
        verifyIdle(w, kFailed);
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(tree(m_stick), stick);
        QVERIFY(QFileInfo::exists(m_replica + "-journal"));
        QVERIFY(w->Unload());
    }

    // A whole replica on a write-protected stick: neither its folders nor its exchange can be
    // written, and the failure says why, not only the error log.
    void aWriteProtectedStickIsNamed_data()
    {
        QTest::addColumn<bool>("folders");  // the tunnels' folders checked, or the exchange alone
        QTest::newRow("folders") << true;
        QTest::newRow("exchange") << false;
    }
    void aWriteProtectedStickIsNamed()
    {
        QFETCH(bool, folders);
        makeReplica();
        DbSaveRating(m_master->northYear, m_master->northPanels[0], 1, "4");
        const QByteArray stickPath = QFile::encodeName(m_stick);
        if (::mount(stickPath.constData(), stickPath.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("a read-only folder cannot be mounted here (needs root)");
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{stickPath};
        QVERIFY(::mount(nullptr, stickPath.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        auto* w = screen(m_replica);
        if (!folders)
            for (QCheckBox* tunnel : w->chkSyncTunnel)
                tunnel->setChecked(false);
        w->cmdSync_Click();
        // Refused before anything is written on either side, with what to do.
        verifyIdle(w, kFailed);
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Inspection Replica synchronization failed: no file was copied and no data exchanged.\n"
                             "The disk holding " + m_replica + " is read-only. Use a disk that may be written (a "
                             "memory stick may have a lock switch)."});
        QVERIFY(w->Unload());
    }

    void rowsYearsAndBrowsing()
    {
        FixturePeriod(m_master->north, 2019);
        auto* w = new frmSyncFS;
        QCOMPARE(w->chkSyncTunnel.size(), 2);
        QCOMPARE(w->lblSyncTunnel[1]->text(), QString("South"));
        QCOMPARE(w->cboInspPD[0]->count(), 2);
        QCOMPARE(w->cboInspPD[0]->currentText(), QString("2019"));
        QVERIFY(!w->cboInspPD[0]->isEnabled());
        QVERIFY(w->VScroll1->isHidden());
        emit w->lblSyncTunnel[0]->clicked();
        QVERIFY(w->chkSyncTunnel[0]->isChecked() && w->cboInspPD[0]->isEnabled());
        w->cmdSelectNone_Click();
        QVERIFY(!w->chkSyncTunnel[0]->isChecked() && !w->cboInspPD[0]->isEnabled());

        m_prompt->answerText(m_stick + "/Field.mdb");
        w->cmdBrowse_Click();
        QCOMPARE(m_prompt->calls.last().title, QString("Invalid File"));
        QCOMPARE(m_prompt->calls.last().icon, MsgIcon::Warning);
        QCOMPARE(w->txtRepDB->text(), QString());
        m_prompt->answerText(m_stick + "/Field.db");
        w->cmdBrowse_Click();
        QCOMPARE(w->txtRepDB->text(), m_stick + "/Field.db");
        QCOMPARE(m_prompt->calls.last().filter, QString("Tunnel Database Files (*.db)"));
        m_prompt->answerCancel();
        w->cmdBrowse_Click();
        QCOMPARE(w->txtRepDB->text(), m_stick + "/Field.db");
        w->Unload();

        // Many tunnels overflow the viewport: the bar moves the rows.
        for (int i = 0; i < 12; ++i)
            FixtureTunnel(QStringLiteral("Spur %1").arg(i));
        w = new frmSyncFS;
        QVERIFY(!w->VScroll1->isHidden());
        const int max = TwipsToPixels(13 * 350 + 300) - w->picContainer->height();
        QCOMPARE(w->VScroll1->maximum(), max);
        QCOMPARE(w->VScroll1->pageStep(), max / 5);
        w->VScroll1->setValue(20);
        QCOMPARE(w->picSync->y(), -20);
        w->Unload();

        gConn.exec("DELETE FROM InspectionPeriod");
        gConn.exec("DELETE FROM Tunnels");
        w = new frmSyncFS;
        QVERIFY(w->chkSyncTunnel.isEmpty());
        QVERIFY(!w->cmdSelectAll->isEnabled() && !w->cmdSelectNone->isEnabled());
        w->Unload();
    }

    // The set-up window's Replication commands open the windows once they are registered.
    void theSetUpWindowOpensThem()
    {
        auto* s = new frmSystem;
        s->show();
        QVERIFY(s->mnuCreateRep->isEnabled() && s->mnuSyncFS->isEnabled());
        s->mnuSyncFS->trigger();
        s->mnuSyncFS->trigger();
        int screens = 0;
        for (QWidget* f : LoadedForms())
            screens += f->objectName() == "frmSyncFS" && f->isVisible();
        QCOMPARE(screens, 1);
        // The replica is made while the set-up window is open on the master.
        bool modal = false;
        QString status;
        QTimer::singleShot(0, [&] {
            for (QWidget* f : LoadedForms())
                if (auto* c = qobject_cast<frmCreateReplica*>(f)) {
                    modal = c->isModal() && c->isVisible();
                    c->setDirPath(m_stick);
                    c->txtFileName->setText("Office.db");
                    QTest::mouseClick(c->cmdCreateRep, Qt::LeftButton);
                    status = c->lblStatus->text();
                    QTest::mouseClick(c->cmdCancel, Qt::LeftButton);
                }
        });
        s->mnuCreateRep->trigger();
        QVERIFY(modal);
        QCOMPARE(status, "Replica creation complete: Office.db in " + m_stick + ".");
        QVERIFY(!GetReplicaId(m_stick + "/Office.db").isEmpty());
        QVERIFY(!IsFormLoaded("frmCreateReplica"));
    }

    // The README's road on the demo installation, as a new user follows it: a replica under the
    // proposed name, the media and the pictures taken out, a rating changed and a photo attached
    // in the field with the program's own windows, another rating changed in the office, and all
    // brought back: the two databases hold the same user data and the media trees are equal.
    void theDemoGoesToTheFieldAndBack()
    {
        const QString demo = m_master->install.file("demo");
        QString error;
        QVERIFY2(MakeDemoInstallation(demo, &error), qPrintable(error));
        auto office = [&] { openInstallation(demo); };
        office();
        // Step 2: Create Inspection Replica with the proposed name.
        auto* c = new frmCreateReplica;
        c->setDirPath(m_stick);
        c->cmdCreateRep_Click();
        QCOMPARE(c->lblStatus->text(),
                 "Replica creation complete: " + c->txtFileName->text() + " in " + m_stick + ".");
        m_replica = m_stick + "/" + c->txtFileName->text();
        c->Unload();
        QVERIFY(QFileInfo(m_replica).isFile());
        QVERIFY(!QFileInfo(m_replica).fileName().contains(' '));

        // Step 3: the year folders go out, then the pictures, with the README's command.
        auto* w = screen(m_replica);
        for (QComboBox* years : w->cboInspPD)
            years->setCurrentIndex(years->findText("2026"));
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        const RowSet tunnels = gConn.query("SELECT TunnelID, TunnelName FROM Tunnels");
        QCOMPARE(w->chkSyncTunnel.size(), tunnels.count());
        for (int r = 0; r < tunnels.count(); ++r) {
            const QString year = "/" + tunnels.value(r, "TunnelName").toString() + "/2026";
            QCOMPARE(tree(m_stick + year), tree(IniGetSystemPath() + year));
        }
        QProcess cp;
        cp.setWorkingDirectory(IniGetSystemPath());
        cp.start("bash", {"-c", "find . -maxdepth 2 -type f -exec cp --parents -t \"$0\"/ {} +", m_stick});
        QVERIFY(cp.waitForFinished(30000));
        QVERIFY2(cp.exitCode() == 0, cp.readAllStandardError().constData());
        // The replica's log tells of that first exchange.
        QVERIFY(QString::fromUtf8(m_master->install.read("demo/" + kReplicaLogName)).contains("completed"));

        const RowSet rated = gConn.query("SELECT r.InspectionID, r.PanelID, r.ElementID, p.TunnelID FROM Ratings r "
                                         "JOIN InspectionPeriod i ON i.InspectionID = r.InspectionID "
                                         "JOIN Panels p ON p.PanelID = r.PanelID "
                                         "WHERE i.InspectionYear = 2026 ORDER BY r.rowid LIMIT 2");
        QCOMPARE(rated.count(), 2);
        auto key = [&](int row, const char* column) { return rated.toInt(row, column); };
        auto other = [](const QString& v) { return v == "0" ? QString("9") : QString("0"); };
        const QString fieldBefore = DbGetRating(key(0, "InspectionID"), key(0, "PanelID"), key(0, "ElementID"));
        const QString officeBefore = DbGetRating(key(1, "InspectionID"), key(1, "PanelID"), key(1, "ElementID"));

        // Step 4: the field installation finds its map and pictures, and works on the replica.
        FieldComputer field(m_replica);
        field.activate();
        const RowSet system = DbGetSystem();
        QVERIFY(QFileInfo(IniGetSystemPath() + system.value(0, "SystemPicture").toString()).isFile());
        for (int r = 0; r < tunnels.count(); ++r) {
            const qint32 id = tunnels.toInt(r, "TunnelID");
            QVERIFY(QFileInfo(GetTunnelFolder(id) + DbGetTunnelPicture(id)).isFile());
        }
        DbSaveRating(key(0, "InspectionID"), key(0, "PanelID"), key(0, "ElementID"), other(fieldBefore));
        const QString shot = m_master->install.file("camera/field_shot.jpg");
        {
            QImage photo(32, 24, QImage::Format_RGB32);
            photo.fill(Qt::darkGreen);
            QVERIFY(QDir().mkpath(QFileInfo(shot).path()));
            QVERIFY(photo.save(shot, "JPG"));
            QFile f(shot);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
        }
        auto* img = new frmImgInput;
        img->Load(key(0, "TunnelID"), key(0, "PanelID"), key(0, "ElementID"), key(0, "InspectionID"), false);
        m_prompt->calls.clear();
        m_prompt->answerText(shot);
        m_prompt->answer(MsgAnswer::Yes);
        img->cmdCopy->click();
        QCOMPARE(m_prompt->messages().last(), QString("The photo has been stored."));
        img->Unload();
        const QString fieldPhoto = GetPhotoFolder(key(0, "TunnelID"), key(0, "InspectionID")) + "field_shot.jpg";
        QVERIFY(QFileInfo(fieldPhoto).isFile());

        // Meanwhile the office changes another rating.
        office();
        DbSaveRating(key(1, "InspectionID"), key(1, "PanelID"), key(1, "ElementID"), other(officeBefore));

        // Step 5: brought back.
        m_prompt->calls.clear();
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(DbGetRating(key(0, "InspectionID"), key(0, "PanelID"), key(0, "ElementID")), other(fieldBefore));
        QCOMPARE(DbGetRating(key(1, "InspectionID"), key(1, "PanelID"), key(1, "ElementID")), other(officeBefore));
        QVERIFY(QFileInfo(GetPhotoFolder(key(0, "TunnelID"), key(0, "InspectionID")) + "field_shot.jpg").isFile());
        for (int r = 0; r < tunnels.count(); ++r) {
            const QString year = "/" + tunnels.value(r, "TunnelName").toString() + "/2026";
            QCOMPARE(tree(m_stick + year), tree(IniGetSystemPath() + year));
        }
        const QString sqldiff = QStandardPaths::findExecutable("sqldiff");
        QVERIFY2(!sqldiff.isEmpty(), "sqldiff (Debian package sqlite3-tools, installed by scripts/setup.sh) is missing");
        QProcess p;
        p.start(sqldiff, {comparableCopy(demo + "/krv.db", m_master->install.file("check-master.db")),
                          comparableCopy(m_replica, m_master->install.file("check-replica.db"))});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray diff = p.readAllStandardOutput() + p.readAllStandardError();
        QVERIFY2(p.exitCode() == 0 && diff.trimmed().isEmpty(), diff.constData());
        QVERIFY(w->Unload());
    }

    // The same panel rated in the field and in the office through rating entry: each side's Save
    // rewrites the whole tab, yet only the values each side changed count as changes, so both
    // sides' work arrives in both files without a conflict.
    void ratingsChangedOnEachSideMeetWithoutConflict()
    {
        const QString demo = m_master->install.file("demo");
        QString error;
        QVERIFY2(MakeDemoInstallation(demo, &error), qPrintable(error));
        auto office = [&] { openInstallation(demo); };
        office();
        RegisterInspectionForms();
        auto* c = new frmCreateReplica;
        c->setDirPath(m_stick);
        c->cmdCreateRep_Click();
        m_replica = m_stick + "/" + c->txtFileName->text();
        QVERIFY(QFileInfo(m_replica).isFile());
        c->Unload();

        const RowSet panel = gConn.query("SELECT p.PanelID, p.TunnelID FROM Panels p JOIN Tunnels t ON t.TunnelID = "
                                         "p.TunnelID WHERE t.TunnelName = 'North Bore' AND p.PanelName = 'N-01'");
        QCOMPARE(panel.count(), 1);
        const qint32 panelId = panel.toInt(0, "PanelID");
        const qint32 tunnelId = panel.toInt(0, "TunnelID");
        const qint32 year = gConn.query("SELECT InspectionID FROM InspectionPeriod WHERE TunnelID = ? AND "
                                        "InspectionYear = 2026", {tunnelId}).toInt(0, "InspectionID");
        auto ratingOf = [&](const QString& element) {
            const RowSet r = gConn.query("SELECT r.Rating FROM Ratings r JOIN AvailableElements e ON e.ElementID = "
                                         "r.ElementID WHERE r.InspectionID = ? AND r.PanelID = ? AND e.ElementName = ?",
                                         {year, panelId, element});
            return r.count() == 1 ? r.value(0, "Rating").toString() : QStringLiteral("<none>");
        };
        const QStringList elements{"Lining", "Joints", "Invert", "Portal"};
        QStringList before;
        for (const QString& e : elements)
            before << ratingOf(e);
        QCOMPARE(before, QStringList({"8", "6", "7", "7"}));

        // Rating entry on N-01: Edit, type the new values, Save.
        auto rateInWindow = [&](const QHash<QString, QString>& typed) {
            auto* w = new frmDataInput;
            w->LoadForm(2026, tunnelId);
            emit w->ZVMap1->PolyHit(panelId, 0);  // a click on the panel's outline
            QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
            int found = 0;
            for (int i = 0; i < w->lblElement.size(); ++i) {
                const auto t = typed.find(w->lblElement[i]->text());
                if (t == typed.end())
                    continue;
                w->txtRate1[i]->setText(*t);
                ++found;
            }
            QCOMPARE(found, typed.size());
            QTest::mouseClick(w->cmdSave, Qt::LeftButton);
            QVERIFY(!w->Editing());
            UnloadForm(w);
        };
        FieldComputer field(m_replica);
        field.activate();
        rateInWindow({{"Lining", "5"}, {"Joints", "5"}, {"Invert", "6"}});
        office();
        rateInWindow({{"Portal", "6"}});

        auto* w = screen(m_replica);
        for (QComboBox* years : w->cboInspPD)
            years->setCurrentIndex(years->findText("2026"));
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        const QStringList expected{"5", "5", "6", "6"};
        QStringList after;
        for (const QString& e : elements)
            after << ratingOf(e);
        QCOMPARE(after, expected);
        field.activate();
        after.clear();
        for (const QString& e : elements)
            after << ratingOf(e);
        QCOMPARE(after, expected);
        QCOMPARE(gConn.query("SELECT COUNT(*) AS n FROM repl_conflicts").toInt(0, "n"), 0);
        office();
        QVERIFY(w->Unload());
    }

    // A data-collector installation starts on its replica like on any tunnel database, and
    // its work comes back.
    void aDataCollectorStartsOnItsReplica()
    {
        RegisterInventoryForms();
        DbAddUser(QStringLiteral("admin"), QStringLiteral("krvadmin"), true, true);
        DbAddUser(QStringLiteral("inspector"), QStringLiteral("inspect1"), false, true);
        makeReplica();
        FieldComputer field(m_replica);
        gConn.close();
        ResetGlobals();
        SetProgramFolder(field.program.path());
        WindowScript script;
        script.when(QStringLiteral("frmLogon"), [](QWidget* w) {
            auto* d = static_cast<frmLogon*>(w);
            if (!d->logonFieldsShown())
                QTest::mouseClick(d->cmdLogin, Qt::LeftButton);
            d->txtName->setText(QStringLiteral("inspector"));
            QTest::keyClicks(d->txtPW, QStringLiteral("inspect1"));
            QTest::mouseClick(d->cmdOk, Qt::LeftButton);
        });
        Main();
        QVERIFY(!script.timedOut());
        QCOMPARE(LoadedFormNames(), QStringList{"frmViewSystem"});
        QCOMPARE(gDbPath, m_replica);
        QVERIFY(IniIsDataCollector() && gIsDataEntry && !gIsWizard);
        DbSaveRating(m_master->southYear, m_master->southPanels[0], 2, "1");
        for (QWidget* f : LoadedForms())
            UnloadForm(f);
        ClearPendingQuit();

        m_master->activate();
        auto* w = screen(m_replica);
        w->cmdSync_Click();
        verifyIdle(w, kSucceeded);
        QCOMPARE(DbGetRating(m_master->southYear, m_master->southPanels[0], 2), QString("1"));
        QVERIFY(w->Unload());
    }
};

KRV_TEST_MAIN_WITH_OWN_MOUNTS(TstSyncFS)
#include "tst_syncfs.moc"
