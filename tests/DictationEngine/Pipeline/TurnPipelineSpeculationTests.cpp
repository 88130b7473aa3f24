// Rewrite tasks while the user speaks: one task per piece of text, speculation of the
// live text, and the upgrade of a speculation whose text turned out final.
#include "DictationEngine/Pipeline/TurnPipelineHarness.h"
#include "DictationEngine/RewriteProgress.h"

#include <gtest/gtest.h>

using namespace pipeline_test;

namespace {

// Turn ids used throughout; turn B appears only where a second turn must replace turn A.
const QString turnA = QStringLiteral("A");
const QString turnB = QStringLiteral("B");

// Converts the plain item id so that each test can write a live-text event on one line.
STTEvent delta(const char* item, const QString& text) { return STTEvent::delta(QString::fromUtf8(item), text); }
STTEvent completed(const char* item, const QString& transcript)
{
    return STTEvent::completed(QString::fromUtf8(item), transcript);
}

// Builds a map key the way the pipeline does, so a test can look up translationProgress and
// translationIDs from readable text. The first test shows "Hello there world." and "Hello there
// world" landing on one key.
QString key(const char* text) { return QualityChecks::normalizedForComparison(QString::fromUtf8(text)); }

// Gives the text of every rewrite request in call order, so one comparison checks both which texts
// were sent and in what order.
QStringList requestedTexts(const ScriptedRewriter& rewriter)
{
    QStringList texts;
    for (const auto& call : rewriter.calls)
        texts.append(call->text);
    return texts;
}

} // namespace

// A completed segment whose words match a live speculation takes over that task rather than
// starting a second request.
TEST(TurnPipelineSpeculation, ASegmentReusesTheSpeculationOfItsTextAndMarksItNeeded)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    harness.streamingTurn(turnA);
    // A live text that ends a sentence is speculated at once, as not needed.
    harness.receive(delta("a", QStringLiteral("Hello there world.")));
    ASSERT_EQ(harness.rewriter->calls.size(), 1u);
    EXPECT_EQ(harness.rewriter->calls[0]->purpose(), QStringLiteral("speculative"));
    // The shared pointer is kept so the test can watch this same progress object change once the
    // segment completes.
    const std::shared_ptr<RewriteProgress> progress = harness.turn()->translationProgress.value(key("Hello there world"));
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isNeeded());

    // The same words with other spacing and no full stop share its key and its task.
    harness.receive(completed("a", QStringLiteral("Hello there  world")));
    EXPECT_EQ(harness.rewriter->calls.size(), 1u);
    EXPECT_TRUE(progress->isNeeded());
    EXPECT_EQ(harness.turn()->translations.size(), 1);
    // Reuse must not cancel the speculative request, or the answer it is already working on would
    // be thrown away.
    EXPECT_FALSE(harness.rewriter->calls[0]->cancelled());
}

TEST(TurnPipelineSpeculation, TheSpeculatorStartsAtMostOneRewriteEveryFortyFiveHundredthsOfASecond)
{
    EnginePipeline::Tuning tuning;
    tuning.primaryDeadline = 100; // only speculations make requests here
    Harness harness(tuning, nullptr, Harness::Rewrites::scripted);
    harness.streamingTurn(turnA);
    // The start time is taken before the first request, so the later advance is measured from that
    // request and not from whenever the test reaches it.
    const double start = harness.now();
    // No sentence end: the speculator picks the text up.
    harness.receive(delta("a", QStringLiteral("one two three")));
    harness.scheduler.advance(0.01);
    ASSERT_EQ(requestedTexts(*harness.rewriter), QStringList { QStringLiteral("one two three") });
    harness.receive(delta("a", QStringLiteral(" four")));
    // Advancing to start + 0.44 s stays just under the 0.45 s spacing, so " four" must not be sent
    // yet; the next 0.02 s reaches 0.46 s and releases it.
    harness.scheduler.advance(start + 0.44 - harness.now());
    EXPECT_EQ(harness.rewriter->calls.size(), 1u);
    harness.scheduler.advance(0.02);
    EXPECT_EQ(requestedTexts(*harness.rewriter),
              (QStringList { QStringLiteral("one two three"), QStringLiteral("one two three four") }));

    // Two unfinished rewrites: nothing more, however long the user speaks.
    harness.receive(delta("a", QStringLiteral(" five")));
    // Five seconds is long enough for many speculator intervals, so a third call would show if the
    // limit of two unfinished rewrites were not kept.
    harness.scheduler.advance(5);
    EXPECT_EQ(harness.rewriter->calls.size(), 2u);
    EXPECT_EQ(harness.turn()->inFlight, 2);
    // Answering the oldest request frees one slot, which the speculator fills with the latest text
    // within 0.05 s.
    harness.rewriter->calls[0]->answer(QStringLiteral("One, two, three."));
    harness.scheduler.advance(0.05);
    EXPECT_EQ(harness.turn()->inFlight, 2) << "one ended, the speculator started the next";
    EXPECT_EQ(harness.rewriter->calls.back()->text, QStringLiteral("one two three four five"));
}

