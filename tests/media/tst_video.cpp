// The clip attachment window: the two lists, attaching and detaching clips, copying a clip
// in from elsewhere, and what reaches the database and the folder.
#include "db.h"
#include "dbinventory.h"
#include "fixtures.h"
#include "forms.h"
#include "frmDataInputCalls.h"
#include "frmVideo.h"
#include "frmVideo_player.h"
#include "playererror.h"
#include "mediaforms.h"
#include "modkrv.h"
#include "otherprogram.h"
#include "pipewatch.h"
#include "scriptedprompt.h"
#include "testinstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QVideoWidget>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {
// Panel and element that every test works on. init inserts panel 7 with number 1 and name N-01 and
// links element 3 to it. row() writes both values into the expected Videos row.
constexpr qint32 kPanel = 7;
constexpr qint32 kElement = 3;

// Returns the entries in display order, so comparing the result also checks how the window sorts
// them; "Crown.AVI" comes before "portal.avi".
QStringList texts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Clicks an entry as a user would.
void clickEntry(QListWidget* list, const QString& text)
{
    // The text must match exactly one entry, otherwise the test fails and names it. The click
    // lands on the centre of the entry's rectangle in the viewport, so the list's own mouse
    // handling changes the current item and emits its signals as a real click would. The last
    // check confirms that the click hit that entry.
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(text));
    const QRect r = list->visualItemRect(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(list->currentItem(), found[0]);
}

// Opening for writing only truncates an existing file, so a test can overwrite a clip with new
// content. A failed open fails the test.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as an empty array, so a missing copy fails the comparison
// instead of stopping the run.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Each test starts from a fresh install built in init: one tunnel, period, panel and element, plus
// a video folder holding two clips and one text file. A scripted prompt records every dialog and
// answers as told. cleanup deletes every loaded form and the install afterwards.
class TestVideo : public QObject {
    Q_OBJECT

    std::unique_ptr<TestInstall> m_install;
    // Records every message box and file dialog the window raises. Tests queue answers and texts
    // on it beforehand and read its calls and messages afterwards.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    qint32 m_tunnel = 0;
    qint32 m_period = 0;
    // Ends with a slash, so names are appended directly and messages quoting the folder include
    // that slash.
    QString m_folder;   // the period's video folder
    QString m_outside;  // a folder of clips elsewhere

