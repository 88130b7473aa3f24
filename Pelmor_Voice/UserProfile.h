#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in user as the backend describes them. Kept in the settings under "profile"
// exactly as the backend sent it.
struct UserProfile {
    QString id;
    QString email;
    std::optional<QString> name;
    std::optional<QString> picture;
    std::optional<bool> guest;

    bool operator==(const UserProfile&) const = default;

    // "id" and "email" always; the optional members only when present.
    QJsonObject toJson() const;
    // Fails when "id" or "email" is missing or not a string, or an optional member holds
    // another type than its own (null counts as missing). Unknown members are ignored.
    static std::optional<UserProfile> fromJson(const QJsonObject& object);
    // The same from JSON bytes whose top level must be an object.
    static std::optional<UserProfile> fromJsonData(const QByteArray& data);
};
