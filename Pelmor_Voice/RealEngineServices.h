#pragma once

#include "DictationEngine/EngineServices.h"

#include <memory>

class AccessibilityReader;
class Clock;
class DictationEngine;
class Pasteboard;
class PermissionProbe;
class Scheduler;
class SessionEvents;
class SharedInputEventTap;
class SyntheticKeyboard;
class Workspace;

// The real engine's services on this Linux session: the microphone on PulseAudio, the
// backend client with its realtime speech connection and turn pipeline, the X11 input
// tap, hot keys, clipboard and synthetic keys, AT-SPI for fields and screen terms, and
// the cue sounds, the network path from Qt, and the application's session events (sleep,
// wake, unlock), which the application owns and shares. Main thread.
class RealEngineServices {
public:
    RealEngineServices() = delete;

    // The desktop services the application shares with its other users (the clipboard
    // tidy): one X connection and one clipboard owner for the whole program, so neither
    // user takes the other's clipboard writes for outside changes.
    struct SharedDesktop {
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<SyntheticKeyboard> keyboard;
        std::shared_ptr<AccessibilityReader> accessibility;
        // The input tap the application's shortcuts also listen to; absent: a tap of the
        // engine's own at each installation.
        std::shared_ptr<SharedInputEventTap> inputTap = {};
    };

    static EngineServices make(Scheduler& scheduler, const Clock& clock, std::shared_ptr<PermissionProbe> permissions,
                               std::shared_ptr<SessionEvents> sessionEvents, SharedDesktop desktop);
    // The engine over them, idle until started.
    static std::unique_ptr<DictationEngine> makeEngine(Scheduler& scheduler, const Clock& clock,
                                                       std::shared_ptr<PermissionProbe> permissions,
                                                       std::shared_ptr<SessionEvents> sessionEvents,
                                                       SharedDesktop desktop);
};
