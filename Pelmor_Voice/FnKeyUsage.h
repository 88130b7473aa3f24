#pragma once

#include <QtGlobal>

#include <optional>

// What the desktop does when the Fn key is pressed, as far as it competes with a
// dictation trigger on it.
enum class FnKeyUsage {
    nothing = 0,
    inputSource = 1, // switches the keyboard layout
    emoji = 2,
    dictation = 3,
};

// 0 to 3 name a use; any other number none.
std::optional<FnKeyUsage> fnKeyUsageFromRawValue(qint64 rawValue);

// The desktop's Fn-key setting. Linux desktops keep none (Fn never reaches the X
// server), so this is always absent here.
std::optional<qint64> readFnUsageType();

// The use a model starts with: the stored setting when there is one (a number outside
// 0 to 3 reads as emoji); without one, layout switching when the user has two or more
// keyboard layouts, else emoji.
FnKeyUsage initialFnUsage(const std::optional<qint64>& storedSetting, int inputSourceCount);
