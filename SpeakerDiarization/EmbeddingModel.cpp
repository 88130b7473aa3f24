/*
 * Builds the speaker-embedding network from a model bundle and runs it in two steps. The
 * constructor checks the config, loads every convolution with its weights reordered to match the
 * columns that convolve gathers, and permutes the output layer's columns to the trunk's
 * frequency-then-channel order. trunk feeds the features through the stem and each residual block
 * via convolve, which gathers input patches into columns and multiplies them by the weights. pool
 * turns any number of trunk frames with per-frame weights into one embedding through a weighted
 * mean and standard deviation and the output layer. Nothing is written after construction, so the
 * const methods only read the loaded weights.
 */
#include "SpeakerDiarization/EmbeddingModel.h"

#include "SpeakerDiarization/SpeakerMath.h"
#include "SpeakerDiarization/SpeakerModelBundle.h"
#include "WhisperInference/BlockedGemm.h"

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
    // Exactly four stages are expected, because the stage loop below runs four times and the fixed
    // time reduction of 8 counts the three stride-2 stages.
    if (!blocks.isArray() || blocks.toArray().size() != 4)
        bundle.failConfig(QStringLiteral("\"num_blocks\" must list four stages"));
    s.blocks.clear();
    for (const QJsonValue& v : blocks.toArray()) {
        // Each count must be a whole number from 1 to 64: 3.0 passes, while 2.5 or 0 is rejected.
        if (!v.isDouble() || v.toDouble() < 1 || v.toDouble() > 64 || v.toDouble() != std::floor(v.toDouble()))
            bundle.failConfig(QStringLiteral("\"num_blocks\" holds a bad count"));
        s.blocks.push_back(v.toInt());
    }
    // Each stride-2 stage maps a size n to (n - 1) / 2 + 1, so only a multiple of 8 divides
    // exactly over three stages: 80 becomes 40, 20 and then 10 bands.
    if (s.featureDim % 8 != 0)
        bundle.failConfig(QStringLiteral("\"feature_dim\" must be a multiple of 8"));

    const auto i64 = [](int v) { return std::int64_t(v); };
    // The destination index ((o * kernel + t) * kernel + f) * in + i places all input channels of
    // one tap side by side, time tap outer and frequency tap inner. That is the order in which
    // convolve copies c.in values per tap, dt outer and df inner.
    auto loadConv = [&](const QString& name, int out, int in, int kernel, int stride) {
        Conv c;
        c.out = out;
        c.in = in;
        c.kernel = kernel;
        c.stride = stride;
        // Stored as PyTorch has it (out, in, frequency, time); reordered so that one output
        // position's inputs are contiguous in our time-major, channel-last layout.
        const std::vector<float> stored =
            bundle.tensor(name + QStringLiteral(".weight"), {i64(out), i64(in), i64(kernel), i64(kernel)});
        c.weight.resize(stored.size());
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in; ++i)
                for (int f = 0; f < kernel; ++f)
                    for (int t = 0; t < kernel; ++t)
                        c.weight[((std::size_t(o) * std::size_t(kernel) + std::size_t(t)) * std::size_t(kernel) + std::size_t(f))
                                     * std::size_t(in) + std::size_t(i)] =
                            stored[((std::size_t(o) * std::size_t(in) + std::size_t(i)) * std::size_t(kernel) + std::size_t(f))
                                       * std::size_t(kernel) + std::size_t(t)];
        c.bias = bundle.tensor(name + QStringLiteral(".bias"), {i64(out)});
        return c;
    };
    m_stem = loadConv(QStringLiteral("resnet.conv1"), s.baseChannels, 1, 3, 1);
    int channels = s.baseChannels;
    for (int stage = 0; stage < 4; ++stage) {
        // Channels double at each stage: a base of 32 gives 32, 64, 128 and 256.
        const int out = s.baseChannels << stage;
        const int stageStride = stage == 0 ? 1 : 2;
        for (int b = 0; b < s.blocks[std::size_t(stage)]; ++b) {
            const QString prefix = QStringLiteral("resnet.layer%1.%2.").arg(stage + 1).arg(b);
            // Only the first block of a stage may downsample, so stages 2 to 4 halve time and
            // frequency once each.
            const int stride = b == 0 ? stageStride : 1;
            Block block;
            block.first = loadConv(prefix + QStringLiteral("conv1"), out, channels, 3, stride);
            block.second = loadConv(prefix + QStringLiteral("conv2"), out, out, 3, 1);
            // A 1x1 projection is loaded only when the block changes stride or channel count.
            // Otherwise trunk adds the block's input unchanged, which needs identical shapes.
            block.hasShortcut = stride != 1 || channels != out;
            if (block.hasShortcut)
                block.shortcut = loadConv(prefix + QStringLiteral("shortcut"), out, channels, 1, stride);
            m_blocks.push_back(std::move(block));
            channels = out;
        }
    }
    // Fixed at 8 to match the three halvings that trunkFrames applies.
    m_timeReduction = 8;
    const int bands = s.featureDim / 8;
    // For example, 256 channels times 10 bands gives 2560 values per trunk frame.
    m_trunkWidth = channels * bands;
    // The statistics are stored channel-major (channel x frequency); ours are frequency x
    // channel, so the columns of the output layer are permuted once here.
    const std::vector<float> stored =
        bundle.tensor(QStringLiteral("resnet.seg_1.weight"), {i64(s.embeddingDim), i64(2 * m_trunkWidth)});
    m_outWeight.resize(stored.size());
    // Each half (means, then deviations) is permuted on its own: stored column c * bands + f moves
    // to f * channels + c. With 10 bands, channel 1 of band 0 moves from column 10 to column 1.
    for (int e = 0; e < s.embeddingDim; ++e)
        for (int half = 0; half < 2; ++half)
            for (int c = 0; c < channels; ++c)
                for (int f = 0; f < bands; ++f)
                    m_outWeight[std::size_t(e) * std::size_t(2 * m_trunkWidth) + std::size_t(half * m_trunkWidth + f * channels + c)] =
                        stored[std::size_t(e) * std::size_t(2 * m_trunkWidth) + std::size_t(half * m_trunkWidth + c * bands + f)];
    m_outBias = bundle.tensor(QStringLiteral("resnet.seg_1.bias"), {i64(s.embeddingDim)});
}

