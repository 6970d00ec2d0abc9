// The picture viewer: which picture it shows, paging, zoom, pan, the sketch's way on to
// the photos, printing, and viewers whose picture is missing.
#include "db.h"
#include "fixtures.h"
#include "forms.h"
#include "frmImages.h"
#include "modkrv.h"
#include "picturebomb.h"
#include "savefile.h"
#include "scriptedprompt.h"
#include "otherprogram.h"
#include "testinstall.h"
#include "zvmap.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Stands in for the thumbnails window: records what it was asked to show.
QStringList gThumbCalls;
// Test double for the thumbnails window. The sketch test registers it under "frmMultImg". It shows
// nothing and only appends one record per LoadForm call to gThumbCalls, so the test can compare
// exactly what the viewer passed on.
class FakeThumbs : public KrvForm<QWidget> {
    Q_OBJECT
public:
    // The name given to the base is the form name that the sketch test registers a factory for and
    // later checks with IsFormLoaded.
    FakeThumbs() : KrvForm<QWidget>(QStringLiteral("frmMultImg")) {}
    // Q_INVOKABLE makes the method reachable by name through Qt's meta-object system, not only
    // through a typed pointer.
    Q_INVOKABLE void LoadForm(qint32 panel, qint32 element, qint32 inspection, bool sketch)
    {
        // There is no bool overload of arg, so the bool promotes to int and prints as 0 or 1. For
        // example, panel 3, element 7, inspection 5 and a photo request give "3,7,5,0".
        gThumbCalls << QStringLiteral("%1,%2,%3,%4").arg(panel).arg(element).arg(inspection).arg(sketch);
    }
};

// Answers the print set-up by sending the page to a PDF file; everything else goes to the
// scripted service.
class PdfPrompt final : public PromptService {
public:
    // Installs itself as the global prompt service on construction, and the destructor puts the
    // scripted one back. Print output therefore goes to the file only while the object is in
    // scope, so it must be a stack object that lives no longer than the ScriptedPrompt it wraps.
    explicit PdfPrompt(ScriptedPrompt& inner, QString file) : m_inner(inner), m_file(std::move(file))
    {
        SetPromptService(this);
    }
    ~PdfPrompt() override { SetPromptService(&m_inner); }
    // Every prompt other than print set-up is forwarded unchanged, so scripted answers and the
    // recorded call list stay in the inner service.
    MsgAnswer message(const QString& t, const QString& ti, MsgIcon i, MsgButtons b, MsgAnswer d) override
    {
        return m_inner.message(t, ti, i, b, d);
    }
    std::optional<QString> inputText(const QString& p, const QString& t, const QString& i) override
    {
        return m_inner.inputText(p, t, i);
    }
    QString openFileName(const QString& t, const QString& f, const QString& fi) override
    {
        return m_inner.openFileName(t, f, fi);
    }
    QString saveFileName(const QString& t, const QString& f, const QString& fi) override
    {
        return m_inner.saveFileName(t, f, fi);
    }
    QString folderName(const QString& t, const QString& f) override { return m_inner.folderName(t, f); }
    std::optional<quint32> chooseColor(quint32 c, const QString& t) override { return m_inner.chooseColor(c, t); }
    // The inner service is asked first, so the next queued answer decides between cancel and
    // print, and the call is recorded as a Print call. Only on acceptance is the printer switched
    // to PDF output at m_file; a refusal returns false with the printer untouched.
    bool printSetup(QPrinter* printer, const QString& title) override
    {
        if (!m_inner.printSetup(printer, title))
            return false;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(m_file);
        return true;
    }
    bool launch(const QUrl& url) override { return m_inner.launch(url); }

private:
    // Held by reference, so the wrapped ScriptedPrompt must outlive this object. In the printing
    // test the Fixture owns it.
    ScriptedPrompt& m_inner;
    QString m_file;
};

// A tunnel with one period and one panel; pictures are drawn into the year's folders, each
// photo a different width so the test can tell which one is shown.
struct Fixture {
    // Declared first, so it is constructed before, and destroyed after, every other member. It
    // already exists when the constructor body creates rows and folders.
    TestInstall install;
    ScriptedPrompt prompt;
    // Keys filled in by the constructor; they stay zero until then.
    qint32 tunnel = 0, period = 0, panel = 0;
    // Fixed element id; it is why the thumbnail record is expected to carry 7 in second place.
    const qint32 element = 7;
    QString photoFolder, sketchFolder;

