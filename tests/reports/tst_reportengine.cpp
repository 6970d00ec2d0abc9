// The report engine: pages laid out from a report (texts, their order and positions, page
// count, page setup), group totals, subreports, growing bands and the PDF file.
#include "report.h"
#include "reportlayout.h"
#include "helpers.h"
#include "krverror.h"

#include <QFile>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gathers the page's non-empty text items in the order they were laid, so blank fields such as a
// null cost leave no entry and the expected lists can be written row by row.
QStringList Texts(const LaidPage& page)
{
    QStringList out;
    for (const LaidItem& it : page.items)
        if (it.kind == LaidItem::Text && !it.text.isEmpty())
            out << it.text;
    return out;
}

// Joins the texts of every page, page by page, so a test can check the whole report's sequence
// without caring where pages break.
QStringList AllTexts(const QVector<LaidPage>& pages)
{
    QStringList out;
    for (const LaidPage& p : pages)
        out << Texts(p);
    return out;
}

// Returns the first text item on the page whose text matches exactly, or nullptr if there is none;
// the pointer points into page.items and is only valid while that page lives.
const LaidItem* Find(const LaidPage& page, const QString& text)
{
    for (const LaidItem& it : page.items)
        if (it.kind == LaidItem::Text && it.text == text)
            return &it;
    return nullptr;
}

// A report of n detail lines "Row i" under a page header and a page footer.
std::shared_ptr<Report> Lines(int n)
{
    // Lines(0) gives the same header and footer with no rows, and callers then add further columns
    // and rows of their own.
    auto r = std::make_shared<Report>();
    r->data.addColumn(QStringLiteral("Name"), ValueType::Text);
    for (int i = 1; i <= n; ++i)
        r->data.appendRow({QStringLiteral("Row %1").arg(i)});
    r->pageHeader().add(ReportObject::textObject(QStringLiteral("Heading"), 0, 0, 3000, 300).bold());
    r->pageHeader().height = 400;
    r->details().add(ReportObject::field(QStringLiteral("Name"), 240, 0, 2280, 236));
    r->details().height = 236;
    // The lowest footer object ends at 700 + 226 = 926, which is the footer height the layout uses
    // in the tests below, not the 220 set here.
    r->pageFooter().add(ReportObject::specialField(SpecialField::PrintDate, 155, 429, 770, 226).size(8));
    r->pageFooter().add(ReportObject::specialField(SpecialField::PageNofM, 155, 700, 1070, 226).size(8));
    r->pageFooter().height = 220;
    return r;
}

}  // namespace

class tst_reportengine : public QObject {
    Q_OBJECT

private slots:
    void pagesRepeatTheirHeaderAndFooter()
    {
        // 120 rows at 55 a page fill two pages and leave 10 for a third.
        auto r = Lines(120);
        // Letter portrait: 15840 high; body from 720 to 15840 - 720 - 926 (the footer grows to
        // its lowest object), less the 400 header: 13074 / 236 = 55 lines a page.
        const QVector<LaidPage> pages = ReportLayout(*r).allPages();
        QCOMPARE(pages.size(), 3);
        int row = 0;
        for (const LaidPage& p : pages) {
            const QStringList texts = Texts(p);
            QCOMPARE(texts.first(), QStringLiteral("Heading"));
            QCOMPARE(Find(p, QStringLiteral("Heading"))->rect.top(), 720.0);
            QCOMPARE(Find(p, QStringLiteral("Heading"))->rect.left(), 720.0);
            QCOMPARE(texts.last(), QStringLiteral("Page %1 of 3").arg(p.number));
            // The second-last text is the print date, so the date is taken from the same day the
            // layout ran.
            QCOMPARE(texts[texts.size() - 2], ShortDateText(QDate::currentDate()));
            const LaidItem* pageNo = Find(p, texts.last());
            // The footer starts at 15840 - 720 - 926 = 14194, and the page number object sits 700
            // below that.
            QCOMPARE(pageNo->rect.top(), 15840.0 - 720 - 926 + 700);
            // The detail lines follow on in order, one under the other.
            const QStringList details = texts.mid(1, texts.size() - 3);
            QCOMPARE(details.size(), p.number < 3 ? 55 : 10);
            for (int i = 0; i < details.size(); ++i) {
                QCOMPARE(details[i], QStringLiteral("Row %1").arg(++row));
                // Rows stack from the body top, 720 + 400, at the detail height of 236 each; for
                // example, row 3 on a page starts at 1120 + 472 = 1592.
                QCOMPARE(Find(p, details[i])->rect.top(), 720 + 400 + 236.0 * i);
                QCOMPARE(Find(p, details[i])->rect.left(), 720 + 240.0);
            }
        }
        QCOMPARE(row, 120);
    }

