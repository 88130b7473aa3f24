/*
 * Drives QualityChecks through gtest parameter tables, one row per case. finalText picks between a
 * raw dictation and its rewrite and cleans the result; numberCounts tallies the numbers in a text;
 * accepts judges a rewrite against its raw under name aliases. Smaller tests cover comparison
 * normalization, building aliases from terms, literal alias matching, the engine default's term
 * replacement and the sentence-ending pattern. Each row's name is printed through PrintTo, so a
 * failure shows which case broke.
 */
#include "DictationEngine/Support/QualityChecks.h"

#include <gtest/gtest.h>

#include <QHash>

namespace {

// Builds long inputs by concatenation. For example, repeated("가", 20) gives a 20-scalar Hangul run
// for the length-limit cases.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One finalText case: the raw dictation, the rewrite offered for it and the text finalText must
// return.
struct FinalTextCase {
    const char* name;
    QString raw;
    QString rewrite;
    QString expected;
};

// gtest calls PrintTo to print a parameter, so failures list the case name instead of a byte dump
// of the struct.
void PrintTo(const FinalTextCase& c, std::ostream* out) { *out << c.name; }

class FinalText : public ::testing::TestWithParam<FinalTextCase> {};

TEST_P(FinalText, ChoosesAndCleans)
{
    const FinalTextCase& c = GetParam();
    EXPECT_EQ(QualityChecks::finalText(c.raw, c.rewrite), c.expected) << c.name;
}

// Self-correction raws of 10 scalars: "말고 " and 7 astral emoji are 17 UTF-16 units, so a
// limit counted in units (29) would let the 23-scalar rewrite through.
const QString tenScalarRaw = QStringLiteral("말고 ") + repeated(QStringLiteral("😀"), 7);
// "말고 " is 3 scalars, so adding 97 "a"s makes a 100-scalar self-correction raw. Rewrites of 140
// and 141 scalars then mark the limit at that length, just as 22 and 23 do for the 10-scalar raw.
const QString hundredScalarRaw = QStringLiteral("말고 ") + repeated(QStringLiteral("a"), 97);

// The rows pin down these rules. A blank rewrite yields the raw with leading fillers dropped and
// surrounding space trimmed. A rewrite without Hangul loses to a Hangul raw. A rewrite is trimmed
// and is taken only if it keeps every non-filler Latin raw word, with dotted initialisms compared
// undotted, and keeps the raw numbers in their order and count. With a self-correction cue ("no
// wait", "actually", "말고"), the rewrite must share a word with the raw and use only numbers the
// raw holds. Korean hour words get a space before 시 only when they are not inside a longer word.
INSTANTIATE_TEST_SUITE_P(
    Table, FinalText,
    ::testing::Values(
        FinalTextCase { "blank rewrite gives the cleaned raw", QStringLiteral("  Um, uh, so we start "),
                        QStringLiteral("   \n"), QStringLiteral("so we start") },
        FinalTextCase { "rewrite without Hangul keeps the Hangul raw, hour spaced", QStringLiteral("회의는 세시에"),
                        QStringLiteral("The meeting is at three."), QStringLiteral("회의는 세 시에") },
        FinalTextCase { "rewrite keeping every word is taken", QStringLiteral("send it to Bob"),
                        QStringLiteral("  Send it to Bob.  "), QStringLiteral("Send it to Bob.") },
        FinalTextCase { "rewrite missing raw words gives raw", QStringLiteral("send it to Bob"),
                        QStringLiteral("Send it."), QStringLiteral("send it to Bob") },
        FinalTextCase { "rewrite may add words", QStringLiteral("send it"),
                        QStringLiteral("Please send it now."), QStringLiteral("Please send it now.") },
        FinalTextCase { "filler words need not survive", QStringLiteral("um let's go ah"),
                        QStringLiteral("Let's go."), QStringLiteral("Let's go.") },
        FinalTextCase { "dotted initialisms compare undotted", QStringLiteral("the U.S.A. team"),
                        QStringLiteral("The USA team."), QStringLiteral("The USA team.") },
        FinalTextCase { "numbers in another order give raw", QStringLiteral("2 plus 3"), QStringLiteral("3 plus 2"),
                        QStringLiteral("2 plus 3") },
        FinalTextCase { "a repeated number dropped gives raw", QStringLiteral("3 and 3"), QStringLiteral("3 and"),
                        QStringLiteral("3 and 3") },
        FinalTextCase { "only Latin words and numbers are compared", QStringLiteral("회의 3시"),
                        QStringLiteral("미팅 3시"), QStringLiteral("미팅 3시") },
        FinalTextCase { "self-correction: rewrite with a raw number", QStringLiteral("meet at 3 no wait 4"),
                        QStringLiteral("Meet at 4."), QStringLiteral("Meet at 4.") },
        FinalTextCase { "self-correction: rewrite with a new number", QStringLiteral("meet at 3 no wait 4"),
                        QStringLiteral("Meet at 5."), QStringLiteral("meet at 3 no wait 4") },
        FinalTextCase { "self-correction: no shared word gives raw", QStringLiteral("actually apples"),
                        QStringLiteral("Bananas."), QStringLiteral("actually apples") },
        FinalTextCase { "self-correction: Korean raw skips the word test", QStringLiteral("사과 말고 배"),
                        QStringLiteral("배"), QStringLiteral("배") },
        FinalTextCase { "self-correction: digits the speaker never said", QStringLiteral("세 시 말고 네 시"),
                        QStringLiteral("4시"), QStringLiteral("세 시 말고 네 시") },
        FinalTextCase { "self-correction: 22 scalars for 10 is taken", tenScalarRaw,
                        repeated(QStringLiteral("가"), 20) + QStringLiteral("😀😀"),
                        repeated(QStringLiteral("가"), 20) + QStringLiteral("😀😀") },
        FinalTextCase { "self-correction: 23 scalars for 10 is not", tenScalarRaw,
                        repeated(QStringLiteral("가"), 21) + QStringLiteral("😀😀"), tenScalarRaw },
        FinalTextCase { "self-correction: 140 scalars for 100 is taken", hundredScalarRaw,
                        repeated(QStringLiteral("가"), 140), repeated(QStringLiteral("가"), 140) },
        FinalTextCase { "self-correction: 141 scalars for 100 is not", hundredScalarRaw,
                        repeated(QStringLiteral("가"), 141), hundredScalarRaw },
        FinalTextCase { "a lone filler stays", QStringLiteral("um"), QString(), QStringLiteral("um") },
        FinalTextCase { "fillers only go at the start", QStringLiteral("so um we go"), QString(),
                        QStringLiteral("so um we go") },
        FinalTextCase { "Korean fillers", QStringLiteral("음 어, 시작할게요"), QString(),
                        QStringLiteral("시작할게요") },
        FinalTextCase { "hour words spaced before particles", QStringLiteral("열두시까지 열한시부터 한시"), QString(),
                        QStringLiteral("열두 시까지 열한 시부터 한 시") },
        FinalTextCase { "no hour inside a longer word", QStringLiteral("다섯시간 오늘여섯시에"), QString(),
                        QStringLiteral("다섯시간 오늘여섯시에") }));

// One numberCounts case. spelledNumbers says whether spelled-out English numbers count; expected
// maps each number's digit form to how often it occurs.
struct NumberCountsCase {
    const char* name;
    QString text;
    bool spelledNumbers;
    QHash<QString, int> expected;
};

void PrintTo(const NumberCountsCase& c, std::ostream* out) { *out << c.name; }

class NumberCounts : public ::testing::TestWithParam<NumberCountsCase> {};

TEST_P(NumberCounts, CountsEachNumber)
{
    const NumberCountsCase& c = GetParam();
    EXPECT_EQ(QualityChecks::numberCounts(c.text, c.spelledNumbers), c.expected) << c.name;
}

// With spelled numbers off, a spelled hour word still counts before pm or A.M.: "three pm and
// three" gives one 3. Runs join into one value, so "two thousand twenty four" gives 2024. Commas
// are dropped from digits, so "1,000 and 1000" counts 1000 twice. Signs stay part of the key, so
// -5 and +5 are separate. A Korean hour word inside a longer word like 여섯시간 is not counted.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberCounts,
    ::testing::Values(
        NumberCountsCase { "spelled numbers off", QStringLiteral("I have three apples"), false, {} },
        NumberCountsCase { "spelled numbers on", QStringLiteral("I have three apples"), true, { { "3", 1 } } },
        NumberCountsCase { "hour word before pm counts when off", QStringLiteral("three pm and three"), false,
                           { { "3", 1 } } },
        NumberCountsCase { "hour word before A.M.", QStringLiteral("Twelve A.M."), false, { { "12", 1 } } },
        NumberCountsCase { "and inside a run", QStringLiteral("one hundred and five"), true, { { "105", 1 } } },
        NumberCountsCase { "hyphenated", QStringLiteral("twenty-five"), true, { { "25", 1 } } },
        NumberCountsCase { "thousands", QStringLiteral("two thousand twenty four"), true, { { "2024", 1 } } },
        NumberCountsCase { "hundred alone", QStringLiteral("hundred"), true, { { "100", 1 } } },
        NumberCountsCase { "thousands separators", QStringLiteral("1,000 and 1000"), false, { { "1000", 2 } } },
        NumberCountsCase { "signs and decimals", QStringLiteral("-5, +5 and 3.5"), false,
                           { { "-5", 1 }, { "+5", 1 }, { "3.5", 1 } } },
        NumberCountsCase { "Korean hour words", QStringLiteral("세 시쯤 그리고 열두시"), false,
                           { { "3", 1 }, { "12", 1 } } },
        NumberCountsCase { "Korean hour word inside a word", QStringLiteral("여섯시간"), false, {} }));

