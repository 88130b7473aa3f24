/*
 * Writes and reads the calendar match record as JSON with snake_case keys, with attendees nested
 * in events and events nested in the match. Optional fields are left out when empty and read back
 * as absent. Each read goes through the meeting JSON reader with a label for the record kind.
 */
#include "LocalMeetingEngine/RecordingCalendarMatch.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"
#include "LocalMeetingEngine/RecordingTimestamp.h"

#include <QJsonArray>

QJsonObject RecordingAttendee::toJson() const
{
    QJsonObject json;
    // An attendee with neither an email nor a name becomes an empty object.
    if (email)
        json.insert(QStringLiteral("email"), *email);
    if (displayName)
        json.insert(QStringLiteral("display_name"), *displayName);
    return json;
}

RecordingAttendee RecordingAttendee::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("attendee"));
    return {reader.optionalString(QStringLiteral("email")), reader.optionalString(QStringLiteral("display_name"))};
}

QJsonObject RecordingCalendarEvent::toJson() const
{
    QJsonArray attendeeList;
    for (const RecordingAttendee& attendee : attendees)
        attendeeList.append(attendee.toJson());
    QJsonObject json;
    json.insert(QStringLiteral("calendar_id"), calendarID);
    json.insert(QStringLiteral("event_id"), eventID);
    json.insert(QStringLiteral("title"), title);
    json.insert(QStringLiteral("attendees"), attendeeList);
    // Event times are stored as the texts they came with; they are not parsed or normalised here.
    json.insert(QStringLiteral("started_at"), startedAt);
    json.insert(QStringLiteral("ended_at"), endedAt);
    // The overlap is checked before it is written, so NaN or infinity throws instead of producing
    // invalid JSON.
    json.insert(QStringLiteral("overlap_seconds"), MeetingJson::finiteNumber(overlapSeconds, QStringLiteral("overlap_seconds")));
    return json;
}

RecordingCalendarEvent RecordingCalendarEvent::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("calendar event"));
    RecordingCalendarEvent event;
    event.calendarID = reader.string(QStringLiteral("calendar_id"));
    event.eventID = reader.string(QStringLiteral("event_id"));
    event.title = reader.string(QStringLiteral("title"));
    // An attendee that fails to read fails the whole event; no partial list is returned.
    for (const QJsonValue& attendee : reader.array(QStringLiteral("attendees")))
        event.attendees.push_back(RecordingAttendee::fromJson(attendee));
    event.startedAt = reader.string(QStringLiteral("started_at"));
    event.endedAt = reader.string(QStringLiteral("ended_at"));
    event.overlapSeconds = reader.number(QStringLiteral("overlap_seconds"));
    return event;
}

// The method is fixed to the time-overlap name and `matchedAt` is formatted from the given time;
// `intervalSource` stays empty for the caller to fill.
RecordingCalendarMatch::RecordingCalendarMatch(QString status, std::vector<RecordingCalendarEvent> events,
                                               const QDateTime& matchedAt)
    : status(std::move(status))
    , matchedAt(RecordingTimestamp::format(matchedAt))
    , method(methodTimeOverlap())
    , events(std::move(events))
{
}

QJsonObject RecordingCalendarMatch::toJson() const
{
    QJsonArray eventList;
    for (const RecordingCalendarEvent& event : events)
        eventList.append(event.toJson());
    QJsonObject json;
    json.insert(QStringLiteral("status"), status);
    json.insert(QStringLiteral("matched_at"), matchedAt);
    json.insert(QStringLiteral("method"), method);
    json.insert(QStringLiteral("events"), eventList);
    // The key is written only when an interval source is set.
    if (intervalSource)
        json.insert(QStringLiteral("interval_source"), *intervalSource);
    return json;
}

RecordingCalendarMatch RecordingCalendarMatch::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("calendar match"));
    RecordingCalendarMatch match;
    match.status = reader.string(QStringLiteral("status"));
    match.matchedAt = reader.string(QStringLiteral("matched_at"));
    // Status, method and interval source are kept as read and are not checked against the known
    // values.
    match.method = reader.string(QStringLiteral("method"));
    for (const QJsonValue& event : reader.array(QStringLiteral("events")))
        match.events.push_back(RecordingCalendarEvent::fromJson(event));
    match.intervalSource = reader.optionalString(QStringLiteral("interval_source"));
    return match;
}
