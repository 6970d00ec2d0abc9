// Random sequences of what people and other tools do to a Design Master and four replicas (two made of the master,
// one made of the first of them and kept from deleting, and one more made of the master): changes, inserts (plain, OR IGNORE, OR REPLACE, upserts), deletions and key moves
// (plain, OR REPLACE, OR IGNORE) on every kind of table (an INTEGER PRIMARY KEY, a unique key, none, REAL values,
// users kept at the master), some in WAL mode; exchanges between any two of them in either or both directions, some
// row by row; now and then a rebuild by the sqlite3 shell, a copy put in a file's place, or a file's own backup taken
// and later put back in its place. Every value written is a token of its own. After exchanging until nothing is left,
// the five files hold the same rows, and every token written is still there, or was set aside by a conflict, or was
// overwritten or deleted in a file that held it, or went with a file put back from a backup that did not hold it.
//
// The seed is printed; REPL_RANDOM_SEED chooses it (a number, or "any" for a new one) and REPL_RANDOM_STEPS the
// length, for longer runs by hand. REPL_RANDOM_LOG=1 prints every step.
#include <QtTest>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <sqlite3.h>

#include "maintenance.h"
#include "plaindb.h"
#include "replpair.h"
#include "replstore.h"
#include "varnock.h"

#include <map>

using namespace Varnock::Store;

namespace {

constexpr int kFiles = 5;

// The tables written, and the column that carries each written value's token.
struct Table {
    QString name;
    QString token;   // a text token, or a number (Rating)
    bool numeric = false;
};

const QVector<Table> kTables = {
    {"Panels", "PanelName"},  {"Ratings", "Rating", true}, {"DefectQuantity", "Description"},
    {"PanelComments", "Comments"}, {"login", "Password"}, {"UnitTypes", "Unit"}, {"readings", "note"},
};

const QStringList kUserTables = {"AvailableElements", "DefectQuantity", "InspectionPeriod", "PanelComments", "Panels",
                                 "Ratings", "Tunnels", "UnitTypes", "login", "readings"};

const QStringList kNames = {"admin", "inspector", "clerk", "dave", "erin", "frank"};

QStringList column(const QString& path, const QString& sql)
{
    return Plain(path).rows(sql);
}

struct Statement {
    int file = 0;
    QString table, sql;
    QSet<QString> gone, added;   // tokens the statement removed from the file, and those it wrote there
    bool deleting = false;
};

class Sequence {
public:
    Sequence(quint32 seed, int steps, const QString& folder) : m_rng(seed), m_steps(steps), m_folder(folder)
    {
        m_log = qEnvironmentVariableIntValue("REPL_RANDOM_LOG") != 0;
    }

    QString failure;   // empty while all holds

    void run()
    {
        if (!setUp())
            return;
        for (int step = 0; step < m_steps && failure.isEmpty(); ++step) {
            const int what = below(100);
            if (what < 62)
                write(below(kFiles));
            else if (what < 92)
                exchange();
            else if (what < 94)
                rebuild(below(kFiles));
            else if (what < 97)
                copyInPlace(below(kFiles));
            else
                backupOrPutBack(below(kFiles));
            // Now and then, and at the end, everything exchanged and checked.
            if (failure.isEmpty() && (step % 120 == 119 || step == m_steps - 1))
                settleAndCheck();
        }
    }

    QStringList recent() const { return m_trail.mid(std::max<qsizetype>(0, m_trail.size() - 40)); }

private:
    QRandomGenerator m_rng;
    int m_steps;
    QString m_folder;
    bool m_log = false;
    QString m_files[kFiles];
    int m_tokens = 0;
    QSet<QString> m_written;                 // every token that stood in some file
    std::map<QString, QString> m_tableOf;   // token -> table
    QVector<Statement> m_statements;          // those that changed something
    QString m_backups[kFiles];                // a file's own backup, while one is kept
    qsizetype m_backupAt[kFiles] = {};        // how many statements there were when it was taken
    QSet<QString> m_destroyed;                // tokens only a file put back had, gone with it
    QSet<QString> m_restored;                 // tokens a backup put back where they had been replaced
    // Tokens a file's lost history wrote, with the file and how many statements there were when it was put back.
    QHash<QString, std::pair<int, qsizetype>> m_lostHistory;
    QStringList m_trail;
    Plain* m_db = nullptr;   // the file being written

