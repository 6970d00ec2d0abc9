// Tunnel folders that follow their tunnels' names by their markers (see fieldchains.h):
// A stick's database put back, two laptops and two office PCs, trees of an earlier version, a
// removed tunnel's folder, passing names, foreign folders and markers, and notes another tool wrote.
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

    // One side removes South (its folder moved aside by hand, as the rename's refusal says) and
    // renames North "South", while the other side stored pictures in both. The removed tunnel's
    // folder is never merged into the live one's, nor paired with it: on the side that still had
    // it, it is set aside under a name of its own and told. No question is asked; the live tunnel's
    // rows all open what they opened before, and the next run changes nothing.
    void aRemovedTunnelsFolderIsNeverMerged_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("removedIn");
        for (const QString& stick : kSticks)
            for (const QString in : {"office", "field"})
                QTest::newRow(qPrintable(QStringLiteral("%1: removed in the %2").arg(stick, in))) << stick << in;
    }
    void aRemovedTunnelsFolderIsNeverMerged()
    {
        QFETCH(QString, stick);
        QFETCH(QString, removedIn);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        const bool inOffice = removedIn == QLatin1String("office");
        const QString removerRoot = inOffice ? m_master->data : m_stick;
        const QString otherRoot = inOffice ? m_stick : m_master->data;
        const auto removeAndRename = [&] {
            QVERIFY(QDir().rename(removerRoot + "/South", removerRoot + "/South pictures"));
            m_prompt->answer(MsgAnswer::Yes);
            m_prompt->answer(MsgAnswer::Yes);
            QVERIFY(DbDeleteTunnel(m_master->south, "South"));
            RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), "South");
        };
        if (inOffice)
            removeAndRename();
        else
            inTheField(removeAndRename);
        m_prompt->calls.clear();
        const QMap<QString, QByteArray> expected = shownNow();
        // The removed tunnel's folders, found by their markers, hold its pictures of both sides.
        QMap<QString, QByteArray> removedFiles = contents(otherRoot + "/South");
        if (!inOffice)
            removedFiles.insert(contents(removerRoot + "/South pictures"));

        QStringList grid;
        QVERIFY(sync(&grid).startsWith(kSucceeded));
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter("MERGE"), QStringList());
        QCOMPARE(grid.filter("SET ASIDE").size(), 1);
        QCOMPARE(foldersOf(removerRoot), (QStringList{"South", "South pictures"}));
        QCOMPARE(foldersOf(otherRoot), (QStringList{"South", "South (removed tunnel)"}));
        QCOMPARE(contents(otherRoot + "/South (removed tunnel)"), removedFiles);
        verifyTunnel(m_master->north, "South", expected);

        const QMap<QString, QByteArray> office = contents(m_master->data), stickFiles = filesInFolders(m_stick);
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->calls.size(), 0);
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stickFiles);
        verifyTunnel(m_master->north, "South", expected);
    }

    // A folder under the name a swap's folder passes through that has no marker may be what an
    // earlier version left half moved (or the user's own): nothing tells whose it is, so the run
    // stops before anything moves or is exchanged, naming it and what to do, and leaves it as it is.
    // Once it is gone the swap passes through a name of its own and every row opens the picture it
    // opened before.
    void aFolderUnderAPassingNameIsLeftAlone_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<bool>("onStick");
        for (const QString& stick : kSticks)
            for (const bool onStick : {false, true})
                QTest::newRow(qPrintable(stick + (onStick ? ": on the stick" : ": in the office's tree"))) << stick << onStick;
    }
    void aFolderUnderAPassingNameIsLeftAlone()
    {
        QFETCH(QString, stick);
        QFETCH(bool, onStick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        const QStringList names = rename("swap");
        const QMap<QString, QByteArray> expected = shownNow();
        const QString mine = (onStick ? m_stick : m_master->data) + "/North.krv-move";
        writeFile(mine + "/mine.txt", "the user's own");
        const QMap<QString, QByteArray> held = contents(mine);
        const QMap<QString, QByteArray> office = contents(m_master->data), stickFiles = filesInFolders(m_stick);
        QCOMPARE(sync(), kFailed);
        const QString told = m_prompt->messages().join("\n---\n");
        QVERIFY2(told.contains(QDir::toNativeSeparators(mine)) && told.contains("earlier version") &&
                     told.contains("no data exchanged"),
                 qPrintable(told));
        QCOMPARE(contents(mine), held);
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stickFiles);
        m_prompt->calls.clear();
        QVERIFY(QDir(mine).removeRecursively());
        verifySettles(names, expected);
    }

    // What stands where a tunnel's folder is to go and is not the program's to use stops the run
    // before the exchange, told, nothing moved or copied: a link in the replica's tree under the
    // new name. Once it is gone the next run settles both trees.
    void aForeignFolderInTheWayStopsTheRunBeforeTheExchange_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("onStick");
        QTest::addColumn<QString>("told");
        QTest::newRow("link under the new name on the stick") << "link" << true << "is a link to another place";
        QTest::newRow("link under the field's new name on the stick") << "field link" << true << "is a link to another place";
    }
    void aForeignFolderInTheWayStopsTheRunBeforeTheExchange()
    {
        QFETCH(QString, what);
        QFETCH(bool, onStick);
        QFETCH(QString, told);
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        QStringList names;
        QString inTheWay;
        const QString outside = m_master->install.file("outside");
        writeFile(outside + "/letter.txt", "the office user's own");
        const auto renameNorth = [&] {
            RenameTunnelAndFolder(m_master->north, QStringLiteral("North"), QStringLiteral("North"), "Central");
        };
        const QString real = m_stick + "/Central, the field's";
        if (what == QLatin1String("passing"))
            names = rename("swap");
        else if (what == QLatin1String("link"))
            renameNorth();
        else
            inTheField(renameNorth);
        const QMap<QString, QByteArray> expected = shownNow();
        if (what == QLatin1String("passing")) {
            inTheWay = (onStick ? m_stick : m_master->data) + "/North.krv-move";
            writeFile(inTheWay + "/mine.txt", "the user's own");
        } else {
            names = QStringList{"Central", "South"};
            inTheWay = m_stick + "/Central";
            // The field's folder of the new name replaced by a link to a folder of the office user's.
            if (what == QLatin1String("field link"))
                QVERIFY(QDir().rename(inTheWay, real));
            QVERIFY(QFile::link(outside, inTheWay));
        }
        const QMap<QString, QByteArray> office = contents(m_master->data), stickFiles = contents(m_stick),
                                        theirs = contents(outside);
        Connection field(QStringLiteral("names"));
        field.open(m_replica, true);
        const QStringList fieldNames = namesIn(field);
        field.close();

        QCOMPARE(sync(), kFailed);
        const QString messages = m_prompt->messages().join("\n---\n");
        QVERIFY2(messages.contains(told) && messages.contains("no data exchanged"), qPrintable(messages));
        QVERIFY2(!messages.contains("Merge"), qPrintable(messages));
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(contents(m_stick).keys(), stickFiles.keys());
        QCOMPARE(contents(outside), theirs);
        field.open(m_replica, true);
        QCOMPARE(namesIn(field), fieldNames);
        field.close();

        if (what == QLatin1String("passing"))
            QVERIFY(QDir(inTheWay).removeRecursively());
        else
            QVERIFY(QFile::remove(inTheWay));
        if (what == QLatin1String("field link"))
            QVERIFY(QDir().rename(real, inTheWay));
        m_prompt->calls.clear();
        verifySettles(names, expected);
        QCOMPARE(contents(outside), theirs);
    }
    // What stands at a tunnel folder's marker and is not one this program wrote (a link to another
    // tunnel's, a pipe, a huge file, garbage, an identity no tunnel of the set ever had, another
    // tunnel's identity) tells nothing: the folder is paired by its name and marked again, no run
    // waits on it, no tunnel shows another's pictures, and the next run changes nothing. A folder
    // there stops the run, named, until it is gone.
    void aMarkerNotOfThisProgramTellsNothing_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<bool>("onStick");
        QTest::addColumn<QString>("what");
        const QStringList kinds{"link",           "pipe",    "huge",   "garbage", "empty", "unknown tunnel",
                                "another tunnel's", "folder", "passing names left"};
        for (const bool onStick : {false, true})
            for (const QString& what : kinds)
                QTest::newRow(qPrintable(QStringLiteral("folder: %1 in the %2").arg(what, onStick ? "stick" : "office")))
                    << "folder" << onStick << what;
        for (const QString what : {"garbage", "unknown tunnel", "another tunnel's", "folder"})
            QTest::newRow(qPrintable(QStringLiteral("exFAT: %1 on the stick").arg(what))) << "exFAT" << true << what;
    }
    void aMarkerNotOfThisProgramTellsNothing()
    {
        QFETCH(QString, stick);
        QFETCH(bool, onStick);
        QFETCH(QString, what);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        const QMap<QString, QByteArray> expected = shownNow();
        const QString root = onStick ? m_stick : m_master->data;
        const QString marker = root + "/North/.krv-tunnel";
        QFile theirs(root + "/South/.krv-tunnel");
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        const QByteArray south = theirs.readAll();
        theirs.close();
        QVERIFY(QFile::remove(marker));
        if (what == QLatin1String("passing names left")) {
            // A run killed while it wrote markers (on another PC whose process had this number) left
            // their passing names in both trees.
            for (const QString& tree : {m_master->data, m_stick})
                for (int n = 1; n <= 2000; ++n)
                    writeFile(QStringLiteral("%1/North/.krv-tunnel.%2-%3").arg(tree).arg(::getpid()).arg(n), "KRV");
        } else if (what == QLatin1String("link"))
            QVERIFY(QFile::link(root + "/South/.krv-tunnel", marker));
        else if (what == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(marker).constData(), 0666), 0);
        else if (what == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(marker + "/kept"));
        else
            writeFile(marker, what == QLatin1String("huge")             ? south + QByteArray(8 << 20, '\n')
                              : what == QLatin1String("garbage")        ? QByteArray("\x01\xff not a marker")
                              : what == QLatin1String("unknown tunnel") ? QByteArray("KRV tunnel folder 1\nDEADBEEF0123\n")
                              : what == QLatin1String("another tunnel's") ? south
                                                                          : QByteArray());
        if (what != QLatin1String("folder")) {
            settlesAll(expected);
            return;
        }
        QCOMPARE(sync(), kFailed);
        const QString told = m_prompt->messages().join("\n---\n");
        QVERIFY2(told.contains("Move the folder .krv-tunnel elsewhere") && told.contains(QDir::toNativeSeparators(root + "/North")),
                 qPrintable(told));
        QVERIFY(QFileInfo::exists(marker + "/kept"));
        QVERIFY(QDir(marker).removeRecursively());
        m_prompt->calls.clear();
        settlesAll(expected);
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
