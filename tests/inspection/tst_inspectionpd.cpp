// The inspection-period window: the tree of tunnels and years, its buttons by node and
// rights, the windows it opens by name, adding a year with its folders and the sketch copy,
// deleting and renaming years, deleting tunnels, and removing a year's folders.

#include "db.h"
#include "dbinspection.h"
#include "dbsystem.h"
#include "fixtures.h"
#include "forms.h"
#include "frmInspectionPd.h"
#include "frmInspectionPdFolders.h"
#include "globals.h"
#include "inspectionforms.h"
#include "krverror.h"
#include "lookups.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "otherprogram.h"
#include "scriptedprompt.h"
#include "settings.h"
#include "siteusers.h"
#include "testinstall.h"

#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the stand-ins of other libraries' windows were asked to do, in order.
QStringList gCalls;

// Stands in for the other libraries' windows. It appends one line per call to gCalls and does no
// real work, so a test can compare gCalls with the exact calls and arguments the tree window made.
// The methods are Q_INVOKABLE, so Qt's meta-object system can reach them by method name and
// argument types.
class FakeForm : public KrvForm<QDialog> {
    Q_OBJECT
public:
    // The recorded lines begin with objectName(). The tests compare those lines, and LoadedForms()
    // entries, against the registered name such as "frmDataInput", so the name given here has to
    // be the one the window is looked up by.
    explicit FakeForm(const QString& name) : KrvForm<QDialog>(name) {}

    // This is the (year, tunnel) form. For example, the rating-entry window opened on Harbour's
    // 2001 gives "frmDataInput.LoadForm(2001,<Harbour id>)". show() makes the fake count as an
    // open, visible window, which is what inputDataOpensRatingEntryForTheYear checks.
    Q_INVOKABLE void LoadForm(qint16 year, qint32 tunnelId)
    {
        gCalls << QStringLiteral("%1.LoadForm(%2,%3)").arg(objectName()).arg(year).arg(tunnelId);
        show();
    }
    // This is the (tunnel, first, second) form. For example, viewing data on a year gives
    // "frmDataView.LoadForm(<tunnel>,<period>,0)".
    Q_INVOKABLE void LoadForm(qint32 tunnelId, qint32 first, qint32 second)
    {
        gCalls << QStringLiteral("%1.LoadForm(%2,%3,%4)").arg(objectName()).arg(tunnelId).arg(first).arg(second);
        show();
    }
    // Unlike LoadForm, this does not show the window.
    // reportUnpostedDataBuildsTheReportAndShowsTheViewer then checks that no frmReport is still
    // loaded afterwards.
    Q_INVOKABLE void CreateUnpostedDataRpt(qint32 tunnelId, qint32 inspectionId, const QString& kind)
    {
        gCalls << QStringLiteral("%1.CreateUnpostedDataRpt(%2,%3,%4)").arg(objectName()).arg(tunnelId).arg(inspectionId).arg(kind);
    }
    // The kind is taken by reference and recorded as it arrives, for example "PreDataPost". This
    // shows which report kind the caller handed to the viewer.
    Q_INVOKABLE void GetReportType(QString& kind)
    {
        gCalls << QStringLiteral("%1.GetReportType(%2)").arg(objectName(), kind);
    }
    // Returns at once with 0, so a modal viewer never blocks the test. The ".exec" line is
    // recorded last, after the report calls.
    int exec() override
    {
        gCalls << objectName() + QStringLiteral(".exec");
        return 0;
    }
};

// These are the five window names the tree window opens. RegisterFakes swaps all of them together
// between fakes and empty factories.
const QStringList kOtherWindows{QStringLiteral("frmDataInput"), QStringLiteral("frmDataView"),
                                QStringLiteral("frmReport"), QStringLiteral("frmReportViewer"),
                                QStringLiteral("frmSystem")};

// With on true, each name gets a factory that builds a FakeForm carrying that name. The lambda
// captures the name by value, so each factory keeps its own name after the loop variable moves on.
// With on false, each name gets an empty FormFactory, which commandsOfMissingWindowsStayDisabled
// treats as a window that cannot be opened.
void RegisterFakes(bool on)
{
    for (const QString& name : kOtherWindows)
        RegisterFormFactory(name, on ? FormFactory([name] { return new FakeForm(name); }) : FormFactory());
}

// Returns the column-0 texts of the direct children in tree order. Comparing the result with a
// list therefore checks the sort order as well as the contents, for example {"2001","2007"} for
// Harbour.
QStringList Children(QTreeWidgetItem* node)
{
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
        out << node->child(i)->text(0);
    return out;
}

// Enabled state of the seven buttons as a word: A I V R P S C (lower case when disabled).
QString Buttons(frmInspectionPd* w)
{
    QString s;
    // The list order fixes the letter positions in the result. "AivrpSC" therefore reads as add,
    // system and close enabled, and input, view, report and post disabled.
    const QList<QPair<QPushButton*, QChar>> buttons{{w->cmdAddYear, QLatin1Char('a')}, {w->cmdInput, QLatin1Char('i')},
                                                     {w->cmdViewData, QLatin1Char('v')}, {w->cmdReport, QLatin1Char('r')},
                                                     {w->cmdPost, QLatin1Char('p')},   {w->cmdSystem, QLatin1Char('s')},
                                                     {w->cmdClose, QLatin1Char('c')}};
    // An enabled button adds its letter in upper case and a disabled one in lower case, so each
    // position holds exactly one letter.
    for (const auto& b : buttons)
        s += b.first->isEnabled() ? b.second.toUpper() : b.second;
    return s;
}

// The parent folders are made first, so callers can write deep paths such as
// "Harbour/2007/sketch/nested/s.png" into an empty data folder. If the open fails, QVERIFY records
// the failure and returns from this helper only.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

}  // namespace

// Each test slot runs against a fresh install and a fresh scripted prompt, made in init() and
// dropped in cleanup(). The ids below are filled only by makeSystem(), and tests that do not call
// it leave them at 0.
class TestInspectionPd : public QObject {
    Q_OBJECT

private:
    // This provides the temporary install: file() and read() resolve paths inside it, and dbPath()
    // is the database file that RunSqliteShell changes from another process.
    std::unique_ptr<TestInstall> m_install;
    // This answers every prompt the window raises. It uses queued answers (answer, answerText,
    // answerCancel) or a handler, and records each call with its text, title, kind, buttons and
    // default, so tests can count and inspect them.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    qint32 m_harbour = 0;  // years 2001, 2007
    qint32 m_canal = 0;    // no year
    qint32 m_east = 0;     // year 2005
    // These are the inspection period ids made by makeSystem(). Tests use them to build year keys
    // with Y() and to query ImagePaths and InspectionPeriod rows.
    qint32 m_h2001 = 0;
    qint32 m_h2007 = 0;
    qint32 m_e2005 = 0;

    // Harbour's 2007 period is created before 2001. The tree test expects {"2001","2007"}, so it
    // checks that years are sorted and not listed in insertion order. Canal is left without any
    // year on purpose, so it can serve as the tunnel with nothing to view.
    void makeSystem()
    {
        FixtureSystem();
        m_harbour = FixtureTunnel(QStringLiteral("Harbour"));
        m_canal = FixtureTunnel(QStringLiteral("Canal"));
        m_east = FixtureTunnel(QStringLiteral("East"));
        m_h2007 = FixturePeriod(m_harbour, 2007);
        m_h2001 = FixturePeriod(m_harbour, 2001);
        m_e2005 = FixturePeriod(m_east, 2005);
    }

    // The rest is appended with no separator added, so callers pass relative paths such as
    // "East/2005/sketch/". An empty rest gives the data folder itself.
    QString data(const QString& rest = QString()) const { return IniGetSystemPath() + rest; }

    // The window is shown but not owned here. cleanup() unloads it together with every other
    // loaded form.
    frmInspectionPd* open()
    {
        auto* w = new frmInspectionPd;
        w->show();
        return w;
    }

    // Selects a node as the keyboard does, or clicks it when it is selected already.
    static void click(frmInspectionPd* w, const QString& key)
    {
        QTreeWidgetItem* node = w->FindNode(key);
        QVERIFY(node);
        // When the node is not current yet, setCurrentItem triggers the window's own selection
        // handling. When it is already current, no selection change would happen, so tv_NodeClick
        // is called directly to get the same effect.
        if (w->tv->currentItem() != node)
            w->tv->setCurrentItem(node);
        else
            w->tv_NodeClick(node);
    }

    // This builds the key of a tunnel node from its id. Tests compare it with NodeKey() and pass
    // it to FindNode().
    static QString T(qint32 id) { return QStringLiteral("x%1").arg(id); }
    // This builds the key of an inspection-year node from its period id, in the same way T() does
    // for tunnels.
    static QString Y(qint32 id) { return QStringLiteral("y%1").arg(id); }

private slots:
    // This registers the real inspection forms once for the whole run. The fakes for the five
    // names in kOtherWindows are registered afterwards, in init(), before each test.
    void initTestCase() { RegisterInspectionForms(); }

