#include "Platform/linux/X11ServerTime.h"

#include <cmath>
#include <cstdint>

double X11ServerTime::toUptime(unsigned long serverTime, double nowUptime)
{
    if (serverTime == 0 || !std::isfinite(nowUptime) || nowUptime < 0)
        return 0;
    const auto nowMs = std::int64_t(std::llround(nowUptime * 1000.0));
    // The distance back from now, read across the 32-bit wrap.
    const auto behind = std::int32_t(std::uint32_t(nowMs) - std::uint32_t(serverTime));
    const std::int64_t eventMs = nowMs - behind;
    return eventMs > 0 ? double(eventMs) / 1000.0 : 0;
}
