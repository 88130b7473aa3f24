/*
 * Tests ResilientMeetingCapture against scripted captures on a fake scheduler, so back-off waits,
 * reopens and sleep handling run in virtual time. ScriptedCaptureFactory builds one scripted
 * capture per call, recording each in made with its time in madeAt, and follows plans for how each
 * start behaves. Tests then drive the newest capture with deliver() and fail(). Awake time lives
 * in its own FakeClock: awakeFor() moves it together with the scheduler, and a test that advances
 * only the scheduler leaves it behind, which is how a sleeping machine is modelled. Retry attempts
 * are read back from the meeting-recovery log lines.
 */
#include "LocalMeetingEngine/Capture/ChunkConsumer.h"
#include "LocalMeetingEngine/Capture/ScriptedMeetingCapture.h"
#include "LocalMeetingEngine/support/QStringPrinter.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "LocalMeetingEngine/ResilientMeetingCapture.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

namespace {

using Kind = MeetingEngineError::Kind;
using Recovery = MeetingCaptureRecovery;

// Each test makes the capture with make() and starts it with launchStart() or startAndConsume();
// TearDown stops any capture left open.
class ResilientMeetingCaptureTest : public ::testing::Test {
protected:
    FakeScheduler scheduler;
    FakeSessionEvents session;
    ScriptedCaptureFactory captures { scheduler };
    std::vector<Recovery> notices;
    std::vector<MeetingEngineError> failures;
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    std::unique_ptr<ResilientMeetingCapture> capture;
    ChunkConsumer consumer;
    // The awake time; moves with the scheduler unless a test sleeps the machine.
    FakeClock awake;

    // Starts awake time at the scheduler's time, so the two clocks agree until a test lets them
    // part.
    void SetUp() override { awake.setUptime(scheduler.now()); }

    void TearDown() override
    {
        if (capture)
            stopCapture();
    }

    void make()
    {
        // The first back-off test shows what 1.0 and 5 yield: reopens 1, 3, 7, 15 and 30 seconds
        // after the failure, then the error.
        capture = std::make_unique<ResilientMeetingCapture>(
            captures.factory(), [this](Recovery notice) { notices.push_back(notice); }, 1.0, 5, session, scheduler, awake);
    }

    TaskHandle<std::shared_ptr<MeetingChunkStream>> launchStart(double startOffset = 0)
    {
        // The start runs inside a spawned task because it is a coroutine. runPending runs it to
        // completion without moving time, and a thrown error stays in the handle for
        // finishedValue() to rethrow.
        auto body = [this, startOffset](CancellationToken) -> QCoro::Task<std::shared_ptr<MeetingChunkStream>> {
            auto onFailure = [this](const MeetingEngineError& error) { failures.push_back(error); };
            std::shared_ptr<MeetingChunkStream> stream
                = co_await capture->start(QStringLiteral("/capture"), startOffset, onFailure);
            co_return stream;
        };
        auto task = TaskHandle<std::shared_ptr<MeetingChunkStream>>::spawn(scheduler, body);
        scheduler.runPending();
        return task;
    }

    // Starts and consumes the outer stream.
    void startAndConsume(double startOffset = 0)
    {
        auto task = launchStart(startOffset);
        // A start that needed a timer would not finish here, and this assertion would fail.
        ASSERT_TRUE(task.isFinished());
        consumer.consume(task.finishedValue());
    }

    void stopCapture()
    {
        auto body = [this](CancellationToken) -> QCoro::Task<void> { co_await capture->stop(); };
        auto task = TaskHandle<void>::spawn(scheduler, body);
        scheduler.runPending();
        // Only pending work runs and no time passes, so a stop that waited on a timer would leave
        // the task unfinished.
        EXPECT_TRUE(task.isFinished()) << "stop returns without waiting for any timer";
    }

    // Time passes with the machine awake.
    void awakeFor(double seconds)
    {
        // Awake time and scheduler time move by the same amount, so timers fire as they would on a
        // machine that stays awake.
        awake.setUptime(awake.uptime() + seconds);
        scheduler.advance(seconds);
    }

    QStringList retryLines() const { return log->lines(QStringLiteral("meeting-recovery")).filter(QStringLiteral("capture_retry")); }

    // attemptLines({1, 2, 1}) gives "capture_retry attempt=1", "capture_retry attempt=2" and
    // "capture_retry attempt=1", in that order.
    static QStringList attemptLines(std::initializer_list<int> attempts)
    {
        QStringList lines;
        for (int attempt : attempts)
            lines << QStringLiteral("capture_retry attempt=%1").arg(attempt);
        return lines;
    }
};

} // namespace

