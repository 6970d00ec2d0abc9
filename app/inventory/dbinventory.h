#pragma once
#include "dbsystem.h"

#include "krverror.h"

#include <QDir>
#include <QMultiHash>
#include <QString>

#include <functional>

// The inventory windows' reads and writes that go beyond one core procedure: outlines as
// the maps take them, the System row's settings, and tunnel changes that move their
// media folder along.

// The tunnel's stored outline, by CoordIndex; empty when it has none.
Outline DbGetTunnelOutline(qint32 tunnelId);
// The panel's stored outline, by CoordIndex; empty when it has none.
Outline DbGetPanelOutline(qint32 panelId);

// What the set-up window shows of the System row.
struct SystemSettings {
    qint32 systemId = 0;
    QString name;     // "" when Null
    QString picture;  // "" when Null
    qint16 drawWidth = 1;     // a Null width reads as 1
    quint32 foreground = 0;   // BGR; a Null colour reads as 0
    bool compareView = false; // the compare option (column View)
};
// The settings of the first row of a DbGetSystem() row set; the row set must not be empty.
SystemSettings SystemSettingsOf(const RowSet& systemRs);

// Names the system: renames row gSystemID, or adds the row and sets gSystemID. True when
// the row was added.
bool DbSaveSystemName(const QString& name);

// The tunnel's media folder under the data path, made when it is missing.
void MakeTunnelFolder(const QString& name);

// A folder of a tunnel's new name that already holds files (left by a tunnel removed
// earlier): a rename onto it would show that tunnel's pictures as this one's and cut this one
// off from its own. Its text is the message for the user.
class TunnelFolderTaken : public KrvError {
public:
    explicit TunnelFolderTaken(const QString& folder)
        : KrvError(ErrNo::BadFileName,
                   QStringLiteral("Unable to rename tunnel.  The folder %1 already exists and holds files that are "
                                  "not this tunnel's.  Please enter another name, or move that folder away first.")
                       .arg(QDir::toNativeSeparators(folder)))
    {
    }
    // The folder is the tunnel owner's by its marker, and cannot take that tunnel's own name
    // (another folder has it).
    TunnelFolderTaken(const QString& folder, const QString& owner)
        : KrvError(ErrNo::BadFileName,
                   QStringLiteral("Unable to rename tunnel.  The folder %1 holds the pictures of the tunnel %2, and "
                                  "cannot take that tunnel's name: a folder of that name is there already.  Please "
                                  "enter another name, or move that folder away first.")
                       .arg(QDir::toNativeSeparators(folder), owner))
    {
    }
    // The same for a new tunnel of that name.
    static TunnelFolderTaken forNewTunnel(const QString& folder, const QString& owner)
    {
        return TunnelFolderTaken(
            QStringLiteral("Unable to add tunnel.  The folder %1 holds the pictures of the tunnel %2, and cannot "
                           "take that tunnel's name: a folder of that name is there already.  Please enter another "
                           "name, or move that folder away first.")
                .arg(QDir::toNativeSeparators(folder), owner),
            true);
    }

private:
    TunnelFolderTaken(const QString& text, bool) : KrvError(ErrNo::BadFileName, text) {}
};

// A tunnel's folder is its tunnel's by its marker (tunnelmarker.h). A new tunnel named name never
// takes a folder another tunnel's marker claims: a live tunnel's folder still under an old name
// goes to that tunnel's name first (the office's tree follows the office's database), and a
// removed tunnel's is set aside under a name of its own ("<name> (removed tunnel)"); where the
// live tunnel's name is taken, raises TunnelFolderTaken (forNewTunnel). Throws KrvError when a
// folder cannot be moved.
void CheckNewTunnelFolder(const QString& name);
// Each office tunnel's marked folder under another name takes its tunnel's name where that is
// free (what a field synchronisation stopped before the office's folders followed). Throws
// KrvError when a folder cannot be moved.
void SettleOfficeTunnelFolders();

// Renames the tunnel from loadedName, its name as the window loaded it (Null kept), to newName,
// checked against the file as DbSaveTunnelValue does (shownName names the tunnel for the user).
// The media folder of the name stored at the time goes first, in the same transaction (made
// when there is none), so that when it cannot follow nothing changes; a failed store puts it
// back. An empty folder of the new name gives way; one that holds anything raises
// TunnelFolderTaken and nothing changes. A tunnel removed meanwhile gets nothing, its folder
// included.
SaveOutcome RenameTunnelAndFolder(qint32 tunnelId, const QVariant& loadedName, const QString& shownName,
                                  const QString& newName);

// A tunnel's media folder following its name where the name changed elsewhere (a field
// synchronisation): from goes to to by the rename's rules. An empty folder of the new name
// gives way, a change of case goes by a name of its own (one stopped half way is finished);
// a folder of the new name that holds anything refuses, and nothing moves. Throws KrvError
// when the move itself fails.
enum class TunnelFolderMove { Nothing, Moved, Refused };
TunnelFolderMove FollowTunnelFolder(const QString& from, const QString& to);
// A tunnel's folder left under its passing name by a change of case stopped between its two moves
// (the name in the database is still the old one): put back under the tunnel's name.
void RecoverTunnelFolder(const QString& tunnelName);
// True when to holds something and is not from under another spelling: from could not take its name.
bool TunnelFolderHoldsOthers(const QString& from, const QString& to);
