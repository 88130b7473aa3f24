/*
 * Checks WhisperTokenizer against the tokenizer JSON that RandomWhisperModel produces: text round
 * trips, pre-tokenizer splitting, lookup of control, language and timestamp tokens, and refusal of
 * broken tokenizer files. `testTokenizer` builds one tokenizer and shares it across tests.
 * `tokenizerWithout` derives broken variants by dropping one added token. Other cases edit the
 * JSON directly before loading it.
 */
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

std::shared_ptr<const WhisperTokenizer> testTokenizer()
{
    // Static, so it is parsed once per process; a throw here fails the first test that asks for
    // it.
    static const auto tokenizer = WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson());
    return tokenizer;
}

QByteArray tokenizerWithout(const QString& content)
{
    QJsonObject root = QJsonDocument::fromJson(RandomWhisperModel::tokenizerJson()).object();
    QJsonArray kept;
    // Every entry with that content is dropped, duplicates included; all other top-level keys stay
    // as they were.
    for (const QJsonValue& entry : root.value(QStringLiteral("added_tokens")).toArray())
        if (entry.toObject().value(QStringLiteral("content")).toString() != content)
            kept.append(entry);
    root.insert(QStringLiteral("added_tokens"), kept);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::vector<std::string> words(const char* text)
{
    return WhisperTokenizer::splitWords(QString::fromUtf8(text));
}

} // namespace

TEST(WhisperTokenizer, encodeAndDecodeRoundTripHangulLatinAndEmoji)
{
    const auto tokenizer = testTokenizer();
    const char* texts[] = {
        "안녕하세요, 오늘 회의는 아홉 시에 시작합니다.",
        "The meeting starts at nine.",
        "Mixed 한국어 and English 😀👍🏽 with emoji",
        "  leading and trailing spaces  ",
        "tabs\tand\nnew lines\r\n",
        "It's we'll they're I'd",
        "숫자 2024년 3.5%",
        "",
    };
    // Each text must decode back unchanged, including the empty string, CR/LF, tabs and an emoji
    // with a skin-tone modifier. Every id produced from plain text must lie below endOfText, in
    // the ordinary vocabulary.
    for (const char* text : texts) {
        const QString original = QString::fromUtf8(text);
        const std::vector<int> ids = tokenizer->encode(original);
        EXPECT_EQ(tokenizer->decode(ids), original) << text;
        for (int id : ids)
            EXPECT_LT(id, tokenizer->specialTokens().endOfText) << text;
    }
    // Learned merges shorten common words: fewer tokens than bytes.
    const QString common = QStringLiteral(" the meeting");
    // " the meeting" is 12 UTF-8 bytes, so plain byte tokens would give 12 ids; any smaller count
    // proves merges were applied.
    EXPECT_LT(tokenizer->encode(common).size(), size_t(common.toUtf8().size()));
}

TEST(WhisperTokenizer, preTokenizerSplitsLikeTheByteLevelPattern)
{
    EXPECT_EQ(words("Hello world"), (std::vector<std::string>{"Hello", " world"}));
    // The contraction "'s" splits off, the digits take the preceding space, and "!!" stays one
    // piece.
    EXPECT_EQ(words("it's 2024!!"), (std::vector<std::string>{"it", "'s", " 2024", "!!"}));
    // Of three spaces, the first two form their own piece and the last one attaches to "b".
    EXPECT_EQ(words("a   b"), (std::vector<std::string>{"a", "  ", " b"}));
    EXPECT_EQ(words("a\nb"), (std::vector<std::string>{"a", "\n", "b"}));
    // Trailing spaces with no following word stay together as one piece.
    EXPECT_EQ(words("end  "), (std::vector<std::string>{"end", "  "}));
    EXPECT_EQ(words("안녕 하세요"), (std::vector<std::string>{"안녕", " 하세요"}));
    EXPECT_EQ(words("x 😀"), (std::vector<std::string>{"x", " 😀"}));
}

