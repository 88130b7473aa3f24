// The final stage of a turn: what is delivered, within which budget, and what the
// result's measurements say.
#include "DictationEngine/Pipeline/TurnPipelineHarness.h"
#include "DictationEngine/RewriteProgress.h"
#include "DictationEngine/Support/Milliseconds.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pipeline_test;
using Strings = std::vector<std::string>;

namespace {

const QString turnA = QStringLiteral("A");
const QString editor = QStringLiteral("org.gnome.TextEditor");

// Wraps the STT event factories so tests can name item ids with plain C strings.
STTEvent delta(const char* item, const QString& text) { return STTEvent::delta(QString::fromUtf8(item), text); }
STTEvent completed(const char* item, const QString& transcript)
{
    return STTEvent::completed(QString::fromUtf8(item), transcript);
}

// Null both when nothing was emitted and when the latest event is of another kind, since as<>
// yields null on a mismatch; tests compare it with nullptr to show that nothing was delivered yet.
const EnginePipeline::Event::Result* lastResult(const Harness& harness)
{
    return harness.events.empty() ? nullptr : harness.events.back().as<EnginePipeline::Event::Result>();
}

// An English turn streaming on a ready connection.
void englishTurn(Harness& harness, qsizetype bytes = 9'600)
{
    // Begins turn A in English mode, with no screen terms and the editor as the target app, then
    // streams loud audio. By the stats expected below, 36'000 bytes count as 0.75 s, so the
    // default 9'600 bytes is 0.2 s of audio.
    harness.begin(turnA, {}, editor, DictationMode::english);
    harness.append(loud(bytes));
}

// Distinct lower-case words, about `length` characters with their spaces.
QString words(int first, qsizetype length)
{
    QString text;
    // Each word is two letters taken from the index plus "x" and a space, four characters in all:
    // index 0 gives "aax", 1 gives "bax" and 27 gives "bbx". Words repeat only after 676 of them,
    // so 1500 characters (375 words) are all distinct, which lets a chunk be found again by
    // indexOf.
    for (int index = first; text.size() < length; ++index)
        text += QString(QChar(u'a' + index % 26)) + QString(QChar(u'a' + (index / 26) % 26)) + QStringLiteral("x ");
    // trimmed() drops the last space, so words(0, 1500) is 1499 characters long.
    return text.trimmed();
}

} // namespace

TEST(TurnPipelineFinish, TheTextRecognisedBeforeALostConnectionIsDelivered)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    // Answers every rewrite at once with a full stop appended, so the result shows that the
    // rewrite ran on the partial text.
    harness.rewriter->answerAtOnce = [](const ScriptedRewriter::Call& call) { return call.text + QStringLiteral("."); };
    harness.streamingTurn(turnA, { loud(48'000) });
    harness.receive(delta("a", QStringLiteral("hello there")));
    // Makes every reconnect fail with this code, so the pipeline stays degraded instead of
    // recovering.
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::fail, QStringLiteral("grant_http_503"));
    harness.receive(STTEvent::disconnected());
    ASSERT_EQ(harness.described().back(), "degraded A grant_http_503");

    // With no final transcript, the release falls back on the last partial text, which is first
    // checkpointed and then rewritten.
    harness.pipeline->release(harness.now());
    harness.scheduler.runPending();
    EXPECT_EQ(harness.describedSince(harness.events.size() - 2),
              (Strings { "checkpoint A: hello there", "result A: hello there." }));
    ASSERT_TRUE(lastResult(harness));
    // The final transcript never arrived, so the audio is not counted as complete.
    EXPECT_FALSE(lastResult(harness)->stats.audioComplete);
    EXPECT_EQ(harness.rewriter->calls.back()->text, QStringLiteral("hello there"));
}

TEST(TurnPipelineFinish, NothingRecognisedFailsTheTurnWithoutACheckpoint)
{
    struct Case {
        const char* name;
        STTEvent event;
        std::string outcome;
    };
    // An empty completed transcript ends as no_speech, and an STT error is passed on with the
    // prefix STT_.
    const Case cases[] = {
        { "no speech", completed("a", QString()), "error A no_speech" },
        { "a connection failure", STTEvent::error(QStringLiteral("invalid_audio")), "error A STT_invalid_audio" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.streamingTurn(turnA, { loud(9'600) });
        // Releases first, so the event arrives while the pipeline is waiting for the final
        // transcript.
        harness.pipeline->release(harness.now());
        harness.scheduler.runPending();
        harness.socket->emitEvent(test.event);
        // Only events after this index are checked, which leaves out the started event from the
        // setup.
        const size_t before = harness.events.size();
        harness.scheduler.runPending();
        const Strings after = harness.describedSince(before);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), test.outcome);
        EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& line) { return line.starts_with("checkpoint"); }), 0);
        // A failed turn is cleared, just as a delivered one is.
        EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt);
    }
}

