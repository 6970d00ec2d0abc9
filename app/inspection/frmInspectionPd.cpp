/*
 * Shows each tunnel of the current system as a top-level tree node with its inspection periods
 * (years) as children, and runs the commands for the selected node: add, rename or delete a
 * period, delete a tunnel, enter or view ratings, report or post unposted data, and open the
 * set-up window. Each node's key in kKeyRole is "x" plus a TunnelID or "y" plus an InspectionID,
 * and KeyNumber reads the number after the letter. m_programmatic marks tree changes the window
 * makes itself, so the selection signals only update the buttons instead of acting as a click.
 * m_busy blocks tree commands and closing while sketches are copied into a new period. Writes go
 * through SaveRows in one transaction, which reports a tunnel or period another user removed, and
 * the selected tunnel is kept in sTunnelID across window instances.
 */
#include "frmInspectionPd.h"

#include "clicklabel.h"
#include "db.h"
#include "dbcascades.h"
#include "dbmedia.h"
#include "dbinspection.h"
#include "dbposting.h"
#include "dbsystem.h"
#include "frmAbout.h"
#include "frmDataInput.h"
#include "frmInspectionPdFolders.h"
#include "frmPost.h"
#include "globals.h"
#include "groupshare.h"
#include "helpers.h"
#include "krverror.h"
#include "lookups.h"
#include "modkrv.h"
#include "prompt.h"
#include "settings.h"
#include "uihelpers.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <functional>

namespace {

// Source name given to LogError with every error this window logs.
const QString kSource = QStringLiteral("frmInspectionPd");
// cmdAddYear shows one of these two captions, depending on whether a tunnel or a year node is
// selected; buildControls measures both so the button column fits either one.
const QString kAddYear = QStringLiteral("Add Inspection Year");
const QString kDeleteYear = QStringLiteral("Delete Inspection Year");
// Item data role that holds a node's key: "x<TunnelID>" for a tunnel node, "y<InspectionID>" for a
// year node.
constexpr int kKeyRole = Qt::UserRole;
// A year node's InspectionYear as loaded, to compare with at a rename.

// A year another user gave the tunnel while the rename's question was open.
struct YearTaken {};

// The window's tunnel outlives the window.
qint32 sTunnelID = 0;

// A command button whose caption wraps over two lines like the designed ones, and which
// stays disabled while the windows it opens are not part of the program.
class PdButton : public QPushButton {
public:
    // opens lists the windows the button leads to; changeEvent keeps the button disabled while any
    // of them is not available.
    PdButton(const QString& caption, QWidget* parent, QStringList opens = {})
        : QPushButton(caption, parent), m_opens(std::move(opens))
    {
        // Off so the button never becomes the default button.
        setAutoDefault(false);
        // The tooltip carries the whole trimmed caption, because paintEvent may shrink the font to
        // fit the caption in.
        setToolTip(caption.trimmed());
        setProperty("wordWrap", true);
    }

    // The width that shows a caption in two lines at most at the full font, inside the
    // margins the painting keeps.
    static int twoLineWidth(const QFontMetrics& fm, const QString& caption)
    {
        // Leading and trailing spaces are trimmed first, so the padded "Report Unposted Data"
        // caption is measured by its words only.
        const QString text = caption.trimmed();
        // Starts with the one-line width; each space is then tried as the line break, and the
        // wider of the two halves is kept when it beats the best so far.
        int best = fm.horizontalAdvance(text);
        for (int i = text.indexOf(QLatin1Char(' ')); i > 0; i = text.indexOf(QLatin1Char(' '), i + 1))
            best = std::min(best, std::max(fm.horizontalAdvance(text.left(i)), fm.horizontalAdvance(text.mid(i + 1))));
        // Adds the 6 pixels of side margin that paintEvent takes off the button rect, plus 2 more.
        return best + 6 + 2;
    }

protected:
    // Runs on every enabled change, including the ones that come from a parent; a setEnabled(true)
    // elsewhere is undone at once when a window in m_opens is not available.
    void changeEvent(QEvent* event) override
    {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::EnabledChange && isEnabled() && !available())
            setEnabled(false);
    }
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        // The style draws the frame and the focus state without text; the caption is drawn below
        // with wrapping, which QStyle::CE_PushButton does not do.
        opt.text.clear();
        p.drawControl(QStyle::CE_PushButton, opt);
        // Disabled buttons take the Disabled colour group, so their caption greys out like a
        // normal button's.
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        // The designed buttons are small: the caption gets the largest font that fits.
        const QRect box = rect().adjusted(3, 2, -3, -2);
        const QString caption = text().trimmed();
        QFont f = font();
        // Steps down 0.5 point at a time from the widget font. At 9 pt it tries 9, 8.5, 8 and so
        // on, and stops at the first size whose wrapped text fits. When none fits, the last size
        // tried (5.5 for a 9 pt start) is used. A font set in pixels has a pointSizeF of -1, so
        // the loop does not run and the font stays as it is.
        for (qreal size = f.pointSizeF(); size > 5; size -= 0.5) {
            f.setPointSizeF(size);
            const QRect need = QFontMetrics(f).boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, caption);
            if (need.height() <= box.height() && need.width() <= box.width())
                break;
        }
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, caption);
    }

private:
    // True when m_opens is empty; otherwise FormIsAvailable has to accept every name in it.
    bool available() const
    {
        for (const QString& name : m_opens)
            if (!FormIsAvailable(name))
                return false;
        return true;
    }
    QStringList m_opens;
};

// Hands an edited label to the window after the editor has closed, so its questions are
// asked outside the editor's commit; the window sets the text when it accepts the edit.
class LabelDelegate : public QStyledItemDelegate {
public:
    // edited receives the node key and the typed text.
    LabelDelegate(QObject* parent, std::function<void(QString, QString)> edited)
        : QStyledItemDelegate(parent), m_edited(std::move(edited))
    {
    }
    // Leaves the model unchanged: the label is set by the window's callback only when it accepts
    // the edit. Editors that are not a QLineEdit, and text equal to the shown label, are ignored.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line || line->text() == index.data(Qt::DisplayRole).toString())
            return;
        // The node is passed on by its key rather than as a pointer, because the tree may change
        // before the timer fires.
        const QString key = index.data(kKeyRole).toString();
        const QString text = line->text();
        auto edited = m_edited;
        // A zero timer delivers the edit on the next pass of the event loop, after the editor has
        // closed. With parent() as the context object, the call is dropped if the window has been
        // destroyed by then.
        QTimer::singleShot(0, parent(), [edited, key, text] { edited(key, text); });
    }

private:
    std::function<void(QString, QString)> m_edited;
};

// Returns the first loaded window whose objectName matches case-insensitively, or nullptr.
QWidget* loadedForm(const QString& formName)
{
    for (QWidget* w : LoadedForms())
        if (w->objectName().compare(formName, Qt::CaseInsensitive) == 0)
            return w;
    return nullptr;
}

