#pragma once

#include "Platform/InputEvent.h"

#include <QtGlobal>

#include <optional>

// Translation between X11 key codes, keysyms and buttons and the stored key codes of
// the trigger settings (positions of a US keyboard). Keys translate by their place
// on the keyboard, as the stored codes do, except modifier keys, which translate by
// what the layout makes of them, so a key remapped to Control counts as Control.
class X11KeyCodes {
public:
    // A modifier key's stored code and flag bit.
    struct Modifier {
        qint64 keyCode = 0;
        quint64 flag = 0; // 0 for Caps Lock, which has no held flag
    };

    // X key codes are the kernel's codes plus 8.
    static constexpr int evdevOffset = 8;

    // The stored code for the key at X key code `xKeyCode`, by its place; keys without
    // a place get `InputEvent::unmappedKeyBase + xKeyCode`.
    static qint64 keyCodeForPlace(int xKeyCode);
    // The X key code at the place of a stored code; absent for codes with no place here.
    static std::optional<int> xKeyCodeForKeyCode(qint64 keyCode);
    // The flags of an X core event's modifier state (`state` of a key event): Shift,
    // Control, Mod1 as Option (Alt), Mod5 as Option (AltGr), Mod4 as Command (Super) and
    // Lock as Caps Lock, as every XKB keymap of the desktops assigns them; NumLock (Mod2)
    // and Mod3 have no flag.
    static quint64 flagsForState(unsigned state);
    // The key-down of a core key event (X key code and state) as the tap reports it;
    // absent for key code 0 (not an X key event).
    static std::optional<InputEvent> keyDownOf(quint32 xKeyCode, quint32 state);
    // The modifier a keysym stands for: Control, Shift, Alt (Option), AltGr (right
    // Option), Super (Command), Caps Lock; absent for every other keysym.
    static std::optional<Modifier> modifierForKeysym(unsigned long keysym);

    // The stored button number of X button `xButton` (1 left, 2 middle, 3 right,
    // 8 and up extra buttons); absent for the wheel buttons 4 to 7.
    static std::optional<qint64> buttonNumberForXButton(int xButton);
    // The X button of a stored button number; absent when there is none.
    static std::optional<int> xButtonForButtonNumber(qint64 buttonNumber);
    // Whether X button `xButton` is a wheel step.
    static bool isWheelButton(int xButton) { return xButton >= 4 && xButton <= 7; }
};
