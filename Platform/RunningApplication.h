#pragma once

#include <QString>

#include <optional>

// Another running application, as the workspace reports it.
struct RunningApplication {
    qint64 processID = -1;
    // The application's identifier, the same scheme everywhere: the desktop-file id
    // without its ".desktop" suffix when known ("org.telegram.desktop", "slack"), else
    // the WM_CLASS class, else the executable's name. Compared exactly.
    std::optional<QString> identifier;
    // The name shown to the user.
    std::optional<QString> name;

    bool operator==(const RunningApplication&) const = default;
};
