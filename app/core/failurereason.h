#pragma once
#include <QString>
#include <exception>

// Why a failure happened, in plain words a user can act on. A message that reports a failure
// keeps its own sentence and adds this on a second line ("Error saving data." / "The disk is
// full."), so the reason does not stay in err.log alone.

// The reason an error tells: a database error by its engine code (a full disk, a read-only or
// missing file, a damaged file, a missing table), any error by the system's error number and the
// file it names. "" when it tells nothing more than the message's own sentence.
QString FailureReason(const std::exception& error);

// The reason of a system error number (errno) met on a file or folder (path may be ""). A full
// disk is named by the file: "The disk that holds <file> is full."
QString SystemErrorReason(int error, const QString& path = QString());

// The reason of a SQLite result code (plain or extended) on a database file; text is the engine's
// message, systemError the errno behind an I/O failure (0 when unknown).
QString SqliteErrorReason(long code, const QString& text, const QString& file = QString(), int systemError = 0);

// The system error number whose words a Qt file error carries ("...: No space left on device"),
// 0 when none of those a reason is given for: QFile hands on the system's text, not its number.
int SystemErrorInText(const QString& text);

// The SQLite result code whose words (the engine's own, "database or disk is full") a text
// carries, 0 when none of those a reason is given for: what a library hands on as text.
long SqliteCodeInText(const QString& text);

// The words for a database file that SQLite cannot read as one: cut short or not a database.
QString DamagedFileReason(const QString& file);

// What a user can do about a file or folder the program may not write (error: the errno met, EACCES
// when unknown): write access to name (the folder, the file), or the krv.ini entry that places the file
// elsewhere where one exists (DatabaseFile=, ReportRatingsFile=, SystemPath=); on a disk mounted
// read-only, a disk that may be written, whatever the error said.
QString WriteRemedy(const QString& path, int error = 0);

// Whether the disk that holds path (or the nearest folder above it that exists) is mounted
// read-only, as a stick or SD card with its lock switch on is: whoever writes is refused there.
bool OnReadOnlyDisk(const QString& path);

// message, and reason on a second line when there is one.
QString WithReason(const QString& message, const QString& reason);

// "Unable to copy file <path>." with reason on a second line. ".  File may be in use." is said
// only where the system said so (error EBUSY or ETXTBSY); any other cause is named instead.
QString UnableToCopyText(const QString& path, int error, const QString& reason);
