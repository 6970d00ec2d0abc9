/*
 * Saves edited rows only where no one else has changed them since they were loaded. SaveRows reads
 * each write's stored values and compares them, through SameValue, with what it expects: the
 * loaded values of a whole row, or the loaded value of each edited column. When everything matches
 * it makes all writes in one transaction and commits; otherwise it asks the user about each
 * conflict and runs the check again. ShownFields keeps, per form field, the loaded and shown
 * values and an optional Meaning, so changed() can tell whether the user altered a field.
 */
#include "rowedits.h"

#include "helpers.h"
#include "prompt.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace {

// Table and column names are put into the SQL text inside brackets, so only identifiers pass:
// "Tunnels" or "_x1" passes, while "1x" or "a]b" fails.
bool plainName(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

// Builds "[Col] IS ? AND ..." and appends the key values to binds in the same order. IS rather
// than = lets a NULL key value match a NULL stored one. For example, key {TunnelID: 3, Year: 2020}
// gives "[TunnelID] IS ? AND [Year] IS ?" with binds 3, 2020. An empty key is refused before any
// SQL is built.
QString keyCondition(const LoadedRow& row, QVariantList& binds)
{
    if (!plainName(row.table) || row.key.isEmpty())
        throw DbError(-1, QStringLiteral("Invalid row of %1").arg(row.table));
    QStringList parts;
    for (const auto& [column, value] : row.key) {
        if (!plainName(column))
            throw DbError(-1, QStringLiteral("Invalid column name: %1").arg(column));
        parts << QStringLiteral("[%1] IS ?").arg(column);
        binds << value;
    }
    return parts.join(QStringLiteral(" AND "));
}

// The named columns of the row as stored now; nullopt when there is no such row.
std::optional<QVariantList> storedColumns(const LoadedRow& row, const QStringList& names, const Connection& conn)
{
    QVariantList binds;
    const QString where = keyCondition(row, binds);
    QStringList columns;
    for (const QString& name : names) {
        if (!plainName(name))
            throw DbError(-1, QStringLiteral("Invalid column name: %1").arg(name));
        columns << QStringLiteral("[%1]").arg(name);
    }
    // With no names this selects a constant only to learn whether the row exists, and an empty
    // list is returned for a found row; RowExists relies on this.
    if (columns.isEmpty())
        columns << QStringLiteral("1");
    const RowSet rs =
        conn.query(QStringLiteral("SELECT %1 FROM [%2] WHERE %3 LIMIT 1").arg(columns.join(QStringLiteral(", ")), row.table, where),
                   binds);
    if (rs.isEmpty())
        return std::nullopt;
    // Values come in the order of names, so element c of the result belongs to names[c].
    return names.isEmpty() ? QVariantList() : rs.rows().first();
}

// The row's compared columns as stored now; nullopt when there is no such row.
std::optional<QVariantList> storedValues(const LoadedRow& row, const Connection& conn)
{
    // Asks for the columns in the order of row.values, so the result lines up element for element
    // with loadedValues(row) for sameValues.
    QStringList names;
    for (const auto& pair : row.values)
        names << pair.first;
    return storedColumns(row, names, conn);
}


// Lists of different length never match; otherwise each position must hold the same value under
// SameValue.
bool sameValues(const QVariantList& stored, const QVariantList& expected)
{
    if (stored.size() != expected.size())
        return false;
    for (int i = 0; i < stored.size(); ++i)
        if (!SameValue(stored[i], expected[i]))
            return false;
    return true;
}

QVariantList loadedValues(const LoadedRow& row)
{
    QVariantList out;
    for (const auto& pair : row.values)
        out << pair.second;
    return out;
}

void updateColumns(const LoadedRow& row, const ColumnValues& columns)
{
    QVariantList binds;
    const QString where = keyCondition(row, binds);
    UpdateChanged(row.table, columns, where, binds);
}

// One per write, kept across the rounds of SaveRows, so an answer given in one round still holds
// in the next.
struct WriteState {
    // What the check expects to find: the values as loaded, or as seen when the user chose
    // to replace them. nullopt: no row.
    std::optional<QVariantList> expected;
    bool keep = false;   // the user kept the stored value
    // Written column by column: per column edit, as above.
    QVector<std::optional<QVariant>> columnExpected;
    // True for a column the user chose to leave as stored; every later round skips it.
    QVector<bool> columnKept;
};

// A column both changed, to be asked about.
struct Contest {
    // The index into writes and into the states that SaveRows keeps for them.
    int write = 0;
    int column = -1;  // -1: the row as a whole
    // For a column contest, seen holds the stored value of that column; for a whole-row contest,
    // seenRow holds the stored row. The other field is left empty.
    QVariant seen;
    QVariantList seenRow;
};

QString shownValue(const ColumnEdit& edit, const QVariant& value)
{
    // edit.show formats the value when given; otherwise a null shows as "", which is turned into
    // the word "empty" below.
    QString text = edit.show ? edit.show(value) : (value.isNull() ? QString() : value.toString());
    // One line in the question; a long text is shortened.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // For example, a text of 70 characters becomes its first 57 characters followed by "...",
    // which makes 60.
    constexpr int kLongest = 60;
    if (text.size() > kLongest)
        text = text.left(kLongest - 3) + QStringLiteral("...");
    if (text.isEmpty())
        return QStringLiteral("empty");
    // A text is quoted, so that one holding a comma reads as one value.
    return edit.show || value.typeId() != QMetaType::QString ? text : QStringLiteral("\"%1\"").arg(text);
}

// What is gone of a need, "" while it holds.
QString neededGone(const NeededRow& need)
{
    // A need's own gone callback takes the place of the lookup by table and key; the result is the
    // need's what text when the row is missing.
    if (need.gone)
        return need.gone();
    return RowExists(need.table, need.key) ? QString() : need.what;
}

// Gives a null value for a column that was not loaded, so the column check then expects a stored
// NULL.
QVariant loadedValueOf(const LoadedRow& row, const QString& column)
{
    for (const auto& pair : row.values)
        if (pair.first == column)
            return pair.second;
    return {};
}

}  // namespace

