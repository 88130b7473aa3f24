/*
 * Tests VoiceActivityChunker::chunks, which splits a 16 kHz sample buffer into contiguous [begin,
 * end) index pairs no longer than a given window. Seeded random noise plays the part of speech and
 * runs of zeros play pauses. expectCover checks that the pieces tile the whole buffer from 0 to
 * its size, with no gap, overlap, empty piece or piece over the limit.
 */
#include "WhisperInference/VoiceActivityChunker.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Uniform noise in ±0.5, seeded so each test gets the same buffer on every run.
std::vector<float> loud(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& s : samples)
        s = value(random);
    return samples;
}

void expectCover(const std::vector<std::pair<size_t, size_t>>& pieces, size_t total, size_t maxSamples)
{
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().first, 0u);
    EXPECT_EQ(pieces.back().second, total);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LT(pieces[i].first, pieces[i].second);
        EXPECT_LE(pieces[i].second - pieces[i].first, maxSamples);
        if (i > 0) {
            EXPECT_EQ(pieces[i].first, pieces[i - 1].second);
        }
    }
}

} // namespace

TEST(VoiceActivityChunker, cutsLongAudioAtItsPauses)
{
    // 480000 samples is 30 s at 16000 samples per second.
    constexpr size_t window = 480000;
    std::vector<float> samples = loud(16000 * 75, 1);
    // A half-second pause around 25 s and another around 52 s.
    std::fill(samples.begin() + 16000 * 25, samples.begin() + 16000 * 25 + 8000, 0.0f);
    std::fill(samples.begin() + 16000 * 52, samples.begin() + 16000 * 52 + 8000, 0.0f);
    const auto pieces = VoiceActivityChunker::chunks(samples, window);
    expectCover(pieces, samples.size(), window);
    ASSERT_EQ(pieces.size(), 3u);
    // The cut is expected near the middle of the half-second pause: 25 s plus 0.25 s.
    EXPECT_NEAR(double(pieces[0].second) / 16000.0, 25.25, 0.1);
    EXPECT_NEAR(double(pieces[1].second) / 16000.0, 52.25, 0.1);
}

TEST(VoiceActivityChunker, keepsShortAudioWholeAndBoundsSpeechWithoutPauses)
{
    EXPECT_EQ(VoiceActivityChunker::chunks(loud(480000, 2), 480000), (std::vector<std::pair<size_t, size_t>>{{0, 480000}}));
    // Empty input gives no pieces at all, not a single empty piece.
    EXPECT_TRUE(VoiceActivityChunker::chunks({}, 480000).empty());
    // 100 s with no pause, and the extra 7 samples keep the length from being a whole multiple of
    // the window.
    const std::vector<float> speech = loud(16000 * 100 + 7, 3);
    expectCover(VoiceActivityChunker::chunks(speech, 480000), speech.size(), 480000);
}
