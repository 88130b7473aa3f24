/*
 * Diarizes a track of samples into timed speaker turns. segment slides a fixed window in
 * windowStepSamples steps and records per-frame activity of a few local speakers per window. embed
 * pools one embedding per active local speaker per window, either from features computed for each
 * window alone or from features and trunk outputs computed once over the whole track in blocks.
 * diarize clusters the clean embeddings into global speakers and pairs each window's local
 * speakers with them, and reconstruct turns per-frame votes across overlapping windows into
 * segments. Progress runs 0–0.45 for segmentation and 0.45–0.9 for embedding, then jumps to 1.0,
 * and cancellation is checked between stages and before each item.
 */
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"

#include "SpeakerDiarization/SpeakerMath.h"
#include "SpeakerDiarization/SpeakerModelBundle.h"
#include "SpeakerDiarization/SpeakerModelError.h"
#include "WhisperInference/ThreadPool.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace {

// Windows segmented together in one batch (the recurrence runs as one product per step).
constexpr int segmentationBatch = 8;
// The shortest stretch the embedding network is given (40 ms): below it a speaker's
// overlapped frames are kept in its mask rather than leaving it nearly empty.
constexpr int minimumEmbeddingSamples = 640;
// A local speaker trains the clustering when it speaks alone for this share of its window.
constexpr double minimumActiveRatio = 0.2;
// The shared trunk runs over blocks of this many feature frames (20.48 s), each with this
// many frames of context on both sides: more than the trunk's receptive field (112 frames
// each way), so blocks join without seams. Both are multiples of the trunk's reduction.
constexpr int trunkBlockFrames = 2048;
// Away from the track ends a block's trunk input is 2048 + 2 × 128 = 2304 feature frames.
constexpr int trunkBlockMargin = 128;
// Shares of the progress fraction.
constexpr double segmentationShare = 0.45;
// The remaining 0.1 covers clustering and reconstruction, which only report the final 1.0.
constexpr double embeddingShare = 0.45;

// Without a callback the run is never cancelled.
void checkCancelled(const SpeakerDiarizationPipeline::Control& control)
{
    if (control.cancelled && control.cancelled())
        throw DiarizationCancelled();
}

// Cancellation is checked before each item, not during one, so a cancelled run skips the items not
// yet started and then throws here once all have returned. Items run on the pool when one is
// given, otherwise in order on the calling thread.
void runItems(const SpeakerDiarizationPipeline::Control& control, int count, const std::function<void(int)>& fn)
{
    auto guarded = [&](int item) {
        if (control.cancelled && control.cancelled())
            return;
        fn(item);
    };
    if (control.pool)
        control.pool->parallelFor(count, guarded);
    else
        for (int i = 0; i < count; ++i)
            guarded(i);
    checkCancelled(control);
}