TEST(TurnPipelineSpeculation, ShortAndLongLiveTextsAreNeverSpeculated)
{
    struct Case {
        const char* name;
        QString text;
    };
    // One case is at the short end and one at the long end; the long text is "word " repeated 130
    // times, 650 characters in all.
    const Case cases[] = {
        { "four scalars after normalising", QStringLiteral("ab   c.") },
        { "two chunks", QString(QStringLiteral("word ")).repeated(130) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness({}, nullptr, Harness::Rewrites::scripted);
        harness.streamingTurn(turnA);
        harness.receive(delta("a", test.text));
        // Three seconds is well past the 0.45 s speculator spacing, so no call at all means the
        // text was refused and not merely delayed.
        harness.scheduler.advance(3);
        EXPECT_TRUE(harness.rewriter->calls.empty());
        EXPECT_TRUE(harness.turn()->translations.isEmpty());
    }
}

TEST(TurnPipelineSpeculation, TasksMadeOnceTheTranscriptIsFinalAreFinalAndNeeded)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    harness.streamingTurn(turnA);
    // Audio goes in before the commit so that segment "a" has sound behind it when it completes.
    harness.append(loud(48'000), 26);
    harness.receive(STTEvent::committed(QStringLiteral("a"), std::nullopt));
    harness.receive(completed("a", QStringLiteral("first part")));
    // Segment "a" completes before release and stays speculative; segment "b" completes after
    // release, when the transcript is final, and gets a final task.
    harness.pipeline->release(harness.now());
    harness.receive(completed("b", QStringLiteral("second part")));
    ASSERT_TRUE(harness.turn()->finalFlag.isSet());
    ASSERT_EQ(harness.rewriter->calls.size(), 2u);
    EXPECT_EQ(harness.rewriter->calls[0]->purpose(), QStringLiteral("speculative"));
    EXPECT_EQ(harness.rewriter->calls[1]->purpose(), QStringLiteral("final"));
    // A speculation whose text is part of the final transcript is upgraded to needed, just like a
    // task made as final.
    EXPECT_TRUE(harness.turn()->translationProgress.value(key("first part"))->isNeeded());
    EXPECT_TRUE(harness.turn()->translationProgress.value(key("second part"))->isNeeded());
}

TEST(TurnPipelineSpeculation, ADroppedSpeculationIsCancelledAndItsKeyGetsANewJob)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    harness.streamingTurn(turnA);
    harness.receive(delta("a", QStringLiteral("Maybe this one.")));
    // The job id is captured now so it can be compared with the one the key receives after the
    // speculation is dropped.
    const QString firstJob = harness.turn()->translationIDs.value(key("Maybe this one"));
    ASSERT_FALSE(firstJob.isEmpty());

    // Another segment completes: the unneeded speculation goes.
    harness.receive(completed("b", QStringLiteral("Something else")));
    ASSERT_EQ(harness.rewriter->calls.size(), 2u);
    // The dropped speculation's request is cancelled and its text leaves the translations map, so
    // nothing of it survives into this turn's output.
    EXPECT_TRUE(harness.rewriter->calls[0]->cancelled());
    EXPECT_FALSE(harness.turn()->translations.contains(key("Maybe this one")));

    // Asking for the same text again after the drop must make a fresh job, and runPending lets the
    // scheduled request start.
    TurnPipelineTestAccess::translation(*harness.pipeline, QStringLiteral("Maybe this one"), false);
    harness.scheduler.runPending();
    ASSERT_EQ(harness.rewriter->calls.size(), 3u);
    const QString secondJob = harness.turn()->translationIDs.value(key("Maybe this one"));
    EXPECT_NE(secondJob, firstJob);
    // Attempt ids are built from the job id with a ":primary" suffix, which ties the new request
    // to the new job.
    EXPECT_EQ(harness.rewriter->calls[2]->attemptID(), secondJob + QStringLiteral(":primary"));
}

TEST(TurnPipelineSpeculation, CancellingAnOldTurnLeavesTheCurrentTurnAlone)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    harness.streamingTurn(turnA);
    harness.receive(completed("a", QStringLiteral("Old words here")));
    // A pointer to turn A's Turn object is kept so its tasks can be cancelled after turn B has
    // taken over.
    const std::shared_ptr<TurnPipeline::Turn> old = TurnPipelineTestAccess::turn(*harness.pipeline);
    // The engine forgets turn A without the pipeline hearing of it (a new turn replaces it).
    harness.pipeline->cancelCurrentTurn();
    // With the socket not ready and connecting held, turn B keeps its audio buffered, which gives
    // a byte count that cancelling turn A must not touch.
    harness.socket->setReady(false);
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold);
    harness.begin(turnB);
    harness.append(loud(4'800));
    ASSERT_EQ(harness.pipeline->pendingAudioBytes(), 4'800);

    // Cancelling the old turn's tasks must leave turn B as the current turn with its 4,800
    // buffered bytes intact.
    TurnPipelineTestAccess::cancelTasks(*harness.pipeline, old);
    EXPECT_EQ(harness.pipeline->currentTurnID(), turnB);
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 4'800);
}
