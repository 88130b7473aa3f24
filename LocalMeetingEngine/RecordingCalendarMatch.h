#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// One invitee of a calendar event, as the calendar provider lists it.
struct RecordingAttendee {
    std::optional<QString> email;
    std::optional<QString> displayName;

    QJsonObject toJson() const;
    static RecordingAttendee fromJson(const QJsonValue& value); // throws RecordCodingError

    bool operator==(const RecordingAttendee&) const = default;
};

// One calendar event and how long it overlaps the recording.
struct RecordingCalendarEvent {
    QString calendarID;
    QString eventID;
    QString title;
    std::vector<RecordingAttendee> attendees; // in the provider's order
    QString startedAt;                        // timestamp text
    QString endedAt;                          // timestamp text
    double overlapSeconds = 0;                // set by the matcher

    QJsonObject toJson() const; // throws RecordCodingError for an overlap that is not finite
    static RecordingCalendarEvent fromJson(const QJsonValue& value); // throws RecordCodingError

    bool operator==(const RecordingCalendarEvent&) const = default;
};

// The result of one matching run. A match received from the backend may carry other
// texts in status, method and intervalSource; they are kept unchanged.
struct RecordingCalendarMatch {
    static QString methodTimeOverlap() { return QStringLiteral("time_overlap_v1"); }

    QString status; // "unknown_time", "unmatched", "matched" or "ambiguous"
    QString matchedAt;
    QString method;
    std::optional<QString> intervalSource;
    std::vector<RecordingCalendarEvent> events; // best first

    RecordingCalendarMatch() = default;
    // A match made now: `matchedAt` is the timestamp text of `matchedAt`, method
    // "time_overlap_v1", no interval source.
    RecordingCalendarMatch(QString status, std::vector<RecordingCalendarEvent> events, const QDateTime& matchedAt);

    QJsonObject toJson() const; // throws RecordCodingError
    static RecordingCalendarMatch fromJson(const QJsonValue& value); // throws RecordCodingError

    bool operator==(const RecordingCalendarMatch&) const = default;
};
