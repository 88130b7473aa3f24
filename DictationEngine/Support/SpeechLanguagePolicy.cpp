/*
 * Reduces language codes to their primary subtag and checks text and single characters against a
 * list of allowed languages, handing script membership and letter counting to LanguageScripts.
 * normalizedLanguageCode is the shared key: baseLanguageCodes, isAllowed and textFitsLanguages all
 * compare its lower-case output with the given lists, so those lists must already hold lower-case
 * primary subtags.
 */
#include "DictationEngine/Support/SpeechLanguagePolicy.h"

#include "LanguageScripts/LanguageScripts.h"

#include <QStringTokenizer>

namespace Engine {

const QStringList& SpeechLanguagePolicy::defaultLanguages()
{
    static const QStringList languages { QStringLiteral("ko"), QStringLiteral("en") };
    return languages;
}

QString SpeechLanguagePolicy::normalizedLanguageCode(const QString& code)
{
    const QString lowered = code.trimmed().toLower();
    // Splits on '-' and then on '_', and returns the first non-empty subtag; leading separators
    // are skipped, so "-en" and "_EN" both give "en", while "--" gives "".
    for (const QStringView piece : QStringTokenizer(lowered, u'-')) {
        for (const QStringView subtag : QStringTokenizer(piece, u'_')) {
            if (!subtag.isEmpty())
                return subtag.toString();
        }
    }
    return QString();
}

QStringList SpeechLanguagePolicy::baseLanguageCodes(const QStringList& codes, const QStringList& fallback)
{
    QStringList kept;
    for (const QString& code : codes) {
        const QString base = normalizedLanguageCode(code);
        if (!base.isEmpty() && fallback.contains(base) && !kept.contains(base))
            kept.append(base);
    }
    // Codes outside `fallback` are dropped, so ["en-US", "fr", "EN"] with fallback ["ko", "en"]
    // gives ["en"]; an empty list, or one with only foreign codes, gives `fallback` itself.
    return kept.isEmpty() ? fallback : kept;
}

bool SpeechLanguagePolicy::isAllowed(const std::optional<QString>& code, const QStringList& codes)
{
    if (!code || code->isEmpty())
        return false;
    return codes.contains(normalizedLanguageCode(*code));
}

bool SpeechLanguagePolicy::scalarFitsAnyLanguageOf(char32_t scalar, const QStringList& codes)
{
    return LanguageScripts::scalarFitsAnyLanguageOf(scalar, codes);
}

bool SpeechLanguagePolicy::textFitsLanguages(const QString& text, const std::optional<QString>& detectedLanguage,
                                             const QStringList& codes)
{
    // A blank detected language is ignored rather than rejected, which leaves the script check to
    // decide.
    if (detectedLanguage && !detectedLanguage->trimmed().isEmpty()
        && !codes.contains(normalizedLanguageCode(*detectedLanguage)))
        return false;

    const QString trimmed = text.trimmed();
    // Whitespace-only text has no letters to judge, so it passes.
    if (trimmed.isEmpty())
        return true;
    return LanguageScripts::countLetters(trimmed, codes).mostlyFits();
}

} // namespace Engine
