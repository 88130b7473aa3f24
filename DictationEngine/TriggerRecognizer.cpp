/*
 * Reads tap events and hot-key callbacks on the main thread and turns them into begin, release and
 * cancel calls on the sink. A flags change updates the held-key record; handleModifierChange then
 * picks the first modifier trigger whose keys match exactly, keeps it as the candidate with its
 * down time and arms the gate, and gateTick later lets gateBegin start the turn. Mouse buttons and
 * hot keys begin and release turns directly, and the TurnOrigin payload makes sure only the
 * trigger that began a turn releases it. A pending capture sees each event before the triggers do
 * and keeps the ones it turns into a TriggerKind.
 */
#include "DictationEngine/TriggerRecognizer.h"

#include "DictationEngine/Support/EngineLog.h"
#include "Platform/Clock.h"
#include "Platform/GlobalHotKeys.h"

#include <algorithm>

namespace {

using Type = InputEvent::Type;

// True only for a turn begun by a modifier trigger that has not been released yet; no turn, or a
// mouse, key or other origin, gives false.
bool isModifierTurn(const std::optional<TriggerSink::ActiveTurn>& turn)
{
    return turn && turn->origin.kind() == TurnOrigin::Kind::modifier && !turn->released;
}

// Keys that share a base key end up as one entry, because a set holds no duplicates.
QSet<ModifierKey> baseKeys(const QSet<ModifierKey>& keys)
{
    QSet<ModifierKey> base;
    for (ModifierKey key : keys)
        base.insert(baseModifierKey(key));
    return base;
}

// Both Option keys share flagOption and both Command keys share flagCommand, so a flag cannot tell
// the sides apart. A value not listed here gives 0, and in handleTapDisabled such a key never
// counts as down.
quint64 flagFor(ModifierKey key)
{
    switch (key) {
    case ModifierKey::fn:
        return InputEvent::flagFn;
    case ModifierKey::control:
        return InputEvent::flagControl;
    case ModifierKey::option:
    case ModifierKey::rightOption:
        return InputEvent::flagOption;
    case ModifierKey::command:
    case ModifierKey::rightCommand:
        return InputEvent::flagCommand;
    case ModifierKey::shift:
        return InputEvent::flagShift;
    }
    return 0;
}

} // namespace

TriggerRecognizer::TriggerRecognizer(TriggerSink& sink, Scheduler& scheduler, GlobalHotKeys& hotKeys)
    : m_sink(sink)
    , m_scheduler(scheduler)
    , m_hotKeys(hotKeys)
{
}

// Cancels a pending capture timeout and, if the handler was installed, unregisters the hot keys
// and clears the handler. Tasks that are already posted check m_alive, which expires with this
// object.
TriggerRecognizer::~TriggerRecognizer()
{
    if (m_captureTimeout)
        m_scheduler.cancel(*m_captureTimeout);
    if (m_hotkeyHandlerInstalled) {
        unregisterHotKeys();
        m_hotKeys.setHandler(nullptr);
    }
}

double TriggerRecognizer::now() const
{
    return m_scheduler.clock().uptime();
}

// Keeps the user's order, so an index in this list is the TurnOrigin::modifier payload. A
// ControlHold becomes a one-key {control} entry. Hold times are turned into seconds, so 180 ms
// gives 0.18.
QList<TriggerRecognizer::ModifierTrigger> TriggerRecognizer::modifierTriggers(const QList<TriggerKind>& triggers)
{
    QList<ModifierTrigger> list;
    for (const TriggerKind& trigger : triggers) {
        if (const auto* control = trigger.as<TriggerKind::ControlHold>()) {
            list.append({ { ModifierKey::control }, control->mode, double(control->holdMilliseconds) / 1000.0 });
        } else if (const auto* hold = trigger.as<TriggerKind::ModifierHold>()) {
            QSet<ModifierKey> keys(hold->keys.begin(), hold->keys.end());
            list.append({ keys, hold->mode, double(hold->holdMilliseconds) / 1000.0 });
        }
    }
    return list;
}

