#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The scripts that recognised speech may be written in, by language code, and the letter
// count both engines judge a transcript's language by. Pure functions; any thread.
namespace LanguageScripts {

// Whether `scalar` lies in the script of one of `codes` (lower-case language codes, compared
// exactly; a code with no known script matches nothing, and so does an empty list).
//   "ko": Hangul; "en", "es", "fr", "de", "pt", "it", "vi": Latin; "ja": kana or CJK
//   ideographs; "zh": CJK ideographs; "ru": Cyrillic; "ar": Arabic; "hi": Devanagari;
//   "th": Thai.
bool scalarFitsAnyLanguageOf(char32_t scalar, const QStringList& codes);

// Whether `scalar` counts as a letter: it has the Unicode property Alphabetic.
bool isLetter(char32_t scalar);

// The letters of a text and how many of them fit none of the languages.
struct LetterCount {
    qsizetype letters = 0;
    qsizetype foreign = 0;

    // Fewer than a quarter of the letters are foreign (always true without foreign letters).
    bool mostlyFits() const;
};

// Counts the letters of `text`, scalar by scalar, against the scripts of `codes`.
LetterCount countLetters(const QString& text, const QStringList& codes);

// The UTF-16 offsets where characters (extended grapheme clusters) begin, followed by the
// text's length: "" gives {0}, "a😀" gives {0, 1, 3}.
QList<qsizetype> characterBoundaries(const QString& text);

} // namespace LanguageScripts
