/*
 * Converts the facts about a finished transcription to and from the JSON object kept in the
 * meeting document. toJson writes each field under its own key and fromJson reads the same keys
 * back through MeetingJsonReader, so a key renamed on one side must be renamed on the other for a
 * document to round-trip.
 */
#include "LocalMeetingEngine/MeetingTranscriptionInfo.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingJsonReader.h"

#include <QJsonArray>

QJsonObject MeetingTranscriptionInfo::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("speechModel"), speechModel);
    if (speakerModel)
        json.insert(QStringLiteral("speakerModel"), *speakerModel);
    json.insert(QStringLiteral("languages"), QJsonArray::fromStringList(languages));
    // The key name goes along with the value so that a time that is not finite fails with an error
    // naming the field.
    json.insert(QStringLiteral("audioSeconds"), MeetingJson::finiteNumber(audioSeconds, QStringLiteral("audioSeconds")));
    json.insert(QStringLiteral("processingSeconds"),
                MeetingJson::finiteNumber(processingSeconds, QStringLiteral("processingSeconds")));
    json.insert(QStringLiteral("speakerCount"), speakerCount);
    return json;
}

MeetingTranscriptionInfo MeetingTranscriptionInfo::fromJson(const QJsonValue& value)
{
    // Every read below goes through this reader, so a missing or mistyped field throws instead of
    // leaving a default.
    const MeetingJsonReader reader = MeetingJsonReader::of(value, QStringLiteral("transcription"));
    MeetingTranscriptionInfo info;
    info.speechModel = reader.string(QStringLiteral("speechModel"));
    info.speakerModel = reader.optionalString(QStringLiteral("speakerModel"));
    info.languages = reader.strings(QStringLiteral("languages"));
    info.audioSeconds = reader.number(QStringLiteral("audioSeconds"));
    info.processingSeconds = reader.number(QStringLiteral("processingSeconds"));
    info.speakerCount = reader.integer(QStringLiteral("speakerCount"));
    return info;
}
