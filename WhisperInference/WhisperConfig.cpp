/*
 * Reads a Whisper architecture from config.json text, checks the type and range of each field, and
 * can write it back as a JSON object. It also builds the shapes of named checkpoints and counts
 * their weights. Every rejection goes through invalid(), which throws an InvalidConfig error
 * naming the source and the reason. fromFile refuses files over 1 MiB before reading them, then
 * hands the bytes to fromJson.
 */
#include "WhisperInference/WhisperConfig.h"

#include "WhisperInference/ModelFile.h"
#include "WhisperInference/WhisperError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// Always throws. The message puts the source first, for example "config.json is not usable: ...".
[[noreturn]] void invalid(const QString& source, const QString& reason)
{
    throw WhisperError(WhisperError::Kind::InvalidConfig, QStringLiteral("%1 is not usable: %2").arg(source, reason));
}

// Accepts only JSON numbers with no fractional part within [low, high]. A missing key and a wrong
// type or range give different messages.
int readInt(const QJsonObject& object, const char* key, int low, int high, const QString& source)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        invalid(source, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
    // The NaN default keeps a non-number from reading as 0. The isDouble test rejects it outright.
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || std::floor(number) != number || number < low || number > high)
        invalid(source, QStringLiteral("\"%1\" must be an integer from %2 to %3").arg(QLatin1String(key)).arg(low).arg(high));
    // Only whole numbers reach here, so 384.0 becomes 384. Both 384.5 and the string "384" are
    // rejected above.
    return int(number);
}

} // namespace

WhisperConfig WhisperConfig::fromJson(const QByteArray& json, const QString& source)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed text and valid JSON that is an array or a scalar are rejected alike.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        invalid(source, QStringLiteral("it is not a JSON object"));
    const QJsonObject o = document.object();

    // model_type is optional, and only a present, different value is rejected. A non-string value
    // reads as an empty string and so is rejected too. activation_function below follows the same
    // rule.
    const QJsonValue modelType = o.value(QLatin1String("model_type"));
    if (!modelType.isUndefined() && modelType.toString() != QLatin1String("whisper"))
        invalid(source, QStringLiteral("\"model_type\" is \"%1\", not \"whisper\"").arg(modelType.toString()));
    const QJsonValue activation = o.value(QLatin1String("activation_function"));
    if (!activation.isUndefined() && activation.toString() != QLatin1String("gelu"))
        invalid(source, QStringLiteral("\"activation_function\" must be \"gelu\""));

    WhisperConfig c;
    c.vocabSize = readInt(o, "vocab_size", 1, 1'000'000, source);
    c.numMelBins = readInt(o, "num_mel_bins", 1, 1024, source);
    // Only 80 and 128 pass, a narrower set than the 1 to 1024 range readInt allows.
    if (c.numMelBins != 80 && c.numMelBins != 128)
        invalid(source, QStringLiteral("\"num_mel_bins\" must be 80 or 128"));
    c.dModel = readInt(o, "d_model", 1, 8192, source);
    c.encoderLayers = readInt(o, "encoder_layers", 1, 128, source);
    c.encoderHeads = readInt(o, "encoder_attention_heads", 1, 128, source);
    c.encoderFfnDim = readInt(o, "encoder_ffn_dim", 1, 65536, source);
    c.decoderLayers = readInt(o, "decoder_layers", 1, 128, source);
    c.decoderHeads = readInt(o, "decoder_attention_heads", 1, 128, source);
    c.decoderFfnDim = readInt(o, "decoder_ffn_dim", 1, 65536, source);
    c.maxSourcePositions = readInt(o, "max_source_positions", 1, 100000, source);
    c.maxTargetPositions = readInt(o, "max_target_positions", 8, 4096, source);
    // Any other encoder length is refused, even though readInt accepts up to 100000.
    if (c.maxSourcePositions != 1500)
        invalid(source, QStringLiteral("\"max_source_positions\" must be 1500 (one 30 s window)"));
    // The heads must divide d_model evenly. For example, 384 with 6 heads gives 64 channels per
    // head.
    if (c.dModel % c.encoderHeads != 0)
        invalid(source, QStringLiteral("\"d_model\" is not a multiple of \"encoder_attention_heads\""));
    if (c.dModel % c.decoderHeads != 0)
        invalid(source, QStringLiteral("\"d_model\" is not a multiple of \"decoder_attention_heads\""));
    const QJsonValue scale = o.value(QLatin1String("scale_embedding"));
    if (!scale.isUndefined() && !scale.isBool())
        invalid(source, QStringLiteral("\"scale_embedding\" must be a Boolean"));
    // An absent key reads as false.
    c.scaleEmbedding = scale.toBool(false);
    return c;
}

