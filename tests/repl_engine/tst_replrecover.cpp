// A file left by a writer killed inside its transaction (a hot journal beside it) is put back as it was by the
// synchronizer itself when it is named as the database or as the partner of an exchange, as the source of a new
// replica or of a compaction; a file
// that may not be written is told as read-only and left as it is.
#include <QtTest>
#include <QProcess>
#include <QScopeGuard>
#include <sqlite3.h>
#include <csignal>
#include <memory>
#include <cstdio>

#include "pipewatch.h"
#include "plaindb.h"
#include "registry.h"
#include "replpair.h"
#include "replstore.h"
#include "varnock.h"

namespace {

void fillPanels(const QString& path)
{
    fillTunnel(path, "INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (1, 1, 1, 'P1'), (2, 1, 2, 'P2');");
}

// The child: a writer that changes panel 1 and adds enough rows for its pages to spill into the file, then stops
// inside its transaction until it is killed.
int writeAndStall(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 1;
    QString sql = QStringLiteral("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 4; BEGIN;"
                                 "UPDATE Panels SET PanelName = 'torn' WHERE PanelID = 1;");
    for (int i = 0; i < 1500; ++i)
        sql += QStringLiteral("INSERT INTO DefectQuantity (ID, PanelID, InspectionID, Description) VALUES (%1, 1, 1, "
                              "'%2');")
                   .arg(100 + i)
                   .arg(QString(400, QLatin1Char('t')));
    char* err = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", err ? err : "failed");
        return 1;
    }
    std::fputs("stalled\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

}  // namespace

class TstReplRecover : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    OfficeAndField m_files;

    // Kills a writer inside its transaction on path, leaving the torn write in the file and its journal beside it.
    void tearWrite(const QString& path)
    {
        const QByteArray before = fileBytes(path);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-and-stall"), path});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForReadyRead(60000), child.readAllStandardError().constData());
        QVERIFY(child.readAll().contains("stalled"));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QVERIFY(QFileInfo(path + QStringLiteral("-journal")).size() > 0);
        QVERIFY(fileBytes(path) != before);
    }

private slots:
    void initTestCase() { Varnock::setRegistryStorePath(m_dir.filePath(QStringLiteral("registry.db"))); }
    void cleanupTestCase() { Varnock::setRegistryStorePath(QString()); }

