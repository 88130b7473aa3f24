/*
 * Drives ScreenMeetingCapture against a fake system audio source and a fake scheduler, so that
 * every buffer, timer tick and clock reading comes from the test. The fixture builds a fresh
 * capture with make(), starts it through a spawned task, and can hand the resulting chunk stream
 * to a ChunkConsumer that collects chunks and the stream's ending. step() and play() feed 16 kHz
 * buffers while moving the fake host clock and the scheduler forward together. The cases check
 * chunk cutting, timeline placement, format changes, stalls, backlog limits, interruptions, sleep,
 * failed starts and cancellation, plus the unavailable capture that always refuses to start.
 */
#include "LocalMeetingEngine/Capture/ChunkConsumer.h"
#include "LocalMeetingEngine/support/QStringPrinter.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "LocalMeetingEngine/ScreenMeetingCapture.h"
#include "LocalMeetingEngine/UnavailableMeetingCapture.h"
#include "Platform/CancellationError.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSystemAudioCapture.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = MeetingEngineError::Kind;
using Source = SystemAudioCapture::Source;
using Format = SystemAudioCapture::Format;
using Interruption = SystemAudioCapture::Interruption;

class ScreenMeetingCaptureTest : public ::testing::Test {
protected:
    FakeScheduler scheduler;
    QTemporaryDir folder;
    // Points into the fake owned by `capture`, so it stays valid only until the next make()
    // replaces the capture.
    FakeSystemAudioCapture* audio = nullptr;
    std::unique_ptr<ScreenMeetingCapture> capture;
    // Filled by the failure handler given to start. Each failure also records the stream's waiting
    // count in `waitingAtFailure` (-1 before `stream` is set) and the scheduler time in
    // `failureTimes`.
    std::vector<MeetingEngineError> failures;
    std::vector<int> waitingAtFailure;
    std::vector<double> failureTimes;
    std::shared_ptr<MeetingChunkStream> stream;
    ChunkConsumer consumer;
    std::shared_ptr<TestLogSink> log = TestLogSink::install();

    // Each call replaces the previous capture and its fake, so looped cases start clean. A default
    // Timing keeps the capture's standard chunk and watchdog settings.
    void make(ScreenMeetingCapture::Timing timing = {})
    {
        auto fake = std::make_unique<FakeSystemAudioCapture>(scheduler);
        audio = fake.get();
        capture = std::make_unique<ScreenMeetingCapture>(std::move(fake), scheduler, scheduler.clock(), timing);
    }

    // Returns the task even if it has not finished, which lets callers hold the fake's start and
    // then sleep or stop in the middle of it.
    TaskHandle<std::shared_ptr<MeetingChunkStream>> launchStart(double startOffset = 0)
    {
        auto body = [this, startOffset](CancellationToken) -> QCoro::Task<std::shared_ptr<MeetingChunkStream>> {
            auto onFailure = [this](const MeetingEngineError& error) {
                failures.push_back(error);
                // Reading the waiting count inside the handler shows whether the failure was
                // reported before the capture offered its open chunks to the stream.
                waitingAtFailure.push_back(stream ? stream->waitingCount() : -1);
                failureTimes.push_back(scheduler.now());
            };
            std::shared_ptr<MeetingChunkStream> started = co_await capture->start(folder.path(), startOffset, onFailure);
            co_return started;
        };
        auto task = TaskHandle<std::shared_ptr<MeetingChunkStream>>::spawn(scheduler, body);
        // Runs the coroutine up to its first real suspension. With the fake answering at once, the
        // start is already complete when this returns.
        scheduler.runPending();
        return task;
    }

    // Passing consume = false leaves chunks waiting in the stream, so tests can count them through
    // waitingCount().
    void start(double startOffset = 0, bool consume = true)
    {
        auto task = launchStart(startOffset);
        ASSERT_TRUE(task.isFinished());
        stream = task.finishedValue();
        if (consume)
            consumer.consume(stream);
    }

    // Drains the scheduler so stop has finished all its work, including the final partial chunks,
    // before the test checks anything.
    void stop()
    {
        auto body = [this](CancellationToken) -> QCoro::Task<void> { co_await capture->stop(); };
        auto task = TaskHandle<void>::spawn(scheduler, body);
        scheduler.runPending();
        EXPECT_TRUE(task.isFinished());
    }