// held is a copy, so the right-side keys can be taken out of it. What is left must equal the
// trigger's base keys exactly, and any right-side key the trigger names must have been among the
// keys taken out.
bool TriggerRecognizer::matches(const QSet<ModifierKey>& keys, QSet<ModifierKey> held)
{
    const bool rightOptionHeld = held.remove(ModifierKey::rightOption);
    const bool rightCommandHeld = held.remove(ModifierKey::rightCommand);
    if (baseKeys(keys) != held)
        return false; // any extra modifier, Shift included, spoils the match
    if (keys.contains(ModifierKey::rightOption) && !rightOptionHeld)
        return false;
    if (keys.contains(ModifierKey::rightCommand) && !rightCommandHeld)
        return false;
    return true;
}

double TriggerRecognizer::eventUptime(const InputEvent& event, double now)
{
    const double time = event.timestamp;
    // Uses the event's stamp only when it is positive, no more than 1 ms after now and less than a
    // second old. With now at 100.0, a stamp of 99.7 is kept, while 98.5 or 100.01 gives 100.0.
    if (time > 0 && time <= now + 0.001 && now - time < 1.0)
        return time;
    return now;
}

// Converts the flags one bit at a time. fn has no bit in the mask, so a key captured with fn held
// is stored without it.
quint32 TriggerRecognizer::carbonModifiers(quint64 flags)
{
    quint32 modifiers = 0;
    if (flags & InputEvent::flagCommand)
        modifiers |= TriggerKind::modifierCommand;
    if (flags & InputEvent::flagShift)
        modifiers |= TriggerKind::modifierShift;
    if (flags & InputEvent::flagOption)
        modifiers |= TriggerKind::modifierOption;
    if (flags & InputEvent::flagControl)
        modifiers |= TriggerKind::modifierControl;
    return modifiers;
}

// The first mouse trigger for this button wins; nullopt means the button is not a trigger.
std::optional<DictationMode> TriggerRecognizer::mouseTriggerMode(qint64 button) const
{
    for (const TriggerKind& trigger : m_sink.triggers()) {
        if (const auto* mouse = trigger.as<TriggerKind::MouseButton>(); mouse && mouse->number == button)
            return mouse->mode;
    }
    return std::nullopt;
}

// Works in two passes. The bookkeeping pass updates the held-key record for every event while the
// engine runs, including events a capture then takes. The trigger pass runs only when no capture
// took the event.
void TriggerRecognizer::handleTapEvent(const InputEvent& event)
{
    if (!running())
        return;

    // Bookkeeping.
    switch (event.type) {
    // A disabled tap is fully handled by handleTapDisabled, so the event skips the capture and the
    // trigger pass.
    case Type::tapDisabledByTimeout:
        handleTapDisabled(QStringLiteral("timeout"));
        return;
    case Type::tapDisabledByUserInput:
        handleTapDisabled(QStringLiteral("user_input"));
        return;
    case Type::flagsChanged:
        m_heldKeys.flagsChanged(event.keyCode, event.flags);
        // A captured key's modifiers let go while no capture listens: the next capture
        // must not take its own first gesture for them.
        if (!m_captureHandler && m_heldKeys.heldModifiers().isEmpty()) {
            m_captureHeld.clear();
            m_captureTypedKey = false;
        }
        break;
    case Type::keyDown:
    case Type::keyUp:
        break;
    default:
        // Other events carry the current flags, so they are passed to dropStaleModifiers, and a
        // change it reports is logged.
        if (m_heldKeys.dropStaleModifiers(event.flags))
            EngineLog::input().notice(QStringLiteral("stale_modifiers_dropped"));
        break;
    }

    // A pending capture takes the events it uses.
    if (m_captureHandler && handleCaptureEvent(event))
        return;

    // Triggers.
    switch (event.type) {
    // Clicks and scrolling block the gate, so a modifier hold in progress does not begin a turn
    // during pointer activity.
    case Type::leftMouseDown:
    case Type::rightMouseDown:
    case Type::scrollWheel:
        m_gate.block();
        break;
    case Type::keyDown:
        // The key-down is recorded with its time so that hasRecentKey can later tell when typing
        // is going on.
        m_heldKeys.keyDown(event.keyCode, now());
        if (event.keyCode == escapeKeyCode)
            handleEscape();
        else
            handleTypedKey();
        break;
    case Type::keyUp:
        m_heldKeys.keyUp(event.keyCode);
        break;
    case Type::flagsChanged:
        // The event's own time, when it is plausible, becomes the candidate's down time, so the
        // turn's press time follows the key press and not the moment the event was handled.
        handleModifierChange(eventUptime(event, now()));
        break;
    case Type::otherMouseDown:
    case Type::otherMouseUp: {
        const qint64 button = event.buttonNumber;
        const auto mode = mouseTriggerMode(button);
        // A button that is not a trigger counts as pointer activity.
        if (!mode) {
            m_gate.block();
            break;
        }
        if (event.type == Type::otherMouseDown) {
            // While any modifier is held a trigger button begins nothing.
            if (m_heldKeys.heldModifiers().isEmpty() && m_sink.canBeginTurn())
                m_sink.beginTurn(*mode, TurnOrigin::mouse(button), eventUptime(event, now()));
        } else {
            // Only the button that began the turn releases it; origins compare both kind and
            // button number.
            const auto turn = m_sink.activeTurn();
            if (turn && turn->origin == TurnOrigin::mouse(button))
                m_sink.releaseTurn();
        }
        break;
    }
    default:
        break;
    }
}

