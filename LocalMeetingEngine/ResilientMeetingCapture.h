#pragma once

#include "LocalMeetingEngine/MeetingCaptureRecovery.h"
#include "LocalMeetingEngine/MeetingCapturing.h"
#include "Platform/OneShot.h"
#include "Platform/SessionEvents.h"
#include "Platform/TaskHandle.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Scheduler;

// Keeps one recording alive across interruptions of its capture: a stream the system
// ended, a source that stalled, the machine going to sleep. It hands out one chunk stream
// for the whole recording and relays into it every chunk of every inner capture (made by
// the factory, one per attempt). After a retryable failure it announces the interruption,
// stops that capture, waits for the machine to be awake and then 1, 2, 4, 8 and 15 seconds
// before the attempts in a row, and opens a fresh capture whose chunks continue the same
// timeline. Five failed attempts in a row, or a failure that cannot be retried, end the
// stream with the error.
//
// Main thread only. Call stop() before destroying a started capture.
class ResilientMeetingCapture final : public MeetingCapturing {
public:
    using Factory = std::function<std::shared_ptr<MeetingCapturing>()>;
    using RecoveryHandler = std::function<void(MeetingCaptureRecovery)>;

    // `scheduler` times the back-off waits; `uptime` is the awake time that places a
    // reopened capture on the timeline and resets the attempt count after 60 seconds.
    ResilientMeetingCapture(Factory factory, RecoveryHandler onRecovery, double retryDelay, qint64 retryLimit,
                            SessionEvents& sessionEvents, Scheduler& scheduler, const Clock& uptime);
    ~ResilientMeetingCapture() override;
    ResilientMeetingCapture(const ResilientMeetingCapture&) = delete;
    ResilientMeetingCapture& operator=(const ResilientMeetingCapture&) = delete;

    // Throws what the first inner capture's start throws: it is not retried and no
    // recovery notice is sent.
    QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString captureFolder, double startOffset,
                                                           FailureHandler onFailure) override;
    // Also run before the machine sleeps, which waits until the open chunks are written.
    void prepareForSleep(SessionEvents::SleepHold hold) override;
    // Returns once the outer stream has ended.
    QCoro::Task<void> stop() override;

private:
    struct Opened {
        std::shared_ptr<MeetingChunkStream> stream;
        QUuid generation;
    };
    struct Run {
        std::shared_ptr<MeetingChunkStream> outer;
        QString folder;
        double startOffset = 0;
        double t0 = 0;
    };

    QCoro::Task<Opened> open(QString folder, double offset);
    QCoro::Task<void> relay(std::shared_ptr<MeetingChunkStream> inner, Run run, CancellationToken token);
    QCoro::Task<void> close();
    QCoro::Task<void> waitForWake();
    void innerFailure(const MeetingEngineError& error, const QUuid& generation);
    void announceInterruption();
    void endWith(const Run& run, const MeetingEngineError& error);
    void wake();
    void installObservers();
    void removeObservers();
    double backoff(qint64 attempt) const;

    Factory m_factory;
    RecoveryHandler m_onRecovery;
    double m_retryDelay;
    qint64 m_retryLimit;
    SessionEvents& m_sessionEvents;
    Scheduler& m_scheduler;
    const Clock& m_uptime;

    std::shared_ptr<MeetingCapturing> m_capture;
    std::optional<TaskHandle<void>> m_runner;
    bool m_stopped = false;
    bool m_waiting = false;
    bool m_announced = false;
    QUuid m_generation;
    FailureHandler m_terminalFailure;
    std::optional<TaskHandle<std::shared_ptr<MeetingChunkStream>>> m_opening;
    std::optional<TaskHandle<void>> m_closing;
    std::optional<SessionEvents::ObserverID> m_sleepObserver;
    std::optional<OneShot<void>> m_wakeSignal; // present while the machine sleeps
    // Reports posted from the capture thread run only while this lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
