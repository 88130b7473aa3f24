/*
 * Reads an optional boolean member: absent or null gives nothing, and any value of another type
 * fails the record.
 */
#include "Pelmor_Voice/GoogleCalendarJson.h"

std::optional<bool> GoogleCalendarJson::optionalBool(const APIReplyReader& reader, const QString& key)
{
    const std::optional<QJsonValue> value = reader.present(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        reader.fail(key, QStringLiteral("is not a boolean"));
    return value->toBool();
}
