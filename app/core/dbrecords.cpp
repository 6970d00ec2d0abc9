/*
 * Reads and writes a panel's repair logs, emergencies and data-tab texts, the expenditure list,
 * and the tab definitions through gConn. Adds and changes that depend on other rows go through
 * SaveRows with NeededRow lists, so an entry is written only while its panel, tunnel, category or
 * tab is there. Edits are checked against the values the window loaded. Deleting a repair log or
 * an emergency asks the user first with MsgBox and then deletes directly, whereas expenditure
 * removal relies on SaveRows' check of the loaded values. Dated lists sort by date and then by ID,
 * so entries of equal date keep a fixed order.
 */
#include "dbrecords.h"

#include "helpers.h"
#include "prompt.h"

#include <algorithm>

namespace {
// The first row's text; "" for no row and for a Null text.
QString firstText(const RowSet& rs)
{
    return rs.isEmpty() ? QString() : rs.value(0, 0).toString();
}

// The entry is named by its date as the list shows it: a date that is none (empty, or text another
// program stored) is said as it is.
bool confirmDelete(const QVariant& storedDate, const QString& title)
{
    // Three wordings are possible: a readable date is shown as a short date, a blank value says
    // there is none, and any other text is quoted as stored, e.g. a stored "n/a" gives dated
    // "n/a".
    const QDate date = StoredDay(storedDate);
    const QString stored = storedDate.toString().trimmed();
    const QString question =
        date.isValid()     ? QStringLiteral("Are you sure you want to delete this entry on %1?").arg(ShortDateText(date))
        : stored.isEmpty() ? QStringLiteral("Are you sure you want to delete this entry? It has no date.")
                           : QStringLiteral("Are you sure you want to delete this entry dated \"%1\"?").arg(stored);
    // Only Yes confirms; No or closing the box keeps the entry.
    return MsgBox(question, MsgButtons::YesNo, MsgIcon::None, title) == MsgAnswer::Yes;
}

NeededRow panelNeed(qint32 panelId, const QString& panelName)
{
    return {QStringLiteral("Panels"), {{QStringLiteral("PanelID"), panelId}}, QStringLiteral("The panel %1").arg(panelName)};
}

// A dated entry of a panel, added only while the panel is there.
qint32 addPanelEntry(const QString& table, qint32 panelId, const QString& panelName,
                     const QVector<QPair<QString, QVariant>>& values)
{
    qint32 id = 0;
    RowWrite add;
    add.kind = RowWrite::Kind::Add;
    add.write = [&] { id = qint32(gConn.insertAutoNumber(table, values)); };
    // id stays 0 when the save does not go through, so 0 tells the caller nothing was added.
    return SaveRows({add}, {panelNeed(panelId, panelName)}).saved() ? id : 0;
}

QVector<NeededRow> expenditureNeeds(const ExpenditureOwners& owners)
{
    // Both the tunnel and the category must be there for a new expenditure to be written.
    return {{QStringLiteral("Tunnels"), {{QStringLiteral("TunnelID"), owners.tunnelId}},
             QStringLiteral("The tunnel %1").arg(owners.tunnelName)},
            {QStringLiteral("ExpenditureCats"), {{QStringLiteral("CategoryID"), owners.categoryId}},
             QStringLiteral("The category %1").arg(owners.categoryName)}};
}

LoadedRow expenditureRow(qint32 expId, const ColumnValues& loaded)
{
    return {QStringLiteral("Expenditures"), {{QStringLiteral("ExpID"), expId}}, loaded, false};
}

// The implicit inner join lists only expenditures whose tunnel and category rows exist. The
// trailing space lets "ORDER BY" or "AND" follow directly.
const QString kExpenditureColumns = QStringLiteral(
    "SELECT Expenditures.ExpID, Category, [Date], Cost, TunnelName, Comments, Expenditures.TunnelID, "
    "Expenditures.CategoryID FROM Expenditures, ExpenditureCats, Tunnels "
    "WHERE ExpenditureCats.CategoryID = Expenditures.CategoryID AND Tunnels.TunnelID = Expenditures.TunnelID ");
}  // namespace

// ---------------------------------------------------------------- repair logs, emergencies

RowSet DbGetRepairLogs(qint32 panelId)
{
    return gConn.query(QStringLiteral("SELECT * FROM RepairLogs WHERE PanelID = ? ORDER BY RepairDate, RepairID"),
                       {panelId});
}

