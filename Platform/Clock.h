#pragma once

#include <QDateTime>

// Where engine and service code reads the time. Never read a clock directly:
// take a `Clock` so tests can run minutes of rules in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // Seconds of monotonic uptime; the base of every engine time.
    virtual double uptime() const = 0;
    // The wall-clock time, in UTC; used only for records and dates.
    virtual QDateTime now() const = 0;
};
