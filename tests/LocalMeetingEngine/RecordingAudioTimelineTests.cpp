/*
 * Tests how RecordingAudioTimeline::apply folds audio chunks into RecordingMetadata. Each chunk
 * has a source, a start, a duration and an optional end. From them the timeline derives the
 * recording's start and end, a duration taken from the longer per-source sum, an elapsed span that
 * includes gaps, zone-based UTC offsets and provenance labels. Invalid chunks leave the metadata
 * unchanged, a repeated id replaces the earlier chunk, and the result does not depend on the order
 * in which chunks arrive.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/RecordingAudioTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A fixed instant in UTC, so expected timestamps can be written as literal strings.
const QDateTime base = QDateTime(QDate(2025, 1, 15), QTime(9, 0), Qt::UTC);

MeetingChunk chunk(MeetingAudioSource source, double startOffset, double duration,
                   std::optional<double> endOffset = std::nullopt)
{
    MeetingChunk made;
    made.id = QUuid::createUuid();
    made.source = source;
    made.durationSeconds = duration;
    // Offsets are given in seconds and converted to milliseconds; endedAt is set only when an end
    // offset is passed.
    made.recordedAt = base.addMSecs(qint64(startOffset * 1000));
    if (endOffset)
        made.endedAt = base.addMSecs(qint64(*endOffset * 1000));
    return made;
}

RecordingMetadata newMetadata(std::optional<QString> zone = QStringLiteral("UTC"))
{
    return RecordingMetadata(QStringLiteral("id"), QStringLiteral("mac"), std::move(zone), std::nullopt);
}

} // namespace

TEST(RecordingAudioTimeline, RejectedChunksChangeNothing)
{
    MeetingChunk noStart = chunk(MeetingAudioSource::microphone, 0, 20);
    // A chunk without a start time is among the rejected cases.
    noStart.recordedAt.reset();
    const MeetingChunk rejected[] = {
        noStart,
        chunk(MeetingAudioSource::microphone, 0, 0),
        chunk(MeetingAudioSource::microphone, 0, -5),
        chunk(MeetingAudioSource::microphone, 0, std::nan("")),
        chunk(MeetingAudioSource::microphone, 0, std::numeric_limits<double>::infinity()),
        chunk(MeetingAudioSource::microphone, 10, 20, 9.999), // ends before it starts
    };
    for (const MeetingChunk& c : rejected) {
        // A fresh timeline and fresh metadata for each case keep one rejection from hiding
        // another.
        RecordingAudioTimeline timeline;
        RecordingMetadata metadata = newMetadata();
        const RecordingMetadata before = metadata;
        timeline.apply(c, metadata);
        EXPECT_EQ(metadata, before);
        EXPECT_TRUE(timeline.chunks().empty());
        // newMetadata starts with the start provenance set to "unknown", and a rejected chunk must
        // not change it.
        EXPECT_EQ(metadata.timestampProvenance.value(QStringLiteral("start")), QStringLiteral("unknown"));
    }

    // An end equal to the start is accepted.
    RecordingAudioTimeline timeline;
    RecordingMetadata metadata = newMetadata();
    // The chunk starts at 10 s with duration 20 but an explicit end of 10 s, so the explicit end
    // wins over start plus duration.
    timeline.apply(chunk(MeetingAudioSource::microphone, 10, 20, 10), metadata);
    EXPECT_EQ(metadata.recordedAt, QStringLiteral("2025-01-15T09:00:10.000Z"));
    EXPECT_EQ(metadata.endedAt, QStringLiteral("2025-01-15T09:00:10.000Z"));
}

TEST(RecordingAudioTimeline, DerivesTimesFromTheChunks)
{
    RecordingAudioTimeline timeline;
    RecordingMetadata metadata = newMetadata();
    timeline.apply(chunk(MeetingAudioSource::microphone, 0, 20), metadata);
    timeline.apply(chunk(MeetingAudioSource::system, 1, 30, 31), metadata);
    // The microphone covers 0–20 s and 50–70 s; the system source covers 1–31 s.
    timeline.apply(chunk(MeetingAudioSource::microphone, 50, 20), metadata); // a 30 s gap in the microphone

    EXPECT_EQ(metadata.recordedAt, QStringLiteral("2025-01-15T09:00:00.000Z"));
    // The latest end is the second microphone chunk, 50 + 20 = 70 s, which is 09:01:10.
    EXPECT_EQ(metadata.endedAt, QStringLiteral("2025-01-15T09:01:10.000Z")); // no endedAt: start plus duration
    EXPECT_EQ(metadata.durationSeconds, 40.0);                               // 20 + 20 beats 30
    EXPECT_EQ(metadata.elapsedSeconds, 70.0);                                // gaps count in elapsed time
    EXPECT_EQ(metadata.utcOffsetMinutes, 0);
    EXPECT_EQ(metadata.endedUTCOffsetMinutes, 0);
    EXPECT_EQ(metadata.timestampProvenance,
              (QMap<QString, std::optional<QString>>{{"start", QStringLiteral("audio_sample_clock")},
                                                     {"end", QStringLiteral("audio_sample_clock")},
                                                     {"duration", QStringLiteral("longest_source_audio_samples")}}));
    EXPECT_EQ(metadata.recordingID, QStringLiteral("id"));
}

TEST(RecordingAudioTimeline, RepeatedIdCountsOnce)
{
    RecordingAudioTimeline timeline;
    RecordingMetadata metadata = newMetadata();
    MeetingChunk first = chunk(MeetingAudioSource::microphone, 0, 20);
    timeline.apply(first, metadata);
    // Applying the same chunk twice must not double its duration.
    timeline.apply(first, metadata);
    EXPECT_EQ(metadata.durationSeconds, 20.0);

    // A later chunk with the same id replaces the earlier one.
    MeetingChunk replacement = chunk(MeetingAudioSource::microphone, 5, 10);
    replacement.id = first.id;
    timeline.apply(replacement, metadata);
    EXPECT_EQ(timeline.chunks().size(), 1u);
    // The replacement's 10 s replaces the original 20 s, and the start moves to 5 s.
    EXPECT_EQ(metadata.durationSeconds, 10.0);
    EXPECT_EQ(metadata.recordedAt, QStringLiteral("2025-01-15T09:00:05.000Z"));
}

TEST(RecordingAudioTimeline, OrderDoesNotMatter)
{
    std::vector<MeetingChunk> chunks;
    for (int i = 0; i < 9; ++i)
        chunks.push_back(chunk(i % 2 ? MeetingAudioSource::system : MeetingAudioSource::microphone, i * 19.7 + 0.3,
                               19.9 + i * 0.013, i == 4 ? std::optional(i * 19.7 + 21.0) : std::nullopt));

    RecordingMetadata expected = newMetadata(QStringLiteral("Europe/Berlin"));
    RecordingAudioTimeline inOrder;
    for (const MeetingChunk& c : chunks)
        inOrder.apply(c, expected);

    // Sorting by id gives next_permutation its first ordering.
    std::sort(chunks.begin(), chunks.end(), [](const MeetingChunk& a, const MeetingChunk& b) { return a.id < b.id; });
    do {
        RecordingMetadata metadata = newMetadata(QStringLiteral("Europe/Berlin"));
        RecordingAudioTimeline timeline;
        for (const MeetingChunk& c : chunks)
            timeline.apply(c, metadata);
        ASSERT_EQ(metadata, expected);
    } while (std::next_permutation(chunks.begin(), chunks.begin() + 5,
                                   [](const MeetingChunk& a, const MeetingChunk& b) { return a.id < b.id; }));
}

TEST(RecordingAudioTimeline, OffsetsFollowTheRecordingsZone)
{
    struct Case {
        std::optional<QString> zone;
        QDateTime start;
        std::optional<qint64> startOffset;
        std::optional<qint64> endOffset;
    };
    // Kolkata is +5:30 (330) and St John's in January is -3:30 (-210), so both offsets are
    // fractional hours.
    const Case cases[] = {
        {QStringLiteral("Asia/Kolkata"), base, 330, 330},
        {QStringLiteral("America/St_Johns"), base, -210, -210},
        // Daylight saving starts in Berlin at 01:00 UTC on 31 March 2024.
        {QStringLiteral("Europe/Berlin"), QDateTime(QDate(2024, 3, 31), QTime(0, 50), Qt::UTC), 60, 120},
        {std::nullopt, base, std::nullopt, std::nullopt},
        {QStringLiteral("Not/AZone"), base, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone.value_or(QStringLiteral("none")).toStdString());
        RecordingMetadata metadata = newMetadata(c.zone);
        // Seeding 999 shows that apply overwrites stale offsets and clears them to empty for a
        // missing or unknown zone.
        metadata.utcOffsetMinutes = 999; // earlier offsets go when there is no zone
        metadata.endedUTCOffsetMinutes = 999;
        MeetingChunk c1;
        c1.id = QUuid::createUuid();
        // The source is left at its default, and 1200 s is the 20 minutes that crosses the Berlin
        // change.
        c1.durationSeconds = 1200;
        c1.recordedAt = c.start;
        RecordingAudioTimeline timeline;
        timeline.apply(c1, metadata);
        EXPECT_EQ(metadata.utcOffsetMinutes, c.startOffset);
        EXPECT_EQ(metadata.endedUTCOffsetMinutes, c.endOffset);
        // Timestamps are still derived when no offset can be given.
        EXPECT_TRUE(metadata.recordedAt);
        EXPECT_TRUE(metadata.endedAt);
    }
}
