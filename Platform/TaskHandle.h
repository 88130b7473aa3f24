#pragma once

#include "Platform/CancellationToken.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// A piece of asynchronous work that can be cancelled: the task model of the program.
//
// `spawn` starts a coroutine at once with the task's own `CancellationToken`; the
// coroutine checks the token (or sleeps with `sleepFor`, which ends early) to stop
// cooperatively. Anyone holding the handle can cancel it, ask whether it finished,
// and await its result (the value, or the error it ended with) any number of times.
//
//     auto task = TaskHandle<QString>::spawn(scheduler, [](CancellationToken token) -> QCoro::Task<QString> {
//         co_await sleepFor(scheduler, 1.0, token);
//         co_return QStringLiteral("done");
//     });
//     task.cancel();
template<typename T = void>
class TaskHandle {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<Stored, std::exception_ptr>;

public:
    // Starts `body(token)` now; it runs on the calling thread until it first suspends.
    // Pass a token to share cancellation with an existing one.
    template<typename Body>
    static TaskHandle spawn(Scheduler& scheduler, Body body, CancellationToken token = CancellationToken())
    {
        TaskHandle handle(scheduler, std::move(token));
        run(handle.m_state, std::move(body));
        return handle;
    }

    void cancel() const { m_state->token.cancel(); }
    bool isCancelled() const { return m_state->token.isCancelled(); }
    const CancellationToken& token() const { return m_state->token; }

    bool isFinished() const
    {
        std::lock_guard guard(m_state->lock);
        return m_state->outcome.has_value();
    }

    // Awaits the end of the work: its value, or the error it failed with.
    QCoro::Task<T> result() const
    {
        OneShot<T> done(m_state->scheduler);
        {
            std::lock_guard guard(m_state->lock);
            if (!m_state->outcome)
                m_state->waiting.push_back(done);
            else
                deliver(*m_state->outcome, done);
        }
        co_return co_await done;
    }

    // For tests and synchronous callers: the finished outcome, rethrowing its error.
    // Only call when `isFinished()`.
    T finishedValue() const
    {
        std::lock_guard guard(m_state->lock);
        const Outcome& outcome = *m_state->outcome;
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        if constexpr (!std::is_void_v<T>)
            return std::get<0>(outcome);
    }

private:
    struct State {
        State(Scheduler& s, CancellationToken t) : scheduler(s), token(std::move(t)) {}
        Scheduler& scheduler;
        CancellationToken token;
        std::mutex lock;
        std::optional<Outcome> outcome;
        std::vector<OneShot<T>> waiting;

        void finish(Outcome result)
        {
            std::vector<OneShot<T>> toResume;
            {
                std::lock_guard guard(lock);
                outcome.emplace(std::move(result));
                toResume.swap(waiting);
            }
            for (auto& waiter : toResume)
                deliver(*outcome, waiter);
        }
    };

    TaskHandle(Scheduler& scheduler, CancellationToken token)
        : m_state(std::make_shared<State>(scheduler, std::move(token)))
    {
    }

    static void deliver(const Outcome& outcome, const OneShot<T>& waiter)
    {
        if (outcome.index() == 1)
            waiter.setError(std::get<1>(outcome));
        else if constexpr (std::is_void_v<T>)
            waiter.setValue();
        else
            waiter.setValue(std::get<0>(outcome));
    }

    // Keeps `body` alive in this frame for as long as the coroutine it made runs.
    template<typename Body>
    static QCoro::Task<void> run(std::shared_ptr<State> state, Body body)
    {
        std::optional<Outcome> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body(state->token);
                outcome.emplace(std::in_place_index<0>);
            } else {
                outcome.emplace(std::in_place_index<0>, co_await body(state->token));
            }
        } catch (...) {
            outcome.emplace(std::in_place_index<1>, std::current_exception());
        }
        state->finish(std::move(*outcome));
    }

    std::shared_ptr<State> m_state;
};
