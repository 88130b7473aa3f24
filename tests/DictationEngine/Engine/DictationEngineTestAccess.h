/*
 * Gives tests direct reach into DictationEngine's members, such as m_active, m_recognizer,
 * m_recent and the recovery maps, and into its TriggerSink side. A test can put, clear or read the
 * active turn, force a state or failure, queue delayed work, and drive begin, release and cancel
 * the way trigger recognition does. It can also replace the recovery retry scheduler, seed attempt
 * counts, and call submit resolution and auto-enter directly. Every method is a static forwarder
 * that takes the engine by reference, so the engine must outlive each call and any reference
 * handed back.
 */
#pragma once

#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/InputTap.h"
#include "DictationEngine/RecentContext.h"

// Reaches the engine's inside for tests: puts a turn in place (the turn's own code
// begins turns), calls its failure, and reads what recognition keeps.
class DictationEngineTestAccess {
public:
    static void setActive(DictationEngine& engine, std::optional<DictationEngine::Active> active)
    {
        // Only assigns the member, so none of beginTurn's microphone, pipeline or store work
        // happens; std::nullopt clears the turn.
        engine.m_active = std::move(active);
    }
    static const std::optional<DictationEngine::Active>& active(const DictationEngine& engine)
    {
        // The reference points into the engine, so it shows later changes to the turn and dangles
        // once the engine is gone.
        return engine.m_active;
    }
    static void setState(DictationEngine& engine, const EngineState& state) { engine.setState(state); }
    static void fail(DictationEngine& engine, const EngineError& error) { engine.fail(error); }
    static void afterDelay(DictationEngine& engine, double seconds, std::function<void()> work)
    {
        engine.afterDelay(seconds, std::move(work));
    }
    // The cast routes the call through the TriggerSink interface, the same entry point recognition
    // uses.
    static bool canBeginTurn(DictationEngine& engine) { return static_cast<TriggerSink&>(engine).canBeginTurn(); }
    static const TriggerRecognizer& recognizer(const DictationEngine& engine) { return engine.m_recognizer; }
    static bool hasRouter(const DictationEngine& engine) { return engine.m_router != nullptr; }
    // Dereferences m_recent without a check, so the engine must hold one.
    static RecentContext& recent(DictationEngine& engine) { return *engine.m_recent; }

    // The turn's operations as trigger recognition calls them.
    static void beginTurn(DictationEngine& engine, DictationMode mode, const TurnOrigin& origin, double pressAt,
                          std::optional<CursorWakePhrase> wakePhrase = std::nullopt)
    {
        // The engine takes the wake phrase before the press time; the wrapper puts it last so that
        // it can default to none.
        engine.beginTurn(mode, origin, wakePhrase, pressAt);
    }
    static void releaseTurn(DictationEngine& engine) { static_cast<TriggerSink&>(engine).releaseTurn(); }
    static void cancelTurn(DictationEngine& engine, bool dismissed, const QString& reason)
    {
        static_cast<TriggerSink&>(engine).cancelTurn(dismissed, reason);
    }
    static void setRetryScheduler(DictationEngine& engine, std::function<void(const QString&, double)> schedule)
    {
        // Replaces the engine's own retry scheduling, so a test can record the (id, delay) pairs
        // it is asked for instead of waiting for them.
        engine.m_scheduleRecoveryRetry = std::move(schedule);
    }
    static void setRecoveryAttempts(DictationEngine& engine, const QString& id, int attempts)
    {
        // Seeds the recovery attempt count for a turn id before that turn fails, which decides
        // whether another automatic retry is offered.
        engine.m_recoveryAttempts.insert(id, attempts);
    }
    static bool hasRecoveryTarget(const DictationEngine& engine, const QString& id)
    {
        return engine.m_recoveryTargets.contains(id);
    }
    // The four fields of resolveSubmit's result that the tests compare; the defaulted == compares
    // them memberwise.
    struct Submit {
        QString text;
        bool submit = false;
        bool sendPhraseMatched = false;
        bool allApps = false;
        bool operator==(const Submit&) const = default;
    };
    static Submit resolveSubmit(const DictationEngine& engine, const QString& text, DictationMode mode,
                                const std::optional<QString>& bundleID, bool handsFree, bool fromRecovery,
                                const std::optional<QString>& endWord)
    {
        const auto resolved = engine.resolveSubmit(text, mode, bundleID, handsFree, fromRecovery, endWord);
        return Submit { resolved.text, resolved.submit, resolved.sendPhraseMatched, resolved.allApps };
    }
    static bool autoEnterAfterPaste(DictationEngine& engine, DictationMode mode, const std::optional<QString>& bundleID,
                                    std::optional<qint64> pid, EnginePaster::Check check, bool submit, bool allApps)
    {
        return engine.autoEnterAfterPaste(mode, bundleID, pid, check, submit, allApps);
    }
};
