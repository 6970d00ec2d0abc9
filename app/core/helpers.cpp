/*
 * Reads numbers from typed or pasted text, formats money and counts for display, converts twips to
 * pixels with half-even rounding, takes the day from stored dates, and folds and orders names by
 * Unicode and the locale. The functions are independent and keep no state except a cursor hook:
 * RestoreDefaultCursor does nothing until SetDefaultCursorRestorer has installed one.
 */
#include "helpers.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <utility>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

// Accepted characters are gathered into digits and parsed once. Blanks are skipped even between
// digits, so " 1 2" gives 12. A sign counts only before any digit or point, and a second point
// ends reading: "-1.5.3" gives "-1.5", which is -1.5. Only ASCII digits count.
double Val(const QString& text)
{
    QString digits;
    bool seenDigit = false, seenPoint = false, seenSign = false;
    for (QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if ((c == QLatin1Char('-') || c == QLatin1Char('+')) && !seenSign && !seenDigit && !seenPoint) {
            seenSign = true;
            digits += c;
        } else if (c.isDigit() && c.unicode() < 128) {
            seenDigit = true;
            digits += c;
        } else if (c == QLatin1Char('.') && !seenPoint) {
            seenPoint = true;
            digits += c;
        } else {
            break;
        }
    }
    // "-" or "." alone has no digit and gives 0.
    if (!seenDigit)
        return 0.0;
    bool ok = false;
    const double v = digits.toDouble(&ok);
    return ok ? v : 0.0;
}

QString MoneyText(double amount)
{
    // 0.5 gives "0.50", cut to ".50"; -0.5 gives "-0.50", cut to "-.50".
    QString s = QString::number(amount, 'f', 2);
    if (s.startsWith(QStringLiteral("0.")))
        s.remove(0, 1);
    else if (s.startsWith(QStringLiteral("-0.")))
        s.remove(1, 1);
    return s;
}

// std::nearbyint rounds halves to even in the default rounding mode: 22.5 / 15 = 1.5 gives 2
// pixels, and 37.5 / 15 = 2.5 also gives 2.
double RoundHalfEven(double value) { return std::nearbyint(value); }

int TwipsToPixels(double twips) { return int(RoundHalfEven(twips / kTwipsPerPixel)); }

double PixelsToTwips(double pixels) { return pixels * kTwipsPerPixel; }

QRect TwipRect(double left, double top, double width, double height)
{
    return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

QString ShortDateText(const QDate& date) { return QLocale::system().toString(date, QLocale::ShortFormat); }

QDate StoredDay(const QVariant& stored)
{
    if (stored.typeId() == QMetaType::QDate)
        return stored.toDate();
    if (stored.typeId() == QMetaType::QDateTime)
        return stored.toDateTime().date();
    // Any other value is read as text, and its first ten characters are parsed: "2020-03-31T14:30"
    // gives 2020-03-31; text that is no date gives an invalid QDate.
    return QDate::fromString(stored.toString().left(10), Qt::ISODate);
}

QString SqlDay(const QString& column) { return QStringLiteral("substr(%1, 1, 10)").arg(column); }

namespace {
void (*gRestoreCursor)() = nullptr;
}  // namespace

void SetDefaultCursorRestorer(void (*restore)()) { gRestoreCursor = restore; }

void RestoreDefaultCursor()
{
    if (gRestoreCursor)
        gRestoreCursor();
}

QString NameKey(const QString& name)
{
    if (name.isEmpty())
        return name;
    // QString's UTF-16 storage is handed to ICU as UChar, which needs the same size.
    static_assert(sizeof(UChar) == sizeof(char16_t));
    const auto* src = reinterpret_cast<const UChar*>(name.utf16());
    // Full folding may lengthen a text ("ß" gives "ss", a ligature up to three letters).
    QString out(name.size() * 3 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    // n is the folded length in UTF-16 units: "ß" (size 1) has a buffer of 4 and folds to "ss", so
    // n is 2 and out is cut to 2. If ICU fails, Qt's own folding is used.
    const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), src,
                                    int32_t(name.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return name.toCaseFolded();
    out.truncate(n);
    return out;
}

bool SameName(const QString& a, const QString& b) { return NameKey(a) == NameKey(b); }

namespace {

QCollator nameCollator()
{
    // The C locale has no order of its own beyond code points; it gets the common one.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

void SortNames(QStringList& names)
{
    const QCollator collator = nameCollator();
    // Names the collator finds equal are ordered by code units, so "Abc" comes before "abc" ('A'
    // is 65, 'a' is 97); only identical names keep their given order.
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        const int c = collator.compare(a, b);
        return c != 0 ? c < 0 : QString::compare(a, b) < 0;
    });
}

QString ShownName(const QString& name)
{
    QString text = name;
    // "R&D" becomes "R&&D", which a Qt button or menu shows as "R&D".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

std::optional<double> AmountValue(const QString& text)
{
    const QString t = text.trimmed();
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::RejectGroupSeparator);
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    bool digit = false;
    // The scan admits only ASCII digits and positions where the locale's decimal point or group
    // separator begins; a sign, a letter or an inner blank gives nothing before any parsing is
    // tried.
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c.isDigit() && c.unicode() < 128) {
            digit = true;
            continue;
        }
        if (!QStringView(t).mid(i).startsWith(point) && !QStringView(t).mid(i).startsWith(group))
            return std::nullopt;
    }
    if (!digit)
        return std::nullopt;
    bool ok = false;
    const double v = locale.toDouble(t, &ok);
    if (!ok)
        return std::nullopt;
    return v;
}

QString CountText(qint64 count, const QString& singular, const QString& plural)
{
    // 1 and -1 take the singular: CountText(2, "conflict") gives "2 conflicts", and CountText(0,
    // "child", "children") gives "0 children".
    const QString noun = count == 1 || count == -1 ? singular
                         : plural.isEmpty()         ? singular + QLatin1Char('s')
                                                    : plural;
    return QStringLiteral("%1 %2").arg(count).arg(noun);
}
