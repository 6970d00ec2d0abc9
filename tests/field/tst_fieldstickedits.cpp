// Edits made while a replica is out, on sticks as they come, through the field synchronisation
// window: a stick whose file times moved by whole hours (FAT keeps local time), an office edit
// that no record can place (a second office computer, a record gone or of an earlier version),
// a write-protected stick and a full disk on either side. After each run both trees hold the same
// files byte for byte, both databases the same media rows, working and posted, every picture a row
// showed before is still shown, and a second run changes nothing. Each case runs on a real exFAT
// stick where the machine can make one, and on a plain folder the synchroniser treats as FAT.
#include "failurereason.h"
#include "fieldmedia.h"
#include "fieldsync.h"
#include "filebytes.h"
#include "mediafiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace fieldtest;
using namespace fieldtest::cases;
using namespace mediacheck;

namespace {

const QString kLockRemedy = QStringLiteral("Use a disk that may be written (a memory stick may have a lock switch)");

QString cameraName(const QString& kind)
{
    return kind == QLatin1String("sketch") ? QStringLiteral("survey.png")
           : kind == QLatin1String("video") ? QStringLiteral("MVI_0001.MP4")
                                           : QStringLiteral("IMG_0001.JPG");
}

QString kindWords(const QString& kind)
{
    return kind == QLatin1String("video") ? QStringLiteral("video clip") : kind;
}

// Every file below root shows a time moved by seconds, as a FAT stick shows after a summer-time
// change or on a computer in another zone.
void moveTimes(const QString& root, qint64 seconds)
{
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st {};
        QVERIFY(::stat(path.constData(), &st) == 0);
        const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + seconds, st.st_mtim.tv_nsec}};
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
    }
}

