#pragma once

#include "Platform/InputEventTap.h"

#include <functional>
#include <memory>

// One system-wide input tap shared by several listeners (the engine's triggers and the
// application's own shortcuts), so the session is read once and each of the program's
// synthetic keys is recognised once, whoever listens.
//
// Each listener gets a tap of its own (`makeTap`) that behaves as a whole tap: it is
// installed and stopped on its own, sees only its mask's events, and swallows its own
// buttons. The tap underneath runs while at least one listener is installed; it is made
// anew when the first listener installs after all had stopped. Main thread, except
// that the handlers run on the tap's thread as usual. Lives as long as its listeners.
class SharedInputEventTap final {
public:
    using Factory = std::function<std::unique_ptr<InputEventTap>()>;

    explicit SharedInputEventTap(Factory makeSharedTap);
    ~SharedInputEventTap();
    SharedInputEventTap(const SharedInputEventTap&) = delete;
    SharedInputEventTap& operator=(const SharedInputEventTap&) = delete;

    // A new listener; installing it starts the tap underneath when none runs.
    std::unique_ptr<InputEventTap> makeTap();
    // Whether the tap underneath runs now.
    bool isRunning() const;

private:
    class Hub;
    class Listener;
    std::shared_ptr<Hub> m_hub;
};
