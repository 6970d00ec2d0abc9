#include "qtprompt.h"

#include "dbwait.h"
#include "helpers.h"
#include "nestedloops.h"
#include "prompt.h"
#include "textfit.h"
#include "uihelpers.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>

namespace {

QWidget* dialogParent() { return QApplication::activeWindow(); }

// The width a box needs for its title whole, never wider than a message box lets itself grow
// (wider, it wraps its text instead).
int TitleRoom(const QWidget* box, const QString& title)
{
    int needed = TitleWidthNeeded(box, title);
    if (const QScreen* screen = box->screen()) {
        const int across = screen->availableGeometry().width();
        needed = std::min(needed, across <= 1024 ? across * 9 / 10 : std::min(across - 480, 1000));
    }
    return needed;
}

QMessageBox::StandardButton toStandard(MsgAnswer a)
{
    switch (a) {
    case MsgAnswer::Ok: return QMessageBox::Ok;
    case MsgAnswer::Cancel: return QMessageBox::Cancel;
    case MsgAnswer::Yes: return QMessageBox::Yes;
    case MsgAnswer::No: return QMessageBox::No;
    case MsgAnswer::Retry: return QMessageBox::Retry;
    case MsgAnswer::Abort: return QMessageBox::Abort;
    case MsgAnswer::Ignore: return QMessageBox::Ignore;
    case MsgAnswer::Default: break;
    }
    return QMessageBox::NoButton;
}

MsgAnswer fromStandard(int b)
{
    switch (b) {
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Retry: return MsgAnswer::Retry;
    case QMessageBox::Abort: return MsgAnswer::Abort;
    case QMessageBox::Ignore: return MsgAnswer::Ignore;
    default: return MsgAnswer::Cancel;
    }
}

// The answer of a box taken away with its window: the one that does least.
MsgAnswer unanswered(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::YesNo: return MsgAnswer::No;
    case MsgButtons::AbortRetryIgnore: return MsgAnswer::Abort;
    default: return MsgAnswer::Cancel;
    }
}

class QtPromptService final : public PromptService {
public:
    MsgAnswer message(const QString& text, const QString& title, MsgIcon icon, MsgButtons buttons,
                      MsgAnswer defaultButton) override
    {
        // The window that asks goes on after the answer: none is deleted while the box is open.
        const WidgetDeletionsHeld held;
        // On the heap all the same: a window deleted outright takes the box with it.
        const QPointer<QMessageBox> box = new QMessageBox(dialogParent());
        box->setWindowTitle(title);
        box->setText(text);
        switch (icon) {
        case MsgIcon::None: box->setIcon(QMessageBox::NoIcon); break;
        case MsgIcon::Information: box->setIcon(QMessageBox::Information); break;
        case MsgIcon::Warning: box->setIcon(QMessageBox::Warning); break;
        case MsgIcon::Critical: box->setIcon(QMessageBox::Critical); break;
        case MsgIcon::Question: box->setIcon(QMessageBox::Question); break;
        }
        QMessageBox::StandardButtons set;
        switch (buttons) {
        case MsgButtons::Ok: set = QMessageBox::Ok; break;
        case MsgButtons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
        case MsgButtons::YesNo: set = QMessageBox::Yes | QMessageBox::No; break;
        case MsgButtons::YesNoCancel: set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
        case MsgButtons::RetryCancel: set = QMessageBox::Retry | QMessageBox::Cancel; break;
        case MsgButtons::AbortRetryIgnore: set = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
        }
        box->setStandardButtons(set);
        const MsgAnswer def = defaultButton == MsgAnswer::Default ? FirstButton(buttons) : defaultButton;
        box->setDefaultButton(toStandard(def));
        // A box sizes itself to its text and buttons; a short text under a longer title would
        // have the frame cut the title. The room goes in as a spacer, since the box fixes its
        // own size whenever it lays itself out.
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            const int needed = TitleRoom(box, title);
            const QMargins m = grid->contentsMargins();
            grid->addItem(new QSpacerItem(std::max(0, needed - m.left() - m.right()), 0, QSizePolicy::Minimum,
                                          QSizePolicy::Minimum),
                          grid->rowCount(), 0, 1, grid->columnCount());
        }
        // The wait cursor must not hide the arrow over a question.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const int result = box->exec();
        QApplication::restoreOverrideCursor();
        if (!box)
            return unanswered(buttons);
        delete box.data();
        return fromStandard(result);
    }

    std::optional<QString> inputText(const QString& prompt, const QString& title, const QString& initial) override
    {
        const WidgetDeletionsHeld held;
        // On the heap, as a message box: a window deleted outright takes the box with it.
        const QPointer<QInputDialog> box = new QInputDialog(dialogParent());
        box->setWindowTitle(title);
        box->setLabelText(prompt);
        box->setInputMode(QInputDialog::TextInput);
        box->setTextValue(initial);
        // The box takes its size from its layout on showing: the room goes to its prompt's label.
        if (auto* label = box->findChild<QLabel*>()) {
            const QMargins m = box->layout() ? box->layout()->contentsMargins() : QMargins();
            label->setMinimumWidth(std::max(0, TitleRoom(box, title) - m.left() - m.right()));
        }
        const int result = box->exec();
        if (!box)
            return std::nullopt;
        const QString text = box->textValue();
        delete box.data();
        if (result != QDialog::Accepted)
            return std::nullopt;
        return text;
    }

    QString openFileName(const QString& title, const QString& folder, const QString& filter) override
    {
        const WidgetDeletionsHeld held;
        return QFileDialog::getOpenFileName(dialogParent(), title, folder, filter);
    }

    QString saveFileName(const QString& title, const QString& fileName, const QString& filter) override
    {
        const WidgetDeletionsHeld held;
        // The filter's extension completes a typed name before the dialog asks about replacing it.
        const QPointer<QFileDialog> dialog = new QFileDialog(dialogParent(), title, QFileInfo(fileName).absolutePath(), filter);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        const QRegularExpressionMatch pattern = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
        if (pattern.hasMatch())
            dialog->setDefaultSuffix(pattern.captured(1));
        dialog->selectFile(QFileInfo(fileName).fileName());
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (!dialog)
            return QString();
        const QStringList chosen = dialog->selectedFiles();
        delete dialog.data();
        return accepted && !chosen.isEmpty() ? chosen.first() : QString();
    }

    QString folderName(const QString& title, const QString& folder) override
    {
        const WidgetDeletionsHeld held;
        return QFileDialog::getExistingDirectory(dialogParent(), title, folder);
    }

    std::optional<quint32> chooseColor(quint32 initialBgr, const QString& title) override
    {
        const WidgetDeletionsHeld held;
        const QColor c = QColorDialog::getColor(BgrToColor(initialBgr), dialogParent(), title);
        if (!c.isValid())
            return std::nullopt;
        return ColorToBgr(c);
    }

    bool printSetup(QPrinter* printer, const QString& title) override
    {
        const WidgetDeletionsHeld held;
        const QPointer<QPrintDialog> dialog = new QPrintDialog(printer, dialogParent());
        dialog->setWindowTitle(title);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (!dialog)
            return false;
        delete dialog.data();
        return accepted;
    }

    bool launch(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// Puts the default arrow back, however many wait cursors are pending.
void restoreArrow()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

}  // namespace

void InstallQtServices()
{
    static QtPromptService service;
    SetDefaultPromptService(&service);
    SetDefaultCursorRestorer(restoreArrow);
    InstallQtWriteWait();
}
