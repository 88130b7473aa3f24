// Turns, the connection reuse rule, the path of the audio and the release.
#include "DictationEngine/Pipeline/TurnPipelineHarness.h"

#include <gtest/gtest.h>

using namespace pipeline_test;
using Strings = std::vector<std::string>;
using Sizes = std::vector<qsizetype>;

namespace {

const QString turnA = QStringLiteral("A");
const QString turnB = QStringLiteral("B");

} // namespace

TEST(TurnPipelineTurns, AnotherTurnIsBusyAndTheInstalledTurnKeepsItsAudio)
{
    Harness harness;
    // Installs turn A with its mode and app before any connection exists, so the two appended
    // chunks wait as 4,800 pending bytes.
    harness.pipeline->startTurn(turnA, DictationMode::english, QStringLiteral("com.slack.Slack"));
    harness.append(loud(2'400), 2);
    harness.pipeline->setTurnPromptSuffix(QStringLiteral(" Hint."));

    // A begin with a different ID is refused as busy and touches nothing: the pending audio, the
    // connection count and the prompt hint all stay.
    harness.begin(turnB);
    EXPECT_EQ(harness.described(), Strings { "error B busy" });
    EXPECT_EQ(harness.pipeline->currentTurnID(), turnA);
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 4'800);
    EXPECT_EQ(harness.socket->connectCount(), 0);
    EXPECT_EQ(harness.pipeline->turnPromptSuffix(), QStringLiteral(" Hint.")) << "a refused turn leaves the hint";

    // A begin with the installed ID connects, sends the 4,800 buffered bytes in one piece, sends
    // the prompt with the hint and then clears it, and announces the turn with its app.
    harness.begin(turnA);
    EXPECT_EQ(harness.describedSince(1), Strings { "started A" });
    EXPECT_EQ(harness.turn()->mode, DictationMode::english) << "the installed turn is kept";
    EXPECT_EQ(harness.sentSizes(), Sizes { 4'800 });
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 0);
    EXPECT_EQ(harness.socket->prompt(), QStringLiteral(" Hint."));
    EXPECT_TRUE(harness.pipeline->turnPromptSuffix().isEmpty());
    ASSERT_EQ(harness.socket->announcements().size(), 1);
    EXPECT_EQ(harness.socket->announcements()[0].first, turnA);
    EXPECT_EQ(harness.socket->announcements()[0].second, QStringLiteral("com.slack.Slack"));
    EXPECT_EQ(harness.pipeline->turnCount(), 1);
}

TEST(TurnPipelineTurns, ReleaseWhileConnectingRecordsTheTimeAndTheSetUpFinishes)
{
    Harness harness;
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold);
    harness.pipeline->startTurn(turnA, DictationMode::bilingual, std::nullopt);
    harness.begin(turnA);
    harness.append(loud(2'400), 5);
    // The release comes while the connect is held, so it only records the time; 5 × 2,400 = 12,000
    // bytes are counted and the append after it is dropped.
    harness.pipeline->release(1'001.5);
    harness.append(loud(2'400)); // after the release: dropped

    EXPECT_TRUE(harness.events.empty());
    EXPECT_EQ(harness.turn()->released, 1'001.5);
    EXPECT_EQ(harness.turn()->bytes, 12'000);
    EXPECT_FALSE(harness.turn()->finishing);
    EXPECT_EQ(harness.socket->commitCount(), 0);

    // Once the connect succeeds the setup runs in order: the turn starts, the 12,000 bytes go out
    // in one send, and the deferred release commits at 12,000 and marks the turn finishing.
    harness.socket->finishHeldConnects(true);
    harness.scheduler.runPending();
    EXPECT_EQ(harness.described(), (Strings { "started A", "checkpoint A: " }));
    EXPECT_EQ(harness.sentSizes(), Sizes { 12'000 });
    EXPECT_EQ(harness.socket->commitPositions(), QList<qint64> { 12'000 });
    EXPECT_TRUE(harness.turn()->finishing);
}

TEST(TurnPipelineTurns, ATurnNeedsAtLeastATenthOfASecond)
{
    struct Case {
        qsizetype bytes;
        bool tooShort;
    };
    // 4,800 bytes is 0.1 s; 4,798 is two bytes short and fails with recording_too_short instead of
    // a commit.
    for (const Case& test : { Case { 4'798, true }, Case { 4'800, false } }) {
        SCOPED_TRACE(test.bytes);
        Harness harness;
        harness.streamingTurn(turnA, { loud(test.bytes) });
        harness.pipeline->release(harness.now());
        if (test.tooShort) {
            EXPECT_EQ(harness.describedSince(1), Strings { "error A recording_too_short" });
            EXPECT_EQ(harness.socket->commitCount(), 0);
            EXPECT_EQ(harness.pipeline->currentTurnID(), turnA) << "the reset drops the turn when it runs";
            // The scheduled reset then drops the turn, closes the socket and reconnects, and the
            // turn count returns to 0.
            harness.scheduler.runPending();
            EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt);
            EXPECT_EQ(harness.socket->closeCount(), 1);
            EXPECT_EQ(harness.socket->connectCount(), 2);
            EXPECT_EQ(harness.pipeline->turnCount(), 0);
        } else {
            // Enough audio is committed at its end, 4,800, and the connection stays open.
            EXPECT_EQ(harness.describedSince(1), Strings { "checkpoint A: " });
            EXPECT_EQ(harness.socket->commitPositions(), QList<qint64> { 4'800 });
            EXPECT_TRUE(harness.turn()->finishing);
            EXPECT_EQ(harness.socket->closeCount(), 0);
        }
    }
}

TEST(TurnPipelineTurns, PendingAudioDegradesTheTurnPastThirtySeconds)
{
    Harness harness;
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold);
    harness.pipeline->startTurn(turnA, DictationMode::bilingual, std::nullopt);
    harness.begin(turnA);
    // 30 × 48,000 = 1,440,000 bytes, thirty seconds, is the most that may wait for a held connect;
    // reaching it raises no event.
    harness.append(loud(48'000), 30);
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 1'440'000);
    EXPECT_TRUE(harness.events.empty());

    // One more byte, 1,440,001, degrades the turn with connection_lost, drops the waiting audio
    // and closes the socket.
    harness.append(QByteArray(1, '\1'));
    EXPECT_EQ(harness.described(), Strings { "degraded A connection_lost" });
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 0);
    EXPECT_EQ(harness.turn()->offlineCode, QStringLiteral("connection_lost"));
    EXPECT_EQ(harness.socket->closeCount(), 1);

    // The close abandons the connection attempt; a degraded turn is neither retried nor set up.
    harness.scheduler.runPending();
    harness.append(loud(2'400));
    EXPECT_EQ(harness.described(), Strings { "degraded A connection_lost" });
    EXPECT_EQ(harness.socket->connectCount(), 1);
    EXPECT_EQ(harness.turn()->bytes, 1'440'001 + 2'400) << "a degraded turn only counts its audio";
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 0);
    EXPECT_FALSE(harness.turn()->acceptingAudio);

    // No commit is made, since nothing of a degraded turn was streamed.
    harness.pipeline->release(harness.now());
    EXPECT_TRUE(harness.turn()->finishing) << "a degraded turn finishes at its release";
    EXPECT_EQ(harness.socket->commitCount(), 0);
}

TEST(TurnPipelineAudio, BufferedAudioGoesOutInBatchesOfHalfASecond)
{
    struct Case {
        const char* name;
        QList<qsizetype> chunks;
        Sizes sent;
    };
    // 2,400-byte chunks: ten of them fill exactly one 24,000-byte (0.5 s) batch.
    const QList<qsizetype> ten(10, 2'400);
    const QList<qsizetype> eleven(11, 2'400);
    const QList<qsizetype> twenty(20, 2'400);
    // Whole chunks are joined while the batch stays within 24,000 bytes; in {2,400, 30,000, 2,400}
    // the 30,000-byte chunk cannot join either neighbour, so all three go alone, and 20,000 +
    // 4,000 fills a batch exactly, leaving the last byte for the next.
    const Case cases[] = {
        { "ten small chunks", ten, { 24'000 } },
        { "eleven small chunks", eleven, { 24'000, 2'400 } },
        { "twenty small chunks", twenty, { 24'000, 24'000 } },
        { "a large chunk goes alone", { 2'400, 30'000, 2'400 }, { 2'400, 30'000, 2'400 } },
        { "unequal chunks", { 20'000, 4'000, 1 }, { 24'000, 1 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold);
        harness.pipeline->startTurn(turnA, DictationMode::bilingual, std::nullopt);
        for (qsizetype size : test.chunks)
            harness.append(loud(size));
        harness.begin(turnA);
        harness.socket->finishHeldConnects(true);
        harness.scheduler.runPending();
        EXPECT_EQ(harness.sentSizes(), test.sent);
        // Flushing the buffered audio is not a commit.
        EXPECT_EQ(harness.socket->commitCount(), 0);
    }
}

TEST(TurnPipelineAudio, SegmentsAreCutHardAtTwentyFiveSecondsAndSoftAfterAPause)
{
    struct Run {
        int count;
        QByteArray chunk;
    };
    struct Case {
        const char* name;
        bool bounded;
        QList<Run> runs;
        QList<qint64> commits;
    };
    // Hard cuts fall at multiples of 1,200,000 bytes (25 s); a soft cut needs a quiet run of at
    // least 5,760 bytes (0.12 s) once the segment is long enough, and lands at the end of the
    // chunk that completes the run.
    const Case cases[] = {
        { "the hard cut splits a chunk", false, { { 18, loud(70'000) } }, { 1'200'000 } },
        { "no pause, two hard cuts", false, { { 50, loud(48'000) } }, { 1'200'000, 2'400'000 } },
        { "a quiet run begun before the soft length", false,
          { { 398, loud(2'400) }, { 3, quiet(2'400) } }, { 962'400 } },
        { "a louder chunk starts the run again", false,
          { { 400, loud(2'400) }, { 2, quiet(2'400) }, { 1, loud(2'400) }, { 3, quiet(2'400) } }, { 974'400 } },
        { "exactly 0.12 s of quiet", false, { { 400, loud(2'400) }, { 1, quiet(5'760) } }, { 965'760 } },
        { "a mean of 180 is not quiet, 179 is", false,
          { { 400, loud(2'400) }, { 3, pcm(2'400, 180) }, { 3, pcm(2'400, 179) } }, { 974'400 } },
        { "a pause before the soft length does not cut", false,
          { { 100, loud(2'400) }, { 3, quiet(2'400) }, { 10, loud(2'400) } }, {} },
        { "the bounded transport cuts after six seconds", true,
          { { 40, loud(2'400) }, { 3, quiet(2'400) }, { 80, loud(2'400) }, { 3, quiet(2'400) } }, { 302'400 } },
    };
    // For example 398 × 2,400 = 955,200 loud bytes then three quiet chunks make 7,200 quiet bytes
    // and cut at 962,400; a loud chunk after 4,800 quiet bytes restarts the run, giving 960,000 +
    // 4,800 + 2,400 + 7,200 = 974,400; in the bounded case the pause at 96,000 bytes is too early
    // and the one ending at 302,400, past 288,000 (6 s), cuts.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.socket->setUsesBoundedTransport(test.bounded);
        harness.streamingTurn(turnA);
        for (const Run& run : test.runs)
            harness.append(run.chunk, run.count);
        EXPECT_EQ(harness.socket->commitPositions(), test.commits);
        EXPECT_EQ(harness.turn()->commits, test.commits.size());
        // Every counted byte has been sent, and nothing beyond them.
        EXPECT_EQ(harness.socket->sentBytes(), harness.turn()->bytes);
    }

    // The remainder of a split chunk opens the next segment.
    Harness harness;
    harness.streamingTurn(turnA);
    // 17 × 70,000 = 1,190,000 bytes, so the eighteenth chunk is split: 10,000 bytes close the
    // first segment at 1,200,000 and 60,000 start the next.
    harness.append(loud(70'000), 18);
    const Sizes sent = harness.sentSizes();
    ASSERT_EQ(sent.size(), 19u);
    EXPECT_EQ(sent[17], 10'000);
    EXPECT_EQ(sent[18], 60'000);
    EXPECT_EQ(harness.turn()->segmentBytes, 60'000);
}

TEST(TurnPipelineAudio, TheLastSegmentIsPaddedToATenthOfASecond)
{
    // 1,000 bytes after a hard cut: 3,800 zero bytes, then the commit.
    Harness padded;
    padded.streamingTurn(turnA);
    // 24 × 50,000 = 1,200,000 bytes, so the hard cut leaves the 1,000 bytes as a segment of their
    // own; 1,000 + 3,800 = 4,800 and 1,200,000 + 4,800 = 1,204,800.
    padded.append(loud(50'000), 24);
    padded.append(loud(1'000));
    padded.pipeline->release(padded.now());
    EXPECT_EQ(padded.socket->sentAudio().last(), QByteArray(3'800, '\0'));
    EXPECT_EQ(padded.socket->commitPositions(), (QList<qint64> { 1'200'000, 1'204'800 }));
    EXPECT_EQ(padded.turn()->bytes, 1'201'000) << "padding is not the turn's audio";
    EXPECT_EQ(padded.turn()->audioLog.size(), 1'201'000);

    // Nothing left after a hard cut: no commit, but the transcript is refreshed.
    Harness empty;
    empty.streamingTurn(turnA);
    empty.append(loud(50'000), 24);
    const size_t before = empty.events.size();
    empty.pipeline->release(empty.now());
    // The one commit is the hard cut's; the release adds none.
    EXPECT_EQ(empty.socket->commitCount(), 1);
    EXPECT_EQ(empty.describedSince(before), Strings { "checkpoint A: " });
    EXPECT_TRUE(empty.turn()->finishing);
}

TEST(TurnPipelineAudio, TheReplayLogStopsOnceItHasPassedTwentyFiveSeconds)
{
    Harness harness;
    harness.streamingTurn(turnA);
    // 1,199 × 1,000 = 1,199,000 bytes are logged; the next 2,400-byte chunk crosses 1,200,000 and
    // is kept whole, giving 1,201,400, after which the log takes nothing more while bytes keeps
    // counting.
    harness.append(loud(1'000), 1'199);
    harness.append(loud(2'400));
    EXPECT_EQ(harness.turn()->audioLog.size(), 1'201'400);
    harness.append(loud(2'400));
    EXPECT_EQ(harness.turn()->audioLog.size(), 1'201'400);
    EXPECT_EQ(harness.turn()->bytes, 1'203'800);
}

TEST(TurnPipelineAudio, AudioWithoutATurnOrAfterTheReleaseIsDropped)
{
    Harness harness;
    // No turn is installed, so the audio is neither buffered nor counted.
    harness.append(loud(2'400));
    EXPECT_EQ(harness.pipeline->pendingAudioBytes(), 0);
    harness.streamingTurn(turnA, { loud(9'600) });
    harness.pipeline->release(harness.now());
    // After the release these 2,400 bytes are neither counted nor sent.
    harness.append(loud(2'400));
    EXPECT_EQ(harness.turn()->bytes, 9'600);
    EXPECT_EQ(harness.socket->sentBytes(), 9'600);
}

TEST(TurnPipelineConnection, BetweenTurnsAConnectionIsRenewedAfterItsTurnsOrItsAge)
{
    struct Case {
        const char* name;
        std::optional<QString> transport;
        double age;
        int turns;
        bool stale;
        bool renewed;
    };
    // The relay transport is renewed after 50 s or after one turn, any other transport after 600 s
    // or 20 turns, and a stale session is renewed too; an age exactly at the limit is kept.
    const QString relay = QStringLiteral("relay-v1");
    const Case cases[] = {
        { "young, few turns", std::nullopt, 599, 19, false, false },
        { "exactly 600 s", std::nullopt, 600, 0, false, false },
        { "older than 600 s", std::nullopt, 600.5, 0, false, true },
        { "twenty turns", std::nullopt, 10, 20, false, true },
        { "stale session", std::nullopt, 10, 0, true, true },
        { "another transport counts as direct", QStringLiteral("direct"), 599, 19, false, false },
        { "relay aged exactly 50 s is kept", relay, 50, 0, false, false },
        { "relay older than 50 s", relay, 50.5, 0, false, true },
        { "relay after one turn", relay, 10, 1, false, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.socket->setGrantTransport(test.transport);
        // Each connect stamps the current uptime, so moving the fake clock ahead by test.age gives
        // the connection that age.
        harness.socket->setConnectedAtOnConnect(harness.now());
        // The first call only establishes the connection, making the connect count 1.
        harness.runTask([&] { return harness.pipeline->ensureFreshConnection(20, 600); });
        ASSERT_TRUE(harness.socket->isReady());
        harness.scheduler.fakeClock().setUptime(harness.now() + test.age);
        harness.pipeline->setTurnCount(test.turns);
        harness.pipeline->setSessionStale(test.stale);

        harness.runTask([&] { return harness.pipeline->ensureFreshConnection(20, 600); });
        // Renewal closes and reconnects, resets the turn count to 0 and clears the stale mark.
        EXPECT_EQ(harness.socket->closeCount(), test.renewed ? 1 : 0);
        EXPECT_EQ(harness.socket->connectCount(), test.renewed ? 2 : 1);
        EXPECT_EQ(harness.pipeline->turnCount(), test.renewed ? 0 : test.turns);
        EXPECT_EQ(harness.pipeline->sessionStale(), test.stale && !test.renewed);
    }

    // The engine's arguments can only lower the limits.
    Harness shorter;
    shorter.socket->setConnectedAtOnConnect(shorter.now());
    shorter.runTask([&] { return shorter.pipeline->ensureFreshConnection(20, 600); });
    shorter.scheduler.fakeClock().setUptime(shorter.now() + 31);
    // With 30 as the age limit, a connection 31 s old is renewed though it is under 600.
    shorter.runTask([&] { return shorter.pipeline->ensureFreshConnection(20, 30); });
    EXPECT_EQ(shorter.socket->connectCount(), 2);
}

TEST(TurnPipelineConnection, NothingIsRenewedWhileATurnRunsAndAFailureStaysQuiet)
{
    Harness harness;
    harness.streamingTurn(turnA);
    harness.pipeline->setSessionStale(true);
    // A running turn blocks renewal, so even the stale session is kept.
    harness.runTask([&] { return harness.pipeline->ensureFreshConnection(20, 600); });
    EXPECT_EQ(harness.socket->connectCount(), 1);
    EXPECT_TRUE(harness.pipeline->sessionStale());

    harness.pipeline->cancelCurrentTurn();
    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::fail);
    const size_t before = harness.events.size();
    // Between turns the stale session is renewed; the connect fails, yet the stale mark is cleared
    // and no event is raised.
    harness.runTask([&] { return harness.pipeline->ensureFreshConnection(20, 600); });
    EXPECT_EQ(harness.socket->connectCount(), 2);
    EXPECT_FALSE(harness.socket->isReady());
    EXPECT_FALSE(harness.pipeline->sessionStale());
    EXPECT_EQ(harness.events.size(), before);
}

TEST(TurnPipelineConnection, AtTurnStartOnlyTheAgeAndTheRelayRuleCount)
{
    struct Case {
        const char* name;
        std::optional<QString> transport;
        double age;
        int turns;
        bool stale;
        bool renewed;
    };
    const QString relay = QStringLiteral("relay-v1");
    const Case cases[] = {
        { "many turns do not matter", std::nullopt, 599, 25, false, false },
        { "a stale session is not looked at", std::nullopt, 10, 0, true, false },
        { "older than 600 s", std::nullopt, 600.5, 0, false, true },
        { "a relay that served no turn", relay, 50, 0, false, false },
        { "a relay that served a turn", relay, 1, 1, false, true },
        { "a relay older than 50 s", relay, 50.5, 0, false, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        harness.socket->setGrantTransport(test.transport);
        harness.socket->setConnectedAtOnConnect(harness.now());
        harness.runTask([&] { return harness.pipeline->ensureFreshConnection(20, 600); });
        harness.scheduler.fakeClock().setUptime(harness.now() + test.age);
        harness.pipeline->setTurnCount(test.turns);
        harness.pipeline->setSessionStale(test.stale);

        // At turn start the turn count (25 here) and the stale mark are ignored; after begin the
        // count is 1 when renewed and the old count plus 1 otherwise, and the stale mark is left
        // as it was even on renewal.
        harness.begin(turnA);
        EXPECT_EQ(harness.described(), Strings { "started A" });
        EXPECT_EQ(harness.socket->closeCount(), test.renewed ? 1 : 0);
        EXPECT_EQ(harness.socket->connectCount(), test.renewed ? 2 : 1);
        EXPECT_EQ(harness.pipeline->turnCount(), test.renewed ? 1 : test.turns + 1);
        EXPECT_EQ(harness.pipeline->sessionStale(), test.stale);
    }
}

TEST(TurnPipelineConnection, AFailedConnectionAtTurnStartIsRetriedOnceWhenRetryable)
{
    using Behaviour = FakeTranscriptionSocket::ConnectBehaviour;
    struct Attempt {
        Behaviour behaviour;
        QString code;
    };
    struct Case {
        const char* name;
        QList<Attempt> attempts;
        Strings events;
    };
    const QString failed = QStringLiteral("stt_connect_failed");
    // stt_connect_failed and the uncoded connection_lost are retried once; not_signed_in degrades
    // at once; when the retry fails too, its code wins unless it has none.
    const Case cases[] = {
        { "retryable, then connected", { { Behaviour::fail, failed }, { Behaviour::succeed, {} } },
          { "retrying A stt_connect_failed", "started A" } },
        { "not retryable", { { Behaviour::fail, QStringLiteral("not_signed_in") } }, { "degraded A not_signed_in" } },
        { "failing twice degrades with the second code",
          { { Behaviour::fail, failed }, { Behaviour::fail, QStringLiteral("grant_http_503") } },
          { "retrying A stt_connect_failed", "degraded A grant_http_503" } },
        { "a failure without a code is a lost connection",
          { { Behaviour::failUncoded, {} }, { Behaviour::failUncoded, {} } },
          { "retrying A connection_lost", "degraded A connection_lost" } },
        { "a second failure without a code keeps the first code",
          { { Behaviour::fail, failed }, { Behaviour::failUncoded, {} } },
          { "retrying A stt_connect_failed", "degraded A stt_connect_failed" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness harness;
        // Coded attempts are held so that the next one can be scripted before they end;
        // an uncoded failure ends at once.
        const auto prepare = [&](const Attempt& attempt) {
            if (attempt.behaviour == Behaviour::failUncoded)
                harness.socket->setConnectBehaviour(Behaviour::failUncoded);
            else
                harness.socket->setConnectBehaviour(Behaviour::hold, attempt.code);
        };
        prepare(test.attempts[0]);
        harness.begin(turnA);
        // Each held attempt scripts its successor before it is released, so the retry meets the
        // intended behaviour; uncoded failures have already ended and are skipped.
        for (qsizetype index = 0; index < test.attempts.size(); ++index) {
            const Attempt& attempt = test.attempts[index];
            if (attempt.behaviour == Behaviour::failUncoded)
                continue;
            if (index + 1 < test.attempts.size())
                prepare(test.attempts[index + 1]);
            harness.socket->finishHeldConnects(attempt.behaviour == Behaviour::succeed);
            harness.scheduler.runPending();
        }
        EXPECT_EQ(harness.described(), test.events);
        // One connect per attempt, so a failure that is not retryable makes exactly one.
        EXPECT_EQ(harness.socket->connectCount(), test.attempts.size());
        // retried is only required when a second attempt was made.
        EXPECT_TRUE(harness.turn()->retried || test.attempts.size() == 1);
    }
}

TEST(TurnPipelineConnection, ResetAndShutdown)
{
    Harness harness;
    harness.streamingTurn(turnA, { loud(9'600) });
    // Resetting during turn A drops it, closes, reconnects and sets the turn count back to 0.
    harness.runTask([&] { return harness.pipeline->resetConnection(); });
    EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt) << "the turn is dropped silently";
    EXPECT_EQ(harness.described(), Strings { "started A" });
    EXPECT_EQ(harness.socket->closeCount(), 1);
    EXPECT_EQ(harness.socket->connectCount(), 2);
    EXPECT_EQ(harness.pipeline->turnCount(), 0);

    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::fail);
    // A reset whose connect fails still makes the attempt.
    harness.runTask([&] { return harness.pipeline->resetConnection(); });
    EXPECT_EQ(harness.socket->connectCount(), 3);

    harness.socket->setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::succeed);
    harness.streamingTurn(turnB, { loud(4'800) });
    harness.pipeline->shutdown();
    // Calling shutdown twice is allowed; afterwards the turn is gone and the socket is not ready.
    harness.pipeline->shutdown();
    EXPECT_TRUE(harness.pipeline->isShutdown());
    EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt);
    EXPECT_EQ(harness.socket->closeCount(), 3);
    EXPECT_FALSE(harness.socket->isReady());

    // Afterwards nothing starts and nothing is heard.
    const size_t before = harness.events.size();
    // None of these calls after shutdown installs a turn or raises an event.
    harness.begin(turnA);
    harness.pipeline->startTurn(turnA, DictationMode::bilingual, std::nullopt);
    harness.runTask([&] { return harness.pipeline->resetConnection(); });
    harness.runTask([&] { return harness.pipeline->ensureFreshConnection(20, 600); });
    harness.receive(STTEvent::delta(QStringLiteral("i1"), QStringLiteral("late")));
    EXPECT_EQ(harness.pipeline->currentTurnID(), std::nullopt);
    EXPECT_EQ(harness.events.size(), before);
    EXPECT_EQ(harness.socket->connectCount(), 4);
}

TEST(TurnPipelinePrompt, TheTurnPromptAddsScreenTermsAndTheHintOnce)
{
    Harness harness;
    // The grant supplies the base prompt "Base." with no keywords or replacements.
    harness.socket->setGrantSession(QStringLiteral("Base."), {}, {});
    harness.pipeline->setTurnPromptSuffix(QStringLiteral(" Hint."));
    harness.begin(turnA, { QStringLiteral("Pelmor Roduv"), QStringLiteral("QCoro") });
    // Screen terms follow the base as "Screen terms: " plus the terms joined by ", " and a full
    // stop, then the hint; the hint serves this turn only.
    EXPECT_EQ(harness.socket->prompt(), QStringLiteral("Base. Screen terms: Pelmor Roduv, QCoro. Hint."));
    EXPECT_TRUE(harness.pipeline->turnPromptSuffix().isEmpty());

    // The same prompt again is not sent again; without the hint it differs.
    harness.pipeline->cancelCurrentTurn();
    harness.begin(turnB, { QStringLiteral("Pelmor Roduv"), QStringLiteral("QCoro") });
    harness.pipeline->cancelCurrentTurn();
    // Turn C's prompt matches turn B's, so only two updates were sent.
    harness.begin(QStringLiteral("C"), { QStringLiteral("Pelmor Roduv"), QStringLiteral("QCoro") });
    EXPECT_EQ(harness.socket->promptUpdates(),
              (QStringList { QStringLiteral("Base. Screen terms: Pelmor Roduv, QCoro. Hint."),
                             QStringLiteral("Base. Screen terms: Pelmor Roduv, QCoro.") }));
}

TEST(TurnPipelinePrompt, ScreenTermsGetWhatRecentDictationAndTheHintLeave)
{
    // Terms that together need 15 + 4 × 60 + 3 × 2 + 1 = 262 units.
    QStringList terms;
    for (char letter : { 'A', 'B', 'C', 'D' })
        terms.append(QString(60, QLatin1Char(letter)));

    struct Case {
        const char* name;
        QString hint;
        int recentEntries;
        int termsTaken;
    };
    // The additions share 400 units: a 150-unit hint leaves 250, under the 262 all four need, so
    // three are taken (15 + 3 × 60 + 2 × 2 + 1 = 200); one recorded 120-character dictation also
    // takes room, so that case only checks that some but not all of the terms fit.
    const Case cases[] = {
        { "all four fit in 400", {}, 0, 4 },
        { "a 150-unit hint leaves room for three", QString(150, QLatin1Char('h')), 0, 3 },
        { "recent dictation leaves room for fewer", {}, 1, -1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto recent = std::make_shared<RecentContext>();
        Harness harness(EnginePipeline::Tuning(), recent);
        for (int index = 0; index < test.recentEntries; ++index)
            recent->record(QString::number(index), QString(120, QLatin1Char('r')), QStringLiteral("out"),
                           DictationMode::bilingual, QStringLiteral("org.gnome.TextEditor"), harness.now() - 10);
        harness.socket->setGrantSession(QStringLiteral("Base."), {}, {});
        harness.pipeline->setTurnPromptSuffix(test.hint);
        harness.begin(turnA, terms);

        const QString withRecent = recent->sttPrompt(QStringLiteral("Base."), QStringLiteral("org.gnome.TextEditor"),
                                                     harness.now());
        const QString prompt = harness.socket->prompt();
        ASSERT_TRUE(prompt.startsWith(withRecent));
        ASSERT_TRUE(prompt.endsWith(test.hint));
        // The screen part is what lies between the prompt with recent dictation and the hint.
        const QString screen = prompt.mid(withRecent.size(), prompt.size() - withRecent.size() - test.hint.size());
        const qsizetype added = withRecent.size() - QStringLiteral("Base.").size();
        EXPECT_LE(screen.size(), 400 - added - test.hint.size());
        if (test.termsTaken >= 0) {
            // Counting separators plus one gives the number of terms taken.
            EXPECT_EQ(screen.count(QStringLiteral(", ")) + (screen.isEmpty() ? 0 : 1), test.termsTaken) << qPrintable(screen);
        } else {
            EXPECT_GT(added, 0);
            EXPECT_FALSE(screen.isEmpty());
            EXPECT_LT(screen.size(), 262);
        }
        // The turn's rewrite context is the recent dictation for the same app.
        EXPECT_EQ(harness.turn()->context,
                  recent->rewriteContext(QStringLiteral("org.gnome.TextEditor"), harness.now()));
    }
}

TEST(TurnPipelinePrompt, TheGrantsKeywordsAndReplacementsShapeTheChecks)
{
    Harness harness;
    harness.socket->setGrantSession(QStringLiteral("Base."), { QStringLiteral("Roduv"), QStringLiteral("two words") },
                                    { { QStringLiteral("pelmor"), QStringLiteral("Pelmor") } });
    harness.begin(turnA);
    // The grant's keywords become name aliases and its replacements are appended to the built-in
    // canonical terms.
    EXPECT_EQ(harness.pipeline->checks().nameAliases, QualityChecks::nameAliasesFromTerms({ QStringLiteral("Roduv"),
                                                                                            QStringLiteral("two words") }));
    QList<QualityChecks::CanonicalTerm> expected = QualityChecks::builtInCanonicalTerms();
    expected.append({ QStringLiteral("pelmor"), QStringLiteral("Pelmor") });
    EXPECT_EQ(harness.pipeline->checks().canonicalTerms, expected);

    harness.receive(STTEvent::delta(QStringLiteral("i1"), QStringLiteral("pelmor rocks, 애즈 리포트")));
    // The grant's pelmor replacement is applied to the checkpoint text.
    EXPECT_EQ(harness.described().back(), "checkpoint A: Pelmor rocks, Ads report");

    // A grant without replacements keeps the terms the pipeline has.
    harness.pipeline->cancelCurrentTurn();
    harness.socket->setGrantSession(QStringLiteral("Base."), {}, {});
    harness.begin(turnB);
    // A grant without replacements leaves the earlier list, the previous grant's term included.
    EXPECT_EQ(harness.pipeline->checks().canonicalTerms, expected);
}
