#pragma once

#include <optional>

// Turns work done over time into a smoothed remaining-time estimate. Times are seconds of
// the caller's monotonic clock; work is any unit, as long as done and total share it.
// Owned by one transcription run, never shared.
class TranscriptionETAEstimator {
public:
    // No estimate before `minimumElapsedSeconds` since the start, nor before
    // `minimumFraction` of the work is done.
    TranscriptionETAEstimator(double minimumElapsedSeconds, double minimumFraction);

    void start(double at);
    // The estimate in seconds, or nothing while there is none.
    std::optional<double> update(double completed, double total, double now);

    double minimumElapsedSeconds() const { return m_minimumElapsedSeconds; }
    double minimumFraction() const { return m_minimumFraction; }
    std::optional<double> startedAt() const { return m_startedAt; }
    std::optional<double> lastSampleAt() const { return m_lastSampleAt; }
    double lastCompletedWork() const { return m_lastCompletedWork; }
    std::optional<double> smoothedRate() const { return m_smoothedRate; }
    std::optional<double> smoothedETA() const { return m_smoothedETA; }

    bool operator==(const TranscriptionETAEstimator&) const = default;

private:
    double m_minimumElapsedSeconds;
    double m_minimumFraction;
    std::optional<double> m_startedAt;
    std::optional<double> m_lastSampleAt;
    double m_lastCompletedWork = 0;
    std::optional<double> m_smoothedRate;
    std::optional<double> m_smoothedETA;
};
