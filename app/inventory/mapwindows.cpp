/*
 * Helpers shared by the inventory's map windows: named menu items, error logging for window
 * handlers, outline-to-polygon conversion, window layout in twips, and the steps of a
 * tunnel-picture window. A tunnel-picture window makes its map with NewTunnelPictureMap and shows
 * the border with ShowTunnelBorder, which fills a ShownFields record. ChangeTunnelBorderColour
 * later checks the save against that same record and then refills it with what the map shows.
 * ChangeMapPicture pairs a map image change with the caller's store step and restores the earlier
 * image when either one throws.
 */
#include "mapwindows.h"

#include "clicklabel.h"
#include "dbinventory.h"
#include "forms.h"
#include "frmAbout.h"
#include "helpers.h"
#include "modkrv.h"
#include "prompt.h"
#include "settings.h"
#include "uihelpers.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QPointer>

// The action gets an object name so it can be found by name later; addAction makes the menu its
// parent.
QAction* MenuItem(QMenu* menu, const QString& text, const char* name)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    return a;
}

QMenu* SubMenu(QMenu* parent, const QString& text, const char* name)
{
    QMenu* m = parent->addMenu(text);
    m->setObjectName(QLatin1String(name));
    m->menuAction()->setObjectName(QLatin1String(name));
    return m;
}

void LogFormError(const QString& message, const QString& form, const std::exception& e)
{
    // A zv::Error is logged with its own number and text; any other exception goes to the
    // std::exception overload of LogError.
    if (const auto* z = dynamic_cast<const zv::Error*>(&e))
        LogError(message, form, z->number(), z->text());
    else
        LogError(message, form, e);
}

zv::Poly ToPoly(const Outline& outline)
{
    zv::Poly poly;
    // Points are copied in order, x and y only, after reserving room for all of them.
    poly.Pt.reserve(outline.size());
    for (const OutlinePoint& p : outline)
        poly.Pt.append({p.x, p.y});
    return poly;
}

// ---------------------------------------------------------------- tunnel-picture windows

ZVMap* NewTunnelPictureMap(QWidget* window, ZVMap* old)
{
    // The old control is hidden and unnamed at once, so a lookup of "ZVMap1" finds only the new
    // one. deleteLater defers its destruction until control returns to the event loop.
    if (old) {
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }
    auto* map = new ZVMap(window);
    map->setObjectName(QStringLiteral("ZVMap1"));
    map->setBorderStyle(1);
    // The drawing tool's own warnings go through the prompt service like every other message.
    map->setMessageHandler(
        [](const QString& title, const QString& text) { MsgBox(text, MsgButtons::Ok, MsgIcon::Warning, title); });
    return map;
}

void UnloadOtherInstances(QWidget* window, const QString& form)
{
    // QPointer becomes null if a window is destroyed while earlier ones are being unloaded, so the
    // second loop skips it instead of using a freed widget.
    QList<QPointer<QWidget>> earlier;
    for (QWidget* w : LoadedForms())
        if (w != window && w->objectName().compare(form, Qt::CaseInsensitive) == 0)
            earlier << w;
    for (const auto& w : earlier)
        if (w)
            UnloadForm(w);
    if (!earlier.isEmpty())
        RestoreFormPosition(window);
}

void ShowTunnelBorder(ZVMap* map, qint32 tunnelId, ShownFields& shown)
{
    // The raw stored values, Null included, are kept apart from the typed getters so that shown
    // records both the value as loaded and the value as displayed.
    const QVariant foreground = DbGetTunnelValue(tunnelId, QStringLiteral("TunnelForeground"));
    const QVariant width = DbGetTunnelValue(tunnelId, QStringLiteral("DrawWidth"));
    map->setForeColor(quint32(DbGetTunnelForeground(tunnelId)));
    // The width is clamped whatever is stored: a stored 8 shows as 5 and a stored 0 as 1, while
    // shown still records the stored 8 as loaded.
    map->setDrawWidth(qint16(qBound(1, DbGetTunnelDrawWidth(tunnelId), 5)));
    shown.filled(QStringLiteral("TunnelForeground"), foreground, qint64(map->ForeColor()));
    shown.filled(QStringLiteral("DrawWidth"), width, map->DrawWidth());
}

Outline ShowPanelOutline(ZVMap* map, qint32 panelId)
{
    const Outline outline = DbGetPanelOutline(panelId);
    // An empty outline is never passed to SetPoly, so the panel gets no polygon; the outline is
    // returned either way.
    if (!outline.isEmpty())
        map->SetPoly(panelId, ToPoly(outline));
    return outline;
}

