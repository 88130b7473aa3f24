#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Pelmor_Voice/HUDState.h"

#include <QString>

#include <optional>

// How the application words the engine's failures and notices. The hands-free test and
// the status item use the same texts as the HUD.

// The localised HUD text of a failed turn: the error's own message, or "could not
// finish" with the error's textual form for codes without one (and `notSignedIn`).
QString dictationErrorMessage(const EngineError& error);

// The one button the HUD offers for a failed turn.
HUDAction hudAction(const EngineError& error);

// The localised notice line of a recording notice; nothing for a cleared notice.
std::optional<QString> recordingNoticeText(const std::optional<DictationNotice>& notice);

// What the HUD shows for an engine state. Idle and connecting hide a turn's HUD but
// leave the states the HUD shows for its own reasons (the update and diagnostics
// notices, the clipboard tidy) alone; `current` is what it shows now.
HUDState hudStateForEngineState(const EngineState& state, const HUDState& current);
