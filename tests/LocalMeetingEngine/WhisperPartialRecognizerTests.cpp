// The on-device end-phrase recogniser over a rigged, test-shaped checkpoint in its own
// variant folder: the decode cadence, silence, stop during a decode, and availability.
#include "support/QStringPrinter.h"
#include "support/RiggedWakeModel.h"

#include "LocalMeetingEngine/StrictLocalTokenizer.h"
#include "LocalMeetingEngine/WhisperPartialRecognizer.h"
#include "Platform/CancellationToken.h"
#include "Platform/fake/FakeScheduler.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>

namespace {

// The text each rigged checkpoint is made to say; partials are compared with it exactly.
const QString kSaid = QStringLiteral("입력완료");

// Writes the variant's four files, the checkpoint rigged to say `text`.
void writeVariant(const QString& root, const QString& variant, const QString& text)
{
    // A failed ASSERT_TRUE here only returns from this helper, so the calling test records the
    // failure but keeps running.
    ASSERT_TRUE(writeRiggedWakeModel(root, text, variant));
}

std::vector<float> noise(double seconds, float amplitude)
{
    // The fixed seed 7 makes every call with the same arguments return the same samples. An
    // amplitude of 0.002 serves as silence and 0.2 as sound in the tests below.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    // The sample count is seconds times the recogniser's sample rate, truncated toward zero.
    std::vector<float> samples(size_t(seconds * PartialSpeechRecognizer::sampleRate));
    for (float& sample : samples)
        sample = value(random);
    return samples;
}

// The engine whose decodes wait until they are cancelled (or released), to catch a stop
// in the middle of one.
class HeldRecognizer final : public WhisperRecognizer {
public:
    // Loading and snapshots go to a real engine, so once a held decode is let go it still decodes
    // the rigged checkpoint.
    void load(const QString& folder, std::shared_ptr<const WhisperTokenizer> tokenizer) override
    {
        m_engine.load(folder, std::move(tokenizer));
    }
    void unload() override { m_engine.unload(); }
    bool isLoaded() const override { return m_engine.isLoaded(); }
    std::shared_ptr<const WhisperRecognizer> snapshot() const override { return m_engine.snapshot(); }
    TranscriptionResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                                   const CancellationToken& cancel) const override
    {
        // This is set before the wait, so the test can see that a decode is in flight and blocked.
        started = true;
        {
            // The cancel callback takes the same lock before it notifies. A cancellation then
            // cannot slip in between the predicate check and the start of the wait.
            std::unique_lock lock(m_lock);
            const CancellationRegistration wake(cancel, [this] {
                const std::lock_guard inner(m_lock);
                m_wake.notify_all();
            });
            // This blocks for up to 20 s of real time. It ends once the token is cancelled or
            // `released` is set, and the predicate is checked again on each wake.
            m_wake.wait_for(lock, std::chrono::seconds(20), [&] { return cancel.isCancelled() || released; });
        }
        // This records whether the hold ended by cancellation. The real decode still runs
        // afterwards with the same token.
        sawCancel = cancel.isCancelled();
        return m_engine.transcribe(samples, options, cancel);
    }
    std::vector<std::optional<TranscriptionResult>> transcribe(const std::vector<std::span<const float>>& slices,
                                                               const DecodingOptions& options,
                                                               const CancellationToken& cancel) const override
    {
        // Batch decodes are never held; only the single-slice path blocks.
        return m_engine.transcribe(slices, options, cancel);
    }

    // Both flags are atomic because the worker thread writes them while the test thread reads
    // them.
    mutable std::atomic<bool> started = false;
    mutable std::atomic<bool> sawCancel = false;
    // Set by the test so later single-slice decodes return without waiting for a cancel.
    bool released = false;

private:
    WhisperEngine m_engine;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_wake;
};

class WhisperPartialRecognizerTest : public ::testing::Test {
protected:
    // Runs posted work (the worker's results) until `done` or `ms` of real time.
    bool pump(const std::function<bool()>& done, int ms = 20'000)
    {
        // The loop polls in real time. processEvents delivers results posted to the main thread,
        // runPending runs the fake scheduler's due work, and a 1 ms sleep keeps it from spinning.
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < ms) {
            QCoreApplication::processEvents();
            scheduler.runPending();
            QThread::msleep(1);
        }
        // The condition is checked once more, so a condition met on the last turn still counts as
        // success.
        return done();
    }

    // Moves virtual time on by whole cadence steps.
    void advance(double seconds)
    {
        // Time moves in 0.05 s steps so that each tick fires on its own. The 1e-9 slack keeps
        // rounding in `moved` from adding a step: 0.45 gives exactly 9 steps and 0.5 gives 10.
        for (double moved = 0; moved < seconds - 1e-9; moved += 0.05)
            scheduler.advance(0.05);
        // The final 1e-6 nudge runs work that falls due exactly at the end of the span.
        scheduler.advance(1e-6);
    }

