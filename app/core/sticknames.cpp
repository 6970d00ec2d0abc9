/*
 * Decides which names a FAT or exFAT stick cannot hold, turns them into ones it can, and plans the
 * renames of both sides' files. StickRefusal is the single test: StickCanHold, StickName and the
 * tunnel message all build on it, and PlanStickNames uses StickName plus the caller's takeIfFree
 * to choose free names.
 */
#include "sticknames.h"

#include "mediafiles.h"

#include <QMap>

#include <algorithm>

namespace {

const QString kRefused = QStringLiteral("\"*:<>?|\\");

bool refusedCharacter(QChar c)
{
    return c.unicode() < 0x20 || kRefused.contains(c);
}

}  // namespace

QString StickRefusal(const QString& name)
{
    // The first offending character in the name decides the reason, and characters are checked
    // before the ends, so "a?." is refused for its "?".
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            return QStringLiteral("a control character");
        if (kRefused.contains(c))
            return QStringLiteral("the character \"%1\"").arg(c);
    }
    if (name.endsWith(QLatin1Char('.')))
        return QStringLiteral("a dot at the end of the name");
    if (name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("a blank at the end of the name");
    // An empty name passes, so StickName("") returns "" unchanged.
    return QString();
}

QString StickRefusedCharacters()
{
    QStringList shown;
    for (const QChar c : kRefused)
        shown << QString(c);
    return shown.join(QLatin1Char(' '));
}

QString StickName(const QString& name)
{
    if (StickCanHold(name))
        return name;
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out += !refusedCharacter(c) ? c : c == QLatin1Char(':') ? QLatin1Char('-') : QLatin1Char('_');
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    // A name made only of dots and blanks, such as "...", is chopped to nothing, so it gets "_".
    return out.isEmpty() ? QStringLiteral("_") : out;
}

QString StickTunnelNameRefusal(const QString& name)
{
    const QString what = StickRefusal(name);
    if (what.isEmpty())
        return QString();
    return QStringLiteral("The tunnel name \"%1\" cannot be used: a tunnel's media are kept in a folder of that name, "
                          "and a field stick cannot hold %2 in a folder name.  Please enter a name without any of "
                          "%3 that does not end with a dot or a blank.")
        .arg(name, what, StickRefusedCharacters());
}

QVector<StickRename> PlanStickNames(QStringList office, QStringList replica,
                                    const std::function<bool(const QString&)>& takeIfFree)
{
    const auto nameOf = [](const QString& rel) { return rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1); };
    const auto folderOf = [](const QString& rel) { return rel.left(rel.lastIndexOf(QLatin1Char('/')) + 1); };
    // A name a stick cannot hold, by its folded path: the spellings of each side.
    QMap<QString, std::pair<QStringList, QStringList>> refused;
    // Sorting means that first() is the alphabetically first spelling, so the plan does not depend
    // on the order the caller lists the files in.
    std::sort(office.begin(), office.end());
    std::sort(replica.begin(), replica.end());
    // The key is the case-folded whole path, so "Photo/A?.jpg" on one side and "photo/a?.jpg" on
    // the other fall into one group.
    for (const bool ofOffice : {true, false})
        for (const QString& rel : ofOffice ? office : replica)
            if (!StickCanHold(nameOf(rel)))
                (ofOffice ? refused[rel.toCaseFolded()].first : refused[rel.toCaseFolded()].second) << rel;
    const auto freeName = [&](const QString& rel) {
        const QString base = StickName(nameOf(rel));
        if (const QString candidate = folderOf(rel) + base; takeIfFree(candidate))
            return candidate;
        // The loop ends only when takeIfFree accepts a candidate, so the caller must accept one
        // eventually.
        for (int n = 2;; ++n)
            if (const QString candidate = folderOf(rel) + NumberedFileName(base, n); takeIfFree(candidate))
                return candidate;
    };
    const auto why = [&](const QString& rel) {
        return QStringLiteral("a stick cannot hold %1").arg(StickRefusal(nameOf(rel)));
    };
    QVector<StickRename> out;
    for (const auto& [inOffice, inReplica] : refused) {
        // The spelling both sides hold leads; else the office's.
        const auto both = std::find_if(inOffice.begin(), inOffice.end(), [&](const QString& n) { return inReplica.contains(n); });
        // When both sides hold one spelling, that shared spelling leads; when only the replica has
        // the name, its first spelling leads.
        const QString lead = both != inOffice.end() ? *both : !inOffice.isEmpty() ? inOffice.first() : inReplica.first();
        const QString officeLead = inOffice.contains(lead) ? lead : inOffice.value(0);
        const QString replicaLead = inReplica.contains(lead) ? lead : inReplica.value(0);
        // The lead's new name is asked for once and given to both sides' leads. The replica's
        // entry is marked twin only when the office has a lead too.
        const QString to = freeName(lead);
        if (!officeLead.isEmpty())
            out << StickRename{true, officeLead, to, why(officeLead), false};
        if (!replicaLead.isEmpty())
            out << StickRename{false, replicaLead, to, why(replicaLead), !officeLead.isEmpty()};
        // Every other spelling on either side gets its own free name, so no two files are given
        // the same name.
        for (const bool ofOffice : {true, false})
            for (const QString& rel : ofOffice ? inOffice : inReplica)
                if (rel != (ofOffice ? officeLead : replicaLead))
                    out << StickRename{ofOffice, rel, freeName(rel), why(rel), false};
    }
    return out;
}
