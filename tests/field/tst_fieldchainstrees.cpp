// Tunnel folders that follow their tunnels' names by their markers (see fieldchains.h):
// a stick's database put back, two laptops and two office PCs, trees of an earlier version,
// and notes another tool wrote into the replica.
#include "fieldchains.h"

class TstFieldChainsTrees : public QObject, protected FieldChains {
    Q_OBJECT

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

    // The stick's database put back from a copy taken before a run that swapped North and South
    // (or during it): each tree's folders follow its database by their markers, so no tunnel ever
    // shows another's pictures and nothing is kept under a new name.
    void aStickDatabasePutBackFromAnOlderCopy_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("taken");
        for (const QString& stick : kSticks)
            for (const QString taken : {"before", "during"})
                QTest::newRow(qPrintable(stick + ", taken " + taken)) << stick << taken;
    }
    void aStickDatabasePutBackFromAnOlderCopy()
    {
        QFETCH(QString, stick);
        QFETCH(QString, taken);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        rename("swap");
        const QMap<QString, QByteArray> expected = shownNow();
        const QString older = m_master->install.file("older.db");
        if (taken == QLatin1String("before"))
            QVERIFY(QFile::copy(m_replica, older));
        FieldMedia::setRenameObserver([&](const QString& step) {
            if (step == QLatin1String("folder") && !QFileInfo::exists(older))
                QVERIFY(QFile::copy(m_replica, older));
        });
        QCOMPARE(sync(), kSucceeded + ".");
        FieldMedia::setRenameObserver({});
        QVERIFY(QFileInfo::exists(older));
        QVERIFY(QFile::remove(m_replica));
        QVERIFY(QFile::copy(older, m_replica));
        m_prompt->calls.clear();

        QStringList grid;
        const QString status = sync(&grid);
        QVERIFY2(status.startsWith(kSucceeded) && !status.contains("new name"), qPrintable(status));
        QCOMPARE(m_prompt->messages().filter("Merge"), QStringList());
        m_prompt->calls.clear();
        bothAlike(expected);
        settlesAll(expected);
    }

    // Two laptops and two office PCs: laptop A's run of a swap made in its field stops half way
    // through the office's folders on PC 1. Laptop B's run on PC 2 finishes them (the folders say
    // whose they are) and succeeds; so does A's next. Or A's stick is lost: a new replica's first
    // run finishes them, and the System Wizard's rename needs no replica at all.
    void twoLaptopsAndTwoOfficePCs_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("laptop B then A") << false;
        QTest::newRow("stick A lost") << true;
    }
    void twoLaptopsAndTwoOfficePCs()
    {
        QFETCH(bool, lost);
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString stickA = m_stick, replicaA = m_replica;
        const auto laptop = [&](const QString& stick, const QString& replica) {
            m_stick = stick;
            m_replica = replica;
            FolderSync::setFatLikeTreeForTests(m_stick);
        };
        m_stick = m_master->install.file(lost ? "stickC" : "stickB");
        QDir().mkpath(m_stick);
        if (!lost)
            goOut();
        const QString stickB = m_stick, replicaB = m_stick + "/Field.db";
        laptop(stickA, replicaA);
        storeBoth();
        QStringList names;
        inTheField([&] { names = rename("swap"); });
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        officePC("first");
        stopAt("folder", 2);
        QVERIFY(!foldersOf(m_master->data).filter(".krv-move").isEmpty());

        officePC("second");
        laptop(stickB, replicaB);
        if (lost) {
            // A's record of the stopped run is all PC 1 knows of it: the office's rename needs none.
            RenameTunnelAndFolder(m_master->north, QStringLiteral("South"), QStringLiteral("South"), "Central");
            RenameTunnelAndFolder(m_master->north, QStringLiteral("Central"), QStringLiteral("Central"), "South");
            QCOMPARE(foldersOf(m_master->data), (QStringList{"North", "South"}));
            makeReplica();
        }
        QString status = sync();
        QStringList messages = m_prompt->messages();
        // A new replica's first run asks to make its year folders, as ever.
        if (lost)
            for (const QString tunnel : {"North", "South"})
                messages.removeAll(m_stick + "/" + tunnel + "/2024 does not exist. Do you want to create it now?");
        QCOMPARE(messages.join("\n---\n"), QString());
        QCOMPARE(status, kSucceeded + ".");
        QCOMPARE(foldersOf(m_master->data), (QStringList{"North", "South"}));
        if (lost) {
            bothAlike(expected);
            return;
        }
        officePC("first");
        laptop(stickA, replicaA);
        verifySettles(names, expected);
        officePC("second");
        laptop(stickB, replicaB);
        settlesAll(expected);
    }

    // Trees and a record of an earlier version: no folder has a marker, and the record (version 5)
    // notes folder moves that would swap the office's folders. The folders are paired by the names
    // each database holds, then marked; the record's notes move nothing; one run settles both
    // trees and the next changes nothing.
    void treesOfAnEarlierVersionPairByName_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("renamedIn");
        QTest::addColumn<QString>("how");
        for (const QString& stick : kSticks)
            for (const QString in : {"office", "field"})
                for (const QString how : {"chain", "swap"})
                    QTest::newRow(qPrintable(QStringLiteral("%1: %2 in the %3").arg(stick, how, in))) << stick << in << how;
    }
    void treesOfAnEarlierVersionPairByName()
    {
        QFETCH(QString, stick);
        QFETCH(QString, renamedIn);
        QFETCH(QString, how);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        for (const QString& root : {m_master->data, m_stick})
            for (const QString& folder : foldersOf(root))
                QFile::remove(root + "/" + folder + "/.krv-tunnel");
        QStringList names;
        if (renamedIn == QLatin1String("office"))
            names = rename(how);
        else
            inTheField([&] { names = rename(how); });
        QVERIFY(contents(m_master->data).keys().filter("krv-tunnel").isEmpty());
        QVERIFY(contents(m_stick).keys().filter("krv-tunnel").isEmpty());
        // The record an earlier version kept, with notes of moves still to do.
        const QString record = QDir(IniGetFieldMediaFolder()).filePath(QDir(IniGetFieldMediaFolder()).entryList({"*.json"}).value(0));
        QVERIFY(QFileInfo(record).isFile());
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        top.insert("version", 5);
        top.remove("marks");
        top.insert("folderMoves", 3);
        top.insert("tunnels", QJsonArray{QJsonObject{{"tunnel", m_master->north}, {"side", "office"}, {"folder", "South"}},
                                         QJsonObject{{"tunnel", m_master->south}, {"side", "office"}, {"folder", "North"}}});
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(top).toJson());
        f.close();
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        QVERIFY(!expected.values().contains("<missing>"));
        verifySettles(names, expected);
        QCOMPARE(contents(m_master->data).keys().filter("krv-tunnel").size(), 2);
        QCOMPARE(contents(m_stick).keys().filter("krv-tunnel").size(), 2);
    }

    // The replica is untrusted: notes written into it by any tool that name no tunnel, side or
    // plain folder name are left out, and one that names another tunnel's folder takes nothing of
    // it. The run succeeds, moving no folder, and the next changes nothing.
    void notesWrittenIntoTheReplicaByAnyToolMoveNothing()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        const QMap<QString, QByteArray> expected = shownNow();
        const QString outside = m_master->install.file("outside");
        writeFile(outside + "/letter.txt", "the office user's own");
        {
            Connection field(QStringLiteral("tool"));
            field.open(m_replica);
            QString id = field.scalar("SELECT replica_guid FROM repl_info").toString();
            id.replace(QRegularExpression("[^A-Za-z0-9{}_-]"), "_");
            field.exec("CREATE TABLE KrvFieldFolderNotes (Replica, TunnelID, Side, Folder)");
            field.exec("CREATE TABLE KrvFieldFolderMoves (Replica, Moves)");
            // A pair of notes that would swap the office's folders, one for a tunnel no database has, a
            // loop: none is read.
            const QVariantList rows[] = {{id, m_master->north, "office", "../outside"},
                                         {id, m_master->south, "office", "North"},
                                         {id, m_master->north, "replica", "South"},
                                         {id, 999, "office", "South"},
                                         {id, 999, "replica", "North"},
                                         {id, m_master->north, "replica", ""},
                                         {id, "North", "office", "South"},
                                         {id, -1, "office", "South"},
                                         {id, m_master->south, "sideways", "North"},
                                         {id, m_master->north, "office", "South"},
                                         {id, m_master->south, "replica", "North"}};
            for (const QVariantList& row : rows)
                field.exec("INSERT INTO KrvFieldFolderNotes VALUES (?, ?, ?, ?)", row);
            field.exec("INSERT INTO KrvFieldFolderMoves VALUES (?, 1)", {id});
        }
        const QMap<QString, QByteArray> theirs = contents(outside);
        verifySettles({"North", "South"}, expected);
        QCOMPARE(contents(outside), theirs);
    }
};

QTEST_MAIN(TstFieldChainsTrees)
#include "tst_fieldchainstrees.moc"
