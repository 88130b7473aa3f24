/*
 * Runs ScreenMeetingCapture over PulseSystemAudioCapture against a private sound server, playing
 * tones with paplay into the "mic" and "speakers" null sinks and checking the chunks, failures and
 * log lines that come out. Each test calls start() to build a capture and usually hands its stream
 * to a ChunkConsumer, then waits with TestEnvironment::waitUntil on consumer or failure state.
 * Failures arrive through the onFailure callback into a lock-guarded list, while the stream's own
 * end is seen through the consumer. SkippingClock lets the stall tests move awake time forward
 * without waiting. The last test wraps the same capture in ResilientMeetingCapture to check a
 * reopen after a device unload.
 */
#include "LocalMeetingEngine/Capture/ChunkConsumer.h"
#include "LocalMeetingEngine/support/AudioFixtures.h"
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "LocalMeetingEngine/support/QStringPrinter.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "LocalMeetingEngine/ResilientMeetingCapture.h"
#include "LocalMeetingEngine/ScreenMeetingCapture.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/PulseSystemAudioCapture.h"
#include "support/PrivatePulseServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Kind = MeetingEngineError::Kind;

// The real clock, whose uptime the test can move forward from any thread.
class SkippingClock final : public Clock {
public:
    // Uptime is the system uptime plus every skip so far, so a watchdog reading it sees awake time
    // pass at once. now() is left unshifted.
    double uptime() const override { return SystemClock::shared().uptime() + m_skipped.load(); }
    QDateTime now() const override { return SystemClock::shared().now(); }
    // Reads and writes the offset in two steps; uptime() may read it on another thread and then
    // sees either the old or the new total.
    void skip(double seconds) { m_skipped.store(m_skipped.load() + seconds); }

private:
    std::atomic<double> m_skipped { 0 };
};

// A private sound server with a null sink "mic" (its monitor is the default input) and a
// null sink "speakers" (the default output, whose monitor is the other participants).
class PulseMeetingCaptureTest : public ::testing::Test {
protected:
    PrivatePulseServer server;
    QTemporaryDir folder;
    SkippingClock clock;
    std::unique_ptr<ScreenMeetingCapture> capture;
    std::shared_ptr<MeetingChunkStream> stream;
    ChunkConsumer consumer;
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    // Mutable so the const reported() can lock it. Every read and write of failures goes through
    // this lock.
    mutable QMutex failureLock;
    std::vector<MeetingEngineError> failures;
    std::vector<std::unique_ptr<QProcess>> players;

    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_TRUE(server.addNullSink(QStringLiteral("speakers"), 48'000, 2));
        ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-sink"), QStringLiteral("speakers") }));
    }

    // Kills the players first, then stops a capture that is still open, awaiting the stop so the
    // stream ends before the fixture's members are destroyed.
    void TearDown() override
    {
        for (auto& player : players) {
            player->kill();
            player->waitForFinished();
        }
        if (capture)
            awaitTask(capture->stop());
    }

    void start(ScreenMeetingCapture::Timing timing, bool consume = true)
    {
        // Every capture reads the fixture's SkippingClock, so skip() affects its timing.
        capture = std::make_unique<ScreenMeetingCapture>(std::make_unique<PulseSystemAudioCapture>(server.address()),
                                                         QtScheduler::main(), clock, timing);
        auto onFailure = [this](const MeetingEngineError& error) {
            QMutexLocker locked(&failureLock);
            failures.push_back(error);
        };
        // Records into the temporary folder from timeline offset 0. With consume false the stream
        // is left untaken so its chunks pile up, as the backlog test needs.
        stream = awaitTask(capture->start(folder.path(), 0, onFailure));
        if (consume)
            consumer.consume(stream);
    }

    std::vector<MeetingEngineError> reported() const
    {
        // Returns a copy taken under the lock, so callers can compare it without holding the lock.
        QMutexLocker locked(&failureLock);
        return failures;
    }

    bool waitForFailure(int timeoutMs) { return TestEnvironment::waitUntil([&] { return !reported().empty(); }, timeoutMs); }

    // Plays a tone into a sink for `seconds`.
    void play(const QString& sink, double seconds)
    {
        // Each call writes a new file named by the number of players so far, e.g. tone-0.wav then
        // tone-1.wav.
        const QString path = folder.filePath(QStringLiteral("tone-%1.wav").arg(players.size()));
        // A 440 Hz sine at 16 kHz mono with amplitude 0.5. Its RMS is 0.5/√2 ≈ 0.35, above the 0.2
        // the first test asks for.
        ASSERT_TRUE(AudioFixtures::writeWav(path, 16'000, 1, AudioFixtures::sine(440, 16'000, seconds, 0.5f)));
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("paplay"), { QStringLiteral("--server=") + server.address(),
                                                  QStringLiteral("-d"), sink, path });
        players.push_back(std::move(player));
    }

    int sidecarCount() const
    {
        // Each chunk has a .caf.json sidecar beside it, so this counts the chunks written, whether
        // delivered or refused.
        return int(QDir(folder.path()).entryList({ QStringLiteral("*.caf.json") }, QDir::Files).size());
    }

    static bool captureThreadRuns()
    {
        // Lists this process's threads and compares each one's comm name with the truncated
        // capture-thread name. A thread whose name cannot be read is skipped.
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            // The system keeps the first 15 bytes of "ca.pelmorable.meetings.audio".
            if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "ca.pelmorable.m")
                return true;
        }
        return false;
    }
};

} // namespace

