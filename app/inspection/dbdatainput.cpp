/*
 * Functions that turn a panel's stored comment, ratings and defect quantities into LoadedRow
 * records, and turn a PanelEdit into RowWrite entries and NeededRow checks handed to SaveRows. A
 * LoadedRow holds the table, its key columns, the values as read and whether the row was absent.
 * Each RowWrite carries that loaded row and a closure that does the store, so the save can weigh
 * what was loaded against what is stored now. DefectShownFields records a defect row as stored and
 * as the list showed it. DefectChange later keeps only the columns whose text was changed from
 * that record.
 */
#include "dbdatainput.h"

#include "dbbind.h"
#include "dbdefects.h"
#include "dbinspection.h"
#include "helpers.h"

// One query per call. With no row the record is marked absent and its Comments value is null, so a
// later save adds the row rather than changing it.
LoadedRow DbLoadPanelComment(qint32 inspectionId, qint32 panelId)
{
    const RowSet rs = gConn.query(QStringLiteral("SELECT Comments FROM PanelComments WHERE InspectionID = ? AND PanelID = ?"),
                                  {inspectionId, panelId});
    LoadedRow row{QStringLiteral("PanelComments"),
                  {{QStringLiteral("InspectionID"), inspectionId}, {QStringLiteral("PanelID"), panelId}},
                  {},
                  rs.isEmpty()};
    row.values = {{QStringLiteral("Comments"), rs.isEmpty() ? QVariant() : rs.value(0, QStringLiteral("Comments"))}};
    return row;
}

// An absent row and a stored null both give empty text. This is the text the comment box is filled
// with.
QString PanelCommentText(const LoadedRow& comment)
{
    const QVariant v = comment.values.value(0).second;
    return comment.absent || v.isNull() ? QString() : v.toString();
}

// Reads from a hash of the panel's ratings fetched in one query, keyed by element. An element
// missing from the hash gives an absent row with a null Rating.
LoadedRow RatingLoadedRow(qint32 inspectionId, qint32 panelId, qint32 elementId, const QHash<qint32, QVariant>& ratings)
{
    const auto found = ratings.constFind(elementId);
    return {QStringLiteral("Ratings"),
            {{QStringLiteral("InspectionID"), inspectionId},
             {QStringLiteral("PanelID"), panelId},
             {QStringLiteral("ElementID"), elementId}},
            {{QStringLiteral("Rating"), found == ratings.constEnd() ? QVariant() : *found}},
            found == ratings.constEnd()};
}

// A number as the list shows a stored value: its shortest text ("2.5", "0.25", "6").
QString NumberText(const QVariant& v)
{
    // Null gives empty text. A value that does not read as a number is returned as its own text.
    // 'g' with 15 digits drops trailing zeros, so 2.50 shows as "2.5".
    if (v.isNull())
        return QString();
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? QString::number(d, 'g', 15) : v.toString();
}

// Each of the five columns is recorded with its stored value and the text the list shows for it,
// which is what a change is later measured against.
ShownFields DefectShownFields(const RowSet& rows, int r, const DefectQuantityRow& shown)
{
    ShownFields fields;
    fields.filled(QStringLiteral("Description"), rows.value(r, QStringLiteral("Description")), shown.description);
    fields.filled(QStringLiteral("Quantity"), rows.value(r, QStringLiteral("Quantity")), shown.quantity);
    fields.filled(QStringLiteral("Units"), rows.value(r, QStringLiteral("Units")), shown.units);
    fields.filled(QStringLiteral("UnitCost"), rows.value(r, QStringLiteral("UnitCost")), shown.unitCost);
    fields.filled(QStringLiteral("TotalCost"), rows.value(r, QStringLiteral("TotalCost")), shown.totalCost);
    return fields;
}

// Only Description, Quantity, Units and UnitCost are compared; TotalCost is never part of a
// change. For example, when only the units text differs, the edit carries one column. When none
// differs, no edit is returned.
std::optional<DefectEdit> DefectChange(qint32 id, const ShownFields& shown, const DefectQuantityRow& now)
{
    DefectEdit edit;
    edit.kind = RowWrite::Kind::Change;
    edit.loaded = {QStringLiteral("DefectQuantity"), {{QStringLiteral("ID"), id}}, shown.loadedColumns(), false};
    edit.description = shown.loaded(QStringLiteral("Description")).toString();
    const QString texts[] = {now.description, now.quantity, now.units, now.unitCost};
    const QVariant values[] = {TextValue(now.description), Val(now.quantity), TextValue(now.units), Val(now.unitCost)};
    const char* columns[] = {"Description", "Quantity", "Units", "UnitCost"};
    // The three arrays are indexed alike. Column c's text decides whether it changed, and its
    // converted value is what gets written.
    for (int c = 0; c < 4; ++c)
        if (shown.changed(QLatin1String(columns[c]), texts[c]))
            edit.columns.append({QLatin1String(columns[c]), values[c]});
    if (edit.columns.isEmpty())
        return std::nullopt;
    return edit;
}

namespace {

// A defect's column as the question names it and the list shows it.
ColumnEdit defectColumn(const QString& description, const QPair<QString, QVariant>& column)
{
    // Maps each column to the wording of the question naming it. A column missing from the map
    // gets an empty name.
    static const QHash<QString, QString> names{{QStringLiteral("Description"), QStringLiteral("description")},
                                               {QStringLiteral("Quantity"), QStringLiteral("quantity")},
                                               {QStringLiteral("Units"), QStringLiteral("units")},
                                               {QStringLiteral("UnitCost"), QStringLiteral("unit cost")}};
    ColumnEdit edit{column.first, column.second,
                    QStringLiteral("The %1 of the defect %2").arg(names.value(column.first), description), {}};
    // Only Quantity and UnitCost get a show function, so their values read as the list shows them
    // ("$" before a unit cost). A null unit cost shows as empty text, without the "$".
    if (column.first == QLatin1String("Quantity"))
        edit.show = [](const QVariant& v) { return NumberText(v); };
    else if (column.first == QLatin1String("UnitCost"))
        edit.show = [](const QVariant& v) { return v.isNull() ? QString() : QStringLiteral("$") + NumberText(v); };
    return edit;
}

}  // namespace

