/*
 * Checks the progress value type, the transcription state and the ETA estimator against fixed
 * numbers. MeetingTranscriptionProgress holds what it is given within range.
 * MeetingTranscriptionState compares by kind, by arguments and by the optional detail.
 * TranscriptionETAEstimator turns (completed, total, now) samples into a smoothed rate and
 * remaining time, gated by its two constructor thresholds. The estimator tests call update in time
 * order and compare the results with blends written out by hand.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingTranscriptionState.h"
#include "LocalMeetingEngine/TranscriptionETAEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(MeetingTranscriptionProgress, ConstructorKeepsValuesInRange)
{
    // A NaN shows that non-finite inputs are replaced, not passed through.
    const double nan = std::nan("");
    struct Case {
        double fraction, processed, total;
        std::optional<double> estimate;
        double fractionKept, processedKept, totalKept;
        std::optional<double> estimateKept;
    };
    // Each row gives inputs, then the values expected back. A fraction above 1 is held at 1,
    // negative values and NaN become 0, and an absent estimate stays absent.
    const Case cases[] = {
        {1.2, 5, 10, 3, 1, 5, 10, 3},
        {-0.5, -1, -2, -3, 0, 0, 0, 0},
        {nan, nan, nan, nan, 0, 0, 0, 0},
        {0.5, 1, 2, std::nullopt, 0.5, 1, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        const MeetingTranscriptionProgress progress(c.fraction, c.processed, c.total, c.estimate);
        EXPECT_EQ(progress.fraction(), c.fractionKept);
        EXPECT_EQ(progress.processedAudioSeconds(), c.processedKept);
        EXPECT_EQ(progress.totalAudioSeconds(), c.totalKept);
        EXPECT_EQ(progress.estimatedRemainingSeconds(), c.estimateKept);
    }
}

// The cases expect "almost done" from a fraction of 0.94 up. Below that it needs an estimate under
// 8 s: 7.9 counts, 8.0 does not, and no estimate never does.
TEST(MeetingTranscriptionProgress, AlmostDone)
{
    EXPECT_TRUE(MeetingTranscriptionProgress(0.95, 0, 0, std::nullopt).isAlmostDone());
    EXPECT_TRUE(MeetingTranscriptionProgress(0.94, 0, 0, std::nullopt).isAlmostDone());
    EXPECT_TRUE(MeetingTranscriptionProgress(0.5, 0, 0, 7.9).isAlmostDone());
    EXPECT_FALSE(MeetingTranscriptionProgress(0.5, 0, 0, 8.0).isAlmostDone());
    EXPECT_FALSE(MeetingTranscriptionProgress(0.5, 0, 0, std::nullopt).isAlmostDone());
}

// Equality weighs every argument and the optional detail: the same fraction with and without
// detail differs, and so do two kinds built from the same number.
TEST(MeetingTranscriptionState, Equality)
{
    const MeetingTranscriptionProgress detail(0.5, 1, 2, 3);
    EXPECT_EQ(MeetingTranscriptionState::running(0.5, 2, detail), MeetingTranscriptionState::running(0.5, 2, detail));
    EXPECT_NE(MeetingTranscriptionState::running(0.5, 2, detail), MeetingTranscriptionState::running(0.5, 2));
    EXPECT_NE(MeetingTranscriptionState::running(0.5, 2), MeetingTranscriptionState::running(0.5, 3));
    EXPECT_NE(MeetingTranscriptionState::failed(1), MeetingTranscriptionState::waitingForModel(1));
    EXPECT_EQ(MeetingTranscriptionState::idle(), MeetingTranscriptionState());
}

// A zero or NaN total gives no estimate and changes no stored field, which the copy and operator==
// confirm.
TEST(TranscriptionETAEstimator, NoTotalChangesNothing)
{
    TranscriptionETAEstimator estimator(1.5, 0.03);
    estimator.start(3);
    const TranscriptionETAEstimator before = estimator;
    EXPECT_FALSE(estimator.update(5, 0, 10));
    EXPECT_FALSE(estimator.update(5, std::nan(""), 10));
    EXPECT_EQ(estimator, before);
}

// Work beyond the total answers 0 at once and stores it as the smoothed ETA, without setting a
// start time.
TEST(TranscriptionETAEstimator, WorkBeyondTheTotalIsFinished)
{
    TranscriptionETAEstimator estimator(1.5, 0.03);
    EXPECT_EQ(estimator.update(150, 100, 4), 0.0);
    EXPECT_EQ(estimator.smoothedETA(), 0.0);
    EXPECT_FALSE(estimator.startedAt()) << "finishing does not start the estimator";
}

// With thresholds 1.5 and 0.03, the samples one second in and at 2 % done are both turned away and
// set no rate.
TEST(TranscriptionETAEstimator, ThresholdsAndFirstEstimate)
{
    TranscriptionETAEstimator estimator(1.5, 0.03);
    estimator.start(100);
    EXPECT_FALSE(estimator.update(10, 100, 101.0)) << "1.0 s after the start";
    EXPECT_FALSE(estimator.update(2, 100, 102.0)) << "2 % done";
    EXPECT_EQ(estimator.smoothedRate(), std::nullopt);
    // 10 units in 2 s: rate 5, remaining 90, 18 s. The sample 1 s after the start was not
    // accepted, so the short-term mix uses the start as its last sample: same rate.
    EXPECT_DOUBLE_EQ(*estimator.update(10, 100, 102.0), 18.0);
    EXPECT_DOUBLE_EQ(*estimator.smoothedRate(), 5.0);
    EXPECT_EQ(estimator.lastSampleAt(), 102.0);
    EXPECT_EQ(estimator.lastCompletedWork(), 10.0);
}

// Without start, the first update takes its time as both the start and the last sample. Zero
// elapsed time then gives no estimate.
TEST(TranscriptionETAEstimator, FirstUpdateStartsTheClock)
{
    TranscriptionETAEstimator estimator(1.5, 0.03);
    EXPECT_FALSE(estimator.update(10, 100, 50));
    EXPECT_EQ(estimator.startedAt(), 50.0);
    EXPECT_EQ(estimator.lastSampleAt(), 50.0);
}

TEST(TranscriptionETAEstimator, SmoothingOfCloseAndDistantSamples)
{
    // Zero thresholds let the first sample count. The blends below give the new value weight 0.35
    // and the stored one 0.65.
    TranscriptionETAEstimator estimator(0, 0);
    estimator.start(0);
    ASSERT_TRUE(estimator.update(10, 100, 2.0)); // rate 5, eta 18
    // 0.1 s later: no short-term mix; rate = 0.35 × (20 / 2.1) + 0.65 × 5.
    const double average = 20 / 2.1;
    // With these numbers the average is about 9.52, the rate about 6.58 and the ETA about 15.95.
    const double rate = 0.35 * average + 0.65 * 5;
    const double eta = 0.35 * (80 / rate) + 0.65 * 18;
    EXPECT_DOUBLE_EQ(*estimator.update(20, 100, 2.1), eta);
    EXPECT_DOUBLE_EQ(*estimator.smoothedRate(), rate);
    EXPECT_EQ(estimator.lastSampleAt(), 2.1) << "a close sample still moves the last sample forward";

    // 1.9 s later: the short-term rate (10 units in 1.9 s) is mixed in first.
    const double mixed = 0.65 * (30 / 4.0) + 0.35 * (10 / 1.9);
    // The mixed value is 0.65 × 7.5 + 0.35 × 5.26, about 6.72.
    const double rate2 = 0.35 * mixed + 0.65 * rate;
    const double eta2 = 0.35 * (70 / rate2) + 0.65 * eta;
    EXPECT_DOUBLE_EQ(*estimator.update(30, 100, 4.0), eta2);

    // Once finished the stored estimate is 0, and later work blends with it.
    EXPECT_EQ(estimator.update(100, 100, 5), 0.0);
    // The fresh 50 / rate is blended with the stored 0, so the answer is 0.35 of it and lies below
    // it.
    const std::optional<double> after = estimator.update(50, 100, 6);
    ASSERT_TRUE(after);
    EXPECT_LT(*after, 50 / *estimator.smoothedRate());
}

TEST(TranscriptionETAEstimator, NegativeAndNaNWorkCountAsNone)
{
    TranscriptionETAEstimator estimator(0, 0);
    estimator.start(0);
    // Negative or NaN work gives no estimate and sets no rate, even with zero thresholds.
    EXPECT_FALSE(estimator.update(-5, 100, 10));
    EXPECT_FALSE(estimator.update(std::nan(""), 100, 10));
    EXPECT_FALSE(estimator.smoothedRate());
}
