#pragma once

#include <QString>

#include <array>

// The pages of onboarding, in the order the window walks them. Which of them a user sees
// and how the window moves between them belongs to the onboarding flow.
enum class OnboardingStep {
    signIn,
    permissions,
    mic,
    keys,
    localModel,
    connect,
    voice,
    tryIt,
    done,
};

// Every step, in order.
const std::array<OnboardingStep, 9>& allOnboardingSteps();

// The string-table key of the step's title ("ob.step.signin", ...).
QString titleKey(OnboardingStep step);

size_t qHash(OnboardingStep step, size_t seed = 0);
