// Every report kind laid out with long names of every kind and big amounts, on both papers and orientations, as
// built and after a printer is chosen: no text runs over another or off the page, no amount is cut, the element
// condition evaluation's headings stay above their rule, and a group's footer never starts a page alone.
#include "db.h"
#include "elementperformance.h"
#include "dbdefects.h"
#include "fixtures.h"
#include "forms.h"
#include "frmPrintKeyplanTarget.h"
#include "frmReport.h"
#include "frmReportViewer.h"
#include "modCreateReportRatings.h"
#include "modFilter.h"
#include "reportlayout.h"
#include "reportlayouts.h"
#include "schema.h"
#include "scriptedprompt.h"
#include "testinstall.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QtTest>

#include <map>

namespace {

// The text the reports must show for the 1234567890.12 amounts that fill inserts. pagesStayClear
// requires this exact string among the laid-out texts for the expenditure, defect and unposted
// kinds, so an amount that was shortened or elided fails that check.
const QString kBig = QStringLiteral("$1,234,567,890.12");

// A name of `length` characters made of words, as users type long names.
QString LongName(const QString& start, int length)
{
    // Starts from the given start and adds the word list in turn, each after a space, until the
    // string reaches `length`. If `start` is already that long, no words are added and it is only
    // cut.
    QString s = start;
    const QStringList words{QStringLiteral("Longitudinal"), QStringLiteral("Drain"), QStringLiteral("Channel"),
                            QStringLiteral("Grating"), QStringLiteral("North"), QStringLiteral("Portal"),
                            QStringLiteral("Approach"), QStringLiteral("Section")};
    for (int i = 0; s.size() < length; ++i)
        s += QLatin1Char(' ') + words[i % words.size()];
    // Cuts to exactly `length`, then trims, so the result can be one shorter. For example,
    // ("Tunnel", 20) grows to "Tunnel Longitudinal Drain" (25), is cut to "Tunnel Longitudinal "
    // and trims to 19 characters.
    return s.left(length).trimmed();
}

// Where a laid-out text's ink is: its width as measured, placed by its alignment in its box, from the top of its
// capitals to the foot of its descenders.
QRectF Ink(const Report& r, const LaidItem& it)
{
    // Measures with the font the item itself asks for (family, size, bold, italic, underline), so
    // the width is that of the text as drawn, not of its box.
    const QFontMetricsF fm(ReportFont(r.fontFamily, it.fontSize, it.bold, it.italic, it.underline));
    // Uses the text's advance rather than the box width, so a text wider than its box gives an ink
    // rect that sticks out of `it.rect`.
    const double w = fm.horizontalAdvance(it.text);
    double x = it.rect.left();
    // Any alignment other than right or centre is treated as left, with ink starting at the box's
    // left edge.
    if (it.align == AlignRight)
        x = it.rect.right() - w;
    else if (it.align == AlignCentre)
        x = it.rect.left() + (it.rect.width() - w) / 2;
    // Takes the baseline to be at the box top plus the ascent. The ink starts at cap height above
    // it, so empty ascent space above the capitals does not count as overlap.
    const double top = it.rect.top() + fm.ascent() - fm.capHeight();
    return QRectF(x, top, w, it.rect.top() + fm.ascent() + fm.descent() - top);
}

bool IsAmount(const QString& text)
{
    // Only texts starting with "$" or "-$" count as amounts. A bracketed negative such as
    // "($5.50)" would not be checked for cutting.
    return text.startsWith(QLatin1Char('$')) || text.startsWith(QLatin1String("-$"));
}

// What is wrong with the pages: texts running over or into each other (less than a blank apart), texts or rules
// off the page, cut amounts.
QStringList Faults(const Report& r, const QVector<LaidPage>& pages)
{
    constexpr double kGap = 60;  // about a blank of 10 point
    const QSizeF paper = r.paperSize();
    // The printable area inside the margins, taken from the paper the report has at call time.
    // After selectPrinter this is the chosen paper and orientation.
    const QRectF page(r.marginLeft, r.marginTop, paper.width() - r.marginLeft - r.marginRight,
                      paper.height() - r.marginTop - r.marginBottom);
    QStringList faults;
    for (const LaidPage& p : pages) {
        QVector<std::pair<QRectF, const LaidItem*>> inks;
        for (const LaidItem& it : p.items) {
            if (it.kind == LaidItem::Line) {
                // Normalised so that a rule given with its ends reversed still has left below
                // right. Only the horizontal extent of rules is checked, with one unit of slack.
                const QRectF l = QRectF(it.rect.topLeft(), it.rect.bottomRight()).normalized();
                if (l.left() < page.left() - 1 || l.right() > page.right() + 1)
                    faults << QStringLiteral("p%1: rule off the page: %2..%3").arg(p.number).arg(l.left()).arg(l.right());
                continue;
            }
            // Blank texts have no ink, so they are neither bounds-checked nor compared with
            // others.
            if (it.kind != LaidItem::Text || it.text.trimmed().isEmpty())
                continue;
            const QRectF ink = Ink(r, it);
            // One unit of slack on every side absorbs rounding in positions and font measurement.
            if (!page.adjusted(-1, -1, 1, 1).contains(ink))
                faults << QStringLiteral("p%1: off the page (%2..%3, %4..%5): %6")
                              .arg(p.number)
                              .arg(ink.left())
                              .arg(ink.right())
                              .arg(ink.top())
                              .arg(ink.bottom())
                              .arg(it.text.left(40));
            // An amount counts as cut if it carries an ellipsis (U+2026) or its measured width
            // exceeds its box by more than one unit.
            if (IsAmount(it.text) && (it.text.contains(QChar(0x2026)) || ink.width() > it.rect.width() + 1))
                faults << QStringLiteral("p%1: amount cut: %2").arg(p.number).arg(it.text);
            // Each text is compared only with texts already seen on the same page, so every pair
            // is checked once and texts on different pages never clash.
            for (const auto& [other, item] : inks) {
                // Vertical overlap must exceed one unit. Inks spanning 100..150 and 149..200
                // overlap by exactly 1, so they are not treated as sharing a line.
                const bool sameLines = other.top() < ink.bottom() - 1 && ink.top() < other.bottom() - 1;
                // Texts on the same line must be at least kGap apart on one side or the other. For
                // example, another ink ending at 500 and this one starting at 550 leaves 50 < 60,
                // so it is reported.
                const bool apart = other.right() + kGap <= ink.left() || ink.right() + kGap <= other.left();
                if (sameLines && !apart)
                    faults << QStringLiteral("p%1: '%2' runs into '%3'").arg(p.number).arg(it.text.left(40), item->text.left(40));
            }
            // Added only after the comparisons, so a text is never compared with itself.
            inks.append({ink, &it});
        }
    }
    return faults;
}

// Every non-empty text of every page, in layout order. Unlike Faults, texts made only of spaces
// are kept.
QStringList Texts(const QVector<LaidPage>& pages)
{
    QStringList out;
    for (const LaidPage& p : pages)
        for (const LaidItem& it : p.items)
            if (it.kind == LaidItem::Text && !it.text.isEmpty())
                out << it.text;
    return out;
}

// Inserts a panel row into the Panels table and returns its autonumber ID narrowed to qint32.
qint32 Panel(qint32 tunnel, int num, const QString& name)
{
    return qint32(gConn.insertAutoNumber(QStringLiteral("Panels"), {{QStringLiteral("TunnelID"), tunnel},
                                                                    {QStringLiteral("PanelNum"), num},
                                                                    {QStringLiteral("PanelName"), name}}));
}

}  // namespace

