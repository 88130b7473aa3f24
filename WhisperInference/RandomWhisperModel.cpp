/*
 * Writes a reproducible random Whisper-shaped model folder: config.json and a safetensors weight
 * file. It also builds a small tokenizer JSON from BPE merges learnt on an embedded text.
 * planTensors lists every tensor with its shape and a fill function. write lays out the header
 * from those shapes, then streams each tensor in chunks from a state seeded by the seed and a hash
 * of the tensor's name. A Rig, built by rigToSay or rigToSayTimed through that tokenizer, replaces
 * some fills so each decoder position favours a chosen token.
 */
#include "WhisperInference/RandomWhisperModel.h"

#include "WhisperInference/HalfFloat.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperSpecialTokens.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace {

// The state moves on by a fixed increment and the result is mixed. Only 64-bit unsigned arithmetic
// is used, so a given state sequence gives the same outputs on every platform.
std::uint64_t splitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t tensorSeed(std::uint64_t seed, const QString& name)
{
    // The first 8 digest bytes are read little-endian, so the tensor's seed does not depend on
    // host byte order. XOR with the seed makes different seeds give different streams for one
    // name.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    return seed ^ qFromLittleEndian<quint64>(digest.constData());
}

// Values in [-bound, bound): 24 random bits, exactly representable, the same everywhere.
float uniformValue(std::uint64_t& state, float bound)
{
    // The top 24 bits divided by 2^24 give a unit value in [0, 1) on a grid that floats hold
    // exactly. For example, 2^23 gives 0.5, which maps to 0 for any bound.
    const float unit = float(splitMix(state) >> 40) * (1.0f / 16777216.0f);
    return (unit * 2.0f - 1.0f) * bound;
}

// One tensor of the safetensors file. write calls fill on consecutive chunks in order and carries
// one state across them. Fills that draw from the state take one value per element, even where the
// value is then replaced, so chunk boundaries never shift the stream.
struct TensorPlan {
    QString name;
    std::vector<std::int64_t> shape;
    // Fills element i .. i+count of the tensor.
    std::function<void(std::uint64_t& state, std::int64_t index, float* out, std::int64_t count)> fill;
};

// The product of the shape; {70, 10} gives 700.
std::int64_t elementsOf(const TensorPlan& t)
{
    std::int64_t n = 1;
    for (auto s : t.shape)
        n *= s;
    return n;
}

// Large enough that the wanted token wins by a wide margin over every other one; small
// enough for 16-bit floats.
constexpr float rigTokenScale = 16.0f;
// A position row aimed at a token is that token's embedding row times 16 x 8 = 128.
constexpr float rigPositionScale = 8.0f;

