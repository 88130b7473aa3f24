/*
 * Turns delays in seconds into whole nanoseconds; clampedSeconds() returns that same clamped value
 * in seconds.
 */
#include "Platform/Scheduler.h"

#include <cmath>
#include <limits>

std::int64_t Scheduler::clampedNanoseconds(double seconds)
{
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    const double nanoseconds = seconds * 1e9;
    // The comparison is done in double before the cast, because converting an out-of-range double
    // to an integer is undefined.
    if (nanoseconds >= double(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(nanoseconds);
}

double Scheduler::clampedSeconds(double seconds)
{
    return double(clampedNanoseconds(seconds)) / 1e9;
}
