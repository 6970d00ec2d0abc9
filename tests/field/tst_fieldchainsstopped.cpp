// Tunnel folders that follow their tunnels' names by their markers (see fieldchains.h):
// one name given to two tunnels, and runs stopped and finished from another office PC.
#include "fieldchains.h"

class TstFieldChainsStopped : public QObject, protected FieldChains {
    Q_OBJECT

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

    // One name given to two tunnels, North in the office and South in the field: the exchange
    // keeps both, and neither tunnel's folder is offered for merging into the other's. The run
    // says that both are named so, and loses no file; once the office names one otherwise, the
    // next run settles both trees.
    // Names that differ only in case are one name on a stick: told alike.
    void oneNameGivenToTwoTunnelsIsTold_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("fieldName");
        QTest::newRow("folder") << "folder" << "East";
        QTest::newRow("exFAT, differing in case") << "exFAT" << "EAST";
    }
    void oneNameGivenToTwoTunnelsIsTold()
    {
        QFETCH(QString, stick);
        QFETCH(QString, fieldName);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const Master& m = *m_master;
        storeBoth();
        RenameTunnelAndFolder(m.north, QStringLiteral("North"), QStringLiteral("North"), "East");
        inTheField([&] { RenameTunnelAndFolder(m.south, QStringLiteral("South"), QStringLiteral("South"), fieldName); });
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        QVERIFY(!expected.values().contains("<missing>"));
        QList<QByteArray> held = contents(m.data).values() + filesInFolders(m_stick).values();

        QCOMPARE(sync(), kFailed);
        const QString told = m_prompt->messages().join("\n---\n");
        QVERIFY2(!told.contains("Merge"), qPrintable(told));
        QVERIFY2(told.contains(QRegularExpression("both tunnels are named (East|EAST) now")), qPrintable(told));
        QList<QByteArray> now = contents(m.data).values() + filesInFolders(m_stick).values();
        for (const QByteArray& file : held)
            QVERIFY(now.contains(file));

        RenameTunnelAndFolder(m.south, fieldName, fieldName, "South");
        m_prompt->calls.clear();
        verifySettles({"East", "South"}, expected);
    }
    // A run stopped at a step of the folders' moves after the exchange is finished by a run from
    // another office PC, or from the same PC without its record: each reads where the folders are
    // from the replica. Back on the first PC, its record (older than the moves) asks nothing and
    // changes nothing.
    void aStoppedRunIsFinishedFromAnyOfficePC_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("finisher");
        for (const QString finisher : {"second", "no record"})
            for (const QString how : {"chain", "swap"})
                for (const QString step : {"folder", "folder moved"})
                    for (int n = 1; n <= (how == QLatin1String("chain") ? 2 : 3); ++n)
                        QTest::newRow(qPrintable(QStringLiteral("folder: %1, stopped at %2 %3, finished by %4")
                                                     .arg(how, step).arg(n).arg(finisher)))
                            << "folder" << how << step << n << finisher;
        QTest::newRow("exFAT: swap, stopped at folder 2, finished by second") << "exFAT" << "swap" << "folder" << 2 << "second";
        QTest::newRow("exFAT: chain, stopped at folder moved 1, finished by no record")
            << "exFAT" << "chain" << "folder moved" << 1 << "no record";
    }
    void aStoppedRunIsFinishedFromAnyOfficePC()
    {
        QFETCH(QString, stick);
        QFETCH(QString, how);
        QFETCH(QString, step);
        QFETCH(int, nth);
        QFETCH(QString, finisher);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        const QStringList names = rename(how);
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        stopAt(step, nth);

        officePC(finisher);
        verifySettles(names, expected);
        officePC("first");
        verifySettles(names, expected);
    }
};

QTEST_MAIN(TstFieldChainsStopped)
#include "tst_fieldchainsstopped.moc"
