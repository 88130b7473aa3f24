#pragma once

#include <mutex>

// A test-and-set guard: `claim()` answers true for the first caller only, on any thread.
class Once {
public:
    bool claim()
    {
        std::lock_guard guard(m_lock);
        const bool first = !m_done;
        m_done = true;
        return first;
    }

private:
    std::mutex m_lock;
    bool m_done = false;
};
