#include "WhisperInference/WhisperModel.h"

#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperError.h"

#include <QDir>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Scores of `rows` queries against `length` cached keys of one head, softmaxed, times the
// values. With `causalPast` >= 0, query i sees only keys 0 .. causalPast + i.
void attendHead(const float* q, int rows, const float* keys, const float* values, int length, int width, int headWidth,
                int causalPast, float* out, std::vector<float>& scores)
{
    scores.resize(std::size_t(rows) * std::size_t(length));
    const float scale = 1.0f / std::sqrt(float(headWidth));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, length, headWidth, scale, q, width, keys, width, 0.0f,
                scores.data(), length);
    for (int i = 0; i < rows; ++i) {
        float* row = scores.data() + std::size_t(i) * std::size_t(length);
        if (causalPast >= 0)
            std::fill(row + std::min(length, causalPast + i + 1), row + length, -std::numeric_limits<float>::infinity());
        TensorOps::softmax(row, length);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, headWidth, length, 1.0f, scores.data(), length, values,
                width, 0.0f, out, width);
}

class Loader {
public:
    Loader(SafetensorsFile& file, const WhisperConfig& config)
        : m_file(file)
        , m_config(config)
    {
    }

    std::vector<float> tensor(const QString& name, std::vector<std::int64_t> shape)
    {
        return m_file.readFloats(name, shape);
    }

    LinearWeights linear(const QString& name, int out, int in, bool bias)
    {
        LinearWeights w;
        w.in = in;
        w.out = out;
        w.weight = tensor(name + QStringLiteral(".weight"), {out, in});
        if (bias)
            w.bias = tensor(name + QStringLiteral(".bias"), {out});
        return w;
    }

    // A kernel-3 convolution stored as (out, in, 3), used as a product over in*3 columns.
    LinearWeights convolution(const QString& name, int out, int in)
    {
        LinearWeights w;
        w.in = in * 3;
        w.out = out;
        w.weight = tensor(name + QStringLiteral(".weight"), {out, in, 3});
        w.bias = tensor(name + QStringLiteral(".bias"), {out});
        return w;
    }

    LayerNormWeights norm(const QString& name)
    {
        return {tensor(name + QStringLiteral(".weight"), {m_config.dModel}),
                tensor(name + QStringLiteral(".bias"), {m_config.dModel})};
    }

    WhisperModel::Attention attention(const QString& name)
    {
        const int d = m_config.dModel;
        return {linear(name + QStringLiteral(".q_proj"), d, d, true), linear(name + QStringLiteral(".k_proj"), d, d, false),
                linear(name + QStringLiteral(".v_proj"), d, d, true), linear(name + QStringLiteral(".out_proj"), d, d, true)};
    }

private:
    SafetensorsFile& m_file;
    const WhisperConfig& m_config;
};

} // namespace

std::shared_ptr<const WhisperModel> WhisperModel::load(const QString& folder)
{
    const QDir dir(folder);
    const WhisperConfig config = WhisperConfig::fromFile(dir.filePath(QStringLiteral("config.json")));
    SafetensorsFile file(dir.filePath(QStringLiteral("model.safetensors")));
    Loader loader(file, config);
    const int d = config.dModel;

    std::shared_ptr<WhisperModel> model(new WhisperModel);
    model->m_config = config;
    model->m_conv1 = loader.convolution(QStringLiteral("model.encoder.conv1"), d, config.numMelBins);
    model->m_conv2 = loader.convolution(QStringLiteral("model.encoder.conv2"), d, d);
    model->m_encoderPositions = loader.tensor(QStringLiteral("model.encoder.embed_positions.weight"), {config.maxSourcePositions, d});
    for (int i = 0; i < config.encoderLayers; ++i) {
        const QString p = QStringLiteral("model.encoder.layers.%1.").arg(i);
        EncoderLayer layer;
        layer.attentionNorm = loader.norm(p + QStringLiteral("self_attn_layer_norm"));
        layer.attention = loader.attention(p + QStringLiteral("self_attn"));
        layer.mlpNorm = loader.norm(p + QStringLiteral("final_layer_norm"));
        layer.fc1 = loader.linear(p + QStringLiteral("fc1"), config.encoderFfnDim, d, true);
        layer.fc2 = loader.linear(p + QStringLiteral("fc2"), d, config.encoderFfnDim, true);
        model->m_encoderLayers.push_back(std::move(layer));
    }
    model->m_encoderNorm = loader.norm(QStringLiteral("model.encoder.layer_norm"));

    model->m_output.in = d;
    model->m_output.out = config.vocabSize;
    model->m_output.weight = loader.tensor(QStringLiteral("model.decoder.embed_tokens.weight"), {config.vocabSize, d});
    if (file.find(QStringLiteral("proj_out.weight"))) {
        // An untied output projection: keep the embedding apart.
        model->m_tokenEmbedding = std::move(model->m_output.weight);
        model->m_output.weight = loader.tensor(QStringLiteral("proj_out.weight"), {config.vocabSize, d});
    }
    model->m_decoderPositions = loader.tensor(QStringLiteral("model.decoder.embed_positions.weight"), {config.maxTargetPositions, d});
    for (int i = 0; i < config.decoderLayers; ++i) {
        const QString p = QStringLiteral("model.decoder.layers.%1.").arg(i);
        DecoderLayer layer;
        layer.selfAttentionNorm = loader.norm(p + QStringLiteral("self_attn_layer_norm"));
        layer.selfAttention = loader.attention(p + QStringLiteral("self_attn"));
        layer.crossAttentionNorm = loader.norm(p + QStringLiteral("encoder_attn_layer_norm"));
        layer.crossAttention = loader.attention(p + QStringLiteral("encoder_attn"));
        layer.mlpNorm = loader.norm(p + QStringLiteral("final_layer_norm"));
        layer.fc1 = loader.linear(p + QStringLiteral("fc1"), config.decoderFfnDim, d, true);
        layer.fc2 = loader.linear(p + QStringLiteral("fc2"), d, config.decoderFfnDim, true);
        model->m_decoderLayers.push_back(std::move(layer));
    }
    model->m_decoderNorm = loader.norm(QStringLiteral("model.decoder.layer_norm"));
    return model;
}