    int below(int n) { return int(m_rng.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }

    void note(const QString& line)
    {
        m_trail << line;
        if (m_log)
            qInfo("%s", qPrintable(line));
    }

    bool fail(const QString& why)
    {
        if (failure.isEmpty())
            failure = why;
        return false;
    }

    QString token(bool numeric)
    {
        ++m_tokens;
        return numeric ? QString::number(3000000 + m_tokens) : QStringLiteral("w%1").arg(m_tokens, 6, 10, QLatin1Char('0'));
    }

    // A REAL that 15 digits do not give back, now and then one that they do.
    QString real()
    {
        return chance(70) ? QStringLiteral("(%1 * 0.1 + 0.2)").arg(below(50)) : QStringLiteral("%1.25").arg(below(20));
    }

    bool setUp()
    {
        m_files[0] = m_folder + QStringLiteral("/master.db");
        for (int f = 1; f < kFiles; ++f)
            m_files[f] = m_folder + QStringLiteral("/field%1.db").arg(f);
        newTunnelDb(m_files[0]);
        QString sql = QStringLiteral(
            "BEGIN; CREATE TABLE readings (sensor INTEGER, value REAL, note TEXT);"
            "CREATE INDEX readings_value ON readings (value);"
            "INSERT INTO Tunnels (TunnelID, SystemID, TunnelName) VALUES (1, 1, 'North');"
            "INSERT INTO InspectionPeriod (InspectionID, TunnelID, InspectionYear) VALUES (1, 1, 2026);"
            "INSERT INTO AvailableElements (ElementID, ElementName) VALUES (1, 'Lining'), (2, 'Joints'), (3, 'Invert'), "
            "(4, 'Portal');");
        for (int p = 1; p <= 10; ++p) {
            sql += QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (%1, 1, %1, '%2');")
                       .arg(p)
                       .arg(token(false));
            if (p <= 6)
                sql += QStringLiteral("INSERT INTO PanelComments (InspectionID, PanelID, Comments) VALUES (1, %1, '%2');")
                           .arg(p)
                           .arg(token(false));
            for (int e = 1; e <= 4 && p <= 7; ++e)
                sql += QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating) VALUES (1, %1, %2, %3);")
                           .arg(p)
                           .arg(e)
                           .arg(token(true));
            if (p <= 8)
                sql += QStringLiteral("INSERT INTO DefectQuantity (ID, PanelID, InspectionID, Quantity, Description) VALUES "
                                      "(%1, %1, 1, %2, '%3');")
                           .arg(p)
                           .arg(real(), token(false));
            if (p <= 6)
                sql += QStringLiteral("INSERT INTO readings VALUES (%1, %2, '%3'); INSERT INTO UnitTypes VALUES ('%4');")
                           .arg(p)
                           .arg(real(), token(false), token(false));
        }
        for (int u = 0; u < 3; ++u)
            sql += QStringLiteral("INSERT INTO login (Username, Password, Wizard, DataEntry) VALUES ('%1', '%2', %3, 1);")
                       .arg(kNames[u], token(false))
                       .arg(u == 0 ? 1 : 0);
        // Gaps before the file becomes replicable, so a rebuild renumbers rowids.
        sql += QStringLiteral("DELETE FROM Ratings WHERE PanelID = 1 AND ElementID < 3; DELETE FROM DefectQuantity WHERE ID = 2;"
                              "DELETE FROM readings WHERE sensor = 1; DELETE FROM Panels WHERE PanelID = 2; COMMIT;");
        {
            Plain db(m_files[0]);
            if (db.exec(sql) != SQLITE_OK)
                return fail(db.error());
        }
        QString error;
        if (makeReplicable(m_files[0], &error) != 0 || !Varnock::SetMasterOnlyTables(m_files[0], {"login"}, &error) ||
            makeReplica(m_files[0], m_files[1], "field 1", 90, 0, {}, &error) != 0 ||
            makeReplica(m_files[0], m_files[2], "field 2", 80, 0, {}, &error) != 0 ||
            makeReplica(m_files[1], m_files[3], "field 3", 70, ReplicaFlag::PreventDeletes, {}, &error) != 0 ||
            makeReplica(m_files[0], m_files[4], "field 4", 60, 0, {}, &error) != 0)
            return fail(error);
        for (const Table& t : kTables)
            for (const QString& v : tokensIn(m_files[0], t)) {
                m_written.insert(v);
                m_tableOf[v] = t.name;
            }
        return true;
    }

