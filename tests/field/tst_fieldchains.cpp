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

namespace {

QStringList foldersOf(const QString& root)
{
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Every media row of a database (working and posted, of every tunnel) with the checksum of the
// file it opens in the tree at root, by that database's tunnel names.
QMap<QString, QByteArray> shown(const Connection& conn, const QString& root)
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

}  // namespace

class TstFieldChains : public QObject, protected FieldSync {
    Q_OBJECT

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

    // Every media row of a database, working and posted, of every inspection.
    QVector<MediaRow> allRows(const Connection& conn) const
    {
        QVector<MediaRow> out;
        const RowSet years = conn.query("SELECT InspectionID FROM InspectionPeriod ORDER BY InspectionID");
        for (int i = 0; i < years.count(); ++i)
            for (MediaRow row : mediaRows(conn, years.toInt(i, "InspectionID"))) {
                row.cell = QString::number(years.toInt(i, "InspectionID")) + " " + row.cell;
                out << row;
            }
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
        QCOMPARE(allRows(field), allRows(gConn));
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
        const QVector<MediaRow> officeRows = allRows(gConn), fieldRows = allRows(field);
        field.close();
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->calls.size(), 0);
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE|COPY|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stick);
        field.open(m_replica, true);
        QCOMPARE(allRows(gConn), officeRows);
        QCOMPARE(allRows(field), fieldRows);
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

