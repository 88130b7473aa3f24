#pragma once

#include "Pelmor_Voice/App/CallLog.h"
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/AppDelegate.h"
#include "Platform/FontRegistry.h"
#include "Platform/PermissionProbe.h"
#include "Platform/SoftwareUpdater.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/FakeKeyboardLayout.h"
#include "Platform/fake/FakeSettingsLauncher.h"
#include "Platform/fake/FakeLoginItem.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeSingleInstance.h"
#include "Platform/fake/FakeUserIdleTime.h"
#include "Platform/fake/FakeUserNotifier.h"

#include <QList>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// Permissions the test grants, read from the worker the application reads them on.
class RecordingPermissions final : public PermissionProbe {
public:
    explicit RecordingPermissions(std::shared_ptr<CallLog> log)
        : m_log(std::move(log))
    {
    }
    bool microphoneAuthorized() override
    {
        m_log->add(QStringLiteral("permissions.read"));
        return microphone;
    }
    bool accessibilityTrusted() override { return accessibility; }
    bool inputMonitoringAvailable() override { return inputMonitoring; }
    bool systemAudioAvailable() override { return systemAudio; }

    std::atomic<bool> microphone { true };
    std::atomic<bool> systemAudio { true };
    std::atomic<bool> accessibility { true };
    std::atomic<bool> inputMonitoring { true };

private:
    std::shared_ptr<CallLog> m_log;
};

class RecordingFonts final : public FontRegistry {
public:
    explicit RecordingFonts(std::shared_ptr<CallLog> log)
        : m_log(std::move(log))
    {
    }
    QStringList registerFonts(const QStringList&) override
    {
        m_log->add(QStringLiteral("fonts.register"));
        return {};
    }

private:
    std::shared_ptr<CallLog> m_log;
};

// The application over fakes: a recording engine, the account service on the loopback
// backend in virtual time, a single-instance service and login item in memory, and hooks
// that write into the same call log as the engine.
class AppHarness {
public:
    AppHarness();
    ~AppHarness();

    // A session an earlier run left: user "u1" whose consent is given or owed. The backend
    // renews its token and answers the consent check as `consentRequiredOnServer` says.
    void storeSignedInSession(bool consentGiven, bool consentRequiredOnServer);

    // The application with these launch arguments (the program first).
    AppDelegate& make(QStringList arguments = { QStringLiteral("pelmor-voice") });
    // Runs the launch sequence to its end (or to the hand-over); false when it did not end.
    bool launch();
    bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) { return auth.spinUntil(done, timeoutMs); }

    AuthServiceHarness auth;
    QTemporaryDir folder;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<RecordingPermissions> permissions = std::make_shared<RecordingPermissions>(log);
    std::shared_ptr<FakeSingleInstance> instance = std::make_shared<FakeSingleInstance>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    bool loginItemEligible = true;
    std::optional<QUrl> baseURL;
    bool installHooks = true;
    std::optional<QStringList> otherURLSchemes;
    // The software-update component the launch starts; none: updates are off.
    std::shared_ptr<SoftwareUpdater> updater;
    // Programs started detached (a relaunch).
    QStringList detached;
    // Desktop notifications, the user's idle time, pages opened in the browser and the
    // release-notes site What's New opens.
    std::shared_ptr<FakeUserNotifier> notifier = std::make_shared<FakeUserNotifier>();
    std::shared_ptr<FakeUserIdleTime> idleTime = std::make_shared<FakeUserIdleTime>();
    QList<QUrl> openedURLs;
    QString releaseNotesSite = QStringLiteral("https://notes.example/releases");
    // Launch step 18's wake controller; unset: none.
    std::function<std::unique_ptr<WakeController>(DictationEngineProtocol&)> makeWakeController;
    // Launch step 8's meeting service; unset: none.
    std::function<std::unique_ptr<MeetingServiceProviding>()> makeMeetingService;
    // Launch step 8's system calendar source; unset: none.
    std::function<std::unique_ptr<MeetingCalendarProviding>()> makeMeetingCalendar;
    // Launch step 8's Google Calendar source; unset: none.
    std::function<std::unique_ptr<GoogleMeetingCalendarProviding>()> makeGoogleCalendar;

    RecordingEngine* engine = nullptr; // owned by the application
    std::unique_ptr<AppDelegate> delegate;
    QList<int> exits;
    QList<std::optional<QString>> onboardingShown;
    int settingsShown = 0;
    QStringList urls;
    QList<EngineState> refreshedStates;

    // The clipboard tidy's world: its hot-key layer, the clipboard, the application in
    // front, and the selection there (each read logs "selection.read:<target name>").
    std::shared_ptr<FakeGlobalHotKeys> hotKeys = std::make_shared<FakeGlobalHotKeys>();
    // A real hot-key layer in place of `hotKeys` (an X server's), when set before `make`.
    std::shared_ptr<GlobalHotKeys> realHotKeys;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::optional<RunningApplication> frontmost;
    std::optional<QString> selection;
    std::shared_ptr<FakeKeyboardLayout> keyboardLayout = std::make_shared<FakeKeyboardLayout>();
    // Where the desktop's settings open (a permission's, the sound settings).
    std::shared_ptr<FakeSettingsLauncher> settingsLauncher = std::make_shared<FakeSettingsLauncher>();
    // The tap the copy-latest shortcut watches; each copy logs "copyLatest".
    std::shared_ptr<FakeInputEventTap::Record> shortcutTap = std::make_shared<FakeInputEventTap::Record>();

    // The statistics over this harness's settings, backend and virtual clock; each
    // document logs "stats.sent" and goes to the loopback backend. Off until a test
    // switches them on.
    std::unique_ptr<AnonymousStatsSender> statsSender;
    std::unique_ptr<AnonymousStats> stats;
};
