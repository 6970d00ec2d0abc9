#pragma once
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "krverror.h"

#include <QTableWidget>

// An error of the folder synchroniser: the object-error base plus a code, source "FolderSync".
class FolderSyncError : public KrvError {
public:
    enum Code { SourceMissing = 1, DestinationMissing = 2, BadFolderName = 3, InvalidFolders = 5, Nested = 6 };
    static constexpr long kObjectErrorBase = -2147221504L;  // 0x80040000 as a signed 32-bit number

    FolderSyncError(int code, const QString& description)
        : KrvError(kObjectErrorBase + code, description), m_code(code) {}
    int code() const noexcept { return m_code; }
    QString source() const { return QStringLiteral("FolderSync"); }

private:
    int m_code;
};

// Copies the files of one folder tree into another, one way, deciding per file by existence,
// modification time, size and attributes. Every decision is a line in the report grid (when
// one is given) and an Action signal; a NEW or REPL line is written once the copy has its name,
// a copy that failed has an ERR line naming it instead. Runs on the caller's thread and lets the window system
// process events after each file, so a Stop button can call terminate(); the grid takes the
// new lines at most every 75 ms while a run goes on, and all of them when it ends.
//
// Folders are read with POSIX calls, so a name that is not valid UTF-8 is seen and copied
// under the same bytes (shown decoded). A copy is written unnamed and gets its name only
// once its content is on the disk, for many copies at a time; a replaced file stays whole
// until then.
//
// Attributes on Linux: read-only 1 = owner cannot write, hidden 2 = name starts with ".",
// directory 16, and a symbolic link carries 1024 (a reparse point), so links are never listed
// as files nor entered as folders, on either side and at any depth: each one met is a LINK line
// of the report, and the pass goes on. A pipe, socket or device counts as system (4) and is never
// listed. Archive (32) is never set here.
//
// Names that differ only in case are one name, whatever the disks do (a stick folds case): a file
// whose destination folder holds another spelling of its name is not copied, with an ERR line.
// The program's own passing files (".krv-copy-<pid>-<n>", "<name>.krv-copy") are never copied.
// Times are compared at the coarser step of the two file systems (two seconds on FAT and exFAT).
// A name a stick cannot hold (sticknames.h), which its driver answers with "no such file", is told
// as such, never as a folder that is missing.
class FolderSync : public QObject {
    Q_OBJECT
public:
    enum Attribute { ReadOnly = 1, Hidden = 2, System = 4, Directory = 16, Archive = 32, Link = 1024 };

    explicit FolderSync(QObject* parent = nullptr);
    ~FolderSync() override;

    QString fromFolder() const { return m_fromFolder; }
    void setFromFolder(const QString& folder);
    QString toFolder() const { return m_toFolder; }
    void setToFolder(const QString& folder);

    bool includeSubFolders() const { return m_includeSubFolders; }
    void setIncludeSubFolders(bool on);
    bool createSubFolders() const { return m_createSubFolders; }
    void setCreateSubFolders(bool on);
    bool deleteEmpties() const { return m_deleteEmpties; }
    void setDeleteEmpties(bool on);
    bool overwriteAll() const { return m_overwriteAll; }
    void setOverwriteAll(bool on);
    bool copyIfMissing() const { return m_copyIfMissing; }
    void setCopyIfMissing(bool on);
    bool includeSystemFiles() const { return m_includeSystemFiles; }
    void setIncludeSystemFiles(bool on);
    bool includeNormalFiles() const { return m_includeNormalFiles; }
    void setIncludeNormalFiles(bool on);
    bool includeHiddenFiles() const { return m_includeHiddenFiles; }
    void setIncludeHiddenFiles(bool on);
    bool includeArchiveFilesOnly() const { return m_includeArchiveFilesOnly; }
    void setIncludeArchiveFilesOnly(bool on);
    bool clearArchiveFlag() const { return m_clearArchiveFlag; }
    void setClearArchiveFlag(bool on);

    // Letters of the attribute filters in the order N, H, S, A; writing sets each filter from
    // whether its (upper-case) letter occurs.
    QString fileAttributes() const;
    void setFileAttributes(const QString& letters);

    // The grid that receives the report (not owned; may be null).
    void setReportGrid(QTableWidget* grid);
    QTableWidget* reportGrid() const { return m_grid; }

    bool syncFoldersNow();
    // A line of the caller's own in the report (and an Action signal), between passes.
    void addReportLine(const QString& category, const QString& message, const QString& flags = QString());
    void terminate() { m_cancel = true; }
    bool isBusy() const { return m_busy; }
    bool isCancelled() const { return m_cancel; }

    // True only for a plain folder: directory, writable, not hidden (trailing "/" ignored).
    bool folderExists(const QString& path) const;

    // The attribute value of a path as described above; 0 for a missing path.
    static int attributesOf(const QString& path);

