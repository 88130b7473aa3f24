/*
 * Coordinates meeting recording between the recording service, the meeting detector, the local and
 * Google calendars and the panel presenter, and mirrors the service's state into published fields.
 * Stored settings decide which sources run while monitoring is on. Detector candidates and
 * presence snapshots drive invitations, automatic start and the end-of-call countdown, and
 * calendar events drive scheduled-meeting invitations. Start and stop are coroutines guarded by
 * m_operationInProgress, m_stopping, m_suspended and m_shuttingDown. Background tasks hold a
 * QPointer to the coordinator and re-check it after every await, and file work runs on
 * QtConcurrent workers. Each field change goes through publish, which emits the field's own signal
 * and then changed.
 */
#include "Pelmor_Voice/MeetingCoordinator.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"
#include "LocalMeetingEngine/RecordingMetadataStore.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingDurationText.h"
#include "Pelmor_Voice/MeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingDetecting.h"
#include "Pelmor_Voice/MeetingPanelPresenting.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/PermissionProbe.h"
#include "Platform/Scheduler.h"
#include "Platform/SoundPlayer.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// A stored value that is missing or not a Boolean counts as never set.
bool storedSetting(const Defaults& defaults, const QString& key, bool neverSet)
{
    const std::optional<Defaults::Value> value = defaults.value(key);
    if (!value || !std::holds_alternative<bool>(*value))
        return neverSet;
    return std::get<bool>(*value);
}

