/*
 * Lets coroutines wait until a flag is raised. The flag and its table of pending waiters sit in a
 * State held by shared_ptr, so the timer and cancellation callbacks can hold it weakly. Each wait
 * files a one-shot under a fresh id. set(), the timeout and cancellation each remove the entry
 * they find before completing it, so only the first of them reaches a given waiter.
 */
#include "DictationEngine/Support/AsyncFlag.h"

#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellationError.h"
#include "Platform/Scheduler.h"

AsyncFlag::AsyncFlag(Scheduler& scheduler)
    : m_scheduler(scheduler)
    , m_state(std::make_shared<State>())
{
}

void AsyncFlag::set()
{
    if (m_state->isSet)
        return;
    // Raised before any waiter is resumed, so any wait() from here on returns without queuing.
    m_state->isSet = true;
    QHash<QUuid, OneShot<void>> waiters;
    // Swapping the table out empties it before the resumes, so a later timer or cancellation for
    // one of these ids finds nothing and does nothing.
    waiters.swap(m_state->waiters);
    for (const OneShot<void>& waiter : std::as_const(waiters))
        waiter.setValue();
}

QCoro::Task<void> AsyncFlag::wait(double timeout, CancellationToken token)
{
    if (m_state->isSet)
        co_return;

    const QUuid id = QUuid::createUuid();
    OneShot<void> resume(m_scheduler);
    // The timer and the cancellation handler hold the flag weakly: it may be freed meanwhile.
    std::weak_ptr<State> weakState = m_state;
    const Scheduler::TimerId timer = m_scheduler.after(timeout, [weakState, id] {
        if (auto state = weakState.lock()) {
            auto waiter = state->waiters.find(id);
            if (waiter != state->waiters.end()) {
                OneShot<void> timedOut = *waiter;
                state->waiters.erase(waiter);
                timedOut.setException(FailureCode::timeout());
            }
        }
    });
    Scheduler* scheduler = &m_scheduler;
    CancellationRegistration registration(token, [scheduler, weakState, id] {
        scheduler->post([weakState, id] {
            if (auto state = weakState.lock()) {
                auto waiter = state->waiters.find(id);
                if (waiter != state->waiters.end()) {
                    OneShot<void> cancelled = *waiter;
                    state->waiters.erase(waiter);
                    cancelled.setException(CancellationError());
                }
            }
        });
    });
    m_state->waiters.insert(id, resume);

    try {
        co_await resume;
    } catch (...) {
        m_scheduler.cancel(timer);
        throw;
    }
    m_scheduler.cancel(timer);
}
