#pragma once

#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TriggerKind.h"

#include <optional>

// A captured trigger that already belongs to the other mode, offered to move: to `mode`
// (in place of `replacing` when given) from `from`.
struct PendingKeyMove {
    TriggerKind trigger;
    DictationMode mode = DictationMode::bilingual;
    std::optional<TriggerKind> replacing;
    DictationMode from = DictationMode::bilingual;

    bool operator==(const PendingKeyMove&) const = default;
};