void openWithDefaultApplication(const QString& path)
{
    // QUrl::fromLocalFile turns the path into a file URL, so the desktop opens it with the handler
    // registered for its type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Without a file manager to select it, the folder holding the item is opened.
void openEnclosingFolder(const QString& path)
{
    const QFileInfo item(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(item.isDir() ? item.absoluteFilePath() : item.absolutePath()));
}

// The newest recording folders whose finished transcript has an end time and no calendar
// match yet, as transcript locations, newest first. Blocking: runs on a worker.
QStringList unmatchedRecordings(MeetingFileSystem& files, const QString& directory, int limit)
{
    // An empty transcript directory answers an empty list without touching the file system.
    if (directory.isEmpty())
        return {};
    QStringList names;
    try {
        // Any failure to list the folder ends the sweep with an empty list instead of propagating.
        names = files.listFolder(directory);
    } catch (...) {
        return {};
    }
    // Folder names start with the recording's date and time: the newest sort last.
    std::sort(names.begin(), names.end(), std::greater<QString>());
    // The cut comes after the descending sort, so the names that sort highest survive. With 30
    // folders and a limit of 10, only the first ten after sorting are examined.
    if (names.size() > limit)
        names.resize(limit);
    QStringList kept;
    const QDir folder(directory);
    for (const QString& name : names) {
        // Each recording folder's transcript is the file Transcript.txt directly inside it.
        const QString transcript = folder.filePath(name + QStringLiteral("/Transcript.txt"));
        // An unfinished transcript is skipped before its metadata is loaded.
        if (!RecordingMetadataStore::isTranscriptFinished(transcript, files))
            continue;
        try {
            // A load that throws drops only this folder; the loop goes on with the next name.
            const RecordingMetadata metadata = RecordingMetadataStore::load(transcript, files);
            // Kept only when the record has an end time and no calendar match yet. A record that
            // already has a match, or that never ended, is left alone.
            if (!metadata.calendarMatch && metadata.endedAt)
                kept << transcript;
        } catch (...) {
        }
    }
    // The list keeps the sorted order of the names that passed both checks.
    return kept;
}

// A finished transcript's metadata; nothing when it is unfinished or unreadable.
std::optional<RecordingMetadata> finishedRecordingMetadata(MeetingFileSystem& files, const QString& transcript)
{
    // The finish check comes first, so a transcript still being written is never loaded.
    if (!RecordingMetadataStore::isTranscriptFinished(transcript, files))
        return std::nullopt;
    try {
        // The load runs inside try so that a corrupt record becomes nothing instead of an
        // exception on the worker thread.
        return RecordingMetadataStore::load(transcript, files);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// Optional collaborators fall back here. The open and reveal actions default to the desktop
// helpers above, and the file system defaults to MeetingFileSystem::standard().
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
    , m_sounds(collaborators.sounds)
    , m_openTranscript(collaborators.openTranscript ? std::move(collaborators.openTranscript)
                                                    : std::function<void(const QString&)>(openWithDefaultApplication))
    , m_revealTranscript(collaborators.revealTranscript ? std::move(collaborators.revealTranscript)
                                                        : std::function<void(const QString&)>(openEnclosingFolder))
    , m_files(collaborators.files ? *collaborators.files : MeetingFileSystem::standard())
{
    // The end-of-call policy waits endGraceSeconds after the recorded call disappears before it
    // reports an end.
    m_endPolicy.grace = endGraceSeconds;

    // Read once; nothing is written back and nothing starts.
    m_calendarEnabled = storedSetting(m_defaults, calendarEnabledKey(), false);
    // Detection and auto-stop default to on when never stored; the calendar, auto-start and
    // keep-audio settings default to off.
    m_detectionEnabled = storedSetting(m_defaults, detectionEnabledKey(), true);
    m_autoStartEnabled = storedSetting(m_defaults, autoStartEnabledKey(), false);
    m_autoStopEnabled = storedSetting(m_defaults, autoStopEnabledKey(), true);
    m_keepAudioEnabled = storedSetting(m_defaults, keepAudioEnabledKey(), false);

    // The service learns the keep-audio choice before any recording can start.
    m_service.setKeepsAudio(m_keepAudioEnabled);

    // The service's reports reach the application's hooks until the coordinator shuts down.
    QPointer<MeetingCoordinator> self(this);
    // Both service callbacks capture a QPointer and re-check it together with m_shuttingDown. A
    // report arriving during shutdown, or after the coordinator is gone, therefore reaches no
    // hook, and an unset hook is skipped.
    m_service.setOnRecordingSaved([self] {
        if (self && !self->m_shuttingDown && self->m_hooks.onRecordingSaved)
            self->m_hooks.onRecordingSaved();
    });
    m_service.setOnTranscriptReady([self](const QString& transcriptPath) {
        if (self && !self->m_shuttingDown && self->m_hooks.onTranscriptReady)
            self->m_hooks.onTranscriptReady(transcriptPath);
    });

    // The first sync runs before the signal connection, so the mirror already holds the service's
    // values when change reports begin.
    syncFromService();
    // The service stores each value before announcing it, so the mirror reads it directly.
    connect(&m_service, &MeetingServiceProviding::changes, this, &MeetingCoordinator::syncFromService);

    // Detector and calendar callbacks are wired last, once the mirror and the settings are in
    // place.
    installCollaboratorCallbacks();
}

// The destructor clears the service callbacks and cancels every background task the coordinator
// still holds.
MeetingCoordinator::~MeetingCoordinator()
{
    // The service outlives the coordinator; its reports must not reach a dead one.
    m_service.setOnRecordingSaved({});
    // With both callbacks emptied, a later report from the service has nothing to call.
    m_service.setOnTranscriptReady({});
    // The result-dismissal task is cancelled separately, because it is not among the three handles
    // below.
    cancelResultDismissal();
    // Each task also finds the coordinator gone when it wakes; cancelling ends its wait early.
    for (std::optional<TaskHandle<void>>* work : {&m_automaticStartWork, &m_autoStopWork, &m_calendarEnrichment}) {
        // Only handles that are set are cancelled. Each task also checks its QPointer, so the
        // cancel mainly ends a pending sleep early.
        if (*work)
            (*work)->cancel();
    }
}

// Every callback captures a QPointer and does nothing once the coordinator is destroyed. Sources
// that are absent get no callbacks.
void MeetingCoordinator::installCollaboratorCallbacks()
{
    QPointer<MeetingCoordinator> self(this);
    if (m_detector) {
        // Each candidate goes through handleCandidate, which decides between an invitation and an
        // automatic start.
        m_detector->setOnCandidate([self](const MeetingCandidate& candidate) {
            if (self)
                self->handleCandidate(candidate);
        });
        // Presence snapshots are stamped with the scheduler's monotonic uptime, which the
        // end-of-call policy measures its grace against.
        m_detector->setOnPresence([self](const MeetingDetectionSnapshot& snapshot) {
            if (self)
                self->handlePresence(snapshot, self->m_scheduler.clock().uptime());
        });
    }
    if (m_calendar) {
        // Each delivery replaces the stored local events as a whole; the suggestion is then
        // recomputed from whichever source is usable.
        m_calendar->setOnEvents([self](const std::vector<CalendarMeeting>& meetings) {
            if (!self)
                return;
            // Stored even when the calendar setting is off, so turning the setting on can use the
            // latest list.
            self->m_localCalendarEvents = meetings;
            self->refreshCalendarSuggestion();
        });
        // The status string is published only when it differs from the current one.
        m_calendar->setOnStatus([self](const QString& status) {
            if (self)
                self->publish(self->m_calendarStatus, status, &MeetingCoordinator::calendarStatusChanged);
        });
    }
    if (m_googleCalendar) {
        // Google events are kept apart from local ones; refreshCalendarSuggestion picks one of the
        // two lists.
        m_googleCalendar->setOnEvents([self](const std::vector<CalendarMeeting>& meetings) {
            if (!self)
                return;
            self->m_googleCalendarEvents = meetings;
            self->refreshCalendarSuggestion();
        });
        // After a Google sync, unmatched recordings are swept before the application's hook runs.
        m_googleCalendar->setOnSynchronized([self] {
            if (!self)
                return;
            // Recordings left without a match get another chance after every sync.
            self->enrichPendingRecordings();
            // The hook is optional; an unset one is skipped.
            if (self->m_hooks.onCalendarSynchronized)
                self->m_hooks.onCalendarSynchronized();
        });
    }
}

// Stores a value and announces it. An equal value is a no-op, so repeated syncs emit nothing.
// Otherwise the field is assigned first, then its own signal and changed are emitted, so observers
// of either signal read the new value.
template <typename T>
void MeetingCoordinator::publish(T& field, T value, void (MeetingCoordinator::*signal)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// The hooks are replaced as a whole. The Google callbacks are forwarded only when set, so an unset
// one leaves whatever the calendar source held before.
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
    // Writes through to the defaults store; this is the only place the settings are persisted.
    m_defaults.setBool(key, value);
}

// Published, stored, then applied. The store happens even when the value is unchanged, and publish
// stays silent in that case.
void MeetingCoordinator::setCalendarEnabled(bool enabled)
{
    publish(m_calendarEnabled, enabled, &MeetingCoordinator::calendarEnabledChanged);
    storeSetting(calendarEnabledKey(), enabled);
    updateMonitoring();
}

// Detection is one of the three reasons to keep the detector running, so monitoring is
// re-evaluated.
void MeetingCoordinator::setDetectionEnabled(bool enabled)
{
    publish(m_detectionEnabled, enabled, &MeetingCoordinator::detectionEnabledChanged);
    storeSetting(detectionEnabledKey(), enabled);
    updateMonitoring();
}

// Turning auto-start on or off re-evaluates the detector, which auto-start can keep running on its
// own.
void MeetingCoordinator::setAutoStartEnabled(bool enabled)
{
    publish(m_autoStartEnabled, enabled, &MeetingCoordinator::autoStartEnabledChanged);
    storeSetting(autoStartEnabledKey(), enabled);
    // Turning auto-start off drops a candidate still waiting, so no recording starts from it
    // later.
    if (!enabled)
        m_pendingAutomaticCandidate.reset();
    updateMonitoring();
}

// Turning auto-stop off ends a running countdown and forgets the end-of-call state gathered so
// far.
void MeetingCoordinator::setAutoStopEnabled(bool enabled)
{
    publish(m_autoStopEnabled, enabled, &MeetingCoordinator::autoStopEnabledChanged);
    storeSetting(autoStopEnabledKey(), enabled);
    if (!enabled) {
        // Cancelling also clears the countdown deadline shown on the card.
        cancelAutoStop();
        // The reset policy has to observe the call again from scratch if auto-stop is turned back
        // on.
        m_endPolicy.reset();
    }
    updateMonitoring();
}

// Keep-audio affects only the service; it plays no part in monitoring.
void MeetingCoordinator::setKeepAudioEnabled(bool enabled)
{
    publish(m_keepAudioEnabled, enabled, &MeetingCoordinator::keepAudioEnabledChanged);
    storeSetting(keepAudioEnabledKey(), enabled);
    // Applied to the service right away, so the next saved recording follows the new choice.
    m_service.setKeepsAudio(enabled);
}

// The user chose to keep recording. The countdown stops, and the policy must see the call end anew
// before another countdown begins.
void MeetingCoordinator::keepRecording()
{
    cancelAutoStop();
    m_endPolicy.reset();
}

// Cancels the countdown task and drops its handle, then clears the deadline; the deadline signal
// fires only if a deadline was set.
void MeetingCoordinator::cancelAutoStop()
{
    if (m_autoStopWork) {
        m_autoStopWork->cancel();
        m_autoStopWork.reset();
    }
    publish(m_autoStopDeadline, std::optional<QDateTime>(), &MeetingCoordinator::autoStopDeadlineChanged);
}

// Lets tests set the countdown deadline directly, without a running wait.
void MeetingCoordinator::setAutoStopDeadlineForTesting(std::optional<QDateTime> deadline)
{
    publish(m_autoStopDeadline, std::move(deadline), &MeetingCoordinator::autoStopDeadlineChanged);
}

// Monitoring

void MeetingCoordinator::updateMonitoring()
{
    // Sources run only while monitoring is on and no shutdown has begun.
    const bool running = m_monitoring && !m_shuttingDown;
    if (m_detector) {
        // The detector is needed for offers, for automatic start, or for the auto-stop of a
        // recording this coordinator owns. With detection and auto-start off but auto-stop on, it
        // runs only while a recording is owned.
        const bool wanted = m_detectionEnabled || m_autoStartEnabled || (m_ownsAudio && m_autoStopEnabled);
        if (running && wanted)
            m_detector->start();
        else
            m_detector->stop();
    }
    if (m_calendar) {
        // The system calendar follows its own setting.
        if (running && m_calendarEnabled)
            m_calendar->start();
        else
            m_calendar->stop();
    }
    // The Google source has its own connection and switch; the calendar setting does not gate it.
    if (m_googleCalendar) {
        // The Google source starts whenever monitoring runs; its own enabled state is checked in
        // refreshCalendarSuggestion.
        if (running)
            m_googleCalendar->start();
        else
            m_googleCalendar->stop();
    }
}

// Ignored during shutdown. Otherwise monitoring resumes after a suspend and the sources are
// started to match the settings.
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

// Stops every source directly instead of through updateMonitoring. It also drops the pending
// candidate and the call owners, so no stale snapshot can trigger a start later.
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

// Reads both permissions on a worker and publishes them on the main thread. A probe that blocks
// therefore never stalls the event loop.
QCoro::Task<void> MeetingCoordinator::refreshPermissions()
{
    struct Answers {
        bool microphone = false;
        bool systemAudio = false;
    };
    // The worker lambda holds its own shared_ptr to the probe, so the probe stays alive even if
    // the coordinator is destroyed mid-read.
    std::shared_ptr<PermissionProbe> probe = m_permissions;
    QPointer<MeetingCoordinator> self(this);
    // The probe may wait for the sound server on its first answer.
    auto read = [probe] {
        Answers answers;
        // Without a probe, both answers stay false.
        if (probe) {
            answers.microphone = probe->microphoneAuthorized();
            answers.systemAudio = probe->systemAudioAvailable();
        }
        return answers;
    };
    // The read runs on the QtConcurrent pool; the coroutine resumes when the future finishes.
    QFuture<Answers> reading = QtConcurrent::run(read);
    const Answers answers = co_await reading;
    // The coordinator may have been destroyed while the worker ran; then nothing is published.
    if (!self)
        co_return;
    // Each answer emits its signal only when it changed.
    publish(m_microphoneAccessGranted, answers.microphone, &MeetingCoordinator::microphoneAccessGrantedChanged);
    publish(m_systemAudioAccessGranted, answers.systemAudio, &MeetingCoordinator::systemAudioAccessGrantedChanged);
}

// Mirror

void MeetingCoordinator::syncFromService()
{
    // A copy taken before the mirror updates, used at the end to decide whether the transcription
    // hook should run.
    const MeetingTranscriptionState before = m_transcription;
    // Each value is copied from the service through publish, so only real changes emit signals, in
    // the order listed here.
    publish(m_phase, m_service.phase(), &MeetingCoordinator::phaseChanged);
    publish(m_statusMessage, m_service.statusMessage(), &MeetingCoordinator::statusMessageChanged);
    publish(m_segments, m_service.segments(), &MeetingCoordinator::segmentsChanged);
    publish(m_elapsedSeconds, m_service.elapsedSeconds(), &MeetingCoordinator::elapsedSecondsChanged);
    publish(m_modelReady, m_service.modelReady(), &MeetingCoordinator::modelReadyChanged);
    publish(m_speakerModelReady, m_service.speakerModelReady(), &MeetingCoordinator::speakerModelReadyChanged);
    publish(m_transcription, m_service.transcription(), &MeetingCoordinator::transcriptionChanged);
    publish(m_lastSavedURL, m_service.lastSavedURL(), &MeetingCoordinator::lastSavedURLChanged);

    // Each finished transcript is handed to the calendar enrichment once in the life of the
    // process; one that arrives while an enrichment runs waits for the next sweep.
    if (const std::optional<QString> transcript = m_service.lastTranscriptURL(); transcript && !m_enrichedURLs.contains(*transcript)) {
        // The path is marked before the call, so even if enrichRecording returns early because a
        // run is active, this path is not handed over again here.
        m_enrichedURLs.insert(*transcript);
        // Wrapped as a one-item list; enrichRecording ignores the request while another enrichment
        // runs.
        enrichRecording({*transcript});
    }

    // The setup progress is published after the enrichment hand-off, together with the other
    // mirrored values.
    publish(m_setupProgress, m_service.setupProgress(), &MeetingCoordinator::setupProgressChanged);

    // A new capture warning brings the recording card forward once; the same warning
    // repeated stays quiet, one that went away and came back is announced again.
    const std::optional<QString> warning = m_service.captureWarning();
    // Only a warning that differs from the previous sync's, while this coordinator owns a
    // recording, is announced. For example, warning A then A again announces once; A, then none,
    // then A announces twice.
    if (warning && warning != m_previousWarning && m_ownsAudio) {
        // The recording card is shown without taking focus.
        present(MeetingPanelKind::recording, false);
        if (m_presentsPanels)
            playCaptureWarning();
    }
    // Remembered on every sync, also when no recording is owned, so a warning first seen while
    // idle is not announced later.
    m_previousWarning = warning;

    // A recording that fails while running is stopped and saved like a stopped one.
    if (m_phase == MeetingPhase::failed && m_ownsAudio && !m_operationInProgress && !m_stopping && !m_shuttingDown) {
        // The stop runs in its own task, so syncFromService returns before the stop awaits. The
        // guard conditions above keep a second stop from starting while one runs.
        QPointer<MeetingCoordinator> self(this);
        // The task is not stored, so nothing cancels it. The QPointer check skips the stop if the
        // coordinator is already gone.
        TaskHandle<void>::spawn(m_scheduler, [self](CancellationToken) -> QCoro::Task<void> {
            if (self)
                co_await self->stopRecording();
        });
    }

    // Runs after every field is mirrored, and only when the transcription state differs from the
    // copy taken at the start.
    if (!(before == m_transcription) && m_hooks.onTranscriptionChanged)
        m_hooks.onTranscriptionChanged();
}

// MeetingCoordinating

bool MeetingCoordinator::isBusy() const
{
    // An operation started by prepareModels or startRecording counts as busy whatever the phase.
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
    // Reached only by a value outside the listed phases.
    return false;
}

std::optional<MeetingTranscriptionProgress> MeetingCoordinator::transcriptionSummary() const
{
    // get_if answers null unless the transcription's variant holds a Running state.
    const auto* running = std::get_if<MeetingTranscriptionState::Running>(&m_transcription.value);
    if (!running)
        return std::nullopt;
    // Detailed progress from the service is passed through unchanged.
    if (running->detail)
        return running->detail;
    // Otherwise a summary is built from the bare fraction, clamped to 0...1: 1.2 becomes 1.0 and
    // -0.1 becomes 0.0. The two counts are zero and the optional part is empty.
    return MeetingTranscriptionProgress(std::clamp(running->progress, 0.0, 1.0), 0, 0, std::nullopt);
}

QString MeetingCoordinator::timeLeftPhrase(const MeetingTranscriptionProgress& progress, bool korean) const
{
    // The helper answers a pair of texts; only its second part, the time-left phrase, is returned.
    return transcriptionProgressText(progress, korean).second;
}

QMetaObject::Connection MeetingCoordinator::observeChanges(const QObject* context, std::function<void()> observer)
{
    // Passing `context` as the connection's receiver makes Qt drop the connection when that object
    // is destroyed. The observer is moved into the lambda.
    return connect(this, &MeetingCoordinator::changed, context, [observer = std::move(observer)] { observer(); });
}

// Offers and presentation

void MeetingCoordinator::handleCandidate(const MeetingCandidate& candidate)
{
    // The panel counts as free when none is shown. With auto-start on, an invitation or result
    // card may also be replaced; a recording or setup card always blocks.
    const bool panelFree = !m_panelKind
        || (m_autoStartEnabled && (m_panelKind == MeetingPanelKind::invitation || m_panelKind == MeetingPanelKind::result));
    // A candidate is taken only while monitoring runs with detection or auto-start on, with no
    // suspend, shutdown or busy state, and with the panel free.
    const bool accepted = m_monitoring && (m_detectionEnabled || m_autoStartEnabled) && !m_shuttingDown && !m_suspended
        && !isBusy() && panelFree;
    if (!accepted) {
        // Rejected candidates are only logged, with the busy flag and the auto-start setting for
        // diagnosis.
        MeetingLog::meetings().notice(QStringLiteral("candidate_ignored"), {{QStringLiteral("bundle"), candidate.bundleID},
                                                                           {QStringLiteral("busy"), isBusy()},
                                                                           {QStringLiteral("autoStart"), m_autoStartEnabled}});
        return;
    }
    MeetingLog::meetings().notice(QStringLiteral("candidate_received"),
                                  {{QStringLiteral("bundle"), candidate.bundleID}, {QStringLiteral("autoStart"), m_autoStartEnabled}});
    // A detected call replaces a calendar suggestion. The scheduled meeting is cleared before the
    // app name is published.
    publish(m_scheduledMeeting, std::optional<CalendarMeeting>(), &MeetingCoordinator::scheduledMeetingChanged);
    publish(m_suggestedApp, std::optional<QString>(candidate.appName), &MeetingCoordinator::suggestedAppChanged);
    // Bundle and window title are kept for the recording context; they are not published.
    m_suggestedBundleID = candidate.bundleID;
    m_suggestedWindowTitle = candidate.windowTitle;
    if (m_autoStartEnabled) {
        // With auto-start on, no invitation is shown here; the candidate waits until a snapshot
        // confirms the app is in a call.
        m_pendingAutomaticCandidate = candidate;
        attemptAutomaticStart();
        return;
    }
    // Without auto-start, the user decides from the invitation card.
    present(MeetingPanelKind::invitation, false);
}

void MeetingCoordinator::handlePresence(const MeetingDetectionSnapshot& snapshot, double uptime)
{
    // The latest snapshot replaces the known call owners and candidates as a whole.
    m_currentCallOwners = snapshot.activeCallOwners;
    m_currentCandidates.clear();
    // Only the candidate of each observation is kept; startRecording later picks the recorded call
    // from these.
    for (const MeetingObservation& observation : snapshot.observations)
        m_currentCandidates.push_back(observation.candidate);
    // The application left the call before its recording could start.
    if (m_pendingAutomaticCandidate && !m_currentCallOwners.contains(m_pendingAutomaticCandidate->bundleID))
        m_pendingAutomaticCandidate.reset();
    // Every snapshot gives a waiting candidate another try, for example once dictation has
    // finished or access has been granted.
    attemptAutomaticStart();

    // An application that was in the call when recording began still counts while it
    // plays or records audio.
    QSet<QString> owners = snapshot.activeCallOwners;
    // Extends the call owners for auto-stop. If app X was in the call at the start and X now only
    // plays audio, it still counts as present.
    for (const QString& owner : m_endPolicy.recordedCallOwners) {
        if (snapshot.activeAudioOwners.contains(owner))
            owners.insert(owner);
    }
    // The call owners from the snapshot, widened as above, feed the end-of-call check.
    evaluateAutoStop(owners, uptime);
}

// Starts a recording for the waiting candidate once the conditions allow, deferring the start
// itself to the next event-loop turn.
void MeetingCoordinator::attemptAutomaticStart()
{
    if (!m_pendingAutomaticCandidate)
        return;
    // A stored task means a start is already scheduled; a second one is not spawned.
    if (!m_autoStartEnabled || !m_monitoring || m_suspended || m_shuttingDown || isBusy() || m_automaticStartWork)
        return;
    // Copied, because the pending candidate can be reset before the deferred task runs.
    const MeetingCandidate candidate = *m_pendingAutomaticCandidate;
    // Still in the call according to the latest snapshot; otherwise it waits for the next.
    if (!m_currentCallOwners.contains(candidate.bundleID))
        return;

    // Both checks are synchronous calls on the probe; a missing probe counts as no access.
    const bool microphone = m_permissions && m_permissions->microphoneAuthorized();
    const bool systemAudio = m_permissions && m_permissions->systemAudioAvailable();
    // Without both kinds of access, no recording starts automatically. The candidate stays
    // pending.
    if (!microphone || !systemAudio) {
        MeetingLog::meetings().notice(QStringLiteral("auto_start_skipped"),
                                      {{QStringLiteral("reason"), QStringLiteral("permissions_missing")},
                                       {QStringLiteral("bundle"), candidate.bundleID},
                                       {QStringLiteral("mic"), microphone},
                                       {QStringLiteral("screen"), systemAudio}});
        // The user can start by hand once access is granted.
        if (m_panelKind != MeetingPanelKind::invitation)
            present(MeetingPanelKind::invitation, false);
        return;
    }
    // An unset hook allows the start; a hook answering false defers it.
    if (m_hooks.canStartRecording && !m_hooks.canStartRecording()) {
        // Tried again at the next snapshot, so the recording starts once the dictation is over.
        MeetingLog::meetings().notice(QStringLiteral("auto_start_deferred"),
                                      {{QStringLiteral("reason"), QStringLiteral("dictation_busy")},
                                       {QStringLiteral("bundle"), candidate.bundleID}});
        return;
    }

    // Logged before the task is spawned; the task itself may still decide not to start.
    MeetingLog::meetings().notice(QStringLiteral("auto_start_triggered"), {{QStringLiteral("bundle"), candidate.bundleID}});
    QPointer<MeetingCoordinator> self(this);
    Scheduler* scheduler = &m_scheduler;
    // The task captures the scheduler by pointer and the candidate by value, and reaches
    // coordinator state only through the QPointer.
    m_automaticStartWork = TaskHandle<void>::spawn(m_scheduler, [self, scheduler, candidate](CancellationToken token) -> QCoro::Task<void> {
        // The start runs at the next turn of the event loop, after the current event.
        try {
            // A zero-second sleep that can be cancelled, so the destructor ends the wait and the
            // task returns quietly.
            QCoro::Task<void> turn = sleepFor(*scheduler, 0, token);
            co_await std::move(turn);
        } catch (const CancellationError&) {
            co_return;
        }
        // The coordinator may have been destroyed during the turn.
        if (!self)
            co_return;
        // The candidate counts as the same only if app name, bundle and window title all match; a
        // newer candidate from handleCandidate does not qualify.
        const std::optional<MeetingCandidate>& pending = self->m_pendingAutomaticCandidate;
        const bool same = pending && pending->appName == candidate.appName && pending->bundleID == candidate.bundleID
            && pending->windowTitle == candidate.windowTitle;
        // Every condition is checked again, because settings, busy state, access or the call may
        // have changed during the turn.
        const bool stillPossible = same && self->m_autoStartEnabled && self->m_monitoring && !self->m_suspended
            && !self->m_shuttingDown && !self->isBusy() && self->m_currentCallOwners.contains(candidate.bundleID)
            && self->m_permissions && self->m_permissions->microphoneAuthorized()
            && self->m_permissions->systemAudioAvailable()
            && (!self->m_hooks.canStartRecording || self->m_hooks.canStartRecording());
        if (!stillPossible) {
            // A candidate still pending is tried again at the next snapshot.
            self->m_automaticStartWork.reset();
            co_return;
        }
        // Cleared before the start, so snapshots arriving during the start schedule nothing;
        // isBusy is true from then on anyway.
        self->m_pendingAutomaticCandidate.reset();
        // The start is awaited inside this task, so m_automaticStartWork stays set until it ends.
        QCoro::Task<void> starting = self->startRecording();
        co_await std::move(starting);
        // Cleared after the start, which makes way for a later candidate.
        if (self)
            self->m_automaticStartWork.reset();
    });
    // A task that ended before it was stored must not block the next start.
    if (m_automaticStartWork && m_automaticStartWork->isFinished())
        m_automaticStartWork.reset();
}

// Counts down to an automatic stop when the recorded call has ended, and calls it off when the
// call returns.
void MeetingCoordinator::evaluateAutoStop(const QSet<QString>& activeOwners, double uptime)
{
    if (!m_ownsAudio || !m_autoStopEnabled || m_stopping || m_shuttingDown)
        return;
    // No end-of-call check while the capture is preparing or finalizing.
    if (m_phase != MeetingPhase::recording && m_phase != MeetingPhase::recovering)
        return;
    // Without a countdown, the policy decides. It answers true once the recorded owners have been
    // absent past the grace time, and only then does the countdown begin.
    if (!m_autoStopDeadline) {
        if (m_endPolicy.update(activeOwners, uptime))
            beginAutoStopCountdown();
        return;
    }
    // During a countdown, only the return of an owner that was recorded in the call matters; other
    // owners are ignored.
    if (!activeOwners.intersects(m_endPolicy.recordedCallOwners))
        return;
    // The call is back: the countdown ends and the policy arms again.
    cancelAutoStop();
    // The policy sees the call present again, so a later disappearance starts a new grace period.
    m_endPolicy.update(activeOwners, uptime);
}

// Shows the countdown on the recording card and stops the recording when the wait ends.
void MeetingCoordinator::beginAutoStopCountdown()
{
    // The deadline is for display; the wait itself runs on the monotonic clock.
    const qint64 countdownMilliseconds = qint64(autoStopCountdownSeconds * 1000);
    // The displayed deadline is the wall-clock time plus the countdown; the stop itself waits on
    // the scheduler.
    publish(m_autoStopDeadline, std::optional<QDateTime>(m_scheduler.clock().now().addMSecs(countdownMilliseconds)),
            &MeetingCoordinator::autoStopDeadlineChanged);
    // The card comes forward so the user can choose to keep recording.
    present(MeetingPanelKind::recording, false);
    // A previous wait is cancelled before its handle is replaced.
    if (m_autoStopWork)
        m_autoStopWork->cancel();
    QPointer<MeetingCoordinator> self(this);
    Scheduler* scheduler = &m_scheduler;
    // Captured by value, so the task does not read the constant through the coordinator.
    const double seconds = autoStopCountdownSeconds;
    m_autoStopWork = TaskHandle<void>::spawn(m_scheduler, [self, scheduler, seconds](CancellationToken token) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> waiting = sleepFor(*scheduler, seconds, token);
            co_await std::move(waiting);
        } catch (const CancellationError&) {
            co_return;
        }
        // The wait is void if the coordinator is gone, the task was cancelled, or the deadline was
        // cleared, for example by keepRecording.
        if (!self || token.isCancelled() || !self->m_autoStopDeadline)
            co_return;
        // The deadline is cleared before the stop begins, so the card leaves its countdown
        // display.
        self->publish(self->m_autoStopDeadline, std::optional<QDateTime>(), &MeetingCoordinator::autoStopDeadlineChanged);
        // The handle is dropped first, so the cancelAutoStop inside runStop finds no handle and
        // leaves this running task alone.
        self->m_autoStopWork.reset();
        // Set before stopping, because runStop reads m_autoStopped to schedule the dismissal of
        // the result card.
        self->publish(self->m_autoStopped, true, &MeetingCoordinator::autoStoppedChanged);
        QCoro::Task<void> stopping = self->stopRecording();
        co_await std::move(stopping);
    });
}

// Chooses the calendar list to offer from and applies it at the current wall-clock time.
void MeetingCoordinator::refreshCalendarSuggestion()
{
    // The two lists are never merged: a usable Google connection replaces the system calendar.
    const bool googleUsable = m_googleCalendar && m_googleCalendar->enabled() && m_googleCalendar->account()
        && !m_googleCalendar->needsConsent();
    // When neither source applies, the list is empty; applying it still clears a scheduled meeting
    // that has gone stale.
    std::vector<CalendarMeeting> meetings;
    if (googleUsable)
        meetings = m_googleCalendarEvents;
    else if (m_calendarEnabled)
        meetings = m_localCalendarEvents;
    // Google events are used even when the system calendar setting is off.
    applyCalendarMeetings(meetings, m_scheduler.clock().now());
}

// Keeps the scheduled-meeting invitation in step with the calendar. A stale offer is withdrawn and
// the next meeting from the policy is offered.
void MeetingCoordinator::applyCalendarMeetings(const std::vector<CalendarMeeting>& meetings, const QDateTime& now)
{
    // Nothing changes while monitoring is off, during shutdown, while busy, or while an automatic
    // start waits.
    if (!m_monitoring || m_shuttingDown || isBusy() || m_pendingAutomaticCandidate)
        return;
    if (m_scheduledMeeting) {
        // The window is converted to milliseconds for QDateTime::addMSecs.
        const qint64 window = qint64(scheduledMeetingWindowSeconds * 1000);
        // The offered meeting stays current only while it has not ended and its start lies within
        // the window around now. With a window of W seconds, a meeting that started W+1 seconds
        // ago is stale even if it is still running.
        const bool current = std::any_of(meetings.begin(), meetings.end(), [&](const CalendarMeeting& meeting) {
            return meeting.id == m_scheduledMeeting->id && meeting.endsAt > now
                && meeting.startsAt >= now.addMSecs(-window) && meeting.startsAt <= now.addMSecs(window);
        });
        if (!current) {
            // Gone stale: hidden without counting as turned down.
            publish(m_scheduledMeeting, std::optional<CalendarMeeting>(), &MeetingCoordinator::scheduledMeetingChanged);
            // The invitation is hidden only if it is the card on screen; other cards stay.
            if (m_panelKind == MeetingPanelKind::invitation) {
                publish(m_panelKind, std::optional<MeetingPanelKind>(), &MeetingCoordinator::panelKindChanged);
                hidePanel();
            }
        }
    }
    // Setup, recording and result cards are never replaced by a calendar offer.
    if (m_panelKind && m_panelKind != MeetingPanelKind::invitation)
        return;
    // The policy picks the meeting to offer, skipping those dismissed earlier.
    const std::optional<CalendarMeeting> next = m_calendarPolicy.next(meetings, now);
    if (!next)
        return;
    // A calendar offer replaces any app suggestion, so the invitation shows the meeting.
    publish(m_scheduledMeeting, next, &MeetingCoordinator::scheduledMeetingChanged);
    publish(m_suggestedApp, std::optional<QString>(), &MeetingCoordinator::suggestedAppChanged);
    m_suggestedBundleID.reset();
    m_suggestedWindowTitle.reset();
    // The invitation is shown without taking focus.
    present(MeetingPanelKind::invitation, false);
}

// The panel kind is published even when no presenter is attached, so observers and tests see which
// card is due.
void MeetingCoordinator::present(MeetingPanelKind kind, bool activate)
{
    if (m_shuttingDown)
        return;
    publish(m_panelKind, std::optional<MeetingPanelKind>(kind), &MeetingCoordinator::panelKindChanged);
    if (!m_presentsPanels || !m_panelPresenter)
        return;
    // The presenter is handed the coordinator itself to read its state from.
    m_panelPresenter->showMeetingPanel(*this, activate);
}

// Hides through the presenter only when panels are presented at all.
void MeetingCoordinator::hidePanel()
{
    if (m_presentsPanels && m_panelPresenter)
        m_panelPresenter->hideMeetingPanel();
}

// Opening the panel by hand drops a pending automatic start.
void MeetingCoordinator::showPanel()
{
    if (m_shuttingDown)
        return;
    m_pendingAutomaticCandidate.reset();
    // The application's hook runs before any card is shown.
    if (m_hooks.onManualPresentation)
        m_hooks.onManualPresentation();
    // While busy, the card that fits is shown: recording if this coordinator owns the capture,
    // setup otherwise.
    if (isBusy()) {
        present(m_ownsAudio ? MeetingPanelKind::recording : MeetingPanelKind::setup, true);
        return;
    }
    // An idle manual open shows a plain invitation with no app suggestion or calendar meeting.
    publish(m_suggestedApp, std::optional<QString>(), &MeetingCoordinator::suggestedAppChanged);
    m_suggestedBundleID.reset();
    m_suggestedWindowTitle.reset();
    publish(m_scheduledMeeting, std::optional<CalendarMeeting>(), &MeetingCoordinator::scheduledMeetingChanged);
    // Activated, because the user asked for it.
    present(MeetingPanelKind::invitation, true);
}

// Closes the card and makes the offer it showed stay dismissed, unless a recording is owned.
void MeetingCoordinator::dismissPanel()
{
    // A running recording's card stays.
    if (m_ownsAudio)
        return;
    // Also drops a pending automatic start and any scheduled hiding of the result card.
    m_pendingAutomaticCandidate.reset();
    cancelResultDismissal();
    // Hidden until it ends, whatever the calendar delivers meanwhile.
    if (m_scheduledMeeting)
        m_calendarPolicy.dismiss(*m_scheduledMeeting);
    // The detector is told to drop its current candidate.
    if (m_detector)
        m_detector->dismissCurrent();
    // The suggestion fields are cleared so a later start does not reuse them.
    m_suggestedBundleID.reset();
    m_suggestedWindowTitle.reset();
    // The panel kind is cleared before the panel is hidden.
    publish(m_panelKind, std::optional<MeetingPanelKind>(), &MeetingCoordinator::panelKindChanged);
    hidePanel();
}

// Settings are shown only through the application's hook; without one, nothing happens.
void MeetingCoordinator::showSettings()
{
    if (m_hooks.onShowSettings)
        m_hooks.onShowSettings();
}

void MeetingCoordinator::playCaptureWarning()
{
    // Without a sound player, the warning is shown but not played.
    if (!m_sounds)
        return;
    // The cue plays at full volume; a null cue plays nothing.
    if (const std::shared_ptr<SoundCue> cue = m_sounds->cue(captureWarningCue(), 1.0f))
        cue->play();
}

// Transcripts

void MeetingCoordinator::openTranscriptsFolder()
{
    // Reveals the last saved recording if it still exists, otherwise the transcript directory,
    // otherwise reports through the status message.
    const QString directory = m_service.transcriptDirectory();
    // Without a saved recording, the first candidate is the directory itself.
    const QString item = m_lastSavedURL.value_or(directory);
    // An empty or vanished path falls through to the next choice.
    if (!item.isEmpty() && QFileInfo::exists(item)) {
        m_revealTranscript(item);
        return;
    }
    if (!directory.isEmpty() && QFileInfo::exists(directory)) {
        m_revealTranscript(directory);
        return;
    }
    // Neither path exists, so the status message says there is no folder.
    publish(m_statusMessage, noTranscriptsFolderText(), &MeetingCoordinator::statusMessageChanged);
}

// The answer reports only whether the name was accepted; the transcript opens later, if at all.
bool MeetingCoordinator::openTranscript(const QString& sessionFolder)
{
    // The name comes from a clicked notification: only a recording folder's own name.
    if (!MeetingFolders::isSessionFolderName(sessionFolder))
        return false;
    QPointer<MeetingCoordinator> self(this);
    // The task is not stored, so nothing cancels it. It checks the QPointer before it starts.
    TaskHandle<void>::spawn(m_scheduler, [self, sessionFolder](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<bool> opening = self->openFinishedTranscript(sessionFolder);
        co_await std::move(opening);
    });
    return true;
}

// Checks the name again, so a direct call gets the same restriction.
QCoro::Task<bool> MeetingCoordinator::openFinishedTranscript(QString sessionFolder)
{
    if (!MeetingFolders::isSessionFolderName(sessionFolder))
        co_return false;
    // The transcript is looked up inside the current transcript directory under the given folder
    // name.
    const QString transcript =
        QDir(m_service.transcriptDirectory()).filePath(sessionFolder + QStringLiteral("/Transcript.txt"));
    QPointer<MeetingCoordinator> self(this);
    // The store reads the transcript's record from disk.
    QFuture<bool> checking = QtConcurrent::run([transcript] {
        // A missing file fails before its record is read.
        return QFileInfo(transcript).isFile() && RecordingMetadataStore::isTranscriptFinished(transcript);
    });
    const bool finished = co_await checking;
    // An unfinished transcript, or a coordinator destroyed during the check, opens nothing.
    if (!self || !finished)
        co_return false;
    // Opened through the configured action, which defaults to the desktop's default application.
    m_openTranscript(transcript);
    co_return true;
}

// Calendar enrichment

void MeetingCoordinator::enrichRecording(QStringList transcripts)
{
    // At most one enrichment runs; a request made meanwhile is dropped, and an empty list starts
    // nothing.
    if (m_calendarEnrichment || transcripts.isEmpty())
        return;
    startEnrichment(std::move(transcripts), false);
}

void MeetingCoordinator::enrichPendingRecordings()
{
    // A sweep is skipped while an enrichment runs; the next calendar sync triggers another.
    if (m_calendarEnrichment)
        return;
    // An empty list with sweepFirst set makes the task build its own list from disk.
    startEnrichment({}, true);
}

// Matches each transcript against the Google calendar in turn and saves the match beside it.
// Everything runs in one task stored in m_calendarEnrichment.
void MeetingCoordinator::startEnrichment(QStringList transcripts, bool sweepFirst)
{
    QPointer<MeetingCoordinator> self(this);
    // A raw pointer to the file system is captured; the workers use it without the QPointer.
    MeetingFileSystem* files = &m_files;
    // The directory is read once, when the task starts.
    const QString directory = m_service.transcriptDirectory();
    // The file work runs on workers; the main thread only orders it and awaits Google.
    auto body = [self, files, transcripts, sweepFirst, directory](CancellationToken token) -> QCoro::Task<void> {
        // A copy, so a sweep can replace the list handed in.
        QStringList locations = transcripts;
        if (sweepFirst) {
            // The sweep lists and filters folders off the main thread, up to enrichmentSweepLimit
            // of the newest.
            QFuture<QStringList> sweeping = QtConcurrent::run([files, directory] {
                return unmatchedRecordings(*files, directory, enrichmentSweepLimit);
            });
            locations = co_await sweeping;
        }
        // std::as_const keeps the range loop from detaching the implicitly shared list.
        for (const QString& location : std::as_const(locations)) {
            // Checked before each recording, so cancellation stops between recordings.
            if (!self || token.isCancelled())
                co_return;
            // A load that fails or finds the transcript unfinished yields nothing and skips the
            // recording.
            QFuture<std::optional<RecordingMetadata>> loading =
                QtConcurrent::run([files, location] { return finishedRecordingMetadata(*files, location); });
            const std::optional<RecordingMetadata> metadata = co_await loading;
            // Without a Google source every match fails and the recording is skipped.
            if (!self || !metadata || !self->m_googleCalendar)
                continue;
            // Any exception from the match leaves it empty, and the recording is skipped until the
            // next sweep.
            std::optional<RecordingCalendarMatch> match;
            try {
                // The Google match runs on the main thread as a coroutine.
                QCoro::Task<RecordingCalendarMatch> matching = self->m_googleCalendar->calendarMatch(*metadata);
                match = co_await std::move(matching);
            } catch (...) {
            }
            if (!match)
                continue;
            // The match is copied into the worker lambda; a failed save is swallowed.
            QFuture<void> saving = QtConcurrent::run([files, location, stored = *match] {
                try {
                    RecordingMetadataStore::save(stored, location, *files);
                } catch (...) {
                    // Tried again after the next calendar sync.
                }
            });
            // Saves are awaited one at a time, so recordings are handled strictly in order.
            co_await saving;
        }
        // The handle is cleared when the loop ends, so the next request can start.
        if (self)
            self->m_calendarEnrichment.reset();
    };
    // A body that finished synchronously leaves a finished handle, which is dropped so later
    // requests are not blocked.
    m_calendarEnrichment = TaskHandle<void>::spawn(m_scheduler, std::move(body));
    if (m_calendarEnrichment->isFinished())
        m_calendarEnrichment.reset();
}

// Rethrows the stored exception to learn its type. An engine error with a description supplies the
// message; anything else gets the generic start failure text.
QString MeetingCoordinator::recordingFailureMessage(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const MeetingEngineError& failure) {
        const QString description = failure.description();
        // An engine error with an empty description also falls back to the generic text.
        if (!description.isEmpty())
            return description;
    } catch (...) {
    }
    return startFailureText();
}

