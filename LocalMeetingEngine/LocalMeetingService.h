#pragma once

#include "LocalMeetingEngine/MeetingCapturing.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"
#include "LocalMeetingEngine/MeetingTranscribing.h"
#include "Platform/TaskHandle.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class Clock;
class MeetingPostProcessor;
class Scheduler;
class SleepInhibitor;

// The meeting engine's one facade: sets up the local models, and transcribes saved
// recordings one after another in the background (a queue kept on disk, so a quit or a
// crash loses nothing), whatever the recording side is doing.
//
// Main thread only. Results that arrive later (setup progress and outcome, transcription
// progress) carry the token of the operation or run that asked for them and change nothing
// once a newer one has replaced it.
class LocalMeetingService final : public MeetingServiceProviding {
    Q_OBJECT

public:
    // Begins keeping the computer from idle sleep; the answer ends exactly that hold.
    using ActivityBeginner = std::function<std::function<void()>()>;
    using CaptureFactory = std::function<std::unique_ptr<MeetingCapturing>()>;

    struct Environment {
        Scheduler& scheduler;
        // The on-device transcriber; absent: a `WhisperMeetingTranscriber` over the model folder.
        std::shared_ptr<MeetingTranscribing> transcriber = {};
        // Makes the raw capture of each recording; absent: the unavailable capture.
        CaptureFactory captureFactory = {};
        // Absent: nothing is held.
        ActivityBeginner beginTranscriptionActivity = {};
    };

    static constexpr int defaultAudioRetentionDays = 30;
    static QString transcriptionActivityReason() { return QStringLiteral("Transcribing saved meeting audio"); }
    // The transcription activity as holds of `inhibitor`.
    static ActivityBeginner transcriptionActivity(std::shared_ptr<SleepInhibitor> inhibitor);

    // Folders left out default to "Meetings", "MeetingModels" and "MeetingCapture" under
    // `defaultMeetingSupportDirectory()`; a folder given is used as it is. Creates no folder
    // and starts nothing.
    LocalMeetingService(Environment environment, std::optional<QString> transcriptDirectory = std::nullopt,
                        std::optional<QString> modelDirectory = std::nullopt,
                        std::optional<QString> workRoot = std::nullopt, QObject* parent = nullptr);
    ~LocalMeetingService() override;

    // The application's data folder: "PelmorVoice", or "PelmorVoice.dev" for an identifier
    // ending with ".dev". Computed only, never created.
    static QString defaultMeetingSupportDirectory();
    static QString meetingSupportDirectoryIn(const QString& dataHome, const std::optional<QString>& identifier);

    // ---- MeetingServiceProviding
    std::optional<RecordingMeetingContext> recordingContext() const override { return m_recordingContext; }
    void setRecordingContext(std::optional<RecordingMeetingContext> context) override;
    MeetingPhase phase() const override { return m_phase; }
    QString statusMessage() const override { return m_statusMessage; }
    std::vector<MeetingSegment> segments() const override { return m_segments; }
    double elapsedSeconds() const override { return m_elapsedSeconds; }
    bool modelReady() const override { return m_modelReady; }
    std::optional<QString> lastSavedURL() const override { return m_lastSavedURL; }
    double setupProgress() const override { return m_setupProgress; }
    std::optional<QString> captureWarning() const override { return m_captureWarning; }
    MeetingTranscriptionState transcription() const override { return m_transcription; }
    bool speakerModelReady() const override { return m_speakerModelReady; }
    std::optional<QString> lastTranscriptURL() const override { return m_lastTranscriptURL; }
    bool keepsAudio() const override { return m_keepsAudio; }
    void setKeepsAudio(bool keeps) override;
    QString transcriptDirectory() const override { return m_transcriptDirectory; }

    // Throws MeetingEngineError(busy) unless idle or failed, the setup's error when it
    // fails, and CancellationError when a stop replaced it while it succeeded.
    QCoro::Task<void> prepareModels() override;
    // Throws MeetingEngineError(busy) while busy or stopping. Capture is not wired to the
    // service yet: any other start is refused with MeetingEngineError(unsupportedOS).
    QCoro::Task<void> startRecording() override;
    // Retires what the current operation left in flight (a model setup is cancelled and
    // awaited) and ends idle. A second call returns only after the first.
    QCoro::Task<void> stopRecording() override;
    void resumePendingTranscriptions() override;
    void cancelTranscription() override;

