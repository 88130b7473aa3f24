// Saved turns: the list, the retry of one saved turn, the automatic-retry bookkeeping,
// clearing and expiry, all in virtual time against a scripted engine.
#include "DictationEngine/RecoveryRetrier.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

namespace {

// The engine as the retrier sees it, with the engine's rules kept small.
class FakeRetryHost final : public RecoveryRetrier::Host {
public:
    // The scheduler is kept so that afterDelay can put delayed work on the same virtual clock the
    // tests advance.
    explicit FakeRetryHost(FakeScheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }

    bool isRunning() const override { return running; }
    bool localModeEnabled() const override { return localMode; }
    bool hasServer() const override { return server; }
    std::shared_ptr<EnginePipeline> pipeline() const override { return pipe; }
    std::optional<RecoveryRetrier::RunningTurn> runningTurn() const override { return active; }
    EngineState currentState() const override { return state; }
    // A new turn is refused while stopped, and while a turn is running unless that turn is an
    // automatic recovery that may be replaced. It is also refused while the pipeline holds a turn,
    // and otherwise allowed in any state but listening or processing.
    bool canBeginTurn() override
    {
        if (!running)
            return false;
        if (active)
            return active->origin == TurnOrigin::recovery();
        if (pipe && pipe->currentTurnID())
            return false;
        return !(state.is<EngineState::Listening>() || state.is<EngineState::Processing>());
    }
    QStringList localTurnIDs() const override { return localIDs; }
    // Any code that names neither no_speech nor engine_stopped counts as retryable.
    bool isRetryableFailure(const QString& code) const override
    {
        return !code.contains(QStringLiteral("no_speech")) && !code.contains(QStringLiteral("engine_stopped"));
    }
    // Needs a running turn, since active is dereferenced. It records which retry was pushed aside,
    // cancels its pipeline turn and schedules that same id again after preemptedRetryDelay.
    void preemptRecovery() override
    {
        preempted.append(active->id);
        const QString id = active->id;
        active.reset();
        if (pipe)
            pipe->cancelCurrentTurn();
        retrier->scheduleRecoveryRetry(id, RecoveryRetrier::preemptedRetryDelay);
    }
    void enqueueLocalTurn(LocalPendingTurn turn) override { queued.append(turn); }
    // Completes at once, so anything that waits for the local queue is never held up.
    QCoro::Task<void> localQueueDrained() override { co_return; }
    // Opening a turn makes it the running turn, not yet released, as the engine would; later
    // canBeginTurn calls see it.
    void openRetryTurn(const RecoveryRetrier::RetryTurn& turn) override
    {
        opened.append(turn);
        active = RecoveryRetrier::RunningTurn { turn.id, turn.origin, false };
    }
    // Assumes a running turn; the flag lets tests see that feeding finished with a release.
    void markRunningTurnReleased(double) override { active->released = true; }
    void setState(const EngineState& next) override { state = next; }
    void notify(const std::optional<DictationNotice>& notice) override { notices.append(notice); }
    // The generation is captured when the work is scheduled, and the work runs only if the host is
    // still running and the generation has not changed. Raising the generation therefore stands
    // for a stop and restart, and any delay scheduled before it is dropped.
    void afterDelay(double seconds, std::function<void()> work) override
    {
        const quint64 captured = generation;
        m_scheduler.after(seconds, [this, captured, work] {
            if (running && generation == captured)
                work();
        });
    }

    // The retrier's bookkeeping maps live in the host and are handed out by reference, so its
    // updates can be seen in the public fields below.
    QHash<QString, EnginePaster::Target>& recoveryTargets() override { return targets; }
    QHash<QString, int>& recoveryAttempts() override { return attempts; }
    QHash<QString, int>& recoveryDeferrals() override { return deferrals; }

