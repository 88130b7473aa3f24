/*
 * Matches a recording to calendar events by time overlap. `recordingInterval` takes the start and
 * end from the metadata, estimating the end from the audio duration when none is stored. `match`
 * keeps the events that overlap that interval by more than zero, drops exact repeats, ranks the
 * rest by overlap, and labels the result by how many remain and where the interval came from.
 */
#include "LocalMeetingEngine/RecordingCalendarMatcher.h"

#include "LocalMeetingEngine/RecordingTimestamp.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {
// Beyond this an "audio duration" is not a recording's; it would also overflow the date arithmetic.
constexpr double longestEstimatedSeconds = 366 * 86400.0;
} // namespace

std::optional<RecordingCalendarMatcher::Interval> RecordingCalendarMatcher::recordingInterval(
    const RecordingMetadata& metadata)
{
    const std::optional<QDateTime> start = RecordingTimestamp::parse(metadata.recordedAt);
    if (!start)
        return std::nullopt;
    std::optional<QDateTime> end = RecordingTimestamp::parse(metadata.endedAt);
    if (!end) {
        const std::optional<double> duration = metadata.durationSeconds;
        // Example: a 09:00:00 start with no end and 1800.4 s gives an end of 09:30:00.400; a zero,
        // negative, NaN or longer-than-a-year duration gives no interval.
        if (!duration || !std::isfinite(*duration) || !(*duration > 0) || *duration > longestEstimatedSeconds)
            return std::nullopt;
        end = start->addMSecs(qint64(std::llround(*duration * 1000.0)));
    }
    // A zero-length or backwards interval has no time to overlap, so the recording's time counts
    // as unknown.
    if (!(*end > *start))
        return std::nullopt;
    return Interval{*start, *end};
}

RecordingCalendarMatch RecordingCalendarMatcher::match(const RecordingMetadata& metadata,
                                                       std::vector<RecordingCalendarEvent> events, const QDateTime& now)
{
    const std::optional<Interval> interval = recordingInterval(metadata);
    if (!interval)
        return RecordingCalendarMatch(QStringLiteral("unknown_time"), {}, now);

    QSet<QString> seen;
    std::vector<RecordingCalendarEvent> kept;
    for (RecordingCalendarEvent& event : events) {
        const std::optional<QDateTime> eventStart = RecordingTimestamp::parse(event.startedAt);
        const std::optional<QDateTime> eventEnd = RecordingTimestamp::parse(event.endedAt);
        if (!eventStart || !eventEnd || !(*eventEnd > *eventStart))
            continue;
        const QDateTime overlapStart = std::max(*eventStart, interval->start);
        const QDateTime overlapEnd = std::min(*eventEnd, interval->end);
        // Example: an event from 09:00 to 10:00 and a recording from 09:30 to 11:00 overlap from
        // 09:30 to 10:00, which is 1800 s.
        const double overlap = double(overlapStart.msecsTo(overlapEnd)) / 1000.0;
        if (!(overlap > 0))
            continue; // touching is not overlapping
        // Entries with the same calendar and event id but different start texts are both kept;
        // only an exact repeat of all three is dropped.
        const QString key = event.calendarID + QLatin1Char('|') + event.eventID + QLatin1Char('|') + event.startedAt;
        if (seen.contains(key))
            continue; // the first occurrence wins
        seen.insert(key);
        event.overlapSeconds = overlap;
        kept.push_back(std::move(event));
    }

    // Ties in overlap are ordered by calendar and event id; the stable sort keeps input order for
    // entries that also share those ids.
    std::stable_sort(kept.begin(), kept.end(), [](const RecordingCalendarEvent& a, const RecordingCalendarEvent& b) {
        if (a.overlapSeconds != b.overlapSeconds)
            return a.overlapSeconds > b.overlapSeconds;
        return a.calendarID + QLatin1Char('|') + a.eventID < b.calendarID + QLatin1Char('|') + b.eventID;
    });

    const QString status = kept.empty()       ? QStringLiteral("unmatched")
                           : kept.size() == 1 ? QStringLiteral("matched")
                                              : QStringLiteral("ambiguous");
    RecordingCalendarMatch result(status, std::move(kept), now);

    const bool legacyProvenance =
        std::any_of(metadata.timestampProvenance.cbegin(), metadata.timestampProvenance.cend(),
                    [](const std::optional<QString>& value) { return value && value->startsWith(QStringLiteral("legacy_")); });
    // A missing stored end takes precedence over any `legacy_` provenance when naming the interval
    // source.
    if (!metadata.endedAt)
        result.intervalSource = QStringLiteral("estimated_end_from_audio_duration");
    else if (legacyProvenance)
        result.intervalSource = QStringLiteral("recorded_timestamps_see_provenance");
    else
        result.intervalSource = QStringLiteral("capture_timestamps");
    return result;
}
