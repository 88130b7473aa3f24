/*
 * Drives the microphone engine against a fake input device and a fake scheduler, checking how
 * converted 16-bit samples reach a capture's sink, how recent history is handed over as pre-roll,
 * when idle stops happen, how start failures and device changes are handled, and what the peak and
 * buffer limits are. Work crosses three threads: the test thread, the engine's control queue and
 * the converter thread that calls sinks. Tests therefore wait on sinks, poll the peak, or settle
 * the control queue and scheduler before they check anything. Each test gets a fresh engine from
 * the fixture, and reported failure codes are collected into a list.
 */
#include "DictationEngine/MicEngine.h"
#include "Platform/fake/FakeAudioInputDevice.h"
#include "Platform/fake/FakeScheduler.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// 24 kHz in: the conversion only changes the sample format, so every output sample
// can be traced back to the sample fed.
constexpr AudioInputFormat kMono24k { 24'000, 1 };
// Counter samples wrap below 32,768, so each stays under full scale and comes back as the same
// 16-bit integer, which lets tests check sample order.
constexpr int kCounterModulus = 30'000;

// Maps a running index to a float whose 16-bit conversion is the index modulo 30,000: index 30,005
// gives 5/32,768, which reads back as 5.
float counterSample(qint64 index)
{
    return float(index % kCounterModulus) / 32'768.0f;
}

// Decodes little-endian signed 16-bit samples; a trailing odd byte is ignored because each step
// needs two bytes.
QList<int> samplesOf(const QByteArray& chunk)
{
    QList<int> samples;
    for (qsizetype offset = 0; offset + 1 < chunk.size(); offset += 2)
        samples.append(qFromLittleEndian<qint16>(chunk.constData() + offset));
    return samples;
}

// Collects what a capture's sink receives; the sink runs on the converter thread.
class ChunkCollector {
public:
    // The returned sink captures this, so the collector must outlive any capture it is handed to.
    EngineMicrophone::Sink sink()
    {
        return [this](const QByteArray& chunk) {
            {
                std::lock_guard guard(m_lock);
                m_chunks.append(chunk);
            }
            // Notifies after the lock is released, so a woken waiter can take it at once.
            m_arrived.notify_all();
        };
    }

    // Returns false if fewer than count chunks have arrived when the timeout runs out; the
    // predicate guards against spurious wakeups.
    bool waitForChunks(int count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock guard(m_lock);
        return m_arrived.wait_for(guard, timeout, [&] { return m_chunks.size() >= count; });
    }

    // Returns a copy taken under the lock, so callers can iterate while the converter keeps
    // appending.
    QList<QByteArray> chunks() const
    {
        std::lock_guard guard(m_lock);
        return m_chunks;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    QList<QByteArray> m_chunks;
};

// Polls done every 200 µs and returns false once a check finds the deadline passed and done still
// false.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

class MicEngineTest : public ::testing::Test {
protected:
    // Members initialise in declaration order (scheduler, device, then mic), so the engine is
    // built after both fakes exist, whatever order the initialiser list shows.
    MicEngineTest()
        : device(kMono24k)
        , mic(std::make_unique<MicEngine>(device, scheduler))
    {
        mic->setOnFailure([this](const QString& code) { failures.append(code); });
    }

    // Lets the control queue and the main scheduler hand work to each other until
    // both are idle.
    void settle()
    {
        // Four rounds bound the back-and-forth: work that one side queues for the other is drained
        // in the next round.
        for (int round = 0; round < 4; ++round) {
            mic->waitForControl();
            scheduler.runPending();
        }
    }

    // Settles before advancing so pending requests have set their timers, and settles after so
    // that work fired by the new time completes.
    void advance(double seconds)
    {
        settle();
        scheduler.advance(seconds);
        settle();
    }

    // Feeds one batch and waits until the converter has delivered it (its peak shows).
    void feedBatch(float value, qsizetype frames = 960)
    {
        // 960 frames at 24 kHz is one 40 ms batch.
        ASSERT_TRUE(device.feedConstant(value, frames));
        // The expected peak is the quantised value: 0.1 gives lround(3,276.8) = 3,277, so
        // 3,277/32,768. A value of −1.0 would give 32,768, which is clamped to 32,767.
        const float expected = float(std::min(32'767L, std::lround(std::abs(value) * 32'768.0f))) / 32'768.0f;
        // Waiting on the peak instead of a sink lets this work with no capture attached.
        ASSERT_TRUE(waitFor([&] { return std::abs(mic->recentPeak() - expected) < 1e-6f; }));
    }

    FakeScheduler scheduler;
    FakeAudioInputDevice device;
    std::unique_ptr<MicEngine> mic;
    QStringList failures;
};

} // namespace

