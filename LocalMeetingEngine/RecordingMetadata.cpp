/*
 * Converts recording metadata and the meeting context between their structs, JSON and a fixed text
 * layout. toJson leaves out absent optional members, while provenance entries without a value are
 * written as JSON null. fromJson reads through MeetingJsonReader, which checks the types, and
 * accepts null or string provenance values. fileBytes is the pretty form of toJson. textBlock
 * renders the lines that RecordingMetadataStore later finds and replaces by an exact suffix match,
 * so the layout must stay a function of the record alone.
 */
#include "LocalMeetingEngine/RecordingMetadata.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"

#include <QStringList>

QJsonObject RecordingMeetingContext::toJson() const
{
    // Each absent member is left out rather than written as null, so a context with nothing known
    // becomes {}.
    QJsonObject json;
    if (appName)
        json.insert(QStringLiteral("app_name"), *appName);
    if (bundleID)
        json.insert(QStringLiteral("bundle_id"), *bundleID);
    if (windowTitle)
        json.insert(QStringLiteral("window_title"), *windowTitle);
    return json;
}

RecordingMeetingContext RecordingMeetingContext::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("meeting"));
    // The brace order follows the member order: app name, bundle id, window title.
    return {reader.optionalString(QStringLiteral("app_name")), reader.optionalString(QStringLiteral("bundle_id")),
            reader.optionalString(QStringLiteral("window_title"))};
}

RecordingMetadata::RecordingMetadata(QString recordingID, QString sourceDevice, std::optional<QString> timeZone,
                                     std::optional<RecordingMeetingContext> meeting)
    : recordingID(std::move(recordingID))
    , sourceDevice(std::move(sourceDevice))
    , timeZone(std::move(timeZone))
    , meeting(std::move(meeting))
{
    // Three keys, all "unknown", so a new record's provenance line reads "duration=unknown;
    // end=unknown; start=unknown".
    timestampProvenance = {{QStringLiteral("start"), provenanceUnknown()},
                           {QStringLiteral("end"), provenanceUnknown()},
                           {QStringLiteral("duration"), provenanceUnknown()}};
}

