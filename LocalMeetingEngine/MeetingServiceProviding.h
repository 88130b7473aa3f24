#pragma once

#include "LocalMeetingEngine/MeetingPhase.h"
#include "LocalMeetingEngine/MeetingSegment.h"
#include "LocalMeetingEngine/MeetingTranscriptionState.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The meeting service as the coordinator sees it: the on-device service in the program, a
// fake in tests and canned states in the screenshot gallery. Used on the main thread only.
//
// Every change is stored first and announced after: the property's own signal, then
// `changes()`, both on the main thread, so an observer may read the new value at once.
// File locations are absolute paths.
class MeetingServiceProviding : public QObject {
    Q_OBJECT
    Q_PROPERTY(MeetingPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(double elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY modelReadyChanged)
    Q_PROPERTY(double setupProgress READ setupProgress NOTIFY setupProgressChanged)
    Q_PROPERTY(bool speakerModelReady READ speakerModelReady NOTIFY speakerModelReadyChanged)
    Q_PROPERTY(bool keepsAudio READ keepsAudio WRITE setKeepsAudio NOTIFY keepsAudioChanged)
    Q_PROPERTY(QString transcriptDirectory READ transcriptDirectory CONSTANT)

public:
    using QObject::QObject;

    // The meeting application the next recording is made in; written before a recording starts.
    virtual std::optional<RecordingMeetingContext> recordingContext() const = 0;
    virtual void setRecordingContext(std::optional<RecordingMeetingContext> context) = 0;

    virtual MeetingPhase phase() const = 0;
    virtual QString statusMessage() const = 0;
    virtual std::vector<MeetingSegment> segments() const = 0;
    virtual double elapsedSeconds() const = 0;
    virtual bool modelReady() const = 0;
    // The transcript file ("Transcript.txt") of the recording saved last.
    virtual std::optional<QString> lastSavedURL() const = 0;
    // 0...1 while the models are being set up.
    virtual double setupProgress() const = 0;
    // Why the current recording may be missing a source, while that is so.
    virtual std::optional<QString> captureWarning() const = 0;
    virtual MeetingTranscriptionState transcription() const = 0;
    virtual bool speakerModelReady() const = 0;
    // The transcript file finished last.
    virtual std::optional<QString> lastTranscriptURL() const = 0;
    virtual bool keepsAudio() const = 0;
    virtual void setKeepsAudio(bool keeps) = 0;
    virtual QString transcriptDirectory() const = 0;

    // Downloads and loads the on-device models; throws MeetingEngineError.
    virtual QCoro::Task<void> prepareModels() = 0;
    // Starts a recording; throws MeetingEngineError.
    virtual QCoro::Task<void> startRecording() = 0;
    // Stops and saves the running recording. A second call returns only after the first.
    virtual QCoro::Task<void> stopRecording() = 0;
    // Transcribes the recordings an earlier run left behind.
    virtual void resumePendingTranscriptions() = 0;
    // Stops the running transcription; the recording stays pending on disk.
    virtual void cancelTranscription() = 0;

    // Set by the coordinator of the program's own service only; called on the main thread.
    void setOnRecordingSaved(std::function<void()> callback) { m_onRecordingSaved = std::move(callback); }
    void setOnTranscriptReady(std::function<void(const QString& transcriptPath)> callback)
    {
        m_onTranscriptReady = std::move(callback);
    }

Q_SIGNALS:
    // One per change announcement, whatever changed.
    void changes();
    void recordingContextChanged();
    void phaseChanged();
    void statusMessageChanged();
    void segmentsChanged();
    void elapsedSecondsChanged();
    void modelReadyChanged();
    void lastSavedURLChanged();
    void setupProgressChanged();
    void captureWarningChanged();
    void transcriptionChanged();
    void speakerModelReadyChanged();
    void lastTranscriptURLChanged();
    void keepsAudioChanged();

protected:
    // Announces a change: the property's own signal, then `changes()`.
    void announce(void (MeetingServiceProviding::*signal)())
    {
        (this->*signal)();
        Q_EMIT changes();
    }
    // Stores `value` in `field` and announces it, only when it differs from what is there.
    template<typename Field, typename Value>
    void storeAndAnnounce(Field& field, Value&& value, void (MeetingServiceProviding::*signal)())
    {
        if (field == value)
            return;
        field = std::forward<Value>(value);
        announce(signal);
    }

    void reportRecordingSaved() const
    {
        if (m_onRecordingSaved)
            m_onRecordingSaved();
    }
    void reportTranscriptReady(const QString& transcriptPath) const
    {
        if (m_onTranscriptReady)
            m_onTranscriptReady(transcriptPath);
    }

private:
    std::function<void()> m_onRecordingSaved;
    std::function<void(const QString&)> m_onTranscriptReady;
};
