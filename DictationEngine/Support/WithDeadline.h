#pragma once

#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/CancellationToken.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace detail {

// The shared referee of one `withDeadline` call: the first result wins, the losers
// are cancelled and whatever they deliver later is dropped.
template<typename T>
class DeadlineRace {
public:
    explicit DeadlineRace(Scheduler& scheduler)
        : m_result(scheduler)
    {
    }

    // Answers whether the task must be cancelled at once because the race is decided.
    bool add(const CancellationToken& task)
    {
        std::lock_guard guard(m_lock);
        if (m_decided)
            return true;
        m_tasks.push_back(task);
        return false;
    }

    bool isDecided()
    {
        std::lock_guard guard(m_lock);
        return m_decided;
    }

    template<typename... Value>
    void finishWithValue(Value&&... value)
    {
        if (decide())
            m_result.setValue(std::forward<Value>(value)...);
    }
    void finishWithError(std::exception_ptr error)
    {
        if (decide())
            m_result.setError(error);
    }
    void cancel() { finishWithError(std::make_exception_ptr(CancellationError())); }

    const OneShot<T>& result() const { return m_result; }

private:
    // Marks the race decided and cancels its tasks, outside the lock, in the order
    // they were added (the operation, then the timer).
    bool decide()
    {
        std::vector<CancellationToken> tasks;
        {
            std::lock_guard guard(m_lock);
            if (m_decided)
                return false;
            m_decided = true;
            tasks.swap(m_tasks);
        }
        for (const CancellationToken& task : tasks)
            task.cancel();
        return true;
    }

    std::mutex m_lock;
    bool m_decided = false;
    std::vector<CancellationToken> m_tasks;
    OneShot<T> m_result;
};

} // namespace detail

// Runs `operation` against a deadline of `seconds` that can be extended once.
//
// At the deadline, when `grace` > 0 and `shouldExtend()` answers true, the deadline
// moves on by `grace`; `shouldExtend()` is asked at most once, and never when `grace`
// is not greater than 0. The outcome is whichever comes first: the operation's value,
// the operation's own error (unchanged), the FailureCode "timeout", or the caller's
// cancellation (`CancellationError`). The loser is cancelled and never awaited: an
// operation that ignores its token runs on and its late result is dropped.
template<typename T>
QCoro::Task<T> withDeadline(Scheduler& scheduler, double seconds, double grace, std::function<bool()> shouldExtend,
                            std::function<QCoro::Task<T>(CancellationToken)> operation, CancellationToken caller)
{
    auto race = std::make_shared<detail::DeadlineRace<T>>(scheduler);
    CancellationRegistration registration(caller, [race] { race->cancel(); });

    // A caller cancelled before the call still starts both tasks, each already cancelled.
    CancellationToken operationToken;
    if (race->isDecided())
        operationToken.cancel();
    auto operationTask = TaskHandle<void>::spawn(
        scheduler,
        [race, operation = std::move(operation)](CancellationToken token) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await operation(token);
                    race->finishWithValue();
                } else {
                    race->finishWithValue(co_await operation(token));
                }
            } catch (...) {
                race->finishWithError(std::current_exception());
            }
        },
        operationToken);
    if (race->add(operationTask.token()))
        operationTask.cancel();

    CancellationToken timerToken;
    if (race->isDecided())
        timerToken.cancel();
    auto timerTask = TaskHandle<void>::spawn(
        scheduler,
        [race, &scheduler, seconds, grace, shouldExtend = std::move(shouldExtend)](
            CancellationToken token) -> QCoro::Task<void> {
            try {
                co_await sleepFor(scheduler, seconds, token);
                if (token.isCancelled())
                    co_return;
                if (grace > 0 && shouldExtend && shouldExtend())
                    co_await sleepFor(scheduler, grace, token);
            } catch (const CancellationError&) {
                co_return; // the race was decided elsewhere
            }
            race->finishWithError(std::make_exception_ptr(FailureCode::timeout()));
        },
        timerToken);
    if (race->add(timerTask.token()))
        timerTask.cancel();

    if constexpr (std::is_void_v<T>)
        co_await race->result();
    else
        co_return co_await race->result();
}
