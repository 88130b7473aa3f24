/*
 * Converts one transcript line to and from its JSON object and picks the speaker name to show.
 * toJson writes every member but leaves out an absent speaker, and fromJson reads the same members
 * back through MeetingJsonReader, so a segment written and read again compares equal.
 */
#include "LocalMeetingEngine/MeetingSegment.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"

QString MeetingSegment::displaySpeaker() const
{
    // The stored speaker is left untouched; only the shown name falls back to the source's default
    // label.
    return speaker.value_or(defaultSpeakerLabel(source));
}

QJsonObject MeetingSegment::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), id);
    json.insert(QStringLiteral("source"), rawValue(source));
    json.insert(QStringLiteral("startSeconds"), MeetingJson::finiteNumber(startSeconds, QStringLiteral("startSeconds")));
    json.insert(QStringLiteral("endSeconds"), MeetingJson::finiteNumber(endSeconds, QStringLiteral("endSeconds")));
    json.insert(QStringLiteral("text"), text);
    // Leaving the member out, rather than writing an empty string, is what lets optionalString
    // read it back as absent.
    if (speaker)
        json.insert(QStringLiteral("speaker"), *speaker);
    return json;
}

MeetingSegment MeetingSegment::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("segment"));
    MeetingSegment segment;
    segment.id = reader.string(QStringLiteral("id"));
    const std::optional<MeetingAudioSource> source = meetingAudioSourceFromRawValue(reader.string(QStringLiteral("source")));
    // A raw value that names no known source is reported against the "source" member; the
    // dereference below relies on reading ending here.
    if (!source)
        reader.fail(QStringLiteral("source"), QStringLiteral("not an audio source"));
    segment.source = *source;
    segment.startSeconds = reader.number(QStringLiteral("startSeconds"));
    segment.endSeconds = reader.number(QStringLiteral("endSeconds"));
    segment.text = reader.string(QStringLiteral("text"));
    segment.speaker = reader.optionalString(QStringLiteral("speaker"));
    return segment;
}
