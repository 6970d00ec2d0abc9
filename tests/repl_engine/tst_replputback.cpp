// A file put back from its own backup (a plain copy taken while it was closed, or the sqlite3 shell's .backup)
// in its own place, after it had exchanged further: it gets back what it lost, and what is written into it
// afterwards reaches its partner; where its lost history had written the same rows, as a conflict.
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "maintenance.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

const QStringList kTables = {QStringLiteral("Panels"), QStringLiteral("Tunnels")};
const QStringList kWithReadings = {QStringLiteral("Panels"), QStringLiteral("Tunnels"), QStringLiteral("readings")};

void fivePanels(const QString& path)
{
    fillTunnel(path, "INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (1, 1, 1, 'P1'), (2, 1, 2, 'P2'), "
                     "(3, 1, 3, 'P3'), (4, 1, 4, 'P4'), (5, 1, 5, 'P5');");
}

// Five panels and a table without a key, as another program makes one.
void fivePanelsAndReadings(const QString& path)
{
    fillTunnel(path, "INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (1, 1, 1, 'P1'), (2, 1, 2, 'P2'), "
                     "(3, 1, 3, 'P3'), (4, 1, 4, 'P4'), (5, 1, 5, 'P5');"
                     "CREATE TABLE readings (sensor INTEGER, value REAL, note TEXT);"
                     "INSERT INTO readings VALUES (1, 0.5, 'r1'), (2, 0.7, 'r2'), (3, 0.9, 'r3');");
}

QString write(const QString& path, const QString& sql, const char* vfs = nullptr)
{
    Plain db(path, vfs);
    return db.exec(sql) == SQLITE_OK ? QString() : db.error();
}

// A PC whose clock is three hours ahead: the default VFS but for the time SQLite asks of it.
const char* const kAheadVfs = "krv-clock-ahead";
constexpr sqlite3_int64 kAheadMs = 3 * 3600 * 1000;
sqlite3_vfs* g_base = nullptr;

int aheadTime64(sqlite3_vfs*, sqlite3_int64* t)
{
    const int rc = g_base->xCurrentTimeInt64(g_base, t);
    *t += kAheadMs;
    return rc;
}

int aheadTime(sqlite3_vfs*, double* t)
{
    sqlite3_int64 ms = 0;
    const int rc = aheadTime64(nullptr, &ms);
    *t = double(ms) / 86400000.0;
    return rc;
}

void registerAheadVfs()
{
    static sqlite3_vfs ahead;
    if (g_base)
        return;
    g_base = sqlite3_vfs_find(nullptr);
    ahead = *g_base;   // its methods find what they need in the copied pAppData
    ahead.zName = kAheadVfs;
    ahead.pNext = nullptr;
    ahead.xCurrentTime = aheadTime;
    if (ahead.iVersion >= 2)
        ahead.xCurrentTimeInt64 = aheadTime64;
    sqlite3_vfs_register(&ahead, 0);
}

// Exchanges until one sends nothing; the number of exchanges that sent something (-1: never quiet, or a failure).
int exchangeUntilQuiet(const QString& a, const QString& b)
{
    for (int i = 0; i < 6; ++i) {
        Exchange e;
        QString error;
        if (synchronize(a, b, Direction::Both, {}, {}, &e, &error) != 0) {
            qWarning("%s", qPrintable(error));
            return -1;
        }
        if (sent(e) == 0)
            return i;
    }
    return -1;
}

// Exchanges the pairs in their order, three rounds over; then master, field and sibling hold the same rows. kept is
// panel 4's name, which must be one of the two (renamed, else "four renamed", and lost, else "four lost"); where both
// met as a conflict, the other is set aside in some file.
void settleOnOneName(const QString& master, const QString& field, const QString& sibling,
                     const std::vector<std::pair<QString, QString>>& order, bool conflict, QString* kept,
                     const QString& renamed = QStringLiteral("four renamed"), const QString& lost = QStringLiteral("four lost"))
{
    for (int round = 0; round < 3; ++round)
        for (const auto& [a, b] : order)
            QVERIFY(synchronize(a, b, Direction::Both) == 0);
    QCOMPARE(tableContent(master, kTables), tableContent(field, kTables));
    QCOMPARE(tableContent(master, kTables), tableContent(sibling, kTables));
    *kept = one(master, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4"));
    QVERIFY2(*kept == renamed || *kept == lost, qPrintable(*kept));
    if (!conflict)
        return;
    const QString other = *kept == renamed ? lost : renamed;
    int setAside = 0;
    for (const QString& f : {master, field, sibling})
        setAside += one(f, QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE tbl = 'Panels' AND "
                                          "json_extract(row_data, '$.PanelName') = '%1'")
                               .arg(other))
                        .toInt();
    QVERIFY2(setAside > 0, qPrintable(other + QStringLiteral(" was dropped")));
}

}  // namespace

