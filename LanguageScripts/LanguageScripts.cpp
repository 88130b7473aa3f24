/*
 * Maps language codes to tables of inclusive Unicode scalar ranges and judges text against them.
 * countLetters turns a code list into range tables once, then tests each alphabetic scalar of the
 * text against all of them. LetterCount::mostlyFits turns that tally into a verdict. A code
 * without a table yields an empty span, so it adds nothing to any match. characterBoundaries
 * stands apart: it splits UTF-16 text at grapheme boundaries with an ICU break iterator kept per
 * thread, and falls back to one boundary per code unit.
 */
#include "LanguageScripts/LanguageScripts.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <memory>

#include <span>
#include <utility>

namespace LanguageScripts {

namespace {

using ScalarRange = std::pair<char32_t, char32_t>; // inclusive

constexpr ScalarRange hangul[] = {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF}};
// U+0041–U+007A is taken whole, so "[" to "`" count as Latin too.
constexpr ScalarRange latin[] = {{0x0041, 0x007A}, {0x00C0, 0x024F}, {0x1E00, 0x1EFF}};
// Kana plus the two CJK ideograph blocks, so a Japanese text written partly in kanji still fits
// "ja".
constexpr ScalarRange kanaOrHan[] = {{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}};
constexpr ScalarRange han[] = {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}};
constexpr ScalarRange cyrillic[] = {{0x0400, 0x052F}};
constexpr ScalarRange arabic[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}};
constexpr ScalarRange devanagari[] = {{0x0900, 0x097F}};
constexpr ScalarRange thai[] = {{0x0E00, 0x0E7F}};

// Codes are compared exactly and case matters, so "EN" or "en-US" fall through to the empty span.
std::span<const ScalarRange> scriptOf(const QString& code)
{
    if (code == u"ko")
        return hangul;
    if (code == u"en" || code == u"es" || code == u"fr" || code == u"de" || code == u"pt" || code == u"it"
        || code == u"vi")
        return latin;
    if (code == u"ja")
        return kanaOrHan;
    if (code == u"zh")
        return han;
    if (code == u"ru")
        return cyrillic;
    if (code == u"ar")
        return arabic;
    if (code == u"hi")
        return devanagari;
    if (code == u"th")
        return thai;
    return {};
}

using Scripts = QList<std::span<const ScalarRange>>;

Scripts scriptsOf(const QStringList& codes)
{
    Scripts scripts;
    for (const QString& code : codes)
        scripts.append(scriptOf(code));
    return scripts;
}

// A linear scan over every range of every script that returns at the first hit; an empty list, or
// one holding only empty spans, gives false.
bool inAnyRange(char32_t scalar, const Scripts& scripts)
{
    for (const auto& script : scripts) {
        for (const ScalarRange& range : script) {
            if (scalar >= range.first && scalar <= range.second)
                return true;
        }
    }
    return false;
}

} // namespace

bool scalarFitsAnyLanguageOf(char32_t scalar, const QStringList& codes)
{
    return inAnyRange(scalar, scriptsOf(codes));
}

bool isLetter(char32_t scalar)
{
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC);
}

bool LetterCount::mostlyFits() const
{
    if (letters == 0 || foreign == 0)
        return true;
    // Example: 12 letters with 3 foreign gives 0.25, which is not below the limit, so false; 2
    // foreign gives about 0.17, so true.
    return double(foreign) / double(letters) < 0.25;
}

LetterCount countLetters(const QString& text, const QStringList& codes)
{
    const Scripts scripts = scriptsOf(codes); // once per text, not per letter
    LetterCount count;
    // toUcs4 joins surrogate pairs, so a letter outside the BMP is tested as one scalar rather
    // than as two halves.
    for (char32_t scalar : text.toUcs4()) {
        if (!isLetter(scalar))
            continue;
        ++count.letters;
        if (!inAnyRange(scalar, scripts))
            ++count.foreign;
    }
    return count;
}

QList<qsizetype> characterBoundaries(const QString& text)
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
    // Without an iterator every UTF-16 unit becomes a boundary, so "a😀" gives {0, 1, 2, 3}.
    if (!iterator) {
        for (qsizetype offset = 1; offset <= text.size(); ++offset)
            result.append(offset);
        return result;
    }
    // The read-only alias wraps the QString's buffer without copying it, so it is valid only while
    // text lives, which is why the iterator is moved off it below.
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    iterator->setText(input);
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
        result.append(boundary);
    // The iterator refers to the text it walks; leave it on one that outlives this call.
    static const icu::UnicodeString nothing;
    iterator->setText(nothing);
    // next() normally ends at the text's length; the length is added only if the iterator stopped
    // short of it.
    if (result.last() != text.size())
        result.append(text.size());
    return result;
}

} // namespace LanguageScripts
