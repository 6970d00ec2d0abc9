// Tunnel folders that follow their tunnels' names by their markers (see fieldchains.h):
// new tunnels under freed names, after a run stopped on another PC, and a removed tunnel's
// name given again.
#include "fieldchains.h"

class TstFieldChainsNew : public QObject, protected FieldChains {
    Q_OBJECT

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

    // The field retired South and gave North its name; a run stopped before the office's folders
    // followed. A new tunnel named North in the office lets the office's folders follow the
    // office's database first (by their markers), so it takes no other tunnel's folder. The next
    // run finishes.
    void aNewTunnelLetsTheOfficesFoldersFollowFirst()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        inTheField([&] { rename("chain"); });
        const QMap<QString, QByteArray> expected = shownNow();
        stopAt("folder", 1);
        QCOMPARE(namesIn(gConn), (QStringList{"South", "South (old)"}));

        // The office's folders follow the office's database first: North is free then.
        CheckNewTunnelFolder("North");
        QCOMPARE(foldersOf(m_master->data), (QStringList{"South", "South (old)"}));
        verifySettles({"South", "South (old)"}, expected);
        CheckNewTunnelFolder("North");
    }

    // The office retires South as "South (old)", gives North its name (its folders follow at once)
    // and adds a new tunnel North with a photo, while the field and the office stored pictures in
    // both. One run settles both trees: each tunnel's pictures stay its own, the new North takes
    // no folder of the old one, no picture is kept under a new name; the next run changes nothing.
    void aNewTunnelUnderAFreedName_data()
    {
        QTest::addColumn<QString>("stick");
        for (const QString& stick : kSticks)
            QTest::newRow(qPrintable(stick)) << stick;
    }
    void aNewTunnelUnderAFreedName()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        rename("chain");
        newTunnel("North");
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 17);
        QVERIFY(!expected.values().contains("<missing>"));
        settlesAll(expected);
        foldersHold("North", "photo/IMG_0300.jpg");
        foldersHold("South", "photo/IMG_0100.jpg");
        foldersHold("South (old)", "photo/IMG_0200.jpg");
        QVERIFY(!QFileInfo::exists(m_stick + "/North/2024/photo/IMG_0100.jpg"));
    }

    // The field makes that chain; its run on another office PC stops before the office's folders
    // follow. The first PC adds North (the office's folders follow the office's database first)
    // and synchronizes: every tunnel keeps its own pictures, and the next run changes nothing.
    void aNewTunnelAfterARunStoppedOnAnotherPC_data()
    {
        QTest::addColumn<QString>("stick");
        for (const QString& stick : kSticks)
            QTest::newRow(qPrintable(stick)) << stick;
    }
    void aNewTunnelAfterARunStoppedOnAnotherPC()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        inTheField([&] { rename("chain"); });
        officePC("second");
        stopAt("folder", 1);
        officePC("first");
        newTunnel("North");
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 17);
        QVERIFY(!expected.values().contains("<missing>"));
        settlesAll(expected, "North");
        foldersHold("North", "photo/IMG_0300.jpg");
        foldersHold("South", "photo/IMG_0100.jpg");
        foldersHold("South (old)", "photo/IMG_0200.jpg");
    }

    // The field removes South; once the removal has reached the office, the office adds a new
    // tunnel South and stores a photo. The removed tunnel's folder is set aside in each tree and
    // keeps its pictures, never merged with the new one's; the new South keeps its photo.
    // Under a name of 250 bytes (letters of two bytes among them) the folder set aside takes a name
    // that fits the file systems' 255. A run stopped at a step of the stick's folders (setting the
    // removed tunnel's aside, then moving the new one's in) is finished from another office PC. The
    // stick's database put back from a copy taken before the removal undoes nothing; a copy of the
    // folder set aside, kept by a user in each tree, is no tunnel's and stops no run.
    void aRemovedTunnelsNameGivenAgain_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<int>("nth");
        const QString stem = CutToBytes(QString(QStringLiteral("Südportal Überführung ")).repeated(12), 240);
        const QString longName = stem + QString(QStringLiteral("x")).repeated(250 - int(stem.toUtf8().size()));
        for (const QString& stick : kSticks) {
            QTest::newRow(qPrintable(stick)) << stick << "South" << QString() << 0;
            QTest::newRow(qPrintable(stick + ", a long name")) << stick << longName << QString() << 0;
        }
        for (const QString stop : {"folder", "folder moved"})
            for (int n = 1; n <= 2; ++n)
                QTest::newRow(qPrintable(QStringLiteral("folder, stopped at %1 %2").arg(stop).arg(n)))
                    << "folder" << "South" << stop << n;
        for (const QString& stick : kSticks) {
            QTest::newRow(qPrintable(stick + ", the stick's database put back")) << stick << "South" << "put back" << 0;
            QTest::newRow(qPrintable(stick + ", the folder set aside copied")) << stick << "South" << "copied" << 0;
        }
    }
    void aRemovedTunnelsNameGivenAgain()
    {
        QFETCH(QString, stick);
        QFETCH(QString, name);
        QFETCH(QString, stop);
        QFETCH(int, nth);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        if (name != QLatin1String("South"))
            RenameTunnelAndFolder(m_master->south, QStringLiteral("South"), QStringLiteral("South"), name);
        goOut();
        storeBoth();
        const QString older = m_master->install.file("older.db");
        QVERIFY(QFile::copy(m_replica, older));
        inTheField([&] {
            m_prompt->answer(MsgAnswer::Yes);
            m_prompt->answer(MsgAnswer::Yes);
            QVERIFY(DbDeleteTunnel(m_master->south, name));
        });
        m_prompt->calls.clear();
        QVERIFY(sync().startsWith(kSucceeded));
        m_prompt->calls.clear();
        const QMap<QString, QByteArray> officeSouth = contents(m_master->data + "/" + name);
        const QMap<QString, QByteArray> stickSouth = contents(m_stick + "/" + name);
        const qint32 south = newTunnel(name);
        QVERIFY(south != m_master->south);
        const QString aside = "/" + CutToBytes(name, 255 - 17) + " (removed tunnel)";
        QCOMPARE(contents(m_master->data + aside), officeSouth);
        const QMap<QString, QByteArray> expected = shownNow();
        if (nth > 0) {
            stopAt(stop, nth);
            officePC("second");
        }
        settlesAll(expected);
        if (stop == QLatin1String("put back")) {
            // The stick's database put back from a copy taken before South was removed.
            QVERIFY(QFile::remove(m_replica));
            QVERIFY(QFile::copy(older, m_replica));
            const QString status = sync();
            QVERIFY2(status.startsWith(kSucceeded) && !status.contains("new name"), qPrintable(status));
            QCOMPARE(m_prompt->messages(), QStringList());
            bothAlike(expected);
            settlesAll(expected);
            QCOMPARE(contents(m_stick + aside), stickSouth);
        }
        if (stop == QLatin1String("copied")) {
            // A removed tunnel's folder copied in each tree (to keep it) is no tunnel's: nothing waits on it.
            for (const QString& root : {m_master->data, m_stick})
                QCOMPARE(QProcess::execute("cp", {"-r", root + aside, root + aside + " copy"}), 0);
            settlesAll(expected);
            QCOMPARE(contents(m_master->data + aside + " copy"), officeSouth);
            QCOMPARE(contents(m_stick + aside + " copy"), stickSouth);
        }
        foldersHold(name, "photo/IMG_0300.jpg");
        QCOMPARE(contents(m_master->data + aside), officeSouth);
        QCOMPARE(contents(m_stick + aside), stickSouth);
        QCOMPARE(contents(m_stick + "/" + name).keys(), contents(m_master->data + "/" + name).keys());
    }
};

QTEST_MAIN(TstFieldChainsNew)
#include "tst_fieldchainsnew.moc"
