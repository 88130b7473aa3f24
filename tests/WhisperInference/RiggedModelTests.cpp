/*
 * Writes tiny random models rigged through RandomWhisperModel::rigToSay to emit a fixed text and
 * language. It checks that WhisperEngine turns noise of several lengths into exactly that text, in
 * one segment and with no fallback, for both 16- and 32-bit weights. It also checks that rigToSay
 * refuses an unknown language and an over-long text.
 */
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperEngine.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

WhisperConfig testShape()
{
    WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
    // The vocabulary size must match the generated tokenizer so the weights and the tokenizer
    // agree.
    config.vocabSize = RandomWhisperModel::tokenizerSize();
    return config;
}

std::vector<float> noise(size_t count)
{
    // Fixed seed 7, so every call with the same count gives the same samples in [-0.2, 0.2).
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.2f, 0.2f);
    std::vector<float> samples(count);
    for (float& s : samples)
        s = value(random);
    return samples;
}

struct RigCase {
    RandomWhisperModel::Precision precision;
    QString text;
    QString language;
};

class RiggedModel : public ::testing::TestWithParam<RigCase> {};

TEST_P(RiggedModel, SaysItsTextWhateverItHears)
{
    const RigCase& c = GetParam();
    QTemporaryDir dir;
    const WhisperConfig config = testShape();
    RandomWhisperModel::write(dir.path(), config, 3, c.precision, RandomWhisperModel::rigToSay(c.text, c.language, config));
    WhisperEngine engine;
    engine.load(dir.path(), WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson()));

    DecodingOptions options;
    options.withoutTimestamps = true;
    // Detection is limited to the two languages the cases use.
    options.detectionLanguages = {QStringLiteral("ko"), QStringLiteral("en")};
    // Lengths run from 8'000 samples up to 16'000 × 29.
    for (size_t samples : {size_t(8'000), size_t(80'000), size_t(16'000 * 29)}) {
        const TranscriptionResult result = engine.transcribe(noise(samples), options);
        EXPECT_EQ(result.text().trimmed(), c.text) << samples;
        EXPECT_EQ(result.language, c.language);
        EXPECT_EQ(result.fallbacks, 0);
        ASSERT_EQ(result.segments.size(), 1u);
        // The rig must also leave the model confident that there is speech.
        EXPECT_LT(result.segments[0].noSpeechProbability, 0.01f);
    }
    // A forced language does not change what it says.
    options.language = QStringLiteral("en");
    EXPECT_EQ(engine.transcribe(noise(16'000), options).text().trimmed(), c.text);
}

// F16 is paired with an English sentence and F32 with a Korean one, so each precision is checked
// on one language.
INSTANTIATE_TEST_SUITE_P(Precisions, RiggedModel,
                         ::testing::Values(RigCase{RandomWhisperModel::Precision::F16, QStringLiteral("The meeting starts at nine."), QStringLiteral("en")},
                                           RigCase{RandomWhisperModel::Precision::F32, QStringLiteral("회의는 아홉 시에 시작합니다. 네, 잘 들립니다."),
                                                   QStringLiteral("ko")}));

TEST(RiggedModel, RefusesWhatItCannotSay)
{
    const WhisperConfig config = testShape();
    EXPECT_THROW(RandomWhisperModel::rigToSay(QStringLiteral("text"), QStringLiteral("xx"), config), WhisperError);
    // A text as long in characters as maxTargetPositions must also be refused.
    EXPECT_THROW(RandomWhisperModel::rigToSay(QString(config.maxTargetPositions, QLatin1Char('z')), QStringLiteral("en"), config),
                 WhisperError);
}

} // namespace