    // Rows are made in dependency order: system, tunnel, period for year 2024, element, then a
    // panel on the tunnel. The picture folders are looked up only after tunnel and period exist,
    // then created on disk so pictures can be drawn into them.
    Fixture()
    {
        FixtureSystem();
        tunnel = FixtureTunnel(QStringLiteral("North Bore"));
        period = FixturePeriod(tunnel, 2024);
        FixtureElement(element, QStringLiteral("Liner"));
        // insertAutoNumber returns the new row's key, which is narrowed to qint32 here.
        panel = qint32(gConn.insertAutoNumber(QStringLiteral("Panels"),
                                              {{QStringLiteral("TunnelID"), tunnel},
                                               {QStringLiteral("PanelNum"), 1},
                                               {QStringLiteral("PanelName"), QStringLiteral("P-1")}}));
        photoFolder = GetPhotoFolder(tunnel, period);
        sketchFolder = GetSketchFolder(tunnel, period);
        MakeFolderTree(photoFolder);
        MakeFolderTree(sketchFolder);
    }
    // Every picture is 80 px high and one flat colour, so width alone tells pictures apart.
    // QVERIFY inside this void helper returns only from the helper: the test is marked failed but
    // the caller carries on.
    static void draw(const QString& path, int width)
    {
        QImage img(width, 80, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QVERIFY(img.save(path, "PNG"));
    }
    // Photo n is 100 + 10 n pixels wide.
    void photos(int count)
    {
        // Pictures are registered in order, and the tests expect index n to be photoN. For
        // example, photo2 is 120 px wide with the annotation "note 2".
        for (int n = 0; n < count; ++n) {
            const QString name = QStringLiteral("photo%1.png").arg(n);
            draw(photoFolder + name, 100 + 10 * n);
            FixturePicture(panel, element, period, name, false, QStringLiteral("note %1").arg(n));
        }
    }
    // The viewer is created without a parent; cleanup() deletes it through LoadedForms(). LoadForm
    // takes the index and sketch flag before the panel, element and period keys.
    frmImages* open(int index, bool sketch = false)
    {
        auto* viewer = new frmImages;
        viewer->LoadForm(index, sketch, panel, element, period);
        return viewer;
    }
};

// Width of the picture the map container holds. For the small test pictures this equals the drawn
// width.
int shownWidth(frmImages* v) { return v->mapContainer->Picture().width(); }

}  // namespace

