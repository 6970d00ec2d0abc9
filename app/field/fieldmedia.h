#pragma once
#include "FolderSync.h"
#include "fieldtunnels.h"
#include "db.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

// The media side of a field synchronisation. Cameras restart their numbering, so the office and
// the field often store two different pictures under one name; copying by date alone would put
// one over the other, and the rows of both would show the same picture. Before the folder passes
// of a year folder this compares the two trees with what they held at their last
// synchronisation:
// - the same content on both sides is left alone;
// - a file only one side changed goes across, whatever the dates say; a file whose size and
//   content are what the record holds is unchanged whatever its time says (FAT keeps local time,
//   so a summer-time change or another zone moves every time on a stick by whole hours); one whose
//   size and time are what the record holds is taken as unchanged unread (the quick check), but a
//   copy replaces it only when its content is found to be the record's, when the copy is planned
//   and again through the file itself right before the copy takes its place (an edit in place that
//   put the time back, or a save made during the run, is kept as a clash is: the pair is prepared
//   again); a file's size, time and digest come from one reading, and the record's digest is of
//   what both sides hold after the run;
// - two different files of one name are both kept: the replica's takes the first name free on
//   both sides and in both databases, and the replica's rows follow it (in one transaction)
//   before the exchange carries them. A row both databases hold (the same row, by its identity
//   where both carry one) keeps the office's picture: the replica gets a copy of that row naming
//   the new name, so each picture stays shown by a row.
// A rename is first noted in the state file, then the file gets its new name beside the old one,
// then the rows follow, then the old name goes (or, where rows both databases hold keep it, the
// office's picture takes it in one step); a run stopped anywhere leaves rows naming files that are
// there, and the next run finishes the rename.
//
// A name a stick cannot hold is given one it can before the files are paired (sticknames.h), as
// a clash is: free in both trees and both databases, its rows following it.
//
// Names that differ only in case are one name on both sides, whatever the disks do (a stick folds
// case): each side keeps one spelling of a name (another file of the office's or the replica's
// takes a free name, its side's rows following it), files of both sides are paired by that name,
// and a name chosen is free in both trees and both databases whatever its case.
//
// The program's own passing files (".krv-copy-<pid>-<n>", "<name>.krv-copy") are never media: a
// year folder's are removed before its passes when the run that left them is over.
//
// The state is kept in the program folder (or the folder krv.ini's FieldMediaFolder names), one
// file per replica named by its replica identifier ("KRV_FieldMedia/{...}.json"), so neither media
// tree holds anything but media: a versioned JSON text with, per year folder, each file both trees
// held alike at the end of their last synchronisation (its size and time on each side, and a
// digest of its content), and the renames begun. It is a help, never a condition: a missing, unreadable or unwritable state knows
// no file (every difference is then kept on both sides), and recordProblem() says why once.
class FieldMedia {
public:
    // The kinds of media file, by the subfolder of a year folder that holds them.
    enum class Kind { Photo, Sketch, Video, Other };

    // The replica's connection is opened on the replica file (closed by close() or the destructor).
    // Throws when it cannot be.
    explicit FieldMedia(const QString& replicaPath);
    ~FieldMedia();
    FieldMedia(const FieldMedia&) = delete;
    FieldMedia& operator=(const FieldMedia&) = delete;

    // The state file of the replica the connection is open on.
    QString stateFile() const { return m_statePath; }
    // 2: a rename may be of the office's file ("office"); 3: the tunnel folders noted while a
    // tunnel's name differs between the databases ("tunnels"); 4: a digest of each file's content,
    // and renames that leave the rows both databases hold ("shared"); 5: the count of tunnel-folder
    // moves ("folderMoves"); 6: the tunnel each replica folder of the record was marked for
    // ("marks", folder -> identity): a record's folder is its tunnel's wherever the marker is now,
    // and one whose tunnel's folder is gone knows no file. The notes and counts of versions 3 to 5
    // are not read: the trees' markers say where every folder is. 7: "marks" name the set as
    // markers do ("<set>:<identity>"; those of version 6 are read as naming the replica's set).
    // Earlier versions are read as
    // well (without a digest, a file whose time moved is compared with the other side's); their
    // folders are their tunnels' by name, as trees of those versions are.
    static constexpr int kStateVersion = 7;

    // The tunnel-folder step (fieldtunnels.h) on this replica's trees: each tree's folders follow
    // its own database's tunnels, by their markers, with what could not follow. Before the exchange
    // it finishes what an earlier run, on any office PC, left; after it, the names the exchange
    // brought. Throws when a file or folder cannot be moved.
    QStringList followTunnelNames(FolderSync& report, const std::function<bool(const QString& question)>& mayMerge = {},
                                  bool beforeExchange = false);
    // Before anything moves or is marked: the tunnel-folder moves an earlier version left unfinished
    // in either tree are finished from this PC's record of it (earliermoves.h); what could not be,
    // each with what to do. Throws when a folder or the record cannot be moved or written.
    QStringList finishEarlierMoves(FolderSync& report);
    // The folder name of the tunnel in the replica's tree: its marked folder, else its name there
    // (see FieldTunnels::replicaFolder; "" when it can have none).
    QString replicaTunnelName(qint32 tunnelId) const;
    // The year folder of an inspection in the office's tree, in the tunnel's marked folder.
    QString officeInspectionFolder(qint32 tunnelId, qint32 inspectionId) const;
    // Before a pair's passes: both trees' folders of the tunnel are made where missing and marked.
    // Throws when one cannot be.
    void markTunnelFolders(qint32 tunnelId, const QString& officeFolder, const QString& replicaFolder) const;