// A single-instance window of another library: the loaded one or a new one. A new one that
// a failed command leaves hidden is unloaded again, so no invisible window stays behind.
class ByName {
public:
    // With reuse, a loaded window of that name is taken. Otherwise CreateForm makes one, and a
    // null result throws FormNotInProgram. m_created records that this object made the window.
    explicit ByName(const QString& formName, bool reuse = true)
    {
        m_form = reuse ? loadedForm(formName) : nullptr;
        if (!m_form) {
            m_form = CreateForm(formName);
            if (!m_form)
                throw FormNotInProgram(formName);
            m_created = true;
        }
    }
    ~ByName()
    {
        // Unloads only a window this object created that still exists and is hidden, and only when
        // done() was not reached (the command threw or returned early) or done(true) asked for it.
        // A window that was already loaded is never unloaded here.
        if (m_created && (!m_done || m_unloadWhenHidden) && m_form && !m_form->isVisible())
            UnloadForm(m_form);
    }
    ByName(const ByName&) = delete;
    ByName& operator=(const ByName&) = delete;

    // m_form is a QPointer, so a window destroyed during a call reads as null and throws instead
    // of handing out a dangling pointer.
    QWidget* get() const
    {
        if (!m_form)
            throw KrvError(-1, QStringLiteral("The window was unloaded."));
        return m_form;
    }
    // Marks the command as finished. With unloadWhenHidden, a created window that ends up hidden
    // is still unloaded by the destructor; cmdReport uses this for windows that only build or show
    // a report.
    void done(bool unloadWhenHidden = false)
    {
        m_done = true;
        m_unloadWhenHidden = unloadWhenHidden;
    }

private:
    QPointer<QWidget> m_form;
    bool m_created = false;
    bool m_done = false;
    bool m_unloadWhenHidden = false;
};

qint16 NodeYear(const QTreeWidgetItem* node)
{
    // The label is read with Val, rounded with RoundHalfEven and narrowed to qint16.
    return qint16(RoundHalfEven(Val(node->text(0))));
}

// A year label stands for the year the program reads in it ("2001 ", "2001.0": 2001).
QVariant YearMeaning(const QVariant& shown)
{
    // Used as the meaning function of m_shownYears, so a label typed as "2001.0" compares equal to
    // a stored 2001. Text that is not a year falls back to TrimmedTextMeaning.
    const YearAnswer y = ReadYearAnswer(shown.toString());
    return y.kind == YearAnswer::Year ? QVariant(qint32(y.year)) : TrimmedTextMeaning(shown);
}

// Any database error counts as "not there"; addYear then relies on the add inside SaveRows to find
// a taken year.
bool YearExists(qint32 tunnelId, qint16 year)
{
    try {
        return !gConn.scalar(QStringLiteral("SELECT 1 FROM InspectionPeriod WHERE InspectionYear = ? AND TunnelID = ?"),
                             {year, tunnelId})
                    .isNull();
    } catch (const std::exception&) {
        return false;
    }
}

QString WithoutSlash(QString folder)
{
    // Removes every trailing '/', so "a/b//" becomes "a/b" and QFileInfo and the messages see the
    // folder itself; "/" alone becomes empty.
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

}  // namespace

// ------------------------------------------------------------------ window

