/*
 * Decodes one entry of the calendar list from JSON through APIReplyReader and picks the name the
 * entry is shown under.
 */
#include "Pelmor_Voice/GoogleCalendarChoice.h"

#include "Pelmor_Voice/APIReplyReader.h"
#include "Pelmor_Voice/GoogleCalendarJson.h"

QString GoogleCalendarChoice::displayName() const
{
    if (summary && !summary->isEmpty())
        return *summary;
    // An empty summary counts as none, and a missing primary flag counts as false, so such an
    // entry falls back to its id.
    if (primary.value_or(false))
        return QStringLiteral("Primary calendar");
    return id;
}

GoogleCalendarChoice GoogleCalendarChoice::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    GoogleCalendarChoice choice;
    // Only the id is required, and reader.string throws without it; the optional members stay
    // empty when absent.
    choice.id = reader.string(QStringLiteral("id"));
    choice.summary = reader.optionalString(QStringLiteral("summary"));
    choice.primary = GoogleCalendarJson::optionalBool(reader, QStringLiteral("primary"));
    choice.accessRole = reader.optionalString(QStringLiteral("accessRole"));
    choice.deleted = GoogleCalendarJson::optionalBool(reader, QStringLiteral("deleted"));
    return choice;
}
