#pragma once

#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TriggerKind.h"
#include "DictationEngine/TurnOrigin.h"

#include <QList>
#include <QString>

#include <optional>

// What trigger recognition drives and reads: the engine's turn operations, its state,
// its run bookkeeping and its microphone. `DictationEngine` implements it. Main thread.
class TriggerSink {
public:
    // The parts of the turn in progress that recognition reads.
    struct ActiveTurn {
        TurnOrigin origin;
        double beganAt = 0; // uptime
        bool released = false;
    };

    virtual ~TriggerSink() = default;

    // Whether the engine runs, and the generation of its run (raised by each stop).
    virtual bool isRunning() const = 0;
    virtual quint64 generation() const = 0;
    // The configured triggers in the user's order; empty without a configuration.
    virtual QList<TriggerKind> triggers() const = 0;

    virtual bool canBeginTurn() = 0;
    virtual void beginTurn(DictationMode mode, const TurnOrigin& origin, double pressAt) = 0;
    virtual void releaseTurn() = 0;
    virtual void cancelTurn(bool dismissed, const QString& reason) = 0;
    virtual std::optional<ActiveTurn> activeTurn() const = 0;

    virtual EngineState state() const = 0;
    virtual void setState(const EngineState& state) = 0;

    virtual bool microphoneAuthorized() = 0;
    virtual void keepMicrophoneWarm(double seconds) = 0;
    // The modifier flags of the keys down now, read from the session, not an event.
    virtual quint64 currentModifierFlags() = 0;
};
