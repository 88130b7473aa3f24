#include "LocalMeetingEngine/SpeechLanguagePolicy.h"

QString SpeechLanguagePolicy::normalizedLanguageCode(const QString& tag)
{
    const QString code = tag.trimmed().toLower();
    qsizetype cut = code.size();
    for (QChar separator : {QLatin1Char('-'), QLatin1Char('_')}) {
        const qsizetype at = code.indexOf(separator);
        if (at >= 0)
            cut = std::min(cut, at);
    }
    return code.left(cut);
}

QStringList SpeechLanguagePolicy::normalizedLanguageCodes(const QStringList& tags, const QStringList& allowed)
{
    QStringList codes;
    for (const QString& tag : tags) {
        const QString code = normalizedLanguageCode(tag);
        if (!code.isEmpty() && allowed.contains(code) && !codes.contains(code))
            codes.append(code);
    }
    codes.sort();
    return codes;
}
