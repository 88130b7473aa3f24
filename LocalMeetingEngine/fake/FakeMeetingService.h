#pragma once

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingServiceProviding.h"

#include <QList>

#include <functional>
#include <optional>

// A meeting service whose state the test sets. Each setter stores the value and announces
// it as the real service does (own signal, then `changes()`); the calls are counted, and
// each operation can be given a behaviour of its own.
class FakeMeetingService : public MeetingServiceProviding {
    Q_OBJECT

public:
    explicit FakeMeetingService(QObject* parent = nullptr);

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

    QCoro::Task<void> prepareModels() override;
    QCoro::Task<void> startRecording() override;
    QCoro::Task<void> stopRecording() override;
    void resumePendingTranscriptions() override;
    void cancelTranscription() override;

    // Test-side setters, announced like the real service's changes.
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
    void setTranscriptDirectory(const QString& path) { m_transcriptDirectory = path; }

    // Runs the callbacks the coordinator set, as the real service does after a save or a transcript.
    void finishSaving() const { reportRecordingSaved(); }
    void finishTranscript(const QString& transcriptPath) const { reportTranscriptReady(transcriptPath); }

    // Behaviours: run in place of the default when set. The defaults: prepare makes the model
    // ready and idle, start turns the phase to recording, stop turns it back to idle.
    std::function<QCoro::Task<void>()> onPrepareModels;
    std::function<QCoro::Task<void>()> onStartRecording;
    std::function<QCoro::Task<void>()> onStopRecording;
    // Makes the next prepare or start throw this error.
    std::optional<MeetingEngineError> prepareFailure;
    std::optional<MeetingEngineError> startFailure;

    int prepareCount = 0;
    int startCount = 0;
    int stopCount = 0;
    int resumeCount = 0;
    int cancelCount = 0;
    QList<std::optional<RecordingMeetingContext>> contextsAtStart;

private:
    std::optional<RecordingMeetingContext> m_recordingContext;
    MeetingPhase m_phase = MeetingPhase::idle;
    QString m_statusMessage;
    std::vector<MeetingSegment> m_segments;
    double m_elapsedSeconds = 0;
    bool m_modelReady = false;
    std::optional<QString> m_lastSavedURL;
    double m_setupProgress = 0;
    std::optional<QString> m_captureWarning;
    MeetingTranscriptionState m_transcription;
    bool m_speakerModelReady = false;
    std::optional<QString> m_lastTranscriptURL;
    bool m_keepsAudio = false;
    QString m_transcriptDirectory;
};
