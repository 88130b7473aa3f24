/*
 * Tests SpeechLanguagePolicy: its fixed allowed list of Korean then English, the reduction of
 * language tags to a lowercase first piece, the filtered, deduplicated and sorted code lists, and
 * whether a detected language and its text are accepted.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/SpeechLanguagePolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(MeetingLanguagePolicy, KoreanThenEnglish)
{
    EXPECT_EQ(SpeechLanguagePolicy::allowedLanguages(), (QStringList{QStringLiteral("ko"), QStringLiteral("en")}));
}

// Whitespace is trimmed, case is lowered and the tag is split on '-' or '_', skipping empty
// pieces, so "_en" and "en--_US" give "en". Blank or separator-only tags give an empty string.
TEST(MeetingLanguagePolicy, TagsBecomeTheirFirstPiece)
{
    const struct {
        QString tag;
        QString code;
    } cases[] = {
        {QStringLiteral(" en-US "), QStringLiteral("en")}, {QStringLiteral("ko_KR"), QStringLiteral("ko")},
        {QStringLiteral("zh-Hant-TW"), QStringLiteral("zh")}, {QStringLiteral("EN"), QStringLiteral("en")},
        {QStringLiteral("_en"), QStringLiteral("en")},       {QStringLiteral("-en"), QStringLiteral("en")},
        {QStringLiteral("en\n"), QStringLiteral("en")},      {QStringLiteral("en--_US"), QStringLiteral("en")},
        {QString(), QString()},                              {QStringLiteral("   "), QString()},
        {QStringLiteral("-"), QString()},                    {QStringLiteral("-_"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechLanguagePolicy::normalizedLanguageCode(c.tag), c.code) << c.tag.toStdString();
}

// Disallowed and empty codes drop out and duplicates merge. The result is sorted, so "en" comes
// before "ko" although the allowed list puts "ko" first.
TEST(MeetingLanguagePolicy, ListsKeepDistinctAllowedCodesSorted)
{
    const struct {
        QStringList tags;
        QStringList codes;
    } cases[] = {
        {{QStringLiteral("ko-KR"), QStringLiteral("EN"), QStringLiteral("en_GB"), QStringLiteral("fr"), QString()},
         {QStringLiteral("en"), QStringLiteral("ko")}},
        {{}, {}},
        {{QStringLiteral("fr"), QStringLiteral("ja")}, {}},
        {{QStringLiteral("ko"), QStringLiteral("en")}, {QStringLiteral("en"), QStringLiteral("ko")}},
        {{QStringLiteral("-ko"), QStringLiteral("_ko"), QStringLiteral("ko")}, {QStringLiteral("ko")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeechLanguagePolicy::normalizedLanguageCodes(c.tags), c.codes) << c.tags.join(u',').toStdString();
    // A second list replaces the allowed set: with only "fr" allowed, "fr-CA" is kept and "en" is
    // dropped.
    EXPECT_EQ(SpeechLanguagePolicy::normalizedLanguageCodes({QStringLiteral("fr-CA"), QStringLiteral("en")},
                                                            {QStringLiteral("fr")}),
              QStringList{QStringLiteral("fr")});
}

// A language that is not blank must reduce to an allowed code, and "-" reduces to empty and fails.
// A blank language skips this test. The text is then judged by its letters: it is rejected once
// foreign-script letters are a quarter or more of them. "Hello мир" has 3 of 8 (37.5%), "abc ж"
// has 1 of 4 (exactly 25%), and "abcdefghij 会議" has 2 of 12 (about 17%). Text with no letters
// passes.
TEST(MeetingLanguagePolicy, AcceptsOnlyAllowedLanguagesAndMostlyAllowedScripts)
{
    const struct {
        std::optional<QString> language;
        QString text;
        bool accepted;
    } cases[] = {
        // The language test comes first.
        {QStringLiteral("ja"), QStringLiteral("안녕하세요"), false},
        {QStringLiteral("EN-us"), QStringLiteral("Hello there"), true},
        {QStringLiteral("ko_KR"), QStringLiteral("안녕하세요"), true},
        {QStringLiteral("EN-us"), QStringLiteral("Привет"), false}, // an allowed language goes on to the text
        {QStringLiteral("-"), QStringLiteral("Hello"), false},
        {QStringLiteral("ja"), QString(), false},
        {QStringLiteral(" \n"), QStringLiteral("Hello"), true}, // blank: no language test
        // The text test.
        {std::nullopt, QString(), true},
        {std::nullopt, QStringLiteral(" \n\t"), true},
        {std::nullopt, QStringLiteral("Привет мир"), false},
        {std::nullopt, QStringLiteral("Hello мир"), false},            // 3 of 8 foreign
        {std::nullopt, QStringLiteral("abcdefghij 会議"), true},       // 2 of 12
        {std::nullopt, QStringLiteral("abc ж"), false},                // exactly a quarter
        {std::nullopt, QStringLiteral("10:30, 50%!"), true},          // no letters
        {std::nullopt, QStringLiteral("회의는 3시에 start, OK? 100%"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechLanguagePolicy::acceptsDetected(c.language, c.text), c.accepted)
            << c.language.value_or(QStringLiteral("(none)")).toStdString() << " / " << c.text.toStdString();
    }
}

} // namespace
