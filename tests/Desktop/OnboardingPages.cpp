/*
 * Drives the onboarding window with key presses on the test display and confirms each page by its
 * "onboarding_page step=" log line. walkFromMicToTryIt chains the other two helpers, so it needs
 * the program already at the microphone page.
 */
#include "OnboardingPages.h"

#include "DesktopWindows.h"
#include "support/TestEnvironment.h"

#include <QThread>

#include <gtest/gtest.h>

namespace OnboardingPages {

bool waitForPage(AppSession::Program& program, const QString& step, int timeoutMs)
{
    return program.waitForLine(QStringLiteral("onboarding info: onboarding_page step=") + step, timeoutMs);
}

bool continueOnceHeard(AppSession::Program& program, const QString& window)
{
    bool heard = false;
    // Return is retried because the page moves on only once the speech was heard; at most 20 tries
    // of 250 ms, about five seconds.
    for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
        DesktopWindows::pressKey(window, QStringLiteral("Return"));
        heard = TestEnvironment::waitUntil(
            [&] { return program.log().contains(QStringLiteral("onboarding_page step=keys")); }, 250);
    }
    return heard;
}

void walkFromMicToTryIt(AppSession::Program& program, const std::function<void()>& speak,
                        std::optional<QString>& window)
{
    ASSERT_TRUE(waitForPage(program, QStringLiteral("mic"), 10000)) << program.log().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return (window = DesktopWindows::visibleWindowNamed(QStringLiteral("Pelmor Roduv"))).has_value(); }, 10000));
    QThread::msleep(800);
    speak();
    ASSERT_TRUE(continueOnceHeard(program, *window)) << program.log().toStdString();
    QThread::msleep(300);
    // This second Return continues from the keys page to the try-it page.
    DesktopWindows::pressKey(*window, QStringLiteral("Return"));
    ASSERT_TRUE(waitForPage(program, QStringLiteral("tryIt"))) << program.log().toStdString();
}

} // namespace OnboardingPages
