#pragma once
// Two tunnels renamed in the office (or in the field) while a replica is out, one taking the
// other's name: a retired name given to another tunnel, or two names swapped through a passing
// one; a new tunnel under a freed name, a removed tunnel's name given again, a stick's database
// put back from an older copy, two laptops and two office PCs, trees of an earlier version. Each
// tree's tunnel folders follow their own database's tunnels by the markers in them, another
// tunnel's own folder is never offered for merging, and every media row of both databases opens
// the very picture it opened before. A run stopped half way is finished from any office PC; a
// removed tunnel's folder is never merged into a live one's; a link where a folder is to go stops
// the run before the exchange. Driven through the real window on two real trees (a plain folder
// and, where it can be made, a real exFAT stick) and two database files, every tunnel ticked.
//
// What the programs of these cases share (tst_fieldchains*.cpp): the runs, the stops, the checks.
#include "dbcascades.h"
#include "dbinventory.h"
#include "fieldmedia.h"
#include "fieldsync.h"
#include "mediafiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace fieldchains {

inline QStringList foldersOf(const QString& root)
{
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Every media row of a database (working and posted, of every tunnel) with the checksum of the
// file it opens in the tree at root, by that database's tunnel names.
inline QMap<QString, QByteArray> shown(const Connection& conn, const QString& root)
{
    QMap<QString, QByteArray> out;
    const QString tunnel = QStringLiteral(
        "JOIN InspectionPeriod i ON i.InspectionID = m.InspectionID JOIN Tunnels t ON t.TunnelID = i.TunnelID");
    for (const QString& posted : {QString(), QStringLiteral("Posted")}) {
        const RowSet pictures = conn.query(
            QStringLiteral("SELECT t.TunnelID, t.TunnelName, i.InspectionYear, m.PanelID, m.ElementID, m.ImagePath AS "
                           "Name, m.FieldSketch AS Sketch FROM ImagePaths%1 m %2")
                .arg(posted, tunnel));
        const RowSet clips = conn.query(
            QStringLiteral("SELECT t.TunnelID, t.TunnelName, i.InspectionYear, m.PanelID, m.ElementID, m.VideoFile AS "
                           "Name, NULL AS Sketch FROM Videos%1 m %2")
                .arg(posted, tunnel));
        for (const RowSet* rs : {&pictures, &clips}) {
            for (int i = 0; i < rs->count(); ++i) {
                const QString kind = rs == &clips                 ? QStringLiteral("video")
                                     : rs->toInt(i, "Sketch") != 0 ? QStringLiteral("sketch")
                                                                  : QStringLiteral("photo");
                const QString name = rs->toText(i, "Name");
                const QString key = QStringLiteral("tunnel %1 %2%3 %4 %5 %6")
                                        .arg(rs->toInt(i, "TunnelID"))
                                        .arg(posted.isEmpty() ? QString() : QStringLiteral("posted "), kind)
                                        .arg(rs->toInt(i, "PanelID"))
                                        .arg(rs->toInt(i, "ElementID"))
                                        .arg(name);
                out.insert(key, md5(root + "/" + rs->toText(i, "TunnelName") + "/" +
                                    QString::number(rs->toInt(i, "InspectionYear")) + "/" + folderOf(kind) + name));
            }
        }
    }
    return out;
}

}  // namespace fieldchains

using namespace fieldchains;

class FieldChains : protected FieldSync {
protected:

