#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// On-device recognition keeps Korean and English only: the allowed languages, tags reduced
// to language codes, and the judgement whether a recognised text may be delivered.
// Pure functions, no state; safe on any thread.
class SpeechLanguagePolicy {
public:
    SpeechLanguagePolicy() = delete;

    // "ko" then "en": also the fallback order of on-device dictation.
    static QStringList allowedLanguages() { return {QStringLiteral("ko"), QStringLiteral("en")}; }

    // A tag's code: trimmed, lower case, the first non-empty piece between "-" and "_"
    // separators ("_en" gives "en"), or "" when there is none.
    static QString normalizedLanguageCode(const QString& tag);
    // The distinct allowed codes among the tags, sorted.
    static QStringList normalizedLanguageCodes(const QStringList& tags, const QStringList& allowed = allowedLanguages());
    // Whether a recognised text may be delivered: a given, non-blank language must be
    // allowed, and fewer than a quarter of the text's letters may be of another script.
    // A blank text, or one without letters, is accepted; callers that must not deliver
    // empty text check that themselves.
    static bool acceptsDetected(const std::optional<QString>& language, const QString& text,
                                const QStringList& allowed = allowedLanguages());
};