QString DbGetRepairLogTextByID(qint32 repairId)
{
    return firstText(gConn.query(QStringLiteral("SELECT RepairLog FROM RepairLogs WHERE RepairID = ?"), {repairId}));
}

qint32 DbAddRepairLog(qint32 panelId, const QString& panelName, const QDate& repairDate, const QString& repairLog)
{
    return addPanelEntry(QStringLiteral("RepairLogs"), panelId, panelName,
                         {{QStringLiteral("PanelID"), panelId}, {QStringLiteral("RepairDate"), repairDate},
                          {QStringLiteral("RepairLog"), repairLog}});
}

bool DbDeleteRepairLog(qint32 repairId, const QVariant& repairDate)
{
    if (!confirmDelete(repairDate, QStringLiteral("Delete Repair Log")))
        return false;
    // Returns true after the DELETE whether or not a row was still there to remove.
    gConn.exec(QStringLiteral("DELETE FROM RepairLogs WHERE RepairID = ?"), {repairId});
    return true;
}

RowSet DbGetEmergencies(qint32 panelId)
{
    return gConn.query(
        QStringLiteral("SELECT * FROM Emergencies WHERE PanelID = ? ORDER BY EmergencyDate, EmergencyID"), {panelId});
}

QString DbGetEmergencyText(qint32 emergencyId)
{
    return firstText(
        gConn.query(QStringLiteral("SELECT Emergency FROM Emergencies WHERE EmergencyID = ?"), {emergencyId}));
}

qint32 DbAddEmergency(qint32 panelId, const QString& panelName, const QDate& emergencyDate, const QString& emergency)
{
    return addPanelEntry(QStringLiteral("Emergencies"), panelId, panelName,
                         {{QStringLiteral("PanelID"), panelId}, {QStringLiteral("EmergencyDate"), emergencyDate},
                          {QStringLiteral("Emergency"), emergency}});
}

bool DbDeleteEmergency(qint32 emergencyId, const QVariant& emergencyDate)
{
    if (!confirmDelete(emergencyDate, QStringLiteral("Delete Emergency Incident")))
        return false;
    gConn.exec(QStringLiteral("DELETE FROM Emergencies WHERE EmergencyID = ?"), {emergencyId});
    return true;
}

// ---------------------------------------------------------------- expenditures

RowSet DbGetExpenditureList()
{
    return gConn.query(kExpenditureColumns + QStringLiteral("ORDER BY [Date], Expenditures.ExpID"));
}

RowSet DbGetExpenditure(qint32 expId)
{
    return gConn.query(kExpenditureColumns + QStringLiteral("AND Expenditures.ExpID = ?"), {expId});
}

RowSet DbGetExpenditureCategories()
{
    // Read in CategoryID order, then reordered on the Category column by RowSet's sortedByName.
    return gConn.query(QStringLiteral("SELECT * FROM ExpenditureCats ORDER BY CategoryID"))
        .sortedByName(QStringLiteral("Category"));
}

qint32 DbAddExpenditure(const ExpenditureOwners& owners, double cost, const QDate& date, const QString& comments)
{
    qint32 id = 0;
    RowWrite add;
    add.kind = RowWrite::Kind::Add;
    add.write = [&] {
        id = qint32(gConn.insertAutoNumber(
            QStringLiteral("Expenditures"),
            {{QStringLiteral("TunnelID"), owners.tunnelId}, {QStringLiteral("Cost"), cost}, {QStringLiteral("Date"), date},
             {QStringLiteral("Comments"), comments}, {QStringLiteral("CategoryID"), owners.categoryId}}));
    };
    // 0 when the save does not go through, as with panel entries.
    return SaveRows({add}, expenditureNeeds(owners)).saved() ? id : 0;
}

