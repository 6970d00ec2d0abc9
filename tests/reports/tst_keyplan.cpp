// The key plan printout: the section list, the sheet as the preview and the printer get it,
// the print and preview commands and their failures. The caller is a stand-in window that
// offers the controls by name, as the rating entry and review windows do.
#include "db.h"
#include "fixtures.h"
#include "forms.h"
#include "frmDataInput.h"
#include "frmDataInputCalls.h"
#include "frmDataView.h"
#include "reportsforms.h"
#include "frmPrintKeyplan.h"
#include "frmPrintPreview.h"
#include "helpers.h"
#include "savefile.h"
#include "scriptedprompt.h"
#include "testinstall.h"
#include "zvmap.h"

#include <QDate>
#include <algorithm>
#include <QFontDatabase>
#include <QPageLayout>
#include <QScopeGuard>
#include <QPageSize>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// One character step in the units of the sheet's item rectangles. The ratings table checks build
// their expected x positions from it: a year heading starts one step left of its group's first
// rating column, the separator sits three steps right of it, and the second rating five steps
// right.
constexpr double kChar = 120;

// A caller window with the controls the printout reads.
struct Caller {
    // Owns the window. The map, panel and element labels are its children, so they are deleted
    // with it, and the raw pointers below are left dangling once it is reset, as
    // preview_failureIsLoggedAndUnloads does before clicking preview.
    std::unique_ptr<QWidget> window;
    ZVMap* map = nullptr;
    QLabel* panel = nullptr;
    // The element labels in row order, kept so a test can rename a row or hide row 0 after the
    // window is built.
    QList<QLabel*> elements;
};

// Several labels share one object name and differ only in the dynamic "Index" property, so a
// reader picks a row by name plus index. The label is parented to `parent` and owned by it, which
// is why the returned pointer can be dropped.
QLabel* Indexed(QWidget* parent, const QString& name, int index, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setProperty("Index", index);
    return l;
}

// The texts of the run in order.
QStringList Texts(const QVector<PrintItem>& items)
{
    // Pictures, lines, page breaks and empty texts are skipped, and the run's order is kept, so
    // ordering checks can use list positions directly.
    QStringList out;
    for (const PrintItem& it : items)
        if (it.kind == PrintItem::Text && !it.text.isEmpty())
            out << it.text;
    return out;
}

QList<PrintItem> Find(const QVector<PrintItem>& items, const QString& text)
{
    // Exact matches only, returned in output order. Callers take `.value(0)`, which yields a
    // default PrintItem when nothing matched, so a missing text fails the later comparison instead
    // of indexing past the end.
    QList<PrintItem> out;
    for (const PrintItem& it : items)
        if (it.kind == PrintItem::Text && it.text == text)
            out << it;
    return out;
}

QList<PrintItem> OfKind(const QVector<PrintItem>& items, PrintItem::Kind kind)
{
    // Keeps output order, which the box checks rely on: the two separators come before the four
    // box sides.
    QList<PrintItem> out;
    for (const PrintItem& it : items)
        if (it.kind == kind)
            out << it;
    return out;
}

int PdfPages(const QString& path)
{
    // Returns -1 for a file that can't be opened or lacks the PDF header, so "no file" is told
    // apart from a count of zero.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = f.readAll();
    if (!data.startsWith("%PDF"))
        return -1;
    // Latin-1 maps every byte to one character, so binary streams can't break the search. The
    // lookahead keeps "/Type /Pages", the page tree node, out of the count, leaving one match per
    // page object.
    return int(QString::fromLatin1(data).count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"))));
}


// A name of `length` characters made of words, as users type long names.
QString LongName(const QString& start, int length)
{
    // Words are appended in a cycle until the text reaches `length`, then it is cut there and
    // trimmed. For example, LongName("Tunnel", 20): "Tunnel Longitudinal" is 19 characters, so "
    // Drain" is added, giving 25. The cut to 20 ends on a space, which trimming removes, so the
    // result is 19 characters. A result can be shorter than asked and end in a partial word.
    QString s = start;
    const QStringList words{QStringLiteral("Longitudinal"), QStringLiteral("Drain"), QStringLiteral("Channel"),
                            QStringLiteral("Grating"), QStringLiteral("North"), QStringLiteral("Portal"),
                            QStringLiteral("Approach"), QStringLiteral("Section")};
    for (int i = 0; s.size() < length; ++i)
        s += QLatin1Char(' ') + words[i % words.size()];
    return s.left(length).trimmed();
}

// What is wrong with the sheet's texts: one running over another or over the picture, or past the right edge.
QStringList SheetFaults(const QVector<PrintItem>& items, double right)
{
    // Each fault is reported once with the first 40 characters of its text, so the failure message
    // can name it.
    QStringList faults;
    // Pointers into `items`, which is not changed while they are held. Comparing them below orders
    // the texts by their position in the run.
    QVector<const PrintItem*> texts;
    for (const PrintItem& it : items)
        if (it.kind == PrintItem::Text && !it.text.trimmed().isEmpty())
            texts << &it;
    // Each text on the same page as a picture is tested against it. Only the text's rectangle is
    // shrunk by one unit per side, so a text whose edge merely touches the picture's edge is not a
    // fault.
    for (const PrintItem& picture : items)
        if (picture.kind == PrintItem::Picture)
            for (const PrintItem* it : texts)
                if (it->page == picture.page && picture.rect.intersects(it->rect.adjusted(1, 1, -1, -1)))
                    faults << QStringLiteral("'%1' over the picture").arg(it->text.left(40));
    for (const PrintItem* it : texts) {
        // Half a unit of slack on each side absorbs rounding of the computed positions.
        if (it->rect.left() < -0.5 || it->rect.right() > right + 0.5)
            faults << QStringLiteral("off the page (%1..%2 of %3): %4")
                          .arg(it->rect.left())
                          .arg(it->rect.right())
                          .arg(right)
                          .arg(it->text.left(40));
        // `other < it` checks each pair once and reports it on the later text. Both rectangles are
        // shrunk by one unit, so consecutive lines whose bottom and top coincide don't count as
        // overlapping.
        for (const PrintItem* other : texts)
            if (other < it && other->page == it->page && other->rect.adjusted(1, 1, -1, -1).intersects(it->rect.adjusted(1, 1, -1, -1)))
                faults << QStringLiteral("'%1' over '%2'").arg(it->text.left(40), other->text.left(40));
    }
    return faults;
}

}  // namespace

class tst_keyplan : public QObject {
    Q_OBJECT

    std::unique_ptr<TestInstall> m_install;
    // Records every prompt shown and answers print dialogs from its `answers` queue. It is rebuilt
    // for each test, so counts and messages start empty.
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // Set in init: the fixture tunnel, its 2022 and 2024 periods, and the one panel whose ID the
    // caller's panel label carries in its Tag.
    qint32 m_tunnel = 0, m_id1 = 0, m_id2 = 0, m_panel = 0;
    // Path of the 900 by 400 picture written in init. It is half red and half blue, so a printed
    // strip's scale shows in where the colours change.
    QString m_picture;

