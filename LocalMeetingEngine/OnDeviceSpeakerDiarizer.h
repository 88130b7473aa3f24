#pragma once

#include "LocalMeetingEngine/SpeakerDiarizing.h"

#include <memory>
#include <mutex>

class SpeakerDiarizationPipeline;

// The meeting transcriber's diarizer on our own speaker separation engine: loads the four
// bundles of the speaker model folder and separates each track on a pool thread with
// `segmenterWorkers` threads of its own.
//
// Every run holds the loaded models until it ends, so `unload()` may come at any time; a
// diarization that starts after it fails with `MeetingEngineError::modelMissing`.
// Thread-safe.
class OnDeviceSpeakerDiarizer final : public SpeakerDiarizing {
public:
    // Matches `SpeakerDiarizerFactory`. Throws `SpeakerModelError` when a bundle is missing
    // or malformed.
    static QCoro::Task<std::shared_ptr<SpeakerDiarizing>> create(QString speakerModelFolder, int segmenterWorkers);
    static SpeakerDiarizerFactory factory();

    QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples, DiarizationOptions options,
                                                      ProgressHandler progress, CancellationToken token) override;
    QCoro::Task<void> unload() override;

    bool isLoaded() const;
    int workers() const { return m_workers; }

    OnDeviceSpeakerDiarizer(std::shared_ptr<const SpeakerDiarizationPipeline> pipeline, int workers);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const SpeakerDiarizationPipeline> m_pipeline;
    const int m_workers;
};