std::size_t WhisperModel::weightBytes() const
{
    std::size_t floats = 0;
    auto linear = [&](const LinearWeights& w) { floats += w.weight.size() + w.bias.size(); };
    auto norm = [&](const LayerNormWeights& w) { floats += w.gamma.size() + w.beta.size(); };
    auto attention = [&](const Attention& a) {
        linear(a.query);
        linear(a.key);
        linear(a.value);
        linear(a.out);
    };
    linear(m_conv1);
    linear(m_conv2);
    floats += m_encoderPositions.size() + m_decoderPositions.size() + m_tokenEmbedding.size();
    for (const auto& l : m_encoderLayers) {
        norm(l.attentionNorm);
        attention(l.attention);
        norm(l.mlpNorm);
        linear(l.fc1);
        linear(l.fc2);
    }
    for (const auto& l : m_decoderLayers) {
        norm(l.selfAttentionNorm);
        attention(l.selfAttention);
        norm(l.crossAttentionNorm);
        attention(l.crossAttention);
        norm(l.mlpNorm);
        linear(l.fc1);
        linear(l.fc2);
    }
    norm(m_encoderNorm);
    norm(m_decoderNorm);
    linear(m_output);
    return floats * sizeof(float);
}

std::vector<float> WhisperModel::encode(std::span<const float> mel, ThreadPool& pool) const
{
    return encode(mel, 2 * m_config.maxSourcePositions, pool);
}

