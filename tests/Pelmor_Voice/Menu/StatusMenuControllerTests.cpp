// The status menu, its commands and the URL routes plugged into the running application.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/ClipboardTidy.h"
#include "Pelmor_Voice/MenuCommands.h"
#include "Pelmor_Voice/TidyShortcut.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Pelmor_Voice/DeveloperCommands.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Platform/AppPaths.h"
#include "Platform/OneShot.h"
#include "support/EngineBackendRoutes.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

// Lists what a user would read: visible, non-separator actions with text, in menu order.
QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible() && !action->text().isEmpty())
            out.append(action->text());
    }
    return out;
}

class StatusMenuControllerTest : public ::testing::Test {
protected:
    // Hooks stay off, and the controller is installed on the delegate before any test launches it.
    StatusMenuControllerTest()
    {
        app.installHooks = false;
        AppDelegate& delegate = app.make();
        controller = std::make_unique<StatusMenuController>(delegate, pasteboard, workspace);
        controller->install();
    }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

TEST_F(StatusMenuControllerTest, TheLaunchBuildsTheMenuAndShowsTheIdleState)
{
    ASSERT_TRUE(app.launch());
    AppDelegate& delegate = *app.delegate;
    ASSERT_NE(delegate.statusItem(), nullptr);
    // The launch gives the tray the controller's menu as its context menu.
    EXPECT_EQ(delegate.statusItem()->contextMenu(), controller->menu().menu());
    const QStringList shown = titles(controller->menu().menu());
    EXPECT_TRUE(shown.contains(localized("menu.pasteLast")));
    EXPECT_FALSE(shown.contains(localized("menu.signOut"))) << "nobody signed in";
    EXPECT_EQ(shown.last(), localized("menu.quit", appDisplayName()));
    EXPECT_EQ(delegate.header().state(), localized("mode.status.freeLocal"));
    EXPECT_EQ(delegate.statusItem()->toolTip(), localized("mode.status.freeLocal"));

    // A listening engine in English mode shows the HUD as translate and updates the tray tooltip
    // to match.
    delegate.refreshStatusItem(EngineState::listening(DictationMode::english));
    EXPECT_EQ(delegate.hud().state(), HUDState::listening("translate", true));
    EXPECT_EQ(delegate.statusItem()->toolTip(), localized("menu.listening.translate"));
}

TEST_F(StatusMenuControllerTest, URLsReachTheRoutesAndTheQuitItemTheQuitSequence)
{
    ASSERT_TRUE(app.launch());
    AppDelegate& delegate = *app.delegate;
    // The developer routes stay closed while the setting is off: the try-it run would
    // otherwise start the engine and open onboarding.
    const auto starts = [&] { return app.log->calls().filter(QStringLiteral("engine.start")).size(); };
    const qsizetype before = starts();
    delegate.handleURLs({QStringLiteral("pelmorvoice://diagnostic/tryit")});
    // Runs anything the URL may have queued; the count must not move, because the diagnostics
    // setting is off in this fixture.
    app.auth.scheduler.runPending();
    EXPECT_EQ(starts(), before);

    // Triggers the quit item by its localized title, which includes the app's display name.
    for (QAction* action : controller->menu().menu()->actions()) {
        if (action->text() == localized("menu.quit", appDisplayName()))
            action->trigger();
    }
    EXPECT_TRUE(delegate.quitSequenceRunning());
}

// The try-it check reads and clears the field of the onboarding window's model.
TEST_F(StatusMenuControllerTest, TheTryItCheckReadsTheOpenOnboardingField)
{
    ASSERT_TRUE(app.launch());
    AppDelegate& delegate = *app.delegate;
    const DeveloperCommands::TryItHooks& hooks = controller->developer().tryItHooks();
    ASSERT_TRUE(hooks.tryText && hooks.setTryText);

    OnboardingModel& model = delegate.onboardingModel();
    model.setTryText(QStringLiteral("hello there"));
    EXPECT_EQ(hooks.tryText(), std::optional<QString>(QStringLiteral("hello there")));
    // Setting an empty string through the hook clears the model's field.
    hooks.setTryText(QString());
    EXPECT_TRUE(model.tryText().isEmpty());
}

// The tidy through the menu: the tidy item runs the application's clipboard tidy, shows
// the key of the tidy shortcut held, and a hot-key press runs the menu's command, whose
// sign-in check answers a signed-out user before anything is read.
TEST(StatusMenuControllerTidy, TheTidyItemAndTheTidyHotKeyRunTheMenusTidyCommand)
{
    ShellTestSupport::LanguageScope language;
    AppHarness app;
    app.installHooks = false;
    // A stored signed-in session, so the tidy passes its sign-in check on the first run.
    app.storeSignedInSession(true, false);
    app.selection = QStringLiteral("pls tidy");
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    StatusMenuController controllerObject(app.make(), pasteboard, workspace);
    StatusMenuController* controller = &controllerObject;
    controller->install();
    ASSERT_TRUE(app.launch());
    AppDelegate& delegate = *app.delegate;
    // A fixed pointer position lets the HUD place itself without a real cursor.
    delegate.hud().setPointerLocator([] { return QPoint(100, 100); });
    EXPECT_TRUE(controller->commands().isAvailable(MenuCommand::tidyClipboard));
    // Control-Option-T, named by the key-name tables even where the layout names nothing.
    EXPECT_EQ(controller->menu().tidyItem()->shortcut(), QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_T));

