// The panel definition window: tunnel picture, drawing, naming, redrawing, moving,
// point edits, copy and paste, renaming and removing panels, outline width and colour.
#include "../zvimaging/zvtestutil.h"
#include "dbinventory.h"
#include "dbsystem.h"
#include "fixtures.h"
#include "forms.h"
#include "frmTunnelSpecs.h"
#include "globals.h"
#include "inventoryforms.h"
#include "modkrv.h"
#include "otherprogram.h"
#include "picturebomb.h"
#include "scriptedprompt.h"
#include "testinstall.h"
#include "uihelpers.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace zvtest;
using Pts = QVector<zv::Point>;

namespace {

// Stands in for the picture chooser: answers the file the test chose, and notes how it
// was asked.
QString gChooserAnswer;
// Each LoadForm call adds two entries here: "title|folder" as the window passed them, then "now|"
// with the folder that SysMapFolderNow gives after gWhileChoosing has run. This lets a test see
// both the folder it asked for and the folder the chooser would list.
QStringList gChooserCalls;
// Runs inside FakeChooser::LoadForm, between recording the folder that was asked for and recording
// the current one. A test sets it to rename the tunnel and its folder while the chooser is open.
// init clears it, so by default nothing happens.
std::function<void()> gWhileChoosing;  // what another user does while the chooser is open

// Registered in initTestCase under the chooser's form name. It shows no window and answers during
// LoadForm: it sets the choice to gChooserAnswer before returning. The panel window therefore gets
// its answer in the same click, with no event loop.
class FakeChooser : public KrvForm<QWidget> {
    Q_OBJECT
public:
    FakeChooser() : KrvForm<QWidget>(QStringLiteral("frmOpenSysMap")) {}
    // Q_INVOKABLE, so the method can be reached through the meta-object system by its name and
    // argument types.
    Q_INVOKABLE void LoadForm(QString title, QString folder)
    {
        gChooserCalls << title + QLatin1Char('|') + folder;
        if (gWhileChoosing)
            gWhileChoosing();
        // Recorded after gWhileChoosing has run. With no rename both entries name the same folder;
        // after a rename this one names the moved folder (see
        // aRenameWhileChoosingKeepsThePicture).
        gChooserCalls << QStringLiteral("now|") + SysMapFolderNow(folder);
        // gChooserAnswer is cleared in init, so unless a test sets it the chooser answers an empty
        // name, which the window treats as nothing chosen.
        SetSysMapChoice(gChooserAnswer);
    }
};

// A window the panel window closes when it opens.
class OtherWindow : public KrvForm<QWidget> {
public:
    // Carries only a form name, so a test can check which loaded forms the panel window unloads by
    // name when it opens.
    explicit OtherWindow(const QString& name) : KrvForm<QWidget>(name) {}
};

// The four corners, clockwise on screen from the top-left. For example, square(600, 600, 1500)
// gives (600,600), (2100,600), (2100,2100), (600,2100), which is Panel A's stored outline.
Outline square(int x, int y, int side)
{
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

// Gives one "index|x|y" row per stored point, ordered by CoordIndex, so the comparisons check
// point order as well as positions.
QStringList coords(qint32 panelId)
{
    return Rows(QStringLiteral("SELECT CoordIndex, PanelX, PanelY FROM PanelCoord WHERE PanelID = ? ORDER BY CoordIndex"),
                {panelId});
}

// Builds the rows coords() would return for this outline. CoordIndex is numbered from 1, so the
// first point of square(0, 0, 1500) becomes "1|0|0".
QStringList coordRows(const Outline& pts)
{
    QStringList out;
    for (int i = 0; i < pts.size(); ++i)
        out << QStringLiteral("%1|%2|%3").arg(i + 1).arg(pts[i].x).arg(pts[i].y);
    return out;
}

// Draws a triangle at (x,y), (x+1200,y), (x+600,y+900). At (6000,3000) that gives the outline
// (6000,3000), (7200,3000), (6600,3900) that the add and redraw tests expect to be stored.
void drawTriangle(ZVMap& map, int x, int y)
{
    click(map, x, y);
    click(map, x + 1200, y);
    click(map, x + 600, y + 900, Qt::LeftButton, Qt::ControlModifier);  // adds the last point and closes
}

// Presses, moves with the left button held, then releases. The single move event is the only
// intermediate position the map receives.
void drag(ZVMap& map, double fromX, double fromY, double toX, double toY)
{
    press(map, fromX, fromY);
    send(map, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, toX, toY);
    release(map, toX, toY);
}

// The panel's outline as the map shows it; empty when it is not on the map.
Outline onMap(ZVMap& map, qint32 id)
{
    // Polygons are matched by panel ID, not by index, because a moved or redrawn panel's polygon
    // can change its place in the map's list.
    for (int i = 0; i < map.PolyCount(); ++i)
        if (map.Poly(i).ID == id)
            return ToOutline(map.Poly(i).Pt);
    return {};
}

// The general question asked before a value changed by another user is overwritten.
QString changedText(const QString& what)
{
    return what + QStringLiteral(" was changed after you opened it (by another user or a synchronisation). Replace it with yours?");
}

// The form used when both values can be shown. The new value is filled in first and the user's
// value second, matching the order of the arguments.
QString changedText(const QString& what, const QString& now, const QString& yours)
{
    return what + QStringLiteral(" was changed after you opened it (by another user or a synchronisation): it is now %1, yours is %2. "
                                 "Replace it with yours?")
                      .arg(now, yours);
}
// The notice given when the row was deleted by someone else; in that case nothing is written.
QString removedText(const QString& what)
{
    return what + QStringLiteral(" was removed by another user; nothing was saved for it.");
}

}  // namespace

// Each test opens the panel window on the tunnel "North Bore" that init builds. Panels A and B
// have square outlines (4 points each, so 8 PanelCoord rows), and Panel C has no outline. Many
// counts in the tests are measured against that starting state.
class TestTunnelSpecs : public QObject {
    Q_OBJECT

    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Message prompts take these answers in order. Once the list is empty, the prompt's default
    // button answers, or the first button when the default is MsgAnswer::Default.
    QList<MsgAnswer> m_msgAnswers;  // questions take these; other messages their default
    qint32 m_tunnel = 0;
    // Panel C has a name but no outline, so it is never on the map.
    qint32 m_panelA = 0, m_panelB = 0, m_panelC = 0;
    // The tunnel's picture folder, ending in a separator, so a bare file name can be appended to
    // it directly.
    QString m_folder;

    // Creates the panel window by name through the form registry. qobject_cast gives null if the
    // registered factory made some other type. LoadForm is invoked by name with a qint32 tunnel
    // ID.
    frmTunnelSpecs* open(qint32 tunnelId)
    {
        auto* w = qobject_cast<frmTunnelSpecs*>(CreateForm(QStringLiteral("frmTunnelSpecs")));
        if (!w)
            return nullptr;
        QMetaObject::invokeMethod(w, "LoadForm", Q_ARG(qint32, tunnelId));
        return w;
    }
    frmTunnelSpecs* openTunnel() { return open(m_tunnel); }

    // Lists only buttons that are enabled and not explicitly hidden, sorted by object name, so the
    // comparisons do not depend on child order. A full list has 9 names; a window with no picture
    // shows only cmdClose and cmdTImage.
    QStringList enabledButtons(frmTunnelSpecs* w) const
    {
        QStringList out;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->isEnabled() && !b->isHidden())
                out << b->objectName();
        out.sort();
        return out;
    }