// Recording control

QCoro::Task<void> MeetingCoordinator::prepareModels(bool showSetup)
{
    // Does nothing during shutdown or while another operation or an active phase runs.
    if (m_shuttingDown || isBusy())
        co_return;
    QPointer<MeetingCoordinator> self(this);
    // Set first, so isBusy answers true for the whole preparation.
    publish(m_operationInProgress, true, &MeetingCoordinator::operationInProgressChanged);
    // The phase and status are set locally before the service reports anything.
    publish(m_phase, MeetingPhase::preparing, &MeetingCoordinator::phaseChanged);
    publish(m_statusMessage, localized(QStringLiteral("meeting.model.downloading")), &MeetingCoordinator::statusMessageChanged);
    // The setup card is shown only when the caller asks.
    if (showSetup)
        present(MeetingPanelKind::setup, false);

    // The exception is kept instead of rethrown, so the mirror and the flags are restored below in
    // every case.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> preparing = m_service.prepareModels();
        co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The mirror is refreshed first; on failure, the failed phase and message then override what
    // the service reported.
    syncFromService();
    if (failure) {
        MeetingLog::meetings().error(QStringLiteral("meeting_model_prepare_failed"));
        publish(m_phase, MeetingPhase::failed, &MeetingCoordinator::phaseChanged);
        publish(m_statusMessage, recordingFailureMessage(failure), &MeetingCoordinator::statusMessageChanged);
    } else if (m_modelReady && m_transcription == MeetingTranscriptionState::idle()) {
        // The ready message appears only when no transcription is running, so it does not hide a
        // transcription status.
        publish(m_statusMessage, localized(QStringLiteral("meeting.model.ready")), &MeetingCoordinator::statusMessageChanged);
    }
    // Cleared last, whatever the outcome, so the coordinator is not left busy.
    publish(m_operationInProgress, false, &MeetingCoordinator::operationInProgressChanged);
}

