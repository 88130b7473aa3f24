#pragma once

#include "Platform/NetworkPathMonitor.h"

// A network path monitor the test drives: `report` calls the handler at once, as
// long as the monitor was started and not cancelled.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start(Handler handler) override
    {
        m_handler = std::move(handler);
        ++m_starts;
    }
    void cancel() override
    {
        m_handler = nullptr;
        m_cancelled = true;
    }

    // Answers whether a handler was told.
    bool report(const NetworkPath& path)
    {
        if (!m_handler)
            return false;
        const Handler handler = m_handler;
        handler(path);
        return true;
    }

    bool isStarted() const { return m_starts > 0 && !m_cancelled; }
    bool isCancelled() const { return m_cancelled; }

private:
    Handler m_handler;
    int m_starts = 0;
    bool m_cancelled = false;
};
