// The microphone meter's bar heights and brightness.
#include "Pelmor_Voice/LevelBars.h"

#include <gtest/gtest.h>

// barHeight takes the bar index, the level and the meter height; heights scale linearly with the
// level, so half the level gives half of each full-level height, and bar 20 at full level reaches
// 55.7 of 56.
TEST(LevelBars, BarHeightsFollowTheWaveTimesTheLevel)
{
    const double fullLevel[] = { 19.6, 43.0, 55.5, 51.0, 31.8, 32.4 };
    for (int index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        EXPECT_NEAR(LevelBars::barHeight(index, 1.0, 56), fullLevel[index], 0.05);
        EXPECT_NEAR(LevelBars::barHeight(index, 0.5, 56), fullLevel[index] / 2, 0.05);
    }
    EXPECT_NEAR(LevelBars::barHeight(20, 1.0, 56), 55.7, 0.05);
    // At a tenth of the level most bars rest on the minimum.
    const double tenth[] = { 4, 4.3, 5.5, 5.1, 4, 4 };
    // At level 0.1 the wave gives a tenth of the full heights, 1.96, 4.3, 5.55, 5.1, 3.18 and
    // 3.24, and every value under 4 is raised to 4.
    for (int index = 0; index < 6; ++index)
        EXPECT_NEAR(LevelBars::barHeight(index, 0.1, 56), tenth[index], 0.05) << index;
}

TEST(LevelBars, NoBarLeavesTheMeterOrFallsUnderTheMinimum)
{
    double tallest = 0;
    int fullHeight = 0;
    for (int index = 0; index < LevelBars::barCount; ++index) {
        EXPECT_EQ(LevelBars::barHeight(index, 0, 56), 4) << "silence";
        tallest = std::max(tallest, LevelBars::barHeight(index, 1, 56));
        const double loud = LevelBars::barHeight(index, 3, 56);
        EXPECT_LE(loud, 56) << "a level above 1 is capped";
        // Level 3 is capped, and more than 20 bars then sit at exactly the full 56.
        fullHeight += loud == 56;
        // The 4-unit minimum holds even when the meter itself is only 2 tall.
        EXPECT_EQ(LevelBars::barHeight(index, 1, 2), 4) << "a meter under 4 units still draws 4-unit bars";
    }
    EXPECT_LT(tallest, 56) << "at level 1 no bar reaches the full height";
    EXPECT_GT(fullHeight, 20);
}

TEST(LevelBars, BarsBrightenOnlyAboveTheThreshold)
{
    // A level of exactly 0.15 still draws dim bars; brightening needs a level strictly above it.
    EXPECT_EQ(LevelBars::barOpacity(0), 0.3);
    EXPECT_EQ(LevelBars::barOpacity(0.15f), 0.3);
    EXPECT_EQ(LevelBars::barOpacity(0.151f), 1.0);
    EXPECT_EQ(LevelBars::barOpacity(1), 1.0);
}
