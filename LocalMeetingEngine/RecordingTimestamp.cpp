/*
 * Writes dates as UTC text with milliseconds and reads them back through
 * MeetingJson::parseInternetDateTime.
 */
#include "LocalMeetingEngine/RecordingTimestamp.h"

#include "LocalMeetingEngine/MeetingJson.h"

QString RecordingTimestamp::format(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    // Converted to UTC first, so 07:06:07 at +02:00 is written with 05:06:07.000Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

std::optional<QDateTime> RecordingTimestamp::parse(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return MeetingJson::parseInternetDateTime(*text, true);
}
