#pragma once

#include "Platform/Log.h"
#include "Platform/Scheduler.h"
#include "Platform/StallProbe.h"

#include <optional>

// Logs the probe's figures as "main_thread_stall longest_ms=… count_16=… count_50=…":
// once a minute when a stall over 50 ms happened since the last line, and when asked
// (at quit). Main thread only.
class StallReporter {
public:
    StallReporter(Scheduler& scheduler, const StallProbe& probe, Logger logger);
    ~StallReporter();
    StallReporter(const StallReporter&) = delete;
    StallReporter& operator=(const StallReporter&) = delete;

    void start();
    void reportNow();

    static constexpr double intervalSeconds = 60.0;

private:
    void report();

    Scheduler& m_scheduler;
    const StallProbe& m_probe;
    Logger m_logger;
    std::optional<Scheduler::TimerId> m_timer;
    int m_reportedOver50 = 0;
};
