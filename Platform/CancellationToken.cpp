/*
 * Keeps the flag, the id counter and the pending handlers in one mutex-guarded state that every
 * copy of a token shares, so cancelling any copy reaches them all.
 */
#include "Platform/CancellationToken.h"

#include "Platform/CancellationError.h"

#include <map>
#include <mutex>
#include <vector>

struct CancellationToken::State {
    std::mutex lock;
    bool cancelled = false;
    // Ids start at 1 because 0 is the answer for a handler that already ran, and removeHandler
    // ignores 0.
    HandlerId nextId = 1;
    std::map<HandlerId, std::function<void()>> handlers;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

void CancellationToken::cancel() const
{
    std::map<HandlerId, std::function<void()>> handlers;
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        // Swapping the map out under the lock runs each handler at most once and lets a handler
        // call back into the token without deadlocking.
        handlers.swap(m_state->handlers);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

CancellationToken::HandlerId CancellationToken::onCancel(std::function<void()> handler) const
{
    {
        std::lock_guard guard(m_state->lock);
        if (!m_state->cancelled) {
            const HandlerId id = m_state->nextId++;
            m_state->handlers.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    return 0;
}

void CancellationToken::removeHandler(HandlerId id) const
{
    if (id == 0)
        return;
    std::lock_guard guard(m_state->lock);
    m_state->handlers.erase(id);
}