frmInspectionPd::frmInspectionPd(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmInspectionPd"), parent)
{
    setWindowTitle(QStringLiteral("Inspection Periods"));
    // The controls exist before Form_Load, because fillTree fills tv and sets the buttons.
    buildControls();
    Form_Load();
}

qint32 frmInspectionPd::TunnelID()
{
    // Reads the file-level sTunnelID, which every instance shares and which keeps its value after
    // the window is unloaded.
    return sTunnelID;
}

void frmInspectionPd::SetTunnelID(qint32 tunnelId)
{
    sTunnelID = tunnelId;
}

QString frmInspectionPd::NodeKey(const QTreeWidgetItem* node)
{
    // A null node gives an empty key.
    return node ? node->data(0, kKeyRole).toString() : QString();
}

qint32 frmInspectionPd::KeyNumber(const QTreeWidgetItem* node)
{
    // Drops the key's first letter and reads the rest with Val: "y42" gives 42, and "x7" gives 7.
    return qint32(Val(NodeKey(node).mid(1)));
}

// Looks through two levels only, tunnels and then their years, and returns the first node whose
// key matches. Keys are unique because the letters differ, even when a tunnel and a period share a
// number.
QTreeWidgetItem* frmInspectionPd::FindNode(const QString& key) const
{
    for (int i = 0; i < tv->topLevelItemCount(); ++i) {
        QTreeWidgetItem* t = tv->topLevelItem(i);
        if (NodeKey(t) == key)
            return t;
        for (int k = 0; k < t->childCount(); ++k)
            if (NodeKey(t->child(k)) == key)
                return t->child(k);
    }
    return nullptr;
}

void frmInspectionPd::buildControls()
{
    tv = new QTreeWidget(this);
    tv->setObjectName(QStringLiteral("tv"));
    tv->setHeaderHidden(true);
    tv->setColumnCount(1);
    tv->setSelectionMode(QAbstractItemView::SingleSelection);
    // Labels are edited by clicking an already selected node or by the platform edit key; a double
    // click does not start editing.
    tv->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // The delegate's callback finds the node by key twice: before, because the node may be gone by
    // then, and after, because renameYear may delete it (removeNode). On success the label is set
    // to the year as parsed, so "2001.0" shows as "2001".
    tv->setItemDelegate(new LabelDelegate(this, [this](const QString& key, const QString& text) {
        QTreeWidgetItem* node = FindNode(key);
        if (node && tv_AfterLabelEdit(node, text) && (node = FindNode(key)))
            node->setText(0, QString::number(ReadYearAnswer(text).year));
    }));
    // PlaceTwips converts the designed twip geometry to pixels.
    PlaceTwips(tv, 80, 105, 3270, 4950);

    const QString input = QStringLiteral("frmDataInput");
    cmdAddYear = new PdButton(QStringLiteral("Add Inspection Period"), this);
    cmdInput = new PdButton(QStringLiteral("Input Data"), this, {input});
    cmdViewData = new PdButton(QStringLiteral("View Data"), this, {QStringLiteral("frmDataView")});
    // The leading spaces of this caption come from the design; twoLineWidth, paintEvent and the
    // tooltip all trim them.
    cmdReport = new PdButton(QStringLiteral("      Report Unposted Data"), this,
                             {QStringLiteral("frmReport"), QStringLiteral("frmReportViewer")});
    cmdPost = new PdButton(QStringLiteral("Post Data"), this);
    cmdSystem = new PdButton(QStringLiteral("System Wizard"), this, {QStringLiteral("frmSystem")});
    cmdClose = new PdButton(QStringLiteral("Close"), this);
    // The seven buttons are stacked in this order, 735 twips apart from a top of 105, and the tab
    // order is chained down the column.
    const std::array<std::pair<QPushButton*, const char*>, 7> buttons{
        {{cmdAddYear, "cmdAddYear"}, {cmdInput, "cmdInput"}, {cmdViewData, "cmdViewData"}, {cmdReport, "cmdReport"},
         {cmdPost, "cmdPost"}, {cmdSystem, "cmdSystem"}, {cmdClose, "cmdClose"}}};
    const std::array<int, 7> lefts{3480, 3465, 3465, 3480, 3480, 3465, 3480};
    for (size_t i = 0; i < buttons.size(); ++i) {
        buttons[i].first->setObjectName(QLatin1String(buttons[i].second));
        PlaceTwips(buttons[i].first, lefts[i], 105 + 735 * int(i), 1275, 540);
        if (i > 0)
            setTabOrder(buttons[i - 1].first, buttons[i].first);
    }
    // These stay disabled until a node is selected; setNodeButtons and refreshAfterDelete enable
    // them for a year node, and fillTree enables cmdSystem for the wizard role.
    for (QPushButton* b : {cmdInput, cmdViewData, cmdReport, cmdPost, cmdSystem})
        b->setEnabled(false);
    // The column takes the width every caption needs in two lines in the desktop's face;
    // the window grows by as much.
    int column = TwipsToPixels(1275);
    for (const auto& b : buttons)
        column = std::max(column, PdButton::twoLineWidth(b.first->fontMetrics(), b.first->text()));
    // cmdAddYear is measured with both of its captions as well, because it switches between them
    // after the layout is done.
    for (const QString& caption : {kAddYear, kDeleteYear})
        column = std::max(column, PdButton::twoLineWidth(cmdAddYear->fontMetrics(), caption));
    for (const auto& b : buttons)
        b.first->resize(column, b.first->height());
    // The extra pixels the column took beyond its design; Image1 and the window width are moved by
    // the same amount.
    const int wider = column - TwipsToPixels(1275);

    Label1 = new ClickLabel(QStringLiteral("Quorrel"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont narrow = Label1->font();
    // The first family installed is used; these are narrow faces, with a generic sans as the last
    // fallback.
    narrow.setFamilies({QStringLiteral("Liberation Sans Narrow"),
                        QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    Label1->setFont(narrow);
    // As tall as its face needs, its lower edge where the form puts it.
    PlaceTwips(Label1, 120, 5330, 1410, 195);
    // Keeps the bottom edge at 5525 twips (5330 + 195) and grows the label upward when the narrow
    // face's size hint is taller than the designed 195 twips.
    Label1->setGeometry(Label1->x(), TwipsToPixels(5525) - std::max(Label1->height(), Label1->sizeHint().height()),
                        Label1->width(), std::max(Label1->height(), Label1->sizeHint().height()));
    Image1 = new ClickLabel(QString(), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // The logo is made at the 420-twip square it is placed in.
    Image1->setPixmap(ProgramLogo(TwipsToPixels(420)));
    PlaceTwips(Image1, 3900, 5130, 420, 420);
    Image1->move(Image1->x() + wider, Image1->y());

    resize(TwipsToPixels(4860) + wider, TwipsToPixels(5640));

    // A real click runs the full handler, which also checks the tunnel still exists and records it
    // in sTunnelID.
    connect(tv, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { tv_NodeClick(node); });
    connect(tv, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // A mouse press is followed by its click (unless released over another node); a move
        // made by the window is no click. Either way the caption and buttons follow the node.
        if (!m_programmatic && !m_mousePressed && current)
            tv_NodeClick(current);
        else
            showNode(current);
    });
    // Collapses the window makes itself are ignored.
    connect(tv, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* node) {
        if (m_programmatic)
            return;
        // The tree then selects the collapsed node when one of its years was selected.
        if (tv->currentItem() && tv->currentItem()->parent() == node)
            setCurrent(node);
        // Runs the click handler on whatever is now current, so sTunnelID and the buttons follow
        // the collapsed tunnel.
        if (tv->currentItem())
            tv_NodeClick(tv->currentItem());
    });
    // The viewport receives the mouse events that set m_mousePressed, and the tree itself receives
    // the Delete key.
    tv->installEventFilter(this);
    tv->viewport()->installEventFilter(this);

    connect(cmdAddYear, &QPushButton::clicked, this, &frmInspectionPd::cmdAddYear_Click);
    connect(cmdInput, &QPushButton::clicked, this, &frmInspectionPd::cmdInput_Click);
    connect(cmdViewData, &QPushButton::clicked, this, &frmInspectionPd::cmdViewData_Click);
    connect(cmdReport, &QPushButton::clicked, this, &frmInspectionPd::cmdReport_Click);
    connect(cmdPost, &QPushButton::clicked, this, &frmInspectionPd::cmdPost_Click);
    connect(cmdSystem, &QPushButton::clicked, this, &frmInspectionPd::cmdSystem_Click);
    // Goes through Unload, so QueryUnload can refuse to close while a copy is running.
    connect(cmdClose, &QPushButton::clicked, this, [this] { Unload(); });
    connect(Label1, &ClickLabel::clicked, this, &frmInspectionPd::showAbout);
    connect(Image1, &ClickLabel::clicked, this, &frmInspectionPd::showAbout);
}

void frmInspectionPd::Form_Load()
{
    // The saved position is applied before the tree is filled.
    RestoreFormPosition(this);
    fillTree();
}

// Rebuilds the whole tree from the database. Clearing happens under m_programmatic so the
// selection signals it fires do not count as clicks. m_shownYears is emptied with it so it matches
// the new nodes.
void frmInspectionPd::fillTree()
{
    const bool was = m_programmatic;
    m_programmatic = true;
    tv->clear();
    m_shownYears.clear();
    m_programmatic = was;
    // The tree stays disabled unless at least one tunnel row arrives.
    tv->setEnabled(false);
    int tunnels = 0;
    try {
        const RowSet rs = DbGetTunnels(gSystemID);
        // One query for all periods of the system's tunnels, ordered by year, so each tunnel's
        // children are added in ascending order.
        const RowSet periods = gConn.query(
            QStringLiteral("SELECT InspectionID, TunnelID, InspectionYear FROM InspectionPeriod "
                           "WHERE TunnelID IN (SELECT TunnelID FROM Tunnels WHERE SystemID = ?) "
                           "ORDER BY InspectionYear, InspectionID"),
            {gSystemID});
        QHash<qint32, QTreeWidgetItem*> byId;
        for (int i = 0; i < rs.count(); ++i) {
            tv->setEnabled(true);
            const qint32 id = rs.toInt(i, QStringLiteral("TunnelID"));
            // Top-level node labelled with the tunnel name; the key, not the name, identifies the
            // tunnel.
            auto* node = new QTreeWidgetItem(tv, {rs.value(i, QStringLiteral("TunnelName")).toString()});
            node->setData(0, kKeyRole, QStringLiteral("x%1").arg(id));
            node->setFlags(node->flags() | Qt::ItemIsEditable);
            byId.insert(id, node);
            ++tunnels;
        }
        for (int i = 0; i < periods.count(); ++i) {
            QTreeWidgetItem* parent = byId.value(periods.toInt(i, QStringLiteral("TunnelID")));
            // A period whose tunnel is not in the tunnel list gets no node.
            if (!parent)
                continue;
            auto* year = new QTreeWidgetItem(parent, {periods.value(i, QStringLiteral("InspectionYear")).toString()});
            year->setData(0, kKeyRole, QStringLiteral("y%1").arg(periods.toInt(i, QStringLiteral("InspectionID"))));
            // Records the year as stored and as shown, for renameYear to compare the edited label
            // against.
            m_shownYears.filled(year->data(0, kKeyRole).toString(), periods.value(i, QStringLiteral("InspectionYear")),
                                year->text(0), YearMeaning);
            year->setFlags(year->flags() | Qt::ItemIsEditable);
        }
        // Reselects and expands the tunnel remembered in sTunnelID, without running the click
        // handler.
        if (sTunnelID != 0)
            selectTunnel(sTunnelID);
    } catch (const std::exception& e) {
        // On an error the tree keeps the nodes added before it, and the buttons below are still
        // set.
        LogError(QStringLiteral("Error loading Inspection Period screen"), kSource, e);
    }
    cmdAddYear->setText(kAddYear);
    // Adding needs at least one tunnel; the caption returns to "Add" because the selection was
    // cleared.
    cmdAddYear->setEnabled(tunnels > 0);
    cmdSystem->setEnabled(gIsWizard);
}

void frmInspectionPd::LoadForm(qint32 TunnelID)
{
    // sTunnelID is set before the tree may be refilled, so fillTree reselects this tunnel too.
    sTunnelID = TunnelID;
    // A tunnel made in the set-up window since the tree was filled: fill it again.
    if (!FindNode(QStringLiteral("x%1").arg(TunnelID)))
        fillTree();
    selectTunnel(TunnelID);
    show();
    raise();
    activateWindow();
}

// An unknown tunnel ID leaves the selection as it is; a known one is made current and expanded.
void frmInspectionPd::selectTunnel(qint32 tunnelId)
{
    if (QTreeWidgetItem* node = FindNode(QStringLiteral("x%1").arg(tunnelId))) {
        setCurrent(node);
        node->setExpanded(true);
    }
}

// The deletion runs under m_programmatic, so the selection move it causes only updates the buttons
// through showNode.
void frmInspectionPd::removeNode(const QString& key)
{
    const bool was = m_programmatic;
    m_programmatic = true;
    delete FindNode(key);
    m_programmatic = was;
    // Reselects the item the tree moved to after the deletion, again without a click.
    if (tv->currentItem())
        setCurrent(tv->currentItem());
}

// Saves and restores m_programmatic rather than clearing it, so a call nested inside another
// programmatic change keeps that flag set.
void frmInspectionPd::setCurrent(QTreeWidgetItem* node)
{
    const bool was = m_programmatic;
    m_programmatic = true;
    tv->setCurrentItem(node);
    m_programmatic = was;
}

bool frmInspectionPd::QueryUnload()
{
    // Not while sketches are being copied into a new period.
    return !m_busy;
}

// The position is saved as the window unloads, for RestoreFormPosition at the next load.
void frmInspectionPd::FormUnload()
{
    SaveFormPosition(this);
}

bool frmInspectionPd::eventFilter(QObject* watched, QEvent* event)
{
    // A press sets m_mousePressed so the currentItemChanged that comes with it leaves the work to
    // itemClicked. The release clears the flag only on the next event-loop pass, after the click
    // signal has been handled.
    if (watched == tv->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            m_mousePressed = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            QTimer::singleShot(0, this, [this] { m_mousePressed = false; });
    } else if (watched == tv && event->type() == QEvent::KeyPress) {
        // Delete is consumed here, so the tree never sees the key.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            tv_DeleteKey();
            return true;
        }
    }
    return KrvForm<QWidget>::eventFilter(watched, event);
}

void frmInspectionPd::showAbout()
{
    // Shown modally, with this window as parent.
    auto* about = new frmAbout(this);
    about->exec();
}

// ------------------------------------------------------------------ node click and buttons

void frmInspectionPd::tv_NodeClick(QTreeWidgetItem* node)
{
    // A null node (nothing current) is ignored.
    if (!node)
        return;
    try {
        // The tunnel comes from the node's key: names need not be unique.
        QTreeWidgetItem* tunnelNode = node->parent() ? node->parent() : node;
        // Works for both kinds of node: a year node's parent is its tunnel.
        const qint32 tunnelId = KeyNumber(tunnelNode);
        // A tunnel another user removed raises DbError, which is logged; sTunnelID and the buttons
        // are then left as they were.
        if (gConn.scalar(QStringLiteral("SELECT TunnelID FROM Tunnels WHERE TunnelID = ?"), {tunnelId}).isNull())
            throw DbError(ErrNo::NoCurrentRecord,
                          QStringLiteral("No current record: the tunnel %1 no longer exists.").arg(tunnelNode->text(0)));
        sTunnelID = tunnelId;
        setNodeButtons(node);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error selecting tunnel"), kSource, e);
    }
}

// Only updates the buttons; it neither checks the database nor changes sTunnelID.
void frmInspectionPd::showNode(QTreeWidgetItem* node)
{
    try {
        setNodeButtons(node);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error selecting tunnel"), kSource, e);
    }
}

// Three cases. A tunnel node, or none, gets the "Add" caption with the year commands disabled. A
// year node for the data-entry or wizard roles enables input and view, and enables report and post
// from the period's unposted state. Any other role may only view. cmdInput is not touched in that
// last case.
void frmInspectionPd::setNodeButtons(QTreeWidgetItem* node)
{
    if (!node || !node->parent()) {
        cmdAddYear->setText(kAddYear);
        for (QPushButton* b : {cmdInput, cmdViewData, cmdReport, cmdPost})
            b->setEnabled(false);
    } else if (gIsDataEntry || gIsWizard) {
        cmdAddYear->setText(kDeleteYear);
        cmdInput->setEnabled(true);
        cmdViewData->setEnabled(true);
        setYearButtons(node);
    } else {
        cmdAddYear->setText(kDeleteYear);
        cmdViewData->setEnabled(true);
        cmdReport->setEnabled(false);
        cmdPost->setEnabled(false);
    }
    cmdSystem->setEnabled(gIsWizard);
}

// Other windows call this after changing a period's data.
void frmInspectionPd::RefreshYear(qint32 inspectionId)
{
    // Only the selected node's own buttons: a tunnel node may carry the same number.
    QTreeWidgetItem* node = tv->currentItem();
    // The full key is compared, letter included, because a tunnel node "x5" and a year node "y5"
    // share the number 5.
    if (node && NodeKey(node) == QStringLiteral("y%1").arg(inspectionId))
        showNode(node);
}

void frmInspectionPd::setYearButtons(QTreeWidgetItem* yearNode)
{
    const qint32 inspectionId = KeyNumber(yearNode);
    // Report needs unposted data; post also accepts unposted media alone.
    const bool data = DbHasUnpostedData(inspectionId);
    const bool media = DbHasUnpostedMedia(inspectionId);
    cmdReport->setEnabled(data);
    cmdPost->setEnabled(data || media);
}

void frmInspectionPd::cmdInput_Click()
{
    QTreeWidgetItem* node = tv->currentItem();
    if (!node)
        return;
    if (!node->parent()) {
        MsgBox(QStringLiteral("Please select a year."), MsgButtons::Ok, MsgIcon::None,
               QStringLiteral("Input Ratings Data"));
        return;
    }
    try {
        // The year comes from the node's label and the tunnel from the parent's key.
        const qint16 year = NodeYear(node);
        const qint32 tunnelId = KeyNumber(node->parent());
        // The entry window shown may hold an edit: it is saved, dropped or kept first.
        for (QWidget* w : LoadedForms())
            if (auto* entry = qobject_cast<frmDataInput*>(w); entry && !entry->SettleEdit())
                return;
        // A loaded entry window is unloaded, so ByName below always creates a fresh one.
        if (IsFormLoaded(QStringLiteral("frmDataInput")))
            UnloadFormByName(QStringLiteral("frmDataInput"));
        ByName entry(QStringLiteral("frmDataInput"));
        // LoadForm is called by name with the year and the tunnel ID; the entry window shows
        // itself from there.
        CallFormMethod(entry.get(), "LoadForm", {year, tunnelId});
        // Rating entry shows itself; it may stay hidden after its own message (no picture).
        entry.done();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading Ratings Input screen"), kSource, e);
    }
}

void frmInspectionPd::cmdViewData_Click()
{
    QTreeWidgetItem* node = tv->currentItem();
    // A tunnel node with periods stands for its first child, which is the earliest year because
    // children are kept in ascending order; that child also becomes the selection.
    if (node && !node->parent() && node->childCount() > 0) {
        node = node->child(0);
        setCurrent(node);
    }
    if (!node || !node->parent()) {
        MsgBox(QStringLiteral("Please select an inspection period."), MsgButtons::Ok, MsgIcon::None,
               QStringLiteral("View Ratings Data"));
        return;
    }
    try {
        ByName review(QStringLiteral("frmDataView"));
        // Passes the tunnel ID, the InspectionID and 0.
        CallFormMethod(review.get(), "LoadForm", {KeyNumber(node->parent()), KeyNumber(node), 0});
        review.done();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading Tunnel Ratings screen"), kSource, e);
    }
}

void frmInspectionPd::cmdPost_Click()
{
    QTreeWidgetItem* node = tv->currentItem();
    if (!node)
        return;
    if (!node->parent()) {
        MsgBox(QStringLiteral("Please select a year."), MsgButtons::Ok, MsgIcon::None,
               QStringLiteral("Post Ratings Data"));
        return;
    }
    // Reuses a loaded posting window, otherwise makes a new one; QPointer clears itself if the
    // window is destroyed during LoadForm.
    QPointer<QWidget> post = loadedForm(QStringLiteral("frmPost"));
    try {
        if (!post)
            post = new frmPost;
        qobject_cast<frmPost*>(post.data())->LoadForm(KeyNumber(node->parent()), KeyNumber(node));
    } catch (const std::exception& e) {
        // A posting window left hidden by the error is unloaded, and this window is made visible
        // again before the error is logged.
        if (post && !post->isVisible())
            UnloadForm(post);
        setVisible(true);
        LogError(QStringLiteral("Error posting data"), kSource, e);
    }
}

void frmInspectionPd::cmdReport_Click()
{
    QTreeWidgetItem* node = tv->currentItem();
    if (!node)
        return;
    if (!node->parent()) {
        MsgBox(QStringLiteral("Please select a year."), MsgButtons::Ok, MsgIcon::None,
               QStringLiteral("Report Unposted Data"));
        return;
    }
    try {
        const qint32 tunnelId = KeyNumber(node->parent());
        const qint32 inspectionId = KeyNumber(node);
        // A tunnel without panels gets the "no data" message instead of a report.
        if (gConn.scalar(QStringLiteral("SELECT COUNT(*) FROM Panels WHERE TunnelID = ?"), {tunnelId}).toLongLong()
            == 0) {
            MsgBox(QStringLiteral("There is no data to report."), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Report Unposted Data"));
            return;
        }
        ByName report(QStringLiteral("frmReport"));
        ByName viewer(QStringLiteral("frmReportViewer"));
        {
            // The wait cursor lasts only while the report is built; RestoreDefaultCursor below
            // puts the normal cursor back before the viewer opens.
            WaitCursor wait;
            CallFormMethod(report.get(), "CreateUnpostedDataRpt", {tunnelId, inspectionId, QStringLiteral("PreDataPost")});
            CallFormMethod(viewer.get(), "GetReportType", {QStringLiteral("PreDataPost")});
        }
        RestoreDefaultCursor();
        // A build that failed (and said so) or was cancelled leaves an empty viewer: not shown.
        const QVariant hasReport = viewer.get()->property("HasReport");
        // A viewer without the HasReport property is shown anyway; one that reports false is not.
        if (!hasReport.isValid() || hasReport.toBool())
            ShowFormModal(viewer.get());
        // The report window only built the report; it does not stay behind hidden.
        report.done(true);
        viewer.done(true);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error creating report"), kSource, e);
    }
}

void frmInspectionPd::cmdSystem_Click()
{
    try {
        // Availability is checked first, so this window does not close when the set-up window
        // cannot open.
        if (!FormIsAvailable(QStringLiteral("frmSystem")))
            throw FormNotInProgram(QStringLiteral("frmSystem"));
        // This window unloads before the set-up window is shown; a loaded set-up window is reused,
        // otherwise one is created.
        Unload();
        if (QWidget* setup = loadedForm(QStringLiteral("frmSystem")) ? loadedForm(QStringLiteral("frmSystem"))
                                                                      : CreateForm(QStringLiteral("frmSystem")))
            setup->show();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading System Wizard screen"), kSource, e);
    }
}

// ------------------------------------------------------------------ years

void frmInspectionPd::cmdAddYear_Click()
{
    // No tree commands while sketches are being copied.
    if (m_busy)
        return;
    QTreeWidgetItem* node = tv->currentItem();
    if (!node)
        return;
    // One button, two meanings: on a year node it deletes the year and offers to delete its
    // folder; on a tunnel node it adds a year.
    if (node->parent())
        deleteYear(node, true);
    else
        addYear(node);
}

// The Delete key removes a year without the folder question, and a tunnel only for the wizard
// role; a tunnel node does nothing for other roles.
void frmInspectionPd::tv_DeleteKey()
{
    if (m_busy)
        return;
    QTreeWidgetItem* node = tv->currentItem();
    if (!node)
        return;
    if (node->parent())
        deleteYear(node, false);
    else if (gIsWizard)
        deleteTunnel(node);
}

void frmInspectionPd::addYear(QTreeWidgetItem* tunnelNode)
{
    // The prompt offers the current calendar year as its default answer.
    const std::optional<QString> answer =
        Prompt().inputText(QStringLiteral("Enter an inspection year: "), tunnelNode->text(0),
                           QString::number(QDate::currentDate().year()));
    const YearAnswer y = ReadYearAnswer(answer.value_or(QString()));
    // A Silent answer returns without a message; an Invalid one gets the range message.
    if (y.kind == YearAnswer::Silent)
        return;
    if (y.kind == YearAnswer::Invalid) {
        MsgBox(QStringLiteral("Invalid Year. Please enter a year between 1000 and 9999."));
        return;
    }
    const QString tunnelKey = NodeKey(tunnelNode);
    // The copy below keeps other windows painted: this one may be closed meanwhile.
    const QPointer<frmInspectionPd> self(this);
    try {
        const qint32 tunnelId = KeyNumber(tunnelNode);
        // Set before any check, so the window remembers this tunnel even when the add fails.
        sTunnelID = tunnelId;
        if (YearExists(tunnelId, y.year)) {
            MsgBox(QStringLiteral("This year has already been entered."));
            return;
        }
        // A tunnel whose name cannot be a folder gets no period it could never keep media in (one
        // removed meanwhile is told below).
        const ColumnValues tunnelKeyColumns{{QStringLiteral("TunnelID"), tunnelId}};
        // GetTunnelFolder is called only for its check; an error it throws is caught and logged
        // below, and no period is added.
        if (RowExists(QStringLiteral("Tunnels"), tunnelKeyColumns))
            GetTunnelFolder(tunnelId);

        // The node is made once the period exists, so it never lacks its key. The year is looked
        // for again inside the transaction: another user may have added it meanwhile.
        qint32 inspectionId = 0;
        // The write stores the new InspectionID in inspectionId by reference. A result of 0 means
        // the year turned out to be taken inside the transaction.
        RowWrite add;
        add.kind = RowWrite::Kind::Add;
        add.what = QStringLiteral("The inspection period %1").arg(y.year);
        add.write = [&] { inspectionId = DbAddInspectionPeriod(tunnelKey, y.year); };
        const SaveOutcome out =
            SaveRows({add}, {{QStringLiteral("Tunnels"), tunnelKeyColumns, QStringLiteral("The tunnel ") + tunnelNode->text(0)}});
        // Another user removed the tunnel: its node is dropped and nothing more is done.
        if (out.result == SaveOutcome::Result::Gone) {
            TunnelRemoved(tunnelId);
            return;
        }
        if (inspectionId == 0) {
            MsgBox(QStringLiteral("This year has already been entered."));
            return;
        }
        // Insertion point is the first child whose label is not below the new year: with children
        // 1999 and 2003 a new 2001 goes in at index 1, between them.
        int at = 0;
        while (at < tunnelNode->childCount() && Val(tunnelNode->child(at)->text(0)) < y.year)
            ++at;
        auto* node = new QTreeWidgetItem({QString::number(y.year)});
        node->setData(0, kKeyRole, QStringLiteral("y%1").arg(inspectionId));
        m_shownYears.filled(node->data(0, kKeyRole).toString(), y.year, node->text(0), YearMeaning);
        node->setFlags(node->flags() | Qt::ItemIsEditable);
        tunnelNode->insertChild(at, node);
        tunnelNode->setExpanded(true);
        setCurrent(node);
        cmdAddYear->setText(kDeleteYear);
        cmdInput->setEnabled(true);
        cmdViewData->setEnabled(true);
        // A new period has no data yet, so report, post and set-up follow the wizard role here
        // instead of the unposted-data checks.
        for (QPushButton* b : {cmdReport, cmdPost, cmdSystem})
            b->setEnabled(gIsWizard);

        const QString yearFolder = GetInspectionFolder(tunnelId, inspectionId);
        // The year folder is a prefix that "sketch" is appended to directly, like "photo" and
        // "video" below.
        const QString sketch = yearFolder + QStringLiteral("sketch");
        // A link another user put in place of the year or sketch folder is told; the sketches are not copied.
        QString folderProblem;
        // A folder that cannot be made does not stop the add: the problem is kept and reported
        // instead of the copy question.
        try {
            MakeFolderTree(sketch);
        } catch (const KrvError& e) {
            folderProblem = e.description();
        }

        // The tunnel's other latest year, as text, and its period; an empty result means there is
        // no earlier period to copy from, and the question is not asked.
        const QString other = DbGetOtherMaxYear(tunnelId, QString::number(y.year));
        const qint32 otherId = other.isEmpty() ? 0 : DbFindInspectionID(tunnelId, other);
        // The sketch rows as the question finds them, with the names that tell the user what
        // another user removed meanwhile.
        const RowSet sketches = other.isEmpty() ? RowSet() : sketchRows(otherId);
        if (!other.isEmpty() && !folderProblem.isEmpty())
            MsgBox(folderProblem, MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Copy Sketches"));
        else if (!other.isEmpty()
            && MsgBox(QStringLiteral("Do you want to copy the previous inspection's field sketches into this new "
                                     "inspection period?"),
                      MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Copy Sketches"), MsgAnswer::No)
                   == MsgAnswer::Yes) {
            QHash<QString, QString> placed;  // each sketch's name in the new folder
            QStringList passedBy;            // what stood in the old folder that is no sketch of its own
            {
                // The window keeps repainting during the copy, but nothing may change the tree.
                m_busy = true;
                struct Idle {
                    const QPointer<frmInspectionPd>& window;
                    ~Idle()
                    {
                        if (window)
                            window->m_busy = false;
                    }
                } idle{self};
                // Copies from the earlier period's sketch folder into the new one. Each failed
                // file beeps and is reported, events keep running between files, and placed maps
                // each old name to its name in the new folder. A name is treated as taken when the
                // new period already has a sketch row with it. Entries that are no sketch file of
                // their own are collected in passedBy.
                CopySketchFiles(
                    GetSketchFolder(tunnelId, otherId), sketch,
                    [](const QString& file, const QString& why) {
                        QApplication::beep();
                        MsgBox(why, MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error copying file ") + file);
                    },
                    [] { QCoreApplication::processEvents(); }, &placed,
                    [inspectionId](const QString& name) {
                        return DbMediaFileInUse(inspectionId, MediaKind::Sketch, name);
                    },
                    &passedBy, &folderProblem);
            }
            // A row goes with its file only: one without would name nothing in the new year's folder.
            copySketchRecords(sketches, inspectionId, y.year, placed);
            if (!folderProblem.isEmpty())
                MsgBox(folderProblem, MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Copy Sketches"));
            // Told once the rows are written.
            if (!passedBy.isEmpty())
                MsgBox(QStringLiteral("These entries of the previous inspection's sketch folder %1 were not copied: "
                                      "they are no sketch file of their own, and another user of the folder may "
                                      "have put them there.\n%2\nReplace each by the sketch file itself if it "
                                      "belongs to the inspection, or remove it.")
                           .arg(QDir::toNativeSeparators(GetSketchFolder(tunnelId, otherId)),
                                passedBy.join(QLatin1Char('\n'))),
                       MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Copy Sketches"));
        }
        // The new period's records and folders are made whether or not the window is still there.
        MakeFolderTree(yearFolder + QStringLiteral("photo"));
        MakeFolderTree(yearFolder + QStringLiteral("video"));
        // Focus is restored only if the window still exists.
        if (self)
            tv->setFocus();
    } catch (const std::exception& e) {
        // m_busy is cleared when an error leaves the copy block early, if the window still exists.
        if (self)
            m_busy = false;
        LogError(QStringLiteral("Error removing Inspection Period"), kSource, e);
    }
}

RowSet frmInspectionPd::sketchRows(qint32 inspectionId)
{
    // LEFT JOINs keep sketch rows whose panel or element is gone, with null names. Only field
    // sketches are read, ordered by rowid so the copies are written in the original order.
    return gConn.query(QStringLiteral("SELECT i.PanelID, i.ElementID, i.ImagePath, i.FieldSketch, i.Annotation, "
                                      "i.Posted, p.PanelName, a.ElementName FROM ImagePaths AS i "
                                      "LEFT JOIN Panels AS p ON p.PanelID = i.PanelID "
                                      "LEFT JOIN AvailableElements AS a ON a.ElementID = i.ElementID "
                                      "WHERE i.InspectionID = ? AND i.FieldSketch = 1 ORDER BY i.rowid"),
                       {inspectionId});
}

void frmInspectionPd::copySketchRecords(const RowSet& rs, qint32 toInspectionId, qint16 toYear,
                                        const QHash<QString, QString>& placed)
{
    try {
        // In one transaction, all or none; a row whose panel or panel element another user removed
        // meanwhile is left out (it would belong to nothing), and the user is told.
        QVector<RowWrite> writes;
        for (int i = 0; i < rs.count(); ++i) {
            const QVariant panelId = rs.value(i, QStringLiteral("PanelID"));
            const QVariant elementId = rs.value(i, QStringLiteral("ElementID"));
            const QVariant panelName = rs.value(i, QStringLiteral("PanelName"));
            // A removed panel is named by its ID in the messages.
            const QString panel = panelName.isNull() ? panelId.toString() : panelName.toString();
            const QString element = rs.value(i, QStringLiteral("ElementName")).toString();
            const QVariant annotation = rs.value(i, QStringLiteral("Annotation"));
            // A sketch copied under a free name is found under that name; a row whose file was not copied
            // stays behind.
            const auto file = placed.constFind(rs.value(i, QStringLiteral("ImagePath")).toString());
            // A row whose file was not copied into the new folder (not in placed) is skipped.
            if (file == placed.constEnd())
                continue;
            const QString path = file.value();
            // The order matches the INSERT's column list. A null annotation becomes an empty
            // string, and the flags are stored as bits.
            const QVariantList values{panelId,
                                      elementId,
                                      path,
                                      BoolToBit(rs.value(i, QStringLiteral("FieldSketch")).toBool()),
                                      toInspectionId,
                                      annotation.isNull() ? QStringLiteral("") : annotation.toString(),
                                      BoolToBit(rs.value(i, QStringLiteral("Posted")).toBool())};
            RowWrite w;
            w.kind = RowWrite::Kind::Add;
            w.what = QStringLiteral("The field sketch %1 of panel %2").arg(path, panel);
            // Each row needs its panel and the panel's element to exist at write time; a missing
            // one leaves that row out and is reported.
            w.needs = {{QStringLiteral("Panels"), {{QStringLiteral("PanelID"), panelId}},
                        QStringLiteral("The panel ") + panel},
                       {QStringLiteral("PanelElements"),
                        {{QStringLiteral("PanelID"), panelId}, {QStringLiteral("ElementID"), elementId}},
                        QStringLiteral("The element %1 of panel %2").arg(element, panel)}};
            // The values are captured by copy, because the lambda runs inside SaveRows after this
            // loop iteration has ended.
            w.write = [values] {
                gConn.exec(QStringLiteral("INSERT INTO ImagePaths "
                                          "(PanelID,ElementID,ImagePath,FieldSketch,InspectionID,Annotation,Posted) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                           values);
            };
            writes << w;
        }
        // Writes nothing when no row was copied; the whole set also requires the new period to
        // still exist.
        if (!writes.isEmpty())
            SaveRows(writes, {{QStringLiteral("InspectionPeriod"), {{QStringLiteral("InspectionID"), toInspectionId}},
                               QStringLiteral("The inspection period %1").arg(toYear)}});
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error adding previous field sketch database records."), kSource, e);
    }
}

void frmInspectionPd::deleteYear(QTreeWidgetItem* yearNode, bool askFolders)
{
    // Defaults to No, so pressing Enter keeps the year.
    if (MsgBox(QStringLiteral("Are you sure you want to delete the selected Inspection Year?"), MsgButtons::YesNo,
               MsgIcon::None, QStringLiteral("Delete Inspection Year"), MsgAnswer::No)
        == MsgAnswer::Yes) {
        try {
            WaitCursor wait;
            const QString key = NodeKey(yearNode);
            const qint32 inspectionId = KeyNumber(yearNode);
            const qint32 tunnelId = KeyNumber(yearNode->parent());
            // The folder is found while the period still exists.
            QString yearFolder;
            // Only the button path offers to delete the folder; the Delete key never does.
            if (askFolders) {
                try {
                    // The folder is found before the delete, because finding it needs the period
                    // row; a KrvError means there is no usable folder to offer.
                    yearFolder = WithoutSlash(GetInspectionFolder(tunnelId, inspectionId));
                } catch (const KrvError&) {
                    yearFolder.clear();  // no usable folder: nothing to offer
                }
            }
            // A false result leaves the node and the folder in place.
            if (DbDeleteInspectionPeriod(inspectionId)) {
                if (!yearFolder.isEmpty()
                    && MsgBox(QStringLiteral("Do you also want to delete the directory structure for this "
                                             "Inspection Year? This will delete ")
                                  + QDir::toNativeSeparators(yearFolder) + QStringLiteral(" and all of its contents."),
                              MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Delete Inspection Year Directory"),
                              MsgAnswer::No)
                           == MsgAnswer::Yes) {
                    // Removes the year folder within the system path and returns what could not be
                    // removed; those entries are listed to the user.
                    const QStringList left = RemoveYearFolder(yearFolder, IniGetSystemPath());
                    if (!left.isEmpty()) {
                        // The wait cursor is still in scope, so the normal cursor is restored
                        // before the message.
                        RestoreDefaultCursor();
                        MsgBox(QStringLiteral("These files and folders could not be removed:\n")
                                   + QDir::toNativeSeparators(left.join(QLatin1Char('\n'))),
                               MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Delete Inspection Year Directory"));
                    }
                }
                removeNode(key);
            }
        } catch (const std::exception& e) {
            LogError(QStringLiteral("Error removing Inspection Period"), kSource, e);
        }
        RestoreDefaultCursor();
    }
    // The button path refreshes the buttons and focus even when the user answered No.
    if (askFolders) {
        refreshAfterDelete();
        tv->setFocus();
    }
}

// Drops a tunnel another user removed; a tunnel without a node is ignored.
void frmInspectionPd::TunnelRemoved(qint32 tunnelId)
{
    QTreeWidgetItem* node = FindNode(QStringLiteral("x%1").arg(tunnelId));
    if (!node)
        return;
    const bool was = m_programmatic;
    m_programmatic = true;
    delete node;
    m_programmatic = was;
    // The remembered tunnel is cleared only when it is the one removed.
    if (sTunnelID == tunnelId)
        sTunnelID = 0;
    if (!tv->currentItem()) {
        cmdAddYear->setText(kAddYear);
        for (QPushButton* b : {cmdInput, cmdViewData, cmdReport, cmdPost})
            b->setEnabled(false);
    } else {
        refreshAfterDelete();
    }
    // Adding needs at least one tunnel left in the tree.
    cmdAddYear->setEnabled(tv->topLevelItemCount() > 0);
}

// Unlike setNodeButtons, only the data-entry role enables input and reads the period's unposted
// state here, and the year node's tunnel becomes sTunnelID.
void frmInspectionPd::refreshAfterDelete()
{
    QTreeWidgetItem* node = tv->currentItem();
    if (!node)
        return;
    try {
        if (!node->parent()) {
            cmdAddYear->setText(kAddYear);
            for (QPushButton* b : {cmdInput, cmdViewData, cmdReport, cmdPost})
                b->setEnabled(false);
        } else {
            cmdAddYear->setText(kDeleteYear);
            cmdViewData->setEnabled(true);
            if (gIsDataEntry) {
                cmdInput->setEnabled(true);
                sTunnelID = KeyNumber(node->parent());
                setYearButtons(node);
            } else {
                for (QPushButton* b : {cmdInput, cmdReport, cmdPost})
                    b->setEnabled(false);
            }
        }
        cmdSystem->setEnabled(gIsWizard);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error removing Inspection Period"), kSource, e);
    }
}

void frmInspectionPd::deleteTunnel(QTreeWidgetItem* tunnelNode)
{
    try {
        WaitCursor wait;
        const QString key = NodeKey(tunnelNode);
        // sTunnelID is set to the tunnel being deleted before the delete runs.
        sTunnelID = KeyNumber(tunnelNode);
        // The name goes with the ID; a false result leaves the node in place.
        if (DbDeleteTunnel(sTunnelID, tunnelNode->text(0))) {
            const bool was = m_programmatic;
            m_programmatic = true;
            delete FindNode(key);
            m_programmatic = was;
            // Other windows are told of the deleted tunnel after its node is gone.
            NotifyTunnelRemoved(sTunnelID);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error removing tunnel"), kSource, e);
    }
    RestoreDefaultCursor();
}

// Returns true only when the rename was saved; the delegate then sets the label. Renames are
// refused while sketches are being copied.
bool frmInspectionPd::tv_AfterLabelEdit(QTreeWidgetItem* node, const QString& newText)
{
    if (m_busy || !node)
        return false;
    // Tunnel labels are not renamed here.
    if (!node->parent()) {
        MsgBox(QStringLiteral("You must change the tunnel names on the System screen."));
        return false;
    }
    return renameYear(node, newText);
}

bool frmInspectionPd::renameYear(QTreeWidgetItem* yearNode, const QString& newText)
{
    // A changed year follows the rules of a new one, and its media folder goes with it.
    const YearAnswer y = ReadYearAnswer(newText);
    if (y.kind != YearAnswer::Year) {
        // A blank label is rejected without a message; any other non-year text gets the range
        // message.
        if (!newText.trimmed().isEmpty())
            MsgBox(QStringLiteral("Invalid Year. Please enter a year between 1000 and 9999."));
        return false;
    }
    const QString key = NodeKey(yearNode);
    const QString shown = yearNode->text(0);
    try {
        const qint32 inspectionId = KeyNumber(yearNode);
        const qint32 tunnelId = KeyNumber(yearNode->parent());
        // The label given back as the year it showed is no change, whatever the year is stored
        // as or however it is typed; a change is checked against the tunnel's other periods.
        if (!m_shownYears.changed(key, newText))
            return false;
        // The year as loaded goes into w.loaded, the state SaveRows compares with the stored row,
        // so a change made by another user meanwhile is detected.
        const QVariant loaded = m_shownYears.loaded(key);
        // The year must not belong to another of the tunnel's periods; the period itself is
        // excluded.
        if (DbInspectionYearExists(tunnelId, y.year, inspectionId)) {
            MsgBox(QStringLiteral("This year has already been entered."));
            return false;
        }
        const ColumnValues period{{QStringLiteral("InspectionID"), inspectionId}};
        // A period removed meanwhile has no folder to look at; the save below tells so.
        const bool periodThere = RowExists(QStringLiteral("InspectionPeriod"), period);
        // The new folder is the tunnel folder followed by the year.
        QString newFolder = periodThere ? GetTunnelFolder(tunnelId) + QString::number(y.year) : QString();
        // Checked before the transaction only when there is an old folder to move: a move onto an
        // existing folder is refused here.
        if (periodThere && QFileInfo(WithoutSlash(GetInspectionFolder(tunnelId, inspectionId))).isDir()
            && QFileInfo::exists(newFolder)) {
            MsgBox(QStringLiteral("The folder %1 already exists, so the year cannot be changed.")
                       .arg(QDir::toNativeSeparators(newFolder)));
            return false;
        }
        // The period, its year and its folder are taken as they are inside the transaction:
        // another user may have renamed or removed the period, or given the tunnel this year.
        QString movedFrom;
        RowWrite w;
        w.loaded = {QStringLiteral("InspectionPeriod"), period, {{QStringLiteral("InspectionYear"), loaded}}, false};
        w.what = QStringLiteral("The year of the inspection period %1").arg(shown);
        w.columns = {{QStringLiteral("InspectionYear"), y.year, {}, {}}};
        // Runs inside the transaction. The year and the folders are checked again as they are now,
        // the year is written before the folder moves, and a failed move throws so the transaction
        // rolls back.
        w.writeColumns = [&](const ColumnValues&) {
            if (DbInspectionYearExists(tunnelId, y.year, inspectionId))
                throw YearTaken();
            const QString oldFolder = WithoutSlash(GetInspectionFolder(tunnelId, inspectionId));
            newFolder = GetTunnelFolder(tunnelId) + QString::number(y.year);
            const bool move = QFileInfo(oldFolder).isDir();
            if (move && QFileInfo::exists(newFolder))
                throw KrvError(ErrNo::PermissionDenied, QStringLiteral("The folder %1 already exists.")
                                                            .arg(QDir::toNativeSeparators(newFolder)));
            DbSetInspectionYear(key, y.year);
            // Moved within the tunnel's folder as walked to: a link another user put on the way is not followed.
            if (move && !MoveSiteEntry(oldFolder, newFolder))
                throw KrvError(ErrNo::PermissionDenied, QStringLiteral("The folder %1 cannot be renamed.")
                                                            .arg(QDir::toNativeSeparators(oldFolder)));
            // movedFrom is set only after a successful move, so the catch below moves back only a
            // folder that was actually moved.
            if (move)
                movedFrom = oldFolder;
        };
        SaveOutcome out;
        try {
            out = SaveRows({w}, {{QStringLiteral("InspectionPeriod"), period, QStringLiteral("The inspection period ") + shown}});
        } catch (...) {
            // The folder goes back with the year.
            if (!movedFrom.isEmpty())
                MoveSiteEntry(newFolder, movedFrom);
            // Rethrown to the handlers below: YearTaken gets the "already entered" message, and
            // any other error is logged.
            throw;
        }
        // Another user removed the period: its node is removed.
        if (out.result == SaveOutcome::Result::Gone) {
            removeNode(key);
            return false;
        }
        // A rename that was not saved returns false, so the delegate leaves the old label.
        if (!out.saved())
            return false;
        // The user chose to keep the year another user gave the period. The node shows that stored
        // year and moves to its place, and false stops the delegate from writing the typed text.
        if (out.showStored()) {
            // The user kept the year another user gave it.
            const qint32 stored = DbGetInspectionYear(inspectionId);
            if (QTreeWidgetItem* node = FindNode(key)) {
                node->setText(0, QString::number(stored));
                m_shownYears.filled(key, stored, node->text(0), YearMeaning);
                placeYear(node, stored);
            }
            return false;
        }
    } catch (const YearTaken&) {
        MsgBox(QStringLiteral("This year has already been entered."));
        return false;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error changing Inspection Year"), kSource, e);
        return false;
    }
    // The node is looked up by key again, because it may have been removed during the save's
    // questions.
    if (QTreeWidgetItem* node = FindNode(key)) {
        // The label shows the parsed year, and m_shownYears takes it as the new loaded value for
        // the next rename.
        node->setText(0, QString::number(y.year));
        m_shownYears.filled(key, y.year, node->text(0), YearMeaning);
        placeYear(node, y.year);
    }
    return true;
}

// The year keeps its place in ascending order.
void frmInspectionPd::placeYear(QTreeWidgetItem* node, qint32 year)
{
    QTreeWidgetItem* parent = node->parent();
    const bool was = m_programmatic;
    m_programmatic = true;
    // Removing the node moves the selection, so it is restored afterwards if the node was current.
    const bool current = tv->currentItem() == node;
    parent->removeChild(node);
    int at = 0;
    // The node is reinserted before the first sibling whose label is not below the year: with
    // 1999, 2001 and 2003, renaming 1999 to 2002 leaves 2001 and 2003, then inserts at index 1,
    // giving 2001, 2002, 2003.
    while (at < parent->childCount() && Val(parent->child(at)->text(0)) < year)
        ++at;
    parent->insertChild(at, node);
    if (current)
        tv->setCurrentItem(node);
    m_programmatic = was;
}
