#pragma once

#include "DictationEngine/EngineServices.h"

#include <memory>

class Clock;
class DictationEngine;
class PermissionProbe;
class Scheduler;

// The real engine's services on this Linux session: the microphone on PulseAudio, the
// backend client with its realtime speech connection and turn pipeline, the X11 input
// tap, hot keys, clipboard and synthetic keys, AT-SPI for fields and screen terms, and
// the cue sounds. Main thread.
class RealEngineServices {
public:
    RealEngineServices() = delete;

    static EngineServices make(Scheduler& scheduler, const Clock& clock, std::shared_ptr<PermissionProbe> permissions);
    // The engine over them, idle until started.
    static std::unique_ptr<DictationEngine> makeEngine(Scheduler& scheduler, const Clock& clock,
                                                       std::shared_ptr<PermissionProbe> permissions);
};
