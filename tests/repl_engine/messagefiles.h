#pragma once
// What the tests of message files and drop boxes share: the office file they start from, and a message
// file's bytes and age as a copy job leaves them.
#include <QDateTime>
#include <QFile>
#include <QtTest>

#include "maintenance.h"
#include "plaindb.h"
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

// Every user table of a file, and the versions it set aside (as both files keep them), in a fixed order.
inline QStringList wholeData(const QString& path)
{
    const QStringList tables = Plain(path).rows(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'repl\\_%' ESCAPE '\\' "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    QStringList out = tableContent(path, tables);
    for (const QString& r : Plain(path).rows(QStringLiteral("SELECT tbl, hex(guid), reason, loser_deleted, row_data "
                                                            "FROM repl_conflicts ORDER BY 1, 2, 3, 4, 5")))
        out << QStringLiteral("set aside:") + r;
    return out;
}

// Each synchronizer manages its replica with its drop box, and the two files learn each other's, as a direct
// exchange between them tells them: an office answers a request only into a drop box it knows so.
inline bool introduce(const QString& a, const QString& aSync, const QString& aBox, const QString& b,
                      const QString& bSync, const QString& bBox)
{
    using namespace Varnock::Store;
    return setManagingSynchronizer(a, aSync, aBox) == 0 && setManagingSynchronizer(b, bSync, bBox) == 0 &&
           shareSynchronizers(a, b) == 0;
}