QString RecordingMetadata::textBlock() const
{
    const QString unknown = QStringLiteral("unknown");
    QStringList lines;
    // The two empty entries make the joined block start with two line feeds before the marker.
    lines << QString() << QString() << QStringLiteral("--- Recording metadata ---");
    lines << QStringLiteral("Source device: ") + sourceDevice;
    lines << QStringLiteral("Start: ") + recordedAt.value_or(unknown);
    lines << QStringLiteral("End: ") + endedAt.value_or(unknown);
    lines << QStringLiteral("Time zone: %1 (start UTC offset minutes: %2)")
                 .arg(timeZone.value_or(unknown),
                      utcOffsetMinutes ? QString::number(*utcOffsetMinutes) : unknown);
    // Three decimals, e.g. 12.5 seconds shows as "12.500".
    lines << QStringLiteral("Audio duration seconds: ")
            + (durationSeconds ? QString::asprintf("%.3f", *durationSeconds) : unknown);
    if (meeting) {
        // The bundle identifier is stored in JSON but not shown here.
        lines << QStringLiteral("Meeting app: ") + meeting->appName.value_or(unknown);
        lines << QStringLiteral("Meeting window: ") + meeting->windowTitle.value_or(unknown);
    }

    QStringList provenance;
    // QMap iterates in key order, so entries appear sorted by key whatever order they were
    // inserted in.
    for (auto entry = timestampProvenance.cbegin(); entry != timestampProvenance.cend(); ++entry)
        provenance << entry.key() + QLatin1Char('=') + entry.value().value_or(unknown);
    lines << QStringLiteral("Timestamp provenance: ") + provenance.join(QStringLiteral("; "));

    const QString pending = QStringLiteral("pending");
    // Without a match both placeholders read "pending": "Calendar: pending (pending; attendees are
    // ...)".
    lines << QStringLiteral("Calendar: %1 (%2; attendees are invitees, not verified speakers)")
                 .arg(calendarMatch ? calendarMatch->status : pending,
                      calendarMatch ? calendarMatch->intervalSource.value_or(pending) : pending);
    if (calendarMatch) {
        for (const RecordingCalendarEvent& event : calendarMatch->events) {
            QStringList invitees;
            for (const RecordingAttendee& attendee : event.attendees) {
                // A display name is preferred over an email; an attendee with neither is left out
                // of the list.
                if (attendee.displayName)
                    invitees << *attendee.displayName;
                else if (attendee.email)
                    invitees << *attendee.email;
            }
            // Start and end are the event's timestamp texts as stored, joined by an en dash.
            lines << event.startedAt + QStringLiteral(" \u2013 ") + event.endedAt + QStringLiteral(": ") + event.title
                    + QStringLiteral("; invitees: ") + invitees.join(QStringLiteral(", "));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QJsonObject RecordingMetadata::toJson() const
{
    QJsonObject provenance;
    // Null values stay in the JSON as null instead of being dropped, so each key survives a round
    // trip.
    for (auto entry = timestampProvenance.cbegin(); entry != timestampProvenance.cend(); ++entry)
        provenance.insert(entry.key(), entry.value() ? QJsonValue(*entry.value()) : QJsonValue(QJsonValue::Null));

    QJsonObject json;
    json.insert(QStringLiteral("version"), version);
    json.insert(QStringLiteral("recording_id"), recordingID);
    json.insert(QStringLiteral("source_device"), sourceDevice);
    if (recordedAt)
        json.insert(QStringLiteral("recorded_at"), *recordedAt);
    if (endedAt)
        json.insert(QStringLiteral("ended_at"), *endedAt);
    if (timeZone)
        json.insert(QStringLiteral("time_zone"), *timeZone);
    if (utcOffsetMinutes)
        json.insert(QStringLiteral("utc_offset_minutes"), *utcOffsetMinutes);
    if (endedUTCOffsetMinutes)
        json.insert(QStringLiteral("ended_utc_offset_minutes"), *endedUTCOffsetMinutes);
    // Passes through MeetingJson::finiteNumber; the header documents a throw for a number that is
    // not finite, which fileBytes meets before anything is written.
    if (durationSeconds)
        json.insert(QStringLiteral("duration_seconds"),
                    MeetingJson::finiteNumber(*durationSeconds, QStringLiteral("duration_seconds")));
    if (elapsedSeconds)
        json.insert(QStringLiteral("elapsed_seconds"),
                    MeetingJson::finiteNumber(*elapsedSeconds, QStringLiteral("elapsed_seconds")));
    json.insert(QStringLiteral("timestamp_provenance"), provenance);
    if (meeting)
        json.insert(QStringLiteral("meeting"), meeting->toJson());
    if (calendarMatch)
        json.insert(QStringLiteral("calendar_match"), calendarMatch->toJson());
    return json;
}

QByteArray RecordingMetadata::fileBytes() const
{
    return MeetingJson::pretty(toJson());
}

RecordingMetadata RecordingMetadata::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("recording"));
    // Starts from the default constructor, so the provenance map holds only keys found in the
    // file, not the three "unknown" defaults.
    RecordingMetadata metadata;
    // version, recording_id and source_device are read as required members; the rest are optional.
    metadata.version = reader.integer(QStringLiteral("version"));
    metadata.recordingID = reader.string(QStringLiteral("recording_id"));
    metadata.sourceDevice = reader.string(QStringLiteral("source_device"));
    metadata.recordedAt = reader.optionalString(QStringLiteral("recorded_at"));
    metadata.endedAt = reader.optionalString(QStringLiteral("ended_at"));
    metadata.timeZone = reader.optionalString(QStringLiteral("time_zone"));
    metadata.utcOffsetMinutes = reader.optionalInteger(QStringLiteral("utc_offset_minutes"));
    metadata.endedUTCOffsetMinutes = reader.optionalInteger(QStringLiteral("ended_utc_offset_minutes"));
    metadata.durationSeconds = reader.optionalNumber(QStringLiteral("duration_seconds"));
    metadata.elapsedSeconds = reader.optionalNumber(QStringLiteral("elapsed_seconds"));

    // Each provenance value must be null or a string; a number, array or object is reported
    // through reader.fail.
    const QJsonObject provenance = reader.object(QStringLiteral("timestamp_provenance"));
    for (auto entry = provenance.begin(); entry != provenance.end(); ++entry) {
        if (entry.value().isNull())
            metadata.timestampProvenance.insert(entry.key(), std::nullopt);
        else if (entry.value().isString())
            metadata.timestampProvenance.insert(entry.key(), entry.value().toString());
        else
            reader.fail(QStringLiteral("timestamp_provenance"), QStringLiteral("values must be strings or null"));
    }

    // Meeting and calendar match are decoded only when present as objects.
    if (std::optional<QJsonObject> meeting = reader.optionalObject(QStringLiteral("meeting")))
        metadata.meeting = RecordingMeetingContext::fromJson(*meeting);
    if (std::optional<QJsonObject> match = reader.optionalObject(QStringLiteral("calendar_match")))
        metadata.calendarMatch = RecordingCalendarMatch::fromJson(*match);
    return metadata;
}

RecordingMetadata RecordingMetadata::fromFile(const QByteArray& bytes)
{
    // parseObject turns the bytes into a JSON object before fromJson checks the members.
    return fromJson(MeetingJson::parseObject(bytes, QStringLiteral("recording metadata")));
}
