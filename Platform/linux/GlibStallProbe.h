#pragma once

#include "Platform/StallProbe.h"

#include <chrono>
#include <mutex>
#include <optional>

struct _GSource;

// The stall probe of the main thread's Qt event loop under the GLib event dispatcher
// (Qt's default here): a source of our own on the default main context has its check hook
// called as the loop wakes and its prepare hook as it is about to wait again, on every
// loop turn, nested loops included. It adds no wakeup. Unavailable under Qt's own
// dispatcher (QT_NO_GLIB). Create it on the main thread after the application object.
class GlibStallProbe final : public StallProbe {
public:
    GlibStallProbe();
    ~GlibStallProbe() override;

    bool isAvailable() const override { return m_available; }
    StallFigures figures() const override;
    void reset() override;

    // Called by the loop hooks.
    void loopWakes();
    void loopWaits();

private:
    using Clock = std::chrono::steady_clock;

    bool m_available = false;
    _GSource* m_source = nullptr;
    std::optional<Clock::time_point> m_wokeAt; // main thread only
    mutable std::mutex m_lock;
    StallFigures m_figures;
};
