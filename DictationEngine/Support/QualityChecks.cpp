/*
 * Decides which text to deliver after an optional rewrite of a dictated transcript, and whether a
 * rewrite is acceptable. All fixed patterns live in one Patterns value built on first use.
 * finalText picks a base with chooseBase, which keeps the raw transcript whenever the rewrite
 * fails its word and number checks. It then trims leading fillers and spaces Korean hours with
 * cleaned. accepts compares a rewrite with the raw text on name aliases, number counts, morning
 * and afternoon markers, and openers or sign-offs the speaker never said.
 */
#include "DictationEngine/Support/QualityChecks.h"

#include <QSet>

#include <cmath>

namespace {

// Fixed patterns, compiled once on first use and shared read-only afterwards.
struct Patterns {
    Regex whitespaceRun { QStringLiteral(R"(\s+)") };
    Regex spaceBetweenHangul { QStringLiteral(R"((?<=[가-힣])\s+(?=[가-힣]))") };
    Regex leadingFillers { QStringLiteral(R"(^(?:(?:um|uh|erm|hmm|음|어)[,，]?\s+)+)"), Regex::CaseInsensitive };
    // Used by cleaned to turn "$1시" into "$1 시"; the lookbehind keeps an hour word that ends a
    // longer Hangul word from matching.
    Regex koreanHourSpacing {
        QStringLiteral(R"((?<![가-힣])(열두|열한|다섯|여섯|일곱|여덟|아홉|한|두|세|네|열)시(?=$|[\s,.!?]|에|까지|부터))")
    };
    Regex dottedInitialism { QStringLiteral(R"(\b(?:[A-Za-z]\.){2,})") };
    // Matches lower-case letters only, so callers lower-case the text first; apostrophes and
    // hyphens inside a word keep it whole, as in "don't".
    Regex word { QStringLiteral(R"([a-z]+(?:['’-][a-z]+)*)") };
    Regex hangulSyllable { QStringLiteral(R"([가-힣])") };
    Regex numberToken { QStringLiteral(R"([-+]?\d+(?:[.,]\d+)*)") };
    Regex selfCorrection {
        QStringLiteral(R"(말고|아\s*아니|(?:^|[\s,.!?])아니(?:요)?(?:[\s,.!?]|$)|아니라|)"
                       R"(\b(?:wait\s+no|no\s+wait|scratch\s+that|i\s+mean|actually|rather|sorry\s*,?\s*no)\b)"),
        Regex::CaseInsensitive
    };
    // Default member initializers may call a static member declared later in the class, so the
    // helper below is already usable here.
    Regex spelledNumberRun { spelledNumberRunPattern(), Regex::CaseInsensitive };
    Regex hourWordBeforeMeridiem {
        QStringLiteral(R"(\b(zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)(?=\s+[ap]\.?\s*m\b))"),
        Regex::CaseInsensitive
    };
    Regex koreanHourWord {
        QStringLiteral(R"((?<![가-힣])(다섯|여섯|일곱|여덟|아홉|열한|열두|한|두|세|네|열)\s*시(?=$|[\s,.!?]|에|까지|부터|쯤))")
    };
    Regex koreanAfternoonHour { QStringLiteral(R"(오후\s*(?:\d+|한|두|세|네|다섯|여섯|일곱|여덟|아홉|열)\s*시)") };
    Regex koreanMorningHour { QStringLiteral(R"(오전\s*(?:\d+|한|두|세|네|다섯|여섯|일곱|여덟|아홉|열)\s*시)") };
    Regex englishAfternoon { QStringLiteral(R"(\bp\.?\s*m\.?\b|afternoon|evening)"), Regex::CaseInsensitive };
    Regex englishMorning { QStringLiteral(R"(\ba\.?\s*m\.?\b|morning)"), Regex::CaseInsensitive };
    // The "anchored" patterns only match at the very start of the text.
    Regex agreeingOpener { QStringLiteral(R"(^(?:sure|of course)[,!])"), Regex::CaseInsensitive };
    Regex spokenAgreement { QStringLiteral(R"(\bsure\b|of course|물론)"), Regex::CaseInsensitive };
    Regex greetingOpener { QStringLiteral(R"(^(?:hi|hello|hey|dear)\b[^\n]{0,40}[,!\n])"), Regex::CaseInsensitive };
    Regex spokenGreeting { QStringLiteral(R"(\b(?:hi|hello|hey|dear)\b|안녕|하이|헬로)"), Regex::CaseInsensitive };
    Regex signOffLine {
        QStringLiteral(R"(\n\s*(?:thanks|thank you|best|regards|cheers|sincerely)[!,.]?\s*(?:\n|$))"),
        Regex::CaseInsensitive
    };
    Regex spokenThanks { QStringLiteral(R"(thank|thanks|regards|cheers|고마|감사)"), Regex::CaseInsensitive };
    Regex sentenceEnding { QStringLiteral(R"((?:[.!?]|주세요|습니다|해요|돼요|세요)$)") };
    Regex aliasTermShape { QStringLiteral(R"(^[A-Za-z][A-Za-z0-9 .&'-]{1,39}$)") };