QCoro::Task<void> MeetingCoordinator::startRecording()
{
    // A suspended coordinator refuses to start, as it does during shutdown or while busy.
    if (m_shuttingDown || m_suspended || isBusy())
        co_return;
    // The hook is how dictation blocks a meeting recording; a refusal shows the invitation with a
    // message to finish dictating.
    if (m_hooks.canStartRecording && !m_hooks.canStartRecording()) {
        MeetingLog::meetings().notice(QStringLiteral("meeting_recording_start_refused"),
                                      {{QStringLiteral("reason"), QStringLiteral("dictating")}});
        publish(m_statusMessage, finishDictationText(), &MeetingCoordinator::statusMessageChanged);
        present(MeetingPanelKind::invitation, false);
        co_return;
    }
    QPointer<MeetingCoordinator> self(this);
    // The meeting being recorded is not offered again before it ends.
    if (m_scheduledMeeting)
        m_calendarPolicy.dismiss(*m_scheduledMeeting);
    // A waiting automatic candidate is dropped, because this start takes its place.
    m_pendingAutomaticCandidate.reset();
    // The detector drops its current candidate as well.
    if (m_detector)
        m_detector->dismissCurrent();
    // Any scheduled hiding of the result card and any running countdown are stopped before the new
    // recording.
    cancelResultDismissal();
    cancelAutoStop();

    // The recorded application already in the call arms the end-of-call check at once.
    m_endPolicy.reset(m_suggestedBundleID ? QSet<QString>{*m_suggestedBundleID} : QSet<QString>{});
    // If the suggested app X is already among the call owners, the policy records X as present at
    // the current uptime.
    if (m_suggestedBundleID && m_currentCallOwners.contains(*m_suggestedBundleID))
        m_endPolicy.update(QSet<QString>{*m_suggestedBundleID}, m_scheduler.clock().uptime());

    // The auto-stop flag of an earlier recording is cleared.
    publish(m_autoStopped, false, &MeetingCoordinator::autoStoppedChanged);
    publish(m_operationInProgress, true, &MeetingCoordinator::operationInProgressChanged);
    // Set before the hook and updateMonitoring, so both see the recording as owned.
    m_ownsAudio = true;
    // The hook runs application code, so the QPointer is checked after it.
    if (m_hooks.onRecordingChanged)
        m_hooks.onRecordingChanged(true);
    if (!self)
        co_return;
    // With the capture owned, auto-stop alone can now keep the detector running.
    updateMonitoring();
    // The card shows the starting state before the service begins.
    publish(m_phase, MeetingPhase::preparing, &MeetingCoordinator::phaseChanged);
    publish(m_statusMessage, startingText(), &MeetingCoordinator::statusMessageChanged);
    present(MeetingPanelKind::recording, false);

    // The call being recorded: the suggested application's, else the only one in a call.
    std::optional<MeetingCandidate> candidate;
    // The suggested bundle is looked up among the candidates of the latest snapshot.
    if (m_suggestedBundleID) {
        const auto match = std::find_if(m_currentCandidates.begin(), m_currentCandidates.end(),
                                        [&](const MeetingCandidate& c) { return c.bundleID == *m_suggestedBundleID; });
        if (match != m_currentCandidates.end())
            candidate = *match;
    }
    // Without a match, the candidate is used only when the snapshot holds exactly one.
    if (!candidate && m_currentCandidates.size() == 1)
        candidate = m_currentCandidates.front();
    // Each context field prefers the stored suggestion and falls back to the candidate. With no
    // suggestion and a single candidate for app A, the context names A.
    RecordingMeetingContext context;
    context.appName = m_suggestedApp ? m_suggestedApp : (candidate ? std::optional<QString>(candidate->appName) : std::nullopt);
    context.bundleID =
        m_suggestedBundleID ? m_suggestedBundleID : (candidate ? std::optional<QString>(candidate->bundleID) : std::nullopt);
    // The window title prefers the candidate's, because it reflects the latest snapshot.
    context.windowTitle = candidate && candidate->windowTitle ? candidate->windowTitle : m_suggestedWindowTitle;
    // The context is handed to the service before the start.
    m_service.setRecordingContext(context);

    // Cancellation is told apart from failure: a cancel restores the mirror, while a failure shows
    // its message.
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        QCoro::Task<void> starting = m_service.startRecording();
        co_await std::move(starting);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The coordinator may have been destroyed while the start ran.
    if (!self)
        co_return;

    // The recording started.
    if (!cancelled && !failure) {
        // Shutdown began while the start ran. The service is stopped directly, so no hook runs and
        // no card is shown.
        if (m_shuttingDown) {
            // Quit began meanwhile: the recording is stopped and saved, nothing is shown.
            QCoro::Task<void> stopping = m_service.stopRecording();
            // Awaited before the flags are cleared, so the coordinator stays busy until the stop
            // is done.
            co_await std::move(stopping);
            if (!self)
                co_return;
            // Ownership ends without the recording-changed hook.
            m_ownsAudio = false;
            publish(m_operationInProgress, false, &MeetingCoordinator::operationInProgressChanged);
            co_return;
        }
        // Logged only for a start that completed outside shutdown.
        MeetingLog::meetings().notice(QStringLiteral("meeting_recording_started"));
        // The mirror picks up the recording phase from the service.
        syncFromService();
        // Cleared after the sync, so observers never see idle and not busy between the two.
        publish(m_operationInProgress, false, &MeetingCoordinator::operationInProgressChanged);
        co_return;
    }

    // A failure and a cancel are logged at different levels.
    if (failure)
        MeetingLog::meetings().error(QStringLiteral("meeting_recording_start_failed"));
    else
        MeetingLog::meetings().notice(QStringLiteral("meeting_recording_start_cancelled"));
    // The service is stopped even after a failed start, so whatever capture had begun is released.
    QCoro::Task<void> stopping = m_service.stopRecording();
    co_await std::move(stopping);
    if (!self)
        co_return;
    // The check avoids a second false report when ownership has already ended.
    if (m_ownsAudio) {
        m_ownsAudio = false;
        // The hook is not told during shutdown or suspend.
        if (!m_shuttingDown && !m_suspended && m_hooks.onRecordingChanged)
            m_hooks.onRecordingChanged(false);
        if (!self)
            co_return;
    }
    // A cancel mirrors the service's state; a failure overrides the phase and shows the reason.
    if (cancelled) {
        syncFromService();
    } else {
        // Not mirrored: the failure stays until the service changes again.
        publish(m_phase, MeetingPhase::failed, &MeetingCoordinator::phaseChanged);
        publish(m_statusMessage, recordingFailureMessage(failure), &MeetingCoordinator::statusMessageChanged);
    }
    // The result card is skipped while shutting down or suspended.
    if (!m_shuttingDown && !m_suspended)
        present(MeetingPanelKind::result, false);
    // Cleared last, so isBusy stays true until the result is in place.
    publish(m_operationInProgress, false, &MeetingCoordinator::operationInProgressChanged);
}

