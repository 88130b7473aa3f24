#include "Pelmor_Voice/OnboardingStep.h"

#include <QHashFunctions>

const std::array<OnboardingStep, 9>& allOnboardingSteps()
{
    static const std::array<OnboardingStep, 9> steps {
        OnboardingStep::signIn,     OnboardingStep::permissions, OnboardingStep::mic,
        OnboardingStep::keys,       OnboardingStep::localModel,  OnboardingStep::connect,
        OnboardingStep::voice,      OnboardingStep::tryIt,       OnboardingStep::done,
    };
    return steps;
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
        return QStringLiteral("ob.step.try");
    case OnboardingStep::done:
        return QStringLiteral("ob.step.done");
    }
    return QStringLiteral("ob.step.done");
}

size_t qHash(OnboardingStep step, size_t seed)
{
    return ::qHash(int(step), seed);
}
