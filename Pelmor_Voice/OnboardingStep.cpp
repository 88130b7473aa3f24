/*
 * Maps each onboarding step to its place in the order, its name as callers give it and the
 * string-table key of its title, and maps a name back to a step. The step list is built once and
 * shared, and the name lookup walks that list comparing against stepName, so the list, the names
 * and the enum must agree. Each switch covers every enumerator; its trailing return is reached
 * only for a value outside the enum.
 */
#include "Pelmor_Voice/OnboardingStep.h"

#include <QHashFunctions>

const std::array<OnboardingStep, 9>& allOnboardingSteps()
{
    // Built on the first call and kept for the program's life. A new enumerator must be added here
    // and to the array size in the header, or onboardingStepNamed will never find it.
    static const std::array<OnboardingStep, 9> steps {
        OnboardingStep::signIn,     OnboardingStep::permissions, OnboardingStep::mic,
        OnboardingStep::keys,       OnboardingStep::localModel,  OnboardingStep::connect,
        OnboardingStep::voice,      OnboardingStep::tryIt,       OnboardingStep::done,
    };
    return steps;
}

int rawValue(OnboardingStep step)
{
    // Every step except signIn is shifted up by one, so the value 1 is never returned: permissions
    // (enum 1) gives 2, and done (enum 8) gives 9.
    return step == OnboardingStep::signIn ? 0 : int(step) + 1;
}

QString stepName(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::signIn:
        return QStringLiteral("signIn");
    case OnboardingStep::permissions:
        return QStringLiteral("permissions");
    case OnboardingStep::mic:
        return QStringLiteral("mic");
    case OnboardingStep::keys:
        return QStringLiteral("keys");
    case OnboardingStep::localModel:
        return QStringLiteral("localModel");
    case OnboardingStep::connect:
        return QStringLiteral("connect");
    case OnboardingStep::voice:
        return QStringLiteral("voice");
    case OnboardingStep::tryIt:
        return QStringLiteral("tryIt");
    case OnboardingStep::done:
        return QStringLiteral("done");
    }
    return QStringLiteral("done");
}

std::optional<OnboardingStep> onboardingStepNamed(const QString& name)
{
    // A linear search over the nine steps with an exact, case-sensitive comparison, so "SignIn" or
    // an empty name gives nullopt.
    for (OnboardingStep step : allOnboardingSteps()) {
        if (stepName(step) == name)
            return step;
    }
    return std::nullopt;
}

QString titleKey(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::signIn:
        return QStringLiteral("ob.step.signin");
    case OnboardingStep::permissions:
        return QStringLiteral("ob.step.permissions");
    case OnboardingStep::mic:
        return QStringLiteral("ob.step.mic");
    case OnboardingStep::keys:
        return QStringLiteral("ob.step.keys");
    case OnboardingStep::localModel:
        return QStringLiteral("ob.step.localModel");
    case OnboardingStep::connect:
        return QStringLiteral("ob.step.connect");
    case OnboardingStep::voice:
        return QStringLiteral("ob.step.voice");
    case OnboardingStep::tryIt:
        // The key for tryIt ends in "try", not in the step's name.
        return QStringLiteral("ob.step.try");
    case OnboardingStep::done:
        return QStringLiteral("ob.step.done");
    }
    return QStringLiteral("ob.step.done");
}

size_t qHash(OnboardingStep step, size_t seed)
{
    // Hashes the underlying int so the enum can key Qt hash containers.
    return ::qHash(int(step), seed);
}
