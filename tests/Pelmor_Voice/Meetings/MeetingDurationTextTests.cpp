#include "Pelmor_Voice/MeetingDurationText.h"

#include <gtest/gtest.h>

#include <limits>

TEST(MeetingDurationText, SecondsBecomeMinutesAndSecondsAndHoursFromAnHourOn)
{
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00"},
        {59.9, "00:59"},
        {60, "01:00"},
        {3599, "59:59"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3661, "1:01:01"},
        {36000, "10:00:00"},
        {-5, "00:00"},
        {-0.5, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMeetingDuration(c.seconds).toStdString(), c.text) << "seconds " << c.seconds;
    // Far too large to be a meeting, but still a text and no overflow.
    EXPECT_EQ(formatMeetingDuration(1e300).toStdString(), "277777777:46:40");
}
