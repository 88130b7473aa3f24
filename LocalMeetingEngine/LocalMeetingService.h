#pragma once

#include "LocalMeetingEngine/MeetingCaptureRecovery.h"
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
#include <utility>
#include <vector>

class Clock;
class MeetingChunkStream;
class MeetingPostProcessor;
class MeetingSessionStore;
class ResilientMeetingCapture;
class Scheduler;
class SessionEvents;
class SleepInhibitor;

// The meeting engine's one facade: sets up the local models, records meetings (through
// capture interruptions, with the gaps marked in the transcript), transcribes chosen audio
// files, and transcribes saved recordings one after another in the background (a queue
// kept on disk, so a quit or a crash loses nothing), whatever the recording side is doing.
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
        // The program's one watcher of sleep and wake, which the recording's capture follows.
        // Absent: the capture hears of no sleep.
        std::shared_ptr<SessionEvents> sessionEvents = {};
    };

    // How an interrupted capture is reopened: the first wait, and the attempts in a row.
    static constexpr double captureRetryDelay = 1.0;
    static constexpr qint64 captureRetryLimit = 5;
    // How often the elapsed time of a recording is brought up to date.
    static constexpr double elapsedTickSeconds = 0.5;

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
    // Returns once the capture is open. Throws MeetingEngineError(busy) while busy or
    // stopping; the store's or the capture's error when the start failed (after the stop
    // has released what was made); CancellationError when a stop came while it opened.
    QCoro::Task<void> startRecording() override;
    // Ends whatever runs on the recording side (a recording, one still opening, a model
    // setup); a recording is saved and handed to the transcription queue. Never throws: the
    // outcome is in the observable state. Concurrent calls share one stop.
    QCoro::Task<void> stopRecording() override;
    void resumePendingTranscriptions() override;
    void cancelTranscription() override;

    // ---- the service's own interface
    // Transcribes audio files as if they were the two sides of a recording: a new saved
    // recording with the files as its chunks, then one transcription attempt. Each file is a
    // local path or a file: URL. Answers the path of "Transcript.txt". Throws
    // MeetingEngineError(busy) while anything else runs, (invalidFile) without a file or for
    // a URL that is not a file's, (modelMissing) without a speech model (all before anything
    // changes), the failing step's error after that, and CancellationError when a stop came
    // during the import.
    QCoro::Task<QString> transcribeLocalFile(std::optional<QString> microphone, std::optional<QString> system);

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
    using OpeningTask = TaskHandle<std::shared_ptr<MeetingChunkStream>>;

    struct TranscriptionTask {
        quint64 id = 0;
        std::optional<TaskHandle<void>> handle;
    };

    // Each stores the value and announces it (its own signal, then `changes()`) when it changed.
    void setPhase(MeetingPhase phase);
    void setStatusMessage(const QString& message);
    void setSegments(std::vector<MeetingSegment> segments);
    void setElapsedSeconds(double seconds);
    void setModelReady(bool ready);
    void setLastSavedURL(std::optional<QString> path);
    void setSetupProgress(double progress);
    void setCaptureWarning(std::optional<QString> warning);
    void setTranscription(MeetingTranscriptionState state);
    void setSpeakerModelReady(bool ready);
    void setLastTranscriptURL(std::optional<QString> path);

    bool isIdleOrFailed() const { return m_phase == MeetingPhase::idle || m_phase == MeetingPhase::failed; }
    void rereadModelFlags();
    void showSetupProgress(double progress);
    QCoro::Task<void> finishStopping();

    // The recording. The opening task makes the store and the capture and opens it.
    OpeningTask openRecording(QUuid operation);
    void startElapsedClock();
    void stopElapsedClock();
    void consumeChunks(std::shared_ptr<MeetingChunkStream> stream);
    void captureRecovered(MeetingCaptureRecovery notice, const QUuid& operation);
    void captureGaveUp(const MeetingEngineError& error, const QUuid& operation);
    // Asks for a stop from a task of its own, so the caller never waits for it.
    void requestStop();
    // Seconds on the recording's timeline, never negative.
    double secondsSinceReference() const;
    QString interruptionNote() const;
    // The audio files the file flow takes, with their sources; throws MeetingEngineError(invalidFile).
    static std::vector<std::pair<QString, MeetingAudioSource>> chosenFiles(const std::optional<QString>& microphone,
                                                                           const std::optional<QString>& system);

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
    std::shared_ptr<SessionEvents> m_sessionEvents;

    // The recording in progress.
    std::shared_ptr<MeetingSessionStore> m_store;
    std::shared_ptr<ResilientMeetingCapture> m_capture;
    std::optional<OpeningTask> m_startup;
    std::optional<TaskHandle<void>> m_consumer;
    std::optional<TaskHandle<void>> m_gapWrite;
    std::optional<Scheduler::TimerId> m_elapsedClock;
    std::optional<QString> m_failure; // why the recording failed; kept until the next start
    qint64 m_interruptions = 0;
    std::optional<double> m_gapStartedAt;
    double m_referenceUptime = 0; // the monotonic time the recording's timeline counts from
};
