/*
 * Loads a Whisper checkpoint into 16-bit weight matrices and runs both halves of the network on
 * pool threads. `load` queues every matrix with `Loader` and converts them all in parallel at the
 * end. `encode` turns a mel window into encoder states, and `crossCache` projects those once per
 * window into per-layer cross-attention keys and values. `decode` then runs decoder steps,
 * appending each step's keys and values to a `SelfCache` and returning logits only for the
 * requested rows. Scratch lives in `EncoderBuffers` and `SelfCache::Buffers`, so repeated windows
 * and steps reuse storage.
 */
#include "WhisperInference/WhisperModel.h"

#include "WhisperInference/HalfKernels.h"
#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperError.h"

#include <QDir>

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Scores of `rows` queries against `length` keys of one head, softmaxed, times the values
// (the encoder's attention, all in 32-bit floats).
void attendHead(const float* q, int rows, const float* keys, const float* values, int length, int width, int headWidth,
                float* out, std::vector<float>& scores)
{
    scores.resize(std::size_t(rows) * std::size_t(length));
    const float scale = 1.0f / std::sqrt(float(headWidth));
    // Scores are q·kᵀ times 1/sqrt(headWidth); the leading dimension `width` steps over full rows,
    // so the pointers passed in select one head's columns inside full-width rows.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, length, headWidth, scale, q, width, keys, width, 0.0f,
                scores.data(), length);
    for (int i = 0; i < rows; ++i)
        TensorOps::softmax(scores.data() + std::size_t(i) * std::size_t(length), length);
    // The weighted values go into this head's columns of `out`, leaving other heads' columns as
    // they are.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, headWidth, length, 1.0f, scores.data(), length, values,
                width, 0.0f, out, width);
}

// [from, to) of `total` for part `index` of `parts`.
std::pair<int, int> share(int total, int index, int parts)
{
    // Splits as evenly as integer division allows, in 64 bits so total*index cannot overflow;
    // total 10 in 4 parts gives [0,2), [2,5), [5,7), [7,10), each part meeting the next and the
    // last ending at `total`.
    return {int(std::int64_t(total) * index / parts), int(std::int64_t(total) * (index + 1) / parts)};
}

// Reads the checkpoint: small tensors at once, weight matrices queued and then converted
// into their final 16-bit layout by all cores, each reading its own ranges of the file.
class Loader {
public:
    Loader(SafetensorsFile& file, const WhisperConfig& config)
        : m_file(file)
        , m_config(config)
    {
    }

    std::vector<float> tensor(const QString& name, std::vector<std::int64_t> shape) { return m_file.readFloats(name, shape); }

    // Allocates the target now but only queues jobs of up to four panels, each holding pointers to
    // the source tensor and to `into`; both must stay at their address until `run` fills them.
    void matrix(const QString& name, int out, int in, const std::vector<std::int64_t>& shape, HalfMatrix& into)
    {
        const SafetensorsFile::Tensor& source = m_file.floatTensor(name, shape);
        into = HalfMatrix(out, in);
        constexpr int panelsPerJob = 4;
        for (int p = 0; p < into.panelCount(); p += panelsPerJob)
            m_jobs.push_back({&source, &into, p, std::min(into.panelCount(), p + panelsPerJob)});
    }

    void linear(const QString& name, int out, int in, bool bias, HalfLinear& into)
    {
        matrix(name + QStringLiteral(".weight"), out, in, {out, in}, into.weight);
        if (bias)
            into.bias = tensor(name + QStringLiteral(".bias"), {out});
    }

    // A kernel-3 convolution stored as (out, in, 3), used as a product over in*3 columns.
    void convolution(const QString& name, int out, int in, HalfLinear& into)
    {
        // The (out, in, 3) weight flattens to in*3 columns, column c*3+k for channel c and tap k,
        // the order in which `encode` gathers its columns.
        matrix(name + QStringLiteral(".weight"), out, in * 3, {out, in, 3}, into.weight);
        into.bias = tensor(name + QStringLiteral(".bias"), {out});
    }

    LayerNormWeights norm(const QString& name)
    {
        return {tensor(name + QStringLiteral(".weight"), {m_config.dModel}), tensor(name + QStringLiteral(".bias"), {m_config.dModel})};
    }

    void attention(const QString& name, WhisperModel::Attention& into)
    {
        const int d = m_config.dModel;
        linear(name + QStringLiteral(".q_proj"), d, d, true, into.query);
        linear(name + QStringLiteral(".k_proj"), d, d, false, into.key);
        linear(name + QStringLiteral(".v_proj"), d, d, true, into.value);
        linear(name + QStringLiteral(".out_proj"), d, d, true, into.out);
    }

