#pragma once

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
};
