#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One person invited to a calendar event, as the event lists them.
struct CalendarAttendee {
    QString address;             // as written in the event, usually "mailto:…"
    std::optional<QString> name; // the display name, when the event gives one
    bool declined = false;       // the attendee's answer is "declined"

    bool operator==(const CalendarAttendee&) const = default;
};

// One occurrence of a calendar event: a single event, or one instance of a repeating one,
// with its times resolved to instants. The texts are the event's own, unchanged.
struct CalendarOccurrence {
    QString calendarID; // the calendar's identifier in the store
    QString eventID;    // the event's identifier, unique within its calendar
    QDateTime startsAt;
    // Absent when the event gives neither an end nor a duration.
    std::optional<QDateTime> endsAt;
    bool allDay = false;
    bool cancelled = false;
    std::optional<QString> title;
    std::optional<QString> url;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::vector<CalendarAttendee> attendees;

    bool operator==(const CalendarOccurrence&) const = default;
};