class TstReplPutBack : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        registerAheadVfs();
    }

    void fileFromItsBackupSendsWhatIsWrittenIntoIt_data()
    {
        QTest::addColumn<bool>("office");        // the office file (the Design Master) is put back, else the field replica
        QTest::addColumn<bool>("shellBackup");   // taken with the sqlite3 shell's .backup, else copied while closed
        QTest::addColumn<bool>("lostRename");    // the lost history had renamed panel 4 as well
        QTest::newRow("replica, plain copy") << false << false << false;
        QTest::newRow("replica, .backup") << false << true << false;
        QTest::newRow("replica, plain copy, panel 4 renamed in the lost history too") << false << false << true;
        QTest::newRow("master, plain copy") << true << false << false;
        QTest::newRow("master, .backup") << true << true << false;
        QTest::newRow("master, .backup, panel 4 renamed in the lost history too") << true << true << true;
    }
    void fileFromItsBackupSendsWhatIsWrittenIntoIt()
    {
        QFETCH(bool, office);
        QFETCH(bool, shellBackup);
        QFETCH(bool, lostRename);
        QString master, field;
        m_pairs.make(fivePanels, &master, &field);
        const QString restored = office ? master : field;
        const QString partner = office ? field : master;
        const QString backup = restored + QStringLiteral(".bak");

        QCOMPARE(write(restored, QStringLiteral("UPDATE Panels SET PanelName = 'one changed' WHERE PanelID = 1")), QString());
        QCOMPARE(exchangeUntilQuiet(field, master), 1);
        if (shellBackup) {
            const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
            if (shell.isEmpty())
                QSKIP("the sqlite3 shell is not installed");
            QProcess p;
            p.start(shell, {restored, QStringLiteral(".backup '%1'").arg(backup)});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
        } else {
            QVERIFY(QFile::copy(restored, backup));
        }

        // The history the backup does not hold: both files write and exchange twice.
        QCOMPARE(write(restored, QStringLiteral("UPDATE Panels SET PanelName = 'two lost' WHERE PanelID = 2")), QString());
        QCOMPARE(write(partner, QStringLiteral("UPDATE Panels SET PanelName = 'three by the partner' WHERE PanelID = 3")), QString());
        QVERIFY(synchronize(field, master, Direction::Both) == 0);
        // Written in a generation after the one the backup was still writing.
        if (lostRename)
            QCOMPARE(write(restored, QStringLiteral("UPDATE Panels SET PanelName = 'four lost' WHERE PanelID = 4")), QString());
        QCOMPARE(write(partner, QStringLiteral("UPDATE Panels SET PanelNum = 33 WHERE PanelID = 3")), QString());
        QVERIFY(synchronize(field, master, Direction::Both) == 0);

        // Put back, then written.
        QVERIFY(QFile::remove(restored));
        QVERIFY(QFile::copy(backup, restored));
        QCOMPARE(write(restored, QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) "
                                                "VALUES (500, 1, 500, 'P500');"
                                                "UPDATE Panels SET PanelName = 'four renamed' WHERE PanelID = 4")),
                 QString());

        QVERIFY(exchangeUntilQuiet(field, master) >= 1);
        QCOMPARE(one(partner, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 500")), QStringLiteral("P500"));
        // Where the lost history had renamed panel 4 as well, the two names are a conflict like any other: one is
        // kept, the other set aside in both files.
        if (lostRename)
            QCOMPARE(one(partner, QStringLiteral("SELECT (SELECT count(*) FROM Panels WHERE PanelID = 4 AND PanelName = "
                                                 "'four renamed') + (SELECT count(*) > 0 FROM repl_conflicts WHERE tbl = "
                                                 "'Panels' AND json_extract(row_data, '$.PanelName') = 'four renamed')")),
                     QStringLiteral("1"));
        else
            QCOMPARE(one(partner, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4")), QStringLiteral("four renamed"));
        // What the file put back had lost comes back to it.
        QCOMPARE(one(restored, QStringLiteral("SELECT PanelName || PanelNum FROM Panels WHERE PanelID = 3")),
                 QStringLiteral("three by the partner33"));
        QCOMPARE(one(restored, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 1")), QStringLiteral("one changed"));
        QCOMPARE(tableContent(master, kTables), tableContent(field, kTables));

        // Later writes on either side go as usual, and the pair falls quiet again.
        QCOMPARE(write(restored, QStringLiteral("UPDATE Panels SET PanelNum = 55 WHERE PanelID = 5")), QString());
        QCOMPARE(exchangeUntilQuiet(field, master), 1);
        QCOMPARE(one(partner, QStringLiteral("SELECT PanelNum FROM Panels WHERE PanelID = 5")), QStringLiteral("55"));
        QCOMPARE(tableContent(master, kTables), tableContent(field, kTables));
    }

    // A replica put back exchanges with a sibling first, so its generation passes what its partner remembers of it;
    // its own history still tells it is behind, and what it took in while put back reaches the partner directly.
    void putBackFileKnownByItsHistory()
    {
        QString master, field;
        m_pairs.make(fivePanels, &master, &field);
        const QString sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(master, sibling, QStringLiteral("Sibling"), 80, 0), 0);
        const QString backup = field + QStringLiteral(".bak");
        QVERIFY(QFile::copy(field, backup));
        QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelName = 'two lost' WHERE PanelID = 2")), QString());
        QVERIFY(synchronize(field, master, Direction::Both) == 0);

        QVERIFY(QFile::remove(field));
        QVERIFY(QFile::copy(backup, field));
        QCOMPARE(write(field, QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) "
                                             "VALUES (500, 1, 500, 'P500')")),
                 QString());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(write(sibling, QStringLiteral("UPDATE Panels SET PanelNum = %1 WHERE PanelID = 3").arg(40 + i)), QString());
            QVERIFY(synchronize(field, sibling, Direction::Both) == 0);
        }
        QVERIFY(exchangeUntilQuiet(field, master) >= 1);
        QCOMPARE(one(master, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 500")), QStringLiteral("P500"));
        QCOMPARE(one(field, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 2")), QStringLiteral("two lost"));
        QCOMPARE(tableContent(master, kTables), tableContent(field, kTables));
    }

    // A file and its partner that only exchange, with nothing put back, are never taken for one put back: each
    // exchange sends only what changed, and their generations move by the exchanges alone.
    void exchangesAloneSendOnlyChanges()
    {
        QString master, field;
        m_pairs.make(fivePanels, &master, &field);
        for (int round = 0; round < 4; ++round) {
            QCOMPARE(write(round % 2 ? master : field,
                           QStringLiteral("UPDATE Panels SET PanelNum = %1 WHERE PanelID = 2").arg(100 + round)),
                     QString());
            Exchange e;
            QCOMPARE(synchronize(round < 2 ? field : master, round < 2 ? master : field, Direction::Both, {}, {}, &e), 0);
            QCOMPARE(sent(e), 1);
        }
        for (const QString& f : {master, field})
            QVERIFY(one(f, QStringLiteral("SELECT generation FROM repl_info")).toLongLong() < 100);
    }

    // A replica put back renames a panel and is known as put back at its first exchange, with the master; a sibling
    // holds a later rename of the same panel from the replica's lost history, which the master never saw. Wherever
    // the two names meet, they are a conflict: the new name is kept or set aside, never dropped as older.
    void putBackWriteMeetsLostHistoryInAThirdFile()
    {
        QString master, field;
        m_pairs.make(fivePanels, &master, &field);
        const QString sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(master, sibling, QStringLiteral("Sibling"), 80, 0), 0);
        const QString backup = field + QStringLiteral(".bak");
        QVERIFY(QFile::copy(field, backup));

        // The lost history: exchanges with the master, then a rename that only the sibling gets.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelNum = %1 WHERE PanelID = 2").arg(20 + i)), QString());
            QVERIFY(synchronize(field, master, Direction::Both) == 0);
        }
        QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelName = 'four lost' WHERE PanelID = 4")), QString());
        QVERIFY(synchronize(field, sibling, Direction::Both) == 0);

        QVERIFY(QFile::remove(field));
        QVERIFY(QFile::copy(backup, field));
        QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelName = 'four renamed' WHERE PanelID = 4")), QString());
        QVERIFY(synchronize(field, master, Direction::Both) == 0);
        QCOMPARE(one(master, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4")), QStringLiteral("four renamed"));

        QString kept;
        settleOnOneName(master, field, sibling, {{master, sibling}, {field, sibling}, {field, master}}, true, &kept);
    }

    // A replica put back first exchanges with a sibling that never met its lost history, so neither file can know
    // it was put back; the sibling then meets the master, which holds the lost history's rename of the same panel.
    // Made after the lost history had exchanged, that rename is a conflict with the new one; made before it, the
    // new one is the later save of the panel and stands. Either way the new name and the new panel are never
    // dropped as older.
    void putBackFirstMeetsAFileThatNeverMetItsLostHistory_data()
    {
        QTest::addColumn<bool>("lostAfterExchange");
        QTest::newRow("lost rename after an exchange") << true;
        QTest::newRow("lost rename before any exchange") << false;
    }
    void putBackFirstMeetsAFileThatNeverMetItsLostHistory()
    {
        QFETCH(bool, lostAfterExchange);
        QString master, field;
        m_pairs.make(fivePanels, &master, &field);
        const QString sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(master, sibling, QStringLiteral("Sibling"), 80, 0), 0);
        QVERIFY(synchronize(field, sibling, Direction::Both) == 0);
        const QString backup = field + QStringLiteral(".bak");
        QVERIFY(QFile::copy(field, backup));

        for (int i = 0; lostAfterExchange && i < 2; ++i) {
            QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelNum = %1 WHERE PanelID = 2").arg(20 + i)), QString());
            QVERIFY(synchronize(field, master, Direction::Both) == 0);
        }
        QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelName = 'four lost' WHERE PanelID = 4")), QString());
        QVERIFY(synchronize(field, master, Direction::Both) == 0);

        QVERIFY(QFile::remove(field));
        QVERIFY(QFile::copy(backup, field));
        QCOMPARE(write(field, QStringLiteral("UPDATE Panels SET PanelName = 'four renamed' WHERE PanelID = 4; "
                                             "INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) "
                                             "VALUES (500, 1, 500, 'five hundred')")),
                 QString());
        QVERIFY(synchronize(field, sibling, Direction::Both) == 0);
        QCOMPARE(one(sibling, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 4")), QStringLiteral("four renamed"));

        QString kept;
        settleOnOneName(master, field, sibling, {{sibling, master}, {field, sibling}, {field, master}}, lostAfterExchange, &kept);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(one(master, QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = 500")), QStringLiteral("five hundred"));
        if (!lostAfterExchange)
            QCOMPARE(kept, QStringLiteral("four renamed"));
    }

    // The office file is written from two PCs whose clocks are three hours apart. A rename written into what becomes
    // its lost history and a rename written after it was put back from its backup never saw each other, whichever
    // clock is ahead: the first exchange after the put-back (with the field, which knows the office was put back) or
    // a later one (where only a sibling got the lost rename) meets them as a conflict, one kept in every file and
    // the other set aside and told, never dropped as older.
    void putBackWriteAndLostHistoryWithClocksApart_data()
    {
        QTest::addColumn<bool>("lostAhead");   // the lost rename came from the PC ahead, else the rename after the put-back
        QTest::addColumn<bool>("viaSibling");  // only the sibling got the lost rename, after the field had last met the office
        QTest::newRow("lost rename by the PC ahead") << true << false;
        QTest::newRow("rename after the restore by the PC ahead") << false << false;
        QTest::newRow("lost rename by the PC ahead, held by a sibling") << true << true;
        QTest::newRow("rename after the restore by the PC ahead, lost one held by a sibling") << false << true;
    }
    void putBackWriteAndLostHistoryWithClocksApart()
    {
        QFETCH(bool, lostAhead);
        QFETCH(bool, viaSibling);
        QString master, field;
        m_pairs.make(fivePanels, &master, &field);
        const QString sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(master, sibling, QStringLiteral("Sibling"), 80, 0), 0);
        QVERIFY(synchronize(field, master, Direction::Both) == 0);
        const QString backup = master + QStringLiteral(".bak");
        QVERIFY(QFile::copy(master, backup));

        // The lost history: an exchange the field remembers, and the rename.
        QCOMPARE(write(master, QStringLiteral("UPDATE Panels SET PanelNum = 22 WHERE PanelID = 2")), QString());
        if (viaSibling)
            QVERIFY(synchronize(field, master, Direction::Both) == 0);
        QCOMPARE(write(master, QStringLiteral("UPDATE Panels SET PanelName = 'four by the PC ahead' WHERE PanelID = 4"),
                       lostAhead ? kAheadVfs : nullptr),
                 QString());
        QVERIFY(synchronize(viaSibling ? sibling : field, master, Direction::Both) == 0);

        QVERIFY(QFile::remove(master));
        QVERIFY(QFile::copy(backup, master));
        QCOMPARE(write(master, QStringLiteral("UPDATE Panels SET PanelName = 'four after the restore' WHERE PanelID = 4"),
                       lostAhead ? nullptr : kAheadVfs),
                 QString());
        Exchange e;
        QCOMPARE(synchronize(field, master, Direction::Both, {}, {}, &e), 0);
        if (!viaSibling)
            QCOMPARE(e.conflicts, 1);

        QString kept;
        settleOnOneName(master, field, sibling, {{field, sibling}, {sibling, master}, {field, master}}, true, &kept,
                        QStringLiteral("four after the restore"), QStringLiteral("four by the PC ahead"));
        if (QTest::currentTestFailed())
            return;
        // The clock chose: the later write by the clock is kept.
        QCOMPARE(kept, lostAhead ? QStringLiteral("four by the PC ahead") : QStringLiteral("four after the restore"));
        QCOMPARE(one(master, QStringLiteral("SELECT PanelNum FROM Panels WHERE PanelID = 2")), QStringLiteral("22"));
    }

    // The office file is put back from a copy after its lost history had exchanged with one laptop; the other
    // laptop gets the lost rename from the first, so the office, at its first exchange after the put-back, meets its
    // own write at a generation it has not reached: it knows then that it was put back. The rename written after the
    // put-back and the lost one meet as a conflict, one kept in every file and the other set aside and told, whichever
    // of the two PCs' clocks is ahead; by a direct exchange, or by a message in either drop box.
    void putBackHearsOfItsLaterWriteFromAThirdFile_data()
    {
        QTest::addColumn<bool>("lostAhead");   // the lost rename came from the PC ahead, else the rename after the restore
        // 0: direct, both ways; 1: the laptop's message to the office; 2: the reverse; 3: direct, the office imports
        // only; 4: direct, the office exports only
        QTest::addColumn<int>("how");
        for (const bool lostAhead : {true, false}) {
            const char* clocks = lostAhead ? "lost rename by the PC ahead" : "rename after the restore by the PC ahead";
            QTest::addRow("%s", clocks) << lostAhead << 0;
            QTest::addRow("%s, laptop's message", clocks) << lostAhead << 1;
            QTest::addRow("%s, office's message", clocks) << lostAhead << 2;
            QTest::addRow("%s, office imports", clocks) << lostAhead << 3;
            QTest::addRow("%s, office exports", clocks) << lostAhead << 4;
        }
    }
    void putBackHearsOfItsLaterWriteFromAThirdFile()
    {
        QFETCH(bool, lostAhead);
        QFETCH(int, how);
        QString office, first;
        m_pairs.make(fivePanels, &office, &first);
        const QString second = m_pairs.dir.filePath(QStringLiteral("second%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(office, second, QStringLiteral("Second"), 80, 0), 0);
        for (const QString& laptop : {first, second})
            QVERIFY(synchronize(laptop, office, Direction::Both) == 0);
        const QString backup = office + QStringLiteral(".bak");
        QVERIFY(QFile::copy(office, backup));
        const qint64 restoredAt = one(office, QStringLiteral("SELECT generation FROM repl_info")).toLongLong();

        // The lost history: an exchange with the first laptop, then the rename it alone gets.
        QCOMPARE(write(office, QStringLiteral("UPDATE Panels SET PanelNum = 22 WHERE PanelID = 2")), QString());
        QVERIFY(synchronize(first, office, Direction::Both) == 0);
        QCOMPARE(write(office, QStringLiteral("UPDATE Panels SET PanelName = 'four lost' WHERE PanelID = 4"),
                       lostAhead ? kAheadVfs : nullptr),
                 QString());
        QVERIFY(synchronize(first, office, Direction::Both) == 0);

        QVERIFY(QFile::remove(office));
        QVERIFY(QFile::copy(backup, office));
        QCOMPARE(write(office, QStringLiteral("UPDATE Panels SET PanelName = 'four after the restore' WHERE PanelID = 4"),
                       lostAhead ? nullptr : kAheadVfs),
                 QString());
        QVERIFY(synchronize(second, first, Direction::Both) == 0);
        // The second laptop holds the office's own write at a generation the office put back has not reached.
        const QString officeNick = one(office, QStringLiteral("SELECT nickname FROM repl_info"));
        QVERIFY(one(second, QStringLiteral("SELECT json_extract(s_Lineage, '$.v.\"%1\"') FROM Panels WHERE PanelID = 4")
                                .arg(officeNick))
                    .toLongLong() > one(office, QStringLiteral("SELECT generation FROM repl_info")).toLongLong());
        Exchange e;
        if (how == 0 || how >= 3) {
            const int direction = how == 3 ? Direction::Import : how == 4 ? Direction::Export : Direction::Both;
            QCOMPARE(synchronize(office, second, direction, {}, {}, &e), 0);
        } else {
            const QString officeSync = QUuid::createUuid().toString().toUpper(),
                          laptopSync = QUuid::createUuid().toString().toUpper();
            const QString officeBox = m_pairs.dir.filePath(QStringLiteral("officebox%1").arg(m_pairs.serial)),
                          laptopBox = m_pairs.dir.filePath(QStringLiteral("laptopbox%1").arg(m_pairs.serial));
            QVERIFY(QDir().mkpath(officeBox) && QDir().mkpath(laptopBox));
            // An answer goes only to a drop box a direct exchange told.
            QCOMPARE(setManagingSynchronizer(office, officeSync, officeBox), 0);
            QCOMPARE(setManagingSynchronizer(second, laptopSync, laptopBox), 0);
            QCOMPARE(shareSynchronizers(office, second), 0);
            const bool fromLaptop = how == 1;
            QString id;
            int applied = 0;
            QCOMPARE(sendMessage(fromLaptop ? second : office, fromLaptop ? laptopSync : officeSync,
                                 fromLaptop ? laptopBox : officeBox, fromLaptop ? officeSync : laptopSync,
                                 fromLaptop ? officeBox : laptopBox, Direction::Both, &id),
                     0);
            QCOMPARE(applyMessages(fromLaptop ? officeSync : laptopSync, fromLaptop ? officeBox : laptopBox,
                                   {fromLaptop ? office : second}, {}, &applied),
                     0);
            QCOMPARE(applied, 1);
            QCOMPARE(applyMessages(fromLaptop ? laptopSync : officeSync, fromLaptop ? laptopBox : officeBox,
                                   {fromLaptop ? second : office}, {}, &applied),
                     0);
            QCOMPARE(applied, 1);
            QCOMPARE(historyItem(fromLaptop ? second : office, id, &e), 0);
            QCOMPARE(e.status, int(Status::Completed));
        }
        // Told at the exchange that met them, and both names still held somewhere.
        QCOMPARE(e.conflicts, 1);
        QVERIFY(one(office, QStringLiteral("SELECT generation FROM repl_info")).toLongLong() > restoredAt + 100);

        QString kept;
        settleOnOneName(office, first, second, {{office, second}, {first, second}, {office, first}}, true, &kept,
                        QStringLiteral("four after the restore"), QStringLiteral("four lost"));
        if (QTest::currentTestFailed())
            return;
        // The clock chose: the later write by the clock is kept.
        QCOMPARE(kept, lostAhead ? QStringLiteral("four lost") : QStringLiteral("four after the restore"));
        QCOMPARE(one(office, QStringLiteral("SELECT PanelNum FROM Panels WHERE PanelID = 2")), QStringLiteral("22"));
    }

    // As above, with a deletion on one side: the lost history deleted panel 4 on the PC ahead and the office put back
    // renamed it, or the reverse. The deletion and the rename meet as a conflict when the office first exchanges with the laptop
    // that holds the lost one; whichever is kept, the other is set aside, and every file ends alike.
    void putBackHearsOfItsLaterDeletionFromAThirdFile_data()
    {
        QTest::addColumn<bool>("lostDeletes");   // else the office deletes after the restore, and the lost history renames
        QTest::newRow("lost deletion") << true;
        QTest::newRow("deletion after the restore") << false;
    }
    void putBackHearsOfItsLaterDeletionFromAThirdFile()
    {
        QFETCH(bool, lostDeletes);
        QString office, first;
        m_pairs.make(fivePanels, &office, &first);
        const QString second = m_pairs.dir.filePath(QStringLiteral("second%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(office, second, QStringLiteral("Second"), 80, 0), 0);
        for (const QString& laptop : {first, second})
            QVERIFY(synchronize(laptop, office, Direction::Both) == 0);
        const QString backup = office + QStringLiteral(".bak");
        QVERIFY(QFile::copy(office, backup));
        const QString rename = QStringLiteral("UPDATE Panels SET PanelName = 'four renamed' WHERE PanelID = 4");
        const QString removal = QStringLiteral("DELETE FROM Panels WHERE PanelID = 4");

        QCOMPARE(write(office, QStringLiteral("UPDATE Panels SET PanelNum = 22 WHERE PanelID = 2")), QString());
        QVERIFY(synchronize(first, office, Direction::Both) == 0);
        // By the PC ahead: by the clocks alone, the write after the restore would look older.
        QCOMPARE(write(office, lostDeletes ? removal : rename, kAheadVfs), QString());
        QVERIFY(synchronize(first, office, Direction::Both) == 0);

        QVERIFY(QFile::remove(office));
        QVERIFY(QFile::copy(backup, office));
        QCOMPARE(write(office, lostDeletes ? rename : removal), QString());
        QVERIFY(synchronize(second, first, Direction::Both) == 0);
        Exchange e;
        QCOMPARE(synchronize(office, second, Direction::Both, {}, {}, &e), 0);
        QCOMPARE(e.conflicts, 1);

        for (int round = 0; round < 3; ++round)
            for (const auto& [a, b] : {std::pair{office, second}, std::pair{first, second}, std::pair{office, first}})
                QVERIFY(synchronize(a, b, Direction::Both) == 0);
        QCOMPARE(tableContent(office, kTables), tableContent(first, kTables));
        QCOMPARE(tableContent(office, kTables), tableContent(second, kTables));
        // Kept or set aside: the rename and the deletion are each somewhere.
        const bool renameKept = one(office, QStringLiteral("SELECT count(*) FROM Panels WHERE PanelID = 4")) == QLatin1String("1");
        int setAside = 0;
        for (const QString& f : {office, first, second})
            setAside += one(f, renameKept ? QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE tbl = 'Panels' AND "
                                                           "loser_deleted <> 0")
                                          : QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE tbl = 'Panels' AND "
                                                           "json_extract(row_data, '$.PanelName') = 'four renamed'"))
                            .toInt();
        QVERIFY2(setAside > 0, renameKept ? "the deletion was dropped" : "the rename was dropped");
        QCOMPARE(one(office, QStringLiteral("SELECT PanelNum FROM Panels WHERE PanelID = 2")), QStringLiteral("22"));
    }

    // A change at the office and a deletion in a sibling of the same row meet in a one-way exchange into the field:
    // the change wins, the deletion is set aside, and the outcome reaches every file. The field is then put back
    // from a backup taken before: its record of the conflict goes with it, but the sibling that sent the deletion
    // keeps one, so the deletion is never dropped untold. Set-wise and row by row, in a keyed table and in one
    // without a key, sent either way.
    void deletionSetAsideOneWayOutlivesThePutBack_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("rowByRow");
        QTest::addColumn<bool>("fromField");   // the field imports from the sibling, else the sibling exports to it
        // Else 0: the sibling sends a message file into the field's drop box, asking for an acknowledgement
        // (Export) or for the field's changes back (Both).
        QTest::addColumn<int>("byMessage");
        const QString panel = QStringLiteral("PanelID = 4"), reading = QStringLiteral("note = 'r2'");
        const QString renamed = QStringLiteral("PanelName = 'four by the office'"),
                      noted = QStringLiteral("note = 'by the office', sensor = sensor + 1");
        QTest::newRow("keyed, set-wise") << "Panels" << panel << renamed << false << false << 0;
        QTest::newRow("keyed, row by row, imported") << "Panels" << panel << renamed << true << true << 0;
        QTest::newRow("no key, set-wise, imported") << "readings" << reading << noted << false << true << 0;
        QTest::newRow("no key, row by row") << "readings" << reading << noted << true << false << 0;
        QTest::newRow("keyed, row by row, by message") << "Panels" << panel << renamed << true << false
                                                       << int(Direction::Export);
        QTest::newRow("no key, set-wise, by message, answered") << "readings" << reading << noted << false << false
                                                                << int(Direction::Both);
    }
    void deletionSetAsideOneWayOutlivesThePutBack()
    {
        QFETCH(QString, table);
        QFETCH(QString, row);
        QFETCH(QString, change);
        QFETCH(bool, rowByRow);
        QFETCH(bool, fromField);
        QFETCH(int, byMessage);
        QString master, field;
        m_pairs.make(fivePanelsAndReadings, &master, &field);
        const QString sibling = m_pairs.dir.filePath(QStringLiteral("sibling%1.db").arg(m_pairs.serial));
        QCOMPARE(makeReplica(master, sibling, QStringLiteral("Sibling"), 80, 0), 0);
        const QString backup = field + QStringLiteral(".bak");
        QVERIFY(QFile::copy(field, backup));

        QCOMPARE(write(master, QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, change, row)), QString());
        QCOMPARE(write(sibling, QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, row)), QString());
        QVERIFY(synchronize(master, field, Direction::Export) == 0);
        setRowByRow(rowByRow);
        Exchange e;
        int rc = 0;
        if (byMessage) {
            // The field's synchronizer applies the message and acknowledges it; the sibling's takes the answer.
            const QString fieldSync = QUuid::createUuid().toString().toUpper(),
                          siblingSync = QUuid::createUuid().toString().toUpper();
            const QString fieldBox = m_pairs.dir.filePath(QStringLiteral("fieldbox%1").arg(m_pairs.serial)),
                          siblingBox = m_pairs.dir.filePath(QStringLiteral("siblingbox%1").arg(m_pairs.serial));
            QVERIFY(QDir().mkpath(fieldBox) && QDir().mkpath(siblingBox));
            QCOMPARE(setManagingSynchronizer(field, fieldSync, fieldBox), 0);
            QCOMPARE(setManagingSynchronizer(sibling, siblingSync, siblingBox), 0);
            QCOMPARE(shareSynchronizers(field, sibling), 0);
            QString id;
            int applied = 0;
            QCOMPARE(sendMessage(sibling, siblingSync, siblingBox, fieldSync, fieldBox, byMessage, &id), 0);
            QCOMPARE(applyMessages(fieldSync, fieldBox, {field}, {}, &applied), 0);
            QCOMPARE(applied, 1);
            QCOMPARE(applyMessages(siblingSync, siblingBox, {sibling}, {}, &applied), 0);
            QCOMPARE(applied, 1);
            QCOMPARE(historyItem(sibling, id, &e), 0);
            QCOMPARE(e.status, int(Status::Completed));
        } else {
            rc = fromField ? synchronize(field, sibling, Direction::Import, {}, {}, &e)
                           : synchronize(sibling, field, Direction::Export, {}, {}, &e);
        }
        setRowByRow(false);
        QCOMPARE(rc, 0);
        QCOMPARE(e.conflicts, 1);
        QVERIFY(synchronize(field, master, Direction::Both) == 0);
        QVERIFY(synchronize(field, sibling, Direction::Both) == 0);

        QVERIFY(QFile::remove(field));
        QVERIFY(QFile::copy(backup, field));
        for (int round = 0; round < 3; ++round)
            for (const auto& [a, b] : {std::pair{field, master}, std::pair{sibling, master}, std::pair{field, sibling}})
                QVERIFY(synchronize(a, b, Direction::Both) == 0);
        QCOMPARE(tableContent(master, kWithReadings), tableContent(field, kWithReadings));
        QCOMPARE(tableContent(master, kWithReadings), tableContent(sibling, kWithReadings));
        // The office's change is kept, once.
        QCOMPARE(one(master, QStringLiteral("SELECT count(*) FROM %1 WHERE %2 LIKE '%by the office'")
                                 .arg(table, table == QLatin1String("Panels") ? QStringLiteral("PanelName") : QStringLiteral("note"))),
                 QStringLiteral("1"));
        int setAside = 0;
        for (const QString& f : {master, field, sibling})
            setAside += one(f, QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE tbl = '%1' AND loser_deleted <> 0")
                                   .arg(table))
                            .toInt();
        QVERIFY2(setAside > 0, "the deletion was dropped without being set aside");
    }
};

QTEST_GUILESS_MAIN(TstReplPutBack)
#include "tst_replputback.moc"
