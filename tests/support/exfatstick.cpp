/*
 * Builds a throwaway exFAT disk for a test. An image file in the object's temporary folder is
 * formatted by mkfs.exfat, attached to a free loop device by losetup and mounted with
 * mount.exfat-fuse. The constructor stops at the first failed step with the reason in m_why, so
 * m_mounted is set only when every step succeeded. The destructor unmounts first and then releases
 * the loop device.
 */
#include "exfatstick.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Runs a tool to its end; its output, or "" with why set when it failed.
QString run(const QString& tool, const QStringList& args, QString* why)
{
    const QString exe = QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (exe.isEmpty()) {
        *why = tool + QStringLiteral(" is not installed (packages exfatprogs, exfat-fuse)");
        return QString();
    }
    QProcess p;
    p.start(exe, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return QString();
    }
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // A tool that succeeds without output still returns a single space, so an empty result always
    // means failure.
    return out.isEmpty() ? QStringLiteral(" ") : out;
}

}  // namespace

ExfatStick::ExfatStick(qint64 bytes, const QString& options)
{
    if (::geteuid() != 0) {
        m_why = QStringLiteral("an exFAT stick needs root (a loop device and a FUSE mount)");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_why = QStringLiteral("/dev/fuse is not available here");
        return;
    }
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return;
    }
    const QString image = m_dir.filePath(QStringLiteral("stick.img"));
    m_mountPoint = m_dir.filePath(QStringLiteral("stick"));
    QFile img(image);
    // resize gives the new image its length of bytes before mkfs formats it.
    if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) {
        m_why = QStringLiteral("the image file could not be made");
        return;
    }
    img.close();
    QDir().mkpath(m_mountPoint);
    if (run(QStringLiteral("mkfs.exfat"), {image}, &m_why).isEmpty())
        return;
    // The trim turns the space of a silent losetup into "", which counts as failure.
    m_loop = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &m_why).trimmed();
    if (m_loop.isEmpty())
        return;
    QStringList args{m_loop, m_mountPoint};
    if (!options.isEmpty())
        args = QStringList{QStringLiteral("-o"), options} + args;
    if (run(QStringLiteral("mount.exfat-fuse"), args, &m_why).isEmpty())
        return;
    m_mounted = true;
}

ExfatStick::~ExfatStick()
{
    if (m_mounted) {
        // If a plain unmount fails, a lazy detach is tried so the loop device can still be
        // released below.
        if (::umount2(QFile::encodeName(m_mountPoint).constData(), 0) != 0)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    // Detaching is retried at most 50 times, 100 ms apart, so this waits about five seconds at
    // most.
    if (!m_loop.isEmpty()) {
        QString ignored;
        // The FUSE driver lets the device go a moment after the unmount.
        for (int i = 0; i < 50 && run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop}, &ignored).isEmpty(); ++i)
            ::usleep(100 * 1000);
    }
}