    // Reads the state and finishes the renames an earlier run left; report gets a line for each.
    void begin(FolderSync& report);

    // One year folder pair, before its passes: key names it in the state ("North/2024"). Renames
    // what must be kept under a new name, with a report line each. Throws when a rename cannot be
    // noted or done; nothing is renamed then that its rows do not follow.
    void prepare(const QString& key, qint32 inspectionId, const QString& officeFolder, const QString& replicaFolder,
                 FolderSync& report);
    // What the passes of the pair prepared last do with a file both folders hold.
    FolderSync::FileChoice outward(const QString& relativePath) const;
    FolderSync::FileChoice homeward(const QString& relativePath) const;
    // Right before a copy of the pair prepared last replaces a file of the office's tree (office)
    // or the replica's, judged through the open file fd: true only for a file the plan chose to
    // replace whose content is still what the record holds (where the record keeps no digest, the
    // very reading the plan made). A file saved or stored meanwhile is never written over: the
    // pair is prepared again, and both are kept.
    bool mayReplace(bool office, const QString& relativePath, int fd);
    // Both passes of the pair prepared last ran to their end: the files both trees now hold alike
    // are its state.
    void passesDone();

    // The media rows of either database, working and posted, whose file name is not a plain name
    // of its folder ("../x", a whole path, "", "." or "..", judged as text whatever the value's
    // stored type; a name stored as bytes is refused too), each described with its table, row and
    // place: a replica written by another tool may hold them, and such a row would name a file
    // outside the trees. The run stops before anything is copied or exchanged. A "\" is a plain
    // character of a name ("x\y.jpg" is one file, which takes a name a stick can hold).
    QStringList rowsNamingNoFile() const;
    // The replica's tunnels whose name no folder can have (empty, "." or "..", a "/", "\" or NUL in
    // it, longer than a folder name may be, or stored as bytes), each told with what to do: a
    // replica written by another tool may hold them, the office would take the name at the exchange
    // and refuse that tunnel's pictures for good. The run stops before anything moves or is exchanged.
    QStringList tunnelsNamingNoFolder() const;

    // What the passes of a year folder pair would meet and not follow, in either tree: a link (or
    // what is no folder) as the tunnel's or the year's folder, or as its photo, sketch or clip
    // folder, and a link, a pipe or a device as a file a row names. The field's tree is untrusted, and another user of
    // a shared office tree may have made one. blocking: a row of either database (working or
    // posted, of the pair's year) names a file behind it, which the run cannot carry; the run
    // then stops before anything is copied or exchanged, and told says where and what to do.
    // Otherwise it may be passed by with a line (where no row names a file, nothing is missing).
    struct NotFollowed {
        QString path;
        bool wholePair = false;  // the tunnel's or the year's folder: the pair is not paired at all
        bool link = true;        // else something that is no folder stands there
        bool blocking = false;
        QString told;
    };
    QVector<NotFollowed> notFollowed(const QString& key, qint32 inspectionId, const QString& officeFolder,
                                     const QString& replicaFolder) const;

    // The files the passes of the pair prepared last could not put in place.
    void noteFailures(const std::vector<FolderSync::Failure>& failures);

    // The media rows of the finished pairs that only one database has, whose file is on its own
    // side but not alike on the other (a copy that failed): "North/2024/photo/IMG_0001.jpg (the
    // disk is full)". The exchange must wait, or it would bring rows naming files that are not there.
    QStringList filesNotAcross() const;
    // After the exchange: every media row of either database in the finished pairs whose file is
    // not held alike by both trees, with why: "North/2024/photo/IMG_0001.jpg: not copied to the
    // replica's folder (the disk is full)". Empty when both trees hold what their rows name.
    QStringList filesNotOnBothSides() const;

    // Writes the state when a pair was finished; false with why when it could not (the next run then
    // compares contents).
    bool save(QString* failure, bool always = false);
    // The replica's connection goes (before the exchange opens the file), and comes back after it.
    void close();
    void reopen();

    // Why the state could not be read or kept, with what to do; "" when it could.
    QString recordProblem() const;

    // Files kept under a new name in this run, by kind.
    int renamed(Kind kind) const { return m_renamed[int(kind)]; }
    int renamedTotal() const;

    // For tests: called at each step of a rename ("linked" once the file has both names, "rows"
    // once the rows name the new one; "folder" and "folder moved" around a tunnel folder's move;
    // "judged" once a file a copy is to replace was judged); a throw stops the run there, as a
    // crash would.
    static void setRenameObserver(std::function<void(const QString& step)> observer);

