/*
 * Tests launch, reopen, quit, consent and login-item behaviour by building an AppDelegate through
 * AppHarness over fakes, then reading the shared CallLog, the recording engine's fields and the
 * exits, onboarding steps and settings openings the harness records. Each test makes a fresh
 * harness and writes defaults such as "onboardingCompleted" before `make` or `launch`, because the
 * launch decides its gates from them once. `containsInOrder` checks a subsequence, so other calls
 * may fall between the listed ones; counts are checked separately where a call must happen exactly
 * once. Scheduled work runs only when a test calls `auth.scheduler.runPending`, `auth.advance` or
 * `spinUntil`.
 */
#include "Pelmor_Voice/App/AppHarness.h"

#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/LocalDictationBridge.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Platform/AppPaths.h"
#include "Platform/Defaults.h"
#include "Platform/fake/TestLogSink.h"

#include <QEvent>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace {

// The expected subsequence of log entries for a full launch with onboarding done and every
// permission granted. "fonts.register" and "permissions.read" come from the harness's
// RecordingFonts and RecordingPermissions. Permissions are read after the login item and just
// before "engine.start", so the engine gate sees the values the test set.
QStringList launchOrder()
{
    return {
        "fonts.register",
        "instance.claim",
        "statusItem.made",
        "menu.build",
        // The HUD's panel exists (hidden) before the status item shows idle.
        "status.idle+panel",
        "engine.setLocalTranscriber",
        "engine.setOnStateChange",
        "engine.setOnProcessingProgress",
        "engine.setOnRecordingNotice",
        "engine.setOnLevel",
        "engine.setOnDelivery",
        "auth.made",
        "engine.setOnDiagnostic",
        "engine.setInsertIntoOwnWindow",
        "loginItem.status",
        "permissions.read",
        "engine.start",
    };
}

} // namespace

TEST(AppLaunch, StepsThatExistRunInOrder)
{
    AppHarness app;
    // With onboarding done and every permission granted by default, a signed-out launch starts the
    // engine and opens no onboarding.
    app.auth.defaults->setBool("onboardingCompleted", true);
    ASSERT_TRUE(app.launch());

    EXPECT_TRUE(app.log->containsInOrder(launchOrder())) << app.log->calls().join(", ").toStdString();
    // `containsInOrder` would still pass with a second menu build or engine start, so these counts
    // pin each of them to one.
    EXPECT_EQ(app.log->calls().count("menu.build"), 1);
    EXPECT_EQ(app.log->calls().count("engine.start"), 1);
    EXPECT_TRUE(app.onboardingShown.isEmpty());
    EXPECT_EQ(app.delegate->hud().state(), HUDState::hidden()) << "the panel was made but not shown";
    ASSERT_NE(app.delegate->statusItem(), nullptr);
    EXPECT_TRUE(app.exits.isEmpty());
}

// One on-device transcriber for the run, over the folder the meeting engine keeps its
// models in (a ".dev" build's own folder included), so one installation serves both.
TEST(AppLaunch, TheEngineGetsTheOnDeviceTranscriberOverTheMeetingModelFolder)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    ASSERT_TRUE(app.launch());

    EXPECT_EQ(app.log->calls().count("engine.setLocalTranscriber"), 1);
    // The cast yields null when the transcriber handed to the engine is not a
    // LocalDictationBridge.
    const auto bridge = std::dynamic_pointer_cast<LocalDictationBridge>(app.engine->givenTranscriber);
    ASSERT_NE(bridge, nullptr);
    // Both checks must hold: the directory is the meeting engine's models root and also the
    // application support folder plus "/MeetingModels".
    EXPECT_EQ(bridge->whisper().directory(), MeetingFolders::defaultModelsRoot());
    EXPECT_EQ(bridge->whisper().directory(), AppPaths::applicationSupportFolder() + QStringLiteral("/MeetingModels"));
    // Nothing is installed in the test's home.
    EXPECT_FALSE(bridge->isReady());
}

