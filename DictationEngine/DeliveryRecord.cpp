/*
 * Converts a delivery record to and from its JSON object; secureField is never written and reads
 * back as false.
 */
#include "DictationEngine/DeliveryRecord.h"

#include "Platform/Json.h"

#include <QJsonValue>

DeliveryRecord::DeliveryRecord(QString id, QString text, DictationMode mode, std::optional<QString> appName,
                               std::optional<QString> bundleID, QDateTime at, DeliveryOutcome outcome)
    : id(std::move(id))
    , text(std::move(text))
    , mode(mode)
    , appName(std::move(appName))
    , bundleID(std::move(bundleID))
    , at(std::move(at))
    , outcome(outcome)
{
}

QJsonObject DeliveryRecord::toJson() const
{
    // Mode and outcome go through their enum serialisers; the date goes through the
    // reference-seconds conversion that Json::date reads back.
    QJsonObject object {
        { QStringLiteral("id"), id },
        { QStringLiteral("text"), text },
        { QStringLiteral("mode"), ::toJson(mode) },
        { QStringLiteral("at"), Json::referenceSecondsFromDate(at) },
        { QStringLiteral("outcome"), ::toJson(outcome) },
    };
    if (appName)
        object.insert(QStringLiteral("appName"), *appName);
    if (bundleID)
        object.insert(QStringLiteral("bundleID"), *bundleID);
    return object;
}

std::optional<DeliveryRecord> DeliveryRecord::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = Json::string(object, QStringLiteral("id"));
    const auto text = Json::string(object, QStringLiteral("text"));
    const auto mode = dictationModeFromJson(object.value(QStringLiteral("mode")));
    // The outer optional fails on a member of the wrong type; the inner one is empty for a missing
    // or null member, so only the outer one is checked below.
    const auto appName = Json::optionalString(object, QStringLiteral("appName"));
    const auto bundleID = Json::optionalString(object, QStringLiteral("bundleID"));
    const auto at = Json::date(object, QStringLiteral("at"));
    const auto outcome = deliveryOutcomeFromJson(object.value(QStringLiteral("outcome")));
    // Any required member that is missing or mistyped, or a mistyped optional, rejects the whole
    // record.
    if (!id || !text || !mode || !appName || !bundleID || !at || !outcome)
        return std::nullopt;
    return DeliveryRecord(*id, *text, *mode, *appName, *bundleID, *at, *outcome);
}
