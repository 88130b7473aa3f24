#pragma once

#include "Pelmor_Voice/OnboardingStep.h"

#include <QString>

#include <functional>

// Where the onboarding model reports what the anonymous statistics count. Either
// function may be empty: nothing is counted then. Main thread only.
struct OnboardingStatsRecorder {
    // A step reached or left; with `oncePerRun` the statistics keep only the first report
    // of the step since the application started.
    std::function<void(OnboardingStep step, bool localMode, bool oncePerRun)> recordStep;
    // An error code the onboarding ran into.
    std::function<void(const QString& code, bool localMode)> recordError;
};