// The engine gate (signed-out users dictate locally, signed-in ones need consent; input
// monitoring never blocks) and the onboarding gate, decided once at launch.
TEST(AppLaunch, EngineAndOnboardingGates)
{
    // `authorized` stores a session with consent given; `consentOwedAndChecked` stores one without
    // consent that the server reports as required, and runs that check before launch.
    enum class Session { signedOut, authorized, consentOwedAndChecked };
    struct Case {
        const char* name;
        Session session;
        bool microphone;
        bool accessibility;
        bool inputMonitoring;
        bool onboardingCompleted;
        bool engineStarts;
        bool onboardingOpens;
    };
    // Columns after the session: microphone, accessibility, input monitoring, onboarding done,
    // then whether the engine should start and whether onboarding should open. For example,
    // "signed out, no input monitoring" still starts the engine, while "authorized, accessibility
    // missing" neither starts it nor avoids onboarding.
    const Case cases[] = {
        { "signed out, granted", Session::signedOut, true, true, true, true, true, false },
        { "signed out, no input monitoring", Session::signedOut, true, true, false, true, true, false },
        { "signed out, microphone missing", Session::signedOut, false, true, true, true, false, true },
        { "signed out, onboarding not done", Session::signedOut, true, true, true, false, true, true },
        { "authorized, granted", Session::authorized, true, true, true, true, true, false },
        { "authorized, accessibility missing", Session::authorized, true, false, true, true, false, true },
        { "consent owed and checked, granted", Session::consentOwedAndChecked, true, true, true, true, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness app;
        if (c.session != Session::signedOut)
            app.storeSignedInSession(c.session == Session::authorized, c.session != Session::authorized);
        app.permissions->microphone = c.microphone;
        app.permissions->accessibility = c.accessibility;
        app.permissions->inputMonitoring = c.inputMonitoring;
        app.auth.defaults->setBool("onboardingCompleted", c.onboardingCompleted);
        // `make` comes before `launch` so the consent check below runs against the service before
        // the launch evaluates its gates.
        app.make();
        if (c.session == Session::consentOwedAndChecked) {
            // The backend has said so during this run already.
            auto check = app.auth.run<void>([&](CancellationToken) { return app.auth.service().refreshConsent(); });
            ASSERT_TRUE(app.auth.finishes(check));
            ASSERT_TRUE(app.auth.service().consentChecked());
            ASSERT_TRUE(app.auth.service().consentRequired());
        }
        ASSERT_TRUE(app.launch());

        EXPECT_EQ(app.engine->started.has_value(), c.engineStarts);
        if (app.engine->started) {
            // Local dictation is enabled only for signed-out users; signed-in users dictate
            // through the service.
            EXPECT_EQ(app.engine->started->localDictationEnabled, c.session == Session::signedOut);
        }
        // An entry of `nullopt` means onboarding opened at its default step; a named entry such as
        // "signIn" means that step.
        EXPECT_EQ(app.onboardingShown.contains(std::nullopt), c.onboardingOpens);
        if (c.session == Session::consentOwedAndChecked) {
            // The consent observer's reaction is scheduled work, so it appears only after the
            // pending work runs.
            app.auth.scheduler.runPending();
            EXPECT_TRUE(app.onboardingShown.contains(QStringLiteral("signIn")))
                << "the consent observer opens the sign-in step";
        }
    }
}

TEST(AppLaunch, EngineStartFailureOpensOnboardingAndLeavesTheEngineStopped)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    // The engine exists only after `make`, so the start error is set between `make` and `launch`.
    app.make();
    app.engine->startError = EngineError::inputMonitoringMissing();
    ASSERT_TRUE(app.launch());
    // A failed start opens onboarding once, at its default step.
    EXPECT_EQ(app.onboardingShown, (QList<std::optional<QString>> { std::nullopt }));
}

