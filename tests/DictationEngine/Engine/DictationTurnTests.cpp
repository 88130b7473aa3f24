// One dictation turn on the engine with fakes, in virtual time: the press, recording
// with pre-roll, the warning and cap, release and cancel, the pipeline's events, and
// delivery with its reports, clean-up, auto-enter and re-paste.
#include "tests/DictationEngine/Engine/EngineTestFixture.h"

#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/Paster.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"

#include <QtEndian>

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The default frontmost application and paste target; its bundle id "slack" is what the chat-app
// rules and delivery records see below.
const RunningApplication kSlack { 4242, QStringLiteral("slack"), QStringLiteral("Slack") };
const RunningApplication kEditor { 5151, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };
// A focused element given as a bus name and an accessible object path.
const AccessibleElement kField { QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/7") };

// 0.1 s of audio whose every byte is `fill`.
QByteArray chunkOf(char fill, qsizetype bytes = 4800)
{
    // At 48,000 bytes a second, the default 4800 bytes is 0.1 s; 72,000 bytes is 1.5 s, the
    // threshold the cancel and failure tests keep audio from.
    return QByteArray(bytes, fill);
}

// Records what the engine reports: delivery records, recording notices, diagnostic names and
// Return presses. It also answers the frontmost process id from a field each test can change.
class DictationTurnTest : public DictationEngineTest {
protected:
    DictationTurnTest()
    {
        // The callback's return value, keepDelivered, tells the engine whether the application
        // kept the text; a kept text has its saved audio removed at the first report.
        engine->setOnDelivery([this](const DeliveryRecord& record) {
            deliveries.append(record);
            return keepDelivered;
        });
        engine->setOnRecordingNotice([this](const std::optional<DictationNotice>& notice) { notices.append(notice); });
        engine->setOnDiagnostic([this](const DiagnosticEvent& event) { diagnostics.append(event.name); });
        // Counts Return presses instead of sending a key.
        engine->setPostReturnKey([this] { ++returnsPosted; });
        // Auto-enter compares this pid with the pasted process's pid; setting it to another pid or
        // to nullopt models focus having moved.
        engine->setFrontmostPIDProvider([this]() -> std::optional<qint64> { return frontmostPID; });
        // The workspace and the paster both start on Slack's field, so a press captures that
        // target.
        workspace->setFrontmostApplication(kSlack);
        paster->setTarget(EnginePaster::Target { kSlack, kField });
    }

    // The pipeline of the last backend built, so tests read it only after start().
    ScriptedPipeline& pipeline() { return *backends.last().pipeline; }
    const std::optional<DictationEngine::Active>& active() { return Access::active(*engine); }

    // Presses the first trigger now; answers the new turn's id.
    QString press(std::optional<CursorWakePhrase> wakePhrase = std::nullopt)
    {
        // Presses modifier trigger 0 in bilingual mode at the current virtual time; runPending
        // lets the steps the press queued run.
        Access::beginTurn(*engine, DictationMode::bilingual, TurnOrigin::modifier(0), scheduler.now(), wakePhrase);
        scheduler.runPending();
        // An empty id means the press was refused and no turn exists.
        return active() ? active()->id : QString();
    }
    // `count` chunks of 0.1 s, each ending now, handled on the main thread.
    void speak(int count, char fill = 'a')
    {
        for (int index = 0; index < count; ++index)
            microphone->deliver(scheduler.now(), chunkOf(fill));
        scheduler.runPending();
    }
    void release()
    {
        Access::releaseTurn(*engine);
        scheduler.runPending();
    }
    // Missing audio reads as an empty array, so size comparisons still work.
    QByteArray savedAudio(const QString& id) { return recovery->readAudio(id).value_or(QByteArray()); }

    // A turn pressed, spoken for `chunks` × 0.1 s, released and answered with `text`.
    QString dictate(const QString& text, int chunks = 5, bool audioComplete = true)
    {
        const QString id = press();
        speak(chunks);
        release();
        EnginePipeline::Stats stats;
        stats.audioComplete = audioComplete;
        // Follows the 0.1 s chunk length: 5 chunks give 0.5 s, the figure the usage report echoes.
        stats.audioSeconds = chunks * 0.1;
        pipeline().finishTurn(text, stats);
        scheduler.runPending();
        return id;
    }

    // Answered by the delivery callback; true means the application kept the text.
    bool keepDelivered = false;
    QList<DeliveryRecord> deliveries;
    QList<std::optional<DictationNotice>> notices;
    QStringList diagnostics;
    int returnsPosted = 0;
    // Starts equal to Slack's pid, so auto-enter sees focus unchanged unless a test says
    // otherwise.
    std::optional<qint64> frontmostPID = kSlack.processID;
};

} // namespace