    static QSet<QString> tokensIn(Plain& db, const Table& t)
    {
        const QStringList all = db.rows(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE \"%1\" IS NOT NULL").arg(t.token, t.name));
        return QSet<QString>(all.begin(), all.end());
    }

    static QSet<QString> tokensIn(const QString& file, const Table& t)
    {
        Plain db(file);
        return tokensIn(db, t);
    }

    // One of the values of sql in the file being written (sorted, so the seed decides), or "" when there is none.
    QString pick(int, const QString& sql)
    {
        const QStringList all = m_db->rows(sql);
        return all.isEmpty() ? QString() : all[below(int(all.size()))];
    }

    // An existing key of the file mostly, any of the range now and then (a clash, a row the other side added).
    QString panel(int f, int range)
    {
        const QString k = chance(75) ? pick(f, "SELECT PanelID FROM Panels ORDER BY 1") : QString();
        return k.isEmpty() ? QString::number(1 + below(range)) : k;
    }

    QString verb()
    {
        static const QStringList verbs = {"INSERT", "INSERT OR IGNORE", "INSERT OR REPLACE", "REPLACE"};
        return verbs[below(int(verbs.size()))];
    }

    QString updateVerb()
    {
        static const QStringList verbs = {"UPDATE", "UPDATE", "UPDATE OR REPLACE", "UPDATE OR IGNORE"};
        return verbs[below(int(verbs.size()))];
    }

