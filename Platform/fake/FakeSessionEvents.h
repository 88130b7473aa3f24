#pragma once

#include "Platform/SessionEvents.h"

#include <QList>
#include <QMap>

// Session changes the test posts; counts the sleep holds still held.
class FakeSessionEvents final : public SessionEvents {
public:
    ObserverID addObserver(Handler handler) override
    {
        const ObserverID id = ++m_lastID;
        m_handlers.insert(id, std::move(handler));
        return id;
    }

    void removeObserver(ObserverID id) override { m_handlers.remove(id); }

    SleepHold holdSleep() override
    {
        auto hold = std::make_shared<int>(0);
        m_holds.append(hold);
        return hold;
    }

    // Runs every observer with `kind`, in the order they were added. An observer removed
    // by an earlier one in the same post is not run.
    void post(Kind kind)
    {
        const QList<ObserverID> ids = m_handlers.keys();
        for (ObserverID id : ids) {
            const auto it = m_handlers.constFind(id);
            if (it == m_handlers.constEnd())
                continue;
            const Handler handler = it.value();
            handler(kind);
        }
    }

    bool isLocked() const override { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }

    int observerCount() const { return int(m_handlers.size()); }

    // Sleep holds taken and not yet released.
    int heldSleeps() const
    {
        int held = 0;
        for (const auto& weak : m_holds)
            held += weak.expired() ? 0 : 1;
        return held;
    }

private:
    bool m_locked = false;
    ObserverID m_lastID = 0;
    QMap<ObserverID, Handler> m_handlers;
    QList<std::weak_ptr<void>> m_holds;
};
