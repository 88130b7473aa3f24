#include "DictationEngine/Support/SpeechLanguagePolicy.h"

#include <QStringTokenizer>

#include <unicode/uchar.h>

#include <span>
#include <utility>

namespace Engine {

namespace {

using ScalarRange = std::pair<char32_t, char32_t>; // inclusive

constexpr ScalarRange hangul[] = { { 0x1100, 0x11FF }, { 0x3130, 0x318F }, { 0xA960, 0xA97F }, { 0xAC00, 0xD7FF } };
// U+0041–U+007A is taken whole, so "[" to "`" count as Latin too.
constexpr ScalarRange latin[] = { { 0x0041, 0x007A }, { 0x00C0, 0x024F }, { 0x1E00, 0x1EFF } };
constexpr ScalarRange kanaOrHan[] = { { 0x3040, 0x30FF }, { 0x31F0, 0x31FF }, { 0x3400, 0x4DBF }, { 0x4E00, 0x9FFF } };
constexpr ScalarRange han[] = { { 0x3400, 0x4DBF }, { 0x4E00, 0x9FFF } };
constexpr ScalarRange cyrillic[] = { { 0x0400, 0x052F } };
constexpr ScalarRange arabic[] = { { 0x0600, 0x06FF }, { 0x0750, 0x077F } };
constexpr ScalarRange devanagari[] = { { 0x0900, 0x097F } };
constexpr ScalarRange thai[] = { { 0x0E00, 0x0E7F } };

std::span<const ScalarRange> scriptOf(const QString& code)
{
    if (code == u"ko")
        return hangul;
    if (code == u"en" || code == u"es" || code == u"fr" || code == u"de" || code == u"pt" || code == u"it"
        || code == u"vi")
        return latin;
    if (code == u"ja")
        return kanaOrHan;
    if (code == u"zh")
        return han;
    if (code == u"ru")
        return cyrillic;
    if (code == u"ar")
        return arabic;
    if (code == u"hi")
        return devanagari;
    if (code == u"th")
        return thai;
    return {};
}

bool inAnyRange(char32_t scalar, const QList<std::span<const ScalarRange>>& scripts)
{
    for (const auto& script : scripts) {
        for (const ScalarRange& range : script) {
            if (scalar >= range.first && scalar <= range.second)
                return true;
        }
    }
    return false;
}

QList<std::span<const ScalarRange>> scriptsOf(const QStringList& codes)
{
    QList<std::span<const ScalarRange>> scripts;
    for (const QString& code : codes)
        scripts.append(scriptOf(code));
    return scripts;
}

} // namespace

const QStringList& SpeechLanguagePolicy::defaultLanguages()
{
    static const QStringList languages { QStringLiteral("ko"), QStringLiteral("en") };
    return languages;
}

QString SpeechLanguagePolicy::normalizedLanguageCode(const QString& code)
{
    const QString lowered = code.trimmed().toLower();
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
    return inAnyRange(scalar, scriptsOf(codes));
}

bool SpeechLanguagePolicy::textFitsLanguages(const QString& text, const std::optional<QString>& detectedLanguage,
                                             const QStringList& codes)
{
    if (detectedLanguage && !detectedLanguage->trimmed().isEmpty()
        && !codes.contains(normalizedLanguageCode(*detectedLanguage)))
        return false;

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;

    const auto scripts = scriptsOf(codes);
    qsizetype letters = 0;
    qsizetype foreign = 0;
    for (char32_t scalar : trimmed.toUcs4()) {
        if (!u_hasBinaryProperty(UChar32(scalar), UCHAR_ALPHABETIC))
            continue;
        ++letters;
        if (!inAnyRange(scalar, scripts))
            ++foreign;
    }
    if (letters == 0 || foreign == 0)
        return true;
    return double(foreign) / double(letters) < 0.25;
}

} // namespace Engine
