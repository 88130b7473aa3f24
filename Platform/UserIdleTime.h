#pragma once

#include <optional>

// How long the user has left the keyboard and the pointer alone, as the display server
// counts it. Synthetic input from other programs (XTest) counts as input too.
//
// Main thread; each call asks the display server once (a short local round trip).
class UserIdleTime {
public:
    virtual ~UserIdleTime() = default;

    // Seconds since the last key or pointer input; absent when the display server cannot
    // tell (no X server, or one without the screen-saver extension).
    virtual std::optional<double> secondsSinceLastInput() = 0;
};
