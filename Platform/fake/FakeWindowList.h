/*
 * Window list for tests, guarded by a mutex so a test can set windows while other threads read
 * them and count the reads.
 */
#pragma once

#include "Platform/WindowList.h"

#include <mutex>

// Answers with the windows a test set; `setUnavailable` makes the list fail.
class FakeWindowList : public WindowList {
public:
    void setWindows(std::vector<WindowInfo> windows)
    {
        std::lock_guard lock(m_mutex);
        m_windows = std::move(windows);
    }
    void setUnavailable()
    {
        std::lock_guard lock(m_mutex);
        // An empty optional is what windows() returns as failure; an empty vector means the list
        // worked but holds no windows.
        m_windows.reset();
    }
    int readCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

    std::optional<std::vector<WindowInfo>> windows() override
    {
        std::lock_guard lock(m_mutex);
        ++m_reads;
        return m_windows;
    }

private:
    mutable std::mutex m_mutex;
    // Starts available, with no windows.
    std::optional<std::vector<WindowInfo>> m_windows = std::vector<WindowInfo> {};
    int m_reads = 0;
};
