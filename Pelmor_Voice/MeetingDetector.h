#pragma once

#include "Pelmor_Voice/MeetingDetecting.h"
#include "Pelmor_Voice/MeetingDetectionPolicy.h"

#include "Platform/Scheduler.h"

#include <functional>
#include <memory>
#include <optional>

class MeetingDetectionReader;
class QThread;
class QObject;

// Notices calls by itself: ticks 1 s after `start()` and then every 3 s, reads what runs
// on the detector's own low-priority thread, reports every reading to `onPresence` and a
// call seen on two consecutive ticks to `onCandidate`. The state lives on the scheduler's
// thread; a reading that comes back after `stop()` (or a stop and a new start) is dropped.
class MeetingDetector final : public MeetingDetecting {
public:
    static constexpr double firstTickSeconds = 1.0;
    static constexpr double tickSeconds = 3.0;
    static constexpr double quietIntervalSeconds = 30;

    // Runs one reading off the scheduler's thread.
    using Background = std::function<void(std::function<void()> work)>;

    // `background` empty: a thread of the detector's own, "ca.pelmorable.meeting-detection".
    MeetingDetector(Scheduler& scheduler, std::shared_ptr<MeetingDetectionReader> reader, Background background = {});
    ~MeetingDetector() override;
    MeetingDetector(const MeetingDetector&) = delete;
    MeetingDetector& operator=(const MeetingDetector&) = delete;

    CandidateHandler onCandidate() const override { return m_onCandidate; }
    void setOnCandidate(CandidateHandler handler) override { m_onCandidate = std::move(handler); }
    PresenceHandler onPresence() const override { return m_onPresence; }
    void setOnPresence(PresenceHandler handler) override { m_onPresence = std::move(handler); }

    void start() override;
    void stop() override;
    void dismissCurrent() override;

    bool isRunning() const { return m_running; }

private:
    void tick();
    void received(quint64 generation, std::optional<MeetingDetectionSnapshot> snapshot);

    Scheduler& m_scheduler;
    std::shared_ptr<MeetingDetectionReader> m_reader;
    Background m_background;
    std::unique_ptr<QThread> m_thread;
    QObject* m_worker = nullptr;

    CandidateHandler m_onCandidate;
    PresenceHandler m_onPresence;
    bool m_running = false;
    std::optional<Scheduler::TimerId> m_timer;
    quint64 m_generation = 0;
    bool m_reading = false;
    MeetingDetectionPolicy m_policy { quietIntervalSeconds, {}, {}, {} };
    std::optional<MeetingObservation> m_latest;
    // Readings that come back after the detector is gone find this expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
