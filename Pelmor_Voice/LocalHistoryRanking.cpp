// LocalHistoryImporter: turning the term table into ranked candidates.
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include "DictationEngine/Support/TextUtilities.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

// Below this many occurrences a term is left out of both candidate lists, though it still goes
// into the count maps.
constexpr qint64 leastCount = 3;
// The caps on each candidate list apply after sorting, so the best-scored survive; countMapLimit
// caps each count map the same way, by count.
constexpr qsizetype latinLimit = 300;
constexpr qsizetype hangulLimit = 400;
constexpr qsizetype countMapLimit = 4'000;
constexpr qsizetype latinFormLimit = 4;
constexpr qsizetype hangulFormLimit = 3;
// A phrase's score is its weight times this, so a phrase ranks below a single word of equal
// weight.
constexpr double phraseFactor = 0.8;
// A dictionary word is still kept when at least this share of its mid-sentence uses is
// capitalised: capMid 7 and lower 3 give 0.7 and keep it.
constexpr double capitalisedShare = 0.6;

// Keys that start with a common font family name, alone or followed by a space as in "arial bold";
// they are dropped from the Latin list.
const Regex& fontNamePattern()
{
    static const Regex pattern(QStringLiteral(
        "^(helvetica|arial|lucida|verdana|tahoma|calibri|segoe|georgia|times|roboto|menlo|monaco|sans-serif|serif|"
        "monospace)( |$)"));
    return pattern;
}

// Two lowercase letters, a hyphen and two more, as in "en-us"; such keys are dropped as locale
// tags.
const Regex& localeTagPattern()
{
    static const Regex pattern(QStringLiteral("^[a-z]{2}-[a-z]{2}$"));
    return pattern;
}

// True when any character lies in the precomposed Hangul syllable block; a key with even one such
// character goes to the Hangul side.
bool containsHangulSyllable(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

// Half away from zero, to two decimals.
double roundedToHundredths(double value)
{
    return std::round(value * 100) / 100;
}

// Most frequent first; equal counts in text order, so repeated scans agree.
QStringList orderedForms(const QHash<QString, qint64>& forms)
{
    QList<std::pair<QString, qint64>> entries;
    entries.reserve(forms.size());
    for (auto it = forms.begin(); it != forms.end(); ++it)
        entries.append({ it.key(), it.value() });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries)
        ordered.append(entry.first);
    return ordered;
}

void sortByScore(QList<LocalHistoryImporter::Candidate>& candidates)
{
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.score != b.score ? a.score > b.score : a.term < b.term;
    });
}

} // namespace

QSet<QString> LocalHistoryImporter::loadWordList(const QString& path)
{
    QSet<QString> words;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return words;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Capitalised entries are names; a name is no reason to drop a term.
        if (line == line.toLower())
            words.insert(line);
    }
    return words;
}

const QSet<QString>& LocalHistoryImporter::commonWords()
{
    // Read on the first call only; later calls, from any thread, share the same set.
    static const QSet<QString> words = loadWordList(QStringLiteral("/usr/share/dict/words"));
    return words;
}

LocalHistoryImporter::Result LocalHistoryImporter::Counter::makeResult(const QStringList& sourcesFound) const
{
    return makeResult(sourcesFound, LocalHistoryImporter::commonWords());
}

LocalHistoryImporter::Result LocalHistoryImporter::Counter::makeResult(const QStringList& sourcesFound,
                                                                       const QSet<QString>& commonWords) const
{
    Result result;
    result.messages = messages;
    result.sourcesFound = sourcesFound;

    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        const QString& key = it.key();
        const Stats& stats = it.value();
        if (stats.count < leastCount)
            continue;
        const QStringList forms = orderedForms(stats.forms);
        // A Latin candidate shows its most frequent written form as the term, while a Hangul
        // candidate keeps the key itself.
        const QString top = forms.value(0);
        // The summed age weights, rounded to hundredths, are the score; the raw count plays no
        // part in the ranking.
        const double score = roundedToHundredths(stats.weight);

        if (containsHangulSyllable(key)) {
            result.hangul.append(Candidate { key, stats.count, score, forms.mid(0, hangulFormLimit), std::nullopt });
            continue;
        }
        if (fontNamePattern().matches(key) || localeTagPattern().matches(key))
            continue;
        // A key with a space is a phrase: it skips the dictionary test and gets a fixed cap_ratio
        // of 1.
        if (key.contains(QLatin1Char(' '))) {
            result.latin.append(Candidate { top, stats.count, score * phraseFactor, forms.mid(0, latinFormLimit), 1.0 });
            continue;
        }
        // Only single words reach here; the ratio sets mid-sentence capitals against all-lowercase
        // uses, ignores sentence-opening ones, and is 0 when neither was seen.
        const qint64 total = stats.lower + stats.capMid;
        const double ratio = double(stats.capMid) / double(total == 0 ? 1 : total);
        // An acronym has 2 to 6 characters and no ASCII lowercase letter, as in "API"; digits pass
        // too, so "42" counts.
        const bool acronym = top.size() >= 2 && top.size() <= 6
            && std::none_of(top.begin(), top.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
        // Example: "table" in the dictionary with capMid 1 and lower 9 has ratio 0.1 and is
        // dropped; with capMid 8 and lower 2 it stays.
        if (commonWords.contains(key) && !acronym && ratio < capitalisedShare)
            continue;
        result.latin.append(
            Candidate { top, stats.count, score, forms.mid(0, latinFormLimit), roundedToHundredths(ratio) });
    }

    sortByScore(result.latin);
    sortByScore(result.hangul);
    if (result.latin.size() > latinLimit)
        result.latin.resize(latinLimit);
    if (result.hangul.size() > hangulLimit)
        result.hangul.resize(hangulLimit);

    // Every key, including those under leastCount and the font or locale ones, is ranked by count
    // with ties by key, and each side's map takes the first countMapLimit.
    QList<std::pair<QString, qint64>> counts;
    counts.reserve(tokens.size());
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        counts.append({ it.key(), it.value().count });
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (const auto& [key, count] : counts) {
        QMap<QString, qint64>& map = containsHangulSyllable(key) ? result.hangulCounts : result.latinCounts;
        if (map.size() < countMapLimit)
            map.insert(key, count);
    }
    return result;
}
