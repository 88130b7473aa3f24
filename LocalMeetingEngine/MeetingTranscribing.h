#pragma once

#include "LocalMeetingEngine/MeetingAudioSource.h"
#include "LocalMeetingEngine/MeetingRecognition.h"
#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"
#include "Platform/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <vector>

// One source's audio: 16 kHz mono 32-bit float samples.
struct MeetingSourceTrack {
    MeetingAudioSource source = MeetingAudioSource::microphone;
    std::vector<float> samples;
};

// The on-device transcriber of saved recordings.
class MeetingTranscribing {
public:
    using ProgressHandler = std::function<void(double fraction)>;
    // May be called from any thread.
    using TranscriptionProgressHandler = std::function<void(const MeetingTranscriptionProgress&)>;

    virtual ~MeetingTranscribing() = default;

    // Whether the speech model, and the speaker-separation models, are installed and loadable.
    virtual bool speechModelInstalled() const = 0;
    virtual bool speakerModelInstalled() const = 0;

    // Installs whatever model is missing, reporting 0...1 (starting with 0).
    virtual QCoro::Task<void> prepareModels(ProgressHandler progress) = 0;
    // Loads the speech engine and, when installed, the speaker-separation engine; throws
    // MeetingEngineError(modelMissing) without a speech model.
    virtual QCoro::Task<void> loadEngines() = 0;
    // Transcribes at most one track per source; `durationSeconds` is the longest track's
    // length. A source may be missing from the answer. Ends with CancellationError when
    // `token` is cancelled.
    virtual QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> transcribe(
        std::vector<MeetingSourceTrack> tracks, double durationSeconds, TranscriptionProgressHandler progress,
        CancellationToken token) = 0;
    // Releases both engines.
    virtual QCoro::Task<void> unloadModels() = 0;
};
