#pragma once
// A thin layer over the SQLite C API for the replication store: one connection, prepared statements,
// and failures as one exception type that the store turns into its negative results at its edge.
#include <QByteArray>
#include <QString>
#include <sqlite3.h>

namespace Varnock::Store::Sql {

struct Failure {
    int result;      // a Varnock::Store::Result value
    QString text;
    QString file = {};  // the file the failure concerns (for a full disk: the file on the disk that is full)
    int sqliteCode = 0; // the engine's extended result code, where the failure is the engine's
};

// The store's result for a SQLite result code.
int resultOf(int sqliteCode);

// "name" with inner quotes doubled, for identifiers read from the schema.
QString ident(const QString& name);
// 'text' with inner quotes doubled, for names written into trigger bodies.
QString literal(const QString& text);

// How a connection takes a file. Rollback: for writes that need a rollback journal (a transaction over two files).
// A file another program put in WAL mode is held from this connection's first read until it closes (no other
// connection may read or write it meanwhile), and switched to rollback mode while held; waiting for that program to
// let go of it is bounded, and then refused (Locked, saying so). A file in rollback mode is opened as usual; each
// write transaction checks with requireRollbackJournal() that it stayed so.
enum class Journal { AsItIs, Rollback };

class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Opens an existing SQLite file; throws Failure (NotDatabase when missing or not a database; AccessDenied, naming
    // the entry, for anything beside it but a journal of its own: DatabaseSideFileProblem()).
    void open(const QString& path, bool readOnly = false, Journal journal = Journal::AsItIs);
    void close();
    sqlite3* handle() const { return m_db; }
    bool isOpen() const { return m_db != nullptr; }

    void exec(const QString& sql);
    // The first column of the first row as an integer (0 without a row).
    qint64 scalarInt(const QString& sql);
    bool tableExists(const QString& schema, const QString& table);
    [[noreturn]] void fail(int code, const QString& what) const;
    // The file a failure with this code concerns, "" when not known: of the files open here (the main one and
    // any attached), for a full disk the one whose disk has the least room, for a read-only one the one that
    // cannot be written. (It runs a statement: the engine's own last error is read before.)
    QString fileOf(int code) const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};

class Stmt {
public:
    Stmt(Db& db, const QString& sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, qint64 v);
    Stmt& bind(int i, const QString& v);          // a null QString binds NULL
    Stmt& bindBlob(int i, const QByteArray& v);
    Stmt& bindText(int i, const QByteArray& utf8);
    Stmt& bindValue(int i, const sqlite3_value* v);
    Stmt& bindNull(int i);

    // True while a row is there; throws on failure (after resetting the statement).
    bool step();
    // Runs to the end; the SQLite result code (SQLITE_DONE, or a constraint failure when allowed).
    int run(bool allowConstraint = false);
    void reset();

    qint64 integer(int c) const { return sqlite3_column_int64(m_s, c); }
    QString text(int c) const;
    QByteArray blob(int c) const;
    QByteArray utf8(int c) const;
    bool isNull(int c) const { return sqlite3_column_type(m_s, c) == SQLITE_NULL; }
    sqlite3_value* value(int c) const { return sqlite3_column_value(m_s, c); }
    int columnCount() const { return sqlite3_column_count(m_s); }
    sqlite3_stmt* handle() const { return m_s; }

private:
    Db& m_db;
    sqlite3_stmt* m_s = nullptr;
    QString m_sql;
};

// At the store's edge: a caught failure as the call's result, its text into error when one is asked for, its
// file kept for lastFailureFile().
int fail(const Failure& f, QString* error);

// Inside a write transaction that needs a rollback journal: the file of schema (at path) is in that mode, and stays so
// until the transaction ends. Another program put it in WAL mode since it was opened here: Locked, saying so and that
// nothing was changed.
void requireRollbackJournal(Db& db, const QString& schema, const QString& path);

// A file whose writer was killed inside its transaction (a hot journal beside it) can only be put back as it was
// by a connection that writes it: where the file or its folder may not be written (by its mode, also for an
// account that could write through), AccessDenied saying so, and the file is left as it is.
void refuseTornReadOnly(const QString& path);

// Attaches the database at path as schema, refused as Db::open() and refuseTornReadOnly() refuse; taken as journal
// says.
void attach(Db& db, const QString& path, const QString& schema, Journal journal = Journal::AsItIs);

// Opens a replica; NotReplicable for a database that is not one.
void openReplicable(Db& db, const QString& path, bool readOnly = false, Journal journal = Journal::AsItIs);

// A database file that is given up, with any journal left beside it.
void removeWithJournal(const QString& path);

// BEGIN IMMEDIATE now; rolled back when the block is left (by a Failure above all) before commit().
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Db& m_db;
    bool m_open = true;
};

}  // namespace Varnock::Store::Sql
