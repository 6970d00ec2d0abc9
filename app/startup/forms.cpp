/*
 * Keeps a process-wide list of loaded windows and a table of window factories keyed by lowercased
 * name, and builds on them to find, unload, create and call windows by name. RegisterForm and
 * UnregisterForm keep the list; when the list empties and SetEndWhenLastFormUnloads is on, the
 * event loop is ended. gEnding and gDroppingEdits are read by the form base class so that closing
 * skips the usual questions. ShowFormModal, CallFormMethod and NotifyTunnelRemoved all work on the
 * same list and check it again after each step that may unload windows.
 */
#include "forms.h"

#include "helpers.h"
#include "krverror.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <array>

namespace {
// Holds weak pointers, so an entry becomes null once its window is deleted; a function-local
// static is built on first use.
QList<QPointer<QWidget>>& registry()
{
    static QList<QPointer<QWidget>> forms;
    return forms;
}
// Keys are always lowercased by the callers in this file, so lookups ignore case.
QHash<QString, FormFactory>& factories()
{
    static QHash<QString, FormFactory> f;
    return f;
}
// Set through SetEndWhenLastFormUnloads; while false, emptying the list never ends the program.
bool gEndWhenLastUnloads = false;
// Read by the form base class, whose closeEvent skips the save question and unload handlers while
// this is set.
bool gEnding = false;
}  // namespace

// Null or already listed windows are ignored, so a window is listed at most once.
void RegisterForm(QWidget* form)
{
    if (!form || registry().contains(form))
        return;
    registry().append(form);
    // By the time destroyed fires the QPointer has usually cleared, so the null entries are swept
    // as well as any exact match.
    QObject::connect(form, &QObject::destroyed, [form] {
        // A window freed without closing leaves the list too.
        registry().removeAll(QPointer<QWidget>());
        for (int i = registry().size() - 1; i >= 0; --i)
            if (registry()[i].data() == form)
                registry().removeAt(i);
    });
}

// Null entries are swept on every call, so `before` may count windows already gone.
void UnregisterForm(QWidget* form)
{
    auto& forms = registry();
    const qsizetype before = forms.size();
    for (int i = forms.size() - 1; i >= 0; --i)
        if (forms[i].isNull() || forms[i].data() == form)
            forms.removeAt(i);
    // Only the call that takes the list from non-empty to empty can schedule the check; an already
    // empty list never schedules it.
    if (before > 0 && forms.isEmpty() && gEndWhenLastUnloads && QCoreApplication::instance()) {
        // Checked once the unloading handler has finished: a window that unloads itself
        // and then opens another (System Definition, Close Wizard) keeps the program running.
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            if (gEndWhenLastUnloads && LoadedForms().isEmpty())
                QCoreApplication::exit(0);
        });
    }
}

// Snapshot of the live windows; callers that unload while iterating walk this copy, not the
// registry itself.
QList<QWidget*> LoadedForms()
{
    QList<QWidget*> out;
    for (const auto& f : registry())
        if (f)
            out << f.data();
    return out;
}

// The caption must match exactly, case included; the first match wins and counts even when hidden,
// but only a visible one is raised.
bool FormIsOpen(const QString& caption, bool bringToFront)
{
    for (QWidget* w : LoadedForms()) {
        if (w->windowTitle() != caption)
            continue;
        if (bringToFront && w->isVisible()) {
            w->raise();
            w->activateWindow();
        }
        return true;
    }
    return false;
}

bool IsFormLoaded(const QString& formName)
{
    const QString name = formName.toLower();
    for (QWidget* w : LoadedForms())
        if (w->objectName().toLower() == name)
            return true;
    return false;
}

// Null counts as unloaded. The guard notices whether closing already deleted the window before it
// is unregistered again.
bool UnloadForm(QWidget* form)
{
    if (!form)
        return true;
    QPointer<QWidget> guard(form);
    const bool closed = form->close();
    if (closed && guard)
        UnregisterForm(form);  // windows not derived from KrvForm
    return closed;
}

void UnloadFormByName(const QString& formName)
{
    // Walk a snapshot: unloading changes the list.
    const QString name = formName.toLower();
    QList<QPointer<QWidget>> snapshot;
    for (QWidget* w : LoadedForms())
        if (w->objectName().toLower() == name)
            snapshot << w;
    for (const auto& w : snapshot) {
        // One window's unload handling may have unloaded another of the snapshot; that one
        // waits for deletion and must not run its unload handling again.
        if (w && LoadedForms().contains(w.data()))
            UnloadForm(w);
    }
}

// Read again when the deferred check in UnregisterForm runs, so clearing it in between cancels
// that exit.
void SetEndWhenLastFormUnloads(bool on) { gEndWhenLastUnloads = on; }

