/*
 * Reduces language tags to bare codes and judges whether recognised text may be delivered; both
 * other functions build on normalizedLanguageCode.
 */
#include "LocalMeetingEngine/SpeechLanguagePolicy.h"

#include "LanguageScripts/LanguageScripts.h"

#include <QRegularExpression>

QString SpeechLanguagePolicy::normalizedLanguageCode(const QString& tag)
{
    const QString code = tag.trimmed().toLower();
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    // Example: " en-US " becomes "en-us", then the pieces "en" and "us", giving "en"; "--" leaves
    // no pieces and gives "".
    const QStringList pieces = code.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

QStringList SpeechLanguagePolicy::normalizedLanguageCodes(const QStringList& tags, const QStringList& allowed)
{
    QStringList codes;
    for (const QString& tag : tags) {
        const QString code = normalizedLanguageCode(tag);
        if (!code.isEmpty() && allowed.contains(code) && !codes.contains(code))
            codes.append(code);
    }
    // Sorting makes the result independent of tag order: "ko-KR", "en_GB", "en" give "en", "ko".
    codes.sort();
    return codes;
}

bool SpeechLanguagePolicy::acceptsDetected(const std::optional<QString>& language, const QString& text,
                                           const QStringList& allowed)
{
    // With no language, or a blank one, only the text is judged.
    if (language && !language->trimmed().isEmpty()) {
        // A tag of separators only reduces to "", which is never allowed.
        const QString code = normalizedLanguageCode(*language);
        if (code.isEmpty() || !allowed.contains(code))
            return false;
    }

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    return LanguageScripts::countLetters(trimmed, allowed).mostlyFits();
}
