// Attaching photos and field sketches: the file list, storing from it and through Browse
// (with the copy into the year's folder), replacing the sketch, removing, annotations.
#include "db.h"
#include "dbinventory.h"
#include "filebytes.h"
#include "fixtures.h"
#include "lookups.h"
#include "forms.h"
#include "frmImgInput.h"
#include "modkrv.h"
#include "otherprogram.h"
#include "picturebomb.h"
#include "pipewatch.h"
#include "scriptedprompt.h"
#include "testinstall.h"
#include "zvmap.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <sys/mount.h>

namespace {

// Set only by FakeDataInput::showEvent and cleared in cleanup(). closeReturnsToRatingEntry reads
// it to see whether closing the image window showed the rating-entry form.
bool gDataInputShown = false;
// A bare form registered under the name frmDataInput. Its only behaviour is to record that it was
// shown, so a test can tell whether closing frmImgInput brought it back.
class FakeDataInput : public KrvForm<QWidget> {
public:
    FakeDataInput() : KrvForm<QWidget>(QStringLiteral("frmDataInput")) {}

protected:
    // Overrides showEvent without calling the base. Its whole effect is setting the flag; the
    // widget still becomes visible, as closeReturnsToRatingEntry checks.
    void showEvent(QShowEvent*) override { gDataInputShown = true; }
};

// Builds the database and folders every test needs: one tunnel named North Bore, its 2024
// inspection period, panel 3 (N-01) holding element 7 (Lining), and a camera folder apart from the
// media folders. Each test builds its own Fixture, so no rows or files carry over between data
// rows.
struct Fixture {
    TestInstall install;
    ScriptedPrompt prompt;
    // Zero until the constructor fills them from the fixture helpers. The period needs the tunnel
    // id first.
    qint32 tunnel = 0, period = 0;
    // Fixed ids, not generated. Several data tables write the literal values 3 and 7 into their
    // SQL ("SELECT 3, 7, ..."), so these must not change without changing those strings too.
    const qint32 panel = 3, element = 7;
    // Path without a trailing separator, so callers add '/' before a file name. The photo and
    // sketch folder paths end in a separator and take the name directly.
    QString elsewhere;

    // The order matters: the system rows come first, the tunnel before its period and panel, and
    // the element before the PanelElements row that ties it to panel 3.
    Fixture()
    {
        FixtureSystem();
        tunnel = FixtureTunnel(QStringLiteral("North Bore"));
        period = FixturePeriod(tunnel, 2024);
        gConn.exec(QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (?, ?, 1, 'N-01')"),
                   {panel, tunnel});
        FixtureElement(element, QStringLiteral("Lining"));
        gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, ?)"), {panel, element});
        // A source folder for Browse, holding files that are not in the year's photo or sketch
        // folder, so storing them goes through the copy question.
        elsewhere = install.file(QStringLiteral("camera"));
        QDir().mkpath(elsewhere);
    }
    // Writes a plain 60-pixel-high PNG. Tests pass different widths (50, 70, 77, ...) and later
    // read a file's width to tell which picture it holds. Two calls with the same width write
    // identical pictures. QVERIFY returns only from draw, so a failed save is recorded but the
    // calling test goes on.
    static void draw(const QString& path, int width = 90)
    {
        QImage img(width, 60, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        QVERIFY(img.save(path, "PNG"));
    }
    // Both folders are computed at each call rather than kept. After a tunnel rename a test reads
    // the folder as it stands; browseWhileAnotherUserRenamesTheTunnel compares these against the
    // South Bore path.
    QString photoFolder() const { return GetPhotoFolder(tunnel, period); }
    QString sketchFolder() const { return GetSketchFolder(tunnel, period); }
    // The form is created without a parent and loaded for this fixture's tunnel, panel, element
    // and period. sketch=true opens it for field sketches. cleanup() deletes it through
    // LoadedForms().
    frmImgInput* open(bool sketch)
    {
        auto* w = new frmImgInput;
        w->Load(tunnel, panel, element, period, sketch);
        return w;
    }
    // The element's rows as "name|sketch|annotation".
    QStringList rows() const
    {
        // Reads the whole table, not just element 7, in insertion order. A test that also stores a
        // row for element 8 must use its own filtered query, as browseToANameInUse does. A NULL
        // annotation reads as "<null>", an empty one as nothing after the last bar, so
        // "old.png|1|<null>" and "new.png|1|" differ.
        return Rows(QStringLiteral("SELECT ImagePath, FieldSketch, Annotation FROM ImagePaths ORDER BY rowid"));
    }
};

// Texts of the list's rows in display order, for comparing whole lists at once.
QStringList items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Finds the first item whose text matches exactly and clicks the centre of its rectangle on the
// viewport, so selection changes as it would for a user. If the text is missing, the failure names
// it and only this helper returns.
void clickItem(QListWidget* list, const QString& text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
}

// Sends a focus-out event straight to the widget without moving focus anywhere. That is the moment
// the annotation box writes its text to the database.
void leave(QWidget* box)
{
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(box, &out);
}

}  // namespace

