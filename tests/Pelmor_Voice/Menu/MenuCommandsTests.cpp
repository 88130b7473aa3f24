// The status menu's commands: copying, saved dictations, the mode switch, meetings and the
// sign-out sequence, against a journaling engine and meeting coordinator.
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MenuCommands.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/fake/FakePasteboard.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// Only the id and text vary; mode, time and outcome are fixed, so the two records from
// addTranscripts differ only in the order they are recorded.
DeliveryRecord delivery(const QString& id, const QString& text)
{
    return DeliveryRecord(id, text, DictationMode::bilingual, std::nullopt, std::nullopt,
                          QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC), DeliveryOutcome::pasted);
}

// The engine, engine commands, meeting coordinator and every hook write to the one `journal`, so a
// single list shows how their calls interleave.
class MenuCommandsTest : public ::testing::Test {
protected:
    MenuCommandsTest()
    {
        // The harness must be started before make(), which reads h.defaults, h.scheduler and
        // h.service().
        h.start();
    }

    // Builds the commands; `withMeetings` false stands for a build without the coordinator.
    MenuCommands& make(bool withMeetings = true)
    {
        MenuCommands::Hooks hooks;
        // Builds a hook that appends `name`. The pointer is kept, so it must be a string literal
        // or other storage that outlives the hook.
        const auto note = [this](const char* name) { return [this, name] { journal << QString::fromLatin1(name); }; };
        hooks.rebuildMenu = note("hook.rebuildMenu");
        hooks.refreshStatusItem = note("hook.refreshStatusItem");
        hooks.applyEngineSettings = note("hook.applyEngineSettings");
        hooks.startEngine = note("hook.startEngine");
        // The flag is read when the coroutine runs, not when the hook is built. In the sign-out
        // test it picks between starting the engine and restarting onboarding.
        hooks.enginePermissionsGranted = [this]() -> QCoro::Task<bool> { co_return permissionsGranted; };
        hooks.prepareLocalModelsIfNeeded = note("hook.prepareLocalModels");
        // The prompt is logged even when it is refused, so a cancelled discard still leaves
        // "alert.confirm".
        hooks.confirmDiscardRecoveries = [this] {
            journal << "alert.confirm";
            return confirmDiscard;
        };
        hooks.showDiscardFailed = note("alert.discardFailed");
        hooks.openSettings = [this](const QString& pane) { journal << "hook.openSettings:" + pane; };
        hooks.stopWindowModels = note("hook.stopWindowModels");
        hooks.closeSessionWindows = note("hook.closeSessionWindows");
        hooks.resetDiagnostics = note("hook.resetDiagnostics");
        hooks.closeFeedbackWindow = note("hook.closeFeedbackWindow");
        hooks.restartOnboardingAtSignIn = note("hook.onboardingAtSignIn");
        hooks.setWakeChecked = [this](bool on) { journal << QStringLiteral("hook.wakeChecked=%1").arg(on ? "true" : "false"); };
        hooks.quit = note("hook.quit");
        // The optional hooks are set only when their flag is on. Left empty, the matching command
        // is expected to report itself unavailable.
        if (withWordsWindow)
            hooks.openWords = note("hook.openWords");
        if (withBugReport)
            hooks.reportBug = note("hook.reportBug");
        if (withOnboarding)
            hooks.openOnboarding = [this](const QString& step) { journal << "hook.openOnboarding:" + step; };
        // Each call replaces the previous MenuCommands, so a reference returned by an earlier
        // make() no longer refers to a live object. The auth service and the coordinator are
        // reached through lambdas, so each use sees the current session, and with `withMeetings`
        // false the coordinator is null.
        commands = std::make_unique<MenuCommands>(
            MenuCommands::Collaborators{
                h.scheduler, engine, engineCommands, recent, pasteboard, *h.defaults, flags,
                [this]() -> AuthService& { return h.service(); },
                [this, withMeetings]() -> MeetingCoordinating* { return withMeetings ? &meetings : nullptr; },
                [this](const HUDState& state) { huds.append(state); }},
            hooks);
        return *commands;
    }

