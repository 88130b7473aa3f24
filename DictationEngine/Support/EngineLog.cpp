/*
 * Each accessor builds its named logger as a function-local static on first call and returns that
 * same instance afterwards; C++ makes that first construction thread-safe.
 */
#include "DictationEngine/Support/EngineLog.h"

namespace EngineLog {

const Logger& engine()
{
    static const Logger logger(QStringLiteral("engine"));
    return logger;
}

const Logger& stt()
{
    static const Logger logger(QStringLiteral("stt"));
    return logger;
}

const Logger& rewrite()
{
    static const Logger logger(QStringLiteral("rewrite"));
    return logger;
}

const Logger& input()
{
    static const Logger logger(QStringLiteral("input"));
    return logger;
}

const Logger& paste()
{
    static const Logger logger(QStringLiteral("paste"));
    return logger;
}

} // namespace EngineLog
