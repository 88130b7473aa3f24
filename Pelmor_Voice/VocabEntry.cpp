/*
 * Converts a vocabulary entry to and from the backend's JSON object. Both directions use the same
 * eight keys, and the two string lists travel as JSON arrays.
 */
#include "Pelmor_Voice/VocabEntry.h"

#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonArray>

QJsonObject VocabEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("term"), term},
        {QStringLiteral("type"), type},
        {QStringLiteral("count"), count},
        {QStringLiteral("sources"), QJsonArray::fromStringList(sources)},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("manual"), manual},
        {QStringLiteral("hint"), hint},
        {QStringLiteral("variants"), QJsonArray::fromStringList(variants)},
    };
}

VocabEntry VocabEntry::fromJson(const QJsonValue& value, const QString& record)
{
    // `record` names this value in the reader's decoding errors; VocabList passes each element's
    // own path with its index, so a failure points at the exact term.
    const APIReplyReader reader = APIReplyReader::of(value, record);
    VocabEntry entry;
    entry.term = reader.string(QStringLiteral("term"));
    entry.type = reader.string(QStringLiteral("type"));
    entry.count = reader.integer(QStringLiteral("count"));
    entry.sources = reader.strings(QStringLiteral("sources"));
    entry.enabled = reader.boolean(QStringLiteral("enabled"));
    entry.manual = reader.boolean(QStringLiteral("manual"));
    entry.hint = reader.boolean(QStringLiteral("hint"));
    entry.variants = reader.strings(QStringLiteral("variants"));
    return entry;
}
