/*
 * Tests the library's helpers: making folders and files that take on a group-writable folder's
 * sharing, opening a log for appending without following links, GUID text and byte forms,
 * splitting paths, NUL trimming and widening, quoted tokens, message formatting, 8-bit conversion,
 * file checks, assertion reports and loading modules. Each slot stands alone. The assertion test
 * installs a handler and a switch and puts both back at its end. The log test needs two site users
 * from SiteUsers and is skipped without them.
 */
#include <QtTest>

#include "utilities.h"
#include "../support/siteusers.h"

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace Varnock;

class TstUtilities : public QObject {
    Q_OBJECT

private slots:
    // What the library makes in a folder its group may write is the group's too, whatever the umask; elsewhere
    // nothing is loosened.
    void sharedWithFolderGroup_data()
    {
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<uint>("folderMade");
        QTest::addColumn<uint>("fileMade");
        // In a setgid group-writable folder the new folders become 02775 and the file 0664 despite
        // umask 022; in an own 0755 folder they stay 0755 and 0644, as the umask leaves them.
        QTest::newRow("group folder") << 02775u << 02775u << 0664u;
        QTest::newRow("own folder") << 0755u << 0755u << 0644u;
    }
    void sharedWithFolderGroup()
    {
        QFETCH(uint, folderMode);
        QFETCH(uint, folderMade);
        QFETCH(uint, fileMade);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString box = dir.filePath(QStringLiteral("box"));
        QVERIFY(QDir().mkdir(box));
        QCOMPARE(::chmod(QFile::encodeName(box).constData(), mode_t(folderMode)), 0);
        // A fixed umask of 022 would strip group write, so the results do not hang on the runner's
        // umask; it is restored right after.
        const mode_t old = ::umask(022);
        // Makes both a and a/b.
        const bool made = MakeSharedPath(box + QStringLiteral("/a/b"));
        QFile f(box + QStringLiteral("/a/b/message.vmsg"));
        const bool opened = f.open(QIODevice::WriteOnly);
        ::umask(old);
        QVERIFY(made && opened);
        // Sharing is applied to the file after it is made.
        ShareWithFolderGroup(f.fileName());
        f.close();
        const auto mode = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 07777) : 0u;
        };
        QCOMPARE(mode(box + QStringLiteral("/a")), folderMade);
        QCOMPARE(mode(box + QStringLiteral("/a/b")), folderMade);
        QCOMPARE(mode(f.fileName()), fileMade);
        // The folder above keeps the mode it was given.
        QCOMPARE(mode(box), folderMode);
        // A folder cannot be made below a regular file.
        QVERIFY(!MakeSharedPath(f.fileName() + QStringLiteral("/c")));
    }

    // The library's log in a folder of the group (a drop box's, the site's): a link a member put in
    // its place to a file not yet there in another user's home is not followed, so that file is
    // never made, and a regular file of one name is added to as ever.
    void logIsNeverAddedToThroughALink()
    {
        // Gives two users, a and b, a group they share and runAs, which runs a function as a given
        // user.
        SiteUsers users;
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        QTemporaryDir dir;
        // Lets the other users reach home and box.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString box = dir.filePath(QStringLiteral("box"));
        QVERIFY(QDir().mkdir(home) && QDir().mkdir(box));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), users.a().uid, users.a().gid), 0);
        // Home belongs to a, and others may pass through it but not list it.
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0711), 0);
        // Box becomes the shared group's folder.
        QVERIFY(users.giveToGroup(box));
        const QString log = box + QStringLiteral("/KRV_ReplicaLog.txt");
        const QString victim = home + QStringLiteral("/.bash_profile");
        // b puts a link at the log's name that leads to a file in a's home which does not exist
        // yet.
        QVERIFY(users.runAs(users.b(), [&] { return QFile::link(victim, log) ? QString() : QStringLiteral("no link"); })
                    .isEmpty());
        const QString byA = users.runAs(users.a(), [&]() -> QString {
            bool made = false;
            // Opening must fail with ELOOP rather than open or create the file the link leads to.
            const int fd = OpenToAppend(log, &made);
            if (fd >= 0 || errno != ELOOP)
                return QStringLiteral("opened through the link");
            // Once the link is gone, the same call makes a regular file and reports that through
            // made.
            QFile::remove(log);
            const int again = OpenToAppend(log, &made);
            if (again < 0 || !made)
                return QStringLiteral("the log was not made");
            ::close(again);
            return QString();
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        // The file the link led to was never made.
        QVERIFY(!QFileInfo::exists(victim));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(log).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // The new log takes the folder's group and mode 0664.
        QCOMPARE(st.st_gid, users.gid());
        QCOMPARE(st.st_mode & 0777, mode_t(0664));
    }

    void guidTextAndBytes()
    {
        // The text form reads Data1..Data3 as little-endian numbers from the stored bytes.
        const QString text = QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}");
        const Guid g = GuidFromString(text);
        // The first three fields are stored with their bytes reversed: 00112233 becomes 33221100;
        // the last eight bytes stay in order.
        QCOMPARE(g.toByteArray().toHex(), QByteArray("3322110055447766" "8899aabbccddeeff"));
        QCOMPARE(GuidToString(g), text);
        QCOMPARE(GuidToString(Guid::fromByteArray(g.toByteArray())), text);
        // A "{guid ...}" wrapper is accepted in either case.
        QCOMPARE(GuidFromString(QStringLiteral("{guid ") + text.toLower() + QLatin1Char('}')), g);
        QCOMPARE(GuidFromString(QStringLiteral("{GUID ") + text + QLatin1Char('}')), g);
        // Text that does not parse gives the null GUID rather than an error.
        QVERIFY(GuidFromString(QStringLiteral("not a guid")).isNull());
        QCOMPARE(EmptyGuidString(), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
        QVERIFY(EmptyGuid().isNull());
    }

    void guidChecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isGuid");
        QTest::newRow("upper") << "{00112233-4455-6677-8899-AABBCCDDEEFF}" << true;
        QTest::newRow("lower") << "{00112233-4455-6677-8899-aabbccddeeff}" << true;
        // The rule needs braces, hex digits in either case, dashes after 8, 4, 4 and 4 digits, and
        // exactly 12 digits at the end.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no braces") << "00112233-4455-6677-8899-AABBCCDDEEFF" << false;
        QTest::newRow("bad digit") << "{0011223G-4455-6677-8899-AABBCCDDEEFF}" << false;
        QTest::newRow("dash moved") << "{001122334-455-6677-8899-AABBCCDDEEFF}" << false;
        QTest::newRow("short") << "{00112233-4455-6677-8899-AABBCCDDEEF}" << false;
    }
    void guidChecks()
    {
        QFETCH(QString, text);
        QFETCH(bool, isGuid);
        QCOMPARE(IsGuidString(text), isGuid);
    }

    void guidStringsEqual()
    {
        const QString a = QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}");
        // Case is ignored, but an empty string never matches, not even another empty one, and a
        // real GUID differs from the all-zero text.
        QVERIFY(GuidStringsEqual(a, a.toLower()));
        QVERIFY(!GuidStringsEqual(a, QString()));
        QVERIFY(!GuidStringsEqual(QString(), QString()));
        QVERIFY(!GuidStringsEqual(a, EmptyGuidString()));
        QVERIFY(GuidsEqual(GuidFromString(a), GuidFromString(a.toLower())));
    }

    void newGuidsDiffer()
    {
        const Guid a = NewGuid(), b = NewGuid();
        QVERIFY(!a.isNull());
        QVERIFY(a != b);
        QVERIFY(IsGuidString(GuidToString(a)));
        // 32 hex digits, 4 dashes and 2 braces.
        QCOMPARE(GuidToString(a).size(), 38);
    }

    void splitPath()
    {
        QString drive, folder, name, ext;
        // The folder keeps its leading and trailing separators, and the extension keeps its dot.
        SplitPath(QStringLiteral("C:\\Data\\Field\\tunnel.db"), drive, folder, name, ext);
        QCOMPARE(drive, QStringLiteral("C:"));
        QCOMPARE(folder, QStringLiteral("\\Data\\Field\\"));
        QCOMPARE(name, QStringLiteral("tunnel"));
        QCOMPARE(ext, QStringLiteral(".db"));

        // e2 starts as "kept" to show what an unsplit name leaves alone.
        QString d2, f2, n2, e2 = QStringLiteral("kept");
        SplitPath(QStringLiteral("README"), d2, f2, n2, e2);
        QCOMPARE(d2, QString());
        QCOMPARE(f2, QString());
        QCOMPARE(n2, QStringLiteral("README"));
        QCOMPARE(e2, QStringLiteral("kept"));   // no "." leaves the extension as it was

        QString d3, f3, n3, e3;
        // Only the last dot splits: a.b.db gives a.b and .db.
        SplitPath(QStringLiteral("/home/field/a.b.db"), d3, f3, n3, e3);
        QCOMPARE(f3, QStringLiteral("/home/field/"));
        QCOMPARE(n3, QStringLiteral("a.b"));
        QCOMPARE(e3, QStringLiteral(".db"));
    }

    void trimAtNull()
    {
        const QChar nul(0);
        // A NUL at the start leaves nothing.
        QCOMPARE(TrimAtNull(QString(nul) + QStringLiteral("abc")), QString());
        QCOMPARE(TrimAtNull(QStringLiteral("ab") + nul + QStringLiteral("c")), QStringLiteral("ab"));
        QCOMPARE(TrimAtNull(QStringLiteral("abc")), QStringLiteral("abc"));
        // Widened: the NUL looked for is two NUL characters.
        QCOMPARE(TrimAtNull(QStringLiteral("a") + nul + QStringLiteral("b") + nul + nul + QStringLiteral("x"), true),
                 QStringLiteral("a") + nul + QStringLiteral("b"));
        // WidenText puts a NUL after every character: "ab" becomes a, NUL, b, NUL.
        QCOMPARE(WidenText(QStringLiteral("ab")), QStringLiteral("a") + nul + QStringLiteral("b") + nul);
    }

    void nextToken()
    {
        QString text = QStringLiteral("\"a|b\"|c");
        // A quoted token keeps the delimiter inside it and loses its quotes; the text left after
        // the delimiter stays in text, and the last token empties it.
        QCOMPARE(NextToken(text, QStringLiteral("|"), QStringLiteral("\"")), QStringLiteral("a|b"));
        QCOMPARE(text, QStringLiteral("c"));
        QCOMPARE(NextToken(text, QStringLiteral("|"), QStringLiteral("\"")), QStringLiteral("c"));
        QCOMPARE(text, QString());

        QString plain = QStringLiteral("one|two");
        // An empty quote string turns quoting off.
        QCOMPARE(NextToken(plain, QStringLiteral("|"), QString()), QStringLiteral("one"));
        QCOMPARE(plain, QStringLiteral("two"));

        // A lone quote character with no match comes back as a token of its own.
        QString lone = QStringLiteral("\"|x");   // a single quote character keeps itself
        QCOMPARE(NextToken(lone, QStringLiteral("|"), QStringLiteral("\"")), QStringLiteral("\""));
        QCOMPARE(lone, QStringLiteral("x"));
    }

    void formatResStringLeavesMessagesWithoutPlaceholders()
    {
        // A message without placeholders is returned as stored, and the arguments are ignored.
        QCOMPARE(FormatResString(5001, {QStringLiteral("x"), QStringLiteral("y")}),
                 QStringLiteral("The specfied file was not found."));
        QCOMPARE(FormatResString(5003, {}), QStringLiteral("The operation has failed."));
    }

    // StToRgbyt used to read character position 0 for the first element of a 0-based array and fail there.
    void stToRgbytFromZero()
    {
        // bytes[i] gets the 1-based character start+i, and NUL where that falls outside the
        // string: start 0 gives NUL, A, B, the 8-bit é, then NUL.
        QByteArray bytes(5, 'x');
        StToRgbyt(QStringLiteral("AB\u00E9"), bytes, 0);
        QCOMPARE(bytes, QByteArray("\0AB\xE9\0", 5));
        QByteArray fromOne(4, 'x');
        // Start 1 puts A at bytes[0]; the euro sign becomes one 8-bit byte.
        StToRgbyt(QStringLiteral("AB\u20AC"), fromOne, 1);
        QCOMPARE(fromOne, QByteArray("AB\x80\0", 4));
        QByteArray negative(3, 'x');
        // Start -1 reads positions -1 and 0 as NUL, so A lands in bytes[2].
        StToRgbyt(QStringLiteral("AB"), negative, -1);
        QCOMPARE(negative, QByteArray("\0\0A", 3));
    }

    void ansiCodes()
    {
        QCOMPARE(ToAnsi(QStringLiteral("YOUPICK")), QByteArray("YOUPICK"));
        // A character with no 8-bit code becomes '?'.
        QCOMPARE(int(AnsiCode(QChar(0x0416))), int('?'));   // no 8-bit code
        QCOMPARE(int(AnsiCode(QChar(0x2122))), 0x99);
    }

    void fileExists()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.db"));
        // A path that is missing, an empty path and a folder all give false.
        QVERIFY(!FileExistsByLength(file));
        QVERIFY(!FileExistsByLength(QString()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A file that exists counts even at zero bytes.
        QVERIFY(FileExistsByLength(file));
        QVERIFY(!FileExistsByLength(dir.path()));   // a folder is no file
    }

    void assertions()
    {
        QStringList asked;
        // Records each title and text the library asks about and answers AssertRetry.
        SetAssertHandler([&](const QString& title, const QString& text) {
            asked << title << text;
            return AssertRetry;
        });
        const bool traced = InDebugMode();
        // With the switch off, a failed DebugAssert asks nothing outside debug mode; AssertMessage
        // gives the handler's answer only when tracing is on, and 0 otherwise.
        SetShowAFsSwitch(false);
        DebugAssert(false, QStringLiteral("quiet"));
        if (!traced)
            QVERIFY(asked.isEmpty());
        QCOMPARE(AssertMessage(QStringLiteral("x")), traced ? AssertRetry : 0);
        asked.clear();
        SetShowAFsSwitch(true);
        // With the switch on, a holding condition asks nothing and a failing one asks once, with a
        // fixed title and the text after "Assertion failed: ".
        DebugAssert(true, QStringLiteral("holds"));
        QVERIFY(asked.isEmpty());
        DebugAssert(false, QStringLiteral("broken"));
        QCOMPARE(asked, (QStringList{QStringLiteral("OSW Synchronizer ASSERTION FAILURE"),
                                     QStringLiteral("Assertion failed: broken")}));
        // Puts the switch and handler back so later tests are not affected.
        SetShowAFsSwitch(false);
        SetAssertHandler({});
    }

    void platform()
    {
        QVERIFY(IsWinNT());
        QVERIFY(!LibraryFolder().isEmpty());
        // A missing file gives a handle of 0.
        QCOMPARE(LoadLibraryAW(QStringLiteral("/no/such/module.exe")), std::intptr_t(0));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("module.exe"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Any file that exists loads; its handle maps back to the path until FreeModule, and to an
        // empty string afterwards.
        const auto module = LoadLibraryAW(file);
        QVERIFY(module != 0);
        QCOMPARE(GetModulePath(module), file);
        FreeModule(module);
        QCOMPARE(GetModulePath(module), QString());
    }
};

// Runs without a GUI; the moc include supplies the meta-object code for the class in this file.
QTEST_GUILESS_MAIN(TstUtilities)
#include "tst_utilities.moc"
