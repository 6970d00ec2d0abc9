#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

// Bringing a picture or clip into an inspection's media folder. Cameras restart their
// numbering, so two different files often share a name: a file in the folder is never
// replaced, since rows of other elements may point at it.

// Where a brought-in file ended up.
struct MediaPlacement {
    QString name;         // its bare name in the folder; empty when it could not be placed
    bool copied = false;  // false: a file of the same content was there already and is used
    QString error;        // why not, when name is empty
    QString reason;       // the same in plain words for a message's second line, where known
    int errorNumber = 0;  // the system's error number behind it, 0 when unknown
    QString passedBy;     // PlaceOwnCopy: what stood at the source's name that is no file of its own
                          // ("a link", ...); the source was not read
    bool ok() const { return !name.isEmpty(); }
};

// The most a file name may take on the disks the program writes to (UTF-8 bytes).
constexpr int kMaxFileNameBytes = 255;

// "IMG_0001.jpg" numbered 2 is "IMG_0001 (2).jpg"; 1 gives the name itself. A name that would
// pass kMaxFileNameBytes has its stem shortened (whole characters), the number and extension kept.
QString NumberedFileName(const QString& name, int number);
// text cut to at most bytes of UTF-8, never inside a character or between a letter and its accents.
QString CutToBytes(const QString& text, qsizetype bytes);

// True when both are readable files holding the same bytes.
bool SameFileContent(const QString& a, const QString& b);

// Brings source into folder under its own name, or the first of "name (2).ext",
// "name (3).ext", ... that is free. A name whose file holds the same content is used as it
// is (nothing copied); a name with another file, or one that taken() says a row points at,
// is passed over. The copy is written under a temporary name ("<name>.krv-copy") and then
// given its name without replacing anything, keeping the source's modification time. A folder
// that refuses the name (a stick's, for a name it cannot hold) gets the file under StickName().
MediaPlacement PlaceMediaFile(const QString& source, const QString& folder,
                              const std::function<bool(const QString&)>& taken = {});

// The same for a copy the program makes on its own out of a folder others may write (the year
// before's sketches): the source is read as OpenOwnCopySource reads it; anything else is passed by
// unread, and passedBy says what it was. Both folders are walked to without following a link below
// a folder others may change.
MediaPlacement PlaceOwnCopy(const QString& source, const QString& folder,
                            const std::function<bool(const QString&)>& taken = {});
// The same from the entry name of the open folder fromFd (source names it in messages) into the open folder
// toFd (folder names it). In a folder of the user's alone the user's own links and second names are the
// user's files and are copied (OpenSiteSource).
MediaPlacement PlaceOwnCopyAt(int fromFd, const QByteArray& name, const QString& source, int toFd,
                              const QString& folder, const std::function<bool(const QString&)>& taken = {});
