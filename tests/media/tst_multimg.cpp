// Thumbnails: where they stand, how a photo is chosen (mouse, keys, number), viewing it,
// and removing photos down to none.
#include "db.h"
#include "fixtures.h"
#include "forms.h"
#include "frmDataInputCalls.h"
#include "frmImages.h"
#include "frmImgInput.h"
#include "frmMultImg.h"
#include "mediaforms.h"
#include "modkrv.h"
#include "picturebomb.h"
#include "scriptedprompt.h"
#include "otherprogram.h"
#include "testinstall.h"
#include "zvmap.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

// Each test builds its own Fixture: a fresh install with a scripted prompt, and a tunnel, period
// and photo folder for that install.
struct Fixture {
    TestInstall install;
    ScriptedPrompt prompt;
    // Set by the constructor; until then both are zero.
    qint32 tunnel = 0, period = 0;
    // Every photo row the window should show uses this panel and element. Rows for element + 1
    // must stay out of the thumbnails.
    const qint32 panel = 4, element = 9;
    QString folder;

    // Writes `photos` JPEGs named ph0.jpg, ph1.jpg and so on, and registers each one. It then adds
    // two rows the window must skip, so ImagePaths always holds photos + 2 rows.
    explicit Fixture(int photos)
    {
        FixtureSystem();
        tunnel = FixtureTunnel(QStringLiteral("South Bore"));
        period = FixturePeriod(tunnel, 2026);
        folder = GetPhotoFolder(tunnel, period);
        MakeFolderTree(folder);
        for (int n = 0; n < photos; ++n) {
            // The width of 40 + n gives each file a different size. The red channel is 20 * n %
            // 255, so n = 3 gives 60.
            QImage img(40 + n, 30, QImage::Format_RGB32);
            img.fill(QColor(20 * n % 255, 90, 160));
            const QString name = QStringLiteral("ph%1.jpg").arg(n);
            QVERIFY(img.save(folder + name, "JPG"));
            FixturePicture(panel, element, period, name, false);
        }
        // Another element's photo and this element's sketch are not among the thumbnails.
        FixturePicture(panel, element + 1, period, QStringLiteral("other.jpg"), false);
        // Only the row is added; no sketch.png file is written. openedByNameAsTheCallersDo relies
        // on that file being missing.
        FixturePicture(panel, element, period, QStringLiteral("sketch.png"), true);
    }
    // The window has no parent. cleanup frees it through LoadedForms, so tests never delete it
    // themselves.
    frmMultImg* open()
    {
        auto* w = new frmMultImg;
        w->LoadForm(panel, element, period, false);
        return w;
    }
};

// Returns the index of the one Image2 selection frame visible inside Picture2. It returns -1 when
// none is visible and -2 when more than one is, so a stray second frame fails a comparison with
// CurrentIndex.
int visibleMark(const frmMultImg* w)
{
    int found = -1;
    for (int i = 0; i < w->Image2.size(); ++i)
        if (w->Image2[i]->isVisibleTo(w->Picture2)) {
            // A second visible frame returns at once; later frames are not checked.
            if (found >= 0)
                return -2;  // more than one
            found = i;
        }
    return found;
}

// Lists the CurrentIndex of every open frmImages viewer, in LoadedForms order. One entry per
// viewer shows whether viewing reused a window or opened a new one.
QStringList viewers()
{
    QStringList out;
    for (QWidget* w : LoadedForms())
        if (auto* v = qobject_cast<frmImages*>(w))
            out << QString::number(v->CurrentIndex());
    return out;
}

}  // namespace