    // A new caller of that name with `rows` element rows (0 hides row 0).
    Caller makeCaller(const QString& name, int rows)
    {
        // The window is 900 by 700 and the map covers its top-left 600 by 300, showing the test
        // picture.
        Caller c;
        c.window = std::make_unique<QWidget>();
        c.window->setObjectName(name);
        c.window->resize(900, 700);
        c.map = new ZVMap(c.window.get());
        c.map->setObjectName(QStringLiteral("ZVMap1"));
        c.map->setGeometry(0, 0, 600, 300);
        c.map->setImage(m_picture);
        c.panel = new QLabel(QStringLiteral("P-7 Portal"), c.window.get());
        // The entry window's panel label is named lblName and the review window's lblPanelID. The
        // ID goes in the Tag as a string.
        c.panel->setObjectName(name == QLatin1String("frmDataInput") ? QStringLiteral("lblName")
                                                                     : QStringLiteral("lblPanelID"));
        c.panel->setProperty("Tag", QString::number(m_panel));
        // Two headings of each year, indices 0 and 1, one per group of rating columns on the
        // sheet.
        for (int k = 0; k < 2; ++k) {
            Indexed(c.window.get(), QStringLiteral("lblYear1"), k, QStringLiteral("2022"));
            Indexed(c.window.get(), QStringLiteral("lblYear2"), k, QStringLiteral("2024"));
        }
        // At least one row is always built, so rows == 0 still makes row 0 and only hides it. The
        // first rating is i and the second i + 5, so with up to five rows every rating text is
        // distinct and Find can tell them apart.
        for (int i = 0; i < std::max(rows, 1); ++i) {
            c.elements << Indexed(c.window.get(), QStringLiteral("lblElement"), i, QStringLiteral("Element %1").arg(i));
            Indexed(c.window.get(), QStringLiteral("lblRate1"), i, QString::number(i));
            // Rating entry shows the rating being entered in an edit box, txtRate1. Review shows
            // both ratings as labels.
            if (name == QLatin1String("frmDataInput")) {
                auto* box = new QLineEdit(QString::number(i + 5), c.window.get());
                box->setObjectName(QStringLiteral("txtRate1"));
                box->setProperty("Index", i);
            } else {
                Indexed(c.window.get(), QStringLiteral("lblRate2"), i, QString::number(i + 5));
            }
        }
        if (rows == 0)
            c.elements[0]->hide();
        // Until a top-level window is shown, every child reports itself not visible. Showing it
        // makes the hidden row 0 the only one that differs.
        c.window->show();
        return c;
    }

    frmPrintKeyplan* open(const Caller& c, qint32 id1, qint32 id2)
    {
        // Not shown by LoadForm, and not deleted here. cleanup deletes it through LoadedForms, or
        // the form unloads itself.
        auto* k = new frmPrintKeyplan;
        // The caller window is passed as a plain pointer. Resetting `c.window` afterwards leaves
        // the form holding a pointer to a deleted window.
        k->LoadForm(m_tunnel, id1, id2, c.window.get());
        return k;
    }

    // One preview run; the check runs while the preview is shown, then it closes.
    void preview(frmPrintKeyplan* k, const std::function<void(frmPrintPreview*)>& check = {})
    {
        bool ran = false;
        // The timer is queued before the click. Clicking preview opens the preview form, whose own
        // event loop then runs this lambda. The lambda finds the preview among the loaded forms,
        // runs the check and closes the preview, which lets the click return.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : LoadedForms())
                if (auto* p = qobject_cast<frmPrintPreview*>(w)) {
                    ran = true;
                    if (check)
                        check(p);
                    p->close();
                }
        });
        QTest::mouseClick(k->cmdPreview, Qt::LeftButton);
        // `ran` stays false when no preview form was loaded as the timer fired, for example when
        // the run failed and showed a message instead.
        QVERIFY(ran);
    }

    void setChecked(frmPrintKeyplan* k, const QString& text, bool on)
    {
        // Only the first item with that text is changed. With a tab captioned "Ratings" this is
        // the table's item, not the tab's.
        for (int i = 0; i < k->lvPrint->count(); ++i)
            if (k->lvPrint->item(i)->text() == text) {
                k->lvPrint->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
                return;
            }
        // A missing item fails the test, so a renamed section can't be skipped without notice.
        QFAIL(qPrintable(QStringLiteral("no item ") + text));
    }

    QStringList items(frmPrintKeyplan* k)
    {
        QStringList out;
        for (int i = 0; i < k->lvPrint->count(); ++i)
            out << k->lvPrint->item(i)->text();
        return out;
    }