MsgAnswer AskToSaveEdit(const QString& what)
{
    return MsgBox(QStringLiteral("The ") + what + QStringLiteral(" have not been saved.\r\nSave them now?"),
                  MsgButtons::YesNoCancel, MsgIcon::Question, kSaveEditTitle);
}

// Set first so that any closeEvent reached while hiding or deleting skips the edit question and
// the unload handlers.
void EndProgram()
{
    gEnding = true;
    // Close what is loaded without running unload handling.
    const QList<QWidget*> forms = LoadedForms();
    for (QWidget* w : forms) {
        w->hide();
        UnregisterForm(w);
        w->deleteLater();
    }
    QCoreApplication::exit(0);
}

bool ProgramEnding() { return gEnding; }

void ResetProgramEnding() { gEnding = false; }

void RegisterFormFactory(const QString& formName, FormFactory factory)
{
    // A second registration under the same name, case ignored, replaces the first.
    factories().insert(formName.toLower(), std::move(factory));
}

// A registered but empty function counts as not registered. Ownership of the new window goes to
// the caller.
QWidget* CreateForm(const QString& formName)
{
    const auto it = factories().constFind(formName.toLower());
    if (it == factories().constEnd() || !*it)
        return nullptr;
    return (*it)();
}

bool FormIsAvailable(const QString& formName)
{
    const auto it = factories().constFind(formName.toLower());
    return it != factories().constEnd() && *it;
}

namespace {
// Ends a modal wait when the window hides without unloading.
class HideWatcher : public QObject {
public:
    // The loop must outlive this filter; ShowFormModal keeps both on its own stack.
    explicit HideWatcher(QEventLoop* loop) : m_loop(loop) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returns false, so the Hide event still reaches the window.
        if (event->type() == QEvent::Hide)
            m_loop->quit();
        return false;
    }

private:
    QEventLoop* m_loop;
};
}  // namespace

bool EscapePressesCloseButton(QWidget* window, QKeyEvent* event)
{
    // Only the keypad flag is ignored, so Shift+Escape or Ctrl+Escape is left to the window.
    if (event->key() != Qt::Key_Escape || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // cmdClose is searched before cmdCancel, so a window with both uses its Close.
    for (const char* name : {"cmdClose", "cmdCancel"})
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>(QLatin1String(name))) {
            // Skips a same-named button that belongs to a separate window among the descendants.
            if (button->window() != window)
                continue;
            event->accept();
            // The key is taken even when the button cannot be clicked, so Escape never falls
            // through to the window.
            if (button->isEnabled() && button->isVisibleTo(window))
                button->click();
            return true;
        }
    return false;
}

// For example, on an available area of 1920×1040 with an undecorated 800×600 window, the frame
// becomes 808×634 and the window moves to (556, 203).
void PlaceUnplacedWindow(QWidget* window)
{
    // A dialog is centred over its owner by Qt, which leaves it unmarked as moved.
    if (!window->isWindow() || window->testAttribute(Qt::WA_Moved) || qobject_cast<QDialog*>(window)
        || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QSize frame = window->frameGeometry().size();
    // Equal sizes mean the desktop has not added its frame yet, so a frame allowance is added.
    if (frame == window->size())
        frame += QSize(2 * 4, 30 + 4);
    // The frame's top left: what move() places for a window.
    window->move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
                 area.y() + std::max(0, (area.height() - frame.height()) / 2));
}

// A QDialog blocks in its own exec(); any other window gets a local event loop ended by a Hide
// event or deletion.
void ShowFormModal(QWidget* form)
{
    if (auto* dialog = qobject_cast<QDialog*>(form)) {
        dialog->exec();
        return;
    }
    // A plain window: modal until it closes (the program's windows delete themselves then).
    QPointer<QWidget> guard(form);
    QEventLoop loop;
    HideWatcher watcher(&loop);
    // Deletion ends the wait even when no Hide event arrives first.
    QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
    form->setWindowModality(Qt::ApplicationModal);
    form->show();
    form->raise();
    form->activateWindow();
    // Showing may already have closed or deleted the window; running the loop then would never
    // end.
    if (!guard || !guard->isVisible())
        return;
    form->installEventFilter(&watcher);
    loop.exec();
    // The watcher lives on this stack, so the filter is removed while the window may still exist.
    if (guard)
        guard->removeEventFilter(&watcher);
}

namespace {

// Whether a value may go to a parameter of that type in the first, stricter pass: the same
// type, or one integer type for another (never a Boolean for a number).
bool takesAsIs(const QVariant& value, const QMetaType& type)
{
    // For example, an int value for a qlonglong parameter passes this strict check, while a bool
    // for an int only fits in the second pass.
    if (value.metaType() == type)
        return true;
    auto isInteger = [](int id) {
        switch (id) {
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::Short: case QMetaType::UShort:
        case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
            return true;
        default:
            return false;
        }
    };
    return isInteger(value.metaType().id()) && isInteger(type.id());
}

}  // namespace

