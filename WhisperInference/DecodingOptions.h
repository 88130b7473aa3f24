#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

enum class WhisperTask { Transcribe, Translate };

// Everything a caller chooses for one transcription. Defaults are Whisper's usual ones.
struct DecodingOptions {
    WhisperTask task = WhisperTask::Transcribe;

    // The language code to force ("ko"); none to detect it. With no language and
    // detection off, English is used (Whisper's default language).
    std::optional<QString> language;
    bool detectLanguage = true;
    // Detection chooses only among these codes; empty means every language of the tokenizer.
    QStringList detectionLanguages;

    // Temperature of the first attempt, the step added on each fallback, and the number of
    // fallbacks allowed after the first attempt.
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;

    int sampleLength = 224; // most tokens sampled per 30 s window
    int topK = 5;           // sampling at a temperature above 0 draws from the K likeliest tokens

    // The forced start of the prompt is always fed in one pass; the flag is kept so callers
    // can state it.
    bool usePrefillPrompt = true;
    // Segment texts leave out control and timestamp tokens.
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    // Latest time the first timestamp of a window may name, in seconds; none for no limit.
    std::optional<float> maxInitialTimestamp;
    // A full window followed by more audio does not keep a final segment that ends within
    // this many seconds of the window's end: it is decoded again with the audio after it.
    float windowClipTime = 1.0f;

    std::vector<int> promptTokens; // previous text, given after <|startofprev|>
    std::vector<int> prefixTokens; // forced first tokens of the output

    bool suppressBlank = true;       // the first token may not be a space or the end
    std::vector<int> suppressTokens; // never sampled

    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;

    // A window whose audio ends well before 30 s is encoded with a shorter context: its
    // frames and a margin of silence (see `WhisperDecoder::encoderFrames`). The checkpoints
    // were trained on whole windows, so this trades some accuracy for time; off, every
    // window is encoded whole.
    bool fitEncoderToAudio = true;

    // Voice-activity chunking: audio longer than one window is cut at pauses into pieces of
    // at most 30 s that are decoded on their own (`concurrentWorkerCount` at a time) and
    // joined; without it long audio is decoded window after window.
    bool voiceActivityChunking = false;

    int concurrentWorkerCount = 1; // slices of a batch (or chunks) decoded at the same time
    int threadsPerDecode = 1;      // threads for the arithmetic of one decode
    std::uint64_t seed = 0;        // sampling above temperature 0 is reproducible
};
