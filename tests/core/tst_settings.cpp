/*
 * Tests the settings layer against a throwaway installation folder. It reads krv.ini entries into
 * file paths with defaults, writes one key back while leaving every other byte intact, reports
 * files that cannot be read or written, and saves and restores window placement through QSettings.
 * Each test function and data row gets a fresh TestInstall from init(), which cleanup() drops.
 * Inode comparisons through inodeOf tell a file replaced under its name from one rewritten in
 * place. PermissionsBind and WriteFault are held only in scopes around the calls under test.
 */
#include "permissionsbind.h"
#include "modkrv.h"
#include "savefile.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "testinstall.h"
#include "uihelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Returns the inode number of path, or 0 when stat fails; comparing two results shows whether the
// name still refers to the same file or a new one took its place. Two failed lookups also compare
// equal, as 0.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    // QFile::encodeName gives the local 8-bit file name that the POSIX stat call expects.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Qt Test runs each private slot as a test function, and a slot named X_data supplies the rows
// that X reads with QFETCH.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so a krv.ini written for one row never
    // reaches the next.
    void init() { m_install = std::make_unique<TestInstall>(false); }
    // Destroys the installation after each row, before the next init() makes a new one.
    void cleanup() { m_install.reset(); }

    // With no krv.ini at all, each path falls back to a name inside the installation folder, the
    // data collector flag is false and IniProblem reports nothing.
    void defaultsWithoutIni()
    {
        const QString folder = m_install->folder();
        QCOMPARE(IniGetDatabaseFile(), folder + "/krv.db");
        QCOMPARE(IniGetReportRatingsFile(), folder + "/ReportData.db");
        QCOMPARE(IniGetSystemPath(), folder + "/Data/");
        QCOMPARE(IniIsDataCollector(), false);
        QCOMPARE(IniProblem(), QString());
    }

    // Each row is one hand-typed DatabaseFile line and the value expected back. "(default)" marks
    // the fallback path. Blanks around the value are trimmed, while commas, backslashes, percent,
    // semicolon and hash stay literal. The key matches in any case, one pair of enclosing quotes
    // is dropped, and an empty or blank value means the default.
    void handEditedValuesReadBackExactly_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces") << QByteArray("DatabaseFile = /srv/tunnel data/my krv.db  ") << "/srv/tunnel data/my krv.db";
        QTest::newRow("commas") << QByteArray("DatabaseFile=/srv/a,b,c/krv.db") << "/srv/a,b,c/krv.db";
        QTest::newRow("backslashes") << QByteArray("DatabaseFile=C:\\Program Files\\Quorrel\\krv.db")
                                     << "C:\\Program Files\\Quorrel\\krv.db";
        QTest::newRow("percent and hash") << QByteArray("DatabaseFile=/x/100%;#1.db") << "/x/100%;#1.db";
        QTest::newRow("key in other case") << QByteArray("databasefile=/a.db") << "/a.db";
        QTest::newRow("quoted") << QByteArray("DatabaseFile=\"/with quotes.db\"") << "/with quotes.db";
        QTest::newRow("empty: the default") << QByteArray("DatabaseFile=") << "(default)";
        QTest::newRow("blanks: the default") << QByteArray("DatabaseFile=   ") << "(default)";
        // "/" plus 300 x's plus "/krv.db" makes 308 characters, so a value cut at 255 would fail.
        QTest::newRow("longer than 255 characters, whole") << "DatabaseFile=/" + QByteArray(300, 'x') + "/krv.db"
                                                           << "/" + QString(300, 'x') + "/krv.db";
    }
    void handEditedValuesReadBackExactly()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        // A decoy DatabaseFile sits in [Other] ahead of the section, so the value must come from
        // the section only. The section is written here as "[krv]", unlike "[KRV]" elsewhere, and
        // must still match.
        m_install->write("krv.ini", "; installation\r\n[Other]\r\nDatabaseFile=wrong\r\n[krv]\r\n" + line + "\r\n");
        // Turns the "(default)" marker into the folder's krv.db before comparing.
        QCOMPARE(IniGetDatabaseFile(), expected == "(default)" ? m_install->folder() + "/krv.db" : expected);
    }

    // An entry left empty places nothing: every file keeps its default place, and an error is logged
    // in err.log beside the program.
    void emptyEntriesPlaceNothing()
    {
        // SyncLogFile holds a single blank, which must count as empty like the others.
        m_install->write("krv.ini", "[KRV]\nDatabaseFile=\nReportRatingsFile=\nSystemPath=\nFieldMediaFolder=\n"
                                    "ErrorLogFile=\nSyncLogFile= \nReplicaLogFile=\n");
        const QString folder = m_install->folder();
        QCOMPARE(IniGetDatabaseFile(), folder + "/krv.db");
        QCOMPARE(IniGetReportRatingsFile(), folder + "/ReportData.db");
        QCOMPARE(IniGetSystemPath(), folder + "/Data/");
        QCOMPARE(IniGetFieldMediaFolder(), folder + "/KRV_FieldMedia");
        QCOMPARE(IniGetErrorLogFile(), folder + "/err.log");
        QCOMPARE(IniGetSyncLogFile(), folder + "/KRV_SyncLog.txt");
        QCOMPARE(IniGetReplicaLogFile(), folder + "/KRV_ReplicaLog.txt");
        // While it lives, ScriptedPrompt records the messages LogError shows. The test expects
        // exactly the message text, and "form-message" in err.log.
        ScriptedPrompt prompt;
        LogError(QStringLiteral("Something went wrong."), QStringLiteral("frmTest"));
        QCOMPARE(prompt.messages(), QStringList{"Something went wrong."});
        QVERIFY(m_install->read("err.log").contains("frmTest-Something went wrong."));
    }

    void writeChangesOnlyItsOwnLine()
    {
        // The line to change sits between a SystemPath with spaces, a comma and a trailing
        // backslash, and other keys, a blank line and another section, all with CRLF ends.
        const QByteArray before = "; comment kept\r\n[KRV]\r\nSystemPath = D:\\Media, old\\\r\nDatabaseFile=/old.db\r\n"
                                  "DataCollector=Yes\r\n\r\n[Other]\r\nKey=Value\r\n";
        m_install->write("krv.ini", before);
        QVERIFY(IniSetDatabaseFile("/new place/krv, 2.db"));
        // The expected bytes come from one textual replacement, so any other change fails the
        // comparison: spacing around "=", line ends or the blank line.
        QByteArray expected = before;
        expected.replace("DatabaseFile=/old.db", "DatabaseFile=/new place/krv, 2.db");
        QCOMPARE(m_install->read("krv.ini"), expected);
        // The new value's comma and spaces read back unchanged, and the neighbouring keys still
        // parse.
        QCOMPARE(IniGetDatabaseFile(), QString("/new place/krv, 2.db"));
        QCOMPARE(IniGetSystemPath(), QString("D:\\Media, old\\"));
        QCOMPARE(IniIsDataCollector(), true);
    }

    // Lines the program does not write stay byte for byte: another encoding, mixed line
    // ends, a last line without one. A Latin-1 value reads as its characters.
    void writeKeepsEveryOtherLineByteForByte_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("expected");
        // The comment line holds bytes that are not valid UTF-8 and must come back unchanged.
        QTest::newRow("Latin-1 path") << QByteArray("[KRV]\nSystemPath=/data/donn\xE9" "es/\nDatabaseFile=/old.db\n"
                                                    "; caf\xE9 \xFF\n")
                                      << QByteArray("[KRV]\nSystemPath=/data/donn\xE9" "es/\nDatabaseFile=/new.db\n"
                                                    "; caf\xE9 \xFF\n");
        // Mixes CRLF and LF ends and ends the file, inside another section, without a line end.
        QTest::newRow("mixed line ends, no last line end")
            << QByteArray("[KRV]\r\nSystemPath=/data/donn\xE9" "es/\nDatabaseFile=/old.db\r\n[Z]\r\nA=\xE9")
            << QByteArray("[KRV]\r\nSystemPath=/data/donn\xE9" "es/\nDatabaseFile=/new.db\r\n[Z]\r\nA=\xE9");
        // The key is missing and the last line has no end, so the writer first ends that line,
        // then adds the new one, both with CRLF like the file's other line.
        QTest::newRow("added after a last line without its end")
            << QByteArray("[KRV]\r\nSystemPath=/data/donn\xE9" "es/")
            << QByteArray("[KRV]\r\nSystemPath=/data/donn\xE9" "es/\r\nDatabaseFile=/new.db\r\n");
        // The byte order mark stays at the front, and the value in this row is stored as UTF-8.
        QTest::newRow("UTF-8 with a byte order mark")
            << QByteArray("\xEF\xBB\xBF[KRV]\nSystemPath=/data/donn\xC3\xA9" "es/\nDatabaseFile=/old.db\n")
            << QByteArray("\xEF\xBB\xBF[KRV]\nSystemPath=/data/donn\xC3\xA9" "es/\nDatabaseFile=/new.db\n");
    }
    void writeKeepsEveryOtherLineByteForByte()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, expected);
        m_install->write("krv.ini", before);
        QVERIFY(IniSetDatabaseFile("/new.db"));
        QCOMPARE(m_install->read("krv.ini"), expected);
        QCOMPARE(IniGetDatabaseFile(), QString("/new.db"));
        // Whether the accented letter is stored as one Latin-1 byte or as two UTF-8 bytes, every
        // row must read back as the same string.
        QCOMPARE(IniGetSystemPath(), QString::fromUtf8("/data/donn\xC3\xA9" "es/"));
    }

    // Covers three starting points in turn: no file, a file without [KRV], and [KRV] without the
    // key.
    void writeMakesFileAndSectionWhenMissing()
    {
        QVERIFY(IniSetDatabaseFile("/a/krv.db"));
        // A file made from nothing gets the section header and LF line ends.
        QCOMPARE(m_install->read("krv.ini"), QByteArray("[KRV]\nDatabaseFile=/a/krv.db\n"));
        m_install->write("krv.ini", "[Other]\nA=1\n");
        QVERIFY(IniSetDatabaseFile("/b.db"));
        // A blank line separates the added section from the existing one.
        QCOMPARE(m_install->read("krv.ini"), QByteArray("[Other]\nA=1\n\n[KRV]\nDatabaseFile=/b.db\n"));
        // A key missing from an existing section goes at the section's end.
        m_install->write("krv.ini", "[KRV]\nSystemPath=/m\n\n[Z]\nB=2\n");
        QVERIFY(IniSetDatabaseFile("/c.db"));
        // The key goes after the last key line of [KRV], before the blank line that ends the
        // section, not at the end of the file.
        QCOMPARE(m_install->read("krv.ini"), QByteArray("[KRV]\nSystemPath=/m\nDatabaseFile=/c.db\n\n[Z]\nB=2\n"));
    }

    // SystemPath gains a "/" only when it ends in neither "/" nor "\\". DataCollector is true only
    // for "Yes" exactly, so "yes" reads as false.
    void otherKeysFollowTheirRules_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("systemPath");
        QTest::addColumn<bool>("collector");
        QTest::newRow("no trailing separator") << QByteArray("[KRV]\nSystemPath=/media/krv\n") << "/media/krv/" << false;
        QTest::newRow("backslash kept") << QByteArray("[KRV]\nSystemPath=D:\\krv\\\n") << "D:\\krv\\" << false;
        QTest::newRow("yes in lower case is no") << QByteArray("[KRV]\nSystemPath=/m/\nDataCollector=yes\n") << "/m/" << false;
        QTest::newRow("Yes") << QByteArray("[KRV]\nSystemPath=/m/\nDataCollector=Yes\n") << "/m/" << true;
    }
    void otherKeysFollowTheirRules()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, systemPath);
        QFETCH(bool, collector);
        m_install->write("krv.ini", ini);
        QCOMPARE(IniGetSystemPath(), systemPath);
        QCOMPARE(IniIsDataCollector(), collector);
    }

    void unreadableIniIsReportedAndNeverOverwritten()
    {
        // A folder where the file should be cannot be read as a file, whoever runs the test.
        QVERIFY(QDir(m_install->folder()).mkdir("krv.ini"));
        // With krv.ini unreadable, IniProblem has text, reads fall back to defaults, and the write
        // fails with a reason while leaving the directory in place.
        QVERIFY(!IniProblem().isEmpty());
        QCOMPARE(IniGetDatabaseFile(), m_install->folder() + "/krv.db");
        QString error;
        QVERIFY(!IniSetDatabaseFile("/x.db", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(m_install->file("krv.ini")).isDir());
    }

    // An installed program's folder is read-only while krv.ini in it may be written: the
    // file is then written in place. A folder that takes files keeps the temporary file
    // and rename, and nothing is made in a read-only folder.
    void iniInReadOnlyFolder_isWrittenInPlace()
    {
        const QString folder = m_install->folder();
        const QString ini = m_install->file("krv.ini");
        m_install->write("krv.ini", "[KRV]\r\nDatabaseFile=/old.db\r\nSystemPath=/m/\r\n");
        // While the folder is writable, the write changes the inode: a new file was renamed onto
        // krv.ini.
        const ino_t first = inodeOf(ini);
        QVERIFY(IniSetDatabaseFile("/renamed.db"));
        QVERIFY(inodeOf(ini) != first);  // a new file took the name

        // Leaves the folder readable and searchable for everyone but writable by no one.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        QString error;
        bool written = false;
        bool madeNew = true;
        {
            // If the probe file can still be made, permissions are not enforced for this user. The
            // test then gives write access back and skips, since the read-only case cannot be
            // produced.
            PermissionsBind bind;
            QFile probe(folder + "/probe");
            if (probe.open(QIODevice::WriteOnly)) {
                probe.close();
                probe.remove();
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("the folder's permissions do not bind here");
            }
            // An unchanged inode after the write shows krv.ini was rewritten in place rather than
            // replaced.
            const ino_t before = inodeOf(ini);
            written = IniSetDatabaseFile("/located/krv.db", &error);
            QCOMPARE(inodeOf(ini), before);
            // Without krv.ini, nothing can be made in the folder: a clear failure.
            madeNew = WriteIniString(folder + "/other.ini", "KRV", "DatabaseFile", "/x.db");
        }
        // Write access comes back before any check, because a failing QVERIFY returns from the
        // slot and would otherwise leave the folder read-only for cleanup.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(written, qPrintable(error));
        QCOMPARE(m_install->read("krv.ini"), QByteArray("[KRV]\r\nDatabaseFile=/located/krv.db\r\nSystemPath=/m/\r\n"));
        QCOMPARE(IniGetDatabaseFile(), QString("/located/krv.db"));
        QVERIFY(!madeNew);
        // Only krv.ini remains, so neither a temporary file nor other.ini was left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"krv.ini"});
    }

    // A site links one shared krv.ini into the program folder, through a second link: a setting
    // lands in the shared file and reads back; both links stay links.
    void aSharedIniThroughLinksGetsTheSetting()
    {
        // The shared file lives in its own folder. site.ini is a relative link to it, and the
        // program's krv.ini is a link to site.ini, so the write must follow two links.
        QTemporaryDir site;
        const QString shared = site.filePath("krv.ini");
        QFile f(shared);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[KRV]\nDatabaseFile=/old.db\n");
        f.close();
        QVERIFY(::symlink("krv.ini", QFile::encodeName(site.filePath("site.ini")).constData()) == 0);
        QVERIFY(::symlink(QFile::encodeName(site.filePath("site.ini")).constData(),
                          QFile::encodeName(m_install->file("krv.ini")).constData()) == 0);
        QString error;
        QVERIFY2(IniSetDatabaseFile("/located/krv.db", &error), qPrintable(error));
        QCOMPARE(IniGetDatabaseFile(), QString("/located/krv.db"));
        QFile back(shared);
        QVERIFY(back.open(QIODevice::ReadOnly));
        // The new bytes reached the shared file at the end of the chain.
        QCOMPARE(back.readAll(), QByteArray("[KRV]\nDatabaseFile=/located/krv.db\n"));
        // Neither link was replaced by a regular file during the write.
        QVERIFY(QFileInfo(m_install->file("krv.ini")).isSymLink());
        QVERIFY(QFileInfo(site.filePath("site.ini")).isSymLink());
    }

    // A krv.ini its owner made read-only is not replaced, though its folder would let it be:
    // the reason says so and nothing changes. Judged by its permission bits, so also as root.
    void aReadOnlyIniIsNotReplaced()
    {
        const QByteArray before = "[KRV]\r\nDatabaseFile=/old.db\r\n";
        m_install->write("krv.ini", before);
        const QString ini = m_install->file("krv.ini");
        // Only read bits are set on the file itself; the folder stays writable.
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const ino_t first = inodeOf(ini);
        QString error;
        QVERIFY(!IniSetDatabaseFile("/located/krv.db", &error));
        // The reason names the file twice, says it is read-only and points to the administrator.
        QCOMPARE(error, "The file " + ini + " could not be written: krv.ini is read-only. Ask your administrator for "
                        "write access to " + ini + ".");
        QCOMPARE(m_install->read("krv.ini"), before);
        // Same inode and same bytes: the file was neither replaced nor rewritten.
        QCOMPARE(inodeOf(ini), first);
        QCOMPARE(QDir(m_install->folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"krv.ini"});
        // Gives the owner write permission back before cleanup.
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A full disk (through the write seam) keeps krv.ini's old bytes, whether it is written
    // through a temporary file or in place in a read-only folder, and says which file and why.
    void iniOnAFullDiskKeepsItsOldBytes_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("through a temporary file") << false;
        QTest::newRow("in place in a read-only folder") << true;
    }
    void iniOnAFullDiskKeepsItsOldBytes()
    {
        QFETCH(bool, readOnlyFolder);
        const QString folder = m_install->folder();
        const QByteArray before = "[KRV]\r\nDatabaseFile=/old.db\r\nSystemPath=/m/\r\n";
        m_install->write("krv.ini", before);
        QString error;
        bool written = true;
        // The QVERIFY is the whole body of the if, so only the read-only row changes the folder.
        if (readOnlyFolder)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        {
            PermissionsBind bind;
            // FolderTakesFiles serves as the probe here; if the folder still takes files, the
            // read-only row cannot be produced and is skipped.
            if (readOnlyFolder && FolderTakesFiles(folder)) {
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("the folder's permissions do not bind here");
            }
            // Room for part of the new text only.
            WriteFault fault("krv.ini", 20);
            // The old text is 45 bytes and the new one longer, so the 20-byte allowance always
            // runs out mid-write.
            written = IniSetDatabaseFile("/a/much/longer/path/to/the/located/krv.db", &error);
        }
        // Restores write access before the checks, for the same reason as in the read-only folder
        // test.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!written);
        // The reason names krv.ini's full path and the cause.
        QCOMPARE(error, "The file " + m_install->file("krv.ini") + " could not be written: the disk is full.");
        QCOMPARE(m_install->read("krv.ini"), before);
        // No temporary file survives the failed write in either row.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"krv.ini"});
    }

    // A relative path is taken from the program folder, not from the current folder; one written
    // on another system stays as written.
    void relativePathsAreTakenFromTheProgramFolder_data()
    {
        QTest::addColumn<QByteArray>("value");
        // Drive-letter and network-share values stay as written even on this system.
        QTest::addColumn<QString>("underProgram");  // "" when the value stays as written
        QTest::newRow("a file name") << QByteArray("ReportData.db") << "ReportData.db";
        QTest::newRow("a subfolder") << QByteArray("field/KRV_Replica.db") << "field/KRV_Replica.db";
        // Normalisation turns "./field/../field/x.db" into "field/x.db" under the program folder.
        QTest::newRow("dot and dot-dot") << QByteArray("./field/../field/x.db") << "field/x.db";
        QTest::newRow("absolute") << QByteArray("/srv/krv/x.db") << "";
        QTest::newRow("drive letter") << QByteArray("D:\\krv\\x.db") << "";
        QTest::newRow("network share") << QByteArray("\\\\server\\krv\\x.db") << "";
    }
    void relativePathsAreTakenFromTheProgramFolder()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, underProgram);
        QTemporaryDir elsewhere;
        const QString cwd = QDir::currentPath();
        // The current folder is moved somewhere unrelated, so resolving against it would give a
        // different path.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        // The same value feeds three keys. SystemPath gets a "/" so its expected result is the
        // same path plus "/".
        m_install->write("krv.ini", "[KRV]\nDatabaseFile=" + value + "\nReportRatingsFile=" + value + "\nSystemPath=" +
                                        value + "/\n");
        const QString expected = underProgram.isEmpty() ? QString::fromUtf8(value)
                                                        : m_install->folder() + "/" + underProgram;
        const QString database = IniGetDatabaseFile();
        const QString report = IniGetReportRatingsFile();
        const QString media = IniGetSystemPath();
        // The current folder is restored before comparing, because a failing QCOMPARE returns
        // early and the temporary folder is removed at scope exit.
        QDir::setCurrent(cwd);
        QCOMPARE(database, expected);
        QCOMPARE(report, expected);
        QCOMPARE(media, expected + "/");
    }

    // The program writes back only its own line: the user's relative lines stay as typed. A file
    // located in the program folder is stored relatively when krv.ini named the database so, and
    // the file krv.ini names already is no change at all.
    void writingBackKeepsTheRelativeText()
    {
        const QByteArray before = "[KRV]\r\nDatabaseFile=old.db\r\nReportRatingsFile=ReportData.db\r\n"
                                  "SystemPath=Data/\r\n";
        m_install->write("krv.ini", before);
        const ino_t first = inodeOf(m_install->file("krv.ini"));
        // old.db resolves to this very path, so setting it is no change, and the unchanged inode
        // shows nothing was written.
        QVERIFY(IniSetDatabaseFile(m_install->file("old.db")));
        QCOMPARE(inodeOf(m_install->file("krv.ini")), first);  // not written again

        // A path inside the program folder is stored relatively, "field/located.db", because the
        // existing entry was relative.
        QVERIFY(IniSetDatabaseFile(m_install->file("field/located.db")));
        QByteArray expected = before;
        expected.replace("DatabaseFile=old.db", "DatabaseFile=field/located.db");
        QCOMPARE(m_install->read("krv.ini"), expected);
        QCOMPARE(IniGetDatabaseFile(), m_install->file("field/located.db"));

        // A path outside the program folder is stored as given.
        QVERIFY(IniSetDatabaseFile("/elsewhere/krv.db"));
        expected.replace("DatabaseFile=field/located.db", "DatabaseFile=/elsewhere/krv.db");
        QCOMPARE(m_install->read("krv.ini"), expected);
        // The untouched relative lines still resolve under the program folder.
        QCOMPARE(IniGetReportRatingsFile(), m_install->file("ReportData.db"));
        QCOMPARE(IniGetSystemPath(), m_install->file("Data/"));
    }

    void placementRoundTrip()
    {
        QWidget w;
        w.setObjectName("frmDataInput");
        w.resize(640, 480);
        // First opening: top-left corner, designed size.
        w.move(200, 100);
        // With nothing saved, the earlier move is overridden to (0,0) and the designed size is
        // kept.
        RestoreFormPosition(&w);
        QCOMPARE(w.pos(), QPoint(0, 0));
        QCOMPARE(w.size(), QSize(640, 480));

        w.move(33, 44);
        w.resize(500, 300);
        SaveFormPosition(&w);
        // Opens the same store the code under test uses, to inspect the raw values.
        QSettings reg("Quillmar Inc.", "KRV");
        // Values are stored as strings at 15 units per pixel: 33×15=495 and 500×15=7500. Keys use
        // the lower-cased object name.
        QCOMPARE(reg.value("frmdatainput/Left").toString(), QString("495"));
        QCOMPARE(reg.value("frmdatainput/Width").toString(), QString("7500"));
        QCOMPARE(reg.value("frmdatainput/Max").toString(), QString("False"));

        QWidget again;
        again.setObjectName("frmDataInput");
        again.resize(10, 10);
        RestoreFormPosition(&again);
        QCOMPARE(again.pos(), QPoint(33, 44));
        QCOMPARE(again.size(), QSize(500, 300));

        // Closed maximized: the last normal placement stays and the window opens maximized.
        again.setWindowState(Qt::WindowMaximized);
        SaveFormPosition(&again);
        QCOMPARE(reg.value("frmdatainput/Max").toString(), QString("True"));
        // Saving while maximized keeps the last normal width, 7500.
        QCOMPARE(reg.value("frmdatainput/Width").toString(), QString("7500"));
        QWidget third;
        third.setObjectName("frmDataInput");
        RestoreFormPosition(&third);
        // Restoring from Max "True" opens the window maximized.
        QVERIFY(third.windowState() & Qt::WindowMaximized);

        // Closed minimized: placement kept, Max becomes False.
        third.setWindowState(Qt::WindowMinimized);
        SaveFormPosition(&third);
        QCOMPARE(reg.value("frmdatainput/Max").toString(), QString("False"));
        // Saving while minimized sets Max to False and keeps Left at 495.
        QCOMPARE(reg.value("frmdatainput/Left").toString(), QString("495"));
    }

    // Each stored value is read as its leading number. "1500 twips" gives 1500/15=100, and ""
    // gives 0. "0" leaves the width at 321, and "3000.4" reads as 3000, giving 200.
    void placementValuesReadAsLeadingNumbers()
    {
        QSettings reg("Quillmar Inc.", "KRV");
        reg.setValue("frmexpense/Left", "1500 twips");
        reg.setValue("frmexpense/Top", "");
        reg.setValue("frmexpense/Width", "0");
        reg.setValue("frmexpense/Height", "3000.4");
        // Syncing writes the values out before RestoreFormPosition reads them.
        reg.sync();
        QWidget w;
        w.setObjectName("frmExpense");
        w.resize(321, 123);
        RestoreFormPosition(&w);
        QCOMPARE(w.pos(), QPoint(100, 0));
        QCOMPARE(w.size(), QSize(321, 200));
    }

private:
    // Owned by the fixture; null between cleanup() and the next init().
    std::unique_ptr<TestInstall> m_install;
};

// Makes main run every slot. The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
