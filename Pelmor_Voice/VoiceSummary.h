#pragma once

#include "Pelmor_Voice/Connection.h"
#include "Pelmor_Voice/VoiceCard.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A card kind that maps to no value has no card.
using VoiceCards = QMap<QString, std::optional<VoiceCard>>;

// The voice cards of a reply by kind: every member must be a card or null.
VoiceCards voiceCardsFromJson(const QJsonObject& object, const QString& record);
// Cards as an object; a kind without a card is written as null.
QJsonObject voiceCardsToJson(const VoiceCards& cards);

// The user's voice profile as the backend summarises it: the cards and the writing sources.
struct VoiceSummary {
    VoiceCards cards;
    QMap<QString, Connection> connections; // by provider key
    std::optional<QStringList> terms;      // not used by the program

    bool operator==(const VoiceSummary&) const = default;

    QJsonObject toJson() const;
    // Throws `DecodingError`.
    static VoiceSummary fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VoiceSummary"));
};
