#pragma once

#include "LocalMeetingEngine/LocalDictationTokenizer.h"
#include "LocalMeetingEngine/OfflineOnlyWhisperEngine.h"
#include "LocalMeetingEngine/SharedBackgroundLoad.h"
#include "WhisperInference/DecodingOptions.h"
#include "WhisperInference/TranscriptionResult.h"

#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QThreadPool;
class WhisperRecognizer;

// Turns one dictation turn's audio into text on the device, with the Whisper model the
// model folder holds. Loads the model once (concurrent first calls share one load), warms
// it up once with a second of silence, and transcribes with a vocabulary prompt: a strict
// decode, then where that gives nothing usable a relaxed one and the other allowed
// languages. Never touches the network.
//
// State lives on the thread that calls it (the main thread), which needs an event loop;
// file reads, loading and decodes run on the pool. Several calls may interleave while one
// waits: two transcriptions can decode on the same engine at once. A decode holds its own
// reference to the weights, so `unload()` never frees them under it.
class WhisperLocalDictation {
public:
    // The choices for one decode.
    struct LocalDecodingPlan {
        std::optional<QString> language;
        bool detectLanguage = true;
        int temperatureFallbackCount = 2;
        bool useVADChunking = false;
        int concurrentWorkerCount = 1;
        float noSpeechThreshold = 0.75f;
        float maxNoSpeechProb = 0.8f;

        LocalDecodingPlan(qint64 sampleCount, std::optional<QString> language, bool relaxed);
        bool operator==(const LocalDecodingPlan&) const = default;
    };

    struct Loaded {
        std::shared_ptr<OfflineOnlyWhisperEngine> engine;
        LocalDictationTokenizer tokenizer;
        // What one transcription decodes with (the engine's snapshot), set by `transcribe`.
        std::shared_ptr<const WhisperRecognizer> recognizer;
    };

    struct Decoded {
        QString language; // detected, or the forced one; "" when neither
        QString text;
        bool operator==(const Decoded&) const = default;
    };

    using RecognizerFactory = std::function<std::shared_ptr<WhisperRecognizer>()>;

    static constexpr qint64 minimumSamples = 1'600;
    static constexpr qint64 retryMinimumSamples = 12'800;
    static constexpr qint64 chunkingThresholdSamples = 480'000;
    static constexpr qint64 warmupSamples = 16'000;
    static constexpr int promptMaxTerms = 24;
    static constexpr int promptMaxUTF16Units = 220;
    static constexpr int promptMaxTermCharacters = 40;

    // `makeRecognizer` gives the recogniser each load wraps (a `WhisperEngine` by
    // default); `pool` runs the blocking work (the global pool by default).
    explicit WhisperLocalDictation(QString directory, RecognizerFactory makeRecognizer = {}, QThreadPool* pool = nullptr);

    const QString& directory() const { return m_directory; }
    // Any thread.
    QString backendID() const { return QStringLiteral("pelmor-whisper-large-v3-turbo"); }
    // A model is installed (not necessarily loaded). Any thread.
    bool isReady() const;

    // Loads if needed and decodes a second of silence once per loaded engine. Never throws.
    QCoro::Task<void> prewarm();
    // Releases the loaded model; a load under way still finishes and is kept. Never throws.
    QCoro::Task<void> unload();
    // 24 kHz 16-bit little-endian mono PCM to trimmed text, or "" when nothing usable was
    // heard. Throws only a failed load's or decode's error (`MeetingEngineError::modelMissing`
    // when no model is installed), or `CancellationError` once `cancel` is cancelled.
    QCoro::Task<QString> transcribe(QByteArray pcm, std::optional<QString> language, QStringList terms,
                                    std::optional<QString> uiLanguage, CancellationToken cancel = CancellationToken());
    // The loaded engine and its tokenizer, loading them first when needed.
    QCoro::Task<Loaded> load();

    bool hasCompletedDummyWarmup() const { return m_hasCompletedDummyWarmup; }
    bool isLoaded() const { return m_engine != nullptr; }
    bool isLoading() const { return m_loading.isRunning(); }

    // 24 kHz PCM to 16 kHz floats: exactly ⌊2n/3⌋ samples for n input samples (1 for a
    // single one, none for fewer than 2 bytes), with libsamplerate at its best quality.
    static std::vector<float> floatSamples(const QByteArray& pcm);
    // The same by linear interpolation, used when the converter fails.
    static std::vector<float> interpolatedSamples(const QByteArray& pcm);
    // The terms joined with ", ": trimmed, non-empty, at most `promptMaxTermCharacters`
    // characters, each once regardless of case, until `maxTerms` terms or a term that
    // would pass `maxUTF16Units` (separators counted).
    static QString vocabularyPrompt(const QStringList& terms, int maxTerms = promptMaxTerms, int maxUTF16Units = promptMaxUTF16Units);
    // The prompt's tokens: " " + prompt encoded, ids below the first special token only.
    static std::vector<int> promptTokens(const QString& prompt, const LocalWhisperTokenizer& tokenizer);
    // The interface language first when it is allowed, then the other allowed codes.
    static QStringList candidateLanguages(const std::optional<QString>& uiLanguage, const QStringList& allowed);
    static DecodingOptions decodingOptions(const LocalDecodingPlan& plan, std::vector<int> promptTokens,
                                           const LocalWhisperTokenizer& tokenizer);
    static DecodingOptions warmupOptions(const LocalWhisperTokenizer& tokenizer);
    // The text of the segments that pass the plan's limits, and the result's language.
    static Decoded judgedDecode(const TranscriptionResult& result, const LocalDecodingPlan& plan);
    // Blocking: the tokenizer and the engine from the model folder, models loaded.
    static Loaded loadEngine(const QString& directory, const RecognizerFactory& makeRecognizer);

private:
    // One decode, to run on the pool.
    static std::function<TranscriptionResult()> decodeJob(std::shared_ptr<const std::vector<float>> samples,
                                                          const LocalDecodingPlan& plan, std::vector<int> promptTokens,
                                                          const Loaded& loaded, CancellationToken cancel);

    QString m_directory;
    RecognizerFactory m_makeRecognizer;
    QThreadPool* m_pool;

    std::shared_ptr<OfflineOnlyWhisperEngine> m_engine;
    std::optional<LocalDictationTokenizer> m_tokenizer;
    SharedBackgroundLoad<Loaded> m_loading;
    bool m_hasCompletedDummyWarmup = false;
};
