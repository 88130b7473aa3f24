#pragma once

#include "LocalMeetingEngine/LocalWhisperTokenizer.h"
#include "WhisperInference/DecodingOptions.h"
#include "WhisperInference/TranscriptionResult.h"

#include "Platform/CancellationToken.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class WhisperRecognizer;

// What a local engine is made from: installed folders only. There is no download path.
struct LocalWhisperEngineConfiguration {
    QString modelVariant;
    QString modelFolder;     // the installed model folder: config.json, model.safetensors
    QString tokenizerFolder; // the model folder's "Tokenizer"

    bool operator==(const LocalWhisperEngineConfiguration&) const = default;
};

// The recogniser loaded from the model folder with the caller's tokenizer. Its tokenizer
// step reads and fetches nothing: the tokenizer must have been assigned before
// `loadModels()`, else loading fails with `MeetingEngineError(invalidModel)`.
//
// Assign the tokenizer and load on one thread before sharing the engine; afterwards
// `transcribe` may run from any thread, also during `unloadModels()` (a running decode
// keeps its own reference to the weights).
class LocalWhisperEngine {
public:
    LocalWhisperEngine(LocalWhisperEngineConfiguration configuration, std::shared_ptr<WhisperRecognizer> recognizer);
    virtual ~LocalWhisperEngine();
    LocalWhisperEngine(const LocalWhisperEngine&) = delete;
    LocalWhisperEngine& operator=(const LocalWhisperEngine&) = delete;

    const LocalWhisperEngineConfiguration& configuration() const { return m_configuration; }
    void setTokenizer(std::optional<LocalWhisperTokenizer> tokenizer) { m_tokenizer = std::move(tokenizer); }
    const std::optional<LocalWhisperTokenizer>& tokenizer() const { return m_tokenizer; }

    // Blocking. Throws `MeetingEngineError(invalidModel)` without a tokenizer, else the
    // recogniser's loading errors (`WhisperError`).
    void loadModels();
    void unloadModels();
    bool isLoaded() const;
    // The recogniser over the models loaded now, kept while the snapshot lives (see
    // `WhisperRecognizer::snapshot`).
    std::shared_ptr<const WhisperRecognizer> snapshot() const;

    TranscriptionResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                                   const CancellationToken& cancel = CancellationToken()) const;
    std::vector<std::optional<TranscriptionResult>> transcribe(const std::vector<std::span<const float>>& slices,
                                                               const DecodingOptions& options,
                                                               const CancellationToken& cancel = CancellationToken()) const;

protected:
    // The tokenizer step: returns at once when one is assigned.
    const LocalWhisperTokenizer& loadTokenizer() const;

private:
    LocalWhisperEngineConfiguration m_configuration;
    std::shared_ptr<WhisperRecognizer> m_recognizer;
    std::optional<LocalWhisperTokenizer> m_tokenizer;
};
