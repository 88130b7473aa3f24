/*
 * Keeps a running engine healthy on the main thread. A periodic tick spawns a task that runs the
 * watchdog and purges expired saved turns; when no turn runs and local mode is off, it also
 * refreshes the pipeline's connection and prewarms the backend. Deferred work never holds `this`
 * directly: it captures a weak pointer to a shared cell holding `this`, plus the host generation,
 * and `aliveIn` checks both again after every suspension. Once the supervisor is destroyed or the
 * engine is restarted, later steps simply return. Wake and network callbacks post back through the
 * scheduler into `resetInputAfterWake` or `networkPathChanged`, and both can end in
 * `refreshSession`.
 */
#include "DictationEngine/EngineSupervisor.h"

#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/EnginePipeline.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/Support/EngineLog.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

namespace {

// The supervisor behind `self` when it still exists and its engine runs in `generation`.
EngineSupervisor* aliveIn(const std::weak_ptr<EngineSupervisor*>& self, quint64 generation,
                          const EngineSupervisor::Host& host)
{
    // Locking fails once the destructor has reset `m_self`, so a task that outlives the supervisor
    // stops here.
    const auto alive = self.lock();
    // A different generation means the engine was stopped and started again, so work queued by the
    // earlier run is dropped.
    if (!alive || !host.isRunning() || host.generation() != generation)
        return nullptr;
    return *alive;
}

} // namespace

EngineSupervisor::EngineSupervisor(Scheduler& scheduler, Host& host, std::shared_ptr<SessionEvents> sessionEvents,
                                   PathMonitorFactory makePathMonitor)
    : m_scheduler(scheduler)
    , m_host(host)
    , m_sessionEvents(std::move(sessionEvents))
    , m_makePathMonitor(std::move(makePathMonitor))
{
}

EngineSupervisor::~EngineSupervisor()
{
    // Reset first, so every posted callback or task still pending sees the supervisor as gone.
    m_self.reset();
    if (m_observer && m_sessionEvents)
        m_sessionEvents->removeObserver(*m_observer);
    if (m_pathMonitor)
        m_pathMonitor->cancel();
}

bool EngineSupervisor::isCurrent(quint64 generation) const
{
    return m_host.isRunning() && m_host.generation() == generation;
}

