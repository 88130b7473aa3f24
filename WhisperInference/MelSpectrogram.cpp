/*
 * Turns samples into the log-mel values the header describes. The constructor builds the window
 * and the filter bank once. compute then walks the frames: it reads samples through reflect so
 * that positions before the start and past the padded end see mirrored signal, windows each frame
 * and transforms it with one process-wide FFTW plan. It then sums filter-weighted power per bin.
 * The global floor and the scaling come only after every frame, because the floor depends on the
 * maximum of the whole output.
 */
#include "WhisperInference/MelSpectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
double hzToMel(double hz)
{
    // Below 1000 Hz the mel value is hz / (200/3), so 1000 Hz is mel 15. Above that, each logStep
    // of log(hz / 1000) adds one mel. melToHz inverts the same two pieces.
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStartHz = 1000.0;
    const double logStartMel = logStartHz / linearStep;
    const double logStep = std::log(6.4) / 27.0;
    return hz < logStartHz ? hz / linearStep : logStartMel + std::log(hz / logStartHz) / logStep;
}

double melToHz(double mel)
{
    constexpr double linearStep = 200.0 / 3.0;
    constexpr double logStartHz = 1000.0;
    const double logStartMel = logStartHz / linearStep;
    const double logStep = std::log(6.4) / 27.0;
    return mel < logStartMel ? mel * linearStep : logStartHz * std::exp(logStep * (mel - logStartMel));
}

// One r2c plan of the frame size for the whole process. Planning is not thread-safe in
// FFTW, executing a plan on other (equally aligned) arrays is.
fftwf_plan sharedPlan()
{
    // The static local is initialised once, even when the first calls are concurrent, so planning
    // runs on one thread. The arrays exist only to plan and are freed at once. compute's buffers
    // come from the same FFTW allocator, so their alignment matches what the plan expects.
    static const fftwf_plan plan = [] {
        float* in = fftwf_alloc_real(MelSpectrogram::fftSize);
        fftwf_complex* out = fftwf_alloc_complex(MelSpectrogram::frequencyBins);
        fftwf_plan p = fftwf_plan_dft_r2c_1d(MelSpectrogram::fftSize, in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
        return p;
    }();
    return plan;
}

// Index into a signal of length n seen through mirror reflection at both ends.
std::int64_t reflect(std::int64_t index, std::int64_t n)
{
    // A signal of one sample reflects onto itself; the period below would be zero.
    if (n == 1)
        return 0;
    // Reflection does not repeat the edge sample. For n 5 the period is 8: index -2 becomes 6 and
    // then 8 - 6 = 2, index 6 also gives 2, and index 5 gives 3.
    const std::int64_t period = 2 * (n - 1);
    index %= period;
    if (index < 0)
        index += period;
    return index < n ? index : period - index;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

} // namespace

MelSpectrogram::MelSpectrogram(int melBins)
    : m_bins(melBins)
    , m_filters(size_t(melBins) * frequencyBins, 0.0f)
    , m_window(fftSize)
{
    // This is a periodic Hann window: the denominator is fftSize, not fftSize - 1, so the last
    // sample is not zero.
    for (int n = 0; n < fftSize; ++n)
        m_window[size_t(n)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / fftSize));

    // Triangles between neighbouring mel points, scaled so each has unit area in Hz.
    const double maxMel = hzToMel(sampleRate / 2.0);
    // melBins + 2 points, evenly spaced in mel from 0 to the mel of 8000 Hz, give melBins
    // overlapping triangles, each spanning two neighbouring gaps.
    std::vector<double> points(size_t(melBins) + 2);
    for (int i = 0; i < melBins + 2; ++i)
        points[size_t(i)] = melToHz(maxMel * i / (melBins + 1));
    for (int m = 0; m < melBins; ++m) {
        const double lower = points[size_t(m)];
        const double centre = points[size_t(m) + 1];
        const double upper = points[size_t(m) + 2];
        // The triangle's base is upper - lower and its peak would be 1, so scaling by 2 / (upper -
        // lower) makes its area one.
        const double norm = 2.0 / (upper - lower);
        for (int k = 0; k < frequencyBins; ++k) {
            // FFT bin k lies at k x 40 Hz (16000 / 400), so bin 200 is 8000 Hz.
            const double hz = double(k) * sampleRate / fftSize;
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            // The lower of the two slopes, clamped at zero, is the triangle's height: 0 outside
            // [lower, upper] and 1 at the centre.
            const double weight = std::max(0.0, std::min(rising, falling));
            m_filters[size_t(m) * frequencyBins + size_t(k)] = float(weight * norm);
        }
    }
}

MelSpectrogram::Mel MelSpectrogram::compute(std::span<const float> samples, int paddingSamples) const
{
    // Padding counts as zeros appended after the samples, and negative padding counts as none. For
    // example, 480000 samples with the default padding give a length of 960000 and 6000 frames.
    const std::int64_t length = std::int64_t(samples.size()) + std::max(0, paddingSamples);
    Mel mel;
    mel.bins = m_bins;
    mel.frames = int(length / hopLength);
    mel.values.assign(size_t(mel.bins) * size_t(mel.frames), 0.0f);
    // Fewer than 160 samples with no padding give no frames. Returning here also keeps max_element
    // below from running on an empty vector.
    if (mel.frames == 0)
        return mel;

    // Reflection runs over the padded length, so an index that lands in the padding reads zero.
    auto sampleAt = [&](std::int64_t index) -> float {
        const std::int64_t i = reflect(index, length);
        return i < std::int64_t(samples.size()) ? samples[size_t(i)] : 0.0f;
    };

    std::unique_ptr<float, FftwFree> frame(fftwf_alloc_real(fftSize));
    std::unique_ptr<fftwf_complex, FftwFree> spectrum(fftwf_alloc_complex(frequencyBins));
    std::vector<float> power(frequencyBins);
    const fftwf_plan plan = sharedPlan();
    for (int f = 0; f < mel.frames; ++f) {
        // Frames are centred: frame f covers [160f - 200, 160f + 200), so frame 0 reads its first
        // 200 samples mirrored.
        const std::int64_t start = std::int64_t(f) * hopLength - fftSize / 2;
        float* in = frame.get();
        for (int n = 0; n < fftSize; ++n)
            in[n] = sampleAt(start + n) * m_window[size_t(n)];
        fftwf_execute_dft_r2c(plan, in, spectrum.get());
        for (int k = 0; k < frequencyBins; ++k) {
            const float re = spectrum.get()[k][0];
            const float im = spectrum.get()[k][1];
            power[size_t(k)] = re * re + im * im;
        }
        // mel.values is bins by frames, so bin m of frame f goes at m x frames + f, as Mel::at
        // reads it.
        for (int m = 0; m < m_bins; ++m) {
            const float* weights = &m_filters[size_t(m) * frequencyBins];
            float sum = 0.0f;
            for (int k = 0; k < frequencyBins; ++k)
                sum += weights[k] * power[size_t(k)];
            // The 1e-10 floor keeps log10 finite for silent frames; the smallest value is -10.
            mel.values[size_t(m) * size_t(mel.frames) + size_t(f)] = std::log10(std::max(sum, 1e-10f));
        }
    }
    // With a maximum of 2, every value below -6 is raised to -6. Then (x + 4) / 4 maps 2 to 1.5
    // and -6 to -0.5.
    const float floor = *std::max_element(mel.values.begin(), mel.values.end()) - 8.0f;
    for (float& v : mel.values)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}
