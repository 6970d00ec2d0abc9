// One computer's synchronizer at one step, in a process of its own (its settings store named by VARNOCK_REGISTRY),
// as the program on an office PC or a laptop drives it:
//   repl_engine_computer setup <drop box> <log>        its drop box and log
//   repl_engine_computer manage <replica>              a replica it manages
//   repl_engine_computer unmanage <replica>            a replica it no longer manages
//   repl_engine_computer box <drop box>                its drop box moves
//   repl_engine_computer direct <replica> <partner>    a direct exchange both ways
//   repl_engine_computer send <replica> <partner id>   an indirect exchange both ways (SynchIndirect2)
//   repl_engine_computer start                         starts the synchronizer (its look at the drop box)
// It prints "ok" and what the step gives (the exchange id of a request), or "error", the error's number and its
// description, one a line.
#include <QCoreApplication>
#include <QTextStream>

#include "varnock.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    QTextStream out(stdout);
    if (a.size() < 2)
        return 2;
    const QString step = a[1];
    try {
        Varnock::Synchronizer sync;
        QString given;
        if (step == QLatin1String("setup") && a.size() == 4) {
            sync.setLogFile(a[3]);
            sync.setIndirectDropbox(a[2]);
            given = sync.SynchronizerID();
        } else if (step == QLatin1String("manage") && a.size() == 3) {
            if (!sync.ManagedReplicas()->Append(a[2]))
                return 3;
        } else if (step == QLatin1String("unmanage") && a.size() == 3) {
            auto managed = sync.ManagedReplicas();
            Varnock::Replicas::ReplicaPtr found;
            for (const auto& entry : *managed)
                if (entry.second->ReplicaName() == a[2])
                    found = entry.second;
            if (!found)
                return 3;
            managed->Remove(found);
        } else if (step == QLatin1String("box") && a.size() == 3) {
            sync.setIndirectDropbox(a[2]);
        } else if (step == QLatin1String("direct") && a.size() == 4) {
            sync.setDatabaseName(a[2]);
            given = sync.SynchDirect(a[3], Varnock::synchTypeReplImpExp) ? QStringLiteral("true") : QStringLiteral("false");
        } else if (step == QLatin1String("send") && a.size() == 4) {
            sync.setDatabaseName(a[2]);
            given = sync.SynchIndirect2(a[3], Varnock::synchTypeReplImpExp);
        } else if (step == QLatin1String("start") && a.size() == 2) {
            sync.setRunning(true);
        } else {
            return 2;
        }
        out << "ok\n" << given << '\n';
    } catch (const Varnock::SynchronizerError& e) {
        out << "error\n" << e.number() << '\n' << e.description() << '\n';
    }
    return 0;
}
