/*
 * Builds a byte-level BPE tokenizer from a JSON description, checking its vocabulary, merges and
 * added tokens, then encodes text to ids and decodes ids back to text. fromJson fills the
 * vocabulary, the id-indexed token table and the merge ranks, then resolves the control and
 * timestamp ids and refuses a file whose timestamps are not consecutive. encode splits text with
 * splitWords, maps each word's UTF-8 bytes to byte symbols and merges adjacent symbols by rank in
 * encodeWord, caching each word's ids under a mutex. decode maps ids back to token texts and each
 * text's symbols back to bytes. A failed check during loading throws an InvalidTokenizer
 * WhisperError through invalid().
 */
#include "WhisperInference/WhisperTokenizer.h"

#include "WhisperInference/ModelFile.h"
#include "WhisperInference/WhisperError.h"

#include <QChar>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <array>
#include <climits>

namespace {

// Every loading check ends here, and the message names the source so the refused file can be told
// apart from others.
[[noreturn]] void invalid(const QString& source, const QString& reason)
{
    throw WhisperError(WhisperError::Kind::InvalidTokenizer, QStringLiteral("%1 is not usable: %2").arg(source, reason));
}

// Tokens are kept as UTF-8; a lone surrogate would come back as "?" and no longer
// match its vocabulary entry, so such a text is refused where it is read.
void requireWellFormed(const QString& source, const QString& text, const QString& what)
{
    // Applied to every vocabulary key, both halves of each merge and every added token's content,
    // so every stored key matches its JSON text byte for byte.
    if (!QStringView(text).isValidUtf16())
        invalid(source, QStringLiteral("%1 holds a lone surrogate").arg(what));
}

// Standard UTF-8 encoding of one code point in 1 to 4 bytes; e.g. U+00E9 gives 0xC3 (0xc0 | 0xE9
// >> 6) then 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// GPT-2's byte-to-character table: printable Latin-1 bytes stand for themselves, the
// others are moved to U+0100 and up so every token is printable text.
const std::array<std::string, 256>& byteSymbols()
{
    // A function-local static, so it is built once on the first call, with concurrent first calls
    // seeing one finished table, and is shared by every tokenizer.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        int extra = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
            // extra counts only the non-printable bytes met so far, so these bytes take U+0100,
            // U+0101 and onward in byte order; e.g. byte 0x00 becomes U+0100, and the space 0x20,
            // the 33rd non-printable byte, becomes U+0120.
            appendUtf8(t[size_t(b)], printable ? char32_t(b) : char32_t(256 + extra++));
        }
        return t;
    }();
    return table;
}

enum class CharClass { Letter, Number, Space, Other };

// Tests run in this order, so a character is a letter before it can be a number or a space;
// punctuation and anything unclassified fall to Other.
CharClass classify(uint c)
{
    if (QChar::isLetter(c))
        return CharClass::Letter;
    if (QChar::isNumber(c))
        return CharClass::Number;
    if (QChar::isSpace(c))
        return CharClass::Space;
    return CharClass::Other;
}

} // namespace

std::string WhisperTokenizer::byteSymbol(unsigned char byte)
{
    return byteSymbols()[byte];
}