    // What a caller decides for a file both folders hold, in place of the rule by date: a caller
    // that knows more of the two files (the field synchronisation, which knows what both trees
    // held at their last run) may leave one alone or have it copied. Asked for each selected
    // file whose destination is there, with its path below fromFolder ("photo/IMG_0001.jpg").
    // Without a chooser every file goes by the rule alone.
    enum class FileChoice { ByRule, Leave, Copy };
    using FileChooser = std::function<FileChoice(const QString& relativePath)>;
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    // Folders others may write lie below these (the office's data folder, a stick's): a pass opens
    // the folders it names from the root they lie below, one folder at a time, and every folder
    // below them in the one above it, held open and never through a link, so a folder swapped for
    // a link during a run is never followed. The roots themselves are the user's choice.
    void setHeldRoots(const QStringList& roots);
    // A folder opened so (O_RDONLY | O_DIRECTORY): from the longest of roots it lies below, one
    // folder at a time without following a link; one below no root as it is named. -1 with errno.
    static int openBelow(const QStringList& roots, const QString& folder);

    // Asked right before a copy replaces a file, through the very file it will stand in for (open
    // read-only, never a link): true when it may be replaced. A file refused stays as it is, with
    // a Failure and a line, and is listed in notReplaced(); a file put there or changed between
    // the check and the replacement is put back in place as it was. Without a check every file
    // goes by the rule.
    using ReplaceCheck = std::function<bool(const QString& relativePath, int fd)>;
    void setReplaceCheck(ReplaceCheck check) { m_replaceCheck = std::move(check); }
    // The files of the last run that were not replaced because their content was not the one
    // the check wanted (changed during the run), by path below toFolder.
    const QStringList& notReplaced() const { return m_notReplaced; }

    // A file this run could not put in place (destination path, why); cleared when a run starts.
    struct Failure {
        QString path;
        int error = 0;  // errno, or 0 with text alone
        QString text;
    };
    const std::vector<Failure>& failures() const { return m_failures; }

    // The program's own passing file: never a file to copy.
    static bool isOwnTemporary(const QString& name);
    // The step at which the file system of path keeps modification times, in nanoseconds: two
    // seconds on FAT, exFAT and other sticks' file systems, else one.
    static qint64 timeStepOf(const QString& path);
    // For tests: the tree under root is taken for a FAT stick (a name may be found by any spelling,
    // times at two-second steps, copies into it get their times at that step, as FAT keeps them,
    // and a file or folder whose name FAT cannot hold is refused as its driver does); "" ends it.
    static void setFatLikeTreeForTests(const QString& root);

    // For tests: called once per copy attempt, after the file's data has been read and
    // before it is checked against the time and size taken before reading.
    void setCopyObserver(std::function<void(const QString& name)> observer) { m_copyObserver = std::move(observer); }

signals:
    // One per report line, before the grid row is written: ("MSG", message).
    void Action(const QString& kind, const QString& message);

private:
    struct Dir;
    struct PendingCopy;
    struct Names;
    struct PendingRow {
        QString time;
        QString text;
        QString flags;
    };

    bool refuseWhileBusy();
    void report(const QString& category, const QString& message, const QString& flags);
    void showRows();
    void folderPass(const QString& source, const QString& destination, const std::shared_ptr<Dir>& sourceParent,
                    const std::shared_ptr<Dir>& destinationParent, const QByteArray& raw);
    int openHeld(const QString& folder) const;
    int replaceJudged(const std::shared_ptr<Dir>& folder, const QByteArray& temp, const QByteArray& rawName,
                      const QString& relative, const struct stat& copy, bool* changed);
    void noteNotReplaced(const QString& name, const QString& relative);
    void processFile(const std::shared_ptr<Dir>& source, const std::shared_ptr<Dir>& destination,
                     const QByteArray& rawName, const QString& name, const QString& within, Names* destinationNames);
    bool copyFile(const std::shared_ptr<Dir>& source, const std::shared_ptr<Dir>& destination,
                  const QByteArray& rawName, const QString& name, const QString& relative, struct stat before,
                  bool replace, int* error, QString* text);
    int openUnnamed(const std::shared_ptr<Dir>& destination, QByteArray* tempName);
    void flushCopies();
    void createFolder(const QString& path);
    void yield();
    void noteFailure(const QString& relative, int error, const QString& text);
    // The NEW or REPL line of a copy that has its name.
    void reportMade(const QString& name, bool replaced);

    QString m_fromFolder;
    QString m_toFolder;
    bool m_busy = false;
    bool m_includeSubFolders = false;
    bool m_createSubFolders = false;
    bool m_deleteEmpties = false;
    bool m_overwriteAll = false;
    bool m_copyIfMissing = true;
    bool m_cancel = false;
    QPointer<QTableWidget> m_grid;
    bool m_includeSystemFiles = false;
    bool m_includeNormalFiles = true;
    bool m_includeHiddenFiles = false;
    bool m_includeArchiveFilesOnly = false;
    bool m_clearArchiveFlag = false;

    std::vector<PendingRow> m_rows;  // report lines not yet in the grid
    QElapsedTimer m_sinceShown;
    std::vector<PendingCopy> m_copies;  // written, waiting to be made durable and named
    off_t m_waitingBytes = 0;
    std::function<void(const QString&)> m_copyObserver;
    FileChooser m_chooser;
    ReplaceCheck m_replaceCheck;
    QStringList m_notReplaced;
    QStringList m_roots;  // clean absolute paths
    std::vector<Failure> m_failures;
    qint64 m_timeStep = 1000000000;  // of this run's two trees
    bool m_fatDestination = false;   // copies get their times at FAT's step
    bool m_destinationFolds = false;  // a stick's file system: a name is found by any spelling
};
