/*
 * Converts a recovery record to and from a JSON object. toJson writes every required field and
 * adds each optional one only when it holds a value. fromJson reads all required keys first, then
 * the optional ones, and builds a record only when every read succeeds, so a partly valid object
 * yields nothing.
 */
#include "DictationEngine/DictationRecoveryRecord.h"

#include "Platform/Json.h"

#include <QJsonValue>

QJsonObject DictationRecoveryRecord::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), id },
        { QStringLiteral("startedAt"), Json::referenceSecondsFromDate(startedAt) },
        { QStringLiteral("mode"), ::toJson(mode) },
        { QStringLiteral("rawText"), rawText },
        { QStringLiteral("finalText"), finalText },
        { QStringLiteral("complete"), complete },
        { QStringLiteral("audioBytes"), audioBytes },
    };
    // Absent optionals add no key, so fromJson has to accept a missing key as no value.
    if (appName)
        object.insert(QStringLiteral("appName"), *appName);
    if (bundleID)
        object.insert(QStringLiteral("bundleID"), *bundleID);
    if (cursorWakePhrase)
        object.insert(QStringLiteral("cursorWakePhrase"), cursorWakePhrase->toJson());
    if (errorCode)
        object.insert(QStringLiteral("errorCode"), *errorCode);
    return object;
}

std::optional<DictationRecoveryRecord> DictationRecoveryRecord::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    const auto id = Json::string(object, QStringLiteral("id"));
    const auto startedAt = Json::date(object, QStringLiteral("startedAt"));
    const auto mode = dictationModeFromJson(object.value(QStringLiteral("mode")));
    const auto rawText = Json::string(object, QStringLiteral("rawText"));
    const auto finalText = Json::string(object, QStringLiteral("finalText"));
    const auto complete = Json::boolean(object, QStringLiteral("complete"));
    const auto audioBytes = Json::int64(object, QStringLiteral("audioBytes"));
    // A required key that is missing or of the wrong type rejects the whole record, and no
    // defaults are filled in.
    if (!id || !startedAt || !mode || !rawText || !finalText || !complete || !audioBytes)
        return std::nullopt;

    const auto appName = Json::optionalString(object, QStringLiteral("appName"));
    const auto bundleID = Json::optionalString(object, QStringLiteral("bundleID"));
    const auto errorCode = Json::optionalString(object, QStringLiteral("errorCode"));
    // A failed read here rejects the record. An unwrapped value that is itself empty leaves that
    // field absent.
    if (!appName || !bundleID || !errorCode)
        return std::nullopt;

    std::optional<CursorWakePhrase> wakePhrase;
    const QJsonValue wakeValue = object.value(QStringLiteral("cursorWakePhrase"));
    // A missing or null wake phrase leaves the field absent. A present value that
    // CursorWakePhrase::fromJson rejects fails the whole record.
    if (!wakeValue.isUndefined() && !wakeValue.isNull()) {
        wakePhrase = CursorWakePhrase::fromJson(wakeValue);
        if (!wakePhrase)
            return std::nullopt;
    }

    DictationRecoveryRecord record;
    record.id = *id;
    record.startedAt = *startedAt;
    record.mode = *mode;
    record.appName = *appName;
    record.bundleID = *bundleID;
    record.cursorWakePhrase = wakePhrase;
    record.rawText = *rawText;
    record.finalText = *finalText;
    record.errorCode = *errorCode;
    record.complete = *complete;
    record.audioBytes = *audioBytes;
    return record;
}
