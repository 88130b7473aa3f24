// The engine with its supervision, saved-turn retries, local queue and correction
// learning wired in, over the shared fakes in virtual time.
#include "tests/DictationEngine/Engine/EngineTestFixture.h"

#include "DictationEngine/Support/FailureCode.h"
#include "Platform/TaskHandle.h"
#include "support/TestEnvironment.h"

namespace {

// One fixed frontmost application and its accessible field. The constructor points the workspace,
// the PID provider and the paster at them, so every turn in these tests targets the same field.
const RunningApplication kChat { 4343, QStringLiteral("org.example.Chat"), QStringLiteral("Chat") };
const AccessibleElement kChatField { QStringLiteral(":1.43"), QStringLiteral("/org/a11y/atspi/accessible/9") };

class EngineSupportTest : public DictationEngineTest {
protected:
    EngineSupportTest()
    {
        // Each delivery record is kept for later checks, and the callback always returns false.
        engine->setOnDelivery([this](const DeliveryRecord& record) {
            deliveries.append(record);
            return false;
        });
        engine->setOnRecordingNotice([this](const std::optional<DictationNotice>& notice) { notices.append(notice); });
        engine->setFrontmostPIDProvider([] { return std::optional<qint64>(kChat.processID); });
        workspace->setFrontmostApplication(kChat);
        paster->setTarget(EnginePaster::Target { kChat, kChatField });
    }

    ScriptedPipeline& pipeline() { return *backends.last().pipeline; }
    const std::optional<DictationEngine::Active>& active() { return Access::active(*engine); }

    // Begins a modifier-triggered turn through Access and drains the scheduler. Returns the active
    // turn's id, or an empty string if no turn became active.
    QString press()
    {
        Access::beginTurn(*engine, DictationMode::bilingual, TurnOrigin::modifier(0), scheduler.now(), std::nullopt);
        scheduler.runPending();
        return active() ? active()->id : QString();
    }
    void speak(int chunks)
    {
        // Each chunk is 4800 bytes stamped with the current virtual time, so speak(5) delivers
        // 24000 bytes, the size checked against the local transcriber's first call.
        for (int index = 0; index < chunks; ++index)
            microphone->deliver(scheduler.now(), QByteArray(4800, 'a'));
        scheduler.runPending();
    }
    void release()
    {
        Access::releaseTurn(*engine);
        scheduler.runPending();
    }
    // The local dictionary is read off the main thread: virtual time moves in small
    // steps while the Qt loop runs.
    bool settle(const std::function<bool()>& done)
    {
        // Each poll moves virtual time 0.05 s and returns whether done holds, so timers and
        // off-thread work progress together. The result is waitUntil's.
        return TestEnvironment::waitUntil([&] {
            scheduler.advance(0.05);
            return done();
        });
    }

