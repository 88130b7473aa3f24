// The hooks that keep meeting recording and dictation apart.
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"

#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/MeetingWiring.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

namespace {

// Wires a MeetingWiring to hooks that journal their names, then installs it into the fake
// coordinator whose hooks the tests call.
class MeetingWiringTest : public ::testing::Test {
protected:
    MeetingWiringTest()
    {
        MeetingWiring::Hooks hooks;
        // note returns a closure that appends the given name, so each hook shows up in the journal
        // in call order.
        const auto note = [this](const char* name) { return [this, name] { journal << QString::fromLatin1(name); }; };
        hooks.startEngine = note("hook.startEngine");
        // Reads permissionsGranted when awaited, so each case can change it first.
        hooks.enginePermissionsGranted = [this]() -> QCoro::Task<bool> { co_return permissionsGranted; };
        hooks.refreshMeetingItem = note("hook.refreshMeetingItem");
        hooks.updateRuntimeActivity = note("hook.updateRuntimeActivity");
        hooks.refreshStatusItem = note("hook.refreshStatusItem");
        hooks.showMeetingSettings = note("hook.showMeetingSettings");
        // Reads settingsOpened at call time.
        hooks.settingsModelExists = [this] { return settingsOpened; };
        hooks.closeSettingsWindow = note("hook.closeSettings");
        hooks.closeOnboardingWindow = note("hook.closeOnboarding");
        hooks.stopWindowModels = note("hook.stopWindowModels");
        hooks.requestNotificationPermission = note("hook.requestNotificationPermission");
        hooks.postMeetingReadyNotification = [this](const QString& path) { journal << "hook.notify:" + path; };
        hooks.startWatchRecordingSync = note("hook.startWatchSync");
        // The HUD sink records each state; email and authorized are read through lambdas on every
        // call, so tests can change them later.
        wiring = std::make_unique<MeetingWiring>(
            MeetingWiring::Collaborators{scheduler, engine, flags, [this](const HUDState& state) { huds.append(state); },
                                         [this] { return email; }, [this] { return authorized; }},
            hooks);
        // Fills meetings.hooks, which every test then drives.
        wiring->install(meetings);
    }

    // Members build in declaration order: scheduler and journal precede engine and meetings, which
    // take them by reference, and wiring comes last so it is destroyed first.
    FakeScheduler scheduler;
    QStringList journal;
    JournalingEngine engine{journal};
    FakeMeetingCoordinator meetings{journal, scheduler};
    ShellSessionFlags flags;
    QList<HUDState> huds;
    bool permissionsGranted = true;
    bool settingsOpened = false;
    bool authorized = false;
    std::optional<QString> email;
    std::unique_ptr<MeetingWiring> wiring;
};

} // namespace

TEST_F(MeetingWiringTest, ACaptureStopsTheEngineAndClosesTheWindows)
{
    // Starting a capture stops the engine before any window closes, then runs the three refreshes
    // and hides the HUD once.
    meetings.hooks.onRecordingChanged(true);
    EXPECT_TRUE(flags.meetingCaptureActive);
    EXPECT_EQ(journal, (QStringList{"engine.stop", "hook.stopWindowModels", "hook.closeSettings", "hook.closeOnboarding",
                                    "hook.refreshMeetingItem", "hook.updateRuntimeActivity", "hook.refreshStatusItem"}));
    EXPECT_EQ(huds, (QList<HUDState>{HUDState::hidden()}));
}

TEST_F(MeetingWiringTest, TheEngineStartsAgainOnlyWithPermissionsAndOutsideTheQuit)
{
    struct Case {
        const char* name;
        bool granted;
        bool ending;
        bool starts;
    };
    for (const Case& c : {Case{"granted", true, false, true}, Case{"microphone missing", false, false, false},
                          Case{"quitting", true, true, false}}) {
        // Each case clears the journal and marks a capture in progress before ending it.
        journal.clear();
        permissionsGranted = c.granted;
        flags.endingSession = c.ending;
        flags.meetingCaptureActive = true;
        meetings.hooks.onRecordingChanged(false);
        // Runs whatever the wiring put on the scheduler, so the journal includes any deferred
        // engine start.
        scheduler.runPending();
        EXPECT_FALSE(flags.meetingCaptureActive) << c.name;
        QStringList expected;
        // The engine restarts only with permissions and outside a quit; the refreshes run in every
        // case.
        if (c.starts)
            expected << "hook.startEngine";
        expected << "hook.refreshMeetingItem" << "hook.updateRuntimeActivity" << "hook.refreshStatusItem";
        EXPECT_EQ(journal, expected) << c.name;
    }
}

TEST_F(MeetingWiringTest, NoRecordingStartsDuringATurnOrASignOut)
{
    struct Case {
        EngineState state;
        bool ending;
        bool allowed;
    };
    // Refused while dictation is preparing, listening or processing, allowed in the other states,
    // and refused whenever the session is ending.
    const QList<Case> cases{
        {EngineState::preparing(DictationMode::bilingual), false, false},
        {EngineState::listening(DictationMode::bilingual), false, false},
        {EngineState::processing(DictationMode::english), false, false},
        {EngineState::idle(), false, true},
        {EngineState::held("x"), false, true},
        {EngineState::pasted("x"), false, true},
        {EngineState::failed(EngineError::noSpeech()), false, true},
        {EngineState::idle(), true, false},
    };
    for (const Case& c : cases) {
        engine.currentState = c.state;
        flags.endingSession = c.ending;
        EXPECT_EQ(meetings.hooks.canStartRecording(), c.allowed) << c.state.name().toStdString() << c.ending;
    }
    // After the wiring is destroyed the installed hooks still answer, with false and no login
    // hint.
    wiring.reset();
    EXPECT_FALSE(meetings.hooks.canStartRecording()) << "gone: the stated default";
    EXPECT_FALSE(meetings.hooks.googleAccessAllowed());
    EXPECT_EQ(meetings.hooks.googleLoginHint(), std::nullopt);
}

TEST_F(MeetingWiringTest, SavesNotificationsSettingsAndCalendarHooks)
{
    // Two saves lead to one permission request.
    meetings.hooks.onRecordingSaved();
    meetings.hooks.onRecordingSaved();
    meetings.hooks.onTranscriptReady("/m/Transcript.json");
    // Before settings exist this sync journals nothing; after settingsOpened the next one starts
    // the watch sync.
    meetings.hooks.onCalendarSynchronized();
    settingsOpened = true;
    meetings.hooks.onCalendarSynchronized();
    meetings.hooks.onShowSettings();
    // A manual presentation journals closeSettings.
    meetings.hooks.onManualPresentation();
    EXPECT_EQ(journal, (QStringList{"hook.requestNotificationPermission", "hook.notify:/m/Transcript.json",
                                    "hook.startWatchSync", "hook.showMeetingSettings", "hook.closeSettings"}))
        << "one permission request; the watch sync only once settings were opened";

    // The login hint and access check read email and authorized when called.
    email = QStringLiteral("mina@example.com");
    authorized = true;
    EXPECT_EQ(meetings.hooks.googleLoginHint(), QStringLiteral("mina@example.com"));
    EXPECT_TRUE(meetings.hooks.googleAccessAllowed());

    journal.clear();
    // A change in transcription runs only the three refreshes.
    meetings.hooks.onTranscriptionChanged();
    EXPECT_EQ(journal, (QStringList{"hook.refreshMeetingItem", "hook.updateRuntimeActivity", "hook.refreshStatusItem"}));
}
