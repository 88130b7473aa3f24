// Hands-free turns, hands-free insertion and the synthetic replays, over the engine's
// fakes in virtual time.
#include "tests/DictationEngine/Engine/EngineTestFixture.h"

#include "DictationEngine/Paster.h"
#include "Platform/CancellableSleep.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"

namespace {

// The app and field the fixture treats as frontmost and focused; the frontmost provider answers
// with this process ID.
const RunningApplication kChat { 4343, QStringLiteral("org.example.Chat"), QStringLiteral("Chat") };
const AccessibleElement kChatField { QStringLiteral(":1.43"), QStringLiteral("/org/a11y/atspi/accessible/9") };

// Builds on the engine fixture, so every test starts with kChat frontmost and the paster targeting
// its field.
class HandsFreeTest : public DictationEngineTest {
protected:
    HandsFreeTest()
    {
        configure();
        workspace->setFrontmostApplication(kChat);
        paster->setTarget(EnginePaster::Target { kChat, kChatField });
    }
    // Kept apart from the constructor because a test that builds a new engine has to install these
    // hooks on it again.
    void configure()
    {
        engine->setOnStateChange([this](const EngineState& state) { states.append(state.name()); });
        // Reports kChat's process as frontmost, so hands-free insertion finds its target focused
        // unless a test overrides this.
        engine->setFrontmostPIDProvider([] { return std::optional<qint64>(kChat.processID); });
        engine->setPostReturnKey([this] { ++returnsPosted; });
        engine->setOnHandsFreeInserted(
            [this](const std::optional<QString>& app, const QString& text) { inserted.append({ app, text }); });
    }
    // The pipeline of the most recently built backend.
    ScriptedPipeline& pipeline() { return *backends.last().pipeline; }
    const std::optional<DictationEngine::Active>& active() { return Access::active(*engine); }

    template<typename T>
    TaskHandle<T> run(std::function<QCoro::Task<T>()> work)
    {
        auto body = [work](CancellationToken) -> QCoro::Task<T> { co_return co_await work(); };
        return TaskHandle<T>::spawn(scheduler, std::move(body));
    }