    QHash<QString, EnginePaster::Target> targets;
    QHash<QString, int> attempts;
    QHash<QString, int> deferrals;
    bool running = true;
    // Raised by a test to show a stop and start; afterDelay compares it against the value captured
    // when the work was scheduled.
    quint64 generation = 1;
    bool localMode = false;
    bool server = true;
    std::shared_ptr<ScriptedPipeline> pipe = std::make_shared<ScriptedPipeline>();
    std::optional<RecoveryRetrier::RunningTurn> active;
    EngineState state;
    QStringList localIDs;
    // Set by the fixture constructor; preemptRecovery needs it to schedule the replaced retry
    // again.
    RecoveryRetrier* retrier = nullptr;

    // Fields from here on only record what the retrier asked of the host, for the tests to check.
    QStringList preempted;
    QList<LocalPendingTurn> queued;
    QList<RecoveryRetrier::RetryTurn> opened;
    QList<std::optional<DictationNotice>> notices;

private:
    FakeScheduler& m_scheduler;
};

class RecoveryRetrierTest : public ::testing::Test {
public:
    RecoveryRetrierTest()
    {
        // The host and the retrier refer to each other, so this link can only be made once both
        // members exist.
        host.retrier = &retrier;
    }

    // A saved turn started `ageSeconds` ago with `bytes` of audio.
    void save(const QString& id, qint64 bytes, double ageSeconds = 60,
              std::optional<QString> errorCode = QStringLiteral("connection_lost"), bool complete = false)
    {
        DictationRecoveryRecord record;
        record.id = id;
        // The start time is counted back from the fake clock; for example ageSeconds of 61 * 60
        // gives an offset of -3,660,000 ms.
        record.startedAt = scheduler.clock().now().addMSecs(qint64(-ageSeconds * 1000));
        record.mode = DictationMode::english;
        record.bundleID = QStringLiteral("org.example.Chat");
        record.errorCode = errorCode;
        record.complete = complete;
        // The audio is one repeated byte; the tests look at its length, not its content.
        store.insertSaved(record, QByteArray(bytes, '\x01'));
    }

    // Runs retryRecovery as a task on the fake scheduler; the handle lets a test check whether the
    // retry has finished.
    TaskHandle<void> retry(const QString& id, TurnOrigin origin = TurnOrigin::manual())
    {
        auto body = [this, id, origin](CancellationToken) -> QCoro::Task<void> {
            co_await retrier.retryRecovery(id, origin);
        };
        return TaskHandle<void>::spawn(scheduler, std::move(body));
    }

    FakeScheduler scheduler;
    // Members are built in the order they are declared, so the scheduler exists before the store,
    // host and retrier that take it.
    InMemoryRecoveryStore store { scheduler.clock() };
    FakeRetryHost host { scheduler };
    RecoveryRetrier retrier { scheduler, host, store };
};

TEST_F(RecoveryRetrierTest, ListLeavesOutSyntheticTurns)
{
    save(QStringLiteral("A"), 9600);
    // The "diagnostic:" id is saved like any other turn, yet only A may be listed.
    save(QStringLiteral("diagnostic:B"), 9600);
    const auto listed = retrier.pendingRecoveries();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, QStringLiteral("A"));
}