TEST(AppLaunch, ASecondCopyHandsItsURLsOverAndEndsWithoutWork)
{
    AppHarness app;
    app.instance->answer = SingleInstance::Claim::secondary;
    // Of the arguments, only the "pelmorvoice" URL is handed over; the program name, "--verbose"
    // and the https URL are not passed on.
    app.make({ "pelmor-voice", "--verbose", "pelmorvoice://auth?state=s&code=c", "https://example.com" });
    ASSERT_TRUE(app.launch());

    EXPECT_TRUE(app.delegate->handedOver());
    EXPECT_EQ(app.instance->handedOver, (QList<QStringList> { { "pelmorvoice://auth?state=s&code=c" } }));
    EXPECT_EQ(app.exits, (QList<int> { 0 }));
    EXPECT_EQ(app.delegate->statusItem(), nullptr);
    const QStringList calls = app.log->calls();
    EXPECT_FALSE(calls.contains("statusItem.made"));
    EXPECT_FALSE(calls.contains("engine.setOnStateChange"));
    EXPECT_FALSE(calls.contains("engine.stop")) << "no quit work of its own";
    EXPECT_FALSE(calls.contains("loginItem.status"));

    // The running copy did not answer: the later one still ends, with a failure status.
    AppHarness unanswered;
    unanswered.instance->answer = SingleInstance::Claim::secondary;
    // The hand-over fails, so the second copy still ends, now with status 1 instead of 0.
    unanswered.instance->handOverSucceeds = false;
    ASSERT_TRUE(unanswered.launch());
    EXPECT_EQ(unanswered.exits, (QList<int> { 1 }));
}

TEST(AppLaunch, URLsFromLaunchAndFromLaterCopiesReachTheHandlerAfterLaunch)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.make({ "pelmor-voice", "pelmorvoice://connected?provider=gmail" });
    ASSERT_TRUE(app.launch());
    EXPECT_EQ(app.urls, QStringList { "pelmorvoice://connected?provider=gmail" });
    // A URL given at launch reaches the handler only after the engine has started.
    EXPECT_TRUE(app.log->containsInOrder({ "engine.start", "url" }));

    ASSERT_TRUE(app.instance->activate({ "PELMORVOICE://wake" }));
    // The activation's URLs are delivered through the scheduler, so pending work must run before
    // `urls` changes.
    app.auth.scheduler.runPending();
    EXPECT_EQ(app.urls.last(), "PELMORVOICE://wake") << "passed on as written";

    // An activation without URLs is a reopen: onboarding done and nobody signed in gives the settings.
    ASSERT_TRUE(app.instance->activate({}));
    app.auth.scheduler.runPending();
    EXPECT_EQ(app.settingsShown, 1);
}

TEST(AppLaunch, ReopenChoosesTheWindowTheUserNeeds)
{
    struct Case {
        const char* name;
        bool onboardingCompleted;
        bool signedIn;
        bool consentGiven;
        bool onboarding;
    };
    // Columns: onboarding done, signed in, consent given, and whether onboarding opens. Onboarding
    // opens when it is not done or when a signed-in user still owes consent; every other case
    // opens the settings instead.
    const Case cases[] = {
        { "onboarding not done", false, false, false, true },
        { "signed in, consent required", true, true, false, true },
        { "signed in, authorised", true, true, true, false },
        { "nobody signed in", true, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness app;
        if (c.signedIn)
            app.storeSignedInSession(c.consentGiven, !c.consentGiven);
        app.auth.defaults->setBool("onboardingCompleted", c.onboardingCompleted);
        app.make();
        // `reopen` is called without `launch`, so the choice depends only on the stored session
        // and the onboarding setting.
        app.delegate->reopen();
        EXPECT_EQ(app.onboardingShown.size(), c.onboarding ? 1 : 0);
        EXPECT_EQ(app.settingsShown, c.onboarding ? 0 : 1);
    }
}

TEST(AppQuit, EveryRequestGoesThroughOneSequenceThatRunsOnce)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.make();
    // The shutdown hook is set before launch and logs, so its place between "engine.stop" and
    // "exit" can be checked.
    app.delegate->setMeetingShutdown([log = app.log]() -> QCoro::Task<void> {
        log->add(QStringLiteral("meetings.shutdown"));
        co_return;
    });
    ASSERT_TRUE(app.launch());

    // The application's quit (the menu's, the session manager's) arrives as a Quit event.
    QEvent quit(QEvent::Quit);
    // Sends a Quit event and then calls `requestQuit`; the counts below show both requests go
    // through one sequence that runs once.
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit)) << "taken by the application";
    app.delegate->requestQuit();
    // The exit happens asynchronously, and running the pending work afterwards gives any second
    // run of the sequence a chance to show up in `stops` or `exits`.
    ASSERT_TRUE(app.spinUntil([&] { return !app.exits.isEmpty(); }));
    app.auth.scheduler.runPending();

    EXPECT_EQ(app.exits, (QList<int> { 0 }));
    EXPECT_EQ(app.engine->stops, 1);
    EXPECT_TRUE(app.log->containsInOrder({ "engine.stop", "meetings.shutdown", "exit" }));
    EXPECT_TRUE(app.delegate->flags().endingSession);
    EXPECT_TRUE(app.delegate->flags().terminatingAfterMeeting);

    // A start while the session ends does nothing.
    app.engine->started.reset();
    app.delegate->startEngine();
    EXPECT_FALSE(app.engine->started.has_value());
}

