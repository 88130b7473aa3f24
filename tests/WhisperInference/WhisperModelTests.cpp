/*
 * Checks WhisperModel's forward pass against float64 reference outputs from WhisperTestFiles:
 * encoder rows for a full window and for a shorter context, decoder logits and greedy tokens with
 * the self-attention cache, a multi-row prefill against token-by-token steps, the rounding in
 * encoderFrames, half-precision weights and load errors. runEncoder builds the mel window from the
 * fixture audio, runs the encoder once and returns the model, window and output so a test can go
 * on from that pass. Decoding follows a fixed order: encode, crossCache from the encoded rows,
 * emptySelfCache, a prefill of the prompt, then one token per call.
 */
#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/WhisperDecoder.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperModel.h"
#include "WhisperInference/WhisperTestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Against the float64 reference after two encoder and two decoder layers. The engine keeps
// weights and cached keys and values in 16-bit floats (11 significant bits, a relative
// rounding of up to 2.4e-4 each) and accumulates in 32 bits: the encoder stays within 1e-3,
// the logits (up to 8.5 in size here) within 6e-3, about 0.07 % of the largest. The greedy
// tokens must still match exactly.
constexpr double encoderTolerance = 1e-3;
constexpr double logitTolerance = 6e-3;

// The largest absolute gap over the reference's own length; actual must hold at least that many
// values.
double worstDifference(const float* actual, const QJsonArray& expected)
{
    double worst = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - expected[i].toDouble()));
    return worst;
}

// Keeps the model together with the mel window it was given and the encoder's output, so tests can
// compare with the same pass or continue from it.
struct Forward {
    std::shared_ptr<const WhisperModel> model;
    std::vector<float> window;
    std::vector<float> encoded;
};

Forward runEncoder(int threads)
{
    Forward f;
    f.model = WhisperModel::load(WhisperTestFiles::tinyModelFolder());
    const MelSpectrogram::Mel mel = MelSpectrogram(80).compute(WhisperTestFiles::fixtureSamples());
    // Band-major layout: 80 rows of windowFrames values each, indexed as band × windowFrames +
    // frame.
    f.window.resize(size_t(80) * MelSpectrogram::windowFrames);
    for (int b = 0; b < 80; ++b)
        for (int t = 0; t < MelSpectrogram::windowFrames; ++t)
            f.window[size_t(b) * MelSpectrogram::windowFrames + size_t(t)] = mel.at(b, t);
    ThreadPool pool(threads);
    f.encoded = f.model->encode(f.window, pool);
    return f;
}

} // namespace

TEST(WhisperModel, encoderMatchesTheReferenceForwardPass)
{
    const QJsonObject reference = WhisperTestFiles::referenceOutputs().value(QStringLiteral("encoder")).toObject();
    // One and three threads must both stay within tolerance, so splitting the work between threads
    // moves the result by rounding at most.
    for (int threads : {1, 3}) {
        const Forward f = runEncoder(threads);
        const int d = f.model->config().dModel;
        // The encoder halves the frames: 1500 output rows of dModel floats each.
        ASSERT_EQ(f.encoded.size(), size_t(1500) * size_t(d));
        const QJsonArray rows = reference.value(QStringLiteral("row_indices")).toArray();
        const QJsonArray values = reference.value(QStringLiteral("values")).toArray();
        // Only the rows listed in row_indices are compared, each against its own reference row.
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_LT(worstDifference(f.encoded.data() + size_t(rows[i].toInt()) * size_t(d), values[i].toArray()), encoderTolerance)
                << "row " << rows[i].toInt() << " with " << threads << " threads";
    }
}

TEST(WhisperModel, decoderStepsWithTheCacheMatchFullRecomputation)
{
    const QJsonObject reference = WhisperTestFiles::referenceOutputs();
    const Forward f = runEncoder(2);
    ThreadPool pool(2);
    // Cross-attention keys and values come from the encoder output once and are reused by every
    // decode call.
    const WhisperModel::CrossCache cross = f.model->crossCache(f.encoded, pool);
    WhisperModel::SelfCache cache = f.model->emptySelfCache();

    std::vector<int> tokens;
    for (const QJsonValue& t : reference.value(QStringLiteral("prompt")).toArray())
        tokens.push_back(t.toInt());
    const QJsonArray expectedLogits = reference.value(QStringLiteral("logits")).toArray();
    const QJsonArray expectedGreedy = reference.value(QStringLiteral("greedy")).toArray();
    const int vocab = f.model->config().vocabSize;

    // The prompt in one prefill, then one token per step.
    const int last = int(tokens.size()) - 1;
    // decode appends the tokens to the cache and returns vocab logits for each requested row, in
    // the order asked.
    std::vector<float> logits = f.model->decode(tokens, cache, cross, std::span<const int>(&last, 1), pool);
    std::vector<int> greedy;
    for (qsizetype step = 0; step < expectedGreedy.size(); ++step) {
        ASSERT_EQ(logits.size(), size_t(vocab));
        // The reference may hold fewer logit rows than greedy tokens, so later steps are checked
        // through the chosen token only.
        if (step < expectedLogits.size()) {
            EXPECT_LT(worstDifference(logits.data(), expectedLogits[step].toArray()), logitTolerance) << "step " << step;
        }
        const int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        greedy.push_back(next);
        // Each later call adds a single token, so row 0 is that token's own position.
        const int row = 0;
        logits = f.model->decode(std::span<const int>(&next, 1), cache, cross, std::span<const int>(&row, 1), pool);
    }
    std::vector<int> expected;
    for (const QJsonValue& t : expectedGreedy)
        expected.push_back(t.toInt());
    EXPECT_EQ(greedy, expected);
}

