/*
 * Tests the speaker diarization pipeline on a bundle with random weights. Loading must refuse
 * damaged bundles with a specific error kind. Clustering must find as many speakers as there are
 * synthetic groups, or merge down to a fixed count. Diarized turns must be well formed and
 * identical for any number of workers, and a stop request must end a run early. One pipeline is
 * loaded lazily and shared by all tests. Each diarize call builds its own ThreadPool.
 */
#include "SpeakerDiarization/RandomSpeakerModel.h"
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "SpeakerDiarization/SpeakerModelError.h"
#include "SpeakerDiarization/SpeakerTestFiles.h"
#include "WhisperInference/ThreadPool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

namespace {

using Pipeline = SpeakerDiarizationPipeline;

// The function-local static loads the bundle on the first call only. If load throws, the language
// retries initialization on the next call.
std::shared_ptr<const Pipeline> sharedPipeline()
{
    static const auto pipeline = Pipeline::load(SpeakerTestFiles::randomModelFolder());
    return pipeline;
}

// The pool lives only for this call, so diarize must finish all of its work on it before
// returning. Control carries no progress or cancel callbacks here.
std::vector<Pipeline::Segment> diarize(const std::vector<float>& audio, int threads, Pipeline::Options options = {})
{
    ThreadPool pool(threads);
    Pipeline::Control control;
    control.pool = &pool;
    return sharedPipeline()->diarize(audio.data(), (long long)audio.size(), options, control);
}

// Checks each segment: speaker at least 0, a positive length, bounds within [0, duration] with
// 1e-9 slack for float rounding, and starts that never go backwards. An empty list passes
// trivially.
void expectWellFormed(const std::vector<Pipeline::Segment>& segments, double duration, bool exclusive)
{
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Pipeline::Segment& s = segments[i];
        EXPECT_GE(s.speaker, 0);
        EXPECT_GT(s.end, s.start);
        EXPECT_GE(s.start, 0.0);
        EXPECT_LE(s.end, duration + 1e-9);
        if (i > 0) {
            EXPECT_LE(segments[i - 1].start, s.start) << "segments out of time order at " << i;
        }
    }
    // The overlap of two segments is min(end) minus max(start). For [0,2] and [1,3] that is 2 − 1
    // = 1, which fails. For touching [0,1] and [1,2] it is 0, which passes. Every pair is checked,
    // so the cost grows with the square of the count.
    if (exclusive) {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            for (std::size_t j = i + 1; j < segments.size(); ++j) {
                EXPECT_LE(std::min(segments[i].end, segments[j].end) - std::max(segments[i].start, segments[j].start), 1e-9)
                    << "segments " << i << " and " << j << " overlap";
            }
        }
    }
}

// name becomes the test's parameter suffix, damage alters a freshly written valid bundle, and kind
// is the error load must report for it.
struct BundleFault {
    const char* name;
    std::function<void(const QDir& folder)> damage;
    SpeakerModelError::Kind kind;
};

// ASSERT_TRUE inside a void helper returns only from the helper; the calling test keeps running
// after a failed open.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Gives an empty array when the file cannot be opened.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MalformedBundle : public ::testing::TestWithParam<BundleFault> {};

} // namespace

// The fresh bundle is loaded once before damage, so a later refusal can only come from the damage.
// An exception of any other type escapes the catch and fails the test.
TEST_P(MalformedBundle, IsRefusedWhenLoading)
{
    QTemporaryDir dir;
    RandomSpeakerModel::write(dir.path(), 3);
    ASSERT_NO_THROW(Pipeline::load(dir.path()));
    GetParam().damage(QDir(dir.path()));
    try {
        Pipeline::load(dir.path());
        FAIL() << "a damaged folder loaded";
    } catch (const SpeakerModelError& error) {
        EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
    }
}

