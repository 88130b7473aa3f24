/*
 * Hands out a count of slots to coroutines. acquire() takes one at once while the count is
 * positive; otherwise it queues a one-shot at the back of a deque. release() gives its slot
 * straight to the front waiter instead of raising the count. Because a served waiter is popped
 * before it resumes, a late cancellation no longer finds it, and it keeps the slot.
 */
#include "DictationEngine/Support/AsyncSemaphore.h"

#include "Platform/CancellationError.h"
#include "Platform/Scheduler.h"

#include <algorithm>

AsyncSemaphore::AsyncSemaphore(Scheduler& scheduler, qint64 initialCount)
    : m_scheduler(scheduler)
    , m_state(std::make_shared<State>())
{
    m_state->available = initialCount;
}

QCoro::Task<void> AsyncSemaphore::acquire(CancellationToken token)
{
    // Checked before taking a slot, so an already cancelled caller takes nothing even when a slot
    // is free.
    token.throwIfCancelled();
    if (m_state->available >= 1) {
        --m_state->available;
        co_return;
    }

    const QUuid id = QUuid::createUuid();
    OneShot<void> resume(m_scheduler);
    std::weak_ptr<State> weakState = m_state;
    Scheduler* scheduler = &m_scheduler;
    CancellationRegistration registration(token, [scheduler, weakState, id] {
        // May run on any thread: the waiter list belongs to the main thread.
        scheduler->post([weakState, id] {
            auto state = weakState.lock();
            if (!state)
                return;
            auto& waiters = state->waiters;
            auto found = std::find_if(waiters.begin(), waiters.end(), [&id](const Waiter& w) { return w.id == id; });
            if (found == waiters.end())
                return; // already served: the slot is the caller's
            OneShot<void> cancelled = found->resume;
            waiters.erase(found);
            cancelled.setException(CancellationError());
        });
    });
    m_state->waiters.push_back(Waiter{id, resume});
    co_await resume;
}

void AsyncSemaphore::release()
{
    if (m_state->waiters.empty()) {
        ++m_state->available;
        return;
    }
    Waiter next = std::move(m_state->waiters.front());
    m_state->waiters.pop_front();
    next.resume.setValue();
}
