/*
 * Gathers helpers shared across the synchronizer: a per-thread debug switch with assertion
 * reporting through a replaceable handler, file and module path lookups, GUID conversion between a
 * 16-byte Guid and braced hex text, and text helpers for tokens, message placeholders and
 * single-byte codes. Loading a module only resolves a file path and hands out an integer handle,
 * kept in a process-wide table until FreeModule removes it. parseGuid, GuidToString and NewGuid
 * share one byte layout, so text and bytes convert back and forth unchanged. Assertions are
 * reported only while a tracer is attached or the calling thread's switch is on.
 */
#include "utilities.h"
#include "registry.h"
#include "resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <QMap>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <vector>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Varnock {

namespace {
// Each thread has its own switch, starting off, so setting it affects assertions on that thread
// only.
thread_local bool tShowAFs = false;

AssertHandler& assertHandlerSlot()
{
    static AssertHandler handler;
    return handler;
}

// Reads the TracerPid line of the process status file. A nonzero pid means a tracer is attached.
// An unreadable file or a missing line counts as not attached.
bool debuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toInt() != 0;
    }
    return false;
}

struct ModuleTable {
    QMap<std::intptr_t, QString> paths;
    // Handles start at 1 and only grow, so 0 can mean failure and freed handles are never handed
    // out again.
    std::intptr_t next = 1;
};
ModuleTable& modules()
{
    static ModuleTable table;
    return table;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Parses the braced text form strictly; false for anything else.
bool parseGuid(const QString& text, Guid& out)
{
    // The 38 characters are 2 braces, 4 dashes and 32 hex digits split 8-4-4-4-12.
    if (text.size() != 38 || text.front() != QLatin1Char('{') || text.back() != QLatin1Char('}'))
        return false;
    static const int dashes[] = {9, 14, 19, 24};
    for (int d : dashes)
        if (text.at(d) != QLatin1Char('-'))
            return false;
    auto field = [&](int from, int digits, std::uint64_t& value) {
        value = 0;
        for (int i = 0; i < digits; ++i) {
            const int h = hexValue(text.at(from + i));
            if (h < 0) return false;
            value = (value << 4) | std::uint64_t(h);
        }
        return true;
    };
    std::uint64_t d1, d2, d3, d4a, d4b;
    if (!field(1, 8, d1) || !field(10, 4, d2) || !field(15, 4, d3) || !field(20, 4, d4a) || !field(25, 12, d4b))
        return false;
    // The first three fields are stored low byte first and the last two high byte first. For
    // example, d1 0x12345678 gives bytes 78 56 34 12.
    Guid g;
    for (int i = 0; i < 4; ++i) g.bytes[i] = std::uint8_t(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.bytes[4 + i] = std::uint8_t(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.bytes[6 + i] = std::uint8_t(d3 >> (8 * i));
    g.bytes[8] = std::uint8_t(d4a >> 8);
    g.bytes[9] = std::uint8_t(d4a);
    for (int i = 0; i < 6; ++i) g.bytes[10 + i] = std::uint8_t(d4b >> (8 * (5 - i)));
    out = g;
    return true;
}
} // namespace

bool ShowAFsSwitch() { return tShowAFs; }
void SetShowAFsSwitch(bool on) { tShowAFs = on; }

// The status file is read again on every call, so attaching a debugger later takes effect at once.
bool InDebugMode()
{
    return debuggerAttached() || tShowAFs;
}

void SetAssertHandler(AssertHandler handler)
{
    assertHandlerSlot() = std::move(handler);
}

int AssertMessage(const QString& text)
{
    // Outside debug mode, 0 is returned and nothing is printed.
    if (!InDebugMode())
        return 0;
    std::fprintf(stderr, "%s\r\n", text.toLocal8Bit().constData());
    const QString title = QStringLiteral("OSW Synchronizer ASSERTION FAILURE");
    if (auto& handler = assertHandlerSlot())
        return handler(title, text);
    // Without an installed handler the caller is told to retry, so DebugAssert returns without
    // aborting.
    return AssertRetry;
}

void DebugAssert(bool condition, const QString& message)
{
    if (condition || !InDebugMode())
        return;
    std::fputs("\a", stderr);
    const QString text = QStringLiteral("Assertion failed: ") + message;
    // Only a Cancel answer from the handler ends the process. Any other answer continues after the
    // failed check.
    if (AssertMessage(text) == AssertCancel) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::abort();
    }
}

bool FileExistsByLength(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).isFile();
}

