/*
 * Reads the steady clock and the UTC time; one shared instance serves the process.
 */
#include "Platform/SystemClock.h"

#include <chrono>

double SystemClock::uptime() const
{
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceBoot).count();
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

SystemClock& SystemClock::shared()
{
    // Built once, on the first call.
    static SystemClock clock;
    return clock;
}
