#include "Pelmor_Voice/LinkSpanFinder.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace {

// The written rule's five alternatives, in order:
//   1 "https?://\S+"  2 "www\.\S+"  3 "\S+@\S+\.\S+"  4 "[~/]?(?:/[\w.\-@ ]+){2,}"
//   5 "\b[\w-]+\.(?:com|...|wav)\b"
// 1, 2 and 4 fail fast where they cannot match and run as ICU patterns; 3 and 5 are
// scanned here, token by token, with ICU's own character classes.
const char16_t* const fileExtensions[] = {
    u"com", u"ca", u"app", u"io", u"ai", u"dev", u"net", u"org", u"co", u"kr", u"md", u"json",
    u"py", u"ts", u"tsx", u"js", u"swift", u"html", u"sh", u"txt", u"png", u"jpg", u"mp4", u"wav",
};

std::unique_ptr<icu::RegexPattern> compiled(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !made)
        throw std::logic_error("a fixed link pattern did not compile");
    return made;
}

icu::UnicodeSet frozenSet(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern), status);
    if (U_FAILURE(status))
        throw std::logic_error("a fixed character class did not compile");
    set.freeze();
    return set;
}

// ICU's regular-expression classes \w and \s, written out as its own sources define them.
struct Classes {
    icu::UnicodeSet word = frozenSet(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]");
    icu::UnicodeSet space = frozenSet(u"[\\p{WhiteSpace}]");
    std::unique_ptr<icu::RegexPattern> schemeOrWww = compiled(u"https?://\\S+|www\\.\\S+");
    std::unique_ptr<icu::RegexPattern> path = compiled(u"[~/]?(?:/[\\w.\\-@ ]+){2,}");
};

const Classes& classes()
{
    static const Classes made;
    return made;
}

struct CodePoint {
    UChar32 value = 0;
    qsizetype length = 1;
};

CodePoint codePointAt(const QString& text, qsizetype index)
{
    const char16_t unit = text.at(index).unicode();
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() && QChar::isLowSurrogate(text.at(index + 1).unicode()))
        return { UChar32(QChar::surrogateToUcs4(unit, text.at(index + 1).unicode())), 2 };
    return { UChar32(unit), 1 };
}

CodePoint codePointBefore(const QString& text, qsizetype index)
{
    const char16_t unit = text.at(index - 1).unicode();
    if (QChar::isLowSurrogate(unit) && index >= 2 && QChar::isHighSurrogate(text.at(index - 2).unicode()))
        return { UChar32(QChar::surrogateToUcs4(text.at(index - 2).unicode(), unit)), 2 };
    return { UChar32(unit), 1 };
}

