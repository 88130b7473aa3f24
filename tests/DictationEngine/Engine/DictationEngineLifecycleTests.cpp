// The engine object with fakes for every service, in virtual time: start, restart and
// stop, the generation guard, the failure state, the setters and the input tap's path.
#include "tests/DictationEngine/Engine/EngineTestFixture.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>


// Constructing the engine alone builds no microphone, backend or tap and arms no timer; all of
// that waits for start.
TEST_F(DictationEngineTest, MakesNothingUntilStarted)
{
    EXPECT_EQ(engine->state(), EngineState::idle());
    EXPECT_EQ(engine->lifecycle(), EngineLifecycle());
    EXPECT_EQ(microphonesMade, 0);
    EXPECT_TRUE(backends.isEmpty());
    EXPECT_TRUE(taps.isEmpty());
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST_F(DictationEngineTest, AFirstStartInCloudModeConnectsThenGoesIdle)
{
    start();
    // A cloud start reports connecting and then, once the backend has warmed, idle.
    EXPECT_EQ(states, (QStringList { QStringLiteral("connecting"), QStringLiteral("idle") }));
    // A first start leaves the generation at 1 with the engine running.
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 1, true, false }));

    ASSERT_EQ(backends.size(), 1);
    EXPECT_EQ(backends[0].server->baseURL(), kBackend);
    EXPECT_EQ(tokensGiven[0], tokens);
    // The pipeline reads the engine's own recent dictations.
    EXPECT_EQ(contextsGiven[0].get(), &engine->recentContext());
    // A cloud start warms the backend's server once.
    EXPECT_EQ(backends[0].fakeServer->prewarmCount(), 1);
    EXPECT_EQ(backends[0].pipeline->freshnessChecks(), (QList<std::pair<int, double>> { { 20, 600.0 } }));

    ASSERT_EQ(taps.size(), 1);
    EXPECT_TRUE(taps[0]->running());
    EXPECT_EQ(taps[0]->mask, 0x6401C0Au);
    EXPECT_EQ(taps[0]->swallowedButtons, QSet<qint64> { 3 });
    EXPECT_EQ(hotKeys->registered().keys(), QList<quint32> { 1 }); // the first key trigger is id 1
    EXPECT_TRUE(hotKeys->hasHandler());

    EXPECT_EQ(microphone->prepareCount(), 1);
    EXPECT_TRUE(microphone->hasFailureHandler());
    EXPECT_EQ(sounds->lookups(), (QStringList { QStringLiteral("tick"), QStringLiteral("pop") }));
    EXPECT_FLOAT_EQ(sounds->record(QStringLiteral("tick"))->volume, 0.9f);
    EXPECT_FLOAT_EQ(sounds->record(QStringLiteral("pop"))->volume, 0.45f);
    // The gate timer and the supervision timer.
    EXPECT_EQ(scheduler.pendingTimers(), 2);
}

TEST_F(DictationEngineTest, ATurnBegunDuringTheWarmUpKeepsItsState)
{
    // holdWarmUp keeps the server's warm-up unfinished, so the engine sits in connecting while a
    // turn is put in place.
    holdWarmUp = true;
    start();
    EXPECT_EQ(engine->state(), EngineState::connecting());
    putTurnInPlace(QStringLiteral("T1"), EngineState::listening(DictationMode::bilingual));
    // Ending the warm-up must not replace the turn's listening state with idle, though the
    // freshness check still runs, once.
    backends[0].heldServer->finishWarmUp();
    scheduler.runPending();
    EXPECT_EQ(engine->state(), EngineState::listening(DictationMode::bilingual));
    EXPECT_EQ(backends[0].pipeline->freshnessChecks().size(), 1);
}

TEST_F(DictationEngineTest, AStartInLocalModeIsIdleAtOnceAndWarmsTheModel)
{
    auto transcriber = std::make_shared<FakeLocalTranscriber>();
    engine->setLocalTranscriber(transcriber);
    EngineConfiguration config = configuration();
    config.localDictationEnabled = true;
    start(config);
    // Local mode needs no connection, so the engine stays idle and reports nothing; it warms the
    // local model instead.
    EXPECT_TRUE(states.isEmpty()); // idle already: no change to report
    EXPECT_EQ(transcriber->prewarmCount(), 1);
    ASSERT_EQ(backends.size(), 1); // the backend exists in local mode too, unwarmed
    EXPECT_EQ(backends[0].fakeServer->prewarmCount(), 0);
}

