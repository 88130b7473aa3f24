/*
 * Runs the segmentation network on the CPU. The constructor reads and checks the bundle's config
 * and tensors. It precomputes each convolution's output length, the frame step and receptive
 * field, per-filter tap sums, summed LSTM biases and the powerset class masks; nothing changes
 * afterwards. forwardSpan computes the filter bank once over a whole span as one matrix product
 * and passes each window's stretch to frontEnd. It then runs the bidirectional LSTM layers, the
 * linear layers and a per-frame log-softmax. activities turns one window's log-probabilities into
 * 0/1 speaker activity.
 */
#include "SpeakerDiarization/SegmentationModel.h"

#include "SpeakerDiarization/SpeakerMath.h"
#include "SpeakerDiarization/SpeakerModelBundle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// Computes out = in × weightᵀ for all rows in one product, with weight stored outWidth × inWidth,
// then adds the bias to every row. out must hold rows × outWidth values.
void linearRows(const float* in, int rows, int inWidth, const std::vector<float>& weight, const std::vector<float>& bias,
                int outWidth, float* out)
{
    SpeakerMath::gemm(rows, outWidth, inWidth, in, inWidth, weight.data(), inWidth, true, out, outWidth, false);
    for (int r = 0; r < rows; ++r)
        for (int o = 0; o < outWidth; ++o)
            out[std::size_t(r) * std::size_t(outWidth) + std::size_t(o)] += bias[std::size_t(o)];
}

} // namespace

// Each integer must fall in its given range. The sample rate must be exactly 16000, linear_layers
// may be 0, and max_speakers_per_frame is capped by num_speakers, so speakers must be read first.
SegmentationModel::Shape SegmentationModel::shapeFrom(const SpeakerModelBundle& bundle)
{
    bundle.requireString(QStringLiteral("model_type"), QStringLiteral("pyannote-segmentation-3"));
    Shape s;
    s.sampleRate = bundle.requireInt(QStringLiteral("sample_rate"), 16000, 16000);
    s.windowSamples = bundle.requireInt(QStringLiteral("window_samples"), 16000, 16000 * 60);
    s.sincFilters = bundle.requireInt(QStringLiteral("sincnet_filters"), 1, 1024);
    s.sincKernel = bundle.requireInt(QStringLiteral("sincnet_kernel_size"), 1, 4096);
    s.sincStride = bundle.requireInt(QStringLiteral("sincnet_stride"), 1, 1024);
    s.convChannels = bundle.requireInt(QStringLiteral("conv_channels"), 1, 1024);
    s.convKernel = bundle.requireInt(QStringLiteral("conv_kernel_size"), 1, 64);
    s.poolSize = bundle.requireInt(QStringLiteral("pool_size"), 1, 16);
    s.lstmHidden = bundle.requireInt(QStringLiteral("lstm_hidden_size"), 1, 2048);
    s.lstmLayers = bundle.requireInt(QStringLiteral("lstm_layers"), 1, 16);
    s.linearHidden = bundle.requireInt(QStringLiteral("linear_hidden_size"), 1, 4096);
    s.linearLayers = bundle.requireInt(QStringLiteral("linear_layers"), 0, 16);
    s.speakers = bundle.requireInt(QStringLiteral("num_speakers"), 1, 8);
    s.maxSpeakersPerFrame = bundle.requireInt(QStringLiteral("max_speakers_per_frame"), 1, s.speakers);
    return s;
}