// A padded 3x3 convolution with stride 2 maps n frames to (n - 1) / 2 + 1. For example, 100 frames
// become 50, then 25, then 13.
int EmbeddingModel::trunkFrames(int inputFrames) const
{
    int frames = inputFrames;
    for (int i = 0; i < 3; ++i)
        frames = (frames - 1) / 2 + 1;
    return frames;
}

std::vector<float> EmbeddingModel::convolve(const Conv& c, const float* in, int time, int frequency, int& outTime,
                                            int& outFrequency)
{
    // A padding of half the kernel keeps the size at stride 1: one for 3x3 kernels, none for 1x1
    // shortcuts.
    const int pad = c.kernel / 2;
    // Example: 100 time steps, kernel 3, stride 2 give (100 + 2 - 3) / 2 + 1 = 50.
    outTime = (time + 2 * pad - c.kernel) / c.stride + 1;
    outFrequency = (frequency + 2 * pad - c.kernel) / c.stride + 1;
    const int k = c.kernel * c.kernel * c.in;
    std::vector<float> out(std::size_t(outTime) * std::size_t(outFrequency) * std::size_t(c.out));
    // Output rows (time steps) are gathered in chunks of about 4 MiB of columns.
    const int chunk = std::max(1, (1 << 20) / std::max(1, outFrequency * k));
    std::vector<float> columns(std::size_t(std::min(chunk, outTime)) * std::size_t(outFrequency) * std::size_t(k));
    const std::size_t inRow = std::size_t(frequency) * std::size_t(c.in);
    for (int t0 = 0; t0 < outTime; t0 += chunk) {
        const int rows = std::min(chunk, outTime - t0);
        float* dst = columns.data();
        for (int t = t0; t < t0 + rows; ++t)
            for (int f = 0; f < outFrequency; ++f)
                for (int dt = 0; dt < c.kernel; ++dt) {
                    const int st = t * c.stride + dt - pad;
                    for (int df = 0; df < c.kernel; ++df, dst += c.in) {
                        const int sf = f * c.stride + df - pad;
                        // Taps that fall outside the input are filled with zeros; this is the
                        // padding.
                        if (st < 0 || st >= time || sf < 0 || sf >= frequency)
                            std::fill_n(dst, c.in, 0.0f);
                        else
                            std::copy_n(in + std::size_t(st) * inRow + std::size_t(sf) * std::size_t(c.in), c.in, dst);
                    }
                }
        const int m = rows * outFrequency;
        float* target = out.data() + std::size_t(t0) * std::size_t(outFrequency) * std::size_t(c.out);
        // Both paths produce the m gathered positions times c.out outputs directly in out,
        // starting at time step t0. This keeps the result time-major with channels last and needs
        // no copy.
        if (BlockedGemm::available())
            BlockedGemm::multiply(columns.data(), m, k, c.weight.data(), c.out, k, target, c.out);
        else
            SpeakerMath::gemm(m, c.out, k, columns.data(), k, c.weight.data(), k, true, target, c.out, false);
        // The bias is added after the product, once per output position and channel.
        for (int r = 0; r < m; ++r) {
            float* row = target + std::size_t(r) * std::size_t(c.out);
            for (int o = 0; o < c.out; ++o)
                row[o] += c.bias[std::size_t(o)];
        }
    }
    return out;
}

