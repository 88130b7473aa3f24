/*
 * Checks the fake microphone's pre-roll selection, its hand-over from retained history to live
 * chunks, its bounded history and peak level, its behaviour when fed from another thread, and its
 * failure reporting. Each chunk carries a 16-bit sequence number in its first two bytes, so any
 * reordering, loss or duplicate shows up as a gap in the received numbers. Chunks delivered before
 * beginCapture form the history that pre-roll is drawn from. Chunks delivered between beginCapture
 * and endCapture reach the capture handler live.
 */
#include "DictationEngine/fake/FakeMicrophone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A chunk whose first two bytes carry a sequence number, so order and loss show.
QByteArray numberedChunk(int number, qsizetype bytes = 1'920)
{
    // Writes the number little-endian, so 300 gives byte 0 = 0x2C and byte 1 = 0x01; only numbers
    // below 65,536 round-trip, and bytes must be at least 2.
    QByteArray chunk(bytes, '\0');
    chunk[0] = char(number & 0xFF);
    chunk[1] = char((number >> 8) & 0xFF);
    return chunk;
}

// Reads both bytes as unsigned, so a low byte of 0x80 or more does not sign-extend into the high
// byte.
int numberOf(const QByteArray& chunk) { return (uchar(chunk[0])) | (uchar(chunk[1]) << 8); }

} // namespace

// Each case lists (time, bytes) pairs oldest first, with the indices selectPreRoll must return.
// Only chunks timed strictly after since count, and the newest are kept. A total equal to the
// limit still fits (100 + 150 = 250). If the newest chunk alone is over the limit, nothing is
// chosen, even when older chunks would fit.
TEST(EngineMicrophone, PreRollSelection)
{
    using Chunks = QList<std::pair<double, qint64>>;
    struct Case {
        const char* name;
        Chunks chunks;
        qint64 maxBytes;
        double since;
        QList<int> chosen;
    };
    const Case cases[] = {
        { "nothing recent", { { 1.0, 100 }, { 2.0, 100 } }, 1'000, 2.0, {} },
        { "strictly after since", { { 1.0, 100 }, { 2.0, 100 }, { 3.0, 100 } }, 1'000, 1.0, { 1, 2 } },
        { "oldest dropped over the limit", { { 1.0, 100 }, { 2.0, 100 }, { 3.0, 100 } }, 250, 0.0, { 1, 2 } },
        { "exactly at the limit", { { 1.0, 100 }, { 2.0, 150 } }, 250, 0.0, { 0, 1 } },
        { "newest alone too large", { { 1.0, 100 }, { 2.0, 500 } }, 400, 0.0, {} },
        { "empty", {}, 400, 0.0, {} },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(EngineMicrophone::selectPreRoll(entry.chunks, entry.maxBytes, entry.since), entry.chosen);
    }
}

TEST(FakeMicrophone, HandsOverPreRollThenLiveChunks)
{
    FakeMicrophone microphone;
    for (int number = 0; number < 5; ++number)
        microphone.deliver(10.0 + number * 0.04, numberedChunk(number));

    QList<int> received;
    // Reach back to 10.05: chunks 2, 3 and 4 ended after it; the limit keeps the newest two.
    microphone.beginCapture(10.05, 2 * 1'920, [&](const QByteArray& chunk) { received.append(numberOf(chunk)); });
    // Pre-roll reaches the handler inside beginCapture, before that call returns.
    EXPECT_EQ(received, (QList<int> { 3, 4 }));
    EXPECT_EQ(microphone.captures().value(0).preRollChunks, 2);

    // A chunk delivered after beginCapture goes straight to the handler, after the pre-roll.
    microphone.deliver(10.3, numberedChunk(5));
    EXPECT_EQ(received, (QList<int> { 3, 4, 5 }));
    // After endCapture the handler gets nothing more; the argument is only recorded.
    microphone.endCapture(20);
    microphone.deliver(10.4, numberedChunk(6));
    EXPECT_EQ(received.size(), 3);
    EXPECT_EQ(microphone.endCaptureCalls(), (QList<double> { 20 }));
}

TEST(FakeMicrophone, KeepsAboutOnePointTwoSecondsAndTheLoudestSample)
{
    FakeMicrophone microphone;
    // 40 chunks of 1,920 bytes is 76,800 bytes, more than the history may hold, so the oldest are
    // dropped and the newest (39) stays last.
    for (int number = 0; number < 40; ++number)
        microphone.deliver(number * 0.04, numberedChunk(number));
    qint64 total = 0;
    for (const auto& chunk : microphone.recentChunks())
        total += chunk.second.size();
    EXPECT_LE(total, FakeMicrophone::retainedBytes);
    EXPECT_EQ(numberOf(microphone.recentChunks().last().second), 39);

    // A chunk larger than the history stays as the only one.
    microphone.deliver(5.0, QByteArray(60'000, '\0'));
    EXPECT_EQ(microphone.recentChunks().size(), 1);

    QByteArray loud(4, '\0');
    // Two 16-bit little-endian samples: 0, then -32768.
    loud[2] = char(0x00);
    loud[3] = char(0x80); // -32768
    microphone.deliver(6.0, loud);
    // The most negative sample counts as 32767, so the peak stays just below 1.0.
    EXPECT_FLOAT_EQ(microphone.recentPeak(), 32767.0f / 32768.0f);

    // stop clears both the history and the peak.
    microphone.stop();
    EXPECT_TRUE(microphone.recentChunks().isEmpty());
    EXPECT_EQ(microphone.recentPeak(), 0.0f);
}

TEST(FakeMicrophone, NoChunkLostOrDoubledWhileFedFromAnotherThread)
{
    FakeMicrophone microphone;
    std::atomic<bool> running { true };
    std::atomic<int> produced { 0 };
    // The producer keeps delivering 64-byte numbered chunks until told to stop; number % 65,536
    // keeps each number within the two header bytes.
    std::thread converter([&] {
        for (int number = 0; running && number < 60'000; ++number) {
            microphone.deliver(number * 0.04, numberedChunk(number % 65'536, 64));
            produced = number + 1;
        }
    });
    // Waiting for 200 chunks makes sure a history exists, so the capture starts with pre-roll and
    // the pre-roll/live boundary is tested.
    while (produced < 200)
        std::this_thread::yield();

    QList<int> received;
    // A since of -1 and a very large limit take the whole retained history as pre-roll.
    microphone.beginCapture(-1, 1'000'000, [&](const QByteArray& chunk) { received.append(numberOf(chunk)); });
    while (produced < 2'000)
        std::this_thread::yield();
    microphone.endCapture(0);
    running = false;
    converter.join();

    // Every received number must follow the one before it by one, across the pre-roll/live
    // boundary too.
    ASSERT_GT(received.size(), 100);
    for (qsizetype index = 1; index < received.size(); ++index)
        ASSERT_EQ(received[index], received[index - 1] + 1) << "at " << index;
}

TEST(FakeMicrophone, ReportsFailuresThroughTheHandler)
{
    FakeMicrophone microphone;
    // With no handler set, this failure is dropped, so only the later code reaches codes.
    microphone.fail(QStringLiteral("ignored without a handler"));
    QStringList codes;
    microphone.setOnFailure([&](const QString& code) { codes.append(code); });
    microphone.prepare();
    microphone.keepWarm(1.5);
    microphone.fail(QStringLiteral("no_microphone_input"));
    EXPECT_EQ(codes, QStringList { QStringLiteral("no_microphone_input") });
    EXPECT_EQ(microphone.prepareCount(), 1);
    EXPECT_EQ(microphone.keepWarmCalls(), (QList<double> { 1.5 }));
}