    // One buffer of each chosen source, then time moves on by its length.
    void step(qint64 frames, bool microphone = true, bool system = true)
    {
        if (microphone)
            audio->deliver(Source::microphone, frames);
        if (system)
            audio->deliver(Source::systemOutput, frames);
        // Frames are counted at the 16 kHz engine rate, so 320 frames move both clocks by 0.02 s.
        const double seconds = double(frames) / 16'000;
        audio->setHostTime(audio->hostTime() + seconds);
        scheduler.advance(seconds);
    }

    void play(double seconds, qint64 frames = 320)
    {
        // Truncates to whole buffers. For example, 45 s of 331-frame buffers is int(720000 / 331)
        // = 2175 buffers, about 44.995 s.
        const int buffers = int(seconds * 16'000 / double(frames));
        for (int i = 0; i < buffers; ++i)
            step(frames);
    }

    // Each finished chunk leaves one "*.caf.json" sidecar next to its audio, so this counts the
    // chunks that were written in full.
    int sidecarCount() const
    {
        return int(QDir(folder.path()).entryList({ QStringLiteral("*.caf.json") }, QDir::Files).size());
    }
};

} // namespace

TEST_F(ScreenMeetingCaptureTest, CutsEachSourceIntoTwentySecondChunksAndDeliversThePartialOnesAtStop)
{
    make();
    start();
    constexpr qint64 frames = 331; // does not divide 20 seconds: chunks run over by part of a buffer
    // The 2175 buffers per source cross 20 s twice, giving two full chunks per source before stop
    // and one partial chunk each at stop.
    play(45, frames);
    scheduler.runPending();
    // Two sources times two full chunks.
    EXPECT_EQ(consumer.chunks.size(), 4u);
    stop();
    ASSERT_TRUE(consumer.endedNormally);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(audio->activeTimers(), 0) << "the watchdog ends with the capture";
    EXPECT_TRUE(audio->isStopped());

    // A chunk closes on the first buffer that reaches 20 s, so it can run past 20 s by at most one
    // buffer (331 / 16000 ≈ 0.0207 s).
    const double oneBuffer = double(frames) / 16'000;
    for (MeetingAudioSource source : allMeetingAudioSources()) {
        SCOPED_TRACE(rawValue(source).toStdString());
        const std::vector<MeetingChunk> chunks = consumer.of(source);
        ASSERT_EQ(chunks.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_GE(chunks[i].durationSeconds, 20.0);
            EXPECT_LT(chunks[i].durationSeconds, 20.0 + oneBuffer);
        }
        EXPECT_GT(chunks[2].durationSeconds, 0.0);
        EXPECT_LT(chunks[2].durationSeconds, 20.0) << "the partial chunk comes at stop";
        EXPECT_NEAR(chunks[1].startSeconds, chunks[0].startSeconds + chunks[0].durationSeconds, 1e-6);
        for (const MeetingChunk& chunk : chunks) {
            EXPECT_TRUE(QFile::exists(chunk.url.toLocalFile()));
            QFile sidecar(chunk.url.toLocalFile() + QStringLiteral(".json"));
            ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
            const MeetingChunk written = MeetingChunk::fromSidecar(sidecar.readAll());
            EXPECT_EQ(written.id, chunk.id);
            EXPECT_DOUBLE_EQ(written.durationSeconds, chunk.durationSeconds);
            // Every buffer from the fake carries the same level, so each chunk's level is expected
            // to be 0.25.
            EXPECT_NEAR(chunk.rms, 0.25, 1e-4);
        }
    }
    // Three chunks for each of the two sources, each logged once.
    EXPECT_EQ(log->lines(QStringLiteral("meeting-capture")).filter(QStringLiteral("capture_chunk source=")).size(), 6);
}

