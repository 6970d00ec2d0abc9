/*
 * Turns the state of the expenditure criteria window into a report statement.
 * ExpenditureFilterActive decides which filter boxes count. ExpenditureFieldList gives the select
 * columns. ExpenditureFilterTerms reads the active boxes into field, operator and value lists,
 * using ReadCriteriaDate for dates and ReadCriteriaNumber for amounts. BuildReportQuery joins the
 * columns and terms into one SELECT whose WHERE repeats the terms for each tunnel, with every
 * value left as a "?" to be bound in order. Typed dates are read first as digit groups in the
 * locale's field order, then through a list of Qt date formats.
 */
#include "modFilter.h"

#include "db.h"
#include "helpers.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

bool ExpenditureFilterActive(const ExpenditureCriteria& criteria, int box)
{
    static constexpr int kGoverningField[5] = {0, 1, 1, 2, 2};
    // Boxes outside 0..4 are never active, which also keeps the table read in range.
    if (box < 0 || box > 4)
        return false;
    return criteria.fields[kGoverningField[box]] && !criteria.filters[box].trimmed().isEmpty();
}

QStringList ExpenditureFieldList(const ExpenditureCriteria& criteria, int groupBy)
{
    static const char* const kCaptions[4] = {"Category", "Date", "Cost", "Comments"};
    QStringList list;
    // Example: fields {true, false, true, false} give Category, TunnelName, Cost when grouped by
    // Category, and Date, TunnelName, Category, Cost otherwise; grouping by Month or Year lists
    // Date whether or not its box is checked.
    if (groupBy == 0) {
        list << QStringLiteral("Category") << QStringLiteral("TunnelName");
        for (int k = 1; k < 4; ++k)
            if (criteria.fields[k])
                list << QString::fromLatin1(kCaptions[k]);
    } else {
        list << QStringLiteral("Date") << QStringLiteral("TunnelName");
        if (criteria.fields[0])
            list << QStringLiteral("Category");
        for (int k = 2; k < 4; ++k)
            if (criteria.fields[k])
                list << QString::fromLatin1(kCaptions[k]);
    }
    return list;
}

namespace {

// A date format with its day and month read with or without a leading zero and its year as
// yearDigits digits. Quoted literals are kept as they are.
QString DateFormatWithYear(const QString& format, int yearDigits, bool relaxed)
{
    // Walks the format in runs of one letter. Example: "dd/MM/yy" with yearDigits 4 gives
    // "d/M/yyyy" when relaxed and "dd/MM/yyyy" when not; only runs of exactly two d or M are
    // shortened, so "MMM" and "dddd" stay as they are.
    QString out;
    for (int i = 0; i < format.size();) {
        const QChar c = format.at(i);
        // A quoted part is copied through its closing quote, or to the end when none follows, so
        // letters inside it are never taken as fields; a doubled quote is copied as its two
        // characters.
        if (c == QLatin1Char('\'')) {
            const int end = format.indexOf(QLatin1Char('\''), i + 1);
            const int stop = end < 0 ? int(format.size()) : end + 1;
            out += format.mid(i, stop - i);
            i = stop;
            continue;
        }
        int run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        if (c == QLatin1Char('y'))
            out += QString(yearDigits, QLatin1Char('y'));
        else if (relaxed && run == 2 && (c == QLatin1Char('d') || c == QLatin1Char('M')))
            out += c;
        else
            out += format.mid(i, run);
        i += run;
    }
    return out;
}

std::optional<QDate> ReadWithFormat(const QLocale& locale, const QString& text, const QString& format)
{
    // The locale is tried first so month names in its language read; QDate::fromString then tries
    // the same format with English names.
    QDate d = locale.toDate(text, format);
    if (!d.isValid())
        d = QDate::fromString(text, format);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// Three groups of digits, read in the order of the locale's short date (or month, day, year
// where that names its months in words); four digits first are year, month and day. A year of
// two digits is the one the user means.
std::optional<QDate> ReadNumericDate(const QLocale& locale, const QString& text)
{
    static const QRegularExpression numeric(QStringLiteral("^(\\d{1,4})[\\s./-]+(\\d{1,4})[\\s./-]+(\\d{1,4})[\\s.]*$"));
    const QRegularExpressionMatch m = numeric.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The default is month, day, year, and it is kept when the short format spells the month as a
    // word or lacks one of the three fields. Otherwise the order is the one in which d, M and y
    // first appear. Example: "dd.MM.yy" gives "dMy", so "3.7.24" is day 3, month 7, year
    // TwoDigitYear(24).
    QString order = QStringLiteral("Mdy");
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("MMM"))) {
        QString seen;
        for (QChar c : format)
            if ((c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) && !seen.contains(c))
                seen += c;
        if (seen.size() == 3)
            order = seen;
    }
    // A first group of four digits can only be a year, so it overrides the locale order.
    if (m.capturedLength(1) == 4)
        order = QStringLiteral("yMd");
    int day = 0, month = 0, year = 0;
    for (int i = 0; i < 3; ++i) {
        const QString group = m.captured(i + 1);
        const QChar field = order.at(i);
        // A year must have two or four digits and a day or month at most two. Anything else, or a
        // day QDate rejects such as 31 February, gives no result, and ReadCriteriaDate then tries
        // its formats.
        if (field == QLatin1Char('y')) {
            if (group.size() == 2)
                year = TwoDigitYear(group.toInt(), QDate::currentDate().year());
            else if (group.size() == 4)
                year = group.toInt();
            else
                return std::nullopt;
        } else if (group.size() > 2) {
            return std::nullopt;
        } else if (field == QLatin1Char('d')) {
            day = group.toInt();
        } else {
            month = group.toInt();
        }
    }
    const QDate d(year, month, day);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

}  // namespace