// Joins a stop already under way instead of running a second one.
QCoro::Task<void> MeetingCoordinator::stopRecording()
{
    // The stopFinished signal from the running stop resumes this caller.
    if (m_stopping) {
        // A stop already runs: wait until it has saved, so a sign-out or a quit behind a
        // stop the user began returns only once the recording is on disk.
        auto finished = qCoro(this, &MeetingCoordinator::stopFinished);
        // Resumes when runStop emits stopFinished after saving.
        co_await std::move(finished);
        co_return;
    }
    // Otherwise this call runs the stop itself.
    QCoro::Task<void> stopping = runStop();
    co_await std::move(stopping);
}

// Stops and saves through the service, updates the mirror and the ownership, and shows the result.
QCoro::Task<void> MeetingCoordinator::runStop()
{
    QPointer<MeetingCoordinator> self(this);
    // Set first, so syncFromService and evaluateAutoStop do not start another stop meanwhile.
    m_stopping = true;
    // A stop ends any countdown and clears its deadline.
    cancelAutoStop();
    // The saving state is shown only for a recording this coordinator owns.
    if (m_ownsAudio) {
        publish(m_phase, MeetingPhase::finalizing, &MeetingCoordinator::phaseChanged);
        publish(m_statusMessage, savingText(), &MeetingCoordinator::statusMessageChanged);
    }
    // The stop is awaited.
    QCoro::Task<void> stopping = m_service.stopRecording();
    co_await std::move(stopping);
    if (!self)
        co_return;
    // Logs whether the stopped recording was owned.
    MeetingLog::meetings().notice(QStringLiteral("meeting_recording_stopped"), {{QStringLiteral("owned"), m_ownsAudio}});
    // The mirror takes the phase and the saved path from the service.
    syncFromService();
    // Ownership ends here; the hook is told unless the stop belongs to a shutdown or suspend.
    if (m_ownsAudio) {
        m_ownsAudio = false;
        if (!m_shuttingDown && !m_suspended && m_hooks.onRecordingChanged)
            m_hooks.onRecordingChanged(false);
        if (!self)
            co_return;
    }
    // Without an owned capture, the detector may stop if only auto-stop needed it.
    updateMonitoring();
    // The result card is shown unless shutting down.
    if (!m_shuttingDown)
        present(MeetingPanelKind::result, false);
    // Only an automatic stop that saved without failing hides its result card on a timer.
    if (m_autoStopped && !m_shuttingDown && m_phase != MeetingPhase::failed)
        scheduleResultDismissal();
    // Cleared before the signal, so waiters resumed by it can start the next stop or start.
    m_stopping = false;
    Q_EMIT stopFinished();
}