    // Lists every Videos row, whatever the element, sorted by file and then element so the order
    // is fixed.
    QStringList rows()
    {
        return Rows(QStringLiteral("SELECT PanelID, ElementID, VideoFile, InspectionID, Posted FROM Videos "
                                   "ORDER BY VideoFile, ElementID"));
    }
    // Builds one row as rows() returns it for an unposted clip. For example, row("portal.avi") is
    // "7|3|portal.avi|P|0", where P is the period made in init; the element defaults to kElement.
    QString row(const QString& file, qint32 element = kElement)
    {
        return QStringLiteral("%1|%2|%3|%4|0").arg(kPanel).arg(element).arg(file).arg(m_period);
    }
    // Loads the window with panel, tunnel, element and period as rating entry would. The caller
    // does not delete it, because cleanup deletes every loaded form.
    frmVideo* open()
    {
        auto* w = new frmVideo;
        w->LoadForm(kPanel, m_tunnel, kElement, m_period);
        return w;
    }
    // The negative lookahead keeps names that do not end in .avi in any case, which leaves
    // notes.txt in init's folder. Hidden files are listed too, and folders are excluded, so a
    // folder in the folder is never counted.
    QStringList leftovers() const
    {
        // Anything besides the clips themselves: a temporary copy left behind.
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(
            QRegularExpression(QStringLiteral("^(?!.*\\.avi$)"), QRegularExpression::CaseInsensitiveOption));
    }

private slots:
    // The install is made first because the fixtures and both folder paths are built under it. The
    // video folder follows the tunnel name and the period's year, as in Data/North
    // Bore/2024/video/.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        FixtureSystem();
        m_tunnel = FixtureTunnel(QStringLiteral("North Bore"));
        FixtureElement(kElement, QStringLiteral("Lining"));
        m_period = FixturePeriod(m_tunnel, 2024);
        gConn.exec(QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (?, ?, 1, 'N-01')"),
                   {kPanel, m_tunnel});
        gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, ?)"), {kPanel, kElement});
        m_folder = m_install->file(QStringLiteral("Data/North Bore/2024/video/"));
        QVERIFY(QDir().mkpath(m_folder));
        m_outside = m_install->file(QStringLiteral("camera/"));
        QVERIFY(QDir().mkpath(m_outside));
        // Two clips with differently cased extensions and one non-clip: the listing expects both
        // clips and not notes.txt.
        writeFile(m_folder + QStringLiteral("portal.avi"), "portal");
        writeFile(m_folder + QStringLiteral("Crown.AVI"), "crown");
        writeFile(m_folder + QStringLiteral("notes.txt"), "not a clip");
    }
    // Forms are deleted before the prompt and the install are reset, so no window outlives the
    // test that opened it.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            delete w;
        m_prompt.reset();
        m_install.reset();
    }

    // portal.avi is attached to this element and Crown.AVI to the next one. The file list shows
    // every clip in the folder, while the selected list shows only this element's. Nothing plays,
    // and both buttons stay disabled until an entry is chosen.
    void loadListsTheFolderAndTheElementsClips()
    {
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("portal.avi"));
        FixtureClip(kPanel, kElement + 1, m_period, QStringLiteral("Crown.AVI"));  // another element's
        QPointer<frmVideo> w = open();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->objectName(), QStringLiteral("frmVideo"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Video"));
        QCOMPARE(texts(w->fileVideos), (QStringList{QStringLiteral("Crown.AVI"), QStringLiteral("portal.avi")}));
        QCOMPARE(texts(w->lstSelected), QStringList{QStringLiteral("portal.avi")});
        QVERIFY(!w->cmdStore->isEnabled());
        QVERIFY(!w->cmdRemove->isEnabled());
        QVERIFY(w->Media->file().isEmpty());
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // The folder comes with the inspection year; this window reports it and never makes it.
    void missingFolderIsReportedAndNotMade()
    {
        // Removing the folder before LoadForm makes the load fail. The window must show one
        // critical message quoting the full path, unload itself and leave the folder absent.
        // QPointer turns null if the window deletes itself, which the visibility check allows.
        QVERIFY(QDir(m_folder).removeRecursively());
        QPointer<frmVideo> w = new frmVideo;
        w->LoadForm(kPanel, m_tunnel, kElement, m_period);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Unable to locate video directory: ") + m_folder});
        QVERIFY(m_folder.endsWith(QStringLiteral("/video/")));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Corvane Quorrel"));
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Critical);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmVideo")));
        QVERIFY(!w || !w->isVisible());
        QVERIFY(!QFileInfo::exists(m_folder));
    }

    void clicksOpenTheClipAndEnableTheirButton()
    {
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("portal.avi"));
        QPointer<frmVideo> w = open();
        // Choosing in the file list loads that clip into the player by its absolute path and
        // enables Store only; Remove waits for a choice in the selected list.
        clickEntry(w->fileVideos, QStringLiteral("Crown.AVI"));
        QCOMPARE(w->Media->file(), m_folder + QStringLiteral("Crown.AVI"));
        QCOMPARE(w->Media->source(), QUrl::fromLocalFile(m_folder + QStringLiteral("Crown.AVI")));
        QVERIFY(w->cmdStore->isEnabled());
        QVERIFY(!w->cmdRemove->isEnabled());

        clickEntry(w->lstSelected, QStringLiteral("portal.avi"));
        QCOMPARE(w->Media->source(), QUrl::fromLocalFile(m_folder + QStringLiteral("portal.avi")));
        QVERIFY(w->cmdRemove->isEnabled());

        // The keyboard moves the choice as a click does; a click on the chosen entry plays it again.
        w->fileVideos->setFocus();
        // Crown.AVI is the first entry, so Down moves to portal.avi, and the player follows the
        // change of current row.
        QTest::keyClick(w->fileVideos, Qt::Key_Down);
        QCOMPARE(w->Media->file(), m_folder + QStringLiteral("portal.avi"));
        // Clearing the player first shows that a click on the entry that is already current loads
        // the clip again rather than being ignored.
        w->Media->setFile(QString(), false);
        clickEntry(w->fileVideos, QStringLiteral("portal.avi"));
        QCOMPARE(w->Media->file(), m_folder + QStringLiteral("portal.avi"));

        // Once enabled, they stay so.
        w->fileVideos->setCurrentRow(-1);
        w->lstSelected->setCurrentRow(-1);
        QVERIFY(w->cmdStore->isEnabled() && w->cmdRemove->isEnabled());
    }

    // The caption takes the clip's name without its extension: tunnel3.avi gives "Video -
    // tunnel3".
    void openedStreamNamesTheWindow()
    {
        writeFile(m_folder + QStringLiteral("tunnel3.avi"), "t3");
        QPointer<frmVideo> w = open();
        clickEntry(w->fileVideos, QStringLiteral("tunnel3.avi"));
        // The player reports the opened stream; no decoder is needed for the caption.
        emit w->Media->streamOpened();
        QCOMPARE(w->windowTitle(), QStringLiteral("Video - tunnel3"));
    }

    // A clip that cannot be played shows the player's error where its picture would be, not
    // a black picture; the next clip clears it.
    void unplayableClipShowsTheError()
    {
        // The clip files hold a few bytes of text, so the player reports an error for portal.avi.
        // awaitPlayError waits for it, and showsError checks that it is displayed. After switching
        // to Crown.AVI, the old text must be gone: either there is no error yet or the error is
        // Crown.AVI's own. No message box is raised.
        QPointer<frmVideo> w = open();
        clickEntry(w->fileVideos, QStringLiteral("portal.avi"));
        awaitPlayError(w->Media);
        QVERIFY(w->Media->errorText().startsWith(QStringLiteral("portal.avi cannot be played: ")));
        QVERIFY(showsError(w->Media));
        clickEntry(w->fileVideos, QStringLiteral("Crown.AVI"));
        QVERIFY(w->Media->errorText().isEmpty() || w->Media->errorText().startsWith(QStringLiteral("Crown.AVI")));
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void storeAttachesOnce()
    {
        QPointer<frmVideo> w = open();
        clickEntry(w->fileVideos, QStringLiteral("portal.avi"));
        // The first Store writes one unposted row for this element and period and adds the name to
        // the selected list without a message.
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(rows(), QStringList{row(QStringLiteral("portal.avi"))});
        QCOMPARE(texts(w->lstSelected), QStringList{QStringLiteral("portal.avi")});
        QVERIFY(m_prompt->calls.isEmpty());

        // portal.avi stays chosen, so a second Store finds it already attached and only informs
        // the user; neither the table nor the list gains a duplicate.
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("This file has already been selected.")});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Add Video Clip"));
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Information);
        QCOMPARE(rows(), QStringList{row(QStringLiteral("portal.avi"))});
        QCOMPARE(w->lstSelected->count(), 1);
    }

    // A clip attached after another program removed what it belongs to: nothing is
    // written and the user is told what is gone.
    void storeIntoARemovedCell_data()
    {
        // Each row empties one table through the sqlite shell, outside the open window, and names
        // the text expected for what is gone. For example, emptying Panels gives "The panel N-01
        // was removed by another user; nothing was saved for it."
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("gone");
        QTest::newRow("period") << "DELETE FROM InspectionPeriod" << "The inspection period 2024";
        QTest::newRow("panel") << "DELETE FROM Panels" << "The panel N-01";
        QTest::newRow("element") << "DELETE FROM PanelElements" << "The element Lining of panel N-01";
    }
    void storeIntoARemovedCell()
    {
        QFETCH(QString, sql);
        QFETCH(QString, gone);
        QPointer<frmVideo> w = open();
        // The window is loaded first, so its lists still show the cell that the shell then
        // removes.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), sql), QString());
        clickEntry(w->fileVideos, QStringLiteral("portal.avi"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{gone + " was removed by another user; nothing was saved for it."});
        QVERIFY(rows().isEmpty());
        QCOMPARE(w->lstSelected->count(), 0);
    }

    void storeAndRemoveWithoutSelectionAsk()
    {
        QPointer<frmVideo> w = open();
        // Both buttons start disabled, and a click on a disabled button does nothing, so the slots
        // are called directly to reach the no-selection messages, each titled after its action.
        w->cmdStore_Click();
        w->cmdRemove_Click();
        QCOMPARE(m_prompt->messages(),
                 (QStringList{QStringLiteral("You must select a video from the Available Videos list."),
                              QStringLiteral("You must select a video from the Selected Videos list.")}));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Store Video"));
        QCOMPARE(m_prompt->calls[1].title, QStringLiteral("Remove Video"));
        QVERIFY(rows().isEmpty());
    }

    void removeDetachesAfterYesAndKeepsTheFile()
    {
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("portal.avi"));
        QPointer<frmVideo> w = open();
        clickEntry(w->lstSelected, QStringLiteral("portal.avi"));

        // The first removal is answered No: the question names the clip, offers Yes and No with
        // Yes as the default, and the row stays.
        m_prompt->answer(MsgAnswer::No);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(),
                 QStringList{QStringLiteral("Are you sure you want to remove portal.avi from this element?")});
        QCOMPARE(m_prompt->calls[0].buttons, MsgButtons::YesNo);
        QCOMPARE(m_prompt->calls[0].defaultButton, MsgAnswer::Yes);
        QCOMPARE(rows().size(), 1);

        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        // Yes deletes the row and the entry, but the clip stays in the folder and in the player,
        // so it can be attached again from the file list.
        QVERIFY(rows().isEmpty());
        QVERIFY(texts(w->lstSelected).isEmpty());
        QVERIFY(QFileInfo::exists(m_folder + QStringLiteral("portal.avi")));
        QCOMPARE(w->Media->source(), QUrl::fromLocalFile(m_folder + QStringLiteral("portal.avi")));

        // Attached again from the file list.
        clickEntry(w->fileVideos, QStringLiteral("portal.avi"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(rows(), QStringList{row(QStringLiteral("portal.avi"))});
    }

    // Another user removed the clip shown and attached another meanwhile: the removal touches
    // only the clip shown, says it was gone already, and the other user's clip stays.
    void aClipRemovedMeanwhileIsTold()
    {
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("portal.avi"));
        QPointer<frmVideo> w = open();
        // After the window loads, the shell replaces every Videos row with one for Crown.AVI on
        // the same element, so the window still lists portal.avi. The removal still asks first,
        // then reports portal.avi as already gone, deletes nothing else and drops the stale entry.
        QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                QStringLiteral("DELETE FROM Videos; INSERT INTO Videos (PanelID, ElementID, VideoFile, "
                                               "InspectionID) VALUES (%1, %2, 'Crown.AVI', %3)")
                                    .arg(kPanel)
                                    .arg(kElement)
                                    .arg(m_period)),
                 QString());
        clickEntry(w->lstSelected, QStringLiteral("portal.avi"));
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(),
                 (QStringList{QStringLiteral("Are you sure you want to remove portal.avi from this element?"),
                              QStringLiteral("The video clip portal.avi was removed after you "
                                             "opened it (by another user or a synchronisation).")}));
        QCOMPARE(rows(), QStringList{row(QStringLiteral("Crown.AVI"))});
        QVERIFY(texts(w->lstSelected).isEmpty());
    }

    // A quote in a file name is a name like any other.
    void quotedNameIsStoredAndRemoved()
    {
        // Store writes the row with the apostrophe intact, and Remove finds and deletes that same
        // row.
        const QString name = QStringLiteral("crew's walk.avi");
        writeFile(m_folder + name, "walk");
        QPointer<frmVideo> w = open();
        clickEntry(w->fileVideos, name);
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(rows(), QStringList{row(name)});
        clickEntry(w->lstSelected, name);
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QVERIFY(rows().isEmpty());
    }

    void browseCopiesInAndAttaches()
    {
        const QString source = m_outside + QStringLiteral("shaft.avi");
        writeFile(source, "shaft clip");
        // A fixed modification time is set on the source so the copy's time can be compared; the
        // copy must keep it.
        const QDateTime taken(QDate(2021, 3, 4), QTime(5, 6, 7));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(taken, QFileDevice::FileModificationTime));
        }
        QPointer<frmVideo> w = open();
        // Answers are used in order: the file dialog returns source, and the copy question is
        // answered Yes.
        m_prompt->answerText(source);
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);

        QCOMPARE(m_prompt->calls[0].kind, PromptCall::OpenFile);
        // Where the user last picked a clip, else home.
        QCOMPARE(m_prompt->calls[0].initial, QDir::homePath());
        QCOMPARE(m_prompt->calls[0].filter, QStringLiteral("Video Files (*.avi *.AVI)"));
        // The copy question joins its two sentences with a carriage return; the confirmation
        // follows once the clip is stored.
        QCOMPARE(m_prompt->messages(),
                 (QStringList{QStringLiteral("This file must be copied to the application data path to be "
                                             "associated with this tunnel.\rContinue with copy and store video?"),
                              QStringLiteral("The video has been stored.")}));
        QCOMPARE(m_prompt->calls[1].title, QStringLiteral("Warning!"));
        QCOMPARE(m_prompt->calls[1].defaultButton, MsgAnswer::Yes);
        // The copy must have the same bytes and time, and the source must still be in place. There
        // must be a row for shaft.avi, the name must be in both lists, and no other file may be
        // left beside the clips.
        const QString copy = m_folder + QStringLiteral("shaft.avi");
        QCOMPARE(readFile(copy), QByteArray("shaft clip"));
        QCOMPARE(QFileInfo(copy).lastModified(), taken);
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(rows(), QStringList{row(QStringLiteral("shaft.avi"))});
        QVERIFY(texts(w->fileVideos).contains(QStringLiteral("shaft.avi")));
        QCOMPARE(texts(w->lstSelected), QStringList{QStringLiteral("shaft.avi")});
        QCOMPARE(leftovers(), QStringList{QStringLiteral("notes.txt")});
        // The next Browse opens where this clip was picked.
        m_prompt->calls.clear();
        m_prompt->answerCancel();
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(m_prompt->calls[0].initial, QFileInfo(source).absolutePath());
    }

    // Another user renames the tunnel, its folder with it, while this user answers a dialog of
    // Browse: the clip goes into the folder of the name as it stands when it is stored.
    void browseWhileAnotherUserRenamesTheTunnel_data()
    {
        QTest::addColumn<QString>("renamedAt");  // the title of the dialog answered while the rename runs
        QTest::newRow("at the file dialog") << "Open";
        QTest::newRow("at the copy question") << "Warning!";
    }
    void browseWhileAnotherUserRenamesTheTunnel()
    {
        QFETCH(QString, renamedAt);
        const QString source = m_outside + QStringLiteral("shaft.avi");
        writeFile(source, "shaft clip");
        QPointer<frmVideo> w = open();
        bool renamed = false;
        // The handler runs on each prompt the window raises. On the first call whose title
        // matches, it renames the tunnel and its folder from North Bore to South Bore, and only
        // once.
        m_prompt->handler = [&](const PromptCall& call) -> QVariant {
            if (!renamed && call.title == renamedAt) {
                renamed = true;
                const SaveOutcome out = RenameTunnelAndFolder(m_tunnel, QStringLiteral("North Bore"),
                                                              QStringLiteral("North Bore"), QStringLiteral("South Bore"));
                if (!out.saved())
                    qWarning("the rename was not saved");
            }
            return {};
        };
        m_prompt->answerText(source);
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        // The handler captures locals by reference, so it is cleared before the test returns.
        m_prompt->handler = nullptr;

        QVERIFY(renamed);
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("The video has been stored."));
        // Whichever dialog the rename came at, the clip must land in the South Bore folder, which
        // GetVideoFolder now returns and the window uses, and the North Bore folder must be gone.
        const QString folder = m_install->file(QStringLiteral("Data/South Bore/2024/video/"));
        QCOMPARE(GetVideoFolder(m_tunnel, m_period), folder);
        QCOMPARE(readFile(folder + QStringLiteral("shaft.avi")), QByteArray("shaft clip"));
        QVERIFY(!QFileInfo::exists(m_install->file(QStringLiteral("Data/North Bore"))));
        QCOMPARE(rows(), QStringList{row(QStringLiteral("shaft.avi"))});
        QCOMPARE(w->VideoFolder(), folder);
        QVERIFY(texts(w->fileVideos).contains(QStringLiteral("shaft.avi")));
        QCOMPARE(texts(w->lstSelected), QStringList{QStringLiteral("shaft.avi")});
    }

    void browseCancelledOrDeclinedChangesNothing()
    {
        const QString source = m_outside + QStringLiteral("shaft.avi");
        writeFile(source, "shaft clip");
        QPointer<frmVideo> w = open();
        // late.avi appears after the window has loaded, so it shows only once the file list is
        // read again.
        writeFile(m_folder + QStringLiteral("late.avi"), "late");

        // Cancel: only the file list is read again.
        m_prompt->answerCancel();
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QVERIFY(texts(w->fileVideos).contains(QStringLiteral("late.avi")));

        // Choosing a file but declining the copy copies nothing and writes no row. That question
        // is the only message from either click.
        m_prompt->answerText(source);
        m_prompt->answer(MsgAnswer::No);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("shaft.avi")));
        QVERIFY(rows().isEmpty());
        QCOMPARE(m_prompt->count(PromptCall::Message), 1);
    }

    // A clip already in the folder is attached from the file list: nothing is asked.
    void browseToTheFolderItselfDoesNothing()
    {
        // portal.avi already lies in the video folder, so picking it raises no question and writes
        // no row. late.avi not showing proves the file list was not read again, unlike on Cancel.
        QPointer<frmVideo> w = open();
        writeFile(m_folder + QStringLiteral("late.avi"), "late");
        m_prompt->answerText(m_folder + QStringLiteral("portal.avi"));
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(m_prompt->count(PromptCall::Message), 0);
        QVERIFY(rows().isEmpty());
        QVERIFY(!texts(w->fileVideos).contains(QStringLiteral("late.avi")));
    }

    // Cameras restart their numbering: a browsed clip whose name is in use never replaces
    // that file. Other content goes under a free name; the same content is used as it lies.
    void browseToANameInUse_data()
    {
        QTest::addColumn<qint32>("owner");       // the element whose row names the clip
        QTest::addColumn<QByteArray>("content"); // of the browsed clip
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("attached"); // this element's clips afterwards
        const QString stored = QStringLiteral("The video has been stored.");
        // MOV0001.avi in the folder holds "first card". Browsing to a MOV0001.avi holding "second
        // card" copies it as "MOV0001 (2).avi", while one holding "first card" reuses the existing
        // file. The browse is refused, with the last row's message, only when this element already
        // has that same file.
        QTest::newRow("another element's clip, other content")
            << qint32(kElement + 1) << QByteArray("second card") << stored << QStringList{"MOV0001 (2).avi"};
        QTest::newRow("another element's clip, same content")
            << qint32(kElement + 1) << QByteArray("first card") << stored << QStringList{"MOV0001.avi"};
        QTest::newRow("this element's clip, other content")
            << qint32(kElement) << QByteArray("second card") << stored << QStringList{"MOV0001.avi", "MOV0001 (2).avi"};
        QTest::newRow("this element's clip, same content")
            << qint32(kElement) << QByteArray("first card")
            << QStringLiteral("This video has already been added to the photo list.") << QStringList{"MOV0001.avi"};
    }
    void browseToANameInUse()
    {
        QFETCH(qint32, owner);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(QStringList, attached);
        // The stored file and its row are made before the window opens; owner decides whether this
        // element already has the name.
        writeFile(m_folder + QStringLiteral("MOV0001.avi"), "first card");
        FixtureClip(kPanel, owner, m_period, QStringLiteral("MOV0001.avi"));
        const QString source = m_outside + QStringLiteral("MOV0001.avi");
        writeFile(source, content);
        QPointer<frmVideo> w = open();
        m_prompt->answerText(source);
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(m_prompt->messages().last(), message);
        // The existing file is never overwritten; a second file appears only when the content
        // differs.
        QCOMPARE(readFile(m_folder + QStringLiteral("MOV0001.avi")), QByteArray("first card"));
        const bool copied = content != "first card";
        QCOMPARE(QFileInfo::exists(m_folder + QStringLiteral("MOV0001 (2).avi")), copied);
        if (copied)
            QCOMPARE(readFile(m_folder + QStringLiteral("MOV0001 (2).avi")), content);
        // ORDER BY rowid gives insertion order, so in the "this element's clip, other content" row
        // the fixture's MOV0001.avi comes before the new "MOV0001 (2).avi", matching the selected
        // list.
        QCOMPARE(Rows(QStringLiteral("SELECT VideoFile FROM Videos WHERE ElementID = ? ORDER BY rowid"), {kElement}),
                 attached);
        QCOMPARE(texts(w->lstSelected), attached);
        // When another element owns the name, its row must be left as it was.
        if (owner != kElement)
            QCOMPARE(Rows(QStringLiteral("SELECT VideoFile FROM Videos WHERE ElementID = ?"), {owner}),
                     QStringList{"MOV0001.avi"});
        QCOMPARE(leftovers(), QStringList{QStringLiteral("notes.txt")});
    }

    // Attached meanwhile (not in the list): the database refuses the second row.
    void browseToANameAttachedMeanwhileIsRefused()
    {
        const QString source = m_outside + QStringLiteral("shaft.avi");
        writeFile(source, "shaft clip");
        QPointer<frmVideo> w = open();
        // The row and an identical file appear only after the window has loaded, so its selected
        // list lacks shaft.avi and no new name is needed for the copy.
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("shaft.avi"));
        writeFile(m_folder + QStringLiteral("shaft.avi"), "shaft clip");
        m_prompt->answerText(source);
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("This file has already been selected."));
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Add Video Clip"));
        QCOMPARE(rows(), QStringList{row(QStringLiteral("shaft.avi"))});
        QVERIFY(texts(w->lstSelected).isEmpty());
    }

    // The copy cannot be written: reported, and nothing half-written is left.
    void failedCopyIsReportedAndLeavesNothing()
    {
        // A folder occupies the name the copy is written under, the clip's name plus .krv-copy, so
        // the copy cannot be written. The error names that path and says it is a folder.
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("stuck.avi.krv-copy")));
        const QString source = m_outside + QStringLiteral("stuck.avi");
        writeFile(source, "stuck clip");
        QPointer<frmVideo> w = open();
        m_prompt->answerText(source);
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(m_prompt->messages().last(),
                 QStringLiteral("Unable to copy file ") + source + QStringLiteral(".\n") + m_folder +
                     QStringLiteral("stuck.avi.krv-copy stands where the copy is written and cannot be removed: it "
                                    "is a folder."));
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Error"));
        QCOMPARE(m_prompt->calls.last().icon, MsgIcon::Critical);
        QVERIFY(rows().isEmpty());
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("stuck.avi")));
        // leftovers lists files only, so the blocking folder is not counted; nothing else may
        // remain, not even stuck.avi.
        QCOMPARE(leftovers(), QStringList{QStringLiteral("notes.txt")});
    }

    void failedStoreIsLoggedAndTheWindowStays()
    {
        QPointer<frmVideo> w = open();
        // FailWhen is set for an INSERT on Videos before the click, so the store fails in the
        // database. The user sees one message, err.log gets a line prefixed with the form's name,
        // and the window stays open with nothing added.
        FailWhen(QStringLiteral("full"), QStringLiteral("INSERT"), QStringLiteral("Videos"), QStringLiteral("1"));
        clickEntry(w->fileVideos, QStringLiteral("portal.avi"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error storing video file")});
        QVERIFY(m_install->read(QStringLiteral("err.log")).contains("frmVideo-Error storing video file"));
        QVERIFY(w && w->isVisible());
        QVERIFY(texts(w->lstSelected).isEmpty());
    }

    void layoutFollowsTheWindow_data()
    {
        QTest::addColumn<int>("width");   // client, twips
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("frame");  // pixels
        QTest::addColumn<QSize>("player");
        QTest::addColumn<int>("buttonLeft");
        // Sizes are given in twips and divided by 15 for pixels, so 9000 by 8025 is 600 by 535 px.
        // The frame is then 584 wide at x 8 (600 - 16), and the player is 592 wide (600 - 8) and
        // as tall as the frame's top, 374.
        QTest::newRow("larger") << 9000 << 8025 << QRect(8, 374, 584, 153) << QSize(592, 374) << 487;
        // 3000 by 1500 twips is 200 by 100 px. The player still follows the window (192 wide, 67
        // tall, the frame's top), but the frame stays 440 px wide, wider than the window.
        QTest::newRow("smaller than designed") << 3000 << 1500 << QRect(8, 67, 440, 153) << QSize(192, 67) << 343;
    }
    void layoutFollowsTheWindow()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, frame);
        QFETCH(QSize, player);
        QFETCH(int, buttonLeft);
        QPointer<frmVideo> w = open();
        // Integer division turns twips into pixels. QTRY_COMPARE waits, because the layout may
        // settle only after the resize event is handled.
        w->resize(width / 15, height / 15);
        QTRY_COMPARE(w->fraBottom->geometry(), frame);
        QCOMPARE(w->Media->size(), player);
        // The column keeps its right edge where the design's buttons end, however wide the
        // captions make it.
        for (QPushButton* b : {w->cmdCopy, w->cmdRemove, w->cmdStore, w->cmdClose})
            QCOMPARE(b->geometry().right() + 1, buttonLeft + 1335 / 15);
    }

    // Rating entry opens the window by name with (panel, tunnel, element, inspection).
    // A link to a named pipe, a device or a folder named like a clip is not listed; named by
    // hand it is refused at once, and a stored one is not handed to the player. Nothing opens the
    // pipe (a blocking open would hang for good; the watch would see it).
    void aPipeNamedLikeAClipIsNeverOpened()
    {
        // PipeWatch makes a named pipe in the video folder and reports afterwards whether anything
        // opened it. Three links named like clips point at the pipe, at /dev/zero and at the
        // outside folder, and the outside link cam.avi points at the pipe.
        PipeWatch pipe(m_folder + QStringLiteral("pipe"));
        QVERIFY(pipe.made());
        QVERIFY(QFile::link(m_folder + QStringLiteral("pipe"), m_folder + QStringLiteral("linkpipe.avi")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_folder + QStringLiteral("linkdev.avi")));
        QVERIFY(QFile::link(m_outside, m_folder + QStringLiteral("linkdir.avi")));
        QVERIFY(QFile::link(m_folder + QStringLiteral("pipe"), m_outside + QStringLiteral("cam.avi")));
        // linkpipe.avi is attached, so it appears in the selected list even though the file list
        // leaves it out.
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("linkpipe.avi"));
        frmVideo* w = open();
        QCOMPARE(texts(w->fileVideos), (QStringList{QStringLiteral("Crown.AVI"), QStringLiteral("portal.avi")}));
        clickEntry(w->lstSelected, QStringLiteral("linkpipe.avi"));
        // Choosing the stored link gives the player no source, only an error text naming the clip.
        QVERIFY(w->Media->source().isEmpty());
        QVERIFY(w->Media->errorText().startsWith(QStringLiteral("linkpipe.avi cannot be played: it is no regular file")));
        // Browsing to cam.avi is refused at once with a message naming the path. No copy question
        // follows, the table keeps its one row, and the pipe is never opened.
        m_prompt->answerText(m_outside + QStringLiteral("cam.avi"));
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(),
                 QStringList{QStringLiteral("Invalid video file.\n%1 is not a regular file (a pipe or a device).")
                                 .arg(m_outside + QStringLiteral("cam.avi"))});
        QCOMPARE(rows(), QStringList{row(QStringLiteral("linkpipe.avi"))});
        QVERIFY(!pipe.opened());
    }

    void opensByNameAndCloses()
    {
        // The window is created by name through the form registry and loaded through DataInputCall
        // with the same four arguments as open(). Clicking Close unloads it.
        RegisterMediaForms();
        FixtureClip(kPanel, kElement, m_period, QStringLiteral("portal.avi"));
        QPointer<QWidget> w = CreateForm(QStringLiteral("frmVideo"));
        QVERIFY(qobject_cast<frmVideo*>(w));
        DataInputCall(w, "LoadForm", {kPanel, m_tunnel, kElement, m_period});
        QVERIFY(w->isVisible());
        QCOMPARE(texts(static_cast<frmVideo*>(w.data())->lstSelected), QStringList{QStringLiteral("portal.avi")});
        QTest::mouseClick(static_cast<frmVideo*>(w.data())->cmdClose, Qt::LeftButton);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmVideo")));
    }
};

// QTEST_MAIN builds the application and runs every private slot of TestVideo as a test, calling
// init before each one and cleanup after it.
QTEST_MAIN(TestVideo)
#include "tst_video.moc"