TEST_F(ScreenMeetingCaptureTest, PlacesChunksOnTheRecordingTimelineFromTheFirstBuffer)
{
    struct Case {
        const char* name;
        double firstBufferOffset; // from the capture's start, on the host clock
        double expectedStart;
    };
    // The capture starts at offset 42. A first buffer 3.5 s later lands at 42 + 3.5 = 45.5, while
    // one stamped 0.25 s before the start is held at the start, 42.
    const Case cases[] = {
        { "after the start", 3.5, 45.5 },
        { "before the start", -0.25, 42.0 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        failures.clear();
        consumer = ChunkConsumer();
        make();
        const QDateTime wallStart = scheduler.clock().now();
        const double hostStart = audio->hostTime();
        start(42.0);
        audio->deliver(Source::microphone, 800, hostStart + testCase.firstBufferOffset);
        stop();
        ASSERT_EQ(consumer.chunks.size(), 1u);
        const MeetingChunk& chunk = consumer.chunks.front();
        EXPECT_DOUBLE_EQ(chunk.startSeconds, testCase.expectedStart);
        ASSERT_TRUE(chunk.recordedAt.has_value());
        // recordedAt follows the first buffer's host-clock offset, for example +3500 ms or -250 ms
        // from the wall clock at start.
        EXPECT_EQ(wallStart.msecsTo(*chunk.recordedAt), qint64(testCase.firstBufferOffset * 1000));
        ASSERT_TRUE(chunk.endedAt.has_value());
        // 800 frames at 16 kHz is 50 ms, so endedAt is the end of the only buffer.
        EXPECT_EQ(chunk.recordedAt->msecsTo(*chunk.endedAt), 50);
    }
}

TEST_F(ScreenMeetingCaptureTest, AFormatOrDeviceChangeClosesTheChunkAndOpensANewOne)
{
    struct Case {
        const char* name;
        Format format;
        quint32 device;
    };
    const Format engine = FakeSystemAudioCapture::engineFormat();
    const Case cases[] = {
        { "sample rate", { 48'000, 1, Format::SampleType::float32 }, 1 },
        { "sample type", { 16'000, 1, Format::SampleType::int16 }, 1 },
        { "channels", { 16'000, 2, Format::SampleType::float32 }, 1 },
        { "device", engine, 2 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        consumer = ChunkConsumer();
        make();
        start();
        // 100 buffers of 320 frames make 32000 frames, which is the 2.0 s checked below. The time
        // is not advanced here, so no timer closes the chunk.
        for (int i = 0; i < 100; ++i)
            audio->deliver(Source::microphone, 320);
        audio->deliver(Source::microphone, 480, std::nullopt, testCase.format, testCase.device);
        scheduler.runPending();
        ASSERT_EQ(consumer.chunks.size(), 1u) << "the change closed the first chunk";
        EXPECT_DOUBLE_EQ(consumer.chunks[0].durationSeconds, 2.0);
        stop();
        ASSERT_EQ(consumer.chunks.size(), 2u);
        // The new chunk runs at the changed format's rate, for example 480 / 48000 = 0.01 s for
        // the sample-rate case and 480 / 16000 = 0.03 s for the others.
        EXPECT_DOUBLE_EQ(consumer.chunks[1].durationSeconds, 480.0 / testCase.format.sampleRate);
        EXPECT_TRUE(failures.empty());
    }
}

TEST_F(ScreenMeetingCaptureTest, ABufferInAnUnusableFormatFailsTheCaptureAfterReportingIt)
{
    make();
    start();
    for (int i = 0; i < 10; ++i)
        audio->deliver(Source::systemOutput, 320);
    // The microphone has no open chunk yet, so the only chunk delivered later is the system
    // output's.
    audio->deliver(Source::microphone, 320, std::nullopt, { 16'000, 1, Format::SampleType::other });
    EXPECT_EQ(failures, (std::vector<MeetingEngineError> { MeetingEngineError(Kind::audioFormat) }));
    // A count of 0 means the handler ran before the system chunk reached the stream.
    EXPECT_EQ(waitingAtFailure, (std::vector<int> { 0 })) << "the failure is reported before the open chunks are offered";
    scheduler.runPending();
    ASSERT_EQ(consumer.chunks.size(), 1u) << "the open chunk is still delivered";
    ASSERT_TRUE(consumer.error.has_value());
    EXPECT_EQ(consumer.error->kind(), Kind::audioFormat);
    // Buffers and the stop after the failure must not produce a second report.
    audio->deliver(Source::systemOutput, 320);
    stop();
    EXPECT_EQ(failures.size(), 1u) << "reported once";
}

TEST_F(ScreenMeetingCaptureTest, ASourceThatStopsDeliveringStallsTheCaptureAndTheMicrophoneIsNamedFirst)
{
    struct Case {
        const char* name;
        double microphoneUntil; // seconds of microphone audio, then silence
        double systemUntil;
        double failsFrom, failsBy; // seconds after the start
        const char* stalled;
    };
    // Each case encodes a detection window from 20 s to 25 s after the source's last buffer, or
    // after the start if the source never delivered.
    const Case cases[] = {
        { "microphone never delivers", 0, 1000, 20, 25, "microphone" },
        { "both never deliver", 0, 0, 20, 25, "microphone" },
        { "system audio falls quiet", 1000, 7, 27, 32, "system" },
        { "microphone falls quiet later", 12, 1000, 32, 37, "microphone" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        failures.clear();
        failureTimes.clear();
        consumer = ChunkConsumer();
        log->clear();
        make();
        const double startedAt = scheduler.now();
        start();
        std::optional<double> failedAfter;
        // Capped at 60 s so a capture that never stalls ends the loop, and the assertion below
        // then fails.
        while (scheduler.now() - startedAt < 60 && !failedAfter) {
            const double elapsed = scheduler.now() - startedAt;
            // A source keeps delivering only while the elapsed time is below its limit. A limit of
            // 1000 means it never falls quiet within the loop.
            step(320, elapsed < testCase.microphoneUntil, elapsed < testCase.systemUntil);
            if (!failureTimes.empty())
                failedAfter = failureTimes.back() - startedAt;
        }
        ASSERT_TRUE(failedAfter.has_value());
        EXPECT_GT(*failedAfter, testCase.failsFrom);
        EXPECT_LE(*failedAfter, testCase.failsBy + 1e-6);
        EXPECT_EQ(failures, (std::vector<MeetingEngineError> { MeetingEngineError(Kind::captureStalled) }));
        EXPECT_EQ(log->lines(QStringLiteral("meeting-capture")).filter(QStringLiteral("capture_stalled")),
                  QStringList { QStringLiteral("capture_stalled source=") + QString::fromLatin1(testCase.stalled) });
        scheduler.runPending();
        EXPECT_TRUE(consumer.error.has_value());
        stop();
    }
}

TEST_F(ScreenMeetingCaptureTest, TheThirteenthUntakenChunkFailsWithAFullBacklogAndKeepsItsFiles)
{
    // A custom timing is passed in. Nothing consumes the stream, so closed chunks pile up in it.
    make({ 0.5, 5.0, 20.0 });
    start(0, false);
    // Only the microphone delivers, 0.05 s per step. The time cap keeps the loop finite if the
    // backlog failure never comes.
    while (failures.empty() && scheduler.now() < 1000 + 30)
        step(800, true, false);
    EXPECT_EQ(failures, (std::vector<MeetingEngineError> { MeetingEngineError(Kind::backlogFull) }));
    // The stream held 12 chunks, and the 13th was refused with backlogFull.
    EXPECT_EQ(stream->waitingCount(), 12);
    EXPECT_EQ(sidecarCount(), 13) << "the refused chunk stays in the capture folder";
    const QStringList audioFiles = QDir(folder.path()).entryList({ QStringLiteral("*.caf") }, QDir::Files);
    EXPECT_EQ(audioFiles.size(), 13);
    stop();
}

TEST_F(ScreenMeetingCaptureTest, TheSoundServerEndingTheCaptureGivesAStreamInterruption)
{
    struct Case {
        Interruption why;
        qint64 code;
    };
    // Losing the device or the stream maps to systemStoppedStream, and losing the sound server
    // maps to connectionInterrupted. All of them are expected to be retryable.
    const Case cases[] = {
        { Interruption::deviceRemoved, CaptureStreamError::systemStoppedStream },
        { Interruption::streamFailed, CaptureStreamError::systemStoppedStream },
        { Interruption::serverUnavailable, CaptureStreamError::connectionInterrupted },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.code);
        failures.clear();
        consumer = ChunkConsumer();
        log->clear();
        make();
        start();
        // One buffer gives the system source an open chunk, which must still be delivered before
        // the interruption error.
        audio->deliver(Source::systemOutput, 320);
        audio->interrupt(testCase.why, QStringLiteral("gone"));
        const MeetingEngineError expected = MeetingEngineError::streamInterrupted(testCase.code);
        EXPECT_EQ(failures, (std::vector<MeetingEngineError> { expected }));
        EXPECT_TRUE(expected.isRetryable());
        EXPECT_TRUE(log->contains(QStringLiteral("stream_stopped code=%1").arg(testCase.code), QStringLiteral("meeting-capture")));
        scheduler.runPending();
        EXPECT_EQ(consumer.chunks.size(), 1u);
        ASSERT_TRUE(consumer.error.has_value());
        EXPECT_EQ(*consumer.error, expected);
        stop();
    }
}

TEST_F(ScreenMeetingCaptureTest, SleepWritesTheOpenChunksAtOnceEvenDuringTheStart)
{
    make();
    start(0, false); // the chunks stay in the stream to be counted
    audio->deliver(Source::microphone, 320);
    audio->deliver(Source::systemOutput, 320);
    int waitingAtRelease = -1;
    // The hold's deleter records how many chunks were waiting at the moment the capture let the
    // sleep go.
    const auto recordRelease = [&](int* held) {
        waitingAtRelease = stream->waitingCount();
        delete held;
    };
    // Two one-buffer chunks are open, one per source, when the sleep comes.
    capture->prepareForSleep(std::shared_ptr<int>(new int(0), recordRelease));
    EXPECT_EQ(waitingAtRelease, -1) << "the writing is left to the capture thread";
    scheduler.runPending();
    EXPECT_EQ(waitingAtRelease, 2) << "written and delivered before the sleep is let go";
    EXPECT_TRUE(stream->hasEnded());
    stop();

    make();
    // The fake keeps the start pending until answerStart(), so the sleep arrives while the capture
    // is still starting.
    audio->holdsStart = true;
    auto task = launchStart();
    auto hold = std::make_shared<int>(0);
    const std::weak_ptr<int> held = hold;
    capture->prepareForSleep(std::move(hold));
    // The start completes after the sleep, so the capture returns a stream that has already ended
    // instead of a running one.
    audio->answerStart(Interruption::none);
    scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(task.finishedValue()->hasEnded()) << "a sleep during the start gives an ended stream";
    EXPECT_TRUE(held.expired()) << "the sleep is let go";
}

TEST_F(ScreenMeetingCaptureTest, AFailedStartThrowsTheMatchingError)
{
    struct Case {
        Interruption why;
        MeetingEngineError expected;
    };
    // Each refusal from the fake maps to its own error: no input gives microphoneDenied, no output
    // gives noDisplay, and an unreachable server gives streamInterrupted with failedToStart.
    const Case cases[] = {
        { Interruption::noInput, MeetingEngineError(Kind::microphoneDenied) },
        { Interruption::noOutput, MeetingEngineError(Kind::noDisplay) },
        { Interruption::serverUnavailable, MeetingEngineError::streamInterrupted(CaptureStreamError::failedToStart) },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.expected.description().toStdString());
        make();
        audio->startAnswer = testCase.why;
        auto task = launchStart();
        ASSERT_TRUE(task.isFinished());
        std::exception_ptr thrown;
        try {
            // finishedValue() rethrows the error the start task ended with. It is caught so it can
            // be converted through MeetingEngineError::from.
            task.finishedValue();
        } catch (...) {
            thrown = std::current_exception();
        }
        ASSERT_TRUE(thrown);
        EXPECT_EQ(MeetingEngineError::from(thrown), testCase.expected);
        EXPECT_TRUE(audio->isStopped());
        EXPECT_TRUE(failures.empty()) << "a failed start is thrown, not reported";
    }
}

TEST_F(ScreenMeetingCaptureTest, StopDuringTheStartMakesTheStartThrowCancellation)
{
    make();
    audio->holdsStart = true;
    auto task = launchStart();
    // Stop runs while the fake still holds the start. Answering afterwards must not let the start
    // produce a stream.
    stop();
    audio->answerStart(Interruption::none);
    scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW(task.finishedValue(), CancellationError);
    EXPECT_TRUE(audio->isStopped());
}

TEST(UnavailableMeetingCapture, StartAlwaysThrowsUnsupportedSystem)
{
    FakeScheduler scheduler;
    UnavailableMeetingCapture capture;
    auto body = [&](CancellationToken) -> QCoro::Task<std::shared_ptr<MeetingChunkStream>> {
        // The folder, offset and empty failure handler are never used, because start throws
        // unsupportedOS whatever it is given.
        std::shared_ptr<MeetingChunkStream> stream = co_await capture.start(QStringLiteral("/tmp"), 0, {});
        co_return stream;
    };
    auto task = TaskHandle<std::shared_ptr<MeetingChunkStream>>::spawn(scheduler, body);
    scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    try {
        task.finishedValue();
        FAIL() << "start should throw";
    } catch (const MeetingEngineError& error) {
        EXPECT_EQ(error.kind(), Kind::unsupportedOS);
    }
}