    const QSet<QString> fillerWords { QStringLiteral("um"), QStringLiteral("uh"), QStringLiteral("erm"),
                                      QStringLiteral("hmm"), QStringLiteral("ah") };
    // Filler words plus the vocabulary of a spoken correction; these are taken out of the raw
    // words before the overlap test of a self-correction.
    const QSet<QString> correctionWords = fillerWords
        | QSet<QString> { QStringLiteral("wait"), QStringLiteral("no"), QStringLiteral("scratch"),
                          QStringLiteral("that"), QStringLiteral("actually"), QStringLiteral("sorry") };

    static QString spelledNumberRunPattern()
    {
        const QString words = QStringLiteral(
            "zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|"
            "sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|"
            "hundred|thousand|million");
        // Matches a run that starts on a number word and continues through further number words or
        // "and", joined by hyphens or whitespace, such as "one hundred and five".
        return QStringLiteral(R"(\b(?:%1)(?:[-\s]+(?:%1|and))*\b)").arg(words);
    }
};

const Patterns& patterns()
{
    static const Patterns shared;
    return shared;
}

bool containsHangul(const QString& text)
{
    return patterns().hangulSyllable.matches(text);
}

qsizetype scalarCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (text.at(index).isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate())
            ++index;
        ++count;
    }
    return count;
}

QSet<QString> wordSet(const QString& text)
{
    // Dotted initialisms are handled before lower-casing, since their pattern takes both cases;
    // the result is lower-cased for the word pattern.
    const QString undotted = removingDotsInMatches(patterns().dottedInitialism, text).toLower();
    const QStringList words = regexMatches(patterns().word, undotted);
    return QSet<QString>(words.begin(), words.end());
}

QStringList numberTokens(const QString& text)
{
    return regexMatches(patterns().numberToken, text);
}

