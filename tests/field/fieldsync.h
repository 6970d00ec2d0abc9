#pragma once
// What the tests of the field synchronisation window share: the office, the stick and its
// replica, one run of the window, its log, media stored with their rows on either side, and
// what each cell's rows must show afterwards.
#include "exfatstick.h"
#include "fieldcommon.h"
#include "fieldfixture.h"
#include "fieldforms.h"
#include "fieldmedia.h"
#include "FolderSync.h"
#include "frmCreateReplica.h"
#include "frmSyncFS.h"
#include "mediacheck.h"
#include "scriptedprompt.h"
#include "smalldisk.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace fieldtest {

// What the window's status says of a run, when the cameras took the files the cases store, and the
// sticks each case runs on: a plain folder the synchroniser treats as FAT, and a real exFAT stick
// where the machine can make one.
namespace cases {
const QString kSucceeded = QStringLiteral("Inspection Replica synchronization succeeded");
const QString kFailed = QStringLiteral("Inspection Replica synchronization failed.");
const QDateTime kTaken = QDateTime(QDate(2026, 5, 4), QTime(9, 30, 0));
const QStringList kSticks{QStringLiteral("folder"), QStringLiteral("exFAT")};
}  // namespace cases

class FieldSync {
public:
    virtual ~FieldSync() = default;

protected:
    QTemporaryDir m_registry;
    std::unique_ptr<Master> m_master;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<ExfatStick> m_exfat;
    std::unique_ptr<SmallDisk> m_small;
    QString m_stick;
    QString m_replica;
    QString m_skip;
    QString m_officeName = QStringLiteral("North");  // the tunnel's folder in each tree
    QString m_fieldName = QStringLiteral("North");
    // What each cell's rows must show, by checksum.
    QMap<QString, QList<QByteArray>> m_stored;
    int m_made = 0;

    QString officeYear() const { return m_master->data + "/" + m_officeName + "/2024/"; }
    QString fieldYear() const { return m_stick + "/" + m_fieldName + "/2024/"; }

    // Once for the program: its own registry, and the field windows.
    void setUpOnce()
    {
        qputenv("VARNOCK_REGISTRY", m_registry.filePath("registry.db").toUtf8());
        RegisterFieldForms();
    }

    // After each case: no observer, no stick, no office left behind.
    void release()
    {
        FieldMedia::setRenameObserver({});
        FolderSync::setFatLikeTreeForTests(QString());
        m_prompt.reset();
        m_master.reset();
        m_exfat.reset();
        m_small.reset();
        m_skip.clear();
    }

    // A new office; its one photo is what its cell shows.
    void freshOffice()
    {
        m_master = std::make_unique<Master>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_officeName = m_fieldName = QStringLiteral("North");
        m_stored.clear();
        m_stored[QStringLiteral("photo %1 1").arg(m_master->northPanels[0])] << mediacheck::md5Of("crack");
    }

    // A plain folder of the office's installation as the stick.
    void plainStick()
    {
        m_stick = m_master->install.file("stick");
        QDir().mkpath(m_stick);
    }

    // A new office and the stick of a row: "exFAT" (a real one, made here), "small disk" (a tmpfs)
    // or "folder" (a plain folder the synchroniser treats as FAT). False with m_skip when it
    // cannot be made here.
    // mountOptions: an exFAT stick mounted so (for a site's group, say).
    bool takeStick(const QString& kind, qint64 bytes = 64 << 20, const QString& mountOptions = QString())
    {
        freshOffice();
        if (kind == QLatin1String("exFAT")) {
            m_exfat = std::make_unique<ExfatStick>(bytes, mountOptions);
            if (!m_exfat->isMounted()) {
                m_skip = m_exfat->why();
                return false;
            }
            m_stick = m_exfat->path();
        } else if (kind == QLatin1String("small disk")) {
            m_small = std::make_unique<SmallDisk>(bytes);
            if (!m_small->isMounted()) {
                m_skip = m_small->why();
                return false;
            }
            m_stick = m_small->path();
        } else {
            plainStick();
            FolderSync::setFatLikeTreeForTests(m_stick);
        }
        return true;
    }

    void makeReplica()
    {
        auto* c = new frmCreateReplica;
        c->setDirPath(m_stick);
        c->txtFileName->setText(QStringLiteral("Field.db"));
        c->txtNumReps->setText(QStringLiteral("1"));
        c->cmdCreateRep_Click();
        c->Unload();
        m_replica = m_stick + QStringLiteral("/Field.db");
        QVERIFY2(QFileInfo(m_replica).isFile(), qPrintable(m_prompt->messages().join('\n')));
    }

    // Which tunnel a run takes: the first row unless a test says otherwise.
    virtual void tickTunnel(frmSyncFS* w) { w->setTunnelChecked(0, true); }
    // What a test checks of the window before it closes.
    virtual void lookAtWindow(frmSyncFS*, const QString& /*status*/) {}

    // One run of the window; its status. The grid keeps the run's lines.
    QString sync(QStringList* grid = nullptr)
    {
        auto* w = new frmSyncFS;
        w->show();
        tickTunnel(w);
        w->txtRepDB->setText(m_replica);
        w->cmdSync_Click();
        const QString status = w->sbPanel1->text();
        if (grid) {
            grid->clear();
            for (int r = 0; r < w->msfReport->rowCount(); ++r)
                *grid << w->msfReport->item(r, 1)->text();
        }
        lookAtWindow(w, status);
        w->Unload();
        return status;
    }

