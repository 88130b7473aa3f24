/*
 * Checks that utf16Offset turns a code point count into a UTF-16 offset into a QString, counting a
 * character outside the BMP as two units and clamping to the range from zero to the text length.
 */
#include "Platform/linux/AtspiAccessibilityReader.h"

#include <gtest/gtest.h>

TEST(AtspiAccessibilityReader, ConvertsCodePointOffsetsToUtf16)
{
    struct Case {
        QString text;
        qint64 codePoints;
        qsizetype units;
    };
    const Case cases[] = {
        { QStringLiteral("hello"), 3, 3 },
        { QStringLiteral("안녕 hi"), 3, 3 },
        { QStringLiteral("😀 hi"), 1, 2 },
        { QStringLiteral("😀 hi"), 4, 5 },
        { QStringLiteral("a😀😀b"), 3, 5 },
        { QStringLiteral("abc"), 10, 3 }, // clamped to the text
        { QStringLiteral("abc"), 0, 0 },
        { QStringLiteral("abc"), -2, 0 },
        { QString(), 4, 0 },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.text.toStdString() + " @" + std::to_string(entry.codePoints));
        // Worked case: in "a😀😀b", three code points cover a, 😀 and 😀, which take 1 + 2 + 2 = 5
        // UTF-16 units.
        EXPECT_EQ(AtspiAccessibilityReader::utf16Offset(entry.text, entry.codePoints), entry.units);
    }
}
