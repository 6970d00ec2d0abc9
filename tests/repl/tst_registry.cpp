/*
 * Exercises a registry kept in a file store: root keys given by name or handle, values written
 * through one Key tree and read back through another, subkey trees removed as a whole, a store
 * that is read-only or reached through a link, and where the store's path comes from. init points
 * the store at a fresh file for each test function, so keys from one test never reach another.
 * machine() hands out a new local-machine root on each call, so a second lookup reads the store
 * again rather than reusing objects already in memory.
 */
#include <QProcess>
#include <sys/stat.h>
#include <QtTest>

#include "registry.h"
#include "utilities.h"

using namespace Varnock;

class TstRegistry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the current test's store file, kept so tests can check that it exists or change its
    // permissions.
    QString m_store;

    // Each call gives a separate root object bound to the local-machine handle, letting a test
    // open a second, independent view over the same store.
    static std::shared_ptr<Key> machine()
    {
        auto root = Key::create();
        root->setHandle(RegConstants::HKEY_LOCAL_MACHINE);
        return root;
    }

private slots:
    void init()
    {
        // One file per test function under the shared temporary folder, e.g. reg-parentSetOnce.db,
        // set before the test body runs.
        m_store = m_dir.filePath(QStringLiteral("reg-%1.db").arg(QTest::currentTestFunction()));
        setRegistryStorePath(m_store);
    }
    // An empty path hands the location back to the default lookup that
    // storeLocationFromEnvironment checks.
    void cleanupTestCase() { setRegistryStorePath(QString()); }

    void rootsByNameAndHandle()
    {
        auto byName = Key::create();
        // The name is matched without regard to case and sets the handle too; it is kept as given,
        // in lower case.
        byName->setName(QStringLiteral("hkey_local_machine"));
        QCOMPARE(byName->Handle(), RegConstants::HKEY_LOCAL_MACHINE);
        // A second setName is ignored, so both the first name and the handle it gave stay.
        byName->setName(QStringLiteral("HKEY_USERS"));   // only the first time
        QCOMPARE(byName->Name(), QStringLiteral("hkey_local_machine"));
        QCOMPARE(byName->Handle(), RegConstants::HKEY_LOCAL_MACHINE);

        auto byHandle = Key::create();
        // Giving the handle yields the upper-case root name.
        byHandle->setHandle(RegConstants::HKEY_CURRENT_USER);
        QCOMPARE(byHandle->Name(), QStringLiteral("HKEY_CURRENT_USER"));
        // As with names, only the first handle counts.
        byHandle->setHandle(RegConstants::HKEY_USERS);
        QCOMPARE(byHandle->Handle(), RegConstants::HKEY_CURRENT_USER);
        QCOMPARE(RegConstants::rootName(RegConstants::HKEY_PERFORMANCE_DATA), QStringLiteral("HKEY_PERFORMANCE_DATA"));
        QCOMPARE(RegConstants::rootName(RegConstants::HKEY_CLASSES_ROOT), QStringLiteral("HKEY_CLASSES_ROOT"));
        QCOMPARE(quint32(RegConstants::KEY_ALL), 0x2003Fu);
    }

    void valuesRoundTripAcrossObjects()
    {
        // Add takes a backslash path, makes every missing level and returns the deepest key, here
        // Test.
        auto key = machine()->SubKeys()->Add(QStringLiteral("SOFTWARE\\Varnock\\Test"));
        QVERIFY(key);
        // Item is 1-based: index 1 is this unnamed default value.
        QCOMPARE(key->Values()->Count(), 1);   // the default value, not written
        QCOMPARE(key->Values()->Item(1)->Name(), QString());
        key->Values()->Add(QStringLiteral("Text"), RegConstants::REG_SZ, QStringLiteral("abc"));
        key->Values()->Add(QStringLiteral("Number"), RegConstants::REG_DWORD, -5);
        key->Values()->Add(QStringLiteral("Bytes"), RegConstants::REG_BINARY, QByteArray("\x01\x02\x03", 3));
        // A value of zero bytes is stored too, yet reads back as an invalid QVariant rather than
        // an empty array.
        key->Values()->Add(QStringLiteral("Nothing"), RegConstants::REG_BINARY, QByteArray());

        // A new object over the same store sees them, names without regard to case.
        auto again = machine()->OpenSubKey(QStringLiteral("software\\varnock\\test"));
        QVERIFY(again);
        // The reopened key lists exactly the four written values; the default value a fresh key
        // shows is not among them.
        QCOMPARE(again->Values()->Count(), 4);
        // Value names match without regard to case: TEXT finds Text.
        QCOMPARE(again->Values()->Item(QStringLiteral("TEXT"))->value(), QVariant(QStringLiteral("abc")));
        // A REG_DWORD keeps its sign and type: -5 goes in and -5 comes back, still REG_DWORD.
        QCOMPARE(again->Values()->Item(QStringLiteral("Number"))->value().toInt(), -5);
        QCOMPARE(again->Values()->Item(QStringLiteral("Number"))->DataType(), RegConstants::REG_DWORD);
        QCOMPARE(again->Values()->Item(QStringLiteral("Bytes"))->value().toByteArray(), QByteArray("\x01\x02\x03", 3));
        QVERIFY(!again->Values()->Item(QStringLiteral("Nothing"))->value().isValid());   // 0 bytes read as empty
        // FullPath follows the key as it was opened, lower case here, not as it was created, and
        // ends with the value name.
        QCOMPARE(again->Values()->Item(QStringLiteral("Text"))->FullPath(),
                 QStringLiteral("HKEY_LOCAL_MACHINE\\software\\varnock\\test\\Text"));
        // ReadMachineText reads the same data in one call from a local-machine path.
        QCOMPARE(ReadMachineText(QStringLiteral("SOFTWARE\\Varnock\\Test"), QStringLiteral("Text")),
                 QStringLiteral("abc"));

        // Another process reads the same file.
        QVERIFY(QFileInfo::exists(m_store));
    }

    void otherTypesAndMissingValuesReadEmpty()
    {
        auto key = machine()->SubKeys()->Add(QStringLiteral("SOFTWARE\\Varnock\\Types"));
        auto expandable = key->Values()->Add(QStringLiteral("Expand"), RegConstants::REG_EXPAND_SZ, QStringLiteral("x"));
        // value() gives nothing for REG_EXPAND_SZ even though data was given.
        QVERIFY(!expandable->value().isValid());
        // Added with no data, a REG_SZ value reads as invalid, not as an empty string.
        auto absent = key->Values()->Add(QStringLiteral("Absent"), RegConstants::REG_SZ);
        QVERIFY(!absent->value().isValid());
        key->Values()->Remove(QStringLiteral("Absent"));
        auto text = key->Values()->Add(QStringLiteral("T"), RegConstants::REG_SZ, QStringLiteral("v"));
        key->Values()->Remove(QStringLiteral("T"));
        // A Value object still held after Remove reads invalid, so value() goes back to the store
        // rather than keeping what Add wrote.
        QVERIFY(!text->value().isValid());
        // A key that does not exist gives an empty string, not an error.
        QCOMPARE(ReadMachineText(QStringLiteral("SOFTWARE\\Nowhere"), QStringLiteral("T")), QString());
    }

    void subKeysAndRemovalDeepestFirst()
    {
        auto root = machine();
        auto top = root->SubKeys()->Add(QStringLiteral("SOFTWARE\\Tree"));
        // Makes b, deep and deeper in one call.
        QVERIFY(top->SubKeys()->Add(QStringLiteral("b\\deep\\deeper")));
        QVERIFY(top->SubKeys()->Add(QStringLiteral("a")));
        // Refresh rereads the list from the store, after which children come sorted by name: a
        // before b, though b was made first.
        top->SubKeys()->Refresh();
        QCOMPARE(top->SubKeys()->Count(), 2);
        QCOMPARE(top->SubKeys()->Item(1)->Name(), QStringLiteral("a"));
        QCOMPARE(top->SubKeys()->Item(2)->Name(), QStringLiteral("b"));
        QCOMPARE(top->SubKeys()->Item(2)->FullPath(), QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\b"));
        QVERIFY(root->SubKeyExists(QStringLiteral("SOFTWARE\\Tree\\b\\deep\\deeper")));

        // The store refuses a key that still has subkeys; Remove takes the whole subtree.
        std::int32_t handle = 0;
        // Opens a raw store handle with full access; 0 means success.
        QCOMPARE(RegStore::OpenKey(RegConstants::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Tree"),
                                   RegConstants::KEY_ALL, handle), 0);
        // At store level b cannot go while deep is under it, so DeleteKey reports ErrAccessDenied.
        QCOMPARE(RegStore::DeleteKey(handle, QStringLiteral("b")), RegStore::ErrAccessDenied);
        RegStore::CloseKey(handle);
        // Remove clears the whole subtree under b and b itself, leaving its sibling a, and Count
        // drops to 1 without a Refresh.
        top->SubKeys()->Remove(QStringLiteral("b"));
        QVERIFY(!root->SubKeyExists(QStringLiteral("SOFTWARE\\Tree\\b\\deep\\deeper")));
        QVERIFY(!root->SubKeyExists(QStringLiteral("SOFTWARE\\Tree\\b")));
        QVERIFY(root->SubKeyExists(QStringLiteral("SOFTWARE\\Tree\\a")));
        QCOMPARE(top->SubKeys()->Count(), 1);
        // OpenSubKey gives null for a key that is gone.
        QVERIFY(!root->OpenSubKey(QStringLiteral("SOFTWARE\\Tree\\b")));
    }

    void parentSetOnce()
    {
        auto a = machine();
        auto b = machine();
        auto child = Key::create();
        child->setName(QStringLiteral("x"));
        child->setParent(a);
        // Like names and handles, the parent is set only once, so b is ignored.
        child->setParent(b);
        QCOMPARE(child->Parent(), a);
        // FullPath is the parent's root name followed by the child's own name.
        QCOMPARE(child->FullPath(), QStringLiteral("HKEY_LOCAL_MACHINE\\x"));
    }

    void readOnlyStoreReportsKeysAbsent()
    {
        WriteMachineText(QStringLiteral("SOFTWARE\\Locked"), QStringLiteral("V"), QStringLiteral("1"));
        // Leaves the owner only read permission on the store file.
        QVERIFY(QFile::setPermissions(m_store, QFile::ReadOwner));
        // Under rights that ignore permissions the file stays writable and the checks below cannot
        // hold.
        if (QFileInfo(m_store).isWritable())
            QSKIP("running with rights that ignore file permissions");
        // While the store cannot be written, the key reads as absent and its value as empty; write
        // permission brings the value back.
        QVERIFY(!machine()->OpenSubKey(QStringLiteral("SOFTWARE\\Locked")));
        QCOMPARE(ReadMachineText(QStringLiteral("SOFTWARE\\Locked"), QStringLiteral("V")), QString());
        QVERIFY(QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(ReadMachineText(QStringLiteral("SOFTWARE\\Locked"), QStringLiteral("V")), QStringLiteral("1"));
    }

    // A dotfiles manager keeps the store in the user's own folder as a link to its own copy: in a folder only
    // the user may change, the link is the user's and leads to the store. Where others may change the
    // folder, a link there is refused, and the advice is what the user can do (not write access the user has).
    void aLinkedStoreIsFollowedOnlyInTheUsersOwnFolder_data()
    {
        // One row for a folder only the user may write, one for a folder everyone may write.
        QTest::addColumn<bool>("othersMayWrite");
        QTest::newRow("the user's own folder") << false;
        QTest::newRow("a folder others may write") << true;
    }
    void aLinkedStoreIsFollowedOnlyInTheUsersOwnFolder()
    {
        QFETCH(bool, othersMayWrite);
        const QString base = m_dir.filePath(QStringLiteral("home-%1").arg(othersMayWrite));
        QVERIFY(QDir().mkpath(base + QStringLiteral("/dotfiles")));
        QVERIFY(QDir().mkpath(base + QStringLiteral("/config")));
        // 0700 gives the folder to the user alone; 01777 lets everyone write there, with the
        // sticky bit set.
        QCOMPARE(::chmod(QFile::encodeName(base + QStringLiteral("/config")).constData(), othersMayWrite ? 01777 : 0700),
                 0);
        const QString kept = base + QStringLiteral("/dotfiles/registry.db");
        const QString link = base + QStringLiteral("/config/registry.db");
        // Relative, as dotfiles managers make them.
        QVERIFY(QFile::link(QStringLiteral("../dotfiles/registry.db"), link));
        setRegistryStorePath(link);
        WriteMachineText(QStringLiteral("SOFTWARE\\Dotfiles"), QStringLiteral("V"), QStringLiteral("kept"));
        // The write left the link a link, not replaced by a plain file.
        QVERIFY(QFileInfo(link).isSymLink());
        if (!othersMayWrite) {
            QCOMPARE(registryStoreProblem(), QString());
            QCOMPARE(ReadMachineText(QStringLiteral("SOFTWARE\\Dotfiles"), QStringLiteral("V")), QStringLiteral("kept"));
            // Data reached the file the link leads to.
            QVERIFY(QFileInfo(kept).size() > 0);
            return;
        }
        // In the shared folder the link is refused, so the store behind it is never made.
        QVERIFY(!QFileInfo::exists(kept));
        const QString problem = registryStoreProblem();
        // The problem names the folder and why the link is refused, advises putting the store
        // there itself, and does not give the write-access advice.
        QVERIFY2(problem.contains(QStringLiteral("it is a link in the folder %1, which other users may change")
                                      .arg(base + QStringLiteral("/config"))),
                 qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("Put the store itself in place of the link")), qPrintable(problem));
        QVERIFY2(!problem.contains(QStringLiteral("must be able to make and write")), qPrintable(problem));
    }

    void programFilesFolder()
    {
        // With no value stored, both calls give the default folder.
        QCOMPARE(GetProgramFilesDir(false), QStringLiteral("C:\\Program Files"));
        QCOMPARE(GetProgramFilesDir(true), QStringLiteral("C:\\Program Files"));
        WriteMachineText(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"), QStringLiteral("ProgramFilesDir"),
                         QStringLiteral("/opt/programs"));
        // Only the true form reads the ProgramFilesDir value under the local-machine key; the
        // false form keeps the default.
        QCOMPARE(GetProgramFilesDir(true), QStringLiteral("/opt/programs"));
        QCOMPARE(GetProgramFilesDir(false), QStringLiteral("C:\\Program Files"));
    }

    void storeLocationFromEnvironment()
    {
        // With no path set, VARNOCK_REGISTRY decides the location.
        setRegistryStorePath(QString());
        qputenv("VARNOCK_REGISTRY", m_dir.filePath(QStringLiteral("env.db")).toLocal8Bit());
        QCOMPARE(registryStorePath(), m_dir.filePath(QStringLiteral("env.db")));
        qunsetenv("VARNOCK_REGISTRY");
        // Without it, the store falls back to Varnock/registry.db under some base folder.
        QVERIFY(registryStorePath().endsWith(QStringLiteral("/Varnock/registry.db")));
    }
};

// Runs without a GUI; the moc include supplies the meta-object code for the class in this file.
QTEST_GUILESS_MAIN(TstRegistry)
#include "tst_registry.moc"
