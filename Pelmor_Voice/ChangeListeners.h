#pragma once

#include <functional>
#include <memory>
#include <vector>

// The listeners of one object's change notices. `add` hands back the subscription: the
// listener is called until the last copy of it is dropped, so a listener never outlives
// its subscriber and the object may go first. Main thread only.
class ChangeListeners {
public:
    using Subscription = std::shared_ptr<void>;

    [[nodiscard]] Subscription add(std::function<void()> listener);
    // Calls every live listener once, in the order added; one added meanwhile waits for the next.
    void notify();

private:
    std::vector<std::weak_ptr<std::function<void()>>> m_listeners;
};
