/*
 * Reads and writes the defect quantities of panel inspections, and the list of unit types, through
 * gConn. Reads return materialised RowSets; writes go through insertAutoNumber, UpdateChanged or
 * exec, so a single write outside a guard takes its own TxGuard and waits for another writer in
 * the same way. Editing a quantity clears its Posted flag. The defect report reads the posted
 * table, DefectQuantityPosted, by tunnels and inspection years.
 */
#include "dbdefects.h"

#include "dbbind.h"
#include "helpers.h"

#include <optional>

RowSet DbGetDefectQuantity(qint32 id)
{
    return gConn.query(QStringLiteral("SELECT * FROM DefectQuantity WHERE ID = ?"), {id});
}

RowSet DbGetDefectQuantities(qint32 panelId, qint32 inspectionId)
{
    return gConn.query(QStringLiteral("SELECT * FROM DefectQuantity WHERE PanelID = ? AND InspectionID = ?"),
                       {panelId, inspectionId});
}

// Reads DefectQuantityPosted, not DefectQuantity, with the same filter as DbGetDefectQuantities.
RowSet DbGetPostedDefectQuantities(qint32 panelId, qint32 inspectionId)
{
    return gConn.query(QStringLiteral("SELECT * FROM DefectQuantityPosted WHERE PanelID = ? AND InspectionID = ?"),
                       {panelId, inspectionId});
}

// A new row always starts with Posted 0; the key the database picked is narrowed to qint32.
qint32 DbAddDefectQuantity(qint32 panelId, qint32 inspectionId, const QString& description, double quantity,
                           const QString& units, double unitCost, double totalCost)
{
    return qint32(gConn.insertAutoNumber(QStringLiteral("DefectQuantity"),
                                         {{QStringLiteral("PanelID"), panelId},
                                          {QStringLiteral("InspectionID"), inspectionId},
                                          {QStringLiteral("Quantity"), quantity},
                                          {QStringLiteral("Units"), TextValue(units)},
                                          {QStringLiteral("UnitCost"), unitCost},
                                          {QStringLiteral("TotalCost"), totalCost},
                                          {QStringLiteral("Description"), TextValue(description)},
                                          {QStringLiteral("Posted"), 0}}));
}

// Posted is one of the compared values, so a row whose Posted is not 0 is always rewritten, even
// when every other column already matches.
void DbUpdateDefectQuantity(qint32 id, const QString& description, double quantity, const QString& units,
                            double unitCost, double totalCost)
{
    UpdateChanged(QStringLiteral("DefectQuantity"),
                  {{QStringLiteral("Description"), TextValue(description)},
                   {QStringLiteral("Quantity"), quantity},
                   {QStringLiteral("Units"), TextValue(units)},
                   {QStringLiteral("UnitCost"), unitCost},
                   {QStringLiteral("TotalCost"), totalCost},
                   {QStringLiteral("Posted"), 0}},
                  QStringLiteral("ID = ?"), {id});
}

