#pragma once

#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/STTEvent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <variant>

// The turn pipeline as the engine drives it: cloud turns from audio to final text.
// `TurnPipeline` implements it; its nested types are reached as `TurnPipeline::Event`
// and so on. Main thread only.
class EnginePipeline {
public:
    // Measurements of one finished turn.
    struct Stats {
        DictationMode mode = DictationMode::bilingual;
        double audioSeconds = 0;
        double releaseToReadyMs = 0;
        double releaseToSTTFinalMs = 0;
        int fallbacks = 0;
        bool finalRewriteStartedBeforeSTTFinal = false;
        bool audioComplete = false; // the pipeline held the turn's whole audio
        bool operator==(const Stats&) const = default;
    };

    // What the pipeline reports about a turn; `id` is the turn id, `code` a failure code.
    class Event {
    public:
        struct Started {
            QString id;
            bool operator==(const Started&) const = default;
        };
        struct Checkpoint {
            QString id;
            QString text;
            bool operator==(const Checkpoint&) const = default;
        };
        struct Degraded {
            QString id;
            QString code;
            bool operator==(const Degraded&) const = default;
        };
        struct Retrying {
            QString id;
            QString code;
            bool operator==(const Retrying&) const = default;
        };
        struct Result {
            QString id;
            QString text;
            Stats stats;
            bool operator==(const Result&) const = default;
        };
        struct Error {
            QString id;
            QString code;
            bool operator==(const Error&) const = default;
        };
        using Value = std::variant<Started, Checkpoint, Degraded, Retrying, Result, Error>;

        Event(Value value)
            : m_value(std::move(value))
        {
        }

        static Event started(QString id) { return Value(Started { std::move(id) }); }
        static Event checkpoint(QString id, QString text) { return Value(Checkpoint { std::move(id), std::move(text) }); }
        static Event degraded(QString id, QString code) { return Value(Degraded { std::move(id), std::move(code) }); }
        static Event retrying(QString id, QString code) { return Value(Retrying { std::move(id), std::move(code) }); }
        static Event result(QString id, QString text, Stats stats)
        {
            return Value(Result { std::move(id), std::move(text), stats });
        }
        static Event error(QString id, QString code) { return Value(Error { std::move(id), std::move(code) }); }

        const Value& value() const { return m_value; }
        template<typename Case>
        bool is() const
        {
            return std::holds_alternative<Case>(m_value);
        }
        template<typename Case>
        const Case* as() const
        {
            return std::get_if<Case>(&m_value);
        }
        // The turn the event belongs to.
        const QString& id() const;

        bool operator==(const Event&) const = default;

    private:
        Value m_value;
    };

    // Limits and deadlines; the defaults are the engine's values.
    struct Tuning {
        double primaryDeadline = 0.7; // seconds
        double primaryProgressGrace = 0.35; // seconds
        double speculationInterval = 0.45; // seconds
        double finalTimeout = 15; // seconds
        qint64 maximumReplayBytes = 1'200'000;
        double rewriteTimeout = 12; // seconds
        double segmentSeconds = 25;
        qint64 minimumBytes = 4'800;
        qint64 maximumPendingAudioBytes = 1'440'000;
        qint64 pendingFlushBatchBytes = 24'000;
    };

    using EventHandler = std::function<void(const Event&)>;

    virtual ~EnginePipeline() = default;

    // Called on the main thread for every event.
    virtual void setOnEvent(EventHandler handler) = 0;
    // A handler for the transcription socket's events that holds the pipeline weakly
    // and does nothing once it is gone.
    virtual std::function<void(const STTEvent&)> socketEventHandler() = 0;

    // Whether the pipeline holds a current turn, and its id.
    virtual std::optional<QString> currentTurnID() const = 0;
    // Makes a new turn (no release, empty texts, no screen terms) the current one and
    // empties the pending audio, so every chunk from the first pre-roll chunk on is
    // taken by it. The engine calls it only when no turn is held.
    virtual void startTurn(const QString& id, DictationMode mode, const std::optional<QString>& bundleID) = 0;
    // Builds the turn's prompt, connects when needed and flushes the pending audio;
    // creates the turn when none is held, reports "busy" when another one is. Never throws.
    virtual QCoro::Task<void> beginTurn(QString id, DictationMode mode, std::optional<QString> bundleID,
                                        QStringList screenTerms) = 0;
    // One chunk of the current turn: kept for replay, queued until the connection is ready.
    virtual void appendAudio(const QByteArray& chunk) = 0;
    // Marks the current turn released at `uptime`; a too-short turn answers
    // "recording_too_short" through the events before this returns.
    virtual void release(double uptime) = 0;
    // Cancels the current turn's rewrite tasks, forgets the turn and empties the
    // pending audio. Nothing happens without a current turn.
    virtual void cancelCurrentTurn() = 0;
    // Cancels the current turn's tasks, closes the connection and connects again.
    virtual QCoro::Task<void> resetConnection() = 0;
    // Between turns, replaces a connection that served `turnLimit` turns, is stale or
    // is older than `maxAgeSeconds`. Never throws.
    virtual QCoro::Task<void> ensureFreshConnection(int turnLimit, double maxAgeSeconds) = 0;
    // Runs once: cancels the current turn's tasks, drops pending audio and the event
    // handler. Nothing happens on a shut-down pipeline afterwards.
    virtual void shutdown() = 0;
    virtual bool isShutdown() const = 0;

    // Turns carried by the current connection; the engine zeroes it when it closes the
    // socket itself.
    virtual int turnCount() const = 0;
    virtual void setTurnCount(int count) = 0;
    // Text appended to the next turn's prompt; the next `beginTurn` consumes it.
    virtual QString turnPromptSuffix() const = 0;
    virtual void setTurnPromptSuffix(const QString& suffix) = 0;
    // When set, the next refresh or turn opens a fresh speech-to-text session.
    virtual bool sessionStale() const = 0;
    virtual void setSessionStale(bool stale) = 0;
};
