/*
 * Connects the meeting coordinator to the rest of the application through hooks that forward to
 * optional application callbacks. Each hook holds a QPointer to this object and does nothing, or
 * answers false or no address, once the object is gone. Starting a capture stops the dictation
 * engine and closes the windows. Ending a capture restarts the engine only after an asynchronous
 * permission read, and only if no new capture or sign-out began meanwhile. Each capture change
 * ends by refreshing the meeting item, the runtime activity and the status item, in that order.
 */
#include "Pelmor_Voice/MeetingWiring.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Pelmor_Voice/StatusMenuComposition.h"
#include "Platform/TaskHandle.h"

#include <QPointer>

namespace {

// Unset callbacks are skipped, so any Hooks member may be left empty.
void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

} // namespace

MeetingWiring::MeetingWiring(Collaborators collaborators, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
    , m_hooks(std::move(hooks))
{
}

void MeetingWiring::install(MeetingCoordinating& meetings)
{
    QPointer<MeetingWiring> self(this);
    MeetingCoordinating::Hooks hooks;
    hooks.onShowSettings = [self] {
        if (self)
            call(self->m_hooks.showMeetingSettings);
    };
    hooks.onManualPresentation = [self] {
        if (self)
            call(self->m_hooks.closeSettingsWindow);
    };
    hooks.onRecordingSaved = [self] {
        if (self)
            self->recordingSaved();
    };
    hooks.onTranscriptReady = [self](const QString& path) {
        if (self && self->m_hooks.postMeetingReadyNotification)
            self->m_hooks.postMeetingReadyNotification(path);
    };
    hooks.googleLoginHint = [self]() -> std::optional<QString> {
        // Once the wiring is gone, no login hint is offered.
        return self ? self->m_c.signedInEmail() : std::nullopt;
    };
    hooks.onCalendarSynchronized = [self] {
        // The only place the watch-recording sync starts, and only once settings were opened.
        if (self && self->m_hooks.settingsModelExists && self->m_hooks.settingsModelExists())
            call(self->m_hooks.startWatchRecordingSync);
    };
    // Both hooks answer false after the wiring is destroyed, so neither Google access nor a new
    // recording is allowed.
    hooks.googleAccessAllowed = [self] { return self && self->m_c.isAuthorized(); };
    hooks.canStartRecording = [self] { return self && self->canStartRecording(); };
    hooks.onRecordingChanged = [self](bool started) {
        if (self)
            self->recordingChanged(started);
    };
    hooks.onTranscriptionChanged = [self] {
        if (!self)
            return;
        call(self->m_hooks.refreshMeetingItem);
        call(self->m_hooks.updateRuntimeActivity);
        call(self->m_hooks.refreshStatusItem);
    };
    meetings.setHooks(std::move(hooks));
}

bool MeetingWiring::canStartRecording() const
{
    // Sign-out or quitting blocks a recording before the engine state is even read; after that,
    // any dictation turn in progress blocks it.
    if (m_c.flags.endingSession)
        return false;
    return !StatusMenuComposition::isTurnInProgress(m_c.engine.state());
}

void MeetingWiring::recordingSaved()
{
    // One permission request per process; later saves find it made.
    if (m_notificationPermissionRequested || !m_hooks.requestNotificationPermission)
        return;
    // The flag is set before the call, so a save that arrives while the request runs does not ask
    // a second time.
    m_notificationPermissionRequested = true;
    m_hooks.requestNotificationPermission();
}

void MeetingWiring::recordingChanged(bool captureStarted)
{
    // The flag is written first, so the permission task below can see whether a newer capture
    // started during its await.
    m_c.flags.meetingCaptureActive = captureStarted;
    if (captureStarted) {
        // The engine stops before the windows close and the HUD hides, so dictation cannot take
        // the audio alongside the meeting.
        m_c.engine.stop();
        call(m_hooks.stopWindowModels);
        call(m_hooks.closeSettingsWindow);
        call(m_hooks.closeOnboardingWindow);
        m_c.showHUD(HUDState::hidden());
        refreshAfterChange();
        return;
    }
    // During sign-out or quitting, or when the build has no permission reader, only the refresh
    // runs and the engine stays stopped.
    if (m_c.flags.endingSession || !m_hooks.enginePermissionsGranted) {
        refreshAfterChange();
        return;
    }
    // The permissions are read off the main thread; the engine restarts only if nothing
    // started a new capture or a sign-out meanwhile.
    QPointer<MeetingWiring> self(this);
    TaskHandle<void>::spawn(m_c.scheduler, [self](CancellationToken) -> QCoro::Task<void> {
        // A copy, so the reader outlives this object while it is awaited.
        const std::function<QCoro::Task<bool>()> read = self->m_hooks.enginePermissionsGranted;
        // The object may be destroyed during the await, so self is checked again before anything
        // is touched.
        const bool granted = co_await read();
        if (!self)
            co_return;
        // Example: a capture ends and the read returns true, but another capture began meanwhile.
        // The flag is then true, so the engine stays stopped, while the refresh still runs.
        if (granted && !self->m_c.flags.meetingCaptureActive && !self->m_c.flags.endingSession)
            call(self->m_hooks.startEngine);
        self->refreshAfterChange();
    });
}

void MeetingWiring::refreshAfterChange()
{
    // These are the same three refreshes, in the same order, as the transcription-changed hook.
    call(m_hooks.refreshMeetingItem);
    call(m_hooks.updateRuntimeActivity);
    call(m_hooks.refreshStatusItem);
}