    void pageHeaderAndFooterFieldsShowTheRowAtThePageStart()
    {
        // Header and footer fields bound to a column show the value of the first row on that page,
        // not the last, so page 2 shows Row 56 in both.
        auto r = Lines(120);
        r->pageHeader().add(ReportObject::field(QStringLiteral("Name"), 4000, 0, 2000, 236).named("first"));
        r->pageFooter().add(ReportObject::field(QStringLiteral("Name"), 4000, 0, 2000, 236).named("footer"));
        // A count over group 0 is added to the footer, and the named fields must still show the
        // page's first row.
        r->pageFooter().add(ReportObject::summary(SummaryOp::Count, QStringLiteral("Name"), 0, 6000, 0, 500, 236));
        const QVector<LaidPage> pages = ReportLayout(*r).allPages();
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QStringList shown;
            for (const LaidItem& it : pages[i].items)
                if (it.object == QLatin1String("first") || it.object == QLatin1String("footer"))
                    shown << it.text;
            // The first row of page i (counted from 0) is 1 + 55·i: Row 1, Row 56, Row 111.
            const QString start = QStringLiteral("Row %1").arg(1 + 55 * i);
            QCOMPARE(shown, (QStringList{start, start}));
        }
    }

    void pageSetupFollowsOrientationAndMargins()
    {
        auto r = Lines(1);
        // Landscape swaps the paper to 15840 wide by 12240 high, and only the left margin is
        // widened.
        r->orientation = QPageLayout::Landscape;
        r->marginLeft = 1440;
        QCOMPARE(r->paperSize(), QSizeF(15840, 12240));
        // The section width is the paper width less both margins: 15840 - 1440 - 720 = 13680, so
        // the right margin stays at 720.
        QCOMPARE(r->sectionWidth(), 15840.0 - 1440 - 720);
        const QVector<LaidPage> pages = ReportLayout(*r).allPages();
        QCOMPARE(pages.size(), 1);
        QCOMPARE(Find(pages[0], QStringLiteral("Row 1"))->rect.left(), 1440 + 240.0);
        // The footer moves up with the shorter page: 12240 - 720 - 926 + 700.
        QCOMPARE(Find(pages[0], QStringLiteral("Page 1 of 1"))->rect.top(), 12240.0 - 720 - 926 + 700);
        QCOMPARE(r->pageLayout().orientation(), QPageLayout::Landscape);
    }

    void groupsCarryTheirTotals()
    {
        Report r;
        r.data.addColumn(QStringLiteral("Category"), ValueType::Text);
        r.data.addColumn(QStringLiteral("TunnelName"), ValueType::Text);
        r.data.addColumn(QStringLiteral("Cost"), ValueType::Currency);
        // The fourth row's cost is null, so it prints no text and the sum and count skip it.
        r.data.appendRow({"Lighting", "North", 1000.5});
        r.data.appendRow({"Drainage", "South", 20});
        r.data.appendRow({"Lighting", "East", 3});
        r.data.appendRow({"Drainage", "North", QVariant()});
        r.data.appendRow({"Lighting", "Centre", 0.25});
        // Rows are sorted by TunnelName, but grouping comes first: Drainage comes before Lighting,
        // and rows keep TunnelName order inside each group.
        r.sortBy(QStringLiteral("TunnelName"));
        const int g = r.addGroup(QStringLiteral("Category"));
        // The first group's header and footer sections are named Section6 and Section7, and
        // item.section reports these names.
        QCOMPARE(r.groupHeader(g).name, QStringLiteral("Section6"));
        QCOMPARE(r.groupFooter(g).name, QStringLiteral("Section7"));
        r.groupHeader(g).add(ReportObject::field(QStringLiteral("Category"), 0, 0, 5620, 226).bold());
        r.details().add(ReportObject::field(QStringLiteral("TunnelName"), 240, 0, 2280, 236));
        r.details().add(ReportObject::field(QStringLiteral("Cost"), 2540, 0, 1089, 236).money().rightAligned());
        r.groupFooter(g).add(ReportObject::textObject(QStringLiteral("Subtotal:"), 0, 300, 2500, 236));
        r.groupFooter(g).add(
            ReportObject::summary(SummaryOp::Sum, QStringLiteral("Cost"), g, 2540, 300, 1090, 236).money());
        r.groupFooter(g).add(ReportObject::summary(SummaryOp::Count, QStringLiteral("Cost"), g, 4000, 300, 500, 236));
        r.reportFooter().add(
            ReportObject::summary(SummaryOp::Sum, QStringLiteral("Cost"), 0, 2540, 40, 1090, 236).money());
        r.reportFooter().add(ReportObject::summary(SummaryOp::Count, QStringLiteral("TunnelName"), 0, 4000, 40, 500, 236));
        const QVector<LaidPage> pages = ReportLayout(r).allPages();
        QCOMPARE(pages.size(), 1);
        // Lighting totals 0.25 + 3 + 1000.5 = 1003.75 over 3 costs, and Drainage totals 20 over 1
        // cost because North's null cost is neither summed nor counted.
        QCOMPARE(Texts(pages[0]), (QStringList{"Drainage", "North", "South", "$20.00", "Subtotal:", "$20.00", "1", "Lighting",
                                               "Centre", "$0.25", "East", "$3.00", "North", "$1,000.50", "Subtotal:",
                                               "$1,003.75", "3", "$1,023.75", "5"}));
        // The sections' names reach their items; the cost stands right in its box.
        const LaidItem* cost = Find(pages[0], QStringLiteral("$1,000.50"));
        // Detail items report the section name Section3.
        QCOMPARE(cost->section, QStringLiteral("Section3"));
        QCOMPARE(cost->align, int(AlignRight));
        // Right alignment is carried as a flag and leaves the box where it is: left at 720 + 2540
        // and the field's full width and height.
        QCOMPARE(cost->rect, QRectF(720 + 2540, cost->rect.top(), 1089, 236));
    }

    void groupHeadersRepeatOnTheNextPageWhenAsked_data()
    {
        QTest::addColumn<bool>("repeat");
        QTest::newRow("repeated") << true;
        QTest::newRow("once") << false;
    }

    void groupHeadersRepeatOnTheNextPageWhenAsked()
    {
        QFETCH(bool, repeat);
        // Lines(0) keeps the page header and footer, and 80 rows are then added: 70 in group A and
        // 10 in group B.
        auto r = Lines(0);
        r->data.addColumn(QStringLiteral("Group"), ValueType::Text);
        for (int i = 1; i <= 80; ++i)
            r->data.appendRow({QStringLiteral("Row %1").arg(i), i <= 70 ? "A" : "B"});
        const int g = r->addGroup(QStringLiteral("Group"));
        r->groupHeader(g).add(ReportObject::field(QStringLiteral("Group"), 0, 0, 2000, 236));
        r->groupHeader(g).repeatOnNewPage = repeat;
        const QVector<LaidPage> pages = ReportLayout(*r).allPages();
        QCOMPARE(pages.size(), 2);
        const QStringList second = Texts(pages[1]);
        // Without repetition, page 2 starts with Row 55, since the group header took room on page
        // 1; with repetition, header A comes first on page 2.
        QCOMPARE(second.mid(0, 2), repeat ? (QStringList{"Heading", "A"}) : (QStringList{"Heading", "Row 55"}));
        if (repeat)
            QCOMPARE(Find(pages[1], QStringLiteral("A"))->rect.top(), 720 + 400.0);
        // The B header prints once, where the group starts, whether repetition is on or off.
        QCOMPARE(second.count(QStringLiteral("B")), 1);
    }

    // Whatever the length of the first group, no page ends on a heading: a tunnel's name and its year band
    // (nested group headers) and a subreport's title go over with their first line.
    void headingsGoToTheNextPageWithWhatTheyHead()
    {
        // Every main row whose key is "last" links to two subreport rows, and every other row
        // links to none.
        auto sub = std::make_shared<Report>();
        sub->data.addColumn(QStringLiteral("Key"), ValueType::Text);
        sub->data.addColumn(QStringLiteral("Item"), ValueType::Text);
        sub->data.appendRow({"last", "Item 1"});
        sub->data.appendRow({"last", "Item 2"});
        sub->reportHeader().add(ReportObject::textObject(QStringLiteral("SubTitle"), 0, 0, 2000, 236));
        sub->details().add(ReportObject::field(QStringLiteral("Item"), 0, 0, 2000, 236));

        // Sweeping the row count from 40 to 60 moves the end of group T1 across the 55-line page
        // break, so each way a page can end near a heading is tried.
        for (int n = 40; n <= 60; ++n) {
            auto r = Lines(0);
            r->data.addColumn(QStringLiteral("Tunnel"), ValueType::Text);
            r->data.addColumn(QStringLiteral("Year"), ValueType::Text);
            r->data.addColumn(QStringLiteral("Key"), ValueType::Text);
            for (int i = 1; i <= n; ++i)
                r->data.appendRow({QStringLiteral("Row %1").arg(i), "T1", "Y1", "-"});
            // Only this last row starts new Tunnel and Year groups, so two stacked headers and a
            // subreport title appear together.
            r->data.appendRow({QStringLiteral("Row last"), "T2", "Y2", "last"});
            r->addGroup(QStringLiteral("Tunnel"));
            r->addGroup(QStringLiteral("Year"));
            // The two groups added above are reached as group indices 1 and 2.
            r->groupHeader(1).add(ReportObject::field(QStringLiteral("Tunnel"), 0, 0, 2000, 300));
            r->groupHeader(2).add(ReportObject::field(QStringLiteral("Year"), 0, 0, 2000, 236));
            r->details().add(ReportObject::subreportObject(sub, QStringLiteral("Key"), QStringLiteral("Key"), 500, 236,
                                                           4000, 236));
            const QVector<LaidPage> pages = ReportLayout(*r).allPages();
            for (const LaidPage& p : pages) {
                QStringList texts;  // in the order laid, page footer left out
                for (const LaidItem& it : p.items)
                    if (it.kind == LaidItem::Text && it.section != QLatin1String("Section5"))
                        texts << it.text;
                QVERIFY2(!texts.isEmpty(), qPrintable(QString::number(n)));
                const QString last = texts.last();
                // A page may end on a detail row, a subreport item or the subreport's "No data"
                // line for unlinked rows, but never on a group heading or "SubTitle".
                QVERIFY2(last.startsWith(QLatin1String("Row")) || last.startsWith(QLatin1String("Item")) ||
                             last == QLatin1String("No data"),
                         qPrintable(QStringLiteral("%1 rows: page %2 ends on %3").arg(n).arg(p.number).arg(last)));
            }
        }
    }

    void monthlyGroupsSplitByCalendarMonth()
    {
        Report r;
        r.data.addColumn(QStringLiteral("Date"), ValueType::DateTime);
        r.data.appendRow({QDate(2004, 3, 20)});
        r.data.appendRow({QDate(2003, 3, 1)});
        r.data.appendRow({QDate(2004, 3, 2)});
        // This formula column is worked out per row from the date in column 0, so the group header
        // can print a month name.
        r.addFormula(QStringLiteral("MonthName"), ValueType::Text, [](const DataTable& t, int row) {
            return QLocale(QLocale::English).monthName(t.value(row, 0).toDate().month());
        });
        r.sortBy(QStringLiteral("Date"));
        // Monthly grouping splits by year and month, so March 2003 and March 2004 form two groups
        // even though both print "March".
        const int g = r.addGroup(QStringLiteral("Date"), GroupCondition::Monthly);
        r.groupHeader(g).add(ReportObject::field(QStringLiteral("MonthName"), 0, 0, 2000, 226));
        r.details().add(ReportObject::field(QStringLiteral("Date"), 240, 0, 1050, 236));
        r.groupFooter(g).add(ReportObject::summary(SummaryOp::Count, QStringLiteral("Date"), g, 0, 0, 500, 236));
        // After sorting: 03/01/2003 alone makes a count of 1, then 03/02/2004 and 03/20/2004 make
        // a count of 2.
        QCOMPARE(AllTexts(ReportLayout(r).allPages()),
                 (QStringList{"March", "03/01/2003", "1", "March", "03/02/2004", "03/20/2004", "2"}));
    }

    void subreportsShowTheLinkedRowsOnly()
    {
        auto sub = std::make_shared<Report>();
        sub->data.addColumn(QStringLiteral("PanelID"), ValueType::Number);
        sub->data.addColumn(QStringLiteral("ElementName"), ValueType::Text);
        // Sorting by ElementName puts Drains before Lights for panel 2, whatever the order in
        // which the rows were added.
        sub->data.appendRow({2, "Lights"});
        sub->data.appendRow({1, "Walls"});
        sub->data.appendRow({2, "Drains"});
        // Panel 3 has no linked rows, so the subreport prints its title and then this text.
        sub->noDataText = QStringLiteral("NONE");
        sub->sortBy(QStringLiteral("ElementName"));
        sub->reportHeader().add(ReportObject::textObject(QStringLiteral("Ratings"), 0, 0, 2000, 236));
        sub->details().add(ReportObject::field(QStringLiteral("ElementName"), 0, 0, 2000, 236));

        Report r;
        r.data.addColumn(QStringLiteral("PanelID"), ValueType::Number);
        r.data.addColumn(QStringLiteral("PanelName"), ValueType::Text);
        for (int i = 1; i <= 3; ++i)
            r.data.appendRow({i, QStringLiteral("P%1").arg(i)});
        r.details().add(ReportObject::field(QStringLiteral("PanelName"), 0, 0, 2000, 236));
        r.details().add(ReportObject::subreportObject(sub, QStringLiteral("PanelID"), QStringLiteral("PanelID"), 500,
                                                      236, 4000, 236)
                            .named(QStringLiteral("Subreport2")));
        const QVector<LaidPage> pages = ReportLayout(r).allPages();
        // Each panel gets the subreport's header and only the rows whose PanelID matches: P1 gets
        // Walls, P2 gets Drains and Lights, and P3 gets NONE.
        QCOMPARE(AllTexts(pages), (QStringList{"P1", "Ratings", "Walls", "P2", "Ratings", "Drains", "Lights", "P3",
                                                "Ratings", "NONE"}));
        // The subreport's lines stand at the object's left, one under the other.
        const LaidItem* walls = Find(pages[0], QStringLiteral("Walls"));
        const LaidItem* p2 = Find(pages[0], QStringLiteral("P2"));
        QCOMPARE(walls->rect.left(), 720 + 500.0);
        // The detail band grows to the subreport's full height, so the next panel starts right
        // where the last subreport line ends.
        QCOMPARE(p2->rect.top(), walls->rect.bottom());
    }

    void aBandGrowsToHoldItsText()
    {
        Report r;
        r.data.addColumn(QStringLiteral("Comments"), ValueType::Text);
        // Sixty words in a box 2280 wide have to wrap over several lines.
        r.data.appendRow({QStringLiteral("word ").repeated(60).trimmed()});
        r.data.appendRow({QStringLiteral("short")});
        r.details().add(ReportObject::field(QStringLiteral("Comments"), 240, 0, 2280, 236).grow());
        // The band is set shorter than its field, and the wrapped lines must still fit, with the
        // band growing beyond this height.
        r.details().height = 200;
        const QVector<LaidPage> pages = ReportLayout(r).allPages();
        QCOMPARE(pages.size(), 1);
        QVector<const LaidItem*> lines;
        for (const LaidItem& it : pages[0].items)
            if (it.text.startsWith(QLatin1String("word")))
                lines << &it;
        QVERIFY(lines.size() > 3);
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY(lines[i]->rect.top() > lines[i - 1]->rect.top());
        // Joining all texts and counting "word" shows that every word appears once, so wrapping
        // neither drops nor repeats words.
        QCOMPARE(AllTexts(pages).join(' ').count(QStringLiteral("word")), 60);
        // The next row starts below the last line of the grown band.
        QVERIFY(Find(pages[0], QStringLiteral("short"))->rect.top() >= lines.last()->rect.bottom());
    }

    // A growing text breaks between words; inside a word only where the word alone is wider than its box; its own
    // line breaks stay; a first line that starts further right may stay empty.
    void wrappingBreaksBetweenWords_data()
    {
        QTest::addColumn<QString>("text");
        // Each box width is the width of this text plus 1, so that text just fits.
        QTest::addColumn<QString>("fits");       // the box is as wide as this text
        // An empty string becomes -1, meaning the first line is as wide as the others.
        QTest::addColumn<QString>("firstFits");  // the first line, when it starts further right
        QTest::addColumn<QStringList>("lines");
        const QString name = QStringLiteral("Longitudinal Drain Channel Grating 1");
        QTest::newRow("between words") << name << QStringLiteral("Longitudinal Drain") << QString()
                                       << QStringList{"Longitudinal Drain", "Channel Grating 1"};
        QTest::newRow("a word wider than the box") << QStringLiteral("ab Longitudinal") << QStringLiteral("Longitu")
                                                   << QString() << QStringList{"ab", "Longitu", "dinal"};
        QTest::newRow("own line breaks") << QStringLiteral("first\r\nsecond line") << QStringLiteral("second line")
                                         << QString() << QStringList{"first", "second line"};
        // When even the first word does not fit the shorter first line, that line stays empty and
        // the whole name goes onto the next line.
        QTest::newRow("first line too short") << name << name << QStringLiteral("Drain")
                                              << QStringList{"", "Longitudinal Drain Channel Grating 1"};
        QTest::newRow("first line shorter") << name << name << QStringLiteral("Longitudinal Drain")
                                            << QStringList{"Longitudinal Drain", "Channel Grating 1"};
    }
    void wrappingBreaksBetweenWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, fits);
        QFETCH(QString, firstFits);
        QFETCH(QStringList, lines);
        const QFontMetricsF fm(ReportFont(QStringLiteral("Arial"), 8, true, false));
        // Adding 1 keeps rounding from pushing the text that is meant to fit onto a second line.
        const double width = fm.horizontalAdvance(fits) + 1;
        const double first = firstFits.isEmpty() ? -1 : fm.horizontalAdvance(firstFits) + 1;
        QCOMPARE(WrapReportText(text, fm, width, first), lines);
    }

    // A word far wider than its box is cut into lines that each fill the box: no line runs over, none could take
    // the next character, and together they give the word back whole (after a short word, or a shorter first line).
    void aLongWordFillsEveryLine_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<double>("firstWidth");
        QTest::newRow("alone") << QString() << -1.0;
        QTest::newRow("after a short word") << QStringLiteral("ab") << -1.0;
        QTest::newRow("first line shorter") << QString() << 40.0;
    }
    void aLongWordFillsEveryLine()
    {
        QFETCH(QString, before);
        QFETCH(double, firstWidth);
        const QFontMetricsF fm(ReportFont(QStringLiteral("Arial"), 8, false, false));
        QString word;
        for (int i = 0; i < 3000; ++i)
            word += QLatin1Char("WiMl.0x"[i % 7]);
        // The box is as wide as "Longitudinal Drain" in this font, which leaves more than 50
        // pieces for the 3000-character word.
        const double width = fm.horizontalAdvance(QStringLiteral("Longitudinal Drain"));
        const QStringList lines = WrapReportText(before.isEmpty() ? word : before + QLatin1Char(' ') + word, fm, width,
                                                 firstWidth);
        QStringList pieces = lines;
        if (!before.isEmpty())
            QCOMPARE(pieces.takeFirst(), before);
        QCOMPARE(pieces.join(QString()), word);
        QVERIFY(pieces.size() > 50);
        qsizetype at = 0;
        for (int i = 0; i < pieces.size(); ++i) {
            // The narrower first width applies only when the long word starts on the first line,
            // that is, when no leading word took that line.
            const double room = i == 0 && lines.size() == pieces.size() && firstWidth >= 0 ? firstWidth : width;
            // The 0.01 allows for floating-point error in measuring the pieces.
            QVERIFY2(fm.horizontalAdvance(pieces[i]) <= room + 0.01, qPrintable(QString::number(i)));
            at += pieces[i].size();
            if (i + 1 < pieces.size())
                QVERIFY2(fm.horizontalAdvance(pieces[i] + word.at(at)) > room, qPrintable(QString::number(i)));
        }
    }

    // What starts lower in a section than a text that grew moves down as far as it grew; the band grows as much.
    void whatLiesBelowAGrowingTextMovesDown()
    {
        Report r;
        r.data.addColumn(QStringLiteral("Name"), ValueType::Text);
        r.data.appendRow({QStringLiteral("word ").repeated(40).trimmed()});
        r.data.appendRow({QStringLiteral("short")});
        Section& d = r.details();
        d.add(ReportObject::field(QStringLiteral("Name"), 0, 0, 2000, 236).grow());
        // "beside" starts level with the growing field, not below it, so it must stay where it
        // was.
        d.add(ReportObject::textObject(QStringLiteral("beside"), 2200, 0, 1000, 236));
        d.add(ReportObject::textObject(QStringLiteral("below"), 0, 300, 1000, 236));
        // The rule at 560 lies below the growing text and moves down with it; the 40 left between
        // it and the band's 600 height is checked later.
        d.add(ReportObject::line(0, 560, 2000, 560));
        d.height = 600;
        const LaidPage page = ReportLayout(r).allPages().first();
        double lastLine = 0, below = -1, beside = -1, rule = -1, nextRow = -1;
        for (const LaidItem& it : page.items) {
            if (it.text.startsWith(QLatin1String("word")))
                lastLine = std::max(lastLine, it.rect.top() + QFontMetricsF(ReportFont(r.fontFamily, 10, false, false)).height());
            if (it.text == QLatin1String("below") && below < 0)
                below = it.rect.top();
            if (it.text == QLatin1String("beside") && beside < 0)
                beside = it.rect.top();
            if (it.kind == LaidItem::Line && rule < 0)
                rule = it.rect.top();
            if (it.text == QLatin1String("short"))
                nextRow = it.rect.top();
        }
        // Items that start at the same height as the growing text keep their place at the top
        // margin.
        QCOMPARE(beside, r.marginTop);
        QVERIFY2(below >= lastLine, qPrintable(QStringLiteral("%1 < %2").arg(below).arg(lastLine)));
        QVERIFY(rule > below);
        // The 40 units the section had below its rule are kept, so the next row starts more than
        // 30 below the moved rule.
        QVERIFY(nextRow > rule + 30);  // the room the section had below its rule stays
    }

    void aTextTooWideIsCutAtItsBox()
    {
        Report r;
        r.data.addColumn(QStringLiteral("Name"), ValueType::Text);
        r.data.appendRow({QStringLiteral("A very long tunnel name that does not fit")});
        // This field is not set to grow, so text wider than 1000 is shortened to one line.
        r.details().add(ReportObject::field(QStringLiteral("Name"), 0, 0, 1000, 236));
        const QString shown = AllTexts(ReportLayout(r).allPages()).value(0);
        // The shortened text ends with the ellipsis character U+2026.
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(shown.size() < 20);
    }

    void anEmptyReportPrintsItsTitlesAndNoData()
    {
        Report r;
        r.data.addColumn(QStringLiteral("Name"), ValueType::Text);
        r.reportHeader().add(ReportObject::textObject(QStringLiteral("Title"), 0, 0, 3000, 390));
        // With no rows, the details are replaced by the default no-data text, which follows the
        // report header.
        r.details().add(ReportObject::field(QStringLiteral("Name"), 0, 0, 1000, 236));
        const QVector<LaidPage> pages = ReportLayout(r).allPages();
        QCOMPARE(pages.size(), 1);
        QCOMPARE(Texts(pages[0]), (QStringList{"Title", "No data"}));
    }

    void thePdfHasTheLaidOutPageCount()
    {
        QTemporaryDir dir;
        auto r = Lines(200);
        // 200 rows at 55 a page need four pages, with 35 rows on the last.
        const int expected = ReportLayout(*r).pageCount();
        QCOMPARE(expected, 4);
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(WriteReportPdf(*r, path), expected);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pdf = f.readAll();
        QVERIFY(pdf.startsWith("%PDF"));
        // The page tree's count, and as many page objects.
        const QRegularExpressionMatch m = QRegularExpression(R"(/Type\s*/Pages\b[^>]*/Count\s+(\d+))")
                                              .match(QString::fromLatin1(pdf));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1).toInt(), expected);
        // The \b after "Page" keeps "/Pages" from matching, so only the individual page objects
        // are counted.
        QCOMPARE(QString::fromLatin1(pdf).count(QRegularExpression(R"(/Type\s*/Page\b)")), expected);

        // A file that cannot be written leaves the old one whole.
        QVERIFY_THROWS_EXCEPTION(KrvError, WriteReportPdf(*r, dir.filePath(QStringLiteral("missing/report.pdf"))));
    }
};

// QTEST_MAIN builds the test runner's main function, and the moc include supplies the meta-object
// code that the private slots need to be found and run.
QTEST_MAIN(tst_reportengine)
#include "tst_reportengine.moc"