TEST_F(DictationTurnTest, ATurnRunsFromThePressThroughRecordingAndReleaseToAConfirmedPaste)
{
    start();
    auto log = TestLogSink::install();
    microphone->deliver(scheduler.now() - 0.05, chunkOf('p')); // just before the press
    // Cleared after start() so that only the states caused by the press are compared.
    states.clear();

    const QString id = press();
    ASSERT_FALSE(id.isEmpty());
    // Ids are UUID strings in upper case.
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(QUuid::fromString(id).isNull(), false);
    EXPECT_EQ(states, QStringList { QStringLiteral("listening") });
    EXPECT_EQ(sounds->plays(QStringLiteral("tick")), 1);
    EXPECT_EQ(microphone->keepWarmCalls().last(), 20.0);
    EXPECT_EQ(pipeline().startedTurns(), QList<QString> { id });
    // The focused field was captured and the pipeline started with the target's identifier.
    EXPECT_EQ(paster->captureCount(), 1);
    EXPECT_EQ(active()->target, (EnginePaster::Target { kSlack, kField }));
    ASSERT_EQ(pipeline().beginTurnCalls().size(), 1);
    EXPECT_EQ(pipeline().beginTurnCalls()[0].bundleID, QStringLiteral("slack"));
    // The pre-roll chunk opened the turn in both the pipeline and the store.
    EXPECT_EQ(pipeline().audio(), QList<QByteArray> { chunkOf('p') });
    EXPECT_EQ(savedAudio(id), chunkOf('p'));
    EXPECT_TRUE(active()->firstAudioAt.has_value());

    speak(4, 'b');
    // The pre-roll chunk plus four spoken ones make five in the pipeline, and 5 × 4800 bytes in
    // the store.
    EXPECT_EQ(pipeline().audio().size(), 5);
    EXPECT_EQ(savedAudio(id).size(), 5 * 4800);

    Access::releaseTurn(*engine);
    // The first step only detaches the microphone; the rest runs as a later step.
    EXPECT_FALSE(microphone->hasSink());
    EXPECT_EQ(engine->state(), EngineState::listening(DictationMode::bilingual));
    scheduler.runPending();
    // Once the queued second half runs, the turn is processing: one pipeline release, the store's
    // writer closed, the end cue played and dictation_stop reported.
    EXPECT_EQ(engine->state(), EngineState::processing(DictationMode::bilingual));
    EXPECT_EQ(pipeline().releases().size(), 1);
    EXPECT_FALSE(recovery->isWriterOpen(id));
    EXPECT_EQ(sounds->plays(QStringLiteral("pop")), 1);
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("dictation_stop")));

    EnginePipeline::Stats stats;
    stats.audioComplete = true;
    stats.audioSeconds = 0.5;
    pipeline().finishTurn(QStringLiteral("hello there"), stats);
    scheduler.runPending();

    ASSERT_EQ(paster->inserts().size(), 1);
    EXPECT_EQ(paster->inserts()[0].text, QStringLiteral("hello there"));
    EXPECT_EQ(paster->inserts()[0].target, (EnginePaster::Target { kSlack, kField }));
    EXPECT_EQ(engine->state(), EngineState::pasted(QStringLiteral("hello there")));
    ASSERT_EQ(deliveries.size(), 1);
    // The first report comes right after the insert, before the paste check settles, so it says
    // unconfirmed.
    EXPECT_EQ(deliveries[0].outcome, DeliveryOutcome::unconfirmed);
    EXPECT_EQ(deliveries[0].id, id);
    EXPECT_EQ(deliveries[0].bundleID, QStringLiteral("slack"));
    EXPECT_EQ(deliveries[0].appName, QStringLiteral("Slack"));
    // Not kept by the application and not yet confirmed: the audio stays.
    EXPECT_TRUE(recovery->hasEntry(id));

    scheduler.advance(0.2);
    // Settling paste check 0 as confirmed sends a second report with the first one's id and time,
    // and only then removes the saved entry.
    ASSERT_TRUE(paster->settle(0, EnginePaster::Check::confirmed));
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_EQ(deliveries[1].outcome, DeliveryOutcome::pasted);
    EXPECT_EQ(deliveries[1].id, deliveries[0].id);
    EXPECT_EQ(deliveries[1].at, deliveries[0].at);
    EXPECT_FALSE(recovery->hasEntry(id));
    EXPECT_EQ(engine->lastResult(), QStringLiteral("hello there"));

    scheduler.advance(0.4);
    // At 0.6 s after the paste the shown state has fallen back to idle.
    EXPECT_EQ(engine->state(), EngineState::idle());
    // The pipeline's 0.5 s of audio reaches the server's usage report as the pair (0.5, 1).
    EXPECT_EQ(backends.last().fakeServer->usageReports(), (QList<std::pair<double, int>> { { 0.5, 1 } }));
    EXPECT_TRUE(log->contains(QStringLiteral("press_to_listening_ms="), QStringLiteral("engine")));
    EXPECT_TRUE(log->contains(QStringLiteral("result mode=bilingual"), QStringLiteral("engine")));
}

