// The set-up window: loading, the tunnel outlines drawn, redrawn, moved, edited, copied,
// removed and renamed with their folders, the system options, zoom, edit mode, the
// set-up screens it opens, and Close.
#include "../startup/windowscript.h"
#include "../zvimaging/zvtestutil.h"
#include "uihelpers.h"

#include "clicklabel.h"
#include "dbidentity.h"
#include "dbsystem.h"
#include "fixtures.h"
#include "forms.h"
#include "frmOpenSysMap.h"
#include "frmPanelElements.h"
#include "dbinventory.h"
#include "frmSystem.h"
#include "frmTunnelSpecs.h"
#include "globals.h"
#include "helpers.h"
#include "inventoryforms.h"
#include "mappicture.h"
#include "modkrv.h"
#include "otherprogram.h"
#include "picturebomb.h"
#include "schema.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "startup.h"
#include "testinstall.h"
#include "tunnelmarker.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDir>
#include <QFrame>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <sys/mount.h>

// A stand-in for the set-up screens of other libraries: records how it was opened.
class FakeScreen : public KrvForm<QWidget> {
    Q_OBJECT
public:
    // The tests expect the name given here to come back from objectName(), because the log lines
    // and LoadedFormNames() checks name each screen by the factory key it was built under.
    explicit FakeScreen(const QString& name) : KrvForm<QWidget>(name) {}
    // QueryUnload() returns the opposite of this flag, so setting it makes the screen refuse to
    // unload; exitAndTheCloseBox uses that to show that Close then keeps the set-up window open
    // too.
    bool refuse = false;  // as a window with unsaved work whose question is cancelled
    // Q_INVOKABLE makes this overload callable by name through Qt's meta-object system; the tests
    // expect the tunnel screens to arrive here with the selected tunnel's ID, e.g.
    // "frmTunnelSpecs.LoadForm(1)".
    Q_INVOKABLE void LoadForm(qint32 id)
    {
        // Each call adds one line, so two calls on one window show up as two identical entries;
        // opensTheSetUpScreens counts on that to tell "opened afresh" from "brought forward".
        log << QStringLiteral("%1.LoadForm(%2)").arg(objectName()).arg(id);
        show();
    }
    // The four strings are logged joined by commas, e.g.
    // "frmEleDef.LoadForm(Element,AvailableElements,ElementID,ElementName)", which is the exact
    // text opensTheSetUpScreens compares against.
    Q_INVOKABLE void LoadForm(QString kind, QString table, QString idColumn, QString nameColumn)
    {
        log << QStringLiteral("%1.LoadForm(%2)").arg(objectName(), QStringList{kind, table, idColumn, nameColumn}.join(','));
        // The title is the kind plus " Definition", e.g. "Element Definition".
        setWindowTitle(kind + QStringLiteral(" Definition"));
        show();
    }
    // One list is shared by every FakeScreen; init() clears it before each test so the log holds
    // only that test's calls, in the order they were made.
    static inline QStringList log;

protected:
    // Returning false is what makes a close or unload request stop at this screen; with refuse
    // left false it unloads like any other.
    bool QueryUnload() override { return !refuse; }
};

namespace {

using zvtest::click;
using zvtest::move;
using zvtest::press;
using zvtest::release;

// These seven names are the screens registerScreens swaps for FakeScreen; anything opened under
// another name comes from the real registration.
const QStringList kScreens = {"frmDataTabs", "frmPanelElements", "frmTunnelSpecs", "frmEleDef",
                              "frmInspectionPd", "frmCreateReplica", "frmSyncFS"};

// With on true, each name gets a factory building a FakeScreen of that name; with on false,
// nullptr is registered for each name, which cleanup() does after every test.
void registerScreens(bool on)
{
    // The lambda captures the name by value, so each factory builds a screen named after its own
    // key.
    for (const QString& name : kScreens) {
        if (on)
            RegisterFormFactory(name, [name] { return new FakeScreen(name); });
        else
            RegisterFormFactory(name, nullptr);
    }
}

// Writes a plain white BMP, 400 x 300 unless told otherwise; later checks of Picture().width() ==
// 400 tell this default map apart from the 200- or 100-wide pictures some tests add. A failed
// QVERIFY here returns from this helper only.
void writePicture(const QString& path, int w = 400, int h = 300)
{
    QImage im(w, h, QImage::Format_RGB32);
    im.fill(Qt::white);
    QVERIFY(im.save(path, "BMP"));
}

// The stored outline of a tunnel, checking that CoordIndex runs 1..n.
Outline stored(qint32 tunnelId)
{
    // Rows come back sorted by CoordIndex, so the loop can check the stored numbering against the
    // row position.
    const RowSet rs = gConn.query(
        QStringLiteral("SELECT CoordIndex, TunnelX, TunnelY FROM TunnelCoord WHERE TunnelID = ? ORDER BY CoordIndex"),
        {tunnelId});
    // The points are returned in stored order; an empty Outline means no coordinates are stored,
    // which is what a paste with nothing copied produces.
    Outline out;
    for (int r = 0; r < rs.count(); ++r) {
        // CoordIndex must run 1, 2, 3 without gaps; indexes 1, 2, 4 warn on the third row. A gap
        // only warns: the caller's comparison of points still catches a wrong outline.
        if (rs.toInt(r, "CoordIndex") != r + 1)
            qWarning("CoordIndex out of order");
        out.append({rs.toInt(r, "TunnelX"), rs.toInt(r, "TunnelY")});
    }
    return out;
}

// Scans the map's polygons for the first with this ID; returns an empty Outline when none is
// drawn, which the tests compare with Outline() to mean "not on the map".
Outline outlineOnMap(ZVMap* map, qint32 id)
{
    for (int i = 0; i < map->PolyCount(); ++i)
        if (map->Poly(i).ID == id)
            return ToOutline(map->Poly(i).Pt);
    return {};
}

// Each row becomes "text=id", the id taken from Qt::UserRole, e.g. "Bravo=2", so a comparison
// checks both the order of the list and the tunnel ID kept behind each name.
QStringList listRows(QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << QStringLiteral("%1=%2").arg(list->item(i)->text()).arg(list->item(i)->data(Qt::UserRole).toInt());
    return rows;
}

// Exactly one exact match is required; otherwise the failure names the text and this helper
// returns without clicking.
void selectRow(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(text));
    // A real mouse click at the item's centre goes through the list's own click handling, as a
    // user's pick would, rather than only setting the current row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

// Clicks the vertices of an outline on the map; the last click, with Ctrl, closes it.
void draw(ZVMap* map, const Outline& pts)
{
    // Every vertex but the last is a plain left click; the last carries Ctrl. For kSquare that is
    // three plain clicks at (600,600), (1800,600), (1800,1800), then Ctrl at (600,1800).
    for (int i = 0; i < pts.size(); ++i)
        click(*map, pts[i].x, pts[i].y, Qt::LeftButton, i + 1 == pts.size() ? Qt::ControlModifier : Qt::NoModifier);
}

// Map coordinates of a 1200-wide square; the triangle lies wholly to its right, so a click at
// (900,900) hits only the square.
const Outline kSquare = {{600, 600}, {1800, 600}, {1800, 1800}, {600, 1800}};
const Outline kTriangle = {{2400, 600}, {3600, 600}, {3000, 1500}};

// The names of the window's buttons and menu items that are enabled now.
QStringList enabledCommands(frmSystem* w)
{
    // Buttons are found anywhere under the window, so buttons inside frames and tabs count too.
    QStringList names;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isEnabled())
            names << b->objectName();
    // Menu actions are walked breadth-first: each submenu's actions are appended to the queue, so
    // items at any depth are reached, and a menu header counts itself when enabled.
    QList<QAction*> pending = w->menuBar()->actions();
    while (!pending.isEmpty()) {
        QAction* a = pending.takeFirst();
        if (a->menu())
            pending << a->menu()->actions();
        // Separators are skipped even when enabled, so they never appear as unnamed entries.
        if (!a->isSeparator() && a->isEnabled())
            names << a->objectName();
    }
    // Sorting makes the result independent of widget and menu order, so two snapshots can be
    // compared directly.
    names.sort();
    return names;
}

// Every file below root (hidden ones too), by relative path, with its md5.
QMap<QString, QByteArray> md5Tree(const QString& root)
{
    // Keys are paths relative to root, e.g. "North/2023/photo/old.jpg", so two snapshots of one
    // tree compare entry by entry.
    QMap<QString, QByteArray> out;
    // QDir::Hidden is what brings in the .krv-tunnel marker files, whose names start with a dot;
    // without it a changed marker would go unseen.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // A file that cannot be opened is left out of the map rather than failing the call.
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(root).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
    }
    return out;
}

// The first value another program reads from a database file.
QString sqliteOne(const QString& dbPath, const QString& sql)
{
    // A separate named connection reads the file independently of gConn; the second argument is
    // the same flag the read-only case of anEarlierFormatDatabaseGainsAnIdentity passes to
    // gConn.open.
    Connection other(QStringLiteral("tst-other"));
    other.open(dbPath, true);
    // Only the first column of the first row is returned, as text.
    return other.scalar(sql).toString();
}

}  // namespace

// Each test builds its own install, database and prompt script in init() and drops them in
// cleanup(), so no state but the form registry carries from one test to the next.
class TestFrmSystem : public QObject {
    Q_OBJECT
private slots:
    // Registers the real forms once; setMapRefusals overrides the chooser's factory and calls this
    // again to put the real one back.
    void initTestCase() { RegisterInventoryForms(); }
    void init()
    {
        // A fresh install per test; m_install->file() resolves paths inside it.
        m_install = std::make_unique<TestInstall>();
        // Every message box and input the window raises is recorded in calls and answered from
        // this object's queue or handler, so no real dialog blocks a test.
        m_prompt = std::make_unique<ScriptedPrompt>();
        // The data folder path ends with a slash, so m_data + "map.bmp" and m_data + name form
        // paths by plain concatenation.
        m_data = m_install->file(QStringLiteral("Data/"));
        QDir().mkpath(m_data);
        // Most tests point SystemPicture at this 400 x 300 map.bmp.
        writePicture(m_data + "map.bmp");
        // An empty help file is what makes Help report that no Help exists, as
        // panRightClickAndHelp expects.
        SetHelpFile(QString());
        FakeScreen::log.clear();
    }
    void cleanup()
    {
        // Factories registered by registerScreens are dropped first, then the prompt and the
        // install are destroyed.
        registerScreens(false);
        m_prompt.reset();
        m_install.reset();
        ClearPendingQuit();
    }

    // ---------------------------------------------------------------- loading

