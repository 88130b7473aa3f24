/*
 * Loads the dictation tokenizer from a folder. The underlying tokenizer and its special tokens are
 * built first, then the language tokens are narrowed to the ids of added tokens whose content
 * matches one of the requested languages. An empty language set makes loading fail, so a loaded
 * tokenizer always has at least one language to detect.
 */
#include "LocalMeetingEngine/LocalDictationTokenizer.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/SpeechLanguagePolicy.h"
#include "Platform/Json.h"

#include <QJsonObject>

#include <limits>

LocalDictationTokenizer LocalDictationTokenizer::load(const QString& tokenizerFolder, const QStringList& languages)
{
    LocalDictationTokenizer tokenizer;
    tokenizer.underlying = buildUnderlying(tokenizerFolder);
    tokenizer.specialTokens = lookUpSpecialTokens(*tokenizer.underlying);
    // Only the added-token list is searched. Ids go into a std::set, so duplicate entries collapse
    // into one.
    tokenizer.allLanguageTokens = languageTokenIDs(addedTokens(tokenizerFolder), languages);
    if (tokenizer.allLanguageTokens.empty())
        throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
    return tokenizer;
}

std::set<int> LocalDictationTokenizer::languageTokenIDs(const QJsonArray& addedTokens, const QStringList& languages)
{
    QStringList wanted;
    for (const QString& language : languages)
        wanted << QStringLiteral("<|%1|>").arg(SpeechLanguagePolicy::normalizedLanguageCode(language));
    std::set<int> ids;
    for (const QJsonValue& entry : addedTokens) {
        const QJsonObject object = entry.toObject();
        const auto content = Json::string(object, QStringLiteral("content"));
        const auto id = Json::int64(object, QStringLiteral("id"));
        // Entries without a content string or id, or with an id outside 0 to INT_MAX, are skipped
        // rather than failing the load.
        if (!content || !id || *id < 0 || *id > std::numeric_limits<int>::max())
            continue;
        if (wanted.contains(*content))
            ids.insert(int(*id));
    }
    return ids;
}
