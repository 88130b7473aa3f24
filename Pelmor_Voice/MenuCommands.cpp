/*
 * Carries out the status menu's commands. isAvailable decides each command's availability from
 * which hooks are set and, for meeting commands, whether a meeting coordinator exists; run checks
 * it before dispatching to a handler. Handlers share the Defaults store (local dictation, wake),
 * the ShellSessionFlags (dictation blocking, meeting capture, endingSession) and the recent
 * transcripts. Work that must await runs as a task on the scheduler, and its handle replaces
 * m_lastTask. Sign-out runs in stages: signOut tears down at once and spawns a task that suspends
 * meetings and signs out, its callback runs finishSignOut, and that starts a second task which
 * either starts the engine or restarts onboarding.
 */
#include "Pelmor_Voice/MenuCommands.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/Pasteboard.h"

#include <QPointer>

namespace {

// A function-local static, so the logger is created on first use.
Logger& log()
{
    static Logger logger("menu");
    return logger;
}

} // namespace

MenuCommands::MenuCommands(Collaborators collaborators, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
    , m_hooks(std::move(hooks))
{
}

MenuCommands::~MenuCommands() = default;

// Unset hooks make every call() a no-op, so callers don't need to check them.
void MenuCommands::call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

bool MenuCommands::isSignedIn() const
{
    return m_c.auth().isSignedIn();
}

bool MenuCommands::isAvailable(MenuCommand command) const
{
    // An unset factory and a factory that returns null both count as no meetings. Calling it may
    // create the coordinator.
    const bool haveMeetings = m_c.meetings && m_c.meetings() != nullptr;
    switch (command) {
    case MenuCommand::pasteLast:
    case MenuCommand::copyLatestTranscript:
    case MenuCommand::copyTranscript:
    case MenuCommand::clearRecentTranscripts:
    case MenuCommand::retrySavedDictation:
    case MenuCommand::copyRecoveryText:
    case MenuCommand::signOut:
        // These rely only on collaborators, which are always present.
        return true;
    case MenuCommand::discardRecoveryAudio:
        return bool(m_hooks.confirmDiscardRecoveries);
    case MenuCommand::toggleDictationMode:
        // Signed out it opens the account settings instead.
        return bool(m_hooks.openSettings) || isSignedIn();
    case MenuCommand::downloadLocalModel:
        // Runs the setup even while there is no settings window to open.
        return bool(m_hooks.prepareLocalModelsIfNeeded);
    case MenuCommand::tidyClipboard:
        return bool(m_hooks.runClipboardTidy);
    case MenuCommand::toggleMeeting:
    case MenuCommand::openMeetingTranscripts:
        return haveMeetings;
    case MenuCommand::openMeetingSettings:
        return haveMeetings && bool(m_hooks.openSettings);
    case MenuCommand::toggleWake:
        return bool(m_hooks.setWakeChecked);
    case MenuCommand::openAccountSettings:
        return bool(m_hooks.openSettings);
    case MenuCommand::openWords:
        return bool(m_hooks.openWords);
    case MenuCommand::reportBug:
        return bool(m_hooks.reportBug);
    case MenuCommand::quit:
        return bool(m_hooks.quit);
    case MenuCommand::checkUpdates:
        // Needs both hooks, and updaterExists() must answer true at the moment of the check.
        return m_hooks.checkForUpdates && m_hooks.updaterExists && m_hooks.updaterExists();
    case MenuCommand::openWhatsNew:
        return bool(m_hooks.openWhatsNew);
    case MenuCommand::openSetup:
        return bool(m_hooks.openSetup);
    case MenuCommand::openSettings:
        return bool(m_hooks.openSettings);
    case MenuCommand::refreshVoice:
        // refreshVoice falls back to openSettings, but it is offered only when both hooks exist.
        return bool(m_hooks.openSettings) && bool(m_hooks.openOnboarding);
    }
    // Reached only for a value not named in the switch.
    return false;
}

void MenuCommands::run(MenuCommand command, const QString& argument)
{
    // An unavailable command does nothing, with no feedback; for example, quit without a quit
    // hook.
    if (!isAvailable(command))
        return;
    switch (command) {
    case MenuCommand::pasteLast:
        return pasteLast();
    case MenuCommand::toggleDictationMode:
        return toggleDictationMode();
    case MenuCommand::downloadLocalModel:
        return downloadLocalModel();
    case MenuCommand::copyLatestTranscript:
        return copyLatestTranscript();
    case MenuCommand::copyTranscript:
        return copyTranscript(argument);
    case MenuCommand::clearRecentTranscripts:
        return clearRecentTranscripts();
    case MenuCommand::retrySavedDictation:
        return retrySavedDictation(argument);
    case MenuCommand::copyRecoveryText:
        return copyRecoveryText(argument);
    case MenuCommand::discardRecoveryAudio:
        return discardRecoveryAudio();
    case MenuCommand::tidyClipboard:
        return tidyClipboard();
    case MenuCommand::toggleMeeting:
        return toggleMeeting();
    case MenuCommand::openMeetingSettings:
        return openMeetingSettings();
    case MenuCommand::openMeetingTranscripts:
        return openMeetingTranscripts();
    case MenuCommand::toggleWake:
        return toggleWake();
    case MenuCommand::signOut:
        return signOut();
    case MenuCommand::openSettings:
        return openSettings();
    case MenuCommand::openAccountSettings:
        return openAccountSettings();
    case MenuCommand::refreshVoice:
        return refreshVoice();
    case MenuCommand::openWords:
        return openWords();
    case MenuCommand::quit:
        return quit();
    case MenuCommand::checkUpdates:
        return call(m_hooks.checkForUpdates);
    case MenuCommand::reportBug:
        return call(m_hooks.reportBug);
    case MenuCommand::openWhatsNew:
        return call(m_hooks.openWhatsNew);
    case MenuCommand::openSetup:
        return call(m_hooks.openSetup);
    // Any other value does nothing.
    default:
        return;
    }
}

void MenuCommands::pasteLast()
{
    m_c.engineCommands.pasteLastResult();
}

void MenuCommands::toggleDictationMode()
{
    // Signed out: nothing changes, and the account pane opens if settings can be shown.
    if (!isSignedIn()) {
        if (m_hooks.openSettings)
            m_hooks.openSettings(QStringLiteral("account"));
        return;
    }
    // Flips the stored setting, then tells the engine. Turning local dictation on also prepares
    // the local models. The menu and status item are refreshed last so they show the new mode.
    const bool local = !StoredEngineSettings::localDictationEnabled(m_c.defaults);
    m_c.defaults.setBool(StoredEngineSettings::localDictationKey(), local);
    m_c.engine.setLocalDictationEnabled(local);
    if (local)
        call(m_hooks.prepareLocalModelsIfNeeded);
    call(m_hooks.rebuildMenu);
    call(m_hooks.refreshStatusItem);
}

void MenuCommands::downloadLocalModel()
{
    // Prepares the models even when there is no settings hook, then shows the general pane if it
    // can.
    call(m_hooks.prepareLocalModelsIfNeeded);
    if (m_hooks.openSettings)
        m_hooks.openSettings(QStringLiteral("general"));
}

void MenuCommands::copyText(const QString& text)
{
    // Clears first so the pasteboard holds only this text, then confirms with the copied HUD.
    m_c.pasteboard.clear();
    m_c.pasteboard.writeText(text);
    m_c.showHUD(HUDState::copied());
}

void MenuCommands::copyLatestTranscript()
{
    // The first item is the one copied. An empty list copies nothing and shows no HUD.
    const QList<DeliveryRecord>& items = m_c.recentTranscripts.items();
    if (items.isEmpty())
        return;
    copyText(items.first().text);
}

void MenuCommands::copyTranscript(const QString& id)
{
    // An empty id, or one matching no record, does nothing.
    if (id.isEmpty())
        return;
    for (const DeliveryRecord& record : m_c.recentTranscripts.items()) {
        if (record.id == id)
            return copyText(record.text);
    }
}

void MenuCommands::clearRecentTranscripts()
{
    m_c.recentTranscripts.clear();
    m_c.engine.clearContext();
}

void MenuCommands::retrySavedDictation(const QString& id)
{
    // Nothing starts while dictation is blocked or without an id.
    if (m_c.flags.blocksDictation() || id.isEmpty())
        return;
    // The task captures the engine commands rather than this object. A failed retry is logged with
    // its message and goes no further.
    DictationEngineCommands* engine = &m_c.engineCommands;
    m_lastTask = TaskHandle<void>::spawn(m_c.scheduler, [engine, id](CancellationToken) -> QCoro::Task<void> {
        try {
            co_await engine->retryRecovery(id);
        } catch (const std::exception& error) {
            log().error("retry_saved_dictation_failed", {{"error", QString::fromUtf8(error.what())}});
        }
    });
}

void MenuCommands::copyRecoveryText(const QString& id)
{
    if (id.isEmpty())
        return;
    for (const DictationRecoveryRecord& record : m_c.engineCommands.pendingRecoveries()) {
        if (record.id != id)
            continue;
        // Prefers the final text; if it is empty, the raw text is copied, for example a record
        // with finalText "" and rawText "hi" copies "hi".
        const QString text = record.finalText.isEmpty() ? record.rawText : record.finalText;
        return copyText(text);
    }
}

void MenuCommands::discardRecoveryAudio()
{
    // Declining the confirmation leaves the saved dictations untouched.
    if (m_c.flags.blocksDictation() || !m_hooks.confirmDiscardRecoveries)
        return;
    if (!m_hooks.confirmDiscardRecoveries())
        return;
    try {
        m_c.engineCommands.clearRecoveries();
    } catch (const std::exception&) {
        // A turn is running: the engine keeps the saved dictations.
        call(m_hooks.showDiscardFailed);
    }
}

void MenuCommands::tidyClipboard()
{
    if (!isSignedIn()) {
        // Signed out: no tidy runs, and an error HUD offers to open the account.
        m_c.showHUD(HUDState::error(localized(QStringLiteral("tidy.signInRequired")), HUDAction::openAccount));
        return;
    }
    call(m_hooks.runClipboardTidy);
}

void MenuCommands::toggleMeeting()
{
    MeetingCoordinating* meetings = m_c.meetings();
    if (!meetings)
        return;
    // When nothing is being captured, the command just shows the panel. During a capture it stops
    // the recording in a task.
    if (!m_c.flags.meetingCaptureActive) {
        meetings->showPanel();
        return;
    }
    m_lastTask = TaskHandle<void>::spawn(m_c.scheduler, [meetings](CancellationToken) -> QCoro::Task<void> {
        co_await meetings->stopRecording();
    });
}

void MenuCommands::openMeetingSettings()
{
    MeetingCoordinating* meetings = m_c.meetings();
    if (!meetings)
        return;
    // While meetings are busy, the panel is shown instead of the settings. Otherwise the panel is
    // dismissed before the meetings pane opens.
    if (meetings->isBusy()) {
        meetings->showPanel();
        return;
    }
    meetings->dismissPanel();
    if (m_hooks.openSettings)
        m_hooks.openSettings(QStringLiteral("meetings"));
}

void MenuCommands::openMeetingTranscripts()
{
    if (MeetingCoordinating* meetings = m_c.meetings())
        meetings->openTranscriptsFolder();
}

void MenuCommands::toggleWake()
{
    // A missing value reads as false, so the first toggle turns wake on. The check mark is then
    // set from the value just stored.
    m_c.defaults.setBool(wakeEnabledKey(), !m_c.defaults.boolValue(wakeEnabledKey(), false));
    if (m_hooks.setWakeChecked)
        m_hooks.setWakeChecked(m_c.defaults.boolValue(wakeEnabledKey(), false));
}

void MenuCommands::openSettings()
{
    if (m_hooks.openSettings)
        m_hooks.openSettings(QString());
}

void MenuCommands::refreshVoice()
{
    const std::optional<UserProfile>& user = m_c.auth().user();
    // A user whose guest flag is unset counts as not a guest. Signed out or guest, the settings
    // open at their last pane.
    if (user && !user->guest.value_or(false) && m_hooks.openOnboarding) {
        m_hooks.openOnboarding(QStringLiteral("voice"));
        return;
    }
    openSettings();
}

void MenuCommands::openAccountSettings()
{
    if (m_hooks.openSettings)
        m_hooks.openSettings(QStringLiteral("account"));
}

void MenuCommands::openWords()
{
    // Signed out, the words live in the settings' words pane where there is one.
    if (!isSignedIn() && m_hooks.openSettings) {
        m_hooks.openSettings(QStringLiteral("words"));
        return;
    }
    // Reached when signed in, or when there is no settings hook; openWords then runs if it is set.
    call(m_hooks.openWords);
}

void MenuCommands::quit()
{
    call(m_hooks.quit);
}

void MenuCommands::signOut()
{
    // endingSession stays true until finishSignOut. The engine, the transcripts, the context and
    // the session windows are all torn down before any await.
    m_c.flags.endingSession = true;
    m_c.engine.stop();
    m_c.recentTranscripts.clear();
    m_c.engine.clearContext();
    call(m_hooks.stopWindowModels);
    call(m_hooks.closeSessionWindows);

    // Lets the sign-out callback skip finishSignOut if this object has been destroyed by then.
    QPointer<MenuCommands> self(this);
    // The coordinator is resolved now; with no factory, the meeting steps in the task are skipped.
    MeetingCoordinating* meetings = m_c.meetings ? m_c.meetings() : nullptr;
    AuthService* auth = &m_c.auth();
    ShellSessionFlags* flags = &m_c.flags;
    m_lastTask = TaskHandle<void>::spawn(
        m_c.scheduler, [self, meetings, auth, flags](CancellationToken) -> QCoro::Task<void> {
            // No recording may run once the user is signed out.
            if (meetings) {
                co_await meetings->suspend();
                meetings->disconnectGoogleCalendar();
            }
            // Cleared only after the meetings have been suspended.
            flags->meetingCaptureActive = false;
            auto afterLocalSignOut = [self] {
                if (self)
                    self->finishSignOut();
            };
            // auth->signOut receives afterLocalSignOut as its callback, which is the only path to
            // finishSignOut.
            co_await auth->signOut(afterLocalSignOut);
        });
}

void MenuCommands::finishSignOut()
{
    // Resets diagnostics and closes the feedback window, clears endingSession, then rebuilds the
    // menu and reapplies the engine settings.
    call(m_hooks.resetDiagnostics);
    call(m_hooks.closeFeedbackWindow);
    m_c.flags.endingSession = false;
    call(m_hooks.rebuildMenu);
    call(m_hooks.applyEngineSettings);
    QPointer<MenuCommands> self(this);
    // self is checked again after the await, because this object may be destroyed while the
    // permissions are read.
    m_lastTask = TaskHandle<void>::spawn(m_c.scheduler, [self](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // Without the permissions hook, granted stays false, so onboarding restarts at sign-in.
        bool granted = false;
        // A copy, so the reader outlives this object while it is awaited.
        const std::function<QCoro::Task<bool>()> read = self->m_hooks.enginePermissionsGranted;
        if (read)
            granted = co_await read();
        if (!self)
            co_return;
        // The engine starts only when onboarding is complete and the permissions are granted;
        // otherwise onboarding restarts at the sign-in step. The status item is refreshed in both
        // cases.
        if (StoredEngineSettings::onboardingCompleted(self->m_c.defaults) && granted)
            call(self->m_hooks.startEngine);
        else
            call(self->m_hooks.restartOnboardingAtSignIn);
        call(self->m_hooks.refreshStatusItem);
    });
}
