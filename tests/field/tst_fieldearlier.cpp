// Trees an earlier version of the program left half moved. That version knew a tunnel's folder by
// notes (in the replica's database and this PC's record, version 5) rather than a marker in it, and
// after the exchange moved each noted folder to its tunnel's new name, a swap passing one folder
// through "<name>.krv-move". Stopped there (a crash, a stick pulled), it left the folders under
// each other's names. The fixtures here make what it left: no marker in either tree, the
// databases exchanged, the folders of one tree at a step of the swap, its notes and counts.
// With this PC's record the run finishes the moves as that version would have; without it the
// run stops before anything is exchanged, naming the folder and what to do; a record older than
// moves another PC made moves nothing. Every case checks every file of both trees and every
// media row of both databases after the run and after a second run that changes nothing, on a
// plain folder and on a real exFAT stick.
#include "dbinventory.h"
#include "fieldsync.h"
#include "frmSyncData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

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
        for (const RowSet* rs : {&pictures, &clips})
            for (int i = 0; i < rs->count(); ++i) {
                const QString kind = rs == &clips                 ? QStringLiteral("video")
                                     : rs->toInt(i, "Sketch") != 0 ? QStringLiteral("sketch")
                                                                  : QStringLiteral("photo");
                const QString name = rs->toText(i, "Name");
                out.insert(QStringLiteral("tunnel %1 %2%3 %4 %5 %6")
                               .arg(rs->toInt(i, "TunnelID"))
                               .arg(posted.isEmpty() ? QString() : QStringLiteral("posted "), kind)
                               .arg(rs->toInt(i, "PanelID"))
                               .arg(rs->toInt(i, "ElementID"))
                               .arg(name),
                           md5(root + "/" + rs->toText(i, "TunnelName") + "/" +
                               QString::number(rs->toInt(i, "InspectionYear")) + "/" + folderOf(kind) + name));
            }
    }
    return out;
}

void removeMarkers(const QString& root)
{
    for (const QString& folder : foldersOf(root))
        QFile::remove(root + "/" + folder + "/.krv-tunnel");
}

}  // namespace

