/*
 * Turns Qt mouse and key events from the map's viewport, from its own widget and from its tip
 * label into the map's host signals (MouseDown, PolyHit, Click, KeyDown and so on) and into edits
 * made through the editor. A press on the viewport picks a target, either the picture surface or
 * the viewport itself, and keeps it until every button is up. Surface presses then branch on the
 * editor's mode, and drawing, dragging and vertex edits consume the event instead of reporting it.
 * Editing state lives on the editor and polygon edges on the store, and press, move and release
 * read and write them in that order. Hovering asks the host for a tip text, and a single-shot
 * timer hides the label again.
 */
#include "zvpointer.h"
#include "zveditor.h"
#include "zvviewport.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace {

using Mode = ZVMap::Mode;

// Maps one button to the bit the host signals use: left 1, right 2, middle 4, anything else 0.
int buttonCode(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// The same bits ORed for every held button, so left plus middle gives 5.
int buttonsCode(Qt::MouseButtons bs)
{
    return (bs & Qt::LeftButton ? 1 : 0) | (bs & Qt::RightButton ? 2 : 0) | (bs & Qt::MiddleButton ? 4 : 0);
}

// Shift 1, Control 2, Alt 4; Control with Shift gives 3, so a test for 2 means Control alone.
int shiftCode(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

// Translates a Qt key to the numeric code the host receives; any key not listed gives 0.
int virtualKey(int key)
{
    // Qt's codes for A to Z and 0 to 9 equal their character codes, so they pass through
    // unchanged.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
    // Function keys count up from 112: F1 gives 112 and F5 gives 116.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
    }
}

}  // namespace

MapPointer::MapPointer(ZVMap* map, zv::PolyStore* store, MapViewport* view, MapEditor* editor)
    : m_map(map), m_store(store), m_container(view), m_editor(editor)
{
    // The label is a child of the viewport and reports presses on it back to this pointer.
    m_tip = new MapTipLabel(this, map, view);
    m_timer = new QTimer(map);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    // Single shot: hover starts it when a tip appears, and timerTick hides the tip when it fires.
    m_timer->setInterval(5000);
    m_timer->setSingleShot(true);
    // With the map as context, the connection ends with the map; exceptions from timerTick are
    // dropped inside the slot.
    QObject::connect(m_timer, &QTimer::timeout, map, [this] {
        try {
            timerTick();
        } catch (...) {
        }
    });
}

void MapPointer::reset()
{
    // With no tip polygon, a press on the tip reports nothing until hover picks one again.
    m_tipIndex = -1;
    hideTip();
    m_timer->stop();
}

// Presses on the viewport go to the picture surface or to the viewport itself, and stay with it until release.
void MapPointer::viewportPress(QMouseEvent* e)
{
    e->accept();
    try {
        const QPointF d = m_container->displayFromViewportPx(e->position());
        const int b = buttonCode(e->button());
        // A target is chosen when no press holds one, or when this button is the only one down. A
        // second button pressed during a drag therefore keeps the first button's target and
        // m_pressButton.
        if (m_pressTarget == 0 || e->buttons() == e->button()) {
            const bool onPicture = m_container->onPicture(d);
            // 1 is the picture surface and 2 the viewport outside it; 0, set on release, means no
            // press is held.
            m_pressTarget = onPicture ? 1 : 2;
            m_pressButton = b;
        }
        // Presses on the viewport itself are only recorded, and they report Click on release.
        if (m_pressTarget == 1) surfacePress(b, shiftCode(e->modifiers()), float(d.x()), float(d.y()));
    } catch (...) {
    }
}

void MapPointer::viewportMove(QMouseEvent* e)
{
    e->accept();
    try {
        const QPointF d = m_container->displayFromViewportPx(e->position());
        const int target = m_pressTarget;
        const bool onPicture = m_container->onPicture(d);
        // While a target is held, moves follow it even off the picture. With none held, they reach
        // the surface only over the picture, and a viewport press hides them entirely.
        if (target == 1 || (target == 0 && onPicture))
            surfaceMove(buttonsCode(e->buttons()), shiftCode(e->modifiers()), float(d.x()), float(d.y()));
    } catch (...) {
    }
}