    void loadsTheSystemRowTunnelsAndOptions()
    {
        // FixtureSystem makes the System row named Metro; the UPDATE then sets every option the
        // window shows, so each can be checked against a non-default value.
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp', DrawWidth = 3, SystemForeground = 255, View = 1, "
                   "WarningHighlight = 6, CriticalHighlight = 2");
        const qint32 b = DbAddTunnel(QStringLiteral("Bravo"), kSquare);
        // A tunnel with no coordinates is listed but not drawn: three rows in the list, two
        // polygons on the map.
        const qint32 a = DbAddTunnel(QStringLiteral("Alpha"), {});  // a paste with nothing copied
        const qint32 c = DbAddTunnel(QStringLiteral("Charlie"), kTriangle);
        const qint32 systemId = gSystemID;
        // gSystemID is zeroed so the check below shows the window found the system's ID in the
        // table itself.
        gSystemID = 0;
        auto* w = new frmSystem;
        w->show();
        // The title is fixed text and does not take the system's name.
        QCOMPARE(w->windowTitle(), QStringLiteral("Corvane Quorrel"));
        QCOMPARE(gSystemID, systemId);
        QCOMPARE(w->txtSysName->text(), QStringLiteral("Metro"));
        QCOMPARE(w->ZVMap1->Image(), m_data + "map.bmp");
        QCOMPARE(w->ZVMap1->DrawWidth(), 3);
        // SystemForeground is handed to the map as is: 255 in the table is ForeColor 255.
        QCOMPARE(w->ZVMap1->ForeColor(), 255u);
        // View = 1 is what ticks the compare box.
        QVERIFY(w->chkCompare->isChecked());
        QCOMPARE(w->cboWarningHL->currentText(), QStringLiteral("6"));
        QCOMPARE(w->cboCriticalHL->currentText(), QStringLiteral("2"));
        QCOMPARE(gWarningHighlight, 6);
        QCOMPARE(gCriticalHighlight, 2);
        // Bravo was added first, yet the list reads Alpha, Bravo, Charlie: rows are sorted by
        // name, each keeping its own ID.
        QCOMPARE(listRows(w->List1), (QStringList{QStringLiteral("Alpha=%1").arg(a), QStringLiteral("Bravo=%1").arg(b),
                                                  QStringLiteral("Charlie=%1").arg(c)}));
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        QCOMPARE(outlineOnMap(w->ZVMap1, b), kSquare);
        QCOMPARE(outlineOnMap(w->ZVMap1, c), kTriangle);
        // -1 means no redraw is pending and 0 means no tunnel has been clicked on the map; both
        // change only through the map and the Redraw button.
        QCOMPARE(w->RedrawTunnelID(), -1);
        QCOMPARE(w->ClickedTunnelID(), 0);
        // The window opens on the first tab; tab 2 is the one holding the compare box and the two
        // limits.
        QCOMPARE(w->SSTab1->currentIndex(), 0);
        QCOMPARE(w->SSTab1->tabText(2), QStringLiteral("Input Options"));
        QCOMPARE(w->height(), 600);
        // The Cancel item and its separator appear only while an outline is being drawn or edited.
        QVERIFY(!w->mnuSep->isVisible() && !w->mnuCancelAdd->isVisible());
        // Copy and Paste stay disabled until a tunnel is clicked on the map.
        QVERIFY(!w->mnuCopy->isEnabled() && !w->mnuPaste->isEnabled());
        QVERIFY(m_prompt->calls.isEmpty());
        // Showing what is stored stores nothing.
        QCOMPARE(Rows("SELECT SystemName, View FROM System"), QStringList{"Metro|1"});
    }

    // A stored map that cannot be read is told with its file and why (not left an empty grey
    // area); the window opens all the same, Null columns taking their defaults.
    void unreadablePictureIsToldAndNullColumnsOpen_data()
    {
        // Each row names the file stored as SystemPicture; reason is the text after the file's
        // path, and empty means the "not a picture" wording is expected instead.
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("reason");  // after the file's path
        QTest::newRow("missing file") << "gone.bmp" << "does not exist.";
        QTest::newRow("file that is no picture") << "bad.bmp" << "";
    }
    void unreadablePictureIsToldAndNullColumnsOpen()
    {
        QFETCH(QString, picture);
        QFETCH(QString, reason);
        // bad.bmp is written in every row but is only stored in the second.
        m_install->write("Data/bad.bmp", "not a picture");
        FixtureSystem(QStringLiteral("Metro"));
        // Every option column and the name are set to NULL along with the unreadable picture, so
        // one load shows both the message and the defaults.
        gConn.exec("UPDATE System SET SystemPicture = ?, DrawWidth = NULL, SystemForeground = NULL, "
                   "WarningHighlight = NULL, CriticalHighlight = NULL, SystemName = NULL", {picture});
        const qint32 t = DbAddTunnel(QStringLiteral("Bravo"), kSquare);
        auto* w = new frmSystem;
        w->show();
        const QString path = m_install->file("Data/" + picture);
        // The message is one string in two lines: for the missing file it reads "The map picture
        // <path> cannot be read.\nThe file <path> does not exist."
        QCOMPARE(m_prompt->messages(),
                 QStringList{"The map picture " + path + " cannot be read.\n" +
                             (reason.isEmpty() ? QString("It is not a picture, or it is damaged.")
                                               : "The file " + path + " " + reason)});
        QCOMPARE(m_prompt->calls.first().icon, MsgIcon::Critical);
        QCOMPARE(m_prompt->calls.first().title, QString("System Wizard"));
        // After the failure the map holds no image, so MapHasPicture() is false and later tunnel
        // edits are refused as without a map.
        QCOMPARE(w->ZVMap1->Image(), QString());
        QVERIFY(!w->MapHasPicture());
        QCOMPARE(w->txtSysName->text(), QString());
        // NULL width opens as 1, NULL colour as 0, and NULL limits as 5 and 3; the tunnel is still
        // drawn.
        QCOMPARE(w->ZVMap1->DrawWidth(), 1);
        QCOMPARE(w->ZVMap1->ForeColor(), 0u);
        QCOMPARE(w->cboWarningHL->currentText(), QStringLiteral("5"));
        QCOMPARE(w->cboCriticalHL->currentText(), QStringLiteral("3"));
        QCOMPARE(outlineOnMap(w->ZVMap1, t), kSquare);
        // The shown limits are not written back.
        QCOMPARE(Rows("SELECT WarningHighlight, CriticalHighlight FROM System"), QStringList{"<null>|<null>"});
    }

    // A map picture stored before pictures were checked, too large to show: the window says
    // so, loads its tunnels all the same, and a new map can be set.
    void storedMapTooLargeStillLoadsTheTunnels()
    {
        // The file's claimed size, as passed to MapPictureTooLargeText below, is 30000 x 30000.
        m_install->write("Data/bomb.png", PngClaiming(30000, 30000));
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'bomb.png'");
        const qint32 t = DbAddTunnel(QStringLiteral("Bravo"), kSquare);
        auto* w = new frmSystem;
        w->show();
        QCOMPARE(m_prompt->messages(),
                 QStringList{MapPictureTooLargeText(QStringLiteral("bomb.png"), QSize(30000, 30000)) +
                             QStringLiteral("  Choose another with Set System Map.")});
        // err.log may exist, but must not hold the load-error line, so the window's load did not
        // end in its error branch.
        QVERIFY(!QFile::exists(m_install->file("err.log")) ||
                !m_install->read("err.log").contains("Error loading System Wizard"));
        QCOMPARE(w->ZVMap1->Image(), QString());
        QCOMPARE(w->txtSysName->text(), QStringLiteral("Metro"));
        QCOMPARE(listRows(w->List1), QStringList{QStringLiteral("Bravo=%1").arg(t)});
        QCOMPARE(outlineOnMap(w->ZVMap1, t), kSquare);

        // Clearing the calls makes the final isEmpty() check cover only the Set System Map step.
        m_prompt->calls.clear();
        // QTest::mouseClick on cmdSetMap returns only after the chooser closes, so its answer must
        // be queued first; the zero timer fires inside the chooser's own event loop, where the
        // chooser is the last loaded form.
        QTimer::singleShot(0, [] {
            auto* chooser = qobject_cast<frmOpenSysMap*>(LoadedForms().last());
            QVERIFY(chooser);
            chooser->File1->setCurrentRow(chooser->listedFiles().indexOf("map.bmp"));
            QTest::mouseClick(chooser->cmdOpen, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdSetMap, Qt::LeftButton);
        // Only the file name is stored; the map shows it joined to the data folder.
        QCOMPARE(Rows("SELECT SystemPicture FROM System"), QStringList{"map.bmp"});
        QCOMPARE(w->ZVMap1->Image(), m_data + "map.bmp");
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // A map picture at the size limit the help states (8000 x 5000, beyond Qt's own default
    // allocation limit) is stored, shown, and shown again at the next opening; Qt's limit is
    // left as it was.
    void aMapAtTheSizeLimitIsStoredAndShown()
    {
        // 8000 x 5000 is the size named in the comment above; the file is written before the
        // window opens so the chooser lists it.
        QVERIFY(WriteFlatJpeg(m_data + "large.jpg", 8000, 5000));
        FixtureSystem(QStringLiteral("Metro"));
        // Remembered here so the last check shows the window left Qt's reader limit as it found
        // it.
        const int limit = QImageReader::allocationLimit();
        auto* w = new frmSystem;
        w->show();
        QTimer::singleShot(0, [] {
            auto* chooser = qobject_cast<frmOpenSysMap*>(LoadedForms().last());
            QVERIFY(chooser);
            chooser->File1->setCurrentRow(chooser->listedFiles().indexOf("large.jpg"));
            QTest::mouseClick(chooser->cmdOpen, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdSetMap, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(Rows("SELECT SystemPicture FROM System"), QStringList{"large.jpg"});
        QCOMPARE(w->ZVMap1->Picture().size(), QSize(8000, 5000));
        // Unload() returns true here; a new window then loads the stored picture from the table
        // rather than from the first window.
        QVERIFY(w->Unload());
        auto* again = new frmSystem;
        again->show();
        QCOMPARE(again->ZVMap1->Image(), m_data + "large.jpg");
        QCOMPARE(again->ZVMap1->Picture().size(), QSize(8000, 5000));
        QCOMPARE(m_prompt->messages(), QStringList());
        // A clean run leaves no error log at all.
        QVERIFY(!QFile::exists(m_install->file("err.log")));
        QCOMPARE(QImageReader::allocationLimit(), limit);
    }

    void withoutSystemRowTheFirstLetterAddsIt()
    {
        // No FixtureSystem call: there is no System row, so gSystemID stays 0.
        auto* w = new frmSystem;
        w->show();
        QCOMPARE(gSystemID, 0);
        QCOMPARE(w->List1->count(), 0);
        QVERIFY(!w->MapHasPicture());
        // Index 2 is the tab titled Input Options, where the compare box sits.
        w->SSTab1->setCurrentIndex(2);
        // The compare box needs a system first: one message per click, never ticked.
        for (int i = 0; i < 2; ++i) {
            // Clicks near the left edge, where the box's indicator is drawn; two clicks give two
            // messages and the box stays clear each time.
            QTest::mouseClick(w->chkCompare, Qt::LeftButton, {}, QPoint(6, w->chkCompare->height() / 2));
            QVERIFY(!w->chkCompare->isChecked());
        }
        // QStringList(2, text) is the same message twice, one per click.
        QCOMPARE(m_prompt->messages(),
                 QStringList(2, QStringLiteral("Please select a name or map image for the system before setting this value.")));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("System Wizard"));
        // The refused clicks created no System row.
        QCOMPARE(CountRows("System"), 0);

        // Typing the first letter creates the row; a second letter updates it, so one row holds
        // the full name "Ur".
        QTest::keyClicks(w->txtSysName, QStringLiteral("Ur"));
        QVERIFY(gSystemID != 0);
        // The SystemPicture field prints as empty, not as <null>, which is how Rows() shows NULL.
        QCOMPARE(Rows("SELECT SystemID, SystemName, SystemPicture FROM System"),
                 QStringList{QStringLiteral("%1|Ur|").arg(gSystemID)});
        // Now the box stores.
        QTest::mouseClick(w->chkCompare, Qt::LeftButton, {}, QPoint(6, w->chkCompare->height() / 2));
        // Each click now stores: 1 on ticking, 0 on clearing, with no new message.
        QCOMPARE(Rows("SELECT View FROM System"), QStringList{"1"});
        QTest::mouseClick(w->chkCompare, Qt::LeftButton, {}, QPoint(6, w->chkCompare->height() / 2));
        QCOMPARE(Rows("SELECT View FROM System"), QStringList{"0"});
        QCOMPARE(m_prompt->calls.size(), 2);
    }

    // Without a System row, border width, border colour and the limits are refused as the
    // compare box is; once the row is made, its stored limits are shown and used.
    void settingsBeforeTheSystemRowAreRefused()
    {
        // Zeroed so that an unchanged 0 after the refusals shows none of them reached the globals.
        gWarningHighlight = 0;
        gCriticalHighlight = 0;
        auto* w = new frmSystem;
        w->show();
        QCOMPARE(gSystemID, 0);
        const QString message = QStringLiteral("Please select a name or map image for the system before setting this value.");
        // Width, colour and a typed limit each give the same refusal: three messages in all.
        w->mnuBorderWidth->trigger();
        w->mnuColor->trigger();
        w->SSTab1->setCurrentIndex(2);
        w->cboWarningHL->setFocus();
        QTest::keyClicks(w->cboWarningHL, QStringLiteral("8"));
        QCOMPARE(m_prompt->messages(), QStringList(3, message));
        // No input or colour dialog was opened: the refusal comes before the question.
        QCOMPARE(m_prompt->count(PromptCall::Input) + m_prompt->count(PromptCall::Color), 0);
        QCOMPARE(gWarningHighlight, 0);
        // The typed 8 does not stay in the box.
        QVERIFY(w->cboWarningHL->currentText() != QStringLiteral("8"));
        QCOMPARE(CountRows("System"), 0);

        // One letter makes the row, and the row is stored with limits 5 and 3, unlike a loaded row
        // whose NULL limits stay NULL.
        QTest::keyClicks(w->txtSysName, QStringLiteral("U"));
        QVERIFY(gSystemID != 0);
        QCOMPARE(Rows("SELECT WarningHighlight, CriticalHighlight FROM System"), QStringList{"5|3"});
        QCOMPARE(QStringLiteral("%1|%2").arg(gWarningHighlight).arg(gCriticalHighlight), QStringLiteral("5|3"));
        QCOMPARE(w->cboWarningHL->currentText(), QStringLiteral("5"));
        QCOMPARE(w->cboCriticalHL->currentText(), QStringLiteral("3"));
        // Now the settings store.
        m_prompt->answers.enqueue(QVariant("3"));
        w->mnuBorderWidth->trigger();
        QCOMPARE(Rows("SELECT DrawWidth FROM System"), QStringList{"3"});
        QCOMPARE(int(w->ZVMap1->DrawWidth()), 3);
    }

    // ---------------------------------------------------------------- system options

    void highlightLimitsComparedAsTexts_data()
    {
        // list names the box typed into; answer is queued only when a question is expected; stored
        // is "warning|critical" as the table and the globals hold them afterwards; shown is the
        // box's text.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("stored");  // warning|critical
        QTest::addColumn<QString>("shown");
        // Stored: warning 5, critical 3.
        QTest::newRow("critical below warning") << "critical" << "2" << QVariant() << false << "5|2" << "2";
        QTest::newRow("equal limits") << "critical" << "5" << QVariant() << false << "5|5" << "5";
        QTest::newRow("critical above, Yes") << "critical" << "6" << QVariant(int(MsgAnswer::Yes)) << true << "5|6" << "6";
        QTest::newRow("critical above, No") << "critical" << "6" << QVariant(int(MsgAnswer::No)) << true << "5|3" << "3";
        QTest::newRow("warning below critical, Yes")
            << "warning" << "2" << QVariant(int(MsgAnswer::Yes)) << true << "2|3" << "2";
        QTest::newRow("warning below critical, No")
            << "warning" << "2" << QVariant(int(MsgAnswer::No)) << true << "5|3" << "5";
        QTest::newRow("warning raised") << "warning" << "8" << QVariant() << false << "8|3" << "8";
    }
    void highlightLimitsComparedAsTexts()
    {
        QFETCH(QString, list);
        QFETCH(QString, pick);
        QFETCH(QVariant, answer);
        QFETCH(bool, asked);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        FixtureSystem(QStringLiteral("Metro"));
        auto* w = new frmSystem;
        w->show();
        // With no answer queued, the questionless rows would show any unexpected question as a
        // call, failing the count below.
        if (answer.isValid())
            m_prompt->answers.enqueue(answer);
        // Picks the box named by the row.
        QComboBox* box = list == "critical" ? w->cboCriticalHL : w->cboWarningHL;
        box->setFocus();
        // Typed keys select the entry as the keyboard does.
        QTest::keyClicks(box, pick);  // the pick, as the keyboard makes it
        QCOMPARE(m_prompt->calls.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Critical Limit is greater than Warning Limit.  The warning "
                                                             "highlight will not appear. \nAre you sure you want to "
                                                             "change the limit?"));
            QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Warning!"));
            QCOMPARE(m_prompt->calls[0].buttons, MsgButtons::YesNo);
            QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Warning);
        }
        // After No the box goes back to the stored value, e.g. critical 6 answered No shows 3
        // again.
        QCOMPARE(Rows("SELECT WarningHighlight, CriticalHighlight FROM System"), QStringList{stored});
        QCOMPARE(QStringLiteral("%1|%2").arg(gWarningHighlight).arg(gCriticalHighlight), stored);
        QCOMPARE(box->currentText(), shown);
    }

    void borderWidthAnswers_data()
    {
        // answer is the text typed into the width prompt, or an invalid QVariant to cancel; stored
        // is DrawWidth afterwards; drawn is the map's width.
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("drawn");
        // The map draws 5 at most, so stored 7 and 8 both draw as 5.
        QTest::newRow("7 is kept, drawn as 5") << QVariant("7") << "7" << 5;
        QTest::newRow("7.6 rounds to 8") << QVariant("7.6") << "8" << 5;
        // 2.5 stores 2, rounding half to even.
        QTest::newRow("2.5 rounds to even") << QVariant("2.5") << "2" << 2;
        // " 3 px" is read from its leading number, 3.
        QTest::newRow("leading number") << QVariant(" 3 px") << "3" << 3;
        // The rows from here on end with DrawWidth 0 and a drawn width of 1.
        QTest::newRow("0") << QVariant("0") << "0" << 1;
        QTest::newRow("8") << QVariant("8") << "0" << 1;
        QTest::newRow("-2") << QVariant("-2") << "0" << 1;
        QTest::newRow("letters") << QVariant("wide") << "0" << 1;
        QTest::newRow("cancel") << QVariant() << "0" << 1;
    }
    void borderWidthAnswers()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, stored);
        QFETCH(int, drawn);
        FixtureSystem(QStringLiteral("Metro"));
        auto* w = new frmSystem;
        w->show();
        m_prompt->answers.enqueue(answer);
        w->mnuBorderWidth->trigger();
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].kind, PromptCall::Input);
        // The prompt shows the current width as 1.
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Change border width from 1 to: "));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Border Width"));
        QCOMPARE(Rows("SELECT DrawWidth FROM System"), QStringList{stored});
        QCOMPARE(int(w->ZVMap1->DrawWidth()), drawn);
    }

    void borderColourChosenOrCancelled()
    {
        FixtureSystem(QStringLiteral("Metro"));
        // 255 is the colour passed to the dialog as its starting value.
        gConn.exec("UPDATE System SET SystemForeground = 255");
        auto* w = new frmSystem;
        w->show();
        // 0x00FF00 is 65280, the value read back below.
        m_prompt->answers.enqueue(QVariant::fromValue(quint32(0x00FF00)));
        w->mnuColor->trigger();
        QCOMPARE(m_prompt->calls[0].kind, PromptCall::Color);
        QCOMPARE(m_prompt->calls[0].initial, QStringLiteral("255"));
        QCOMPARE(Rows("SELECT SystemForeground FROM System"), QStringList{"65280"});
        QCOMPARE(w->ZVMap1->ForeColor(), 0x00FF00u);
        // A cancelled colour dialog leaves the stored colour as it was.
        m_prompt->answerCancel();
        w->mnuColor->trigger();
        QCOMPARE(m_prompt->calls.size(), 2);
        QCOMPARE(Rows("SELECT SystemForeground FROM System"), QStringList{"65280"});
        // Neither the change nor the cancel wrote to the error log.
        QVERIFY(!QFileInfo::exists(m_install->file("err.log")));
    }

    // ---------------------------------------------------------------- system map

    void setMapThroughThePictureChooser_data()
    {
        // The map is set once with a System row already there and once without one.
        QTest::addColumn<bool>("withRow");
        QTest::newRow("System row") << true;
        QTest::newRow("no System row") << false;
    }
    void setMapThroughThePictureChooser()
    {
        QFETCH(bool, withRow);
        if (withRow)
            FixtureSystem(QStringLiteral("Old"));
        // The apostrophe in the name checks that the file name reaches the table as typed.
        writePicture(m_data + "it's.bmp", 200, 100);
        auto* w = new frmSystem;
        w->show();
        // setText alone is enough to create the row when there is none; the check at 557 expects
        // Set System Map to reuse that row.
        w->txtSysName->setText(QStringLiteral("Metro"));
        const qint32 before = gSystemID;
        QString title;
        // title is captured by reference and filled in while the chooser runs inside the click.
        QTimer::singleShot(0, [&] {
            auto* chooser = qobject_cast<frmOpenSysMap*>(LoadedForms().last());
            QVERIFY(chooser);
            title = chooser->windowTitle();
            chooser->File1->setCurrentRow(chooser->listedFiles().indexOf("it's.bmp"));
            QTest::mouseClick(chooser->cmdOpen, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdSetMap, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Insert System Map"));
        QCOMPARE(w->ZVMap1->Image(), m_data + "it's.bmp");
        // 200 is this picture's width, telling it apart from the 400-wide map.bmp.
        QCOMPARE(w->ZVMap1->Picture().width(), 200);
        QVERIFY(gSystemID != 0);
        QCOMPARE(gSystemID, before);  // typing the name made the row
        QCOMPARE(Rows("SELECT SystemName, SystemPicture FROM System"), QStringList{"Metro|it's.bmp"});
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void setMapRefusals_data()
    {
        // file is what the chooser hands back, empty meaning cancelled; message and title are the
        // single message expected, both empty when none is.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::newRow("cancelled") << "" << "" << "";
        QTest::newRow("no picture") << "bad.jpg" << "Image could not be added.  Make sure the file is a valid image."
                                    << "System Wizard";
        QTest::newRow("not in the data folder") << "elsewhere.bmp" << "File not found." << "Insert System Map";
        // This row's failure is forced by the FailWhen below, which fires only for new.bmp.
        QTest::newRow("store fails") << "new.bmp" << "Error setting system map" << "Corvane Quorrel";
        QTest::newRow("too large for a map")
            << "bomb.png" << MapPictureTooLargeText(QStringLiteral("bomb.png"), QSize(30000, 30000))
            << "Insert System Map";
        // Its header passes; the map cannot load it: nothing is stored.
        QTest::newRow("does not load") << "cut.png" << "Image could not be added.  Make sure the file is a valid image."
                                       << "System Wizard";
    }
    void setMapRefusals()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(QString, title);
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        // Every file a row may pick is written before the window opens.
        m_install->write("Data/bad.jpg", "not a picture");
        m_install->write("Data/bomb.png", PngClaiming(30000, 30000));
        writePicture(m_data + "new.bmp", 100, 100);
        {
            // A whole 300 x 200 PNG is made in memory and only its first half written, so its
            // header is complete but its data is cut.
            QImage whole(300, 200, QImage::Format_RGB32);
            whole.fill(Qt::gray);
            QByteArray png;
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QVERIFY(whole.save(&buffer, "PNG"));
            m_install->write("Data/cut.png", png.left(png.size() / 2));
        }
        // Makes the UPDATE of System fail only when the new SystemPicture is new.bmp; the
        // condition uses NEW as a SQLite trigger does.
        FailWhen("nomap", "UPDATE", "System", "NEW.SystemPicture = 'new.bmp'");
        auto* w = new frmSystem;
        w->show();
        // A chooser that answers the file, whether or not it is in the folder.
        RegisterFormFactory("frmOpenSysMap", [file] {
            struct Answering : frmOpenSysMap {
                QString answer;
                void FormUnload() override { SetSysMapChoice(answer); }
            };
            auto* chooser = new Answering;
            chooser->answer = file;
            return static_cast<frmOpenSysMap*>(chooser);
        });
        // The zero timer fires while the click waits for the chooser and unloads it by name, which
        // runs FormUnload and delivers the answer.
        QTimer::singleShot(0, [] { UnloadFormByName("frmOpenSysMap"); });
        QTest::mouseClick(w->cmdSetMap, Qt::LeftButton);
        // The real chooser is registered again before any check, so a failed comparison, which
        // returns at once, still leaves later tests with the real one.
        RegisterInventoryForms();
        QCOMPARE(m_prompt->messages(), message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QCOMPARE(m_prompt->calls[0].title, title);
        // The map shows what the database holds.
        QCOMPARE(Rows("SELECT SystemPicture FROM System"), QStringList{"map.bmp"});
        QCOMPARE(w->ZVMap1->Image(), m_data + "map.bmp");
        QCOMPARE(w->ZVMap1->Picture().width(), 400);
    }

    // ---------------------------------------------------------------- drawing a tunnel

    void addTunnelNeedsAPicture()
    {
        // FixtureSystem alone stores no picture.
        FixtureSystem(QStringLiteral("Metro"));
        auto* w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{"Please select a map image before adding a tunnel."});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("System Wizard"));
        // A refused Add leaves every control enabled and the map in Normal mode.
        QVERIFY(w->cmdAddTunnel->isEnabled() && w->List1->isEnabled());
        QCOMPARE(w->ZVMap1->mode(), ZVMap::Mode::Normal);
        w->mnuCoordMove->trigger();
        // Editing points is refused too, with its own wording.
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("Please select a map image before editing tunnels."));
        QVERIFY(w->cmdAddTunnel->isEnabled());
    }

    void drawingLocksTheWindow()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        // FakeScreens are registered so the set-up buttons that depend on them are enabled in the
        // idle snapshot.
        registerScreens(true);
        auto* w = new frmSystem;
        w->show();
        // The idle set is taken once, to be compared after Cancel.
        const QStringList idle = enabledCommands(w);
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        // While drawing, only these commands stay enabled: Close, Exit, Cancel, Help and About,
        // and the two menu headers that hold them.
        QCOMPARE(enabledCommands(w), (QStringList{"cmdClose", "mnuAbout", "mnuCancelAdd", "mnuClose", "mnuExit",
                                                  "mnuHelp", "mnuHelpContents", "mnuHelpIndex", "mnuSys", "mnuTunnel"}));
        QVERIFY(w->mnuCancelAdd->isVisible() && w->mnuSep->isVisible());
        QVERIFY(!w->List1->isEnabled());
        // The list is locked but these inputs stay usable during a drawing.
        for (QWidget* c : QList<QWidget*>{w->txtSysName, w->cboWarningHL, w->cboCriticalHL, w->chkCompare, w->cboZoom,
                                          w->ZVMap1})
            QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        // The drawing tool's own message goes through the prompt service.
        click(*w->ZVMap1, 600, 600);
        click(*w->ZVMap1, 1200, 600, Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(m_prompt->messages(), QStringList{"You must add at least 3 points to create a region."});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Draw"));
        m_prompt->calls.clear();
        // Cancel: everything back, nothing stored.
        w->mnuCancelAdd->trigger();
        // Cancel brings back exactly the commands enabled before Add.
        QCOMPARE(enabledCommands(w), idle);
        QVERIFY(w->List1->isEnabled());
        QVERIFY(!w->mnuCancelAdd->isVisible() && !w->mnuSep->isVisible());
        QCOMPARE(w->ZVMap1->PolyCount(), 0);
        QCOMPARE(w->ZVMap1->mode(), ZVMap::Mode::Normal);
        QCOMPARE(CountRows("Tunnels"), 0);
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void drawAndNameATunnel_data()
    {
        // Each answer is one reply to the name question: a null QString cancels, "" is an empty
        // answer; messages counts the refusals expected.
        QTest::addColumn<QStringList>("answers");  // "" cancels
        QTest::addColumn<QString>("name");         // "" when none is added
        QTest::addColumn<int>("messages");
        QTest::newRow("plain name") << QStringList{"North Bore"} << "North Bore" << 0;
        QTest::newRow("quote in the name") << QStringList{"O'Hare"} << "O'Hare" << 0;
        QTest::newRow("empty answer") << QStringList{""} << "" << 0;
        QTest::newRow("cancelled") << QStringList{QString()} << "" << 0;
        // A name that is no folder name is refused before anything is written, and asked again.
        QTest::newRow("separator, then a good name") << QStringList{"a/b", "..", "Ab"} << "Ab" << 2;
        // "../up" is refused once, then the empty answer gives up.
        QTest::newRow("parent folder, then given up") << QStringList{"../up", ""} << "" << 1;
    }
    void drawAndNameATunnel()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, name);
        QFETCH(int, messages);
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        auto* w = new frmSystem;
        w->show();
        // Replies are queued in the order the calls come: a name, then Ok for its refusal when it
        // is no plain folder name. {"a/b", "..", "Ab"} queues a/b, Ok, .., Ok, Ab.
        for (const QString& a : answers) {
            a.isNull() ? m_prompt->answerCancel() : m_prompt->answerText(a);
            if (!a.isEmpty() && !IsPlainFolderName(a))
                m_prompt->answer(MsgAnswer::Ok);  // the refusal's message
        }
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kSquare);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Enter a name for the tunnel:"));
        // The name question is titled with the system's name followed by " Tunnel System".
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Metro Tunnel System"));
        // The name box starts empty.
        QCOMPARE(m_prompt->calls[0].initial, QString());
        QCOMPARE(m_prompt->messages().size(), messages);
        // Whatever the answers, the drawing ends unlocked, in Normal mode.
        QVERIFY(!w->mnuCancelAdd->isVisible());
        QVERIFY(w->List1->isEnabled() && w->cmdAddTunnel->isEnabled());
        QCOMPARE(w->ZVMap1->mode(), ZVMap::Mode::Normal);
        if (name.isEmpty()) {
            QCOMPARE(CountRows("Tunnels"), 0);
            QCOMPARE(CountRows("TunnelCoord"), 0);
            QCOMPARE(w->ZVMap1->PolyCount(), 0);
            QCOMPARE(w->List1->count(), 0);
            // No folder of any kind appears under Data; map.bmp is a file and is not listed.
            QCOMPARE(QDir(m_data).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
            // Nothing was made beside the data folder either, where "../up" would point.
            QVERIFY(!QFileInfo::exists(m_install->file("up")));
            return;
        }
        // Only one tunnel exists, so this scalar is its ID.
        const qint32 id = gConn.scalar("SELECT TunnelID FROM Tunnels").toInt();
        QCOMPARE(Rows("SELECT TunnelID, SystemID, TunnelName FROM Tunnels"),
                 QStringList{QStringLiteral("%1|%2|%3").arg(id).arg(gSystemID).arg(name)});
        QCOMPARE(stored(id), kSquare);
        QCOMPARE(outlineOnMap(w->ZVMap1, id), kSquare);
        QCOMPARE(listRows(w->List1), QStringList{QStringLiteral("%1=%2").arg(name).arg(id)});
        // An accepted name gets its own folder under Data.
        QVERIFY(QFileInfo(m_data + name).isDir());
    }

    // A new site's first steps, from a fresh install's layout (a new database, no Data/ folder): Set
    // System Map's chooser keeps its title and lists the media folder (nothing yet), Browse brings the
    // picture in, making the folder, and lists it at once; a tunnel is then drawn and named.
    void aNewSiteSetsItsMapAndDrawsATunnel()
    {
        // The install now has no Data folder, as a fresh one would not.
        QVERIFY(QDir(m_data).removeRecursively());
        // The picture lives outside Data, so choosing it needs Browse and a copy.
        const QString pictures = m_install->file(QStringLiteral("Pictures/"));
        QVERIFY(QDir().mkpath(pictures));
        writePicture(pictures + "network.bmp");
        auto* w = new frmSystem;
        w->show();
        QString title;
        QStringList before, after;
        // Queued in the order the calls come: the path Browse asks for, then Yes to the copy
        // question.
        m_prompt->answerText(pictures + "network.bmp");
        m_prompt->answer(MsgAnswer::Yes);
        QTimer::singleShot(0, [&] {
            auto* chooser = qobject_cast<frmOpenSysMap*>(LoadedForms().last());
            QVERIFY(chooser);
            title = chooser->windowTitle();
            before = chooser->listedFiles();
            QTest::mouseClick(chooser->cmdBrowse, Qt::LeftButton);
            after = chooser->listedFiles();
            chooser->File1->setCurrentRow(after.indexOf("network.bmp"));
            QTest::mouseClick(chooser->cmdOpen, Qt::LeftButton);
        });
        QTest::mouseClick(w->cmdSetMap, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Insert System Map"));
        // The chooser listed nothing before Browse because no Data folder existed yet.
        QCOMPARE(before, QStringList());
        // After Browse the copied file is listed at once.
        QCOMPARE(after, QStringList{"network.bmp"});
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("This file must be copied to the application data "
                                                                  "path to be associated with this system.\nContinue "
                                                                  "with copy?")});
        QCOMPARE(Rows("SELECT SystemPicture FROM System"), QStringList{"network.bmp"});
        QCOMPARE(w->ZVMap1->Image(), m_data + "network.bmp");

        // Only the name is queued; naming the tunnel adds no message, so the count below stays at
        // 1.
        m_prompt->answerText("North");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kSquare);
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels"), QStringList{"North"});
        QVERIFY(QFileInfo(m_data + "North").isDir());
        QCOMPARE(w->ZVMap1->PolyCount(), 1);
        QVERIFY(!QFileInfo::exists(m_install->file("err.log")));
    }

    void newTunnelFolders()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        // A folder left by a removed tunnel is taken over; a file in the way keeps the
        // tunnel, which is still listed and drawn, and says so.
        QDir().mkpath(m_data + "Old");
        m_install->write("Data/Old/photo.jpg", "x");
        m_install->write("Data/Blocked", "a file");
        auto* w = new frmSystem;
        w->show();
        m_prompt->answerText("Old");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kSquare);
        // Reusing the Old folder gives no message and keeps its photo.
        QVERIFY(m_prompt->messages().isEmpty());
        QVERIFY(QFileInfo::exists(m_data + "Old/photo.jpg"));
        m_prompt->answerText("Blocked");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kTriangle);
        // A file where the folder should be is reported and logged, but the tunnel row stays, is
        // listed and drawn.
        QCOMPARE(m_prompt->messages(), QStringList{"Error identifying new tunnel on map"});
        QVERIFY(m_install->read("err.log").contains("frmSystem-Error identifying new tunnel on map"));
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"Old", "Blocked"}));
        QCOMPARE(w->List1->count(), 2);
        QCOMPARE(w->ZVMap1->PolyCount(), 2);
        QVERIFY(!w->mnuCancelAdd->isVisible());
        QVERIFY(w->cmdAddTunnel->isEnabled());
    }

    void failedAddKeepsNothing()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        // Inserting the third coordinate fails, after the tunnel row and two coordinates were
        // written.
        FailWhen("nocoord", "INSERT", "TunnelCoord", "NEW.CoordIndex = 3");
        auto* w = new frmSystem;
        w->show();
        m_prompt->answerText("North");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kSquare);
        QCOMPARE(m_prompt->messages(), QStringList{"Error identifying new tunnel on map"});
        // The test expects the row and the coordinates already written to be gone, nothing drawn
        // or listed, and no folder made.
        QCOMPARE(CountRows("Tunnels"), 0);
        QCOMPARE(CountRows("TunnelCoord"), 0);
        QCOMPARE(w->ZVMap1->PolyCount(), 0);
        QCOMPARE(w->List1->count(), 0);
        QVERIFY(!QFileInfo::exists(m_data + "North"));
        QVERIFY(w->cmdAddTunnel->isEnabled() && !w->mnuCancelAdd->isVisible());
    }

    void redrawReplacesTheOutlineWhole()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 other = DbAddTunnel(QStringLiteral("South"), kTriangle);
        auto* w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);
        // Redraw with nothing selected gives only this message.
        QCOMPARE(m_prompt->messages(), QStringList{"Please select a tunnel from the list."});
        m_prompt->calls.clear();
        selectRow(w->List1, "North");
        QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);
        // The ID of the tunnel being redrawn is kept until the drawing ends.
        QCOMPARE(w->RedrawTunnelID(), t);
        // Its old outline is taken off the map while the new one is drawn.
        QCOMPARE(outlineOnMap(w->ZVMap1, t), Outline());
        // A redraw offers no Cancel.
        QVERIFY(!w->mnuCancelAdd->isVisible());  // a redraw runs to its end
        QVERIFY(!w->cmdAddTunnel->isEnabled());
        // Three points replace four, so the old fourth coordinate must be gone from the table, not
        // left behind.
        const Outline fresh = {{300, 2100}, {900, 2100}, {600, 2700}};
        draw(w->ZVMap1, fresh);
        // A redraw keeps the tunnel's name and asks for none.
        QVERIFY(m_prompt->calls.isEmpty());  // no name asked
        QCOMPARE(stored(t), fresh);
        QCOMPARE(outlineOnMap(w->ZVMap1, t), fresh);
        QCOMPARE(stored(other), kTriangle);
        // Back to -1 after the drawing, so the next one is a new tunnel.
        QCOMPARE(w->RedrawTunnelID(), -1);
        QVERIFY(w->cmdAddTunnel->isEnabled());
        // The next drawing is a new tunnel again.
        m_prompt->answerText("East");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kSquare);
        // The next drawing asks for a name again and adds a third tunnel.
        QCOMPARE(m_prompt->count(PromptCall::Input), 1);
        QCOMPARE(CountRows("Tunnels"), 3);
    }

    void failedRedrawKeepsTheStoredOutline()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        // Inserting the second coordinate fails, after the first was written.
        FailWhen("nocoord", "INSERT", "TunnelCoord", "NEW.CoordIndex = 2");
        auto* w = new frmSystem;
        w->show();
        selectRow(w->List1, "North");
        QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);
        draw(w->ZVMap1, kTriangle);
        QCOMPARE(m_prompt->messages(), QStringList{"Error identifying new tunnel on map"});
        // The stored square is kept whole, and the map shows the square again, not the half-drawn
        // triangle.
        QCOMPARE(stored(t), kSquare);
        QCOMPARE(w->ZVMap1->PolyCount(), 1);
        QCOMPARE(outlineOnMap(w->ZVMap1, t), kSquare);
        QCOMPARE(w->RedrawTunnelID(), -1);
        QVERIFY(w->cmdAddTunnel->isEnabled());
    }

    void moveAnOutline_data()
    {
        // Once with a store that works, once with the fourth coordinate's insert failing.
        QTest::addColumn<bool>("fail");
        QTest::newRow("stored") << false;
        QTest::newRow("store fails") << true;
    }
    void moveAnOutline()
    {
        QFETCH(bool, fail);
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        auto* w0 = new frmSystem;
        w0->show();
        // With no tunnel at all, Move gives this message.
        QTest::mouseClick(w0->cmdMove, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{"Please add a tunnel before attempting this operation."});
        // The first window goes, so the second opens with the tunnel added below.
        w0->Unload();
        m_prompt->calls.clear();

        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        if (fail)
            FailWhen("nocoord", "INSERT", "TunnelCoord", "NEW.CoordIndex = 4");
        auto* w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdMove, Qt::LeftButton);
        // During a move Cancel is shown and Move itself is disabled.
        QVERIFY(w->mnuCancelAdd->isVisible() && !w->cmdMove->isEnabled());
        // Pressing inside the square at (900,900) and releasing at (1200,1050) moves every vertex
        // by +300, +150: (600,600) becomes (900,750).
        press(*w->ZVMap1, 900, 900);
        move(*w->ZVMap1, 1200, 1050, Qt::LeftButton);
        release(*w->ZVMap1, 1200, 1050);
        Outline moved = kSquare;
        for (auto& p : moved) {
            p.x += 300;
            p.y += 150;
        }
        // When the store fails, table and map both keep the square.
        QCOMPARE(stored(t), fail ? kSquare : moved);
        QCOMPARE(outlineOnMap(w->ZVMap1, t), fail ? kSquare : moved);
        QCOMPARE(m_prompt->messages(), fail ? QStringList{"Error moving tunnel on map"} : QStringList());
        // Unlocked either way.
        QVERIFY(!w->mnuCancelAdd->isVisible() && w->cmdMove->isEnabled() && w->List1->isEnabled());
    }

    void pointToolsStoreTheOutline()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        auto* w = new frmSystem;
        w->show();
        // The delete-point tool locks the window like a drawing: Cancel shown, Remove disabled.
        w->mnuCoordDel->trigger();
        QVERIFY(w->mnuCancelAdd->isVisible() && !w->cmdRemove->isEnabled());
        // Clicking the vertex at (1800,1800) removes it, and the tool ends after that one click.
        click(*w->ZVMap1, 1800, 1800);
        const Outline three = {{600, 600}, {1800, 600}, {600, 1800}};
        // The remaining three points are stored numbered 1 to 3, which stored() checks.
        QCOMPARE(stored(t), three);
        QVERIFY(!w->mnuCancelAdd->isVisible() && w->cmdRemove->isEnabled());

        w->mnuCoordMove->trigger();
        // Dragging the vertex at (600,600) to (450,300) stores the moved point in its place, the
        // others unchanged.
        press(*w->ZVMap1, 600, 600);
        move(*w->ZVMap1, 450, 300, Qt::LeftButton);
        release(*w->ZVMap1, 450, 300);
        QCOMPARE(stored(t), (Outline{{450, 300}, {1800, 600}, {600, 1800}}));
        QVERIFY(w->cmdRemove->isEnabled());

        // Cancel ends a point tool with nothing stored.
        w->mnuCoordAdd->trigger();
        w->mnuCancelAdd->trigger();
        QCOMPARE(w->ZVMap1->mode(), ZVMap::Mode::Normal);
        QCOMPARE(stored(t), (Outline{{450, 300}, {1800, 600}, {600, 1800}}));
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // ---------------------------------------------------------------- selecting, copy and paste

    void mapClickSelectsAndCopyPastes()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 a = DbAddTunnel(QStringLiteral("North"), kSquare);
        DbAddTunnel(QStringLiteral("South"), kTriangle);
        auto* w = new frmSystem;
        w->show();
        // (900,900) is inside the square, so the click picks North.
        click(*w->ZVMap1, 900, 900);
        QCOMPARE(w->ClickedTunnelID(), a);
        // A map click selects the tunnel as well as marking it clicked.
        QCOMPARE(w->SelectedTunnelID(), a);
        QVERIFY(w->mnuCopy->isEnabled());
        QVERIFY(!w->mnuPaste->isEnabled());
        // Paste becomes enabled only after Copy.
        w->mnuCopy->trigger();
        QVERIFY(w->mnuPaste->isEnabled());

        // Pasting asks for a name like a new tunnel, with the same title.
        m_prompt->answerText("North Copy");
        w->mnuPaste->trigger();
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Metro Tunnel System"));
        QCOMPARE(w->List1->count(), 3);
        // Sorted by name, North Copy is the second of North, North Copy, South, so it sits at
        // index 1; index 2 holds the row compared here, which is where the list places the pasted
        // tunnel.
        const qint32 copy = w->List1->item(2)->data(Qt::UserRole).toInt();
        QCOMPARE(w->List1->item(2)->text(), QStringLiteral("North Copy"));
        // At the top-left of the visible picture at once.
        const Outline first = {{0, 0}, {1200, 0}, {1200, 1200}, {0, 1200}};
        QCOMPARE(stored(copy), first);
        QCOMPARE(outlineOnMap(w->ZVMap1, copy), first);
        // After a paste the map is left in move mode, so the next drag places the copy.
        QCOMPARE(w->ZVMap1->mode(), ZVMap::Mode::MovePoly);
        // Then dragged into place.
        press(*w->ZVMap1, 300, 300);
        move(*w->ZVMap1, 3300, 2400, Qt::LeftButton);
        release(*w->ZVMap1, 3300, 2400);
        QCOMPARE(stored(copy), (Outline{{3000, 2100}, {4200, 2100}, {4200, 3300}, {3000, 3300}}));
        QCOMPARE(stored(a), kSquare);
        // A paste makes no folder for its tunnel.
        QVERIFY(!QFileInfo::exists(m_data + "North Copy"));  // no folder for a paste
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void pasteWithNothingCopied()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        DbAddTunnel(QStringLiteral("North"), kSquare);
        auto* w = new frmSystem;
        w->show();
        // A map click on North, with no Copy triggered.
        click(*w->ZVMap1, 900, 900);
        // Any edit then offers Paste.
        w->mnuCoordMove->trigger();
        w->mnuCancelAdd->trigger();
        QVERIFY(w->mnuCopy->isEnabled() && w->mnuPaste->isEnabled());
        // With nothing copied, the pasted tunnel gets a row and a name but no coordinates: still
        // four rows in TunnelCoord and one polygon.
        m_prompt->answerText("Empty");
        w->mnuPaste->trigger();
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"North", "Empty"}));
        QCOMPARE(w->List1->count(), 2);
        QCOMPARE(w->ZVMap1->PolyCount(), 1);
        QCOMPARE(CountRows("TunnelCoord"), 4);
        // An empty name ends the command.
        w->mnuPaste->trigger();
        QCOMPARE(CountRows("Tunnels"), 2);
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void copyAndPasteOnlyAfterAMapClick()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        DbAddTunnel(QStringLiteral("North"), kSquare);
        auto* w = new frmSystem;
        w->show();
        // Picking from the list sets no clicked tunnel.
        selectRow(w->List1, "North");  // a list pick is no map click
        w->mnuCoordMove->trigger();
        w->mnuCancelAdd->trigger();
        // After the same edit as above, Copy and Paste stay disabled.
        QVERIFY(!w->mnuCopy->isEnabled() && !w->mnuPaste->isEnabled());
    }

    // ---------------------------------------------------------------- removing and renaming

    void removeTheSelectedTunnel()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 keep = DbAddTunnel(QStringLiteral("Rated"), kTriangle);
        DbAddTunnel(QStringLiteral("North"), kSquare);
        // A panel, a period and a rating for Rated make it a tunnel with ratings data.
        const qint32 panel = DbAddPanel(keep, QStringLiteral("P1"));
        const qint32 period = FixturePeriod(keep, 2020);
        gConn.exec("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating) VALUES (?, ?, 1, 7)", {period, panel});
        // North's folder exists, so the check at the end shows removal leaves it.
        QDir().mkpath(m_data + "North");
        auto* w = new frmSystem;
        w->show();
        // With no row selected, Remove only asks for a selection.
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{"Please select a tunnel from the list."});

        m_prompt->calls.clear();
        selectRow(w->List1, "Rated");
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        // A tunnel with ratings is refused before any question, and stays listed and drawn.
        QCOMPARE(m_prompt->messages(), QStringList{"Unable to remove tunnel.  Ratings data exists."});
        QCOMPARE(w->List1->count(), 2);
        QCOMPARE(w->ZVMap1->PolyCount(), 2);

        m_prompt->calls.clear();
        selectRow(w->List1, "North");
        // Yes answers the removal's question.
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{"Are you sure you want to remove North?"});
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels"), QStringList{"Rated"});
        // North's four coordinates went with it; three remain, the triangle's.
        QCOMPARE(CountRows("TunnelCoord"), 3);
        QCOMPARE(listRows(w->List1), QStringList{QStringLiteral("Rated=%1").arg(keep)});
        QCOMPARE(w->ZVMap1->PolyCount(), 1);
        QVERIFY(QFileInfo(m_data + "North").isDir());  // the folder stays
    }

    // The panel windows of a removed tunnel close, so none can store panels or elements for
    // it; another tunnel's window stays.
    void removingATunnelClosesItsWindows()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 north = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 south = DbAddTunnel(QStringLiteral("South"), kTriangle);
        // Each tunnel gets a folder, a picture and one panel with coordinates, so both panel
        // windows can open on it.
        for (qint32 id : {north, south}) {
            const QString name = id == north ? QStringLiteral("North") : QStringLiteral("South");
            QDir().mkpath(m_data + name);
            writePicture(m_data + name + "/bore.bmp");
            DbSetTunnelPicture(id, QStringLiteral("bore.bmp"));
            DbSavePanelCoords(DbAddPanel(id, QStringLiteral("P1")), kSquare);
        }
        auto* w = new frmSystem;
        w->show();
        (new frmTunnelSpecs)->LoadForm(north);
        (new frmPanelElements)->LoadForm(south);
        QVERIFY(IsFormLoaded(QStringLiteral("frmTunnelSpecs")) && IsFormLoaded(QStringLiteral("frmPanelElements")));

        selectRow(w->List1, "North");
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels"), QStringList{"South"});
        // Removing North unloads the window open on North only.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmTunnelSpecs")));
        QVERIFY(IsFormLoaded(QStringLiteral("frmPanelElements")));

        selectRow(w->List1, "South");
        m_prompt->answer(MsgAnswer::Yes);
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        // Removing South then unloads its window, and the set-up window stays.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPanelElements")));
        QCOMPARE(w->List1->count(), 0);
        QVERIFY(IsFormLoaded(QStringLiteral("frmSystem")));
    }

    // After a rename the tunnel's photo row opens the very file it opened before, never the
    // picture of a removed tunnel whose folder was left under the new name.
    void renameWithItsFolder_data()
    {
        // oldFolder says whether Data/North exists; left is what Data/<new name> holds beforehand;
        // renamed is whether the rename is taken.
        QTest::addColumn<bool>("oldFolder");
        QTest::addColumn<QString>("left");  // what Data/<new name> holds: "", "empty", "same name", "other"
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("folder renamed") << true << "" << "North Bore" << true;
        // A new-name folder holding only empty folders is taken.
        QTest::newRow("onto an empty folder") << true << "empty" << "South" << true;
        // A new-name folder holding a file is refused, even one of the same relative name as the
        // tunnel's own photo.
        QTest::newRow("onto a folder of the same names") << true << "same name" << "South" << false;
        QTest::newRow("onto a folder of other files") << true << "other" << "South" << false;
        // With no old folder, the rename goes through and still makes a folder of the new name.
        QTest::newRow("old folder missing") << false << "" << "O'Neil" << true;
        QTest::newRow("old missing, onto an empty folder") << false << "empty" << "South" << true;
        QTest::newRow("old missing, onto a folder of files") << false << "same name" << "South" << false;
        // Only the case changes: the rename is taken.
        QTest::newRow("case only") << true << "" << "north" << true;
        // Where case counts, north is another folder.
        QTest::newRow("case only, another folder of that case") << true << "same name" << "north" << false;
        // Giving the same name again is taken and changes nothing.
        QTest::newRow("same name") << true << "" << "North" << true;
    }
    void renameWithItsFolder()
    {
        QFETCH(bool, oldFolder);
        QFETCH(QString, left);
        QFETCH(QString, newName);
        QFETCH(bool, renamed);
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 period = FixturePeriod(t, 2020);
        const qint32 panel = DbAddPanel(t, QStringLiteral("P1"));
        gConn.exec("INSERT INTO ImagePaths (PanelID, ElementID, ImagePath, FieldSketch, InspectionID) "
                   "VALUES (?, 1, 'a.jpg', 0, ?)",
                   {panel, period});
        // North's own photo reads "old", so a photo opened from a leftover folder would read
        // differently.
        if (oldFolder) {
            QDir().mkpath(m_data + "North/2020/photo");
            m_install->write("Data/North/2020/photo/a.jpg", "old");
        }
        // Any non-empty left makes the new-name folder with an empty 2020/photo inside.
        if (!left.isEmpty())
            QDir().mkpath(m_data + newName + "/2020/photo");
        if (left == "same name")
            m_install->write("Data/" + newName + "/2020/photo/a.jpg", "removed tunnel's");
        else if (left == "other")
            m_install->write("Data/" + newName + "/b.jpg", "removed tunnel's");
        // Reads a.jpg from the photo folder for this tunnel and period, or "none" when it cannot
        // be opened.
        const auto opened = [&] {
            QFile f(GetPhotoFolder(t, period) + "a.jpg");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("none");
        };
        // Taken before the rename: the photo read afterwards must be the same, e.g. "none" again
        // when there was no old folder and a leftover a.jpg waits under the new name.
        const QByteArray before = opened();
        auto* w = new frmSystem;
        w->show();
        selectRow(w->List1, "North");
        // The rename's input box gets the row's new name.
        m_prompt->answerText(newName);
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Change North to:"));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Rename"));
        // The box starts filled with the current name.
        QCOMPARE(m_prompt->calls[0].initial, QStringLiteral("North"));
        const QString name = renamed ? newName : QStringLiteral("North");
        QCOMPARE(m_prompt->messages(),
                 renamed ? QStringList()
                         : QStringList{"Unable to rename tunnel.  The folder " + QDir::toNativeSeparators(m_data + newName)
                                       + " already exists and holds files that are not this tunnel's.  Please enter "
                                         "another name, or move that folder away first."});
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {t}), QStringList{name});
        QCOMPARE(w->List1->item(0)->text(), name);
        QCOMPARE(opened(), before);
        // The final folder exists when the rename went through, or when it was refused and North's
        // own folder was there.
        QCOMPARE(QFileInfo(m_data + name).isDir(), renamed || oldFolder);
        // After a real rename to another name, no folder of the old name is left.
        if (renamed && newName != "North")
            QVERIFY(!QFileInfo::exists(m_data + "North"));
        // What the removed tunnel left stays as it was.
        if (left == "same name")
            QCOMPARE(m_install->read("Data/" + newName + "/2020/photo/a.jpg"), QByteArray("removed tunnel's"));
        if (left == "other")
            QCOMPARE(m_install->read("Data/" + newName + "/b.jpg"), QByteArray("removed tunnel's"));
    }

    // The tunnel's folder travels to the field on sticks: a new tunnel, or a rename, whose name a
    // stick cannot hold is refused with the reason before anything is written; a tunnel that has
    // such a name keeps it.
    void aNameAStickCannotHoldIsRefused_data()
    {
        // how is add or rename; name is the typed name; what is the reason in the message, and
        // empty means the length message.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what");
        // Every bad name is tried twice, once as a new tunnel and once as a rename.
        for (const char* how : {"add", "rename"}) {
            const auto row = [&](const char* label, const QString& name, const QString& what) {
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(how, label))) << how << name << what;
            };
            row("colon", "North: Portal", "the character \":\"");
            row("question mark", "Crack?", "the character \"?\"");
            row("bar", "A|B", "the character \"|\"");
            row("quote", "The \"Bore\"", "the character \"\"\"");
            row("tab", "North\tBore", "a control character");
            row("trailing dot", "North.", "a dot at the end of the name");
            row("trailing blank", "North ", "a blank at the end of the name");
            // No folder can have it: refused as too long.
            row("256 bytes", QStringLiteral("Süd-") + QString(QLatin1Char('x')).repeated(251), QString());
        }
    }
    void aNameAStickCannotHoldIsRefused()
    {
        QFETCH(QString, how);
        QFETCH(QString, name);
        QFETCH(QString, what);
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        qint32 kept = 0;
        if (how == "rename") {
            // A tunnel stored already with a colon in its name keeps that name and folder.
            kept = DbAddTunnel(QStringLiteral("Old: Bore"), kSquare);  // stored before: it keeps its name
            QDir().mkpath(m_data + "Old: Bore/2020/photo");
        }
        const QStringList tunnelsBefore = Rows("SELECT TunnelID, TunnelName FROM Tunnels");
        // Counts taken now show that the refused name wrote nothing.
        const int coordinates = CountRows("TunnelCoord");
        auto* w = new frmSystem;
        w->show();
        m_prompt->answerText(name);
        // Ok dismisses the refusal.
        m_prompt->answer(MsgAnswer::Ok);  // the refusal
        if (how == "add") {
            // Adding asks again after a refusal; the empty answer gives up. A rename does not ask
            // again.
            m_prompt->answerText("");  // asked again: given up
            QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
            draw(w->ZVMap1, kSquare);
        } else {
            selectRow(w->List1, "Old: Bore");
            QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        }
        // Only the message matching the row's reason is expected, with the name quoted as typed.
        QCOMPARE(m_prompt->messages(),
                 QStringList{what.isEmpty()
                                 ? QStringLiteral("The tunnel name \"%1\" cannot be used: a tunnel's media are kept in a "
                                                  "folder of that name, and a folder name holds at most 255 bytes (a "
                                                  "letter with an accent takes two).  Please enter a shorter name.")
                                       .arg(name)
                                 : QStringLiteral("The tunnel name \"%1\" cannot be used: a tunnel's media are kept in a "
                                                  "folder of that name, and a field stick cannot hold %2 in a folder name.  "
                                                  "Please enter a name without any of \" * : < > ? | \\ that does not end "
                                                  "with a dot or a blank.")
                                       .arg(name, what)});
        QCOMPARE(Rows("SELECT TunnelID, TunnelName FROM Tunnels"), tunnelsBefore);
        QCOMPARE(CountRows("TunnelCoord"), coordinates);
        // Data must hold only map.bmp, plus the kept tunnel's folder in the rename rows.
        QStringList folders{"map.bmp"};
        if (kept)
            folders << "Old: Bore";
        // AllEntries lists files as well as folders, so a file left by a refused name would show
        // here too.
        QStringList there = QDir(m_data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        folders.sort();
        there.sort();
        QCOMPARE(there, folders);
        // The list still shows only the kept tunnel, or nothing.
        QCOMPARE(listRows(w->List1), kept ? QStringList{QStringLiteral("Old: Bore=%1").arg(kept)} : QStringList());
    }

    // A change of case stopped between its two moves (the program killed there) leaves the folder
    // under its passing name while the database keeps the old name: the next look puts it back.
    void aCaseOnlyRenameStoppedHalfWayIsPutBack()
    {
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 period = FixturePeriod(t, 2020);
        // The folder sits under its passing name, holding North's own photo.
        QDir().mkpath(m_data + "north.krv-rename/2020/photo");
        m_install->write("Data/north.krv-rename/2020/photo/a.jpg", "own");
        auto* w = new frmSystem;
        w->show();
        // Opening the window is enough: the photo now opens through the tunnel's own folder.
        QFile f(GetPhotoFolder(t, period) + "a.jpg");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("own"));
        // The passing name is gone, and no message was shown.
        QVERIFY(!QFileInfo::exists(m_data + "north.krv-rename"));
        QCOMPARE(m_prompt->messages(), QStringList());
    }

    void renameRefusalsChangeNothing_data()
    {
        // answer is the rename box's reply, an invalid QVariant cancelling; message is the
        // expected text or a keyword; fault is what fails: the database, or a read-only data
        // folder.
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fault");
        QTest::newRow("cancelled") << QVariant() << "" << "";
        QTest::newRow("empty") << QVariant("") << "" << "";
        // A name with path separators is refused by the name rules.
        QTest::newRow("a path") << QVariant("../../etc") << "refused" << "";
        // Data/Blocked is a file, so no folder can take that name.
        QTest::newRow("a file in the way") << QVariant("Blocked") << "folder taken" << "";
        // The folder goes back with the name, so media paths keep working.
        QTest::newRow("database fails") << QVariant("South") << "Error renaming tunnel" << "database";
        // The database fails after the folder was moved onto an empty folder; the empty folder
        // must be there again afterwards.
        QTest::newRow("database fails onto an empty folder") << QVariant("Empty") << "Error renaming tunnel"
                                                             << "database";
        QTest::newRow("read-only data folder") << QVariant("South") << "read-only" << "read-only";
    }
    void renameRefusalsChangeNothing()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, message);
        QFETCH(QString, fault);
        FixtureSystem(QStringLiteral("Metro"));
        DbAddTunnel(QStringLiteral("North"), kSquare);
        QDir().mkpath(m_data + "North");
        // North's own file reads "old", checked at the end.
        m_install->write("Data/North/a.jpg", "old");
        m_install->write("Data/Blocked", "a file");
        QDir().mkpath(m_data + "Empty/2020");
        // For the Blocked row, North's folder is removed first.
        if (answer.toString() == "Blocked")
            QDir(m_data + "North").removeRecursively();
        if (fault == "database")
            FailWhen("norename", "UPDATE", "Tunnels", "1");
        // The destructor runs on every way out of the test, a failed QVERIFY or a skip included,
        // and detaches the mount so later tests find a writable folder.
        struct Unmount {
            QByteArray path;
            ~Unmount()
            {
                if (!path.isEmpty())
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } unmount;
        if (fault == "read-only") {
            // The path without its trailing slash, in the file system's encoding.
            const QByteArray data = QFile::encodeName(QDir::cleanPath(m_data));
            // Binding the folder onto itself is the first step; where that is not permitted the
            // row is skipped.
            if (::mount(data.constData(), data.constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP("a read-only folder cannot be mounted here (needs root)");
            // Set before the remount, so the bind is undone even when the remount fails.
            unmount.path = data;
            // The bind is remounted read-only, making the data folder read-only for everything
            // below it.
            QVERIFY(::mount(nullptr, data.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        }
        auto* w = new frmSystem;
        w->show();
        selectRow(w->List1, "North");
        m_prompt->answers.enqueue(answer);
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        // Each keyword is checked in its own way; any other value is compared as the whole
        // message.
        const QStringList shown = m_prompt->messages();
        if (message.isEmpty())
            QCOMPARE(shown, QStringList());
        else if (message == "refused")
            QVERIFY(shown.size() == 1 && shown[0].startsWith("The tunnel name \"../../etc\" cannot be used"));
        else if (message == "folder taken")
            QVERIFY(shown.size() == 1 && shown[0].startsWith("Unable to rename tunnel.  The folder " + m_data + "Blocked"));
        else if (message == "read-only")
            QCOMPARE(shown, QStringList{"Error renaming tunnel\nThe disk holding " + QDir::cleanPath(m_data)
                                        + "/North is read-only. Use a disk that may be written (a memory stick may "
                                          "have a lock switch), or place the media folder elsewhere and name it in "
                                          "krv.ini (SystemPath=)."});
        else
            QCOMPARE(shown, QStringList{message});
        // Whatever failed, the name, the list and North's file stay as they were.
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels"), QStringList{"North"});
        QCOMPARE(w->List1->item(0)->text(), QStringLiteral("North"));
        if (answer.toString() != "Blocked")
            QCOMPARE(m_install->read("Data/North/a.jpg"), QByteArray("old"));
        // No South folder was left by the database rows' folder move.
        QVERIFY(!QFileInfo::exists(m_data + "South"));
        // The empty folder the database row moved onto is there again.
        QVERIFY(QFileInfo(m_data + "Empty/2020").isDir());
        QCOMPARE(m_install->read("Data/Blocked"), QByteArray("a file"));
    }

    // Two tunnels of one name would share one media folder.
    void duplicateTunnelNamesAreRefused()
    {
        FixtureSystem(QStringLiteral("Metro"));
        // "South Bore" already exists.
        DbAddTunnel(QStringLiteral("North"), kSquare);
        DbAddTunnel(QStringLiteral("South Bore"), kSquare);
        QDir().mkpath(m_data + "North");
        auto* w = new frmSystem;
        w->show();
        selectRow(w->List1, "North");
        // Differs from "South Bore" only in case, so it counts as the same name.
        m_prompt->answerText("SOUTH bore");
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(),
                 QStringList{"A tunnel named \"SOUTH bore\" already exists.  Please enter another name."});
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"North", "South Bore"}));
        QVERIFY(QFileInfo(m_data + "North").isDir());

        // The tunnel's own name in another case is no duplicate.
        selectRow(w->List1, "North");
        // The tunnel's own name in capitals is taken and stored as typed.
        m_prompt->answerText("NORTH");
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"NORTH", "South Bore"}));
    }

    // ---------------------------------------------------------------- another user on the same file

    // Another user gave a tunnel the name after the window looked: adding and renaming look
    // again inside their transaction and refuse, nothing written and no folder moved.
    void aNameTakenMeanwhileIsRefusedInsideTheSave()
    {
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 north = DbAddTunnel(QStringLiteral("North"), kSquare);
        QDir().mkpath(m_data + "North");
        // Another program adds WEST behind gConn's back; an empty result means the shell ran
        // without error.
        QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                QStringLiteral("INSERT INTO Tunnels (SystemID, TunnelName) VALUES (%1, 'WEST')").arg(gSystemID)),
                 QString());
        // Checked where the row is written: "west" clashes with "WEST" regardless of case.
        QVERIFY_THROWS_EXCEPTION(TunnelNameTaken, DbAddTunnel(QStringLiteral("west"), kSquare));
        // The rename is refused the same way.
        QVERIFY_THROWS_EXCEPTION(TunnelNameTaken, RenameTunnelAndFolder(north, QStringLiteral("North"),
                                                                        QStringLiteral("North"), QStringLiteral("West")));
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"North", "WEST"}));
        // The refused add left no coordinates: only the square's four remain.
        QCOMPARE(Rows("SELECT count(*) FROM TunnelCoord"), QStringList{QString::number(kSquare.size())});
        QVERIFY(QFileInfo(m_data + "North").isDir());
        // The refused rename moved no folder.
        QVERIFY(!QFileInfo::exists(m_data + "West"));
    }


    // A folder is its tunnel's by its marker. A rename onto a folder another tunnel's marker claims
    // takes nothing of it: where that tunnel's own name is free its folder goes there first (the
    // office's tree follows the office's database), else the rename is refused, saying whose it is.
    // A tunnel's own folder follows its rename by its marker, wherever it is; an unmarked folder of
    // another name holding files is still refused.
    void aFolderAnotherTunnelsMarkerClaimsIsKeptOff()
    {
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 north = DbAddTunnel(QStringLiteral("North"), kSquare);
        // Both tunnels are named North and West in the table, each with its own outline.
        const qint32 west = DbAddTunnel(QStringLiteral("West"), kSquare);
        // An exchange named North "South"; its folder has not followed yet.
        gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelName = 'South' WHERE TunnelID = ?"), {north});
        // Each file's contents are its folder's first name, so after the moves each one shows
        // where it came from.
        for (const char* folder : {"North", "West", "South"}) {
            QVERIFY(QDir().mkpath(m_data + folder + "/2024/photo"));
            m_install->write(QStringLiteral("Data/%1/2024/photo/a.jpg").arg(folder), folder);
        }
        const QHash<qint32, QString> ids = TunnelIdentities(gConn);
        // Only Data/North carries a marker, naming tunnel north, now called South.
        WriteTunnelMarker(m_data + "North", ids.value(north));
        QString told;
        // Only TunnelFolderTaken is caught; any other exception leaves the test as a failure.
        try {
            RenameTunnelAndFolder(west, QStringLiteral("West"), QStringLiteral("West"), QStringLiteral("North"));
        } catch (const TunnelFolderTaken& e) {
            told = e.description();
        }
        // The refusal names the folder and the tunnel its marker claims, South, whose own name
        // already has a folder.
        QCOMPARE(told, QStringLiteral("Unable to rename tunnel.  The folder %1 holds the pictures of the tunnel South, and "
                                      "cannot take that tunnel's name: a folder of that name is there already.  Please "
                                      "enter another name, or move that folder away first.")
                           .arg(QDir::toNativeSeparators(m_data + "North")));
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"South", "West"}));
        QCOMPARE(m_install->read("Data/North/2024/photo/a.jpg"), QByteArray("North"));
        QCOMPARE(m_install->read("Data/West/2024/photo/a.jpg"), QByteArray("West"));

        // South's name freed: North's folder takes it, and West's takes the name North.
        QVERIFY(QDir().rename(m_data + "South", m_data + "Elsewhere"));
        // The same rename now goes through: North's folder first moves to South, then West's
        // folder takes the name North.
        RenameTunnelAndFolder(west, QStringLiteral("West"), QStringLiteral("West"), QStringLiteral("North"));
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"South", "North"}));
        QCOMPARE(m_install->read("Data/South/2024/photo/a.jpg"), QByteArray("North"));
        QCOMPARE(m_install->read("Data/North/2024/photo/a.jpg"), QByteArray("West"));
        // The marker went with the folder.
        QCOMPARE(ReadTunnelMarker(m_data + "South"), ids.value(north));

        // A tunnel's marked folder under another name follows its rename from there.
        QVERIFY(QDir().rename(m_data + "South", m_data + "South, moved"));
        // Found by its marker, it moves straight to East.
        RenameTunnelAndFolder(north, QStringLiteral("South"), QStringLiteral("South"), QStringLiteral("East"));
        QCOMPARE(m_install->read("Data/East/2024/photo/a.jpg"), QByteArray("North"));
        QVERIFY(!QFileInfo::exists(m_data + "South, moved"));

        // An unmarked folder holding files is no tunnel's to take.
        told.clear();
        try {
            RenameTunnelAndFolder(west, QStringLiteral("North"), QStringLiteral("North"), QStringLiteral("Elsewhere"));
        } catch (const TunnelFolderTaken& e) {
            told = e.description();
        }
        QVERIFY2(told.contains(QStringLiteral("holds files that are not this tunnel's")), qPrintable(told));
        // Both refusals left the names as they were.
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), (QStringList{"East", "North"}));
    }

    // A new tunnel never takes a folder another tunnel's marker claims: one whose tunnel's own name
    // is taken refuses the name (nothing is stored or drawn, the folder keeps its pictures); a
    // removed tunnel's is set aside under a name of its own, its pictures whole.
    void aNewTunnelKeepsOffAFolderAnotherTunnelsMarkerClaims()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 north = DbAddTunnel(QStringLiteral("North"), kSquare);
        // Tunnel north is now called South, and Data/North carries its marker.
        gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelName = 'South' WHERE TunnelID = ?"), {north});
        for (const char* folder : {"North", "South"}) {
            QVERIFY(QDir().mkpath(m_data + folder + "/2024/photo"));
            m_install->write(QStringLiteral("Data/%1/2024/photo/a.jpg").arg(folder), folder);
        }
        WriteTunnelMarker(m_data + "North", TunnelIdentities(gConn).value(north));
        auto* w = new frmSystem;
        w->show();
        m_prompt->answerText("North");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        // Drawing and naming the new tunnel North is refused at the folder.
        draw(w->ZVMap1, kTriangle);
        QCOMPARE(m_prompt->messages(),
                 QStringList{QStringLiteral("Unable to add tunnel.  The folder %1 holds the pictures of the tunnel South, "
                                            "and cannot take that tunnel's name: a folder of that name is there "
                                            "already.  Please enter another name, or move that folder away first.")
                                 .arg(QDir::toNativeSeparators(m_data + "North"))});
        // Nothing is stored or drawn for the refused tunnel.
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels ORDER BY TunnelID"), QStringList{"South"});
        QCOMPARE(w->ZVMap1->PolyCount(), 1);
        QCOMPARE(w->List1->count(), 1);
        QCOMPARE(m_install->read("Data/North/2024/photo/a.jpg"), QByteArray("North"));
        // The refused add still ends unlocked.
        QVERIFY(w->cmdAddTunnel->isEnabled() && !w->mnuCancelAdd->isVisible());
        w->Unload();

        // South removed, its folder marked: a new South sets it aside and starts without it.
        const QString removed = TunnelIdentities(gConn).value(north);
        QVERIFY(QDir(m_data + "South").removeRecursively());
        // Data/South now holds tunnel north's marker and pictures, whose row is deleted next.
        QVERIFY(QDir().rename(m_data + "North", m_data + "South"));
        gConn.exec(QStringLiteral("DELETE FROM Tunnels WHERE TunnelID = ?"), {north});
        // The folder of a removed tunnel is renamed aside with " (removed tunnel)", so the new
        // South starts without it.
        CheckNewTunnelFolder(QStringLiteral("South"));
        QVERIFY(!QFileInfo::exists(m_data + "South"));
        QCOMPARE(m_install->read("Data/South (removed tunnel)/2024/photo/a.jpg"), QByteArray("North"));
        // The set-aside folder keeps its marker, pictures whole.
        QCOMPARE(ReadTunnelMarker(m_data + "South (removed tunnel)"), removed);
    }

    // A new database started on the data folder of an earlier one: that database's folders are
    // marked with its own identity (before it made replicas) or its replica set's, or by an
    // earlier version (the tunnel alone, which a database born with its identity never wrote),
    // and its tunnel identities (derived from keys) are the new database's too. Adding tunnels in
    // the System Wizard takes none of them: West (the earlier tunnel 3) is not renamed East (the
    // new tunnel 3), nor set aside; every file of the tree and every media row of both databases stay.
    void aNewDatabaseOnAKeptDataFolderTakesNoFolder_data()
    {
        // replicaSet makes the markers name a fixed set identity instead of the earlier database's
        // own; earliest writes markers in the form without any set line.
        QTest::addColumn<bool>("replicaSet");  // the earlier database's markers name its replica set
        QTest::addColumn<bool>("earliest");    // the markers are in the earliest form
        QTest::newRow("marked by a database of no set") << false << false;
        QTest::newRow("marked by a replica set") << true << false;
        QTest::newRow("marked by an earlier version") << false << true;
    }
    void aNewDatabaseOnAKeptDataFolderTakesNoFolder()
    {
        QFETCH(bool, replicaSet);
        QFETCH(bool, earliest);
        // The test's own database was born with an identity, so it does not read the earliest form
        // of markers.
        QVERIFY(!TunnelReadsEarliestMarkers(gConn));
        const QString earlier = m_install->file(QStringLiteral("earlier.db"));
        QString error;
        QVERIFY2(CreateTunnelDatabase(earlier, &error), qPrintable(error));
        // The earlier database gets three tunnels, keys 1 to 3, and one media row.
        QCOMPARE(RunSqliteShell(earlier, "INSERT INTO Tunnels (TunnelName) VALUES ('North'), ('South'), ('West');"
                                         "INSERT INTO ImagePaths (PanelID, ElementID, ImagePath, InspectionID) "
                                         "VALUES (1, 1, 'old.jpg', 1)"),
                 QString());
        const QString earlierSet = replicaSet ? QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")
                                              : sqliteOne(earlier, "SELECT DatabaseGUID FROM DatabaseIdentity");
        // Either way the set identity is brace-wrapped text and differs from the current
        // database's.
        QVERIFY(earlierSet.startsWith('{'));
        QVERIFY(earlierSet != DatabaseIdentityOf(gConn));
        const QStringList earlierNames{"North", "South", "West"};
        // Folder t belongs to the earlier tunnel with key t; t = 3 is West.
        for (int t = 1; t <= 3; ++t) {
            const QString folder = m_data + earlierNames[t - 1];
            QVERIFY(QDir().mkpath(folder + "/2023/photo"));
            m_install->write(QStringLiteral("Data/%1/2023/photo/old.jpg").arg(earlierNames[t - 1]), earlierNames[t - 1].toUtf8());
            // The identity text is the hex of "~Tunnels:" plus the key, so the earlier tunnel 3
            // and the new tunnel 3 carry the same text.
            const QString identity = gConn.scalar(QStringLiteral("SELECT hex(CAST(? AS BLOB))"),
                                                  {QStringLiteral("~Tunnels:%1").arg(t)}).toString();
            // The form 1 marker holds the identity alone; form 2 holds the set line and then the
            // identity.
            m_install->write(QStringLiteral("Data/%1/.krv-tunnel").arg(earlierNames[t - 1]),
                             (earliest ? "KRV tunnel folder 1\n" + identity + "\n"
                                       : "KRV tunnel folder 2\n" + earlierSet + "\n" + identity + "\n")
                                 .toLatin1());
        }
        // Every file of the kept tree, markers included, is fingerprinted before the new database
        // adds anything.
        const QMap<QString, QByteArray> before = md5Tree(m_data);
        const QString earlierRows = sqliteOne(earlier, "SELECT group_concat(ImagePath) FROM ImagePaths");

        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        // Alpha and Bravo take keys 1 and 2, so the tunnel drawn next gets key 3.
        DbAddTunnel(QStringLiteral("Alpha"), kSquare);
        DbAddTunnel(QStringLiteral("Bravo"), kSquare);
        auto* w = new frmSystem;
        w->show();
        m_prompt->answerText("East");
        QTest::mouseClick(w->cmdAddTunnel, Qt::LeftButton);
        draw(w->ZVMap1, kTriangle);
        QCOMPARE(m_prompt->messages(), QStringList());
        // East is tunnel 3, the key West had in the earlier database.
        QCOMPARE(Rows("SELECT TunnelID || ' ' || TunnelName FROM Tunnels ORDER BY TunnelID"),
                 (QStringList{"1 Alpha", "2 Bravo", "3 East"}));
        w->Unload();
        // A rename to another free name moves nothing of the earlier database's either.
        RenameTunnelAndFolder(1, QStringLiteral("Alpha"), QStringLiteral("Alpha"), QStringLiteral("Delta"));

        QMap<QString, QByteArray> after = md5Tree(m_data);
        // Only the new tunnels' own folders may differ; every other file must match its
        // fingerprint.
        after.removeIf([](const auto& it) { return it.key().startsWith("East/") || it.key().startsWith("Delta/"); });
        QCOMPARE(after, before);
        // A new tunnel named West finds a folder whose marker tells it nothing: no removed
        // tunnel's of this database, so it is not set aside; it is West's by its name.
        CheckNewTunnelFolder(QStringLiteral("West"));
        QCOMPARE(md5Tree(m_data + "West"), md5Tree(m_install->file(QStringLiteral("Data/West"))));
        // West's folder is not set aside.
        QVERIFY(!QFileInfo::exists(m_data + "West (removed tunnel)"));
        QCOMPARE(m_install->read("Data/West/2023/photo/old.jpg"), QByteArray("West"));
        // The new database has no media rows, and the earlier database's rows are as they were.
        QCOMPARE(Rows("SELECT count(*) FROM ImagePaths"), QStringList{"0"});
        QCOMPARE(sqliteOne(earlier, "SELECT group_concat(ImagePath) FROM ImagePaths"), earlierRows);
    }

    // A database of the earlier format (no identity; its folders marked as earlier versions did,
    // one of them renamed by hand) gains an identity when opened, once however many PCs open it at
    // once, and its folders keep pairing: North's marked folder goes back to its name, and every
    // marker is written again naming the database. Opened read-only it gains none, marks nothing
    // and moves nothing, and nothing fails.
    void anEarlierFormatDatabaseGainsAnIdentity_data()
    {
        // Once writable, while another PC gives the database an identity, and once read-only.
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("writable, another PC giving it one at the same time") << false;
        QTest::newRow("read-only") << true;
    }
    void anEarlierFormatDatabaseGainsAnIdentity()
    {
        QFETCH(bool, readOnly);
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 north = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 south = DbAddTunnel(QStringLiteral("South"), kSquare);
        // Without this table the database has the earlier format: no set and empty identities, as
        // the two checks below show.
        gConn.exec(QStringLiteral("DROP TABLE DatabaseIdentity"));
        QCOMPARE(TunnelSetOf(gConn), QString());
        QCOMPARE(TunnelIdentities(gConn).values(), (QList<QString>{QString(), QString()}));
        const auto identity = [](qint32 t) {
            return gConn.scalar(QStringLiteral("SELECT hex(CAST(? AS BLOB))"), {QStringLiteral("~Tunnels:%1").arg(t)}).toString();
        };
        // North's folder sits under "North, moved", as if renamed by hand; both folders carry form
        // 1 markers naming their tunnel.
        for (const auto& [folder, tunnel] : {std::pair{"North, moved", north}, std::pair{"South", south}}) {
            QVERIFY(QDir().mkpath(m_data + folder + "/2024/photo"));
            m_install->write(QStringLiteral("Data/%1/2024/photo/a.jpg").arg(folder), folder);
            m_install->write(QStringLiteral("Data/%1/.krv-tunnel").arg(folder),
                             ("KRV tunnel folder 1\n" + identity(tunnel) + "\n").toLatin1());
        }
        // The fingerprint the read-only case must leave unchanged.
        const QMap<QString, QByteArray> before = md5Tree(m_data);
        QString given;
        if (readOnly) {
            gConn.close();
            // Reopened with the flag that opens read-only.
            gConn.open(m_install->dbPath(), true);
            // Gives nothing: the identity stays empty.
            DbEnsureDatabaseIdentity(gConn);
            QCOMPARE(DatabaseIdentityOf(gConn), QString());
            QCOMPARE(TunnelSetOf(gConn), QString());
            // Neither settling nor a new-folder check changes any file or shows any message.
            SettleOfficeTunnelFolders();
            CheckNewTunnelFolder(QStringLiteral("West"));
            QCOMPARE(md5Tree(m_data), before);
            QCOMPARE(m_prompt->messages(), QStringList());
            return;
        }
        {
            // Another office PC gives it an identity while this one looks: this one keeps that.
            given = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
            // Another connection commits the identity table as soon as gConn waits for it, so the
            // two race to create it.
            CommitWhenWaitedFor other(m_install->dbPath(),
                                      QStringLiteral("CREATE TABLE DatabaseIdentity AS SELECT 1 AS ID, '%1' AS DatabaseGUID, "
                                                     "2 AS FormatVersion, 1 AS Gained")
                                          .arg(given));
            // gConn ends up with the other PC's identity rather than one of its own.
            DbEnsureDatabaseIdentity(gConn);
            // The block closes here so the other connection is gone before the checks.
            QVERIFY(other.committed());
        }
        QCOMPARE(DatabaseIdentityOf(gConn), given);
        // A second call adds no row: exactly one row holds the given identity, format 2, Gained 1.
        DbEnsureDatabaseIdentity(gConn);
        QCOMPARE(Rows("SELECT DatabaseGUID || ' ' || FormatVersion || ' ' || Gained FROM DatabaseIdentity"),
                 QStringList{given + " 2 1"});
        // A database that gained its identity reads form 1 markers as its own.
        QVERIFY(TunnelReadsEarliestMarkers(gConn));
        QCOMPARE(TunnelSetOf(gConn), given);

        // Settling moves North's marked folder back to "North" and rewrites every marker in form 2
        // naming the given identity.
        SettleOfficeTunnelFolders();
        QCOMPARE(m_install->read("Data/North/2024/photo/a.jpg"), QByteArray("North, moved"));
        QCOMPARE(m_install->read("Data/South/2024/photo/a.jpg"), QByteArray("South"));
        QVERIFY(!QFileInfo::exists(m_data + "North, moved"));
        for (const auto& [folder, tunnel] : {std::pair{"North", north}, std::pair{"South", south}}) {
            QCOMPARE(m_install->read(QStringLiteral("Data/%1/.krv-tunnel").arg(folder)),
                     ("KRV tunnel folder 2\n" + given + "\n" + identity(tunnel) + "\n").toLatin1());
            // Each rewritten marker reads back as its tunnel's identity.
            QCOMPARE(ReadTunnelMarker(m_data + folder, TunnelSetOf(gConn)), TunnelIdentities(gConn).value(tunnel));
        }
        QCOMPARE(m_prompt->messages(), QStringList());
    }

    // A new database is born with an identity of its own, in the format that says so.
    void aNewDatabaseHasAnIdentityOfItsOwn()
    {
        const QString other = m_install->file(QStringLiteral("other.db"));
        // A second database, created only to compare identities.
        QVERIFY(CreateTunnelDatabase(other));
        const QString mine = DatabaseIdentityOf(gConn);
        // 38 characters: a 36-character GUID inside braces.
        QVERIFY(mine.startsWith('{') && mine.size() == 38);
        QVERIFY(sqliteOne(other, "SELECT DatabaseGUID FROM DatabaseIdentity") != mine);
        // Born with an identity: Gained is 0, where the gained case above stores 1.
        QCOMPARE(Rows("SELECT FormatVersion || ' ' || Gained FROM DatabaseIdentity"),
                 QStringList{QString::number(kDatabaseFormatWithIdentity) + " 0"});
        QVERIFY(!TunnelReadsEarliestMarkers(gConn));
        QCOMPARE(kTunnelDatabaseFormat, kDatabaseFormatWithIdentity);
        QCOMPARE(TunnelSetOf(gConn), mine);
        const qint32 north = DbAddTunnel(QStringLiteral("North"), kSquare);
        // The text before the first colon of a tunnel's identity is the database's identity.
        QCOMPARE(TunnelIdentities(gConn).value(north).section(':', 0, 0), mine);
    }

    // Another program changed or removed North after the window loaded it: an outline edit asks
    // before replacing theirs (No and Cancel show theirs), and a removed tunnel gets nothing and
    // leaves the window.
    void anOutlineEditOverAnotherUsersChange_data()
    {
        // redraw picks Redraw over Move; other is the SQL another program runs; answer is the
        // reply to the question, 0 when none comes; kept says whose outline remains.
        QTest::addColumn<bool>("redraw");  // else a move
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("kept");  // mine, theirs or none
        QTest::addColumn<QString>("message");
        // Their change shifts every x by +100.
        const QString change = "UPDATE TunnelCoord SET TunnelX = TunnelX + 100 WHERE TunnelID = %1";
        const QString remove = "DELETE FROM TunnelCoord WHERE TunnelID = %1; DELETE FROM Tunnels WHERE TunnelID = %1";
        const QString asked =
            "The outline of tunnel North was changed after you opened it (by another user or a synchronisation). Replace it with yours?";
        const QString told = "The tunnel North was removed by another user; nothing was saved for it.";
        // Yes stores the moved square; No and Cancel keep their shifted square.
        QTest::newRow("move, yes") << false << change << int(MsgAnswer::Yes) << "mine" << asked;
        QTest::newRow("move, no") << false << change << int(MsgAnswer::No) << "theirs" << asked;
        QTest::newRow("redraw, cancel") << true << change << int(MsgAnswer::Cancel) << "theirs" << asked;
        // A removed tunnel asks nothing and gets nothing.
        QTest::newRow("move, tunnel removed") << false << remove << 0 << "none" << told;
        QTest::newRow("redraw, tunnel removed") << true << remove << 0 << "none" << told;
    }
    void anOutlineEditOverAnotherUsersChange()
    {
        QFETCH(bool, redraw);
        QFETCH(QString, other);
        QFETCH(int, answer);
        QFETCH(QString, kept);
        QFETCH(QString, message);
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 south = DbAddTunnel(QStringLiteral("South"), kTriangle);
        auto* w = new frmSystem;
        w->show();
        // The other program runs after the window has loaded North.
        QCOMPARE(RunSqliteShell(m_install->dbPath(), other.arg(t)), QString());
        // An answer is queued only for rows where a question is expected.
        if (answer)
            m_prompt->answer(MsgAnswer(answer));
        const Outline fresh = {{300, 2100}, {900, 2100}, {600, 2700}};
        Outline mine = kSquare;
        if (redraw) {
            selectRow(w->List1, "North");
            QTest::mouseClick(w->cmdRedraw, Qt::LeftButton);
            draw(w->ZVMap1, fresh);
            mine = fresh;
        } else {
            QTest::mouseClick(w->cmdMove, Qt::LeftButton);
            press(*w->ZVMap1, 900, 900);
            move(*w->ZVMap1, 1200, 1050, Qt::LeftButton);
            release(*w->ZVMap1, 1200, 1050);
            // The move adds +300, +150 to each vertex, as in moveAnOutline.
            for (auto& p : mine)
                p = {p.x + 300, p.y + 150};
        }
        QCOMPARE(m_prompt->messages(), QStringList{message});
        // The square with every x shifted by 100, as their SQL left it.
        Outline theirs = kSquare;
        for (auto& p : theirs)
            p.x += 100;
        const Outline expected = kept == QLatin1String("mine")     ? mine
                                 : kept == QLatin1String("theirs") ? theirs
                                                                   : Outline();
        // Table and map agree on the outline kept, and South is untouched.
        QCOMPARE(stored(t), expected);
        QCOMPARE(outlineOnMap(w->ZVMap1, t), expected);
        QCOMPARE(stored(south), kTriangle);
        // A removed tunnel leaves the list, leaving South alone.
        QCOMPARE(listRows(w->List1).size(), kept == QLatin1String("none") ? 1 : 2);
        QVERIFY(w->cmdAddTunnel->isEnabled() && w->List1->isEnabled());
    }

    // Another program renamed North (its folder too) or removed it while the rename's input box
    // was open: Yes takes the folder of the stored name along, No shows theirs, and a removed
    // tunnel gets no rename and no folder.
    // Another program changes a value of the System row after the window loaded it; the window's
    // own change of that value asks (Yes writes it, No shows theirs); a value of another column the
    // other user changed is left alone.
    void systemValuesOverAnotherUsersChange_data()
    {
        // column is the System column both users change; theirs is the other user's value in SQL;
        // answer is the reply to the question; stored is the value afterwards; question is the
        // expected text, empty when none.
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("question");
        // %1 names the value, %2 is theirs and %3 the window's.
        const QString q = "The tunnel system's %1 was changed after you opened it (by another user or a synchronisation): it is now %2, yours "
                          "is %3. Replace it with yours?";
        // The window's name is Metrox: Metro with an x typed at its end.
        const QString name = q.arg("name", "\"Theirs\"", "\"Metrox\"");
        QTest::newRow("name yes") << "SystemName" << "'Theirs'" << int(MsgAnswer::Yes) << "Metrox" << name;
        QTest::newRow("name no") << "SystemName" << "'Theirs'" << int(MsgAnswer::No) << "Theirs" << name;
        // The window's width answer is 4, theirs 6.
        QTest::newRow("width yes") << "DrawWidth" << "6" << int(MsgAnswer::Yes) << "4" << q.arg("border width", "6", "4");
        QTest::newRow("width no") << "DrawWidth" << "6" << int(MsgAnswer::No) << "6" << q.arg("border width", "6", "4");
        // Colours are shown in the question as #rrggbb text.
        QTest::newRow("colour no") << "SystemForeground" << "255" << int(MsgAnswer::No) << "255"
                                   << q.arg("border colour", "#ff0000", "#00ff00");
        // Both made the same change: nothing to ask.
        QTest::newRow("compare, same") << "View" << "1" << int(MsgAnswer::No) << "1" << QString();
        // The window picks 6, theirs is 7.
        QTest::newRow("warning yes") << "WarningHighlight" << "7" << int(MsgAnswer::Yes) << "6"
                                     << q.arg("warning limit", "7", "6");
        QTest::newRow("warning no") << "WarningHighlight" << "7" << int(MsgAnswer::No) << "7"
                                    << q.arg("warning limit", "7", "6");
    }
    void systemValuesOverAnotherUsersChange()
    {
        QFETCH(QString, column);
        QFETCH(QString, theirs);
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(QString, question);
        FixtureSystem(QStringLiteral("Metro"));
        // Known starting values, so each row's own change is the only difference.
        gConn.exec("UPDATE System SET DrawWidth = 2, SystemForeground = 9, View = 0, WarningHighlight = 5, "
                   "CriticalHighlight = 3");
        auto* w = new frmSystem;
        w->show();
        // The other user changes this column and the critical limit, which this window leaves alone.
        QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                QStringLiteral("UPDATE System SET %1 = %2, CriticalHighlight = 2").arg(column, theirs)),
                 QString());
        // The handler answers by kind: "4" for the width input, 0x00FF00 for the colour dialog,
        // the row's answer for a Yes/No/Cancel question, and nothing for anything else.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.kind == PromptCall::Input)
                return QStringLiteral("4");
            if (c.kind == PromptCall::Color)
                return QVariant::fromValue(quint32(0x00FF00));
            return c.buttons == MsgButtons::YesNoCancel ? QVariant(answer) : QVariant();
        };
        if (column == "SystemName") {
            w->txtSysName->setFocus();
            // End then X makes "Metro" into "Metrox"; after No the box shows theirs.
            QTest::keyClick(w->txtSysName, Qt::Key_End);
            QTest::keyClick(w->txtSysName, Qt::Key_X);
            QCOMPARE(w->txtSysName->text(), stored);
        } else if (column == "DrawWidth") {
            w->mnuBorderWidth->trigger();
            // The map draws 5 at most, so stored 6 and 4 both show as drawn here at their own
            // width.
            QCOMPARE(int(w->ZVMap1->DrawWidth()), qMin(stored.toInt(), 5));  // the map draws 5 at most
        } else if (column == "SystemForeground") {
            w->mnuColor->trigger();
            QCOMPARE(w->ZVMap1->ForeColor(), stored.toUInt());
        } else if (column == "View") {
            // A centred click ticks the box; theirs also set 1, so nothing is asked.
            QTest::mouseClick(w->chkCompare, Qt::LeftButton);
            QCOMPARE(w->chkCompare->isChecked(), stored == "1");
        } else {
            // setCurrentIndex alone does not emit activated, so the signal is sent by hand to take
            // the path of a user's pick.
            w->cboWarningHL->setCurrentIndex(w->cboWarningHL->findText("6"));
            emit w->cboWarningHL->activated(w->cboWarningHL->currentIndex());
            QCOMPARE(w->cboWarningHL->currentText(), stored);
            QCOMPARE(gWarningHighlight, stored.toInt());
        }
        QCOMPARE(m_prompt->messages(), question.isEmpty() ? QStringList() : QStringList{question});
        // The chosen column and CriticalHighlight are read in one row, e.g. "Metrox|2".
        QCOMPARE(Rows(QStringLiteral("SELECT %1, CriticalHighlight FROM System").arg(column)),
                 QStringList{stored + "|2"});
        // Asked once: from now on the window's value is the one it knows.
        if (column == "SystemName") {
            // Another letter now writes without asking: "Metroxy" after Yes, "Theirsy" after No.
            QTest::keyClick(w->txtSysName, Qt::Key_Y);
            QCOMPARE(Rows("SELECT SystemName FROM System"), QStringList{stored + "y"});
            QCOMPARE(m_prompt->messages().size(), 1);
        }
    }

    // A System value the window shows otherwise than stored (a real width shown whole, no colour
    // shown black, a real or missing limit shown as a whole number): giving the field back what
    // it showed writes nothing and asks nothing, nor overwrites another user's change meanwhile.
    void untouchedSystemValuesWriteNothing_data()
    {
        // column is the System column; stored is its value in SQL before the window opens; theirs
        // is another user's later value in SQL, or empty; read is how Rows() shows the column at
        // the end.
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("stored");  // as SQL
        QTest::addColumn<QString>("theirs");  // as SQL; empty: nobody else writes
        QTest::addColumn<QString>("read");    // as Rows() reads it back
        // 2.4 is shown as a whole 2, the answer the handler gives back.
        QTest::newRow("real width") << "DrawWidth" << "2.4" << "" << "2.4";
        QTest::newRow("real width, theirs") << "DrawWidth" << "2.4" << "6" << "6";
        // No colour is shown as black, 0.
        QTest::newRow("no colour") << "SystemForeground" << "NULL" << "" << "<null>";
        QTest::newRow("no colour, theirs") << "SystemForeground" << "NULL" << "255" << "255";
        // 2.6 is shown as 3.
        QTest::newRow("real critical limit") << "CriticalHighlight" << "2.6" << "" << "2.6";
        QTest::newRow("real critical limit, theirs") << "CriticalHighlight" << "2.6" << "1" << "1";
        // A missing warning limit is shown as 5.
        QTest::newRow("no warning limit") << "WarningHighlight" << "NULL" << "" << "<null>";
        QTest::newRow("no warning limit, theirs") << "WarningHighlight" << "NULL" << "8" << "8";
    }
    void untouchedSystemValuesWriteNothing()
    {
        QFETCH(QString, column);
        QFETCH(QString, stored);
        QFETCH(QString, theirs);
        QFETCH(QString, read);
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec(QStringLiteral("UPDATE System SET %1 = %2").arg(column, stored));
        auto* w = new frmSystem;
        w->show();
        // Another program changes the column after the window loaded it.
        if (!theirs.isEmpty())
            QCOMPARE(RunSqliteShell(m_install->dbPath(), QStringLiteral("UPDATE System SET %1 = %2").arg(column, theirs)),
                     QString());
        // SQLite's count of rows changed through gConn; the other program's write runs on another
        // connection and does not count.
        const qint64 changes = gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        // Every reply gives back exactly what the window showed.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.kind == PromptCall::Input)
                return QStringLiteral("2");  // the width the window showed
            if (c.kind == PromptCall::Color)
                return QVariant::fromValue(quint32(0));  // the black it showed
            return QVariant();
        };
        if (column == "DrawWidth") {
            w->mnuBorderWidth->trigger();
        } else if (column == "SystemForeground") {
            w->mnuColor->trigger();
        } else {
            QComboBox* box = column == "CriticalHighlight" ? w->cboCriticalHL : w->cboWarningHL;
            const QString shown = box->currentText();
            // The shown text is the rounded or default value, not the stored one.
            QCOMPARE(shown, column == "CriticalHighlight" ? QStringLiteral("3") : QStringLiteral("5"));  // 2.6 shown rounded
            // Re-picking the shown entry, as a user's selection would.
            emit box->activated(box->currentIndex());
        }
        // No question, and the column still reads as stored or as theirs.
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(Rows(QStringLiteral("SELECT %1 FROM System").arg(column)), QStringList{read});
        // An unchanged count shows the window wrote nothing at all.
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), changes);
    }

    void aRenameOverAnotherUsersChange_data()
    {
        // other is what the other program does while the rename box is open; answer is the reply
        // to the question; name is the stored name afterwards; list the sorted list; folders the
        // folders under Data.
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("name");  // stored afterwards, "" for none
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("message");
        const QString asked =
            "The name of tunnel North was changed after you opened it (by another user or a synchronisation): it is now \"East\", yours is "
            "\"West\". Replace it with yours?";
        // Yes stores West and moves the folder from East, where the other program put it, to West.
        QTest::newRow("yes") << "rename" << int(MsgAnswer::Yes) << "West" << QStringList{"South", "West"}
                             << QStringList{"West"} << asked;
        QTest::newRow("no") << "rename" << int(MsgAnswer::No) << "East" << QStringList{"East", "South"}
                            << QStringList{"East"} << asked;
        // The removed tunnel gets no rename, and its folder stays as North.
        QTest::newRow("removed") << "remove" << 0 << "" << QStringList{"South"} << QStringList{"North"}
                                 << "The tunnel North was removed by another user; nothing was saved for it.";
    }
    void aRenameOverAnotherUsersChange()
    {
        QFETCH(QString, other);
        QFETCH(int, answer);
        QFETCH(QString, name);
        QFETCH(QStringList, list);
        QFETCH(QStringList, folders);
        QFETCH(QString, message);
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        DbAddTunnel(QStringLiteral("South"), kTriangle);
        // The 2020 subfolder is checked at the end to show the media went with the folder.
        QDir().mkpath(m_data + "North/2020");
        auto* w = new frmSystem;
        w->show();
        selectRow(w->List1, "North");
        QString shellError;
        // The handler acts when the rename box opens: the other program changes the row, and moves
        // the folder in the rename case, before the box's "West" comes back.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.kind != PromptCall::Input)
                return answer && c.buttons == MsgButtons::YesNoCancel ? QVariant(answer) : QVariant();
            if (other == QLatin1String("rename")) {
                shellError = RunSqliteShell(m_install->dbPath(),
                                            QStringLiteral("UPDATE Tunnels SET TunnelName = 'East' WHERE TunnelID = %1").arg(t));
                QDir(m_data).rename("North", "East");  // as that user's program moves it
            } else {
                shellError = RunSqliteShell(m_install->dbPath(), QStringLiteral("DELETE FROM Tunnels WHERE TunnelID = %1").arg(t));
            }
            return QStringLiteral("West");
        };
        QTest::mouseClick(w->cmdRename, Qt::LeftButton);
        // The other program's SQL ran without error.
        QCOMPARE(shellError, QString());
        QCOMPARE(m_prompt->messages(), QStringList{message});
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels WHERE TunnelID = ?", {t}),
                 name.isEmpty() ? QStringList() : QStringList{name});
        QStringList shown;
        // The list's names, sorted, as the row expects.
        for (int i = 0; i < w->List1->count(); ++i)
            shown << w->List1->item(i)->text();
        shown.sort();
        QCOMPARE(shown, list);
        QStringList made = QDir(m_data).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(made, folders);
        // Whichever folder remains still holds the 2020 subfolder.
        QVERIFY(QFileInfo(m_data + folders.first() + "/2020").isDir());  // the media went with it
    }

    // Ratings another user saves while "Are you sure you want to remove North?" is open make
    // the removal refuse: nothing is deleted, nothing is left for no panel.
    void ratingsSavedWhileTheRemovalAsksRefuseIt()
    {
        FixtureSystem(QStringLiteral("Metro"));
        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        const qint32 panel = DbAddPanel(t, QStringLiteral("P1"));
        const qint32 period = FixturePeriod(t, 2020);
        auto* w = new frmSystem;
        w->show();
        selectRow(w->List1, "North");
        // Stays "not asked" unless the question came, so a missing question fails the check below.
        QString shellError = QStringLiteral("not asked");
        // The rating is saved while the removal's question is open, and then the question is
        // answered Yes.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.text != QLatin1String("Are you sure you want to remove North?"))
                return {};
            shellError = RunSqliteShell(m_install->dbPath(),
                                        QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating) "
                                                       "VALUES (%1, %2, 1, 6)")
                                            .arg(period)
                                            .arg(panel));
            return int(MsgAnswer::Yes);
        };
        QTest::mouseClick(w->cmdRemove, Qt::LeftButton);
        QCOMPARE(shellError, QString());
        // The question, then the refusal: the ratings are looked for again after Yes.
        QCOMPARE(m_prompt->messages(), (QStringList{"Are you sure you want to remove North?",
                                                    "Unable to remove tunnel.  Ratings data exists."}));
        QCOMPARE(Rows("SELECT TunnelName FROM Tunnels"), QStringList{"North"});
        // The panel and the four coordinates are still there, and so are the list row and the
        // polygon.
        QCOMPARE(CountRows("Panels"), 1);
        QCOMPARE(CountRows("TunnelCoord"), 4);
        QCOMPARE(listRows(w->List1), QStringList{QStringLiteral("North=%1").arg(t)});
        QCOMPARE(w->ZVMap1->PolyCount(), 1);
    }

    // ---------------------------------------------------------------- zoom, pan, pop-up, help

    void zoomBoxAndMenus()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        auto* w = new frmSystem;
        w->show();
        QLineEdit* edit = w->cboZoom->lineEdit();
        // Selects all, types the text (or deletes it for an empty entry), then presses Return.
        auto typeAndEnter = [&](const QString& text) {
            edit->selectAll();
            QTest::keyClicks(edit, text.isEmpty() ? QString() : text);
            if (text.isEmpty())
                QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClick(edit, Qt::Key_Return);
        };
        // 150 is read as a percentage: 1.5.
        typeAndEnter("150");
        QCOMPARE(w->ZVMap1->ZoomFactor(), 1.5f);
        // A trailing % is accepted.
        typeAndEnter("100%");
        QCOMPARE(w->ZVMap1->ZoomFactor(), 1.0f);
        // 0, an empty entry and letters each leave the zoom at 1.0.
        typeAndEnter("0");
        typeAndEnter("");
        typeAndEnter("big");
        QCOMPARE(w->ZVMap1->ZoomFactor(), 1.0f);
        typeAndEnter("400");  // no upper bound here
        QCOMPARE(w->ZVMap1->ZoomFactor(), 4.0f);
        // Return adds no entry to the box's list.
        QCOMPARE(w->cboZoom->count(), 5);  // Enter adds no entry
        // The zoom picture applies the box.
        edit->setText("75");
        QTest::mouseClick(w->imgZoom, Qt::LeftButton);
        QCOMPARE(w->ZVMap1->ZoomFactor(), 0.75f);
        // The menus leave the box as it is.
        w->mnuZoom200->trigger();
        QCOMPARE(w->ZVMap1->ZoomFactor(), 2.0f);
        QCOMPARE(w->cboZoom->currentText(), QStringLiteral("75"));
        w->mnuZoom50->trigger();
        QCOMPARE(w->ZVMap1->ZoomFactor(), 0.5f);
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void panRightClickAndHelp()
    {
        FixtureSystem(QStringLiteral("Metro"));
        gConn.exec("UPDATE System SET SystemPicture = 'map.bmp'");
        auto* w = new frmSystem;
        w->show();
        w->mnuPan->trigger();
        // Pan checks the menu item and turns panning on; triggering it again undoes both.
        QVERIFY(w->mnuPan->isChecked() && w->ZVMap1->PanOn());
        w->mnuPan->trigger();
        QVERIFY(!w->mnuPan->isChecked() && !w->ZVMap1->PanOn());
        // A right click on the map pops up the map menu.
        click(*w->ZVMap1, 3000, 3000, Qt::RightButton);
        QVERIFY(w->mnuMap->isVisible());
        w->mnuMap->close();
        w->mnuHelpIndex->trigger();
        // The help file was emptied in init(), so Help gives this message.
        QCOMPARE(m_prompt->messages(),
                 QStringList{"Unable to display Help Contents. There is no Help associated with this project."});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Corvane Quorrel"));
        QCOMPARE(m_prompt->calls[0].icon, MsgIcon::Information);
    }

    void logoOpensTheAboutBox()
    {
        auto* w = new frmSystem;
        w->show();
        WindowScript script;
        // When frmAbout shows, it is unloaded at once, so the click returns.
        script.when(QStringLiteral("frmAbout"), [](QWidget* about) { UnloadForm(about); });
        QTest::mouseClick(w->Label1, Qt::LeftButton);
        // The script did not time out waiting for the window.
        QVERIFY(!script.timedOut());
        // frmAbout was shown modal, and nothing else was.
        QCOMPARE(script.shownModal(), QStringList{QStringLiteral("frmAbout")});
    }

    // ---------------------------------------------------------------- set-up screens, Close

    void screensNotInTheProgramAreOffered_disabled()
    {
        // registerScreens is not called, so none of the seven screen names has a factory here.
        auto* w = new frmSystem;
        w->show();
        for (QWidget* b : QList<QWidget*>{w->cmdDataTabs, w->cmdDefPanelEles, w->cmdDefinePanels, w->cmdExpCategories,
                                          w->cmdElements, w->cmdDataInput})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY(!w->mnuCreateRep->isEnabled() && !w->mnuSyncFS->isEnabled());
        // and stay so after an edit.
        w->SetTunnelEditMode(true);
        w->SetTunnelEditMode(false);
        QVERIFY(!w->cmdDefinePanels->isEnabled() && !w->mnuSyncFS->isEnabled());
        // Ordinary commands are enabled after the edit.
        QVERIFY(w->cmdAddTunnel->isEnabled() && w->mnuUsers->isEnabled());
    }

    void opensTheSetUpScreens()
    {
        // The FakeScreens are registered before the window is made.
        registerScreens(true);
        FixtureSystem(QStringLiteral("Metro"));
        auto* w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdDataInput, Qt::LeftButton);
        // Data Input with no tunnels at all gives only this message.
        QCOMPARE(m_prompt->messages(), QStringList{"Please add a tunnel before inputting tunnel data."});
        w->Unload();
        m_prompt->calls.clear();

        const qint32 t = DbAddTunnel(QStringLiteral("North"), kSquare);
        w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdDefinePanels, Qt::LeftButton);
        QTest::mouseClick(w->cmdDefPanelEles, Qt::LeftButton);
        // Define Panels and Panel Elements need a selected tunnel.
        QCOMPARE(m_prompt->messages(), (QStringList{"Please select a tunnel before defining panels.",
                                                    "Please select a tunnel before defining panel elements."}));
        // Data Input without a selection opens its screen but calls no LoadForm, so the log stays
        // empty.
        QTest::mouseClick(w->cmdDataInput, Qt::LeftButton);  // no row: shown without a tunnel
        QVERIFY(IsFormLoaded("frmInspectionPd"));
        QCOMPARE(FakeScreen::log, QStringList());
        selectRow(w->List1, "North");
        QTest::mouseClick(w->cmdDefinePanels, Qt::LeftButton);
        // Define Panels twice logs LoadForm twice yet keeps one window, which the count below
        // checks.
        QTest::mouseClick(w->cmdDefinePanels, Qt::LeftButton);  // one panel window, opened afresh
        QTest::mouseClick(w->cmdDefPanelEles, Qt::LeftButton);
        QTest::mouseClick(w->cmdDataInput, Qt::LeftButton);
        // The first Elements click opens frmEleDef for elements; the second brings it forward with
        // no new log line.
        QTest::mouseClick(w->cmdElements, Qt::LeftButton);
        QTest::mouseClick(w->cmdElements, Qt::LeftButton);  // already open: brought forward
        // Expenditure categories open a second frmEleDef, so two windows share that name.
        QTest::mouseClick(w->cmdExpCategories, Qt::LeftButton);
        // Data Tabs twice and Sync each leave one window and log nothing.
        QTest::mouseClick(w->cmdDataTabs, Qt::LeftButton);
        QTest::mouseClick(w->cmdDataTabs, Qt::LeftButton);
        w->mnuSyncFS->trigger();
        // The log lists the LoadForm calls in click order, all with North's ID except the two
        // definition screens.
        const QString id = QString::number(t);
        QCOMPARE(FakeScreen::log,
                 (QStringList{"frmTunnelSpecs.LoadForm(" + id + ")", "frmTunnelSpecs.LoadForm(" + id + ")",
                              "frmPanelElements.LoadForm(" + id + ")", "frmInspectionPd.LoadForm(" + id + ")",
                              "frmEleDef.LoadForm(Element,AvailableElements,ElementID,ElementName)",
                              "frmEleDef.LoadForm(Expenditure Category,ExpenditureCats,CategoryID,Category)"}));
        QStringList names = LoadedFormNames();
        QCOMPARE(names.count("frmTunnelSpecs"), 1);
        QCOMPARE(names.count("frmInspectionPd"), 1);
        QCOMPARE(names.count("frmEleDef"), 2);
        QCOMPARE(names.count("frmDataTabs"), 1);
        QCOMPARE(names.count("frmSyncFS"), 1);
        // Only the two selection messages were shown.
        QCOMPARE(m_prompt->calls.size(), 2);

        // Close unloads every other window, then the main window takes over.
        QTest::mouseClick(w->cmdClose, Qt::LeftButton);
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmViewSystem")});
        QVERIFY(LoadedForms().first()->isVisible());
    }

    void exitAndTheCloseBox()
    {
        registerScreens(true);
        auto* w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdDataTabs, Qt::LeftButton);
        // The close box unloads this window alone.
        w->close();
        QCOMPARE(LoadedFormNames(), QStringList{QStringLiteral("frmDataTabs")});
        w = new frmSystem;
        w->show();
        // Exit unloads everything, frmViewSystem not shown.
        w->mnuExit->trigger();
        QCOMPARE(LoadedFormNames(), QStringList());

        // A window that will not close keeps the set-up window with it.
        w = new frmSystem;
        w->show();
        QTest::mouseClick(w->cmdDataTabs, Qt::LeftButton);
        // The newest loaded form is the data-tabs screen just opened.
        auto* tabs = static_cast<FakeScreen*>(LoadedForms().last());
        tabs->refuse = true;
        // Close stops at the refusing screen and keeps both windows, in the order they were
        // loaded.
        QTest::mouseClick(w->cmdClose, Qt::LeftButton);
        QCOMPARE(LoadedFormNames(), (QStringList{"frmSystem", "frmDataTabs"}));
        tabs->refuse = false;
        // With the refusal lifted, the menu's Close ends as the button does.
        w->mnuClose->trigger();
        QCOMPARE(LoadedFormNames(), QStringList{"frmViewSystem"});
    }

    void oneSetUpWindow()
    {
        // The inspection-period window asks for the set-up window while it is open.
        QWidget* first = CreateForm("frmSystem");
        first->show();
        QCOMPARE(CreateForm("frmSystem"), first);
        QCOMPARE(LoadedFormNames(), QStringList{"frmSystem"});
        UnloadForm(first);
        // After an unload, the request makes a new window, again the only one loaded.
        QWidget* second = CreateForm("frmSystem");
        QVERIFY(second);
        QCOMPARE(LoadedFormNames(), QStringList{"frmSystem"});
    }

    void resizeRules()
    {
        auto* w = new frmSystem;
        w->show();
        // At 1200 x 700 every edge is checked with one pixel of slack.
        w->resize(1200, 700);
        QWidget* body = w->centralWidget();
        // QRect::right() is x + width - 1, hence the + 1 in the checks below.
        auto near = [](int a, int b) { return qAbs(a - b) <= 1; };
        // The button frame sits at the bottom of the central widget; the map ends 7 pixels above
        // it and 7 from the right edge.
        QVERIFY(near(w->fraButtons->y(), body->height() - w->fraButtons->height()));
        QVERIFY(near(w->ZVMap1->geometry().bottom() + 1, w->fraButtons->y() - 7));
        QVERIFY(near(w->ZVMap1->geometry().right() + 1, body->width() - 7));
        // The button frame is 18 narrower than the outer frame; the tabs end at its right edge,
        // Close 8 pixels short of it, and the list 8 pixels left of the tabs.
        QVERIFY(near(w->fraButtons->width(), w->frameGeometry().width() - 18));
        QVERIFY(near(w->SSTab1->geometry().right() + 1, w->fraButtons->width()));
        QVERIFY(near(w->cmdClose->geometry().right() + 1, w->fraButtons->width() - 8));
        QVERIFY(near(w->List1->geometry().right() + 1, w->SSTab1->x() - 8));
        // The minimums hold in a small window.
        w->resize(200, 120);
        QVERIFY(near(w->fraButtons->y(), qMax(93, body->height() - w->fraButtons->height())));
        QVERIFY(near(w->fraButtons->width(), qMax(487, w->frameGeometry().width() - 18)));
        QVERIFY(w->ZVMap1->width() >= 66);
    }

private:
    // Made in init() and destroyed in cleanup(), so each test has its own files and database.
    std::unique_ptr<TestInstall> m_install;
    // Records and answers every message and input of the test.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // The data folder path, with a trailing slash.
    QString m_data;
};

// QTEST_MAIN builds the application and runs every private slot as a test, with init() and
// cleanup() around each; the moc include below is needed because both Q_OBJECT classes are
// declared in this file.
QTEST_MAIN(TestFrmSystem)
#include "tst_frmsystem.moc"
