#pragma once

#include <mutex>
#include <utility>

// A value guarded by its own mutex; every read and write goes through `withLock`.
// The body must not touch the same box again.
template<typename Value>
class Locked {
public:
    explicit Locked(Value initial = Value())
        : m_value(std::move(initial))
    {
    }

    template<typename Body>
    auto withLock(Body&& body) -> decltype(body(std::declval<Value&>()))
    {
        std::lock_guard guard(m_lock);
        return std::forward<Body>(body)(m_value);
    }

    Value copy()
    {
        return withLock([](Value& value) { return value; });
    }

private:
    std::mutex m_lock;
    Value m_value;
};
