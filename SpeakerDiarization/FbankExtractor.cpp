/*
 * Turns audio samples into Kaldi-style log-mel filterbank features. settingsFrom reads and checks
 * the preprocessor settings. The constructor precomputes everything that does not depend on the
 * audio: the FFT size, the window, the twiddles, the bit-reversal table, and each mel band's first
 * bin and weights. computeFrame takes one frame through scaling, DC removal, pre-emphasis,
 * windowing, an in-place radix-2 FFT and the mel sums. compute applies it to every full frame, in
 * items of 256 frames spread over a thread pool when one is given, with one FFT work buffer per
 * item.
 */
#include "SpeakerDiarization/FbankExtractor.h"

#include "SpeakerDiarization/SpeakerModelBundle.h"
#include "WhisperInference/ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace {

// Kaldi's mel scale.
double melOf(double hz)
{
    // For example, 700 Hz maps to 1127 * ln 2, about 781.
    return 1127.0 * std::log(1.0 + hz / 700.0);
}

// The log floor: the single-precision epsilon, as Kaldi's and torchaudio's fbank use.
constexpr double logFloor = double(FLT_EPSILON);

} // namespace

FbankExtractor::Settings FbankExtractor::settingsFrom(const SpeakerModelBundle& bundle)
{
    Settings s;
    s.sampleRate = bundle.requireInt(QStringLiteral("sample_rate"), 16000, 16000);
    s.melBins = bundle.requireInt(QStringLiteral("num_mel_bins"), 1, 256);
    s.frameLength = bundle.requireInt(QStringLiteral("frame_length"), 16, 4096);
    s.frameShift = bundle.requireInt(QStringLiteral("frame_shift"), 1, 4096);
    s.window = bundle.requireString(QStringLiteral("window_type"));
    if (s.window != QLatin1String("hamming") && s.window != QLatin1String("povey") && s.window != QLatin1String("hanning"))
        bundle.failConfig(QStringLiteral("unknown window_type \"%1\"").arg(s.window));
    s.preemphasis = bundle.requireDouble(QStringLiteral("preemphasis_coefficient"), 0.0, 1.0);
    s.removeDcOffset = bundle.requireBool(QStringLiteral("remove_dc_offset"));
    s.waveformScale = bundle.requireDouble(QStringLiteral("waveform_scale"), 1e-6, 1e9);
    s.lowFrequency = bundle.requireDouble(QStringLiteral("low_freq"), 0.0, 8000.0);
    s.highFrequency = bundle.requireDouble(QStringLiteral("high_freq"), -8000.0, 8000.0);
    // A high_freq of zero or less counts down from Nyquist: at 16000 Hz, -400 gives 7600 and 0
    // gives 8000.
    const double high = s.highFrequency > 0 ? s.highFrequency : s.sampleRate / 2.0 + s.highFrequency;
    if (!(high > s.lowFrequency))
        bundle.failConfig(QStringLiteral("high_freq lies below low_freq"));
    return s;
}

FbankExtractor::FbankExtractor(const Settings& settings)
    : m_settings(settings)
{
    const int n = settings.frameLength;
    // The FFT size starts at 512 and doubles until it holds a frame: 400 samples use 512, while
    // 600 use 1024.
    while (m_fftSize < n)
        m_fftSize *= 2;
    m_window.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 makes the window symmetric, with its first and last samples at a = 0
        // and a = 2π.
        const double a = 2.0 * std::numbers::pi * i / (n - 1);
        if (settings.window == QLatin1String("povey"))
            m_window[size_t(i)] = std::pow(0.5 - 0.5 * std::cos(a), 0.85);
        else if (settings.window == QLatin1String("hanning"))
            m_window[size_t(i)] = 0.5 - 0.5 * std::cos(a);
        else
            m_window[size_t(i)] = 0.54 - 0.46 * std::cos(a);
    }
    m_cos.resize(size_t(m_fftSize / 2));
    m_sin.resize(size_t(m_fftSize / 2));
    for (int i = 0; i < m_fftSize / 2; ++i) {
        m_cos[size_t(i)] = std::cos(2.0 * std::numbers::pi * i / m_fftSize);
        // The negative sine gives the forward transform's twiddle e^(-2πi·i/fftSize).
        m_sin[size_t(i)] = -std::sin(2.0 * std::numbers::pi * i / m_fftSize);
    }
    int bits = 0;
    while ((1 << bits) < m_fftSize)
        ++bits;
    m_bitReverse.resize(size_t(m_fftSize));
    // Each index is mirrored over log2(fftSize) bits: with 512 (9 bits), index 1 maps to 256.
    for (int i = 0; i < m_fftSize; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        m_bitReverse[size_t(i)] = r;
    }

    // Triangles on the mel scale over the bins below Nyquist (Kaldi leaves the Nyquist bin out).
    const double nyquist = settings.sampleRate / 2.0;
    const double high = settings.highFrequency > 0 ? settings.highFrequency : nyquist + settings.highFrequency;
    const double melLow = melOf(settings.lowFrequency);
    const double melHigh = melOf(high);
    // melBins + 1 steps give melBins + 2 edges, so neighbouring triangles overlap by half: band m
    // runs from edge m to edge m + 2, peaking at edge m + 1.
    const double delta = (melHigh - melLow) / (settings.melBins + 1);
    const double binHz = double(settings.sampleRate) / m_fftSize;
    for (int m = 0; m < settings.melBins; ++m) {
        const double left = melLow + m * delta;
        const double centre = left + delta;
        const double right = centre + delta;
        std::vector<double> weights;
        int start = -1;
        for (int k = 0; k < m_fftSize / 2; ++k) {
            const double mel = melOf(binHz * k);
            // The weight rises from 0 at left to 1 at centre and falls back to 0 at right. Only
            // bins with a positive weight are stored, from the first such bin onward.
            const double w = std::max(0.0, std::min((mel - left) / (centre - left), (right - mel) / (right - centre)));
            if (w > 0) {
                if (start < 0)
                    start = k;
                weights.resize(size_t(k - start + 1), 0.0);
                weights[size_t(k - start)] = w;
            }
        }
        // A band that catches no bin keeps empty weights with start 0, so its energy is 0 and it
        // reads as the log floor.
        m_bandStart.push_back(std::max(start, 0));
        m_bandWeights.push_back(std::move(weights));
    }
}

