#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The state of one connected writing source, kept in maps under its provider key
// ("gmail", "slack"). "active" counts as connected, "pending" as a link in progress.
struct Connection {
    QString status;
    std::optional<QString> account_label;

    bool operator==(const Connection&) const = default;

    QJsonObject toJson() const;
    // Throws `DecodingError`.
    static Connection fromJson(const QJsonValue& value, const QString& record = QStringLiteral("Connection"));
};
