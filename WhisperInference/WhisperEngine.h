#pragma once

#include "WhisperInference/DecodingOptions.h"
#include "WhisperInference/TranscriptionResult.h"
#include "WhisperInference/WhisperRecognizer.h"

#include "Platform/CancellationToken.h"

#include <QString>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

struct DecodeSlot;
class WhisperModel;
class WhisperTokenizer;

// The on-device recogniser: a loaded Whisper model and its tokenizer, and transcription of
// 16 kHz mono float samples.
//
// Every member may be called from any thread. A transcription takes its own reference to
// the loaded model when it starts, so any number of them run at once on one engine, and
// `unload()` during a transcription only drops the engine's reference: the weights are
// freed when the last transcription using them ends.
class WhisperEngine final : public WhisperRecognizer {
public:
    WhisperEngine() = default;

    // Loads "config.json" and "model.safetensors" from `modelFolder` and pairs them with
    // `tokenizer`, replacing what was loaded. Throws `WhisperError` (the files' errors, or
    // `InvalidConfig` when the tokenizer's ids do not fit the model's vocabulary).
    void load(const QString& modelFolder, std::shared_ptr<const WhisperTokenizer> tokenizer) override;
    void unload() override;
    bool isLoaded() const override;
    std::shared_ptr<const WhisperRecognizer> snapshot() const override;

    std::shared_ptr<const WhisperTokenizer> tokenizer() const;
    std::shared_ptr<const WhisperModel> model() const;

    // Transcribes one sample array (with voice-activity chunking when asked and the audio
    // is longer than one window). Throws `WhisperError` (`NotLoaded`, `InvalidOptions`)
    // and `CancellationError` when `cancel` is cancelled.
    TranscriptionResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                                   const CancellationToken& cancel = CancellationToken()) const override;

    // Transcribes several slices, `options.concurrentWorkerCount` at a time. Each slice gets
    // its result, or nothing when its decode failed (the failure is logged). Throws
    // `NotLoaded` and `InvalidOptions` before decoding anything, and `CancellationError`
    // after the running decodes have stopped.
    std::vector<std::optional<TranscriptionResult>> transcribe(const std::vector<std::span<const float>>& slices,
                                                               const DecodingOptions& options,
                                                               const CancellationToken& cancel = CancellationToken()) const override;

private:
    struct Loaded {
        std::shared_ptr<const WhisperModel> model;
        std::shared_ptr<const WhisperTokenizer> tokenizer;
        // Idle decode slots of this model, handed to the next transcriptions.
        mutable std::mutex slotsMutex;
        mutable std::vector<std::unique_ptr<DecodeSlot>> idleSlots;
        ~Loaded();
    };
    // A slot with `threads` threads, idle or new, given back to `loaded` when it goes.
    class SlotLease;
    struct SliceOutcome {
        std::optional<TranscriptionResult> result;
        std::exception_ptr error;
    };
    std::shared_ptr<const Loaded> loaded() const;
    std::vector<SliceOutcome> decodeSlices(const Loaded& current, const std::vector<std::span<const float>>& slices,
                                           const DecodingOptions& options, const CancellationToken& cancel) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<const Loaded> m_loaded;
};
