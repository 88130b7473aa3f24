/*
 * Passes the engine's work to a shared WhisperRecognizer. Loading first checks that a tokenizer is
 * assigned, then gives the recogniser the configuration's model folder and that tokenizer's
 * underlying tokenizer. Unloading, the loaded flag, snapshots and both forms of transcription go
 * straight through. The engine holds no model state of its own, so `isLoaded()` is whatever the
 * recogniser reports.
 */
#include "LocalMeetingEngine/LocalWhisperEngine.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "WhisperInference/WhisperRecognizer.h"

LocalWhisperEngine::LocalWhisperEngine(LocalWhisperEngineConfiguration configuration, std::shared_ptr<WhisperRecognizer> recognizer)
    : m_configuration(std::move(configuration))
    , m_recognizer(std::move(recognizer))
{
}

LocalWhisperEngine::~LocalWhisperEngine() = default;

const LocalWhisperTokenizer& LocalWhisperEngine::loadTokenizer() const
{
    // A tokenizer value whose underlying pointer is empty counts as no tokenizer, so
    // `loadModels()` throws before the recogniser is reached.
    if (!m_tokenizer || !m_tokenizer->underlying)
        throw MeetingEngineError(MeetingEngineError::Kind::invalidModel);
    return *m_tokenizer;
}

void LocalWhisperEngine::loadModels()
{
    const LocalWhisperTokenizer& tokenizer = loadTokenizer();
    m_recognizer->load(m_configuration.modelFolder, tokenizer.underlying);
}

void LocalWhisperEngine::unloadModels()
{
    m_recognizer->unload();
}

bool LocalWhisperEngine::isLoaded() const
{
    return m_recognizer->isLoaded();
}

std::shared_ptr<const WhisperRecognizer> LocalWhisperEngine::snapshot() const
{
    return m_recognizer->snapshot();
}

TranscriptionResult LocalWhisperEngine::transcribe(std::span<const float> samples, const DecodingOptions& options,
                                                   const CancellationToken& cancel) const
{
    // The cancellation token is passed on unchanged; the recogniser decides how it is honoured.
    return m_recognizer->transcribe(samples, options, cancel);
}

std::vector<std::optional<TranscriptionResult>> LocalWhisperEngine::transcribe(const std::vector<std::span<const float>>& slices,
                                                                               const DecodingOptions& options,
                                                                               const CancellationToken& cancel) const
{
    return m_recognizer->transcribe(slices, options, cancel);
}
