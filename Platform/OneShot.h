#pragma once

#include "Platform/Scheduler.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// A result that arrives once: a value or an error, set by whoever comes first and
// awaited by one coroutine. The waiting coroutine is resumed through the scheduler,
// never inside the call that set the result, so setters may hold state of their own
// and may run on any thread.
//
//     OneShot<QString> reply(scheduler);
//     someCallback = [reply](QString text) mutable { reply.setValue(text); };
//     QString text = co_await reply;
template<typename T>
class OneShot {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State; // declared ahead: clang resolves the awaiter's member type at once

public:
    explicit OneShot(Scheduler& scheduler)
        : m_state(std::make_shared<State>(scheduler))
    {
    }

    // Answers whether this call decided the result; later calls change nothing.
    template<typename... Value>
    bool setValue(Value&&... value) const
    {
        return settle(Outcome(std::in_place_index<0>, std::forward<Value>(value)...));
    }
    bool setError(std::exception_ptr error) const { return settle(Outcome(std::in_place_index<1>, error)); }
    template<typename Error>
    bool setException(Error error) const
    {
        return setError(std::make_exception_ptr(std::move(error)));
    }

    bool isSet() const
    {
        std::lock_guard guard(m_state->lock);
        return m_state->outcome.has_value();
    }

    struct Awaiter {
        std::shared_ptr<typename OneShot::State> state;

        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> waiting)
        {
            std::lock_guard guard(state->lock);
            if (state->outcome)
                return false;
            state->waiting = waiting;
            return true;
        }
        T await_resume()
        {
            auto& outcome = *state->outcome;
            if (outcome.index() == 1)
                std::rethrow_exception(std::get<1>(outcome));
            if constexpr (!std::is_void_v<T>)
                return std::move(std::get<0>(outcome));
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    using Outcome = std::variant<Stored, std::exception_ptr>;

    struct State {
        explicit State(Scheduler& s) : scheduler(s) {}
        Scheduler& scheduler;
        std::mutex lock;
        std::optional<Outcome> outcome;
        std::coroutine_handle<> waiting;
    };

    bool settle(Outcome outcome) const
    {
        std::coroutine_handle<> waiting;
        {
            std::lock_guard guard(m_state->lock);
            if (m_state->outcome)
                return false;
            m_state->outcome.emplace(std::move(outcome));
            waiting = std::exchange(m_state->waiting, {});
        }
        if (waiting)
            m_state->scheduler.post([waiting] { waiting.resume(); });
        return true;
    }

    std::shared_ptr<State> m_state;
};
