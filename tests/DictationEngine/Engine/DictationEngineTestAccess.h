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
        engine.m_active = std::move(active);
    }
    static const std::optional<DictationEngine::Active>& active(const DictationEngine& engine)
    {
        return engine.m_active;
    }
    static void setState(DictationEngine& engine, const EngineState& state) { engine.setState(state); }
    static void fail(DictationEngine& engine, const EngineError& error) { engine.fail(error); }
    static void afterDelay(DictationEngine& engine, double seconds, std::function<void()> work)
    {
        engine.afterDelay(seconds, std::move(work));
    }
    static bool canBeginTurn(DictationEngine& engine) { return static_cast<TriggerSink&>(engine).canBeginTurn(); }
    static const TriggerRecognizer& recognizer(const DictationEngine& engine) { return engine.m_recognizer; }
    static bool hasRouter(const DictationEngine& engine) { return engine.m_router != nullptr; }
    static RecentContext& recent(DictationEngine& engine) { return *engine.m_recent; }
};
