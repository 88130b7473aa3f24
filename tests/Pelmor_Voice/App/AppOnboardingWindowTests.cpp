// The onboarding window in the running application: finishing closes it and starts the
// engine, closing it hands a signed-out user to on-device dictation and lets go of the
// microphone check, and the HUD's permission actions open the desktop's settings.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingWindow.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/UILanguageObserver.h"

#include <gtest/gtest.h>

namespace {

class AppOnboardingWindowTest : public ::testing::Test {
protected:
    // Launches signed out with onboarding not done, then shows the real window as the
    // status menu's presenter does.
    void launch()
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        app.make();
        ASSERT_TRUE(app.launch());
        window = std::make_unique<OnboardingWindow>(app.delegate->onboardingModel(), UILanguageObserver::shared());
        AppDelegate* delegate = app.delegate.get();
        window->setOnClosed([delegate] { delegate->onboardingWindowClosed(); });
        app.delegate->setOnboardingWindow(window.get());
        app.delegate->setOnboardingPresenter([this](const std::optional<QString>&) { window->present(); });
        app.delegate->setOnboardingShowsSteps(true);
        window->present();
    }
    int calls(const QString& name) const { return int(app.log->calls().count(name)); }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    std::unique_ptr<OnboardingWindow> window;
};

} // namespace

TEST_F(AppOnboardingWindowTest, FinishingClosesTheWindowAndStartsTheEngine)
{
    launch();
    OnboardingModel& model = app.delegate->onboardingModel();
    app.delegate->showOnboarding(QStringLiteral("done"));
    ASSERT_TRUE(window->isVisible());
    const int starts = calls("engine.start");
    model.finishOnboarding();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(app.auth.defaults->boolValue("onboardingCompleted"));
    ASSERT_TRUE(app.spinUntil([&] { return calls("engine.start") >= starts + 2; }))
        << "once by finishing, once when the closed window finds the permissions granted";
}

TEST_F(AppOnboardingWindowTest, ClosingReleasesTheMicrophoneCheckAndKeepsTheUserLocal)
{
    launch();
    OnboardingModel& model = app.delegate->onboardingModel();
    app.delegate->showOnboarding(QStringLiteral("mic"));
    ASSERT_EQ(calls("engine.warmMicrophone"), 1);
    const int builds = calls("menu.build");
    window->close();
    EXPECT_EQ(calls("engine.releaseMicrophone"), 1) << "nobody watches the check any more";
    EXPECT_FALSE(model.isStarted());
    EXPECT_FALSE(app.auth.defaults->boolValue("onboardingCompleted"));
    ASSERT_TRUE(app.spinUntil([&] { return calls("menu.build") > builds; }))
        << "a signed-out user's dictation follows the local mode";

    // Opened again from the Setup item, onboarding starts over where it fits.
    app.delegate->showOnboarding(std::nullopt);
    EXPECT_TRUE(model.isStarted());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppOnboardingWindowTest, TheHUDsPermissionActionsOpenTheDesktopsSettings)
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    launch();
    app.delegate->handleHUDAction(HUDAction::microphoneSettings);
    app.delegate->handleHUDAction(HUDAction::accessibilitySettings);
    EXPECT_EQ(app.settingsLauncher->launches(),
              (QList<QStringList> { { "gnome-control-center", "sound" }, { "gnome-control-center", "universal-access" } }));
    if (desktop.isEmpty())
        qunsetenv("XDG_CURRENT_DESKTOP");
    else
        qputenv("XDG_CURRENT_DESKTOP", desktop);
}
