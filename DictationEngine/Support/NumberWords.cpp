/*
 * Turns regex captures of spoken numbers into digits for the clean-up rules. Two lookup tables are
 * built once as function-local statics: English words from zero to ninety with their values, and
 * native Korean hour words from one to twelve. The spelled-run transform always yields a number.
 * The two single-word transforms give back the whole match when their word is not in the table.
 */
#include "DictationEngine/Support/NumberWords.h"

#include <QHash>
#include <QRegularExpression>

namespace {

const QHash<QString, qint64>& englishNumberWords()
{
    static const QHash<QString, qint64> words = [] {
        QHash<QString, qint64> table;
        const char* units[] = { "zero",    "one",     "two",       "three",    "four",     "five",    "six",
                                "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                                "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen" };
        for (qint64 value = 0; value < 20; ++value)
            table.insert(QString::fromLatin1(units[value]), value);
        const char* tens[] = { "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety" };
        // Tens start at twenty: index 0 gives (0 + 2) × 10 = 20, and index 7 gives 90.
        for (qint64 index = 0; index < 8; ++index)
            table.insert(QString::fromLatin1(tens[index]), (index + 2) * 10);
        return table;
    }();
    return words;
}

const QHash<QString, int>& koreanHourWords()
{
    static const QHash<QString, int> words {
        { QStringLiteral("한"), 1 },   { QStringLiteral("두"), 2 },    { QStringLiteral("세"), 3 },
        { QStringLiteral("네"), 4 },   { QStringLiteral("다섯"), 5 },  { QStringLiteral("여섯"), 6 },
        { QStringLiteral("일곱"), 7 }, { QStringLiteral("여덟"), 8 },  { QStringLiteral("아홉"), 9 },
        { QStringLiteral("열"), 10 },  { QStringLiteral("열한"), 11 }, { QStringLiteral("열두"), 12 },
    };
    return words;
}

// The whole match, or empty text when entry 0 is absent.
QString wholeMatch(const RegexCaptures& captures) { return captures.value(0).value_or(QString()); }

} // namespace

QString spelledNumberDigits(const RegexCaptures& captures)
{
    // Unicode spaces too: a recogniser may join number words with a no-break space.
    static const QRegularExpression separators(QStringLiteral("[-\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
    // The text is lower-cased and split on hyphens and whitespace, so "Twenty-Five" gives the
    // words twenty and five.
    const QStringList words = wholeMatch(captures).toLower().split(separators, Qt::SkipEmptyParts);
    // Runs come from a bounded pattern, but keep absurd inputs from overflowing.
    constexpr qint64 ceiling = qint64(1) << 52;
    qint64 total = 0;
    qint64 current = 0;
    // Small words add to the running group, hundred multiplies it, and thousand or million closes
    // it into the total. Any other word, such as "and", is ignored. "two thousand three hundred"
    // runs 2, then total 2000 with group 0, then 3, then 300, giving 2300.
    for (const QString& word : words) {
        if (const auto found = englishNumberWords().constFind(word); found != englishNumberWords().constEnd()) {
            current += found.value();
        } else if (word == QLatin1String("hundred")) {
            // A bare scale counts as one of it, so "hundred" gives 100.
            current = std::max<qint64>(current, 1) * 100;
        } else if (word == QLatin1String("thousand")) {
            total += std::max<qint64>(current, 1) * 1'000;
            current = 0;
        } else if (word == QLatin1String("million")) {
            total += std::max<qint64>(current, 1) * 1'000'000;
            current = 0;
        }
        total = std::min(total, ceiling);
        current = std::min(current, ceiling);
    }
    return QString::number(total + current);
}

QString numberWordDigits(const RegexCaptures& captures)
{
    const std::optional<QString> word = captures.value(1);
    if (word) {
        if (const auto found = englishNumberWords().constFind(word->toLower()); found != englishNumberWords().constEnd())
            return QString::number(found.value());
    }
    return wholeMatch(captures);
}

QString koreanHourDigits(const RegexCaptures& captures)
{
    const std::optional<QString> word = captures.value(1);
    if (word) {
        // Looked up exactly as captured, with no case folding.
        if (const auto found = koreanHourWords().constFind(*word); found != koreanHourWords().constEnd())
            return QString::number(found.value()) + QStringLiteral("시");
    }
    return wholeMatch(captures);
}