    // Fills every queued matrix; throws `InvalidWeights` when a range cannot be read.
    void run()
    {
        // Conversion uses every hardware thread, or one when the count is unknown.
        ThreadPool pool(int(std::max(1u, std::thread::hardware_concurrency())));
        std::mutex failureMutex;
        QString failure;
        pool.parallelFor(int(m_jobs.size()), [&](int index) {
            // thread_local buffers are reused by every job the same pool thread runs, so each
            // grows to its largest panel once.
            thread_local std::vector<float> raw;
            thread_local std::vector<std::uint16_t> half;
            const Job& job = m_jobs[std::size_t(index)];
            if (!fill(job, raw, half)) {
                std::lock_guard lock(failureMutex);
                // Only the first failing tensor is named in the message; the remaining jobs still
                // run before the throw.
                if (failure.isEmpty())
                    failure = job.source->name;
            }
        });
        if (!failure.isEmpty())
            throw WhisperError(WhisperError::Kind::InvalidWeights,
                               QStringLiteral("%1 is not a valid safetensors file: tensor %2 cannot be read").arg(m_file.path(), failure));
    }

private:
    struct Job {
        const SafetensorsFile::Tensor* source;
        HalfMatrix* target;
        int panelFrom;
        int panelTo;
    };

    bool fill(const Job& job, std::vector<float>& raw, std::vector<std::uint16_t>& half) const
    {
        const HalfMatrix& m = *job.target;
        const SafetensorsFile::DType dtype = job.source->dtype;
        // Panels are consecutive rows of the row-major stored matrix, so panel p starts
        // p*panelWidth*rowBytes bytes into the tensor.
        const std::int64_t rowBytes = std::int64_t(m.in()) * SafetensorsFile::dtypeSize(dtype);
        for (int p = job.panelFrom; p < job.panelTo; ++p) {
            // The last panel may be partial: for out = 2*panelWidth + 5 the third panel reads 5
            // rows.
            const int rows = std::min(HalfMatrix::panelWidth, m.out() - p * HalfMatrix::panelWidth);
            const std::size_t count = std::size_t(rows) * std::size_t(m.in());
            const std::int64_t bytes = std::int64_t(rows) * rowBytes;
            // `raw` serves as a byte buffer rounded up to whole floats; for F16 its bytes are
            // already the halves `setPanel` takes.
            raw.resize(std::size_t(bytes + 3) / 4);
            if (!m_file.readRange(*job.source, std::int64_t(p) * HalfMatrix::panelWidth * rowBytes, bytes, raw.data()))
                return false;
            const std::uint16_t* halves = reinterpret_cast<const std::uint16_t*>(raw.data());
            if (dtype != SafetensorsFile::DType::F16) {
                half.resize(count);
                if (dtype == SafetensorsFile::DType::F32) {
                    HalfKernels::toHalf(raw.data(), half.data(), count);
                } else {
                    // BF16: widen in place from the back, then narrow.
                    float* widened = raw.data();
                    raw.resize(count);
                    widened = raw.data();
                    halves = reinterpret_cast<const std::uint16_t*>(widened);
                    // Float i covers bytes 4i..4i+3, i.e. halves 2i and 2i+1, which for i > 0 lie
                    // past i and were already read, so going from the back loses nothing; a
                    // bfloat16 is the upper 16 bits of a float, hence the shift.
                    for (std::size_t i = count; i-- > 0;)
                        widened[i] = std::bit_cast<float>(std::uint32_t(halves[i]) << 16);
                    HalfKernels::toHalf(widened, half.data(), count);
                }
                halves = half.data();
            }
            job.target->setPanel(p, halves);
        }
        return true;
    }

    SafetensorsFile& m_file;
    const WhisperConfig& m_config;
    std::vector<Job> m_jobs;
};

} // namespace

