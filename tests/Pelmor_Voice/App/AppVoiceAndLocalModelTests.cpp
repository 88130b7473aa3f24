// The running application's side of the onboarding model's connections and local model:
// the browser's "connected" link re-reads the statuses, and closing onboarding signed out
// fetches the on-device model.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingServiceModelSetup.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "support/AppBackendRoutes.h"

#include <gtest/gtest.h>

// The first activation happens before any settings window model exists, so no `api/voice` request
// is made. After `settingsModel()` creates the model, the same link makes it read the statuses
// again: gmail goes from not_connected to active with exactly one request.
TEST(AppVoiceConnections, TheBrowsersConnectedLinkMakesEachWindowModelRereadTheStatuses)
{
    ShellTestSupport::LanguageScope language;
    AppHarness app;
    app.installHooks = false;
    // Onboarding is marked done and a signed-in session is stored before `launch`, so the
    // application starts signed in.
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.storeSignedInSession(true, false);
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    StatusMenuController menus(app.make(), pasteboard, workspace);
    menus.install();
    ASSERT_TRUE(app.launch());
    AppBackendRoutes backend(app.auth.server);

    // No window model yet: nothing to refresh.
    ASSERT_TRUE(app.instance->activate({ QStringLiteral("pelmorvoice://connected?provider=gmail") }));
    // The condition never holds, so this just runs the event loop for 50 ms and lets any queued
    // work finish before the test checks that nothing was sent.
    app.spinUntil([] { return false; }, 50);
    EXPECT_TRUE(backend.requests("api/voice").isEmpty());

    OnboardingModel& settings = app.delegate->settingsModel();
    ASSERT_EQ(settings.connections().value("gmail"), "not_connected");
    ASSERT_TRUE(app.instance->activate({ QStringLiteral("pelmorvoice://connected?provider=gmail") }));
    ASSERT_TRUE(app.spinUntil([&] { return settings.connections().value("gmail") == "active"; }));
    EXPECT_EQ(backend.requests("api/voice").size(), 1);
    // The same single re-read also fills in the saved cards.
    EXPECT_EQ(settings.savedCards().value("en"), "Short, direct sentences.");
}

namespace {

// Each test starts in English and signed out, with the onboarding model already open. The
// disk-space provider always reports 20,000,000,000 bytes, so the result does not depend on the
// free space of the machine running the tests.
class AppLocalModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        app.make();
        ASSERT_TRUE(app.launch());
        ASSERT_FALSE(app.auth.service().isSignedIn());
        model = app.delegate->existingOnboardingModel();
        // `model` is borrowed from the delegate and not owned by the fixture.
        ASSERT_NE(model, nullptr) << "onboarding opens for a new user";
        model->setDiskSpaceProvider([] { return std::optional<qint64>(20'000'000'000); });
    }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    OnboardingModel* model = nullptr;
};

} // namespace

TEST_F(AppLocalModelTest, ClosingOnboardingSignedOutPreparesTheModelThroughTheMeetingService)
{
    FakeMeetingService service;
    MeetingServiceModelSetup setup(service);
    // The delegate is given a pointer to `setup`, which lives on this test's stack; it is cleared
    // again at the end, before `setup` and `service` are destroyed.
    app.delegate->setLocalModelSetup(&setup);
    EXPECT_EQ(model->meetings(), &setup) << "a model made before is attached too";

    app.delegate->onboardingWindowClosed();
    ASSERT_TRUE(app.spinUntil([&] { return model->localModelReady(); }));
    // One prepare call on the meeting service, and the engine is told to turn on local dictation.
    EXPECT_EQ(service.prepareCount, 1);
    EXPECT_FALSE(model->localModelError());
    EXPECT_TRUE(app.log->calls().contains("engine.setLocalDictationEnabled:true"));
    EXPECT_EQ(app.delegate->settingsModel().meetings(), &setup) << "and so is one made later";
    app.delegate->setLocalModelSetup(nullptr);
}

TEST_F(AppLocalModelTest, WithoutAMeetingServiceClosingOnboardingSaysTheModelCouldNotBeSetUp)
{
    // With no local-model setup attached, closing onboarding puts the localized failure text in
    // the model's error.
    app.delegate->onboardingWindowClosed();
    EXPECT_EQ(model->localModelError(), localized(QStringLiteral("ob.localModel.failed")));
}
