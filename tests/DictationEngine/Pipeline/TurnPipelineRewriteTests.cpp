// One rewrite: the two slots, the primary tier's deadline and its one extension, the
// fallback tier, the English check and the log lines.
#include "DictationEngine/Pipeline/TurnPipelineHarness.h"
#include "DictationEngine/RewriteProgress.h"
#include "Platform/CancellationError.h"
#include "Platform/fake/TestLogSink.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pipeline_test;

namespace {

using Turn = TurnPipeline::Turn;

const QString turnA = QStringLiteral("A");

// Starts one rewrite of `text` now, as the pipeline's rewrite tasks do.
TaskHandle<QString> startRewrite(Harness& harness, const QString& text, const std::shared_ptr<Turn>& turn = nullptr,
                                 DictationMode mode = DictationMode::english, RequestContext context = {})
{
    // The lambda holds its own shared_ptr to the pipeline; the app is fixed and both term lists
    // are empty.
    const std::shared_ptr<TurnPipeline> pipeline = harness.pipeline;
    auto body = [pipeline, text, turn, mode, context](CancellationToken token) {
        return pipeline->rewrite(text, mode, QStringLiteral("org.gnome.TextEditor"), {}, {}, turn, context, token);
    };
    auto task = TaskHandle<QString>::spawn(harness.scheduler, std::move(body));
    // Runs at once, so a rewrite that gets a slot has already called the rewriter when this
    // returns.
    harness.scheduler.runPending();
    return task;
}

// The failure a finished task ended with, as its code ("CancellationError" for a cancellation).
QString failureOf(const TaskHandle<QString>& task)
{
    try {
        // finishedValue rethrows the task's failure, which failureCode turns into its code; a task
        // that succeeded gives an empty string.
        task.finishedValue();
    } catch (...) {
        return failureCode(std::current_exception());
    }
    return QString();
}

// The rewrite log lines without their measured durations.
QStringList rewriteLines(const TestLogSink& sink)
{
    QStringList lines;
    // Durations differ from run to run, so the elapsed_ms field is cut from each line before
    // comparing.
    static const QRegularExpression elapsed(QStringLiteral(" elapsed_ms=[0-9.]+"));
    for (QString line : sink.lines(QStringLiteral("rewrite")))
        lines.append(line.remove(elapsed));
    return lines;
}

RequestContext jobContext(const QString& jobID, const QString& purpose, std::shared_ptr<RewriteProgress> progress)
{
    // The job id and purpose show up in the attempt ids and log lines. Progress may be null, as
    // several tests below pass it.
    return RequestContext().withRewrite(DiagnosticContext::Rewrite { jobID, purpose }).withProgress(std::move(progress));
}

} // namespace

TEST(TurnPipelineRewrite, AThirdRewriteWaitsForASlotUntilARewriteWithItsFallbackHasEnded)
{
    const auto sink = TestLogSink::install();
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    ScriptedRewriter& rewriter = *harness.rewriter;
    const auto context = [](const char* job) {
        return jobContext(QString::fromUtf8(job), QStringLiteral("final"), nullptr);
    };
    auto first = startRewrite(harness, QStringLiteral("one"), nullptr, DictationMode::english, context("J1"));
    auto second = startRewrite(harness, QStringLiteral("two"), nullptr, DictationMode::english, context("J2"));
    auto third = startRewrite(harness, QStringLiteral("three"), nullptr, DictationMode::english, context("J3"));
    // There are two slots: the first two rewrites call the rewriter, and the third queues for a
    // slot.
    ASSERT_EQ(rewriter.calls.size(), 2u);
    EXPECT_EQ(TurnPipelineTestAccess::slotWaiters(*harness.pipeline), 1);

    // Both primaries run out of time; their fallbacks keep the slots.
    harness.scheduler.advance(0.7);
    // At 0.7 s both primaries (calls 0 and 1) are cancelled, and their fallbacks start as calls 2
    // and 3, for "one" and "two".
    ASSERT_EQ(rewriter.calls.size(), 4u);
    EXPECT_TRUE(rewriter.calls[0]->cancelled());
    EXPECT_TRUE(rewriter.calls[2]->fallback);
    EXPECT_EQ(rewriter.calls[2]->text, QStringLiteral("one"));
    // After another second with no answer, the fallbacks still hold the slots.
    harness.scheduler.advance(1);
    EXPECT_EQ(rewriter.calls.size(), 4u) << "the third rewrite still waits";

    // Answering the first fallback ends the first rewrite and frees its slot, which the third
    // rewrite takes for its primary as call 4.
    rewriter.calls[2]->answer(QStringLiteral("One."));
    harness.scheduler.runPending();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.finishedValue(), QStringLiteral("One."));
    ASSERT_EQ(rewriter.calls.size(), 5u);
    EXPECT_EQ(rewriter.calls[4]->text, QStringLiteral("three"));
    EXPECT_FALSE(rewriter.calls[4]->fallback);
    // The third rewrite waited 0.7 s plus 1 s, logged as wait_ms=1700.0.
    EXPECT_TRUE(rewriteLines(*sink).contains(QStringLiteral("rewrite_slot job=J3 purpose=final wait_ms=1700.0")));
    // The second rewrite still waits on its fallback, and the third on its primary.
    EXPECT_FALSE(second.isFinished());
    EXPECT_FALSE(third.isFinished());
}

