// The engine's self-care in virtual time: the supervision tick, the watchdog, the reset
// after a wake and the refresh after a network change.
#include "DictationEngine/EngineSupervisor.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/fake/FakeEngineBackend.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Platform/fake/FakeNetworkPathMonitor.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

namespace {

using Turn = EngineSupervisor::RunningTurn;

// Records every call the supervisor makes and returns whatever state a test sets, so each test
// scripts the engine's side and then counts effects. One host lives for the whole fixture, so
// table-driven loops reset the fields they check before each case.
class FakeSupervisionHost final : public EngineSupervisor::Host {
public:
    bool isRunning() const override { return running; }
    quint64 generation() const override { return gen; }
    bool localModeEnabled() const override { return localMode; }
    std::optional<Turn> runningTurn() const override { return turn; }
    std::shared_ptr<EnginePipeline> pipeline() const override { return pipe; }
    std::shared_ptr<EngineBackend> server() const override { return backend; }
    void pruneHeldKeys() override { ++prunes; }
    void resetHeldInput() override { ++inputResets; }
    EngineSupervisor::TapHealth inputTapHealth() const override { return tap; }
    // On failure the tap is left absent before the throw. A later watchdog run therefore sees
    // absent rather than invalid, which is how WatchdogRepairsTheInputTap checks that a missing
    // tap is not reinstalled again.
    void reinstallInputTap() override
    {
        ++reinstalls;
        if (reinstallFails) {
            tap = EngineSupervisor::TapHealth::absent;
            throw EngineError::inputMonitoringMissing();
        }
        tap = EngineSupervisor::TapHealth::healthy;
    }
    void reenableInputTap() override
    {
        ++reenables;
        tap = EngineSupervisor::TapHealth::healthy;
    }
    // Both releaseTurn and cancelTurn clear the turn, so a later run in the same test finds none.
    // The event text encodes the call and its arguments; QString::arg prints the bool dismissed as
    // 0 or 1, giving strings like cancel:0:stuck_timeout.
    void releaseTurn() override
    {
        events.append(QStringLiteral("release"));
        turn.reset();
    }
    void cancelTurn(bool dismissed, const QString& reason) override
    {
        events.append(QStringLiteral("cancel:%1:%2").arg(dismissed).arg(reason));
        turn.reset();
    }
    // Keeps the generation passed in, so a test can check that the reset targeted the host's
    // current run.
    void resetConnection(quint64 generation) override { connectionResets.append(generation); }
    void purgeExpiredRecoveries(bool force) override { purges.append(force); }
    void resumeRecoveryRetries() override { ++resumes; }

    bool running = true;
    quint64 gen = 1;
    bool localMode = false;
    std::optional<Turn> turn;
    std::shared_ptr<ScriptedPipeline> pipe = std::make_shared<ScriptedPipeline>();
    std::shared_ptr<FakeEngineBackend> backend = std::make_shared<FakeEngineBackend>();
    EngineSupervisor::TapHealth tap = EngineSupervisor::TapHealth::healthy;
    bool reinstallFails = false;

    int prunes = 0;
    int inputResets = 0;
    int reinstalls = 0;
    int reenables = 0;
    QStringList events;
    QList<quint64> connectionResets;
    QList<bool> purges;
    int resumes = 0;
};

// Members are built in declaration order, so scheduler, host, sessionEvents and monitors exist
// before the supervisor is constructed with references to them. The constructor installs observers
// once, so each test starts with one factory-made monitor and one session observer.
class EngineSupervisorTest : public ::testing::Test {
protected:
    EngineSupervisorTest()
    {
        supervisor.installObservers();
    }

    // Returns the newest monitor, since each installObservers call asks the factory for a new one;
    // null only if the factory never ran.
    FakeNetworkPathMonitor* monitor() const { return monitors.isEmpty() ? nullptr : monitors.last(); }

    static NetworkPath path(NetworkPath::Status status, QStringList types)
    {
        return NetworkPath { status, std::move(types) };
    }