std::shared_ptr<const WhisperModel> WhisperModel::load(const QString& folder)
{
    const QDir dir(folder);
    // The config comes first because its sizes fix every tensor shape checked below.
    const WhisperConfig config = WhisperConfig::fromFile(dir.filePath(QStringLiteral("config.json")));
    SafetensorsFile file(dir.filePath(QStringLiteral("model.safetensors")));
    Loader loader(file, config);
    const int d = config.dModel;

    std::shared_ptr<WhisperModel> model(new WhisperModel);
    model->m_config = config;
    loader.convolution(QStringLiteral("model.encoder.conv1"), d, config.numMelBins, model->m_conv1);
    loader.convolution(QStringLiteral("model.encoder.conv2"), d, d, model->m_conv2);
    model->m_encoderPositions = loader.tensor(QStringLiteral("model.encoder.embed_positions.weight"), {config.maxSourcePositions, d});
    // Sized first: the loader fills the layers in place.
    model->m_encoderLayers.resize(std::size_t(config.encoderLayers));
    for (int i = 0; i < config.encoderLayers; ++i) {
        const QString p = QStringLiteral("model.encoder.layers.%1.").arg(i);
        EncoderLayer& layer = model->m_encoderLayers[std::size_t(i)];
        layer.attentionNorm = loader.norm(p + QStringLiteral("self_attn_layer_norm"));
        loader.attention(p + QStringLiteral("self_attn"), layer.attention);
        layer.mlpNorm = loader.norm(p + QStringLiteral("final_layer_norm"));
        loader.linear(p + QStringLiteral("fc1"), config.encoderFfnDim, d, true, layer.fc1);
        loader.linear(p + QStringLiteral("fc2"), d, config.encoderFfnDim, true, layer.fc2);
    }
    model->m_encoderNorm = loader.norm(QStringLiteral("model.encoder.layer_norm"));

    // Without `proj_out.weight` the output projection is tied to the token embedding: that matrix
    // is loaded once, as `m_output.weight`, and `m_tokenEmbedding` is left as constructed.
    if (file.find(QStringLiteral("proj_out.weight"))) {
        // An untied output projection: keep the embedding apart.
        loader.matrix(QStringLiteral("model.decoder.embed_tokens.weight"), config.vocabSize, d, {config.vocabSize, d},
                      model->m_tokenEmbedding);
        loader.matrix(QStringLiteral("proj_out.weight"), config.vocabSize, d, {config.vocabSize, d}, model->m_output.weight);
    } else {
        loader.matrix(QStringLiteral("model.decoder.embed_tokens.weight"), config.vocabSize, d, {config.vocabSize, d},
                      model->m_output.weight);
    }
    model->m_decoderPositions = loader.tensor(QStringLiteral("model.decoder.embed_positions.weight"), {config.maxTargetPositions, d});
    // Sized before any layer is queued and not resized afterwards, since queued jobs point into
    // these elements.
    model->m_decoderLayers.resize(std::size_t(config.decoderLayers));
    for (int i = 0; i < config.decoderLayers; ++i) {
        const QString p = QStringLiteral("model.decoder.layers.%1.").arg(i);
        DecoderLayer& layer = model->m_decoderLayers[std::size_t(i)];
        layer.selfAttentionNorm = loader.norm(p + QStringLiteral("self_attn_layer_norm"));
        loader.attention(p + QStringLiteral("self_attn"), layer.selfAttention);
        layer.crossAttentionNorm = loader.norm(p + QStringLiteral("encoder_attn_layer_norm"));
        loader.attention(p + QStringLiteral("encoder_attn"), layer.crossAttention);
        layer.mlpNorm = loader.norm(p + QStringLiteral("final_layer_norm"));
        loader.linear(p + QStringLiteral("fc1"), config.decoderFfnDim, d, true, layer.fc1);
        loader.linear(p + QStringLiteral("fc2"), d, config.decoderFfnDim, true, layer.fc2);
    }
    model->m_decoderNorm = loader.norm(QStringLiteral("model.decoder.layer_norm"));
    // Only now are the queued matrices read and converted; a failure throws here, before any model
    // is returned.
    loader.run();
    return model;
}

std::size_t WhisperModel::weightBytes() const
{
    // Half matrices count through `bytes()`, biases, norms and position tables at four bytes per
    // float.
    std::size_t bytes = 0;
    auto floats = [&](const std::vector<float>& v) { bytes += v.size() * sizeof(float); };
    auto linear = [&](const HalfLinear& w) {
        bytes += w.weight.bytes();
        floats(w.bias);
    };
    auto norm = [&](const LayerNormWeights& w) {
        floats(w.gamma);
        floats(w.beta);
    };
    auto attention = [&](const Attention& a) {
        linear(a.query);
        linear(a.key);
        linear(a.value);
        linear(a.out);
    };
    linear(m_conv1);
    linear(m_conv2);
    floats(m_encoderPositions);
    floats(m_decoderPositions);
    bytes += m_tokenEmbedding.bytes();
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
    return bytes;
}

std::vector<float> WhisperModel::encode(std::span<const float> mel, ThreadPool& pool) const
{
    // A full window: twice the encoder's position count in mel frames, since the second
    // convolution halves the frame count.
    return encode(mel, 2 * m_config.maxSourcePositions, pool);
}

std::vector<float> WhisperModel::encode(std::span<const float> mel, int frames, ThreadPool& pool) const
{
    EncoderBuffers buffers;
    encode(mel, frames, pool, buffers);
    return std::move(buffers.normed);
}

