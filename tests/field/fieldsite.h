#pragma once
// A site of many tunnels for the field run: the office's database and tree with n tunnels more,
// each with one inspection year and one photo, a replica on a plain folder, and one run of the
// field synchronisation window with every tunnel ticked, measured: how many markers it read, how
// many files the process held open at most, and how long it took. Shared by a test and a
// benchmark (bench/fieldtunnels).
#include "fieldfixture.h"
#include "fieldforms.h"
#include "fieldmedia.h"
#include "frmCreateReplica.h"
#include "frmSyncFS.h"
#include "tunnelmarker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace fieldsite {

// The files the process holds open now.
inline int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

inline QString tunnelName(int k)
{
    return QStringLiteral("T%1").arg(k, 4, 10, QLatin1Char('0'));
}

// n tunnels more in the office, each with a 2024 inspection and one photo in its folder.
inline void addTunnels(fieldtest::Master& master, int n)
{
    for (int k = 1; k <= n; ++k) {
        const qint32 tunnel = FixtureTunnel(tunnelName(k));
        const qint32 year = FixturePeriod(tunnel, 2024);
        const qint32 panel = fieldtest::Master::panel(tunnel, 1);
        gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, 1)"), {panel});
        const QString name = QStringLiteral("p%1.jpg").arg(k);
        const QString folder = master.data + QLatin1Char('/') + tunnelName(k) + QStringLiteral("/2024/photo/");
        QDir().mkpath(folder);
        QFile f(folder + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral("photo of %1").arg(tunnelName(k)).toUtf8());
        f.close();
        FixturePicture(panel, 1, year, name, false);
    }
}

// A replica on the folder stick of the office's installation; its path.
inline QString makeReplica(const QString& stick)
{
    QDir().mkpath(stick);
    auto* c = new frmCreateReplica;
    c->setDirPath(stick);
    c->txtFileName->setText(QStringLiteral("Field.db"));
    c->txtNumReps->setText(QStringLiteral("1"));
    c->cmdCreateRep_Click();
    c->Unload();
    return stick + QStringLiteral("/Field.db");
}

struct Figures {
    QString status;
    qint64 markerReads = 0;
    int openPeak = 0;
    int openBefore = 0;
    qint64 milliseconds = 0;
};

// One run of the window with every tunnel ticked. The open files are counted at every step the
// run reports (each folder pair's digests, each folder moved) and at its end.
inline Figures runAll(const QString& replica)
{
    Figures out;
    out.openBefore = openFiles();
    out.openPeak = out.openBefore;
    FieldMedia::setRenameObserver([&out](const QString&) { out.openPeak = std::max(out.openPeak, openFiles()); });
    const qint64 reads = TunnelMarkerReads();
    QElapsedTimer timer;
    timer.start();
    auto* w = new frmSyncFS;
    w->show();
    for (int i = 0; i < w->chkSyncTunnel.size(); ++i)
        w->setTunnelChecked(i, true);
    w->txtRepDB->setText(replica);
    w->cmdSync_Click();
    out.status = w->sbPanel1->text();
    out.openPeak = std::max(out.openPeak, openFiles());
    w->Unload();
    out.milliseconds = timer.elapsed();
    out.markerReads = TunnelMarkerReads() - reads;
    FieldMedia::setRenameObserver({});
    return out;
}

}  // namespace fieldsite
