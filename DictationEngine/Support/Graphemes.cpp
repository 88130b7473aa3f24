/*
 * Answers questions about user-visible characters and whitespace in UTF-16 text. Every character
 * function is built on the boundary list from LanguageScripts, whose first entry is 0 and whose
 * last is the length. The property checks look only at a character's first code point and ask ICU.
 * The whitespace edits walk code points and keep surrogate pairs whole.
 */
#include "DictationEngine/Support/Graphemes.h"

#include "LanguageScripts/LanguageScripts.h"

#include <unicode/uchar.h>

namespace {

char32_t firstScalar(const QString& text)
{
    // Empty text gives 0; the public callers test for emptiness before asking.
    if (text.isEmpty())
        return 0;
    if (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

bool isWhitespaceScalar(char32_t scalar)
{
    return u_isUWhiteSpace(UChar32(scalar));
}

// Calls `each` with every scalar of `text` and the offset of the unit after it.
template<typename Each>
void forEachScalar(const QString& text, Each each)
{
    for (qsizetype index = 0; index < text.size();) {
        const QChar unit = text.at(index);
        // An unpaired surrogate is passed on as a one-unit scalar of its own.
        if (unit.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
            each(char32_t(QChar::surrogateToUcs4(unit, text.at(index + 1))), index, 2);
            index += 2;
        } else {
            each(char32_t(unit.unicode()), index, 1);
            ++index;
        }
    }
}

} // namespace

namespace Graphemes {

QList<qsizetype> boundaries(const QString& text)
{
    return LanguageScripts::characterBoundaries(text);
}

bool isBoundary(const QString& text, qsizetype offset)
{
    if (offset < 0 || offset > text.size())
        return false;
    // The two ends are answered without computing boundaries.
    if (offset == 0 || offset == text.size())
        return true;
    return boundaries(text).contains(offset);
}

QStringList split(const QString& text)
{
    const QList<qsizetype> edges = boundaries(text);
    QStringList characters;
    characters.reserve(edges.size() - 1);
    for (qsizetype index = 0; index + 1 < edges.size(); ++index)
        characters.append(text.mid(edges[index], edges[index + 1] - edges[index]));
    return characters;
}

qsizetype count(const QString& text)
{
    // There is one more edge than there are characters: "a😀" gives {0, 1, 3}, so 2.
    return boundaries(text).size() - 1;
}

QString prefix(const QString& text, qsizetype characters)
{
    if (characters <= 0)
        return QString();
    const QList<qsizetype> edges = boundaries(text);
    // With edges {0, 1, 3, 4} for "a😀b", 2 characters give left(3) = "a😀", while 3 or more give
    // the whole text.
    if (characters + 1 >= edges.size())
        return text;
    return text.left(edges[characters]);
}

bool isWhitespace(const QString& character)
{
    return !character.isEmpty() && isWhitespaceScalar(firstScalar(character));
}

bool isLetter(const QString& character)
{
    return !character.isEmpty() && (U_GET_GC_MASK(UChar32(firstScalar(character))) & U_GC_L_MASK);
}

bool isNumber(const QString& character)
{
    return !character.isEmpty() && (U_GET_GC_MASK(UChar32(firstScalar(character))) & U_GC_N_MASK);
}

QString removingWhitespace(const QString& text)
{
    QString result;
    result.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar, qsizetype at, qsizetype units) {
        if (!isWhitespaceScalar(scalar))
            result.append(text.mid(at, units));
    });
    return result;
}

QString collapsingWhitespace(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    forEachScalar(text, [&](char32_t scalar, qsizetype at, qsizetype units) {
        if (isWhitespaceScalar(scalar)) {
            // A space is owed only once something has been written, and it is emitted only before
            // the next non-space, so leading and trailing whitespace vanish: " a \n b " becomes "a
            // b".
            pendingSpace = !result.isEmpty();
            return;
        }
        if (pendingSpace)
            result.append(QLatin1Char(' '));
        pendingSpace = false;
        result.append(text.mid(at, units));
    });
    return result;
}

} // namespace Graphemes
