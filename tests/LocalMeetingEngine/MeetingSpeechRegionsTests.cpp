#include "LocalMeetingEngine/MeetingSpeechRegions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Region = MeetingSpeechRegions::Region;

SpeakerTurn turn(qint64 speaker, double start, double end)
{
    return SpeakerTurn{speaker, start, end};
}

void expectRegion(const Region& region, double start, double end, std::optional<qint64> speaker)
{
    EXPECT_NEAR(region.startSeconds, start, 1e-9);
    EXPECT_NEAR(region.endSeconds, end, 1e-9);
    EXPECT_EQ(region.speaker, speaker);
}

TEST(MeetingSpeechRegions, ShortTurnsAreDroppedAndRegionsWidened)
{
    const auto regions = MeetingSpeechRegions::merge({turn(0, 0.0, 0.25), turn(0, 1.0, 2.0)}, 10);
    ASSERT_EQ(regions.size(), 1u);
    expectRegion(regions[0], 0.7, 2.3, 0);

    // Exactly 0.3 s passes; a length that is not a number does not.
    EXPECT_EQ(MeetingSpeechRegions::merge({turn(0, 1.0, 1.3)}, 10).size(), 1u);
    EXPECT_TRUE(MeetingSpeechRegions::merge({turn(0, 1.0, std::nan(""))}, 10).empty());
    EXPECT_TRUE(MeetingSpeechRegions::merge({}, 10).empty());
}

TEST(MeetingSpeechRegions, OneSpeakersTurnsJoinWhileTheyFitAWindow)
{
    struct Case {
        std::vector<SpeakerTurn> turns;
        std::vector<std::pair<double, double>> expected;
    };
    const Case cases[] = {
        // A gap of 1.4 s joins in the first pass, one of 1.6 s in the second.
        {{turn(1, 0, 5), turn(1, 6.4, 9)}, {{0, 9.3}}},
        {{turn(1, 0, 5), turn(1, 6.6, 9)}, {{0, 9.3}}},
        // A span of 30 s is too long to join; the midpoint 21 does not limit the margins.
        {{turn(1, 0, 20), turn(1, 22, 30)}, {{0, 20.3}, {21.7, 30.3}}},
        // The first pass has no length limit: one region of 30.4 s.
        {{turn(1, 20.2, 30.1), turn(1, 0, 20)}, {{0, 30.4}}},
    };
    for (const Case& c : cases) {
        const auto regions = MeetingSpeechRegions::merge(c.turns, 60);
        ASSERT_EQ(regions.size(), c.expected.size());
        for (size_t i = 0; i < regions.size(); ++i)
            expectRegion(regions[i], c.expected[i].first, c.expected[i].second, 1);
    }
    // The joined 30.4 s region is then cut in two.
    const std::vector<float> samples(16000 * 60, 0.1f);
    const auto long30 = MeetingSpeechRegions::merge({turn(1, 0, 20), turn(1, 20.2, 30.1)}, 60);
    EXPECT_EQ(MeetingSpeechRegions::split(long30.at(0), samples, 16000).size(), 2u);
}

TEST(MeetingSpeechRegions, AlternatingSpeakersNeverJoinAndMarginsStopAtMidpoints)
{
    std::vector<SpeakerTurn> turns;
    for (int i = 0; i < 10; ++i)
        turns.push_back(turn(i % 2, 2.0 * i + 0.1, 2.0 * i + 1.9)); // 0.2 s apart: midpoints at 2i
    const auto regions = MeetingSpeechRegions::merge(turns, 20);
    ASSERT_EQ(regions.size(), 10u);
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].speaker, qint64(i % 2));
        EXPECT_NEAR(regions[i].startSeconds, 2.0 * double(i), 1e-9);
        EXPECT_NEAR(regions[i].endSeconds, i == 9 ? 20.0 : 2.0 * double(i) + 2, 1e-9);
        if (i > 0) {
            EXPECT_GE(regions[i].startSeconds, regions[i - 1].endSeconds - 1e-9);
        }
    }
    // Overlapping neighbours keep their own edges; the track bounds the margins.
    const auto overlapping = MeetingSpeechRegions::merge({turn(0, 0.1, 5), turn(1, 4, 9.9)}, 10);
    ASSERT_EQ(overlapping.size(), 2u);
    expectRegion(overlapping[0], 0, 5, 0);
    expectRegion(overlapping[1], 4, 10, 1);
}

TEST(MeetingSpeechRegions, RegionsUpTo28SecondsAreNotSplit)
{
    const std::vector<float> samples(16000 * 40, 0.5f);
    EXPECT_EQ(MeetingSpeechRegions::split({2, 30, 3}, samples, 16000), std::vector<Region>({{2, 30, 3}}));
    EXPECT_EQ(MeetingSpeechRegions::split({2, 30.01, 3}, samples, 16000).size(), 2u);
}

TEST(MeetingSpeechRegions, LongRegionsAreCutAtTheQuietestWholeFrame)
{
    std::vector<float> samples(16000 * 80);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * 0.01));
    // Quiet frames: the 40th frame after sample 496,000 (at 35 s) and one in the next window.
    const size_t quiet = 496'000 + 40 * 1600;
    for (size_t i = quiet; i < quiet + 1600; ++i)
        samples[i] = 0.001f;
    const size_t later = 928'800; // 58.05 s
    for (size_t i = later; i < later + 1600; ++i)
        samples[i] = 0;

    const auto pieces = MeetingSpeechRegions::split({10, 70, 2}, samples, 16000);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_DOUBLE_EQ(pieces[0].startSeconds, 10);
    EXPECT_DOUBLE_EQ(pieces[0].endSeconds, double(quiet + 800) / 16000);
    // The next window starts 21 s after the cut (its sample position is truncated).
    EXPECT_NEAR(pieces[1].endSeconds, double(later + 800) / 16000, 2.0 / 16000);
    EXPECT_DOUBLE_EQ(pieces[2].endSeconds, 70);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].speaker, 2);
        if (i > 0) {
            EXPECT_EQ(pieces[i].startSeconds, pieces[i - 1].endSeconds);
        }
    }
}

TEST(MeetingSpeechRegions, EqualEnergiesTakeTheEarliestFrame)
{
    const std::vector<float> silence(16000 * 40, 0.0f);
    const auto pieces = MeetingSpeechRegions::split({0, 35}, silence, 16000);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_DOUBLE_EQ(pieces[0].endSeconds, 21.05);
    EXPECT_EQ(pieces[1], Region({21.05, 35, std::nullopt}));
}

TEST(MeetingSpeechRegions, AClippedWindowCutsAtItsEndOrLeavesTheRegionWhole)
{
    // The samples end 21.05 s in: the window holds no whole frame, the cut falls at its end.
    const std::vector<float> shortTrack(size_t(16000 * 21.05), 0.1f);
    const auto cut = MeetingSpeechRegions::split({0, 30}, shortTrack, 16000);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_DOUBLE_EQ(cut[0].endSeconds, 21.05);
    EXPECT_EQ(cut[1], Region({21.05, 30, std::nullopt}));

    // No samples at all: no cut more than 1 s after the start, so the region stays whole.
    EXPECT_EQ(MeetingSpeechRegions::split({0, 30}, {}, 16000), std::vector<Region>({{0, 30, std::nullopt}}));
    // Frames that are not finite are never chosen.
    std::vector<float> loud(16000 * 40, std::numeric_limits<float>::infinity());
    EXPECT_EQ(MeetingSpeechRegions::split({0, 30}, loud, 16000).front().endSeconds, 28.0);
}

} // namespace
