#include "Pelmor_Voice/MeetingCoordinator.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingDetecting.h"
#include "Pelmor_Voice/MeetingPanelPresenting.h"
#include "Platform/Defaults.h"
#include "Platform/PermissionProbe.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// A stored value that is missing or not a Boolean counts as never set.
bool storedSetting(const Defaults& defaults, const QString& key, bool neverSet)
{
    const std::optional<Defaults::Value> value = defaults.value(key);
    if (!value || !std::holds_alternative<bool>(*value))
        return neverSet;
    return std::get<bool>(*value);
}

QString startFailureText()
{
    return QStringLiteral("Meeting recording could not start. Check microphone and system audio access, then try again.");
}

} // namespace

MeetingCoordinator::MeetingCoordinator(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_service(collaborators.service)
    , m_defaults(collaborators.defaults)
    , m_permissions(std::move(collaborators.permissions))
    , m_scheduler(collaborators.scheduler)
    , m_detector(collaborators.detector)
    , m_calendar(collaborators.calendar)
    , m_googleCalendar(collaborators.googleCalendar)
    , m_presentsPanels(collaborators.presentsPanels)
{
    m_endPolicy.grace = endGraceSeconds;

    // Read once; nothing is written back and nothing starts.
    m_calendarEnabled = storedSetting(m_defaults, calendarEnabledKey(), false);
    m_detectionEnabled = storedSetting(m_defaults, detectionEnabledKey(), true);
    m_autoStartEnabled = storedSetting(m_defaults, autoStartEnabledKey(), false);
    m_autoStopEnabled = storedSetting(m_defaults, autoStopEnabledKey(), true);
    m_keepAudioEnabled = storedSetting(m_defaults, keepAudioEnabledKey(), false);

    m_service.setKeepsAudio(m_keepAudioEnabled);

    // The service's reports reach the application's hooks until the coordinator shuts down.
    QPointer<MeetingCoordinator> self(this);
    m_service.setOnRecordingSaved([self] {
        if (self && !self->m_shuttingDown && self->m_hooks.onRecordingSaved)
            self->m_hooks.onRecordingSaved();
    });
    m_service.setOnTranscriptReady([self](const QString& transcriptPath) {
        if (self && !self->m_shuttingDown && self->m_hooks.onTranscriptReady)
            self->m_hooks.onTranscriptReady(transcriptPath);
    });

    syncFromService();
    // The service stores each value before announcing it, so the mirror reads it directly.
    connect(&m_service, &MeetingServiceProviding::changes, this, &MeetingCoordinator::syncFromService);

    installCollaboratorCallbacks();
}

MeetingCoordinator::~MeetingCoordinator()
{
    // The service outlives the coordinator; its reports must not reach a dead one.
    m_service.setOnRecordingSaved({});
    m_service.setOnTranscriptReady({});
}

void MeetingCoordinator::installCollaboratorCallbacks()
{
    QPointer<MeetingCoordinator> self(this);
    if (m_calendar) {
        m_calendar->setOnEvents([self](const std::vector<CalendarMeeting>& meetings) {
            if (self)
                self->m_localCalendarEvents = meetings;
        });
        m_calendar->setOnStatus([self](const QString& status) {
            if (self)
                self->publish(self->m_calendarStatus, status, &MeetingCoordinator::calendarStatusChanged);
        });
    }
    if (m_googleCalendar) {
        m_googleCalendar->setOnEvents([self](const std::vector<CalendarMeeting>& meetings) {
            if (self)
                self->m_googleCalendarEvents = meetings;
        });
        m_googleCalendar->setOnSynchronized([self] {
            if (self && self->m_hooks.onCalendarSynchronized)
                self->m_hooks.onCalendarSynchronized();
        });
    }
}

template <typename T>
void MeetingCoordinator::publish(T& field, T value, void (MeetingCoordinator::*signal)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

void MeetingCoordinator::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
    if (m_googleCalendar) {
        if (m_hooks.googleLoginHint)
            m_googleCalendar->setLoginHint(m_hooks.googleLoginHint);
        if (m_hooks.googleAccessAllowed)
            m_googleCalendar->setAccessAllowed(m_hooks.googleAccessAllowed);
    }
}

// Settings

void MeetingCoordinator::storeSetting(const QString& key, bool value)
{
    m_defaults.setBool(key, value);
}

void MeetingCoordinator::setCalendarEnabled(bool enabled)
{
    publish(m_calendarEnabled, enabled, &MeetingCoordinator::calendarEnabledChanged);
    storeSetting(calendarEnabledKey(), enabled);
    updateMonitoring();
}

void MeetingCoordinator::setDetectionEnabled(bool enabled)
{
    publish(m_detectionEnabled, enabled, &MeetingCoordinator::detectionEnabledChanged);
    storeSetting(detectionEnabledKey(), enabled);
    updateMonitoring();
}

void MeetingCoordinator::setAutoStartEnabled(bool enabled)
{
    publish(m_autoStartEnabled, enabled, &MeetingCoordinator::autoStartEnabledChanged);
    storeSetting(autoStartEnabledKey(), enabled);
    if (!enabled)
        m_pendingAutomaticCandidate.reset();
    updateMonitoring();
}

void MeetingCoordinator::setAutoStopEnabled(bool enabled)
{
    publish(m_autoStopEnabled, enabled, &MeetingCoordinator::autoStopEnabledChanged);
    storeSetting(autoStopEnabledKey(), enabled);
    if (!enabled) {
        cancelAutoStop();
        m_endPolicy.reset();
    }
    updateMonitoring();
}

void MeetingCoordinator::setKeepAudioEnabled(bool enabled)
{
    publish(m_keepAudioEnabled, enabled, &MeetingCoordinator::keepAudioEnabledChanged);
    storeSetting(keepAudioEnabledKey(), enabled);
    m_service.setKeepsAudio(enabled);
}

void MeetingCoordinator::cancelAutoStop()
{
    publish(m_autoStopDeadline, std::optional<QDateTime>(), &MeetingCoordinator::autoStopDeadlineChanged);
}

void MeetingCoordinator::setAutoStopDeadlineForTesting(std::optional<QDateTime> deadline)
{
    publish(m_autoStopDeadline, std::move(deadline), &MeetingCoordinator::autoStopDeadlineChanged);
}

// Monitoring

void MeetingCoordinator::updateMonitoring()
{
    const bool running = m_monitoring && !m_shuttingDown;
    if (m_detector) {
        const bool wanted = m_detectionEnabled || m_autoStartEnabled || (m_ownsAudio && m_autoStopEnabled);
        if (running && wanted)
            m_detector->start();
        else
            m_detector->stop();
    }
    if (m_calendar) {
        if (running && m_calendarEnabled)
            m_calendar->start();
        else
            m_calendar->stop();
    }
    // The Google source has its own connection and switch; the calendar setting does not gate it.
    if (m_googleCalendar) {
        if (running)
            m_googleCalendar->start();
        else
            m_googleCalendar->stop();
    }
}

void MeetingCoordinator::startMonitoring()
{
    if (m_shuttingDown)
        return;
    m_suspended = false;
    m_monitoring = true;
    updateMonitoring();
    // Recordings an earlier run left untranscribed: asked once per process.
    if (!m_resumedPending) {
        m_resumedPending = true;
        MeetingLog::meetings().info(QStringLiteral("meeting_pending_transcriptions_resumed"));
        m_service.resumePendingTranscriptions();
    }
}

void MeetingCoordinator::stopMonitoring()
{
    m_monitoring = false;
    m_pendingAutomaticCandidate.reset();
    m_currentCallOwners.clear();
    if (m_detector)
        m_detector->stop();
    if (m_calendar)
        m_calendar->stop();
    if (m_googleCalendar)
        m_googleCalendar->stop();
}

QCoro::Task<void> MeetingCoordinator::refreshPermissions()
{
    struct Answers {
        bool microphone = false;
        bool systemAudio = false;
    };
    std::shared_ptr<PermissionProbe> probe = m_permissions;
    QPointer<MeetingCoordinator> self(this);
    // The probe may wait for the sound server on its first answer.
    auto read = [probe] {
        Answers answers;
        if (probe) {
            answers.microphone = probe->microphoneAuthorized();
            answers.systemAudio = probe->systemAudioAvailable();
        }
        return answers;
    };
    QFuture<Answers> reading = QtConcurrent::run(read);
    const Answers answers = co_await reading;
    if (!self)
        co_return;
    publish(m_microphoneAccessGranted, answers.microphone, &MeetingCoordinator::microphoneAccessGrantedChanged);
    publish(m_systemAudioAccessGranted, answers.systemAudio, &MeetingCoordinator::systemAudioAccessGrantedChanged);
}

// Mirror

void MeetingCoordinator::syncFromService()
{
    const MeetingTranscriptionState before = m_transcription;
    publish(m_phase, m_service.phase(), &MeetingCoordinator::phaseChanged);
    publish(m_statusMessage, m_service.statusMessage(), &MeetingCoordinator::statusMessageChanged);
    publish(m_segments, m_service.segments(), &MeetingCoordinator::segmentsChanged);
    publish(m_elapsedSeconds, m_service.elapsedSeconds(), &MeetingCoordinator::elapsedSecondsChanged);
    publish(m_modelReady, m_service.modelReady(), &MeetingCoordinator::modelReadyChanged);
    publish(m_speakerModelReady, m_service.speakerModelReady(), &MeetingCoordinator::speakerModelReadyChanged);
    publish(m_transcription, m_service.transcription(), &MeetingCoordinator::transcriptionChanged);
    publish(m_lastSavedURL, m_service.lastSavedURL(), &MeetingCoordinator::lastSavedURLChanged);

    // Each finished transcript is handed over once in the life of the process; the
    // calendar enrichment that takes it is not part of this build.
    if (const std::optional<QString> transcript = m_service.lastTranscriptURL(); transcript && !m_enrichedURLs.contains(*transcript))
        m_enrichedURLs.insert(*transcript);

    publish(m_setupProgress, m_service.setupProgress(), &MeetingCoordinator::setupProgressChanged);

    // A new capture warning would bring the recording card forward; there is no card yet.
    m_previousWarning = m_service.captureWarning();

    // A recording that fails while running is stopped and saved like a stopped one.
    if (m_phase == MeetingPhase::failed && m_ownsAudio && !m_operationInProgress && !m_stopping && !m_shuttingDown) {
        QPointer<MeetingCoordinator> self(this);
        TaskHandle<void>::spawn(m_scheduler, [self](CancellationToken) -> QCoro::Task<void> {
            if (self)
                co_await self->stopRecording();
        });
    }

    if (!(before == m_transcription) && m_hooks.onTranscriptionChanged)
        m_hooks.onTranscriptionChanged();
}

// MeetingCoordinating

bool MeetingCoordinator::isBusy() const
{
    if (m_operationInProgress)
        return true;
    switch (m_phase) {
    case MeetingPhase::preparing:
    case MeetingPhase::recording:
    case MeetingPhase::recovering:
    case MeetingPhase::finalizing:
        return true;
    case MeetingPhase::idle:
    case MeetingPhase::failed:
        return false;
    }
    return false;
}

std::optional<MeetingTranscriptionProgress> MeetingCoordinator::transcriptionSummary() const
{
    const auto* running = std::get_if<MeetingTranscriptionState::Running>(&m_transcription.value);
    if (!running)
        return std::nullopt;
    if (running->detail)
        return running->detail;
    return MeetingTranscriptionProgress(std::clamp(running->progress, 0.0, 1.0), 0, 0, std::nullopt);
}

QString MeetingCoordinator::timeLeftPhrase(const MeetingTranscriptionProgress&, bool) const
{
    // The progress texts come with the saved-recordings work; the menu shows the bare title.
    return {};
}

QMetaObject::Connection MeetingCoordinator::observeChanges(const QObject* context, std::function<void()> observer)
{
    return connect(this, &MeetingCoordinator::changed, context, [observer = std::move(observer)] { observer(); });
}

void MeetingCoordinator::present(MeetingPanelKind kind, bool activate)
{
    if (m_shuttingDown)
        return;
    publish(m_panelKind, std::optional<MeetingPanelKind>(kind), &MeetingCoordinator::panelKindChanged);
    if (!m_presentsPanels || !m_panelPresenter)
        return;
    m_panelPresenter->showMeetingPanel(*this, activate);
}

void MeetingCoordinator::hidePanel()
{
    publish(m_panelKind, std::optional<MeetingPanelKind>(), &MeetingCoordinator::panelKindChanged);
    if (m_panelPresenter)
        m_panelPresenter->hideMeetingPanel();
}

void MeetingCoordinator::showPanel()
{
    if (m_shuttingDown)
        return;
    m_pendingAutomaticCandidate.reset();
    if (m_hooks.onManualPresentation)
        m_hooks.onManualPresentation();
    if (isBusy()) {
        present(m_ownsAudio ? MeetingPanelKind::recording : MeetingPanelKind::setup, true);
        return;
    }
    publish(m_suggestedApp, std::optional<QString>(), &MeetingCoordinator::suggestedAppChanged);
    publish(m_scheduledMeeting, std::optional<CalendarMeeting>(), &MeetingCoordinator::scheduledMeetingChanged);
    present(MeetingPanelKind::invitation, true);
}

void MeetingCoordinator::dismissPanel()
{
    // A running recording's card stays.
    if (m_ownsAudio)
        return;
    hidePanel();
}

void MeetingCoordinator::openTranscriptsFolder()
{
    MeetingLog::meetings().info(QStringLiteral("meeting_transcripts_folder_unavailable"));
}

bool MeetingCoordinator::openTranscript(const QString&)
{
    MeetingLog::meetings().info(QStringLiteral("meeting_open_transcript_unavailable"));
    return false;
}

QString MeetingCoordinator::recordingFailureMessage(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const MeetingEngineError& failure) {
        const QString description = failure.description();
        if (!description.isEmpty())
            return description;
    } catch (...) {
    }
    return startFailureText();
}

