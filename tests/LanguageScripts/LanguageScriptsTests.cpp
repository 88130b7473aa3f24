/*
 * Tests LanguageScripts. scalarFitsAnyLanguageOf reports whether a Unicode scalar lies in the
 * script of any listed language code. isLetter decides which scalars count as letters.
 * countLetters counts letters, and the foreign letters that fit none of the languages, in a UTF-16
 * string; its mostlyFits then judges the foreign share.
 */
#include "LanguageScripts/LanguageScripts.h"

#include <gtest/gtest.h>

namespace {

// The language list shared by the range and counting tests.
const QStringList koreanAndEnglish{QStringLiteral("ko"), QStringLiteral("en")};

// Both edges of every Hangul and Latin range, and the scalar just outside each edge.
TEST(LanguageScripts, RangeEdgesOfKoreanAndEnglish)
{
    const struct {
        char32_t first;
        char32_t last;
    } ranges[] = {
        {0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF}, // Hangul
        {0x0041, 0x007A}, {0x00C0, 0x024F}, {0x1E00, 0x1EFF},                   // Latin
    };
    // Each range is checked at its first and last scalar, and one scalar outside each end.
    for (const auto& range : ranges) {
        SCOPED_TRACE(testing::Message() << std::hex << unsigned(range.first) << "-" << unsigned(range.last));
        EXPECT_TRUE(LanguageScripts::scalarFitsAnyLanguageOf(range.first, koreanAndEnglish));
        EXPECT_TRUE(LanguageScripts::scalarFitsAnyLanguageOf(range.last, koreanAndEnglish));
        EXPECT_FALSE(LanguageScripts::scalarFitsAnyLanguageOf(range.first - 1, koreanAndEnglish));
        EXPECT_FALSE(LanguageScripts::scalarFitsAnyLanguageOf(range.last + 1, koreanAndEnglish));
    }
}

// Language codes are matched exactly, so "EN" fits nothing, and an unknown code fits nothing. "ja"
// covers kana and Han, while "zh" covers Han but not kana.
TEST(LanguageScripts, EachLanguageHasItsOwnScript)
{
    const struct {
        char32_t scalar;
        const char* code;
        bool fits;
    } cases[] = {
        {U'가', "ko", true},  {U'가', "en", false}, {U'A', "ko", false}, {U'é', "vi", true},
        {U'ß', "de", true},   {U'Ж', "ru", true},   {U'Ж', "en", false}, {U'あ', "ja", true},
        {U'漢', "ja", true},  {U'漢', "zh", true},  {U'あ', "zh", false}, {U'ب', "ar", true},
        {U'क', "hi", true},   {U'ก', "th", true},   {U'A', "EN", false}, // codes are compared exactly
        {U'A', "xx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageScripts::scalarFitsAnyLanguageOf(c.scalar, {QString::fromLatin1(c.code)}), c.fits)
            << std::hex << unsigned(c.scalar) << " " << c.code;
    }
    // An empty language list fits no scalar.
    EXPECT_FALSE(LanguageScripts::scalarFitsAnyLanguageOf(U'A', {}));
}

TEST(LanguageScripts, LettersAreTheAlphabeticScalars)
{
    // Letters from Latin, Hangul, Cyrillic and Han count, and so does an astral mathematical
    // letter.
    for (char32_t letter : {U'a', U'Z', U'가', U'ᄀ', U'Ж', U'漢', U'\U0001D400'})
        EXPECT_TRUE(LanguageScripts::isLetter(letter)) << std::hex << unsigned(letter);
    // Digits, including non-Latin ones, spaces, punctuation and emoji are not letters.
    for (char32_t other : {U'1', U'٣', U' ', U'%', U':', U'😀', U'['})
        EXPECT_FALSE(LanguageScripts::isLetter(other)) << std::hex << unsigned(other);
}

// mostlyFits is true only when foreign letters are strictly under a quarter: 3/8 = 0.375 fails,
// 1/4 fails, 1/5 = 0.2 passes. Text with no letters passes, and digits and punctuation are not
// counted.
TEST(LanguageScripts, CountsLettersAndForeignLetters)
{
    const struct {
        const char16_t* text;
        qsizetype letters;
        qsizetype foreign;
        bool mostlyFits;
    } cases[] = {
        {u"Hello мир", 8, 3, false},        // 0.375
        {u"abcж", 4, 1, false},             // exactly a quarter
        {u"abcdж", 5, 1, true},             // 0.2
        {u"회의 at 10:30, 50%", 4, 0, true},
        {u"10:30 50%", 0, 0, true},
        {u"abc\U0001D400", 4, 1, false},    // an astral letter counts once
    };
    for (const auto& c : cases) {
        // The text is read as scalars, so the astral letter, two UTF-16 units, adds one letter,
        // and it is foreign.
        const auto count = LanguageScripts::countLetters(QString::fromUtf16(c.text), koreanAndEnglish);
        EXPECT_EQ(count.letters, c.letters) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(count.foreign, c.foreign) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(count.mostlyFits(), c.mostlyFits) << QString::fromUtf16(c.text).toStdString();
    }
}

} // namespace
