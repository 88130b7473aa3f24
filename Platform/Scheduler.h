#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>

class Clock;

// Runs work later on one thread (the main thread for the real scheduler).
// Code that waits, retries or ticks takes a `Scheduler` instead of making timers,
// so tests drive it with `FakeScheduler` in virtual time.
class Scheduler {
public:
    using TimerId = quint64;

    virtual ~Scheduler() = default;

    // The clock whose uptime the delays are measured in.
    virtual const Clock& clock() const = 0;

    // Runs `work` once after `seconds` (negative and NaN count as 0).
    // Call on the scheduler's thread.
    virtual TimerId after(double seconds, std::function<void()> work) = 0;
    // Runs `work` every `interval` seconds until cancelled. Call on the scheduler's thread.
    virtual TimerId every(double interval, std::function<void()> work) = 0;
    // Stops a timer that has not fired yet; an unknown or finished id is ignored.
    virtual void cancel(TimerId id) = 0;

    // Runs `work` on the scheduler's thread as soon as it is free. Safe from any thread.
    virtual void post(std::function<void()> work) = 0;

    // Whether the calling thread is the scheduler's thread.
    virtual bool isCurrentThread() const = 0;

    // A duration in whole nanoseconds: truncated toward zero, negative and NaN as 0,
    // and capped where it would overflow.
    static std::int64_t clampedNanoseconds(double seconds);
    static double clampedSeconds(double seconds);
};