    QList<DeliveryRecord> deliveries;
    QList<std::optional<DictationNotice>> notices;
};

TEST_F(EngineSupportTest, LocalTurnsAreQueuedAtReleaseAndDeliveredInOrderWhileTheUserGoesOn)
{
    auto transcriber = std::make_shared<FakeLocalTranscriber>();
    // With 1 s latency per transcription, release queues the turn: no turn stays active, but the
    // state shows processing. A second press can start a new turn at once, and the inserts land in
    // queue order.
    transcriber->setLatency(scheduler, 1.0);
    transcriber->queueText(QStringLiteral("first words"));
    transcriber->queueText(QStringLiteral("second words"));
    engine->setLocalTranscriber(transcriber);
    EngineConfiguration config = configuration();
    config.localDictationEnabled = true;
    start(config);

    const QString first = press();
    speak(5);
    release();
    EXPECT_FALSE(active().has_value());
    EXPECT_EQ(engine->state(), EngineState::processing(DictationMode::bilingual));
    // A second turn may begin while the first is transcribed.
    const QString second = press();
    ASSERT_FALSE(second.isEmpty());
    speak(5);
    release();
    ASSERT_TRUE(settle([&] { return paster->inserts().size() == 2; }));
    EXPECT_EQ(paster->inserts()[0].text, QStringLiteral("first words"));
    EXPECT_EQ(paster->inserts()[1].text, QStringLiteral("second words"));
    ASSERT_GE(transcriber->calls().size(), 2);
    EXPECT_EQ(transcriber->calls()[0].audio.size(), 5 * 4800);
    EXPECT_EQ(deliveries.first().id, first);
}

TEST_F(EngineSupportTest, RetryableCloudFailureIsRetriedAutomaticallyTwoSecondsLater)
{
    start();
    scheduler.runPending();
    auto sink = TestLogSink::install();
    const QString id = press();
    speak(20);
    release();
    // The failure comes after release. The retry is due 2 s later: at 1.9 s no new pipeline turn
    // has begun, and at 2.1 s exactly one begins, reusing the failed turn's id with recovery
    // origin and a retrying notice.
    pipeline().failTurn(QStringLiteral("connection_lost"));
    scheduler.runPending();
    EXPECT_FALSE(active().has_value());
    const auto begun = pipeline().beginTurnCalls().size();
    scheduler.advance(1.9);
    EXPECT_EQ(pipeline().beginTurnCalls().size(), begun);
    scheduler.advance(0.2);
    ASSERT_EQ(pipeline().beginTurnCalls().size(), begun + 1);
    EXPECT_EQ(pipeline().beginTurnCalls().last().id, id);
    EXPECT_TRUE(sink->contains(QStringLiteral("recovery_attempt n=1")));
    EXPECT_EQ(active()->origin, TurnOrigin::recovery());
    EXPECT_TRUE(notices.contains(DictationNotice::retrying()));
    scheduler.runPending();
    EXPECT_EQ(pipeline().releases().size(), 2); // the live turn's and the retry's
}

TEST_F(EngineSupportTest, ClearRecoveriesRefusesWhileATurnRecords)
{
    start();
    const QString id = press();
    speak(2);
    // While a turn records, clearRecoveries throws a FailureCode with code dictation_busy. The
    // recording turn's entry in the recovery store survives the refused call.
    try {
        engine->clearRecoveries();
        ADD_FAILURE() << "cleared while recording";
    } catch (const FailureCode& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("dictation_busy"));
    }
    EXPECT_TRUE(recovery->hasEntry(id));
}

TEST_F(EngineSupportTest, ManualRetryOfAListedTurnRunsItAsAManualTurn)
{
    start();
    scheduler.runPending();
    DictationRecoveryRecord record;
    record.id = QStringLiteral("SAVED");
    record.startedAt = scheduler.clock().now();
    record.errorCode = QStringLiteral("engine_stopped");
    // A saved entry with its audio is inserted directly. Retrying it from a coroutine on the
    // scheduler finishes once the queue drains, and it runs as a manual-origin turn with one
    // release and two audio sends.
    recovery->insertSaved(record, QByteArray(9600, 'b'));
    ASSERT_EQ(engine->pendingRecoveries().size(), 1);
    auto body = [this](CancellationToken) -> QCoro::Task<void> { co_await engine->retryRecovery(QStringLiteral("SAVED")); };
    TaskHandle<void> task = TaskHandle<void>::spawn(scheduler, std::move(body));
    scheduler.runPending();
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(active()->origin, TurnOrigin::manual());
    EXPECT_EQ(pipeline().releases().size(), 1);
    EXPECT_EQ(pipeline().audio().size(), 2);
}