// The GPT-2 pre-tokenizer pattern, written out by hand:
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// Alternatives are tried in this order at each position, as a regex engine would.
std::vector<std::string> WhisperTokenizer::splitWords(const QString& text)
{
    // Works on code points rather than UTF-16 units, so a surrogate pair is classified and emitted
    // as one character.
    const QList<uint> chars = text.toUcs4();
    const qsizetype n = chars.size();
    std::vector<std::string> words;
    // Emits chars[from, to) as one UTF-8 word; every branch below moves i to the end of what it
    // emitted, so the words cover the text in order and nothing is dropped.
    auto emit = [&](qsizetype from, qsizetype to) {
        std::string word;
        for (qsizetype k = from; k < to; ++k)
            appendUtf8(word, chars[k]);
        words.push_back(std::move(word));
    };
    auto classAt = [&](qsizetype k) { return classify(chars[k]); };

    qsizetype i = 0;
    while (i < n) {
        const char32_t c = chars[i];
        // Contractions.
        if (c == U'\'' && i + 1 < n) {
            const char32_t a = chars[i + 1];
            const char32_t b = i + 2 < n ? chars[i + 2] : 0;
            if (a == U's' || a == U't' || a == U'm' || a == U'd') {
                emit(i, i + 2);
                i += 2;
                continue;
            }
            if ((a == U'r' && b == U'e') || (a == U'v' && b == U'e') || (a == U'l' && b == U'l')) {
                emit(i, i + 3);
                i += 3;
                continue;
            }
        }
        // An optional space, then a run of letters, of digits or of other symbols.
        const bool leadingSpace = c == U' ' && i + 1 < n && classAt(i + 1) != CharClass::Space;
        const qsizetype runStart = leadingSpace ? i + 1 : i;
        // With a leading space, the run takes the class of the character after it; e.g. " 42x"
        // gives " 42" and then "x".
        const CharClass runClass = classAt(runStart);
        if (runClass != CharClass::Space) {
            qsizetype j = runStart + 1;
            // Runs of Other join too, so "?!" is one word, while a letter after digits starts a
            // new word.
            while (j < n && classAt(j) == runClass)
                ++j;
            emit(i, j);
            i = j;
            continue;
        }
        // White space: a run that is not followed by a non-space keeps all of it;
        // otherwise its last character is left to start the next word.
        qsizetype j = i + 1;
        while (j < n && classAt(j) == CharClass::Space)
            ++j;
        // e.g. "a   b" gives "a", "  " and " b": the last of the three spaces is left to lead "b".
        // A run at the end of the text, or a single whitespace character, is emitted whole.
        if (j == n || j - i == 1) {
            emit(i, j);
            i = j;
        } else {
            emit(i, j - 1);
            i = j - 1;
        }
    }
    return words;
}

std::shared_ptr<const WhisperTokenizer> WhisperTokenizer::fromFile(const QString& path)
{
    QFile file;
    // The size check comes before readAll, so an oversized file is refused without being read into
    // memory.
    openModelFile(file, path);
    if (file.size() > 256 * 1024 * 1024)
        invalid(path, QStringLiteral("it is larger than 256 MiB"));
    return fromJson(file.readAll(), path);
}

