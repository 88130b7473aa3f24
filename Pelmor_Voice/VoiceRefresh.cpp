/*
 * Converts a voice rebuild result and its statistics to and from JSON. Stats holds four required
 * message and sample counts and two optional counts. VoiceRefresh nests the cards map, the stats,
 * and an optional list of failed sources. Each fromJson reads through an APIReplyReader and hands
 * nested values their own path for messages.
 */
#include "Pelmor_Voice/VoiceRefresh.h"

#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonArray>

QJsonObject VoiceRefresh::Stats::toJson() const
{
    QJsonObject json{
        {QStringLiteral("gmail_messages"), gmail_messages},
        {QStringLiteral("slack_messages"), slack_messages},
        {QStringLiteral("en_samples"), en_samples},
        {QStringLiteral("ko_samples"), ko_samples},
    };
    // The optional counts are written only when set, so a value read without them round-trips
    // without them.
    if (vocab_terms)
        json.insert(QStringLiteral("vocab_terms"), *vocab_terms);
    if (sources_failed)
        json.insert(QStringLiteral("sources_failed"), *sources_failed);
    return json;
}

VoiceRefresh::Stats VoiceRefresh::Stats::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    Stats stats;
    stats.gmail_messages = reader.integer(QStringLiteral("gmail_messages"));
    stats.slack_messages = reader.integer(QStringLiteral("slack_messages"));
    stats.en_samples = reader.integer(QStringLiteral("en_samples"));
    stats.ko_samples = reader.integer(QStringLiteral("ko_samples"));
    stats.vocab_terms = reader.optionalInteger(QStringLiteral("vocab_terms"));
    stats.sources_failed = reader.optionalInteger(QStringLiteral("sources_failed"));
    return stats;
}

QJsonObject VoiceRefresh::toJson() const
{
    QJsonObject json{
        {QStringLiteral("cards"), voiceCardsToJson(cards)},
        {QStringLiteral("stats"), stats.toJson()},
    };
    // An unset list is left out, while a set but empty list is still written as an empty array.
    if (failed)
        json.insert(QStringLiteral("failed"), QJsonArray::fromStringList(*failed));
    return json;
}

VoiceRefresh VoiceRefresh::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    VoiceRefresh refresh;
    // pathOf gives the nested value a record name under this one, so an error inside the cards or
    // stats names where it sits.
    refresh.cards = voiceCardsFromJson(reader.object(QStringLiteral("cards")), reader.pathOf(QStringLiteral("cards")));
    refresh.stats = Stats::fromJson(reader.required(QStringLiteral("stats")), reader.pathOf(QStringLiteral("stats")));
    refresh.failed = reader.optionalStrings(QStringLiteral("failed"));
    return refresh;
}
