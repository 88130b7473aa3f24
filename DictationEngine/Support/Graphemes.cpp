#include "DictationEngine/Support/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

char32_t firstScalar(const QString& text)
{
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
    QList<qsizetype> result { 0 };
    if (text.isEmpty())
        return result;
    // Character break iterators are costly to make; keep one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!iterator) {
        for (qsizetype offset = 1; offset <= text.size(); ++offset)
            result.append(offset);
        return result;
    }
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    iterator->setText(input);
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
        result.append(boundary);
    // The iterator refers to the text it walks; leave it on one that outlives this call.
    static const icu::UnicodeString nothing;
    iterator->setText(nothing);
    if (result.last() != text.size())
        result.append(text.size());
    return result;
}

bool isBoundary(const QString& text, qsizetype offset)
{
    if (offset < 0 || offset > text.size())
        return false;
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
