#pragma once

#include "LocalMeetingEngine/RecordingCalendarMatch.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// The meeting application a recording was made in, as meeting detection saw it at the start.
struct RecordingMeetingContext {
    std::optional<QString> appName;
    std::optional<QString> bundleID; // the application identifier (desktop-file id, WM_CLASS or executable)
    std::optional<QString> windowTitle;

    QJsonObject toJson() const;
    static RecordingMeetingContext fromJson(const QJsonValue& value); // throws RecordCodingError

    bool operator==(const RecordingMeetingContext&) const = default;
};

// Where and when a recording was made. Lives in three places with one JSON form:
// "RecordingMetadata.json", the `recording` member of "Transcript.json", and the block
// at the end of "Transcript.txt" (`textBlock`).
struct RecordingMetadata {
    // The keys and values of `timestampProvenance` this program writes.
    static QString provenanceUnknown() { return QStringLiteral("unknown"); }
    static QString provenanceAudioSampleClock() { return QStringLiteral("audio_sample_clock"); }
    static QString provenanceLongestSourceAudio() { return QStringLiteral("longest_source_audio_samples"); }
    // "mac" is the value the files and the backend use for a recording made on this
    // computer; it is a format value, not wording, so it stays.
    static QString sourceDeviceComputer() { return QStringLiteral("mac"); }
    static QString sourceDeviceImportedFile() { return QStringLiteral("imported_file"); }

    qint64 version = 1;
    QString recordingID;
    QString sourceDevice;
    std::optional<QString> recordedAt; // timestamp texts, kept as received
    std::optional<QString> endedAt;
    std::optional<QString> timeZone; // IANA identifier
    std::optional<qint64> utcOffsetMinutes;
    std::optional<qint64> endedUTCOffsetMinutes;
    std::optional<double> durationSeconds; // seconds of audio
    std::optional<double> elapsedSeconds;  // wall-clock seconds from start to end
    QMap<QString, std::optional<QString>> timestampProvenance; // "start", "end", "duration"
    std::optional<RecordingMeetingContext> meeting;
    std::optional<RecordingCalendarMatch> calendarMatch;

    RecordingMetadata() = default;
    // A new record: version 1, provenance "unknown" for start, end and duration, no times.
    RecordingMetadata(QString recordingID, QString sourceDevice, std::optional<QString> timeZone,
                      std::optional<RecordingMeetingContext> meeting);

    // The block appended to "Transcript.txt": two empty lines, the marker line and the
    // metadata, without a trailing line feed. A function of the record alone.
    QString textBlock() const;

    QJsonObject toJson() const; // throws RecordCodingError for a number that is not finite
    // Pretty-printed with sorted keys, as "RecordingMetadata.json" holds it.
    QByteArray fileBytes() const;
    static RecordingMetadata fromJson(const QJsonValue& value); // throws RecordCodingError
    static RecordingMetadata fromFile(const QByteArray& bytes);  // throws RecordCodingError

    bool operator==(const RecordingMetadata&) const = default;
};
