/*
 * Edits two lookup lists in one dialog: elements, each with an element category, and expenditure
 * categories; element mode also shows the element categories for adding, renaming, removing and
 * drag-ordering. LoadForm resolves the table through the fixed Lookup entries, reads categories
 * and items, and lays out the one or two halves. Clicking an entry rereads its row and records a
 * baseline of what was read and what the fields show (m_readItems, m_shownItem, m_shownCats).
 * Update and Remove compare against that baseline, so a change another user made since is reported
 * rather than overwritten. On close, pending typed edits are settled first, and the dragged
 * category order is written by QueryUnload.
 */
#include "frmEleDef.h"

#include "clicklabel.h"
#include "failurereason.h"
#include "frmAbout.h"
#include "helpers.h"
#include "modkrv.h"
#include "prompt.h"
#include "rowedits.h"
#include "settings.h"
#include "textfit.h"
#include "uihelpers.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <functional>
#include <limits>

namespace {

// The two lists this window edits. Table and column names reach SQL only from here.
struct Lookup {
    QString table;
    // The key column; its value is stored as each list item's Qt::UserRole data and used in every
    // WHERE clause on this table.
    QString idField;
    QString nameField;
};
// In element mode this table's rows also carry ElementCategory, which readItem and updateItem read
// and write.
const Lookup kElements{QStringLiteral("AvailableElements"), QStringLiteral("ElementID"),
                       QStringLiteral("ElementName")};
const Lookup kExpCats{QStringLiteral("ExpenditureCats"), QStringLiteral("CategoryID"), QStringLiteral("Category")};

// Table and column names match regardless of case, so "availableelements" still resolves to
// kElements.
bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The list whose table this is; fields left empty are not checked. Raises DbError for any
// other table or column.
const Lookup& lookupOf(const QString& table, const QString& idField = QString(), const QString& nameField = QString())
{
    // Example: ("ExpenditureCats", "CategoryID") returns kExpCats. ("AvailableElements",
    // "CategoryID") matches the table, fails the id column, breaks out of the loop and throws.
    for (const Lookup* l : {&kElements, &kExpCats}) {
        if (!same(table, l->table))
            continue;
        if ((!idField.isEmpty() && !same(idField, l->idField)) || (!nameField.isEmpty() && !same(nameField, l->nameField)))
            break;
        return *l;
    }
    throw DbError(-1, QStringLiteral("Not a definition list: %1 (%2, %3)").arg(table, idField, nameField));
}

// Checks the names by address against one of the two constants, since lookupOf returns a reference
// to the entry itself. For example, DbUpdateExp given AvailableElements throws here instead of
// running against the wrong list.
const Lookup& requireLookup(const Lookup& wanted, const QString& table, const QString& idField,
                            const QString& nameField)
{
    const Lookup& l = lookupOf(table, idField, nameField);
    if (&l != &wanted)
        throw DbError(-1, QStringLiteral("This operation does not apply to %1").arg(table));
    return l;
}

// Every table that keeps rows of an element, even after the element is removed.
const char* const kElementTables[] = {"AvailableElements", "PanelElements",   "Ratings",      "RatingsPosted",
                                      "ImagePaths",        "ImagePathsPosted", "Videos",       "VideosPosted",
                                      "TunnelRptElements"};

// A list whose press, move and release reach the window after the list has moved its
// selection, as the window's drag ordering expects.
class OrderList : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Each callback is optional; an empty one is skipped.
    std::function<void()> onPress, onMove, onRelease;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // The base handler runs first, so currentRow() already names the row under the pointer
        // when the window's handler reads it.
        QListWidget::mousePressEvent(e);
        if (onPress)
            onPress();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        QListWidget::mouseMoveEvent(e);
        if (onMove)
            onMove();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QListWidget::mouseReleaseEvent(e);
        if (onRelease)
            onRelease();
    }
};

// Changes only the x position, given in twips; the widget keeps its y.
void moveLeft(QWidget* w, int left) { w->move(TwipsToPixels(left), w->y()); }

QPushButton* button(const QString& text, QWidget* parent, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // Keeps a focused button from becoming the dialog's default button for Enter.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* lineEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

// The full two-half window size in twips; layOut narrows the width for expenditure categories.
constexpr int kDesignWidth = 7785;
constexpr int kDesignHeight = 4800;

}  // namespace