    // The replica goes out with the office's media.
    void goOut()
    {
        makeReplica();
        QCOMPARE(sync(), QStringLiteral("Inspection Replica synchronization succeeded."));
        m_prompt->calls.clear();
    }

    // The last run's records in KRV_SyncLog.txt.
    QStringList lastLog() const
    {
        QStringList blocks = QString::fromUtf8(m_master->install.read(kSyncLogName)).split("\"\r\n\r\n\"\r\n");
        blocks.removeAll(QString());
        return blocks.isEmpty() ? QStringList() : blocks.last().split("\r\n", Qt::SkipEmptyParts);
    }

    // The row of a file stored on the side whose database is open (and in the field the posted
    // copy of the row), and what its cell must show.
    void addRows(bool office, const QString& kind, qint32 panel, qint32 element, const QString& name,
                 const QByteArray& bytes)
    {
        const bool clip = kind == QLatin1String("video");
        const QString cell = QStringLiteral("%1 %2 %3").arg(kind).arg(panel).arg(element);
        if (clip)
            FixtureClip(panel, element, m_master->northYear, name);
        else
            FixturePicture(panel, element, m_master->northYear, name, kind == QLatin1String("sketch"));
        m_stored[cell] << mediacheck::md5Of(bytes);
        if (!office) {
            if (clip)
                gConn.exec("INSERT INTO VideosPosted (PanelID, ElementID, VideoFile, InspectionID) VALUES (?, ?, ?, ?)",
                           {panel, element, name, m_master->northYear});
            else
                gConn.exec("INSERT INTO ImagePathsPosted (PanelID, ElementID, ImagePath, FieldSketch, InspectionID) "
                           "VALUES (?, ?, ?, ?, ?)",
                           {panel, element, name, int(kind == QLatin1String("sketch")), m_master->northYear});
            m_stored["posted " + cell] << mediacheck::md5Of(bytes);
        }
    }

    // A file of a camera under the exact name given, with its rows; every picture has the same
    // size, so only the content tells them apart.
    void store(bool office, const QString& kind, qint32 panel, qint32 element, const QString& name,
               const QDateTime& taken, QByteArray bytes = QByteArray())
    {
        if (bytes.isEmpty())
            bytes = QStringLiteral("%1 %2 %3").arg(kind, office ? "office" : "field").arg(++m_made).toUtf8()
                        .leftJustified(64, '.');
        writeFile((office ? officeYear() : fieldYear()) + mediacheck::folderOf(kind) + name, bytes, taken);
        addRows(office, kind, panel, element, name, bytes);
    }

    template <typename F>
    void inTheField(F work)
    {
        FieldComputer field(m_replica);
        field.activate();
        work();
        m_master->activate();
    }

    // Both databases hold the same media rows; every row shows a picture stored for its cell (on
    // the stick too when sameOnStick), and every picture stored is shown by its cell.
    void verifyRowsShowStored(bool sameOnStick)
    {
        using namespace mediacheck;
        Connection field(QStringLiteral("check"));
        field.open(m_replica, true);
        const QVector<MediaRow> rows = mediaRows(gConn, m_master->northYear);
        QCOMPARE(mediaRows(field, m_master->northYear), rows);
        QMap<QString, QList<QByteArray>> shown;
        for (const MediaRow& row : rows) {
            const QByteArray office = md5(officeYear() + folderOfCell(row.cell) + row.name);
            if (sameOnStick)
                QCOMPARE(md5(fieldYear() + folderOfCell(row.cell) + row.name), office);
            shown[row.cell] << office;
        }
        for (auto it = m_stored.begin(); it != m_stored.end(); ++it) {
            QList<QByteArray> want = it.value(), got = shown.value(it.key());
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            QCOMPARE(got, want);
        }
        QCOMPARE(shown.size(), m_stored.size());
    }

    // What a test also asks of the names the trees hold after a whole run.
    virtual void verifyNames() {}

    // Both year folders hold the same files byte for byte; both databases the same media rows,
    // working and posted; every row shows a picture stored for its cell (the same on the stick),
    // and every picture stored is shown by its cell.
    void verifyWhole()
    {
        QCOMPARE(mediacheck::contents(fieldYear()), mediacheck::contents(officeYear()));
        verifyNames();
        verifyRowsShowStored(true);
    }

    // The next run changes nothing: it succeeds asking nothing, logs no change, and leaves every
    // file of both trees and every media row of both databases as they were.
    void verifyQuiet()
    {
        using namespace mediacheck;
        const QMap<QString, QByteArray> office = contents(officeYear()), field = contents(fieldYear());
        Connection replica(QStringLiteral("quiet"));
        replica.open(m_replica, true);
        const QVector<MediaRow> officeRows = mediaRows(gConn, m_master->northYear);
        const QVector<MediaRow> fieldRows = mediaRows(replica, m_master->northYear);
        replica.close();
        m_prompt->calls.clear();
        QCOMPARE(sync(), cases::kSucceeded + ".");
        QCOMPARE(m_prompt->messages(), QStringList());
        const QStringList changed = lastLog().filter(QRegularExpression("RENAME|REPL|NEW|ERR"));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
        QCOMPARE(contents(officeYear()), office);
        QCOMPARE(contents(fieldYear()), field);
        QCOMPARE(mediaRows(gConn, m_master->northYear), officeRows);
        replica.open(m_replica, true);
        QCOMPARE(mediaRows(replica, m_master->northYear), fieldRows);
        replica.close();
        verifyWhole();
    }
};

}  // namespace fieldtest