    // Running the command reads the selection at once; the wait below lets the tidy finish before
    // signing out.
    controller->commands().run(MenuCommand::tidyClipboard);
    EXPECT_TRUE(app.log->contains(QStringLiteral("selection.read:"))) << app.log->calls().join(", ").toStdString();
    ASSERT_TRUE(app.spinUntil([&] { return delegate.clipboardTidy() && !delegate.clipboardTidy()->isBusy(); }));

    // Signed out: the press meets the menu's sign-in check.
    AuthService* account = &delegate.auth();
    auto signOut = app.auth.run<void>([account](CancellationToken) { return account->signOut(); });
    ASSERT_TRUE(app.auth.finishes(signOut));
    ASSERT_FALSE(account->isSignedIn());
    // Selection reads are counted before the hot-key press, so the check below shows that the
    // press read nothing.
    const qsizetype reads = app.log->calls().filter(QStringLiteral("selection.read")).size();
    ASSERT_TRUE(app.hotKeys->press(1, 2.0));
    app.auth.scheduler.runPending();
    const auto* error = delegate.hud().state().as<HUDState::Error>();
    ASSERT_NE(error, nullptr) << delegate.hud().state().caseName().toStdString();
    EXPECT_EQ(error->text, localized(QStringLiteral("tidy.signInRequired")));
    EXPECT_EQ(app.log->calls().filter(QStringLiteral("selection.read")).size(), reads);
}

// The developer's tidy benchmark link reaches the backend the application was launched
// with (here the test's own), not the build's.
TEST(StatusMenuControllerURLs, TheTidyBenchmarkUsesTheApplicationsBackend)
{
    ShellTestSupport::LanguageScope language;
    AppHarness app;
    app.installHooks = false;
    app.storeSignedInSession(true, false);
    // Diagnostics are on, so the developer routes are open here.
    app.auth.defaults->setBool(URLCommandRouter::diagnosticsKey(), true);
    EngineBackendRoutes backend { app.auth.server };
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("tidy") }, QStringLiteral("stop"), "tidy") });
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    StatusMenuController controller(app.make(), pasteboard, workspace);
    controller.install();
    ASSERT_TRUE(app.launch());

    const QString result = QDir(AppPaths::applicationSupportFolder()).filePath(DeveloperCommands::tidyBenchmarkFileName());
    // Removes any earlier result, so the file's existence below proves this run wrote it.
    QFile::remove(result);
    app.delegate->handleURLs({ QStringLiteral("pelmorvoice://diagnostic/tidyfixture") });
    EXPECT_TRUE(app.spinUntil([&] { return backend.lastRequest("api/rewrite").has_value(); }));
    // The run ends with its result file; nothing of it may outlive the application.
    ASSERT_TRUE(app.spinUntil([&] { return QFile::exists(result); }));
    // Spins with a predicate that never holds, only so the run's remaining work can drain before
    // the harness is torn down.
    app.spinUntil([] { return false; }, 100);
}

// The local model setup from the menu and the HUD, over a meeting service the launch made.
class LocalModelSetupTest : public ::testing::Test {
protected:
    LocalModelSetupTest()
    {
        app.installHooks = false;
        // Each launch-made service is recorded and counted. Preparing it sets the phase to
        // preparing, awaits a copy of setupGate, and only then marks the model ready and returns
        // to idle, so a test decides when preparation ends.
        app.makeMeetingService = [this]() -> std::unique_ptr<MeetingServiceProviding> {
            auto made = std::make_unique<FakeMeetingService>();
            service = made.get();
            ++servicesMade;
            made->onPrepareModels = [this]() -> QCoro::Task<void> {
                service->setPhase(MeetingPhase::preparing);
                OneShot<void> gate = setupGate;
                co_await gate;
                service->setModelReady(true);
                service->setPhase(MeetingPhase::idle);
            };
            return made;
        };
    }

    void makeAndLaunch()
    {
        controller = std::make_unique<StatusMenuController>(app.make(), pasteboard, workspace);
        controller->install();
        ASSERT_TRUE(app.launch());
        // The launch must have called the factory, or the tests below would dereference a null
        // service.
        ASSERT_NE(service, nullptr);
    }