std::shared_ptr<const WhisperTokenizer> WhisperTokenizer::fromJson(const QByteArray& json, const QString& source)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Both a parse error and a valid JSON array are refused here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        invalid(source, QStringLiteral("it is not a JSON object"));
    const QJsonObject root = document.object();
    const QJsonObject model = root.value(QLatin1String("model")).toObject();
    if (model.value(QLatin1String("type")).toString() != QLatin1String("BPE"))
        invalid(source, QStringLiteral("its model is not a BPE model"));
    const QJsonValue vocabValue = model.value(QLatin1String("vocab"));
    if (!vocabValue.isObject())
        invalid(source, QStringLiteral("the BPE model has no vocabulary"));
    const QJsonValue mergesValue = model.value(QLatin1String("merges"));
    if (!mergesValue.isArray())
        invalid(source, QStringLiteral("the BPE model has no merges"));
    const QJsonValue addedValue = root.value(QLatin1String("added_tokens"));
    if (!addedValue.isArray())
        invalid(source, QStringLiteral("the list of added tokens is missing"));

    // The constructor is private, so the object is made with new rather than make_shared.
    std::shared_ptr<WhisperTokenizer> t(new WhisperTokenizer);
    // Ids above this bound are refused, which limits how far place() can grow the id-indexed
    // vectors.
    constexpr int maxId = 4'000'000;
    // Grows the three id-indexed vectors together so they always have the same length; ids never
    // placed stay nullopt and not added. Placing an id again, e.g. an added token sharing a
    // vocabulary id, overwrites text and flags.
    auto place = [&](int id, const std::string& token, bool added, bool special) {
        if (size_t(id) >= t->m_idToToken.size()) {
            t->m_idToToken.resize(size_t(id) + 1);
            t->m_isAdded.resize(size_t(id) + 1, false);
            t->m_isSpecialAdded.resize(size_t(id) + 1, false);
        }
        t->m_idToToken[size_t(id)] = token;
        t->m_isAdded[size_t(id)] = added;
        t->m_isSpecialAdded[size_t(id)] = special;
    };

    const QJsonObject vocab = vocabValue.toObject();
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const double id = it.value().toDouble(-1);
        // Refuses non-numbers, negatives and fractions; e.g. 3.5 fails because int(3.5) is 3 and 3
        // != 3.5.
        if (!it.value().isDouble() || id < 0 || id > maxId || id != double(int(id)))
            invalid(source, QStringLiteral("the vocabulary entry \"%1\" has no valid id").arg(it.key()));
        requireWellFormed(source, it.key(), QStringLiteral("a vocabulary entry"));
        const std::string token = it.key().toStdString();
        // Two keys with the same id both map to it here, while m_idToToken keeps the text of
        // whichever key iteration reaches last.
        t->m_vocabulary[token] = int(id);
        place(int(id), token, false, false);
    }
    // All 256 byte symbols must be vocabulary entries; encodeWord starts every word from these
    // symbols, and m_symbolToByte, the inverse of the table, lets decode turn them back into
    // bytes.
    for (int b = 0; b < 256; ++b) {
        const std::string& symbol = byteSymbols()[size_t(b)];
        if (!t->m_vocabulary.count(symbol))
            invalid(source, QStringLiteral("the vocabulary lacks the token of byte %1").arg(b));
        t->m_symbolToByte[symbol] = static_cast<unsigned char>(b);
    }

    // A merge's rank is its position in the list, counted for skipped merges too; a lower rank is
    // preferred in encodeWord.
    int rank = 0;
    for (const QJsonValue& merge : mergesValue.toArray()) {
        QString left;
        QString right;
        if (merge.isString()) {
            const QString text = merge.toString();
            const qsizetype space = text.indexOf(QLatin1Char(' '));
            // Splits at the first space; a missing space (-1), or one at the start or the end, is
            // refused.
            if (space <= 0 || space == text.size() - 1)
                invalid(source, QStringLiteral("the merge \"%1\" is not two tokens").arg(text));
            left = text.left(space);
            right = text.mid(space + 1);
        } else if (merge.isArray() && merge.toArray().size() == 2) {
            left = merge.toArray()[0].toString();
            right = merge.toArray()[1].toString();
        } else {
            invalid(source, QStringLiteral("merge %1 is neither a text nor a pair").arg(rank));
        }
        requireWellFormed(source, left, QStringLiteral("merge %1").arg(rank));
        requireWellFormed(source, right, QStringLiteral("merge %1").arg(rank));
        // A merge whose result is not in the vocabulary could only yield unknown tokens.
        const std::string merged = (left + right).toStdString();
        if (t->m_vocabulary.count(merged))
            t->m_mergeRanks.emplace(left.toStdString() + ' ' + right.toStdString(), rank);
        ++rank;
    }

    // Matches e.g. "<|en|>" or "<|yue|>" and captures the code, but not "<|endoftext|>" or
    // "<|0.00|>". Being static, it is compiled once.
    static const QRegularExpression languagePattern(QStringLiteral("^<\\|([a-z]{2,3})\\|>$"));
    for (const QJsonValue& entryValue : addedValue.toArray()) {
        const QJsonObject entry = entryValue.toObject();
        const QJsonValue content = entry.value(QLatin1String("content"));
        const QJsonValue idValue = entry.value(QLatin1String("id"));
        const double id = idValue.toDouble(-1);
        if (!content.isString() || !idValue.isDouble() || id < 0 || id > maxId || id != double(int(id)))
            invalid(source, QStringLiteral("an added token has no valid content or id"));
        const QString text = content.toString();
        requireWellFormed(source, text, QStringLiteral("an added token"));
        // The special flag is false when the field is absent; decode uses it together with the id
        // range.
        place(int(id), text.toStdString(), true, entry.value(QLatin1String("special")).toBool(false));
        t->m_addedTokens[text.toStdString()] = int(id);
        const auto match = languagePattern.match(text);
        if (match.hasMatch())
            t->m_languages.emplace(match.captured(1), int(id));
    }

    auto required = [&](const QString& text) {
        // tokenToId consults the vocabulary first and then the added tokens.
        const auto id = t->tokenToId(text);
        if (!id)
            invalid(source, QStringLiteral("the token \"%1\" is missing").arg(text));
        return *id;
    };
    WhisperSpecialTokens& s = t->m_special;
    s.endOfText = required(QStringLiteral("<|endoftext|>"));
    s.startOfTranscript = required(QStringLiteral("<|startoftranscript|>"));
    s.translate = required(QStringLiteral("<|translate|>"));
    s.transcribe = required(QStringLiteral("<|transcribe|>"));
    s.startOfPrevious = required(QStringLiteral("<|startofprev|>"));
    s.noTimestamps = required(QStringLiteral("<|notimestamps|>"));
    s.startOfLm = t->tokenToId(QStringLiteral("<|startoflm|>"));
    if (const auto noSpeech = t->tokenToId(QStringLiteral("<|nospeech|>")))
        s.noSpeech = *noSpeech;
    else
        s.noSpeech = required(QStringLiteral("<|nocaptions|>"));
    s.timestampBegin = required(QStringLiteral("<|0.00|>"));
    for (int k = 1; k < WhisperSpecialTokens::timestampCount; ++k) {
        // Each timestamp k must have the id timestampBegin + k, which isTimestamp and
        // timestampSeconds rely on; e.g. k = 150 formats 150 × 0.02 with two decimals as
        // "<|3.00|>" and expects timestampBegin + 150.
        const QString text = QStringLiteral("<|%1|>").arg(k * WhisperSpecialTokens::secondsPerTimestamp, 0, 'f', 2);
        if (t->tokenToId(text) != s.timestampBegin + k)
            invalid(source, QStringLiteral("the timestamp token \"%1\" is missing or out of order").arg(text));
    }
    // Language ids must lie above endOfText, since isControl and decode treat ids from endOfText
    // up as control tokens.
    for (const auto& [code, id] : t->m_languages)
        if (id <= s.endOfText)
            invalid(source, QStringLiteral("the language token of \"%1\" lies among the text tokens").arg(code));
    // Encodes a lone space through the finished tokenizer, so it must come after the vocabulary
    // and merges are loaded; splitWords(" ") yields the single word " ".
    const std::vector<int> space = t->encode(QStringLiteral(" "));
    s.whitespace = space.empty() ? 220 : space.front();
    return t;
}

