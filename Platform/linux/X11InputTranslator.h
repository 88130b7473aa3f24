#pragma once

#include "Platform/InputEvent.h"

#include <QSet>

#include <optional>
#include <vector>

class SyntheticInputLedger;

// Turns XInput2 raw events into `InputEvent`s and keeps what that needs: which keys
// are down (raw events carry no modifier state), what each key is in the current
// layout, and which devices are XTest devices. One thread only (the tap's).
class X11InputTranslator {
public:
    struct RawEvent {
        enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease };
        Kind kind = Kind::keyPress;
        int detail = 0; // X key code or X button
        int sourceDevice = 0; // the slave device the event came from
        unsigned long serverTime = 0;
    };

    explicit X11InputTranslator(SyntheticInputLedger& ledger);

    // The keysym of every X key code without modifiers (index = X key code).
    void setKeysyms(std::vector<unsigned long> keysyms);
    void setXTestDevices(QSet<int> devices);
    // Keys already down when the tap starts.
    void seedHeldKeys(const QSet<int>& xKeyCodes);
    // Caps Lock's lock, which raw events do not carry: the keyboard's state says.
    void setCapsLock(bool on) { m_capsLock = on; }

    // The event for `raw`, or nothing: wheel releases, and the program's own
    // synthetic keys (announced in the ledger and sent through XTest).
    std::optional<InputEvent> translate(const RawEvent& raw, double nowUptime);
    // The modifier flags of the keys down now, with Caps Lock's lock.
    quint64 flags() const;

private:
    unsigned long keysym(int xKeyCode) const;

    SyntheticInputLedger& m_ledger;
    std::vector<unsigned long> m_keysyms;
    QSet<int> m_xtestDevices;
    // (source device, X key code) of every key down; source 0 for keys seen at start.
    QSet<std::pair<int, int>> m_down;
    bool m_capsLock = false;
};