// Each test function builds its own Fixture, so no install, rows or files carry over between
// functions or data rows.
class tst_images : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function and every data row. It deletes all loaded forms, so viewers
    // left open, or ones that closed themselves, don't count toward the next row's IsFormLoaded or
    // LoadedForms checks. It also clears the thumbnail record.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            delete w;
        gThumbCalls.clear();
    }

    // Columns are the number of photos, the index opened, and whether Previous and Next are
    // expected enabled. With one photo both are off; at either end only the inward direction is
    // on.
    void pagingThroughPhotos_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("one photo") << 1 << 0 << false << false;
        QTest::newRow("first of three") << 3 << 0 << false << true;
        QTest::newRow("middle of three") << 3 << 1 << true << true;
        QTest::newRow("last of three, from the thumbnails") << 3 << 2 << true << false;
    }
    void pagingThroughPhotos()
    {
        QFETCH(int, count);
        QFETCH(int, start);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        Fixture f;
        f.photos(count);
        frmImages* v = f.open(start);
        QVERIFY(v->isVisible());
        QCOMPARE(v->windowTitle(), QStringLiteral("Photograph"));
        QCOMPARE(v->PicCount(), count);
        QCOMPARE(v->CurrentIndex(), start);
        // The start index picks the width, for example start 2 shows the 120 px photo.
        QCOMPARE(shownWidth(v), 100 + 10 * start);
        QCOMPARE(v->txtAnnotation->toPlainText(), QStringLiteral("note %1").arg(start));
        QCOMPARE(v->cmdPrevious->isEnabled(), previous);
        QCOMPARE(v->mnuPrevious->isEnabled(), previous);
        QCOMPARE(v->cmdNext->isEnabled(), next);
        QCOMPARE(v->mnuNext->isEnabled(), next);
        // isVisibleTo(v) asks whether the button would show within the viewer, independent of
        // whether the window itself is on screen. The go-to-photos button belongs to sketches
        // only.
        QVERIFY(!v->cmdPhoto->isVisibleTo(v));
        QVERIFY(f.prompt.calls.isEmpty());
    }

    // A photo of any size a camera takes opens at 100 %, measured at its own size and held
    // scaled down within the photo decode limit, and pages on as any other.
    void cameraSizePhotosAreShown_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("12 MP") << QSize(4000, 3000);
        QTest::newRow("45 MP") << QSize(8256, 5504);
        QTest::newRow("200 MP") << QSize(16320, 12240);
    }
    void cameraSizePhotosAreShown()
    {
        QFETCH(QSize, size);
        Fixture f;
        // A large JPEG is written at the row's size, followed by a small PNG, so the second part
        // can page from the big photo onto an ordinary one.
        QVERIFY(WriteFlatJpeg(f.photoFolder + QStringLiteral("big.jpg"), size.width(), size.height()));
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("big.jpg"), false, QStringLiteral("big"));
        Fixture::draw(f.photoFolder + QStringLiteral("small.png"), 120);
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("small.png"), false, QStringLiteral("small"));
        frmImages* v = f.open(0);
        QVERIFY(v->isVisible());
        // PictureSize reports the source image's size, while Picture() returns the copy held for
        // display.
        QCOMPARE(v->mapContainer->PictureSize(), size);
        const QSize held = v->mapContainer->Picture().size();
        // The product is taken in qint64 so large sizes can't overflow int. For example, the 200
        // MP row is 16320 × 12240 = 199,756,800 px and must be held at 16,000,000 px or fewer.
        QVERIFY(qint64(held.width()) * held.height() <= 16'000'000);
        // Cross-multiplying checks the aspect ratio in exact integers. The 12 MP row must stay
        // 4:3.
        QCOMPARE(held.width() * size.height(), held.height() * size.width());  // its shape kept
        qint32 w = 0, h = 0;
        v->mapContainer->ImgSize(w, h);
        // ImgSize reports the source size in twips at 15 per pixel, the same ratio as the 75 twips
        // = 5 px note further down. For example, 4000 × 3000 px gives 60000 × 45000.
        QCOMPARE(QSize(w, h), size * 15);
        QCOMPARE(v->cboZoom->currentText(), QStringLiteral("100%"));
        // grab() paints the viewer off screen, so drawing the scaled-down picture is exercised
        // before paging.
        v->grab();
        QTest::mouseClick(v->cmdNext, Qt::LeftButton);
        // After paging, the small PNG is held at its own 120 × 80 size with no scaling.
        QCOMPARE(v->mapContainer->PictureSize(), QSize(120, 80));
        QCOMPARE(shownWidth(v), 120);
        QVERIFY(f.prompt.calls.isEmpty());
    }

    void nextAndPreviousReturnToNaturalSize()
    {
        Fixture f;
        f.photos(3);
        frmImages* v = f.open(0);
        // Choosing 200% from the menu is expected to update the combo text too, which the next
        // check relies on.
        v->mnu200->trigger();
        QCOMPARE(v->cboZoom->currentText(), QStringLiteral("200%"));
        QTest::mouseClick(v->cmdNext, Qt::LeftButton);
        QCOMPARE(v->CurrentIndex(), 1);
        QCOMPARE(shownWidth(v), 110);
        QCOMPARE(v->txtAnnotation->toPlainText(), QStringLiteral("note 1"));
        QCOMPARE(v->cboZoom->currentText(), QStringLiteral("100%"));
        QCOMPARE(v->mapContainer->ZoomFactor(), 1.0f);
        v->mnuNext->trigger();
        QCOMPARE(v->CurrentIndex(), 2);
        QVERIFY(!v->cmdNext->isEnabled());
        QVERIFY(v->cmdPrevious->isEnabled());
        // The button and the menu entry each step back one page, taking the index from 2 to 0.
        QTest::mouseClick(v->cmdPrevious, Qt::LeftButton);
        v->mnuPrevious->trigger();
        QCOMPARE(v->CurrentIndex(), 0);
        QCOMPARE(shownWidth(v), 100);
        QVERIFY(!v->cmdPrevious->isEnabled());
        QVERIFY(f.prompt.calls.isEmpty());
    }

    // The tunnel is renamed, its folder with it, while the viewer is open: paging shows the
    // element's own photos from the folder of the name as it stands.
    void pagingAfterARenameShowsTheOwnPhotos()
    {
        Fixture f;
        f.photos(2);
        frmImages* v = f.open(0);
        // Root of the data folders; the tunnel's folder lies under it by the tunnel's name.
        const QString data = f.install.file(QStringLiteral("Data/"));
        // The disk folder and the database row are renamed separately. The viewer is not told, so
        // the next page has to look the folder up again.
        QVERIFY(QDir(data).rename(QStringLiteral("North Bore"), QStringLiteral("South Bore")));
        // The shell is expected to print nothing for the UPDATE.
        QCOMPARE(RunSqliteShell(f.install.dbPath(), QStringLiteral("UPDATE Tunnels SET TunnelName = 'South Bore'")),
                 QString());
        QTest::mouseClick(v->cmdNext, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(), QStringList());
        QCOMPARE(v->CurrentIndex(), 1);
        QCOMPARE(shownWidth(v), 110);
    }

    // A photo that cannot be shown while paging leaves the viewer where it was, so the next
    // page and the printed annotation still belong to the picture on screen.
    void pagingOntoAMissingPhotoStaysPut()
    {
        Fixture f;
        f.photos(3);
        // Removing the middle photo makes the first Next fail, while photo0 still opens normally.
        QVERIFY(QFile::remove(f.photoFolder + QStringLiteral("photo1.png")));
        frmImages* v = f.open(0);
        QTest::mouseClick(v->cmdNext, Qt::LeftButton);
        QCOMPARE(f.prompt.messages(), QStringList{QStringLiteral("Error selecting next image")});
        QCOMPARE(v->CurrentIndex(), 0);
        QCOMPARE(shownWidth(v), 100);
        QCOMPARE(v->txtAnnotation->toPlainText(), QStringLiteral("note 0"));
        QVERIFY(!v->cmdPrevious->isEnabled());
        QVERIFY(v->isVisible());
        // The failure is also written to err.log, with the form name as prefix.
        QVERIFY(f.install.read(QStringLiteral("err.log")).contains("frmImages-Error selecting next image"));
    }

    // Rows cover photo and sketch, with and without a database row, and names that point outside
    // the picture folder. Each expects the single not-found message for its kind.
    void missingPictureIsReportedAndNoWindowStays_data()
    {
        QTest::addColumn<bool>("sketch");
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<QString>("name");  // a picture is drawn there when it is not a plain name
        QTest::addColumn<QString>("message");
        const QString photo = QStringLiteral("The photo you requested could not be found.");
        const QString sketch = QStringLiteral("The field sketch you requested could not be found.");
        QTest::newRow("photo file gone") << false << true << "gone.png" << photo;
        QTest::newRow("no photo row") << false << false << "" << photo;
        QTest::newRow("sketch file gone") << true << true << "gone.png" << sketch;
        QTest::newRow("no sketch row") << true << false << "" << sketch;
        // A row a replica brought from another tool that names a picture outside its folder.
        QTest::newRow("photo row naming ../") << false << true << "../../outside.png" << photo;
        QTest::newRow("sketch row naming ../") << true << true << "../outside.png" << sketch;
        QTest::newRow("photo row naming a whole path") << false << true << "<install>/outside.png" << photo;
    }
    void missingPictureIsReportedAndNoWindowStays()
    {
        QFETCH(bool, sketch);
        QFETCH(bool, withRow);
        QFETCH(QString, name);
        QFETCH(QString, message);
        Fixture f;
        // The "<install>" placeholder becomes this run's install folder, giving an absolute path.
        name.replace(QStringLiteral("<install>"), f.install.folder());
        // Every name except "gone.png" and the empty one gets a real picture. So the "../" and
        // absolute-path rows fail because of where the name points, not because the file is
        // absent. For example, "../outside.png" from the sketch folder is drawn one level above
        // it.
        if (name != QLatin1String("gone.png") && !name.isEmpty())
            Fixture::draw(QDir::isAbsolutePath(name) ? name : (sketch ? f.sketchFolder : f.photoFolder) + name, 120);
        if (withRow)
            FixturePicture(f.panel, f.element, f.period, name, sketch);
        // QPointer is used because the viewer is expected to delete itself, which would leave a
        // raw pointer dangling.
        QPointer<frmImages> v = f.open(0, sketch);
        QCOMPARE(f.prompt.messages(), QStringList{message});
        // Only the first recorded call is checked for title and icon; the line before proves it
        // was the only message.
        QCOMPARE(f.prompt.calls[0].title, QStringLiteral("Corvane Quorrel"));
        QCOMPARE(f.prompt.calls[0].icon, MsgIcon::Critical);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmImages")));
        // Objects scheduled with deleteLater are removed only when the event loop handles
        // DeferredDelete, so it is sent here for the QPointer to turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(v.isNull());
    }

    void sketchViewerLeadsToThePhotos()
    {
        Fixture f;
        Fixture::draw(f.sketchFolder + QStringLiteral("sketch.png"), 140);
        FixturePicture(f.panel, f.element, f.period, QStringLiteral("sketch.png"), true, QStringLiteral("crack map"));
        // From here on, opening "frmMultImg" creates the FakeThumbs double instead of the real
        // window.
        RegisterFormFactory(QStringLiteral("frmMultImg"), [] { return new FakeThumbs; });
        QPointer<frmImages> v = f.open(0, true);
        QCOMPARE(v->windowTitle(), QStringLiteral("Field Sketch"));
        QCOMPARE(shownWidth(v), 140);
        QCOMPARE(v->txtAnnotation->toPlainText(), QStringLiteral("crack map"));
        // Sketches have no paging: both buttons and the Next menu entry are hidden. For the
        // QAction, isVisible reports the action's own flag.
        QVERIFY(!v->cmdNext->isVisibleTo(v));
        QVERIFY(!v->cmdPrevious->isVisibleTo(v));
        QVERIFY(!v->mnuNext->isVisible());
        QVERIFY(v->cmdPhoto->isVisibleTo(v));
        QVERIFY(v->cmdPhoto->isEnabled());
        // The click is expected to close the sketch viewer and open the thumbnails for the same
        // panel, element and period, with the sketch flag false.
        QTest::mouseClick(v->cmdPhoto, Qt::LeftButton);
        QCOMPARE(gThumbCalls, QStringList{QStringLiteral("%1,7,%2,0").arg(f.panel).arg(f.period)});
        QVERIFY(!IsFormLoaded(QStringLiteral("frmImages")));
        QVERIFY(IsFormLoaded(QStringLiteral("frmMultImg")));
        QVERIFY(f.prompt.calls.isEmpty());
    }

    // A quote in a file name is part of the name.
    void fileNameWithQuotes()
    {
        Fixture f;
        const QString name = QStringLiteral("O'Hare \"east\".png");
        // The unusual width 123 confirms that this exact file was loaded. The apostrophe in the
        // annotation tests the same for stored text.
        Fixture::draw(f.photoFolder + name, 123);
        FixturePicture(f.panel, f.element, f.period, name, false, QStringLiteral("it's cracked"));
        frmImages* v = f.open(0);
        QVERIFY(v->isVisible());
        QCOMPARE(shownWidth(v), 123);
        QCOMPARE(v->txtAnnotation->toPlainText(), QStringLiteral("it's cracked"));
    }

    // Columns are the typed text, whether it is applied by the zoom button or by Enter, the
    // resulting factor, the expected message if any, and the combo text afterwards.
    void zoomTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byButton");
        QTest::addColumn<float>("zoom");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("textAfter");
        QTest::newRow("150% Enter") << "150%" << false << 1.5f << QString() << "150%";
        QTest::newRow("150 Enter") << "150" << false << 1.5f << QString() << "150";
        // A zero is ignored silently: the factor stays 1.0 and the typed text stays.
        QTest::newRow("0% Enter") << "0%" << false << 1.0f << QString() << "0%";
        QTest::newRow("0 Enter") << "0" << false << 1.0f << QString() << "0";
        // Letters are rejected differently by path. Enter clears the box and asks for a number;
        // the button restores "100%" with a longer message.
        QTest::newRow("letters Enter") << "1x5" << false << 1.0f << "Please enter a number." << "";
        QTest::newRow("75% button") << "75%" << true << 0.75f << QString() << "75%";
        QTest::newRow("0 button") << "0" << true << 1.0f << QString() << "0";
        QTest::newRow("letters button") << "abc" << true << 1.0f << "Please enter a number in the text box."
                                        << "100%";
    }
    void zoomTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, byButton);
        QFETCH(float, zoom);
        QFETCH(QString, message);
        QFETCH(QString, textAfter);
        Fixture f;
        f.photos(1);
        frmImages* v = f.open(0);
        v->cboZoom->setCurrentText(text);
        if (byButton) {
            QTest::mouseClick(v->imgZoom, Qt::LeftButton);
        } else {
            // The line edit must have focus for the Return key to reach it.
            v->cboZoom->lineEdit()->setFocus();
            QTest::keyClick(v->cboZoom->lineEdit(), Qt::Key_Return);
        }
        QCOMPARE(v->mapContainer->ZoomFactor(), zoom);
        QCOMPARE(v->cboZoom->currentText(), textAfter);
        QCOMPARE(f.prompt.messages(), message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QCOMPARE(f.prompt.calls[0].title, QStringLiteral("Zoom"));
        // An editable QComboBox by default appends text confirmed with Enter. The count staying at
        // five shows typed values are never added to the presets.
        QCOMPARE(v->cboZoom->count(), 5);
    }

    void zoomFromListAndMenu()
    {
        Fixture f;
        f.photos(1);
        frmImages* v = f.open(0);
        QCOMPARE(v->cboZoom->currentText(), QStringLiteral("100%"));
        QStringList items;
        for (int i = 0; i < v->cboZoom->count(); ++i)
            items << v->cboZoom->itemText(i);
        QCOMPARE(items, QStringList({"50%", "75%", "100%", "150%", "200%"}));
        v->cboZoom->setFocus();
        // From "100%" at index 2, Down moves to index 3, "150%".
        QTest::keyClick(v->cboZoom, Qt::Key_Down);  // 150%
        v->cboZoom->activated(v->cboZoom->currentIndex());
        QCOMPARE(v->mapContainer->ZoomFactor(), 1.5f);
        v->mnu50->trigger();
        QCOMPARE(v->mapContainer->ZoomFactor(), 0.5f);
        QCOMPARE(v->cboZoom->currentText(), QStringLiteral("50%"));
    }

    // The checkbox, the menu entry and the map container's pan mode are expected to stay in step
    // whichever of the first two is used.
    void panFromBoxAndMenu()
    {
        Fixture f;
        f.photos(1);
        frmImages* v = f.open(0);
        QVERIFY(!v->PanActive());
        QTest::mouseClick(v->chkPan, Qt::LeftButton);
        QVERIFY(v->PanActive());
        QVERIFY(v->mapContainer->PanOn());
        QVERIFY(v->mnuPan->isChecked());
        v->mnuPan->trigger();
        QVERIFY(!v->PanActive());
        QVERIFY(!v->mapContainer->PanOn());
        QVERIFY(!v->chkPan->isChecked());
        QVERIFY(!v->mnuPan->isChecked());
        v->mnuPan->trigger();
        QVERIFY(v->chkPan->isChecked());
        QVERIFY(v->mapContainer->PanOn());
    }

    void rightButtonOpensTheMenu()
    {
        Fixture f;
        f.photos(1);
        frmImages* v = f.open(0);
        // The right click goes to the container's inner surface widget, found by object name, not
        // to the container itself.
        QWidget* surface = v->mapContainer->findChild<QWidget*>(QStringLiteral("picContainer"));
        QVERIFY(surface);
        QTest::mousePress(surface, Qt::RightButton, {}, QPoint(5, 5));
        // QTRY_VERIFY keeps processing events until the popup shows or the timeout passes. Hiding
        // it afterwards keeps an open popup out of cleanup.
        QTRY_VERIFY(v->mnuImage->isVisible());
        v->mnuImage->hide();
    }

    // Two viewers on the same panel must not share zoom, pan or picture. Closing one must leave
    // the other loaded and visible.
    void severalViewersKeepTheirOwnState()
    {
        Fixture f;
        f.photos(2);
        frmImages* a = f.open(0);
        frmImages* b = f.open(1);
        a->mnu150->trigger();
        QTest::mouseClick(b->chkPan, Qt::LeftButton);
        QCOMPARE(a->mapContainer->ZoomFactor(), 1.5f);
        QCOMPARE(b->mapContainer->ZoomFactor(), 1.0f);
        QVERIFY(b->PanActive());
        QVERIFY(!a->PanActive());
        QCOMPARE(shownWidth(a), 100);
        QCOMPARE(shownWidth(b), 110);
        int viewers = 0;
        for (QWidget* w : LoadedForms())
            viewers += w->objectName() == QLatin1String("frmImages");
        QCOMPARE(viewers, 2);
        QTest::mouseClick(a->cmdClose, Qt::LeftButton);
        QVERIFY(IsFormLoaded(QStringLiteral("frmImages")));
        QVERIFY(b->isVisible());
    }

    void printing()
    {
        Fixture f;
        f.photos(1);
        frmImages* v = f.open(0);
        const QString pdf = f.install.file(QStringLiteral("page.pdf"));
        PdfPrompt pdfPrompt(f.prompt, pdf);

        // The first print set-up is refused.
        f.prompt.answers.enqueue(false);  // cancelled: nothing printed, nothing logged
        QTest::mouseClick(v->cmdPrint, Qt::LeftButton);
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(!QFile::exists(f.install.file(QStringLiteral("err.log"))));

        // Zooming to 200% first shows the print still succeeds after a zoom change.
        v->mnu200->trigger();
        f.prompt.answers.enqueue(true);
        v->mnuPrint->trigger();
        // Two print set-ups were recorded, the refused one and the accepted one, and neither
        // raised a message.
        QCOMPARE(f.prompt.count(PromptCall::Print), 2);
        QCOMPARE(f.prompt.count(PromptCall::Message), 0);
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // A PDF file begins with "%PDF"; the size check rules out an empty page.
        QVERIFY(out.read(4) == "%PDF");
        QVERIFY(out.size() > 1000);
        out.close();

        // A disk with room for 95 % of the page (through the write seam): the page printed
        // before stays whole, no cut file is left, and the message says which file and why.
        const QByteArray before = f.install.read(QStringLiteral("page.pdf"));
        {
            // Writes to page.pdf are cut off at 95% of the earlier file's size; for example, a
            // 20,000-byte page may write only 19,000. The block ends before the checks so the
            // fault is lifted.
            WriteFault fault(QStringLiteral("page.pdf"), before.size() * 95 / 100);
            f.prompt.answers.enqueue(true);
            v->mnuPrint->trigger();
        }
        QCOMPARE(f.prompt.messages(), QStringList{"Error: Unable to print Image\nThe file " + pdf +
                                                  " could not be written: the disk is full."});
        QCOMPARE(f.install.read(QStringLiteral("page.pdf")), before);
        // The listing includes hidden files, so any leftover partial or temporary copy next to
        // page.pdf would show up.
        QCOMPARE(QDir(f.install.folder()).entryList({QStringLiteral("page.pdf*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("page.pdf")});
    }

    void narrowWindowIsWidenedAgain()
    {
        Fixture f;
        f.photos(1);
        frmImages* v = f.open(0);
        v->resize(50, 400);
        QCoreApplication::processEvents();
        // The width is pushed back up to 2000 twips, which is 133 px at 15 twips per pixel;
        // integer division drops the third.
        QCOMPARE(v->width(), 2000 / 15);
        v->resize(800, 600);
        QCoreApplication::processEvents();
        // Map to 75 twips (5 px) from the right; the annotation frame below it; buttons 450 up.
        QCOMPARE(v->mapContainer->geometry().right() + 1, 800 - 5);
        // The close button sits 30 px above the bottom edge and the annotation frame 103 px above
        // it.
        QCOMPARE(v->cmdClose->y(), 600 - 30);
        QCOMPARE(v->fraAnn->y(), 600 - 103);
    }
};

// QTEST_MAIN provides main(), which creates the application object and runs each private slot. The
// moc include is needed because the Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(tst_images)
#include "tst_images.moc"
