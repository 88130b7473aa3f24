#include "Platform/linux/X11KeyCodes.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace {

// (kernel key code, stored code): every key of a US, ISO or JIS keyboard that has a
// stored code. One row per code, so the table reads both ways.
constexpr std::pair<int, int> kPlaces[] = {
    { 1, 53 }, // Escape
    { 2, 18 }, { 3, 19 }, { 4, 20 }, { 5, 21 }, { 6, 23 }, { 7, 22 }, { 8, 26 }, { 9, 28 }, { 10, 25 }, { 11, 29 },
    { 12, 27 }, // minus
    { 13, 24 }, // equal
    { 14, 51 }, // Backspace
    { 15, 48 }, // Tab
    { 16, 12 }, { 17, 13 }, { 18, 14 }, { 19, 15 }, { 20, 17 }, { 21, 16 }, { 22, 32 }, { 23, 34 }, { 24, 31 },
    { 25, 35 }, // Q W E R T Y U I O P
    { 26, 33 }, { 27, 30 }, // brackets
    { 28, 36 }, // Return
    { 29, 59 }, // left Control
    { 30, 0 }, { 31, 1 }, { 32, 2 }, { 33, 3 }, { 34, 5 }, { 35, 4 }, { 36, 38 }, { 37, 40 }, { 38, 37 }, // A..L
    { 39, 41 }, { 40, 39 }, { 41, 50 }, // ; ' `
    { 42, 56 }, // left Shift
    { 43, 42 }, // backslash
    { 44, 6 }, { 45, 7 }, { 46, 8 }, { 47, 9 }, { 48, 11 }, { 49, 45 }, { 50, 46 }, // Z..M
    { 51, 43 }, { 52, 47 }, { 53, 44 }, // , . /
    { 54, 60 }, // right Shift
    { 55, 67 }, // keypad *
    { 56, 58 }, // left Alt
    { 57, 49 }, // Space
    { 58, 57 }, // Caps Lock
    { 59, 122 }, { 60, 120 }, { 61, 99 }, { 62, 118 }, { 63, 96 }, { 64, 97 }, { 65, 98 }, { 66, 100 }, { 67, 101 },
    { 68, 109 }, // F1..F10
    { 69, 71 }, // Num Lock sits where the keypad's Clear is
    { 71, 89 }, { 72, 91 }, { 73, 92 }, { 74, 78 }, { 75, 86 }, { 76, 87 }, { 77, 88 }, { 78, 69 }, { 79, 83 },
    { 80, 84 }, { 81, 85 }, { 82, 82 }, { 83, 65 }, // keypad
    { 86, 10 }, // the ISO key left of Z
    { 87, 103 }, { 88, 111 }, // F11 F12
    { 89, 94 }, // JIS underscore
    { 92, 104 }, // Henkan where the JIS Kana key is
    { 94, 102 }, // Muhenkan where the JIS Eisu key is
    { 95, 95 }, // JIS keypad comma
    { 96, 76 }, // keypad Enter
    { 97, 62 }, // right Control
    { 98, 75 }, // keypad /
    { 100, 61 }, // right Alt
    { 102, 115 }, { 103, 126 }, { 104, 116 }, { 105, 123 }, { 106, 124 }, { 107, 119 }, { 108, 125 }, { 109, 121 },
    { 110, 114 }, // Insert where Help is
    { 111, 117 }, // forward Delete
    { 113, 74 }, { 114, 73 }, { 115, 72 }, // mute, volume down, volume up
    { 117, 81 }, // keypad =
    { 124, 93 }, // JIS yen
    { 125, 55 }, { 126, 54 }, // left and right Super
    { 183, 105 }, { 184, 107 }, { 185, 113 }, { 186, 106 }, { 187, 64 }, { 188, 79 }, { 189, 80 }, { 190, 90 }, // F13..F20
};

constexpr int kMaxX = 256;

struct Tables {
    std::array<qint16, kMaxX> storedForX {};
    std::array<qint16, 128> xForStored {};

    Tables()
    {
        storedForX.fill(-1);
        xForStored.fill(-1);
        for (const auto& [kernel, stored] : kPlaces) {
            const int x = kernel + X11KeyCodes::evdevOffset;
            storedForX[size_t(x)] = qint16(stored);
            xForStored[size_t(stored)] = qint16(x);
        }
    }
};

const Tables& tables()
{
    static const Tables instance;
    return instance;
}

} // namespace

qint64 X11KeyCodes::keyCodeForPlace(int xKeyCode)
{
    if (xKeyCode >= 0 && xKeyCode < kMaxX) {
        const qint16 stored = tables().storedForX[size_t(xKeyCode)];
        if (stored >= 0)
            return stored;
    }
    return InputEvent::unmappedKeyBase + xKeyCode;
}

std::optional<int> X11KeyCodes::xKeyCodeForKeyCode(qint64 keyCode)
{
    if (keyCode < 0 || keyCode >= 128)
        return std::nullopt;
    const qint16 x = tables().xForStored[size_t(keyCode)];
    if (x < 0)
        return std::nullopt;
    return int(x);
}

quint64 X11KeyCodes::flagsForState(unsigned state)
{
    quint64 flags = 0;
    if (state & ShiftMask)
        flags |= InputEvent::flagShift;
    if (state & LockMask)
        flags |= InputEvent::flagCapsLock;
    if (state & ControlMask)
        flags |= InputEvent::flagControl;
    if (state & (Mod1Mask | Mod5Mask))
        flags |= InputEvent::flagOption;
    if (state & Mod4Mask)
        flags |= InputEvent::flagCommand;
    return flags;
}

std::optional<InputEvent> X11KeyCodes::keyDownOf(quint32 xKeyCode, quint32 state)
{
    if (xKeyCode == 0 || xKeyCode > 255)
        return std::nullopt;
    InputEvent event;
    event.type = InputEvent::Type::keyDown;
    event.keyCode = keyCodeForPlace(int(xKeyCode));
    event.flags = flagsForState(state);
    return event;
}

std::optional<X11KeyCodes::Modifier> X11KeyCodes::modifierForKeysym(unsigned long keysym)
{
    switch (keysym) {
    case XK_Control_L:
        return Modifier { 59, InputEvent::flagControl };
    case XK_Control_R:
        return Modifier { 62, InputEvent::flagControl };
    case XK_Shift_L:
        return Modifier { 56, InputEvent::flagShift };
    case XK_Shift_R:
        return Modifier { 60, InputEvent::flagShift };
    case XK_Alt_L:
    case XK_Meta_L:
        return Modifier { 58, InputEvent::flagOption };
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
        return Modifier { 61, InputEvent::flagOption };
    case XK_Super_L:
    case XK_Hyper_L:
        return Modifier { 55, InputEvent::flagCommand };
    case XK_Super_R:
    case XK_Hyper_R:
        return Modifier { 54, InputEvent::flagCommand };
    case XK_Caps_Lock:
        return Modifier { 57, 0 };
    default:
        return std::nullopt;
    }
}

std::optional<qint64> X11KeyCodes::buttonNumberForXButton(int xButton)
{
    switch (xButton) {
    case 1:
        return 0;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        if (xButton >= 8)
            return qint64(xButton) - 5;
        return std::nullopt;
    }
}

std::optional<int> X11KeyCodes::xButtonForButtonNumber(qint64 buttonNumber)
{
    switch (buttonNumber) {
    case 0:
        return 1;
    case 1:
        return 3;
    case 2:
        return 2;
    default:
        if (buttonNumber >= 3 && buttonNumber <= 250)
            return int(buttonNumber) + 5;
        return std::nullopt;
    }
}
