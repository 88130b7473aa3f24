// The stand-in engine of the gallery and interface work, and the choice between it and the real one.
#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/EngineConfiguration.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/DictationEngineFactory.h"
#include "Pelmor_Voice/MockDictationEngine.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

namespace {

// A real engine as far as the factory can tell: anything that is not the mock.
class StandInRealEngine final : public DictationEngineProtocol {
public:
    // Every override does nothing or returns an empty or idle value, so the factory tests below
    // can tell this engine from the mock only by its type.
    EngineState state() const override { return EngineState::idle(); }
    void setOnStateChange(StateHandler) override {}
    void setOnLevel(LevelHandler) override {}
    void setOnRecordingNotice(NoticeHandler) override {}
    void setInsertIntoOwnWindow(OwnWindowInserter) override {}
    void setOnDelivery(DeliveryHandler) override {}
    void setOnDiagnostic(DiagnosticHandler) override {}
    void start(const EngineConfiguration&, std::shared_ptr<AccessTokenProvider>) override {}
    void stop() override {}
    QList<TriggerKind> updateTriggers(const QList<TriggerKind>&) override { return {}; }
    void setSoundsEnabled(bool) override {}
    void setUseRecentContext(bool) override {}
    void setUseScreenContext(bool) override {}
    void setLocalDictationEnabled(bool) override {}
    void setAutoEnter(const std::set<DictationMode>&, const QSet<QString>&) override {}
    void setSendByVoice(bool, const QStringList&, bool) override {}
    std::shared_ptr<LocalDictationTranscriber> localTranscriber() const override { return nullptr; }
    void setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber>) override {}
    void setOnProcessingProgress(ProgressHandler) override {}
    void clearContext() override {}
    void setKeepTranscriptOnClipboard(bool) override {}
    void captureTrigger(double, CaptureHandler) override {}
    void reinstallInputTap() override {}
    QList<DictationRecoveryRecord> pendingRecoveries() const override { return {}; }
    // The coroutine finishes at once, with no work to await.
    QCoro::Task<void> retryRecovery(QString) override { co_return; }
    void clearRecoveries() override {}
    void pasteLastResult() override {}
    void warmMicrophone(LevelHandler) override {}
    void releaseMicrophone() override {}
};

// The engine runs on a FakeScheduler, so its timers fire only when the test advances the
// scheduler's time.
class MockDictationEngineTest : public ::testing::Test {
protected:
    FakeScheduler scheduler;
    MockDictationEngine engine{scheduler};
};

} // namespace

TEST(DictationEngineFactory, TheLaunchSwitchesChooseTheMockAnywhereAndExactly)
{
    FakeScheduler scheduler;
    struct SwitchCase {
        QStringList arguments;
        bool mock;
    };
    // The mock is chosen when --mock-engine or --gallery appears as an exact, case-sensitive
    // argument in any position; a longer switch that begins the same way, a different case, or an
    // attached value does not count.
    const QList<SwitchCase> cases{
        {{"pelmor-voice"}, false},
        {{"pelmor-voice", "--mock-engine"}, true},
        {{"pelmor-voice", "--gallery", "--lang", "ko"}, true},
        {{"pelmor-voice", "--verbose", "--mock-engine"}, true},
        {{"pelmor-voice", "--gallery-dark"}, false},
        {{"pelmor-voice", "--Mock-Engine"}, false},
        {{"pelmor-voice", "--mock-engine=1"}, false},
    };
    // For each case the factory is handed a counting maker, so the test checks both the kind of
    // engine returned and whether the maker was called.
    for (const SwitchCase& c : cases) {
        // Each failure is labelled with the argument line of its case.
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        int realEnginesMade = 0;
        const auto makeReal = [&]() -> std::unique_ptr<DictationEngineProtocol> {
            ++realEnginesMade;
            return std::make_unique<StandInRealEngine>();
        };
        const std::unique_ptr<DictationEngineProtocol> engine = makeDictationEngine(c.arguments, scheduler, makeReal);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(dynamic_cast<MockDictationEngine*>(engine.get()) != nullptr, c.mock);
        // The real maker runs exactly once when the mock is not chosen, and never when it is.
        EXPECT_EQ(realEnginesMade, c.mock ? 0 : 1);
    }
    // With no mock switch and an empty maker function, the factory throws std::invalid_argument
    // instead of returning an engine.
    EXPECT_THROW(makeDictationEngine({"pelmor-voice"}, scheduler, {}), std::invalid_argument);
}

