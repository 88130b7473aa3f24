#pragma once

#include "WhisperInference/HalfMatrix.h"
#include "WhisperInference/TensorOps.h"
#include "WhisperInference/WhisperConfig.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class ThreadPool;

// The weights of one Whisper checkpoint and its forward passes.
//
// Loaded from a folder with the hub's "config.json" and "model.safetensors" (F32, F16 or
// BF16): the weight matrices are kept in 16-bit floats in the layout the products read
// (`HalfMatrix`), converted while reading on all cores; biases, norms and positions stay in
// 32-bit floats. Immutable once loaded: any number of decodes share one instance through a
// shared pointer, which keeps the weights alive until the last decode lets go of it.
class WhisperModel {
public:
    struct Attention {
        HalfLinear query;
        HalfLinear key; // no bias
        HalfLinear value;
        HalfLinear out;
    };
    struct EncoderLayer {
        LayerNormWeights attentionNorm;
        Attention attention;
        LayerNormWeights mlpNorm;
        HalfLinear fc1;
        HalfLinear fc2;
    };
    struct DecoderLayer {
        LayerNormWeights selfAttentionNorm;
        Attention selfAttention;
        LayerNormWeights crossAttentionNorm;
        Attention crossAttention;
        LayerNormWeights mlpNorm;
        HalfLinear fc1;
        HalfLinear fc2;
    };

    // 16-bit keys or values of one decoder layer, head by head: each head's rows are
    // contiguous (position x head width), so attention for one query reads them straight.
    using HalfRows = std::unique_ptr<std::uint16_t[]>;

    // Keys and values of the encoded window for every decoder layer.
    struct CrossCache {
        int length = 0; // encoder positions: 1500 for a whole window, fewer for a shorter context
        int capacity = 0;
        std::vector<HalfRows> keys; // per layer, heads x length x head width
        std::vector<HalfRows> values;
    };

    // The decoder's own keys and values of the tokens seen so far, and the buffers of its
    // steps; one per decode, reused from step to step and, after `reset`, by the next decode.
    struct SelfCache {
        int length = 0;
        std::vector<HalfRows> keys; // per layer, heads x maxTargetPositions x head width
        std::vector<HalfRows> values;
        void reset() { length = 0; }

        struct Buffers {
            std::vector<float> x, normed, q, k, v, attended, projected, wide, finalNormed, scores;
        } buffers;
    };

    // The encoder's activations, kept from window to window.
    struct EncoderBuffers {
        std::vector<float> x, normed, q, k, v, attended, wide;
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
    // The same into `buffers`; the rows stay valid until `buffers` is used again.
    std::span<const float> encode(std::span<const float> mel, int frames, ThreadPool& pool, EncoderBuffers& buffers) const;

    CrossCache crossCache(std::span<const float> encoded, ThreadPool& pool) const;
    // Fills `cache` (its storage reused when it is large enough); `scratch` holds one
    // layer's keys in 32-bit floats on the way.
    void crossCache(std::span<const float> encoded, ThreadPool& pool, CrossCache& cache, std::vector<float>& scratch) const;
    SelfCache emptySelfCache() const;

    // Feeds `tokens` after the tokens already in `cache` and answers the logits (vocab
    // each) of the given rows of `tokens`, in that order. Throws `InvalidOptions` when the
    // tokens would run past the decoder's context.
    std::vector<float> decode(std::span<const int> tokens, SelfCache& cache, const CrossCache& cross,
                              std::span<const int> logitRows, ThreadPool& pool) const;

private:
    WhisperModel() = default;

    WhisperConfig m_config;
    HalfLinear m_conv1; // as a product over (mel bin, tap) columns
    HalfLinear m_conv2; // over (channel, tap) columns
    std::vector<float> m_encoderPositions;
    std::vector<EncoderLayer> m_encoderLayers;
    LayerNormWeights m_encoderNorm;

    const HalfMatrix& tokenEmbedding() const { return m_tokenEmbedding.empty() ? m_output.weight : m_tokenEmbedding; }

    HalfMatrix m_tokenEmbedding; // vocab x d; empty when tied to the output projection
    std::vector<float> m_decoderPositions;
    std::vector<DecoderLayer> m_decoderLayers;
    LayerNormWeights m_decoderNorm;
    HalfLinear m_output; // vocab x d, tied to the token embedding unless stored apart
};
