#pragma once

#include <QString>
#include <QStringList>

// Which spoken languages transcripts record. Pure functions, no state.
class SpeechLanguagePolicy {
public:
    SpeechLanguagePolicy() = delete;

    static QStringList allowedLanguages() { return {QStringLiteral("ko"), QStringLiteral("en")}; }

    // A tag's primary code: trimmed, lower case, cut before its first "-" or "_" (possibly empty).
    static QString normalizedLanguageCode(const QString& tag);
    // The distinct allowed codes among the tags, sorted.
    static QStringList normalizedLanguageCodes(const QStringList& tags, const QStringList& allowed = allowedLanguages());
};
