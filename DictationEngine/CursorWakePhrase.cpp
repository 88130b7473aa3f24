#include "DictationEngine/CursorWakePhrase.h"

#include "DictationEngine/Support/TextUtilities.h"

#include "Platform/Json.h"

#include <QJsonValue>

#include <algorithm>

namespace {

constexpr qsizetype maximumCharacters = 120;

std::optional<QString> keptValue(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = value->trimmed();
    const qsizetype characters = graphemeCount(trimmed);
    if (characters < 1 || characters > maximumCharacters)
        return std::nullopt;
    return trimmed;
}

// "hey" or "헤이" (or how the recogniser hears them) and the product name.
QString builtInWakePattern()
{
    return QStringLiteral(R"((?:(?:hey|hay|헤\s*이|해\s*이)[\s,，-]*(?:pelmor|pelmore|[펠뺄]\s*[모머]\s*르)))");
}

// Whitespace and the Latin and CJK punctuation that may stand around a wake phrase.
QString separatorClass()
{
    return QStringLiteral(R"(\s,.!?…:;，。！？：；、—–\-)");
}

// The phrase at the start of the transcript, bare or between quotes, followed by the
// end or a separator (never the start of a longer word), with the separators after it.
QString wakePattern(const QString& phrase)
{
    const QString separators = QLatin1Char('[') + separatorClass() + QLatin1Char(']');
    return QStringLiteral(R"(^\s*(?:["'“‘](?:)") + phrase + QStringLiteral(")") + separators
        + QStringLiteral(R"(*["'”’]|(?:)") + phrase + QStringLiteral("))(?=$|") + separators + QStringLiteral(")")
        + separators + QLatin1Char('*');
}

} // namespace

QString CursorWakePhrase::stripWakePhrase(const QString& from, const std::optional<QString>& custom)
{
    QStringList phrases { builtInWakePattern() };
    if (custom) {
        static const Regex word(QStringLiteral(R"(\S+)"));
        QStringList words = regexMatches(word, *custom);
        for (QString& word : words)
            word = Regex::escaped(word);
        // A blank custom phrase is no phrase: it would only strip leading separators.
        if (!words.isEmpty())
            phrases.append(words.join(QStringLiteral(R"(\s+)")));
    }

    qsizetype strippedUpTo = -1;
    for (const QString& phrase : phrases) {
        const auto pattern = Regex::compile(wakePattern(phrase), Regex::CaseInsensitive);
        if (!pattern)
            continue;
        const QList<RegexMatch> matches = regexMatchList(*pattern, from);
        if (!matches.isEmpty() && matches.first().ranges.value(0))
            strippedUpTo = std::max(strippedUpTo, matches.first().ranges.value(0)->end());
    }
    return strippedUpTo < 0 ? from : from.mid(strippedUpTo);
}

CursorWakePhrase CursorWakePhrase::make(const std::optional<QString>& custom, const std::optional<QString>& endWord)
{
    return CursorWakePhrase { keptValue(custom), keptValue(endWord) };
}

QJsonObject CursorWakePhrase::toJson() const
{
    QJsonObject object;
    if (custom)
        object.insert(QStringLiteral("custom"), *custom);
    if (endWord)
        object.insert(QStringLiteral("endWord"), *endWord);
    return object;
}

std::optional<CursorWakePhrase> CursorWakePhrase::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto custom = Json::optionalString(object, QStringLiteral("custom"));
    const auto endWord = Json::optionalString(object, QStringLiteral("endWord"));
    if (!custom || !endWord)
        return std::nullopt;
    return CursorWakePhrase { *custom, *endWord };
}
