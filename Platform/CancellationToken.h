#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// The cancelled flag of one task, shared by everyone who holds a copy.
//
// Cancellation is cooperative: `cancel()` sets the flag and runs the registered
// handlers once, on the cancelling thread, outside any lock. A handler registered
// on a token that is already cancelled runs at once, on the registering thread.
// Handlers must be short and thread-safe; work that belongs to a thread should
// be posted there.
class CancellationToken {
public:
    using HandlerId = quint64;

    // A new token, not cancelled.
    CancellationToken();

    bool isCancelled() const;
    // Throws `CancellationError` when cancelled.
    void throwIfCancelled() const;

    // Sets the flag and runs every handler; later calls do nothing.
    void cancel() const;

    // Registers `handler`; answers 0 when it ran at once because the token was cancelled.
    HandlerId onCancel(std::function<void()> handler) const;
    // Unregisters a handler that has not run; an unknown id is ignored.
    void removeHandler(HandlerId id) const;

    bool operator==(const CancellationToken& other) const { return m_state == other.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Unregisters a cancellation handler when it leaves scope.
class CancellationRegistration {
public:
    CancellationRegistration(const CancellationToken& token, std::function<void()> handler)
        : m_token(token)
        , m_id(token.onCancel(std::move(handler)))
    {
    }
    ~CancellationRegistration() { m_token.removeHandler(m_id); }

    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

private:
    CancellationToken m_token;
    CancellationToken::HandlerId m_id;
};
