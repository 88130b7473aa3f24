/*
 * Replays dictations whose audio a recovery store kept, either by user request or as capped
 * automatic attempts. `retryRecovery` loads the record and audio. It then hands the turn to the
 * host's local queue, or opens a pipeline turn and feeds the audio with `feedAndRelease`.
 * Automatic attempts go through `scheduleRecoveryRetry` or `resumeRecoveryRetries`, then the
 * host's delay, `startRecoveryAttempt` and `runRecoveryAttempt`. Per-id paste targets, attempt
 * counts and deferral counts live in the host's maps. Tasks and delayed callbacks hold `m_self`
 * weakly, so they find out when the retrier is gone.
 */
#include "DictationEngine/RecoveryRetrier.h"

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/EnginePipeline.h"
#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QSet>

RecoveryRetrier::RecoveryRetrier(Scheduler& scheduler, Host& host, RecoveryStore& store)
    : m_scheduler(scheduler)
    , m_host(host)
    , m_store(store)
{
}

RecoveryRetrier::~RecoveryRetrier()
{
    // Resetting `m_self` first makes every weak reference held by pending tasks and delayed
    // callbacks fail to lock before feeding is cancelled.
    m_self.reset();
    m_feeding.cancel();
}

void RecoveryRetrier::cancelFeeding()
{
    m_feeding.cancel();
    // A fresh token is installed so that retries started later are not already cancelled.
    m_feeding = CancellationToken();
}

QList<DictationRecoveryRecord> RecoveryRetrier::pendingRecoveries() const
{
    QList<DictationRecoveryRecord> listed;
    QList<DictationRecoveryRecord> records;
    try {
        records = m_store.records();
    } catch (const std::exception&) {
        // A failing store reads as having no recoveries.
        return listed;
    }
    for (DictationRecoveryRecord& record : records) {
        // Diagnostic records are never listed, and never retried either.
        if (!record.id.startsWith(DeliveryRecord::diagnosticIDPrefix))
            listed.append(std::move(record));
    }
    return listed;
}

QCoro::Task<void> RecoveryRetrier::retryRecovery(QString id, TurnOrigin origin,
                                                 std::optional<EnginePaster::Target> pasteTarget)
{
    // The same checks run again after the audio is loaded, because the engine can change state
    // during that wait.
    if (!m_host.canBeginTurn())
        co_return;
    const std::optional<RunningTurn> running = m_host.runningTurn();
    // A user's retry never interrupts an automatic one; a newer automatic one replaces it.
    if (running && origin.kind() != TurnOrigin::Kind::recovery)
        co_return;

    std::optional<DictationRecoveryRecord> record;
    try {
        record = m_store.record(id);
    } catch (const std::exception&) {
    }
    if (!record || record->complete || id.startsWith(DeliveryRecord::diagnosticIDPrefix))
        co_return;
    std::weak_ptr<RecoveryRetrier*> alive = m_self;
    std::optional<QByteArray> audio;
    try {
        audio = co_await m_store.loadAudio(id);
    } catch (const std::exception&) {
    }
    // An empty or unreadable recording ends the retry silently.
    if (!alive.lock() || !audio || audio->isEmpty())
        co_return;
    // The engine may have moved on while the audio was read.
    if (!m_host.canBeginTurn())
        co_return;
    const std::optional<RunningTurn> runningNow = m_host.runningTurn();
    if (runningNow && origin.kind() != TurnOrigin::Kind::recovery)
        co_return;

    // Before an automatic retry starts, any automatic attempt still running is preempted.
    if (runningNow && runningNow->origin.kind() == TurnOrigin::Kind::recovery)
        m_host.preemptRecovery();

    std::weak_ptr<RecoveryRetrier*> self = m_self;
    // In local mode the whole recording goes to the host's queue at once, and the call waits until
    // that queue is drained.
    if (m_host.localModeEnabled()) {
        LocalPendingTurn turn;
        turn.id = id;
        turn.mode = record->mode;
        turn.origin = origin;
        turn.target = pasteTarget.value_or(EnginePaster::Target());
        turn.released = m_scheduler.clock().uptime();
        turn.cursorWakePhrase = record->cursorWakePhrase;
        turn.localAudio = *audio;
        m_host.notify(DictationNotice::retrying());
        m_host.enqueueLocalTurn(std::move(turn));
        co_await m_host.localQueueDrained();
        co_return;
    }

    std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
    if (!pipeline)
        co_return;
    m_host.openRetryTurn(RetryTurn { id, record->mode, origin, pasteTarget.value_or(EnginePaster::Target()),
                                     record->cursorWakePhrase });
    m_host.notify(DictationNotice::retrying());
    m_host.setState(EngineState::processing(record->mode));
    // The token is copied before `beginTurn` is awaited, so a `cancelFeeding` during that wait
    // still stops this feed.
    const CancellationToken token = m_feeding;
    co_await pipeline->beginTurn(id, record->mode, record->bundleID, QStringList());
    if (!self.lock())
        co_return;
    co_await feedAndRelease(id, *audio, token);
}

