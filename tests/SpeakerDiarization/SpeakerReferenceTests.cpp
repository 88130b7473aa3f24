// The speaker networks and the clustering against the independent float64 reference
// (SpeakerDiarization/tools/speaker_reference.py) over the random bundles of seed 1.
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "SpeakerDiarization/SpeakerTestFiles.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A key that is missing or not an array gives an empty vector.
std::vector<double> numbers(const QJsonValue& value)
{
    std::vector<double> out;
    for (const QJsonValue& v : value.toArray())
        out.push_back(v.toDouble());
    return out;
}

std::vector<int> integers(const QJsonValue& value)
{
    std::vector<int> out;
    for (const QJsonValue& v : value.toArray())
        out.push_back(v.toInt());
    return out;
}

// The pipeline is loaded once for the whole suite and released after it. The reference JSON is
// read again for each test, because each test gets its own fixture object.
class SpeakerReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pipeline = SpeakerDiarizationPipeline::load(SpeakerTestFiles::randomModelFolder()); }
    static void TearDownTestSuite() { s_pipeline.reset(); }

    static std::shared_ptr<const SpeakerDiarizationPipeline> s_pipeline;
    const QJsonObject reference = SpeakerTestFiles::referenceOutputs();
};

std::shared_ptr<const SpeakerDiarizationPipeline> SpeakerReference::s_pipeline;

} // namespace

TEST_F(SpeakerReference, FbankMatchesWithinOneThousandth)
{
    const std::vector<float> audio = SpeakerTestFiles::fixtureSamples();
    const std::vector<float> features = s_pipeline->fbank().compute(audio.data(), (long long)audio.size());
    const QJsonObject expected = reference.value(QStringLiteral("fbank")).toObject();
    const int bins = s_pipeline->fbank().melBins();
    ASSERT_EQ(int(features.size()) / bins, expected.value(QStringLiteral("frames")).toInt());
    const std::vector<double> values = numbers(expected.value(QStringLiteral("values")));
    const int every = expected.value(QStringLiteral("every")).toInt();
    double worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The reference keeps every `every`-th frame with all its bins. Entry i maps to frame (i /
        // bins) * every and bin i % bins. With 80 bins and every = 10, entry 165 is frame 20, bin
        // 5.
        const std::size_t frame = (i / std::size_t(bins)) * std::size_t(every);
        worst = std::max(worst, std::fabs(features[frame * std::size_t(bins) + i % std::size_t(bins)] - values[i]));
    }
    // Log energies around 10; float samples against float64.
    EXPECT_LT(worst, 1e-3);
}

TEST_F(SpeakerReference, SegmentationScoresAndClassesMatch)
{
    const std::vector<float> window = SpeakerTestFiles::testWindow();
    const SegmentationModel& model = s_pipeline->segmentation();
    const int frames = model.frames();
    const int classes = model.classes();
    ASSERT_EQ(frames, 589);
    ASSERT_EQ(classes, 7);
    std::vector<float> logProbs(std::size_t(frames) * std::size_t(classes));
    model.forward(window.data(), 1, logProbs.data());
    const QJsonObject expected = reference.value(QStringLiteral("segmentation")).toObject();
    const std::vector<double> values = numbers(expected.value(QStringLiteral("log_probs")));
    const int every = expected.value(QStringLiteral("every")).toInt();
    double worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The same subsampling applies here, across the classes of each kept frame.
        const std::size_t frame = (i / std::size_t(classes)) * std::size_t(every);
        worst = std::max(worst, std::fabs(logProbs[frame * std::size_t(classes) + i % std::size_t(classes)] - values[i]));
    }
    EXPECT_LT(worst, 2e-3);
    const std::vector<int> expectedClasses = integers(expected.value(QStringLiteral("classes")));
    ASSERT_EQ(int(expectedClasses.size()), frames);
    int differing = 0;
    // The predicted class is the argmax of each frame's row, checked on every frame rather than
    // only the kept ones. On ties, max_element takes the first maximum.
    for (int f = 0; f < frames; ++f) {
        const float* row = logProbs.data() + std::size_t(f) * std::size_t(classes);
        differing += int(std::max_element(row, row + classes) - row) != expectedClasses[std::size_t(f)] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(SpeakerReference, EmbeddingMatchesWithinOneThousandthOfItsNorm)
{
    const std::vector<float> window = SpeakerTestFiles::testWindow();
    const QJsonObject expected = reference.value(QStringLiteral("embedding")).toObject();
    std::vector<float> mask(std::size_t(s_pipeline->segmentation().frames()), 0.0f);
    // The mask is 1 over the frames in [mask_first, mask_end) and 0 elsewhere.
    for (int f = expected.value(QStringLiteral("mask_first")).toInt(); f < expected.value(QStringLiteral("mask_end")).toInt(); ++f)
        mask[std::size_t(f)] = 1.0f;
    const std::vector<float> embedding = s_pipeline->embedWindow(window.data(), mask.data());
    const std::vector<double> values = numbers(expected.value(QStringLiteral("values")));
    ASSERT_EQ(embedding.size(), values.size());
    double norm = 0, worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        norm += values[i] * values[i];
        worst = std::max(worst, std::fabs(embedding[i] - values[i]));
    }
    // The tolerance scales with the reference's length: 1e-3 times the square root of the sum of
    // its squared values.
    EXPECT_LT(worst, 1e-3 * std::sqrt(norm));
}

