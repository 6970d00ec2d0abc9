/*
 * Tests the report query builder. ExpenditureFieldList orders the checked columns by the grouping.
 * ExpenditureFilterTerms and BuildReportQuery produce a statement with placeholders and fill a
 * bind list in placeholder order. ReadCriteriaDate and ReadCriteriaNumber turn typed box text into
 * values. Each `_data` slot feeds rows to the slot of the same name without the suffix, and
 * runsOnTheDatabase runs a built statement against fixture rows to check that the filters select
 * what they say.
 */
#include "db.h"
#include "fixtures.h"
#include "modFilter.h"
#include "helpers.h"
#include "testinstall.h"

#include <QTest>

namespace {

// Builds criteria from four checkboxes and five boxes; the rows below use fields as Category,
// Date, Cost, Comments and filters as category, date from, date to, cost min, cost max.
ExpenditureCriteria criteria(std::array<bool, 4> fields, std::array<QString, 5> filters)
{
    ExpenditureCriteria c;
    c.fields = fields;
    c.filters = filters;
    return c;
}

// The join expected in every expenditure statement; its trailing space lets "WHERE" follow
// directly.
const QString kFrom = QStringLiteral(
    "FROM ExpenditureCats INNER JOIN (Tunnels INNER JOIN Expenditures ON Tunnels.TunnelID = Expenditures.TunnelID) "
    "ON ExpenditureCats.CategoryID = Expenditures.CategoryID ");

}  // namespace

// Each slot below is a QTest test; the slot after a `_data` slot runs once per row it adds.
class TestReportQuery : public QObject {
    Q_OBJECT
private slots:
    // The field list follows the grouping: its column first, then the tunnel, then the rest.
    void fieldLists_data()
    {
        QTest::addColumn<int>("groupBy");
        QTest::addColumn<QList<bool>>("fields");
        QTest::addColumn<QStringList>("list");
        // Grouping 1 puts Date first even though fields[1] is unchecked; fields[0] and fields[2]
        // add Category and Cost after TunnelName.
        QTest::newRow("month, category and cost") << 1 << QList<bool>{true, false, true, false}
                                                  << QStringList{"Date", "TunnelName", "Category", "Cost"};
        QTest::newRow("category, only date") << 0 << QList<bool>{false, true, false, false}
                                             << QStringList{"Category", "TunnelName", "Date"};
        QTest::newRow("year, all four") << 2 << QList<bool>{true, true, true, true}
                                        << QStringList{"Date", "TunnelName", "Category", "Cost", "Comments"};
        // With grouping 0, Category leads and Date moves after TunnelName, unlike the year row
        // above.
        QTest::newRow("category, all four") << 0 << QList<bool>{true, true, true, true}
                                            << QStringList{"Category", "TunnelName", "Date", "Cost", "Comments"};
    }
    void fieldLists()
    {
        QFETCH(int, groupBy);
        QFETCH(QList<bool>, fields);
        QFETCH(QStringList, list);
        // Empty braces leave all five filter boxes empty, so only the checkboxes and grouping
        // shape the list.
        const auto c = criteria({fields[0], fields[1], fields[2], fields[3]}, {});
        QCOMPARE(ExpenditureFieldList(c, groupBy), list);
    }

