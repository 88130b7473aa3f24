/*
 * Compares text just inserted into a field with what the field now holds from the insertion point,
 * to find a small word-level edit, and picks out term-like words. editedTerms() works on grapheme
 * lists. It takes a common prefix, then the longest inserted tail found again nearby, widens the
 * difference to whole words and filters it by size limits. newTerms() extracts capitalized or
 * digit-bearing tokens that do not appear in the replaced words.
 */
#include "DictationEngine/CorrectionEdit.h"

#include "DictationEngine/Support/Graphemes.h"
#include "DictationEngine/Support/TextUtilities.h"

namespace {

// How far around the insertion the unedited text is looked for.
constexpr qsizetype searchMargin = 400;
// How far past the inserted text's length the edited tail may have moved.
constexpr qsizetype tailSlack = 60;
constexpr qsizetype maxReplacedCharacters = 24;
constexpr qsizetype maxReplacementCharacters = 48;

// Only spaces and tabs are trimmed; line breaks at either end stay.
QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString joined(const QStringList& characters, qsizetype from, qsizetype to)
{
    return characters.mid(from, to - from).join(QString());
}

const Regex& termPattern()
{
    // A token starts with a letter and ends with a letter, digit, "+" or "#", or is a single
    // capital letter.
    static const Regex pattern(QStringLiteral("[A-Za-z][A-Za-z0-9.+#&'-]*[A-Za-z0-9+#]|[A-Z]"));
    return pattern;
}

} // namespace

std::optional<CorrectionEdit> editedTerms(const QString& inserted, const QString& fieldText, qsizetype location)
{
    if (location < 0 || location > fieldText.size() || inserted.isEmpty())
        return std::nullopt;

    // Still there as inserted (in canonically equivalent form): nothing was edited.
    const qsizetype windowStart = qMax(qsizetype(0), location - searchMargin);
    const qsizetype windowEnd = qMin(location + searchMargin + inserted.size(), fieldText.size());
    const QString window = fieldText.mid(windowStart, windowEnd - windowStart);
    // Normalizing both sides to NFC lets a composed and a decomposed spelling of the same text
    // count as unedited.
    if (window.normalized(QString::NormalizationForm_C).contains(inserted.normalized(QString::NormalizationForm_C)))
        return std::nullopt;

    const QStringList I = Graphemes::split(inserted);
    const QStringList T = Graphemes::split(fieldText.mid(location));
    const qsizetype sizeI = I.size();
    const qsizetype sizeT = T.size();

    qsizetype p = 0;
    while (p < sizeI && p < sizeT && I[p] == T[p])
        ++p;
    const qsizetype rest = sizeI - p;
    // Fewer than two graphemes left after the common prefix are too few to locate a kept tail.
    if (rest <= 1)
        return std::nullopt;

    // The longest tail of the inserted text found again after the common start.
    std::optional<qsizetype> foundAt;
    qsizetype tailLength = 0;
    const qsizetype searchEnd = qMin(sizeI + tailSlack, sizeT);
    for (qsizetype length = rest; length >= 2 && !foundAt; --length) {
        for (qsizetype k = p; k + length <= searchEnd; ++k) {
            bool same = true;
            for (qsizetype offset = 0; offset < length && same; ++offset)
                same = I[sizeI - length + offset] == T[k + offset];
            if (same) {
                foundAt = k;
                tailLength = length;
                break;
            }
        }
    }
    if (!foundAt)
        return std::nullopt;
    // Example: inserted "use react now", field "use React now": p is 4, the tail "react now" is
    // not found but "eact now" is at 5, so s is 5; widening gives w 4, m and l 9, replaced
    // "react", replacement "React", kept 8.
    const qsizetype s = sizeI - tailLength;

    // Widen to whole words: from the start of the word of the first difference to the
    // end of the word where the kept tail begins.
    qsizetype w = 0;
    for (qsizetype index = p - 1; index >= 0; --index) {
        if (Graphemes::isWhitespace(I[index])) {
            w = index + 1;
            break;
        }
    }
    qsizetype m = s;
    qsizetype l = *foundAt;
    while (m < sizeI && !Graphemes::isWhitespace(I[m]) && l < sizeT && I[m] == T[l]) {
        ++m;
        ++l;
    }

    CorrectionEdit edit;
    edit.replaced = trimmedOfSpacesAndTabs(joined(I, w, m));
    edit.replacement = trimmedOfSpacesAndTabs(joined(T, w, l));
    const qsizetype kept = sizeI - (m - w);
    if (edit.replaced == edit.replacement || edit.replacement.isEmpty())
        return std::nullopt;
    if (graphemeCount(edit.replaced) > maxReplacedCharacters || graphemeCount(edit.replacement) > maxReplacementCharacters)
        return std::nullopt;
    // At least two graphemes, and at least half the inserted text, must survive outside the edited
    // words; in the example, 8 of 13 passes.
    if (kept < 2 || kept * 2 < sizeI)
        return std::nullopt;
    if (!edit.replaced.isEmpty()
        && (edit.replacement.startsWith(edit.replaced) || edit.replacement.endsWith(edit.replaced)))
        return std::nullopt; // letters added around a word
    edit.editedText = joined(I, 0, w) + joined(T, w, l) + joined(I, m, sizeI);
    return edit;
}

QStringList newTerms(const QString& words, const QString& replacedWords)
{
    QStringList terms;
    for (QString term : regexMatches(termPattern(), words)) {
        // A trailing "'s" is cut before the length check of 2 to 40 graphemes.
        if (term.endsWith(QStringLiteral("'s")))
            term.chop(2);
        const qsizetype length = graphemeCount(term);
        if (length < 2 || length > 40)
            continue;
        const bool marked = std::any_of(term.cbegin(), term.cend(), [](QChar c) { return c.isUpper() || c.isDigit(); });
        // The replaced-words check is a case-insensitive substring test, so a term found anywhere
        // inside replacedWords is skipped.
        if (!marked || replacedWords.contains(term, Qt::CaseInsensitive))
            continue;
        // Duplicates are compared case-insensitively, and the first spelling seen is kept.
        if (terms.contains(term, Qt::CaseInsensitive))
            continue;
        terms.append(term);
    }
    return terms;
}