// Hides the result card after autoStopResultSeconds, replacing any earlier timer.
void MeetingCoordinator::scheduleResultDismissal()
{
    cancelResultDismissal();
    QPointer<MeetingCoordinator> self(this);
    Scheduler* scheduler = &m_scheduler;
    // The wait runs on the scheduler and can be cancelled through the stored handle.
    m_resultDismissWork = TaskHandle<void>::spawn(m_scheduler, [self, scheduler](CancellationToken token) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> waiting = sleepFor(*scheduler, autoStopResultSeconds, token);
            co_await std::move(waiting);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        // The handle is dropped before dismissing, because dismissPanel calls
        // cancelResultDismissal.
        self->m_resultDismissWork.reset();
        // Nothing is hidden if another card took its place or an operation began.
        if (self->m_panelKind == MeetingPanelKind::result && !self->isBusy())
            self->dismissPanel();
    });
}

void MeetingCoordinator::cancelResultDismissal()
{
    // Nothing to cancel if no dismissal is scheduled.
    if (!m_resultDismissWork)
        return;
    m_resultDismissWork->cancel();
    m_resultDismissWork.reset();
}

// Stops monitoring, stops any recording and hides the panel. monitoring starts again only through
// startMonitoring.
QCoro::Task<void> MeetingCoordinator::suspend()
{
    QPointer<MeetingCoordinator> self(this);
    // Set first, so the stop skips the recording-changed hook and new starts are refused.
    m_suspended = true;
    // Sources stop before the recording does, so no candidate arrives during the stop.
    stopMonitoring();
    // Goes through stopRecording, so it joins a stop already running.
    QCoro::Task<void> stopping = stopRecording();
    co_await std::move(stopping);
    if (!self)
        co_return;
    // The panel kind is cleared and the panel hidden once the recording is saved.
    publish(m_panelKind, std::optional<MeetingPanelKind>(), &MeetingCoordinator::panelKindChanged);
    hidePanel();
}

