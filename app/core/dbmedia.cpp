/*
 * Reads and writes the picture and clip rows of one media cell through the shared connection
 * gConn, and every cell query is built from the single condition kCell. Writes that must respect
 * other users go through SaveRows with the cell's NeededRow list from DbMediaCellNeeds: the
 * annotation change and the clip add are written only while the period, panel and element are
 * still there. The FieldSketch test in sketchTest splits sketches from photos, and a photo row and
 * a sketch row of the same file name stay distinct. DbGetImagePaths leaves its photo count in
 * gPhotoCount for the caller to read straight after.
 */
#include "dbmedia.h"

#include <exception>
#include <limits>

// Set by every DbGetImagePaths call: first to 0, then to the photo count when photos are found.
qint16 gPhotoCount = 0;

namespace {
// Binds in the order panel, element, inspection, so each caller passes them that way whatever
// order its own arguments take. The leading space lets it follow a table name directly.
const QString kCell = QStringLiteral(" WHERE PanelID = ? AND ElementID = ? AND InspectionID = ?");

// Yes/no columns hold 0 or 1; a row brought in from elsewhere may hold -1 for yes.
QString sketchTest(bool fieldSketch)
{
    // The yes test is "<> 0" and not "= 1", so a stored -1 counts as a sketch; a Null flag matches
    // neither test.
    return fieldSketch ? QStringLiteral(" AND FieldSketch <> 0") : QStringLiteral(" AND FieldSketch = 0");
}

bool hasPostedPicture(qint32 panelId, qint32 inspectionId, qint32 elementId, bool fieldSketch)
{
    try {
        // Bound in kCell's order, so elementId goes before inspectionId even though this function
        // takes inspection second. LIMIT 1 stops at the first match.
        return !gConn
                    .query(QStringLiteral("SELECT 1 FROM ImagePathsPosted") + kCell + sketchTest(fieldSketch)
                               + QStringLiteral(" LIMIT 1"),
                           {panelId, elementId, inspectionId})
                    .isEmpty();
    } catch (const std::exception&) {
        // Only enables a media button: a check that cannot run shows none.
        return false;
    }
}
}  // namespace

// A name that cannot be read falls back to its ID, whether the row is missing or the name is Null.
// For example, panel 12 with no row is named "The panel 12".
QVector<NeededRow> DbMediaCellNeeds(qint32 panelId, qint32 elementId, qint32 inspectionId)
{
    const QVariant year =
        gConn.scalar(QStringLiteral("SELECT InspectionYear FROM InspectionPeriod WHERE InspectionID = ?"), {inspectionId});
    const QVariant panel = gConn.scalar(QStringLiteral("SELECT PanelName FROM Panels WHERE PanelID = ?"), {panelId});
    const QVariant element =
        gConn.scalar(QStringLiteral("SELECT ElementName FROM AvailableElements WHERE ElementID = ?"), {elementId});
    const QString panelName = panel.isNull() ? QString::number(panelId) : panel.toString();
    const QString elementName = element.isNull() ? QString::number(elementId) : element.toString();
    // The element is keyed by the pair (PanelID, ElementID) in PanelElements. An element taken off
    // this panel therefore counts as gone even when the element itself still exists.
    return {{QStringLiteral("InspectionPeriod"), {{QStringLiteral("InspectionID"), inspectionId}},
             QStringLiteral("The inspection period %1").arg(year.isNull() ? QString::number(inspectionId) : year.toString())},
            {QStringLiteral("Panels"), {{QStringLiteral("PanelID"), panelId}}, QStringLiteral("The panel %1").arg(panelName)},
            {QStringLiteral("PanelElements"),
             {{QStringLiteral("PanelID"), panelId}, {QStringLiteral("ElementID"), elementId}},
             QStringLiteral("The element %1 of panel %2").arg(elementName, panelName)}};
}

SaveOutcome DbSetImageAnnotation(const PictureRow& row, const QVariant& loaded, const QString& annotation,
                                 const QString& picture, const QVector<NeededRow>& cell)
{
    RowWrite w;
    // The row is keyed by the whole cell plus file name and sketch flag as loaded, and it carries
    // the annotation as loaded, so SaveRows can tell that another user changed it.
    w.loaded = {QStringLiteral("ImagePaths"),
                {{QStringLiteral("PanelID"), row.panelId},
                 {QStringLiteral("ElementID"), row.elementId},
                 {QStringLiteral("InspectionID"), row.inspectionId},
                 {QStringLiteral("ImagePath"), row.imagePath},
                 {QStringLiteral("FieldSketch"), row.fieldSketch}},
                {{QStringLiteral("Annotation"), loaded}},
                false};
    w.what = QStringLiteral("The %1").arg(picture);
    w.columns = {{QStringLiteral("Annotation"), annotation, QStringLiteral("The annotation of %1").arg(picture), {}}};
    // Captures row and annotation by value because it runs later, inside SaveRows. "FieldSketch IS
    // ?" matches a Null flag as well, where "=" would not. kCell loses its " WHERE " because
    // UpdateChanged takes only the condition.
    w.writeColumns = [row, annotation](const ColumnValues&) {
        UpdateChanged(QStringLiteral("ImagePaths"), {{QStringLiteral("Annotation"), annotation}},
                      kCell.mid(QStringLiteral(" WHERE ").size()) + QStringLiteral(" AND ImagePath = ? AND FieldSketch IS ?"),
                      {row.panelId, row.elementId, row.inspectionId, row.imagePath, row.fieldSketch});
    };
    return SaveRows({w}, cell);
}

