#pragma once

#include "Platform/InputEvent.h"

#include <QSet>

#include <functional>

// The system-wide input tap: every key, modifier and button event of the session,
// whichever window has the focus, read on a thread of its own.
//
// On X11 the tap reads XInput2 raw events on the thread "Pelmor Roduv input events",
// including events from XTest (tests and other tools) but not the program's own
// synthetic keys (see SyntheticInputLedger). Buttons it is told to swallow are held
// by a passive grab, so their clicks reach no other client.
class InputEventTap {
public:
    // Runs on the tap's own thread, once per event and in the order the events came.
    // It must hand the event on quickly and never wait for the main thread.
    using Handler = std::function<void(const InputEvent& event)>;

    virtual ~InputEventTap() = default;

    // Starts the tap for the event types whose bits are set in `mask`
    // (`InputEvent::maskBit`); answers false when the session allows no tap (no X
    // server, no XInput2). Call once, on the main thread.
    virtual bool install(quint64 mask, Handler handler) = 0;
    // Extra buttons (2 and up) whose press without Shift, Control, Option, Command or
    // fn is swallowed together with its release; the events still reach the handler.
    // Left and right buttons are never swallowed. May be called before or after install.
    virtual void setSwallowedButtons(const QSet<qint64>& buttons) = 0;
    // Stops the tap and waits until its thread has ended: the handler is not called
    // after this returns. May be called more than once.
    virtual void stop() = 0;
    // The modifier flags of the keys down now, as far as the tap knows.
    virtual quint64 currentFlags() const = 0;
};
