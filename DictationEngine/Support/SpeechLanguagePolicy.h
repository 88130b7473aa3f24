#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The meeting engine has a language policy of the same name; the dictation engine's
// lives in its own namespace so both can be linked into the application.
namespace Engine {

// Language-code normalisation and the per-language script check of transcripts.
// Stateless; safe on any thread.
class SpeechLanguagePolicy {
public:
    SpeechLanguagePolicy() = delete;

    // ["ko", "en"]: the languages a dictation may be in.
    static const QStringList& defaultLanguages();

    // The primary subtag in lower case ("en-US", "EN_us" → "en"), or "" when there is none.
    static QString normalizedLanguageCode(const QString& code);

    // The primary subtags of `codes` that are in `fallback`, first seen first, without
    // repeats; `fallback` itself when none is.
    static QStringList baseLanguageCodes(const QStringList& codes, const QStringList& fallback);

    // Whether a present, non-empty code's primary subtag is one of `codes`.
    static bool isAllowed(const std::optional<QString>& code, const QStringList& codes);

    // Whether `scalar` lies in the script of one of `codes` (lower-case codes; a code
    // with no known script matches nothing).
    static bool scalarFitsAnyLanguageOf(char32_t scalar, const QStringList& codes);

    // Whether `text` is written in the scripts of `codes`: a detected language, when
    // given and not blank, must be one of them, and fewer than a quarter of the
    // letters may be of another script.
    static bool textFitsLanguages(const QString& text, const std::optional<QString>& detectedLanguage,
                                  const QStringList& codes);
};

} // namespace Engine
