/*
 * Redirects the process's home and XDG folders into one temporary folder, created on the first
 * call, and drives the Qt event loop for polled waits.
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
// It is never deleted here, so its folder stays for the life of the process; being non-null marks
// that prepareProcess already ran.
QTemporaryDir* home = nullptr;

// The last argument 1 overwrites any existing value.
void setEnv(const char* name, const QString& value)
{
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}
} // namespace

namespace TestEnvironment {

void prepareProcess()
{
    if (home)
        return;
    home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/pv-test-home-XXXXXX"));
    const QString root = home->path();
    setEnv("HOME", root);
    setEnv("XDG_CONFIG_HOME", root + QStringLiteral("/.config"));
    setEnv("XDG_DATA_HOME", root + QStringLiteral("/.local/share"));
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/.cache"));
    QDir().mkpath(root + QStringLiteral("/.config"));
    QDir().mkpath(root + QStringLiteral("/.local/share"));
}

QString homeFolder()
{
    return home ? home->path() : QString();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Processes events for up to 10 ms per round, so `done` and the deadline are checked again
        // about that often.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace TestEnvironment