KrvError FormNotInProgram(const QString& formName)
{
    return KrvError(-1, QStringLiteral("The window %1 is not part of this program.").arg(formName));
}

// Walks the meta-methods from the highest index down in two passes: the first takes only exact or
// integer-to-integer fits, the second any value that converts. The first overload that fits and is
// invoked ends the call.
void CallFormMethod(QObject* target, const char* method, const QVariantList& args)
{
    if (!target)
        throw KrvError(91, QStringLiteral("Object variable not set."));
    const QMetaObject* mo = target->metaObject();
    QString mismatch;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = mo->methodCount() - 1; i >= 0; --i) {
            const QMetaMethod m = mo->method(i);
            // More than ten arguments never match, since invokeMethod takes at most ten, and such
            // a call ends in error 438.
            if (m.name() != method || m.parameterCount() != args.size() || args.size() > 10)
                continue;
            const QByteArrayList types = m.parameterTypes();
            // Converting a copy leaves the caller's list untouched for the next overload.
            QVariantList values = args;
            // Pointer arguments need storage that lives as long as the QGenericArgument pointing
            // at it.
            std::array<QObject*, 10> objects{};
            std::array<QGenericArgument, 10> a;
            bool fits = true;
            for (int k = 0; k < values.size() && fits; ++k) {
                QByteArray base = types[k];
                if (base.endsWith('&'))
                    base.chop(1);
                if (base.endsWith('*')) {
                    fits = values[k].metaType().flags().testFlag(QMetaType::PointerToQObject);
                    objects[k] = fits ? values[k].value<QObject*>() : nullptr;
                    a[k] = QGenericArgument(types[k].constData(), &objects[k]);
                    continue;
                }
                const QMetaType type = QMetaType::fromName(base);
                // Convert only runs when the earlier checks pass; the QGenericArgument then points
                // into the converted copy.
                fits = type.isValid() && (pass == 1 || takesAsIs(values[k], type)) && values[k].convert(type);
                a[k] = QGenericArgument(types[k].constData(), values[k].data());
            }
            // Remembers the last overload that did not fit, so the error names one candidate
            // signature.
            if (!fits) {
                mismatch = QString::fromLatin1(m.methodSignature());
                continue;
            }
            // A false return just moves on to the next candidate.
            if (QMetaObject::invokeMethod(target, method, Qt::DirectConnection, a[0], a[1], a[2], a[3], a[4], a[5],
                                          a[6], a[7], a[8], a[9]))
                return;
        }
    }
    // Error 13 wins over 438 whenever any same-named overload with the right argument count was
    // seen.
    if (!mismatch.isEmpty())
        throw KrvError(13, QStringLiteral("Type mismatch: %1.%2.").arg(QString::fromLatin1(mo->className()), mismatch));
    throw KrvError(438, QStringLiteral("The window %1 has no %2 with %3.")
                            .arg(target->objectName(), QString::fromLatin1(method),
                                 CountText(args.size(), QStringLiteral("argument"))));
}

namespace {
const char* const kTunnelProperty = "krvTunnelID";
}

void SetFormTunnel(QWidget* form, qint32 tunnelId)
{
    if (form)
        form->setProperty(kTunnelProperty, tunnelId);
}

namespace {
bool gDroppingEdits = false;
}

bool DroppingEdits() { return gDroppingEdits; }

// For example, with tunnel 7 removed, each window marked 7 is unloaded first, and then every
// window still loaded that has TunnelRemoved(qint32) is told 7.
void NotifyTunnelRemoved(qint32 tunnelId)
{
    const bool before = gDroppingEdits;
    // While this is set, the form base class closes windows without the edit question. The earlier
    // value is restored on exit, even on an exception, so nested calls keep it set.
    gDroppingEdits = true;
    const auto restore = qScopeGuard([before] { gDroppingEdits = before; });
    QList<QPointer<QWidget>> forms;
    for (QWidget* w : LoadedForms())
        forms << w;
    for (const QPointer<QWidget>& w : std::as_const(forms)) {
        // An earlier unload may have taken this one with it.
        if (!w || !LoadedForms().contains(w))
            continue;
        const QVariant shown = w->property(kTunnelProperty);
        if (shown.isValid() && shown.toInt() == tunnelId)
            UnloadForm(w);
    }
    // This includes a window marked with the tunnel whose unload was refused, since it is still in
    // the list.
    for (const QPointer<QWidget>& w : std::as_const(forms))
        if (w && LoadedForms().contains(w) && w->metaObject()->indexOfMethod("TunnelRemoved(qint32)") >= 0)
            QMetaObject::invokeMethod(w, "TunnelRemoved", Q_ARG(qint32, tunnelId));
}
