#pragma once

#include "Platform/InputEvent.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class InputEventTap;
class QKeyEvent;
class Scheduler;

// The copy-latest shortcut, Control+Alt+V: wherever the focus is, a press copies the
// latest recent transcript, as the menu's command does. In other applications it only
// watches (through the system-wide input tap, which takes no key away), so they still
// get the keys; in the program's own windows an event filter takes the chord out.
//
// One copy per press: a key held down copies once. The program's own synthetic keys
// never reach the tap. Main thread; it stays installed for the life of the process.
class CopyLatestMonitor final : public QObject {
    Q_OBJECT

public:
    // The tap's form of a key press that reached one of the program's windows; absent
    // when the event carries nothing to go by.
    using KeyEventReader = std::function<std::optional<InputEvent>(const QKeyEvent&)>;

    // The key code of V's place on a US keyboard.
    static constexpr qint64 vKeyCode = 9;

    // `tap` may be null (no tap on this desktop): then only the program's own windows
    // see the shortcut. `copy` runs on the main thread at each press.
    CopyLatestMonitor(Scheduler& mainScheduler, std::unique_ptr<InputEventTap> tap, KeyEventReader readKeyEvent,
                      std::function<void()> copy, QObject* parent = nullptr);
    ~CopyLatestMonitor() override;

    // Starts the tap and filters the application's key events. Answers whether the tap
    // runs; without it the program's own windows still copy. Call once.
    bool install();
    bool tapRunning() const { return m_tapRunning; }

    // A key-down of V's place with exactly Control and Alt held: Shift, Super, fn and
    // Caps Lock all off. NumLock does not count: V is not a key of the number pad.
    static bool isCopyLatestShortcut(const InputEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Main thread: V's presses and releases as the tap saw them.
    void handleTapEvent(const InputEvent& event);

    Scheduler& m_scheduler;
    std::unique_ptr<InputEventTap> m_tap;
    KeyEventReader m_readKeyEvent;
    std::function<void()> m_copy;
    bool m_installed = false;
    bool m_tapRunning = false;
    // V is down as far as the tap knows: a further key-down is the key repeating.
    bool m_vDown = false;
};
