/*
 * Reads typed members from one JSON object and reports any problem as a RecordCodingError whose
 * text is "record.key: problem". Every accessor goes through present(), which treats missing and
 * null alike, then either required() (absent throws "missing") or an optional early return. The
 * kind check after that is shared by the required and optional forms, so an optional member that
 * is present but of the wrong kind throws exactly as a required one would. Each check throws
 * through fail(), which never returns, so a value is only handed back after every check on it has
 * passed.
 */
#include "LocalMeetingEngine/MeetingJsonReader.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "Platform/Json.h"

#include <cmath>

MeetingJsonReader::MeetingJsonReader(const QJsonObject& object, QString record)
    : m_object(object)
    , m_record(std::move(record))
{
}

MeetingJsonReader MeetingJsonReader::of(const QJsonValue& value, const QString& record)
{
    // Only an object can be read member by member; an array, number or null here fails before any
    // reader exists.
    if (!value.isObject())
        throw RecordCodingError(QStringLiteral("%1 is not a JSON object").arg(record));
    return MeetingJsonReader(value.toObject(), record);
}

void MeetingJsonReader::fail(const QString& key, const QString& problem) const
{
    // For record "Session" and key "startedAt" this throws "Session.startedAt: missing".
    throw RecordCodingError(QStringLiteral("%1.%2: %3").arg(m_record, key, problem));
}

std::optional<QJsonValue> MeetingJsonReader::present(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    // A member written as null reads as absent, so optional accessors return nothing and required
    // ones fail with "missing".
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QJsonValue MeetingJsonReader::required(const QString& key) const
{
    std::optional<QJsonValue> value = present(key);
    if (!value)
        fail(key, QStringLiteral("missing"));
    // fail() never returns, so the dereference is reached only when the member is present.
    return *value;
}

QString MeetingJsonReader::string(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        fail(key, QStringLiteral("expected a string"));
    return value.toString();
}

std::optional<QString> MeetingJsonReader::optionalString(const QString& key) const
{
    if (!present(key))
        return std::nullopt;
    // Looks the member up a second time through string(), which applies the same kind check as the
    // required form.
    return string(key);
}

double MeetingJsonReader::numberValue(const QString& key, const QJsonValue& value) const
{
    // A number must also be finite, so an infinity or NaN held in the object fails here even
    // though its kind is a number.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        fail(key, QStringLiteral("expected a number"));
    return value.toDouble();
}

double MeetingJsonReader::number(const QString& key) const
{
    return numberValue(key, required(key));
}

std::optional<double> MeetingJsonReader::optionalNumber(const QString& key) const
{
    std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    return numberValue(key, *value);
}

qint64 MeetingJsonReader::integerValue(const QString& key, const QJsonValue& value) const
{
    // Whatever Json::int64 will not turn into a 64-bit integer fails as "expected an integer".
    std::optional<qint64> integer = Json::int64(value);
    if (!integer)
        fail(key, QStringLiteral("expected an integer"));
    return *integer;
}

qint64 MeetingJsonReader::integer(const QString& key) const
{
    return integerValue(key, required(key));
}

std::optional<qint64> MeetingJsonReader::optionalInteger(const QString& key) const
{
    std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    return integerValue(key, *value);
}

bool MeetingJsonReader::boolean(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        fail(key, QStringLiteral("expected true or false"));
    return value.toBool();
}

QJsonArray MeetingJsonReader::array(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        fail(key, QStringLiteral("expected an array"));
    return value.toArray();
}

QJsonObject MeetingJsonReader::object(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        fail(key, QStringLiteral("expected an object"));
    return value.toObject();
}

std::optional<QJsonObject> MeetingJsonReader::optionalObject(const QString& key) const
{
    if (!present(key))
        return std::nullopt;
    return object(key);
}

QStringList MeetingJsonReader::stringsValue(const QString& key, const QJsonValue& value) const
{
    if (!value.isArray())
        fail(key, QStringLiteral("expected an array of strings"));
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        // One non-string element fails the whole list; an empty array gives an empty list.
        if (!element.isString())
            fail(key, QStringLiteral("expected an array of strings"));
        strings.append(element.toString());
    }
    return strings;
}

QStringList MeetingJsonReader::strings(const QString& key) const
{
    return stringsValue(key, required(key));
}

std::optional<QStringList> MeetingJsonReader::optionalStrings(const QString& key) const
{
    std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    return stringsValue(key, *value);
}

QUuid MeetingJsonReader::uuid(const QString& key) const
{
    // string() runs first, so a non-string member fails as "expected a string" before the UUID
    // form is checked.
    std::optional<QUuid> id = MeetingJson::parseUuid(string(key));
    if (!id)
        fail(key, QStringLiteral("not a UUID"));
    return *id;
}

QDateTime MeetingJsonReader::isoDateValue(const QString& key, const QJsonValue& value) const
{
    if (!value.isString())
        fail(key, QStringLiteral("expected an ISO 8601 date text"));
    // Only the whole-second form is accepted; a text with a fraction of seconds fails here.
    std::optional<QDateTime> date = MeetingJson::parseIsoSeconds(value.toString());
    if (!date)
        fail(key, QStringLiteral("not an ISO 8601 date in whole seconds"));
    return *date;
}

QDateTime MeetingJsonReader::isoDate(const QString& key) const
{
    return isoDateValue(key, required(key));
}

std::optional<QDateTime> MeetingJsonReader::optionalIsoDate(const QString& key) const
{
    std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    return isoDateValue(key, *value);
}

std::optional<QDateTime> MeetingJsonReader::optionalReferenceDate(const QString& key) const
{
    std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    // The kind is checked before conversion so a string or boolean fails as "expected a number of
    // seconds", and a number Json::date cannot turn into a date fails as not representable.
    if (!value->isDouble())
        fail(key, QStringLiteral("expected a number of seconds"));
    std::optional<QDateTime> date = Json::date(*value);
    if (!date)
        fail(key, QStringLiteral("not a representable date"));
    return *date;
}
