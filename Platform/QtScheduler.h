#pragma once

#include "Platform/Scheduler.h"

#include <QHash>
#include <QObject>

class QTimer;

// The real scheduler: precise Qt timers on the thread that owns it (the main thread).
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(const Clock& clock, QObject* parent = nullptr);
    ~QtScheduler() override;

    const Clock& clock() const override { return m_clock; }
    TimerId after(double seconds, std::function<void()> work) override;
    TimerId every(double interval, std::function<void()> work) override;
    void cancel(TimerId id) override;
    void post(std::function<void()> work) override;
    bool isCurrentThread() const override;

    // The main thread's scheduler over the system clock; created on first use,
    // which must happen on the main thread.
    static QtScheduler& main();

private:
    TimerId start(double seconds, bool repeating, std::function<void()> work);

    const Clock& m_clock;
    QHash<TimerId, QTimer*> m_timers;
    TimerId m_nextId = 1;
};
