// Transcribing chunks while the user speaks: order, progress, failures, cancellation,
// and a transcriber that gives up on its own. Model time is virtual.
#include "DictationEngine/LocalStreamingSession.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/fake/FakeLocalTranscriber.h"
#include "Platform/CancellationError.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Builds `bytes` bytes of 16-bit little-endian PCM whose samples alternate between +amplitude and
// -amplitude, so amplitude 0 gives silence; for example tone(6, 5) holds the samples 5, -5, 5.
QByteArray tone(qint64 bytes, int amplitude)
{
    QByteArray pcm(bytes, '\0');
    // Steps one two-byte sample at a time and stops when fewer than two bytes remain, so an odd
    // final byte keeps the zero it was created with.
    for (qint64 offset = 0; offset + 1 < bytes; offset += 2)
        qToLittleEndian<qint16>(qint16((offset / 2) % 2 == 0 ? amplitude : -amplitude),
                                reinterpret_cast<uchar*>(pcm.data()) + offset);
    return pcm;
}

// A small chunker: a pause of 0.05 s ends a chunk from 0.1 s on; 0.2 s forces a cut.
LocalStreamingChunker smallChunker()
{
    return LocalStreamingChunker(0.1, 0.2, 0.05, 140.0, 0.05);
}

// One chunk's worth for the small chunker: 0.1 s of speech, then a pause. Each one is
// told apart by its amplitude.
QByteArray utterance(int index)
{
    // By the chunker's comment 4,800 bytes are 0.1 s, so this is 7,200 bytes: 0.1 s of tone, then
    // 0.05 s of zeros, just enough pause to end a chunk.
    return tone(4'800, 1000 + index) + tone(2'400, 0);
}

// Each transcription takes 1 s of model time.
constexpr double modelSeconds = 1.0;

// Each test gets a fresh fixture: one virtual-time scheduler and one fake transcriber shared by
// every session it makes, plus the prompt-request count and the progress fractions the finish task
// reports.
class LocalStreamingSessionTest : public ::testing::Test {
protected:
    // Every fake transcription now takes modelSeconds of virtual time, so a test decides when a
    // result lands by calling scheduler.advance.
    void SetUp() override { transcriber->setLatency(scheduler, modelSeconds); }

    std::shared_ptr<LocalStreamingSession> makeSession(DictationMode mode = DictationMode::english)
    {
        return LocalStreamingSession::create(
            scheduler, transcriber, mode,
            [this] {
                // Incremented before the list is built, so the first chunk is sent "term 1" and
                // the second "term 2", which shows the terms are fetched once per chunk.
                ++promptRequests;
                return QStringList{QStringLiteral("Roduv"), QStringLiteral("term %1").arg(promptRequests)};
            },
            smallChunker());
    }

    TaskHandle<QString> startFinish(const std::shared_ptr<LocalStreamingSession>& session,
                                    CancellationToken token = CancellationToken())
    {
        // The body calls finish with the token the task hands it; each progress fraction is
        // appended to `progress` in the order it is reported.
        auto body = [session, this](CancellationToken cancellation) {
            return session->finish([this](double fraction) { progress.append(fraction); }, cancellation);
        };
        // Spawning on the scheduler lets the test start finish, then drive virtual time while
        // polling the handle through outcomeOf.
        return TaskHandle<QString>::spawn(scheduler, std::move(body), std::move(token));
    }

    // Maps a task to one comparable string: "pending", "ok:" plus the text, "cancelled",
    // "LocalDictationError:" plus its message, or for any other exception its failure code, which
    // is how interruptedCode() is matched.
    static QString outcomeOf(const TaskHandle<QString>& task)
    {
        if (!task.isFinished())
            return QStringLiteral("pending");
        try {
            return QStringLiteral("ok:") + task.finishedValue();
        } catch (const CancellationError&) {
            return QStringLiteral("cancelled");
        } catch (const LocalDictationError& error) {
            return QStringLiteral("LocalDictationError:") + error.message();
        } catch (...) {
            return failureCode(std::current_exception());
        }
    }

