#pragma once

#include "DictationEngine/Support/TextUtilities.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The text rules that decide whether a language-model rewrite of a transcript may be
// delivered, and the clean-up applied to whatever text is delivered.
//
// Pure computation: the patterns are compiled once and shared read-only, so every
// operation may run on any thread at once. Nothing here fails; a doubtful case yields
// the raw transcript or false.
struct QualityChecks {
    // A fragment the pipeline replaces literally (case-sensitive) in transcript text.
    struct CanonicalTerm {
        QString spoken;
        QString canonical;
        bool operator==(const CanonicalTerm&) const = default;
    };

    // A name the speaker said that an English rewrite must keep.
    struct NameAlias {
        QString target;
        QStringList forms;
        bool operator==(const NameAlias&) const = default;
    };

    QList<CanonicalTerm> canonicalTerms;
    QList<NameAlias> nameAliases; // read by accepts()

    bool operator==(const QualityChecks&) const = default;

    // The value the engine starts a pipeline with: the built-in terms, no aliases.
    static QualityChecks engineDefault();
    // "Ads 리포트", "애즈 리포트" and "Ads 레포트", each to "Ads report".
    static const QList<CanonicalTerm>& builtInCanonicalTerms();

    // Each canonical term replaced in row order, case-sensitively.
    QString replacingCanonicalTerms(const QString& text) const;

    // Keyword terms shaped like a one-word Latin name, each its own single form; not
    // trimmed, duplicates kept.
    static QList<NameAlias> nameAliasesFromTerms(const QStringList& terms);

    // The key under which texts are compared: trimmed, whitespace runs as one space,
    // trailing sentence marks and spaces dropped, spaces between Hangul removed.
    static QString normalizedForComparison(const QString& text);

    // The text to deliver: the rewrite when it keeps what the speaker said (words,
    // numbers, Hangul), else the raw transcript; then cleaned of leading fillers and
    // with Korean hour words spaced ("세시에" → "세 시에").
    static QString finalText(const QString& raw, const QString& rewrite);

    // Whether an English rewrite may be delivered: it keeps names, numbers and the time
    // of day that raw holds, and adds no opener, greeting or sign-off the speaker did
    // not say.
    bool accepts(const QString& raw, const QString& rewrite) const;

    // How often each number occurs in `text` (commas removed: "1,000" → "1000"). With
    // `spelledNumbers`, runs of English number words count as their value; without,
    // only an hour word before a.m./p.m. does. Korean hour words always count.
    static QHash<QString, int> numberCounts(const QString& text, bool spelledNumbers);

    // "(?:[.!?]|주세요|습니다|해요|돼요|세요)$": whether a segment text ends a sentence.
    static const Regex& sentenceEndingPattern();
};
