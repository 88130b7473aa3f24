#pragma once

#include "Pelmor_Voice/VoiceSummary.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The reply of the voice refresh: the cards the backend rebuilt from the connected
// sources and what it read to do so.
struct VoiceRefresh {
    struct Stats {
        qint64 gmail_messages = 0;
        qint64 slack_messages = 0;
        qint64 en_samples = 0;
        qint64 ko_samples = 0;
        std::optional<qint64> vocab_terms;
        std::optional<qint64> sources_failed;

        bool operator==(const Stats&) const = default;

        QJsonObject toJson() const;
        // Throws `DecodingError`.
        static Stats fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VoiceRefresh.Stats"));
    };

    VoiceCards cards;
    Stats stats;
    std::optional<QStringList> failed; // provider keys of the sources that could not be read

    bool operator==(const VoiceRefresh&) const = default;

    QJsonObject toJson() const;
    // Throws `DecodingError`.
    static VoiceRefresh fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VoiceRefresh"));
};
