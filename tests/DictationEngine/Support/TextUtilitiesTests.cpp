/*
 * Exercises the regex and text helpers that run on ICU over QString. Matches are reported and
 * rebuilt with UTF-16 ranges. Each capture group is optional, so a group that did not take part
 * differs from one that matched empty. Callers then rewrite each match through a callback or
 * through the number-word converters.
 */
#include "DictationEngine/Support/NumberWords.h"
#include "DictationEngine/Support/TextUtilities.h"

#include <gtest/gtest.h>

namespace {

// Matches two or more letter-and-dot pairs. The regex lives in a function-local static, so it is
// compiled once on first use.
const Regex& initialisms() { static const Regex regex(QStringLiteral("(?:[A-Za-z]\\.){2,}")); return regex; }

} // namespace

TEST(TextUtilities, RebuildingKeepsEverythingOutsideMatches)
{
    const Regex digits(QStringLiteral("[0-9]+"));
    // captures[0] is the whole match, which is always present, so dereferencing it is safe here.
    // The callback's result replaces the match.
    auto bracket = [](const RegexCaptures& captures) { return QLatin1Char('<') + *captures[0] + QLatin1Char('>'); };
    const std::pair<QString, QString> cases[] = {
        { QString(), QString() },
        { QStringLiteral("no digits here"), QStringLiteral("no digits here") },
        { QStringLiteral("12ab34"), QStringLiteral("<12>ab<34>") },
        { QStringLiteral("a1 2b"), QStringLiteral("a<1> <2>b") },
        { QStringLiteral("한국어 3번 😀 45"), QStringLiteral("한국어 <3>번 😀 <45>") },
        { QStringLiteral("😀1😀"), QStringLiteral("😀<1>😀") },
        { QStringLiteral("  trailing 7  "), QStringLiteral("  trailing <7>  ") },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(replacingMatches(digits, text, bracket), expected);
    }
    EXPECT_TRUE(regexMatches(digits, QString()).isEmpty());
    // With no match in the text, every dot stays.
    EXPECT_EQ(removingDotsInMatches(digits, QStringLiteral("a.b")), QStringLiteral("a.b"));
}

TEST(TextUtilities, MatchesAreCutAtUtf16Ranges)
{
    const Regex hangulWords(QStringLiteral("[가-힣]+"));
    const QString text = QStringLiteral("😀 서울 and 𝒜 부산!");
    EXPECT_EQ(regexMatches(hangulWords, text), (QStringList { QStringLiteral("서울"), QStringLiteral("부산") }));
    const QList<RegexMatch> matches = regexMatchList(hangulWords, text);
    ASSERT_EQ(matches.size(), 2);
    // The emoji and the mathematical A are two UTF-16 units each.
    EXPECT_EQ(matches[0].ranges[0], (TextRange { 3, 2 }));
    // In "😀 서울 and 𝒜 부산!" the emoji takes units 0–1, so 서울 starts at 3. "and" and 𝒜 (units 10–11)
    // put 부산 at 13. Each range is a start and a length in units.
    EXPECT_EQ(matches[1].ranges[0], (TextRange { 13, 2 }));

    const Regex astral(QStringLiteral("\\x{1F600}+"));
    // Two emoji after "a" form one match of 4 units starting at unit 1. Replacing it leaves no
    // stray surrogate.
    EXPECT_EQ(regexMatchList(astral, QStringLiteral("a😀😀b")).value(0).ranges.value(0), (TextRange { 1, 4 }));
    EXPECT_EQ(replacingMatches(astral, QStringLiteral("a😀😀b"), [](const RegexCaptures&) { return QStringLiteral("_"); }),
              QStringLiteral("a_b"));

    // ICU's \b and \w know Hangul.
    const Regex word(QStringLiteral("\\b\\w+\\b"));
    EXPECT_EQ(regexMatches(word, QStringLiteral("세 시에 meet")),
              (QStringList { QStringLiteral("세"), QStringLiteral("시에"), QStringLiteral("meet") }));
}

