#pragma once

#include "Platform/CancellationToken.h"
#include "Platform/OneShot.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <deque>
#include <memory>

class Scheduler;

// A counting semaphore whose waiters suspend instead of blocking, served strictly
// first come first served. Lives on the main thread.
//
// Every `acquire()` that returns must be paired with one `release()`; an `acquire()`
// that failed took nothing. Used, for example, to run at most two rewrite requests at once.
class AsyncSemaphore {
public:
    AsyncSemaphore(Scheduler& scheduler, qint64 initialCount);

    // Takes a free slot, or waits for one. Fails with `CancellationError` when `token`
    // is (or becomes, while waiting) cancelled; a waiter that was already handed a
    // slot returns normally and holds it.
    QCoro::Task<void> acquire(CancellationToken token);
    // Hands the slot to the oldest waiter, or frees it.
    void release();

    qint64 available() const { return m_state->available; }
    int waiting() const { return int(m_state->waiters.size()); }

private:
    struct Waiter {
        QUuid id;
        OneShot<void> resume;
    };
    struct State {
        qint64 available = 0;
        std::deque<Waiter> waiters;
    };

    Scheduler& m_scheduler;
    std::shared_ptr<State> m_state;
};