    // Each test gets an empty model root, which is removed with the fixture.
    QTemporaryDir root;
    FakeScheduler scheduler;
    QStringList partials;
    // This stays true only if every partial callback ran on the application's main thread.
    bool partialsOnMainThread = true;
};

} // namespace

TEST_F(WhisperPartialRecognizerTest, WithoutASmallModelItIsUnavailableWithItsReason)
{
    WhisperPartialRecognizer recognizer(root.path(), scheduler);
    // An empty root has no variant folder, so start refuses.
    EXPECT_EQ(recognizer.unavailableReason(), QStringLiteral("no_model"));
    EXPECT_FALSE(recognizer.start(QStringLiteral("ko"), {}, [](const QString&) {}));

    // An incomplete folder is no model either.
    writeVariant(root.path(), WhisperPartialRecognizer::tinyVariant(), kSaid);
    const QString tiny = root.path() + QLatin1Char('/') + WhisperPartialRecognizer::variantRelativePath(WhisperPartialRecognizer::tinyVariant());
    // Removing one of the four files leaves the tiny folder incomplete, and modelFolder then finds
    // nothing.
    ASSERT_TRUE(QFile::remove(tiny + QStringLiteral("/tokenizer_config.json")));
    EXPECT_EQ(WhisperPartialRecognizer::modelFolder(root.path()), std::nullopt);
    EXPECT_EQ(recognizer.unavailableReason(), QStringLiteral("no_model"));

    // Complete, it is available; base is preferred over tiny.
    writeVariant(root.path(), WhisperPartialRecognizer::tinyVariant(), kSaid);
    EXPECT_EQ(recognizer.unavailableReason(), std::nullopt);
    EXPECT_EQ(WhisperPartialRecognizer::modelFolder(root.path()), tiny);
    writeVariant(root.path(), WhisperPartialRecognizer::baseVariant(), kSaid);
    // Base wins once written, even though the complete tiny folder is still there.
    EXPECT_TRUE(WhisperPartialRecognizer::modelFolder(root.path())->endsWith(WhisperPartialRecognizer::baseVariant()));
}

TEST_F(WhisperPartialRecognizerTest, AModelThatCannotBeReadMakesItUnavailable)
{
    writeVariant(root.path(), WhisperPartialRecognizer::tinyVariant(), kSaid);
    // The weights are overwritten in place, so the folder still counts as complete and modelFolder
    // still finds it.
    QFile weights(*WhisperPartialRecognizer::modelFolder(root.path()) + QStringLiteral("/model.safetensors"));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly | QIODevice::Truncate));
    weights.write("not a checkpoint");
    weights.close();

    WhisperPartialRecognizer recognizer(root.path(), scheduler);
    // Start still succeeds. The bad checkpoint only shows up when the model loads in the
    // background, so the test pumps until a reason appears.
    ASSERT_TRUE(recognizer.start(QStringLiteral("ko"), {}, [](const QString&) {}));
    ASSERT_TRUE(pump([&] { return recognizer.unavailableReason().has_value(); }));
    EXPECT_EQ(recognizer.unavailableReason(), QStringLiteral("model_unreadable"));
    recognizer.stop();
    // Once the model is known to be unreadable, later sessions are refused.
    EXPECT_FALSE(recognizer.start(QStringLiteral("ko"), {}, [](const QString&) {}));
}

TEST_F(WhisperPartialRecognizerTest, DecodesOnItsCadenceWhileSoundComesInAndNeverDuringSilence)
{
    writeVariant(root.path(), WhisperPartialRecognizer::tinyVariant(), kSaid);
    WhisperPartialRecognizer recognizer(root.path(), scheduler);
    ASSERT_TRUE(recognizer.start(QStringLiteral("ko"), {}, [this](const QString& text) {
        partials.append(text);
        partialsOnMainThread = partialsOnMainThread && QThread::currentThread() == qApp->thread();
    }));
    EXPECT_FALSE(recognizer.start(QStringLiteral("ko"), {}, [](const QString&) {})) << "one session at a time";
    // The model loads off the test thread, so the test pumps until it reports loaded before
    // feeding audio.
    ASSERT_TRUE(pump([&] { return recognizer.isLoaded(); }));

    // Quiet audio: the cadence passes without a decode.
    recognizer.append(noise(2.0, 0.002f));
    // Two seconds of quiet (40 cadence steps) must start no decode.
    advance(2.0);
    EXPECT_EQ(recognizer.decodesStarted(), 0);

    // Loud audio: one decode at the next step of the cadence, not before.
    recognizer.append(noise(1.0, 0.2f));
    // After 9 steps of 0.05 s (0.45 s) nothing has run; the tenth step, at 0.5 s, starts exactly
    // one decode.
    advance(0.45);
    EXPECT_EQ(recognizer.decodesStarted(), 0);
    advance(0.05);
    EXPECT_EQ(recognizer.decodesStarted(), 1);
    // The text arrives only after the main thread delivers the worker's posted result.
    ASSERT_TRUE(pump([&] { return !partials.isEmpty(); }));
    EXPECT_EQ(partials, QStringList { kSaid });
    EXPECT_TRUE(partialsOnMainThread);

    // Back to quiet: no more decodes, however long.
    recognizer.append(noise(3.0, 0.002f));
    advance(3.0);
    // The condition is never true, so this only drains 50 ms of posted work, giving any stray
    // decode a chance to show.
    pump([] { return false; }, 50);
    EXPECT_EQ(recognizer.decodesStarted(), 1);

    // Speech again: decodes follow each step while it lasts.
    for (int step = 0; step < 3; ++step) {
        recognizer.append(noise(0.5, 0.2f));
        advance(0.5);
        // The test waits for each decode to finish so the rounds do not overlap.
        ASSERT_TRUE(pump([&] { return !recognizer.isDecoding(); }));
    }
    EXPECT_EQ(recognizer.decodesStarted(), 4);
    recognizer.stop();
    // Loud audio and 2 s of cadence after stop must start nothing.
    recognizer.append(noise(1.0, 0.2f));
    advance(2.0);
    EXPECT_EQ(recognizer.decodesStarted(), 4) << "nothing after stop";
}