TEST_F(DictationTurnTest, ThePreRollTakesATenthOfASecondOfLeadAndAWakePhraseTakesNone)
{
    start();
    press();
    const FakeMicrophone::Capture capture = microphone->captures().last();
    // 48,000 bytes is one second at the chunk rate, the most pre-roll a press takes, and the lead
    // reaches 0.1 s back.
    EXPECT_EQ(capture.maxPreRollBytes, 48'000);
    EXPECT_DOUBLE_EQ(capture.since, scheduler.now() - 0.1);
    // Ends the first turn before the wake-phrase press.
    Access::cancelTurn(*engine, true, QStringLiteral("escape"));
    scheduler.runPending();

    // A wake-phrase press takes its pre-roll from the press time itself, with no lead.
    press(CursorWakePhrase::make(QStringLiteral("hey doc"), std::nullopt));
    EXPECT_DOUBLE_EQ(microphone->captures().last().since, scheduler.now());
}

TEST_F(DictationTurnTest, AReleaseRightAfterTheEndCueKeepsTheCueOutOfTheNextPreRoll)
{
    start();
    const QString id = press();
    speak(2);
    Access::releaseTurn(*engine);
    scheduler.runPending(); // the end cue plays now
    // The cue is heard until endCueAudibleSeconds after it starts; pre-roll of a later press must
    // not reach back into that span.
    const double cueHeardUntil = scheduler.now() + DictationEngine::endCueAudibleSeconds;
    pipeline().failTurn(QStringLiteral("network_-1001"));
    scheduler.runPending();
    ASSERT_FALSE(id.isEmpty());
    scheduler.advance(5.0); // back to idle
    // Puts the next press 0.05 s before the cue ends, so a 0.1 s lead would start 0.15 s before
    // the end; the capture is clamped to start at the cue's end.
    scheduler.fakeClock().setUptime(cueHeardUntil - 0.05);
    press();
    EXPECT_DOUBLE_EQ(microphone->captures().last().since, cueHeardUntil);
}

TEST_F(DictationTurnTest, PreRollHandOverUnderLiveAudioLosesAndDoublesNoChunk)
{
    start();
    // Chunks numbered in their first two bytes, fed from another thread as the
    // microphone's converter does, while the press hands the recent ones over.
    std::atomic<bool> feeding = true;
    std::atomic<int> fed = 0;
    const double chunkEnd = scheduler.now() + 100.0; // every chunk ends after the pre-roll start
    std::thread converter([&] {
        // The first four bytes hold the chunk's number as a little-endian quint32.
        for (quint32 number = 0; feeding; ++number) {
            QByteArray chunk(960, '\0');
            qToLittleEndian<quint32>(number, chunk.data());
            // All chunks share one end time far ahead, so none is older than the pre-roll start
            // and only the byte limit trims the hand-over.
            microphone->deliver(chunkEnd, chunk);
            fed = number + 1;
            std::this_thread::yield();
        }
    });
    // Waits for 200 chunks, more than the 50 the pre-roll can hold, so the hand-over must drop the
    // oldest.
    while (fed < 200)
        std::this_thread::yield();
    const int fedBeforePress = fed;
    const QString id = press();
    const int fedAfterPress = fed; // the sink is attached by now
    // At least 100 more chunks reach the live sink before the release.
    while (fed < fedAfterPress + 100)
        std::this_thread::yield();
    Access::releaseTurn(*engine); // detaches the sink under the chunk lock
    feeding = false;
    converter.join();
    scheduler.runPending();

    const QList<QByteArray>& audio = pipeline().audio();
    // The 100 live chunks at least must have arrived.
    ASSERT_GE(audio.size(), 100);
    // At most the pre-roll limit (50 chunks of 960 bytes) came from before the press.
    EXPECT_GE(qint64(qFromLittleEndian<quint32>(audio[0].constData())), fedBeforePress - 48'000 / 960);
    // Each number exactly one above the last proves that no chunk was lost or doubled where the
    // pre-roll meets live audio.
    for (qsizetype index = 1; index < audio.size(); ++index) {
        const quint32 previous = qFromLittleEndian<quint32>(audio[index - 1].constData());
        const quint32 current = qFromLittleEndian<quint32>(audio[index].constData());
        ASSERT_EQ(current, previous + 1) << "at chunk " << index;
    }
    // The store saw exactly what the pipeline saw.
    EXPECT_EQ(savedAudio(id), audio.toList().join(QByteArray()));
}

TEST_F(DictationTurnTest, TheWarningComesAt570SecondsAndTheCapReleasesTheTurnAt600)
{
    start();
    auto log = TestLogSink::install();
    const QString id = press();
    notices.clear();
    // 569.9 s is just short of the warning; the next 0.1 s reaches 570 s, the 600 s cap minus the
    // 30 s lead.
    scheduler.advance(569.9);
    EXPECT_TRUE(notices.isEmpty());
    scheduler.advance(0.1);
    ASSERT_EQ(notices.size(), 1);
    // The notice carries the seconds left, 30.
    EXPECT_EQ(notices[0], DictationNotice::finishingSoon(30));
    EXPECT_EQ(engine->state(), EngineState::listening(DictationMode::bilingual));
    speak(1);
    // The cap counts from the press, not from the last audio: a chunk at 570 s still leaves the
    // release at 600 s.
    scheduler.advance(29.9);
    EXPECT_EQ(engine->state(), EngineState::listening(DictationMode::bilingual));
    scheduler.advance(0.1);
    EXPECT_TRUE(log->contains(QStringLiteral("dictation_cap_reached seconds=600"), QStringLiteral("engine")));
    // Released exactly as by the trigger: the turn now waits for its result.
    EXPECT_EQ(engine->state(), EngineState::processing(DictationMode::bilingual));
    EXPECT_EQ(pipeline().releases().size(), 1);
    EXPECT_FALSE(recovery->isWriterOpen(id));
}

TEST_F(DictationTurnTest, AReleaseBeforeTheWarningGetsNoWarningAndNoSecondRelease)
{
    start();
    press();
    speak(1);
    release();
    notices.clear();
    // The release near 0 s stops the timers: 700 s later there is no warning and no second release
    // from the cap.
    scheduler.advance(700);
    EXPECT_FALSE(notices.contains(std::optional(DictationNotice::finishingSoon(30))));
    EXPECT_EQ(pipeline().releases().size(), 1);
}

TEST_F(DictationTurnTest, AShortCapWarnsAfterATenthOfASecondWithTheCapsSeconds)
{
    EngineConfiguration config = configuration();
    config.maximumRecordingSeconds = 20;
    config.recordingWarningLeadSeconds = 30;
    start(config);
    press();
    notices.clear();
    // With a 20 s cap and a 30 s lead, cap minus lead is negative, so the warning comes after the
    // first 0.1 s and names the whole cap, 20 s, not the lead.
    scheduler.advance(0.1);
    EXPECT_EQ(notices, (QList<std::optional<DictationNotice>> { DictationNotice::finishingSoon(20) }));
}

TEST_F(DictationTurnTest, CancellingKeepsAudioFromOneAndAHalfSecondsUnlessEscapedWhileRecording)
{
    struct Case {
        const char* name;
        qsizetype bytes;
        bool dismissed;
        bool released; // the turn was already processing
        bool kept;
    };
    // 72,000 bytes is 1.5 s at 48,000 bytes a second and 71,999 is one byte short. The escape
    // while recording has 48,000 × 120 = 5,760,000 bytes, two minutes, and is still dropped, while
    // an escape while processing keeps audio past the threshold.
    const Case cases[] = {
        { "chord with 71,999 bytes", 71'999, false, false, false },
        { "chord with 72,000 bytes", 72'000, false, false, true },
        { "escape while recording minutes", 48'000 * 120, true, false, false },
        { "escape while processing keeps the audio", 72'000, true, true, true },
        { "escape while processing a too-short turn", 71'999, true, true, false },
    };
    start();
    auto log = TestLogSink::install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler.advance(6); // any failure display is over
        const QString id = press();
        // One chunk of exactly c.bytes, so the threshold is tested to the byte.
        microphone->deliver(scheduler.now(), chunkOf('x', c.bytes));
        scheduler.runPending();
        if (c.released)
            release();
        notices.clear();
        diagnostics.clear();
        // The pipeline is reset once by each cancel, whether the audio is kept or not.
        const int resets = pipeline().resetCount();
        Access::cancelTurn(*engine, c.dismissed, c.dismissed ? QStringLiteral("escape") : QStringLiteral("key_chord"));
        scheduler.runPending();

        EXPECT_FALSE(active().has_value());
        EXPECT_EQ(recovery->hasEntry(id), c.kept);
        EXPECT_EQ(pipeline().resetCount(), resets + 1);
        if (c.kept) {
            // A kept cancel shows as the failure "interrupted_saved", offers recovery, and saves
            // "cancelled_" plus the reason as its error code.
            EXPECT_EQ(engine->state(), EngineState::failed(EngineError::server(QStringLiteral("interrupted_saved"))));
            EXPECT_TRUE(notices.contains(std::optional(DictationNotice::recoveryAvailable())));
            EXPECT_TRUE(diagnostics.contains(QStringLiteral("dictation_fail")));
            const auto records = engine->pendingRecoveries();
            ASSERT_FALSE(records.isEmpty());
            EXPECT_EQ(records[0].errorCode,
                      c.dismissed ? QStringLiteral("cancelled_escape") : QStringLiteral("cancelled_key_chord"));
        } else {
            // Dropped audio returns the engine straight to idle, with no recovery notice.
            EXPECT_EQ(engine->state(), EngineState::idle());
            EXPECT_FALSE(notices.contains(std::optional(DictationNotice::recoveryAvailable())));
        }
    }
    // The log line totals the bytes of the two-minute escape case.
    EXPECT_TRUE(log->contains(QStringLiteral("dictation_cancelled reason=escape dismissed=true audio_bytes=5760000"),
                              QStringLiteral("engine")));
}

TEST_F(DictationTurnTest, ACancelRightAfterTheReleaseWinsOverTheQueuedSecondHalf)
{
    start();
    const QString id = press();
    speak(3);
    states.clear();
    // Both releases and the cancel come before the first release's queued second half runs; the
    // cancel wins, so there is no stop, no cue, no pipeline release and no saved audio, and idle
    // is the only state shown.
    Access::releaseTurn(*engine);
    Access::releaseTurn(*engine); // a second release is ignored
    Access::cancelTurn(*engine, true, QStringLiteral("escape"));
    scheduler.runPending();
    EXPECT_EQ(states, QStringList { QStringLiteral("idle") });
    EXPECT_EQ(sounds->plays(QStringLiteral("pop")), 0);
    EXPECT_TRUE(pipeline().releases().isEmpty());
    EXPECT_FALSE(diagnostics.contains(QStringLiteral("dictation_stop")));
    EXPECT_FALSE(recovery->hasEntry(id));

    // Two releases of a live turn report one stop.
    press();
    speak(1);
    Access::releaseTurn(*engine);
    Access::releaseTurn(*engine);
    scheduler.runPending();
    // The ignored second release does not add a second stop report.
    EXPECT_EQ(diagnostics.count(QStringLiteral("dictation_stop")), 1);
}

TEST_F(DictationTurnTest, AMicrophoneFailureIsAPermissionProblemOnlyWhenAccessIsMissing)
{
    struct Case {
        const char* name;
        qsizetype bytes;
        bool granted;
        EngineError shown;
    };
    // 48,000 bytes (1 s) is under the 72,000-byte threshold and 96,000 (2 s) is over it. Only the
    // short cases show the microphone error, and it becomes a denial when access is missing at
    // failure time.
    const Case cases[] = {
        { "short, access granted", 48'000, true, EngineError::server(QStringLiteral("mic_no_microphone_input")) },
        { "short, access missing", 48'000, false, EngineError::microphoneDenied() },
        { "long enough to keep", 96'000, true, EngineError::server(QStringLiteral("interrupted_saved")) },
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler.advance(6);
        // Access is granted for the press and changed only before the failure, so the check made
        // at failure time decides the error.
        permissions->setMicrophoneAuthorized(true);
        const QString id = press();
        microphone->deliver(scheduler.now(), chunkOf('m', c.bytes));
        scheduler.runPending();
        permissions->setMicrophoneAuthorized(c.granted);
        // Shown as a server error, the code gains the "mic_" prefix: "no_microphone_input" becomes
        // "mic_no_microphone_input".
        microphone->fail(QStringLiteral("no_microphone_input"));
        scheduler.runPending();
        EXPECT_FALSE(active().has_value());
        EXPECT_EQ(engine->state(), EngineState::failed(c.shown));
        // Audio is saved only when it reaches 72,000 bytes.
        EXPECT_EQ(recovery->hasEntry(id), c.bytes >= 72'000);
    }
    // Without a turn a failure does nothing.
    scheduler.advance(6);
    microphone->fail(QStringLiteral("no_microphone_input"));
    scheduler.runPending();
    EXPECT_EQ(engine->state(), EngineState::idle());
}

TEST_F(DictationTurnTest, APressIsRefusedWithoutPermissionsOrAStore)
{
    start();
    // The checks are met one at a time: accessibility, then microphone access, then the store;
    // each refusal leaves no turn and shows its own failure.
    permissions->setAccessibilityTrusted(false);
    EXPECT_TRUE(press().isEmpty());
    EXPECT_EQ(engine->state(), EngineState::failed(EngineError::accessibilityMissing()));
    scheduler.advance(6);
    permissions->setAccessibilityTrusted(true);
    permissions->setMicrophoneAuthorized(false);
    EXPECT_TRUE(press().isEmpty());
    EXPECT_EQ(engine->state(), EngineState::failed(EngineError::microphoneDenied()));
    scheduler.advance(6);
    permissions->setMicrophoneAuthorized(true);
    recovery->setFailBegin(true);
    EXPECT_TRUE(press().isEmpty());
    EXPECT_EQ(engine->state(), EngineState::failed(EngineError::server(QStringLiteral("local_storage_unavailable"))));
    // The capture started for the press is ended again when the store cannot begin.
    EXPECT_EQ(microphone->endCaptureCalls().last(), 0.0);
    // A fixture target skips the permission checks.
    scheduler.advance(6);
    recovery->setFailBegin(false);
    permissions->setAccessibilityTrusted(false);
    // With a fixture target the field is not captured and permissions are not checked, yet the
    // pipeline still begins the turn.
    engine->setFixtureTarget(EnginePaster::Target { kEditor, std::nullopt });
    EXPECT_FALSE(press().isEmpty());
    EXPECT_EQ(paster->captureCount(), 0);
    EXPECT_EQ(pipeline().beginTurnCalls().size(), 1);
}

TEST_F(DictationTurnTest, AChunkThatCannotBeSavedReleasesTheTurnAndSaysSo)
{
    start();
    const QString id = press();
    speak(2);
    // From here on every append to the store fails.
    recovery->setFailAppends(true);
    notices.clear();
    speak(1);
    EXPECT_EQ(pipeline().audio().size(), 2); // the unsaved chunk went nowhere
    // The failed save releases the turn at once, so it is processing, and the store still holds
    // only the two earlier chunks, 9600 bytes.
    EXPECT_EQ(engine->state(), EngineState::processing(DictationMode::bilingual));
    EXPECT_TRUE(notices.contains(std::optional(DictationNotice::saveFailed())));
    EXPECT_EQ(savedAudio(id).size(), 2 * 4800);
}

TEST_F(DictationTurnTest, ThePipelinesFailuresMapToRetriesNoticesAndStates)
{
    // retryTurn marks a turn started by recovery, attempts seeds earlier recovery attempts,
    // retryAfter is the expected automatic retry delay, kept says whether audio stays, and
    // refreshed whether a freshness check is made.
    struct Case {
        const char* code;
        bool retryTurn;
        int attempts;
        std::optional<double> retryAfter;
        EngineState state;
        std::optional<DictationNotice> lastNotice;
        bool kept;
        bool refreshed;
    };
    const EngineState audioSaved = EngineState::failed(EngineError::server(QStringLiteral("audio_saved")));
    // By the rows: network_-1001 retries in 2 s after 0 attempts but not after 3, and
    // stt_final_timeout after 2. Sign-in and quota failures neither retry nor check freshness.
    // recording_too_short drops the audio and shows tooShort. A lost connection on a recovery turn
    // retries in 20 s after 1 attempt and gives up with a recovery notice after 3.
    const Case cases[] = {
        { "network_-1001", false, 0, 2.0, audioSaved, DictationNotice::recoveryAvailable(), true, true },
        { "stt_final_timeout", false, 2, 2.0, audioSaved, DictationNotice::recoveryAvailable(), true, true },
        { "network_-1001", false, 3, std::nullopt, audioSaved, DictationNotice::recoveryAvailable(), true, true },
        { "not_signed_in", false, 0, std::nullopt, audioSaved, DictationNotice::recoveryAvailable(), true, false },
        { "quota_exceeded", false, 0, std::nullopt, audioSaved, DictationNotice::recoveryAvailable(), true, false },
        { "no_speech", false, 0, std::nullopt, audioSaved, DictationNotice::recoveryAvailable(), true, true },
        { "recording_too_short", false, 0, std::nullopt, EngineState::failed(EngineError::tooShort()), std::nullopt,
          false, true },
        { "connection_lost", true, 1, 20.0, EngineState::idle(), std::nullopt, true, false },
        { "connection_lost", true, 3, std::nullopt, EngineState::idle(), DictationNotice::recoveryAvailable(), true,
          false },
    };
    start();
    QList<std::pair<QString, double>> retries;
    // Records the retry requests instead of running them.
    Access::setRetryScheduler(*engine, [&](const QString& id, double seconds) { retries.append({ id, seconds }); });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.retryTurn ? " retry turn" : " user turn"));
        scheduler.advance(6);
        retries.clear();
        const QString id = press();
        speak(3);
        if (c.retryTurn) {
            // Copies the active turn and puts it back with a recovery origin, as a retry turn
            // would carry.
            auto turn = *active();
            turn.origin = TurnOrigin::recovery();
            Access::setActive(*engine, turn);
        }
        Access::setRecoveryAttempts(*engine, id, c.attempts);
        release();
        notices.clear();
        // Freshness checks are counted before the failure, so only new ones count.
        const int refreshes = int(pipeline().freshnessChecks().size());
        pipeline().failTurn(QString::fromUtf8(c.code));
        scheduler.runPending();

        EXPECT_FALSE(active().has_value());
        EXPECT_EQ(engine->state(), c.state);
        if (c.retryAfter)
            EXPECT_EQ(retries, (QList<std::pair<QString, double>> { { id, *c.retryAfter } }));
        else
            EXPECT_TRUE(retries.isEmpty());
        // A recovery target is kept exactly when a retry is scheduled.
        EXPECT_EQ(Access::hasRecoveryTarget(*engine, id), c.retryAfter.has_value());
        // Only the last notice is compared; no notice at all counts as nullopt.
        EXPECT_EQ(notices.isEmpty() ? std::nullopt : notices.last(), c.lastNotice);
        EXPECT_EQ(recovery->hasEntry(id), c.kept);
        EXPECT_EQ(int(pipeline().freshnessChecks().size()) > refreshes, c.refreshed);
    }
}

TEST_F(DictationTurnTest, LocalDictationRetriesNothingAutomatically)
{
    // Flipping only the third flag turns the 2.0 s delay for the same code into none.
    EXPECT_EQ(DictationEngine::automaticRetryDelay(QStringLiteral("network_-1"), false, true, 0), std::nullopt);
    EXPECT_EQ(DictationEngine::automaticRetryDelay(QStringLiteral("network_-1"), false, false, 0), 2.0);
    // Cancellations and engine stops are never retryable; an HTTP 500 is.
    EXPECT_FALSE(DictationEngine::isRetryableFailure(QStringLiteral("cancelled_escape")));
    EXPECT_FALSE(DictationEngine::isRetryableFailure(QStringLiteral("engine_stopped")));
    EXPECT_TRUE(DictationEngine::isRetryableFailure(QStringLiteral("http_500")));
}

TEST_F(DictationTurnTest, EventsForATurnThatIsGoneAreDroppedExceptTheirDiagnostics)
{
    start();
    auto log = TestLogSink::install();
    const QString id = press();
    speak(2);
    Access::cancelTurn(*engine, true, QStringLiteral("escape"));
    scheduler.runPending();
    diagnostics.clear();
    states.clear();
    // These late events name the cancelled turn's id. The result and error change no state and
    // cause no paste or report, but the error still reports dictation_fail and the retrying event
    // is still logged.
    pipeline().emitEvent(EnginePipeline::Event::result(id, QStringLiteral("late"), {}));
    pipeline().emitEvent(EnginePipeline::Event::error(id, QStringLiteral("network_-1")));
    pipeline().emitEvent(EnginePipeline::Event::retrying(id, QStringLiteral("socket_closed")));
    scheduler.runPending();
    EXPECT_EQ(diagnostics, QStringList { QStringLiteral("dictation_fail") });
    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(paster->inserts().isEmpty());
    EXPECT_TRUE(deliveries.isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("dictation_session_retry code=socket_closed"), QStringLiteral("engine")));
}

TEST_F(DictationTurnTest, CheckpointsAndDegradedConnectionsUpdateTheSavedTurn)
{
    start();
    const QString id = press();
    speak(2);
    // On the live turn the checkpoint's text and the degrade's code are written into the saved
    // record, and the degrade shows the recording-locally notice.
    pipeline().emitEvent(EnginePipeline::Event::started(id));
    pipeline().emitEvent(EnginePipeline::Event::checkpoint(id, QStringLiteral("so far")));
    notices.clear();
    pipeline().emitEvent(EnginePipeline::Event::degraded(id, QStringLiteral("connection_lost")));
    EXPECT_TRUE(active()->started);
    EXPECT_EQ(notices, (QList<std::optional<DictationNotice>> { DictationNotice::recordingLocally() }));
    const auto records = engine->pendingRecoveries();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].rawText, QStringLiteral("so far"));
    EXPECT_EQ(records[0].errorCode, QStringLiteral("connection_lost"));
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("dictation_start")));
}

TEST_F(DictationTurnTest, AResultThatIsOnlyTheWakePhraseOrTheSendPhrasePastesNothing)
{
    EngineConfiguration config = configuration();
    config.sendByVoiceEnabled = true;
    config.sendByVoicePhrases = EndPhrase::defaultSendPhrases();
    start(config);
    auto log = TestLogSink::install();

    // A result made only of a default send phrase is empty once the phrase is stripped: nothing is
    // pasted, the audio is removed, and the state is idle.
    const QString sendOnly = dictate(QStringLiteral("엔터"));
    EXPECT_TRUE(paster->inserts().isEmpty());
    EXPECT_FALSE(recovery->hasEntry(sendOnly));
    EXPECT_EQ(engine->state(), EngineState::idle());
    EXPECT_TRUE(log->contains(QStringLiteral("send_by_voice_empty_after_strip"), QStringLiteral("engine")));

    log->clear();
    // A result equal to the wake phrase also pastes nothing and drops the audio, but logs only the
    // normal result line and no send-phrase line.
    const QString wakeOnly = press(CursorWakePhrase::make(QStringLiteral("hey doc"), std::nullopt));
    speak(3);
    release();
    pipeline().finishTurn(QStringLiteral("hey doc"));
    scheduler.runPending();
    EXPECT_TRUE(paster->inserts().isEmpty());
    EXPECT_FALSE(recovery->hasEntry(wakeOnly));
    EXPECT_FALSE(log->contains(QStringLiteral("send_by_voice_empty_after_strip"), QStringLiteral("engine")));
    EXPECT_TRUE(log->contains(QStringLiteral("result mode="), QStringLiteral("engine")));
}

TEST_F(DictationTurnTest, SubmitResolutionFollowsTheSendPhraseAndTheAutoEnterModes)
{
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> app;
        bool sendByVoice;
        bool allApps;
        bool handsFree;
        bool fromRecovery;
        std::optional<QString> endWord;
        std::set<DictationMode> autoEnterModes;
        // Holds the text after stripping, whether to submit, whether a send phrase matched, and
        // whether the all-apps rule applied.
        DictationEngineTestAccess::Submit expected;
    };
    const QString slack = QStringLiteral("slack");
    const QString editor = QStringLiteral("org.example.Notes"); // neither a chat nor an excluded application
    const QString thunderbird = QStringLiteral("thunderbird");
    const QString hi = QStringLiteral("hi");
    // The rows show the rules: hands-free or a retry never submits; a send phrase is stripped and
    // submits only in a chat app or with all apps, and never in an excluded app; an end word
    // submits even with send by voice off; an auto-enter mode submits without a phrase only in a
    // chat app.
    const Case cases[] = {
        { "send phrase in a chat app", QStringLiteral("hi send it"), slack, true, false, false, false, {}, {},
          { hi, true, true, false } },
        { "phrase only", QStringLiteral("send it"), slack, true, false, false, false, {}, {},
          { QString(), false, true, false } },
        { "phrase in a non-chat app", QStringLiteral("hi send it"), editor, true, false, false, false, {}, {},
          { QStringLiteral("hi send it"), false, false, false } },
        { "phrase with all apps", QStringLiteral("hi send it"), editor, true, true, false, false, {}, {},
          { hi, true, true, true } },
        { "excluded app with all apps", QStringLiteral("hi send it"), thunderbird, true, true, false, false, {}, {},
          { QStringLiteral("hi send it"), false, false, false } },
        { "end word without send by voice", QStringLiteral("hi over"), slack, false, false, false, false,
          QStringLiteral("over"), {}, { hi, true, true, false } },
        { "hands-free never submits", QStringLiteral("hi send it"), slack, true, false, true, false, {}, {},
          { QStringLiteral("hi send it"), false, false, false } },
        { "a retry never submits", QStringLiteral("hi send it"), slack, true, false, false, true, {}, {},
          { QStringLiteral("hi send it"), false, false, false } },
        { "auto-enter mode in a chat app", hi, slack, false, false, false, false, {}, { DictationMode::bilingual },
          { hi, true, false, false } },
        { "auto-enter mode elsewhere", hi, editor, false, false, false, false, {}, { DictationMode::bilingual },
          { hi, false, false, false } },
        { "another mode", hi, slack, false, false, false, false, {}, { DictationMode::english },
          { hi, false, false, false } },
    };
    // Before the first start there is no configuration, so even Slack gets no submit.
    EXPECT_EQ(Access::resolveSubmit(*engine, hi, DictationMode::bilingual, slack, false, false, std::nullopt),
              (DictationEngineTestAccess::Submit { hi, false, false, false }))
        << "no configuration before the first start";
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets send by voice with the single phrase "send it" and its own auto-enter
        // modes, with an empty second set.
        engine->setSendByVoice(c.sendByVoice, { QStringLiteral("send it") }, c.allApps);
        engine->setAutoEnter(c.autoEnterModes, {});
        EXPECT_EQ(Access::resolveSubmit(*engine, c.text, DictationMode::bilingual, c.app, c.handsFree,
                                        c.fromRecovery, c.endWord),
                  c.expected);
    }
}

