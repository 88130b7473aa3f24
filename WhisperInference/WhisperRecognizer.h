#pragma once

#include "WhisperInference/DecodingOptions.h"
#include "WhisperInference/TranscriptionResult.h"

#include "Platform/CancellationToken.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class WhisperTokenizer;

// What callers above the engine need of a recogniser: load a model folder with a tokenizer,
// release it, and transcribe one sample array or a batch of slices. `WhisperEngine` is the
// real one; tests script their own so decoding rules run without weights.
//
// Every member may be called from any thread, and transcriptions may overlap each other
// and `unload()`.
class WhisperRecognizer {
public:
    virtual ~WhisperRecognizer() = default;

    virtual void load(const QString& modelFolder, std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
    virtual void unload() = 0;
    virtual bool isLoaded() const = 0;
    // A recogniser over what is loaded now, kept for as long as the snapshot lives whatever
    // `unload()` or `load()` later do to this one. Throws `WhisperError::Kind::NotLoaded`.
    virtual std::shared_ptr<const WhisperRecognizer> snapshot() const = 0;

    virtual TranscriptionResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                                           const CancellationToken& cancel = CancellationToken()) const = 0;
    virtual std::vector<std::optional<TranscriptionResult>> transcribe(const std::vector<std::span<const float>>& slices,
                                                                       const DecodingOptions& options,
                                                                       const CancellationToken& cancel = CancellationToken()) const = 0;
};
