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
    // Editing keys for the focused text field.
    enum class EditingKey {
        selectAll, // Control-A
        deleteBackward, // BackSpace: deletes the selection
        moveToEnd, // Control-End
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
    // Presses and releases an editing key, with the same care for held modifiers. False
    // when the keys could not be sent.
    virtual QCoro::Task<bool> sendEditingKey(EditingKey key) = 0;

    // Whether any of Shift, Control, Alt or Super is down now, on any keyboard of the
    // session. A keyboard that cannot tell answers false.
    virtual QCoro::Task<bool> modifiersHeld() { co_return false; }
    // Presses and releases the copy chord (Control-C) as it is, without waiting for or
    // lifting held modifiers: callers that must not copy under a held modifier check
    // `modifiersHeld` first. Never for a terminal emulator, where Control-C interrupts
    // the running program. False when the keys could not be sent.
    virtual QCoro::Task<bool> sendCopy() { co_return false; }
};