TEST(TextUtilities, AbsentGroupsStayAbsent)
{
    const Regex optional(QStringLiteral("(a)?(b)(c)?"));
    QList<RegexCaptures> seen;
    const QString result = replacingMatches(optional, QStringLiteral("xbx abc"), [&](const RegexCaptures& captures) {
        seen.append(captures);
        return QStringLiteral("#");
    });
    EXPECT_EQ(result, QStringLiteral("x#x #"));
    ASSERT_EQ(seen.size(), 2);
    // In "xbx abc" only b matched, so groups 1 and 3 are nullopt rather than empty strings.
    EXPECT_EQ(seen[0], (RegexCaptures { QStringLiteral("b"), std::nullopt, QStringLiteral("b"), std::nullopt }));
    EXPECT_EQ(seen[1],
              (RegexCaptures { QStringLiteral("abc"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));

    // A group that matched nothing is present and empty.
    const Regex empty(QStringLiteral("x(y*)"));
    std::optional<QString> group;
    replacingMatches(empty, QStringLiteral("x"), [&](const RegexCaptures& captures) {
        group = captures[1];
        return QString();
    });
    // y* matched zero characters, so the group holds an empty QString rather than nullopt.
    EXPECT_EQ(group, QString());
    EXPECT_TRUE(group.has_value());
}

TEST(TextUtilities, RemovesDotsOnlyInsideMatches)
{
    // "e.g." has two letter-dot pairs and loses its dots, while "this." and "End." have one each
    // and keep theirs.
    EXPECT_EQ(removingDotsInMatches(initialisms(), QStringLiteral("the U.S.A. and e.g. this. End.")),
              QStringLiteral("the USA and eg this. End."));
    // The match stops at the Hangul, so the dot after 한국 stays.
    EXPECT_EQ(removingDotsInMatches(initialisms(), QStringLiteral("U.S.한국.")), QStringLiteral("US한국."));
}

TEST(TextUtilities, ZeroLengthMatchesDoNotLoop)
{
    const Regex nothing(QStringLiteral("x*"));
    // x* matches empty at offsets 0, 1 and 2, and the scan steps past each empty match. So "ab"
    // gets three dashes instead of looping.
    EXPECT_EQ(replacingMatches(nothing, QStringLiteral("ab"), [](const RegexCaptures&) { return QStringLiteral("-"); }),
              QStringLiteral("-a-b-"));
}

TEST(TextUtilities, NumberTransforms)
{
    const Regex spelled(QStringLiteral("\\b(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|"
                                       "thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty|thirty|"
                                       "forty|fifty|sixty|seventy|eighty|ninety|hundred|thousand|million)"
                                       "(?:[-\\s]+(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|"
                                       "twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty|"
                                       "thirty|forty|fifty|sixty|seventy|eighty|ninety|hundred|thousand|million|"
                                       "and))*\\b"),
                        Regex::CaseInsensitive);
    const std::pair<QString, QString> spelledCases[] = {
        { QStringLiteral("twenty-five apples"), QStringLiteral("25 apples") },
        { QStringLiteral("two thousand twenty four"), QStringLiteral("2024") },
        { QStringLiteral("one hundred and five"), QStringLiteral("105") },
        { QStringLiteral("hundred"), QStringLiteral("100") },
        { QStringLiteral("Three Million two hundred thousand"), QStringLiteral("3200000") },
        { QStringLiteral("zero"), QStringLiteral("0") },
        { QStringLiteral("twenty\u00A0five"), QStringLiteral("25") },
    };
    for (const auto& [text, expected] : spelledCases)
        EXPECT_EQ(replacingSpelledNumbers(spelled, text), expected) << text.toStdString();

    const Regex hourWord(QStringLiteral("\\b(zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)"
                                        "(?=\\s+[ap]\\.?\\s*m\\b)"),
                         Regex::CaseInsensitive);
    // The lookahead keeps the am/pm marker out of the match, so only the hour word is replaced and
    // "pm" and "a.m." remain.
    EXPECT_EQ(replacingNumberWords(hourWord, QStringLiteral("at Three pm and two a.m.")),
              QStringLiteral("at 3 pm and 2 a.m."));

    const Regex koreanHour(QStringLiteral("(?<![가-힣])(다섯|여섯|일곱|여덟|아홉|열한|열두|한|두|세|네|열)\\s*시"
                                          "(?=$|[\\s,.!?]|에|까지|부터|쯤)"));
    // The lookbehind keeps hour words from matching inside a longer Hangul word. The conversion
    // also drops the space before 시: "세 시쯤" becomes "3시쯤".
    EXPECT_EQ(replacingKoreanHourWords(koreanHour, QStringLiteral("세 시쯤 열두시에")),
              QStringLiteral("3시쯤 12시에"));

    // A word outside the table, or a missing group, leaves the match as it was.
    EXPECT_EQ(numberWordDigits({ QStringLiteral("eleventy pm"), QStringLiteral("eleventy") }),
              QStringLiteral("eleventy pm"));
    // Group 1 is missing, so the match "스무시" comes back unchanged.
    EXPECT_EQ(koreanHourDigits({ QStringLiteral("스무시"), std::nullopt }), QStringLiteral("스무시"));
}

TEST(TextUtilities, CompilingAndEscaping)
{
    // compile reports a bad pattern as nullopt, while the constructor throws
    // std::invalid_argument, as the reversed range [z-a] shows.
    EXPECT_FALSE(Regex::compile(QStringLiteral("(unclosed")).has_value());
    EXPECT_THROW(Regex(QStringLiteral("[z-a]")), std::invalid_argument);

    const QString literal = QStringLiteral("a.b*c (d) [e] $f ^g \\h |i +j ?k {l} 한 😀");
    const auto escaped = Regex::compile(QStringLiteral("^") + Regex::escaped(literal) + QStringLiteral("$"));
    ASSERT_TRUE(escaped.has_value());
    EXPECT_TRUE(escaped->matches(literal));
    // After escaping, "." is literal, so the version with X in its place does not match.
    EXPECT_FALSE(escaped->matches(QStringLiteral("aXb*c (d) [e] $f ^g \\h |i +j ?k {l} 한 😀")));

    const Regex caseless(QStringLiteral("hey pelmor"), Regex::CaseInsensitive);
    EXPECT_TRUE(caseless.matches(QStringLiteral("HEY Pelmor, go")));
    // $1 and $2 refer to capture groups, so only Hangul separated by whitespace is joined, and "a
    // b" keeps its space.
    EXPECT_EQ(Regex(QStringLiteral("([가-힣])\\s+([가-힣])")).replacingAll(QStringLiteral("한 국 a b"), QStringLiteral("$1$2")),
              QStringLiteral("한국 a b"));
}

TEST(TextUtilities, CountsUserPerceivedCharacters)
{
    const std::pair<QString, qsizetype> cases[] = {
        { QString(), 0 },
        { QStringLiteral("abc"), 3 },
        { QStringLiteral("한국어"), 3 },
        { QStringLiteral("\u1100\u1161\u11A8"), 1 }, // one syllable in conjoining jamo
        { QStringLiteral("e\u0301"), 1 },
        { QStringLiteral("😀👍🏽"), 2 },
        { QStringLiteral("🇰🇷🇨🇦"), 2 },
        { QStringLiteral("👩‍👩‍👧"), 1 },
        { QStringLiteral("\r\n"), 1 },
    };
    // Each regional-indicator flag pair, the ZWJ family, the emoji with its skin tone, CRLF and
    // decomposed jamo or accents each count as one character.
    for (const auto& [text, count] : cases)
        EXPECT_EQ(graphemeCount(text), count) << text.toStdString();
}
