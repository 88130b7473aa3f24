#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

class WhisperTokenizer;

// The recogniser's special-token record, in its order.
struct LocalSpecialTokens {
    int endOfText = -1;
    int english = -1;
    int noSpeech = -1;
    int noTimestamps = -1;
    int specialTokenBegin = -1; // the same id as the end of text: ids from here on are control tokens
    int startOfPrevious = -1;
    int startOfTranscript = -1;
    int timeTokenBegin = -1;
    int transcribe = -1;
    int translate = -1;
    int whitespace = 220;

    bool operator==(const LocalSpecialTokens&) const = default;
};

// A Whisper tokenizer built from the model folder's "Tokenizer" files alone, with the
// special-token record and the set of language tokens the recogniser may choose from.
// The text work is the underlying tokenizer's. A value; copies share the underlying one.
class LocalWhisperTokenizer {
public:
    struct Word {
        QString text;
        std::vector<int> tokens;
        bool operator==(const Word&) const = default;
    };

    std::shared_ptr<const WhisperTokenizer> underlying;
    LocalSpecialTokens specialTokens;
    std::set<int> allLanguageTokens;

    // Texts of control tokens inside `text` stay plain characters.
    std::vector<int> encode(const QString& text) const;
    QString decode(std::span<const int> tokens) const;
    std::optional<int> convertTokenToId(const QString& token) const;
    std::optional<QString> convertIdToToken(int id) const;
    // No words for no ids; otherwise one word: the text of all the ids with all of them.
    std::vector<Word> splitToWordTokens(std::span<const int> tokens) const;

    // The codes of `allLanguageTokens` ("ko", "en"), for the recogniser's language detection.
    QStringList languageCodes() const;

    // The whitespace id: the first id of a lone space's encoding, or 220 when it has none.
    static int whitespaceToken(const std::vector<int>& spaceEncoding);

protected:
    // Reads a tokenizer file and parses it as JSON (an object or an array at the top).
    // Throws `WhisperError`: FileUnreadable, or the parse failure (InvalidConfig for
    // "config.json", else InvalidTokenizer).
    static QJsonDocument readJson(const QString& path);
    // The three files of the folder, read and parsed in order; their values are not kept.
    static void checkFiles(const QString& folder);
    // The underlying tokenizer of "tokenizer.json" in `folder`. File errors pass through;
    // contents it cannot use are `MeetingEngineError(invalidModel)`.
    static std::shared_ptr<const WhisperTokenizer> buildUnderlying(const QString& folder);
    // Throws `MeetingEngineError(invalidModel)` for a token without an id.
    static LocalSpecialTokens lookUpSpecialTokens(const WhisperTokenizer& tokenizer);
    // "tokenizer.json" read again: its list of added tokens. Throws the read and parse
    // errors, and `MeetingEngineError(invalidModel)` when the list is missing or holds
    // anything but objects.
    static QJsonArray addedTokens(const QString& folder);
};
