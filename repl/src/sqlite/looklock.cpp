// The look lock of a drop box, the computer's identity, the share's clock and the passing files a look leaves.
#include "looklock.h"
#include "replstore.h"
#include "../utilities.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Varnock::Store {

namespace {

constexpr qint64 kWaitMs = 10000;                  // how long a look waits for another at work
constexpr unsigned long kPollMs = 200;
constexpr qint64 kLeftAfterSecs = 30 * 60;         // not written so long, a lock or passing file is left
constexpr qint64 kUnnamedAfterSecs = 60;           // a lock that names no process: its maker died making it
constexpr qint64 kBreakerLeftSecs = 60;            // a breaker is held for a moment only
constexpr auto kKeepFresh = std::chrono::seconds(2);
constexpr qint64 kUnchangedMs = 5000;              // seen unchanged so long, a lock old by its age is no longer kept
const char* const kLockName = ".vmsg-look.lock";

std::atomic<qint64> g_clockOffset{0};

QDateTime localNow()
{
    return QDateTime::currentDateTimeUtc().addSecs(g_clockOffset.load());
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QByteArray readSmall(const char* path)
{
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.read(256).trimmed() : QByteArray();
}

// The first 8 hex digits of the digest of the kernel's boot id, as passing names carry it: the same in every process
// namespace of this kernel. Without a boot id, one of this process alone: its files are then judged by their age, as
// another computer's.
QString identityTag()
{
    static const QString tag = [] {
        const QByteArray boot = readSmall("/proc/sys/kernel/random/boot_id");
        return boot.isEmpty()
            ? QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
            : QString::fromLatin1(QCryptographicHash::hash("kernel:" + boot, QCryptographicHash::Sha256).toHex().left(8));
    }();
    return tag;
}

bool alive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Whether the passing file or folder at name, made on this kernel, was left by its maker: its flock is free (every
// maker holds one while it lives, in whatever process namespace). Where the file system keeps no flock, its process
// tells, in this namespace only. A file found left stays flocked while fd is open (its descriptor in *fd).
bool leftByMaker(const QByteArray& name, bool folder, qint64 pid, int* fd)
{
    *fd = ::open(name.constData(),
                 (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY) | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0)
        return false;
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const bool held = errno == EWOULDBLOCK;
    ::close(*fd);
    *fd = -1;
    return !held && !alive(pid);
}


// What an entry that is no regular file is, in words.
QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a plain file");
}

// The share's clock: the time of a file made in folder just now. False where none can be made there.
bool shareNow(const QString& folder, qint64* now)
{
    const QByteArray probe = QFile::encodeName(passingName(QDir(folder).filePath(QStringLiteral("look")),
                                                           QStringLiteral(".clock")));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool read = ::fstat(fd, &st) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    if (read)
        *now = qint64(st.st_mtim.tv_sec);
    return read;
}

// Why this user may not make or remove (the entry st) path in its folder, in plain words, from errno.
QString whyNotChanged(const QString& path, const struct stat* st, int error)
{
    if (error == EROFS)
        return QStringLiteral("the drop box is on a disk that may only be read: a share mounted read-only, or a stick "
                              "whose lock switch is set");
    struct stat folder {};
    if ((error == EACCES || error == EPERM) &&
        ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
        st && (folder.st_mode & S_ISVTX) && st->st_uid != ::geteuid() && folder.st_uid != ::geteuid()) {
        QString owner = QString::number(st->st_uid);
        if (const passwd* p = ::getpwuid(st->st_uid))
            owner = QString::fromLocal8Bit(p->pw_name);
        return QStringLiteral("the file is the user %1's, and the folder (with the sticky bit) lets only a file's "
                              "owner remove it")
            .arg(owner);
    }
    if (error == EACCES || error == EPERM)
        return QStringLiteral("this user may read the drop box but not change it");
    return errorText(error);
}

}  // namespace

void setLocalClockOffset(qint64 seconds)
{
    g_clockOffset = seconds;
}

QString computerIdentity()
{
    static const QString identity = [] {
        const QByteArray boot = readSmall("/proc/sys/kernel/random/boot_id");
        struct stat ns {};
        if (boot.isEmpty() || ::stat("/proc/self/ns/pid", &ns) != 0)
            return QString();
        return QString::fromLatin1(boot) + QLatin1Char('/') + QString::number(quint64(ns.st_ino));
    }();
    return identity;
}

QString passingTag()
{
    return identityTag();
}

QString passingName(const QString& target, const QString& suffix)
{
    const QFileInfo fi(target);
    return fi.dir().filePath(QStringLiteral(".%1.%2-%3%4%5")
                                 .arg(fi.fileName())
                                 .arg(::getpid())
                                 .arg(identityTag())
                                 .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
                                 .arg(suffix));
}

namespace {

const QString kPrivate = QStringLiteral(".work");

// The files in the folder at name (opened without following a link) and the folder itself; a folder in it (none
// of ours) keeps it.
void removeFolder(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR* d = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(fd, e->d_name, 0);
        ::closedir(d);
    } else {
        ::close(fd);
    }
    ::rmdir(name.constData());
}

// When the private folder at name or a file in it was last written.
qint64 lastWritten(const QByteArray& name, const struct stat& folder)
{
    qint64 newest = qint64(folder.st_mtim.tv_sec);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return newest;
    if (DIR* d = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(d)) {
            struct stat st {};
            if (std::strcmp(e->d_name, "..") != 0 && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                newest = std::max(newest, qint64(st.st_mtim.tv_sec));
        }
        ::closedir(d);
    } else {
        ::close(fd);
    }
    return newest;
}

}  // namespace

