/*
 * Converts a pending recording to and from the compact JSON of its Session.json file. Uuid and
 * whole-second date texts are written by the shared JSON helpers and read back through a reader
 * labelled with the file name, which throws `RecordCodingError` on bad input.
 */
#include "LocalMeetingEngine/PendingRecording.h"

#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"

QJsonObject PendingRecording::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("sessionID"), MeetingJson::uuidText(sessionID));
    json.insert(QStringLiteral("sessionFolder"), sessionFolder);
    json.insert(QStringLiteral("startedAt"), MeetingJson::isoSecondsText(startedAt));
    json.insert(QStringLiteral("attempts"), attempts);
    return json;
}

QByteArray PendingRecording::fileBytes() const
{
    return MeetingJson::compact(toJson());
}

PendingRecording PendingRecording::fromJson(const QJsonValue& value)
{
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("Session.json"));
    PendingRecording pending;
    pending.sessionID = reader.uuid(QStringLiteral("sessionID"));
    pending.sessionFolder = reader.string(QStringLiteral("sessionFolder"));
    // The name is checked after it is read as a string, so a text of the right type but the wrong
    // shape still fails the whole record.
    if (!MeetingFolders::isSessionFolderName(pending.sessionFolder))
        reader.fail(QStringLiteral("sessionFolder"), QStringLiteral("not a session folder name"));
    pending.startedAt = reader.isoDate(QStringLiteral("startedAt"));
    // No lower bound is applied, so a negative count in the file is kept as read.
    pending.attempts = reader.integer(QStringLiteral("attempts"));
    return pending;
}

PendingRecording PendingRecording::fromFile(const QByteArray& bytes)
{
    return fromJson(MeetingJson::parseObject(bytes, QStringLiteral("Session.json")));
}
