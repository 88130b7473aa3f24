/*
 * Collects names and technical terms from the focused application's window title and from the text
 * around the caret in its focused field, for the speech prompt. captureScreenTerms applies the
 * privacy and permission checks, reads the field before the title, and passes both texts to
 * extractTerms. extractTerms blanks out links and addresses, matches multi-word phrases and single
 * words with the regexes below, and filters them through isPhrase and isTerm. It then keeps unique
 * candidates within the count and length limits. screenTermsPromptSuffix formats such a list into
 * a prompt suffix within a unit budget.
 */
#include "DictationEngine/ScreenContext.h"

#include "DictationEngine/PasswordManagers.h"
#include "DictationEngine/Support/Graphemes.h"
#include "DictationEngine/Support/TextUtilities.h"
#include "Platform/AccessibilityReader.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Matches http and https links up to the next whitespace, and mail addresses. extractTerms
// replaces these with spaces before it looks for terms.
const Regex& linksAndAddresses()
{
    static const Regex pattern(
        QStringLiteral("https?://\\S+|\\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}\\b"), Regex::CaseInsensitive);
    return pattern;
}

// Matches two or three tokens: a capitalized word, then capitalized words or tokens that begin
// with a digit, for example "Visual Studio Code" or "Qt 6".
const Regex& phrases()
{
    static const Regex pattern(QStringLiteral(
        "\\b[A-Z][A-Za-z0-9._+#&'-]*(?:\\s+(?:[A-Z][A-Za-z0-9._+#&'-]*|\\d+[A-Za-z0-9]*)){1,2}\\b"));
    return pattern;
}

// Matches one word of 2 to 40 characters that starts with a letter and touches no letter or digit
// on either side.
const Regex& words()
{
    static const Regex pattern(QStringLiteral("(?<![A-Za-z0-9])[A-Za-z][A-Za-z0-9._+#&'-]{1,39}(?![A-Za-z0-9])"));
    return pattern;
}

bool isEdgeCharacter(QChar c)
{
    static const QString punctuation = QStringLiteral(".,;:!?()[]{}<>\"'`");
    return c.isSpace() || punctuation.contains(c);
}

// Strips whitespace and the listed punctuation from both ends, so "(Qt)," becomes "Qt". A match
// made only of edge characters becomes empty.
QString trimmedOfEdges(const QString& match)
{
    qsizetype start = 0;
    qsizetype end = match.size();
    while (start < end && isEdgeCharacter(match.at(start)))
        ++start;
    while (end > start && isEdgeCharacter(match.at(end - 1)))
        --end;
    return match.mid(start, end - start);
}

// A hash or an identifier such as a UUID: no word anyone says.
bool isHexIdentifier(const QString& word)
{
    // Dashes count as hex here, so UUID-shaped words match. An empty word matches too.
    static const QString hex = QStringLiteral("0123456789abcdefABCDEF-");
    return std::all_of(word.cbegin(), word.cend(), [](QChar c) { return hex.contains(c); });
}

} // namespace

ScreenContext::ScreenContext(std::shared_ptr<AccessibilityReader> accessibility, qint64 ownProcessID)
    : m_accessibility(std::move(accessibility))
    , m_ownProcessID(ownProcessID)
{
    if (!m_accessibility)
        throw std::invalid_argument("ScreenContext needs an accessibility reader");
}

QCoro::Task<QStringList> ScreenContext::captureScreenTerms(std::optional<RunningApplication> app,
                                                           std::optional<AccessibleElement> element, bool enabled)
{
    // Kept in a local so the reader stays alive across the awaits below.
    const std::shared_ptr<AccessibilityReader> reader = m_accessibility;
    // Never reads this process's own windows, or an application without a positive process id.
    if (!enabled || !app || app->processID == m_ownProcessID || app->processID <= 0)
        co_return QStringList();
    if (PasswordManagers::contains(app->identifier))
        co_return QStringList();
    if (!co_await reader->isTrusted())
        co_return QStringList();

    // The field first: a password field ends the capture before anything else is read.
    std::optional<QString> fieldText;
    if (element) {
        const AccessibleFieldReading field = co_await reader->readField(
            *element, AccessibilityReader::Value | AccessibilityReader::Selection, readTimeout);
        if (field.isPassword)
            co_return QStringList();
        if (field.value && !field.value->isEmpty()) {
            const QString& value = *field.value;
            qsizetype caret = value.size();
            // Without a usable selection, the caret is placed at the end of the value. A location
            // past the end is clamped to the end.
            if (field.selection && field.selection->location >= 0)
                caret = qMin(field.selection->location, value.size());
            fieldText = windowAroundCaret(value, caret, caretRadius);
        }
    }
    // The title is read even when the field gave no text, so a turn without a field still gets
    // terms from the window title.
    const std::optional<QString> title = co_await reader->activeWindowTitle(app->processID, readTimeout);
    co_return extractTerms(title, fieldText);
}

