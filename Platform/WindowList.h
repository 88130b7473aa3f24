#pragma once

#include <QString>

#include <optional>
#include <vector>

// The desktop's top-level application windows, with what a window manager knows of them.
struct WindowInfo {
    quint64 windowID = 0;  // stays the same while the window lives
    qint64 processID = 0;  // the owner's process; 0 when unknown
    QString title;         // empty when it has none
    QString instanceName;  // WM_CLASS instance ("crx_<app id>" for browser web apps)
    QString className;     // WM_CLASS class

    bool operator==(const WindowInfo&) const = default;
};

class WindowList {
public:
    virtual ~WindowList() = default;

    // The windows in stacking or mapping order; nothing when the display cannot be read.
    // Blocks on the display: call off the main thread, always from the same thread.
    virtual std::optional<std::vector<WindowInfo>> windows() = 0;
};
