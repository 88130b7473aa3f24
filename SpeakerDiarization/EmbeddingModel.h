#pragma once

#include <vector>

class SpeakerModelBundle;

// The speaker-embedding network, the published ResNet-34 family (a 3x3 stem, four stages
// of 3, 4, 6 and 3 residual blocks with 32, 64, 128 and 256 channels, the last three
// halving time and frequency), batch norms folded into the convolutions, then statistics
// pooling (weighted mean and standard deviation over time) and one linear layer.
//
// The convolutional trunk and the pooling are separate calls, so a caller can run the trunk
// once over a long stretch of features and pool it under many windows' speaker masks.
// Immutable after loading; thread-safe.
class EmbeddingModel {
public:
    struct Shape {
        int featureDim = 80;
        int baseChannels = 32;
        std::vector<int> blocks = {3, 4, 6, 3};
        int embeddingDim = 256;
    };

    // Reads and checks the embedder bundle; throws `SpeakerModelError`.
    explicit EmbeddingModel(SpeakerModelBundle& bundle);

    const Shape& shape() const { return m_shape; }
    // Frames are reduced by this factor in the trunk (8).
    int timeReduction() const { return m_timeReduction; }
    int trunkFrames(int inputFrames) const;
    // Values per trunk frame: channels x reduced frequency (2560).
    int trunkWidth() const { return m_trunkWidth; }

    // features: frames x featureDim (mean-normalised) -> trunkFrames(frames) x trunkWidth,
    // laid out time, frequency, channel.
    std::vector<float> trunk(const float* features, int frames) const;
    // The embedding of `count` trunk frames (count x trunkWidth), weighted by `weights`.
    void pool(const float* trunkFrames, const float* weights, int count, float* embedding) const;

private:
    struct Conv {
        int out = 0, in = 0, kernel = 3, stride = 1;
        std::vector<float> weight; // out x (kernel (time) x kernel (frequency) x in)
        std::vector<float> bias;
    };
    struct Block {
        Conv first;
        Conv second;
        bool hasShortcut = false;
        Conv shortcut;
    };

    // in: time x frequency x channels (c.in); returns outTime x outFrequency x c.out.
    static std::vector<float> convolve(const Conv& c, const float* in, int time, int frequency, int& outTime,
                                       int& outFrequency);

    Shape m_shape;
    int m_timeReduction = 1;
    int m_trunkWidth = 0;
    Conv m_stem;
    std::vector<Block> m_blocks;
    std::vector<float> m_outWeight; // embeddingDim x (2 * trunkWidth), columns in trunk order
    std::vector<float> m_outBias;
};