TEST(TurnPipelineFinish, AChunkNotRewrittenWithinTheBudgetIsDeliveredRaw)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    const QString text = words(0, 1500);
    // At this length rewriteChunks splits the text into three chunks, and the lambda below tells
    // them apart by their exact text.
    const QStringList chunks = TurnPipeline::rewriteChunks(text);
    ASSERT_EQ(chunks.size(), 3);
    harness.rewriter->answerAtOnce = [chunks](const ScriptedRewriter::Call& call) -> std::optional<QString> {
        const qsizetype index = chunks.indexOf(call.text);
        // Returning nullopt leaves the third chunk's call unanswered, so its tiers keep running
        // until the budget ends.
        if (index == 2)
            return std::nullopt;
        return QStringLiteral("Rewritten %1.").arg(index + 1);
    };
    englishTurn(harness);
    harness.pipeline->release(harness.now());
    harness.receive(completed("a", text));

    // The release and the final transcript came at the same instant, so at 11.9 s the 12 s budget
    // is still running and nothing has been delivered; 0.2 s later it has run out.
    harness.scheduler.advance(11.9);
    EXPECT_EQ(lastResult(harness), nullptr);
    harness.scheduler.advance(0.2);
    const auto* result = lastResult(harness);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Rewritten 1. Rewritten 2. ") + chunks[2]);
    // The third chunk's primary tier fell back, then the chunk itself was given up.
    EXPECT_EQ(result->stats.fallbacks, 2);
    EXPECT_TRUE(result->stats.finalRewriteStartedBeforeSTTFinal);
    EXPECT_NEAR(result->stats.releaseToReadyMs, 12'000, 0.1) << "released and final at once, then the whole budget";
    // The last call is the third chunk's fallback, which was cancelled when the budget ran out.
    const auto& third = harness.rewriter->calls.back();
    EXPECT_TRUE(third->fallback);
    EXPECT_TRUE(third->cancelled());
}

TEST(TurnPipelineFinish, AfterTheFinalWaitTimesOutNewTasksAreSpeculativeAndNeverExtended)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    harness.rewriter->answerAtOnce = [](const ScriptedRewriter::Call& call) -> std::optional<QString> {
        if (call.text == QStringLiteral("first words"))
            return QStringLiteral("First words.");
        return std::nullopt;
    };
    // At 48'000 bytes per second this is 26 s of audio.
    englishTurn(harness, 48'000 * 26);
    harness.pipeline->release(harness.now());
    // Item a is committed and completed, so its text is rewritten as final at once.
    harness.receive(STTEvent::committed(QStringLiteral("a"), std::nullopt));
    harness.receive(completed("a", QStringLiteral("first words")));
    harness.receive(delta("b", QStringLiteral("ok"))); // too short to speculate
    ASSERT_EQ(harness.rewriter->calls.size(), 1u);

    // Waiting 15 s outlasts the wait for item b's final transcript, so the pipeline rewrites the
    // partial text "ok" on its own.
    harness.scheduler.advance(15);
    ASSERT_EQ(harness.rewriter->calls.size(), 2u);
    const auto late = harness.rewriter->calls[1];
    EXPECT_EQ(late->text, QStringLiteral("ok"));
    EXPECT_EQ(late->purpose(), QStringLiteral("speculative"));
    // Work started after the timeout is marked speculative and not needed.
    EXPECT_FALSE(late->requestContext.currentProgress()->isNeeded());
    // A fresh token would extend needed work, but this work is not needed, so it is cancelled at
    // its primary deadline all the same.
    harness.scheduler.advance(0.6);
    late->markToken();
    harness.scheduler.advance(0.11);
    EXPECT_TRUE(late->cancelled()) << "a fresh token does not extend unneeded work";
    // The third call is the fallback for "ok", and answering it completes the turn.
    ASSERT_EQ(harness.rewriter->calls.size(), 3u);
    harness.rewriter->calls[2]->answer(QStringLiteral("Okay."));
    harness.scheduler.runPending();

    const auto* result = lastResult(harness);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("First words. Okay."));
    // Item b never got a final transcript, so the audio stays incomplete, and the one fallback is
    // counted.
    EXPECT_FALSE(result->stats.audioComplete);
    EXPECT_FALSE(result->stats.finalRewriteStartedBeforeSTTFinal);
    EXPECT_EQ(result->stats.fallbacks, 1);
}