void TriggerRecognizer::handleModifierChange(double eventTime)
{
    const QSet<ModifierKey> held = m_heldKeys.heldModifiers();
    const QList<ModifierTrigger> list = modifierTriggers(m_sink.triggers());

    // While a modifier turn is held only its own keys matter.
    const auto turn = m_sink.activeTurn();
    // The bound check covers a trigger list that has shrunk since the turn began. In that case
    // this branch is skipped and the search below runs.
    if (isModifierTurn(turn) && turn->origin.payload() < list.size()) {
        const ModifierTrigger& entry = list.at(int(turn->origin.payload()));
        // The turn ends once the held keys stop matching; a change that keeps the match leaves it
        // running.
        if (!matches(entry.keys, held))
            finishModifierTurn(held, entry.keys);
        return;
    }

    const auto found = std::find_if(list.cbegin(), list.cend(),
                                     [&held](const ModifierTrigger& entry) { return matches(entry.keys, held); });
    if (found == list.cend()) {
        // A press that ends before the hold time does nothing.
        m_gate.reset();
        m_modifierCandidate.reset();
        return;
    }
    const int index = int(found - list.cbegin());
    // A new or different candidate restarts the timing. The gate is reset and the event's time is
    // kept. A candidate pressed at 50.20 keeps 50.20 as its down time even if the gate fires
    // later. The microphone is warmed only when a turn could begin and access is granted.
    if (m_modifierCandidate != index) {
        m_gate.reset();
        m_modifierCandidate = index;
        m_modifierDownAt = eventTime;
        // Audio should already flow when the hold fires.
        if (m_sink.canBeginTurn() && m_sink.microphoneAuthorized())
            m_sink.keepMicrophoneWarm(prewarmSeconds);
    }
    const double current = now();
    const bool typing = m_heldKeys.hasRecentKey(current);
    // An idle gate is armed with the hold time, the current time and whether typing is recent. If
    // it is already down, fresh typing asks chordBlock, and a true answer cancels the turn through
    // chordCancel.
    if (!m_gate.down) {
        m_gate.arm(found->hold, current, typing);
    } else if (typing) {
        if (m_gate.chordBlock())
            chordCancel();
    }
}

// Decides how a modifier turn ends. If the held base keys lie within the trigger's (trigger
// {control, option}, held {option}), it is a release. If an extra key is added within
// chordWindowSeconds of the begin, the turn is cancelled undismissed as a chord. Later than that,
// it is released and logged.
void TriggerRecognizer::finishModifierTurn(const QSet<ModifierKey>& held, const QSet<ModifierKey>& keys)
{
    m_gate.reset();
    m_modifierCandidate.reset();
    if (baseKeys(held).subtract(baseKeys(keys)).isEmpty()) {
        // Some or all of the trigger's keys were let go: the ordinary release.
        m_sink.releaseTurn();
        return;
    }
    const auto turn = m_sink.activeTurn();
    if (turn && now() - turn->beganAt < chordWindowSeconds) {
        m_sink.cancelTurn(false, QStringLiteral("modifier_chord"));
        return;
    }
    EngineLog::input().notice(QStringLiteral("modifier_chord_finished_active_turn"));
    m_sink.releaseTurn();
}

