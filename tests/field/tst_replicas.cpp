// The replica creation window and the replica synchronisation window, on real files.
#include "fieldcommon.h"
#include "fieldfixture.h"
#include "frmCreateReplica.h"
#include "dbusers.h"
#include "frmSyncData.h"
#include "helpers.h"
#include "passwords.h"
#include "schema.h"
#include "scriptedprompt.h"
#include "filebytes.h"
#include "smalldisk.h"

#include <varnock.h>

#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fieldtest;

namespace {

// Compared whole against the prompt's messages, so any change to this wording in the window must
// be made here too.
const QString kExists = QStringLiteral("The file you specified already exists.\nPlease choose another filename for the "
                                       "replica.");
// Expected only for files that open as databases but belong to no set or to another set; damaged
// files get their own message instead.
const QString kNotMember = QStringLiteral("The selected database file does not appear to be part of the KRV Replica "
                                          "Set or is not a replicated database.\nData synchronization was not performed.");

// The users table as it stands: name, password hash and both rights of each user.
QStringList users()
{
    // Reads through gConn, so it reports whichever database was activated last, master or field
    // computer. Ordering by Username lets two snapshots be compared with QCOMPARE whatever order
    // the rows are stored in.
    const RowSet rs = gConn.query(QStringLiteral("SELECT Username, Password, Wizard, DataEntry FROM login ORDER BY Username"));
    QStringList out;
    // Each row becomes one "name|hash|Wizard|DataEntry" string, so any change to a name, a hash or
    // either right makes the lists differ.
    for (int r = 0; r < rs.count(); ++r)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(rs.value(r, "Username").toString(), rs.value(r, "Password").toString(),
                        rs.value(r, "Wizard").toString(), rs.value(r, "DataEntry").toString());
    return out;
}

// What the window shows each time it lets events through while it works.
struct Watch {
    // Only changes are kept: a status shown over several ticks is recorded once.
    QStringList statuses;
    // Sticky: set as soon as either button is seen enabled on any tick, and never cleared.
    bool buttonsEverEnabled = false;
    // The largest progress total seen, which shows that a real total reached the bar at some
    // point.
    int maxTotal = 0;
    bool nestedRunStarted = false;
};

}  // namespace

// Each test function gets a fresh Master and ScriptedPrompt from init(), and both are dropped in
// cleanup(). Tests that switch gConn to a field computer or to another file call
// m_master->activate() to go back.
class TstReplicas : public QObject {
    Q_OBJECT

    QTemporaryDir m_registry;
    std::unique_ptr<Master> m_master;
    // Records every message box the windows raise; tests read calls (title, text, icon) or
    // messages().
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Output folder for replicas inside the master's install. It is made anew for each test by
    // init().
    QString m_out;

    // Builds a replica window that writes to m_out, with the file name and count typed in as a
    // user would. The caller ends it with Unload().
    frmCreateReplica* creator(const QString& name, const QString& count)
    {
        auto* w = new frmCreateReplica;
        w->setDirPath(m_out);
        w->txtFileName->setText(name);
        w->txtNumReps->setText(count);
        return w;
    }

private slots:
    // One registry for the whole run. Tests that point VARNOCK_REGISTRY elsewhere put it back with
    // a qScopeGuard.
    void initTestCase() { qputenv("VARNOCK_REGISTRY", m_registry.filePath("registry.db").toUtf8()); }

    void init()
    {
        m_master = std::make_unique<Master>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        // The folder must exist before the window is pointed at it; aFailureIsLogged shows that a
        // missing folder fails the run.
        m_out = m_master->install.file("stick");
        QDir().mkpath(m_out);
    }
    void cleanup()
    {
        // The prompt is released before the master, the reverse of the order init() made them.
        m_prompt.reset();
        m_master.reset();
    }

    void namesAndPaths()
    {
        const QDate d(2004, 5, 14);
        // The default name takes the system locale's short date format through ReplicaDateText, so
        // it is checked against that same call rather than a fixed string.
        QCOMPARE(DefaultReplicaFileName(d),
                 "KRV_Replica_" + ReplicaDateText(d, QLocale::system().dateFormat(QLocale::ShortFormat)) + ".db");
        // Whatever the locale, the name is digits joined by underscores, ending in a four-digit
        // year and ".db".
        QVERIFY(QRegularExpression("^KRV_Replica_\\d+_\\d+_\\d{4}\\.db$").match(DefaultReplicaFileName(d)).hasMatch());
        QCOMPARE(ReplicaDescription(d), "KRV Inspection Replica " + ShortDateText(d));
        // With a count of 1 the name is used as is. With a count of 3, index 2 inserts "_2" before
        // ".db", and a trailing slash on the folder is not doubled.
        QCOMPARE(ReplicaFilePath("/m", "KRV_Replica_5_14_2004.db", 1, 1), QString("/m/KRV_Replica_5_14_2004.db"));
        QCOMPARE(ReplicaFilePath("/m/", "KRV_Replica_5_14_2004.db", 3, 2), QString("/m/KRV_Replica_5_14_2004_2.db"));
        // Surrounding spaces are ignored, but the check is case sensitive: ".DB" and ".mdb" are
        // both refused.
        QVERIFY(HasReplicaExtension(" field.db "));
        QVERIFY(!HasReplicaExtension("field.DB"));
        QVERIFY(!HasReplicaExtension("field.mdb"));
        auto* w = new frmCreateReplica;
        // A new window proposes today's default name and keeps the progress bar hidden until a run
        // starts.
        QCOMPARE(w->txtFileName->text(), DefaultReplicaFileName(QDate::currentDate()));
        QVERIFY(w->prgStatus->isHidden());
        w->Unload();
    }

