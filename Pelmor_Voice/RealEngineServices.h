#pragma once

#include "DictationEngine/EngineServices.h"

#include <memory>

class Clock;
class DictationEngine;
class PermissionProbe;
class Scheduler;
class SessionEvents;

// The real engine's services on this Linux session: the microphone on PulseAudio, the
// backend client with its realtime speech connection and turn pipeline, the X11 input
// tap, hot keys, clipboard and synthetic keys, AT-SPI for fields and screen terms, and
// the cue sounds, the network path from Qt, and the application's session events (sleep,
// wake, unlock), which the application owns and shares. Main thread.
class RealEngineServices {
public:
    RealEngineServices() = delete;

    static EngineServices make(Scheduler& scheduler, const Clock& clock, std::shared_ptr<PermissionProbe> permissions,
                               std::shared_ptr<SessionEvents> sessionEvents);
    // The engine over them, idle until started.
    static std::unique_ptr<DictationEngine> makeEngine(Scheduler& scheduler, const Clock& clock,
                                                       std::shared_ptr<PermissionProbe> permissions,
                                                       std::shared_ptr<SessionEvents> sessionEvents);
};