std::vector<float> WhisperModel::encode(std::span<const float> mel, int frames, ThreadPool& pool) const
{
    const int bins = m_config.numMelBins;
    const int n = frames / 2;
    const int d = m_config.dModel;
    if (frames < 2 || frames % 2 != 0 || n > m_config.maxSourcePositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions,
                           QStringLiteral("The encoder takes an even number of frames up to %1").arg(2 * m_config.maxSourcePositions));
    if (mel.size() != std::size_t(bins) * std::size_t(frames))
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The encoder needs %1 x %2 mel values").arg(bins).arg(frames));

    // conv1 (kernel 3, padding 1) as a product over gathered (bin, tap) columns.
    std::vector<float> columns(std::size_t(frames) * std::size_t(bins) * 3);
    pool.parallelFor(pool.threadCount(), [&](int p) {
        for (int t = frames * p / pool.threadCount(); t < frames * (p + 1) / pool.threadCount(); ++t) {
            float* row = columns.data() + std::size_t(t) * std::size_t(bins) * 3;
            for (int c = 0; c < bins; ++c)
                for (int k = 0; k < 3; ++k) {
                    const int source = t + k - 1;
                    row[c * 3 + k] = source >= 0 && source < frames ? mel[std::size_t(c) * frames + std::size_t(source)] : 0.0f;
                }
        }
    });
    std::vector<float> hidden(std::size_t(frames) * std::size_t(d));
    TensorOps::linear(columns.data(), frames, m_conv1, hidden.data(), pool);
    TensorOps::gelu(hidden.data(), hidden.size(), pool);

    // conv2 (kernel 3, stride 2, padding 1).
    columns.assign(std::size_t(n) * std::size_t(d) * 3, 0.0f);
    pool.parallelFor(pool.threadCount(), [&](int p) {
        for (int t = n * p / pool.threadCount(); t < n * (p + 1) / pool.threadCount(); ++t) {
            float* row = columns.data() + std::size_t(t) * std::size_t(d) * 3;
            for (int k = 0; k < 3; ++k) {
                const int source = 2 * t + k - 1;
                if (source < 0 || source >= frames)
                    continue;
                const float* in = hidden.data() + std::size_t(source) * std::size_t(d);
                for (int c = 0; c < d; ++c)
                    row[c * 3 + k] = in[c];
            }
        }
    });
    std::vector<float> x(std::size_t(n) * std::size_t(d));
    TensorOps::linear(columns.data(), n, m_conv2, x.data(), pool);
    TensorOps::gelu(x.data(), x.size(), pool);
    TensorOps::add(x.data(), m_encoderPositions.data(), x.size(), pool); // the first n positions
    columns = {};
    hidden = {};

    std::vector<float> normed(x.size());
    std::vector<float> q(x.size());
    std::vector<float> k(x.size());
    std::vector<float> v(x.size());
    std::vector<float> attended(x.size());
    std::vector<float> projected(x.size());
    std::vector<float> wide(std::size_t(n) * std::size_t(m_config.encoderFfnDim));
    for (const EncoderLayer& layer : m_encoderLayers) {
        TensorOps::layerNorm(x.data(), n, d, layer.attentionNorm, normed.data(), pool);
        TensorOps::linear(normed.data(), n, layer.attention.query, q.data(), pool);
        TensorOps::linear(normed.data(), n, layer.attention.key, k.data(), pool);
        TensorOps::linear(normed.data(), n, layer.attention.value, v.data(), pool);
        const int heads = m_config.encoderHeads;
        const int headWidth = d / heads;
        constexpr int blockRows = 128;
        const int blocks = (n + blockRows - 1) / blockRows;
        pool.parallelFor(heads * blocks, [&](int task) {
            thread_local std::vector<float> scores;
            const int h = task / blocks;
            const int r0 = (task % blocks) * blockRows;
            const int rows = std::min(blockRows, n - r0);
            const std::size_t offset = std::size_t(r0) * std::size_t(d) + std::size_t(h) * std::size_t(headWidth);
            attendHead(q.data() + offset, rows, k.data() + std::size_t(h) * std::size_t(headWidth),
                       v.data() + std::size_t(h) * std::size_t(headWidth), n, d, headWidth, -1, attended.data() + offset, scores);
        });
        TensorOps::linear(attended.data(), n, layer.attention.out, projected.data(), pool);
        TensorOps::add(x.data(), projected.data(), x.size(), pool);

        TensorOps::layerNorm(x.data(), n, d, layer.mlpNorm, normed.data(), pool);
        TensorOps::linear(normed.data(), n, layer.fc1, wide.data(), pool);
        TensorOps::gelu(wide.data(), wide.size(), pool);
        TensorOps::linear(wide.data(), n, layer.fc2, projected.data(), pool);
        TensorOps::add(x.data(), projected.data(), x.size(), pool);
    }
    TensorOps::layerNorm(x.data(), n, d, m_encoderNorm, normed.data(), pool);
    return normed;
}

WhisperModel::CrossCache WhisperModel::crossCache(std::span<const float> encoded, ThreadPool& pool) const
{
    const int n = int(encoded.size() / std::size_t(m_config.dModel));
    CrossCache cache;
    cache.length = n;
    for (const DecoderLayer& layer : m_decoderLayers) {
        std::vector<float> keys(encoded.size());
        std::vector<float> values(encoded.size());
        TensorOps::linear(encoded.data(), n, layer.crossAttention.key, keys.data(), pool);
        TensorOps::linear(encoded.data(), n, layer.crossAttention.value, values.data(), pool);
        cache.keys.push_back(std::move(keys));
        cache.values.push_back(std::move(values));
    }
    return cache;
}

WhisperModel::SelfCache WhisperModel::emptySelfCache() const
{
    SelfCache cache;
    const std::size_t size = std::size_t(m_config.maxTargetPositions) * std::size_t(m_config.dModel);
    for (int i = 0; i < m_config.decoderLayers; ++i) {
        cache.keys.emplace_back(size);
        cache.values.emplace_back(size);
    }
    return cache;
}

