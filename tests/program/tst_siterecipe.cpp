// The README's recipe for a site of several users, followed word for word from an empty folder (only
// the site's paths and group are the test's own): three users of the group, with umasks 022, 077 and
// 002, each log on, add to the database, store photos in their own and another's tunnel folder and
// write the logs; none of them may change the program folder, and a user outside the group reaches
// nothing.
#include "db.h"
#include "dbusers.h"
#include "failurereason.h"
#include "globals.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "savefile.h"
#include "settings.h"
#include "siteusers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The README's site recipe section.
QString recipeSection()
{
    QFile f(QStringLiteral(KRV_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(f.readAll());
    const qsizetype from = text.indexOf(QLatin1String("### A site of several users"));
    const qsizetype to = text.indexOf(QLatin1String("\n## "), from);
    if (from < 0 || to < 0)
        return QString();
    return text.mid(from, to - from);
}

// The shell blocks of the recipe, in their order, as a reader copies them.
QStringList recipeBlocks()
{
    static const QRegularExpression block(QStringLiteral("\\n( *)```sh\\n(.*?)\\n *```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList blocks;
    for (auto it = block.globalMatch(recipeSection()); it.hasNext();) {
        const auto m = it.next();
        const qsizetype indent = m.captured(1).size();
        QString script;
        for (const QString& line : m.captured(2).split(QLatin1Char('\n')))
            script += line.mid(std::min(indent, qsizetype(line.size() - line.trimmed().size()))) + QLatin1Char('\n');
        blocks << script;
    }
    return blocks;
}

// The line that gives a folder holding files to the group once, as the recipe writes it.
QString giveOnceLine()
{
    static const QRegularExpression line(QStringLiteral("`(find /srv/krv [^`]*)`"));
    return line.match(recipeSection()).captured(1);
}

// Runs script with bash -e in folder: "" when it succeeded, else what it said.
QString runScript(const QString& script, const QString& folder)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), script});
    if (!shell.waitForFinished(300000))
        return QStringLiteral("did not finish: ") + script;
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return script + QString::fromLocal8Bit(shell.readAllStandardError());
    return QString();
}

QString lookOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("gone");
    return QStringLiteral("%1:%2 %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8);
}

bool mayWrite(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

}  // namespace