    void hotJournal_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("readOnly");
        for (const char* op : {"SynchDirect", "SynchDirect to it", "MakeReplica", "CompactDatabase"}) {
            QTest::newRow(op) << QString::fromLatin1(op) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, read-only file").arg(QLatin1String(op)))) << QString::fromLatin1(op) << true;
        }
        // Named by a link: SQLite keeps the journal beside the file the link leads to.
        QTest::newRow("SynchDirect, named by a link") << "SynchDirect, named by a link" << false;
    }

    void hotJournal()
    {
        QFETCH(QString, operation);
        QFETCH(bool, readOnly);
        QString master, replica;
        m_files.make(fillPanels, &master, &replica);
        // "SynchDirect to it": the torn file is the partner an exchange is made with.
        const QString torn = operation == QLatin1String("SynchDirect to it") ? master : replica;
        QCOMPARE(Plain(torn).exec("UPDATE Panels SET PanelName = 'kept' WHERE PanelID = 2"), SQLITE_OK);
        tearWrite(torn);
        if (QTest::currentTestFailed())
            return;
        const QString made = m_dir.filePath(QStringLiteral("made%1.db").arg(m_files.serial));
        auto run = [&] {
            Varnock::Synchronizer s;
            if (operation == QLatin1String("CompactDatabase")) {
                s.CompactDatabase(replica, made);
                return;
            }
            // The replica is the database named either way: the master is the partner.
            QString named = replica;
            if (operation.endsWith(QLatin1String("named by a link"))) {
                named = m_dir.filePath(QStringLiteral("link%1.db").arg(m_files.serial));
                QVERIFY(QFile::link(replica, named));
            }
            s.setDatabaseName(named);
            if (operation.startsWith(QLatin1String("SynchDirect")))
                QVERIFY(s.SynchDirect(master));
            else
                s.MakeReplica(made, QStringLiteral("Made"));
        };

        if (readOnly) {
            // Marked read-only: told so, and nothing is touched (even where the account could write through).
            QVERIFY(QFile::setPermissions(torn, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
            const QByteArray file = fileBytes(torn), journal = fileBytes(torn + QStringLiteral("-journal"));
            QString told;
            try {
                run();
            } catch (const Varnock::SynchronizerError& e) {
                told = e.description();
            }
            QFile::setPermissions(torn, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QVERIFY2(told.contains(QLatin1String("read-only")), qPrintable(told));
            QCOMPARE(fileBytes(torn), file);
            QCOMPARE(fileBytes(torn + QStringLiteral("-journal")), journal);
            QVERIFY(!QFileInfo::exists(made));
            return;
        }

        try {
            run();
        } catch (const Varnock::SynchronizerError& e) {
            QFAIL(qPrintable(e.description()));
        }
        // The torn file is back as it was before the torn write, and what comes out of it holds no trace of it.
        const QString out = operation.startsWith(QLatin1String("SynchDirect")) ? (torn == master ? replica : master) : made;
        for (const QString& file : {torn, out}) {
            QCOMPARE(one(file, "PRAGMA integrity_check"), QStringLiteral("ok"));
            QCOMPARE(Plain(file).rows("SELECT PanelName FROM Panels ORDER BY PanelID"), QStringList({"P1", "kept"}));
            QCOMPARE(one(file, "SELECT count(*) FROM DefectQuantity"), QStringLiteral("0"));
        }
        QVERIFY(!QFileInfo::exists(torn + QStringLiteral("-journal")));
    }

    // A hot journal given a second name (a snapshot by cp -al after the crash), in a folder others may write: the
    // exchange refuses it, and its advice, followed word for word, keeps the journal as the file's own, so the next
    // exchange puts the cut-short write back: no row keeps it.
    void theAdviceForAJournalOfTwoNamesPutsTheWriteBack()
    {
        QString master, replica;
        m_files.make(fillPanels, &master, &replica);
        QCOMPARE(Plain(replica).exec("UPDATE Panels SET PanelName = 'kept' WHERE PanelID = 2"), SQLITE_OK);
        tearWrite(replica);
        if (QTest::currentTestFailed())
            return;
        const QByteArray folder = QFile::encodeName(m_files.dir.path());
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        const auto closeFolder = qScopeGuard([&] { ::chmod(folder.constData(), 0700); });
        const QString journal = replica + QStringLiteral("-journal");
        const QString snapshot = m_dir.filePath(QStringLiteral("snapshot%1-journal").arg(m_files.serial));
        QCOMPARE(::link(QFile::encodeName(journal).constData(), QFile::encodeName(snapshot).constData()), 0);
        auto exchange = [&]() -> QString {
            try {
                Varnock::Synchronizer s;
                s.setDatabaseName(replica);
                if (!s.SynchDirect(master))
                    return QStringLiteral("not synchronised");
            } catch (const Varnock::SynchronizerError& e) {
                return e.description();
            }
            return QString();
        };
        const QString told = exchange();
        static const QRegularExpression command(QStringLiteral("\\(((?:rm|cp) [^()]*)\\)"));
        const QRegularExpressionMatch m = command.match(told);
        QVERIFY2(told.contains(journal) && m.hasMatch() && m.captured(1).startsWith(QLatin1String("cp ")),
                 qPrintable(told));
        QProcess shell;
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), m.captured(1)});
        QVERIFY(shell.waitForFinished(30000) && shell.exitCode() == 0);
        const QString second = exchange();
        QVERIFY2(second.isEmpty(), qPrintable(second));
        for (const QString& file : {replica, master}) {
            QCOMPARE(one(file, "PRAGMA integrity_check"), QStringLiteral("ok"));
            QCOMPARE(Plain(file).rows("SELECT PanelName FROM Panels ORDER BY PanelID"), QStringList({"P1", "kept"}));
            QCOMPARE(one(file, "SELECT count(*) FROM DefectQuantity"), QStringLiteral("0"));
        }
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(QFileInfo(snapshot).size() > 0);  // the snapshot keeps its own copy
    }

    // What another user planted where SQLite keeps a file's journal, in a folder others may write: every road that
    // opens the file refuses it by name before SQLite (or the look for a hot journal) opens anything, never waits on
    // a pipe, and leaves the file a link or second name leads to as it was.
    void plantedJournal_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("kind");
        for (const char* op : {"SynchDirect", "SynchDirect to it", "MakeReplica", "CompactDatabase"})
            QTest::newRow(qPrintable(QStringLiteral("%1, pipe").arg(QLatin1String(op)))) << QString::fromLatin1(op)
                                                                                         << QStringLiteral("pipe");
        QTest::newRow("SynchDirect to it, link") << "SynchDirect to it" << "link";
        QTest::newRow("SynchDirect, hard link") << "SynchDirect" << "hardlink";
        QTest::newRow("MakeReplica, folder") << "MakeReplica" << "folder";
    }

    void plantedJournal()
    {
        QFETCH(QString, operation);
        QFETCH(QString, kind);
        QString master, replica;
        m_files.make(fillPanels, &master, &replica);
        // A folder every user may write, as a shared one is to its group.
        const QByteArray folder = QFile::encodeName(m_files.dir.path());
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        const auto closeFolder = qScopeGuard([&] { ::chmod(folder.constData(), 0700); });
        const QString beside = operation == QLatin1String("SynchDirect to it") ? master : replica;
        const QString planted = beside + QStringLiteral("-journal");
        const QString secret = m_dir.filePath(QStringLiteral("secret%1").arg(m_files.serial));
        {
            QFile f(secret);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("kept elsewhere") > 0);
        }
        std::unique_ptr<PipeWatch> pipe;
        if (kind == QLatin1String("pipe")) {
            pipe = std::make_unique<PipeWatch>(planted);
            QVERIFY(pipe->made());
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(secret, planted));
        } else if (kind == QLatin1String("hardlink")) {
            QCOMPARE(::link(QFile::encodeName(secret).constData(), QFile::encodeName(planted).constData()), 0);
        } else {
            QVERIFY(QDir().mkdir(planted));
        }
        const QByteArray before = fileBytes(secret), besideBefore = fileBytes(beside);
        const QString made = m_dir.filePath(QStringLiteral("made%1.db").arg(m_files.serial));
        QString told;
        try {
            Varnock::Synchronizer s;
            if (operation == QLatin1String("CompactDatabase")) {
                s.CompactDatabase(replica, made);
            } else {
                s.setDatabaseName(replica);
                if (operation.startsWith(QLatin1String("SynchDirect")))
                    s.SynchDirect(master);
                else
                    s.MakeReplica(made, QStringLiteral("Made"));
            }
        } catch (const Varnock::SynchronizerError& e) {
            told = e.description();
        }
        // A second name may be a journal SQLite must put back: kept, as a file of its own.
        const QLatin1String advice(kind == QLatin1String("hardlink") ? "make it a file of its own" : "Remove it");
        QVERIFY2(told.contains(planted) && told.contains(advice), qPrintable(told));
        if (pipe)
            QVERIFY(!pipe->opened());
        QCOMPARE(fileBytes(secret), before);
        QCOMPARE(fileBytes(beside), besideBefore);
        QVERIFY(!QFileInfo::exists(made));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--write-and-stall") == 0)
        return writeAndStall(QString::fromLocal8Bit(argv[2]));
    TstReplRecover t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_replrecover.moc"