void MapPointer::viewportRelease(QMouseEvent* e)
{
    e->accept();
    try {
        const QPointF d = m_container->displayFromViewportPx(e->position());
        const int b = buttonCode(e->button());
        const int target = m_pressTarget;
        // A click needs a left press that chose the target and a left release inside the viewport,
        // so a right press followed by a left release is not one.
        const bool leftClick = b == 1 && m_pressButton == 1 && m_container->rect().contains(e->position().toPoint());
        // The target was read above before this clears it, and it is cleared only when the last
        // button is up.
        if (e->buttons() == Qt::NoButton) m_pressTarget = 0;
        if (target == 1) {
            surfaceRelease(b, shiftCode(e->modifiers()), float(d.x()), float(d.y()));
            // surfaceClick still drops the click when the press acted on a polygon or an edit.
            if (leftClick) surfaceClick();
        } else if (target == 2 && leftClick) {
            emit m_map->Click();
        }
    } catch (...) {
    }
}

void MapPointer::surfacePress(int button, int shift, float x, float y)
{
    // Each mode that consumes the press sets this, so the matching release reports no Click.
    m_skipClick = false;
    switch (m_editor->m_mode) {
    case Mode::Drawing:
        m_skipClick = true;
        if (button == 1) {
            m_editor->addVertex(x, y);
            // A left press with Control alone adds the point and then closes the polygon; with
            // fewer than 3 points counted, only a message is shown.
            if (shift == 2) {
                if (m_editor->m_drawCount < 3)
                    m_editor->showMessage(QStringLiteral("Draw"), QStringLiteral("You must add at least 3 points to create a region."));
                else
                    m_editor->closeDrawnPolygon();
            }
        } else if (button == 2 && m_editor->m_drawCount >= 2) {
            // A right press takes back the last vertex only while at least 2 are counted.
            m_editor->takeBackVertex();
        }
        return;
    case Mode::Normal:
    case Mode::Pan:
        if (button != 1) break;
        // A failing hit test is swallowed, so Pan below still starts its drag.
        try {
            const int i = m_store->hitTest(x, y);
            if (i >= 0) {
                m_skipClick = true;
                if (m_store->pVisible()) m_store->widen(i);
                emit m_map->PolyHit(m_store->polys()[i].ID, qint16(shift));
            }
        } catch (...) {
        }
        // Pan works with or without polygons (the picture viewer has none).
        if (m_editor->m_mode == Mode::Pan) {
            m_skipClick = true;
            m_editor->m_dragging = true;
            m_editor->setMode(Mode::PanDrag);
            m_editor->m_dragX = x;
            m_editor->m_dragY = y;
            emit m_map->MouseDown(qint16(button), qint16(shift), x, y);
        }
        // In Normal mode a left press emits no MouseDown; in Pan mode it was emitted above with
        // the drag start.
        return;
    case Mode::MovePoly: {
        m_skipClick = true;
        const int i = m_store->hitTest(x, y);
        if (i >= 0) {
            m_editor->m_activePoly = i;
            m_editor->m_dragging = true;
            m_editor->m_dragX = x;
            m_editor->m_dragY = y;
            m_editor->m_dragShiftX = m_editor->m_dragShiftY = 0;
            // The press point, zero shift and the zoom are kept for the drag. The polygon's
            // shading is cleared while it moves and restored on release when it was above 0.
            m_editor->m_dragZoom = m_store->zoom();
            m_editor->m_savedShading = m_store->polys()[i].Shading;
            if (m_editor->m_savedShading > 0) m_store->shade(m_store->polys()[i].ID, 0);
        }
        return;
    }
    case Mode::MoveVertex:
        m_editor->m_dragging = true;
        // m_dragging was set before this search and is cleared below when no vertex is near.
        m_editor->nearestVertex(x, y);
        if (m_editor->m_activePoint == -1) {
            m_editor->m_dragging = false;
        } else {
            m_editor->m_dragSavedPts = m_store->polys()[m_editor->m_activePoly].Pt;  // what Cancel puts back
            m_editor->m_savedShading = m_store->polys()[m_editor->m_activePoly].Shading;
            if (m_editor->m_savedShading > 0) m_store->shade(m_store->polys()[m_editor->m_activePoly].ID, 0);
        }
        return;
    case Mode::DeleteVertex:
        m_editor->nearestVertex(x, y);
        // Only polygons of at least 4 points lose a vertex, so none drops below 3. The shading
        // level is read first and applied again after the deletion.
        if (m_editor->m_activePoint != -1 && m_store->polys()[m_editor->m_activePoly].Pt.size() >= 4) {
            const int i = m_editor->m_activePoly;
            const qint16 level = m_store->polys()[i].Shading;
            m_editor->deleteVertex();
            m_editor->returnToPanOrNormal();
            m_editor->reshade(i, level);
        }
        return;
    case Mode::InsertChoose:
        // Inserting takes two presses: the first picks and marks a vertex, and the second must
        // pick one joined to it by an edge.
        if (m_editor->m_activePoint == -1) {
            m_editor->nearestVertex(x, y);
            if (m_editor->m_activePoint != -1) {
                // Centres the marker on the vertex: its corner lies kMarkerSize/2 left of and
                // above the start of that vertex's edge.
                m_editor->m_markers[0] = {true, m_store->lines()[m_editor->m_activePoint].x1 - kMarkerSize / 2, m_store->lines()[m_editor->m_activePoint].y1 - kMarkerSize / 2};
                m_container->update();
            }
        } else {
            m_editor->m_firstPoint = m_editor->m_activePoint;
            const int firstPoly = m_editor->m_activePoly;
            m_editor->nearestVertex(x, y);
            if (m_editor->m_activePoint != -1 && m_editor->edgesAdjacent(m_editor->m_firstPoint, m_editor->m_activePoint)) {
                m_editor->m_markers[1] = {true, m_store->lines()[m_editor->m_activePoint].x1 - kMarkerSize / 2, m_store->lines()[m_editor->m_activePoint].y1 - kMarkerSize / 2};
                m_editor->setMode(Mode::InsertPlace);
                m_container->update();
            } else {
                // A second pick that is not adjacent is dropped and the first restored, so the
                // user can pick again in InsertChoose.
                m_editor->m_activePoint = m_editor->m_firstPoint;
                m_editor->m_activePoly = firstPoly;
            }
        }
        return;
    case Mode::InsertPlace: {
        const int i = m_editor->m_activePoly;
        const qint16 level = (i >= 0 && i < m_store->polys().size()) ? m_store->polys()[i].Shading : 0;
        // The new vertex goes between the two picked ones at the press point; the selection and
        // both markers are then cleared.
        m_editor->insertVertex(m_editor->m_firstPoint, m_editor->m_activePoint, x, y);
        m_editor->m_activePoint = -1;
        m_editor->m_markers[0].visible = m_editor->m_markers[1].visible = false;
        m_editor->reshade(i, level);
        m_editor->returnToPanOrNormal();
        m_container->update();
        return;
    }
    // A press during a pan drag is reported as MouseDown.
    case Mode::PanDrag: break;
    }
    emit m_map->MouseDown(qint16(button), qint16(shift), x, y);
}

