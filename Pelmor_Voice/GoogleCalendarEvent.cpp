/*
 * Decodes a Calendar API event into optional members, then turns it into the app's meeting and
 * recording records. usableSpan is the gate both conversions share: each returns nothing unless
 * the event is timed, not cancelled, has an end after its start and was not declined by the user.
 * calendarMeeting also needs a meeting link found in the event's text. recordingEvent needs no
 * link and keeps more attendees.
 */
#include "Pelmor_Voice/GoogleCalendarEvent.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/RecordingTimestamp.h"
#include "Pelmor_Voice/APIReplyReader.h"
#include "Pelmor_Voice/GoogleCalendarJson.h"
#include "Pelmor_Voice/MeetingLink.h"

namespace {

// Compared case-sensitively with responseStatus; an attendee with no status never counts as
// declined.
const QString declined = QStringLiteral("declined");

bool hasDeclined(const GoogleCalendarEvent::Attendee& attendee)
{
    return attendee.responseStatus == declined;
}

GoogleCalendarEvent::Moment momentFrom(const QJsonValue& value, const QString& path)
{
    const APIReplyReader reader = APIReplyReader::of(value, path);
    return {reader.optionalString(QStringLiteral("dateTime")), reader.optionalString(QStringLiteral("date"))};
}

// An absent start or end key gives none; a present one is read under its own path, so errors
// inside it report where it sits.
std::optional<GoogleCalendarEvent::Moment> optionalMoment(const APIReplyReader& reader, const QString& key)
{
    if (const std::optional<QJsonValue> value = reader.present(key))
        return momentFrom(*value, reader.pathOf(key));
    return std::nullopt;
}

GoogleCalendarEvent::Attendee attendeeFrom(const QJsonValue& value, const QString& path)
{
    const APIReplyReader reader = APIReplyReader::of(value, path);
    return {reader.optionalString(QStringLiteral("email")), reader.optionalString(QStringLiteral("displayName")),
            reader.optionalString(QStringLiteral("responseStatus")),
            GoogleCalendarJson::optionalBool(reader, QStringLiteral("self"))};
}

GoogleCalendarEvent::Conference::Entry entryFrom(const QJsonValue& value, const QString& path)
{
    const APIReplyReader reader = APIReplyReader::of(value, path);
    return {reader.optionalString(QStringLiteral("entryPointType")), reader.optionalString(QStringLiteral("uri"))};
}

} // namespace

// Tries MeetingJson's internet date-time parser with its flag off, then on; none when the text is
// missing or neither attempt parses it.
std::optional<QDateTime> GoogleCalendarEvent::parseDateTime(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    if (std::optional<QDateTime> whole = MeetingJson::parseInternetDateTime(*text, false))
        return whole;
    return MeetingJson::parseInternetDateTime(*text, true);
}

std::optional<GoogleCalendarEvent::Span> GoogleCalendarEvent::usableSpan(const QString& accountEmail) const
{
    if (status == QStringLiteral("cancelled"))
        return std::nullopt;
    // A date on either bound makes the event all-day, even if the other bound has a dateTime.
    if ((start && start->date) || (end && end->date))
        return std::nullopt; // all-day
    const std::optional<QDateTime> startsAt = parseDateTime(start ? start->dateTime : std::nullopt);
    const std::optional<QDateTime> endsAt = parseDateTime(end ? end->dateTime : std::nullopt);
    // A bound that is missing or will not parse rejects the event, as does a zero or negative
    // length, e.g. start and end both at 10:00.
    if (!startsAt || !endsAt || *endsAt <= *startsAt)
        return std::nullopt;
    const QString ownAddress = accountEmail.toLower();
    for (const Attendee& attendee : attendees.value_or(QList<Attendee>())) {
        // The user is matched by the self flag or by an e-mail address compared case-insensitively
        // with the account's.
        const bool isUser = attendee.isSelf.value_or(false) || (attendee.email && attendee.email->toLower() == ownAddress);
        // One declined entry for the user rejects the event, even if another entry for the user
        // accepted.
        if (isUser && hasDeclined(attendee))
            return std::nullopt;
    }
    return Span{*startsAt, *endsAt};
}