WhisperConfig WhisperConfig::fromFile(const QString& path)
{
    QFile file;
    openModelFile(file, path);
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > 1024 * 1024)
        invalid(path, QStringLiteral("it is larger than 1 MiB"));
    return fromJson(file.readAll(), path);
}

QJsonObject WhisperConfig::toJson() const
{
    // Writes every field fromJson reads, with model_type and activation_function set to the values
    // fromJson accepts. A document made from this object therefore parses back to an equal config.
    return QJsonObject{
        {QStringLiteral("model_type"), QStringLiteral("whisper")},
        {QStringLiteral("architectures"), QJsonArray{QStringLiteral("WhisperForConditionalGeneration")}},
        {QStringLiteral("activation_function"), QStringLiteral("gelu")},
        {QStringLiteral("vocab_size"), vocabSize},
        {QStringLiteral("num_mel_bins"), numMelBins},
        {QStringLiteral("d_model"), dModel},
        {QStringLiteral("encoder_layers"), encoderLayers},
        {QStringLiteral("encoder_attention_heads"), encoderHeads},
        {QStringLiteral("encoder_ffn_dim"), encoderFfnDim},
        {QStringLiteral("decoder_layers"), decoderLayers},
        {QStringLiteral("decoder_attention_heads"), decoderHeads},
        {QStringLiteral("decoder_ffn_dim"), decoderFfnDim},
        {QStringLiteral("max_source_positions"), maxSourcePositions},
        {QStringLiteral("max_target_positions"), maxTargetPositions},
        {QStringLiteral("scale_embedding"), scaleEmbedding},
        {QStringLiteral("tie_word_embeddings"), true},
    };
}

std::optional<WhisperConfig> WhisperConfig::preset(const QString& name)
{
    // Presets use one head count for the encoder and decoder and a feed-forward width of four
    // times d_model. Source and target positions and scaleEmbedding keep their member defaults.
    auto make = [](int vocab, int mels, int d, int encLayers, int decLayers, int heads) {
        WhisperConfig c;
        c.vocabSize = vocab;
        c.numMelBins = mels;
        c.dModel = d;
        c.encoderLayers = encLayers;
        c.decoderLayers = decLayers;
        c.encoderHeads = c.decoderHeads = heads;
        c.encoderFfnDim = c.decoderFfnDim = 4 * d;
        return c;
    };
    if (name == QLatin1String("tiny"))
        return make(51865, 80, 384, 4, 4, 6);
    if (name == QLatin1String("base"))
        return make(51865, 80, 512, 6, 6, 8);
    if (name == QLatin1String("small"))
        return make(51865, 80, 768, 12, 12, 12);
    if (name == QLatin1String("medium"))
        return make(51865, 80, 1024, 24, 24, 16);
    if (name == QLatin1String("large-v3"))
        return make(51866, 128, 1280, 32, 32, 20);
    // Same as large-v3 except for its 4 decoder layers.
    if (name == QLatin1String("large-v3-turbo"))
        return make(51866, 128, 1280, 32, 4, 20);
    // A vocabSize of 0 would fail the 1 to 1000000 check in fromJson. It must be set before such a
    // config is written out and read back.
    if (name == QLatin1String("test"))
        return make(0, 80, 64, 2, 2, 4); // vocabulary set from the tokenizer by the writer
    return std::nullopt;
}

std::int64_t WhisperConfig::parameterCount() const
{
    const std::int64_t d = dModel;
    // Four d×d matrices plus three bias vectors. For the tiny preset (d 384) this is 4·384·384 +
    // 3·384 = 590976.
    const std::int64_t attention = 4 * d * d + 3 * d;
    // The decoder layer counts two attention blocks where the encoder has one. Both add two
    // feed-forward matrices with their biases (ffn + d). The 4·d and 6·d terms are the layers'
    // remaining per-channel vectors.
    const std::int64_t encoderLayer = attention + 2 * d * encoderFfnDim + encoderFfnDim + d + 4 * d;
    const std::int64_t decoderLayer = 2 * attention + 2 * d * decoderFfnDim + decoderFfnDim + d + 6 * d;
    // Position tables grow with maxSourcePositions and maxTargetPositions. vocabSize·d is counted
    // once, in line with tie_word_embeddings in toJson.
    return d * numMelBins * 3 + d + d * d * 3 + d + std::int64_t(maxSourcePositions) * d + encoderLayers * encoderLayer + 2 * d
        + std::int64_t(vocabSize) * d + std::int64_t(maxTargetPositions) * d + decoderLayers * decoderLayer + 2 * d;
}
