/*
 * Writes and reads the JSON forms the engine stores: objects printed with every slash escaped, UTC
 * dates to whole seconds, upper-case UUIDs and finite numbers. Each failure while writing, or
 * while parsing an object, is thrown as RecordCodingError. The date and UUID parsers return
 * nothing instead of throwing. They accept only the exact shapes the writers produce, or for dates
 * an offset or optional fraction, which is converted to UTC.
 */
#include "LocalMeetingEngine/MeetingJson.h"

#include "LocalMeetingEngine/RecordCodingError.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Structural JSON never holds "/", so every slash in the output sits inside a string.
QByteArray escapeSlashes(QByteArray json)
{
    // For example, the text "a/b" inside a string is written as "a\/b", which JSON readers decode
    // back to "a/b".
    return json.replace('/', QByteArrayLiteral("\\/"));
}

qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    // C++ division truncates toward zero. This steps down when there is a remainder and the signs
    // differ, so -1500 / 1000 gives -2, not -1.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

} // namespace

QByteArray MeetingJson::pretty(const QJsonObject& object)
{
    return escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QByteArray MeetingJson::compact(const QJsonObject& object)
{
    return escapeSlashes(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject MeetingJson::parseObject(const QByteArray& bytes, const QString& what)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw RecordCodingError(QStringLiteral("%1 is not valid JSON: %2 at offset %3")
                                    .arg(what, error.errorString())
                                    .arg(error.offset));
    if (!document.isObject())
        throw RecordCodingError(QStringLiteral("%1 is not a JSON object").arg(what));
    return document.object();
}

QString MeetingJson::isoSecondsText(const QDateTime& date)
{
    if (!date.isValid())
        throw RecordCodingError(QStringLiteral("an invalid date cannot be written"));
    // Flooring keeps dates before 1970 in their own second: -1500 ms since the epoch becomes
    // 1969-12-31T23:59:58Z.
    const qint64 seconds = floorDiv(date.toMSecsSinceEpoch(), 1000);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> MeetingJson::parseIsoSeconds(const QString& text)
{
    return parseInternetDateTime(text, false);
}

std::optional<QDateTime> MeetingJson::parseInternetDateTime(const QString& text, bool allowFraction)
{
    // ASCII digits only: \d would also take digits of other scripts.
    // Anchored to the whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?(Z|([+-])([0-9]{2}):([0-9]{2}))")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString fraction = match.captured(7);
    // parseIsoSeconds passes false, so its dates must carry no fraction at all.
    if (!fraction.isEmpty() && !allowFraction)
        return std::nullopt;

    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    if (!day.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int milliseconds = 0;
    if (!fraction.isEmpty())
        milliseconds = fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt(); // beyond a millisecond is dropped

    int offsetSeconds = 0;
    if (match.captured(8) != QLatin1String("Z")) {
        const int offsetHours = match.captured(10).toInt();
        const int offsetMinutes = match.captured(11).toInt();
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+05:30" gives 19800 seconds, and "-05:30" gives -19800.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }

    const QDateTime local(day, QTime(hour, minute, second, milliseconds), Qt::OffsetFromUTC, offsetSeconds);
    if (!local.isValid())
        return std::nullopt;
    // An offset can move the moment out of the four-digit years the writer can write
    // back; such a date would be accepted once and refused after the next rewrite.
    const QDateTime utc = local.toUTC();
    // For example, 0001-01-01T00:00:00+01:00 lies in year 0 once converted to UTC, so it is
    // refused.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

QString MeetingJson::uuidText(const QUuid& id)
{
    // Qt writes lower case; upper case here matches the capture folder names built from this text.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> MeetingJson::parseUuid(const QString& text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    // The pattern refuses braces and the other forms that QUuid::fromString would otherwise
    // accept.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QJsonValue MeetingJson::finiteNumber(double value, const QString& key)
{
    if (!std::isfinite(value))
        throw RecordCodingError(QStringLiteral("%1 is not a finite number and cannot be written").arg(key));
    return QJsonValue(value);
}

QJsonValue MeetingJson::finiteNumber(float value, const QString& key)
{
    if (!std::isfinite(value))
        throw RecordCodingError(QStringLiteral("%1 is not a finite number and cannot be written").arg(key));
    // The double nearest to the float's shortest decimal prints as that decimal.
    char text[64];
    // One byte is held back for the terminator written after the digits. For 0.1f the shortest
    // text is "0.1", so the JSON gets 0.1 instead of the float's exact value 0.100000001490116...
    const std::to_chars_result result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return QJsonValue(std::strtod(text, nullptr));
}
