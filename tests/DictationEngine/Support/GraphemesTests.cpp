/*
 * Checks that Graphemes cuts text into user-perceived characters and classifies them. Each
 * boundary table gives UTF-16 offsets where a character starts, plus the text's end, so n
 * characters give n+1 offsets. The pieces from split must rejoin to the input, and there must be
 * one fewer piece than boundaries.
 */
#include "DictationEngine/Support/Graphemes.h"

#include <gtest/gtest.h>

TEST(Graphemes, CutsTextIntoUserPerceivedCharacters)
{
    struct Case {
        QString text;
        QList<qsizetype> boundaries;
    };
    // Offsets count UTF-16 units. In "a😀" the emoji is a surrogate pair, so it gives 1 then 3. In
    // "👍🏽!" the thumb and its skin-tone modifier are two units each and form one character, so it
    // gives 4 then 5. Empty text still yields the lone boundary 0.
    const Case cases[] = {
        { QString(), { 0 } },
        { QStringLiteral("ab"), { 0, 1, 2 } },
        { QStringLiteral("a😀"), { 0, 1, 3 } },
        { QStringLiteral("e\u0301x"), { 0, 2, 3 } }, // a combining accent stays with its letter
        { QStringLiteral("한국"), { 0, 1, 2 } },
        { QStringLiteral("\u1112\u1161\u11AB"), { 0, 3 } }, // one syllable of conjoining jamo
        { QStringLiteral("👍🏽!"), { 0, 4, 5 } },
        { QStringLiteral("\r\n"), { 0, 2 } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text.toStdString());
        EXPECT_EQ(Graphemes::boundaries(entry.text), entry.boundaries);
        EXPECT_EQ(Graphemes::split(entry.text).join(QString()), entry.text);
        EXPECT_EQ(Graphemes::split(entry.text).size(), entry.boundaries.size() - 1);
    }
    // Offset 2 sits between the emoji's two surrogates, so it is no boundary. Offset 4 lies past
    // the end of this 3-unit string and -1 lies before its start; both give false.
    EXPECT_TRUE(Graphemes::isBoundary(QStringLiteral("a😀"), 1));
    EXPECT_FALSE(Graphemes::isBoundary(QStringLiteral("a😀"), 2));
    EXPECT_TRUE(Graphemes::isBoundary(QStringLiteral("a😀"), 3));
    EXPECT_FALSE(Graphemes::isBoundary(QStringLiteral("a😀"), 4));
    EXPECT_FALSE(Graphemes::isBoundary(QStringLiteral("a"), -1));
}

TEST(Graphemes, ClassifiesCharactersByTheirFirstScalar)
{
    EXPECT_TRUE(Graphemes::isWhitespace(QStringLiteral(" ")));
    EXPECT_TRUE(Graphemes::isWhitespace(QStringLiteral("\u3000"))); // ideographic space
    EXPECT_TRUE(Graphemes::isWhitespace(QStringLiteral("\r\n")));
    EXPECT_FALSE(Graphemes::isWhitespace(QStringLiteral("\u200B"))); // zero width space is no White_Space
    EXPECT_TRUE(Graphemes::isLetter(QStringLiteral("한")));
    EXPECT_TRUE(Graphemes::isLetter(QStringLiteral("e\u0301")));
    EXPECT_FALSE(Graphemes::isLetter(QStringLiteral("1")));
    EXPECT_TRUE(Graphemes::isNumber(QStringLiteral("٣"))); // Arabic-Indic three
    EXPECT_TRUE(Graphemes::isNumber(QStringLiteral("½")));
    EXPECT_FALSE(Graphemes::isNumber(QStringLiteral("😀")));
    EXPECT_FALSE(Graphemes::isLetter(QString()));
}

TEST(Graphemes, RemovesAndCollapsesWhitespace)
{
    EXPECT_EQ(Graphemes::removingWhitespace(QStringLiteral(" a\tb\n c\u3000d ")), QStringLiteral("abcd"));
    // The no-break space U+00A0 collapses like any other whitespace. Runs at either end are
    // dropped rather than turned into a single space.
    EXPECT_EQ(Graphemes::collapsingWhitespace(QStringLiteral("  one \n\t two\u00A0three  ")),
              QStringLiteral("one two three"));
    EXPECT_EQ(Graphemes::collapsingWhitespace(QStringLiteral(" \n ")), QString());
    EXPECT_EQ(Graphemes::collapsingWhitespace(QStringLiteral("😀  😀")), QStringLiteral("😀 😀"));
}