TEST_F(DictationEngineTest, AMissingPermissionChangesNothing)
{
    struct Case {
        bool microphone;
        bool accessibility;
        EngineError expected;
    };
    // Each case lacks a permission; a refused first start must leave the default lifecycle, no
    // configuration, and no backend or tap built.
    const Case cases[] = {
        { false, true, EngineError::microphoneDenied() },
        { true, false, EngineError::accessibilityMissing() },
        { false, false, EngineError::microphoneDenied() }, // the microphone's error wins
    };
    for (const Case& c : cases) {
        permissions->setMicrophoneAuthorized(c.microphone);
        permissions->setAccessibilityTrusted(c.accessibility);
        try {
            start();
            ADD_FAILURE() << "start succeeded";
        } catch (const EngineError& error) {
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_EQ(engine->lifecycle(), EngineLifecycle());
        EXPECT_FALSE(engine->configuration());
        EXPECT_TRUE(backends.isEmpty());
        EXPECT_TRUE(taps.isEmpty());
    }
}

TEST_F(DictationEngineTest, ARunningEngineRefusedARestartKeepsItsConfigurationTapAndConnection)
{
    start();
    permissions->setAccessibilityTrusted(false);
    // The restart is refused for missing accessibility; the engine keeps the first configuration's
    // address rather than kOtherBackend, its generation, its one connection and its running tap.
    EXPECT_THROW(start(configuration(kOtherBackend)), EngineError);
    EXPECT_EQ(engine->configuration()->apiBaseURL, kBackend);
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 1, true, false }));
    EXPECT_EQ(backends.size(), 1);
    EXPECT_EQ(taps.size(), 1);
    EXPECT_TRUE(taps[0]->running());
}

TEST_F(DictationEngineTest, ARefusedTapLeavesTheEngineStopped)
{
    // Permissions pass here but the tap cannot be made, so start fails after the engine has begun.
    refuseTaps = true;
    try {
        start();
        ADD_FAILURE() << "start succeeded";
    } catch (const EngineError& error) {
        // Trusted for accessibility, so the missing piece is input monitoring.
        EXPECT_EQ(error, EngineError::inputMonitoringMissing());
    }
    // The failed start ends in a stop: the generation moves on to 2, the engine is not running,
    // the configuration stays and the microphone is stopped once.
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 2, false, true }));
    EXPECT_EQ(engine->state(), EngineState::idle());
    EXPECT_TRUE(engine->configuration().has_value());
    EXPECT_EQ(microphone->stopCount(), 1);

    // Nothing to reinstall until the next successful start.
    engine->reinstallInputTap();
    EXPECT_EQ(taps.size(), 1);
}

TEST_F(DictationEngineTest, AReinstallThatFailsLeavesTheEngineRunningWithoutATap)
{
    start();
    refuseTaps = true;
    permissions->setAccessibilityTrusted(false);
    // The inner catch checks the error's kind and rethrows it, so EXPECT_THROW still sees the
    // throw.
    EXPECT_THROW(
        {
            try {
                engine->reinstallInputTap();
            } catch (const EngineError& error) {
                EXPECT_EQ(error, EngineError::accessibilityMissing());
                throw;
            }
        },
        EngineError);
    // The engine stays running but has no input router until a reinstall succeeds.
    EXPECT_TRUE(engine->lifecycle().isRunning);
    EXPECT_FALSE(Access::hasRouter(*engine));
    EXPECT_FALSE(taps[0]->running()); // the old tap was stopped first

    // With taps allowed again, the reinstall builds a new tap and router on the same run.
    refuseTaps = false;
    engine->reinstallInputTap();
    EXPECT_TRUE(taps.last()->running());
    EXPECT_TRUE(Access::hasRouter(*engine));
}

TEST_F(DictationEngineTest, StopTearsEverythingDownOnceAndAgainDoesNothing)
{
    start();
    const MadeBackend backend = backends[0];
    states.clear();
    // Stopping an idle engine moves the generation to 2, stops the tap, unregisters the hot keys,
    // shuts down the pipeline, closes the connection, ends capture with 0.0, stops the microphone
    // once and leaves no timer.
    engine->stop();
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 2, false, true }));
    EXPECT_FALSE(taps[0]->running());
    EXPECT_TRUE(hotKeys->registered().isEmpty());
    EXPECT_FALSE(hotKeys->hasHandler());
    EXPECT_EQ(backend.pipeline->shutdownCount(), 1);
    EXPECT_EQ(backend.socket->closeCount(), 1);
    EXPECT_FALSE(microphone->hasFailureHandler());
    EXPECT_EQ(microphone->endCaptureCalls(), QList<double> { 0.0 });
    EXPECT_EQ(microphone->stopCount(), 1);
    EXPECT_EQ(scheduler.pendingTimers(), 0);
    EXPECT_TRUE(states.isEmpty()); // it was idle

    // A second stop changes nothing: the generation stays 2 and no teardown step runs again.
    engine->stop();
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 2, false, true }));
    EXPECT_EQ(microphone->stopCount(), 1);
    EXPECT_EQ(backend.pipeline->shutdownCount(), 1);
}

