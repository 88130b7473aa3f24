#pragma once

#include "WhisperInference/TensorOps.h"
#include "WhisperInference/WhisperConfig.h"

#include <QString>

#include <memory>
#include <span>
#include <vector>

class ThreadPool;

// The weights of one Whisper checkpoint and its forward passes.
//
// Loaded from a folder with the hub's "config.json" and "model.safetensors" (F32, F16 or
// BF16, converted to 32-bit floats). Immutable once loaded: any number of decodes share
// one instance through a shared pointer, which keeps the weights alive until the last
// decode lets go of it.
class WhisperModel {
public:
    struct Attention {
        LinearWeights query;
        LinearWeights key; // no bias
        LinearWeights value;
        LinearWeights out;
    };
    struct EncoderLayer {
        LayerNormWeights attentionNorm;
        Attention attention;
        LayerNormWeights mlpNorm;
        LinearWeights fc1;
        LinearWeights fc2;
    };
    struct DecoderLayer {
        LayerNormWeights selfAttentionNorm;
        Attention selfAttention;
        LayerNormWeights crossAttentionNorm;
        Attention crossAttention;
        LayerNormWeights mlpNorm;
        LinearWeights fc1;
        LinearWeights fc2;
    };

    // Keys and values of the encoded window for every decoder layer (length x d each).
    struct CrossCache {
        int length = 0; // encoder positions: 1500 for a whole window, fewer for a shorter context
        std::vector<std::vector<float>> keys;
        std::vector<std::vector<float>> values;
    };

    // The decoder's own keys and values of the tokens seen so far (per decode).
    struct SelfCache {
        int length = 0;
        std::vector<std::vector<float>> keys;   // per layer, maxTargetPositions x d
        std::vector<std::vector<float>> values;
    };

    // Throws `WhisperError` when a file is missing, malformed or does not fit the config.
    static std::shared_ptr<const WhisperModel> load(const QString& folder);

    const WhisperConfig& config() const { return m_config; }
    std::size_t weightBytes() const;

    // One 30 s window of log-mel (bins x 3000, row-major) to encoder output (1500 x d).
    std::vector<float> encode(std::span<const float> mel, ThreadPool& pool) const;
    // A shorter context: `frames` (even, at most 3000) of log-mel (bins x frames) to
    // frames / 2 rows, with the first frames / 2 positions. Throws `InvalidOptions`.
    std::vector<float> encode(std::span<const float> mel, int frames, ThreadPool& pool) const;
    CrossCache crossCache(std::span<const float> encoded, ThreadPool& pool) const;
    SelfCache emptySelfCache() const;

    // Feeds `tokens` after the tokens already in `cache` and answers the logits (vocab
    // each) of the given rows of `tokens`, in that order. Throws `InvalidOptions` when the
    // tokens would run past the decoder's context.
    std::vector<float> decode(std::span<const int> tokens, SelfCache& cache, const CrossCache& cross,
                              std::span<const int> logitRows, ThreadPool& pool) const;

private:
    WhisperModel() = default;
    void selfAttention(const Attention& a, const float* normed, int rows, float* out, ThreadPool& pool) const;

    WhisperConfig m_config;
    LinearWeights m_conv1; // as a product over (mel bin, tap) columns
    LinearWeights m_conv2; // over (channel, tap) columns
    std::vector<float> m_encoderPositions;
    std::vector<EncoderLayer> m_encoderLayers;
    LayerNormWeights m_encoderNorm;

    const std::vector<float>& tokenEmbedding() const { return m_tokenEmbedding.empty() ? m_output.weight : m_tokenEmbedding; }

    std::vector<float> m_tokenEmbedding; // vocab x d; empty when tied to the output projection
    std::vector<float> m_decoderPositions;
    std::vector<DecoderLayer> m_decoderLayers;
    LayerNormWeights m_decoderNorm;
    LinearWeights m_output; // vocab x d, tied to the token embedding unless stored apart
};
