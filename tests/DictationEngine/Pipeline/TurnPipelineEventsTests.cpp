// What transcription events do to a turn: the transcript, the replay after a loss,
// the degraded end, the final wait and the rewrite chunks.
#include "DictationEngine/Pipeline/TurnPipelineHarness.h"

#include <gtest/gtest.h>

using namespace pipeline_test;
using Strings = std::vector<std::string>;

namespace {

// Two turn identifiers; the expected event lines name the turn by these, as in "checkpoint A: ..."
// or "started A".
const QString turnA = QStringLiteral("A");
const QString turnB = QStringLiteral("B");

// Builds a commit event for an item, with an optional predecessor item that places it in the
// spoken order; without one, the event carries no predecessor.
STTEvent committed(const char* item, std::optional<const char*> previous = std::nullopt)
{
    // The predecessor is converted only when one is given, so a commit without it stays distinct
    // from a commit naming an empty item.
    return STTEvent::committed(QString::fromUtf8(item),
                               previous ? std::optional<QString>(QString::fromUtf8(*previous)) : std::nullopt);
}
// Builds an incremental text event; the texts of one item's deltas are appended to each other, so
// "Hel" then "lo" reads "Hello".
STTEvent delta(const char* item, const char* text)
{
    return STTEvent::delta(QString::fromUtf8(item), QString::fromUtf8(text));
}
// Builds the final transcript event for one item, which replaces that item's delta text once
// cleaned.
STTEvent completed(const char* item, const char* transcript)
{
    return STTEvent::completed(QString::fromUtf8(item), QString::fromUtf8(transcript));
}

// A streaming turn released after two segments: one cut at 25 s, one at the release.
void releasedAfterTwoSegments(Harness& harness)
{
    // The append below adds 26 chunks of 48'000 bytes, enough to pass the 25 s segment cut before
    // the release commits the rest.
    harness.streamingTurn(turnA);
    harness.append(loud(48'000), 26);
    harness.pipeline->release(harness.now());
    // An ASSERT inside a void helper only returns from the helper, so callers still run after a
    // failure here; the commit count of 2 is the cut plus the release.
    ASSERT_EQ(harness.turn()->commits, 2);
}

} // namespace

TEST(TurnPipelineEvents, CommittedItemsFollowTheirPredecessors)
{
    struct Case {
        const char* name;
        QList<STTEvent> events;
        QStringList order;
    };
    // For "inserted right after its predecessor", d names a, so it goes straight after a and
    // before b, giving a d b c; a known item committed again keeps its place whatever predecessor
    // it now names.
    const Case cases[] = {
        { "successor first", { committed("b", "a"), committed("a") }, { "b", "a" } },
        { "in order", { committed("a"), committed("b", "a") }, { "a", "b" } },
        { "inserted right after its predecessor",
          { committed("a"), committed("b", "a"), committed("c", "b"), committed("d", "a") }, { "a", "d", "b", "c" } },
        { "an unknown predecessor appends", { committed("a"), committed("c", "x") }, { "a", "c" } },
        { "a repeated commit changes nothing", { committed("a"), committed("b", "a"), committed("a", "b") },
          { "a", "b" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.streamingTurn(turnA);
        // Every case starts from a fresh harness, so the order built by one case cannot leak into
        // the next.
        for (const STTEvent& event : test.events)
            harness.receive(event);
        EXPECT_EQ(harness.turn()->committedOrder, test.order);
    }
}

TEST(TurnPipelineEvents, TheTranscriptJoinsItemsInSpokenOrder)
{
    Harness harness;
    harness.streamingTurn(turnA);
    // Deltas arrive for c, b and a before any commit, so first-heard order (c b a ...) differs
    // from spoken order (a b ...).
    harness.receive(delta("c", "live"));
    harness.receive(delta("b", "world"));
    harness.receive(delta("a", "Hel"));
    harness.receive(delta("a", "lo"));
    harness.receive(committed("a"));
    harness.receive(committed("b", "a"));
    // An empty delta still registers e in the heard order, but adds no word, so the transcript
    // gets no doubled space between "live" and "Ads".
    harness.receive(delta("e", ""));
    // The expected partial shows this delta's text mapped to its canonical term when the
    // transcript is joined.
    harness.receive(delta("d", "애즈 리포트"));
    // a, b committed; then the uncommitted c, e (empty) and d in the order first heard.
    EXPECT_EQ(harness.turn()->partial, QStringLiteral("Hello world live Ads report"));
    // While streaming, the final text is kept equal to the live partial, so a turn cut short still
    // has a final text.
    EXPECT_EQ(harness.turn()->final, harness.turn()->partial);
    EXPECT_EQ(harness.turn()->order, (QStringList { "c", "b", "a", "e", "d" }));
    EXPECT_EQ(harness.described().back(), "checkpoint A: Hello world live Ads report");
}

TEST(TurnPipelineEvents, EveryTranscriptEventIsACheckpointAndFailuresAreNot)
{
    Harness harness;
    harness.streamingTurn(turnA, { loud(9'600) });

    harness.receive(committed("a"));
    harness.receive(delta("a", "hi"));
    harness.receive(delta("a", "")); // unchanged text: still a checkpoint
    harness.receive(completed("a", "hi"));
    // The commit itself is the first checkpoint, with an empty transcript, before any delta has
    // arrived.
    EXPECT_EQ(harness.described(),
              (Strings { "started A", "checkpoint A: ", "checkpoint A: hi", "checkpoint A: hi", "checkpoint A: hi" }));

    // Only the lines produced after this index are checked, so the five lines above do not count.
    const size_t before = harness.events.size();
    harness.receive(STTEvent::error(QStringLiteral("server_error")));
    harness.receive(STTEvent::failed());
    harness.receive(STTEvent::disconnected());
    // rfind with position 0 is a starts-with test: no line after the failures may begin with
    // "checkpoint".
    for (const std::string& line : harness.describedSince(before))
        EXPECT_EQ(line.rfind("checkpoint", 0), std::string::npos) << line;
}

TEST(TurnPipelineEvents, AFailureAppliesOnlyToTheItemItNames)
{
    Harness harness;
    harness.streamingTurn(turnA, { loud(9'600) });
    harness.receive(committed("a"));
    harness.receive(delta("a", "hi"));

    // A late failure for an item of an earlier turn leaves this one running.
    const size_t before = harness.events.size();
    // The named item was never committed in this turn, so the failure produces no event line at
    // all.
    harness.receive(STTEvent::failed(QStringLiteral("item_of_an_earlier_turn"), QStringLiteral("audio_unintelligible")));
    EXPECT_TRUE(harness.describedSince(before).empty());
    harness.receive(completed("a", "hi"));
    EXPECT_EQ(harness.described().back(), "checkpoint A: hi");

    // A failure of this turn's own item is this turn's failure.
    harness.receive(STTEvent::failed(QStringLiteral("a"), QStringLiteral("audio_unintelligible")));
    // A failure naming a committed item of this turn starts the retry path, and uses the same code
    // as an unnamed failure.
    EXPECT_EQ(harness.described().back(), "retrying A transcription_failed");
}

TEST(TurnPipelineEvents, CompletedTranscriptsAreCleanedOrThrownAway)
{
    struct Case {
        const char* name;
        const char* deltas;
        const char* transcript;
        QString text;
        bool audioIncomplete;
    };
    // The whitespace case keeps the earlier delta text and marks the audio incomplete; in "Hello
    // мир мир" two of three words are in a foreign script, which is enough to drop the whole text.
    const Case cases[] = {
        { "trimmed", "Hello", "  Hello there \n", QStringLiteral("Hello there"), false },
        { "canonical terms", "", "Ads 레포트 보내줘", QStringLiteral("Ads report 보내줘"), false },
        { "only white space keeps the deltas", "partial words", " \n\t ", QStringLiteral("partial words"), true },
        { "a foreign script is dropped", "Привет", "Привет мир", QString(), false },
        { "mostly a foreign script is dropped", "", "Hello мир мир", QString(), false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.streamingTurn(turnA);
        harness.receive(committed("a"));
        // A delta is sent only when the case gives non-empty delta text, so the "canonical terms"
        // and "mostly foreign" cases see just the completion.
        if (*test.deltas)
            harness.receive(delta("a", test.deltas));
        harness.receive(completed("a", test.transcript));
        // Whatever the cleaning decides, the stored item text, the joined partial and the
        // completion time agree with it.
        EXPECT_EQ(harness.turn()->texts.value(QStringLiteral("a")), test.text);
        EXPECT_EQ(harness.turn()->partial, test.text);
        EXPECT_EQ(harness.turn()->audioIncomplete, test.audioIncomplete);
        EXPECT_TRUE(harness.turn()->completed.contains(QStringLiteral("a")));
        EXPECT_EQ(harness.turn()->finalAt, harness.now());
    }
}

// With no turn started, even a disconnection neither records an event nor opens a connection.
TEST(TurnPipelineEvents, EventsWithoutATurnAreIgnored)
{
    Harness harness;
    harness.receive(committed("a"));
    harness.receive(STTEvent::disconnected());
    EXPECT_TRUE(harness.events.empty());
    EXPECT_EQ(harness.socket->connectCount(), 0);
}

TEST(TurnPipelineFinalWait, TheFlagIsSetWhenEverySegmentHasComeBackAfterTheRelease)
{
    Harness harness;
    harness.streamingTurn(turnA);
    // The turn is finished (and forgotten) as soon as its transcripts are final.
    const auto turn = harness.turn();
    // 26 chunks of 48'000 bytes pass the 25 s cut, so the first segment is committed before the
    // release.
    harness.append(loud(48'000), 26);
    harness.receive(committed("a"));
    harness.receive(completed("a", "first"));
    // The first segment's completion arrives while the turn is still open, and the flag waits for
    // the release.
    EXPECT_FALSE(turn->finalFlag.isSet()) << "not before the release";

    // The release commits the second segment.
    harness.pipeline->release(harness.now());
    ASSERT_EQ(turn->commits, 2);
    EXPECT_FALSE(turn->finalFlag.isSet());
    harness.receive(completed("a", "first"));
    // The repeated completion of a leaves the flag unset, so completions are counted per item, not
    // per event.
    EXPECT_FALSE(turn->finalFlag.isSet()) << "a second completion of one item counts once";
    harness.receive(committed("b", "a"));
    EXPECT_FALSE(turn->finalFlag.isSet());
    harness.receive(completed("b", "second"));
    // Two commits, two distinct completed items (a and b): every segment is back, so the flag is
    // set and the result is emitted.
    EXPECT_TRUE(turn->finalFlag.isSet());
    EXPECT_EQ(turn->partial, QStringLiteral("first second"));
    EXPECT_EQ(harness.described().back(), "result A: first second");
}

TEST(TurnPipelineFinalWait, GivesUpAfterFifteenSecondsWithTheTimeoutCode)
{
    Harness harness;
    releasedAfterTwoSegments(harness);
    const auto turn = harness.turn();
    // Pending scheduled work runs before the clock moves, so the wait measured below starts from
    // the release.
    harness.scheduler.runPending();
    harness.receive(committed("a"));
    harness.receive(completed("a", "only one"));
    ASSERT_EQ(harness.socket->closeCount(), 0);

    // 14.9 s after the release nothing has happened; the next 0.1 s reaches the 15 s limit.
    harness.scheduler.advance(14.9);
    EXPECT_EQ(turn->offlineCode, std::nullopt);
    EXPECT_EQ(harness.socket->closeCount(), 0);
    harness.scheduler.advance(0.1);
    EXPECT_EQ(turn->offlineCode, QStringLiteral("stt_final_timeout"));
    // The timeout closes the connection once and leaves the socket not ready for the next turn.
    EXPECT_EQ(harness.socket->closeCount(), 1);
    EXPECT_FALSE(harness.socket->isReady());
    EXPECT_EQ(turn->partial, QStringLiteral("only one"));
    // The turn is not failed by the timeout: it ends with the one transcript that arrived.
    EXPECT_EQ(harness.described().back(), "result A: only one") << "the turn goes on with what it has";
}

TEST(TurnPipelineFinalWait, EndsWithTheLastTranscriptAndNotAtTheTimeout)
{
    Harness harness;
    releasedAfterTwoSegments(harness);
    const auto turn = harness.turn();
    // Both completions arrive at 10 s, inside the 15 s wait, so the timer must do nothing when it
    // would have fired.
    harness.scheduler.advance(10);
    harness.receive(completed("a", "one"));
    harness.receive(completed("b", "two"));
    EXPECT_TRUE(turn->finalFlag.isSet());
    // Another 20 s carries the clock past where the 15 s timer would have fired.
    harness.scheduler.advance(20);
    EXPECT_EQ(turn->offlineCode, std::nullopt);
    EXPECT_EQ(harness.socket->closeCount(), 0);
}

TEST(TurnPipelineFinalWait, ADroppedTurnsWaitLeavesTheNextTurnsConnectionAlone)
{
    Harness harness;
    releasedAfterTwoSegments(harness);
    harness.scheduler.runPending();
    // Turn A is cancelled while its 15 s wait is armed; the new turn B reuses the connection.
    harness.pipeline->cancelCurrentTurn();
    harness.streamingTurn(turnB, { loud(9'600) });

    // 16 s is past A's deadline; B's connection must not be closed by A's timer.
    harness.scheduler.advance(16);
    EXPECT_EQ(harness.socket->closeCount(), 0);
    EXPECT_TRUE(harness.socket->isReady());
    EXPECT_EQ(harness.turn()->id, turnB);
    EXPECT_EQ(harness.turn()->offlineCode, std::nullopt);
}

TEST(TurnPipelineRecovery, ALossIsReplayedOnceThenTheTurnDegrades)
{
    Harness harness;
    // The grant carries its own session prompt, so the replay can be checked to send no extra
    // prompt update.
    harness.socket->setGrantSession(QStringLiteral("Base."), {}, {});
    // Three chunks of 48'000 bytes go into the replay log before the loss.
    harness.streamingTurn(turnA, { loud(48'000), loud(48'000), loud(48'000) });
    harness.receive(committed("a"));
    harness.receive(delta("a", "hello"));
    const qsizetype promptUpdates = harness.socket->promptUpdates().size();
    const size_t before = harness.events.size();

    // Holding connects keeps the reconnection pending, so the state in between can be checked and
    // audio appended to it.
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold);
    harness.socket->setReady(false);
    harness.receive(STTEvent::disconnected());
    EXPECT_EQ(harness.describedSince(before), Strings { "retrying A connection_lost" });
    EXPECT_EQ(harness.socket->closeCount(), 1);
    // The text heard before the loss is kept aside while the live transcript, order, texts and
    // commit count are reset for the replay.
    EXPECT_EQ(harness.turn()->prefailurePartial, QStringLiteral("hello"));
    EXPECT_TRUE(harness.turn()->partial.isEmpty());
    EXPECT_TRUE(harness.turn()->order.isEmpty());
    EXPECT_TRUE(harness.turn()->texts.isEmpty());
    EXPECT_EQ(harness.turn()->commits, 0);
    EXPECT_TRUE(harness.turn()->retried);

    // Audio heard during the reconnection is in the replay log.
    harness.append(loud(2'400));
    // Audio appended while reconnecting is only held back, 2'400 bytes, and is sent once the
    // connection is ready.
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 2'400);
    harness.socket->finishHeldConnects(true);
    harness.scheduler.runPending();
    EXPECT_EQ(harness.socket->connectCount(), 2);
    // The reconnection announces itself again, but the pipeline still counts a single turn.
    EXPECT_EQ(harness.socket->announcements().size(), 2);
    EXPECT_EQ(harness.pipeline->turnCount(), 1);
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 0);
    // 3 × 48'000 were sent first; the replay sends those again plus the 2'400 held, 290'400 bytes
    // in all.
    EXPECT_EQ(harness.socket->sentBytes(), 3 * 48'000 + 3 * 48'000 + 2'400) << "the whole log is sent again";
    // The replay goes out as one block: 3 × 48'000 + 2'400 = 146'400 bytes.
    EXPECT_EQ(harness.socket->sentAudio().last().size(), 3 * 48'000 + 2'400);
    EXPECT_EQ(harness.socket->promptUpdates().size(), promptUpdates) << "the replay uses the grant's own prompt";
    EXPECT_EQ(harness.describedSince(before), Strings { "retrying A connection_lost" }) << "no second start";

    harness.receive(committed("r1"));
    harness.receive(delta("r1", "hello again"));
    EXPECT_EQ(harness.described().back(), "checkpoint A: hello again");

    // The turn has already retried once, so this retryable error degrades it instead of
    // reconnecting a third time.
    harness.receive(STTEvent::error(QStringLiteral("server_error")));
    EXPECT_EQ(harness.described().back(), "degraded A STT_server_error");
    EXPECT_EQ(harness.turn()->offlineCode, QStringLiteral("STT_server_error"));
    EXPECT_EQ(harness.socket->connectCount(), 2);
    // Degrading closes the replayed connection, the second close in this test, without opening a
    // new one.
    EXPECT_EQ(harness.socket->closeCount(), 2);
}

TEST(TurnPipelineRecovery, FailureCodesDecideBetweenReplayAndDegradation)
{
    struct Case {
        STTEvent event;
        std::string outcome;
    };
    // server_error and rate_limited_timeout are retried; invalid_request_error and quota_exceeded
    // degrade at once; both code families get the STT_ prefix.
    const Case cases[] = {
        { STTEvent::error(QStringLiteral("server_error")), "retrying A STT_server_error" },
        { STTEvent::error(QStringLiteral("rate_limited_timeout")), "retrying A STT_rate_limited_timeout" },
        { STTEvent::error(QStringLiteral("invalid_request_error")), "degraded A STT_invalid_request_error" },
        { STTEvent::error(QStringLiteral("quota_exceeded")), "degraded A STT_quota_exceeded" },
        { STTEvent::failed(), "retrying A transcription_failed" },
        { STTEvent::disconnected(), "retrying A connection_lost" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.outcome);
        Harness harness;
        harness.streamingTurn(turnA, { loud(9'600) });
        harness.receive(test.event);
        // Index 0 is always "started A", so index 1 is the first reaction to the event.
        EXPECT_EQ(harness.described().at(1), test.outcome);
    }
}

TEST(TurnPipelineRecovery, NoReplayWithoutTheWholeAudioInTheLog)
{
    struct Case {
        const char* name;
        QList<qsizetype> chunks;
        bool replayed;
    };
    // 25 × 48'000 = 1'200'000 bytes fills the log exactly; two more 2'400-byte chunks overflow it.
    const QList<qsizetype> full(25, 48'000);
    QList<qsizetype> overflowed = full;
    overflowed << 2'400 << 2'400;
    // 1'199 × 1'000 + 2'400 = 1'201'400 bytes: no chunk was dropped, but the total exceeds
    // 1'200'000, so there is no replay either.
    QList<qsizetype> tooLong(1'199, 1'000);
    tooLong << 2'400;
    const Case cases[] = {
        { "exactly the log's limit", full, true },
        { "the log gave up on a chunk", overflowed, false },
        { "the whole audio, but more than the limit", tooLong, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.streamingTurn(turnA);
        for (qsizetype size : test.chunks)
            harness.append(loud(size));
        harness.receive(STTEvent::disconnected());
        EXPECT_EQ(harness.described().at(1), test.replayed ? "retrying A connection_lost" : "degraded A connection_lost");
        // A replay shows as a second connect; a degraded turn does not reconnect.
        EXPECT_EQ(harness.socket->connectCount(), test.replayed ? 2 : 1);
    }
}

TEST(TurnPipelineRecovery, AReplayedReleasedTurnFinishesWithinTheOriginalWait)
{
    Harness harness;
    harness.streamingTurn(turnA);
    const auto turn = harness.turn();
    harness.append(loud(48'000), 10);
    harness.pipeline->release(harness.now());
    harness.scheduler.runPending();
    // 10 chunks of 48'000 bytes put the release commit at 480'000.
    EXPECT_EQ(harness.socket->commitPositions(), QList<qint64> { 480'000 });
    harness.scheduler.advance(5);
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold);
    harness.receive(STTEvent::disconnected());
    // After the release the turn takes no more audio, so only the logged audio can be replayed.
    EXPECT_FALSE(turn->acceptingAudio);

    harness.socket->finishHeldConnects(true);
    harness.scheduler.runPending();
    // Replayed from the start, and the released turn's last segment committed again.
    EXPECT_EQ(harness.socket->commitPositions(), (QList<qint64> { 480'000, 960'000 }));
    // The commit count was reset by the loss, and the replay's single commit sets it to 1.
    EXPECT_EQ(turn->commits, 1);
    EXPECT_TRUE(turn->finishing);

    // The wait did not start again: it ends 15 s after the release.
    harness.scheduler.advance(9.9);
    EXPECT_EQ(turn->offlineCode, std::nullopt);
    harness.scheduler.advance(0.1);
    EXPECT_EQ(turn->offlineCode, QStringLiteral("stt_final_timeout"));
}

TEST(TurnPipelineRecovery, AFailedReconnectionDegradesWithItsOwnCode)
{
    struct Case {
        FakeTranscriptionSocket::ConnectBehaviour behaviour;
        std::string outcome;
    };
    const Case cases[] = {
        { FakeTranscriptionSocket::ConnectBehaviour::fail, "degraded A grant_http_503" },
        { FakeTranscriptionSocket::ConnectBehaviour::failUncoded, "degraded A STT_server_error" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.outcome);
        Harness harness;
        harness.streamingTurn(turnA, { loud(9'600) });
        // With fail the reconnection reports the given code; with failUncoded it has none, and
        // STT_server_error is used.
        harness.socket->setConnectBehaviour(test.behaviour, QStringLiteral("grant_http_503"));
        harness.receive(STTEvent::error(QStringLiteral("server_error")));
        EXPECT_EQ(harness.described(), (Strings { "started A", "retrying A STT_server_error", test.outcome }));
    }
}

TEST(TurnPipelineRecovery, AReleasedTurnThatDegradesEndsItsWaitAtOnce)
{
    Harness harness;
    releasedAfterTwoSegments(harness);
    const auto turn = harness.turn();
    harness.scheduler.runPending();
    harness.receive(STTEvent::error(QStringLiteral("invalid_audio")));
    // Nothing was recognised: the degraded turn fails with its code at once.
    EXPECT_EQ(harness.describedSince(harness.events.size() - 2),
              (std::vector<std::string> { "degraded A STT_invalid_audio", "error A STT_invalid_audio" }));
    // The flag is set right away, so nothing waits on the 15 s timer.
    EXPECT_TRUE(turn->finalFlag.isSet());
    EXPECT_EQ(harness.socket->closeCount(), 1);
    harness.scheduler.advance(20);
    EXPECT_EQ(turn->offlineCode, QStringLiteral("STT_invalid_audio"));
    // 20 s later the timer has closed nothing further and the code is unchanged.
    EXPECT_EQ(harness.socket->closeCount(), 1);
}

TEST(TurnPipelineRecovery, ALostConnectionBeforeTheReleaseIsFinishedByTheReplay)
{
    Harness harness;
    harness.streamingTurn(turnA, { loud(9'600) });
    // The socket is not ready, so the release cannot commit and the turn is not marked finishing.
    harness.socket->setReady(false); // lost without a word yet
    harness.pipeline->release(harness.now());
    EXPECT_FALSE(harness.turn()->finishing);
    EXPECT_EQ(harness.socket->commitCount(), 0);

    harness.receive(STTEvent::disconnected());
    // The disconnection replays the 9'600 logged bytes after the first 9'600, and the commit the
    // release could not send lands at 19'200.
    EXPECT_EQ(harness.socket->commitPositions(), QList<qint64> { 9'600 + 9'600 });
    EXPECT_TRUE(harness.turn()->finishing);
}

TEST(TurnPipelineFailure, FailingATurnClosesARelayConnectionOnly)
{
    struct Case {
        std::optional<QString> transport;
        int closes;
    };
    // A relay transport is closed when its turn fails; a direct connection (no transport) stays
    // open.
    for (const Case& test : { Case { QStringLiteral("relay-v1"), 1 }, Case { std::nullopt, 0 } }) {
        SCOPED_TRACE(test.transport.value_or(QStringLiteral("direct")).toStdString());
        Harness harness;
        harness.socket->setGrantTransport(test.transport);
        harness.streamingTurn(turnA, { loud(9'600) });
        // The test access class reaches the pipeline's failure path directly, with a code no event
        // would produce.
        TurnPipelineTestAccess::fail(*harness.pipeline, QStringLiteral("no_speech"));
        EXPECT_EQ(harness.described().back(), "error A no_speech");
        // After the failure the pipeline has no current turn.
        EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt);
        EXPECT_EQ(harness.socket->closeCount(), test.closes);
    }
}

TEST(TurnPipelineText, RetryableFailureCodes)
{
    // Each retryable code here names a connection, timeout, transcription or server problem; the
    // rejected ones are about account, consent, invite, transport, request or input.
    for (const char* code : { "connection_lost", "transcription_failed", "timeout", "STT_server_error", "network_-1001" })
        EXPECT_TRUE(TurnPipeline::isRetryableFailure(QString::fromUtf8(code))) << code;
    for (const char* code : { "not_signed_in", "audio_too_long", "STT_invalid_request_error", "grant_quota_exceeded",
                              "consent_required", "not_invited", "unsupported_transport", "STT_missing_turn" })
        EXPECT_FALSE(TurnPipeline::isRetryableFailure(QString::fromUtf8(code))) << code;
}

TEST(TurnPipelineText, RewriteChunks)
{
    // Thirty Hangul syllables, the lead-in before the space in the "first 40 characters" case.
    const QString hangul30 = QString(30, QChar(0xAC00));
    struct Case {
        const char* name;
        QString text;
        QList<qsizetype> lengths;
    };
    // Pure ASCII text takes chunks of up to 600 units, text with any non-ASCII character 120; a
    // space or full stop breaks early only late enough in the chunk, so 300 of 600 and 60 of 120
    // break, while 150 of 600 and 31 of 120 do not.
    const Case cases[] = {
        { "empty", QString(), {} },
        { "600 ASCII characters", QString(600, QLatin1Char('a')), { 600 } },
        { "601 ASCII characters with a space after 300", QString(300, QLatin1Char('a')) + QLatin1Char(' ') + QString(300, QLatin1Char('b')),
          { 301, 300 } },
        { "a space too early is no break", QString(150, QLatin1Char('a')) + QLatin1Char(' ') + QString(450, QLatin1Char('b')),
          { 600, 1 } },
        { "130 Hangul syllables", QString(130, QChar(0xAC00)), { 120, 10 } },
        { "a space within the first 40 characters", hangul30 + QLatin1Char(' ') + QString(100, QChar(0xAC00)),
          { 120, 11 } },
        { "a full stop after 60 characters", QString(59, QChar(0xAC00)) + QStringLiteral("。") + QString(100, QChar(0xAC00)),
          { 60, 100 } },
        { "one non-ASCII character lowers the limit", QStringLiteral("é") + QString(129, QLatin1Char('a')), { 120, 10 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Chunk lengths are counted in UTF-16 units, the unit QString::size returns.
        const QStringList chunks = TurnPipeline::rewriteChunks(test.text);
        QList<qsizetype> lengths;
        for (const QString& chunk : chunks)
            lengths.append(chunk.size());
        EXPECT_EQ(lengths, test.lengths);
        // Joining the chunks must give the input back exactly, so breaks keep spaces and stops in
        // the chunks.
        EXPECT_EQ(chunks.join(QString()), test.text) << "nothing is lost or trimmed";
    }

    // The 301-unit chunk keeps its space at the end.
    EXPECT_TRUE(TurnPipeline::rewriteChunks(QString(300, QLatin1Char('a')) + QLatin1Char(' ') + QString(300, QLatin1Char('b')))
                    .first()
                    .endsWith(QLatin1Char(' ')));

    // Characters are never split: 70 flags of two surrogate pairs each (4 units) make 280 units.
    QString flags;
    // Each flag is 4 UTF-16 units, so 70 flags make 280 units; 120 units hold exactly 30 flags,
    // giving chunks of 120, 120 and 40.
    for (int index = 0; index < 70; ++index)
        flags += QStringLiteral("🇰🇷");
    const QStringList flagChunks = TurnPipeline::rewriteChunks(flags);
    ASSERT_EQ(flagChunks.size(), 3);
    EXPECT_EQ(flagChunks[0].size(), 120);
    EXPECT_EQ(flagChunks[2].size(), 40);
}

TEST(TurnPipelineText, HasTranslationsOfNoTextsIsTrue)
{
    FakeScheduler scheduler;
    // A bilingual turn with no texts of its own.
    const TurnPipeline::Turn turn(turnA, DictationMode::bilingual, std::nullopt, {}, scheduler);
    // An empty list counts as translated, while one untranslated sentence in a turn without
    // translations does not.
    EXPECT_TRUE(TurnPipeline::hasTranslations({}, turn));
    EXPECT_FALSE(TurnPipeline::hasTranslations({ QStringLiteral("hello.") }, turn));
}