TEST_F(MicEngineTest, FirstChunkOfACaptureGoesOutAtOnceThenBatchesOfFortyMilliseconds)
{
    QList<double> framesFlowing;
    mic->setOnFramesFlowing([&](double uptime) { framesFlowing.append(uptime); });
    mic->keepWarm(20);
    settle();
    ASSERT_TRUE(mic->isRunning());

    ChunkCollector capture;
    // 57,600 bytes is 28,800 mono 16-bit samples, which is 1.2 s at 24 kHz; since lies 100 s
    // ahead.
    mic->beginCapture(scheduler.now() + 100, 57'600, capture.sink()); // nothing qualifies as pre-roll
    ASSERT_TRUE(device.feedConstant(0.25f, 240)); // 10 ms
    ASSERT_TRUE(capture.waitForChunks(1));
    // 240 frames at 2 bytes each is 480 bytes: the first live chunk is not held back for a full
    // batch.
    EXPECT_EQ(capture.chunks()[0].size(), 480);

    for (int block = 0; block < 4; ++block) // 40 ms more, 10 ms at a time
        ASSERT_TRUE(device.feedConstant(0.5f, 240));
    ASSERT_TRUE(capture.waitForChunks(2));
    const QList<QByteArray> chunks = capture.chunks();
    ASSERT_EQ(chunks.size(), 2);
    // The four 240-frame blocks make 960 frames, and they are delivered as one 1,920-byte batch.
    EXPECT_EQ(chunks[1].size(), 1'920);
    // 0.25 × 32,768 = 8,192 and 0.5 × 32,768 = 16,384.
    EXPECT_EQ(samplesOf(chunks[0]), QList<int>(240, 8'192));
    EXPECT_EQ(samplesOf(chunks[1]), QList<int>(960, 16'384));

    settle();
    // The fake clock never moved, so the callback reports the current uptime and the measured
    // first-frames delay is zero.
    EXPECT_EQ(framesFlowing, QList<double>({ scheduler.now() })); // once per start
    EXPECT_EQ(mic->lastFirstFramesMs(), 0.0);
}

TEST_F(MicEngineTest, HandsOverThePreRollThatEndedAfterSinceWithinTheByteLimit)
{
    mic->keepWarm(20);
    settle();
    const double start = scheduler.now();
    const float values[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    for (float value : values) { // five 40 ms chunks, ending 40 ms apart
        feedBatch(value);
        // Moving the fake uptime on 40 ms after each batch gives the five retained chunks end
        // times 40 ms apart, from start to start + 0.16.
        scheduler.fakeClock().setUptime(scheduler.now() + 0.04);
    }

    struct Case {
        const char* name;
        double since;
        qint64 maxBytes;
        QList<int> firstSamples; // of each chunk handed over
    };
    // The first samples are the quantised values 3,277, 6,554, 9,830, 13,107 and 16,384. A limit
    // of 3,840 bytes fits exactly the two newest 1,920-byte chunks, and 1,919 bytes fits none,
    // since only whole chunks are handed over.
    const Case cases[] = {
        { "all", start - 1, 57'600, { 3'277, 6'554, 9'830, 13'107, 16'384 } },
        { "ended strictly after since", start + 0.04, 57'600, { 9'830, 13'107, 16'384 } },
        { "newest within the limit", start - 1, 3'840, { 13'107, 16'384 } },
        { "limit below the newest chunk", start - 1, 1'919, {} },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        ChunkCollector capture;
        // The chunks are read back without waiting, so pre-roll reaches the sink before
        // beginCapture returns.
        mic->beginCapture(entry.since, entry.maxBytes, capture.sink());
        QList<int> firstSamples;
        for (const QByteArray& chunk : capture.chunks())
            firstSamples.append(samplesOf(chunk).first());
        EXPECT_EQ(firstSamples, entry.firstSamples);

        // The next chunk is live; with pre-roll handed over it waits for a whole batch.
        ASSERT_TRUE(device.feedConstant(0.75f, 480));
        // 480 frames is 20 ms, or 960 bytes. Without pre-roll it goes out at once as the first
        // chunk; with pre-roll it stays pending until a second 480 frames completes a 1,920-byte
        // batch.
        if (entry.firstSamples.isEmpty()) {
            ASSERT_TRUE(capture.waitForChunks(1));
            EXPECT_EQ(capture.chunks().last().size(), 960);
            ASSERT_TRUE(device.feedConstant(0.75f, 480));
        } else {
            ASSERT_TRUE(device.feedConstant(0.75f, 480));
            ASSERT_TRUE(capture.waitForChunks(int(entry.firstSamples.size()) + 1));
            EXPECT_EQ(capture.chunks().last().size(), 1'920);
        }
        mic->endCapture(20);
        // Restore the history to the five chunks for the next case.
        mic->stop();
        mic->keepWarm(20);
        settle();
        scheduler.fakeClock().setUptime(start);
        for (float value : values) {
            feedBatch(value);
            scheduler.fakeClock().setUptime(scheduler.now() + 0.04);
        }
    }
}

TEST_F(MicEngineTest, NoChunkIsLostOrDoubledAtTheHandOver)
{
    mic->keepWarm(60);
    settle();
    std::atomic<bool> feeding { true };
    // The feeder thread pushes 240-sample blocks of consecutive counter values every 150 µs,
    // racing each beginCapture.
    std::thread feeder([&] {
        std::vector<float> block(240);
        for (qint64 next = 0; feeding.load(); ) {
            for (float& sample : block)
                sample = counterSample(next++);
            device.feed(block);
            std::this_thread::sleep_for(150us);
        }
    });

    const std::thread::id mainThread = std::this_thread::get_id();
    int capturesWithPreRoll = 0;
    for (int round = 0; round < 150; ++round) {
        QList<int> received;
        int preRollChunks = 0;
        // Pre-roll reaches the sink on the calling thread, live chunks on the converter's.
        mic->beginCapture(-1, qint64(round % 7) * 2'000, [&](const QByteArray& chunk) {
            received.append(samplesOf(chunk));
            if (std::this_thread::get_id() == mainThread)
                ++preRollChunks;
        });
        // Capture lengths vary from 500 to 2,100 µs, which moves the hand-over point relative to
        // the feeder.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + (round % 5) * 400));
        mic->endCapture(60);

        // endCapture took the chunk lock after the last sink call: `received` is complete.
        if (preRollChunks > 0)
            ++capturesWithPreRoll;
        // Each sample must be one more than the last, modulo 30,000: a jump means a lost chunk,
        // and a repeat or a step back means a doubled one.
        for (qsizetype i = 1; i < received.size(); ++i) {
            if (received[i] != (received[i - 1] + 1) % kCounterModulus) {
                ADD_FAILURE() << "round " << round << ": sample " << received[i] << " follows " << received[i - 1];
                break;
            }
        }
    }
    feeding = false;
    feeder.join();
    // Makes sure the pre-roll-to-live hand-over happened in at least one round, not only live-only
    // captures.
    EXPECT_GT(capturesWithPreRoll, 0);
}

TEST_F(MicEngineTest, IdleStopComesTenMillisecondsAfterTheDeadlineWhichOnlyGrows)
{
    mic->keepWarm(1.5);
    settle();
    ASSERT_TRUE(mic->isRunning());
    // The 1.5 s deadline plus 10 ms puts the stop at 1.51 s: 1.509 is before it and 1.511 is after
    // it.
    advance(1.509);
    EXPECT_TRUE(mic->isRunning());
    advance(0.002);
    EXPECT_FALSE(mic->isRunning());
    EXPECT_FALSE(device.isRunning());

    // A short request never cuts a longer one short.
    mic->keepWarm(30);
    settle();
    // One second of warmth is shorter than the 30 s still pending, so the deadline stays where it
    // was.
    mic->endCapture(1);
    advance(29.9);
    EXPECT_TRUE(mic->isRunning());
    // Extending while running moves the deadline and restarts nothing.
    mic->keepWarm(0.5);
    advance(0.45);
    // There are two starts, the first keepWarm and the one after the idle stop; extending added
    // none.
    EXPECT_EQ(device.startCount(), 2);
    EXPECT_TRUE(mic->isRunning());
    advance(0.07);
    EXPECT_FALSE(mic->isRunning());
}

TEST_F(MicEngineTest, NeverStopsIdleWhileACaptureIsAttached)
{
    mic->keepWarm(1.5);
    settle();
    ChunkCollector capture;
    mic->beginCapture(0, 0, capture.sink());
    // Five seconds pass, well beyond the 1.5 s deadline.
    for (int step = 0; step < 10; ++step)
        advance(0.5);
    EXPECT_TRUE(mic->isRunning());

    mic->endCapture(0);
    // With the capture gone, the long-passed deadline takes effect within the 1.1 s advanced.
    advance(1.1);
    EXPECT_FALSE(mic->isRunning());
}

TEST_F(MicEngineTest, StopAfterEndCaptureStopsAtOnceAndForgetsTheHistory)
{
    mic->keepWarm(20);
    settle();
    feedBatch(0.5f);
    EXPECT_GT(mic->recentPeak(), 0.49f);
    mic->endCapture(0);
    mic->stop();
    EXPECT_FALSE(mic->isRunning());
    // Stopping resets the peak along with the history.
    EXPECT_EQ(mic->recentPeak(), 0.0f);
    EXPECT_EQ(device.stopCount(), 1);

    advance(25); // the idle timer finds nothing to do
    EXPECT_EQ(device.stopCount(), 1);
    // The timer did not restart the device either.
    EXPECT_EQ(device.startCount(), 1);

    mic->keepWarm(20);
    settle();
    ChunkCollector capture;
    mic->beginCapture(-1, 57'600, capture.sink());
    EXPECT_TRUE(capture.chunks().isEmpty()); // a capture begun after a stop gets no pre-roll
}

TEST_F(MicEngineTest, ReportsStartFailuresOnTheMainThreadOnce)
{
    struct Case {
        const char* name;
        bool prepareFirst;
        int failingStarts;
        bool inputAfterPrepare;
        QStringList failures;
    };
    // An empty failures list means the engine must end up running. prepareFirst builds the graph
    // before keepWarm, failingStarts is how many device starts fail, and inputAfterPrepare says
    // whether the device still has a format when keepWarm runs.
    const Case cases[] = {
        { "no input", false, 0, false, { QStringLiteral("no_microphone_input") } },
        { "fresh graph fails to start", false, 1, true, { QStringLiteral("microphone_start_failed") } },
        { "prepared graph recovers on a rebuild", true, 1, true, {} },
        { "prepared graph fails twice", true, 2, true, { QStringLiteral("microphone_start_failed") } },
        { "input gone after prepare", true, 1, false, { QStringLiteral("no_microphone_input") } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        failures.clear();
        // The previous engine is destroyed first, so each case starts with a newly constructed
        // engine on a device set up for that case.
        mic.reset();
        // A default AudioInputFormat is what the "no input" cases use, so those have no format
        // from construction on.
        device.setFormat(entry.prepareFirst || entry.inputAfterPrepare ? kMono24k : AudioInputFormat {});
        mic = std::make_unique<MicEngine>(device, scheduler);
        mic->setOnFailure([this](const QString& code) { failures.append(code); });
        if (entry.prepareFirst) {
            mic->prepare();
            settle();
        }
        if (!entry.inputAfterPrepare)
            device.setFormat({});
        device.failNextStarts(entry.failingStarts);

        mic->keepWarm(5);
        mic->waitForControl();
        // The control queue has finished but the main scheduler has not run yet, so nothing may be
        // reported.
        EXPECT_TRUE(failures.isEmpty()); // reported on the main scheduler, not the control queue
        settle();
        EXPECT_EQ(failures, entry.failures);
        // The engine runs in exactly the cases that report nothing: a prepared graph survives one
        // failing start but not two.
        EXPECT_EQ(mic->isRunning(), entry.failures.isEmpty());

        // The next keepWarm tries again.
        device.setFormat(kMono24k);
        device.failNextStarts(0);
        mic->keepWarm(5);
        settle();
        EXPECT_TRUE(mic->isRunning());
        // The retry succeeds and adds no further report.
        EXPECT_EQ(failures.size(), entry.failures.size());
    }
}

TEST_F(MicEngineTest, DeviceChangeWhileIdleAndPastTheDeadlineStaysStopped)
{
    mic->keepWarm(1);
    advance(1.1);
    ASSERT_FALSE(mic->isRunning());

    // Changing to 48 kHz stereo while stopped past the deadline must not start the device again.
    device.changeDevice({ 48'000, 2 });
    settle();
    EXPECT_FALSE(mic->isRunning());
    EXPECT_EQ(device.startCount(), 1);

    mic->keepWarm(1);
    settle();
    EXPECT_TRUE(mic->isRunning());
    // The restart uses the new device's format.
    EXPECT_EQ(device.startedFormats(), QList<AudioInputFormat>({ kMono24k, AudioInputFormat { 48'000, 2 } }));
}

TEST_F(MicEngineTest, DeviceChangeDuringACaptureRestartsInTheSameCaptureAndDropsOldSamples)
{
    mic->keepWarm(20);
    settle();
    ChunkCollector capture;
    mic->beginCapture(scheduler.now() + 100, 57'600, capture.sink());
    ASSERT_TRUE(device.feedConstant(0.25f, 240));
    ASSERT_TRUE(capture.waitForChunks(1));
    // 480 frames is below the 960-frame batch, so these samples are still pending when the device
    // changes.
    ASSERT_TRUE(device.feedConstant(0.125f, 480)); // pending: under one batch

    const AudioInputFormat stereo { 24'000, 2 };
    device.changeDevice(stereo);
    settle();
    EXPECT_TRUE(mic->isRunning());
    EXPECT_EQ(device.startedFormats(), QList<AudioInputFormat>({ kMono24k, stereo }));

    std::vector<float> frames;
    for (int frame = 0; frame < 960; ++frame) {
        // The stereo frames are interleaved, two floats per frame.
        frames.push_back(0.5f); // first channel: the only one used
        frames.push_back(0.9f);
    }
    ASSERT_TRUE(device.feed(frames));
    ASSERT_TRUE(capture.waitForChunks(2));
    const QList<QByteArray> chunks = capture.chunks();
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(samplesOf(chunks[0]), QList<int>(240, 8'192));
    // The second chunk holds only the 960 new samples; the 480 pending samples of 0.125 (4,096
    // each) were dropped, not prepended.
    EXPECT_EQ(samplesOf(chunks[1]), QList<int>(960, 16'384));
}

TEST_F(MicEngineTest, PeakAndHistoryLimits)
{
    mic->keepWarm(20);
    settle();
    std::vector<float> loud(960, 0.1f);
    loud[100] = -1.0f; // −32,768
    ASSERT_TRUE(device.feed(loud));
    ASSERT_TRUE(waitFor([&] { return mic->recentPeak() > 0.5f; }));
    // −1.0 quantises to 32,768, which is clamped to 32,767, so the peak is the largest positive
    // sample value.
    EXPECT_EQ(mic->recentPeak(), 32'767.0f / 32'768.0f);

    // While warm without a capture, the history keeps about 1.2 s and the peak follows.
    for (int batch = 0; batch < 40; ++batch)
        feedBatch(0.01f * float(batch % 10 + 1));
    ChunkCollector history;
    mic->beginCapture(-1, 1'000'000, history.sink());
    qint64 kept = 0;
    for (const QByteArray& chunk : history.chunks())
        kept += chunk.size();
    // The handed-over chunks add up to exactly retainedBytes.
    EXPECT_EQ(kept, MicEngine::retainedBytes);
    mic->endCapture(20);

    // A chunk over the limit stays, alone.
    ASSERT_TRUE(device.feedConstant(0.2f, 48'000));
    // The tolerance is 1e-4 because 0.2 quantises to 6,554/32,768, about 1.2e-5 above 0.2.
    ASSERT_TRUE(waitFor([&] { return std::abs(mic->recentPeak() - 0.2f) < 1e-4f; }));
    ChunkCollector single;
    mic->beginCapture(-1, 1'000'000, single.sink());
    ASSERT_EQ(single.chunks().size(), 1);
    EXPECT_EQ(single.chunks()[0].size(), 96'000);
    mic->endCapture(20);
}

TEST_F(MicEngineTest, OverwritesTheOldestSamplesWhenTheConverterFallsBehind)
{
    mic->keepWarm(20);
    settle();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls { 0 };
    ChunkCollector capture;
    EngineMicrophone::Sink collect = capture.sink();
    // A since 100 s ahead and a zero byte limit rule out pre-roll. The sink blocks only on its
    // first call, which stalls the converter thread; collect is copied into the lambda.
    mic->beginCapture(scheduler.now() + 100, 0, [&, collect](const QByteArray& chunk) {
        collect(chunk);
        if (calls.fetch_add(1) == 0)
            released.wait(); // the converter is stuck in the first delivery
    });

    qint64 next = 0;
    auto feedCounter = [&](qsizetype frames) {
        std::vector<float> block(static_cast<size_t>(frames));
        for (float& sample : block)
            sample = counterSample(next++);
        ASSERT_TRUE(device.feed(block));
    };
    feedCounter(240);
    ASSERT_TRUE(capture.waitForChunks(1));
    // Feeds 10,000 samples more than the ring holds while the converter is stalled.
    const qint64 behind = MicEngine::ringCapacity + 10'000;
    for (qint64 fed = 0; fed < behind; fed += 1'000)
        feedCounter(1'000);
    release.set_value();

    ASSERT_TRUE(capture.waitForChunks(2));
    const QList<int> samples = samplesOf(capture.chunks()[1]);
    // After the release, everything in the ring comes out as one chunk of ringCapacity samples.
    ASSERT_EQ(samples.size(), MicEngine::ringCapacity);
    // The 10,000 oldest samples after the first 240 were overwritten, so the chunk starts at
    // counter 10,240 and ends at the last value fed.
    EXPECT_EQ(samples.first(), int((240 + 10'000) % kCounterModulus));
    EXPECT_EQ(samples.last(), int((next - 1) % kCounterModulus));
    mic->endCapture(20);
}
