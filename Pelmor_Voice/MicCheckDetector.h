#pragma once

#include <optional>

// Decides from the microphone's levels whether the user has spoken: a level counts as
// speech when it stands clearly above a slowly learnt noise floor, and speech is heard
// once a run of it has lasted a quarter of a second. Levels are the engine's raw peaks;
// times are seconds of one monotonic clock. Computes in single precision.
struct MicCheckDetector {
    static constexpr float initialFloor = 0.0002f;
    static constexpr float floorFactor = 4.0f;
    static constexpr float minimumThreshold = 0.003f;
    static constexpr float floorKeep = 0.98f;
    static constexpr float floorTake = 0.02f;
    static constexpr float minimumContribution = 0.0001f;
    static constexpr float maximumFloor = 0.002f;
    // A pause longer than this ends a run of speech.
    static constexpr double gapSeconds = 0.12;
    static constexpr double requiredRunSeconds = 0.25;
    static constexpr float meterGain = 2.2f;

    float floor = initialFloor;
    // When the open run of speech began; none while no run is open.
    std::optional<double> started;
    std::optional<double> lastSpeech;

    // The level that counts as speech now.
    float threshold() const;
    // Takes one level at time `at`; true when speech has now been heard.
    bool feedLevel(float level, double at);

    // The meter's position for a level: steep for quiet input, 1 from about 0.2066 on.
    static float meterLevel(float level);

    bool operator==(const MicCheckDetector&) const = default;
};
