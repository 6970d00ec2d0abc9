/*
 * Installs event filters that check pasted or dropped amount text and that route Enter in zoom
 * boxes. It sorts five-column tree lists in place, with one sort direction per column shared by
 * every list. It wraps the system-map chooser form, whose folder source is a global that
 * ChooseSystemMap sets for its run and puts back afterwards. It also converts twip rectangles and
 * BGR colour values, guards the wait cursor, and saves and restores window placement as text
 * values in one settings group per window.
 */
#include "uihelpers.h"

#include "forms.h"
#include "globals.h"
#include "helpers.h"
#include "lookups.h"
#include "mappicture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QScopeGuard>
#include <QSettings>
#include <QTreeWidget>
#include <QWidget>
#include <utility>

void PlaceTwips(QWidget* control, double left, double top, double width, double height)
{
    control->setGeometry(TwipRect(left, top, width, height));
}

// The low byte is red, the next green, the next blue, and the top byte is ignored: 0x0000E6FF
// gives red 0xFF, green 0xE6, blue 0.
QColor BgrToColor(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

quint32 ColorToBgr(const QColor& color)
{
    return quint32(color.red()) | (quint32(color.green()) << 8) | (quint32(color.blue()) << 16);
}

WaitCursor::WaitCursor()
{
    // Only a QApplication has a cursor to override; m_active records whether the destructor has
    // anything to undo.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_active = true;
    }
}

