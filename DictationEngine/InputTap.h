#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Platform/InputEvent.h"
#include "Platform/Scheduler.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class InputEventTap;

// What the modifier key table says of a key code: its key and its flag bit.
struct ModifierKeyEntry {
    ModifierKey key;
    quint64 flag;
};

// The nine modifier key codes (left and right Control, Option, Command, Shift, and fn).
// Right Option and Command map to plain `option` and `command`; only
// `HeldKeys::heldModifiers` adds the right-hand keys.
std::optional<ModifierKeyEntry> modifierKeyEntry(qint64 keyCode);
// `rightOption` as `option`, `rightCommand` as `command`, every other key as itself.
ModifierKey baseModifierKey(ModifierKey key);

// Which keys the engine believes are down, from what the tap reported. Main thread.
struct HeldKeys {
    QSet<qint64> modifiers; // key codes of modifier keys down
    QHash<qint64, double> keys; // other keys down → their press time (uptime)

    // A flags-changed event for `keyCode` with the event's flags.
    void flagsChanged(qint64 keyCode, quint64 flags);
    // Keeps only table codes whose flag bit is set; answers whether any code went.
    bool dropStaleModifiers(quint64 flags);
    // A key down; a repeated down refreshes the time.
    void keyDown(qint64 keyCode, double now) { keys.insert(keyCode, now); }
    void keyUp(qint64 keyCode) { keys.remove(keyCode); }
    // The modifier keys down; right Option and Command also as `rightOption`/`rightCommand`.
    QSet<ModifierKey> heldModifiers() const;
    // A key went down less than 10 s ago.
    bool hasRecentKey(double now) const;
    // Forgets keys pressed 10 s or more ago (their release was lost).
    void pruneKeys(double now);
    void reset();

    // How long a non-modifier key counts as down without a new key-down.
    static constexpr double keyLifetimeSeconds = 10.0;

    bool operator==(const HeldKeys&) const = default;
};

// The timing of one modifier hold. Main thread; changed only through the transitions.
struct ControlGate {
    bool down = false; // a modifier trigger's keys are held
    std::optional<double> deadline; // when the hold fires (uptime)
    bool active = false; // the hold has fired
    bool blocked = false; // a click, scroll or typed key spoiled this hold

    void reset() { *this = ControlGate(); }
    // Blocks a hold still being timed; nothing once it fired or when nothing is held.
    void block();
    // Blocks the hold; answers whether it had fired.
    bool chordBlock();
    // Starts timing `hold` seconds from `now`, or blocked when the user is typing.
    void arm(double hold, double now, bool typing);
    // Fires when the deadline has passed; answers whether it fired now.
    bool fire(double now);

    bool operator==(const ControlGate&) const = default;
};

// Owns the system-wide tap and hands every event it reports to the main thread, in
// the order the tap saw them. The buttons that are triggers are swallowed by the tap
// (see `InputEventTap::setSwallowedButtons`). Not reused after `stop`: installing
// again means a new router.
class InputTapRouter {
public:
    // Called on the main thread with each event.
    using Deliver = std::function<void(const InputEvent&)>;

    InputTapRouter(std::unique_ptr<InputEventTap> tap, Scheduler& mainScheduler, QSet<qint64> mouseButtons,
                   Deliver deliver);
    ~InputTapRouter();
    InputTapRouter(const InputTapRouter&) = delete;
    InputTapRouter& operator=(const InputTapRouter&) = delete;

    // The event types the engine watches: flags changed, key down and up, left, right
    // and other mouse down, other mouse up and the scroll wheel (0x6401C0A).
    static quint64 eventMask();

    // Starts the tap; false when the session refuses it.
    bool install(quint64 mask);
    // Stops the tap and waits for its thread; events it posted before may still be
    // delivered. May be called more than once.
    void stop();
    // The trigger buttons, replaced when the triggers change.
    void setMouseButtons(const QSet<qint64>& buttons);
    const QSet<qint64>& mouseButtons() const { return m_mouseButtons; }
    // The modifier flags of the keys down now, as the tap knows them.
    quint64 currentFlags() const;

private:
    std::unique_ptr<InputEventTap> m_tap;
    Scheduler& m_scheduler;
    QSet<qint64> m_mouseButtons;
    Deliver m_deliver;
    bool m_installed = false;
};