    // The statement of one write of a random kind on a random table of file f.
    std::pair<const Table*, QString> statementFor(int f)
    {
        const Table& t = kTables[below(int(kTables.size()))];
        const QString tok = token(t.numeric);
        const int kind = below(100);   // < 35 change, < 60 insert, < 68 upsert, < 82 delete, else a key moved
        if (t.name == "Panels") {
            const QString k = panel(f, 24);
            if (kind < 35)
                return {&t, QStringLiteral("UPDATE Panels SET PanelName = '%1' WHERE PanelID = %2").arg(tok, k)};
            if (kind < 60)
                return {&t, QStringLiteral("%1 INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (%2, 1, %2, '%3')")
                                .arg(verb(), k, tok)};
            if (kind < 68)
                return {&t, QStringLiteral("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (%1, 1, %1, "
                                           "'%2') ON CONFLICT DO %3")
                                .arg(k, tok, chance(50) ? "NOTHING" : "UPDATE SET PanelName = excluded.PanelName")};
            if (kind < 82)
                return {&t, QStringLiteral("DELETE FROM Panels WHERE PanelID = %1").arg(k)};
            return {&t, QStringLiteral("%1 Panels SET PanelID = %2%3 WHERE PanelID = %4")
                            .arg(updateVerb(), panel(f, 24), chance(50) ? QStringLiteral(", PanelName = '%1'").arg(tok) : "", k)};
        }
        if (t.name == "Ratings") {
            const QString key = pick(f, "SELECT PanelID || ' ' || ElementID FROM Ratings ORDER BY PanelID, ElementID");
            QString p = QString::number(1 + below(9)), e = QString::number(1 + below(4));
            if (!key.isEmpty() && chance(75)) {
                p = key.section(' ', 0, 0);
                e = key.section(' ', 1, 1);
            }
            const QString where = QStringLiteral("InspectionID = 1 AND PanelID = %1 AND ElementID = %2").arg(p, e);
            if (kind < 35)
                return {&t, QStringLiteral("UPDATE Ratings SET Rating = %1 WHERE %2").arg(tok, where)};
            if (kind < 60)
                return {&t, QStringLiteral("%1 INTO Ratings (InspectionID, PanelID, ElementID, Rating) VALUES (1, %2, %3, %4)")
                                .arg(verb(), p, e, tok)};
            if (kind < 68)
                return {&t, QStringLiteral("INSERT INTO Ratings (InspectionID, PanelID, ElementID, Rating) VALUES (1, %1, %2, "
                                           "%3) ON CONFLICT DO UPDATE SET Rating = excluded.Rating")
                                .arg(p, e, tok)};
            if (kind < 82)
                return {&t, QStringLiteral("DELETE FROM Ratings WHERE %1").arg(where)};
            return {&t, QStringLiteral("%1 Ratings SET %2 = %3%4 WHERE %5")
                            .arg(updateVerb(), chance(50) ? "ElementID" : "PanelID", QString::number(1 + below(chance(50) ? 4 : 9)),
                                 chance(50) ? QStringLiteral(", Rating = %1").arg(tok) : "", where)};
        }
        if (t.name == "DefectQuantity") {
            const QString found = pick(f, "SELECT ID FROM DefectQuantity ORDER BY 1");
            const QString k = !found.isEmpty() && chance(75) ? found : QString::number(1 + below(24));
            if (kind < 35)
                return {&t, QStringLiteral("UPDATE DefectQuantity SET Description = '%1', Quantity = %2 WHERE ID = %3")
                                .arg(tok, real(), k)};
            if (kind < 68)
                return {&t, QStringLiteral("%1 INTO DefectQuantity (ID, PanelID, InspectionID, Quantity, Description) VALUES "
                                           "(%2, 1, 1, %3, '%4')")
                                .arg(verb(), k, real(), tok)};
            if (kind < 82)
                return {&t, QStringLiteral("DELETE FROM DefectQuantity WHERE ID = %1").arg(k)};
            return {&t, QStringLiteral("%1 DefectQuantity SET ID = %2%3 WHERE ID = %4")
                            .arg(updateVerb(), QString::number(1 + below(30)),
                                 chance(50) ? QStringLiteral(", Description = '%1'").arg(tok) : "", k)};
        }
        if (t.name == "PanelComments") {
            const QString found = pick(f, "SELECT PanelID FROM PanelComments ORDER BY 1");
            const QString p = !found.isEmpty() && chance(75) ? found : QString::number(1 + below(10));
            if (kind < 35)
                return {&t, QStringLiteral("UPDATE PanelComments SET Comments = '%1' WHERE PanelID = %2").arg(tok, p)};
            if (kind < 68)
                return {&t, QStringLiteral("%1 INTO PanelComments (InspectionID, PanelID, Comments) VALUES (1, %2, '%3')")
                                .arg(verb(), p, tok)};
            if (kind < 82)
                return {&t, QStringLiteral("DELETE FROM PanelComments WHERE PanelID = %1").arg(p)};
            return {&t, QStringLiteral("%1 PanelComments SET PanelID = %2 WHERE PanelID = %3")
                            .arg(updateVerb(), QString::number(1 + below(10)), p)};
        }
        if (t.name == "login") {
            const QString u = kNames[below(int(kNames.size()))];
            if (kind < 35)
                return {&t, QStringLiteral("UPDATE login SET Password = '%1', Wizard = 1 - Wizard WHERE Username = '%2'")
                                .arg(tok, u)};
            if (kind < 68)
                return {&t, QStringLiteral("%1 INTO login (Username, Password, Wizard, DataEntry) VALUES ('%2', '%3', 1, 1)")
                                .arg(verb(), u, tok)};
            if (kind < 82)
                return {&t, QStringLiteral("DELETE FROM login WHERE Username = '%1'").arg(u)};
            return {&t, QStringLiteral("%1 login SET Username = '%2' WHERE Username = '%3'")
                            .arg(updateVerb(), kNames[below(int(kNames.size()))], u)};
        }
        if (t.name == "UnitTypes") {
            const QString u = pick(f, "SELECT Unit FROM UnitTypes ORDER BY 1");
            if (kind < 45 && !u.isEmpty())
                return {&t, QStringLiteral("UPDATE UnitTypes SET Unit = '%1' WHERE Unit = '%2'").arg(tok, u)};
            if (kind < 80 || u.isEmpty())
                return {&t, QStringLiteral("INSERT INTO UnitTypes (Unit) VALUES ('%1')").arg(tok)};
            return {&t, QStringLiteral("DELETE FROM UnitTypes WHERE Unit = '%1'").arg(u)};
        }
        const QString r = pick(f, "SELECT rowid FROM readings ORDER BY note");
        if (kind < 45 && !r.isEmpty())
            return {&t, QStringLiteral("UPDATE readings SET note = '%1'%2 WHERE rowid = %3")
                            .arg(tok, chance(50) ? QStringLiteral(", value = %1").arg(real()) : QStringLiteral(", sensor = sensor + 1"), r)};
        if (kind < 80 || r.isEmpty())
            return {&t, QStringLiteral("INSERT INTO readings (sensor, value, note) VALUES (%1, %2, '%3')").arg(below(9)).arg(real(), tok)};
        return {&t, QStringLiteral("DELETE FROM readings WHERE rowid = %1").arg(r)};
    }

