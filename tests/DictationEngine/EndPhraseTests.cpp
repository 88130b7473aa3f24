/*
 * Tests for EndPhrase: reading the send-phrase setting into a list, the default phrases, finding a
 * send phrase at the end of a transcript and removing it, and the narrower checks for an enter
 * command, the input-done phrase and removing an end command. The sendCommandMatch table is a
 * parameterised suite: each SendCase gives the remaining text, whether a phrase matched, and the
 * configured phrase that matched, in its configured spelling. The cases show matching that ignores
 * case, extra spacing and some misheard spellings. The phrase must still sit at the very end, and
 * some phrases need a separator before them.
 */
#include "DictationEngine/EndPhrase.h"

#include <gtest/gtest.h>

namespace {

using Match = EndPhrase::SendCommandMatch;

// Builds the expected result for a hit: the transcript without the phrase, a true flag, and the
// phrase as configured.
Match matched(const QString& text, const QString& phrase) { return Match { text, true, phrase }; }
// On a miss the text is still trimmed, as the blank-transcript and no-phrases cases show.
Match unmatched(const QString& text) { return Match { text, false, std::nullopt }; }

TEST(EndPhrase, DefaultPhrases)
{
    // The defaults list the Korean phrases first and put "press enter" before "enter".
    EXPECT_EQ(EndPhrase::defaultSendPhrases(),
              (QStringList { QStringLiteral("입력완료"), QStringLiteral("엔터"), QStringLiteral("보내기"),
                             QStringLiteral("send it"), QStringLiteral("press enter"), QStringLiteral("enter") }));
    // The settings text is the list joined with ", ", and reading it back must give the same list.
    EXPECT_EQ(EndPhrase::defaultSendPhrasesText(), QStringLiteral("입력완료, 엔터, 보내기, send it, press enter, enter"));
    EXPECT_EQ(EndPhrase::phrases(EndPhrase::defaultSendPhrasesText()), EndPhrase::defaultSendPhrases());
}

// Reading the setting: commas, newlines and middle dots separate phrases, and runs of whitespace
// become one space, ideographic space and tab included. Empty pieces are dropped. Repeats are
// compared without case after spaces are collapsed, and the first spelling is kept.
TEST(EndPhrase, PhrasesFromTheSetting)
{
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        { QStringLiteral("Send it, 보내기\nsend   it · Enter"),
          { QStringLiteral("Send it"), QStringLiteral("보내기"), QStringLiteral("Enter") } },
        { QString(), {} },
        { QStringLiteral(" , ,\n · "), {} },
        { QStringLiteral("over\u3000\tand out,OVER AND OUT"), { QStringLiteral("over and out") } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndPhrase::phrases(c.text), c.expected) << c.text.toStdString();
}

// One row of the sendCommandMatch table; expected holds the full Match, so the text, the flag and
// the phrase are all compared.
struct SendCase {
    const char* name;
    QString transcript;
    QStringList phrases;
    Match expected;
};

// Lets gtest print each parameter by its case name instead of dumping its bytes.
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

class SendCommand : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendCommand, FindsAndStripsThePhrase)
{
    const SendCase& c = GetParam();
    EXPECT_EQ(EndPhrase::sendCommandMatch(c.transcript, c.phrases), c.expected) << c.name;
}

// Computed once at static initialisation, before INSTANTIATE_TEST_SUITE_P builds the rows that use
// it.
const QStringList defaults = EndPhrase::defaultSendPhrases();

