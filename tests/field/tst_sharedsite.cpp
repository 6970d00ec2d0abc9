// A site of several users: the database, Data/ and the program's own files in a folder of the
// users' group, as the README tells a site. What one user (umask 022) makes there, the next user
// may use: a year's folders, stored pictures, the record of the media trees, the logs.
#include "fieldsync.h"
#include "dbinspection.h"
#include "dbinventory.h"
#include "failurereason.h"
#include "mediafiles.h"
#include "modCreateReportRatings.h"
#include "schema.h"
#include "savefile.h"
#include "siteusers.h"

#include <QCryptographicHash>

using namespace fieldtest;

namespace {

// Every file under root by its content (the database aside: its rows are checked by themselves).
QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel.startsWith(QLatin1String("krv.db")) || rel.startsWith(QLatin1String("registry")))
            continue;
        QFile f(path);
        out.insert(rel, f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5)
                                                    : QByteArray("unreadable"));
    }
    return out;
}

QByteArray md5(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5); }

QString modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? QString::number(st.st_mode & 07777, 8) : QString();
}

}  // namespace

class TstSharedSite : public QObject, public FieldSync {
    Q_OBJECT

    std::unique_ptr<SiteUsers> m_users;

    // The office's folder given to the users' group, as a site does once.
    void giveOfficeToGroup()
    {
        QVERIFY(m_users->giveToGroup(m_master->install.folder()));
        QVERIFY(m_users->giveToGroup(m_registry.path()));
    }

    // One run on the office database at dbPath: its status unless it succeeded, what it told,
    // and the lines of its log that match lines.
    QString runSaying(const QString& dbPath, const QRegularExpression& lines)
    {
        gConn.open(dbPath);
        gDbPath = dbPath;
        const QString status = sync();
        QStringList said = m_prompt->messages();
        if (status != QLatin1String("Inspection Replica synchronization succeeded."))
            said.prepend(status);
        for (const QString& line : lastLog())
            if (line.contains(lines))
                said << line;
        gConn.close();
        return said.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        setUpOnce();
        m_users = std::make_unique<SiteUsers>();
    }
    void init()
    {
        if (!m_users->ready())
            QSKIP(qPrintable(m_users->why()));
    }
    void cleanup() { release(); }
    void cleanupTestCase() { m_users.reset(); }

    // User A adds an inspection year, stores a photo in it and logs an error; user B stores a photo
    // and a sketch of that year and logs into the same err.log.
    void yearOfOneUserIsTheOthers()
    {
        freshOffice();
        const QString camera = m_master->install.file(QStringLiteral("camera"));
        writeFile(camera + "/IMG_0001.jpg", "A's photo");
        writeFile(camera + "/IMG_0002.jpg", "B's photo");
        writeFile(camera + "/plan.png", "B's sketch");
        giveOfficeToGroup();
        const QMap<QString, QByteArray> before = contents(m_master->install.folder());
        const QString dbPath = m_master->install.dbPath();
        const qint32 north = m_master->north;
        gConn.close();

        const QString byA = m_users->runAs(m_users->a(), [&]() -> QString {
            gConn.open(dbPath);
            const qint32 id = DbAddInspectionPeriod(QStringLiteral("t%1").arg(north), 2025);
            if (id == 0)
                return QStringLiteral("no period added");
            // As the inspection window adds a year.
            const QString year = GetInspectionFolder(north, id);
            for (const char* kind : {"sketch", "photo", "video"})
                MakeFolderTree(year + QLatin1String(kind));
            const MediaPlacement p = PlaceMediaFile(camera + "/IMG_0001.jpg", GetPhotoFolder(north, id));
            if (!p.ok())
                return p.error;
            QString failure;
            if (!AppendToFile(ProgramFile(QStringLiteral("err.log")), "A's line\n", &failure))
                return failure;
            gConn.close();
            return QString();
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));

        const QString byB = m_users->runAs(m_users->b(), [&]() -> QString {
            gConn.open(dbPath);
            const qint32 id = DbGetInspectionID(north, 2025);
            for (const auto& [from, folder] : {std::pair{QStringLiteral("/IMG_0002.jpg"), GetPhotoFolder(north, id)},
                                               std::pair{QStringLiteral("/plan.png"), GetSketchFolder(north, id)}}) {
                const MediaPlacement p = PlaceMediaFile(camera + from, folder);
                if (!p.ok())
                    return WithReason(p.error, p.reason);
            }
            QString failure;
            if (!AppendToFile(ProgramFile(QStringLiteral("err.log")), "B's line\n", &failure))
                return failure;
            // The year's own folders too, as the photo window makes them ready.
            MakeFolderTree(GetSketchFolder(north, id));
            gConn.close();
            return QString();
        });
        QVERIFY2(byB.isEmpty(), qPrintable(byB));

        m_master->activate();
        QVERIFY(DbGetInspectionID(north, 2025) != 0);
        QMap<QString, QByteArray> want = before;
        want.insert(QStringLiteral("Data/North/2025/photo/IMG_0001.jpg"), md5("A's photo"));
        want.insert(QStringLiteral("Data/North/2025/photo/IMG_0002.jpg"), md5("B's photo"));
        want.insert(QStringLiteral("Data/North/2025/sketch/plan.png"), md5("B's sketch"));
        want.insert(QStringLiteral("err.log"), md5("A's line\nB's line\n"));
        QCOMPARE(contents(m_master->install.folder()), want);
        // The year's folders are the group's, as the folder above them.
        for (const char* f : {"/North/2025", "/North/2025/photo", "/North/2025/video"})
            QCOMPARE(modeOf(m_master->data + QLatin1String(f)), QStringLiteral("2775"));
        QCOMPARE(modeOf(m_master->data + "/North/2025/photo/IMG_0001.jpg"), QStringLiteral("664"));
    }

