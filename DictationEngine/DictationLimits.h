#pragma once

// The engine's two recording limits.
struct DictationLimits {
    DictationLimits() = delete;

    // The longest recording, in seconds.
    static constexpr double maxRecordingSeconds = 600.0;
    // How long before that limit the finishing-soon warning comes, in seconds.
    static constexpr double warningLeadSeconds = 30.0;
};
