// The tidy's text rules: accepted input, pieces of long input, and the test a model's
// answer must pass.
#include "DictationEngine/TidyError.h"
#include "DictationEngine/TidyText.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Builds long inputs from a repeated fragment.
QString repeated(const QString& text, int times)
{
    return text.repeated(times);
}

// Returns the TidyError that validatedInput throws, or nullopt when the input is accepted; any
// other exception propagates to the test.
std::optional<TidyError> validationError(const std::optional<QString>& text)
{
    try {
        TidyText::validatedInput(text);
        return std::nullopt;
    } catch (const TidyError& error) {
        return error;
    }
}

// Returns the TidyError that pieces throws, or nullopt when the text can be split.
std::optional<TidyError> piecesError(const QString& text)
{
    try {
        TidyText::pieces(text);
        return std::nullopt;
    } catch (const TidyError& error) {
        return error;
    }
}

} // namespace

TEST(TidyText, InputIsTrimmedAndBlankInputIsEmpty)
{
    EXPECT_EQ(TidyText::validatedInput(QStringLiteral("  \n hello there \t\n")), "hello there");
    EXPECT_EQ(validationError(std::nullopt), TidyError::empty());
    EXPECT_EQ(validationError(QString()), TidyError::empty());
    // U+3000, the ideographic space, also counts as blank, so trimming reaches beyond ASCII
    // whitespace.
    EXPECT_EQ(validationError(QStringLiteral(" \n\t \u3000 \n")), TidyError::empty());
}

