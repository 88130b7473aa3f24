#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Opens installed applications and links the way the desktop does. Applications are
// named by their desktop-file id without ".desktop" (the application identifier of
// `RunningApplication`).
//
// Both operations answer once the desktop has started the application or handed the
// link on (not when a window shows), on the main thread, which never waits for them;
// failures answer false and are logged, nothing throws. Call from the main thread.
class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;

    // Starts the application, or hands `link` (raw text, passed on unchanged) to it when
    // given. False when no such application is installed or it could not be started.
    virtual QCoro::Task<bool> launch(QString identifier, std::optional<QString> link) = 0;
    // Opens `link` with the desktop's handler for its scheme. False when there is none
    // or it failed.
    virtual QCoro::Task<bool> openLink(QString link) = 0;
};
