#pragma once

// The meeting card on screen: a call or meeting offered (or opened by hand), the model
// setup, the running recording, or the outcome of one.
enum class MeetingPanelKind {
    invitation,
    setup,
    recording,
    result,
};