QString GoogleCalendarEvent::title() const
{
    return summary && !summary->isEmpty() ? *summary : QStringLiteral("Scheduled meeting");
}

std::optional<CalendarMeeting> GoogleCalendarEvent::calendarMeeting(const QString& calendarID,
                                                                    const QString& accountEmail) const
{
    const std::optional<Span> span = usableSpan(accountEmail);
    if (!span)
        return std::nullopt;

    // The event's own link first, then the location, the notes and the conference's video entries.
    QStringList parts;
    for (const std::optional<QString>& part : {hangoutLink, location, description}) {
        if (part)
            parts.append(*part);
    }
    if (conferenceData && conferenceData->entryPoints) {
        for (const Conference::Entry& entry : *conferenceData->entryPoints) {
            // Only video entry points join the search; entries of any other type are skipped.
            if (entry.entryPointType == QStringLiteral("video") && entry.uri)
                parts.append(*entry.uri);
        }
    }
    QString linkText = parts.join(QLatin1Char('\n'));
    // Notes can carry HTML-escaped ampersands, which would otherwise stay inside a link's query;
    // only "&amp;" is unescaped.
    linkText.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // meetingLink picks the link out of the joined text; without one the event is not treated as a
    // meeting.
    const std::optional<QUrl> video = meetingLink(linkText);
    if (!video)
        return std::nullopt;

    QStringList names;
    // Declined attendees are left out; each other attendee is listed by display name, else by
    // e-mail, and one with neither is skipped.
    for (const Attendee& attendee : attendees.value_or(QList<Attendee>())) {
        if (hasDeclined(attendee))
            continue;
        if (attendee.displayName)
            names.append(*attendee.displayName);
        else if (attendee.email)
            names.append(*attendee.email);
    }
    // The id is namespaced by source and calendar, e.g. calendar "work" and event "abc" give
    // "google:work:abc".
    return CalendarMeeting{QStringLiteral("google:") + calendarID + QLatin1Char(':') + id, title(), names,
                           span->start, span->end, *video};
}

std::optional<RecordingCalendarEvent> GoogleCalendarEvent::recordingEvent(const QString& calendarID,
                                                                          const QString& accountEmail) const
{
    const std::optional<Span> span = usableSpan(accountEmail);
    if (!span)
        return std::nullopt;
    RecordingCalendarEvent event;
    event.calendarID = calendarID;
    event.eventID = id;
    event.title = title();
    for (const Attendee& attendee : attendees.value_or(QList<Attendee>())) {
        // Unlike in calendarMeeting, an attendee with neither e-mail nor name is kept, with both
        // fields empty.
        if (!hasDeclined(attendee))
            event.attendees.push_back(RecordingAttendee{attendee.email, attendee.displayName});
    }
    event.startedAt = RecordingTimestamp::format(span->start);
    event.endedAt = RecordingTimestamp::format(span->end);
    event.overlapSeconds = 0;
    return event;
}

GoogleCalendarEvent GoogleCalendarEvent::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    GoogleCalendarEvent event;
    // Only the id is required and a missing one throws; every other member may be absent.
    event.id = reader.string(QStringLiteral("id"));
    event.status = reader.optionalString(QStringLiteral("status"));
    event.summary = reader.optionalString(QStringLiteral("summary"));
    event.start = optionalMoment(reader, QStringLiteral("start"));
    event.end = optionalMoment(reader, QStringLiteral("end"));
    event.hangoutLink = reader.optionalString(QStringLiteral("hangoutLink"));
    // conferenceData is read only when present, and its entryPoints may still be absent, which
    // leaves a Conference without an entries list.
    if (const std::optional<QJsonValue> conference = reader.present(QStringLiteral("conferenceData"))) {
        const APIReplyReader conferenceReader = APIReplyReader::of(*conference, reader.pathOf(QStringLiteral("conferenceData")));
        event.conferenceData = Conference{GoogleCalendarJson::optionalList<Conference::Entry>(
            conferenceReader, QStringLiteral("entryPoints"), entryFrom)};
    }
    event.location = reader.optionalString(QStringLiteral("location"));
    event.description = reader.optionalString(QStringLiteral("description"));
    event.attendees = GoogleCalendarJson::optionalList<Attendee>(reader, QStringLiteral("attendees"), attendeeFrom);
    return event;
}