// When a text is both a vocabulary entry and an added token, the vocabulary id wins.
std::optional<int> WhisperTokenizer::tokenToId(const QString& token) const
{
    const std::string key = token.toStdString();
    const auto it = m_vocabulary.find(key);
    if (it != m_vocabulary.end())
        return it->second;
    const auto added = m_addedTokens.find(key);
    if (added != m_addedTokens.end())
        return added->second;
    return std::nullopt;
}

std::optional<QString> WhisperTokenizer::idToToken(int id) const
{
    // Returns the text as stored: vocabulary tokens come back in byte symbols, not as decoded
    // text.
    if (id < 0 || size_t(id) >= m_idToToken.size() || !m_idToToken[size_t(id)])
        return std::nullopt;
    return QString::fromStdString(*m_idToToken[size_t(id)]);
}

std::optional<int> WhisperTokenizer::languageToken(const QString& code) const
{
    const auto it = m_languages.find(code);
    if (it == m_languages.end())
        return std::nullopt;
    return it->second;
}

std::optional<QString> WhisperTokenizer::languageCode(int id) const
{
    // A linear scan over the codes in sorted order; the first code with this id is returned.
    for (const auto& [code, tokenId] : m_languages)
        if (tokenId == id)
            return code;
    return std::nullopt;
}

void WhisperTokenizer::requireLanguages(const QStringList& codes) const
{
    // Stops at the first missing code; an empty list passes.
    for (const QString& code : codes)
        if (!languageToken(code))
            throw WhisperError(WhisperError::Kind::InvalidTokenizer,
                               QStringLiteral("The tokenizer has no language token \"<|%1|>\"").arg(code));
}