    // The statement texts, with the criteria values in the form SQLite compares them.
    void statements_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<qint32>>("tunnels");
        QTest::addColumn<QList<bool>>("fields");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QVariantList>("values");
        const QList<bool> all{true, true, true, true};
        // Each tunnel gets its own parenthesised group, and groups are joined by OR. Without
        // filter terms the statement ends at ")" with no trailing space, and the exact text is
        // compared.
        QTest::newRow("one tunnel, no filter")
            << "Expenditure" << QList<qint32>{5} << all << QStringList{"", "", "", "", ""}
            << "SELECT Category,TunnelName,Date,Cost,Comments " + kFrom + "WHERE (Tunnels.TunnelID=?)"
            << QVariantList{5};
        QTest::newRow("two tunnels, no filter")
            << "Expenditure" << QList<qint32>{3, 7} << all << QStringList{"", "", "", "", ""}
            << "SELECT Category,TunnelName,Date,Cost,Comments " + kFrom
                   + "WHERE (Tunnels.TunnelID=?) OR (Tunnels.TunnelID=?)"
            << QVariantList{3, 7};
        // Every tunnel group repeats all the terms, so the bind list is 2 tunnels × 4 placeholders
        // = 8 values. " Lighting " is bound trimmed, and "2,500.75" is bound as the double
        // 2500.75.
        QTest::newRow("three terms, two tunnels")
            << "Expenditure" << QList<qint32>{3, 7} << all << QStringList{" Lighting ", "", "", "100", "2,500.75"}
            << "SELECT Category,TunnelName,Date,Cost,Comments " + kFrom
                   + "WHERE (Tunnels.TunnelID=? AND Category=? AND Cost>=? AND Cost<=?) OR "
                     "(Tunnels.TunnelID=? AND Category=? AND Cost>=? AND Cost<=?) "
            << QVariantList{3, "Lighting", 100.0, 2500.75, 7, "Lighting", 100.0, 2500.75};
        // Typed text never becomes part of the statement: it is a value, whatever it holds.
        QTest::newRow("quotes and SQL in the category, ISO dates")
            << "Expenditure" << QList<qint32>{2} << all
            << QStringList{"O'Hare'); DROP TABLE Expenditures; --", "2020-03-01", "12/31/2021", "", ""}
            << "SELECT Category,TunnelName,Date,Cost,Comments " + kFrom
                   + "WHERE (Tunnels.TunnelID=? AND Category=? AND substr(Date, 1, 10)>=? AND "
                     "substr(Date, 1, 10)<=?) "
            << QVariantList{2, "O'Hare'); DROP TABLE Expenditures; --", "2020-03-01", "2021-12-31"};
        // A box holding only a space adds no term; only the cost max box makes "Cost<=?".
        QTest::newRow("date boxes empty, a cost box given")
            << "Expenditure" << QList<qint32>{1} << all << QStringList{"", " ", "", "", "40"}
            << "SELECT Category,TunnelName,Date,Cost,Comments " + kFrom + "WHERE (Tunnels.TunnelID=? AND Cost<=?) "
            << QVariantList{1, 40.0};
        // Filters on the unchecked Category and Date add no terms, even though Category still
        // leads the list through grouping 0.
        QTest::newRow("blanks only and unchecked fields filter nothing")
            << "Expenditure" << QList<qint32>{1} << QList<bool>{false, false, true, true}
            << QStringList{"Lights", "2020-01-01", "", "   ", ""}
            << "SELECT Category,TunnelName,Cost,Comments " + kFrom + "WHERE (Tunnels.TunnelID=?)" << QVariantList{1};
        // The element evaluation statement ignores the filter boxes and tunnels: no WHERE clause
        // and no binds.
        QTest::newRow("element condition evaluation")
            << "Drainage Element Condition Evaluation" << QList<qint32>{1, 2} << all
            << QStringList{"x", "", "", "", ""}
            << "SELECT * FROM (Panels INNER JOIN (AvailableElements INNER JOIN ReportRatings ON "
               "AvailableElements.ElementID = ReportRatings.ElementID) ON Panels.PanelID = ReportRatings.PanelID) "
               "INNER JOIN InspectionPeriod ON ReportRatings.InspectionID = InspectionPeriod.InspectionID "
            << QVariantList{};
        // A kind the builder does not handle yields a null string.
        QTest::newRow("another kind") << "Defect" << QList<qint32>{1} << all << QStringList{"", "", "", "", ""}
                                      << QString() << QVariantList{};
    }
    void statements()
    {
        QFETCH(QString, kind);
        QFETCH(QList<qint32>, tunnels);
        QFETCH(QList<bool>, fields);
        QFETCH(QStringList, filters);
        QFETCH(QString, statement);
        QFETCH(QVariantList, values);
        const auto c = criteria({fields[0], fields[1], fields[2], fields[3]},
                                {filters[0], filters[1], filters[2], filters[3], filters[4]});
        // Kinds containing "Element" get "*" as their field list, matching the "SELECT *" row.
        const QStringList list = kind.contains(QLatin1String("Element")) ? QStringList{"*"}
                                                                         : ExpenditureFieldList(c, 0);
        QVariantList binds;
        // The builder appends values to binds through the pointer, so binds starts empty for each
        // row.
        QCOMPARE(BuildReportQuery(kind, QVector<qint32>(tunnels.begin(), tunnels.end()), list,
                                  ExpenditureFilterTerms(c), c, &binds),
                 statement);
        QCOMPARE(binds, values);
    }

    // The statement runs on the tunnel database and its filters select what they say.
    void runsOnTheDatabase()
    {
        // Four costs straddle the bounds. 50 is below the min of 100, and 15000 is dated after
        // 2021-12-31, so only 150 and 1500 match: 2 rows summing to 1650.
        TestInstall install;
        FixtureSystem();
        const qint32 t = FixtureTunnel(QStringLiteral("North"));
        const qint64 cat = gConn.insertAutoNumber(QStringLiteral("ExpenditureCats"),
                                                  {{QStringLiteral("Category"), QStringLiteral("O'Hare lights")}});
        for (const auto& [cost, date] : {std::pair{50.0, "2020-02-29"}, std::pair{150.0, "2020-03-01"},
                                         std::pair{1500.0, "2021-12-31"}, std::pair{15000.0, "2022-01-01"}})
            gConn.insertAutoNumber(QStringLiteral("Expenditures"), {{QStringLiteral("TunnelID"), t},
                                                                    {QStringLiteral("Cost"), cost},
                                                                    {QStringLiteral("Date"), QString::fromLatin1(date)},
                                                                    {QStringLiteral("CategoryID"), cat}});
        // The category holds a quote, and it still matches because it is bound as a value.
        // Comments is unchecked and the cost max is null, so neither adds a term.
        const auto c = criteria({true, true, true, false},
                                {QStringLiteral("O'Hare lights"), QStringLiteral("2020-03-01"),
                                 QStringLiteral("2021-12-31"), QStringLiteral("100"), QString()});
        QVariantList binds;
        const QString sql = BuildReportQuery(QStringLiteral("Expenditure"), {t}, ExpenditureFieldList(c, 0),
                                             ExpenditureFilterTerms(c), c, &binds);
        // The bind list from the builder goes straight to the query, in the same order as the
        // placeholders.
        const RowSet rows = gConn.query(sql, binds);
        QCOMPARE(rows.count(), 2);
        QCOMPARE(rows.toDouble(0, QStringLiteral("Cost")) + rows.toDouble(1, QStringLiteral("Cost")), 1650.0);
    }

    // Impossible calendar days such as 31 February read as nothing rather than rolling over.
    // Surrounding spaces, thousands separators and a leading dollar sign are accepted, while
    // trailing letters or blanks read as nothing.
    void readsDatesAndNumbers()
    {
        QCOMPARE(ReadCriteriaDate(QStringLiteral("2/31/2021")), std::nullopt);
        QCOMPARE(ReadCriteriaDate(QStringLiteral("2021-02-31")), std::nullopt);
        QCOMPARE(ReadCriteriaDate(QStringLiteral(" 2/28/2021 ")), QDate(2021, 2, 28));
        QCOMPARE(ReadCriteriaDate(ShortDateText(QDate(2019, 7, 4))), QDate(2019, 7, 4));
        QCOMPARE(ReadCriteriaNumber(QStringLiteral("1,000")), 1000.0);
        QCOMPARE(ReadCriteriaNumber(QStringLiteral("$12.50")), 12.5);
        QCOMPARE(ReadCriteriaNumber(QStringLiteral("12x")), std::nullopt);
        QCOMPARE(ReadCriteriaNumber(QStringLiteral("  ")), std::nullopt);
    }

    // A date typed in the locale's way is the date meant: a two-digit year is never 19xx by
    // default, a four-digit one is itself; a date shown in a box has its four-digit year and
    // reads back as the same date.
    void datesInEachLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("date");
        // An invalid date marks rows whose typed text must not read as any date.
        const QDate none;
        QTest::newRow("en_US 1/1/04") << "en_US" << "1/1/04" << QDate(2004, 1, 1);
        QTest::newRow("en_US 12/31/04") << "en_US" << "12/31/04" << QDate(2004, 12, 31);
        QTest::newRow("en_US 02/03/04") << "en_US" << "02/03/04" << QDate(2004, 2, 3);
        QTest::newRow("en_US four digits") << "en_US" << "1/1/2004" << QDate(2004, 1, 1);
        // Under the current year the two-digit window sends 85 back to 1985, as twoDigitYearWindow
        // checks.
        QTest::newRow("en_US last century") << "en_US" << "7/4/85" << QDate(1985, 7, 4);
        QTest::newRow("en_US 29 February 2000") << "en_US" << "2/29/00" << QDate(2000, 2, 29);
        QTest::newRow("en_US 29 February 2001") << "en_US" << "2/29/01" << none;
        QTest::newRow("en_US ISO") << "en_US" << "2004-01-31" << QDate(2004, 1, 31);
        // de_DE reads day first, so 02.03.04 is 2 March.
        QTest::newRow("de_DE 02.03.04") << "de_DE" << "02.03.04" << QDate(2004, 3, 2);
        QTest::newRow("de_DE 31.12.04") << "de_DE" << "31.12.04" << QDate(2004, 12, 31);
        QTest::newRow("de_DE no leading zeros") << "de_DE" << "2.3.2004" << QDate(2004, 3, 2);
        // Slashes in de_DE still read day first; in the C locale the same text is 3 February.
        QTest::newRow("de_DE 02/03/04") << "de_DE" << "02/03/04" << QDate(2004, 3, 2);
        QTest::newRow("de_DE ISO") << "de_DE" << "2004-01-31" << QDate(2004, 1, 31);
        QTest::newRow("C 02/03/04") << "C" << "02/03/04" << QDate(2004, 2, 3);
        QTest::newRow("C month name") << "C" << "1 Jan 04" << QDate(2004, 1, 1);
        QTest::newRow("C month name, four digits") << "C" << "1 Jan 2004" << QDate(2004, 1, 1);
        QTest::newRow("C 31 February") << "C" << "2/31/2021" << none;
    }
    void datesInEachLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QDate, date);
        // The default locale is restored before any QCOMPARE, because a failing QCOMPARE returns
        // from the slot and would leave the locale changed for later rows.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const auto read = ReadCriteriaDate(typed);
        const QString shown = date.isValid() ? CriteriaDateText(date) : QString();
        const auto back = date.isValid() ? ReadCriteriaDate(shown) : std::nullopt;
        QLocale::setDefault(before);
        // value_or maps nullopt to an invalid QDate, so rows expecting no date compare equal.
        QCOMPARE(read.value_or(QDate()), date);
        if (date.isValid()) {
            // The shown text must carry the four-digit year (2004 for "1/1/04"), so reading it
            // back cannot fall into the two-digit window.
            QVERIFY2(shown.contains(QString::number(date.year())), qPrintable(shown));
            QCOMPARE(back.value_or(QDate()), date);
        }
    }

    // All five cases fit a span from 80 years before to 19 after the second argument. For 2025
    // that span is 1945 through 2044, and for 2090 it is 2010 through 2109, so 0 becomes 2100.
    void twoDigitYearWindow()
    {
        QCOMPARE(TwoDigitYear(4, 2025), 2004);
        QCOMPARE(TwoDigitYear(44, 2025), 2044);
        QCOMPARE(TwoDigitYear(45, 2025), 1945);
        QCOMPARE(TwoDigitYear(99, 2025), 1999);
        QCOMPARE(TwoDigitYear(0, 2090), 2100);
    }

    // A cost is a finite number or nothing.
    void costsAreFiniteNumbers_data()
    {
        QTest::addColumn<QString>("typed");
        // The texts are either non-finite words or, like 1e999, beyond the range of a double.
        for (const char* text : {"inf", "-inf", "nan", "NaN", "1e999", "-1e999", "Infinity"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void costsAreFiniteNumbers()
    {
        QFETCH(QString, typed);
        QCOMPARE(ReadCriteriaNumber(typed), std::nullopt);
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TestReportQuery)
#include "tst_reportquery.moc"
