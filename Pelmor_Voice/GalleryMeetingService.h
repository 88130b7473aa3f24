#pragma once

#include "LocalMeetingEngine/MeetingServiceProviding.h"

// The screenshot gallery's meeting service: quiet, idle and ready to record, whatever the
// coordinator asks of it. Nothing is recorded, transcribed, read or written, and no change
// is ever announced, so a coordinator over it shows exactly the state written into the
// coordinator itself. Only the recording context and the keep-audio switch take writes.
// Main thread only; made by the gallery's coordinator factory alone.
class GalleryMeetingService final : public MeetingServiceProviding {
    Q_OBJECT

public:
    // A placeholder folder: nothing creates, reads or writes it.
    static QString unusedTranscriptDirectory() { return QStringLiteral("/tmp/pelmor-voice-gallery-unused"); }

    explicit GalleryMeetingService(QObject* parent = nullptr);

    std::optional<RecordingMeetingContext> recordingContext() const override { return m_recordingContext; }
    void setRecordingContext(std::optional<RecordingMeetingContext> context) override;
    MeetingPhase phase() const override { return MeetingPhase::idle; }
    QString statusMessage() const override;
    std::vector<MeetingSegment> segments() const override { return {}; }
    double elapsedSeconds() const override { return 0; }
    bool modelReady() const override { return true; }
    std::optional<QString> lastSavedURL() const override { return std::nullopt; }
    double setupProgress() const override { return 0; }
    std::optional<QString> captureWarning() const override { return std::nullopt; }
    MeetingTranscriptionState transcription() const override { return MeetingTranscriptionState::idle(); }
    bool speakerModelReady() const override { return true; }
    std::optional<QString> lastTranscriptURL() const override { return std::nullopt; }
    bool keepsAudio() const override { return m_keepsAudio; }
    void setKeepsAudio(bool keeps) override;
    QString transcriptDirectory() const override { return unusedTranscriptDirectory(); }

    // Each returns at once without failing; nothing changes.
    QCoro::Task<void> prepareModels() override;
    QCoro::Task<void> startRecording() override;
    QCoro::Task<void> stopRecording() override;
    void resumePendingTranscriptions() override {}
    void cancelTranscription() override {}

private:
    std::optional<RecordingMeetingContext> m_recordingContext;
    bool m_keepsAudio = false;
};
