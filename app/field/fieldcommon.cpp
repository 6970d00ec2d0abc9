/*
 * Holds the helpers that the replica windows and the field synchronisation share. Replica file
 * names are built from a date and the locale's short format. A replica brought back is checked
 * against the master's replica set (CheckReplica), turned into refusal text (ReplicaRefusal) and
 * shown (ReplicaAccepted). Errors from the synchronizer, KrvError and others become a plain
 * reason: FieldFailureFile picks the file, FieldFailureReason the words, and LogFieldError logs
 * them. The last helpers list a tunnel's media names and check that one is a regular file reached
 * without links.
 */
#include "fieldcommon.h"

#include "helpers.h"
#include "db.h"
#include "failurereason.h"
#include "krverror.h"
#include "modkrv.h"
#include "prompt.h"
#include "settings.h"
#include "sitereach.h"

#include <varnock.h>
#include <varnock_errors.h>

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>

QString ReplicaDateText(const QDate& date, const QString& shortFormat)
{
    QString format = shortFormat;
    // Three numeric fields of d, M or y joined by separators that are no letter or quote:
    // "dd.MM.yy" passes and gets "yyyy", while "d MMM yyyy" fails and falls back to "M/d/yyyy".
    static const QRegularExpression numeric(QStringLiteral("^[dMy]{1,4}([^A-Za-z']+[dMy]{1,4}){2}$"));
    if (!numeric.match(format).hasMatch() || format.contains(QLatin1String("MMM")) ||
        format.contains(QLatin1String("ddd")) || !format.contains(QLatin1Char('d')) ||
        !format.contains(QLatin1Char('M')) || !format.contains(QLatin1Char('y')))
        format = QStringLiteral("M/d/yyyy");
    else if (!format.contains(QLatin1String("yyyy")))
        format.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    // QDate's own formatting writes ASCII digits whatever the locale.
    QString text = date.toString(format);
    // Each run of non-digits becomes one "_", so a date shown as digits.digits.digits becomes
    // digits_digits_digits.
    text.replace(QRegularExpression(QStringLiteral("[^0-9]+")), QStringLiteral("_"));
    return text;
}

QString DefaultReplicaFileName(const QDate& date)
{
    return QStringLiteral("KRV_Replica_") + ReplicaDateText(date, QLocale::system().dateFormat(QLocale::ShortFormat)) +
           kReplicaExtension;
}

QString ReplicaDescription(const QDate& date)
{
    return QStringLiteral("KRV Inspection Replica ") + ShortDateText(date);
}

QString ReplicaFilePath(const QString& folder, const QString& fileName, int count, int i)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // Fewer than two replicas keep the name as given.
    if (count < 2)
        return base + fileName;
    // Cut at the first ".db": "R.db" with count 3 and i 2 gives "R_2.db"; a name without ".db" is
    // kept whole and gets "_2.db".
    const qsizetype ext = fileName.indexOf(kReplicaExtension);
    return base + fileName.left(ext < 0 ? fileName.size() : ext) + QLatin1Char('_') + QString::number(i) +
           kReplicaExtension;
}

bool HasReplicaExtension(const QString& fileName)
{
    return fileName.trimmed().endsWith(kReplicaExtension, Qt::CaseSensitive);
}

bool IsMemberOfSet(Varnock::Synchronizer& master, const QString& replicaPath)
{
    const auto set = master.ReplicaSet();
    const QString id = GetReplicaId(replicaPath);
    // A file whose identifier cannot be read belongs to no set.
    if (id.isEmpty())
        return false;
    // Items are reached by a 16-bit index from 1, so the count is capped to what that index can
    // hold.
    const std::int16_t count = std::int16_t(std::min(set->Count(), 32767));
    for (std::int16_t i = 1; i <= count; ++i)
        if (set->Item(i)->ReplicaID() == id)
            return true;
    return false;
}

ReplicaCheck CheckReplica(Varnock::Synchronizer& master, const QString& replicaPath)
{
    // Damage is judged first, so a cut-short file is not reported as a whole file of another set.
    if (IsDamagedDatabase(replicaPath))
        return ReplicaCheck::Damaged;
    return IsMemberOfSet(master, replicaPath) ? ReplicaCheck::Member : ReplicaCheck::NotMember;
}

QString DamagedReplicaText(const QString& replicaPath)
{
    return QStringLiteral("The replica file %1 is damaged (cut short or not a database); nothing was exchanged.")
        .arg(QDir::toNativeSeparators(replicaPath));
}

QString ReplicaRefusal(ReplicaCheck check, const QString& replicaPath)
{
    if (check == ReplicaCheck::Member)
        return QString();
    // Not read at all: something planted where SQLite keeps its journal is named, not taken for a foreign file.
    if (const QString side = DatabaseSideFileProblem(replicaPath); !side.isEmpty())
        return side + QStringLiteral("\nData synchronization was not performed.");
    // Damaged and not-member files each get their own text.
    return check == ReplicaCheck::Damaged ? DamagedReplicaText(replicaPath) : kNotMemberOfSet;
}

bool ReplicaAccepted(ReplicaCheck check, const QString& replicaPath)
{
    const QString refusal = ReplicaRefusal(check, replicaPath);
    if (refusal.isEmpty())
        return true;
    MsgBox(refusal, MsgButtons::Ok, MsgIcon::Warning);
    return false;
}