    // Both tunnels in every run.
    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < w->chkSyncTunnel.size(); ++i)
            w->setTunnelChecked(i, true);
    }

    // The office PC that runs next: "first" (its program folder, its record), "second" (another
    // PC: a record of its own, in the folder krv.ini names) or "no record" (the first, its record lost).
    void officePC(const QString& which)
    {
        static const QByteArray kFirstIni = "[KRV]\nDatabaseFile=%1\nSystemPath=%2/\n";
        const QString ini = QString::fromLatin1(kFirstIni).arg(m_master->install.dbPath(), m_master->data);
        if (which == QLatin1String("second"))
            m_master->install.write("krv.ini", (ini + "FieldMediaFolder=SecondPC\n").toUtf8());
        else
            m_master->install.write("krv.ini", ini.toUtf8());
        if (which == QLatin1String("no record"))
            QVERIFY(QDir(IniGetFieldMediaFolder()).removeRecursively());
    }

    // The first run stops at the nth time the run comes to step, as a crash or a pulled stick would.
    void stopAt(const QString& step, int nth)
    {
        int seen = 0;
        FieldMedia::setRenameObserver([&seen, step, nth](const QString& at) {
            if (at == step && ++seen == nth)
                throw std::runtime_error("stopped");
        });
        QCOMPARE(sync(), kFailed);
        FieldMedia::setRenameObserver({});
        QCOMPARE(m_prompt->messages().filter("Merge"), QStringList());
        m_prompt->calls.clear();
    }

    // Every row of tunnel of both databases opens the picture it opened before; the trees' folders
    // of the tunnel are alike.
    void verifyTunnel(qint32 tunnel, const QString& name, const QMap<QString, QByteArray>& expected)
    {
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        const QString key = QStringLiteral("tunnel %1 ").arg(tunnel);
        const auto of = [&](const QMap<QString, QByteArray>& all) {
            QMap<QString, QByteArray> out;
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it.key().startsWith(key))
                    out.insert(it.key(), it.value());
            return out;
        };
        QCOMPARE(of(shown(gConn, m_master->data)), of(expected));
        QCOMPARE(of(shown(field, m_stick)), of(expected));
        QCOMPARE(contents(m_stick + "/" + name), contents(m_master->data + "/" + name));
        QCOMPARE(mediaRows(field, yearOf(tunnel)), mediaRows(gConn, yearOf(tunnel)));
    }

    qint32 yearOf(qint32 tunnel) const { return tunnel == m_master->north ? m_master->northYear : m_master->southYear; }

    // A file of a camera in the tunnel's folder of the side whose database is open, with its row
    // (and in the field the posted copy of the row).
    void storeIn(bool office, qint32 tunnel, const QString& kind, qint32 panel, qint32 element, const QString& name)
    {
        const QString folder = (office ? m_master->data : m_stick) + "/" +
                               gConn.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {tunnel}).toString() +
                               "/2024/" + folderOf(kind);
        const QByteArray bytes =
            QStringLiteral("%1 %2 %3").arg(kind, office ? "office" : "field").arg(++m_made).toUtf8().leftJustified(64, '.');
        writeFile(folder + name, bytes, kTaken);
        const bool clip = kind == QLatin1String("video");
        if (clip)
            FixtureClip(panel, element, yearOf(tunnel), name);
        else
            FixturePicture(panel, element, yearOf(tunnel), name, kind == QLatin1String("sketch"));
        if (office)
            return;
        if (clip)
            gConn.exec("INSERT INTO VideosPosted (PanelID, ElementID, VideoFile, InspectionID) VALUES (?, ?, ?, ?)",
                       {panel, element, name, yearOf(tunnel)});
        else
            gConn.exec("INSERT INTO ImagePathsPosted (PanelID, ElementID, ImagePath, FieldSketch, InspectionID) "
                       "VALUES (?, ?, ?, ?, ?)",
                       {panel, element, name, int(kind == QLatin1String("sketch")), yearOf(tunnel)});
    }

    // The renames of a row, on one side: South retired as "South (old)" and its name given to North,
    // or the two names swapped through a passing one. Each is sound on its own. The names the
    // tunnels end with, North's first.
    QStringList rename(const QString& how)
    {
        const auto one = [](qint32 tunnel, const QString& from, const QString& to) {
            RenameTunnelAndFolder(tunnel, from, from, to);
        };
        if (how == QLatin1String("chain")) {
            one(m_master->south, "South", "South (old)");
            one(m_master->north, "North", "South");
            return {"South", "South (old)"};
        }
        one(m_master->north, "North", "Passing");
        one(m_master->south, "South", "North");
        one(m_master->north, "Passing", "South");
        return {"South", "North"};
    }

    // Since the replica went out the field stored a photo, a sketch and a clip in each tunnel, and
    // the office a photo.
    void storeBoth()
    {
        const Master& m = *m_master;
        inTheField([&] {
            storeIn(false, m.north, "photo", m.northPanels[0], 2, "IMG_0100.jpg");
            storeIn(false, m.north, "sketch", m.northPanels[1], 1, "survey.png");
            storeIn(false, m.north, "video", m.northPanels[1], 2, "MVI_0100.mp4");
            storeIn(false, m.south, "photo", m.southPanels[0], 2, "IMG_0200.jpg");
            storeIn(false, m.south, "sketch", m.southPanels[1], 1, "survey.png");
            storeIn(false, m.south, "video", m.southPanels[1], 2, "MVI_0200.mp4");
        });
        storeIn(true, m.north, "photo", m.northPanels[1], 1, "office.jpg");
        storeIn(true, m.south, "photo", m.southPanels[1], 2, "office.jpg");
    }

    // What every row shows now, on its own side: what both sides' rows must show after a run.
    QMap<QString, QByteArray> shownNow()
    {
        QMap<QString, QByteArray> expected = shown(gConn, m_master->data);
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        const QMap<QString, QByteArray> fieldShows = shown(field, m_stick);
        for (auto it = fieldShows.begin(); it != fieldShows.end(); ++it) {
            if (expected.contains(it.key()) && expected.value(it.key()) != it.value())
                qWarning("%s shows two pictures", qPrintable(it.key()));
            expected.insert(it.key(), it.value());
        }
        return expected;  // crack, portal, the office's two, the field's six with their posted rows: 16
    }

    QStringList namesIn(const Connection& conn) const
    {
        QStringList out;
        for (qint32 tunnel : {m_master->north, m_master->south})
            out << conn.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {tunnel}).toString();
        return out;
    }

    // Both databases name the tunnels alike; each tree holds the tunnels' folders under those names
    // only, byte for byte alike; every row of both databases opens the picture it opened before
    // the run, and the rows of both are the same.
    void verifyWhole(const QStringList& names, const QMap<QString, QByteArray>& expected)
    {
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        QCOMPARE(namesIn(gConn), names);
        QCOMPARE(namesIn(field), names);
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(foldersOf(m_master->data), sorted);
        QCOMPARE(foldersOf(m_stick), sorted);
        QCOMPARE(filesInFolders(m_stick), filesInFolders(m_master->data));
        QCOMPARE(shown(gConn, m_master->data), expected);
        QCOMPARE(shown(field, m_stick), expected);
        for (qint32 year : {m_master->northYear, m_master->southYear})
            QCOMPARE(mediaRows(field, year), mediaRows(gConn, year));
    }

    // A run settles both trees, asking nothing and merging no folder; the next has nothing left to do.
    void verifySettles(const QStringList& names, const QMap<QString, QByteArray>& expected)
    {
        QStringList grid;
        const QString status = sync(&grid);
        QCOMPARE(m_prompt->messages().join("\n---\n"), QString());
        QCOMPARE(status, kSucceeded + ".");
        QCOMPARE(grid.filter("MERGE"), QStringList());
        verifyWhole(names, expected);

        const QMap<QString, QByteArray> office = contents(m_master->data), stickFiles = filesInFolders(m_stick);
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->calls.size(), 0);
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stickFiles);
        verifyWhole(names, expected);
    }

    QStringList allNames(const Connection& conn) const
    {
        QStringList out;
        const RowSet rs = conn.query("SELECT TunnelName FROM Tunnels ORDER BY TunnelID");
        for (int i = 0; i < rs.count(); ++i)
            out << rs.toText(i, "TunnelName");
        return out;
    }

    // The files in the tunnels' folders of a tree, a removed tunnel's folder set aside left out
    // (each tree keeps its own of it).
    static QMap<QString, QByteArray> liveFiles(const QString& root)
    {
        QMap<QString, QByteArray> out = filesInFolders(root);
        out.removeIf([](const auto& it) { return it.key().section('/', 0, 0).contains("(removed tunnel"); });
        return out;
    }

    // Both databases name every tunnel alike and hold the same media rows, working and posted; both
    // trees hold the same files byte for byte; every row of both opens the picture expected says.
    void bothAlike(const QMap<QString, QByteArray>& expected)
    {
        Connection field(QStringLiteral("alike"));
        field.open(m_replica, true);
        QCOMPARE(allNames(field), allNames(gConn));
        QCOMPARE(liveFiles(m_stick), liveFiles(m_master->data));
        QCOMPARE(shown(gConn, m_master->data), expected);
        QCOMPARE(shown(field, m_stick), expected);
        QCOMPARE(allMediaRows(field), allMediaRows(gConn));
    }

    // A run succeeds asking nothing and keeping no picture under a new name, leaving both sides
    // alike; a second changes nothing at all.
    // asksToMake: a tunnel the stick has no folder of yet, whose year folder the first run asks to make.
    void settlesAll(const QMap<QString, QByteArray>& expected, const QString& asksToMake = QString())
    {
        QStringList grid;
        const QString status = sync(&grid);
        QStringList messages = m_prompt->messages();
        messages.removeAll(m_stick + "/" + asksToMake + "/2024 does not exist. Do you want to create it now?");
        QCOMPARE(messages.join("\n---\n"), QString());
        QCOMPARE(status, kSucceeded + ".");
        QCOMPARE(grid.filter("MERGE"), QStringList());
        bothAlike(expected);
        m_prompt->calls.clear();

        const QMap<QString, QByteArray> office = contents(m_master->data), stick = filesInFolders(m_stick);
        Connection field(QStringLiteral("rows"));
        field.open(m_replica, true);
        const QVector<MediaRow> officeRows = allMediaRows(gConn), fieldRows = allMediaRows(field);
        field.close();
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->calls.size(), 0);
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE|COPY|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stick);
        field.open(m_replica, true);
        QCOMPARE(allMediaRows(gConn), officeRows);
        QCOMPARE(allMediaRows(field), fieldRows);
        field.close();
        bothAlike(expected);
    }

    // A new tunnel of the office, as the System Wizard adds one, with a year, a panel and a photo.
    qint32 newTunnel(const QString& name)
    {
        CheckNewTunnelFolder(name);
        const qint32 tunnel = FixtureTunnel(name);
        const qint32 year = FixturePeriod(tunnel, 2024);
        const qint32 panel = Master::panel(tunnel, 1);
        gConn.exec("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, 1)", {panel});
        writeFile(m_master->data + "/" + name + "/2024/photo/IMG_0300.jpg",
                  QByteArray("the new tunnel's own ").leftJustified(64, '.'), kTaken);
        FixturePicture(panel, 1, year, "IMG_0300.jpg", false);
        return tunnel;
    }

    // The stick's folders of tunnel and the office's hold the same files, and they are that tunnel's.
    void foldersHold(const QString& name, const QString& file)
    {
        QVERIFY2(QFileInfo::exists(m_master->data + "/" + name + "/2024/" + file), qPrintable(name + "/" + file));
        QVERIFY2(QFileInfo::exists(m_stick + "/" + name + "/2024/" + file), qPrintable(name + "/" + file));
    }
};
