// Local mode in virtual time: turns transcribed on the device in order, the byte
// thresholds, the streaming fallbacks, failures that keep or drop the saved audio,
// and the state left alone while a live turn runs.
#include "DictationEngine/LocalTurnQueue.h"
#include "DictationEngine/LocalPersonalDictionary.h"
#include "DictationEngine/LocalStreamingSession.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/fake/FakeLocalTranscriber.h"
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Fake host that records every callback the queue makes into public lists. Its running, gen,
// activeTurn and submitAllowed fields control what the queue sees of the engine.
class FakeLocalHost final : public LocalTurnQueue::Host {
public:
    bool isRunning() const override { return running; }
    quint64 generation() const override { return gen; }
    bool hasActiveTurn() const override { return activeTurn; }
    // Only real changes are appended, so states lists transitions rather than every call; state
    // itself is always assigned.
    void setState(const EngineState& next) override
    {
        if (next != state)
            states.append(next);
        state = next;
    }
    // fail both records the error and moves the host to the failed state, so each failure also
    // shows up in states when the state changes.
    void fail(const EngineError& error) override
    {
        failures.append(error);
        setState(EngineState::failed(error));
    }
    std::shared_ptr<LocalDictationTranscriber> transcriber() const override { return model; }
    void notify(const std::optional<DictationNotice>& notice) override { notices.append(notice); }
    void diagnostic(const DiagnosticEvent& event) override { diagnostics.append(event); }
    void progress(const std::optional<double>& fraction) override { progressReports.append(fraction); }
    void setLastResult(const QString& text) override { lastResult = text; }
    void setAudioComplete(const QString& id, bool complete) override
    {
        if (complete)
            completeAudio.insert(id);
        else
            completeAudio.remove(id);
    }
    bool handsFreeSubmitAllowed() const override { return submitAllowed; }
    // The only end command this fake recognises is send. A trailing " send" is cut off by
    // chopped(5), so "check the build send" becomes "check the build", and a bare "send" yields
    // empty text.
    LocalTurnQueue::SubmitResolution resolveSubmit(const QString& text, DictationMode, const std::optional<QString>&,
                                                   bool, bool, const std::optional<QString>&) override
    {
        if (text.endsWith(QStringLiteral(" send")))
            return { text.chopped(5), true, true, false };
        if (text == QStringLiteral("send"))
            return { QString(), true, true, false };
        return { text, false, false, false };
    }
    void deliver(const LocalTurnQueue::Delivery& delivery) override { deliveries.append(delivery); }

    // Defaults: the engine is running at generation 1, has no live turn, and allows submit.
    bool running = true;
    quint64 gen = 1;
    bool activeTurn = false;
    bool submitAllowed = true;
    EngineState state;
    // The fake transcriber is handed to the queue through transcriber(), so the tests script and
    // inspect the same instance the queue uses.
    std::shared_ptr<FakeLocalTranscriber> model = std::make_shared<FakeLocalTranscriber>();

    QList<EngineState> states;
    QList<EngineError> failures;
    QList<std::optional<DictationNotice>> notices;
    QList<DiagnosticEvent> diagnostics;
    QList<std::optional<double>> progressReports;
    QString lastResult;
    QSet<QString> completeAudio;
    QList<LocalTurnQueue::Delivery> deliveries;
};

class LocalTurnQueueTest : public ::testing::Test {
protected:
    // The dictionary is read off the main thread: runs the Qt loop and the virtual-time
    // work until `done`.
    bool settle(const std::function<bool()>& done)
    {
        // Each poll runs the pending virtual-time work before checking done, so both the Qt loop
        // and the FakeScheduler make progress.
        return TestEnvironment::waitUntil([&] {
            scheduler.runPending();
            return done();
        });
    }
    bool drained()
    {
        return settle([this] { return !queue.isDraining(); });
    }

    LocalPendingTurn turn(const QString& id, qint64 bytes, DictationMode mode = DictationMode::bilingual)
    {
        // Writes a recovery entry with the same bytes and closes its writer, so tests can check
        // whether the queue keeps or removes it.
        store.begin(id, mode, QStringLiteral("Chat"), QStringLiteral("org.example.Chat"), std::nullopt);
        store.appendAudio(QByteArray(bytes, '\x10'), id);
        store.closeWriter(id);
        LocalPendingTurn pending;
        pending.id = id;
        pending.mode = mode;
        pending.origin = TurnOrigin::modifier(0);
        pending.target.app = RunningApplication { 7, QStringLiteral("org.example.Chat"), QStringLiteral("Chat") };
        // Release time is the current virtual time, which the latency check in the submit test
        // depends on.
        pending.released = scheduler.now();
        pending.localAudio = QByteArray(bytes, '\x10');
        return pending;
    }

