/*
 * Tests the recording metadata record and its timestamp text in both directions: toJson/fromJson,
 * fileBytes/fromFile and the human-readable textBlock. The helpers build UTC dates from ISO text
 * and calendar events whose calendar, id, times and final integer are fixed, so only title and
 * attendees vary. The first tests cover what a new record writes, that every member survives a
 * file round trip byte for byte, and which inputs read as absent and which throw
 * RecordCodingError. The later tests pin the timestamp format and parser, then the exact text
 * block for a new and a matched recording.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/RecordCodingError.h"
#include "LocalMeetingEngine/RecordingMetadata.h"
#include "LocalMeetingEngine/RecordingTimestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Parses ISO text with optional milliseconds and converts it to UTC, so comparisons with parsed or
// formatted values are between UTC dates.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// Every event shares calendar "primary", id "evt/1" and start and end one hour apart, so two
// events in one match print the same times.
RecordingCalendarEvent event(const char* title, std::vector<RecordingAttendee> attendees = {})
{
    return {QStringLiteral("primary"), QStringLiteral("evt/1"), QString::fromUtf8(title), std::move(attendees),
            QStringLiteral("2025-03-04T05:00:00.000Z"), QStringLiteral("2025-03-04T06:00:00.000Z"), 1800};
}

} // namespace

// A record made with only an id and a device, with no time zone and no meeting, writes exactly
// four keys. Provenance defaults to "unknown" for start, end and duration.
TEST(RecordingMetadata, NewRecordHasOnlyItsRequiredMembers)
{
    const RecordingMetadata metadata(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("mac"),
                                     std::nullopt, std::nullopt);
    const QJsonObject json = metadata.toJson();
    // QJsonObject::keys returns keys sorted, so this list is in alphabetical order, not insertion
    // order.
    EXPECT_EQ(json.keys(), (QStringList{"recording_id", "source_device", "timestamp_provenance", "version"}));
    EXPECT_EQ(json.value(QStringLiteral("version")).toInteger(), 1);
    EXPECT_EQ(json.value(QStringLiteral("timestamp_provenance")).toObject(),
              (QJsonObject{{"start", "unknown"}, {"end", "unknown"}, {"duration", "unknown"}}));
    // Reading the minimal form back must give an equal record, so the defaults survive the trip.
    EXPECT_EQ(RecordingMetadata::fromJson(json), metadata);
}

// Sets every optional member, including a negative end offset (-210 minutes is minus three and a
// half hours) and a fractional duration, then checks the bytes and that reading them back loses
// nothing.
TEST(RecordingMetadata, EveryMemberRoundTripsThroughTheFileForm)
{
    RecordingMetadata metadata(QStringLiteral("id"), QStringLiteral("mac"), QStringLiteral("Asia/Seoul"),
                               RecordingMeetingContext{QStringLiteral("Zoom"), QStringLiteral("us.zoom.Zoom"), std::nullopt});
    metadata.recordedAt = QStringLiteral("2025-03-04T05:06:07.089Z");
    metadata.endedAt = QStringLiteral("2025-03-04T06:06:07.089Z");
    metadata.utcOffsetMinutes = 540;
    metadata.endedUTCOffsetMinutes = -210;
    metadata.durationSeconds = 3599.5;
    metadata.elapsedSeconds = 3600;
    // Replaces the default "unknown" under "end" with an absent value, which the file must keep as
    // JSON null rather than drop.
    metadata.timestampProvenance.insert(QStringLiteral("end"), std::nullopt);
    // One attendee has only an email and one only a name. The interval source is left unset, so no
    // "interval_source" key may appear.
    RecordingCalendarMatch match(QStringLiteral("matched"),
                                 {event("Stand-up", {{QStringLiteral("a@x.org"), std::nullopt}, {std::nullopt, QStringLiteral("Bo")}})},
                                 utc("2025-03-04T07:00:00.5Z"));
    metadata.calendarMatch = match;

    const QByteArray bytes = metadata.fileBytes();
    EXPECT_TRUE(bytes.contains("\"end\": null")) << "an absent provenance value is written as null";
    // The file form writes the slash in the event id escaped as "\/".
    EXPECT_TRUE(bytes.contains(R"("evt\/1")"));
    EXPECT_TRUE(bytes.contains(R"("matched_at": "2025-03-04T07:00:00.500Z")"));
    EXPECT_FALSE(bytes.contains("window_title"));
    EXPECT_FALSE(bytes.contains("interval_source"));
    // The file lists members in alphabetical order, so "calendar_match" comes before "version".
    EXPECT_LT(bytes.indexOf("\"calendar_match\""), bytes.indexOf("\"version\""));

    const RecordingMetadata read = RecordingMetadata::fromFile(bytes);
    EXPECT_EQ(read, metadata);
    // Writing the record that was read gives identical bytes, so the file form is deterministic.
    EXPECT_EQ(read.fileBytes(), bytes);
}

TEST(RecordingMetadata, NullAndMissingReadAsAbsentButWrongKindsFail)
{
    QJsonObject json = RecordingMetadata(QStringLiteral("id"), QStringLiteral("mac"), std::nullopt, std::nullopt).toJson();
    // A null member reads as absent, the same as a missing one.
    json.insert(QStringLiteral("recorded_at"), QJsonValue::Null);
    // Unknown members are ignored on read and not written back.
    json.insert(QStringLiteral("unknown_member"), 5);
    json.insert(QStringLiteral("version"), 7); // any integer reads
    const RecordingMetadata read = RecordingMetadata::fromJson(json);
    EXPECT_FALSE(read.recordedAt);
    EXPECT_EQ(read.version, 7);
    EXPECT_FALSE(read.toJson().contains(QStringLiteral("unknown_member")));

    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject changed = json;
        changed.insert(QString::fromLatin1(key), value);
        return changed;
    };
    // Each failing entry breaks one rule: required provenance missing, an event without attendees,
    // a provenance value that is a number, a non-integer offset, a timestamp that is a number, and
    // a meeting given as a string instead of an object.
    QJsonObject withoutProvenance = json;
    withoutProvenance.remove(QStringLiteral("timestamp_provenance"));
    // An event with its attendees key removed must fail inside a match, while an empty attendees
    // array is accepted below.
    QJsonObject eventJson = event("x").toJson();
    eventJson.remove(QStringLiteral("attendees"));
    const QJsonObject matchWithoutAttendees{
        {"status", "matched"}, {"matched_at", "t"}, {"method", "m"}, {"events", QJsonArray{eventJson}}};
    const QJsonObject failing[] = {
        withoutProvenance,
        with("calendar_match", matchWithoutAttendees),
        with("timestamp_provenance", QJsonObject{{"start", 3}}),
        with("utc_offset_minutes", 5.5),
        with("recorded_at", 12),
        with("meeting", QStringLiteral("Zoom")),
    };
    // On failure, the message prints the JSON that was wrongly accepted.
    for (const QJsonObject& bad : failing)
        EXPECT_THROW(RecordingMetadata::fromJson(bad), RecordCodingError) << QJsonDocument(bad).toJson().constData();

    eventJson.insert(QStringLiteral("attendees"), QJsonArray());
    EXPECT_TRUE(RecordingCalendarEvent::fromJson(eventJson).attendees.empty());

    // A match without an interval source reads as absent and is written back without it.
    const QJsonObject matchJson{{"status", "unmatched"}, {"matched_at", "t"}, {"method", "m"}, {"events", QJsonArray()}};
    const RecordingCalendarMatch match = RecordingCalendarMatch::fromJson(matchJson);
    EXPECT_FALSE(match.intervalSource);
    // Equality with the input also shows that no null interval_source key is added on write.
    EXPECT_EQ(match.toJson(), matchJson);
}

TEST(RecordingTimestamp, FormatsUtcWithThreeFractionDigits)
{
    EXPECT_EQ(RecordingTimestamp::format(utc("2025-03-04T05:06:07.089Z")), QStringLiteral("2025-03-04T05:06:07.089Z"));
    // 0.0004 s past a whole second is below a millisecond.
    const QDateTime whole = utc("2025-03-04T05:06:07Z");
    // 0.0004 * 1000 is 0.4, which the qint64 cast truncates to 0, so no millisecond is added and
    // the text ends ".000Z".
    EXPECT_EQ(RecordingTimestamp::format(whole.addMSecs(qint64(0.0004 * 1000))), QStringLiteral("2025-03-04T05:06:07.000Z"));
    // Whatever zone the date is expressed in, the text is UTC with Z.
    const QDateTime seoul(QDate(2025, 3, 4), QTime(14, 6, 7, 89), QTimeZone("Asia/Seoul"));
    EXPECT_EQ(RecordingTimestamp::format(seoul), QStringLiteral("2025-03-04T05:06:07.089Z"));
}

// Z or a numeric offset is required. A fraction is optional, and digits past milliseconds are cut,
// so ".089123" gives 89 ms. A space separator, no zone, empty text or words give nullopt.
TEST(RecordingTimestamp, ParsesTheAcceptedForms)
{
    const QDateTime instant = utc("2025-03-04T05:06:07Z");
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // The -03:30 case: 01:36:07 plus three and a half hours is 05:06:07 UTC.
    const Case cases[] = {
        {"2025-03-04T05:06:07.000Z", instant},
        {"2025-03-04T05:06:07Z", instant},
        {"2025-03-04T14:06:07+09:00", instant},
        {"2025-03-04T01:36:07.000-03:30", instant},
        {"2025-03-04T05:06:07.089123Z", instant.addMSecs(89)},
        {"2025-03-04 05:06:07", std::nullopt},
        {"2025-03-04T05:06:07", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RecordingTimestamp::parse(QString::fromLatin1(c.text)), c.expected);
    }
    // An absent input parses to an absent date.
    EXPECT_FALSE(RecordingTimestamp::parse(std::nullopt));

    // The last millisecond of a year survives format then parse unchanged.
    const QDateTime date = utc("2031-12-31T23:59:59.999Z");
    EXPECT_EQ(RecordingTimestamp::parse(RecordingTimestamp::format(date)), date);
}

// The block starts with two newlines. A known time zone with an unknown offset prints both, there
// are no meeting lines without a meeting context, and without a match the calendar reads "pending"
// with a "pending" interval source.
TEST(RecordingMetadata, TextBlockOfANewRecord)
{
    const RecordingMetadata metadata(QStringLiteral("id"), QStringLiteral("mac"), QStringLiteral("Asia/Seoul"), std::nullopt);
    EXPECT_EQ(metadata.textBlock(), QStringLiteral("\n\n--- Recording metadata ---\n"
                                                   "Source device: mac\n"
                                                   "Start: unknown\n"
                                                   "End: unknown\n"
                                                   "Time zone: Asia/Seoul (start UTC offset minutes: unknown)\n"
                                                   "Audio duration seconds: unknown\n"
                                                   "Timestamp provenance: duration=unknown; end=unknown; start=unknown\n"
                                                   "Calendar: pending (pending; attendees are invitees, not verified speakers)"));
}

// Provenance prints sorted by key with absent values as "unknown". A duration of 12.3456 prints
// rounded to 12.346. An unset window prints "unknown". An invitee prints by name, else by email,
// and one with neither is skipped. An event without attendees ends in "invitees: " with nothing
// after it.
TEST(RecordingMetadata, TextBlockOfAMatchedRecording)
{
    RecordingMetadata metadata(QStringLiteral("id"), QStringLiteral("mac"), std::nullopt,
                               RecordingMeetingContext{QStringLiteral("Zoom"), std::nullopt, std::nullopt});
    metadata.recordedAt = QStringLiteral("2025-03-04T05:06:07.089Z");
    metadata.utcOffsetMinutes = -210;
    metadata.durationSeconds = 12.3456;
    // Assigning a whole map removes the default end and duration keys, so only "b" and "start"
    // print.
    metadata.timestampProvenance = {{QStringLiteral("start"), QStringLiteral("legacy_x")}, {QStringLiteral("b"), std::nullopt}};
    RecordingCalendarMatch match(QStringLiteral("ambiguous"),
                                 {event("Plan", {{QStringLiteral("a@x.org"), QStringLiteral("Ann")},
                                                 {QStringLiteral("b@x.org"), std::nullopt},
                                                 {std::nullopt, std::nullopt}}),
                                  event("Empty")},
                                 utc("2025-03-04T07:00:00Z"));
    match.intervalSource = QStringLiteral("capture_timestamps");
    metadata.calendarMatch = match;

    EXPECT_EQ(metadata.textBlock(),
              QStringLiteral("\n\n--- Recording metadata ---\n"
                             "Source device: mac\n"
                             "Start: 2025-03-04T05:06:07.089Z\n"
                             "End: unknown\n"
                             "Time zone: unknown (start UTC offset minutes: -210)\n"
                             "Audio duration seconds: 12.346\n"
                             "Meeting app: Zoom\n"
                             "Meeting window: unknown\n"
                             "Timestamp provenance: b=unknown; start=legacy_x\n"
                             "Calendar: ambiguous (capture_timestamps; attendees are invitees, not verified speakers)\n"
                             "2025-03-04T05:00:00.000Z \u2013 2025-03-04T06:00:00.000Z: Plan; invitees: Ann, b@x.org\n"
                             "2025-03-04T05:00:00.000Z \u2013 2025-03-04T06:00:00.000Z: Empty; invitees: "));

    // With no events no event lines follow. Cleared provenance leaves nothing after the colon, and
    // an unset interval source prints "pending".
    metadata.calendarMatch = RecordingCalendarMatch(QStringLiteral("unknown_time"), {}, utc("2025-03-04T07:00:00Z"));
    metadata.timestampProvenance.clear();
    // Splitting on newlines lets the last two lines be checked without repeating the whole block.
    const QStringList lines = metadata.textBlock().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("Timestamp provenance: "));
    EXPECT_EQ(lines.last(),
              QStringLiteral("Calendar: unknown_time (pending; attendees are invitees, not verified speakers)"));
}
