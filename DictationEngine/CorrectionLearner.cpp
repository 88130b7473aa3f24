/*
 * Counts how often the user corrects each term by hand and keeps both the counts table and the set
 * of confirmed terms in the settings store under the two keys. Terms are keyed by their lower-case
 * form, so "Qt" and "qt" share a count. recordCorrections reads both stored values, counts the new
 * terms, trims the table and writes both back. confirmTerms and reset change the same two values,
 * and the generation stamp ties each confirmation to the counts it was made against.
 */
#include "DictationEngine/CorrectionLearner.h"

#include "Platform/Defaults.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// The stored table; a single value that is not a whole number spoils all of it.
QHash<QString, qint64> readCounts(const Defaults& defaults)
{
    // Rejecting any non-integer value, or one beyond ±9.0e15, keeps each kept number inside the
    // range a double holds exactly, so the cast to qint64 is exact; a single bad value makes every
    // count start again from zero.
    QHash<QString, qint64> counts;
    const QJsonObject stored = defaults.dictionaryValue(CorrectionLearner::countsKey());
    for (auto entry = stored.begin(); entry != stored.end(); ++entry) {
        const QJsonValue value = entry.value();
        const double number = value.toDouble();
        if (!value.isDouble() || std::floor(number) != number || std::abs(number) > 9.0e15)
            return {};
        counts.insert(entry.key(), qint64(number));
    }
    return counts;
}

QSet<QString> readConfirmed(const Defaults& defaults)
{
    const QStringList stored = defaults.stringListValue(CorrectionLearner::confirmedKey());
    // Duplicates in the stored list collapse into one key.
    return QSet<QString>(stored.cbegin(), stored.cend());
}

void writeConfirmed(Defaults& defaults, const QSet<QString>& confirmed)
{
    // Sorted so the stored list has a fixed order whatever the set's hash order.
    QStringList sorted(confirmed.cbegin(), confirmed.cend());
    std::sort(sorted.begin(), sorted.end());
    defaults.setStringList(CorrectionLearner::confirmedKey(), sorted);
}

} // namespace

CorrectionLearner::CorrectionLearner(Defaults& defaults, int threshold)
    : m_defaults(defaults)
    , m_threshold(threshold)
{
}

QStringList CorrectionLearner::recordCorrections(const QStringList& terms)
{
    QHash<QString, qint64> counts = readCounts(m_defaults);
    QSet<QString> confirmed = readConfirmed(m_defaults);
    QStringList due;
    for (const QString& term : terms) {
        const QString key = term.toLower();
        // Example with threshold 2: "Qt" stored as "qt":1 reaches 2 here and is due. A term
        // repeated in one call counts each time, so ["A","A","A"] from nothing is due twice, at
        // counts 2 and 3.
        const qint64 count = counts.value(key, 0) + 1;
        if (count >= m_threshold && !confirmed.contains(key))
            due.append(term);
        counts.insert(key, count);
    }

    // Example: 301 keys are ranked and cut to the 200 highest; a term counted in this very call
    // can be among those cut.
    if (counts.size() > maxTerms) {
        QList<std::pair<QString, qint64>> ranked;
        for (auto entry = counts.cbegin(); entry != counts.cend(); ++entry)
            ranked.append({ entry.key(), entry.value() });
        // Highest counts first; ties in key order so the cut does not depend on hashing.
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        ranked.resize(keptTerms);
        counts.clear();
        for (const auto& [key, count] : ranked)
            counts.insert(key, count);
    }

    QJsonObject table;
    for (auto entry = counts.cbegin(); entry != counts.cend(); ++entry)
        table.insert(entry.key(), entry.value());
    m_defaults.setDictionary(countsKey(), table);
    // A confirmation whose key was cut from the counts goes too, so that term becomes due again
    // once it climbs back to the threshold.
    confirmed.removeIf([&counts](const QString& key) { return !counts.contains(key); });
    writeConfirmed(m_defaults, confirmed);
    return due;
}

void CorrectionLearner::confirmTerms(const QStringList& terms, const QUuid& generation)
{
    // A confirmation started before the latest reset would mark terms against counts that no
    // longer exist.
    if (generation != m_generation)
        return;
    const QHash<QString, qint64> counts = readCounts(m_defaults);
    QSet<QString> confirmed = readConfirmed(m_defaults);
    for (const QString& term : terms) {
        const QString key = term.toLower();
        // A term whose stored count is below the threshold, including one cut from the table, is
        // not confirmed.
        if (counts.value(key, 0) >= m_threshold)
            confirmed.insert(key);
    }
    writeConfirmed(m_defaults, confirmed);
}

void CorrectionLearner::reset()
{
    m_generation = QUuid::createUuid();
    m_defaults.remove(countsKey());
    m_defaults.remove(confirmedKey());
}
