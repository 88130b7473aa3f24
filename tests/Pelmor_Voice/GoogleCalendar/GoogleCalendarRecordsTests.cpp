// The Calendar API's records, the two event conversions, calendar meetings and the
// video-call link rule.
#include "DictationEngine/DecodingError.h"
#include "Pelmor_Voice/CalendarMeeting.h"
#include "Pelmor_Voice/GoogleCalendarChoice.h"
#include "Pelmor_Voice/GoogleCalendarEvent.h"
#include "Pelmor_Voice/GoogleCalendarPage.h"
#include "Pelmor_Voice/MeetingLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Text that is not valid JSON yields an empty object, which is then passed to `fromJson`.
GoogleCalendarEvent event(const char* json)
{
    return GoogleCalendarEvent::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Converting to UTC makes the expected times directly comparable with the parsed ones, which are
// UTC.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

} // namespace

TEST(GoogleCalendarRecords, ChoicesDecodeStrictlyAndNameThemselves)
{
    const auto choice = [](const char* json) {
        return GoogleCalendarChoice::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    };
    // An empty summary falls back to "Primary calendar" for the primary calendar and to the id
    // otherwise; a missing summary also falls back to the id. A non-empty summary stays exactly as
    // given, spaces included, and unknown keys such as "extra" are ignored.
    EXPECT_EQ(choice(R"({"id":"p","summary":"","primary":true})").displayName(), "Primary calendar");
    EXPECT_EQ(choice(R"({"id":"x@y","summary":""})").displayName(), "x@y");
    EXPECT_EQ(choice(R"({"id":"x@y","primary":false})").displayName(), "x@y");
    EXPECT_EQ(choice(R"({"id":"x","summary":" Team ","primary":true,"extra":1})").displayName(), " Team ");
    EXPECT_EQ(choice(R"({"id":"x","summary":null,"deleted":true})").deleted, true);
    // A missing id, or `primary` as a string, throws DecodingError instead of being defaulted.
    EXPECT_THROW(choice(R"({"summary":"no id"})"), DecodingError);
    EXPECT_THROW(choice(R"({"id":"x","primary":"yes"})"), DecodingError);

    // A page with no items is a page; one bad item fails the whole page.
    const auto empty = GoogleCalendarPage<GoogleCalendarChoice>::fromBody(R"({"nextSyncToken":"s"})");
    // Without an "items" key the page holds no item list at all, rather than an empty one.
    EXPECT_FALSE(empty.items);
    EXPECT_EQ(empty.nextSyncToken, QStringLiteral("s"));
    // One item with a numeric id fails the whole page, and so does a body that is not JSON.
    EXPECT_THROW(GoogleCalendarPage<GoogleCalendarChoice>::fromBody(R"({"items":[{"id":"a"},{"id":3}]})"), DecodingError);
    EXPECT_THROW(GoogleCalendarPage<GoogleCalendarChoice>::fromBody("not json"), DecodingError);
    // The same strict typing reaches nested attendees: `self` given as a string fails the event.
    EXPECT_THROW(GoogleCalendarEvent::fromJson(QJsonDocument::fromJson(R"({"id":"e","attendees":[{"self":"yes"}]})").object()),
                 DecodingError);
}

TEST(GoogleCalendarRecords, DateTimesParseWithWholeOrFractionalSeconds)
{
    // The offset is applied: 10:00 at +02:00 becomes 08:00Z, and milliseconds survive.
    EXPECT_EQ(GoogleCalendarEvent::parseDateTime(QStringLiteral("2024-05-01T10:00:00+02:00")), utc("2024-05-01T08:00:00Z"));
    EXPECT_EQ(GoogleCalendarEvent::parseDateTime(QStringLiteral("2024-05-01T08:00:00.500Z")),
              utc("2024-05-01T08:00:00.500Z"));
    // A space in place of 'T', a date with no time, or no value at all gives no time.
    EXPECT_FALSE(GoogleCalendarEvent::parseDateTime(QStringLiteral("2024-05-01 08:00")));
    EXPECT_FALSE(GoogleCalendarEvent::parseDateTime(QStringLiteral("2024-05-01")));
    EXPECT_FALSE(GoogleCalendarEvent::parseDateTime(std::nullopt));
}

