#pragma once

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

#include <deque>
#include <map>
#include <mutex>

// A clock that only moves when a test moves it.
class FakeClock final : public Clock {
public:
    double uptime() const override { return m_uptime; }
    QDateTime now() const override;

    void setUptime(double seconds) { m_uptime = seconds; }
    // The wall-clock time at uptime 0.
    void setWallClockBase(const QDateTime& base) { m_wallClockBase = base; }

private:
    double m_uptime = 1000.0;
    QDateTime m_wallClockBase = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
};

// A scheduler in virtual time. Nothing runs until the test calls `advance` or
// `runPending`; then due timers fire in time order (ties in the order scheduled)
// and posted work runs, with the clock set to each timer's due time as it fires.
class FakeScheduler final : public Scheduler {
public:
    FakeScheduler() = default;

    const Clock& clock() const override { return m_clock; }
    FakeClock& fakeClock() { return m_clock; }
    double now() const { return m_clock.uptime(); }

    TimerId after(double seconds, std::function<void()> work) override;
    TimerId every(double interval, std::function<void()> work) override;
    void cancel(TimerId id) override;
    void post(std::function<void()> work) override;
    bool isCurrentThread() const override { return true; }

    // Moves virtual time forward by `seconds`, running everything that falls due.
    void advance(double seconds);
    // Runs posted work and timers due now, without moving time.
    void runPending();
    // Moves time to the next timer and runs it; answers false when none is scheduled.
    bool runNextTimer();

    // Timers still scheduled.
    int pendingTimers() const { return int(m_timers.size()); }

private:
    struct Timer {
        double due;
        double interval; // 0 for a one-shot timer
        std::function<void()> work;
    };
    using Key = std::pair<double, TimerId>; // (due, id): time order, then order scheduled

    TimerId schedule(double seconds, double interval, std::function<void()> work);
    void runUntil(double target);
    bool drainPosted();

    FakeClock m_clock;
    std::map<Key, Timer> m_timers;
    std::map<TimerId, Key> m_keys;
    TimerId m_nextId = 1;

    std::mutex m_postedLock;
    std::deque<std::function<void()>> m_posted;
};
