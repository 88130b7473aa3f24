// Installs the crash handler, then crashes on purpose in a named function:
//   CrashingApp <folder> segv|abort|fpe
// The crash handler tests run it and read what it leaves behind.
#include "Platform/linux/CrashHandler.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace Pv {
struct Crasher {
    // Exported names, as in the program, so the frames carry them.
    [[gnu::noinline]] static void boom(volatile int* target) { *target = 1; }
    [[gnu::noinline]] static void quit() { std::abort(); }
    [[gnu::noinline]] static int divide(int divisor)
    {
        volatile int kept = divisor; // keeps the division in the program
        return 100 / kept;
    }
};
} // namespace Pv

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: CrashingApp <folder> segv|abort|fpe\n");
        return 2;
    }
    // No core file from a test run.
    const rlimit noCore { 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);

    const bool installed = CrashHandler::install({
        .folder = QString::fromLocal8Bit(argv[1]),
        .name = QStringLiteral("Pelmor Roduv"),
        .identifier = QStringLiteral("ca.pelmorable.pelmor-voice"),
        .version = QStringLiteral("1.2.3"),
        .build = QStringLiteral("45"),
    });
    if (!installed) {
        std::fprintf(stderr, "crash handler not installed\n");
        return 3;
    }
    const char* mode = argv[2];
    if (std::strcmp(mode, "segv") == 0)
        Pv::Crasher::boom(nullptr);
    else if (std::strcmp(mode, "abort") == 0)
        Pv::Crasher::quit();
    else if (std::strcmp(mode, "fpe") == 0)
        return Pv::Crasher::divide(0);
    return 4;
}
