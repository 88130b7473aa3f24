#pragma once

#include "WhisperInference/WhisperRecognizer.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A recogniser that answers from a script: decode rules run without weights. Records
// every load and transcription; a transcription can be held until the test releases it.
class ScriptedWhisperRecognizer final : public WhisperRecognizer, public std::enable_shared_from_this<ScriptedWhisperRecognizer> {
public:
    struct Call {
        size_t sampleCount = 0;
        DecodingOptions options;
    };

    // Queued answers, taken in order; an empty result once they run out. An answer with an
    // error throws it.
    struct Answer {
        TranscriptionResult result;
        std::exception_ptr error;
    };
    void enqueue(TranscriptionResult result);
    void enqueueError(std::exception_ptr error);
    // A failure for the next load.
    void failNextLoad(std::exception_ptr error);
    // Transcriptions wait until `release()` while held.
    void hold();
    void release();

    std::vector<Call> calls() const;
    int loadCount() const;
    int unloadCount() const;
    QString loadedFolder() const;
    // Transcriptions that have started (held ones included).
    int startedCount() const;

    void load(const QString& modelFolder, std::shared_ptr<const WhisperTokenizer> tokenizer) override;
    void unload() override;
    bool isLoaded() const override;
    // The script itself: its answers do not depend on what is loaded.
    std::shared_ptr<const WhisperRecognizer> snapshot() const override { return shared_from_this(); }
    TranscriptionResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                                   const CancellationToken& cancel = CancellationToken()) const override;
    std::vector<std::optional<TranscriptionResult>> transcribe(const std::vector<std::span<const float>>& slices,
                                                               const DecodingOptions& options,
                                                               const CancellationToken& cancel = CancellationToken()) const override;

    // A result with one segment.
    static TranscriptionResult result(const QString& language, const QString& text, float noSpeech = 0.1f,
                                      float compression = 1.2f);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    mutable std::deque<Answer> m_answers;
    mutable std::vector<Call> m_calls;
    mutable int m_started = 0;
    bool m_held = false;
    bool m_loaded = false;
    int m_loads = 0;
    int m_unloads = 0;
    QString m_folder;
    std::exception_ptr m_loadError;
};
