// Tunnel folders that follow their tunnels' names by their markers (see fieldchains.h):
// Chains and swaps of tunnel names, in the office or in the field, stopped at any step of a
// folder's move, and an office rename that follows the markers.
#include "fieldchains.h"

class TstFieldChains : public QObject, protected FieldChains {
    Q_OBJECT

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup() { release(); }

    // The field stored a photo, a sketch and a clip in each tunnel since the last run, and the
    // office a photo; then the renames of the row. One run brings every picture across, no
    // question is asked, and the next run has nothing to do. A run stopped at a step of the
    // folders' moves (as a crash would) is finished by the next.
    void chainsAndSwapsFollowAsOneStep_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("renamedIn");  // "office" or "field"
        QTest::addColumn<QString>("how");        // "chain" or "swap"
        QTest::addColumn<QString>("stopAt");     // a step of a folder's move where the first run stops
        QTest::addColumn<int>("nth");            // at its nth time
        for (const QString& stick : kSticks)
            for (const QString in : {"office", "field"})
                for (const QString how : {"chain", "swap"})
                    QTest::newRow(qPrintable(QStringLiteral("%1: %2 in the %3").arg(stick, how, in)))
                        << stick << in << how << QString() << 0;
        for (const QString how : {"chain", "swap"}) {
            const int steps = how == QLatin1String("chain") ? 2 : 3;
            for (const QString stop : {"folder", "folder moved"})
                for (int n = 1; n <= steps; ++n)
                    QTest::newRow(qPrintable(QStringLiteral("folder: %1 in the office, stopped at %2 %3").arg(how, stop).arg(n)))
                        << "folder" << "office" << how << stop << n;
        }
        QTest::newRow("folder: swap in the field, stopped at folder 2") << "folder" << "field" << "swap" << "folder" << 2;
        QTest::newRow("folder: swap in the field, stopped at folder moved 1")
            << "folder" << "field" << "swap" << "folder moved" << 1;
    }
    void chainsAndSwapsFollowAsOneStep()
    {
        QFETCH(QString, stick);
        QFETCH(QString, renamedIn);
        QFETCH(QString, how);
        QFETCH(QString, stopAt);
        QFETCH(int, nth);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        QStringList names;
        if (renamedIn == QLatin1String("office"))
            names = rename(how);
        else
            inTheField([&] { names = rename(how); });
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        QVERIFY(!expected.values().contains("<missing>"));

        if (!stopAt.isEmpty()) {
            int seen = 0;
            FieldMedia::setRenameObserver([&](const QString& step) {
                if (step == stopAt && ++seen == nth)
                    throw std::runtime_error("stopped");
            });
            QCOMPARE(sync(), kFailed);
            FieldMedia::setRenameObserver({});
            QCOMPARE(seen, nth);
            QCOMPARE(m_prompt->messages().filter("Merge"), QStringList());
            m_prompt->calls.clear();
        }
        verifySettles(names, expected);
    }

    // The office's folders stopped before they followed a chain made in the field (the record of
    // that run kept nowhere). A rename in the office to the retired name "North" first lets the
    // office's folders follow the office's database by their markers, then moves South's own
    // folder: no tunnel's pictures go to another. The next run settles both trees.
    void anOfficeRenameFollowsTheMarkers()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        const Master& m = *m_master;
        storeBoth();
        inTheField([&] { rename("chain"); });
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        QVERIFY(!expected.values().contains("<missing>"));
        stopAt("folder", 1);
        QCOMPARE(namesIn(gConn), (QStringList{"South", "South (old)"}));
        QCOMPARE(foldersOf(m.data), (QStringList{"North", "South"}));
        const QMap<QString, QByteArray> office = contents(m.data);

        RenameTunnelAndFolder(m.south, QStringLiteral("South (old)"), QStringLiteral("South (old)"), "North");
        QCOMPARE(namesIn(gConn), (QStringList{"South", "North"}));
        QMap<QString, QByteArray> followed;
        for (auto it = office.begin(); it != office.end(); ++it)
            followed.insert((it.key().startsWith("North/") ? "South/" : "North/") + it.key().section('/', 1), it.value());
        QCOMPARE(contents(m.data), followed);
        m_prompt->calls.clear();

        verifySettles({"South", "North"}, expected);
    }
};

QTEST_MAIN(TstFieldChains)
#include "tst_fieldchains.moc"