QString RemovedByAnotherUserText(const QString& what)
{
    return QStringLiteral("%1 was removed by another user; nothing was saved for it.").arg(what);
}

QString ChangedByAnotherUserText(const QString& what)
{
    // Another user, or a synchronisation (this user's own too), may have changed it.
    return QStringLiteral("%1 was changed after you opened it (by another user or a synchronisation). "
                          "Replace it with yours?")
        .arg(what);
}

QString ChangedByAnotherUserText(const QString& what, const QString& now, const QString& yours)
{
    return QStringLiteral("%1 was changed after you opened it (by another user or a synchronisation): it is now "
                          "%2, yours is %3. Replace it with yours?")
        .arg(what, now, yours);
}

// Replaces any earlier entry for the field, so each name appears once; the new entry goes last,
// which sets its place in loadedColumns.
void ShownFields::filled(const QString& field, const QVariant& loaded, const QVariant& shown, const Meaning& meaning)
{
    remove(field);
    m_fields.append({field, loaded, shown, meaning});
}

void ShownFields::remove(const QString& field)
{
    m_fields.removeIf([&](const Field& f) { return f.name == field; });
}

const ShownFields::Field* ShownFields::find(const QString& field) const
{
    for (const Field& f : m_fields)
        if (f.name == field)
            return &f;
    return nullptr;
}

bool ShownFields::has(const QString& field) const { return find(field) != nullptr; }

// A field never filled counts as unchanged. With a Meaning, both values are compared after it:
// under TrimmedTextMeaning, " abc " and "abc" are the same.
bool ShownFields::changed(const QString& field, const QVariant& now) const
{
    const Field* f = find(field);
    if (!f)
        return false;
    if (f->meaning)
        return !SameValue(f->meaning(f->shown), f->meaning(now));
    return !SameValue(f->shown, now);
}

QVariant TrimmedTextMeaning(const QVariant& shown)
{
    // A null becomes an empty text, so a null field and a cleared text field compare as equal.
    return shown.isNull() ? QVariant(QString()) : QVariant(shown.toString().trimmed());
}

QVariant NumberMeaning(const QVariant& shown)
{
    // Texts and byte arrays go through Val; any other value becomes a double, with a null counting
    // as 0.0.
    switch (shown.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: return Val(shown.toString());
    default: return shown.isNull() ? QVariant(0.0) : QVariant(shown.toDouble());
    }
}

QVariant ShownFields::loaded(const QString& field) const
{
    const Field* f = find(field);
    return f ? f->loaded : QVariant();
}

QVariant ShownFields::shown(const QString& field) const
{
    const Field* f = find(field);
    return f ? f->shown : QVariant();
}

// Takes the field's entry from another ShownFields, or drops it here when from has none.
void ShownFields::keep(const QString& field, const ShownFields& from)
{
    remove(field);
    if (const Field* f = from.find(field))
        m_fields.append(*f);
}

ColumnValues ShownFields::loadedColumns() const
{
    ColumnValues out;
    for (const Field& f : m_fields)
        out.append({f.name, f.loaded});
    return out;
}