SegmentationModel::SegmentationModel(SpeakerModelBundle& bundle)
    : m_shape(shapeFrom(bundle))
{
    const Shape& s = m_shape;
    // Stage lengths: the sinc convolution, then two plain ones, each pooled.
    int length = (s.windowSamples - s.sincKernel) / s.sincStride + 1;
    if (length <= 0)
        bundle.failConfig(QStringLiteral("the window is shorter than the filter bank"));
    m_stageLengths.push_back(length);
    length /= s.poolSize;
    for (int i = 0; i < 2; ++i) {
        length = length - s.convKernel + 1;
        if (length <= 0)
            bundle.failConfig(QStringLiteral("the window is too short for the convolutions"));
        m_stageLengths.push_back(length);
        length /= s.poolSize;
    }
    m_frames = length;
    if (m_frames <= 0)
        bundle.failConfig(QStringLiteral("the window is too short for the convolutions"));
    // Each pooling multiplies the step by poolSize, giving 10 × 3 × 3 × 3 = 270 samples by
    // default. The receptive-field sum gives 251 + 20 + 120 + 60 + 360 + 180 = 991 samples.
    m_frameStep = s.sincStride * s.poolSize * s.poolSize * s.poolSize;
    // Receptive field of one output frame, in samples.
    m_receptiveField = s.sincKernel + (s.poolSize - 1) * s.sincStride + (s.convKernel - 1) * s.sincStride * s.poolSize
        + (s.poolSize - 1) * s.sincStride * s.poolSize + (s.convKernel - 1) * s.sincStride * s.poolSize * s.poolSize
        + (s.poolSize - 1) * s.sincStride * s.poolSize * s.poolSize;

    const auto i64 = [](int v) { return std::int64_t(v); };
    const std::vector<float> waveGamma = bundle.tensor(QStringLiteral("sincnet.wav_norm.weight"), {1});
    const std::vector<float> waveBeta = bundle.tensor(QStringLiteral("sincnet.wav_norm.bias"), {1});
    m_waveNormGamma = waveGamma[0];
    m_waveNormBeta = waveBeta[0];
    // Conv 0 is the filter bank: one input channel, stride sincStride, and its bias left empty.
    // Convs 1 and 2 have stride 1 and a bias.
    for (int i = 0; i < 3; ++i) {
        Conv c;
        c.out = i == 0 ? s.sincFilters : s.convChannels;
        c.in = i == 0 ? 1 : (i == 1 ? s.sincFilters : s.convChannels);
        c.kernel = i == 0 ? s.sincKernel : s.convKernel;
        c.stride = i == 0 ? s.sincStride : 1;
        const QString prefix = QStringLiteral("sincnet.conv.%1.").arg(i);
        c.weight = bundle.tensor(prefix + QStringLiteral("weight"), {i64(c.out), i64(c.in), i64(c.kernel)});
        if (i > 0)
            c.bias = bundle.tensor(prefix + QStringLiteral("bias"), {i64(c.out)});
        const QString norm = QStringLiteral("sincnet.norm.%1.").arg(i);
        c.normGamma = bundle.tensor(norm + QStringLiteral("weight"), {i64(c.out)});
        c.normBeta = bundle.tensor(norm + QStringLiteral("bias"), {i64(c.out)});
        m_convs.push_back(std::move(c));
    }
    // A filter's tap sum is its response to a constant input of 1. This lets frontEnd apply the
    // normalisation shift after the bank as shift × sum.
    for (int o = 0; o < m_convs[0].out; ++o) {
        double sum = 0;
        for (int j = 0; j < s.sincKernel; ++j)
            sum += m_convs[0].weight[std::size_t(o) * std::size_t(s.sincKernel) + std::size_t(j)];
        m_filterSums.push_back(float(sum));
    }
    // Tensors are stored per layer as forward then reverse, which matches the layer * 2 +
    // direction index used by lstmLayer.
    const int h = s.lstmHidden;
    for (int layer = 0; layer < s.lstmLayers; ++layer) {
        const int in = layer == 0 ? s.convChannels : 2 * h;
        for (int direction = 0; direction < 2; ++direction) {
            const QString suffix = QStringLiteral("_l%1%2").arg(layer).arg(direction ? QStringLiteral("_reverse") : QString());
            LstmDirection d;
            d.inputWeight = bundle.tensor(QStringLiteral("lstm.weight_ih") + suffix, {i64(4 * h), i64(in)});
            d.recurrentWeight = bundle.tensor(QStringLiteral("lstm.weight_hh") + suffix, {i64(4 * h), i64(h)});
            d.bias = bundle.tensor(QStringLiteral("lstm.bias_ih") + suffix, {i64(4 * h)});
            const std::vector<float> other = bundle.tensor(QStringLiteral("lstm.bias_hh") + suffix, {i64(4 * h)});
            // The two biases are always added together, so they are summed once here and enter
            // through the input product.
            for (std::size_t j = 0; j < d.bias.size(); ++j)
                d.bias[j] += other[j];
            m_lstm.push_back(std::move(d));
        }
    }
    // With linear_layers 0, the classifier reads the 2h-wide LSTM output directly.
    int width = 2 * h;
    for (int i = 0; i < s.linearLayers; ++i) {
        Linear l;
        l.in = width;
        l.out = s.linearHidden;
        l.weight = bundle.tensor(QStringLiteral("linear.%1.weight").arg(i), {i64(l.out), i64(l.in)});
        l.bias = bundle.tensor(QStringLiteral("linear.%1.bias").arg(i), {i64(l.out)});
        width = l.out;
        m_linears.push_back(std::move(l));
    }
    // Powerset classes: every set of up to maxSpeakersPerFrame speakers, by size, then in
    // lexicographic order of members.
    for (int size = 0; size <= s.maxSpeakersPerFrame; ++size) {
        std::vector<int> members(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i)
            members[size_t(i)] = i;
        // Each pass records the current combination as a mask, then moves the rightmost member
        // still below speakers − size + i up by one and resets the members after it to consecutive
        // values. When no member can move, that size is done. Size 0 yields only mask 0. Three
        // speakers with at most 2 per frame give masks 0, 1, 2, 4, 3, 5, 6.
        while (true) {
            unsigned mask = 0;
            for (int m : members)
                mask |= 1u << m;
            m_powerset.push_back(mask);
            int i = size - 1;
            while (i >= 0 && members[size_t(i)] == s.speakers - size + i)
                --i;
            if (i < 0)
                break;
            ++members[size_t(i)];
            for (int j = i + 1; j < size; ++j)
                members[size_t(j)] = members[size_t(j - 1)] + 1;
        }
    }
    Linear classifier;
    classifier.in = width;
    // classes() is the powerset size, so the classifier can only be read after the loop above. It
    // is appended last, and forwardSpan treats the final linear as the output layer.
    classifier.out = classes();
    classifier.weight = bundle.tensor(QStringLiteral("classifier.weight"), {i64(classifier.out), i64(classifier.in)});
    classifier.bias = bundle.tensor(QStringLiteral("classifier.bias"), {i64(classifier.out)});
    m_linears.push_back(std::move(classifier));
}