// Replaces fills in a finished plan, and tensors it does not match keep their random fills. The
// final decoder norm becomes the identity (weight 1, bias 0).
void rigPlan(std::vector<TensorPlan>& plan, const WhisperConfig& c, std::uint64_t seed, const RandomWhisperModel::Rig& rig)
{
    const int d = c.dModel;
    const QString embeddingName = QStringLiteral("model.decoder.embed_tokens.weight");
    // Held by shared_ptr, so every copy of the embedding fill shares one vocabulary-sized table
    // instead of copying it. Ids outside [0, vocabSize) are skipped.
    auto targets = std::make_shared<std::vector<bool>>(size_t(c.vocabSize), false);
    for (int token : rig.positionTargets)
        if (token >= 0 && token < c.vocabSize)
            (*targets)[size_t(token)] = true;
    auto constant = [](float value) {
        return [value](std::uint64_t&, std::int64_t, float* out, std::int64_t count) { std::fill_n(out, count, value); };
    };
    for (TensorPlan& t : plan) {
        const QString& name = t.name;
        // This matches both .weight and .bias of out_proj (self and encoder attention) and of fc2
        // in every decoder layer.
        if (name.startsWith(QLatin1String("model.decoder.layers."))
            && (name.contains(QLatin1String(".out_proj.")) || name.contains(QLatin1String(".fc2.")))) {
            t.fill = constant(0.0f); // the layers add nothing to the residual stream
        } else if (name == QLatin1String("model.decoder.layer_norm.weight")) {
            t.fill = constant(1.0f);
        } else if (name == QLatin1String("model.decoder.layer_norm.bias")) {
            t.fill = constant(0.0f);
        } else if (name == embeddingName) {
            // The token id is element / d. A targeted row draws the same values it would draw
            // unrigged, scaled by 16, so it lies in [-8, 8) while the other rows stay in [-0.5,
            // 0.5).
            t.fill = [d, targets](std::uint64_t& state, std::int64_t index, float* out, std::int64_t count) {
                for (std::int64_t i = 0; i < count; ++i) {
                    const float value = uniformValue(state, 0.5f);
                    out[i] = (*targets)[size_t((index + i) / d)] ? value * rigTokenScale : value;
                }
            };
        } else if (name == QLatin1String("model.decoder.embed_positions.weight")) {
            // Row r of the position table is aimed at rows[r]. Rows holding -1, or beyond the
            // list, keep their own values in [-0.1, 0.1), still drawn one per element.
            t.fill = [d, seed, embeddingName, rows = rig.positionTargets](std::uint64_t& state, std::int64_t index, float* out,
                                                                          std::int64_t count) {
                for (std::int64_t i = 0; i < count; ++i) {
                    const float value = uniformValue(state, 0.1f);
                    const std::int64_t row = (index + i) / d;
                    const int target = row < std::int64_t(rows.size()) ? rows[size_t(row)] : -1;
                    if (target < 0) {
                        out[i] = value;
                        continue;
                    }
                    // This element's column in the target's embedding row. uniform returns the
                    // unscaled value write draws for that embedding element. Times 16 x 8, the
                    // position row becomes the target's rigged embedding row scaled by 8.
                    const std::uint64_t element = std::uint64_t(target) * std::uint64_t(d) + std::uint64_t((index + i) % d);
                    out[i] = RandomWhisperModel::uniform(seed, embeddingName, element, 0.5f) * rigTokenScale * rigPositionScale;
                }
            };
        }
    }
}