// Each test function, and each data row, starts from a new install made by init and refills it
// through fill. The member IDs below are only valid after fill has run in that test.
class tst_reportgeometry : public QObject {
    Q_OBJECT
    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    // IDs of the long-named and short-named tunnels and of the long tunnel's 2020 and 2022
    // periods, all set by fill.
    qint32 m_long = 0, m_short = 0, m_p2020 = 0, m_p2022 = 0;
    // Four panels: the first three belong to the long tunnel and the last to the short one. fill's
    // rating loop relies on last() being the short tunnel's panel.
    QVector<qint32> m_panels;
    QString m_category;  // of elements, long

    // A tunnel with a long name and one with a short one; long and plain panel names; elements whose names wrap,
    // one word wider than any column; expenditures of a long category with big amounts; posted and unposted
    // ratings, defects and comments.
    void fill(int extraElements)
    {
        FixtureSystem();
        // All inserts run in one transaction that is committed at the end of fill.
        TxGuard tx;
        m_long = FixtureTunnel(LongName(QStringLiteral("Tunnel"), 287));
        m_short = FixtureTunnel(QStringLiteral("North"));
        // The second name, "P" followed by sixty nines, is a single unbreakable word. It sits
        // between a word-built 287-character name and a plain short one.
        m_panels = {Panel(m_long, 1, LongName(QStringLiteral("Panel"), 287)),
                    Panel(m_long, 2, QStringLiteral("P") + QStringLiteral("9").repeated(60)),
                    Panel(m_long, 3, QStringLiteral("A1")), Panel(m_short, 1, QStringLiteral("S1"))};
        m_category = LongName(QStringLiteral("Category"), 120);
        // The category ID is fixed at 7, and every FixtureElement call below passes 7, so all
        // elements fall in this long-named category.
        gConn.exec(QStringLiteral("INSERT INTO ElementCategory (EleCategoryID, EleCategoryName, EleCategorySort) "
                                  "VALUES (7, ?, 1)"),
                   {m_category});
        // The first name is long enough to wrap in narrow columns. The 200-character name wraps
        // many times, and "W" plus forty x's is one word that no column can hold.
        QStringList names{QStringLiteral("Longitudinal Drain Channel Grating 1"), LongName(QStringLiteral("Element"), 200),
                          QStringLiteral("Lining"), QStringLiteral("W") + QStringLiteral("x").repeated(40)};
        // Extra elements get zero-padded names such as "Element 07", added after the four
        // long-named ones.
        for (int i = 0; i < extraElements; ++i)
            names << QStringLiteral("Element %1").arg(i, 2, 10, QLatin1Char('0'));
        // Element IDs run from 1 in the order of `names`, so ID 1 is the four-word name the
        // headings test looks for.
        for (int e = 0; e < names.size(); ++e)
            FixtureElement(e + 1, names[e], 7);
        m_p2020 = FixturePeriod(m_long, 2020);
        m_p2022 = FixturePeriod(m_long, 2022);
        // The short tunnel has only a 2022 period, and it does not appear in ECE's period choices
        // of "2020" and "2022" by ID.
        const qint32 s2022 = FixturePeriod(m_short, 2022);
        int rating = 0;
        for (qint32 panel : m_panels)
            for (qint32 insp : {m_p2020, m_p2022, s2022})
                for (int e = 1; e <= names.size(); ++e) {
                    // The short tunnel's own period is rated only for the short panel. Every
                    // panel, including the short one, is rated in both of the long tunnel's
                    // periods.
                    if (insp == s2022 && panel != m_panels.last())
                        continue;
                    // The 2020 ratings cycle 9, 8, 7, because `rating` advances only on 2020 rows;
                    // all other periods get 2.
                    const int value = insp == m_p2020 ? 9 - (rating++ % 3) : 2;
                    gConn.exec(QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating, Posted) "
                                              "VALUES (?, ?, ?, ?, ?)"),
                               {insp, panel, e, value, insp == m_p2022 ? 0 : 1});
                    gConn.exec(QStringLiteral("INSERT INTO RatingsPosted (InspectionID, PanelID, ElementID, Rating) "
                                              "VALUES (?, ?, ?, ?)"),
                               {insp, panel, e, value});
                }
        // Only the long tunnel's three panels get a comment. Each is 400 characters of words
        // followed by a 120-character unbreakable word, posted as 0.
        for (qint32 panel : m_panels.mid(0, 3)) {
            gConn.exec(QStringLiteral("INSERT INTO PanelComments (InspectionID, PanelID, Comments, Posted) VALUES (?, ?, ?, 0)"),
                       {m_p2022, panel, LongName(QStringLiteral("Comment"), 400) + QStringLiteral(" ") +
                                            QStringLiteral("Z").repeated(120)});
            // The same defect goes into both the working and the posted table, with a big quantity
            // and costs that must print as kBig.
            for (const auto& table : {QStringLiteral("DefectQuantity"), QStringLiteral("DefectQuantityPosted")})
                gConn.exec(QStringLiteral("INSERT INTO %1 (PanelID, InspectionID, Quantity, Units, UnitCost, TotalCost, "
                                          "Description) VALUES (?, ?, 123456789.25, ?, 1234567890.12, 1234567890.12, ?)")
                               .arg(table),
                           {panel, m_p2022, LongName(QStringLiteral("Units"), 40), LongName(QStringLiteral("Defect"), 287)});
        }
        // Two categories: a 287-character name to stress wrapping and a short one.
        const qint64 cat = gConn.insertAutoNumber(QStringLiteral("ExpenditureCats"),
                                                  {{QStringLiteral("Category"), LongName(QStringLiteral("Spend"), 287)}});
        const qint64 small = gConn.insertAutoNumber(QStringLiteral("ExpenditureCats"),
                                                    {{QStringLiteral("Category"), QStringLiteral("Lights")}});
        int day = 1;
        // Five rows mix the big amount, a fraction (0.25), a negative (-5.5) and another
        // nine-digit amount across both tunnels and both categories.
        for (const auto& [tunnel, category, cost] :
             {std::tuple{m_long, cat, 1234567890.12}, std::tuple{m_long, small, 0.25}, std::tuple{m_short, cat, -5.5},
              std::tuple{m_short, small, 987654321.98}, std::tuple{m_long, cat, 12.0}})
            gConn.insertAutoNumber(QStringLiteral("Expenditures"),
                                   {{QStringLiteral("TunnelID"), tunnel}, {QStringLiteral("Cost"), cost},
                                    {QStringLiteral("Date"), QDate(2004, 1 + day % 12, day).toString(Qt::ISODate)},
                                    {QStringLiteral("Comments"), LongName(QStringLiteral("Note"), 30 * day++)},
                                    {QStringLiteral("CategoryID"), category}});
        tx.commit();
    }

    // The report of a kind as the program builds it, with the orientation it picks itself.
    std::shared_ptr<Report> build(const QString& kind, int periods)
    {
        const QVector<qint32> tunnels{m_long, m_short};
        if (kind.startsWith(QLatin1String("Expenditure"))) {
            // The kind's suffix picks the grouping: "...Month" gives 1, "...Year" gives 2,
            // anything else gives 0. The value is also the index into kGroups.
            const int groupBy = kind.endsWith(QLatin1String("Month")) ? 1 : kind.endsWith(QLatin1String("Year")) ? 2 : 0;
            ExpenditureCriteria c;
            c.fields = {true, true, true, true};
            QVariantList binds;
            const QString sql = BuildReportQuery(QStringLiteral("Expenditure"), tunnels, ExpenditureFieldList(c, groupBy),
                                                 ExpenditureFilterTerms(c), c, &binds);
            static const char* const kGroups[3] = {"Category", "Month", "Year"};
            auto r = BuildExpenditureReport(DataTable::fromQuery(gConn, sql, binds), QLatin1String(kGroups[groupBy]));
            // Called with false for the landscape argument, so expenditure reports are checked as
            // built in portrait.
            CheckReportWidth(*r, false, QStringLiteral("Expenditure"));
            return r;
        }
        if (kind == QLatin1String("ECE")) {
            // ECE first creates ReportData.db in the test install. If that or CreateReportRatings
            // fails, build returns null, which the callers' QVERIFY(r) reports.
            if (!CreateReportDatabase(m_install->file(QStringLiteral("ReportData.db"))))
                return nullptr;
            ReportRatingsSelection sel;
            sel.tunnelIDs = tunnels;
            sel.period1 = QStringLiteral("2020");
            // With one period, period2 stays empty.
            sel.period2 = periods == 2 ? QStringLiteral("2022") : QString();
            const RowSet elements = gConn.query(QStringLiteral("SELECT ElementID FROM AvailableElements ORDER BY ElementID"));
            // Every element that AvailableElements lists is chosen, so the grid grows with fill's
            // extraElements.
            for (int i = 0; i < elements.count(); ++i)
                sel.elements.append({elements.toInt(i, QStringLiteral("ElementID")), true, {}, {}});
            if (!CreateReportRatings(sel))
                return nullptr;
            // The report kind passed to BuildReportQuery is the category name plus this suffix;
            // the viewer and the width check receive the same string.
            const QString ece = m_category + QStringLiteral(" Element Condition Evaluation");
            ExpenditureCriteria none;
            const QString sql = BuildReportQuery(ece, tunnels, {QStringLiteral("*")}, {}, none, nullptr);
            auto r = BuildElementConditionReport(gReportConn.query(sql),
                                                 gReportConn.query(QStringLiteral("SELECT * FROM Tunnels")), ece);
            // The orientation follows WantsLandscape. For example, 12 elements with two periods is
            // over the threshold of 7, so the report is landscape, while 4 elements with two
            // periods stays portrait.
            CheckReportWidth(*r, frmReport::WantsLandscape(int(sel.elements.size()), periods == 2), ece);
            return r;
        }
        // The defect report covers both tunnels, for the years 2020 and 2022.
        if (kind == QLatin1String("Defect"))
            return BuildDefectReport(DataTable::fromRowSet(DbGetDefectReportRows(tunnels, {2020, 2022})));
        if (kind == QLatin1String("PreDataPost"))
            return BuildUnpostedDataReport(m_long, m_p2022);
        // Any other kind, including "Element Performance", builds the element performance report
        // from the posted ratings.
        return BuildElementPerformanceReport(ScanPerformance(ReadPostedRatings()));
    }

    // "Select Printer" in the viewer with that paper: the report takes it and the viewer adjusts the layout.
    void selectPrinter(const std::shared_ptr<Report>& r, const QString& kind, QPageSize::PageSizeId paper,
                       bool landscape)
    {
        // The viewer is not deleted here; cleanup deletes any form still loaded.
        auto* v = new frmReportViewer;
        v->GetReportType(kind);
        v->SetReport(r);
        // The paper and orientation are set on the shared printer before the menu command runs, so
        // the command finds them already chosen.
        CurrentPrinter().setPageSize(QPageSize(paper));
        CurrentPrinter().setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        // Queued before trigger, so that the scripted prompt has a true answer ready when the
        // command asks.
        m_prompt->answers.enqueue(true);
        v->mnuSelect->trigger();
        v->Unload();
    }

    // Pictures of the pages for a person to look at, when asked for (KRV_KEEP_PAGES=<folder>).
    static void keep(const Report& r, const QString& name)
    {
        // Pages are written only when the variable names a folder; otherwise keep does nothing.
        const QString folder = qEnvironmentVariable("KRV_KEEP_PAGES");
        if (!folder.isEmpty())
            WriteReportPdf(r, folder + QLatin1Char('/') + name + QStringLiteral(".pdf"));
    }