void DbUpdateDefectQuantityColumns(qint32 id, const QVector<QPair<QString, QVariant>>& columns)
{
    // One transaction, so the re-read below sees this update and the total and Posted change with
    // it; a throw at any step rolls back all of them.
    TxGuard tx;
    // A value that is stored already changes nothing, so a posted row stays posted.
    int changed = UpdateChanged(QStringLiteral("DefectQuantity"), columns, QStringLiteral("ID = ?"), {id});
    // The total follows the quantity and unit cost as stored now, another user's included.
    bool amounts = false;
    // Names are compared exactly, so only "Quantity" or "UnitCost" in this spelling leads to a new
    // total.
    for (const auto& pair : columns)
        amounts = amounts || pair.first == QLatin1String("Quantity") || pair.first == QLatin1String("UnitCost");
    const RowSet rs = amounts ? gConn.query(QStringLiteral("SELECT Quantity, UnitCost FROM DefectQuantity WHERE ID = ?"), {id})
                              : RowSet();
    // rs is empty when no amount column was given or no row has this ID; then the total is left
    // alone.
    if (changed > 0 && !rs.isEmpty()) {
        // An amount another program stored as no number ("n/a") gives no total, never 0.
        const auto number = [&rs](const char* column) {
            const QVariant v = rs.value(0, QLatin1String(column));
            bool ok = false;
            const double d = v.toDouble(&ok);
            return ok && !v.isNull() ? std::optional<double>(d) : std::nullopt;
        };
        const std::optional<double> quantity = number("Quantity"), unitCost = number("UnitCost");
        // Quantity 3 and UnitCost 12.5 give 37.5, passed through MoneyText and Val; a missing
        // amount stores a Null total.
        const QVariant total = quantity && unitCost ? QVariant(Val(MoneyText(*quantity * *unitCost))) : QVariant();
        changed += UpdateChanged(QStringLiteral("DefectQuantity"), {{QStringLiteral("TotalCost"), total}},
                                 QStringLiteral("ID = ?"), {id});
    }
    // Runs last and only after a real change, so clearing Posted is never what makes a change
    // count.
    if (changed > 0)
        UpdateChanged(QStringLiteral("DefectQuantity"), {{QStringLiteral("Posted"), 0}}, QStringLiteral("ID = ?"), {id});
    tx.commit();
}

void DbDeleteDefectQuantity(qint32 id)
{
    gConn.exec(QStringLiteral("DELETE FROM DefectQuantity WHERE ID = ?"), {id});
}

RowSet DbGetDefectReportRows(const QVector<qint32>& tunnelIds, const QVector<qint32>& years)
{
    // An empty list gives "IN ()", which matches nothing.
    QVariantList tunnels, yearList;
    for (qint32 t : tunnelIds)
        tunnels << t;
    for (qint32 y : years)
        yearList << y;
    const QString sql =
        QStringLiteral("SELECT dq.ID AS ID, dq.PanelID AS PanelID, Panels.PanelName AS PanelName, "
                       "dq.Quantity AS Quantity, dq.Units AS Units, dq.UnitCost AS UnitCost, "
                       "dq.TotalCost AS TotalCost, Tunnels.TunnelName AS TunnelName, "
                       "InspectionPeriod.InspectionYear AS InspectionYear, dq.Description AS Description "
                       "FROM DefectQuantityPosted AS dq, Panels, Tunnels, InspectionPeriod "
                       "WHERE dq.PanelID = Panels.PanelID "
                       "AND dq.PanelID IN (SELECT PanelID FROM Panels WHERE TunnelID IN (%1)) "
                       "AND Tunnels.TunnelID IN (%1) "
                       "AND dq.InspectionID = InspectionPeriod.InspectionID "
                       "AND Panels.TunnelID = Tunnels.TunnelID "
                       "AND dq.InspectionID IN (SELECT InspectionID FROM InspectionPeriod WHERE InspectionYear IN (%2))")
            .arg(Placeholders(tunnels.size()), Placeholders(yearList.size()));
    // %1 appears twice in the statement, so the tunnel binds are given twice, in placeholder
    // order, before the years. Tunnels {4, 7} and one year give "IN (?,?)" twice and binds 4, 7,
    // 4, 7, then the year.
    return gConn.query(sql, tunnels + tunnels + yearList);
}

RowSet DbGetUnitTypes()
{
    // Rows come in insertion order, and sortedByName keeps that order among equal names.
    return gConn.query(QStringLiteral("SELECT * FROM UnitTypes ORDER BY rowid")).sortedByName(QStringLiteral("Unit"));
}

void DbAddUnitType(const QString& unit)
{
    // Another user may have added the name since the caller's list was read: not twice.
    gConn.exec(QStringLiteral("INSERT INTO UnitTypes (Unit) SELECT ? WHERE NOT EXISTS "
                              "(SELECT 1 FROM UnitTypes WHERE Unit = ?)"),
               {TextValue(unit), TextValue(unit)});
}
