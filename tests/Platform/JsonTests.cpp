/*
 * Checks the conversion between seconds counted from Json::referenceDate() and UTC QDateTime
 * values, which rounds to the millisecond and rejects non-finite or huge values. Also checks the
 * typed readers: they return an empty optional when a key is missing, null or holds another type.
 * Integers are read exactly across the whole qint64 range.
 */
#include "Platform/Json.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Json, ReferenceSecondsToDateAndBack)
{
    struct Case {
        double seconds;
        const char* iso; // UTC, milliseconds
    };
    // Each ISO string is the reference date plus the seconds; for example, 86400.0 is one day
    // later and -1.5 is a second and a half earlier.
    const Case cases[] = {
        {0.0, "2001-01-01T00:00:00.000Z"},
        {0.25, "2001-01-01T00:00:00.250Z"},
        {-1.5, "2000-12-31T23:59:58.500Z"},
        {86400.0, "2001-01-02T00:00:00.000Z"},
        {-978307200.0, "1970-01-01T00:00:00.000Z"},
        {736000000.123, "2024-04-28T12:26:40.123Z"},
        {1.0006, "2001-01-01T00:00:01.001Z"}, // rounded to the millisecond
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const QDateTime date = Json::dateFromReferenceSeconds(c.seconds);
        ASSERT_TRUE(date.isValid());
        EXPECT_EQ(date.timeSpec(), Qt::UTC);
        EXPECT_EQ(date.toString(Qt::ISODateWithMs), QString::fromLatin1(c.iso));
        // Going back gives the value rounded to whole milliseconds. For example, 1.0006 * 1000 =
        // 1000.6 rounds to 1001, which gives 1.001.
        EXPECT_DOUBLE_EQ(Json::referenceSecondsFromDate(date), std::round(c.seconds * 1000.0) / 1000.0);
    }

    EXPECT_EQ(Json::referenceDate(), QDateTime::fromString(QStringLiteral("2001-01-01T00:00:00Z"), Qt::ISODate));
    // The same instant in another zone gives the same seconds.
    const QDateTime shifted = Json::dateFromReferenceSeconds(3600).toOffsetFromUtc(9 * 3600);
    EXPECT_DOUBLE_EQ(Json::referenceSecondsFromDate(shifted), 3600.0);
}

TEST(Json, ReferenceSecondsOutOfRange)
{
    // NaN, both infinities and ±1e300, the last two far beyond what QDateTime can hold.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, -1e300};
    for (double seconds : bad) {
        SCOPED_TRACE(seconds);
        EXPECT_FALSE(Json::dateFromReferenceSeconds(seconds).isValid());
    }
    // An invalid date maps back to NaN rather than to zero.
    EXPECT_TRUE(std::isnan(Json::referenceSecondsFromDate(QDateTime())));
}

TEST(Json, StrictReaders)
{
    const QJsonObject object = QJsonDocument::fromJson(R"({
        "text": "hello", "emptyText": "", "yes": true, "no": false,
        "int": 42, "negative": -7, "whole": 2.0, "fraction": 1.5, "huge": 1e19,
        "max": 9223372036854775807, "min": -9223372036854775808, "exact": 9007199254740993,
        "object": {"a": 1}, "array": [1, "x"], "null": null, "date": -1.5, "hugeDate": 1e300
    })").object();
    ASSERT_FALSE(object.isEmpty());

    // Every reader refuses every key of another type; absent and null answer nothing.
    for (const char* key : {"missing", "null"}) {
        const QString name = QString::fromLatin1(key);
        EXPECT_FALSE(Json::string(object, name));
        EXPECT_FALSE(Json::boolean(object, name));
        EXPECT_FALSE(Json::int64(object, name));
        EXPECT_FALSE(Json::number(object, name));
        EXPECT_FALSE(Json::object(object, name));
        EXPECT_FALSE(Json::array(object, name));
        EXPECT_FALSE(Json::date(object, name));
    }

    EXPECT_EQ(Json::string(object, QStringLiteral("text")), QStringLiteral("hello"));
    // An empty string is still a present string value, distinct from a missing key.
    EXPECT_EQ(Json::string(object, QStringLiteral("emptyText")), QString());
    EXPECT_FALSE(Json::string(object, QStringLiteral("int")));
    EXPECT_FALSE(Json::string(object, QStringLiteral("yes")));

    EXPECT_EQ(Json::boolean(object, QStringLiteral("yes")), true);
    EXPECT_EQ(Json::boolean(object, QStringLiteral("no")), false);
    EXPECT_FALSE(Json::boolean(object, QStringLiteral("int")));
    EXPECT_FALSE(Json::boolean(object, QStringLiteral("text")));

    struct IntegerCase {
        const char* key;
        std::optional<qint64> expected;
    };
    // 2.0 is accepted as a whole number. 1.5 is refused as a fraction, and 1e19 as larger than the
    // qint64 maximum of about 9.22e18.
    const IntegerCase integers[] = {
        {"int", 42},
        {"negative", -7},
        {"whole", 2},
        {"fraction", std::nullopt},
        {"huge", std::nullopt},
        {"max", std::numeric_limits<qint64>::max()},
        {"min", std::numeric_limits<qint64>::min()},
        {"exact", 9007199254740993}, // not representable as a double
        {"text", std::nullopt},
        {"yes", std::nullopt},
    };
    for (const IntegerCase& c : integers) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Json::int64(object, QString::fromLatin1(c.key)), c.expected);
    }

    EXPECT_EQ(Json::number(object, QStringLiteral("fraction")), 1.5);
    // number also accepts integer values, as doubles.
    EXPECT_EQ(Json::number(object, QStringLiteral("int")), 42.0);
    EXPECT_FALSE(Json::number(object, QStringLiteral("text")));
    EXPECT_FALSE(Json::number(object, QStringLiteral("yes")));

    EXPECT_EQ(Json::object(object, QStringLiteral("object")), (QJsonObject{{QStringLiteral("a"), 1}}));
    EXPECT_FALSE(Json::object(object, QStringLiteral("array")));
    EXPECT_EQ(Json::array(object, QStringLiteral("array"))->size(), 2);
    EXPECT_FALSE(Json::array(object, QStringLiteral("object")));

    // date reads a number as reference seconds. 1e300 is out of range and gives an empty optional
    // rather than an invalid date.
    EXPECT_EQ(Json::date(object, QStringLiteral("date")), Json::dateFromReferenceSeconds(-1.5));
    EXPECT_FALSE(Json::date(object, QStringLiteral("hugeDate")));
    EXPECT_FALSE(Json::date(object, QStringLiteral("text")));
}