TEST_F(ResilientMeetingCaptureTest, BacksOffOneTwoFourEightFifteenSecondsThenEndsWithTheError)
{
    const MeetingEngineError interrupted = MeetingEngineError::streamInterrupted(CaptureStreamError::connectionInterrupted);
    // The first capture starts normally, and each of the five reopens is planned to fail with the
    // same interruption.
    captures.plans = { {}, { interrupted }, { interrupted }, { interrupted }, { interrupted }, { interrupted } };
    make();
    startAndConsume();
    awakeFor(10);

    const double failedAt = scheduler.now();
    captures.last().fail(interrupted);
    awakeFor(100);

    ASSERT_EQ(captures.made.size(), 6u);
    std::vector<double> reopenedAfter;
    for (size_t i = 1; i < captures.madeAt.size(); ++i)
        reopenedAfter.push_back(captures.madeAt[i] - failedAt);
    // The waits add up: 1, 1+2=3, 3+4=7, 7+8=15, then 15+15=30, so the fifth wait is 15 rather
    // than 16.
    EXPECT_EQ(reopenedAfter, (std::vector<double> { 1, 3, 7, 15, 30 }));
    EXPECT_EQ(retryLines(), attemptLines({ 1, 2, 3, 4, 5 }));
    // One interruption notice covers the whole run of failed reopens, and no resumed notice is
    // sent.
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted }));
    ASSERT_TRUE(consumer.error.has_value());
    EXPECT_EQ(*consumer.error, interrupted);
    // The final error reaches onFailure once, after the retries are exhausted.
    EXPECT_EQ(failures, (std::vector<MeetingEngineError> { interrupted }));
}

TEST_F(ResilientMeetingCaptureTest, ResumesOnTheSameTimelineAndCountsAttemptsAgainAfterSixtySeconds)
{
    make();
    // Starts the timeline at 5.0 seconds.
    startAndConsume(5.0);
    ScriptedMeetingCapture& first = captures.last();
    first.deliver(5.0);
    awakeFor(30);
    first.fail(MeetingEngineError(Kind::captureStalled));
    scheduler.runPending();
    // The interruption notice goes out as soon as the failure is processed, before any wait.
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted })) << "announced when the failure is reported";
    awakeFor(0.9);
    EXPECT_EQ(captures.made.size(), 1u);
    awakeFor(0.1);
    ASSERT_EQ(captures.made.size(), 2u);
    // 5.0 start offset + 30 seconds running + 1 second wait = 36.0.
    EXPECT_DOUBLE_EQ(captures.last().offset, 5.0 + 31.0) << "the reopened capture continues the timeline";
    EXPECT_EQ(captures.last().folder, QStringLiteral("/capture"));
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted, Recovery::resumed }));
    EXPECT_TRUE(log->contains(QStringLiteral("capture_resumed"), QStringLiteral("meeting-recovery")));

    // A late report from the replaced capture changes nothing.
    first.fail(MeetingEngineError(Kind::captureStoppedByUser));
    captures.last().deliver(36.0);
    scheduler.runPending();
    // The stale captureStoppedByUser never reaches onFailure, and the new capture's chunk at 36.0
    // flows on after the first one.
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(consumer.chunks.size(), 2u);
    EXPECT_EQ(consumer.chunks[0].startSeconds, 5.0);
    EXPECT_EQ(consumer.chunks[1].startSeconds, 36.0);

    // A failure soon after the resumption is the second attempt in a row: 2 seconds.
    awakeFor(5);
    captures.last().fail(MeetingEngineError(Kind::captureFailed));
    // The second attempt in a row waits 2 seconds: there is no reopen at 1.5, and the reopen comes
    // at 2.0.
    awakeFor(1.5);
    EXPECT_EQ(captures.made.size(), 2u);
    awakeFor(0.5);
    ASSERT_EQ(captures.made.size(), 3u);

    // Sixty seconds of running start the count again: 1 second.
    awakeFor(60);
    captures.last().fail(MeetingEngineError(Kind::captureStalled));
    awakeFor(1);
    EXPECT_EQ(captures.made.size(), 4u);
    // Attempts 1 and 2, then 1 again after sixty seconds of running.
    EXPECT_EQ(retryLines(), attemptLines({ 1, 2, 1 }));
    // Three interruptions and three resumptions make six notices.
    EXPECT_EQ(notices.size(), 6u) << "each interruption is announced once, each resumption once";
    EXPECT_FALSE(consumer.hasEnded());
}