std::span<const float> WhisperModel::encode(std::span<const float> mel, int frames, ThreadPool& pool, EncoderBuffers& b) const
{
    const int bins = m_config.numMelBins;
    // Two frames give one encoder position, e.g. 3000 frames give 1500 positions; an odd count or
    // more than twice `maxSourcePositions` is rejected.
    const int n = frames / 2;
    const int d = m_config.dModel;
    if (frames < 2 || frames % 2 != 0 || n > m_config.maxSourcePositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions,
                           QStringLiteral("The encoder takes an even number of frames up to %1").arg(2 * m_config.maxSourcePositions));
    // `mel` is bin-major: bin c's frames are contiguous, read as mel[c*frames + t].
    if (mel.size() != std::size_t(bins) * std::size_t(frames))
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The encoder needs %1 x %2 mel values").arg(bins).arg(frames));

    // Buffers keep their storage between windows: resizing to a size they had touches nothing.
    auto sized = [](std::vector<float>& v, std::size_t size) -> float* {
        v.resize(size);
        return v.data();
    };
    const std::size_t rowsByD = std::size_t(n) * std::size_t(d);
    TensorOps::configureBlas(); // the attention products run on our threads, one BLAS thread each

    // The buffers are shared out by stage to keep the peak small: the convolutions' gathered
    // columns live in `wide`, the first convolution's output in `q` (two rows per position),
    // and the projections in `k`, which is dead once a layer's attention is done.
    const std::size_t ffnRows = std::size_t(n) * std::size_t(m_config.encoderFfnDim);
    // `wide` must hold the largest of its three uses: conv1's frames*bins*3 columns, conv2's n*d*3
    // columns and the feed-forward's n*encoderFfnDim hidden values.
    float* wide = sized(b.wide, std::max({std::size_t(frames) * std::size_t(bins) * 3, rowsByD * 3, ffnRows}));
    float* q = sized(b.q, std::size_t(frames) * std::size_t(d));
    float* k = sized(b.k, rowsByD);
    float* v = sized(b.v, rowsByD);
    float* x = sized(b.x, rowsByD);
    float* normed = sized(b.normed, rowsByD);
    float* attended = sized(b.attended, rowsByD);
    float* projected = k;

    // conv1 (kernel 3, padding 1) as a product over gathered (bin, tap) columns.
    float* columns = wide;
    // Each pool thread gathers a contiguous share of frames; the row of frame t holds
    // mel[c][t+k-1] at c*3+k, zero where t+k-1 falls outside the window, which is the padding of
    // 1.
    pool.parallelFor(pool.threadCount(), [&](int p) {
        for (int t = frames * p / pool.threadCount(); t < frames * (p + 1) / pool.threadCount(); ++t) {
            float* row = columns + std::size_t(t) * std::size_t(bins) * 3;
            for (int c = 0; c < bins; ++c)
                for (int k = 0; k < 3; ++k) {
                    const int source = t + k - 1;
                    row[c * 3 + k] = source >= 0 && source < frames ? mel[std::size_t(c) * frames + std::size_t(source)] : 0.0f;
                }
        }
    });
    float* hidden = q;
    TensorOps::linear(columns, frames, m_conv1, hidden, pool);
    TensorOps::gelu(hidden, std::size_t(frames) * std::size_t(d), pool);

    // conv2 (kernel 3, stride 2, padding 1).
    pool.parallelFor(pool.threadCount(), [&](int p) {
        // Position t reads frames 2t-1, 2t and 2t+1; only t=0, k=0 falls before the start and 2t+1
        // is at most frames-1, so `std::max(source, 0)` just keeps the pointer inside `hidden` for
        // that one zeroed tap.
        for (int t = n * p / pool.threadCount(); t < n * (p + 1) / pool.threadCount(); ++t) {
            float* row = columns + std::size_t(t) * std::size_t(d) * 3;
            for (int k = 0; k < 3; ++k) {
                const int source = 2 * t + k - 1;
                const float* in = hidden + std::size_t(std::max(source, 0)) * std::size_t(d);
                const bool inside = source >= 0 && source < frames;
                for (int c = 0; c < d; ++c)
                    row[c * 3 + k] = inside ? in[c] : 0.0f;
            }
        }
    });
    TensorOps::linear(columns, n, m_conv2, x, pool);
    TensorOps::gelu(x, rowsByD, pool);
    TensorOps::add(x, m_encoderPositions.data(), rowsByD, pool); // the first n positions

    // Each layer is pre-norm: attention and feed-forward read a normalised copy and add their
    // projection back into the residual `x`.
    for (const EncoderLayer& layer : m_encoderLayers) {
        TensorOps::layerNorm(x, n, d, layer.attentionNorm, normed, pool);
        TensorOps::linear(normed, n, layer.attention.query, q, pool);
        TensorOps::linear(normed, n, layer.attention.key, k, pool);
        TensorOps::linear(normed, n, layer.attention.value, v, pool);
        const int heads = m_config.encoderHeads;
        const int headWidth = d / heads;
        constexpr int blockRows = 128;
        // Tasks are one head by up to 128 query rows: n 1500 gives 12 blocks, the last of 92 rows,
        // so heads*12 tasks.
        const int blocks = (n + blockRows - 1) / blockRows;
        pool.parallelFor(heads * blocks, [&](int task) {
            thread_local std::vector<float> scores;
            const int h = task / blocks;
            const int r0 = (task % blocks) * blockRows;
            const int rows = std::min(blockRows, n - r0);
            // `offset` picks the block's first row and the head's columns; the head's keys and
            // values start at its columns of row 0 and cover all n positions.
            const std::size_t offset = std::size_t(r0) * std::size_t(d) + std::size_t(h) * std::size_t(headWidth);
            attendHead(q + offset, rows, k + std::size_t(h) * std::size_t(headWidth), v + std::size_t(h) * std::size_t(headWidth), n,
                       d, headWidth, attended + offset, scores);
        });
        // `projected` aliases `k`, which nothing reads after this layer's attention, so
        // overwriting it is harmless.
        TensorOps::linear(attended, n, layer.attention.out, projected, pool);
        TensorOps::add(x, projected, rowsByD, pool);

        TensorOps::layerNorm(x, n, d, layer.mlpNorm, normed, pool);
        TensorOps::linear(normed, n, layer.fc1, wide, pool);
        TensorOps::gelu(wide, ffnRows, pool);
        TensorOps::linear(wide, n, layer.fc2, projected, pool);
        TensorOps::add(x, projected, rowsByD, pool);
    }
    TensorOps::layerNorm(x, n, d, m_encoderNorm, normed, pool);
    return {normed, rowsByD};
}