// Builds both halves at fixed twip positions for element mode; layOut later hides or shifts them
// according to the caption.
frmEleDef::frmEleDef(QWidget* parent) : KrvForm<QDialog>(QStringLiteral("frmEleDef"), parent)
{
    const char* labelNames[] = {"Label1_0", "Label1_1", "Label1_2", "Label1_3"};
    for (int i = 0; i < 4; ++i) {
        Label1[i] = new QLabel(this);
        Label1[i]->setObjectName(QLatin1String(labelNames[i]));
    }

    // The category half.
    Label1[1]->setText(QStringLiteral("Element Category"));
    PlaceTwips(Label1[1], 60, 135, 1215, 255);
    txtEleCatName = lineEdit(this, "txtEleCatName");
    PlaceTwips(txtEleCatName, 1335, 90, 1935, 315);
    cmdAddCat = button(QStringLiteral("&Add"), this, "cmdAddCat");
    PlaceTwips(cmdAddCat, 180, 480, 855, 330);
    cmdUpdateCat = button(QStringLiteral("&Update"), this, "cmdUpdateCat");
    PlaceTwips(cmdUpdateCat, 1110, 480, 855, 330);
    cmdRemoveCat = button(QStringLiteral("&Remove"), this, "cmdRemoveCat");
    PlaceTwips(cmdRemoveCat, 2040, 480, 855, 330);
    // Kept under its own type so the drag callbacks can be set below, while lstEleCat holds it as
    // a plain list.
    auto* cats = new OrderList(this);
    lstEleCat = cats;
    lstEleCat->setObjectName(QStringLiteral("lstEleCat"));
    lstEleCat->setSelectionMode(QAbstractItemView::SingleSelection);
    PlaceTwips(lstEleCat, 75, 900, 3195, 2790);
    Label1[2]->setText(QStringLiteral("Drag categories names to set order of tabs in data view screen"));
    Label1[2]->setWordWrap(true);
    PlaceTwips(Label1[2], 75, 3750, 3195, 420);

    Line1 = new QFrame(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::VLine);
    Line1->setFrameShadow(QFrame::Sunken);
    PlaceTwips(Line1, 3405, 60, 30, 4200);

    // The item half.
    Label1[0]->setText(QStringLiteral("Element Name"));
    PlaceTwips(Label1[0], 3555, 135, 1155, 255);
    txtName = lineEdit(this, "txtName");
    PlaceTwips(txtName, 4755, 90, 2895, 315);
    // eventFilter selects the whole name whenever the box gains focus.
    txtName->installEventFilter(this);
    Label1[3]->setText(QStringLiteral("Category"));
    PlaceTwips(Label1[3], 3555, 495, 1155, 255);
    cboEleCat = new QComboBox(this);
    cboEleCat->setObjectName(QStringLiteral("cboEleCat"));
    // Not editable, so the only choices are the categories read by LoadElementCategories.
    cboEleCat->setEditable(false);
    PlaceTwips(cboEleCat, 4755, 450, 2895, 315);
    cmdAdd = button(QStringLiteral("&Add"), this, "cmdAdd");
    PlaceTwips(cmdAdd, 4125, 870, 855, 330);
    cmdUpdate = button(QStringLiteral("&Update"), this, "cmdUpdate");
    PlaceTwips(cmdUpdate, 5070, 870, 855, 330);
    cmdRemove = button(QStringLiteral("&Remove"), this, "cmdRemove");
    PlaceTwips(cmdRemove, 6000, 870, 855, 330);
    // A plain list without drag handling; the element order comes from the key order in loadItems.
    lstEle = new QListWidget(this);
    lstEle->setObjectName(QStringLiteral("lstEle"));
    lstEle->setSelectionMode(QAbstractItemView::SingleSelection);
    PlaceTwips(lstEle, 3570, 1290, 4080, 2400);
    cmdClose = button(QStringLiteral("&Close"), this, "cmdClose");
    cmdClose->setToolTip(QStringLiteral("Close"));
    PlaceTwips(cmdClose, 6045, 3825, 855, 330);

    Image1 = new ClickLabel(QString(), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ProgramLogo(TwipsToPixels(480)));
    PlaceTwips(Image1, 75, 4230, 480, 480);
    Label2 = new ClickLabel(kAppTitle, this);
    Label2->setObjectName(QStringLiteral("Label2"));
    PlaceTwips(Label2, 600, 4335, 2400, 255);

    resize(TwipsToPixels(kDesignWidth), TwipsToPixels(kDesignHeight));

    // The handlers trap their own errors; these are the ones the user starts by clicking.
    auto eleClick = [this] {
        try {
            lstEle_Click();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("Error: Unable to show the element's category."), objectName(), e);
        }
    };
    // Keyboard moves select too. The -1 emitted when the list is cleared or deselected is ignored.
    connect(lstEle, &QListWidget::currentRowChanged, this, [eleClick](int row) {
        if (row >= 0)
            eleClick();
    });
    // Also handled on click, so clicking the entry that is already current rereads it;
    // currentRowChanged would not fire for it.
    connect(lstEle, &QListWidget::itemClicked, this, eleClick);
    // lstEleCat_Click only reads the in-memory maps, so it needs no error trap.
    connect(lstEleCat, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            lstEleCat_Click();
    });
    connect(lstEleCat, &QListWidget::itemClicked, this, [this] { lstEleCat_Click(); });
    // Press, move and release together implement drag reordering; see lstEleCat_MouseMove.
    cats->onPress = [this] { lstEleCat_MouseDown(); };
    cats->onMove = [this] { lstEleCat_MouseMove(); };
    cats->onRelease = [this] { lstEleCat_MouseUp(); };

    connect(cmdAdd, &QPushButton::clicked, this, &frmEleDef::cmdAdd_Click);
    connect(cmdUpdate, &QPushButton::clicked, this, &frmEleDef::cmdUpdate_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmEleDef::cmdRemove_Click);
    connect(cmdAddCat, &QPushButton::clicked, this, &frmEleDef::cmdAddCat_Click);
    connect(cmdUpdateCat, &QPushButton::clicked, this, &frmEleDef::cmdUpdateCat_Click);
    connect(cmdRemoveCat, &QPushButton::clicked, this, &frmEleDef::cmdRemoveCat_Click);
    connect(cmdClose, &QPushButton::clicked, this, [this] { Unload(); });
    connect(Image1, &ClickLabel::clicked, this, &frmEleDef::showAbout);
    connect(Label2, &ClickLabel::clicked, this, &frmEleDef::showAbout);
}

// Returns false after logging and unloading when the names are not one of the two lists or loading
// fails. The fields are set before Form_Load, because loadItems queries m_table.
bool frmEleDef::LoadForm(const QString& caption, const QString& table, const QString& idField,
                         const QString& nameField)
{
    try {
        // Only the two lists of this window; their names come from the fixed list.
        const Lookup& l = lookupOf(table, idField, nameField);
        m_table = l.table;
        m_idField = l.idField;
        m_nameField = l.nameField;

        m_caption = caption;
        // "Element" gives "Element Definition", the title cmdAdd_Click checks before requiring a
        // category. layOut also measures this title, so it must be set first.
        setWindowTitle(caption + QStringLiteral(" Definition"));
        Form_Load();

        cmdAdd->setToolTip(QStringLiteral("Add ") + caption);
        cmdRemove->setToolTip(QStringLiteral("Remove ") + caption);
        cmdUpdate->setToolTip(QStringLiteral("Update ") + caption);
        txtName->setToolTip(QStringLiteral("Enter ") + caption);
        // Only the captions "Expenditure Category" and "Element" move widgets; any other caption
        // keeps the constructor's layout.
        layOut(caption);
        show();
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error loading ") + caption + QStringLiteral(" definition screen."), objectName(), e);
        Unload();
        return false;
    }
}

void frmEleDef::layOut(const QString& caption)
{
    QWidget* const categoryHalf[] = {Label1[1], txtEleCatName, cmdAddCat, cmdUpdateCat, cmdRemoveCat,
                                     lstEleCat, Label1[2],     Line1,     Label1[3],    cboEleCat};
    if (caption == QStringLiteral("Expenditure Category")) {
        // The one half, as wide as its title needs whole in the desktop's frame: the box and the
        // list take what it adds, the buttons stay centred under them.
        const int width = std::max(TwipsToPixels(4290), TitleWidthNeeded(this, windowTitle()));
        // Example: if the width converts to 4890 twips, more is 600. The name box becomes 3495
        // wide, the three buttons shift right by 300, the list becomes 4680 wide and Close moves
        // to 3150.
        const int more = int(PixelsToTwips(width)) - 4290;
        resize(width, height());
        for (QWidget* w : categoryHalf)
            w->hide();
        Label1[0]->setText(QStringLiteral("Category Name"));
        moveLeft(Label1[0], 60);
        PlaceTwips(txtName, 1260, 90, 2895 + more, 315);
        moveLeft(cmdAdd, 630 + more / 2);
        moveLeft(cmdUpdate, 1575 + more / 2);
        moveLeft(cmdRemove, 2505 + more / 2);
        PlaceTwips(lstEle, 75, 1290, 4080 + more, 2400);
        moveLeft(cmdClose, 2550 + more);
    } else if (caption == QStringLiteral("Element")) {
        // Puts back the constructor's positions, so a form laid out for expenditure categories
        // returns to the two-half design.
        resize(TwipsToPixels(kDesignWidth), height());
        for (QWidget* w : categoryHalf)
            w->show();
        Label1[0]->setText(QStringLiteral("Element Name"));
        moveLeft(Label1[0], 3555);
        PlaceTwips(txtName, 4755, 90, 2895, 315);
        moveLeft(cmdAdd, 4125);
        moveLeft(cmdUpdate, 5070);
        moveLeft(cmdRemove, 6000);
        PlaceTwips(lstEle, 3570, 1290, 4080, 2400);
        moveLeft(cmdClose, 6045);
    }
    // Each caption takes the room its text needs in the desktop's face; its field keeps
    // its right edge.
    FitLabelBeforeField(Label1[0], txtName);
    FitLabelBeforeField(Label1[1], txtEleCatName);
    FitLabelBeforeField(Label1[3], cboEleCat);
}