int TwoDigitYear(int twoDigits, int thisYear)
{
    // Starts in this year's century, then moves the result by a hundred years into the window
    // thisYear-80 to thisYear+19. Example with thisYear 2030: 45 gives 2045; 60 gives 2060, which
    // is past 2049, so 1960.
    int year = thisYear - thisYear % 100 + twoDigits % 100;
    if (year > thisYear + 19)
        year -= 100;
    else if (year < thisYear - 80)
        year += 100;
    return year;
}

std::optional<QDate> ReadCriteriaDate(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const QLocale locale;
    // Digit groups come first because they follow the locale's field order whatever the separators
    // and padding.
    if (const auto d = ReadNumericDate(locale, t))
        return d;
    // Month names, and numbers in another order than the locale's.
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    const QStringList fullYear{DateFormatWithYear(shortFormat, 4, true), QStringLiteral("yyyy-MM-dd"),
                               QStringLiteral("M/d/yyyy"), locale.dateFormat(QLocale::LongFormat)};
    // A year under 1000 from a four-digit format is refused, which leaves the text to the
    // two-digit formats below.
    for (const QString& format : fullYear)
        if (const auto d = ReadWithFormat(locale, t, format); d && d->year() >= 1000)
            return d;
    const QStringList twoDigits{DateFormatWithYear(shortFormat, 2, true), QStringLiteral("M/d/yy")};
    for (const QString& format : twoDigits)
        if (const auto d = ReadWithFormat(locale, t, format)) {
            // Qt reads yy into one fixed century, so only the last two digits are kept and
            // TwoDigitYear picks the century. A 29 February moved into a non-leap year is invalid,
            // and the next format is tried.
            const QDate meant(TwoDigitYear(d->year() % 100, QDate::currentDate().year()), d->month(), d->day());
            if (meant.isValid())
                return meant;
        }
    return std::nullopt;
}

QString CriteriaDateText(const QDate& date)
{
    const QLocale locale;
    // Day and month keep the locale's padding here (not relaxed), while the year is always written
    // in four digits, so the shown text never needs a century guess.
    return locale.toString(date, DateFormatWithYear(locale.dateFormat(QLocale::ShortFormat), 4, false));
}

std::optional<QDate> CriteriaDate(const ExpenditureCriteria& criteria, int box)
{
    if (box < 0 || box > 4)
        return std::nullopt;
    if (criteria.picked[box].isValid())
        return criteria.picked[box];
    return ReadCriteriaDate(criteria.filters[box]);
}

std::optional<double> ReadCriteriaNumber(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('$')))
        t = t.mid(1).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The locale's separators are tried first, then plain C-locale ones with a dot as the decimal
    // point.
    double v = QLocale().toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

