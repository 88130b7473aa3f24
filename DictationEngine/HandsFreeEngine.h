#pragma once

#include "DictationEngine/EngineTypes.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// What the application's wake controller drives of the engine: hands-free turns, the
// hooks around their delivery, and the replayed turns of its diagnostics. The concrete
// engine implements it; the stand-in engine of the mock and gallery launches does not,
// so those launches run without hands-free use. Main thread only, except where a hook
// says otherwise.
class HandsFreeEngine {
public:
    // Final text of a replayed turn, milliseconds from release to ready, and whether the
    // turn would have been submitted.
    using HandsFreeSink = std::function<void(const QString& text, double latencyMS, bool submit)>;
    // Answers how many seconds to wait before a hands-free insertion into the application
    // with that identifier (absent: unknown target). Runs on the main thread as a task;
    // the engine waits for it without blocking.
    using DeliveryPreparation = std::function<QCoro::Task<double>(std::optional<QString> bundleID)>;
    using InsertedHandler = std::function<void(const std::optional<QString>& bundleID, const QString& text)>;

    virtual ~HandsFreeEngine() = default;

    // Told every audio chunk of a hands-free turn, on the engine's audio thread.
    virtual void setOnHandsFreeAudio(std::function<void(const QByteArray&)> handler) = 0;
    // Appended to the prompt of the next hands-free turn without a wake phrase.
    virtual void setHandsFreePromptHint(const QString& hint) = 0;
    // Whether a spoken end phrase of a hands-free turn may press Return.
    virtual void setHandsFreeSubmitAllowed(bool allowed) = 0;
    // Put before the next hands-free insertion, then cleared.
    virtual void setHandsFreeInsertPrefix(const QString& prefix) = 0;
    // Told each hands-free insertion: the target application's identifier and the text
    // (prefix included, trimmed of spaces and tabs).
    virtual void setOnHandsFreeInserted(InsertedHandler handler) = 0;
    // Unset: 0.25 s before every hands-free insertion.
    virtual void setPrepareHandsFreeDelivery(DeliveryPreparation prepare) = 0;

    virtual bool isHandsFreeListening() const = 0;
    // Begins a hands-free turn; false when focus moved away from `expectedBundleID` or
    // no turn may begin.
    virtual bool beginHandsFree(DictationMode mode, const std::optional<QString>& expectedBundleID, bool cursor,
                                const std::optional<QString>& customWakePhrase, const std::optional<QString>& endWord)
        = 0;
    virtual void finishHandsFree(bool submit) = 0;
    virtual void cancelHandsFree() = 0;
    // Inserts `text` into the focused field after the hands-free preparation.
    virtual void deliverHandsFreeText(const QString& text, bool submit) = 0;
    // Feeds 24 kHz 16-bit mono PCM through a hands-free turn whose result goes to `sink`;
    // answers when the audio began to stream, or nothing when no turn could begin.
    virtual QCoro::Task<std::optional<double>> replayHandsFreeAudio(QByteArray pcm, HandsFreeSink sink) = 0;
};
