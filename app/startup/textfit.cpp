/*
 * Measures in pixels, with each widget's own font and style, the width a control needs to show its
 * text whole, and widens or shifts controls to match. TextWidthNeeded does the measuring, and most
 * of the other functions are built on it. Every fitting function only ever grows a control, never
 * shrinks it.
 */
#include "textfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

namespace {

// Keeps what a mnemonic text shows: "&&" stays as one '&' and a lone '&' is dropped, so "Save &&
// &Quit" becomes "Save & Quit". Character 0x1 holds the place of each "&&" meanwhile.
QString shownText(QString text)
{
    text.replace(QLatin1String("&&"), QChar(0x1));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(0x1), QLatin1Char('&'));
    return text;
}

// Room a push button keeps between its frame and its text on each side.
constexpr int kButtonPadding = 6;

}  // namespace

// Gives 0 for empty text and for any widget that is not a label, push button, check box or radio
// button.
int TextWidthNeeded(const QWidget* control)
{
    const QFontMetrics fm = control->fontMetrics();
    if (auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->text().isEmpty())
            return 0;
        const QMargins m = label->contentsMargins();
        int text = 0;
        // Rich text is laid out by a margin-free QTextDocument in the label's font and measured at
        // its ideal width.
        if (label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(label->text());
            text = qCeil(doc.idealWidth());
        } else {
            // Ampersands are stripped only when the label has a buddy. Plain text counts its
            // widest line.
            const QString shown = label->buddy() ? shownText(label->text()) : label->text();
            for (const QString& line : shown.split(QLatin1Char('\n')))
                text = std::max(text, fm.horizontalAdvance(line));
        }
        return text + m.left() + m.right() + 2 * label->margin() + std::max(0, label->indent()) + 1;
    }
    if (auto* button = qobject_cast<const QPushButton*>(control)) {
        if (button->text().isEmpty())
            return 0;
        // The style's own frame and margins, measured on a button of zero width.
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        if (button->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            opt.features |= QStyleOptionButton::DefaultButton;
        // The 200 is arbitrary: 200 minus the contents rectangle's width is the frame, so contents
        // 184 wide mean 16 pixels of frame.
        opt.rect = QRect(0, 0, 200, button->height());
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
        int need = fm.horizontalAdvance(shownText(button->text())) + 2 * kButtonPadding + (200 - room.width());
        if (!button->icon().isNull())
            need += button->iconSize().width() + 4;
        return need;
    }
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control))
        return static_cast<const QAbstractButton*>(control)->text().isEmpty() ? 0 : control->sizeHint().width();
    return 0;
}

// A right-aligned label grows to the left so its right edge stays put. Returns the growth, or 0.
int WidenToText(QWidget* control)
{
    const int grow = TextWidthNeeded(control) - control->width();
    if (grow <= 0)
        return 0;
    QRect r = control->geometry();
    auto* label = qobject_cast<QLabel*>(control);
    if (label && (label->alignment() & Qt::AlignRight))
        r.setLeft(r.left() - grow);
    else
        r.setWidth(r.width() + grow);
    control->setGeometry(r);
    return grow;
}

// The field keeps its right edge and narrows. Label at x 10, width 50, needing 70: grow 20, field
// at 65 gives gap 5, and the field now starts at 85.
void FitLabelBeforeField(QWidget* label, QWidget* field)
{
    const int grow = TextWidthNeeded(label) - label->width();
    if (grow <= 0)
        return;
    label->resize(label->width() + grow, label->height());
    const int gap = std::max(2, field->x() - (label->x() + label->width() - grow));
    QRect r = field->geometry();
    const int left = label->x() + label->width() + gap;
    if (left > r.left())
        r.setLeft(left);
    field->setGeometry(r);
}

// Right edges are taken before widening, and each field's left edge moves by its own label's
// shift. A row with no field is skipped.
void FitLabelColumn(const QList<QPair<QWidget*, QWidget*>>& rows)
{
    QList<QWidget*> labels;
    QList<int> rights;
    for (const auto& row : rows) {
        labels << row.first;
        rights << row.first->x() + row.first->width();
    }
    WidenToWidest(labels);
    for (int i = 0; i < rows.size(); ++i) {
        const int moved = rows[i].first->x() + rows[i].first->width() - rights[i];
        if (moved <= 0 || !rows[i].second)
            continue;
        QRect r = rows[i].second->geometry();
        r.setLeft(r.left() + moved);
        rows[i].second->setGeometry(r);
    }
}

int DateEditWidthNeeded(const QDateTimeEdit* edit)
{
    const QFontMetrics fm = edit->fontMetrics();
    auto textWidth = [&](const QDateTime& d) {
        return fm.horizontalAdvance(edit->locale().toString(d, edit->displayFormat()));
    };
    // The size hint holds the texts of the first and last dates; any other month may be wider.
    const int hinted = std::max(textWidth(edit->minimumDateTime()), textWidth(edit->maximumDateTime()));
    int widest = hinted;
    for (int month = 1; month <= 12; ++month)
        widest = std::max(widest, textWidth(QDateTime(QDate(2088, month, 28), QTime(23, 59, 59))));
    return edit->sizeHint().width() + widest - hinted;
}

// Every control gets the largest of all current widths and needed text widths.
int WidenToWidest(const QList<QWidget*>& controls)
{
    int width = 0;
    for (const QWidget* c : controls)
        width = std::max({width, c->width(), TextWidthNeeded(c)});
    for (QWidget* c : controls)
        c->resize(width, c->height());
    return width;
}

// The row must be ordered left to right. The gap between the first two is kept between all,
// starting from the first one's x.
void FitButtonRow(const QList<QWidget*>& row)
{
    if (row.isEmpty())
        return;
    const int gap = row.size() > 1 ? row[1]->x() - (row[0]->x() + row[0]->width()) : 0;
    const int width = WidenToWidest(row);
    int x = row[0]->x();
    for (QWidget* c : row) {
        c->move(x, c->y());
        x += width + gap;
    }
}

int TitleWidthNeeded(const QWidget* window, const QString& title)
{
    if (title.isEmpty())
        return 0;
    QFont font = window->font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.15);
    else
        font.setPixelSize(qCeil(font.pixelSize() * 1.15));
    const QFontMetrics fm(font);
    // Close, and often minimise and maximise, on one side; the title stays centred, so as much
    // again on the other.
    const int button = std::max(fm.height(), window->style()->pixelMetric(QStyle::PM_TitleBarHeight)) + 8;
    return fm.horizontalAdvance(title) + 6 * button;
}
