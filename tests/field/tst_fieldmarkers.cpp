// What a tunnel folder's marker may say and what it may not. A marker names its replica set as
// well as its tunnel: a folder marked by another database (a stick reused for a new database's
// replica, a data folder kept for a new database) pairs by its name, and is never taken for one
// of this database's tunnels whose identity happens to be the same; a marker an earlier version
// wrote is read as today and written again in the new form. A marker never outweighs what the
// databases say: a removed tunnel's folder copied into a live tunnel's (its marker with it) stays
// the live tunnel's. Each case checks every file of both trees and every media row of both
// databases after the run and after a second run that changes nothing, on a plain folder and on
// an exFAT stick.
#include "dbcascades.h"
#include "dbidentity.h"
#include "fieldchains.h"
#include "tunnelmarker.h"

#include <QCheckBox>


namespace {

const QString kOtherSet = QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
// Another database's own identity, as it marked its folders before it made replicas.
const QString kOtherDatabase = QStringLiteral("{9F8E7D6C-5B4A-3928-1706-F5E4D3C2B1A0}");

// Every file below root whose path does not start with one of the folders left out.
QMap<QString, QByteArray> contentsBut(const QString& root, const QStringList& leftOut)
{
    QMap<QString, QByteArray> out = contents(root);
    out.removeIf([&](const auto& it) {
        return std::any_of(leftOut.begin(), leftOut.end(), [&](const QString& f) { return it.key().startsWith(f + "/"); });
    });
    return out;
}

// A copy made by hand: every file, hidden ones too, with its times.
bool copyTree(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral("--preserve=timestamps"), from, to});
    return cp.waitForFinished(30000) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
}

}  // namespace

class TstFieldMarkers : public QObject, protected FieldChains {
    Q_OBJECT

    // A tunnel a run leaves out (0 none): every other is ticked.
    qint32 m_leaveOut = 0;
    void tickTunnel(frmSyncFS* w) override
    {
        for (int i = 0; i < w->chkSyncTunnel.size(); ++i)
            w->setTunnelChecked(i, w->chkSyncTunnel[i]->property("tag").toInt() != m_leaveOut);
    }

    // The tunnel's identity in its set, as a marker names it after the set.
    QString identityOf(qint32 tunnel) const { return TunnelIdentities(gConn).value(tunnel).section(QLatin1Char(':'), 1); }

    // The rows of tunnel in both databases open in both trees what expected says; every file of
    // the trees' tunnel folders (those left out aside) is alike in both.
    void bothShow(qint32 tunnel, const QMap<QString, QByteArray>& expected, const QStringList& leftOut)
    {
        const QString key = QStringLiteral("tunnel %1 ").arg(tunnel);
        const auto of = [&](const QMap<QString, QByteArray>& all) {
            QMap<QString, QByteArray> out;
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it.key().startsWith(key))
                    out.insert(it.key(), it.value());
            return out;
        };
        QVERIFY(!of(expected).isEmpty());
        Connection field(QStringLiteral("markers"));
        field.open(m_replica, true);
        for (const Connection* conn : {static_cast<const Connection*>(&gConn), static_cast<const Connection*>(&field)})
            for (const QString& root : {m_master->data, m_stick})
                QCOMPARE(of(shown(*conn, root)), of(expected));
        QMap<QString, QByteArray> stick = contentsBut(m_stick, leftOut);
        stick.removeIf([](const auto& it) { return !it.key().contains(QLatin1Char('/')); });
        QCOMPARE(stick, contentsBut(m_master->data, leftOut));
    }

    // The second run changes nothing: no question, no change logged, every file as it was.
    void secondRunQuiet(qint32 tunnel, const QMap<QString, QByteArray>& expected, const QStringList& leftOut)
    {
        const QMap<QString, QByteArray> office = contents(m_master->data), stick = filesInFolders(m_stick);
        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE|MARK|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stick);
        bothShow(tunnel, expected, leftOut);
    }

