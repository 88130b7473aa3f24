// The engine's side of saved turns, local mode, supervision and correction learning:
// the hosts through which those parts drive the engine, and the entry points that
// hand over to them.
#include "DictationEngine/DictationEngine.h"

#include "DictationEngine/CorrectionLearner.h"
#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/EngineSupervisor.h"
#include "DictationEngine/InputTap.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "DictationEngine/LocalTurnQueue.h"
#include "DictationEngine/PasteWatcher.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/RecoveryRetrier.h"
#include "DictationEngine/RecoveryStore.h"
#include "Platform/Clock.h"
#include "Platform/NetworkPathMonitor.h"
#include "Platform/SessionEvents.h"

// Adapts the engine to the callback interfaces of its helper parts: each of the four host classes
// holds a reference to the engine and forwards reads of its lifecycle, active turn, pipeline and
// server, and writes of state, notices and bookkeeping maps, straight to the engine's own members.
// createSupportParts builds the hosts first and then the retrier, local turn queue, supervisor and
// paste watcher on top of them, so every part is constructed with a host that already exists. The
// recovery store, local dictionary, recent context, paster and learner are dereferenced there and
// must already be set. The remaining entry points pass straight through to the retrier or the
// local queue.
class DictationEngine::RetryHost final : public RecoveryRetrier::Host {
public:
    explicit RetryHost(DictationEngine& engine)
        : e(engine)
    {
    }
    bool isRunning() const override { return e.m_lifecycle.isRunning; }
    bool localModeEnabled() const override { return e.localModeEnabled(); }
    bool hasServer() const override { return e.m_server != nullptr; }
    std::shared_ptr<EnginePipeline> pipeline() const override { return e.m_pipeline; }
    // Yields nothing when no turn is active; the third field is true once the turn's release time
    // has been recorded.
    std::optional<RecoveryRetrier::RunningTurn> runningTurn() const override
    {
        if (!e.m_active)
            return std::nullopt;
        return RecoveryRetrier::RunningTurn { e.m_active->id, e.m_active->origin, e.m_active->released.has_value() };
    }
    EngineState currentState() const override { return e.m_state; }
    bool canBeginTurn() override { return e.canBeginTurn(); }
    QStringList localTurnIDs() const override { return e.m_localQueue->turnIDs(); }
    bool isRetryableFailure(const QString& code) const override { return DictationEngine::isRetryableFailure(code); }
    // Does nothing without an active turn; otherwise the engine cancels the pipeline's turn, drops
    // the active turn and schedules that turn's retry after preemptedRetryDelay.
    void preemptRecovery() override
    {
        if (e.m_active)
            e.preemptRecovery(*e.m_active);
    }
    void enqueueLocalTurn(LocalPendingTurn turn) override { e.enqueueLocalTurn(std::move(turn)); }
    QCoro::Task<void> localQueueDrained() override { return e.m_localQueue->drained(); }
    // A retry has no physical press, so press and begin times are both set to the current uptime.
    // Fields not copied here keep Active's defaults, and any turn already in m_active is replaced.
    void openRetryTurn(const RecoveryRetrier::RetryTurn& turn) override
    {
        Active active;
        active.id = turn.id;
        active.mode = turn.mode;
        active.origin = turn.origin;
        active.target = turn.target;
        active.pressAt = active.beganAt = e.m_scheduler.clock().uptime();
        active.cursorWakePhrase = turn.cursorWakePhrase;
        e.m_active = std::move(active);
    }
    // Records the release uptime on the running turn; it is a no-op once the turn is gone.
    void markRunningTurnReleased(double uptime) override
    {
        if (e.m_active)
            e.m_active->released = uptime;
    }
    void setState(const EngineState& state) override { e.setState(state); }
    void notify(const std::optional<DictationNotice>& notice) override { e.notify(notice); }
    void afterDelay(double seconds, std::function<void()> work) override { e.afterDelay(seconds, std::move(work)); }
    // These return references to the engine's own maps, so the retrier edits them in place;
    // handleResult drops a turn's entries from all three once it succeeds.
    QHash<QString, EnginePaster::Target>& recoveryTargets() override { return e.m_recoveryTargets; }
    QHash<QString, int>& recoveryAttempts() override { return e.m_recoveryAttempts; }
    QHash<QString, int>& recoveryDeferrals() override { return e.m_recoveryDeferrals; }

private:
    DictationEngine& e;
};

class DictationEngine::LocalHost final : public LocalTurnQueue::Host {
public:
    explicit LocalHost(DictationEngine& engine)
        : e(engine)
    {
    }
    bool isRunning() const override { return e.m_lifecycle.isRunning; }
    quint64 generation() const override { return e.m_lifecycle.generation; }
    bool hasActiveTurn() const override { return e.m_active.has_value(); }
    void setState(const EngineState& state) override { e.setState(state); }
    void fail(const EngineError& error) override { e.fail(error); }
    std::shared_ptr<LocalDictationTranscriber> transcriber() const override { return e.m_localTranscriber; }
    void notify(const std::optional<DictationNotice>& notice) override { e.notify(notice); }
    void diagnostic(const DiagnosticEvent& event) override { e.diagnose(event); }
    void progress(const std::optional<double>& fraction) override
    {
        if (e.m_onProcessingProgress)
            e.m_onProcessingProgress(fraction);
    }
    void setLastResult(const QString& text) override { e.m_lastResult = text; }
    // Only true values are stored, and false removes the id, so an absent id reads as incomplete
    // audio.
    void setAudioComplete(const QString& id, bool complete) override
    {
        if (complete)
            e.m_completeAudio.insert(id, true);
        else
            e.m_completeAudio.remove(id);
    }
    bool handsFreeSubmitAllowed() const override { return e.m_handsFreeSubmitAllowed; }
    // Converts the engine's resolution into the queue's own type, field by field, without changing
    // any value.
    LocalTurnQueue::SubmitResolution resolveSubmit(const QString& text, DictationMode mode,
                                                   const std::optional<QString>& bundleID, bool handsFree,
                                                   bool fromRecovery, const std::optional<QString>& endWord) override
    {
        const SubmitResolution resolved = e.resolveSubmit(text, mode, bundleID, handsFree, fromRecovery, endWord);
        return { resolved.text, resolved.submit, resolved.sendPhraseMatched, resolved.allApps };
    }
    // Unpacks the queue's delivery record into the engine's positional deliver call; keepState is
    // passed through unchanged.
    void deliver(const LocalTurnQueue::Delivery& delivery) override
    {
        e.deliver(delivery.text, delivery.target, delivery.turnID, delivery.mode, delivery.handsFree,
                  delivery.handsFreeSubmit, delivery.submit, delivery.allApps, delivery.keepState);
    }

private:
    DictationEngine& e;
};

