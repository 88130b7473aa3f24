#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DictationEngineProtocol;
class Scheduler;
class MeetingCoordinating;
struct HUDState;
struct ShellSessionFlags;

// The hooks that keep meeting recording and dictation apart: the engine stops while a
// meeting captures audio and starts again afterwards, a recording may not start during a
// dictation turn, sign-out or quitting, and the meeting events reach the settings window,
// the notifications and the status item. Installed once at launch on the coordinator.
class MeetingWiring final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        Scheduler& scheduler;
        DictationEngineProtocol& engine;
        ShellSessionFlags& flags;
        std::function<void(const HUDState&)> showHUD;
        // The signed-in user's address, and whether the backend may be used for them.
        std::function<std::optional<QString>()> signedInEmail;
        std::function<bool()> isAuthorized;
    };

    // The application's operations; unset ones are absent from this build.
    struct Hooks {
        std::function<void()> startEngine;
        // The engine's permissions are granted (read off the main thread).
        std::function<QCoro::Task<bool>()> enginePermissionsGranted;
        std::function<void()> refreshMeetingItem;
        std::function<void()> updateRuntimeActivity;
        std::function<void()> refreshStatusItem;
        // The settings window at the meetings pane; whether the settings model exists;
        // closing the settings and onboarding windows; stopping their models.
        std::function<void()> showMeetingSettings;
        std::function<bool()> settingsModelExists;
        std::function<void()> closeSettingsWindow;
        std::function<void()> closeOnboardingWindow;
        std::function<void()> stopWindowModels;
        // The update reminder's notification permission request, its meeting-ready
        // notification and the watch-recording sync.
        std::function<void()> requestNotificationPermission;
        std::function<void(const QString& transcriptPath)> postMeetingReadyNotification;
        std::function<void()> startWatchRecordingSync;
    };

    MeetingWiring(Collaborators collaborators, Hooks hooks, QObject* parent = nullptr);

    // Sets every hook on `meetings`; each holds this object weakly.
    void install(MeetingCoordinating& meetings);

    // The hooks' bodies, callable on their own.
    bool canStartRecording() const;
    void recordingChanged(bool captureStarted);
    void recordingSaved();

    bool notificationPermissionRequested() const { return m_notificationPermissionRequested; }

private:
    void refreshAfterChange();

    Collaborators m_c;
    Hooks m_hooks;
    bool m_notificationPermissionRequested = false;
};