TEST_F(DictationEngineTest, StopGoesOnWithoutAMicrophoneThatNeverStops)
{
    // The hanging microphone does not finish its stop until released, so stop must give up after
    // microphoneStopTimeoutSeconds of real time.
    hangingMicrophone = std::make_shared<HangingMicrophone>();
    auto log = TestLogSink::install();
    start();
    const auto before = std::chrono::steady_clock::now();
    engine->stop();
    // Real time is measured with steady_clock because the wait on the microphone does not go
    // through the fake scheduler.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::duration<double>(
                                                             DictationEngine::microphoneStopTimeoutSeconds));
    EXPECT_EQ(engine->state(), EngineState::idle());
    EXPECT_TRUE(log->lines(QStringLiteral("engine")).contains(QStringLiteral("microphone_stop_timeout")));
    // The microphone finishes its stop later, by itself, and outlives the engine meanwhile.
    engine.reset();
    hangingMicrophone->release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!hangingMicrophone->stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(hangingMicrophone->stopped());
}

TEST_F(DictationEngineTest, StopOnANeverStartedEngineStopsTheMicrophoneAndClearsProgress)
{
    QList<std::optional<double>> progress;
    engine->setOnProcessingProgress([&progress](const std::optional<double>& fraction) { progress.append(fraction); });
    // A stop without any start still makes and stops the microphone, reports that there is no
    // progress, and leaves the generation at 1.
    engine->stop();
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 1, false, true }));
    EXPECT_EQ(microphonesMade, 1);
    EXPECT_EQ(microphone->stopCount(), 1);
    EXPECT_EQ(progress, QList<std::optional<double>> { std::nullopt });
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(DictationEngineTest, StopDuringATurnKeepsItsAudioForTheUsersRetry)
{
    start();
    putTurnInPlace(QStringLiteral("T1"), EngineState::listening(DictationMode::bilingual));
    engine->stop();
    // Stopping during a turn drops the active turn, closes its recovery writer and keeps one
    // incomplete record marked engine_stopped, so the audio can be retried.
    EXPECT_FALSE(Access::active(*engine));
    EXPECT_FALSE(recovery->isWriterOpen(QStringLiteral("T1")));
    const QList<DictationRecoveryRecord> records = recovery->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].errorCode, QStringLiteral("engine_stopped"));
    EXPECT_FALSE(records[0].complete);
    EXPECT_EQ(engine->state(), EngineState::idle());
}

TEST_F(DictationEngineTest, ARestartWithTheSameAddressKeepsEverythingAndStaysIdle)
{
    start();
    states.clear();
    EngineConfiguration config = configuration();
    config.soundsEnabled = false;
    // A restart at the same address keeps the backend and pipeline and the generation, reports no
    // state, and applies the new settings, here sounds off.
    start(config);
    EXPECT_EQ(backends.size(), 1);
    EXPECT_EQ(engine->lifecycle(), (EngineLifecycle { 1, true, false }));
    EXPECT_TRUE(states.isEmpty());
    EXPECT_FALSE(engine->configuration()->soundsEnabled);
    EXPECT_EQ(backends[0].pipeline->shutdownCount(), 0);
    // The tap is built anew, the old one stopped first.
    ASSERT_EQ(taps.size(), 2);
    EXPECT_FALSE(taps[0]->running());
    EXPECT_TRUE(taps[1]->running());
    // Only the two timers remain after the restart, not four.
    EXPECT_EQ(scheduler.pendingTimers(), 2);
}

