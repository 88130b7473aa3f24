/*
 * Tests a streaming converter from float samples at one rate to 16-bit little-endian PCM at
 * another, always 24 kHz here. The helpers generate sine tones, decode the PCM back to integers
 * and feed input in uneven pieces. The tests check which rate pairs are accepted, how samples are
 * rounded and saturated when the rates are equal, that converting in pieces matches converting in
 * one call, and that tones below 12 kHz keep their amplitude and frequency while a tone above it
 * is filtered out.
 */
#include "Platform/StreamingResampler.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<int> samplesOf(const QByteArray& pcm)
{
    std::vector<int> samples;
    // Samples are read two bytes at a time; a trailing odd byte is ignored.
    for (qsizetype offset = 0; offset + 1 < pcm.size(); offset += 2)
        samples.push_back(qFromLittleEndian<qint16>(pcm.constData() + offset));
    return samples;
}

std::vector<float> tone(double frequency, double rate, double seconds, float amplitude)
{
    // The sample count is truncated, so 48000 Hz for 1.0 s gives 48000 samples.
    std::vector<float> samples(size_t(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

// Converts in pieces of varying length, as batches from a microphone come.
QByteArray convertInPieces(StreamingResampler& resampler, const std::vector<float>& input)
{
    QByteArray output;
    // The lengths include 1 and 37, so the cuts fall at odd points; they repeat in a cycle through
    // the modulo below.
    const qsizetype pieces[] = { 1'920, 37, 882, 4'410, 1, 960, 2'000 };
    size_t offset = 0;
    for (int piece = 0; offset < input.size(); ++piece) {
        // The last piece is clipped to the input that remains.
        const auto count = std::min<size_t>(size_t(pieces[piece % std::size(pieces)]), input.size() - offset);
        const auto converted = resampler.convert(input.data() + offset, qsizetype(count));
        EXPECT_TRUE(converted.has_value());
        // A failed piece adds nothing but still advances the offset; the EXPECT above records the
        // failure.
        output += converted.value_or(QByteArray());
        offset += count;
    }
    return output;
}

// Starting at `from` lets callers skip the filter's warm-up at the start of the output.
int peakOf(const std::vector<int>& samples, size_t from)
{
    int peak = 0;
    for (size_t i = from; i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

} // namespace

TEST(StreamingResampler, AcceptsOnlyRatesItCanConvert)
{
    struct Case {
        double input;
        double output;
        bool valid;
    };
    // Zero, negative, NaN and 7.2 MHz (24 kHz × 300) inputs are refused; the ratios from 8 kHz up
    // to 48 kHz are accepted.
    const Case cases[] = {
        { 48'000, 24'000, true }, { 44'100, 24'000, true }, { 8'000, 24'000, true }, { 24'000, 24'000, true },
        { 0, 24'000, false },     { -48'000, 24'000, false }, { NAN, 24'000, false }, { 24'000 * 300.0, 24'000, false },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.input);
        StreamingResampler resampler(entry.input, entry.output);
        EXPECT_EQ(resampler.isValid(), entry.valid);
        const float sample = 0.5f;
        // An invalid converter refuses every convert call with an empty optional instead of
        // returning bytes.
        EXPECT_EQ(resampler.convert(&sample, 1).has_value(), entry.valid);
    }
}

TEST(StreamingResampler, EqualRatesRoundAndSaturateTo16BitLittleEndian)
{
    StreamingResampler resampler(24'000, 24'000);
    const std::vector<float> input { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 1.0f / 32'768.0f };
    const QByteArray pcm = resampler.convert(input.data(), qsizetype(input.size())).value();
    // Samples scale by 32768 and clamp: 0.5 gives 16384, 1.0 and 1.5 saturate to 32767, -1.0 and
    // -1.5 to -32768, and 1/32768 gives 1.
    EXPECT_EQ(samplesOf(pcm), (std::vector<int> { 0, 16'384, -16'384, 32'767, -32'768, 32'767, -32'768, 1 }));
    // 0 is 00 00, and 16384 is 0x4000, written low byte first as 00 40.
    EXPECT_EQ(pcm.left(4), QByteArray::fromHex("00000040")); // little-endian
}

TEST(StreamingResampler, KeepsItsStateAcrossPieces)
{
    const std::vector<float> input = tone(1'000, 48'000, 1.0, 0.5f);
    StreamingResampler whole(48'000, 24'000);
    // Two converters keep their filter state apart, so one can run whole and the other in pieces.
    StreamingResampler pieces(48'000, 24'000);
    const std::vector<int> expected = samplesOf(whole.convert(input.data(), qsizetype(input.size())).value());
    const std::vector<int> actual = samplesOf(convertInPieces(pieces, input));

    // The same stream however it is cut, so joins add no clicks.
    ASSERT_EQ(actual.size(), expected.size());
    int largestDifference = 0;
    for (size_t i = 0; i < actual.size(); ++i)
        largestDifference = std::max(largestDifference, std::abs(actual[i] - expected[i]));
    // A difference of one step is allowed for rounding.
    EXPECT_LE(largestDifference, 1);
}

TEST(StreamingResampler, ConvertsToTheOutputRateKeepingTheSignal)
{
    struct Case {
        double rate;
        double frequency;
        bool passes; // below the output's Nyquist frequency of 12 kHz
    };
    const Case cases[] = {
        { 48'000, 1'000, true }, { 44'100, 440, true }, { 16'000, 3'000, true }, { 48'000, 15'000, false },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.rate);
        SCOPED_TRACE(entry.frequency);
        StreamingResampler resampler(entry.rate, 24'000);
        const std::vector<int> output = samplesOf(convertInPieces(resampler, tone(entry.frequency, entry.rate, 1.0, 0.5f)));

        // One second in, one second out, less the filter's delay.
        EXPECT_GT(output.size(), 23'000u);
        EXPECT_LE(output.size(), 24'000u);
        // The first 2000 output samples, covering the filter's start-up, are left out of the peak.
        const int peak = peakOf(output, 2'000);
        if (!entry.passes) {
            EXPECT_LT(peak, 16'384 / 20); // filtered out, not folded back as an alias
            continue;
        }
        // Input amplitude 0.5 maps to 16384, within 3%.
        EXPECT_NEAR(peak, 16'384, 16'384 * 0.03);
        int crossings = 0;
        for (size_t i = 2'001; i < output.size(); ++i)
            crossings += (output[i - 1] < 0) != (output[i] < 0);
        // The frequency is crossings / 2 divided by the seconds covered; at 1 kHz, about 1833
        // crossings over 21999 samples (0.917 s) gives about 1000 Hz.
        const double measured = crossings / 2.0 / (double(output.size() - 2'001) / 24'000.0);
        EXPECT_NEAR(measured, entry.frequency, entry.frequency * 0.02);
    }
}