TEST_F(DictationTurnTest, AutoEnterTakesTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        bool submit;
        EnginePaster::Check check;
        bool turnActive;
        std::optional<qint64> pid;
        std::optional<qint64> frontmost;
        std::optional<QString> app;
        bool allApps;
        bool sent;
        QString logged; // empty: nothing logged
    };
    const auto confirmed = EnginePaster::Check::confirmed;
    const QString slack = QStringLiteral("slack");
    // Rows follow the rule order and each stops at the first that applies. No submit logs nothing;
    // a failed check, an active turn, a frontmost pid that differs or is missing, and a disallowed
    // app each log a skip reason. Otherwise Return is sent, even for an unconfirmed check with
    // both pids absent, since nullopt equals nullopt.
    const Case cases[] = {
        { "no submit", false, confirmed, false, 1, 1, slack, false, false, {} },
        { "failed check", true, EnginePaster::Check::failed, false, 1, 1, slack, false, false,
          QStringLiteral("auto_enter_skipped reason=paste_failed") },
        { "a new turn", true, confirmed, true, 1, 1, slack, false, false,
          QStringLiteral("auto_enter_skipped reason=recording_active") },
        { "focus moved", true, confirmed, false, 1, 2, slack, false, false,
          QStringLiteral("auto_enter_skipped reason=focus_changed") },
        { "no frontmost", true, confirmed, false, 1, std::nullopt, slack, false, false,
          QStringLiteral("auto_enter_skipped reason=focus_changed") },
        { "not allowed", true, confirmed, false, 1, 1, QStringLiteral("org.gnome.TextEditor"), false, false,
          QStringLiteral("auto_enter_skipped reason=app_not_allowed") },
        { "allowed", true, confirmed, false, 1, 1, slack, false, true,
          QStringLiteral("auto_enter_sent mode=bilingual app=slack check=confirmed") },
        { "unconfirmed still allowed", true, EnginePaster::Check::unconfirmed, false, std::nullopt, std::nullopt,
          slack, false, true, QStringLiteral("auto_enter_sent mode=bilingual app=slack check=unconfirmed") },
        { "all apps", true, confirmed, false, 1, 1, QStringLiteral("org.example.Notes"), true, true,
          QStringLiteral("auto_enter_sent mode=bilingual app=org.example.Notes check=confirmed") },
        { "excluded even with all apps", true, confirmed, false, 1, 1, QStringLiteral("org.gnome.TextEditor"), true,
          false, QStringLiteral("auto_enter_skipped reason=app_not_allowed") },
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log sink for each row, so every row's paste lines stand alone.
        auto log = TestLogSink::install();
        // Only the "a new turn" row presses, so a recording is active.
        if (c.turnActive)
            press();
        frontmostPID = c.frontmost;
        returnsPosted = 0;
        EXPECT_EQ(Access::autoEnterAfterPaste(*engine, DictationMode::bilingual, c.app, c.pid, c.check, c.submit,
                                              c.allApps),
                  c.sent);
        EXPECT_EQ(returnsPosted, c.sent ? 1 : 0);
        const QString paste = QStringLiteral("paste");
        if (c.logged.isEmpty())
            EXPECT_TRUE(log->lines(paste).isEmpty());
        else
            EXPECT_EQ(log->lines(paste), QStringList { c.logged });
        if (c.turnActive) {
            // Cancels that row's turn so the next row starts with none.
            Access::cancelTurn(*engine, true, QStringLiteral("escape"));
            scheduler.runPending();
        }
    }
}