// Each text damage uses replace, which changes nothing if the exact text, spacing included, is
// absent. In that case the folder still loads and the FAIL line reports it.
INSTANTIATE_TEST_SUITE_P(
    SpeakerModels, MalformedBundle,
    ::testing::Values(
        BundleFault{"MissingSegmenterConfig",
                    [](const QDir& d) { QFile::remove(d.filePath(Pipeline::segmenterBundle() + QStringLiteral("/config.json"))); },
                    SpeakerModelError::Kind::FileUnreadable},
        BundleFault{"MissingPreprocessorBundle",
                    [](const QDir& d) { QDir(d.filePath(Pipeline::preprocessorBundle())).removeRecursively(); },
                    SpeakerModelError::Kind::FileUnreadable},
        BundleFault{"TruncatedEmbedderWeights",
                    [](const QDir& d) {
                        QFile file(d.filePath(Pipeline::embedderBundle() + QStringLiteral("/model.safetensors")));
                        // Halving the size cuts off the end of the weights file.
                        ASSERT_TRUE(file.resize(file.size() / 2));
                    },
                    SpeakerModelError::Kind::InvalidWeights},
        BundleFault{"WrongLstmShape",
                    [](const QDir& d) {
                        const QString path = d.filePath(Pipeline::segmenterBundle() + QStringLiteral("/config.json"));
                        writeText(path, readText(path).replace("\"lstm_hidden_size\": 128", "\"lstm_hidden_size\": 64"));
                    },
                    SpeakerModelError::Kind::InvalidWeights},
        BundleFault{"PldaConfigNotJson",
                    [](const QDir& d) { writeText(d.filePath(Pipeline::pldaBundle() + QStringLiteral("/config.json")), "{\"model_type\": "); },
                    SpeakerModelError::Kind::InvalidConfig},
        BundleFault{"OtherEmbedderArchitecture",
                    [](const QDir& d) {
                        const QString path = d.filePath(Pipeline::embedderBundle() + QStringLiteral("/config.json"));
                        writeText(path, readText(path).replace("wespeaker-resnet34", "wespeaker-resnet293"));
                    },
                    SpeakerModelError::Kind::InvalidConfig},
        BundleFault{"MelBinsDisagreeWithEmbedder",
                    [](const QDir& d) {
                        const QString path = d.filePath(Pipeline::preprocessorBundle() + QStringLiteral("/config.json"));
                        writeText(path, readText(path).replace("\"num_mel_bins\": 80", "\"num_mel_bins\": 64"));
                    },
                    SpeakerModelError::Kind::InvalidConfig}),
    [](const ::testing::TestParamInfo<BundleFault>& info) { return info.param.name; });

TEST(SpeakerClustering, TwoSeparateGroupsGiveTwoSpeakersAndOneGroupOne)
{
    const PldaProjector& plda = sharedPipeline()->plda();
    // Each row is a list of group sizes and the expected speaker count. For example, {12, 9} gives
    // 21 points of 256 values, and points.size() / 256 recovers that 21.
    for (const auto& [groups, speakers] : std::vector<std::pair<std::vector<int>, int>>{{{12, 9}, 2}, {{15}, 1}, {{6, 6, 6}, 3}}) {
        const std::vector<float> points = SpeakerTestFiles::syntheticEmbeddings(groups, 256, 0.3);
        int clusters = 0;
        const std::vector<double> centroids =
            SpeakerClustering::centroids(points.data(), int(points.size()) / 256, 256, plda, SpeakerClustering::Settings(), clusters);
        EXPECT_EQ(clusters, speakers) << groups.size() << " groups";
        // centroids holds one 256-long row per cluster found.
        EXPECT_EQ(centroids.size(), std::size_t(clusters) * 256);
    }
}

TEST(SpeakerClustering, AFixedSpeakerCountMergesDownToIt)
{
    // Four groups of 5 make the 20 points passed below; settings.speakers = 2 must force the
    // result to two clusters.
    const std::vector<float> points = SpeakerTestFiles::syntheticEmbeddings({5, 5, 5, 5}, 256, 0.3);
    SpeakerClustering::Settings settings;
    settings.speakers = 2;
    int clusters = 0;
    SpeakerClustering::centroids(points.data(), 20, 256, sharedPipeline()->plda(), settings, clusters);
    EXPECT_EQ(clusters, 2);
}

TEST(SpeakerDiarizationPipeline, TurnsAreOrderedSingleSpeakerAndNeverOverlap)
{
    const std::vector<float> audio = SpeakerTestFiles::alternatingVoices(22.5, 2, 4.0);
    const std::vector<Pipeline::Segment> segments = diarize(audio, 2);
    ASSERT_FALSE(segments.empty());
    expectWellFormed(segments, 22.5, true);
    EXPECT_EQ(segments.front().speaker, 0); // numbered by first appearance
}

TEST(SpeakerDiarizationPipeline, WithoutExclusiveReconciliationTurnsAreStillWellFormed)
{
    const std::vector<float> audio = SpeakerTestFiles::alternatingVoices(14.0, 3, 2.0);
    Pipeline::Options options;
    options.exclusive = false;
    expectWellFormed(diarize(audio, 2, options), 14.0, false);
}