WhisperModel::CrossCache WhisperModel::crossCache(std::span<const float> encoded, ThreadPool& pool) const
{
    CrossCache cache;
    std::vector<float> scratch;
    crossCache(encoded, pool, cache, scratch);
    return cache;
}

void WhisperModel::crossCache(std::span<const float> encoded, ThreadPool& pool, CrossCache& cache, std::vector<float>& scratch) const
{
    const int d = m_config.dModel;
    const int n = int(encoded.size() / std::size_t(d));
    const int heads = m_config.decoderHeads;
    const int headWidth = d / heads;
    // Storage is rebuilt only when too small for n or made for another layer count, and then sized
    // for `maxSourcePositions`, so later windows of any allowed length reuse it.
    if (cache.capacity < n || cache.keys.size() != m_decoderLayers.size()) {
        cache.capacity = m_config.maxSourcePositions;
        cache.keys.clear();
        cache.values.clear();
        for (std::size_t l = 0; l < m_decoderLayers.size(); ++l) {
            cache.keys.emplace_back(new std::uint16_t[std::size_t(cache.capacity) * std::size_t(d)]);
            cache.values.emplace_back(new std::uint16_t[std::size_t(cache.capacity) * std::size_t(d)]);
        }
    }
    // Each head's block below holds n rows of headWidth, so the head stride follows this window's
    // n; `decode` reads with stride length*headWidth, which is why `length` must be set here.
    cache.length = n;
    scratch.resize(encoded.size());
    constexpr int chunks = 4;
    for (std::size_t l = 0; l < m_decoderLayers.size(); ++l) {
        const Attention& a = m_decoderLayers[l].crossAttention;
        for (const auto& pair : {std::pair{&a.key, cache.keys[l].get()}, std::pair{&a.value, cache.values[l].get()}}) {
            // Plain names rather than a structured binding: clang 14 cannot capture those in the lambda below.
            const auto* weights = pair.first;
            std::uint16_t* target = pair.second;
            // The full-width projection lands in `scratch` as 32-bit floats before being split by
            // head.
            TensorOps::linear(encoded.data(), n, *weights, scratch.data(), pool);
            // Rows of positions to rows of heads, narrowed to 16 bits.
            pool.parallelFor(heads * chunks, [&](int task) {
                const int h = task / chunks;
                const auto [from, to] = share(n, task % chunks, chunks);
                std::uint16_t* head = target + std::size_t(h) * std::size_t(n) * std::size_t(headWidth);
                for (int position = from; position < to; ++position)
                    HalfKernels::toHalf(scratch.data() + std::size_t(position) * std::size_t(d) + std::size_t(h) * std::size_t(headWidth),
                                        head + std::size_t(position) * std::size_t(headWidth), std::size_t(headWidth));
            });
        }
    }
}

