#pragma once
// What the field media tests compare: the checksum of every file of a tree, and the media rows
// (working and posted) of an inspection in a database.
#include "db.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QVector>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace mediacheck {

inline QByteArray md5(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex();
}

inline QByteArray md5Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Every file of a tree by its path, with its checksum.
inline QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), md5(path));
    }
    return out;
}

// The files in the folders of a tree, by path below it (the files beside them, such as the replica
// and the logs, left out).
inline QMap<QString, QByteArray> filesInFolders(const QString& root)
{
    QMap<QString, QByteArray> out = contents(root);
    for (auto it = out.begin(); it != out.end();)
        it = it.key().contains(QLatin1Char('/')) ? std::next(it) : out.erase(it);
    return out;
}

inline QString folderOf(const QString& kind)
{
    return kind == QLatin1String("sketch") ? QStringLiteral("sketch/")
           : kind == QLatin1String("video") ? QStringLiteral("video/")
                                           : QStringLiteral("photo/");
}

struct MediaRow {
    QString cell;  // kind, panel and element
    QString name;
    bool operator<(const MediaRow& o) const { return std::tie(cell, name) < std::tie(o.cell, o.name); }
    bool operator==(const MediaRow& o) const = default;
};

// The media rows of an inspection, working and posted ("photo 3 1", "posted photo 3 1").
inline QVector<MediaRow> mediaRows(const Connection& conn, qint32 inspectionId)
{
    QVector<MediaRow> out;
    for (const QString& posted : {QString(), QStringLiteral("Posted")}) {
        const QString prefix = posted.isEmpty() ? QString() : QStringLiteral("posted ");
        const RowSet pictures = conn.query(
            QStringLiteral("SELECT PanelID, ElementID, ImagePath, FieldSketch FROM ImagePaths%1 WHERE InspectionID = ?")
                .arg(posted),
            {inspectionId});
        for (int i = 0; i < pictures.count(); ++i)
            out << MediaRow{prefix + QStringLiteral("%1 %2 %3")
                                         .arg(pictures.toInt(i, "FieldSketch") ? "sketch" : "photo")
                                         .arg(pictures.toInt(i, "PanelID"))
                                         .arg(pictures.toInt(i, "ElementID")),
                            pictures.toText(i, "ImagePath")};
        const RowSet clips = conn.query(
            QStringLiteral("SELECT PanelID, ElementID, VideoFile FROM Videos%1 WHERE InspectionID = ?").arg(posted),
            {inspectionId});
        for (int i = 0; i < clips.count(); ++i)
            out << MediaRow{prefix + QStringLiteral("video %1 %2").arg(clips.toInt(i, "PanelID")).arg(clips.toInt(i, "ElementID")),
                            clips.toText(i, "VideoFile")};
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every media row of a database, working and posted, of every inspection ("<inspection> photo 3 1").
inline QVector<MediaRow> allMediaRows(const Connection& conn)
{
    QVector<MediaRow> out;
    const RowSet years = conn.query(QStringLiteral("SELECT InspectionID FROM InspectionPeriod ORDER BY InspectionID"));
    for (int i = 0; i < years.count(); ++i)
        for (MediaRow row : mediaRows(conn, years.toInt(i, "InspectionID"))) {
            row.cell = QString::number(years.toInt(i, "InspectionID")) + QLatin1Char(' ') + row.cell;
            out << row;
        }
    return out;
}

// The folder of a row's cell ("posted video 3 1" is in video/).
inline QString folderOfCell(const QString& cell)
{
    const QStringList parts = cell.split(QLatin1Char(' '));
    return folderOf(parts[parts.size() - 3]);
}

// Names of one folder of a tree that fold to one name (as a stick would see them): "" when none.
inline QString namesFoldingToOne(const QString& root)
{
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList folders{root};
    while (it.hasNext())
        folders << it.next();
    for (const QString& folder : folders) {
        QMap<QString, QString> seen;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            const QString folded = name.toCaseFolded();
            if (seen.contains(folded))
                return folder + QLatin1Char('/') + seen.value(folded) + QStringLiteral(" and ") + name;
            seen.insert(folded, name);
        }
    }
    return QString();
}

}  // namespace mediacheck
