// Cutting a turn's audio into chunks: pauses, forced cuts at the quietest moment,
// what counts as quiet, and what is left at the end.
#include "DictationEngine/LocalStreamingChunker.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// `bytes` of PCM whose samples alternate +amplitude and -amplitude: mean `amplitude`.
QByteArray tone(qint64 bytes, int amplitude)
{
    // Zero-filled first, so an odd final byte that the loop skips stays 0.
    QByteArray pcm(bytes, '\0');
    // Stops before a lone last byte, which cannot hold a 16-bit sample.
    for (qint64 offset = 0; offset + 1 < bytes; offset += 2) {
        // The sample index is offset/2; even indices get +amplitude and odd ones -amplitude, so
        // every sample's magnitude equals amplitude.
        const qint16 sample = qint16((offset / 2) % 2 == 0 ? amplitude : -amplitude);
        qToLittleEndian<qint16>(sample, reinterpret_cast<uchar*>(pcm.data()) + offset);
    }
    return pcm;
}

// 1000 is well above the standard quiet threshold of 140, and 0 is below it.
QByteArray speech(qint64 bytes) { return tone(bytes, 1000); }
QByteArray silence(qint64 bytes) { return tone(bytes, 0); }

// Writes each value as one little-endian 16-bit sample, for exact control over what meanAmplitude
// sees.
QByteArray samples(std::initializer_list<int> values)
{
    QByteArray pcm;
    for (int value : values) {
        uchar bytes[2];
        qToLittleEndian<qint16>(qint16(value), bytes);
        pcm.append(reinterpret_cast<const char*>(bytes), 2);
    }
    return pcm;
}

} // namespace

