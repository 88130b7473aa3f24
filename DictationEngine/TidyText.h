#pragma once

#include "DictationEngine/Support/TextUtilities.h"

#include <QString>
#include <QStringList>

#include <optional>

// The text rules of the text tidy: what input is accepted, how long input is cut into
// requests, and the test that a model's answer must pass before the user gets it
// (no added wrapping or chatter, no lost addresses, handles or numbers, no Korean
// sentences, no runaway length).
//
// Pure; the patterns are compiled once and shared read-only, so any thread may call.
// Lengths in "characters" are user-perceived characters (grapheme clusters).
class TidyText {
public:
    TidyText() = delete;

    // Most characters of input a tidy takes.
    static constexpr int characterLimit = 24'000;
    // Most UTF-16 units one request carries; longer input goes in pieces.
    static constexpr int pieceUnitLimit = 5'000;
    // Between the tidied pieces of a long text.
    static QString pieceSeparator() { return QStringLiteral("\n\n"); }

    // The text trimmed of whitespace and newlines. Throws TidyError `empty` for an
    // absent or blank text and `tooLong(24000)` above `characterLimit` characters.
    static QString validatedInput(const std::optional<QString>& text);

    // `input` cut into pieces of at most `pieceUnitLimit` UTF-16 units, whole characters
    // only, each ending just after its last whitespace character when it has one (the
    // last piece takes the rest). Joined they give `input` back. Throws TidyError
    // `tooLong(5000)` when a single character is longer than a piece may be.
    static QStringList pieces(const QString& input);

    // The model's answer cleaned of what the model added and `input` did not have
    // (copied-text tags, a code fence, a preamble line, wrapping quotes, bold and heading
    // marks, trailing blanks), or nothing when the answer must not be used.
    static std::optional<QString> sanitizedOutput(const QString& answer, const QString& input);

    // The most characters an answer to `input` may hold: the integer part of
    // (characters × 1.15) plus 40, with 4.0 instead of 1.15 when `input` holds a letter
    // or mark at or above U+0300.
    static qint64 outputCharacterLimit(const QString& input);

    static const Regex& codeFencePattern();
    static const Regex& headingMarkerPattern();
    static const Regex& copiedTextTagPattern();
    static const Regex& trailingBlanksPattern();
    static const Regex& preamblePattern();
    static const Regex& linkOrEmailPattern();
    static const Regex& handlePattern();
    static const Regex& numberPattern();
    static const Regex& latinWordPattern();
    static const Regex& hangulRunPattern();
    static const Regex& koreanSentenceEndingPattern();
};