TEST_F(DictationTurnTest, ReturnFollowsAPasteOnlyAfterACheckThatDidNotFail)
{
    start();
    engine->setAutoEnter({ DictationMode::bilingual }, {});
    dictate(QStringLiteral("hello"));
    EXPECT_EQ(returnsPosted, 0); // not before the check
    // A failed check on paste 0 holds the text, reports failed and sends no Return.
    paster->settle(0, EnginePaster::Check::failed);
    EXPECT_EQ(returnsPosted, 0);
    EXPECT_EQ(engine->state(), EngineState::held(QStringLiteral("hello")));
    EXPECT_EQ(deliveries.last().outcome, DeliveryOutcome::failed);

    dictate(QStringLiteral("again"));
    // The second paste is check 1; confirmed, it sends Return exactly once.
    paster->settle(1, EnginePaster::Check::confirmed);
    EXPECT_EQ(returnsPosted, 1);
}

TEST_F(DictationTurnTest, AKeptTextCleansUpAtTheFirstReportButIncompleteAudioStaysSaved)
{
    start();
    // The application keeps every delivered text from here.
    keepDelivered = true;
    const QString complete = dictate(QStringLiteral("whole"));
    EXPECT_EQ(deliveries.size(), 1);
    EXPECT_FALSE(recovery->hasEntry(complete)); // removed before the paste is even checked

    notices.clear();
    // With audioComplete false the audio stays even though the text was kept and the recovery
    // notice shows; confirming the paste does not remove it, and the record carries the final
    // text.
    const QString partial = dictate(QStringLiteral("part of it"), 5, false);
    EXPECT_TRUE(recovery->hasAudio(partial));
    EXPECT_TRUE(notices.contains(std::optional(DictationNotice::recoveryAvailable())));
    paster->settle(1, EnginePaster::Check::confirmed);
    EXPECT_TRUE(recovery->hasAudio(partial));
    const auto records = engine->pendingRecoveries();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records[0].id, partial);
    EXPECT_EQ(records[0].finalText, QStringLiteral("part of it"));

    // Not kept and not pasted: the audio stays for the recovery list.
    keepDelivered = false;
    const QString refused = QStringLiteral("refused");
    // A refused insert holds the text on the clipboard and keeps the audio.
    paster->setInsertResult(EnginePaster::InsertResult::refused(QStringLiteral("field_changed")));
    const QString held = dictate(refused);
    EXPECT_TRUE(recovery->hasEntry(held));
    EXPECT_EQ(engine->state(), EngineState::held(refused));
    EXPECT_EQ(pasteboard->text(), refused);
}

