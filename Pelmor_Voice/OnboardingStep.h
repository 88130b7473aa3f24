#pragma once

#include <QString>

#include <array>
#include <optional>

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

// The step's place in the order: signIn 0, permissions 2, mic 3 ... done 9 (no step is 1).
int rawValue(OnboardingStep step);
// The step's name as the application's callers give it ("signIn", "localModel", "tryIt", ...).
QString stepName(OnboardingStep step);
std::optional<OnboardingStep> onboardingStepNamed(const QString& name);

// The string-table key of the step's title ("ob.step.signin", ...).
QString titleKey(OnboardingStep step);

size_t qHash(OnboardingStep step, size_t seed = 0);
