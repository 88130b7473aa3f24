/*
 * Holds only weak references to listeners. Their strong owners are the subscriptions handed out by
 * `add`, so dropping the last subscription retires its listener without any call here.
 */
#include "Pelmor_Voice/ChangeListeners.h"

#include <algorithm>

ChangeListeners::Subscription ChangeListeners::add(std::function<void()> listener)
{
    auto held = std::make_shared<std::function<void()>>(std::move(listener));
    m_listeners.push_back(held);
    return held;
}

void ChangeListeners::notify()
{
    // Dead entries are pruned on each notice, so the list does not keep growing with dropped
    // subscriptions.
    std::erase_if(m_listeners, [](const auto& listener) { return listener.expired(); });
    // A listener may subscribe or unsubscribe others while it runs.
    const std::vector<std::weak_ptr<std::function<void()>>> current = m_listeners;
    for (const auto& weak : current) {
        if (const std::shared_ptr<std::function<void()>> listener = weak.lock())
            (*listener)();
    }
}