// A typed key in a modifier turn at least chordWindowSeconds old (begun 0.8 s ago, say) only
// blocks the gate. Otherwise, with the gate down and chordBlock agreeing, the turn is cancelled as
// a key chord.
void TriggerRecognizer::handleTypedKey()
{
    const auto turn = m_sink.activeTurn();
    if (isModifierTurn(turn) && now() - turn->beganAt >= chordWindowSeconds) {
        // Typing into a modifier turn that is well under way leaves it running.
        m_gate.block();
        return;
    }
    if (m_gate.down && m_gate.chordBlock())
        chordCancel();
}

// Clears hold tracking, then acts on the state. Preparing or Listening cancels with dismissal.
// Processing cancels only while a turn is still active. Held or Failed goes back to idle. Any
// other state is left as it is.
void TriggerRecognizer::handleEscape()
{
    m_gate.reset();
    m_modifierCandidate.reset();
    const EngineState state = m_sink.state();
    if (state.is<EngineState::Preparing>() || state.is<EngineState::Listening>()) {
        m_sink.cancelTurn(true, QStringLiteral("escape"));
    } else if (state.is<EngineState::Processing>()) {
        if (m_sink.activeTurn())
            m_sink.cancelTurn(true, QStringLiteral("escape"));
    } else if (state.is<EngineState::Held>() || state.is<EngineState::Failed>()) {
        m_sink.setState(EngineState::idle());
    }
}

void TriggerRecognizer::handleTapDisabled(const QString& reason)
{
    // The event's own flags may be stale; ask for the keys that are down now.
    const quint64 flags = m_sink.currentModifierFlags();
    EngineLog::input().notice(QStringLiteral("tap_disabled"), { { QStringLiteral("reason"), reason } });
    m_heldKeys.dropStaleModifiers(flags);

    const QList<ModifierTrigger> list = modifierTriggers(m_sink.triggers());
    const auto turn = m_sink.activeTurn();
    if (isModifierTurn(turn) && turn->origin.payload() < list.size()) {
        const ModifierTrigger& entry = list.at(int(turn->origin.payload()));
        // Checks the trigger's keys against the session's flags. Because both sides share a flag,
        // a right-side key counts as down when either side is down.
        const bool allDown = std::all_of(entry.keys.cbegin(), entry.keys.cend(),
                                         [flags](ModifierKey key) { return (flags & flagFor(key)) != 0; });
        if (!allDown) {
            // The keys were let go while the tap was off: a release, not a loss.
            m_gate.reset();
            m_modifierCandidate.reset();
            m_heldKeys.reset();
            m_sink.releaseTurn();
        }
        // If every key is still down, the turn keeps running and all hold state is kept.
        return;
    }
    // Without a modifier turn, all hold and key tracking is forgotten, so no candidate can fire on
    // keys whose state was lost.
    m_gate.reset();
    m_modifierCandidate.reset();
    m_heldKeys.reset();
}

void TriggerRecognizer::gateTick()
{
    if (!running())
        return;
    // A turn begins only on the tick where fire answers true.
    if (m_gate.fire(now()))
        gateBegin();
}

void TriggerRecognizer::gateBegin()
{
    const QList<ModifierTrigger> list = modifierTriggers(m_sink.triggers());
    // When the engine is busy the gate stays fired and nothing happens until the keys change.
    if (!m_sink.canBeginTurn() || !m_modifierCandidate || *m_modifierCandidate >= list.size())
        return;
    const int index = *m_modifierCandidate;
    // The press time is the candidate's down time, or now if none was recorded. The index becomes
    // the origin's payload, so later flag changes find this trigger again.
    m_sink.beginTurn(list.at(index).mode, TurnOrigin::modifier(index), m_modifierDownAt.value_or(now()));
}

