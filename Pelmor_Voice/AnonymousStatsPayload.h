#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The JSON body of every anonymous statistics request: the installation's context and the
// event's own fields. Keys are the field names; an absent optional is left out of the
// document, never written as null.
struct AnonymousStatsPayload {
    QString install_id;
    QString day; // "yyyy-MM-dd", UTC
    QString app_version;
    QString platform;
    QString os_version;
    QString channel; // "stable" or "beta"
    QString mode;    // "local" or "pro"
    std::optional<qint64> dictation_count;
    std::optional<QString> error_code;
    std::optional<QString> onboarding_step;
    std::optional<bool> first_launch;
    std::optional<bool> first_dictation;
    std::optional<QString> latency_bucket;
    std::optional<QString> retention_ping; // "d1" or "d7"

    bool operator==(const AnonymousStatsPayload&) const = default;

    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
    // Throws `DecodingError` when a required field is missing or a field has another type.
    static AnonymousStatsPayload fromJson(const QJsonObject& object);
};