// With the first timing value at 1.0, both sources should give chunks of 1 to 1.5 seconds, written
// on the capture thread and each with a sidecar.
TEST_F(PulseMeetingCaptureTest, RecordsTheOutputMonitorAndTheMicrophoneIntoChunksOnTheCaptureThread)
{
    start({ 1.0, 5.0, 20.0 });
    // Checked right after start, so the capture thread must already exist when start returns.
    EXPECT_TRUE(captureThreadRuns());
    play(QStringLiteral("speakers"), 4);
    play(QStringLiteral("mic"), 4);
    // Waits for at least three chunks from each source within 20 seconds; the two 4-second tones
    // feed both sources.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        return consumer.of(MeetingAudioSource::system).size() >= 3 && consumer.of(MeetingAudioSource::microphone).size() >= 3;
    }, 20'000));
    awaitTask(capture->stop());
    // Stop ends the stream normally. The wait's result is not checked here because endedNormally
    // is asserted next.
    TestEnvironment::waitUntil([&] { return consumer.hasEnded(); }, 5'000);
    ASSERT_TRUE(consumer.endedNormally);
    EXPECT_TRUE(reported().empty());

    for (MeetingAudioSource source : allMeetingAudioSources()) {
        SCOPED_TRACE(rawValue(source).toStdString());
        const std::vector<MeetingChunk> chunks = consumer.of(source);
        float loudest = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const MeetingChunk& chunk = chunks[i];
            EXPECT_TRUE(QFile::exists(chunk.url.toLocalFile() + QStringLiteral(".json")));
            loudest = std::max(loudest, chunk.rms);
            // Every chunk but the last must be full length and must start at least 0.9 seconds
            // after the one before. The last chunk is whatever was open at stop.
            if (i + 1 < chunks.size()) {
                EXPECT_GE(chunk.durationSeconds, 1.0);
                EXPECT_LT(chunk.durationSeconds, 1.5) << "a chunk runs over by one buffer at most";
                EXPECT_GE(chunks[i + 1].startSeconds, chunk.startSeconds + 0.9);
            }
        }
        EXPECT_LE(chunks.back().durationSeconds, 1.5) << "the partial chunk is delivered at stop";
        EXPECT_GT(loudest, 0.2f) << "the tone played into the sink is in the chunks";
    }
}