void EngineSupervisor::supervisionTick(quint64 generation)
{
    std::weak_ptr<EngineSupervisor*> self = m_self;
    Host* host = &m_host;
    // The body reaches the supervisor only through `aliveIn`, never through a captured `this`; the
    // cancellation token is ignored.
    auto body = [self, generation, host](CancellationToken) -> QCoro::Task<void> {
        EngineSupervisor* supervisor = aliveIn(self, generation, *host);
        if (!supervisor)
            co_return;
        supervisor->runWatchdog();
        host->purgeExpiredRecoveries(false);
        // Connection refresh and prewarm happen only between turns, and never in local mode.
        if (host->runningTurn() || host->localModeEnabled())
            co_return;
        if (std::shared_ptr<EnginePipeline> pipeline = host->pipeline())
            co_await pipeline->ensureFreshConnection(refreshTurnLimit, refreshMaxAgeSeconds);
        // The await may outlast the supervisor or the engine run, so liveness is checked again
        // before prewarming.
        if (!aliveIn(self, generation, *host))
            co_return;
        if (std::shared_ptr<EngineBackend> server = host->server())
            co_await server->prewarm();
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void EngineSupervisor::runWatchdog()
{
    if (!m_host.isRunning())
        return;
    m_host.pruneHeldKeys();

    switch (m_host.inputTapHealth()) {
    case TapHealth::invalid:
        EngineLog::input().error(QStringLiteral("tap_invalid_reinstall"));
        // `reinstallInputTap` may throw when the session refuses the tap. The failure is only
        // logged, and the watchdog goes on to the stuck-turn checks.
        try {
            m_host.reinstallInputTap();
        } catch (const std::exception&) {
            EngineLog::input().error(QStringLiteral("tap_reinstall_failed"));
        }
        break;
    case TapHealth::disabled:
        EngineLog::input().notice(QStringLiteral("tap_reenabled"));
        m_host.reenableInputTap();
        break;
    case TapHealth::absent:
    case TapHealth::healthy:
        break;
    }

    if (const std::optional<RunningTurn> turn = m_host.runningTurn()) {
        // Only released turns can time out. For example, a turn released at uptime 100 is
        // cancelled at 161, because 61 > 60; a turn still held is never cancelled here.
        if (turn->released && m_scheduler.clock().uptime() - *turn->released > stuckTurnSeconds) {
            EngineLog::engine().error(QStringLiteral("dictation_stuck_timeout"));
            m_host.cancelTurn(false, QStringLiteral("stuck_timeout"));
        }
    }

    std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
    // `runningTurn` is read again, so a turn cancelled just above counts as gone. The case caught
    // here is a pipeline holding a turn id while the engine runs no turn.
    if (!m_host.runningTurn() && pipeline && pipeline->currentTurnID()) {
        // The counter grows once per watchdog run, including runs triggered by a wake. On the
        // third consecutive mismatched run the connection is reset and the count restarts, so
        // another reset needs three more runs.
        if (++m_busyWithoutDictation >= busyPipelineRuns) {
            EngineLog::engine().error(QStringLiteral("pipeline_stuck_cancelled"));
            m_busyWithoutDictation = 0;
            m_host.resetConnection(m_host.generation());
        }
    } else {
        // Any run where the engine and pipeline agree breaks the streak.
        m_busyWithoutDictation = 0;
    }
}

void EngineSupervisor::installObservers()
{
    // Callbacks carry the generation of this install, and `resetInputAfterWake` and
    // `networkPathChanged` ignore callbacks from an earlier run.
    const quint64 generation = m_host.generation();
    std::weak_ptr<EngineSupervisor*> self = m_self;
    Scheduler* scheduler = &m_scheduler;
    if (m_sessionEvents) {
        // The old observer is removed first, so repeated installs do not stack callbacks.
        if (m_observer)
            m_sessionEvents->removeObserver(*m_observer);
        m_observer = m_sessionEvents->addObserver([self, generation, scheduler](SessionEvents::Kind kind) {
            // Every kind except sleep triggers the reset. The work is posted so it runs through
            // the scheduler rather than inside the observer callback.
            if (kind == SessionEvents::Kind::willSleep)
                return;
            scheduler->post([self, generation] {
                if (const auto alive = self.lock())
                    (*alive)->resetInputAfterWake(generation);
            });
        });
    }
    if (m_pathMonitor)
        m_pathMonitor->cancel();
    // Without a factory there is no monitor, and network changes never trigger a refresh.
    m_pathMonitor = m_makePathMonitor ? m_makePathMonitor() : nullptr;
    if (m_pathMonitor) {
        m_pathMonitor->start([self, generation, scheduler](const NetworkPath& path) {
            scheduler->post([self, generation, path] {
                if (const auto alive = self.lock())
                    (*alive)->networkPathChanged(path, generation);
            });
        });
    }
}

void EngineSupervisor::removeObservers()
{
    if (m_observer && m_sessionEvents)
        m_sessionEvents->removeObserver(*m_observer);
    m_observer.reset();
    if (m_pathMonitor)
        m_pathMonitor->cancel();
    m_pathMonitor.reset();
    // Clearing the signature means the first path seen after the next start only sets a baseline
    // and triggers no refresh.
    m_lastPathSignature.reset();
    m_busyWithoutDictation = 0;
}

void EngineSupervisor::resetInputAfterWake(quint64 generation)
{
    if (!isCurrent(generation))
        return;
    EngineLog::input().notice(QStringLiteral("input_reset_after_wake"));
    if (const std::optional<RunningTurn> turn = m_host.runningTurn()) {
        // A modifier held through the sleep lost its release; mouse and key turns keep going.
        if (turn->origin.kind() == TurnOrigin::Kind::modifier && !turn->released) {
            // A modifier turn held long enough is kept by releasing it. For example, a turn begun
            // at 10.0 and woken at 10.4 has lasted only 0.4 s, under 0.6, so it is cancelled with
            // "wake_reset".
            if (m_scheduler.clock().uptime() - turn->beganAt >= wakeReleaseHeldSeconds)
                m_host.releaseTurn();
            else
                m_host.cancelTurn(false, QStringLiteral("wake_reset"));
        }
    }
    // Held input is cleared only after the turn decision, which still needs the turn's state.
    m_host.resetHeldInput();
    // The watchdog runs now instead of waiting for the next tick.
    runWatchdog();
    refreshSession(QStringLiteral("wake"));
}

void EngineSupervisor::refreshSession(const QString& reason)
{
    std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
    if (!m_host.isRunning() || m_host.localModeEnabled() || !pipeline)
        return;
    EngineLog::engine().notice(QStringLiteral("session_refresh"), { { QStringLiteral("reason"), reason } });
    std::weak_ptr<EngineSupervisor*> self = m_self;
    Host* host = &m_host;
    const quint64 generation = m_host.generation();
    // Posted, so the refresh runs as a task of its own after the caller's work.
    m_scheduler.post([this, self, host, generation, pipeline] {
        if (!aliveIn(self, generation, *host))
            return;
        auto body = [self, host, generation, pipeline](CancellationToken) -> QCoro::Task<void> {
            // A turn may have started between the post and this task, and a refresh must not
            // replace its connection.
            if (!aliveIn(self, generation, *host) || host->runningTurn())
                co_return;
            // Marking the session stale makes the pipeline open a fresh session, even when the
            // turn count and connection age would not require one.
            pipeline->setSessionStale(true);
            co_await pipeline->ensureFreshConnection(refreshTurnLimit, refreshMaxAgeSeconds);
            // Recovery retries resume only if the engine run is still current after the await.
            if (aliveIn(self, generation, *host))
                host->resumeRecoveryRetries();
        };
        TaskHandle<void>::spawn(m_scheduler, std::move(body));
    });
}

void EngineSupervisor::networkPathChanged(const NetworkPath& path, quint64 generation)
{
    if (!isCurrent(generation))
        return;
    const QString signature = path.signature();
    // The first path only records a signature. After that, a refresh happens on a change to a
    // satisfied path. For example, with A recorded, an unsatisfied B triggers no refresh but is
    // recorded, and a satisfied C that follows does trigger one.
    if (m_lastPathSignature && *m_lastPathSignature != signature && path.isSatisfied())
        refreshSession(QStringLiteral("network"));
    m_lastPathSignature = signature;
}