private slots:
    // Registers the report forms once for the whole run, before any form is created.
    void initTestCase() { RegisterReportsForms(); }

    void init()
    {
        // Every test gets a new install folder, prompt script, fixture system, tunnel "North
        // Bore", periods 2022 and 2024, and panel "P-7", so IDs and rows don't carry over.
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
        FixtureSystem();
        m_tunnel = FixtureTunnel(QStringLiteral("North Bore"));
        m_id1 = FixturePeriod(m_tunnel, 2022);
        m_id2 = FixturePeriod(m_tunnel, 2024);
        m_panel = qint32(gConn.insertAutoNumber(
            QStringLiteral("Panels"),
            {{QStringLiteral("TunnelID"), m_tunnel}, {QStringLiteral("PanelNum"), 1},
             {QStringLiteral("PanelName"), QStringLiteral("P-7")}}));
        // A picture red above, blue below the middle, 900 x 400 pixels.
        QImage img(900, 400, QImage::Format_RGB32);
        img.fill(Qt::red);
        // The painter is a temporary that ends with this statement, so its drawing is finished
        // before the image is saved.
        QPainter(&img).fillRect(0, 200, 900, 200, Qt::blue);
        m_picture = m_install->file(QStringLiteral("tunnel.png"));
        QVERIFY(img.save(m_picture));
        // Output goes to a PDF in the install folder. Print tests that need their own file name
        // set it again.
        CurrentPrinter().setOutputFileName(m_install->file(QStringLiteral("out.pdf")));
    }

    void cleanup()
    {
        // Every loaded form is deleted, including ones left open by failed checks, before the
        // prompt and install they use are destroyed.
        for (QWidget* w : LoadedForms())
            delete w;
        m_prompt.reset();
        m_install.reset();
    }

    void loadForm_listsTheSections_data()
    {
        // Each row names the caller window, which of the two periods are passed (a false flag
        // passes 0), and the section list expected in order.
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("second");
        QTest::addColumn<QStringList>("expected");
        const QStringList base{QStringLiteral("Tunnel Image"), QStringLiteral("Ratings")};
        const QStringList y22{QStringLiteral("Comments 2022"), QStringLiteral("Defect Quantity 2022")};
        const QStringList y24{QStringLiteral("Comments 2024"), QStringLiteral("Defect Quantity 2024")};
        // Only the review window lists these: the repair log and emergencies, then one item per
        // TabDefinitions row.
        const QStringList records{QStringLiteral("Repair Log"), QStringLiteral("Emergency Incidents"),
                                  QStringLiteral("Geology"), QStringLiteral("Ratings")};
        // Without a first period only the 2024 sections appear. Entry never lists the record
        // sections or tabs.
        QTest::newRow("entry, current year only") << "frmDataInput" << false << true << base + y24;
        QTest::newRow("entry, comparing") << "frmDataInput" << true << true << base + y22 + y24;
        // The tabs follow in TabIndex order, Geology (0) before Ratings (1). The test inserts them
        // as one statement listing Ratings before Geology. "Ratings" then appears twice: the table
        // and a tab with that caption.
        QTest::newRow("review, one period") << "frmDataView" << true << false << base + y22 + records;
        QTest::newRow("review, two periods") << "frmDataView" << true << true << base + y22 + y24 + records;
    }
    void loadForm_listsTheSections()
    {
        QFETCH(QString, caller);
        QFETCH(bool, first);
        QFETCH(bool, second);
        QFETCH(QStringList, expected);
        // The captions "Ratings" and "Geology" are chosen to clash with and to sort against the
        // fixed sections.
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (1, 'Ratings'), (0, 'Geology')"));
        Caller c = makeCaller(caller, 2);
        // A period of 0 means that group is absent. Year1 and Year2 then report 0, as checked
        // below.
        frmPrintKeyplan* k = open(c, first ? m_id1 : 0, second ? m_id2 : 0);
        QCOMPARE(k->windowTitle(), QStringLiteral("Print Keyplan"));
        QCOMPARE(k->Label1->text(), QStringLiteral("North Bore"));
        QCOMPARE(items(k), expected);
        for (int i = 0; i < k->lvPrint->count(); ++i)
            QCOMPARE(k->lvPrint->item(i)->checkState(), Qt::Checked);
        QCOMPARE(k->Year1(), first ? 2022 : 0);
        QCOMPARE(k->Year2(), second ? 2024 : 0);
        // LoadForm only fills the form. Showing it is left to the caller.
        QVERIFY(!k->isVisible());

        QTest::mouseClick(k->cmdUnselectAll, Qt::LeftButton);
        for (int i = 0; i < k->lvPrint->count(); ++i)
            QCOMPARE(k->lvPrint->item(i)->checkState(), Qt::Unchecked);
        QTest::mouseClick(k->cmdSelectAll, Qt::LeftButton);
        for (int i = 0; i < k->lvPrint->count(); ++i)
            QCOMPARE(k->lvPrint->item(i)->checkState(), Qt::Checked);
        // Listing and the select buttons show no messages.
        QCOMPARE(m_prompt->calls.size(), 0);
    }

    // The rating entry window passes itself as a QWidget*, the review window as a QObject*.
    void loadForm_takesTheCallersArguments()
    {
        Caller c = makeCaller(QStringLiteral("frmDataInput"), 1);
        auto* k = new frmPrintKeyplan;
        // The call goes through the same by-name invoke the entry window uses, with the window
        // wrapped as a QWidget* variant. The form must accept that argument type and keep the
        // pointer as its caller.
        DataInputCall(k, "LoadForm", {m_tunnel, 0, m_id2, QVariant::fromValue<QWidget*>(c.window.get())});
        QCOMPARE(k->CallerForm(), c.window.get());
        QCOMPARE(k->InspectionID2(), m_id2);
        // Two fixed items plus the 2024 comments and defects, since the first period is 0.
        QCOMPARE(items(k).size(), 4);
    }

    // The real rating entry and review windows open the printout with their print command,
    // and the sheet reads their controls.
    void callers_printCommandOpensTheSheet_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::newRow("review") << "frmDataView";
        QTest::newRow("rating entry") << "frmDataInput";
    }
    void callers_printCommandOpensTheSheet()
    {
        QFETCH(QString, caller);
        // Folders for each year and the tunnel picture in the tunnel's data folder, where the real
        // windows look for them.
        QDir(m_install->folder()).mkpath(QStringLiteral("Data/North Bore/2022"));
        QDir(m_install->folder()).mkpath(QStringLiteral("Data/North Bore/2024"));
        QVERIFY(QFile::copy(m_picture, m_install->file(QStringLiteral("Data/North Bore/bore.png"))));
        gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelPicture = 'bore.png' WHERE TunnelID = ?"), {m_tunnel});
        // A square outline for the panel, corner indices 1 to 4, so the map has a polygon for the
        // panel.
        int i = 1;
        for (const QPoint& p : {QPoint(1500, 1500), QPoint(4500, 1500), QPoint(4500, 4500), QPoint(1500, 4500)})
            gConn.exec(QStringLiteral("INSERT INTO PanelCoord (PanelID, CoordIndex, PanelX, PanelY) VALUES (?, ?, ?, ?)"),
                       {m_panel, i++, p.x(), p.y()});
        const qint32 category = qint32(gConn.insertAutoNumber(
            QStringLiteral("ElementCategory"),
            {{QStringLiteral("EleCategoryName"), QStringLiteral("Lining")}, {QStringLiteral("EleCategorySort"), 1}}));
        // Element 1, "Crown", is linked to the panel and rated 7 for 2022 in both the posted and
        // the working table, so either window finds the rating.
        FixtureElement(1, QStringLiteral("Crown"), category);
        gConn.exec(QStringLiteral("INSERT INTO PanelElements (PanelID, ElementID) VALUES (?, 1)"), {m_panel});
        gConn.exec(QStringLiteral("INSERT INTO RatingsPosted (InspectionID, PanelID, ElementID, Rating) VALUES (?, ?, 1, 7)"),
                   {m_id1, m_panel});
        gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) VALUES (?, ?, 1, 7, 1)"),
                   {m_id1, m_panel});

        QWidget* window = nullptr;
        QPushButton* print = nullptr;
        if (caller == QLatin1String("frmDataView")) {
            // The review window is a single shared instance, loaded for the 2022 period alone. The
            // entry window is created new and loaded by year, not by period ID.
            auto* v = frmDataView::Instance();
            v->LoadForm(m_tunnel, m_id1, 0);
            v->show();
            // Hitting the panel on the map makes the window show that panel, so its controls hold
            // the panel's name, element and rating when the printout reads them.
            emit v->ZVMap1->PolyHit(m_panel, 0);
            window = v;
            print = v->cmdPrint;
        } else {
            auto* d = new frmDataInput;
            d->LoadForm(2022, m_tunnel);
            d->show();
            emit d->ZVMap1->PolyHit(m_panel, 0);
            window = d;
            print = d->cmdPrint;
        }
        QVERIFY(print->isEnabled());
        QStringList listed, printed;
        // This runs inside the printout's modal loop, which the print command opens. It records
        // the list, runs a nested preview, reads that run's output and closes the printout. A
        // failed QVERIFY here only leaves the lambda.
        QTimer::singleShot(0, [&] {
            auto* k = qobject_cast<frmPrintKeyplan*>(LoadedForms().last());
            QVERIFY(k);
            QCOMPARE(k->CallerForm(), window);
            for (int n = 0; n < k->lvPrint->count(); ++n)
                listed << k->lvPrint->item(n)->text();
            preview(k);
            printed = Texts(k->LastOutput());
            k->close();
        });
        QTest::mouseClick(print, Qt::LeftButton);
        // Closing the printout unloads it. A form still loaded would mean the close left it
        // registered.
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(listed.mid(0, 4), (QStringList{QStringLiteral("Tunnel Image"), QStringLiteral("Ratings"),
                                                 QStringLiteral("Comments 2022"), QStringLiteral("Defect Quantity 2022")}));
        // Only the review window offers the repair log.
        QCOMPARE(listed.contains(QStringLiteral("Repair Log")), caller == QLatin1String("frmDataView"));
        QVERIFY(printed.contains(QStringLiteral("P-7")));
        QVERIFY(printed.contains(QStringLiteral("Crown")));
        QVERIFY(printed.contains(QStringLiteral("7")));
        QVERIFY(printed.contains(QStringLiteral("2022")));
    }

    void loadForm_failureUnloadsAndIsNotShown()
    {
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        QPointer<frmPrintKeyplan> k = new frmPrintKeyplan;
        // A period ID that has no row, so loading fails after the form exists.
        k->LoadForm(m_tunnel, 9999, 0, c.window.get());  // no such period
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error loading print dialog.")});
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        // The caller shows it modally next: that must not open an empty window.
        if (k)
            QCOMPARE(k->exec(), int(QDialog::Rejected));
        // The log line is the form's name, a dash and the message.
        QVERIFY(m_install->read(QStringLiteral("err.log")).contains("frmPrintKeyplan-Error loading print dialog."));
    }

    void sheet_headerAndRatingsTable_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("odd number of elements") << 3;
        QTest::newRow("even number of elements") << 4;
    }
    void sheet_headerAndRatingsTable()
    {
        // Odd and even counts differ in how the table ends: an odd count leaves the last line with
        // only a left element.
        QFETCH(int, rows);
        Caller c = makeCaller(QStringLiteral("frmDataView"), rows);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        preview(k);
        const QVector<PrintItem> out = k->LastOutput();
        const QSizeF page = PrinterPageSize(CurrentPrinter());
        // The page width in pixels times 15 gives the width in the item units the sheet uses. The
        // same conversion is used for every expected x below.
        const double sw = TwipsToPixels(page.width()) * 15.0;  // the preview page's width

        // Header: the date at the left edge in 11 point, the name centred in 14 point bold.
        const PrintItem date = Find(out, ShortDateText(QDate::currentDate())).value(0);
        QCOMPARE(date.fontSize, 11);
        QCOMPARE(date.rect.left(), 0.0);
        const PrintItem name = Find(out, QStringLiteral("North Bore")).value(0);
        QCOMPARE(name.fontSize, 14);
        QVERIFY(name.bold);
        QCOMPARE(name.fontName, QStringLiteral("Liberation Sans"));
        // Centred with ties to even. For example, if sw were 12000 and the name 3001 wide, the
        // start is (12000 - 3001) / 2 = 4499.5, which rounds to 4500.
        QCOMPARE(name.rect.left(), RoundHalfEven((sw - name.rect.width()) / 2));
        QCOMPARE(name.rect.top(), date.rect.top());

        // mid splits the sheet into the left and right element halves. The rating groups start two
        // thirds of the way into each half. For example, if sw were 12000, mid is 6000, x1 4000
        // and x2 10000. The 2022 headings then start at 3880 and 9880, and the 2024 headings at
        // 4480 and 10480.
        const double mid = RoundHalfEven(sw / 2);
        const double x1 = RoundHalfEven(mid * 2 / 3), x2 = RoundHalfEven(mid * 5 / 3);
        const PrintItem title = Find(out, QStringLiteral("Ratings")).value(0);
        QVERIFY(title.bold && title.underline);
        QCOMPARE(title.fontSize, 10);

        // Headings: the panel at column 2, the years around each group's rating columns.
        const PrintItem panel = Find(out, QStringLiteral("P-7 Portal")).value(0);
        QCOMPARE(panel.fontSize, 9);
        QVERIFY(!panel.bold && !panel.underline);
        const QList<PrintItem> y1 = Find(out, QStringLiteral("2022")), y2 = Find(out, QStringLiteral("2024"));
        QCOMPARE(y1.size(), 2);
        QCOMPARE(y2.size(), 2);
        QCOMPARE(y1[0].rect.left(), x1 - kChar);
        QCOMPARE(y2[0].rect.left(), x1 + 4 * kChar);
        QCOMPARE(y1[1].rect.left(), x2 - kChar);
        QCOMPARE(y2[1].rect.left(), x2 + 4 * kChar);
        for (const PrintItem& it : y1 + y2)
            QCOMPARE(it.rect.top(), panel.rect.top());
        // No Ratings rows exist for these periods, so no rating is unposted and no mark is drawn.
        QVERIFY(Find(out, QStringLiteral("  UNPOSTED")).isEmpty());

        // Rows: two elements a line, even ones left, odd ones right.
        const double lineH = panel.rect.height();
        for (int i = 0; i < rows; ++i) {
            const PrintItem e = Find(out, QStringLiteral("Element %1").arg(i)).value(0);
            const bool left = i % 2 == 0;
            QCOMPARE(e.rect.left(), left ? 4 * kChar : mid);
            QCOMPARE(e.rect.top(), panel.rect.top() + lineH * (2 + i / 2));
            const PrintItem r1 = Find(out, QString::number(i)).value(0);
            const PrintItem r2 = Find(out, QString::number(i + 5)).value(0);
            QCOMPARE(r1.rect.left(), left ? x1 : x2);
            QCOMPARE(r2.rect.left(), (left ? x1 : x2) + 5 * kChar);
        }
        // Separators between the two rating columns, then the box.
        const QList<PrintItem> lines = OfKind(out, PrintItem::Line);
        // Two separators, one per group, and then the four box sides.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0].rect.left(), x1 + 3 * kChar);
        QCOMPARE(lines[1].rect.left(), x2 + 3 * kChar);
        const double yHeader = panel.rect.top();
        // The separators run from the heading to the last row plus one line, and one line more
        // when the count is even. For 3 rows the end is 2 + 2 = 4 lines below the heading. For 4
        // rows it is 2 + 2 + 1 = 5.
        const double yRowsEnd = panel.rect.top() + lineH * (2 + (rows + 1) / 2 + (rows % 2 == 0 ? 1 : 0));
        QCOMPARE(lines[0].rect.top(), yHeader);
        QCOMPARE(lines[0].rect.bottom(), yRowsEnd);
        const double yTop = yHeader - lineH;
        const double yEnd = yRowsEnd + lineH;
        // The box starts one line above the heading and ends one line below the separators. It is
        // drawn top, right, bottom, left, and its right side is 100 units inside the page width.
        QCOMPARE(lines[2].rect, QRectF(QPointF(0, yTop), QPointF(sw - 100, yTop)));
        QCOMPARE(lines[3].rect, QRectF(QPointF(sw - 100, yTop), QPointF(sw - 100, yEnd)));
        QCOMPARE(lines[4].rect, QRectF(QPointF(sw - 100, yEnd), QPointF(0, yEnd)));
        QCOMPARE(lines[5].rect, QRectF(QPointF(0, yEnd), QPointF(0, yTop)));
        for (const PrintItem& l : lines)
            QCOMPARE(l.color, QColor(Qt::black));
    }

    void sheet_entryWithoutComparison()
    {
        Caller c = makeCaller(QStringLiteral("frmDataInput"), 2);
        frmPrintKeyplan* k = open(c, 0, m_id2);
        preview(k);
        const QVector<PrintItem> out = k->LastOutput();
        // Only the rating being entered, and no separator lines: the box alone.
        QVERIFY(Find(out, QStringLiteral("0")).isEmpty());
        QVERIFY(Find(out, QStringLiteral("2022")).isEmpty());
        QCOMPARE(Find(out, QStringLiteral("5")).size(), 1);
        // Two 2024 headings appear on the sheet.
        QCOMPARE(Find(out, QStringLiteral("2024")).size(), 2);
        QCOMPARE(OfKind(out, PrintItem::Line).size(), 4);
        QCOMPARE(Texts(out).filter(QStringLiteral("Comments")), QStringList{QStringLiteral("Comments 2024")});
        QVERIFY(!Texts(out).contains(QStringLiteral("Repair Log")));
    }

    void sheet_unpostedMark_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<int>("posted");
        QTest::addColumn<int>("marks");
        QTest::newRow("entry, unposted rating") << "frmDataInput" << 0 << 2;
        QTest::newRow("entry, all posted") << "frmDataInput" << 1 << 0;
        QTest::newRow("review, unposted rating") << "frmDataView" << 0 << 0;
    }
    void sheet_unpostedMark()
    {
        QFETCH(QString, caller);
        QFETCH(int, posted);
        QFETCH(int, marks);
        // Element 1 is posted for 2024. The `posted` column decides element 2. Any unposted rating
        // for the period marks the sheet, but only when the caller is the entry window.
        gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) VALUES (?, ?, 1, 4, 1)"),
                   {m_id2, m_panel});
        gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) VALUES (?, ?, 2, 6, ?)"),
                   {m_id2, m_panel, posted});
        Caller c = makeCaller(caller, 2);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        preview(k);
        const QVector<PrintItem> out = k->LastOutput();
        const QList<PrintItem> found = Find(out, QStringLiteral("  UNPOSTED"));
        QCOMPARE(found.size(), marks);
        const QList<PrintItem> years = Find(out, QStringLiteral("2024"));
        // Each mark pairs with the 2024 heading at the same position: its left edge is the
        // heading's right edge, and its top is 50 units above the heading's top.
        for (int m = 0; m < found.size(); ++m) {
            QCOMPARE(found[m].fontName, QStringLiteral("Liberation Sans Narrow"));
            QVERIFY(found[m].bold);
            QCOMPARE(found[m].rect.top(), years[m].rect.top() - 50);
            QCOMPARE(found[m].rect.left(), years[m].rect.right());
        }
        // Back to the plain face afterwards.
        const PrintItem row = Find(out, QStringLiteral("Element 0")).value(0);
        // The row after the heading is back in the regular face, so the mark's narrow bold face
        // doesn't carry over.
        QCOMPARE(row.fontName, QStringLiteral("Liberation Sans"));
        QVERIFY(!row.bold);
    }

    // On A4 the right-hand "UNPOSTED" mark stays inside the ratings box, in the faces the
    // set-up installs (fonts-liberation).
    void sheet_unpostedMarkFitsTheBoxOnA4()
    {
        // The narrow face must be installed, or the measured width would come from a substitute
        // font.
        QVERIFY2(QFontDatabase::hasFamily(QStringLiteral("Liberation Sans Narrow")),
                 "fonts-liberation is not installed (scripts/setup.sh installs it)");
        const QPageSize before = CurrentPrinter().pageLayout().pageSize();
        CurrentPrinter().setPageSize(QPageSize(QPageSize::A4));
        // Restores the shared printer's page size when the function leaves, including when a
        // failed check returns early.
        const auto restore = qScopeGuard([before] { CurrentPrinter().setPageSize(before); });
        // One unposted 2024 rating, so the entry sheet draws both marks.
        gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) VALUES (?, ?, 1, 4, 0)"),
                   {m_id2, m_panel});
        Caller c = makeCaller(QStringLiteral("frmDataInput"), 2);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        preview(k);
        const QVector<PrintItem> out = k->LastOutput();
        const QList<PrintItem> marks = Find(out, QStringLiteral("  UNPOSTED"));
        QCOMPARE(marks.size(), 2);
        double boxRight = 0;
        // The largest x over all line ends is the box's right side.
        for (const PrintItem& line : OfKind(out, PrintItem::Line))
            boxRight = std::max({boxRight, line.rect.left(), line.rect.right()});
        // marks[1] is the right-hand group's mark, the one nearest the box's side.
        QVERIFY2(marks[1].rect.right() <= boxRight,
                 qPrintable(QStringLiteral("mark ends at %1, box at %2").arg(marks[1].rect.right()).arg(boxRight)));
    }

    // Long names of every kind (tunnel, panel, element, tab) and long texts wrap or stay short of their neighbours:
    // nothing runs over another text or past the page's right edge, in the preview and on paper.
    void sheet_longNamesStayOnThePage_data()
    {
        // Every combination of caller, output device and paper size, 8 rows in all.
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("onPaper");
        QTest::addColumn<bool>("a4");
        for (const char* caller : {"frmDataInput", "frmDataView"})
            for (bool paper : {false, true})
                for (bool a4 : {false, true})
                    QTest::addRow("%s, %s, %s", caller, paper ? "paper" : "preview", a4 ? "A4" : "Letter")
                        << caller << paper << a4;
    }
    void sheet_longNamesStayOnThePage()
    {
        QFETCH(QString, caller);
        QFETCH(bool, onPaper);
        QFETCH(bool, a4);
        const QPageSize before = CurrentPrinter().pageLayout().pageSize();
        CurrentPrinter().setPageSize(QPageSize(a4 ? QPageSize::A4 : QPageSize::Letter));
        const auto restore = qScopeGuard([before] { CurrentPrinter().setPageSize(before); });
        // 287 characters of words, longer than one line of the header.
        gConn.exec(QStringLiteral("UPDATE Tunnels SET TunnelName = ? WHERE TunnelID = ?"),
                   {LongName(QStringLiteral("Tunnel"), 287), m_tunnel});
        // With no spaces it can't wrap between words and has to be split.
        const QString unbroken = QStringLiteral("X").repeated(150);  // one word wider than any column
        gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) VALUES (?, ?, 1, 4, 0)"),
                   {m_id2, m_panel});
        // Both periods get a long comment ending in the unbroken word, and defect rows with
        // numbers and costs too wide to share a column. The posted description is the unbroken
        // word, printed by review, and the working one is long words, printed by entry.
        for (qint32 insp : {m_id1, m_id2}) {
            gConn.exec(QStringLiteral("INSERT INTO PanelComments (InspectionID, PanelID, Comments) VALUES (?, ?, ?)"),
                       {insp, m_panel, LongName(QStringLiteral("Comment"), 600) + QLatin1Char(' ') + unbroken});
            gConn.exec(QStringLiteral("INSERT INTO DefectQuantity (PanelID, InspectionID, Quantity, Units, UnitCost, "
                                      "TotalCost, Description) VALUES (?, ?, 123456789.5, ?, 1234567890.12, 9876543210.99, ?)"),
                       {m_panel, insp, LongName(QStringLiteral("Units"), 60), LongName(QStringLiteral("Defect"), 287)});
            gConn.exec(QStringLiteral("INSERT INTO DefectQuantityPosted (ID, PanelID, InspectionID, Quantity, Units, "
                                      "UnitCost, TotalCost, Description) VALUES (?, ?, ?, 123456789.5, ?, 1234567890.12, "
                                      "9876543210.99, ?)"),
                       {insp, m_panel, insp, LongName(QStringLiteral("Units"), 60), unbroken});
        }
        gConn.exec(QStringLiteral("INSERT INTO RepairLogs (PanelID, RepairDate, RepairLog) VALUES (?, '2023-05-02', ?)"),
                   {m_panel, LongName(QStringLiteral("Repair"), 400)});
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, ?)"),
                   {LongName(QStringLiteral("Tab"), 200)});
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (1, ?, ?)"),
                   {m_panel, LongName(QStringLiteral("Data"), 500)});

        // Five rows put elements on both halves and on three lines. Row 3, on the right half, gets
        // the unbroken name.
        Caller c = makeCaller(caller, 5);
        c.panel->setText(LongName(QStringLiteral("Panel"), 287));
        c.elements[0]->setText(LongName(QStringLiteral("Element"), 120));
        // This name fits its column whole, so it must print as one text.
        c.elements[1]->setText(QStringLiteral("Longitudinal Drain Channel Grating 1"));
        c.elements[3]->setText(unbroken);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);

        QVector<PrintItem> out;
        double right = 0;
        if (onPaper) {
            // The paper run draws through its own high-resolution PDF printer, not the shared one,
            // so the item list and the page width come from the real paper geometry.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(m_install->file(QStringLiteral("long.pdf")));
            printer.setPageSize(QPageSize(a4 ? QPageSize::A4 : QPageSize::Letter));
            KeyplanTarget target(&printer);
            k->OutputRun(target);
            target.EndDoc();
            out = target.Items();
            right = target.ScaleWidth();
            // This much text can't fit on one sheet of paper, so at least one new page must have
            // been started.
            QVERIFY(target.PageCount() >= 2);
            // When KRV_KEEP_SHEETS names a folder, the PDF is copied there, named by caller and
            // paper, for a look by eye.
            if (!qEnvironmentVariableIsEmpty("KRV_KEEP_SHEETS"))
                QFile::copy(printer.outputFileName(),
                            qEnvironmentVariable("KRV_KEEP_SHEETS") + QStringLiteral("/keyplan-%1-%2.pdf").arg(caller, a4 ? "A4" : "Letter"));
        } else {
            preview(k);
            out = k->LastOutput();
            // The same page width in item units as the preview page.
            right = TwipsToPixels(PrinterPageSize(CurrentPrinter()).width()) * 15.0;
        }
        // The limit is 100 units inside the edge, where the ratings box ends.
        const QStringList faults = SheetFaults(out, right - 100);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 8).join(QLatin1Char('\n'))));
        // Nothing is lost: every word of the panel's name is printed, the long word in pieces.
        const QStringList texts = Texts(out);
        // Joined with spaces, because the panel name may be wrapped across several texts.
        QVERIFY(texts.join(QLatin1Char(' ')).contains(QStringLiteral("Panel Longitudinal Drain")));
        QVERIFY(texts.contains(QStringLiteral("Longitudinal Drain Channel Grating 1")));
        // Joined with nothing, so the pieces of the split word must follow one another in the run.
        QVERIFY(texts.join(QString()).contains(unbroken));
        // Numbers and amounts are never broken.
        QVERIFY(texts.contains(QStringLiteral("123456789.5")));
        QVERIFY(texts.contains(QStringLiteral("$1234567890.12")));
        QVERIFY(texts.contains(QStringLiteral("$9876543210.99")));
        // Only the entry window marks the unposted 2024 rating.
        QCOMPARE(Find(out, QStringLiteral("  UNPOSTED")).size(), caller == QLatin1String("frmDataInput") ? 2 : 0);
    }

    void sheet_hiddenFirstElementHasNoRowsOrBox()
    {
        // Zero rows hides row 0, and the sheet then drops both the rows and the box.
        Caller c = makeCaller(QStringLiteral("frmDataView"), 0);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        preview(k);
        const QVector<PrintItem> out = k->LastOutput();
        QVERIFY(Find(out, QStringLiteral("Element 0")).isEmpty());
        QVERIFY(OfKind(out, PrintItem::Line).isEmpty());
        const PrintItem panel = Find(out, QStringLiteral("P-7 Portal")).value(0);
        const PrintItem next = Find(out, QStringLiteral("Comments 2022")).value(0);
        // Heading line, one empty line, three empty lines (9 point), then the next title.
        QCOMPARE(next.rect.top(), panel.rect.top() + 5 * panel.rect.height());
    }

    void sheet_sectionsWithoutDataPrintNone()
    {
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'Geology')"));
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        preview(k);
        const QStringList texts = Texts(k->LastOutput());
        // Two comments, two defect lists, repair log, emergencies, one tab.
        QCOMPARE(texts.count(QStringLiteral("NONE")), 7);
        const QStringList titles{QStringLiteral("Ratings"), QStringLiteral("Comments 2022"),
                                 QStringLiteral("Defect Quantity 2022"), QStringLiteral("Comments 2024"),
                                 QStringLiteral("Defect Quantity 2024"), QStringLiteral("Repair Log"),
                                 QStringLiteral("Emergency Incidents"), QStringLiteral("Geology")};
        // indexOf finds the first occurrence, so "Ratings" means the table's title, not a tab's.
        // Starting at -1 also fails a missing title, whose index is -1.
        int last = -1;
        for (const QString& t : titles) {
            const int at = texts.indexOf(t);
            QVERIFY2(at > last, qPrintable(t));
            last = at;
        }
    }

    void sheet_sectionsWithData()
    {
        // The CRLF pair splits the comment into two printed lines.
        gConn.exec(QStringLiteral("INSERT INTO PanelComments (InspectionID, PanelID, Comments) VALUES (?, ?, ?)"),
                   {m_id1, m_panel, QStringLiteral("Spalling at the crown.\r\nDrain blocked.")});
        gConn.exec(QStringLiteral("INSERT INTO DefectQuantity (PanelID, InspectionID, Quantity, Units, UnitCost, TotalCost, "
                                  "Description) VALUES (?, ?, 3, 'SF', 12.5, 37.5, NULL)"),
                   {m_panel, m_id1});
        gConn.exec(QStringLiteral("INSERT INTO DefectQuantityPosted (ID, PanelID, InspectionID, Quantity, Units, UnitCost, "
                                  "TotalCost, Description) VALUES (1, ?, ?, 2.5, 'LF', 4, 10, 'Crack')"),
                   {m_panel, m_id1});
        // The two repair dates are inserted newest first, so their printed order shows the sheet
        // sorts them.
        gConn.exec(QStringLiteral("INSERT INTO RepairLogs (PanelID, RepairDate, RepairLog) VALUES (?, '2023-05-02', 'Sealed'), "
                                  "(?, '2021-01-09', 'Patched')"),
                   {m_panel, m_panel});
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'Geology')"));
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (1, ?, 'Granite')"), {m_panel});

        // The review window prints the posted defects, rating entry the working ones.
        for (const QString& name : {QStringLiteral("frmDataView"), QStringLiteral("frmDataInput")}) {
            Caller c = makeCaller(name, 1);
            frmPrintKeyplan* k = open(c, m_id1, m_id2);
            preview(k);
            const QVector<PrintItem> out = k->LastOutput();
            const QStringList texts = Texts(out);
            const PrintItem l1 = Find(out, QStringLiteral("Spalling at the crown.")).value(0);
            const PrintItem l2 = Find(out, QStringLiteral("Drain blocked.")).value(0);
            // The second comment line starts right under the first, back at the left margin.
            QCOMPARE(l2.rect.top(), l1.rect.top() + l1.rect.height());
            QCOMPARE(l2.rect.left(), 0.0);

            const PrintItem head = Find(out, QStringLiteral("Description")).value(0);
            QVERIFY(head.underline && !head.bold);
            // Description sits in column 5, four column widths in. For example, if it started at
            // 400, col is 100 and Quantity (column 35) starts at 3400.
            const double col = head.rect.left() / 4;  // column 5 starts four characters in
            QVERIFY(col > 0);
            const QStringList heads{QStringLiteral("Quantity"), QStringLiteral("Units"), QStringLiteral("Unit Cost"),
                                    QStringLiteral("Total Cost")};
            // 1-based columns for each heading. A heading's x is col times its column number minus
            // one.
            const int columns[] = {35, 45, 55, 70};
            for (int h = 0; h < 4; ++h)
                QCOMPARE(Find(out, heads[h]).value(0).rect.left(), col * (columns[h] - 1));
            if (name == QLatin1String("frmDataView")) {
                QVERIFY(texts.contains(QStringLiteral("Crack")));
                // "$4" is the posted unit cost, so it starts under Unit Cost in column 55, at col
                // * 54. It is not underlined like the headings.
                const PrintItem cost = Find(out, QStringLiteral("$4")).value(0);
                QVERIFY(!cost.underline);
                QCOMPARE(cost.rect.left(), col * 54);
                QVERIFY(texts.contains(QStringLiteral("$10")));
                QVERIFY(texts.contains(QStringLiteral("2.5")));
                // Repair log in date order, the date bold.
                const PrintItem older = Find(out, ShortDateText(QDate(2021, 1, 9))).value(0);
                const PrintItem newer = Find(out, ShortDateText(QDate(2023, 5, 2))).value(0);
                QVERIFY(older.bold);
                QVERIFY(older.rect.top() < newer.rect.top());
                const PrintItem patched = Find(out, QStringLiteral(" - Patched")).value(0);
                QVERIFY(!patched.bold);
                // The log text starts where the bold date ends.
                QCOMPARE(patched.rect.left(), older.rect.right());
                QVERIFY(texts.contains(QStringLiteral("Granite")));
            } else {
                QVERIFY(texts.contains(QStringLiteral("$12.5")));
                QVERIFY(texts.contains(QStringLiteral("$37.5")));
                QVERIFY(texts.contains(QStringLiteral("3")));
                // Entry prints no posted rows, no repair log and no tab data.
                QVERIFY(!texts.contains(QStringLiteral("Crack")));
                QVERIFY(!texts.contains(QStringLiteral("Repair Log")));
                QVERIFY(!texts.contains(QStringLiteral("Granite")));
            }
            // Unloaded before the next caller is built, so the second pass gets its own printout.
            k->Unload();
        }
    }

    // Each data tab prints its own text, found by the tab's key: two tabs at one position (two
    // administrators adding at once, an older file) and a tab with no position print in order.
    void sheet_eachTabPrintsItsOwnText_data()
    {
        QTest::addColumn<QString>("tabs");     // TabIndex|TabCaption|text of the panel ("-": none), by ID
        QTest::addColumn<QStringList>("sheet");  // what prints after the emergencies, in order
        // Geology and Drainage share position 0 and print in ID order, each with its own text.
        // Notes, at 1, has no text and prints NONE.
        QTest::newRow("two at one position")
            << "0|Geology|Granite;0|Drainage|Wet;1|Notes|-"
            << QStringList{"Geology", "Granite", "Drainage", "Wet", "Notes", "NONE"};
        // A tab with no position prints before the positioned ones.
        QTest::newRow("one without a position")
            << "0|Geology|Granite;NULL|Access|Ladder"
            << QStringList{"Access", "Ladder", "Geology", "Granite"};
        // Unpositioned tabs first, in ID order, then the pair at 2. Drainage, the second of the
        // pair, has no text and prints NONE.
        QTest::newRow("both, the second of a pair without text")
            << "NULL|Access|Ladder;2|Geology|Granite;2|Drainage|-;NULL|Lining|Cast"
            << QStringList{"Access", "Ladder", "Lining", "Cast", "Geology", "Granite", "Drainage", "NONE"};
    }
    void sheet_eachTabPrintsItsOwnText()
    {
        QFETCH(QString, tabs);
        QFETCH(QStringList, sheet);
        for (const QString& tab : tabs.split(QLatin1Char(';'))) {
            const QStringList f = tab.split(QLatin1Char('|'));
            // "NULL" becomes an invalid QVariant, stored as a database NULL.
            const QVariant index = f[0] == QLatin1String("NULL") ? QVariant() : QVariant(f[0].toInt());
            // The new row's ID is the key its text is stored under in TabData.
            const qint64 id = gConn.insertAutoNumber(QStringLiteral("TabDefinitions"),
                                                     {{QStringLiteral("TabIndex"), index}, {QStringLiteral("TabCaption"), f[1]}});
            if (f[2] != QLatin1String("-"))
                gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (?, ?, ?)"),
                           {id, m_panel, f[2]});
        }
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        frmPrintKeyplan* k = open(c, m_id1, 0);
        preview(k);
        QCOMPARE(m_prompt->messages(), QStringList());
        const QStringList texts = Texts(k->LastOutput());
        // If the title is missing, indexOf gives -1 and after is 1, which the next check rejects.
        const int after = texts.indexOf(QStringLiteral("Emergency Incidents")) + 2;  // its title and its NONE
        QVERIFY(after >= 2);
        // Compared to the end, so nothing else may print after the tabs.
        QCOMPARE(texts.mid(after), sheet);
    }

    // A section follows the first item of its text; an unchecked one is left out.
    void sheet_checkedSectionsOnly()
    {
        // A tab whose caption equals the Ratings section, so two list items share the text
        // "Ratings".
        gConn.exec(QStringLiteral("INSERT INTO TabDefinitions (TabIndex, TabCaption) VALUES (0, 'Ratings')"));
        gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (1, ?, 'Tab text')"), {m_panel});
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        frmPrintKeyplan* k = open(c, m_id1, 0);
        QCOMPARE(items(k).count(QStringLiteral("Ratings")), 2);
        setChecked(k, QStringLiteral("Comments 2022"), false);
        // Tabs are listed last. Even with the tab's own item unchecked, its text prints below,
        // because the first "Ratings" item, still checked, decides for both.
        k->lvPrint->item(k->lvPrint->count() - 1)->setCheckState(Qt::Unchecked);  // the tab's own item
        preview(k);
        QStringList texts = Texts(k->LastOutput());
        QVERIFY(!texts.contains(QStringLiteral("Comments 2022")));
        QVERIFY(texts.contains(QStringLiteral("Defect Quantity 2022")));
        QCOMPARE(texts.count(QStringLiteral("Ratings")), 2);  // the table and the tab
        QVERIFY(texts.contains(QStringLiteral("Tab text")));

        // Unchecking the first "Ratings" item drops both the table and the tab, even though the
        // tab's own item is checked again.
        setChecked(k, QStringLiteral("Ratings"), false);
        k->lvPrint->item(k->lvPrint->count() - 1)->setCheckState(Qt::Checked);
        preview(k);
        texts = Texts(k->LastOutput());
        QVERIFY(!texts.contains(QStringLiteral("Ratings")));
        QVERIFY(!texts.contains(QStringLiteral("Tab text")));
    }

    void sheet_tunnelImageStrip()
    {
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        // At half zoom, PicCoordinates reports the strip height `ph` in item units, which the
        // picture's rectangle below must match.
        c.map->Zoom(50);
        float sx = 0, sy = 0;
        qint32 pw = 0, ph = 0;
        c.map->PicCoordinates(sx, sy, pw, ph);
        QVERIFY(ph > 0);
        frmPrintKeyplan* k = open(c, m_id1, 0);
        QImage page;
        // The preview image is copied inside the check, because the preview is closed right after.
        preview(k, [&](frmPrintPreview* p) { page = p->pic->image().copy(); });
        const QVector<PrintItem> out = k->LastOutput();
        const QList<PrintItem> pics = OfKind(out, PrintItem::Picture);
        QCOMPARE(pics.size(), 1);
        // The strip starts 1200 units down and spans the full page width, in pixels times 15.
        QCOMPARE(pics[0].rect, QRectF(0, 1200, page.width() * 15.0, ph));
        // The first section title starts 600 units below the strip's end.
        QCOMPARE(Find(out, QStringLiteral("Ratings")).value(0).rect.top(), double(ph + 1800));
        // Unscaled: picture pixel (x, y) lands at page pixel (x, 80 + y).
        QCOMPARE(page.pixelColor(10, 80 + 5), QColor(Qt::red));
        // The blue half starts at picture row 200, so it is tested only when the strip is more
        // than 210 pixels tall.
        if (ph / 15 > 210)
            QCOMPARE(page.pixelColor(10, 80 + 205), QColor(Qt::blue));
        // Right of the picture's end the page stays white.
        QCOMPARE(page.pixelColor(page.width() - 2, 85), page.width() > 900 ? QColor(Qt::white) : QColor(Qt::red));

        // Without the image the sections follow the header directly.
        setChecked(k, QStringLiteral("Tunnel Image"), false);
        // The same printout, run a second time after the change.
        preview(k);
        const QVector<PrintItem> plain = k->LastOutput();
        QVERIFY(OfKind(plain, PrintItem::Picture).isEmpty());
        const PrintItem name = Find(plain, QStringLiteral("North Bore")).value(0);
        // Without the picture, the title starts two header lines below the name.
        QCOMPARE(Find(plain, QStringLiteral("Ratings")).value(0).rect.top(), name.rect.bottom() + 2 * name.rect.height());
    }

    // A tunnel picture the map holds scaled down (beyond its decode limit) prints the same strip,
    // at its natural size: the red half above picture row 200, the blue one below.
    void sheet_tunnelImageStripOfAPictureHeldScaledDown()
    {
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        // A pixel limit of a quarter of 900 by 400 makes the map keep a half-size copy, while it
        // still reports the natural size.
        c.map->setDecodeLimit(900 * 400 / 4);
        c.map->setImage(m_picture);
        QCOMPARE(c.map->Picture().size(), QSize(450, 200));
        QCOMPARE(c.map->PictureSize(), QSize(900, 400));
        // 100 is passed to Zoom here, where the strip test passes 50.
        c.map->Zoom(100);
        frmPrintKeyplan* k = open(c, m_id1, 0);
        QImage page;
        preview(k, [&](frmPrintPreview* p) { page = p->pic->image().copy(); });
        float sx = 0, sy = 0;
        qint32 pw = 0, ph = 0;
        c.map->PicCoordinates(sx, sy, pw, ph);
        QVERIFY(ph / 15 > 210);
        for (const int x : {10, 500})
            if (x < page.width() - 2) {
                QCOMPARE(page.pixelColor(x, 80 + 5), QColor(Qt::red));
                QCOMPARE(page.pixelColor(x, 80 + 195), QColor(Qt::red));
                QCOMPARE(page.pixelColor(x, 80 + 205), QColor(Qt::blue));
            }
    }

    void preview_showsThePageAndCanRepeat()
    {
        Caller c = makeCaller(QStringLiteral("frmDataView"), 2);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        const QSizeF pageTw = PrinterPageSize(CurrentPrinter());
        QImage first;
        // The check runs while the preview is open, so its modality and image are those of the
        // live window.
        preview(k, [&](frmPrintPreview* p) {
            QVERIFY(p->isModal() || p->windowModality() != Qt::NonModal);
            QCOMPARE(p->windowTitle(), QStringLiteral("Print Preview"));
            // The preview picture is the page converted from twips to pixels.
            QCOMPARE(p->pic->size(), QSize(TwipsToPixels(pageTw.width()), TwipsToPixels(pageTw.height())));
            first = p->pic->image().copy();
        });
        // The box's left edge is a black line at x 0; the bottom of the page is blank.
        const PrintItem top = OfKind(k->LastOutput(), PrintItem::Line).value(2);
        QCOMPARE(first.pixelColor(0, TwipsToPixels(top.rect.top()) + 3), QColor(Qt::black));
        QCOMPARE(first.pixelColor(first.width() / 2, first.height() - 3), QColor(Qt::white));
        // Previewing leaves the printout loaded for another run.
        QVERIFY(IsFormLoaded(QStringLiteral("frmPrintKeyplan")));

        // Again, with fewer sections: the page is cleared and drawn anew.
        QTest::mouseClick(k->cmdUnselectAll, Qt::LeftButton);
        // With every section unchecked, only the header prints. The pixel where the box's side was
        // must now be white, which shows the page was cleared before the new run.
        QImage second;
        preview(k, [&](frmPrintPreview* p) { second = p->pic->image().copy(); });
        QCOMPARE(second.pixelColor(0, TwipsToPixels(top.rect.top()) + 3), QColor(Qt::white));
        QCOMPARE(Texts(k->LastOutput()), (QStringList{ShortDateText(QDate::currentDate()), QStringLiteral("North Bore")}));
        QCOMPARE(m_prompt->calls.size(), 0);

        // The key plan's unload takes a loaded preview with it.
        auto* p = new frmPrintPreview;
        // The preview matters only as a loaded form that the printout's unload must also close.
        Q_UNUSED(p);
        QVERIFY(IsFormLoaded(QStringLiteral("frmPrintPreview")));
        QTest::mouseClick(k->cmdCancel, Qt::LeftButton);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintPreview")));
    }

    // A caller that went away while the printout was open: the run fails, nothing crashes.
    void preview_failureIsLoggedAndUnloads()
    {
        // One row is enough here: the run fails before any sheet is drawn.
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        QPointer<frmPrintKeyplan> k = open(c, m_id1, m_id2);
        // Deletes the caller window and every control the printout reads.
        c.window.reset();
        // The click returns without a preview: the run fails and shows its message first.
        QTest::mouseClick(k->cmdPreview, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList{QStringLiteral("Error: Unable to preview Keyplan")});
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
    }

    void print_toPdf()
    {
        const QString pdf = m_install->file(QStringLiteral("sheet.pdf"));
        CurrentPrinter().setOutputFileName(pdf);
        Caller c = makeCaller(QStringLiteral("frmDataView"), 3);
        // Tracked with QPointer because printing unloads the form.
        QPointer<frmPrintKeyplan> k = open(c, m_id1, m_id2);
        // Answers the print dialog with OK.
        m_prompt->answers.enqueue(true);
        QTest::mouseClick(k->cmdPrint, Qt::LeftButton);
        QCOMPARE(m_prompt->count(PromptCall::Print), 1);
        QCOMPARE(m_prompt->messages(), QStringList());
        QCOMPARE(PdfPages(pdf), 1);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        // Printing leaves the shared printer's file name as it found it.
        QCOMPARE(CurrentPrinter().outputFileName(), pdf);
    }

    // On paper, text that passes the bottom continues on a new page; the preview is one page.
    void print_longSheetContinuesOnNewPages()
    {
        // 80 dated repair entries, more than one page of text.
        for (int i = 0; i < 80; ++i)
            gConn.exec(QStringLiteral("INSERT INTO RepairLogs (PanelID, RepairDate, RepairLog) VALUES (?, ?, ?)"),
                       {m_panel, QDate(2000, 1, 1).addDays(i), QStringLiteral("Repair %1").arg(i)});
        const QString pdf = m_install->file(QStringLiteral("long.pdf"));
        CurrentPrinter().setOutputFileName(pdf);
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        preview(k);
        // The preview draws one page and never starts another.
        QVERIFY(OfKind(k->LastOutput(), PrintItem::NewPage).isEmpty());
        m_prompt->answers.enqueue(true);
        QTest::mouseClick(k->cmdPrint, Qt::LeftButton);
        QCOMPARE(m_prompt->messages(), QStringList());
        const int pages = PdfPages(pdf);
        // The page count is shown when the check fails.
        QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
    }

    void print_cancelLeavesTheWindowAsItWas()
    {
        const QString pdf = m_install->file(QStringLiteral("never.pdf"));
        CurrentPrinter().setOutputFileName(pdf);
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        setChecked(k, QStringLiteral("Ratings"), false);
        // Answers the print dialog with Cancel.
        m_prompt->answers.enqueue(false);
        QTest::mouseClick(k->cmdPrint, Qt::LeftButton);
        // Nothing is written when the dialog is cancelled.
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        // The printout stays loaded with its checks as they were: item 1 is the unchecked Ratings
        // table.
        QCOMPARE(k->lvPrint->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(k->lvPrint->item(0)->checkState(), Qt::Checked);
        QCOMPARE(m_prompt->messages(), QStringList());
    }

    void print_withNothingCheckedPrintsTheHeader()
    {
        const QString pdf = m_install->file(QStringLiteral("header.pdf"));
        CurrentPrinter().setOutputFileName(pdf);
        Caller c = makeCaller(QStringLiteral("frmDataView"), 1);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        // With no section checked, only the date and tunnel name print.
        QTest::mouseClick(k->cmdUnselectAll, Qt::LeftButton);
        m_prompt->answers.enqueue(true);
        QTest::mouseClick(k->cmdPrint, Qt::LeftButton);
        QCOMPARE(PdfPages(pdf), 1);
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
    }

    // A file the printer cannot write (a missing folder; a full disk with room for 95 % of the
    // sheet, through the write seam) is told with its reason; the old file stays whole and no cut
    // file is left beside it.
    void print_fileNotWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // The text after "could not be written: " in the expected message.
        QTest::newRow("missing folder") << "no/such/folder/out.pdf" << "the folder does not exist";
        QTest::newRow("full disk") << "sheet.pdf" << "the disk is full";
    }
    void print_fileNotWritten()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString pdf = m_install->file(name);
        CurrentPrinter().setOutputFileName(pdf);
        qint64 size = 0;
        // For the full-disk row, one good print first measures a whole sheet. The file is then
        // replaced with known content, which must survive the failed print.
        if (reason == "the disk is full") {
            Caller once = makeCaller(QStringLiteral("frmDataView"), 3);
            frmPrintKeyplan* first = open(once, m_id1, m_id2);
            m_prompt->answers.enqueue(true);
            QTest::mouseClick(first->cmdPrint, Qt::LeftButton);
            size = QFileInfo(pdf).size();
            QVERIFY(size > 0);
            m_install->write(name, "the old sheet");
        }
        // The folder listing is taken before printing. For the missing folder it is empty.
        const QString folder = QFileInfo(pdf).absolutePath();
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        Caller c = makeCaller(QStringLiteral("frmDataView"), 3);
        frmPrintKeyplan* k = open(c, m_id1, m_id2);
        m_prompt->answers.enqueue(true);
        {
            // Writes to sheet.pdf are cut off at 95% of the good sheet's size while the fault
            // object lives. The braces end the fault right after the click. In the missing-folder
            // row size is 0, so the limit is 0.
            WriteFault fault(QStringLiteral("sheet.pdf"), size * 95 / 100);
            QTest::mouseClick(k->cmdPrint, Qt::LeftButton);
        }
        QCOMPARE(m_prompt->messages(), QStringList{"Error: Unable to print Keyplan\nThe file " + pdf +
                                                   " could not be written: " + reason + "."});
        QVERIFY(!IsFormLoaded(QStringLiteral("frmPrintKeyplan")));
        // Every file named like the PDF, and any name that extends it, must be as before, so no
        // partial or temporary copy is left beside it.
        QCOMPARE(QDir(folder).entryList({QFileInfo(pdf).fileName() + "*"}, QDir::Files | QDir::Hidden),
                 before.filter(QFileInfo(pdf).fileName()));
        // A file that existed before still holds its old content.
        if (size > 0)
            QCOMPARE(m_install->read(name), QByteArray("the old sheet"));
        QCOMPARE(CurrentPrinter().outputFileName(), pdf);
    }
};

// The test class is declared in this source file, so its moc output is included below for
// Q_OBJECT.
QTEST_MAIN(tst_keyplan)
#include "tst_keyplan.moc"
