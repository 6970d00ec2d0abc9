/*
 * A Qt window that lets the user outline named panels over a tunnel's picture on a ZVMap control,
 * and stores them with the tunnel's picture and border settings. LoadForm builds a fresh map,
 * reads the tunnel and its panels, and records each loaded value in m_panels, m_panelNames and
 * m_shownTunnel. Each later save is checked against those records, so another user's change is
 * noticed instead of overwritten. Buttons and pop-up items only put the map into a mode. The map
 * reports the finished polygon, move or point edit through directly connected events, and those
 * handlers do the storing. m_newPanelMode, m_redrawing, m_selectedPanelId and m_editPanelId carry
 * the current mode from a command to the event that ends it.
 */
#include "frmTunnelSpecs.h"

#include "clicklabel.h"
#include "db.h"
#include "dbcascades.h"
#include "dbbind.h"
#include "dbsystem.h"
#include "failurereason.h"
#include "frmAbout.h"
#include "helpers.h"
#include "lookups.h"
#include "mapwindows.h"
#include "modkrv.h"
#include "prompt.h"
#include "regularfiles.h"
#include "settings.h"
#include "textfit.h"
#include "uihelpers.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

namespace {
// The form's name: the log tags errors with it, and CloseImageForms uses it to find other open
// instances of this window.
const QString kForm = QStringLiteral("frmTunnelSpecs");

// Makes a captioned push button parented to parent, with an object name and a tooltip; the caller
// sets its geometry.
QPushButton* button(QWidget* parent, const QString& text, const QString& tip, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(tip);
    return b;
}

// Every caught error in this window goes through here, so each log entry carries the form's name.
void logError(const QString& message, const std::exception& e) { LogFormError(message, kForm, e); }

// A picture the map took but the database did not (the user kept another user's, or the tunnel
// is gone): the map puts back the one it showed.
struct PictureNotStored {};

// Geometry of the design, in twips.
constexpr int kDataHeight = 1980;
// Both group boxes use this width, Arrange centres them by it, and the minimum window width is
// built on it.
constexpr int kFrameWidth = 10400;
// Starting button sizes; FitButtonRow can widen a row afterwards.
constexpr int kButtonWidth = 1960;
constexpr int kButtonHeight = 420;
constexpr int kCloseWidth = 1200;

}  // namespace

