#include "SpeakerDiarization/EmbeddingModel.h"

#include "SpeakerDiarization/SpeakerMath.h"
#include "SpeakerDiarization/SpeakerModelBundle.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Guards of the weighted statistics (as the published pooling layer has them).
constexpr double poolingEpsilon = 1e-8;

} // namespace

EmbeddingModel::EmbeddingModel(SpeakerModelBundle& bundle)
{
    bundle.requireString(QStringLiteral("model_type"), QStringLiteral("wespeaker-resnet34"));
    Shape& s = m_shape;
    s.featureDim = bundle.requireInt(QStringLiteral("feature_dim"), 8, 512);
    s.baseChannels = bundle.requireInt(QStringLiteral("base_channels"), 1, 512);
    s.embeddingDim = bundle.requireInt(QStringLiteral("embedding_dim"), 1, 4096);
    const QJsonValue blocks = bundle.config().value(QStringLiteral("num_blocks"));
    if (!blocks.isArray() || blocks.toArray().size() != 4)
        bundle.failConfig(QStringLiteral("\"num_blocks\" must list four stages"));
    s.blocks.clear();
    for (const QJsonValue& v : blocks.toArray()) {
        if (!v.isDouble() || v.toDouble() < 1 || v.toDouble() > 64 || v.toDouble() != std::floor(v.toDouble()))
            bundle.failConfig(QStringLiteral("\"num_blocks\" holds a bad count"));
        s.blocks.push_back(v.toInt());
    }
    if (s.featureDim % 8 != 0)
        bundle.failConfig(QStringLiteral("\"feature_dim\" must be a multiple of 8"));

    const auto i64 = [](int v) { return std::int64_t(v); };
    auto loadConv = [&](const QString& name, int out, int in, int kernel, int stride) {
        Conv c;
        c.out = out;
        c.in = in;
        c.kernel = kernel;
        c.stride = stride;
        c.weight = bundle.tensor(name + QStringLiteral(".weight"), {i64(out), i64(in), i64(kernel), i64(kernel)});
        c.bias = bundle.tensor(name + QStringLiteral(".bias"), {i64(out)});
        return c;
    };
    m_stem = loadConv(QStringLiteral("resnet.conv1"), s.baseChannels, 1, 3, 1);
    int channels = s.baseChannels;
    for (int stage = 0; stage < 4; ++stage) {
        const int out = s.baseChannels << stage;
        const int stageStride = stage == 0 ? 1 : 2;
        for (int b = 0; b < s.blocks[std::size_t(stage)]; ++b) {
            const QString prefix = QStringLiteral("resnet.layer%1.%2.").arg(stage + 1).arg(b);
            const int stride = b == 0 ? stageStride : 1;
            Block block;
            block.first = loadConv(prefix + QStringLiteral("conv1"), out, channels, 3, stride);
            block.second = loadConv(prefix + QStringLiteral("conv2"), out, out, 3, 1);
            block.hasShortcut = stride != 1 || channels != out;
            if (block.hasShortcut)
                block.shortcut = loadConv(prefix + QStringLiteral("shortcut"), out, channels, 1, stride);
            m_blocks.push_back(std::move(block));
            channels = out;
        }
    }
    m_timeReduction = 8;
    m_trunkWidth = channels * (s.featureDim / 8);
    m_outWeight = bundle.tensor(QStringLiteral("resnet.seg_1.weight"), {i64(s.embeddingDim), i64(2 * m_trunkWidth)});
    m_outBias = bundle.tensor(QStringLiteral("resnet.seg_1.bias"), {i64(s.embeddingDim)});
}

int EmbeddingModel::trunkFrames(int inputFrames) const
{
    int frames = inputFrames;
    for (int i = 0; i < 3; ++i)
        frames = (frames - 1) / 2 + 1;
    return frames;
}

