#pragma once

#include "Platform/CalendarStore.h"

#include <deque>
#include <utility>

// Answers with the snapshot a test set, at once on the calling thread, or when the test
// releases it (`setHoldsFetches`). Counts every call; `emitChanged` plays a change notice
// while watching.
class FakeCalendarStore final : public CalendarStore {
public:
    struct Window {
        QDateTime from;
        QDateTime to;
    };

    void setSnapshot(Snapshot snapshot) { m_snapshot = std::move(snapshot); }
    Snapshot& snapshot() { return m_snapshot; }
    void setAccessAnswer(AccessAnswer answer) { m_accessAnswer = answer; }
    // Held fetches wait for `releaseFetch`.
    void setHoldsFetches(bool holds) { m_holdsFetches = holds; }

    // Answers the oldest held fetch with the current snapshot; false when none is held.
    bool releaseFetch()
    {
        if (m_held.empty())
            return false;
        SnapshotHandler handler = std::move(m_held.front());
        m_held.pop_front();
        handler(m_snapshot);
        return true;
    }
    int heldFetches() const { return int(m_held.size()); }

    // A change notice, delivered only while watching; false when not delivered.
    bool emitChanged()
    {
        if (!m_watching || !m_onChanged)
            return false;
        m_onChanged();
        return true;
    }

    int fetchCount() const { return m_fetches; }
    const std::vector<Window>& windows() const { return m_windows; }
    int accessRequests() const { return m_accessRequests; }
    int watchStarts() const { return m_watchStarts; }
    int watchStops() const { return m_watchStops; }
    int resets() const { return m_resets; }
    bool isWatching() const { return m_watching; }

    void fetch(const QDateTime& from, const QDateTime& to, SnapshotHandler handler) override
    {
        ++m_fetches;
        m_windows.push_back({ from, to });
        if (m_holdsFetches)
            m_held.push_back(std::move(handler));
        else
            handler(m_snapshot);
    }
    void requestAccess(AccessHandler handler) override
    {
        ++m_accessRequests;
        handler(m_accessAnswer);
    }
    void setOnChanged(ChangeHandler handler) override { m_onChanged = std::move(handler); }
    void startWatching() override
    {
        if (!m_watching)
            ++m_watchStarts;
        m_watching = true;
    }
    void stopWatching() override
    {
        if (m_watching)
            ++m_watchStops;
        m_watching = false;
    }
    void reset() override { ++m_resets; }

private:
    Snapshot m_snapshot { .accessible = true, .calendarCount = 1, .occurrences = {}, .userAddresses = {} };
    AccessAnswer m_accessAnswer = AccessAnswer::granted;
    bool m_holdsFetches = false;
    std::deque<SnapshotHandler> m_held;
    ChangeHandler m_onChanged;
    std::vector<Window> m_windows;
    bool m_watching = false;
    int m_fetches = 0;
    int m_accessRequests = 0;
    int m_watchStarts = 0;
    int m_watchStops = 0;
    int m_resets = 0;
};
