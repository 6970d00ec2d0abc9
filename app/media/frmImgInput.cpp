/*
 * Attaches pictures to an element's inspection: it lists picture files in the tunnel's photo or
 * sketch folder, previews them, stores a chosen one as an ImagePaths row, copies outside files
 * into that folder, removes rows and saves per-picture annotations. Load must run first: it sets
 * the IDs, loads m_picArray and the Selected Images list from the database, and fills the file
 * list. Each list item's UserRole data is the index of its m_picArray entry, which takeNewEntry
 * and dropEntry keep in step, and m_currentIndex names the entry the annotation box edits. m_shown
 * is filled with each picture's annotation as loaded and as shown, and its changed test decides
 * whether an annotation gets written. Every write goes through SaveRows or DbSetImageAnnotation
 * with m_cellNeeds and is checked against what the user was shown. When another user's change is
 * found, the user is told and reloadPictures re-reads the list while keeping unsaved typing.
 */
#include "frmImgInput.h"

#include "dialogfolders.h"
#include "clicklabel.h"
#include "db.h"
#include "dbmedia.h"
#include "failurereason.h"
#include "frmAbout.h"
#include "helpers.h"
#include "krverror.h"
#include "mediafiles.h"
#include "modkrv.h"
#include "picturetypes.h"
#include "prompt.h"
#include "regularfiles.h"
#include "settings.h"
#include "textfit.h"
#include "uihelpers.h"
#include "zvmap.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>

namespace {

// Source name passed to LogError for every error logged by this form.
const QString kSource = QStringLiteral("frmImgInput");
const QString kReplaceQuestion =
    QStringLiteral("A field sketch already exists for this element.  Are you sure want to replace the existing field sketch?");
const QString kReplaceTitle = QStringLiteral("Replace Field Sketch");
const QString kDuplicate = QStringLiteral("This photo has already been added to the photo list.");
const QString kInvalidPicture = QStringLiteral("Invalid image file.");

// Pixel length to twips, truncated by the int cast; the layout code computes in twips.
int tw(int pixels) { return int(PixelsToTwips(pixels)); }

QString sketchTest(bool sketch)
{
    // SQL fragment appended to every ImagePaths query here, so each query sees only sketches
    // (FieldSketch nonzero) or only photos.
    return sketch ? QStringLiteral(" AND FieldSketch <> 0") : QStringLiteral(" AND FieldSketch = 0");
}

bool sameFolder(const QString& a, const QString& b)
{
    // When both paths exist they are compared after symlinks are resolved. Otherwise the cleaned
    // absolute paths are compared as text, case included.
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

}  // namespace

const QStringList& frmImgInput::FileTypeNames()
{
    // Built once on the first call. Position i matches FileTypePatterns, so the combo's index
    // selects the patterns.
    static const QStringList names = [] {
        QStringList list;
        for (const PictureFileType& t : PictureFileTypes())
            list << t.name;
        return list;
    }();
    return names;
}

const QStringList& frmImgInput::FileTypePatterns()
{
    static const QStringList patterns = [] {
        QStringList list;
        for (const PictureFileType& t : PictureFileTypes())
            list << t.patterns;
        return list;
    }();
    return patterns;
}

frmImgInput::frmImgInput(QWidget* parent) : KrvForm<QWidget>(QStringLiteral("frmImgInput"), parent)
{
    setWindowTitle(QStringLiteral("Image Input Form"));

    PreviewPane = new ZVMap(this);
    PreviewPane->setDecodeLimit(kPhotoDecodePixels);
    PreviewPane->setObjectName(QStringLiteral("PreviewPane"));
    PlaceTwips(PreviewPane, 120, 120, 8010, 3600);

    fraBottom = new QFrame(this);
    fraBottom->setObjectName(QStringLiteral("fraBottom"));
    PlaceTwips(fraBottom, 120, 3840, 8000, 3255);

    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, fraBottom);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, fraBottom);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    Label3 = label("Label3", QStringLiteral("Available Images"));
    PlaceTwips(Label3, 120, 60, 2700, 255);
    fileImgList = new QListWidget(fraBottom);
    fileImgList->setObjectName(QStringLiteral("fileImgList"));
    PlaceTwips(fileImgList, 120, 330, 2700, 2340);
    cboFileType = new QComboBox(fraBottom);
    cboFileType->setObjectName(QStringLiteral("cboFileType"));
    PlaceTwips(cboFileType, 120, 2760, 2700, 375);

    Label2 = label("Label2", QStringLiteral("Selected Images"));
    PlaceTwips(Label2, 3000, 60, 2400, 255);
    lstSelected = new QListWidget(fraBottom);
    lstSelected->setObjectName(QStringLiteral("lstSelected"));
    PlaceTwips(lstSelected, 3000, 330, 1970, 1560);
    lblAnnotation = label("lblAnnotation", QStringLiteral("Annotation"));
    PlaceTwips(lblAnnotation, 3000, 1950, 1500, 255);
    txtAnnotation = new QLineEdit(fraBottom);
    txtAnnotation->setObjectName(QStringLiteral("txtAnnotation"));
    PlaceTwips(txtAnnotation, 3000, 2220, 4880, 375);
    // The form's eventFilter sees the box's focus-out and saves the annotation there.
    txtAnnotation->installEventFilter(this);

    cmdCopy = button("cmdCopy", QStringLiteral("&Browse..."));
    cmdPreview = button("cmdPreview", QStringLiteral("&Preview Image"));
    cmdStore = button("cmdStore", QStringLiteral("&Store Image"));
    cmdRemove = button("cmdRemove", QStringLiteral("&Remove Image"));
    cmdCancel = button("cmdCancel", QStringLiteral("&Close"));
    PlaceTwips(cmdPreview, 5090, 330, 1335, 375);
    PlaceTwips(cmdStore, 6545, 330, 1335, 375);
    PlaceTwips(cmdCopy, 5090, 810, 1335, 375);
    PlaceTwips(cmdRemove, 6545, 810, 1335, 375);
    PlaceTwips(cmdCancel, 6545, 2760, 1335, 375);
    // The buttons take the width the widest caption needs in the desktop's face; the
    // window and the frame grow by what the two columns need more.
    const int wider = WidenToWidest({cmdPreview, cmdStore, cmdCopy, cmdRemove, cmdCancel}) - TwipsToPixels(1335);
    // Stay off until a file or a stored picture is selected.
    cmdPreview->setEnabled(false);
    cmdStore->setEnabled(false);
    cmdRemove->setEnabled(false);

    Image1 = new ClickLabel(QString(), fraBottom);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ProgramLogo(TwipsToPixels(375)));
    Image1->setCursor(Qt::PointingHandCursor);
    PlaceTwips(Image1, 3000, 2760, 375, 375);
    Label1 = new ClickLabel(QStringLiteral("Quorrel"), fraBottom);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setCursor(Qt::PointingHandCursor);
    PlaceTwips(Label1, 3435, 2820, 900, 255);

    connect(cboFileType, &QComboBox::currentIndexChanged, this, &frmImgInput::cboFileType_Click);
    connect(fileImgList, &QListWidget::itemSelectionChanged, this, &frmImgInput::fileImgList_Selection);
    // A double-click previews the file, as the Preview button does.
    connect(fileImgList, &QListWidget::itemDoubleClicked, this, [this] {
        if (fileImgList->count() > 0)
            cmdPreview_Click();
    });
    connect(cmdPreview, &QPushButton::clicked, this, &frmImgInput::cmdPreview_Click);
    connect(cmdStore, &QPushButton::clicked, this, &frmImgInput::cmdStore_Click);
    connect(cmdCopy, &QPushButton::clicked, this, &frmImgInput::cmdCopy_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmImgInput::cmdRemove_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmImgInput::cmdCancel_Click);
    // Also when code selects an item: a stored picture is then selected as by a click.
    connect(lstSelected, &QListWidget::currentRowChanged, this, &frmImgInput::lstSelected_Click);
    connect(txtAnnotation, &QLineEdit::textChanged, this, &frmImgInput::txtAnnotation_Change);
    connect(Image1, &ClickLabel::clicked, this, &frmImgInput::showAbout);
    connect(Label1, &ClickLabel::clicked, this, &frmImgInput::showAbout);

    resize(TwipsToPixels(8250) + 2 * wider, TwipsToPixels(7215));
}

