#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// One entry of the user's calendar list, as the Calendar API sends it.
struct GoogleCalendarChoice {
    QString id;
    std::optional<QString> summary;
    std::optional<bool> primary;
    std::optional<QString> accessRole;
    std::optional<bool> deleted; // true when an incremental read reports it removed

    bool operator==(const GoogleCalendarChoice&) const = default;

    // The summary when it is not empty, else "Primary calendar" for the primary one, else the id.
    QString displayName() const;

    // Throws `DecodingError` for a missing id or a member of another type.
    static GoogleCalendarChoice fromJson(const QJsonValue& value,
                                         const QString& record = QStringLiteral("GoogleCalendarChoice"));
};