// One accepts case: the raw dictation, the rewrite and whether the rewrite is accepted.
struct AcceptsCase {
    const char* name;
    QString raw;
    QString rewrite;
    bool expected;
};

void PrintTo(const AcceptsCase& c, std::ostream* out) { *out << c.name; }

class Accepts : public ::testing::TestWithParam<AcceptsCase> {};

TEST_P(Accepts, JudgesTheRewrite)
{
    const AcceptsCase& c = GetParam();
    // The engine default comes with no aliases (as checked further down). One alias is set here so
    // the name rows have something to test.
    QualityChecks checks = QualityChecks::engineDefault();
    checks.nameAliases = { QualityChecks::NameAlias { QStringLiteral("Tessaly"), { QStringLiteral("Tessaly") } } };
    EXPECT_EQ(checks.accepts(c.raw, c.rewrite), c.expected) << c.name;
}

// A rewrite is rejected if it adds an opener, greeting or sign-off the raw never said. Saying the
// word in either English or Korean counts, and an opener only counts at the start of the rewrite.
// A raw 오후 with an hour word up to 아홉 needs pm in the rewrite, and a raw 오전 rejects pm. Raw digits
// must appear in the rewrite at least as often, with spelled words counting. Alias forms match
// case-insensitively and only as whole words. A self-correction skips the name and number checks
// but not the added-phrase checks.
INSTANTIATE_TEST_SUITE_P(
    Table, Accepts,
    ::testing::Values(
        AcceptsCase { "agreeing opener not spoken", QStringLiteral("here it is"), QStringLiteral("Sure, here it is"),
                      false },
        AcceptsCase { "agreeing opener spoken", QStringLiteral("sure here it is"),
                      QStringLiteral("Sure, here it is"), true },
        AcceptsCase { "agreement spoken in Korean", QStringLiteral("물론 보내요"), QStringLiteral("Of course! Sending."),
                      true },
        AcceptsCase { "opener not at the start", QStringLiteral("here it is"),
                      QStringLiteral("I'm sure, here it is"), true },
        AcceptsCase { "greeting not spoken", QStringLiteral("call me at 5"), QStringLiteral("Hello, call me at 5"),
                      false },
        AcceptsCase { "greeting spoken in Korean", QStringLiteral("안녕 5시에 전화해"),
                      QStringLiteral("Hi, call me at 5"), true },
        AcceptsCase { "sign-off not spoken", QStringLiteral("call me at 5"),
                      QStringLiteral("Call me at 5.\nThanks,"), false },
        AcceptsCase { "sign-off spoken", QStringLiteral("call me at 5 감사"),
                      QStringLiteral("Call me at 5.\nThanks,"), true },
        AcceptsCase { "afternoon kept", QStringLiteral("오후 세 시에 보자"), QStringLiteral("See you at 3 pm."),
                      true },
        AcceptsCase { "afternoon lost", QStringLiteral("오후 세 시에 보자"), QStringLiteral("See you at 3."), false },
        AcceptsCase { "열한 is no afternoon hour", QStringLiteral("오후 열한 시"), QStringLiteral("At eleven."),
                      true },
        AcceptsCase { "morning lost", QStringLiteral("오전 아홉 시"), QStringLiteral("At 9 pm."), false },
        AcceptsCase { "morning kept", QStringLiteral("오전 아홉 시"), QStringLiteral("At 9 a.m."), true },
        AcceptsCase { "raw digit spelled in the rewrite", QStringLiteral("I have 3 apples"),
                      QStringLiteral("I have three apples"), true },
        AcceptsCase { "raw spelled number not counted", QStringLiteral("I have three apples"),
                      QStringLiteral("I have 3 apples"), true },
        AcceptsCase { "raw number dropped", QStringLiteral("I have 3 apples"), QStringLiteral("I have apples"),
                      false },
        AcceptsCase { "raw number kept fewer times", QStringLiteral("3 and 3"), QStringLiteral("3"), false },
        AcceptsCase { "raw hour before pm", QStringLiteral("at three pm"), QStringLiteral("At 3 PM."), true },
        AcceptsCase { "name kept in another case", QStringLiteral("ask tessaly about it"),
                      QStringLiteral("Ask TESSALY about it."), true },
        AcceptsCase { "name lost", QStringLiteral("ask tessaly about it"), QStringLiteral("Ask Tesla about it."),
                      false },
        AcceptsCase { "name inside a longer word is no form", QStringLiteral("ask xtessaly"),
                      QStringLiteral("Ask X."), true },
        AcceptsCase { "self-correction skips names and numbers", QStringLiteral("ask tessaly at 3 no wait bob"),
                      QStringLiteral("Ask Bob."), true },
        AcceptsCase { "self-correction still checks additions", QStringLiteral("3 no wait 4"),
                      QStringLiteral("Sure, 4."), false }));

