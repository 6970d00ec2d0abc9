#pragma once
// Whom a message in a drop box is for, where its answer goes, and how one that cannot be applied is told. A message
// is for a replica this synchronizer manages of its set, never the sender's own. An answer goes only to the drop box a
// direct exchange told for the sender, and only where the request names that box as where its sender looks now, never
// to another folder a message names: a request from the field is untrusted. An answer is applied only as coming from
// the replica its request was sent to. A message that cannot be applied stays in the box and is told: in the log once,
// and as a failed row in the history of the replica it is for.
#include "indirectsend.h"

namespace Varnock::Store::Indirect {

// The managed replica a message is for: of its set, and not the sender's own replica. Where this synchronizer
// manages more than one of the set, an answer is for the one that sent its request, and a request for the one its
// sender named (copy: the message's checked copy); else the first of the set. Empty where none is at hand: then away
// lists the managed files that cannot be read now (one of them may be the one meant, as a stick not plugged in).
QString localFor(const Message& m, const QStringList& managed, const QString& copy = QString(),
                 QStringList* away = nullptr);

bool forThisSynchronizer(const Message& m, const QString& synchronizer);

// Lines written to the log once however often looks meet their cause: what the log already holds is read once per
// look, its last few megabytes (a line older than that may be written again). Read without following a link.
class LogOnce {
public:
    void setFile(const QString& file) { m_file = file; }
    void write(const QString& text)
    {
        if (m_file.isEmpty())
            return;
        const QByteArray line = text.toUtf8();
        if (!m_read) {
            m_read = true;
            m_seen = tail();
        }
        if (m_seen.contains(line))
            return;
        appendToLog(m_file, text);
        m_seen += line;
    }

private:
    QByteArray tail() const
    {
        constexpr qint64 kTail = 8 << 20;
        QFile f;
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            return {};
        }
        if (f.size() > kTail && !f.seek(f.size() - kTail))
            return {};
        return f.read(kTail);
    }

    QString m_file;
    QByteArray m_seen;
    bool m_read = false;
};

// A message refused by its check: recorded as a failed exchange in the history of the replica it is for (as far as
// its own row can still be read from copy, what its check read of it; else, by its name, of the replica that asked
// for an answer, or of every managed replica for a request), and logged. Nothing of it is applied; it stays in the
// drop box, so a copy made whole again is applied later. False, and nothing recorded, when it is readably another
// synchronizer's.
bool refuse(const QString& file, const QString& copy, const Checked& checked, const QString& synchronizer,
            const QStringList& managed, LogOnce& log, QString* text);

// A request left in the drop box unapplied: a failed row in the replica's history and a line in the log, once
// (a later look that meets it again finds the row and says nothing more).
void tellRefusedOnce(const QString& path, const Message& m, int code, const QString& text, const QString& logFile);

// A request addressed to a synchronizer that no longer manages the replica it was for (the computer was set up again
// and got a new synchronizer): the sender's file names the replica that synchronizer managed, and this synchronizer
// manages that replica now. It is not this synchronizer's to apply, so it stays; it is told in the log once, and the
// replica's history keeps a row that says why. copy: the checked copy of the message. What is told, for the host at
// every look; empty where the message is simply another synchronizer's.
QString tellFormerSynchronizer(const QString& file, const QString& copy, const Message& m, const QString& synchronizer,
                               const QStringList& managed, const QString& logFile);

// The drop box an answer to request m for the replica local goes to: the one local already knows for the sender's
// synchronizer (told by a direct exchange), never a folder named only by the message; a request from the field is
// untrusted. Empty when the request names no box of its sender, or none is known here: then the request is not
// applied, it stays in the drop box, and it is told (in the log once, in the replica's history, and in text).
QString answerBox(const QString& file, const Message& m, const QString& local, const QString& logFile, QString* text,
                  int* code);

// What a look does with an answer: applies it, refuses it (told, left in the box), or clears it from the box.
enum class Answered { Take, Refuse, Clear };

// Whether answer m comes from the replica its request (listed in local's history) was sent to: the member the
// request's row names, or, where it names none, a member local knows as managed by the answer's synchronizer. A
// message any party may write in another's name is never applied as that one's answer, nor is an answer to a
// request that never reached its box, nor a bare acknowledgement of a request that asked for changes back (only the
// partner's snapshot answers that). Such a message is told once (log, a failed row under the answer's own id) and
// why goes to text. An answer to an exchange no managed file lists (its file put back from a copy older than the
// request) has nothing to go to here: it is cleared from the box (the partner's changes come with the next
// exchange), and why goes to text, for the log.
Answered fromTheAddressee(const QString& file, const QString& copy, const Message& m, const QString& local,
                          const QString& logFile, QString* text);

// Whether a request's exchange listed in the history took its changes in already: completed, applied and waiting for
// its answer to be written, or applied with its answer not written.
bool takenIn(const Exchange& done);

// Why a message for this synchronizer waits: the replica it is for is managed here but not at hand, or no replica of
// its set is managed here.
QString notAtHand(const QString& file, const Message& m, const QStringList& away);

}  // namespace Varnock::Store::Indirect