private slots:
    void initTestCase() { setUpOnce(); }
    void cleanup() { release(); }

    // West: the folder of another database's tunnel whose identity in its set is North's here
    // (both derived from the key 1), with its own pictures, in either tree. North's own marker is
    // in the form an earlier version wrote.
    void aMarkerOfAnotherSetTellsNothing_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("tree");
        for (const QString& stick : kSticks)
            for (const QString tree : {"office", "stick"})
                QTest::newRow(qPrintable(stick + ": in the " + tree + "'s tree")) << stick << tree;
    }
    void aMarkerOfAnotherSetTellsNothing()
    {
        QFETCH(QString, stick);
        QFETCH(QString, tree);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        // North's marker is an earlier version's: the database was of that format, and gained its
        // identity when opened.
        gConn.exec(QStringLiteral("UPDATE DatabaseIdentity SET Gained = 1"));
        goOut();
        storeBoth();
        const QMap<QString, QByteArray> expected = shownNow();
        const QString root = tree == QLatin1String("office") ? m_master->data : m_stick;
        const QString north = identityOf(m_master->north);
        QVERIFY(!north.isEmpty());
        writeFile(root + "/West/2019/photo/old.jpg", "a picture of another database's tunnel");
        writeFile(root + "/West/.krv-tunnel", ("KRV tunnel folder 2\n" + kOtherSet + "\n" + north + "\n").toLatin1());
        for (const QString& r : {m_master->data, m_stick})
            writeFile(r + "/North/.krv-tunnel", ("KRV tunnel folder 1\n" + north + "\n").toLatin1());
        const QMap<QString, QByteArray> west = contents(root + "/West");

        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE|COPY")), QStringList());
        QCOMPARE(foldersOf(root), (QStringList{"North", "South", "West"}));
        QCOMPARE(contents(root + "/West"), west);
        // The earlier version's marker is North's, written again naming the set.
        for (const QString& r : {m_master->data, m_stick}) {
            QCOMPARE(ReadTunnelMarker(r + "/North"), TunnelIdentities(gConn).value(m_master->north));
            QVERIFY(contents(r + "/North").value(".krv-tunnel").size() > 0);
            QFile marker(r + "/North/.krv-tunnel");
            QVERIFY(marker.open(QIODevice::ReadOnly));
            QVERIFY(marker.readAll().startsWith("KRV tunnel folder 2\n"));
        }
        bothShow(m_master->north, expected, {"West"});
        bothShow(m_master->south, expected, {"West"});
        secondRunQuiet(m_master->north, expected, {"West"});
        QCOMPARE(contents(root + "/West"), west);
    }

    // Before its first replica a database marks its folders with its own identity as their set;
    // its first replica is made, and the first run pairs every folder by those markers (in the
    // office's tree, and in a stick's tree copied from it by hand), takes each to its tunnel's
    // name and marks it again naming the set. A database of the earlier format (no identity, the
    // earlier form of marker) gains one and pairs alike. A stick reused for this replica without
    // being wiped holds another database's folders whose markers name tunnels of the same
    // identities: they tell nothing, so North's pairs by name and West is left as it is; so too
    // where they are in the earliest form (the tunnel alone), which a database born with its
    // identity, and its replicas, never wrote.
    void aDatabasesOwnMarkersHoldThroughItsFirstReplica_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("how");
        for (const QString& stick : kSticks)
            for (const QString how : {"office's tree", "both trees", "earlier format", "stick reused",
                                      "stick reused, earliest markers"})
                QTest::newRow(qPrintable(stick + ": " + how)) << stick << how;
    }
    void aDatabasesOwnMarkersHoldThroughItsFirstReplica()
    {
        QFETCH(QString, stick);
        QFETCH(QString, how);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const QString office = m_master->data;
        const QMap<QString, QByteArray> expected = shown(gConn, office);
        QStringList leftOut;
        const QString own = TunnelSetOf(gConn);
        QVERIFY(own.startsWith('{'));
        const QString northId = identityOf(m_master->north), southId = identityOf(m_master->south);
        QVERIFY(!northId.isEmpty() && !southId.isEmpty());
        QCOMPARE(TunnelFormerSetOf(gConn), QString());
        const bool reused = how.startsWith(QLatin1String("stick reused"));
        if (reused) {
            // The earlier replica's tree: its North was marked by the earlier database as its tunnel 2
            // before it made replicas, its West by its replica set as tunnel 1 (identities South
            // and North have here); or both by an earlier version, naming the tunnels alone.
            const bool earliest = how.endsWith(QLatin1String("earliest markers"));
            writeFile(m_stick + "/North/.krv-tunnel",
                      (earliest ? "KRV tunnel folder 1\n" + southId + "\n"
                                : "KRV tunnel folder 2\n" + kOtherDatabase + "\n" + southId + "\n")
                          .toLatin1());
            writeFile(m_stick + "/West/2019/photo/old.jpg", "a picture of another database's tunnel");
            writeFile(m_stick + "/West/.krv-tunnel",
                      (earliest ? "KRV tunnel folder 1\n" + northId + "\n"
                                : "KRV tunnel folder 2\n" + kOtherSet + "\n" + northId + "\n")
                          .toLatin1());
            leftOut << "West";
        } else {
            if (how == QLatin1String("earlier format")) {
                gConn.exec(QStringLiteral("DROP TABLE DatabaseIdentity"));
                QCOMPARE(TunnelSetOf(gConn), QString());
            }
            for (const auto& [name, id] : {std::pair{"North", northId}, std::pair{"South", southId}}) {
                const QByteArray marker = how == QLatin1String("earlier format")
                                              ? ("KRV tunnel folder 1\n" + id + "\n").toLatin1()
                                              : ("KRV tunnel folder 2\n" + own + "\n" + id + "\n").toLatin1();
                writeFile(office + "/" + name + "/.krv-tunnel", marker);
                QVERIFY(QDir().rename(office + "/" + name, office + "/" + name + ", kept"));
            }
            if (how == QLatin1String("earlier format")) {
                DbEnsureDatabaseIdentity(gConn);
                QVERIFY(TunnelSetOf(gConn).startsWith('{'));
            }
            if (how == QLatin1String("both trees"))
                for (const QString name : {"North, kept", "South, kept"})
                    QVERIFY(copyTree(office + "/" + name, m_stick + "/" + name));
        }
        const QMap<QString, QByteArray> westBefore = contents(m_stick + "/West");

        makeReplica();
        Connection field(QStringLiteral("markers"));
        field.open(m_replica, true);
        const QString set = TunnelSetOf(field);
        QVERIFY(set.startsWith('{') && set != own);
        QCOMPARE(TunnelSetOf(gConn), set);
        if (how != QLatin1String("earlier format")) {
            QCOMPARE(TunnelFormerSetOf(gConn), own);
            QCOMPARE(TunnelFormerSetOf(field), own);
        }
        // Only a database that gained its identity (and its replicas) may have written the earliest form.
        QCOMPARE(TunnelReadsEarliestMarkers(gConn), how == QLatin1String("earlier format"));
        QCOMPARE(TunnelReadsEarliestMarkers(field), how == QLatin1String("earlier format"));
        field.close();
        QStringList grid;
        const QString status = sync(&grid);
        // The first run to a new stick asks only to make its year folders.
        QStringList asked = m_prompt->messages();
        asked.removeIf([](const QString& m) { return m.endsWith("/2024 does not exist. Do you want to create it now?"); });
        QVERIFY2(status == kSucceeded + "." && asked.isEmpty(),
                 qPrintable(status + "\n" + grid.filter(QRegularExpression("^[A-Z ]+:")).filter(QRegularExpression("^(?!CFG|NEW|SUBF|FROM|TO)")).join('\n') + "\n" + m_prompt->messages().join("\n---\n")));
        QCOMPARE(grid.filter(QRegularExpression("MERGE|SET ASIDE")), QStringList());
        m_prompt->calls.clear();
        for (const QString& root : {office, m_stick}) {
            QCOMPARE(foldersOf(root), reused && root == m_stick
                                          ? (QStringList{"North", "South", "West"})
                                          : (QStringList{"North", "South"}));
            for (const auto& [name, tunnel] : {std::pair{"North", m_master->north}, std::pair{"South", m_master->south}})
                QCOMPARE(contents(root + "/" + name).value(".krv-tunnel"),
                         md5Of(("KRV tunnel folder 2\n" + set + "\n" + identityOf(tunnel) + "\n").toLatin1()));
        }
        QCOMPARE(contents(m_stick + "/West"), westBefore);
        bothShow(m_master->north, expected, leftOut);
        bothShow(m_master->south, expected, leftOut);
        secondRunQuiet(m_master->north, expected, leftOut);
        QCOMPARE(contents(m_stick + "/West"), westBefore);
    }

    // A field user changes the database's identity in the replica with another tool, to that of
    // another database whose folder is kept in the office's tree, or says the database gained
    // its identity where West holds an earlier version's marker: the change may travel, but the
    // office reads no marker as its own by it, so the other database's folder is left as it is.
    void aReplicasIdentityChangeMakesNoMarkerOurs_data()
    {
        QTest::addColumn<bool>("gained");
        QTest::newRow("another database's identity") << false;
        QTest::newRow("said to have gained it") << true;
    }
    void aReplicasIdentityChangeMakesNoMarkerOurs()
    {
        QFETCH(bool, gained);
        if (!takeStick(QStringLiteral("folder")))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QMap<QString, QByteArray> expected = shownNow();
        const QString north = identityOf(m_master->north);
        writeFile(m_master->data + "/West/2019/photo/old.jpg", "a picture of another database's tunnel");
        writeFile(m_master->data + "/West/.krv-tunnel",
                  (gained ? "KRV tunnel folder 1\n" + north + "\n"
                          : "KRV tunnel folder 2\n" + kOtherDatabase + "\n" + north + "\n")
                      .toLatin1());
        const QMap<QString, QByteArray> west = contents(m_master->data + "/West");
        QVERIFY(!TunnelReadsEarliestMarkers(gConn));
        inTheField([&] {
            if (gained)
                gConn.exec("UPDATE DatabaseIdentity SET Gained = 1");
            else
                gConn.exec("UPDATE DatabaseIdentity SET DatabaseGUID = ?", {kOtherDatabase});
        });
        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(TunnelFormerSetOf(gConn), QString());
        QVERIFY(!TunnelReadsEarliestMarkers(gConn));
        if (gained)
            QCOMPARE(gConn.scalar(QStringLiteral("SELECT Gained FROM DatabaseIdentity")).toInt(), 1);
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE")), QStringList());
        QCOMPARE(contents(m_master->data + "/West"), west);
        QCOMPARE(foldersOf(m_stick), (QStringList{"North", "South"}));
        bothShow(m_master->north, expected, {"West"});
        secondRunQuiet(m_master->north, expected, {"West"});
    }

    // South removed in the office; then South's folder was copied into North's in one tree
    // (cp -a South/. North/, its marker with it) and removed. North's folder stays North's:
    // marked again and told, nothing set aside, nothing asked, North's rows open their pictures.
    // In both trees too, and in the stick's where the only pictures of North's in it are the ones
    // the field stored since the last run (the one both trees held was lost on the way).
    void aRemovedTunnelsMarkerInALiveTunnelsFolder_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("tree");  // "office", "stick", "both", "stick, new photos only"
        for (const QString& stick : kSticks)
            for (const QString tree : {"office", "stick", "both", "stick, new photos only"})
                QTest::newRow(qPrintable(stick + ": in the " + tree + "'s tree")) << stick << tree;
    }
    void aRemovedTunnelsMarkerInALiveTunnelsFolder()
    {
        QFETCH(QString, stick);
        QFETCH(QString, tree);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const bool newOnly = tree.endsWith(QLatin1String("new photos only"));
        if (newOnly)
            storeBoth();
        QMap<QString, QByteArray> expected = shownNow();
        expected.removeIf([&](const auto& it) { return it.key().startsWith(QStringLiteral("tunnel %1 ").arg(m_master->south)); });
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answer(MsgAnswer::Yes);
        QVERIFY(DbDeleteTunnel(m_master->south, "South"));
        m_prompt->calls.clear();
        QStringList roots;
        if (tree != QLatin1String("stick") && !newOnly)
            roots << m_master->data;
        if (tree != QLatin1String("office"))
            roots << m_stick;
        for (const QString& root : roots) {
            QDirIterator it(root + "/South", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString from = it.next();
                const QString to = root + "/North/" + QDir(root + "/South").relativeFilePath(from);
                // Its marker over North's; a file of a name North holds too is left out (cp -n).
                if (QFileInfo::exists(to) && !to.endsWith("/.krv-tunnel"))
                    continue;
                QDir().mkpath(QFileInfo(to).path());
                QFile::remove(to);
                QVERIFY(QFile::copy(from, to));
            }
            QVERIFY(QDir(root + "/South").removeRecursively());
        }
        if (newOnly)
            QVERIFY(QFile::remove(m_stick + "/North/2024/photo/crack.jpg"));

        QStringList grid;
        const QString status = sync(&grid);
        QVERIFY2(status == kSucceeded + ".", qPrintable(grid.join('\n') + "\n" + m_prompt->messages().join('\n')));
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter(QRegularExpression("SET ASIDE|MERGE|RENAME")), QStringList());
        QCOMPARE(grid.filter("MARK").size(), roots.size());
        QVERIFY2(grid.filter("MARK").value(0).contains("North"), qPrintable(grid.join('\n')));
        for (const QString& root : roots) {
            QCOMPARE(foldersOf(root), QStringList{"North"});
            QCOMPARE(ReadTunnelMarker(root + "/North"), TunnelIdentities(gConn).value(m_master->north));
        }
        // The removed tunnel's folder in the other tree is left as it is.
        bothShow(m_master->north, expected, {"South"});
        secondRunQuiet(m_master->north, expected, {"South"});
    }

    // South removed, and a new tunnel South made (in the office, or in the field), whose photo has
    // a name the removed tunnel's folder holds too ("portal.jpg", of the same year and kind), or
    // another. The side that made it set its own tree's folder of the removed South aside; in the
    // other tree the removed tunnel's folder is never taken for the new tunnel's, not even when a
    // file of the new tunnel's rows has a name it holds: each tree keeps it, set aside, every file
    // as it was, and the new tunnel's rows open its own photo in both trees. The office's new
    // tunnel is left out of the first run, so that the exchange brings it to the stick's database
    // with no folder in the stick's tree.
    void aNewTunnelUnderARemovedTunnelsName_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("picture");
        for (const QString& stick : kSticks)
            for (const QString made : {"office", "field"})
                for (const QString picture : {"portal.jpg", "IMG_0300.jpg"})
                    QTest::newRow(qPrintable(QStringLiteral("%1: made in the %2, %3").arg(stick, made, picture)))
                        << stick << made << picture;
    }
    void aNewTunnelUnderARemovedTunnelsName()
    {
        QFETCH(QString, stick);
        QFETCH(QString, made);
        QFETCH(QString, picture);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        storeBoth();
        QVERIFY(sync().startsWith(kSucceeded));
        m_prompt->calls.clear();
        const QMap<QString, QByteArray> removedOffice = contents(m_master->data + "/South");
        const QMap<QString, QByteArray> removedStick = contents(m_stick + "/South");
        QVERIFY2(removedOffice.contains("2024/photo/portal.jpg") && removedStick.contains("2024/photo/portal.jpg"), qPrintable(QStringList(removedOffice.keys()).join(" ") + " / " + QStringList(removedStick.keys()).join(" ")));
        const QByteArray bytes = QByteArray("the new South's own photo").leftJustified(64, '.');
        qint32 fresh = 0;
        const auto makeNew = [&] {
            m_prompt->answer(MsgAnswer::Yes);
            m_prompt->answer(MsgAnswer::Yes);
            QVERIFY(DbDeleteTunnel(m_master->south, "South"));
            CheckNewTunnelFolder("South");
            fresh = FixtureTunnel("South");
            const qint32 year = FixturePeriod(fresh, 2024);
            const qint32 panel = Master::panel(fresh, 1);
            gConn.exec("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, 1)", {panel});
            writeFile(QDir(IniGetSystemPath()).filePath("South/2024/photo/" + picture), bytes, kTaken);
            FixturePicture(panel, 1, year, picture, false);
        };
        if (made == QLatin1String("office")) {
            makeNew();
            m_leaveOut = fresh;
        } else {
            inTheField(makeNew);
        }
        m_prompt->calls.clear();
        const QString aside = "/South (removed tunnel)";
        QCOMPARE(contents((made == QLatin1String("office") ? m_master->data : m_stick) + aside),
                 made == QLatin1String("office") ? removedOffice : removedStick);

        QStringList grid;
        const QString status = sync(&grid);
        m_leaveOut = 0;
        QVERIFY2(status.startsWith(kSucceeded), qPrintable(status + "\n" + grid.join('\n') + "\n" + m_prompt->messages().join('\n')));
        QCOMPARE(grid.filter("MARK"), QStringList());
        m_prompt->calls.clear();
        // North's rows, and the new South's own photo, as both sides show them now.
        QMap<QString, QByteArray> expected = shownNow();
        expected.removeIf([&](const auto& it) { return it.key().startsWith(QStringLiteral("tunnel %1 ").arg(m_master->south)); });
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (it.key().startsWith(QStringLiteral("tunnel %1 ").arg(fresh)))
                *it = md5Of(bytes);
        settlesAll(expected);
        for (const QString& root : {m_master->data, m_stick})
            QCOMPARE(md5(root + "/South/2024/photo/" + picture), md5Of(bytes));
        QCOMPARE(contents(m_master->data + aside), removedOffice);
        QCOMPARE(contents(m_stick + aside), removedStick);
        QCOMPARE(foldersOf(m_master->data), (QStringList{"North", "South", "South (removed tunnel)"}));
        QCOMPARE(foldersOf(m_stick), (QStringList{"North", "South", "South (removed tunnel)"}));
    }

    // North's marker moved by hand into Decoy, a folder of the user's holding a file of its own:
    // no tunnel was renamed, and the question says so, naming the folder. No leaves both folders
    // as they are; Yes merges North's pictures' folder into the marked one, which takes North's
    // name, and every row opens its picture.
    void aMarkerMovedIntoAnotherFolderIsToldAsAFolder_data()
    {
        QTest::addColumn<QString>("stick");
        for (const QString& stick : kSticks)
            QTest::newRow(qPrintable(stick)) << stick;
    }
    void aMarkerMovedIntoAnotherFolderIsToldAsAFolder()
    {
        QFETCH(QString, stick);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        const QMap<QString, QByteArray> expected = shownNow();
        writeFile(m_stick + "/Decoy/notes.txt", "the user's own notes");
        QVERIFY(QFile::rename(m_stick + "/North/.krv-tunnel", m_stick + "/Decoy/.krv-tunnel"));
        const QMap<QString, QByteArray> before = filesInFolders(m_stick);

        // The passes go by the marker: the marked folder's year folder is made (the question's
        // default); after the exchange the marked folder cannot take the tunnel's name.
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answer(MsgAnswer::No);
        QCOMPARE(sync(), kFailed);
        const QStringList asked = m_prompt->messages().filter("Merge");
        QVERIFY2(asked.size() == 1, qPrintable(m_prompt->messages().join("\n---\n")));
        QVERIFY2(asked[0].startsWith(QStringLiteral("The folder %1 says it is the folder of the tunnel North, but the "
                                                    "folder %2 already holds files")
                                         .arg(QDir::toNativeSeparators(m_stick + "/Decoy"),
                                              QDir::toNativeSeparators(m_stick + "/North"))),
                 qPrintable(asked[0]));
        QVERIFY(!m_prompt->messages().join('\n').contains("was renamed"));
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(filesInFolders(m_stick).value(it.key()), it.value());
        m_prompt->calls.clear();

        m_prompt->answer(MsgAnswer::Yes);
        QStringList grid;
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages().filter("Merge").size(), 1);
        QCOMPARE(foldersOf(m_stick), (QStringList{"North", "South"}));
        QCOMPARE(ReadTunnelMarker(m_stick + "/North"), TunnelIdentities(gConn).value(m_master->north));
        QCOMPARE(contents(m_stick + "/North").value("notes.txt"), md5Of("the user's own notes"));
        QVERIFY(QFile::remove(m_stick + "/North/notes.txt"));  // the user's own, beside the year folders
        m_prompt->calls.clear();
        bothShow(m_master->north, expected, {});
        bothShow(m_master->south, expected, {});
        const QMap<QString, QByteArray> office = contents(m_master->data), stickNow = filesInFolders(m_stick);
        QCOMPARE(sync(&grid), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(grid.filter(QRegularExpression("RENAME|MERGE|SET ASIDE|MARK|REPL|NEW|ERR")), QStringList());
        QCOMPARE(contents(m_master->data), office);
        QCOMPARE(filesInFolders(m_stick), stickNow);
    }
};

QTEST_MAIN(TstFieldMarkers)
#include "tst_fieldmarkers.moc"
