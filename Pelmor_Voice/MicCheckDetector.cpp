/*
 * Each level either extends a run of speech above the learnt threshold or, when quiet, feeds the
 * noise floor; a silence longer than the gap closes the open run.
 */
#include "Pelmor_Voice/MicCheckDetector.h"

#include <algorithm>
#include <cmath>

float MicCheckDetector::threshold() const
{
    // The floor is capped at 0.002, so the threshold spans 0.003 up to 4 × 0.002 = 0.008; while
    // the floor is below 0.00075, the minimum rules.
    return std::max(floorFactor * floor, minimumThreshold);
}

bool MicCheckDetector::feedLevel(float level, double at)
{
    // Measured against the previous speech sample, before `lastSpeech` is moved to `at`.
    const bool runEnded = lastSpeech && at - *lastSpeech > gapSeconds;
    if (level >= threshold()) {
        if (runEnded)
            started.reset();
        if (!started)
            started = at;
        lastSpeech = at;
        // A run that began at 1.00 s counts as heard once a loud sample arrives at 1.25 s or
        // later.
        return at - *started >= requiredRunSeconds;
    }
    // Quiet samples teach the floor, never below a small contribution nor above the cap.
    floor = std::min(floorKeep * floor + floorTake * std::max(level, minimumContribution), maximumFloor);
    if (runEnded)
        started.reset();
    return false;
}

float MicCheckDetector::meterLevel(float level)
{
    return std::min(std::sqrt(std::max(level, 0.0f)) * meterGain, 1.0f);
}