TEST_F(DictationTurnTest, APasswordFieldHoldsTheTextBrieflyAndMarksTheRecord)
{
    start();
    // A password field takes no paste: the text is held on the clipboard only for
    // secureHoldClipboardSeconds, and the second report is failed with secureField set.
    paster->setInsertResult(EnginePaster::InsertResult::secureField());
    const QString secret = QStringLiteral("hunter two");
    dictate(secret);
    EXPECT_EQ(engine->state(), EngineState::held(secret));
    EXPECT_EQ(pasteboard->text(), secret);
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_EQ(deliveries[1].outcome, DeliveryOutcome::failed);
    EXPECT_TRUE(deliveries[1].secureField);
    scheduler.advance(DictationEngine::secureHoldClipboardSeconds);
    EXPECT_EQ(pasteboard->text(), std::nullopt);

    // A copy by the user meanwhile is left alone.
    dictate(secret);
    // Clearing leaves alone a copy the user made in the meantime.
    pasteboard->copyTextByUser(QStringLiteral("mine"));
    scheduler.advance(DictationEngine::secureHoldClipboardSeconds);
    EXPECT_EQ(pasteboard->text(), QStringLiteral("mine"));

    // Other held texts stay on the clipboard.
    paster->setInsertResult(EnginePaster::InsertResult::refused(QStringLiteral("not_text_field")));
    dictate(QStringLiteral("plain"));
    scheduler.advance(DictationEngine::secureHoldClipboardSeconds);
    EXPECT_EQ(pasteboard->text(), QStringLiteral("plain"));
    EXPECT_FALSE(deliveries.last().secureField);
}

