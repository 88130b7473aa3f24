/*
 * Builds a transcription progress report whose values are cleaned once, in the constructor, so
 * that every reader sees the fraction in 0…1 and never a negative or not-a-number time.
 * isAlmostDone then reads only those cleaned values.
 */
#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"

#include <cmath>

namespace {
double nonNegative(double value)
{
    // NaN fails every comparison, so it is tested on its own: -3 and NaN both give 0, while
    // infinity passes through (and becomes 1 as a fraction).
    return std::isnan(value) || value < 0 ? 0.0 : value;
}
} // namespace

MeetingTranscriptionProgress::MeetingTranscriptionProgress(double fraction, double processedAudioSeconds,
                                                           double totalAudioSeconds,
                                                           std::optional<double> estimatedRemainingSeconds)
    : m_fraction(std::min(nonNegative(fraction), 1.0))
    , m_processedAudioSeconds(nonNegative(processedAudioSeconds))
    , m_totalAudioSeconds(nonNegative(totalAudioSeconds))
{
    if (estimatedRemainingSeconds)
        m_estimatedRemainingSeconds = nonNegative(*estimatedRemainingSeconds);
}

bool MeetingTranscriptionProgress::isAlmostDone() const
{
    // Either test alone is enough: 0.5 done with 5 s left counts, and so does 0.95 with no
    // estimate.
    return m_fraction >= 0.94 || (m_estimatedRemainingSeconds && *m_estimatedRemainingSeconds < 8.0);
}