TEST(WhisperTokenizer, findsControlLanguageAndTimestampTokensByText)
{
    const auto tokenizer = testTokenizer();
    const WhisperSpecialTokens& s = tokenizer->specialTokens();
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|endoftext|>")), s.endOfText);
    // startOfTranscript follows endOfText directly, and the first language token "<|en|>" comes
    // right after it.
    EXPECT_EQ(s.startOfTranscript, s.endOfText + 1);
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|en|>")), s.endOfText + 2);
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|transcribe|>")), s.transcribe);
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|startofprev|>")), s.startOfPrevious);
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|nospeech|>")), s.noSpeech);
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|notimestamps|>")), s.noTimestamps);
    // "<|30.00|>" sits 1500 steps after timestampBegin, so one step is 0.02 s; 150 steps therefore
    // give the 3.0 s checked next.
    EXPECT_EQ(tokenizer->tokenToId(QStringLiteral("<|30.00|>")), s.timestampBegin + 1500);
    EXPECT_DOUBLE_EQ(s.timestampSeconds(s.timestampBegin + 150), 3.0);
    EXPECT_EQ(tokenizer->languageTokens().size(), 100u);
    EXPECT_EQ(tokenizer->languageCode(*tokenizer->languageToken(QStringLiteral("ko"))), QStringLiteral("ko"));
    EXPECT_TRUE(tokenizer->languageToken(QStringLiteral("haw")).has_value());
    EXPECT_NO_THROW(tokenizer->requireLanguages({QStringLiteral("ko"), QStringLiteral("en")}));
    // The whitespace id must equal the first id of encoding a single space.
    EXPECT_EQ(s.whitespace, tokenizer->encode(QStringLiteral(" ")).front());
    // Decoding leaves control tokens out unless asked for them.
    const std::vector<int> ids{s.startOfTranscript, *tokenizer->languageToken(QStringLiteral("ko")), s.timestampBegin};
    // By default, decoding drops control, language and timestamp ids, so this list yields nothing.
    // Passing false renders them as their text.
    EXPECT_EQ(tokenizer->decode(ids), QString());
    EXPECT_EQ(tokenizer->decode(ids, false), QStringLiteral("<|startoftranscript|><|ko|><|0.00|>"));
}

TEST(WhisperTokenizer, controlTokenTextInsideUserTextStaysText)
{
    const auto tokenizer = testTokenizer();
    const QString text = QStringLiteral("say <|endoftext|> and <|ko|>");
    // Control-token text typed by a user is encoded as ordinary bytes, so no id reaches the
    // control range and decoding gives the same text back.
    const std::vector<int> ids = tokenizer->encode(text);
    for (int id : ids)
        EXPECT_LT(id, tokenizer->specialTokens().endOfText);
    EXPECT_EQ(tokenizer->decode(ids), text);
}

TEST(WhisperTokenizer, refusesTokenizersLackingWhatTheEngineNeeds)
{
    // Without a Korean token the file loads, but requiring Korean fails with a clear text.
    const auto noKorean = WhisperTokenizer::fromJson(tokenizerWithout(QStringLiteral("<|ko|>")));
    try {
        noKorean->requireLanguages({QStringLiteral("ko"), QStringLiteral("en")});
        FAIL() << "accepted a tokenizer without <|ko|>";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidTokenizer);
        EXPECT_STREQ(error.what(), "The tokenizer has no language token \"<|ko|>\"");
    }

    struct Case {
        QByteArray json;
        const char* reason;
    };
    // Each case breaks one required piece, and `reason` is a substring the error text must
    // contain: no start-of-transcript token, a gap in the timestamp run, a non-BPE model, an empty
    // vocabulary, a top-level array, and a non-numeric id.
    const Case cases[] = {
        {tokenizerWithout(QStringLiteral("<|startoftranscript|>")), "the token \"<|startoftranscript|>\" is missing"},
        {tokenizerWithout(QStringLiteral("<|15.00|>")), "timestamp token \"<|15.00|>\" is missing or out of order"},
        {"{\"model\":{\"type\":\"WordPiece\"}}", "not a BPE model"},
        {"{\"model\":{\"type\":\"BPE\",\"vocab\":{},\"merges\":[]},\"added_tokens\":[]}", "lacks the token of byte 0"},
        {"[]", "not a JSON object"},
        {"{\"model\":{\"type\":\"BPE\",\"vocab\":{\"a\":\"x\"},\"merges\":[]},\"added_tokens\":[]}", "has no valid id"},
    };
    for (const Case& c : cases) {
        try {
            WhisperTokenizer::fromJson(c.json);
            ADD_FAILURE() << c.reason << ": accepted";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidTokenizer);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    // The list of added tokens itself missing.
    QJsonObject root = QJsonDocument::fromJson(RandomWhisperModel::tokenizerJson()).object();
    // Removing the added_tokens list entirely must throw; only the exception type is checked.
    root.remove(QStringLiteral("added_tokens"));
    EXPECT_THROW(WhisperTokenizer::fromJson(QJsonDocument(root).toJson()), WhisperError);
}

