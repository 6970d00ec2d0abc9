/*
 * Remembers one folder per kind of file dialog under the DialogFolders group of the user's
 * settings, and opens the prompt service's open and save dialogs there. A remembered value is used
 * only while it is an absolute path to an existing folder; otherwise the dialog opens in home.
 * Each chosen file stores its parent folder back, so the next dialog of that kind starts where the
 * last one ended.
 */
#include "dialogfolders.h"

#include "prompt.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QString keyOf(FileKind kind)
{
    switch (kind) {
    case FileKind::Database:
        return QStringLiteral("Database");
    case FileKind::Picture:
        return QStringLiteral("Picture");
    case FileKind::VideoClip:
        return QStringLiteral("VideoClip");
    case FileKind::Replica:
        return QStringLiteral("Replica");
    case FileKind::Report:
        return QStringLiteral("Report");
    }
    // A value outside the listed kinds falls back to the key "Other".
    return QStringLiteral("Other");
}

const QString kGroup = QStringLiteral("DialogFolders");

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

QString DialogFolder(FileKind kind)
{
    QSettings reg(QStringLiteral("Quillmar Inc."), QStringLiteral("KRV"));
    // A missing key gives "", which is not absolute, so home is used.
    const QString kept = reg.value(kGroup + QLatin1Char('/') + keyOf(kind)).toString();
    // A folder since removed, or a stick no longer plugged in, gives way to home.
    if (QDir::isAbsolutePath(kept) && isFolder(kept))
        return kept;
    return QDir::homePath();
}

void RememberDialogFolder(FileKind kind, const QString& path)
{
    if (path.isEmpty())
        return;
    // The folder of the chosen file, made absolute, is stored, not the file itself.
    const QString folder = QFileInfo(path).absolutePath();
    QSettings reg(QStringLiteral("Quillmar Inc."), QStringLiteral("KRV"));
    // Settings that cannot be written only cost the next dialog its folder.
    if (reg.isWritable())
        reg.setValue(kGroup + QLatin1Char('/') + keyOf(kind), folder);
}

QString OpenFileDialog(FileKind kind, const QString& title, const QString& filter, const QString& preferred)
{
    // preferred is used only when it is an absolute path to an existing folder.
    const QString folder = QDir::isAbsolutePath(preferred) && isFolder(preferred) ? preferred : DialogFolder(kind);
    const QString chosen = Prompt().openFileName(title, folder, filter);
    RememberDialogFolder(kind, chosen);
    return chosen;
}

QString SaveFileDialog(FileKind kind, const QString& title, const QString& fileName, const QString& filter)
{
    // A cancelled dialog returns "", and RememberDialogFolder then stores nothing.
    const QString chosen = Prompt().saveFileName(title, QDir(DialogFolder(kind)).filePath(fileName), filter);
    RememberDialogFolder(kind, chosen);
    return chosen;
}
