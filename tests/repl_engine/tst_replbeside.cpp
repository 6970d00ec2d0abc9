// Exchanges beside another program writing one of the two files: the sqlite3 shell (or a program that keeps the
// file in WAL mode) writes many small transactions while exchanges of the pair run one after another. Its writes must
// wait for each exchange's commit, never fail, and both files stay whole. (Closing a descriptor of a file drops every
// lock the process holds on it, so an exchange that opened the file by itself while holding its locks let the other
// program write under it.)
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"

using namespace Varnock::Store;

namespace {

constexpr int kWrites = 1500;
constexpr int kRounds = 3;
// Transactions of the program in WAL mode, in each of its rounds.
constexpr int kWalWrites = 200;
constexpr int kWalRounds = 2;

// The shell's script: each insert is a transaction of its own, with a key as a program's new row would take. Its
// commits skip the disk flush, which changes nothing of its locks and keeps the test short.
QByteArray writerScript(int round)
{
    QByteArray script = ".timeout 20000\n.bail on\nPRAGMA synchronous = OFF;\n";
    for (int i = 0; i < kWrites; ++i)
        script += QByteArray("INSERT INTO DefectQuantity (ID, PanelID, InspectionID, Description) VALUES (") +
                  QByteArray::number(100000000 + round * 100000 + i) + ", 1, 1, 'written beside " +
                  QByteArray::number(i) + "');\n";
    return script;
}

// A program in WAL mode that commits one transaction, on a connection of its own, at statements first, first + every,
// first + 2 every, ... counted over all statements that connections of this process begin (its own not). It never
// waits: the exchange that may hold the file runs in this very thread, so a busy file is a write that program would
// have made later.
struct WalWrites {
    QString target;
    int first = 0;  // 0: none
    int every = 1;
    int seen = 0;
    bool inside = false;
    int tried = 0;
    int written = 0;  // panels committed, numbered from 5000
};
WalWrites g_walWrites;

int onStatement(unsigned, void*, void*, void*)
{
    WalWrites& w = g_walWrites;
    if (!w.first || w.inside || ++w.seen < w.first || (w.seen - w.first) % w.every)
        return 0;
    w.inside = true;
    ++w.tried;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(w.target).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        const QByteArray sql = "PRAGMA journal_mode = WAL; INSERT INTO Panels (PanelID, TunnelID, PanelName) VALUES (" +
                               QByteArray::number(5000 + w.written) + ", 1, 'at statement " +
                               QByteArray::number(w.seen) + "')";
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
            ++w.written;
    }
    sqlite3_close_v2(db);
    w.inside = false;
    return 0;
}

int traceStatements(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

}  // namespace

class TstReplBeside : public QObject {
    Q_OBJECT

