#pragma once

#include "Platform/UserIdleTime.h"

// Idle time the test sets; absent stands for a display server that cannot tell.
class FakeUserIdleTime final : public UserIdleTime {
public:
    std::optional<double> secondsSinceLastInput() override
    {
        ++reads;
        return seconds;
    }

    std::optional<double> seconds = 0.0;
    int reads = 0;
};
