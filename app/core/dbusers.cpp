/*
 * Reads and writes the login table of the program's users. Each name lookup goes through
 * storedName, which matches the name against every stored name in memory with RowSet::filtered and
 * then binds the stored spelling to exact "Username = ?" queries. Adding a user and removing one
 * each run their check and their write inside one TxGuard transaction, so the check sees the rows
 * the write changes. The slow password hash is always computed before any transaction opens.
 * DbLoadUser keeps the raw stored values, and DbSaveUser hands them to SaveRows as the loaded
 * state to compare with.
 */
#include "dbusers.h"

#include "db.h"
#include "globals.h"
#include "helpers.h"
#include "passwords.h"

namespace {

// The stored spelling of the user's name: names are the same under full case folding,
// which the column's NOCASE (ASCII only) cannot tell. The name itself when not stored.
QString storedName(const QString& name)
{
    // Every row is read and matched here, not in the WHERE clause.
    const RowSet rs =
        gConn.query(QStringLiteral("SELECT Username FROM login")).filtered(QStringLiteral("Username"), name);
    // When more than one stored name matches, row 0 of the filtered set gives the spelling.
    return rs.isEmpty() ? name : rs.value(0, QStringLiteral("Username")).toString();
}

}  // namespace

bool DbUserExists(const QString& name)
{
    // This is the same in-memory match as storedName, so a name that differs from a stored one
    // only in non-ASCII case counts as taken.
    return !gConn.query(QStringLiteral("SELECT Username FROM login"))
                .filtered(QStringLiteral("Username"), name)
                .isEmpty();
}

QString DbGetUserPassword(const QString& name)
{
    // A null result, whether from a missing user or a Null Password, reads as an empty string.
    const QVariant v = gConn.scalar(QStringLiteral("SELECT Password FROM login WHERE Username = ?"), {storedName(name)});
    return v.isNull() ? QString() : v.toString();
}

bool DbVerifyUserPassword(const QString& name, const QString& password)
{
    const RowSet rs = gConn.query(QStringLiteral("SELECT Password FROM login WHERE Username = ?"), {storedName(name)});
    // A Null Password never verifies, so such a user cannot log on with any password, not even an
    // empty one.
    if (rs.isEmpty() || rs.isNull(0, QStringLiteral("Password")))
        return false;
    return VerifyPassword(rs.toText(0, QStringLiteral("Password")), password);
}

void DbGetUserRights(const QString& name, bool& wizard, bool& dataEntry)
{
    const RowSet rs = gConn.query(QStringLiteral("SELECT Wizard, DataEntry FROM login WHERE Username = ?"), {storedName(name)});
    if (rs.isEmpty())
        return;
    // The outputs are written only when a row is found, so callers must give them a value first.
    wizard = rs.toBool(0, QStringLiteral("Wizard"));
    dataEntry = rs.toBool(0, QStringLiteral("DataEntry"));
}

QStringList DbGetUserNames()
{
    const RowSet rs = gConn.query(QStringLiteral("SELECT DISTINCT Username FROM login"));
    QStringList names;
    for (int i = 0; i < rs.count(); ++i)
        names << rs.value(i, QStringLiteral("Username")).toString();
    SortNames(names);
    return names;
}

void DbAddUser(const QString& name, const QString& password, bool wizard, bool dataEntry)
{
    // The false answer becomes a DbError with SQLite's constraint code 19 and a unique-index
    // message, so callers see what a violated unique index would raise.
    if (!DbAddNewUser(name, password, wizard, dataEntry))
        throw DbError(19, QStringLiteral("UNIQUE constraint failed: login.Username (%1)").arg(name));
}

bool DbAddNewUser(const QString& name, const QString& password, bool wizard, bool dataEntry)
{
    // Hash first: it is slow, and no write should wait on it.
    const QString hash = HashPassword(password);
    // The early return leaves before commit, so nothing is committed when the name is taken.
    TxGuard tx;
    // The unique index folds ASCII letters only; "JÖRG" is the user "jörg" too.
    if (DbUserExists(name))
        return false;
    // The new row keeps the name as typed.
    gConn.exec(QStringLiteral("INSERT INTO login (Username, Password, Wizard, DataEntry) VALUES (?, ?, ?, ?)"),
               {name, hash, BoolToBit(wizard), BoolToBit(dataEntry)});
    tx.commit();
    return true;
}

void DbSetUserRights(const QString& name, bool wizard, bool dataEntry)
{
    UpdateChanged(QStringLiteral("login"),
                  {{QStringLiteral("Wizard"), BoolToBit(wizard)}, {QStringLiteral("DataEntry"), BoolToBit(dataEntry)}},
                  QStringLiteral("Username = ?"), {storedName(name)});
}

LoadedUser DbLoadUser(const QString& name)
{
    LoadedUser user;
    user.name = storedName(name);
    const RowSet rs = gConn.query(QStringLiteral("SELECT Password, Wizard, DataEntry FROM login WHERE Username = ?"),
                                  {user.name});
    if (rs.isEmpty())
        return user;
    user.exists = true;
    // The raw QVariants are kept, Null included, so the save compares exactly what was read.
    user.password = rs.value(0, QStringLiteral("Password"));
    user.wizard = rs.value(0, QStringLiteral("Wizard"));
    user.dataEntry = rs.value(0, QStringLiteral("DataEntry"));
    return user;
}