// Each event through both conversions, for account "Ada@Example.com".
TEST(GoogleCalendarRecords, EventsBecomeMeetingsAndRecordingEvents)
{
    struct Case {
        const char* name;
        const char* json;
        const char* videoURL; // nullptr: no meeting
        bool recordingEvent;
    };
    const Case cases[] = {
        {"hangout link", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T10:30:00Z"},"hangoutLink":"https://meet.google.com/abc-defg-hij"})",
         "https://meet.google.com/abc-defg-hij", true},
        {"all-day", R"({"id":"e","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"},"hangoutLink":"https://meet.google.com/abc-defg-hij"})",
         nullptr, false},
        {"all-day end only", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"date":"2024-05-02","dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc"})",
         nullptr, false},
        {"cancelled", R"({"id":"e","status":"cancelled","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc"})",
         nullptr, false},
        {"equal start and end", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T12:00:00+02:00"},"hangoutLink":"https://meet.google.com/abc"})",
         nullptr, false},
        {"one second", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T10:00:01Z"},"hangoutLink":"https://meet.google.com/abc"})",
         "https://meet.google.com/abc", true},
        {"fractional seconds", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00+02:00"},"end":{"dateTime":"2024-05-01T08:00:00.500Z"},"hangoutLink":"https://meet.google.com/abc"})",
         "https://meet.google.com/abc", true},
        {"unparsable", R"({"id":"e","start":{"dateTime":"tomorrow"},"end":{"dateTime":"2024-05-01T10:00:01Z"},"hangoutLink":"https://meet.google.com/abc"})",
         nullptr, false},
        {"no start", R"({"id":"e","end":{"dateTime":"2024-05-01T10:00:01Z"},"hangoutLink":"https://meet.google.com/abc"})",
         nullptr, false},
        {"self declined", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc","attendees":[{"email":"x@y","self":true,"responseStatus":"declined"}]})",
         nullptr, false},
        {"e-mail declined, case only", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc","attendees":[{"email":"ADA@example.COM","responseStatus":"declined"}]})",
         nullptr, false},
        {"self without status, another declined", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc","attendees":[{"email":"ada@example.com"},{"email":"bo@x","responseStatus":"declined"}]})",
         "https://meet.google.com/abc", true},
        {"video entry point only", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"https://zoom.us/j/1"},{"entryPointType":"video","uri":"https://zoom.us/j/2"}]}})",
         "https://zoom.us/j/2", true},
        {"hangout link before the entry point", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/xyz","conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://zoom.us/j/2"}]}})",
         "https://meet.google.com/xyz", true},
        {"location before description", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"location":"Room 4, https://teams.microsoft.com/l/meetup-join/1","description":"or https://zoom.us/j/9"})",
         "https://teams.microsoft.com/l/meetup-join/1", true},
        {"&amp; in the description", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"description":"<a href=\"https://us02web.zoom.us/j/8?pwd=a&amp;uname=b\">join</a>"})",
         "https://us02web.zoom.us/j/8?pwd=a&uname=b", true},
        {"no qualifying link", R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"description":"http://zoom.us/j/1 https://example.com/x https://meet.google.com/"})",
         nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GoogleCalendarEvent parsed = event(c.json);
        const std::optional<CalendarMeeting> meeting = parsed.calendarMeeting("cal", "Ada@Example.com");
        if (c.videoURL) {
            ASSERT_TRUE(meeting);
            EXPECT_EQ(meeting->videoURL.toString(), QString::fromLatin1(c.videoURL));
        } else {
            EXPECT_FALSE(meeting);
        }
        // The recording conversion is checked separately from the meeting one, because they
        // disagree in the no-link case.
        EXPECT_EQ(parsed.recordingEvent("cal", "Ada@Example.com").has_value(), c.recordingEvent);
    }
}

TEST(GoogleCalendarRecords, MeetingAndRecordingFieldsFollowTheEvent)
{
    const GoogleCalendarEvent parsed = event(R"({"id":"ev1","summary":"   ",
        "start":{"dateTime":"2024-05-01T10:00:00+02:00"},"end":{"dateTime":"2024-05-01T09:00:00.250Z"},
        "hangoutLink":"https://meet.google.com/abc-defg-hij",
        "attendees":[{"email":"a@x","displayName":""},{"email":"b@x","responseStatus":"declined"},
                     {"displayName":"Cy"},{},{"email":"d@x","responseStatus":"accepted"}]})");
    // The meeting id joins "google:", the calendar id and the event id with colons.
    const std::optional<CalendarMeeting> meeting = parsed.calendarMeeting("team@group.calendar.google.com", "me@x");
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->id, "google:team@group.calendar.google.com:ev1");
    EXPECT_EQ(meeting->title, "   ") << "a summary of spaces stays";
    // Of the five attendees: a@x appears as "" because its empty display name wins over the
    // e-mail, b@x is dropped for declining, Cy gives its name, the empty entry is dropped, and d@x
    // has only an e-mail.
    EXPECT_EQ(meeting->attendees, (QStringList{"", "Cy", "d@x"}));
    EXPECT_EQ(meeting->startsAt, utc("2024-05-01T08:00:00Z"));
    EXPECT_EQ(meeting->endsAt, utc("2024-05-01T09:00:00.250Z"));
    // The key is the link's host and path plus the start in whole Unix seconds:
    // 2024-05-01T08:00:00Z is 1714521600 + 8 × 3600 = 1714550400.
    EXPECT_EQ(meeting->key(), "meet.google.com/abc-defg-hij:1714550400");

    const std::optional<RecordingCalendarEvent> recording = parsed.recordingEvent("team@group.calendar.google.com", "me@x");
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->calendarID, "team@group.calendar.google.com");
    EXPECT_EQ(recording->eventID, "ev1");
    // Recording times are written in UTC with milliseconds, even when the source had none.
    EXPECT_EQ(recording->startedAt, "2024-05-01T08:00:00.000Z");
    EXPECT_EQ(recording->endedAt, "2024-05-01T09:00:00.250Z");
    EXPECT_EQ(recording->overlapSeconds, 0);
    // The recording keeps four of the five attendees: only declined b@x goes, so index 2 is the
    // empty entry, with neither e-mail nor name.
    ASSERT_EQ(recording->attendees.size(), 4u) << "nobody left out for lack of a name";
    EXPECT_EQ(recording->attendees[0], (RecordingAttendee{QStringLiteral("a@x"), QStringLiteral("")}));
    EXPECT_EQ(recording->attendees[2], (RecordingAttendee{std::nullopt, std::nullopt}));

    // A missing or empty summary becomes "Scheduled meeting" in both conversions, unlike the
    // spaces-only summary above; an empty account e-mail is accepted.
    for (const char* json : {R"({"id":"e","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc"})",
                             R"({"id":"e","summary":"","start":{"dateTime":"2024-05-01T10:00:00Z"},"end":{"dateTime":"2024-05-01T11:00:00Z"},"hangoutLink":"https://meet.google.com/abc"})"}) {
        EXPECT_EQ(event(json).calendarMeeting("c", "")->title, "Scheduled meeting");
        EXPECT_EQ(event(json).recordingEvent("c", "")->title, "Scheduled meeting");
    }
}

