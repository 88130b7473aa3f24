/*
 * Logs the probe's stall figures: start arms a one-minute timer that logs only when the count over
 * 50 ms has grown, and reportNow logs at once; both call report, which records the count it logged
 * for the next check to compare against.
 */
#include "Platform/StallReporter.h"

StallReporter::StallReporter(Scheduler& scheduler, const StallProbe& probe, Logger logger)
    : m_scheduler(scheduler)
    , m_probe(probe)
    , m_logger(std::move(logger))
{
}

StallReporter::~StallReporter()
{
    // The timer's callback captures this, so it must not run after the reporter is gone.
    if (m_timer)
        m_scheduler.cancel(*m_timer);
}

void StallReporter::start()
{
    if (m_timer || !m_probe.isAvailable())
        return;
    // One check a minute; a quiet minute logs nothing.
    m_timer = m_scheduler.every(intervalSeconds, [this] {
        if (m_probe.figures().over50 > m_reportedOver50)
            report();
    });
}

void StallReporter::reportNow()
{
    if (m_probe.isAvailable())
        report();
}

void StallReporter::report()
{
    const StallFigures figures = m_probe.figures();
    m_reportedOver50 = figures.over50;
    m_logger.notice(QStringLiteral("main_thread_stall"), { { QStringLiteral("longest_ms"), figures.longestMs },
                                                          { QStringLiteral("count_16"), figures.over16 },
                                                          { QStringLiteral("count_50"), figures.over50 } });
}