private slots:
    // A new install and prompt for every test function and data row, so fixtures from one row
    // never carry into the next.
    void init()
    {
        m_install = std::make_unique<TestInstall>();
        m_prompt = std::make_unique<ScriptedPrompt>();
    }
    void cleanup()
    {
        // Deletes forms left open, such as the viewer from selectPrinter, before the prompt and
        // install they may use are released.
        for (QWidget* w : LoadedForms())
            delete w;
        m_prompt.reset();
        m_install.reset();
    }

    void pagesStayClear_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("elements");  // more elements than the few long-named ones
        QTest::addColumn<int>("periods");
        QTest::addColumn<int>("paper");     // -1 as built, else the paper chosen on the printer
        QTest::addColumn<bool>("landscape");
        // Each entry holds the row tag, the kind passed to build, the extra elements beyond the
        // four long-named ones, and the periods. So 8 extra gives 12 elements and 26 gives 30.
        const QList<std::tuple<const char*, QString, int, int>> kinds{
            {"expenditure by category", QStringLiteral("Expenditure"), 0, 0},
            {"expenditure by month", QStringLiteral("Expenditure Month"), 0, 0},
            {"expenditure by year", QStringLiteral("Expenditure Year"), 0, 0},
            {"condition, 4 elements, 2 periods", QStringLiteral("ECE"), 0, 2},
            {"condition, 4 elements, 1 period", QStringLiteral("ECE"), 0, 1},
            {"condition, 12 elements, 2 periods", QStringLiteral("ECE"), 8, 2},
            {"condition, 30 elements, 2 periods", QStringLiteral("ECE"), 26, 2},
            {"defect", QStringLiteral("Defect"), 0, 0},
            {"unposted data", QStringLiteral("PreDataPost"), 0, 0},
            {"element performance", QStringLiteral("Element Performance"), 0, 0}};
        // Four rows per kind, as built and on three paper/orientation choices, which makes 40 rows
        // in all.
        for (const auto& [name, kind, elements, periods] : kinds) {
            QTest::addRow("%s, as built", name) << kind << elements << periods << -1 << false;
            QTest::addRow("%s, Letter landscape", name) << kind << elements << periods << int(QPageSize::Letter) << true;
            QTest::addRow("%s, A4 portrait", name) << kind << elements << periods << int(QPageSize::A4) << false;
            QTest::addRow("%s, A4 landscape", name) << kind << elements << periods << int(QPageSize::A4) << true;
        }
    }
    void pagesStayClear()
    {
        QFETCH(QString, kind);
        QFETCH(int, elements);
        QFETCH(int, periods);
        QFETCH(int, paper);
        QFETCH(bool, landscape);
        fill(elements);
        const auto r = build(kind, periods);
        QVERIFY(r);
        // The viewer is told the report's own name for ECE, and plain "Expenditure" for all three
        // expenditure groupings.
        const QString viewerKind = kind == QLatin1String("ECE") ? m_category + QStringLiteral(" Element Condition Evaluation")
                                   : kind.startsWith(QLatin1String("Expenditure")) ? QStringLiteral("Expenditure")
                                                                                    : kind;
        if (paper >= 0)
            selectPrinter(r, viewerKind, QPageSize::PageSizeId(paper), landscape);
        // Laid out after any printer choice, so the pages reflect the selected paper.
        const QVector<LaidPage> pages = ReportLayout(*r).allPages();
        // The row tag becomes a file name by turning each run of non-alphanumerics into "-". For
        // example, "defect, A4 portrait" becomes "defect-A4-portrait".
        keep(*r, QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                                                     QStringLiteral("-")));
        const QStringList faults = Faults(*r, pages);
        // Only the first ten problems are printed, to keep the failure message readable.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 10).join(QLatin1Char('\n'))));
        // Big amounts show whole in their rows.
        if (kind.startsWith(QLatin1String("Expenditure")) || kind == QLatin1String("Defect") ||
            kind == QLatin1String("PreDataPost"))
            QVERIFY(Texts(pages).contains(kBig));
    }

    // The headings of the element condition evaluation: a long name wraps between words and the band grows to
    // hold it, above the year row, which is above the rule; a word wider than its column alone breaks.
    void conditionHeadingsAboveTheRule_data()
    {
        QTest::addColumn<int>("elements");
        QTest::addColumn<int>("periods");
        QTest::addColumn<bool>("landscape");
        QTest::newRow("4 elements, portrait") << 0 << 2 << false;
        QTest::newRow("4 elements, landscape") << 0 << 2 << true;
        QTest::newRow("12 elements, one period") << 8 << 1 << false;
        QTest::newRow("30 elements, landscape") << 26 << 2 << true;
    }
    void conditionHeadingsAboveTheRule()
    {
        QFETCH(int, elements);
        QFETCH(int, periods);
        QFETCH(bool, landscape);
        fill(elements);
        const auto r = build(QStringLiteral("ECE"), periods);
        QVERIFY(r);
        // Redoes the width check with the row's own orientation, overriding the one build chose.
        CheckReportWidth(*r, landscape, m_category + QStringLiteral(" Element Condition Evaluation"));
        QSet<QString> words;
        // Collects the words of every element name. A heading piece is then accepted if it is a
        // whole word, or part of a word too wide for its box.
        const RowSet names = gConn.query(QStringLiteral("SELECT ElementName FROM AvailableElements"));
        for (int i = 0; i < names.count(); ++i)
            for (const QString& w : names.value(i, 0).toString().split(QLatin1Char(' ')))
                words.insert(w);
        const QVector<LaidPage> pages = ReportLayout(*r).allPages();
        int wrapped = 0;
        for (const LaidPage& p : pages) {
            // Each heading band ends with its rule: its texts are those above the rule and below the one before.
            QVector<double> rules;
            for (const LaidItem& it : p.items)
                if (it.kind == LaidItem::Line && it.section == QLatin1String("Section8"))
                    rules << it.rect.top();
            QVERIFY(!rules.isEmpty());
            std::sort(rules.begin(), rules.end());
            // The starting values of 1e9 and 0 let a band without years or without headings pass
            // the order check.
            QVector<double> yearsTop(rules.size(), 1e9), headingsBottom(rules.size(), 0);
            for (const LaidItem& it : p.items) {
                if (it.kind != LaidItem::Text || it.text.isEmpty() || it.section != QLatin1String("Section8"))
                    continue;
                const QRectF ink = Ink(*r, it);
                // For example, with rules at 1000 and 2000 and a box top of 1500, this gives band
                // 1, and the ink must end by 2000. A text below the last rule fails.
                const int band = int(std::lower_bound(rules.begin(), rules.end(), it.rect.top()) - rules.begin());
                QVERIFY2(band < rules.size() && ink.bottom() <= rules[band], qPrintable(it.text));
                // Years are recognised as four-character texts that parse to a number above 2000.
                if (it.text.size() == 4 && it.text.toInt() > 2000) {
                    yearsTop[band] = std::min(yearsTop[band], ink.top());
                } else if (it.bold && it.text != QLatin1String("Panel")) {
                    headingsBottom[band] = std::max(headingsBottom[band], ink.bottom());
                    // Whole words, or pieces of a word wider than the heading's box.
                    const QFontMetricsF fm(ReportFont(r->fontFamily, it.fontSize, true, false));
                    for (const QString& part : it.text.split(QLatin1Char(' '))) {
                        // A wrapped piece must be a whole word, unless it is a fragment of a word
                        // measuring wider than the heading box, such as the forty-x word. Only
                        // such words may break mid-word.
                        const bool fine = words.contains(part) ||
                                          std::any_of(words.begin(), words.end(), [&](const QString& w) {
                                              return w.contains(part) && fm.horizontalAdvance(w) > it.rect.width();
                                          });
                        QVERIFY2(fine, qPrintable(it.text));
                    }
                    // Counts heading pieces that start like the four-word name but are not the
                    // whole of it, meaning the name was wrapped.
                    if (it.text.startsWith(QLatin1String("Longitudinal Drain")) &&
                        it.text != QLatin1String("Longitudinal Drain Channel Grating 1"))
                        ++wrapped;
                }
            }
            for (int b = 0; b < rules.size(); ++b)
                QVERIFY(headingsBottom[b] <= yearsTop[b]);
            // Rows start below the rule above them.
            for (const LaidItem& it : p.items)
                if (it.kind == LaidItem::Text && it.section == QLatin1String("Section3"))
                    QVERIFY2(it.rect.top() > rules.first(), qPrintable(it.text));
        }
        // Wrapping is only required with the four long-named elements; the other rows may give it
        // room.
        if (elements == 0)
            QVERIFY(wrapped > 0);  // "Longitudinal Drain Channel Grating 1" wraps in two periods' columns
        QVERIFY(Faults(*r, pages).isEmpty());
    }

    // In landscape the title is centred on the landscape page and the grid takes its width.
    void conditionLandscapeUsesTheLandscapeWidth()
    {
        // Eight extra elements make 12, which with two periods is above the landscape threshold.
        fill(8);
        const auto r = build(QStringLiteral("ECE"), 2);  // 12 elements and two periods: landscape
        QVERIFY(r);
        QCOMPARE(r->orientation, QPageLayout::Landscape);
        const double width = r->sectionWidth();
        const LaidPage page = ReportLayout(*r).allPages().first();
        double ruleRight = 0, titleLeft = -1, titleRight = -1;
        for (const LaidItem& it : page.items) {
            if (it.kind == LaidItem::Line && it.section == QLatin1String("Section8"))
                ruleRight = it.rect.right();
            // The first Section2 text on the page is taken as the title.
            if (it.kind == LaidItem::Text && it.section == QLatin1String("Section2") && titleLeft < 0) {
                titleLeft = it.rect.left();
                titleRight = it.rect.right();
            }
        }
        // The title box must end exactly at the section's right edge and start within 15 units of
        // the left margin, so centring is over the full landscape width.
        QCOMPARE(titleRight, r->marginLeft + width);
        QVERIFY(titleLeft <= r->marginLeft + 15);
        // The heading rule must reach within 200 units of the right edge, showing that the grid
        // spans the landscape width.
        QVERIFY2(ruleRight > r->marginLeft + width - 200, qPrintable(QString::number(ruleRight)));
    }

    // The defect report's "Quantity" and "Units" headings stand apart.
    void defectHeadingsApart()
    {
        fill(0);
        const auto r = build(QStringLiteral("Defect"), 0);
        const LaidPage page = ReportLayout(*r).allPages().first();
        QRectF quantity, units;
        for (const LaidItem& it : page.items) {
            if (it.text == QLatin1String("Quantity"))
                quantity = Ink(*r, it);
            if (it.text == QLatin1String("Units"))
                units = Ink(*r, it);
        }
        QVERIFY(!quantity.isNull() && !units.isNull());
        // The measured gap between the two headings' inks must be at least 120 units, not just
        // non-zero.
        QVERIFY2(units.left() - quantity.right() >= 120, qPrintable(QString::number(units.left() - quantity.right())));
    }

    // Grouped by month, however many rows go before it, no page begins with a group's footer alone.
    void footerStaysWithTheGroupsLastRow()
    {
        // Uses a small fixture of one tunnel and one category instead of fill, so the row count
        // alone moves the page breaks.
        FixtureSystem();
        const qint32 t = FixtureTunnel(QStringLiteral("North"));
        const qint64 cat = gConn.insertAutoNumber(QStringLiteral("ExpenditureCats"), {{QStringLiteral("Category"), QStringLiteral("Lights")}});
        ExpenditureCriteria c;
        c.fields = {true, true, true, true};
        QVariantList binds;
        const QString sql = BuildReportQuery(QStringLiteral("Expenditure"), {t}, ExpenditureFieldList(c, 1),
                                             ExpenditureFilterTerms(c), c, &binds);
        int checked = 0;
        // Adds one row per pass and lays the report out again, so each count from 1 to 70 is
        // checked. All dates fall in January 2004, one month group.
        for (int n = 1; n <= 70; ++n) {
            gConn.insertAutoNumber(QStringLiteral("Expenditures"),
                                   {{QStringLiteral("TunnelID"), t}, {QStringLiteral("Cost"), 10.0 * n},
                                    {QStringLiteral("Date"), QDate(2004, 1, 1 + n % 28).toString(Qt::ISODate)},
                                    {QStringLiteral("Comments"), QStringLiteral("row %1").arg(n)},
                                    {QStringLiteral("CategoryID"), cat}});
            const auto r = BuildExpenditureReport(DataTable::fromQuery(gConn, sql, binds), QStringLiteral("Month"));
            const QVector<LaidPage> pages = ReportLayout(*r).allPages();
            // On each page, the first Section7 item must come after at least one Section3 item. A
            // page without a footer is not counted.
            for (const LaidPage& p : pages) {
                bool row = false;
                for (const LaidItem& it : p.items) {
                    if (it.section == QLatin1String("Section3"))
                        row = true;
                    if (it.section == QLatin1String("Section7")) {
                        QVERIFY2(row, qPrintable(QStringLiteral("%1 rows: page %2 begins with a footer").arg(n).arg(p.number)));
                        ++checked;
                        break;
                    }
                }
            }
        }
        // Guards against the check never running because no footer was found.
        QVERIFY(checked > 0);
    }

    // After "Select Printer" the unposted-data report's comment ends at the right margin, in either orientation.
    void unpostedCommentInsideAfterSelectPrinter_data()
    {
        QTest::addColumn<bool>("landscape");
        QTest::newRow("portrait") << false;
        QTest::newRow("landscape") << true;
    }
    void unpostedCommentInsideAfterSelectPrinter()
    {
        QFETCH(bool, landscape);
        fill(0);
        const auto r = build(QStringLiteral("PreDataPost"), 0);
        selectPrinter(r, QStringLiteral("PreDataPost"), QPageSize::Letter, landscape);
        // The x of the right margin on the chosen paper and orientation.
        const double right = r->paperSize().width() - r->marginRight;
        int comments = 0;
        for (const LaidPage& p : ReportLayout(*r).allPages())
            for (const LaidItem& it : p.items)
                if (it.kind == LaidItem::Text && it.section == QLatin1String("Section9") && it.text != QLatin1String("Comments:")) {
                    ++comments;
                    // Both the box and the measured ink must end within half a unit of the margin.
                    QVERIFY2(it.rect.right() <= right + 0.5, qPrintable(QString::number(it.rect.right() - right)));
                    QVERIFY(Ink(*r, it).right() <= right + 0.5);
                }
        // More than three texts are required, and only three panels have comments, so the long
        // comments must be laid out across several texts.
        QVERIFY(comments > 3);
    }
};

QTEST_MAIN(tst_reportgeometry)
#include "tst_reportgeometry.moc"
