#pragma once

#include "LocalMeetingEngine/MeetingPhase.h"
#include "LocalMeetingEngine/MeetingSegment.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/MeetingTranscriptionState.h"
#include "Pelmor_Voice/CalendarMeeting.h"
#include "Pelmor_Voice/CalendarMeetingPolicy.h"
#include "Pelmor_Voice/MeetingCoordinating.h"
#include "Pelmor_Voice/MeetingDetectionRecords.h"
#include "Pelmor_Voice/MeetingEndPolicy.h"
#include "Pelmor_Voice/MeetingPanelKind.h"
#include "Platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Defaults;
class GoogleMeetingCalendarProviding;
class MeetingCalendarProviding;
class MeetingDetecting;
class MeetingFileSystem;
class MeetingPanelPresenting;
class MeetingServiceProviding;
class PermissionProbe;
class Scheduler;
class SoundPlayer;

// The one object through which the application deals with meetings: it mirrors the
// meeting service, keeps the five meeting settings, decides which collaborators run and,
// at the first start of monitoring, resumes the transcriptions an earlier run left behind.
//
// Main thread only. Every published value is stored before its signal, then `changed()`
// follows. Collaborators are not owned and must outlive the coordinator; an absent
// detector or calendar source is never started nor asked, and an absent Google source
// counts as not enabled. Creating the coordinator starts nothing.
class MeetingCoordinator final : public QObject, public MeetingCoordinating {
    Q_OBJECT
    Q_PROPERTY(MeetingPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(double elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY modelReadyChanged)
    Q_PROPERTY(bool speakerModelReady READ speakerModelReady NOTIFY speakerModelReadyChanged)
    Q_PROPERTY(double setupProgress READ setupProgress NOTIFY setupProgressChanged)
    Q_PROPERTY(QString calendarStatus READ calendarStatus NOTIFY calendarStatusChanged)
    Q_PROPERTY(bool calendarEnabled READ calendarEnabled WRITE setCalendarEnabled NOTIFY calendarEnabledChanged)
    Q_PROPERTY(bool operationInProgress READ operationInProgress NOTIFY operationInProgressChanged)
    Q_PROPERTY(bool microphoneAccessGranted READ microphoneAccessGranted NOTIFY microphoneAccessGrantedChanged)
    Q_PROPERTY(bool systemAudioAccessGranted READ systemAudioAccessGranted NOTIFY systemAudioAccessGrantedChanged)
    Q_PROPERTY(bool detectionEnabled READ detectionEnabled WRITE setDetectionEnabled NOTIFY detectionEnabledChanged)
    Q_PROPERTY(bool autoStartEnabled READ autoStartEnabled WRITE setAutoStartEnabled NOTIFY autoStartEnabledChanged)
    Q_PROPERTY(bool autoStopEnabled READ autoStopEnabled WRITE setAutoStopEnabled NOTIFY autoStopEnabledChanged)
    Q_PROPERTY(bool keepAudioEnabled READ keepAudioEnabled WRITE setKeepAudioEnabled NOTIFY keepAudioEnabledChanged)
    Q_PROPERTY(bool autoStopped READ autoStopped NOTIFY autoStoppedChanged)

public:
    // The settings' keys.
    static QString calendarEnabledKey() { return QStringLiteral("meetingCalendarEnabled"); }
    static QString detectionEnabledKey() { return QStringLiteral("meetingDetectionEnabled"); }
    static QString autoStartEnabledKey() { return QStringLiteral("meetingAutoStartEnabled"); }
    static QString autoStopEnabledKey() { return QStringLiteral("meetingAutoStopEnabled"); }
    static QString keepAudioEnabledKey() { return QStringLiteral("meetingKeepAudioEnabled"); }

    static QString initialStatusMessage() { return QStringLiteral("Meeting recordings stay on this computer."); }
    static QString initialCalendarStatus() { return QStringLiteral("Connect your calendars to see upcoming meetings."); }

    // The end-of-call countdown, the time the result card stays after an automatic stop,
    // and the end policy's grace, in seconds.
    static constexpr double autoStopCountdownSeconds = 10;
    static constexpr double autoStopResultSeconds = 12;
    static constexpr double endGraceSeconds = 45;
    // The calendar sweep reads at most this many of the newest recording folders.
    static constexpr int enrichmentSweepLimit = 100;

    struct Collaborators {
        MeetingServiceProviding& service;
        Defaults& defaults;
        // Answers for the microphone and the system audio, read off the main thread.
        std::shared_ptr<PermissionProbe> permissions;
        // Runs the coordinator's own tasks; its clock's uptime is the policies' time.
        Scheduler& scheduler;
        MeetingDetecting* detector = nullptr;
        MeetingCalendarProviding* calendar = nullptr;
        GoogleMeetingCalendarProviding* googleCalendar = nullptr;
        // False in the screenshot gallery: cards are published but never shown, no sound.
        bool presentsPanels = true;
        // Plays the alert for a new capture warning; absent: no sound.
        SoundPlayer* sounds = nullptr;
        // Opens a finished transcript with its default application; absent: the desktop's
        // default handler for the file.
        std::function<void(const QString& path)> openTranscript = {};
        // Shows a transcript or the transcripts folder selected in the file manager;
        // absent: the desktop's default handler opens the folder.
        std::function<void(const QString& path)> revealTranscript = {};
        // The recordings' files, for the calendar enrichment; absent: the real file system.
        MeetingFileSystem* files = nullptr;
    };

    // The cue played when a recording starts missing one of its sources.
    static QString captureWarningCue() { return QStringLiteral("buzz"); }
    // The coordinator's own status sentences (the meeting card recognises them by wording).
    static QString startingText() { return MeetingTexts::startingRecording(); }
    static QString finishDictationText() { return QStringLiteral("Finish your dictation, then start the meeting."); }
    static QString savingText() { return MeetingTexts::savingRecording(); }
    static QString startFailureText()
    {
        return QStringLiteral("Meeting recording could not start. Check microphone and system audio access, then try again.");
    }
    static QString noTranscriptsFolderText()
    {
        return QStringLiteral("Your transcripts folder is created after the first meeting.");
    }
    // How far a published calendar meeting's start may move before it stops being offered.
    static constexpr double scheduledMeetingWindowSeconds = 120;

    explicit MeetingCoordinator(Collaborators collaborators, QObject* parent = nullptr);
    ~MeetingCoordinator() override;

    // Mirrored from the service.
    MeetingPhase phase() const override { return m_phase; }
    QString statusMessage() const { return m_statusMessage; }
    std::vector<MeetingSegment> segments() const { return m_segments; }
    double elapsedSeconds() const { return m_elapsedSeconds; }
    bool modelReady() const override { return m_modelReady; }
    bool speakerModelReady() const { return m_speakerModelReady; }
    MeetingTranscriptionState transcription() const override { return m_transcription; }
    std::optional<QString> lastSavedURL() const { return m_lastSavedURL; }
    double setupProgress() const override { return m_setupProgress; }

    // The offered call's application, the offered calendar meeting, the system calendar's
    // last status sentence, the card on screen.
    std::optional<QString> suggestedApp() const { return m_suggestedApp; }
    std::optional<QString> suggestedBundleID() const { return m_suggestedBundleID; }
    std::optional<QString> suggestedWindowTitle() const { return m_suggestedWindowTitle; }
    std::optional<CalendarMeeting> scheduledMeeting() const { return m_scheduledMeeting; }
    QString calendarStatus() const { return m_calendarStatus; }
    std::optional<MeetingPanelKind> panelKind() const { return m_panelKind; }
    bool operationInProgress() const { return m_operationInProgress; }
    std::optional<QDateTime> autoStopDeadline() const { return m_autoStopDeadline; }
    bool autoStopped() const { return m_autoStopped; }

    // Set only by `refreshPermissions()`.
    bool microphoneAccessGranted() const { return m_microphoneAccessGranted; }
    bool systemAudioAccessGranted() const { return m_systemAudioAccessGranted; }

    // The settings. Each setter publishes and stores the value, then applies its effect
    // (also when the value is unchanged).
    bool calendarEnabled() const { return m_calendarEnabled; }
    void setCalendarEnabled(bool enabled);
    bool detectionEnabled() const { return m_detectionEnabled; }
    void setDetectionEnabled(bool enabled);
    // Off: a call waiting for its automatic start is forgotten.
    bool autoStartEnabled() const { return m_autoStartEnabled; }
    void setAutoStartEnabled(bool enabled);
    // Off: a running end-of-call countdown ends and the end policy starts afresh.
    bool autoStopEnabled() const { return m_autoStopEnabled; }
    void setAutoStopEnabled(bool enabled);
    // Reaches the service at once; monitoring is not evaluated again.
    bool keepAudioEnabled() const { return m_keepAudioEnabled; }
    void setKeepAudioEnabled(bool enabled);

    // The recording card's "Keep recording": the end-of-call countdown ends and the end
    // policy starts afresh, learning the call's owners from the next snapshot.
    void keepRecording();

    // Starts the collaborators the settings ask for; the first call in the coordinator's
    // life also resumes pending transcriptions. Nothing once shutting down.
    void startMonitoring();
    // Stops the detector and both calendar sources, whatever the settings.
    void stopMonitoring();
    // Tells each present collaborator to start or stop, on every call.
    void updateMonitoring();
    // Reads the microphone and system-audio answers off the main thread and publishes them.
    QCoro::Task<void> refreshPermissions();

    // Copies the service's state into the published values.
    void syncFromService();

    // State kept for recording control and automatic start and stop.
    bool isMonitoring() const { return m_monitoring; }
    bool isShuttingDown() const { return m_shuttingDown; }
    bool isSuspended() const { return m_suspended; }
    bool ownsAudio() const { return m_ownsAudio; }
    std::optional<MeetingCandidate> pendingAutomaticCandidate() const { return m_pendingAutomaticCandidate; }
    const MeetingEndPolicy& endPolicy() const { return m_endPolicy; }
    const CalendarMeetingPolicy& calendarPolicy() const { return m_calendarPolicy; }
    const QSet<QString>& currentCallOwners() const { return m_currentCallOwners; }
    const std::vector<MeetingCandidate>& currentCandidates() const { return m_currentCandidates; }
    bool isStopping() const { return m_stopping; }
    // The finished transcripts already handed to the calendar enrichment.
    const QSet<QString>& enrichedTranscripts() const { return m_enrichedURLs; }
    // The result card closes itself after an automatic stop while this is armed.
    bool resultDismissalArmed() const { return m_resultDismissWork.has_value(); }
    // An accepted call's automatic start waits for its turn; a calendar enrichment runs.
    bool automaticStartScheduled() const { return m_automaticStartWork.has_value(); }
    bool enrichmentRunning() const { return m_calendarEnrichment.has_value(); }
    const std::vector<CalendarMeeting>& localCalendarEvents() const { return m_localCalendarEvents; }
    const std::vector<CalendarMeeting>& googleCalendarEvents() const { return m_googleCalendarEvents; }
    GoogleMeetingCalendarProviding* googleCalendar() const { return m_googleCalendar; }
    MeetingCalendarProviding* calendar() const { return m_calendar; }

    bool presentsPanels() const { return m_presentsPanels; }

    // Offers and presentation.
    // A call the detector reports: offered, queued for an automatic start, or ignored.
    void handleCandidate(const MeetingCandidate& candidate);
    // What the detector saw on its last tick; `uptime` in seconds of the monotonic clock.
    void handlePresence(const MeetingDetectionSnapshot& snapshot, double uptime);
    // Applies the calendar list in use: Google's when usable, else the system calendar's.
    void refreshCalendarSuggestion();
    void applyCalendarMeetings(const std::vector<CalendarMeeting>& meetings, const QDateTime& now);
    // Publishes `kind` and shows it through the panel presenter (when there is one).
    void present(MeetingPanelKind kind, bool activate);
    // The floating panel; null: cards are only published. Not owned.
    void setPanelPresenter(MeetingPanelPresenting* presenter) { m_panelPresenter = presenter; }
    MeetingPanelPresenting* panelPresenter() const { return m_panelPresenter; }
    // Opens a recording's transcript when it is finished (the check reads a file off the
    // main thread); answers whether it was opened.
    QCoro::Task<bool> openFinishedTranscript(QString sessionFolder);

    // Calendar enrichment: matches the finished transcripts (each a recording's
    // "Transcript.txt") with Google Calendar and stores the matches beside them, one at a
    // time. Dropped, not queued, while an enrichment runs; failures skip a recording.
    void enrichRecording(QStringList transcripts);
    // The same for the newest recording folders that have an end time and no match yet.
    void enrichPendingRecordings();

    // MeetingCoordinating
    void setHooks(Hooks hooks) override;
    bool isBusy() const override;
    std::optional<MeetingTranscriptionProgress> transcriptionSummary() const override;
    QString timeLeftPhrase(const MeetingTranscriptionProgress& progress, bool korean) const override;
    QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) override;
    void showPanel() override;
    void dismissPanel() override;
    void openTranscriptsFolder() override;
    // The application's meeting settings, through its `onShowSettings` hook (nothing when unset).
    void showSettings();
    bool openTranscript(const QString& sessionFolder) override;
    QCoro::Task<void> prepareModels(bool showSetup) override;
    QCoro::Task<void> startRecording() override;
    QCoro::Task<void> stopRecording() override;
    // Stops monitoring, then a running recording; hides the card.
    QCoro::Task<void> suspend() override;
    // For good: stops monitoring and the service's recording and transcription; afterwards
    // nothing starts and the service's reports are no longer forwarded.
    QCoro::Task<void> shutdown();
    void disconnectGoogleCalendar() override;

