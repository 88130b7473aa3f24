#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

// Speech recognition that reports what it has understood so far while audio still
// comes in: used to hear a spoken end phrase ("입력완료", "enter") during a hands-free
// turn. One session at a time.
//
// Threads: `start`, `stop` and the availability query on the main thread; `append` from
// any thread (the engine's audio thread), never at the same time as `stop` (the caller
// serialises the two). Partial texts are delivered on the main thread, and never after
// `stop` returned.
//
// Errors: `unavailableReason` names why nothing can be recognised here (no model, no
// engine); `start` answers false when a session cannot begin. Recognition errors during
// a session are not reported: the partial texts simply stop coming.
class PartialSpeechRecognizer {
public:
    // The whole text understood so far, each time it may have changed.
    using PartialHandler = std::function<void(const QString& text)>;

    // Samples handed to `append`: 32-bit float, one channel.
    static constexpr int sampleRate = 24'000;

    virtual ~PartialSpeechRecognizer() = default;

    // Absent when recognition can run; otherwise a short reason for the log.
    virtual std::optional<QString> unavailableReason() const = 0;
    // Starts a session for `language` ("ko"), favouring `contextualPhrases`. False when
    // it cannot start (unavailable, or a session already runs).
    virtual bool start(const QString& language, const QStringList& contextualPhrases, PartialHandler onPartial) = 0;
    // Audio of the running session; ignored without one.
    virtual void append(std::span<const float> samples) = 0;
    // Ends the running session; nothing without one.
    virtual void stop() = 0;
};
