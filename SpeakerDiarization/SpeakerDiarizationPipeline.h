#pragma once

#include "SpeakerDiarization/EmbeddingModel.h"
#include "SpeakerDiarization/FbankExtractor.h"
#include "SpeakerDiarization/PldaProjector.h"
#include "SpeakerDiarization/SegmentationModel.h"
#include "SpeakerDiarization/SpeakerClustering.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ThreadPool;

// Speaker separation of one track of 16 kHz mono audio with the four bundles of the speaker
// model folder: segmentation over 10 s windows every 1 s (every frame is scored by every
// window that covers it), one embedding per window and active local speaker, PLDA and VBx
// clustering, then the windows' local speakers mapped to the global ones and the frames
// re-aggregated into turns.
//
// Loaded once; immutable afterwards, so any number of runs may share it across threads.
class SpeakerDiarizationPipeline {
public:
    // The bundles inside the speaker model folder.
    static QString segmenterBundle();    // "speaker_segmenter/pyannote-v3/W32A32/SpeakerSegmenter.mlmodelc"
    static QString embedderBundle();     // "speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedder.mlmodelc"
    static QString preprocessorBundle(); // ".../SpeakerEmbedderPreprocessor.mlmodelc"
    static QString pldaBundle();         // "speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc"

    // The window step (1 s) and the sample rate.
    static constexpr int sampleRate = 16000;
    static constexpr int windowStepSamples = 16000;

    enum class EmbeddingMode {
        // The embedding trunk runs once over the track (in blocks) and each window's
        // embedding pools its stretch of it: ten times less work at a 1 s step.
        sharedTrunk,
        // The trunk runs once per window on that window's own features, as the published
        // pipeline does (it runs it once per window and speaker): the reference.
        perWindow,
    };

    struct Options {
        int speakers = 0;                // > 0: exactly this many
        double minimumGapSeconds = 0;    // a speaker's pauses shorter than this are bridged
        double clusterThreshold = -1;    // < 0: SpeakerClustering's default
        int minimumClusterSize = 0;      // smaller clusters are folded into the nearest larger one
        bool exclusive = true;           // at most one speaker per frame
        bool centroidsFromFinalAssignment = true;
        EmbeddingMode embeddingMode = EmbeddingMode::sharedTrunk;
    };

    struct Segment {
        int speaker = 0; // numbered by first appearance
        double start = 0;
        double end = 0;
    };

    // How one run is steered: its worker pool, its progress (0...1, from worker threads)
    // and its stop flag (polled between work items; a stop throws `DiarizationCancelled`).
    struct Control {
        ThreadPool* pool = nullptr;
        std::function<void(double)> progress;
        std::function<bool()> cancelled;
    };

    // The seconds each stage took in the last run through `diarize(..., timings)`.
    struct Timings {
        double segmentation = 0;
        double embeddings = 0;
        double clustering = 0;
    };

    // Window-level results, exposed for tests and measurements.
    struct Segmentation {
        std::vector<long long> windowStarts;  // in samples
        std::vector<float> activity;          // windows x frames x speakers, 0/1
    };
    struct Embeddings {
        std::vector<float> values;            // windows x speakers x dim
        std::vector<bool> computed;           // windows x speakers: the speaker was active
        std::vector<bool> usedForClustering;  // ... and long enough alone to train on
    };

    // Loads the four bundles; throws `SpeakerModelError` for a missing or malformed one.
    static std::shared_ptr<const SpeakerDiarizationPipeline> load(const QString& speakerModelFolder);

    const SegmentationModel& segmentation() const { return m_segmentation; }
    const EmbeddingModel& embedding() const { return m_embedding; }
    const FbankExtractor& fbank() const { return m_fbank; }
    const PldaProjector& plda() const { return m_plda; }

    std::vector<Segment> diarize(const float* samples, long long count, const Options& options, const Control& control,
                                 Timings* timings = nullptr) const;

    Segmentation segment(const float* samples, long long count, const Control& control) const;
    Embeddings embed(const float* samples, long long count, const Segmentation& segmentation, EmbeddingMode mode,
                     const Control& control) const;
    // The embedding of one window's samples under `weights` (one per segmentation frame),
    // through the per-window path.
    std::vector<float> embedWindow(const float* window, const float* weights) const;

private:
    SpeakerDiarizationPipeline(SpeakerModelBundle& segmenter, SpeakerModelBundle& embedder,
                               SpeakerModelBundle& preprocessor, SpeakerModelBundle& plda);

    std::vector<float> windowFeatures(const float* window) const;
    // Pools one window's trunk frames (trunkFrames x width) under each active speaker's mask.
    void poolSpeakers(const float* trunk, const float* activity, int windowIndex, Embeddings& out) const;
    std::vector<Segment> reconstruct(const Segmentation& segmentation, const std::vector<int>& assignment, int clusters,
                                     long long count, const Options& options) const;

    SegmentationModel m_segmentation;
    EmbeddingModel m_embedding;
    FbankExtractor m_fbank;
    PldaProjector m_plda;
};
