#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The user's current keyboard layout, for showing a trigger's key: the label of the
// key at a stored key code's place ("K", "Space", "F5"). Main thread only.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // Absent when the key has no place on this keyboard or the layout is unknown.
    virtual std::optional<QString> keyName(quint16 keyCode) = 0;
    // What pressing the key alone types in the active layout ("a" for the A key of a US
    // layout), at most `maxUnits` UTF-16 units; absent when it types nothing.
    virtual std::optional<QString> typedText(quint16 keyCode, int maxUnits = 4) = 0;
    // How many layouts the session's keymap holds (the user's input sources); 0 when
    // the keymap cannot be read.
    virtual int layoutCount() = 0;
    // Whether the layout takes a hold of the keys at these stored codes for itself: held
    // together, pressed in any order, one of them switches the layout (group) or is an
    // input-method key (Hangul, Hanja), so every hold switches the user's layout or never
    // arrives as the modifiers it names. Codes without a place are left out. Absent when
    // the keymap cannot be read.
    virtual std::optional<bool> claimsHold(const QList<quint16>& keyCodes) = 0;
};