// The push order is the order of the header entries and of the data, so write's offsets follow it.
std::vector<TensorPlan> planTensors(const WhisperConfig& c, std::uint64_t seed, const std::optional<RandomWhisperModel::Rig>& rig)
{
    std::vector<TensorPlan> plan;
    auto uniform = [](float bound) {
        return [bound](std::uint64_t& state, std::int64_t, float* out, std::int64_t count) {
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = uniformValue(state, bound);
        };
    };
    auto around = [](float centre, float spread) {
        return [centre, spread](std::uint64_t& state, std::int64_t, float* out, std::int64_t count) {
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = centre + uniformValue(state, spread);
        };
    };
    const int d = c.dModel;
    auto linear = [&](const QString& name, int out, int in, bool bias) {
        // Weights and biases lie within 1 / sqrt(fan-in); for in 384 that is about 0.051.
        const float bound = 1.0f / std::sqrt(float(in));
        plan.push_back({name + QStringLiteral(".weight"), {out, in}, uniform(bound)});
        if (bias)
            plan.push_back({name + QStringLiteral(".bias"), {out}, uniform(bound)});
    };
    auto norm = [&](const QString& name) {
        // Norm weights lie in [0.9, 1.1) and biases in [-0.1, 0.1).
        plan.push_back({name + QStringLiteral(".weight"), {d}, around(1.0f, 0.1f)});
        plan.push_back({name + QStringLiteral(".bias"), {d}, uniform(0.1f)});
    };
    auto attention = [&](const QString& name) {
        linear(name + QStringLiteral(".q_proj"), d, d, true);
        // k_proj alone has no bias; the other three projections have one.
        linear(name + QStringLiteral(".k_proj"), d, d, false);
        linear(name + QStringLiteral(".v_proj"), d, d, true);
        linear(name + QStringLiteral(".out_proj"), d, d, true);
    };

    // The fan-in of a width-3 convolution over the mel channels; 80 bins give 1 / sqrt(240).
    const float conv1Bound = 1.0f / std::sqrt(float(c.numMelBins * 3));
    plan.push_back({QStringLiteral("model.encoder.conv1.weight"), {d, c.numMelBins, 3}, uniform(conv1Bound)});
    plan.push_back({QStringLiteral("model.encoder.conv1.bias"), {d}, uniform(conv1Bound)});
    const float conv2Bound = 1.0f / std::sqrt(float(d * 3));
    plan.push_back({QStringLiteral("model.encoder.conv2.weight"), {d, d, 3}, uniform(conv2Bound)});
    plan.push_back({QStringLiteral("model.encoder.conv2.bias"), {d}, uniform(conv2Bound)});
    // The encoder's positions are Whisper's fixed sinusoids.
    const int positions = c.maxSourcePositions;
    plan.push_back({QStringLiteral("model.encoder.embed_positions.weight"), {positions, d},
                    [d](std::uint64_t&, std::int64_t index, float* out, std::int64_t count) {
                        // Channel k < d/2 holds sin(t x exp(-increment x k)) and channel k + d/2
                        // the cosine of the same angle. The frequencies run from 1 at k 0 down to
                        // 1/10000 at k = half - 1.
                        const int half = d / 2;
                        const double increment = std::log(10000.0) / double(half - 1);
                        for (std::int64_t i = 0; i < count; ++i) {
                            const std::int64_t flat = index + i;
                            const std::int64_t t = flat / d;
                            const int channel = int(flat % d);
                            const int k = channel % half;
                            const double angle = double(t) * std::exp(-increment * k);
                            out[i] = float(channel < half ? std::sin(angle) : std::cos(angle));
                        }
                    }});
    for (int i = 0; i < c.encoderLayers; ++i) {
        const QString p = QStringLiteral("model.encoder.layers.%1.").arg(i);
        norm(p + QStringLiteral("self_attn_layer_norm"));
        attention(p + QStringLiteral("self_attn"));
        norm(p + QStringLiteral("final_layer_norm"));
        linear(p + QStringLiteral("fc1"), c.encoderFfnDim, d, true);
        linear(p + QStringLiteral("fc2"), d, c.encoderFfnDim, true);
    }
    norm(QStringLiteral("model.encoder.layer_norm"));

    // The same 0.5 bound rigPlan uses for this table, so unrigged rows match a model with no rig.
    plan.push_back({QStringLiteral("model.decoder.embed_tokens.weight"), {c.vocabSize, d}, uniform(0.5f)});
    plan.push_back({QStringLiteral("model.decoder.embed_positions.weight"), {c.maxTargetPositions, d}, uniform(0.1f)});
    for (int i = 0; i < c.decoderLayers; ++i) {
        const QString p = QStringLiteral("model.decoder.layers.%1.").arg(i);
        norm(p + QStringLiteral("self_attn_layer_norm"));
        attention(p + QStringLiteral("self_attn"));
        norm(p + QStringLiteral("encoder_attn_layer_norm"));
        attention(p + QStringLiteral("encoder_attn"));
        norm(p + QStringLiteral("final_layer_norm"));
        linear(p + QStringLiteral("fc1"), c.decoderFfnDim, d, true);
        linear(p + QStringLiteral("fc2"), d, c.decoderFfnDim, true);
    }
    norm(QStringLiteral("model.decoder.layer_norm"));
    // Rig fills are applied last, once every tensor exists, so they can find their entries by
    // name.
    if (rig)
        rigPlan(plan, c, seed, *rig);
    return plan;
}

[[noreturn]] void cannotWrite(const QString& path, const QString& reason)
{
    throw WhisperError(WhisperError::Kind::FileUnreadable, QStringLiteral("Cannot write %1: %2").arg(path, reason));
}

// A short bilingual text to learn merges from.
const char* trainingText()
{
    return "The meeting starts at nine. We will review the budget, the schedule and the open questions. "
           "Please send the notes to everyone before the weekend. I think the new design is better than the old one. "
           "Can you hear me? Yes, I can hear you clearly. Let's talk about the release and the testing plan. "
           "안녕하세요. 오늘 회의는 아홉 시에 시작합니다. 예산과 일정, 그리고 남은 질문을 검토하겠습니다. "
           "회의록은 주말 전에 모두에게 보내 주세요. 새로운 디자인이 예전 것보다 더 좋다고 생각합니다. "
           "제 목소리 들리세요? 네, 잘 들립니다. 출시와 테스트 계획에 대해 이야기합시다. "
           "The numbers are 2024, 15 percent and 3.5 million. 숫자는 2024, 15퍼센트, 350만입니다.";
}

struct TrainedBpe {
    std::vector<std::string> vocabulary; // id order
    std::vector<std::pair<std::string, std::string>> merges;
};