WaitCursor::~WaitCursor()
{
    // Restores only while an override cursor is still set, so no restore is issued on an empty
    // stack.
    if (m_active && QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

namespace {

// A number as typing gives it: digits with at most one point.
bool PlainAmountText(const QString& text)
{
    // Only ASCII digits and a single point pass; "1.2.3" fails at the second point, other scripts'
    // digits fail, and an empty text passes.
    bool point = false;
    for (QChar c : text) {
        if (c == QLatin1Char('.') && !point)
            point = true;
        else if (!(c.isDigit() && c.unicode() < 128))
            return false;
    }
    return true;
}

// Reads every user edit of one amount box after the line edit has made it, so no way in
// (shortcut, context menu, drop, selection paste, input method) can pass it by.
class AmountEntry : public QObject {
public:
    // Parented to the box, so it is deleted with it; the box's current text is the starting m_last
    // and the first held text.
    AmountEntry(QLineEdit* box, std::function<void()> refuse) : QObject(box), m_box(box), m_refuse(std::move(refuse))
    {
        remember(box->text());
        connect(box, &QLineEdit::textEdited, this, [this] { edited(); });
        // Texts set by the program are its own formats; they are the box's from then on.
        connect(box, &QLineEdit::textChanged, this, [this] { remember(m_box->text()); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_box)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // Backspace, Delete and Enter give control characters or no text, so they never count
            // as typed; a Ctrl or Meta chord clears m_typed so that Ctrl+V is not taken as a typed
            // key.
            const bool printable = !text.isEmpty() && text.at(0).category() != QChar::Other_Control;
            const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
            m_typed = printable && !shortcut ? text : QString();
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::Drop:
        case QEvent::FocusOut:
            // Any release, click, menu, drag or focus loss drops the typed text, so a later edit
            // cannot be matched against a stale keystroke.
            m_typed.clear();
            break;
        default:
            break;
        }
        // Only observes; every event still reaches the line edit.
        return false;
    }

private:
    void remember(const QString& text)
    {
        m_last = text;
        // Keeps distinct texts only, at most 200 of them, dropping the oldest, so that undo and
        // redo results are recognised in edited().
        if (!m_held.contains(text)) {
            m_held.append(text);
            if (m_held.size() > 200)
                m_held.removeFirst();
        }
    }

    void edited()
    {
        const QString now = m_box->text();
        // Taken and cleared at once, so a keystroke matches a single edit only.
        const QString typed = std::exchange(m_typed, QString());
        const qsizetype shorter = std::min(m_last.size(), now.size());
        qsizetype head = 0;
        while (head < shorter && m_last.at(head) == now.at(head))
            ++head;
        qsizetype tail = 0;
        // The suffix scan stops at shorter - head so prefix and suffix never overlap. Example:
        // m_last "10", "1,200" pasted at the end gives now "101,200", head 2, tail 0, inserted
        // "1,200".
        while (tail < shorter - head && m_last.at(m_last.size() - 1 - tail) == now.at(now.size() - 1 - tail))
            ++tail;
        const QString inserted = now.mid(head, now.size() - head - tail);
        // A deletion, a typed key, an undo or redo, or a plain number: as it stands.
        if (inserted.isEmpty() || inserted == typed || m_held.contains(now) || PlainAmountText(inserted)) {
            remember(now);
            return;
        }
        // Text AmountValue cannot read puts the old text back, with the cursor at the edit's start
        // (capped to the old length), and calls refuse.
        const std::optional<double> v = AmountValue(inserted);
        if (!v) {
            m_box->setText(m_last);
            m_box->setCursorPosition(int(std::min(head, m_last.size())));
            m_refuse();
            return;
        }
        // Up to 15 significant digits: "1,200.50" gives "1200.5". setText fires textChanged, whose
        // connection records the rewritten text as m_last.
        const QString number = QString::number(*v, 'g', 15);
        m_box->setText(now.left(head) + number + now.right(tail));
        m_box->setCursorPosition(int(head + number.size()));
    }

    QLineEdit* m_box;
    std::function<void()> m_refuse;
    QString m_last;      // the box's text before the edit being read
    QStringList m_held;  // texts the box has held, which undo and redo may give back
    QString m_typed;     // the text of the key being typed, while it goes in
};

}  // namespace

void ReadEnteredAmounts(QLineEdit* box, std::function<void()> refuse)
{
    // The filter is the box's child, so the box owns it.
    box->installEventFilter(new AmountEntry(box, std::move(refuse)));
}

namespace {

class ZoomBoxEnter : public QObject {
public:
    ZoomBoxEnter(QComboBox* box, std::function<bool()> apply) : QObject(box), m_box(box), m_apply(std::move(apply)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The same filter is installed on the box and on its line edit, so any watched object
        // other than the box is the line edit.
        const bool onEdit = watched != m_box;
        // Clearing on the line edit's key release keeps a freed event's address from matching a
        // later key.
        if (event->type() == QEvent::KeyRelease && onEdit)
            m_passedOn = nullptr;
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        // A key the line edit got first and let through reaches the box as well: once is enough.
        if (!onEdit && event == m_passedOn) {
            m_passedOn = nullptr;
            return false;
        }
        // apply runs once per key: when it declines on the line edit, that event's address is kept
        // so the box's copy of the same event passes without running apply again.
        const bool swallowed = m_apply();
        if (onEdit)
            m_passedOn = swallowed ? nullptr : event;
        return swallowed;
    }

private:
    QComboBox* m_box;
    std::function<bool()> m_apply;
    const QEvent* m_passedOn = nullptr;
};

}  // namespace

void OnZoomBoxEnter(QComboBox* box, std::function<bool()> apply)
{
    auto* filter = new ZoomBoxEnter(box, std::move(apply));
    box->installEventFilter(filter);
    // A non-editable box has no line edit; only the box itself is then filtered.
    if (box->lineEdit())
        box->lineEdit()->installEventFilter(filter);
}

// ------------------------------------------------------------------ lists

bool ListContains(const QString& text, QComboBox* combo)
{
    if (!combo)
        return false;
    // A null combo answers false rather than searching.
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
}

// One direction per column 1 to 5, global to every list; each sort flips it, so the first sort of
// a column is ascending.
static bool gSortDescending[5] = {false, false, false, false, false};

void ResetListSortDirections()
{
    for (bool& d : gSortDescending)
        d = false;
}

namespace {
struct SortKey {
    bool numeric = false;
    double number = 0;
    QString text;
};

// Column n sorts by item text column n-1; columns 2, 4 and 5 compare as numbers read by Val, the
// others as text.
SortKey sortKey(QTreeWidgetItem* item, int column)
{
    SortKey k;
    switch (column) {
    case 1:
        k.text = item->text(0);
        break;
    case 2:
        k.numeric = true;
        k.number = Val(item->text(1));
        break;
    case 3:
        k.text = item->text(2);
        break;
    case 4:
    case 5: {
        // An amount after its currency sign; thousands separators belong to the number.
        QString amount = item->text(column - 1).mid(1);
        amount.remove(QLatin1Char(','));
        k.numeric = true;
        k.number = Val(amount);
        break;
    }
    }
    return k;
}

// True when a should come before b.
bool before(const SortKey& a, const SortKey& b, bool descending)
{
    // Both keys come from the same column, so a's flag holds for b; equal keys return false and
    // are never swapped.
    if (a.numeric)
        return descending ? a.number > b.number : a.number < b.number;
    // By character code, case apart.
    const int c = QString::compare(a.text, b.text, Qt::CaseSensitive);
    return descending ? c > 0 : c < 0;
}
}  // namespace

// Exchanges the five texts and column 0's UserRole key rather than moving the items; other roles
// and columns stay with their row position.
void SwapListItems(int i, int j, QTreeWidget* list)
{
    if (!list || i == j)
        return;
    QTreeWidgetItem* a = list->topLevelItem(i);
    QTreeWidgetItem* b = list->topLevelItem(j);
    if (!a || !b)
        return;
    const QVariant keyA = a->data(0, Qt::UserRole);
    const QVariant keyB = b->data(0, Qt::UserRole);
    QStringList textsA, textsB;
    for (int c = 0; c < 5; ++c) {
        textsA << a->text(c);
        textsB << b->text(c);
    }
    for (int c = 0; c < 5; ++c) {
        a->setText(c, textsB[c]);
        b->setText(c, textsA[c]);
    }
    a->setData(0, Qt::UserRole, keyB);
    b->setData(0, Qt::UserRole, keyA);
}

void SortListView(int column, QTreeWidget* list)
{
    if (column < 1 || column > 5 || !list)
        return;
    const bool descending = gSortDescending[column - 1];
    const int n = list->topLevelItemCount();
    // Exchange sort: for each position i, any later row that belongs before it is swapped in,
    // leaving the first (last, when descending) of the rest at i; sortKey is recomputed on every
    // comparison, O(n²).
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j)
            if (before(sortKey(list->topLevelItem(j), column), sortKey(list->topLevelItem(i), column), descending))
                SwapListItems(i, j, list);
    gSortDescending[column - 1] = !descending;
}

void SetTopMost(QWidget* window, bool topMost)
{
    if (!window)
        return;
    const bool visible = window->isVisible();
    // Captured before the flag changes, so the window can go back to the same place and size.
    const QRect geometry = window->geometry();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
    // Changing the flag hides the window; put it back where it was.
    window->setGeometry(geometry);
    if (visible)
        window->show();
}

void ShowTunnelInTitle(QWidget* window, const QString& prefix, qint32 tunnelId, QString& tunnelName)
{
    // An empty stored name leaves tunnelName as the caller passed it.
    if (const QString stored = DbGetTunnelName(tunnelId); !stored.isEmpty())
        tunnelName = stored;
    window->setWindowTitle(prefix + tunnelName);
}

// ------------------------------------------------------------------ picture chooser

void SetSysMapChoice(const QString& fileName) { gSysMapChoice = fileName; }

namespace {
std::function<QString()> gSysMapFolder;
}  // namespace

void SetSysMapFolderSource(const std::function<QString()>& folder) { gSysMapFolder = folder; }

QString SysMapFolderNow(const QString& kept)
{
    // The kept folder is answered when no source is set, when the source answers empty, or when it
    // throws a std::exception.
    if (!gSysMapFolder)
        return kept;
    try {
        const QString now = gSysMapFolder();
        return now.isEmpty() ? kept : now;
    } catch (const std::exception&) {
        return kept;
    }
}

QString ChooseSystemMap(const QString& title, const QString& folder)
{
    return ChooseSystemMap(title, [folder] { return folder; });
}

QString ChooseSystemMap(const QString& title, const std::function<QString()>& folderNow)
{
    // This call's source becomes the global for the chooser's run; the guard puts back the
    // previous one on every exit, exceptions included.
    const auto before = std::exchange(gSysMapFolder, folderNow);
    const auto restore = qScopeGuard([&] { gSysMapFolder = before; });
    const QString folder = folderNow();
    QString result;
    QWidget* chooser = CreateForm(QStringLiteral("frmOpenSysMap"));
    if (chooser) {
        // LoadForm is reached by name through the meta-object system; when gPictureFound is false
        // afterwards, the dialog is not shown and the result stays empty.
        QMetaObject::invokeMethod(chooser, "LoadForm", Q_ARG(QString, title), Q_ARG(QString, folder));
        if (gPictureFound) {
            if (auto* dialog = qobject_cast<QDialog*>(chooser))
                dialog->exec();
            result = gSysMapChoice;
        }
    }
    // The form is unloaded whether or not it was shown, and gPictureFound is reset to true for the
    // next call.
    if (IsFormLoaded(QStringLiteral("frmOpenSysMap")))
        UnloadFormByName(QStringLiteral("frmOpenSysMap"));
    gPictureFound = true;
    // Whichever chooser answered, a picture too large for a map is never handed on to be stored.
    if (!result.isEmpty() && !MapPictureSizeAccepted(SysMapFolderNow(folder) + result, title))
        result.clear();
    return result;
}

// ------------------------------------------------------------------ placement

static QString placementGroup(QWidget* form) { return form->objectName().toLower(); }

void SaveFormPosition(QWidget* form)
{
    if (!form)
        return;
    QSettings reg(QStringLiteral("Quillmar Inc."), QStringLiteral("KRV"));
    // A read-only store writes nothing at all.
    if (!reg.isWritable())
        return;
    reg.beginGroup(placementGroup(form));
    const Qt::WindowStates state = form->windowState();
    const bool minimized = state & Qt::WindowMinimized;
    const bool maximized = state & Qt::WindowMaximized;
    // Position and size are written only for a normal window, so a minimized or maximized one
    // leaves the last normal placement stored; Max is written in every state.
    if (!minimized && !maximized) {
        // Twips, as text of a single-precision number.
        const QPoint pos = form->pos();
        const QSize size = form->size();
        reg.setValue(QStringLiteral("Left"), QString::number(float(PixelsToTwips(pos.x()))));
        reg.setValue(QStringLiteral("Top"), QString::number(float(PixelsToTwips(pos.y()))));
        reg.setValue(QStringLiteral("Width"), QString::number(float(PixelsToTwips(size.width()))));
        reg.setValue(QStringLiteral("Height"), QString::number(float(PixelsToTwips(size.height()))));
    }
    reg.setValue(QStringLiteral("Max"), maximized ? QStringLiteral("True") : QStringLiteral("False"));
    reg.endGroup();
    reg.sync();
}

void RestoreFormPosition(QWidget* form)
{
    if (!form)
        return;
    QSettings reg(QStringLiteral("Quillmar Inc."), QStringLiteral("KRV"));
    reg.beginGroup(placementGroup(form));
    auto text = [&reg](const char* name) { return reg.value(QLatin1String(name)).toString(); };
    const int left = TwipsToPixels(Val(text("Left")));
    const int top = TwipsToPixels(Val(text("Top")));
    // The stored position is applied even when the window is restored maximized.
    form->move(left, top);
    if (text("Max") == QStringLiteral("True")) {
        // Maximized windows get only the state; the stored size is not applied.
        form->setWindowState(form->windowState() | Qt::WindowMaximized);
    } else {
        const double width = RoundHalfEven(Val(text("Width")));
        const double height = RoundHalfEven(Val(text("Height")));
        QSize size = form->size();
        // A rounded width not above 0, or a height below 1, leaves that side as the form already
        // has it.
        if (width > 0)
            size.setWidth(TwipsToPixels(width));
        if (height >= 1)
            size.setHeight(TwipsToPixels(height));
        form->resize(size);
    }
    reg.endGroup();
}