QString FieldFailureFile(const std::exception& error, const QString& file)
{
    // The file the error itself names wins: of a replica and its source, only the library knows which one
    // met the full disk.
    if (const auto* e = dynamic_cast<const Varnock::SynchronizerError*>(&error); e && !e->file().isEmpty())
        return e->file();
    if (const auto* k = dynamic_cast<const KrvError*>(&error); k && !k->file().isEmpty())
        return k->file();
    return file;
}

QString FieldFailureReason(const std::exception& error, const QString& file)
{
    QString text;
    const QString concerned = FieldFailureFile(error, file);
    if (const auto* e = dynamic_cast<const Varnock::SynchronizerError*>(&error)) {
        // The synchronizer's description is the text scanned for an engine or system code below.
        text = e->description();
    } else {
        // For other errors, a reason FailureReason already knows wins outright.
        if (const QString reason = FailureReason(error); !reason.isEmpty())
            return reason;
        // The synchronizer's words handed on (the rights kept at the master); a database error has its code.
        if (const auto* k = dynamic_cast<const KrvError*>(&error); k && !dynamic_cast<const DbError*>(k))
            text = k->description();
    }
    // The synchronizer hands on the engine's or the system's words; the message says them plainly.
    if (const long code = SqliteCodeInText(text))
        return SqliteErrorReason(code, text, concerned);
    if (const int system = SystemErrorInText(text))
        return SystemErrorReason(system, concerned);
    // The synchronizer's own sentence, where nothing plainer is known: a failure is never told without a cause.
    if (dynamic_cast<const Varnock::SynchronizerError*>(&error))
        return text;
    // A non-synchronizer error with no recognisable code gives "", and the caller shows no reason
    // line.
    return QString();
}

void LogFieldError(const QString& message, const QString& source, const std::exception& error, const QString& file)
{
    // An empty message stays empty; otherwise the reason is added on its own line.
    const QString shown = message.isEmpty() ? message : WithReason(message, FieldFailureReason(error, file));
    // Synchronizer errors are logged with their own number and description rather than through the
    // generic std::exception path.
    if (const auto* e = dynamic_cast<const Varnock::SynchronizerError*>(&error))
        LogError(shown, source, long(e->number()), e->description());
    else
        LogError(shown, source, error);
}

void KeepRightsAtMaster(const QString& master)
{
    QString why;
    // why receives the library's words, which become the error's text.
    if (!Varnock::SetMasterOnlyTables(master, kMasterOnlyTables, &why)) {
        // It writes the master's file: its disk, not the replica's, is the one a failure concerns.
        KrvError error(ErrNo::PermissionDenied, why);
        error.setFile(master);
        throw error;
    }
}

void StartSynchronizer(Varnock::Synchronizer& synch, const QString& source)
{
    // Setting running again on a started synchronizer is skipped.
    if (synch.Running())
        return;
    try {
        synch.setRunning(true);
    } catch (const Varnock::SynchronizerError& e) {
        // An error that left the synchronizer stopped goes on to the caller; one thrown after it
        // started is only logged.
        if (!synch.Running())
            throw;
        AppendErrorLog(e.description(), source, e.number(), e.description());
    }
}

QStringList TunnelPictures(const Connection& conn, qint32 tunnelId)
{
    // Working and posted rows are both read; the middle column is "sketch" when FieldSketch is
    // nonzero, "photo" otherwise, and "video" for clips. Both placeholders take the same tunnel.
    const RowSet rs = conn.query(QStringLiteral(
        "SELECT i.InspectionYear, CASE WHEN m.FieldSketch <> 0 THEN 'sketch' ELSE 'photo' END, CAST(m.ImagePath AS TEXT) "
        "FROM InspectionPeriod i JOIN (SELECT InspectionID, FieldSketch, ImagePath FROM ImagePaths UNION ALL "
        "SELECT InspectionID, FieldSketch, ImagePath FROM ImagePathsPosted) m ON m.InspectionID = i.InspectionID "
        "WHERE i.TunnelID = ? UNION ALL "
        "SELECT i.InspectionYear, 'video', CAST(v.VideoFile AS TEXT) FROM InspectionPeriod i JOIN (SELECT InspectionID, "
        "VideoFile FROM Videos UNION ALL SELECT InspectionID, VideoFile FROM VideosPosted) v "
        "ON v.InspectionID = i.InspectionID WHERE i.TunnelID = ?"),
        {tunnelId, tunnelId});
    QStringList out;
    for (int i = 0; i < rs.count(); ++i) {
        // A field's file may hold any text as a year: only a number names a year folder.
        bool number = false;
        const int year = rs.value(i, 0).toInt(&number);
        const QString name = rs.value(i, 2).toString();
        if (number && IsPlainFileName(name))
            out << QString::number(year) + QLatin1Char('/') + rs.value(i, 1).toString() + QLatin1Char('/') + name;
    }
    // A name held in both the working and the posted table is listed once.
    out.removeDuplicates();
    return out;
}

bool RegularFileBelow(const QString& root, const QString& rel)
{
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty or all-slash rel names nothing.
    if (parts.isEmpty())
        return false;
    // Only root itself is opened by its path; every part below it is opened relative to its
    // parent.
    int dir = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The loop opens every part but the last and stops at the first folder that fails to open;
    // each parent is closed once its child is open.
    for (int i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, QFile::encodeName(parts[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0)
        return false;
    struct stat st {};
    // The last part is looked at without following a link: a link or a folder there gives false.
    // For "T/2019/photo/a.jpg", T, 2019 and photo are opened and a.jpg is checked.
    const bool regular = ::fstatat(dir, QFile::encodeName(parts.last()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(st.st_mode);
    ::close(dir);
    return regular;
}
