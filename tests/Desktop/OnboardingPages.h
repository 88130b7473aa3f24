#pragma once

#include "AppSession.h"

#include <QString>

#include <functional>
#include <optional>

// The program's onboarding window walked as a user walks it on the test's display, its
// pages followed in the program's log.
namespace OnboardingPages {

// Whether the window shows `step` ("signIn", "mic", "keys", "tryIt", "done") within `timeoutMs`.
bool waitForPage(AppSession::Program& program, const QString& step, int timeoutMs = 5000);

// Presses Return on the microphone page until the speech played there was heard and the keys
// page shows: up to 20 times, a quarter of a second apart. False when it never shows.
bool continueOnceHeard(AppSession::Program& program, const QString& window);

// From the microphone page to the try-it page: finds the window (into `window`), lets
// `speak` play into the microphone, continues once it was heard and again on the keys.
void walkFromMicToTryIt(AppSession::Program& program, const std::function<void()>& speak,
                        std::optional<QString>& window);

} // namespace OnboardingPages
