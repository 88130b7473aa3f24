#pragma once

#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

// Readers the Calendar API's records share on top of `APIReplyReader`: missing or null
// is absent, another type fails the whole record with `DecodingError`.
namespace GoogleCalendarJson {

std::optional<bool> optionalBool(const APIReplyReader& reader, const QString& key);

// A list of records, each read with `read(value, path)`.
template<typename Record, typename Read>
std::optional<QList<Record>> optionalList(const APIReplyReader& reader, const QString& key, Read read)
{
    const std::optional<QJsonValue> value = reader.present(key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        reader.fail(key, QStringLiteral("is not a list"));
    const QJsonArray items = value->toArray();
    const QString path = reader.pathOf(key);
    QList<Record> records;
    records.reserve(items.size());
    for (qsizetype index = 0; index < items.size(); ++index)
        records.append(read(items.at(index), path + QStringLiteral("[%1]").arg(index)));
    return records;
}

} // namespace GoogleCalendarJson
