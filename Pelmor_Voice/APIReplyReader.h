#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Strict reading of one JSON object of a backend reply.
//
// A required member that is missing, null or of another type throws `DecodingError`.
// An optional member that is missing or null reads as absent; present with another type
// it throws as well. Unknown members are ignored, and nothing is ever filled in.
// Messages name the record and the member ("VoiceSummary.connections: missing"), never a value.
class APIReplyReader {
public:
    APIReplyReader(QJsonObject object, QString record);
    // Reads `value` as an object; throws when it is anything else.
    static APIReplyReader of(const QJsonValue& value, const QString& record);
    // A whole reply body, which must be one JSON object.
    static QJsonObject parseObject(const QByteArray& body, const QString& record);

    const QJsonObject& object() const { return m_object; }
    // "<record>.<key>", for naming a nested record in messages.
    QString pathOf(const QString& key) const;

    QString string(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    // Integral numbers that fit 64 bits; 2.0 counts, 2.5 does not.
    qint64 integer(const QString& key) const;
    std::optional<qint64> optionalInteger(const QString& key) const;
    double number(const QString& key) const;
    std::optional<double> optionalNumber(const QString& key) const;
    bool boolean(const QString& key) const;
    QStringList strings(const QString& key) const;
    std::optional<QStringList> optionalStrings(const QString& key) const;
    QJsonArray array(const QString& key) const;
    QJsonObject object(const QString& key) const;
    std::optional<QJsonObject> optionalObject(const QString& key) const;
    // A text that parses as a URL.
    QUrl url(const QString& key) const;

    // The member's value, or nothing when it is missing or null.
    std::optional<QJsonValue> present(const QString& key) const;
    QJsonValue required(const QString& key) const;

    [[noreturn]] void fail(const QString& key, const QString& problem) const;

private:
    QStringList stringsValue(const QString& key, const QJsonValue& value) const;

    QJsonObject m_object;
    QString m_record;
};
