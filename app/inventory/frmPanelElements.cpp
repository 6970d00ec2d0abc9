/*
 * Assigns catalogue elements to the panels of one tunnel, drawn as outlines over the tunnel
 * picture. The constructor builds the widgets in twips. LoadForm checks that the tunnel has panels
 * and a picture, draws the outlines and fills the catalogue. Picking panels on the map, or with
 * Select All Panels, fills lstPanels; selectFirstPanel then runs lstPanels_Click, which makes that
 * panel current in m_panelId and lists its elements. Add writes every picked element to every
 * listed panel in one SaveRows call, while Remove works on the current panel only. m_settingPanels
 * mutes the list's selection signal while the code changes the list itself.
 */
#include "frmPanelElements.h"

#include "clicklabel.h"
#include "db.h"
#include "dbcascades.h"
#include "dbsystem.h"
#include "frmAbout.h"
#include "globals.h"
#include "helpers.h"
#include "lookups.h"
#include "mapwindows.h"
#include "modkrv.h"
#include "prompt.h"
#include "regularfiles.h"
#include "settings.h"
#include "uihelpers.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

namespace {
// The form's name, passed to the base class, to UnloadOtherInstances and to every logged error.
const QString kForm = QStringLiteral("frmPanelElements");

// Creates a push button that its parent owns and names it; the caller places it.
QPushButton* button(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// With multi, each click toggles an item without Ctrl (MultiSelection); otherwise at most one item
// is selected.
QListWidget* list(QWidget* parent, const char* name, bool multi)
{
    auto* l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setSelectionMode(multi ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    return l;
}

QLabel* caption(QWidget* parent, const QString& text, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// The id rides in Qt::UserRole, so two items may show the same text; itemData reads it back, and
// an item without data reads as 0.
void addItem(QListWidget* list, const QString& text, qint32 data)
{
    auto* item = new QListWidgetItem(text, list);
    item->setData(Qt::UserRole, data);
}

qint32 itemData(const QListWidgetItem* item) { return item->data(Qt::UserRole).toInt(); }

void logError(const QString& message, const std::exception& e) { LogFormError(message, kForm, e); }

// Geometry of the design, in twips.
constexpr int kDataHeight = 3420;
// Width of fra1, which Arrange centres in the data area; with 2700 added it also sets the window's
// minimum width.
constexpr int kFrameWidth = 11900;
constexpr int kListWidth = 3000;
constexpr int kCloseWidth = 1200;
constexpr int kButtonHeight = 420;

}  // namespace

frmPanelElements::frmPanelElements(QWidget* parent) : KrvForm<QWidget>(kForm, parent)
{
    setWindowTitle(QStringLiteral("Panel Element Definition"));

    // MakeMap runs before fraData exists, so its call to Arrange returns at once; the first full
    // layout comes from a later resizeEvent.
    MakeMap();

    fraData = new QWidget(this);
    fraData->setObjectName(QStringLiteral("fraData"));
    fra1 = new QGroupBox(QStringLiteral("Define Panel Elements"), fraData);
    fra1->setObjectName(QStringLiteral("fra1"));

    caption(fra1, QStringLiteral("Panel Name:"), "Label4")->setGeometry(TwipRect(240, 300, 1200, 300));
    lblPanelName = caption(fra1, QString(), "lblPanelName");
    lblPanelName->setGeometry(TwipRect(1440, 300, 6000, 300));
    QFont bold = lblPanelName->font();
    bold.setBold(true);
    lblPanelName->setFont(bold);

    // Three lists side by side; Add sits between the catalogue and the panel's elements.
    const int listTop = 900;
    const int listHeight = 1740;
    const int addWidth = 1800;
    // Worked positions: x1 = 200, x2 = 200 + 3000 + 200 = 3400, xAdd = 3400 + 3000 + 150 = 6550,
    // x3 = 6550 + 1800 + 150 = 8500, so the third list ends at 11500, inside the 11900 frame.
    const int x1 = 200, x2 = x1 + kListWidth + 200, xAdd = x2 + kListWidth + 150, x3 = xAdd + addWidth + 150;
    caption(fra1, QStringLiteral("Selected Panels"), "Label1")->setGeometry(TwipRect(x1, 620, kListWidth, 260));
    caption(fra1, QStringLiteral("Panel Elements"), "Label2")->setGeometry(TwipRect(x2, 620, kListWidth, 260));
    caption(fra1, QStringLiteral("Available Elements"), "Label3")->setGeometry(TwipRect(x3, 620, kListWidth, 260));
    lstPanels = list(fra1, "lstPanels", false);
    lstEle = list(fra1, "lstEle", true);
    lstAvailEle = list(fra1, "lstAvailEle", true);
    lstPanels->setGeometry(TwipRect(x1, listTop, kListWidth, listHeight));
    lstEle->setGeometry(TwipRect(x2, listTop, kListWidth, listHeight));
    lstAvailEle->setGeometry(TwipRect(x3, listTop, kListWidth, listHeight));

    // 900 + 1740 + 60 = 2700; the buttons end at 3120, within the frame's height of kDataHeight -
    // 60 = 3360.
    const int buttonTop = listTop + listHeight + 60;
    cmdSelectAllPanels = button(fra1, QStringLiteral("Select All Panels"), "cmdSelectAllPanels");
    cmdSelectAllPanels->setGeometry(TwipRect(x1, buttonTop, kListWidth, kButtonHeight));
    cmdRemove = button(fra1, QStringLiteral("Remove Element(s)"), "cmdRemove");
    cmdRemove->setGeometry(TwipRect(x2, buttonTop, kListWidth, kButtonHeight));
    cmdAdd = button(fra1, QStringLiteral("Add Element(s)"), "cmdAdd");
    // Centred on the lists: 900 + (1740 - 420) / 2 = 1560.
    cmdAdd->setGeometry(TwipRect(xAdd, listTop + (listHeight - kButtonHeight) / 2, addWidth, kButtonHeight));
    cmdSelectAllEle = button(fra1, QStringLiteral("Select All Elements"), "cmdSelectAllEle");
    cmdSelectAllEle->setGeometry(TwipRect(x3, buttonTop, kListWidth, kButtonHeight));

    cmdClose = button(fraData, QStringLiteral("Close"), "cmdClose");

    AddLogo(fraData, 180, "Label5", Image1, Label5);

    mnuPopUp = new QMenu(QStringLiteral("PopUp"), this);
    mnuPopUp->setObjectName(QStringLiteral("mnuPopUp"));
    // The actions are kept in members for the connects below; LoadForm also unchecks mnuPan.
    const PanZoomItems panZoom = AddPanZoomItems(mnuPopUp);
    mnuPan = panZoom.pan;
    mnuZoom = panZoom.zoom;
    mnuZoom50 = panZoom.zoom50;
    mnuZoom100 = panZoom.zoom100;
    mnuZoom150 = panZoom.zoom150;
    mnuZoom200 = panZoom.zoom200;
    mnuBorderWidth = MenuItem(mnuPopUp, QStringLiteral("Set Border Width"), "mnuBorderWidth");
    mnuBorderColor = MenuItem(mnuPopUp, QStringLiteral("Set Border Color"), "mnuBorderColor");

    // While the code fills or selects in lstPanels, each step would fire this signal; the guard
    // mutes it, and the code then calls lstPanels_Click once itself.
    connect(lstPanels, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_settingPanels)
            lstPanels_Click();
    });
    connect(cmdAdd, &QPushButton::clicked, this, &frmPanelElements::cmdAdd_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmPanelElements::cmdRemove_Click);
    connect(cmdSelectAllEle, &QPushButton::clicked, this, &frmPanelElements::cmdSelectAllEle_Click);
    connect(cmdSelectAllPanels, &QPushButton::clicked, this, &frmPanelElements::cmdSelectAllPanels_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmPanelElements::cmdClose_Click);
    connect(mnuBorderWidth, &QAction::triggered, this, &frmPanelElements::mnuBorderWidth_Click);
    connect(mnuBorderColor, &QAction::triggered, this, &frmPanelElements::mnuBorderColor_Click);
    connect(mnuPan, &QAction::triggered, this, &frmPanelElements::mnuPan_Click);
    connect(mnuZoom50, &QAction::triggered, this, [this] { zoomTo(50); });
    connect(mnuZoom100, &QAction::triggered, this, [this] { zoomTo(100); });
    connect(mnuZoom150, &QAction::triggered, this, [this] { zoomTo(150); });
    connect(mnuZoom200, &QAction::triggered, this, [this] { zoomTo(200); });
    connect(Image1, &ClickLabel::clicked, this, &frmPanelElements::showAbout);
    connect(Label5, &ClickLabel::clicked, this, &frmPanelElements::showAbout);

    // 11900 + 2700 = 14600 by 3420 + 2400 = 5820 twips, converted to pixels.
    setMinimumSize(TwipsToPixels(kFrameWidth + 2700), TwipsToPixels(kDataHeight + 2400));
    // A failure here is only logged; the window stays built and can still be loaded.
    try {
        // Whole with its title bar and a desktop's panel on a 1366 x 768 screen.
        resize(1000, 690);
        RestoreFormPosition(this);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading Element Definition screen."), e);
    }
}

// ---------------------------------------------------------------- opening

// A fresh map control: a window loaded again shows nothing of the tunnel it showed before
// (the control can drop its polygons but not its picture).
void frmPanelElements::MakeMap()
{
    // Handed the present control, which is nullptr on the constructor's call; the new one takes
    // its place in ZVMap1.
    ZVMap1 = NewTunnelPictureMap(this, ZVMap1);
    // Out-arguments of the control's events are read back when the slot returns.
    connect(ZVMap1, &ZVMap::MouseDown, this, &frmPanelElements::ZVMap1_MouseDown, Qt::DirectConnection);
    // Direct as well, so the list and m_panelId are updated before the control carries on.
    connect(ZVMap1, &ZVMap::PolyHit, this, &frmPanelElements::ZVMap1_PolyHit, Qt::DirectConnection);
    ZVMap1->show();
    // Places the new control; this returns early until fraData exists.
    Arrange();
}

void frmPanelElements::LoadForm(qint32 tunnelId)
{
    try {
        // One window at a time, each with a map of its own tunnel's panels only.
        UnloadOtherInstances(this, kForm);

        // Read to check that the tunnel has a panel and to make its first panel current, so
        // m_panelId names a real panel before any is picked.
        const RowSet panels = DbGetPanels(tunnelId);
        if (panels.isEmpty()) {
            MsgBox(QStringLiteral("You must first add at least 1 panel\nbefore you can define any elements."),
                   MsgButtons::Ok, MsgIcon::Warning, QStringLiteral("Define Elements"));
            // Unloaded without ever being shown; the caller does not show it either.
            Unload();
            return;
        }
        // Loaded again (the opener kept this window): no outline of the last tunnel stays.
        if (m_loaded) {
            MakeMap();
            // The new control starts afresh, so the menu's check mark is cleared to match.
            mnuPan->setChecked(false);
        }
        m_loaded = true;
        m_tunnelId = tunnelId;
        SetFormTunnel(this, tunnelId);
        // Cleared so no earlier tunnel's name is reused; ShowTunnelInTitle gets it for this
        // tunnel, and the border colour command passes it on later.
        m_tunnelName.clear();
        ShowTunnelInTitle(this, QStringLiteral("Panel Element Definition - "), tunnelId, m_tunnelName);
        m_panelId = panels.toInt(0, QStringLiteral("PanelID"));
        LoadTunnelImage();
        // LoadTunnelImage reports a missing picture through this global; it is set back to true so
        // the next load starts from found.
        if (!gPictureFound) {
            gPictureFound = true;
            Unload();
            return;
        }
        LoadPanels();
        FillAvailableElements();
        // Nothing is picked at opening: the list, the elements and the name are emptied, although
        // m_panelId already holds the first panel.
        m_settingPanels = true;
        lstPanels->clear();
        m_settingPanels = false;
        lstEle->clear();
        lblPanelName->clear();
        show();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading Element Definitions screen."), e);
        // Not left loaded and unseen.
        Unload();
    }
}

void frmPanelElements::LoadTunnelImage()
{
    try {
        const QString picture = DbGetTunnelPicture(m_tunnelId);
        const QString folder = GetTunnelFolder(m_tunnelId);
        // The two are joined directly, so GetTunnelFolder's result has to end with a separator.
        const QString path = folder + picture;
        // Without a picture name the path is the folder, which counts as found when it
        // holds any file.
        const bool found = picture.isEmpty() ? !RegularFileNames(folder, {}).isEmpty()
                                             : IsRegularFile(path);
        if (!found) {
            MsgBox(QStringLiteral("Image not found: ") + path, MsgButtons::Ok, MsgIcon::Warning,
                   QStringLiteral("Image not Found"));
            // LoadForm reads this after the call and unloads the window.
            gPictureFound = false;
            return;
        }
        // The border is the tunnel's, with a picture or not: its colour may be set either way.
        m_border.clear();
        ShowTunnelBorder(ZVMap1, m_tunnelId, m_border);
        // Without a picture name only the border is drawn; setImage is not called.
        if (picture.isEmpty())
            return;
        ZVMap1->setImage(path);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading image."), e);
    }
}

void frmPanelElements::LoadPanels()
{
    try {
        // Each outline is drawn under its PanelID, the id that PolyHit reports and that
        // HighlightPoly and Delete take.
        const RowSet panels = DbGetPanels(m_tunnelId);
        for (int i = 0; i < panels.count(); ++i)
            ShowPanelOutline(ZVMap1, panels.toInt(i, QStringLiteral("PanelID")));
        // Turns on the polygons once all of them are drawn.
        ZVMap1->setPVisible(true);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading panels."), e);
    }
}

void frmPanelElements::FillAvailableElements()
{
    try {
        // Cleared first, so a refill after Add lists nothing twice.
        lstAvailEle->clear();
        const RowSet rs = DbGetAvailableElements();
        for (int i = 0; i < rs.count(); ++i)
            addItem(lstAvailEle, rs.value(i, QStringLiteral("ElementName")).toString(),
                    rs.toInt(i, QStringLiteral("ElementID")));
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading defined elements ."), e);
    }
}

void frmPanelElements::ShowPanelElements()
{
    try {
        lstEle->clear();
        // Fills m_panelNum and m_panelName for the current panel; the title is then shown again
        // with the stored tunnel name.
        DbGetPanelInfo(m_panelId, m_panelNum, m_panelName);
        lblPanelName->setText(m_panelName);
        ShowTunnelInTitle(this, QStringLiteral("Panel Element Definition - "), m_tunnelId, m_tunnelName);
        const RowSet rs = DbGetPanelElements(m_panelId);
        for (int i = 0; i < rs.count(); ++i)
            addItem(lstEle, rs.value(i, QStringLiteral("ElementName")).toString(),
                    rs.toInt(i, QStringLiteral("ElementID")));
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading panel elements."), e);
    }
}

// ---------------------------------------------------------------- panels

// Selects the first listed panel and runs the list's click for it, as a click would.
void frmPanelElements::selectFirstPanel()
{
    // With an empty list no click runs, so lstEle and the name stay as they were; callers that
    // empty the list clear them themselves.
    if (lstPanels->count() == 0)
        return;
    m_settingPanels = true;
    // Both steps run under the guard, so the panel's elements load once, through the call below.
    lstPanels->setCurrentRow(0);
    lstPanels->item(0)->setSelected(true);
    m_settingPanels = false;
    lstPanels_Click();
}

void frmPanelElements::lstPanels_Click()
{
    try {
        const QList<QListWidgetItem*> selected = lstPanels->selectedItems();
        // After a clear or a removal nothing may be selected; then the current panel and lstEle
        // are left as they are.
        if (selected.isEmpty())
            return;
        // This id is the panel that Remove works on and the one whose elements lstEle shows.
        m_panelId = itemData(selected.first());
        ShowPanelElements();
        ZVMap1->HighlightPoly(m_panelId);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error selecting panel."), e);
    }
}

void frmPanelElements::ZVMap1_PolyHit(qint32 id, qint16 shift)
{
    try {
        // Set first, but both paths below end in selectFirstPanel, which sets it again to the
        // first listed panel.
        m_panelId = id;
        // A plain click replaces the picks: clicking panel 7 leaves lstPanels as [7], selected,
        // with its elements listed and its outline highlighted.
        if (shift != 2) {
            qint32 number = 0;
            QString name;
            DbGetPanelInfo(id, number, name);
            m_settingPanels = true;
            lstPanels->clear();
            addItem(lstPanels, name, id);
            m_settingPanels = false;
            selectFirstPanel();
            return;
        }
        // Ctrl+click adds the panel to the picked ones, or takes it out again.
        int found = -1;
        // Looks for the clicked id among the picks; the loop stops at the first match.
        for (int row = 0; row < lstPanels->count() && found < 0; ++row)
            if (itemData(lstPanels->item(row)) == id)
                found = row;
        // Appended, yet row 0 stays current: with picks [4], a Ctrl+click on 9 gives [4, 9], and
        // m_panelId goes from 9 back to 4.
        if (found < 0) {
            qint32 number = 0;
            QString name;
            DbGetPanelInfo(id, number, name);
            m_settingPanels = true;
            addItem(lstPanels, name, id);
            m_settingPanels = false;
            selectFirstPanel();
            return;
        }
        m_settingPanels = true;
        // takeItem detaches the item and delete frees it, under the guard so no click runs midway.
        delete lstPanels->takeItem(found);
        m_settingPanels = false;
        // selectFirstPanel does nothing for an empty list, so the old panel's elements and name
        // are cleared here.
        if (lstPanels->count() == 0) {
            lstEle->clear();
            lblPanelName->clear();
        }
        ZVMap1->Refresh();
        selectFirstPanel();
    } catch (const std::exception& e) {
        // Without this reset an exception could leave the guard set and mute every later click on
        // the list.
        m_settingPanels = false;
        logError(QStringLiteral("Error identifying panel."), e);
    }
}

void frmPanelElements::cmdSelectAllPanels_Click()
{
    try {
        m_settingPanels = true;
        lstPanels->clear();
        // Every panel of the tunnel, in stored order; the first then becomes current.
        const RowSet panels = DbGetPanels(m_tunnelId);
        for (int i = 0; i < panels.count(); ++i)
            addItem(lstPanels, panels.value(i, QStringLiteral("PanelName")).toString(),
                    panels.toInt(i, QStringLiteral("PanelID")));
        m_settingPanels = false;
        selectFirstPanel();
    } catch (const std::exception& e) {
        m_settingPanels = false;
        logError(QStringLiteral("Error: Unable to select all panels."), e);
    }
}

// ---------------------------------------------------------------- elements

void frmPanelElements::cmdSelectAllEle_Click()
{
    try {
        // lstAvailEle is a MultiSelection list, so each item is added to the selection.
        for (int row = 0; row < lstAvailEle->count(); ++row)
            lstAvailEle->item(row)->setSelected(true);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error: Unable to select all elements."), e);
    }
}

void frmPanelElements::cmdAdd_Click()
{
    // Restored if an exception follows, since the refresh below can move m_panelId.
    const qint32 current = m_panelId;
    try {
        // The selection counts, not the current row: Select All leaves no current row.
        if (lstAvailEle->selectedItems().isEmpty() || lstPanels->count() == 0)
            return;
        QList<QListWidgetItem*> elements;
        // Scanned by row, so the pairs go in list order rather than the order selectedItems
        // returns.
        for (int row = 0; row < lstAvailEle->count(); ++row)
            if (lstAvailEle->item(row)->isSelected())
                elements << lstAvailEle->item(row);
        // Every pair of the command in one transaction; a panel or element another user removed
        // meanwhile gets none, and the user is told.
        QVector<RowWrite> writes;
        // One write per element and panel pair: 2 elements and 3 picked panels give 6 writes, each
        // needing both of its rows to exist still.
        for (QListWidgetItem* element : elements) {
            const qint32 elementId = itemData(element);
            for (int row = 0; row < lstPanels->count(); ++row) {
                const qint32 panelId = itemData(lstPanels->item(row));
                const QString panel = lstPanels->item(row)->text();
                RowWrite w;
                w.kind = RowWrite::Kind::Add;
                w.what = QStringLiteral("The element %1 of panel %2").arg(element->text(), panel);
                w.needs = {{QStringLiteral("Panels"), {{QStringLiteral("PanelID"), panelId}},
                            QStringLiteral("The panel ") + panel},
                           {QStringLiteral("AvailableElements"), {{QStringLiteral("ElementID"), elementId}},
                            QStringLiteral("The element ") + element->text()}};
                // The ids are captured by value because the write runs later, inside SaveRows.
                w.write = [panelId, elementId] { DbAddPanelElement(panelId, elementId); };
                writes << w;
            }
        }
        SaveOutcome out;
        {
            // The wait cursor lasts only for SaveRows; the block ends it before the lists are
            // refreshed.
            WaitCursor wait;
            out = SaveRows(writes);
        }
        // Deselected before FillAvailableElements can clear lstAvailEle, which deletes these
        // items.
        for (QListWidgetItem* element : elements)
            element->setSelected(false);
        // When showStored is true the catalogue is read again and picked panels that are gone
        // leave the list and the map.
        if (out.showStored()) {
            FillAvailableElements();
            dropRemovedPanels();
        }
        lstEle->clear();
        if (lstPanels->count() == 0)
            return;
        // With nothing selected, for example after dropRemovedPanels moved m_panelId to the first
        // row, the current panel's elements are loaded directly.
        if (lstPanels->selectedItems().isEmpty())
            ShowPanelElements();
        else
            lstPanels_Click();
    } catch (const std::exception& e) {
        // Puts back the panel that was current when the command started.
        m_panelId = current;
        logError(QStringLiteral("Error: Unable to add element(s)."), e);
    }
}

void frmPanelElements::dropRemovedPanels()
{
    m_settingPanels = true;
    // Walks backwards, so takeItem never shifts a row not yet checked: with rows [3, 5, 8] and
    // panel 5 gone, row 2 stays, row 1 goes, then row 0 is checked.
    for (int row = lstPanels->count() - 1; row >= 0; --row) {
        const qint32 id = itemData(lstPanels->item(row));
        if (RowExists(QStringLiteral("Panels"), {{QStringLiteral("PanelID"), id}}))
            continue;
        delete lstPanels->takeItem(row);
        // Its outline leaves the map as well.
        ZVMap1->Delete(id);
    }
    m_settingPanels = false;
    // If the current panel is gone, its name is cleared and the first remaining pick becomes
    // current; with none left m_panelId keeps the removed id.
    if (!RowExists(QStringLiteral("Panels"), {{QStringLiteral("PanelID"), m_panelId}})) {
        lblPanelName->clear();
        if (lstPanels->count() > 0)
            m_panelId = itemData(lstPanels->item(0));
    }
}

void frmPanelElements::cmdRemove_Click()
{
    try {
        if (lstEle->selectedItems().isEmpty())
            return;
        // The wait cursor lasts to the end of the try block, whether or not an exception occurs.
        WaitCursor wait;
        // Each selected element of the current panel once, top to bottom: removed ones leave
        // the list, refused ones are deselected.
        int row = 0;
        // The row only advances when the item stays: after takeItem the next item moves up into
        // the same row. Rows A(selected), B, C(selected): A goes, B is skipped at row 0, C goes.
        while (row < lstEle->count()) {
            QListWidgetItem* item = lstEle->item(row);
            if (!item->isSelected()) {
                ++row;
                continue;
            }
            // A false answer means the removal was refused; that item stays in the list,
            // deselected.
            if (DbRemovePanelElement(m_panelId, itemData(item))) {
                delete lstEle->takeItem(row);
            } else {
                item->setSelected(false);
                ++row;
            }
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error: Unable to remove element(s)."), e);
    }
}

// ---------------------------------------------------------------- pop-up menu

void frmPanelElements::mnuBorderWidth_Click()
{
    // Applies to this map only; the tunnel's stored width is the set-up window's business.
    try {
        // Offers the control's present width; an empty answer leaves the map unchanged.
        if (const std::optional<qint16> width = AskBorderWidth(ZVMap1->DrawWidth()))
            ZVMap1->setDrawWidth(*width);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error modifying border width."), e);
    }
}

void frmPanelElements::mnuBorderColor_Click()
{
    // A cancelled dialog writes nothing. A colour the database refused is reported and not
    // shown.
    try {
        // m_border holds the colour as loaded, which the call compares against when it saves.
        ChangeTunnelBorderColour(ZVMap1, m_tunnelId, m_tunnelName, m_border);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error modifying border color."), e);
    }
}

void frmPanelElements::mnuPan_Click()
{
    try {
        // Pan follows the menu's check state, so the same item turns panning on and off.
        ZVMap1->Pan(mnuPan->isChecked());
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error setting pan."), e);
    }
}

void frmPanelElements::zoomTo(qint16 percent)
{
    try {
        ZVMap1->Zoom(percent);
    } catch (const std::exception& e) {
        // For example "Error zooming map to 150%".
        logError(QStringLiteral("Error zooming map to %1%").arg(percent), e);
    }
}

void frmPanelElements::showAbout()
{
    (new frmAbout(this))->exec();
}

void frmPanelElements::ZVMap1_MouseDown(qint16 button, qint16, float, float)
{
    // Any other button is ignored here; the menu opens where the pointer is.
    if (button == 2)
        mnuPopUp->popup(QCursor::pos());
}

// ---------------------------------------------------------------- closing and layout

void frmPanelElements::cmdClose_Click()
{
    try {
        Unload();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error closing Panel Elements Screen."), e);
    }
}

void frmPanelElements::FormUnload()
{
    // Saved at unload and restored by the constructor's RestoreFormPosition.
    SaveFormPosition(this);
}

void frmPanelElements::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first; the map and the data area are then placed for the
    // new size.
    KrvForm<QWidget>::resizeEvent(event);
    Arrange();
}

void frmPanelElements::Arrange()
{
    // During construction MakeMap calls this before fraData exists.
    if (!ZVMap1 || !fraData)
        return;
    const int dataW = ArrangeMapAndData(this, ZVMap1, fraData, kDataHeight, 100, 5000);
    // Centres the frame in the data width, in twips: with dataW = 15000, x = (15000 - 11900) / 2 =
    // 1550.
    fra1->setGeometry(TwipRect((dataW - kFrameWidth) / 2, 0, kFrameWidth, kDataHeight - 60));
    // Close sits 40 twips from the right edge but never left of 5000: dataW = 15000 gives 15000 -
    // 1200 - 40 = 13760.
    cmdClose->setGeometry(
        TwipRect(VarMax(5000, dataW - kCloseWidth - 40), kDataHeight - kButtonHeight - 120, kCloseWidth, kButtonHeight));
}