// Normalization trims the text and collapses whitespace to one space. It drops trailing ASCII and
// full-width punctuation and removes spaces between Hangul, and between Hangul and punctuation. A
// space next to Latin or an emoji stays.
TEST(QualityChecks, NormalizedForComparison)
{
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        { QStringLiteral("  안녕 하세요 .  "), QStringLiteral("안녕하세요") },
        { QStringLiteral("Hello   world!!"), QStringLiteral("Hello world") },
        { QStringLiteral("a\t\n b"), QStringLiteral("a b") },
        { QStringLiteral("끝。！？"), QStringLiteral("끝") },
        { QStringLiteral("..."), QString() },
        { QString(), QString() },
        { QStringLiteral("한 a 글"), QStringLiteral("한 a 글") },
        { QStringLiteral("좋아 😀 !"), QStringLiteral("좋아 😀") },
    };
    // The input is printed on failure, because rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(QualityChecks::normalizedForComparison(c.text), c.expected) << c.text.toStdString();
}

// Only one-word names that start with an ASCII letter become aliases, each with its own term as
// its single form. Dropped here: "Open AI" (contains a space), "a" (one letter), "9lives" (starts
// with a digit), " Bob" (leading space), "Ünicode" (non-ASCII first letter) and the 41-character
// term. Duplicates are kept, and terms keep their order.
TEST(QualityChecks, NameAliasesKeepOneWordLatinNames)
{
    // Exactly 40 characters, the longest term the expected list keeps, while the 41-character one
    // is dropped.
    const QString forty = QStringLiteral("A") + repeated(QStringLiteral("b"), 39);
    const QStringList terms { QStringLiteral("Tessaly"), QStringLiteral("GPT-4"), QStringLiteral("Open AI"),
                              QStringLiteral("a"),       QStringLiteral("9lives"), QStringLiteral(" Bob"),
                              QStringLiteral("Zed"),     QStringLiteral("Zed"),    QStringLiteral("Ünicode"),
                              forty,                     forty + QStringLiteral("b") };
    const QList<QualityChecks::NameAlias> expected {
        { QStringLiteral("Tessaly"), { QStringLiteral("Tessaly") } },
        { QStringLiteral("GPT-4"), { QStringLiteral("GPT-4") } },
        { QStringLiteral("Zed"), { QStringLiteral("Zed") } },
        { QStringLiteral("Zed"), { QStringLiteral("Zed") } },
        { forty, { forty } },
    };
    EXPECT_EQ(QualityChecks::nameAliasesFromTerms(terms), expected);
}

