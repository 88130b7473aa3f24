/*
 * Picks the engine at startup: either launch switch selects the mock even when a real-engine maker
 * is given, and only without them is the maker called.
 */
#include "Pelmor_Voice/DictationEngineFactory.h"

#include "Pelmor_Voice/MockDictationEngine.h"

#include <stdexcept>

bool DictationEngineFactory::usesMockEngine(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--gallery")) || arguments.contains(QStringLiteral("--mock-engine"));
}

std::unique_ptr<DictationEngineProtocol> DictationEngineFactory::make(const QStringList& arguments,
                                                                      Scheduler& scheduler,
                                                                      const RealEngineMaker& makeRealEngine)
{
    if (usesMockEngine(arguments))
        return std::make_unique<MockDictationEngine>(scheduler);
    // An empty std::function cannot be called, so its absence is reported by throwing instead of
    // returning a null engine.
    if (!makeRealEngine)
        throw std::invalid_argument("no way to make the real dictation engine was given");
    return makeRealEngine();
}