TEST(TurnPipelineRewrite, CancellationGivesTheSlotBackAndNeverFallsBack)
{
    const auto sink = TestLogSink::install();
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    ScriptedRewriter& rewriter = *harness.rewriter;
    harness.streamingTurn(turnA);
    const std::shared_ptr<Turn> turn = TurnPipelineTestAccess::turn(*harness.pipeline);
    auto first = startRewrite(harness, QStringLiteral("one"), turn);
    auto second = startRewrite(harness, QStringLiteral("two"), turn);
    auto waiting = startRewrite(harness, QStringLiteral("three"), turn);
    // Two rewrites hold both slots, and the third is queued.
    ASSERT_EQ(TurnPipelineTestAccess::freeSlots(*harness.pipeline), 0);

    // A waiter that gives up takes nothing and leaves no line.
    waiting.cancel();
    harness.scheduler.runPending();
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_EQ(failureOf(waiting), QStringLiteral("CancellationError"));
    EXPECT_EQ(TurnPipelineTestAccess::slotWaiters(*harness.pipeline), 0);
    EXPECT_EQ(TurnPipelineTestAccess::freeSlots(*harness.pipeline), 0);
    // The two rewrite_slot lines belong to the two rewrites that got slots.
    EXPECT_EQ(sink->lines(QStringLiteral("rewrite")).filter(QStringLiteral("rewrite_slot")).size(), 2);

    // A rewrite cancelled while its primary runs abandons the request, without a fallback.
    first.cancel();
    harness.scheduler.runPending();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(failureOf(first), QStringLiteral("CancellationError"));
    EXPECT_TRUE(rewriter.calls[0]->cancelled());
    // The cancelled primary returns its slot, and with no waiter left it stays free.
    EXPECT_EQ(TurnPipelineTestAccess::freeSlots(*harness.pipeline), 1);

    rewriter.calls[1]->answer(QStringLiteral("Two."));
    harness.scheduler.runPending();
    EXPECT_EQ(second.finishedValue(), QStringLiteral("Two."));
    // Both slots are free again, no fallback call was made and the turn counted none.
    EXPECT_EQ(TurnPipelineTestAccess::freeSlots(*harness.pipeline), 2);
    EXPECT_EQ(rewriter.calls.size(), 2u);
    EXPECT_EQ(turn->fallbacks, 0);
    EXPECT_FALSE(sink->contains(QStringLiteral("rewrite_fallback"), QStringLiteral("rewrite")));
}