SaveOutcome DbSavePanelEdit(const PanelEdit& edit)
{
    // The tunnel and the panel are always needed rows. Their removal by another user stops every
    // write of the edit.
    const QString panel = QStringLiteral("panel ") + edit.panelName;
    QVector<NeededRow> needs{
        {QStringLiteral("Tunnels"), {{QStringLiteral("TunnelID"), edit.tunnelId}},
         QStringLiteral("The tunnel ") + edit.tunnelName},
        {QStringLiteral("Panels"), {{QStringLiteral("PanelID"), edit.panelId}}, QStringLiteral("The panel ") + edit.panelName},
    };
    // The entered period is needed only by what is written into it: an edit of the previous
    // year's comment alone still saves when another user removed the entered period.
    if (!edit.ratings.isEmpty() || edit.comment || !edit.defects.isEmpty())
        needs.append({QStringLiteral("InspectionPeriod"), {{QStringLiteral("InspectionID"), edit.inspectionId}},
                      QStringLiteral("The inspection period %1").arg(edit.year)});
    const qint32 inspectionId = edit.inspectionId;
    const qint32 panelId = edit.panelId;

    QVector<RowWrite> writes;
    for (const RatingEdit& r : edit.ratings) {
        RowWrite w;
        // A rating whose row was absent when loaded is added; otherwise it is changed.
        w.kind = r.loaded.absent ? RowWrite::Kind::Add : RowWrite::Kind::Change;
        w.loaded = r.loaded;
        w.what = QStringLiteral("The rating of %1 on %2").arg(r.elementName, panel);
        // A rating belongs to an element listed on the panel.
        w.needs = {{QStringLiteral("PanelElements"),
                    {{QStringLiteral("PanelID"), panelId}, {QStringLiteral("ElementID"), r.elementId}},
                    QStringLiteral("The element %1 of %2").arg(r.elementName, panel)},
                   {QStringLiteral("AvailableElements"), {{QStringLiteral("ElementID"), r.elementId}},
                    QStringLiteral("The element ") + r.elementName}};
        w.columns = {{QStringLiteral("Rating"), RatingValue(r.rating), QString(), RatingText}};
        // The closure captures the ids and rating by value and ignores the column values it is
        // handed; DbSaveRating does the store.
        w.writeColumns = [inspectionId, panelId, elementId = r.elementId, rating = r.rating](const ColumnValues&) {
            DbSaveRating(inspectionId, panelId, elementId, rating);
        };
        writes.append(w);
    }
    // Shared by both comments. The period the comment belongs to is passed in, because the
    // previous comment is written into another period than the entered one.
    const auto addComment = [&](const CommentEdit& c, qint32 periodId, const QString& what) {
        RowWrite w;
        w.kind = c.loaded.absent ? RowWrite::Kind::Add : RowWrite::Kind::Change;
        w.loaded = c.loaded;
        w.what = what;
        w.columns = {{QStringLiteral("Comments"), TextValue(c.text), QString(), {}}};
        w.writeColumns = [periodId, panelId, text = c.text](const ColumnValues&) {
            DbSavePanelComment(periodId, panelId, text);
        };
        return w;
    };
    if (edit.comment)
        writes.append(addComment(*edit.comment, inspectionId, QStringLiteral("The %1 comment of %2").arg(edit.year).arg(panel)));
    if (edit.previousComment) {
        RowWrite w = addComment(*edit.previousComment, edit.previousInspectionId,
                                QStringLiteral("The %1 comment of %2").arg(edit.previousYear).arg(panel));
        // The previous comment needs its own period to exist, independent of the needs list for
        // the entered period above.
        w.needs = {{QStringLiteral("InspectionPeriod"), {{QStringLiteral("InspectionID"), edit.previousInspectionId}},
                    QStringLiteral("The inspection period %1").arg(edit.previousYear)}};
        writes.append(w);
    }
    for (const DefectEdit& d : edit.defects) {
        RowWrite w;
        w.kind = d.kind;
        w.what = QStringLiteral("The defect ") + d.description;
        // A new defect has no loaded row; its closure adds the typed values, with the numbers
        // converted by Val.
        if (d.kind == RowWrite::Kind::Add) {
            w.write = [inspectionId, panelId, row = d.typed] {
                DbAddDefectQuantity(panelId, inspectionId, row.description, Val(row.quantity), row.units,
                                    Val(row.unitCost), Val(row.totalCost));
            };
        } else {
            w.loaded = d.loaded;
            // A removed or changed defect is keyed by its ID, the first key column of the loaded
            // row.
            const qint32 id = d.loaded.key.value(0).second.toInt();
            if (d.kind == RowWrite::Kind::Remove)
                w.write = [id] { DbDeleteDefectQuantity(id); };
            else {
                for (const auto& column : d.columns)
                    w.columns.append(defectColumn(d.description, column));
                w.writeColumns = [id](const ColumnValues& columns) { DbUpdateDefectQuantityColumns(id, columns); };
            }
        }
        writes.append(w);
    }
    // All writes and the edit-wide needs go to SaveRows together, and its outcome is returned as
    // is.
    return SaveRows(writes, needs);
}
