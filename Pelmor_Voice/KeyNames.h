#pragma once

#include "DictationEngine/TriggerKind.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class KeyboardLayout;

// How every view, menu and message names a key, a modifier set, a mouse button or a
// trigger. Pure functions of their arguments and the interface language; main thread
// (the keyboard layout is).
//
// Key codes are the stored codes (Mac virtual key codes of an ANSI keyboard) and
// modifiers the stored mask (Command 0x100, Shift 0x200, Option 0x800, Control 0x1000);
// Option is named Alt and Command Super here.

// The fixed name of a function key, Space, Esc or a letter key; else the key's label in
// `layout` (when given and it has one); else "Key " and the code. A code beyond 16 bits
// is no key at all and reads "?".
QString keyName(quint32 keyCode, KeyboardLayout* layout);

// The localised names of the Control, Option, Shift and Command flags that are set,
// always in that order, joined with " + "; empty when none of them is set.
QString keyModifierNames(quint32 modifiers);

// Middle button, the two side buttons, else "Mouse button n+1".
QString mouseButtonName(qint64 number);

// What a trigger is called: "Ctrl", "Ctrl + Shift" (a hold, in the stored key order),
// "Mouse button 6", "Ctrl + Alt + T".
QString displayName(const TriggerKind& trigger, KeyboardLayout* layout);

// What a tidy shortcut is called ("Ctrl + Alt + T"): its modifiers and its key named from
// the whole stored code, so a code beyond 16 bits reads "?" rather than another key.
QString shortcutName(quint32 keyCode, quint32 modifiers, KeyboardLayout* layout);

// Where the trigger's key sits on the keyboard, localised; absent for Shift alone, mouse
// buttons and keys without Option, Command or Control.
std::optional<QString> locationHint(const TriggerKind& trigger);

// The warning that the trigger would get in the way of typing: a hold of Shift alone or
// Command alone, or a typing key without modifiers.
std::optional<QString> typingKeyWarning(const TriggerKind& trigger);

// A key that types or edits text: the character keys 0-51 (Return, Tab, Space and
// Delete among them), Escape (53) and the keypad keys. Code 52 is not one.
bool isTypingKey(quint32 keyCode);
