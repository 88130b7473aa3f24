#pragma once

#include "Platform/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One stretch of speech in a track, as speaker separation found it.
struct DiarizedSegment {
    // Who speaks: one speaker, several at once, or nobody the clustering matched.
    enum class Attribution { oneSpeaker, severalSpeakers, noMatch };

    Attribution attribution = Attribution::noMatch;
    int speaker = -1; // the speaker number; meaningful for `oneSpeaker` only
    float startSeconds = 0;
    float endSeconds = 0;
};

// How one track is separated. Unset members leave the choice to the diarizer.
struct DiarizationOptions {
    int numberOfSpeakers = 0;            // 0: the diarizer decides
    float minimumActiveOffset = -1;      // < 0: the diarizer's own
    float clusterDistanceThreshold = -1; // < 0: the diarizer's own
    int minimumClusterSize = 0;          // 0: the diarizer's own
    bool exclusiveReconciliation = true; // at most one speaker per frame
    bool centroidsFromFinalAssignment = true;
};

// Speaker separation of one track of 16 kHz mono float samples. Loaded from the speaker
// model folder; the weights stay alive while a diarization runs, so `unload()` may be
// called at any time.
class SpeakerDiarizing {
public:
    // The share of the work done, 0...1; may be called from worker threads.
    using ProgressHandler = std::function<void(double fraction)>;

    virtual ~SpeakerDiarizing() = default;

    // Speech segments in time order. Ends with CancellationError when `token` is cancelled.
    virtual QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples, DiarizationOptions options,
                                                              ProgressHandler progress, CancellationToken token) = 0;
    virtual QCoro::Task<void> unload() = 0;
};

// Creates a diarizer from the speaker model folder with `segmenterWorkers` concurrent
// segmentation workers; throws when a model is missing or malformed.
using SpeakerDiarizerFactory =
    std::function<QCoro::Task<std::shared_ptr<SpeakerDiarizing>>(QString speakerModelFolder, int segmenterWorkers)>;
