#pragma once

#include "DictationEngine/TriggerKind.h"

#include <optional>

// Where the key test stands: listening for the trigger, heard it, heard another
// gesture instead, or waited in vain for an Fn hold.
struct KeyTestState {
    bool listening = false;
    bool ok = false;
    std::optional<TriggerKind> other;
    bool missedFn = false;

    bool operator==(const KeyTestState&) const = default;
};
