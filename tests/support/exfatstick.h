#pragma once
#include <QString>
#include <QTemporaryDir>

// A USB stick as sticks come: an exFAT file system in an image file of the test's own, mounted
// through its FUSE driver (names that differ only in case are one file, no hard links, whole
// seconds). Made only where the machine allows it (root, /dev/fuse, losetup, mkfs.exfat and
// mount.exfat-fuse); otherwise why() says what is missing, for a QSKIP.
class ExfatStick {
public:
    // options are the mount's (-o), such as a disk mounted for a site's group:
    // "allow_other,gid=<group>,umask=0002" (files the group may write, owned by root).
    explicit ExfatStick(qint64 bytes, const QString& options = QString());
    ~ExfatStick();
    ExfatStick(const ExfatStick&) = delete;
    ExfatStick& operator=(const ExfatStick&) = delete;

    bool isMounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_mountPoint; }

private:
    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_loop;
    bool m_mounted = false;
    QString m_why;
};