// Ids 0-255 are the byte symbols. Each round counts adjacent symbol pairs over the distinct words
// of trainingText, weighted by how often each word occurs, and merges the most frequent pair in
// every word. Training stops early once no pair occurs at least twice, so fewer than mergeCount
// merges may result.
TrainedBpe trainBpe(int mergeCount)
{
    TrainedBpe bpe;
    for (int b = 0; b < 256; ++b)
        bpe.vocabulary.push_back(WhisperTokenizer::byteSymbol(static_cast<unsigned char>(b)));

    std::map<std::string, int> wordCounts;
    for (const std::string& word : WhisperTokenizer::splitWords(QString::fromUtf8(trainingText())))
        ++wordCounts[word];
    std::vector<std::pair<std::vector<std::string>, int>> words;
    for (const auto& [word, count] : wordCounts) {
        std::vector<std::string> symbols;
        for (unsigned char byte : word)
            symbols.push_back(WhisperTokenizer::byteSymbol(byte));
        words.emplace_back(std::move(symbols), count);
    }

    for (int m = 0; m < mergeCount; ++m) {
        std::map<std::pair<std::string, std::string>, int> pairs;
        for (const auto& [symbols, count] : words)
            for (size_t i = 0; i + 1 < symbols.size(); ++i)
                pairs[{symbols[i], symbols[i + 1]}] += count;
        // The most frequent pair; the map's order breaks ties the same way everywhere.
        const auto best = std::max_element(pairs.begin(), pairs.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (best == pairs.end() || best->second < 2)
            break;
        const auto [left, right] = best->first;
        bpe.merges.emplace_back(left, right);
        // A merge can produce a string already in the vocabulary; that string keeps its first id,
        // and the merge is still recorded.
        if (std::find(bpe.vocabulary.begin(), bpe.vocabulary.end(), left + right) == bpe.vocabulary.end())
            bpe.vocabulary.push_back(left + right);
        for (auto& [symbols, count] : words) {
            std::vector<std::string> merged;
            // Merging runs left to right without overlap, so with left and right both "a", "aaa"
            // becomes "aa", "a".
            for (size_t i = 0; i < symbols.size(); ++i) {
                if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                    merged.push_back(left + right);
                    ++i;
                } else {
                    merged.push_back(symbols[i]);
                }
            }
            symbols = std::move(merged);
        }
    }
    return bpe;
}

// This order fixes the ids of the added tokens, which tokenizerJson numbers straight after the
// vocabulary.
QStringList controlTokenTexts()
{
    QStringList texts{QStringLiteral("<|endoftext|>"), QStringLiteral("<|startoftranscript|>")};
    for (const QString& code : RandomWhisperModel::languageCodes())
        texts << QStringLiteral("<|%1|>").arg(code);
    texts << QStringLiteral("<|translate|>") << QStringLiteral("<|transcribe|>") << QStringLiteral("<|startoflm|>")
          << QStringLiteral("<|startofprev|>") << QStringLiteral("<|nospeech|>") << QStringLiteral("<|notimestamps|>");
    // timestampCount tokens, named by k x secondsPerTimestamp seconds with two decimals.
    for (int k = 0; k < WhisperSpecialTokens::timestampCount; ++k)
        texts << QStringLiteral("<|%1|>").arg(k * WhisperSpecialTokens::secondsPerTimestamp, 0, 'f', 2);
    return texts;
}

} // namespace

QStringList RandomWhisperModel::languageCodes()
{
    // The order of these codes fixes the ids of the language tokens that controlTokenTexts adds.
    return QString::fromLatin1(
               "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la "
               "mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be "
               "tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su yue")
        .split(QLatin1Char(' '));
}

float RandomWhisperModel::uniform(std::uint64_t seed, const QString& tensorName, std::uint64_t index, float bound)
{
    // splitMix adds one increment before mixing, so the value drawn here is the one write draws at
    // position index of this tensor's stream.
    std::uint64_t state = tensorSeed(seed, tensorName) + index * 0x9e3779b97f4a7c15ull;
    return uniformValue(state, bound);
}