int FbankExtractor::frameCount(long long sampleCount) const
{
    // Only full frames count: 16000 samples with length 400 and shift 160 give 1 + 15600 / 160 =
    // 98 frames.
    if (sampleCount < m_settings.frameLength)
        return 0;
    return int(1 + (sampleCount - m_settings.frameLength) / m_settings.frameShift);
}

void FbankExtractor::computeFrame(const float* frame, std::vector<double>& work, float* out) const
{
    const int n = m_settings.frameLength;
    // work: re[0..fft) then im[0..fft)
    double* re = work.data();
    double* im = work.data() + m_fftSize;
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = double(frame[i]) * m_settings.waveformScale;
    if (m_settings.removeDcOffset) {
        double mean = 0;
        for (double v : x)
            mean += v;
        mean /= n;
        for (double& v : x)
            v -= mean;
    }
    if (m_settings.preemphasis > 0) {
        // The loop runs backwards, so each sample subtracts its unchanged predecessor. The first
        // sample has none and subtracts itself, leaving x[0] * (1 - coefficient).
        for (int i = n - 1; i > 0; --i)
            x[size_t(i)] -= m_settings.preemphasis * x[size_t(i - 1)];
        x[0] -= m_settings.preemphasis * x[0];
    }
    // The whole buffer is cleared so the zero padding past the frame and all imaginary parts start
    // at zero. Inputs are then stored at bit-reversed positions, so the butterflies leave the
    // spectrum in natural order.
    std::fill(re, re + 2 * m_fftSize, 0.0);
    for (int i = 0; i < n; ++i)
        re[m_bitReverse[size_t(i)]] = x[size_t(i)] * m_window[size_t(i)];
    // Each pass merges transforms of length half into length size. The twiddle index j * step
    // picks e^(-2πi·j/size) from the table built for the full size.
    for (int size = 2; size <= m_fftSize; size *= 2) {
        const int half = size / 2;
        const int step = m_fftSize / size;
        for (int start = 0; start < m_fftSize; start += size) {
            for (int j = 0; j < half; ++j) {
                const double wr = m_cos[size_t(j * step)];
                const double wi = m_sin[size_t(j * step)];
                const int a = start + j;
                const int b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    // Each band sums its weighted power, re² + im², over only the bins it stored, all below
    // fftSize / 2.
    for (int m = 0; m < m_settings.melBins; ++m) {
        const std::vector<double>& weights = m_bandWeights[size_t(m)];
        const int start = m_bandStart[size_t(m)];
        double energy = 0;
        for (size_t j = 0; j < weights.size(); ++j) {
            const int k = start + int(j);
            energy += weights[j] * (re[k] * re[k] + im[k] * im[k]);
        }
        // The floor turns silent bands into log(FLT_EPSILON), about -15.9, instead of minus
        // infinity.
        out[m] = float(std::log(std::max(energy, logFloor)));
    }
}

std::vector<float> FbankExtractor::compute(const float* samples, long long sampleCount, ThreadPool* pool) const
{
    const int frames = frameCount(sampleCount);
    const int bins = m_settings.melBins;
    std::vector<float> out(size_t(frames) * size_t(bins));
    // 1000 frames give 4 items of up to 256 frames, the last one holding 232. Each item writes
    // only its own rows of out.
    constexpr int framesPerItem = 256;
    const int items = (frames + framesPerItem - 1) / framesPerItem;
    auto run = [&](int item) {
        std::vector<double> work(size_t(2 * m_fftSize));
        const int end = std::min(frames, (item + 1) * framesPerItem);
        for (int f = item * framesPerItem; f < end; ++f)
            computeFrame(samples + std::size_t(f) * std::size_t(m_settings.frameShift), work,
                         out.data() + std::size_t(f) * std::size_t(bins));
    };
    // Without a pool the same items run in order on the calling thread.
    if (pool)
        pool->parallelFor(items, run);
    else
        for (int i = 0; i < items; ++i)
            run(i);
    return out;
}
