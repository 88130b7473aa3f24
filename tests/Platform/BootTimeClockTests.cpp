#include "Platform/SystemClock.h"
#include "Platform/linux/BootTimeClock.h"

#include <gtest/gtest.h>

// The boot-time clock counts at least what the steady clock counts (it also counts
// suspends) and never goes back.
TEST(BootTimeClock, CountsFromBootAndNeverGoesBack)
{
    const BootTimeClock& clock = BootTimeClock::shared();
    const double first = clock.uptime();
    EXPECT_GE(first + 0.001, SystemClock::shared().uptime());
    double last = first;
    for (int i = 0; i < 1000; ++i) {
        const double now = clock.uptime();
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_LT(std::abs(clock.now().secsTo(QDateTime::currentDateTimeUtc())), 2);
}