TEST(TidyText, TheInputLimitCountsCharactersAfterTrimming)
{
    const QString limit = repeated(QStringLiteral("a"), 24'000);
    // Surrounding blanks are trimmed before counting, so 24,000 letters with padding pass, and one
    // more letter fails with the limit in the error.
    EXPECT_EQ(TidyText::validatedInput(QStringLiteral("  ") + limit + QStringLiteral("\n")), limit);
    EXPECT_EQ(validationError(limit + QStringLiteral("b")), TidyError::tooLong(24'000));

    // Characters, not UTF-16 units: 24,000 accented letters written with a combining
    // mark are 48,000 units and still within the limit.
    const QString combining = repeated(QStringLiteral("e\u0301"), 24'000);
    EXPECT_EQ(validationError(combining), std::nullopt);
    // One more character outside the Basic Multilingual Plane, two UTF-16 units, passes the limit;
    // so do 24,001 single-unit Hangul syllables below.
    EXPECT_EQ(validationError(combining + QStringLiteral("\U0001F600")), TidyError::tooLong(24'000));
    EXPECT_EQ(validationError(repeated(QStringLiteral("한"), 24'001)), TidyError::tooLong(24'000));
}

TEST(TidyText, LongInputIsCutAfterTheLastWhitespaceThatFits)
{
    struct Case {
        const char* name;
        QString input;
        QList<qsizetype> pieceLengths;
    };
    // 999 × "word " plus "wordy" is 5,000 units, the size of one piece.
    const QString words = repeated(QStringLiteral("word "), 999) + QStringLiteral("wordy"); // 5,000 units
    // Worked cuts: 5,001 units of words end the first piece after its last space, at 999 × 5 =
    // 4,995, leaving "wordys" (6). "a" plus 2,500 surrogate pairs is 5,001 units; cutting at 5,000
    // would split a pair, so the first piece stops at 4,999. "abcd " × 2,400 is 12,000 units, and
    // each 5,000 ends on a space.
    const Case cases[] = {
        {"exactly one piece", words, {5'000}},
        {"one unit more: the first piece ends after its last space", words + QStringLiteral("s"), {4'995, 6}},
        {"no whitespace: cut after the last character that fits", repeated(QStringLiteral("a"), 5'001), {5'000, 1}},
        {"a two-unit character is never split", QStringLiteral("a") + repeated(QStringLiteral("\U0001F600"), 2'500),
         {4'999, 2}},
        {"a line break counts as whitespace",
         repeated(QStringLiteral("a"), 3'000) + QStringLiteral("\n") + repeated(QStringLiteral("b"), 3'000),
         {3'001, 3'000}},
        {"three pieces", repeated(QStringLiteral("abcd "), 2'400), {5'000, 5'000, 2'000}},
    };
    for (const Case& c : cases) {
        const QStringList pieces = TidyText::pieces(c.input);
        QList<qsizetype> lengths;
        for (const QString& piece : pieces)
            lengths.append(piece.size());
        EXPECT_EQ(lengths, c.pieceLengths) << c.name;
        // These pieces are not trimmed, so joining them must give back the input exactly.
        EXPECT_EQ(pieces.join(QString()), c.input) << c.name << ": nothing lost or added";
    }
}

TEST(TidyText, ACharacterLongerThanAPieceIsTooLong)
{
    // One character: a letter with 5,000 combining marks.
    const QString giant = QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 5'000);
    // 5,001 units in one character cannot fit a 5,000-unit piece, whatever whitespace comes before
    // it; with 4,999 marks it is exactly 5,000 and passes.
    EXPECT_EQ(piecesError(giant), TidyError::tooLong(5'000));
    EXPECT_EQ(piecesError(QStringLiteral("fine ") + giant), TidyError::tooLong(5'000));
    EXPECT_EQ(piecesError(QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 4'999)), std::nullopt);
}

// Each case pairs a model's answer with its input. Wrappers, preambles, tags and marks are removed
// unless the input has them too, trailing blanks go from each line, and an answer is rejected
// (nullopt) if it comes out empty or loses a link, address, handle or number. The Hangul cases
// accept a name carried over from the input but reject new Hangul, an all-Hangul answer, a
// sentence ending and a longer run.
TEST(TidyText, SanitizedOutput)
{
    struct Case {
        const char* name;
        QString answer;
        QString input;
        std::optional<QString> expected; // nothing: rejected
    };
    const Case cases[] = {
        {"trimmed", "  Hello there.\n", "hello there", "Hello there."},
        {"preamble line removed", "Sure, here is the tidied text:\nHello there.", "hello there", "Hello there."},
        {"preamble in any case", "HERE'S THE REVISED VERSION:\n\nHello there.", "hello there", "Hello there."},
        {"preamble kept when the input begins with one", "Sure, here is the list:\nMilk and eggs.",
         "sure, here is the list:\nmilk and eggs", "Sure, here is the list:\nMilk and eggs."},
        {"curly quotes unwrapped", "\u201CHello there.\u201D", "hello there", "Hello there."},
        {"curly quotes kept when the input has them", "\u201CHello there.\u201D", "\u201Chello there\u201D",
         "\u201CHello there.\u201D"},
        {"straight quotes kept when the input wears them too", "\"Hi there.\"", "\"hi there\"",
         "\"Hi there.\""},
        {"corner brackets unwrapped", "\u300CHello there.\u300D", "hello there", "Hello there."},
        {"a two-character answer is never unwrapped", "\"\"", "quote marks", "\"\""},
        {"code fence body", "```text\nHello there.\n```", "hello there", "Hello there."},
        {"code fence kept when the input has one", "```\nls -la\n```", "```\nls -la\n```", "```\nls -la\n```"},
        {"copied-text tags removed", "<copied_text>Hello there.</copied_text>", "hello there", "Hello there."},
        {"copied-text tags kept when the input has them", "<copied_text>Hi</copied_text>",
         "<copied_text>hi</copied_text>", "<copied_text>Hi</copied_text>"},
        {"bold marks removed", "**Hello** there.", "hello there", "Hello there."},
        {"bold marks kept when the input has them", "**Hello** there.", "**hello** there", "**Hello** there."},
        {"heading marks removed", "## Plan\nShip it.", "plan\nship it", "Plan\nShip it."},
        {"heading marks kept when the input has them", "# Plan\nShip it.", "# plan\nship it", "# Plan\nShip it."},
        {"trailing blanks of each line", "Line one.  \t\nLine two. ", "line one\nline two",
         "Line one.\nLine two."},
        {"nothing left", "<copied_text></copied_text>", "hello", std::nullopt},
        {"a web address dropped", "See the link now.", "see https://example.com/a?b=1 now", std::nullopt},
        {"a web address kept, sentence punctuation aside", "Visit www.example.com today.",
         "visit www.example.com. today", "Visit www.example.com today."},
        {"an e-mail address altered", "Mail kim@example.org.", "mail kim@example.com", std::nullopt},
        {"a handle dropped", "Ping Jane.", "ping @jane_doe", std::nullopt},
        {"a handle kept", "Ping @jane_doe, please.", "ping @jane_doe please", "Ping @jane_doe, please."},
        {"a number missing", "Call 010.", "call 010-1234", std::nullopt},
        {"the other number missing", "Call 1234.", "call 010-1234", std::nullopt},
        {"every number kept", "Call 010-1234.", "call 010-1234", "Call 010-1234."},
        {"a Korean name inside English", "Lunch with \uBBFC\uC218 tomorrow.", "lunch with \uBBFC\uC218 tomorrow",
         "Lunch with \uBBFC\uC218 tomorrow."},
        {"Hangul the input did not have", "Hello \uC548\uB155.", "hello", std::nullopt},
        {"an answer wholly in Hangul", "\uC548\uB155\uD558\uC138\uC694", "\uC548\uB155\uD558\uC138\uC694",
         std::nullopt},
        {"a Korean sentence ending", "We always say \uAC10\uC0AC\uD569\uB2C8\uB2E4 to the whole team at the end.",
         "we always say \uAC10\uC0AC\uD569\uB2C8\uB2E4 to the whole team at the end", std::nullopt},
        {"too much Hangul for English", "Hi \uAE40\uBBFC\uC218\uC528", "hi \uAE40\uBBFC\uC218\uC528", std::nullopt},
    };
    // sanitizedOutput returns the cleaned answer, or nullopt when it fails the test.
    for (const Case& c : cases)
        EXPECT_EQ(TidyText::sanitizedOutput(c.answer, c.input), c.expected) << c.name;
}

TEST(TidyText, TheLengthLimitFollowsTheInputsScript)
{
    // The expected numbers fit floor(characters × 1.15) + 40: 100 letters give 114 + 40 = 154 and
    // 20 give 23 + 40 = 63. Once the input has a code point at or above U+0300, they fit
    // characters × 4 + 40: 100 Hangul give 440, and 99 characters (the last "a" takes the mark)
    // give 436.
    EXPECT_EQ(TidyText::outputCharacterLimit(QString(100, QLatin1Char('a'))), 154)
        << "100 × 1.15 is 114.99999999999999 in double precision";
    EXPECT_EQ(TidyText::outputCharacterLimit(QString(20, QLatin1Char('a'))), 63);
    EXPECT_EQ(TidyText::outputCharacterLimit(repeated(QStringLiteral("\uD55C"), 100)), 440);
    // A combining mark at or above U+0300 counts like a letter.
    EXPECT_EQ(TidyText::outputCharacterLimit(QString(99, QLatin1Char('a')) + QStringLiteral("\u0301")), 436);
    // Letters below U+0300 (accented Latin) do not.
    EXPECT_EQ(TidyText::outputCharacterLimit(QString(99, QLatin1Char('a')) + QStringLiteral("\u00E9")), 154);

    const QString input(100, QLatin1Char('a'));
    // 154 characters are exactly at the limit for this input and accepted; 155 are rejected.
    EXPECT_TRUE(TidyText::sanitizedOutput(QString(154, QLatin1Char('b')), input).has_value());
    EXPECT_FALSE(TidyText::sanitizedOutput(QString(155, QLatin1Char('b')), input).has_value());
}

TEST(TidyText, TheLinearPatternsFindWhatTheWrittenOnesFind)
{
    // The rules as written; the patterns in use only skip starts that cannot match.
    const Regex writtenLinkOrEmail(QStringLiteral(
        R"re((?:https?://|www\.)[^\s<>()\[\]]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re"));
    const Regex writtenTrailingBlanks(QStringLiteral(R"re((?m)[ \t]+$)re"));

    // The texts cover overlapping and adjacent addresses, matches that begin inside a word,
    // doubled or lone @ signs, bracketed addresses, and 3,000-character runs, where a pattern that
    // scans badly would differ or slow down.
    const QStringList texts{
        "mail kim@example.com or lee@example.co.kr today",
        "a@b.co.-x@y.zz", // the second address starts inside the first one's run
        "x.y+z@host.io,again@host.io;third@h.museum",
        "xhttp://inside.example/a@b.cc and awww.site.org",
        "user@@double.com @handle not@valid a@b.c a@b.cd",
        "(kim@example.com) <lee@ex.org> [x@y.zz]",
        "ab-cd.ef%gh@ij.kl.mn.op-qr@st.uv",
        QString(3'000, 'a') + "@nowhere",
        QString(3'000, 'a') + " then b@c.de",
        "line one   \nline two\t\t\n   \n  mid  dle  \nend \t",
        QString(3'000, ' ') + "x" + QString(3'000, '\t'),
    };
    // For each text, the list of matches and the text left after removing trailing blanks must be
    // the same under both forms.
    for (const QString& text : texts) {
        EXPECT_EQ(regexMatches(TidyText::linkOrEmailPattern(), text), regexMatches(writtenLinkOrEmail, text))
            << text.left(80).toStdString();
        EXPECT_EQ(TidyText::trailingBlanksPattern().replacingAll(text, QString()),
                  writtenTrailingBlanks.replacingAll(text, QString()))
            << text.left(80).toStdString();
    }
}