bool isTransparentToBoundaries(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// "\b" as ICU decides it: combining and format characters never start a boundary and are
// looked through when finding the character before.
bool isWordBoundary(const QString& text, qsizetype position)
{
    const icu::UnicodeSet& word = classes().word;
    bool currentIsWord = false;
    if (position < text.size()) {
        const UChar32 current = codePointAt(text, position).value;
        if (isTransparentToBoundaries(current))
            return false;
        currentIsWord = word.contains(current);
    }
    bool previousIsWord = false;
    for (qsizetype index = position; index > 0;) {
        const CodePoint previous = codePointBefore(text, index);
        index -= previous.length;
        if (!isTransparentToBoundaries(previous.value)) {
            previousIsWord = word.contains(previous.value);
            break;
        }
    }
    return currentIsWord != previousIsWord;
}

bool isSpace(UChar32 c)
{
    return classes().space.contains(c);
}

bool isWordOrHyphen(UChar32 c)
{
    return c == u'-' || classes().word.contains(c);
}

struct Span {
    qsizetype start = -1; // -1: no further match
    qsizetype end = -1;
};

// "\S+@\S+\.\S+" from the first position it can start at, at or after `from`. Its last
// "\S+" always runs to the token's end, and a start that works makes every earlier start
// in the same token work, so only a token's first position (or `from`) needs trying.
Span nextAddress(const QString& text, qsizetype from)
{
    const qsizetype size = text.size();
    qsizetype index = from;
    while (index < size) {
        while (index < size && isSpace(codePointAt(text, index).value))
            index += codePointAt(text, index).length;
        if (index >= size)
            break;
        const qsizetype start = index;
        qsizetype end = start;
        while (end < size) {
            const CodePoint c = codePointAt(text, end);
            if (isSpace(c.value))
                break;
            end += c.length;
        }
        // The first "@" after at least one character, then a "." after at least one more,
        // with at least one character after it.
        qsizetype at = -1;
        for (qsizetype i = start + codePointAt(text, start).length; i < end; ++i) {
            if (text.at(i) == u'@') {
                at = i;
                break;
            }
        }
        if (at >= 0) {
            for (qsizetype dot = end - 2; dot > at + 1; --dot) {
                if (text.at(dot) == u'.')
                    return { start, end };
            }
        }
        index = end;
    }
    return {};
}

// The end of ".<extension>" followed by a word boundary at `dot`, or -1.
qsizetype fileExtensionEnd(const QString& text, qsizetype dot)
{
    if (dot >= text.size() || text.at(dot) != u'.')
        return -1;
    const QStringView rest = QStringView(text).mid(dot + 1);
    for (const char16_t* extension : fileExtensions) {
        const QStringView candidate(extension);
        if (rest.startsWith(candidate) && isWordBoundary(text, dot + 1 + candidate.size()))
            return dot + 1 + candidate.size();
    }
    return -1;
}

// "\b[\w-]+\.(?:…)\b" from the first position it can start at, at or after `from`. Every
// start inside one run of [\w-] reaches the same run end, so a run is judged once, from
// its first boundary.
Span nextFileName(const QString& text, qsizetype from)
{
    const qsizetype size = text.size();
    qsizetype index = from;
    while (index < size) {
        while (index < size && !isWordOrHyphen(codePointAt(text, index).value))
            index += codePointAt(text, index).length;
        if (index >= size)
            break;
        qsizetype runEnd = index;
        while (runEnd < size && isWordOrHyphen(codePointAt(text, runEnd).value))
            runEnd += codePointAt(text, runEnd).length;
        for (qsizetype start = index; start < runEnd; start += codePointAt(text, start).length) {
            if (!isWordBoundary(text, start))
                continue;
            const qsizetype end = fileExtensionEnd(text, runEnd);
            if (end >= 0)
                return { start, end };
            break;
        }
        index = runEnd;
    }
    return {};
}

// The next match of an ICU pattern at or after `from`.
class PatternSearch {
public:
    PatternSearch(const icu::RegexPattern& pattern, const icu::UnicodeString& input)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(pattern.matcher(input, status));
        if (U_FAILURE(status))
            m_matcher.reset();
    }

    Span next(qsizetype from)
    {
        UErrorCode status = U_ZERO_ERROR;
        if (!m_matcher || !m_matcher->find(int64_t(from), status) || U_FAILURE(status))
            return {};
        const int32_t start = m_matcher->start(status);
        const int32_t end = m_matcher->end(status);
        if (U_FAILURE(status))
            return {};
        return { start, end };
    }

private:
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

} // namespace

const QString& LinkSpanFinder::writtenPattern()
{
    static const QString pattern = QStringLiteral(
        R"re(https?://\S+|www\.\S+|\S+@\S+\.\S+|[~/]?(?:/[\w.\-@ ]+){2,}|\b[\w-]+\.(?:com|ca|app|io|ai|dev|net|org|co|kr|md|json|py|ts|tsx|js|swift|html|sh|txt|png|jpg|mp4|wav)\b)re");
    return pattern;
}

QList<TextRange> LinkSpanFinder::find(const QString& text)
{
    QList<TextRange> spans;
    if (text.isEmpty())
        return spans;
    const Classes& shared = classes();
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    PatternSearch schemeOrWww(*shared.schemeOrWww, input);
    PatternSearch path(*shared.path, input);

    // Which starts each alternative can match at does not depend on where the search
    // stands, so a found next match stays good until the search passes its start.
    enum { SchemeOrWww, Address, Path, FileName, AlternativeCount };
    std::array<Span, AlternativeCount> next;
    std::array<bool, AlternativeCount> known {};
    auto search = [&](int alternative, qsizetype from) -> Span {
        switch (alternative) {
        case SchemeOrWww:
            return schemeOrWww.next(from);
        case Address:
            return nextAddress(text, from);
        case Path:
            return path.next(from);
        default:
            return nextFileName(text, from);
        }
    };

    qsizetype position = 0;
    while (position < text.size()) {
        int best = -1;
        for (int alternative = 0; alternative < AlternativeCount; ++alternative) {
            Span& span = next[size_t(alternative)];
            if (!known[size_t(alternative)] || (span.start >= 0 && span.start < position)) {
                span = search(alternative, position);
                known[size_t(alternative)] = true;
            }
            // Strictly earlier only: at equal starts the alternative written first wins.
            if (span.start >= 0 && (best < 0 || span.start < next[size_t(best)].start))
                best = alternative;
        }
        if (best < 0)
            break;
        const Span chosen = next[size_t(best)];
        spans.append(TextRange { chosen.start, chosen.end - chosen.start });
        position = chosen.end;
    }
    return spans;
}

QString LinkSpanFinder::blanking(const QString& text)
{
    const QList<TextRange> spans = find(text);
    if (spans.isEmpty())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype cursor = 0;
    for (const TextRange& span : spans) {
        result += QStringView(text).mid(cursor, span.start - cursor);
        result += QLatin1Char(' ');
        cursor = span.end();
    }
    result += QStringView(text).mid(cursor);
    return result;
}