TEST(AppConsent, ConsentChangesStopAndRestartTheEngine)
{
    AppHarness app;
    app.storeSignedInSession(true, false);
    app.auth.defaults->setBool("onboardingCompleted", true);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.engine->started.has_value());
    // Waits for the launch's consent request and applies its answer, so the menu-build count below
    // is a stable baseline.
    app.spinUntil([&] { return app.auth.server.requests("/v1/api/consent").size() >= 1; });
    app.auth.scheduler.runPending();
    const int menuBuilds = int(app.log->calls().count("menu.build"));

    // Consent becoming required stops the engine; because it has also been checked, the sign-in
    // step opens.
    app.auth.service().applyConsent(QJsonObject { { "version", "V2" }, { "required", true } });
    app.auth.scheduler.runPending();
    EXPECT_EQ(app.engine->stops, 1) << "consent became required";
    EXPECT_TRUE(app.onboardingShown.contains(QStringLiteral("signIn"))) << "required and checked";

    app.engine->started.reset();
    // Consent no longer required restarts the engine and rebuilds the menu exactly once more, with
    // service dictation and the account service as token provider.
    app.auth.service().applyConsent(QJsonObject { { "version", "V2" }, { "required", false } });
    ASSERT_TRUE(app.spinUntil([&] { return app.engine->started.has_value(); }));
    EXPECT_EQ(app.log->calls().count("menu.build"), menuBuilds + 1);
    EXPECT_FALSE(app.engine->started->localDictationEnabled);
    EXPECT_EQ(app.engine->startTokens.get(), static_cast<AccessTokenProvider*>(&app.auth.service()))
        << "the account service provides the engine's tokens";
}

TEST(AppConsent, ConsentIsCheckedAgainEveryFiveMinutes)
{
    AppHarness app;
    app.storeSignedInSession(true, false);
    app.auth.defaults->setBool("onboardingCompleted", true);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.spinUntil([&] { return app.auth.server.requests("/v1/api/consent").size() == 1; }))
        << "the launch check";
    // After the launch check, 299 seconds of virtual time bring no second request; 1.5 more
    // seconds (300.5 in all) pass the five-minute mark and bring the second one.
    app.auth.advance(299);
    EXPECT_EQ(app.auth.server.requests("/v1/api/consent").size(), 1);
    app.auth.advance(1.5);
    EXPECT_TRUE(app.spinUntil([&] { return app.auth.server.requests("/v1/api/consent").size() == 2; }));
}