QString chooseBase(const QString& raw, const QString& rewrite)
{
    const QString trimmedRewrite = rewrite.trimmed();
    if (trimmedRewrite.isEmpty())
        return raw;
    if (containsHangul(raw) && !containsHangul(trimmedRewrite))
        return raw;

    if (patterns().selfCorrection.matches(raw)) {
        // The speaker corrected themself: the rewrite may drop words and numbers, but must
        // not bring in numbers, grow much longer, or lose every word that was said.
        const QStringList rawNumbers = numberTokens(raw);
        const QSet<QString> rawNumberSet(rawNumbers.begin(), rawNumbers.end());
        for (const QString& number : numberTokens(trimmedRewrite)) {
            if (!rawNumberSet.contains(number))
                return raw;
        }
        const qsizetype rawScalars = scalarCount(raw);
        // Growth limit: 20 raw scalars allow max(28, 32) = 32, and 100 allow max(140, 112) = 140,
        // so short utterances get a fixed slack of 12.
        const qsizetype limit = std::max(qsizetype(std::floor(1.4 * double(rawScalars))), rawScalars + 12);
        if (scalarCount(trimmedRewrite) > limit)
            return raw;
        // The word pattern only sees Latin letters, so the overlap test applies only to non-Hangul
        // text; an utterance made only of correction words skips it.
        if (!containsHangul(raw)) {
            const QSet<QString> rawWords = wordSet(raw) - patterns().correctionWords;
            if (!rawWords.isEmpty() && !rawWords.intersects(wordSet(trimmedRewrite)))
                return raw;
        }
        return trimmedRewrite;
    }

    // Without a self-correction, every spoken word except fillers must survive, and the number
    // tokens must be equal in order and count. Raw "um send 5 files" with rewrite "Send 5 files."
    // passes and gives the trimmed rewrite.
    const QSet<QString> rewriteWords = wordSet(trimmedRewrite);
    const QSet<QString> rawWords = wordSet(raw) - patterns().fillerWords;
    for (const QString& word : rawWords) {
        if (!rewriteWords.contains(word))
            return raw;
    }
    if (numberTokens(raw) != numberTokens(trimmedRewrite))
        return raw;
    return trimmedRewrite;
}

QString cleaned(const QString& base)
{
    QString text = base.trimmed();
    // Only a run at the very start is removed, each filler with an optional comma: "um, uh so"
    // becomes "so".
    text = patterns().leadingFillers.replacingAll(text, QString());
    return patterns().koreanHourSpacing.replacingAll(text, QStringLiteral("$1 시"));
}

// "(?<![A-Za-z])form(?![A-Za-z])": the form as a word of its own in raw.
bool rawSaysForm(const QString& raw, const QString& form)
{
    // Letter lookarounds are used instead of \b, so only a neighbouring letter, not a digit or
    // underscore, blocks the match. The form is escaped, and a pattern that fails to compile
    // counts as not said.
    const auto pattern = Regex::compile(
        QStringLiteral("(?<![A-Za-z])") + Regex::escaped(form) + QStringLiteral("(?![A-Za-z])"), Regex::CaseInsensitive);
    return pattern && pattern->matches(raw);
}

bool rewriteKeepsTarget(const QString& rewrite, const QString& target)
{
    const auto pattern = Regex::compile(QStringLiteral(R"(\b)") + Regex::escaped(target) + QStringLiteral(R"(\b)"),
                                        Regex::CaseInsensitive);
    return pattern && pattern->matches(rewrite);
}

} // namespace

QualityChecks QualityChecks::engineDefault()
{
    return QualityChecks { builtInCanonicalTerms(), {} };
}

const QList<QualityChecks::CanonicalTerm>& QualityChecks::builtInCanonicalTerms()
{
    static const QList<CanonicalTerm> terms {
        { QStringLiteral("Ads 리포트"), QStringLiteral("Ads report") },
        { QStringLiteral("애즈 리포트"), QStringLiteral("Ads report") },
        { QStringLiteral("Ads 레포트"), QStringLiteral("Ads report") },
    };
    return terms;
}

QString QualityChecks::replacingCanonicalTerms(const QString& text) const
{
    QString result = text;
    // Terms are applied in list order, case-sensitively, each on the previous result; an empty
    // spoken form is skipped because it would match at every position.
    for (const CanonicalTerm& term : canonicalTerms) {
        if (!term.spoken.isEmpty())
            result.replace(term.spoken, term.canonical, Qt::CaseSensitive);
    }
    return result;
}

QList<QualityChecks::NameAlias> QualityChecks::nameAliasesFromTerms(const QStringList& terms)
{
    QList<NameAlias> aliases;
    for (const QString& term : terms) {
        // Keeps single-word terms of 2 to 40 characters that start with a Latin letter, each as
        // its own only form: "Foobar" qualifies, but "A" and "Q3 plan" do not.
        if (!term.contains(QLatin1Char(' ')) && patterns().aliasTermShape.matches(term))
            aliases.append(NameAlias { term, { term } });
    }
    return aliases;
}