// Categories are loaded before items, because selectFirstEle runs lstEle_Click, which looks up the
// element's category in cboEleCat.
void frmEleDef::Form_Load()
{
    try {
        RestoreFormPosition(this);
        LoadElementCategories();
        loadItems();
        if (lstEle->count() > 0)
            selectFirstEle();
    } catch (const std::exception& e) {
        // Only the log: the window still opens with what it could read.
        LogError(QString(), objectName(), e);
    }
}

// Chosen by table name, so behaviour follows m_table and not the caption.
bool frmEleDef::elementMode() const { return same(m_table, kElements.table); }

// Fills the list and the combo from the same rows in the same order, so list row i and combo index
// i name the same category. It also rebuilds the read values, the read order and the shown names.
// It runs in both modes, even when the category half is hidden.
void frmEleDef::LoadElementCategories()
{
    lstEleCat->clear();
    cboEleCat->clear();
    m_readCats.clear();
    m_readCatOrder.clear();
    m_shownCats.clear();
    const RowSet rs = DBGetEleCats();
    for (int i = 0; i < rs.count(); ++i) {
        const QString name = rs.value(i, QStringLiteral("EleCategoryName")).toString();
        const qint32 id = rs.toInt(i, QStringLiteral("EleCategoryID"));
        auto* item = new QListWidgetItem(name, lstEleCat);
        item->setData(Qt::UserRole, id);
        cboEleCat->addItem(name, id);
        // Keeps the raw values, nulls included; updates and the order save compare against these.
        m_readCats.insert(id, {rs.value(i, QStringLiteral("EleCategoryName")), rs.value(i, QStringLiteral("EleCategorySort"))});
        // The order as read; DBSetCategoryOrder compares the list's order with it to tell whether
        // anything was dragged.
        m_readCatOrder << id;
        // Keyed by the id as text: what was read and what the list shows. A rename is later judged
        // against this pair.
        m_shownCats.filled(QString::number(id), rs.value(i, QStringLiteral("EleCategoryName")), item->text());
    }
    // No category is chosen until an element is clicked; until then selectedCategoryId throws.
    cboEleCat->setCurrentIndex(-1);
}

void frmEleDef::loadItems()
{
    // Blocked so the clear below does not emit currentRowChanged and run lstEle_Click halfway
    // through the reload.
    const QSignalBlocker block(lstEle);
    lstEle->clear();
    m_readItems.clear();
    const RowSet rs = DbGetLookupData(m_table, m_idField, m_nameField);
    for (int i = 0; i < rs.count(); ++i) {
        const qint32 id = rs.toInt(i, m_idField);
        auto* item = new QListWidgetItem(rs.value(i, m_nameField).toString(), lstEle);
        item->setData(Qt::UserRole, id);
        // Only the name is known here; the category stays null until readItem reads the row.
        m_readItems.insert(id, {rs.value(i, m_nameField), QVariant()});
    }
}

// Rereads one row by key, so the baseline an update compares with is the database as it is now,
// not as the list was loaded.
void frmEleDef::readItem(QListWidgetItem* item)
{
    const qint32 id = item->data(Qt::UserRole).toInt();
    // In element mode the query returns two columns, so rs.value(0, 1) below is the category;
    // otherwise only the name is read.
    const QString columns = elementMode() ? QStringLiteral("ElementName, ElementCategory") : m_nameField;
    const RowSet rs =
        gConn.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(columns, m_table, m_idField), {id});
    // Removed meanwhile: an update of it says so.
    if (rs.isEmpty())
        return;
    const ReadItem read{rs.value(0, 0), elementMode() ? rs.value(0, 1) : QVariant()};
    m_readItems.insert(id, read);
    // The list entry shows the stored name, which may differ from the one loaded if another user
    // renamed it.
    item->setText(read.name.toString());
}

// Reloads both lists and reselects the same entries by key, not by row, since rows shift when
// entries appear or vanish. lstEle_Click overwrites txtName, so keepTyping restores what the user
// had typed.
void frmEleDef::reloadLists(bool keepTyping)
{
    const QString typed = txtName->text();
    const QVariant element = lstEle->currentItem() ? lstEle->currentItem()->data(Qt::UserRole) : QVariant();
    const QVariant category = lstEleCat->currentItem() ? lstEleCat->currentItem()->data(Qt::UserRole) : QVariant();
    {
        const QSignalBlocker block(lstEleCat);
        // With signals blocked, lstEleCat_Click does not run, so txtEleCatName keeps its text
        // while the category is reselected.
        LoadElementCategories();
        for (int i = 0; category.isValid() && i < lstEleCat->count(); ++i)
            if (lstEleCat->item(i)->data(Qt::UserRole) == category)
                lstEleCat->setCurrentRow(i);
    }
    loadItems();
    // Stays -1 when the element is gone, which clears the selection.
    int row = -1;
    for (int i = 0; element.isValid() && i < lstEle->count(); ++i)
        if (lstEle->item(i)->data(Qt::UserRole) == element)
            row = i;
    {
        const QSignalBlocker block(lstEle);
        lstEle->setCurrentRow(row);
    }
    // Run once by hand after the blocked selection, so the entry is read exactly once.
    if (row >= 0)
        lstEle_Click();
    if (keepTyping)
        txtName->setText(typed);
}

// Callers check that lstEle is not empty; on an empty list lstEle_Click finds no current item and
// returns.
void frmEleDef::selectFirstEle()
{
    {
        const QSignalBlocker block(lstEle);
        lstEle->setCurrentRow(0);
    }
    lstEle_Click();
}