class TstFieldEarlier : public QObject, protected FieldSync {
    Q_OBJECT

    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < w->chkSyncTunnel.size(); ++i)
            w->setTunnelChecked(i, true);
    }

    qint32 yearOf(qint32 tunnel) const { return tunnel == m_master->north ? m_master->northYear : m_master->southYear; }

    void storeIn(bool office, qint32 tunnel, const QString& kind, qint32 panel, qint32 element, const QString& name)
    {
        const QString folder = (office ? m_master->data : m_stick) + "/" +
                               gConn.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {tunnel}).toString() +
                               "/2024/" + folderOf(kind);
        const QByteArray bytes =
            QStringLiteral("%1 %2 %3").arg(kind, office ? "office" : "field").arg(++m_made).toUtf8().leftJustified(64, '.');
        writeFile(folder + name, bytes, kTaken);
        if (kind == QLatin1String("video"))
            FixtureClip(panel, element, yearOf(tunnel), name);
        else
            FixturePicture(panel, element, yearOf(tunnel), name, kind == QLatin1String("sketch"));
        if (office)
            return;
        if (kind == QLatin1String("video"))
            gConn.exec("INSERT INTO VideosPosted (PanelID, ElementID, VideoFile, InspectionID) VALUES (?, ?, ?, ?)",
                       {panel, element, name, yearOf(tunnel)});
        else
            gConn.exec("INSERT INTO ImagePathsPosted (PanelID, ElementID, ImagePath, FieldSketch, InspectionID) "
                       "VALUES (?, ?, ?, ?, ?)",
                       {panel, element, name, int(kind == QLatin1String("sketch")), yearOf(tunnel)});
    }

    // Pictures of both sides in both tunnels since the replica went out; a sketch of one name in each.
    void storeBoth()
    {
        const Master& m = *m_master;
        inTheField([&] {
            storeIn(false, m.north, "photo", m.northPanels[0], 2, "IMG_0100.jpg");
            storeIn(false, m.north, "sketch", m.northPanels[1], 1, "survey.png");
            storeIn(false, m.north, "video", m.northPanels[1], 2, "MVI_0100.mp4");
            storeIn(false, m.south, "photo", m.southPanels[0], 2, "IMG_0200.jpg");
            storeIn(false, m.south, "sketch", m.southPanels[1], 1, "survey.png");
        });
        storeIn(true, m.north, "photo", m.northPanels[1], 1, "office.jpg");
        storeIn(true, m.south, "photo", m.southPanels[1], 2, "office.jpg");
    }

    // What every row shows on its own side now.
    QMap<QString, QByteArray> shownNow()
    {
        QMap<QString, QByteArray> expected = shown(gConn, m_master->data);
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        expected.insert(shown(field, m_stick));
        return expected;
    }

    QStringList namesIn(const Connection& conn) const
    {
        QStringList out;
        for (qint32 tunnel : {m_master->north, m_master->south})
            out << conn.scalar("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {tunnel}).toString();
        return out;
    }

    // Both databases name the tunnels alike, each tree holds their folders under those names only,
    // byte for byte alike, every row of both opens the picture it opened before, the rows alike.
    void verifyWhole(const QMap<QString, QByteArray>& expected)
    {
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        const QStringList names{"South", "North"};
        QCOMPARE(namesIn(gConn), names);
        QCOMPARE(namesIn(field), names);
        QCOMPARE(foldersOf(m_master->data), (QStringList{"North", "South"}));
        QCOMPARE(foldersOf(m_stick), (QStringList{"North", "South"}));
        QCOMPARE(filesInFolders(m_stick), filesInFolders(m_master->data));
        QCOMPARE(shown(gConn, m_master->data), expected);
        QCOMPARE(shown(field, m_stick), expected);
        QCOMPARE(allMediaRows(field), allMediaRows(gConn));
    }

    // A run settles both trees, asking nothing and merging nothing; the next changes nothing.
    void verifySettles(const QMap<QString, QByteArray>& expected, int earlierMoves)
    {
        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages().join("\n---\n"), QString());
        QCOMPARE(grid.filter("MERGE"), QStringList());
        QCOMPARE(grid.filter("earlier version left unfinished").size(), earlierMoves);
        verifyWhole(expected);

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
        verifyWhole(expected);
    }

    // Every file of both trees, every media row and tunnel name of both databases.
    struct Snapshot {
        QMap<QString, QByteArray> office, stick;
        QVector<MediaRow> officeRows, fieldRows;
        QStringList officeNames, fieldNames;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot()
    {
        Connection field(QStringLiteral("snapshot"));
        field.open(m_replica, true);
        return {contents(m_master->data), filesInFolders(m_stick), allMediaRows(gConn), allMediaRows(field), namesIn(gConn),
                namesIn(field)};
    }

    // The notes and counts the earlier version kept in the replica and in this PC's record.
    void keepNotes(bool office, const QString& north, const QString& south, int replicaCount, int recordCount)
    {
        const QString side = office ? "office" : "replica";
        Connection tool(QStringLiteral("earlier"));
        tool.open(m_replica);
        QString id = tool.scalar("SELECT replica_guid FROM repl_info").toString();
        id.replace(QRegularExpression("[^A-Za-z0-9{}_-]"), "_");
        tool.exec("CREATE TABLE IF NOT EXISTS KrvFieldFolderNotes (Replica TEXT NOT NULL, TunnelID INTEGER NOT NULL, "
                  "Side TEXT NOT NULL, Folder TEXT NOT NULL)");
        tool.exec("CREATE TABLE IF NOT EXISTS KrvFieldFolderMoves (Replica TEXT NOT NULL, Moves INTEGER NOT NULL)");
        tool.exec("DELETE FROM KrvFieldFolderNotes");
        tool.exec("DELETE FROM KrvFieldFolderMoves");
        tool.exec("INSERT INTO KrvFieldFolderNotes VALUES (?, ?, ?, ?)", {id, m_master->north, side, north});
        tool.exec("INSERT INTO KrvFieldFolderNotes VALUES (?, ?, ?, ?)", {id, m_master->south, side, south});
        tool.exec("INSERT INTO KrvFieldFolderMoves VALUES (?, ?)", {id, replicaCount});
        tool.close();

        const QString record = QDir(IniGetFieldMediaFolder()).filePath(id + ".json");
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        top.insert("version", 5);
        top.remove("marks");
        top.insert("folderMoves", recordCount);
        top.insert("tunnels", QJsonArray{QJsonObject{{"tunnel", m_master->north}, {"side", side}, {"folder", north}},
                                         QJsonObject{{"tunnel", m_master->south}, {"side", side}, {"folder", south}}});
        if (!office && north.endsWith(".krv-move")) {
            // That version's record followed the replica's folders it moved.
            QJsonObject folders, moved = top.value("folders").toObject();
            for (auto it = moved.begin(); it != moved.end(); ++it) {
                QString key = it.key();
                if (key.startsWith("North/"))
                    key = "North.krv-move" + key.mid(5);
                else if (key.startsWith("South/") && south == QLatin1String("North"))
                    key = "North" + key.mid(5);
                folders.insert(key, it.value());
            }
            top.insert("folders", folders);
        }
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(top).toJson());
    }

    // North and South swapped their names on one side through a passing one. The tree of the side
    // that did not rename is the one the earlier version had to move after the exchange.
    void swapNames(bool inOffice)
    {
        const auto swap = [&] {
            RenameTunnelAndFolder(m_master->north, "North", "North", "Passing");
            RenameTunnelAndFolder(m_master->south, "South", "South", "North");
            RenameTunnelAndFolder(m_master->north, "Passing", "Passing", "South");
        };
        if (inOffice)
            swap();
        else
            inTheField(swap);
        removeMarkers(m_master->data);
        removeMarkers(m_stick);
    }

    void exchangeOnly()
    {
        auto* w = new frmSyncData;
        w->show();
        QVERIFY(w->SYNCHRONIZE(m_replica));
        w->Unload();
        Connection field(QStringLiteral("names"));
        field.open(m_replica, true);
        QCOMPARE(namesIn(field), namesIn(gConn));
    }