void MapPointer::surfaceMove(int buttons, int shift, float x, float y)
{
    // While dragging, moves edit the map and are never reported as MouseMove.
    if (m_editor->m_dragging) {
        switch (m_editor->m_mode) {
        case Mode::PanDrag: {
            // The origin is not advanced here, so each move pans relative to where the drag began.
            m_container->panBy(m_editor->m_dragX, m_editor->m_dragY, x, y);
            break;
        }
        case Mode::MovePoly: {
            if (m_editor->m_activePoly < 0 || m_editor->m_activePoly >= m_store->polys().size()) break;
            // Each axis moves only while the pointer is strictly inside the shown area on that
            // axis.
            const double dx = (0 < x && x < m_container->shownWidth()) ? double(x) - m_editor->m_dragX : 0.0;
            const double dy = (0 < y && y < m_container->shownHeight()) ? double(y) - m_editor->m_dragY : 0.0;
            const zv::Poly& p = m_store->polys()[m_editor->m_activePoly];
            // The polygon's edges are the run from StartLine for Pt.size() entries, capped at
            // lineCount.
            for (int k = p.StartLine; k < p.StartLine + p.Pt.size() && k < m_store->lineCount(); ++k) {
                zv::PolyStore::Edge& e = m_store->lines()[k];
                e.x1 += dx;
                e.x2 += dx;
                e.y1 += dy;
                e.y2 += dy;
            }
            m_editor->m_dragShiftX += dx;
            m_editor->m_dragShiftY += dy;
            // The origin advances so each move adds only its own step. Moving x from 100 to 130
            // shifts the edges 30, and a later move to 135 shifts them 5 more.
            m_editor->m_dragX = x;
            m_editor->m_dragY = y;
            m_container->update();
            break;
        }
        case Mode::MoveVertex: m_editor->moveVertexTo(x, y); break;
        default: break;
        }
        return;
    }
    if (m_editor->m_mode == Mode::Drawing) {
        if (m_editor->m_drawCount > 0 && m_editor->m_drawIndex >= 0 && m_editor->m_drawIndex < m_store->polys().size()) {
            // The rubber band is the drawing's last edge: with StartLine 10 and 3 points drawn it
            // is edge 12, and its end follows the pointer.
            const int k = m_store->polys()[m_editor->m_drawIndex].StartLine + m_editor->m_drawCount - 1;
            if (k < m_store->lineCount()) {
                zv::PolyStore::Edge& band = m_store->lines()[size_t(k)];  // the drawing's last edge, wherever the host put others
                band.x2 = x;
                band.y2 = y;
                m_container->update();
            }
        }
        return;
    }
    try {
        hover(x, y);
    } catch (...) {
    }
    emit m_map->MouseMove(qint16(buttons), qint16(shift), x, y);
}

