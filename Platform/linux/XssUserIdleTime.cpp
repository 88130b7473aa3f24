/*
 * Reports how long the X user has been idle, in seconds, from the screen-saver extension. The
 * first call opens a private display connection, checks for the extension and allocates the info
 * record, keeping them together in a Connection. A failure at any of these steps sets
 * m_unavailable for good, so every later call returns absent without trying again.
 */
#include "Platform/linux/XssUserIdleTime.h"

#include "Platform/Log.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("platform"));
    return log;
}

} // namespace

struct XssUserIdleTime::Connection {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;

    // Either member may still be null when setup stopped part way, so each is released only if
    // set; the info record is freed before its display is closed.
    ~Connection()
    {
        if (info)
            XFree(info);
        if (display)
            XCloseDisplay(display);
    }
};

XssUserIdleTime::XssUserIdleTime(QByteArray display)
    : m_displayName(std::move(display))
{
}

XssUserIdleTime::~XssUserIdleTime() = default;

std::optional<double> XssUserIdleTime::secondsSinceLastInput()
{
    if (m_unavailable)
        return std::nullopt;
    if (!m_connection) {
        auto connection = std::make_unique<Connection>();
        connection->display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
        int eventBase = 0;
        int errorBase = 0;
        // On failure the half-built connection is dropped at return, and its destructor releases
        // whatever was opened.
        if (!connection->display || !XScreenSaverQueryExtension(connection->display, &eventBase, &errorBase)
            || !(connection->info = XScreenSaverAllocInfo())) {
            // Asked again every half minute: say it once, then stay quiet.
            m_unavailable = true;
            logger().notice("idle_time_unavailable", { { "display", connection->display != nullptr } });
            return std::nullopt;
        }
        m_connection = std::move(connection);
    }
    Display* display = m_connection->display;
    // A failed query returns absent but keeps the connection, so the next call asks again.
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), m_connection->info))
        return std::nullopt;
    // The extension counts milliseconds: 90500 becomes 90.5 seconds.
    return double(m_connection->info->idle) / 1000.0;
}