    // A write by another program: what it took away and what it left are seen in the file itself.
    void write(int f)
    {
        Plain db(m_files[f]);
        m_db = &db;
        const auto [t, sql] = statementFor(f);
        m_db = nullptr;
        const QSet<QString> before = tokensIn(db, *t);
        // Now and then the other program leaves the file in WAL mode.
        const bool wal = chance(4);
        if (wal)
            db.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        const QString outcome = db.exec(sql) == SQLITE_OK ? QStringLiteral("ok") : db.error();
        const QSet<QString> after = tokensIn(db, *t);
        note(QStringLiteral("file %1%2: %3 -> %4").arg(f).arg(wal ? " in WAL mode" : "", sql, outcome));
        Statement s;
        s.file = f;
        s.table = t->name;
        s.sql = sql;
        s.gone = before - after;
        s.added = after - before;
        s.deleting = sql.contains(QLatin1String("DELETE")) || sql.contains(QLatin1String("REPLACE"));
        for (const QString& v : s.added) {
            m_written.insert(v);
            m_tableOf[v] = t->name;
        }
        if (!s.gone.isEmpty() || !s.added.isEmpty())
            m_statements << s;
    }

    bool exchangeFiles(int a, int b, int direction, bool rowByRow, Exchange* e = nullptr)
    {
        setRowByRow(rowByRow);
        QString error;
        Exchange out;
        const int rc = synchronize(m_files[a], m_files[b], direction, {}, {}, &out, &error);
        setRowByRow(false);
        note(QStringLiteral("exchange %1 -> %2 (direction %3%4): %5, sent %6 received %7, %8 conflicts")
                 .arg(a)
                 .arg(b)
                 .arg(direction)
                 .arg(rowByRow ? ", row by row" : "")
                 .arg(rc == 0 ? QStringLiteral("ok") : error)
                 .arg(out.insertsAndUpdatesSent + out.deletesSent)
                 .arg(out.insertsReceived + out.updatesReceived + out.deletesReceived)
                 .arg(out.conflicts));
        if (e)
            *e = out;
        return rc == 0 || fail(QStringLiteral("exchange of %1 and %2 failed: %3").arg(a).arg(b).arg(error));
    }

    void exchange()
    {
        const int a = below(kFiles);
        const int b = (a + 1 + below(kFiles - 1)) % kFiles;
        const int d = below(10);
        exchangeFiles(a, b, d < 8 ? Direction::Both : d == 8 ? Direction::Export : Direction::Import, chance(20));
    }

