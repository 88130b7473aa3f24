#include "DictationEngine/TidyText.h"

#include "DictationEngine/Support/Graphemes.h"
#include "DictationEngine/TidyError.h"

#include <QSet>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <utility>

namespace {

struct QuotePair {
    QString open;
    QString close;
};

// Tried in this order.
const QList<QuotePair>& quotePairs()
{
    static const QList<QuotePair> pairs{
        {QStringLiteral("\""), QStringLiteral("\"")},
        {QStringLiteral("\u201C"), QStringLiteral("\u201D")},
        {QStringLiteral("'"), QStringLiteral("'")},
        {QStringLiteral("\u2018"), QStringLiteral("\u2019")},
        {QStringLiteral("\u300C"), QStringLiteral("\u300D")},
    };
    return pairs;
}

// Punctuation that sentence flow puts around an address or handle; not part of it.
bool isProtectedTokenEdge(QChar character)
{
    switch (character.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'\'':
    case u'"':
    case u'\u201D':
    case u'\u2019':
        return true;
    default:
        return false;
    }
}

QString trimmedProtectedToken(const QString& token)
{
    qsizetype start = 0;
    qsizetype end = token.size();
    while (start < end && isProtectedTokenEdge(token.at(start)))
        ++start;
    while (end > start && isProtectedTokenEdge(token.at(end - 1)))
        --end;
    return token.mid(start, end - start);
}

// Whether `text` begins with the character `mark` (a whole character, not the start of a longer one).
bool beginsWithCharacter(const QString& text, const QString& mark)
{
    return text.startsWith(mark) && Graphemes::isBoundary(text, mark.size());
}

bool endsWithCharacter(const QString& text, const QString& mark)
{
    return text.endsWith(mark) && Graphemes::isBoundary(text, text.size() - mark.size());
}

bool isWrapped(const QString& text, const QuotePair& pair)
{
    return beginsWithCharacter(text, pair.open) && endsWithCharacter(text, pair.close);
}

// `text` without its first and last character.
QString droppingFirstAndLastCharacter(const QString& text)
{
    const QList<qsizetype> boundaries = Graphemes::boundaries(text);
    if (boundaries.size() < 3)
        return QString();
    const qsizetype start = boundaries.at(1);
    const qsizetype end = boundaries.at(boundaries.size() - 2);
    return text.mid(start, end - start);
}

// Counts characters of `text`, but stops once the count passes `cap`: a huge clipboard
// is refused without walking all of it.
qsizetype graphemeCountUpTo(const QString& text, qsizetype cap)
{
    // No character is shorter than one unit.
    if (text.size() <= cap)
        return graphemeCount(text);
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!iterator)
        return text.size();
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    iterator->setText(input);
    qsizetype count = 0;
    while (count <= cap && iterator->next() != icu::BreakIterator::DONE)
        ++count;
    // The iterator refers to the text it walks; leave it on one that outlives this call.
    static const icu::UnicodeString nothing;
    iterator->setText(nothing);
    return count;
}

// A letter or mark (general categories L and M) at or above U+0300: text in a script
// whose English rendering may be much longer than the original.
bool holdsNonLatinLetter(const QString& text)
{
    for (qsizetype index = 0; index < text.size(); ++index) {
        char32_t scalar = text.at(index).unicode();
        if (text.at(index).isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
            ++index;
        }
        if (scalar >= 0x300 && (U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0)
            return true;
    }
    return false;
}

QString replacingLinksWithSpaces(const QString& text)
{
    return replacingMatches(TidyText::linkOrEmailPattern(), text,
                            [](const RegexCaptures&) { return QStringLiteral(" "); });
}

QSet<QString> numbersIn(const QString& text)
{
    const QStringList numbers = regexMatches(TidyText::numberPattern(), text);
    return QSet<QString>(numbers.begin(), numbers.end());
}

// Every protected token `pattern` finds in `input` must reach the answer unchanged.
bool keepsTokens(const Regex& pattern, const QString& input, const QString& out)
{
    const QStringList tokens = regexMatches(pattern, input);
    for (const QString& token : tokens) {
        if (!out.contains(trimmedProtectedToken(token)))
            return false;
    }
    return true;
}

} // namespace

const Regex& TidyText::codeFencePattern()
{
    static const Regex pattern(QStringLiteral(R"re(^```[A-Za-z]*\n([\s\S]*?)\n?```$)re"));
    return pattern;
}

const Regex& TidyText::headingMarkerPattern()
{
    static const Regex pattern(QStringLiteral(R"re((?m)^#{1,6}\s+)re"));
    return pattern;
}

const Regex& TidyText::copiedTextTagPattern()
{
    static const Regex pattern(QStringLiteral(R"re(</?copied_text>)re"));
    return pattern;
}

const Regex& TidyText::trailingBlanksPattern()
{
    // "(?m)[ \t]+$", tried only where a run of blanks begins: a run that does not reach
    // the line's end fails from every position in it, and trying them all is quadratic.
    static const Regex pattern(QStringLiteral(R"re((?m)(?<![ \t])[ \t]+$)re"));
    return pattern;
}

const Regex& TidyText::preamblePattern()
{
    static const Regex pattern(
        QStringLiteral(
            R"re(^(?:sure|okay|ok|here(?:'s| is| are)|tidied|revised|cleaned|polished|rewritten|edited)\b[^\n]{0,60}:\s*\n+)re"),
        Regex::CaseInsensitive);
    return pattern;
}