QCoro::Task<void> RecoveryRetrier::feedAndRelease(QString id, QByteArray audio, CancellationToken token)
{
    std::weak_ptr<RecoveryRetrier*> self = m_self;
    const qint64 size = audio.size();
    // Audio goes in slices of `sliceBytes`. Before each slice the loop checks that the retrier,
    // the token, the running turn's id and the pipeline are all still valid, and ends quietly if
    // any of them is not.
    for (qint64 offset = 0; offset < size;) {
        if (!self.lock() || token.isCancelled())
            co_return;
        const std::optional<RunningTurn> running = m_host.runningTurn();
        if (!running || running->id != id)
            co_return;
        std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
        if (!pipeline)
            co_return;
        const qint64 end = std::min(size, offset + sliceBytes);
        pipeline->appendAudio(audio.mid(offset, end - offset));
        offset = end;
        // Slices ending within `unpacedBytes` only yield to the event loop between them. Later
        // slices wait `pacedSliceSeconds` each.
        if (end <= unpacedBytes) {
            co_await yieldToMainThread();
        } else {
            // The rest goes at the pace it was spoken; a cancelled sleep goes straight on
            // and the next pass sees the cancellation.
            try {
                co_await sleepFor(m_scheduler, pacedSliceSeconds, token);
            } catch (const CancellationError&) {
            }
        }
    }
    if (!self.lock() || token.isCancelled())
        co_return;
    const std::optional<RunningTurn> running = m_host.runningTurn();
    std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
    // The release happens only if the same turn is still running. The host and the pipeline are
    // given the same release time.
    if (!running || running->id != id || !pipeline)
        co_return;
    const double now = m_scheduler.clock().uptime();
    m_host.markRunningTurnReleased(now);
    pipeline->release(now);
}

QCoro::Task<void> RecoveryRetrier::yieldToMainThread()
{
    OneShot<void> turn(m_scheduler);
    // Posting the completion lets already queued main-thread work run before feeding resumes.
    m_scheduler.post([turn] { turn.setValue(); });
    co_await turn;
}

void RecoveryRetrier::clearRecoveries()
{
    std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
    // Clearing is refused with the busy code while any turn runs, is queued locally, or is open in
    // the pipeline.
    if (m_host.runningTurn() || !m_host.localTurnIDs().isEmpty() || (pipeline && pipeline->currentTurnID()))
        throw FailureCode(busyCode());
    m_store.removeAll();
}

