/*
 * Wraps ICU regular expressions and character-break iteration for QString text. Each Regex holds
 * its compiled icu::RegexPattern behind a shared pointer, so copies share one pattern. Every match
 * call makes its own RegexMatcher over a non-owning ICU view of the QString's UTF-16 buffer, and
 * the `input` locals keep those views alive for as long as the matcher runs. regexMatchList is the
 * one routine that walks matches. The replace helpers build on it through replacingMatches,
 * passing the number-word converters from NumberWords as transforms.
 */
#include "DictationEngine/Support/TextUtilities.h"

#include "DictationEngine/Support/NumberWords.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A read-only ICU view of a QString's UTF-16 units; valid while the QString lives.
icu::UnicodeString icuView(const QString& text)
{
    // No copy is made: the first argument says the buffer is not NUL-terminated, and the length is
    // passed explicitly.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    // Copies the ICU buffer into a new QString, so the result does not depend on how long the ICU
    // string lives.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

uint32_t icuFlags(int options)
{
    uint32_t flags = 0;
    if (options & Regex::CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::Multiline)
        flags |= UREGEX_MULTILINE;
    if (options & Regex::DotMatchesLineBreaks)
        flags |= UREGEX_DOTALL;
    return flags;
}

std::shared_ptr<const Regex::Compiled> compilePattern(const QString& pattern, int options)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icuView(pattern), icuFlags(options), parseError, status));
    // Any ICU failure, a syntax error included, yields null; the parse-error position is
    // discarded.
    if (U_FAILURE(status) || !compiled)
        return nullptr;
    return std::make_shared<const Regex::Compiled>(Regex::Compiled { std::move(compiled) });
}

} // namespace

Regex::Regex(const QString& pattern, int options)
    : m_pattern(pattern)
    , m_compiled(compilePattern(pattern, options))
{
    // Because of this check, every Regex built here holds a compiled pattern; matches,
    // replacingAll and compiled() dereference it without a check.
    if (!m_compiled)
        throw std::invalid_argument("invalid regular expression: " + pattern.toStdString());
}

std::optional<Regex> Regex::compile(const QString& pattern, int options)
{
    // The private default constructor leaves m_compiled null; the Regex is returned only after
    // compilePattern has succeeded.
    Regex regex;
    regex.m_pattern = pattern;
    regex.m_compiled = compilePattern(pattern, options);
    if (!regex.m_compiled)
        return std::nullopt;
    return regex;
}

QString Regex::escaped(const QString& literal)
{
    // A backslash before any ASCII character that is not a letter or digit makes it
    // literal in ICU patterns; other characters are literal as they stand.
    QString result;
    result.reserve(literal.size() * 2);
    for (QChar character : literal) {
        const char16_t unit = character.unicode();
        // Space, control characters and everything outside ASCII are left bare; for example "a.b
        // (c)" becomes "a\.b \(c\)".
        const bool asciiPunctuation = unit < 0x80 && unit > 0x20 && !character.isLetterOrNumber();
        if (asciiPunctuation)
            result += QLatin1Char('\\');
        result += character;
    }
    return result;
}

bool Regex::matches(const QString& text) const
{
    const icu::UnicodeString input = icuView(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
    if (U_FAILURE(status))
        return false;
    // find searches anywhere in the text rather than requiring a whole-string match; a matcher
    // error counts as no match.
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

QString Regex::replacingAll(const QString& text, const QString& replacement) const
{
    const icu::UnicodeString input = icuView(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
    // On any ICU failure the input comes back unchanged.
    if (U_FAILURE(status))
        return text;
    // ICU parses the replacement, so a literal "$" or "\" in it must be escaped.
    const icu::UnicodeString result = matcher->replaceAll(icuView(replacement), status);
    if (U_FAILURE(status))
        return text;
    return fromIcu(result);
}

QList<RegexMatch> regexMatchList(const Regex& regex, const QString& text)
{
    QList<RegexMatch> matches;
    const icu::UnicodeString input = icuView(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex.compiled().pattern->matcher(input, status));
    if (U_FAILURE(status))
        return matches;
    // The loop stops at the first failed find or error; the matches found before that point are
    // kept.
    while (matcher->find(status) && U_SUCCESS(status)) {
        RegexMatch match;
        // groupCount leaves out group 0, the whole match, hence the "<=" below.
        const int32_t groups = matcher->groupCount();
        for (int32_t group = 0; group <= groups; ++group) {
            const int32_t start = matcher->start(group, status);
            const int32_t end = matcher->end(group, status);
            // start is -1 for a group that took no part in the match; the status is cleared so
            // that later groups and the next find still run.
            if (U_FAILURE(status) || start < 0) {
                status = U_ZERO_ERROR;
                match.ranges.append(std::nullopt);
                match.captures.append(std::nullopt);
                continue;
            }
            // ICU reports indexes in UTF-16 units, the same units QString uses, so mid takes them
            // directly.
            match.ranges.append(TextRange { start, end - start });
            match.captures.append(text.mid(start, end - start));
        }
        matches.append(std::move(match));
    }
    return matches;
}

QStringList regexMatches(const Regex& regex, const QString& text)
{
    QStringList result;
    for (const RegexMatch& match : regexMatchList(regex, text))
        result.append(match.captures.value(0).value_or(QString()));
    return result;
}

QString replacingMatches(const Regex& regex, const QString& text,
                         const std::function<QString(const RegexCaptures&)>& transform)
{
    QString result;
    qsizetype cursor = 0;
    for (const RegexMatch& match : regexMatchList(regex, text)) {
        // The fallback range at the cursor applies only when entry 0 is absent; the transform's
        // output is then inserted without consuming any text.
        const TextRange whole = match.ranges.value(0).value_or(TextRange { cursor, 0 });
        // Copies the unmatched stretch since the last match; for "a12b3" with \d+ the result is
        // "a", transform("12"), "b", transform("3").
        result += QStringView(text).mid(cursor, whole.start - cursor);
        result += transform(match.captures);
        cursor = whole.end();
    }
    // Appends the tail after the last match, or the whole text when nothing matched.
    result += QStringView(text).mid(cursor);
    return result;
}

QString removingDotsInMatches(const Regex& regex, const QString& text)
{
    return replacingMatches(regex, text, [](const RegexCaptures& captures) {
        QString whole = captures.value(0).value_or(QString());
        // For example, a match "a.m." becomes "am".
        whole.remove(QLatin1Char('.'));
        return whole;
    });
}

QString replacingSpelledNumbers(const Regex& regex, const QString& text)
{
    return replacingMatches(regex, text, spelledNumberDigits);
}

QString replacingNumberWords(const Regex& regex, const QString& text)
{
    return replacingMatches(regex, text, numberWordDigits);
}

QString replacingKoreanHourWords(const Regex& regex, const QString& text)
{
    return replacingMatches(regex, text, koreanHourDigits);
}

qsizetype graphemeCount(const QString& text)
{
    // Empty text returns 0 before any iterator is made.
    if (text.isEmpty())
        return 0;
    // Character break iterators are costly to make; keep one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // If creation fails, the iterator stays null for the rest of the thread's life.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!iterator)
        return text.size();
    const icu::UnicodeString input = icuView(text);
    iterator->setText(input);
    qsizetype count = 0;
    // next() starts from boundary 0 and returns each later boundary, so "ab" yields 1 and 2, a
    // count of 2.
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
        ++count;
    // The iterator refers to the text it walks; leave it on one that outlives this call.
    static const icu::UnicodeString nothing;
    iterator->setText(nothing);
    return count;
}
