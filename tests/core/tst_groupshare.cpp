// What the program makes inside a folder its group may write is the group's to use too (the
// folder's group, the group's read and write, setgid on folders), whatever the umask; in a folder
// the group may not write, nothing is loosened; a stick's disk is left as it is. A link another
// member put in such a folder is never followed, and root is a member only of its own groups.
#include "exfatstick.h"
#include "siteusers.h"
#include "groupshare.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "savefile.h"

#include "utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The site's group: this process (root) takes it among its groups for the test, as a member would.
constexpr gid_t kSiteGroup = 4242;

// This process's groups, with or without the site's.
bool memberOfSite(bool member)
{
    std::vector<gid_t> groups{::getegid()};
    if (member)
        groups.push_back(kSiteGroup);
    return ::setgroups(groups.size(), groups.data()) == 0;
}

// A whole PDF of the smallest kind.
QByteArray smallPdf()
{
    QByteArray pdf = "%PDF-1.4\n1 0 obj<<>>endobj\n";
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer<<>>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

struct Made {
    mode_t mode = 0;
    gid_t gid = 0;
};

Made statOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {mode_t(st.st_mode & 07777), st.st_gid};
}

QString octal(mode_t mode) { return QString::number(mode, 8); }

class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

}  // namespace

class TstGroupShare : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the site's group is given to this process only as root");
        QVERIFY(memberOfSite(true));
    }
    void cleanupTestCase() { memberOfSite(false); }

    // Every way the core makes a folder or a file, in a folder of each kind.
    void madeForTheFolderGroup_data()
    {
        QTest::addColumn<uint>("umask");
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<bool>("groupFolder");  // the folder's group is the site's, else the user's own
        QTest::addColumn<uint>("folderMade");   // the mode of a folder made in it
        QTest::addColumn<uint>("fileMade");     // the mode of a file made in it
        QTest::newRow("group folder, setgid") << 022u << 02775u << true << 02775u << 0664u;
        QTest::newRow("group folder without setgid") << 022u << 0775u << true << 0775u << 0664u;
        QTest::newRow("group folder, umask 077") << 077u << 02770u << true << 02770u << 0660u;
        QTest::newRow("group folder, umask 002") << 002u << 02775u << true << 02775u << 0664u;
        QTest::newRow("own folder") << 022u << 0755u << false << 0755u << 0644u;
        QTest::newRow("own folder, group may read") << 027u << 02750u << true << 02750u << 0640u;
    }
    void madeForTheFolderGroup()
    {
        QFETCH(uint, umask);
        QFETCH(uint, folderMode);
        QFETCH(bool, groupFolder);
        QFETCH(uint, folderMade);
        QFETCH(uint, fileMade);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        const gid_t group = groupFolder ? kSiteGroup : ::getegid();
        QCOMPARE(::chown(QFile::encodeName(site).constData(), uid_t(-1), group), 0);
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), mode_t(folderMode)), 0);
        // A camera's picture on a stick: whatever mode it came with.
        const QString camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        {
            QFile f(camera);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a picture");
        }
        QCOMPARE(::chmod(QFile::encodeName(camera).constData(), 0600), 0);

        const Umask mask{mode_t(umask)};
        const gid_t wantGroup = (folderMode & S_IWGRP) ? group : ::getegid();
        // In a setgid folder the system itself gives the folder's group.
        const gid_t givenGroup = (folderMode & S_ISGID) ? group : wantGroup;
        auto check = [&](const QString& path, mode_t want) {
            const Made m = statOf(path);
            QVERIFY2(m.mode == want, qPrintable(QStringLiteral("%1: %2, not %3").arg(path, octal(m.mode), octal(want))));
            QCOMPARE(m.gid, givenGroup);
        };

        // Folders: the year folders of an inspection, made with every folder missing above them.
        MakeFolderTree(site + QStringLiteral("/North/2024/photo"));
        for (const char* f : {"/North", "/North/2024", "/North/2024/photo"})
            check(site + QLatin1String(f), mode_t(folderMade));
        QVERIFY(MakeSharedFolder(site + QStringLiteral("/South")));
        check(site + QStringLiteral("/South"), mode_t(folderMade));
        QVERIFY(!MakeSharedFolder(site + QStringLiteral("/South")));
        QCOMPARE(errno, EEXIST);

        // Files written whole, appended logs, stored pictures (in the folder made above: its own
        // mode decides, as the site's folders do).
        const QString in = groupFolder && (folderMade & S_IWGRP) ? site + QStringLiteral("/South/") : site + QLatin1Char('/');
        const mode_t fileWant = mode_t(fileMade);
        QVERIFY(SaveFileBytes(in + QStringLiteral("KRV_SyncLog.txt"), "a run\r\n"));
        check(in + QStringLiteral("KRV_SyncLog.txt"), fileWant);
        QVERIFY(AppendToFile(in + QStringLiteral("err.log"), "a line\n"));
        check(in + QStringLiteral("err.log"), fileWant);
        // A stored picture is a new file of its folder, whatever mode the camera gave it.
        const MediaPlacement placed = PlaceMediaFile(camera, in);
        QVERIFY2(placed.ok(), qPrintable(placed.error));
        check(in + placed.name, fileWant);
        // A printer's file, written in a folder of the user's alone beside its target.
        QString failure;
        const QString temp = MakeTemporaryBeside(in + QStringLiteral("report.pdf"), &failure);
        QVERIFY2(!temp.isEmpty(), qPrintable(failure));
        QCOMPARE(statOf(QFileInfo(temp).path()).mode & 0777, mode_t(0700));
        writeBytes(temp, smallPdf());
        QVERIFY2(CommitWrittenPdf(temp, in + QStringLiteral("report.pdf"), &failure), qPrintable(failure));
        check(in + QStringLiteral("report.pdf"), fileWant);
        QVERIFY(!QFileInfo::exists(QFileInfo(temp).path()));

        // A file written again keeps its mode, and in a group folder the group may write it.
        const QString old = in + QStringLiteral("krv.ini");
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[KRV]\n");
        }
        QCOMPARE(::chmod(QFile::encodeName(old).constData(), 0640), 0);
        QVERIFY(SaveFileBytes(old, "[KRV]\nDataCollector=No\n"));
        check(old, groupFolder && (folderMode & S_IWGRP) ? mode_t(0660) : mode_t(0640));
        // What the group cannot write is never loosened, in any folder.
        QCOMPARE(statOf(site).mode, mode_t(folderMode));
    }

    // Only what the program made is touched: a link is never followed to a file elsewhere.
    void linkIsNotFollowed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString site = dir.filePath(QStringLiteral("site"));
        const QString elsewhere = dir.filePath(QStringLiteral("private.txt"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chown(QFile::encodeName(site).constData(), uid_t(-1), kSiteGroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 02775), 0);
        {
            QFile f(elsewhere);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0600), 0);
        QVERIFY(QFile::link(elsewhere, site + QStringLiteral("/link.txt")));
        ShareWithFolderGroup(site + QStringLiteral("/link.txt"));
        QCOMPARE(statOf(elsewhere).mode, mode_t(0600));
        QCOMPARE(statOf(elsewhere).gid, ::getegid());
        // A path that names nothing leaves errno as the caller had it.
        errno = ENOSPC;
        ShareWithFolderGroup(site + QStringLiteral("/missing"));
        QCOMPARE(errno, ENOSPC);
    }

    // Root belongs to the groups it has: a run as root (a set-up, a check) opens nothing up in a
    // folder of a group it is not in.
    void rootOnlyInItsOwnGroups()
    {
        QTemporaryDir dir;
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        QCOMPARE(::chown(QFile::encodeName(site).constData(), uid_t(-1), kSiteGroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 02775), 0);
        const Umask mask{022};
        QVERIFY(memberOfSite(false));
        QVERIFY(AppendToFile(site + QStringLiteral("/err.log"), "a line\n"));
        QVERIFY(MakeSharedFolder(site + QStringLiteral("/Data")));
        QVERIFY(memberOfSite(true));
        QCOMPARE(statOf(site + QStringLiteral("/err.log")).mode, mode_t(0644));
        QCOMPARE(statOf(site + QStringLiteral("/Data")).mode, mode_t(02755));
    }

    // Member B puts a link where A's program makes, adds to or passes a file, to a file of A's home
    // (there or not yet there): A's program follows none of them, and A's file is neither made,
    // written nor given to the group. Also as root, which may write anywhere.
    void linkPlantedByAMember_data()
    {
        QTest::addColumn<QString>("name");      // the entry B replaces by a link
        QTest::addColumn<QString>("how");       // what A's program does there
        QTest::addColumn<bool>("victimThere");  // A's file is there already
        QTest::addColumn<bool>("asRoot");
        QTest::newRow("err.log, a new file") << "err.log" << "append" << false << false;
        QTest::newRow("err.log, A's file") << "err.log" << "append" << true << false;
        QTest::newRow("err.log, as root") << "err.log" << "append" << false << true;
        QTest::newRow("a sync log written whole") << "KRV_SyncLog.txt" << "whole" << false << false;
        QTest::newRow("a sync log added to, A's file") << "KRV_SyncLog.txt" << "addwhole" << true << false;
        QTest::newRow("krv.ini, A's file") << "krv.ini" << "whole" << true << false;
        QTest::newRow("a photo's passing name") << "IMG_0001.jpg.krv-copy" << "photo" << false << false;
        QTest::newRow("a photo's passing name, A's file") << "IMG_0001.jpg.krv-copy" << "photo" << true << false;
    }
    void linkPlantedByAMember()
    {
        QFETCH(QString, name);
        QFETCH(QString, how);
        QFETCH(bool, victimThere);
        QFETCH(bool, asRoot);
        SiteUsers users;
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        // A's home, which others may search; the site's folder, given to the group.
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(home) && QDir().mkdir(site));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), users.a().uid, users.a().gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0711), 0);
        QVERIFY(users.giveToGroup(site));
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 02775), 0);
        const QString victim = home + QStringLiteral("/.bash_profile");
        if (victimThere) {
            writeBytes(victim, "A's login\n");
            QCOMPARE(::chown(QFile::encodeName(victim).constData(), users.a().uid, users.a().gid), 0);
            QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
        }
        const QString camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        writeBytes(camera, "a picture");
        QCOMPARE(::chmod(QFile::encodeName(camera).constData(), 0644), 0);
        const QString planted = site + QLatin1Char('/') + name;
        const QString byB = users.runAs(users.b(), [&]() -> QString {
            return QFile::link(victim, planted) ? QString() : QStringLiteral("no link");
        });
        QVERIFY2(byB.isEmpty(), qPrintable(byB));

        auto work = [&]() -> QString {
            QString failure;
            if (how == QLatin1String("append")) {
                if (AppendToFile(planted, "B's words\n", &failure))
                    return QStringLiteral("appended through the link");
                if (!failure.contains(QLatin1String("is a link in a folder other users may change")))
                    return failure;
            } else if (how == QLatin1String("addwhole")) {
                // A's file would be read, and its bytes written into the log B may read.
                if (AddToFileWhole(planted, "a run\r\n", &failure))
                    return QStringLiteral("added to through the link");
                if (!failure.contains(QLatin1String("is a link in a folder other users may change")))
                    return failure;
            } else if (how == QLatin1String("whole")) {
                if (SaveFileBytes(planted, "[KRV]\n", &failure, true))
                    return QStringLiteral("written through the link");
                if (!failure.contains(QLatin1String("is a link in a folder other users may change")))
                    return failure;
            } else {
                // The passing name is made anew, never taken as it was found.
                const MediaPlacement placed = PlaceMediaFile(camera, site);
                if (!placed.ok())
                    return placed.error;
                if (bytesOf(site + QLatin1Char('/') + placed.name) != "a picture")
                    return QStringLiteral("the copy is not the picture");
            }
            return QString();
        };
        const QString byA = asRoot ? work() : users.runAs(users.a(), work);
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        // A's file is as A left it, or still not there.
        struct stat st {};
        if (victimThere) {
            QCOMPARE(bytesOf(victim), QByteArray("A's login\n"));
            QCOMPARE(::stat(QFile::encodeName(victim).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0644));
            QCOMPARE(st.st_gid, users.a().gid);
        } else {
            QVERIFY(!QFileInfo::exists(victim));
        }
    }

    // Member B puts a link in place of a folder of the site, a level or two above the file: whatever A's program
    // makes, adds to, copies or removes there on its own is refused, and nothing in A's home changes.
    void aFolderLinkPlantedByAMember_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how : {"append", "whole", "addwhole", "folder", "photo", "move", "remove"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void aFolderLinkPlantedByAMember()
    {
        QFETCH(QString, how);
        SiteUsers users;
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/logs/sub")) && QDir().mkpath(site + QStringLiteral("/T1")));
        writeBytes(home + QStringLiteral("/logs/sub/err.log"), "A's own\n");
        writeBytes(site + QStringLiteral("/T1/old.txt"), "site file\n");
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
                                                             QStringLiteral("%1:%2").arg(users.a().uid).arg(users.a().gid),
                                                             home}),
                 0);
        QVERIFY(users.giveToGroup(site));
        const QString camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        writeBytes(camera, "a picture");
        QCOMPARE(::chmod(QFile::encodeName(camera).constData(), 0644), 0);
        const QString byB = users.runAs(users.b(), [&]() -> QString {
            return QFile::link(home + QStringLiteral("/logs"), site + QStringLiteral("/logs")) ? QString()
                                                                                             : QStringLiteral("no link");
        });
        QVERIFY2(byB.isEmpty(), qPrintable(byB));
        const QString file = site + QStringLiteral("/logs/sub/err.log");
        const QString byA = users.runAs(users.a(), [&]() -> QString {
            QString failure;
            bool done = false;
            if (how == QLatin1String("append"))
                done = AppendToFile(file, "B's words\n", &failure);
            else if (how == QLatin1String("whole"))
                done = SaveFileBytes(site + QStringLiteral("/logs/sub/krv.ini"), "[KRV]\n", &failure, true);
            else if (how == QLatin1String("addwhole"))
                done = AddToFileWhole(file, "a run\n", &failure);
            else if (how == QLatin1String("folder"))
                done = MakeSharedPath(site + QStringLiteral("/logs/sub/2031/sketch"));
            else if (how == QLatin1String("photo"))
                done = PlaceMediaFile(camera, site + QStringLiteral("/logs/sub")).ok();
            else if (how == QLatin1String("move"))
                done = MoveSiteEntry(site + QStringLiteral("/T1/old.txt"), site + QStringLiteral("/logs/sub/old.txt"));
            else
                done = RemoveSiteEntry(file);
            if (done)
                return QStringLiteral("done through the link");
            if (!failure.isEmpty() && !failure.contains(QLatin1String("is a link in a folder other users may change")))
                return failure;
            return QString();
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        QCOMPARE(bytesOf(home + QStringLiteral("/logs/sub/err.log")), QByteArray("A's own\n"));
        QCOMPARE(QDir(home + QStringLiteral("/logs/sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("err.log")});
        QCOMPARE(bytesOf(site + QStringLiteral("/T1/old.txt")), QByteArray("site file\n"));
    }

    // A user whose group is a private one (no other member), umask 002, keeps err.log, krv.ini or a
    // PDF as a link in a folder of theirs (0775): no one else may change that folder, so the link is
    // followed, by the core and by the replication library alike. The same folder given to a group with
    // another member, or to others' write, still refuses it.
    void aPrivateGroupIsTheUsers_data()
    {
        QTest::addColumn<QString>("folderGroup");  // "private", "site"
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("acl");  // an ACL entry given to the folder: "colleague" is user B, "site" the group
        QTest::addColumn<bool>("followed");
        QTest::newRow("private group, 0775") << "private" << 0775 << "" << true;
        QTest::newRow("private group, setgid 2775") << "private" << 02775 << "" << true;
        QTest::newRow("site group, 0775") << "site" << 0775 << "" << false;
        QTest::newRow("private group, others may write") << "private" << 0777 << "" << false;
        QTest::newRow("private group, sticky, others may write") << "private" << 01777 << "" << false;
        // Opened to a colleague by an ACL: the group bits show the ACL's mask, the entry says who may write.
        QTest::newRow("private group, a colleague's ACL entry") << "private" << 0775 << "u:colleague:rwx" << false;
        QTest::newRow("0755, a colleague's ACL entry") << "private" << 0755 << "u:colleague:rwx" << false;
        QTest::newRow("private group, a group's ACL entry") << "private" << 0775 << "g:site:rwx" << false;
        QTest::newRow("a colleague who may only read") << "private" << 0775 << "u:colleague:rx" << true;
        QTest::newRow("a colleague's entry, masked") << "private" << 0775 << "u:colleague:rwx,m::rx" << true;
    }
    void aPrivateGroupIsTheUsers()
    {
        QFETCH(QString, folderGroup);
        QFETCH(int, mode);
        QFETCH(QString, acl);
        QFETCH(bool, followed);
        SiteUsers users;
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        if (!acl.isEmpty() && setfacl.isEmpty())
            QSKIP("setfacl is not installed (package acl)");
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString folder = dir.filePath(QStringLiteral("mine"));
        const QString kept = dir.filePath(QStringLiteral("dotfiles"));
        QVERIFY(QDir().mkdir(folder) && QDir().mkdir(kept));
        const gid_t gid = folderGroup == QLatin1String("private") ? users.a().gid : users.gid();
        for (const QString& f : {folder, kept}) {
            QCOMPARE(::chown(QFile::encodeName(f).constData(), users.a().uid, gid), 0);
            QCOMPARE(::chmod(QFile::encodeName(f).constData(), f == folder ? mode_t(mode) : mode_t(0755)), 0);
        }
        if (!acl.isEmpty()) {
            const QString entry = QString(acl).replace(QStringLiteral("colleague"), users.b().name)
                                      .replace(QStringLiteral("g:site"), QStringLiteral("g:") + users.group());
            QCOMPARE(QProcess::execute(setfacl, {QStringLiteral("-m"), entry, folder}), 0);
        }
        const QString byA = users.runAs(users.a(), [&]() -> QString {
            ::umask(002);
            for (const char* name : {"err.log", "krv.ini", "report.pdf"})
                if (!QFile::link(kept + QLatin1Char('/') + QLatin1String(name), folder + QLatin1Char('/') + QLatin1String(name)))
                    return QStringLiteral("no link");
            if (FolderOwnedAlone(folder) != followed || Varnock::FolderOwnedAlone(folder) != followed)
                return QStringLiteral("the folder is judged %1").arg(followed ? "others'" : "the user's");
            QString failure;
            const bool appended = AppendToFile(folder + QStringLiteral("/err.log"), "an error\n", &failure);
            const bool saved = SaveFileBytes(folder + QStringLiteral("/krv.ini"), "[KRV]\n", &failure, true);
            const bool exported = SaveFileBytes(folder + QStringLiteral("/report.pdf"), smallPdf(), &failure, true);
            bool made = false;
            const int fd = Varnock::OpenToAppend(folder + QStringLiteral("/err.log"), &made);
            if (fd >= 0)
                ::close(fd);
            if (appended != followed || saved != followed || exported != followed || (fd >= 0) != followed)
                return QStringLiteral("append %1, krv.ini %2, PDF %3, library %4: %5")
                    .arg(appended).arg(saved).arg(exported).arg(fd >= 0).arg(failure);
            if (!followed && !failure.contains(QLatin1String("is a link in a folder other users may change")))
                return failure;
            return QString();
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        // Followed: the files are written at the link's end, the links kept.
        QCOMPARE(QFileInfo::exists(kept + QStringLiteral("/err.log")), followed);
        QCOMPARE(bytesOf(kept + QStringLiteral("/krv.ini")), followed ? QByteArray("[KRV]\n") : QByteArray("(none)"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/krv.ini")).isSymLink());
    }

    // A site that shares through a folder's default ACL: a stored photo, a copied map and a file
    // written whole get what the ACL gives a new file (the group may write them), never the
    // camera's 0644, whatever the user's umask.
    void defaultAclDecides()
    {
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        if (setfacl.isEmpty())
            QSKIP("setfacl is not installed (package acl)");
        QTemporaryDir dir;
        const QString site = dir.filePath(QStringLiteral("site"));
        QVERIFY(QDir().mkdir(site));
        // Owned by a group this user is not in: the ACL alone lets the site's group in.
        QCOMPARE(::chown(QFile::encodeName(site).constData(), uid_t(-1), kSiteGroup + 1), 0);
        QCOMPARE(::chmod(QFile::encodeName(site).constData(), 0750), 0);
        QCOMPARE(QProcess::execute(setfacl, {QStringLiteral("-m"), QStringLiteral("g:%1:rwx").arg(kSiteGroup),
                                             QStringLiteral("-d"), QStringLiteral("-m"),
                                             QStringLiteral("g:%1:rwx").arg(kSiteGroup), site}),
                 0);
        const QString camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        writeBytes(camera, "a picture");
        QCOMPARE(::chmod(QFile::encodeName(camera).constData(), 0644), 0);
        const Umask mask{077};
        const MediaPlacement placed = PlaceMediaFile(camera, site);
        QVERIFY2(placed.ok(), qPrintable(placed.error));
        QVERIFY(AppendToFile(site + QStringLiteral("/err.log"), "a line\n"));
        // The group bits of a file with an ACL are its mask: what the named group may do at most.
        for (const QString& name : {placed.name, QStringLiteral("err.log")})
            QVERIFY2((statOf(site + QLatin1Char('/') + name).mode & 070) == 060,
                     qPrintable(name + QLatin1Char(' ') + octal(statOf(site + QLatin1Char('/') + name).mode)));
    }

    // A stick's disk keeps no owners or modes: folders and files are made there as ever, and the
    // program changes nothing.
    void stickIsLeftAsItIs()
    {
        ExfatStick stick(16 << 20);
        if (!stick.isMounted())
            QSKIP(qPrintable(stick.why()));
        const int fd = ::open(QFile::encodeName(stick.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QVERIFY(!HasUnixPermissions(fd));
        ::close(fd);
        const Made before = statOf(stick.path());
        QVERIFY(MakeSharedPath(stick.path() + QStringLiteral("/North/2024/photo")));
        QVERIFY(SaveFileBytes(stick.path() + QStringLiteral("/North/2024/photo/a.jpg"), "a picture"));
        QCOMPARE(QFile(stick.path() + QStringLiteral("/North/2024/photo/a.jpg")).size(), qint64(9));
        QCOMPARE(statOf(stick.path()).mode, before.mode);
        QCOMPARE(statOf(stick.path()).gid, before.gid);
        QTemporaryDir dir;
        const int local = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(HasUnixPermissions(local));
        ::close(local);
    }
};

QTEST_GUILESS_MAIN(TstGroupShare)
#include "tst_groupshare.moc"