// Builds every widget at twip positions and sizes, wires buttons and menu items to their handlers,
// then sets the size and restores the saved placement.
frmTunnelSpecs::frmTunnelSpecs(QWidget* parent) : KrvForm<QWidget>(kForm, parent)
{
    setWindowTitle(QStringLiteral("Panel Definition"));

    // The map comes first. Arrange does nothing until both ZVMap1 and fraData exist, so the call
    // inside MakeMap leaves the layout alone until then.
    MakeMap();

    fraData = new QWidget(this);
    fraData->setObjectName(QStringLiteral("fraData"));

    Frame1 = new QGroupBox(fraData);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Label3 = new QLabel(QStringLiteral("Panel Name:"), Frame1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(TwipRect(240, 150, 1300, 300));
    lblPanelName = new QLabel(QStringLiteral("Panel Name"), Frame1);
    lblPanelName->setObjectName(QStringLiteral("lblPanelName"));
    // Starts at 1560 and is 10400 - 1800 = 8600 twips wide, so it ends at 10160 and leaves a
    // 240-twip margin that matches the left label's indent.
    lblPanelName->setGeometry(TwipRect(1560, 150, kFrameWidth - 1800, 300));
    QFont bold = lblPanelName->font();
    bold.setBold(true);
    lblPanelName->setFont(bold);

    fra1 = new QGroupBox(QStringLiteral("Define Panel Elements"), fraData);
    fra1->setObjectName(QStringLiteral("fra1"));
    cmdDraw = button(fra1, QStringLiteral("&Add Panel"), QStringLiteral("Add Panel"), "cmdDraw");
    cmdCancel = button(fra1, QStringLiteral("Ca&ncel"), QStringLiteral("Cancel Panel"), "cmdCancel");
    cmdRedraw = button(fra1, QStringLiteral("Redraw &Panel"), QStringLiteral("Redraw Panel"), "cmdRedraw");
    cmdMove = button(fra1, QStringLiteral("&Move Panel"), QStringLiteral("Move Panel"), "cmdMove");
    cmdDelete = button(fra1, QStringLiteral("Remo&ve Panel"), QStringLiteral("Remove Panel"), "cmdDelete");
    cmdRename = button(fra1, QStringLiteral("&Rename Panel"), QStringLiteral("Rename Panel"), "cmdRename");
    cmdTImage = button(fra1, QStringLiteral("&Set Tunnel Image"), QStringLiteral("Set Tunnel Image"), "cmdTImage");
    cmdColor = button(fra1, QStringLiteral("Set Foreground &Color"), QStringLiteral("Set Foreground Color"), "cmdColor");
    cmdBorderWidth =
        button(fra1, QStringLiteral("Set &Border Width"), QStringLiteral("Set Border Width"), "cmdBorderWidth");
    // Buttons go left to right at x = 120 + i * 2020: 120, 2140, 4160, 6180 and 8200. The fifth
    // ends at 10160, inside the 10400-twip frame.
    const QList<QPushButton*> row1{cmdDraw, cmdRedraw, cmdMove, cmdDelete, cmdRename};
    const QList<QPushButton*> row2{cmdTImage, cmdColor, cmdBorderWidth};
    for (int i = 0; i < row1.size(); ++i)
        row1[i]->setGeometry(TwipRect(120 + i * (kButtonWidth + 60), 330, kButtonWidth, kButtonHeight));
    for (int i = 0; i < row2.size(); ++i)
        row2[i]->setGeometry(TwipRect(120 + i * (kButtonWidth + 60), 840, kButtonWidth, kButtonHeight));
    // Each row's buttons take the width its widest caption needs in the desktop's face.
    FitButtonRow({row1.begin(), row1.end()});
    FitButtonRow({row2.begin(), row2.end()});
    // Cancel copies Draw's geometry after fitting, so the two swap in the same spot while a
    // polygon is being drawn.
    cmdCancel->setGeometry(cmdDraw->geometry());
    cmdCancel->hide();
    cmdCancel->lower();
    // These stay off until LoadTunnelImage finds the picture file. Set Tunnel Image and Close stay
    // usable without one.
    for (QPushButton* b : {cmdDraw, cmdRedraw, cmdMove, cmdDelete, cmdRename, cmdColor, cmdBorderWidth})
        b->setEnabled(false);

    cmdClose = button(fraData, QStringLiteral("&Close"), QStringLiteral("Close"), "cmdClose");

    // AddLogo fills Image1 and Label1, which are wired to showAbout further down.
    AddLogo(fraData, 120, "Label1", Image1, Label1);

    mnuPopUp = new QMenu(QStringLiteral("PopUp"), this);
    mnuPopUp->setObjectName(QStringLiteral("mnuPopUp"));
    // The shared helper builds the pan and zoom entries, and their actions are kept here for
    // wiring.
    const PanZoomItems panZoom = AddPanZoomItems(mnuPopUp);
    mnuPan = panZoom.pan;
    mnuZoom = panZoom.zoom;
    mnuZoom50 = panZoom.zoom50;
    mnuZoom100 = panZoom.zoom100;
    mnuZoom150 = panZoom.zoom150;
    mnuZoom200 = panZoom.zoom200;
    mnuCopy = MenuItem(mnuPopUp, QStringLiteral("Copy Panel"), "mnuCopy");
    mnuPaste = MenuItem(mnuPopUp, QStringLiteral("Paste Panel"), "mnuPaste");
    // Paste only becomes available after Copy has taken a panel.
    mnuPaste->setEnabled(false);
    mnuPopUp->addSeparator()->setObjectName(QStringLiteral("mnuSep1"));
    mnuDrawRect = MenuItem(mnuPopUp, QStringLiteral("Add Panel"), "mnuDrawRect");
    mnuMove = MenuItem(mnuPopUp, QStringLiteral("Move Panel"), "mnuMove");
    mnuDelete = MenuItem(mnuPopUp, QStringLiteral("Remove Panel"), "mnuDelete");
    mnuCoor = SubMenu(mnuPopUp, QStringLiteral("Panel Coodinates"), "mnuCoor");
    mnuCoorMove = MenuItem(mnuCoor, QStringLiteral("Move Point"), "mnuCoorMove");
    mnuCoorAdd = MenuItem(mnuCoor, QStringLiteral("Add Point"), "mnuCoorAdd");
    mnuCoorDel = MenuItem(mnuCoor, QStringLiteral("Remove Point"), "mnuCoorDel");
    mnuPopUp->addSeparator()->setObjectName(QStringLiteral("mnuSep2"));
    mnuBorderWidth = MenuItem(mnuPopUp, QStringLiteral("Set Border Width"), "mnuBorderWidth");
    mnuBorderColor = MenuItem(mnuPopUp, QStringLiteral("Set Border Color"), "mnuBorderColor");

    // Several menu items share a button's handler, so the pop-up and the buttons behave the same.
    connect(cmdDraw, &QPushButton::clicked, this, &frmTunnelSpecs::cmdDraw_Click);
    connect(mnuDrawRect, &QAction::triggered, this, &frmTunnelSpecs::cmdDraw_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmTunnelSpecs::cmdCancel_Click);
    connect(cmdRedraw, &QPushButton::clicked, this, &frmTunnelSpecs::cmdRedraw_Click);
    connect(cmdMove, &QPushButton::clicked, this, &frmTunnelSpecs::cmdMove_Click);
    connect(mnuMove, &QAction::triggered, this, &frmTunnelSpecs::cmdMove_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmTunnelSpecs::cmdDelete_Click);
    connect(mnuDelete, &QAction::triggered, this, &frmTunnelSpecs::cmdDelete_Click);
    connect(cmdRename, &QPushButton::clicked, this, &frmTunnelSpecs::cmdRename_Click);
    connect(cmdTImage, &QPushButton::clicked, this, &frmTunnelSpecs::cmdTImage_Click);
    connect(cmdColor, &QPushButton::clicked, this, &frmTunnelSpecs::cmdColor_Click);
    connect(mnuBorderColor, &QAction::triggered, this, &frmTunnelSpecs::mnuBorderColor_Click);
    connect(cmdBorderWidth, &QPushButton::clicked, this, &frmTunnelSpecs::cmdBorderWidth_Click);
    connect(mnuBorderWidth, &QAction::triggered, this, &frmTunnelSpecs::cmdBorderWidth_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmTunnelSpecs::cmdClose_Click);
    connect(mnuCopy, &QAction::triggered, this, &frmTunnelSpecs::mnuCopy_Click);
    connect(mnuPaste, &QAction::triggered, this, &frmTunnelSpecs::mnuPaste_Click);
    connect(mnuPan, &QAction::triggered, this, &frmTunnelSpecs::mnuPan_Click);
    connect(mnuZoom50, &QAction::triggered, this, [this] { zoomTo(50); });
    connect(mnuZoom100, &QAction::triggered, this, [this] { zoomTo(100); });
    connect(mnuZoom150, &QAction::triggered, this, [this] { zoomTo(150); });
    connect(mnuZoom200, &QAction::triggered, this, [this] { zoomTo(200); });
    // All three point tools go through pointTool and differ only in the map member they start and
    // in their messages.
    connect(mnuCoorAdd, &QAction::triggered, this, [this] {
        pointTool(&ZVMap::AddPoint, QStringLiteral("Please select panel before editing."),
                  QStringLiteral("Error adding panel coordinate."));
    });
    connect(mnuCoorDel, &QAction::triggered, this, [this] {
        pointTool(&ZVMap::DeletePoint, QStringLiteral("Please select a panel before editing."),
                  QStringLiteral("Error deleting panel coordinate."));
    });
    connect(mnuCoorMove, &QAction::triggered, this, [this] {
        pointTool(&ZVMap::MovePoint, QStringLiteral("Please select panel before editing."),
                  QStringLiteral("Error moving tunnel coordinate."));
    });
    connect(Image1, &ClickLabel::clicked, this, &frmTunnelSpecs::showAbout);
    connect(Label1, &ClickLabel::clicked, this, &frmTunnelSpecs::showAbout);

    // The minimum is the frame width plus 3200 twips across, and the data strip's height plus 2400
    // twips down.
    setMinimumSize(TwipsToPixels(kFrameWidth + 3200), TwipsToPixels(kDataHeight + 2400));
    // Whole with its title bar and a desktop's panel on a 1366 x 768 screen.
    resize(960, 690);
    RestoreFormPosition(this);
}

// ---------------------------------------------------------------- opening

// A fresh map control: a window loaded again shows nothing of the tunnel it showed before
// (the control can drop its polygons but not its picture).
void frmTunnelSpecs::MakeMap()
{
    // NewTunnelPictureMap gets the old control and hands back the one to use. The events are wired
    // again here because the control can be a new object.
    ZVMap1 = NewTunnelPictureMap(this, ZVMap1);
    // Out-arguments of the control's events are read back when the slot returns.
    connect(ZVMap1, &ZVMap::MouseDown, this, &frmTunnelSpecs::ZVMap1_MouseDown, Qt::DirectConnection);
    connect(ZVMap1, &ZVMap::PolyHit, this, &frmTunnelSpecs::ZVMap1_PolyHit, Qt::DirectConnection);
    connect(ZVMap1, &ZVMap::PolyIdentified, this, &frmTunnelSpecs::ZVMap1_PolyIdentified, Qt::DirectConnection);
    connect(ZVMap1, &ZVMap::PolyMoved, this, &frmTunnelSpecs::ZVMap1_PolyMoved, Qt::DirectConnection);
    connect(ZVMap1, &ZVMap::PolyPasted, this, &frmTunnelSpecs::ZVMap1_PolyPasted, Qt::DirectConnection);
    connect(ZVMap1, &ZVMap::PointMoved, this, &frmTunnelSpecs::ZVMap1_PointMoved, Qt::DirectConnection);
    ZVMap1->show();
    // Gives the new control its place at once instead of at the next resize.
    Arrange();
}

// Shows the given tunnel's picture, border and panels. Any failure is logged and the window
// unloads.
void frmTunnelSpecs::LoadForm(qint32 tunnelId)
{
    try {
        // Runs first, so any other instance of this window and the image windows close before this
        // one loads.
        CloseImageForms();
        // Only a window that has already loaded a tunnel needs its map and flags reset. The first
        // load starts from the constructor's state.
        if (m_loaded)
            ClearMap();
        m_loaded = true;
        m_tunnelId = tunnelId;
        // The conflict baselines of the previous tunnel go, and the loads below fill them again.
        m_panels.clear();
        m_panelNames.clear();
        m_shownTunnel.clear();
        SetFormTunnel(this, tunnelId);
        LoadTunnelImage();
        LoadPanels();
        // Emptied so no earlier tunnel's name survives. It is then passed to ShowTunnelInTitle,
        // and later messages and saves use it.
        m_tunnelName.clear();
        ShowTunnelInTitle(this, QStringLiteral("Panel Definition - "), tunnelId, m_tunnelName);
        show();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading Panel Definitions screen."), e);
        // Not left loaded and unseen.
        Unload();
    }
}

// Errors here are only logged, so LoadForm goes on loading even if one window would not close.
void frmTunnelSpecs::CloseImageForms()
{
    try {
        // One panel window at a time: the one open already goes, with its placement saved,
        // and this one takes that placement.
        UnloadOtherInstances(this, kForm);
        for (const char* name : {"frmImages", "frmImgInput", "frmMultImg", "frmPrintKeyplan"}) {
            const QString formName = QLatin1String(name);
            if (IsFormLoaded(formName))
                UnloadFormByName(formName);
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error"), e);
    }
}

// A second LoadForm on the same window starts from the design state.
void frmTunnelSpecs::ClearMap()
{
    // A new control replaces the old picture and polygons; the rest puts the modes, ids and menus
    // back to their design values.
    MakeMap();
    mnuPan->setChecked(false);
    m_newPanelMode = true;
    m_selectedPanelId = m_editPanelId = m_pastedPanelId = 0;
    m_redrawing = false;
    // ResetButtons shows Draw, hides Cancel and keeps Set Tunnel Image on. The loop then turns the
    // picture-dependent buttons off again until LoadTunnelImage decides.
    ResetButtons();
    for (QPushButton* b : {cmdDraw, cmdRedraw, cmdMove, cmdDelete, cmdRename, cmdColor, cmdBorderWidth})
        b->setEnabled(false);
    lblPanelName->setText(QStringLiteral("Panel Name"));
    mnuCopy->setEnabled(true);
    mnuPaste->setEnabled(false);
}

void frmTunnelSpecs::LoadTunnelImage()
{
    try {
        // The stored value and the file name shown are recorded before the empty check. A later
        // picture change is then compared against them even when the tunnel has no picture.
        const QString picture = DbGetTunnelPicture(m_tunnelId);
        m_shownTunnel.filled(QStringLiteral("TunnelPicture"), DbGetTunnelValue(m_tunnelId, QStringLiteral("TunnelPicture")),
                             picture);
        const QString folder = GetTunnelFolder(m_tunnelId);
        // With no picture name the method returns before ShowTunnelBorder, so the border is not
        // shown either.
        if (picture.isEmpty())
            return;
        const QString path = folder + picture;
        // A missing picture is no error: the map stays empty and only the picture and close
        // buttons are usable.
        if (IsRegularFile(path)) {
            // Only a file that exists turns on the drawing buttons. Set Tunnel Image is left as it
            // was.
            ZVMap1->setImage(path);
            for (QPushButton* b :
                 {cmdDraw, cmdColor, cmdClose, cmdDelete, cmdMove, cmdRedraw, cmdRename, cmdBorderWidth})
                b->setEnabled(true);
        }
        ShowTunnelBorder(ZVMap1, m_tunnelId, m_shownTunnel);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading image."), e);
    }
}

// After the user kept another user's picture: the map shows the stored one.
void frmTunnelSpecs::ShowStoredPicture()
{
    // Reads the value again and records it as the new baseline. A later change then compares
    // against what is now stored.
    const QVariant stored = DbGetTunnelValue(m_tunnelId, QStringLiteral("TunnelPicture"));
    const QString picture = DbGetTunnelPicture(m_tunnelId);
    m_shownTunnel.filled(QStringLiteral("TunnelPicture"), stored, picture);
    const QString path = GetTunnelFolder(m_tunnelId) + picture;
    // Unlike LoadTunnelImage, this clears the map when the stored picture is empty or not a file,
    // and it shows the border in either case.
    if (!picture.isEmpty() && QFileInfo(path).isFile())
        ZVMap1->setImage(path);
    else
        ZVMap1->ClearImage();
    ShowTunnelBorder(ZVMap1, m_tunnelId, m_shownTunnel);
}

void frmTunnelSpecs::LoadPanels()
{
    try {
        // For each row, the name is recorded first and then the outline is drawn, so both
        // baselines exist before any edit event can arrive.
        const RowSet panels = DbGetPanels(m_tunnelId);
        for (int i = 0; i < panels.count(); ++i) {
            const qint32 id = panels.toInt(i, QStringLiteral("PanelID"));
            showPanelName(id, panels.value(i, QStringLiteral("PanelName")));
            ShowStoredOutline(id);
        }
        // Polygons are made visible once, after all are on the map.
        ZVMap1->setPVisible(true);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading panels."), e);
    }
}

// Puts the panel's stored outline on the map; a panel without points stays off it.
void frmTunnelSpecs::ShowStoredOutline(qint32 panelId)
{
    // The outline ShowPanelOutline returns becomes the baseline that SaveEditedOutline checks the
    // next edit against. Indexing creates the entry if the panel had none.
    m_panels[panelId].outline = ShowPanelOutline(ZVMap1, panelId);
}

// Stores an outline edited on the map against the one the window loaded. True when stored; when
// not, the map shows the stored outline again (the user kept another user's, or gave up), or
// drops a panel removed meanwhile (the user was told).
bool frmTunnelSpecs::SaveEditedOutline(qint32 panelId, const Outline& points)
{
    // The loaded outline and name are passed to the save, which uses them to detect another user's
    // change.
    const LoadedPanel loaded = m_panels.value(panelId);
    const SaveOutcome out = DbSavePanelCoords(panelId, points, loaded.outline, loaded.name);
    // A plain save moves the baseline to the new points. A save where the user chose the stored
    // version falls through and redraws from the database.
    if (out.saved() && !out.showStored()) {
        m_panels[panelId].outline = points;
        return true;
    }
    // The edited polygon leaves the map in every unsaved case. A removed panel is forgotten; any
    // other case shows the stored outline again.
    ZVMap1->Delete(panelId);
    if (out.result == SaveOutcome::Result::Gone)
        ForgetPanel(panelId);
    else
        ShowStoredOutline(panelId);
    return false;
}

// Drops the panel's baselines. If it was selected, the selection and the name label are cleared
// too, so no later command acts on its id.
void frmTunnelSpecs::ForgetPanel(qint32 panelId)
{
    m_panels.remove(panelId);
    m_panelNames.remove(QString::number(panelId));
    if (m_selectedPanelId == panelId) {
        m_selectedPanelId = 0;
        lblPanelName->clear();
    }
}

// ---------------------------------------------------------------- buttons

void frmTunnelSpecs::DisableButtons()
{
    // Close and Cancel are not in the list, so the user can still close the window or give up a
    // drawing.
    for (QPushButton* b : {cmdTImage, cmdColor, cmdBorderWidth, cmdDraw, cmdRename, cmdMove, cmdRedraw, cmdDelete})
        b->setEnabled(false);
}

// Turns the eight command buttons back on and puts Draw back in Cancel's place.
void frmTunnelSpecs::ResetButtons()
{
    for (QPushButton* b : {cmdTImage, cmdColor, cmdBorderWidth, cmdDraw, cmdRename, cmdMove, cmdRedraw, cmdDelete})
        b->setEnabled(true);
    cmdDraw->show();
    cmdCancel->hide();
    cmdCancel->lower();
}

// Puts the map into polygon drawing. The result arrives in ZVMap1_PolyIdentified, which treats it
// as a new panel because m_newPanelMode is set.
void frmTunnelSpecs::cmdDraw_Click()
{
    try {
        m_newPanelMode = true;
        m_redrawing = false;
        ZVMap1->DrawPoly();
        DisableButtons();
        cmdDraw->hide();
        cmdCancel->show();
        cmdCancel->raise();
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error drawing panel."), e);
    }
}

// m_newPanelMode goes back to true, so the next finished polygon counts as a new panel.
void frmTunnelSpecs::cmdCancel_Click()
{
    try {
        m_newPanelMode = true;
        ZVMap1->Cancel();
        // A cancelled redraw puts the panel's stored outline back, which was never replaced.
        if (m_redrawing) {
            m_redrawing = false;
            ShowStoredOutline(m_editPanelId);
        }
        ResetButtons();
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error drawing panel."), e);
    }
}

// Redraws the selected panel. With m_newPanelMode false, the polygon the map reports next is saved
// as m_editPanelId's new outline.
void frmTunnelSpecs::cmdRedraw_Click()
{
    try {
        m_newPanelMode = false;
        if (m_selectedPanelId == 0) {
            MsgBox(QStringLiteral("Please select a panel."), MsgButtons::Ok, MsgIcon::Warning,
                   QStringLiteral("Redraw Panel"));
            return;
        }
        DisableButtons();
        // The old polygon leaves only the map. The stored outline stays until the new one is
        // saved.
        ZVMap1->Delete(m_selectedPanelId);
        ZVMap1->DrawPoly();
        lblPanelName->clear();
        m_redrawing = true;
        // Unlike the design, a redraw can be given up: the stored outline comes back.
        cmdDraw->hide();
        cmdCancel->show();
        cmdCancel->raise();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error redrawing tunnel"), e);
    }
}

// Puts the map into move mode. The moved outline is stored in ZVMap1_PolyMoved. No selection check
// is made here.
void frmTunnelSpecs::cmdMove_Click()
{
    try {
        m_newPanelMode = false;
        ZVMap1->PolyMove();
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error moving panel."), e);
    }
}

// The map and the baselines change only when DbDeletePanel reports success. The map is refreshed
// in every case.
void frmTunnelSpecs::cmdDelete_Click()
{
    try {
        if (m_selectedPanelId == 0) {
            MsgBox(QStringLiteral("Please select a panel."), MsgButtons::Ok, MsgIcon::Warning,
                   QStringLiteral("Select Panel"));
        } else if (DbDeletePanel(m_selectedPanelId)) {
            ZVMap1->Delete(m_selectedPanelId);
            ForgetPanel(m_selectedPanelId);
        }
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error deleting panel."), e);
    }
}

// Asks for a new name until it is empty, unchanged or not used by another panel of the tunnel,
// then stores it against the name the window loaded.
void frmTunnelSpecs::cmdRename_Click()
{
    try {
        if (m_selectedPanelId == 0) {
            MsgBox(QStringLiteral("Please select a panel."), MsgButtons::Ok, MsgIcon::Warning,
                   QStringLiteral("Select Panel"));
            return;
        }
        const qint32 id = m_selectedPanelId;
        const QString field = QString::number(id);
        // The name the window shows is the one the rename replaces, and the one the save checks
        // the file against.
        const QString shownName = m_panels.value(id).name;
        QString answer;
        QString trimmed;
        for (;;) {
            answer = Prompt()
                         .inputText(QStringLiteral("Change ") + shownName + QStringLiteral(" to:"),
                                    QStringLiteral("Rename"), QString())
                         .value_or(QString());
            trimmed = answer.trimmed();
            // Blanks alone are no name, and its own name no rename: the panel keeps its own.
            if (trimmed.isEmpty() || !m_panelNames.changed(field, answer))
                return;
            // The check uses the trimmed text and excludes this panel's own id.
            if (!DbPanelNameExists(m_tunnelId, trimmed, id))
                break;
        }
        // The stored value the window loaded and the name it shows let the save detect a rename by
        // another user.
        const SaveOutcome out = DbSavePanelName(id, m_panelNames.loaded(field), shownName, trimmed);
        // Another user removed the panel, so it leaves the map and the window's records.
        if (out.result == SaveOutcome::Result::Gone) {
            ZVMap1->Delete(id);
            ForgetPanel(id);
            ZVMap1->Refresh();
            return;
        }
        // The save was not made, so the baseline and the label keep the old name.
        if (!out.saved())
            return;
        // The user kept another user's name: it is read back, recorded as the new baseline and
        // shown.
        if (out.showStored()) {
            showPanelName(id, DbGetPanelNameValue(id));
            lblPanelName->setText(m_panels[id].name);
            return;
        }
        // The baseline gets the trimmed name, while the label shows the text as typed.
        showPanelName(id, TextValue(trimmed));
        lblPanelName->setText(answer);
    } catch (const PanelNameTaken& e) {
        ShowPanelNameTaken(e);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error renaming panel."), e);
    }
}

// The panel's name as read and as the window shows it; surrounding blanks are never stored.
void frmTunnelSpecs::showPanelName(qint32 panelId, const QVariant& loaded)
{
    // A null value is kept as an empty name. The value as read is recorded with TrimmedTextMeaning
    // for later comparisons.
    m_panels[panelId].name = loaded.isNull() ? QString() : loaded.toString();
    m_panelNames.filled(QString::number(panelId), loaded, m_panels[panelId].name, TrimmedTextMeaning);
}

// Lets the user pick the tunnel's picture from its folder and stores the file name once the map
// has taken the picture.
void frmTunnelSpecs::cmdTImage_Click()
{
    try {
        // The picture is looked for in the tunnel's folder, which goes by the tunnel's name.
        if (!RowExists(QStringLiteral("Tunnels"), {{QStringLiteral("TunnelID"), m_tunnelId}})) {
            MsgBox(RemovedByAnotherUserText(QStringLiteral("The tunnel ") + m_tunnelName), MsgButtons::Ok,
                   MsgIcon::Warning);
            return;
        }
        // The folder as the tunnel's name stands at each step: another user may rename the tunnel,
        // its folder with it, while the chooser is open.
        const qint32 tunnelId = m_tunnelId;
        // Captures the id by value, so every call reads the folder as the tunnel's name stands at
        // that moment.
        const auto folderNow = [tunnelId] { return GetTunnelFolder(tunnelId); };
        QString file;
        // When OutlivesLoop reports false, the method returns without touching the window again.
        if (!OutlivesLoop(this, [&] { file = ChooseSystemMap(QStringLiteral("Panel Definitions"), folderNow); }))
            return;
        if (file.isEmpty())
            return;
        // The folder is read again after the chooser closes, because the tunnel may have been
        // renamed while it was open.
        const QString folder = folderNow();
        if (!IsRegularFile(folder + file))
            return;
        // Stored only once the map has taken it; one it cannot take, or one not stored, leaves
        // the map as it was.
        bool kept = false;
        bool changed = false;
        try {
            // The callback stores the name. Throwing PictureNotStored from it makes the map put
            // back the picture it showed.
            ChangeMapPicture(ZVMap1, folder + file, [&] {
                const QString field = QStringLiteral("TunnelPicture");
                // Picking the file already shown writes nothing and leaves changed false.
                if (!m_shownTunnel.changed(field, file))
                    return;
                changed = true;
                const SaveOutcome out = DbSaveTunnelValue(m_tunnelId, m_tunnelName, field,
                                                          m_shownTunnel.loaded(field), TextValue(file));
                if (!out.saved())
                    throw PictureNotStored();
                // kept is set when the save reports that the stored picture should be shown.
                kept = out.showStored();
            });
        } catch (const PictureNotStored&) {
            return;
        }
        // The map shows the stored picture instead of the chosen one.
        if (kept) {
            ShowStoredPicture();
            return;
        }
        // The chosen file becomes the baseline only if a save was actually made.
        if (changed)
            m_shownTunnel.filled(QStringLiteral("TunnelPicture"), TextValue(file), file);
        ShowTunnelBorder(ZVMap1, m_tunnelId, m_shownTunnel);
        // Only Draw and Color are turned on here. The other buttons keep their state.
        cmdDraw->setEnabled(true);
        cmdColor->setEnabled(true);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error loading image."), e);
    }
}

void frmTunnelSpecs::cmdColor_Click()
{
    // A cancelled dialog writes nothing. A colour the database refused is reported and not
    // shown, so the map never claims a colour the next opening will not have.
    try {
        ChangeTunnelBorderColour(ZVMap1, m_tunnelId, m_tunnelName, m_shownTunnel);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error modifying border color."), e);
    }
}

// cmdColor_Click catches its own errors, so the refresh below still runs after a failed colour
// change.
void frmTunnelSpecs::mnuBorderColor_Click()
{
    cmdColor_Click();
    try {
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error modifying border color."), e);
    }
}

// Asks for a width starting from the map's current one and stores it if it differs from the
// recorded value.
void frmTunnelSpecs::cmdBorderWidth_Click()
{
    try {
        const QString field = QStringLiteral("DrawWidth");
        const std::optional<qint16> width = AskBorderWidth(ZVMap1->DrawWidth());
        // A cancelled dialog or an unchanged width writes nothing.
        if (!width || !m_shownTunnel.changed(field, *width))
            return;
        const SaveOutcome out =
            DbSaveTunnelValue(m_tunnelId, m_tunnelName, field, m_shownTunnel.loaded(field), *width);
        if (!out.saved())
            return;
        // The user kept another user's width, so the border is drawn again from the recorded
        // values.
        if (out.showStored()) {
            ShowTunnelBorder(ZVMap1, m_tunnelId, m_shownTunnel);
            return;
        }
        ZVMap1->setDrawWidth(*width);
        // The width is read back from the map for the shown value, and the chosen width is
        // recorded as the stored one.
        m_shownTunnel.filled(field, *width, ZVMap1->DrawWidth());
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error modifying border width."), e);
    }
}

// Closes the window. Errors during unloading are logged.
void frmTunnelSpecs::cmdClose_Click()
{
    try {
        Unload();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error closing Panel Definition Screen"), e);
    }
}

// Closes the map chooser window if it is open, saves this window's placement and clears the
// selection.
void frmTunnelSpecs::FormUnload()
{
    try {
        if (IsFormLoaded(QStringLiteral("frmOpenSysMap")))
            UnloadFormByName(QStringLiteral("frmOpenSysMap"));
        SaveFormPosition(this);
        m_selectedPanelId = 0;
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error unloading Panel Definitions screen."), e);
    }
}

// ---------------------------------------------------------------- pop-up menu

void frmTunnelSpecs::mnuCopy_Click()
{
    try {
        m_newPanelMode = false;
        if (m_selectedPanelId != 0) {
            ZVMap1->Copy(m_selectedPanelId);
            mnuPaste->setEnabled(true);
            mnuCopy->setEnabled(false);
        } else {
            MsgBox(QStringLiteral("You must select a panel."), MsgButtons::Ok, MsgIcon::Information,
                   QStringLiteral("Select Panel"));
        }
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error copying panel."), e);
    }
}

// Adds the copied polygon as a new panel under a name the user gives, in one transaction with its
// outline.
void frmTunnelSpecs::mnuPaste_Click()
{
    try {
        m_newPanelMode = false;
        QString name;
        for (;;) {
            name = Prompt()
                       .inputText(QStringLiteral("Enter a name for this panel:"), QStringLiteral("New Panel"), QString())
                       .value_or(QString());
            // The loop repeats only while the name is already used in this tunnel. An empty answer
            // ends it.
            if (name.isEmpty() || !DbPanelNameExists(m_tunnelId, name))
                break;
        }
        // Giving up also ends the pending paste, and the menu goes back to Copy.
        if (name.isEmpty()) {
            m_selectedPanelId = 0;
            mnuPaste->setEnabled(false);
            mnuCopy->setEnabled(true);
            return;
        }
        // Cleared before Paste, because ZVMap1_PolyPasted runs during that call and fills these
        // only on failure.
        m_pasteError.clear();
        m_pasteReason.clear();
        bool placed = false;
        bool tunnelGone = false;
        {
            // The panel and its first outline together: a failed outline takes the panel back.
            WaitCursor wait;
            TxGuard tx;
            tunnelGone = !RowExists(QStringLiteral("Tunnels"), {{QStringLiteral("TunnelID"), m_tunnelId}});
            if (!tunnelGone) {
                lblPanelName->setText(name);
                m_pastedPanelId = DbAddPanel(m_tunnelId, name);
                showPanelName(m_pastedPanelId, TextValue(name));
                ZVMap1->Paste(m_pastedPanelId);
                placed = true;
                // The transaction is committed only when the outline handler reported no error.
                if (m_pasteError.isEmpty())
                    tx.commit();
            }
        }
        // The message comes after the block, so the wait cursor and the transaction have ended
        // first.
        if (tunnelGone)
            MsgBox(RemovedByAnotherUserText(QStringLiteral("The tunnel ") + m_tunnelName), MsgButtons::Ok,
                   MsgIcon::Warning);
        // The panel's row was not committed, so the polygon and the baselines recorded for it are
        // undone too.
        if (placed && !m_pasteError.isEmpty()) {
            ZVMap1->Cancel();
            ZVMap1->Delete(m_pastedPanelId);
            m_panels.remove(m_pastedPanelId);
            m_panelNames.remove(QString::number(m_pastedPanelId));
            lblPanelName->clear();
            LogError(WithReason(QStringLiteral("Error pasting panel."), m_pasteReason), kForm, 0, m_pasteError);
        }
        // A paste leaves no panel selected, whatever its outcome.
        m_selectedPanelId = 0;
        ZVMap1->Refresh();
    } catch (const PanelNameTaken& e) {
        // Another user gave a panel the name meanwhile: nothing was added.
        lblPanelName->clear();
        m_selectedPanelId = 0;
        ShowPanelNameTaken(e);
    } catch (const std::exception& e) {
        lblPanelName->clear();
        logError(QStringLiteral("Error: Unable to paste panel."), e);
    }
}

void frmTunnelSpecs::mnuPan_Click()
{
    try {
        // The pan item's checked state turns panning on or off.
        ZVMap1->Pan(mnuPan->isChecked());
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error setting pan."), e);
    }
}

void frmTunnelSpecs::zoomTo(qint16 percent)
{
    try {
        // Failures are logged with the percentage, for example "Error zooming to 150%".
        ZVMap1->Zoom(percent);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error zooming to %1%").arg(percent), e);
    }
}

// Starts one of the map's point-editing tools. The edit is reported later through
// ZVMap1_PointMoved.
void frmTunnelSpecs::pointTool(void (ZVMap::*tool)(), const QString& noPictureText, const QString& errorText)
{
    // The buttons stay as they are: the tool ends with its point or with another command.
    try {
        m_newPanelMode = false;
        // The guard checks only that the map holds a picture, whatever the message says.
        if (ZVMap1->Image().isEmpty()) {
            MsgBox(noPictureText, MsgButtons::Ok, MsgIcon::None, QStringLiteral("Define Panels"));
            return;
        }
        (ZVMap1->*tool)();
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        logError(errorText, e);
    }
}

void frmTunnelSpecs::showAbout()
{
    (new frmAbout(this))->exec();
}

// ---------------------------------------------------------------- map events

void frmTunnelSpecs::ZVMap1_MouseDown(qint16 button, qint16, float, float)
{
    // Button 2 opens the pop-up at the cursor. Other buttons and the coordinates are ignored.
    if (button == 2)
        mnuPopUp->popup(QCursor::pos());
}

// Selects the hit panel for the commands. It is both the selected panel and the one a redraw or
// point edit will save to.
void frmTunnelSpecs::ZVMap1_PolyHit(qint32 id, qint16)
{
    try {
        m_selectedPanelId = m_editPanelId = id;
        m_newPanelMode = false;
        // The label shows the name read from the database, not the recorded baseline.
        lblPanelName->setText(DbGetPanelName(id));
        ShowTunnelInTitle(this, QStringLiteral("Panel Definition - "), m_tunnelId, m_tunnelName);
        mnuCopy->setEnabled(true);
        // A new selection withdraws any pending paste and lets Copy take this panel.
        mnuPaste->setEnabled(false);
        cmdRename->setEnabled(true);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Error locating panel."), e);
    }
}

// Stores the polygon the map just finished. outId and cancel are read by the map after the slot
// returns. outId tags the polygon with the panel's id, and cancel drops it.
void frmTunnelSpecs::ZVMap1_PolyIdentified(qint32& outId, const QVector<zv::Point>& points, bool& cancel)
{
    // Captured before the body changes m_newPanelMode, so the catch still knows whether this was a
    // redraw.
    const bool redraw = !m_newPanelMode;
    try {
        // The drawing is finished, so Cancel no longer has a redrawn outline to restore.
        m_redrawing = false;
        if (m_newPanelMode) {
            QString name;
            for (;;) {
                name = Prompt()
                           .inputText(QStringLiteral("Enter name: "), QStringLiteral("Panel Name"), QString())
                           .value_or(QString());
                // The loop repeats only while the name is already used in this tunnel. An empty
                // answer gives up the new panel.
                if (name.isEmpty() || !DbPanelNameExists(m_tunnelId, name))
                    break;
            }
            if (name.isEmpty()) {
                m_selectedPanelId = 0;
                cancel = true;
                ResetButtons();
                return;
            }
            // A new panel comes with its outline or not at all, and never into a tunnel
            // another user removed.
            const Outline outline = ToOutline(points);
            qint32 panelId = 0;
            RowWrite add;
            add.kind = RowWrite::Kind::Add;
            add.what = QStringLiteral("The panel ") + name;
            add.write = [&] {
                panelId = DbAddPanel(m_tunnelId, name);
                // A new panel has no earlier outline to check against, so its points are stored
                // without a baseline.
                DbSavePanelCoords(panelId, outline);
            };
            // SaveRows runs the write together with a check that the tunnel's row still exists,
            // and names the tunnel for the message if it does not.
            if (!SaveRows({add}, {{QStringLiteral("Tunnels"), {{QStringLiteral("TunnelID"), m_tunnelId}},
                                   QStringLiteral("The tunnel ") + m_tunnelName}})
                     .saved()) {
                m_selectedPanelId = 0;
                cancel = true;
                ResetButtons();
                return;
            }
            // The new id becomes m_editPanelId, so outId below tags the polygon with it.
            m_editPanelId = panelId;
            m_panels[panelId].outline = outline;
            showPanelName(panelId, TextValue(name));
        } else if (!SaveEditedOutline(m_editPanelId, ToOutline(points))) {
            cancel = true;
            m_newPanelMode = true;
            m_selectedPanelId = 0;
            lblPanelName->clear();
            ResetButtons();
            return;
        }
        // On success the map keeps the polygon under the stored panel's id, and the window goes
        // back to new-panel mode with nothing selected.
        outId = m_editPanelId;
        m_selectedPanelId = 0;
        lblPanelName->clear();
        m_newPanelMode = true;
        ResetButtons();
    } catch (const std::exception& e) {
        // Nothing was stored: the drawn polygon goes, and a redrawn panel shows its stored
        // outline again.
        cancel = true;
        m_newPanelMode = true;
        m_selectedPanelId = 0;
        ResetButtons();
        if (redraw) {
            // Errors while restoring are swallowed, so the original error is the one reported.
            try {
                ShowStoredOutline(m_editPanelId);
            } catch (const std::exception&) {
            }
        }
        if (const auto* taken = dynamic_cast<const PanelNameTaken*>(&e))
            ShowPanelNameTaken(*taken);  // another user gave a panel the name meanwhile
        else
            logError(QStringLiteral("Error identifying new panel."), e);
    }
}

// Stores a panel's moved outline. SaveEditedOutline already puts the map back when the save is
// refused, so its result is not needed here.
void frmTunnelSpecs::ZVMap1_PolyMoved(qint32 id, const QVector<zv::Point>& points)
{
    try {
        m_newPanelMode = false;
        SaveEditedOutline(id, ToOutline(points));
    } catch (const std::exception& e) {
        // The stored outline stays whole; the map shows it again.
        try {
            // The moved polygon goes, and the outline still stored is drawn again. Errors here are
            // swallowed so the original error is logged.
            ZVMap1->Delete(id);
            ShowStoredOutline(id);
        } catch (const std::exception&) {
        }
        logError(QStringLiteral("Error moving panel."), e);
    }
}

// Stores the pasted polygon's outline under the id mnuPaste_Click just added.
void frmTunnelSpecs::ZVMap1_PolyPasted(qint32 id, const QVector<zv::Point>& points)
{
    // Runs inside the paste command's transaction, which reports a failure once it has
    // rolled back.
    try {
        m_newPanelMode = false;
        const Outline outline = ToOutline(points);
        DbSavePanelCoords(id, outline);
        m_panels[id].outline = outline;
    } catch (const std::exception& e) {
        // The error is recorded instead of thrown, so mnuPaste_Click decides whether to commit.
        m_pasteError = QString::fromUtf8(e.what());
        m_pasteReason = FailureReason(e);
        // A non-empty m_pasteError is the failure signal, so an exception with empty text still
        // gets "Error".
        if (m_pasteError.isEmpty())
            m_pasteError = QStringLiteral("Error");
    }
}

// Same as ZVMap1_PolyMoved, for an outline changed one point at a time, with a refresh after a
// save.
void frmTunnelSpecs::ZVMap1_PointMoved(qint32 polyId, const QVector<zv::Point>& points)
{
    try {
        m_newPanelMode = false;
        SaveEditedOutline(polyId, ToOutline(points));
        ZVMap1->Refresh();
    } catch (const std::exception& e) {
        try {
            ZVMap1->Delete(polyId);
            ShowStoredOutline(polyId);
        } catch (const std::exception&) {
        }
        logError(QStringLiteral("Error moving panel point."), e);
    }
}

// ---------------------------------------------------------------- layout

void frmTunnelSpecs::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first; then the map and data strip are laid out for the new
    // size.
    KrvForm<QWidget>::resizeEvent(event);
    Arrange();
}

void frmTunnelSpecs::Arrange()
{
    // Also called from MakeMap during construction, before fraData exists.
    if (!ZVMap1 || !fraData)
        return;
    // The map and the data strip share the window, and the strip's width comes back in twips.
    const int dataW = ArrangeMapAndData(this, ZVMap1, fraData, kDataHeight, 500, 100);
    // Centres the frames: a data width of 14000 gives (14000 - 10400) / 2 = 1800. A width under
    // 10400 gives a negative left, which clips both frames evenly.
    const int frameLeft = (dataW - kFrameWidth) / 2;
    Frame1->setGeometry(TwipRect(frameLeft, 0, kFrameWidth, 560));
    fra1->setGeometry(TwipRect(frameLeft, 600, kFrameWidth, 1340));
    // Close sits 40 twips from the right edge but never left of 5000: a width of 14000 gives
    // 12760, and 6000 gives 4760, which is raised to 5000.
    cmdClose->setGeometry(TwipRect(VarMax(5000, dataW - kCloseWidth - 40), 1460, kCloseWidth, kButtonHeight));
}
