#pragma once

#include <QString>

// Records a crash of this process: on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP
// it writes a `CrashRecord` ("<name>-<UTC yyyy-MM-dd-HHmmss>-<pid>.pending", 0600, never
// replacing a file) into the given folder, then lets the signal take its default course,
// so the exit status and any core dump stay as they would have been.
//
// Install it first thing in main, on the main thread, once per process (later calls do
// nothing). The handler runs on an alternate signal stack in the main thread, so a stack
// overflow there is still recorded; other threads run it on their own stacks. Inside the
// handler only async-signal-safe calls are made: everything it needs is prepared at
// install, including loading the unwinder.
class CrashHandler {
public:
    CrashHandler() = delete;

    struct Identity {
        QString folder;      // where records go; created 0700 at install
        QString name;        // the display name that starts every record's file name
        QString identifier;
        QString version;
        QString build;
    };

    // False when the folder cannot be made or the handler could not be set (nothing is
    // recorded then); the program runs on either way.
    static bool install(const Identity& identity);

    // Whether install() has succeeded in this process.
    static bool isInstalled();
};