void RecoveryRetrier::purgeExpiredRecoveries(bool force)
{
    const double now = m_scheduler.clock().uptime();
    // Purges run at most once per `purgeIntervalSeconds` unless forced. The timestamp is set
    // before the purge task starts.
    if (!force && now - m_lastPurge <= purgeIntervalSeconds)
        return;
    m_lastPurge = now;
    QSet<QString> keep;
    // The ids of the running turn and the local queue are exempt, so their recordings are not
    // deleted while in use.
    if (const std::optional<RunningTurn> running = m_host.runningTurn())
        keep.insert(running->id);
    for (const QString& id : m_host.localTurnIDs())
        keep.insert(id);
    // The purge walks the disk: it runs on the store's worker, the count is logged when done.
    auto body = [store = &m_store, keep, now = m_scheduler.clock().now()](CancellationToken) -> QCoro::Task<void> {
        const int removed = co_await store->purgeLater(expirySeconds, keep, now);
        if (removed > 0)
            EngineLog::engine().notice(QStringLiteral("recovery_expired"), { { QStringLiteral("count"), removed } });
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void RecoveryRetrier::scheduleRecoveryRetry(const QString& id, double seconds)
{
    // Automatic retries happen only with a server and outside local mode, and stop once
    // `maximumAttempts` is reached.
    if (m_host.localModeEnabled() || !m_host.hasServer())
        return;
    if (attempts(id) >= maximumAttempts)
        return;
    std::weak_ptr<RecoveryRetrier*> self = m_self;
    m_host.afterDelay(seconds, [self, id] {
        if (const auto alive = self.lock())
            (*alive)->startRecoveryAttempt(id);
    });
}

void RecoveryRetrier::resumeRecoveryRetries()
{
    const QDateTime oldest = m_scheduler.clock().now().addMSecs(qint64(-resumeWindowSeconds * 1000));
    for (const DictationRecoveryRecord& record : pendingRecoveries()) {
        // A record is resumed only if it is incomplete, at least `resumeMinimumBytes` long, and
        // started within `resumeWindowSeconds`. A record without an error code is judged by the
        // empty code.
        if (record.complete || record.audioBytes < resumeMinimumBytes || record.startedAt <= oldest)
            continue;
        if (!m_host.isRetryableFailure(record.errorCode.value_or(QString())))
            continue;
        if (attempts(record.id) >= maximumAttempts || m_host.localModeEnabled() || !m_host.hasServer())
            continue;
        std::weak_ptr<RecoveryRetrier*> self = m_self;
        const QString id = record.id;
        // Each qualifying record gets its own delayed start after `resumeDelay`.
        m_host.afterDelay(resumeDelay, [self, id] {
            if (const auto alive = self.lock())
                (*alive)->startRecoveryAttempt(id);
        });
    }
}

void RecoveryRetrier::startRecoveryAttempt(const QString& id)
{
    // The host's delay has already checked the run; the attempt is its own task.
    if (!m_host.isRunning())
        return;
    std::weak_ptr<RecoveryRetrier*> self = m_self;
    auto body = [self, id](CancellationToken) -> QCoro::Task<void> {
        // Only the weak reference is held across the wait, so a destroyed retrier is seen.
        RecoveryRetrier* retrier = nullptr;
        if (const auto alive = self.lock())
            retrier = *alive;
        if (retrier)
            co_await retrier->runRecoveryAttempt(id);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

bool RecoveryRetrier::isBusy() const
{
    if (m_host.runningTurn())
        return true;
    std::shared_ptr<EnginePipeline> pipeline = m_host.pipeline();
    if (pipeline && pipeline->currentTurnID())
        return true;
    const EngineState state = m_host.currentState();
    // The engine also counts as busy in any state other than Held, Failed or Idle.
    return !(state.is<EngineState::Held>() || state.is<EngineState::Failed>() || state.is<EngineState::Idle>());
}

QCoro::Task<void> RecoveryRetrier::runRecoveryAttempt(QString id)
{
    if (!m_host.isRunning() || m_host.localModeEnabled())
        co_return;
    if (isBusy()) {
        // A busy engine defers the attempt instead of using one up. It is retried after
        // `busyRetryDelay` until `maximumDeferrals` deferrals have been counted.
        const int deferred = ++m_host.recoveryDeferrals()[id];
        if (deferred < maximumDeferrals)
            scheduleRecoveryRetry(id, busyRetryDelay);
        co_return;
    }
    std::optional<DictationRecoveryRecord> record;
    try {
        record = m_store.record(id);
    } catch (const std::exception&) {
    }
    if (!record || record->complete || record->audioBytes <= 0 || id.startsWith(DeliveryRecord::diagnosticIDPrefix)) {
        // A record that is gone, complete, empty or diagnostic has its target and both counters
        // dropped.
        forget(id);
        co_return;
    }
    // The attempt is counted before the retry runs, so a retry that fails still uses it up.
    const int attempt = ++m_host.recoveryAttempts()[id];
    EngineLog::engine().notice(QStringLiteral("recovery_attempt"), { { QStringLiteral("n"), attempt } });
    co_await retryRecovery(id, TurnOrigin::recovery(), target(id));
}

void RecoveryRetrier::rememberTarget(const QString& id, const EnginePaster::Target& target)
{
    // The first target remembered for an id is kept, and later calls do not replace it.
    if (!m_host.recoveryTargets().contains(id))
        m_host.recoveryTargets().insert(id, target);
}

std::optional<EnginePaster::Target> RecoveryRetrier::target(const QString& id) const
{
    const auto& targets = m_host.recoveryTargets();
    const auto it = targets.constFind(id);
    // Without a remembered target, `retryRecovery` pastes into a default target.
    if (it == targets.constEnd())
        return std::nullopt;
    return *it;
}

void RecoveryRetrier::forget(const QString& id)
{
    m_host.recoveryTargets().remove(id);
    m_host.recoveryAttempts().remove(id);
    m_host.recoveryDeferrals().remove(id);
}