SaveOutcome DbSaveUser(const LoadedUser& loaded, std::optional<bool> wizard, std::optional<bool> dataEntry,
                       const QString& newPassword)
{
    // The key is the stored spelling from DbLoadUser, not the spelling the user typed.
    const ColumnValues key{{QStringLiteral("Username"), loaded.name}};
    QVector<RowWrite> writes;
    // Column by column: another user's change of the other right is not written over.
    RowWrite rights;
    rights.loaded = {QStringLiteral("login"), key,
                     {{QStringLiteral("Wizard"), loaded.wizard}, {QStringLiteral("DataEntry"), loaded.dataEntry}}};
    rights.what = QStringLiteral("The user ") + loaded.name;
    // Each changed right adds one column, with a function that shows a stored value as Yes or No
    // in the conflict question; Null shows as No.
    const auto right = [&](const QString& column, const QString& title, bool now) {
        rights.columns.append({column, BoolToBit(now), QStringLiteral("The %1 right of the user %2").arg(title, loaded.name),
                               [](const QVariant& v) {
                                   return !v.isNull() && v.toLongLong() != 0 ? QStringLiteral("Yes") : QStringLiteral("No");
                               }});
    };
    if (wizard)
        right(QStringLiteral("Wizard"), QStringLiteral("Wizard"), *wizard);
    if (dataEntry)
        right(QStringLiteral("DataEntry"), QStringLiteral("Data Entry"), *dataEntry);
    // This gets only the columns being written. Example: A and B are wizards, and another user
    // clears B meanwhile; clearing A now counts one wizard, raises LastWizard, and nothing is
    // written.
    rights.writeColumns = [name = loaded.name](const ColumnValues& columns) {
        // Looked at here: another user may have taken the right from the other wizards meanwhile.
        for (const auto& [column, value] : columns)
            if (column == QLatin1String("Wizard") && value.toLongLong() == 0 && DbIsLastWizard(name))
                throw LastWizard(name);
        UpdateChanged(QStringLiteral("login"), columns, QStringLiteral("Username = ?"), {name});
    };
    if (!rights.columns.isEmpty())
        writes << rights;
    if (!newPassword.isEmpty()) {
        // Hashed before the transaction: it is slow, and no write should wait on it.
        RowWrite w;
        w.loaded = {QStringLiteral("login"), key, {{QStringLiteral("Password"), loaded.password}}};
        w.what = QStringLiteral("The password of the user ") + loaded.name;
        w.write = [name = loaded.name, hash = HashPassword(newPassword)] {
            gConn.exec(QStringLiteral("UPDATE login SET Password = ? WHERE Username = ?"), {hash, name});
        };
        writes << w;
    }
    // With no right given and no new password, nothing is read or written.
    if (writes.isEmpty())
        return {};
    return SaveRows(writes, {{QStringLiteral("login"), key, QStringLiteral("The user ") + loaded.name}});
}

void DbDeleteUser(const QString& name)
{
    // There is no last-wizard check here; DbRemoveUser adds one.
    gConn.exec(QStringLiteral("DELETE FROM login WHERE Username = ?"), {storedName(name)});
}

bool DbRemoveUser(const QString& name)
{
    TxGuard tx;
    if (DbIsLastWizard(name))
        return false;
    DbDeleteUser(name);
    tx.commit();
    return true;
}

bool DbAnyWizard()
{
    // Any non-zero Wizard value counts as the right.
    return !gConn.scalar(QStringLiteral("SELECT 1 FROM login WHERE Wizard <> 0 LIMIT 1")).isNull();
}

bool DbIsLastWizard(const QString& name)
{
    const RowSet rs = gConn.query(QStringLiteral("SELECT Wizard FROM login WHERE Username = ?"), {storedName(name)});
    // An unknown name or a user without the right answers false without counting.
    if (rs.isEmpty() || !rs.toBool(0, QStringLiteral("Wizard")))
        return false;
    // The count includes this user, so 1 means no other user is a wizard; with two wizards the
    // count is 2 and the answer is false.
    return gConn.scalar(QStringLiteral("SELECT count(*) AS WCt FROM login WHERE Wizard <> 0")).toInt() == 1;
}

qint32 DbCheckLogon(const QString& name, const QString& password, bool& wizard, bool& dataEntry)
{
    const RowSet rs =
        gConn.query(QStringLiteral("SELECT Password, Wizard, DataEntry FROM login WHERE Username = ?"), {storedName(name)});
    // The user is checked before the password, so a wrong name is reported apart from a wrong
    // password.
    if (rs.isEmpty())
        return LogonStatus::InvalidUser;
    const QVariant stored = rs.value(0, QStringLiteral("Password"));
    if (stored.isNull() || !VerifyPassword(stored.toString(), password))
        return LogonStatus::InvalidPassword;
    wizard = rs.toBool(0, QStringLiteral("Wizard"));
    dataEntry = rs.toBool(0, QStringLiteral("DataEntry"));
    return LogonStatus::LoggedOn;
}
