/*
 * Keeps every accepted chunk of a recording by id and, on each new chunk, recomputes the
 * recording's times from the whole set. Start is the earliest capture time and end is the latest
 * chunk end. Duration is the larger of the microphone and system totals, and elapsed time is the
 * wall-clock span. Offsets are set only when the metadata names a valid time zone.
 */
#include "LocalMeetingEngine/RecordingAudioTimeline.h"

#include "LocalMeetingEngine/RecordingTimestamp.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// A chunk's end: its `endedAt`, else its start plus its duration.
QDateTime chunkEnd(const MeetingChunk& chunk)
{
    if (chunk.endedAt)
        return *chunk.endedAt;
    // Relies on `recordedAt` being set, which `apply` checks before storing. Example: a 10:00:00
    // start with 1.5 s gives 10:00:01.500.
    return chunk.recordedAt->addMSecs(qint64(std::llround(chunk.durationSeconds * 1000.0)));
}

std::optional<qint64> offsetMinutes(const std::optional<QTimeZone>& zone, const QDateTime& at)
{
    if (!zone)
        return std::nullopt;
    return qint64(zone->offsetFromUtc(at) / 60); // integer division truncates toward zero
}

} // namespace

void RecordingAudioTimeline::apply(const MeetingChunk& chunk, RecordingMetadata& metadata)
{
    if (!chunk.recordedAt || !chunk.recordedAt->isValid())
        return;
    // The upper bound keeps the millisecond arithmetic below from overflowing.
    if (!std::isfinite(chunk.durationSeconds) || !(chunk.durationSeconds > 0)
        || chunk.durationSeconds > MeetingChunk::maximumSeconds)
        return;
    const QDateTime end = chunkEnd(chunk);
    if (!end.isValid() || end < *chunk.recordedAt)
        return;

    // Because chunks are replaced by id, applying a chunk again corrects its times instead of
    // counting its duration twice.
    m_chunks.insert_or_assign(chunk.id, chunk);

    QDateTime start = *chunk.recordedAt;
    QDateTime latest = end;
    double sums[2] = {0, 0}; // microphone, system
    for (const auto& [id, held] : m_chunks) {
        start = std::min(start, *held.recordedAt);
        latest = std::max(latest, chunkEnd(held));
        // Any source other than the microphone counts as system. Example: microphone chunks of 30
        // s and 30 s and a 50 s system chunk give a duration of 60 s.
        sums[held.source == MeetingAudioSource::microphone ? 0 : 1] += held.durationSeconds;
    }

    std::optional<QTimeZone> zone;
    if (metadata.timeZone) {
        const QTimeZone candidate(metadata.timeZone->toUtf8());
        if (candidate.isValid())
            zone = candidate;
    }

    metadata.recordedAt = RecordingTimestamp::format(start);
    metadata.endedAt = RecordingTimestamp::format(latest);
    // Without a valid zone, both offsets become empty rather than zero.
    metadata.utcOffsetMinutes = offsetMinutes(zone, start);
    metadata.endedUTCOffsetMinutes = offsetMinutes(zone, latest);
    metadata.durationSeconds = std::max(sums[0], sums[1]);
    metadata.elapsedSeconds = double(start.msecsTo(latest)) / 1000.0;
    metadata.timestampProvenance = {{QStringLiteral("start"), RecordingMetadata::provenanceAudioSampleClock()},
                                    {QStringLiteral("end"), RecordingMetadata::provenanceAudioSampleClock()},
                                    {QStringLiteral("duration"), RecordingMetadata::provenanceLongestSourceAudio()}};
}