SaveOutcome DbUpdateExpenditure(qint32 expId, const QString& what, const ExpenditureOwners& owners,
                                const ColumnValues& loaded, const ColumnValues& changed)
{
    RowWrite change;
    change.loaded = expenditureRow(expId, loaded);
    change.what = what;
    // Each column named and shown as the window shows it.
    const auto nameOf = [](const QString& table, const QString& column, const QString& key) {
        // Returns a lookup that runs only when a value is shown, so the name is read as stored at
        // that moment; an ID with no row shows as an empty text.
        return [=](const QVariant& id) {
            return gConn.scalar(QStringLiteral("SELECT [%1] FROM [%2] WHERE [%3] = ?").arg(column, table, key), {id})
                .toString();
        };
    };
    for (const auto& [column, value] : changed) {
        ColumnEdit edit{column, value, {}, {}};
        if (column == QLatin1String("Date")) {
            edit.what = QStringLiteral("date");
            // left(10) keeps the date part of a stored date-time text, so "2022-02-08T00:00:00"
            // shows as 8 Feb 2022.
            edit.show = [](const QVariant& v) { return ShortDateText(QDate::fromString(v.toString().left(10), Qt::ISODate)); };
        } else if (column == QLatin1String("TunnelID")) {
            edit.what = QStringLiteral("tunnel");
            edit.show = nameOf(QStringLiteral("Tunnels"), QStringLiteral("TunnelName"), QStringLiteral("TunnelID"));
        } else if (column == QLatin1String("CategoryID")) {
            edit.what = QStringLiteral("category");
            edit.show =
                nameOf(QStringLiteral("ExpenditureCats"), QStringLiteral("Category"), QStringLiteral("CategoryID"));
        } else if (column == QLatin1String("Cost")) {
            edit.what = QStringLiteral("cost");
            edit.show = [](const QVariant& v) { return v.isNull() ? QString() : MoneyText(v.toDouble()); };
        } else {
            // Every column not named above is taken to be the comment.
            edit.what = QStringLiteral("comment");
        }
        // "The expenditure of 8 Feb 2022" becomes "The cost of the expenditure of 8 Feb 2022".
        edit.what = QStringLiteral("The %1 of %2%3").arg(edit.what, what.left(1).toLower(), what.mid(1));
        change.columns.append(edit);
    }
    // A tunnel or category the user chose must be there. One left alone is whatever the row
    // points at as stored now (another user may have moved it and removed the old one); only
    // when that is gone too is the expenditure no longer listed, and nothing is saved into it.
    QVector<NeededRow> needs;
    const QVector<NeededRow> chosen = expenditureNeeds(owners);
    const QString of = what.left(1).toLower() + what.mid(1);
    for (const NeededRow& owner : chosen) {
        // The owner's single key column, TunnelID or CategoryID, has the same name in
        // Expenditures.
        const QString column = owner.key.value(0).first;
        const bool userChose = std::any_of(changed.begin(), changed.end(), [&](const auto& c) { return c.first == column; });
        if (userChose) {
            needs << owner;
            continue;
        }
        NeededRow stored = owner;
        const bool tunnel = owner.table == QLatin1String("Tunnels");
        // Reads the expenditure's current owner ID together with the matching owner row. An empty
        // result means nothing is lost: either the expenditure itself is missing or its owner is
        // there. If the stored ID is still the one the window loaded, the owner is named as loaded
        // ("The tunnel North"); otherwise only its role is named ("The tunnel of the expenditure
        // of 8 Feb 2022").
        stored.gone = [expId, owner, column, of, tunnel] {
            const RowSet rs = gConn.query(
                QStringLiteral("SELECT e.[%1], o.[%1] FROM Expenditures e LEFT JOIN [%2] o ON o.[%1] = e.[%1] "
                               "WHERE e.ExpID = ?")
                    .arg(column, owner.table),
                {expId});
            // The expenditure itself gone is told as the row's own loss.
            if (rs.isEmpty() || !rs.value(0, 1).isNull())
                return QString();
            if (SameValue(rs.value(0, 0), owner.key.value(0).second))
                return owner.what;
            return QStringLiteral("The %1 of %2").arg(tunnel ? QStringLiteral("tunnel") : QStringLiteral("category"), of);
        };
        needs << stored;
    }
    return SaveRows({change}, needs);
}

SaveOutcome DbDeleteExpenditure(qint32 expId, const QString& what, const ColumnValues& loaded)
{
    RowWrite remove;
    remove.kind = RowWrite::Kind::Remove;
    remove.loaded = expenditureRow(expId, loaded);
    remove.what = what;
    remove.write = [expId] { gConn.exec(QStringLiteral("DELETE FROM Expenditures WHERE ExpID = ?"), {expId}); };
    // No owners are needed to remove the row; SaveRows checks only the loaded values.
    return SaveRows({remove});
}

// ---------------------------------------------------------------- data tabs

RowSet DbGetTabDefinitions()
{
    return gConn.query(QStringLiteral("SELECT * FROM TabDefinitions ORDER BY TabIndex, ID"));
}

qint32 DbGetTabID(qint32 tabIndex)
{
    // When several definitions share a TabIndex, the lowest ID wins; 0 when none has it.
    const QVariant id = gConn.scalar(
        QStringLiteral("SELECT ID FROM TabDefinitions WHERE TabIndex = ? ORDER BY ID LIMIT 1"), {tabIndex});
    return id.isNull() ? 0 : id.toInt();
}