TEST_F(RecoveryRetrierTest, CloudRetryFeedsSlicesYieldingThenAtSpokenPaceAndReleasesAfterTheLast)
{
    // Worked numbers: 3,000,000 bytes in 4,800-byte slices is 625 slices. The first 1,200,000
    // bytes are 250 slices fed without waiting, leaving 375 paced slices at 0.1 s each, so feeding
    // ends after 37.5 s.
    save(QStringLiteral("A"), 3'000'000);
    const double start = scheduler.now();
    TaskHandle<void> task = retry(QStringLiteral("A"));
    scheduler.runPending();
    // The first 1,200,000 bytes go without waiting for time to pass.
    EXPECT_EQ(host.pipe->audio().size(), 251); // 250 unpaced slices and the first paced one
    ASSERT_EQ(host.opened.size(), 1);
    EXPECT_EQ(host.opened.first().mode, DictationMode::english);
    EXPECT_EQ(host.state, EngineState::processing(DictationMode::english));
    EXPECT_EQ(host.notices, QList<std::optional<DictationNotice>>({ DictationNotice::retrying() }));
    ASSERT_EQ(host.pipe->beginTurnCalls().size(), 1);
    EXPECT_EQ(host.pipe->beginTurnCalls().first().bundleID, QStringLiteral("org.example.Chat"));

    // At 37 s the paced slices are not done; one more second passes 37.5 s, so the task finishes
    // and releases.
    scheduler.advance(37.0);
    EXPECT_FALSE(task.isFinished());
    EXPECT_TRUE(host.pipe->releases().isEmpty());
    scheduler.advance(1.0);
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(host.pipe->audio().size(), 625);
    // Every slice, paced or not, is the same 4,800 bytes.
    for (const QByteArray& slice : host.pipe->audio())
        EXPECT_EQ(slice.size(), 4800);
    ASSERT_EQ(host.pipe->releases().size(), 1);
    // 375 paced slices of 0.1 s each.
    EXPECT_GE(host.pipe->releases().first() - start, 37.5 - 1e-6);
    EXPECT_TRUE(host.active->released);
}

TEST_F(RecoveryRetrierTest, FeedingStopsWithoutReleaseWhenAnotherTurnTakesOver)
{
    save(QStringLiteral("A"), 2'000'000);
    TaskHandle<void> task = retry(QStringLiteral("A"));
    scheduler.runPending();
    // Putting a live modifier turn in place of the retry stands for another turn taking over
    // partway through feeding.
    host.active = RecoveryRetrier::RunningTurn { QStringLiteral("LIVE"), TurnOrigin::modifier(0), false };
    // The slice count at takeover is kept to show that no more audio is fed afterwards.
    const auto fed = host.pipe->audio().size();
    scheduler.advance(60);
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(host.pipe->audio().size(), fed);
    EXPECT_TRUE(host.pipe->releases().isEmpty());
}