    // The report working database of the program folder, as installed: A fills it for a report and
    // B fills and compacts it after; neither is refused, and the file stays the group's.
    void reportDatabaseOfOneUserIsTheOthers()
    {
        freshOffice();
        const QString report = m_master->install.file(QStringLiteral("ReportData.db"));
        QVERIFY(CreateReportDatabase(report));
        giveOfficeToGroup();
        const QString dbPath = m_master->install.dbPath();
        const qint32 north = m_master->north;
        const QString mode = modeOf(report);
        gConn.close();
        auto fill = [&](bool compact) {
            return [&, compact]() -> QString {
                gConn.open(dbPath);
                ReportRatingsSelection selection;
                selection.tunnelIDs = {north};
                selection.period1 = QStringLiteral("2024");
                selection.elements = {{1, true, QString(), QString()}, {2, true, QString(), QString()}};
                const bool made = CreateReportRatings(selection);
                if (compact)
                    ClearReportDatabase(QStringLiteral("tst"));
                gReportConn.close();
                gConn.close();
                const QStringList said = m_prompt->messages();
                if (!made || !said.isEmpty() || QFileInfo::exists(ProgramFile(QStringLiteral("err.log"))))
                    return QStringLiteral("refused: ") + said.join(QLatin1Char('\n'));
                return QString();
            };
        };
        const QString byA = m_users->runAs(m_users->a(), fill(false));
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        {
            Connection check(QStringLiteral("check"));
            check.open(report, true);
            QVERIFY(check.query(QStringLiteral("SELECT count(*) FROM ReportRatings")).value(0, 0).toInt() > 0);
        }
        const QString byB = m_users->runAs(m_users->b(), fill(true));
        QVERIFY2(byB.isEmpty(), qPrintable(byB));
        m_master->activate();
        QCOMPARE(modeOf(report), mode);
        QVERIFY(!QFileInfo::exists(report + QStringLiteral("-journal")));
    }