void frmEleDef::selectEleCat(int row)
{
    {
        const QSignalBlocker block(lstEleCat);
        lstEleCat->setCurrentRow(row);
    }
    // Only a real row fills txtEleCatName; for -1 or a row out of range the box keeps what it had.
    if (row >= 0 && row < lstEleCat->count())
        lstEleCat_Click();
}

qint32 frmEleDef::selectedCategoryId() const
{
    // Thrown when the combo shows no category, for example before any element is clicked or when
    // the element's category is not in the list.
    if (cboEleCat->currentIndex() < 0)
        throw KrvError(381, QStringLiteral("No element category is chosen."));
    return cboEleCat->currentData().toInt();
}

// ---------------------------------------------------------------- events

void frmEleDef::lstEle_Click()
{
    // Does nothing without a current item, for example after a reload that found the entry gone.
    QListWidgetItem* item = lstEle->currentItem();
    if (!item)
        return;
    // What is shown is what an update compares with.
    readItem(item);
    txtName->setText(item->text());
    const qint32 id = item->data(Qt::UserRole).toInt();
    const ReadItem read = m_readItems.value(id);
    // Resets the baseline to this entry: its id, its name as read and as shown, and in element
    // mode its category.
    m_shownItem.clear();
    m_shownItemId = id;
    m_shownItem.filled(m_nameField, read.name, txtName->text());
    if (elementMode()) {
        // A null category, or one missing from the combo, leaves no category chosen (findData
        // gives -1), and the baseline then records nothing shown.
        cboEleCat->setCurrentIndex(read.category.isNull() ? -1 : cboEleCat->findData(read.category.toInt()));
        m_shownItem.filled(QStringLiteral("ElementCategory"), read.category,
                           cboEleCat->currentIndex() < 0 ? QVariant() : cboEleCat->currentData());
    }
}

void frmEleDef::lstEleCat_Click()
{
    if (QListWidgetItem* item = lstEleCat->currentItem()) {
        // Only fills the box; nothing is written until Update.
        txtEleCatName->setText(item->text());
        // A rename is judged against what the box showed: a name longer than it holds is cut.
        const qint32 id = item->data(Qt::UserRole).toInt();
        m_shownCats.filled(QString::number(id), m_readCats.value(id).name, txtEleCatName->text());
    }
}

bool frmEleDef::eventFilter(QObject* watched, QEvent* event)
{
    // Deferred to the event loop, because a mouse click places the cursor after the focus event
    // and would undo an immediate selectAll.
    if (watched == txtName && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, txtName, &QLineEdit::selectAll);
    return KrvForm<QDialog>::eventFilter(watched, event);
}

