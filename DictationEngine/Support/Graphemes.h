#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Characters as the user sees them (extended grapheme clusters) and the Unicode
// character properties the delivery and context rules ask about. Pure; any thread.
namespace Graphemes {

// The UTF-16 offsets where characters begin, followed by the text's length: "" gives
// {0}, "a😀" gives {0, 1, 3}.
QList<qsizetype> boundaries(const QString& text);
// Whether `offset` falls between two characters (0 and the length count).
bool isBoundary(const QString& text, qsizetype offset);
// The text cut into its characters.
QStringList split(const QString& text);
// How many characters the text holds.
qsizetype count(const QString& text);
// The first `characters` characters (the whole text when it holds no more).
QString prefix(const QString& text, qsizetype characters);

// The first scalar of `character` has the Unicode White_Space property.
bool isWhitespace(const QString& character);
// The first scalar of `character` is a letter (general category L).
bool isLetter(const QString& character);
// The first scalar of `character` is a number (general category N).
bool isNumber(const QString& character);

// `text` without any whitespace character.
QString removingWhitespace(const QString& text);
// Runs of whitespace (line breaks included) as single spaces, none at either end.
QString collapsingWhitespace(const QString& text);

} // namespace Graphemes