class DictationEngine::SupervisionHost final : public EngineSupervisor::Host {
public:
    explicit SupervisionHost(DictationEngine& engine)
        : e(engine)
    {
    }
    bool isRunning() const override { return e.m_lifecycle.isRunning; }
    quint64 generation() const override { return e.m_lifecycle.generation; }
    bool localModeEnabled() const override { return e.localModeEnabled(); }
    std::optional<EngineSupervisor::RunningTurn> runningTurn() const override
    {
        if (!e.m_active)
            return std::nullopt;
        // Reports the turn's begin time and its release time, which stays empty while the turn is
        // still recording.
        return EngineSupervisor::RunningTurn { e.m_active->origin, e.m_active->beganAt, e.m_active->released };
    }
    std::shared_ptr<EnginePipeline> pipeline() const override { return e.m_pipeline; }
    std::shared_ptr<EngineBackend> server() const override { return e.m_server; }
    void pruneHeldKeys() override { e.m_recognizer.pruneKeys(); }
    void resetHeldInput() override { e.m_recognizer.resetInputState(); }
    // The X11 tap reports no loss of its own; a missing router is the only finding.
    EngineSupervisor::TapHealth inputTapHealth() const override
    {
        return e.m_router ? EngineSupervisor::TapHealth::healthy : EngineSupervisor::TapHealth::absent;
    }
    void reinstallInputTap() override { e.reinstallInputTap(); }
    void reenableInputTap() override { }
    void releaseTurn() override { e.releaseTurn(); }
    void cancelTurn(bool dismissed, const QString& reason) override { e.cancelTurn(dismissed, reason); }
    // Starts an asynchronous reset that does nothing if the engine has moved to another generation
    // by the time it runs.
    void resetConnection(quint64 generation) override { e.startConnectionReset(generation); }
    void purgeExpiredRecoveries(bool force) override { e.m_retrier->purgeExpiredRecoveries(force); }
    void resumeRecoveryRetries() override { e.m_retrier->resumeRecoveryRetries(); }

private:
    DictationEngine& e;
};

class DictationEngine::WatchHost final : public PasteWatcher::Host {
public:
    explicit WatchHost(DictationEngine& engine)
        : e(engine)
    {
    }
    bool isRunning() const override { return e.m_lifecycle.isRunning; }
    bool hasActiveTurn() const override { return e.m_active.has_value(); }
    std::shared_ptr<EngineBackend> server() const override { return e.m_server; }
    std::shared_ptr<EnginePipeline> pipeline() const override { return e.m_pipeline; }

private:
    DictationEngine& e;
};

// The hosts must exist before the parts, because every part keeps a reference to its host from
// construction onward.
void DictationEngine::createSupportParts()
{
    m_retryHost = std::make_shared<RetryHost>(*this);
    m_localHost = std::make_shared<LocalHost>(*this);
    m_supervisionHost = std::make_shared<SupervisionHost>(*this);
    m_watchHost = std::make_shared<WatchHost>(*this);
    m_retrier = std::make_unique<RecoveryRetrier>(m_scheduler, *m_retryHost, *m_recovery);
    m_localQueue = std::make_unique<LocalTurnQueue>(m_scheduler, *m_localHost, *m_recovery, *m_localDictionary,
                                                    *m_recent);
    m_supervisor = std::make_unique<EngineSupervisor>(m_scheduler, *m_supervisionHost, m_services.sessionEvents,
                                                      m_services.makePathMonitor);
    m_pasteWatcher = std::make_unique<PasteWatcher>(m_scheduler, *m_watchHost, *m_paster, *m_recent, *m_learner);
    // The callback captures the raw retrier rather than the engine, so it stays usable only while
    // m_retrier still holds that retrier.
    RecoveryRetrier* retrier = m_retrier.get();
    m_scheduleRecoveryRetry = [retrier](const QString& id, double seconds) {
        retrier->scheduleRecoveryRetry(id, seconds);
    };
}

QCoro::Task<void> DictationEngine::retryRecovery(QString id)
{
    return m_retrier->retryRecovery(std::move(id));
}

void DictationEngine::clearRecoveries()
{
    m_retrier->clearRecoveries();
}

void DictationEngine::enqueueLocalTurn(LocalPendingTurn turn)
{
    m_localQueue->enqueue(std::move(turn));
}

// True while the local queue still has turns in flight; cancelTurn checks this so it does not set
// idle over a local transcription that owns the state.
bool DictationEngine::hasLocalWork() const
{
    return !m_localQueue->isIdle();
}
