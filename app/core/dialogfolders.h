#pragma once
#include <QString>

// Where the program's file dialogs open: in the folder last used for that kind of file, else the
// user's home, never the folder the program happened to be started from (a desktop launcher starts
// it in "/"). Each kind remembers its folder in the user's settings ("Quillmar Inc."/"KRV").
enum class FileKind {
    Database,  // a tunnel database found at start-up
    Picture,   // a map, tunnel picture, photo or sketch brought in from elsewhere
    VideoClip, // a clip brought in from elsewhere
    Replica,   // an inspection replica to synchronise
    Report,    // a report exported to PDF
};

// The folder a dialog for kind opens in: the one last used while it is still a folder, else home.
QString DialogFolder(FileKind kind);
// Remembers the folder of path (a file the user chose) for kind; nothing for "".
void RememberDialogFolder(FileKind kind, const QString& path);

// An open-file dialog for kind through the prompt service; "" when cancelled. It opens in preferred
// when that is a folder (the folder of a path the window already shows), else in DialogFolder(kind);
// a choice is remembered.
QString OpenFileDialog(FileKind kind, const QString& title, const QString& filter, const QString& preferred = QString());
// A save-file dialog for kind, suggesting the bare name fileName in DialogFolder(kind); "" when
// cancelled; a choice is remembered.
QString SaveFileDialog(FileKind kind, const QString& title, const QString& fileName, const QString& filter);
