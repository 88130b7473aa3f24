#pragma once

#include "Platform/Log.h"

// Writes each line to standard error as "category level: line"; installed when the
// user asks for a visible log (PELMOR_VOICE_LOG_STDERR=1 or --verbose).
class StderrLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};