TEST(WhisperModel, aLongPrefillGivesTheLogitsOfTokenByTokenSteps)
{
    // Past a few rows the step shares its norms and attention rows out between threads.
    const Forward f = runEncoder(3);
    ThreadPool pool(3);
    const WhisperModel::CrossCache cross = f.model->crossCache(f.encoded, pool);
    const int vocab = f.model->config().vocabSize;
    std::vector<int> tokens;
    for (const QJsonValue& t : WhisperTestFiles::referenceOutputs().value(QStringLiteral("prompt")).toArray())
        tokens.push_back(t.toInt());
    for (const QJsonValue& t : WhisperTestFiles::referenceOutputs().value(QStringLiteral("greedy")).toArray())
        tokens.push_back(t.toInt());
    ASSERT_GT(tokens.size(), 8u);

    std::vector<int> allRows(tokens.size());
    for (size_t i = 0; i < allRows.size(); ++i)
        allRows[i] = int(allRows.size() - 1 - i); // in reverse: rows come back in the order asked
    WhisperModel::SelfCache together = f.model->emptySelfCache();
    // One call puts every token into the cache and returns vocab × tokens.size() floats, one
    // logits row per requested index.
    const std::vector<float> prefill = f.model->decode(tokens, together, cross, allRows, pool);
    EXPECT_EQ(together.length, int(tokens.size()));

    WhisperModel::SelfCache stepwise = f.model->emptySelfCache();
    double worst = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int row = 0;
        const std::vector<float> step = f.model->decode(std::span<const int>(&tokens[i], 1), stepwise, cross, std::span<const int>(&row, 1), pool);
        // Because the rows were requested in reverse, prefill row k belongs to position
        // tokens.size() − 1 − k; with 12 tokens, step 0 matches row 11.
        const float* expected = prefill.data() + (tokens.size() - 1 - i) * size_t(vocab);
        for (int v = 0; v < vocab; ++v)
            worst = std::max(worst, double(std::abs(step[size_t(v)] - expected[v])));
    }
    // The two paths may add in different orders, so they agree to 1e-3 rather than bit for bit.
    EXPECT_LT(worst, 1e-3);
}