    // ---- the service's own interface
    int audioRetentionDays() const { return m_audioRetentionDays; }
    void setAudioRetentionDays(int days) { m_audioRetentionDays = days; }
    const QString& modelDirectory() const { return m_modelDirectory; }
    const QString& workRoot() const { return m_workRoot; }
    MeetingTranscribing& transcriber() const { return *m_transcriber; }
    // The speech or the speaker models are missing.
    bool needsModelSetup() const { return !m_modelReady || !m_speakerModelReady; }

    // Starts a transcription run when recordings wait and none runs; returns at once.
    void drainPendingRecordings();
    // Puts a recording's parked audio back in the queue and drains; throws MeetingFileError.
    QCoro::Task<void> requeueRecoveredRecording(QString sessionFolder);
    // Tries the recordings set aside after a failure in this process again.
    void retryDeferredRecordings();
    // Saved recordings waiting for a transcript, those set aside included.
    QCoro::Task<int> pendingRecordingCount();
    // Returns once no transcription run is left.
    QCoro::Task<void> waitForTranscription();
    // Takes the queue's token for a transcription of its own: a running run stops
    // publishing and ends after its current attempt.
    QUuid takeTranscriptionRun();

    // The session being recorded, which the queue leaves alone.
    std::optional<QUuid> activeSession() const { return m_activeSession; }
    void setActiveSession(std::optional<QUuid> session) { m_activeSession = session; }

private:
    struct TranscriptionTask {
        quint64 id = 0;
        std::optional<TaskHandle<void>> handle;
    };

    // Each stores the value and announces it (its own signal, then `changes()`) when it changed.
    void setPhase(MeetingPhase phase);
    void setStatusMessage(const QString& message);
    void setSegments(std::vector<MeetingSegment> segments);
    void setModelReady(bool ready);
    void setLastSavedURL(std::optional<QString> path);
    void setSetupProgress(double progress);
    void setTranscription(MeetingTranscriptionState state);
    void setSpeakerModelReady(bool ready);
    void setLastTranscriptURL(std::optional<QString> path);
    void announce(void (MeetingServiceProviding::*signal)());

    bool isIdleOrFailed() const { return m_phase == MeetingPhase::idle || m_phase == MeetingPhase::failed; }
    void rereadModelFlags();
    void showSetupProgress(double progress);
    QCoro::Task<void> finishStopping();

    // The drain and the run it starts, in one task that holds `transcriptionTask` from the listing on.
    QCoro::Task<void> drain(quint64 taskId, CancellationToken token);
    QCoro::Task<void> runTranscriptionQueue(QUuid run, quint64 taskId, CancellationToken token);
    // The pending folders, oldest first, without the recording in progress and those set aside.
    QCoro::Task<QStringList> pendingList();
    void releaseTranscriptionTask(quint64 taskId);
    QCoro::Task<void> publishTranscript(QString transcriptPath);

    Scheduler& m_scheduler;
    const Clock& m_clock;

    std::optional<RecordingMeetingContext> m_recordingContext;
    MeetingPhase m_phase = MeetingPhase::idle;
    QString m_statusMessage;
    std::vector<MeetingSegment> m_segments;
    double m_elapsedSeconds = 0;
    bool m_modelReady = false;
    double m_setupProgress = 0;
    std::optional<QString> m_lastSavedURL;
    std::optional<QString> m_captureWarning;
    MeetingTranscriptionState m_transcription;
    bool m_speakerModelReady = false;
    std::optional<QString> m_lastTranscriptURL;

    bool m_keepsAudio = false;
    int m_audioRetentionDays = defaultAudioRetentionDays;
    QString m_transcriptDirectory;
    QString m_modelDirectory;
    QString m_workRoot;
    std::shared_ptr<MeetingTranscribing> m_transcriber;
    CaptureFactory m_captureFactory;
    std::optional<QUuid> m_activeSession;
    std::shared_ptr<MeetingPostProcessor> m_processor;
    std::optional<TranscriptionTask> m_transcriptionTask;
    quint64 m_nextTaskId = 1;
    QUuid m_transcriptionRun = QUuid::createUuid();
    std::set<QString> m_deferred;
    std::optional<TaskHandle<void>> m_modelSetup;
    std::optional<TaskHandle<void>> m_stopping;
    QUuid m_operation = QUuid::createUuid();
    ActivityBeginner m_beginTranscriptionActivity;
};
