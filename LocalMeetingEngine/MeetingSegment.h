#pragma once

#include "LocalMeetingEngine/MeetingAudioSource.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// One line of a transcript, as kept in "Transcript.json".
struct MeetingSegment {
    QString id; // unique within its document
    MeetingAudioSource source = MeetingAudioSource::microphone;
    double startSeconds = 0; // from the start of the recording
    double endSeconds = 0;
    QString text;
    std::optional<QString> speaker;

    // `speaker`, or the source's default label ("You", "Meeting audio").
    QString displaySpeaker() const;

    // Throws RecordCodingError for a time that is not finite.
    QJsonObject toJson() const;
    // Throws RecordCodingError for a missing or wrong member or an unknown source.
    static MeetingSegment fromJson(const QJsonValue& value);

    bool operator==(const MeetingSegment&) const = default;
};
