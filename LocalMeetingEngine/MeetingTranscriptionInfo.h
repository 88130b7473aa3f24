#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Facts about a finished transcription, kept in the document.
struct MeetingTranscriptionInfo {
    QString speechModel;
    std::optional<QString> speakerModel; // absent when no voices were separated
    QStringList languages;               // primary subtags, lower case
    double audioSeconds = 0;             // length of the longest source track
    double processingSeconds = 0;        // wall-clock time the transcription took
    qint64 speakerCount = 0;

    QJsonObject toJson() const; // throws RecordCodingError for a time that is not finite
    static MeetingTranscriptionInfo fromJson(const QJsonValue& value); // throws RecordCodingError

    bool operator==(const MeetingTranscriptionInfo&) const = default;
};
