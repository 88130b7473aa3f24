/*
 * Tests the on-device speaker diarizer, loaded from a folder that RandomSpeakerModel writes once
 * for the whole suite. The tests check that it returns ordered, non-overlapping single-speaker
 * turns with progress ending at 1.0, and that it refuses a damaged or absent folder. They also
 * check that results match across worker counts, that cancelling from the progress callback stops
 * a long run, and that unloading mid-run lets that run finish while the next call fails.
 */
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/OnDeviceSpeakerDiarizer.h"
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Platform/CancellationError.h"
#include "SpeakerDiarization/RandomSpeakerModel.h"
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "SpeakerDiarization/SpeakerModelError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// Two voices taking turns every `turn` seconds: harmonic tones at different pitches.
std::vector<float> twoVoices(double seconds, double turn)
{
    // 16000 samples per second, so 18 seconds gives 288000 samples.
    std::vector<float> out(std::size_t(seconds * 16000));
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double t = double(n) / 16000;
        // The parity of the turn index picks the pitch: with turn 3, t in [0,3) is 120 Hz, [3,6)
        // is 240 Hz, and so on.
        const double pitch = int(t / turn) % 2 == 0 ? 120.0 : 240.0;
        double v = 0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
        // The harmonic amplitudes 1 + 1/2 + 1/3 + 1/4 sum to about 2.08, so scaling by 0.2 keeps
        // every sample within about ±0.42.
        out[n] = float(0.2 * v);
    }
    return out;
}

class OnDeviceSpeakerDiarizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created once and deleted in TearDownTestSuite; every test that calls load reads this
        // same folder.
        s_dir = new QTemporaryDir;
        RandomSpeakerModel::write(s_dir->path(), 5);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::shared_ptr<SpeakerDiarizing> load(int workers)
    {
        // Each call builds a fresh diarizer through the factory with the requested worker count
        // and waits for loading to complete.
        return awaitTask(OnDeviceSpeakerDiarizer::factory()(s_dir->path(), workers), 60000);
    }

    static QTemporaryDir* s_dir;
};

QTemporaryDir* OnDeviceSpeakerDiarizerTest::s_dir = nullptr;

} // namespace

TEST_F(OnDeviceSpeakerDiarizerTest, LoadsTheFolderAndReturnsOrderedSingleSpeakerTurnsWithProgress)
{
    const auto diarizer = load(2);
    // The lock guards fractions in case progress is reported from more than one thread.
    std::mutex mutex;
    std::vector<double> fractions;
    const std::vector<DiarizedSegment> segments = awaitTask(
        diarizer->diarize(twoVoices(18, 3), {}, [&](double f) { const std::lock_guard lock(mutex); fractions.push_back(f); },
                          CancellationToken()),
        60000);
    ASSERT_FALSE(segments.empty());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].attribution, DiarizedSegment::Attribution::oneSpeaker);
        EXPECT_GE(segments[i].speaker, 0);
        EXPECT_GT(segments[i].endSeconds, segments[i].startSeconds);
        if (i > 0) {
            EXPECT_LE(segments[i - 1].startSeconds, segments[i].startSeconds);
            // The 1e-4 slack lets one turn end where the next starts despite float rounding;
            // anything later counts as overlap.
            EXPECT_LE(segments[i - 1].endSeconds, segments[i].startSeconds + 1e-4f) << "exclusive turns overlap";
        }
    }
    ASSERT_FALSE(fractions.empty());
    // Progress must finish at exactly 1.0, not merely approach it.
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    for (double f : fractions) {
        EXPECT_GE(f, 0.0);
        EXPECT_LE(f, 1.0);
    }
}

TEST_F(OnDeviceSpeakerDiarizerTest, AFolderWithADamagedBundleIsRefused)
{
    QTemporaryDir dir;
    RandomSpeakerModel::write(dir.path(), 6);
    QFile weights(dir.filePath(SpeakerDiarizationPipeline::pldaBundle() + QStringLiteral("/model.safetensors")));
    // Cutting the weights file to 100 bytes leaves the rest of the folder intact, so only this
    // bundle is damaged.
    ASSERT_TRUE(weights.resize(100));
    EXPECT_THROW(awaitTask(OnDeviceSpeakerDiarizer::create(dir.path(), 2)), SpeakerModelError);
    // A folder that does not exist fails with the same error type as a damaged one.
    EXPECT_THROW(awaitTask(OnDeviceSpeakerDiarizer::create(dir.filePath(QStringLiteral("absent")), 2)), SpeakerModelError);
}

TEST_F(OnDeviceSpeakerDiarizerTest, FourWorkersGiveTheSameTurnsAsOne)
{
    const std::vector<float> audio = twoVoices(16, 2.5);
    const auto one = awaitTask(load(1)->diarize(audio, {}, {}, CancellationToken()), 60000);
    const auto four = awaitTask(load(4)->diarize(audio, {}, {}, CancellationToken()), 60000);
    // Equality is exact, with no tolerance, so splitting work across four workers must not change
    // any turn boundary or speaker number.
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].speaker, four[i].speaker);
        EXPECT_EQ(one[i].startSeconds, four[i].startSeconds);
        EXPECT_EQ(one[i].endSeconds, four[i].endSeconds);
    }
}

TEST_F(OnDeviceSpeakerDiarizerTest, CancellingEndsAnHourLongDiarizationEarly)
{
    const auto diarizer = load(2);
    CancellationToken token;
    std::atomic<double> last{0};
    QCoro::Task<std::vector<DiarizedSegment>> running = diarizer->diarize(
        std::vector<float>(std::size_t(3600) * 16000, 0.01f), {},
        [&](double f) {
            last = f;
            // Cancels on the first progress report above zero.
            if (f > 0)
                token.cancel();
        },
        token);
    EXPECT_THROW(awaitTask(std::move(running), 60000), CancellationError);
    // The last reported fraction stays under 5%, showing the run stopped soon after the token was
    // cancelled.
    EXPECT_LT(last.load(), 0.05);
}

TEST_F(OnDeviceSpeakerDiarizerTest, UnloadingDuringARunLetsTheRunFinishAndRefusesTheNext)
{
    const auto diarizer = load(2);
    std::atomic<bool> unloadAsked{false};
    QCoro::Task<std::vector<DiarizedSegment>> running =
        diarizer->diarize(twoVoices(16, 2), {}, [&](double f) { if (f > 0) unloadAsked = true; }, CancellationToken());
    // The run holds the models; unloading while it works must not pull them away.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return unloadAsked.load(); }, 60000));
    // Unloading here races the running diarization on purpose.
    awaitTask(diarizer->unload());
    EXPECT_FALSE(std::static_pointer_cast<OnDeviceSpeakerDiarizer>(diarizer)->isLoaded());
    // The run started before unloading still completes with results.
    const std::vector<DiarizedSegment> segments = awaitTask(std::move(running), 60000);
    EXPECT_FALSE(segments.empty());
    try {
        awaitTask(diarizer->diarize(twoVoices(2, 1), {}, {}, CancellationToken()));
        FAIL() << "an unloaded diarizer ran";
    } catch (const MeetingEngineError& error) {
        // After unloading, a new run fails with modelMissing rather than running without models.
        EXPECT_EQ(error.kind(), MeetingEngineError::Kind::modelMissing);
    }
}
