#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

// The JSON conventions of the meeting engine's files.
//
// Writers sort keys and write "/" inside strings escaped ("\/"), which every reader accepts
// and which the files have always had. Dates take one of three forms, each fixed per file:
// whole-second ISO 8601 texts ("Transcript.json", "Session.json"), reference seconds
// (chunk sidecars, see Platform/Json.h) and millisecond timestamp texts (recording metadata,
// see RecordingTimestamp.h).
class MeetingJson {
public:
    MeetingJson() = delete;

    // Pretty-printed (one member per line) and compact forms, keys sorted at every level.
    static QByteArray pretty(const QJsonObject& object);
    static QByteArray compact(const QJsonObject& object);

    // Parses a whole file as one JSON object; throws RecordCodingError naming `what`.
    static QJsonObject parseObject(const QByteArray& bytes, const QString& what);

    // "2024-05-01T07:30:00Z": UTC, whole seconds (a fraction is dropped). Throws
    // RecordCodingError for an invalid date.
    static QString isoSecondsText(const QDateTime& date);
    // Reads that form; a numeric offset ("+09:00") is accepted in place of Z, a fraction is not.
    static std::optional<QDateTime> parseIsoSeconds(const QString& text);
    // An internet date-time with an optional fraction of seconds (kept to the millisecond).
    // Only moments in the UTC years 1 to 9999 are accepted: what isoSecondsText() can write.
    static std::optional<QDateTime> parseInternetDateTime(const QString& text, bool allowFraction);

    // 36 upper-case hexadecimal characters with hyphens.
    static QString uuidText(const QUuid& id);
    // The 8-4-4-4-12 form in either case; nothing for anything else (braces included).
    static std::optional<QUuid> parseUuid(const QString& text);

    // A number for encoding; throws RecordCodingError naming `key` when it is not finite.
    static QJsonValue finiteNumber(double value, const QString& key);
    // A 32-bit float in its own shortest decimal form (0.1f is written 0.1).
    static QJsonValue finiteNumber(float value, const QString& key);
};