    // The file rebuilt by the sqlite3 shell: .dump into a new file, or .clone.
    void rebuild(int f)
    {
        const QString failed = rebuildWithShell(m_files[f], chance(50));
        note(QStringLiteral("file %1 rebuilt by the shell: %2").arg(f).arg(failed.isEmpty() ? "ok" : failed));
        if (!failed.isEmpty())
            fail(failed);
    }

    // A copy of the file put in its place: compacted, or the shell's .backup.
    void copyInPlace(int f)
    {
        const QString copy = m_files[f] + QStringLiteral(".copy");
        QFile::remove(copy);
        QString error;
        bool ok = true;
        if (chance(50)) {
            ok = compactDatabase(m_files[f], copy, {}, &error) == 0;
        } else {
            QProcess p;
            p.start(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), {m_files[f], QStringLiteral(".backup %1").arg(copy)});
            ok = p.waitForFinished(60000) && p.exitCode() == 0;
            error = QString::fromUtf8(p.readAllStandardError());
        }
        ok = ok && QFile::remove(m_files[f]) && QFile::rename(copy, m_files[f]);
        note(QStringLiteral("file %1 replaced by a copy: %2").arg(f).arg(ok ? "ok" : error));
        if (!ok)
            fail(QStringLiteral("copy of %1: %2").arg(f).arg(error));
    }

    // A backup of the file taken aside (copied while closed, or the shell's .backup), or the one kept put back
    // in its place: what only the file had since is gone, what the backup holds is there again.
    void backupOrPutBack(int f)
    {
        if (m_backups[f].isEmpty() || chance(40)) {
            const QString backup = m_files[f] + QStringLiteral(".bak");
            QFile::remove(backup);
            bool ok = true;
            QString error;
            const bool shell = chance(50);
            if (shell) {
                QProcess p;
                p.start(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), {m_files[f], QStringLiteral(".backup %1").arg(backup)});
                ok = p.waitForFinished(60000) && p.exitCode() == 0;
                error = QString::fromUtf8(p.readAllStandardError());
            } else {
                ok = QFile::copy(m_files[f], backup);
            }
            note(QStringLiteral("file %1 backed up%2: %3").arg(f).arg(shell ? " by .backup" : "").arg(ok ? "ok" : error));
            if (!ok)
                fail(QStringLiteral("backup of %1: %2").arg(f).arg(error));
            m_backups[f] = ok ? backup : QString();
            m_backupAt[f] = m_statements.size();
            return;
        }
        // Values set aside by conflicts count as kept where they are recorded: a record only the file had goes too.
        auto setAsideIn = [](const QString& file, const Table& t) {
            const QStringList all = column(file, QStringLiteral("SELECT json_extract(row_data, '$.\"%1\"') FROM repl_conflicts "
                                                                "WHERE tbl = '%2' AND row_data IS NOT NULL")
                                                     .arg(t.token, t.name));
            return QSet<QString>(all.begin(), all.end());
        };
        for (const Table& t : kTables) {
            const QSet<QString> rows = tokensIn(m_files[f], t), aside = setAsideIn(m_files[f], t);
            const QSet<QString> keptRows = tokensIn(m_backups[f], t), keptAside = setAsideIn(m_backups[f], t);
            QSet<QString> elsewhere, asideElsewhere;
            for (int o = 0; o < kFiles; ++o)
                if (o != f) {
                    const QSet<QString> a = setAsideIn(m_files[o], t);
                    elsewhere += tokensIn(m_files[o], t) + a;
                    asideElsewhere += a;
                }
            // What only the file had, and a value only its record of a conflict kept (the backup's older row of it
            // gives way to the version that had beaten it, and so does a row of it in a file the winner has not
            // reached yet).
            const QSet<QString> gone = ((rows + aside) - keptRows - keptAside - elsewhere) + (aside - rows - keptAside - asideElsewhere);
            m_destroyed += gone;
            if (!gone.isEmpty())
                note(QStringLiteral("file %1 put back: gone with it from %2: %3")
                         .arg(f)
                         .arg(t.name, QStringList(gone.begin(), gone.end()).join(", ")));
            m_restored += keptRows - rows;
            // What the file overwrote or deleted since the backup, while other files still hold it, was undone
            // with the rest of its lost history and may come back from them.
            for (qsizetype i = m_backupAt[f]; i < m_statements.size(); ++i)
                if (m_statements[i].file == f && m_statements[i].table == t.name)
                    m_restored += m_statements[i].gone & elsewhere;
        }
        for (qsizetype i = m_backupAt[f]; i < m_statements.size(); ++i)
            if (m_statements[i].file == f)
                for (const QString& v : m_statements[i].added)
                    m_lostHistory.insert(v, {f, m_statements.size()});
        const bool ok = QFile::remove(m_files[f]) && QFile::rename(m_backups[f], m_files[f]);
        m_backups[f].clear();
        note(QStringLiteral("file %1 put back from its backup: %2").arg(f).arg(ok ? "ok" : "failed"));
        if (!ok)
            fail(QStringLiteral("file %1 could not be put back").arg(f));
    }

    void settleAndCheck()
    {
        // Exchanging until a round of all pairs, in an order of the seed's, finds nothing to send.
        QVector<std::pair<int, int>> pairs;
        for (int a = 1; a < kFiles; ++a)
            for (int b = 0; b < a; ++b)
                pairs.push_back({a, b});
        bool quiet = false;
        for (int round = 0; round < 8 && !quiet && failure.isEmpty(); ++round) {
            quiet = true;
            for (int i = int(pairs.size()) - 1; i > 0; --i)
                std::swap(pairs[i], pairs[below(i + 1)]);
            for (const auto& [a, b] : pairs) {
                Exchange e;
                if (!exchangeFiles(a, b, Direction::Both, false, &e))
                    return;
                quiet = quiet && sent(e) == 0 && e.conflicts == 0;
            }
        }
        if (!failure.isEmpty())
            return;
        if (!quiet) {
            fail(QStringLiteral("the files never stop exchanging"));
            return;
        }
        note(QStringLiteral("settled"));
        const QStringList master = tableContent(m_files[0], kUserTables);
        if (const QStringList bad = master.filter(QStringLiteral(":<error")); !bad.isEmpty()) {
            fail(QStringLiteral("the files cannot be compared: %1").arg(bad.join(", ")));
            return;
        }
        for (int f = 1; f < kFiles; ++f) {
            const QStringList other = tableContent(m_files[f], kUserTables);
            if (other != master) {
                QStringList diff;
                for (const QString& r : master)
                    if (!other.contains(r))
                        diff << QStringLiteral("only in 0: ") + r;
                for (const QString& r : other)
                    if (!master.contains(r))
                        diff << QStringLiteral("only in %1: ").arg(f) + r;
                fail(QStringLiteral("files 0 and %1 differ after settling:\n  %2").arg(f).arg(diff.mid(0, 20).join("\n  ")));
                return;
            }
        }
        // Where each token is now: still in the files, or set aside by a conflict in one of them.
        QSet<QString> present, setAside;
        QMap<QString, int> deletionsSetAside;
        for (const Table& t : kTables)
            present += tokensIn(m_files[0], t);
        for (const QString& file : m_files)
            for (const Table& t : kTables) {
                for (const QString& v : column(file, QStringLiteral("SELECT json_extract(row_data, '$.\"%1\"') FROM repl_conflicts "
                                                                    "WHERE tbl = '%2' AND row_data IS NOT NULL")
                                                         .arg(t.token, t.name)))
                    setAside.insert(v);
                deletionsSetAside[t.name] += column(file, QStringLiteral("SELECT count(*) FROM repl_conflicts WHERE tbl = "
                                                                         "'%1' AND loser_deleted <> 0")
                                                              .arg(t.name))
                                                 .value(0)
                                                 .toInt();
            }
        QSet<QString> overwritten = m_destroyed;
        for (const Statement& s : m_statements)
            overwritten += s.gone;
        // A save into a file put back stands over what its lost history wrote into the same row where it is the
        // later one by the file's own count too (else the two are a conflict): such a value may be gone.
        auto superseded = [this](const QString& v) {
            const auto it = m_lostHistory.constFind(v);
            if (it == m_lostHistory.cend())
                return false;
            for (qsizetype i = it->second; i < m_statements.size(); ++i)
                if (m_statements[i].file == it->first && m_statements[i].table == m_tableOf[v])
                    return true;
            return false;
        };
        QStringList lost;
        for (const QString& v : m_written)
            if (!present.contains(v) && !setAside.contains(v) && !overwritten.contains(v) && !superseded(v))
                lost << QStringLiteral("%1 (%2)").arg(v, m_tableOf[v]);
        // A value a file overwrote or deleted comes back only when what took its place lost a conflict (or was a
        // change of the users, which the master puts back).
        QStringList back;
        for (const Statement& s : m_statements)
            for (const QString& v : s.gone)
                if (present.contains(v)) {
                    bool explained = s.table == QLatin1String("login") || m_restored.contains(v) ||
                                     (s.deleting && deletionsSetAside.value(s.table) > 0);
                    for (const QString& w : s.added)
                        explained = explained || setAside.contains(w) || !present.contains(w);
                    if (!explained)
                        back << QStringLiteral("%1 (file %2: %3)").arg(v).arg(s.file).arg(s.sql);
                }
        if (!lost.isEmpty())
            fail(QStringLiteral("changes lost: %1").arg(lost.join(", ")));
        else if (!back.isEmpty())
            fail(QStringLiteral("overwritten values came back: %1").arg(back.join("; ")));
        else
            note(QStringLiteral("checked: %1 tokens written, %2 in the files, %3 set aside")
                     .arg(m_written.size())
                     .arg(present.size())
                     .arg(setAside.size()));
    }
};

}  // namespace