TEST(MeetingLink, FirstQualifyingVideoLinkInReadingOrder)
{
    struct Case {
        const char* text;
        const char* link; // nullptr: none
    };
    // Worked cases: a trailing "." is dropped but the fragment is kept; "notzoom.us" is passed
    // over for "zoom.com"; a bare "zoom.us" with no path does not qualify; an "http" or upper-case
    // scheme is refused while the host's case is not checked; a closing parenthesis is trimmed;
    // and a meeting host appearing inside another site's path is not a match.
    const Case cases[] = {
        {"", nullptr},
        {"join https://meet.google.com/abc-defg-hij now", "https://meet.google.com/abc-defg-hij"},
        {"https://us02web.zoom.us/j/123?pwd=x#frag.", "https://us02web.zoom.us/j/123?pwd=x#frag"},
        {"https://notzoom.us/j/1 https://zoom.com/j/2", "https://zoom.com/j/2"},
        {"https://zoom.us/ https://zoom.us https://teams.live.com/meet/9", "https://teams.live.com/meet/9"},
        {"http://meet.google.com/abc", nullptr},
        {"HTTPS://meet.google.com/abc", nullptr},
        {"https://MEET.Google.com/abc", "https://MEET.Google.com/abc"},
        {"(see https://acme.webex.com/meet/ada)", "https://acme.webex.com/meet/ada"},
        {"https://facetime.apple.com/join#v=1&p=x", "https://facetime.apple.com/join#v=1&p=x"},
        {"https://example.com/meet.google.com/abc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QUrl> link = meetingLink(QString::fromLatin1(c.text));
        if (c.link) {
            ASSERT_TRUE(link);
            // Both sides go through QUrl, so the comparison is made on its normalized form.
            EXPECT_EQ(link->toString(), QUrl(QString::fromLatin1(c.link)).toString());
        } else {
            // The streamed message is only built when the expectation fails, and only then does
            // `link` hold a value to dereference.
            EXPECT_FALSE(link) << link->toString().toStdString();
        }
    }
}

// The key lower-cases the host, decodes "%31" to "1" and drops the query; the start is cut to
// whole seconds, so 10:00:00.900Z gives 1714521600 + 36000 = 1714557600.
TEST(CalendarMeeting, TheKeyIgnoresIdTitleQueryAndEnd)
{
    const CalendarMeeting a{"a", "A", {}, utc("2024-05-01T10:00:00.900Z"), utc("2024-05-01T11:00:00Z"),
                            QUrl("https://Zoom.US/j/%31?pwd=1")};
    CalendarMeeting b = a;
    b.id = "b";
    b.title = "B";
    b.endsAt = utc("2024-05-01T12:00:00Z");
    b.videoURL = QUrl("https://zoom.us/j/1?pwd=2");
    EXPECT_EQ(a.key(), "zoom.us/j/1:1714557600");
    EXPECT_EQ(a.key(), b.key());
    // Equality still compares every field, so two meetings can share a key without being equal.
    EXPECT_FALSE(a == b);
    CalendarMeeting before1970 = a;
    before1970.startsAt = utc("1969-12-31T23:59:58.500Z");
    // Before 1970 the seconds are truncated toward zero: 1.5 s before the epoch gives -1, not -2.
    EXPECT_EQ(before1970.key(), "zoom.us/j/1:-1");
}
