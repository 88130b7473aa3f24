/*
 * Reads back the crash record text left by the signal handler and turns its numbers and frame
 * lines into names for a report. parse walks the key lines until "frames:", then hands every later
 * non-blank line to parseFrame; signalName and codeName only map numbers to their POSIX names.
 */
#include "Platform/CrashRecord.h"

#include <QFileInfo>

#include <csignal>

std::optional<CrashRecord> CrashRecord::parse(const QByteArray& text)
{
    // A text ending in a newline splits with an empty last line; the frame loop skips blank lines,
    // so that costs nothing.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != firstLine)
        return std::nullopt;

    CrashRecord record;
    bool haveSignal = false;
    bool inFrames = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (inFrames) {
            if (!line.trimmed().isEmpty())
                record.frames.append(parseFrame(line));
            continue;
        }
        if (line == "frames:") {
            inFrames = true;
            continue;
        }
        // A line without '=', or one starting with it, is skipped, as is any unknown key, so extra
        // lines do not spoil the record.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        // ok stays true for the text keys; only a number that does not parse sets it false and
        // rejects the whole record.
        bool ok = true;
        if (key == "name")
            record.name = QString::fromUtf8(value);
        else if (key == "identifier")
            record.identifier = QString::fromUtf8(value);
        else if (key == "version")
            record.version = QString::fromUtf8(value);
        else if (key == "build")
            record.build = QString::fromUtf8(value);
        else if (key == "signal") {
            record.signal = value.toInt(&ok);
            // "signal=0" or a negative number parses but leaves haveSignal false, so parse answers
            // absent at the end.
            haveSignal = ok && record.signal > 0;
        } else if (key == "code")
            record.code = value.toInt(&ok);
        else if (key == "time")
            record.time = value.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    // An empty frame list is accepted: a "frames:" line with nothing after it still gives a
    // record.
    if (!haveSignal || !inFrames)
        return std::nullopt;
    return record;
}

CrashRecord::Frame CrashRecord::parseFrame(const QByteArray& line)
{
    Frame frame;
    // The address in brackets says nothing once the process is gone.
    const qsizetype bracket = line.lastIndexOf('[');
    // For "/usr/lib/libfoo.so(bar+0x1a)[0x5555]" the bracket part is cut, the module becomes
    // "/usr/lib/libfoo.so", the symbol "bar", the offset "+0x1a" and the image "libfoo.so".
    const QByteArray location = (bracket >= 0 ? line.left(bracket) : line).trimmed();
    QByteArray module = location;
    // Without a closing parenthesis the whole location is the module, and symbol and offset stay
    // empty.
    if (location.endsWith(')')) {
        const qsizetype open = location.lastIndexOf('(');
        if (open >= 0) {
            module = location.left(open);
            // The slice drops both the "(" and the closing ")"; with no '+' inside, the whole text
            // is the symbol and the offset stays empty.
            const QByteArray inside = location.mid(open + 1, location.size() - open - 2);
            const qsizetype plus = inside.lastIndexOf('+');
            frame.symbol = QString::fromUtf8(plus >= 0 ? inside.left(plus) : inside);
            if (plus >= 0)
                frame.offset = QString::fromUtf8(inside.mid(plus));
        }
    }
    // Only the module's file name: its folder may be inside the user's home.
    frame.image = QFileInfo(QString::fromUtf8(module)).fileName();
    return frame;
}

QString CrashRecord::signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    case SIGTRAP: return QStringLiteral("SIGTRAP");
    // Any number not listed becomes "SIG" followed by it, so 15 gives "SIG15".
    default: return QStringLiteral("SIG%1").arg(signal);
    }
}

QString CrashRecord::codeName(int signal, int code)
{
    // Codes sent by another process mean the same for every signal.
    switch (code) {
    case SI_USER: return QStringLiteral("SI_USER");
    case SI_KERNEL: return QStringLiteral("SI_KERNEL");
    case SI_QUEUE: return QStringLiteral("SI_QUEUE");
    case SI_TKILL: return QStringLiteral("SI_TKILL");
    default: break;
    }
    struct Named {
        int signal;
        int code;
        const char* name;
    };
    static constexpr Named names[] = {
        { SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR" }, { SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR" },
        { SIGBUS, BUS_ADRALN, "BUS_ADRALN" },    { SIGBUS, BUS_ADRERR, "BUS_ADRERR" },
        { SIGBUS, BUS_OBJERR, "BUS_OBJERR" },    { SIGILL, ILL_ILLOPC, "ILL_ILLOPC" },
        { SIGILL, ILL_ILLOPN, "ILL_ILLOPN" },    { SIGILL, ILL_ILLADR, "ILL_ILLADR" },
        { SIGILL, ILL_ILLTRP, "ILL_ILLTRP" },    { SIGILL, ILL_PRVOPC, "ILL_PRVOPC" },
        { SIGILL, ILL_PRVREG, "ILL_PRVREG" },    { SIGILL, ILL_COPROC, "ILL_COPROC" },
        { SIGILL, ILL_BADSTK, "ILL_BADSTK" },    { SIGFPE, FPE_INTDIV, "FPE_INTDIV" },
        { SIGFPE, FPE_INTOVF, "FPE_INTOVF" },    { SIGFPE, FPE_FLTDIV, "FPE_FLTDIV" },
        { SIGFPE, FPE_FLTOVF, "FPE_FLTOVF" },    { SIGFPE, FPE_FLTUND, "FPE_FLTUND" },
        { SIGFPE, FPE_FLTRES, "FPE_FLTRES" },    { SIGFPE, FPE_FLTINV, "FPE_FLTINV" },
        { SIGFPE, FPE_FLTSUB, "FPE_FLTSUB" },    { SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT" },
        { SIGTRAP, TRAP_TRACE, "TRAP_TRACE" },
    };
    // A linear search over the pairs; a code listed only under another signal, or not at all,
    // gives "UNKNOWN".
    for (const Named& named : names) {
        if (named.signal == signal && named.code == code)
            return QString::fromLatin1(named.name);
    }
    return QStringLiteral("UNKNOWN");
}
