/*
 * Stands in for the accessibility bus tree with two hashes a test fills: top-level windows by
 * process id and children by object path. Every node carries the same bus name, so paths alone
 * tell nodes apart. All state sits behind one mutex so a test can script from one thread while the
 * code under test queries from another; the lock is released before the simulated delay, so a slow
 * answer does not block scripting or `callCount`.
 */
#pragma once

#include "Platform/AccessibleWindowTree.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

// Windows and children a test writes, by process and by object path (one bus name).
// `setAnswerDelay` makes every call take that long, or until its deadline when that
// comes first, as a slow application does; `setUnavailable` stands for no bus.
class FakeAccessibleWindowTree : public AccessibleWindowTree {
public:
    using Node = AccessibleTreeNode;

    // Every node gets the one fake bus name; tests vary only path, kind and name.
    static Node node(const QString& path, Node::Kind kind = Node::Kind::other, const QString& name = {})
    {
        return Node { QStringLiteral(":1.7"), path, kind, name };
    }

    // A process never set answers nullopt rather than an empty list.
    void setWindows(qint64 processID, std::vector<Node> windows)
    {
        std::lock_guard lock(m_mutex);
        m_windows.insert(processID, std::move(windows));
    }
    // A path never set answers an empty list, not nullopt, so leaves need no scripting.
    void setChildren(const QString& path, std::vector<Node> children)
    {
        std::lock_guard lock(m_mutex);
        m_children.insert(path, std::move(children));
    }
    void setUnavailable(bool unavailable)
    {
        std::lock_guard lock(m_mutex);
        m_unavailable = unavailable;
    }
    void setAnswerDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }
    int callCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Answers at once: the deadline and the answer delay are ignored here.
    bool isAvailable(QDeadlineTimer) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        return !m_unavailable;
    }

    std::optional<std::vector<Node>> windows(qint64 processID, int max, QDeadlineTimer deadline) override
    {
        std::optional<std::vector<Node>> found;
        {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            // The windows are copied under the lock, which is dropped before the delay below.
            if (!m_unavailable && m_windows.contains(processID))
                found = m_windows.value(processID);
        }
        // A late answer is dropped even when windows exist; the cap is applied afterwards.
        // Example: three windows with max 2 return the first two.
        if (!answerBy(deadline) || !found)
            return std::nullopt;
        if (int(found->size()) > max)
            found->resize(size_t(max));
        return found;
    }

    std::optional<std::vector<Node>> children(const Node& parent, int max, QDeadlineTimer deadline) override
    {
        std::vector<Node> found;
        {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            // Unavailability answers nullopt before any delay, unlike an unknown path, which waits
            // and then answers empty.
            if (m_unavailable)
                return std::nullopt;
            found = m_children.value(parent.objectPath);
        }
        if (!answerBy(deadline))
            return std::nullopt;
        if (int(found.size()) > max)
            found.resize(size_t(max));
        return found;
    }

private:
    // Waits the answer delay; false when the deadline came first.
    bool answerBy(QDeadlineTimer deadline)
    {
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(m_mutex);
            delay = m_delay;
        }
        // With no delay the call still fails when the deadline has already passed.
        if (delay.count() == 0)
            return !deadline.hasExpired();
        // Sleeps at most the time left, clamped at zero, so an already expired deadline returns at
        // once. Example: a 500 ms delay with 200 ms left sleeps 200 ms, and the answer then
        // depends on whether the deadline has passed.
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        std::this_thread::sleep_for(std::min(delay, left));
        return !deadline.hasExpired();
    }

    mutable std::mutex m_mutex;
    QHash<qint64, std::vector<Node>> m_windows;
    QHash<QString, std::vector<Node>> m_children;
    bool m_unavailable = false;
    std::chrono::milliseconds m_delay { 0 };
    // Counts every query, including isAvailable and calls answered as unavailable.
    int m_calls = 0;
};
