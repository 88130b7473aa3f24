#pragma once

#include <QString>

#include <functional>

// Keeps the computer from idle sleep while long work runs; the display may still blank.
//
// Main thread only. `begin` never waits: the hold is asked for in the background, and
// where the desktop offers no way to hold (no portal, no logind) the work simply runs
// without one, which is logged. Each hold is independent of the others.
class SleepInhibitor {
public:
    // Lets go of exactly the hold it came with; calls after the first do nothing.
    using Release = std::function<void()>;

    virtual ~SleepInhibitor() = default;

    // Holds off idle sleep, telling the desktop `reason`.
    virtual Release begin(const QString& reason) = 0;
};
