/*
 * Tests the demo installation and the krv-newdb tool. Each slot runs krv-newdb as a child process,
 * feeds a password on stdin and then judges the exit code, stderr and files left behind. Other
 * slots build a demo folder with MakeDemoInstallation, point the program at it with
 * SetProgramFolder and read it back through the ini getters and gConn. Permission tests change
 * process-wide state (groups, umask) and put it back before any check can leave the slot.
 */
#include "db.h"
#include "dbusers.h"
#include "demodata.h"
#include "passwords.h"
#include "settings.h"
#include "testinstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

class TestDemo : public QObject {
    Q_OBJECT
private slots:
    // The tools make what they make as the program would in a folder of a site's group: the group
    // may use every folder and file, whatever the maker's umask; krv-newdb's database too.
    void toolsShareWithTheSitesGroup()
    {
        if (::geteuid() != 0)
            QSKIP("the site's group is given to this process only as root");
        // The id is used only as a number: it is added to this process's groups and given to the
        // folder, so it needs no entry in the group database.
        constexpr gid_t kSite = 4242;
        const gid_t own[] = {::getegid(), kSite};
        // With the group among its own, the process may chown the folder to it.
        QVERIFY(::setgroups(2, own) == 0);
        QTemporaryDir dir;
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chown(QFile::encodeName(site).constData(), uid_t(-1), kSite), 0);
        // 02770 means setgid, so entries made inside take the folder's group, with rwx for the
        // owner and the group and nothing for others.
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 02770), 0);
        // A umask of 077 strips every group bit by default, so group rights found below must have
        // been set by the tools themselves.
        const mode_t old = ::umask(077);
        QString error;
        const bool made = MakeDemoInstallation(site + QStringLiteral("/demo"), &error);
        QProcess newdb;
        newdb.start(QCoreApplication::applicationDirPath() + QStringLiteral("/krv-newdb"),
                    {site + QStringLiteral("/krv.db"), QStringLiteral("--wizard"), QStringLiteral("admin")});
        // krv-newdb reads the first user's password from stdin; closing the channel gives it
        // end-of-file.
        newdb.write("krvadmin\n");
        newdb.closeWriteChannel();
        const bool newdbRan = newdb.waitForFinished(60000) && newdb.exitCode() == 0;
        ::umask(old);
        const gid_t alone[] = {::getegid()};
        ::setgroups(1, alone);
        // The checks come only after the umask and groups are restored, because a failing QVERIFY
        // returns from the slot at once and would leave them changed for later tests.
        QVERIFY2(made, qPrintable(error));
        QVERIFY2(newdbRan, newdb.readAllStandardError().constData());
        auto modeOf = [](const QString& path) {
            struct stat st {};
            // lstat judges a link itself rather than its target. A wrong group yields 0, which no
            // expected mode matches, and only the permission, setgid and sticky bits are kept.
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_gid == kSite ? st.st_mode & 07777 : 0u;
        };
        QCOMPARE(modeOf(site + QStringLiteral("/krv.db")), 0660u);
        // Hidden is included so dot files are checked too.
        QDirIterator it(site + QStringLiteral("/demo"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        int seen = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const bool folder = QFileInfo(path).isDir();
            QVERIFY2(modeOf(path) == (folder ? 02770u : 0660u),
                     qPrintable(path + QLatin1Char(' ') + QString::number(modeOf(path), 8)));
            ++seen;
        }
        // This keeps an empty or almost empty demo from passing the loop without checking
        // anything.
        QVERIFY(seen > 10);
    }

    // krv-newdb's first user takes the password the program's password boxes take: 1 to 8
    // characters (the User Manager lets no more be typed), so the password can be set again there.
    void newdbTakesTheProgramsPasswordRule_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("taken");
        // The empty and nine-character passwords lie just outside the range of 1 to 8; one and
        // eight characters are its edges.
        QTest::newRow("none") << QByteArray("") << false;
        QTest::newRow("one character") << QByteArray("k") << true;
        QTest::newRow("eight, the box's most") << QByteArray("krvadmin") << true;
        QTest::newRow("nine") << QByteArray("krvadmin9") << false;
    }
    void newdbTakesTheProgramsPasswordRule()
    {
        QFETCH(QByteArray, password);
        QFETCH(bool, taken);
        // The rows assume a limit of 8, so this fails first if the constant changes.
        QCOMPARE(kMaxPasswordLength, 8);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("krv.db"));
        QProcess newdb;
        newdb.start(QCoreApplication::applicationDirPath() + QStringLiteral("/krv-newdb"),
                    {db, QStringLiteral("--wizard"), QStringLiteral("admin")});
        newdb.write(password + '\n');
        newdb.closeWriteChannel();
        QVERIFY(newdb.waitForFinished(60000));
        // A refused password must leave no database file behind.
        QCOMPARE(newdb.exitCode() == 0, taken);
        QCOMPARE(QFileInfo::exists(db), taken);
        if (!taken) {
            QVERIFY(newdb.readAllStandardError().contains("1 to 8 characters"));
            return;
        }
        // The password check runs against the database just opened on gConn, and both global
        // settings are undone afterwards.
        SetProgramFolder(dir.path());
        gConn.open(db);
        QVERIFY(DbVerifyUserPassword(QStringLiteral("admin"), QString::fromLatin1(password)));
        gConn.close();
        SetProgramFolder(QString());
    }

    // krv-newdb opens its new database again by name to add the first user: a link another user
    // put where SQLite keeps the journal, in a folder others may write, is refused by name, and the
    // file it leads to is left as it was.
    void newdbRefusesAPlantedJournal()
    {
        QTemporaryDir dir;
        // 0777 makes the folder one that other users may write, the case the refusal guards
        // against.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const QString db = dir.filePath(QStringLiteral("krv.db"));
        const QString secret = dir.filePath(QStringLiteral("secret"));
        {
            QFile f(secret);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("kept elsewhere") > 0);
        }
        // The link sits at the name SQLite uses for the rollback journal of krv.db.
        QVERIFY(QFile::link(secret, db + QStringLiteral("-journal")));
        QProcess newdb;
        newdb.start(QCoreApplication::applicationDirPath() + QStringLiteral("/krv-newdb"),
                    {db, QStringLiteral("--wizard"), QStringLiteral("admin")});
        newdb.write("krvadmin\n");
        newdb.closeWriteChannel();
        QVERIFY(newdb.waitForFinished(60000));
        const QByteArray said = newdb.readAllStandardError();
        // Refusal shows as exit code 1 and an error that names the journal path.
        QCOMPARE(newdb.exitCode(), 1);
        QVERIFY2(said.contains(QFile::encodeName(db + QStringLiteral("-journal"))), said.constData());
        QVERIFY(!QFileInfo::exists(db));
        QFile f(secret);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("kept elsewhere"));
    }

    void demoInstallationIsComplete()
    {
        TestInstall install(false);
        const QString folder = install.file("bin");
        QString error;
        QVERIFY2(MakeDemoInstallation(folder, &error), qPrintable(error));

        SetProgramFolder(folder);
        // The ini getters resolve paths against the program folder set above.
        QCOMPARE(IniGetDatabaseFile(), folder + "/krv.db");
        QCOMPARE(IniGetSystemPath(), folder + "/Data/");
        gConn.open(IniGetDatabaseFile());

        // The system map and every tunnel picture exist and are pictures.
        const RowSet sys = gConn.query("SELECT SystemPicture FROM System");
        QCOMPARE(sys.count(), 1);
        // read() gives a null image when the file is missing or is not a picture.
        QVERIFY(!QImageReader(folder + "/Data/" + sys.toText(0, "SystemPicture")).read().isNull());
        const RowSet tunnels = gConn.query("SELECT TunnelID, TunnelName, TunnelPicture FROM Tunnels");
        QVERIFY(tunnels.count() >= 4);
        for (int i = 0; i < tunnels.count(); ++i) {
            const QString picture =
                folder + "/Data/" + tunnels.toText(i, "TunnelName") + "/" + tunnels.toText(i, "TunnelPicture");
            const QImage image = QImageReader(picture).read();
            QVERIFY2(!image.isNull(), qPrintable(picture));
            const qint64 id = tunnels.toInt64(i, "TunnelID");
            // Three or more points is the fewest that can enclose an area.
            QVERIFY(gConn.scalar("SELECT count(*) FROM TunnelCoord WHERE TunnelID = ?", {id}).toInt() >= 3);
            // Every panel outline lies on its picture (twips of the picture at 100 %).
            const RowSet bounds = gConn.query(
                "SELECT max(PanelX) AS MaxX, max(PanelY) AS MaxY, count(DISTINCT c.PanelID) AS N FROM PanelCoord c "
                "JOIN Panels p ON p.PanelID = c.PanelID WHERE p.TunnelID = ?",
                {id});
            QVERIFY(bounds.toInt(0, "N") > 0);
            // 100 % means 15 twips per pixel, so a picture 400 pixels wide allows PanelX up to
            // 6000.
            QVERIFY(bounds.toInt(0, "MaxX") <= image.width() * 15);
            QVERIFY(bounds.toInt(0, "MaxY") <= image.height() * 15);
        }
        QVERIFY(gConn.scalar("SELECT count(*) FROM PanelElements").toInt() > 0);
        QVERIFY(gConn.scalar("SELECT count(*) FROM ElementCategory").toInt() >= 3);
        QVERIFY(gConn.scalar("SELECT count(DISTINCT InspectionYear) FROM InspectionPeriod").toInt() >= 2);
        // Posted years have their posted copies; the latest year waits to be posted.
        QCOMPARE(gConn.scalar("SELECT count(*) FROM Ratings WHERE Posted").toInt(),
                 gConn.scalar("SELECT count(*) FROM RatingsPosted").toInt());
        QVERIFY(gConn.scalar("SELECT count(*) FROM Ratings WHERE not Posted").toInt() > 0);
        const RowSet photos = gConn.query(
            "SELECT t.TunnelName, i.InspectionYear, p.ImagePath, p.FieldSketch FROM ImagePaths p "
            "JOIN InspectionPeriod i ON i.InspectionID = p.InspectionID JOIN Tunnels t ON t.TunnelID = i.TunnelID");
        QVERIFY(photos.count() > 0);
        for (int i = 0; i < photos.count(); ++i) {
            // This yields a path such as <folder>/Data/<TunnelName>/2020/photo/<ImagePath>, with
            // sketch instead of photo when FieldSketch is set.
            const QString file = QString("%1/Data/%2/%3/%4/%5")
                                     .arg(folder, photos.toText(i, "TunnelName"))
                                     .arg(photos.toInt(i, "InspectionYear"))
                                     .arg(photos.toBool(i, "FieldSketch") ? "sketch" : "photo",
                                          photos.toText(i, "ImagePath"));
            QVERIFY2(QFile::exists(file), qPrintable(file));
        }

        // Users: hashes only, and the README's passwords work.
        const RowSet users = gConn.query("SELECT Username, Password, Wizard, DataEntry FROM login ORDER BY Wizard DESC");
        QCOMPARE(users.count(), 2);
        for (int i = 0; i < users.count(); ++i) {
            const DemoUser& u = kDemoUsers[i];
            QCOMPARE(users.toText(i, "Username"), QString(u.name));
            // The stored value differs from the plain password, and VerifyPassword accepts the
            // right one and rejects another.
            QVERIFY(users.toText(i, "Password") != QString(u.password));
            QVERIFY(VerifyPassword(users.toText(i, "Password"), u.password));
            QVERIFY(!VerifyPassword(users.toText(i, "Password"), "wrong"));
            QCOMPARE(users.toBool(i, "Wizard"), u.wizard);
        }
        gConn.close();

        // A second run leaves the installation alone.
        const QByteArray before = install.read("bin/krv.db");
        // A second call must fail with "already exists" and leave krv.db byte for byte as it was.
        QVERIFY(!MakeDemoInstallation(folder, &error));
        QVERIFY(error.contains("already exists"));
        QCOMPARE(install.read("bin/krv.db"), before);
    }

    // krv.ini names the demo's files relative to its folder, so the folder still works after
    // it is moved: every path read from the moved folder is an existing file there.
    void aMovedDemoFolderFindsItsFiles()
    {
        TestInstall install(false);
        const QString folder = install.file("krv-office");
        QString error;
        QVERIFY2(MakeDemoInstallation(folder, &error), qPrintable(error));
        // The ini must not hold the absolute path of the install, or the paths read after the move
        // below would point at the old place.
        QVERIFY(!install.read("krv-office/krv.ini").contains(install.folder().toUtf8()));
        const QString moved = install.file("krv-office-moved");
        QVERIFY(QDir().rename(folder, moved));

        SetProgramFolder(moved);
        QCOMPARE(IniGetDatabaseFile(), moved + "/krv.db");
        QCOMPARE(IniGetReportRatingsFile(), moved + "/ReportData.db");
        QCOMPARE(IniGetSystemPath(), moved + "/Data/");
        // The moved file must still be recognised as a tunnel database.
        QCOMPARE(TunnelDatabaseState(IniGetDatabaseFile()), DbFileState::TunnelDatabase);
        QVERIFY(QFileInfo(IniGetReportRatingsFile()).isFile());
        gConn.open(IniGetDatabaseFile());
        // SystemPicture is stored relative to the Data folder, so joining it to the moved system
        // path must give a readable picture.
        const QString map = IniGetSystemPath() + gConn.query("SELECT SystemPicture FROM System").toText(0, "SystemPicture");
        gConn.close();
        QVERIFY2(!QImageReader(map).read().isNull(), qPrintable(map));
    }
};

// Each _data slot's rows run the test slot of the same name once per row.
QTEST_MAIN(TestDemo)
#include "tst_demo.moc"
