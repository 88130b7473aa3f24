#pragma once

#include "Platform/RunningApplication.h"

#include <optional>

// The desktop's applications as the engine needs them. Main thread only.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The application whose window is active now; absent when none can be told.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;

    // Its process id.
    std::optional<qint64> frontmostProcessID()
    {
        const auto app = frontmostApplication();
        if (!app || app->processID <= 0)
            return std::nullopt;
        return app->processID;
    }
};