// positionTargets[p] is the token wanted after decoder position p. Position 0
// (<|startoftranscript|>) is aimed at the language, positions 1 and 2 are free, and position 3
// (<|notimestamps|>) is aimed at the first text token. Each text token is then followed by the
// next one, and the last by end of text.
RandomWhisperModel::Rig RandomWhisperModel::rigToSay(const QString& text, const QString& code, const WhisperConfig& config)
{
    const auto tokenizer = WhisperTokenizer::fromJson(tokenizerJson());
    const auto language = tokenizer->languageToken(code);
    if (!language)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("No language token for \"%1\"").arg(code));
    const std::vector<int> tokens = tokenizer->encode(text);
    // Rows: <|startoftranscript|>, language, task, <|notimestamps|>, then the text.
    constexpr int firstTextRow = 3;
    // 3 prompt rows, the tokens and end of text must fit; 5 text tokens need 9 positions.
    if (firstTextRow + int(tokens.size()) + 1 > config.maxTargetPositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The text is too long for the decoder's context"));
    Rig rig;
    rig.positionTargets.assign(size_t(firstTextRow), -1);
    rig.positionTargets[0] = *language;
    rig.positionTargets.insert(rig.positionTargets.end(), tokens.begin(), tokens.end());
    rig.positionTargets.push_back(tokenizer->specialTokens().endOfText);
    return rig;
}

RandomWhisperModel::Rig RandomWhisperModel::rigToSayTimed(const QString& text, const QString& code, const WhisperConfig& config,
                                                          double endSeconds)
{
    const auto tokenizer = WhisperTokenizer::fromJson(tokenizerJson());
    const auto language = tokenizer->languageToken(code);
    if (!language)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("No language token for \"%1\"").arg(code));
    // The end time in timestamp steps, rounded; it must lie in [1, timestampCount).
    const int endStep = int(std::lround(endSeconds / WhisperSpecialTokens::secondsPerTimestamp));
    if (endStep < 1 || endStep >= WhisperSpecialTokens::timestampCount)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The end time lies outside a window"));
    const std::vector<int> tokens = tokenizer->encode(text);
    // Rows: <|startoftranscript|>, language, task, then <|0.00|>, the text, the end time.
    constexpr int firstSampledRow = 2;
    // 2 rows, <|0.00|>, the tokens, the end time and end of text: 5 text tokens need 10 positions.
    if (firstSampledRow + int(tokens.size()) + 3 > config.maxTargetPositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The text is too long for the decoder's context"));
    const int timestampBegin = tokenizer->specialTokens().timestampBegin;
    Rig rig;
    rig.positionTargets.assign(size_t(firstSampledRow), -1);
    rig.positionTargets[0] = *language;
    // Position 2 (the task) is aimed at <|0.00|>, so the text starts at time zero.
    rig.positionTargets.push_back(timestampBegin);
    rig.positionTargets.insert(rig.positionTargets.end(), tokens.begin(), tokens.end());
    rig.positionTargets.push_back(timestampBegin + endStep);
    rig.positionTargets.push_back(tokenizer->specialTokens().endOfText);
    return rig;
}

