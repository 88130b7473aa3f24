/*
 * Runs timers in virtual time: each timer sits in m_timers under a (due, id) key and in m_keys by
 * id, so cancel can find it. runUntil alternates draining posted work with firing the earliest due
 * timer; advance, runPending and runNextTimer all go through it.
 */
#include "Platform/fake/FakeScheduler.h"

#include <QtGlobal>

#include <cmath>

namespace {
// A runaway loop of work that reschedules itself at once would never end a test.
constexpr int kMaximumStepsPerCall = 1'000'000;
} // namespace

QDateTime FakeClock::now() const
{
    // Uptime is in seconds and rounded to whole milliseconds; uptime 2.5 gives the base plus 2500
    // ms.
    return m_wallClockBase.addMSecs(qint64(std::llround(m_uptime * 1000.0)));
}

Scheduler::TimerId FakeScheduler::after(double seconds, std::function<void()> work)
{
    return schedule(seconds, 0, std::move(work));
}

Scheduler::TimerId FakeScheduler::every(double interval, std::function<void()> work)
{
    // A zero interval would fire forever without time moving.
    const double step = std::max(clampedSeconds(interval), 1e-6);
    return schedule(step, step, std::move(work));
}

Scheduler::TimerId FakeScheduler::schedule(double seconds, double interval, std::function<void()> work)
{
    const TimerId id = m_nextId++;
    const Key key{now() + clampedSeconds(seconds), id};
    m_timers.emplace(key, Timer{key.first, interval, std::move(work)});
    m_keys.emplace(id, key);
    return id;
}

void FakeScheduler::cancel(TimerId id)
{
    const auto found = m_keys.find(id);
    if (found == m_keys.end())
        return;
    m_timers.erase(found->second);
    m_keys.erase(found);
}

void FakeScheduler::post(std::function<void()> work)
{
    std::lock_guard guard(m_postedLock);
    m_posted.push_back(std::move(work));
}

bool FakeScheduler::drainPosted()
{
    bool ranAny = false;
    for (int steps = 0; steps < kMaximumStepsPerCall; ++steps) {
        std::function<void()> work;
        {
            // The lock is held only to pop, so work may post more work without deadlock; new posts
            // join the back and run in this same drain.
            std::lock_guard guard(m_postedLock);
            if (m_posted.empty())
                return ranAny;
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        work();
        ranAny = true;
    }
    qFatal("FakeScheduler: posted work keeps posting more work");
    return ranAny;
}

void FakeScheduler::runUntil(double target)
{
    for (int steps = 0; steps < kMaximumStepsPerCall; ++steps) {
        drainPosted();
        // Stops once the earliest timer lies past target; a timer due exactly at target still
        // fires.
        if (m_timers.empty() || m_timers.begin()->first.first > target)
            break;
        auto node = m_timers.extract(m_timers.begin());
        const TimerId id = node.key().second;
        Timer timer = std::move(node.mapped());
        m_keys.erase(id);
        // The clock never moves backwards: a timer overdue from before runs at the current time.
        m_clock.setUptime(std::max(now(), timer.due));
        if (timer.interval > 0) {
            // Re-arm under the same id before running, so the work may cancel it.
            const Key next{timer.due + timer.interval, id};
            m_timers.emplace(next, Timer{next.first, timer.interval, timer.work});
            m_keys.emplace(id, next);
        }
        timer.work();
    }
    drainPosted();
}

void FakeScheduler::advance(double seconds)
{
    const double target = now() + clampedSeconds(seconds);
    runUntil(target);
    // After the last timer, time still lands on target, so advance(5) from 1000 ends at 1005 even
    // with nothing due.
    m_clock.setUptime(std::max(now(), target));
}

void FakeScheduler::runPending()
{
    runUntil(now());
}

bool FakeScheduler::runNextTimer()
{
    drainPosted();
    if (m_timers.empty())
        return false;
    // Running until the earliest due time also fires any other timers due at that same time.
    runUntil(m_timers.begin()->first.first);
    return true;
}