TEST_F(PulseMeetingCaptureTest, AMicrophoneThatDeliversNothingStallsTheCapture)
{
    // A suspended sink's monitor delivers nothing.
    ASSERT_TRUE(server.pactl({ QStringLiteral("suspend-sink"), QStringLiteral("mic"), QStringLiteral("1") }));
    start({ 0.5, 0.1, 20.0 });
    play(QStringLiteral("speakers"), 10);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !consumer.of(MeetingAudioSource::system).empty(); }, 8'000))
        << "system audio flows";
    // Awake time passes quickly while system audio keeps arriving.
    for (int i = 0; i < 40 && reported().empty(); ++i) {
        // Each of up to 40 rounds moves awake time by 1 second and waits 60 ms, so up to 40
        // seconds of awake time pass in about 2.4 real seconds. The loop stops at the first
        // reported failure.
        clock.skip(1.0);
        TestEnvironment::waitUntil([] { return false; }, 60);
    }
    ASSERT_TRUE(waitForFailure(3'000));
    // Exactly one failure, though system audio flowed the whole time: only the silent microphone
    // stalls.
    EXPECT_EQ(reported(), (std::vector<MeetingEngineError> { MeetingEngineError(Kind::captureStalled) }));
    EXPECT_EQ(log->lines(QStringLiteral("meeting-capture")).filter(QStringLiteral("capture_stalled")),
              QStringList { QStringLiteral("capture_stalled source=microphone") });
    // The stall also ends the consumer's stream with the same error.
    TestEnvironment::waitUntil([&] { return consumer.hasEnded(); }, 5'000);
    ASSERT_TRUE(consumer.error.has_value());
    EXPECT_EQ(consumer.error->kind(), Kind::captureStalled);
}

TEST_F(PulseMeetingCaptureTest, WhenBothSourcesStallOnlyTheMicrophoneIsReported)
{
    ASSERT_TRUE(server.pactl({ QStringLiteral("suspend-sink"), QStringLiteral("mic"), QStringLiteral("1") }));
    ASSERT_TRUE(server.pactl({ QStringLiteral("suspend-sink"), QStringLiteral("speakers"), QStringLiteral("1") }));
    start({ 0.5, 0.1, 20.0 });
    // Once the watchdog runs, awake time passes without any audio.
    TestEnvironment::waitUntil([] { return false; }, 300);
    // 21 seconds is past the 20.0 given as the last timing value.
    clock.skip(21);
    ASSERT_TRUE(waitForFailure(5'000));
    EXPECT_EQ(reported(), (std::vector<MeetingEngineError> { MeetingEngineError(Kind::captureStalled) }));
    // Only one stall line, naming the microphone, although the output side was silent too.
    EXPECT_EQ(log->lines(QStringLiteral("meeting-capture")).filter(QStringLiteral("capture_stalled")),
              QStringList { QStringLiteral("capture_stalled source=microphone") });
}

TEST_F(PulseMeetingCaptureTest, TheThirteenthUntakenChunkFailsWithAFullBacklogAndKeepsItsFiles)
{
    // The stream is not consumed, so each chunk waits in it; with the first timing value at 0.25,
    // chunks close quickly.
    start({ 0.25, 5.0, 20.0 }, false);
    ASSERT_TRUE(waitForFailure(20'000));
    EXPECT_EQ(reported(), (std::vector<MeetingEngineError> { MeetingEngineError(Kind::backlogFull) }));
    // Twelve chunks wait in the stream, and the thirteenth is refused with backlogFull.
    EXPECT_EQ(stream->waitingCount(), 12);
    // At least 13 sidecars: the twelve waiting chunks plus the refused one, whose files are kept.
    EXPECT_GE(sidecarCount(), 13) << "the refused chunk's files stay in the capture folder";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stream->hasEnded(); }, 5'000));
    // Consuming only after the stream has ended still yields the twelve waiting chunks, then the
    // error.
    consumer.consume(stream);
    TestEnvironment::waitUntil([&] { return consumer.hasEnded(); }, 5'000);
    EXPECT_EQ(consumer.chunks.size(), 12u);
    ASSERT_TRUE(consumer.error.has_value());
    EXPECT_EQ(consumer.error->kind(), Kind::backlogFull);
}

TEST_F(PulseMeetingCaptureTest, UnloadingARecordedDeviceInterruptsTheCapture)
{
    struct Case {
        const char* name;
        const char* defaultCommand; // makes the new sink's side the recorded one
        const char* defaultName;
    };
    // One case records the new sink's monitor as the input and the other makes the new sink the
    // output, so unloading its module removes the recorded device on each side in turn.
    const Case cases[] = {
        { "microphone", "set-default-source", "meeting-device.monitor" },
        { "output", "set-default-sink", "meeting-device" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QString module;
        ASSERT_TRUE(server.addNullSink(QStringLiteral("meeting-device"), 16'000, 1, &module));
        ASSERT_TRUE(server.pactl({ QString::fromLatin1(testCase.defaultCommand), QString::fromLatin1(testCase.defaultName) }));
        {
            QMutexLocker locked(&failureLock);
            // Resets the per-case state so each case's assertions see only its own failures,
            // chunks and log lines.
            failures.clear();
        }
        consumer = ChunkConsumer();
        log->clear();
        start({ 0.5, 5.0, 20.0 });
        // Lets audio flow before the unload; the wait's result is not checked.
        TestEnvironment::waitUntil([&] { return consumer.chunks.size() >= 2; }, 8'000);

        // Unloading the module removes the sink and its monitor while they are being recorded.
        ASSERT_TRUE(server.pactl({ QStringLiteral("unload-module"), module }));
        ASSERT_TRUE(waitForFailure(8'000));
        const MeetingEngineError expected = MeetingEngineError::streamInterrupted(CaptureStreamError::systemStoppedStream);
        EXPECT_EQ(reported(), (std::vector<MeetingEngineError> { expected }));
        EXPECT_TRUE(expected.isRetryable()) << "the resilient capture reopens on the new default device";
        EXPECT_TRUE(log->contains(QStringLiteral("stream_stopped code=-3821"), QStringLiteral("meeting-capture")));
        TestEnvironment::waitUntil([&] { return consumer.hasEnded(); }, 5'000);
        ASSERT_TRUE(consumer.error.has_value());
        EXPECT_EQ(*consumer.error, expected);
        // Stops and drops the capture, then restores the fixture's default input and output so the
        // next case starts from them.
        awaitTask(capture->stop());
        capture.reset();
        ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic.monitor") }));
        ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-sink"), QStringLiteral("speakers") }));
    }
}

TEST_F(PulseMeetingCaptureTest, AChangedDefaultInputClosesTheMicrophoneChunk)
{
    ASSERT_TRUE(server.addNullSink(QStringLiteral("headset"), 16'000, 1));
    // With the default timing, no chunk closes by time alone within the 8-second wait below. A
    // microphone chunk seen after the switch must therefore have been closed by the change.
    start({});
    // The first microphone's chunk is open once its file exists.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        // A "*-microphone.caf" file in the folder shows that the first microphone chunk is open,
        // so the switch lands mid-chunk.
        return !QDir(folder.path()).entryList({ QStringLiteral("*-microphone.caf") }, QDir::Files).isEmpty();
    }, 8'000));
    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("headset.monitor") }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !consumer.of(MeetingAudioSource::microphone).empty(); }, 8'000))
        << "the chunk of the old microphone closes at the change, long before 20 seconds";
    // No system chunk has closed, which shows the change closed only the microphone chunk.
    EXPECT_TRUE(consumer.of(MeetingAudioSource::system).empty());
    TestEnvironment::waitUntil([] { return false; }, 500);
    awaitTask(capture->stop());
    TestEnvironment::waitUntil([&] { return consumer.hasEnded(); }, 5'000);
    EXPECT_TRUE(consumer.endedNormally);
    // Two microphone chunks: the one closed at the change, and the new microphone's chunk, closed
    // at stop.
    EXPECT_EQ(consumer.of(MeetingAudioSource::microphone).size(), 2u) << "the new microphone records into a new chunk";
    EXPECT_TRUE(reported().empty());
}

// Wraps the real capture in ResilientMeetingCapture and checks that it reopens after the recorded
// input's module is unloaded, keeping the recording's timeline.
TEST_F(PulseMeetingCaptureTest, TheResilientCaptureReopensOnTheNewDefaultInputAfterAnUnload)
{
    QString module;
    ASSERT_TRUE(server.addNullSink(QStringLiteral("usb-mic"), 16'000, 1, &module));
    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("usb-mic.monitor") }));
    FakeSessionEvents session;
    std::vector<MeetingCaptureRecovery> notices;
    // 1.0 and 5 are the same back-off arguments as in the fake-scheduler tests, where the first
    // reopen comes one second after the failure.
    ResilientMeetingCapture resilient(
        [this]() -> std::shared_ptr<MeetingCapturing> {
            // Each reopen builds a fresh ScreenMeetingCapture on the test's server with the
            // skipping clock. The resilient layer itself reads SystemClock.
            return std::make_shared<ScreenMeetingCapture>(std::make_unique<PulseSystemAudioCapture>(server.address()),
                                                          QtScheduler::main(), clock, ScreenMeetingCapture::Timing { 0.5, 5.0, 20.0 });
        },
        [&](MeetingCaptureRecovery notice) { notices.push_back(notice); }, 1.0, 5, session, QtScheduler::main(),
        SystemClock::shared());
    auto onFailure = [this](const MeetingEngineError& error) {
        QMutexLocker locked(&failureLock);
        failures.push_back(error);
    };
    consumer.consume(awaitTask(resilient.start(folder.path(), 0, onFailure)));
    // Taken after start returns, so it is no earlier than the recording's zero point.
    const double startedBy = SystemClock::shared().uptime();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !consumer.of(MeetingAudioSource::microphone).empty(); }, 8'000));

    const double interruptedAt = SystemClock::shared().uptime();
    ASSERT_TRUE(server.pactl({ QStringLiteral("unload-module"), module }));
    // Both the interrupted and the resumed notices must arrive within 10 seconds of the unload.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.size() >= 2; }, 10'000));
    EXPECT_EQ(notices, (std::vector<MeetingCaptureRecovery> { MeetingCaptureRecovery::interrupted, MeetingCaptureRecovery::resumed }));
    EXPECT_TRUE(log->contains(QStringLiteral("capture_retry attempt=1"), QStringLiteral("meeting-recovery")));

    // If start returned at uptime 100.0 and the unload came at 104.0, the newest chunk must start
    // at 5.0 seconds or later on the recording's timeline.
    const size_t before = consumer.chunks.size();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return consumer.chunks.size() >= before + 2; }, 8'000))
        << "audio flows again from the new default input";
    // The reopen comes a second (the first wait) after the interruption at the earliest.
    EXPECT_GE(consumer.chunks.back().startSeconds, interruptedAt - startedBy + 1.0)
        << "chunks after the gap continue the recording's timeline";
    awaitTask(resilient.stop());
    TestEnvironment::waitUntil([&] { return consumer.hasEnded(); }, 5'000);
    EXPECT_TRUE(consumer.endedNormally);
    // The interruption never reaches onFailure, because the resilient layer recovered from it.
    EXPECT_TRUE(reported().empty());
}
