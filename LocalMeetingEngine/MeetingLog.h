#pragma once

#include "Platform/Log.h"

// The meeting engine's loggers.
class MeetingLog {
public:
    MeetingLog() = delete;

    // Recording files, the session store and the post-processor.
    static const Logger& meetings();
    // The resilient capture's interruptions and retries.
    static const Logger& recovery();
    // The system audio capture.
    static const Logger& capture();
};