TEST_F(DictationTurnTest, OwnWindowInsertionReportsPastedOrHolds)
{
    start();
    paster->setInsertResult(EnginePaster::InsertResult::ownWindow());
    // The own-window callback decides: true reports pasted, and keepTranscriptOnClipboard leaves
    // the text on the clipboard as well.
    engine->setInsertIntoOwnWindow([](const QString&) { return true; });
    engine->setKeepTranscriptOnClipboard(true);
    dictate(QStringLiteral("mine"));
    EXPECT_EQ(engine->state(), EngineState::pasted(QStringLiteral("mine")));
    EXPECT_EQ(deliveries.last().outcome, DeliveryOutcome::pasted);
    EXPECT_EQ(pasteboard->text(), QStringLiteral("mine"));

    // False instead holds the text and reports failed.
    engine->setInsertIntoOwnWindow([](const QString&) { return false; });
    scheduler.advance(1);
    dictate(QStringLiteral("not taken"));
    EXPECT_EQ(engine->state(), EngineState::held(QStringLiteral("not taken")));
    EXPECT_EQ(deliveries.last().outcome, DeliveryOutcome::failed);
}

TEST_F(DictationTurnTest, RePastingUsesTheFocusNowAndReportsNothing)
{
    start();
    // Before any result a re-paste inserts nothing.
    engine->pasteLastResult();
    scheduler.runPending();
    EXPECT_TRUE(paster->inserts().isEmpty()); // nothing to paste yet

    dictate(QStringLiteral("once more"));
    paster->settle(0, EnginePaster::Check::confirmed);
    scheduler.advance(1);
    const qsizetype reports = deliveries.size();
    // The capture now answers the editor with no element; the re-paste inserts there, into the
    // focus at that moment.
    paster->setTarget(EnginePaster::Target { kEditor, std::nullopt });
    engine->pasteLastResult();
    scheduler.runPending();
    ASSERT_EQ(paster->inserts().size(), 2);
    EXPECT_EQ(paster->inserts()[1].text, QStringLiteral("once more"));
    EXPECT_EQ(paster->inserts()[1].target.app, kEditor);
    EXPECT_EQ(engine->state(), EngineState::pasted(QStringLiteral("once more")));
    // A failed check on a re-paste turns the state to held but sends no report and no Return.
    paster->settle(1, EnginePaster::Check::failed);
    EXPECT_EQ(deliveries.size(), reports);
    EXPECT_EQ(engine->state(), EngineState::held(QStringLiteral("once more")));
    EXPECT_EQ(returnsPosted, 0);

    // Not during a turn.
    press();
    engine->pasteLastResult();
    scheduler.runPending();
    // The count stays at 2 while a turn is active.
    EXPECT_EQ(paster->inserts().size(), 2);
}