    // A folder anyone may write whose group is not the user's: what the user makes there keeps its
    // own group and the umask's mode (the system lets only a member give a file a group).
    void outsiderOpensNothingUp()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString open = dir.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkdir(open));
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QCOMPARE(::chown(QFile::encodeName(open).constData(), uid_t(-1), gid_t(4242)), 0);
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        const QString byA = m_users->runAs(m_users->a(), [&]() -> QString {
            MakeFolderTree(open + QStringLiteral("/North/2024"));
            QString failure;
            if (!SaveFileBytes(open + QStringLiteral("/North/2024/note.txt"), "A's note", &failure))
                return failure;
            return QString();
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        for (const QString& f : {QStringLiteral("/North"), QStringLiteral("/North/2024")})
            QCOMPARE(modeOf(open + f), QStringLiteral("755"));
        QCOMPARE(modeOf(open + QStringLiteral("/North/2024/note.txt")), QStringLiteral("644"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(open + QStringLiteral("/North/2024/note.txt")).constData(), &st), 0);
        QCOMPARE(st.st_gid, m_users->a().gid);
    }

    // User A runs the field synchronisation first (the record of the media trees, the logs, a folder
    // the office lacked); a field sketch of the year then comes home for user B's run into A's
    // folder, B's run keeps the record and writes the logs, and nothing is compared by content.
    void fieldSyncOfOneUserIsTheOthers()
    {
        QVERIFY(takeStick(QStringLiteral("folder")));
        makeReplica();
        // The office has no sketch folder of the year yet: A's run makes it.
        QVERIFY(QDir(officeYear() + "sketch").removeRecursively());
        inTheField([&] { store(false, "sketch", m_master->northPanels[0], 2, "first.png", kPhotoTime); });
        giveOfficeToGroup();
        const QString dbPath = m_master->install.dbPath();
        auto run = [&] { return runSaying(dbPath, QRegularExpression(QStringLiteral("ERR|could not"))); };
        gConn.close();
        const QString byA = m_users->runAs(m_users->a(), run);
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        m_master->activate();

        inTheField([&] { store(false, "sketch", m_master->northPanels[1], 2, "second.png", kPhotoTime.addDays(1)); });
        const QByteArray syncLog = m_master->install.read(kSyncLogName);
        const QByteArray replicaLog = m_master->install.read(kReplicaLogName);
        QVERIFY(!syncLog.isEmpty());
        gConn.close();
        const QString byB = m_users->runAs(m_users->b(), run);
        QVERIFY2(byB.isEmpty(), qPrintable(byB));
        m_master->activate();

        // Both trees hold what their rows name, both sketches came home, the logs kept A's lines.
        verifyRowsShowStored(true);
        const auto office = contents(officeYear());
        const auto field = contents(fieldYear());
        QCOMPARE(office, field);
        QVERIFY(office.contains(QStringLiteral("sketch/first.png")));
        QVERIFY(office.contains(QStringLiteral("sketch/second.png")));
        QVERIFY(m_master->install.read(kSyncLogName).startsWith(syncLog));
        QVERIFY(m_master->install.read(kSyncLogName).size() > syncLog.size());
        QVERIFY(m_master->install.read(kReplicaLogName).startsWith(replicaLog));
        // What A made is the group's.
        QCOMPARE(modeOf(officeYear() + "sketch"), QStringLiteral("2775"));
        QCOMPARE(modeOf(m_master->install.file(QStringLiteral("KRV_FieldMedia"))), QStringLiteral("2775"));
    }

    // A stick mounted for the site's group (owned by root, the group may write it): the owner alone
    // may set a file's time or mode there, yet a user's run copies both ways and succeeds, and so
    // does storing a photo on it.
    void stickMountedForTheGroup()
    {
        if (!takeStick(QStringLiteral("exFAT"), 64 << 20,
                       QStringLiteral("allow_other,gid=%1,umask=0002").arg(m_users->gid())))
            QSKIP(qPrintable(m_skip));
        // The stick's mount point, where the users may reach it.
        QCOMPARE(::chmod(QFile::encodeName(QFileInfo(m_stick).path()).constData(), 0755), 0);
        makeReplica();
        inTheField([&] { store(false, "sketch", m_master->northPanels[0], 2, "field.png", kPhotoTime); });
        giveOfficeToGroup();
        const QString dbPath = m_master->install.dbPath();
        const QString camera = m_master->install.file(QStringLiteral("IMG_0009.jpg"));
        writeFile(camera, "a photo");
        gConn.close();
        const QString byA = m_users->runAs(m_users->a(), [&]() -> QString {
            gConn.open(dbPath);
            gDbPath = dbPath;
            const QString status = sync();
            QStringList said = m_prompt->messages();
            if (status != QLatin1String("Inspection Replica synchronization succeeded."))
                said.prepend(status);
            const MediaPlacement p = PlaceMediaFile(camera, m_stick);
            if (!p.ok())
                said << WithReason(p.error, p.reason);
            gConn.close();
            return said.join(QLatin1Char('\n'));
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        m_master->activate();
        const auto office = contents(officeYear());
        QCOMPARE(office, contents(fieldYear()));
        QVERIFY(office.contains(QStringLiteral("sketch/field.png")));
        // The next run finds the copies whose time could not be set alike by their content: nothing
        // goes across again, no picture is kept twice.
        gConn.close();
        const QString again = m_users->runAs(m_users->a(), [&] {
            return runSaying(dbPath, QRegularExpression(QStringLiteral("RENAME|ERR")));
        });
        QVERIFY2(again.isEmpty(), qPrintable(again));
        m_master->activate();
        QCOMPARE(contents(officeYear()), office);
        QCOMPARE(contents(fieldYear()), office);
    }

    // A tunnel rename whose folder cannot follow asks for write access where the rename needs it: on
    // the folder that holds the tunnels' folders, not on the tunnel's own.
    void renameRefusedNamesTheMediaFolder()
    {
        freshOffice();
        giveOfficeToGroup();
        const QString data = QDir::cleanPath(m_master->data);
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        const QString dbPath = m_master->install.dbPath();
        const qint32 north = m_master->north;
        gConn.close();
        const QString byA = m_users->runAs(m_users->a(), [&]() -> QString {
            gConn.open(dbPath);
            QString said = QStringLiteral("renamed");
            try {
                RenameTunnelAndFolder(north, QStringLiteral("North"), QStringLiteral("North"), QStringLiteral("Central"));
            } catch (const std::exception& e) {
                said = FailureReason(e);
                if (said.contains(QStringLiteral("write access to the folder %1,").arg(data)) ||
                    said.contains(QStringLiteral("write access to the folder %1.").arg(data)))
                    said.clear();
            }
            gConn.close();
            return said;
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        m_master->activate();
        QVERIFY(QFileInfo(m_master->data + QStringLiteral("/North")).isDir());
    }

    // A user who may not write krv.db runs the exchange: the message says first that krv.db cannot
    // be written and what to do, and err.log names the file too, not an engine's number.
    void databaseNotWritableIsToldFirst()
    {
        QVERIFY(takeStick(QStringLiteral("folder")));
        makeReplica();
        giveOfficeToGroup();
        const QString dbPath = m_master->install.dbPath();
        QCOMPARE(::chmod(QFile::encodeName(dbPath).constData(), 0644), 0);
        gConn.close();
        const QString byA = m_users->runAs(m_users->a(), [&]() -> QString {
            gConn.open(dbPath);
            gDbPath = dbPath;
            const QString status = sync();
            gConn.close();
            const QStringList said = m_prompt->messages();
            // Refused before anything is copied.
            const QString want = QStringLiteral("Inspection Replica synchronization failed: no file was copied and no "
                                                "data exchanged.\nThe file %1 could not be written: the file or its "
                                                "folder is read-only.")
                                     .arg(dbPath);
            if (status != QLatin1String("Inspection Replica synchronization failed.") ||
                std::none_of(said.begin(), said.end(), [&](const QString& m) { return m.startsWith(want); }))
                return status + QLatin1Char('\n') + said.join(QLatin1Char('\n'));
            return QString();
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        const QByteArray log = m_master->install.read(QStringLiteral("err.log"));
        QVERIFY2(log.contains(QFile::encodeName(dbPath)) && !log.contains("2147216502"), log.constData());
    }

    // Another user of the site puts a link in the office's shared tree, where rows name files (the
    // tunnel's folder, a photo folder, a photo), leading to a folder of that user's own. A's run
    // follows nothing: it fails, told, changing neither tree nor that folder; once the link is a
    // real folder (or file) again, A's next run succeeds and the one after changes nothing.
    void aLinkInTheSharedTreeIsNotFollowed_data()
    {
        QTest::addColumn<QString>("at");
        QTest::newRow("tunnel folder") << "/North";
        QTest::newRow("photo folder") << "/North/2024/photo";
        QTest::newRow("a photo a row names") << "/North/2024/photo/crack.jpg";
    }
    void aLinkInTheSharedTreeIsNotFollowed()
    {
        QFETCH(QString, at);
        QVERIFY(takeStick(QStringLiteral("folder")));
        makeReplica();
        inTheField([&] { store(false, "photo", m_master->northPanels[0], 2, "IMG_0100.jpg", kPhotoTime); });
        store(true, "photo", m_master->northPanels[1], 1, "office.jpg", kPhotoTime);
        giveOfficeToGroup();
        const QString dbPath = m_master->install.dbPath();
        const QString path = m_master->data + at;
        const QString own = m_master->install.file(QStringLiteral("B's"));
        const QString moved = own + QLatin1Char('/') + QFileInfo(path).fileName();
        gConn.close();
        // A's runs (in a child each, as every window of this test is shown): what each said, its
        // status first, then what it told and the lines of its log that change something.
        const auto runsByA = [&](int runs) {
            const QString said = m_users->runAs(m_users->a(), [&]() -> QString {
                gConn.open(dbPath);
                gDbPath = dbPath;
                QStringList all;
                for (int i = 0; i < runs; ++i) {
                    m_prompt->calls.clear();
                    QStringList run{sync()};
                    for (const QString& message : m_prompt->messages())
                        run << QStringLiteral("told: ") + message;
                    for (const QString& line : lastLog())
                        if (line.contains(QRegularExpression("RENAME|REPL|NEW|ERR")))
                            run << line;
                    all << run.join(QLatin1Char('\n'));
                }
                gConn.close();
                return all.join(QStringLiteral("\n===\n"));
            });
            return said.mid(said.indexOf(QStringLiteral(": ")) + 2).split(QStringLiteral("\n===\n"));
        };
        // The first run lays the year out on the stick and carries both photos.
        const QString first = runsByA(1).join(QLatin1Char('\n'));
        QVERIFY2(first.startsWith(cases::kSucceeded + "."), qPrintable(first));
        inTheField([&] { store(false, "sketch", m_master->northPanels[1], 1, "survey.png", kPhotoTime); });
        gConn.close();
        const QString planted = m_users->runAs(m_users->b(), [&]() -> QString {
            if (!QDir().mkpath(own) || !QDir().rename(path, moved) || !QFile::link(moved, path))
                return QStringLiteral("no link planted");
            return QString();
        });
        QVERIFY2(planted.isEmpty(), qPrintable(planted));
        m_master->activate();
        const auto office = mediacheck::contents(m_master->data), stick = mediacheck::filesInFolders(m_stick),
                   theirs = mediacheck::contents(own);
        const auto officeRows = mediacheck::mediaRows(gConn, m_master->northYear);
        gConn.close();
        const QString failed = runsByA(1).join(QLatin1Char('\n'));
        QVERIFY2(failed.startsWith(cases::kFailed + "\ntold: ") &&
                     failed.contains(QStringLiteral(" %1 is a link to another place").arg(path)) &&
                     failed.contains(QStringLiteral("Replace the link by")),
                 qPrintable(failed));
        m_master->activate();
        QCOMPARE(mediacheck::contents(m_master->data), office);
        QCOMPARE(mediacheck::filesInFolders(m_stick), stick);
        QCOMPARE(mediacheck::contents(own), theirs);
        QCOMPARE(mediacheck::mediaRows(gConn, m_master->northYear), officeRows);
        gConn.close();

        const QString mended = m_users->runAs(m_users->b(), [&]() -> QString {
            return QFile::remove(path) && QDir().rename(moved, path) ? QString() : QStringLiteral("not mended");
        });
        QVERIFY2(mended.isEmpty(), qPrintable(mended));
        // The first run carries what waited, telling nothing; the second changes nothing.
        const QStringList runs = runsByA(2);
        QCOMPARE(runs.size(), 2);
        QVERIFY2(runs[0].startsWith(cases::kSucceeded + ".") && !runs[0].contains("told: "), qPrintable(runs[0]));
        QCOMPARE(runs[1], cases::kSucceeded + ".");
        m_master->activate();
        verifyWhole();
    }
};

QTEST_MAIN(TstSharedSite)
#include "tst_sharedsite.moc"