class TstSiteRecipe : public QObject {
    Q_OBJECT

private slots:
    void recipeGivesASiteEveryUserWorksIn()
    {
        SiteUsers users(3, true);
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        if (QStandardPaths::findExecutable(QStringLiteral("sg")).isEmpty())
            QSKIP("sg is not installed (package login)");
        const QStringList blocks = recipeBlocks();
        QVERIFY2(blocks.size() >= 4 && blocks.join(QString()).contains(QLatin1String("krv-newdb")) &&
                     blocks.join(QString()).contains(QLatin1String("ErrorLogFile=")),
                 qPrintable(blocks.join(QString())));
        // The install is made in the built checkout; every later step runs from an empty folder with
        // what the install put in place.
        QVERIFY2(blocks.first().contains(QLatin1String("cmake --install build")), qPrintable(blocks.first()));
        for (qsizetype i = 1; i < blocks.size(); ++i)
            QVERIFY2(!blocks[i].contains(QLatin1String("build")), qPrintable(blocks[i]));
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString opt = dir.filePath(QStringLiteral("opt/krv"));
        const QString srv = dir.filePath(QStringLiteral("srv/krv"));
        const auto ours = [&](QString script) {
            return script.replace(QLatin1String("/opt/krv"), opt)
                .replace(QLatin1String("/srv/krv"), srv)
                .replace(QLatin1String("krvusers"), users.group());
        };
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("srv"))));
        const QString checkout = dir.filePath(QStringLiteral("checkout"));
        const QString empty = dir.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(checkout) && QDir().mkpath(empty));
        QVERIFY(QFile::link(QStringLiteral(KRV_BUILD_DIR), checkout + QStringLiteral("/build")));
        QString failed = runScript(ours(blocks.first()), checkout);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = runScript(ours(blocks.mid(1).join(QString())), empty);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(QDir(empty).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

        const QString camera = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        {
            QFile f(camera);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a camera's photo");
        }
        QCOMPARE(::chmod(QFile::encodeName(camera).constData(), 0644), 0);
        SetProgramFolder(opt);
        const mode_t umasks[] = {022, 077, 002};
        for (int i = 0; i < 3; ++i) {
            const QString said = users.runAs(users.user(i), [&]() -> QString {
                ::umask(umasks[i]);
                QStringList wrong;
                gConn.open(IniGetDatabaseFile());
                if (!DbVerifyUserPassword(QStringLiteral("admin"), QStringLiteral("krvadmin")))
                    wrong << QStringLiteral("admin cannot log on");
                gConn.insertAutoNumber(QStringLiteral("Tunnels"), {{QStringLiteral("TunnelName"), QStringLiteral("T%1").arg(i)}});
                // A photo in the user's own tunnel's year and in the one before's.
                for (int t : {i, std::max(i - 1, 0)}) {
                    const QString photos = IniGetSystemPath() + QStringLiteral("T%1/2026/photo").arg(t);
                    MakeFolderTree(photos);
                    const MediaPlacement p = PlaceMediaFile(camera, photos);
                    if (!p.ok())
                        wrong << WithReason(p.error, p.reason);
                }
                QString failure;
                if (!AppendErrorLog(QStringLiteral("user %1").arg(i), QStringLiteral("tst"), 0, QString(), &failure))
                    wrong << failure;
                QFile log(IniGetSyncLogFile());
                const QByteArray old = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
                if (!SaveFileBytes(IniGetSyncLogFile(), old + "a run\n", &failure))
                    wrong << failure;
                gConn.close();
                for (const QString& mine : {opt, opt + QStringLiteral("/krv.ini"), opt + QStringLiteral("/krv"),
                                            opt + QStringLiteral("/lib")})
                    if (mayWrite(mine))
                        wrong << mine + QStringLiteral(" may be changed");
                return wrong.join(QLatin1Char('\n'));
            });
            QVERIFY2(said.isEmpty(), qPrintable(said));
        }
        const QString outsider = users.runAs(users.user(3), [&]() -> QString {
            return mayWrite(srv + QStringLiteral("/krv.db")) || QFileInfo::exists(srv + QStringLiteral("/krv.db")) ||
                           mayWrite(opt)
                       ? QStringLiteral("reaches the site")
                       : QString();
        });
        QVERIFY2(outsider.isEmpty(), qPrintable(outsider));

        gConn.open(srv + QStringLiteral("/krv.db"));
        QCOMPARE(gConn.query(QStringLiteral("SELECT count(*) FROM Tunnels")).value(0, 0).toInt(), 3);
        gConn.close();
        QFile err(srv + QStringLiteral("/err.log"));
        QVERIFY(err.open(QIODevice::ReadOnly));
        QCOMPARE(err.readAll().count("\ttst-user "), 3);
        QFile sync(srv + QStringLiteral("/KRV_SyncLog.txt"));
        QVERIFY(sync.open(QIODevice::ReadOnly));
        QCOMPARE(sync.readAll(), QByteArray("a run\na run\na run\n"));
        // The program wrote nothing beside itself.
        QVERIFY(!QFileInfo::exists(opt + QStringLiteral("/err.log")));
    }

    // The line that gives a folder already holding files to the group, run as root: what is the
    // site's own takes the group; a link, and a file with a second name elsewhere (a member's hard
    // link to root's file), are left as they were.
    void givingOnceLeavesLinksAlone()
    {
        if (::geteuid() != 0)
            QSKIP("the line is run as root");
        SiteUsers users(1);
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        const QString line = giveOnceLine();
        QVERIFY2(line.contains(QLatin1String("krvusers")), qPrintable(line));
        QTemporaryDir dir;
        const QString srv = dir.filePath(QStringLiteral("srv/krv"));
        const QString tunnel = srv + QStringLiteral("/Data/North");
        QVERIFY(QDir().mkpath(tunnel));
        const QString rootsOwn = dir.filePath(QStringLiteral("shadow"));
        {
            QFile f(rootsOwn);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("root's");
        }
        QCOMPARE(::chmod(QFile::encodeName(rootsOwn).constData(), 0600), 0);
        {
            QFile f(tunnel + QStringLiteral("/North.png"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("picture");
        }
        QCOMPARE(::chmod(QFile::encodeName(tunnel + QStringLiteral("/North.png")).constData(), 0600), 0);
        QCOMPARE(::link(QFile::encodeName(rootsOwn).constData(),
                        QFile::encodeName(tunnel + QStringLiteral("/hard.png")).constData()),
                 0);
        QVERIFY(QFile::link(rootsOwn, tunnel + QStringLiteral("/soft.png")));
        const QString before = lookOf(rootsOwn);
        QString script = line;
        script.replace(QLatin1String("/srv/krv"), srv).replace(QLatin1String("krvusers"), users.group());
        const QString failed = runScript(script, dir.path());
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(lookOf(rootsOwn), before);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(tunnel + QStringLiteral("/North.png")).constData(), &st), 0);
        QCOMPARE(st.st_gid, users.gid());
        QCOMPARE(st.st_mode & 07777, mode_t(0660));
        QCOMPARE(::stat(QFile::encodeName(tunnel).constData(), &st), 0);
        QCOMPARE(st.st_gid, users.gid());
        QVERIFY(st.st_mode & S_ISGID);
        QVERIFY(st.st_mode & S_IWGRP);
    }
};

QTEST_GUILESS_MAIN(TstSiteRecipe)
#include "tst_siterecipe.moc"
