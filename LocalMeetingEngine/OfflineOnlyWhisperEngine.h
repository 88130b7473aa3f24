#pragma once

#include "LocalMeetingEngine/LocalWhisperEngine.h"

// On-device dictation's engine: the recogniser over installed files, with the
// `LocalDictationTokenizer` assigned before loading.
class OfflineOnlyWhisperEngine final : public LocalWhisperEngine {
public:
    using LocalWhisperEngine::LocalWhisperEngine;
};
