#pragma once
// What the tests of message files and drop boxes share: the office file they start from, and a message
// file's bytes and age as a copy job leaves them.
#include <QDateTime>
#include <QFile>
#include <QtTest>

#include "replpair.h"

inline void fivePanels(const QString& path)
{
    fillTunnel(path, "INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (1, 1, 1, 'P1'), (2, 1, 2, 'P2'), "
                     "(3, 1, 3, 'P3'), (4, 1, 4, 'P4'), (5, 1, 5, 'P5');");
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// As a copy left a while ago: not one still being written.
inline void settle(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
}
