/*
 * Converts a statistics payload to and from JSON. `toJson` always writes the seven string fields
 * and adds each optional field only when it holds a value; `toJsonBytes` serializes that object
 * compactly. `fromJson` reads the object back through an `APIReplyReader`, with Booleans going
 * through a local helper.
 */
#include "Pelmor_Voice/AnonymousStatsPayload.h"

#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonDocument>

namespace {

// An empty optional adds no key at all, so an absent field never appears as null in the document.
template<typename T>
void insertIfPresent(QJsonObject& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

// A missing key gives `std::nullopt`. A present key whose value is not a Boolean is reported
// through `reader.fail` under that key.
std::optional<bool> optionalBool(const APIReplyReader& reader, const QString& key)
{
    const std::optional<QJsonValue> value = reader.present(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        reader.fail(key, QStringLiteral("not a Boolean"));
    return value->toBool();
}

} // namespace

QJsonObject AnonymousStatsPayload::toJson() const
{
    // The seven string fields are written even when they are empty. Only the optional fields
    // further down can be left out.
    QJsonObject object {
        { QStringLiteral("install_id"), install_id }, { QStringLiteral("day"), day },
        { QStringLiteral("app_version"), app_version }, { QStringLiteral("platform"), platform },
        { QStringLiteral("os_version"), os_version }, { QStringLiteral("channel"), channel },
        { QStringLiteral("mode"), mode },
    };
    insertIfPresent(object, "dictation_count", dictation_count);
    insertIfPresent(object, "error_code", error_code);
    insertIfPresent(object, "onboarding_step", onboarding_step);
    insertIfPresent(object, "first_launch", first_launch);
    insertIfPresent(object, "first_dictation", first_dictation);
    insertIfPresent(object, "latency_bucket", latency_bucket);
    insertIfPresent(object, "retention_ping", retention_ping);
    return object;
}

QByteArray AnonymousStatsPayload::toJsonBytes() const
{
    // Compact output has no spaces or line breaks, so the body is as short as the fields allow.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

AnonymousStatsPayload AnonymousStatsPayload::fromJson(const QJsonObject& object)
{
    const APIReplyReader reader(object, QStringLiteral("AnonymousStatsPayload"));
    AnonymousStatsPayload payload;
    // The required strings go through `reader.string`. The event fields go through the optional
    // readers, so a payload missing any of them still decodes.
    payload.install_id = reader.string(QStringLiteral("install_id"));
    payload.day = reader.string(QStringLiteral("day"));
    payload.app_version = reader.string(QStringLiteral("app_version"));
    payload.platform = reader.string(QStringLiteral("platform"));
    payload.os_version = reader.string(QStringLiteral("os_version"));
    payload.channel = reader.string(QStringLiteral("channel"));
    payload.mode = reader.string(QStringLiteral("mode"));
    payload.dictation_count = reader.optionalInteger(QStringLiteral("dictation_count"));
    payload.error_code = reader.optionalString(QStringLiteral("error_code"));
    payload.onboarding_step = reader.optionalString(QStringLiteral("onboarding_step"));
    payload.first_launch = optionalBool(reader, QStringLiteral("first_launch"));
    payload.first_dictation = optionalBool(reader, QStringLiteral("first_dictation"));
    payload.latency_bucket = reader.optionalString(QStringLiteral("latency_bucket"));
    payload.retention_ping = reader.optionalString(QStringLiteral("retention_ping"));
    return payload;
}