    void signIn(bool guest = false)
    {
        // The last profile field is the guest flag; the full-account cases pass false.
        h.service().setPreviewSession(UserProfile{"u1", "mina@example.com", {}, {}, guest});
    }

    void addTranscripts()
    {
        // Each record is awaited before the next, so "newest" is always the last one recorded, and
        // the copy test expects that one as the latest.
        QCoro::waitFor(recent.record(delivery("older", "older text")));
        QCoro::waitFor(recent.record(delivery("newest", "newest text")));
    }

    AuthServiceHarness h;
    QStringList journal;
    JournalingEngine engine{journal};
    FakeEngineCommands engineCommands{journal};
    FakeMeetingCoordinator meetings{journal, h.scheduler};
    RecentTranscripts recent{std::nullopt};
    FakePasteboard pasteboard;
    ShellSessionFlags flags;
    QList<HUDState> huds;
    bool permissionsGranted = true;
    bool confirmDiscard = true;
    bool withWordsWindow = false;
    bool withBugReport = false;
    bool withOnboarding = false;
    // Declared after the collaborators it refers to, so it is destroyed before them.
    std::unique_ptr<MenuCommands> commands;
    ShellTestSupport::LanguageScope language;
};

} // namespace

TEST_F(MenuCommandsTest, CopyCommandsPutTheTextOnTheClipboardAndShowCopied)
{
    MenuCommands& c = make();
    // With no transcripts, the copy writes nothing to the clipboard and shows no HUD.
    c.run(MenuCommand::copyLatestTranscript);
    EXPECT_TRUE(huds.isEmpty()) << "nothing to copy, nothing shown";
    EXPECT_TRUE(pasteboard.writes().isEmpty());

    addTranscripts();
    c.run(MenuCommand::copyLatestTranscript);
    EXPECT_EQ(pasteboard.text(), QStringLiteral("newest text"));
    // The clipboard is cleared before the text is written.
    EXPECT_EQ(pasteboard.writes(), (QStringList{"clear", "text"}));
    c.run(MenuCommand::copyTranscript, "older");
    EXPECT_EQ(pasteboard.text(), QStringLiteral("older text"));
    // An unknown id and an empty id are both expected to be ignored silently. That is why only the
    // two successful copies produced a "copied" HUD.
    c.run(MenuCommand::copyTranscript, "gone");
    c.run(MenuCommand::copyTranscript, {});
    EXPECT_EQ(huds, (QList<HUDState>{HUDState::copied(), HUDState::copied()}));

    DictationRecoveryRecord saved;
    saved.id = "r1";
    saved.rawText = "raw";
    saved.audioBytes = 100;
    // Same raw text as `saved`, plus a final text, to check that the final text is preferred when
    // it exists.
    DictationRecoveryRecord finished = saved;
    finished.id = "r2";
    finished.finalText = "final";
    engineCommands.recoveries = {saved, finished};
    flags.meetingCaptureActive = true; // copying is not blocked by a meeting
    c.run(MenuCommand::copyRecoveryText, "r1");
    EXPECT_EQ(pasteboard.text(), QStringLiteral("raw"));
    c.run(MenuCommand::copyRecoveryText, "r2");
    EXPECT_EQ(pasteboard.text(), QStringLiteral("final"));
    // Four HUDs: two from transcripts and two from recoveries.
    EXPECT_EQ(huds.size(), 4);
}