TEST_F(DictationTurnTest, AWarmUpReportsLevelsAndItsReleaseNeverCutsATurn)
{
    QList<float> levels;
    // Before start a warm-up works on its own: it keeps the microphone warm and reports a level
    // for each chunk.
    engine->warmMicrophone([&](float level) { levels.append(level); });
    EXPECT_EQ(microphone->keepWarmCalls(), QList<double> { 30.0 });
    microphone->deliver(scheduler.now(), QByteArray("\xff\x3f", 2));
    scheduler.advance(0.05);
    // One two-byte chunk gives exactly one level above 0.4 within 0.05 s.
    ASSERT_EQ(levels.size(), 1);
    EXPECT_GT(levels[0], 0.4f);
    EXPECT_EQ(microphone->keepWarmCalls().last(), 2.0);
    engine->releaseMicrophone();
    // Releasing ends the capture, and no further levels arrive.
    EXPECT_EQ(microphone->endCaptureCalls().last(), 1.0);
    scheduler.advance(1);
    EXPECT_EQ(levels.size(), 1);

    start();
    press();
    const int endCaptures = int(microphone->endCaptureCalls().size());
    // During a turn, warming and releasing leave the turn's sink attached and end no capture.
    engine->warmMicrophone([](float) {});
    engine->releaseMicrophone();
    EXPECT_TRUE(microphone->hasSink());
    EXPECT_EQ(int(microphone->endCaptureCalls().size()), endCaptures);

    engine->stop();
    const int warmCalls = int(microphone->keepWarmCalls().size());
    // After stop a warm-up asks nothing of the microphone.
    engine->warmMicrophone([](float) {});
    EXPECT_EQ(int(microphone->keepWarmCalls().size()), warmCalls);
}

TEST_F(DictationTurnTest, PendingRecoveriesLeaveOutSyntheticTurns)
{
    DictationRecoveryRecord saved;
    saved.id = QStringLiteral("A");
    saved.startedAt = scheduler.fakeClock().now();
    DictationRecoveryRecord synthetic = saved;
    synthetic.id = QStringLiteral("diagnostic:B");
    recovery->insertSaved(saved, QByteArray(10, 'a'));
    recovery->insertSaved(synthetic, QByteArray(10, 'a'));
    // The record with id "diagnostic:B" is left out and "A" remains.
    const auto records = engine->pendingRecoveries();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].id, QStringLiteral("A"));
}

TEST_F(DictationTurnTest, APressReadsTheFrontmostApplicationOnce)
{
    auto reader = std::make_shared<FakeAccessibilityReader>(&scheduler.clock());
    auto keyboard = std::make_shared<FakeSyntheticKeyboard>();
    // Builds the engine with the real Paster over the test's workspace, pasteboard, keyboard and
    // accessibility reader.
    buildEngine(std::make_shared<Paster>(scheduler, Paster::Services { workspace, pasteboard, keyboard, reader },
                                         /*ownProcessID*/ 1));
    reader->setFocusedElement(kSlack.processID, kField);
    start();

    // Workspace reads are counted from just before the press.
    const int before = workspace->reads();
    const QString id = press();
    ASSERT_FALSE(id.isEmpty());
    speak(3);
    // The press, the field's capture and the screen terms all worked from one answer.
    EXPECT_EQ(workspace->reads() - before, 1);
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->target.app, kSlack);
    EXPECT_EQ(active()->target.element, kField);
}

TEST_F(DictationTurnTest, TheRealPasterReadsTheFieldBackBeforeReturnIsPressed)
{
    auto reader = std::make_shared<FakeAccessibilityReader>(&scheduler.clock());
    auto keyboard = std::make_shared<FakeSyntheticKeyboard>();
    auto realPaster = std::make_shared<Paster>(scheduler,
                                               Paster::Services { workspace, pasteboard, keyboard, reader },
                                               /*ownProcessID*/ 1);
    buildEngine(realPaster);
    // buildEngine makes a new engine, so the constructor's callbacks are set again here, with
    // deliveries answered as not kept.
    engine->setOnDelivery([this](const DeliveryRecord& record) {
        deliveries.append(record);
        return false;
    });
    engine->setPostReturnKey([this] { ++returnsPosted; });
    engine->setFrontmostPIDProvider([this]() -> std::optional<qint64> { return frontmostPID; });
    reader->setFocusedElement(kSlack.processID, kField);
    // The field starts empty with the caret at 0.
    FakeAccessibilityReader::Field field;
    field.value = QString();
    field.selection = AccessibleTextRange { 0, 0 };
    reader->setField(kField, field);
    start();
    engine->setAutoEnter({ DictationMode::bilingual }, {});

    // Lists the field reads after the chord as offsets from it, rounded to hundredths.
    const auto readTimesAfterChord = [&](double chordAt) {
        QList<double> times;
        for (const auto& read : reader->reads()) {
            if (read.what == QStringLiteral("field") && read.at > chordAt)
                times.append(std::round((read.at - chordAt) * 100.0) / 100.0);
        }
        return times;
    };

    // The text never shows in the field: three reads, then no Return and the text held.
    dictate(QStringLiteral("lost words"));
    const double chordAt = scheduler.now();
    // The paste chord is the only keyboard event.
    ASSERT_EQ(keyboard->events().size(), 1);
    scheduler.advance(2.0);
    // Reads at 0.15, 0.5 and 1.2 s after the chord all see an empty field, so the check fails, no
    // Return is sent and the text is held.
    EXPECT_EQ(readTimesAfterChord(chordAt), (QList<double> { 0.15, 0.5, 1.2 }));
    EXPECT_EQ(returnsPosted, 0);
    ASSERT_FALSE(deliveries.isEmpty());
    EXPECT_EQ(deliveries.last().outcome, DeliveryOutcome::failed);
    EXPECT_EQ(engine->state(), EngineState::held(QStringLiteral("lost words")));

    // The text lands in the field: confirmed at the first read, then Return.
    scheduler.advance(1.0);
    // The keyboard writes the text into the field when the chord is sent, so the first read
    // confirms the paste.
    keyboard->setOnPaste([&](SyntheticKeyboard::PasteChord) {
        field.value = QStringLiteral("found words");
        reader->setField(kField, field);
    });
    field.value = QString();
    reader->setField(kField, field);
    dictate(QStringLiteral("found words"));
    // Return waits for the confirming read at 0.15 s and is sent once it comes.
    EXPECT_EQ(returnsPosted, 0);
    scheduler.advance(0.15);
    EXPECT_EQ(returnsPosted, 1);
    EXPECT_EQ(deliveries.last().outcome, DeliveryOutcome::pasted);
}