    FakeScheduler scheduler;
    std::shared_ptr<FakeLocalTranscriber> transcriber = std::make_shared<FakeLocalTranscriber>();
    int promptRequests = 0;
    QList<double> progress;
};

} // namespace

TEST_F(LocalStreamingSessionTest, ChunksAreTranscribedInOrderWhileAudioStillComes)
{
    transcriber->queueText(QStringLiteral("Hello"));
    transcriber->queueText(QStringLiteral("  there  "));
    const auto session = makeSession(DictationMode::bilingual);

    // One utterance already ends in a 0.05 s pause, so append cuts a chunk at once even though the
    // model has not been called.
    session->append(utterance(1));
    EXPECT_EQ(session->committedMidSpeechCount(), 1);
    EXPECT_TRUE(transcriber->calls().isEmpty()) << "the drain starts on a later turn of the main loop";
    scheduler.runPending();
    ASSERT_EQ(transcriber->calls().size(), 1);

    session->append(utterance(2));
    // After 1 s the first result lands and only then does the second chunk go out, so there are
    // two calls and one completion.
    scheduler.advance(modelSeconds);
    ASSERT_EQ(transcriber->calls().size(), 2) << "one chunk at a time";
    EXPECT_EQ(session->completedCount(), 1);

    const auto finish = startFinish(session);
    scheduler.advance(modelSeconds);
    // The second reply "  there  " is trimmed and the texts are joined with a single space.
    EXPECT_EQ(outcomeOf(finish), "ok:Hello there");

    EXPECT_EQ(transcriber->calls().at(0).audio, utterance(1));
    EXPECT_EQ(transcriber->calls().at(1).audio, utterance(2));
    EXPECT_EQ(transcriber->calls().at(1).mode, DictationMode::bilingual);
    EXPECT_EQ(transcriber->calls().at(0).promptTerms, (QStringList{"Roduv", "term 1"}));
    EXPECT_EQ(transcriber->calls().at(1).promptTerms, (QStringList{"Roduv", "term 2"}))
        << "the terms are asked for again before each chunk";
}

TEST_F(LocalStreamingSessionTest, ProgressIsReportedAtOnceAndAfterEachChunk)
{
    for (const char* text : {"one", "two", "three"})
        transcriber->queueText(QString::fromUtf8(text));
    const auto session = makeSession();
    // Three utterances in one append give three chunks, so each progress fraction is the completed
    // chunks over 3.
    session->append(utterance(1) + utterance(2) + utterance(3));
    ASSERT_EQ(session->totalEnqueued(), 3);

    scheduler.advance(modelSeconds);
    ASSERT_EQ(session->completedCount(), 1);

    const auto finish = startFinish(session);
    // finish reports the current fraction before it waits: one of three is already done.
    EXPECT_EQ(progress, (QList<double>{1.0 / 3.0})) << "reported at once";
    scheduler.advance(modelSeconds);
    EXPECT_EQ(progress, (QList<double>{1.0 / 3.0, 2.0 / 3.0}));
    EXPECT_EQ(outcomeOf(finish), "pending");
    scheduler.advance(modelSeconds);
    EXPECT_EQ(progress, (QList<double>{1.0 / 3.0, 2.0 / 3.0, 1.0}));
    EXPECT_EQ(outcomeOf(finish), "ok:one two three");
}

TEST_F(LocalStreamingSessionTest, ABlankTranscriptCountsTowardProgressButAddsNoText)
{
    for (const char* text : {"one", " \n ", "three"})
        transcriber->queueText(QString::fromUtf8(text));
    const auto session = makeSession();
    session->append(utterance(1) + utterance(2) + utterance(3));

    const auto finish = startFinish(session);
    scheduler.advance(3 * modelSeconds);
    // The blank second reply adds neither text nor an extra space, yet it is still counted as
    // completed, so progress still reaches 1.0.
    EXPECT_EQ(outcomeOf(finish), "ok:one three");
    EXPECT_EQ(session->completedCount(), 3);
    EXPECT_EQ(progress.last(), 1.0);
}