QString screenTermsPromptSuffix(const QStringList& terms, qsizetype limit)
{
    static const QString header = QStringLiteral(" Screen terms: ");
    static const QString separator = QStringLiteral(", ");
    static const QString end = QStringLiteral(".");
    // Room for at least a short term, or nothing.
    if (terms.isEmpty() || header.size() + 8 >= limit)
        return {};
    QStringList taken;
    // The closing period is counted from the start. For limit 30 and the terms "Qt", "QCoro",
    // "Vulkan": 16+2=18, then +7=25, and +8 would make 33, so the result is " Screen terms: Qt,
    // QCoro." at 25 units.
    qsizetype length = header.size() + end.size();
    for (const QString& term : terms) {
        const qsizetype cost = term.size() + (taken.isEmpty() ? 0 : separator.size());
        // Stops at the first term that does not fit, so shorter terms after it are never tried,
        // unlike in extractTerms.
        if (length + cost > limit)
            break;
        taken.append(term);
        length += cost;
    }
    if (taken.isEmpty())
        return {};
    return header + taken.join(separator) + end;
}

QString ScreenContext::windowAroundCaret(const QString& text, qsizetype caret, qsizetype radius)
{
    if (text.isEmpty())
        return {};
    // For a 1000-unit text with the caret at 500 and radius 300, the window runs from unit 200 to
    // unit 800.
    const qsizetype clamped = qBound(qsizetype(0), caret, text.size());
    qsizetype start = qMax(clamped - radius, qsizetype(0));
    qsizetype end = qMin(clamped + radius, text.size());
    const QList<qsizetype> edges = Graphemes::boundaries(text);
    // An edge that falls inside a grapheme moves out to the text's start or end. The window can
    // then grow to the whole text rather than split a character.
    if (!edges.contains(start))
        start = 0;
    if (!edges.contains(end))
        end = text.size();
    return text.mid(start, end - start);
}

QStringList ScreenContext::extractTerms(const std::optional<QString>& title, const std::optional<QString>& fieldText,
                                        int maxCount, qsizetype maxLength)
{
    QStringList candidates;
    // The title is scanned before the field, and in each text phrases come before single words.
    // This order decides which candidates win when the limits are reached.
    for (const std::optional<QString>& text : { title, fieldText }) {
        if (!text || text->isEmpty())
            continue;
        // Links and addresses never give terms, not even their parts.
        const QString cleaned = linksAndAddresses().replacingAll(*text, QStringLiteral(" "));
        for (const QString& match : regexMatches(phrases(), cleaned)) {
            const QString phrase = trimmedOfEdges(match);
            if (isPhrase(phrase))
                candidates.append(phrase);
        }
        for (const QString& match : regexMatches(words(), cleaned)) {
            const QString word = trimmedOfEdges(match);
            if (isTerm(word))
                candidates.append(word);
        }
    }

    // A later, shorter candidate may still fit where a long one did not.
    QStringList taken;
    QSet<QString> seen;
    qsizetype total = 0;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString lowered = candidate.toLower();
        // Duplicates are detected ignoring case; the first spelling kept wins.
        if (seen.contains(lowered))
            continue;
        // Each separator costs two units, matching ", " in the prompt.
        const qsizetype cost = candidate.size() + (taken.isEmpty() ? 0 : 2);
        // A candidate that does not fit is skipped, without ending the loop, and is not marked as
        // seen.
        if (taken.size() < maxCount && total + cost <= maxLength) {
            taken.append(candidate);
            seen.insert(lowered);
            total += cost;
        }
    }
    return taken;
}

bool ScreenContext::isPhrase(const QString& phrase)
{
    // Lengths are counted in graphemes, not UTF-16 units.
    const qsizetype length = graphemeCount(phrase);
    if (length < 3 || length > 40)
        return false;
    const QStringList parts = phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return false;
    // A phrase made only of stop words, such as "The App", is rejected.
    return std::any_of(parts.cbegin(), parts.cend(),
                       [](const QString& part) { return !stopWords().contains(part.toLower()); });
}

bool ScreenContext::isTerm(const QString& word)
{
    const qsizetype length = graphemeCount(word);
    if (length < 2 || length > 40 || stopWords().contains(word.toLower()))
        return false;
    // A plain lower-case word is no name.
    const bool marked = std::any_of(word.cbegin(), word.cend(), [](QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char('_')
            || c.isUpper() || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
    if (!marked)
        return false;
    // Short marked words are kept. From 8 graphemes up, a word made only of hex digits and dashes
    // is dropped as an identifier.
    if (length < 8)
        return true;
    return !isHexIdentifier(word);
}

const QSet<QString>& ScreenContext::stopWords()
{
    // Built once on first use. The set holds lower-case words, so callers lower-case a word before
    // looking it up.
    static const QSet<QString> words = [] {
        const QString list = QStringLiteral(
            "a an and are as at be been being but by can com could did do does done edit email file for from get got "
            "had has have he her here him his home how http https if in inbox into is it its just let like mail make "
            "may me more most my new no not now of ok on one only or org our out over page please re reply run said "
            "same search see send sent she should so some tab than thanks that the their them then there these they "
            "this to too untitled up us use very was we were what when where which who will window with would www yes "
            "you your chrome safari finder messages notes terminal code app");
        const QStringList split = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return QSet<QString>(split.cbegin(), split.cend());
    }();
    return words;
}