std::vector<int> WhisperTokenizer::encode(const QString& text) const
{
    std::vector<int> ids;
    // Each word is encoded on its own, so merges never cross word boundaries, and added tokens are
    // never consulted, which is why control-token text stays plain bytes.
    for (const std::string& word : splitWords(text)) {
        const std::vector<int> wordIds = encodeWord(word);
        ids.insert(ids.end(), wordIds.begin(), wordIds.end());
    }
    return ids;
}

std::vector<int> WhisperTokenizer::encodeWord(const std::string& word) const
{
    {
        // The lock covers only the lookup, so the merging below runs unlocked; two threads may
        // compute the same word, and emplace then keeps the first result.
        std::lock_guard lock(m_cacheMutex);
        const auto cached = m_wordCache.find(word);
        if (cached != m_wordCache.end())
            return cached->second;
    }
    std::vector<std::string> symbols;
    symbols.reserve(word.size());
    for (unsigned char byte : word)
        symbols.push_back(byteSymbols()[byte]);
    // Merge the adjacent pair of lowest rank (leftmost on ties) until none is known.
    std::string key;
    // e.g. symbols "a", "b", "c" with "b c" ranked 2 and "a b" ranked 5 merge "b c" first, leaving
    // "a", "bc"; the strict < keeps the leftmost pair on equal ranks.
    while (symbols.size() > 1) {
        int bestRank = INT_MAX;
        size_t best = 0;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(1, ' ').append(symbols[i + 1]);
            const auto it = m_mergeRanks.find(key);
            if (it != m_mergeRanks.end() && it->second < bestRank) {
                bestRank = it->second;
                best = i;
            }
        }
        if (bestRank == INT_MAX)
            break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + std::ptrdiff_t(best) + 1);
    }
    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const std::string& symbol : symbols) {
        // Loading makes every merge result and byte symbol a vocabulary entry; should one
        // still be missing, its bytes' own tokens stand in rather than an exception.
        const auto known = m_vocabulary.find(symbol);
        if (known != m_vocabulary.end()) {
            ids.push_back(known->second);
            continue;
        }
        size_t i = 0;
        while (i < symbol.size()) {
            const unsigned char lead = static_cast<unsigned char>(symbol[i]);
            // The length comes from the UTF-8 lead byte, so each step looks up one character of
            // the symbol.
            const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
            const auto byteToken = m_vocabulary.find(symbol.substr(i, length));
            if (byteToken != m_vocabulary.end())
                ids.push_back(byteToken->second);
            i += length;
        }
    }

    std::lock_guard lock(m_cacheMutex);
    // Cleared wholesale past 100,000 entries, which bounds memory without per-entry bookkeeping.
    if (m_wordCache.size() > 100'000)
        m_wordCache.clear();
    m_wordCache.emplace(word, ids);
    return ids;
}

QString WhisperTokenizer::decode(std::span<const int> ids, bool skipSpecial) const
{
    std::string bytes;
    for (int id : ids) {
        if (id < 0 || size_t(id) >= m_idToToken.size() || !m_idToToken[size_t(id)])
            continue;
        const std::string& token = *m_idToToken[size_t(id)];
        if (m_isAdded[size_t(id)]) {
            // With skipSpecial, an added token is dropped if flagged special or if its id is
            // endOfText or above, which covers control, language and timestamp ids; other added
            // tokens append their raw content.
            if (skipSpecial && (m_isSpecialAdded[size_t(id)] || id >= m_special.endOfText))
                continue;
            bytes += token;
            continue;
        }
        // Walk the token's characters and map each back to its byte.
        size_t i = 0;
        while (i < token.size()) {
            const unsigned char lead = static_cast<unsigned char>(token[i]);
            const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
            // Characters that are not byte symbols add nothing.
            const auto it = m_symbolToByte.find(token.substr(i, length));
            if (it != m_symbolToByte.end())
                bytes += char(it->second);
            i += length;
        }
    }
    // Bytes of all tokens are joined before conversion, so a character split across tokens, e.g.
    // one ending in 0xC3 and the next holding 0xA9, decodes to one "é".
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}