    // Every test starts with both rights on. SetTunnelID(0) clears the tunnel the window remembers
    // between openings; without it, a selection from the previous test would be made again when
    // the next window opens.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        gCalls.clear();
        RegisterFakes(true);
        gIsWizard = true;
        gIsDataEntry = true;
        frmInspectionPd::SetTunnelID(0);
    }
    // Every loaded form is unloaded before the fakes are unregistered and the install is dropped.
    // qWait(1) gives the event loop a turn, so unloads that finish later are done before the
    // database and folders go away.
    void cleanup()
    {
        for (QWidget* w : LoadedForms())
            UnloadForm(w);
        QTest::qWait(1);
        RegisterFakes(false);
        m_prompt.reset();
        m_install.reset();
    }

    // ------------------------------------------------------------ the tree

    void theTreeListsTunnelsByNameWithTheirYears()
    {
        // The tunnels are created as Harbour, Canal, East but are expected as Canal, East,
        // Harbour, so top-level nodes are sorted by name. Each entry pairs a label with its key,
        // which checks both at once.
        makeSystem();
        auto* w = open();
        QCOMPARE(w->windowTitle(), QStringLiteral("Inspection Periods"));
        QCOMPARE(w->tv->topLevelItemCount(), 3);
        QStringList names;
        for (int i = 0; i < 3; ++i)
            names << w->tv->topLevelItem(i)->text(0) + QLatin1Char('=') + frmInspectionPd::NodeKey(w->tv->topLevelItem(i));
        QCOMPARE(names, (QStringList{QStringLiteral("Canal=") + T(m_canal), QStringLiteral("East=") + T(m_east),
                                     QStringLiteral("Harbour=") + T(m_harbour)}));
        QTreeWidgetItem* harbour = w->FindNode(T(m_harbour));
        QCOMPARE(Children(harbour), (QStringList{QStringLiteral("2001"), QStringLiteral("2007")}));
        QCOMPARE(frmInspectionPd::NodeKey(harbour->child(0)), Y(m_h2001));
        QVERIFY(w->tv->isEnabled());
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Add Inspection Year"));
        QCOMPARE(w->cmdAddYear->toolTip(), QStringLiteral("Add Inspection Period"));
        QCOMPARE(w->cmdReport->text(), QStringLiteral("      Report Unposted Data"));
        QCOMPARE(w->cmdReport->toolTip(), QStringLiteral("Report Unposted Data"));
        // With both rights on and nothing selected, only Add, System and Close are enabled. No
        // node is current because init() cleared the remembered tunnel.
        QCOMPARE(Buttons(w), QStringLiteral("AivrpSC"));
        QVERIFY(!w->tv->currentItem());
        // The rights are read when a window is built, so a second window made after gIsWizard is
        // cleared shows the System button disabled ("AivrpsC") while the first window is left as
        // it was.
        gIsWizard = false;
        auto* again = new frmInspectionPd;
        QCOMPARE(Buttons(again), QStringLiteral("AivrpsC"));
        again->Unload();
    }

    // With no tunnels at all, the tree and Add are disabled. Calling cmdAddYear_Click directly
    // still raises no prompt, so the handler itself refuses and does not just rely on the disabled
    // button.
    void aSystemWithoutTunnelsHasAnEmptyDisabledTree()
    {
        FixtureSystem();
        auto* w = open();
        QCOMPARE(w->tv->topLevelItemCount(), 0);
        QVERIFY(!w->tv->isEnabled());
        QVERIFY(!w->cmdAddYear->isEnabled());
        w->cmdAddYear_Click();
        QVERIFY(m_prompt->calls.isEmpty());
    }

    // LoadForm shows the window, selects the tunnel and expands it. The buttons stay at their
    // opening state, while a real node click on a tunnel would set the caption from the node.
    void loadFormSelectsTheTunnelAndALaterOpeningSelectsItAgain()
    {
        makeSystem();
        auto* w = new frmInspectionPd;
        w->LoadForm(m_east);
        QVERIFY(w->isVisible());
        QCOMPARE(w->tv->currentItem(), w->FindNode(T(m_east)));
        QVERIFY(w->FindNode(T(m_east))->isExpanded());
        QCOMPARE(Buttons(w), QStringLiteral("AivrpSC"));  // not a node click
        // After Unload, TunnelID() still holds East, and a newly opened window selects that tunnel
        // again on its own.
        w->Unload();
        QTest::qWait(1);
        QCOMPARE(frmInspectionPd::TunnelID(), m_east);
        auto* again = open();
        QCOMPARE(frmInspectionPd::NodeKey(again->tv->currentItem()), T(m_east));

        // The set-up window opens the loaded window on a tunnel made after it was filled.
        const qint32 later = FixtureTunnel(QStringLiteral("Bay"));
        again->LoadForm(later);
        QCOMPARE(frmInspectionPd::NodeKey(again->tv->currentItem()), T(later));
        // LoadForm on an already filled window refills the tree. The tunnel made after the window
        // opened appears, bringing the count to four, and Harbour's years are still listed in
        // order.
        QCOMPARE(again->tv->topLevelItemCount(), 4);
        QCOMPARE(Children(again->FindNode(T(m_harbour))), (QStringList{QStringLiteral("2001"), QStringLiteral("2007")}));
    }

    void nodeClickSetsTheButtonsByNodeAndRights_data()
    {
        // In each row, the buttons column is the expected Buttons() word after clicking the node.
        // It shows the rules: input needs at least one of the two rights. On a year with both
        // wizard and data entry off, input is off but view stays on. An unposted photo alone turns
        // post on but not report. An unposted rating or comment turns both on when rights allow.
        QTest::addColumn<QString>("node");  // "tunnel", "year"
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<bool>("dataEntry");
        QTest::addColumn<QString>("unposted");  // "", "rating", "comment", "photo"
        QTest::addColumn<QString>("buttons");
        QTest::newRow("tunnel, wizard") << "tunnel" << true << true << "rating" << "AivrpSC";
        QTest::newRow("tunnel, data entry") << "tunnel" << false << true << "" << "AivrpsC";
        QTest::newRow("year, nothing unposted") << "year" << false << true << "" << "AIVrpsC";
        QTest::newRow("year, unposted rating") << "year" << false << true << "rating" << "AIVRPsC";
        QTest::newRow("year, unposted comment") << "year" << true << false << "comment" << "AIVRPSC";
        QTest::newRow("year, only a photo") << "year" << false << true << "photo" << "AIVrPsC";
        QTest::newRow("year, no rights") << "year" << false << false << "rating" << "AiVrpsC";
    }
    void nodeClickSetsTheButtonsByNodeAndRights()
    {
        QFETCH(QString, node);
        QFETCH(bool, wizard);
        QFETCH(bool, dataEntry);
        QFETCH(QString, unposted);
        QFETCH(QString, buttons);
        makeSystem();
        // Ratings, comments and pictures all attach to a panel of Harbour, and all of them are
        // stored against the 2007 period that the year rows click.
        const qint32 panel = DbAddPanel(m_harbour, QStringLiteral("P1"));
        // This picks what is left unposted on 2007 for the row. An empty value leaves the period
        // without data.
        if (unposted == QLatin1String("rating"))
            DbSaveRating(m_h2007, panel, 1, QStringLiteral("5"));
        else if (unposted == QLatin1String("comment"))
            DbSavePanelComment(m_h2007, panel, QStringLiteral("wet"));
        else if (unposted == QLatin1String("photo"))
            FixturePicture(panel, 1, m_h2007, QStringLiteral("a.jpg"), false);
        gIsWizard = wizard;
        gIsDataEntry = dataEntry;
        auto* w = open();
        // The same click helper serves both kinds of node. Either way, the caption tells them
        // apart and TunnelID() becomes Harbour's id.
        click(w, node == QLatin1String("tunnel") ? T(m_harbour) : Y(m_h2007));
        QCOMPARE(Buttons(w), buttons);
        QCOMPARE(w->cmdAddYear->text(), node == QLatin1String("tunnel") ? QStringLiteral("Add Inspection Year")
                                                                         : QStringLiteral("Delete Inspection Year"));
        QCOMPARE(frmInspectionPd::TunnelID(), m_harbour);
    }

    void keyboardMovesAndCollapsesActAsClicks()
    {
        makeSystem();
        auto* w = open();
        click(w, T(m_harbour));
        // The tunnel is expanded first, so that Down moves to its first year, 2001, and not to the
        // next tunnel. The key press must act like a click, since the caption changes to the
        // delete form.
        w->FindNode(T(m_harbour))->setExpanded(true);
        w->tv->setFocus();
        QTest::keyClick(w->tv, Qt::Key_Down);
        QCOMPARE(frmInspectionPd::NodeKey(w->tv->currentItem()), Y(m_h2001));
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Delete Inspection Year"));
        // Collapsing the tunnel of the selected year selects the tunnel, as a click on it.
        w->tv->collapseItem(w->FindNode(T(m_harbour)));
        QCOMPARE(frmInspectionPd::NodeKey(w->tv->currentItem()), T(m_harbour));
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Add Inspection Year"));
    }

    // East is deleted from the database behind the window's back, so any node click on it raises
    // exactly one "Error selecting tunnel" message. A single mouse click gives one message and not
    // two, so selection and click are handled as one node click.
    void aMouseClickIsOneNodeClick()
    {
        makeSystem();
        auto* w = open();
        gConn.exec(QStringLiteral("DELETE FROM Tunnels WHERE TunnelID = ?"), {m_east});
        QTreeWidgetItem* node = w->FindNode(T(m_east));
        QTest::mouseClick(w->tv->viewport(), Qt::LeftButton, {}, w->tv->visualItemRect(node).center());
        QCOMPARE(w->tv->currentItem(), node);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error selecting tunnel")});
        QTreeWidgetItem* harbour = w->FindNode(T(m_harbour));
        // A following click on Harbour works normally and adds no prompt; the call count stays at
        // one.
        QTest::mouseClick(w->tv->viewport(), Qt::LeftButton, {}, w->tv->visualItemRect(harbour).center());
        QCOMPARE(frmInspectionPd::TunnelID(), m_harbour);
        QCOMPARE(m_prompt->calls.size(), 1);
    }

    // The caption and buttons belong to the selected node, however it was selected.
    void theButtonsAlwaysBelongToTheSelectedNode()
    {
        // A rating left unposted on 2007 means a year node shows all seven buttons enabled. This
        // makes the year state easy to tell from the tunnel state ("AivrpSC").
        makeSystem();
        DbSaveRating(m_h2007, DbAddPanel(m_harbour, QStringLiteral("P")), 1, QStringLiteral("5"));
        auto* w = open();
        QTreeWidgetItem* harbour = w->FindNode(T(m_harbour));
        harbour->setExpanded(true);
        QTreeWidgetItem* year = w->FindNode(Y(m_h2007));

        // Pressed on the tunnel, released over a year: the year is selected, and shown.
        const QPoint from = w->tv->visualItemRect(harbour).center();
        const QPoint to = w->tv->visualItemRect(year).center();
        // This simulates a press on the tunnel, a move with the button held, and a release over
        // the year, which is a drag. Selection ends on the year, and the caption and buttons must
        // follow the year even though no plain click happened.
        QTest::mousePress(w->tv->viewport(), Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, w->tv->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w->tv->viewport(), &move);
        QTest::mouseRelease(w->tv->viewport(), Qt::LeftButton, {}, to);
        // One event-loop turn lets any queued selection handling run before the checks.
        QTest::qWait(1);
        QCOMPARE(w->tv->currentItem(), year);
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Delete Inspection Year"));
        QCOMPARE(Buttons(w), QStringLiteral("AIVRPSC"));

        // LoadForm on the open tree: the tunnel's node, and the tunnel's caption and buttons.
        w->LoadForm(m_harbour);
        QCOMPARE(w->tv->currentItem(), harbour);
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Add Inspection Year"));
        QCOMPARE(Buttons(w), QStringLiteral("AivrpSC"));
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void aNodeClickFindsTheTunnelByItsKey()
    {
        // A second tunnel also named Harbour, with its own year, shows that a click finds the
        // tunnel through the node key. Going by the label would risk picking the first Harbour.
        makeSystem();
        const qint32 twin = FixtureTunnel(QStringLiteral("Harbour"));
        const qint32 twinYear = FixturePeriod(twin, 2010);
        auto* w = open();
        click(w, Y(twinYear));
        QCOMPARE(frmInspectionPd::TunnelID(), twin);
        // View Data then opens the twin's year with the twin's id, so the key lookup carries
        // through to the launched window.
        w->cmdViewData_Click();
        QCOMPARE(gCalls, QStringList{QStringLiteral("frmDataView.LoadForm(%1,%2,0)").arg(twin).arg(twinYear)});

        // A tunnel removed behind the window's back: logged, and nothing changes.
        gConn.exec(QStringLiteral("DELETE FROM Tunnels WHERE TunnelID = ?"), {m_east});
        // This records the button state before clicking a year of the deleted tunnel. The failed
        // lookup must leave the state, and TunnelID(), exactly as they were.
        const QString before = Buttons(w);
        click(w, Y(m_e2005));
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error selecting tunnel")});
        // The error is also appended to err.log in the install, prefixed with the window's name.
        QVERIFY(m_install->read(QStringLiteral("err.log")).contains("frmInspectionPd-Error selecting tunnel"));
        QCOMPARE(frmInspectionPd::TunnelID(), twin);
        QCOMPARE(Buttons(w), before);
    }

    void commandsOfMissingWindowsStayDisabled()
    {
        // The rating on 2007 would normally enable report and post on that year.
        makeSystem();
        DbSaveRating(m_h2007, DbAddPanel(m_harbour, QStringLiteral("P")), 1, QStringLiteral("5"));
        // With the fakes unregistered, the data-input, data-view, report, viewer and system
        // windows cannot be made, so their buttons stay off. Post and Add stay on because their
        // windows do not depend on these fakes.
        RegisterFakes(false);
        auto* w = open();
        click(w, Y(m_h2007));
        QCOMPARE(Buttons(w), QStringLiteral("AivrPsC"));
        // Whoever enables them by name, they stay off.
        w->cmdReport->setEnabled(true);
        w->cmdViewData->setEnabled(true);
        QCOMPARE(Buttons(w), QStringLiteral("AivrPsC"));
    }

    // ------------------------------------------------------------ launchers

    void inputDataOpensRatingEntryForTheYear()
    {
        // On a tunnel node the input command asks for a year, with the command's name as the
        // title, and opens nothing.
        makeSystem();
        auto* w = open();
        click(w, T(m_harbour));
        w->cmdInput_Click();
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Please select a year."));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Input Ratings Data"));
        QVERIFY(gCalls.isEmpty());

        click(w, Y(m_h2001));
        // Going through the button's click() rather than the slot checks that the button is wired
        // to the handler. The first data-entry window is found among LoadedForms() by its name.
        w->cmdInput->click();
        QWidget* entry = nullptr;
        for (QWidget* f : LoadedForms())
            if (f->objectName() == QLatin1String("frmDataInput"))
                entry = f;
        QVERIFY(entry && entry->isVisible());
        click(w, Y(m_h2007));
        w->cmdInput->click();
        // Opening data entry for 2007 unloads the 2001 window first, so the second command leaves
        // exactly one frmDataInput. The recorded calls show both years, in order.
        QTest::qWait(1);
        int open = 0;
        for (QWidget* f : LoadedForms())
            open += f->objectName() == QLatin1String("frmDataInput");
        QCOMPARE(open, 1);  // the earlier one was unloaded first
        QCOMPARE(gCalls, (QStringList{QStringLiteral("frmDataInput.LoadForm(2001,%1)").arg(m_harbour),
                                      QStringLiteral("frmDataInput.LoadForm(2007,%1)").arg(m_harbour)}));
    }

    void launchersOnATunnelAskForAYear_data()
    {
        // Each row is a command that needs a year, with the title its "Please select a year."
        // message must carry.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::newRow("input") << "cmdInput" << "Input Ratings Data";
        QTest::newRow("post") << "cmdPost" << "Post Ratings Data";
        QTest::newRow("report") << "cmdReport" << "Report Unposted Data";
    }
    void launchersOnATunnelAskForAYear()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        makeSystem();
        // A panel exists, so the refusal can only come from the missing year and not from the
        // tunnel having no data.
        DbAddPanel(m_harbour, QStringLiteral("P1"));
        auto* w = open();
        click(w, T(m_harbour));
        if (button == QLatin1String("cmdInput"))
            w->cmdInput_Click();
        else if (button == QLatin1String("cmdPost"))
            w->cmdPost_Click();
        else
            w->cmdReport_Click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Please select a year.")});
        QCOMPARE(m_prompt->calls[0].title, title);
        QVERIFY(gCalls.isEmpty());
        // Neither the posting window nor any fake was opened, and the tree window stays visible.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPost")));
        QVERIFY(w->isVisible());
    }

    void placementIsKept()
    {
        makeSystem();
        auto* w = open();
        // The window is moved, unloaded and reopened. The new window must come back at the same
        // position, so placement is saved when the window closes.
        w->move(123, 77);
        const QPoint at = w->pos();
        w->Unload();
        QTest::qWait(1);
        auto* again = open();
        QCOMPARE(again->pos(), at);
    }

    void viewDataOnATunnelOpensItsFirstYear()
    {
        makeSystem();
        auto* w = open();
        // Canal has no year, so View Data on it has no period to open and asks for one.
        click(w, T(m_canal));
        w->cmdViewData_Click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Please select an inspection period.")});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("View Ratings Data"));
        QVERIFY(gCalls.isEmpty());
        click(w, T(m_harbour));
        // On a tunnel with years, View Data opens the earliest year and also selects that year's
        // node. For Harbour this is 2001, its first child.
        w->cmdViewData_Click();
        QCOMPARE(gCalls, QStringList{QStringLiteral("frmDataView.LoadForm(%1,%2,0)").arg(m_harbour).arg(m_h2001)});
        QCOMPARE(frmInspectionPd::NodeKey(w->tv->currentItem()), Y(m_h2001));
    }

    void reportUnpostedDataBuildsTheReportAndShowsTheViewer()
    {
        makeSystem();
        auto* w = open();
        click(w, Y(m_h2007));
        // A year whose tunnel has no panels has no data, so the report is refused before any
        // window is made.
        w->cmdReport_Click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("There is no data to report.")});
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Report Unposted Data"));
        QVERIFY(gCalls.isEmpty());

        DbAddPanel(m_harbour, QStringLiteral("P1"));
        // With a panel present, the report is built as "PreDataPost" for the selected tunnel and
        // period. The viewer is then told the same kind and run modally, and the three calls
        // arrive in that order.
        w->cmdReport_Click();
        QCOMPARE(gCalls, (QStringList{QStringLiteral("frmReport.CreateUnpostedDataRpt(%1,%2,PreDataPost)")
                                          .arg(m_harbour)
                                          .arg(m_h2007),
                                      QStringLiteral("frmReportViewer.GetReportType(PreDataPost)"),
                                      QStringLiteral("frmReportViewer.exec")}));
        // After an event-loop turn, the report window has been unloaded, so building a report
        // leaves nothing behind.
        QTest::qWait(1);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmReport")));  // no hidden window stays behind
    }

    void systemWizardUnloadsTheTreeAndOpensTheSetUpWindow()
    {
        makeSystem();
        auto* w = open();
        // QPointer becomes null when the window is destroyed. It is used to check that the System
        // command unloads the tree window while opening frmSystem.
        QPointer<QWidget> tree(w);
        w->cmdSystem->click();
        QTest::qWait(1);
        QVERIFY(!tree);
        QVERIFY(IsFormLoaded(QStringLiteral("frmSystem")));
    }

    void renamingATunnelIsRefused()
    {
        makeSystem();
        auto* w = open();
        QTreeWidgetItem* node = w->FindNode(T(m_east));
        // tv_AfterLabelEdit returns false to reject the edit. The label, the stored name and the
        // message show that a tunnel node cannot be renamed here.
        QVERIFY(!w->tv_AfterLabelEdit(node, QStringLiteral("West")));
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("You must change the tunnel names on the System screen.")});
        QCOMPARE(node->text(0), QStringLiteral("East"));
        QCOMPARE(DbGetTunnelName(m_east), QStringLiteral("East"));
    }

    // ------------------------------------------------------------ adding a year

    void theYearAnswerIsReadAsALeadingNumber_data()
    {
        // ReadYearAnswer reads only a leading number. For example, "2004abc" gives 2004, leading
        // blanks are skipped, and "2004.5" rounds half to even, to 2004. A number outside 1000 to
        // 9999, or no number at all, is Invalid. "0", an empty answer or only blanks is Silent,
        // which refusedAndSilentYearsChangeNothing shows raises no message.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("year");
        QTest::newRow("2004abc") << "2004abc" << int(YearAnswer::Year) << 2004;
        QTest::newRow("leading blanks") << "   2004" << int(YearAnswer::Year) << 2004;
        QTest::newRow("half to even") << "2004.5" << int(YearAnswer::Year) << 2004;
        QTest::newRow("20045") << "20045" << int(YearAnswer::Invalid) << 0;
        QTest::newRow("-500") << "-500" << int(YearAnswer::Invalid) << 0;
        QTest::newRow("999") << "999" << int(YearAnswer::Invalid) << 0;
        QTest::newRow("abc") << "abc" << int(YearAnswer::Invalid) << 0;
        QTest::newRow("0") << "0" << int(YearAnswer::Silent) << 0;
        QTest::newRow("empty") << "" << int(YearAnswer::Silent) << 0;
        QTest::newRow("blanks") << "   " << int(YearAnswer::Silent) << 0;
    }
    void theYearAnswerIsReadAsALeadingNumber()
    {
        QFETCH(QString, answer);
        QFETCH(int, kind);
        QFETCH(int, year);
        // The kind and year are compared as ints, so the enum values in the data rows match
        // YearAnswer's own.
        const YearAnswer y = ReadYearAnswer(answer);
        QCOMPARE(int(y.kind), kind);
        QCOMPARE(int(y.year), year);
    }

    void aYearGoesInAtItsPlace_data()
    {
        // Each row names a tunnel and the years expected once 2004 has been added. The new year
        // must go between, after, before, or in as the only child.
        QTest::addColumn<QString>("tunnel");
        QTest::addColumn<QStringList>("years");
        QTest::newRow("between") << "Harbour" << QStringList{"2001", "2004", "2007"};
        QTest::newRow("after") << "Only2001" << QStringList{"2001", "2004"};
        QTest::newRow("before") << "Only2007" << QStringList{"2004", "2007"};
        QTest::newRow("first") << "Canal" << QStringList{"2004"};
    }
    void aYearGoesInAtItsPlace()
    {
        QFETCH(QString, tunnel);
        QFETCH(QStringList, years);
        makeSystem();
        // These two extra tunnels, with one year each, give the after and before cases.
        FixturePeriod(FixtureTunnel(QStringLiteral("Only2001")), 2001);
        FixturePeriod(FixtureTunnel(QStringLiteral("Only2007")), 2007);
        auto* w = open();
        QTreeWidgetItem* node = nullptr;
        // The node is found by its label because the data rows know tunnel names but not their
        // ids. KeyNumber then gives the id that DbGetInspectionID needs.
        for (int i = 0; i < w->tv->topLevelItemCount(); ++i)
            if (w->tv->topLevelItem(i)->text(0) == tunnel)
                node = w->tv->topLevelItem(i);
        const qint32 tunnelId = frmInspectionPd::KeyNumber(node);
        click(w, frmInspectionPd::NodeKey(node));
        // The answers are queued in the order of the prompts: the year for the input box, then No
        // to copying sketches. The Canal row raises no sketch question, so its No is left unused.
        m_prompt->answerText(QStringLiteral("2004"));
        m_prompt->answer(MsgAnswer::No);  // no sketch copy
        w->cmdAddYear->click();

        QCOMPARE(m_prompt->calls[0].kind, PromptCall::Input);
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Enter an inspection year: "));
        QCOMPARE(m_prompt->calls[0].title, tunnel);
        // The input box offers the current calendar year as its default and uses the tunnel's name
        // as its title.
        QCOMPARE(m_prompt->calls[0].initial, QString::number(QDate::currentDate().year()));
        QCOMPARE(Children(node), years);
        const qint32 id = DbGetInspectionID(tunnelId, 2004);
        QVERIFY(id > 0);
        // The new year's node becomes current, so the caption switches to the delete form at once.
        QCOMPARE(frmInspectionPd::NodeKey(w->tv->currentItem()), Y(id));
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Delete Inspection Year"));
        QCOMPARE(Buttons(w), QStringLiteral("AIVRPSC"));
        // Adding a year makes the sketch, photo and video folders under <tunnel>/2004 in the data
        // folder.
        for (const char* sub : {"sketch", "photo", "video"})
            QVERIFY(QFileInfo(data(tunnel + QStringLiteral("/2004/") + QLatin1String(sub))).isDir());
        // The first year of a tunnel is not asked about sketches.
        QCOMPARE(m_prompt->count(PromptCall::Message), tunnel == QLatin1String("Canal") ? 0 : 1);
    }

    void refusedAndSilentYearsChangeNothing_data()
    {
        // A null QVariant row stands for cancelling the input box. The messages column is the
        // whole list of messages expected.
        QTest::addColumn<QVariant>("answer");  // null QVariant cancels
        QTest::addColumn<QStringList>("messages");
        const QStringList invalid{QStringLiteral("Invalid Year. Please enter a year between 1000 and 9999.")};
        QTest::newRow("20045") << QVariant(QStringLiteral("20045")) << invalid;
        QTest::newRow("abc") << QVariant(QStringLiteral("abc")) << invalid;
        QTest::newRow("0") << QVariant(QStringLiteral("0")) << QStringList();
        QTest::newRow("cancel") << QVariant() << QStringList();
        // " 2007" is read as 2007 after its blank and clashes with Harbour's existing year.
        QTest::newRow("existing")
            << QVariant(QStringLiteral(" 2007")) << QStringList{QStringLiteral("This year has already been entered.")};
    }
    void refusedAndSilentYearsChangeNothing()
    {
        QFETCH(QVariant, answer);
        QFETCH(QStringList, messages);
        makeSystem();
        auto* w = open();
        click(w, T(m_harbour));
        if (answer.isNull())
            m_prompt->answerCancel();
        else
            m_prompt->answerText(answer.toString());
        w->cmdAddYear_Click();
        QCOMPARE(m_prompt->messages(), messages);
        // All three periods from makeSystem() are still there, Harbour's children are unchanged,
        // and no Harbour folder was made. Every refusal therefore happens before any folder or row
        // is written.
        QCOMPARE(CountRows(QStringLiteral("InspectionPeriod")), 3);
        QCOMPARE(Children(w->FindNode(T(m_harbour))), (QStringList{QStringLiteral("2001"), QStringLiteral("2007")}));
        QVERIFY(!QFileInfo::exists(data(QStringLiteral("Harbour"))));
    }

    void aTunnelNameThatCannotBeAFolderGetsNoPeriod()
    {
        FixtureSystem();
        // A tunnel named ".." gives a path that cannot serve as its year folder. Adding 2004 fails
        // with the message shown and leaves neither an InspectionPeriod row nor a child node.
        const qint32 bad = FixtureTunnel(QStringLiteral(".."));
        auto* w = open();
        click(w, T(bad));
        m_prompt->answerText(QStringLiteral("2004"));
        w->cmdAddYear_Click();
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error removing Inspection Period")});
        QCOMPARE(CountRows(QStringLiteral("InspectionPeriod")), 0);
        QCOMPARE(w->FindNode(T(bad))->childCount(), 0);
    }

    void anEarlierYearCopiesTheLaterYearsSketches()
    {
        makeSystem();
        // The panel gets elements 1 to 3, so the copied sketch rows have elements to refer to.
        const qint32 panel = DbAddPanel(m_east, QStringLiteral("P1"));
        for (qint32 e : {1, 2, 3})
            DbAddPanelElement(panel, e);
        // s1 and s2 are field sketches of 2005. s1 carries an annotation and is posted, and both
        // of these must survive the copy. photo.jpg is not a sketch, so it is never copied.
        FixturePicture(panel, 1, m_e2005, QStringLiteral("s1.png"), true, QStringLiteral("crown's edge"), true);
        FixturePicture(panel, 2, m_e2005, QStringLiteral("s2.png"), true);
        FixturePicture(panel, 1, m_e2005, QStringLiteral("photo.jpg"), false, QStringLiteral("a photo"));
        const QString from = data(QStringLiteral("East/2005/sketch/"));
        WriteFile(from + QStringLiteral("s1.png"), "one");
        WriteFile(from + QStringLiteral("s2.png"), "two");
        // s1's modification time is set back 30 days, so the check below can show the copy keeps
        // the original time and does not take the copy time.
        const QDateTime old = QDateTime::currentDateTime().addDays(-30);
        {
            QFile f(from + QStringLiteral("s1.png"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // A file of the same name in the new folder is never replaced: other content sends the
        // copy to a free name, the same content is used as it is. One that cannot be copied
        // is reported.
        FixturePicture(panel, 3, m_e2005, QStringLiteral("s3.png"), true);
        // s3 has the same content as the copy already in 2003, so the existing file is used and
        // keeps the name s3.png. s2 differs from the "stale" file, so its copy gets the free name
        // "s2 (2).png" and the stale file is left alone.
        WriteFile(from + QStringLiteral("s3.png"), "three");
        const QString to = data(QStringLiteral("East/2003/sketch/"));
        WriteFile(to + QStringLiteral("s2.png"), "stale");
        WriteFile(to + QStringLiteral("s3.png"), "three");
        // blocked.png has no row and only a file. The folder named blocked.png.krv-copy in the new
        // sketch folder is in the way of that copy, so this one file fails.
        WriteFile(from + QStringLiteral("blocked.png"), "x");
        QDir().mkpath(to + QStringLiteral("blocked.png.krv-copy"));

        auto* w = open();
        click(w, T(m_east));
        // 2003 is earlier than East's only year, 2005, so the sketches offered come from the later
        // year. Yes answers the copy question.
        m_prompt->answerText(QStringLiteral("2003"));
        m_prompt->answer(MsgAnswer::Yes);
        w->cmdAddYear_Click();

        const QList<PromptCall>& calls = m_prompt->calls;
        // There are three prompts: the year's input box, the copy question with No as default, and
        // a Critical message naming blocked.png.
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[1].text, QStringLiteral("Do you want to copy the previous inspection's field sketches into "
                                               "this new inspection period?"));
        QCOMPARE(calls[1].title, QStringLiteral("Copy Sketches"));
        QCOMPARE(calls[1].defaultButton, MsgAnswer::No);
        QCOMPARE(calls[2].title, QStringLiteral("Error copying file blocked.png"));
        QCOMPARE(calls[2].icon, MsgIcon::Critical);
        QCOMPARE(m_install->read(QStringLiteral("Data/East/2003/sketch/s1.png")), QByteArray("one"));
        QCOMPARE(m_install->read(QStringLiteral("Data/East/2003/sketch/s2.png")), QByteArray("stale"));
        QCOMPARE(m_install->read(QStringLiteral("Data/East/2003/sketch/s2 (2).png")), QByteArray("two"));
        // This compares times in whole seconds, since file systems may keep finer times that the
        // copy need not match.
        QCOMPARE(QFileInfo(to + QStringLiteral("s1.png")).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        // Hidden files are listed too, so nothing besides the four sketches, such as a leftover of
        // the failed copy, stays in the folder.
        QCOMPARE(QDir(to).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"s1.png", "s2 (2).png", "s2.png", "s3.png"}));
        const qint32 id = DbGetInspectionID(m_east, 2003);
        // The rows for 2003 follow the files. s2's row points to "s2 (2).png", s1 keeps its
        // annotation and posted flag, the photo has no row, and blocked.png has none because it
        // never had one.
        QCOMPARE(Rows(QStringLiteral("SELECT PanelID, ElementID, ImagePath, FieldSketch, Annotation, Posted FROM "
                                     "ImagePaths WHERE InspectionID = ? ORDER BY ImagePath"),
                      {id}),
                 (QStringList{QStringLiteral("%1|1|s1.png|1|crown's edge|1").arg(panel),
                              QStringLiteral("%1|2|s2 (2).png|1||0").arg(panel),
                              QStringLiteral("%1|3|s3.png|1||0").arg(panel)}));
        // The 2005 period still has its four rows, three sketches and the photo, so the copy only
        // adds rows.
        QCOMPARE(CountRows(QStringLiteral("ImagePaths"), QStringLiteral("InspectionID = ?"), {m_e2005}), 4);
        // The video folder is made even though one sketch copy failed.
        QVERIFY(QFileInfo(data(QStringLiteral("East/2003/video"))).isDir());
    }

    // Where other users may write the year before's sketch folder, a link there (to a file of the user's that the
    // group may not read), a second name of such a file, or a pipe is passed by unread and told by name; the
    // sketch of its own is copied as before, and nothing waits. In a folder of the user's alone the user's own
    // link and second name (a sketch library, a "cp -al" restore) are the user's sketches and are copied with
    // their rows; a pipe never is, nor a row without its file.
    void theYearBeforesSketchesFollowNoLink_data()
    {
        // Only the mode of the 2005 sketch folder changes between the rows: writable by everyone,
        // or left as the user's own.
        QTest::addColumn<bool>("shared");
        QTest::newRow("others may write the folder") << true;
        QTest::newRow("the user's alone") << false;
    }
    void theYearBeforesSketchesFollowNoLink()
    {
        QFETCH(bool, shared);
        makeSystem();
        const qint32 panel = DbAddPanel(m_east, QStringLiteral("P1"));
        // There are four elements, one for each sketch row: a real file, a symbolic link, a hard
        // link and a pipe.
        for (qint32 e : {1, 2, 3, 4})
            DbAddPanelElement(panel, e);
        FixturePicture(panel, 1, m_e2005, QStringLiteral("s1.png"), true);
        FixturePicture(panel, 2, m_e2005, QStringLiteral("key.png"), true);
        FixturePicture(panel, 3, m_e2005, QStringLiteral("notes.png"), true);
        FixturePicture(panel, 4, m_e2005, QStringLiteral("wait.png"), true);
        const QString from = data(QStringLiteral("East/2005/sketch/"));
        WriteFile(from + QStringLiteral("s1.png"), "one");
        // Mode 0777 lets any user write the folder. This is the "shared" case, in which the links
        // are passed by.
        if (shared)
            QCOMPARE(::chmod(QFile::encodeName(from).constData(), 0777), 0);
        const QString home = m_install->file(QStringLiteral("home/.ssh"));
        QVERIFY(QDir().mkpath(home));
        QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
        WriteFile(home + QStringLiteral("/id_ed25519"), "a private key");
        WriteFile(home + QStringLiteral("/notes.txt"), "private notes");
        // key.png is a symbolic link to the key file, and notes.png is a second hard name of the
        // notes file. Both sit in the year-before sketch folder under sketch names that have rows.
        QVERIFY(QFile::link(home + QStringLiteral("/id_ed25519"), from + QStringLiteral("key.png")));
        QCOMPARE(::link(QFile::encodeName(home + QStringLiteral("/notes.txt")).constData(),
                        QFile::encodeName(from + QStringLiteral("notes.png")).constData()),
                 0);
        // A named pipe under a sketch name would block a reader that opens it for reading. The
        // copy must skip it without waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(from + QStringLiteral("wait.png")).constData(), 0666), 0);

        auto* w = open();
        click(w, T(m_east));
        m_prompt->answerText(QStringLiteral("2003"));
        m_prompt->answer(MsgAnswer::Yes);
        w->cmdAddYear_Click();

        const QString to = data(QStringLiteral("East/2003/sketch/"));
        // Shared, only s1.png is copied. Private, the user's own links are copied as well, and
        // key.png arrives as a regular file holding the key's content. The pipe is never copied in
        // either case.
        const QStringList copied = shared ? QStringList{QStringLiteral("s1.png")}
                                          : QStringList{QStringLiteral("key.png"), QStringLiteral("notes.png"),
                                                        QStringLiteral("s1.png")};
        // The new folder's full listing, links and special files included, must be exactly the
        // copied names, so nothing else was created there.
        QCOMPARE(QDir(to).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 copied);
        QCOMPARE(m_install->read(QStringLiteral("Data/East/2003/sketch/s1.png")), QByteArray("one"));
        if (!shared) {
            QCOMPARE(m_install->read(QStringLiteral("Data/East/2003/sketch/key.png")), QByteArray("a private key"));
            QVERIFY(!QFileInfo(to + QStringLiteral("key.png")).isSymLink());
        }
        // A row goes with its file only.
        QCOMPARE(Rows(QStringLiteral("SELECT ImagePath FROM ImagePaths WHERE InspectionID = ? ORDER BY ImagePath"),
                      {DbGetInspectionID(m_east, 2003)}),
                 copied);
        const QList<PromptCall>& calls = m_prompt->calls;
        // The third prompt reports the skipped entries under the "Copy Sketches" title. The pipe
        // is always listed, and the two links are listed only when the folder is shared.
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[2].title, QStringLiteral("Copy Sketches"));
        QCOMPARE(calls[2].text,
                 QStringLiteral("These entries of the previous inspection's sketch folder %1 were not copied: they are "
                                "no sketch file of their own, and another user of the folder may have put them there.\n"
                                "%2wait.png (not a file (a pipe, a device or a socket))\nReplace each by the sketch "
                                "file itself if it belongs to the inspection, or remove it.")
                     .arg(QDir::toNativeSeparators(GetSketchFolder(m_east, m_e2005)),
                          shared ? QStringLiteral("key.png (a link)\nnotes.png (a file with more than one name (a hard "
                                                  "link))\n")
                                 : QString()));
    }

    // The same with the site's users: member B links a file of member A's into the sketch folder;
    // A's copy of the year's sketches never reads it, and a file A picks in a dialog is read where
    // its link leads.
    void aMembersLinkLeaksNothingToTheGroup()
    {
        // This needs two real site accounts. When SiteUsers cannot provide them, the test is
        // skipped with its reason.
        SiteUsers users(2);
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        QTemporaryDir dir;
        // Mode 0755 lets both accounts pass through the temporary folder to the site folder and to
        // A's home.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString homeA = dir.filePath(QStringLiteral("a"));
        QVERIFY(QDir().mkpath(homeA + QStringLiteral("/.ssh")));
        const QString key = homeA + QStringLiteral("/.ssh/id_ed25519");
        WriteFile(key, "A's private key");
        // A owns the home, the .ssh folder and the key. With the modes below, only A can read the
        // key.
        for (const QString& p : {homeA, homeA + QStringLiteral("/.ssh"), key})
            QCOMPARE(::chown(QFile::encodeName(p).constData(), users.a().uid, users.a().gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(homeA).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(key).constData(), 0600), 0);
        const QString site = dir.filePath(QStringLiteral("Data"));
        const QString from = site + QStringLiteral("/North/2030/sketch");
        const QString to = site + QStringLiteral("/North/2031/sketch");
        QVERIFY(QDir().mkpath(from) && QDir().mkpath(to));
        WriteFile(from + QStringLiteral("/plan.png"), "B's sketch");
        // The site folder is handed to the shared group, so B can write into A's sketch folder.
        QVERIFY(users.giveToGroup(site));
        // B plants a symbolic link to A's key in the 2030 sketch folder. An empty result means the
        // link was made; any text is the reason it was not.
        const QString planted = users.runAs(users.b(), [&]() -> QString {
            return QFile::link(key, from + QStringLiteral("/id_ed25519")) ? QString() : QStringLiteral("no link");
        });
        QVERIFY2(planted.isEmpty(), qPrintable(planted));

        // This runs as A, the owner of the key. Problems are collected into one string and checked
        // after runAs returns, not inside the other account's run.
        const QString byA = users.runAs(users.a(), [&]() -> QString {
            QStringList passed;
            QStringList failed;
            CopySketchFiles(
                from, to, [&](const QString& name, const QString& why) { failed << name + QStringLiteral(": ") + why; },
                {}, nullptr, {}, &passed);
            QStringList wrong = failed;
            // Exactly one entry must be passed by, the link, described as "(a link)", and none may
            // fail.
            if (passed != QStringList{QStringLiteral("id_ed25519 (a link)")})
                wrong << QStringLiteral("passed by: ") + passed.join(QStringLiteral(", "));
            // A's own choice in a dialog (through the link) is read as before.
            const QString picked = homeA + QStringLiteral("/picked");
            QDir().mkdir(picked);
            // PlaceMediaFile is the path for a file A chooses in a dialog. It still follows the
            // link, so A's own choice of the key is read as before.
            if (!PlaceMediaFile(from + QStringLiteral("/id_ed25519"), picked).ok())
                wrong << QStringLiteral("a picked file through a link was not copied");
            return wrong.join(QLatin1Char('\n'));
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        // The new sketch folder ends up holding only B's real sketch.
        QCOMPARE(QDir(to).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("plan.png")});
    }

    // Member B puts a link in place of a folder on the way: the new year's folder or its sketch folder leads into
    // A's autostart folder, or the year before's sketch folder into A's ~/.ssh. A's program walks from the site's
    // folder down without following a link at any level: nothing is made or copied outside the site's folder, A's
    // key is not copied, and A is told which link was not followed.
    void aMembersLinkedFolderIsNeverEntered_data()
    {
        // Each row names the folder that B replaces with a link, and the folder in A's home the
        // link points to.
        QTest::addColumn<QString>("linked");  // the folder B replaces by a link
        QTest::addColumn<QString>("target");  // in A's home
        QTest::newRow("the new year folder") << QStringLiteral("North/2031") << QStringLiteral(".config/autostart");
        QTest::newRow("the new sketch folder") << QStringLiteral("North/2031/sketch") << QStringLiteral(".config/autostart");
        QTest::newRow("the year before's sketch folder") << QStringLiteral("North/2030/sketch") << QStringLiteral(".ssh");
    }
    void aMembersLinkedFolderIsNeverEntered()
    {
        QFETCH(QString, linked);
        QFETCH(QString, target);
        SiteUsers users(2);
        if (!users.ready())
            QSKIP(qPrintable(users.why()));
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString homeA = dir.filePath(QStringLiteral("a"));
        QVERIFY(QDir().mkpath(homeA + QStringLiteral("/.ssh")) && QDir().mkpath(homeA + QStringLiteral("/.config/autostart")));
        WriteFile(homeA + QStringLiteral("/.ssh/id_ed25519"), "A's private key");
        // The whole of A's home is handed to A with chown -R. Then .ssh and the key are made
        // private.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
                                                             QStringLiteral("%1:%2").arg(users.a().uid).arg(users.a().gid),
                                                             homeA}),
                 0);
        QCOMPARE(::chmod(QFile::encodeName(homeA + QStringLiteral("/.ssh")).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(homeA + QStringLiteral("/.ssh/id_ed25519")).constData(), 0600), 0);
        const QString site = dir.filePath(QStringLiteral("Data"));
        QVERIFY(QDir().mkpath(site + QStringLiteral("/North/2030/sketch")));
        WriteFile(site + QStringLiteral("/North/2030/sketch/plan.png"), "B's sketch");
        QVERIFY(users.giveToGroup(site));
        // As B, the 2031 folder is made, the folder of the row is removed if it is one, and a link
        // into A's home is put in its place.
        const QString planted = users.runAs(users.b(), [&]() -> QString {
            QDir().mkpath(site + QStringLiteral("/North/2031"));
            const QString at = site + QLatin1Char('/') + linked;
            if (QFileInfo(at).isDir() && !QDir(at).removeRecursively())
                return QStringLiteral("could not remove ") + at;
            return QFile::link(homeA + QLatin1Char('/') + target, at) ? QString() : QStringLiteral("no link");
        });
        QVERIFY2(planted.isEmpty(), qPrintable(planted));

        const QString byA = users.runAs(users.a(), [&]() -> QString {
            QStringList wrong;
            const QString to = site + QStringLiteral("/North/2031/sketch");
            QString problem;
            // When the new year's folder or its sketch folder is a link, MakeFolderTree must throw
            // a KrvError naming the link. When only the year-before folder is linked, making the
            // target succeeds.
            try {
                MakeFolderTree(to);
                if (linked != QLatin1String("North/2030/sketch"))
                    wrong << QStringLiteral("the sketch folder was made through the link");
            } catch (const KrvError& e) {
                problem = e.description();
            }
            // For the two target rows, the message must contain the linked path in native form, so
            // A learns which link was not followed.
            if (linked != QLatin1String("North/2030/sketch") &&
                !problem.contains(QDir::toNativeSeparators(site + QLatin1Char('/') + linked)))
                wrong << QStringLiteral("not told of the link: ") + problem;
            QStringList passed;
            QString folderProblem;
            // In every row nothing is copied. The target leads through a link in two rows and the
            // source in the third. The folder problem must name the linked path.
            const int copied = CopySketchFiles(site + QStringLiteral("/North/2030/sketch"), to,
                                               [&](const QString& n, const QString& why) { wrong << n + QStringLiteral(": ") + why; },
                                               {}, nullptr, {}, &passed, &folderProblem);
            if (copied != 0)
                wrong << QStringLiteral("%1 files copied").arg(copied);
            if (!folderProblem.contains(QDir::toNativeSeparators(site + QLatin1Char('/') + linked)))
                wrong << QStringLiteral("the copy did not name the link: ") + folderProblem;
            return wrong.join(QLatin1Char('\n'));
        });
        QVERIFY2(byA.isEmpty(), qPrintable(byA));
        // Nothing outside the site's folder changed; A's key went nowhere.
        QCOMPARE(QDir(homeA + QStringLiteral("/.config/autostart")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(homeA + QStringLiteral("/.ssh")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("id_ed25519")});
        // This walks the whole site folder and fails on any entry named like the key, so no copy
        // of it landed anywhere under the site.
        QDirIterator all(site, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString entry = all.next();
            QVERIFY2(!QFileInfo(entry).fileName().startsWith(QLatin1String("id_ed25519")), qPrintable(entry));
        }
    }

    void nothingChangesTheTreeWhileSketchesAreCopied()
    {
        makeSystem();
        // A file in the 2005 sketch folder, and a folder in its way in the 2003 one, make the copy
        // raise an error message while it is still running.
        WriteFile(data(QStringLiteral("East/2005/sketch/blocked.png")), "x");
        QDir().mkpath(data(QStringLiteral("East/2003/sketch/blocked.png.krv-copy")));
        auto* w = open();
        click(w, T(m_east));
        bool busy = false;
        bool closed = true;
        int callsDuring = 0;
        // Only the copy's error message is handled here, and every other prompt falls through with
        // an empty answer. The handler returns Ok only after trying a delete, an add and a close
        // from inside the copy.
        m_prompt->handler = [&](const PromptCall& call) -> QVariant {
            if (!call.title.startsWith(QLatin1String("Error copying file")))
                return {};
            // The copy's message comes while the copy runs: commands that change the tree wait.
            busy = w->Busy();
            // The count of prompts made during those tries must be zero, so none of them even
            // asked a question.
            callsDuring = m_prompt->calls.size();
            w->tv->setCurrentItem(w->FindNode(Y(m_e2005)));
            w->tv_DeleteKey();
            w->cmdAddYear_Click();
            closed = w->close();
            callsDuring = m_prompt->calls.size() - callsDuring;
            return int(MsgAnswer::Ok);
        };
        m_prompt->answerText(QStringLiteral("2003"));
        m_prompt->answer(MsgAnswer::Yes);
        w->cmdAddYear_Click();
        // The window reported busy during the copy and refused to close. East's 2005 node was not
        // deleted, and busy is cleared once the add returns.
        QVERIFY(busy);
        QVERIFY(!closed);
        QCOMPARE(callsDuring, 0);
        QVERIFY(w->FindNode(Y(m_e2005)));
        QVERIFY(!w->Busy());
    }

    void aFailedSketchRowCopyKeepsNoneOfTheRows()
    {
        makeSystem();
        const qint32 panel = DbAddPanel(m_east, QStringLiteral("P1"));
        DbAddPanelElement(panel, 1);
        DbAddPanelElement(panel, 2);
        FixturePicture(panel, 1, m_e2005, QStringLiteral("s1.png"), true);
        FixturePicture(panel, 2, m_e2005, QStringLiteral("s2.png"), true);
        WriteFile(data(QStringLiteral("East/2005/sketch/s1.png")), "one");
        WriteFile(data(QStringLiteral("East/2005/sketch/s2.png")), "two");
        // FailWhen makes the database reject inserting the ImagePaths row for s2.png, the second
        // of the two sketch rows.
        FailWhen(QStringLiteral("second"), QStringLiteral("INSERT"), QStringLiteral("ImagePaths"),
                 QStringLiteral("NEW.ImagePath = 's2.png'"));
        auto* w = open();
        click(w, T(m_east));
        m_prompt->answerText(QStringLiteral("2006"));
        m_prompt->answer(MsgAnswer::Yes);
        w->cmdAddYear_Click();
        // The message shows the row copy failed. The period then has no ImagePaths rows at all, so
        // the s1 row inserted before the failure was not kept.
        QCOMPARE(m_prompt->messages().last(), QStringLiteral("Error adding previous field sketch database records."));
        QCOMPARE(CountRows(QStringLiteral("ImagePaths"), QStringLiteral("InspectionID = ?"),
                           {DbGetInspectionID(m_east, 2006)}),
                 0);
        // The new year and its folders remain even though its sketch rows failed.
        QVERIFY(QFileInfo(data(QStringLiteral("East/2006/photo"))).isDir());
    }

    // Another program adds the same year, or removes the tunnel, while the year's input box is
    // open: no second period, none for no tunnel, and the user is told.
    void addingAYearOverAnotherUsersChange_data()
    {
        // Each row gives the other program's SQL, with %1 replaced by Harbour's id, the message
        // the user must see, and whether Harbour's node remains.
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("tunnelShown");
        QTest::newRow("the same year added") << "INSERT INTO InspectionPeriod (TunnelID, InspectionYear) VALUES (%1, 2004)"
                                             << "This year has already been entered." << true;
        QTest::newRow("the tunnel removed")
            << "DELETE FROM Tunnels WHERE TunnelID = %1"
            << "The tunnel Harbour was removed by another user; nothing was saved for it." << false;
    }
    void addingAYearOverAnotherUsersChange()
    {
        QFETCH(QString, other);
        QFETCH(QString, message);
        QFETCH(bool, tunnelShown);
        makeSystem();
        auto* w = open();
        click(w, T(m_harbour));
        // shellError starts as non-empty, so a handler that never ran also fails the check below.
        QString shellError = QStringLiteral("not asked");
        // Only the year's input box is answered here. Before returning "2004", another process
        // changes the database, so the change lands while the box is open.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.kind != PromptCall::Input)
                return {};
            shellError = RunSqliteShell(m_install->dbPath(), other.arg(m_harbour));
            return QStringLiteral("2004");
        };
        w->cmdAddYear_Click();
        QCOMPARE(shellError, QString());
        QCOMPARE(m_prompt->messages(), QStringList{message});
        // The same-year row leaves only the other program's 2004 period. The removed-tunnel row
        // leaves none, and Harbour's node is taken out of the tree.
        QCOMPARE(CountRows(QStringLiteral("InspectionPeriod"), QStringLiteral("InspectionYear = 2004")), tunnelShown ? 1 : 0);
        QCOMPARE(bool(w->FindNode(T(m_harbour))), tunnelShown);
        if (tunnelShown)
            QCOMPARE(Children(w->FindNode(T(m_harbour))), (QStringList{QStringLiteral("2001"), QStringLiteral("2007")}));
        // No 2004 folder is made under Harbour in either case, so the change is caught before
        // folders are created.
        QVERIFY(!QFileInfo::exists(data(QStringLiteral("Harbour/2004"))));
    }

    // Another program removes a panel, a panel's element or the new period while "copy the
    // sketches?" is open: no sketch row is copied for what is gone, the rest are, and the user
    // is told.
    void copyingSketchesOverAnotherUsersRemoval_data()
    {
        // Each row gives the other program's deletion, the sketch rows expected to be copied for
        // any period but 2005, and the one message that follows the copy question.
        QTest::addColumn<QString>("other");
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<QString>("told");
        QTest::newRow("a panel removed") << "DELETE FROM Panels WHERE PanelName = 'P1'" << QStringList{"s2.png"}
                                         << "The panel P1 was removed by another user; nothing was saved for it.";
        QTest::newRow("a panel's element removed")
            << "DELETE FROM PanelElements WHERE ElementID = 1 AND PanelID IN (SELECT PanelID FROM Panels WHERE "
               "PanelName = 'P1')"
            << QStringList{"s2.png"} << "The element Lining of panel P1 was removed by another user; nothing was saved for it.";
        QTest::newRow("the new period removed") << "DELETE FROM InspectionPeriod WHERE InspectionYear = 2003"
                                                << QStringList{}
                                                << "The inspection period 2003 was removed by another user; nothing "
                                                   "was saved for it.";
    }
    void copyingSketchesOverAnotherUsersRemoval()
    {
        QFETCH(QString, other);
        QFETCH(QStringList, copied);
        QFETCH(QString, told);
        makeSystem();
        // Element 1 is named "Lining", and the removal message must use that name.
        FixtureElement(1, QStringLiteral("Lining"));
        const qint32 p1 = DbAddPanel(m_east, QStringLiteral("P1"));
        const qint32 p2 = DbAddPanel(m_east, QStringLiteral("P2"));
        // P1 holds s1.png and P2 holds s2.png. Each has element 1, a sketch row on 2005 and a file
        // in the 2005 sketch folder.
        for (qint32 p : {p1, p2}) {
            DbAddPanelElement(p, 1);
            FixturePicture(p, 1, m_e2005, QStringLiteral("s%1.png").arg(p == p1 ? 1 : 2), true);
            WriteFile(data(QStringLiteral("East/2005/sketch/s%1.png").arg(p == p1 ? 1 : 2)), "s");
        }
        auto* w = open();
        click(w, T(m_east));
        QString shellError = QStringLiteral("not asked");
        // The deletion runs while the copy question is open, and then Yes is returned, so the copy
        // starts after the other program's change.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.title != QLatin1String("Copy Sketches"))
                return {};
            shellError = RunSqliteShell(m_install->dbPath(), other);
            return int(MsgAnswer::Yes);
        };
        m_prompt->answerText(QStringLiteral("2003"));
        w->cmdAddYear_Click();
        QCOMPARE(shellError, QString());
        // The first message is the copy question itself, so dropping it leaves only what the user
        // was told about the removal.
        QCOMPARE(m_prompt->messages().mid(1), QStringList{told});
        // NOT IN (2005's id) selects rows of any other period. This also shows that nothing went
        // to a wrong period when the new one was removed.
        QCOMPARE(Rows(QStringLiteral("SELECT ImagePath FROM ImagePaths WHERE InspectionID NOT IN (?) ORDER BY ImagePath"),
                      {m_e2005}),
                 copied);
    }

    // ------------------------------------------------------------ deleting

    void deletingAYearAsksAndRemovesFoldersOnRequest_data()
    {
        // The answers are given in the order they are asked. The row names show a confirmation
        // first, a question about the year's ratings second, and the folder question last. The
        // test checks that the number of calls equals the number of answers, so asking stops at
        // the first No.
        QTest::addColumn<QList<int>>("answers");  // MsgAnswer values in order
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("foldersGone");
        const int yes = int(MsgAnswer::Yes), no = int(MsgAnswer::No);
        QTest::newRow("no") << QList<int>{no} << false << false;
        QTest::newRow("ratings: no") << QList<int>{yes, no} << false << false;
        QTest::newRow("folders kept") << QList<int>{yes, yes, yes, no} << true << false;
        QTest::newRow("folders removed") << QList<int>{yes, yes, yes, yes} << true << true;
    }
    void deletingAYearAsksAndRemovesFoldersOnRequest()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, deleted);
        QFETCH(bool, foldersGone);
        makeSystem();
        const qint32 panel = DbAddPanel(m_harbour, QStringLiteral("P1"));
        // The rating and the photo row on 2007 are data that the deletion must ask about. The
        // files below make 2007's folder tree non-empty, including a nested sketch folder.
        DbSaveRating(m_h2007, panel, 1, QStringLiteral("5"));
        FixturePicture(panel, 1, m_h2007, QStringLiteral("p.jpg"), false);
        WriteFile(data(QStringLiteral("Harbour/2007/photo/p.jpg")), "p");
        WriteFile(data(QStringLiteral("Harbour/2007/sketch/nested/s.png")), "s");
        QDir().mkpath(data(QStringLiteral("Harbour/2007/video")));
        // 2001's photo must survive every row, so only the deleted year's folder is touched.
        WriteFile(data(QStringLiteral("Harbour/2001/photo/keep.jpg")), "k");
        for (int a : answers)
            m_prompt->answer(MsgAnswer(a));
        auto* w = open();
        click(w, Y(m_h2007));
        w->cmdAddYear->click();

        // Both the confirmation and the folder question default to No.
        QCOMPARE(m_prompt->calls[0].text, QStringLiteral("Are you sure you want to delete the selected Inspection Year?"));
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Delete Inspection Year"));
        QCOMPARE(m_prompt->calls[0].defaultButton, MsgAnswer::No);
        QCOMPARE(m_prompt->calls.size(), answers.size());
        if (answers.size() == 4) {
            // The folder question names the year's folder in native separators and warns that its
            // whole contents go.
            const QString folder = QDir::toNativeSeparators(data(QStringLiteral("Harbour/2007")));
            QCOMPARE(m_prompt->calls[3].text, QStringLiteral("Do you also want to delete the directory structure for "
                                                             "this Inspection Year? This will delete ")
                                                  + folder + QStringLiteral(" and all of its contents."));
            QCOMPARE(m_prompt->calls[3].title, QStringLiteral("Delete Inspection Year Directory"));
            QCOMPARE(m_prompt->calls[3].defaultButton, MsgAnswer::No);
        }
        QCOMPARE(CountRows(QStringLiteral("InspectionPeriod"), QStringLiteral("InspectionID = ?"), {m_h2007}),
                 deleted ? 0 : 1);
        QCOMPARE(w->FindNode(Y(m_h2007)) == nullptr, deleted);
        QCOMPARE(QFileInfo::exists(data(QStringLiteral("Harbour/2007"))), !foldersGone);
        QVERIFY(QFileInfo::exists(data(QStringLiteral("Harbour/2001/photo/keep.jpg"))));
        if (deleted) {
            // The buttons follow the node the tree selected instead.
            QCOMPARE(frmInspectionPd::NodeKey(w->tv->currentItem()), Y(m_h2001));
            QCOMPARE(Buttons(w), QStringLiteral("AIVrpSC"));
        }
    }

    void deletingTheLastYearLeavesTheTunnelSelected()
    {
        // East's only year is deleted with Yes and No queued.
        makeSystem();
        auto* w = open();
        click(w, Y(m_e2005));
        m_prompt->answer(MsgAnswer::Yes);
        m_prompt->answer(MsgAnswer::No);
        w->cmdAddYear_Click();
        // With no year left, the selection falls back to the tunnel, and the caption and buttons
        // are the tunnel's.
        QCOMPARE(frmInspectionPd::NodeKey(w->tv->currentItem()), T(m_east));
        QCOMPARE(w->cmdAddYear->text(), QStringLiteral("Add Inspection Year"));
        QCOMPARE(Buttons(w), QStringLiteral("AivrpSC"));
    }

    void theDeleteKeyNeverTouchesFolders()
    {
        makeSystem();
        // East/2005 has a photo folder, so it can be checked to stay after the key deletes the
        // year.
        QDir().mkpath(data(QStringLiteral("East/2005/photo")));
        auto* w = open();
        click(w, Y(m_e2005));
        m_prompt->answer(MsgAnswer::Yes);
        w->tv->setFocus();
        // The Delete key asks only the confirmation. The year's row and node go, but the folder
        // question is never raised, so the folders stay.
        QTest::keyClick(w->tv, Qt::Key_Delete);
        QCOMPARE(m_prompt->calls.size(), 1);
        QCOMPARE(m_prompt->calls[0].title, QStringLiteral("Delete Inspection Year"));
        QVERIFY(!w->FindNode(Y(m_e2005)));
        QCOMPARE(CountRows(QStringLiteral("InspectionPeriod"), QStringLiteral("InspectionID = ?"), {m_e2005}), 0);
        QVERIFY(QFileInfo(data(QStringLiteral("East/2005/photo"))).isDir());
    }

    void theDeleteKeyOnATunnelNeedsTheWizardRight_data()
    {
        QTest::addColumn<bool>("wizard");
        QTest::newRow("wizard") << true;
        QTest::newRow("data entry") << false;
    }
    // On a tunnel node, the Delete key offers to remove the tunnel only with the wizard right.
    // Without it, nothing is asked and the node stays.
    void theDeleteKeyOnATunnelNeedsTheWizardRight()
    {
        QFETCH(bool, wizard);
        makeSystem();
        gIsWizard = wizard;
        auto* w = open();
        click(w, T(m_canal));
        m_prompt->answer(MsgAnswer::Yes);
        QTest::keyClick(w->tv, Qt::Key_Delete);
        if (wizard) {
            QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Are you sure you want to remove Canal?")});
            QVERIFY(!w->FindNode(T(m_canal)));
            // An empty name from DbGetTunnelName shows the tunnel's row is gone.
            QCOMPARE(DbGetTunnelName(m_canal), QString());
        } else {
            QVERIFY(m_prompt->calls.isEmpty());
            QVERIFY(w->FindNode(T(m_canal)));
        }
    }

    void aYearFolderIsRemovedOnlyInsideTheDataPath()
    {
        // RemoveYearFolder returns the paths it could not or would not remove. An empty list means
        // success or nothing to do.
        const QString dataPath = m_install->file(QStringLiteral("Data/"));
        const QString outside = m_install->file(QStringLiteral("Elsewhere"));
        WriteFile(outside + QStringLiteral("/precious.txt"), "keep");
        WriteFile(dataPath + QStringLiteral("T/2001/photo/a.jpg"), "a");
        // One link inside the year folder and one link standing as a whole year folder both lead
        // to a folder outside the data path.
        QVERIFY(QFile::link(outside, dataPath + QStringLiteral("T/2001/photo/link")));
        QVERIFY(QFile::link(outside, dataPath + QStringLiteral("T/1999")));

        // Not a year folder of a tunnel: refused, nothing removed.
        QCOMPARE(RemoveYearFolder(dataPath + QStringLiteral("T"), dataPath), QStringList{dataPath + QStringLiteral("T")});
        QCOMPARE(RemoveYearFolder(outside, dataPath), QStringList{outside});
        QCOMPARE(RemoveYearFolder(dataPath + QStringLiteral("T/2001/../../../Elsewhere"), dataPath).size(), 1);
        // A year folder that is a link is not followed.
        QCOMPARE(RemoveYearFolder(dataPath + QStringLiteral("T/1999"), dataPath),
                 QStringList{dataPath + QStringLiteral("T/1999")});
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
        // A missing folder is nothing to do; a real one goes, links inside removed as links.
        QCOMPARE(RemoveYearFolder(dataPath + QStringLiteral("T/1800"), dataPath), QStringList());
        // The real 2001 folder is removed completely. Its inner link is removed as a link, so the
        // file behind it stays.
        QCOMPARE(RemoveYearFolder(dataPath + QStringLiteral("T/2001"), dataPath), QStringList());
        QVERIFY(!QFileInfo::exists(dataPath + QStringLiteral("T/2001")));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
    }

    // A member of the site swaps a folder inside the year folder, or the year folder itself, with a
    // link to a folder of the member's choosing, again and again, while the year folder is removed:
    // the removal never enters the link, so nothing of the chosen folder goes.
    void aFolderSwappedForALinkDuringTheRemovalIsNeverEntered_data()
    {
        // Each row names the folder that a second thread keeps swapping with a link to the chosen
        // folder.
        QTest::addColumn<QString>("at");
        QTest::newRow("a folder inside") << QStringLiteral("T/2001/photo");
        QTest::newRow("the year folder") << QStringLiteral("T/2001");
    }
    void aFolderSwappedForALinkDuringTheRemovalIsNeverEntered()
    {
        QFETCH(QString, at);
        const QString dataPath = m_install->file(QStringLiteral("Data/"));
        const QString chosen = m_install->file(QStringLiteral("Chosen"));
        // The chosen folder starts with 50 files, and every round checks that all 50 remain.
        for (int i = 0; i < 50; ++i)
            WriteFile(chosen + QStringLiteral("/keep%1.txt").arg(i), "keep");
        const QString real = dataPath + at;
        const QString swap = real + QStringLiteral("-swap");
        const QByteArray a = QFile::encodeName(real), b = QFile::encodeName(swap);
        int swaps = 0;
        // There are 30 rounds, each refilling 50 photos and 50 sketches. This gives the removal
        // enough entries to work through while the swaps race it.
        for (int round = 0; round < 30; ++round) {
            for (int i = 0; i < 50; ++i) {
                WriteFile(dataPath + QStringLiteral("T/2001/photo/p%1.jpg").arg(i), "p");
                WriteFile(dataPath + QStringLiteral("T/2001/sketch/s%1.png").arg(i), "s");
            }
            QFile::remove(swap);
            QVERIFY(QFile::link(chosen, swap));
            std::atomic<bool> stop{false};
            std::atomic<int> done{0};
            // renameat2 with RENAME_EXCHANGE, a Linux call, swaps the two names in one step. The
            // real folder and the link change places over and over, and each success is counted.
            std::thread member([&] {
                while (!stop)
                    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                        ++done;
            });
            // The removal runs while the swapping thread is active. The thread is stopped and
            // joined only after it returns.
            RemoveYearFolder(dataPath + QStringLiteral("T/2001"), dataPath);
            stop = true;
            member.join();
            swaps += done;
            QCOMPARE(QDir(chosen).entryList(QDir::Files).size(), 50);
            // What the removal left (a folder it was refused) goes before the next round.
            QFile::remove(swap);
            QFile::remove(real);
            QDir(dataPath + QStringLiteral("T/2001")).removeRecursively();
            QDir(swap).removeRecursively();
        }
        // At least one swap must have happened, or the test proved nothing about the race.
        QVERIFY(swaps > 0);
    }

    void whatCannotBeRemovedIsReported()
    {
        makeSystem();
        const QString outside = m_install->file(QStringLiteral("Elsewhere"));
        WriteFile(outside + QStringLiteral("/precious.txt"), "keep");
        QDir().mkpath(data(QStringLiteral("East")));
        // East's 2005 year folder is a link to a folder outside the data path.
        QVERIFY(QFile::link(outside, data(QStringLiteral("East/2005"))));
        auto* w = open();
        click(w, Y(m_e2005));
        for (int i = 0; i < 2; ++i)
            m_prompt->answer(MsgAnswer::Yes);
        // Both the confirmation and the folder question are answered Yes. A third prompt lists the
        // linked folder as not removed, the period is still deleted, and the outside file stays.
        w->cmdAddYear_Click();
        QCOMPARE(m_prompt->calls.size(), 3);
        QCOMPARE(m_prompt->calls[2].text, QStringLiteral("These files and folders could not be removed:\n")
                                              + QDir::toNativeSeparators(data(QStringLiteral("East/2005"))));
        QVERIFY(!w->FindNode(Y(m_e2005)));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
    }

    // ------------------------------------------------------------ renaming a year

    void renamingAYearMovesItsFolderAndKeepsTheOrder()
    {
        // 2001 has a photo, so the folder move can be checked.
        makeSystem();
        WriteFile(data(QStringLiteral("Harbour/2001/photo/a.jpg")), "a");
        auto* w = open();
        QTreeWidgetItem* node = w->FindNode(Y(m_h2001));
        // tv_AfterLabelEdit is called directly and accepts the edit. It stores 2009 and renames
        // the folder, with its contents, from 2001 to 2009.
        QVERIFY(w->tv_AfterLabelEdit(node, QStringLiteral("2009")));
        QCOMPARE(DbGetInspectionYear(m_h2001), 2009);
        QVERIFY(QFileInfo::exists(data(QStringLiteral("Harbour/2009/photo/a.jpg"))));
        QVERIFY(!QFileInfo::exists(data(QStringLiteral("Harbour/2001"))));
        // The label is set here as an accepted edit would set it. The children then come back as
        // 2007, 2009, so the renamed year is re-sorted.
        node->setText(0, QStringLiteral("2009"));
        QCOMPARE(Children(w->FindNode(T(m_harbour))), (QStringList{QStringLiteral("2007"), QStringLiteral("2009")}));
        QVERIFY(m_prompt->calls.isEmpty());
    }

    void aRenameThatBreaksTheRulesIsCancelled_data()
    {
        // Each row gives the typed text, whether a 2003 folder exists already, and a part of the
        // single message expected.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("clash");  // the new year's folder exists already
        QTest::addColumn<QString>("message");
        QTest::newRow("out of range") << "20001" << false << "Invalid Year. Please enter a year between 1000 and 9999.";
        QTest::newRow("no number") << "abc" << false << "Invalid Year. Please enter a year between 1000 and 9999.";
        QTest::newRow("duplicate") << "2007" << false << "This year has already been entered.";
        QTest::newRow("folder taken") << "2003" << true << "already exists";
    }
    void aRenameThatBreaksTheRulesIsCancelled()
    {
        QFETCH(QString, text);
        QFETCH(bool, clash);
        QFETCH(QString, message);
        makeSystem();
        WriteFile(data(QStringLiteral("Harbour/2001/photo/a.jpg")), "a");
        if (clash)
            QDir().mkpath(data(QStringLiteral("Harbour/2003")));
        auto* w = open();
        // Every rejected rename returns false and raises exactly one message. The stored year and
        // 2001's photo stay where they were.
        QVERIFY(!w->tv_AfterLabelEdit(w->FindNode(Y(m_h2001)), text));
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY2(m_prompt->messages()[0].contains(message), qPrintable(m_prompt->messages()[0]));
        QCOMPARE(DbGetInspectionYear(m_h2001), 2001);
        QVERIFY(QFileInfo::exists(data(QStringLiteral("Harbour/2001/photo/a.jpg"))));
    }

    // Another program changed the year (moving its folder, as its window does), removed the
    // period, or took the new year while the question was open: the rename asks, writes nothing
    // into what is gone, and moves no folder it does not rename the year of.
    void renamingAYearOverAnotherUsersChange_data()
    {
        // The other program's SQL runs right after the window opens. whileAsked runs only while
        // the YesNoCancel question is open. In the year column, 0 means no period is left, and the
        // node column is the label afterwards.
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("whileAsked");  // run while the question is open
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("year");  // stored afterwards; 0: no period
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("node");  // its text afterwards, "" when it is gone
        const QString changed = "UPDATE InspectionPeriod SET InspectionYear = 2003 WHERE InspectionID = %1";
        const QString asked =
            "The year of the inspection period 2001 was changed after you opened it (by another user or a synchronisation): it is now 2003, "
            "yours is 2009. Replace it with yours?";
        // Yes replaces the other user's 2003 with 2009. No keeps 2003 and shows it. Cancel keeps
        // 2003 in the database but leaves the label at 2001.
        QTest::newRow("changed, yes") << changed << "" << int(MsgAnswer::Yes) << 2009 << QStringList{asked} << "2009";
        QTest::newRow("changed, no") << changed << "" << int(MsgAnswer::No) << 2003 << QStringList{asked} << "2003";
        QTest::newRow("changed, cancel") << changed << "" << int(MsgAnswer::Cancel) << 2003 << QStringList{asked}
                                         << "2001";
        // A second period taking 2009 during the question turns Yes into "already entered". The
        // year stays 2003.
        QTest::newRow("year taken while asked")
            << changed << "INSERT INTO InspectionPeriod (TunnelID, InspectionYear) SELECT TunnelID, 2009 FROM "
                          "InspectionPeriod WHERE InspectionID = %1"
            << int(MsgAnswer::Yes) << 2003 << QStringList{asked, "This year has already been entered."} << "2001";
        QTest::newRow("period removed")
            << "DELETE FROM InspectionPeriod WHERE InspectionID = %1" << "" << 0 << 0
            << QStringList{"The inspection period 2001 was removed by another user; nothing was saved for it."} << "";
    }
    void renamingAYearOverAnotherUsersChange()
    {
        QFETCH(QString, other);
        QFETCH(QString, whileAsked);
        QFETCH(int, answer);
        QFETCH(int, year);
        QFETCH(QStringList, messages);
        QFETCH(QString, node);
        makeSystem();
        WriteFile(data(QStringLiteral("Harbour/2001/photo/a.jpg")), "a");
        auto* w = open();
        QCOMPARE(RunSqliteShell(m_install->dbPath(), other.arg(m_h2001)), QString());
        // When the other program changed the year, its folder is moved to 2003 as that program's
        // window would do.
        if (year && year != 2001)
            QVERIFY(QDir(data(QStringLiteral("Harbour"))).rename(QStringLiteral("2001"), QStringLiteral("2003")));
        QString shellError;
        // Only the YesNoCancel question is answered from the row. Other prompts fall through with
        // an empty answer.
        m_prompt->handler = [&](const PromptCall& c) -> QVariant {
            if (c.buttons != MsgButtons::YesNoCancel)
                return {};
            if (!whileAsked.isEmpty())
                shellError = RunSqliteShell(m_install->dbPath(), whileAsked.arg(m_h2001));
            return answer;
        };
        const bool renamed = w->tv_AfterLabelEdit(w->FindNode(Y(m_h2001)), QStringLiteral("2009"));
        QCOMPARE(shellError, QString());
        QCOMPARE(renamed, year == 2009);
        QCOMPARE(m_prompt->messages(), messages);
        QCOMPARE(Rows(QStringLiteral("SELECT InspectionYear FROM InspectionPeriod WHERE InspectionID = ?"), {m_h2001}),
                 year ? QStringList{QString::number(year)} : QStringList());
        // The media folder is the stored year's, moved only with it.
        const int folder = year == 2009 ? 2009 : (year == 0 ? 2001 : 2003);
        QVERIFY(QFileInfo::exists(data(QStringLiteral("Harbour/%1/photo/a.jpg").arg(folder))));
        // Exactly one year folder exists under Harbour, so no move copied or split the folder.
        QCOMPARE(QDir(data(QStringLiteral("Harbour"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        QTreeWidgetItem* n = w->FindNode(Y(m_h2001));
        QCOMPARE(n ? n->text(0) : QString(), node);
    }

    // A year stored as something its label shows otherwise (a real, a text with a no-break space): the label given back untouched writes nothing and asks nothing, nor
    // overwrites another user's year meanwhile.
    void anUntouchedYearLabelWritesNothing_data()
    {
        // Each row stores 2001 as a real or as text with a trailing no-break space. It may also
        // let another process change it to 2003 after the window opens. read is the stored value
        // expected at the end.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("theirs");  // another user made it 2003 meanwhile
        QTest::addColumn<QString>("read");
        for (const bool theirs : {false, true}) {
            const QString tag = theirs ? QStringLiteral(", theirs") : QString();
            const QString read = QStringLiteral("2003");
            QTest::newRow(qPrintable("real" + tag)) << QVariant(2001.4) << theirs << (theirs ? read : "2001.4");
            QTest::newRow(qPrintable("no-break space" + tag))
                << QVariant(QStringLiteral("2001\u00A0")) << theirs << (theirs ? read : QStringLiteral("2001\u00A0"));
        }
    }
    void anUntouchedYearLabelWritesNothing()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, theirs);
        QFETCH(QString, read);
        makeSystem();
        // The odd value is written before the window opens, so the label shows it as the window
        // read it.
        gConn.exec(QStringLiteral("UPDATE InspectionPeriod SET InspectionYear = ? WHERE InspectionID = ?"),
                   {stored, m_h2001});
        auto* w = open();
        if (theirs)
            QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                    QStringLiteral("UPDATE InspectionPeriod SET InspectionYear = 2003 WHERE InspectionID = %1")
                                        .arg(m_h2001)),
                     QString());
        // total_changes() counts every row this connection has changed. The same count afterwards
        // proves nothing was written.
        const qint64 changes = gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        QTreeWidgetItem* node = w->FindNode(Y(m_h2001));
        const QString shown = node->text(0);
        // The label is opened in the tree's editor and confirmed unchanged with Return, as a user
        // would.
        w->tv->setCurrentItem(node);
        w->tv->editItem(node);
        auto* editor = w->tv->findChild<QLineEdit*>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), shown);
        QTest::keyClick(editor, Qt::Key_Return);
        // This waits until the editor is gone or hidden, since the edit ends through the event
        // loop.
        QTRY_VERIFY(!w->tv->findChild<QLineEdit*>() || !w->tv->findChild<QLineEdit*>()->isVisible());
        // The label's end handed over as it showed, as any caller may.
        QVERIFY(!w->tv_AfterLabelEdit(w->FindNode(Y(m_h2001)), shown));
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(Rows(QStringLiteral("SELECT InspectionYear FROM InspectionPeriod WHERE InspectionID = ?"), {m_h2001}),
                 QStringList{read});
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), changes);
        QCOMPARE(w->FindNode(Y(m_h2001))->text(0), shown);
    }

    // A label typed as the year it stands for, however spelled, is that year: its own year is no
    // change, and a year only this period has (another user's meanwhile) is never "already entered".
    void aYearLabelIsTheYearItMeans_data()
    {
        // Each row gives the typed label, whether another user set the year to 2003 meanwhile, and
        // the label expected afterwards. Blanks, a tab, ".0" and a leading zero all still mean the
        // year.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("theirs");  // another user made it 2003 meanwhile
        QTest::addColumn<QString>("label");
        for (const char* typed : {"2001 ", " 2001", "2001.0", "02001", "\t2001"})
            QTest::newRow(qPrintable(QStringLiteral("own '%1'").arg(QLatin1String(typed)))) << typed << false << "2001";
        for (const char* typed : {"2003", "2003 ", "2003.0"})
            QTest::newRow(qPrintable(QStringLiteral("theirs '%1'").arg(QLatin1String(typed)))) << typed << true << "2003";
    }
    void aYearLabelIsTheYearItMeans()
    {
        QFETCH(QString, typed);
        QFETCH(bool, theirs);
        QFETCH(QString, label);
        makeSystem();
        auto* w = open();
        if (theirs)
            QCOMPARE(RunSqliteShell(m_install->dbPath(),
                                    QStringLiteral("UPDATE InspectionPeriod SET InspectionYear = 2003 WHERE InspectionID = %1")
                                        .arg(m_h2001)),
                     QString());
        const qint64 changes = gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        // The return value is not checked. The checks are that no message was raised, no row was
        // changed and the label shows the period's current year.
        w->tv_AfterLabelEdit(w->FindNode(Y(m_h2001)), typed);
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(Rows(QStringLiteral("SELECT InspectionYear FROM InspectionPeriod WHERE InspectionID = ?"), {m_h2001}),
                 QStringList{label});
        QCOMPARE(gConn.scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), changes);
        // In the other-user rows the label is refreshed to the stored 2003. Otherwise it stays
        // 2001.
        QCOMPARE(w->FindNode(Y(m_h2001))->text(0), theirs ? label : QStringLiteral("2001"));
    }

    void editingALabelInPlaceRenamesTheYear()
    {
        makeSystem();
        auto* w = open();
        QTreeWidgetItem* node = w->FindNode(Y(m_e2005));
        w->tv->setCurrentItem(node);
        w->tv->editItem(node);
        auto* editor = w->tv->findChild<QLineEdit*>();
        QVERIFY(editor);
        // " 2006x" has a blank before it and letters after it. It is read by its leading number as
        // 2006, and the label is tidied to "2006".
        editor->setText(QStringLiteral(" 2006x"));
        QTest::keyClick(editor, Qt::Key_Return);
        // QTRY_COMPARE waits, because the edit reaches the handler through the event loop after
        // Return.
        QTRY_COMPARE(node->text(0), QStringLiteral("2006"));
        QCOMPARE(DbGetInspectionYear(m_e2005), 2006);
    }
};

QTEST_MAIN(TestInspectionPd)
#include "tst_inspectionpd.moc"