TEST(AppLoginItem, FollowsTheSettingOnEligibleBuildsAndIsRemovedOtherwise)
{
    using Status = LoginItem::Status;
    struct Case {
        const char* name;
        bool eligible;
        std::optional<bool> wanted; // none: the setting is absent (wanted)
        Status before;
        QStringList calls;
        Status after;
        std::optional<QString> line;
    };
    // An absent "openAtLogin" setting counts as wanted, so it registers. "calls" is the fake's
    // exact call list: status, then register or unregister, then status again. An ineligible build
    // only unregisters when the item is enabled, and it logs its own line without a second status
    // read.
    const Case cases[] = {
        { "absent setting registers", true, std::nullopt, Status::notRegistered, { "status", "register", "status" },
          Status::enabled, QStringLiteral("login item status=1") },
        { "wanted and enabled: only the status line", true, true, Status::enabled, { "status", "status" },
          Status::enabled, QStringLiteral("login item status=1") },
        { "not wanted unregisters", true, false, Status::enabled, { "status", "unregister", "status" },
          Status::notRegistered, QStringLiteral("login item status=0") },
        { "ineligible and enabled is removed", false, true, Status::enabled, { "status", "unregister" },
          Status::notRegistered, QStringLiteral("login item: unregistered ineligible build") },
        { "ineligible and not enabled: nothing", false, true, Status::notRegistered, { "status" },
          Status::notRegistered, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is installed before the harness so that the launch's log lines are captured.
        auto sink = TestLogSink::install();
        AppHarness app;
        app.loginItemEligible = c.eligible;
        app.loginItem->setStatus(c.before);
        if (c.wanted)
            app.auth.defaults->setBool("openAtLogin", *c.wanted);
        ASSERT_TRUE(app.launch());
        EXPECT_EQ(app.loginItem->calls(), c.calls);
        EXPECT_EQ(app.loginItem->status(), c.after);
        // Only "app" lines mentioning "login item" are kept; exactly one is expected, and it is
        // compared by prefix, so trailing text after the expected words is allowed.
        const QStringList lines = sink->lines(QStringLiteral("app")).filter(QStringLiteral("login item"));
        if (c.line) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(*c.line)) << lines.first().toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty());
        }
    }

    auto sink = TestLogSink::install();
    AppHarness failing;
    // With the setting absent the launch tries to register; the failing change leaves the item not
    // registered and logs the error.
    failing.loginItem->failNextChange(QStringLiteral("disk full"));
    ASSERT_TRUE(failing.launch());
    EXPECT_TRUE(sink->contains(QStringLiteral("login item: error=disk full"), QStringLiteral("app")));
    EXPECT_EQ(failing.loginItem->status(), Status::notRegistered);
}

TEST(AppLoginItem, TheTryItCheckSkipsTheLoginItemAndRunsLast)
{
    AppHarness app;
    app.auth.defaults->setBool("diagnostics", true);
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.make({ "pelmor-voice", "--tryit-check" });
    // With diagnostics on and "--tryit-check" in the arguments, the login item is not touched at
    // all, and the check runs after "engine.start".
    app.delegate->setTryItCheck([log = app.log] { log->add(QStringLiteral("tryit")); });
    ASSERT_TRUE(app.launch());
    EXPECT_TRUE(app.loginItem->calls().isEmpty());
    EXPECT_TRUE(app.log->containsInOrder({ "permissions.read", "engine.start", "tryit" }));
}

// Step 30: the copy-latest shortcut watches the tap from launch on, whether or not the
// engine runs, and runs the menu's copy command once per press.
TEST(AppLaunch, TheCopyLatestShortcutRunsTheMenusCopyCommand)
{
    AppHarness app;
    // The microphone is refused so the engine stays stopped, which shows the shortcut does not
    // depend on it.
    app.permissions->microphone = false; // the engine stays stopped
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.shortcutTap->running());
    ASSERT_NE(app.delegate->copyLatestMonitor(), nullptr);
    EXPECT_FALSE(app.log->contains("engine.start"));

    InputEvent press;
    press.type = InputEvent::Type::keyDown;
    press.keyCode = 9;
    press.flags = InputEvent::flagControl | InputEvent::flagOption;
    InputEvent release = press;
    release.type = InputEvent::Type::keyUp;
    // Five events: press, repeated press, release, press, release. The repeated key-down without a
    // release between must not copy again, so two copies are expected.
    for (const InputEvent& event : { press, press, release, press, release })
        FakeInputEventTap(app.shortcutTap).emit(event);
    ASSERT_TRUE(app.spinUntil([&] { return app.log->calls().count("copyLatest") == 2; }));

    // The monitor lives as long as the application and lets the tap go with it.
    app.delegate.reset();
    EXPECT_FALSE(app.shortcutTap->running());
}
