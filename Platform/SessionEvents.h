#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// The session's power and lock changes: the machine going to sleep and waking, the
// screens waking, the session becoming the active one again and the screen being
// unlocked. Main thread only; handlers run on the main thread in the order they were
// added.
class SessionEvents {
public:
    enum class Kind {
        willSleep,              // the machine is about to sleep
        didWake,                // the machine woke from sleep
        screensDidWake,         // the screens came back from blanking
        sessionDidBecomeActive, // this user's session is the active one again
        screenUnlocked,         // the screen lock was lifted
    };
    using Handler = std::function<void(Kind)>;
    using ObserverID = quint64;
    // Held by whoever still has work to finish before the machine sleeps; the sleep goes
    // on once every hold is released (or when the system stops waiting).
    using SleepHold = std::shared_ptr<void>;

    virtual ~SessionEvents() = default;

    virtual ObserverID addObserver(Handler handler) = 0;
    // Removing an unknown or already removed observer does nothing.
    virtual void removeObserver(ObserverID id) = 0;

    // Whether the session is locked or not the active one now: the screen locked, the
    // screensaver running, or another session in front. False while not known.
    virtual bool isLocked() const = 0;

    // Called from a `willSleep` handler to hold the sleep back until the returned hold is
    // released. Outside a `willSleep` handler the hold delays nothing.
    virtual SleepHold holdSleep() = 0;
};