    OfficeAndField m_pairs;

private slots:
    void initTestCase()
    {
        QVERIFY(m_pairs.dir.isValid());
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceStatements));
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("the sqlite3 shell is not installed");
    }

    void anotherProgramWritesDuringExchanges_data()
    {
        QTest::addColumn<bool>("intoOffice");
        QTest::newRow("the other program writes the office file") << true;
        QTest::newRow("the other program writes the field replica") << false;
    }
    void anotherProgramWritesDuringExchanges()
    {
        QFETCH(bool, intoOffice);
        QString office, field;
        m_pairs.make([](const QString& p) { fillTunnel(p, ""); }, &office, &field);
        const QString target = intoOffice ? office : field;
        int exchanges = 0;
        for (int round = 0; round < kRounds; ++round) {
            QProcess shell;
            shell.setProcessChannelMode(QProcess::MergedChannels);
            shell.start(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), {target});
            QVERIFY(shell.waitForStarted());
            shell.write(writerScript(round));
            shell.closeWriteChannel();
            // Exchanges one after another for as long as the other program writes; each finds its new rows.
            QDeadlineTimer deadline(120000);
            while (shell.state() != QProcess::NotRunning) {
                QVERIFY2(!deadline.hasExpired(), "the other program did not finish");
                QString error;
                const int rc = synchronize(office, field, Direction::Both, {}, {}, nullptr, &error);
                // Waiting longer than the exchange's patience for the other program's lock is allowed; no other failure.
                QVERIFY2(rc == Result::Ok || rc == Result::Locked, qPrintable(error));
                ++exchanges;
                shell.waitForFinished(0);
            }
            QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
            const QString output = QString::fromUtf8(shell.readAll()).trimmed();
            QVERIFY2(output.isEmpty(), qPrintable(output));
            QCOMPARE(shell.exitCode(), 0);
            for (const QString& f : {office, field})
                QCOMPARE(one(f, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            QCOMPARE(one(target, QStringLiteral("SELECT count(*) FROM DefectQuantity WHERE ID >= %1").arg(100000000 + round * 100000)),
                     QString::number(kWrites));
        }
        QVERIFY(exchanges > kRounds);
        qInfo("%d exchanges beside the other program", exchanges);
        // Whatever the exchanges took in while the other program wrote, one more brings both files level.
        QCOMPARE(synchronize(office, field, Direction::Both), 0);
        const QStringList tables = {QStringLiteral("DefectQuantity")};
        QCOMPARE(tableContent(office, tables), tableContent(field, tables));
        QCOMPARE(one(office, QStringLiteral("SELECT count(*) FROM DefectQuantity")), QString::number(kRounds * kWrites));
    }

    // Another program commits transactions in WAL mode at statements of an exchange, every statement of the exchange
    // in turn, the file in WAL or in rollback mode when the exchange begins. An exchange that switched the file back
    // to rollback mode after reading it in WAL mode trusted pages that program's commit had changed meanwhile: the
    // row was never sent, or the exchange's writes broke an index of the file.
    void walWritesAtStatementsOfExchanges_data()
    {
        QTest::addColumn<bool>("fromOffice");
        QTest::addColumn<bool>("startInWal");
        QTest::newRow("from the office, the field in WAL mode") << true << true;
        QTest::newRow("from the field, the field in WAL mode") << false << true;
        QTest::newRow("from the office, the field in rollback mode") << true << false;
    }
    void walWritesAtStatementsOfExchanges()
    {
        QFETCH(bool, fromOffice);
        QFETCH(bool, startInWal);
        QString office, field;
        m_pairs.make([](const QString& p) { fillTunnel(p, ""); }, &office, &field);
        constexpr int kEvery = 25;
        g_walWrites = WalWrites{field};
        int refused = 0;
        for (int first = 1; first <= kEvery; ++first) {
            // Each exchange has a row to send, and meets the file in the mode it was left in.
            QCOMPARE(Plain(field).exec(QStringLiteral("PRAGMA journal_mode = %1; UPDATE Panels SET PanelNum = %2 "
                                                      "WHERE PanelID = 5000")
                                           .arg(startInWal ? "WAL" : "DELETE")
                                           .arg(first)),
                     SQLITE_OK);
            g_walWrites.first = first;
            g_walWrites.every = kEvery;
            g_walWrites.seen = 0;
            QString error;
            const int rc = fromOffice ? synchronize(office, field, Direction::Both, {}, {}, nullptr, &error)
                                      : synchronize(field, office, Direction::Both, {}, {}, nullptr, &error);
            g_walWrites.first = 0;
            QVERIFY2(rc == Result::Ok || (rc == Result::Locked && error.contains("WAL mode")), qPrintable(error));
            refused += rc != Result::Ok;
            for (const QString& f : {office, field})
                QCOMPARE(one(f, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        }
        QVERIFY(g_walWrites.written > 0);
        qInfo("%d of %d writes went through, %d of %d exchanges refused", g_walWrites.written, g_walWrites.tried,
              refused, kEvery);
        // Every row it committed was sent or is still to send: one more exchange brings them all, the next has none.
        QCOMPARE(synchronize(office, field, Direction::Both), 0);
        Exchange last;
        QCOMPARE(synchronize(field, office, Direction::Both, {}, {}, &last), 0);
        QCOMPARE(sent(last), 0);
        const QStringList tables = {QStringLiteral("Panels")};
        QCOMPARE(tableContent(office, tables), tableContent(field, tables));
        QCOMPARE(one(office, QStringLiteral("SELECT count(*) FROM Panels WHERE PanelID >= 5000")),
                 QString::number(g_walWrites.written));
    }

    // The same with a program that opens a connection for each transaction and puts the file in WAL mode every time
    // (repl_engine_walwriter, as a Python script with sqlite3 does), exchanges run from either file. An exchange that
    // switched the file back to rollback mode after reading it in WAL mode trusted pages another connection had
    // changed since: rows written beside it were never sent, or its writes broke an index of the file.
    void anotherProgramInWalModeWritesDuringExchanges_data()
    {
        QTest::addColumn<bool>("intoOffice");
        QTest::addColumn<bool>("fromOffice");
        QTest::newRow("it writes the field replica, exchanges run from the office") << false << true;
        QTest::newRow("it writes the office file, exchanges run from the field") << true << false;
    }
    void anotherProgramInWalModeWritesDuringExchanges()
    {
        QFETCH(bool, intoOffice);
        QFETCH(bool, fromOffice);
        QString office, field;
        m_pairs.make([](const QString& p) { fillTunnel(p, ""); }, &office, &field);
        const QString target = intoOffice ? office : field;
        auto exchange = [&](Exchange* e, QString* error) {
            return fromOffice ? synchronize(office, field, Direction::Both, {}, {}, e, error)
                              : synchronize(field, office, Direction::Both, {}, {}, e, error);
        };
        int exchanges = 0, moved = 0;
        for (int round = 0; round < kWalRounds; ++round) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::MergedChannels);
            writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/repl_engine_walwriter"),
                         {target, QString::number(1000 + round * 10000), QString::number(kWalWrites)});
            QVERIFY(writer.waitForStarted());
            QDeadlineTimer deadline(120000);
            while (writer.state() != QProcess::NotRunning) {
                QVERIFY2(!deadline.hasExpired(), "the other program did not finish");
                Exchange e;
                QString error;
                const int rc = exchange(&e, &error);
                // Refused while the program keeps the file in WAL mode (saying so) is allowed; nothing else.
                QVERIFY2(rc == Result::Ok || (rc == Result::Locked && error.contains("WAL mode")), qPrintable(error));
                ++exchanges;
                moved += rc == Result::Ok && sent(e) > 0;
                writer.waitForFinished(0);
            }
            QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
            const QString output = QString::fromUtf8(writer.readAll()).trimmed();
            QVERIFY2(output.isEmpty(), qPrintable(output));
            QCOMPARE(writer.exitCode(), 0);
            for (const QString& f : {office, field})
                QCOMPARE(one(f, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        }
        QVERIFY2(moved > kWalRounds, qPrintable(QStringLiteral("%1 of %2 exchanges moved rows").arg(moved).arg(exchanges)));
        qInfo("%d exchanges beside the program in WAL mode, %d moved rows", exchanges, moved);
        // Every row it committed was sent or is still to send: one more exchange brings them all, the next has none.
        QCOMPARE(exchange(nullptr, nullptr), 0);
        Exchange last;
        QCOMPARE(exchange(&last, nullptr), 0);
        QCOMPARE(sent(last), 0);
        const QStringList tables = {QStringLiteral("Panels")};
        QCOMPARE(tableContent(office, tables), tableContent(field, tables));
        QCOMPARE(one(office, QStringLiteral("SELECT count(*) FROM Panels WHERE PanelID >= 1000")),
                 QString::number(kWalRounds * kWalWrites));
        for (const QString& f : {office, field})
            QCOMPARE(one(f, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TstReplBeside)
#include "tst_replbeside.moc"