    int returnsPosted = 0;
    QList<std::pair<std::optional<QString>, QString>> inserted;
};

TEST_F(HandsFreeTest, BeginIsRefusedWhenFocusMovedAndLeavesNoPromptHint)
{
    start();
    scheduler.runPending();
    engine->setHandsFreePromptHint(QStringLiteral("names: Pelmor"));
    auto sink = TestLogSink::install();
    // The bundle id does not match the frontmost app, so the begin is refused and logged.
    EXPECT_FALSE(engine->beginHandsFree(DictationMode::bilingual, QStringLiteral("org.other.App"), false, std::nullopt,
                                        std::nullopt));
    EXPECT_TRUE(sink->contains(QStringLiteral("handsfree_refused_focus_changed")));
    // A refused begin must not leave the hint queued on the pipeline for a later turn.
    EXPECT_TRUE(pipeline().turnPromptSuffix().isEmpty());
    EXPECT_FALSE(active().has_value());

    // A begin the engine refuses (a turn is listening) takes the hint back too.
    Access::setState(*engine, EngineState::listening(DictationMode::bilingual));
    EXPECT_FALSE(engine->beginHandsFree(DictationMode::bilingual, std::nullopt, false, std::nullopt, std::nullopt));
    EXPECT_TRUE(pipeline().turnPromptSuffix().isEmpty());
}

TEST_F(HandsFreeTest, AcceptedBeginCarriesTheHintOrTheWakePhrase)
{
    start();
    scheduler.runPending();
    engine->setHandsFreePromptHint(QStringLiteral("names: Pelmor"));
    ASSERT_TRUE(engine->beginHandsFree(DictationMode::english, kChat.identifier, false, std::nullopt, std::nullopt));
    scheduler.runPending();
    EXPECT_TRUE(engine->isHandsFreeListening());
    ASSERT_FALSE(pipeline().beginTurnCalls().isEmpty());
    // The hint set before the begin becomes that turn's prompt suffix.
    EXPECT_EQ(pipeline().beginTurnCalls().last().promptSuffix, QStringLiteral("names: Pelmor"));
    engine->cancelHandsFree();
    EXPECT_FALSE(active().has_value());

    scheduler.advance(6);
    // With a wake phrase and an end word given, the active turn keeps both as its cursor wake
    // phrase.
    ASSERT_TRUE(engine->beginHandsFree(DictationMode::bilingual, std::nullopt, true, QStringLiteral("hey buddy"),
                                       QStringLiteral("over")));
    ASSERT_TRUE(active().has_value());
    ASSERT_TRUE(active()->cursorWakePhrase.has_value());
    EXPECT_EQ(active()->cursorWakePhrase->custom, QStringLiteral("hey buddy"));
    EXPECT_EQ(active()->cursorWakePhrase->endWord, QStringLiteral("over"));
}

TEST_F(HandsFreeTest, FinishSetsSubmitAndReleasesOnlyAnUnreleasedTurn)
{
    start();
    scheduler.runPending();
    QList<QByteArray> heard;
    engine->setOnHandsFreeAudio([&heard](const QByteArray& chunk) { heard.append(chunk); });
    ASSERT_TRUE(engine->beginHandsFree(DictationMode::bilingual, std::nullopt, false, std::nullopt, std::nullopt));
    // During a hands-free turn, microphone audio also goes to the hands-free audio callback.
    microphone->deliver(scheduler.now(), QByteArray(48'000, 'a'));
    scheduler.runPending();
    EXPECT_EQ(heard, QList<QByteArray> { QByteArray(48'000, 'a') });
    // finishHandsFree(true) marks the turn for submit and releases it.
    engine->finishHandsFree(true);
    scheduler.runPending();
    ASSERT_TRUE(active().has_value());
    EXPECT_TRUE(active()->submit);
    EXPECT_TRUE(active()->released.has_value());
    EXPECT_FALSE(engine->isHandsFreeListening());
    const auto releases = pipeline().releases().size();
    // A second finish neither clears submit nor releases again, since the turn is already
    // released.
    engine->finishHandsFree(false);
    scheduler.runPending();
    EXPECT_TRUE(active()->submit);
    EXPECT_EQ(pipeline().releases().size(), releases);
}

TEST_F(HandsFreeTest, DeliveredTextLosesItsEndPhraseAndAnEndPhraseAloneInsertsNothing)
{
    start();
    scheduler.runPending();
    auto sink = TestLogSink::install();
    // The text is only an end phrase, so nothing is left to insert; the engine logs that and stays
    // idle.
    engine->deliverHandsFreeText(QStringLiteral("입력 완료"), false);
    scheduler.advance(1);
    EXPECT_TRUE(paster->inserts().isEmpty());
    EXPECT_TRUE(sink->contains(QStringLiteral("handsfree_empty_after_end_phrase")));
    EXPECT_EQ(engine->state(), EngineState::idle());

    engine->setHandsFreeInsertPrefix(QStringLiteral(" "));
    // The end phrase "enter" is stripped and the prefix is prepended; true asks for Return after
    // the insertion.
    engine->deliverHandsFreeText(QStringLiteral("check the build enter"), true);
    // Insertion waits 0.25 s: nothing has happened at 0.24, and the paste comes at 0.25.
    scheduler.advance(0.24);
    EXPECT_TRUE(paster->inserts().isEmpty());
    scheduler.advance(0.01);
    ASSERT_EQ(paster->inserts().size(), 1);
    EXPECT_EQ(paster->inserts().first().text, QStringLiteral(" check the build"));
    // The callback gets the text without the prefix.
    EXPECT_EQ(inserted, (QList<std::pair<std::optional<QString>, QString>> { { kChat.identifier, QStringLiteral("check the build") } }));
    EXPECT_EQ(engine->state(), EngineState::pasted(QStringLiteral(" check the build")));
    scheduler.advance(0.45);
    // Because submit was asked for, one Return key is posted within the next 0.45 s.
    EXPECT_EQ(returnsPosted, 1);
    // chars counts the inserted text with its prefix: 1 + 15 = 16.
    EXPECT_TRUE(sink->contains(QStringLiteral("handsfree_delivered method=paste chars=16 app=org.example.Chat")));
}

TEST_F(HandsFreeTest, InsertionWaitsForThePreparationTaskAndTheDelayItAnswers)
{
    start();
    scheduler.runPending();
    // The preparation itself takes a while (activation, accessibility) before it answers.
    std::optional<QString> preparedFor;
    // The preparation gets the target's bundle id, sleeps 0.5 s, then answers a 0.35 s delay. The
    // paste therefore lands at 0.85 s: not yet at 0.84, done by 0.86.
    engine->setPrepareHandsFreeDelivery([this, &preparedFor](std::optional<QString> bundleID) -> QCoro::Task<double> {
        preparedFor = bundleID;
        co_await sleepFor(scheduler, 0.5, CancellationToken());
        co_return 0.35;
    });
    engine->deliverHandsFreeText(QStringLiteral("hello"), false);
    scheduler.advance(0.84);
    EXPECT_EQ(preparedFor, kChat.identifier);
    EXPECT_TRUE(paster->inserts().isEmpty());
    scheduler.advance(0.02);
    ASSERT_EQ(paster->inserts().size(), 1);

    // An answer out of bounds waits the default.
    engine->setPrepareHandsFreeDelivery([](std::optional<QString>) -> QCoro::Task<double> { co_return -1.0; });
    scheduler.advance(3);
    engine->deliverHandsFreeText(QStringLiteral("again"), false);
    scheduler.advance(0.24);
    EXPECT_EQ(paster->inserts().size(), 1);
    scheduler.advance(0.02);
    EXPECT_EQ(paster->inserts().size(), 2);
}

TEST_F(HandsFreeTest, InsertionIsHeldWhenTheTargetLostTheFocus)
{
    start();
    scheduler.runPending();
    // Process 1 is not kChat's, so the target counts as having lost focus.
    engine->setFrontmostPIDProvider([] { return std::optional<qint64>(1); });
    engine->deliverHandsFreeText(QStringLiteral("hello"), true);
    scheduler.advance(1);
    EXPECT_TRUE(paster->inserts().isEmpty());
    // The text is held on the clipboard instead of pasted, and no Return is sent even though
    // submit was asked for.
    EXPECT_EQ(pasteboard->text(), QStringLiteral("hello"));
    EXPECT_EQ(engine->state(), EngineState::held(QStringLiteral("hello")));
    EXPECT_EQ(returnsPosted, 0);
}

TEST_F(HandsFreeTest, HandsFreePasteGivesTheUsersClipboardBack)
{
    auto reader = std::make_shared<FakeAccessibilityReader>(&scheduler.clock());
    auto keyboard = std::make_shared<FakeSyntheticKeyboard>();
    // A real Paster over a fake accessibility reader and keyboard, so the real Paster's clipboard
    // handling is exercised.
    auto realPaster = std::make_shared<Paster>(scheduler, Paster::Services { workspace, pasteboard, keyboard, reader },
                                               /*ownProcessID*/ 1);
    // buildEngine replaces the engine, so the hooks have to be installed again.
    buildEngine(realPaster);
    configure();
    reader->setFocusedElement(kChat.processID, kChatField);
    FakeAccessibilityReader::Field field;
    field.value = QString();
    field.selection = AccessibleTextRange { 0, 0 };
    reader->setField(kChatField, field);
    // Makes the paste land: the fake field's value becomes the pasted text, so the paster can find
    // it in the field.
    keyboard->setOnPaste([&](SyntheticKeyboard::PasteChord) {
        field.value = QStringLiteral("hello there");
        reader->setField(kChatField, field);
    });
    EngineConfiguration config = configuration();
    // With the transcript not kept on the clipboard, the user's earlier copy is expected back.
    config.keepTranscriptOnClipboard = false;
    start(config);
    scheduler.runPending();
    pasteboard->copyTextByUser(QStringLiteral("the user's own copy"));

    engine->deliverHandsFreeText(QStringLiteral("hello there"), false);
    scheduler.advance(0.3);
    // One paste chord is sent within 0.3 s.
    ASSERT_EQ(keyboard->events().size(), 1);
    scheduler.advance(2);
    // After the extra time, the user's own copy is back on the clipboard.
    EXPECT_EQ(pasteboard->text(), QStringLiteral("the user's own copy"));
}

TEST_F(HandsFreeTest, ReplaysAreRefusedUnlessDiagnosticsAllowThem)
{
    start();
    scheduler.runPending();
    auto sink = TestLogSink::install();
    // Without setDiagnosticReplaysAllowed, the replay answers nullopt, logs the refusal and writes
    // no recovery record.
    TaskHandle<std::optional<double>> task = run<std::optional<double>>(
        [this] { return engine->replayRecordedDictation(QByteArray(48'000, 'a'), DictationMode::bilingual); });
    scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_FALSE(task.finishedValue().has_value());
    EXPECT_TRUE(sink->contains(QStringLiteral("synthetic_replay_refused")));
    EXPECT_TRUE(recovery->records().isEmpty());
}

TEST_F(HandsFreeTest, RecordedReplayFeedsTwentySlicesOverASecondAndAnswersTheRelease)
{
    start();
    scheduler.runPending();
    engine->setDiagnosticReplaysAllowed(true);
    const double began = scheduler.now();
    // The 48,000 bytes are fed as 20 appends over one second, 2,400 bytes each on average, and the
    // task answers the release time.
    TaskHandle<std::optional<double>> task = run<std::optional<double>>(
        [this] { return engine->replayRecordedDictation(QByteArray(48'000, 'a'), DictationMode::english); });
    scheduler.runPending();
    ASSERT_TRUE(active().has_value());
    // A replay turn gets a "diagnostic:" id and a manual origin.
    EXPECT_TRUE(active()->id.startsWith(QStringLiteral("diagnostic:")));
    EXPECT_EQ(active()->origin, TurnOrigin::manual());
    EXPECT_EQ(engine->state(), EngineState::listening(DictationMode::english));
    scheduler.advance(0.9);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(0.2);
    ASSERT_TRUE(task.isFinished());
    ASSERT_TRUE(task.finishedValue().has_value());
    // The answer is the release time, one second after the start.
    EXPECT_NEAR(*task.finishedValue() - began, 1.0, 1e-6);
    EXPECT_EQ(pipeline().audio().size(), 20);
    EXPECT_EQ(pipeline().releases().size(), 1);
    ASSERT_EQ(recovery->records().size(), 1);
    // The replay writes a recovery record under a synthetic app name, yet nothing is offered as a
    // pending recovery.
    EXPECT_EQ(recovery->records().first().appName, QStringLiteral("Synthetic QA"));
    EXPECT_TRUE(engine->pendingRecoveries().isEmpty());
}

TEST_F(HandsFreeTest, RecordedReplayCancelledHalfWayAnswersNothing)
{
    start();
    scheduler.runPending();
    engine->setDiagnosticReplaysAllowed(true);
    TaskHandle<std::optional<double>> task = run<std::optional<double>>(
        [this] { return engine->replayRecordedDictation(QByteArray(48'000, 'a'), DictationMode::bilingual); });
    scheduler.advance(0.5);
    // Cancelling at 0.5 s stops the feed before all 20 slices are sent, and the replay answers
    // nullopt.
    Access::cancelTurn(*engine, true, QStringLiteral("escape"));
    scheduler.advance(1);
    ASSERT_TRUE(task.isFinished());
    EXPECT_FALSE(task.finishedValue().has_value());
    EXPECT_LT(pipeline().audio().size(), 20);
}

TEST_F(HandsFreeTest, HandsFreeReplayStreamsToTheAudioCallbackAndAnswersItsStartEvenWhenCancelled)
{
    start();
    scheduler.runPending();
    engine->setDiagnosticReplaysAllowed(true);
    engine->setHandsFreePromptHint(QStringLiteral("hint"));
    int chunks = 0;
    engine->setOnHandsFreeAudio([&chunks](const QByteArray&) { ++chunks; });
    const double began = scheduler.now();
    TaskHandle<std::optional<double>> task = run<std::optional<double>>([this] {
        // The per-text callback is ignored here; the test watches only the audio callback.
        return engine->replayHandsFreeAudio(QByteArray(24'000, 'a'), [](const QString&, double, bool) { });
    });
    scheduler.runPending();
    ASSERT_TRUE(active().has_value());
    // A hands-free replay runs as a hands-free turn and takes the prompt hint.
    EXPECT_EQ(active()->origin, TurnOrigin::handsFree());
    EXPECT_EQ(pipeline().beginTurnCalls().last().promptSuffix, QStringLiteral("hint"));
    scheduler.advance(0.2);
    engine->cancelHandsFree();
    scheduler.advance(1);
    ASSERT_TRUE(task.isFinished());
    // Even after cancelHandsFree, the answer is the replay's start time, not nullopt.
    EXPECT_EQ(task.finishedValue(), std::optional<double>(began));
    EXPECT_GT(chunks, 0);
    // Cancelling at 0.2 s cuts the stream short, so fewer than 10 chunks reach the callback.
    EXPECT_LT(chunks, 10);
}

} // namespace