TEST_F(EngineSupportTest, WakeResetsInputAndRefreshesTheSessionUntilTheEngineStops)
{
    start();
    scheduler.runPending();
    EXPECT_EQ(sessionEvents->observerCount(), 1);
    auto sink = TestLogSink::install();
    sessionEvents->post(SessionEvents::Kind::screenUnlocked);
    scheduler.runPending();
    EXPECT_TRUE(sink->contains(QStringLiteral("input_reset_after_wake")));
    EXPECT_TRUE(sink->contains(QStringLiteral("session_refresh reason=wake")));

    ASSERT_NE(pathMonitor, nullptr);
    // Two different usable paths in a row on the engine's monitor: the first only records, the
    // second refreshes with reason network.
    pathMonitor->report(NetworkPath { NetworkPath::Status::satisfied, { QStringLiteral("wifi") } });
    pathMonitor->report(NetworkPath { NetworkPath::Status::satisfied, { QStringLiteral("wiredEthernet") } });
    scheduler.runPending();
    EXPECT_TRUE(sink->contains(QStringLiteral("session_refresh reason=network")));

    engine->stop();
    EXPECT_EQ(sessionEvents->observerCount(), 0);
}

TEST_F(EngineSupportTest, SupervisionTickCancelsATurnStuckAfterItsRelease)
{
    start();
    scheduler.runPending();
    const QString id = press();
    speak(20);
    release();
    ASSERT_TRUE(active().has_value());
    auto sink = TestLogSink::install();
    // Ticks every 20 s see the released turn at most 60 s past release, which is not more than the
    // limit. The tick at 80 s cancels it, logs the timeout and saves the turn with error code
    // cancelled_stuck_timeout.
    scheduler.advance(60); // ticks at 20, 40 and 60 s find it 60 s old at most
    EXPECT_TRUE(active().has_value());
    scheduler.advance(20);
    EXPECT_FALSE(active().has_value());
    EXPECT_TRUE(sink->contains(QStringLiteral("dictation_stuck_timeout")));
    EXPECT_EQ(recovery->records().first().errorCode, QStringLiteral("cancelled_stuck_timeout"));
}

TEST_F(EngineSupportTest, ACorrectionIsReadBackWhenTheNextTurnBeginsInTheSameApplication)
{
    const QString pasted = QStringLiteral("we deploy to cuber net today");
    paster->setInsertResult(EnginePaster::InsertResult::pasted(), EnginePaster::Insertion { kChatField, 0, pasted });
    EngineConfiguration config = configuration();
    config.useRecentContext = true;
    start(config);
    scheduler.runPending();
    const QString first = press();
    speak(5);
    release();
    pipeline().finishTurn(pasted);
    scheduler.runPending();
    ASSERT_EQ(paster->inserts().size(), 1);
    // The field now differs from the pasted text. Three seconds later, the next press in the same
    // application reads the field once, passing 0.1. It then sends one edit to the server, keyed
    // by the first turn's id.
    paster->setFieldValue(kChatField, QStringLiteral("we deploy to Kubernetes today"));
    scheduler.advance(3);

    press();
    EXPECT_EQ(paster->fieldReads().size(), 1);
    EXPECT_FLOAT_EQ(paster->fieldReads().first().second, 0.1f);
    EXPECT_EQ(backends.last().fakeServer->edits().size(), 1);
    EXPECT_EQ(backends.last().fakeServer->edits().first().first, first);
}

TEST_F(EngineSupportTest, StopMarksQueuedLocalTurnsForTheUsersRetry)
{
    auto transcriber = std::make_shared<FakeLocalTranscriber>();
    // With 5 s latency, stopping the engine while the transcription is in flight means nothing is
    // ever inserted, even 10 s later. The queued turn is instead listed for retry with error code
    // engine_stopped.
    transcriber->setLatency(scheduler, 5.0);
    engine->setLocalTranscriber(transcriber);
    EngineConfiguration config = configuration();
    config.localDictationEnabled = true;
    start(config);
    const QString id = press();
    speak(5);
    release();
    ASSERT_TRUE(settle([&] { return transcriber->calls().size() == 1; }));
    engine->stop();
    scheduler.advance(10);
    EXPECT_TRUE(paster->inserts().isEmpty());
    ASSERT_EQ(engine->pendingRecoveries().size(), 1);
    EXPECT_EQ(engine->pendingRecoveries().first().errorCode, QStringLiteral("engine_stopped"));
}

} // namespace