void frmImgInput::Load(qint32 TunnelID, qint32 PanelID, qint32 ElementID, qint32 InspectionID, bool IsFieldSketch)
{
    // The file-type list is filled only on the first Load, so a later Load keeps the user's chosen
    // type.
    if (cboFileType->currentIndex() < 0) {
        cboFileType->addItems(FileTypeNames());
        cboFileType->setCurrentIndex(0);
    }
    m_tunnelId = TunnelID;
    SetFormTunnel(this, TunnelID);
    m_panelId = PanelID;
    m_elementId = ElementID;
    m_inspectionId = InspectionID;
    m_isFieldSketch = IsFieldSketch;
    // Computed once per Load and handed to every later write from this form.
    m_cellNeeds = DbMediaCellNeeds(PanelID, ElementID, InspectionID);

    LoadPictureList();
    dropRemovedPreview();
    // With stored photos, no entry is current (-1) until one is clicked, so typing before then
    // belongs to no picture. With none, entry 0 is the empty placeholder; in sketch mode, entry 0
    // is the sketch or the placeholder.
    if (!IsFieldSketch)
        m_currentIndex = lstSelected->count() > 0 ? -1 : 0;
    else
        m_currentIndex = 0;

    // Both folders of the year, whichever kind the window works on.
    MakeFolderTree(GetSketchFolder(TunnelID, InspectionID));
    // Both folder trees are created, and the file list is then filled from the folder of this
    // form's kind.
    MakeFolderTree(GetPhotoFolder(TunnelID, InspectionID));
    refreshFileList();

    RestoreFormPosition(this);
    show();
}