// The rows show these rules. Exclamation and question marks before the phrase stay, while a comma,
// dash, quotes or a trailing period go with the phrase. The longest phrase is tried first,
// whatever the configured order. Between phrases of equal length the first configured one wins and
// is reported as written. A phrase is matched literally, so "+" is not a pattern. Some phrases
// need a separator before them, and the match fails if anything follows the phrase.
INSTANTIATE_TEST_SUITE_P(
    Table, SendCommand,
    ::testing::Values(
        SendCase { "input done after a space", QStringLiteral("회의 자료 보냈어요 입력완료"), defaults,
                   matched(QStringLiteral("회의 자료 보냈어요"), QStringLiteral("입력완료")) },
        SendCase { "input done right after a word", QStringLiteral("보고서 첨부했습니다입력완료"), defaults,
                   matched(QStringLiteral("보고서 첨부했습니다"), QStringLiteral("입력완료")) },
        SendCase { "input done keeps the exclamation mark", QStringLiteral("좋아요!입력 완료했습니다."), defaults,
                   matched(QStringLiteral("좋아요!"), QStringLiteral("입력완료")) },
        SendCase { "misheard input done", QStringLiteral("네 인녁 했어요"), defaults,
                   matched(QStringLiteral("네"), QStringLiteral("입력완료")) },
        SendCase { "enter needs a separator before it", QStringLiteral("확인했어엔터"), defaults,
                   unmatched(QStringLiteral("확인했어엔터")) },
        SendCase { "exclamation mark stays", QStringLiteral("Sounds good! Send it."), defaults,
                   matched(QStringLiteral("Sounds good!"), QStringLiteral("send it")) },
        SendCase { "comma goes with the phrase", QStringLiteral("Sounds good, send it"), defaults,
                   matched(QStringLiteral("Sounds good"), QStringLiteral("send it")) },
        SendCase { "question mark stays", QStringLiteral("Ready?enter"), defaults,
                   matched(QStringLiteral("Ready?"), QStringLiteral("enter")) },
        SendCase { "the longer phrase wins", QStringLiteral("Please press enter"), defaults,
                   matched(QStringLiteral("Please"), QStringLiteral("press enter")) },
        SendCase { "enter inside a word", QStringLiteral("Go to the center"), defaults,
                   unmatched(QStringLiteral("Go to the center")) },
        SendCase { "only a phrase", QStringLiteral("  enter "), defaults, matched(QString(), QStringLiteral("enter")) },
        SendCase { "polite enter", QStringLiteral("엔터요"), defaults, matched(QString(), QStringLiteral("엔터")) },
        SendCase { "spaced and misheard enter", QStringLiteral("다 됐어 앤 터~"), defaults,
                   matched(QStringLiteral("다 됐어"), QStringLiteral("엔터")) },
        SendCase { "polite send", QStringLiteral("메일 보내기요"), defaults,
                   matched(QStringLiteral("메일"), QStringLiteral("보내기")) },
        SendCase { "phrase not at the end", QStringLiteral("Send it to Bob"), defaults,
                   unmatched(QStringLiteral("Send it to Bob")) },
        SendCase { "quoted phrase", QStringLiteral("He said \"send it\""), defaults,
                   matched(QStringLiteral("He said"), QStringLiteral("send it")) },
        SendCase { "dash and ellipsis", QStringLiteral("Okay — send it…"), defaults,
                   matched(QStringLiteral("Okay"), QStringLiteral("send it")) },
        SendCase { "astral text before the phrase", QStringLiteral("좋아 😀 send it"), defaults,
                   matched(QStringLiteral("좋아 😀"), QStringLiteral("send it")) },
        SendCase { "blank transcript", QStringLiteral(" \n "), defaults, unmatched(QString()) },
        SendCase { "no phrases", QStringLiteral("  send it "), {}, unmatched(QStringLiteral("send it")) },
        SendCase { "blank phrases", QStringLiteral("send it"), { QStringLiteral(" "), QString() },
                   unmatched(QStringLiteral("send it")) },
        SendCase { "custom phrase with any spacing", QStringLiteral("That's all, over   and out."),
                   { QStringLiteral("  over and out ") },
                   matched(QStringLiteral("That's all"), QStringLiteral("over and out")) },
        SendCase { "custom phrase matched literally", QStringLiteral("compute aab"), { QStringLiteral("a+b") },
                   unmatched(QStringLiteral("compute aab")) },
        SendCase { "custom phrase with pattern characters", QStringLiteral("compute a+b"), { QStringLiteral("a+b") },
                   matched(QStringLiteral("compute"), QStringLiteral("a+b")) },
        SendCase { "longest first whatever the order", QStringLiteral("Please press enter"),
                   { QStringLiteral("enter"), QStringLiteral("press enter") },
                   matched(QStringLiteral("Please"), QStringLiteral("press enter")) },
        SendCase { "equal lengths keep their order", QStringLiteral("ok GO"),
                   { QStringLiteral("Go"), QStringLiteral("go") }, matched(QStringLiteral("ok"), QStringLiteral("Go")) },
        SendCase { "end word of a wake turn", QStringLiteral("메모 추가 끝"), { QStringLiteral("끝") },
                   matched(QStringLiteral("메모 추가"), QStringLiteral("끝")) }));

