/*
 * Returns the test's stream list on each snapshot under one mutex, counting every call, failed
 * ones included.
 */
#pragma once

#include "Platform/ProcessAudioActivity.h"

#include <mutex>

// Answers each snapshot with the streams a test set; `failing` makes snapshots fail.
class FakeProcessAudioActivity : public ProcessAudioActivity {
public:
    void setStreams(std::vector<AudioStreamActivity> streams)
    {
        std::lock_guard lock(m_mutex);
        m_streams = std::move(streams);
        // Setting streams also ends failing mode, so a test that sets streams after
        // setFailing(true) gets them back.
        m_failing = false;
    }
    void setFailing(bool failing)
    {
        std::lock_guard lock(m_mutex);
        m_failing = failing;
    }
    int snapshotCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    std::optional<std::vector<AudioStreamActivity>> snapshot() override
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        if (m_failing)
            return std::nullopt;
        // Returns a copy, so later setStreams calls do not change a snapshot already taken.
        return m_streams;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<AudioStreamActivity> m_streams;
    bool m_failing = false;
    int m_count = 0;
};
