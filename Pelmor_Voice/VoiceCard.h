#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One card of the user's voice profile: a written description of how the user writes in
// one language. Cards are kept in maps under their kind ("ko", "en").
struct VoiceCard {
    QString text;
    std::optional<QString> generated_at; // timestamp text; kept, never parsed
    std::optional<QString> edited_at;    // timestamp text; kept, never parsed

    bool operator==(const VoiceCard&) const = default;

    // "text" always; the timestamps only when present.
    QJsonObject toJson() const;
    // Throws `DecodingError`; `record` names the value in the message.
    static VoiceCard fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VoiceCard"));
};
