#pragma once

#include "Platform/Workspace.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QSocketNotifier;
class X11Connection;

// The frontmost application on X11: the window manager's active window
// (`_NET_ACTIVE_WINDOW` on the root window), or the window with the input focus when
// no window manager names one. From the window, or the nearest ancestor that has
// them: the process (`_NET_WM_PID`) and the identifier, the desktop-file id when the
// window names one (`_GTK_APPLICATION_ID`, `_KDE_NET_WM_DESKTOP_FILE`), else the
// WM_CLASS class, else the executable's name. The name shown is the WM_CLASS class,
// else the executable's name.
//
// Under a window manager the answer is kept ready by the thread "workspace watch" on a
// connection of its own, which reads the application again whenever `_NET_ACTIVE_WINDOW`
// or one of the active window's naming properties changes; asking costs no round trip.
// Without a window manager (nothing announces a focus change) every call reads the
// focus window on the caller's connection, as at the very start before the first answer.
//
// The running applications are the window manager's client list (`_NET_CLIENT_LIST`);
// activation is the EWMH request to the window manager (`_NET_ACTIVE_WINDOW`, sent as a
// pager would, which focus-stealing prevention lets through). Without a window manager
// (no client list on the root, as on a bare Xvfb) they are the root's mapped top-level
// windows, bottom to top, and activation raises the window and sets the input focus on
// it directly. The activation notices
// follow changes of the root window's `_NET_ACTIVE_WINDOW`, read from a connection of
// their own.
class X11Workspace final : public Workspace {
public:
    explicit X11Workspace(QByteArray displayName = {});
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    QList<RunningApplication> runningApplications() override;
    bool activate(const RunningApplication& application) override;
    void setActivationHandler(ActivationHandler handler) override;

    // The executable's file name of a process, from /proc; empty when unknown.
    static QString executableName(qint64 processID);

    // What the window manager's active window names: `known` false when no window
    // manager names one (the caller reads the focus instead).
    struct Reading {
        bool known = false;
        std::optional<RunningApplication> app;
    };

private:
    class Watcher;

    X11Connection* connection();
    void readActivationEvents();

    QByteArray m_displayName;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<Watcher> m_watcher;
    ActivationHandler m_activationHandler;
    std::unique_ptr<X11Connection> m_events;
    std::unique_ptr<QSocketNotifier> m_eventNotifier;
    unsigned long m_lastActiveWindow = 0;
};