    // Returns nullopt both when no record has this id and when the record carries no error code.
    std::optional<QString> errorCode(const QString& id)
    {
        for (const DictationRecoveryRecord& record : store.records()) {
            if (record.id == id)
                return record.errorCode;
        }
        return std::nullopt;
    }

    QStringList diagnosticNames() const
    {
        QStringList names;
        for (const DiagnosticEvent& event : host.diagnostics)
            names.append(event.name + QLatin1Char(':') + event.errorCode.value_or(QString()));
        return names;
    }

    FakeScheduler scheduler;
    InMemoryRecoveryStore store { scheduler.clock() };
    LocalPersonalDictionary dictionary;
    RecentContext recent;
    FakeLocalHost host;
    // queue is declared last, so it is built after the members it references and destroyed before
    // them.
    LocalTurnQueue queue { scheduler, host, store, dictionary, recent };
};

TEST_F(LocalTurnQueueTest, TurnsAreTranscribedOneAtATimeInQueueOrder)
{
    // Each transcription takes 2 virtual seconds.
    host.model->setLatency(scheduler, 2.0);
    host.model->queueText(QStringLiteral("first"));
    host.model->queueText(QStringLiteral("second"));
    queue.enqueue(turn(QStringLiteral("A"), 48'000, DictationMode::bilingual));
    ASSERT_TRUE(settle([this] { return host.model->calls().size() == 1; }));
    // B is enqueued halfway through A's transcription.
    scheduler.advance(1.0);
    queue.enqueue(turn(QStringLiteral("B"), 48'000, DictationMode::english));
    EXPECT_EQ(queue.turnIDs(), QStringList({ QStringLiteral("A"), QStringLiteral("B") }));
    // While A is still running, the state already shows the mode of the newly queued turn B.
    EXPECT_EQ(host.state, EngineState::processing(DictationMode::english)); // the queued turn's mode
    // At t = 2, A finishes and is delivered, and B's transcription starts.
    scheduler.advance(1.0);
    ASSERT_TRUE(settle([this] { return host.model->calls().size() == 2; }));
    ASSERT_EQ(host.deliveries.size(), 1);
    EXPECT_EQ(host.state, EngineState::processing(DictationMode::english));
    // At t = 4, B finishes.
    scheduler.advance(2.0);
    ASSERT_TRUE(drained());
    ASSERT_EQ(host.deliveries.size(), 2);
    EXPECT_EQ(host.deliveries[0].turnID, QStringLiteral("A"));
    EXPECT_EQ(host.deliveries[0].text, QStringLiteral("first"));
    EXPECT_EQ(host.deliveries[1].turnID, QStringLiteral("B"));
    EXPECT_EQ(host.deliveries[1].mode, DictationMode::english);
    EXPECT_FALSE(host.deliveries[1].keepState);
    EXPECT_EQ(diagnosticNames(), QStringList({ QStringLiteral("dictation_success:"), QStringLiteral("dictation_success:") }));
    // Only the two processing states are recorded; no further state change follows the deliveries.
    EXPECT_EQ(host.states, QList<EngineState>({ EngineState::processing(DictationMode::bilingual),
                                                 EngineState::processing(DictationMode::english) }));
    EXPECT_EQ(host.completeAudio, QSet<QString>({ QStringLiteral("A"), QStringLiteral("B") }));
    EXPECT_EQ(host.lastResult, QStringLiteral("second"));
    EXPECT_FALSE(queue.isDraining());
    ASSERT_EQ(recent.entries().size(), 2);
    // The recent-context entry takes its app from the turn target's bundle id.
    EXPECT_EQ(recent.entries().first().app, QStringLiteral("org.example.Chat"));
}

TEST_F(LocalTurnQueueTest, ShortestTranscribedTurnIs4800Bytes)
{
    // 4,799 bytes is one below the boundary: the store entry is dropped, a tooShort failure is
    // raised, the model is never called, and no diagnostic is emitted.
    queue.enqueue(turn(QStringLiteral("short"), 4'799));
    ASSERT_TRUE(drained());
    EXPECT_FALSE(store.hasEntry(QStringLiteral("short")));
    EXPECT_EQ(host.failures, QList<EngineError> { EngineError::tooShort() });
    EXPECT_TRUE(host.model->calls().isEmpty());
    EXPECT_TRUE(host.diagnostics.isEmpty());

    host.model->queueText(QStringLiteral("ok"));
    // Exactly 4,800 bytes is transcribed and delivered.
    queue.enqueue(turn(QStringLiteral("enough"), 4'800));
    ASSERT_TRUE(drained());
    EXPECT_EQ(host.model->calls().size(), 1);
    EXPECT_EQ(host.deliveries.size(), 1);
}

TEST_F(LocalTurnQueueTest, EmptyResultKeepsAudioFrom72000Bytes)
{
    struct Case {
        qint64 bytes;
        bool kept;
        EngineError error;
        QString diagnostic;
    };
    const QList<Case> cases {
        { 72'000, true, EngineError::server(QStringLiteral("local_empty_saved")),
          QStringLiteral("dictation_fail:local_empty_transcript") },
        { 71'999, false, EngineError::noSpeech(), QString() },
    };
    // The fixture is shared across cases, so the per-case lists are cleared here. Deliveries are
    // not cleared because they must stay empty throughout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        host.failures.clear();
        host.diagnostics.clear();
        host.notices.clear();
        const QString id = QStringLiteral("T%1").arg(c.bytes);
        queue.enqueue(turn(id, c.bytes));
        ASSERT_TRUE(drained());
        // At 72,000 bytes the audio is kept with the local_empty_transcript code and a recovery
        // notice. At 71,999 bytes it is dropped, with a plain noSpeech failure and no diagnostic.
        EXPECT_EQ(store.hasEntry(id), c.kept);
        if (c.kept) {
            EXPECT_EQ(errorCode(id), QStringLiteral("local_empty_transcript"));
        }
        EXPECT_EQ(host.failures, QList<EngineError> { c.error });
        EXPECT_EQ(diagnosticNames(), c.diagnostic.isEmpty() ? QStringList() : QStringList { c.diagnostic });
        EXPECT_EQ(host.notices.contains(DictationNotice::recoveryAvailable()), c.kept);
        EXPECT_TRUE(host.deliveries.isEmpty());
        // The last progress report is nullopt, which clears progress after each turn.
        EXPECT_EQ(host.progressReports.last(), std::nullopt);
    }
}

TEST_F(LocalTurnQueueTest, MissingModelKeepsEveryTurnForRetry)
{
    // With no model ready, both turns keep their audio under local_model_missing. No notice or
    // progress report is sent, and one diagnostic is emitted per turn.
    host.model->setReady(false);
    queue.enqueue(turn(QStringLiteral("A"), 9'600));
    queue.enqueue(turn(QStringLiteral("B"), 9'600));
    ASSERT_TRUE(drained());
    EXPECT_EQ(errorCode(QStringLiteral("A")), QStringLiteral("local_model_missing"));
    EXPECT_EQ(errorCode(QStringLiteral("B")), QStringLiteral("local_model_missing"));
    EXPECT_EQ(host.failures.last(), EngineError::server(QStringLiteral("local_model_missing")));
    EXPECT_TRUE(host.notices.isEmpty());
    EXPECT_TRUE(host.progressReports.isEmpty());
    EXPECT_EQ(diagnosticNames().size(), 2);
}

TEST_F(LocalTurnQueueTest, FailureWhileALiveTurnRunsIsRecordedButLeavesTheState)
{
    host.model->queueError(std::make_exception_ptr(LocalDictationError::failed(QStringLiteral("decoder"))));
    // A live turn is in progress with the state at listening. The failure is recorded and
    // announced, but no failure is raised and no state change reaches the host.
    host.activeTurn = true;
    host.state = EngineState::listening(DictationMode::bilingual);
    auto sink = TestLogSink::install();
    queue.enqueue(turn(QStringLiteral("A"), 9'600));
    ASSERT_TRUE(drained());
    EXPECT_EQ(errorCode(QStringLiteral("A")), QStringLiteral("local_transcription_failed"));
    EXPECT_EQ(host.notices, QList<std::optional<DictationNotice>> { DictationNotice::recoveryAvailable() });
    EXPECT_TRUE(host.failures.isEmpty());
    EXPECT_TRUE(host.states.isEmpty());
    EXPECT_EQ(host.state, EngineState::listening(DictationMode::bilingual));
    EXPECT_TRUE(sink->contains(QStringLiteral("local_dictation_error backend=fake-local err=LocalDictationError")));
}

TEST_F(LocalTurnQueueTest, EmptyStreamThenFailingFullTranscriptionFallsBackOnceMore)
{
    // A chunker that cuts every 0.2 s, so two chunks are committed while "speaking".
    auto session = LocalStreamingSession::create(
        scheduler, host.model, DictationMode::bilingual, [] { return QStringList(); },
        LocalStreamingChunker(0.1, 0.2, 0.05, 140.0, 0.05));
    host.model->queueText(QString());
    host.model->queueText(QString());
    const QByteArray audio(19'200, '\x40'); // two whole chunks, no rest
    auto sink = TestLogSink::install();
    session->append(audio);
    ASSERT_TRUE(settle([&] { return !session->isDraining(); }));
    ASSERT_GT(session->committedMidSpeechCount(), 0);
    // The streaming calls are counted here so that only the queue's own full transcriptions are
    // counted below.
    const int streamCalls = int(host.model->calls().size());

    // The first full transcription throws, and the fallback's second attempt returns "recovered".
    host.model->queueError(std::make_exception_ptr(LocalDictationError::failed(QStringLiteral("x"))));
    host.model->queueText(QStringLiteral("recovered"));
    LocalPendingTurn pending = turn(QStringLiteral("S"), audio.size());
    // turn() filled localAudio with different bytes, so it is replaced to make full-call audio
    // comparable with audio.
    pending.localAudio = audio;
    pending.localStream = session;
    queue.enqueue(pending);
    ASSERT_TRUE(drained());

    int fullCalls = 0;
    for (const auto& call : host.model->calls().mid(streamCalls))
        fullCalls += call.audio == audio ? 1 : 0;
    // Both full attempts are sent the whole recording.
    EXPECT_EQ(fullCalls, 2);
    EXPECT_TRUE(sink->contains(QStringLiteral("local_stream_fallback_full err=LocalDictationError")));
    ASSERT_EQ(host.deliveries.size(), 1);
    EXPECT_EQ(host.deliveries.first().text, QStringLiteral("recovered"));
    EXPECT_TRUE(sink->contains(QStringLiteral("local_result backend=fake-local streamed=false")));
}

TEST_F(LocalTurnQueueTest, StreamedTextIsDeliveredWithoutAFullTranscription)
{
    auto session = LocalStreamingSession::create(
        scheduler, host.model, DictationMode::bilingual, [] { return QStringList(); },
        LocalStreamingChunker(0.1, 0.2, 0.05, 140.0, 0.05));
    host.model->queueText(QStringLiteral("hello"));
    host.model->queueText(QStringLiteral("world"));
    const QByteArray audio(19'200, '\x40');
    session->append(audio);
    ASSERT_TRUE(settle([&] { return !session->isDraining(); }));
    const auto callsBefore = host.model->calls().size();
    LocalPendingTurn pending = turn(QStringLiteral("S"), audio.size());
    pending.localStream = session;
    auto sink = TestLogSink::install();
    queue.enqueue(pending);
    ASSERT_TRUE(drained());
    ASSERT_EQ(host.deliveries.size(), 1);
    // The streamed pieces are joined with a single space, and no further model call is made.
    EXPECT_EQ(host.deliveries.first().text, QStringLiteral("hello world"));
    EXPECT_EQ(host.model->calls().size(), callsBefore);
    EXPECT_TRUE(sink->contains(QStringLiteral("local_result backend=fake-local streamed=true")));
}

TEST_F(LocalTurnQueueTest, WakePhraseAloneIsDiscardedWithoutFailure)
{
    // The transcript is the wake phrase alone, on a hands-free turn with a cursor wake phrase set.
    // The turn is discarded: its store entry is removed, no failure is raised, and the engine ends
    // idle.
    host.model->queueText(QStringLiteral("hey Pelmor"));
    LocalPendingTurn pending = turn(QStringLiteral("W"), 9'600);
    pending.origin = TurnOrigin::handsFree();
    pending.cursorWakePhrase = CursorWakePhrase::make(std::nullopt, std::nullopt);
    queue.enqueue(pending);
    ASSERT_TRUE(drained());
    EXPECT_FALSE(store.hasEntry(QStringLiteral("W")));
    EXPECT_TRUE(host.failures.isEmpty());
    EXPECT_TRUE(host.deliveries.isEmpty());
    EXPECT_EQ(host.state, EngineState::idle());
}

TEST_F(LocalTurnQueueTest, SinkGetsTextWithoutEndCommandAndTheSubmitFlag)
{
    struct Case {
        const char* name;
        bool submitAllowed;
        bool submit;
    };
    // The submit flag passed to the sink follows host.submitAllowed. Each case uses its own turn
    // id taken from its name.
    for (const Case& c : { Case { "allowed", true, true }, Case { "not allowed", false, false } }) {
        SCOPED_TRACE(c.name);
        host.submitAllowed = c.submitAllowed;
        host.model->queueText(QStringLiteral("check the build enter"));
        std::optional<std::tuple<QString, double, bool>> got;
        LocalPendingTurn pending = turn(QString::fromUtf8(c.name), 9'600);
        pending.origin = TurnOrigin::handsFree();
        // Released 0.123456 s ago, which the sink receives as 123.5, exactly 123.456 ms rounded to
        // one decimal place.
        pending.released = scheduler.now() - 0.123456;
        pending.sink = [&got](const QString& text, double latency, bool submit) { got = { text, latency, submit }; };
        queue.enqueue(pending);
        ASSERT_TRUE(drained());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(std::get<0>(*got), QStringLiteral("check the build"));
        EXPECT_DOUBLE_EQ(std::get<1>(*got), 123.5);
        EXPECT_EQ(std::get<2>(*got), c.submit);
        // When a pending turn carries its own sink, nothing goes to host.deliveries.
        EXPECT_TRUE(host.deliveries.isEmpty());
        EXPECT_EQ(host.state, EngineState::idle());
    }
}

TEST_F(LocalTurnQueueTest, SendPhraseAloneEndsTheTurnQuietly)
{
    // A bare send leaves empty text after resolveSubmit. The turn then ends idle with no store
    // entry, is not marked complete, and nothing is delivered.
    host.model->queueText(QStringLiteral("send"));
    queue.enqueue(turn(QStringLiteral("P"), 9'600));
    ASSERT_TRUE(drained());
    EXPECT_FALSE(store.hasEntry(QStringLiteral("P")));
    EXPECT_FALSE(host.completeAudio.contains(QStringLiteral("P")));
    EXPECT_TRUE(host.deliveries.isEmpty());
    EXPECT_EQ(host.state, EngineState::idle());
}

TEST_F(LocalTurnQueueTest, StopMarksUnfinishedTurnsAndDeliversNothingMore)
{
    host.model->setLatency(scheduler, 2.0);
    host.model->queueText(QStringLiteral("late"));
    queue.enqueue(turn(QStringLiteral("A"), 9'600));
    queue.enqueue(turn(QStringLiteral("B"), 9'600));
    ASSERT_TRUE(settle([this] { return host.model->calls().size() == 1; }));
    // A is 1 s into its 2 s transcription, and B is still queued.
    scheduler.advance(1.0);
    queue.stop(QStringLiteral("engine_stopped"));
    // The generation is bumped, as happens when the engine is stopped.
    ++host.gen;
    // The clock moves far enough that A's result would have arrived.
    scheduler.advance(5.0);
    // The predicate is never true, so this polls for 300 ms to let any late callback run before
    // the checks.
    TestEnvironment::waitUntil([this] {
        scheduler.runPending();
        return false;
    }, 300); // nothing more may come
    // Both the in-flight turn and the queued turn are marked with the stop reason.
    EXPECT_EQ(errorCode(QStringLiteral("A")), QStringLiteral("engine_stopped"));
    EXPECT_EQ(errorCode(QStringLiteral("B")), QStringLiteral("engine_stopped"));
    EXPECT_TRUE(host.deliveries.isEmpty());
    EXPECT_TRUE(queue.isIdle());
    EXPECT_FALSE(queue.isDraining());
}

} // namespace
