/*
 * Converts a chunk record to and from its sidecar JSON. Writing refuses non-finite numbers and
 * invalid dates. Reading checks every member, the source text, the URL and the ranges of times and
 * RMS, so a damaged sidecar is refused with RecordCodingError rather than yielding impossible
 * values.
 */
#include "LocalMeetingEngine/MeetingChunk.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "Platform/Json.h"

#include <cfloat>
#include <cmath>

namespace {

// An invalid date is refused before any conversion to reference seconds.
QJsonValue referenceSeconds(const QDateTime& date, const QString& key)
{
    if (!date.isValid())
        throw RecordCodingError(QStringLiteral("%1 is not a valid date and cannot be written").arg(key));
    return MeetingJson::finiteNumber(Json::referenceSecondsFromDate(date), key);
}

// Both start and duration must fall within 0…maximumSeconds; a week and a second, or any negative
// value, is refused.
double timelineSeconds(const MeetingJsonReader& reader, const QString& key)
{
    const double seconds = reader.number(key);
    if (seconds < 0 || seconds > MeetingChunk::maximumSeconds)
        reader.fail(key, QStringLiteral("outside the range of a recording"));
    return seconds;
}

} // namespace

QJsonObject MeetingChunk::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), MeetingJson::uuidText(id));
    json.insert(QStringLiteral("source"), rawValue(source));
    json.insert(QStringLiteral("startSeconds"), MeetingJson::finiteNumber(startSeconds, QStringLiteral("startSeconds")));
    json.insert(QStringLiteral("durationSeconds"),
                MeetingJson::finiteNumber(durationSeconds, QStringLiteral("durationSeconds")));
    // Stored as fully encoded Latin-1 text, which fromJson parses back in strict mode.
    json.insert(QStringLiteral("url"), QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded)));
    json.insert(QStringLiteral("rms"), MeetingJson::finiteNumber(rms, QStringLiteral("rms")));
    // Absent dates are left out entirely, and fromJson reads them back as absent.
    if (recordedAt)
        json.insert(QStringLiteral("recordedAt"), referenceSeconds(*recordedAt, QStringLiteral("recordedAt")));
    if (endedAt)
        json.insert(QStringLiteral("endedAt"), referenceSeconds(*endedAt, QStringLiteral("endedAt")));
    return json;
}

QByteArray MeetingChunk::sidecarBytes() const
{
    return MeetingJson::compact(toJson());
}

MeetingChunk MeetingChunk::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("chunk"));
    MeetingChunk chunk;
    chunk.id = reader.uuid(QStringLiteral("id"));
    const std::optional<MeetingAudioSource> source = meetingAudioSourceFromRawValue(reader.string(QStringLiteral("source")));
    if (!source)
        reader.fail(QStringLiteral("source"), QStringLiteral("not an audio source"));
    // Reached only with a source, since reader.fail throws for an unknown one.
    chunk.source = *source;
    chunk.startSeconds = timelineSeconds(reader, QStringLiteral("startSeconds"));
    chunk.durationSeconds = timelineSeconds(reader, QStringLiteral("durationSeconds"));

    // Strict parsing refuses malformed encoding, and an empty URL is refused as well, so every
    // chunk read has an audio file to point to.
    const QUrl url = QUrl::fromEncoded(reader.string(QStringLiteral("url")).toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        reader.fail(QStringLiteral("url"), QStringLiteral("not a valid URL"));
    chunk.url = url;

    const double rms = reader.number(QStringLiteral("rms"));
    // A value such as 1e39 is refused because it cannot be narrowed to float.
    if (std::fabs(rms) > double(FLT_MAX))
        reader.fail(QStringLiteral("rms"), QStringLiteral("does not fit a 32-bit float"));
    chunk.rms = float(rms);

    chunk.recordedAt = reader.optionalReferenceDate(QStringLiteral("recordedAt"));
    chunk.endedAt = reader.optionalReferenceDate(QStringLiteral("endedAt"));
    return chunk;
}

MeetingChunk MeetingChunk::fromSidecar(const QByteArray& bytes)
{
    return fromJson(MeetingJson::parseObject(bytes, QStringLiteral("chunk sidecar")));
}
