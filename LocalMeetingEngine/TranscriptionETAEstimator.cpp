/*
 * Turns progress samples of completed and total work into a remaining-time estimate: the remaining
 * work divided by a smoothed rate, with the estimate smoothed again. start resets all state; the
 * first update calls it when no start time is set yet.
 */
#include "LocalMeetingEngine/TranscriptionETAEstimator.h"

#include <algorithm>
#include <cmath>

namespace {
// Remaining work at or below this counts as finished.
constexpr double finishedRemainder = 0.001;
constexpr double shortTermMinimumInterval = 0.25; // seconds between samples before their rate counts
constexpr double keptWeight = 0.65;               // of the value already held when a new one is mixed in
constexpr double newWeight = 0.35;                // of a new value against the smoothed one
constexpr double minimumRate = 0.001;
} // namespace

TranscriptionETAEstimator::TranscriptionETAEstimator(double minimumElapsedSeconds, double minimumFraction)
    : m_minimumElapsedSeconds(minimumElapsedSeconds)
    , m_minimumFraction(minimumFraction)
{
}

void TranscriptionETAEstimator::start(double at)
{
    m_startedAt = at;
    m_lastSampleAt = at;
    m_lastCompletedWork = 0;
    m_smoothedRate.reset();
    m_smoothedETA.reset();
}

std::optional<double> TranscriptionETAEstimator::update(double completed, double total, double now)
{
    // Written as a negation so that a NaN total also gives no estimate.
    if (!(total > 0))
        return std::nullopt;
    // NaN or negative progress counts as 0; progress above the total is clamped to it.
    double done = std::isnan(completed) || completed < 0 ? 0.0 : completed;
    done = std::min(done, total);
    const double remaining = total - done;

    if (remaining <= finishedRemainder) {
        m_smoothedETA = 0.0;
        return 0.0;
    }
    if (!m_startedAt)
        start(now);
    // Nothing is estimated until some work is done and both the minimum elapsed time and the
    // minimum fraction are reached.
    if (!(done > 0) || now - *m_startedAt < m_minimumElapsedSeconds || done / total < m_minimumFraction)
        return std::nullopt;

    double rate = done / (now - *m_startedAt);
    // Example: started at 0, now 10 with 50 done gives an overall rate of 5; a previous sample at
    // 8 with 30 done gives a short-term rate of 10, so the mix is 0.65·5 + 0.35·10 = 6.75.
    if (m_lastSampleAt && now - *m_lastSampleAt >= shortTermMinimumInterval && done > m_lastCompletedWork)
        rate = keptWeight * rate + newWeight * (done - m_lastCompletedWork) / (now - *m_lastSampleAt);
    if (m_smoothedRate)
        rate = newWeight * rate + keptWeight * *m_smoothedRate;
    m_smoothedRate = rate;
    m_lastSampleAt = now;
    m_lastCompletedWork = done;

    // The smoothed rate and the sample were already stored, so a too-slow rate still shapes later
    // estimates.
    if (!(rate > minimumRate))
        return std::nullopt;
    double estimate = remaining / rate;
    // Example: a raw estimate of 20 against a held 30 gives 0.35·20 + 0.65·30 = 26.5.
    if (m_smoothedETA)
        estimate = newWeight * estimate + keptWeight * *m_smoothedETA;
    m_smoothedETA = estimate;
    return estimate;
}
