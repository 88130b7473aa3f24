#pragma once

#include <optional>

// One progress report of the recording being transcribed. The constructor is the only way
// to make one, so every report keeps its values in range.
class MeetingTranscriptionProgress {
public:
    // fraction held to 0...1; seconds and the estimate held to 0 or more; not-a-number is 0.
    MeetingTranscriptionProgress(double fraction, double processedAudioSeconds, double totalAudioSeconds,
                                 std::optional<double> estimatedRemainingSeconds);

    double fraction() const { return m_fraction; }
    double processedAudioSeconds() const { return m_processedAudioSeconds; }
    double totalAudioSeconds() const { return m_totalAudioSeconds; }
    std::optional<double> estimatedRemainingSeconds() const { return m_estimatedRemainingSeconds; }

    // At least 94 % done, or an estimate under 8 seconds.
    bool isAlmostDone() const;

    bool operator==(const MeetingTranscriptionProgress&) const = default;

private:
    double m_fraction;
    double m_processedAudioSeconds;
    double m_totalAudioSeconds;
    std::optional<double> m_estimatedRemainingSeconds;
};
