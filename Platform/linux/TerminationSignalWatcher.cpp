/*
 * Lets the program react on its main thread to SIGTERM, SIGINT and SIGHUP. The constructor claims
 * the process-wide pipe, watches its read end with a QSocketNotifier and then installs the
 * handler, so every byte the handler writes is already watched. readPipe turns each byte back into
 * one terminationRequested emission. The destructor undoes these steps in reverse.
 */
#include "Platform/linux/TerminationSignalWatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

int g_pipe[2] = { -1, -1 };
std::atomic<bool> g_installed { false };
constexpr int watchedSignals[] = { SIGTERM, SIGINT, SIGHUP };

void onSignal(int number)
{
    // write may change errno, and the interrupted code must see its own value again.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The pipe is non-blocking, so a full pipe drops this byte instead of blocking inside the
    // handler.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignalWatcher::TerminationSignalWatcher(QObject* parent)
    : QObject(parent)
{
    // The exchange claims the single slot atomically, so two watchers built at once cannot both
    // succeed.
    if (g_installed.exchange(true))
        throw std::logic_error("only one termination signal watcher may exist");
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Releases the claim so a later attempt may try again.
        g_installed = false;
        throw std::runtime_error("could not create the signal pipe");
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignalWatcher::readPipe);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls interrupted by these signals restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : watchedSignals)
        ::sigaction(number, &action, nullptr);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default handlers come back before the pipe closes, so the handler never writes to a closed
    // descriptor.
    for (const int number : watchedSignals)
        ::sigaction(number, &action, nullptr);
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
}

void TerminationSignalWatcher::readPipe()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    // Reads until the non-blocking pipe is empty and read returns -1. Two quick SIGINTs give two
    // emissions.
    while ((count = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t index = 0; index < count; ++index)
            Q_EMIT terminationRequested(int(bytes[index]));
    }
}
