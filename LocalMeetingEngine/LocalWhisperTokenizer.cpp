/*
 * Wraps a shared WhisperTokenizer for the recogniser and provides static helpers that build the
 * wrapper's parts from a model's tokenizer folder. The text methods forward to the underlying
 * tokenizer. The helpers read and parse the folder's JSON files under a size cap, build the
 * underlying tokenizer from tokenizer.json, look up each special token by its text, and list the
 * added tokens. Unreadable or unparsable files raise WhisperError; contents the model cannot work
 * with raise MeetingEngineError(invalidModel).
 */
#include "LocalMeetingEngine/LocalWhisperTokenizer.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Far above any published tokenizer file (a few MiB); a larger one is not read whole.
constexpr qint64 maxTokenizerFileBytes = 64 * 1024 * 1024;

} // namespace

std::vector<int> LocalWhisperTokenizer::encode(const QString& text) const
{
    return underlying->encode(text);
}

QString LocalWhisperTokenizer::decode(std::span<const int> tokens) const
{
    return underlying->decode(tokens);
}

std::optional<int> LocalWhisperTokenizer::convertTokenToId(const QString& token) const
{
    return underlying->tokenToId(token);
}

std::optional<QString> LocalWhisperTokenizer::convertIdToToken(int id) const
{
    return underlying->idToToken(id);
}

// All the ids become one Word. For example, ids {50, 51, 52} give a single word whose text is the
// decoding of all three and whose tokens are those three ids. Callers never get a finer split.
std::vector<LocalWhisperTokenizer::Word> LocalWhisperTokenizer::splitToWordTokens(std::span<const int> tokens) const
{
    if (tokens.empty())
        return {};
    return {Word{decode(tokens), std::vector<int>(tokens.begin(), tokens.end())}};
}

QStringList LocalWhisperTokenizer::languageCodes() const
{
    QStringList codes;
    // Ids that the underlying tokenizer gives no language code for are skipped, so the list can be
    // shorter than the set. It follows the set's ascending id order.
    for (int id : allLanguageTokens)
        if (const auto code = underlying->languageCode(id))
            codes << *code;
    return codes;
}

int LocalWhisperTokenizer::whitespaceToken(const std::vector<int>& spaceEncoding)
{
    // An empty encoding falls back to 220, the same default that `LocalSpecialTokens::whitespace`
    // starts with.
    return spaceEncoding.empty() ? 220 : spaceEncoding.front();
}

QJsonDocument LocalWhisperTokenizer::readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw WhisperError(WhisperError::Kind::FileUnreadable, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    // The size the file reports is checked before reading, so an oversized file is never read into
    // memory.
    if (file.size() > maxTokenizerFileBytes)
        throw WhisperError(WhisperError::Kind::FileUnreadable, QStringLiteral("%1 is too large").arg(path));
    const QByteArray bytes = file.readAll();
    // readAll itself reports no failure, so the device error is what catches a read that stopped
    // partway.
    if (file.error() != QFileDevice::NoError)
        throw WhisperError(WhisperError::Kind::FileUnreadable, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A null document is refused too, so a parse that reports no error but yields no document
    // still fails.
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        // The error kind depends only on the path: one ending in "/config.json" is a config error,
        // and any other file is a tokenizer error.
        const bool config = path.endsWith(QLatin1String("/config.json"));
        throw WhisperError(config ? WhisperError::Kind::InvalidConfig : WhisperError::Kind::InvalidTokenizer,
                           QStringLiteral("%1 is not JSON: %2").arg(path, error.errorString()));
    }
    return document;
}

void LocalWhisperTokenizer::checkFiles(const QString& folder)
{
    const QDir dir(folder);
    // The files are parsed in this order, so the first one that is missing or malformed ends the
    // check with its own error.
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json"})
        readJson(dir.filePath(QString::fromLatin1(name)));
}

std::shared_ptr<const WhisperTokenizer> LocalWhisperTokenizer::buildUnderlying(const QString& folder)
{
    try {
        return WhisperTokenizer::fromFile(QDir(folder).filePath(QStringLiteral("tokenizer.json")));
    } catch (const WhisperError& error) {
        // Contents it cannot use are an incomplete model, like a missing token below.
        if (error.kind() == WhisperError::Kind::InvalidTokenizer)
            throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
        // Other kinds, such as an unreadable file, are rethrown unchanged.
        throw;
    }
}

LocalSpecialTokens LocalWhisperTokenizer::lookUpSpecialTokens(const WhisperTokenizer& tokenizer)
{
    // Every lookup is mandatory. One token without an id aborts the whole record with
    // invalidModel, so a partly filled record is never returned.
    auto id = [&](const char* text) {
        const auto found = tokenizer.tokenToId(QString::fromLatin1(text));
        if (!found)
            throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
        return *found;
    };
    LocalSpecialTokens s;
    s.endOfText = id("<|endoftext|>");
    s.english = id("<|en|>");
    s.noSpeech = id("<|nospeech|>");
    s.noTimestamps = id("<|notimestamps|>");
    // This is looked up from the same text as endOfText, so the two fields always hold the same
    // id.
    s.specialTokenBegin = id("<|endoftext|>");
    s.startOfPrevious = id("<|startofprev|>");
    s.startOfTranscript = id("<|startoftranscript|>");
    s.timeTokenBegin = id("<|0.00|>");
    s.transcribe = id("<|transcribe|>");
    s.translate = id("<|translate|>");
    // Encodes a single space and takes its first id, or 220 when the encoding is empty.
    s.whitespace = whitespaceToken(tokenizer.encode(QStringLiteral(" ")));
    return s;
}

QJsonArray LocalWhisperTokenizer::addedTokens(const QString& folder)
{
    const QJsonDocument document = readJson(QDir(folder).filePath(QStringLiteral("tokenizer.json")));
    const QJsonValue list = document.object().value(QLatin1String("added_tokens"));
    if (!document.isObject() || !list.isArray())
        throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
    const QJsonArray entries = list.toArray();
    // Each entry must be a JSON object; a single number or string anywhere in the list rejects the
    // whole list.
    for (const QJsonValue& entry : entries)
        if (!entry.isObject())
            throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
    return entries;
}