TEST(QualityChecks, AliasFormsWithPatternCharactersMatchLiterally)
{
    QualityChecks checks;
    // A default-constructed QualityChecks is used so that only this alias is in play.
    checks.nameAliases = { { QStringLiteral("Dot.Net"), { QStringLiteral("dot.net") } } };
    // "." in the form must not match any character.
    EXPECT_TRUE(checks.accepts(QStringLiteral("ship dotxnet"), QStringLiteral("Ship it.")));
    // The raw says the form "dot.net" and the rewrite drops the name, so the rewrite is rejected.
    // "dotxnet" above is no form, because the dot is escaped rather than matching any character.
    EXPECT_FALSE(checks.accepts(QStringLiteral("ship dot.net"), QStringLiteral("Ship it.")));
    EXPECT_TRUE(checks.accepts(QStringLiteral("ship dot.net"), QStringLiteral("Ship Dot.Net.")));
}

TEST(QualityChecks, EngineDefaultReplacesTheBuiltInTerms)
{
    const QualityChecks checks = QualityChecks::engineDefault();
    EXPECT_TRUE(checks.nameAliases.isEmpty());
    // Both "애즈 리포트" and "Ads 레포트" become "Ads report", and the particle 랑 stays attached. The
    // lowercase "ads 리포트" is left as it is, so the replacement is case-sensitive on the Latin
    // spelling.
    EXPECT_EQ(checks.replacingCanonicalTerms(QStringLiteral("애즈 리포트랑 Ads 레포트, ads 리포트")),
              QStringLiteral("Ads report랑 Ads report, ads 리포트"));
}

TEST(QualityChecks, SentenceEnding)
{
    const struct {
        QString text;
        bool ends;
    } cases[] = {
        { QStringLiteral("Done."), true },       { QStringLiteral("What?"), true },
        { QStringLiteral("보내 주세요"), true },  { QStringLiteral("확인했습니다"), true },
        { QStringLiteral("좋아요"), false },      { QStringLiteral("Okay"), false },
        { QStringLiteral("Done. "), false },     { QString(), false },
    };
    // "Done. " fails because of its trailing space, so the pattern must end exactly at the text's
    // end. 좋아요 and "Okay" have no ending the pattern knows.
    for (const auto& c : cases)
        EXPECT_EQ(QualityChecks::sentenceEndingPattern().matches(c.text), c.ends) << c.text.toStdString();
}

} // namespace
