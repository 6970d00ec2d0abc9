#pragma once
// The look lock of a drop box, and what a look trusts of a box.
//
// A drop box is another party's folder: the partner's synchronizer writes its messages there, a copy job or a sync
// tool puts its files beside them, and any user of a share may put anything there. So a look opens its entries
// without following links and without blocking (a pipe would hold it for good), takes regular files only, and
// tells anything else and leaves it.
//
// One look at a box at a time: a look holds the box's lock file ".vmsg-look.lock", held with flock where the share
// supports it. The file names the look's process, the computer's name (for people), when the look began, the
// computer's identity, and a beat the look counts up as it keeps the lock fresh. It is made whole before it is placed:
// written and flocked under a passing name of the look's own, then linked to the lock's name, which refuses a name
// taken (renamed there without replacing, on a disk without links such as a stick's FAT); so a look killed at any
// moment leaves either no lock or a whole one, never an empty file that would shut the box.
//
// The identity is the kernel's boot id (/proc/sys/kernel/random/boot_id) with the look's process namespace
// (/proc/self/ns/pid). A boot id is drawn at random at every start of a kernel, so two office PCs made from one
// image never share it, where they do share a host name and often /etc/machine-id; and a process number means
// something only under the same boot id and namespace. A lock of this kernel (the same boot id, in any process
// namespace: a container, a sandboxed start) is judged by its flock, which every look holds from before it names
// itself and which the kernel lets go of when the look ends: free, the look is gone. On a share without flock only a
// lock of the same identity is judged by its process; any other lock (another computer, an earlier start of this
// one, a lock of an earlier version that names no identity) is left once it has not been written for 30 minutes and,
// besides, is seen unchanged by this look for longer than its keeper takes between two writes: a look at work keeps
// its lock fresh, so a lock whose beat moves is never taken over, whatever the share's clock says (a clock set half
// an hour ahead makes every lock look old).
//
// That age is read on the share's own clock: the time of the lock file against the time of a file this look has
// just made in the same box, both stamped by whatever stamps the box's files. This computer's clock is never
// compared with a file's time (a clock half an hour ahead would take over a look at work; one behind would wait for
// hours). Where the look cannot make a file in the box it cannot remove a lock either; its own clock then only
// chooses the words it tells. A look at work keeps its lock fresh: it writes to it at every message and, from a
// thread of its own, every 2 seconds between, however long one exchange takes.
//
// A lock left by a look that is gone is removed and the look goes on, judged and removed as one entry: the judged
// file stays open (and flocked) until it is removed, so its inode is not given to a new lock, and only a look that
// made the breaker ".vmsg-look.lock.break" exclusively removes it, while the name is still that file unwritten since. Every look ends within its wait (10 seconds):
// a lock of a look at work, a lock left that this look may not remove (a share mounted read-only, a stick's lock
// switch, a folder the user may only read, another user's lock in a folder with the sticky bit), or an entry by
// the lock's name that is no lock file (a link, a pipe) is told: the box, the lock and what to do. The messages wait
// for the next look.
//
// Passing files (a look's clock probe, a lock being made, and the private folders below) carry their process and a
// tag of the kernel's boot id in their names. Those a killed look or writer left are removed by a later look at their
// folder, or the next writer into it: of this kernel as soon as their maker is gone, whatever process namespace it
// ran in (its maker holds a flock on a lock being made and on a private folder as long as it lives, and the kernel
// lets go of it when the process ends), of another computer once not written for 30 minutes (a private folder:
// neither it nor a file in it).
//
// SQLite makes and reopens its files by name (VACUUM INTO, a database it creates, every journal), and in a folder
// others may write a member could put a link or a file of theirs at that name in between. So what SQLite makes for
// us near another party's file (a message, its working copy, a compacted copy, a new replica) it makes in a private
// folder: made by mkdir 0700 with a fresh passing name inside the target's folder, where no other user may put
// anything. The finished file is shared as a new file of the target's folder would be, moved into place, and the
// private folder removed with whatever SQLite left in it.
#include "varnock_global.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>

namespace Varnock::Store {

class LookLock {
public:
    LookLock();
    ~LookLock();
    LookLock(const LookLock&) = delete;
    LookLock& operator=(const LookLock&) = delete;

    // Ok when this look holds box; else Locked (a look at work) or AccessDenied (a lock it may not remove or make,
    // or no lock file), and why (the box, the lock, what to do) in plain words.
    int take(const QString& box, QString* why);
    // Tells other computers that this look is still at work.
    void touch();
    // The share's clock, as it stamped the lock just now; this computer's where the lock does not tell it.
    QDateTime shareNow();
    void release();

private:
    void writeBody(int fd);
    void dropMaking();

    struct Keeper;
    std::unique_ptr<Keeper> m_keeper;
    QString m_path;
    QByteArray m_body;   // the process, the computer's name, since when, the computer's identity
    std::atomic<qint64> m_beat{0};
    int m_fd = -1;
    QString m_making;    // the lock being made whole, under its passing name
    int m_makingFd = -1;
};

// This computer's identity, as a lock names it; empty where the system does not tell it.
VARNOCK_EXPORT QString computerIdentity();

// The tag of this kernel that passing names carry.
VARNOCK_EXPORT QString passingTag();

// A name beside target that no other process on any computer uses: ".<target's name>.<process>-<tag><n><suffix>".
QString passingName(const QString& target, const QString& suffix);

// Removes the passing files (".part" and its journal of earlier versions, ".clock", private folders) in folder that
// their look or writer left behind.
void removeLeftPassingFiles(const QString& folder);

// A private folder beside a target (see above). Removed, with the files in it, when it goes.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes it in target's folder; false with errno.
    bool make(const QString& target);
    QString filePath(const QString& name) const;
    // The finished file name in it, open as fd, given what a new file of target's folder gets and moved to target:
    // over an older target when replace, else only where target is free (EEXIST). False with errno.
    bool moveInto(int fd, const QString& name, const QString& target, bool replace);
    void remove();

private:
    QString m_path;
    int m_fd = -1;   // the folder, flocked while it is in use
};

// Opens an entry of a drop box to read: no link followed, no wait on a pipe, a regular file only. Its descriptor,
// or -1 with what the entry is instead ("a link", "a pipe", ...) or why it cannot be read in what.
int openBoxEntry(const QString& path, QString* what);

// A step of a look reached, for the tests' hook (setLookHook): "judged" is a left lock judged, not yet removed.
void lookReached(const char* step);

// Tests only: moves this computer's clock by seconds, as a computer whose clock is wrong.
VARNOCK_EXPORT void setLocalClockOffset(qint64 seconds);

}  // namespace Varnock::Store
