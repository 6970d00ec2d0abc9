// The field synchronisation of a whole site: the office with 100, 200, 500 and 1,000 tunnels
// (scaled by the first argument), each with one inspection year and one photo, a replica on a
// plain folder, and two runs of the real window with every tunnel ticked: the first takes every
// photo out, the second changes nothing. For each run it prints the markers read (and per
// tunnel, against the two a tunnel a run needs: one in each tree), the most files the process
// held open, and the time. The earlier version read 11,118 / 42,218 / 284,558 markers for 100 /
// 200 / 500 tunnels and held two folders open a tunnel until the run's end, so that about 500
// tunnels failed under the desktop's usual limit of 1,024 open files. The run here is made
// under that limit. Goals: every run succeeds, reads stay within kGoalReadsPerTunnel a tunnel
// at every size (linear), and the open files stay within kGoalOpenFiles more than before the
// run whatever the size.
//
// Usage: bench_fieldtunnels [scale]   (0.1 runs 10 / 20 / 50 / 100 tunnels)

#include "fieldsite.h"
#include "scriptedprompt.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

constexpr double kGoalReadsPerTunnel = 4.0;
constexpr int kGoalOpenFiles = 64;
constexpr rlim_t kOpenLimit = 1024;
const QMap<int, qint64> kBaseline{{100, 11118}, {200, 42218}, {500, 284558}};

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    QTemporaryDir registry;
    qputenv("VARNOCK_REGISTRY", registry.filePath(QStringLiteral("registry.db")).toUtf8());
    RegisterFieldForms();

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(kOpenLimit, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::printf("Field run of a whole site (open-file limit %llu)\n", static_cast<unsigned long long>(limit.rlim_cur));
    std::printf("%8s %6s %13s %10s %9s %10s %9s %9s  %s\n", "tunnels", "run", "marker reads", "per tunnel",
                "baseline", "ratio", "open max", "seconds", "status");
    bool met = true;
    QStringList unmet;
    for (const int size : {100, 200, 500, 1000}) {
        const int n = std::max(2, int(size * scale));
        ScriptedPrompt prompt;
        fieldtest::Master master;
        fieldsite::addTunnels(master, n - 2);  // with the fixture's North and South
        const QString replica = fieldsite::makeReplica(master.install.file(QStringLiteral("stick")));
        for (const char* run : {"first", "second"}) {
            // The first run asks to make each tunnel's year folder on the stick (the default
            // answer makes it); the second asks nothing.
            prompt.calls.clear();
            const fieldsite::Figures f = fieldsite::runAll(replica);
            const double perTunnel = double(f.markerReads) / n;
            const qint64 base = scale == 1.0 ? kBaseline.value(size) : 0;
            std::printf("%8d %6s %13lld %10.2f %9s %10s %9d %9.1f  %s\n", n, run, static_cast<long long>(f.markerReads),
                        perTunnel, base ? qPrintable(QString::number(base)) : "-",
                        base ? qPrintable(QStringLiteral("%1x").arg(double(base) / std::max<qint64>(1, f.markerReads), 0, 'f', 1))
                             : "-",
                        f.openPeak, f.milliseconds / 1000.0, qPrintable(f.status));
            std::fflush(stdout);
            if (!f.status.startsWith(QStringLiteral("Inspection Replica synchronization succeeded")))
                unmet << QStringLiteral("%1 tunnels, %2 run: %3").arg(n).arg(run, f.status);
            if (perTunnel > kGoalReadsPerTunnel)
                unmet << QStringLiteral("%1 tunnels, %2 run: %3 marker reads a tunnel").arg(n).arg(run).arg(perTunnel);
            if (f.openPeak - f.openBefore > kGoalOpenFiles)
                unmet << QStringLiteral("%1 tunnels, %2 run: %3 files open more than before")
                             .arg(n)
                             .arg(run)
                             .arg(f.openPeak - f.openBefore);
            if (QByteArray(run) == "second" && !prompt.messages().isEmpty())
                unmet << QStringLiteral("%1 tunnels, second run: asked %2").arg(n).arg(prompt.messages().value(0));
        }
    }
    met = unmet.isEmpty();
    std::printf("\n%s\n", met ? "goals met" : "goals not met:");
    for (const QString& u : unmet)
        std::printf("  - %s\n", qPrintable(u));
    return met ? 0 : 1;
}