    FakeScheduler scheduler;
    FakeSupervisionHost host;
    std::shared_ptr<FakeSessionEvents> sessionEvents = std::make_shared<FakeSessionEvents>();
    QList<FakeNetworkPathMonitor*> monitors;
    // The factory gives the supervisor ownership of each monitor but keeps a raw pointer in
    // monitors. Tests use it to report paths into the current monitor and to check that a replaced
    // one was cancelled.
    EngineSupervisor supervisor { scheduler, host, sessionEvents, [this] {
                                     auto made = std::make_unique<FakeNetworkPathMonitor>();
                                     monitors.append(made.get());
                                     return made;
                                 } };
};

// The tick always runs the watchdog (one prune) and one non-forced purge. Only a cloud-mode engine
// with no running turn also checks pipeline freshness and prewarms the backend. A fresh pipe and
// backend per case keep counts from leaking between cases.
TEST_F(EngineSupervisorTest, TickWarmsConnectionAndBackendOnlyInCloudModeWithoutATurn)
{
    struct Case {
        const char* name;
        bool localMode;
        bool turnActive;
        bool refreshes;
    };
    for (const Case& c : { Case { "cloud idle", false, false, true }, Case { "local mode", true, false, false },
                           Case { "turn active", false, true, false } }) {
        SCOPED_TRACE(c.name);
        host.localMode = c.localMode;
        host.turn = c.turnActive ? std::optional<Turn>(Turn { TurnOrigin::mouse(4), scheduler.now(), std::nullopt })
                                 : std::nullopt;
        host.pipe = std::make_shared<ScriptedPipeline>();
        host.backend = std::make_shared<FakeEngineBackend>();
        host.purges.clear();
        const int prunes = host.prunes;
        supervisor.supervisionTick(host.gen);
        scheduler.runPending();
        EXPECT_EQ(host.prunes, prunes + 1); // the watchdog ran
        EXPECT_EQ(host.purges, QList<bool> { false });
        EXPECT_EQ(host.pipe->freshnessChecks().size(), c.refreshes ? 1 : 0);
        EXPECT_EQ(host.backend->prewarmCount(), c.refreshes ? 1 : 0);
        if (c.refreshes) {
            // The arguments are compared exactly, so any change to the values the supervisor
            // passes for the freshness check fails here.
            EXPECT_EQ(host.pipe->freshnessChecks().first(), std::make_pair(20, 600.0));
        }
    }
}

TEST_F(EngineSupervisorTest, TickOfAnEarlierRunDoesNothing)
{
    // A generation one below the host's stands for a tick scheduled by an earlier run. It must
    // neither prune nor purge.
    supervisor.supervisionTick(host.gen - 1);
    scheduler.runPending();
    EXPECT_EQ(host.prunes, 0);
    EXPECT_TRUE(host.purges.isEmpty());
}

TEST_F(EngineSupervisorTest, ReleasedTurnIsCancelledOnlyMoreThanSixtySecondsAfterItsRelease)
{
    auto sink = TestLogSink::install();
    // Started 70 s ago and released 60 s ago. Exactly 60 s since release is not yet stuck, so the
    // limit is strictly greater. After the clock moves 1 s (61 s), the turn is cancelled, not
    // dismissed, with reason stuck_timeout.
    host.turn = Turn { TurnOrigin::modifier(0), scheduler.now() - 70, scheduler.now() - 60 };
    supervisor.runWatchdog();
    EXPECT_TRUE(host.events.isEmpty());
    scheduler.fakeClock().setUptime(scheduler.now() + 1);
    supervisor.runWatchdog();
    EXPECT_EQ(host.events, QStringList { QStringLiteral("cancel:0:stuck_timeout") });
    EXPECT_TRUE(sink->contains(QStringLiteral("dictation_stuck_timeout")));

    // A trigger still held is never ended here, however long.
    host.events.clear();
    // A nullopt release time means the trigger is still held. Even at 500 s old the watchdog
    // leaves it alone.
    host.turn = Turn { TurnOrigin::modifier(0), scheduler.now() - 500, std::nullopt };
    supervisor.runWatchdog();
    EXPECT_TRUE(host.events.isEmpty());
}

TEST_F(EngineSupervisorTest, PipelineHoldingATurnTheEngineDoesNotKnowIsResetOnTheThirdRun)
{
    auto sink = TestLogSink::install();
    // The pipeline is given a turn directly while host.turn stays empty, so the engine knows
    // nothing of it. Each watchdog run that finds it adds one to busyWithoutDictation. The third
    // run resets the connection for the current generation and zeroes the count.
    host.pipe->startTurn(QStringLiteral("ghost"), DictationMode::bilingual, std::nullopt);
    supervisor.runWatchdog();
    supervisor.runWatchdog();
    EXPECT_EQ(supervisor.busyWithoutDictation(), 2);
    EXPECT_TRUE(host.connectionResets.isEmpty());
    supervisor.runWatchdog();
    EXPECT_EQ(host.connectionResets, QList<quint64> { host.gen });
    EXPECT_EQ(supervisor.busyWithoutDictation(), 0);
    EXPECT_TRUE(sink->contains(QStringLiteral("pipeline_stuck_cancelled")));

    // A run that finds no pipeline turn starts the count again.
    supervisor.runWatchdog();
    supervisor.runWatchdog();
    host.pipe->cancelCurrentTurn();
    supervisor.runWatchdog();
    EXPECT_EQ(supervisor.busyWithoutDictation(), 0);
    host.pipe->startTurn(QStringLiteral("ghost"), DictationMode::bilingual, std::nullopt);
    supervisor.runWatchdog();
    supervisor.runWatchdog();
    EXPECT_EQ(host.connectionResets.size(), 1);
}

// Disabled is fixed by re-enabling alone; invalid needs a reinstall. A failed reinstall is logged
// and leaves the tap absent. Absent is not repaired, so the reinstall count stays at 2 after one
// more run.
TEST_F(EngineSupervisorTest, WatchdogRepairsTheInputTap)
{
    auto sink = TestLogSink::install();
    host.tap = EngineSupervisor::TapHealth::disabled;
    supervisor.runWatchdog();
    EXPECT_EQ(host.reenables, 1);
    EXPECT_EQ(host.reinstalls, 0);
    EXPECT_TRUE(sink->contains(QStringLiteral("tap_reenabled")));

    host.tap = EngineSupervisor::TapHealth::invalid;
    supervisor.runWatchdog();
    EXPECT_EQ(host.reinstalls, 1);
    EXPECT_TRUE(sink->contains(QStringLiteral("tap_invalid_reinstall")));

    host.tap = EngineSupervisor::TapHealth::invalid;
    host.reinstallFails = true;
    supervisor.runWatchdog();
    EXPECT_TRUE(sink->contains(QStringLiteral("tap_reinstall_failed")));
    // Without a tap later runs do not try again.
    supervisor.runWatchdog();
    EXPECT_EQ(host.reinstalls, 2);
}

// A held modifier turn 0.6 s old is released normally, while one 0.5 s old is cancelled with
// wake_reset, so the age limit lies between these two values. A mouse-button turn is left alone.
// Every case resets held input exactly once.
TEST_F(EngineSupervisorTest, WakeReleasesOrCancelsAHeldModifierTurnByItsAge)
{
    struct Case {
        const char* name;
        TurnOrigin origin;
        double age;
        QStringList events;
    };
    const QList<Case> cases {
        { "modifier 0.6 s", TurnOrigin::modifier(1), 0.6, { QStringLiteral("release") } },
        { "modifier 0.5 s", TurnOrigin::modifier(1), 0.5, { QStringLiteral("cancel:0:wake_reset") } },
        { "mouse button", TurnOrigin::mouse(4), 5.0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.events.clear();
        host.inputResets = 0;
        host.turn = Turn { c.origin, scheduler.now() - c.age, std::nullopt };
        sessionEvents->post(SessionEvents::Kind::didWake);
        scheduler.runPending();
        EXPECT_EQ(host.events, c.events);
        EXPECT_EQ(host.inputResets, 1);
    }
}

TEST_F(EngineSupervisorTest, EveryWakeKindRunsTheWholeResetAndRefreshesTheSession)
{
    auto sink = TestLogSink::install();
    for (const auto kind : { SessionEvents::Kind::didWake, SessionEvents::Kind::screensDidWake,
                             SessionEvents::Kind::sessionDidBecomeActive, SessionEvents::Kind::screenUnlocked }) {
        // Each of the four kinds is a wake and runs input reset, prune, freshness check and retry
        // resume once. The willSleep after them adds nothing, so every count is 4 and the log
        // holds 8 records.
        sessionEvents->post(kind);
    }
    sessionEvents->post(SessionEvents::Kind::willSleep);
    scheduler.runPending();
    EXPECT_EQ(host.inputResets, 4);
    EXPECT_EQ(host.prunes, 4);
    EXPECT_EQ(host.pipe->freshnessChecks().size(), 4);
    EXPECT_EQ(host.resumes, 4);
    EXPECT_EQ(sink->records().size(), 8); // input_reset_after_wake and session_refresh, each 4 times
    EXPECT_TRUE(sink->contains(QStringLiteral("session_refresh reason=wake")));
}

TEST_F(EngineSupervisorTest, RefreshDoesNothingInLocalModeAndEndsAtOnceWhileATurnRuns)
{
    auto sink = TestLogSink::install();
    host.localMode = true;
    supervisor.refreshSession(QStringLiteral("wake"));
    scheduler.runPending();
    EXPECT_FALSE(sink->contains(QStringLiteral("session_refresh")));

    host.localMode = false;
    // The turn is set after the request but before the scheduler drains, so the refresh still logs
    // its reason when it runs. It then finds the turn and stops before marking the session stale,
    // checking freshness or resuming retries.
    supervisor.refreshSession(QStringLiteral("wake"));
    host.turn = Turn { TurnOrigin::mouse(4), scheduler.now(), std::nullopt };
    scheduler.runPending();
    EXPECT_TRUE(sink->contains(QStringLiteral("session_refresh reason=wake")));
    EXPECT_FALSE(host.pipe->sessionStale());
    EXPECT_TRUE(host.pipe->freshnessChecks().isEmpty());
    EXPECT_EQ(host.resumes, 0);
}

TEST_F(EngineSupervisorTest, NetworkChangeToAUsablePathRefreshesAfterTheFirstSignature)
{
    auto sink = TestLogSink::install();
    ASSERT_NE(monitor(), nullptr);
    // The first report only records the signature, shown here as status and types joined by a bar;
    // no refresh follows.
    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wifi") }));
    scheduler.runPending();
    EXPECT_EQ(supervisor.lastPathSignature(), QStringLiteral("satisfied|wifi"));
    EXPECT_FALSE(sink->contains(QStringLiteral("session_refresh")));

    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wifi") })); // unchanged
    // A repeated signature does nothing. An unsatisfied path is recorded (with an empty type list,
    // "unsatisfied|") but is not usable, so it does not refresh either.
    monitor()->report(path(NetworkPath::Status::unsatisfied, {})); // not usable
    scheduler.runPending();
    EXPECT_FALSE(sink->contains(QStringLiteral("session_refresh")));
    EXPECT_EQ(supervisor.lastPathSignature(), QStringLiteral("unsatisfied|"));

    // A usable path whose signature differs from the last one refreshes with reason network and
    // resumes recovery retries once.
    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wiredEthernet") }));
    scheduler.runPending();
    EXPECT_TRUE(sink->contains(QStringLiteral("session_refresh reason=network")));
    EXPECT_EQ(host.resumes, 1);
}

TEST_F(EngineSupervisorTest, StopForgetsTheSignatureAndARestartKeepsIt)
{
    auto sink = TestLogSink::install();
    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wifi") }));
    scheduler.runPending();

    // A restart replaces the monitor and compares with the run before.
    supervisor.installObservers();
    EXPECT_EQ(monitors.size(), 2);
    EXPECT_TRUE(monitors.first()->isCancelled());
    EXPECT_EQ(sessionEvents->observerCount(), 1);
    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wiredEthernet") }));
    scheduler.runPending();
    EXPECT_TRUE(sink->contains(QStringLiteral("session_refresh reason=network")));

    // A stop and a start: the first update only records.
    supervisor.removeObservers();
    EXPECT_EQ(sessionEvents->observerCount(), 0);
    EXPECT_FALSE(supervisor.lastPathSignature().has_value());
    ++host.gen;
    supervisor.installObservers();
    sink->clear();
    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wifi") }));
    scheduler.runPending();
    EXPECT_FALSE(sink->contains(QStringLiteral("session_refresh")));
}

TEST_F(EngineSupervisorTest, EventsOfAnEndedRunAreDropped)
{
    monitor()->report(path(NetworkPath::Status::satisfied, { QStringLiteral("wifi") }));
    sessionEvents->post(SessionEvents::Kind::didWake);
    // Both events are queued while running, but the host reports stopped before the scheduler
    // drains. The handlers drop them: no input reset, and no signature is recorded.
    host.running = false; // stopped before the main thread got to them
    scheduler.runPending();
    EXPECT_EQ(host.inputResets, 0);
    EXPECT_FALSE(supervisor.lastPathSignature().has_value());
}

} // namespace