TEST_F(SpeakerReference, PldaProjectionMatches)
{
    const std::vector<double> embedding = numbers(reference.value(QStringLiteral("embedding")).toObject().value(QStringLiteral("values")));
    // The double reference embedding is narrowed to float, because project takes float input.
    const std::vector<float> input(embedding.begin(), embedding.end());
    const std::vector<double> projected = s_pipeline->plda().project(input.data(), 1);
    const std::vector<double> expected = numbers(reference.value(QStringLiteral("plda")).toObject().value(QStringLiteral("values")));
    ASSERT_EQ(projected.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(projected[i], expected[i], 1e-4) << i;
}

TEST_F(SpeakerReference, ClusteringOfSyntheticEmbeddingsMatches)
{
    const QJsonObject expected = reference.value(QStringLiteral("clustering")).toObject();
    const std::vector<int> groups = integers(expected.value(QStringLiteral("groups")));
    const double spread = expected.value(QStringLiteral("spread")).toDouble();
    constexpr int dim = 256;
    const std::vector<float> points = SpeakerTestFiles::syntheticEmbeddings(groups, dim, spread);
    const int n = int(points.size()) / dim;

    std::vector<double> normalised(points.begin(), points.end());
    // Each point is scaled to unit length in double before agglomeration; those labels then seed
    // vbx as its starting assignment.
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int d = 0; d < dim; ++d)
            sum += normalised[std::size_t(i * dim + d)] * normalised[std::size_t(i * dim + d)];
        for (int d = 0; d < dim; ++d)
            normalised[std::size_t(i * dim + d)] /= std::sqrt(sum);
    }
    const std::vector<int> labels =
        SpeakerClustering::agglomerate(normalised, n, dim, expected.value(QStringLiteral("threshold")).toDouble());
    EXPECT_EQ(labels, integers(expected.value(QStringLiteral("ahc_labels"))));

    const SpeakerClustering::Settings settings;
    const std::vector<double> features = s_pipeline->plda().project(points.data(), n);
    const auto result = SpeakerClustering::vbx(features, n, s_pipeline->plda().ldaDim(), s_pipeline->plda().phi(), labels, settings);
    EXPECT_EQ(result.iterations, expected.value(QStringLiteral("iterations")).toInt());
    const std::vector<double> gamma = numbers(expected.value(QStringLiteral("gamma")));
    ASSERT_EQ(result.gamma.size(), gamma.size());
    for (std::size_t i = 0; i < gamma.size(); ++i)
        EXPECT_NEAR(result.gamma[i], gamma[i], 1e-6) << i;
    const std::vector<double> pi = numbers(expected.value(QStringLiteral("pi")));
    ASSERT_EQ(result.pi.size(), pi.size());
    for (std::size_t i = 0; i < pi.size(); ++i)
        EXPECT_NEAR(result.pi[i], pi[i], 1e-6);

    int clusters = 0;
    const std::vector<double> centroids = SpeakerClustering::centroids(points.data(), n, dim, s_pipeline->plda(), settings, clusters);
    const std::vector<double> expectedCentroids = numbers(expected.value(QStringLiteral("centroids")));
    // The reference keeps only the first 16 values of each centroid, so only those are compared,
    // although each computed centroid is dim long.
    ASSERT_EQ(std::size_t(clusters) * 16, expectedCentroids.size());
    for (int k = 0; k < clusters; ++k)
        for (int d = 0; d < 16; ++d)
            EXPECT_NEAR(centroids[std::size_t(k * dim + d)], expectedCentroids[std::size_t(k * 16 + d)], 1e-5);
    std::vector<int> final;
    for (int i = 0; i < n; ++i) {
        int best = 0;
        // Each point goes to the centroid with the highest cosine. Because the comparison is
        // strict, a tie keeps the lower index.
        for (int k = 1; k < clusters; ++k)
            if (SpeakerClustering::cosineSimilarity(points.data() + i * dim, centroids.data() + k * dim, dim)
                > SpeakerClustering::cosineSimilarity(points.data() + i * dim, centroids.data() + best * dim, dim))
                best = k;
        final.push_back(best);
    }
    EXPECT_EQ(final, integers(expected.value(QStringLiteral("final_labels"))));
}