TEST_F(MenuCommandsTest, RetryAndDiscardWaitForMeetingsAndSignOut)
{
    MenuCommands& c = make();
    // Two blocking states, each tried alone: a meeting capturing, and a session ending.
    for (const auto& [capture, ending] : {std::pair{true, false}, std::pair{false, true}}) {
        flags.meetingCaptureActive = capture;
        flags.endingSession = ending;
        c.run(MenuCommand::retrySavedDictation, "r1");
        c.run(MenuCommand::discardRecoveryAudio);
    }
    // Runs deferred work, so a retry or a prompt that was only postponed would show in the
    // journal.
    h.scheduler.runPending();
    // Neither command may even ask for confirmation while blocked.
    EXPECT_TRUE(journal.isEmpty()) << journal.join(", ").toStdString();

    flags = {};
    // An empty id is ignored. The retry of "r1" goes through even though
    // `engineCommands.recoveries` is empty.
    c.run(MenuCommand::retrySavedDictation, {});
    c.run(MenuCommand::retrySavedDictation, "r1");
    h.scheduler.runPending();
    EXPECT_EQ(journal, (QStringList{"engine.retry:r1"}));
}

TEST_F(MenuCommandsTest, DiscardingAsksFirstAndReportsARefusal)
{
    MenuCommands& c = make();
    confirmDiscard = false;
    c.run(MenuCommand::discardRecoveryAudio);
    EXPECT_EQ(journal, (QStringList{"alert.confirm"})) << "cancel keeps them";

    journal.clear();
    confirmDiscard = true;
    // The fake throws from clearRecoveries. The test expects run to turn that into the "discard
    // failed" alert instead of letting the exception escape.
    engineCommands.refuseClear = true;
    c.run(MenuCommand::discardRecoveryAudio);
    EXPECT_EQ(journal, (QStringList{"alert.confirm", "alert.discardFailed"}));

    journal.clear();
    engineCommands.refuseClear = false;
    c.run(MenuCommand::discardRecoveryAudio);
    EXPECT_EQ(journal, (QStringList{"alert.confirm", "engine.clearRecoveries"}));
}

TEST_F(MenuCommandsTest, TheModeSwitchNeedsAUserAndPreparesModelsOnlyForLocal)
{
    MenuCommands& c = make();
    c.run(MenuCommand::toggleDictationMode);
    // Signed out, the switch opens the account pane and writes no setting.
    EXPECT_EQ(journal, (QStringList{"hook.openSettings:account"}));
    EXPECT_FALSE(h.defaults->contains(StoredEngineSettings::localDictationKey()));

    signIn();
    journal.clear();
    c.run(MenuCommand::toggleDictationMode);
    // The first switch turns local dictation on, since it starts off, and only this direction
    // prepares local models.
    EXPECT_EQ(journal, (QStringList{"engine.local=true", "hook.prepareLocalModels", "hook.rebuildMenu",
                                    "hook.refreshStatusItem"}));
    EXPECT_TRUE(h.defaults->boolValue(StoredEngineSettings::localDictationKey()));

    journal.clear();
    c.run(MenuCommand::toggleDictationMode);
    EXPECT_EQ(journal, (QStringList{"engine.local=false", "hook.rebuildMenu", "hook.refreshStatusItem"}));
    // The default of true proves the key was stored as false rather than left unwritten.
    EXPECT_FALSE(h.defaults->boolValue(StoredEngineSettings::localDictationKey(), true));
}

TEST_F(MenuCommandsTest, PasteClearWakeAndTidy)
{
    MenuCommands& c = make();
    addTranscripts();
    // Expected to reach FakeEngineCommands ("engine.pasteLast") rather than the engine's own
    // pasteLastResult.
    c.run(MenuCommand::pasteLast);
    c.run(MenuCommand::clearRecentTranscripts);
    EXPECT_TRUE(recent.items().isEmpty());
    c.run(MenuCommand::toggleWake);
    // The first toggle on a never-written key gives true, and the second gives false.
    EXPECT_TRUE(h.defaults->boolValue(MenuCommands::wakeEnabledKey())) << "never written turns it on";
    c.run(MenuCommand::toggleWake);
    EXPECT_EQ(journal, (QStringList{"engine.pasteLast", "engine.clearContext", "hook.wakeChecked=true",
                                    "hook.wakeChecked=false"}));

    EXPECT_FALSE(c.isAvailable(MenuCommand::tidyClipboard)) << "no clipboard tidy in this build";
    // Called directly, even though isAvailable reports it unavailable.
    c.tidyClipboard();
    ASSERT_EQ(huds.size(), 1);
    ASSERT_NE(huds[0].as<HUDState::Error>(), nullptr) << "signed out: an error, no text read";
    EXPECT_EQ(huds[0].as<HUDState::Error>()->action, HUDAction::openAccount) << "its button signs in";
}