TEST_F(MockDictationEngineTest, StaysIdleAcceptsEverythingAndNeverDelivers)
{
    // One counter is shared by every handler; each handler adds one if it is ever called.
    int calls = 0;
    engine.setOnStateChange([&](const EngineState&) { ++calls; });
    engine.setOnLevel([&](float) { ++calls; });
    engine.setOnRecordingNotice([&](const std::optional<DictationNotice>&) { ++calls; });
    // These handlers must return a bool, so each returns whether the increment happened, which is
    // true whenever it is called.
    engine.setInsertIntoOwnWindow([&](const QString&) { return ++calls > 0; });
    engine.setOnDelivery([&](const DeliveryRecord&) { return ++calls > 0; });
    // The getters hand back the stored handlers; every one must be non-empty after being set.
    EXPECT_TRUE(engine.onStateChange() && engine.onLevel() && engine.onRecordingNotice() && engine.insertIntoOwnWindow()
                && engine.onDelivery())
        << "every callback is kept";

    EXPECT_EQ(engine.state(), EngineState::idle());
    // Starting with a default configuration and no token provider neither throws nor changes the
    // idle state.
    EXPECT_NO_THROW(engine.start(EngineConfiguration{}, nullptr));
    EXPECT_EQ(engine.state(), EngineState::idle());
    engine.updateTriggers(TriggerKind::defaultTriggers());
    EXPECT_NO_THROW(engine.reinstallInputTap());
    EXPECT_NO_THROW(engine.clearRecoveries());
    EXPECT_TRUE(engine.pendingRecoveries().isEmpty());
    engine.pasteLastResult();
    engine.setOnProcessingProgress([&](const std::optional<double>&) { ++calls; });
    engine.setOnDiagnostic([&](const DiagnosticEvent&) { ++calls; });
    // A full minute of scheduler time gives any timer the engine had set the chance to fire before
    // the counts are checked.
    scheduler.advance(60);
    engine.stop();
    EXPECT_EQ(engine.state(), EngineState::idle());
    EXPECT_EQ(calls, 0) << "no callback is ever called";
    EXPECT_EQ(scheduler.pendingTimers(), 0) << "nothing runs";
}

TEST_F(MockDictationEngineTest, MirrorsTheSettingsItIsGiven)
{
    // Before any setter: send by voice is on with the default send phrases, it is not applied to
    // all apps, and no modes send Enter automatically.
    EXPECT_TRUE(engine.sendByVoiceEnabled());
    EXPECT_EQ(engine.sendByVoicePhrases(), EndPhrase::defaultSendPhrases());
    EXPECT_FALSE(engine.sendByVoiceAllApps());
    EXPECT_TRUE(engine.autoEnterModes().empty());

    // The setters are stored as given and read back unchanged by the matching getters.
    engine.setAutoEnter({DictationMode::english}, {QStringLiteral("org.gnome.Terminal")});
    engine.setSendByVoice(false, {QStringLiteral("send it")}, true);
    EXPECT_EQ(engine.autoEnterModes(), std::set<DictationMode>{DictationMode::english});
    EXPECT_EQ(engine.autoEnterExtraBundleIDs(), QSet<QString>{QStringLiteral("org.gnome.Terminal")});
    EXPECT_FALSE(engine.sendByVoiceEnabled());
    EXPECT_EQ(engine.sendByVoicePhrases(), QStringList{QStringLiteral("send it")});
    EXPECT_TRUE(engine.sendByVoiceAllApps());
}

TEST_F(MockDictationEngineTest, ATranscriberSetIsReleasedAtOnce)
{
    class IdleTranscriber final : public LocalDictationTranscriber {
    public:
        QString backendID() const override { return QStringLiteral("idle"); }
        bool isReady() const override { return true; }
        QCoro::Task<QString> transcribe(QByteArray, DictationMode, QStringList, CancellationToken) override
        {
            co_return QString();
        }
        QCoro::Task<void> prewarm() override { co_return; }
        QCoro::Task<void> unload() override { co_return; }
    };
    auto transcriber = std::make_shared<IdleTranscriber>();
    // The weak pointer watches the transcriber without owning it; once the shared pointer has been
    // moved into the engine, expiry proves the engine dropped its only owner at once.
    const std::weak_ptr<IdleTranscriber> watch = transcriber;
    engine.setLocalTranscriber(std::move(transcriber));
    EXPECT_EQ(engine.localTranscriber(), nullptr);
    EXPECT_TRUE(watch.expired()) << "not kept";
}

