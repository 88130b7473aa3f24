#include "Platform/linux/CrashHandler.h"

#include "Platform/CrashRecord.h"
#include "Platform/PrivateFiles.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int handledSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
constexpr int maxFrames = 128;
// The handler and the kernel's signal trampoline sit on top of every backtrace taken in it.
constexpr int handlerFrames = 2;

// Everything the handler writes besides the numbers, fixed at install.
char g_folder[4096];
char g_name[256];
char g_header[2048];
size_t g_headerLength = 0;
std::atomic<bool> g_installed { false };
std::atomic<bool> g_handling { false };

// Copies `text` into `buffer` with a terminating zero; false when it does not fit.
bool copyInto(char* buffer, size_t size, const QByteArray& text)
{
    if (size_t(text.size()) + 1 > size)
        return false;
    std::memcpy(buffer, text.constData(), size_t(text.size()));
    buffer[text.size()] = '\0';
    return true;
}

// One line of the record: no line feed may split a value.
QByteArray recordValue(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    bytes.replace('\n', ' ');
    bytes.replace('\r', ' ');
    return bytes;
}

// ---- async-signal-safe helpers: no allocation, no locks, no stdio

struct Text {
    char* data;
    size_t size;
    size_t length = 0;

    void append(const char* text)
    {
        while (*text != '\0' && length + 1 < size)
            data[length++] = *text++;
        data[length] = '\0';
    }

    void appendNumber(long long value, int minimumDigits = 1)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0 && count < int(sizeof digits));
        while (count < minimumDigits && count < int(sizeof digits))
            digits[count++] = '0';
        if (negative)
            append("-");
        char reversed[25];
        for (int i = 0; i < count; ++i)
            reversed[i] = digits[count - 1 - i];
        reversed[count] = '\0';
        append(reversed);
    }
};

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= size_t(written);
    }
}

// The UTC calendar date of a day count since 1970 (gmtime is not async-signal-safe).
void civilFromDays(long long days, long long* year, int* month, int* day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shifted = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    *month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

void onCrash(int signal, siginfo_t* info, void*)
{
    // One record per process: a second thread crashing meanwhile waits for the first to
    // end the process.
    if (g_handling.exchange(true)) {
        for (;;)
            ::pause();
    }

    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400, &year, &month, &day);
    const long long secondOfDay = ((seconds % 86400) + 86400) % 86400;

    char path[sizeof g_folder + sizeof g_name + 64];
    Text name { path, sizeof path };
    name.append(g_folder);
    name.append("/");
    name.append(g_name);
    name.append("-");
    name.appendNumber(year, 4);
    name.append("-");
    name.appendNumber(month, 2);
    name.append("-");
    name.appendNumber(day, 2);
    name.append("-");
    name.appendNumber(secondOfDay / 3600, 2);
    name.appendNumber(secondOfDay / 60 % 60, 2);
    name.appendNumber(secondOfDay % 60, 2);
    name.append("-");
    name.appendNumber(::getpid());
    name.append(CrashRecord::suffix);

    const int fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeAll(fd, g_header, g_headerLength);
        char numbers[256];
        Text lines { numbers, sizeof numbers };
        lines.append("signal=");
        lines.appendNumber(signal);
        lines.append("\ncode=");
        lines.appendNumber(info != nullptr ? info->si_code : 0);
        lines.append("\ntime=");
        lines.appendNumber(seconds);
        lines.append("\nframes:\n");
        writeAll(fd, numbers, lines.length);
        void* frames[maxFrames];
        const int count = ::backtrace(frames, maxFrames);
        // Every frame below the crashed one holds a return address, which may already lie
        // in the next function when the call was the caller's last instruction (a call to
        // abort()): name the call instruction itself.
        for (int i = handlerFrames + 1; i < count; ++i)
            frames[i] = static_cast<char*>(frames[i]) - 1;
        if (count > handlerFrames)
            ::backtrace_symbols_fd(frames + handlerFrames, count - handlerFrames, fd);
        ::close(fd);
    }

    // The default action once the handler returns: the process ends as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

} // namespace

bool CrashHandler::install(const Identity& identity)
{
    if (g_installed.load())
        return true;
    if (!PrivateFiles::ensurePrivateFolder(identity.folder))
        return false;
    QByteArray safeName = recordValue(identity.name);
    safeName.replace('/', '_');
    if (safeName.isEmpty())
        safeName = "crash";
    const QByteArray header = QByteArray(CrashRecord::firstLine) + "\nname=" + recordValue(identity.name)
        + "\nidentifier=" + recordValue(identity.identifier) + "\nversion=" + recordValue(identity.version)
        + "\nbuild=" + recordValue(identity.build) + "\n";
    if (!copyInto(g_folder, sizeof g_folder, QFile::encodeName(identity.folder))
        || !copyInto(g_name, sizeof g_name, safeName) || !copyInto(g_header, sizeof g_header, header))
        return false;
    g_headerLength = size_t(header.size());

    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // A stack overflow leaves no room on the thread's own stack for the handler.
    const size_t alternateSize = size_t(SIGSTKSZ) + 64 * 1024;
    stack_t alternate {};
    alternate.ss_sp = std::malloc(alternateSize); // kept for the life of the process
    alternate.ss_size = alternateSize;
    if (alternate.ss_sp != nullptr)
        ::sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A fault inside the handler ends the process instead of re-entering it.
    sigemptyset(&action.sa_mask);
    for (int signal : handledSignals)
        sigaddset(&action.sa_mask, signal);
    bool installed = true;
    for (int signal : handledSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    g_installed.store(installed);
    return installed;
}

bool CrashHandler::isInstalled()
{
    return g_installed.load();
}