TEST(WhisperTokenizer, readsMergesWrittenAsPairs)
{
    QJsonObject root = QJsonDocument::fromJson(RandomWhisperModel::tokenizerJson()).object();
    QJsonObject model = root.value(QStringLiteral("model")).toObject();
    QJsonArray pairs;
    for (const QJsonValue& merge : model.value(QStringLiteral("merges")).toArray()) {
        const QStringList parts = merge.toString().split(QLatin1Char(' '));
        // Each "a b" merge string becomes a two-element array, and encoding must match the string
        // form exactly.
        pairs.append(QJsonArray{parts[0], parts[1]});
    }
    model.insert(QStringLiteral("merges"), pairs);
    root.insert(QStringLiteral("model"), model);
    const auto fromPairs = WhisperTokenizer::fromJson(QJsonDocument(root).toJson());
    const QString text = QStringLiteral("The meeting starts at nine. 회의는 아홉 시에 시작합니다.");
    EXPECT_EQ(fromPairs->encode(text), testTokenizer()->encode(text));
}

TEST(WhisperTokenizer, refusesTextsThatCannotRoundTripThroughUtf8)
{
    // A merge of two lone surrogates whose join is a real character: each half would
    // become "?" and the merge would yield a token the vocabulary does not hold.
    const QJsonObject root = QJsonDocument::fromJson(RandomWhisperModel::tokenizerJson()).object();
    // `withModel` edits a copy of the model object. It then swaps the placeholder words for JSON
    // escape sequences in the serialized bytes, so the lone halves appear in the file text itself.
    const auto withModel = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject model = root.value(QStringLiteral("model")).toObject();
        change(model);
        QJsonObject changed = root;
        changed.insert(QStringLiteral("model"), model);
        return QJsonDocument(changed)
            .toJson(QJsonDocument::Compact)
            .replace("HIGH-HALF", "\\ud800")
            .replace("LOW-HALF", "\\udc00")
            .replace("BOTH-HALVES", "\\ud800\\udc00");
    };
    const auto vocabularyEntry = [](QJsonObject& model, const QString& token) {
        QJsonObject vocab = model.value(QStringLiteral("vocab")).toObject();
        // The new entry gets an id equal to the number of entries already in the vocabulary.
        vocab.insert(token, vocab.size());
        model.insert(QStringLiteral("vocab"), vocab);
    };
    const auto merge = [](QJsonObject& model, const QJsonValue& value) {
        QJsonArray merges = model.value(QStringLiteral("merges")).toArray();
        // Prepending makes this the first merge, ranked ahead of every learned merge.
        merges.prepend(value);
        model.insert(QStringLiteral("merges"), merges);
    };
    // Cases: a merge written as a pair, the same merge written as a string, and a vocabulary token
    // holding one lone half after a letter.
    const QByteArray cases[] = {
        withModel([&](QJsonObject& model) {
            vocabularyEntry(model, QStringLiteral("BOTH-HALVES"));
            merge(model, QJsonArray{QStringLiteral("HIGH-HALF"), QStringLiteral("LOW-HALF")});
        }),
        withModel([&](QJsonObject& model) {
            vocabularyEntry(model, QStringLiteral("BOTH-HALVES"));
            merge(model, QStringLiteral("HIGH-HALF LOW-HALF"));
        }),
        withModel([&](QJsonObject& model) { vocabularyEntry(model, QStringLiteral("xHIGH-HALF")); }),
    };
    for (const QByteArray& json : cases) {
        SCOPED_TRACE(json.right(200).toStdString());
        try {
            const auto tokenizer = WhisperTokenizer::fromJson(json);
            // Encoding runs inside the try, so a tokenizer that only detects the problem at encode
            // time is refused too.
            tokenizer->encode(QStringLiteral("?? x? ?x"));
            ADD_FAILURE() << "accepted";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidTokenizer);
            EXPECT_NE(std::string(error.what()).find("lone surrogate"), std::string::npos) << error.what();
        }
    }
}
