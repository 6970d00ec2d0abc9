#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Helpers of the inspection-period window: the year typed into its input box and the
// media folders of a year.

// What an answer to "Enter an inspection year" means.
struct YearAnswer {
    enum Kind { Silent, Invalid, Year };
    Kind kind = Silent;
    qint16 year = 0;
};
// Empty text and a leading number of 0 ("0", "00") stop silently; text without a leading
// number ("abc") and numbers outside 1000 to 9999 are invalid; any other answer is its
// leading number taken to the nearest whole (halves to even): " 2004abc" is 2004.
YearAnswer ReadYearAnswer(const QString& answer);

// Copies every ordinary file of fromFolder into toFolder, keeping its modification time. Both
// folders are walked to as every folder the program writes: below a folder others may change, no
// link is followed at any level, so a link another user put in place of the year folder or the
// sketch folder is refused and *folderProblem names it (nothing is copied). Where other users may
// write fromFolder, each file is read at its own name only (PlaceOwnCopyAt), and a link, a file of
// more than one name (a hard link), a pipe or a device is passed by unread, added to passedBy as
// "name (what it is)"; in a folder of the user's alone the user's own links and second names are
// the user's files and are copied. A folder inside is left alone.
// A file of toFolder is never replaced: one of the same content is used as it is, else the
// copy takes a free name ("s1 (2).png"; PlaceMediaFile, with taken). placed receives each
// file's name in toFolder. Each copy goes to a temporary name first, so a failed copy never
// leaves a half file. For each file that cannot be copied, failed(file name, description) is
// called and the copy goes on; after each file, afterEach() runs. A missing fromFolder
// copies nothing. Returns the number of files placed.
int CopySketchFiles(const QString& fromFolder, const QString& toFolder,
                    const std::function<void(const QString&, const QString&)>& failed,
                    const std::function<void()>& afterEach = {}, QHash<QString, QString>* placed = nullptr,
                    const std::function<bool(const QString&)>& taken = {}, QStringList* passedBy = nullptr,
                    QString* folderProblem = nullptr);

// Why a folder the program works in could not be opened, naming the link another user may have put in place
// of a folder on the way ("" for a folder that is not there).
QString SiteFolderProblem(const QString& folder, int error, const QString& refused);

// Removes a year's folder and everything in it. yearFolder must lie two levels below
// dataPath (data path / tunnel / year), itself no link; anything else is refused and
// nothing is removed. Links inside are removed, never followed. A missing folder is no
// failure. Returns what could not be removed (empty when everything went).
QStringList RemoveYearFolder(const QString& yearFolder, const QString& dataPath);