// QTest runs each private slot as a test and calls cleanup() after each one, and after each data
// row of a data-driven test.
class tst_imginput : public QObject {
    Q_OBJECT
private slots:
    // Deletes every form still loaded, including a FakeDataInput, so the next row starts with no
    // window open. It also clears the shown flag.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            delete w;
        gDataInputShown = false;
    }

    // Element 7 gets two photos (b.jpg with annotation rust, then a.png) and a sketch. Element 8
    // gets other.png. The Selected list must hold only element 7's photos, in insertion order
    // (b.jpg, a.png), with nothing current (index -1).
    void loadListsTheFolderAndTheStoredPictures()
    {
        Fixture f;
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("b.jpg"), false, QStringLiteral("rust"));
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("a.png"), false);
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("s.png"), true);
        FixturePicture(f.panel, 8, f.period, QStringLiteral("other.png"), false);
        // draw creates no folders, so the tree is made before files are written into it.
        MakeFolderTree(f.photoFolder());
        // notes.txt holds a real PNG, yet it must be missing from the file list. The filter goes
        // by file extension, not by content.
        for (const char* name : {"a.png", "b.jpg", "c.JPG", "notes.txt"})
            Fixture::draw(f.photoFolder() + QString::fromLatin1(name));
        frmImgInput* w = f.open(false);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Image Input Form"));
        QVERIFY(QFileInfo(f.sketchFolder()).isDir());
        QVERIFY(QFileInfo(f.photoFolder()).isDir());
        // cleanPath on both sides, so a trailing separator or doubled slash does not decide the
        // comparison.
        QCOMPARE(QDir::cleanPath(w->ListFolder()), QDir::cleanPath(f.photoFolder()));
        QCOMPARE(items(w->lstSelected), QStringList({"b.jpg", "a.png"}));
        QCOMPARE(w->CurrentIndex(), -1);
        // The file list is sorted by name, and c.JPG appears with an upper-case extension under
        // All Picture Files.
        QCOMPARE(items(w->fileImgList), QStringList({"a.png", "b.jpg", "c.JPG"}));
        QStringList types;
        for (int i = 0; i < w->cboFileType->count(); ++i)
            types << w->cboFileType->itemText(i);
        QCOMPARE(types, frmImgInput::FileTypeNames());
        // Only kinds the program can show are offered: no metafiles.
        QCOMPARE(types, (QStringList{"All Picture Files", "Bitmap Files (*.bmp;*.dib)", "GIF Files (*.gif)",
                                     "JPEG Files (*.jpg;*.jpeg)", "PNG Files (*.png)"}));
        QVERIFY(!frmImgInput::FileTypePatterns().join(QLatin1Char(';')).contains(QLatin1String("wmf")));
        // Store and Preview wait for a file to be picked, and Remove waits for a stored picture.
        QVERIFY(!w->cmdStore->isEnabled());
        QVERIFY(!w->cmdPreview->isEnabled());
        QVERIFY(!w->cmdRemove->isEnabled());

        // Index 3 is "JPEG Files (*.jpg;*.jpeg)" in the list above. Both b.jpg and c.JPG remain,
        // so the match ignores letter case.
        w->cboFileType->setCurrentIndex(3);  // JPEG
        QCOMPARE(items(w->fileImgList), QStringList({"b.jpg", "c.JPG"}));
        clickItem(w->fileImgList, QStringLiteral("c.JPG"));
        QVERIFY(w->cmdStore->isEnabled());
        QVERIFY(w->cmdPreview->isEnabled());
        // 90 is draw's default width, so the preview holds c.JPG at its own size.
        QTest::mouseClick(w->cmdPreview, Qt::LeftButton);
        QCOMPARE(w->PreviewPane->Picture().width(), 90);
        // Changing the filter rebuilds the list and drops the picked file, so Store turns off
        // again.
        w->cboFileType->setCurrentIndex(0);
        QVERIFY(!w->cmdStore->isEnabled());

        // Clicking a stored picture makes it current and fills the box with its annotation.
        // Nothing in this test raises a message.
        clickItem(w->lstSelected, QStringLiteral("b.jpg"));
        QCOMPARE(w->CurrentIndex(), 0);
        QCOMPARE(w->txtAnnotation->text(), QStringLiteral("rust"));
        QVERIFY(w->cmdRemove->isEnabled());
        QVERIFY(f.prompt.calls.isEmpty());
    }

    // A picture's annotation is what was typed before it was stored; names differing only
    // in letter case are different photos.
    void storingPhotosFromTheList()
    {
        // Two files whose names differ only in case are drawn. On a case-sensitive file system
        // they are two separate files.
        Fixture f;
        MakeFolderTree(f.photoFolder());
        for (const char* name : {"crack.png", "Crack.png"})
            Fixture::draw(f.photoFolder() + QString::fromLatin1(name));
        frmImgInput* w = f.open(false);
        // With nothing stored the form still starts at index 0 with one entry in PicArray. The
        // first store fills that entry instead of adding one, so the size is still 1 at the check
        // after storing.
        QCOMPARE(w->CurrentIndex(), 0);
        QCOMPARE(w->PicArray().size(), 1);
        // Text typed before any picture is stored waits in the box and becomes the annotation of
        // the picture stored next.
        QTest::keyClicks(w->txtAnnotation, QStringLiteral("west wall"));
        clickItem(w->fileImgList, QStringLiteral("crack.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(), QStringList{QStringLiteral("The photo has been stored.")});
        QCOMPARE(f.rows(), QStringList{QStringLiteral("crack.png|0|west wall")});
        QCOMPARE(items(w->lstSelected), QStringList{QStringLiteral("crack.png")});
        QCOMPARE(w->lstSelected->currentRow(), 0);
        QCOMPARE(w->PicArray().size(), 1);
        QCOMPARE(w->CurrentIndex(), 0);

        // Storing the same name again is refused with a message, and the table still has one row.
        clickItem(w->fileImgList, QStringLiteral("crack.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(f.prompt.messages().last(), QStringLiteral("This photo has already been added to the photo list."));
        QCOMPARE(f.rows().size(), 1);

        // Crack.png counts as a new photo: a second row is written, and the new picture becomes
        // current at index 1.
        clickItem(w->fileImgList, QStringLiteral("Crack.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(f.rows().size(), 2);
        QCOMPARE(items(w->lstSelected), QStringList({"crack.png", "Crack.png"}));
        QCOMPARE(w->CurrentIndex(), 1);
    }

    // Three cases. With no sketch stored there is no question (Default), and the new row has an
    // empty annotation. With one stored, "No" keeps old.png with its NULL annotation, while "Yes"
    // replaces it and reports success after the question.
    void storingAndReplacingTheSketch_data()
    {
        QTest::addColumn<bool>("hasSketch");
        QTest::addColumn<MsgAnswer>("answer");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("rows");
        const QString question = QStringLiteral(
            "A field sketch already exists for this element.  Are you sure want to replace the existing field sketch?");
        QTest::newRow("first sketch") << false << MsgAnswer::Default
                                      << QStringList{QStringLiteral("The field sketch has been stored.")}
                                      << QStringList{QStringLiteral("new.png|1|")};
        QTest::newRow("replace: no") << true << MsgAnswer::No << QStringList{question}
                                     << QStringList{QStringLiteral("old.png|1|<null>")};
        QTest::newRow("replace: yes")
            << true << MsgAnswer::Yes
            << QStringList{question, QStringLiteral("The new field sketch has been stored.")}
            << QStringList{QStringLiteral("new.png|1|")};
    }
    // Only the sketch folder is made, and new.png is drawn into it so it appears in the file list.
    void storingAndReplacingTheSketch()
    {
        QFETCH(bool, hasSketch);
        QFETCH(MsgAnswer, answer);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, rows);
        Fixture f;
        MakeFolderTree(f.sketchFolder());
        Fixture::draw(f.sketchFolder() + QStringLiteral("new.png"));
        if (hasSketch)
            FixturePicture(f.panel, f.element, f.period, QStringLiteral("old.png"), true);
        frmImgInput* w = f.open(true);
        QCOMPARE(w->CurrentIndex(), 0);
        // The answer is queued before the click, because the replace question comes up inside the
        // Store click.
        f.prompt.answer(answer);
        clickItem(w->fileImgList, QStringLiteral("new.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(), messages);
        if (hasSketch) {
            // The first call is the replace question. Its title and Yes/No buttons are checked
            // only in the rows that ask it.
            QCOMPARE(f.prompt.calls[0].title, QStringLiteral("Replace Field Sketch"));
            QCOMPARE(f.prompt.calls[0].buttons, MsgButtons::YesNo);
        }
        QCOMPARE(f.rows(), rows);
        // The Selected list shows exactly one sketch, the name in the first field of the expected
        // row: old.png after a refusal, new.png otherwise.
        QCOMPARE(items(w->lstSelected), QStringList{rows[0].section(QLatin1Char('|'), 0, 0)});
    }

    // Deleting the old sketch and writing the new one go together: a failing write keeps the old.
    void aFailedReplaceKeepsTheOldSketch()
    {
        // Opens on a stored old.png sketch and then makes the new row's write fail, so the old row
        // is deleted and the insert fails within the same store.
        Fixture f;
        MakeFolderTree(f.sketchFolder());
        Fixture::draw(f.sketchFolder() + QStringLiteral("new.png"));
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("old.png"), true);
        frmImgInput* w = f.open(true);
        // Arms a failure tagged nospace on INSERTs into ImagePaths. It is dropped right after the
        // click, so the checks below and later tests run without it.
        FailWhen(QStringLiteral("nospace"), QStringLiteral("INSERT"), QStringLiteral("ImagePaths"), QStringLiteral("1"));
        f.prompt.answer(MsgAnswer::Yes);
        clickItem(w->fileImgList, QStringLiteral("new.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        DropFailure(QStringLiteral("nospace"));
        QCOMPARE(f.prompt.messages().last(), QStringLiteral("Error storing image file"));
        // The old sketch row survives with its NULL annotation. The deletion did not stay on its
        // own once the insert failed.
        QCOMPARE(f.rows(), QStringList{QStringLiteral("old.png|1|<null>")});
        QCOMPARE(items(w->lstSelected), QStringList{QStringLiteral("old.png")});
    }

    // Source column: an empty string cancels the open dialog, "in-folder" picks a file already in
    // the photo folder, and anything else is a file name drawn in the camera folder. Rows expect
    // the messages in order and the table afterwards.
    void browse_data()
    {
        QTest::addColumn<QString>("source");  // "" cancels; "in-folder" picks a file of the folder
        QTest::addColumn<MsgAnswer>("copyAnswer");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("rows");
        const QString copy = QStringLiteral(
            "This file must be copied to the application data path to be associated with this tunnel.\r\n"
            "Continue with copy and store image?");
        // A cancelled dialog and a file already in the year's folder both end with no message and
        // no row.
        QTest::newRow("cancelled") << QString() << MsgAnswer::Default << QStringList() << QStringList();
        QTest::newRow("file of the folder") << "in-folder" << MsgAnswer::Default << QStringList() << QStringList();
        QTest::newRow("copy refused") << "cam.png" << MsgAnswer::No << QStringList{copy} << QStringList();
        QTest::newRow("copied and stored")
            << "cam.png" << MsgAnswer::Yes << QStringList{copy, QStringLiteral("The photo has been stored.")}
            << QStringList{QStringLiteral("cam.png|0|by the portal")};
        QTest::newRow("name with quotes")
            << "O'Hare \"1\".png" << MsgAnswer::Yes << QStringList{copy, QStringLiteral("The photo has been stored.")}
            << QStringList{QStringLiteral("O'Hare \"1\".png|0|by the portal")};
        // kept.png is already stored, and the folder already holds the same 77-pixel picture. The
        // copy question is asked, then the duplicate is reported, and the one existing row is left
        // as it was.
        QTest::newRow("already listed, the same picture in the folder: reported")
            << "kept.png" << MsgAnswer::Yes
            << QStringList{copy, QStringLiteral("This photo has already been added to the photo list.")}
            << QStringList{QStringLiteral("kept.png|0|<null>")};
    }
    // Each row starts from a photo folder holding here.png, and from a stored kept.png only in the
    // "already listed" row.
    void browse()
    {
        QFETCH(QString, source);
        QFETCH(MsgAnswer, copyAnswer);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, rows);
        Fixture f;
        MakeFolderTree(f.photoFolder());
        Fixture::draw(f.photoFolder() + QStringLiteral("here.png"));
        const bool listed = source == QLatin1String("kept.png");
        if (listed) {
            FixturePicture(f.panel, f.element, f.period, source, false);
            // Drawn at 77, the same width as the browsed source below, so the folder's file and
            // the chosen file are the same picture.
            Fixture::draw(f.photoFolder() + source, 77);
        }
        frmImgInput* w = f.open(false);
        QString chosen;
        if (source == QLatin1String("in-folder")) {
            chosen = f.photoFolder() + QStringLiteral("here.png");
        } else if (!source.isEmpty()) {
            chosen = f.elsewhere + QLatin1Char('/') + source;
            Fixture::draw(chosen, 77);
            // Owner read/write permissions and a fixed modification time on the source. The test
            // then checks that the copy keeps that time.
            QFile::setPermissions(chosen, QFile::ReadOwner | QFile::WriteOwner);
            QFile file(chosen);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime(QDate(2021, 5, 4), QTime(8, 30)), QFileDevice::FileModificationTime));
        }
        // Text typed before storing goes with the stored picture.
        QTest::keyClicks(w->txtAnnotation, QStringLiteral("by the portal"));
        // An empty path means the open dialog is cancelled. Otherwise the dialog returns the
        // chosen path.
        if (chosen.isEmpty())
            f.prompt.answerCancel();
        else
            f.prompt.answerText(chosen);
        f.prompt.answer(copyAnswer);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);

        // Exactly one open-file dialog is shown in every row, even when it is cancelled.
        QCOMPARE(f.prompt.count(PromptCall::OpenFile), 1);
        // Where the user last picked a picture, else home: never the media folder itself.
        QCOMPARE(f.prompt.calls[0].initial, QDir::homePath());
        QCOMPARE(f.prompt.messages(), messages);
        // calls[0] is the open dialog, so calls[1] is the first message box after it, here the
        // copy question titled Warning!.
        if (!messages.isEmpty())
            QCOMPARE(f.prompt.calls[1].title, QStringLiteral("Warning!"));
        QCOMPARE(f.rows(), rows);
        // In the cancelled row source is empty, so this path is the folder itself. In the
        // in-folder row it names no file. The else branch below leaves both rows out.
        const QString copied = f.photoFolder() + source;
        if (copyAnswer == MsgAnswer::Yes) {
            // After Yes the file sits in the photo folder under the browsed name, holds the
            // browsed 77-pixel picture, and appears in the file list.
            QVERIFY(QFileInfo(copied).isFile());
            if (!listed)
                QCOMPARE(QFileInfo(copied).lastModified(), QDateTime(QDate(2021, 5, 4), QTime(8, 30)));
            QCOMPARE(QImage(copied).width(), 77);
            QVERIFY(items(w->fileImgList).contains(source));
            // The copy is first written under a name ending in .krv-copy, as
            // aFailedCopyStoresNothing shows. None of those may remain once the store succeeds.
            QCOMPARE(QDir(f.photoFolder()).entryList(QDir::Files).filter(QStringLiteral(".krv-copy")), QStringList());
        } else if (source != QLatin1String("in-folder") && !source.isEmpty()) {
            // A refused copy leaves the photo folder without the file.
            QVERIFY(!QFileInfo::exists(copied));
        }
        // A newly stored picture becomes the current item in Selected, and the typed annotation
        // stays in the box.
        if (!listed && copyAnswer == MsgAnswer::Yes) {
            QCOMPARE(w->lstSelected->currentItem()->text(), source);
            QCOMPARE(w->txtAnnotation->text(), QStringLiteral("by the portal"));
        }
    }

    // Photos at the sizes today's phones and cameras take are pictures: previewed from the list
    // (held scaled down, measured at their own size), stored from it and through Browse.
    void cameraPhotosAreStored_data()
    {
        // Sizes of common cameras: 4000×3000 is 12,000,000 pixels, 8256×5504 about 45.4 million,
        // and 16320×12240 about 199.8 million. Each size is tested once from the file list and
        // once through Browse.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("browse");
        QTest::addColumn<QString>("name");
        const std::pair<const char*, QSize> sizes[] = {
            {"12 MP", QSize(4000, 3000)}, {"45 MP", QSize(8256, 5504)}, {"200 MP", QSize(16320, 12240)}};
        for (const auto& [label, size] : sizes) {
            QTest::addRow("%s, from the list", label) << size << false << QStringLiteral("camera.jpg");
            QTest::addRow("%s, through Browse", label) << size << true << QStringLiteral("camera.jpg");
        }
        // Another kind, beyond Qt's own allocation limit when read whole.
        QTest::addRow("38 MP screenshot PNG, from the list") << QSize(8192, 4608) << false << QStringLiteral("screen.png");
    }
    void cameraPhotosAreStored()
    {
        QFETCH(QSize, size);
        QFETCH(bool, browse);
        QFETCH(QString, name);
        Fixture f;
        MakeFolderTree(f.photoFolder());
        // Browse reads from the camera folder (with '/' added). The list case writes straight into
        // the photo folder.
        const QString folder = browse ? f.elsewhere + QLatin1Char('/') : f.photoFolder();
        if (name.endsWith(QLatin1String(".jpg"))) {
            // JPEGs come from WriteFlatJpeg. The PNG is built as a full QImage and saved with
            // quality 0.
            QVERIFY(WriteFlatJpeg(folder + name, size.width(), size.height()));
        } else {
            QImage im(size, QImage::Format_RGB32);
            im.fill(Qt::darkCyan);
            QVERIFY(im.save(folder + name, "PNG", 0));
        }
        frmImgInput* w = f.open(false);
        if (browse) {
            f.prompt.answerText(folder + name);
            f.prompt.answer(MsgAnswer::Yes);  // copy
            QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        } else {
            // From the list the picture is also previewed before it is stored. Browse has no
            // preview step.
            clickItem(w->fileImgList, name);
            QTest::mouseClick(w->cmdPreview, Qt::LeftButton);
            auto* preview = w->findChild<ZVMap*>(QStringLiteral("PreviewPane"));
            QVERIFY(preview);
            // PictureSize reports the file's own size even when the held picture is smaller.
            QCOMPARE(preview->PictureSize(), size);
            // The held picture may not exceed 16,000,000 pixels. For the 200 MP row that means at
            // least about 12.5 times fewer pixels than the file, so roughly 3.5 times smaller in
            // each direction.
            QVERIFY(qint64(preview->Picture().width()) * preview->Picture().height() <= 16'000'000);
            QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        }
        // No "Invalid image file." may appear on the way, and the last message must be the
        // success.
        QCOMPARE(f.prompt.messages().filter(QStringLiteral("Invalid image file.")), QStringList());
        QCOMPARE(f.prompt.messages().last(), QStringLiteral("The photo has been stored."));
        QCOMPARE(f.rows().size(), 1);
        // Only the name and the photo flag are checked. The annotation is whatever the box held,
        // empty here.
        QVERIFY(f.rows()[0].startsWith(name + QStringLiteral("|0|")));
        QVERIFY(QFileInfo(f.photoFolder() + name).isFile());
    }

    // A file that is no picture (an 8-byte text named broken.png, a cut-off PNG) is refused
    // with one message before anything is copied or stored, by Browse and by Store Image, for
    // photos and sketches; a sketch already stored stays.
    void noPictureIsStored_data()
    {
        // The loops below give eight rows: photo and sketch, each by Browse and by Store, each
        // with the text file and with the cut-off PNG.
        QTest::addColumn<bool>("sketch");
        QTest::addColumn<QString>("how");  // "browse" or "store"
        QTest::addColumn<QByteArray>("content");
        QByteArray cut;
        {
            QImage img(40, 30, QImage::Format_RGB32);
            img.fill(Qt::red);
            QBuffer buffer(&cut);
            buffer.open(QIODevice::WriteOnly);
            img.save(&buffer, "PNG");
            // Half of a valid 40×30 PNG keeps its opening bytes, so the file starts like a picture
            // but cannot be read whole.
            cut.truncate(cut.size() / 2);
        }
        for (const bool sketch : {false, true})
            for (const char* how : {"browse", "store"}) {
                const char* kind = sketch ? "sketch" : "photo";
                QTest::addRow("%s, %s, text", kind, how) << sketch << how << QByteArray("not png\n");
                QTest::addRow("%s, %s, cut off", kind, how) << sketch << how << cut;
            }
    }
    void noPictureIsStored()
    {
        QFETCH(bool, sketch);
        QFETCH(QString, how);
        QFETCH(QByteArray, content);
        Fixture f;
        if (sketch)
            FixturePicture(f.panel, f.element, f.period, QStringLiteral("old.png"), true);
        // Snapshot of the table before the attempt. In the sketch rows it holds old.png, which
        // must still be there afterwards.
        const QStringList before = f.rows();
        const QString folder = sketch ? f.sketchFolder() : f.photoFolder();
        MakeFolderTree(folder);
        // Browse reads broken.png from the camera folder, while Store finds it in the target
        // folder's file list.
        const QString source = (how == QLatin1String("browse") ? f.elsewhere + QLatin1Char('/') : folder)
                               + QStringLiteral("broken.png");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        frmImgInput* w = f.open(sketch);
        if (how == QLatin1String("browse")) {
            // With a sketch stored, Browse asks whether to replace it before the open dialog (see
            // browseForASketch), so that answer is queued first.
            if (sketch)
                f.prompt.answer(MsgAnswer::Yes);  // replace the stored sketch
            f.prompt.answerText(source);
            // The copy question's answer is queued even though the refusal should come before any
            // copy.
            f.prompt.answer(MsgAnswer::Yes);  // copy
            QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
            // The refused file was never copied into the target folder.
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("broken.png")));
        } else {
            // Queued for the sketch rows, where Store asks about replacing old.png. The photo rows
            // expect no replace question.
            f.prompt.answer(MsgAnswer::Yes);  // replace the stored sketch
            clickItem(w->fileImgList, QStringLiteral("broken.png"));
            // The text file passes the name filter, so Store is enabled. The refusal has to come
            // from reading the file.
            QVERIFY(w->cmdStore->isEnabled());
            QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        }
        // No success message of any kind ("has been stored" in every form), exactly one refusal,
        // and the refusal is the last message.
        QCOMPARE(f.prompt.messages().filter(QStringLiteral("stored")), QStringList());
        QCOMPARE(f.prompt.messages().filter(QStringLiteral("Invalid image file.")).size(), 1);
        QCOMPARE(f.prompt.messages().last(), QStringLiteral("Invalid image file."));
        QCOMPARE(f.rows(), before);
        QCOMPARE(items(w->lstSelected), sketch ? QStringList{QStringLiteral("old.png")} : QStringList());
    }

    void browseForASketch_data()
    {
        // dialogs counts open-file dialogs. It is 0 when the replace question is refused, because
        // that question comes before the dialog.
        QTest::addColumn<bool>("hasSketch");
        QTest::addColumn<MsgAnswer>("replace");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("first sketch, no question") << false << MsgAnswer::Default << 1
                                                   << QStringList{QStringLiteral("pad.png|1|")};
        QTest::newRow("replace refused before the dialog")
            << true << MsgAnswer::No << 0 << QStringList{QStringLiteral("old.png|1|<null>")};
        QTest::newRow("replaced") << true << MsgAnswer::Yes << 1 << QStringList{QStringLiteral("pad.png|1|")};
    }
    // A stored photo sits beside the sketch in every row. It must come through each case untouched
    // (one FieldSketch = 0 row).
    void browseForASketch()
    {
        QFETCH(bool, hasSketch);
        QFETCH(MsgAnswer, replace);
        QFETCH(int, dialogs);
        QFETCH(QStringList, rows);
        Fixture f;
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("photo.png"), false);
        if (hasSketch)
            FixturePicture(f.panel, f.element, f.period, QStringLiteral("old.png"), true);
        const QString chosen = f.elsewhere + QStringLiteral("/pad.png");
        Fixture::draw(chosen);
        frmImgInput* w = f.open(true);
        // The replace answer is queued only when there is a sketch to replace; then the dialog's
        // path, then Yes for the copy question.
        if (hasSketch)
            f.prompt.answer(replace);
        f.prompt.answerText(chosen);
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        QCOMPARE(f.prompt.count(PromptCall::OpenFile), dialogs);
        // Only sketch rows are compared. A refusal leaves old.png with its NULL annotation, and a
        // replacement writes pad.png with an empty one.
        QCOMPARE(Rows(QStringLiteral("SELECT ImagePath, FieldSketch, Annotation FROM ImagePaths WHERE FieldSketch = 1")),
                 rows);
        QCOMPARE(CountRows(QStringLiteral("ImagePaths"), QStringLiteral("FieldSketch = 0")), 1);
        // The success message and the list are checked only when the dialog ran.
        if (dialogs) {
            QCOMPARE(f.prompt.messages().last(), QStringLiteral("The new field sketch has been stored."));
            QCOMPARE(items(w->lstSelected), QStringList{QStringLiteral("pad.png")});
        }
    }

    // Cameras restart their numbering: a browsed file whose name another element's picture
    // has keeps that picture whole. Other content is copied under a free name, the same
    // content is used as it lies there.
    void browseToANameInUse_data()
    {
        QTest::addColumn<bool>("sketch");
        QTest::addColumn<QStringList>("inFolder");  // "name=width" of files already there
        QTest::addColumn<QString>("otherRow");      // another element's picture of that name
        QTest::addColumn<QString>("stored");
        // Widths mark content: 77 is the browsed picture, and any other width is a different
        // picture. With a different IMG_0001.jpg already there, the copy goes to "IMG_0001
        // (2).jpg".
        QTest::newRow("photo, other picture")
            << false << QStringList{"IMG_0001.jpg=50"} << "IMG_0001.jpg" << "IMG_0001 (2).jpg";
        QTest::newRow("photo, same picture") << false << QStringList{"IMG_0001.jpg=77"} << "IMG_0001.jpg"
                                             << "IMG_0001.jpg";
        // Each taken name moves the number up. With IMG_0001.jpg and "IMG_0001 (2).jpg" both
        // holding other pictures, the copy becomes "IMG_0001 (3).jpg".
        QTest::newRow("photo, numbered name taken too")
            << false << QStringList{"IMG_0001.jpg=50", "IMG_0001 (2).jpg=60"} << "IMG_0001.jpg" << "IMG_0001 (3).jpg";
        // The numbered file already holds the same 77-pixel picture, so it is used as it lies,
        // without a copy and without any other element's row.
        QTest::newRow("photo, same picture under the numbered name")
            << false << QStringList{"IMG_0001.jpg=50", "IMG_0001 (2).jpg=77"} << "" << "IMG_0001 (2).jpg";
        // No file exists, yet element 8's row still holds the name, so the browsed file goes to
        // the numbered name.
        QTest::newRow("photo, row whose file is missing") << false << QStringList{} << "IMG_0001.jpg"
                                                          << "IMG_0001 (2).jpg";
        QTest::newRow("sketch, other sketch")
            << true << QStringList{"IMG_0001.jpg=50"} << "IMG_0001.jpg" << "IMG_0001 (2).jpg";
    }
    // Each row fills the target folder, optionally stores element 8's picture under IMG_0001.jpg,
    // and browses a 77-pixel IMG_0001.jpg from the camera folder.
    void browseToANameInUse()
    {
        QFETCH(bool, sketch);
        QFETCH(QStringList, inFolder);
        QFETCH(QString, otherRow);
        QFETCH(QString, stored);
        Fixture f;
        const QString folder = sketch ? f.sketchFolder() : f.photoFolder();
        MakeFolderTree(folder);
        for (const QString& file : inFolder)
            Fixture::draw(folder + file.section('=', 0, 0), file.section('=', 1).toInt());
        // The other element's row uses the same sketch flag as the window.
        if (!otherRow.isEmpty())
            FixturePicture(f.panel, 8, f.period, otherRow, sketch);
        const QString chosen = f.elsewhere + QStringLiteral("/IMG_0001.jpg");
        Fixture::draw(chosen, 77);
        frmImgInput* w = f.open(sketch);
        f.prompt.answerText(chosen);
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);

        QCOMPARE(f.prompt.messages().last(), sketch ? QStringLiteral("The new field sketch has been stored.")
                                                    : QStringLiteral("The photo has been stored."));
        // Filtered to element 7, because element 8's row under the same name is also in the table.
        QCOMPARE(Rows(QStringLiteral("SELECT ImagePath, FieldSketch FROM ImagePaths WHERE ElementID = ?"), {f.element}),
                 QStringList{stored + (sketch ? "|1" : "|0")});
        // Every file that was there keeps its picture; the stored name holds the browsed one.
        for (const QString& file : inFolder)
            QCOMPARE(QImage(folder + file.section('=', 0, 0)).width(), file.section('=', 1).toInt());
        // The stored name must hold the browsed picture, whether it was copied there or found
        // there.
        QCOMPARE(QImage(folder + stored).width(), 77);
        QStringList expected;
        for (const QString& file : inFolder)
            expected << file.section('=', 0, 0);
        if (!expected.contains(stored))
            expected << stored;
        expected.sort();
        // Hidden files are listed too, so a leftover temporary copy would break the comparison.
        // The folder must hold exactly the earlier files plus the stored name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        QCOMPARE(items(w->lstSelected), QStringList{stored});
        QVERIFY(items(w->fileImgList).contains(stored));
    }

    // Browsing cam.png must fail at the copy and leave neither a file nor a row.
    void aFailedCopyStoresNothing()
    {
        Fixture f;
        MakeFolderTree(f.photoFolder());
        // Something that is no file stands where the copy is written.
        QVERIFY(QDir().mkpath(f.photoFolder() + QStringLiteral("cam.png.krv-copy/x")));
        const QString chosen = f.elsewhere + QStringLiteral("/cam.png");
        Fixture::draw(chosen);
        frmImgInput* w = f.open(false);
        f.prompt.answerText(chosen);
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        // The error names the source file and, on its second line, the path that blocks the copy
        // and why.
        QCOMPARE(f.prompt.messages().last(),
                 QStringLiteral("Unable to copy file ") + chosen + QStringLiteral(".\n") + f.photoFolder() +
                     QStringLiteral("cam.png.krv-copy stands where the copy is written and cannot be removed: it "
                                    "is a folder."));
        QCOMPARE(f.prompt.calls.last().title, QStringLiteral("Error"));
        QCOMPARE(f.prompt.calls.last().icon, MsgIcon::Critical);
        // No cam.png appears beside the blocking folder, and the table stays empty.
        QVERIFY(!QFileInfo::exists(f.photoFolder() + QStringLiteral("cam.png")));
        QCOMPARE(f.rows(), QStringList());
    }

    // After a removal no picture is current: later typing is stored against none, and the
    // remaining items still show their own pictures.
    void removingPhotos()
    {
        // Three stored photos with widths 50, 51 and 52 and annotations a0, a1 and a2, so each can
        // later be told apart in the preview.
        Fixture f;
        MakeFolderTree(f.photoFolder());
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("p%1.png").arg(i);
            Fixture::draw(f.photoFolder() + name, 50 + i);
            FixturePicture(f.panel, f.element, f.period, name, false, QStringLiteral("a%1").arg(i));
        }
        frmImgInput* w = f.open(false);
        // The click on the disabled button does nothing. Enabling it by hand reaches the message
        // the form gives when nothing is selected.
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);  // disabled: nothing happens
        w->cmdRemove->setEnabled(true);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(),
                 QStringList{QStringLiteral("You must select an image to remove from the Selected Images list.")});

        clickItem(w->lstSelected, QStringLiteral("p0.png"));
        // Refusing the "Remove Photo" question keeps all three rows.
        f.prompt.answer(MsgAnswer::No);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(f.prompt.calls.last().title, QStringLiteral("Remove Photo"));
        QCOMPARE(f.rows().size(), 3);

        // Before the removal the preview shows p0's file.
        QVERIFY(!w->PreviewPane->Image().isEmpty());
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(f.rows(), QStringList({"p1.png|0|a1", "p2.png|0|a2"}));
        // The removed photo leaves the preview.
        QCOMPARE(w->PreviewPane->Image(), QString());
        // Removal deletes only the row. The file stays in the folder.
        QVERIFY(QFileInfo::exists(f.photoFolder() + QStringLiteral("p0.png")));
        QCOMPARE(items(w->lstSelected), QStringList({"p1.png", "p2.png"}));
        // No picture is current after a removal, and the box is emptied.
        QCOMPARE(w->CurrentIndex(), -1);
        QCOMPARE(w->txtAnnotation->text(), QString());
        // Text typed while nothing is current changes no row when the box is left.
        QTest::keyClicks(w->txtAnnotation, QStringLiteral("stray"));
        leave(w->txtAnnotation);
        QCOMPARE(f.rows(), QStringList({"p1.png|0|a1", "p2.png|0|a2"}));

        clickItem(w->lstSelected, QStringLiteral("p2.png"));
        QCOMPARE(w->txtAnnotation->text(), QStringLiteral("a2"));
        // Width 52 is p2's, so after the removal each item still maps to its own picture and not
        // to a neighbour's.
        QCOMPARE(w->PreviewPane->Picture().width(), 52);
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        clickItem(w->lstSelected, QStringLiteral("p1.png"));
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(f.rows(), QStringList());
        // With every photo removed, PicArray is back to the single entry an empty form starts
        // with.
        QCOMPARE(w->PicArray().size(), 1);

        // The same file can be stored again.
        clickItem(w->fileImgList, QStringLiteral("p1.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        // The new row takes an empty annotation, not the a1 of the removed row.
        QCOMPARE(f.rows(), QStringList{QStringLiteral("p1.png|0|")});
    }

    // In sketch mode the removal question has its own title, and removal clears both the list and
    // the preview while the file stays on disk.
    void removingTheSketch()
    {
        Fixture f;
        MakeFolderTree(f.sketchFolder());
        Fixture::draw(f.sketchFolder() + QStringLiteral("s.png"));
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("s.png"), true);
        frmImgInput* w = f.open(true);
        clickItem(w->lstSelected, QStringLiteral("s.png"));
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(f.prompt.calls.last().title, QStringLiteral("Remove Fieldsketch"));
        QCOMPARE(f.rows(), QStringList());
        QCOMPARE(w->lstSelected->count(), 0);
        QCOMPARE(w->PreviewPane->Image(), QString());
        QVERIFY(QFileInfo::exists(f.sketchFolder() + QStringLiteral("s.png")));
    }

    // The file name and the new annotation both contain single quotes. A photo and a sketch share
    // the same name, so the update must tell them apart by the sketch flag.
    void annotationIsStoredWhenTheBoxIsLeft()
    {
        Fixture f;
        MakeFolderTree(f.photoFolder());
        const QString name = QStringLiteral("it's.png");
        Fixture::draw(f.photoFolder() + name);
        FixturePicture(f.panel, f.element, f.period, name, false, QStringLiteral("old"));
        FixturePicture(f.panel, f.element, f.period, name, true, QStringLiteral("sketch keeps this"));
        frmImgInput* w = f.open(false);
        clickItem(w->lstSelected, name);
        w->txtAnnotation->selectAll();
        QTest::keyClicks(w->txtAnnotation, QStringLiteral("wet, 'spalling'"));
        // PicArray follows the typing at once. The database is written only when the box is left.
        QCOMPARE(w->PicArray()[0].Annotation, QStringLiteral("wet, 'spalling'"));
        leave(w->txtAnnotation);
        // Only the photo row changes. The sketch of the same name keeps "sketch keeps this".
        QCOMPARE(f.rows(), QStringList({"it's.png|0|wet, 'spalling'", "it's.png|1|sketch keeps this"}));
        QVERIFY(f.prompt.calls.isEmpty());
    }

    // Another program changes the photo's row between loading and leaving the box: only a
    // text typed here is written, a text both changed asks, and a row gone is told.
    void annotationAgainstAnotherUser_data()
    {
        // typed is null when nothing is typed. sql runs from outside the form between loading and
        // leaving. told is the expected message, rows the table afterwards, and shown the text
        // left in the box.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<MsgAnswer>("answer");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("shown");
        const QString theirs = QStringLiteral("UPDATE ImagePaths SET Annotation = 'theirs'");
        const QString asked = QStringLiteral("The annotation of photo b.png was changed after you "
                                             "opened it (by another user or a synchronisation): it is now \"theirs\", yours is \"mine\". Replace it with yours?");
        const QString removed = QStringLiteral(" was removed by another user; nothing was saved for it.");
        // With nothing typed, leaving the box writes nothing. The other program's "theirs" stays
        // while the box still shows "old".
        QTest::newRow("passing through") << QString() << theirs << MsgAnswer::Default << QString()
                                         << QStringList{"b.png|0|theirs"} << "old";
        // Both sides changed the text, so the form asks. Yes writes "mine", No takes "theirs" into
        // the box, and Cancel writes nothing but keeps "mine" in the box.
        QTest::newRow("changed: yes") << "mine" << theirs << MsgAnswer::Yes << asked << QStringList{"b.png|0|mine"}
                                      << "mine";
        QTest::newRow("changed: no") << "mine" << theirs << MsgAnswer::No << asked << QStringList{"b.png|0|theirs"}
                                     << "theirs";
        QTest::newRow("changed: cancel") << "mine" << theirs << MsgAnswer::Cancel << asked
                                         << QStringList{"b.png|0|theirs"} << "mine";
        // A deleted row is reported by its photo name, and the box is emptied. A deleted
        // PanelElements link is reported by element and panel name, while the photo's row keeps
        // "old".
        QTest::newRow("photo removed") << "mine" << QStringLiteral("DELETE FROM ImagePaths") << MsgAnswer::Default
                                       << "The photo b.png" + removed << QStringList() << "";
        QTest::newRow("element removed") << "mine" << QStringLiteral("DELETE FROM PanelElements") << MsgAnswer::Default
                                         << "The element Lining of panel N-01" + removed
                                         << QStringList{"b.png|0|old"} << "old";
    }
    void annotationAgainstAnotherUser()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sql);
        QFETCH(MsgAnswer, answer);
        QFETCH(QString, told);
        QFETCH(QStringList, rows);
        QFETCH(QString, shown);
        Fixture f;
        MakeFolderTree(f.photoFolder());
        Fixture::draw(f.photoFolder() + QStringLiteral("b.png"));
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("b.png"), false, QStringLiteral("old"));
        frmImgInput* w = f.open(false);
        clickItem(w->lstSelected, QStringLiteral("b.png"));
        // isNull, not isEmpty: only the first row skips typing.
        if (!typed.isNull()) {
            w->txtAnnotation->selectAll();
            QTest::keyClicks(w->txtAnnotation, typed);
        }
        // The SQL runs in the sqlite shell on the same database file, apart from this program's
        // connection. Any output from the shell fails the check.
        QCOMPARE(RunSqliteShell(f.install.dbPath(), sql), QString());
        f.prompt.answer(answer);
        leave(w->txtAnnotation);
        QCOMPARE(f.prompt.messages(), told.isEmpty() ? QStringList() : QStringList{told});
        QCOMPARE(f.rows(), rows);
        QCOMPARE(w->txtAnnotation->text(), shown);
        // A photo told removed is no longer previewed; one still stored still is.
        QCOMPARE(w->PreviewPane->Image().isEmpty(), rows.isEmpty());
        // Only the Cancel row goes on. Every other row is finished here.
        if (answer != MsgAnswer::Cancel)
            return;
        // Put off, it is asked again as the window closes.
        f.prompt.answer(MsgAnswer::Yes);
        // Unload must succeed. The pending question comes up a second time, is answered Yes, and
        // writes "mine".
        QVERIFY(w->Unload());
        QCOMPARE(f.prompt.messages(), (QStringList{told, told}));
        QCOMPARE(f.rows(), QStringList{"b.png|0|mine"});
    }

    // A photo or sketch stored after another program removed the period, the panel or the
    // element from the panel: nothing is written and the user is told what is gone. A photo
    // the other program stored meanwhile is not stored twice.
    void storingAfterAnotherUser_data()
    {
        // Each row deletes the period, the panel or the PanelElements link from outside before
        // storing. The last row instead inserts new.png for panel 3 and element 7, so the store
        // meets an existing row.
        QTest::addColumn<bool>("sketch");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QStringList>("rows");
        const QString removed = QStringLiteral(" was removed by another user; nothing was saved for it.");
        QTest::newRow("photo, period") << false << QStringLiteral("DELETE FROM InspectionPeriod")
                                       << "The inspection period 2024" + removed << QStringList();
        QTest::newRow("sketch, panel") << true << QStringLiteral("DELETE FROM Panels") << "The panel N-01" + removed
                                       << QStringList();
        QTest::newRow("photo, element") << false << QStringLiteral("DELETE FROM PanelElements")
                                        << "The element Lining of panel N-01" + removed << QStringList();
        // The other program's row for new.png keeps its "theirs" annotation, and the store is
        // reported as a duplicate instead of writing a second row.
        QTest::newRow("photo stored meanwhile")
            << false
            << QStringLiteral("INSERT INTO ImagePaths (PanelID, ElementID, ImagePath, InspectionID, Annotation) "
                              "SELECT 3, 7, 'new.png', InspectionID, 'theirs' FROM InspectionPeriod")
            << QStringLiteral("This photo has already been added to the photo list.")
            << QStringList{"new.png|0|theirs"};
    }
    void storingAfterAnotherUser()
    {
        QFETCH(bool, sketch);
        QFETCH(QString, sql);
        QFETCH(QString, told);
        QFETCH(QStringList, rows);
        Fixture f;
        const QString folder = sketch ? f.sketchFolder() : f.photoFolder();
        MakeFolderTree(folder);
        Fixture::draw(folder + QStringLiteral("new.png"));
        frmImgInput* w = f.open(sketch);
        // The change happens after the window loaded, so the form's own lists still show the panel
        // and element as they were.
        QCOMPARE(RunSqliteShell(f.install.dbPath(), sql), QString());
        clickItem(w->fileImgList, QStringLiteral("new.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(), QStringList{told});
        QCOMPARE(f.rows(), rows);
        // The list shows what is stored.
        QCOMPARE(w->lstSelected->count(), rows.size());
    }

    // Another program (another user's PC) changes the element's pictures while the window shows
    // old.png. A removal removes the row of the picture shown, as shown; a sketch stored replaces
    // only the one shown. What the other user stored or changed stays and is told, checked inside
    // the write's transaction.
    void anotherUsersPictureStays_data()
    {
        // action is "remove" (removes old.png) or "store" (stores new.png). sketch picks the mode.
        // shown says whether old.png is stored when the window opens. sql is the other program's
        // change, and told and rows are the expected outcome.
        QTest::addColumn<QString>("action");  // remove old.png, or store new.png (replacing what is shown)
        QTest::addColumn<bool>("sketch");
        QTest::addColumn<bool>("shown");      // old.png stored when the window opens
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QStringList>("rows");
        // %1 is the FieldSketch flag. The InspectionID comes from the period table, and the
        // literal 3 and 7 are the fixture's panel and element.
        const QString add = "INSERT INTO ImagePaths (PanelID, ElementID, ImagePath, FieldSketch, InspectionID) "
                            "SELECT 3, 7, 'theirs.png', %1, InspectionID FROM InspectionPeriod";
        // The other user replaces old.png with their own sketch: a delete and an insert in one
        // shell run.
        const QString replace = "DELETE FROM ImagePaths WHERE ImagePath = 'old.png'; " + add.arg(1);
        const QString changed = "UPDATE ImagePaths SET Annotation = 'theirs' WHERE ImagePath = 'old.png'";
        const QString theirsStored = "Another user stored the field sketch theirs.png for this element after you opened it.";
        const QString oldRemoved = "The %1 old.png was removed after you opened it (by another user or a synchronisation).";
        const QString oldChanged = "The %1 old.png was changed after you opened it (by another user or a synchronisation).";
        // When the shown sketch was replaced meanwhile, the message names both changes and nothing
        // is removed. When another sketch was merely added beside it, only the shown old.png row
        // is removed and theirs.png stays.
        QTest::newRow("remove sketch, replaced meanwhile")
            << "remove" << true << true << replace
            << oldRemoved.arg("field sketch") + "\n" + theirsStored + "\nNothing was removed." << QStringList{"theirs.png|1|<null>"};
        QTest::newRow("remove sketch, another stored beside")
            << "remove" << true << true << add.arg(1)
            << theirsStored + "\nOnly the field sketch old.png, which you were shown, was removed."
            << QStringList{"theirs.png|1|<null>"};
        QTest::newRow("remove sketch, changed meanwhile")
            << "remove" << true << true << changed << oldChanged.arg("field sketch") + "\nNothing was removed."
            << QStringList{"old.png|1|theirs"};
        QTest::newRow("remove photo, changed meanwhile")
            << "remove" << false << true << changed << oldChanged.arg("photo") + "\nNothing was removed."
            << QStringList{"old.png|0|theirs"};
        QTest::newRow("remove photo, removed meanwhile")
            << "remove" << false << true << "DELETE FROM ImagePaths"
            << oldRemoved.arg("photo") + "\nNothing was removed." << QStringList();
        // Another photo is no concern of this removal; the list shows it once loaded again.
        QTest::newRow("remove photo, another stored beside")
            << "remove" << false << true << add.arg(0) << "" << QStringList{"theirs.png|0|<null>"};
        // In the store rows, a sketch stored by the other user, whether first or as a replacement,
        // stops this user's sketch from being stored. With no change meanwhile, new.png replaces
        // old.png as usual.
        QTest::newRow("first sketch, another's stored meanwhile")
            << "store" << true << false << add.arg(1) << theirsStored + "\nYour field sketch was not stored."
            << QStringList{"theirs.png|1|<null>"};
        QTest::newRow("replace sketch, replaced meanwhile")
            << "store" << true << true << replace
            << oldRemoved.arg("field sketch") + "\n" + theirsStored + "\nYour field sketch was not stored."
            << QStringList{"theirs.png|1|<null>"};
        QTest::newRow("replace sketch, nothing meanwhile")
            << "store" << true << true << "" << "The new field sketch has been stored." << QStringList{"new.png|1|"};
    }
    void anotherUsersPictureStays()
    {
        QFETCH(QString, action);
        QFETCH(bool, sketch);
        QFETCH(bool, shown);
        QFETCH(QString, sql);
        QFETCH(QString, told);
        QFETCH(QStringList, rows);
        Fixture f;
        const QString folder = sketch ? f.sketchFolder() : f.photoFolder();
        MakeFolderTree(folder);
        // All three files exist in every row, and the final loop checks that none of them is
        // deleted by a removal or a store.
        for (const QString name : {"old.png", "new.png", "theirs.png"})
            Fixture::draw(folder + name);
        if (shown)
            FixturePicture(f.panel, f.element, f.period, QStringLiteral("old.png"), sketch);
        frmImgInput* w = f.open(sketch);
        // The row with no change meanwhile runs no SQL.
        if (!sql.isEmpty())
            QCOMPARE(RunSqliteShell(f.install.dbPath(), sql), QString());
        if (action == "remove") {
            clickItem(w->lstSelected, QStringLiteral("old.png"));
            f.prompt.answer(MsgAnswer::Yes);
            QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        } else {
            if (shown)
                f.prompt.answer(MsgAnswer::Yes);  // replace the field sketch shown
            clickItem(w->fileImgList, QStringLiteral("new.png"));
            QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        }
        QStringList messages = f.prompt.messages();
        // The confirmation questions are dropped, so only the outcome message is compared with
        // told.
        messages.removeAll(QStringLiteral("Are you sure you want to remove this image from the element?"));
        messages.removeAll(QStringLiteral("A field sketch already exists for this element.  Are you sure want to "
                                          "replace the existing field sketch?"));
        QCOMPARE(messages, told.isEmpty() ? QStringList() : QStringList{told});
        QCOMPARE(f.rows(), rows);
        // The list shows what is stored now (another photo once loaded again).
        QStringList listed;
        for (const QString& row : rows)
            listed << row.section(QLatin1Char('|'), 0, 0);
        // For photos, with no message, the Selected list is left empty and not reloaded, so
        // theirs.png does not show until the window loads again.
        if (sketch || !told.isEmpty())
            QCOMPARE(items(w->lstSelected), listed);
        else
            QCOMPARE(items(w->lstSelected), QStringList());
        for (const QString name : {"old.png", "new.png", "theirs.png"})
            QVERIFY(QFileInfo::exists(folder + name));
    }

    // The tunnel is renamed, its folder with it, while the window is open: its pictures still
    // show and store from the folder of the name as it stands.
    void aRenameWhileOpenKeepsThePictures()
    {
        // Two photos in the folder: a.png, stored, and b.png at width 70, not yet stored.
        Fixture f;
        MakeFolderTree(f.photoFolder());
        Fixture::draw(f.photoFolder() + QStringLiteral("a.png"));
        Fixture::draw(f.photoFolder() + QStringLiteral("b.png"), 70);
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("a.png"), false);
        frmImgInput* w = f.open(false);
        const QString data = f.install.file(QStringLiteral("Data/"));
        // The folder and the tunnel's name change from outside the form while the window stays
        // open.
        QVERIFY(QDir(data).rename(QStringLiteral("North Bore"), QStringLiteral("South Bore")));
        QCOMPARE(RunSqliteShell(f.install.dbPath(), QStringLiteral("UPDATE Tunnels SET TunnelName = 'South Bore'")),
                 QString());
        clickItem(w->lstSelected, QStringLiteral("a.png"));
        // The preview path already uses the South Bore folder.
        QCOMPARE(w->PreviewPane->Image(), data + QStringLiteral("South Bore/2024/photo/a.png"));
        // QComboBox signals only a real change, so stepping to index 1 and back to 0 makes the
        // file list rebuild from the folder as it stands.
        w->cboFileType->setCurrentIndex(1);
        w->cboFileType->setCurrentIndex(0);
        clickItem(w->fileImgList, QStringLiteral("b.png"));
        QTest::mouseClick(w->cmdStore, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(), QStringList{QStringLiteral("The photo has been stored.")});
        // a.png keeps its NULL annotation, b.png gets an empty one, and no North Bore folder is
        // left behind.
        QCOMPARE(f.rows(), (QStringList{"a.png|0|<null>", "b.png|0|"}));
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("North Bore")));
    }

    // Another user renames the tunnel through the office rename, its folder with it, while this
    // user answers a dialog of Browse: the picture goes into the folder of the name as it stands
    // when it is stored, and the row names it there.
    void browseWhileAnotherUserRenamesTheTunnel_data()
    {
        // renamedAt is the title of the dialog during which the rename runs: the open dialog
        // ("Open"), the copy question ("Warning!") or the replace question.
        QTest::addColumn<bool>("sketch");
        QTest::addColumn<bool>("hasSketch");
        QTest::addColumn<QString>("renamedAt");  // the title of the dialog answered while the rename runs
        QTest::newRow("photo, at the file dialog") << false << false << "Open";
        QTest::newRow("photo, at the copy question") << false << false << "Warning!";
        QTest::newRow("sketch, at the file dialog") << true << false << "Open";
        QTest::newRow("sketch, at the copy question") << true << false << "Warning!";
        QTest::newRow("sketch, at the replace question") << true << true << "Replace Field Sketch";
    }
    void browseWhileAnotherUserRenamesTheTunnel()
    {
        QFETCH(bool, sketch);
        QFETCH(bool, hasSketch);
        QFETCH(QString, renamedAt);
        Fixture f;
        if (hasSketch)
            FixturePicture(f.panel, f.element, f.period, QStringLiteral("old.png"), true);
        // The browsed file is 77 pixels wide in the camera folder, so it must be copied into the
        // year's folder.
        const QString chosen = f.elsewhere + QStringLiteral("/IMG_0100.png");
        Fixture::draw(chosen, 77);
        frmImgInput* w = f.open(sketch);
        const QString data = f.install.file(QStringLiteral("Data/"));
        const QString oldFolder = sketch ? f.sketchFolder() : f.photoFolder();
        // Checks that the fixture's folder really lies under the North Bore name before the
        // rename.
        QVERIFY(oldFolder.startsWith(data + QStringLiteral("North Bore/")));
        bool renamed = false;
        // Runs at every prompt. The first prompt whose title matches renamedAt renames the tunnel
        // and its folder, so the rename falls between opening Browse and storing.
        f.prompt.handler = [&](const PromptCall& call) -> QVariant {
            if (!renamed && call.title == renamedAt) {
                renamed = true;
                const SaveOutcome out = RenameTunnelAndFolder(f.tunnel, QStringLiteral("North Bore"),
                                                              QStringLiteral("North Bore"), QStringLiteral("South Bore"));
                if (!out.saved())
                    qWarning("the rename was not saved");
            }
            return {};
        };
        // The replace question comes before the open dialog, so its Yes is queued first.
        if (hasSketch)
            f.prompt.answer(MsgAnswer::Yes);
        f.prompt.answerText(chosen);
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        // Cleared so no later prompt in this test runs the rename.
        f.prompt.handler = nullptr;

        QVERIFY(renamed);
        QCOMPARE(DbGetTunnelName(f.tunnel), QStringLiteral("South Bore"));
        QCOMPARE(f.prompt.messages().last(), sketch ? QStringLiteral("The new field sketch has been stored.")
                                                    : QStringLiteral("The photo has been stored."));
        const QString folder = data + QStringLiteral("South Bore/2024/") + (sketch ? "sketch/" : "photo/");
        QCOMPARE(sketch ? f.sketchFolder() : f.photoFolder(), folder);
        // The renamed folder holds only the copied file, byte for byte the chosen one, and no
        // temporary file.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("IMG_0100.png")});
        QCOMPARE(ReadFileBytes(folder + QStringLiteral("IMG_0100.png")), ReadFileBytes(chosen));
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("North Bore")));
        // Filtered to element 7. The row stores the bare file name in the renamed folder, and the
        // lists and the form's folder all follow the new name.
        QCOMPARE(Rows(QStringLiteral("SELECT ImagePath, FieldSketch FROM ImagePaths WHERE ElementID = ?"), {f.element}),
                 QStringList{QStringLiteral("IMG_0100.png|") + (sketch ? "1" : "0")});
        QCOMPARE(items(w->lstSelected), QStringList{QStringLiteral("IMG_0100.png")});
        QCOMPARE(items(w->fileImgList), QStringList{QStringLiteral("IMG_0100.png")});
        QCOMPARE(QDir::cleanPath(w->ListFolder()), QDir::cleanPath(folder));
    }

    // The data-input form exists before the image window opens, so closing the window can show it
    // again.
    void closeReturnsToRatingEntry()
    {
        Fixture f;
        auto* entry = new FakeDataInput;
        frmImgInput* w = f.open(false);
        QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
        // Cancel unloads the image form and shows frmDataInput.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmImgInput")));
        QVERIFY(gDataInputShown);
        QVERIFY(entry->isVisible());
    }

    // A link to a named pipe in the year's photo folder (or to a device or a folder) is no
    // picture: not listed, and named by hand or stored in a row it is refused at once. Nothing
    // opens the pipe: a blocking open would hang the window for good (the watch would see it).
    void aPipeNamedLikeAPictureIsNeverOpened()
    {
        // The photo folder holds one real picture and a watched pipe, plus links named like
        // pictures: one to the pipe, one to /dev/zero and one to a folder. A fourth link in the
        // camera folder points to the pipe.
        Fixture f;
        MakeFolderTree(f.photoFolder());
        Fixture::draw(f.photoFolder() + QStringLiteral("real.png"));
        PipeWatch pipe(f.photoFolder() + QStringLiteral("pipe"));
        QVERIFY(pipe.made());
        QVERIFY(QFile::link(f.photoFolder() + QStringLiteral("pipe"), f.photoFolder() + QStringLiteral("linkpipe.jpg")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), f.photoFolder() + QStringLiteral("linkdev.jpg")));
        QVERIFY(QDir().mkpath(f.elsewhere + QStringLiteral("/album")));
        QVERIFY(QFile::link(f.elsewhere + QStringLiteral("/album"), f.photoFolder() + QStringLiteral("linkdir.png")));
        QVERIFY(QFile::link(f.photoFolder() + QStringLiteral("pipe"), f.elsewhere + QStringLiteral("/cam.jpg")));
        // A stored row names the pipe link, so merely previewing that row reaches the pipe's path.
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("linkpipe.jpg"), false);
        frmImgInput* w = f.open(false);
        // Of all the picture-named entries, only real.png is listed.
        QCOMPARE(items(w->fileImgList), QStringList{QStringLiteral("real.png")});

        // The stored row's file is previewed: refused.
        w->lstSelected->setCurrentRow(0);
        QCOMPARE(f.prompt.messages(), QStringList{QStringLiteral("Invalid image file.")});
        // Named by hand, in the folder and elsewhere: refused before any question.
        for (const QString& chosen : {f.photoFolder() + QStringLiteral("linkpipe.jpg"), f.elsewhere + QStringLiteral("/cam.jpg")}) {
            f.prompt.calls.clear();
            f.prompt.answerText(chosen);
            QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
            QCOMPARE(f.prompt.messages(), QStringList{QStringLiteral("Invalid image file.")});
        }
        QCOMPARE(f.rows(), QStringList{QStringLiteral("linkpipe.jpg|0|<null>")});
        // The row is unchanged, and the watch saw no open of the pipe at any point.
        QVERIFY(!pipe.opened());
    }

    // A photo copied onto a full or read-only folder says why on the message's second line;
    // nothing is stored.
    void aCopyOntoAFullOrReadOnlyFolderSaysWhy_data()
    {
        // Mount options for a small tmpfs: size=16k for a full disk, and ro with 64k for a
        // read-only one. reason holds %1 for the photo folder.
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("reason");  // %1: the photo folder
        QTest::newRow("full") << "size=16k" << "The disk that holds %1 is full.";
        QTest::newRow("read-only") << "ro,size=64k"
                                   << "The disk holding %1 is read-only. Use a disk that may be written (a memory "
                                      "stick may have a lock switch), or place the media folder elsewhere and name it "
                                      "in krv.ini (SystemPath=).";
    }
    void aCopyOntoAFullOrReadOnlyFolderSaysWhy()
    {
        QFETCH(QString, options);
        QFETCH(QString, reason);
        Fixture f;
        MakeFolderTree(f.photoFolder());
        const QByteArray folder = QFile::encodeName(f.photoFolder());
        // A tmpfs is mounted over the photo folder, read-only when the options start with "ro".
        // The test is skipped where mounting is not allowed.
        if (::mount("tmpfs", folder.constData(), "tmpfs", options.startsWith(QLatin1String("ro")) ? MS_RDONLY : 0,
                    options.toLatin1().constData())
            != 0)
            QSKIP("a small file system cannot be mounted here (needs root)");
        // Unmounts with MNT_DETACH when the test returns, including early returns from a failed
        // QCOMPARE, so the folder is not left mounted.
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{folder};
        const QString chosen = f.elsewhere + QStringLiteral("/big.png");
        {
            // Noise does not compress: the file is larger than the small disk.
            QImage img(200, 200, QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 256, (x * y * 31) % 256, (x + y * 17) % 256));
            QVERIFY(img.save(chosen, "PNG"));
        }
        QVERIFY(QFileInfo(chosen).size() > 16 * 1024);
        frmImgInput* w = f.open(false);
        f.prompt.answerText(chosen);
        f.prompt.answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdCopy, Qt::LeftButton);
        // reason.replace changes the fetched copy in place, putting the photo folder in for %1
        // before the comparison.
        QCOMPARE(f.prompt.messages().last(), QStringLiteral("Unable to copy file ") + chosen
                                                 + QStringLiteral(".\n")
                                                 + reason.replace(QStringLiteral("%1"), f.photoFolder()));
        QCOMPARE(f.rows(), QStringList());
    }

    // Sizes are given in twips at 15 per pixel. The window cannot be narrower than 1800 twips (120
    // px). At that size the bottom frame is 8000×2/30 = 533 px wide, plus twice whatever the
    // Preview button needs beyond 1335 twips (89 px).
    void layoutKeepsItsMinimumSizes()
    {
        Fixture f;
        frmImgInput* w = f.open(false);
        w->resize(40, 600);
        QCoreApplication::processEvents();
        QCOMPARE(w->width(), 1800 / 15);
        // The design's frame, and what the buttons need more in the desktop's face.
        QCOMPARE(w->fraBottom->width(), 8000 * 2 / 30 + 2 * std::max(0, w->cmdPreview->width() - 1335 / 15));
        // At 1000×700 the frame spans the window less equal margins on both sides and ends 8 px
        // above the bottom. Cancel ends 8 px inside the frame, and the preview reaches down to the
        // frame's top.
        w->resize(1000, 700);
        QCoreApplication::processEvents();
        // Frame as wide as the window less its margins, 120 twips (8 px) from the bottom.
        QCOMPARE(w->fraBottom->width(), 1000 - 2 * w->fraBottom->x());
        QCOMPARE(w->fraBottom->geometry().bottom() + 1, 700 - 8);
        QCOMPARE(w->cmdCancel->geometry().right() + 1, w->fraBottom->width() - 8);
        QCOMPARE(w->PreviewPane->geometry().bottom() + 1, w->fraBottom->y());
    }
};

QTEST_MAIN(tst_imginput)
#include "tst_imginput.moc"