std::optional<qint16> AskBorderWidth(qint16 current)
{
    for (;;) {
        const QString text = Prompt()
                                 .inputText(QStringLiteral("Change border width from ") + QString::number(current) +
                                                QStringLiteral(" to: (5 max)"),
                                            QStringLiteral("Border Width"), QString())
                                 .value_or(QString());
        // An empty answer ends the prompt without a width; value_or turns a missing answer into an
        // empty one.
        if (text.isEmpty())
            return std::nullopt;
        const double v = Val(text);
        // "3" returns 3, while "7" or "0" shows the warning and the loop asks again.
        if (text.trimmed().size() == 1 && v > 0 && v <= 5)
            return qint16(v);
        MsgBox(QStringLiteral("You must enter a value between 1 and 5."), MsgButtons::Ok, MsgIcon::Warning,
               QStringLiteral("Border Width"));
        if (v > 0 && v <= 5)  // in range but not one digit ("2.5"): told once
            return std::nullopt;
    }
}

void ChangeTunnelBorderColour(ZVMap* map, qint32 tunnelId, const QString& tunnelName, ShownFields& border)
{
    const QString field = QStringLiteral("TunnelForeground");
    // The map's current colour is offered as the starting choice.
    const std::optional<quint32> colour = Prompt().chooseColor(map->ForeColor(), QString());
    if (!colour || !border.changed(field, qint64(*colour)))
        return;
    // Stored before it is shown, so the map never claims a colour the next opening will not have.
    const SaveOutcome out =
        DbSaveTunnelValue(tunnelId, tunnelName, field, border.loaded(field), qint32(*colour));
    // When nothing was saved, the map and border keep their earlier values.
    if (!out.saved())
        return;
    // With showStored, the map and border take the value read back from the database rather than
    // the chosen colour.
    if (out.showStored()) {
        const QVariant stored = DbGetTunnelValue(tunnelId, field);
        map->setForeColor(quint32(DbGetTunnelForeground(tunnelId)));
        border.filled(field, stored, qint64(map->ForeColor()));
        return;
    }
    // Otherwise border records the chosen colour as loaded, so the next change is compared against
    // it.
    map->setForeColor(*colour);
    border.filled(field, qint32(*colour), qint64(map->ForeColor()));
}

PanZoomItems AddPanZoomItems(QMenu* popup)
{
    // Value-initialized, so every pointer starts null.
    PanZoomItems items{};
    items.pan = MenuItem(popup, QStringLiteral("Pan"), "mnuPan");
    items.pan->setCheckable(true);
    items.zoom = SubMenu(popup, QStringLiteral("Zoom"), "mnuZoom");
    items.zoom50 = MenuItem(items.zoom, QStringLiteral("50%"), "mnuZoom50");
    items.zoom100 = MenuItem(items.zoom, QStringLiteral("100%"), "mnuZoom100");
    items.zoom150 = MenuItem(items.zoom, QStringLiteral("150%"), "mnuZoom150");
    items.zoom200 = MenuItem(items.zoom, QStringLiteral("200%"), "mnuZoom200");
    popup->addSeparator()->setObjectName(QStringLiteral("mnuSep"));
    return items;
}

void AddLogo(QWidget* parent, int top, const char* captionName, ClickLabel*& image, ClickLabel*& caption)
{
    // The picture is a 600-twip square at top and the caption a 1200 by 300 strip below it; parent
    // owns both labels.
    image = new ClickLabel(QString(), parent);
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(ProgramLogo(40));
    image->setGeometry(TwipRect(0, top, 600, 600));
    caption = new ClickLabel(QStringLiteral("Quorrel"), parent);
    caption->setObjectName(QLatin1String(captionName));
    caption->setGeometry(TwipRect(0, top + 630, 1200, 300));
}

int ArrangeMapAndData(QWidget* window, ZVMap* map, QWidget* data, int dataHeight, int dataInset, int minDataWidth)
{
    // Example: a 9000 by 6000 twip window with dataHeight 1500, dataInset 500 and minDataWidth
    // 3000 gives dataTop 4500, a map of 8880 by 4280 (ending at 4400, so there is a 100-twip gap)
    // and dataW 8380.
    constexpr int kMapLeft = 120;
    constexpr int kMapTop = 120;
    const int innerW = int(PixelsToTwips(window->width()));
    const int innerH = int(PixelsToTwips(window->height()));
    const int dataTop = VarMax(825, innerH - dataHeight);
    const int mapW = VarMax(1000, innerW - kMapLeft);
    const int mapH = VarMax(500, innerH - dataHeight - 100 - kMapTop);
    const int dataW = VarMax(minDataWidth, mapW - dataInset);
    map->setGeometry(TwipRect(kMapLeft, kMapTop, mapW, mapH));
    data->setGeometry(TwipRect(kMapLeft, dataTop, dataW, dataHeight));
    return dataW;
}

void ChangeMapPicture(ZVMap* map, const QString& path, const std::function<void()>& store)
{
    // The image shown before is kept so that a failure in either step can put it back.
    const QString previous = map->Image();
    try {
        map->setImage(path);
        store();
    } catch (...) {
        // Restoring can itself fail; on a zv::Error the map is left with no image at all.
        try {
            if (previous.isEmpty())
                map->ClearImage();
            else
                map->setImage(previous);
        } catch (const zv::Error&) {
            map->ClearImage();
        }
        // Rethrows the first exception, not anything raised during the restore.
        throw;
    }
}
