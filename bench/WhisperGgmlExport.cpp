// Writes a checkpoint in the hub's layout (config.json, model.safetensors) as a whisper.cpp
// model file, so the side-by-side benchmark can run whisper.cpp on the very same weights.
//
//   whisper-ggml-export MODEL_FOLDER OUTPUT.bin
//
// whisper.cpp's file: the magic "ggml", eleven 32-bit hyperparameters, the mel filter bank,
// the byte strings of the text vocabulary, then every tensor as (dimensions, name length,
// type, sizes innermost first, name, data). Matrices are written as 16-bit floats (its
// default), vectors, the convolution biases and the position tables as 32-bit floats.
#include "WhisperInference/HalfFloat.h"
#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/WhisperConfig.h"
#include "WhisperInference/WhisperError.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

// The text tokens of a multilingual vocabulary; the special tokens follow them.
constexpr int textTokens = 50257;

class GgmlWriter {
public:
    explicit GgmlWriter(const QString& path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + path.toStdString());
    }

    void integer(std::int32_t value) { write(&value, sizeof value); }
    void write(const void* data, std::size_t size)
    {
        if (m_file.write(static_cast<const char*>(data), qint64(size)) != qint64(size))
            throw std::runtime_error("cannot write " + m_file.fileName().toStdString());
    }

    // `shape` outermost first, as stored in the safetensors file.
    void tensor(const QByteArray& name, const std::vector<std::int64_t>& shape, const std::vector<float>& values, bool half)
    {
        integer(std::int32_t(shape.size()));
        integer(std::int32_t(name.size()));
        integer(half ? 1 : 0);
        for (auto it = shape.rbegin(); it != shape.rend(); ++it)
            integer(std::int32_t(*it));
        write(name.constData(), std::size_t(name.size()));
        if (!half) {
            write(values.data(), values.size() * sizeof(float));
            return;
        }
        std::vector<std::uint16_t> halves(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            halves[i] = HalfFloat::fromFloat(values[i]);
        write(halves.data(), halves.size() * sizeof(std::uint16_t));
    }

private:
    QFile m_file;
};

// Our tensor names to whisper.cpp's.
QByteArray ggmlName(QString name)
{
    const std::pair<const char*, const char*> renames[] = {
        {"model.", ""},
        {".layers.", ".blocks."},
        {"encoder_attn_layer_norm", "cross_attn_ln"},
        {"self_attn_layer_norm", "attn_ln"},
        {"final_layer_norm", "mlp_ln"},
        {"encoder_attn.", "cross_attn."},
        {"self_attn.", "attn."},
        {".q_proj.", ".query."},
        {".k_proj.", ".key."},
        {".v_proj.", ".value."},
        {".out_proj.", ".out."},
        {".fc1.", ".mlp.0."},
        {".fc2.", ".mlp.2."},
        {"encoder.layer_norm.", "encoder.ln_post."},
        {"decoder.layer_norm.", "decoder.ln."},
        {"encoder.embed_positions.weight", "encoder.positional_embedding"},
        {"decoder.embed_positions.weight", "decoder.positional_embedding"},
        {"decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
    };
    for (const auto& [from, to] : renames)
        name.replace(QLatin1String(from), QLatin1String(to));
    return name.toUtf8();
}

void exportModel(const QString& folder, const QString& output)
{
    const QDir dir(folder);
    const WhisperConfig config = WhisperConfig::fromFile(dir.filePath(QStringLiteral("config.json")));
    SafetensorsFile file(dir.filePath(QStringLiteral("model.safetensors")));
    GgmlWriter out(output);

    out.integer(0x67676d6c);
    for (int value : {config.vocabSize, config.maxSourcePositions, config.dModel, config.encoderHeads, config.encoderLayers,
                      config.maxTargetPositions, config.dModel, config.decoderHeads, config.decoderLayers, config.numMelBins, 1})
        out.integer(value);

    const MelSpectrogram mel(config.numMelBins);
    out.integer(config.numMelBins);
    out.integer(MelSpectrogram::frequencyBins);
    out.write(mel.filters().data(), mel.filters().size() * sizeof(float));

    // Placeholder text for the text tokens: the benchmark times, it does not read. The last
    // three carry the texts whisper.cpp looks up by name when it suppresses tokens.
    out.integer(textTokens);
    const QByteArray named[] = {" ", " -", " '"};
    for (int id = 0; id < textTokens; ++id) {
        const int fromEnd = textTokens - 1 - id;
        const QByteArray word = fromEnd < 3 ? named[fromEnd] : "t" + QByteArray::number(id);
        out.integer(std::int32_t(word.size()));
        out.write(word.constData(), std::size_t(word.size()));
    }

    for (const auto& [name, tensor] : file.tensors()) {
        if (name == QLatin1String("proj_out.weight"))
            continue; // whisper.cpp always ties the output projection to the embedding
        const std::vector<float> values = file.readFloats(name, tensor.shape);
        std::vector<std::int64_t> shape = tensor.shape;
        const QByteArray target = ggmlName(name);
        const bool convolutionBias = target == "encoder.conv1.bias" || target == "encoder.conv2.bias";
        if (convolutionBias)
            shape = {shape[0], 1};
        const bool half = shape.size() >= 2 && !convolutionBias && !target.endsWith("positional_embedding");
        out.tensor(target, shape, values, half);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER OUTPUT.bin\n", argv[0]);
        return 2;
    }
    try {
        exportModel(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
