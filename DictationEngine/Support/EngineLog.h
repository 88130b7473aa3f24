#pragma once

#include "Platform/Log.h"

// The engine's loggers, one per component category.
namespace EngineLog {
// The engine object: turns, results, latencies, cues, recovery, local mode, hands-free, watchdog.
const Logger& engine();
// The realtime speech-to-text connection.
const Logger& stt();
// The pipeline's rewrite requests and the tidy client.
const Logger& rewrite();
// The input tap, trigger recognition, hot keys.
const Logger& input();
// Delivery: paste holds and checks, auto-enter, hands-free delivery.
const Logger& paste();
} // namespace EngineLog
