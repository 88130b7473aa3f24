#pragma once

#include <QString>

#include <vector>

class SpeakerModelBundle;
class ThreadPool;

// Kaldi-style log-mel filterbank features, the embedding network's input, as the
// embedder's preprocessor bundle describes them: frames of `frameLength` samples every
// `frameShift` samples, edges snipped, DC removed, pre-emphasis, a Hamming or Povey window,
// a power spectrum over the next power of two and triangular mel bands on Kaldi's mel scale,
// then the natural log with a floor. Immutable after construction; thread-safe.
class FbankExtractor {
public:
    struct Settings {
        int sampleRate = 16000;
        int melBins = 80;
        int frameLength = 400; // 25 ms
        int frameShift = 160;  // 10 ms
        QString window = QStringLiteral("hamming");
        double preemphasis = 0.97;
        bool removeDcOffset = true;
        double waveformScale = 32768.0; // the features were trained on 16-bit sample values
        double lowFrequency = 20.0;
        double highFrequency = 0.0; // <= 0: that far below the Nyquist frequency
    };

    explicit FbankExtractor(const Settings& settings);
    // Reads the settings from the preprocessor bundle's config.json; throws `SpeakerModelError`.
    static Settings settingsFrom(const SpeakerModelBundle& bundle);

    const Settings& settings() const { return m_settings; }
    int melBins() const { return m_settings.melBins; }
    // Frames in `sampleCount` samples (edges snipped).
    int frameCount(long long sampleCount) const;

    // frames x melBins, row-major; frames spread over `pool` when given.
    std::vector<float> compute(const float* samples, long long sampleCount, ThreadPool* pool = nullptr) const;

private:
    void computeFrame(const float* frame, std::vector<double>& work, float* out) const;

    Settings m_settings;
    int m_fftSize = 512;
    std::vector<double> m_window;
    std::vector<double> m_cos; // twiddles of the FFT
    std::vector<double> m_sin;
    std::vector<int> m_bitReverse;
    // Per mel band: the first FFT bin and its weights.
    std::vector<int> m_bandStart;
    std::vector<std::vector<double>> m_bandWeights;
};