void removeLeftPassingFiles(const QString& folder)
{
    static const QRegularExpression passing(
        QStringLiteral("^\\..+\\.(\\d+)-([0-9a-f]{8})([0-9a-f]{8})?(\\.part|\\.part-journal|\\.clock|\\.work)$"));
    const QDir dir(folder);
    qint64 now = 0;
    bool timed = false;
    bool asked = false;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                             QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = passing.match(name);
        if (!m.hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const bool isPrivate = m.captured(4) == kPrivate;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !(isPrivate ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            continue;   // not what a writer of ours makes: left as it is
        // A name without a tag is an earlier version's: its computer is unknown.
        const bool here = !m.captured(3).isEmpty() && m.captured(2) == identityTag();
        // This kernel's: by its maker's flock, as a lock is (a long exchange may leave a file untouched a while).
        int held = -1;
        bool left = here && leftByMaker(path, isPrivate, m.captured(1).toLongLong(), &held);
        const std::unique_ptr<int, void (*)(int*)> letGo(&held, [](int* fd) {
            if (*fd >= 0)
                ::close(*fd);
        });
        if (!here) {
            if (!asked) {
                timed = shareNow(folder, &now);
                asked = true;
            }
            left = timed && now - (isPrivate ? lastWritten(path, st) : qint64(st.st_mtim.tv_sec)) > kLeftAfterSecs;
        }
        if (left && isPrivate)
            removeFolder(path);
        else if (left)
            ::unlink(path.constData());
    }
}

PrivateFolder::~PrivateFolder()
{
    remove();
}

bool PrivateFolder::make(const QString& target)
{
    remove();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString path = passingName(QFileInfo(target).absoluteFilePath(), kPrivate);
        // mkdir follows no link and makes nothing over an entry; 0700 lets no other user into it, whatever the umask
        // or a default ACL of the folder give.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            m_path = path;
            // Held while the folder is in use: a later look on this kernel knows it left once the flock is free.
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (m_fd >= 0)
                ::flock(m_fd, LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

QString PrivateFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

bool PrivateFolder::moveInto(int fd, const QString& name, const QString& target, bool replace)
{
    const QString from = filePath(name);
    const QFileInfo to(target);
    ShareNewEntryInto(fd, from, to.absolutePath());
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to.absoluteFilePath());
    if (replace)
        return ::rename(a.constData(), b.constData()) == 0;
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse a taken name as it renames (some shares): looked at just before.
    struct stat st {};
    if (::lstat(b.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(a.constData(), b.constData()) == 0;
}

void PrivateFolder::remove()
{
    if (!m_path.isEmpty())
        removeFolder(QFile::encodeName(m_path));
    m_path.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int openBoxEntry(const QString& path, QString* what)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            *what = kindOf(st.st_mode);
        else
            *what = QStringLiteral("a file that cannot be read (%1)").arg(errorText(error));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *what = kindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps a held lock fresh from a thread of its own while the look works.
struct LookLock::Keeper {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

namespace {

// What the lock at name is, as a look that could not make it finds it. The file judged stays open (and flocked,
// where the flock was free) until the judgement is acted on, so its inode is never given to a lock made meanwhile.
struct Judged {
    enum { Gone, Held, Left, NoLock } state = Held;
    QString holder;     // who holds it, in words
    QString what;       // for NoLock: what the entry is
    struct stat st {};
    bool measured = false;
    bool byAge = false;     // Left by its age alone: only once it is also seen unchanged a while
    QByteArray content;     // what it says, as read
    int fd = -1;

    Judged() = default;
    Judged(const Judged&) = delete;
    Judged& operator=(const Judged&) = delete;
    Judged(Judged&& o) noexcept
        : state(o.state), holder(std::move(o.holder)), what(std::move(o.what)), st(o.st), measured(o.measured),
          byAge(o.byAge), content(std::move(o.content)), fd(o.fd)
    {
        o.fd = -1;
    }
    // What tells a lock's keeper at work: the file, its size, times and content.
    QByteArray fingerprint() const
    {
        return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
               QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
               QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(st.st_ctim.tv_sec)) +
               '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ':' + content;
    }
    ~Judged()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The kernel's boot id in an identity ("<boot id>/<process namespace>").
QString bootOf(const QString& identity)
{
    return identity.section(QLatin1Char('/'), 0, 0);
}

// Whether the entry at name is still the very file judged: same inode, not written since.
bool stillTheOne(const QByteArray& name, const struct stat& judged)
{
    struct stat now {};
    return ::lstat(name.constData(), &now) == 0 && now.st_dev == judged.st_dev && now.st_ino == judged.st_ino &&
           now.st_ctim.tv_sec == judged.st_ctim.tv_sec && now.st_ctim.tv_nsec == judged.st_ctim.tv_nsec;
}

Judged judge(const QString& box, const QByteArray& name)
{
    Judged j;
    // Asked only when the age counts: a look at work is met again at every poll of the wait.
    const auto ageOf = [&](const struct stat& st) {
        qint64 now = 0;
        if (!shareNow(box, &now))
            now = localNow().toSecsSinceEpoch();
        return now - qint64(st.st_mtim.tv_sec);
    };
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (::lstat(name.constData(), &j.st) != 0) {
            j.state = Judged::Gone;   // let go meanwhile
            return j;
        }
        j.measured = true;
        if (!S_ISREG(j.st.st_mode)) {
            j.state = Judged::NoLock;
            j.what = kindOf(j.st.st_mode);
            return j;
        }
        // Unreadable (another user's, kept to itself): judged by its age alone.
        j.holder = QStringLiteral("its lock file cannot be read: %1").arg(errorText(error));
        j.byAge = ageOf(j.st) > kLeftAfterSecs;
        j.state = j.byAge ? Judged::Left : Judged::Held;
        return j;
    }
    j.fd = fd;
    j.measured = ::fstat(fd, &j.st) == 0;
    if (!j.measured || !S_ISREG(j.st.st_mode)) {
        j.state = Judged::NoLock;
        j.what = kindOf(j.st.st_mode);
        return j;
    }
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    j.content = QByteArray(buffer, n > 0 ? int(n) : 0);
    const QStringList lines = QString::fromUtf8(j.content).split(QLatin1Char('\n'));
    const qint64 pid = lines.value(0).toLongLong();
    const QString host = lines.value(1);
    const QDateTime since = QDateTime::fromString(lines.value(2), Qt::ISODate);
    const QString identity = lines.value(3).trimmed();
    j.holder = pid > 0 ? QStringLiteral("the program's process %1 on the computer %2, since %3")
                             .arg(pid)
                             .arg(host, since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                       : QStringLiteral("its lock file %1 names no process").arg(native(QFile::decodeName(name)));
    // Every look holds its lock's flock from before it names itself, and the kernel lets go of it when the look
    // ends however it ends. So a free flock of a lock of this kernel (whatever process namespace its look ran in: a
    // container, a sandboxed start) says at once that its look is gone.
    const int flocked = ::flock(fd, LOCK_EX | LOCK_NB);
    const bool held = flocked != 0 && errno == EWOULDBLOCK;
    const bool thisKernel = !identity.isEmpty() && !computerIdentity().isEmpty() &&
                            bootOf(identity) == bootOf(computerIdentity());
    bool left = false;
    if (!held) {
        if (thisKernel && flocked == 0) {
            left = true;
        } else if (pid <= 0) {
            left = j.byAge = ageOf(j.st) > kUnnamedAfterSecs;
        } else if (!identity.isEmpty() && identity == computerIdentity()) {
            left = !alive(pid);   // a share without flock: the process tells, in this namespace only
        } else {
            left = j.byAge = ageOf(j.st) > kLeftAfterSecs;
        }
    }
    j.state = left ? Judged::Left : Judged::Held;
    return j;
}

// Removes the lock at name that was judged left (j, still open), through a breaker made exclusively; 0, or the errno
// of a removal refused.
int breakLeftLock(const QString& box, const QByteArray& name, const Judged& j)
{
    const QByteArray breaker = name + ".break";
    const int fd = ::open(breaker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error != EEXIST)
            return error;
        // Another look is breaking it now; a breaker left by a look killed in that moment is old by the share's
        // clock and goes.
        qint64 now = 0;
        if (::lstat(breaker.constData(), &st) == 0 && S_ISREG(st.st_mode) && shareNow(box, &now) &&
            now - qint64(st.st_mtim.tv_sec) > kBreakerLeftSecs)
            ::unlink(breaker.constData());
        return 0;
    }
    int result = 0;
    if (stillTheOne(name, j.st) && ::unlink(name.constData()) != 0 && errno != ENOENT)
        result = errno;
    ::close(fd);
    ::unlink(breaker.constData());
    return result;
}

}  // namespace

LookLock::LookLock() = default;

LookLock::~LookLock()
{
    release();
}

namespace {

// Places the whole lock made at from at name, never over another: 0, or the errno (EEXIST where a lock is there;
// EINVAL where the disk can neither link nor refuse a taken name as it renames).
int place(const QByteArray& from, const QByteArray& name)
{
    if (::link(from.constData(), name.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return errno;
    // A disk without links (a stick's FAT or exFAT): moved there, refused where a lock is.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno == ENOSYS ? EINVAL : errno;
}

}  // namespace

void LookLock::writeBody(int fd)
{
    // A write, so the share stamps the time with its own clock; the beat moves at every one, so a look that meets
    // the lock sees it kept, whatever the clocks say. Unnamed, a lock is judged by its age alone.
    const QByteArray body = m_body + "beat " + QByteArray::number(++m_beat) + '\n';
    if (::pwrite(fd, body.constData(), size_t(body.size()), 0) == body.size())
        ::fdatasync(fd);
}

void LookLock::dropMaking()
{
    if (m_makingFd >= 0) {
        ::unlink(QFile::encodeName(m_making).constData());
        ::close(m_makingFd);
    }
    m_makingFd = -1;
    m_making.clear();
}

int LookLock::take(const QString& box, QString* why)
{
    release();
    m_path = QDir(box).filePath(QString::fromLatin1(kLockName));
    const QByteArray name = QFile::encodeName(m_path);
    const QString boxText = native(box), lockText = native(m_path);
    const QString waits = QStringLiteral("The messages there wait for the next look.");
    const auto cannotMake = [&](int error) {
        dropMaking();
        *why = QStringLiteral("The drop box %1 cannot be used: its lock file %2 cannot be made (%3). Let this user "
                              "write in that folder, or choose another drop box. %4")
                   .arg(boxText, lockText, whyNotChanged(m_path, nullptr, error), waits);
        return Result::AccessDenied;
    };
    m_body = QByteArray::number(qint64(::getpid())) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' +
             localNow().toString(Qt::ISODate).toUtf8() + '\n' + computerIdentity().toUtf8() + '\n';
    // The lock is made whole under a passing name first: flocked before it is named, named before it is placed.
    m_making = passingName(m_path, QStringLiteral(".part"));
    m_makingFd = ::open(QFile::encodeName(m_making).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
    // Where nothing can be made in the box, the lock's own name is tried as before: a lock left there is judged and
    // told by what keeps it.
    bool linkless = m_makingFd < 0;   // else a disk that can neither link nor rename without replacing: made in place
    if (linkless) {
        m_making.clear();
    } else {
        ShareNewEntry(m_makingFd, m_making);
        ::flock(m_makingFd, LOCK_EX | LOCK_NB);
        writeBody(m_makingFd);
        lookReached("lock made");
    }
    QByteArray observed;     // a lock old by its age, as this look last saw it
    QElapsedTimer unchanged, waited;
    waited.start();
    for (;;) {
        int placed = EEXIST;
        if (!linkless) {
            placed = place(QFile::encodeName(m_making), name);
            if (placed == EINVAL) {
                linkless = true;
                dropMaking();
            }
        }
        if (linkless) {
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ShareNewEntry(fd, m_path);
                ::flock(fd, LOCK_EX | LOCK_NB);   // before the process is named: a named lock has been flocked
                writeBody(fd);
                m_makingFd = fd;
                placed = 0;
            } else {
                placed = errno;
            }
        }
        if (placed == 0) {
            m_fd = std::exchange(m_makingFd, -1);
            m_making.clear();
            m_keeper = std::make_unique<Keeper>();
            Keeper* k = m_keeper.get();
            k->thread = std::thread([this, k] {
                std::unique_lock<std::mutex> hold(k->mutex);
                while (!k->wake.wait_for(hold, kKeepFresh, [k] { return k->stop; }))
                    touch();
            });
            return Result::Ok;
        }
        if (placed != EEXIST)
            return cannotMake(placed);
        Judged j = judge(box, name);
        if (j.state == Judged::Left && j.byAge) {
            // Old by its age, but a keeper at work changes it every few seconds: left only once seen unchanged
            // longer than that.
            const QByteArray print = j.fingerprint();
            if (print != observed) {
                observed = print;
                unchanged.start();
                j.state = Judged::Held;
            } else if (unchanged.elapsed() < kUnchangedMs) {
                j.state = Judged::Held;
            }
        }
        if (j.state == Judged::NoLock) {
            dropMaking();
            *why = QStringLiteral("The drop box %1 cannot be looked at: %2 is not a lock file of this program but %3. "
                                  "It was left as it is: remove it from the drop box. %4")
                       .arg(boxText, lockText, j.what, waits);
            return Result::AccessDenied;
        }
        if (j.state == Judged::Left) {
            // Only the very file judged, and by one look at a time: a look that judged the same lock a moment ago
            // may have removed it and made its own since. The breaker, made exclusively, lets one look compare and
            // remove; the judged file, held open, keeps its inode from a new lock.
            lookReached("judged");
            const int broken = breakLeftLock(box, name, j);
            if (broken > 0) {
                dropMaking();
                const QString reason = whyNotChanged(m_path, &j.st, broken);
                *why = QStringLiteral("The drop box %1 cannot be looked at: its lock file %2 was left by a look that "
                                      "ended without letting go of it (%3), and this look may not remove it: %4. "
                                      "Delete that file (its owner or the share's administrator may; unlock a stick "
                                      "first). %5")
                           .arg(boxText, lockText, j.holder, reason, waits);
                return Result::AccessDenied;
            }
        }
        if (j.state == Judged::Held) {
            if (waited.elapsed() >= kWaitMs) {
                dropMaking();
                *why = QStringLiteral("Another look at the drop box %1 is at work (%2). %3").arg(boxText, j.holder, waits);
                return Result::Locked;
            }
            QThread::msleep(kPollMs);
        } else if (waited.elapsed() >= 2 * kWaitMs) {
            dropMaking();
            *why = QStringLiteral("The drop box %1 cannot be looked at now: its lock file %2 came and went all the "
                                  "while, as other looks took it. %3")
                       .arg(boxText, lockText, waits);
            return Result::Locked;
        } else {
            QThread::msleep(10);   // gone or removed: made again at once, unless another look is quicker
        }
    }
}

void LookLock::touch()
{
    if (m_fd >= 0)
        writeBody(m_fd);
}

QDateTime LookLock::shareNow()
{
    touch();
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    return localNow();
}

void LookLock::release()
{
    dropMaking();
    if (m_keeper) {
        {
            std::lock_guard<std::mutex> hold(m_keeper->mutex);
            m_keeper->stop = true;
        }
        m_keeper->wake.notify_all();
        m_keeper->thread.join();
        m_keeper.reset();
    }
    if (m_fd < 0)
        return;
    struct stat own {}, now {};
    const QByteArray name = QFile::encodeName(m_path);
    if (::fstat(m_fd, &own) == 0 && ::lstat(name.constData(), &now) == 0 && now.st_dev == own.st_dev &&
        now.st_ino == own.st_ino)
        ::unlink(name.constData());
    ::close(m_fd);   // lets go of the flock
    m_fd = -1;
}

}  // namespace Varnock::Store
