#pragma once

#include <span>
#include <vector>

// Whisper's front end: 16 kHz mono samples to a log-mel spectrogram.
//
// A 400-point STFT with a periodic Hann window and hop 160 over the samples, centred
// (reflected by 200 samples at both ends); the power spectrum of each frame goes
// through a Slaney-style mel filter bank of 80 or 128 bins (0 to 8 kHz, area-normalised);
// values are log10 (floored at 1e-10), floored again at the maximum minus 8, and mapped
// with (x + 4) / 4. The last STFT frame is dropped, so n samples give n / 160 frames.
//
// Immutable after construction and safe to use from several threads at once.
class MelSpectrogram {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int fftSize = 400;
    static constexpr int hopLength = 160;
    static constexpr int frequencyBins = fftSize / 2 + 1;
    static constexpr int windowFrames = 3000;   // one 30 s window
    static constexpr int windowSamples = 480000;

    struct Mel {
        int bins = 0;
        int frames = 0;
        std::vector<float> values; // bins x frames, row-major
        float at(int bin, int frame) const { return values[size_t(bin) * size_t(frames) + size_t(frame)]; }
    };

    explicit MelSpectrogram(int melBins);

    int melBins() const { return m_bins; }
    // melBins x frequencyBins, row-major.
    const std::vector<float>& filters() const { return m_filters; }

    // The log-mel of `samples` followed by `paddingSamples` zeros (the decoder pads every
    // input with one window of silence so the last window is complete).
    Mel compute(std::span<const float> samples, int paddingSamples = windowSamples) const;

private:
    int m_bins;
    std::vector<float> m_filters;
    std::vector<float> m_window;
};