void frmEleDef::cmdAdd_Click()
{
    try {
        const QString name = txtName->text();
        // An empty name is ignored without a message.
        if (name.isEmpty())
            return;
        // The category check applies only under the "Element" caption; elsewhere
        // selectedCategoryId below throws and the error is logged instead.
        if (windowTitle() == QStringLiteral("Element Definition") && cboEleCat->currentText().isEmpty()) {
            MsgBox(QStringLiteral("You must assign this element to an element category."), MsgButtons::Ok,
                   MsgIcon::None, QStringLiteral("No Category Specified"));
            return;
        }
        qint32 id;
        if (elementMode())
            id = DbAddLookup(m_table, m_idField, m_nameField, name, selectedCategoryId());
        else
            id = DbAddExpLookup(m_table, m_nameField, name);
        // Appended at the end. For elements the new key is the greatest, which matches the key
        // order loadItems uses.
        if (id >= 0) {
            auto* item = new QListWidgetItem(name, lstEle);
            item->setData(Qt::UserRole, id);
            // Records the new entry's read values, so an update of it has something to compare
            // with.
            m_readItems.insert(id, {name, elementMode() ? QVariant(selectedCategoryId()) : QVariant()});
        } else if (id == kAddFailed && elementMode()) {
            // The category is gone: the lists show what is stored, the name stays to add again.
            reloadLists(true);
        } else if (id == -1) {
            MsgBox(QStringLiteral("Unable to add item.  ") + name + QStringLiteral(" already exists in the database."),
                   MsgButtons::Ok, MsgIcon::None, QStringLiteral("Add Element"));
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to add item"), objectName(), e);
    }
}

void frmEleDef::cmdUpdate_Click()
{
    try {
        QListWidgetItem* item = lstEle->currentItem();
        // An entry can be current without being selected, for example after Remove set the row to
        // -1; such an entry is not updated.
        if (!item || !item->isSelected()) {
            MsgBox(QStringLiteral("Please select an element from the list"), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Update Element"));
            return;
        }
        const qint32 id = item->data(Qt::UserRole).toInt();
        SaveOutcome out;
        if (elementMode()) {
            // selectedCategoryId throws when no category is chosen; the outer catch logs it.
            out = DbUpdateElement(m_table, m_idField, m_nameField, txtName->text(), id, selectedCategoryId());
        } else {
            try {
                out = DbUpdateExp(m_table, m_idField, m_nameField, txtName->text(), id);
            } catch (const KrvError& e) {
                // The list keeps showing what the database holds.
                MsgBox(WithReason(e.description(), FailureReason(e)), MsgButtons::Ok, MsgIcon::Critical);
                return;
            }
        }
        // Cancelled leaves the fields and lists exactly as they are.
        if (out.result == SaveOutcome::Result::Cancelled)
            return;
        if (!out.saved() || out.showStored()) {
            // Kept or gone: the lists show what is stored; a name not saved stays typed.
            reloadLists(out.kept.isEmpty());
            return;
        }
        // Shown as stored now, with what another user changed in the other column.
        lstEle_Click();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to update item."), objectName(), e);
    }
}

void frmEleDef::cmdRemove_Click()
{
    try {
        QListWidgetItem* item = lstEle->currentItem();
        if (!item || !item->isSelected()) {
            MsgBox(QStringLiteral("Please select an element from the list"), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Remove Element"));
            return;
        }
        // True only when the entry was deleted; every refusal or warning is shown inside the call.
        if (DbRemoveLookupData(item->data(Qt::UserRole).toInt(), m_table, m_idField)) {
            // Nothing is selected afterwards; txtName keeps the removed name.
            const QSignalBlocker block(lstEle);
            // takeItem hands the item over, so it is deleted here. The blocker keeps the
            // neighbouring row from being selected and read.
            delete lstEle->takeItem(lstEle->row(item));
            lstEle->setCurrentRow(-1);
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to remove item."), objectName(), e);
    }
}

// A new category gets the greatest sort value plus one, so after the reload it is the last row,
// which is selected below.
void frmEleDef::cmdAddCat_Click()
{
    try {
        const QString name = txtEleCatName->text();
        if (name.isEmpty())
            return;
        if (!DBAddElementCategory(name)) {
            MsgBox(QStringLiteral("Unable to add element category.  ") + name +
                       QStringLiteral(" already exists in the database."),
                   MsgButtons::Ok, MsgIcon::None, QStringLiteral("Add Element Category"));
            return;
        }
        LoadElementCategories();
        selectEleCat(lstEleCat->count() - 1);
        // The reload cleared the combo's choice, so the first element is read again to show a
        // category.
        if (lstEle->count() > 0)
            selectFirstEle();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to add element category"), objectName(), e);
    }
}

void frmEleDef::cmdUpdateCat_Click()
{
    try {
        const int pos = lstEleCat->currentRow();
        QListWidgetItem* item = lstEleCat->currentItem();
        if (pos < 0 || !item || !item->isSelected()) {
            MsgBox(QStringLiteral("Please select an element category from the list"), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Update Element Category"));
            return;
        }
        const QString newName = txtEleCatName->text();
        if (MsgBox(QStringLiteral("Are you sure you want to rename this Element Category?\nAll elements in the ") +
                       item->text() + QStringLiteral(" element category will be moved to the ") + newName +
                       QStringLiteral(" element category."),
                   MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Change Category Name?")) != MsgAnswer::Yes)
            return;
        const qint32 id = item->data(Qt::UserRole).toInt();
        const SaveOutcome out = DBUpdateElementCategory(id, newName);
        if (out.result == SaveOutcome::Result::Cancelled)
            return;
        LoadElementCategories();
        // The category stays chosen; when another user removed it, none is and the name
        // typed stays.
        int at = -1;
        // Found again by key, because the reload rebuilt the items and names may repeat.
        for (int i = 0; i < lstEleCat->count(); ++i)
            if (lstEleCat->item(i)->data(Qt::UserRole).toInt() == id)
                at = i;
        selectEleCat(at);
        // The reload emptied the combo's choice; reading an element chooses a category again.
        if (lstEle->count() > 0)
            selectFirstEle();
        else
            lstEle->setCurrentRow(-1);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to update item."), objectName(), e);
    }
}

void frmEleDef::cmdRemoveCat_Click()
{
    try {
        QListWidgetItem* item = lstEleCat->currentItem();
        if (!item || !item->isSelected()) {
            MsgBox(QStringLiteral("Please select an element category from the list"), MsgButtons::Ok, MsgIcon::None,
                   QStringLiteral("Remove Element Category"));
            return;
        }
        if (MsgBox(QStringLiteral("Are you sure you want to remove this Element Category?"), MsgButtons::YesNo,
                   MsgIcon::None, QStringLiteral("Remove Category")) != MsgAnswer::Yes)
            return;
        // By the entry's key: two categories may share a name after a rename.
        if (!DBRemoveElementCategory(item->data(Qt::UserRole).toInt())) {
            MsgBox(QStringLiteral("Elements of this category exist.  Remove those elements before attempting "
                                  "to remove this category."));
            return;
        }
        LoadElementCategories();
        if (lstEle->count() > 0)
            selectFirstEle();
        else
            lstEle->setCurrentRow(-1);
        // No category is selected after the reload, so the box is cleared to match.
        txtEleCatName->clear();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to update item."), objectName(), e);
    }
}

// The press has already moved the selection, so this records the row, text and key under the
// pointer. The row is -1 when the press hit no entry, and a move then carries nothing.
void frmEleDef::lstEleCat_MouseDown()
{
    m_dragging = true;
    m_dragPos = lstEleCat->currentRow();
    if (QListWidgetItem* item = lstEleCat->currentItem()) {
        m_dragText = item->text();
        m_dragId = item->data(Qt::UserRole).toInt();
    } else {
        m_dragText.clear();
    }
}

void frmEleDef::lstEleCat_MouseMove()
{
    if (!m_dragging)
        return;
    const int pos = lstEleCat->currentRow();
    // A press beside every entry has nothing to carry.
    if (pos != m_dragPos && pos >= 0 && m_dragPos >= 0 && m_dragPos < lstEleCat->count()) {
        QListWidgetItem* item = lstEleCat->takeItem(m_dragPos);
        item->setText(m_dragText);
        item->setData(Qt::UserRole, m_dragId);
        lstEleCat->insertItem(pos, item);
        lstEleCat->setCurrentRow(pos);
    }
    // The carried entry's new row becomes the origin for the next move.
    m_dragPos = lstEleCat->currentRow();
    if (QListWidgetItem* item = lstEleCat->currentItem()) {
        m_dragText = item->text();
        m_dragId = item->data(Qt::UserRole).toInt();
    }
}

// Only ends the drag; the new order is written when the window closes, by QueryUnload.
void frmEleDef::lstEleCat_MouseUp() { m_dragging = false; }

bool frmEleDef::QueryUnload()
{
    // Only an element editor shows the order; another editor's hidden copy, read when it
    // opened, would put back an order changed since. Written before the unload goes on, so
    // Cancel to a question about it keeps the window.
    if (elementMode()) {
        try {
            // False keeps the window open; DBSetCategoryOrder returns false only when the save was
            // cancelled.
            return DBSetCategoryOrder();
        } catch (const std::exception& e) {
            // A failed write is logged and the window still closes (true below).
            LogError(QStringLiteral("Error: Unable to save the order of the element categories."), objectName(), e);
        }
    }
    return true;
}

// Counterpart of RestoreFormPosition in Form_Load.
void frmEleDef::FormUnload() { SaveFormPosition(this); }

// A name (or an element's category) changed for the selected entry and not yet applied with
// Update is an edit in progress. The box also takes the names Add takes, and keeps them after
// Add and Remove: a name another entry has is not a pending change of the selected one.
bool frmEleDef::elementEdited()
{
    // Nothing selected means nothing to update, whatever the box holds.
    QListWidgetItem* item = lstEle->currentItem();
    if (!item || !item->isSelected())
        return false;
    // Judged as Update judges it: against what the fields showed when the entry was chosen.
    if (item->data(Qt::UserRole).toInt() != m_shownItemId)
        return false;
    const QString name = txtName->text();
    if (m_shownItem.changed(m_nameField, name)) {
        // Example: the list holds "Deck" and "Joint", with "Joint" selected. Typing "deck" matches
        // another entry ignoring case, so it counts as a name meant for Add, not a pending rename.
        for (int i = 0; i < lstEle->count(); ++i)
            if (lstEle->item(i) != item && lstEle->item(i)->text().compare(name, Qt::CaseInsensitive) == 0)
                return false;
        return true;
    }
    // The name is unchanged, so only a different chosen category counts; no chosen category is no
    // edit.
    if (!elementMode() || cboEleCat->currentIndex() < 0)
        return false;
    return m_shownItem.changed(QStringLiteral("ElementCategory"), cboEleCat->currentData());
}

bool frmEleDef::categoryEdited() const
{
    QListWidgetItem* item = lstEleCat->currentItem();
    // The category half is visible only in element mode, so only there can it hold an edit.
    return elementMode() && item && item->isSelected()
           && m_shownCats.changed(QString::number(item->data(Qt::UserRole).toInt()), txtEleCatName->text());
}

// True lets the close go on. False keeps the window: on a cancelled question, an update that did
// not take, or an error.
bool frmEleDef::SettleEditBeforeClose()
{
    try {
        const bool element = elementEdited();
        const bool category = categoryEdited();
        if (!element && !category)
            return true;
        // The question names the entry Yes updates, so a name meant for Add is not taken for a rename.
        const QString what = element ? QStringLiteral("changes typed for the %1 \"%2\"")
                                           .arg(m_caption.toLower(), lstEle->currentItem()->text())
                                     : QStringLiteral("changes typed for the element category \"%1\"")
                                           .arg(lstEleCat->currentItem()->text());
        switch (AskToSaveEdit(what)) {
        case MsgAnswer::No:
            return true;
        case MsgAnswer::Yes:
            break;
        // Any answer other than Yes or No keeps the window open.
        default:
            return false;
        }
        // Update as its button would; the window stays open when an update did not take.
        if (element) {
            cmdUpdate_Click();
            // Still differing from its baseline means the update was cancelled, refused or failed.
            if (elementEdited())
                return false;
        }
        // Evaluated again after the element update, since that update may have reloaded the
        // category list and its baseline.
        if (categoryEdited()) {
            cmdUpdateCat_Click();
            if (categoryEdited())
                return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error: Unable to update item."), objectName(), e);
        return false;
    }
}

// Runs the About window modally.
void frmEleDef::showAbout() { (new frmAbout(this))->exec(); }

// ---------------------------------------------------------------- data access

bool frmEleDef::DbRemoveLookupData(qint32 id, const QString& table, const QString& idField)
{
    // Any other table is refused quietly; lookupOf below still throws for a wrong id column.
    if (!same(table, kElements.table) && !same(table, kExpCats.table))
        return false;
    const Lookup* l = &lookupOf(table, idField);
    const bool element = l == &kElements;
    // Whether any row in the given table and column carries this key; both names are fixed
    // literals at every call.
    const auto any = [id](const char* table, const char* column) {
        return !gConn
                    .query(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? LIMIT 1")
                               .arg(QLatin1String(table), QLatin1String(column)),
                           {id})
                    .isEmpty();
    };
    // The rows the user agreed to delete with the entry.
    bool ratings = false;
    bool pictures = false;
    bool expenditures = false;
    bool sure = false;
    // Each question is asked once (tracked by the flags). The transaction then checks again, and
    // loops back only when dependent rows appeared since; the earlier answers are kept. Example:
    // no ratings when asked, another user adds one, unasked is true, and the ratings question
    // comes next without a second general confirmation.
    for (;;) {
        if (element) {
            if (!ratings && any("Ratings", "ElementID")) {
                if (MsgBox(QStringLiteral("Ratings data exists for this element.  Removing this element will remove "
                                          "all ratings associated with the element.  \nAre you sure you want to "
                                          "delete it?"),
                           MsgButtons::YesNo, MsgIcon::Warning, QStringLiteral("Delete Element")) == MsgAnswer::No)
                    return false;
                ratings = true;
            }
            if (!pictures && any("ImagePaths", "ElementID")) {
                if (MsgBox(QStringLiteral("Field sketches and photographs exist for this element.  Are you sure you "
                                          "want to delete the element?"),
                           MsgButtons::YesNo, MsgIcon::Question, QStringLiteral("Delete Element")) == MsgAnswer::No)
                    return false;
                pictures = true;
            }
        } else if (!expenditures && any("Expenditures", "CategoryID")) {
            if (MsgBox(QStringLiteral("Expenditure data exists for this element.  Removing this element will remove "
                                      "all expenditures associated with the element.  \nAre you sure you want to "
                                      "delete it?"),
                       MsgButtons::YesNo, MsgIcon::Warning, QStringLiteral("Delete Element")) == MsgAnswer::No)
                return false;
            expenditures = true;
        }
        if (!sure) {
            if (MsgBox(QStringLiteral("Are you sure you want to delete this item?"), MsgButtons::YesNo, MsgIcon::None,
                       QStringLiteral("Delete")) == MsgAnswer::No)
                return false;
            sure = true;
        }

        // The answers are in: the entry and its rows go together or not at all. Rows another
        // user saved since the questions are not deleted unasked: their question comes first.
        // Posted rows, pictures and clips stay; NextElementID never gives their key out again.
        TxGuard tx;
        // Looks again, inside the transaction, for dependent rows whose question was never asked.
        const bool unasked = element ? (!ratings && any("Ratings", "ElementID")) ||
                                           (!pictures && any("ImagePaths", "ElementID"))
                                     : !expenditures && any("Expenditures", "CategoryID");
        if (unasked)
            continue;  // rolled back with the guard
        // The entry the user was shown: one another user renamed meanwhile stays, and one removed
        // meanwhile has nothing left to remove.
        const RowSet now =
            gConn.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(l->nameField, l->table, l->idField), {id});
        const QString shown = m_readItems.value(id).name.toString();
        // The name is compared with what was read when the list was loaded or the entry clicked; a
        // rename or a removal since leaves the entry in place.
        if (now.isEmpty() || !SameValue(now.value(0, 0), m_readItems.value(id).name)) {
            // Ends the transaction, which wrote nothing, before the modal message.
            tx.commit();
            const bool gone = now.isEmpty();
            MsgBox(QStringLiteral("The %1 %2 was %3 after you opened it (by another user or a synchronisation); %4")
                       .arg(m_caption.toLower(), shown, gone ? QStringLiteral("removed") : QStringLiteral("changed"),
                            gone ? QStringLiteral("it is gone.") : QStringLiteral("it was not removed.")),
                   MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Delete"));
            reloadLists(false);
            return false;
        }
        // The entry and its dependent rows are deleted inside the same transaction; PanelElements
        // rows go without a question of their own.
        gConn.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(l->table, l->idField), {id});
        if (element) {
            gConn.exec(QStringLiteral("DELETE FROM PanelElements WHERE ElementID = ?"), {id});
            gConn.exec(QStringLiteral("DELETE FROM ImagePaths WHERE ElementID = ?"), {id});
            gConn.exec(QStringLiteral("DELETE FROM Ratings WHERE ElementID = ?"), {id});
        } else {
            gConn.exec(QStringLiteral("DELETE FROM Expenditures WHERE CategoryID = ?"), {id});
        }
        tx.commit();
        return true;
    }
}

qint32 frmEleDef::NextElementID()
{
    QStringList parts;
    for (const char* table : kElementTables)
        parts << QStringLiteral("SELECT MAX(ElementID) AS m FROM %1").arg(QLatin1String(table));
    // Example: if the tables' maxima are 12, null and 40, MAX over them is 40 and the next key is
    // 41. When every table is empty the result is null and the first key is 0.
    const QVariant greatest =
        gConn.scalar(QStringLiteral("SELECT MAX(m) FROM (") + parts.join(QStringLiteral(" UNION ALL ")) +
                     QStringLiteral(")"));
    if (greatest.isNull())
        return 0;
    const qint64 next = greatest.toLongLong() + 1;
    // Computed in 64 bits so the check itself cannot overflow; a greatest key of 2147483647 raises
    // DbError.
    if (next > std::numeric_limits<qint32>::max())
        throw DbError(6, QStringLiteral("Overflow: no element key is left above %1.").arg(greatest.toLongLong()));
    return qint32(next);
}

qint32 frmEleDef::DbAddLookup(const QString& table, const QString& idField, const QString& nameField,
                              const QString& name, qint32 categoryId)
{
    // Thrown for any list other than elements; cmdAdd_Click logs it.
    requireLookup(kElements, table, idField, nameField);
    qint32 id = -1;
    RowWrite add;
    add.kind = RowWrite::Kind::Add;
    add.what = QStringLiteral("The element ") + name;
    // Captures id by reference. When the name already exists the write returns early and id stays
    // -1; otherwise id takes the next key, checked over every element table.
    add.write = [&] {
        if (!gConn.query(QStringLiteral("SELECT ElementName FROM AvailableElements"))
                 .filtered(QStringLiteral("ElementName"), name)
                 .isEmpty())
            return;
        id = NextElementID();
        gConn.exec(QStringLiteral("INSERT INTO AvailableElements (ElementID, ElementName, ElementCategory) "
                                  "VALUES (?, ?, ?)"),
                   {id, name, categoryId});
    };
    // Never an element of a category another user removed meanwhile.
    const NeededRow category{QStringLiteral("ElementCategory"),
                             {{QStringLiteral("EleCategoryID"), categoryId}},
                             QStringLiteral("The element category ") + m_readCats.value(categoryId).name.toString()};
    // The NeededRow makes the save depend on the category row still existing; when it does not,
    // kAddFailed tells cmdAdd_Click to reload.
    return SaveRows({add}, {category}).saved() ? id : kAddFailed;
}

qint32 frmEleDef::DbAddExpLookup(const QString& table, const QString& nameField, const QString& name)
{
    try {
        // The id column is passed empty, so it is not checked.
        requireLookup(kExpCats, table, QString(), nameField);
        // The check and the insert together: another user's add of the name comes first or after.
        TxGuard tx;
        if (!gConn.query(QStringLiteral("SELECT Category FROM ExpenditureCats"))
                 .filtered(QStringLiteral("Category"), name)
                 .isEmpty())
            return -1;
        const qint32 id =
            qint32(gConn.insertAutoNumber(QStringLiteral("ExpenditureCats"), {{QStringLiteral("Category"), name}}));
        tx.commit();
        return id;
    } catch (const KrvError& e) {
        // Database errors are shown here, so cmdAdd_Click only has to tell the outcomes apart.
        MsgBox(WithReason(e.description(), FailureReason(e)), MsgButtons::Ok, MsgIcon::Critical,
               QStringLiteral("Add Expenditure Lookup"));
        return kAddFailed;
    }
}

bool frmEleDef::DBAddElementCategory(const QString& name)
{
    // The duplicate check, the sort value and the insert run in one transaction.
    TxGuard tx;
    if (!gConn.query(QStringLiteral("SELECT EleCategoryName FROM ElementCategory"))
             .filtered(QStringLiteral("EleCategoryName"), name)
             .isEmpty())
        return false;
    const QVariant curMax = gConn.scalar(QStringLiteral("SELECT MAX(EleCategorySort) FROM ElementCategory"));
    // Example: stored sorts 1, 2 and 5 give 6; an empty table gives 1.
    const qint64 sort = curMax.isNull() ? 1 : curMax.toLongLong() + 1;
    gConn.exec(QStringLiteral("INSERT INTO ElementCategory (EleCategoryName, EleCategorySort) VALUES (?, ?)"),
               {name, sort});
    tx.commit();
    return true;
}

qint32 frmEleDef::DBGetCategoryID(const QString& name)
{
    // Names may repeat after a rename; ordered by key, so row 0 is the lowest key among the
    // matches.
    const RowSet rs =
        gConn.query(QStringLiteral("SELECT EleCategoryID, EleCategoryName FROM ElementCategory ORDER BY EleCategoryID"))
            .filtered(QStringLiteral("EleCategoryName"), name);
    return rs.toInt(0, QStringLiteral("EleCategoryID"));
}

bool frmEleDef::DBExistingCat(qint32 categoryId)
{
    // Stops at the first element using the category.
    return !gConn.query(QStringLiteral("SELECT 1 FROM AvailableElements WHERE ElementCategory = ? LIMIT 1"),
                        {categoryId})
                .isEmpty();
}

SaveOutcome frmEleDef::DBUpdateElementCategory(qint32 categoryId, const QString& name)
{
    // An id missing from m_readCats yields default values here.
    const ReadCategory read = m_readCats.value(categoryId);
    // A name given back as the list showed it is no rename.
    if (!m_shownCats.changed(QString::number(categoryId), name))
        return {};
    RowWrite w;
    // The name as read goes with the write, so SaveRows can tell whether the stored name changed
    // meanwhile.
    w.loaded = {QStringLiteral("ElementCategory"),
                {{QStringLiteral("EleCategoryID"), categoryId}},
                {{QStringLiteral("EleCategoryName"), read.name}}};
    w.what = QStringLiteral("The element category ") + read.name.toString();
    w.columns = {{QStringLiteral("EleCategoryName"), name, QStringLiteral("The name of the element category ") + read.name.toString(), {}}};
    return SaveRows({w});
}

bool frmEleDef::DBRemoveElementCategory(qint32 categoryId)
{
    // The check and the delete share one transaction, so no element can be added to the category
    // between them.
    TxGuard tx;
    if (DBExistingCat(categoryId))
        return false;
    gConn.exec(QStringLiteral("DELETE FROM ElementCategory WHERE EleCategoryID = ?"), {categoryId});
    tx.commit();
    return true;
}

SaveOutcome frmEleDef::DbUpdateExp(const QString& table, const QString& idField, const QString& nameField,
                                   const QString& newName, qint32 id)
{
    requireLookup(kExpCats, table, idField, nameField);
    // An invalid category means updateItem never writes the category column.
    return updateItem(id, newName, QVariant());
}

SaveOutcome frmEleDef::DbUpdateElement(const QString& table, const QString& idField, const QString& nameField,
                                       const QString& name, qint32 id, qint32 categoryId)
{
    requireLookup(kElements, table, idField, nameField);
    return updateItem(id, name, categoryId);
}

// Writes only the columns that differ from the shown baseline, each with the value it was loaded
// with. In element mode a changed category also requires its category row to exist.
SaveOutcome frmEleDef::updateItem(qint32 id, const QString& name, const QVariant& categoryId)
{
    // Only a field that shows something else than when the entry was chosen: a rename leaves a
    // category another user set since, and the reverse; a name stored otherwise than the box
    // shows it is not written back untouched.
    const ReadItem read = m_readItems.value(id);
    const auto edited = [&](const QString& field, const QVariant& shownNow) {
        // False whenever id is not the entry whose baseline is recorded, so no column is written
        // for it.
        return id == m_shownItemId && m_shownItem.changed(field, shownNow);
    };
    ColumnValues was;
    ColumnValues now;
    QVector<NeededRow> needs;
    if (edited(m_nameField, name)) {
        was << qMakePair(m_nameField, m_shownItem.loaded(m_nameField));
        now << qMakePair(m_nameField, QVariant(name));
    }
    if (categoryId.isValid() && edited(QStringLiteral("ElementCategory"), categoryId)) {
        was << qMakePair(QStringLiteral("ElementCategory"), m_shownItem.loaded(QStringLiteral("ElementCategory")));
        now << qMakePair(QStringLiteral("ElementCategory"), categoryId);
        needs << NeededRow{QStringLiteral("ElementCategory"),
                           {{QStringLiteral("EleCategoryID"), categoryId}},
                           QStringLiteral("The element category ") + m_readCats.value(categoryId.toInt()).name.toString()};
    }
    // Nothing differs, so an empty outcome is returned without touching the database.
    if (now.isEmpty())
        return {};
    RowWrite w;
    // By key: names are not unique once renamed, and a rename by name would rename all.
    w.loaded = {m_table, {{m_idField, id}}, was};
    w.needs = needs;
    w.what = QStringLiteral("The %1 %2").arg(m_caption.toLower(), read.name.toString());
    for (const auto& [column, value] : now) {
        const bool isName = column == m_nameField;
        ColumnEdit edit{column, value, QStringLiteral("The %1 of the %2 %3").arg(isName ? QStringLiteral("name") : QStringLiteral("category"), m_caption.toLower(), read.name.toString()), {}};
        if (!isName)
            edit.show = [](const QVariant& v) {
                // Turns a category key into its stored name, so messages about the category column
                // show a name rather than a number.
                return gConn.scalar(QStringLiteral("SELECT EleCategoryName FROM ElementCategory WHERE EleCategoryID = ?"), {v})
                    .toString();
            };
        w.columns << edit;
    }
    const SaveOutcome out = SaveRows({w});
    // The cache takes the new values only when they were saved as given; otherwise lstEle_Click or
    // a reload rereads them.
    if (out.saved() && !out.showStored()) {
        ReadItem& stored = m_readItems[id];
        for (const auto& [column, value] : now)
            (column == m_nameField ? stored.name : stored.category) = value;
    }
    return out;
}

RowSet frmEleDef::DbGetLookupData(const QString& table, const QString& idField, const QString& nameField)
{
    const Lookup& l = lookupOf(table, idField, nameField);
    // Ordered by key; cmdAdd_Click relies on this when it appends a new element at the end.
    return gConn.query(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1").arg(l.idField, l.nameField, l.table));
}

RowSet frmEleDef::DBGetEleCats()
{
    // Ties in the sort value fall back to the key, the same order DBSetCategoryOrder assumes when
    // it breaks ties.
    return gConn.query(QStringLiteral("SELECT * FROM ElementCategory ORDER BY EleCategorySort, EleCategoryID"));
}

bool frmEleDef::DBSetCategoryOrder()
{
    const int n = lstEleCat->count();
    bool moved = false;
    // Compares the list's order with the read order, position by position.
    for (int p = 0; p < n && p < m_readCatOrder.size(); ++p)
        moved = moved || lstEleCat->item(p)->data(Qt::UserRole).toInt() != m_readCatOrder[p];
    // No drag means nothing to write. A count that differs from the read order is also left
    // unwritten.
    if (!moved || n != m_readCatOrder.size())
        return true;
    // Each place keeps the sort value it had as read (made rising where read values tie); a
    // category the user moved takes the value of its new place. Categories that kept their
    // place are not written, so another user's reorder of them stays.
    QVector<qint64> place(n);
    // Example: read sorts 1, 1 and 3 give places 1, 2 and 3, because the tie is raised.
    for (int p = 0; p < n; ++p) {
        place[p] = m_readCats.value(m_readCatOrder[p]).sort.toLongLong();
        if (p > 0 && place[p] <= place[p - 1])
            place[p] = place[p - 1] + 1;
    }
    QVector<RowWrite> writes;
    for (int p = 0; p < n; ++p) {
        const qint32 id = lstEleCat->item(p)->data(Qt::UserRole).toInt();
        const ReadCategory read = m_readCats.value(id);
        // Example: read A=1, B=2, C=3, dragged to B, A, C. B (2, now at place 1) and A (1, now at
        // place 2) are written; C keeps 3 and is skipped. A null read sort is always written.
        if (!read.sort.isNull() && read.sort.toLongLong() == place[p])
            continue;
        RowWrite w;
        w.loaded = {QStringLiteral("ElementCategory"),
                    {{QStringLiteral("EleCategoryID"), id}},
                    {{QStringLiteral("EleCategorySort"), read.sort}}};
        w.what = QStringLiteral("The element category ") + read.name.toString();
        // A place as the list shows it: counted from 1.
        w.columns = {{QStringLiteral("EleCategorySort"), place[p],
                      QStringLiteral("The place of the element category ") + read.name.toString(),
                      [p, mine = place[p]](const QVariant& v) {
                          // Shows the stored value as a place: this window's own value gives its
                          // row number. Another value is ranked, so if another user stored 7 and
                          // three categories sort below 7, the place shown is 4.
                          if (v.toLongLong() == mine)
                              return QString::number(p + 1);
                          return QString::number(
                              gConn.scalar(QStringLiteral("SELECT count(*) FROM ElementCategory WHERE EleCategorySort < ?"), {v})
                                  .toInt() + 1);
                      }}};
        writes << w;
    }
    // Only Cancelled keeps the window open; any other outcome lets it close.
    return SaveRows(writes).result != SaveOutcome::Result::Cancelled;
}
