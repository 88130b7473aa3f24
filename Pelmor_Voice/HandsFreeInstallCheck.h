#pragma once

#include "Platform/Scheduler.h"

#include <QObject>

#include <optional>

class HandsFreeCursorBridge;

// Watches whether the start launcher is installed while the hands-free page is on
// screen: it lists the user's launchers (the listing runs off the main thread), tells the
// bridge's installed flag only when the answer changed, waits `intervalSeconds` and
// lists again. Stopping ends the loop; a listing already under way still delivers its
// answer, and no further one starts. Main thread.
class HandsFreeInstallCheck final : public QObject {
    Q_OBJECT

public:
    static constexpr double defaultIntervalSeconds = 1.5;

    HandsFreeInstallCheck(HandsFreeCursorBridge& bridge, Scheduler& scheduler,
                          double intervalSeconds = defaultIntervalSeconds, QObject* parent = nullptr);
    ~HandsFreeInstallCheck() override;

    // Starts the loop with a listing now; nothing when it runs already.
    void start();
    void stop();
    bool isRunning() const { return m_running; }

private:
    void read();
    void apply(bool installed, quint64 generation);

    HandsFreeCursorBridge& m_bridge;
    Scheduler& m_scheduler;
    double m_interval;
    bool m_running = false;
    // Moves at every start and stop, so a loop that was stopped never schedules again.
    quint64 m_generation = 0;
    std::optional<Scheduler::TimerId> m_pause;
};
