#pragma once

#include "LocalMeetingEngine/LocalWhisperEngine.h"

// The meeting transcriber's engine: the recogniser over installed files, with the
// `StrictLocalTokenizer` the transcriber assigns before loading.
class StrictLocalWhisperEngine final : public LocalWhisperEngine {
public:
    using LocalWhisperEngine::LocalWhisperEngine;
};