TEST_F(WhisperPartialRecognizerTest, StopDuringADecodeReturnsAtOnceAndItsTextNeverArrives)
{
    writeVariant(root.path(), WhisperPartialRecognizer::tinyVariant(), kSaid);
    auto held = std::make_shared<HeldRecognizer>();
    WhisperPartialRecognizer::Options options;
    // The test's own held engine is injected, so the test can see `started` and `sawCancel` and
    // can set `released`.
    options.makeRecognizer = [held] { return held; };
    WhisperPartialRecognizer recognizer(root.path(), scheduler, options);
    ASSERT_TRUE(recognizer.start(QStringLiteral("ko"), {}, [this](const QString& text) { partials.append(text); }));
    ASSERT_TRUE(pump([&] { return recognizer.isLoaded(); }));
    recognizer.append(noise(1.0, 0.2f));
    advance(0.5);
    // The test waits until the decode is blocked inside the held engine.
    ASSERT_TRUE(pump([&] { return held->started.load(); }));

    QElapsedTimer timer;
    timer.start();
    recognizer.stop();
    // Stop must return within 100 ms of real time even though the decode is still blocked on the
    // worker.
    EXPECT_LT(timer.elapsed(), 100);
    // The decode only ends once the cancellation reaches the held engine through its registration.
    EXPECT_TRUE(pump([&] { return !recognizer.isDecoding(); }));
    EXPECT_TRUE(held->sawCancel);
    // The cancelled decode's text must not reach the callback.
    EXPECT_TRUE(partials.isEmpty());

    // The next session decodes again.
    held->started = false;
    // Later single-slice decodes no longer wait, so the new session's decode can finish.
    held->released = true;
    ASSERT_TRUE(recognizer.start(QStringLiteral("ko"), {}, [this](const QString& text) { partials.append(text); }));
    recognizer.append(noise(1.0, 0.2f));
    advance(0.5);
    ASSERT_TRUE(pump([&] { return !partials.isEmpty(); }));
    EXPECT_EQ(partials, QStringList { kSaid });
}

TEST_F(WhisperPartialRecognizerTest, PartialDecodesAreKoreanGreedyShortAndPromptedOnlyWithPhrases)
{
    writeVariant(root.path(), WhisperPartialRecognizer::tinyVariant(), kSaid);
    // The strict-local tokenizer of the variant folder itself.
    const StrictLocalTokenizer tokenizer = StrictLocalTokenizer::load(*WhisperPartialRecognizer::modelFolder(root.path()));
    // The last two arguments show up below as sampleLength 32 and threadsPerDecode 4.
    const DecodingOptions plain = WhisperPartialRecognizer::decodingOptions(QStringLiteral("ko"), {}, tokenizer, 32, 4);
    EXPECT_EQ(plain.language, QStringLiteral("ko"));
    EXPECT_FALSE(plain.detectLanguage);
    EXPECT_EQ(plain.temperature, 0.0f);
    EXPECT_EQ(plain.temperatureFallbackCount, 0);
    EXPECT_TRUE(plain.withoutTimestamps);
    EXPECT_EQ(plain.sampleLength, 32);
    EXPECT_EQ(plain.threadsPerDecode, 4);
    // With no phrases there is no prompt at all.
    EXPECT_TRUE(plain.promptTokens.empty());

    const QStringList phrases { QStringLiteral("입력완료"), QStringLiteral("엔터") };
    const DecodingOptions hinted = WhisperPartialRecognizer::decodingOptions(QStringLiteral("ko"), phrases, tokenizer, 32, 4);
    EXPECT_FALSE(hinted.promptTokens.empty());
    // The prompt decodes back to the phrases joined by ", " (after trimming).
    EXPECT_EQ(tokenizer.decode(hinted.promptTokens).trimmed(), QStringLiteral("입력완료, 엔터"));
}