    // For tests of the flags that recording control and automatic start set.
    void setOwnsAudioForTesting(bool owns) { m_ownsAudio = owns; }
    void setPendingAutomaticCandidateForTesting(std::optional<MeetingCandidate> candidate)
    {
        m_pendingAutomaticCandidate = std::move(candidate);
    }
    void setAutoStopDeadlineForTesting(std::optional<QDateTime> deadline);
    void setEndPolicyForTesting(MeetingEndPolicy policy) { m_endPolicy = std::move(policy); }
    void beginShutdownForTesting() { m_shuttingDown = true; }
    void setAutoStoppedForTesting(bool stopped) { m_autoStopped = stopped; }
    void setSuspendedForTesting(bool suspended) { m_suspended = suspended; }

    // A canned state of the screenshot gallery: the published values below, assigned in this
    // order with nothing else happening (no panel shows, nothing starts or stops); the status
    // message only when one is given.
    struct PreviewState {
        std::optional<MeetingPanelKind> panelKind;
        MeetingPhase phase = MeetingPhase::idle;
        std::optional<QString> statusMessage;
        double elapsedSeconds = 0;
        bool modelReady = true;
        bool speakerModelReady = true;
        MeetingTranscriptionState transcription;
        std::optional<QString> suggestedApp;
        std::optional<QDateTime> autoStopDeadline;
        bool autoStopped = false;
        std::optional<QString> lastSavedURL;
        bool microphoneAccessGranted = true;
        bool systemAudioAccessGranted = true;
    };
    void applyPreviewState(const PreviewState& state);

Q_SIGNALS:
    // After any published value changed.
    void changed();
    void phaseChanged();
    void statusMessageChanged();
    void segmentsChanged();
    void elapsedSecondsChanged();
    void modelReadyChanged();
    void speakerModelReadyChanged();
    void transcriptionChanged();
    void lastSavedURLChanged();
    void setupProgressChanged();
    void suggestedAppChanged();
    void scheduledMeetingChanged();
    void calendarStatusChanged();
    void calendarEnabledChanged();
    void panelKindChanged();
    void operationInProgressChanged();
    void microphoneAccessGrantedChanged();
    void systemAudioAccessGrantedChanged();
    void detectionEnabledChanged();
    void autoStartEnabledChanged();
    void autoStopEnabledChanged();
    void keepAudioEnabledChanged();
    void autoStopDeadlineChanged();
    void autoStoppedChanged();
    // A stop of the coordinator's own ended (lets a second stop wait for the first).
    void stopFinished();

private:
    template <typename T>
    void publish(T& field, T value, void (MeetingCoordinator::*signal)());
    void storeSetting(const QString& key, bool value);
    void cancelAutoStop();
    void installCollaboratorCallbacks();
    QString recordingFailureMessage(std::exception_ptr error) const;
    QCoro::Task<void> runStop();
    void hidePanel();
    void scheduleResultDismissal();
    void cancelResultDismissal();
    void attemptAutomaticStart();
    void evaluateAutoStop(const QSet<QString>& activeOwners, double uptime);
    void beginAutoStopCountdown();
    void startEnrichment(QStringList transcripts, bool sweepFirst);
    void playCaptureWarning();

