#pragma once

#include "DictationEngine/InputTap.h"
#include "DictationEngine/TriggerKind.h"
#include "DictationEngine/TriggerSink.h"
#include "Platform/InputEvent.h"
#include "Platform/Scheduler.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class GlobalHotKeys;

// Turns what the input tap and the hot keys report into the three things that drive a
// turn: begin, release and cancel, through a `TriggerSink`.
//
// - Modifier holds begin a turn once exactly the trigger's keys have been held for its
//   hold time with no other key or pointer activity; letting go releases it; another
//   modifier or a typed key soon after the begin makes it a shortcut and cancels it.
// - A trigger mouse button's down begins a turn and its up releases it.
// - A key trigger is a global hot key: its press begins, its release releases.
// - Escape cancels the turn or dismisses a finished one.
//
// It also captures the next trigger gesture for the settings (`captureTrigger`).
// Everything runs on the main thread while the engine runs.
class TriggerRecognizer {
public:
    using CaptureHandler = std::function<void(const std::optional<TriggerKind>&)>;

    // A modifier trigger as recognition reads it.
    struct ModifierTrigger {
        QSet<ModifierKey> keys;
        DictationMode mode = DictationMode::bilingual;
        double hold = 0; // seconds
    };

    static constexpr double gateInterval = 0.015;
    static constexpr double prewarmSeconds = 1.5;
    // A modifier turn younger than this is cancelled by a chord; older ones keep going.
    static constexpr double chordWindowSeconds = 0.6;
    static constexpr qint64 escapeKeyCode = 53;
    // Every captured modifier gesture holds for this long.
    static constexpr qint64 capturedHoldMilliseconds = 180;

    TriggerRecognizer(TriggerSink& sink, Scheduler& scheduler, GlobalHotKeys& hotKeys);
    ~TriggerRecognizer();
    TriggerRecognizer(const TriggerRecognizer&) = delete;
    TriggerRecognizer& operator=(const TriggerRecognizer&) = delete;

    // Every event the tap delivers.
    void handleTapEvent(const InputEvent& event);
    // The gate timer's tick, every `gateInterval`.
    void gateTick();

    // Registers the key triggers as hot keys, anew: the n-th key trigger gets id n.
    // Answers the key triggers the system refused.
    QList<TriggerKind> registerHotKeys(const QList<TriggerKind>& triggers);
    void unregisterHotKeys();
    // Takes the hot-key handler away (the engine's stop).
    void removeHotKeyHandler();
    void handleHotKey(quint32 id, bool pressed, double at);

    // Reports the next trigger gesture to `handler` once, or nothing after `timeout`
    // seconds; a newer capture replaces this one and its handler is never called.
    void captureTrigger(double timeout, CaptureHandler handler);
    void finishCapture(const std::optional<TriggerKind>& result);
    bool isCapturing() const { return bool(m_captureHandler); }

    // Forgets every key, hold, hot key held and capture gesture (the engine's stop).
    void resetInputState();
    // The supervision's pruning of keys whose release was lost.
    void pruneKeys();

    const HeldKeys& heldKeys() const { return m_heldKeys; }
    const ControlGate& gate() const { return m_gate; }
    std::optional<int> modifierCandidate() const { return m_modifierCandidate; }
    std::optional<double> modifierDownAt() const { return m_modifierDownAt; }
    std::optional<quint32> heldHotkey() const { return m_heldHotkey; }
    const QList<quint32>& hotkeyRefs() const { return m_hotkeyRefs; }
    const QHash<quint32, DictationMode>& hotkeyModes() const { return m_hotkeyModes; }

    // The modifier triggers of `triggers`, in order; other kinds are skipped.
    static QList<ModifierTrigger> modifierTriggers(const QList<TriggerKind>& triggers);
    // A trigger's keys against the modifiers held (`HeldKeys::heldModifiers`).
    static bool matches(const QSet<ModifierKey>& keys, QSet<ModifierKey> held);
    // An event's time in uptime seconds: its own time when that lies in the last
    // second (and no more than 1 ms ahead), else `now`.
    static double eventUptime(const InputEvent& event, double now);
    // The stored modifier mask of a key trigger for an event's flags (fn is dropped).
    static quint32 carbonModifiers(quint64 flags);

private:
    double now() const;
    bool running() const { return m_sink.isRunning(); }
    std::optional<DictationMode> mouseTriggerMode(qint64 button) const;

    void handleModifierChange(double eventTime);
    void finishModifierTurn(const QSet<ModifierKey>& held, const QSet<ModifierKey>& keys);
    void handleTypedKey();
    void handleEscape();
    void handleTapDisabled(const QString& reason);
    void gateBegin();
    void chordCancel();
    // Answers whether the capture consumed the event.
    bool handleCaptureEvent(const InputEvent& event);

    TriggerSink& m_sink;
    Scheduler& m_scheduler;
    GlobalHotKeys& m_hotKeys;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    HeldKeys m_heldKeys;
    ControlGate m_gate;
    std::optional<int> m_modifierCandidate;
    std::optional<double> m_modifierDownAt;

    bool m_hotkeyHandlerInstalled = false;
    QList<quint32> m_hotkeyRefs;
    QHash<quint32, DictationMode> m_hotkeyModes;
    std::optional<quint32> m_heldHotkey;

    CaptureHandler m_captureHandler;
    std::optional<Scheduler::TimerId> m_captureTimeout;
    QSet<ModifierKey> m_captureHeld;
    bool m_captureTypedKey = false;
};