TEST_F(DictationEngineTest, ARestartWithAnotherAddressReplacesAndClosesTheOldConnection)
{
    start();
    // A new address builds a second backend but keeps the generation at 1: unlike a stop, a
    // restart does not begin a new run.
    start(configuration(kOtherBackend));
    ASSERT_EQ(backends.size(), 2);
    EXPECT_EQ(engine->lifecycle().generation, 1u);
    EXPECT_EQ(backends[1].server->baseURL(), kOtherBackend);
    // The old pipeline and connection do not linger.
    EXPECT_EQ(backends[0].pipeline->shutdownCount(), 1);
    EXPECT_EQ(backends[0].socket->closeCount(), 1);
    EXPECT_EQ(backends[1].pipeline->shutdownCount(), 0);
}

TEST_F(DictationEngineTest, ARestartWithAnotherAddressEndsTheTurnOnTheOldConnectionWithItsAudioKept)
{
    // The outer optional shows whether the notice callback ran at all, the inner one what it was
    // given.
    std::optional<std::optional<DictationNotice>> notice;
    engine->setOnRecordingNotice([&notice](const std::optional<DictationNotice>& shown) { notice = shown; });
    start();
    putTurnInPlace(QStringLiteral("T1"), EngineState::processing(DictationMode::bilingual));
    // A turn still in processing on the old connection is ended like a stop: its record is kept as
    // engine_stopped, its writer closed, and the user is told a recovery is available.
    start(configuration(kOtherBackend));
    EXPECT_FALSE(Access::active(*engine));
    const QList<DictationRecoveryRecord> records = recovery->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].errorCode, QStringLiteral("engine_stopped"));
    EXPECT_FALSE(recovery->isWriterOpen(QStringLiteral("T1")));
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, DictationNotice::recoveryAvailable());
    // With no turn left the state does not stay on `processing`.
    EXPECT_EQ(states, (QStringList { QStringLiteral("connecting"), QStringLiteral("idle") }));
}

TEST_F(DictationEngineTest, ARestartNeverHidesALiveTurnsState)
{
    const EngineState live[] = { EngineState::listening(DictationMode::bilingual),
                                 EngineState::processing(DictationMode::english) };
    int turn = 0;
    // For each live state, in both cloud and local mode, a restart must keep the turn and its
    // state and report nothing; the stop after each pass lets the next pass start afresh, and the
    // counter gives each turn its own id.
    for (const EngineState& state : live) {
        for (bool local : { false, true }) {
            start();
            putTurnInPlace(QStringLiteral("T%1").arg(++turn), state);
            EngineConfiguration config = configuration();
            config.localDictationEnabled = local;
            start(config);
            EXPECT_EQ(engine->state(), state) << state.name().toStdString() << " local=" << local;
            EXPECT_TRUE(states.isEmpty());
            EXPECT_TRUE(Access::active(*engine).has_value());
            engine->stop();
        }
    }
}

TEST_F(DictationEngineTest, ARestartWithoutATurnFollowsTheLifecycleTable)
{
    struct Case {
        EngineState before;
        bool local;
        QStringList reported;
    };
    // A restart after a finished state (pasted, held, failed) reports connecting and idle in cloud
    // mode and only idle in local mode; one from idle at the same address reports nothing.
    const Case cases[] = {
        { EngineState::pasted(QStringLiteral("x")), false, { QStringLiteral("connecting"), QStringLiteral("idle") } },
        { EngineState::held(QStringLiteral("x")), false, { QStringLiteral("connecting"), QStringLiteral("idle") } },
        { EngineState::failed(EngineError::noSpeech()), false,
          { QStringLiteral("connecting"), QStringLiteral("idle") } },
        { EngineState::idle(), false, {} },
        { EngineState::pasted(QStringLiteral("x")), true, { QStringLiteral("idle") } },
    };
    for (const Case& c : cases) {
        start();
        // setState replaces the state directly, to set up each starting point without a turn.
        Access::setState(*engine, c.before);
        states.clear();
        EngineConfiguration config = configuration();
        config.localDictationEnabled = c.local;
        start(config);
        EXPECT_EQ(states, c.reported) << c.before.name().toStdString();
        engine->stop();
    }
}

TEST_F(DictationEngineTest, ACloudRestartAfterLocalModeConnectsAgain)
{
    // After a local start, switching back to cloud must connect again rather than stay idle.
    EngineConfiguration local = configuration();
    local.localDictationEnabled = true;
    start(local);
    states.clear();
    start();
    EXPECT_EQ(states, (QStringList { QStringLiteral("connecting"), QStringLiteral("idle") }));
}

