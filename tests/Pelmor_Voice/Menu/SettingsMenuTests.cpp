// The settings window in the running application: the menu items that open it, the pane
// they choose, the HUD's sign-in action, sign-out from its account pane, and the ways to
// its meetings pane.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/AccountPane.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingSettingsView.h"
#include "Pelmor_Voice/MenuCommands.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SettingsView.h"
#include "Pelmor_Voice/SettingsWindow.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/VocabularyView.h"
#include "Pelmor_Voice/WordsWindow.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using Pane = SettingsNavigation::Pane;

// Drives the whole application through AppHarness and a StatusMenuController. Menu items are found
// by their localized titles, so tests name them by localization key.
class SettingsMenuTest : public ::testing::Test {
protected:
    void start(bool signedIn)
    {
        app.installHooks = false;
        // Stores a session before launch, so the app starts signed in; start then waits for the
        // auth service to authorize.
        if (signedIn)
            app.storeSignedInSession(true, false);
        // The controller is built and installed before launch.
        controller = std::make_unique<StatusMenuController>(app.make(), pasteboard, workspace);
        controller->install();
        ASSERT_TRUE(app.launch());
        if (signedIn) {
            ASSERT_TRUE(app.spinUntil([this] { return app.delegate->auth().isAuthorized(); }));
        }
        settle();
    }
    ~SettingsMenuTest() override
    {
        // Hides any settings window still shown before the members are destroyed.
        if (SettingsWindow* window = controller ? controller->settingsWindow() : nullptr)
            window->hide();
    }
    void settle(int ms = 40)
    {
        // The predicate is never true, so this always spins for the full `ms`. The posted
        // DeferredDelete events are then delivered, so objects released with deleteLater are gone
        // when settle returns.
        app.spinUntil([] { return false; }, ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Triggers the visible menu item titled `key`; false when there is none.
    bool trigger(const char* key)
    {
        // Rebuilt first, so the visible items match the current sign-in state. Only the first
        // visible item with a matching title is triggered.
        controller->rebuildMenu();
        for (QAction* action : controller->menu().menu()->actions()) {
            if (action->isVisible() && action->text() == localized(QString::fromLatin1(key))) {
                action->trigger();
                settle();
                return true;
            }
        }
        return false;
    }
    SettingsWindow* window() const { return controller->settingsWindow(); }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

TEST_F(SettingsMenuTest, SettingsOpensTheLastPaneAndAccountSettingsTheAccount)
{
    start(true);
    ASSERT_EQ(window(), nullptr) << "built on first use";
    ASSERT_TRUE(trigger("menu.settings"));
    ASSERT_NE(window(), nullptr);
    SettingsWindow* first = window();
    EXPECT_TRUE(first->isVisible());
    // With no pane chosen yet, the first opening shows the account pane.
    EXPECT_EQ(first->view().shownPane(), Pane::account);
    // The navigation is one object for the delegate's lifetime, so a pane set through it is seen
    // by every later opening.
    EXPECT_EQ(&app.delegate->settingsNavigation(), &app.delegate->settingsNavigation());

    app.delegate->settingsNavigation().setPane(Pane::voice);
    first->close();
    EXPECT_FALSE(first->isVisible()) << "closing hides";
    ASSERT_TRUE(trigger("menu.settings"));
    EXPECT_EQ(window(), first) << "kept";
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->view().shownPane(), Pane::voice) << "the pane shown last";

    // Signed in, the menu lists sign-out rather than "Account…"; the command is the same.
    controller->commands().run(MenuCommand::openAccountSettings);
    EXPECT_EQ(first->view().shownPane(), Pane::account);
    // Keys the settings model reads each time the window opens.
    app.auth.defaults->setBool(QStringLiteral("autoEnterEnglish"), true);
    ASSERT_TRUE(trigger("menu.settings"));
    EXPECT_TRUE(app.delegate->settingsModel().autoEnterEnglish());

    // Refresh voice for a full account: the onboarding's voice step.
    ASSERT_TRUE(trigger("menu.refreshVoice"));
    EXPECT_EQ(app.delegate->onboardingModel().step(), OnboardingStep::voice);
    ASSERT_NE(app.delegate->onboardingWindow(), nullptr);
    EXPECT_TRUE(app.delegate->onboardingWindow()->isVisible());
    app.delegate->onboardingWindow()->hide();
}

TEST_F(SettingsMenuTest, SignOutFromTheAccountPaneClosesTheWindowAndTheNextOneIsNew)
{
    start(true);
    app.delegate->showSettings(Pane::account);
    ASSERT_NE(window(), nullptr);
    QPointer<SettingsWindow> first = window();
    // Tracked with QPointer so the test can see when the window and its settings model are
    // destroyed.
    QPointer<OnboardingModel> firstModel = &app.delegate->settingsModel();
    auto* pane = qobject_cast<AccountPane*>(first->view().paneWidget());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->showsSignedIn());
    pane->signOutButton()->click();
    // The controller lets go of the window at once, but the object itself is only deleted after
    // the events posted to the loop are delivered.
    EXPECT_EQ(window(), nullptr);
    EXPECT_FALSE(first.isNull()) << "released one event later, not inside its own button";
    EXPECT_FALSE(first->isVisible());
    settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(firstModel.isNull());
    // The sign-out itself finishes later than the click, so the test waits for it.
    ASSERT_TRUE(app.spinUntil([this] { return !app.delegate->auth().isSignedIn(); }));

    // Signed out, a tidy shows the sign-in action, which opens the account pane anew.
    app.delegate->settingsNavigation().setPane(Pane::voice);
    // Expected to open the account pane even though the navigation was just set to voice, and in a
    // new window with a new settings model.
    app.delegate->handleHUDAction(HUDAction::openAccount);
    ASSERT_NE(window(), nullptr);
    EXPECT_NE(&app.delegate->settingsModel(), firstModel.data());
    EXPECT_EQ(window()->view().shownPane(), Pane::account);
    pane = qobject_cast<AccountPane*>(window()->view().paneWidget());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->showsSignedOut());
}

