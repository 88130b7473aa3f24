#pragma once

#include "WhisperInference/WhisperSpecialTokens.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Byte-level BPE tokenizer of a Whisper vocabulary, built from the hub's "tokenizer.json"
// (a BPE model with its vocabulary and merges, and the added tokens: the control tokens,
// the language tokens and the timestamps).
//
// Immutable after construction except for an internal word cache, so one instance is
// shared by concurrent decodes.
class WhisperTokenizer {
public:
    // Throws `WhisperError` (FileUnreadable, InvalidTokenizer) with the reason.
    static std::shared_ptr<const WhisperTokenizer> fromFile(const QString& tokenizerJsonPath);
    static std::shared_ptr<const WhisperTokenizer> fromJson(const QByteArray& json,
                                                            const QString& sourceName = QStringLiteral("tokenizer.json"));

    // Encodes plain text. Texts of control tokens inside it ("<|endoftext|>") are encoded
    // as ordinary characters: text from outside never turns into a control token.
    std::vector<int> encode(const QString& text) const;
    // Decodes ids to text; with `skipSpecial`, control, language and timestamp tokens are left out.
    // Unknown ids are skipped; invalid UTF-8 becomes U+FFFD.
    QString decode(std::span<const int> ids, bool skipSpecial = true) const;

    std::optional<int> tokenToId(const QString& token) const;
    std::optional<QString> idToToken(int id) const;
    int size() const { return int(m_idToToken.size()); }

    const WhisperSpecialTokens& specialTokens() const { return m_special; }
    bool isControl(int id) const { return id >= m_special.endOfText; }

    // Language tokens: the added tokens of the form "<|xx|>" or "<|xxx|>" (two or three
    // lower-case letters), by code.
    const std::map<QString, int>& languageTokens() const { return m_languages; }
    std::optional<int> languageToken(const QString& code) const;
    // The code of a language token id, or nothing.
    std::optional<QString> languageCode(int id) const;
    // Throws `InvalidTokenizer` naming the first code without a language token.
    void requireLanguages(const QStringList& codes) const;

    // The pre-tokenizer's split of a text into words, each as UTF-8 bytes.
    static std::vector<std::string> splitWords(const QString& text);
    // The printable character that byte-level BPE uses for a byte, as UTF-8.
    static std::string byteSymbol(unsigned char byte);

private:
    WhisperTokenizer() = default;
    std::vector<int> encodeWord(const std::string& word) const;

    std::unordered_map<std::string, int> m_vocabulary;     // token text (byte symbols) to id
    std::unordered_map<std::string, int> m_addedTokens;    // content to id
    std::unordered_map<std::string, int> m_mergeRanks;     // "left right" to rank
    std::vector<std::optional<std::string>> m_idToToken;   // id to token text as stored
    std::vector<bool> m_isAdded;                           // added tokens decode as their content
    std::vector<bool> m_isSpecialAdded;
    std::unordered_map<std::string, unsigned char> m_symbolToByte;
    std::map<QString, int> m_languages;
    WhisperSpecialTokens m_special;

    mutable std::mutex m_cacheMutex;
    mutable std::unordered_map<std::string, std::vector<int>> m_wordCache;
};