TEST(TurnPipelineRewrite, ThePrimaryDeadlineGrowsOnceOnlyForNeededWorkWithFreshProgress)
{
    struct Case {
        const char* name;
        bool ownProgress; // the rewrite makes its own record
        bool needed;
        QList<double> tokens; // seconds after the start
        double primaryEnd;    // when the primary attempt is given up
    };
    // The primary deadline is 0.7 s. A token 0.51 s in (0.19 s before it) extends the deadline to
    // 1.05 s, but one at 0.49 s (0.21 s before) does not. Work that is not needed is not extended.
    // After one extension, further tokens change nothing. A rewrite given no progress record makes
    // its own, and that record is needed.
    const Case cases[] = {
        { "a token 0.19 s before the deadline", false, true, { 0.51 }, 1.05 },
        { "a token 0.21 s before the deadline", false, true, { 0.49 }, 0.7 },
        { "no token", false, true, {}, 0.7 },
        { "not needed, however fresh the token", false, false, { 0.69 }, 0.7 },
        { "no second extension while tokens keep coming", false, true, { 0.6, 0.69, 0.9, 1.0, 1.04 }, 1.05 },
        { "its own record is needed", true, true, { 0.6 }, 1.05 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness({}, nullptr, Harness::Rewrites::scripted);
        ScriptedRewriter& rewriter = *harness.rewriter;
        const double start = harness.now();
        // With no progress in the context the rewrite creates its own record; otherwise the test's
        // record, needed or not, is passed in.
        const RequestContext context = test.ownProgress
            ? RequestContext()
            : jobContext(QStringLiteral("J"), QStringLiteral("final"),
                         std::make_shared<RewriteProgress>(harness.scheduler.clock(), test.needed));
        auto task = startRewrite(harness, QStringLiteral("some text"), nullptr, DictationMode::english, context);
        ASSERT_EQ(rewriter.calls.size(), 1u);
        const auto primary = rewriter.calls[0];

        // The progress the request was given is what the deadline reads.
        for (double token : test.tokens) {
            // Advances by the difference, so each token lands at its absolute time after start.
            harness.scheduler.advance(start + token - harness.now());
            primary->markToken();
        }
        // One millisecond before the expected end the primary still runs and no fallback has
        // started; one millisecond after it, the primary is cancelled and the fallback call
        // exists.
        harness.scheduler.advance(start + test.primaryEnd - 0.001 - harness.now());
        EXPECT_FALSE(primary->cancelled());
        EXPECT_EQ(rewriter.calls.size(), 1u);
        harness.scheduler.advance(0.002);
        EXPECT_TRUE(primary->cancelled());
        ASSERT_EQ(rewriter.calls.size(), 2u);
        EXPECT_TRUE(rewriter.calls[1]->fallback);
        // The fallback is left unanswered, so the rewrite is still running.
        EXPECT_FALSE(task.isFinished());
    }
}

TEST(TurnPipelineRewrite, AFailedPrimaryFallsBackWithItsReasonAndCountsForTheTurn)
{
    struct Case {
        const char* name;
        std::function<void(const ScriptedRewriter::Call&, Harness&)> primary;
        const char* reason;
    };
    // Each case ends the primary a different way. The logged reason is the failure code, or
    // "error" for an exception without one, or "timeout" for the 0.7 s deadline, or
    // rewrite_details_missing when the English check finds the time "3" or the spoken word missing
    // from the answer.
    const Case cases[] = {
        { "an HTTP code",
          [](const ScriptedRewriter::Call& call, Harness&) {
              call.fail(std::make_exception_ptr(FailureCode(QStringLiteral("rewrite_http_502"))));
          },
          "rewrite_http_502" },
        { "an error without a code",
          [](const ScriptedRewriter::Call& call, Harness&) {
              call.fail(std::make_exception_ptr(std::runtime_error("socket")));
          },
          "error" },
        { "the deadline", [](const ScriptedRewriter::Call&, Harness& harness) { harness.scheduler.advance(0.7); },
          "timeout" },
        { "an English answer that drops the time",
          [](const ScriptedRewriter::Call& call, Harness&) { call.answer(QStringLiteral("Call me today.")); },
          "rewrite_details_missing" },
        { "an English answer that drops a spoken name",
          [](const ScriptedRewriter::Call& call, Harness&) {
              call.answer(QStringLiteral("Call me today at 3 about the product."));
          },
          "rewrite_details_missing" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto sink = TestLogSink::install();
        Harness harness({}, nullptr, Harness::Rewrites::scripted);
        // Sets up the session with this word, which the raw text speaks in lower case.
        harness.socket->setGrantSession(QString(), { QStringLiteral("Pelmorable") }, {});
        harness.begin(turnA, {}, QStringLiteral("org.gnome.TextEditor"), DictationMode::english);
        const std::shared_ptr<Turn> turn = TurnPipelineTestAccess::turn(*harness.pipeline);
        ScriptedRewriter& rewriter = *harness.rewriter;
        const QString raw = QStringLiteral("call me today at 3 about pelmorable");
        auto task = startRewrite(harness, raw, turn, DictationMode::english,
                                 jobContext(QStringLiteral("J"), QStringLiteral("final"), nullptr));
        ASSERT_EQ(rewriter.calls.size(), 1u);
        // Ends the primary as the case describes, then lets the pipeline react.
        test.primary(*rewriter.calls[0], harness);
        harness.scheduler.runPending();

        ASSERT_EQ(rewriter.calls.size(), 2u);
        // Whatever ended the primary, exactly one fallback runs, in English mode with attempt id
        // J:fallback, and the turn counts it.
        EXPECT_TRUE(rewriter.calls[1]->fallback);
        EXPECT_TRUE(rewriter.calls[1]->english);
        EXPECT_EQ(rewriter.calls[1]->attemptID(), QStringLiteral("J:fallback"));
        EXPECT_EQ(turn->fallbacks, 1);
        const QString answer = QStringLiteral("Call me today at 3 about Pelmorable.");
        // This answer keeps both the time and the word, so it passes the check and becomes the
        // result.
        rewriter.calls[1]->answer(answer);
        harness.scheduler.runPending();
        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(task.finishedValue(), answer);
        // The slot was free, so wait_ms is 0.0. The primary's outcome is logged as
        // cancelled_or_failed in every case, the deadline included.
        EXPECT_EQ(rewriteLines(*sink),
                  (QStringList { QStringLiteral("rewrite_slot job=J purpose=final wait_ms=0.0"),
                                 QStringLiteral("rewrite_attempt id=J:primary purpose=final outcome=cancelled_or_failed"),
                                 QStringLiteral("rewrite_fallback job=J reason=") + QString::fromUtf8(test.reason),
                                 QStringLiteral("rewrite_attempt id=J:fallback purpose=final outcome=success") }));
    }
}

TEST(TurnPipelineRewrite, AFallbackRejectedByTheEnglishCheckFailsTheRewrite)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    ScriptedRewriter& rewriter = *harness.rewriter;
    // Defaults to no turn and English mode.
    auto task = startRewrite(harness, QStringLiteral("meet at 3"));
    // "Meet." drops the "3", so the primary is rejected and the fallback starts.
    rewriter.calls[0]->answer(QStringLiteral("Meet."));
    harness.scheduler.runPending();
    ASSERT_EQ(rewriter.calls.size(), 2u);
    // The fallback drops it as well, so the rewrite fails with the check's code.
    rewriter.calls[1]->answer(QStringLiteral("Let's meet."));
    harness.scheduler.runPending();
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(failureOf(task), QStringLiteral("rewrite_details_missing"));
    // The failure still hands both slots back.
    EXPECT_EQ(TurnPipelineTestAccess::freeSlots(*harness.pipeline), 2);
}

TEST(TurnPipelineRewrite, ABilingualAnswerIsNeverRejectedButMergedWithTheRawText)
{
    struct Case {
        const char* answer;
        const char* delivered;
    };
    const Case cases[] = {
        { "Meet at 3 today.", "Meet at 3 today." },
        // An answer that loses the number is not trusted: the raw text stands.
        { "Meet today.", "meet at 3 today" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.answer);
        Harness harness({}, nullptr, Harness::Rewrites::scripted);
        auto task = startRewrite(harness, QStringLiteral("meet at 3 today"), nullptr, DictationMode::bilingual);
        ASSERT_EQ(harness.rewriter->calls.size(), 1u);
        // Bilingual rewrites are requested without the English flag.
        EXPECT_FALSE(harness.rewriter->calls[0]->english);
        harness.rewriter->calls[0]->answer(QString::fromUtf8(test.answer));
        harness.scheduler.runPending();
        ASSERT_TRUE(task.isFinished());
        // An answer that keeps the details is delivered; one that loses them yields the raw text.
        // Either way, no fallback runs.
        EXPECT_EQ(task.finishedValue(), QString::fromUtf8(test.delivered));
        EXPECT_EQ(harness.rewriter->calls.size(), 1u) << "no fallback";
    }
}

TEST(TurnPipelineRewrite, RequestsCarryTheJobAndTheTurnTheyAreMadeFor)
{
    Harness harness({}, nullptr, Harness::Rewrites::scripted);
    ScriptedRewriter& rewriter = *harness.rewriter;

    // Without a job or a turn: a fresh job id, the purpose "final" and no turn.
    startRewrite(harness, QStringLiteral("no job"));
    ASSERT_EQ(rewriter.calls.size(), 1u);
    const ScriptedRewriter::Call& bare = *rewriter.calls[0];
    // The fresh job id is an upper-case UUID, so the attempt id is that UUID followed by :primary.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}:primary$"))
                    .match(bare.attemptID())
                    .hasMatch())
        << bare.attemptID().toStdString();
    EXPECT_EQ(bare.purpose(), QStringLiteral("final"));
    EXPECT_EQ(bare.requestContext.currentTurn(), std::nullopt);
    ASSERT_TRUE(bare.requestContext.currentProgress());
    // A rewrite given no progress makes its own record, and that record is needed.
    EXPECT_TRUE(bare.requestContext.currentProgress()->isNeeded());

    harness.streamingTurn(turnA);
    const std::shared_ptr<Turn> turn = TurnPipelineTestAccess::turn(*harness.pipeline);
    // A record that is not needed, supplied by the test, must reach the request unchanged.
    const auto progress = std::make_shared<RewriteProgress>(harness.scheduler.clock(), false);
    startRewrite(harness, QStringLiteral("with a turn"), turn, DictationMode::english,
                 jobContext(QStringLiteral("J7"), QStringLiteral("speculative"), progress));
    ASSERT_EQ(rewriter.calls.size(), 2u);
    const ScriptedRewriter::Call& named = *rewriter.calls[1];
    EXPECT_EQ(named.attemptID(), QStringLiteral("J7:primary"));
    EXPECT_EQ(named.purpose(), QStringLiteral("speculative"));
    // The turn is described by its id and its app.
    EXPECT_EQ(named.requestContext.currentTurn(),
              (DiagnosticContext::Turn { turnA, QStringLiteral("org.gnome.TextEditor") }));
    // The comparison is between shared pointers, so the request holds the test's own record.
    EXPECT_EQ(named.requestContext.currentProgress(), progress);
    EXPECT_EQ(named.app, QStringLiteral("org.gnome.TextEditor"));
}

