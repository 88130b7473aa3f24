#include "Pelmor_Voice/MeetingDurationText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

QString formatMeetingDuration(double seconds)
{
    // Bounded before the conversion: a huge or non-finite value must not overflow it.
    constexpr double largest = 1e12;
    const double bounded = std::isfinite(seconds) ? std::min(seconds, largest) : 0.0;
    const std::int64_t whole = std::max<std::int64_t>(0, std::int64_t(std::trunc(bounded)));
    const std::int64_t minutes = whole / 60 % 60;
    const std::int64_t secondsInMinute = whole % 60;
    if (whole >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secondsInMinute, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsInMinute, 2, 10, QLatin1Char('0'));
}
