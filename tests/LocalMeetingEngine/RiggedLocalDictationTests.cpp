/*
 * Runs on-device dictation over a checkpoint rigged to say one sentence, written into a freshly
 * installed model folder before each test. One test checks readiness and the dummy warm-up after
 * prewarm, then that transcription returns the rigged text with and without a language hint. The
 * other unloads the models while a decode is running, three times, and still expects each decode
 * to finish with the full text.
 */
#include "support/AwaitTask.h"
#include "support/LocalModelFolder.h"
#include "support/QStringPrinter.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "WhisperInference/RandomWhisperModel.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <random>

// On-device dictation over a real (rigged, test-shaped) checkpoint in a model folder laid
// out as an installation leaves it.
namespace {

const QString riggedText = QStringLiteral("The meeting starts at nine.");

// The fixed seed 11 gives the same noise on every call. Samples are 16-bit little-endian, two
// bytes each, drawn from -4000 to 4000.
QByteArray noisePcm(int samples24k)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(-4'000, 4'000);
    QByteArray pcm(2 * samples24k, Qt::Uninitialized);
    for (int i = 0; i < samples24k; ++i)
        qToLittleEndian<qint16>(qint16(value(random)), pcm.data() + 2 * i);
    return pcm;
}

class RiggedLocalDictation : public ::testing::Test {
protected:
    RiggedLocalDictation()
    {
        folder.install();
        // The test preset, with its vocabulary resized to the tokenizer, rigged to say riggedText
        // in English.
        WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
        config.vocabSize = RandomWhisperModel::tokenizerSize();
        RandomWhisperModel::write(folder.modelFolder(), config, 5, RandomWhisperModel::Precision::F16,
                                  RandomWhisperModel::rigToSay(riggedText, QStringLiteral("en"), config));
    }

    LocalModelFolder folder;
};

TEST_F(RiggedLocalDictation, TranscribesTheRiggedText)
{
    WhisperLocalDictation dictation(folder.path());
    EXPECT_TRUE(dictation.isReady());
    awaitTask(dictation.prewarm());
    EXPECT_TRUE(dictation.hasCompletedDummyWarmup());
    // No vocabulary terms: a prompt would shift the rigged rows.
    EXPECT_EQ(awaitTask(dictation.transcribe(noisePcm(48'000), std::nullopt, {}, std::nullopt)), riggedText);
    EXPECT_EQ(awaitTask(dictation.transcribe(noisePcm(48'000), QStringLiteral("en-US"), {}, std::nullopt)), riggedText);
}

TEST_F(RiggedLocalDictation, UnloadDuringADecodeIsClean)
{
    WhisperLocalDictation dictation(folder.path());
    // Each round starts a decode, waits until the model is loaded, unloads it, and requires the
    // running decode to still return the whole text. Later rounds then start again from unloaded
    // models.
    for (int round = 0; round < 3; ++round) {
        auto turn = dictation.transcribe(noisePcm(24'000 * 3), std::nullopt, {}, std::nullopt);
        // Generous limits: the test is also run under valgrind and the sanitizers.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.isLoaded(); }, 600'000));
        awaitTask(dictation.unload(), 600'000);
        EXPECT_FALSE(dictation.isLoaded());
        EXPECT_EQ(awaitTask(std::move(turn), 600'000), riggedText);
    }
}

} // namespace