std::vector<float> EmbeddingModel::convolve(const Conv& c, const float* in, int height, int width, int& outHeight,
                                            int& outWidth)
{
    const int pad = c.kernel / 2;
    outHeight = (height + 2 * pad - c.kernel) / c.stride + 1;
    outWidth = (width + 2 * pad - c.kernel) / c.stride + 1;
    const int taps = c.kernel * c.kernel;
    const int k = c.in * taps;
    std::vector<float> out(std::size_t(c.out) * std::size_t(outHeight) * std::size_t(outWidth));
    std::vector<float> columns(std::size_t(k) * std::size_t(outWidth));
    const std::size_t plane = std::size_t(height) * std::size_t(width);
    for (int row = 0; row < outHeight; ++row) {
        for (int ci = 0; ci < c.in; ++ci)
            for (int ky = 0; ky < c.kernel; ++ky) {
                const int y = row * c.stride + ky - pad;
                for (int kx = 0; kx < c.kernel; ++kx) {
                    float* dst = columns.data() + std::size_t(ci * taps + ky * c.kernel + kx) * std::size_t(outWidth);
                    if (y < 0 || y >= height) {
                        std::fill_n(dst, outWidth, 0.0f);
                        continue;
                    }
                    const float* src = in + std::size_t(ci) * plane + std::size_t(y) * std::size_t(width);
                    for (int x = 0; x < outWidth; ++x) {
                        const int sx = x * c.stride + kx - pad;
                        dst[x] = sx >= 0 && sx < width ? src[sx] : 0.0f;
                    }
                }
            }
        SpeakerMath::gemm(c.out, outWidth, k, c.weight.data(), k, columns.data(), outWidth, false,
                          out.data() + std::size_t(row) * std::size_t(outWidth), outHeight * outWidth, false);
    }
    const std::size_t outPlane = std::size_t(outHeight) * std::size_t(outWidth);
    for (int o = 0; o < c.out; ++o) {
        float* p = out.data() + std::size_t(o) * outPlane;
        const float b = c.bias[std::size_t(o)];
        for (std::size_t i = 0; i < outPlane; ++i)
            p[i] += b;
    }
    return out;
}

std::vector<float> EmbeddingModel::trunk(const float* features, int frames) const
{
    // Frequency is the height and time the width of the image.
    const int bins = m_shape.featureDim;
    std::vector<float> x(std::size_t(bins) * std::size_t(frames));
    for (int t = 0; t < frames; ++t)
        for (int f = 0; f < bins; ++f)
            x[std::size_t(f) * std::size_t(frames) + std::size_t(t)] = features[std::size_t(t) * std::size_t(bins) + std::size_t(f)];
    int height = bins;
    int width = frames;
    int h = 0, w = 0;
    x = convolve(m_stem, x.data(), height, width, h, w);
    SpeakerMath::relu(x.data(), x.size());
    height = h;
    width = w;
    for (const Block& block : m_blocks) {
        int h1 = 0, w1 = 0;
        std::vector<float> y = convolve(block.first, x.data(), height, width, h1, w1);
        SpeakerMath::relu(y.data(), y.size());
        int h2 = 0, w2 = 0;
        y = convolve(block.second, y.data(), h1, w1, h2, w2);
        if (block.hasShortcut) {
            int hs = 0, ws = 0;
            const std::vector<float> shortcut = convolve(block.shortcut, x.data(), height, width, hs, ws);
            for (std::size_t i = 0; i < y.size(); ++i)
                y[i] += shortcut[i];
        } else {
            for (std::size_t i = 0; i < y.size(); ++i)
                y[i] += x[i];
        }
        SpeakerMath::relu(y.data(), y.size());
        x = std::move(y);
        height = h2;
        width = w2;
    }
    return x;
}

void EmbeddingModel::pool(const float* trunkOutput, int totalFrames, int first, const float* weights, int count,
                          float* embedding) const
{
    double v1 = poolingEpsilon;
    double v2 = 0;
    for (int j = 0; j < count; ++j) {
        v1 += weights[j];
        v2 += double(weights[j]) * weights[j];
    }
    const int width = m_trunkWidth;
    std::vector<float> stats(std::size_t(2 * width));
    for (int d = 0; d < width; ++d) {
        const float* row = trunkOutput + std::size_t(d) * std::size_t(totalFrames) + std::size_t(first);
        double sum = 0;
        for (int j = 0; j < count; ++j)
            sum += double(weights[j]) * row[j];
        const double mean = sum / v1;
        double squares = 0;
        for (int j = 0; j < count; ++j)
            squares += double(weights[j]) * (row[j] - mean) * (row[j] - mean);
        const double variance = squares / (v1 - v2 / v1 + poolingEpsilon);
        stats[std::size_t(d)] = float(mean);
        stats[std::size_t(width + d)] = float(std::sqrt(std::max(variance, 0.0)));
    }
    const int dim = m_shape.embeddingDim;
    SpeakerMath::gemm(1, dim, 2 * width, stats.data(), 2 * width, m_outWeight.data(), 2 * width, true, embedding, dim, false);
    for (int i = 0; i < dim; ++i)
        embedding[i] += m_outBias[std::size_t(i)];
}
