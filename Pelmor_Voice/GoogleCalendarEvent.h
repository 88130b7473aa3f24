#pragma once

#include "LocalMeetingEngine/RecordingCalendarMatch.h"
#include "Pelmor_Voice/CalendarMeeting.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One event of a Google calendar, as the Calendar API sends it, and its two conversions
// into the application's meeting records. Strings stay exactly as received.
struct GoogleCalendarEvent {
    struct Moment {
        std::optional<QString> dateTime; // RFC 3339 with an offset
        std::optional<QString> date;     // all-day events carry a date instead
        bool operator==(const Moment&) const = default;
    };
    struct Attendee {
        std::optional<QString> email;
        std::optional<QString> displayName;
        std::optional<QString> responseStatus;
        std::optional<bool> isSelf; // "self": the calendar's own user
        bool operator==(const Attendee&) const = default;
    };
    struct Conference {
        struct Entry {
            std::optional<QString> entryPointType;
            std::optional<QString> uri;
            bool operator==(const Entry&) const = default;
        };
        std::optional<QList<Entry>> entryPoints;
        bool operator==(const Conference&) const = default;
    };

    QString id;
    std::optional<QString> status;
    std::optional<QString> summary;
    std::optional<Moment> start;
    std::optional<Moment> end;
    std::optional<QString> hangoutLink;
    std::optional<Conference> conferenceData;
    std::optional<QString> location;
    std::optional<QString> description;
    std::optional<QList<Attendee>> attendees;

    bool operator==(const GoogleCalendarEvent&) const = default;

    // An upcoming meeting for the suggestions: none for a cancelled, all-day, undated,
    // empty or declined event, and none without a video-call link. The id is
    // "google:<calendar id>:<event id>".
    std::optional<CalendarMeeting> calendarMeeting(const QString& calendarID, const QString& accountEmail) const;
    // The event as a recording's calendar match keeps it; the same events are dropped, but
    // no link is needed. The overlap is left at 0 for the matcher.
    std::optional<RecordingCalendarEvent> recordingEvent(const QString& calendarID, const QString& accountEmail) const;

    // An internet date-time with whole seconds, or failing that with a fraction, and "Z" or
    // a numeric offset; nothing otherwise.
    static std::optional<QDateTime> parseDateTime(const std::optional<QString>& text);

    // Throws `DecodingError` for a missing id or a member of another type.
    static GoogleCalendarEvent fromJson(const QJsonValue& value,
                                        const QString& record = QStringLiteral("GoogleCalendarEvent"));

private:
    struct Span {
        QDateTime start;
        QDateTime end;
    };
    // The start and end of an event that can stand for a meeting the user attends.
    std::optional<Span> usableSpan(const QString& accountEmail) const;
    QString title() const;
};
