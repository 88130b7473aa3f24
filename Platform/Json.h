#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Small helpers for the program's JSON records.
//
// Dates default to the engine's form: a JSON number of seconds (with fraction)
// since 2001-01-01T00:00:00Z. The readers are strict: a key that is absent, null or
// of another type answers nothing, so decoding code can say "absent or wrong type
// gives the fallback" in one line.
class Json {
public:
    Json() = delete;

    // 2001-01-01T00:00:00Z, the origin of reference seconds.
    static QDateTime referenceDate();

    // The UTC date `seconds` after the reference date, to the millisecond.
    // Not-a-number, infinities and values beyond the dates QDateTime holds give an invalid date.
    static QDateTime dateFromReferenceSeconds(double seconds);
    // Seconds from the reference date to `date`; not-a-number for an invalid date.
    static double referenceSecondsFromDate(const QDateTime& date);

    static std::optional<QString> string(const QJsonObject& object, const QString& key);
    // For optional members that must be text when present: absent or null gives an empty
    // inner value; any other type gives nothing at all (the record does not decode).
    static std::optional<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key);
    static std::optional<bool> boolean(const QJsonObject& object, const QString& key);
    // Integral numbers representable as a 64-bit integer only (1.0 counts, 1.5 and 1e19 do not).
    static std::optional<qint64> int64(const QJsonObject& object, const QString& key);
    // Any finite JSON number.
    static std::optional<double> number(const QJsonObject& object, const QString& key);
    static std::optional<QJsonObject> object(const QJsonObject& object, const QString& key);
    static std::optional<QJsonArray> array(const QJsonObject& object, const QString& key);
    // A number of reference seconds that forms a valid date.
    static std::optional<QDateTime> date(const QJsonObject& object, const QString& key);

    // The same readers over a value already taken out of an object or array.
    static std::optional<qint64> int64(const QJsonValue& value);
    static std::optional<QDateTime> date(const QJsonValue& value);
};