QCoro::Task<void> MeetingCoordinator::prepareModels(bool showSetup)
{
    Q_UNUSED(showSetup) // the setup card comes with the meeting panel
    if (m_shuttingDown || isBusy())
        co_return;
    QPointer<MeetingCoordinator> self(this);
    publish(m_operationInProgress, true, &MeetingCoordinator::operationInProgressChanged);
    publish(m_phase, MeetingPhase::preparing, &MeetingCoordinator::phaseChanged);
    publish(m_statusMessage, localized(QStringLiteral("meeting.model.downloading")), &MeetingCoordinator::statusMessageChanged);

    std::exception_ptr failure;
    try {
        QCoro::Task<void> preparing = m_service.prepareModels();
        co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    syncFromService();
    if (failure) {
        MeetingLog::meetings().error(QStringLiteral("meeting_model_prepare_failed"));
        publish(m_phase, MeetingPhase::failed, &MeetingCoordinator::phaseChanged);
        publish(m_statusMessage, recordingFailureMessage(failure), &MeetingCoordinator::statusMessageChanged);
    } else if (m_modelReady && m_transcription == MeetingTranscriptionState::idle()) {
        publish(m_statusMessage, localized(QStringLiteral("meeting.model.ready")), &MeetingCoordinator::statusMessageChanged);
    }
    publish(m_operationInProgress, false, &MeetingCoordinator::operationInProgressChanged);
}

QCoro::Task<void> MeetingCoordinator::startRecording()
{
    // Recording control is not part of this build.
    MeetingLog::meetings().info(QStringLiteral("meeting_start_unavailable"));
    co_return;
}

QCoro::Task<void> MeetingCoordinator::stopRecording()
{
    if (m_stopping)
        co_return;
    QPointer<MeetingCoordinator> self(this);
    m_stopping = true;
    cancelAutoStop();
    QCoro::Task<void> stopping = m_service.stopRecording();
    co_await std::move(stopping);
    if (!self)
        co_return;
    syncFromService();
    if (m_ownsAudio) {
        m_ownsAudio = false;
        if (!m_shuttingDown && !m_suspended && m_hooks.onRecordingChanged)
            m_hooks.onRecordingChanged(false);
    }
    updateMonitoring();
    m_stopping = false;
}

QCoro::Task<void> MeetingCoordinator::suspend()
{
    QPointer<MeetingCoordinator> self(this);
    m_suspended = true;
    stopMonitoring();
    QCoro::Task<void> stopping = stopRecording();
    co_await std::move(stopping);
    if (!self)
        co_return;
    hidePanel();
}

QCoro::Task<void> MeetingCoordinator::shutdown()
{
    QPointer<MeetingCoordinator> self(this);
    m_shuttingDown = true;
    cancelAutoStop();
    stopMonitoring();
    // The service directly: no callback to the application and no card.
    QCoro::Task<void> stopping = m_service.stopRecording();
    co_await std::move(stopping);
    if (!self)
        co_return;
    // Untranscribed recordings stay queued on disk for the next launch.
    m_service.cancelTranscription();
    m_ownsAudio = false;
    hidePanel();
}

void MeetingCoordinator::disconnectGoogleCalendar()
{
    if (m_googleCalendar)
        m_googleCalendar->disconnectAccount();
}