TEST_F(SettingsMenuTest, SignedOutMyWordsAndRefreshVoiceOpenTheSettings)
{
    start(false);
    // Signed out, the menu lists "Account…" rather than sign-out.
    ASSERT_TRUE(trigger("menu.account"));
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->view().shownPane(), Pane::account);
    app.delegate->settingsNavigation().setPane(Pane::voice);
    ASSERT_TRUE(trigger("menu.myWords"));
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->view().shownPane(), Pane::words);
    EXPECT_NE(qobject_cast<VocabularyView*>(window()->view().paneWidget()), nullptr);
    // Signed out, My Words shows the vocabulary pane inside the settings instead.
    EXPECT_EQ(controller->wordsWindow(), nullptr) << "no words window signed out";

    app.delegate->settingsNavigation().setPane(Pane::keys);
    controller->commands().run(MenuCommand::refreshVoice);
    settle();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->view().shownPane(), Pane::keys) << "the settings as they were";
    const OnboardingModel* onboarding = app.delegate->existingOnboardingModel();
    // The onboarding model may not exist yet; when it does, it must not be at the voice step.
    EXPECT_TRUE(!onboarding || onboarding->step() != OnboardingStep::voice) << "no voice step signed out";
}

TEST_F(SettingsMenuTest, TheMeetingSettingsTheResultCardsButtonAndTheGeneralPaneLinkOpenTheMeetingsPane)
{
    FakeMeetingService* service = nullptr;
    // The app uses this fake meeting service, so a meeting coordinator exists for the test.
    app.makeMeetingService = [&service]() -> std::unique_ptr<MeetingServiceProviding> {
        auto made = std::make_unique<FakeMeetingService>();
        service = made.get();
        return made;
    };
    start(true);
    MeetingCoordinator* meetings = app.delegate->meetingCoordinator();
    ASSERT_NE(meetings, nullptr);

    ASSERT_TRUE(trigger("meeting.settings"));
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->view().shownPane(), Pane::meetings);
    EXPECT_TRUE(window()->view().sidebarPanes().contains(Pane::meetings));
    auto* pane = qobject_cast<MeetingSettingsView*>(window()->view().paneWidget());
    ASSERT_NE(pane, nullptr);
    // The meetings pane is expected to refresh permissions while it is on screen.
    EXPECT_TRUE(pane->refreshesPermissions()) << "on screen";

    // The general pane's link to the meeting models.
    app.delegate->settingsNavigation().setPane(Pane::general);
    auto* general = qobject_cast<GeneralPane*>(window()->view().paneWidget());
    ASSERT_NE(general, nullptr);
    ASSERT_NE(general->setupLink(), nullptr);
    // The general pane's setup link must switch the window to the meetings pane.
    general->setupLink()->click();
    settle();
    EXPECT_EQ(window()->view().shownPane(), Pane::meetings);

    // The result card's Settings button, with the window closed on another pane.
    app.delegate->settingsNavigation().setPane(Pane::keys);
    window()->close();
    // The coordinator's showSettings must reopen the closed window on the meetings pane, not on
    // the keys pane it was closed on.
    meetings->showSettings();
    settle();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->view().shownPane(), Pane::meetings);
}
