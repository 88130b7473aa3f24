#pragma once

#include "Platform/RunningApplication.h"

#include <QList>

#include <functional>
#include <optional>

// One application becoming the active one.
struct ApplicationActivation {
    RunningApplication application;
    // An ordinary application window: a normal window that the taskbar lists (not a
    // dialog, panel, dock or a window that asks to be left out of the taskbar).
    bool regular = true;
};

// The desktop's applications as the engine needs them. Main thread only.
class Workspace {
public:
    using ActivationHandler = std::function<void(const ApplicationActivation&)>;

    virtual ~Workspace() = default;

    // The application whose window is active now; absent when none can be told.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The applications that have windows on the desktop, each once, oldest window first
    // (without a window manager: the mapped top-level windows, bottom to top).
    virtual QList<RunningApplication> runningApplications() = 0;
    // Asks the window manager to bring the application's most recent window forward
    // (the request goes out at once; the switch follows asynchronously), or without one
    // raises and focuses that window itself. False when the application has no window or
    // the request could not be sent.
    virtual bool activate(const RunningApplication& application) = 0;
    // Called on the main thread each time another window becomes the active one;
    // replaces the previous handler, none stops the notices. Without a window manager
    // nothing is called.
    virtual void setActivationHandler(ActivationHandler handler) = 0;

    // Its process id.
    std::optional<qint64> frontmostProcessID()
    {
        const auto app = frontmostApplication();
        if (!app || app->processID <= 0)
            return std::nullopt;
        return app->processID;
    }
};
