#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A small correction the user made by hand to a pasted text: the words as inserted,
// what the user made of them, and the inserted text with that change applied.
struct CorrectionEdit {
    QString replaced; // trimmed of spaces and tabs
    QString replacement; // trimmed of spaces and tabs
    QString editedText;

    bool operator==(const CorrectionEdit&) const = default;
};

// The edit in `fieldText` of the text inserted at `location` (UTF-16 units), when it is
// one small, local replacement of words; nothing for every doubtful case (the inserted
// text still there, no common tail, an edit too large or too small, letters merely
// added around a word).
std::optional<CorrectionEdit> editedTerms(const QString& inserted, const QString& fieldText, qsizetype location);

// The terms the user introduced in `words` that were not in `replacedWords`: names,
// product words and identifiers (an uppercase letter or a digit; lower-case words are
// never terms), in order of appearance, each once.
QStringList newTerms(const QString& words, const QString& replacedWords);