void TriggerRecognizer::chordCancel()
{
    // Without a live modifier turn, a chord changes nothing.
    if (isModifierTurn(m_sink.activeTurn()))
        m_sink.cancelTurn(false, QStringLiteral("key_chord"));
}

// Earlier registrations go first, so ids start again at 1. The handler is installed once and stays
// through later registrations.
QList<TriggerKind> TriggerRecognizer::registerHotKeys(const QList<TriggerKind>& triggers)
{
    unregisterHotKeys();
    if (!m_hotkeyHandlerInstalled) {
        m_hotkeyHandlerInstalled = true;
        // The weak copy lets a posted task see that this object is gone. The generation read in
        // the callback drops events that cross an engine stop.
        std::weak_ptr<int> alive = m_alive;
        m_hotKeys.setHandler([this, alive](quint32 id, bool pressed, double time) {
            // Handled on a later turn of the main loop, in order with the tap's events.
            const quint64 generation = m_sink.generation();
            m_scheduler.post([this, alive, generation, id, pressed, time] {
                if (alive.expired() || !m_sink.isRunning() || m_sink.generation() != generation)
                    return;
                handleHotKey(id, pressed, time > 0 ? time : now());
            });
        });
    }
    QList<TriggerKind> refused;
    quint32 id = 1;
    for (const TriggerKind& trigger : triggers) {
        const auto* key = trigger.as<TriggerKind::Key>();
        if (!key)
            continue;
        // A status of 0 means success, and only accepted ids are stored. A refused trigger still
        // uses up its id, so the third key trigger is id 3 even when the second was refused.
        const int status = m_hotKeys.registerHotKey(id, key->keyCode, key->modifiers);
        if (status == 0) {
            m_hotkeyRefs.append(id);
            m_hotkeyModes.insert(id, key->mode);
        } else {
            EngineLog::input().error(QStringLiteral("hotkey_failed"), { { QStringLiteral("status"), status } });
            refused.append(trigger);
        }
        ++id; // the n-th key trigger is always id n
    }
    return refused;
}

void TriggerRecognizer::unregisterHotKeys()
{
    // Only accepted ids are unregistered; the handler stays installed.
    for (quint32 id : std::as_const(m_hotkeyRefs))
        m_hotKeys.unregisterHotKey(id);
    m_hotkeyRefs.clear();
    m_hotkeyModes.clear();
}

void TriggerRecognizer::removeHotKeyHandler()
{
    if (!m_hotkeyHandlerInstalled)
        return;
    // Registrations are left alone. Clearing the flag lets the next registerHotKeys install the
    // handler again.
    m_hotKeys.setHandler(nullptr);
    m_hotkeyHandlerInstalled = false;
}

void TriggerRecognizer::handleHotKey(quint32 id, bool pressed, double at)
{
    // Unknown ids are ignored. A press takes m_heldHotkey even during a capture or when no turn
    // can begin, so its release still clears it. A release ends the turn only if this id began it.
    const auto mode = m_hotkeyModes.constFind(id);
    if (mode == m_hotkeyModes.constEnd())
        return;
    if (pressed) {
        if (m_heldHotkey)
            return; // one hot key at a time
        m_heldHotkey = id;
        if (m_captureHandler || !m_sink.canBeginTurn())
            return;
        m_sink.beginTurn(*mode, TurnOrigin::key(id), at);
        return;
    }
    m_heldHotkey.reset();
    const auto turn = m_sink.activeTurn();
    if (turn && turn->origin == TurnOrigin::key(id))
        m_sink.releaseTurn();
}