const Regex& TidyText::linkOrEmailPattern()
{
    // "(?:https?://|www\.)[^\s<>()\[\]]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}",
    // with the address tried only where a run of its local-part characters begins (or
    // where the previous match ended, \G). The local part must run up to the "@", so
    // every start inside one run succeeds or fails alike; trying each one made a long
    // token without "@" (a hash, a minified line) cost seconds.
    static const Regex pattern(QStringLiteral(R"re((?:https?://|www\.)[^\s<>()\[\]]+)re"
                                              R"re(|(?:(?<![A-Za-z0-9._%+-])|\G)[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re"));
    return pattern;
}

const Regex& TidyText::handlePattern()
{
    static const Regex pattern(QStringLiteral(R"re((?<![A-Za-z0-9._%+-])@[A-Za-z0-9_.-]+)re"));
    return pattern;
}

const Regex& TidyText::numberPattern()
{
    static const Regex pattern(QStringLiteral(R"re(\d+(?:[.,:]\d+)*)re"));
    return pattern;
}

const Regex& TidyText::latinWordPattern()
{
    static const Regex pattern(QStringLiteral(R"re([A-Za-z]{2,})re"));
    return pattern;
}

const Regex& TidyText::hangulRunPattern()
{
    static const Regex pattern(QStringLiteral(R"re([가-힣]+)re"));
    return pattern;
}

const Regex& TidyText::koreanSentenceEndingPattern()
{
    static const Regex pattern(
        QStringLiteral(R"re([가-힣]+(?:어요|아요|해요|세요|니다|했어|한다|이다)(?:[.!?\s]|$))re"));
    return pattern;
}

QString TidyText::validatedInput(const std::optional<QString>& text)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        throw TidyError::empty();
    if (graphemeCountUpTo(trimmed, characterLimit) > characterLimit)
        throw TidyError::tooLong(characterLimit);
    return trimmed;
}

QStringList TidyText::pieces(const QString& input)
{
    QStringList result;
    const QList<qsizetype> boundaries = Graphemes::boundaries(input);
    const qsizetype last = boundaries.size() - 1; // the index of input.size()
    qsizetype first = 0;
    while (first < last) {
        const qsizetype start = boundaries.at(first);
        qsizetype taken = first;
        qsizetype afterWhitespace = -1;
        while (taken < last && boundaries.at(taken + 1) - start <= pieceUnitLimit) {
            const QString character = input.mid(boundaries.at(taken), boundaries.at(taken + 1) - boundaries.at(taken));
            ++taken;
            if (Graphemes::isWhitespace(character))
                afterWhitespace = taken;
        }
        if (taken == first)
            throw TidyError::tooLong(pieceUnitLimit);
        qsizetype end = taken;
        if (taken < last && afterWhitespace > first)
            end = afterWhitespace;
        result.append(input.mid(start, boundaries.at(end) - start));
        first = end;
    }
    return result;
}

qint64 TidyText::outputCharacterLimit(const QString& input)
{
    const double ratio = holdsNonLatinLetter(input) ? 4.0 : 1.15;
    // In double precision, as the rule is stated: 100 × 1.15 gives 114.99999999999999.
    return qint64(std::floor(double(graphemeCount(input)) * ratio)) + 40;
}

std::optional<QString> TidyText::sanitizedOutput(const QString& answer, const QString& input)
{
    QString out = answer.trimmed();

    if (!input.contains(QLatin1String("<copied_text>")))
        out = copiedTextTagPattern().replacingAll(out, QString()).trimmed();

    if (!input.contains(QLatin1String("```"))) {
        const QList<RegexMatch> fence = regexMatchList(codeFencePattern(), out);
        if (!fence.isEmpty() && fence.first().ranges.value(0) == TextRange{0, out.size()}
            && fence.first().captures.size() > 1 && fence.first().captures.at(1))
            out = *fence.first().captures.at(1);
    }

    if (!preamblePattern().matches(input)) {
        const QList<RegexMatch> preamble = regexMatchList(preamblePattern(), out);
        if (!preamble.isEmpty() && preamble.first().ranges.value(0) && preamble.first().ranges.value(0)->start == 0)
            out.remove(0, preamble.first().ranges.value(0)->length);
    }

    const QString trimmedInput = input.trimmed();
    for (const QuotePair& pair : quotePairs()) {
        if (graphemeCount(out) <= 2 || !isWrapped(out, pair))
            continue;
        if (isWrapped(trimmedInput, pair))
            continue; // the user's own quotes
        out = droppingFirstAndLastCharacter(out).trimmed();
        break;
    }

    if (!input.contains(QLatin1String("**")))
        out.remove(QLatin1String("**"));

    if (!headingMarkerPattern().matches(input))
        out = headingMarkerPattern().replacingAll(out, QString());

    out = trailingBlanksPattern().replacingAll(out, QString()).trimmed();
    if (out.isEmpty())
        return std::nullopt;

    // Addresses, handles and numbers are the user's facts: the model may not touch them.
    if (!keepsTokens(linkOrEmailPattern(), input, out) || !keepsTokens(handlePattern(), input, out))
        return std::nullopt;
    if (!numbersIn(replacingLinksWithSpaces(out)).contains(numbersIn(replacingLinksWithSpaces(input))))
        return std::nullopt;

    // English output: Hangul only where the input had it (a name, say), inside English.
    const QStringList hangulRuns = regexMatches(hangulRunPattern(), out);
    qsizetype hangulCharacters = 0;
    for (const QString& run : hangulRuns) {
        if (!input.contains(run))
            return std::nullopt;
        hangulCharacters += graphemeCount(run);
    }
    const qsizetype outCharacters = graphemeCount(out);
    if (hangulCharacters > 0) {
        if (!latinWordPattern().matches(out) || 5 * hangulCharacters >= outCharacters)
            return std::nullopt;
    }
    if (koreanSentenceEndingPattern().matches(out))
        return std::nullopt;

    if (outCharacters > outputCharacterLimit(input))
        return std::nullopt;
    return out;
}