    MeetingServiceProviding& m_service;
    Defaults& m_defaults;
    std::shared_ptr<PermissionProbe> m_permissions;
    Scheduler& m_scheduler;
    MeetingDetecting* m_detector;
    MeetingCalendarProviding* m_calendar;
    GoogleMeetingCalendarProviding* m_googleCalendar;
    const bool m_presentsPanels;
    SoundPlayer* m_sounds;
    std::function<void(const QString&)> m_openTranscript;
    std::function<void(const QString&)> m_revealTranscript;
    MeetingFileSystem& m_files;
    MeetingPanelPresenting* m_panelPresenter = nullptr;
    Hooks m_hooks;

    // Published.
    MeetingPhase m_phase = MeetingPhase::idle;
    QString m_statusMessage = initialStatusMessage();
    std::vector<MeetingSegment> m_segments;
    double m_elapsedSeconds = 0;
    bool m_modelReady = false;
    bool m_speakerModelReady = false;
    MeetingTranscriptionState m_transcription;
    std::optional<QString> m_lastSavedURL;
    double m_setupProgress = 0;
    std::optional<QString> m_suggestedApp;
    std::optional<QString> m_suggestedBundleID;
    std::optional<QString> m_suggestedWindowTitle;
    std::optional<CalendarMeeting> m_scheduledMeeting;
    QString m_calendarStatus = initialCalendarStatus();
    bool m_calendarEnabled = false;
    std::optional<MeetingPanelKind> m_panelKind;
    bool m_operationInProgress = false;
    bool m_microphoneAccessGranted = false;
    bool m_systemAudioAccessGranted = false;
    bool m_detectionEnabled = true;
    bool m_autoStartEnabled = false;
    bool m_autoStopEnabled = true;
    bool m_keepAudioEnabled = false;
    std::optional<QDateTime> m_autoStopDeadline;
    bool m_autoStopped = false;

    MeetingEndPolicy m_endPolicy;
    CalendarMeetingPolicy m_calendarPolicy;
    std::vector<CalendarMeeting> m_localCalendarEvents;
    std::vector<CalendarMeeting> m_googleCalendarEvents;

    bool m_monitoring = false;
    bool m_ownsAudio = false;
    bool m_shuttingDown = false;
    bool m_suspended = false;
    bool m_stopping = false;
    bool m_resumedPending = false;
    std::optional<QString> m_previousWarning;
    std::optional<MeetingCandidate> m_pendingAutomaticCandidate;
    QSet<QString> m_currentCallOwners;
    std::vector<MeetingCandidate> m_currentCandidates;
    QSet<QString> m_enrichedURLs;
    std::optional<TaskHandle<void>> m_resultDismissWork;
    std::optional<TaskHandle<void>> m_automaticStartWork;
    std::optional<TaskHandle<void>> m_autoStopWork;
    std::optional<TaskHandle<void>> m_calendarEnrichment;
};
