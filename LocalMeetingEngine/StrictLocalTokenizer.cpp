/*
 * Loads a tokenizer from a local folder: it checks the files, builds the underlying tokenizer,
 * looks up its special tokens and collects the language-token ids from the added tokens. It then
 * requires the Korean and English tokens to be among those ids.
 */
#include "LocalMeetingEngine/StrictLocalTokenizer.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "Platform/Json.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <limits>

StrictLocalTokenizer StrictLocalTokenizer::load(const QString& tokenizerFolder)
{
    checkFiles(tokenizerFolder);
    StrictLocalTokenizer tokenizer;
    tokenizer.underlying = buildUnderlying(tokenizerFolder);
    tokenizer.specialTokens = lookUpSpecialTokens(*tokenizer.underlying);
    tokenizer.allLanguageTokens = languageTokenIDs(addedTokens(tokenizerFolder));
    const auto korean = tokenizer.underlying->tokenToId(QStringLiteral("<|ko|>"));
    // Korean is looked up by its text and English comes from the special tokens; if either is
    // missing from the language-token set, the model is rejected as invalid.
    if (!korean || !tokenizer.allLanguageTokens.count(*korean) || !tokenizer.allLanguageTokens.count(tokenizer.specialTokens.english))
        throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
    return tokenizer;
}

std::set<int> StrictLocalTokenizer::languageTokenIDs(const QJsonArray& addedTokens)
{
    // Anchored to the whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression languageToken(QRegularExpression::anchoredPattern(QStringLiteral("<\\|[a-z]{2,3}\\|>")));
    std::set<int> ids;
    for (const QJsonValue& entry : addedTokens) {
        const QJsonObject object = entry.toObject();
        const auto content = Json::string(object, QStringLiteral("content"));
        const auto id = Json::int64(object, QStringLiteral("id"));
        // Entries without content or id are skipped, and so are ids below 0 or above INT_MAX; this
        // keeps the int cast below from overflowing.
        if (!content || !id || *id < 0 || *id > std::numeric_limits<int>::max())
            continue;
        // "<|ko|>" and "<|yue|>" match; "<|KO|>", "<|k|>" and "<|notimestamps|>" do not.
        if (languageToken.match(*content).hasMatch())
            ids.insert(int(*id));
    }
    return ids;
}
