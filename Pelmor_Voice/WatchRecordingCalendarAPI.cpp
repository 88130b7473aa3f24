/*
 * Decodes the backend's watch-recording replies into plain structs through APIReplyReader, which
 * is given a record name so that each failure can name where it arose, and turns one recording
 * into the RecordingMetadata the calendar matcher takes. A page decodes each element of its
 * "recordings" array under its own indexed path, so an error names the failing element. The
 * calendar reply turns a match's RecordCodingError into a DecodingError, so callers of every
 * fromJson here catch one error type.
 */
#include "Pelmor_Voice/WatchRecordingCalendarAPI.h"

#include "DictationEngine/DecodingError.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonArray>
#include <QJsonObject>

WatchRecordingMetadata WatchRecordingMetadata::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    WatchRecordingMetadata metadata;
    metadata.id = reader.string(QStringLiteral("id"));
    metadata.source_device = reader.string(QStringLiteral("source_device"));
    metadata.recorded_at = reader.optionalString(QStringLiteral("recorded_at"));
    metadata.ended_at = reader.optionalString(QStringLiteral("ended_at"));
    metadata.time_zone = reader.optionalString(QStringLiteral("time_zone"));
    metadata.utc_offset_minutes = reader.optionalInteger(QStringLiteral("utc_offset_minutes"));
    metadata.ended_utc_offset_minutes = reader.optionalInteger(QStringLiteral("ended_utc_offset_minutes"));
    // Provenance is optional; when present, each value must be null or a string. A null value is
    // kept as a key with no value rather than dropped, so the map keeps every key the backend
    // sent.
    if (const std::optional<QJsonObject> provenance = reader.optionalObject(QStringLiteral("timestamp_provenance"))) {
        QHash<QString, std::optional<QString>> sources;
        for (auto it = provenance->begin(); it != provenance->end(); ++it) {
            if (it.value().isNull())
                sources.insert(it.key(), std::nullopt);
            else if (it.value().isString())
                sources.insert(it.key(), it.value().toString());
            else
                reader.fail(QStringLiteral("timestamp_provenance"),
                            QStringLiteral("holds a value that is not a string"));
        }
        metadata.timestamp_provenance = sources;
    }
    // Read as a number, not an integer, so a fractional duration such as 12.5 seconds comes
    // through unchanged.
    metadata.duration_seconds = reader.optionalNumber(QStringLiteral("duration_seconds"));
    metadata.status = reader.string(QStringLiteral("status"));
    metadata.created_at = reader.optionalString(QStringLiteral("created_at"));
    metadata.chunk_count = reader.optionalInteger(QStringLiteral("chunk_count"));
    return metadata;
}

RecordingMetadata WatchRecordingMetadata::recordingMetadata() const
{
    RecordingMetadata metadata(id, source_device, time_zone, std::nullopt);
    metadata.recordedAt = recorded_at;
    metadata.endedAt = ended_at;
    metadata.utcOffsetMinutes = utc_offset_minutes;
    metadata.endedUTCOffsetMinutes = ended_utc_offset_minutes;
    metadata.durationSeconds = duration_seconds;
    // The backend's provenance replaces the "unknown" entries of a new record, also when
    // it sent none: the watch's timestamps are not ours to describe.
    metadata.timestampProvenance.clear();
    if (timestamp_provenance) {
        for (auto it = timestamp_provenance->cbegin(); it != timestamp_provenance->cend(); ++it)
            metadata.timestampProvenance.insert(it.key(), it.value());
    }
    return metadata;
}

WatchRecordingPage WatchRecordingPage::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    WatchRecordingPage page;
    const QJsonArray recordings = reader.array(QStringLiteral("recordings"));
    const QString recordingsPath = reader.pathOf(QStringLiteral("recordings"));
    // Each element's path is the array's path plus its index; element 2 reads under recordingsPath
    // + "[2]", so a decoding error points at that recording. The list keeps the array's order.
    for (qsizetype index = 0; index < recordings.size(); ++index)
        page.recordings.append(
            WatchRecordingMetadata::fromJson(recordings.at(index), recordingsPath + QStringLiteral("[%1]").arg(index)));
    page.next_before = reader.optionalString(QStringLiteral("next_before"));
    return page;
}

WatchCalendarReply WatchCalendarReply::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    WatchCalendarReply reply;
    // Only a present key is decoded; otherwise calendar_match stays empty.
    if (const std::optional<QJsonValue> match = reader.present(QStringLiteral("calendar_match"))) {
        try {
            reply.calendar_match = RecordingCalendarMatch::fromJson(*match);
        } catch (const RecordCodingError& error) {
            // One error type for every reply that does not decode.
            throw DecodingError(reader.pathOf(QStringLiteral("calendar_match")) + QStringLiteral(": ")
                                + error.message());
        }
    }
    return reply;
}