void RandomWhisperModel::write(const QString& folder, const WhisperConfig& config, std::uint64_t seed, Precision precision,
                               const std::optional<Rig>& rig)
{
    // config.json is committed before the weights; a failure later leaves it in place.
    if (!QDir().mkpath(folder))
        cannotWrite(folder, QStringLiteral("the folder cannot be created"));
    const QDir dir(folder);

    QSaveFile configFile(dir.filePath(QStringLiteral("config.json")));
    if (!configFile.open(QIODevice::WriteOnly))
        cannotWrite(configFile.fileName(), configFile.errorString());
    configFile.write(QJsonDocument(config.toJson()).toJson(QJsonDocument::Indented));
    if (!configFile.commit())
        cannotWrite(configFile.fileName(), configFile.errorString());

    const std::vector<TensorPlan> plan = planTensors(config, seed, rig);
    // Each element takes 4 bytes as F32 and 2 as F16.
    const int elementSize = precision == Precision::F32 ? 4 : 2;
    QJsonObject header;
    std::int64_t offset = 0;
    for (const TensorPlan& t : plan) {
        QJsonArray shape;
        for (auto s : t.shape)
            shape.append(double(s));
        // A {384} tensor in F16 takes 768 bytes. Its data_offsets are [offset, offset + 768],
        // counted from the end of the header.
        const std::int64_t bytes = elementsOf(t) * elementSize;
        header.insert(t.name, QJsonObject{{QStringLiteral("dtype"), precision == Precision::F32 ? QStringLiteral("F32") : QStringLiteral("F16")},
                                          {QStringLiteral("shape"), shape},
                                          {QStringLiteral("data_offsets"), QJsonArray{double(offset), double(offset + bytes)}}});
        offset += bytes;
    }
    header.insert(QStringLiteral("__metadata__"), QJsonObject{{QStringLiteral("format"), QStringLiteral("pt")}});
    QByteArray headerBytes = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Spaces pad the header to a multiple of 8, so with the 8-byte length in front the data starts
    // 8-aligned.
    while (headerBytes.size() % 8 != 0)
        headerBytes.append(' ');

    QSaveFile weights(dir.filePath(QStringLiteral("model.safetensors")));
    if (!weights.open(QIODevice::WriteOnly))
        cannotWrite(weights.fileName(), weights.errorString());
    uchar length[8];
    // The header length comes first, as 8 little-endian bytes.
    qToLittleEndian<quint64>(quint64(headerBytes.size()), length);
    weights.write(reinterpret_cast<const char*>(length), 8);
    weights.write(headerBytes);

    constexpr std::int64_t chunk = 1 << 20;
    std::vector<float> values(chunk);
    std::vector<std::uint16_t> halves(chunk);
    for (const TensorPlan& t : plan) {
        // The state restarts from each tensor's name, so a tensor's bytes do not depend on the
        // tensors before it.
        std::uint64_t state = tensorSeed(seed, t.name);
        const std::int64_t total = elementsOf(t);
        for (std::int64_t from = 0; from < total; from += chunk) {
            const std::int64_t count = std::min(chunk, total - from);
            t.fill(state, from, values.data(), count);
            if (precision == Precision::F32) {
                // Floats are written in host byte order.
                weights.write(reinterpret_cast<const char*>(values.data()), count * 4);
            } else {
                for (std::int64_t i = 0; i < count; ++i)
                    halves[size_t(i)] = HalfFloat::fromFloat(values[size_t(i)]);
                weights.write(reinterpret_cast<const char*>(halves.data()), count * 2);
            }
        }
    }
    // QSaveFile replaces model.safetensors only on commit; a throw before then discards the
    // partial file.
    if (!weights.commit())
        cannotWrite(weights.fileName(), weights.errorString());
}

// Vocabulary ids follow training order, each merge is written as "left right", and the control
// tokens take the ids after the last vocabulary entry.
QByteArray RandomWhisperModel::tokenizerJson(int mergeCount)
{
    const TrainedBpe bpe = trainBpe(mergeCount);
    QJsonObject vocab;
    for (size_t id = 0; id < bpe.vocabulary.size(); ++id)
        vocab.insert(QString::fromStdString(bpe.vocabulary[id]), int(id));
    QJsonArray merges;
    for (const auto& [left, right] : bpe.merges)
        merges.append(QString::fromStdString(left + ' ' + right));

    QJsonArray added;
    int id = int(bpe.vocabulary.size());
    for (const QString& text : controlTokenTexts()) {
        added.append(QJsonObject{{QStringLiteral("id"), id++},
                                 {QStringLiteral("content"), text},
                                 {QStringLiteral("single_word"), false},
                                 {QStringLiteral("lstrip"), false},
                                 {QStringLiteral("rstrip"), false},
                                 {QStringLiteral("normalized"), false},
                                 {QStringLiteral("special"), true}});
    }
    const QJsonObject root{
        {QStringLiteral("version"), QStringLiteral("1.0")},
        {QStringLiteral("added_tokens"), added},
        {QStringLiteral("pre_tokenizer"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ByteLevel")},
                                                      {QStringLiteral("add_prefix_space"), false},
                                                      {QStringLiteral("trim_offsets"), true},
                                                      {QStringLiteral("use_regex"), true}}},
        {QStringLiteral("decoder"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ByteLevel")}}},
        {QStringLiteral("model"), QJsonObject{{QStringLiteral("type"), QStringLiteral("BPE")},
                                              {QStringLiteral("vocab"), vocab},
                                              {QStringLiteral("merges"), merges}}},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

int RandomWhisperModel::tokenizerSize(int mergeCount)
{
    // Trains again with the same mergeCount, which gives the same vocabulary, so this count equals
    // the number of ids tokenizerJson assigns.
    return int(trainBpe(mergeCount).vocabulary.size()) + int(controlTokenTexts().size());
}
