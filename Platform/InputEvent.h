#pragma once

#include <QtGlobal>

#include <cstdint>

// One keyboard or pointer event seen by the system-wide input tap, in the form the
// engine's trigger logic reads: key codes are the stored virtual key codes of the
// trigger settings (the positions of a US keyboard, 53 is Escape, 59 left Control),
// flags are the modifier bits below, buttons are numbered 0 left, 1 right, 2 middle,
// 3 and up for the extra buttons. The platform layer translates its own codes.
struct InputEvent {
    // Numbered like the event types of the trigger settings' origin, so an event mask
    // is `1 << type` for every type below 64.
    enum class Type : std::uint32_t {
        leftMouseDown = 1,
        leftMouseUp = 2,
        rightMouseDown = 3,
        rightMouseUp = 4,
        keyDown = 10,
        keyUp = 11,
        flagsChanged = 12,
        scrollWheel = 22,
        otherMouseDown = 25,
        otherMouseUp = 26,
        // The tap was switched off behind the engine's back and is on again; events
        // may have been missed.
        tapDisabledByTimeout = 0xFFFFFFFE,
        tapDisabledByUserInput = 0xFFFFFFFF,
    };

    // Modifier bits of `flags`: the keys of each kind that are down with the event
    // (after the change, for `flagsChanged`), and whether Caps Lock is on.
    static constexpr quint64 flagCapsLock = 0x10000; // a lock, not a key held
    static constexpr quint64 flagShift = 0x20000;
    static constexpr quint64 flagControl = 0x40000;
    static constexpr quint64 flagOption = 0x80000; // Alt and AltGr on Linux
    static constexpr quint64 flagCommand = 0x100000; // Super on Linux
    static constexpr quint64 flagFn = 0x800000; // never seen on X11

    // Key codes that carry no key of the trigger tables (keys without a place on a
    // US keyboard) start here, so they still count as typed keys but never match.
    static constexpr qint64 unmappedKeyBase = 0x10000;

    Type type = Type::keyDown;
    qint64 keyCode = 0; // keyboard events
    quint64 flags = 0;
    qint64 buttonNumber = 0; // mouse events
    // Seconds of the same monotonic clock as `Clock::uptime`; 0 when unknown.
    double timestamp = 0;

    // The bit of `type` in an event mask; 0 for the types of 64 and above.
    static quint64 maskBit(Type type)
    {
        const auto value = std::uint32_t(type);
        return value < 64 ? (quint64(1) << value) : 0;
    }

    bool operator==(const InputEvent&) const = default;
};