// Nothing is loaded. A name containing a slash or backslash must be an existing file, while a bare
// name is searched in the executable path first and then relative to the working directory.
std::intptr_t LoadLibraryAW(const QString& path)
{
    if (path.isEmpty())
        return 0;
    QString found;
    if (path.contains(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))) {
        if (QFileInfo(path).isFile())
            found = QFileInfo(path).absoluteFilePath();
    } else {
        found = QStandardPaths::findExecutable(path);
        if (found.isEmpty() && QFileInfo(path).isFile())
            found = QFileInfo(path).absoluteFilePath();
    }
    if (found.isEmpty())
        return 0;
    auto& table = modules();
    const std::intptr_t handle = table.next++;
    table.paths.insert(handle, found);
    return handle;
}

// An unknown or freed handle gives an empty string, and FreeModule ignores it.
QString GetModulePath(std::intptr_t module)
{
    return modules().paths.value(module);
}

void FreeModule(std::intptr_t module)
{
    modules().paths.remove(module);
}

// The address of this function locates the binary that contains it, so the result is that binary's
// folder, or empty when the lookup fails.
QString LibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return QString();
}

std::int32_t GetPlatformId()
{
    return 2;   // the NT family: wide text everywhere
}

bool IsWinNT()
{
    // GetPlatformId always returns 2, so this is always true.
    return (GetPlatformId() & 2) != 0;
}

bool IsGuidString(const QString& text)
{
    if (text.isEmpty())
        return false;
    Guid g;
    return parseGuid(text, g);
}

// Also accepts the same form wrapped as "{guid {...}}". Text that does not parse gives a default
// Guid{}.
Guid GuidFromString(const QString& text)
{
    QString t = text;
    const QString prefix = QStringLiteral("{guid ");
    if (t.startsWith(prefix, Qt::CaseInsensitive) && t.endsWith(QLatin1Char('}')))
        t = t.mid(prefix.size(), t.size() - prefix.size() - 1);
    Guid g;
    if (!parseGuid(t, g))
        return Guid{};
    return g;
}

QString GuidToString(const Guid& g)
{
    // Reverses parseGuid: the first three fields are rebuilt low byte first, and bytes 8 to 15 are
    // printed in order as uppercase hex.
    const auto& b = g.bytes;
    auto hex = [](std::uint64_t v, int digits) {
        return QString::number(v, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
    };
    const std::uint32_t d1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                             std::uint32_t(b[3]) << 24;
    const std::uint16_t d2 = std::uint16_t(b[4] | b[5] << 8);
    const std::uint16_t d3 = std::uint16_t(b[6] | b[7] << 8);
    QString tail;
    for (int i = 10; i < 16; ++i) tail += hex(b[i], 2);
    return QStringLiteral("{%1-%2-%3-%4%5-%6}")
        .arg(hex(d1, 8), hex(d2, 4), hex(d3, 4), hex(b[8], 2), hex(b[9], 2), tail);
}

bool GuidsEqual(const Guid& a, const Guid& b)
{
    return a == b;
}

bool GuidStringsEqual(const QString& a, const QString& b)
{
    // Two identical strings that are not valid GUIDs still compare unequal.
    if (!IsGuidString(a) || !IsGuidString(b))
        return false;
    return GuidFromString(a) == GuidFromString(b);
}

Guid NewGuid()
{
    const QUuid u = QUuid::createUuid();
    if (u.isNull())
        return Guid{};
    Guid g;
    // QUuid's fields are laid out as parseGuid does, so GuidToString prints the same text as the
    // QUuid.
    for (int i = 0; i < 4; ++i) g.bytes[i] = std::uint8_t(u.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.bytes[4 + i] = std::uint8_t(u.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.bytes[6 + i] = std::uint8_t(u.data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) g.bytes[8 + i] = u.data4[i];
    return g;
}

Guid EmptyGuid()
{
    return Guid{};
}

QString EmptyGuidString()
{
    return GuidToString(EmptyGuid());
}

// Only the first colon and the last slash or dot split the path: "C:\d\f.tar.gz" gives "C:",
// "\d\", "f.tar" and ".gz". An output whose separator is missing is left as passed in, except
// fileName, which is always set.
void SplitPath(const QString& path, QString& drive, QString& folder, QString& fileName, QString& extension)
{
    QString rest = path;
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        drive = rest.left(colon + 1);
        rest = rest.mid(colon + 1);
    }
    for (int i = rest.size() - 1; i >= 0; --i) {
        if (rest.at(i) == QLatin1Char('/') || rest.at(i) == QLatin1Char('\\')) {
            folder = rest.left(i + 1);
            rest = rest.mid(i + 1);
            break;
        }
    }
    const int dot = rest.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        extension = rest.mid(dot);
        rest = rest.left(dot);
    }
    fileName = rest;
}

QString TrimAtNull(const QString& text, bool widen)
{
    // With widen, the terminator is two NUL characters, matching what WidenText makes of a single
    // NUL.
    const QString nul = widen ? WidenText(QString(QChar(0))) : QString(QChar(0));
    const int at = text.indexOf(nul);
    if (at < 0)
        return text;
    return text.left(at);
}

QString NextToken(QString& text, const QString& delimiter, const QString& quote)
{
    // A quote that comes before the delimiter hides delimiters up to its closing quote. For
    // example, "a|b"|c with delimiter | and quote " returns a|b without its quotes and leaves c in
    // text.
    const int q = quote.isEmpty() ? -1 : text.indexOf(quote, 0, Qt::CaseInsensitive);
    int d = text.indexOf(delimiter, 0, Qt::CaseInsensitive);
    if (q >= 0 && (d < 0 || q < d)) {
        const int closing = text.indexOf(quote, q + quote.size(), Qt::CaseInsensitive);
        d = text.indexOf(delimiter, closing < 0 ? 0 : closing + quote.size(), Qt::CaseInsensitive);
    }
    QString token;
    if (d >= 0) {
        token = text.left(d);
        text = text.mid(d + delimiter.size());
    } else {
        token = text;
        text.clear();
    }
    if (!quote.isEmpty() && token.size() > 1 && token.startsWith(quote, Qt::CaseInsensitive) &&
        token.endsWith(quote, Qt::CaseInsensitive) && token.size() >= 2 * quote.size())
        token = token.mid(quote.size(), token.size() - 2 * quote.size());
    return token;
}

// Splits each character into its low byte and then its high byte, one character each, so "A"
// becomes "A" followed by NUL.
QString WidenText(const QString& text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out += QChar(ushort(c.unicode() & 0xFF));
        out += QChar(ushort(c.unicode() >> 8));
    }
    return out;
}

