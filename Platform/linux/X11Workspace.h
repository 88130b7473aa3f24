#pragma once

#include "Platform/Workspace.h"

#include <QByteArray>
#include <QString>

#include <memory>

class X11Connection;

// The frontmost application on X11: the window manager's active window
// (`_NET_ACTIVE_WINDOW` on the root window), or the window with the input focus when
// no window manager names one. From the window, or the nearest ancestor that has
// them: the process (`_NET_WM_PID`) and the identifier, the desktop-file id when the
// window names one (`_GTK_APPLICATION_ID`, `_KDE_NET_WM_DESKTOP_FILE`), else the
// WM_CLASS class, else the executable's name. The name shown is the WM_CLASS class,
// else the executable's name.
class X11Workspace final : public Workspace {
public:
    explicit X11Workspace(QByteArray displayName = {});
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;

    // The executable's file name of a process, from /proc; empty when unknown.
    static QString executableName(qint64 processID);

private:
    X11Connection* connection();

    QByteArray m_displayName;
    std::unique_ptr<X11Connection> m_connection;
};