TEST_F(MenuCommandsTest, SettingsOpensTheLastPaneAndRefreshVoiceGoesToOnboardingOnlyForAFullAccount)
{
    withOnboarding = true;
    MenuCommands& c = make();
    ASSERT_TRUE(c.isAvailable(MenuCommand::openSettings));
    ASSERT_TRUE(c.isAvailable(MenuCommand::refreshVoice));
    c.run(MenuCommand::openSettings);
    c.run(MenuCommand::openAccountSettings);
    // A plain Settings opens with an empty pane name, which the journal shows as nothing after the
    // colon.
    EXPECT_EQ(journal, (QStringList{"hook.openSettings:", "hook.openSettings:account"}));

    struct Case {
        const char* name;
        std::optional<bool> guest; // none: signed out
        QString expected;
    };
    const QList<Case> cases = {
        {"signed out", std::nullopt, "hook.openSettings:"},
        {"guest", true, "hook.openSettings:"},
        {"full account", false, "hook.openOnboarding:voice"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A present guest value signs in with it; an empty one clears the session to test the
        // signed-out row.
        if (row.guest)
            signIn(*row.guest);
        else
            h.service().setPreviewSession(std::nullopt);
        journal.clear();
        c.run(MenuCommand::refreshVoice);
        // Signed out or guest, refreshVoice falls back to the settings with the empty pane name;
        // only a full account reaches the voice step of onboarding.
        EXPECT_EQ(journal, QStringList{row.expected});
    }
    // A profile without the guest value is a full account.
    h.service().setPreviewSession(UserProfile{"u2", "jo@example.com", {}, {}, std::nullopt});
    journal.clear();
    c.run(MenuCommand::refreshVoice);
    EXPECT_EQ(journal, QStringList{"hook.openOnboarding:voice"});
}

TEST_F(MenuCommandsTest, MeetingCommandsFollowTheCoordinator)
{
    MenuCommands& c = make();
    c.run(MenuCommand::toggleMeeting);
    flags.meetingCaptureActive = true;
    // With a capture active, the same toggle stops the recording. The stop is a coroutine, so the
    // panel is dismissed only after runPending.
    c.run(MenuCommand::toggleMeeting);
    h.scheduler.runPending();
    c.run(MenuCommand::openMeetingSettings);
    meetings.busy = true;
    // When the coordinator is busy, meeting settings show the panel instead of the settings pane.
    c.run(MenuCommand::openMeetingSettings);
    c.run(MenuCommand::openMeetingTranscripts);
    EXPECT_EQ(journal, (QStringList{"meetings.showPanel", "meetings.stopRecording", "meetings.dismissPanel",
                                    "hook.openSettings:meetings", "meetings.showPanel",
                                    "meetings.openTranscriptsFolder"}));

    // Replaces the commands, so `c` must not be used after this.
    MenuCommands& without = make(false);
    for (const MenuCommand command :
         {MenuCommand::toggleMeeting, MenuCommand::openMeetingSettings, MenuCommand::openMeetingTranscripts})
        EXPECT_FALSE(without.isAvailable(command));
    // Their hooks are unset in this fixture: withWordsWindow, withBugReport and withOnboarding are
    // false, and openSetup and checkUpdates hooks are never set.
    for (const MenuCommand command : {MenuCommand::openWords, MenuCommand::reportBug, MenuCommand::openSetup,
                                      MenuCommand::checkUpdates, MenuCommand::refreshVoice})
        EXPECT_FALSE(without.isAvailable(command)) << "its window is not in this build";
}

TEST_F(MenuCommandsTest, MyWordsOpensTheWordsWindowForAUserAndTheSettingsPaneOtherwise)
{
    withWordsWindow = true;
    MenuCommands& c = make();
    ASSERT_TRUE(c.isAvailable(MenuCommand::openWords));
    c.run(MenuCommand::openWords);
    // Signed out, My Words opens the words pane of the settings; any signed-in user, even a guest,
    // gets the words window.
    EXPECT_EQ(journal, (QStringList{"hook.openSettings:words"})) << "nobody signed in";
    signIn(true);
    journal.clear();
    c.run(MenuCommand::openWords);
    EXPECT_EQ(journal, (QStringList{"hook.openWords"}));
}

TEST_F(MenuCommandsTest, FeedbackOpensTheBugReportWindowSignedInOrNot)
{
    withBugReport = true;
    MenuCommands& c = make();
    ASSERT_TRUE(c.isAvailable(MenuCommand::reportBug));
    c.run(MenuCommand::reportBug);
    signIn();
    c.run(MenuCommand::reportBug);
    EXPECT_EQ(journal, (QStringList{"hook.reportBug", "hook.reportBug"}));
}

TEST_F(MenuCommandsTest, SignOutRunsItsStepsInOrder)
{
    // Marks onboarding as completed before both runs.
    h.defaults->setBool(StoredEngineSettings::onboardingCompletedKey(), true);
    for (const bool readyToDictate : {true, false}) {
        permissionsGranted = readyToDictate;
        // A fresh MenuCommands is made for each run, but the harness, flags and journal carry
        // over, so each run signs in again and clears the journal.
        MenuCommands& c = make();
        signIn();
        addTranscripts();
        journal.clear();
        // Set so the sign-out has a meeting to suspend; the flag must be false again at the end.
        flags.meetingCaptureActive = true;

        c.run(MenuCommand::signOut);
        // The flag is raised and the recent transcripts are cleared inside run itself, before any
        // scheduled work.
        EXPECT_TRUE(flags.endingSession);
        EXPECT_TRUE(recent.items().isEmpty());
        c.run(MenuCommand::retrySavedDictation, "r1"); // ignored while signing out
        h.scheduler.runPending();
        // Still signed in, because suspend waits one second of scheduler time and runPending does
        // not move the clock.
        EXPECT_TRUE(h.service().isSignedIn()) << "the meeting is suspended first";
        h.scheduler.advance(1.0);
        // Advancing by suspendSeconds lets the suspend finish; the rest of the sequence then runs
        // until the command's last task ends.
        ASSERT_TRUE(h.spinUntil([&] { return c.lastTask() && c.lastTask()->isFinished(); }));

        // Whether permissions are granted decides whether the engine restarts or onboarding
        // reopens at sign-in.
        const QString start = readyToDictate ? "hook.startEngine" : "hook.onboardingAtSignIn";
        EXPECT_EQ(journal, (QStringList{"engine.stop", "engine.clearContext", "hook.stopWindowModels",
                                        "hook.closeSessionWindows", "meetings.suspend.begin", "meetings.suspend.end",
                                        "meetings.disconnectGoogle", "hook.resetDiagnostics",
                                        "hook.closeFeedbackWindow", "hook.rebuildMenu", "hook.applyEngineSettings",
                                        start, "hook.refreshStatusItem"}))
            << journal.join(", ").toStdString();
        EXPECT_FALSE(flags.endingSession);
        EXPECT_FALSE(flags.meetingCaptureActive);
        EXPECT_FALSE(h.service().isSignedIn());
    }
}