TEST_F(DictationEngineTest, LateTapEventsOfAnEarlierRunAreDropped)
{
    start();
    // The first router's hand-off, as its tap's thread calls it.
    const InputEventTap::Handler firstHandOff = taps[0]->handler;
    // The event is handed off before the stop but handled after it, so it belongs to the ended run
    // and must be dropped: no key held and no microphone warming.
    firstHandOff(controlDown()); // posted just before the stop, handled after it
    engine->stop();
    scheduler.runPending();
    EXPECT_TRUE(Access::recognizer(*engine).heldKeys().modifiers.isEmpty());
    EXPECT_TRUE(microphone->keepWarmCalls().isEmpty());

    start();
    // Even after a new start, the first router's hand-off belongs to the ended run and stays
    // dropped.
    firstHandOff(controlDown()); // the old router's last event, after the new start
    scheduler.runPending();
    EXPECT_TRUE(Access::recognizer(*engine).heldKeys().modifiers.isEmpty());

    // The new tap's events reach recognition, which pre-warms the microphone for the hold.
    FakeInputEventTap current(taps.last());
    // Only the current tap's events reach the recognizer, which then holds modifier 59 and asks
    // the microphone to stay warm for 1.5.
    ASSERT_TRUE(current.emit(controlDown()));
    scheduler.runPending();
    EXPECT_EQ(Access::recognizer(*engine).heldKeys().modifiers, QSet<qint64> { 59 });
    EXPECT_EQ(microphone->keepWarmCalls(), QList<double> { 1.5 });
}

TEST_F(DictationEngineTest, DelayedStepsOfAnEarlierRunDoNothing)
{
    start();
    int runs = 0;
    // Two steps delayed within the same run both happen once their second has passed.
    Access::afterDelay(*engine, 1.0, [&runs] { ++runs; });
    Access::afterDelay(*engine, 1.0, [&runs] { ++runs; });
    scheduler.advance(1.0);
    EXPECT_EQ(runs, 2);

    Access::afterDelay(*engine, 1.0, [&runs] { ++runs; });
    // A stop between scheduling and the due time drops the step, even though a new start follows.
    engine->stop();
    start();
    scheduler.advance(2.0);
    EXPECT_EQ(runs, 2);

    // A restart keeps the run: its steps still happen.
    Access::afterDelay(*engine, 1.0, [&runs] { ++runs; });
    start();
    scheduler.advance(1.0);
    EXPECT_EQ(runs, 3);
}

// A hot-key press made before the stop must not show as held after the next start; a press made in
// the new run does, as id 1.
TEST_F(DictationEngineTest, HotKeysOfAnEarlierRunAreDropped)
{
    start();
    ASSERT_TRUE(hotKeys->press(1, scheduler.now()));
    engine->stop();
    start();
    scheduler.runPending();
    EXPECT_FALSE(Access::recognizer(*engine).heldHotkey());
    ASSERT_TRUE(hotKeys->press(1, scheduler.now()));
    scheduler.runPending();
    EXPECT_EQ(Access::recognizer(*engine).heldHotkey(), 1u);
}

TEST_F(DictationEngineTest, AFailureReturnsToIdleFiveSecondsAfterTheLatest)
{
    start();
    states.clear();
    // A failure shows at once and plays the buzz, stopping any buzz already playing first, at
    // volume 0.4.
    Access::fail(*engine, EngineError::network(QStringLiteral("timeout")));
    EXPECT_EQ(engine->state(), EngineState::failed(EngineError::network(QStringLiteral("timeout"))));
    EXPECT_EQ(sounds->events(), (QStringList { QStringLiteral("stop:buzz"), QStringLiteral("play:buzz") }));
    EXPECT_FLOAT_EQ(sounds->record(QStringLiteral("buzz"))->volume, 0.4f);

    scheduler.advance(1.0);
    Access::fail(*engine, EngineError::network(QStringLiteral("offline")));
    // The second failure comes at 1 s; at 5 s its own timer has 1 s left, and the first failure's
    // timer leaves the newer state alone.
    scheduler.advance(4.0); // 5 s after the first: the state is the second failure's
    EXPECT_EQ(engine->state(), EngineState::failed(EngineError::network(QStringLiteral("offline"))));
    scheduler.advance(1.0);
    // 5 s after the second failure the state returns to idle.
    EXPECT_EQ(engine->state(), EngineState::idle());
    EXPECT_EQ(sounds->plays(QStringLiteral("buzz")), 2);
    // The buzz is played for each failure but looked up only once.
    EXPECT_EQ(sounds->lookups().count(QStringLiteral("buzz")), 1); // looked up once
}