QString DbGetImagePaths(qint32 panelId, qint32 inspectionId, qint32 elementId, QStringList& photos)
{
    // Reset before any query, so a cell with no photos leaves 0 here even though the list keeps
    // its old entries.
    gPhotoCount = 0;
    const QString sql = QStringLiteral("SELECT ImagePath FROM ImagePaths") + kCell;
    const QVariantList cell{panelId, elementId, inspectionId};

    QString sketch;
    // When several rows are flagged as sketches, the earliest by rowid is the one returned and the
    // rest are ignored.
    const RowSet sketches = gConn.query(sql + sketchTest(true) + QStringLiteral(" ORDER BY rowid LIMIT 1"), cell);
    if (!sketches.isEmpty())
        sketch = sketches.value(0, 0).toString();

    const RowSet found = gConn.query(sql + sketchTest(false) + QStringLiteral(" ORDER BY rowid"), cell);
    if (!found.isEmpty()) {
        // Exactly the photos found: whatever the list held beyond them goes.
        photos.resize(found.count());
        for (int n = 0; n < found.count(); ++n)
            photos[n] = found.value(n, 0).toString();
        // Clamped to the qint16 range, so 40000 photos give 32767 rather than a wrapped negative
        // count.
        gPhotoCount = qint16(qMin<int>(found.count(), std::numeric_limits<qint16>::max()));
    }
    return sketch;
}

bool DbMediaFileInUse(qint32 inspectionId, MediaKind kind, const QString& fileName)
{
    QString sql;
    if (kind == MediaKind::Video) {
        sql = QStringLiteral("SELECT 1 FROM Videos WHERE InspectionID = ? AND VideoFile = ? UNION ALL "
                             "SELECT 1 FROM VideosPosted WHERE InspectionID = ? AND VideoFile = ?");
    } else {
        // Photo and sketch checks stay apart: a photo named a.png is not "in use" because of a
        // sketch named a.png. Video checks have no flag.
        const QString sketch = sketchTest(kind == MediaKind::Sketch);
        sql = QStringLiteral("SELECT 1 FROM ImagePaths WHERE InspectionID = ? AND ImagePath = ?") + sketch
              + QStringLiteral(" UNION ALL SELECT 1 FROM ImagePathsPosted WHERE InspectionID = ? AND ImagePath = ?")
              + sketch;
    }
    // The two values are bound twice, once for each side of UNION ALL, and LIMIT 1 ends the search
    // at the first hit in either table.
    return !gConn.query(sql + QStringLiteral(" LIMIT 1"), {inspectionId, fileName, inspectionId, fileName}).isEmpty();
}

RowSet DbGetVideos(qint32 panelId, qint32 elementId, qint32 inspectionId)
{
    // In the order attached, as the clip windows list them.
    return gConn.query(QStringLiteral("SELECT VideoFile FROM Videos") + kCell + QStringLiteral(" ORDER BY rowid"),
                       {panelId, elementId, inspectionId});
}

RowSet DbGetPostedVideos(qint32 panelId, qint32 elementId, qint32 inspectionId)
{
    return gConn.query(QStringLiteral("SELECT VideoFile FROM VideosPosted") + kCell + QStringLiteral(" ORDER BY rowid"),
                       {panelId, elementId, inspectionId});
}

ClipAdded DbAddVideo(qint32 panelId, qint32 elementId, qint32 inspectionId, const QString& videoFile,
                     const QVector<NeededRow>& cell)
{
    int added = 0;
    RowWrite add;
    add.kind = RowWrite::Kind::Add;
    // Captures added by reference; it stays 0 unless SaveRows runs the write. exec returns the
    // rows inserted, which is 0 when NOT EXISTS finds the same clip already in the cell.
    add.write = [&] {
        added = gConn.exec(
            QStringLiteral("INSERT INTO Videos (PanelID, ElementID, VideoFile, InspectionID) SELECT ?, ?, ?, ? "
                           "WHERE NOT EXISTS (SELECT 1 FROM Videos WHERE PanelID = ? AND ElementID = ? "
                           "AND VideoFile = ? AND InspectionID = ?)"),
            {panelId, elementId, videoFile, inspectionId, panelId, elementId, videoFile, inspectionId});
    };
    // Any save that does not go through is reported as Gone.
    if (!SaveRows({add}, cell).saved())
        return ClipAdded::Gone;
    return added > 0 ? ClipAdded::Added : ClipAdded::Already;
}

int DbDeleteVideo(qint32 panelId, qint32 elementId, qint32 inspectionId, const QString& videoFile)
{
    // Written straight away with no SaveRows and no check of the cell; the exec count is the rows
    // removed.
    return gConn.exec(QStringLiteral("DELETE FROM Videos") + kCell + QStringLiteral(" AND VideoFile = ?"),
               {panelId, elementId, inspectionId, videoFile});
}

bool DbHasPostedSketch(qint32 panelId, qint32 inspectionId, qint32 elementId)
{
    return hasPostedPicture(panelId, inspectionId, elementId, true);
}

bool DbHasPostedPhoto(qint32 panelId, qint32 inspectionId, qint32 elementId)
{
    return hasPostedPicture(panelId, inspectionId, elementId, false);
}

bool DbHasPostedVideo(qint32 panelId, qint32 inspectionId, qint32 elementId)
{
    // Unlike the two picture checks, this one does not catch a failing query here.
    return !DbGetPostedVideos(panelId, elementId, inspectionId).isEmpty();
}
