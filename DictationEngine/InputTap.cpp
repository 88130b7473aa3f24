/*
 * Tracks which keys the engine believes are down, times a modifier hold, and routes system-wide
 * tap events to the main thread. `HeldKeys` is fed by flags-changed and key events and corrected
 * against each event's flag bits. `ControlGate` turns a held trigger into one firing after its
 * hold time unless a click, scroll or typing blocks it first. `InputTapRouter` installs the tap
 * with a mask such as `eventMask` gives, posts each reported event through the scheduler, and
 * hands the trigger mouse buttons to the tap to swallow.
 */
#include "DictationEngine/InputTap.h"

#include "Platform/InputEventTap.h"

// Both codes of each pair give the same key and flag, so left and right are alike here; only
// `heldModifiers` tells right Option and Command apart, by code.
std::optional<ModifierKeyEntry> modifierKeyEntry(qint64 keyCode)
{
    switch (keyCode) {
    case 59:
    case 62:
        return ModifierKeyEntry { ModifierKey::control, InputEvent::flagControl };
    case 58:
    case 61:
        return ModifierKeyEntry { ModifierKey::option, InputEvent::flagOption };
    case 55:
    case 54:
        return ModifierKeyEntry { ModifierKey::command, InputEvent::flagCommand };
    case 56:
    case 60:
        return ModifierKeyEntry { ModifierKey::shift, InputEvent::flagShift };
    case 63:
        return ModifierKeyEntry { ModifierKey::fn, InputEvent::flagFn };
    default:
        return std::nullopt;
    }
}

ModifierKey baseModifierKey(ModifierKey key)
{
    switch (key) {
    case ModifierKey::rightOption:
        return ModifierKey::option;
    case ModifierKey::rightCommand:
        return ModifierKey::command;
    default:
        return key;
    }
}

void HeldKeys::flagsChanged(qint64 keyCode, quint64 flags)
{
    if (const auto entry = modifierKeyEntry(keyCode)) {
        // Toggle: a code already in the set is taken as released, any other code as pressed.
        if (!modifiers.remove(keyCode))
            modifiers.insert(keyCode);
        // The flags say this kind of key is down: a toggle that took the last one out
        // was wrong (a missed event), so put it back.
        if ((flags & entry->flag) == entry->flag) {
            bool sameKindDown = false;
            for (qint64 code : std::as_const(modifiers)) {
                const auto other = modifierKeyEntry(code);
                if (other && other->flag == entry->flag)
                    sameKindDown = true;
            }
            if (!sameKindDown)
                modifiers.insert(keyCode);
        }
    }
    // Runs after every flags event, even for codes outside the table, so a key whose flag bit has
    // cleared is dropped even if its own release was missed.
    dropStaleModifiers(flags);
}

bool HeldKeys::dropStaleModifiers(quint64 flags)
{
    bool dropped = false;
    for (auto code = modifiers.begin(); code != modifiers.end();) {
        const auto entry = modifierKeyEntry(*code);
        // A code outside the table never stays, and a kept code must have its kind's flag bit set.
        if (!entry || (flags & entry->flag) == 0) {
            code = modifiers.erase(code);
            dropped = true;
        } else {
            ++code;
        }
    }
    return dropped;
}

QSet<ModifierKey> HeldKeys::heldModifiers() const
{
    QSet<ModifierKey> held;
    for (qint64 code : modifiers) {
        if (const auto entry = modifierKeyEntry(code))
            held.insert(entry->key);
    }
    // Right-hand codes add their own key on top of the base key, so code 61 yields both `option`
    // and `rightOption`.
    if (modifiers.contains(61))
        held.insert(ModifierKey::rightOption);
    if (modifiers.contains(54))
        held.insert(ModifierKey::rightCommand);
    return held;
}

bool HeldKeys::hasRecentKey(double now) const
{
    for (double pressedAt : keys) {
        // Strict bound: a key pressed exactly 10 s ago no longer counts, and `pruneKeys` erases it
        // at the same point.
        if (now - pressedAt < keyLifetimeSeconds)
            return true;
    }
    return false;
}

void HeldKeys::pruneKeys(double now)
{
    for (auto key = keys.begin(); key != keys.end();) {
        if (now - key.value() < keyLifetimeSeconds)
            ++key;
        else
            key = keys.erase(key);
    }
}

void HeldKeys::reset()
{
    modifiers.clear();
    keys.clear();
}

void ControlGate::block()
{
    // A hold that has already fired is left active; only `chordBlock` ends it.
    if (!down || active)
        return;
    deadline.reset();
    blocked = true;
}

bool ControlGate::chordBlock()
{
    if (!down)
        return false;
    const bool wasActive = active;
    active = false;
    blocked = true;
    deadline.reset();
    return wasActive;
}

// A second arm while down is ignored, so the first deadline stands. Example: arm(0.3, 100, false)
// sets the deadline to 100.3; fire(100.2) is false, fire(100.3) is true once and clears the
// deadline, so later calls are false.
void ControlGate::arm(double hold, double now, bool typing)
{
    if (down)
        return;
    down = true;
    // When typing, no deadline is set and the hold is blocked, so `fire` cannot succeed until the
    // gate is reset.
    blocked = typing;
    if (typing) {
        active = false;
        deadline.reset();
    } else {
        deadline = now + hold;
    }
}

bool ControlGate::fire(double now)
{
    if (!down || blocked || active || !deadline || now < *deadline)
        return false;
    deadline.reset();
    active = true;
    return true;
}

InputTapRouter::InputTapRouter(std::unique_ptr<InputEventTap> tap, Scheduler& mainScheduler,
                               QSet<qint64> mouseButtons, Deliver deliver)
    : m_tap(std::move(tap))
    , m_scheduler(mainScheduler)
    , m_mouseButtons(std::move(mouseButtons))
    , m_deliver(std::move(deliver))
{
    // With no tap the router does nothing: `install` answers false and `currentFlags` 0.
    if (m_tap)
        m_tap->setSwallowedButtons(m_mouseButtons);
}

InputTapRouter::~InputTapRouter()
{
    stop();
}

quint64 InputTapRouter::eventMask()
{
    using Type = InputEvent::Type;
    quint64 mask = 0;
    for (Type type : { Type::flagsChanged, Type::keyDown, Type::keyUp, Type::leftMouseDown, Type::rightMouseDown,
                       Type::otherMouseDown, Type::otherMouseUp, Type::scrollWheel })
        mask |= InputEvent::maskBit(type);
    return mask;
}

bool InputTapRouter::install(quint64 mask)
{
    // A router whose install already succeeded refuses a second one; after a failed install it may
    // try again.
    if (!m_tap || m_installed)
        return false;
    // The tap's thread only posts: the engine's work happens on the main thread.
    Scheduler* scheduler = &m_scheduler;
    Deliver deliver = m_deliver;
    // Copies of the scheduler pointer and the handler are captured, so the tap's thread only posts
    // and never touches the router.
    const bool installed = m_tap->install(mask, [scheduler, deliver](const InputEvent& event) {
        scheduler->post([deliver, event] { deliver(event); });
    });
    m_installed = installed;
    return installed;
}

void InputTapRouter::stop()
{
    if (m_tap)
        m_tap->stop();
}

void InputTapRouter::setMouseButtons(const QSet<qint64>& buttons)
{
    m_mouseButtons = buttons;
    if (m_tap)
        m_tap->setSwallowedButtons(buttons);
}

quint64 InputTapRouter::currentFlags() const
{
    return m_tap ? m_tap->currentFlags() : 0;
}
