/*
 * Tests the scripted pipeline and the fake transcription socket. The pipeline holds at most one
 * turn at a time. startTurn or beginTurn set that turn, appendAudio, release and finishTurn move
 * it on, and results and errors come out through the one onEvent handler. The socket fake scripts
 * how connect ends: at once, held until finishHeldConnects, or abandoned by close. It also records
 * what is sent to it. Async calls run as tasks on a fake scheduler and move only when runPending
 * is called.
 */
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/fake/FakeTranscriptionSocket.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

TEST(ScriptedPipeline, KeepsOneTurnAndAnswersBusyAndTooShort)
{
    FakeScheduler scheduler;
    ScriptedPipeline pipeline;
    QList<EnginePipeline::Event> events;
    pipeline.setOnEvent([&](const EnginePipeline::Event& event) { events.append(event); });

    // T1 is opened here, so the beginTurn for T1 below is accepted and recorded, while the one for
    // T2 finds the pipeline busy.
    pipeline.startTurn(QStringLiteral("T1"), DictationMode::english, QStringLiteral("com.slack.Slack"));
    pipeline.appendAudio(QByteArray(4'798, 'a'));
    // The suffix is consumed by the next accepted beginTurn and then cleared.
    pipeline.setTurnPromptSuffix(QStringLiteral("hint"));
    auto begun = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) {
        return pipeline.beginTurn(QStringLiteral("T1"), DictationMode::english, std::nullopt, { QStringLiteral("term") });
    });
    auto busy = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) {
        return pipeline.beginTurn(QStringLiteral("T2"), DictationMode::english, std::nullopt, {});
    });
    scheduler.runPending();
    ASSERT_EQ(pipeline.beginTurnCalls().size(), 1);
    EXPECT_EQ(pipeline.beginTurnCalls()[0].promptSuffix, QStringLiteral("hint"));
    EXPECT_TRUE(pipeline.turnPromptSuffix().isEmpty());
    // Only the refused T2 produced an event; the accepted begin emitted none.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], EnginePipeline::Event::error(QStringLiteral("T2"), QStringLiteral("busy")));

    // With 4,798 bytes, release ends T1 with a too-short error and clears the current turn; the
    // 4,800 bytes of T3 below are not too short.
    pipeline.release(12.5);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], EnginePipeline::Event::error(QStringLiteral("T1"), QStringLiteral("recording_too_short")));
    EXPECT_EQ(pipeline.currentTurnID(), std::nullopt);

    pipeline.startTurn(QStringLiteral("T3"), DictationMode::bilingual, std::nullopt);
    pipeline.appendAudio(QByteArray(4'800, 'a'));
    pipeline.release(20.0);
    // A second release of the same turn is not recorded.
    pipeline.release(21.0);
    EXPECT_EQ(pipeline.releases(), (QList<double> { 12.5, 20.0 }));
    pipeline.finishTurn(QStringLiteral("done"));
    ASSERT_EQ(events.size(), 3);
    // as returns null unless the event holds a Result.
    const auto* result = events[2].as<EnginePipeline::Event::Result>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->id, QStringLiteral("T3"));
    EXPECT_EQ(result->stats.mode, DictationMode::bilingual);
    EXPECT_EQ(events[2].id(), QStringLiteral("T3"));

    // Shutdown is counted once. After it, startTurn and emitEvent are ignored.
    pipeline.shutdown();
    pipeline.shutdown();
    pipeline.startTurn(QStringLiteral("T4"), DictationMode::bilingual, std::nullopt);
    pipeline.emitEvent(EnginePipeline::Event::started(QStringLiteral("T4")));
    EXPECT_EQ(pipeline.currentTurnID(), std::nullopt);
    EXPECT_EQ(events.size(), 3);
    EXPECT_EQ(pipeline.shutdownCount(), 1);
}

TEST(ScriptedPipeline, SocketHandlerDropsEventsOnceThePipelineIsGone)
{
    FakeScheduler scheduler;
    FakeTranscriptionSocket socket(scheduler);
    auto pipeline = std::make_unique<ScriptedPipeline>();
    // The handler forwards each socket event into the pipeline's record of socket events.
    socket.setOnEvent(pipeline->socketEventHandler());
    socket.emitEvent(STTEvent::committed(QStringLiteral("item_1"), std::nullopt));
    socket.emitEvent(STTEvent::completed(QStringLiteral("item_1"), QStringLiteral("안녕")));
    EXPECT_EQ(pipeline->socketEvents(),
              (QList<STTEvent> { STTEvent::committed(QStringLiteral("item_1"), std::nullopt),
                                 STTEvent::completed(QStringLiteral("item_1"), QStringLiteral("안녕")) }));
    // Once the pipeline is destroyed, the handler it gave out must drop events instead of reaching
    // it.
    pipeline.reset();
    socket.emitEvent(STTEvent::disconnected()); // must not touch the freed pipeline
    SUCCEED();
}

TEST(FakeTranscriptionSocket, ConnectsAsScripted)
{
    FakeScheduler scheduler;
    FakeTranscriptionSocket socket(scheduler);
    // connectedAt and grantTransport take these scripted values when a connect succeeds.
    socket.setConnectedAtOnConnect(42.0);
    socket.setGrantTransport(QStringLiteral("relay-v1"));

    auto first = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) { return socket.connect(); });
    scheduler.runPending();
    ASSERT_TRUE(first.isFinished());
    EXPECT_TRUE(socket.isReady());
    EXPECT_EQ(socket.connectedAt(), 42.0);
    EXPECT_EQ(socket.grantTransport(), QStringLiteral("relay-v1"));

    socket.close();
    EXPECT_FALSE(socket.isReady());
    // hold keeps connect pending until finishHeldConnects; finishing with false throws a
    // FailureCode carrying the given code.
    socket.setConnectBehaviour(FakeTranscriptionSocket::ConnectBehaviour::hold, QStringLiteral("stt_rejected_x"));
    auto held = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) { return socket.connect(); });
    scheduler.runPending();
    EXPECT_FALSE(held.isFinished());
    socket.finishHeldConnects(false);
    scheduler.runPending();
    ASSERT_TRUE(held.isFinished());
    try {
        held.finishedValue();
        ADD_FAILURE() << "the held connect should have failed";
    } catch (const FailureCode& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("stt_rejected_x"));
    }

    // Closing abandons a held attempt.
    auto abandoned = TaskHandle<void>::spawn(scheduler, [&](CancellationToken) { return socket.connect(); });
    scheduler.runPending();
    socket.close();
    scheduler.runPending();
    EXPECT_TRUE(abandoned.isFinished());
    EXPECT_FALSE(socket.isReady());
    // All three attempts count, including the failed one and the abandoned one.
    EXPECT_EQ(socket.connectCount(), 3);

    // These calls are only recorded, and they work even with the socket closed.
    socket.updatePrompt(QStringLiteral("prompt"));
    socket.announceTurn(QStringLiteral("T1"), std::nullopt);
    socket.sendAudio("pcm");
    socket.commit();
    EXPECT_EQ(socket.prompt(), QStringLiteral("prompt"));
    EXPECT_EQ(socket.announcements().value(0).first, QStringLiteral("T1"));
    EXPECT_EQ(socket.sentAudio(), (QList<QByteArray> { "pcm" }));
    EXPECT_EQ(socket.commitCount(), 1);
}