    QAction* downloadItem() const
    {
        for (QAction* action : controller->menu().menu()->actions())
            if (action->isVisible() && action->text() == localized("menu.downloadLocalModel"))
                return action;
        return nullptr;
    }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    std::unique_ptr<StatusMenuController> controller;
    FakeMeetingService* service = nullptr;
    int servicesMade = 0;
    // Declared after app because it is built on app.auth.scheduler, and members are constructed in
    // declaration order.
    OneShot<void> setupGate{app.auth.scheduler};
};

TEST_F(LocalModelSetupTest, TheMenuOffersTheDownloadWhileNoModelIsReadyAndHidesItWhilePreparing)
{
    makeAndLaunch();
    EXPECT_EQ(servicesMade, 1);
    EXPECT_EQ(app.delegate->meetingService(), service);
    QAction* item = downloadItem();
    ASSERT_NE(item, nullptr) << titles(controller->menu().menu()).join(", ").toStdString();

    item->trigger();
    EXPECT_EQ(service->prepareCount, 1);
    EXPECT_EQ(service->phase(), MeetingPhase::preparing);
    // While preparing, the download item is hidden, and a second request starts no second
    // preparation.
    EXPECT_EQ(downloadItem(), nullptr);
    // A second request while it prepares starts nothing.
    app.delegate->prepareLocalModelsIfNeeded();
    EXPECT_EQ(service->prepareCount, 1);

    setupGate.setValue();
    ASSERT_TRUE(app.spinUntil([&] { return service->modelReady(); }));
    // Lets the menu refresh run after the model became ready; the item stays hidden and the
    // service is never rebuilt.
    app.auth.scheduler.runPending();
    EXPECT_EQ(downloadItem(), nullptr);
    app.delegate->prepareLocalModelsIfNeeded();
    EXPECT_EQ(service->prepareCount, 1);
    EXPECT_EQ(servicesMade, 1);
}

TEST_F(LocalModelSetupTest, TheHUDsLocalModelActionPreparesTheModelFirst)
{
    app.auth.defaults->setBool(StoredEngineSettings::onboardingCompletedKey(), true);
    makeAndLaunch();
    // With onboarding already completed, the HUD's local model action must itself start the
    // preparation.
    app.delegate->handleHUDAction(HUDAction::openLocalModel);
    EXPECT_EQ(service->prepareCount, 1);
    setupGate.setValue();
    ASSERT_TRUE(app.spinUntil([&] { return service->modelReady(); }));
}

TEST_F(LocalModelSetupTest, ASignedInUserWithCloudDictationNeedsNoLocalModel)
{
    app.storeSignedInSession(true, false);
    makeAndLaunch();
    EXPECT_EQ(downloadItem(), nullptr);
    // A signed-in user with cloud dictation never triggers a preparation.
    app.delegate->prepareLocalModelsIfNeeded();
    EXPECT_EQ(service->prepareCount, 0);
}

TEST_F(LocalModelSetupTest, TheFirstEngineStartResumesTheSavedRecordingsTranscriptionsOnce)
{
    makeAndLaunch(); // the launch starts the engine: permissions granted, nobody signed in
    // The launch already started the engine and resumed once, so a second start must not resume
    // again.
    app.delegate->startEngine();
    EXPECT_EQ(service->resumeCount, 1);
}

TEST_F(LocalModelSetupTest, ARunningTranscriptionShowsItsTimeLeftInTheInterfaceLanguage)
{
    makeAndLaunch();
    service->setTranscription(
        MeetingTranscriptionState::running(0.37, 1, MeetingTranscriptionProgress(0.37, 222, 600, 378)));
    QAction* meeting = controller->menu().meetingItem();
    const QString english = QStringLiteral("Transcribing meeting · 37% (About 6 min left)");
    EXPECT_TRUE(app.spinUntil([&] { return meeting->text() == english; })) << meeting->text().toStdString();
    EXPECT_TRUE(app.spinUntil([&] {
        return app.delegate->statusItem()->toolTip() == QStringLiteral("Transcribing meeting · About 6 min left");
    })) << app.delegate->statusItem()->toolTip().toStdString();

    // Switching the interface language re-renders both texts in Korean without a relaunch.
    setUILanguage(QStringLiteral("ko"));
    const QString korean = QStringLiteral("미팅 전사 중 · 37% (약 6분 남음)");
    EXPECT_TRUE(app.spinUntil([&] { return controller->menu().meetingItem()->text() == korean; }))
        << controller->menu().meetingItem()->text().toStdString();
    EXPECT_TRUE(app.spinUntil([&] {
        return app.delegate->statusItem()->toolTip() == QStringLiteral("미팅 전사 중 · 약 6분 남음");
    })) << app.delegate->statusItem()->toolTip().toStdString();
}
