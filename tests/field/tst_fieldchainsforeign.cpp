// Tunnel folders that follow their tunnels' names by their markers (see fieldchains.h):
// a removed tunnel's folder, a folder under a passing name, foreign folders in the way and
// markers this program did not write.
#include "fieldchains.h"

class TstFieldChainsForeign : public QObject, protected FieldChains {
    Q_OBJECT

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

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
        // A marker in the earlier form could be this database's only where it was of that format.
        if (what == QLatin1String("unknown tunnel"))
            gConn.exec(QStringLiteral("UPDATE DatabaseIdentity SET Gained = 1"));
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
};

QTEST_MAIN(TstFieldChainsForeign)
#include "tst_fieldchainsforeign.moc"