// Exact comparison, as SQLite's IS with binary collation.
bool SameValue(const QVariant& a, const QVariant& b)
{
    // A null equals only another null.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    const auto numeric = [](const QVariant& v) {
        const int t = v.typeId();
        return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::UInt || t == QMetaType::ULongLong ||
               t == QMetaType::Double || t == QMetaType::Bool || t == QMetaType::UChar || t == QMetaType::Short;
    };
    // Numbers compare by value across integer types, and as doubles when either one is a double,
    // so Int 2 equals Double 2.0 and Bool true equals 1.
    if (numeric(a) && numeric(b)) {
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double)
            return a.toDouble() == b.toDouble();
        return a.toLongLong() == b.toLongLong();
    }
    // If either value is a byte array, both compare as bytes.
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    // A number loaded as text (or the other way round) compares by its text.
    return a.toString() == b.toString();
}

// With no values to compare, storedColumns only checks that the row exists.
bool RowExists(const QString& table, const ColumnValues& key, const Connection& conn)
{
    LoadedRow row{table, key, {}, false};
    return storedValues(row, conn).has_value();
}

SaveOutcome SaveRows(const QVector<RowWrite>& writes, const QVector<NeededRow>& needs,
                     const std::function<void()>& extra)
{
    // The expectations are built once, before any round. Column writes expect each column's loaded
    // value, or nothing when the row was absent at load. Whole-row writes expect the loaded
    // values. A new row, or one absent at load, gets no whole-row expectation.
    QVector<WriteState> states(writes.size());
    for (int i = 0; i < writes.size(); ++i) {
        const RowWrite& w = writes[i];
        if (!w.columns.isEmpty()) {
            for (const ColumnEdit& c : w.columns)
                states[i].columnExpected.append(w.loaded.absent ? std::nullopt
                                                                : std::optional<QVariant>(loadedValueOf(w.loaded, c.column)));
            states[i].columnKept.fill(false, w.columns.size());
        } else if (!w.loaded.table.isEmpty() && !w.loaded.absent) {
            states[i].expected = loadedValues(w.loaded);
        }
    }

    SaveOutcome outcome;
    // Each round checks and writes in one transaction; a round that finds a change by
    // another user rolls back, asks with no transaction open, and the next round checks
    // again what the user answered about.
    for (;;) {
        QString goneWhole;
        QVector<Contest> contests;
        QVector<int> gone;
        QStringList goneWhat;
        {
            TxGuard tx;
            // The first missing need stops the whole save; its text is what the user is told.
            for (const NeededRow& need : needs) {
                goneWhole = neededGone(need);
                if (!goneWhole.isEmpty())
                    break;
            }
            // Per column write: the columns to write, as the check left them.
            QVector<ColumnValues> toWrite(writes.size());
            if (goneWhole.isEmpty()) {
                for (int i = 0; i < writes.size(); ++i) {
                    const RowWrite& w = writes[i];
                    // A row the user chose to keep is neither checked nor written again.
                    if (states[i].keep)
                        continue;
                    QString parentGone;
                    for (const NeededRow& need : w.needs) {
                        parentGone = neededGone(need);
                        if (!parentGone.isEmpty())
                            break;
                    }
                    if (!parentGone.isEmpty()) {
                        gone << i;
                        goneWhat << parentGone;
                        continue;
                    }
                    if (w.loaded.table.isEmpty())
                        continue;  // a new row with a new key: nothing to compare
                    if (!w.columns.isEmpty()) {
                        QStringList names;
                        for (const ColumnEdit& c : w.columns)
                            names << c.column;
                        const std::optional<QVariantList> now = storedColumns(w.loaded, names, gConn);
                        // A row that existed at load and is gone now drops the whole write. A row
                        // absent at load and still absent takes all of its columns unchecked.
                        if (!now && !w.loaded.absent) {
                            gone << i;
                            goneWhat << w.what;
                            continue;
                        }
                        for (int c = 0; c < w.columns.size(); ++c) {
                            if (states[i].columnKept[c])
                                continue;
                            const QVariant& mine = w.columns[c].value;
                            if (!now) {
                                toWrite[i].append({w.columns[c].column, mine});
                                continue;
                            }
                            const QVariant& stored = (*now)[c];
                            // Stored as the user has it already: nothing to write nor to ask.
                            if (SameValue(stored, mine))
                                continue;
                            const std::optional<QVariant>& expected = states[i].columnExpected[c];
                            // If the stored value is still the expected one, only this user
                            // changed it, so it is written. Otherwise it is contested. For
                            // example, loaded "A", user's "B", stored "C" gives a contest, while
                            // stored "B" was already skipped above.
                            if (expected && SameValue(stored, *expected))
                                toWrite[i].append({w.columns[c].column, mine});
                            else
                                contests.append({i, c, stored, {}});
                        }
                        continue;
                    }
                    // readStored lets a write read its own stored values; they must come in the
                    // order of its expected list.
                    const std::optional<QVariantList> now =
                        w.readStored ? std::optional<QVariantList>(w.readStored()) : storedValues(w.loaded, gConn);
                    if (!now) {
                        // A row still absent takes its new one; a removal of a row already gone
                        // is done; any other write into a row gone is not made.
                        if (states[i].expected && w.kind != RowWrite::Kind::Remove) {
                            gone << i;
                            goneWhat << w.what;
                        }
                        continue;
                    }
                    // A row that had no expectation but exists now is contested too, as is one
                    // whose values differ from what was expected.
                    if (!states[i].expected || !sameValues(*now, *states[i].expected))
                        contests.append({i, -1, {}, *now});
                }
            }
            // Writing happens only in a round where no need is gone and nothing is contested;
            // writes whose rows went are skipped, and their removal is told after the commit.
            if (goneWhole.isEmpty() && contests.isEmpty()) {
                for (int i = 0; i < writes.size(); ++i) {
                    if (states[i].keep || gone.contains(i))
                        continue;
                    const RowWrite& w = writes[i];
                    if (!w.columns.isEmpty()) {
                        if (toWrite[i].isEmpty())
                            continue;
                        // writeColumns takes only the columns the check left to write; without it
                        // they are updated by the row's key.
                        if (w.writeColumns)
                            w.writeColumns(toWrite[i]);
                        else
                            updateColumns(w.loaded, toWrite[i]);
                        continue;
                    }
                    // A removal of a row that is gone already has nothing left to do.
                    if (w.kind == RowWrite::Kind::Remove && !w.loaded.table.isEmpty() &&
                        !RowExists(w.loaded.table, w.loaded.key))
                        continue;
                    if (w.write)
                        w.write();
                }
                // extra runs in the same transaction, after all writes and before the commit.
                if (extra)
                    extra();
                tx.commit();
                outcome.gone = gone;
                for (const QString& what : goneWhat)
                    outcome.told << RemovedByAnotherUserText(what);
                break;
            }
        }
        // Nothing was committed in this round; the save ends as Gone after showing the one
        // message.
        if (!goneWhole.isEmpty()) {
            outcome.result = SaveOutcome::Result::Gone;
            outcome.told << RemovedByAnotherUserText(goneWhole);
            MsgBox(outcome.told.last(), MsgButtons::Ok, MsgIcon::Warning);
            return outcome;
        }
        // The contests are asked about in order. Yes makes the seen value the new expectation, so
        // the next round writes it unless it changed yet again, in which case the question comes
        // back. No leaves the stored value and lists the write in kept once. Cancel ends the save
        // with nothing committed.
        for (const Contest& contest : contests) {
            const int i = contest.write;
            const RowWrite& w = writes[i];
            QString question;
            if (contest.column >= 0) {
                const ColumnEdit& c = w.columns[contest.column];
                question = ChangedByAnotherUserText(c.what.isEmpty() ? w.what : c.what, shownValue(c, contest.seen),
                                                    shownValue(c, c.value));
            } else if (w.kind == RowWrite::Kind::Remove) {
                question = QStringLiteral("%1 was changed after you opened it (by another user or a "
                                          "synchronisation). Remove it all the same?")
                               .arg(w.what);
            } else {
                question = ChangedByAnotherUserText(w.what);
            }
            const MsgAnswer answer = MsgBox(question, MsgButtons::YesNoCancel, MsgIcon::Question);
            if (answer == MsgAnswer::Yes) {
                if (contest.column >= 0)
                    states[i].columnExpected[contest.column] = contest.seen;
                else
                    states[i].expected = contest.seenRow;
            } else if (answer == MsgAnswer::No) {
                if (contest.column >= 0)
                    states[i].columnKept[contest.column] = true;
                else
                    states[i].keep = true;
                if (!outcome.kept.contains(i))
                    outcome.kept << i;
            } else {
                outcome.result = SaveOutcome::Result::Cancelled;
                return outcome;
            }
        }
    }

    // After the commit, each removal message is shown once, all together on separate lines.
    outcome.told.removeDuplicates();
    if (!outcome.told.isEmpty())
        MsgBox(outcome.told.join(QLatin1Char('\n')), MsgButtons::Ok, MsgIcon::Warning);
    return outcome;
}