TEST(LocalStreamingChunker, StandardValuesAndTheirDerivationFromSeconds)
{
    // The standard sizes all follow from 48,000 bytes per second: 10 s gives 480,000, 22 s gives
    // 1,056,000, 0.3 s gives 14,400 and 3 s gives 144,000.
    const LocalStreamingChunker standard;
    EXPECT_EQ(standard.minChunkBytes(), 480'000);
    EXPECT_EQ(standard.maxChunkBytes(), 1'056'000);
    EXPECT_EQ(standard.pauseQuietBytes(), 14'400);
    EXPECT_EQ(standard.quietAmplitudeThreshold(), 140.0);
    EXPECT_EQ(standard.valleySearchBytes(), 144'000);
    EXPECT_TRUE(standard.buffer().isEmpty());
    EXPECT_EQ(standard.committedCount(), 0);

    // Arguments are minimum, maximum and pause seconds, the quiet threshold, then valley-search
    // seconds; the standard values passed explicitly must give the same sizes.
    const LocalStreamingChunker derived(10, 22, 0.3, 140.0, 3);
    EXPECT_EQ(derived.minChunkBytes(), standard.minChunkBytes());
    EXPECT_EQ(derived.maxChunkBytes(), standard.maxChunkBytes());
    EXPECT_EQ(derived.pauseQuietBytes(), standard.pauseQuietBytes());
    EXPECT_EQ(derived.valleySearchBytes(), standard.valleySearchBytes());
}

TEST(LocalStreamingChunker, DerivedSizesAreEvenAndNeverBelowTheirFloors)
{
    struct Case {
        double minSeconds, maxSeconds, pauseSeconds, valleySeconds;
        qint64 minBytes, maxBytes, pauseBytes, valleyBytes;
    };
    const Case cases[] = {
        // 1.00003 s is 48,001.44 bytes: truncated to 48,001, then made even.
        {1.00003, 2.00003, 0.10001, 0.20003, 48'000, 96'000, 4'800, 9'600},
        // Below the floors: 4,800 / min / 2,400 / 2,400.
        {0.01, 0.0, 0.0, 0.01, 4'800, 4'800, 2'400, 2'400},
        // A maximum under the minimum is raised to it.
        {5, 1, 0.3, 3, 240'000, 240'000, 14'400, 144'000},
        // Negative durations end at the floors too.
        {-1, -1, -1, -1, 4'800, 4'800, 2'400, 2'400},
    };
    for (const Case& c : cases) {
        // The threshold passes through unchanged, unlike the durations, which are converted and
        // clamped.
        const LocalStreamingChunker chunker(c.minSeconds, c.maxSeconds, c.pauseSeconds, 99.5, c.valleySeconds);
        EXPECT_EQ(chunker.minChunkBytes(), c.minBytes) << c.minSeconds;
        EXPECT_EQ(chunker.maxChunkBytes(), c.maxBytes) << c.maxSeconds;
        EXPECT_EQ(chunker.pauseQuietBytes(), c.pauseBytes) << c.pauseSeconds;
        EXPECT_EQ(chunker.valleySearchBytes(), c.valleyBytes) << c.valleySeconds;
        EXPECT_EQ(chunker.quietAmplitudeThreshold(), 99.5);
    }
}

TEST(LocalStreamingChunker, DurationsThatCannotBeSizesAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_THROW(LocalStreamingChunker(nan, 22, 0.3, 140, 3), std::invalid_argument);
    EXPECT_THROW(LocalStreamingChunker(10, infinity, 0.3, 140, 3), std::invalid_argument);
    EXPECT_THROW(LocalStreamingChunker(10, 22, -infinity, 140, 3), std::invalid_argument);
    // 1e300 seconds times 48,000 cannot fit in a 64-bit byte count, so it is refused like NaN and
    // infinity.
    EXPECT_THROW(LocalStreamingChunker(10, 22, 0.3, 140, 1e300), std::invalid_argument);
    // 1e12 s is 4.8e16 bytes, within qint64, so a huge but representable maximum is accepted.
    EXPECT_NO_THROW(LocalStreamingChunker(10, 1e12, 0.3, 140, 3));
}

TEST(LocalStreamingChunker, MeanAmplitudeReadsSignedLittleEndianSamples)
{
    // Empty input or a single byte holds no sample, and the mean is 0 rather than a division by
    // zero.
    EXPECT_EQ(LocalStreamingChunker::meanAmplitude(QByteArray()), 0.0);
    EXPECT_EQ(LocalStreamingChunker::meanAmplitude(QByteArray(1, '\x7f')), 0.0);
    // Magnitudes are taken before averaging: -32768 counts as 32768, so (32768 + 32767) / 2 =
    // 32767.5, and likewise (100 + 300) / 2 = 200.
    EXPECT_EQ(LocalStreamingChunker::meanAmplitude(samples({-32768, 32767})), 32767.5);
    EXPECT_EQ(LocalStreamingChunker::meanAmplitude(samples({100, -300})), 200.0);
    // A trailing odd byte is no sample.
    EXPECT_EQ(LocalStreamingChunker::meanAmplitude(samples({100, -300}) + QByteArray(1, '\xff')), 200.0);
}

TEST(LocalStreamingChunker, ContinuousSpeechIsCutAtTheQuietestWindowOfTheLastThreeSeconds)
{
    // 22 s of speech; within the last 3 s (from byte 912,000) two softer but not quiet
    // windows: the softest at 936,000 and an equally soft later one.
    QByteArray audio = speech(1'056'000);
    audio.replace(930'000, 2'400, tone(2'400, 600)); // softer, not the softest
    audio.replace(936'000, 2'400, tone(2'400, 300));
    audio.replace(1'000'800, 2'400, tone(2'400, 300)); // as soft, but later
    audio.replace(600'000, 2'400, tone(2'400, 150)); // softest of all, but outside the search

    LocalStreamingChunker chunker;
    // Ends 2,400 bytes short of the maximum, and all audio is above the threshold, so neither a
    // forced cut nor a pause cut happens.
    const QList<QByteArray> chunks = chunker.append(audio.first(1'056'000 - 2'400));
    EXPECT_TRUE(chunks.isEmpty()) << "no cut before the buffer reaches 22 s";

    // The last 2,400 bytes bring the buffer to exactly 1,056,000, forcing a cut. The search covers
    // the last 144,000 bytes, from 912,000.
    const QList<QByteArray> cut = chunker.append(audio.sliced(1'056'000 - 2'400));
    ASSERT_EQ(cut.size(), 1);
    // Trace: the softest windows in range have mean 300. The one at 936,000 comes first, and the
    // cut falls at its middle, 936,000 + 1,200 = 937,200.
    EXPECT_EQ(cut.first().size(), 937'200) << "the middle of the earliest softest window";
    EXPECT_EQ(cut.first(), audio.first(937'200));
    // Everything after the cut stays buffered for the next chunk; its quiet run is 0 because none
    // of it is below the threshold.
    EXPECT_EQ(chunker.buffer(), audio.sliced(937'200));
    EXPECT_EQ(chunker.quietBytes(), 0);
    EXPECT_EQ(chunker.committedCount(), 1);
}

TEST(LocalStreamingChunker, APauseAfterTenSecondsEndsTheChunkWithThePause)
{
    LocalStreamingChunker chunker;
    // 480,000 bytes reaches the minimum, but without a pause nothing is cut.
    EXPECT_TRUE(chunker.append(speech(480'000)).isEmpty());
    EXPECT_TRUE(chunker.append(silence(12'000)).isEmpty()) << "0.25 s is no pause yet";
    // 12,000 + 2,400 quiet bytes make 14,400, the pause length. The chunk ends there, and the
    // following 4,800 bytes of speech stay in the buffer.
    const QList<QByteArray> chunks = chunker.append(silence(2'400) + speech(4'800));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks.first().size(), 494'400) << "speech and the whole 0.3 s pause";
    EXPECT_EQ(chunker.buffer().size(), 4'800);
    EXPECT_EQ(chunker.quietBytes(), 0);
    EXPECT_EQ(chunker.committedCount(), 1);
}

TEST(LocalStreamingChunker, APauseUnderWayAtTenSecondsCutsAtTenSeconds)
{
    LocalStreamingChunker chunker;
    // Trace: the buffer reaches the 480,000-byte minimum 24,000 bytes into the silence, a quiet
    // run already over 14,400. The chunk is therefore cut at 480,000, not at the end of the
    // silence.
    const QList<QByteArray> chunks = chunker.append(speech(456'000) + silence(48'000));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks.first().size(), 480'000) << "ends with the piece that brings the buffer to 10 s";
    EXPECT_EQ(chunker.buffer().size(), 24'000);
    EXPECT_EQ(chunker.quietBytes(), 24'000) << "the rest of the silence is a new quiet run";
}

TEST(LocalStreamingChunker, AMeanOfExactlyTheThresholdIsNotQuiet)
{
    struct Case {
        int amplitude;
        bool cut;
    };
    // Quiet means a mean strictly below 140: 139 and 0 cut, while 140 and 141 do not.
    const Case cases[] = {{140, false}, {139, true}, {0, true}, {141, false}};
    for (const Case& c : cases) {
        LocalStreamingChunker chunker;
        const QList<QByteArray> chunks = chunker.append(speech(480'000) + tone(14'400, c.amplitude));
        EXPECT_EQ(chunks.size(), c.cut ? 1 : 0) << "amplitude " << c.amplitude;
        // With no cut, the 14,400 bytes at 140 or 141 are not counted as quiet, so the run stays
        // 0.
        EXPECT_EQ(chunker.quietBytes(), c.cut ? 0 : (c.amplitude < 140 ? 14'400 : 0));
    }
    // Negative samples count by their magnitude: -140 throughout is not quiet either.
    LocalStreamingChunker chunker;
    // 7,200 samples of -140 make 14,400 bytes, one pause length, with a mean magnitude of 140 and
    // so not quiet.
    QByteArray negative;
    for (int i = 0; i < 7'200; ++i)
        negative += samples({-140});
    EXPECT_TRUE(chunker.append(speech(480'000) + negative).isEmpty());
}

TEST(LocalStreamingChunker, TheRestAfterAChunkIsKeptFromPointOneSeconds)
{
    struct Case {
        qint64 rest;
        bool kept;
    };
    // 4,800 bytes is 0.1 s. After a committed chunk, a rest of 4,798 is dropped and an empty rest
    // gives nothing.
    for (const Case& c : {Case{4'798, false}, Case{4'800, true}, Case{0, false}}) {
        LocalStreamingChunker chunker;
        // Speech up to the minimum plus a full pause commits one chunk and leaves an empty buffer
        // for the rest.
        ASSERT_EQ(chunker.append(speech(480'000) + silence(14'400)).size(), 1);
        chunker.append(speech(c.rest));
        const std::optional<QByteArray> rest = chunker.flushRemainder();
        EXPECT_EQ(rest.has_value(), c.kept) << c.rest;
        EXPECT_EQ(rest.value_or(QByteArray()).size(), c.kept ? c.rest : 0);
        // flushRemainder empties the buffer and the quiet count whether or not it returns the
        // rest.
        EXPECT_TRUE(chunker.buffer().isEmpty());
        EXPECT_EQ(chunker.quietBytes(), 0);
    }
}

TEST(LocalStreamingChunker, BeforeAnyChunkEvenATinyRestIsReturned)
{
    LocalStreamingChunker chunker;
    // Two zero bytes are one quiet sample, counted in quietBytes.
    chunker.append(silence(2));
    EXPECT_EQ(chunker.quietBytes(), 2);
    // With nothing committed yet, the 0.1 s floor does not apply, so the two bytes come back.
    EXPECT_EQ(chunker.flushRemainder(), silence(2));
    EXPECT_EQ(chunker.quietBytes(), 0);
    EXPECT_EQ(chunker.flushRemainder(), std::nullopt) << "an empty buffer gives nothing";
    // An empty append produces no chunk.
    EXPECT_TRUE(chunker.append(QByteArray()).isEmpty());
}

TEST(LocalStreamingChunker, ValleyCutOffsets)
{
    struct Case {
        const char* name;
        QByteArray audio;
        qint64 search;
        qint64 offset;
    };
    // The third case searches from 4,000 - 2,400 = 1,600 and cuts at 1,600 + 1,200 = 2,800. The
    // sixth picks the silent window 2,400 to 4,800 and cuts at its middle, 3,600. The seventh
    // starts at 9,600 - 4,801 = 4,799, moved back to 4,798, and its window from 7,198 cuts at
    // 8,398.
    const Case cases[] = {
        {"a search under one window gives the even length", speech(4'000), 2'399, 4'000},
        {"odd audio is measured without its last byte", speech(4'001), 2'399, 4'000},
        {"the one window of 4,000 bytes starts at 1,600", speech(4'000), 2'400, 2'800},
        {"audio of one window or less", speech(2'400), 10'000, 2'400},
        {"a search longer than the audio starts at 0", silence(2'400) + speech(2'400), 10'000, 2'400},
        {"the quieter second window", speech(2'400) + silence(2'400), 4'800, 3'600},
        {"an odd search start moves back one byte", speech(7'200) + silence(2'400), 4'801, 8'398},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalStreamingChunker::valleyCutOffset(c.audio, c.search), c.offset) << c.name;
}