void MapPointer::hover(float x, float y)
{
    // Without polygons the tip is left as it is.
    if (!m_store->hasPolygons()) return;
    const int i = m_store->hitTest(x, y);
    if (i < 0) {
        hideTip();
        return;
    }
    QString tip;
    // The host fills tip through the signal's reference argument; an empty text means no tip.
    emit m_map->PolyMouseOver(m_store->polys()[i].ID, tip);
    if (tip.isEmpty()) {
        hideTip();
        return;
    }
    // When the same text is already showing, the tip stays put instead of following the pointer.
    if (tip != m_tip->text() || m_tip->isHidden()) {
        // A hidden tip with the same text is shown again for this polygon, at the pointer.
        if (tip != m_tip->text()) m_tip->setText(tip);
        m_tip->adjustSize();
        m_tipIndex = i;
        m_tipX = double(x) + 40;
        m_tipY = double(y) - 220;
        // A running timer is not restarted, so a tip shown again hides when the timer started
        // earlier fires.
        if (!m_timer->isActive()) m_timer->start();
        placeTip();
        m_tip->show();
        m_tip->raise();
    }
}

void MapPointer::placeTip()
{
    // Adds the container's left and top, divides by 15 and rounds with zv::rte: m_tipX 1460 with
    // left 40 gives 100.
    if (m_tip) m_tip->move(int(zv::rte((m_tipX + m_container->left()) / 15.0)), int(zv::rte((m_tipY + m_container->top()) / 15.0)));
}

void MapPointer::hideTip()
{
    if (m_tip) m_tip->hide();
}

void MapPointer::timerTick()
{
    m_tip->hide();
    m_timer->stop();
}

void MapPointer::tipPressed(int, int shift)
{
    // A stale index (the store changed under the tip) reports nothing.
    if (!m_store->hasPolygons() || m_tip->isHidden() || m_tipIndex < 0 || m_tipIndex >= m_store->polys().size()) return;
    const int i = m_tipIndex;
    // A press on the tip counts as a hit on its polygon: it is widened when pVisible and reported
    // through PolyHit, whatever the button.
    if (m_store->pVisible()) m_store->widen(i);
    emit m_map->PolyHit(m_store->polys()[i].ID, qint16(shift));
}

void MapPointer::surfaceRelease(int button, int shift, float x, float y)
{
    if (m_editor->m_dragging) {
        m_editor->m_dragging = false;
        switch (m_editor->m_mode) {
        case Mode::MovePoly: {
            const int i = m_editor->m_activePoly;
            if (i < 0 || i >= m_store->polys().size()) break;
            // The edges moved by the drag become the polygon's points again before its region is
            // rebuilt.
            m_editor->rebuildPointsFromEdges(i);
            m_store->makeRegion(m_store->polys()[i].Pt, i);
            if (m_editor->m_savedShading > 0) m_store->shade(m_store->polys()[i].ID, m_editor->m_savedShading);
            // The ID and points are read before returnToPanOrNormal runs, and the signal carries
            // those values.
            const qint32 id = m_store->polys()[i].ID;
            const QVector<zv::Point> pts = m_store->polys()[i].Pt;
            m_editor->returnToPanOrNormal();
            emit m_map->PolyMoved(id, pts);
            break;
        }
        case Mode::MoveVertex: {
            const int i = m_editor->m_activePoly;
            if (m_editor->m_activePoint == -1 || i < 0 || i >= m_store->polys().size()) break;
            m_store->makeRegion(m_store->polys()[i].Pt, i);
            if (m_editor->m_savedShading > 0) m_store->shade(m_store->polys()[i].ID, m_editor->m_savedShading);
            const qint32 id = m_store->polys()[i].ID;
            const QVector<zv::Point> pts = m_store->polys()[i].Pt;
            m_editor->returnToPanOrNormal();
            emit m_map->PointMoved(id, pts);
            break;
        }
        case Mode::PanDrag: m_editor->setMode(Mode::Pan); break;
        default: break;
        }
        // A release that ends a drag reports no MouseUp.
        return;
    }
    emit m_map->MouseUp(qint16(button), qint16(shift), x, y);
}

