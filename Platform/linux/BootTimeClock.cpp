/*
 * Uptime comes from CLOCK_BOOTTIME in seconds with a nanosecond fraction, and dates come from Qt's
 * UTC wall clock; a single instance is shared.
 */
#include "Platform/linux/BootTimeClock.h"

#include <ctime>

double BootTimeClock::uptime() const
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QDateTime BootTimeClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

BootTimeClock& BootTimeClock::shared()
{
    static BootTimeClock clock;
    return clock;
}
