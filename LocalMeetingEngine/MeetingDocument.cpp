/*
 * Converts a transcript document to and from the JSON object stored as Transcript.json. toJson
 * writes every required field and adds each optional one only when it is present. fromJson reads
 * the same keys through MeetingJsonReader, whose optional readers accept their absence, so a
 * written document reads back with the same fields. fileBytes and fromFile wrap these with
 * MeetingJson's pretty printing and parsing, and label parse errors with the file name.
 */
#include "LocalMeetingEngine/MeetingDocument.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"

#include <QJsonArray>

QJsonObject MeetingDocument::toJson() const
{
    QJsonArray segmentList;
    for (const MeetingSegment& segment : segments)
        segmentList.append(segment.toJson());

    // QJsonObject keeps its keys sorted, so the written order does not follow the order of these
    // inserts.
    QJsonObject json;
    json.insert(QStringLiteral("version"), version);
    // Dates pass through isoSecondsText, which drops milliseconds and throws on an invalid date,
    // so an unset startedAt makes the whole write fail.
    json.insert(QStringLiteral("sessionID"), MeetingJson::uuidText(sessionID));
    json.insert(QStringLiteral("startedAt"), MeetingJson::isoSecondsText(startedAt));
    if (finishedAt)
        json.insert(QStringLiteral("finishedAt"), MeetingJson::isoSecondsText(*finishedAt));
    json.insert(QStringLiteral("model"), model);
    json.insert(QStringLiteral("segments"), segmentList);
    json.insert(QStringLiteral("recoveredChunkCount"), recoveredChunkCount);
    json.insert(QStringLiteral("incomplete"), incomplete);
    json.insert(QStringLiteral("notes"), QJsonArray::fromStringList(notes));
    if (recording)
        json.insert(QStringLiteral("recording"), recording->toJson());
    if (recordingEndedAt)
        json.insert(QStringLiteral("recordingEndedAt"), MeetingJson::isoSecondsText(*recordingEndedAt));
    if (transcription)
        json.insert(QStringLiteral("transcription"), transcription->toJson());
    if (audioFiles)
        json.insert(QStringLiteral("audioFiles"), QJsonArray::fromStringList(*audioFiles));
    return json;
}

QByteArray MeetingDocument::fileBytes() const
{
    return MeetingJson::pretty(toJson());
}

MeetingDocument MeetingDocument::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("document"));
    MeetingDocument document;
    document.version = reader.integer(QStringLiteral("version"));
    document.sessionID = reader.uuid(QStringLiteral("sessionID"));
    document.startedAt = reader.isoDate(QStringLiteral("startedAt"));
    document.finishedAt = reader.optionalIsoDate(QStringLiteral("finishedAt"));
    document.model = reader.string(QStringLiteral("model"));
    // Each segment is decoded in array order by MeetingSegment::fromJson, and an error in any one
    // of them aborts the whole document.
    for (const QJsonValue& segment : reader.array(QStringLiteral("segments")))
        document.segments.push_back(MeetingSegment::fromJson(segment));
    document.recoveredChunkCount = reader.integer(QStringLiteral("recoveredChunkCount"));
    document.incomplete = reader.boolean(QStringLiteral("incomplete"));
    document.notes = reader.strings(QStringLiteral("notes"));
    // recording and transcription are decoded only when their keys are present; otherwise they
    // stay empty, as the defaults leave them.
    if (std::optional<QJsonObject> recording = reader.optionalObject(QStringLiteral("recording")))
        document.recording = RecordingMetadata::fromJson(*recording);
    document.recordingEndedAt = reader.optionalIsoDate(QStringLiteral("recordingEndedAt"));
    if (std::optional<QJsonObject> transcription = reader.optionalObject(QStringLiteral("transcription")))
        document.transcription = MeetingTranscriptionInfo::fromJson(*transcription);
    document.audioFiles = reader.optionalStrings(QStringLiteral("audioFiles"));
    return document;
}

MeetingDocument MeetingDocument::fromFile(const QByteArray& bytes)
{
    return fromJson(MeetingJson::parseObject(bytes, QStringLiteral("Transcript.json")));
}