TEST(SpeakerDiarizationPipeline, ShortAndEmptyTracksAreDiarizedWithoutFault)
{
    // Includes an empty track and one of 10 ms. For those, well-formedness may hold trivially on
    // an empty result, so the test mainly checks that no fault or throw occurs.
    for (const double seconds : {0.0, 0.01, 3.0, 10.0, 10.5}) {
        const std::vector<float> audio = SpeakerTestFiles::alternatingVoices(seconds, 2, 1.0);
        expectWellFormed(diarize(audio, 1), seconds, true);
    }
}

TEST(SpeakerDiarizationPipeline, ManyWorkersGiveTheSameTurnsAsOne)
{
    const std::vector<float> audio = SpeakerTestFiles::alternatingVoices(24.0, 3, 3.0);
    const std::vector<Pipeline::Segment> one = diarize(audio, 1);
    const std::vector<Pipeline::Segment> four = diarize(audio, 4);
    // Speakers and times are compared exactly, so the turns must be bit-identical whatever the
    // pool size is.
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].speaker, four[i].speaker);
        EXPECT_EQ(one[i].start, four[i].start);
        EXPECT_EQ(one[i].end, four[i].end);
    }
}

TEST(SpeakerDiarizationPipeline, SharedTrunkStaysCloseToPerWindowEmbeddings)
{
    const std::vector<float> audio = SpeakerTestFiles::alternatingVoices(18.0, 2, 5.0);
    ThreadPool pool(2);
    Pipeline::Control control;
    control.pool = &pool;
    const auto pipeline = sharedPipeline();
    // One segmentation feeds both embedding modes, so any difference comes from the embedding mode
    // alone; the computed flags must match slot for slot.
    const auto segmentation = pipeline->segment(audio.data(), (long long)audio.size(), control);
    const auto shared = pipeline->embed(audio.data(), (long long)audio.size(), segmentation, Pipeline::EmbeddingMode::sharedTrunk, control);
    const auto perWindow = pipeline->embed(audio.data(), (long long)audio.size(), segmentation, Pipeline::EmbeddingMode::perWindow, control);
    ASSERT_EQ(shared.computed, perWindow.computed);
    const int dim = pipeline->embedding().shape().embeddingDim;
    double sum = 0, worst = 1;
    int count = 0;
    for (std::size_t slot = 0; slot < shared.computed.size(); ++slot) {
        if (!shared.computed[slot])
            continue;
        // Slot s occupies values [s*dim, (s+1)*dim) in both outputs; only the per-window row is
        // copied out before taking the cosine.
        std::vector<double> b(perWindow.values.begin() + std::ptrdiff_t(slot * std::size_t(dim)),
                              perWindow.values.begin() + std::ptrdiff_t((slot + 1) * std::size_t(dim)));
        const double cosine = SpeakerClustering::cosineSimilarity(shared.values.data() + slot * std::size_t(dim), b.data(), dim);
        sum += cosine;
        worst = std::min(worst, cosine);
        ++count;
    }
    ASSERT_GT(count, 0);
    RecordProperty("mean_cosine", std::to_string(sum / count));
    RecordProperty("worst_cosine", std::to_string(worst));
    std::printf("shared trunk against per window: mean cosine %.5f, worst %.5f over %d embeddings\n", sum / count, worst, count);
    // Only the mean cosine is checked; the worst value is recorded and printed but not checked.
    EXPECT_GT(sum / count, 0.95);
}

TEST(SpeakerDiarizationPipeline, AStopRequestEndsTheRunBeforeItsWorkIsDone)
{
    const std::vector<float> audio = SpeakerTestFiles::alternatingVoices(120.0, 2, 4.0);
    ThreadPool pool(2);
    std::atomic<bool> stop{false};
    std::atomic<double> last{0};
    Pipeline::Control control;
    control.pool = &pool;
    // The first positive progress fraction raises the stop flag. The pipeline is expected to poll
    // cancelled and throw DiarizationCancelled.
    control.progress = [&](double f) {
        last = f;
        if (f > 0)
            stop = true;
    };
    control.cancelled = [&] { return stop.load(); };
    EXPECT_THROW(sharedPipeline()->diarize(audio.data(), (long long)audio.size(), {}, control), DiarizationCancelled);
    // The last progress reported must stay below 0.2, showing the 120 s run stopped well before
    // the end.
    EXPECT_LT(last.load(), 0.2);
}