TEST_F(DictationEngineTest, AFailureLeavesALaterStateAlone)
{
    start();
    Access::fail(*engine, EngineError::server(QStringLiteral("interrupted_saved")));
    scheduler.advance(2.0);
    // The failure's return to idle happens only while that failure is still the state; a later
    // listening state is left alone.
    Access::setState(*engine, EngineState::listening(DictationMode::bilingual));
    scheduler.advance(5.0);
    EXPECT_EQ(engine->state(), EngineState::listening(DictationMode::bilingual));
}

TEST_F(DictationEngineTest, AFailureWithSoundsOffOrNoSoundIsSilentButStillEnds)
{
    EngineConfiguration quiet = configuration();
    quiet.soundsEnabled = false;
    start(quiet);
    // With sounds off nothing is played, yet the 5 s return to idle still happens.
    Access::fail(*engine, EngineError::microphoneDenied());
    EXPECT_TRUE(sounds->events().isEmpty());
    scheduler.advance(5.0);
    EXPECT_EQ(engine->state(), EngineState::idle());

    // A missing buzz is skipped without a sound, and the return to idle still follows.
    sounds->setMissing(QStringLiteral("buzz"));
    engine->setSoundsEnabled(true);
    Access::fail(*engine, EngineError::microphoneDenied());
    EXPECT_TRUE(sounds->events().isEmpty());
    scheduler.advance(5.0);
    EXPECT_EQ(engine->state(), EngineState::idle());
}

TEST_F(DictationEngineTest, AFailureStepOfAStoppedRunDoesNothing)
{
    start();
    const EngineError error = EngineError::tooShort();
    Access::fail(*engine, error);
    engine->stop();
    start();
    // The new run shows the same failure again, but the stopped run's timer must not reset it to
    // idle.
    Access::setState(*engine, EngineState::failed(error));
    scheduler.advance(5.0);
    EXPECT_EQ(engine->state(), EngineState::failed(error));
}

TEST_F(DictationEngineTest, TheStateIsReportedOnlyWhenItChanges)
{
    // Setting idle on an idle engine reports nothing, and the repeated listening(english) is
    // reported once; only names are recorded, so the change of mode shows as a second "listening".
    Access::setState(*engine, EngineState::idle());
    Access::setState(*engine, EngineState::listening(DictationMode::english));
    Access::setState(*engine, EngineState::listening(DictationMode::english));
    Access::setState(*engine, EngineState::listening(DictationMode::bilingual));
    EXPECT_EQ(states, (QStringList { QStringLiteral("listening"), QStringLiteral("listening") }));
}

TEST_F(DictationEngineTest, SettersBeforeTheFirstStartLeaveNoConfiguration)
{
    engine->setSoundsEnabled(false);
    engine->setUseRecentContext(true);
    engine->setLocalDictationEnabled(false);
    engine->setAutoEnter({ DictationMode::english }, { QStringLiteral("slack") });
    engine->updateTriggers({ TriggerKind::mouseButton(4, DictationMode::bilingual) });
    // Setters before any start store no configuration and install no tap or hot key.
    EXPECT_FALSE(engine->configuration());
    EXPECT_TRUE(taps.isEmpty());
    EXPECT_TRUE(hotKeys->registered().isEmpty());

    // The paster's flag changes even so.
    engine->setKeepTranscriptOnClipboard(false);
    EXPECT_FALSE(paster->keepTranscriptOnClipboard());

    // The configuration given to start wins.
    start();
    EXPECT_TRUE(engine->configuration()->soundsEnabled);
    EXPECT_EQ(engine->configuration()->triggers, configuration().triggers);
}

TEST_F(DictationEngineTest, SettersChangeTheStoredConfiguration)
{
    start();
    engine->setSoundsEnabled(false);
    engine->setUseRecentContext(true);
    engine->setUseScreenContext(true);
    engine->setAutoEnter({ DictationMode::english }, { QStringLiteral("slack") });
    engine->setSendByVoice(true, { QStringLiteral("send it") }, true);
    engine->setKeepTranscriptOnClipboard(true);
    // After start each setter writes through to the stored configuration.
    const EngineConfiguration& config = *engine->configuration();
    EXPECT_FALSE(config.soundsEnabled);
    EXPECT_TRUE(config.useRecentContext);
    EXPECT_TRUE(config.useScreenContext);
    EXPECT_EQ(config.autoEnterModes, std::set<DictationMode> { DictationMode::english });
    EXPECT_EQ(config.autoEnterExtraBundleIDs, QSet<QString> { QStringLiteral("slack") });
    EXPECT_TRUE(config.sendByVoiceEnabled);
    EXPECT_EQ(config.sendByVoicePhrases, QStringList { QStringLiteral("send it") });
    EXPECT_TRUE(config.sendByVoiceAllApps);
    EXPECT_TRUE(config.keepTranscriptOnClipboard);
    EXPECT_TRUE(paster->keepTranscriptOnClipboard());
}

