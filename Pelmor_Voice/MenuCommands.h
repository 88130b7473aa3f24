#pragma once

#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/StatusMenuEntry.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AuthService;
class Defaults;
class DictationEngineCommands;
class DictationEngineProtocol;
class MeetingCoordinating;
class Pasteboard;
class RecentTranscripts;
class Scheduler;
struct ShellSessionFlags;

// The commands of the status menu and its recent submenu: dictation and mode, copying
// transcripts and saved dictations, meetings, sign-out and quit. Each runs on the main
// thread and either acts at once or starts one task there; none of them waits.
//
// Windows and services that live elsewhere are reached through hooks. A command whose hook
// is missing is not available, and the menu leaves its item out.
class MenuCommands final : public QObject {
    Q_OBJECT

public:
    static QString wakeEnabledKey() { return QStringLiteral("wakeEnabled"); }

    struct Collaborators {
        Scheduler& scheduler;
        DictationEngineProtocol& engine;
        DictationEngineCommands& engineCommands;
        RecentTranscripts& recentTranscripts;
        Pasteboard& pasteboard;
        Defaults& defaults;
        ShellSessionFlags& flags;
        // The account service, made on first use.
        std::function<AuthService&()> auth;
        // The meeting coordinator, made on first use; null when this build has none.
        std::function<MeetingCoordinating*()> meetings;
        std::function<void(const HUDState&)> showHUD;
    };

    // The application's own operations. Unset ones are absent from this build.
    struct Hooks {
        std::function<void()> rebuildMenu;
        // Refreshes the status item with the engine's state at that moment.
        std::function<void()> refreshStatusItem;
        std::function<void()> applyEngineSettings;
        std::function<void()> startEngine;
        // Microphone and Accessibility are granted (read off the main thread).
        std::function<QCoro::Task<bool>()> enginePermissionsGranted;
        std::function<void()> prepareLocalModelsIfNeeded;
        // The discard confirmation (true: go ahead) and the alert after a refusal.
        std::function<bool()> confirmDiscardRecoveries;
        std::function<void()> showDiscardFailed;
        // Tidies the frontmost application's selection or clipboard (signed in only).
        std::function<void()> runClipboardTidy;
        // Settings at a pane ("account", "general", "words", ...); empty: the pane shown last.
        std::function<void(const QString& pane)> openSettings;
        // The onboarding window at a named step ("voice").
        std::function<void(const QString& step)> openOnboarding;
        // The "My words" window (one per application), brought to the front.
        std::function<void()> openWords;
        // The bug report window: a visible one brought to the front, else a new form.
        std::function<void()> reportBug;
        // Sign-out: stop the onboarding and settings models; close the settings and words
        // windows; after the local sign-out, reset diagnostics and close the feedback window;
        // back to the sign-in step of onboarding.
        std::function<void()> stopWindowModels;
        std::function<void()> closeSessionWindows;
        std::function<void()> resetDiagnostics;
        std::function<void()> closeFeedbackWindow;
        std::function<void()> restartOnboardingAtSignIn;
        // The Setup item: the onboarding window at the step it chooses.
        std::function<void()> openSetup;
        // Sets the wake item's check mark.
        std::function<void(bool)> setWakeChecked;
        std::function<void()> quit;
        // A check for updates the user started, while an updater runs.
        std::function<void()> checkForUpdates;
        std::function<bool()> updaterExists;
        // The release notes of the version this launch was updated to.
        std::function<void()> openWhatsNew;
    };

    MenuCommands(Collaborators collaborators, Hooks hooks, QObject* parent = nullptr);
    ~MenuCommands() override;

    // Whether this build can carry out `command`.
    bool isAvailable(MenuCommand command) const;
    // Runs `command` with its record id when it takes one.
    void run(MenuCommand command, const QString& argument = {});

    void pasteLast();
    void toggleDictationMode();
    void downloadLocalModel();
    void copyLatestTranscript();
    void copyTranscript(const QString& id);
    void clearRecentTranscripts();
    void retrySavedDictation(const QString& id);
    void copyRecoveryText(const QString& id);
    void discardRecoveryAudio();
    void tidyClipboard();
    void toggleMeeting();
    void openMeetingSettings();
    void openMeetingTranscripts();
    void toggleWake();
    void signOut();
    void openSettings();
    void openAccountSettings();
    // Signed in and not a guest: the onboarding's voice step; otherwise the settings.
    void refreshVoice();
    void openWords();
    void quit();

    // The last task a command started (a retry, a meeting stop, the sign-out); for tests.
    const std::optional<TaskHandle<void>>& lastTask() const { return m_lastTask; }

private:
    bool isSignedIn() const;
    void copyText(const QString& text);
    void finishSignOut();
    static void call(const std::function<void()>& hook);

    Collaborators m_c;
    Hooks m_hooks;
    std::optional<TaskHandle<void>> m_lastTask;
};
