#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// Strict reading of one JSON object of a meeting record.
//
// A required member that is missing, null or of another kind throws RecordCodingError.
// An optional member that is missing or null reads as absent; present with another kind
// it throws as well (absent is not the same as wrong). Unknown members are ignored.
class MeetingJsonReader {
public:
    MeetingJsonReader(const QJsonObject& object, QString record);
    // Reads `value` as an object; throws when it is not one.
    static MeetingJsonReader of(const QJsonValue& value, const QString& record);

    const QJsonObject& object() const { return m_object; }

    QString string(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    double number(const QString& key) const;
    std::optional<double> optionalNumber(const QString& key) const;
    qint64 integer(const QString& key) const;
    std::optional<qint64> optionalInteger(const QString& key) const;
    bool boolean(const QString& key) const;
    QJsonArray array(const QString& key) const;
    QJsonObject object(const QString& key) const;
    std::optional<QJsonObject> optionalObject(const QString& key) const;
    QStringList strings(const QString& key) const;
    std::optional<QStringList> optionalStrings(const QString& key) const;
    QUuid uuid(const QString& key) const;
    // Whole-second ISO 8601 dates ("Transcript.json", "Session.json").
    QDateTime isoDate(const QString& key) const;
    std::optional<QDateTime> optionalIsoDate(const QString& key) const;
    // Reference-second dates (chunk sidecars).
    std::optional<QDateTime> optionalReferenceDate(const QString& key) const;

    [[noreturn]] void fail(const QString& key, const QString& problem) const;

private:
    // The member's value, or nothing when it is missing or null.
    std::optional<QJsonValue> present(const QString& key) const;
    QJsonValue required(const QString& key) const;
    double numberValue(const QString& key, const QJsonValue& value) const;
    qint64 integerValue(const QString& key, const QJsonValue& value) const;
    QStringList stringsValue(const QString& key, const QJsonValue& value) const;
    QDateTime isoDateValue(const QString& key, const QJsonValue& value) const;

    QJsonObject m_object;
    QString m_record;
};
