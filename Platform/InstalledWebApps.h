#pragma once

#include <QString>

#include <optional>

// Web apps installed from a browser, as the desktop lists them: a browser's app window
// carries the class "crx_<app id>", and the launcher the browser wrote for that app names
// it. Reads files: call off the main thread.
class InstalledWebApps {
public:
    virtual ~InstalledWebApps() = default;

    // The name the launcher of web app `appID` shows; absent when no readable launcher
    // for that app names it, or when `appID` is not a plausible app id.
    virtual std::optional<QString> name(const QString& appID) = 0;
};
