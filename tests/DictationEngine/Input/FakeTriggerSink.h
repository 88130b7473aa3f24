/*
 * Stands in for the engine as trigger recognition sees it. The script fields decide what the
 * queries return, and beginTurn, releaseTurn and cancelTurn keep one optional turn and an engine
 * state while appending to the record fields. A turn lasts from beginTurn until cancelTurn or
 * finishTurn resets it; releaseTurn only marks it released. Most calls that change the turn or the
 * state also append a short tag to events, so a test can compare one ordered log.
 */
#pragma once

#include "DictationEngine/TriggerSink.h"
#include "Platform/Clock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// An engine as trigger recognition sees it: begin, release and cancel are recorded and
// keep a simple turn, and the test sets the state, the triggers and what is allowed.
class FakeTriggerSink final : public TriggerSink {
public:
    // One beginTurn call as it arrived; pressAt is the caller's press time, kept apart from the
    // start time stored in beganAtTimes.
    struct Begin {
        DictationMode mode;
        TurnOrigin origin;
        double pressAt;
    };
    struct Cancel {
        bool dismissed;
        QString reason;
    };

    bool isRunning() const override { return running; }
    quint64 generation() const override { return currentGeneration; }
    QList<TriggerKind> triggers() const override { return configuredTriggers; }

    // Stays false while any turn is held, even a released one, so no second trigger can begin
    // until cancelTurn or finishTurn clears it.
    bool canBeginTurn() override { return running && allowBegin && !turn; }
    void beginTurn(DictationMode mode, const TurnOrigin& origin, double pressAt) override
    {
        // With a clock set, the start is the clock's uptime at the call, so a test can measure the
        // delay from press to start; without one, a press at 10.0 begins at 10.0.
        const double beganAt = clock ? clock->uptime() : pressAt;
        begins.append({ mode, origin, pressAt });
        beganAtTimes.append(beganAt);
        turn = ActiveTurn { origin, beganAt, false };
        engineState = EngineState::listening(mode);
        events.append(QStringLiteral("begin"));
    }
    // Every call is counted and logged, even with no turn. Only a live turn is marked released and
    // moved to processing, in bilingual mode whatever mode it began in.
    void releaseTurn() override
    {
        ++releases;
        events.append(QStringLiteral("release"));
        if (turn) {
            turn->released = true;
            engineState = EngineState::processing(DictationMode::bilingual);
        }
    }
    // Always clears the turn and goes idle, so the same turn cannot be released later; the tag
    // carries the reason, e.g. cancel:escape.
    void cancelTurn(bool dismissed, const QString& reason) override
    {
        cancels.append({ dismissed, reason });
        events.append(QStringLiteral("cancel:") + reason);
        turn.reset();
        engineState = EngineState::idle();
    }
    std::optional<ActiveTurn> activeTurn() const override { return turn; }
    EngineState state() const override { return engineState; }
    // Logged as state: plus the state's name, e.g. state:idle, so a test can tell that the state
    // was set directly and not through a cancel.
    void setState(const EngineState& state) override
    {
        engineState = state;
        events.append(QStringLiteral("state:") + state.name());
    }
    bool microphoneAuthorized() override { return micAuthorized; }
    // Each call's seconds are kept, so a test can check whether, and for how long, the microphone
    // was asked to stay ready.
    void keepMicrophoneWarm(double seconds) override { warmCalls.append(seconds); }
    quint64 currentModifierFlags() override { return sessionFlags; }

    // Forgets the finished turn, as delivery would.
    void finishTurn()
    {
        turn.reset();
        engineState = EngineState::idle();
    }

    // Script.
    bool running = true;
    quint64 currentGeneration = 1;
    QList<TriggerKind> configuredTriggers;
    bool allowBegin = true;
    bool micAuthorized = true;
    quint64 sessionFlags = 0;
    EngineState engineState;
    std::optional<ActiveTurn> turn;
    // When set, turns begin at its uptime, else at their press time.
    const Clock* clock = nullptr;

    // Record.
    QList<Begin> begins;
    QList<double> beganAtTimes;
    int releases = 0;
    QList<Cancel> cancels;
    QList<double> warmCalls;
    QStringList events;
};
