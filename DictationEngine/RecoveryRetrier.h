#pragma once

#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/EnginePaster.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/LocalPendingTurn.h"
#include "DictationEngine/TurnOrigin.h"
#include "Platform/CancellationToken.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class EnginePipeline;
class RecoveryStore;
class Scheduler;

// The engine's side of saved turns: the list the application shows, the retry of one
// saved turn (at the user's request or automatically after a cloud failure that may
// pass), the bookkeeping that limits automatic retries, clearing the store and the
// expiry of old saved turns. A retry runs the saved audio down the same road as a live
// turn: fed to the pipeline in cloud mode, queued for the device in local mode.
// Main thread only.
class RecoveryRetrier {
public:
    // What the retrier needs to know of the engine's turn in progress.
    struct RunningTurn {
        QString id;
        TurnOrigin origin = TurnOrigin::manual();
        bool released = false;
    };

    // A cloud retry turn the engine makes its running turn.
    struct RetryTurn {
        QString id;
        DictationMode mode = DictationMode::bilingual;
        TurnOrigin origin = TurnOrigin::manual();
        EnginePaster::Target target;
        std::optional<CursorWakePhrase> cursorWakePhrase;
    };

    // The engine, as the retrier drives it.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isRunning() const = 0;
        virtual bool localModeEnabled() const = 0;
        virtual bool hasServer() const = 0;
        virtual std::shared_ptr<EnginePipeline> pipeline() const = 0;
        virtual std::optional<RunningTurn> runningTurn() const = 0;
        virtual EngineState currentState() const = 0;
        virtual bool canBeginTurn() = 0;
        // The local turn being transcribed and the queued ones.
        virtual QStringList localTurnIDs() const = 0;
        virtual bool isRetryableFailure(const QString& code) const = 0;
        // Ends the running automatic retry so another turn can take its place.
        virtual void preemptRecovery() = 0;
        virtual void enqueueLocalTurn(LocalPendingTurn turn) = 0;
        // Ends when the local queue has no more work (at once when it has none).
        virtual QCoro::Task<void> localQueueDrained() = 0;
        // Makes `turn` the running turn, not released.
        virtual void openRetryTurn(const RetryTurn& turn) = 0;
        // Marks the running turn released at `uptime`.
        virtual void markRunningTurnReleased(double uptime) = 0;
        virtual void setState(const EngineState& state) = 0;
        virtual void notify(const std::optional<DictationNotice>& notice) = 0;
        // Runs `work` after `seconds` unless the engine stopped (even if started again).
        virtual void afterDelay(double seconds, std::function<void()> work) = 0;
        // The automatic-retry bookkeeping, kept by the engine (its result handling
        // stores targets and forgets turns that succeeded): paste target, attempts
        // started and busy findings of each saved turn.
        virtual QHash<QString, EnginePaster::Target>& recoveryTargets() = 0;
        virtual QHash<QString, int>& recoveryAttempts() = 0;
        virtual QHash<QString, int>& recoveryDeferrals() = 0;
    };

    static QString busyCode() { return QStringLiteral("dictation_busy"); }
    static constexpr qint64 sliceBytes = 4'800; // 0.1 s
    static constexpr qint64 unpacedBytes = 1'200'000; // fed without pause, then real-time pace
    static constexpr double pacedSliceSeconds = 0.1;
    static constexpr int maximumAttempts = 3;
    static constexpr double firstRetryDelay = 2.0;
    static constexpr double nextRetryDelay = 20.0;
    static constexpr double preemptedRetryDelay = 8.0;
    static constexpr double busyRetryDelay = 6.0;
    static constexpr int maximumDeferrals = 40;
    static constexpr double resumeDelay = 1.5;
    static constexpr double resumeWindowSeconds = 3'600;
    static constexpr qint64 resumeMinimumBytes = 4'800;
    static constexpr double expirySeconds = 604'800; // 7 days
    static constexpr double purgeIntervalSeconds = 3'600;

    RecoveryRetrier(Scheduler& scheduler, Host& host, RecoveryStore& store);
    ~RecoveryRetrier();
    RecoveryRetrier(const RecoveryRetrier&) = delete;
    RecoveryRetrier& operator=(const RecoveryRetrier&) = delete;

    // The saved records in the store's order, synthetic turns left out. Never fails.
    QList<DictationRecoveryRecord> pendingRecoveries() const;
    // Runs saved turn `id` again; returns once its audio is handed over (cloud: fed and
    // released; local: the local queue drained). Never throws.
    QCoro::Task<void> retryRecovery(QString id, TurnOrigin origin = TurnOrigin::manual(),
                                    std::optional<EnginePaster::Target> target = std::nullopt);
    // Deletes every saved turn; throws FailureCode "dictation_busy" while any turn is in
    // progress, and the store's error when it cannot delete.
    void clearRecoveries();
    // Deletes saved turns older than 7 days, at most once an hour unless forced.
    void purgeExpiredRecoveries(bool force);
    // An automatic retry of `id` after `seconds` (cloud mode, fewer than 3 attempts).
    void scheduleRecoveryRetry(const QString& id, double seconds);
    // After a session refresh: the qualifying saved turns of the last hour again.
    void resumeRecoveryRetries();

    // Bookkeeping kept by the engine's result handling.
    void rememberTarget(const QString& id, const EnginePaster::Target& target);
    std::optional<EnginePaster::Target> target(const QString& id) const;
    // A turn with this id succeeded: its retries end.
    void forget(const QString& id);
    int attempts(const QString& id) const { return m_host.recoveryAttempts().value(id, 0); }
    int deferrals(const QString& id) const { return m_host.recoveryDeferrals().value(id, 0); }
    double lastPurge() const { return m_lastPurge; }

    // Stops every feeding in progress (the engine's stop and destruction).
    void cancelFeeding();

private:
    void startRecoveryAttempt(const QString& id);
    QCoro::Task<void> runRecoveryAttempt(QString id);
    QCoro::Task<void> feedAndRelease(QString id, QByteArray audio, CancellationToken token);
    QCoro::Task<void> yieldToMainThread();
    bool isBusy() const;

    Scheduler& m_scheduler;
    Host& m_host;
    RecoveryStore& m_store;
    std::shared_ptr<RecoveryRetrier*> m_self = std::make_shared<RecoveryRetrier*>(this);
    CancellationToken m_feeding;

    double m_lastPurge = 0;
};