QString frmImgInput::listFolder()
{
    // As the tunnel's name stands now: a rename moves the folder while the window is open.
    try {
        // Trailing separators are stripped, so callers can always append exactly one '/'; "a/b//"
        // becomes "a/b".
        QString folder = targetFolder();
        while (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        m_listFolder = folder;
    } catch (const std::exception&) {
        // The tunnel cannot be read now: the folder as last known.
    }
    return m_listFolder;
}

QString frmImgInput::targetFolder() const
{
    return m_isFieldSketch ? GetSketchFolder(m_tunnelId, m_inspectionId) : GetPhotoFolder(m_tunnelId, m_inspectionId);
}

// Signals are blocked, so clearing and filling the list never runs lstSelected_Click. Unlike the
// viewer, the array gets an empty placeholder only when there are no rows at all.
void frmImgInput::LoadPictureList()
{
    const QSignalBlocker block(lstSelected);
    lstSelected->clear();
    m_picArray.clear();
    m_shown.clear();
    const RowSet rows = gConn.query(QStringLiteral("SELECT ImagePath, Annotation, FieldSketch FROM ImagePaths "
                                                   "WHERE PanelID = ? AND ElementID = ? AND InspectionID = ?")
                                        + sketchTest(m_isFieldSketch) + QStringLiteral(" ORDER BY rowid"),
                                    {m_panelId, m_elementId, m_inspectionId});
    for (int i = 0; i < rows.count(); ++i) {
        const Picture p{rows.value(i, "ImagePath").toString(), rows.value(i, "Annotation").toString(),
                        rows.value(i, "Annotation"), rows.value(i, "FieldSketch")};
        m_picArray.append(p);
        m_shown.filled(p.ImagePath, p.StoredAnnotation, p.Annotation);
        auto* item = new QListWidgetItem(p.ImagePath, lstSelected);
        // The item's link to its entry; dropEntry and takeNewEntry keep these indexes valid.
        item->setData(Qt::UserRole, i);
    }
    if (m_picArray.isEmpty())
        m_picArray.append(Picture{});
}

// Returns exec's result, which callers treat as 0 when no row was inserted. The NOT EXISTS clause
// makes the insert a no-op when a row of that name and kind already exists.
int frmImgInput::insertRow(const QString& name, bool sketch, const QString& annotation)
{
    // A photo another user stored for the element meanwhile is not stored twice.
    return gConn.exec(QStringLiteral("INSERT INTO ImagePaths (PanelID, ElementID, ImagePath, FieldSketch, InspectionID, "
                                     "Annotation) SELECT ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM ImagePaths "
                                     "WHERE PanelID = ? AND ElementID = ? AND InspectionID = ? AND ImagePath = ?")
                          + sketchTest(sketch) + QStringLiteral(")"),
                      {m_panelId, m_elementId, name, sketch ? 1 : 0, m_inspectionId, annotation, m_panelId,
                       m_elementId, m_inspectionId, name});
}

// Returns false when SaveRows reports no save, when the stored sketches differ from those shown,
// or when the insert added nothing. The last two cases tell the user and reload the list.
bool frmImgInput::storeRow(const QString& name, bool sketch, const QString& annotation)
{
    int added = 0;
    QString changed;
    RowWrite add;
    add.kind = RowWrite::Kind::Add;
    // The write only records its results in changed and added, which are read after SaveRows has
    // returned.
    add.write = [&] {
        if (sketch) {
            // The one sketch of the element is the one the user was shown, or none: another
            // user's sketch stored meanwhile is never replaced unseen.
            changed = sketchChangesText(storedSketches(), QString());
            // An empty name for removed means no shown sketch is skipped in the comparison.
            if (!changed.isEmpty())
                return;
            // Every sketch the user was shown is deleted by name before the new one goes in,
            // keeping one sketch per element.
            for (const Picture& shown : m_picArray)
                if (!shown.ImagePath.isEmpty())
                    gConn.exec(QStringLiteral("DELETE FROM ImagePaths WHERE PanelID = ? AND ElementID = ? AND "
                                              "InspectionID = ?")
                                   + sketchTest(true) + QStringLiteral(" AND ImagePath = ?"),
                               {m_panelId, m_elementId, m_inspectionId, shown.ImagePath});
        }
        added = insertRow(name, sketch, annotation);
    };
    if (!SaveRows({add}, m_cellNeeds).saved())
        return false;
    if (!changed.isEmpty()) {
        MsgBox(changed + QStringLiteral("\nYour field sketch was not stored."), MsgButtons::Ok, MsgIcon::Warning,
               kReplaceTitle);
        reloadPictures(QString());
        return false;
    }
    if (added == 0) {
        MsgBox(kDuplicate);
        reloadPictures(QString());
        return false;
    }
    return true;
}

// True only in sketch mode when entry 0 is a real sketch rather than the empty placeholder.
bool frmImgInput::showsSketch() const
{
    return m_isFieldSketch && !m_picArray.isEmpty() && !m_picArray[0].ImagePath.isEmpty();
}

// Annotations stay QVariants, but sameAnnotation compares their text, so a null and an empty
// annotation count as equal.
QVector<frmImgInput::StoredPicture> frmImgInput::storedSketches() const
{
    const RowSet rows = gConn.query(QStringLiteral("SELECT ImagePath, Annotation FROM ImagePaths WHERE PanelID = ? "
                                                   "AND ElementID = ? AND InspectionID = ?")
                                        + sketchTest(true) + QStringLiteral(" ORDER BY rowid"),
                                    {m_panelId, m_elementId, m_inspectionId});
    QVector<StoredPicture> stored;
    for (int i = 0; i < rows.count(); ++i)
        stored.append({rows.value(i, 0).toString(), rows.value(i, 1)});
    return stored;
}

namespace {
// An annotation compares as its text: an empty one and none read the same.
bool sameAnnotation(const QVariant& a, const QVariant& b) { return a.toString() == b.toString(); }

// Removal is reported before any change; an empty result means the picture is as it was shown.
QString changedLine(const QString& picture, const QVariant& stored, const QVariant& loaded, bool present)
{
    if (!present)
        return QStringLiteral("The %1 was removed"
                              " after you opened it (by another user or a synchronisation).").arg(picture);
    if (!sameAnnotation(stored, loaded))
        return QStringLiteral("The %1 was changed"
                              " after you opened it (by another user or a synchronisation).").arg(picture);
    return {};
}
}  // namespace

// Two passes. First, each shown sketch (skipping the placeholder and the just-removed name) is
// checked against the stored rows; then each stored sketch not shown to the user is reported.
// Shown A and stored A, unchanged, plus B give one line about B. An empty result means nothing
// changed.
QString frmImgInput::sketchChangesText(const QVector<StoredPicture>& stored, const QString& removed) const
{
    QStringList lines;
    for (const Picture& shown : m_picArray) {
        if (shown.ImagePath.isEmpty() || shown.ImagePath == removed)
            continue;
        bool present = false;
        QVariant annotation;
        for (const StoredPicture& p : stored)
            if (p.name == shown.ImagePath) {
                present = true;
                annotation = p.annotation;
            }
        const QString line =
            changedLine(QStringLiteral("field sketch ") + shown.ImagePath, annotation, shown.StoredAnnotation, present);
        if (!line.isEmpty())
            lines << line;
    }
    for (const StoredPicture& p : stored)
        if (p.name != removed && !isListed(p.name))
            lines << QStringLiteral("Another user stored the field sketch %1 for this element after you opened it.")
                         .arg(p.name);
    return lines.join(QLatin1Char('\n'));
}

// The empty entry when the list holds no picture, else a new last entry.
int frmImgInput::takeNewEntry(const QString& name, const QString& annotation)
{
    // With [placeholder], entry 0 is reused. With [A, B], an entry is appended and 2 is returned.
    // The entry is stored as a photo (SketchFlag 0), with the same text loaded and shown.
    int index = int(m_picArray.size());
    if (m_picArray.size() == 1 && m_picArray[0].ImagePath.isEmpty())
        index = 0;
    else
        m_picArray.append(Picture{});
    m_picArray[index] = {name, annotation, annotation, 0};
    m_shown.filled(name, annotation, annotation);
    return index;
}

void frmImgInput::AddPhotoRow()
{
    // Stores the current entry's file with the text now in the box; m_currentIndex must name a
    // real entry.
    const Picture& entry = m_picArray[m_currentIndex];
    if (storeRow(entry.ImagePath, false, txtAnnotation->text()))
        afterPhotoStored();
}

void frmImgInput::afterPhotoStored()
{
    // The new item links to m_currentIndex. Selecting it, with signals on, runs lstSelected_Click,
    // which previews the picture and loads its annotation.
    auto* item = new QListWidgetItem(m_picArray[m_currentIndex].ImagePath, lstSelected);
    item->setData(Qt::UserRole, m_currentIndex);
    lstSelected->setCurrentItem(item);
}

bool frmImgInput::AddSketchRow()
{
    // m_sketchFile must already hold the new name; cmdStore_Click restores the old one when this
    // returns false.
    const QString annotation = txtAnnotation->text();
    if (!storeRow(m_sketchFile, true, annotation))
        return false;
    afterSketchStored(annotation);
    return true;
}

// The entry takes the annotation its row was given, so the box never shows a text that
// differs from the stored one.
void frmImgInput::afterSketchStored(const QString& annotation)
{
    // The stored sketch is now the only one: those it replaced leave the list.
    {
        const QSignalBlocker block(lstSelected);
        lstSelected->clear();
    }
    // The array becomes the single stored sketch with SketchFlag 1, matching the single list item
    // linked to 0.
    m_picArray = {Picture{m_sketchFile, annotation, annotation, 1}};
    m_shown.filled(m_sketchFile, annotation, annotation);
    auto* item = new QListWidgetItem(m_sketchFile, lstSelected);
    item->setData(Qt::UserRole, 0);
    // Selecting with signals on runs lstSelected_Click, which previews the sketch and fills the
    // box.
    lstSelected->setCurrentItem(item);
}

bool frmImgInput::removeShownRow(const Picture& shown)
{
    // Returns true only when the row went as shown and there is nothing to tell. Otherwise the
    // user is told, the list reloaded and false returned, even when a sketch row was deleted.
    const bool sketch = m_isFieldSketch;
    const QString picture = (sketch ? QStringLiteral("field sketch ") : QStringLiteral("photo ")) + shown.ImagePath;
    int removed = 0;
    QString told;
    RowWrite remove;
    remove.kind = RowWrite::Kind::Add;  // checked here, against the row as shown
    // Deletes only while the stored annotation still equals the one shown; otherwise removed stays
    // 0.
    remove.write = [&] {
        // The row of the file shown, as it was shown: one another user changed meanwhile stays.
        // (The annotation is bound as text, never Null: none and an empty one are the same.)
        removed = gConn.exec(QStringLiteral("DELETE FROM ImagePaths WHERE PanelID = ? AND ElementID = ? AND InspectionID = ?")
                                 + sketchTest(sketch) + QStringLiteral(" AND ImagePath = ? AND ifnull(Annotation, '') = ?"),
                             {m_panelId, m_elementId, m_inspectionId, shown.ImagePath,
                              shown.StoredAnnotation.toString() + QLatin1String("")});
        // After a sketch delete, the remaining sketches are compared, leaving out the removed name
        // only when its row really went.
        if (sketch) {
            // What the user was shown of the others stays as shown; another user's is told.
            told = sketchChangesText(storedSketches(), removed > 0 ? shown.ImagePath : QString());
        } else if (removed == 0) {
            // The photo row survived: it is read again to report whether it was removed or changed
            // meanwhile.
            const RowSet now = gConn.query(QStringLiteral("SELECT Annotation FROM ImagePaths WHERE PanelID = ? AND "
                                                          "ElementID = ? AND InspectionID = ? AND ImagePath = ?")
                                               + sketchTest(false),
                                           {m_panelId, m_elementId, m_inspectionId, shown.ImagePath});
            told = changedLine(picture, now.isEmpty() ? QVariant() : now.value(0, 0), shown.StoredAnnotation,
                               !now.isEmpty());
        }
    };
    if (!SaveRows({remove}, m_cellNeeds).saved())
        return false;
    // Nothing to tell: the caller drops the entry from the list.
    if (told.isEmpty())
        return true;
    MsgBox(told + (removed > 0 ? QStringLiteral("\nOnly the %1, which you were shown, was removed.").arg(picture)
                               : QStringLiteral("\nNothing was removed.")),
           MsgButtons::Ok, MsgIcon::Warning, sketch ? QStringLiteral("Remove Fieldsketch") : QStringLiteral("Remove Photo"));
    reloadPictures(QString());
    return false;
}

// Removes the list's current row, which the caller has selected, and the first array entry with
// that name. Later items are renumbered: removing B from A,B,C moves C's link from 2 to 1.
void frmImgInput::dropEntry(const QString& name)
{
    const QSignalBlocker block(lstSelected);
    delete lstSelected->takeItem(lstSelected->currentRow());
    int removed = -1;
    for (int i = 0; i < m_picArray.size(); ++i)
        if (m_picArray[i].ImagePath == name) {
            removed = i;
            break;
        }
    if (removed < 0)
        return;
    // An unknown name leaves the array untouched; only the list item was removed.
    m_picArray.removeAt(removed);
    // The remaining items stay linked to their own entries.
    for (int i = 0; i < lstSelected->count(); ++i) {
        QListWidgetItem* item = lstSelected->item(i);
        const int linked = item->data(Qt::UserRole).toInt();
        if (linked > removed)
            item->setData(Qt::UserRole, linked - 1);
    }
    if (m_picArray.isEmpty())
        m_picArray.append(Picture{});
}

bool frmImgInput::isListed(const QString& name) const
{
    for (const Picture& p : m_picArray)
        if (p.ImagePath == name)
            return true;
    return false;
}

// Signals are blocked so clearing the list does not run fileImgList_Selection; the buttons are set
// directly afterwards.
void frmImgInput::refreshFileList()
{
    const QSignalBlocker block(fileImgList);
    fileImgList->clear();
    if (!listFolder().isEmpty()) {
        // The selected type's pattern text is split on ';' into separate patterns. An index
        // outside the list gives an empty text.
        const QStringList patterns = FileTypePatterns().value(cboFileType->currentIndex()).split(QLatin1Char(';'));
        fileImgList->addItems(RegularFileNames(m_listFolder, patterns));
    }
    // Nothing is selected after a refresh, so there is nothing to preview or store.
    cmdPreview->setEnabled(false);
    cmdStore->setEnabled(false);
}

void frmImgInput::cboFileType_Click()
{
    refreshFileList();
}

void frmImgInput::fileImgList_Selection()
{
    const bool selected = !fileImgList->selectedItems().isEmpty();
    cmdStore->setEnabled(selected);
    cmdPreview->setEnabled(selected);
}

// Returns whether the picture is now in the pane; on failure the user sees a message and the pane
// is not changed.
bool frmImgInput::showInPreview(const QString& path)
{
    // A pipe or a device named like a picture is refused at once, never opened.
    if (!IsRegularFile(path)) {
        MsgBox(kInvalidPicture, MsgButtons::Ok, MsgIcon::Warning);
        return false;
    }
    try {
        PreviewPane->setImage(path);
        return true;
    } catch (const std::exception&) {
        MsgBox(kInvalidPicture, MsgButtons::Ok, MsgIcon::Warning);
        return false;
    }
}

void frmImgInput::cmdPreview_Click()
{
    const QListWidgetItem* item = fileImgList->currentItem();
    if (!item || !item->isSelected())
        return;
    // A folder file is not tied to any listed entry, so m_previewedPicture is cleared and
    // dropRemovedPreview leaves this preview in place.
    if (showInPreview(listFolder() + QLatin1Char('/') + item->text()))
        m_previewedPicture.clear();  // a file of the folder, stored or not
}

void frmImgInput::cmdStore_Click()
{
    // A photo is refused if already listed, then stored as a new entry. A sketch is stored
    // directly when none is shown; otherwise it replaces the shown one only after the user agrees.
    try {
        const QListWidgetItem* item = fileImgList->currentItem();
        if (!item || !item->isSelected())
            return;
        const QString name = item->text();
        // A file that is no picture is never stored.
        if (!IsReadablePicture(listFolder() + QLatin1Char('/') + name)) {
            MsgBox(kInvalidPicture, MsgButtons::Ok, MsgIcon::Warning);
            return;
        }
        if (!m_isFieldSketch) {
            // Checked against the loaded list before any write; insertRow repeats the check in the
            // database.
            if (isListed(name)) {
                MsgBox(kDuplicate);
                return;
            }
            const QString annotation = txtAnnotation->text();
            if (!storeRow(name, false, annotation))
                return;
            m_currentIndex = takeNewEntry(name, annotation);
            afterPhotoStored();
            MsgBox(QStringLiteral("The photo has been stored."));
            return;
        }
        // No sketch shown: m_sketchFile is set only for the attempt and goes back to its previous
        // value if the store fails.
        if (!showsSketch()) {
            const QString before = m_sketchFile;
            m_sketchFile = name;
            if (!AddSketchRow()) {
                m_sketchFile = before;
                return;
            }
            MsgBox(QStringLiteral("The field sketch has been stored."));
            return;
        }
        if (MsgBox(kReplaceQuestion, MsgButtons::YesNo, MsgIcon::None, kReplaceTitle) != MsgAnswer::Yes)
            return;
        // The old sketch goes only when the new one is in.
        const QString annotation = txtAnnotation->text();
        // storeRow deletes the shown sketches and inserts the new one in the same write, so a
        // failure leaves the old sketch stored.
        if (!storeRow(name, true, annotation))
            return;
        m_sketchFile = name;
        {
            const QSignalBlocker block(lstSelected);
            // Item 0 is the old sketch's item; afterSketchStored then rebuilds the list around the
            // new one.
            delete lstSelected->takeItem(0);
        }
        afterSketchStored(annotation);
        MsgBox(QStringLiteral("The new field sketch has been stored."));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error storing image file"), kSource, e);
    }
}

void frmImgInput::cmdCopy_Click()
{
    QString chosen;
    try {
        // A shown sketch must be agreed to be replaced before the file dialog opens.
        if (showsSketch()
            && MsgBox(kReplaceQuestion, MsgButtons::YesNo, MsgIcon::None, kReplaceTitle) != MsgAnswer::Yes)
            return;
        chosen = OpenFileDialog(FileKind::Picture, QStringLiteral("Open"), PictureBrowseFilter());
        // The file list is refreshed even when the dialog is cancelled.
        refreshFileList();
        if (chosen.isEmpty())
            return;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error copying image file"), kSource, e);
        return;
    }

    try {
        // A pipe or a device is refused at once, wherever it is: nothing ever opens it.
        if (!IsRegularFile(chosen)) {
            MsgBox(kInvalidPicture, MsgButtons::Ok, MsgIcon::Warning);
            return;
        }
        // A file of the folder itself is stored from the file list.
        if (sameFolder(QFileInfo(chosen).absolutePath(), targetFolder()))
            return;
        // A file that is no picture is neither copied nor stored.
        if (!IsReadablePicture(chosen)) {
            // Refused before any copy, so no non-picture ever reaches the folder.
            MsgBox(kInvalidPicture, MsgButtons::Ok, MsgIcon::Warning);
            return;
        }
        if (MsgBox(QStringLiteral("This file must be copied to the application data path to be associated with "
                                  "this tunnel.\r\nContinue with copy and store image?"),
                   MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Warning!"))
            != MsgAnswer::Yes)
            return;
        // The folder of the tunnel's name as it stands now: another user may have renamed the
        // tunnel, its folder with it, while the dialogs were open.
        const QString target = targetFolder();
        // Another element's picture of the same name stays: the copy takes a free name,
        // or the file there is used when it holds the same picture.
        const MediaKind kind = m_isFieldSketch ? MediaKind::Sketch : MediaKind::Photo;
        // The callback reports whether a name is already used by a media row of this inspection
        // and kind; placed.name is the name the file ended up with in the folder.
        const MediaPlacement placed = PlaceMediaFile(chosen, target, [this, kind](const QString& name) {
            return DbMediaFileInUse(m_inspectionId, kind, name);
        });
        if (!placed.ok()) {
            // The reason text is shown when there is one, otherwise the error text.
            MsgBox(UnableToCopyText(chosen, placed.errorNumber,
                                    placed.reason.isEmpty() ? placed.error : placed.reason),
                   MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error"));
            return;
        }
        // Refreshed so the copied file appears in Available Images.
        refreshFileList();
        const QString name = placed.name;
        const QString annotation = txtAnnotation->text();
        // For a sketch, the earlier replace question is the only confirmation; storeRow still
        // checks for another user's changes.
        if (m_isFieldSketch) {
            if (!storeRow(name, true, annotation))
                return;
            m_sketchFile = name;
            {
                const QSignalBlocker block(lstSelected);
                lstSelected->clear();
            }
            afterSketchStored(annotation);
            MsgBox(QStringLiteral("The new field sketch has been stored."));
            return;
        }
        // The name the copy took may already be in the list, for instance when an identical file
        // was reused.
        if (isListed(name)) {
            MsgBox(kDuplicate);
            return;
        }
        if (!storeRow(name, false, annotation))
            return;
        m_currentIndex = takeNewEntry(name, annotation);
        afterPhotoStored();
        MsgBox(QStringLiteral("The photo has been stored."));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error storing image file"), kSource, e);
    }
}

void frmImgInput::cmdRemove_Click()
{
    try {
        // The item's link, not its row number, selects the entry; a link outside the array ends
        // the removal quietly.
        QListWidgetItem* item = lstSelected->currentItem();
        if (!item || !item->isSelected()) {
            MsgBox(QStringLiteral("You must select an image to remove from the Selected Images list."));
            return;
        }
        // The picture shown when the user pressed Remove is the one removed.
        const int index = item->data(Qt::UserRole).toInt();
        if (index < 0 || index >= m_picArray.size())
            return;
        // Copied by value, since dropEntry reshapes the array while it is still needed.
        const Picture shown = m_picArray[index];
        if (MsgBox(QStringLiteral("Are you sure you want to remove this image from the element?"), MsgButtons::YesNo,
                   MsgIcon::None, m_isFieldSketch ? QStringLiteral("Remove Fieldsketch") : QStringLiteral("Remove Photo"))
            != MsgAnswer::Yes)
            return;
        // After a failed or reported removal the list may have been reloaded, so a preview of a
        // picture no longer listed is cleared.
        if (!removeShownRow(shown)) {
            dropRemovedPreview();
            return;
        }
        dropEntry(shown.ImagePath);
        dropRemovedPreview();
        // No picture is current any more: text typed now belongs to none.
        m_currentIndex = -1;
        // Blocked until the end of the method, so deselecting does not run lstSelected_Click.
        // Clearing the box still updates nothing, because m_currentIndex is -1.
        const QSignalBlocker block(lstSelected);
        lstSelected->setCurrentRow(-1);
        txtAnnotation->clear();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Error removing image file"), kSource, e);
    }
}

// Makes the clicked entry current, previews it and puts its annotation, typed or stored, into the
// box.
void frmImgInput::lstSelected_Click()
{
    const QListWidgetItem* item = lstSelected->currentItem();
    if (!item)
        return;
    const int index = item->data(Qt::UserRole).toInt();
    if (index < 0 || index >= m_picArray.size())
        return;
    m_currentIndex = index;
    cmdRemove->setEnabled(true);
    // The path is built from the list folder with one '/' for MediaFilePath. Only a successful
    // preview is recorded, so dropRemovedPreview can clear it later.
    if (showInPreview(MediaFilePath(listFolder() + QLatin1Char('/'), m_picArray[index].ImagePath)))
        m_previewedPicture = m_picArray[index].ImagePath;
    const QString path = m_picArray[index].ImagePath;
    // Tested before setText, because setText runs txtAnnotation_Change, which writes the box text
    // back into the same entry.
    const bool typed = m_shown.changed(path, m_picArray[index].Annotation);
    txtAnnotation->setText(m_picArray[index].Annotation);
    // Untyped, what the box shows is what a save compares with: the box may hand the stored
    // text back altered, which is no change.
    if (!typed)
        m_shown.filled(path, m_shown.loaded(path), txtAnnotation->text());
}

// Each keystroke goes into the current entry; with no entry current (-1), typing is kept nowhere.
void frmImgInput::txtAnnotation_Change()
{
    if (m_currentIndex >= 0 && m_currentIndex < m_picArray.size())
        m_picArray[m_currentIndex].Annotation = txtAnnotation->text();
}

// Returns false only when the user cancels the save. Placeholders, out-of-range indexes, untyped
// texts, reloads and logged errors all count as settled.
bool frmImgInput::saveAnnotation(int i)
{
    if (i < 0 || i >= m_picArray.size() || m_picArray[i].ImagePath.isEmpty())
        return true;
    // Only a text the user changed is written: passing through the box writes nothing.
    Picture& p = m_picArray[i];
    const QString typed = p.Annotation;
    if (!m_shown.changed(p.ImagePath, typed))
        return true;
    try {
        const QString picture =
            (m_isFieldSketch ? QStringLiteral("field sketch %1") : QStringLiteral("photo %1")).arg(p.ImagePath);
        // The text as loaded is the expected value and the typed one the new value, so a save over
        // another user's change is detected there.
        const SaveOutcome out = DbSetImageAnnotation({m_panelId, m_elementId, m_inspectionId, p.ImagePath, p.SketchFlag},
                                                     m_shown.loaded(p.ImagePath), typed, picture, m_cellNeeds);
        if (out.result == SaveOutcome::Result::Cancelled)
            return false;
        // The settled name is passed, so reloadPictures drops this picture's typing and the stored
        // text shows instead.
        if (out.result == SaveOutcome::Result::Gone || out.showStored()) {
            // What is stored now shows: the other user's text, or the list without the picture.
            reloadPictures(QString(p.ImagePath));
            return true;
        }
        // Stored and shown now both equal the typed text, so changed is false until the user types
        // again.
        p.StoredAnnotation = typed;
        m_shown.filled(p.ImagePath, typed, typed);
        return true;
    } catch (const std::exception& e) {
        // Told; the typing stays with its picture for the next try.
        LogError(QString(), kSource, e);
        return true;
    }
}

// Pictures with unsaved typing, except the settled one, get their text back after the reload. The
// picture current before the reload is selected again by name when it is still listed.
void frmImgInput::reloadPictures(QString settled)
{
    // Typing not yet saved stays with its picture, but for the one just settled.
    QHash<QString, QString> typed;
    for (const Picture& p : std::as_const(m_picArray))
        if (!p.ImagePath.isEmpty() && p.ImagePath != settled && m_shown.changed(p.ImagePath, p.Annotation))
            typed.insert(p.ImagePath, p.Annotation);
    const QString current = m_currentIndex >= 0 && m_currentIndex < m_picArray.size()
                                ? m_picArray[m_currentIndex].ImagePath
                                : QString();
    // LoadPictureList blocks the list's signals, so nothing is selected or previewed until the
    // reselect below.
    LoadPictureList();
    dropRemovedPreview();
    for (Picture& p : m_picArray)
        if (const auto found = typed.constFind(p.ImagePath); found != typed.constEnd())
            p.Annotation = *found;
    // Index reset as in Load. Selecting the remembered item then runs lstSelected_Click, which
    // makes its entry current.
    m_currentIndex = m_isFieldSketch || lstSelected->count() == 0 ? 0 : -1;
    const auto shown = current.isEmpty() ? QList<QListWidgetItem*>()
                                         : lstSelected->findItems(current, Qt::MatchExactly);
    if (!shown.isEmpty()) {
        lstSelected->setCurrentItem(shown.first());
    } else {
        // Blocked because m_currentIndex may be 0 here, and an unblocked clear would erase entry
        // 0's typed annotation through txtAnnotation_Change.
        const QSignalBlocker block(txtAnnotation);
        txtAnnotation->clear();
    }
}

// Clears the pane only when it shows a stored picture that has left the list; folder previews
// (empty name) stay.
void frmImgInput::dropRemovedPreview()
{
    if (m_previewedPicture.isEmpty() || isListed(m_previewedPicture))
        return;
    PreviewPane->ClearImage();
    m_previewedPicture.clear();
}

void frmImgInput::txtAnnotation_Validate()
{
    // A save the user cancelled keeps the typing with its picture, to be saved later.
    saveAnnotation(m_currentIndex);
}

// Leaving the annotation box saves its text; the event still goes on to the base filter.
bool frmImgInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtAnnotation && event->type() == QEvent::FocusOut)
        txtAnnotation_Validate();
    return KrvForm<QWidget>::eventFilter(watched, event);
}

// After unloading, every loaded form named exactly frmDataInput is shown, raised and activated.
void frmImgInput::cmdCancel_Click()
{
    Unload();
    for (QWidget* w : LoadedForms())
        if (w->objectName() == QLatin1String("frmDataInput")) {
            w->show();
            w->raise();
            w->activateWindow();
        }
}

// Saves each entry's annotation in array order and stops with false at the first save the user
// cancels.
bool frmImgInput::SettleEditBeforeClose()
{
    // An annotation typed last is kept even when the window closes from the box, and so is
    // one whose save the user put off.
    for (int i = 0; i < m_picArray.size(); ++i)
        if (!saveAnnotation(i))
            return false;
    return true;
}

// The window's position is saved as it unloads, and Load restores it.
void frmImgInput::FormUnload() { SaveFormPosition(this); }

void frmImgInput::showAbout()
{
    auto* about = new frmAbout(this);
    about->exec();
}

void frmImgInput::resizeEvent(QResizeEvent* event)
{
    KrvForm<QWidget>::resizeEvent(event);
    layoutControls();
}

// The frame is at least 8000 twips plus twice the extra button width, and at most the window less
// its left margin on both sides. At 8250 twips wide, frame left 120 and 1335-twip buttons, frameW
// is 8010, Cancel's left 6555 and Preview's left 5100.
void frmImgInput::layoutControls()
{
    if (isMinimized())
        return;
    if (width() < TwipsToPixels(1800)) {
        resize(TwipsToPixels(1800), height());
        return;
    }
    const int innerW = tw(width());
    const int innerH = tw(height());
    const int frameLeft = tw(fraBottom->x());
    // Never narrower than the design plus what the wider buttons need.
    const int frameW = VarMax(8000 + 2 * VarMax(0, tw(cmdPreview->width()) - 1335), innerW - 2 * frameLeft);
    // The frame keeps its height and only its width follows the window.
    const int frameH = tw(fraBottom->height());
    fraBottom->resize(TwipsToPixels(frameW), fraBottom->height());
    // Above 5310 twips of window width, the button columns and the annotation box follow the
    // frame's right edge; narrower windows leave them in place.
    if (innerW > 5310) {
        const int left = frameW - 120 - tw(cmdCancel->width());
        for (QPushButton* b : {cmdCancel, cmdRemove, cmdStore})
            b->move(TwipsToPixels(left), b->y());
        const int previewLeft = left - 120 - tw(cmdPreview->width());
        cmdPreview->move(TwipsToPixels(previewLeft), cmdPreview->y());
        cmdCopy->move(TwipsToPixels(previewLeft), cmdCopy->y());
        txtAnnotation->resize(TwipsToPixels(frameW - 120 - tw(txtAnnotation->x())), txtAnnotation->height());
    }
    // The frame sits 120 twips above the bottom, and the preview fills from its own top down to
    // the frame.
    const int frameTop = innerH - frameH - 120;
    fraBottom->move(fraBottom->x(), TwipsToPixels(frameTop));
    const int paneTop = tw(PreviewPane->y());
    const int paneLeft = tw(PreviewPane->x());
    // The preview stretches to 15 twips from the right edge; both sizes are at least 1 twip.
    PreviewPane->resize(TwipsToPixels(VarMax(1, innerW - paneLeft - 15)), TwipsToPixels(VarMax(1, frameTop - paneTop)));
}