void SegmentationModel::frontEnd(const float* bank, std::size_t stride, std::size_t column, const float* window,
                                 float* features) const
{
    const Shape& s = m_shape;
    const int n = s.windowSamples;
    // Statistics come from this window's own samples, in double precision, so each window in a
    // span is normalised as if it ran alone.
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += window[i];
    const double mean = sum / n;
    double squares = 0;
    for (int i = 0; i < n; ++i)
        squares += (window[i] - mean) * (window[i] - mean);
    // The waveform norm, y = x * scale + shift, moved behind the (linear) filter bank.
    const float scale = float(m_waveNormGamma / std::sqrt(squares / n + 1e-5));
    const float shift = float(m_waveNormBeta - mean * scale);

    const Conv& bankConv = m_convs[0];
    const int firstLength = m_stageLengths[0];
    std::vector<float> conv(std::size_t(bankConv.out) * std::size_t(firstLength));
    for (int o = 0; o < bankConv.out; ++o) {
        const float* src = bank + std::size_t(o) * stride + column;
        float* dst = conv.data() + std::size_t(o) * std::size_t(firstLength);
        // The bank is linear and has no bias, so bank(x × scale + shift) = scale × bank(x) + shift
        // × tapSum. The raw output is rescaled rather than recomputed, and the absolute value is
        // taken afterwards.
        const float offset = shift * m_filterSums[std::size_t(o)];
        for (int t = 0; t < firstLength; ++t)
            dst[t] = std::fabs(src[t] * scale + offset);
    }
    int length = firstLength / s.poolSize;
    std::vector<float> signal(std::size_t(bankConv.out) * std::size_t(length));
    SpeakerMath::maxPool(conv.data(), bankConv.out, firstLength, s.poolSize, signal.data());
    SpeakerMath::instanceNorm(signal.data(), bankConv.out, length, bankConv.normGamma.data(), bankConv.normBeta.data());
    SpeakerMath::leakyRelu(signal.data(), signal.size());
    int channels = bankConv.out;

    std::vector<float> columns;
    // The remaining convolutions run as matrix products. Columns row ci × kernel + j holds channel
    // ci shifted by j, which matches the out × in × kernel weight layout; 60 channels with kernel
    // 5 give 300 rows.
    for (std::size_t stage = 1; stage < m_convs.size(); ++stage) {
        const Conv& c = m_convs[stage];
        const int outLength = m_stageLengths[stage];
        const int k = c.in * c.kernel;
        // Columns: (in * kernel) x outLength.
        columns.assign(std::size_t(k) * std::size_t(outLength), 0.0f);
        for (int ci = 0; ci < channels; ++ci)
            for (int j = 0; j < c.kernel; ++j)
                std::copy_n(signal.data() + std::size_t(ci) * std::size_t(length) + std::size_t(j), outLength,
                            columns.data() + std::size_t(ci * c.kernel + j) * std::size_t(outLength));
        // The output is prefilled with each channel's bias so that the product is added on top of
        // it.
        conv.assign(std::size_t(c.out) * std::size_t(outLength), 0.0f);
        for (int o = 0; o < c.out; ++o)
            std::fill_n(conv.data() + std::size_t(o) * std::size_t(outLength), outLength, c.bias[std::size_t(o)]);
        SpeakerMath::gemm(c.out, outLength, k, c.weight.data(), k, columns.data(), outLength, false, conv.data(), outLength,
                          true);
        const int pooled = outLength / s.poolSize;
        signal.assign(std::size_t(c.out) * std::size_t(pooled), 0.0f);
        SpeakerMath::maxPool(conv.data(), c.out, outLength, s.poolSize, signal.data());
        SpeakerMath::instanceNorm(signal.data(), c.out, pooled, c.normGamma.data(), c.normBeta.data());
        SpeakerMath::leakyRelu(signal.data(), signal.size());
        channels = c.out;
        length = pooled;
    }
    // Channels x frames -> frames x channels.
    for (int ch = 0; ch < channels; ++ch)
        for (int t = 0; t < length; ++t)
            features[std::size_t(t) * std::size_t(channels) + std::size_t(ch)] =
                signal[std::size_t(ch) * std::size_t(length) + std::size_t(t)];
}