// The cases show that the enter command must end the text after a separator. Spacing between its
// syllables and trailing punctuation are accepted, while all-caps "ENTER" and a word ending in
// "enter" are not.
TEST(EndPhrase, EndsWithEnterCommand)
{
    const struct {
        QString text;
        bool ends;
    } cases[] = {
        { QStringLiteral("메시지 보내고 엔터"), true }, { QStringLiteral("ok Enter."), true },
        { QStringLiteral("엔 터~"), true },           { QStringLiteral("done, enter!"), true },
        { QStringLiteral("center"), false },         { QStringLiteral("ENTER"), false },
        { QStringLiteral("enter it"), false },       { QStringLiteral("확인했어엔터"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndPhrase::endsWithEnterCommand(c.text), c.ends) << c.text.toStdString();
}

// The cases accept misheard spellings, spaces between syllables and text after the phrase. They
// reject the first word alone or with another ending, and the English "input done".
TEST(EndPhrase, ContainsInputDonePhrase)
{
    const struct {
        QString text;
        bool contains;
    } cases[] = {
        { QStringLiteral("네 입력 완료"), true },        { QStringLiteral("김력했어"), true },
        { QStringLiteral("임 력 했 습 니 다 요"), true }, { QStringLiteral("잉역해써 그리고"), true },
        { QStringLiteral("입력완료했어요"), true },      { QStringLiteral("입력"), false },
        { QStringLiteral("입력해"), false },           { QStringLiteral("input done"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndPhrase::containsInputDonePhrase(c.text), c.contains) << c.text.toStdString();
}

// Each input is checked by both calls: a text counts as ending in a command exactly when removal
// strips something from its end. Any remaining text comes back trimmed.
TEST(EndPhrase, RemovingEndCommand)
{
    const struct {
        QString text;
        QString removed;
        bool endsWithCommand;
    } cases[] = {
        { QStringLiteral("보냈어요. 입력완료!"), QStringLiteral("보냈어요"), true },
        { QStringLiteral("ok, enter. "), QStringLiteral("ok"), true },
        { QStringLiteral("메모 · 엔터"), QStringLiteral("메모"), true },
        { QStringLiteral("  just text  "), QStringLiteral("just text"), false },
        { QStringLiteral("입력완료 후에 보내"), QStringLiteral("입력완료 후에 보내"), false },
        // A word that merely ends in the phrase is left whole.
        { QStringLiteral("Go to the center"), QStringLiteral("Go to the center"), false },
        { QStringLiteral("확인했어엔터"), QStringLiteral("확인했어엔터"), false },
        { QStringLiteral("enter"), QString(), true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndPhrase::removingEndCommand(c.text), c.removed) << c.text.toStdString();
        EXPECT_EQ(EndPhrase::endsWithEndCommand(c.text), c.endsWithCommand) << c.text.toStdString();
    }
}

// Pattern metacharacters, a lone backslash and emoji must all give a pattern that compiles and
// matches the phrase after other words.
TEST(EndPhrase, SendPatternsCompileForAnyPhrase)
{
    for (const QString& phrase : { QStringLiteral("(unbalanced"), QStringLiteral("\\"), QStringLiteral("[a-"),
                                   QStringLiteral("$^.*?"), QStringLiteral("😀 👍") }) {
        const auto pattern = EndPhrase::sendCommandPattern(phrase);
        ASSERT_TRUE(pattern.has_value()) << phrase.toStdString();
        EXPECT_TRUE(pattern->matches(QStringLiteral("say ") + phrase)) << phrase.toStdString();
    }
}

} // namespace