QString QualityChecks::normalizedForComparison(const QString& text)
{
    // Whitespace is collapsed first, so the trailing-mark loop meets at most single spaces: "
    // Done  now!! " becomes "Done now".
    QString result = patterns().whitespaceRun.replacingAll(text.trimmed(), QStringLiteral(" "));
    static const QString trailingMarks = QStringLiteral(".!?。！？ ");
    // Each of these marks is a whole character on its own, so dropping the last code
    // unit drops the last character.
    while (!result.isEmpty() && trailingMarks.contains(result.back()))
        result.chop(1);
    // Spaces between two Hangul syllables are dropped last, so spacing differences in Korean do
    // not count.
    return patterns().spaceBetweenHangul.replacingAll(result, QString());
}

QString QualityChecks::finalText(const QString& raw, const QString& rewrite)
{
    return cleaned(chooseBase(raw, rewrite));
}

bool QualityChecks::accepts(const QString& raw, const QString& rewrite) const
{
    const Patterns& fixed = patterns();
    // When raw holds a self-correction, the alias, number and time checks are skipped; the opener
    // checks below apply either way.
    if (!fixed.selfCorrection.matches(raw)) {
        for (const NameAlias& alias : nameAliases) {
            // The first form that raw says decides the alias: its target must then appear in the
            // rewrite as a whole word.
            for (const QString& form : alias.forms) {
                if (!rawSaysForm(raw, form))
                    continue;
                if (!rewriteKeepsTarget(rewrite, alias.target))
                    return false;
                break;
            }
        }

        // Raw converts only number words before a.m. or p.m., while the rewrite converts every
        // spelled run. Each raw number must appear in the rewrite at least as often, and extra
        // ones are allowed: raw "2 and 2" against rewrite "2" fails.
        const QHash<QString, int> rawNumbers = numberCounts(raw, false);
        const QHash<QString, int> rewriteNumbers = numberCounts(rewrite, true);
        for (auto number = rawNumbers.cbegin(); number != rawNumbers.cend(); ++number) {
            if (rewriteNumbers.value(number.key()) < number.value())
                return false;
        }

        // A raw hour in the koreanAfternoonHour or koreanMorningHour form requires an English
        // marker for the same half of the day in the rewrite.
        if (fixed.koreanAfternoonHour.matches(raw) && !fixed.englishAfternoon.matches(rewrite))
            return false;
        if (fixed.koreanMorningHour.matches(raw) && !fixed.englishMorning.matches(rewrite))
            return false;
    }

    if (fixed.agreeingOpener.matches(rewrite) && !fixed.spokenAgreement.matches(raw))
        return false;
    if (fixed.greetingOpener.matches(rewrite) && !fixed.spokenGreeting.matches(raw))
        return false;
    if (fixed.signOffLine.matches(rewrite) && !fixed.spokenThanks.matches(raw))
        return false;
    return true;
}

QHash<QString, int> QualityChecks::numberCounts(const QString& text, bool spelledNumbers)
{
    const Patterns& fixed = patterns();
    QString digits = spelledNumbers ? replacingSpelledNumbers(fixed.spelledNumberRun, text)
                                    : replacingNumberWords(fixed.hourWordBeforeMeridiem, text);
    digits = replacingKoreanHourWords(fixed.koreanHourWord, digits);

    QHash<QString, int> counts;
    for (QString token : numberTokens(digits)) {
        // Commas are dropped so "1,000" and "1000" count as the same token; dots stay.
        token.remove(QLatin1Char(','));
        ++counts[token];
    }
    return counts;
}

const Regex& QualityChecks::sentenceEndingPattern()
{
    return patterns().sentenceEnding;
}