// The stick's lock switch: the folder is seen read-only (a read-only view mounted over it) until
// the switch goes back.
class LockSwitch {
public:
    explicit LockSwitch(const QString& folder) : m_path(QFile::encodeName(folder)) {}
    ~LockSwitch() { unlock(); }
    bool lock()
    {
        if (::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_bound = true;
        return ::mount(nullptr, m_path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    void unlock()
    {
        if (m_bound)
            ::umount2(m_path.constData(), MNT_DETACH);
        m_bound = false;
    }

private:
    QByteArray m_path;
    bool m_bound = false;
};

}  // namespace

class TstFieldStickEdits : public QObject, protected FieldSync {
    Q_OBJECT

    qint32 m_panel = 0;
    // Called once per copy the window's passes read, for a case that acts during a run.
    std::function<void(const QString& name)> m_duringCopy;

    void tickTunnel(frmSyncFS* w) override
    {
        FieldSync::tickTunnel(w);
        if (m_duringCopy)
            w->fsync->setCopyObserver(m_duringCopy);
    }

    QString cell(const QString& kind) const { return QStringLiteral("%1 %2 2").arg(kind).arg(m_panel); }

    QString record() const
    {
        const QStringList records = QDir(m_master->install.file("KRV_FieldMedia")).entryList(QDir::Files);
        return records.size() == 1 ? m_master->install.file("KRV_FieldMedia/" + records[0]) : QString();
    }

    // The picture of kind goes out with the replica: a row of the office's (and its posted copy),
    // which both databases then hold.
    QByteArray sendOut(const QString& kind, const QString& name)
    {
        const QByteArray bytes = QStringLiteral("%1 as it went out").arg(kind).toUtf8().leftJustified(64, '.');
        m_panel = m_master->northPanels[1];
        writeFile(officeYear() + folderOf(kind) + name, bytes, kTaken);
        if (kind == QLatin1String("video")) {
            FixtureClip(m_panel, 2, m_master->northYear, name);
            gConn.exec("INSERT INTO VideosPosted (PanelID, ElementID, VideoFile, InspectionID) VALUES (?, ?, ?, ?)",
                       {m_panel, 2, name, m_master->northYear});
        } else {
            const bool sketch = kind == QLatin1String("sketch");
            FixturePicture(m_panel, 2, m_master->northYear, name, sketch, QStringLiteral("west wall"));
            gConn.exec("INSERT INTO ImagePathsPosted (PanelID, ElementID, ImagePath, FieldSketch, InspectionID, "
                       "Annotation) VALUES (?, ?, ?, ?, ?, ?)",
                       {m_panel, 2, name, int(sketch), m_master->northYear, QStringLiteral("west wall")});
        }
        m_stored[cell(kind)] = {md5Of(bytes)};
        m_stored["posted " + cell(kind)] = {md5Of(bytes)};
        goOut();
        return bytes;
    }

    // The file edited in place on one side, as a paint program saves it.
    QByteArray editInPlace(bool office, const QString& kind, const QString& name, bool sameSize, const QDateTime& when)
    {
        QByteArray bytes = QStringLiteral("%1 edited in the %2").arg(kind, office ? "office" : "field").toUtf8();
        bytes = sameSize ? bytes.leftJustified(64, '+') : bytes.leftJustified(80, '+');
        writeFile((office ? officeYear() : fieldYear()) + folderOf(kind) + name, bytes, when);
        return bytes;
    }

    // The rows of the cell in a database, working and posted, each with the content of the file it
    // names in tree.
    QMap<QString, QByteArray> shownBy(const Connection& conn, const QString& kind, const QString& tree)
    {
        QMap<QString, QByteArray> out;
        for (const MediaRow& row : mediaRows(conn, m_master->northYear))
            if (row.cell.endsWith(cell(kind)))
                out.insert(row.cell + ": " + row.name, md5(tree + folderOf(kind) + row.name));
        return out;
    }

    // Both pictures kept after a run that could not tell which side's edit to take: in both
    // databases the rows of name show the office's picture, those of second the replica's.
    void expectBothKept(const QString& kind, const QString& name, const QString& second,
                        const QByteArray& officePicture, const QByteArray& fieldPicture)
    {
        QCOMPARE(sync(), kSucceeded + QStringLiteral("; 1 %1 kept under a new name.").arg(kindWords(kind)));
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyWhole();
        const QMap<QString, QByteArray> want{{cell(kind) + ": " + name, md5Of(officePicture)},
                                             {cell(kind) + ": " + second, md5Of(fieldPicture)},
                                             {"posted " + cell(kind) + ": " + name, md5Of(officePicture)},
                                             {"posted " + cell(kind) + ": " + second, md5Of(fieldPicture)}};
        QCOMPARE(shownBy(gConn, kind, officeYear()), want);
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        QCOMPARE(shownBy(field, kind, fieldYear()), want);
    }

    static void addSticks(const std::function<void(const QString& stick)>& rows)
    {
        for (const QString& stick : kSticks)
            rows(stick);
    }

private slots:
    void initTestCase() { setUpOnce(); }

    void cleanup()
    {
        m_duringCopy = {};
        release();
    }

    // A stick's times moved by whole hours (or quarter hours) since the last run; one side edits
    // the file in place. The file the record holds by size and content is unchanged whatever its
    // time says: the edit reaches the other side under its own name, no picture is renamed, and
    // the run succeeds; nothing else is copied.
    void anEditReachesAStickWhoseTimesMoved_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("moved");  // seconds
        QTest::addColumn<bool>("inOffice");
        QTest::addColumn<bool>("sameSize");
        addSticks([](const QString& stick) {
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(stick + ": " + name)); };
            *row("sketch, an hour on, office edit") << stick << "sketch" << 3600 << true << false;
            *row("photo, an hour on, office edit") << stick << "photo" << 3600 << true << false;
            *row("clip, an hour back, office edit") << stick << "video" << -3600 << true << false;
            *row("sketch, an hour back, field edit") << stick << "sketch" << -3600 << false << false;
            if (stick == "folder") {
                *row("sketch, two hours on, office edit of the same size") << stick << "sketch" << 7200 << true << true;
                *row("photo, a quarter hour on, office edit") << stick << "photo" << 900 << true << false;
                *row("clip, an hour on, field edit of the same size") << stick << "video" << 3600 << false << true;
            }
        });
    }
    void anEditReachesAStickWhoseTimesMoved()
    {
        QFETCH(QString, stick);
        QFETCH(QString, kind);
        QFETCH(int, moved);
        QFETCH(bool, inOffice);
        QFETCH(bool, sameSize);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const QString name = cameraName(kind);
        sendOut(kind, name);
        moveTimes(m_stick, moved);
        // Edited ten minutes after it was taken: older than the stick's moved time says its own is.
        const QByteArray edit = editInPlace(inOffice, kind, name, sameSize, kTaken.addSecs(600));
        m_stored[cell(kind)] = {md5Of(edit)};
        m_stored["posted " + cell(kind)] = {md5Of(edit)};

        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(lastLog().filter("RENAME"), QStringList());
        QCOMPARE(lastLog().filter("REPL: " + name).size(), 1);
        QCOMPARE(lastLog().filter(QRegularExpression("REPL|NEW")).size(), 1);
        verifyWhole();
        QCOMPARE(md5(fieldYear() + folderOf(kind) + name), md5Of(edit));
        verifyQuiet();
    }

    // Where no record tells which side changed (a second office computer, a record gone or unread,
    // one of an earlier version that keeps no digest while the stick's times moved), or both sides
    // did: both pictures stay, each shown by a row on both sides. The row both databases hold keeps
    // the office's picture; a new row, a copy of it, shows the replica's under the first free name.
    void bothPicturesStayWhereNoRecordTells_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        addSticks([](const QString& stick) {
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(stick + ": " + name)); };
            *row("sketch, no record") << stick << "sketch" << "no record";
            *row("clip, a record of version 3") << stick << "video" << "version 3";
            if (stick == "folder") {
                *row("photo, no record") << stick << "photo" << "no record";
                *row("clip, no record") << stick << "video" << "no record";
                *row("sketch, another office computer") << stick << "sketch" << "another office";
                *row("sketch, a record of version 3") << stick << "sketch" << "version 3";
                *row("photo, edited on both sides") << stick << "photo" << "both";
                *row("sketch, edited on both sides, times moved") << stick << "sketch" << "both, moved";
            }
        });
    }
    void bothPicturesStayWhereNoRecordTells()
    {
        QFETCH(QString, stick);
        QFETCH(QString, kind);
        QFETCH(QString, how);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const QString name = cameraName(kind);
        const QString second = NumberedFileName(name, 2);
        QByteArray fieldPicture = sendOut(kind, name);
        const QString state = record();
        QVERIFY(!state.isEmpty());
        if (how == "no record") {
            QVERIFY(QFile::remove(state));
        } else if (how == "another office") {
            m_master->install.write("krv.ini", m_master->install.read("krv.ini") + "FieldMediaFolder=Elsewhere\n");
        } else if (how == "version 3") {
            // What version 3 kept: sizes and times, no digest.
            QJsonObject top = QJsonDocument::fromJson(ReadFileBytes(state)).object();
            QVERIFY(top.value("version").toInt() == FieldMedia::kStateVersion);
            QJsonObject folders = top.value("folders").toObject();
            for (const QString& key : folders.keys()) {
                QJsonObject files = folders.value(key).toObject();
                for (const QString& file : files.keys()) {
                    QJsonArray a = files.value(file).toArray();
                    QCOMPARE(a.size(), 7);
                    a.removeLast();
                    files.insert(file, a);
                }
                folders.insert(key, files);
            }
            top.insert("folders", folders);
            top.insert("version", 3);
            WriteFileBytes(state, QJsonDocument(top).toJson());
        }
        if (how == "version 3" || how == "both, moved")
            moveTimes(m_stick, 3600);
        const QByteArray edit = editInPlace(true, kind, name, false, kTaken.addSecs(600));
        if (how.startsWith("both"))
            fieldPicture = editInPlace(false, kind, name, false, kTaken.addSecs(1200));
        m_stored[cell(kind)] = {md5Of(edit), md5Of(fieldPicture)};
        m_stored["posted " + cell(kind)] = {md5Of(edit), md5Of(fieldPicture)};

        expectBothKept(kind, name, second, edit, fieldPicture);
        if (QTest::currentTestFailed())
            return;
        // The copy keeps what the row said of its picture.
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        if (kind != "video")
            QCOMPARE(field.scalar("SELECT count(*) FROM ImagePaths WHERE ImagePath = ? AND Annotation = 'west wall'",
                                  {second})
                         .toInt(),
                     1);
        field.close();
        const QStringList renames = lastLog().filter("RENAME:");
        QCOMPARE(renames.size(), 1);
        QVERIFY2(renames[0].contains("RENAME: North/2024/" + folderOf(kind) + name + " -> " + second) &&
                     renames[0].contains("the replica's file") &&
                     renames[0].contains("rows both databases hold keep the office's picture, new rows show this one"),
                 qPrintable(renames[0]));
        if (how == "version 3")
            QVERIFY(ReadFileBytes(state).contains("\"version\":" + QByteArray::number(FieldMedia::kStateVersion)));
        verifyQuiet();
    }

    // An edit the record cannot see: a picture edited in place with its size and time put back (a
    // tool told to keep the file time), or edited while the run that sent it out read its digest.
    // The run may take it as unchanged, but when the other side then edits the same picture, that
    // edit never goes over it: both stay, each shown by a row on both sides (the row both held
    // keeps the office's picture, a new row shows the replica's).
    void anEditTheRecordCannotSeeIsNeverWrittenOver_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        addSticks([](const QString& stick) {
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(stick + ": " + name)); };
            *row("photo, the office's time put back") << stick << "photo" << "office, time put back";
            *row("sketch, edited while its digest was read") << stick << "sketch" << "while read";
            if (stick == "folder")
                *row("clip, the field's time put back") << stick << "video" << "field, time put back";
        });
    }
    void anEditTheRecordCannotSeeIsNeverWrittenOver()
    {
        QFETCH(QString, stick);
        QFETCH(QString, kind);
        QFETCH(QString, how);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const QString name = cameraName(kind);
        const QString second = NumberedFileName(name, 2);
        QByteArray officeSide, fieldSide;
        if (how == "while read") {
            // The office's tool saves the picture (same size, its time put back) just as the run that
            // sends it out reads it.
            FieldMedia::setRenameObserver([&](const QString& step) {
                if (step == "digests" && officeSide.isEmpty())
                    officeSide = editInPlace(true, kind, name, true, kTaken);
            });
            sendOut(kind, name);
            FieldMedia::setRenameObserver({});
            QVERIFY(!officeSide.isEmpty());
            fieldSide = editInPlace(false, kind, name, false, kTaken.addSecs(1200));
        } else {
            sendOut(kind, name);
            const bool office = how.startsWith("office");
            (office ? officeSide : fieldSide) = editInPlace(office, kind, name, true, kTaken);
            (office ? fieldSide : officeSide) = editInPlace(!office, kind, name, false, kTaken.addSecs(1200));
        }
        m_stored[cell(kind)] = m_stored["posted " + cell(kind)] = {md5Of(officeSide), md5Of(fieldSide)};

        expectBothKept(kind, name, second, officeSide, fieldSide);
        if (QTest::currentTestFailed())
            return;
        verifyQuiet();
    }

    // An office edit that kept its size and time (the record cannot see it), then a field edit:
    // both stay, as above. Then the office edits the picture again, with a new size: the record
    // holds what both sides held after the run that kept both, so that edit replaces the office's
    // picture on the stick under its name, and no earlier edit comes back under a new name.
    void anEditIsNeverBroughtBack_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("runBetween");  // a run after the office's first edit
        addSticks([](const QString& stick) {
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(stick + ": " + name)); };
            *row("sketch") << stick << "sketch" << false;
            *row("photo, a run after the first edit") << stick << "photo" << true;
            if (stick == "folder") {
                *row("clip") << stick << "video" << false;
                *row("sketch, a run after the first edit") << stick << "sketch" << true;
            }
        });
    }
    void anEditIsNeverBroughtBack()
    {
        QFETCH(QString, stick);
        QFETCH(QString, kind);
        QFETCH(bool, runBetween);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const QString name = cameraName(kind);
        const QString second = NumberedFileName(name, 2);
        sendOut(kind, name);
        const QByteArray first = editInPlace(true, kind, name, true, kTaken);
        if (runBetween)
            QCOMPARE(sync(), kSucceeded + ".");
        const QByteArray field = editInPlace(false, kind, name, false, kTaken.addSecs(1200));
        m_stored[cell(kind)] = m_stored["posted " + cell(kind)] = {md5Of(first), md5Of(field)};
        expectBothKept(kind, name, second, first, field);
        if (QTest::currentTestFailed())
            return;

        const QByteArray again = QStringLiteral("%1 edited again in the office").arg(kind).toUtf8().leftJustified(96, '*');
        writeFile(officeYear() + folderOf(kind) + name, again, kTaken.addSecs(2400));
        m_stored[cell(kind)] = m_stored["posted " + cell(kind)] = {md5Of(again), md5Of(field)};
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(lastLog().filter("RENAME"), QStringList());
        QCOMPARE(lastLog().filter(QRegularExpression("REPL|NEW")).size(), 1);
        QCOMPARE(lastLog().filter("REPL: " + name).size(), 1);
        verifyWhole();
        const QMap<QString, QByteArray> want{{cell(kind) + ": " + name, md5Of(again)},
                                             {cell(kind) + ": " + second, md5Of(field)},
                                             {"posted " + cell(kind) + ": " + name, md5Of(again)},
                                             {"posted " + cell(kind) + ": " + second, md5Of(field)}};
        QCOMPARE(shownBy(gConn, kind, officeYear()), want);
        Connection replica(QStringLiteral("check"));
        replica.open(m_replica, true);
        QCOMPARE(shownBy(replica, kind, fieldYear()), want);
        replica.close();
        verifyQuiet();
    }

    // Another office user saves the picture while the run brings the field's edit of it home: as
    // the field's copy is read, or once the office's file was judged, right before the copy takes
    // its place; a new file saved over the name, or the file written in place. That save is never
    // written over: both stay, each shown by a row on both sides, and the run says so. Likewise a
    // new picture another user stores under the name of one the run brings.
    void anOfficeSaveDuringTheRunIsKept_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("inPlace");
        addSticks([](const QString& stick) {
            auto row = [&](const QString& name) { return &QTest::newRow(qPrintable(stick + ": " + name)); };
            *row("photo, saved as the copy is read") << stick << "photo" << "read" << false;
            *row("sketch, written in place once judged") << stick << "sketch" << "judged" << true;
            if (stick == "folder") {
                *row("clip, written in place as the copy is read") << stick << "video" << "read" << true;
                *row("photo, saved once judged") << stick << "photo" << "judged" << false;
                *row("photo, a new one stored as the copy is read") << stick << "photo" << "new" << false;
            }
        });
    }
    void anOfficeSaveDuringTheRunIsKept()
    {
        QFETCH(QString, stick);
        QFETCH(QString, kind);
        QFETCH(QString, when);
        QFETCH(bool, inPlace);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        QString name = cameraName(kind);
        QByteArray field;
        if (when == "new") {
            // The field's picture is new; another office user stores one of that name meanwhile.
            goOut();
            m_panel = m_master->northPanels[1];
            name = QStringLiteral("IMG_0100.JPG");
            field = QByteArray("the field's new photo").leftJustified(64, '.');
            inTheField([&] { store(false, kind, m_panel, 2, name, kTaken, field); });
        } else {
            sendOut(kind, name);
            field = editInPlace(false, kind, name, false, kTaken.addSecs(1200));
        }
        const QString office = officeYear() + folderOf(kind) + name;
        const QByteArray saved = QStringLiteral("%1 saved by another office user").arg(kind).toUtf8().leftJustified(72, '#');
        bool done = false;
        const auto save = [&] {
            if (done)
                return;
            done = true;
            if (inPlace) {
                writeFile(office, saved, kTaken.addSecs(1800));
                return;
            }
            writeFile(office + ".saving", saved, kTaken.addSecs(1800));
            QCOMPARE(::rename(QFile::encodeName(office + ".saving").constData(), QFile::encodeName(office).constData()), 0);
            if (when == "new")
                addRows(true, kind, m_panel, 1, name, saved);
        };
        if (when == "judged")
            FieldMedia::setRenameObserver([&](const QString& step) {
                if (step == "judged")
                    save();
            });
        else
            m_duringCopy = [&](const QString& copied) {
                if (copied == name)
                    save();
            };
        const QString second = NumberedFileName(name, 2);
        if (when == "new") {
            m_stored[cell(kind)] = m_stored["posted " + cell(kind)] = {md5Of(field)};
            QCOMPARE(sync(), kSucceeded + "; 1 photo kept under a new name.");
            QVERIFY(done);
            QCOMPARE(m_prompt->messages(), QStringList());
            verifyWhole();
            QCOMPARE(md5(office), md5Of(saved));
            QCOMPARE(md5(officeYear() + folderOf(kind) + second), md5Of(field));
        } else {
            m_stored[cell(kind)] = m_stored["posted " + cell(kind)] = {md5Of(saved), md5Of(field)};
            expectBothKept(kind, name, second, saved, field);
            QVERIFY(done);
        }
        if (QTest::currentTestFailed())
            return;
        FieldMedia::setRenameObserver({});
        m_duringCopy = {};
        verifyQuiet();
    }

    // A run stopped while the replica's picture takes its new name (once the file has both names,
    // once the rows follow) leaves every row of the replica naming a picture on the stick that its
    // cell showed, and the next run finishes: both pictures kept, the office's under the old name.
    void aStoppedKeepingOfBothIsFinished_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("step");
        addSticks([](const QString& stick) {
            for (const char* step : {"linked", "rows"})
                QTest::newRow(qPrintable(stick + ": stopped once " + step)) << stick << step;
        });
    }
    void aStoppedKeepingOfBothIsFinished()
    {
        QFETCH(QString, stick);
        QFETCH(QString, step);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        const QString name = cameraName("sketch");
        const QByteArray old = sendOut("sketch", name);
        QVERIFY(QFile::remove(record()));
        const QByteArray edit = editInPlace(true, "sketch", name, false, kTaken.addSecs(600));
        m_stored[cell("sketch")] = {md5Of(edit), md5Of(old)};
        m_stored["posted " + cell("sketch")] = {md5Of(edit), md5Of(old)};
        FieldMedia::setRenameObserver([step](const QString& at) {
            if (at == step)
                throw KrvError(0, QStringLiteral("the program was stopped"));
        });
        QCOMPARE(sync(), kFailed);
        FieldMedia::setRenameObserver({});
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        for (const MediaRow& row : mediaRows(field, m_master->northYear))
            QVERIFY2(m_stored.value(row.cell).contains(md5(fieldYear() + folderOfCell(row.cell) + row.name)),
                     qPrintable(row.cell + " " + row.name));
        field.close();

        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + "; 1 sketch kept under a new name.");
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(lastLog().filter("finished from a run that was stopped").size(), 1);
        verifyWhole();
        QCOMPARE(md5(officeYear() + "sketch/" + name), md5Of(edit));
        verifyQuiet();
    }

    // A write-protected stick (its lock switch on): the run is refused before anything changes on
    // either side, and the message says to use a disk that may be written, never to ask an
    // administrator; with the switch off the next run does everything.
    void aWriteProtectedStickIsRefused_data()
    {
        QTest::addColumn<QString>("stick");
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<bool>("folders");
        for (const QString& stick : kSticks + QStringList{"small disk"}) {
            QTest::newRow(qPrintable(stick + ": an office photo to send")) << stick << "office" << true;
            QTest::newRow(qPrintable(stick + ": a field photo to bring")) << stick << "field" << true;
            QTest::newRow(qPrintable(stick + ": the exchange alone")) << stick << "nothing" << false;
        }
    }
    void aWriteProtectedStickIsRefused()
    {
        QFETCH(QString, stick);
        QFETCH(QString, waiting);
        QFETCH(bool, folders);
        if (!takeStick(stick))
            QSKIP(qPrintable(m_skip));
        goOut();
        if (waiting == "office")
            store(true, "photo", m_master->northPanels[0], 2, "IMG_0007.JPG", kTaken);
        else if (waiting == "field")
            inTheField([&] { store(false, "photo", m_master->northPanels[1], 2, "IMG_0008.JPG", kTaken); });
        DbSaveRating(m_master->northYear, m_master->northPanels[1], 1, "4");
        const QMap<QString, QString> office = tree(m_master->data), field = tree(m_stick);
        const QVector<MediaRow> officeRows = mediaRows(gConn, m_master->northYear);
        const QByteArray replica = ReadFileBytes(m_replica);
        LockSwitch lockSwitch(m_stick);
        if (!lockSwitch.lock())
            QSKIP("a read-only view cannot be mounted here (needs root)");

        auto* w = new frmSyncFS;
        w->show();
        if (folders)
            w->setTunnelChecked(0, true);
        w->txtRepDB->setText(m_replica);
        w->cmdSync_Click();
        const QString status = w->sbPanel1->text();
        w->Unload();
        QCOMPARE(status, kFailed);
        const QStringList messages = m_prompt->messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(kLockRemedy) && messages[0].contains(m_stick) &&
                     !messages[0].contains("administrator") && !messages[0].contains("(the disk is read-only)"),
                 qPrintable(messages[0]));
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(tree(m_stick), field);
        QCOMPARE(mediaRows(gConn, m_master->northYear), officeRows);
        QCOMPARE(ReadFileBytes(m_replica), replica);

        lockSwitch.unlock();
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        verifyWhole();
        verifyQuiet();
    }

    // A stick that turns read-only while the run copies (a stick the system remounts read-only
    // after a fault): the pictures not copied are named with the side whose disk refused them and
    // what to do; no rows are exchanged.
    void aStickThatTurnsReadOnlyIsNamed()
    {
        if (!takeStick("small disk"))
            QSKIP(qPrintable(m_skip));
        goOut();
        store(true, "photo", m_master->northPanels[0], 2, "IMG_0007.JPG", kTaken);
        store(true, "sketch", m_master->northPanels[0], 2, "survey.png", kTaken);
        LockSwitch lockSwitch(m_stick);
        bool locked = false;
        auto* w = new frmSyncFS;
        w->show();
        w->setTunnelChecked(0, true);
        w->txtRepDB->setText(m_replica);
        connect(w->fsync, &FolderSync::Action, w, [&](const QString&, const QString&) {
            if (!locked && w->fsync->isBusy())
                locked = lockSwitch.lock();
        });
        w->cmdSync_Click();
        const QString status = w->sbPanel1->text();
        w->Unload();
        if (!locked)
            QSKIP("a read-only view cannot be mounted here (needs root)");
        QCOMPARE(status, kFailed);
        const QStringList messages = m_prompt->messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("North/2024/photo/IMG_0007.JPG (the replica's disk is read-only)") &&
                     messages[0].contains(kLockRemedy) && !messages[0].contains("administrator"),
                 qPrintable(messages[0]));

        lockSwitch.unlock();
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
        verifyQuiet();
    }

    // A stick with no room left for the exchange: the run fails naming the replica's disk, the
    // office keeps every file and row whole, and once there is room the next run completes.
    void aFullStickStopsTheExchangeNamedByItsSide()
    {
        if (!takeStick("small disk", 4 << 20))
            QSKIP(qPrintable(m_skip));
        goOut();
        // Enough new office rows that the replica must grow to take them.
        {
            TxGuard tx;
            for (int i = 0; i < 400; ++i)
                gConn.exec("INSERT INTO RepairLogs (PanelID, RepairDate, RepairLog) VALUES (?, ?, ?)",
                           {m_master->northPanels[0], "2026-05-04", QString(2000, QChar('a' + i % 26))});
            tx.commit();
        }
        const QMap<QString, QString> office = tree(m_master->data);
        QVERIFY(m_small->fill(0));

        QCOMPARE(sync(), kFailed);
        const QStringList messages = m_prompt->messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(kFailed + "\nThe replica's disk, which holds " + m_replica) &&
                     messages[0].contains(", is full."),
                 qPrintable(messages[0]));
        QCOMPARE(tree(m_master->data), office);
        QCOMPARE(CountRows("RepairLogs"), 400);

        QVERIFY(QFile::remove(m_small->file("filler")));
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        QCOMPARE(field.scalar("SELECT count(*) FROM RepairLogs").toInt(), 400);
        field.close();
        verifyWhole();
    }

    // The office's disk full while the field's pictures come home: the message names the office's
    // side, not a disk without a side; once there is room the next run completes.
    void aFullOfficeDiskIsNamedByItsSide()
    {
        if (!takeStick("folder"))
            QSKIP(qPrintable(m_skip));
        goOut();
        // The office's photo folder on a small disk of its own, with what it held.
        const QString photos = officeYear() + "photo";
        const QMap<QString, QByteArray> held = [&] {
            QMap<QString, QByteArray> out;
            for (const QString& name : QDir(photos).entryList(QDir::Files))
                out.insert(name, ReadFileBytes(photos + "/" + name));
            return out;
        }();
        const QByteArray path = QFile::encodeName(photos);
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("a small disk cannot be mounted here (needs root)");
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{path};
        for (auto it = held.begin(); it != held.end(); ++it)
            writeFile(photos + "/" + it.key(), it.value(), kPhotoTime);
        QByteArray big(700 * 1024, 0);
        inTheField([&] {
            for (int i = 1; i <= 2; ++i) {
                big.fill(char('a' + i));
                store(false, "photo", m_master->northPanels[i - 1], 2, QStringLiteral("BIG_000%1.JPG").arg(i), kTaken, big);
            }
        });

        QCOMPARE(sync(), kFailed);
        const QStringList messages = m_prompt->messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("North/2024/photo/BIG_0002.JPG (the office's disk is full)") &&
                     !messages[0].contains("(the disk is full)"),
                 qPrintable(messages[0]));
        // Nothing of the field's is lost, and the office has no row naming a file it lacks.
        QCOMPARE(CountRows("ImagePaths", "ImagePath LIKE 'BIG_%'"), 0);

        ::umount2(path.constData(), MNT_DETACH);
        unmount.path.clear();
        m_prompt->calls.clear();
        QCOMPARE(sync(), kSucceeded + ".");
        verifyWhole();
    }
};

KRV_TEST_MAIN_WITH_OWN_MOUNTS(TstFieldStickEdits)
#include "tst_fieldstickedits.moc"
