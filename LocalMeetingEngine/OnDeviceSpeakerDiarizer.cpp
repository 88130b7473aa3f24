/*
 * Adapts the speaker diarization pipeline to the diarizing interface. `create` loads the pipeline
 * on the global Qt thread pool and wraps it. `diarize` copies the shared pipeline pointer under
 * the mutex, translates the options, runs the pipeline on a pool thread with a worker pool of its
 * own, and converts the segments back. `unload` clears the held pointer under the same mutex; a
 * run that has already started keeps its own copy until it ends.
 */
#include "LocalMeetingEngine/OnDeviceSpeakerDiarizer.h"

#include "LocalMeetingEngine/BackgroundWork.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "Platform/CancellationError.h"
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "SpeakerDiarization/SpeakerModelError.h"
#include "WhisperInference/ThreadPool.h"

#include <QThreadPool>

#include <algorithm>

namespace {

// More segmentation workers than this only wait on memory.
constexpr int maximumWorkers = 32;

} // namespace

// The worker count is clamped to 1..32, so 0 or a negative count gives one worker and 100 gives
// 32.
OnDeviceSpeakerDiarizer::OnDeviceSpeakerDiarizer(std::shared_ptr<const SpeakerDiarizationPipeline> pipeline, int workers)
    : m_pipeline(std::move(pipeline))
    , m_workers(std::clamp(workers, 1, maximumWorkers))
{
}

QCoro::Task<std::shared_ptr<SpeakerDiarizing>> OnDeviceSpeakerDiarizer::create(QString speakerModelFolder, int segmenterWorkers)
{
    QCoro::Task<std::shared_ptr<const SpeakerDiarizationPipeline>> loading =
        BackgroundWork::run(QThreadPool::globalInstance(), [folder = speakerModelFolder] {
            return SpeakerDiarizationPipeline::load(folder);
        });
    std::shared_ptr<const SpeakerDiarizationPipeline> pipeline = co_await loading;
    co_return std::make_shared<OnDeviceSpeakerDiarizer>(std::move(pipeline), segmenterWorkers);
}

SpeakerDiarizerFactory OnDeviceSpeakerDiarizer::factory()
{
    return [](QString speakerModelFolder, int segmenterWorkers) {
        return create(std::move(speakerModelFolder), segmenterWorkers);
    };
}

bool OnDeviceSpeakerDiarizer::isLoaded() const
{
    const std::lock_guard lock(m_mutex);
    return m_pipeline != nullptr;
}

QCoro::Task<std::vector<DiarizedSegment>> OnDeviceSpeakerDiarizer::diarize(std::vector<float> samples,
                                                                           DiarizationOptions options,
                                                                           ProgressHandler progress,
                                                                           CancellationToken token)
{
    std::shared_ptr<const SpeakerDiarizationPipeline> pipeline;
    {
        const std::lock_guard lock(m_mutex);
        // Copying under the lock lets `unload` run at any time: this copy keeps the models alive
        // for the whole run even after `m_pipeline` is reset.
        pipeline = m_pipeline;
    }
    if (!pipeline)
        throw MeetingEngineError(MeetingEngineError::Kind::modelMissing);
    // Cancellation is checked before any background work is queued.
    token.throwIfCancelled();

    SpeakerDiarizationPipeline::Options settings;
    // Negative speaker counts, gaps and cluster sizes from the caller become zero; the cluster
    // threshold passes through unchanged.
    settings.speakers = std::max(options.numberOfSpeakers, 0);
    settings.minimumGapSeconds = std::max(double(options.minimumActiveOffset), 0.0);
    settings.clusterThreshold = options.clusterDistanceThreshold;
    settings.minimumClusterSize = std::max(options.minimumClusterSize, 0);
    settings.exclusive = options.exclusiveReconciliation;
    settings.centroidsFromFinalAssignment = options.centroidsFromFinalAssignment;
    const int workers = m_workers;
    // Nothing below touches `this`: the run owns the models and its inputs.
    QCoro::Task<std::vector<SpeakerDiarizationPipeline::Segment>> running = BackgroundWork::run(
        QThreadPool::globalInstance(),
        [pipeline, samples = std::move(samples), settings, progress = std::move(progress), token, workers] {
            // Each run builds its own thread pool of `workers` threads, and that pool ends with
            // the lambda.
            ThreadPool pool(workers);
            SpeakerDiarizationPipeline::Control control;
            control.pool = &pool;
            control.progress = progress;
            control.cancelled = [token] { return token.isCancelled(); };
            try {
                return pipeline->diarize(samples.data(), (long long)samples.size(), settings, control);
            } catch (const DiarizationCancelled&) {
                throw CancellationError();
            }
        });
    const std::vector<SpeakerDiarizationPipeline::Segment> segments = co_await running;
    // A cancellation that arrives after the pipeline finished still discards the result.
    token.throwIfCancelled();
    std::vector<DiarizedSegment> out;
    out.reserve(segments.size());
    for (const SpeakerDiarizationPipeline::Segment& s : segments)
        out.push_back({DiarizedSegment::Attribution::oneSpeaker, s.speaker, float(s.start), float(s.end)});
    co_return out;
}

QCoro::Task<void> OnDeviceSpeakerDiarizer::unload()
{
    const std::lock_guard lock(m_mutex);
    m_pipeline.reset();
    co_return;
}