TEST_F(ResilientMeetingCaptureTest, SleepInterruptsAtOnceAndRetriesOnlyAfterTheWakeWithoutTheSleepOnTheTimeline)
{
    make();
    startAndConsume();
    awakeFor(70);
    captures.last().deliver(50.0);
    int heldWhileWriting = 0;
    // Runs while the capture writes its chunks for sleep, and records how many sleep holds the
    // session has at that moment.
    captures.last().whileSleeping = [&] { heldWhileWriting = session.heldSleeps(); };

    // A sleep notice interrupts at once, without waiting for a capture failure.
    session.post(SessionEvents::Kind::willSleep);
    EXPECT_EQ(heldWhileWriting, 1) << "the sleep waits while the open chunks are written";
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted }));
    EXPECT_EQ(captures.last().sleepCount, 1) << "the open chunks are written before the machine sleeps";
    EXPECT_EQ(session.heldSleeps(), 0) << "and goes on once they are";

    // Hours asleep: the scheduler's clock runs, the awake time does not.
    scheduler.advance(3 * 3600);
    // Three hours of scheduler time pass while awake time stands still, and nothing reopens before
    // the wake.
    EXPECT_EQ(captures.made.size(), 1u) << "no retry while asleep";
    EXPECT_TRUE(retryLines().isEmpty());
    session.post(SessionEvents::Kind::willSleep);
    EXPECT_EQ(captures.last().sleepCount, 1) << "a second sleep notice does nothing";

    session.post(SessionEvents::Kind::didWake);
    awakeFor(0.9);
    EXPECT_EQ(captures.made.size(), 1u);
    awakeFor(0.1);
    ASSERT_EQ(captures.made.size(), 2u);
    // 70 seconds awake before the sleep + 1 second wait after the wake = 71.0; the three hours
    // asleep are left out.
    EXPECT_DOUBLE_EQ(captures.last().offset, 71.0);
    EXPECT_EQ(retryLines(), attemptLines({ 1 }));
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted, Recovery::resumed }));
    // The chunk at 50.0, written out for sleep, still reaches the outer stream.
    ASSERT_EQ(consumer.chunks.size(), 1u) << "the chunks written before the sleep reach the stream";
    EXPECT_FALSE(consumer.hasEnded());
}

TEST_F(ResilientMeetingCaptureTest, SleepDuringAReopenDoesNotCountThatAttempt)
{
    // The second capture's start is held until release() is called, so the reopen can be caught
    // mid-start.
    captures.plans = { {}, { std::nullopt, true } };
    make();
    startAndConsume();
    awakeFor(10);
    captures.last().fail(MeetingEngineError(Kind::captureStalled));
    awakeFor(1);
    ASSERT_EQ(captures.made.size(), 2u);
    ASSERT_TRUE(captures.last().isStarting());

    session.post(SessionEvents::Kind::willSleep);
    // The held start finishes only after the sleep notice, so its result does not count as a
    // resumption.
    captures.last().release();
    scheduler.advance(600);
    EXPECT_EQ(captures.made.size(), 2u);
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted })) << "no resumption is announced";

    session.post(SessionEvents::Kind::didWake);
    awakeFor(1);
    ASSERT_EQ(captures.made.size(), 3u);
    // Both retry lines say attempt 1, because the attempt cut short by sleep is not counted.
    EXPECT_EQ(retryLines(), attemptLines({ 1, 1 }));
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted, Recovery::resumed }));
}

TEST_F(ResilientMeetingCaptureTest, StopDuringABackOffWaitEndsTheStreamAtOnce)
{
    make();
    startAndConsume();
    captures.last().fail(MeetingEngineError(Kind::captureStalled));
    // Half a second into the 1-second wait.
    awakeFor(0.5);
    stopCapture();
    scheduler.runPending();
    EXPECT_TRUE(consumer.endedNormally);
    awakeFor(30);
    EXPECT_EQ(captures.made.size(), 1u);
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted }));
    EXPECT_TRUE(failures.empty());
    // Stop removes the capture's session observer.
    EXPECT_EQ(session.observerCount(), 0);

    // Sleep notices after the stop do nothing.
    capture->prepareForSleep(session.holdSleep());
    // Neither a direct prepareForSleep nor a posted sleep notice reaches the stopped capture.
    session.post(SessionEvents::Kind::willSleep);
    EXPECT_EQ(captures.last().sleepCount, 0);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(ResilientMeetingCaptureTest, StopDuringAReopenCancelsItAndEndsTheStreamNormally)
{
    captures.plans = { {}, { std::nullopt, true } };
    make();
    startAndConsume();
    captures.last().fail(MeetingEngineError(Kind::captureFailed));
    // One second after the failure, the held reopen has begun but not finished.
    awakeFor(1);
    ASSERT_TRUE(captures.last().isStarting());

    stopCapture();
    scheduler.runPending();
    EXPECT_EQ(captures.last().stopCount, 1) << "the capture being opened is stopped";
    EXPECT_TRUE(consumer.endedNormally);
    EXPECT_EQ(notices, (std::vector<Recovery> { Recovery::interrupted }));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ResilientMeetingCaptureTest, AFailedFirstOpenThrowsAndSendsNoNotice)
{
    // The first capture's plan carries microphoneDenied, so the very first start fails.
    captures.plans = { { MeetingEngineError(Kind::microphoneDenied) } };
    make();
    auto task = launchStart();
    ASSERT_TRUE(task.isFinished());
    try {
        // finishedValue rethrows the start's error; reaching the FAIL line means nothing was
        // thrown.
        task.finishedValue();
        FAIL() << "start should throw";
    } catch (const MeetingEngineError& error) {
        EXPECT_EQ(error.kind(), Kind::microphoneDenied);
    }
    awakeFor(60);
    EXPECT_EQ(captures.made.size(), 1u) << "the first open is not retried";
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(failures.empty());
    // The failed start leaves no session observer behind.
    EXPECT_EQ(session.observerCount(), 0);
}