std::vector<float> WhisperModel::decode(std::span<const int> tokens, SelfCache& cache, const CrossCache& cross,
                                        std::span<const int> logitRows, ThreadPool& pool) const
{
    const int d = m_config.dModel;
    const int rows = int(tokens.size());
    const int past = cache.length;
    if (rows == 0 || past + rows > m_config.maxTargetPositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions,
                           QStringLiteral("The decoder context holds %1 tokens").arg(m_config.maxTargetPositions));

    const std::vector<float>& embedding = tokenEmbedding();
    const float embedScale = m_config.scaleEmbedding ? std::sqrt(float(d)) : 1.0f;
    std::vector<float> x(std::size_t(rows) * std::size_t(d));
    for (int i = 0; i < rows; ++i) {
        const int token = tokens[std::size_t(i)];
        if (token < 0 || token >= m_config.vocabSize)
            throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("Token %1 is outside the vocabulary").arg(token));
        const float* e = embedding.data() + std::size_t(token) * std::size_t(d);
        const float* p = m_decoderPositions.data() + std::size_t(past + i) * std::size_t(d);
        for (int c = 0; c < d; ++c)
            x[std::size_t(i) * std::size_t(d) + std::size_t(c)] = e[c] * embedScale + p[c];
    }

    std::vector<float> normed(x.size());
    std::vector<float> q(x.size());
    std::vector<float> attended(x.size());
    std::vector<float> projected(x.size());
    std::vector<float> wide(std::size_t(rows) * std::size_t(m_config.decoderFfnDim));
    const int heads = m_config.decoderHeads;
    const int headWidth = d / heads;
    const int crossLength = cross.length;
    for (std::size_t l = 0; l < m_decoderLayers.size(); ++l) {
        const DecoderLayer& layer = m_decoderLayers[l];
        float* keys = cache.keys[l].data();
        float* values = cache.values[l].data();

        TensorOps::layerNorm(x.data(), rows, d, layer.selfAttentionNorm, normed.data(), pool);
        TensorOps::linear(normed.data(), rows, layer.selfAttention.query, q.data(), pool);
        TensorOps::linear(normed.data(), rows, layer.selfAttention.key, keys + std::size_t(past) * std::size_t(d), pool);
        TensorOps::linear(normed.data(), rows, layer.selfAttention.value, values + std::size_t(past) * std::size_t(d), pool);
        pool.parallelFor(heads, [&](int h) {
            thread_local std::vector<float> scores;
            const std::size_t column = std::size_t(h) * std::size_t(headWidth);
            attendHead(q.data() + column, rows, keys + column, values + column, past + rows, d, headWidth, past,
                       attended.data() + column, scores);
        });
        TensorOps::linear(attended.data(), rows, layer.selfAttention.out, projected.data(), pool);
        TensorOps::add(x.data(), projected.data(), x.size(), pool);

        TensorOps::layerNorm(x.data(), rows, d, layer.crossAttentionNorm, normed.data(), pool);
        TensorOps::linear(normed.data(), rows, layer.crossAttention.query, q.data(), pool);
        pool.parallelFor(heads, [&](int h) {
            thread_local std::vector<float> scores;
            const std::size_t column = std::size_t(h) * std::size_t(headWidth);
            attendHead(q.data() + column, rows, cross.keys[l].data() + column, cross.values[l].data() + column, crossLength,
                       d, headWidth, -1, attended.data() + column, scores);
        });
        TensorOps::linear(attended.data(), rows, layer.crossAttention.out, projected.data(), pool);
        TensorOps::add(x.data(), projected.data(), x.size(), pool);

        TensorOps::layerNorm(x.data(), rows, d, layer.mlpNorm, normed.data(), pool);
        TensorOps::linear(normed.data(), rows, layer.fc1, wide.data(), pool);
        TensorOps::gelu(wide.data(), wide.size(), pool);
        TensorOps::linear(wide.data(), rows, layer.fc2, projected.data(), pool);
        TensorOps::add(x.data(), projected.data(), x.size(), pool);
    }
    cache.length = past + rows;

    const int vocab = m_config.vocabSize;
    std::vector<float> logits(logitRows.size() * std::size_t(vocab));
    std::vector<float> row(static_cast<std::size_t>(d));
    for (std::size_t r = 0; r < logitRows.size(); ++r) {
        const int index = logitRows[r];
        if (index < 0 || index >= rows)
            throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("Logit row %1 is not among the tokens").arg(index));
        TensorOps::layerNorm(x.data() + std::size_t(index) * std::size_t(d), 1, d, m_decoderNorm, row.data(), pool);
        TensorOps::linear(row.data(), 1, m_output, logits.data() + r * std::size_t(vocab), pool);
    }
    return logits;
}
