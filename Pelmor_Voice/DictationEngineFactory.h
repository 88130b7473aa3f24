#pragma once

#include "DictationEngine/DictationEngineProtocol.h"

#include <QStringList>

#include <functional>
#include <memory>

class Scheduler;

// Decides once which engine the process drives: the mock engine under the launch switches
// "--gallery" and "--mock-engine" (exact, case-sensitive, anywhere among the arguments),
// else the real engine, idle until started.
class DictationEngineFactory {
public:
    using RealEngineMaker = std::function<std::unique_ptr<DictationEngineProtocol>()>;

    DictationEngineFactory() = delete;

    static bool usesMockEngine(const QStringList& arguments);

    // The mock on `scheduler`, or what `makeRealEngine` builds (the application assembles the
    // real engine's services; nothing of it is made for the mock). Throws std::invalid_argument
    // when the real engine is wanted and there is no maker.
    static std::unique_ptr<DictationEngineProtocol> make(const QStringList& arguments, Scheduler& scheduler,
                                                         const RealEngineMaker& makeRealEngine);
};

inline std::unique_ptr<DictationEngineProtocol> makeDictationEngine(
    const QStringList& arguments, Scheduler& scheduler, const DictationEngineFactory::RealEngineMaker& makeRealEngine)
{
    return DictationEngineFactory::make(arguments, scheduler, makeRealEngine);
}
