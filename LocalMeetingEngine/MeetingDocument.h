#pragma once

#include "LocalMeetingEngine/MeetingSegment.h"
#include "LocalMeetingEngine/MeetingTranscriptionInfo.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

// The transcript document of one recording, the file "Transcript.json": pretty-printed,
// keys sorted, dates as whole-second ISO 8601 texts in UTC.
struct MeetingDocument {
    static constexpr qint64 currentVersion = 3;

    qint64 version = currentVersion;
    QUuid sessionID;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt; // transcript completed or recording parked
    QString model;                       // speech model of `segments`; empty until transcribed
    std::vector<MeetingSegment> segments;
    qint64 recoveredChunkCount = 0; // chunk files parked in "Recovery Audio"
    bool incomplete = true;
    QStringList notes;
    std::optional<RecordingMetadata> recording;
    std::optional<QDateTime> recordingEndedAt;
    std::optional<MeetingTranscriptionInfo> transcription;
    std::optional<QStringList> audioFiles; // kept compressed audio in "Audio"

    // Throws RecordCodingError for a number that is not finite or an invalid date.
    QJsonObject toJson() const;
    QByteArray fileBytes() const;
    // Throws RecordCodingError; dates must be whole-second ISO 8601 texts.
    static MeetingDocument fromJson(const QJsonValue& value);
    static MeetingDocument fromFile(const QByteArray& bytes);
};
