// A local-mode turn transcribed while it is recorded: the streaming session opened at the
// press, fed every chunk, sealed at the release and dropped with the turn. Fake
// microphone, scripted transcriber, virtual time.
#include "tests/DictationEngine/Engine/EngineTestFixture.h"

#include "DictationEngine/LocalStreamingSession.h"
#include "support/TestEnvironment.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

const RunningApplication kNotes { 5252, QStringLiteral("org.example.Notes"), QStringLiteral("Notes") };
const AccessibleElement kNotesField { QStringLiteral(":1.44"), QStringLiteral("/org/a11y/atspi/accessible/3") };

// 0.1 s of 24 kHz 16-bit mono: a square tone of `amplitude` (0 is silence).
QByteArray tenth(int amplitude)
{
    QByteArray pcm(4'800, '\0');
    for (qsizetype offset = 0; offset < pcm.size(); offset += 2)
        qToLittleEndian<qint16>(qint16((offset / 2) % 2 == 0 ? amplitude : -amplitude),
                                reinterpret_cast<uchar*>(pcm.data()) + offset);
    return pcm;
}

class LocalStreamingTurnTest : public DictationEngineTest {
protected:
    LocalStreamingTurnTest()
    {
        engine->setFrontmostPIDProvider([] { return std::optional<qint64>(kNotes.processID); });
        workspace->setFrontmostApplication(kNotes);
        paster->setTarget(EnginePaster::Target { kNotes, kNotesField });
        // Each chunk takes the model one second.
        transcriber->setLatency(scheduler, 1.0);
        engine->setLocalTranscriber(transcriber);
    }

    void startLocal()
    {
        EngineConfiguration config = configuration();
        config.localDictationEnabled = true;
        start(config);
        scheduler.runPending();
    }
    const std::optional<DictationEngine::Active>& active() { return Access::active(*engine); }
    std::shared_ptr<LocalStreamingSession> stream() { return active() ? active()->localStream : nullptr; }

    QString press()
    {
        Access::beginTurn(*engine, DictationMode::bilingual, TurnOrigin::modifier(0), scheduler.now(), std::nullopt);
        scheduler.runPending();
        return active() ? active()->id : QString();
    }
    // Speaks (or keeps quiet) for `seconds` in real-time steps of 0.1 s.
    void talk(double seconds, int amplitude = 3'000)
    {
        for (int step = 0; step < int(seconds * 10 + 0.5); ++step) {
            scheduler.advance(0.1);
            microphone->deliver(scheduler.now(), tenth(amplitude));
            scheduler.runPending();
            spoken += 4'800;
        }
    }
    void release()
    {
        Access::releaseTurn(*engine);
        scheduler.runPending();
    }
    // The dictionary is read off the main thread: virtual time moves in small steps while
    // the Qt loop runs.
    bool settle(const std::function<bool()>& done)
    {
        return TestEnvironment::waitUntil([&] {
            scheduler.advance(0.05);
            return done();
        });
    }

    std::shared_ptr<FakeLocalTranscriber> transcriber = std::make_shared<FakeLocalTranscriber>();
    qint64 spoken = 0;
};

} // namespace

TEST_F(LocalStreamingTurnTest, ALongTurnIsMostlyTranscribedBeforeTheReleaseAndDeliveredJoined)
{
    transcriber->queueText(QStringLiteral("the first twelve seconds"));
    transcriber->queueText(QStringLiteral("and the rest"));
    startLocal();
    const QString id = press();
    ASSERT_FALSE(id.isEmpty());
    const std::shared_ptr<LocalStreamingSession> session = stream();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->chunker().minChunkBytes(), 480'000);
    EXPECT_EQ(session->chunker().maxChunkBytes(), 1'056'000);
    EXPECT_EQ(session->chunker().pauseQuietBytes(), 14'400);
    EXPECT_EQ(session->chunker().quietAmplitudeThreshold(), 140.0);
    EXPECT_EQ(session->chunker().valleySearchBytes(), 144'000);

    // 25 s: twelve of speech, a breath, and the rest.
    talk(12.0);
    talk(0.5, 0);
    talk(12.5);
    // The first part was cut at the breath and transcribed while the user spoke on.
    ASSERT_EQ(transcriber->calls().size(), 1);
    EXPECT_EQ(session->completedCount(), 1);
    EXPECT_EQ(session->committedMidSpeechCount(), 1);
    EXPECT_FALSE(session->isSealed());

    release();
    EXPECT_TRUE(session->isSealed()) << "the release seals the stream with the rest of its audio";
    EXPECT_FALSE(active().has_value());
    ASSERT_TRUE(settle([&] { return paster->inserts().size() == 1; }));
    EXPECT_EQ(paster->inserts().first().text, QStringLiteral("the first twelve seconds and the rest"));
    // Two chunks, every byte of the turn once, and no second pass over the whole recording.
    ASSERT_EQ(transcriber->calls().size(), 2);
    EXPECT_EQ(transcriber->calls()[0].audio.size() + transcriber->calls()[1].audio.size(), spoken);
    EXPECT_EQ(transcriber->calls()[0].mode, DictationMode::bilingual);
}

// Every way a turn ends early leaves no session at work, and a turn that cannot be
// transcribed on the device opens none.
TEST_F(LocalStreamingTurnTest, NoSessionOutlivesItsTurnOrOpensWithoutAReadyModel)
{
    enum class End { escape, stop, microphoneFailure };
    for (End end : { End::escape, End::stop, End::microphoneFailure }) {
        SCOPED_TRACE(int(end));
        buildEngine(paster);
        engine->setLocalTranscriber(transcriber);
        startLocal();
        const int callsBefore = int(transcriber->calls().size());
        press();
        const std::shared_ptr<LocalStreamingSession> session = stream();
        ASSERT_NE(session, nullptr);
        talk(11.0);
        talk(0.5, 0);
        // A chunk is being transcribed when the turn ends.
        ASSERT_EQ(int(transcriber->calls().size()), callsBefore + 1);
        ASSERT_TRUE(session->isDraining());
        if (end == End::escape)
            Access::cancelTurn(*engine, true, QStringLiteral("escape"));
        else if (end == End::stop)
            engine->stop();
        else
            microphone->fail(QStringLiteral("device_lost"));
        scheduler.runPending();
        EXPECT_TRUE(session->isCancelled());
        EXPECT_FALSE(session->isDraining());
        EXPECT_FALSE(active().has_value());
        scheduler.advance(30);
        EXPECT_EQ(int(transcriber->calls().size()), callsBefore + 1) << "nothing more was transcribed";
        EXPECT_TRUE(paster->inserts().isEmpty());
    }

    // A cloud turn records for the pipeline only.
    buildEngine(paster);
    engine->setLocalTranscriber(transcriber);
    start();
    scheduler.runPending();
    press();
    ASSERT_TRUE(active().has_value());
    EXPECT_EQ(stream(), nullptr);
    Access::cancelTurn(*engine, true, QStringLiteral("escape"));

    // Local mode without an installed model: no session; the release reports the missing model.
    buildEngine(paster);
    auto missing = std::make_shared<FakeLocalTranscriber>();
    missing->setReady(false);
    engine->setLocalTranscriber(missing);
    std::optional<EngineState> failure;
    engine->setOnStateChange([&](const EngineState& state) {
        if (state.is<EngineState::Failed>())
            failure = state;
    });
    startLocal();
    press();
    ASSERT_TRUE(active().has_value());
    EXPECT_EQ(stream(), nullptr);
    talk(2.0);
    release();
    ASSERT_TRUE(settle([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, EngineState::failed(EngineError::server(QStringLiteral("local_model_missing"))));
    EXPECT_TRUE(missing->calls().isEmpty());
}
