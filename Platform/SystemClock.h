#pragma once

#include "Platform/Clock.h"

// The real clock: the steady clock for uptime, the system clock for dates.
class SystemClock final : public Clock {
public:
    double uptime() const override;
    QDateTime now() const override;

    // The process-wide instance.
    static SystemClock& shared();
};
