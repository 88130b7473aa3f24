/*
 * Implements the strict JSON readers and the conversion between dates and reference seconds since
 * 2001-01-01 UTC. Each reader takes the value out of the object, checks its JSON type and answers
 * nothing on a mismatch. The object overloads of int64 and date hand the value to the value
 * overloads. Dates pass through whole milliseconds.
 */
#include "Platform/Json.h"

#include <cmath>
#include <limits>

namespace {
// Milliseconds from the Unix epoch to 2001-01-01T00:00:00Z.
constexpr qint64 referenceEpochMs = 978307200000;

// QDateTime holds roughly ±292 million years; stay well inside so the sum cannot overflow.
constexpr double maximumReferenceMs = 1e17;
} // namespace

QDateTime Json::referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(referenceEpochMs, Qt::UTC);
}

QDateTime Json::dateFromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return {};
    // Rounds to whole milliseconds: 1.5 seconds becomes 1500 ms, which is
    // 2001-01-01T00:00:01.500Z.
    const double ms = std::round(seconds * 1000.0);
    // Checked before the cast to qint64 and the addition, so neither can overflow.
    if (std::fabs(ms) > maximumReferenceMs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(referenceEpochMs + qint64(ms), Qt::UTC);
}

double Json::referenceSecondsFromDate(const QDateTime& date)
{
    if (!date.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    // The difference is in whole milliseconds, so the answer never has a finer fraction; the
    // reference date itself gives 0.
    return double(date.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

std::optional<QString> Json::string(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> Json::boolean(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> Json::int64(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() gives its fallback when the number is fractional or out of range;
    // two different fallbacks tell that apart from a stored number equal to one of them.
    const qint64 withZero = value.toInteger(0);
    const qint64 withOne = value.toInteger(1);
    // For 1.5 the two calls give 0 and 1 and the read answers nothing; a stored 1 gives 1 both
    // times and is accepted.
    if (withZero != withOne)
        return std::nullopt;
    return withZero;
}

std::optional<qint64> Json::int64(const QJsonObject& object, const QString& key)
{
    return int64(object.value(key));
}

std::optional<double> Json::number(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Non-finite numbers answer nothing, the same rule dateFromReferenceSeconds keeps.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QJsonObject> Json::object(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

std::optional<QJsonArray> Json::array(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

std::optional<QDateTime> Json::date(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QDateTime date = dateFromReferenceSeconds(value.toDouble());
    // dateFromReferenceSeconds reports non-finite or out-of-range seconds as an invalid date,
    // which becomes nothing here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDateTime> Json::date(const QJsonObject& object, const QString& key)
{
    return date(object.value(key));
}

std::optional<std::optional<QString>> Json::optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as undefined; it and null both give an engaged outer value with an empty
    // inner one, so the record still decodes.
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}