TEST(WhisperModel, aShorterContextMatchesTheReference)
{
    const QJsonObject reference = WhisperTestFiles::referenceOutputs().value(QStringLiteral("short_context")).toObject();
    const auto model = WhisperModel::load(WhisperTestFiles::tinyModelFolder());
    const std::vector<float> samples = WhisperTestFiles::fixtureSamples();
    // Whole hops only: the sample count divided by hopLength, rounded down.
    const int audioFrames = int(samples.size() / MelSpectrogram::hopLength);
    const int frames = WhisperDecoder::encoderFrames(audioFrames);
    ASSERT_EQ(frames, reference.value(QStringLiteral("frames")).toInt());
    // The context must be shorter than a full window, or this test would repeat the full-window
    // one.
    ASSERT_LT(frames, MelSpectrogram::windowFrames);

    // The audio's frames, then zeros: what the decoder gives the encoder.
    const MelSpectrogram::Mel mel = MelSpectrogram(80).compute(samples);
    // Band-major like runEncoder, but with frames columns; columns past audioFrames stay zero.
    std::vector<float> window(size_t(80) * size_t(frames), 0.0f);
    for (int b = 0; b < 80; ++b)
        for (int t = 0; t < audioFrames; ++t)
            window[size_t(b) * size_t(frames) + size_t(t)] = mel.at(b, t);
    ThreadPool pool(2);
    // The three-argument encode takes the context length and yields frames / 2 rows.
    const std::vector<float> encoded = model->encode(window, frames, pool);
    const int d = model->config().dModel;
    ASSERT_EQ(encoded.size(), size_t(frames / 2) * size_t(d));
    const QJsonArray rows = reference.value(QStringLiteral("row_indices")).toArray();
    const QJsonArray values = reference.value(QStringLiteral("values")).toArray();
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_LT(worstDifference(encoded.data() + size_t(rows[i].toInt()) * size_t(d), values[i].toArray()), encoderTolerance)
            << "row " << rows[i].toInt();

    // Cross-attention over those rows only.
    const WhisperModel::CrossCache cross = model->crossCache(encoded, pool);
    // The cross cache holds only those frames / 2 rows, so decoding attends over the shorter
    // context.
    EXPECT_EQ(cross.length, frames / 2);
    WhisperModel::SelfCache cache = model->emptySelfCache();
    std::vector<int> tokens;
    for (const QJsonValue& t : WhisperTestFiles::referenceOutputs().value(QStringLiteral("prompt")).toArray())
        tokens.push_back(t.toInt());
    const int last = int(tokens.size()) - 1;
    std::vector<float> logits = model->decode(tokens, cache, cross, std::span<const int>(&last, 1), pool);
    EXPECT_LT(worstDifference(logits.data(), reference.value(QStringLiteral("logits")).toArray()[0].toArray()), logitTolerance);
    std::vector<int> greedy;
    const QJsonArray expectedGreedy = reference.value(QStringLiteral("greedy")).toArray();
    for (qsizetype step = 0; step < expectedGreedy.size(); ++step) {
        const int next = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        greedy.push_back(next);
        const int row = 0;
        logits = model->decode(std::span<const int>(&next, 1), cache, cross, std::span<const int>(&row, 1), pool);
    }
    std::vector<int> expected;
    for (const QJsonValue& t : expectedGreedy)
        expected.push_back(t.toInt());
    EXPECT_EQ(greedy, expected);
}

TEST(WhisperModel, encoderContextFollowsTheAudio)
{
    const struct {
        int audioFrames;
        int context;
    } cases[] = {{1, 200}, {100, 200}, {150, 300}, {500, 600}, {1'800, 1'900}, {1'900, 2'000}, {1'901, 3'000}, {2'999, 3'000}, {3'000, 3'000}};
    for (const auto& c : cases)
        EXPECT_EQ(WhisperDecoder::encoderFrames(c.audioFrames), c.context) << c.audioFrames;
    ThreadPool pool(1);
    const auto model = WhisperModel::load(WhisperTestFiles::tinyModelFolder());
    // Contexts of 0, 3 and 3002 frames must all be refused with WhisperError.
    for (int frames : {0, 3, 3'002})
        EXPECT_THROW(model->encode(std::vector<float>(size_t(80) * size_t(std::max(frames, 0))), frames, pool), WhisperError) << frames;
}

TEST(WhisperModel, halfPrecisionWeightsGiveNearlyTheSameOutput)
{
    QTemporaryDir dir;
    // Writes the tiny model with its last flag set: the half-precision copy that this test
    // compares with the runEncoder pass.
    WhisperTestFiles::writeTinyModel(dir.path(), 1, true);
    const auto half = WhisperModel::load(dir.path());
    const Forward f = runEncoder(1);
    ThreadPool pool(1);
    const std::vector<float> encoded = half->encode(f.window, pool);
    double worst = 0;
    for (size_t i = 0; i < encoded.size(); ++i)
        worst = std::max(worst, double(std::abs(encoded[i] - f.encoded[i])));
    // The output must differ, which shows the half-precision weights were really used, yet by less
    // than 0.05.
    EXPECT_GT(worst, 0.0);
    EXPECT_LT(worst, 0.05);
}

TEST(WhisperModel, loadingRefusesFilesThatDoNotFitTheConfig)
{
    QTemporaryDir dir;
    WhisperTestFiles::writeTinyModel(dir.path(), 1, false);
    // A config with one layer more than the weights hold.
    QFile config(QDir(dir.path()).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QByteArray json = config.readAll();
    config.close();
    // Raising decoder_layers to 3 makes load look for layer index 2, which the weights lack, and
    // the error must name that tensor prefix; the replace relies on the exact spacing in the
    // written config.json.
    json.replace("\"decoder_layers\": 2", "\"decoder_layers\": 3");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(json);
    config.close();
    try {
        WhisperModel::load(dir.path());
        FAIL() << "loaded weights that lack a layer";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidWeights);
        EXPECT_NE(std::string(error.what()).find("model.decoder.layers.2."), std::string::npos) << error.what();
    }
    QFile::remove(QDir(dir.path()).filePath(QStringLiteral("config.json")));
    try {
        WhisperModel::load(dir.path());
        FAIL() << "loaded without config.json";
    } catch (const WhisperError& error) {
        // Without config.json the failure is FileUnreadable, not a weights error.
        EXPECT_EQ(error.kind(), WhisperError::Kind::FileUnreadable);
    }
}
