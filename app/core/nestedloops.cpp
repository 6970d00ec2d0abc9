#include "nestedloops.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QThread>
#include <QTimer>
#include <utility>

namespace {

// Takes the deferred deletions of widgets while held.
class DeletionHolder final : public QObject {
public:
    int depth = 0;
    QList<QPointer<QObject>> asked;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::DeferredDelete || !watched->isWidgetType())
            return false;
        if (!asked.contains(watched))
            asked << watched;
        return true;
    }

    // Deleted from the event loop, once it has run, by the holder itself: a deletion asked
    // for again would be dropped by Qt while the window has any other event posted to it (a
    // queued call, a label's repaint), and the window would never go.
    // A nested loop entered after the release (a window shown modally) may run for a window
    // that is due: the deletion waits until that loop is left, as deleteLater() would.
    void deleteSoon(int loopLevel, int afterMs = 0)
    {
        if (asked.isEmpty() || pending)
            return;
        pending = true;
        QTimer::singleShot(afterMs, this, [this, loopLevel] {
            pending = false;
            if (depth > 0)
                return;  // held again: the next release deletes
            if (QThread::currentThread()->loopLevel() > loopLevel) {
                deleteSoon(loopLevel, 50);
                return;
            }
            const QList<QPointer<QObject>> due = std::exchange(asked, {});
            for (const QPointer<QObject>& object : due)
                delete object.data();
        });
    }
    bool pending = false;
};

DeletionHolder& holder()
{
    // Never freed: it may be needed until the application object is gone.
    static auto* h = new DeletionHolder;
    return *h;
}

}  // namespace

WidgetDeletionsHeld::WidgetDeletionsHeld()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    m_active = true;
    if (holder().depth++ == 0)
        app->installEventFilter(&holder());
}

WidgetDeletionsHeld::~WidgetDeletionsHeld()
{
    if (!m_active || --holder().depth > 0)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(&holder());
    holder().deleteSoon(QThread::currentThread()->loopLevel());
}
