/*
 * Tests CursorWakePhrase::stripWakePhrase with a parameterized table, and then the JSON form of
 * CursorWakePhrase. The table shows one leading wake phrase, either the built-in one or an
 * optional custom one, being removed along with nearby spaces, punctuation, dashes and quotes.
 * Matching tolerates case, spacing and several misheard Latin and Hangul spellings. Text where the
 * phrase is not at the start, or does not end at a separator, comes back unchanged, leading
 * whitespace included. The JSON tests check that absent fields are omitted when written and that
 * decoding takes strings as they stand.
 */
#include "DictationEngine/CursorWakePhrase.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// custom is the optional extra phrase; nullopt tests the built-in phrase alone. expected is the
// whole remaining text.
struct StripCase {
    const char* name;
    std::optional<QString> custom;
    QString transcript;
    QString expected;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

class StripWakePhrase : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripWakePhrase, RemovesOneLeadingPhrase)
{
    const StripCase& c = GetParam();
    EXPECT_EQ(CursorWakePhrase::stripWakePhrase(c.transcript, c.custom), c.expected) << c.name;
}

// Notable rows: only the first of two phrases is removed; an unmatched transcript keeps its
// leading spaces; pattern characters in a custom phrase such as "c++" or "c.t" match literally;
// when the custom phrase covers more text than the built-in one, the farther end wins; and a blank
// custom phrase removes nothing, not even the leading " , ".
INSTANTIATE_TEST_SUITE_P(
    Table, StripWakePhrase,
    ::testing::Values(
        StripCase { "English", std::nullopt, QStringLiteral("Hey Pelmor, write the summary"),
                    QStringLiteral("write the summary") },
        StripCase { "Hangul", std::nullopt, QStringLiteral("헤이 펠모르 회의록 정리해줘"),
                    QStringLiteral("회의록 정리해줘") },
        StripCase { "misheard Hangul with odd spacing", std::nullopt, QStringLiteral("해이펠 모르. 시작"),
                    QStringLiteral("시작") },
        StripCase { "misheard syllables and full-width mark", std::nullopt, QStringLiteral("헤 이 뺄머르！좋아"),
                    QStringLiteral("좋아") },
        StripCase { "homophone, nothing after", std::nullopt, QStringLiteral("Hay pelmore."), QString() },
        StripCase { "curly quotes", std::nullopt, QStringLiteral("“Hey Pelmor” please send"),
                    QStringLiteral("please send") },
        StripCase { "leading whitespace, dash separators", std::nullopt, QStringLiteral("  hey-Pelmor — 메모 시작"),
                    QStringLiteral("메모 시작") },
        StripCase { "astral text after the phrase", std::nullopt, QStringLiteral("Hey Pelmor 😀 smile"),
                    QStringLiteral("😀 smile") },
        StripCase { "name must end at a separator", std::nullopt, QStringLiteral("Hey Pelmors"),
                    QStringLiteral("Hey Pelmors") },
        StripCase { "phrase must be at the start", std::nullopt, QStringLiteral("Say hey Pelmor"),
                    QStringLiteral("Say hey Pelmor") },
        StripCase { "only one phrase goes", std::nullopt, QStringLiteral("Hey Pelmor hey Pelmor"),
                    QStringLiteral("hey Pelmor") },
        StripCase { "nothing to strip keeps leading whitespace", std::nullopt, QStringLiteral("  just text"),
                    QStringLiteral("  just text") },
        StripCase { "custom phrase with any spacing", QStringLiteral("open notes"),
                    QStringLiteral("Open   notes: add milk"), QStringLiteral("add milk") },
        StripCase { "quoted custom phrase", QStringLiteral("note"), QStringLiteral("'note' add"),
                    QStringLiteral("add") },
        StripCase { "custom phrase with pattern characters", QStringLiteral("c++ mode"),
                    QStringLiteral("C++ mode, go"), QStringLiteral("go") },
        StripCase { "custom phrase is literal", QStringLiteral("c.t"), QStringLiteral("cat go"),
                    QStringLiteral("cat go") },
        StripCase { "farther end wins", QStringLiteral("hey pelmor open notes"),
                    QStringLiteral("Hey Pelmor open notes now"), QStringLiteral("now") },
        StripCase { "built-in phrase still works with a custom one", QStringLiteral("open notes"),
                    QStringLiteral("헤이 펠모르, 메모"), QStringLiteral("메모") },
        StripCase { "blank custom phrase strips nothing", QStringLiteral("   "), QStringLiteral(" , hi"),
                    QStringLiteral(" , hi") }));

// Absent fields are omitted, so both absent gives {}. Each text must also decode back to the same
// phrase.
TEST(CursorWakePhrase, JsonForm)
{
    const struct {
        CursorWakePhrase phrase;
        QByteArray json;
    } cases[] = {
        { { std::nullopt, QStringLiteral("엔터") }, R"({"endWord":"엔터"})" },
        { { QStringLiteral("open notes"), std::nullopt }, R"({"custom":"open notes"})" },
        { { QStringLiteral("a"), QStringLiteral("b") }, R"({"custom":"a","endWord":"b"})" },
        { { std::nullopt, std::nullopt }, R"({})" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QJsonDocument(c.phrase.toJson()).toJson(QJsonDocument::Compact), c.json);
        EXPECT_EQ(CursorWakePhrase::fromJson(QJsonDocument::fromJson(c.json).object()), c.phrase) << c.json.data();
    }
}

// Null and unknown keys are accepted. A non-string field, or a top-level array or string, gives
// nullopt.
TEST(CursorWakePhrase, JsonDecoding)
{
    const struct {
        QByteArray json;
        std::optional<CursorWakePhrase> expected;
    } cases[] = {
        { R"({"custom":null,"endWord":"go","extra":1})", CursorWakePhrase { std::nullopt, QStringLiteral("go") } },
        // The constructor's trimming and length rule does not apply to decoded values.
        { R"({"custom":""})", CursorWakePhrase { QString(), std::nullopt } },
        { R"({"endWord":["go"]})", std::nullopt },
        { R"({"custom":"a","endWord":false})", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CursorWakePhrase::fromJson(QJsonDocument::fromJson(c.json).object()), c.expected) << c.json.data();
    EXPECT_EQ(CursorWakePhrase::fromJson(QJsonArray()), std::nullopt);
    EXPECT_EQ(CursorWakePhrase::fromJson(QJsonValue(QStringLiteral("go"))), std::nullopt);
}

} // namespace