    // Saves a plain 600 x 400 white picture into the tunnel folder, in PNG unless another format
    // is given.
    void makePicture(const QString& name, const char* format = "PNG")
    {
        QImage im(600, 400, QImage::Format_RGB32);
        im.fill(Qt::white);
        QVERIFY(im.save(m_folder + name, format));
    }

    // Checks that the text was written to err.log, not just shown in a message.
    void errLogHas(const QString& text) { QVERIFY2(m_install->read("err.log").contains(text.toUtf8()), qPrintable(text)); }

private slots:
    void initTestCase()
    {
        RegisterInventoryForms();
        RegisterFormFactory(QStringLiteral("frmOpenSysMap"), [] { return new FakeChooser; });
    }

    // Rebuilds the install, the prompt and the fixture data for each test. The file-level chooser
    // globals are reset here too, because they outlive single tests.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        m_msgAnswers.clear();
        // Only message prompts are answered here. Any other kind gets an empty QVariant from the
        // handler, so answers a test queued on the prompt are used for inputs and dialogs.
        m_prompt->handler = [this](const PromptCall& c) -> QVariant {
            if (c.kind != PromptCall::Message)
                return {};
            if (!m_msgAnswers.isEmpty())
                return int(m_msgAnswers.takeFirst());
            // If the call leaves the default as MsgAnswer::Default, the first of its buttons is
            // taken. For a Yes/No question with no answer queued, that is Yes.
            return int(c.defaultButton == MsgAnswer::Default ? FirstButton(c.buttons) : c.defaultButton);
        };
        gChooserAnswer.clear();
        gChooserCalls.clear();
        gWhileChoosing = nullptr;