TEST_F(LocalStreamingSessionTest, AFailureOnTheSecondOfThreeChunksFailsTheFinish)
{
    transcriber->queueText(QStringLiteral("one"));
    transcriber->queueError(std::make_exception_ptr(LocalDictationError::failed(QStringLiteral("decoder broke"))));
    transcriber->queueText(QStringLiteral("three"));
    const auto session = makeSession();
    session->append(utterance(1) + utterance(2) + utterance(3));

    const auto finish = startFinish(session);
    scheduler.advance(5 * modelSeconds);
    EXPECT_EQ(outcomeOf(finish), "LocalDictationError:decoder broke");
    EXPECT_EQ(transcriber->calls().size(), 2) << "the third chunk is never transcribed";
    EXPECT_EQ(session->queuedCount(), 0);
    // finish began before any result, so it reported 0.0 at once and 1/3 after the first chunk;
    // the failure then ends it with no further report and empties the queue.
    EXPECT_EQ(progress, (QList<double>{0.0, 1.0 / 3.0}));
}

TEST_F(LocalStreamingSessionTest, ChunksQueuedAfterAFailureAreDroppedUnread)
{
    transcriber->queueError(std::make_exception_ptr(LocalDictationError::modelNotReady()));
    const auto session = makeSession();
    session->append(utterance(1));
    scheduler.advance(modelSeconds);
    // The failed chunk stops the drain and its error is kept, so the chunks appended and sealed
    // afterwards are never sent and finish rethrows that error.
    ASSERT_FALSE(session->isDraining());

    session->append(utterance(2));
    session->seal(utterance(3));
    const auto finish = startFinish(session);
    scheduler.advance(3 * modelSeconds);
    EXPECT_EQ(transcriber->calls().size(), 1);
    // modelNotReady's error has an empty message here, so only the prefix is left.
    EXPECT_EQ(outcomeOf(finish), "LocalDictationError:") << "model not ready";
}