private slots:
    void initTestCase() { setUpOnce(); }
    void cleanup() { release(); }

    // The tree left to move (the stick's when the office renamed, the office's when the field did),
    // where the earlier version stopped, and on which office PC the run goes on.
    void anEarlierVersionsUnfinishedMoves_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("tree");     // "stick" or "office"
        QTest::addColumn<QString>("stopped");  // "exchanged", "passing", "passing unnoted", "moved", "stale"
        QTest::addColumn<QString>("pc");       // "this", "another", "this, stopped"
        const QList<std::pair<QString, QString>> cases{
            {"exchanged", "this"},       {"passing", "this"},   {"passing unnoted", "this"}, {"moved", "this"},
            {"passing", "another"},      {"moved", "another"},  {"stale", "this"},           {"exchanged", "this, stopped"},
            {"exchanged", "another"},    {"stale", "another"}};
        for (const QString tree : {"stick", "office"}) {
            for (const auto& [stopped, pc] : cases)
                QTest::newRow(qPrintable(QStringLiteral("folder: %1, %2, %3 PC").arg(tree, stopped, pc)))
                    << "folder" << tree << stopped << pc;
            for (const auto& [stopped, pc] : {std::pair<QString, QString>{"passing", "this"}, {"moved", "another"},
                                              {"exchanged", "this, stopped"}, {"exchanged", "another"}})
                QTest::newRow(qPrintable(QStringLiteral("exFAT: %1, %2, %3 PC").arg(tree, stopped, pc)))
                    << "exFAT" << tree << stopped << pc;
        }
    }
    void anEarlierVersionsUnfinishedMoves()
    {
        QFETCH(QString, stick);
        QFETCH(QString, tree);
        QFETCH(QString, stopped);
        QFETCH(QString, pc);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        removeMarkers(m_master->data);
        removeMarkers(m_stick);
        const bool office = tree == QLatin1String("office");
        swapNames(!office);
        const QString root = office ? m_master->data : m_stick;
        // What every row shows before the exchange, each side by its own names.
        const QMap<QString, QByteArray> expected = shownNow();
        QCOMPARE(expected.size(), 14);
        QVERIFY(!expected.values().contains("<missing>"));

        // Where the earlier version stopped, and what it noted.
        const auto move = [&](const QString& from, const QString& to) { QVERIFY(QDir().rename(root + "/" + from, root + "/" + to)); };
        if (stopped == QLatin1String("exchanged")) {
            keepNotes(office, "North", "South", 2, 2);
        } else if (stopped == QLatin1String("passing")) {
            move("North", "North.krv-move");
            keepNotes(office, "North.krv-move", "South", 3, 3);
        } else if (stopped == QLatin1String("passing unnoted")) {
            move("North", "North.krv-move");
            keepNotes(office, "North", "South", 3, 2);
        } else if (stopped == QLatin1String("moved")) {
            move("North", "North.krv-move");
            move("South", "North");
            keepNotes(office, "North.krv-move", "North", 4, 4);
        } else {
            // Another PC finished the moves with the earlier version; this PC's record is of before.
            move("North", "Swapped");
            move("South", "North");
            move("Swapped", "South");
            keepNotes(office, "North", "South", 5, 2);
        }
        exchangeOnly();
        if (pc == QLatin1String("another"))
            m_master->install.write("krv.ini", QStringLiteral("[KRV]\nDatabaseFile=%1\nSystemPath=%2/\nFieldMediaFolder=SecondPC\n")
                                                   .arg(m_master->install.dbPath(), m_master->data)
                                                   .toUtf8());
        m_prompt->calls.clear();

        if (pc == QLatin1String("another") && stopped == QLatin1String("exchanged")) {
            // Stopped before its first move: only the replica's notes say so. They stop the run
            // and move nothing; the folders given their tunnels' names by hand clear it.
            const Snapshot before = snapshot();
            QCOMPARE(sync(), kFailed);
            const QString told = m_prompt->messages().join("\n---\n");
            QVERIFY2(told.contains(QDir::toNativeSeparators(root + "/North") + " holds the pictures of the tunnel South") &&
                         told.contains(QDir::toNativeSeparators(root + "/South") + " holds the pictures of the tunnel North") &&
                         told.contains("Synchronize this replica on the office PC that synchronized it last") &&
                         told.contains("no data exchanged"),
                     qPrintable(told));
            QVERIFY(snapshot() == before);
            m_prompt->calls.clear();
            move("North", "Swapped");
            move("South", "North");
            move("Swapped", "South");
            verifySettles(expected, 0);
            return;
        }
        if (pc == QLatin1String("another") && stopped != QLatin1String("stale")) {
            // Whose the folders are is known nowhere but on the PC that ran it: nothing moves.
            const Snapshot before = snapshot();
            QCOMPARE(sync(), kFailed);
            const QString told = m_prompt->messages().join("\n---\n");
            QVERIFY2(told.contains(QDir::toNativeSeparators(root + "/North.krv-move")) && told.contains("earlier version") &&
                         told.contains("Synchronize this replica on the office PC that synchronized it last") &&
                         told.contains("no data exchanged"),
                     qPrintable(told));
            QVERIFY(snapshot() == before);
            m_prompt->calls.clear();
            // What the message says to do where no PC can: each folder given its tunnel's name by hand.
            if (stopped == QLatin1String("passing"))
                move("South", "North");
            move("North.krv-move", "South");
            verifySettles(expected, 0);
            return;
        }
        if (pc == QLatin1String("this, stopped")) {
            // The finishing itself stopped between two moves: the next run goes on from the record.
            int seen = 0;
            FieldMedia::setRenameObserver([&seen](const QString& step) {
                if (step == QLatin1String("earlier folder") && ++seen == 2)
                    throw std::runtime_error("stopped");
            });
            QCOMPARE(sync(), kFailed);
            FieldMedia::setRenameObserver({});
            QCOMPARE(seen, 2);
            QCOMPARE(m_prompt->messages().filter("Merge"), QStringList());
            m_prompt->calls.clear();
            verifySettles(expected, 2);
            return;
        }
        const int moves = stopped == QLatin1String("exchanged") ? 3
                          : stopped == QLatin1String("moved") ? 1
                          : stopped == QLatin1String("stale") ? 0
                                                              : 2;
        verifySettles(expected, moves);
    }
};

QTEST_MAIN(TstFieldEarlier)
#include "tst_fieldearlier.moc"
