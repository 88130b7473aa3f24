#pragma once

#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/EngineServices.h"

class Defaults;
class Scheduler;

// The real dictation engine over fakes, for the shell's tests that need an engine behind a
// view or a model: each test replaces the services it drives for real (the microphone on a
// sound server, the input tap on an X server).
namespace FakeEngineServices {

// Fakes throughout: one microphone, a backend, socket and pipeline on `scheduler`, an input
// tap, hot keys, sounds, permissions, workspace, paster, clipboard and a recovery store in
// memory; the engine's settings in `defaults`.
EngineServices make(Scheduler& scheduler, Defaults& defaults);

// Starts `engine` with the default triggers, against a backend that is never reached.
void startWithDefaultTriggers(DictationEngine& engine);

} // namespace FakeEngineServices
