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

// The shell blocks of the README's site recipe, in their order, as a reader copies them.
QString recipeScript()
{
    QFile f(QStringLiteral(KRV_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(f.readAll());
    const qsizetype from = text.indexOf(QLatin1String("### A site of several users"));
    const qsizetype to = text.indexOf(QLatin1String("\n## "), from);
    if (from < 0 || to < 0)
        return QString();
    const QString section = text.mid(from, to - from);
    static const QRegularExpression block(QStringLiteral("\\n( *)```sh\\n(.*?)\\n *```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QString script;
    for (auto it = block.globalMatch(section); it.hasNext();) {
        const auto m = it.next();
        const qsizetype indent = m.captured(1).size();
        for (const QString& line : m.captured(2).split(QLatin1Char('\n')))
            script += line.mid(std::min(indent, qsizetype(line.size() - line.trimmed().size()))) + QLatin1Char('\n');
    }
    return script;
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
        QString script = recipeScript();
        QVERIFY2(script.contains(QLatin1String("krv-newdb")) && script.contains(QLatin1String("ErrorLogFile=")),
                 qPrintable(script));
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString opt = dir.filePath(QStringLiteral("opt/krv"));
        const QString srv = dir.filePath(QStringLiteral("srv/krv"));
        script.replace(QLatin1String("/opt/krv"), opt).replace(QLatin1String("/srv/krv"), srv);
        script.replace(QLatin1String("krvusers"), users.group());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("srv"))));
        QVERIFY(QFile::link(QStringLiteral(KRV_BUILD_DIR), dir.filePath(QStringLiteral("build"))));
        QProcess shell;
        shell.setWorkingDirectory(dir.path());
        shell.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), script});
        QVERIFY(shell.waitForFinished(300000));
        QVERIFY2(shell.exitCode() == 0, qPrintable(script + QString::fromLocal8Bit(shell.readAllStandardError())));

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
};

QTEST_GUILESS_MAIN(TstSiteRecipe)
#include "tst_siterecipe.moc"
