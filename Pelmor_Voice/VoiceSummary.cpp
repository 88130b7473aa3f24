/*
 * Converts the voice summary and its map of cards to and from JSON. Reading goes through
 * APIReplyReader, and each nested card or connection is decoded with a record path that has its
 * key appended after a dot, so a decoding error names the member that failed.
 */
#include "Pelmor_Voice/VoiceSummary.h"

#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonArray>

VoiceCards voiceCardsFromJson(const QJsonObject& object, const QString& record)
{
    VoiceCards cards;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        // A null member keeps its kind in the map with no card, so voiceCardsToJson writes it back
        // as null instead of dropping the kind.
        if (value.isNull())
            cards.insert(it.key(), std::nullopt);
        else
            cards.insert(it.key(), VoiceCard::fromJson(value, record + QLatin1Char('.') + it.key()));
    }
    return cards;
}

QJsonObject voiceCardsToJson(const VoiceCards& cards)
{
    QJsonObject json;
    for (auto it = cards.begin(); it != cards.end(); ++it)
        json.insert(it.key(), it.value() ? QJsonValue(it.value()->toJson()) : QJsonValue(QJsonValue::Null));
    return json;
}

QJsonObject VoiceSummary::toJson() const
{
    QJsonObject connectionsJson;
    for (auto it = connections.begin(); it != connections.end(); ++it)
        connectionsJson.insert(it.key(), it.value().toJson());
    QJsonObject json{
        {QStringLiteral("cards"), voiceCardsToJson(cards)},
        {QStringLiteral("connections"), connectionsJson},
    };
    // terms is written only when present, matching optionalStrings on the way in, so a summary
    // without terms round-trips unchanged.
    if (terms)
        json.insert(QStringLiteral("terms"), QJsonArray::fromStringList(*terms));
    return json;
}

VoiceSummary VoiceSummary::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    VoiceSummary summary;
    // reader.pathOf gives the prefix for each nested member, and the connections loop below adds
    // each key after it in the same way.
    summary.cards = voiceCardsFromJson(reader.object(QStringLiteral("cards")), reader.pathOf(QStringLiteral("cards")));
    const QJsonObject connections = reader.object(QStringLiteral("connections"));
    const QString connectionsPath = reader.pathOf(QStringLiteral("connections"));
    for (auto it = connections.begin(); it != connections.end(); ++it)
        summary.connections.insert(it.key(),
                                   Connection::fromJson(it.value(), connectionsPath + QLatin1Char('.') + it.key()));
    summary.terms = reader.optionalStrings(QStringLiteral("terms"));
    return summary;
}