QString FormatResString(std::int32_t id, const QStringList& inserts)
{
    QString message = ResString(id);
    QString joined = inserts.join(QLatin1Char('|'));
    // Placeholders |1, |2 and so on take the inserts in order. For example, "Copy |1 to |2" with x
    // and y gives "Copy x to y". The loop stops at the first number that is missing, so
    // placeholders after a gap stay as they are.
    for (int i = 1;; ++i) {
        const QString placeholder = QLatin1Char('|') + QString::number(i);
        const int at = message.indexOf(placeholder, 0, Qt::CaseInsensitive);
        if (at < 0)
            break;
        const QString value = joined == QLatin1String("|")
                                  ? joined
                                  : NextToken(joined, QStringLiteral("|"), QStringLiteral("\""));
        message.replace(at, placeholder.size(), value);
    }
    return message;
}

std::uint8_t AnsiCode(QChar c)
{
    const ushort u = c.unicode();
    // Code points below 0x80 and from 0xA0 to 0xFF map to themselves, and the table covers the
    // 0x80 to 0x9F range.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return std::uint8_t(u);
    // Windows-1252 places these in 0x80..0x9F.
    static const ushort high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int i = 0; i < 32; ++i)
        if (high[i] && high[i] == u)
            return std::uint8_t(0x80 + i);
    // Any character with no single-byte code becomes '?'.
    return '?';
}

QByteArray ToAnsi(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out += char(AnsiCode(c));
    return out;
}

// lowerBound is the 1-based character that goes to byte 0. Bytes with no matching character are
// set to 0, so "ab" into 3 bytes from 1 gives 'a', 'b', 0.
void StToRgbyt(const QString& st, QByteArray& rgbyt, int lowerBound)
{
    for (int k = 0; k < rgbyt.size(); ++k) {
        const int position = lowerBound + k;   // 1 = the first character
        rgbyt[k] = (position >= 1 && position <= st.size()) ? char(AnsiCode(st.at(position - 1))) : char(0);
    }
}

QString GetProgramFilesDir(bool read)
{
    QString dir;
    if (read) {
        // A throwing read is treated like a missing value.
        try {
            dir = ReadMachineText(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                                  QStringLiteral("ProgramFilesDir"));
        } catch (...) {
            dir.clear();
        }
    }
    // When reading is off, or it fails or gives an empty value, the fixed default folder is used.
    if (dir.isEmpty())
        dir = QStringLiteral("C:\\Program Files");
    return dir;
}

} // namespace Varnock
