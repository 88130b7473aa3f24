#pragma once

#include "LocalMeetingEngine/MeetingAudioSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <optional>

// One finished audio chunk of one source. Its sidecar (the audio file's name with ".json"
// appended) holds this record in compact JSON with dates as reference seconds.
struct MeetingChunk {
    // Times read from a sidecar beyond this (a week) are refused: nothing later sizes
    // buffers or offsets from a value a damaged file made up.
    static constexpr double maximumSeconds = 7 * 86400.0;

    QUuid id;
    MeetingAudioSource source = MeetingAudioSource::microphone;
    double startSeconds = 0;    // first sample on the recording timeline
    double durationSeconds = 0; // length of the audio in the file
    QUrl url;                   // the chunk's audio file
    float rms = 0;              // full scale 1.0
    std::optional<QDateTime> recordedAt; // wall clock of the first buffer
    std::optional<QDateTime> endedAt;    // wall clock of the end of the last buffer

    // Throws RecordCodingError for a number that is not finite or an invalid date.
    QJsonObject toJson() const;
    QByteArray sidecarBytes() const;

    // Throws RecordCodingError for a missing or wrong member, an unknown source, a malformed
    // UUID or URL, a date in another form than seconds, or times outside 0...maximumSeconds.
    static MeetingChunk fromJson(const QJsonValue& value);
    static MeetingChunk fromSidecar(const QByteArray& bytes);
};