TEST(TurnPipelineFinish, ASpeculationWhoseTextDidNotLastIsCancelledBeforeTheAdoption)
{
    EnginePipeline::Tuning tuning;
    tuning.primaryDeadline = 100; // no fallbacks in the way
    Harness harness(tuning, nullptr, Harness::Rewrites::scripted);
    englishTurn(harness, 48'000 * 26);
    harness.pipeline->release(harness.now());
    // The first delta starts a speculative rewrite of "Perhaps this.", and the second makes the
    // transcript longer before that rewrite is answered.
    harness.receive(delta("a", QStringLiteral("Perhaps this.")));
    harness.receive(delta("a", QStringLiteral(" And that")));
    harness.scheduler.advance(0.5); // the speculator takes the longer text
    ASSERT_EQ(harness.rewriter->calls.size(), 2u);
    const auto outdated = harness.rewriter->calls[0];
    const auto current = harness.rewriter->calls[1];
    EXPECT_EQ(current->text, QStringLiteral("Perhaps this. And that"));
    EXPECT_FALSE(current->requestContext.currentProgress()->isNeeded());

    // After 15 s with no final transcript, the pipeline adopts the speculation that matches the
    // current text: the outdated one is cancelled and the current one becomes needed.
    harness.scheduler.advance(15);
    EXPECT_TRUE(outdated->cancelled());
    EXPECT_FALSE(current->cancelled());
    EXPECT_TRUE(current->requestContext.currentProgress()->isNeeded());
    current->answer(QStringLiteral("Perhaps this, and that."));
    harness.scheduler.runPending();
    ASSERT_TRUE(lastResult(harness));
    EXPECT_EQ(lastResult(harness)->text, QStringLiteral("Perhaps this, and that."));
    // The adopted speculation is answered and delivered, and no new rewrite call was made.
    EXPECT_EQ(harness.rewriter->calls.size(), 2u);
}

TEST(TurnPipelineFinish, ARelayConnectionIsClosedAfterItsTurnsResult)
{
    struct Case {
        std::optional<QString> transport;
        int closes;
    };
    for (const Case& test : { Case { QStringLiteral("relay-v1"), 1 }, Case { QStringLiteral("direct-v2"), 0 },
                              Case { std::nullopt, 0 } }) {
        SCOPED_TRACE(test.transport.value_or(QStringLiteral("none")).toStdString());
        Harness harness;
        // The transport named in the session grant decides whether the connection closes; only
        // relay-v1 closes it after the result.
        harness.socket->setGrantTransport(test.transport);
        harness.streamingTurn(turnA, { loud(9'600) });
        harness.pipeline->release(harness.now());
        harness.receive(completed("a", QStringLiteral("hello")));
        ASSERT_TRUE(lastResult(harness));
        // No rewrite service: both tiers failed, then the chunk went raw.
        EXPECT_EQ(lastResult(harness)->text, QStringLiteral("hello"));
        EXPECT_EQ(lastResult(harness)->stats.fallbacks, 2);
        EXPECT_EQ(harness.socket->closeCount(), test.closes);
        // A closed connection is no longer ready, while the others stay ready for the next turn.
        EXPECT_EQ(harness.socket->isReady(), test.closes == 0);
    }
}

TEST(TurnPipelineFinish, TheResultsMeasurementsAndTheRecentContext)
{
    auto context = std::make_shared<RecentContext>();
    // With the recent context enabled, the delivered turn is recorded in it.
    context->setEnabled(true);
    Harness harness({}, context, Harness::Rewrites::scripted);
    harness.rewriter->answerAtOnce = [](const ScriptedRewriter::Call&) { return QStringLiteral("Done here."); };
    englishTurn(harness, 36'000);
    // The final transcript came before the release was noted.
    harness.receive(completed("a", QStringLiteral("done here")));
    harness.scheduler.advance(0.5);
    // Releasing 0.01234567 s in the past makes releaseToReadyMs 12.34567 ms, which rounds to 12.3.
    const double releasedAt = harness.now() - 0.01234567;
    harness.pipeline->release(releasedAt);
    harness.scheduler.runPending();

    const auto* result = lastResult(harness);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Done here."));
    EnginePipeline::Stats expected;
    expected.mode = DictationMode::english;
    expected.audioSeconds = 0.75;
    expected.releaseToReadyMs = 12.3;
    // The final transcript came 0.5 s before the release, yet the span is expected as 0 rather
    // than negative.
    expected.releaseToSTTFinalMs = 0;
    expected.fallbacks = 0;
    expected.finalRewriteStartedBeforeSTTFinal = true;
    expected.audioComplete = true;
    EXPECT_EQ(result->stats, expected);
    EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt);
    // Exactly one entry is recorded, pairing the raw transcript with the delivered output.
    ASSERT_EQ(context->entries().size(), 1);
    EXPECT_EQ(context->entries()[0].output, QStringLiteral("Done here."));
    EXPECT_EQ(context->entries()[0].transcript, QStringLiteral("done here"));
}

TEST(TurnPipelineFinish, MillisecondsAreRoundedToOneDecimal)
{
    // Traced cases: 0.01234567 s is 12.34567 ms and rounds to 12.3; 0.01236 s rounds up to 12.4; a
    // negative span rounds the same way, to -12.4; 10.123456 - 10.0 is about 123.456 ms and gives
    // 123.5; 10.00004 - 10.0 is about 0.04 ms and gives 0.0.
    struct Case {
        double seconds;
        double milliseconds;
    };
    // The last two are release-to-ready spans as the local queue measures them.
    for (const Case& test : { Case { 0.01234567, 12.3 }, Case { 0.01236, 12.4 }, Case { 1.5, 1500.0 },
                              Case { -0.01236, -12.4 }, Case { 0, 0 }, Case { 10.123456 - 10.0, 123.5 },
                              Case { 10.00004 - 10.0, 0.0 } })
        EXPECT_DOUBLE_EQ(roundedMilliseconds(test.seconds), test.milliseconds) << test.seconds;
}
