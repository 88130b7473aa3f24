#pragma once

#include <QString>

#include <cstddef>
#include <vector>

class SpeakerModelBundle;

// The speaker segmentation network, the published "pyannote segmentation 3" architecture:
// over one window of 16 kHz audio, a SincNet front end (a waveform instance norm, a band-pass
// filter bank stored as plain convolution weights, two further convolutions, each followed by
// max pooling, instance norm and a leaky rectifier), a bidirectional LSTM, two linear layers
// and a powerset classifier whose log-probabilities say, per frame, which set of at most
// `maxSpeakersPerFrame` of the window's `speakers` local speakers is talking.
//
// Immutable after loading; `forward` may run on several threads at once.
class SegmentationModel {
public:
    struct Shape {
        int sampleRate = 16000;
        int windowSamples = 160000; // 10 s
        int sincFilters = 80;
        int sincKernel = 251;
        int sincStride = 10;
        int convChannels = 60;
        int convKernel = 5;
        int poolSize = 3;
        int lstmHidden = 128;
        int lstmLayers = 4;
        int linearHidden = 128;
        int linearLayers = 2;
        int speakers = 3;
        int maxSpeakersPerFrame = 2;
    };

    // Reads and checks the segmenter bundle; throws `SpeakerModelError`.
    explicit SegmentationModel(SpeakerModelBundle& bundle);
    // The config.json values of `shape`.
    static Shape shapeFrom(const SpeakerModelBundle& bundle);

    const Shape& shape() const { return m_shape; }
    int frames() const { return m_frames; }   // output frames per window (589)
    int classes() const { return int(m_powerset.size()); }
    // Output frame i of a window looks at samples [i * frameStep, i * frameStep + receptiveField).
    int frameStepSamples() const { return m_frameStep; }
    int receptiveFieldSamples() const { return m_receptiveField; }
    // The speaker set of each powerset class, as a bit mask, in class order.
    const std::vector<unsigned>& powerset() const { return m_powerset; }

    // `batch` windows of `windowSamples` each -> batch x frames x classes log-probabilities.
    void forward(const float* windows, int batch, float* logProbs) const;
    // The windows starting at `offsets` (multiples of the SincNet stride) inside `span`,
    // which holds every sample they cover. Overlapping windows share the filter bank's
    // work: the waveform norm is affine and the filter bank linear, so the bank runs once
    // over the span and each window rescales its stretch.
    void forwardSpan(const float* span, long long spanSamples, const std::vector<long long>& offsets,
                     float* logProbs) const;
    // The most likely class of each frame as 0/1 activities, frames x speakers.
    void activities(const float* logProbs, float* activity) const;

private:
    struct Conv {
        int out = 0, in = 0, kernel = 0, stride = 1;
        std::vector<float> weight; // out x (in * kernel)
        std::vector<float> bias;   // out, or empty
        std::vector<float> normGamma;
        std::vector<float> normBeta;
    };
    struct LstmDirection {
        std::vector<float> inputWeight;     // 4H x in
        std::vector<float> recurrentWeight; // 4H x H
        std::vector<float> bias;            // 4H (both biases summed)
    };
    struct Linear {
        int out = 0, in = 0;
        std::vector<float> weight;
        std::vector<float> bias;
    };

    // One window from its stretch of the filter bank's raw output (sincFilters rows of
    // `stride` values, starting at `column`) and its samples.
    void frontEnd(const float* bank, std::size_t stride, std::size_t column, const float* window, float* features) const;
    void lstmLayer(const float* in, int batch, int inWidth, int layer, float* out) const;

    Shape m_shape;
    int m_frames = 0;
    int m_frameStep = 0;
    int m_receptiveField = 0;
    std::vector<int> m_stageLengths; // conv output lengths before pooling
    float m_waveNormGamma = 1, m_waveNormBeta = 0;
    std::vector<Conv> m_convs;
    std::vector<float> m_filterSums; // per filter-bank filter, the sum of its taps
    std::vector<LstmDirection> m_lstm; // layer * 2 + direction
    std::vector<Linear> m_linears;     // hidden layers, then the classifier
    std::vector<unsigned> m_powerset;
};
