/*
 * Copies a regular file into a newly made file through three entry points, each narrowing the one
 * before: a source path is opened, a target path becomes an open folder and an entry name, and the
 * last does the copy. Each sets *timeKept false first, so every early return reports no times
 * kept. The copy writes the data, syncs it, sets the source's times, syncs again and closes, and
 * removes the new entry on any failure.
 */
#include "groupshare.h"

#include "regularfiles.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int CopyToNewFile(const QString& source, const QString& path, bool* timeKept)
{
    if (timeKept)
        *timeKept = false;
    QFile in;
    // errno may be 0 after a failed open; EINVAL is returned then, so a failure never reads as 0,
    // which means success.
    if (!OpenRegularFile(in, source))
        return errno ? errno : EINVAL;
    return CopyOpenFileToNewFile(in.handle(), path, timeKept);
}

int CopyOpenFileToNewFile(int sourceFd, const QString& path, bool* timeKept)
{
    if (timeKept)
        *timeKept = false;
    QByteArray name;
    const int folder = OpenSiteParent(path, &name);
    if (folder < 0)
        return errno;
    const int error = CopyOpenFileToNewFileAt(sourceFd, folder, name.constData(), timeKept);
    ::close(folder);
    return error;
}

int CopyOpenFileToNewFileAt(int sourceFd, int folderFd, const char* name, bool* timeKept)
{
    if (timeKept)
        *timeKept = false;
    struct stat src {};
    if (::fstat(sourceFd, &src) != 0)
        return errno;
    if (!S_ISREG(src.st_mode))
        return EINVAL;
    const int out = CreateNewFileAt(folderFd, name, O_WRONLY);
    if (out < 0)
        return errno;
    int error = 0;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        // pread reads at the offset at and leaves the descriptor's position where it was, so the
        // source is read from its start wherever it stood.
        const ssize_t n = ::pread(sourceFd, chunk.data(), size_t(chunk.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        at += n;
        // A short write goes on from done: with n = 1048576, a write of 600000 is followed by one
        // of 448576. A write of 0 becomes EIO, so the loop cannot spin.
        for (qint64 done = 0; done < n && !error;) {
            const ssize_t w = ::write(out, chunk.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                error = w < 0 ? errno : EIO;
            else
                done += w;
        }
        if (error)
            break;
    }
    // The data first: a FUSE disk may stamp the file with the time it writes it.
    if (!error && ::fdatasync(out) != 0 && errno != EINVAL)
        error = errno;
    if (!error) {
        // Both times given: the exFAT FUSE driver ignores a modification time set alone. A disk
        // mounted for a group keeps times for its owner alone: the copy is whole all the same.
        const timespec times[2] = {src.st_atim, src.st_mtim};
        const bool kept = ::futimens(out, times) == 0;
        if (!kept && errno != EPERM && errno != EACCES)
            error = errno;
        if (timeKept)
            *timeKept = kept;
    }
    // The second sync runs after futimens, so the times reach the disk as well as the data.
    if (!error && ::fsync(out) != 0 && errno != EINVAL)
        error = errno;
    // A close error counts only when nothing failed before, so the first error is the one
    // returned.
    if (::close(out) != 0 && !error)
        error = errno;
    if (error)
        ::unlinkat(folderFd, name, 0);
    return error;
}