class TstReplRandom : public QObject {
    Q_OBJECT

private slots:
    void sequences_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("steps");
        const QString chosen = qEnvironmentVariable("REPL_RANDOM_SEED");
        const int steps = qEnvironmentVariableIsSet("REPL_RANDOM_STEPS") ? qEnvironmentVariableIntValue("REPL_RANDOM_STEPS")
                                                                         : 240;
        if (chosen == QLatin1String("any")) {
            const quint32 seed = QRandomGenerator::system()->generate();
            QTest::newRow(qPrintable(QString::number(seed))) << seed << steps;
        } else if (!chosen.isEmpty()) {
            QTest::newRow(qPrintable(chosen)) << chosen.toUInt() << steps;
        } else {
            for (quint32 seed : {20260101u, 7u, 424242u})
                QTest::newRow(qPrintable(QString::number(seed))) << seed << steps;
            // A file put back writes, is known as put back at its first exchange, and its write then meets a later
            // version of its lost history (a deletion) in a third file.
            QTest::newRow("7102") << 7102u << 600;
            // A deletion set aside by a one-way exchange whose receiver is later put back from an older backup: the
            // record of it must outlive that file.
            QTest::newRow("7750") << 7750u << 600;
        }
    }

    void sequences()
    {
        QFETCH(quint32, seed);
        QFETCH(int, steps);
        qInfo("seed %u, %d steps (REPL_RANDOM_SEED=%u REPL_RANDOM_STEPS=%d to run it again)", seed, steps, seed, steps);
        // A folder in memory where there is one: the exchanges write durably, and many of them run here.
        QTemporaryDir dir(QDir("/dev/shm").exists() && QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                              ? QStringLiteral("/dev/shm/krv-random-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/krv-random-XXXXXX"));
        QVERIFY(dir.isValid());
        Sequence s(seed, steps, dir.path());
        s.run();
        if (!s.failure.isEmpty())
            qWarning("last steps:\n%s", qPrintable(s.recent().join('\n')));
        QVERIFY2(s.failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(s.failure)));
    }
};

QTEST_GUILESS_MAIN(TstReplRandom)
#include "tst_replrandom.moc"
