/*
 * Starts openbox as a child process and reports whether it has taken over the display. It decides
 * this by reading the root window's _NET_SUPPORTING_WM_CHECK property over a separate, short-lived
 * Xlib connection. The destructor terminates openbox and kills it if it has not exited within two
 * seconds. displayKeysDown separately counts the keys the X server reports as held down.
 */
#include "WindowManager.h"

#include "ForeignApplication.h"
#include "support/TestEnvironment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

WindowManager::WindowManager()
{
    m_process.setProgram(QStringLiteral("openbox"));
    m_process.setArguments({ QStringLiteral("--sm-disable") });
    // openbox's output is discarded so it does not mix with the test's output.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

WindowManager::~WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool WindowManager::start()
{
    // Returns false before starting anything when openbox is not installed.
    if (!ForeignApplication::isInstalled(QStringLiteral("openbox")))
        return false;
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // Uses the DISPLAY environment variable, the same display openbox manages.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // A window manager announces itself on the root window once it manages the screen.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool managing = TestEnvironment::waitUntil(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            // Asks for one window-typed item; while no window manager has set the property, count
            // stays 0 and the poll goes on.
            const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                                  &type, &format, &count, &left, &data);
            const bool present = status == Success && count == 1;
            // Freed on every poll, since the check can run many times within the 5 s.
            if (data)
                XFree(data);
            return present;
        },
        5000);
    // On a false result openbox may still be running; the destructor stops it.
    XCloseDisplay(display);
    return managing;
}

int displayKeysDown()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    // 32 bytes give 256 bits, one bit per X keycode.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    int down = 0;
    // Each set bit is one key down, e.g. a byte of 0x05 adds 2; with no display the function
    // returns -1 instead.
    for (char byte : keys)
        down += __builtin_popcount(static_cast<unsigned char>(byte));
    return down;
}