        // FixtureSystem comes first, since the tunnel, picture and panels below are stored into
        // the system it prepares.
        FixtureSystem();
        m_tunnel = FixtureTunnel(QStringLiteral("North Bore"));
        m_folder = m_install->file(QStringLiteral("Data/North Bore/"));
        QVERIFY(QDir().mkpath(m_folder));
        makePicture(QStringLiteral("bore.png"));
        DbSetTunnelPicture(m_tunnel, QStringLiteral("bore.png"));
        m_panelA = DbAddPanel(m_tunnel, QStringLiteral("Panel A"));
        DbSavePanelCoords(m_panelA, square(600, 600, 1500));
        m_panelB = DbAddPanel(m_tunnel, QStringLiteral("Panel B"));
        DbSavePanelCoords(m_panelB, square(3000, 600, 1500));
        m_panelC = DbAddPanel(m_tunnel, QStringLiteral("Panel C"));  // no outline
    }

    void cleanup()
    {
        m_prompt.reset();
        m_install.reset();
        // Forms closed through deleteLater are deleted now, while the install they use still
        // exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ------------------------------------------------------------ opening

    void opensWithPictureOutlinesAndClosesMediaWindows()
    {
        // Colour and width are stored before opening, so the checks below can see that the map
        // takes them from the tunnel row.
        DbSetTunnelForeground(m_tunnel, 0x0000FF00);
        DbSetDrawWidth(QStringLiteral("Tunnels"), m_tunnel, 3);
        // frmImages and frmimages differ only in case, and both must go, so closing by name does
        // not depend on case. frmEleDef is expected to stay loaded.
        auto* images1 = new OtherWindow(QStringLiteral("frmImages"));
        auto* images2 = new OtherWindow(QStringLiteral("frmimages"));
        auto* keyplan = new OtherWindow(QStringLiteral("frmPrintKeyplan"));
        auto* thumbs = new OtherWindow(QStringLiteral("frmMultImg"));
        auto* other = new OtherWindow(QStringLiteral("frmEleDef"));
        QPointer<QWidget> gone[] = {images1, images2, keyplan, thumbs};

        auto* w = qobject_cast<frmTunnelSpecs*>(CreateForm(QStringLiteral("frmTunnelSpecs")));
        QVERIFY(w);
        // LoadForm is invoked here with Q_ARG(int), while open() uses qint32; both forms must
        // reach it.
        QVERIFY(QMetaObject::invokeMethod(w, "LoadForm", Q_ARG(int, m_tunnel)));  // callers may pass a plain int
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Panel Definition - North Bore"));
        QCOMPARE(w->ZVMap1->Image(), m_folder + "bore.png");
        QCOMPARE(w->ZVMap1->PolyCount(), 2);  // Panel C has no outline
        QCOMPARE(w->ZVMap1->Poly(0).ID, m_panelA);
        QCOMPARE(w->ZVMap1->Poly(1).Pt, (Pts{{3000, 600}, {4500, 600}, {4500, 2100}, {3000, 2100}}));
        QVERIFY(w->ZVMap1->PVisible());
        QCOMPARE(w->ZVMap1->ForeColor(), 0x0000FF00u);
        QCOMPARE(w->ZVMap1->DrawWidth(), qint16(3));
        // With a picture and outlines, all nine buttons are usable; the cancel button stays hidden
        // until a drawing starts.
        QCOMPARE(enabledButtons(w), (QStringList{"cmdBorderWidth", "cmdClose", "cmdColor", "cmdDelete", "cmdDraw",
                                                 "cmdMove", "cmdRedraw", "cmdRename", "cmdTImage"}));
        QVERIFY(w->cmdCancel->isHidden());
        QVERIFY(!w->mnuPaste->isEnabled());
        QVERIFY(w->mnuCoor->title() == QStringLiteral("Panel Coodinates"));
        // The media windows are closed through deferred deletion, so posted deletes must run
        // before the QPointers can read null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& g : gone)
            QVERIFY(!g);
        QVERIFY(IsFormLoaded(QStringLiteral("frmEleDef")));
        delete other;
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void missingPictureThenChosenOne_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("no picture") << QString();
        QTest::newRow("picture file missing") << QStringLiteral("gone.png");
    }
    void missingPictureThenChosenOne()
    {
        QFETCH(QString, stored);
        DbSetTunnelPicture(m_tunnel, stored);
        // Null colour and width let the later checks show the defaults the map uses: black, and
        // width 1.
        gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelForeground = NULL, DrawWidth = NULL"));
        frmTunnelSpecs* w = openTunnel();
        QVERIFY(w->isVisible());
        QVERIFY(w->ZVMap1->Image().isEmpty());
        // Without a picture only Close and the picture button are offered, though the stored
        // outlines are still put on the map.
        QCOMPARE(enabledButtons(w), (QStringList{"cmdClose", "cmdTImage"}));
        QCOMPARE(w->ZVMap1->PolyCount(), 2);  // the outlines are still there
        QVERIFY(m_prompt->calls.isEmpty());    // no error

        // The chooser answers nothing: nothing changes.
        QTest::mouseClick(w->cmdTImage, Qt::LeftButton);
        // Called with the title "Panel Definitions" and the tunnel folder. The second entry is the
        // same folder because nothing moved it while choosing.
        QCOMPARE(gChooserCalls, (QStringList{"Panel Definitions|" + m_folder, "now|" + m_folder}));
        QCOMPARE(enabledButtons(w), (QStringList{"cmdClose", "cmdTImage"}));
        QVERIFY(!IsFormLoaded(QStringLiteral("frmOpenSysMap")));

        // A file that is no picture: reported, nothing stored.
        m_install->write("Data/North Bore/notes.png", "not a picture");
        // A file named like a picture that does not load. The window reports it and leaves both
        // the stored name and the map as they were.
        gChooserAnswer = QStringLiteral("notes.png");
        QTest::mouseClick(w->cmdTImage, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{"Error loading image."});
        QCOMPARE(DbGetTunnelPicture(m_tunnel), stored);
        QVERIFY(w->ZVMap1->Image().isEmpty());  // the map as it was

        makePicture(QStringLiteral("new bore.jpg"), "JPG");
        gChooserAnswer = QStringLiteral("new bore.jpg");
        QTest::mouseClick(w->cmdTImage, Qt::LeftButton);
        // Only the file name is stored; the map is given the folder plus that name.
        QCOMPARE(DbGetTunnelPicture(m_tunnel), QStringLiteral("new bore.jpg"));  // the bare name
        QCOMPARE(w->ZVMap1->Image(), m_folder + "new bore.jpg");
        QCOMPARE(w->ZVMap1->ForeColor(), 0u);       // a Null colour reads black
        QCOMPARE(w->ZVMap1->DrawWidth(), qint16(1));  // a Null width reads 1
        QCOMPARE(enabledButtons(w), (QStringList{"cmdClose", "cmdColor", "cmdDraw", "cmdTImage"}));

        // The first Add Panel, finished or cancelled, makes the rest usable.
        QTest::mouseClick(w->cmdDraw, Qt::LeftButton);
        QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
        // A first Add Panel that is cancelled still enables all nine buttons.
        QCOMPARE(enabledButtons(w).size(), 9);
    }

    // Another user renames the tunnel, its folder with it, while the chooser is open: the chooser
    // follows the folder, and the chosen picture is stored and shown from the folder of the new name.
    void aRenameWhileChoosingKeepsThePicture()
    {
        makePicture(QStringLiteral("new bore.png"));
        frmTunnelSpecs* w = openTunnel();
        gWhileChoosing = [this] {
            QVERIFY(RenameTunnelAndFolder(m_tunnel, QStringLiteral("North Bore"), QStringLiteral("North Bore"),
                                          QStringLiteral("South Bore"))
                        .saved());
        };
        gChooserAnswer = QStringLiteral("new bore.png");
        QTest::mouseClick(w->cmdTImage, Qt::LeftButton);
        const QString moved = m_install->file(QStringLiteral("Data/South Bore/"));
        // The "now" entry names the renamed folder. The picture is then stored and shown from
        // there, and the old folder no longer exists.
        QCOMPARE(gChooserCalls, (QStringList{"Panel Definitions|" + m_folder, "now|" + moved}));
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(DbGetTunnelPicture(m_tunnel), QStringLiteral("new bore.png"));
        QCOMPARE(w->ZVMap1->Image(), moved + "new bore.png");
        QVERIFY(!QFileInfo::exists(m_folder));
    }

    // A tunnel picture at the size limit the help states (8000 x 5000, beyond Qt's default
    // allocation limit) is stored once the map holds it whole, and shows at the next opening.
    void aPictureAtTheSizeLimitIsStoredAndShown()
    {
        QVERIFY(WriteFlatJpeg(m_folder + QStringLiteral("large.jpg"), 8000, 5000));
        frmTunnelSpecs* w = openTunnel();
        gChooserAnswer = QStringLiteral("large.jpg");
        QTest::mouseClick(w->cmdTImage, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(DbGetTunnelPicture(m_tunnel), QStringLiteral("large.jpg"));
        QCOMPARE(w->ZVMap1->Picture().size(), QSize(8000, 5000));
        QVERIFY(w->Unload());
        frmTunnelSpecs* again = openTunnel();
        QCOMPARE(again->ZVMap1->Image(), m_folder + "large.jpg");
        QCOMPARE(again->ZVMap1->Picture().size(), QSize(8000, 5000));
        QCOMPARE(m_prompt->messages(), QStringList());
        QVERIFY(again->Unload());
    }

    void databaseGoneOnOpening()
    {
        // With the connection closed, every read in LoadForm fails. The three messages come in
        // loading order (picture, panels, screen), and the form then unloads itself.
        gConn.close();
        QPointer<frmTunnelSpecs> w = openTunnel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_prompt->messages(), (QStringList{"Error loading image.", "Error loading panels.",
                                                    "Error loading Panel Definitions screen."}));
        QVERIFY(!w);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmTunnelSpecs")));
    }

    void secondTunnelReplacesTheFirst()
    {
        const qint32 other = FixtureTunnel(QStringLiteral("South Bore"));
        // Opening another tunnel must replace this window rather than add a second one. The move
        // before it gives the window a placement worth saving.
        QPointer<frmTunnelSpecs> first = openTunnel();
        first->move(40, 50);
        QPointer<frmTunnelSpecs> second = open(other);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(second->isVisible());
        QCOMPARE(second->windowTitle(), QStringLiteral("Panel Definition - South Bore"));
        QCOMPARE(second->ZVMap1->PolyCount(), 0);  // none of the first tunnel's panels
        int loaded = 0;
        for (QWidget* f : LoadedForms())
            loaded += f->objectName() == QLatin1String("frmTunnelSpecs");
        QCOMPARE(loaded, 1);
        QSettings settings(QStringLiteral("Quillmar Inc."), QStringLiteral("KRV"));
        // The window's placement is saved under a settings group named after the form in lower
        // case.
        QVERIFY(settings.childGroups().contains(QStringLiteral("frmtunnelspecs")));  // placement saved

        // The same window loaded again by an opener that kept it starts from the design state.
        click(*second->ZVMap1, 100, 100);
        QMetaObject::invokeMethod(second, "LoadForm", Q_ARG(qint32, m_tunnel));
        QCOMPARE(second->ZVMap1->PolyCount(), 2);
        click(*second->ZVMap1, 1000, 1000);
        // Selects Panel A (1000,1000 lies inside its square), so the next reload has a selection
        // to clear.
        QCOMPARE(second->SelectedPanelID(), m_panelA);
        QMetaObject::invokeMethod(second, "LoadForm", Q_ARG(qint32, other));
        QCOMPARE(second->ZVMap1->PolyCount(), 0);
        QCOMPARE(second->SelectedPanelID(), 0);
        QVERIFY(second->ZVMap1->Picture().isNull());  // North Bore's picture went with its map
        // Reloading keeps a single ZVMap1 child rather than adding another map each time.
        QCOMPARE(second->findChildren<ZVMap*>(QStringLiteral("ZVMap1")).size(), 1);
        QCOMPARE(enabledButtons(second), (QStringList{"cmdClose", "cmdTImage"}));
        QTest::mouseClick(second->cmdClose, Qt::LeftButton);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmTunnelSpecs")));
    }

    // ------------------------------------------------------------ adding

    void addPanel_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("failOutline");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QStringList>("messages");
        // The duplicate-name message shows the name in upper case, whatever case was typed.
        const QString dup = QStringLiteral("A panel by the name of PANEL A already exists in this tunnel. \n"
                                           "Please enter a different name for the current panel.");
        QTest::newRow("named") << QStringList{"Panel D"} << false << "Panel D" << QStringList{};
        QTest::newRow("name taken in another case, asked again")
            << QStringList{"panel a", "Panel D"} << false << "Panel D" << QStringList{dup};
        // An empty name throws the drawn outline away; no panel is added.
        QTest::newRow("empty answer discards") << QStringList{""} << false << "" << QStringList{};
        QTest::newRow("cancelled") << QStringList{} << false << "" << QStringList{};
        // The trigger fails the third point's insert, so the panel row written before it must be
        // taken back as well.
        QTest::newRow("outline write fails: no panel either")
            << QStringList{"Panel D"} << true << "" << QStringList{"Error identifying new panel."};
    }
    void addPanel()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, failOutline);
        QFETCH(QString, added);
        QFETCH(QStringList, messages);
        frmTunnelSpecs* w = openTunnel();
        for (const QString& a : answers)
            m_prompt->answerText(a);
        if (failOutline)
            FailWhen("fail_coord", "INSERT", "PanelCoord", "NEW.CoordIndex = 3");

        QTest::mouseClick(w->cmdDraw, Qt::LeftButton);
        QVERIFY(w->cmdDraw->isHidden());
        QVERIFY(w->cmdCancel->isVisible());
        QCOMPARE(enabledButtons(w), (QStringList{"cmdCancel", "cmdClose"}));
        drawTriangle(*w->ZVMap1, 6000, 3000);

        QCOMPARE(m_prompt->messages(), messages);
        // The name is asked at least once. In the cancelled row no answer is queued, yet the
        // question still counts as one input prompt.
        QCOMPARE(m_prompt->count(PromptCall::Input), qMax(1, int(answers.size())));
        QCOMPARE(m_prompt->calls.first().text, QStringLiteral("Enter name: "));
        QCOMPARE(m_prompt->calls.first().title, QStringLiteral("Panel Name"));
        QCOMPARE(enabledButtons(w).size(), 9);  // buttons back whatever the outcome
        QVERIFY(w->cmdCancel->isHidden());
        const Pts drawn{{6000, 3000}, {7200, 3000}, {6600, 3900}};
        if (added.isEmpty()) {
            // Still the fixture's 3 panels and 8 points: nothing from the failed or abandoned add
            // was kept.
            QCOMPARE(CountRows("Panels"), 3);
            QCOMPARE(CountRows("PanelCoord"), 8);
            QCOMPARE(w->ZVMap1->PolyCount(), 2);  // the drawn polygon went
            if (failOutline)
                errLogHas(QStringLiteral("Error identifying new panel."));
            return;
        }
        // PanelNum 4 follows the fixture's three panels. The stored outline must be exactly the
        // drawn triangle, in drawing order.
        QCOMPARE(Rows("SELECT PanelNum, PanelName FROM Panels WHERE PanelID = ?", {w->EditPanelID()}),
                 QStringList{"4|" + added});
        QCOMPARE(coords(w->EditPanelID()), coordRows(ToOutline(drawn)));
        QCOMPARE(w->ZVMap1->PolyCount(), 3);
        QCOMPARE(w->ZVMap1->Poly(2).ID, w->EditPanelID());
        // After a successful add nothing is selected and the name label is empty, while the window
        // is still in new-panel mode.
        QCOMPARE(w->SelectedPanelID(), 0);
        QVERIFY(w->lblPanelName->text().isEmpty());
        QVERIFY(w->NewPanelMode());
    }

    // The tunnel removed by another program on the same database while the window is open:
    // a panel drawn or pasted then is not stored for it, and the user is told.
    void aRemovedTunnelGetsNoPanel()
    {
        frmTunnelSpecs* w = openTunnel();
        click(*w->ZVMap1, 1000, 1000);
        w->mnuCopy->trigger();
        // RunSqliteShell returns an empty string when the command ran without error. The tunnel is
        // deleted by a separate process, behind the window's back.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("DELETE FROM Tunnels WHERE TunnelID = %1").arg(m_tunnel)),
                 QString());
        const QString told = QStringLiteral("The tunnel North Bore was removed by another user; nothing was saved for it.");
        m_prompt->answerText(QStringLiteral("Panel D"));
        QTest::mouseClick(w->cmdDraw, Qt::LeftButton);
        drawTriangle(*w->ZVMap1, 6000, 3000);
        QCOMPARE(m_prompt->messages(), QStringList{told});
        m_prompt->answerText(QStringLiteral("Panel E"));
        w->mnuPaste->trigger();
        // Drawing and pasting are both refused with the same notice, and the counts stay at the
        // fixture's 3 panels and 8 points.
        QCOMPARE(m_prompt->messages(), (QStringList{told, told}));
        QCOMPARE(CountRows("Panels"), 3);
        QCOMPARE(CountRows("PanelCoord"), 8);
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        QCOMPARE(enabledButtons(w).size(), 9);
    }

    // Another user adds a panel "panel d" to the tunnel between the window's look at the name
    // and its write: the write looks again inside its transaction and refuses; nothing is added
    // or renamed.
    void aPanelNameTakenMeanwhileIsRefused_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("draw") << "draw";
        QTest::newRow("paste") << "paste";
        QTest::newRow("rename") << "rename";
    }
    void aPanelNameTakenMeanwhileIsRefused()
    {
        QFETCH(QString, action);
        frmTunnelSpecs* w = openTunnel();
        std::unique_ptr<CommitWhenWaitedFor> other;
        // On the first name question the handler starts a second connection that inserts "panel
        // d"; a second name question gets an empty answer, which gives up.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.kind != PromptCall::Input)
                return c.kind == PromptCall::Message ? QVariant(int(FirstButton(c.buttons))) : QVariant();
            if (other)
                return QString();  // asked again: give up
            other = std::make_unique<CommitWhenWaitedFor>(
                m_install->dbPath(),
                QStringLiteral("INSERT INTO Panels (TunnelID, PanelNum, PanelName) VALUES (%1, 9, 'panel d')").arg(m_tunnel));
            return QStringLiteral("Panel D");
        };
        if (action == "draw") {
            QTest::mouseClick(w->cmdDraw, Qt::LeftButton);
            drawTriangle(*w->ZVMap1, 6000, 3000);
        } else {
            click(*w->ZVMap1, 1000, 1000);  // Panel A
            if (action == "paste") {
                w->mnuCopy->trigger();
                w->mnuPaste->trigger();
            } else {
                w->cmdRename->click();
            }
        }
        // The other connection must actually have committed its row during the window's write;
        // otherwise the refusal would not be tested.
        QVERIFY(other && other->committed());
        other.reset();
        QCOMPARE(m_prompt->messages(), QStringList{"A panel by the name of PANEL D already exists in this tunnel. \n"
                                                   "Please enter a different name for the current panel."});
        // Only the other connection's row was added. The window wrote neither a new panel nor a
        // rename.
        QCOMPARE(Rows("SELECT PanelName FROM Panels ORDER BY PanelID"),
                 (QStringList{"Panel A", "Panel B", "Panel C", "panel d"}));
        QCOMPARE(CountRows("PanelCoord"), 8);
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        QVERIFY(w->lblPanelName->text() != QLatin1String("Panel D"));
    }

    // ------------------------------------------------------------ redrawing

    void redrawReplacesOnlyTheOutline()
    {
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        // With nothing selected, Redraw only warns, with its own title and a warning icon.
        QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);  // nothing selected
        QCOMPARE(m_prompt->calls.last().text, QStringLiteral("Please select a panel."));
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Redraw Panel"));
        QCOMPARE(m_prompt->calls.last().icon, MsgIcon::Warning);

        click(map, 1000, 1000);  // Panel A
        QCOMPARE(w->SelectedPanelID(), m_panelA);
        QCOMPARE(w->lblPanelName->text(), QStringLiteral("Panel A"));
        QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);
        // Redraw takes the selected panel's polygon off the map while the new one is drawn,
        // leaving only Panel B.
        QCOMPARE(map.PolyCount(), 1);
        QVERIFY(w->lblPanelName->text().isEmpty());
        QCOMPARE(map.mode(), ZVMap::Mode::Drawing);
        const int prompts = m_prompt->calls.size();
        drawTriangle(map, 6000, 3000);
        // A redraw keeps the panel's name, so no name question is asked.
        QCOMPARE(m_prompt->calls.size(), prompts);  // no name asked
        QCOMPARE(coords(m_panelA), coordRows({{6000, 3000}, {7200, 3000}, {6600, 3900}}));
        // The panel keeps its ID, number and name; only its PanelCoord rows change.
        QCOMPARE(Rows("SELECT PanelID, PanelNum, PanelName FROM Panels ORDER BY PanelID").first(),
                 QStringLiteral("%1|1|Panel A").arg(m_panelA));
        QCOMPARE(map.PolyCount(), 2);
        // The redrawn polygon is put back at the end of the map's list.
        QCOMPARE(map.Poly(1).ID, m_panelA);
        QCOMPARE(enabledButtons(w).size(), 9);
    }

    void redrawGivenUpOrFailedKeepsTheStoredOutline_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("cancelled") << false;
        QTest::newRow("write fails") << true;
    }
    void redrawGivenUpOrFailedKeepsTheStoredOutline()
    {
        QFETCH(bool, fail);
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        const QStringList before = coords(m_panelB);
        click(map, 3500, 1000);  // Panel B
        QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);
        QVERIFY(w->cmdCancel->isVisible());  // a redraw can be given up
        if (fail) {
            // Here the second point's insert fails, so the new outline is not written.
            FailWhen("fail_coord", "INSERT", "PanelCoord", "NEW.CoordIndex = 2");
            drawTriangle(map, 6000, 3000);
            QCOMPARE(m_prompt->messages(), QStringList{"Error identifying new panel."});
        } else {
            // Two points, then Cancel before the outline is closed.
            click(map, 6000, 3000);
            click(map, 7000, 3000);
            QTest::mouseClick(w->cmdCancel, Qt::LeftButton);
        }
        QCOMPARE(coords(m_panelB), before);
        QCOMPARE(map.PolyCount(), 2);
        QCOMPARE(map.Poly(1).ID, m_panelB);
        // In both cases Panel B's stored outline comes back on the map unchanged.
        QCOMPARE(map.Poly(1).Pt, (Pts{{3000, 600}, {4500, 600}, {4500, 2100}, {3000, 2100}}));
        QCOMPARE(map.mode(), ZVMap::Mode::Normal);
        QCOMPARE(enabledButtons(w).size(), 9);
        QVERIFY(w->cmdCancel->isHidden());
    }

    // ------------------------------------------------------------ moving and point edits

    void moveRewritesTheOutlineWhole_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("moved") << false;
        QTest::newRow("write fails midway: old outline kept") << true;
    }
    void moveRewritesTheOutlineWhole()
    {
        QFETCH(bool, fail);
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        const QStringList before = coords(m_panelA);
        if (fail)
            FailWhen("fail_coord", "INSERT", "PanelCoord", "NEW.CoordIndex = 3");
        w->mnuMove->trigger();
        // The drag is offset by (300,150), so square(600,600,1500) becomes square(900,750,1500).
        drag(map, 1000, 1000, 1300, 1150);
        if (fail) {
            QCOMPARE(coords(m_panelA), before);
            QCOMPARE(m_prompt->messages(), QStringList{"Error moving panel."});
            // The moved panel's polygon sits last on the map. After the failed write it shows the
            // stored outline again, not the dragged one.
            QCOMPARE(map.Poly(map.PolyCount() - 1).Pt, (Pts{{600, 600}, {2100, 600}, {2100, 2100}, {600, 2100}}));
        } else {
            QCOMPARE(coords(m_panelA), coordRows(square(900, 750, 1500)));
            QVERIFY(m_prompt->calls.isEmpty());
        }
    }

    void pointEdits()
    {
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        w->mnuCoorDel->trigger();
        // Clicking Panel A's corner (2100,2100) removes that point; the three remaining points are
        // renumbered 1 to 3.
        click(map, 2100, 2100);  // a corner of Panel A
        QCOMPARE(coords(m_panelA), coordRows({{600, 600}, {2100, 600}, {600, 2100}}));
        w->mnuCoorMove->trigger();
        // The point at (600,600) is dragged to (300,450), and no other point moves.
        drag(map, 600, 600, 300, 450);
        QCOMPARE(coords(m_panelA), coordRows({{300, 450}, {2100, 600}, {600, 2100}}));
        w->mnuCoorAdd->trigger();
        // The first two clicks pick neighbouring points; the third places a new point, stored
        // between them as the third point.
        click(map, 2100, 600);
        click(map, 600, 2100);
        click(map, 2400, 2400);
        QCOMPARE(coords(m_panelA), coordRows({{300, 450}, {2100, 600}, {2400, 2400}, {600, 2100}}));
        QVERIFY(m_prompt->calls.isEmpty());
        QCOMPARE(enabledButtons(w).size(), 9);  // the point tools leave the buttons usable
    }

    void pointToolsNeedAPicture_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("message");
        QTest::newRow("add") << "mnuCoorAdd" << "Please select panel before editing.";
        QTest::newRow("move") << "mnuCoorMove" << "Please select panel before editing.";
        // The remove tool's message differs from the other two by the word "a".
        QTest::newRow("remove") << "mnuCoorDel" << "Please select a panel before editing.";
    }
    void pointToolsNeedAPicture()
    {
        QFETCH(QString, item);
        QFETCH(QString, message);
        // No picture here, so each point tool refuses, with the title "Define Panels", and the map
        // stays in normal mode.
        DbSetTunnelPicture(m_tunnel, QString());
        frmTunnelSpecs* w = openTunnel();
        w->findChild<QAction*>(item)->trigger();
        QCOMPARE(m_prompt->messages(), QStringList{message});
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Define Panels"));
        QCOMPARE(w->ZVMap1->mode(), ZVMap::Mode::Normal);
    }

    // ------------------------------------------------------------ copy and paste

    void copyAndPaste()
    {
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        w->mnuCopy->trigger();  // nothing selected
        QCOMPARE(m_prompt->calls.last().text, QStringLiteral("You must select a panel."));
        QCOMPARE(m_prompt->calls.last().icon, MsgIcon::Information);
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Select Panel"));

        click(map, 3500, 1000);  // Panel B
        w->mnuCopy->trigger();
        QVERIFY(w->mnuPaste->isEnabled());
        QVERIFY(!w->mnuCopy->isEnabled());
        // A name that is taken (case aside) is asked for again. The second answer is the name that
        // gets used.
        m_prompt->answerText(QStringLiteral("PANEL B"));  // taken
        m_prompt->answerText(QStringLiteral("Copy 1"));
        w->mnuPaste->trigger();
        QCOMPARE(m_prompt->count(PromptCall::Input), 2);
        QCOMPARE(m_prompt->calls.last().text, QStringLiteral("Enter a name for this panel:"));
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("New Panel"));
        const qint32 copy1 = Rows("SELECT PanelID FROM Panels WHERE PanelName = 'Copy 1'").value(0).toInt();
        QVERIFY(copy1 > 0);
        // The copy is stored at the top-left of the visible picture, with its size kept:
        // square(0,0,1500) for Panel B's 1500 side.
        QCOMPARE(coords(copy1), coordRows(square(0, 0, 1500)));  // top-left of the visible picture, before the drag
        QCOMPARE(w->lblPanelName->text(), QStringLiteral("Copy 1"));
        QCOMPARE(map.mode(), ZVMap::Mode::MovePoly);
        // (300,300) lies inside the copy but outside Panel A. The drag moves it by (6000,3000) to
        // square(6000,3000,1500).
        drag(map, 300, 300, 6300, 3300);  // inside the copy, outside Panel A
        QCOMPARE(coords(copy1), coordRows(square(6000, 3000, 1500)));
        QVERIFY(w->mnuPaste->isEnabled());

        // Pasting again reuses the same copied outline; the new panel gets the next number, 5.
        m_prompt->answerText(QStringLiteral("Copy 2"));  // the same copy again
        w->mnuPaste->trigger();
        QCOMPARE(Rows("SELECT PanelNum, PanelName FROM Panels ORDER BY PanelNum").mid(3),
                 (QStringList{"4|Copy 1", "5|Copy 2"}));
        QCOMPARE(map.PolyCount(), 4);
        // Ends the move mode the paste left the map in, before the next paste.
        map.Cancel();

        // With no answer queued the name question comes back empty, so nothing is pasted. Paste is
        // then disabled and Copy enabled again.
        w->mnuPaste->trigger();  // no name: nothing pasted
        QCOMPARE(CountRows("Panels"), 5);
        QVERIFY(!w->mnuPaste->isEnabled());
        QVERIFY(w->mnuCopy->isEnabled());
    }

    void failedPasteTakesThePanelBack()
    {
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        click(map, 1000, 1000);
        w->mnuCopy->trigger();
        // Fails the fourth corner of the square copy, after the panel row and three points were
        // written; all of it must be undone.
        FailWhen("fail_coord", "INSERT", "PanelCoord", "NEW.CoordIndex = 4");
        m_prompt->answerText(QStringLiteral("Copy 1"));
        w->mnuPaste->trigger();
        QCOMPARE(m_prompt->messages(), QStringList{"Error pasting panel."});
        QCOMPARE(CountRows("Panels"), 3);
        QCOMPARE(CountRows("PanelCoord"), 8);
        QCOMPARE(map.PolyCount(), 2);
        QCOMPARE(map.mode(), ZVMap::Mode::Normal);
        QVERIFY(w->lblPanelName->text().isEmpty());
    }

    // ------------------------------------------------------------ removing and renaming

    void removePanel_data()
    {
        QTest::addColumn<bool>("ratings");
        QTest::addColumn<QList<MsgAnswer>>("answers");
        QTest::addColumn<bool>("removed");
        using A = QList<MsgAnswer>;
        QTest::newRow("yes") << false << A{MsgAnswer::Yes} << true;
        QTest::newRow("no") << false << A{MsgAnswer::No} << false;
        // With ratings on the panel a second question is asked, and both must be Yes for the panel
        // to go.
        QTest::newRow("ratings, yes twice") << true << A{MsgAnswer::Yes, MsgAnswer::Yes} << true;
        QTest::newRow("ratings, yes then no") << true << A{MsgAnswer::Yes, MsgAnswer::No} << false;
    }
    void removePanel()
    {
        QFETCH(bool, ratings);
        QFETCH(QList<MsgAnswer>, answers);
        QFETCH(bool, removed);
        if (ratings) {
            FixtureElement(1, QStringLiteral("Lining"));
            // An inspection period for the tunnel is needed so that a rating can point at Panel A.
            const qint32 period = FixturePeriod(m_tunnel, 2024);
            gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating) VALUES (?, ?, 1, 4)"),
                       {period, m_panelA});
        }
        frmTunnelSpecs* w = openTunnel();
        QTest::mouseClick(w->cmdDelete, Qt::LeftButton);  // nothing selected
        QCOMPARE(m_prompt->messages(), QStringList{"Please select a panel."});
        QCOMPARE(m_prompt->calls.last().title, QStringLiteral("Select Panel"));
        m_prompt->calls.clear();

        click(*w->ZVMap1, 1000, 1000);
        m_msgAnswers = answers;
        w->mnuDelete->trigger();
        // One message per queued answer: without ratings only the first question is asked.
        QCOMPARE(m_prompt->count(PromptCall::Message), int(answers.size()));
        QCOMPARE(CountRows("Panels", "PanelID = ?", {m_panelA}), removed ? 0 : 1);
        QCOMPARE(CountRows("PanelCoord", "PanelID = ?", {m_panelA}), removed ? 0 : 4);
        // A removed panel takes its ratings with it; a kept one keeps its rating.
        QCOMPARE(CountRows("Ratings"), ratings && !removed ? 1 : 0);
        QCOMPARE(w->ZVMap1->PolyCount(), removed ? 1 : 2);
        QCOMPARE(w->SelectedPanelID(), removed ? 0 : m_panelA);
        QCOMPARE(w->lblPanelName->text(), removed ? QString() : QStringLiteral("Panel A"));
    }

    void renamePanel()
    {
        frmTunnelSpecs* w = openTunnel();
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);  // nothing selected
        QCOMPARE(m_prompt->messages(), QStringList{"Please select a panel."});
        m_prompt->calls.clear();

        click(*w->ZVMap1, 1000, 1000);
        m_prompt->answerText(QStringLiteral("panel b"));       // another panel's name in another case
        // Trailing and leading blanks are trimmed when stored, and the quote is stored as an
        // ordinary character.
        m_prompt->answerText(QStringLiteral("  It's New  "));  // a quote is just a character
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        QCOMPARE(m_prompt->count(PromptCall::Input), 2);
        QCOMPARE(m_prompt->count(PromptCall::Message), 1);
        QCOMPARE(m_prompt->calls.first().text, QStringLiteral("Change Panel A to:"));
        QCOMPARE(m_prompt->calls.first().title, QStringLiteral("Rename"));
        QCOMPARE(DbGetPanelName(m_panelA), QStringLiteral("It's New"));  // stored trimmed
        // The label shows the name as typed, blanks included, while the database holds the trimmed
        // name.
        QCOMPARE(w->lblPanelName->text(), QStringLiteral("  It's New  "));

        m_prompt->calls.clear();
        // A name of blanks only changes nothing; the next question already uses the stored name.
        m_prompt->answerText(QStringLiteral("   "));  // blanks alone are no name
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        QCOMPARE(m_prompt->calls.first().text, QStringLiteral("Change It's New to:"));
        QCOMPARE(DbGetPanelName(m_panelA), QStringLiteral("It's New"));

        // Other tunnels' panel names are free.
        const qint32 other = FixtureTunnel(QStringLiteral("South Bore"));
        DbAddPanel(other, QStringLiteral("Shared"));
        m_prompt->answerText(QStringLiteral("Shared"));
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        QCOMPARE(DbGetPanelName(m_panelA), QStringLiteral("Shared"));
    }

    // The panel's own name, however typed, is no rename and never "already exists"; its own
    // name in another case is a rename. Nothing is read again before the question: another
    // user's rename since the window loaded is asked about.
    void renamingAPanelToItsOwnName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("as shown") << "Panel A" << "Panel A";
        QTest::newRow("blanks around") << "  Panel A\t" << "Panel A";
        QTest::newRow("another case") << "PANEL a" << "PANEL a";
    }
    void renamingAPanelToItsOwnName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        frmTunnelSpecs* w = openTunnel();
        click(*w->ZVMap1, 1000, 1000);
        // total_changes() counts rows changed on this connection. The comparison below shows
        // whether the rename wrote anything.
        const qint64 changes = gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        m_prompt->answerText(typed);
        w->cmdRename->click();
        QCOMPARE(m_prompt->count(PromptCall::Input), 1);
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(DbGetPanelNameValue(m_panelA), QVariant(stored));
        // A write happens only when the result differs from "Panel A", as in the "another case"
        // row.
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong() > changes, stored != "Panel A");

        // Renamed by another program after the window loaded: the question names the shown name.
        QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                QStringLiteral("UPDATE Panels SET PanelName = 'Theirs' WHERE PanelID = %1").arg(m_panelA)),
                 QString());
        m_prompt->calls.clear();
        m_prompt->answerText(QStringLiteral("Mine"));
        // No keeps the other program's name, which the window then shows.
        m_msgAnswers = {MsgAnswer::No};
        w->cmdRename->click();
        // The question still names the name the window loaded, not the other program's "Theirs".
        QCOMPARE(m_prompt->calls.first().text, QStringLiteral("Change %1 to:").arg(stored));
        QCOMPARE(m_prompt->messages(), QStringList{changedText(QStringLiteral("The name of panel ") + stored,
                                                               "\"Theirs\"", "\"Mine\"")});
        QCOMPARE(DbGetPanelName(m_panelA), QStringLiteral("Theirs"));
        QCOMPARE(w->lblPanelName->text(), QStringLiteral("Theirs"));
    }

    // ------------------------------------------------------------ outline width and colour

    void borderWidth_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("stored");
        // Width must be a whole number from 1 to 5. A wrong value is told once and asked again; if
        // no second answer comes, 2 is kept.
        QTest::newRow("3") << QStringList{"3"} << 1 << 0 << 3;
        QTest::newRow("7 then 4") << QStringList{"7", "4"} << 2 << 1 << 4;
        QTest::newRow("0 then cancel") << QStringList{"0"} << 2 << 1 << 2;
        // A fraction is told once and not asked again, leaving the width at 2.
        QTest::newRow("2.5 told once") << QStringList{"2.5"} << 1 << 1 << 2;
        QTest::newRow("blank then 5") << QStringList{" ", " 5 "} << 2 << 1 << 5;
        // An empty answer changes nothing and is not told.
        QTest::newRow("empty") << QStringList{""} << 1 << 0 << 2;
    }
    void borderWidth()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, questions);
        QFETCH(int, messages);
        QFETCH(int, stored);
        // Stored before opening, so the question reads "from 2".
        DbSetDrawWidth(QStringLiteral("Tunnels"), m_tunnel, 2);
        frmTunnelSpecs* w = openTunnel();
        for (const QString& a : answers)
            m_prompt->answerText(a);
        QTest::mouseClick(w->cmdBorderWidth, Qt::LeftButton);
        QCOMPARE(m_prompt->count(PromptCall::Input), questions);
        QCOMPARE(m_prompt->calls.first().text, QStringLiteral("Change border width from 2 to: (5 max)"));
        QCOMPARE(m_prompt->calls.first().title, QStringLiteral("Border Width"));
        QCOMPARE(m_prompt->count(PromptCall::Message), messages);
        if (messages)
            QCOMPARE(m_prompt->messages().first(), QStringLiteral("You must enter a value between 1 and 5."));
        QCOMPARE(DbGetTunnelDrawWidth(m_tunnel), stored);
        QCOMPARE(w->ZVMap1->DrawWidth(), qint16(stored));
    }

    void borderColour()
    {
        frmTunnelSpecs* w = openTunnel();
        // The colour dialog is answered through the prompt with a quint32 value.
        m_prompt->answers.enqueue(QVariant::fromValue(quint32(0x00123456)));
        QTest::mouseClick(w->cmdColor, Qt::LeftButton);
        QCOMPARE(DbGetTunnelForeground(m_tunnel), 0x00123456);
        QCOMPARE(w->ZVMap1->ForeColor(), 0x00123456u);

        // With no colour queued the dialog is cancelled; the stored colour stays the same and no
        // message appears.
        w->mnuBorderColor->trigger();  // cancelled: the colour stays, stored again
        QCOMPARE(DbGetTunnelForeground(m_tunnel), 0x00123456);
        QVERIFY(m_prompt->messages().isEmpty());

        // A colour the database refuses is reported, not shown.
        FailWhen("fail_colour", "UPDATE", "Tunnels", "1");
        m_prompt->answers.enqueue(QVariant::fromValue(quint32(0x000000FF)));
        QTest::mouseClick(w->cmdColor, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{"Error modifying border color."});
        // After the failed write, the map keeps the colour it had.
        QCOMPARE(w->ZVMap1->ForeColor(), 0x00123456u);
    }

    // ------------------------------------------------------------ another user on the same file

    // Another program changed or removed Panel A's outline after the window loaded it: a move
    // asks before replacing theirs, and writes nothing for a removed panel.
    void aMoveOverAnotherUsersOutline_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored");  // mine, theirs or none
        QTest::addColumn<QString>("message");
        // Moves every point of Panel A 100 to the right, giving the "theirs" outline from 700 to
        // 2200.
        const QString change = "UPDATE PanelCoord SET PanelX = PanelX + 100 WHERE PanelID = %1";
        const QString remove = "DELETE FROM PanelCoord WHERE PanelID = %1; DELETE FROM Panels WHERE PanelID = %1";
        const QString asked = changedText("The outline of panel Panel A");
        QTest::newRow("yes") << change << int(MsgAnswer::Yes) << "mine" << asked;
        QTest::newRow("no") << change << int(MsgAnswer::No) << "theirs" << asked;
        QTest::newRow("cancel") << change << int(MsgAnswer::Cancel) << "theirs" << asked;
        // The answer 0 means no question is expected, since a removed panel is only reported.
        QTest::newRow("panel removed") << remove << 0 << "none" << removedText("The panel Panel A");
    }
    void aMoveOverAnotherUsersOutline()
    {
        QFETCH(QString, other);
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        frmTunnelSpecs* w = openTunnel();
        QCOMPARE(RunSqliteShell(m_install->dbPath(), other.arg(m_panelA)), QString());
        // Only rows that expect a question queue an answer.
        if (answer)
            m_msgAnswers = {MsgAnswer(answer)};
        w->mnuMove->trigger();
        drag(*w->ZVMap1, 1000, 1000, 1300, 1150);
        QCOMPARE(m_prompt->messages(), QStringList{message});
        // "none" expects no stored rows and no polygon on the map.
        const Outline expected = stored == QLatin1String("mine")     ? square(900, 750, 1500)
                                 : stored == QLatin1String("theirs") ? Outline{{700, 600}, {2200, 600}, {2200, 2100}, {700, 2100}}
                                                                     : Outline();
        QCOMPARE(coords(m_panelA), coordRows(expected));
        QCOMPARE(onMap(*w->ZVMap1, m_panelA), expected);
        // Panel B is left as it was in every case.
        QCOMPARE(onMap(*w->ZVMap1, m_panelB), square(3000, 600, 1500));
    }

    // A value of the tunnel or panel row another program changed after the window loaded it is
    // replaced only on Yes; one it removed gets nothing. Values the user did not change are not
    // written at all (a cancelled colour dialog).
    void valuesAnotherUserChanged_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariant>("input");  // the user's value; null cancels
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QVariant>("stored");  // null: no row
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QString>("message");
        // A null QVariant marks either a cancelled input or an expected missing row.
        const QVariant none;
        const QString renamed = "UPDATE Panels SET PanelName = 'Theirs' WHERE PanelID = %1";
        const QString panelGone = "DELETE FROM PanelCoord WHERE PanelID = %1; DELETE FROM Panels WHERE PanelID = %1";
        const QString tunnelGone = "DELETE FROM Tunnels";
        QTest::newRow("rename, theirs replaced")
            << "rename" << QVariant("Mine") << renamed << int(MsgAnswer::Yes) << QVariant("Mine") << QVariant("Mine")
            << changedText("The name of panel Panel A", "\"Theirs\"", "\"Mine\"");
        QTest::newRow("rename, theirs kept")
            << "rename" << QVariant("Mine") << renamed << int(MsgAnswer::No) << QVariant("Theirs") << QVariant("Theirs")
            << changedText("The name of panel Panel A", "\"Theirs\"", "\"Mine\"");
        QTest::newRow("rename, panel removed") << "rename" << QVariant("Mine") << panelGone << 0 << none << QVariant("")
                                               << removedText("The panel Panel A");
        QTest::newRow("picture, theirs kept")
            << "picture" << QVariant("mine.png") << "UPDATE Tunnels SET TunnelPicture = 'theirs.png'"
            << int(MsgAnswer::No) << QVariant("theirs.png") << QVariant("theirs.png")
            << changedText("The picture of tunnel North Bore", "\"theirs.png\"", "\"mine.png\"");
        QTest::newRow("picture, tunnel removed") << "picture" << QVariant("mine.png") << tunnelGone << 0 << none
                                                 << QVariant("bore.png") << removedText("The tunnel North Bore");
        QTest::newRow("width, cancelled")
            << "width" << QVariant("4") << "UPDATE Tunnels SET DrawWidth = 5" << int(MsgAnswer::Cancel) << QVariant(5)
            << QVariant(1) << changedText("The border width of tunnel North Bore", "5", "4");
        QTest::newRow("colour, theirs kept")
            << "colour" << QVariant::fromValue(quint32(0x00ABCDEF)) << "UPDATE Tunnels SET TunnelForeground = 255"
            << int(MsgAnswer::No) << QVariant(255) << QVariant(255) << changedText("The border colour of tunnel North Bore", "#ff0000", "#efcdab");
        QTest::newRow("colour dialog cancelled writes nothing")
            << "colour" << none << "UPDATE Tunnels SET TunnelForeground = 255" << 0 << QVariant(255) << QVariant(0)
            << QString();
        QTest::newRow("colour, tunnel removed") << "colour" << QVariant::fromValue(quint32(0x00ABCDEF)) << tunnelGone
                                                << 0 << none << QVariant(0) << removedText("The tunnel North Bore");
    }
    void valuesAnotherUserChanged()
    {
        QFETCH(QString, command);
        QFETCH(QVariant, input);
        QFETCH(QString, other);
        QFETCH(int, answer);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, shown);
        QFETCH(QString, message);
        makePicture(QStringLiteral("mine.png"));
        makePicture(QStringLiteral("theirs.png"));
        frmTunnelSpecs* w = openTunnel();
        // The other program saves while the window asks for the user's value.
        QString shellError = QStringLiteral("not run");
        const auto runOther = [&] {
            shellError = RunSqliteShell(m_install->dbPath(), other.contains("%1") ? other.arg(m_panelA) : other);
        };
        // Any prompt that is not a message runs the other program first and then gives the user's
        // value. Only Yes/No/Cancel questions get the row's answer; other messages get empty.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.kind == PromptCall::Message)
                return answer && c.buttons == MsgButtons::YesNoCancel ? QVariant(answer) : QVariant();
            runOther();
            return input;
        };
        const QMap<QString, QString> column{{"rename", "SELECT PanelName FROM Panels WHERE PanelID = ?"},
                                            {"picture", "SELECT TunnelPicture FROM Tunnels WHERE TunnelID = ?"},
                                            {"width", "SELECT DrawWidth FROM Tunnels WHERE TunnelID = ?"},
                                            {"colour", "SELECT TunnelForeground FROM Tunnels WHERE TunnelID = ?"}};
        if (command == QLatin1String("rename")) {
            click(*w->ZVMap1, 1000, 1000);
            w->cmdRename->click();
        } else if (command == QLatin1String("picture")) {
            runOther();
            gChooserAnswer = input.toString();
            w->cmdTImage->click();
        } else if (command == QLatin1String("width")) {
            w->cmdBorderWidth->click();
        } else {
            w->cmdColor->click();
        }
        QCOMPARE(shellError, QString());
        QCOMPARE(m_prompt->messages(), message.isEmpty() ? QStringList() : QStringList{message});
        // Reads the stored value back: the panel row for a rename, and the tunnel row for the
        // others.
        const QVariant now = gConn.scalar(column.value(command),
                                          {command == QLatin1String("rename") ? m_panelA : m_tunnel});
        QCOMPARE(now.isNull() ? QString() : now.toString(), stored.isNull() ? QString() : stored.toString());
        // Checked apart from the text, because a null and an empty value would compare equal as
        // strings.
        QCOMPARE(now.isNull(), stored.isNull());
        if (command == QLatin1String("rename")) {
            QCOMPARE(w->lblPanelName->text(), shown.toString());
            // For a removed panel, its polygon must also be gone from the map.
            QCOMPARE(onMap(*w->ZVMap1, m_panelA).isEmpty(), stored.isNull());
        } else if (command == QLatin1String("picture")) {
            QCOMPARE(w->ZVMap1->Image(), m_folder + shown.toString());
        } else if (command == QLatin1String("width")) {
            QCOMPARE(w->ZVMap1->DrawWidth(), qint16(shown.toInt()));
        } else {
            QCOMPARE(w->ZVMap1->ForeColor(), shown.toUInt());
        }
    }

    // ------------------------------------------------------------ pop-up menu

    void popUpMenuZoomAndPan()
    {
        frmTunnelSpecs* w = openTunnel();
        ZVMap& map = *w->ZVMap1;
        // The right click at (8000,5000) opens the pop-up menu. It is hidden again so the actions
        // can be triggered directly.
        click(map, 8000, 5000, Qt::RightButton);
        QVERIFY(w->mnuPopUp->isVisible());
        w->mnuPopUp->hide();
        QStringList captions;
        for (QAction* a : w->mnuPopUp->actions())
            captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // Separators are recorded as "-", so the check covers the grouping of the menu as well as
        // the captions.
        QCOMPARE(captions, (QStringList{"Pan", "Zoom", "-", "Copy Panel", "Paste Panel", "-", "Add Panel", "Move Panel",
                                        "Remove Panel", "Panel Coodinates", "-", "Set Border Width", "Set Border Color"}));
        w->mnuZoom150->trigger();
        QCOMPARE(map.ZoomFactor(), 1.5f);
        w->mnuZoom50->trigger();
        QCOMPARE(map.ZoomFactor(), 0.5f);
        // Pan is a checked toggle; a second trigger turns panning off again.
        w->mnuPan->trigger();
        QVERIFY(w->mnuPan->isChecked());
        QVERIFY(map.PanOn());
        w->mnuPan->trigger();
        QVERIFY(!map.PanOn());
        // The Add Panel item puts the map into drawing mode and shows the cancel button, as
        // cmdDraw does.
        w->mnuDrawRect->trigger();
        QCOMPARE(map.mode(), ZVMap::Mode::Drawing);
        QVERIFY(w->cmdCancel->isVisible());
    }
};

QTEST_MAIN(TestTunnelSpecs)
#include "tst_tunnelspecs.moc"