    // The stick's database put back from a copy taken before a run that swapped North and South
    // (or during it): each tree's folders follow its database by their markers, so no tunnel ever
    // shows another's pictures and nothing is kept under a new name.
    void aStickDatabasePutBackFromAnOlderCopy_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("taken");
        for (const QString& stick : kSticks)
            for (const QString taken : {"before", "during"})
                QTest::newRow(qPrintable(stick + ", taken " + taken)) << stick << taken;
    }
    void aStickDatabasePutBackFromAnOlderCopy()
    {
        QFETCH(QString, stick);
        QFETCH(QString, taken);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        rename("swap");
        const QMap<QString, QByteArray> expected = shownNow();
        const QString older = m_master->install.file("older.db");
        if (taken == QLatin1String("before"))
            QVERIFY(QFile::copy(m_replica, older));
        FieldMedia::setRenameObserver([&](const QString& step) {
            if (step == QLatin1String("folder") && !QFileInfo::exists(older))
                QVERIFY(QFile::copy(m_replica, older));
        });
        QCOMPARE(sync(), kSucceeded + ".");
        FieldMedia::setRenameObserver({});
        QVERIFY(QFileInfo::exists(older));
        QVERIFY(QFile::remove(m_replica));
        QVERIFY(QFile::copy(older, m_replica));
        m_prompt->calls.clear();

        QStringList grid;
        const QString status = sync(&grid);
        QVERIFY2(status.startsWith(kSucceeded) && !status.contains("new name"), qPrintable(status));
        QCOMPARE(m_prompt->messages().filter("Merge"), QStringList());
        m_prompt->calls.clear();
        bothAlike(expected);
        settlesAll(expected);
    }

    // Two laptops and two office PCs: laptop A's run of a swap made in its field stops half way
    // through the office's folders on PC 1. Laptop B's run on PC 2 finishes them (the folders say
    // whose they are) and succeeds; so does A's next. Or A's stick is lost: a new replica's first
    // run finishes them, and the System Wizard's rename needs no replica at all.
    void twoLaptopsAndTwoOfficePCs_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("laptop B then A") << false;
        QTest::newRow("stick A lost") << true;
    }
    void twoLaptopsAndTwoOfficePCs()
    {
        QFETCH(bool, lost);
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QString stickA = m_stick, replicaA = m_replica;
        const auto laptop = [&](const QString& stick, const QString& replica) {
            m_stick = stick;
            m_replica = replica;
            FolderSync::setFatLikeTreeForTests(m_stick);
        };
        m_stick = m_master->install.file(lost ? "stickC" : "stickB");
        QDir().mkpath(m_stick);
        if (!lost)
            goOut();
        const QString stickB = m_stick, replicaB = m_stick + "/Field.db";
        laptop(stickA, replicaA);
        storeBoth();
        QStringList names;
        inTheField([&] { names = rename("swap"); });
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        officePC("first");
        stopAt("folder", 2);
        QVERIFY(!foldersOf(m_master->data).filter(".krv-move").isEmpty());

        officePC("second");
        laptop(stickB, replicaB);
        if (lost) {
            // A's record of the stopped run is all PC 1 knows of it: the office's rename needs none.
            RenameTunnelAndFolder(m_master->north, QStringLiteral("South"), QStringLiteral("South"), "Central");
            RenameTunnelAndFolder(m_master->north, QStringLiteral("Central"), QStringLiteral("Central"), "South");
            QCOMPARE(foldersOf(m_master->data), (QStringList{"North", "South"}));
            makeReplica();
        }
        QString status = sync();
        QStringList messages = m_prompt->messages();
        // A new replica's first run asks to make its year folders, as ever.
        if (lost)
            for (const QString tunnel : {"North", "South"})
                messages.removeAll(m_stick + "/" + tunnel + "/2024 does not exist. Do you want to create it now?");
        QCOMPARE(messages.join("\n---\n"), QString());
        QCOMPARE(status, kSucceeded + ".");
        QCOMPARE(foldersOf(m_master->data), (QStringList{"North", "South"}));
        if (lost) {
            bothAlike(expected);
            return;
        }
        officePC("first");
        laptop(stickA, replicaA);
        verifySettles(names, expected);
        officePC("second");
        laptop(stickB, replicaB);
        settlesAll(expected);
    }

    // Trees and a record of an earlier version: no folder has a marker, and the record (version 5)
    // notes folder moves that would swap the office's folders. The folders are paired by the names
    // each database holds, then marked; the record's notes move nothing; one run settles both
    // trees and the next changes nothing.
    void treesOfAnEarlierVersionPairByName_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("renamedIn");
        QTest::addColumn<QString>("how");
        for (const QString& stick : kSticks)
            for (const QString in : {"office", "field"})
                for (const QString how : {"chain", "swap"})
                    QTest::newRow(qPrintable(QStringLiteral("%1: %2 in the %3").arg(stick, how, in))) << stick << in << how;
    }
    void treesOfAnEarlierVersionPairByName()
    {
        QFETCH(QString, stick);
        QFETCH(QString, renamedIn);
        QFETCH(QString, how);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        for (const QString& root : {m_master->data, m_stick})
            for (const QString& folder : foldersOf(root))
                QFile::remove(root + "/" + folder + "/.krv-tunnel");
        QStringList names;
        if (renamedIn == QLatin1String("office"))
            names = rename(how);
        else
            inTheField([&] { names = rename(how); });
        QVERIFY(contents(m_master->data).keys().filter("krv-tunnel").isEmpty());
        QVERIFY(contents(m_stick).keys().filter("krv-tunnel").isEmpty());
        // The record an earlier version kept, with notes of moves still to do.
        const QString record = QDir(IniGetFieldMediaFolder()).filePath(QDir(IniGetFieldMediaFolder()).entryList({"*.json"}).value(0));
        QVERIFY(QFileInfo(record).isFile());
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        top.insert("version", 5);
        top.remove("marks");
        top.insert("folderMoves", 3);
        top.insert("tunnels", QJsonArray{QJsonObject{{"tunnel", m_master->north}, {"side", "office"}, {"folder", "South"}},
                                         QJsonObject{{"tunnel", m_master->south}, {"side", "office"}, {"folder", "North"}}});
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(top).toJson());
        f.close();
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 16);
        QVERIFY(!expected.values().contains("<missing>"));
        verifySettles(names, expected);
        QCOMPARE(contents(m_master->data).keys().filter("krv-tunnel").size(), 2);
        QCOMPARE(contents(m_stick).keys().filter("krv-tunnel").size(), 2);
    }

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

    // The replica is untrusted: notes written into it by any tool that name no tunnel, side or
    // plain folder name are left out, and one that names another tunnel's folder takes nothing of
    // it. The run succeeds, moving no folder, and the next changes nothing.
    void notesWrittenIntoTheReplicaByAnyToolMoveNothing()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        const QMap<QString, QByteArray> expected = shownNow();
        const QString outside = m_master->install.file("outside");
        writeFile(outside + "/letter.txt", "the office user's own");
        {
            Connection field(QStringLiteral("tool"));
            field.open(m_replica);
            QString id = field.scalar("SELECT replica_guid FROM repl_info").toString();
            id.replace(QRegularExpression("[^A-Za-z0-9{}_-]"), "_");
            field.exec("CREATE TABLE KrvFieldFolderNotes (Replica, TunnelID, Side, Folder)");
            field.exec("CREATE TABLE KrvFieldFolderMoves (Replica, Moves)");
            // A pair of notes that would swap the office's folders, one for a tunnel no database has, a
            // loop: none is read.
            const QVariantList rows[] = {{id, m_master->north, "office", "../outside"},
                                         {id, m_master->south, "office", "North"},
                                         {id, m_master->north, "replica", "South"},
                                         {id, 999, "office", "South"},
                                         {id, 999, "replica", "North"},
                                         {id, m_master->north, "replica", ""},
                                         {id, "North", "office", "South"},
                                         {id, -1, "office", "South"},
                                         {id, m_master->south, "sideways", "North"},
                                         {id, m_master->north, "office", "South"},
                                         {id, m_master->south, "replica", "North"}};
            for (const QVariantList& row : rows)
                field.exec("INSERT INTO KrvFieldFolderNotes VALUES (?, ?, ?, ?)", row);
            field.exec("INSERT INTO KrvFieldFolderMoves VALUES (?, 1)", {id});
        }
        const QMap<QString, QByteArray> theirs = contents(outside);
        verifySettles({"North", "South"}, expected);
        QCOMPARE(contents(outside), theirs);
    }
};

QTEST_MAIN(TstFieldChains)
#include "tst_fieldchains.moc"
