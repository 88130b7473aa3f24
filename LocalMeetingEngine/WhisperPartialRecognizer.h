#pragma once

#include "Platform/PartialSpeechRecognizer.h"
#include "WhisperInference/DecodingOptions.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LocalWhisperTokenizer;
class Scheduler;
class StrictLocalWhisperEngine;
class WhisperRecognizer;

// Hears spoken end phrases on the device with a small Whisper model: the last few
// seconds of the session's audio are decoded again and again while the user speaks, and
// each decode's text is the new partial.
//
// The dictation model is far too slow for this on a CPU, so the recogniser reads a small
// multilingual checkpoint (base, else tiny) from a variant folder of its own in the model
// folder: "Models/models/openai/whisper-base/openai_whisper-base" (or "-tiny") with the
// checkpoint's "config.json", "model.safetensors", "tokenizer.json" and
// "tokenizer_config.json", as the hub's snapshot of the model has them. The files are read
// with the strict-local tokenizer and engine: nothing is ever fetched.
//
// The model loads on a worker at the first session and stays loaded. Decodes run on that
// one worker, at most one at a time, on the scheduler's cadence and only when loud audio
// came in since the last decode began; `stop` cancels the decode in flight without
// waiting for it, and a late result is dropped on the scheduler's thread.
class WhisperPartialRecognizer final : public PartialSpeechRecognizer {
public:
    using RecognizerFactory = std::function<std::shared_ptr<WhisperRecognizer>()>;

    struct Options {
        double cadenceSeconds = 0.5;
        double windowSeconds = 4.0;
        int maxTokens = 32;
        // Threads of one decode's arithmetic.
        int threadsPerDecode = 4;
        // RMS of an appended piece that counts as speech (the wake controller's level).
        float loudLevel = 0.015f;
        // A `WhisperEngine` by default.
        RecognizerFactory makeRecognizer;
    };

    static QString baseVariant() { return QStringLiteral("openai_whisper-base"); }
    static QString tinyVariant() { return QStringLiteral("openai_whisper-tiny"); }
    static constexpr double modelSampleRate = 16'000;

    // `modelsRoot` is the model folder; `scheduler` runs the cadence and hands partials over
    // (the main thread's in the application).
    WhisperPartialRecognizer(QString modelsRoot, Scheduler& scheduler, Options options);
    WhisperPartialRecognizer(QString modelsRoot, Scheduler& scheduler);
    ~WhisperPartialRecognizer() override;
    WhisperPartialRecognizer(const WhisperPartialRecognizer&) = delete;
    WhisperPartialRecognizer& operator=(const WhisperPartialRecognizer&) = delete;

    // Where a variant lies: "Models/models/<its hub repository>/<variant>".
    static QString variantRelativePath(const QString& variant);
    // The folder of the base model when complete, else the tiny one's; nothing when
    // neither is. Only looks at files.
    static std::optional<QString> modelFolder(const QString& modelsRoot);

    // "no_model" without a small model, "model_unreadable" once its files failed to load.
    std::optional<QString> unavailableReason() const override;
    bool start(const QString& language, const QStringList& contextualPhrases, PartialHandler onPartial) override;
    void append(std::span<const float> samples) override;
    void stop() override;

    // The options of one partial decode: `language` only, greedy, no timestamps,
    // `maxTokens` at most, the phrases as prompt when there are any.
    static DecodingOptions decodingOptions(const QString& language, const QStringList& contextualPhrases,
                                           const LocalWhisperTokenizer& tokenizer, int maxTokens, int threadsPerDecode);
    // The window's 24 kHz samples at the model's 16 kHz.
    static std::vector<float> resampled(const std::vector<float>& samples);

    // ---- observing (tests and the benchmark)
    bool isLoaded() const { return m_engine != nullptr; }
    bool isDecoding() const { return m_decoding; }
    int decodesStarted() const { return m_decodesStarted; }

private:
    struct Shared;
    void tick();
    void startLoading();
    void startDecode();

    QString m_modelsRoot;
    Scheduler& m_scheduler;
    Options m_options;
    std::shared_ptr<Shared> m_shared;

    // Scheduler's thread only.
    std::shared_ptr<StrictLocalWhisperEngine> m_engine;
    bool m_loading = false;
    bool m_loadFailed = false;
    bool m_running = false;
    bool m_decoding = false;
    int m_decodesStarted = 0;
    quint64 m_generation = 0;
    QString m_language;
    QStringList m_phrases;
    PartialHandler m_onPartial;
    std::optional<quint64> m_cadence;
};