void MapPointer::surfaceClick()
{
    const bool skip = m_skipClick;
    // The flag is consumed here, so it affects one click only.
    m_skipClick = false;
    if (!skip) emit m_map->Click();
}

void MapPointer::ownPress(QMouseEvent* e)
{
    e->accept();
    try {
        // Only a left press arms the click for ownRelease.
        m_ownPressed = e->button() == Qt::LeftButton;
        emit m_map->MouseDown(qint16(buttonCode(e->button())), qint16(shiftCode(e->modifiers())), pxToTw(e->position().x()),
                       pxToTw(e->position().y()));
    } catch (...) {
    }
}

void MapPointer::ownMove(QMouseEvent* e)
{
    e->accept();
    try {
        emit m_map->MouseMove(qint16(buttonsCode(e->buttons())), qint16(shiftCode(e->modifiers())), pxToTw(e->position().x()),
                       pxToTw(e->position().y()));
    } catch (...) {
    }
}

void MapPointer::ownRelease(QMouseEvent* e)
{
    e->accept();
    try {
        // A click needs a left press on this widget and a left release inside it; MouseUp goes out
        // first, then Click.
        const bool click = m_ownPressed && e->button() == Qt::LeftButton && m_map->rect().contains(e->position().toPoint());
        // A right release leaves an armed left press in place.
        if (e->button() == Qt::LeftButton) m_ownPressed = false;
        emit m_map->MouseUp(qint16(buttonCode(e->button())), qint16(shiftCode(e->modifiers())), pxToTw(e->position().x()),
                     pxToTw(e->position().y()));
        if (click) emit m_map->Click();
    } catch (...) {
    }
}

void MapPointer::ownDoubleClick(QMouseEvent* e)
{
    e->accept();
    try {
        emit m_map->DblClick();
    } catch (...) {
    }
}

void MapPointer::keyPress(QKeyEvent* e)
{
    e->accept();
    try {
        emit m_map->KeyDown(qint16(virtualKey(e->key())), qint16(shiftCode(e->modifiers())));
        const QString t = e->text();
        // KeyPress carries the first character only when its code is below 256: 'a' gives 97, and
        // a character beyond that gives no KeyPress.
        if (!t.isEmpty() && t.at(0).unicode() < 256) emit m_map->KeyPress(qint16(t.at(0).unicode()));
    } catch (...) {
    }
    // Escape is the window's (its Close or Cancel button): told to the host, then passed on.
    if (e->key() == Qt::Key_Escape) e->ignore();
}

void MapPointer::keyRelease(QKeyEvent* e)
{
    e->accept();
    try {
        emit m_map->KeyUp(qint16(virtualKey(e->key())), qint16(shiftCode(e->modifiers())));
    } catch (...) {
    }
}

MapTipLabel::MapTipLabel(MapPointer* pointer, ZVMap* map, QWidget* parent) : QLabel(parent), m_pointer(pointer)
{
    setObjectName(QStringLiteral("lblToolTip"));
    setTextFormat(Qt::PlainText);  // the host's text as written, never markup
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setMargin(1);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, zv::oleToColor(0x80000005, map->palette()));
    pal.setColor(QPalette::WindowText, zv::oleToColor(0x80000008, map->palette()));
    setPalette(pal);
    // Starts hidden; hover shows it.
    hide();
}

void MapTipLabel::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    try {
        m_pointer->tipPressed(buttonCode(e->button()), shiftCode(e->modifiers()));
    } catch (...) {
    }
}

// The release is accepted as well, so it does not reach the viewport beneath.
void MapTipLabel::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
