#pragma once

#include "Platform/Clock.h"

// A clock whose uptime keeps counting while the machine is suspended (CLOCK_BOOTTIME),
// for deadlines that a suspend must not stretch. Dates are the wall clock's.
class BootTimeClock final : public Clock {
public:
    double uptime() const override;
    QDateTime now() const override;

    static BootTimeClock& shared();
};