TEST_F(MockDictationEngineTest, AnswersEveryCaptureWithF18HalfASecondLater)
{
    // Each answer is stored with the scheduler time at which it arrived.
    QList<std::pair<double, std::optional<TriggerKind>>> answers;
    // The label only names the capture at the call site; every returned handler records into the
    // same list.
    const auto record = [&](const char*) {
        return [&](const std::optional<TriggerKind>& trigger) { answers.append({scheduler.now(), trigger}); };
    };
    // Times are measured from here, because the scheduler's clock may not start at zero.
    const double start = scheduler.now();
    // Timeline: the first capture at 0 is answered at 0.5; the second, asked at 0.2, is answered
    // at 0.7; the third, asked at 0.2 with a 0.05 s timeout, is never answered.
    engine.captureTrigger(8.0, record("first"));
    scheduler.advance(0.2);
    engine.captureTrigger(0.3, record("second")); // shorter than the answer's delay: answered all the same
    engine.captureTrigger(0.05, record("too short"));
    // At 0.49 neither answer has come due.
    scheduler.advance(0.29);
    EXPECT_TRUE(answers.isEmpty());
    // At 0.51 only the first answer has come, at 0.5.
    scheduler.advance(0.02);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_NEAR(answers[0].first - start, 0.5, 1e-9);
    // At 0.71 the second answer has come, 0.5 after it was asked at 0.2.
    scheduler.advance(0.2);
    ASSERT_EQ(answers.size(), 2) << "an earlier capture is not cancelled by a later one";
    EXPECT_NEAR(answers[1].first - start, 0.7, 1e-9);
    scheduler.advance(10);
    EXPECT_EQ(answers.size(), 2) << "a timeout under 0.1 s is never answered";

    // Both answers carry the same fixed trigger, whatever timeout was asked for.
    const TriggerKind expected = TriggerKind::key(79, 0, DictationMode::english);
    for (const auto& answer : answers)
        EXPECT_EQ(answer.second, expected);
}

TEST_F(MockDictationEngineTest, AWarmedMicrophoneFlickersTwentyTimesASecondUntilReleased)
{
    QList<float> first;
    QList<float> second;
    engine.warmMicrophone([&](float level) { first.append(level); });
    // The extra 1e-9 makes sure the tick that falls exactly on 1.0 is counted despite
    // floating-point drift, giving twenty ticks 0.05 s apart.
    scheduler.advance(1.0 + 1e-9);
    EXPECT_EQ(first.size(), 20);
    for (float level : std::as_const(first)) {
        EXPECT_GE(level, 0.0f);
        // Each level lies between zero and the engine's simulatedLevel().
        EXPECT_LE(level, engine.simulatedLevel());
    }
    EXPECT_GT(*std::max_element(first.begin(), first.end()), *std::min_element(first.begin(), first.end()))
        << "the level moves";

    // A second warm-up replaces the first: one timer, feeding only the new handler.
    engine.warmMicrophone([&](float level) { second.append(level); });
    EXPECT_EQ(scheduler.pendingTimers(), 1);
    // Half a second on the new handler gives it ten ticks, while the old handler stays at twenty.
    scheduler.advance(0.5 + 1e-9);
    EXPECT_EQ(first.size(), 20);
    EXPECT_EQ(second.size(), 10);

    // After a release, further time adds no ticks.
    engine.releaseMicrophone();
    scheduler.advance(1);
    EXPECT_EQ(second.size(), 10);
    engine.releaseMicrophone(); // releasing again is harmless

    engine.warmMicrophone([&](float level) { second.append(level); });
    // A new warm-up is started and then stopped at once, so not one tick from it arrives.
    engine.stop();
    scheduler.advance(1);
    EXPECT_EQ(second.size(), 10) << "stop ends the warm-up too";
}

TEST_F(MockDictationEngineTest, RetryingARecoveryDoesNothing)
{
    // The returned task is already complete; nothing has to be awaited.
    QCoro::Task<void> retry = engine.retryRecovery(QStringLiteral("turn"));
    EXPECT_TRUE(retry.isReady());
}
