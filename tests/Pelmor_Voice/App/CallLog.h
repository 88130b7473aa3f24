#pragma once

#include <QStringList>

#include <mutex>

// The calls fakes saw, in the order they came, from any thread.
class CallLog {
public:
    void add(const QString& call)
    {
        std::lock_guard lock(m_lock);
        m_calls.append(call);
    }
    QStringList calls() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    bool contains(const QString& call) const { return calls().contains(call); }
    // Whether `expected` appears in this order (other calls may come between).
    bool containsInOrder(const QStringList& expected) const
    {
        const QStringList all = calls();
        qsizetype next = 0;
        for (const QString& call : all) {
            if (next < expected.size() && call == expected[next])
                ++next;
        }
        return next == expected.size();
    }

private:
    mutable std::mutex m_lock;
    QStringList m_calls;
};
