// One look at a drop box in a process of its own, as a second start of the program makes it:
//   repl_engine_boxlook <synchronizer> <drop box> <replica> <log> [<step> kill|<milliseconds>]
// or one request sent from a replica in a process of its own:
//   repl_engine_boxlook send <replica> <synchronizer> <its drop box> <partner's synchronizer> <partner's drop box>
//                       [<step> kill|<milliseconds>]
// At the step named it is killed, or holds that long (saying "at <step>" first). A look prints its result, the
// number of messages applied and the error text; a send its result, the exchange id and the error text; one a line.
// BOXLOOK_CLOCK moves this computer's clock by that many seconds; BOXLOOK_BIND lets file permissions bind also for
// root; BOXLOOK_FORMER names the folders a look's synchronizer looked at before, one a line.
#include <QCoreApplication>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <memory>
#include <cstdio>

#include "looklock.h"
#include "maintenance.h"
#include "permissionsbind.h"
#include "replstore.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const bool send = a.value(1) == QLatin1String("send");
    const int hookAt = send ? 7 : 5;
    if (a.size() < hookAt)
        return 2;
    if (a.size() >= hookAt + 2) {
        const QString at = a[hookAt], what = a[hookAt + 1];
        Varnock::Store::setLookHook([at, what](const char* step) {
            if (at != QLatin1String(step))
                return;
            std::printf("at %s\n", step);
            std::fflush(stdout);
            if (what == QLatin1String("kill"))
                std::raise(SIGKILL);
            QThread::msleep(what.toULong());
        });
    }
    Varnock::Store::setLocalClockOffset(qEnvironmentVariableIntValue("BOXLOOK_CLOCK"));
    std::unique_ptr<PermissionsBind> bind;
    if (qEnvironmentVariableIsSet("BOXLOOK_BIND"))
        bind = std::make_unique<PermissionsBind>();
    QTextStream out(stdout);
    if (send) {
        QString id, error;
        const int r = Varnock::Store::sendMessage(a[2], a[3], a[4], a[5], a[6], Varnock::Store::Direction::Both, &id,
                                                  &error);
        out << r << '\n' << id << '\n' << error << '\n';
        return 0;
    }
    int applied = -1;
    QString error;
    const int r = Varnock::Store::applyMessages(a[1], a[2], {a[3]}, a[4], &applied, &error,
                                                qEnvironmentVariable("BOXLOOK_FORMER").split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    out << r << '\n' << applied << '\n' << error << '\n';
    return 0;
}
