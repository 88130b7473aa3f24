// The speech detector of the microphone check and its meter.
#include "Pelmor_Voice/MicCheckDetector.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Feeds `level` every 0.05 s from `from` on; the time of the first true answer.
std::optional<double> firstHeard(MicCheckDetector& detector, float level, double from, int samples)
{
    // Samples are 0.05 s apart, starting at `from`; nullopt means no sample was heard within
    // `samples` samples.
    for (int i = 0; i < samples; ++i) {
        const double at = from + 0.05 * i;
        if (detector.feedLevel(level, at))
            return at;
    }
    return std::nullopt;
}

} // namespace

TEST(MicCheckDetector, AFreshDetectorHearsSpeechAtThreeThousandths)
{
    MicCheckDetector detector;
    EXPECT_FLOAT_EQ(detector.floor, 0.0002f);
    // A level equal to the threshold counts as speech: it starts the run and marks the last speech
    // at that time, but one sample is not yet enough to answer true.
    EXPECT_FLOAT_EQ(detector.threshold(), 0.003f);
    EXPECT_FALSE(detector.feedLevel(0.003f, 10.0));
    EXPECT_EQ(detector.started, 10.0) << "0.003 counts as speech";
    EXPECT_EQ(detector.lastSpeech, 10.0);
    EXPECT_FLOAT_EQ(detector.floor, 0.0002f) << "speech does not teach the floor";
}

TEST(MicCheckDetector, QuietAtTwoThousandthsIsNeverSpeechAndRaisesTheFloor)
{
    MicCheckDetector detector;
    float previous = detector.floor;
    // Over 2000 quiet samples the floor only climbs, toward 0.002 and never past it.
    for (int i = 0; i < 2000; ++i) {
        EXPECT_FALSE(detector.feedLevel(0.002f, 0.05 * i));
        EXPECT_GE(detector.floor, previous);
        EXPECT_LE(detector.floor, 0.002f);
        previous = detector.floor;
    }
    EXPECT_FALSE(detector.started);
    EXPECT_NEAR(detector.floor, 0.002f, 1e-6f);
    // With the floor at 0.002 the threshold is 0.008, so the 0.005 below stays under it.
    EXPECT_NEAR(detector.threshold(), 0.008f, 1e-5f);
    // After the long quiet, 0.005 is background, not speech.
    EXPECT_FALSE(detector.feedLevel(0.005f, 200.0));
    EXPECT_FALSE(detector.started);
}

TEST(MicCheckDetector, AQuarterSecondOfSpeechIsHeard)
{
    MicCheckDetector detector;
    // Samples of 0.05 from 100 s are heard at 100.25, the sixth sample, when the run first spans a
    // quarter second.
    const std::optional<double> heard = firstHeard(detector, 0.05f, 100.0, 20);
    ASSERT_TRUE(heard);
    EXPECT_DOUBLE_EQ(*heard, 100.25) << "the run counts from its first speech sample; equal counts";
}

TEST(MicCheckDetector, ShortPausesKeepTheRunLongerOnesRestartIt)
{
    // With a 0.10 pause the run goes on and is heard at 0.25 as if there had been no pause; with
    // 0.15 it restarts at 0.25 and is heard a quarter second later, at 0.50.
    struct Case {
        double gap;
        double heardAt;
    };
    // Speech at 0, 0.05 and 0.10, a pause of `gap`, then speech every 0.05 s.
    for (const Case c : { Case { 0.10, 0.25 }, Case { 0.15, 0.50 } }) {
        SCOPED_TRACE(c.gap);
        MicCheckDetector detector;
        EXPECT_FALSE(detector.feedLevel(0.05f, 0.0));
        EXPECT_FALSE(detector.feedLevel(0.05f, 0.05));
        EXPECT_FALSE(detector.feedLevel(0.05f, 0.10));
        const std::optional<double> heard = firstHeard(detector, 0.05f, 0.10 + c.gap, 20);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(*heard, c.heardAt, 1e-9);
    }
}

TEST(MicCheckDetector, AQuietSampleAfterAGapClosesTheRun)
{
    MicCheckDetector detector;
    // Speech at 0, then quiet at 0.10 keeps the run, while quiet at 0.13 closes it, so the run
    // closes once more than 0.10 s has passed since the last speech.
    detector.feedLevel(0.05f, 0.0);
    detector.feedLevel(0.0001f, 0.10);
    EXPECT_TRUE(detector.started) << "0.10 s is still within the run";
    detector.feedLevel(0.0001f, 0.13);
    EXPECT_FALSE(detector.started);
}

TEST(MicCheckDetector, NegativeLevelsCountAsTheSmallestContribution)
{
    MicCheckDetector detector;
    // The floor moves as if the level were 0.0001: 98 percent of the old floor plus 2 percent of
    // that, and the meter shows 0.
    EXPECT_FALSE(detector.feedLevel(-0.5f, 0.0));
    EXPECT_FLOAT_EQ(detector.floor, 0.98f * 0.0002f + 0.02f * 0.0001f);
    EXPECT_FLOAT_EQ(MicCheckDetector::meterLevel(-0.5f), 0.0f);
}

TEST(MicCheckDetector, TheMeterRisesSteeplyAndSaturatesAtOne)
{
    // The meter climbs steeply at first, 0.01 already giving 0.22, and it reaches 1 near 0.2066,
    // holding at 1 for any louder level.
    EXPECT_FLOAT_EQ(MicCheckDetector::meterLevel(0.0f), 0.0f);
    EXPECT_NEAR(MicCheckDetector::meterLevel(0.01f), 0.22f, 1e-6f);
    EXPECT_LT(MicCheckDetector::meterLevel(0.2060f), 1.0f);
    EXPECT_NEAR(MicCheckDetector::meterLevel(0.2066f), 1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(MicCheckDetector::meterLevel(0.2067f), 1.0f);
    EXPECT_FLOAT_EQ(MicCheckDetector::meterLevel(0.9f), 1.0f);
    EXPECT_FLOAT_EQ(MicCheckDetector::meterLevel(4.0f), 1.0f);
}
