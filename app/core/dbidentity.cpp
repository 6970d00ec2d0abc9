#include "dbidentity.h"

#include "db.h"

#include <QUuid>

namespace {

bool hasTable(const Connection& conn, const QString& name)
{
    return conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {name}).isValid();
}

}  // namespace

bool IsBracedGuid(const QString& text)
{
    if (text.size() != 38 || !text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')))
        return false;
    for (const QChar c : text.mid(1, 36))
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
              c == QLatin1Char('-')))
            return false;
    return true;
}

QString DatabaseIdentityOf(const Connection& conn)
{
    try {
        if (!hasTable(conn, QStringLiteral("DatabaseIdentity")))
            return QString();
        // Judged as text whatever its stored type: a value another tool wrote names nothing.
        const QString id =
            conn.scalar(QStringLiteral("SELECT CAST(DatabaseGUID AS TEXT) FROM DatabaseIdentity WHERE ID = 1")).toString().toUpper();
        return IsBracedGuid(id) ? id : QString();
    } catch (...) {
        return QString();
    }
}

void DbEnsureDatabaseIdentity(Connection& conn)
{
    try {
        if (hasTable(conn, QStringLiteral("repl_info")) || !DatabaseIdentityOf(conn).isEmpty())
            return;
        TxGuard tx(conn);
        // Looked at again inside the write: another PC may have given it one meanwhile.
        if (hasTable(conn, QStringLiteral("repl_info")))
            return;
        conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS DatabaseIdentity (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
                                 "DatabaseGUID TEXT NOT NULL, FormatVersion INTEGER NOT NULL, Gained INTEGER NOT NULL DEFAULT 0)"));
        // A table another tool made without the column gets it.
        if (!conn.scalar(QStringLiteral("SELECT 1 FROM pragma_table_info('DatabaseIdentity') WHERE name = 'Gained' COLLATE NOCASE"))
                 .isValid())
            conn.exec(QStringLiteral("ALTER TABLE DatabaseIdentity ADD COLUMN Gained INTEGER NOT NULL DEFAULT 0"));
        const QString id = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
        // A row another tool left that names nothing is replaced; a good one is kept. Either way
        // the database lived without an identity, so it may have marked folders in the earlier form.
        if (conn.scalar(QStringLiteral("SELECT 1 FROM DatabaseIdentity WHERE ID = 1")).isValid()) {
            if (!DatabaseIdentityOf(conn).isEmpty())
                return;
            conn.exec(QStringLiteral("UPDATE DatabaseIdentity SET DatabaseGUID = ?, FormatVersion = ?, Gained = 1 WHERE ID = 1"),
                      {id, kDatabaseFormatWithIdentity});
        } else {
            conn.exec(QStringLiteral("INSERT INTO DatabaseIdentity (ID, DatabaseGUID, FormatVersion, Gained) VALUES (1, ?, ?, 1)"),
                      {id, kDatabaseFormatWithIdentity});
        }
        tx.commit();
    } catch (...) {
    }
}
