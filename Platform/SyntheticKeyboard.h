#pragma once

#include <QString>

#include <QCoro/QCoroTask>

// Key presses made by the program into whatever window has the keyboard focus.
// The events are the program's own: the input tap does not take them for the user's.
class SyntheticKeyboard {
public:
    // The keystroke that pastes the clipboard.
    enum class PasteChord {
        controlV, // most applications
        controlShiftV, // terminal emulators, where Control-V is a terminal key
    };

    virtual ~SyntheticKeyboard() = default;

    // Whether synthetic keys can be sent (on Linux: an X11 display with XTest).
    virtual bool isAvailable() = 0;
    // Sends the chord. Modifiers the user still holds (a trigger key) would turn it into
    // another shortcut: they are waited for briefly, then lifted around the chord.
    // Ends when the events have reached the display server.
    virtual QCoro::Task<void> sendPaste(PasteChord chord) = 0;
    // Presses and releases Return, with the same care for held modifiers.
    virtual QCoro::Task<void> sendReturn() = 0;
    // Types `text` (a short piece; callers split long texts) character by character,
    // whatever the keyboard layout. Ends when the events have reached the server.
    virtual QCoro::Task<void> typeText(QString text) = 0;
};
