#pragma once

#include <QtGlobal>

#include <optional>

// What the desktop does with the keys a dictation trigger holds, as far as it competes
// with the trigger. On X11 only the keyboard layout claims held keys (a layout-switch
// shortcut or the Hangul key); no desktop gives a held key the emoji picker or its own
// dictation, so those two are never reported here.
enum class FnKeyUsage {
    nothing = 0,
    inputSource = 1, // switches the keyboard layout
    emoji = 2,
    dictation = 3,
};

// 0 to 3 name a use; any other number none.
std::optional<FnKeyUsage> fnKeyUsageFromRawValue(qint64 rawValue);
