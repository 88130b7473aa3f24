#pragma once

#include "DictationEngine/TurnOrigin.h"
#include "Platform/NetworkPathMonitor.h"
#include "Platform/SessionEvents.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class EngineBackend;
class EnginePipeline;
class Scheduler;

// The engine looking after itself while it runs: the supervision tick (watchdog, the
// hourly purge of saved turns, a fresh speech connection and a warm backend while no
// turn runs), the reset after a wake, a screen unlock or the session becoming active,
// and a session refresh when the network changes to a usable path. A refresh resumes
// the automatic retries of saved turns. Main thread only.
class EngineSupervisor {
public:
    // What the watchdog knows of the turn in progress.
    struct RunningTurn {
        TurnOrigin origin = TurnOrigin::manual();
        double beganAt = 0;
        std::optional<double> released;
    };

    enum class TapHealth {
        absent, // no tap installed
        healthy,
        invalid, // the tap is gone and must be made anew
        disabled, // the tap exists but does not deliver
    };

    // The engine, as supervision drives it.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isRunning() const = 0;
        virtual quint64 generation() const = 0;
        virtual bool localModeEnabled() const = 0;
        virtual std::optional<RunningTurn> runningTurn() const = 0;
        virtual std::shared_ptr<EnginePipeline> pipeline() const = 0;
        virtual std::shared_ptr<EngineBackend> server() const = 0;
        // Drops held keys whose release was lost (pressed 10 s ago or earlier).
        virtual void pruneHeldKeys() = 0;
        // Forgets the modifier hold, the candidate trigger and every held key.
        virtual void resetHeldInput() = 0;
        virtual TapHealth inputTapHealth() const = 0;
        // Throws EngineError when the session refuses the tap.
        virtual void reinstallInputTap() = 0;
        virtual void reenableInputTap() = 0;
        virtual void releaseTurn() = 0;
        virtual void cancelTurn(bool dismissed, const QString& reason) = 0;
        // Starts the reset of the pipeline's connection, under `generation`.
        virtual void resetConnection(quint64 generation) = 0;
        virtual void purgeExpiredRecoveries(bool force) = 0;
        virtual void resumeRecoveryRetries() = 0;
    };

    using PathMonitorFactory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

    static constexpr double stuckTurnSeconds = 60;
    static constexpr int busyPipelineRuns = 3;
    static constexpr double wakeReleaseHeldSeconds = 0.6;
    static constexpr int refreshTurnLimit = 20;
    static constexpr double refreshMaxAgeSeconds = 600;

    EngineSupervisor(Scheduler& scheduler, Host& host, std::shared_ptr<SessionEvents> sessionEvents,
                     PathMonitorFactory makePathMonitor);
    ~EngineSupervisor();
    EngineSupervisor(const EngineSupervisor&) = delete;
    EngineSupervisor& operator=(const EngineSupervisor&) = delete;

    // One firing of the 20 s timer made under `generation`: starts the tick's task.
    void supervisionTick(quint64 generation);
    void runWatchdog();
    // At start: the wake observers and a new network path monitor, replacing any
    // earlier ones; the last path signature is kept.
    void installObservers();
    // At stop: observers and monitor go, the counter and the last signature are reset.
    void removeObservers();
    void resetInputAfterWake(quint64 generation);
    void refreshSession(const QString& reason);
    void networkPathChanged(const NetworkPath& path, quint64 generation);

    int busyWithoutDictation() const { return m_busyWithoutDictation; }
    const std::optional<QString>& lastPathSignature() const { return m_lastPathSignature; }

private:
    bool isCurrent(quint64 generation) const;

    Scheduler& m_scheduler;
    Host& m_host;
    std::shared_ptr<SessionEvents> m_sessionEvents;
    PathMonitorFactory m_makePathMonitor;
    std::shared_ptr<EngineSupervisor*> m_self = std::make_shared<EngineSupervisor*>(this);

    std::optional<SessionEvents::ObserverID> m_observer;
    std::unique_ptr<NetworkPathMonitor> m_pathMonitor;
    std::optional<QString> m_lastPathSignature;
    int m_busyWithoutDictation = 0;
};
