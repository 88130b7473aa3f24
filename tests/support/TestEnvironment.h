#pragma once

#include <QString>
#include <functional>

// Process-wide set-up shared by the test executables.
namespace TestEnvironment {

// Gives the process its own HOME and XDG folders under a fresh temporary folder,
// so settings and private files written by tests never reach the real user's.
void prepareProcess();

// The temporary home made by prepareProcess().
QString homeFolder();

// Runs the Qt event loop until `done` answers true or `timeoutMs` passes;
// answers whether `done` became true. For tests against real sockets.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace TestEnvironment