// Ends everything for quit. Later callbacks and starts check m_shuttingDown and do nothing.
QCoro::Task<void> MeetingCoordinator::shutdown()
{
    QPointer<MeetingCoordinator> self(this);
    // Set first, so the service callbacks and the other coroutines see the shutdown.
    m_shuttingDown = true;
    // Countdowns and dismissal timers stop before the recording does.
    cancelAutoStop();
    cancelResultDismissal();
    stopMonitoring();
    // The service directly: no callback to the application and no card.
    QCoro::Task<void> stopping = m_service.stopRecording();
    // The stop is awaited, so the recording is saved before the shutdown returns.
    co_await std::move(stopping);
    if (!self)
        co_return;
    // Untranscribed recordings stay queued on disk for the next launch.
    m_service.cancelTranscription();
    // Ownership is dropped without the hook, as intended on quit.
    m_ownsAudio = false;
    // The panel kind is cleared and the panel hidden last.
    publish(m_panelKind, std::optional<MeetingPanelKind>(), &MeetingCoordinator::panelKindChanged);
    hidePanel();
}

void MeetingCoordinator::disconnectGoogleCalendar()
{
    // Without a Google source this does nothing.
    if (m_googleCalendar)
        m_googleCalendar->disconnectAccount();
}

// Publishes the given values directly, bypassing the service, so a card can be shown in any state.
// The status message changes only when given, and ownership and stop flags are untouched.
void MeetingCoordinator::applyPreviewState(const PreviewState& state)
{
    publish(m_panelKind, state.panelKind, &MeetingCoordinator::panelKindChanged);
    publish(m_phase, state.phase, &MeetingCoordinator::phaseChanged);
    if (state.statusMessage)
        publish(m_statusMessage, *state.statusMessage, &MeetingCoordinator::statusMessageChanged);
    publish(m_elapsedSeconds, state.elapsedSeconds, &MeetingCoordinator::elapsedSecondsChanged);
    publish(m_modelReady, state.modelReady, &MeetingCoordinator::modelReadyChanged);
    publish(m_speakerModelReady, state.speakerModelReady, &MeetingCoordinator::speakerModelReadyChanged);
    publish(m_transcription, state.transcription, &MeetingCoordinator::transcriptionChanged);
    publish(m_suggestedApp, state.suggestedApp, &MeetingCoordinator::suggestedAppChanged);
    publish(m_autoStopDeadline, state.autoStopDeadline, &MeetingCoordinator::autoStopDeadlineChanged);
    publish(m_autoStopped, state.autoStopped, &MeetingCoordinator::autoStoppedChanged);
    publish(m_lastSavedURL, state.lastSavedURL, &MeetingCoordinator::lastSavedURLChanged);
    publish(m_microphoneAccessGranted, state.microphoneAccessGranted,
            &MeetingCoordinator::microphoneAccessGrantedChanged);
    publish(m_systemAudioAccessGranted, state.systemAudioAccessGranted,
            &MeetingCoordinator::systemAudioAccessGrantedChanged);
}
