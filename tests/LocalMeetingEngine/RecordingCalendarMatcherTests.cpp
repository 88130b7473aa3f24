/*
 * Checks how RecordingCalendarMatcher turns a recording's timestamps into an interval, which
 * calendar events it keeps, and how it sets status, interval source and ordering. The helpers
 * build millisecond UTC timestamps on one fixed day, plus recordings and events whose ids and
 * titles are placeholders, so only the timing fields vary. Every call passes the fixed `now`, so
 * matchedAt can be compared as exact text.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/RecordingCalendarMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Fixed clock for every match call; the first test expects it back as "2025-03-04T13:00:00.000Z"
// in matchedAt.
const QDateTime now(QDate(2025, 3, 4), QTime(13, 0), Qt::UTC);

QString at(int hour, int minute = 0)
{
    // Zero-pads both fields, so at(9, 5) gives "2025-03-04T09:05:00.000Z".
    return QStringLiteral("2025-03-04T%1:%2:00.000Z").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

RecordingMetadata recording(std::optional<QString> start, std::optional<QString> end, std::optional<double> duration = std::nullopt)
{
    RecordingMetadata metadata(QStringLiteral("id"), QStringLiteral("mac"), std::nullopt, std::nullopt);
    metadata.recordedAt = std::move(start);
    metadata.endedAt = std::move(end);
    metadata.durationSeconds = duration;
    return metadata;
}

RecordingCalendarEvent event(const char* calendar, const char* id, QString start, QString end)
{
    // The fourth field, the invitee list, is left empty.
    return {QString::fromLatin1(calendar), QString::fromLatin1(id), QStringLiteral("title"), {}, std::move(start),
            std::move(end), -1};
}

} // namespace

TEST(RecordingCalendarMatcher, RecordingsWithoutAnInterval)
{
    const double nan = std::nan("");
    // Each case leaves no usable interval: no start, no end with no duration or a zero, negative,
    // NaN, infinite or huge one, an end at or before the start, or an unreadable start.
    const RecordingMetadata cases[] = {
        recording(std::nullopt, at(11)),
        recording(at(10), std::nullopt),
        recording(at(10), std::nullopt, 0),
        recording(at(10), std::nullopt, -5),
        recording(at(10), std::nullopt, nan),
        recording(at(10), std::nullopt, std::numeric_limits<double>::infinity()),
        recording(at(10), std::nullopt, 1e300),
        recording(at(10), at(10)),
        recording(at(10), at(9)),
        recording(QStringLiteral("yesterday"), at(11)),
    };
    for (const RecordingMetadata& metadata : cases) {
        // The 10:00–11:00 event would overlap any real interval here, so an empty event list shows
        // the recording was refused, not merely unmatched.
        const RecordingCalendarMatch match =
            RecordingCalendarMatcher::match(metadata, {event("c", "e", at(10), at(11))}, now);
        EXPECT_EQ(match.status, QStringLiteral("unknown_time"));
        EXPECT_TRUE(match.events.empty());
        // No interval means no interval source is reported.
        EXPECT_FALSE(match.intervalSource);
        EXPECT_EQ(match.matchedAt, QStringLiteral("2025-03-04T13:00:00.000Z"));
        EXPECT_EQ(match.method, QStringLiteral("time_overlap_v1"));
    }
}

TEST(RecordingCalendarMatcher, EstimatedEndFromTheAudioDuration)
{
    // With no end time, the end is estimated from the duration: 10:00 + 3600 s gives 11:00.
    const RecordingMetadata metadata = recording(at(10), std::nullopt, 3600);
    const std::optional<RecordingCalendarMatcher::Interval> interval = RecordingCalendarMatcher::recordingInterval(metadata);
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->start.secsTo(interval->end), 3600);
    // The event runs 10:30–12:00 and the interval 10:00–11:00, so the overlap is 10:30–11:00,
    // which is 1800 s.
    const RecordingCalendarMatch match = RecordingCalendarMatcher::match(metadata, {event("c", "e", at(10, 30), at(12))}, now);
    EXPECT_EQ(match.status, QStringLiteral("matched"));
    EXPECT_EQ(match.intervalSource, QStringLiteral("estimated_end_from_audio_duration"));
    EXPECT_EQ(match.events.at(0).overlapSeconds, 1800.0);
}

TEST(RecordingCalendarMatcher, OverlapDeduplicationAndOrder)
{
    const RecordingMetadata metadata = recording(at(10, 30), at(12)); // 10:30 to 12:00
    // Events are deduplicated by calendar plus event id. Zero-length overlaps and unreadable times
    // are dropped. The rest are sorted by overlap, largest first, with ties broken by calendar id
    // and then event id.
    const std::vector<RecordingCalendarEvent> events = {
        event("work", "touching", at(9), at(10, 30)),         // ends as the recording starts: dropped
        event("work", "standup", at(10), at(11)),             // 1,800 s
        event("work", "standup", at(10), at(11)),             // the same event again: dropped
        event("home", "standup", at(10), at(11)),             // same id, another calendar: kept
        event("work", "empty", at(11), at(11)),               // no length: dropped
        event("work", "garbled", QStringLiteral("soon"), at(11)), // unreadable: dropped
        event("b", "x", at(11, 50), at(12, 30)),              // 600 s
        event("a", "y", at(11, 50), at(12, 30)),              // 600 s, sorts before b|x
        event("z", "long", at(11), at(11, 15)),               // 900 s
    };
    const RecordingCalendarMatch match = RecordingCalendarMatcher::match(metadata, events, now);
    EXPECT_EQ(match.status, QStringLiteral("ambiguous"));
    EXPECT_EQ(match.intervalSource, QStringLiteral("capture_timestamps"));
    QStringList order;
    for (const RecordingCalendarEvent& kept : match.events)
        order << kept.calendarID + QLatin1Char('|') + kept.eventID + QLatin1Char('=') + QString::number(kept.overlapSeconds);
    // home|standup comes before work|standup because both overlap 1800 s and "home" sorts before
    // "work".
    EXPECT_EQ(order, (QStringList{"home|standup=1800", "work|standup=1800", "z|long=900", "a|y=600", "b|x=600"}));
}

// No kept events gives "unmatched" and one gives "matched"; the previous test shows that several
// give "ambiguous".
TEST(RecordingCalendarMatcher, StatusByNumberOfEvents)
{
    const RecordingMetadata metadata = recording(at(10), at(11));
    EXPECT_EQ(RecordingCalendarMatcher::match(metadata, {}, now).status, QStringLiteral("unmatched"));
    // An event from 12:00 to 13:00 does not overlap a recording from 10:00 to 11:00.
    EXPECT_EQ(RecordingCalendarMatcher::match(metadata, {event("c", "e", at(12), at(13))}, now).status,
              QStringLiteral("unmatched"));
    EXPECT_EQ(RecordingCalendarMatcher::match(metadata, {event("c", "e", at(10), at(13))}, now).status,
              QStringLiteral("matched"));
}

TEST(RecordingCalendarMatcher, IntervalSourceFollowsProvenanceValues)
{
    RecordingMetadata metadata = recording(at(10), at(11));
    // A provenance value of "legacy_watch_clock" makes the source point the reader at the
    // provenance.
    metadata.timestampProvenance = {{QStringLiteral("start"), QStringLiteral("legacy_watch_clock")}};
    EXPECT_EQ(RecordingCalendarMatcher::match(metadata, {}, now).intervalSource,
              QStringLiteral("recorded_timestamps_see_provenance"));
    // Here the key is legacy-looking but the values are not, and the result is
    // "capture_timestamps". The choice follows the values, and a null value is ignored.
    metadata.timestampProvenance = {{QStringLiteral("legacy_start"), QStringLiteral("audio_sample_clock")},
                                    {QStringLiteral("end"), std::nullopt}};
    EXPECT_EQ(RecordingCalendarMatcher::match(metadata, {}, now).intervalSource, QStringLiteral("capture_timestamps"));
}