WhisperModel::SelfCache WhisperModel::emptySelfCache() const
{
    // Each layer gets uninitialised key and value storage for `maxTargetPositions` positions of
    // width d, laid out head-major with maxTargetPositions*headWidth per head; `decode` writes a
    // position before any attention reads it.
    SelfCache cache;
    const std::size_t size = std::size_t(m_config.maxTargetPositions) * std::size_t(m_config.dModel);
    for (int i = 0; i < m_config.decoderLayers; ++i) {
        cache.keys.emplace_back(new std::uint16_t[size]);
        cache.values.emplace_back(new std::uint16_t[size]);
    }
    return cache;
}

std::vector<float> WhisperModel::decode(std::span<const int> tokens, SelfCache& cache, const CrossCache& cross,
                                        std::span<const int> logitRows, ThreadPool& pool) const
{
    const int d = m_config.dModel;
    const int rows = int(tokens.size());
    const int past = cache.length;
    // The step's tokens follow the `past` cached ones and all must fit the target context; an
    // empty step is rejected.
    if (rows == 0 || past + rows > m_config.maxTargetPositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions,
                           QStringLiteral("The decoder context holds %1 tokens").arg(m_config.maxTargetPositions));
    for (int token : tokens)
        if (token < 0 || token >= m_config.vocabSize)
            throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("Token %1 is outside the vocabulary").arg(token));
    // `logitRows` index this step's tokens, not absolute positions: a five-token prompt with {4}
    // returns one vocabulary row, for the last token.
    for (int index : logitRows)
        if (index < 0 || index >= rows)
            throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("Logit row %1 is not among the tokens").arg(index));
    // A cache without storage for each decoder layer is given fresh storage.
    if (cache.keys.size() != m_decoderLayers.size())
        cache = emptySelfCache();

    const int threads = pool.threadCount();
    const int heads = m_config.decoderHeads;
    const int headWidth = d / heads;
    const int ffn = m_config.decoderFfnDim;
    const int vocab = m_config.vocabSize;
    const int outputs = int(logitRows.size());
    const std::size_t headStride = std::size_t(m_config.maxTargetPositions) * std::size_t(headWidth);
    const float scale = 1.0f / std::sqrt(float(headWidth));

    // A few rows are normalised by every thread into its own buffer, which saves a
    // barrier; more are shared out.
    constexpr int ownNormRows = 4;
    // For up to four rows every thread normalises all rows into its own part of `normed`, which
    // needs no barrier; above that each thread normalises its share and waits for the rest.
    const bool ownNorm = rows <= ownNormRows;
    const bool ownFinalNorm = outputs <= ownNormRows;
    const std::size_t rowsByD = std::size_t(rows) * std::size_t(d);
    SelfCache::Buffers& b = cache.buffers;
    b.x.resize(rowsByD);
    b.normed.resize(ownNorm ? rowsByD * std::size_t(threads) : rowsByD);
    b.q.resize(rowsByD);
    b.k.resize(rowsByD);
    b.v.resize(rowsByD);
    b.attended.resize(rowsByD);
    b.projected.resize(rowsByD);
    b.wide.resize(std::size_t(rows) * std::size_t(ffn));
    b.finalNormed.resize(std::size_t(std::max(outputs, 1)) * std::size_t(d) * std::size_t(ownFinalNorm ? threads : 1));
    // One score row per thread, long enough for self-attention over every target position or
    // cross-attention over every encoded position.
    const int scoreLength = std::max(m_config.maxTargetPositions, cross.length);
    b.scores.resize(std::size_t(scoreLength) * std::size_t(threads));
    std::vector<float> logits(std::size_t(outputs) * std::size_t(vocab));

    const HalfMatrix& embedding = tokenEmbedding();
    // Positions continue from `past`, so each new token gets the position after the last cached
    // one.
    const float embedScale = m_config.scaleEmbedding ? std::sqrt(float(d)) : 1.0f;
    for (int i = 0; i < rows; ++i) {
        float* row = b.x.data() + std::size_t(i) * std::size_t(d);
        embedding.row(tokens[std::size_t(i)], row);
        const float* p = m_decoderPositions.data() + std::size_t(past + i) * std::size_t(d);
        for (int c = 0; c < d; ++c)
            row[c] = row[c] * embedScale + p[c];
    }

    // One job for the whole step: the threads take chunks of every stage as they come and
    // meet at a barrier where a stage needs what others computed. A counter per stage hands
    // out its chunks; every thread passes the stages in the same order.
    constexpr int chunksPerThread = 4;
    // Every thread takes the counters in the same order, so stage s is the same work everywhere:
    // per layer the QKV product, self-attention, its output, the cross query, cross-attention, its
    // output, fc1 and fc2, then the logits.
    const std::size_t stages = m_decoderLayers.size() * 8 + 1; // eight per layer and the output
    std::unique_ptr<std::atomic<int>[]> nextChunk(new std::atomic<int>[stages]);
    for (std::size_t i = 0; i < stages; ++i)
        nextChunk[i].store(0, std::memory_order_relaxed);

    pool.runOnEach([&](int t) {
        std::size_t stage = 0;
        auto normalise = [&](const LayerNormWeights& w) -> const float* {
            if (ownNorm) {
                float* mine = b.normed.data() + rowsByD * std::size_t(t);
                TensorOps::layerNorm(b.x.data(), rows, d, w, mine);
                return mine;
            }
            const auto [from, to] = share(rows, t, threads);
            TensorOps::layerNorm(b.x.data() + std::size_t(from) * std::size_t(d), to - from, d, w,
                                 b.normed.data() + std::size_t(from) * std::size_t(d));
            pool.barrier();
            return b.normed.data();
        };
        // The outputs of one or more products with the same input, in chunks of panels
        // that threads take as they come, so a thread the system has paused holds up
        // little; `then(index, from, to)` runs on the columns just computed, bias added.
        struct Product {
            const HalfLinear* w;
            float* y;
        };
        auto multiply = [&](const float* input, int count, std::initializer_list<Product> products, auto&& then) {
            // A thread that gets no chunk still advances `stage`, keeping its counter index in
            // step with the others.
            std::atomic<int>& taken = nextChunk[std::size_t(stage++)];
            int total = 0;
            for (const Product& p : products)
                total += p.w->weight.panelCount();
            // Chunks range over the panels of all products laid end to end: three products of P
            // panels give 3P, and chunk [P-2, P+3) computes the last two panels of the first and
            // the first three of the second.
            const int chunks = std::min(total, threads * chunksPerThread);
            for (int chunk; (chunk = taken.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
                const auto [from, to] = share(total, chunk, chunks);
                int base = 0;
                int index = 0;
                for (const Product& p : products) {
                    const int panels = p.w->weight.panelCount();
                    const int a = std::max(from - base, 0);
                    const int z = std::min(to - base, panels);
                    if (a < z) {
                        HalfKernels::multiply(input, count, p.w->in(), p.w->weight, a, z, p.y, p.w->out());
                        const int c0 = a * HalfMatrix::panelWidth;
                        // The last panel may reach past `out`, so the columns given to `then` are
                        // clipped to it.
                        const int c1 = std::min(p.w->out(), z * HalfMatrix::panelWidth);
                        if (!p.w->bias.empty())
                            for (int r = 0; r < count; ++r)
                                TensorOps::add(p.y + std::size_t(r) * std::size_t(p.w->out()) + c0, p.w->bias.data() + c0,
                                               std::size_t(c1 - c0));
                        then(index, c0, c1);
                    }
                    base += panels;
                    ++index;
                }
            }
        };
        // Each chunk owns its columns, so threads add their parts of the projection into `x`
        // without overlapping.
        auto addToResidual = [&](int, int c0, int c1) {
            for (int r = 0; r < rows; ++r)
                TensorOps::add(b.x.data() + std::size_t(r) * std::size_t(d) + c0, b.projected.data() + std::size_t(r) * std::size_t(d) + c0,
                               std::size_t(c1 - c0));
        };
        auto attend = [&](const std::uint16_t* keys, const std::uint16_t* values, std::size_t stride, int length, bool causal) {
            float* scores = b.scores.data() + std::size_t(scoreLength) * std::size_t(t);
            std::atomic<int>& taken = nextChunk[std::size_t(stage++)];
            for (int task; (task = taken.fetch_add(1, std::memory_order_relaxed)) < rows * heads;) {
                const int r = task / heads;
                const int h = task % heads;
                // Row r of this step sits at position past+r, so causally it attends to past+r+1
                // keys, its own included.
                const int count = causal ? past + r + 1 : length;
                const std::size_t column = std::size_t(r) * std::size_t(d) + std::size_t(h) * std::size_t(headWidth);
                HalfKernels::scores(b.q.data() + column, keys + std::size_t(h) * stride, count, headWidth, scale, scores);
                TensorOps::softmax(scores, count);
                HalfKernels::weightedSum(scores, values + std::size_t(h) * stride, count, headWidth, b.attended.data() + column);
            }
        };

        for (std::size_t l = 0; l < m_decoderLayers.size(); ++l) {
            const DecoderLayer& layer = m_decoderLayers[l];
            std::uint16_t* keys = cache.keys[l].get();
            std::uint16_t* values = cache.values[l].get();

            const float* normed = normalise(layer.selfAttentionNorm);
            multiply(normed, rows, {{&layer.selfAttention.query, b.q.data()}, {&layer.selfAttention.key, b.k.data()},
                                    {&layer.selfAttention.value, b.v.data()}},
                     [&](int index, int c0, int c1) {
                         // Queries stay in `b.q`; only keys and values are narrowed into the
                         // cache, at positions past+r.
                         if (index == 0)
                             return;
                         // New keys and values go straight into the cache, head by head.
                         const float* source = index == 1 ? b.k.data() : b.v.data();
                         std::uint16_t* target = index == 1 ? keys : values;
                         for (int r = 0; r < rows; ++r)
                             for (int c = c0; c < c1;) {
                                 const int h = c / headWidth;
                                 const int end = std::min(c1, (h + 1) * headWidth);
                                 HalfKernels::toHalf(source + std::size_t(r) * std::size_t(d) + std::size_t(c),
                                                     target + std::size_t(h) * headStride + std::size_t(past + r) * std::size_t(headWidth)
                                                         + std::size_t(c - h * headWidth),
                                                     std::size_t(end - c));
                                 c = end;
                             }
                     });
            // Attention needs complete query rows and every new key and value, which other threads
            // may still be writing.
            pool.barrier();
            attend(keys, values, headStride, 0, true);
            // The output product reads whole attended rows, so every head must be finished.
            pool.barrier();
            multiply(b.attended.data(), rows, {{&layer.selfAttention.out, b.projected.data()}}, addToResidual);
            // The next norm reads `x`, which the output product has just updated column by column
            // across threads.
            pool.barrier();

            normed = normalise(layer.crossAttentionNorm);
            multiply(normed, rows, {{&layer.crossAttention.query, b.q.data()}}, [](int, int, int) {});
            pool.barrier();
            // Cross keys and values use this window's per-head stride, as `crossCache` laid them
            // out, and every row sees all of them.
            attend(cross.keys[l].get(), cross.values[l].get(), std::size_t(cross.length) * std::size_t(headWidth), cross.length, false);
            pool.barrier();
            multiply(b.attended.data(), rows, {{&layer.crossAttention.out, b.projected.data()}}, addToResidual);
            pool.barrier();

            normed = normalise(layer.mlpNorm);
            // GELU runs on each chunk's columns once their bias is added, so fc1 needs no separate
            // activation pass.
            multiply(normed, rows, {{&layer.fc1, b.wide.data()}}, [&](int, int c0, int c1) {
                for (int r = 0; r < rows; ++r)
                    TensorOps::gelu(b.wide.data() + std::size_t(r) * std::size_t(ffn) + c0, std::size_t(c1 - c0));
            });
            pool.barrier();
            multiply(b.wide.data(), rows, {{&layer.fc2, b.projected.data()}}, addToResidual);
            pool.barrier();
        }

        // The final norm of the rows whose logits are wanted, then the output projection.
        const float* finalRows = b.finalNormed.data();
        // Only the rows in `logitRows` are normalised; with at most four, each thread does all of
        // them into its own buffer.
        if (ownFinalNorm) {
            float* mine = b.finalNormed.data() + std::size_t(outputs) * std::size_t(d) * std::size_t(t);
            for (int r = 0; r < outputs; ++r)
                TensorOps::layerNorm(b.x.data() + std::size_t(logitRows[std::size_t(r)]) * std::size_t(d), 1, d, m_decoderNorm,
                                     mine + std::size_t(r) * std::size_t(d));
            finalRows = mine;
        } else {
            const auto [from, to] = share(outputs, t, threads);
            for (int r = from; r < to; ++r)
                TensorOps::layerNorm(b.x.data() + std::size_t(logitRows[std::size_t(r)]) * std::size_t(d), 1, d, m_decoderNorm,
                                     b.finalNormed.data() + std::size_t(r) * std::size_t(d));
            pool.barrier();
        }
        // With no rows requested the logits product is skipped on every thread alike, and the
        // returned vector is empty.
        if (outputs > 0)
            multiply(finalRows, outputs, {{&m_output, logits.data()}}, [](int, int, int) {});
    });
    // The cache grows by this step's rows, so the next call continues at the following position.
    cache.length = past + rows;
    return logits;
}