TEST_F(RecoveryRetrierTest, RetryChangesNothingWhenItMayNotRun)
{
    struct Case {
        const char* name;
        std::function<void(RecoveryRetrierTest&)> arrange;
    };
    // Each case blocks the retry for a different reason; none of them may notify, open a turn or
    // preempt anything.
    const QList<Case> cases {
        { "complete record", [](RecoveryRetrierTest& t) { t.save(QStringLiteral("A"), 9600, 60, std::nullopt, true); } },
        { "no record", [](RecoveryRetrierTest&) {} },
        { "empty audio", [](RecoveryRetrierTest& t) { t.save(QStringLiteral("A"), 0); } },
        { "live turn listening",
          [](RecoveryRetrierTest& t) {
              t.save(QStringLiteral("A"), 9600);
              t.host.state = EngineState::listening(DictationMode::bilingual);
          } },
        { "automatic retry running",
          [](RecoveryRetrierTest& t) {
              t.save(QStringLiteral("A"), 9600);
              t.host.active = RecoveryRetrier::RunningTurn { QStringLiteral("R"), TurnOrigin::recovery(), false };
          } },
        { "no pipeline",
          [](RecoveryRetrierTest& t) {
              t.save(QStringLiteral("A"), 9600);
              t.host.pipe.reset();
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the store, host state, pipeline and recorded outputs are
        // reset before each arrange step.
        RecoveryRetrierTest& t = *this;
        t.store.removeAll();
        t.host.active.reset();
        t.host.state = EngineState::idle();
        t.host.pipe = std::make_shared<ScriptedPipeline>();
        t.host.notices.clear();
        t.host.opened.clear();
        c.arrange(t);
        TaskHandle<void> task = retry(QStringLiteral("A"));
        scheduler.runPending();
        EXPECT_TRUE(task.isFinished());
        EXPECT_TRUE(host.notices.isEmpty());
        EXPECT_TRUE(host.opened.isEmpty());
        EXPECT_TRUE(host.preempted.isEmpty());
    }
}

// An automatic retry may push aside a running automatic retry, unlike the manual retry in the
// previous test.
TEST_F(RecoveryRetrierTest, AutomaticRetryReplacesARunningAutomaticRetry)
{
    save(QStringLiteral("A"), 9600);
    host.active = RecoveryRetrier::RunningTurn { QStringLiteral("R"), TurnOrigin::recovery(), false };
    TaskHandle<void> task = retry(QStringLiteral("A"), TurnOrigin::recovery());
    scheduler.runPending();
    // R is preempted through the host, which also schedules R again, and then A opens with the
    // recovery origin.
    EXPECT_EQ(host.preempted, QStringList { QStringLiteral("R") });
    ASSERT_EQ(host.opened.size(), 1);
    EXPECT_EQ(host.opened.first().origin, TurnOrigin::recovery());
}

TEST_F(RecoveryRetrierTest, LocalModeQueuesTheSavedAudioAndNeverRetriesByItself)
{
    // In local mode the saved audio goes to the local queue instead of through the cloud pipeline.
    host.localMode = true;
    save(QStringLiteral("A"), 9600);
    TaskHandle<void> task = retry(QStringLiteral("A"));
    scheduler.runPending();
    EXPECT_TRUE(task.isFinished());
    ASSERT_EQ(host.queued.size(), 1);
    EXPECT_EQ(host.queued.first().localAudio.size(), 9600);
    EXPECT_EQ(host.queued.first().origin, TurnOrigin::manual());
    // The queued turn counts as released at the moment it was queued.
    EXPECT_EQ(host.queued.first().released, scheduler.now());
    EXPECT_EQ(host.notices, QList<std::optional<DictationNotice>>({ DictationNotice::retrying() }));

    // A scheduled automatic retry in local mode queues nothing more, even ten seconds later.
    retrier.scheduleRecoveryRetry(QStringLiteral("A"), 2);
    scheduler.advance(10);
    EXPECT_EQ(host.queued.size(), 1);
}

TEST_F(RecoveryRetrierTest, ScheduledRetryRunsAfterItsDelayWithTheStoredTarget)
{
    save(QStringLiteral("A"), 9600);
    EnginePaster::Target target;
    target.app = RunningApplication { 42, QStringLiteral("org.example.Chat"), QStringLiteral("Chat") };
    retrier.rememberTarget(QStringLiteral("A"), target);
    retrier.rememberTarget(QStringLiteral("A"), EnginePaster::Target()); // the first one stays
    auto sink = TestLogSink::install();
    // Each named delay is tried once against the same record, so the loop makes three attempts in
    // all.
    for (const double delay : { RecoveryRetrier::firstRetryDelay, RecoveryRetrier::nextRetryDelay,
                                RecoveryRetrier::preemptedRetryDelay }) {
        SCOPED_TRACE(delay);
        host.active.reset();
        host.state = EngineState::idle();
        host.opened.clear();
        retrier.scheduleRecoveryRetry(QStringLiteral("A"), delay);
        // 0.01 s before the delay nothing is opened; reaching the delay exactly opens the retry.
        scheduler.advance(delay - 0.01);
        EXPECT_TRUE(host.opened.isEmpty());
        scheduler.advance(0.01);
        ASSERT_EQ(host.opened.size(), 1);
        EXPECT_EQ(host.opened.first().origin, TurnOrigin::recovery());
        // The target opened is the one remembered first, because the later empty target was
        // ignored.
        EXPECT_EQ(host.opened.first().target, target);
        scheduler.advance(1); // fed and released
        // The running turn's pipeline work is cancelled so the next pass can open a new retry; the
        // host state is reset at the top of the loop.
        host.pipe->cancelCurrentTurn();
    }
    // Each firing counts as an attempt and is logged with its number.
    EXPECT_EQ(retrier.attempts(QStringLiteral("A")), 3);
    EXPECT_TRUE(sink->contains(QStringLiteral("recovery_attempt n=3")));

    // The third attempt was the last.
    host.active.reset();
    host.state = EngineState::idle();
    host.opened.clear();
    // After the third attempt, a further scheduled retry opens nothing, even after 30 s.
    retrier.scheduleRecoveryRetry(QStringLiteral("A"), 2);
    scheduler.advance(30);
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST_F(RecoveryRetrierTest, BusyEngineDefersEverySixSecondsAtMostFortyTimes)
{
    save(QStringLiteral("A"), 9600);
    host.state = EngineState::pasted(QStringLiteral("x")); // counts as busy
    retrier.scheduleRecoveryRetry(QStringLiteral("A"), 2);
    // Worked timing: the first deferral is at 2 s, then one every 6 s, so deferral n happens at 2
    // + 6(n - 1) s. Advancing a further 6 * 38 s reaches 236 s, which is deferral 40.
    scheduler.advance(2);
    EXPECT_EQ(retrier.deferrals(QStringLiteral("A")), 1);
    scheduler.advance(5.99);
    EXPECT_EQ(retrier.deferrals(QStringLiteral("A")), 1);
    scheduler.advance(0.01);
    EXPECT_EQ(retrier.deferrals(QStringLiteral("A")), 2);
    scheduler.advance(6 * 38);
    EXPECT_EQ(retrier.deferrals(QStringLiteral("A")), 40);
    // The fortieth deferral schedules no further timer, so the retrier has given up.
    EXPECT_EQ(scheduler.pendingTimers(), 0);
    host.state = EngineState::idle();
    scheduler.advance(600);
    // With no timer left, an idle engine still gets no retry, yet the record stays on the user's
    // list.
    EXPECT_TRUE(host.opened.isEmpty());
    EXPECT_EQ(retrier.pendingRecoveries().size(), 1); // still listed for the user
}

TEST_F(RecoveryRetrierTest, AttemptWithoutARetryableRecordForgetsTheBookkeeping)
{
    // A target is remembered for an id that has no saved record.
    retrier.rememberTarget(QStringLiteral("A"), EnginePaster::Target());
    retrier.scheduleRecoveryRetry(QStringLiteral("A"), 2);
    scheduler.advance(2);
    // An attempt that finds no retryable record also drops the remembered target.
    EXPECT_FALSE(retrier.target(QStringLiteral("A")).has_value());
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST_F(RecoveryRetrierTest, DelayedRetryIsDroppedAfterAStopEvenWhenStartedAgain)
{
    save(QStringLiteral("A"), 9600);
    retrier.scheduleRecoveryRetry(QStringLiteral("A"), 2);
    // The scheduled retry captured the old generation, so afterDelay discards it.
    ++host.generation; // stop and start
    scheduler.advance(5);
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST_F(RecoveryRetrierTest, NoAutomaticRetryWithoutBackend)
{
    save(QStringLiteral("A"), 9600);
    // Without a server no automatic retry opens, even though the record is retryable.
    host.server = false;
    retrier.scheduleRecoveryRetry(QStringLiteral("A"), 2);
    scheduler.advance(5);
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST_F(RecoveryRetrierTest, ResumeTakesRetryableTurnsOfTheLastHourWithEnoughAudio)
{
    // Only "fresh" qualifies: "old" is past one hour, "silent" has a non-retryable code, "short"
    // is one byte under 4,800, and "done" is complete.
    save(QStringLiteral("fresh"), 4800, 59 * 60);
    save(QStringLiteral("old"), 4800, 61 * 60);
    save(QStringLiteral("silent"), 9600, 60, QStringLiteral("no_speech"));
    save(QStringLiteral("short"), 4799, 60);
    save(QStringLiteral("done"), 9600, 60, std::nullopt, true);
    retrier.resumeRecoveryRetries();
    // Resumed retries begin 1.5 s later: nothing at 1.49 s, an opened turn at 1.50 s.
    scheduler.advance(1.49);
    EXPECT_TRUE(host.opened.isEmpty());
    scheduler.advance(0.01);
    ASSERT_EQ(host.opened.size(), 1);
    EXPECT_EQ(host.opened.first().id, QStringLiteral("fresh"));
    scheduler.advance(60);
    QStringList attempted;
    // After a minute, only "fresh" has any attempt or deferral, so the other records were never
    // scheduled.
    for (const QString& id : { QStringLiteral("fresh"), QStringLiteral("old"), QStringLiteral("silent"),
                              QStringLiteral("short"), QStringLiteral("done") }) {
        if (retrier.attempts(id) > 0 || retrier.deferrals(id) > 0)
            attempted.append(id);
    }
    EXPECT_EQ(attempted, QStringList { QStringLiteral("fresh") });
}

TEST_F(RecoveryRetrierTest, PurgeRunsHourlyUnlessForcedAndSparesTurnsInProgress)
{
    auto sink = TestLogSink::install();
    // Three records are eight days old and one is six days old; the eight-day records expire
    // unless their turn is in progress.
    save(QStringLiteral("active"), 9600, 8 * 86400);
    save(QStringLiteral("local"), 9600, 8 * 86400);
    save(QStringLiteral("old"), 9600, 8 * 86400);
    save(QStringLiteral("recent"), 9600, 6 * 86400);
    host.active = RecoveryRetrier::RunningTurn { QStringLiteral("active"), TurnOrigin::modifier(0), false };
    host.localIDs = { QStringLiteral("local") };
    // Uptime, not the wall clock, decides whether an hour has passed since the last purge.
    scheduler.fakeClock().setUptime(5000);

    // The running "active" turn and the queued "local" turn are spared, so only "old" is removed
    // and one expiry is logged.
    retrier.purgeExpiredRecoveries(false);
    EXPECT_EQ(store.records().size(), 3);
    EXPECT_TRUE(sink->contains(QStringLiteral("recovery_expired count=1")));

    host.active.reset();
    scheduler.fakeClock().setUptime(5000 + 3600);
    // Exactly one hour later does not count as more than an hour, so this unforced purge removes
    // nothing.
    retrier.purgeExpiredRecoveries(false); // not more than an hour since
    EXPECT_EQ(store.records().size(), 3);
    // Forcing skips the hourly check; "active" is no longer running and is removed.
    retrier.purgeExpiredRecoveries(true);
    EXPECT_EQ(store.records().size(), 2);
    scheduler.fakeClock().setUptime(5000 + 2 * 3600 + 0.5);
    host.localIDs.clear();
    // More than an hour later, with the local queue empty, "local" goes too and only "recent" is
    // left.
    retrier.purgeExpiredRecoveries(false);
    EXPECT_EQ(store.records().size(), 1);
}

TEST_F(RecoveryRetrierTest, ClearIsRefusedWhileAnythingIsInProgress)
{
    struct Case {
        const char* name;
        std::function<void(FakeRetryHost&)> arrange;
    };
    const QList<Case> cases {
        { "turn active",
          [](FakeRetryHost& h) { h.active = RecoveryRetrier::RunningTurn { QStringLiteral("T"), TurnOrigin::manual(), true }; } },
        { "local turn queued", [](FakeRetryHost& h) { h.localIDs = { QStringLiteral("L") }; } },
        { "pipeline turn",
          [](FakeRetryHost& h) { h.pipe->startTurn(QStringLiteral("P"), DictationMode::bilingual, std::nullopt); } },
    };
    // One record is kept for every case; each refusal must leave it in the store.
    save(QStringLiteral("A"), 9600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.active.reset();
        host.localIDs.clear();
        host.pipe = std::make_shared<ScriptedPipeline>();
        c.arrange(host);
        // The refusal comes as a thrown FailureCode, so reaching the next line means clearing went
        // ahead when it should not have.
        try {
            retrier.clearRecoveries();
            ADD_FAILURE() << "no failure";
        } catch (const FailureCode& failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("dictation_busy"));
        }
        EXPECT_EQ(store.records().size(), 1);
    }
    host.active.reset();
    host.localIDs.clear();
    host.pipe = std::make_shared<ScriptedPipeline>();
    // With nothing in progress, clearing empties the store.
    retrier.clearRecoveries();
    EXPECT_TRUE(store.records().isEmpty());
}

} // namespace