TEST_F(DictationEngineTest, RecentDictationsFollowTheSettingAndClearContextForgetsThemWithTheCorrections)
{
    auto remember = [this](const QString& id) {
        // Adds one entry to the engine's recent dictations, as a finished turn would.
        Access::recent(*engine).record(id, QStringLiteral("heard"), QStringLiteral("said"), DictationMode::bilingual, std::nullopt, 1.0);
    };
    EngineConfiguration config = configuration();
    config.useRecentContext = true;
    start(config);
    remember(QStringLiteral("A"));
    EXPECT_TRUE(engine->recentContext().isEnabled());
    EXPECT_EQ(engine->recentContext().entries().size(), 1);

    // A start with the setting off empties them.
    config.useRecentContext = false;
    // A start with recent context off disables it and empties the entries.
    start(config);
    EXPECT_FALSE(engine->recentContext().isEnabled());
    EXPECT_TRUE(engine->recentContext().entries().isEmpty());

    engine->setUseRecentContext(true);
    remember(QStringLiteral("B"));
    // Turning the setting off empties the entries, and turning it on again brings none back.
    engine->setUseRecentContext(false);
    EXPECT_TRUE(engine->recentContext().entries().isEmpty());
    engine->setUseRecentContext(true); // nothing comes back
    EXPECT_TRUE(engine->recentContext().entries().isEmpty());

    remember(QStringLiteral("C"));
    defaults.setDictionary(CorrectionLearner::countsKey(), QJsonObject { { QStringLiteral("Pelmor"), 1 } });
    // clearContext empties the recent dictations and also removes the stored correction counts.
    engine->clearContext();
    EXPECT_TRUE(engine->recentContext().entries().isEmpty());
    EXPECT_FALSE(defaults.contains(CorrectionLearner::countsKey()));
}

TEST_F(DictationEngineTest, StartSetsThePastersClipboardChoice)
{
    EngineConfiguration config = configuration();
    config.keepTranscriptOnClipboard = false;
    // start passes the configuration's clipboard choice on to the paster.
    start(config);
    EXPECT_FALSE(paster->keepTranscriptOnClipboard());
}

TEST_F(DictationEngineTest, NewTriggersReachTheTapAndTheHotKeysOfARunningEngine)
{
    start();
    // A mouse-button trigger reaches the running tap as the swallowed button; each key trigger is
    // registered as a hot key, numbered 1 and 2 in order.
    engine->updateTriggers({ TriggerKind::mouseButton(4, DictationMode::bilingual),
                             TriggerKind::key(38, 0, DictationMode::bilingual),
                             TriggerKind::key(41, 0, DictationMode::english) });
    EXPECT_EQ(taps[0]->swallowedButtons, QSet<qint64> { 4 });
    EXPECT_EQ(hotKeys->registered().keys().size(), 2);
    EXPECT_EQ(hotKeys->registered().value(1).keyCode, 38);
    EXPECT_EQ(hotKeys->registered().value(2).keyCode, 41);

    engine->stop();
    // While stopped, the new triggers are only stored: the old tap keeps button 4 and no hot key
    // is registered.
    engine->updateTriggers({ TriggerKind::mouseButton(5, DictationMode::bilingual) });
    EXPECT_EQ(engine->configuration()->triggers.size(), 1);
    EXPECT_EQ(taps[0]->swallowedButtons, QSet<qint64> { 4 }); // untouched while stopped
    EXPECT_TRUE(hotKeys->registered().isEmpty());
}

TEST_F(DictationEngineTest, LocalDictationClosesTheRealtimeConnectionAndWarmsOrUnloadsTheModel)
{
    auto transcriber = std::make_shared<FakeLocalTranscriber>();
    engine->setLocalTranscriber(transcriber);
    start();
    // Turning local dictation on closes the realtime connection and warms the local model.
    engine->setLocalDictationEnabled(true);
    EXPECT_EQ(backends[0].socket->closeCount(), 1);
    EXPECT_EQ(transcriber->prewarmCount(), 1);
    EXPECT_TRUE(engine->configuration()->localDictationEnabled);
    // Turning it off unloads the model and does not close the connection a second time.
    engine->setLocalDictationEnabled(false);
    EXPECT_EQ(transcriber->unloadCount(), 1);
    EXPECT_EQ(backends[0].socket->closeCount(), 1);
}