TabText DbGetTabText(qint32 tabId, qint32 panelId)
{
    const RowSet rs =
        gConn.query(QStringLiteral("SELECT TabData FROM TabData WHERE TabID = ? AND PanelID = ?"), {tabId, panelId});
    // The flag separates a row whose text is Null from no row at all.
    return rs.isEmpty() ? TabText{} : TabText{true, rs.value(0, 0)};
}

SaveOutcome DbSaveTabText(qint32 tabId, const QString& tabCaption, qint32 panelId, const QString& panelName,
                          const TabText& loaded, const QString& text)
{
    // No text over no row is nothing to keep.
    if (!loaded.stored && text.isEmpty())
        return {};
    RowWrite w;
    // A row that was loaded is changed; otherwise a new row is added.
    w.kind = loaded.stored ? RowWrite::Kind::Change : RowWrite::Kind::Add;
    w.loaded = {QStringLiteral("TabData"),
                {{QStringLiteral("TabID"), tabId}, {QStringLiteral("PanelID"), panelId}},
                {{QStringLiteral("TabData"), loaded.value}},
                !loaded.stored};
    w.what = QStringLiteral("The \"%1\" text of panel %2").arg(tabCaption, panelName);
    w.columns = {{QStringLiteral("TabData"), text, QString(), {}}};
    // A text another user added meanwhile, replaced as the user chose, is updated in place.
    w.writeColumns = [key = w.loaded.key, tabId, panelId, text](const ColumnValues&) {
        // Whether the row exists is looked at again at write time, and that decides between update
        // and insert.
        if (RowExists(QStringLiteral("TabData"), key))
            UpdateChanged(QStringLiteral("TabData"), {{QStringLiteral("TabData"), text}},
                          QStringLiteral("TabID = ? AND PanelID = ?"), {tabId, panelId});
        else
            gConn.exec(QStringLiteral("INSERT INTO TabData (TabID, PanelID, TabData) VALUES (?, ?, ?)"),
                       {tabId, panelId, text});
    };
    // The text is kept only while both its tab definition and its panel are there.
    return SaveRows({w}, {{QStringLiteral("TabDefinitions"), {{QStringLiteral("ID"), tabId}},
                           QStringLiteral("The data tab \"%1\"").arg(tabCaption)},
                          panelNeed(panelId, panelName)});
}

qint32 DbCountTabData(qint32 tabId)
{
    return gConn.scalar(QStringLiteral("SELECT count(*) FROM TabData WHERE TabID = ?"), {tabId}).toInt();
}

qint32 DbAddTabDefinition(qint32 tabIndex, const QString& tabCaption)
{
    // Written directly, with no SaveRows and no check of other rows.
    return qint32(gConn.insertAutoNumber(
        QStringLiteral("TabDefinitions"),
        {{QStringLiteral("TabIndex"), tabIndex}, {QStringLiteral("TabCaption"), tabCaption}}));
}

void DbUpdateTabDefinition(qint32 id, qint32 tabIndex, const QString& tabCaption)
{
    UpdateChanged(QStringLiteral("TabDefinitions"),
                  {{QStringLiteral("TabIndex"), tabIndex}, {QStringLiteral("TabCaption"), tabCaption}},
                  QStringLiteral("ID = ?"), {id});
}

// keepIds is a comma list, e.g. "3, 7, 12", which becomes NOT IN (?, ?, ?) bound to 3, 7 and 12. A
// blank list deletes nothing rather than everything.
void DbDeleteTabDefinitionsExcept(const QString& keepIds)
{
    if (keepIds.trimmed().isEmpty())
        return;
    QVariantList ids;
    QStringList marks;
    for (const QString& part : keepIds.split(QLatin1Char(','))) {
        bool ok = false;
        const qint32 id = part.trimmed().toInt(&ok);
        // Any part that is not a number, such as the empty middle of "3,,7", throws before
        // anything is deleted.
        if (!ok)
            throw DbError(-1, QStringLiteral("The list of tabs to keep is not a list of numbers: %1").arg(keepIds));
        ids << id;
        // One placeholder per ID, so the numbers are bound as values and never spliced into the
        // SQL.
        marks << QStringLiteral("?");
    }
    gConn.exec(QStringLiteral("DELETE FROM TabDefinitions WHERE ID NOT IN (%1)").arg(marks.join(QStringLiteral(", "))),
               ids);
}