// In holds batch × frames × inWidth values. Out holds batch × frames × 2h values: forward outputs
// fill the first h columns and reverse outputs the second h.
void SegmentationModel::lstmLayer(const float* in, int batch, int inWidth, int layer, float* out) const
{
    const int h = m_shape.lstmHidden;
    const int t = m_frames;
    const int rows = batch * t;
    std::vector<float> inputGates(std::size_t(rows) * std::size_t(4 * h));
    std::vector<float> hidden(std::size_t(batch) * std::size_t(h));
    std::vector<float> cell(std::size_t(batch) * std::size_t(h));
    std::vector<float> gates(std::size_t(batch) * std::size_t(4 * h));
    for (int direction = 0; direction < 2; ++direction) {
        const LstmDirection& d = m_lstm[std::size_t(layer * 2 + direction)];
        // The input term and the combined bias are computed for every time step in one product;
        // only the recurrent term must wait for the previous step.
        linearRows(in, rows, inWidth, d.inputWeight, d.bias, 4 * h, inputGates.data());
        std::fill(hidden.begin(), hidden.end(), 0.0f);
        std::fill(cell.begin(), cell.end(), 0.0f);
        // Both directions start from zero state, and the reverse direction walks from the last
        // frame to the first.
        for (int step = 0; step < t; ++step) {
            const int time = direction == 0 ? step : t - 1 - step;
            for (int b = 0; b < batch; ++b)
                std::copy_n(inputGates.data() + (std::size_t(b) * std::size_t(t) + std::size_t(time)) * std::size_t(4 * h),
                            4 * h, gates.data() + std::size_t(b) * std::size_t(4 * h));
            // Adds hidden × recurrentᵀ to each gate row. This must run before the loop below
            // overwrites hidden with this step's state.
            SpeakerMath::gemm(batch, 4 * h, h, hidden.data(), h, d.recurrentWeight.data(), h, true, gates.data(), 4 * h,
                              true);
            for (int b = 0; b < batch; ++b) {
                const float* g = gates.data() + std::size_t(b) * std::size_t(4 * h);
                float* hb = hidden.data() + std::size_t(b) * std::size_t(h);
                float* cb = cell.data() + std::size_t(b) * std::size_t(h);
                float* o = out + (std::size_t(b) * std::size_t(t) + std::size_t(time)) * std::size_t(2 * h)
                    + std::size_t(direction * h);
                // Gate order: input, forget, cell candidate, output.
                for (int j = 0; j < h; ++j) {
                    const float input = sigmoid(g[j]);
                    const float forget = sigmoid(g[h + j]);
                    const float candidate = std::tanh(g[2 * h + j]);
                    const float output = sigmoid(g[3 * h + j]);
                    cb[j] = forget * cb[j] + input * candidate;
                    hb[j] = output * std::tanh(cb[j]);
                    o[j] = hb[j];
                }
            }
        }
    }
}

// Window b starts at b × windowSamples, so by default a batch of 2 has offsets 0 and 160000 over a
// 320000-sample span.
void SegmentationModel::forward(const float* windows, int batch, float* logProbs) const
{
    std::vector<long long> offsets;
    for (int b = 0; b < batch; ++b)
        offsets.push_back((long long)b * m_shape.windowSamples);
    forwardSpan(windows, (long long)batch * m_shape.windowSamples, offsets, logProbs);
}