TEST_F(ResilientMeetingCaptureTest, FailuresThatCannotBeRetriedEndTheStream)
{
    const std::vector<MeetingEngineError> cases {
        MeetingEngineError(Kind::captureStoppedByUser),
        MeetingEngineError(Kind::backlogFull),
        MeetingEngineError(Kind::microphoneDenied),
        MeetingEngineError::streamInterrupted(CaptureStreamError::userDeclined),
    };
    for (const MeetingEngineError& error : cases) {
        SCOPED_TRACE(error.description().toStdString());
        // Each case gets its own scheduler, session and factory, so counts and made captures start
        // fresh; the scheduler's own clock serves as awake time.
        FakeScheduler localScheduler;
        FakeSessionEvents localSession;
        ScriptedCaptureFactory made(localScheduler);
        std::vector<MeetingEngineError> reported;
        ResilientMeetingCapture resilient(made.factory(), [](Recovery) {}, 1.0, 5, localSession, localScheduler,
                                          localScheduler.clock());
        ChunkConsumer outer;
        auto body = [&](CancellationToken) -> QCoro::Task<void> {
            auto onFailure = [&](const MeetingEngineError& failure) { reported.push_back(failure); };
            // The outer stream is consumed from inside the spawned task as soon as start returns
            // it.
            outer.consume(co_await resilient.start(QStringLiteral("/capture"), 0, onFailure));
        };
        auto started = TaskHandle<void>::spawn(localScheduler, body);
        localScheduler.runPending();
        ASSERT_TRUE(started.isFinished());

        made.last().fail(error);
        // 60 seconds is well past the 1-second first wait, so any retry would already have
        // happened.
        localScheduler.advance(60);
        EXPECT_EQ(made.made.size(), 1u) << "no retry";
        ASSERT_TRUE(outer.error.has_value());
        EXPECT_EQ(*outer.error, error);
        EXPECT_EQ(reported, (std::vector<MeetingEngineError> { error })) << "the failure is reported once";

        auto stopBody = [&](CancellationToken) -> QCoro::Task<void> { co_await resilient.stop(); };
        auto stopped = TaskHandle<void>::spawn(localScheduler, stopBody);
        localScheduler.runPending();
        EXPECT_TRUE(stopped.isFinished());
        // A capture that failed without a retry is still stopped by the caller's stop, exactly
        // once.
        EXPECT_EQ(made.last().stopCount, 1) << "the caller's stop closes the failed capture";
    }
}

TEST_F(ResilientMeetingCaptureTest, AConsumerThatStopsTakingChunksEndsTheStreamAtTheThirteenth)
{
    make();
    auto task = launchStart();
    ASSERT_TRUE(task.isFinished());
    const std::shared_ptr<MeetingChunkStream> outer = task.finishedValue();
    for (int i = 0; i < 13; ++i) {
        // Delivers chunks 20 seconds apart on the timeline; runPending after each one lets the
        // resilient layer pass it on.
        captures.last().deliver(i * 20.0);
        scheduler.runPending();
    }
    EXPECT_EQ(failures, (std::vector<MeetingEngineError> { MeetingEngineError(Kind::backlogFull) }));
    consumer.consume(outer);
    scheduler.runPending();
    // Consuming after the failure still yields the twelve chunks that waited, then backlogFull.
    EXPECT_EQ(consumer.chunks.size(), 12u) << "the waiting chunks are still delivered";
    ASSERT_TRUE(consumer.error.has_value());
    EXPECT_EQ(consumer.error->kind(), Kind::backlogFull);
    awakeFor(30);
    // backlogFull is not retried: there is still only one capture after 30 awake seconds.
    EXPECT_EQ(captures.made.size(), 1u);
}
