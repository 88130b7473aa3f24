/*
 * Tests SpeechLanguagePolicy's language-code handling against the default language list, which is
 * read once for the whole file. Codes are normalized to a lowercase base subtag and then checked
 * against the allowed list. Text is judged either by a detected language or by the share of its
 * letters whose script belongs to no allowed language.
 */
#include "DictationEngine/Support/SpeechLanguagePolicy.h"

#include <gtest/gtest.h>

using Engine::SpeechLanguagePolicy;

namespace {

const QStringList defaults = SpeechLanguagePolicy::defaultLanguages();

TEST(SpeechLanguagePolicy, DefaultLanguages)
{
    EXPECT_EQ(defaults, (QStringList { QStringLiteral("ko"), QStringLiteral("en") }));
}

// Normalization trims the code, lowercases it and keeps the part before the first hyphen or
// underscore. Leading separators are skipped: "-_fr" gives fr. A code made only of separators
// gives an empty string.
TEST(SpeechLanguagePolicy, NormalizedLanguageCode)
{
    const struct {
        QString code;
        QString expected;
    } cases[] = {
        { QStringLiteral("en-US"), QStringLiteral("en") },  { QStringLiteral("EN_us"), QStringLiteral("en") },
        { QStringLiteral("  ko \n"), QStringLiteral("ko") }, { QStringLiteral("zh-Hant-TW"), QStringLiteral("zh") },
        { QStringLiteral("-_fr"), QStringLiteral("fr") },   { QStringLiteral("--"), QString() },
        { QString(), QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechLanguagePolicy::normalizedLanguageCode(c.code), c.expected) << c.code.toStdString();
}

// Normalized codes are deduplicated in their first-seen order: "en", "EN-gb", "ko" give en, ko. If
// any entry is empty or outside the defaults, such as ja or an empty string, the whole result
// falls back to the defaults. An empty list also falls back.
TEST(SpeechLanguagePolicy, BaseLanguageCodes)
{
    const struct {
        QStringList codes;
        QStringList expected;
    } cases[] = {
        { { QStringLiteral("ko-KR"), QStringLiteral("ja"), QStringLiteral("en") }, defaults },
        { { QStringLiteral("ja") }, defaults },
        { { QString(), QStringLiteral("FR") }, defaults },
        { {}, defaults },
        { { QStringLiteral("en"), QStringLiteral("EN-gb"), QStringLiteral("ko") },
          { QStringLiteral("en"), QStringLiteral("ko") } },
        { { QStringLiteral("en_US") }, { QStringLiteral("en") } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechLanguagePolicy::baseLanguageCodes(c.codes, defaults), c.expected) << c.codes.join(u',').toStdString();
}

TEST(SpeechLanguagePolicy, IsAllowed)
{
    EXPECT_FALSE(SpeechLanguagePolicy::isAllowed(std::nullopt, defaults));
    EXPECT_FALSE(SpeechLanguagePolicy::isAllowed(QString(), defaults));
    // The code is normalized before the check, so "KO-kr" passes. Both a missing code and an empty
    // code are refused.
    EXPECT_TRUE(SpeechLanguagePolicy::isAllowed(QStringLiteral("KO-kr"), defaults));
    EXPECT_FALSE(SpeechLanguagePolicy::isAllowed(QStringLiteral("ja"), defaults));
}

TEST(SpeechLanguagePolicy, ScalarFitsAnyLanguageOf)
{
    const struct {
        char32_t scalar;
        QStringList codes;
        bool fits;
    } cases[] = {
        { U'A', { QStringLiteral("en") }, true },
        { U'[', { QStringLiteral("fr") }, true }, // the Latin range is taken whole
        { U'é', { QStringLiteral("vi") }, true },
        { U'가', { QStringLiteral("ko") }, true },
        { U'ㄱ', { QStringLiteral("ko") }, true },
        { U'가', { QStringLiteral("en") }, false },
        { U'A', { QStringLiteral("EN") }, false }, // codes are compared exactly
        { U'A', { QStringLiteral("xx"), QStringLiteral("en") }, true },
        { U'Ж', { QStringLiteral("ru") }, true },
        { U'漢', { QStringLiteral("ja") }, true },
        { U'漢', { QStringLiteral("zh") }, true },
        { U'あ', { QStringLiteral("zh") }, false },
        { U'ب', { QStringLiteral("ar") }, true },
        { U'क', { QStringLiteral("hi") }, true },
        { U'ก', { QStringLiteral("th") }, true },
        { U'\U00020000', { QStringLiteral("zh") }, false },
        { U'1', { QStringLiteral("en") }, false },
    };
    // Codes are compared exactly here with no normalization, so "EN" fits nothing. Digits fit no
    // language. Han fits both ja and zh, but kana does not fit zh, and the astral Han scalar
    // U+20000 fits neither in the table shown.
    for (const auto& c : cases)
        EXPECT_EQ(SpeechLanguagePolicy::scalarFitsAnyLanguageOf(c.scalar, c.codes), c.fits) << unsigned(c.scalar);
}

TEST(SpeechLanguagePolicy, TextFitsLanguages)
{
    const struct {
        QString text;
        std::optional<QString> detected;
        bool fits;
    } cases[] = {
        { QStringLiteral("Hello 안녕"), std::nullopt, true },
        { QStringLiteral("Привет мир"), std::nullopt, false },
        { QStringLiteral("Hello мир"), std::nullopt, false }, // 3 of 8 letters
        { QStringLiteral("Hello 안녕"), QStringLiteral("ja"), false },
        { QStringLiteral("Hello"), QStringLiteral("ko-KR"), true },
        { QStringLiteral("Hello"), QStringLiteral("  "), true },
        { QStringLiteral("   "), std::nullopt, true },
        { QStringLiteral("123 !!! 😀"), std::nullopt, true }, // no letters
        { QStringLiteral("abcdж"), std::nullopt, true },    // 1 of 5
        { QStringLiteral("abcж"), std::nullopt, false },    // 1 of 4 is not below a quarter
        // An astral letter counts once: 1 of 4, and 1 of 5.
        { QStringLiteral("abc𝐀"), std::nullopt, false },
        { QStringLiteral("abcd𝐀"), std::nullopt, true },
    };
    // A detected code that is present and not blank decides the case on its own, so "Hello 안녕"
    // with ja fails. Otherwise, letters outside the defaults' scripts must be under a quarter of
    // all letters. 1 of 5 passes, 1 of 4 fails and 3 of 8 fails. Text with no letters fits. An
    // astral letter counts as one letter.
    for (const auto& c : cases)
        EXPECT_EQ(SpeechLanguagePolicy::textFitsLanguages(c.text, c.detected, defaults), c.fits)
            << c.text.toStdString() << " / " << c.detected.value_or(QStringLiteral("none")).toStdString();
}

} // namespace