TEST_F(DictationEngineTest, ACaptureAnswersNothingWhenNotRunningAndEndsWithTheStop)
{
    int calls = 0;
    std::optional<TriggerKind> result = TriggerKind::mouseButton(9, DictationMode::bilingual);
    auto handler = [&](const std::optional<TriggerKind>& trigger) {
        ++calls;
        result = trigger;
    };
    // When not running, a capture answers at once, with no trigger.
    engine->captureTrigger(5.0, handler);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);

    start();
    engine->captureTrigger(5.0, handler);
    // While running, the capture waits; the stop answers it, and the 5 s timeout never adds a
    // second answer.
    EXPECT_EQ(calls, 1);
    engine->stop();
    EXPECT_EQ(calls, 2);
    scheduler.advance(10.0);
    EXPECT_EQ(calls, 2);
}

TEST_F(DictationEngineTest, ATurnMayBeginOnlyWhenNothingElseRuns)
{
    // No turn may begin until the engine runs; then only the busy states block, while finished
    // states and connecting allow one.
    EXPECT_FALSE(Access::canBeginTurn(*engine)); // not running
    start();
    EXPECT_TRUE(Access::canBeginTurn(*engine));
    for (const EngineState& busy : { EngineState::listening(DictationMode::bilingual),
                                     EngineState::processing(DictationMode::bilingual),
                                     EngineState::preparing(DictationMode::bilingual) }) {
        Access::setState(*engine, busy);
        EXPECT_FALSE(Access::canBeginTurn(*engine)) << busy.name().toStdString();
    }
    for (const EngineState& done : { EngineState::pasted(QStringLiteral("x")), EngineState::held(QStringLiteral("x")),
                                     EngineState::failed(EngineError::noSpeech()), EngineState::connecting() }) {
        Access::setState(*engine, done);
        EXPECT_TRUE(Access::canBeginTurn(*engine)) << done.name().toStdString();
    }
    // A pipeline turn in progress.
    backends[0].pipeline->startTurn(QStringLiteral("P"), DictationMode::bilingual, std::nullopt);
    EXPECT_FALSE(Access::canBeginTurn(*engine));
    backends[0].pipeline->cancelCurrentTurn();

    // A live turn blocks; a recovery retry may be taken over.
    DictationEngine::Active active;
    active.id = QStringLiteral("R");
    active.origin = TurnOrigin::manual();
    Access::setActive(*engine, active);
    EXPECT_FALSE(Access::canBeginTurn(*engine));
    active.origin = TurnOrigin::recovery();
    Access::setActive(*engine, active);
    EXPECT_TRUE(Access::canBeginTurn(*engine));
}

TEST_F(DictationEngineTest, TheFrontmostProcessComesFromTheWorkspaceUnlessReplaced)
{
    EXPECT_FALSE(engine->frontmostPID());
    // Without a provider, the process id is the workspace's frontmost application's; a provider,
    // once set, takes precedence.
    workspace->setFrontmostApplication(RunningApplication { 4242, QStringLiteral("slack"), QStringLiteral("Slack") });
    EXPECT_EQ(engine->frontmostPID(), 4242);
    engine->setFrontmostPIDProvider([] { return std::optional<qint64>(7); });
    EXPECT_EQ(engine->frontmostPID(), 7);
}

TEST_F(DictationEngineTest, DestroyingARunningEngineStopsItsTapAndDropsLateWork)
{
    start();
    const auto tap = taps[0];
    // The event is handed off and waiting to be handled when the engine is destroyed.
    tap->handler(controlDown()); // posted, not yet handled
    engine.reset();
    EXPECT_FALSE(tap->running());
    EXPECT_FALSE(hotKeys->hasHandler());
    // 30 s of virtual time runs every pending event and timer, and none of them reaches the
    // destroyed engine.
    scheduler.advance(30.0); // posted events and timers find no engine
    EXPECT_TRUE(microphone->keepWarmCalls().isEmpty());
}

TEST(DictationEngine, NeedsEveryRequiredService)
{
    FakeScheduler scheduler;
    // An empty set of services is rejected in the constructor with invalid_argument.
    EXPECT_THROW(DictationEngine(scheduler, EngineServices()), std::invalid_argument);
}