    // The proposed name is a file name without spaces in every locale: the numeric short date.
    void theProposedNameHasNoSpaces_data()
    {
        // A Qt date format string; the expected column is the all-digit text ReplicaDateText must
        // return for one fixed date.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        // Numeric locale formats keep their own order: month first here, day first for de_DE,
        // cs_CZ and ar_EG, and year first for sv_SE.
        QTest::newRow("C locale") << QLocale::c().dateFormat(QLocale::ShortFormat) << "12_11_2026";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates).dateFormat(QLocale::ShortFormat)
                               << "12_11_2026";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany).dateFormat(QLocale::ShortFormat)
                               << "11_12_2026";
        QTest::newRow("sv_SE") << QLocale(QLocale::Swedish, QLocale::Sweden).dateFormat(QLocale::ShortFormat)
                               << "2026_12_11";
        QTest::newRow("cs_CZ") << QLocale(QLocale::Czech, QLocale::CzechRepublic).dateFormat(QLocale::ShortFormat)
                               << "11_12_2026";
        QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt).dateFormat(QLocale::ShortFormat)
                               << "11_12_2026";
        // Formats that spell a month or weekday still give digits only. They come out month, day,
        // four-digit year, even when the format puts the day first or has a two-digit year.
        QTest::newRow("month spelt") << "d MMM yyyy" << "12_11_2026";
        QTest::newRow("weekday") << "ddd d/M/yy" << "12_11_2026";
    }
    void theProposedNameHasNoSpaces()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        // A fixed date keeps every expectation independent of the day the test runs.
        QCOMPARE(ReplicaDateText(QDate(2026, 12, 11), format), expected);
    }

    // Create writes where the folder list shows: the chosen folder (the home folder when none
    // was chosen) is opened and selected in the list.
    void theFolderListShowsWhereCreateWrites()
    {
        auto* w = new frmCreateReplica;
        w->show();
        auto* model = qobject_cast<QFileSystemModel*>(w->dirList->model());
        QVERIFY(model);
        // True only when the folder is current, selected and reachable: every ancestor must be
        // expanded, not just the index set.
        auto shown = [&](const QString& folder) {
            const QModelIndex current = w->dirList->currentIndex();
            if (model->filePath(current) != folder || !w->dirList->selectionModel()->isSelected(current))
                return false;
            for (QModelIndex p = current.parent(); p.isValid(); p = p.parent())
                if (!w->dirList->isExpanded(p))
                    return false;
            return true;
        };
        // With no folder chosen, the window starts at the home folder.
        QCOMPARE(w->dirPath(), QDir::homePath());
        // QFileSystemModel fills in the background, so the check polls for up to five seconds
        // instead of testing once.
        QTRY_VERIFY_WITH_TIMEOUT(shown(QDir::homePath()) && w->chosenFolderInSight(), 5000);
        QDir().mkpath(m_out + "/deep/er");
        // Two levels below m_out: both parents must be expanded for shown() to hold.
        w->setDirPath(m_out + "/deep/er");
        QTRY_VERIFY_WITH_TIMEOUT(shown(m_out + "/deep/er") && w->chosenFolderInSight(), 5000);
        QCOMPARE(w->dirPath(), m_out + "/deep/er");
        w->Unload();
    }

    // Folders that appear after the list has shown the chosen one, sorted before it, push it
    // down: the list brings it back into sight, selected.
    void theChosenFolderStaysInSightAsTheListFills()
    {
        // "zz" sorts after every "aNN" folder made below, so each new folder lands above it and
        // pushes it down.
        QDir().mkpath(m_out + "/zz");
        auto* w = creator("Field.db", "1");
        w->show();
        w->setDirPath(m_out + "/zz");
        QTRY_VERIFY_WITH_TIMEOUT(w->chosenFolderInSight(), 5000);
        // Zero-padded names a00 to a79 sort by name ahead of zz. Each arrives as a separate model
        // insertion after zz is already shown.
        for (int i = 0; i < 80; ++i)
            QDir().mkpath(m_out + QStringLiteral("/a%1").arg(i, 2, 10, QLatin1Char('0')));
        auto* model = qobject_cast<QFileSystemModel*>(w->dirList->model());
        // 81 rows is the 80 new folders plus zz. Waiting for all of them means the next check
        // comes after the last push.
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index(m_out)) == 81, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w->chosenFolderInSight(), 5000);
        // Not only at the end of a run of loads: it stays so.
        QTest::qWait(200);
        QVERIFY(w->chosenFolderInSight());
        QCOMPARE(model->filePath(w->dirList->currentIndex()), m_out + "/zz");
        // Picked by hand at the list's lower edge, as a user scrolls to it and clicks it.
        w->dirList->setCurrentIndex(model->index(m_out + "/a79"));
        w->dirList->setCurrentIndex(model->index(m_out + "/zz"));
        w->dirList->scrollTo(w->dirList->currentIndex(), QAbstractItemView::PositionAtBottom);
        // dirPath follows the current index of the list, so a hand-picked folder is where Create
        // writes.
        QCOMPARE(w->dirPath(), m_out + "/zz");
        w->cmdCreateRep_Click();
        QVERIFY(QFileInfo::exists(m_out + "/zz/Field.db"));
        // The line that names the file takes room from the list: the folder stays in sight.
        QVERIFY(w->lblStatus->text().startsWith("Replica creation complete: Field.db in "));
        // The completion text may wrap and shrink the list; polling gives the window time to
        // scroll the folder back into view.
        QTRY_VERIFY_WITH_TIMEOUT(w->chosenFolderInSight(), 5000);
        w->Unload();
    }

    // The chosen folder is removed (the stick pulled out) before Create: the list moving to
    // another folder does not send the replicas there; Create fails and adds no member.
    void aFolderGoneBeforeCreateFails()
    {
        // "beside" gives the list a neighbour it could move to once "gone" disappears.
        const QString gone = m_out + "/gone", beside = m_out + "/beside";
        QDir().mkpath(gone);
        QDir().mkpath(beside);
        auto* w = creator("KRV_Replica_field.db", "3");
        w->setDirPath(gone);
        w->show();
        auto* model = qobject_cast<QFileSystemModel*>(w->dirList->model());
        // Wait until the list really has "gone" current before removing it, so the removal is seen
        // as a change to a shown folder.
        QTRY_COMPARE_WITH_TIMEOUT(model->filePath(w->dirList->currentIndex()), gone, 5000);
        QVERIFY(QDir(gone).removeRecursively());
        // The list notices; no other folder is highlighted in its place, and the status says why.
        QTRY_COMPARE_WITH_TIMEOUT(w->lblStatus->text(), "The folder " + gone + " is gone.", 5000);
        QVERIFY(model->filePath(w->dirList->currentIndex()) != gone);
        QCOMPARE(w->dirList->selectionModel()->selectedIndexes(), QModelIndexList());
        QVERIFY(!w->chosenFolderInSight());
        // The chosen path outlives the folder, so Create still aims at "gone" and not at whatever
        // the list moved to.
        QCOMPARE(w->dirPath(), gone);
        // Opens a Synchronizer on the master and counts its replica set. Called before and after
        // to show that the set gained no member.
        auto members = [] {
            Varnock::Synchronizer s;
            s.setDatabaseName(gDbPath);
            return s.ReplicaSet()->Count();
        };
        const int before = members();
        w->cmdCreateRep_Click();
        QCOMPARE(w->lblStatus->text(), QString("Replica creation failed."));
        QVERIFY(m_master->install.read("err.log").contains("frmCreateReplica-Error creating Inspection Replica."));
        // Walks the whole install, journals included, for any "*.db*" file. Only the master krv.db
        // may be there after the failed run.
        QDirIterator files(m_master->install.folder(), {"*.db*"}, QDir::Files, QDirIterator::Subdirectories);
        QStringList made;
        while (files.hasNext())
            if (const QString f = files.next(); !f.endsWith("/krv.db"))
                made << f;
        QCOMPARE(made, QStringList());
        QCOMPARE(members(), before);
        // A failed run leaves Create usable for another try.
        QVERIFY(w->cmdCreateRep->isEnabled());
        // The stick back in: the folder is shown and chosen again.
        QDir().mkpath(gone);
        QTRY_VERIFY_WITH_TIMEOUT(w->chosenFolderInSight(), 5000);
        QCOMPARE(model->filePath(w->dirList->currentIndex()), gone);
        w->Unload();
    }

    // Several replicas: each is a member of the master's set, with the progress of the library
    // shown and both buttons disabled while the window works.
    void makesNumberedReplicas()
    {
        auto* w = creator("KRV_Replica_field.db", "3");
        w->show();
        Watch watch;
        // A zero-interval timer fires whenever the event loop runs, so it samples the window each
        // time the window lets events through during its blocking run.
        QTimer spy;
        spy.setInterval(0);
        connect(&spy, &QTimer::timeout, w, [&] {
            // Samples are taken only during the run; ticks before or after are ignored.
            if (!w->isMaking())
                return;
            const QString status = w->lblStatus->text();
            if (!status.isEmpty() && (watch.statuses.isEmpty() || watch.statuses.last() != status))
                watch.statuses << status;
            watch.buttonsEverEnabled |= w->cmdCreateRep->isEnabled() || w->cmdCancel->isEnabled();
            watch.maxTotal = std::max(watch.maxTotal, w->prgStatus->maximum());
            // Neither a second Create nor Escape does anything now.
            w->cmdCreateRep_Click();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        spy.start();
        // Blocks until all three replicas are made; the timer is stopped right after so it does
        // not sample the finished window.
        w->cmdCreateRep_Click();
        spy.stop();

        // The status names the first and last numbered file of the run and the folder.
        QCOMPARE(w->lblStatus->text(),
                 "Replica creation complete: KRV_Replica_field_1.db to KRV_Replica_field_3.db in " + m_out + ".");
        QVERIFY(w->prgStatus->isHidden());
        QVERIFY(w->cmdCreateRep->isEnabled() && w->cmdCancel->isEnabled());
        QCOMPARE(watch.statuses, (QStringList{"Creating replica 1 of 3", "Creating replica 2 of 3",
                                              "Creating replica 3 of 3"}));
        QVERIFY(!watch.buttonsEverEnabled);
        // A maximum above zero shows a real total from the library reached the bar at least once
        // during the run.
        QVERIFY(watch.maxTotal > 0);
        QVERIFY(m_prompt->calls.isEmpty());
        // Escape during the run did not close the window.
        QVERIFY(IsFormLoaded("frmCreateReplica"));

        QStringList ids;
        for (int i = 1; i <= 3; ++i) {
            const QString path = m_out + QStringLiteral("/KRV_Replica_field_%1.db").arg(i);
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            // Each numbered file carries a replica id of its own.
            ids << GetReplicaId(path);
            QVERIFY(!ids.last().isEmpty());
        }
        // With a count above 1, the unnumbered base name is never written.
        QVERIFY(!QFileInfo::exists(m_out + "/KRV_Replica_field.db"));
        ids.removeDuplicates();
        // After removing duplicates, three ids remain, so no two replicas share an id.
        QCOMPARE(ids.size(), 3);
        Varnock::Synchronizer s;
        s.setDatabaseName(gDbPath);
        QStringList members;
        // The set iterates as pairs whose second member is the replica; every new id must be among
        // them.
        for (const auto& r : *s.ReplicaSet())
            members << r.second->ReplicaID();
        for (const QString& id : ids)
            QVERIFY(members.contains(id));

        // After a finished run, Cancel closes the window.
        QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
        QVERIFY(!IsFormLoaded("frmCreateReplica"));
    }

    // Once a replica is made there is nothing to cancel: the buttons say what they now do, Close
    // closes the window. A failed attempt leaves them as they were.
    void oneReplicaTakesTheNameAsTyped()
    {
        // Spaces around the typed name are dropped: the file is Field.db.
        auto* w = creator("  Field.db ", "1");
        w->show();
        QCOMPARE(w->cmdCreateRep->text(), QStringLiteral("&Create"));
        QCOMPARE(w->cmdCancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(w->cmdCreateRep, Qt::LeftButton);
        QCOMPARE(w->lblStatus->text(), "Replica creation complete: Field.db in " + m_out + ".");
        QVERIFY(QFileInfo::exists(m_out + "/Field.db"));
        // After a success, the buttons' captions change to what they now do.
        QCOMPARE(w->cmdCreateRep->text(), QStringLiteral("Create &Another"));
        QCOMPARE(w->cmdCancel->text(), QStringLiteral("&Close"));
        QVERIFY(w->cmdCancel->isEnabled());
        // The longer new captions must fit: each button is at least as wide as its size hint, so
        // no text is clipped.
        for (QPushButton* b : {w->cmdCreateRep, w->cmdCancel})
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
        QVERIFY(!IsFormLoaded("frmCreateReplica"));
    }

    // Counts that are not a positive number.
    void countWithoutANumberMakesNothing_data()
    {
        QTest::addColumn<QString>("count");
        QTest::newRow("zero") << "0";
        QTest::newRow("text") << "many";
        QTest::newRow("empty") << "";
    }
    void countWithoutANumberMakesNothing()
    {
        QFETCH(QString, count);
        auto* w = creator("Field.db", count);
        w->cmdCreateRep_Click();
        // No prompt and no file: the run ends at once with the plain completion text.
        QCOMPARE(w->lblStatus->text(), QString("Replica creation complete."));
        // Only files are listed, so the folder's own entries do not count.
        QCOMPARE(QDir(m_out).entryList(QDir::Files), QStringList());
        w->Unload();
    }

    void nameMustEndInDb_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("upper case") << "Field.DB";
        QTest::newRow("old kind") << "Field.mdb";
        QTest::newRow("none") << "Field";
    }
    void nameMustEndInDb()
    {
        QFETCH(QString, name);
        auto* w = creator(name, "2");
        w->cmdCreateRep_Click();
        // Exactly one prompt, raised before anything is written.
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].title, QString("Invalid Extension"));
        QCOMPARE(m_prompt->calls[0].text,
                 QString("The replica file name must have a tunnel database file extension (*.db)\n"
                         "Please change your Replica filename to have this extension"));
        QCOMPARE(QDir(m_out).entryList(QDir::Files), QStringList());
        // No run started, so the status stays empty and the window is idle with Create enabled.
        QCOMPARE(w->lblStatus->text(), QString());
        QVERIFY(!w->isMaking() && w->cmdCreateRep->isEnabled());
        w->Unload();
    }

    void anExistingFileStopsTheRun()
    {
        // The 14 bytes of "someone else's" stand for a file the user owns, at the name the second
        // replica would take.
        writeFile(m_out + "/Field_2.db", "someone else's");
        auto* w = creator("Field.db", "3");
        w->cmdCreateRep_Click();
        QCOMPARE(m_prompt->messages(), QStringList{kExists});
        // The first replica is made before the clash is found.
        QVERIFY(!GetReplicaId(m_out + "/Field_1.db").isEmpty());
        // Still 14 bytes: the second file was not overwritten.
        QCOMPARE(QFile(m_out + "/Field_2.db").size(), qint64(14));
        // The run stops at the clash, so the third replica is never attempted.
        QVERIFY(!QFileInfo::exists(m_out + "/Field_3.db"));
        QVERIFY(!w->isMaking() && w->cmdCreateRep->isEnabled() && w->cmdCancel->isEnabled());
        w->Unload();
    }

    void aFailureIsLogged()
    {
        auto* w = creator("Field.db", "1");
        // A folder that does not exist, set directly and so bypassing the list.
        w->setDirPath(m_out + "/no/such/folder");
        w->cmdCreateRep_Click();
        QCOMPARE(w->lblStatus->text(), QString("Replica creation failed."));
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Error creating Inspection Replica.\nThe folder " + m_out + "/no/such/folder/ does not exist."});
        // The log line is prefixed with the window's name, the same form the other failure tests
        // search for.
        QVERIFY(m_master->install.read("err.log").contains("frmCreateReplica-Error creating Inspection Replica."));
        QVERIFY(!w->isMaking() && w->cmdCreateRep->isEnabled() && w->cmdCancel->isEnabled());
        w->Unload();
    }

    void anUnreadableDriveGoesBack()
    {
        auto* w = creator("Field.db", "1");
        // The drive shown before the change, which the window must return to.
        const QString drive = w->drvList->currentText();
        w->drvList->addItem(QStringLiteral("/no/such/volume"));
        w->drvList->setCurrentIndex(w->drvList->count() - 1);
        // The signal is emitted by hand because setCurrentIndex alone does not send activated,
        // which is what a user's choice sends.
        emit w->drvList->activated(w->drvList->count() - 1);
        QCOMPARE(w->drvList->currentText(), drive);
        // The folder also stays where it was, compared in cleaned form as dirPath returns it.
        QCOMPARE(w->dirPath(), QDir::cleanPath(m_out));
        w->Unload();
    }

    // Phase events carry a total of -1: the bars keep what they show.
    void progressWithoutATotalIsIgnored()
    {
        auto* c = new frmCreateReplica;
        auto* s = new frmSyncData;
        for (QProgressBar* bar : {c->prgStatus, s->prgStatus}) {
            // A known starting state (10 of 40) that ignored events must leave as it is.
            bar->setMaximum(40);
            bar->setValue(10);
        }
        bool cancel = false;
        // Passed by reference as the handlers take them; int32 to match their signatures.
        std::int32_t done = 2, total = -1;
        c->Synch_MakeReplicaProgress(done, total, cancel);
        s->Synch_SynchProgress(done, total, cancel);
        // A total of zero is ignored like -1, so neither can set a zero maximum or divide by it.
        total = 0;
        c->Synch_MakeReplicaProgress(done, total, cancel);
        s->Synch_SynchProgress(done, total, cancel);
        for (QProgressBar* bar : {c->prgStatus, s->prgStatus}) {
            QCOMPARE(bar->maximum(), 40);
            QCOMPARE(bar->value(), 10);
        }
        // A positive total is applied: both bars show 30 of 60.
        done = 30;
        total = 60;
        c->Synch_MakeReplicaProgress(done, total, cancel);
        s->Synch_SynchProgress(done, total, cancel);
        for (QProgressBar* bar : {c->prgStatus, s->prgStatus}) {
            QCOMPARE(bar->maximum(), 60);
            QCOMPARE(bar->value(), 30);
        }
        // Neither handler sets cancel on its own.
        QVERIFY(!cancel);
        c->Unload();
        s->Unload();
    }

    // ---------------------------------------------------------------- frmSyncData

    void aReplicaOfTheMasterIsExchanged()
    {
        auto* c = creator("Field.db", "1");
        c->cmdCreateRep_Click();
        c->Unload();
        const QString replica = m_out + "/Field.db";
        // From here, gConn and the Db helpers work on the replica, so the rating below is saved on
        // the field side.
        FieldComputer field(replica);
        field.activate();
        DbSaveRating(m_master->southYear, m_master->southPanels[1], 2, "4");
        // Back on the master before the exchange, so the check after it reads the office file.
        m_master->activate();

        auto* w = new frmSyncData;
        w->show();
        int maxTotal = 0;
        bool modal = true;
        QTimer spy;
        spy.setInterval(0);
        connect(&spy, &QTimer::timeout, w, [&] {
            maxTotal = std::max(maxTotal, w->prgStatus->maximum());
            // Application-modal while it works: no other window competes for the write lock.
            modal &= QApplication::activeModalWidget() == w && w->windowModality() == Qt::ApplicationModal;
            QTest::keyClick(w, Qt::Key_Escape);  // the window stays while it works
        });
        spy.start();
        // SYNCHRONIZE blocks for the whole exchange and returns true when it completes.
        QVERIFY(w->SYNCHRONIZE(replica));
        spy.stop();
        QVERIFY(IsFormLoaded("frmSyncData"));
        QVERIFY(modal);
        QVERIFY(w->isVisible());
        // After the exchange, modality is lifted, yet the window stays open and visible.
        QCOMPARE(w->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(w->conflicts(), 0);
        QVERIFY(maxTotal > 0);
        // The rating saved on the field computer now reads back from the master.
        QCOMPARE(DbGetRating(m_master->southYear, m_master->southPanels[1], 2), QString("4"));
        QVERIFY(m_prompt->calls.isEmpty());
        // The exchange writes a non-empty replica log in the install.
        QVERIFY(QFile(m_master->install.file(kReplicaLogName)).size() > 0);
        w->Unload();
        QVERIFY(!IsFormLoaded("frmSyncData"));
    }

    // Folders on the way are the user's own choice (a home or ~/.config moved to a bigger disk and
    // linked back): the settings store and a replica folder reached through a link work as without.
    void linksOnTheWayAreFollowed_data()
    {
        QTest::addColumn<bool>("storeLinked");
        QTest::addColumn<bool>("folderLinked");
        QTest::newRow("no link") << false << false;
        QTest::newRow("settings store through a link") << true << false;
        QTest::newRow("replica folder through a link") << false << true;
        QTest::newRow("both through links") << true << true;
    }
    void linksOnTheWayAreFollowed()
    {
        QFETCH(bool, storeLinked);
        QFETCH(bool, folderLinked);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath("disk/stick") && QDir(home.path()).mkpath("disk/config"));
        // "linked" is a symbolic link to "disk", so both names reach the same folders.
        QVERIFY(QFile::link(home.filePath("disk"), home.filePath("linked")));
        const QString top = home.filePath(storeLinked ? "linked" : "disk");
        const QByteArray registry = qgetenv("VARNOCK_REGISTRY");
        // The registry path goes through the link or not, depending on the row.
        qputenv("VARNOCK_REGISTRY", (top + "/config/Varnock/registry.db").toUtf8());
        // Restores the variable when the function returns, also when a failed check returns early.
        const auto restore = qScopeGuard([&] { qputenv("VARNOCK_REGISTRY", registry); });
        const QString folder = home.filePath(folderLinked ? "linked/stick" : "disk/stick");

        auto* c = creator("Field.db", "1");
        c->setDirPath(folder);
        c->cmdCreateRep_Click();
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(c->lblStatus->text(), "Replica creation complete: Field.db in " + folder + ".");
        c->Unload();
        // The registry is found at its real path whichever route was used to reach it.
        QVERIFY(QFileInfo(home.filePath("disk/config/Varnock/registry.db")).isFile());

        const QString replica = folder + "/Field.db";
        {
            FieldComputer field(replica);
            field.activate();
            DbSaveRating(m_master->southYear, m_master->southPanels[1], 2, "3");
        }
        m_master->activate();
        auto* w = new frmSyncData;
        QVERIFY(w->SYNCHRONIZE(replica));
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(DbGetRating(m_master->southYear, m_master->southPanels[1], 2), QString("3"));
        w->Unload();
    }

    // A settings store that cannot be made fails the run saying where and why.
    void anUnusableSettingsStoreIsNamed()
    {
        QTemporaryDir home;
        // A plain file named "config" stands where the store's folder must be made, so making
        // config/Varnock fails.
        QFile blocker(home.filePath("config"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray registry = qgetenv("VARNOCK_REGISTRY");
        const QString store = home.filePath("config/Varnock/registry.db");
        qputenv("VARNOCK_REGISTRY", store.toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("VARNOCK_REGISTRY", registry); });
        auto* c = creator("Field.db", "1");
        c->cmdCreateRep_Click();
        QCOMPARE(c->lblStatus->text(), QString("Replica creation failed."));
        QCOMPARE(m_prompt->messages().size(), 1);
        // The message names the store, the system's error text and the folder the user must be
        // able to write.
        QCOMPARE(m_prompt->messages()[0],
                 "Error creating Inspection Replica.\nThe synchronizer's settings store " + store +
                     " cannot be written (Not a directory). This user must be able to make and write files in the "
                     "folder " + home.filePath("config/Varnock") + ".");
        c->Unload();
    }

    // A pipe planted where SQLite keeps the replica's journal would hold the exchange in open() for
    // good: it is refused by name before the replica is read, never taken for a file of another set.
    void aPipeAtTheReplicasJournalIsNamed()
    {
        auto* c = creator("Field.db", "1");
        c->cmdCreateRep_Click();
        c->Unload();
        const QString replica = m_out + "/Field.db";
        // The SQLite rollback journal sits beside the database under this name.
        const QString pipe = replica + "-journal";
        // Mode 0600; a return value of 0 confirms the pipe was made.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto* w = new frmSyncData;
        w->show();
        QVERIFY(!w->SYNCHRONIZE(replica));
        ::unlink(QFile::encodeName(pipe).constData());
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY2(m_prompt->messages().first().contains(pipe + " is a named pipe") &&
                     m_prompt->messages().first().endsWith("Data synchronization was not performed."),
                 qPrintable(m_prompt->messages().first()));
        w->Unload();
    }

    // A replica is a file anyone can edit with any SQLite tool: its users and rights never reach the
    // master and are put back at the same exchange, while its inspection data still arrive.
    void aReplicaBringsNoRights_data()
    {
        QTest::addColumn<QString>("edit");
        // Rows with a "?" bind a fresh password hash as the only parameter; the others bind
        // nothing.
        QTest::addColumn<bool>("withHash");
        QTest::newRow("new user with Wizard rights")
            << "INSERT INTO login (Username, Password, Wizard, DataEntry) VALUES ('mallory', ?, 1, 1)" << true;
        QTest::newRow("raised rights") << "UPDATE login SET Wizard = 1 WHERE Username = 'clerk'" << false;
        QTest::newRow("replaced password hash") << "UPDATE login SET Password = ? WHERE Username = 'admin'" << true;
        QTest::newRow("emptied users table") << "DELETE FROM login" << false;
    }
    void aReplicaBringsNoRights()
    {
        QFETCH(QString, edit);
        QFETCH(bool, withHash);
        // Users are added on the master before the replica is made, so the replica starts with the
        // same table.
        DbAddUser("admin", "secret12", true, true);
        DbAddUser("clerk", "clerk123", false, true);
        auto* c = creator("Field.db", "1");
        c->cmdCreateRep_Click();
        c->Unload();
        const QString replica = m_out + "/Field.db";
        // The master's table just after the replica is made, to prove below that the edit really
        // changed the replica.
        const QStringList before = users();

        FieldComputer field(replica);
        field.activate();
        // The edit goes straight to the replica's table through gConn, outside the program's own
        // user functions.
        gConn.exec(edit, withHash ? QVariantList{HashPassword("intruder")} : QVariantList{});
        DbSaveRating(m_master->southYear, m_master->southPanels[1], 2, "4");
        QVERIFY(users() != before);
        // The office changes a user meanwhile; that change goes out to the field.
        m_master->activate();
        // A change made on the master meanwhile, which the exchange must carry to the field.
        DbSetUserRights("clerk", false, false);
        const QStringList office = users();

        // A second exchange shows that the refusal and the restore hold and are not undone by a
        // later run.
        for (int exchange = 0; exchange < 2; ++exchange) {
            auto* w = new frmSyncData;
            QVERIFY(w->SYNCHRONIZE(replica));
            w->Unload();
            QCOMPARE(users(), office);
            // At least one user with Wizard rights remains, including after the row that empties
            // the table.
            QVERIFY(DbAnyWizard());
            bool wizard = false, dataEntry = false;
            // Neither the added user nor the replaced hash can log on to the master.
            QVERIFY(DbCheckLogon("mallory", "intruder", wizard, dataEntry) != LogonStatus::LoggedOn);
            QVERIFY(DbCheckLogon("admin", "intruder", wizard, dataEntry) != LogonStatus::LoggedOn);
            QCOMPARE(DbCheckLogon("admin", "secret12", wizard, dataEntry), LogonStatus::LoggedOn);
            QVERIFY(wizard);
            // The inspection data of the same replica did arrive.
            QCOMPARE(DbGetRating(m_master->southYear, m_master->southPanels[1], 2), QString("4"));
            // The refused change is kept where it can be looked at, once.
            QVERIFY(gConn.query("SELECT count(*) AS n FROM repl_conflicts WHERE tbl = 'login'").toInt(0, "n") >= 1);
        }
        QVERIFY(m_prompt->calls.isEmpty());
        // Back on the field computer: its table now equals the office's, so the edit was put back
        // there as well.
        field.activate();
        QCOMPARE(users(), office);
        QVERIFY(gConn.query("SELECT count(*) AS n FROM repl_conflicts WHERE tbl = 'login'").toInt(0, "n") >= 1);
        m_master->activate();
    }

    // A replica made onto a full stick fails saying so under its sentence; nothing is left on the
    // stick and the set gains no member.
    void aFullStickIsNamed()
    {
        const QByteArray stick = QFile::encodeName(m_out);
        // Mounts a 64 KiB tmpfs over the output folder; this needs root, so the test is skipped
        // elsewhere.
        if (::mount("tmpfs", stick.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small file system cannot be mounted here (needs root)");
        // Detaches the mount on every exit from the function, failed checks included.
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{stick};
        // The master is larger than the mount, so a copy of it cannot fit.
        QVERIFY(QFileInfo(gDbPath).size() > 64 * 1024);
        auto members = [] {
            Varnock::Synchronizer s;
            s.setDatabaseName(gDbPath);
            return s.ReplicaSet()->Count();
        };
        const int before = members();
        auto* w = creator("Field.db", "1");
        w->cmdCreateRep_Click();
        QCOMPARE(w->lblStatus->text(), QString("Replica creation failed."));
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Error creating Inspection Replica.\nThe disk that holds " + m_out + "/Field.db is full."});
        // Hidden entries are listed too, so a leftover journal or temporary file would also fail
        // the check.
        QCOMPARE(QDir(m_out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // The failed run added no member to the set.
        QCOMPARE(members(), before);
        w->Unload();
    }

    // A replica made while the office file's own disk is full fails naming the office file's disk,
    // not the stick's: at making the office file replicable (its first replica) and at entering the
    // new member (a later one). The office file stays byte for byte, nothing is left on either disk.
    void aFullOfficeDiskIsNamed_data()
    {
        // Whether the master already has a replica id before the disk fills.
        QTest::addColumn<bool>("replicable");
        QTest::newRow("making the office file replicable") << false;
        QTest::newRow("entering the new member") << true;
    }
    void aFullOfficeDiskIsNamed()
    {
        QFETCH(bool, replicable);
        QStringList made;
        // For the second row, a first replica is made before the move, so the master already has
        // an id.
        if (replicable) {
            auto* first = creator("First.db", "1");
            first->cmdCreateRep_Click();
            QCOMPARE(first->lblStatus->text(), "Replica creation complete: First.db in " + m_out + ".");
            first->Unload();
            made << "First.db";
        }
        // A small disk sized to the master plus 256 KiB, which leaves room for the copy.
        SmallDisk office(QFileInfo(gDbPath).size() + 256 * 1024);
        if (!office.isMounted())
            QSKIP(qPrintable(office.why()));
        const QString db = office.file("krv.db");
        // The connection is closed before the copy and reopened on the copy. gDbPath then points
        // there, so the window works on the office file on the small disk.
        gConn.close();
        QVERIFY(QFile::copy(gDbPath, db));
        gConn.open(db);
        gDbPath = db;
        const QString id = GetReplicaId(db);
        // The copy has an id only in the row that made a first replica.
        QCOMPARE(id.isEmpty(), !replicable);
        QVERIFY(office.fill(0));
        // Snapshot taken after the disk is full; the failed run must leave exactly these bytes.
        const QByteArray before = ReadFileBytes(db);

        auto* w = creator("Field.db", "1");
        w->cmdCreateRep_Click();
        QCOMPARE(w->lblStatus->text(), QString("Replica creation failed."));
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Error creating Inspection Replica.\nThe disk that holds " + db + " is full."});
        w->Unload();
        gConn.close();
        QCOMPARE(ReadFileBytes(db), before);
        // The id is unchanged: empty when the master was not yet replicable, the earlier one
        // otherwise.
        QCOMPARE(GetReplicaId(db), id);
        // Only the filler and the office file remain, with no journal or temporary file.
        QCOMPARE(QDir(office.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "krv.db"}));
        // Either empty or just First.db from before the disk filled.
        QCOMPARE(QDir(m_out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), made);
        // The log keeps one record of two lines for it.
        const QString log = QString::fromUtf8(m_master->install.read("err.log"));
        // The message's line break is written as a space in the log, and the record's second line
        // follows after CR LF and a tab.
        QVERIFY2(log.contains("frmCreateReplica-Error creating Inspection Replica. The disk that holds " + db +
                              " is full.\r\n\t"),
                 qPrintable(log));
        // Reactivates the master; gConn was closed above.
        m_master->activate();
    }

    void aFileOutsideTheSetIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("plain database") << "plain" << false;
        QTest::newRow("replica of another set") << "other set" << false;
        // Cut short on the way, or no database at all: damaged, never foreign.
        QTest::newRow("replica cut short") << "cut" << true;
        QTest::newRow("text file") << "text" << true;
    }
    void aFileOutsideTheSetIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, damaged);
        // Only the "other set" row makes a replica of the other database.
        const bool otherSet = kind == "other set";
        // The master must be replicable for the set to exist.
        auto* c = creator("Field.db", "1");
        c->cmdCreateRep_Click();
        c->Unload();
        const QString other = m_out + "/other.db";
        // A standalone database made outside the master's set.
        QVERIFY(CreateTunnelDatabase(other));
        QString target = other;
        if (otherSet) {
            Varnock::Synchronizer s;
            s.setDatabaseName(other);
            s.setRunning(true);
            target = m_out + "/other_replica.db";
            // A replica of the other database, and so a member of a different set.
            s.MakeReplica(target);
            s.setRunning(false);
        }
        if (kind == "cut") {
            target = m_out + "/Field.db";
            QFile cut(target);
            // Halves the master's real replica, so a file that once belonged to the set is seen as
            // damaged, not foreign.
            QVERIFY(cut.resize(cut.size() / 2));
        } else if (kind == "text") {
            target = m_out + "/notes.db";
            QFile text(target);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("Minutes of the meeting\n");
        }
        auto* w = new frmSyncData;
        QVERIFY(!w->SYNCHRONIZE(target));
        QCOMPARE(m_prompt->messages(),
                 QStringList{damaged ? "The replica file " + target
                                           + " is damaged (cut short or not a database); nothing was exchanged."
                                     : kNotMember});
        // Shown as a warning under the application's title.
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Warning);
        QCOMPARE(m_prompt->calls[0].title, kAppTitle);
        w->Unload();
    }

    // The master is a member of its own set; the exchange with itself is refused, and the
    // window says so by its result.
    void theMasterItselfFails()
    {
        auto* c = creator("Field.db", "1");
        c->cmdCreateRep_Click();
        c->Unload();
        auto* w = new frmSyncData;
        // The master's own path as the replica.
        QVERIFY(!w->SYNCHRONIZE(gDbPath));
        // No message box: the refusal shows only in the false result and the log entry.
        QVERIFY(m_prompt->calls.isEmpty());
        QVERIFY(m_master->install.read("err.log").contains("frmSyncData-"));
        w->Unload();
    }
};

KRV_TEST_MAIN_WITH_OWN_MOUNTS(TstReplicas)
#include "tst_replicas.moc"
