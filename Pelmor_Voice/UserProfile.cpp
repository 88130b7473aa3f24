/*
 * Converts the signed-in user's profile between the struct and JSON. fromJsonData parses bytes and
 * passes the object to fromJson, which requires "id" and "email" as strings and reads the optional
 * members through readOptional. toJson writes the profile back, leaving out absent members.
 */
#include "Pelmor_Voice/UserProfile.h"

#include <QJsonDocument>

namespace {

// An optional member: missing or null is fine (none); another type fails the record.
template<typename T>
bool readOptional(const QJsonObject& object, const QString& key, std::optional<T>& out)
{
    // A missing key reads as undefined; both that and null leave `out` untouched.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    // A bool member needs a JSON boolean; every other member must be a string.
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.isBool())
            return false;
        out = value.toBool();
    } else {
        if (!value.isString())
            return false;
        out = value.toString();
    }
    return true;
}

} // namespace

QJsonObject UserProfile::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("email"), email}};
    if (name)
        object.insert(QStringLiteral("name"), *name);
    if (picture)
        object.insert(QStringLiteral("picture"), *picture);
    if (guest)
        object.insert(QStringLiteral("guest"), *guest);
    return object;
}

std::optional<UserProfile> UserProfile::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue email = object.value(QStringLiteral("email"));
    if (!id.isString() || !email.isString())
        return std::nullopt;

    UserProfile profile;
    profile.id = id.toString();
    profile.email = email.toString();
    // A wrong type in any optional member fails the whole profile, not only that member.
    if (!readOptional(object, QStringLiteral("name"), profile.name)
        || !readOptional(object, QStringLiteral("picture"), profile.picture)
        || !readOptional(object, QStringLiteral("guest"), profile.guest))
        return std::nullopt;
    return profile;
}

std::optional<UserProfile> UserProfile::fromJsonData(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A parse error or a top-level array fails.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}
