// A tunnel name that no folder can have, brought by a replica another SQLite tool wrote ("../x", a
// whole path, an empty name, "/", "\" or NUL in it, "." or "..", longer than a folder name may be):
// the run stops before anything moves or is exchanged, naming the tunnel and what to do, and
// leaves every file of both trees and every media row of both databases as they were. Once the
// field renames it the run succeeds and the next changes nothing. An office rename of a tunnel
// whose stored name is such never takes a folder of that "name" along. Driven through the real
// window on a plain folder and a real exFAT stick.
#include "dbinventory.h"
#include "fieldsync.h"

#include <QtTest>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace {


QStringList namesOf(const Connection& conn)
{
    QStringList out;
    const RowSet rs = conn.query("SELECT CAST(TunnelName AS TEXT) FROM Tunnels ORDER BY TunnelID");
    for (int i = 0; i < rs.count(); ++i)
        out << rs.value(i, 0).toString();
    return out;
}

}  // namespace

class TstFieldTunnelNames : public QObject, protected FieldSync {
    Q_OBJECT

    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < w->chkSyncTunnel.size(); ++i)
            w->setTunnelChecked(i, true);
    }

    // What a run must leave as it was: every file of both trees by checksum, every media row and
    // every tunnel name of both databases.
    struct Snapshot {
        QMap<QString, QByteArray> office, stick;
        QVector<MediaRow> officeRows, fieldRows;
        QStringList officeNames, fieldNames;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot()
    {
        Connection field(QStringLiteral("snapshot"));
        field.open(m_replica, true);
        return {contents(m_master->data), filesInFolders(m_stick), allMediaRows(gConn), allMediaRows(field), namesOf(gConn),
                namesOf(field)};
    }

    // Written into the replica as another SQLite tool would.
    void nameInReplica(qint32 tunnel, const QVariant& name)
    {
        Connection tool(QStringLiteral("tool"));
        tool.open(m_replica);
        tool.exec("UPDATE Tunnels SET TunnelName = ? WHERE TunnelID = ?", {name, tunnel});
    }

    // A photo of each side since the replica went out.
    void storeSome()
    {
        inTheField([&] { store(false, "photo", m_master->northPanels[0], 2, "IMG_0100.jpg", kTaken); });
        store(true, "photo", m_master->northPanels[1], 1, "office.jpg", kTaken);
    }

    void verifyAlike()
    {
        const Snapshot now = snapshot();
        QCOMPARE(now.stick, filesInFolders(m_master->data));
        QCOMPARE(now.fieldRows, now.officeRows);
        QCOMPARE(now.fieldNames, now.officeNames);
    }

private slots:
    void initTestCase() { setUpOnce(); }
    void cleanup() { release(); }

    void aNameNoFolderCanHaveStopsTheRunBeforeTheExchange_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("why");
        const QList<std::tuple<const char*, QVariant, const char*>> names{
            {"up and out", QStringLiteral("../x"), "holds no \"/\""},
            {"a whole path", QStringLiteral("/etc"), "holds no \"/\""},
            {"empty", QStringLiteral(""), "it is empty"},
            {"null", QVariant(), "it is empty"},
            {"a slash", QStringLiteral("North/South"), "holds no \"/\""},
            {"a backslash", QStringLiteral("North\\South"), "holds no \"/\" or \"\\\""},
            {"a NUL", QStringLiteral("North") + QChar(0) + QStringLiteral("x"), "NUL"},
            {"dot", QStringLiteral("."), "name no folder of their own"},
            {"dot dot", QStringLiteral(".."), "name no folder of their own"},
            {"too long", QString(256, QLatin1Char('n')), "at most 255 bytes"},
            {"bytes", QByteArray("North"), "stored as bytes"},
        };
        for (const auto& [what, name, why] : names)
            QTest::newRow(qPrintable(QStringLiteral("folder: %1").arg(what))) << "folder" << name << why;
        for (const auto& [what, name, why] : names)
            if (QByteArray(what) == "up and out" || QByteArray(what) == "empty" || QByteArray(what) == "too long")
                QTest::newRow(qPrintable(QStringLiteral("exFAT: %1").arg(what))) << "exFAT" << name << why;
    }
    void aNameNoFolderCanHaveStopsTheRunBeforeTheExchange()
    {
        QFETCH(QString, stick);
        QFETCH(QVariant, name);
        QFETCH(QString, why);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeSome();
        nameInReplica(m_master->north, name);
        const Snapshot before = snapshot();

        for (int run = 0; run < 2; ++run) {
            QCOMPARE(sync(), kFailed);
            const QString told = m_prompt->messages().join("\n---\n");
            QVERIFY2(told.contains("The replica names the tunnel North \"") && told.contains(why) &&
                         told.contains("Give the tunnel a name a folder can have in the field") &&
                         told.contains("no data exchanged"),
                     qPrintable(told));
            QVERIFY(snapshot() == before);
            m_prompt->calls.clear();
        }

        // The remedy: the field renames it (its folder, found by its marker, goes along).
        inTheField([&] {
            const QVariant stored = gConn.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {m_master->north});
            RenameTunnelAndFolder(m_master->north, stored, stored.toString(), "Central");
        });
        m_fieldName = m_officeName = QStringLiteral("Central");
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyAlike();
        QCOMPARE(namesOf(gConn).value(0), QStringLiteral("Central"));
        verifyQuiet();
        verifyAlike();
    }

    // Another SQLite tool gave North in the replica the name of the replica's South, or one that
    // differs from it in case alone (one folder on a stick). Which name the exchange keeps is the
    // exchange's to say (the office may have renamed one of them meanwhile), so the run exchanges,
    // then tells that both tunnels have one name, keeps every file, and offers no merge; renamed
    // in the field, the next run settles both sides.
    void aNameAnotherTunnelHasIsToldAndLosesNothing_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("name");
        for (const QString& stick : kSticks)
            for (const QString name : {"South", "SOUTH"})
                QTest::newRow(qPrintable(stick + ": " + name)) << stick << name;
    }
    void aNameAnotherTunnelHasIsToldAndLosesNothing()
    {
        QFETCH(QString, stick);
        QFETCH(QString, name);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeSome();
        nameInReplica(m_master->north, name);
        const Snapshot before = snapshot();

        QCOMPARE(sync(), kFailed);
        const QString told = m_prompt->messages().join("\n---\n");
        QVERIFY2(told.contains(QStringLiteral("both tunnels are named %1 now").arg(name)) && !told.contains("Merge"),
                 qPrintable(told));
        QList<QByteArray> now = contents(m_master->data).values() + filesInFolders(m_stick).values();
        for (const QByteArray& file : before.office.values() + before.stick.values())
            QVERIFY(now.contains(file));
        m_prompt->calls.clear();

        inTheField([&] { RenameTunnelAndFolder(m_master->north, name, name, "Central"); });
        m_fieldName = m_officeName = QStringLiteral("Central");
        QVERIFY(sync().startsWith(kSucceeded));
        m_prompt->calls.clear();
        verifyAlike();
        QCOMPARE(namesOf(gConn).value(0), QStringLiteral("Central"));
        verifyQuiet();
        verifyAlike();
    }

    // The office's stored name of a tunnel with no marked folder names no folder when no folder can
    // have it: a rename never takes the folder that "name" would reach outside the tree.
    void anOfficeRenameJudgesTheStoredName_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("up and out") << "../outside";
        QTest::newRow("a whole path") << "%1/outside";
        QTest::newRow("empty") << "";
        QTest::newRow("dot dot") << "..";
    }
    void anOfficeRenameJudgesTheStoredName()
    {
        QFETCH(QString, stored);
        freshOffice();
        const QString outside = m_master->install.file("outside");
        writeFile(outside + "/letter.txt", "the office user's own");
        writeFile(m_master->data + "/North/2024/photo/crack.jpg", "crack");
        stored = stored.arg(m_master->install.folder());
        gConn.exec("UPDATE Tunnels SET TunnelName = ? WHERE TunnelID = ?", {stored, m_master->north});
        QFile::remove(m_master->data + "/North/.krv-tunnel");
        const QMap<QString, QByteArray> theirs = contents(outside), data = contents(m_master->data);
        const QStringList above = QDir(m_master->install.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        RenameTunnelAndFolder(m_master->north, stored, stored, "Central");
        QCOMPARE(gConn.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {m_master->north}).toString(),
                 QStringLiteral("Central"));
        QCOMPARE(contents(outside), theirs);
        QCOMPARE(QDir(m_master->install.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), above);
        QVERIFY(QFileInfo(m_master->data + "/Central").isDir());
        QCOMPARE(contents(m_master->data + "/Central").keys().filter("letter"), QStringList());
        QMap<QString, QByteArray> now = contents(m_master->data);
        now.removeIf([](const auto& it) { return it.key().startsWith("Central/"); });
        QCOMPARE(now, data);

        // A name no folder can have is refused as the new name too.
        QVERIFY_THROWS_EXCEPTION(KrvError, RenameTunnelAndFolder(m_master->north, "Central", "Central", "../elsewhere"));
        QCOMPARE(contents(outside), theirs);
    }
};

QTEST_MAIN(TstFieldTunnelNames)
#include "tst_fieldtunnelnames.moc"
