/*
 * Converts one source's connection state to and from JSON: toJson writes status and adds
 * account_label only when it is set, and fromJson reads the same keys through APIReplyReader,
 * passing the record name along.
 */
#include "Pelmor_Voice/Connection.h"

#include "Pelmor_Voice/APIReplyReader.h"

QJsonObject Connection::toJson() const
{
    QJsonObject json{{QStringLiteral("status"), status}};
    if (account_label)
        json.insert(QStringLiteral("account_label"), *account_label);
    return json;
}

Connection Connection::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    return Connection{
        reader.string(QStringLiteral("status")),
        reader.optionalString(QStringLiteral("account_label")),
    };
}