TEST(TurnPipelineRewrite, ARewriteInFlightOutlivesItsPipeline)
{
    FakeScheduler scheduler;
    auto rewriter = std::make_shared<ScriptedRewriter>(scheduler);
    auto socket = std::make_shared<FakeTranscriptionSocket>(scheduler);
    // Built with the scripted rewriter and no recent context.
    auto pipeline = std::make_shared<TurnPipeline>(scheduler, socket, rewriter, nullptr);
    // The rewrite copies what it needs when it is called; nothing here keeps the pipeline.
    TurnPipeline* unowned = pipeline.get();
    // Holds only a raw pointer, so the tasks do not keep the pipeline alive.
    auto body = [unowned](CancellationToken token) {
        return unowned->rewrite(QStringLiteral("late words"), DictationMode::english, std::nullopt, {}, {}, nullptr,
                                 RequestContext(), token);
    };
    auto first = TaskHandle<QString>::spawn(scheduler, body);
    auto second = TaskHandle<QString>::spawn(scheduler, body);
    auto waiting = TaskHandle<QString>::spawn(scheduler, std::move(body));
    scheduler.runPending();
    // Two rewrites hold both slots, and the third waits.
    ASSERT_EQ(rewriter->calls.size(), 2u);

    // The engine replaces its backend: the pipeline goes while its rewrites run.
    const std::weak_ptr<TurnPipeline> gone = pipeline;
    // Dropping the last owner destroys the pipeline, and the expired weak_ptr confirms that
    // nothing else held it.
    pipeline.reset();
    ASSERT_TRUE(gone.expired());
    rewriter->calls[0]->answer(QStringLiteral("Late words."));
    scheduler.runPending();
    ASSERT_TRUE(first.isFinished());
    EXPECT_EQ(first.finishedValue(), QStringLiteral("Late words."));
    // The freed slot still serves the waiter, which finishes on its own.
    ASSERT_EQ(rewriter->calls.size(), 3u);
    // No virtual time has passed yet, so advancing 0.7 s times out the primaries of the second and
    // third rewrites; their fallbacks are calls 3 and 4, in that order.
    scheduler.advance(0.7);
    rewriter->calls[3]->answer(QStringLiteral("Late words!"));
    rewriter->calls[4]->answer(QStringLiteral("Late words?"));
    scheduler.runPending();
    // Each remaining rewrite finishes with its fallback's answer, even though the pipeline is
    // gone.
    EXPECT_EQ(second.finishedValue(), QStringLiteral("Late words!"));
    EXPECT_EQ(waiting.finishedValue(), QStringLiteral("Late words?"));
}