// Reports the done share of a stage from any thread.
class StageProgress {
public:
    // The total is at least 1, so zero items cannot divide by zero.
    StageProgress(const SpeakerDiarizationPipeline::Control& control, double base, double span, int total)
        : m_control(control)
        , m_base(base)
        , m_span(span)
        , m_total(std::max(total, 1))
    {
    }
    void itemDone()
    {
        // The atomic increment gives each concurrent item a distinct count. Callbacks arrive on
        // worker threads and may arrive out of order.
        const int done = ++m_done;
        if (m_control.progress)
            m_control.progress(m_base + m_span * std::min(1.0, double(done) / m_total));
    }

private:
    const SpeakerDiarizationPipeline::Control& m_control;
    double m_base;
    double m_span;
    int m_total;
    std::atomic<int> m_done{0};
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

QString SpeakerDiarizationPipeline::segmenterBundle()
{
    return QStringLiteral("speaker_segmenter/pyannote-v3/W32A32/SpeakerSegmenter.mlmodelc");
}

QString SpeakerDiarizationPipeline::embedderBundle()
{
    return QStringLiteral("speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedder.mlmodelc");
}

QString SpeakerDiarizationPipeline::preprocessorBundle()
{
    return QStringLiteral("speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedderPreprocessor.mlmodelc");
}

QString SpeakerDiarizationPipeline::pldaBundle()
{
    return QStringLiteral("speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc");
}

// The four bundles are opened from fixed relative paths under the folder. The constructor then
// checks them against each other, and the result is returned as a shared const pipeline.
std::shared_ptr<const SpeakerDiarizationPipeline> SpeakerDiarizationPipeline::load(const QString& speakerModelFolder)
{
    const QDir folder(speakerModelFolder);
    SpeakerModelBundle segmenter(folder.filePath(segmenterBundle()), true);
    SpeakerModelBundle embedder(folder.filePath(embedderBundle()), true);
    SpeakerModelBundle preprocessor(folder.filePath(preprocessorBundle()), false);
    SpeakerModelBundle plda(folder.filePath(pldaBundle()), true);
    return std::shared_ptr<const SpeakerDiarizationPipeline>(
        new SpeakerDiarizationPipeline(segmenter, embedder, preprocessor, plda));
}

// Each consistency check reports through failConfig on the bundle whose configuration disagrees:
// mel bins against the embedder's input, the PLDA input against the embedding size, and window
// length, stride and frame shift against the step.
SpeakerDiarizationPipeline::SpeakerDiarizationPipeline(SpeakerModelBundle& segmenter, SpeakerModelBundle& embedder,
                                                       SpeakerModelBundle& preprocessor, SpeakerModelBundle& plda)
    : m_segmentation(segmenter)
    , m_embedding(embedder)
    , m_fbank(FbankExtractor::settingsFrom(preprocessor))
    , m_plda(plda)
{
    SpeakerMath::configureBlas();
    if (m_fbank.melBins() != m_embedding.shape().featureDim)
        preprocessor.failConfig(QStringLiteral("num_mel_bins differs from the embedder's feature_dim"));
    if (m_plda.embeddingDim() != m_embedding.shape().embeddingDim)
        plda.failConfig(QStringLiteral("embedding_dim differs from the embedder's"));
    if (m_segmentation.shape().windowSamples < windowStepSamples)
        segmenter.failConfig(QStringLiteral("the window is shorter than the 1 s step"));
    if (windowStepSamples % m_segmentation.shape().sincStride != 0 || m_segmentation.shape().windowSamples % m_segmentation.shape().sincStride != 0)
        segmenter.failConfig(QStringLiteral("the SincNet stride must divide the 1 s step and the window"));
    // A frame shift dividing the step puts every window start on a whole feature frame, which
    // trunkStart relies on when it divides a start by frameShift.
    if (windowStepSamples % m_fbank.settings().frameShift != 0)
        preprocessor.failConfig(QStringLiteral("frame_shift must divide the 1 s step"));
    if (m_fbank.frameCount(m_segmentation.shape().windowSamples) < 8)
        preprocessor.failConfig(QStringLiteral("a window holds too few feature frames"));
}

// Window starts are 0, step, 2 × step, … while a full window fits, plus one padded window for any
// remainder. With window 100, step 10 and count 155: full = 55/10 + 1 = 6, giving starts 0…50.
// That window ends at 150 < 155, so a start at 60 is added. A track no longer than one window gets
// a single padded window at 0.
SpeakerDiarizationPipeline::Segmentation SpeakerDiarizationPipeline::segment(const float* samples, long long count,
                                                                             const Control& control) const
{
    const int window = m_segmentation.shape().windowSamples;
    Segmentation result;
    result.windowStarts.push_back(0);
    if (count > window) {
        const long long full = (count - window) / windowStepSamples + 1;
        for (long long i = 1; i < full; ++i)
            result.windowStarts.push_back(i * windowStepSamples);
        // A last window, padded with silence, covers the remainder.
        if ((full - 1) * windowStepSamples + window < count)
            result.windowStarts.push_back(full * windowStepSamples);
    }
    const int windows = int(result.windowStarts.size());
    const int frames = m_segmentation.frames();
    const int speakers = m_segmentation.shape().speakers;
    const int classes = m_segmentation.classes();
    result.activity.assign(std::size_t(windows) * std::size_t(frames) * std::size_t(speakers), 0.0f);
    // Batches are of up to 8 consecutive windows; their span is the distance from the first to the
    // last start plus one window. With step 10 and window 100, 8 windows span 170.
    const int batches = (windows + segmentationBatch - 1) / segmentationBatch;
    StageProgress progress(control, 0.0, segmentationShare, batches);
    // Each batch writes only its own windows' slices of activity, so the batches need no lock.
    runItems(control, batches, [&](int batch) {
        const int first = batch * segmentationBatch;
        const int size = std::min(segmentationBatch, windows - first);
        // The batch's windows are consecutive: one span of samples, padded with silence.
        const long long spanStart = result.windowStarts[std::size_t(first)];
        const long long spanLength = result.windowStarts[std::size_t(first + size - 1)] - spanStart + window;
        std::vector<float> input(std::size_t(spanLength), 0.0f);
        // The last batch may run past the end of the samples; the rest of the input stays zero,
        // which is silence.
        const long long available = std::min<long long>(spanLength, count - spanStart);
        if (available > 0)
            std::copy_n(samples + spanStart, available, input.data());
        std::vector<long long> offsets;
        for (int b = 0; b < size; ++b)
            offsets.push_back(result.windowStarts[std::size_t(first + b)] - spanStart);
        std::vector<float> logProbs(std::size_t(size) * std::size_t(frames) * std::size_t(classes));
        m_segmentation.forwardSpan(input.data(), spanLength, offsets, logProbs.data());
        for (int b = 0; b < size; ++b)
            m_segmentation.activities(logProbs.data() + std::size_t(b) * std::size_t(frames) * std::size_t(classes),
                                      result.activity.data()
                                          + std::size_t(first + b) * std::size_t(frames) * std::size_t(speakers));
        progress.itemDone();
    });
    return result;
}

// Features for exactly one window, with each mel bin's mean over that window subtracted; the
// whole-track path in embed imitates this with a sliding mean.
std::vector<float> SpeakerDiarizationPipeline::windowFeatures(const float* window) const
{
    const int samples = m_segmentation.shape().windowSamples;
    std::vector<float> features = m_fbank.compute(window, samples);
    const int bins = m_fbank.melBins();
    const int frames = int(features.size()) / bins;
    for (int b = 0; b < bins; ++b) {
        double sum = 0;
        for (int t = 0; t < frames; ++t)
            sum += features[std::size_t(t) * std::size_t(bins) + std::size_t(b)];
        const float mean = float(sum / frames);
        for (int t = 0; t < frames; ++t)
            features[std::size_t(t) * std::size_t(bins) + std::size_t(b)] -= mean;
    }
    return features;
}

// Pools an embedding for each local speaker active in one window into slot windowIndex × speakers
// + s of out; speakers with no active frame leave computed false and a zero embedding.
void SpeakerDiarizationPipeline::poolSpeakers(const float* trunk, const float* activity, int windowIndex,
                                              Embeddings& out) const
{
    const int frames = m_segmentation.frames();
    const int speakers = m_segmentation.shape().speakers;
    const int dim = m_embedding.shape().embeddingDim;
    const int trunkFrames = m_embedding.trunkFrames(m_fbank.frameCount(m_segmentation.shape().windowSamples));
    const int minimumFrames =
        int(std::ceil(double(frames) * minimumEmbeddingSamples / m_segmentation.shape().windowSamples));
    std::vector<float> weights(static_cast<std::size_t>(trunkFrames));
    for (int s = 0; s < speakers; ++s) {
        // active counts the frames where speaker s is on; clean counts those where s is the only
        // speaker on.
        int active = 0, clean = 0;
        for (int f = 0; f < frames; ++f) {
            const float* row = activity + std::size_t(f) * std::size_t(speakers);
            int talking = 0;
            for (int k = 0; k < speakers; ++k)
                talking += row[k] > 0 ? 1 : 0;
            if (row[s] > 0) {
                ++active;
                clean += talking == 1 ? 1 : 0;
            }
        }
        const std::size_t slot = std::size_t(windowIndex) * std::size_t(speakers) + std::size_t(s);
        if (active == 0)
            continue;
        // Overlapped frames leave the mask when enough frames remain without them.
        const bool onlyClean = clean > minimumFrames;
        for (int j = 0; j < trunkFrames; ++j) {
            // Trunk frame j maps proportionally onto segmentation frames, clamped to the last
            // frame. With 100 segmentation and 200 trunk frames, j = 150 maps to f = 75.
            const int f = std::min(frames - 1, int(std::floor(double(j) * frames / trunkFrames)));
            const float* row = activity + std::size_t(f) * std::size_t(speakers);
            int talking = 0;
            for (int k = 0; k < speakers; ++k)
                talking += row[k] > 0 ? 1 : 0;
            weights[std::size_t(j)] = row[s] > 0 && (!onlyClean || talking == 1) ? 1.0f : 0.0f;
        }
        m_embedding.pool(trunk, weights.data(), trunkFrames, out.values.data() + slot * std::size_t(dim));
        out.computed[slot] = true;
        // Independent of the mask choice: with 100 frames a speaker needs at least 20 frames alone
        // in the window to train the clustering.
        out.usedForClustering[slot] = clean >= minimumActiveRatio * frames;
    }
}

// Embeds one window with caller-given weights, one per segmentation frame, stretched over the
// trunk frames the same way poolSpeakers maps them.
std::vector<float> SpeakerDiarizationPipeline::embedWindow(const float* window, const float* weights) const
{
    const std::vector<float> features = windowFeatures(window);
    const int frames = int(features.size()) / m_fbank.melBins();
    const std::vector<float> trunk = m_embedding.trunk(features.data(), frames);
    const int trunkFrames = m_embedding.trunkFrames(frames);
    const int segmentFrames = m_segmentation.frames();
    std::vector<float> pooled(static_cast<std::size_t>(trunkFrames));
    for (int j = 0; j < trunkFrames; ++j)
        pooled[std::size_t(j)] = weights[std::min(segmentFrames - 1, int(std::floor(double(j) * segmentFrames / trunkFrames)))];
    std::vector<float> embedding(std::size_t(m_embedding.shape().embeddingDim));
    m_embedding.pool(trunk.data(), pooled.data(), trunkFrames, embedding.data());
    return embedding;
}

// perWindow recomputes features and trunk for every window with any activity. The other mode
// computes features once over the track and the trunk once in blocks, then gathers each window's
// trunk frames from those blocks.
SpeakerDiarizationPipeline::Embeddings SpeakerDiarizationPipeline::embed(const float* samples, long long count,
                                                                         const Segmentation& segmentation,
                                                                         EmbeddingMode mode, const Control& control) const
{
    const int windows = int(segmentation.windowStarts.size());
    const int speakers = m_segmentation.shape().speakers;
    const int frames = m_segmentation.frames();
    const int dim = m_embedding.shape().embeddingDim;
    const int window = m_segmentation.shape().windowSamples;
    Embeddings out;
    out.values.assign(std::size_t(windows) * std::size_t(speakers) * std::size_t(dim), 0.0f);
    out.computed.assign(std::size_t(windows) * std::size_t(speakers), false);
    out.usedForClustering.assign(std::size_t(windows) * std::size_t(speakers), false);
    std::mutex outMutex; // guards the bit vectors, which share words between windows
    auto activityOf = [&](int w) {
        return segmentation.activity.data() + std::size_t(w) * std::size_t(frames) * std::size_t(speakers);
    };
    auto hasSpeech = [&](int w) {
        const float* a = activityOf(w);
        return std::any_of(a, a + std::size_t(frames) * std::size_t(speakers), [](float v) { return v > 0; });
    };

    if (mode == EmbeddingMode::perWindow) {
        StageProgress progress(control, segmentationShare, embeddingShare, windows);
        runItems(control, windows, [&](int w) {
            if (hasSpeech(w)) {
                std::vector<float> input(std::size_t(window), 0.0f);
                const long long start = segmentation.windowStarts[std::size_t(w)];
                const long long available = std::min<long long>(window, count - start);
                if (available > 0)
                    std::copy_n(samples + start, available, input.data());
                const std::vector<float> features = windowFeatures(input.data());
                const int featureFrames = int(features.size()) / m_fbank.melBins();
                const std::vector<float> trunk = m_embedding.trunk(features.data(), featureFrames);
                // The trunk runs outside the lock; only the pooling into out is serialised.
                const std::lock_guard lock(outMutex);
                poolSpeakers(trunk.data(), activityOf(w), w, out);
            }
            progress.itemDone();
        });
        return out;
    }

    // The whole (padded) track's features, mean-normalised over a sliding window as long as
    // one segmentation window, so each frame sees about the normalisation a window gives it.
    const long long padded = segmentation.windowStarts.back() + window;
    std::vector<float> track(std::size_t(padded), 0.0f);
    std::copy_n(samples, std::min(count, padded), track.data());
    std::vector<float> features = m_fbank.compute(track.data(), padded, control.pool);
    // Feature extraction does not go through runItems, so cancellation is checked here explicitly.
    checkCancelled(control);
    const int bins = m_fbank.melBins();
    const int featureFrames = int(features.size()) / bins;
    const int windowFeatureFrames = m_fbank.frameCount(window);
    {
        // Per-bin prefix sums give each frame's sliding mean in O(1). The window starts half a
        // window earlier, is pushed right at the track start and cut short at the end. With 1000
        // frames per window and 5200 frames in all, t = 5000 averages 4500–5500 → 4500–5200, that
        // is 700 frames.
        std::vector<double> prefix(std::size_t(featureFrames + 1));
        std::vector<float> means(static_cast<std::size_t>(featureFrames));
        for (int b = 0; b < bins; ++b) {
            for (int t = 0; t < featureFrames; ++t)
                prefix[std::size_t(t + 1)] = prefix[std::size_t(t)] + features[std::size_t(t) * std::size_t(bins) + std::size_t(b)];
            for (int t = 0; t < featureFrames; ++t) {
                const int from = std::max(0, t - windowFeatureFrames / 2);
                const int to = std::min(featureFrames, from + windowFeatureFrames);
                means[std::size_t(t)] = float((prefix[std::size_t(to)] - prefix[std::size_t(from)]) / (to - from));
            }
            for (int t = 0; t < featureFrames; ++t)
                features[std::size_t(t) * std::size_t(bins) + std::size_t(b)] -= means[std::size_t(t)];
        }
    }

    const int reduction = m_embedding.timeReduction();
    const int width = m_embedding.trunkWidth();
    const int totalTrunkFrames = m_embedding.trunkFrames(featureFrames);
    const int windowTrunkFrames = m_embedding.trunkFrames(windowFeatureFrames);
    const int blockTrunkFrames = trunkBlockFrames / reduction;
    // Enough 2048-frame blocks to cover every feature frame, the last one possibly partial.
    const int blocks = (featureFrames + trunkBlockFrames - 1) / trunkBlockFrames;
    // Each pass computes as many blocks as there are threads, in parallel, and then pools the
    // windows those blocks complete.
    const int wave = control.pool ? control.pool->threadCount() : 1;
    // A window's first trunk frame is its first feature frame divided by the reduction, rounded to
    // nearest. It is clamped so that the window's trunk frames end inside the track: reduction 8
    // and feature start 1005 give (1005 + 4) / 8 = 126.
    auto trunkStart = [&](int w) {
        const long long featureStart = segmentation.windowStarts[std::size_t(w)] / m_fbank.settings().frameShift;
        return int(std::min<long long>((featureStart + reduction / 2) / reduction, totalTrunkFrames - windowTrunkFrames));
    };
    std::map<int, std::vector<float>> kept; // block -> blockTrunkFrames x width (the block's core)
    int nextWindow = 0;
    StageProgress progress(control, segmentationShare, embeddingShare, blocks);
    for (int firstBlock = 0; firstBlock < blocks; firstBlock += wave) {
        const int waveBlocks = std::min(wave, blocks - firstBlock);
        std::vector<std::vector<float>> computed(static_cast<std::size_t>(waveBlocks));
        runItems(control, waveBlocks, [&](int i) {
            const int block = firstBlock + i;
            const int coreStart = block * trunkBlockFrames;
            // The trunk sees the core plus up to 128 frames of context each side, clipped at the
            // track's ends; only the core's outputs are kept.
            const int inStart = std::max(0, coreStart - trunkBlockMargin);
            const int inEnd = std::min(featureFrames, coreStart + trunkBlockFrames + trunkBlockMargin);
            const std::vector<float> output =
                m_embedding.trunk(features.data() + std::size_t(inStart) * std::size_t(bins), inEnd - inStart);
            const int outFrames = m_embedding.trunkFrames(inEnd - inStart);
            std::vector<float> core(std::size_t(width) * std::size_t(blockTrunkFrames), 0.0f);
            const int globalFirst = coreStart / reduction;
            const int globalEnd = std::min(totalTrunkFrames, globalFirst + blockTrunkFrames);
            // Offset of the core's first output inside this block's output. When the output is too
            // short to hold the core, the core keeps its zeros.
            const int localFirst = globalFirst - inStart / reduction;
            if (globalEnd > globalFirst && localFirst + (globalEnd - globalFirst) <= outFrames)
                std::copy_n(output.data() + std::size_t(localFirst) * std::size_t(width),
                            std::size_t(globalEnd - globalFirst) * std::size_t(width), core.data());
            computed[std::size_t(i)] = std::move(core);
            progress.itemDone();
        });
        for (int i = 0; i < waveBlocks; ++i)
            kept[firstBlock + i] = std::move(computed[std::size_t(i)]);
        // Trunk frames available so far. Windows are taken in order while their last trunk frame
        // falls inside that range, which stops at the first window needing a later block.
        const int availableEnd = std::min(totalTrunkFrames, (firstBlock + waveBlocks) * blockTrunkFrames);
        int lastWindow = nextWindow;
        while (lastWindow < windows && trunkStart(lastWindow) + windowTrunkFrames <= availableEnd)
            ++lastWindow;
        runItems(control, lastWindow - nextWindow, [&](int i) {
            const int w = nextWindow + i;
            if (!hasSpeech(w))
                return;
            const int first = trunkStart(w);
            std::vector<float> gathered(std::size_t(width) * std::size_t(windowTrunkFrames));
            for (int j = 0; j < windowTrunkFrames; ++j) {
                const int g = first + j;
                // A window may straddle a block boundary, so each frame is read from whichever
                // kept block holds it.
                const std::vector<float>& block = kept.at(g / blockTrunkFrames);
                std::copy_n(block.data() + std::size_t(g % blockTrunkFrames) * std::size_t(width), width,
                            gathered.data() + std::size_t(j) * std::size_t(width));
            }
            // Pooling into a private scratch at index 0 lets windows pool in parallel; only the
            // copy into out takes the lock.
            Embeddings local;
            local.values.assign(std::size_t(speakers) * std::size_t(dim), 0.0f);
            local.computed.assign(std::size_t(speakers), false);
            local.usedForClustering.assign(std::size_t(speakers), false);
            poolSpeakers(gathered.data(), activityOf(w), 0, local);
            const std::lock_guard lock(outMutex);
            std::copy(local.values.begin(), local.values.end(),
                      out.values.begin() + std::ptrdiff_t(std::size_t(w) * std::size_t(speakers) * std::size_t(dim)));
            for (int s = 0; s < speakers; ++s) {
                out.computed[std::size_t(w) * std::size_t(speakers) + std::size_t(s)] = local.computed[std::size_t(s)];
                out.usedForClustering[std::size_t(w) * std::size_t(speakers) + std::size_t(s)] =
                    local.usedForClustering[std::size_t(s)];
            }
        });
        nextWindow = lastWindow;
        // Windows still to come start inside the newest block.
        while (kept.size() > 1)
            kept.erase(kept.begin());
    }
    return out;
}

// Segments, embeds, clusters the clean embeddings into centroids, assigns each window's local
// speakers to them and rebuilds timed turns; each stage's seconds go into timings when it is
// given.
std::vector<SpeakerDiarizationPipeline::Segment> SpeakerDiarizationPipeline::diarize(const float* samples, long long count,
                                                                                     const Options& options,
                                                                                     const Control& control,
                                                                                     Timings* timings) const
{
    checkCancelled(control);
    if (control.progress)
        control.progress(0.0);
    auto clock = std::chrono::steady_clock::now();
    const Segmentation segmentation = segment(samples, count, control);
    if (timings)
        timings->segmentation = secondsSince(clock);
    clock = std::chrono::steady_clock::now();
    const Embeddings embeddings = embed(samples, count, segmentation, options.embeddingMode, control);
    if (timings)
        timings->embeddings = secondsSince(clock);
    clock = std::chrono::steady_clock::now();

    const int windows = int(segmentation.windowStarts.size());
    const int speakers = m_segmentation.shape().speakers;
    const int dim = m_embedding.shape().embeddingDim;
    std::vector<float> training;
    // Only embeddings both computed and marked clean train the clustering.
    for (std::size_t slot = 0; slot < embeddings.computed.size(); ++slot)
        if (embeddings.computed[slot] && embeddings.usedForClustering[slot])
            training.insert(training.end(), embeddings.values.begin() + std::ptrdiff_t(slot * std::size_t(dim)),
                            embeddings.values.begin() + std::ptrdiff_t((slot + 1) * std::size_t(dim)));
    const int trainingCount = int(training.size()) / dim;
    SpeakerClustering::Settings settings;
    // A negative threshold keeps the default of 0.6.
    if (options.clusterThreshold >= 0)
        settings.threshold = options.clusterThreshold;
    settings.speakers = options.speakers;
    settings.centroidsFromFinalAssignment = options.centroidsFromFinalAssignment;
    int clusters = 0;
    std::vector<double> centroids;
    // With fewer than two clean embeddings clustering is skipped and clusters stays 0.
    if (trainingCount >= 2)
        centroids = SpeakerClustering::centroids(training.data(), trainingCount, dim, m_plda, settings, clusters);
    checkCancelled(control);

    // Too few clean embeddings to cluster: everyone heard is one speaker.
    std::vector<int> assignment(std::size_t(windows) * std::size_t(speakers), -1);
    if (clusters < 1) {
        for (std::size_t slot = 0; slot < assignment.size(); ++slot)
            assignment[slot] = embeddings.computed[slot] ? 0 : -1;
        clusters = 1;
    } else {
        // Each training embedding votes for its most similar centroid. Clusters with fewer votes
        // than the minimum are dropped, unless that would drop all of them. bestScore starts at
        // -2, below any cosine, so every embedding votes.
        if (options.minimumClusterSize > 0 && clusters > 1) {
            // Clusters that win fewer training embeddings than the minimum give way.
            std::vector<int> wins(std::size_t(clusters), 0);
            for (int i = 0; i < trainingCount; ++i) {
                int best = 0;
                double bestScore = -2;
                for (int k = 0; k < clusters; ++k) {
                    const double score = SpeakerClustering::cosineSimilarity(
                        training.data() + std::size_t(i) * std::size_t(dim), centroids.data() + std::size_t(k) * std::size_t(dim), dim);
                    if (score > bestScore) {
                        bestScore = score;
                        best = k;
                    }
                }
                ++wins[std::size_t(best)];
            }
            std::vector<double> large;
            for (int k = 0; k < clusters; ++k)
                if (wins[std::size_t(k)] >= options.minimumClusterSize)
                    large.insert(large.end(), centroids.begin() + std::ptrdiff_t(std::size_t(k) * std::size_t(dim)),
                                 centroids.begin() + std::ptrdiff_t(std::size_t(k + 1) * std::size_t(dim)));
            if (!large.empty()) {
                centroids = std::move(large);
                clusters = int(centroids.size()) / dim;
            }
        }
        // Each window's active local speakers go to distinct global speakers, the pairing
        // with the highest total cosine similarity (an exhaustive search: at most three
        // local speakers).
        for (int w = 0; w < windows; ++w) {
            std::vector<int> local;
            for (int s = 0; s < speakers; ++s)
                if (embeddings.computed[std::size_t(w) * std::size_t(speakers) + std::size_t(s)])
                    local.push_back(s);
            if (local.empty())
                continue;
            std::vector<double> score(local.size() * std::size_t(clusters));
            for (std::size_t i = 0; i < local.size(); ++i)
                for (int k = 0; k < clusters; ++k)
                    score[i * std::size_t(clusters) + std::size_t(k)] = SpeakerClustering::cosineSimilarity(
                        embeddings.values.data() + (std::size_t(w) * std::size_t(speakers) + std::size_t(local[i])) * std::size_t(dim),
                        centroids.data() + std::size_t(k) * std::size_t(dim), dim);
            // With more local speakers than clusters, the extra ones stay unassigned (-1).
            const int assignable = std::min<int>(int(local.size()), clusters);
            std::vector<int> current(local.size(), -1), best(local.size(), -1);
            std::vector<bool> taken(std::size_t(clusters), false);
            double bestTotal = -std::numeric_limits<double>::infinity();
            // Recurses over the local speakers: each takes a free cluster or stays unassigned.
            // Only complete pairings that assign exactly `assignable` speakers are scored, and on
            // equal totals the first found is kept. Two local speakers and three clusters give 3 ×
            // 2 = 6 pairings.
            std::function<void(std::size_t, int, double)> search = [&](std::size_t i, int assigned, double total) {
                if (i == local.size()) {
                    if (assigned == assignable && total > bestTotal) {
                        bestTotal = total;
                        best = current;
                    }
                    return;
                }
                // Skipping speaker i is allowed only while the speakers after it can still fill
                // the quota: with 3 local speakers and 2 clusters, 3 + 0 > 2 lets the first stay
                // unassigned.
                if (int(local.size() - i) + assigned > assignable) { // this one may stay unassigned
                    current[i] = -1;
                    search(i + 1, assigned, total);
                }
                for (int k = 0; k < clusters; ++k)
                    if (!taken[std::size_t(k)]) {
                        taken[std::size_t(k)] = true;
                        current[i] = k;
                        search(i + 1, assigned + 1, total + score[i * std::size_t(clusters) + std::size_t(k)]);
                        taken[std::size_t(k)] = false;
                    }
                current[i] = -1;
            };
            search(0, 0, 0.0);
            for (std::size_t i = 0; i < local.size(); ++i)
                assignment[std::size_t(w) * std::size_t(speakers) + std::size_t(local[i])] = best[i];
        }
    }
    checkCancelled(control);
    std::vector<Segment> segments = reconstruct(segmentation, assignment, clusters, count, options);
    if (timings)
        timings->clustering = secondsSince(clock);
    if (control.progress)
        control.progress(1.0);
    return segments;
}

// Global frames lie on the segmentation's frame step, and window w starts at frame round(start /
// step). Every frame gathers votes from the windows covering it, keeps the most-voted global
// speakers, optionally fills short gaps, and runs of frames become segments renumbered by first
// appearance.
std::vector<SpeakerDiarizationPipeline::Segment>
SpeakerDiarizationPipeline::reconstruct(const Segmentation& segmentation, const std::vector<int>& assignment, int clusters,
                                        long long count, const Options& options) const
{
    const int windows = int(segmentation.windowStarts.size());
    const int frames = m_segmentation.frames();
    const int speakers = m_segmentation.shape().speakers;
    const double step = m_segmentation.frameStepSamples();
    const double halfField = m_segmentation.receptiveFieldSamples() / 2.0;
    const long long end = segmentation.windowStarts.back() + m_segmentation.shape().windowSamples;
    const int total = int(std::nearbyint(double(end) / step)) + 1;
    // Per global frame: how many windows cover it, the speakers they hear in all, and per
    // global speaker the windows that hear it there.
    std::vector<int> covering(std::size_t(total), 0);
    std::vector<double> heard(std::size_t(total), 0.0);
    std::vector<double> activation(std::size_t(total) * std::size_t(clusters), 0.0);
    // Each window adds one to the coverage of each frame it spans and adds all its local activity
    // to heard. A global speaker gets at most one vote per window, even when two of that window's
    // local speakers map to it.
    for (int w = 0; w < windows; ++w) {
        const int offset = int(std::nearbyint(double(segmentation.windowStarts[std::size_t(w)]) / step));
        const float* activity = segmentation.activity.data() + std::size_t(w) * std::size_t(frames) * std::size_t(speakers);
        for (int f = 0; f < frames; ++f) {
            const int g = offset + f;
            if (g >= total)
                break;
            ++covering[std::size_t(g)];
            std::vector<bool> hit(std::size_t(clusters), false);
            for (int s = 0; s < speakers; ++s) {
                const float a = activity[std::size_t(f) * std::size_t(speakers) + std::size_t(s)];
                heard[std::size_t(g)] += a;
                const int k = assignment[std::size_t(w) * std::size_t(speakers) + std::size_t(s)];
                if (k >= 0 && a > 0)
                    hit[std::size_t(k)] = true;
            }
            for (int k = 0; k < clusters; ++k)
                if (hit[std::size_t(k)])
                    activation[std::size_t(g) * std::size_t(clusters) + std::size_t(k)] += 1.0;
        }
    }
    // Each frame gets the speakers with the most votes, as many as the windows hear on
    // average there (one at most when exclusive).
    std::vector<std::vector<bool>> on(std::size_t(clusters), std::vector<bool>(std::size_t(total), false));
    std::vector<int> order(static_cast<std::size_t>(clusters));
    for (int g = 0; g < total; ++g) {
        if (covering[std::size_t(g)] == 0)
            continue;
        // Speakers kept per frame are the mean number heard, rounded: activities summing to 2 + 1
        // + 1 over 3 windows give round(1.33) = 1, and 2 + 2 + 1 give round(1.67) = 2.
        int speaking = int(std::nearbyint(heard[std::size_t(g)] / covering[std::size_t(g)]));
        if (options.exclusive)
            speaking = std::min(speaking, 1);
        speaking = std::min(speaking, clusters);
        for (int k = 0; k < clusters; ++k)
            order[std::size_t(k)] = k;
        const double* votes = activation.data() + std::size_t(g) * std::size_t(clusters);
        // The stable sort breaks ties in favour of the lower cluster index; a speaker with no
        // votes is never switched on.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return votes[a] > votes[b]; });
        for (int i = 0; i < speaking; ++i)
            if (votes[order[std::size_t(i)]] > 0)
                on[std::size_t(order[std::size_t(i)])][std::size_t(g)] = true;
    }
    // Gaps shorter than `gap` frames between two runs of one speaker are filled. With 0.5 s at
    // 16000 Hz and a 270-sample step, gap = ceil(29.6) = 30, so gaps of up to 29 frames close. In
    // exclusive mode a gap is filled only when no other speaker is on in it. Speakers fill in
    // index order, so one speaker's filled gaps can block a later speaker's.
    if (options.minimumGapSeconds > 0) {
        const int gap = int(std::ceil(options.minimumGapSeconds * sampleRate / step));
        for (int k = 0; k < clusters; ++k) {
            std::vector<bool>& track = on[std::size_t(k)];
            int lastOn = -1;
            for (int g = 0; g < total; ++g) {
                if (!track[std::size_t(g)])
                    continue;
                if (lastOn >= 0 && g - lastOn - 1 > 0 && g - lastOn - 1 < gap) {
                    bool free = true;
                    if (options.exclusive)
                        for (int other = 0; other < clusters && free; ++other)
                            for (int h = lastOn + 1; h < g && free; ++h)
                                free = other == k || !on[std::size_t(other)][std::size_t(h)];
                    if (free)
                        for (int h = lastOn + 1; h < g; ++h)
                            track[std::size_t(h)] = true;
                }
                lastOn = g;
            }
        }
    }
    // Runs of frames become turns, from the middle of their first frame to the middle of
    // the frame after them.
    const double duration = double(count) / sampleRate;
    // A frame's time is the middle of its receptive field, clamped to the track, so the padding
    // past the samples adds no time; runs that clamp to zero length are dropped below.
    auto timeOf = [&](int g) { return std::clamp((g * step + halfField) / sampleRate, 0.0, duration); };
    std::vector<Segment> segments;
    for (int k = 0; k < clusters; ++k) {
        const std::vector<bool>& track = on[std::size_t(k)];
        for (int g = 0; g < total;) {
            if (!track[std::size_t(g)]) {
                ++g;
                continue;
            }
            int h = g;
            while (h < total && track[std::size_t(h)])
                ++h;
            const Segment segment{k, timeOf(g), timeOf(h)};
            if (segment.end > segment.start)
                segments.push_back(segment);
            g = h;
        }
    }
    // Sorted by start, then by speaker. Speakers are then numbered by their first turn, so speaker
    // 0 speaks first and clusters with no turns get no number.
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.start != b.start ? a.start < b.start : a.speaker < b.speaker; });
    std::vector<int> number(std::size_t(clusters), -1);
    int next = 0;
    for (Segment& segment : segments) {
        int& n = number[std::size_t(segment.speaker)];
        if (n < 0)
            n = next++;
        segment.speaker = n;
    }
    return segments;
}