TEST_F(LocalStreamingSessionTest, ShortSpeechCutsNothingAndTheSealQueuesNothing)
{
    const auto session = makeSession();
    // 3,000 plus 1,000 bytes is 4,000 bytes of unbroken tone, under the 4,800 bytes (0.1 s) a
    // chunk needs, so nothing is cut or queued.
    session->append(tone(3'000, 1000));
    session->seal(tone(1'000, 1000));
    EXPECT_TRUE(session->isSealed());
    EXPECT_EQ(session->committedMidSpeechCount(), 0);
    EXPECT_EQ(session->totalEnqueued(), 0);

    const auto finish = startFinish(session);
    scheduler.advance(modelSeconds);
    // With no chunk at all finish returns empty text, never calls the model and reports no
    // progress, not even 0.0.
    EXPECT_EQ(outcomeOf(finish), "ok:");
    EXPECT_TRUE(transcriber->calls().isEmpty()) << "the engine transcribes such a turn in one call";
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(LocalStreamingSessionTest, TheSealQueuesALongEnoughRestWithoutCountingItAsCut)
{
    struct Case {
        qint64 rest;
        int enqueued;
    };
    // After utterance(1) is cut, a sealed rest of 4,800 bytes (0.1 s) is queued as a second chunk
    // while 4,798 bytes is dropped; in neither case does the seal's chunk count as cut mid-speech.
    for (const Case& c : {Case{4'798, 1}, Case{4'800, 2}}) {
        const auto session = makeSession();
        session->append(utterance(1));
        session->seal(tone(c.rest, 1000));
        EXPECT_EQ(session->committedMidSpeechCount(), 1) << c.rest;
        EXPECT_EQ(session->totalEnqueued(), c.enqueued) << c.rest;
        // Lets each session's queued work finish before the next case, since the scheduler and the
        // transcriber are shared.
        scheduler.advance(3 * modelSeconds);
    }
}

TEST_F(LocalStreamingSessionTest, AudioAfterTheSealOrCancelChangesNothing)
{
    const auto sealed = makeSession();
    sealed->append(utterance(1));
    // seal() with no audio only closes the session; the later append and seal(audio) are ignored,
    // so the total stays at one chunk.
    sealed->seal();
    sealed->append(utterance(2));
    sealed->seal(utterance(3));
    EXPECT_EQ(sealed->totalEnqueued(), 1);
    EXPECT_EQ(sealed->committedMidSpeechCount(), 1);

    const auto cancelled = makeSession();
    cancelled->append(utterance(1));
    // The cancel comes before the scheduled drain has run, so its queued chunk is dropped without
    // reaching the model, and the later seal does not mark the session sealed.
    cancelled->cancel();
    cancelled->append(utterance(2));
    cancelled->seal(utterance(3));
    EXPECT_FALSE(cancelled->isSealed());
    EXPECT_EQ(cancelled->totalEnqueued(), 1);
    EXPECT_EQ(cancelled->queuedCount(), 0);
    scheduler.advance(3 * modelSeconds);
    EXPECT_EQ(transcriber->calls().size(), 1) << "only the sealed session's chunk";
}

TEST_F(LocalStreamingSessionTest, CancelStopsTheTranscriptionInHandAndFailsTheFinish)
{
    transcriber->queueText(QStringLiteral("one"));
    transcriber->queueText(QStringLiteral("two"));
    const auto session = makeSession();
    session->append(utterance(1) + utterance(2) + utterance(3));
    scheduler.advance(modelSeconds);
    ASSERT_EQ(session->completedCount(), 1);

    const auto finish = startFinish(session);
    // Drops the 1/3 that finish reported at once, so only reports made after the cancel would
    // remain.
    progress.clear();
    scheduler.advance(modelSeconds / 2);
    // Halfway through the second chunk's decode, which the failed finish does not wait for.
    session->cancel();
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(finish), "cancelled") << "the transcription in progress is not awaited";
    EXPECT_FALSE(session->isDraining());
    EXPECT_EQ(session->queuedCount(), 0);

    scheduler.advance(5 * modelSeconds);
    EXPECT_EQ(transcriber->calls().size(), 2) << "the third chunk never reaches the model";
    // The interrupted second chunk is never counted as completed, and the third never starts.
    EXPECT_EQ(session->completedCount(), 1);
    EXPECT_TRUE(progress.isEmpty());

    const auto again = startFinish(session);
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(again), "cancelled");
    EXPECT_TRUE(progress.isEmpty()) << "a cancelled session reports no progress";
}

TEST_F(LocalStreamingSessionTest, AResultArrivingAfterCancelIsDropped)
{
    // A model that runs its decode to the end whatever the token says.
    transcriber->setLatency(scheduler, modelSeconds, /*ignoresCancellation=*/true);
    transcriber->queueText(QStringLiteral("late"));
    const auto session = makeSession();
    session->append(utterance(1));
    // Cancel lands at 0.5 s; advancing another 1 s lets the decode, which ignores the token,
    // return "late", and the session must discard it.
    scheduler.advance(modelSeconds / 2);
    session->cancel();
    scheduler.advance(modelSeconds);
    EXPECT_EQ(transcriber->calls().size(), 1);
    EXPECT_EQ(session->completedCount(), 0);
}

TEST_F(LocalStreamingSessionTest, CancellingTheFinishingTaskFailsItWithoutStoppingTheSession)
{
    transcriber->queueText(QStringLiteral("one"));
    const auto session = makeSession();
    session->append(utterance(1));

    CancellationToken caller;
    const auto finish = startFinish(session, caller);
    scheduler.advance(modelSeconds / 2);
    // Only the caller's token is cancelled; the session keeps draining, so its chunk still
    // completes once its 1 s has passed.
    caller.cancel();
    scheduler.runPending();
    EXPECT_EQ(outcomeOf(finish), "cancelled");
    EXPECT_FALSE(session->isCancelled());

    scheduler.advance(modelSeconds);
    EXPECT_EQ(session->completedCount(), 1);
}

TEST_F(LocalStreamingSessionTest, ATranscriberThatCancelsItselfIsGivenTheChunkAgainAtFinish)
{
    auto log = TestLogSink::install();
    transcriber->queueText(QStringLiteral("one"));
    // The second chunk's decode fails with CancellationError though nothing cancelled the session,
    // which the session treats as the transcriber giving up.
    transcriber->queueError(std::make_exception_ptr(CancellationError()));
    transcriber->queueText(QStringLiteral("two"));
    transcriber->queueText(QStringLiteral("three"));
    const auto session = makeSession();
    session->append(utterance(1) + utterance(2) + utterance(3));
    scheduler.advance(2 * modelSeconds);
    ASSERT_FALSE(session->isDraining()) << "the transcriber's own cancellation stopped the drain";
    EXPECT_EQ(session->queuedCount(), 2) << "the interrupted chunk waits again, ahead of the next";

    // finish restarts the stopped drain, logging the two queued chunks, and the model is given
    // utterance(2) a second time before utterance(3).
    const auto finish = startFinish(session);
    scheduler.advance(3 * modelSeconds);
    EXPECT_EQ(outcomeOf(finish), "ok:one two three") << "no speech goes missing";
    ASSERT_EQ(transcriber->calls().size(), 4);
    EXPECT_EQ(transcriber->calls().at(1).audio, utterance(2));
    EXPECT_EQ(transcriber->calls().at(2).audio, utterance(2));
    EXPECT_EQ(transcriber->calls().at(3).audio, utterance(3));
    EXPECT_TRUE(log->contains(QStringLiteral("local_stream_drain_restarted queued=2"), QStringLiteral("engine")));
}

TEST_F(LocalStreamingSessionTest, ATranscriberThatKeepsCancellingItselfFailsTheFinish)
{
    transcriber->queueText(QStringLiteral("one"));
    transcriber->queueError(std::make_exception_ptr(CancellationError()));
    transcriber->queueError(std::make_exception_ptr(CancellationError()));
    const auto session = makeSession();
    // Both self-cancellations hit utterance(2): the first is retried, the second is not, so there
    // are three calls and the finish fails.
    session->append(utterance(1) + utterance(2));

    const auto finish = startFinish(session);
    scheduler.advance(5 * modelSeconds);
    // The outcome is interruptedCode rather than "cancelled", so the caller sees a failure, not a
    // cancellation.
    EXPECT_EQ(outcomeOf(finish), LocalStreamingSession::interruptedCode())
        << "an ordinary failure, so the engine transcribes the whole recording instead of delivering \"one\"";
    EXPECT_EQ(transcriber->calls().size(), 3);
}

TEST_F(LocalStreamingSessionTest, AChunkQueuedAfterTheTranscriberCancelledItselfRestartsTheDrain)
{
    transcriber->queueError(std::make_exception_ptr(CancellationError()));
    transcriber->queueText(QStringLiteral("one"));
    transcriber->queueText(QStringLiteral("two"));
    const auto session = makeSession();
    session->append(utterance(1));
    // The only chunk's decode cancels itself, leaving that chunk queued with the drain stopped.
    scheduler.advance(modelSeconds);
    ASSERT_FALSE(session->isDraining());

    // The new chunk restarts the drain, so utterance(1) is retried first and both texts arrive in
    // order.
    session->append(utterance(2));
    const auto finish = startFinish(session);
    scheduler.advance(3 * modelSeconds);
    EXPECT_EQ(outcomeOf(finish), "ok:one two");
}

TEST_F(LocalStreamingSessionTest, DroppingTheSessionCancelsTheTranscriptionInHand)
{
    auto session = makeSession();
    session->append(utterance(1) + utterance(2));
    scheduler.advance(modelSeconds / 2);
    ASSERT_EQ(transcriber->calls().size(), 1);
    // Releasing the test's reference halfway through the first decode cancels it, and the second
    // chunk is never sent.
    session.reset();
    scheduler.advance(5 * modelSeconds);
    EXPECT_EQ(transcriber->calls().size(), 1);
}
