/*
 * Converts a voice card to and from JSON: toJson always writes the text and writes each timestamp
 * only when it is set, and fromJson reads the same three keys back through an APIReplyReader.
 */
#include "Pelmor_Voice/VoiceCard.h"

#include "Pelmor_Voice/APIReplyReader.h"

QJsonObject VoiceCard::toJson() const
{
    QJsonObject json{{QStringLiteral("text"), text}};
    if (generated_at)
        json.insert(QStringLiteral("generated_at"), *generated_at);
    if (edited_at)
        json.insert(QStringLiteral("edited_at"), *edited_at);
    return json;
}

VoiceCard VoiceCard::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    return VoiceCard{
        reader.string(QStringLiteral("text")),
        reader.optionalString(QStringLiteral("generated_at")),
        reader.optionalString(QStringLiteral("edited_at")),
    };
}
