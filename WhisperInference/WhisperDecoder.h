#pragma once

#include "WhisperInference/DecodingOptions.h"
#include "WhisperInference/TranscriptionResult.h"
#include "WhisperInference/WhisperModel.h"
#include "WhisperInference/WhisperTokenizer.h"

#include "Platform/CancellationToken.h"

#include <memory>
#include <random>
#include <span>

struct DecodeSlot;
class ThreadPool;

// One transcription of one sample array: the 30 s windows, language detection, the
// temperature fallback, the token rules and the segments.
//
// Rules this decoder fixes (Whisper's published behaviour where it has one):
// - Windows: the slice is padded with 30 s of silence for the mel; windows of up to 3000
//   frames start at the seek position, frames past the slice's end are zero. With
//   `fitEncoderToAudio` a window with less audio is encoded over `encoderFrames` frames
//   only (its audio, then at least a second of zeros); cross-attention sees those rows.
// - Language: detected once, on the first window, from the logits after
//   <|startoftranscript|>, choosing only among the allowed language tokens.
// - Prompt: [<|startofprev|>, the last 223 prompt tokens] when there are any, then
//   <|startoftranscript|>, language, task, <|notimestamps|> without timestamps, the prefix.
// - Never sampled: control tokens other than the end (start of transcript, languages,
//   tasks, start of previous, no speech, no timestamps), ids the tokenizer does not know
//   and the suppressed tokens. With suppress blank the first token is neither a space nor
//   the end. Without timestamps no timestamp is sampled.
// - Timestamps: the first token is a timestamp (no later than the maximum initial
//   timestamp, when set); timestamps come in pairs (after a lone one only a timestamp or
//   the end follows, after a pair only text or the end); they never decrease, and a new
//   segment starts after the previous end; none lies past the window's audio. When the
//   timestamps together are likelier than the likeliest text token, a timestamp is taken.
// - Log-probabilities are of the filtered logits at temperature 1. The average counts
//   every sampled token, the end included. The first-token log-probability is that of
//   the first sampled token.
// - Compression ratio: UTF-8 bytes of the window's text / bytes of its zlib compression
//   (default level); 0 for empty text.
// - Fallback: an attempt is repeated at the next temperature when its compression ratio
//   is above its threshold, its average log-probability below its threshold or its
//   first-token log-probability below its threshold, unless the window is silence
//   (no-speech probability above its threshold and average log-probability below its
//   threshold): silence is never retried and its window gives no segment. After the last
//   fallback the last attempt is kept.
// - No-speech probability: the probability of <|nospeech|> after <|startoftranscript|>.
// - Segments: split at each pair of adjacent timestamps; a window that ends on a lone
//   timestamp, or has no pair, is used whole; otherwise the next window starts at the last
//   pair. Segments without text are dropped; times are clipped to the window's audio and
//   never go backwards.
// - Sampling above temperature 0 draws from the top-K tokens with a generator seeded by
//   the options' seed, the window and the attempt, so a decode is reproducible.
class WhisperDecoder {
public:
    WhisperDecoder(std::shared_ptr<const WhisperModel> model, std::shared_ptr<const WhisperTokenizer> tokenizer,
                   const DecodingOptions& options, DecodeSlot& slot, CancellationToken cancel);

    // Throws `WhisperError::Kind::InvalidOptions` for options that cannot be honoured and
    // `CancellationError` when cancelled.
    TranscriptionResult transcribe(std::span<const float> samples);

    static float compressionRatio(const QString& text);

    // The encoder's context for a window with `audioFrames` frames of audio: the audio and
    // `contextMarginFrames` of silence, rounded up to whole seconds; the whole window once
    // that passes two thirds of it, where the saving is small and the accuracy cost is not.
    static int encoderFrames(int audioFrames);
    static constexpr int contextMarginFrames = 100;
    static constexpr int contextStepFrames = 100;
    static constexpr int shortContextLimitFrames = 2000;

private:
    struct Attempt {
        std::vector<int> tokens; // sampled, without the end
        float averageLogProbability = 0;
        float firstTokenLogProbability = 0;
        float noSpeechProbability = 0;
        float compressionRatio = 0;
        float temperature = 0;
        QString text;
    };

    int detectLanguage(const WhisperModel::CrossCache& cross, TranscriptionResult& result);
    std::vector<int> initialTokens(int languageToken) const;
    std::vector<int> prefixTokens() const;
    Attempt decodeWindow(const WhisperModel::CrossCache& cross, const std::vector<int>& initial, int windowFrames,
                         int windowIndex, int& fallbacks);
    Attempt attempt(const WhisperModel::CrossCache& cross, const std::vector<int>& initial, int windowFrames,
                    float temperature, std::uint64_t seed);
    void filterLogits(std::vector<float>& logits, const std::vector<int>& sampled, int windowFrames) const;
    bool isSilence(const Attempt& a) const;

    std::shared_ptr<const WhisperModel> m_model;
    std::shared_ptr<const WhisperTokenizer> m_tokenizer;
    DecodingOptions m_options;
    DecodeSlot& m_slot;
    ThreadPool& m_pool;
    CancellationToken m_cancel;
    std::vector<bool> m_neverSampled; // by id, fixed for the whole decode
};