void TriggerRecognizer::captureTrigger(double timeout, CaptureHandler handler)
{
    // When the engine is not running, the handler gets nullopt at once.
    if (!running()) {
        if (handler)
            handler(std::nullopt);
        return;
    }
    const quint64 generation = m_sink.generation();
    if (m_captureTimeout)
        m_scheduler.cancel(*m_captureTimeout);
    // A replaced capture's handler is dropped without a call.
    m_captureHandler = std::move(handler);
    std::weak_ptr<int> alive = m_alive;
    // Reports nullopt unless this object is gone or the engine has stopped or restarted since. The
    // timer id is cleared first, so finishCapture does not cancel the timer that is firing.
    m_captureTimeout = m_scheduler.after(timeout, [this, alive, generation] {
        if (alive.expired())
            return;
        m_captureTimeout.reset();
        if (!m_sink.isRunning() || m_sink.generation() != generation)
            return;
        finishCapture(std::nullopt);
    });
}

void TriggerRecognizer::finishCapture(const std::optional<TriggerKind>& result)
{
    if (m_captureTimeout) {
        m_scheduler.cancel(*m_captureTimeout);
        m_captureTimeout.reset();
    }
    // The handler is taken out before it is called. A capture it starts is therefore not
    // overwritten, and isCapturing is already false during the call.
    CaptureHandler handler = std::exchange(m_captureHandler, nullptr);
    m_gate.reset();
    if (handler)
        handler(result);
}

bool TriggerRecognizer::handleCaptureEvent(const InputEvent& event)
{
    switch (event.type) {
    case Type::keyDown: {
        // Only modifiers still held belong to this key; their release is not a gesture.
        m_captureTypedKey = !m_heldKeys.heldModifiers().isEmpty();
        // Cutting a code to 16 bits would turn it into another key.
        const bool storable = event.keyCode >= 0 && event.keyCode < TriggerKind::unusableKeyCode;
        const auto keyCode = storable ? quint16(event.keyCode) : TriggerKind::unusableKeyCode;
        // Every captured trigger comes back in bilingual mode.
        finishCapture(TriggerKind::key(keyCode, carbonModifiers(event.flags), DictationMode::bilingual));
        return true;
    }
    case Type::otherMouseDown:
        // Buttons below 2 are not captured and go on to the trigger pass.
        if (event.buttonNumber < 2)
            return false;
        m_captureHeld.clear();
        finishCapture(TriggerKind::mouseButton(event.buttonNumber, DictationMode::bilingual));
        return true;
    case Type::flagsChanged: {
        const QSet<ModifierKey> held = m_heldKeys.heldModifiers();
        // The gesture collects every modifier held at any point, so pressing control, then option,
        // then letting both go gives {control, option}.
        m_captureHeld.unite(held);
        if (!held.isEmpty())
            return true; // the gesture goes on
        // Everything released with nothing collected: there is nothing to report, but the event is
        // still taken.
        if (m_captureHeld.isEmpty())
            return true;
        if (m_captureTypedKey) {
            // These were the modifiers of a key that was captured.
            m_captureHeld.clear();
            m_captureTypedKey = false;
            return true;
        }
        QSet<ModifierKey> keys = m_captureHeld;
        // A right-side key makes its plain counterpart redundant. The keys are then ordered by
        // allModifierKeys, so the stored list does not depend on set order.
        if (keys.contains(ModifierKey::rightOption))
            keys.remove(ModifierKey::option);
        if (keys.contains(ModifierKey::rightCommand))
            keys.remove(ModifierKey::command);
        QList<ModifierKey> ordered;
        for (ModifierKey key : allModifierKeys()) {
            if (keys.contains(key))
                ordered.append(key);
        }
        m_captureHeld.clear();
        m_captureTypedKey = false;
        finishCapture(TriggerKind::modifierHold(ordered, DictationMode::bilingual, capturedHoldMilliseconds));
        return true;
    }
    default:
        return false;
    }
}

void TriggerRecognizer::resetInputState()
{
    // Hot-key registrations and any pending capture handler or timeout are left as they are.
    m_gate.reset();
    m_heldKeys.reset();
    m_modifierCandidate.reset();
    m_modifierDownAt.reset();
    m_heldHotkey.reset();
    m_captureHeld.clear();
    m_captureTypedKey = false;
}

void TriggerRecognizer::pruneKeys()
{
    // Leaves the pruning to the held-key record, using the current uptime.
    m_heldKeys.pruneKeys(now());
}