void SegmentationModel::forwardSpan(const float* span, long long spanSamples, const std::vector<long long>& offsets,
                                    float* logProbs) const
{
    const Shape& s = m_shape;
    const int batch = int(offsets.size());
    const int t = m_frames;
    const int h = s.lstmHidden;
    // The filter bank over the whole span: (taps) x columns, then one product.
    const Conv& bankConv = m_convs[0];
    const std::size_t bankColumns = std::size_t((spanSamples - s.sincKernel) / s.sincStride + 1);
    std::vector<float> bank(std::size_t(bankConv.out) * bankColumns);
    {
        // Row j, column c of the taps holds sample c × stride + j, so one product with the filters
        // × sincKernel weight yields the whole bank. For a 160000-sample span, that is 251 × 15975
        // taps, freed when the block ends.
        std::vector<float> taps(std::size_t(s.sincKernel) * bankColumns);
        for (int j = 0; j < s.sincKernel; ++j) {
            float* row = taps.data() + std::size_t(j) * bankColumns;
            for (std::size_t c = 0; c < bankColumns; ++c)
                row[c] = span[c * std::size_t(s.sincStride) + std::size_t(j)];
        }
        SpeakerMath::gemm(bankConv.out, int(bankColumns), s.sincKernel, bankConv.weight.data(), s.sincKernel, taps.data(),
                          int(bankColumns), false, bank.data(), int(bankColumns), false);
    }
    std::vector<float> x(std::size_t(batch) * std::size_t(t) * std::size_t(s.convChannels));
    // A window at offset o starts at bank column o / sincStride; offset 16000 starts at column
    // 1600. This is exact because the offsets are multiples of the stride.
    for (int b = 0; b < batch; ++b)
        frontEnd(bank.data(), bankColumns, std::size_t(offsets[std::size_t(b)] / s.sincStride), span + offsets[std::size_t(b)],
                 x.data() + std::size_t(b) * std::size_t(t) * std::size_t(s.convChannels));
    int width = s.convChannels;
    std::vector<float> y(std::size_t(batch) * std::size_t(t) * std::size_t(2 * h));
    // After each swap, y holds the previous input. For the first layer, that input is only
    // convChannels wide, so y is resized to 2h before the next layer writes into it.
    for (int layer = 0; layer < s.lstmLayers; ++layer) {
        lstmLayer(x.data(), batch, width, layer, y.data());
        std::swap(x, y);
        width = 2 * h;
        y.resize(std::size_t(batch) * std::size_t(t) * std::size_t(2 * h));
    }
    const int rows = batch * t;
    // Hidden layers write into y, pass through the leaky rectifier and swap into x. The classifier
    // writes straight into logProbs, which must hold batch × frames × classes values.
    for (std::size_t i = 0; i < m_linears.size(); ++i) {
        const Linear& l = m_linears[i];
        const bool last = i + 1 == m_linears.size();
        float* target = last ? logProbs : y.data();
        if (!last)
            y.resize(std::size_t(rows) * std::size_t(l.out));
        linearRows(x.data(), rows, l.in, l.weight, l.bias, l.out, target);
        if (!last) {
            SpeakerMath::leakyRelu(y.data(), y.size());
            std::swap(x, y);
        }
    }
    const int c = classes();
    // Subtracting the row maximum keeps every exp at most 1 and the sum at least 1. Logits [2, 0]
    // give logSum ≈ 2.127 and log-probabilities ≈ [−0.127, −2.127].
    for (int r = 0; r < rows; ++r) {
        float* row = logProbs + std::size_t(r) * std::size_t(c);
        const float top = *std::max_element(row, row + c);
        double sum = 0;
        for (int j = 0; j < c; ++j)
            sum += std::exp(double(row[j] - top));
        const float logSum = top + float(std::log(sum));
        for (int j = 0; j < c; ++j)
            row[j] -= logSum;
    }
}

// Reads one window's frames × classes rows; on ties, the argmax takes the first class. In the
// default order, class 4 has mask 3, which makes speakers 0 and 1 active and speaker 2 silent.
void SegmentationModel::activities(const float* logProbs, float* activity) const
{
    const int c = classes();
    const int speakers = m_shape.speakers;
    for (int f = 0; f < m_frames; ++f) {
        const float* row = logProbs + std::size_t(f) * std::size_t(c);
        const int best = int(std::max_element(row, row + c) - row);
        for (int k = 0; k < speakers; ++k)
            activity[std::size_t(f) * std::size_t(speakers) + std::size_t(k)] =
                (m_powerset[std::size_t(best)] >> k) & 1u ? 1.0f : 0.0f;
    }
}
