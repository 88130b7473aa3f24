#pragma once

#include "LocalMeetingEngine/RecordingCalendarMatch.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QDateTime>

#include <optional>
#include <utility>
#include <vector>

// Matches a recording to calendar events by how long they overlap it. Pure functions.
class RecordingCalendarMatcher {
public:
    RecordingCalendarMatcher() = delete;

    struct Interval {
        QDateTime start;
        QDateTime end; // later than start
    };

    // The recording's start and end, the end estimated from the audio duration when no end
    // was recorded; nothing when there is no usable interval.
    static std::optional<Interval> recordingInterval(const RecordingMetadata& metadata);

    // "unknown_time" without an interval; else the overlapping events (duplicates dropped,
    // longest overlap first) as "unmatched", "matched" or "ambiguous". Never fails.
    static RecordingCalendarMatch match(const RecordingMetadata& metadata, std::vector<RecordingCalendarEvent> events,
                                        const QDateTime& now);
};