    struct Stat {
        qint64 size = -1;  // -1: no file
        qint64 sec = 0;
        qint64 nsec = 0;
        // When the file last changed in any way (an edit that puts its time back included); known
        // only of what was read in this run, never kept in the record nor compared by ==.
        qint64 changed = 0;
        bool operator==(const Stat& o) const { return size == o.size && sec == o.sec && nsec == o.nsec; }
        // The same reading of an unchanged file: its change time too.
        bool sameReading(const Stat& o) const { return *this == o && changed == o.changed; }
    };
    struct Entry {
        Stat office;
        Stat replica;
        QByteArray digest;  // of the content both held; "" when an earlier version kept the entry
    };

    // The digest the record keeps of a file's content, with the file's size and times as that one
    // reading found them; "" when it cannot be read or changed while it was read.
    static QByteArray digestOf(const QString& path, Stat* read = nullptr);
    // The same of an open file, read from its start.
    static QByteArray digestOfOpen(int fd, Stat* read = nullptr);
    // The digests of many files, in their order, each with what its reading found.
    static QVector<std::pair<QByteArray, Stat>> digestsOf(const QStringList& paths);

private:
    struct Rename {
        QString key;
        qint32 inspectionId = 0;
        QString from;  // relative to the year folder
        QString to;
        QString office;  // the office's year folder when the office's file is renamed, else ""
        QString why;     // told with it
        bool counted = true;  // false for the second file of one picture renamed on both sides
        bool shared = false;  // a row the office holds too keeps the old name; a copy takes the new
        QString source = QString();  // then the office's year folder, whose file takes the old name
    };
    struct Pair {
        QString key;
        qint32 inspectionId = 0;
        // Where the pair's files are read and written: each year folder held open from its tree's
        // root without following a link ("/proc/self/fd/<n>/"), so a folder swapped for a link
        // meanwhile is never used; the folders' names are what the user is told.
        QString office;
        QString replica;
        QString officeShown;
        QString replicaShown;
        std::shared_ptr<const void> held;  // the open year folders, while the pair is worked on
        QString heldFailed;                // the folder that could not be opened
        QSet<QString> same;  // alike on both sides when the passes began
        QHash<QString, FolderSync::FileChoice> outward;
        QHash<QString, FolderSync::FileChoice> homeward;
        QSet<QString> officeLacked;   // files the office's rows named that its tree lacked before the passes
        QSet<QString> replicaLacked;  // the same of the replica
        qint64 step = 1000000000;     // the coarser time step of the two trees (ns)
        QHash<QString, std::pair<Stat, QByteArray>> digests;  // read this run, by path
        // The files a copy may replace, by path: their reading when planned, and the content they hold.
        QHash<QString, std::pair<Stat, QByteArray>> replaceable;
    };

    void load();
    // The steps of prepare(), in their order.
    struct Preparing;
    void listPair(Preparing& p);
    void giveStickNames(Preparing& p);
    void keepOneSpelling(Preparing& p);
    void pairByName(Preparing& p);
    void noteLacking(Pair& pair) const;
    bool hold(Pair& pair) const;
    static void release(Pair& pair);
    // The run's one answer to which folder is a tunnel's, read once and kept true.
    FieldTunnels& tunnels() const;
    void folderMoved(bool office, const QString& from, const QString& to);
    QString rootOf(bool office) const;
    QStringList heldRoots() const;
    QByteArray stateBytes() const;
    bool writeState();
    void noteRecordProblem(const QString& failure);
    void cleanTemporaries(const QString& root, bool office, QStringList temporaries, FolderSync& report);
    void runRenames(const QVector<Rename>& renames, FolderSync& report);
    QString why(const QString& path) const;
    QString describe(const Pair& pair, const QString& rel, bool officeLacks, bool replicaLacks) const;
    QString replicaFolderOf(const QString& key) const;
    bool finish(const Rename& r, FolderSync& report, bool resumed);
    int moveRows(const Rename& r);
    bool keptSince(const Stat& was, const Stat& now, const QString& path, const QByteArray& digest);
    bool holdsRecorded(const Stat& now, const QString& path, const QByteArray& digest);
    bool alikeNow(const Pair& pair, const QString& rel) const;
    QSet<QString> namesInRows(const Connection& conn, qint32 inspectionId, Kind kind) const;
    Connection& connectionOf(const Rename& r);
    void tell(FolderSync& report, const Rename& r, bool resumed, int sharedRows);

    QString m_replicaPath;
    QString m_replicaId;
    QString m_statePath;
    QString m_recordProblem;
    QHash<QString, FolderSync::Failure> m_failures;  // by the destination's clean path
    Connection m_replica;
    QHash<QString, QHash<QString, Entry>> m_state;
    QVector<Rename> m_pending;
    bool m_loaded = false;
    QVector<Pair> m_done;
    Pair m_current;
    mutable std::unique_ptr<FieldTunnels> m_tunnels;
    int m_renamed[4] = {};
};