FilterTerms ExpenditureFilterTerms(const ExpenditureCriteria& criteria)
{
    FilterTerms terms;
    auto add = [&terms](const QString& field, const QString& op, const QVariant& value) {
        terms.fields << field;
        terms.operators << op;
        terms.values << value;
    };
    // Terms come in box order: category equal, from date >=, to date <=, minimum cost >=, maximum
    // cost <=.
    if (ExpenditureFilterActive(criteria, 0))
        add(QStringLiteral("Category"), QStringLiteral("="), criteria.filters[0].trimmed());
    for (int box : {1, 2}) {
        if (!ExpenditureFilterActive(criteria, box))
            continue;
        // Dates are compared through SqlDay on the Date column and bound as yyyy-MM-dd text, so a
        // to-date takes in its whole day.
        if (const auto d = CriteriaDate(criteria, box))
            add(SqlDay(QStringLiteral("Date")), box == 1 ? QStringLiteral(">=") : QStringLiteral("<="),
                d->toString(Qt::ISODate));
    }
    for (int box : {3, 4}) {
        if (!ExpenditureFilterActive(criteria, box))
            continue;
        if (const auto v = ReadCriteriaNumber(criteria.filters[box]))
            add(QStringLiteral("Cost"), box == 3 ? QStringLiteral(">=") : QStringLiteral("<="), *v);
    }
    return terms;
}

QString BuildReportQuery(const QString& reportKind, const QVector<qint32>& tunnelIDs, const QStringList& fields,
                         const FilterTerms& terms, const ExpenditureCriteria& criteria, QVariantList* binds)
{
    QVariantList values;
    QString select = QStringLiteral("SELECT ");
    QString from;
    QString where = QStringLiteral("WHERE ");
    // Example: tunnels {7, 9} with one Cost >= term give WHERE (Tunnels.TunnelID=? AND Cost>=?) OR
    // (Tunnels.TunnelID=? AND Cost>=?) with binds 7, cost, 9, cost. The terms are repeated inside
    // each tunnel's parentheses, so the OR never pairs one tunnel's ID with a filter of its own.
    if (reportKind.contains(QLatin1String("Expenditure"))) {
        for (int i = 0; i < fields.size(); ++i)
            select += fields[i].trimmed() + (i + 1 < fields.size() ? QStringLiteral(",") : QStringLiteral(" "));
        from = QStringLiteral(
            "FROM ExpenditureCats INNER JOIN (Tunnels INNER JOIN Expenditures "
            "ON Tunnels.TunnelID = Expenditures.TunnelID) ON ExpenditureCats.CategoryID "
            "= Expenditures.CategoryID ");
        bool filterOn = false;
        for (int k = 0; k < 5 && !filterOn; ++k)
            filterOn = ExpenditureFilterActive(criteria, k);
        // A filter box that does not read gives no term; without terms the tunnels alone filter.
        filterOn = filterOn && !terms.fields.isEmpty();
        for (int t = 0; t < tunnelIDs.size(); ++t) {
            const bool last = t + 1 == tunnelIDs.size();
            where += QStringLiteral("(Tunnels.TunnelID=?");
            values << tunnelIDs[t];
            if (!filterOn) {
                where += last ? QStringLiteral(")") : QStringLiteral(") OR ");
                continue;
            }
            where += QStringLiteral(" AND ");
            for (int k = 0; k < terms.fields.size(); ++k) {
                where += terms.fields[k].trimmed() + terms.operators.value(k).trimmed() + QLatin1Char('?')
                         + (k + 1 < terms.fields.size() ? QStringLiteral(" AND ") : QStringLiteral(") "));
                // values grows in the same order as the "?" marks are written, which is the order
                // the caller binds them in.
                values << terms.values.value(k);
            }
            if (!last)
                where += QStringLiteral("OR ");
        }
        if (binds)
            *binds = values;
        return select + from + where;
    }
    if (reportKind.contains(QLatin1String("Element Condition Evaluation"))) {
        // Every field is followed by a comma, and the last comma is trimmed off. This kind gets no
        // WHERE, so tunnels, terms and criteria are not used.
        for (const QString& f : fields)
            select += f.trimmed() + QLatin1Char(',');
        if (select.trimmed().endsWith(QLatin1Char(',')))
            select = select.trimmed().chopped(1) + QLatin1Char(' ');
        from = QStringLiteral(
            "FROM (Panels INNER JOIN (AvailableElements INNER JOIN ReportRatings "
            "ON AvailableElements.ElementID = ReportRatings.ElementID) ON Panels.PanelID = "
            "ReportRatings.PanelID) INNER JOIN InspectionPeriod ON ReportRatings.InspectionID "
            "= InspectionPeriod.InspectionID ");
        return select + from;
    }
    // Any other report kind gives an empty statement and leaves binds unchanged.
    return QString();
}