std::vector<float> EmbeddingModel::trunk(const float* features, int frames) const
{
    // Time-major, frequency, then channel (one input channel).
    std::vector<float> x(features, features + std::size_t(frames) * std::size_t(m_shape.featureDim));
    int time = frames;
    int frequency = m_shape.featureDim;
    int t = 0, f = 0;
    x = convolve(m_stem, x.data(), time, frequency, t, f);
    SpeakerMath::relu(x.data(), x.size());
    time = t;
    frequency = f;
    for (const Block& block : m_blocks) {
        int t1 = 0, f1 = 0;
        std::vector<float> y = convolve(block.first, x.data(), time, frequency, t1, f1);
        SpeakerMath::relu(y.data(), y.size());
        int t2 = 0, f2 = 0;
        y = convolve(block.second, y.data(), t1, f1, t2, f2);
        if (block.hasShortcut) {
            int ts = 0, fs = 0;
            const std::vector<float> shortcut = convolve(block.shortcut, x.data(), time, frequency, ts, fs);
            // The shortcut uses the same stride and output channels as the block, and (n - 1) /
            // stride + 1 holds for both the padded 3x3 and the unpadded 1x1. So its shape equals
            // y's and the sum runs index by index.
            for (std::size_t i = 0; i < y.size(); ++i)
                y[i] += shortcut[i];
        } else {
            // Without a shortcut the stride is 1 and the channel count is unchanged, so x and y
            // have the same size.
            for (std::size_t i = 0; i < y.size(); ++i)
                y[i] += x[i];
        }
        SpeakerMath::relu(y.data(), y.size());
        x = std::move(y);
        time = t2;
        frequency = f2;
    }
    return x;
}

void EmbeddingModel::pool(const float* trunkFrames, const float* weights, int count, float* embedding) const
{
    // v1 starts at the epsilon, so all-zero weights divide by 1e-8 instead of zero. v2 sums the
    // squared weights for the bias correction below.
    double v1 = poolingEpsilon;
    double v2 = 0;
    for (int j = 0; j < count; ++j) {
        v1 += weights[j];
        v2 += double(weights[j]) * weights[j];
    }
    const int width = m_trunkWidth;
    std::vector<double> sum(std::size_t(width), 0.0);
    for (int j = 0; j < count; ++j) {
        // Frames with weight zero add nothing and are skipped, so masked-out frames cost no work.
        if (weights[j] == 0)
            continue;
        const float* row = trunkFrames + std::size_t(j) * std::size_t(width);
        for (int d = 0; d < width; ++d)
            sum[std::size_t(d)] += double(weights[j]) * row[d];
    }
    std::vector<double> mean(static_cast<std::size_t>(width));
    for (int d = 0; d < width; ++d)
        mean[std::size_t(d)] = sum[std::size_t(d)] / v1;
    std::vector<double> squares(std::size_t(width), 0.0);
    for (int j = 0; j < count; ++j) {
        if (weights[j] == 0)
            continue;
        const float* row = trunkFrames + std::size_t(j) * std::size_t(width);
        for (int d = 0; d < width; ++d) {
            const double diff = row[d] - mean[std::size_t(d)];
            squares[std::size_t(d)] += double(weights[j]) * diff * diff;
        }
    }
    std::vector<float> stats(std::size_t(2 * width));
    for (int d = 0; d < width; ++d) {
        stats[std::size_t(d)] = float(mean[std::size_t(d)]);
        // The variance is divided by v1 - v2 / v1, the unbiased weighted form. Two frames of
        // weight 1 give 2 - 2 / 2 = 1, the usual n - 1. The max keeps the square root's argument
        // non-negative.
        stats[std::size_t(width + d)] = float(std::sqrt(std::max(squares[std::size_t(d)] / (v1 - v2 / v1 + poolingEpsilon), 0.0)));
    }
    const int dim = m_shape.embeddingDim;
    // One row of 2 * width statistics times the output weights gives the embedding. The weights'
    // columns were permuted at load, so they match the frequency-then-channel order of the
    // statistics.
    SpeakerMath::gemm(1, dim, 2 * width, stats.data(), 2 * width, m_outWeight.data(), 2 * width, true, embedding, dim, false);
    for (int i = 0; i < dim; ++i)
        embedding[i] += m_outBias[std::size_t(i)];
}
