/*
 * Reads backend replies strictly, turning every shape problem into a DecodingError. parseObject
 * turns a raw body into one JSON object, and of() or the constructor wraps an object with a record
 * name. The typed getters all go through present() and required(), so a missing member and a null
 * member fail or read as absent in the same way. Every message is built by pathOf() as
 * "<record>.<key>: <problem>", and fail() is the single place that throws for members.
 */
#include "Pelmor_Voice/APIReplyReader.h"

#include "DictationEngine/DecodingError.h"
#include "Platform/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

APIReplyReader::APIReplyReader(QJsonObject object, QString record)
    : m_object(std::move(object))
    , m_record(std::move(record))
{
}

// Throws before any reader exists, so nested records are checked for being objects at the point
// they are opened.
APIReplyReader APIReplyReader::of(const QJsonValue& value, const QString& record)
{
    if (!value.isObject())
        throw DecodingError(record + QStringLiteral(": not an object"));
    return APIReplyReader(value.toObject(), record);
}

// The checks run in order: an empty body, then a parse error, then a document that parses but is
// not an object (a top-level array such as "[1]" fails at the last step).
QJsonObject APIReplyReader::parseObject(const QByteArray& body, const QString& record)
{
    if (body.isEmpty())
        throw DecodingError(record + QStringLiteral(": empty reply"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(record + QStringLiteral(": the reply is not JSON (") + error.errorString()
                            + QLatin1Char(')'));
    if (!document.isObject())
        throw DecodingError(record + QStringLiteral(": the reply is not a JSON object"));
    return document.object();
}

QString APIReplyReader::pathOf(const QString& key) const
{
    return m_record + QLatin1Char('.') + key;
}

void APIReplyReader::fail(const QString& key, const QString& problem) const
{
    throw DecodingError(pathOf(key) + QStringLiteral(": ") + problem);
}

// Undefined (the key is absent) and JSON null are treated alike, so a required member sent as null
// is reported as "missing".
std::optional<QJsonValue> APIReplyReader::present(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QJsonValue APIReplyReader::required(const QString& key) const
{
    const std::optional<QJsonValue> value = present(key);
    if (!value)
        fail(key, QStringLiteral("missing"));
    return *value;
}

QString APIReplyReader::string(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        fail(key, QStringLiteral("not a string"));
    return value.toString();
}

// Absent or null gives nullopt, but a present member of another type still goes through string()
// and throws "not a string".
std::optional<QString> APIReplyReader::optionalString(const QString& key) const
{
    if (!present(key))
        return std::nullopt;
    return string(key);
}

// The conversion is left to Json::int64, and any value it refuses, a string included, fails as
// "not an integer".
qint64 APIReplyReader::integer(const QString& key) const
{
    const QJsonValue value = required(key);
    const std::optional<qint64> number = Json::int64(value);
    if (!number)
        fail(key, QStringLiteral("not an integer"));
    return *number;
}

std::optional<qint64> APIReplyReader::optionalInteger(const QString& key) const
{
    if (!present(key))
        return std::nullopt;
    return integer(key);
}

// Only a JSON number is accepted, so "3" as a string fails. A value that is not finite also fails.
double APIReplyReader::number(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        fail(key, QStringLiteral("not a number"));
    return value.toDouble();
}

std::optional<double> APIReplyReader::optionalNumber(const QString& key) const
{
    if (!present(key))
        return std::nullopt;
    return number(key);
}

bool APIReplyReader::boolean(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        fail(key, QStringLiteral("not a Boolean"));
    return value.toBool();
}

// One item that is not a string fails the whole list, and no partial list is returned. An empty
// array gives an empty list.
QStringList APIReplyReader::stringsValue(const QString& key, const QJsonValue& value) const
{
    if (!value.isArray())
        fail(key, QStringLiteral("not a list"));
    QStringList strings;
    const QJsonArray items = value.toArray();
    strings.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (!item.isString())
            fail(key, QStringLiteral("holds an item that is not a string"));
        strings.append(item.toString());
    }
    return strings;
}

QStringList APIReplyReader::strings(const QString& key) const
{
    return stringsValue(key, required(key));
}

// The value already fetched by present() is reused, so a null member gives nullopt and a non-list
// gives "not a list".
std::optional<QStringList> APIReplyReader::optionalStrings(const QString& key) const
{
    const std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    return stringsValue(key, *value);
}

QJsonArray APIReplyReader::array(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        fail(key, QStringLiteral("not a list"));
    return value.toArray();
}

QJsonObject APIReplyReader::object(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        fail(key, QStringLiteral("not an object"));
    return value.toObject();
}

std::optional<QJsonObject> APIReplyReader::optionalObject(const QString& key) const
{
    if (!present(key))
        return std::nullopt;
    return object(key);
}

// Parsed in strict mode. An empty text and a text QUrl rejects fail with the same message, which
// never includes the value.
QUrl APIReplyReader::url(const QString& key) const
{
    const QString text = string(key);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        fail(key, QStringLiteral("not a URL"));
    return url;
}
