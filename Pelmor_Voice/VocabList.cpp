/*
 * Converts the backend's vocabulary listing, a term array plus a totals object, to and from JSON.
 * Each term is handed to VocabEntry, and the array keeps its order in both directions.
 */
#include "Pelmor_Voice/VocabList.h"

#include "Pelmor_Voice/APIReplyReader.h"

#include <QJsonArray>

QJsonObject VocabList::Stats::toJson() const
{
    return QJsonObject{
        {QStringLiteral("total"), total},
        {QStringLiteral("hints"), hints},
        {QStringLiteral("replacements"), replacements},
    };
}

VocabList::Stats VocabList::Stats::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    return Stats{
        reader.integer(QStringLiteral("total")),
        reader.integer(QStringLiteral("hints")),
        reader.integer(QStringLiteral("replacements")),
    };
}

QJsonObject VocabList::toJson() const
{
    QJsonArray entries;
    for (const VocabEntry& entry : terms)
        entries.append(entry.toJson());
    return QJsonObject{
        {QStringLiteral("terms"), entries},
        {QStringLiteral("stats"), stats.toJson()},
    };
}

VocabList VocabList::fromJson(const QJsonValue& value, const QString& record)
{
    const APIReplyReader reader = APIReplyReader::of(value, record);
    VocabList list;
    const QJsonArray entries = reader.array(QStringLiteral("terms"));
    const QString entriesPath = reader.pathOf(QStringLiteral("terms"));
    // Each element is decoded with its own record path, the terms path plus "[index]", so an error
    // in the fourth term names "[3]". The first term that throws ends the whole decode.
    for (qsizetype index = 0; index < entries.size(); ++index)
        list.terms.append(VocabEntry::fromJson(entries.at(index), entriesPath + QStringLiteral("[%1]").arg(index)));
    // The stats are read after the terms, from the required "stats" key, with their own path for
    // errors.
    list.stats = Stats::fromJson(reader.required(QStringLiteral("stats")), reader.pathOf(QStringLiteral("stats")));
    return list;
}