class tst_multimg : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after every test function and data row. Deleting each loaded form keeps
    // windows and viewers from one row out of the next.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            delete w;
    }

    void elevenPhotosInRowsOfFive()
    {
        Fixture f(11);
        frmMultImg* w = f.open();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Multiple Images"));
        QCOMPARE(w->PicCount(), 11);
        QCOMPARE(w->PicArray().size(), 12);
        QCOMPARE(w->imgThumbnail.size(), 11);
        // Columns step by 1145 twips: a 1095 thumbnail plus a 50 gap, starting at 300. Rows step
        // the same way, so photo 10 (i % 5 = 0, i / 5 = 2) sits at 300, 2590.
        const int lefts[] = {300, 1445, 2590, 3735, 4880};
        for (int i = 0; i < 11; ++i) {
            QCOMPARE(w->ThumbnailTwips(i), QRect(lefts[i % 5], 300 + 1145 * (i / 5), 1095, 1095));
            QVERIFY(w->imgThumbnail[i]->isVisibleTo(w));
            QVERIFY(!w->imgThumbnail[i]->pixmap().isNull());
        }
        // At 15 twips per pixel, photo 10 at 300, 2590, 1095 becomes 20, 172.67 rounded to 173,
        // and 73 pixels square.
        QCOMPARE(w->imgThumbnail[10]->geometry(), QRect(20, 173, 73, 73));
        // The selection frame is 2 pixels larger than its thumbnail on every side.
        QCOMPARE(w->Image2[10]->geometry(), QRect(18, 171, 77, 77));
        // The last row ends at 2590 + 1095 = 3685, and the strip runs a further 350 twips below
        // it.
        QCOMPARE(w->StripHeightTwips(), 4035);
        QVERIFY(w->VScroll1->isEnabled());
        // The scroll range is the strip height minus the visible height of Picture1 in twips. The
        // page step is a fifth of that range and the single step a twentieth.
        const int max = 4035 - int(w->Picture1->height() * 15);
        QCOMPARE(w->VScroll1->maximum(), max);
        QCOMPARE(w->VScroll1->pageStep(), max / 5);
        QCOMPARE(w->VScroll1->singleStep(), max / 20);
        QCOMPARE(w->txtTotal->text(), QStringLiteral("11"));
        QCOMPARE(w->txtIndex->text(), QStringLiteral("1"));
        QVERIFY(!w->cmdBack->isEnabled());
        QVERIFY(!w->mnuPrevious->isEnabled());
        QVERIFY(w->cmdNext->isEnabled());
        QCOMPARE(visibleMark(w), 0);
        QVERIFY(f.prompt.calls.isEmpty());

        w->VScroll1->setValue(600);
        // 600 twips of scrolling moves the strip up 600 / 15 = 40 pixels.
        QCOMPARE(w->Picture2->y(), -40);
    }

    // Photos as large as cameras take get their thumbnails (decoded straight at thumbnail size),
    // beside a small one, with nothing reported missing.
    void cameraSizePhotosGetThumbnails()
    {
        Fixture f(1);
        const std::pair<const char*, QSize> large[] = {{"p45.jpg", QSize(8256, 5504)},
                                                       {"p200.jpg", QSize(16320, 12240)}};
        for (const auto& [name, size] : large) {
            // The sizes are 8256 x 5504 and 16320 x 12240. With the small fixture photo, the
            // element has 3 photos.
            QVERIFY(WriteFlatJpeg(f.folder + QLatin1String(name), size.width(), size.height()));
            FixturePicture(f.panel, f.element, f.period, QLatin1String(name), false);
        }
        frmMultImg* w = f.open();
        QCOMPARE(w->PicCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!w->imgThumbnail[i]->pixmap().isNull());
            // Each pixmap exactly fills its label, so even the largest photo ends up at thumbnail
            // size.
            QCOMPARE(w->imgThumbnail[i]->pixmap().size(), w->imgThumbnail[i]->size());
        }
        QVERIFY(f.prompt.calls.isEmpty());
    }

    void arrowKeys_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // With one photo, every arrow key keeps the selection on it.
        QTest::newRow("one photo: up") << 1 << 0 << int(Qt::Key_Up) << 0;
        QTest::newRow("one photo: down") << 1 << 0 << int(Qt::Key_Down) << 0;
        QTest::newRow("one photo: right") << 1 << 0 << int(Qt::Key_Right) << 0;
        QTest::newRow("one photo: left") << 1 << 0 << int(Qt::Key_Left) << 0;
        // With 10 photos in rows of five, right and left wrap around the ends.
        QTest::newRow("right on the last wraps") << 10 << 9 << int(Qt::Key_Right) << 0;
        QTest::newRow("left on the first wraps") << 10 << 0 << int(Qt::Key_Left) << 9;
        // Photo 7 is on the second and last row, so down keeps it. Up moves to 7 - 5 = 2, and down
        // from 1 moves to 1 + 5 = 6.
        QTest::newRow("down from the eighth stays") << 10 << 7 << int(Qt::Key_Down) << 7;
        QTest::newRow("up from the eighth") << 10 << 7 << int(Qt::Key_Up) << 2;
        QTest::newRow("down from the second") << 10 << 1 << int(Qt::Key_Down) << 6;
    }
    void arrowKeys()
    {
        QFETCH(int, count);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        Fixture f(count);
        frmMultImg* w = f.open();
        // Clicking the thumbnail first selects the start photo. The key then goes to Picture1.
        QTest::mouseClick(w->imgThumbnail[start], Qt::LeftButton);
        QCOMPARE(w->CurrentIndex(), start);
        QTest::keyClick(w->Picture1, Qt::Key(key));
        QCOMPARE(w->CurrentIndex(), expected);
        QCOMPARE(w->txtIndex->text(), QString::number(expected + 1));
        // LastIndex is one-based, like the index box.
        QCOMPARE(w->LastIndex(), expected + 1);
        QCOMPARE(visibleMark(w), expected);
        // Next is disabled only on the last photo and Back only on the first, for both the buttons
        // and the menu items.
        QCOMPARE(w->cmdNext->isEnabled(), expected != count - 1);
        QCOMPARE(w->mnuNext->isEnabled(), expected != count - 1);
        QCOMPARE(w->cmdBack->isEnabled(), expected != 0);
        QCOMPARE(w->mnuPrevious->isEnabled(), expected != 0);
    }

    void buttonsAndMenu()
    {
        Fixture f(3);
        frmMultImg* w = f.open();
        QTest::mouseClick(w->cmdNext, Qt::LeftButton);
        // The button and the menu item each advance once: 0 to 1 to 2, the last photo.
        w->mnuNext->trigger();
        QCOMPARE(w->CurrentIndex(), 2);
        QVERIFY(!w->cmdNext->isEnabled());
        QTest::mouseClick(w->cmdBack, Qt::LeftButton);
        QCOMPARE(w->CurrentIndex(), 1);
        // The menu opens only on the selected thumbnail.
        QTest::mousePress(w->imgThumbnail[2], Qt::RightButton);
        QVERIFY(!w->mnuPhotograph->isVisible());
        QCOMPARE(w->CurrentIndex(), 1);
        QTest::mousePress(w->imgThumbnail[1], Qt::RightButton);
        // QTRY_VERIFY retries until the popup is visible or the wait times out. hide then closes
        // the popup before cleanup.
        QTRY_VERIFY(w->mnuPhotograph->isVisible());
        w->mnuPhotograph->hide();
        QVERIFY(f.prompt.calls.isEmpty());
    }

    void typedNumbers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("message");
        // Typing 3.7 selects photo 3, so the fraction is dropped.
        QTest::newRow("3.7 selects photo 3") << "3.7" << 2 << "3" << false;
        QTest::newRow("5") << "5" << 4 << "5" << false;
        // Out-of-range numbers show the 1 to 5 message, keep photo 2 and put 2 back in the box.
        // Letters show the same message but leave the box empty.
        QTest::newRow("9 is too big") << "9" << 1 << "2" << true;
        QTest::newRow("0 is too small") << "0" << 1 << "2" << true;
        QTest::newRow("letters") << "two" << 1 << "" << true;
    }
    void typedNumbers()
    {
        QFETCH(QString, typed);
        QFETCH(int, expected);
        QFETCH(QString, box);
        QFETCH(bool, message);
        Fixture f(5);
        frmMultImg* w = f.open();
        // Photo 2 is selected first, so a rejected number can be seen to leave the selection
        // alone.
        QTest::mouseClick(w->cmdNext, Qt::LeftButton);  // photo 2: the number to restore
        w->txtIndex->clear();
        QTest::keyClicks(w->txtIndex, typed);
        QTest::keyClick(w->txtIndex, Qt::Key_Return);
        QCOMPARE(w->CurrentIndex(), expected);
        QCOMPARE(w->txtIndex->text(), box);
        QCOMPARE(f.prompt.messages(),
                 message ? QStringList{QStringLiteral("Please enter a number from 1 to 5")} : QStringList());
        // The frame is checked only when the number was accepted.
        if (!message)
            QCOMPARE(visibleMark(w), expected);
    }

    void viewingOpensANewViewerEachTime()
    {
        Fixture f(3);
        frmMultImg* w = f.open();
        // Selecting photo 2 and pressing View opens one viewer at index 2. Double-clicking photo 1
        // opens a second viewer at 1 and also selects 1.
        QTest::mouseClick(w->imgThumbnail[2], Qt::LeftButton);
        QTest::mouseClick(w->cmdView, Qt::LeftButton);
        QTest::mouseDClick(w->imgThumbnail[1], Qt::LeftButton);
        QCOMPARE(viewers(), QStringList({"2", "1"}));
        QVERIFY(w->isVisible());
        QCOMPARE(w->CurrentIndex(), 1);
        QVERIFY(f.prompt.calls.isEmpty());
    }

    void removing_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("shownFile");
        // Removing the last of 4 selects the new last, ph2.jpg. Removing index 1 keeps index 1,
        // which now holds ph2.jpg. Removing the first of 2 leaves ph1.jpg at index 0.
        QTest::newRow("4 of 4") << 4 << 3 << 2 << "ph2.jpg";
        QTest::newRow("2 of 4") << 4 << 1 << 1 << "ph2.jpg";
        QTest::newRow("1 of 2") << 2 << 0 << 0 << "ph1.jpg";
    }
    void removing()
    {
        QFETCH(int, count);
        QFETCH(int, removed);
        QFETCH(int, selected);
        QFETCH(QString, shownFile);
        Fixture f(count);
        frmMultImg* w = f.open();
        QTest::mouseClick(w->imgThumbnail[removed], Qt::LeftButton);
        // Answering No only proves the confirmation's title and default button. The photo count
        // does not change.
        f.prompt.answer(MsgAnswer::No);
        w->mnuDelete->trigger();
        QCOMPARE(f.prompt.calls.last().title, QStringLiteral("Delete Photograph"));
        QCOMPARE(f.prompt.calls.last().defaultButton, MsgAnswer::No);
        QCOMPARE(w->PicCount(), count);

        f.prompt.answer(MsgAnswer::Yes);
        w->mnuDelete->trigger();
        const QString name = QStringLiteral("ph%1.jpg").arg(removed);
        // The row goes but the file stays in the folder.
        QCOMPARE(CountRows(QStringLiteral("ImagePaths"), QStringLiteral("ImagePath = ?"), {name}), 0);
        QVERIFY(QFileInfo::exists(f.folder + name));
        QCOMPARE(w->PicCount(), count - 1);
        QCOMPARE(w->imgThumbnail.size(), count - 1);
        QCOMPARE(w->CurrentIndex(), selected);
        QCOMPARE(w->txtIndex->text(), QString::number(selected + 1));
        QCOMPARE(w->PicArray().value(selected), shownFile);
        QCOMPARE(visibleMark(w), selected);
        // The index box stays enabled only while more than one photo remains.
        QCOMPARE(w->txtIndex->isEnabled(), count - 1 > 1);
        // The two fixture rows for the other element and the sketch remain alongside the photos
        // left.
        QCOMPARE(CountRows(QStringLiteral("ImagePaths")), count - 1 + 2);
    }

    // Another user removed the only photo shown and stored another meanwhile: the removal is
    // told it was gone already, and the other user's photo stays and shows.
    void aPhotoRemovedMeanwhileIsToldAndAnotherStays()
    {
        Fixture f(1);
        frmMultImg* w = f.open();
        // The sqlite shell edits the database behind the open window. It deletes the shown row and
        // inserts a same-element photo, with FieldSketch 0 and InspectionID as the period. An
        // empty string from RunSqliteShell means the statements ran.
        QCOMPARE(RunSqliteShell(f.install.dbPath(),
                                QStringLiteral("DELETE FROM ImagePaths WHERE ImagePath = 'ph0.jpg'; "
                                               "INSERT INTO ImagePaths (PanelID, ElementID, ImagePath, FieldSketch, "
                                               "InspectionID) VALUES (%1, %2, 'theirs.jpg', 0, %3)")
                                    .arg(f.panel)
                                    .arg(f.element)
                                    .arg(f.period)),
                 QString());
        // Copying the file lets theirs.jpg load without a missing-photo message.
        QFile::copy(f.folder + QStringLiteral("ph0.jpg"), f.folder + QStringLiteral("theirs.jpg"));
        f.prompt.answer(MsgAnswer::Yes);
        w->mnuDelete->trigger();
        QCOMPARE(f.prompt.messages().last(),
                 QStringLiteral("The photo ph0.jpg was removed after you opened it (by another user or a synchronisation)."));
        QCOMPARE(CountRows(QStringLiteral("ImagePaths"), QStringLiteral("ImagePath = 'theirs.jpg'")), 1);
        // After the message the window shows what the database now holds, which is theirs.jpg.
        QCOMPARE(w->PicCount(), 1);
        QCOMPARE(w->PicArray().value(0), QStringLiteral("theirs.jpg"));
    }

    void removingTheOnlyPhotoEmptiesTheWindow()
    {
        Fixture f(1);
        frmMultImg* w = f.open();
        f.prompt.answer(MsgAnswer::Yes);
        w->mnuDelete->trigger();
        // The window stays open with no photos. Its thumbnail and frame are hidden, every
        // navigation and delete control is off, and both counters read 0.
        QVERIFY(w->isVisible());
        QVERIFY(!w->imgThumbnail[0]->isVisibleTo(w));
        QCOMPARE(visibleMark(w), -1);
        for (QWidget* c : std::initializer_list<QWidget*>{w->cmdView, w->txtIndex, w->cmdNext, w->cmdBack})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        for (QAction* a : {w->mnuDelete, w->mnuView, w->mnuNext, w->mnuPrevious})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        QCOMPARE(w->txtIndex->text(), QStringLiteral("0"));
        QCOMPARE(w->txtTotal->text(), QStringLiteral("0"));
        QVERIFY(QFileInfo::exists(f.folder + QStringLiteral("ph0.jpg")));

        // Photos again: the window comes back to life.
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("ph0.jpg"), false);
        // Calling LoadForm again on the same window, now that a row exists, re-enables it.
        w->LoadForm(f.panel, f.element, f.period, false);
        QVERIFY(w->cmdView->isEnabled());
        QVERIFY(w->mnuDelete->isEnabled());
        QVERIFY(w->imgThumbnail[0]->isVisibleTo(w));
        QCOMPARE(w->txtTotal->text(), QStringLiteral("1"));
    }

    // A sketch's viewer may open the thumbnails of an element without photos.
    void noPhotosShowsTheEmptyWindow()
    {
        // Fixture(0) still adds the other element's photo and the sketch row, and neither counts
        // as a photo.
        Fixture f(0);
        frmMultImg* w = f.open();
        QVERIFY(w->isVisible());
        QVERIFY(f.prompt.calls.isEmpty());
        QCOMPARE(w->PicCount(), 0);
        QCOMPARE(w->txtTotal->text(), QStringLiteral("0"));
        QVERIFY(!w->cmdNext->isEnabled());
        QVERIFY(!w->cmdView->isEnabled());
        // Arrow keys with no photos leave CurrentIndex at 0.
        QTest::keyClick(w->Picture1, Qt::Key_Right);
        QCOMPARE(w->CurrentIndex(), 0);
    }

    void missingFirstPhotoKeepsItsPlace()
    {
        Fixture f(3);
        // The row for ph0.jpg stays, but its file is gone before the window opens.
        QVERIFY(QFile::remove(f.folder + QStringLiteral("ph0.jpg")));
        frmMultImg* w = f.open();
        // One Critical message covers all missing files.
        QCOMPARE(f.prompt.messages(),
                 QStringList{QStringLiteral("One or more of the photos you have requested could not be found.")});
        QCOMPARE(f.prompt.calls.first().icon, MsgIcon::Critical);
        // The missing photo keeps slot 0 with an empty pixmap, and its frame is still shown. Photo
        // 1 stays in the second column, 1445, instead of moving up.
        QCOMPARE(w->ThumbnailTwips(0), QRect(300, 300, 1095, 1095));
        QVERIFY(w->imgThumbnail[0]->pixmap().isNull());
        QVERIFY(w->imgThumbnail[0]->isVisibleTo(w));
        QCOMPARE(visibleMark(w), 0);
        QCOMPARE(w->ThumbnailTwips(1), QRect(1445, 300, 1095, 1095));
        QVERIFY(!w->imgThumbnail[1]->pixmap().isNull());
    }

    // Rating entry and review open the three windows by name, with these values.
    void openedByNameAsTheCallersDo()
    {
        Fixture f(2);
        RegisterMediaForms();
        QWidget* input = DataInputOpenForm(QStringLiteral("frmImgInput"), true);
        // Load takes tunnel, panel, element, period and a flag. lstSelected lists the 2 photos but
        // not the other element's photo or the sketch.
        DataInputCall(input, "Load", {f.tunnel, f.panel, f.element, f.period, false});
        QVERIFY(input->isVisible());
        QCOMPARE(qobject_cast<frmImgInput*>(input)->lstSelected->count(), 2);

        QWidget* viewer = DataInputOpenForm(QStringLiteral("frmImages"), false);
        // With true, the viewer asks for the sketch, whose file the fixture never wrote, and
        // reports it missing.
        DataInputCall(viewer, "LoadForm", {0, true, f.panel, f.element, f.period});  // the sketch file is missing
        QCOMPARE(f.prompt.messages(), QStringList{QStringLiteral("The field sketch you requested could not be found.")});
        // A fresh viewer is opened by name for the photo at index 0.
        viewer = DataInputOpenForm(QStringLiteral("frmImages"), false);
        DataInputCall(viewer, "LoadForm", {0, false, f.panel, f.element, f.period});
        QVERIFY(viewer->isVisible());

        QWidget* thumbs = DataInputOpenForm(QStringLiteral("frmMultImg"), true);
        DataInputCall(thumbs, "LoadForm", {f.panel, f.element, f.period, false});
        QVERIFY(thumbs->isVisible());
        // Opening frmMultImg by name again with true returns the same widget.
        QCOMPARE(DataInputOpenForm(QStringLiteral("frmMultImg"), true), thumbs);
        QCOMPARE(qobject_cast<frmMultImg*>(thumbs)->PicCount(), 2);
    }

    void resizing()
    {
        Fixture f(2);
        frmMultImg* w = f.open();
        // 30 pixels is below the minimum width of 1800 twips, so the window widens to 1800 / 15 =
        // 120 pixels.
        w->resize(30, 300);
        // processEvents lets the resize events reach the window's layout code before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(w->width(), 1800 / 15);
        w->resize(700, 400);
        QCoreApplication::processEvents();
        // Picture1 fills the window except 8 pixels at the sides, 26 for the scroll bar, 39 at the
        // bottom and 8 at the top. At 700 x 400 that is 666 x 353.
        QCOMPARE(w->Picture1->width(), 700 - 8 - 26);
        QCOMPARE(w->Picture1->height(), 400 - 39 - 8);
        QCOMPARE(w->VScroll1->x(), w->Picture1->geometry().right() + 1);
        // Close sits 32 pixels above the bottom, with its right edge 8 pixels inside the right
        // edge. txtTotal sits 28 pixels above the bottom.
        QCOMPARE(w->cmdClose->y(), 400 - 32);
        QCOMPARE(w->cmdClose->x(), 700 - 8 - w->cmdClose->width() + 1);
        QCOMPARE(w->txtTotal->y(), 400 - 28);
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(tst_multimg)
#include "tst_multimg.moc"
