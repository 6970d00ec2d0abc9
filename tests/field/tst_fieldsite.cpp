// A site of many tunnels in one field run: the run keeps within a fixed budget of open files
// whatever the number of tunnels (under a limit lower than two folders a tunnel, the earlier
// version's run failed with "Too many open files"), and reads each tree's markers once (the
// earlier version read every marker of both trees again for every tunnel). Both trees then hold
// every file alike, and every media row of both databases opens its picture in both trees,
// after the run and after a second run that changes nothing, on a plain folder and on an exFAT
// stick.
#include "exfatstick.h"
#include "fieldchains.h"
#include "fieldsite.h"

#include <sys/resource.h>

namespace {

// The process's soft limit of open files, put back when it goes.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_was);
        rlimit now = m_was;
        now.rlim_cur = std::min(limit, m_was.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &now);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_was); }

private:
    rlimit m_was{};
};

}  // namespace

class TstFieldSite : public QObject, protected FieldSync {
    Q_OBJECT

    // Every file of both trees alike, and every media row of both databases opens a picture both
    // trees hold alike, the same rows on both sides.
    void bothTreesWhole()
    {
        QCOMPARE(filesInFolders(m_stick), contents(m_master->data));
        Connection field(QStringLiteral("site"));
        field.open(m_replica, true);
        const QMap<QString, QByteArray> office = fieldchains::shown(gConn, m_master->data);
        QCOMPARE(fieldchains::shown(gConn, m_stick), office);
        QCOMPARE(fieldchains::shown(field, m_master->data), office);
        QCOMPARE(fieldchains::shown(field, m_stick), office);
        QVERIFY(!office.values().contains("<missing>"));
        field.close();
    }

private slots:
    void initTestCase() { setUpOnce(); }
    void cleanup() { release(); }

    // Each tunnel has its folder pair; the earlier version held both of every tunnel open to the
    // run's end: more than the limit here, which the run now keeps well within.
    void manyTunnelsRunWithinTheOpenFileLimit_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<int>("tunnels");
        QTest::addColumn<int>("limit");
        // The benchmark (bench/fieldtunnels) runs 1,000 tunnels under 1,024 files; here the limit
        // is scaled down with the site, below two folders a tunnel.
        QTest::newRow("folder: 400 tunnels, 256 files") << "folder" << 400 << 256;
        QTest::newRow("exFAT: 300 tunnels, 256 files") << "exFAT" << 300 << 256;
    }
    void manyTunnelsRunWithinTheOpenFileLimit()
    {
        QFETCH(QString, stick);
        QFETCH(int, tunnels);
        QFETCH(int, limit);
        if (!takeStick(stick, 256 << 20))
            QSKIP(qPrintable(m_skip));
        fieldsite::addTunnels(*m_master, tunnels - 2);
        makeReplica();
        const OpenFileLimit atMost{rlim_t(limit)};
        for (const char* run : {"first", "second"}) {
            // The first run asks to make each year folder on the stick; the second asks nothing.
            m_prompt->calls.clear();
            const fieldsite::Figures f = fieldsite::runAll(m_replica);
            QVERIFY2(f.status.startsWith(kSucceeded), qPrintable(QStringLiteral("%1 run: %2\n%3")
                                                                    .arg(run, f.status, m_prompt->messages().join('\n'))));
            if (QByteArray(run) == "second")
                QCOMPARE(m_prompt->messages(), QStringList());
            // One reading of each tree's markers, and what the run itself marks.
            QVERIFY2(f.markerReads <= 4 * tunnels, qPrintable(QStringLiteral("%1 run: %2 marker reads for %3 tunnels")
                                                                  .arg(run)
                                                                  .arg(f.markerReads)
                                                                  .arg(tunnels)));
            QVERIFY2(f.openPeak - f.openBefore <= 64,
                     qPrintable(QStringLiteral("%1 run: %2 files open more than before").arg(run).arg(f.openPeak - f.openBefore)));
            bothTreesWhole();
        }
        const QStringList changed = lastLog().filter(QRegularExpression("RENAME|REPL|NEW|ERR"));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TstFieldSite)
#include "tst_fieldsite.moc"
