// The speech connection against the loopback backend and a scripted realtime service:
// the real sockets, with deadlines and keep-alive in virtual time.
#include "DictationEngine/AppVersion.h"
#include "DictationEngine/RealtimeSTTSocket.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// The secret of EngineBackendRoutes::grant() and the backend's own token.
const QString grantSecret = QStringLiteral("ek_test_secret");
// The backend's access token. TearDown checks that it never appears in a log line, just like the
// grant secret.
const QString backendToken = QStringLiteral("backend-token");
// Transport names a grant may carry. A grant without one (nullopt) means a direct connection.
const QString relay = QStringLiteral("relay-v1");
const QString bounded = QStringLiteral("bounded-pcm-v1");

// One real loopback server hosts both the backend routes and the scripted speech service. A fake
// scheduler's virtual clock drives every deadline and the keep-alive. The socket fetches its
// grants through a client that authenticates with the backend token.
class RealtimeSTTSocketTest : public ::testing::Test {
protected:
    // Each test starts from a direct grant. Every event the socket raises is collected in order
    // for comparison.
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        speech.requireSecret(grantSecret);
        useGrant(std::nullopt);
        socket->setOnEvent([this](const STTEvent& event) { events.append(event); });
    }

    void TearDown() override
    {
        // Nothing secret in any line, whatever happened.
        for (const QString& line : log->lines()) {
            // Every log line is checked after every test, whatever its outcome, so a leak on any
            // path fails.
            EXPECT_FALSE(line.contains(grantSecret)) << line.toStdString();
            EXPECT_FALSE(line.contains(backendToken)) << line.toStdString();
        }
        // Let the loops see the close and end, so nothing is left suspended.
        socket->close();
        socket.reset();
        scheduler.runPending();
    }

    // The backend grants a session on the scripted service, with `changes` applied.
    void useGrant(const std::optional<QString>& transport, const QJsonObject& changes = {})
    {
        // Starts from the standard grant for the service URL and transport, then overwrites
        // top-level keys. A change replaces a whole key, such as the entire session object, rather
        // than merging into it.
        QJsonObject grant = EngineBackendRoutes::grantFor(speech.url(), transport);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            grant.insert(it.key(), it.value());
        backend.answerSessionGrant({ScriptedResponse::json(200, grant)});
        // Relay mode is set only for the relay transport. The bounded transport opens no
        // websocket, so direct mode is harmless there.
        speech.setMode(transport == relay ? RealtimeSTTService::Mode::relay : RealtimeSTTService::Mode::direct);
    }

    // Runs the real sockets and the virtual-time work until `done`.
    bool settle(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        // Real sockets progress only while waitUntil spins the event loop. Each spin also runs
        // scheduler work that is due, so both sides advance together. The result is false on
        // timeout.
        return TestEnvironment::waitUntil(
            [&] {
                scheduler.runPending();
                return done();
            },
            timeoutMs);
    }
    // Lets whatever is still on its way arrive.
    void drain(int ms = 100)
    {
        // A condition that never holds spins for exactly ms milliseconds.
        settle([] { return false; }, ms);
    }

    TaskHandle<void> startConnect()
    {
        // The lambda holds its own shared pointer to the socket, so the task keeps it alive even
        // after TearDown resets the fixture's pointer.
        auto body = [connecting = socket](CancellationToken) { return connecting->connect(); };
        return TaskHandle<void>::spawn(scheduler, std::move(body));
    }
    // Reduces a task to "pending", "ok" or the failure code of its exception, so each outcome
    // compares as one string.
    static QString outcomeOf(const TaskHandle<void>& task)
    {
        if (!task.isFinished())
            return QStringLiteral("pending");
        try {
            task.finishedValue();
            return QStringLiteral("ok");
        } catch (...) {
            return failureCode(std::current_exception());
        }
    }
    QString connectNow()
    {
        const auto task = startConnect();
        settle([&] { return task.isFinished(); });
        return outcomeOf(task);
    }

    // The websocket session the service accepted most recently. It is only called once at least
    // one session exists.
    WebSocketSession& lastSession() { return *speech.sessions().last(); }
    QList<QJsonObject> received() { return RealtimeSTTService::received(lastSession()); }
    int disconnects() const
    {
        // Counts only disconnected events, ignoring every other kind.
        return int(std::count(events.begin(), events.end(), STTEvent::disconnected()));
    }

    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    LoopbackServer server;
    EngineBackendRoutes backend{server};
    RealtimeSTTService speech{server};
    FakeScheduler scheduler;
    std::shared_ptr<FakeAccessTokenProvider> tokens = std::make_shared<FakeAccessTokenProvider>(QStringList{backendToken});
    std::shared_ptr<ServerClient> client = ServerClient::create(backend.baseURL(), tokens);
    // The socket gets its grants through the client and runs all timers on the fake scheduler.
    std::shared_ptr<RealtimeSTTSocket> socket = RealtimeSTTSocket::create(client, scheduler);
    QList<STTEvent> events;
};

// Digs the transcription configuration out of a session.update.
QJsonObject transcriptionOf(const QJsonObject& sessionUpdate)
{
    return sessionUpdate.value("session").toObject().value("audio").toObject().value("input").toObject()
        .value("transcription").toObject();
}

} // namespace

// --- becoming ready

TEST_F(RealtimeSTTSocketTest, DirectConnectionConfiguresTheSessionOnceThenIsReady)
{
    // The grant's languages become ko-KR, ja, en, to check that they arrive narrowed to ko, en.
    QJsonObject session = EngineBackendRoutes::grant().value("session").toObject();
    session.insert("languages", QJsonArray{"ko-KR", "ja", "en"});
    useGrant(std::nullopt, {{"session", session}});
    // The virtual uptime at connect is 500, which connectedAt must report.
    scheduler.fakeClock().setUptime(500);

    ASSERT_EQ(connectNow(), "ok");
    EXPECT_TRUE(socket->isReady());
    EXPECT_FALSE(socket->isConnecting());
    ASSERT_EQ(speech.sessions().size(), 1);
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join("; ").toStdString();

    const RecordedRequest& handshake = lastSession().handshake();
    // The handshake uses the grant's client secret, not the backend token.
    EXPECT_EQ(handshake.header("Authorization"), "Bearer " + grantSecret.toUtf8());
    EXPECT_EQ(handshake.header("X-Pelmor-Roduv-Version"), AppVersion::headerValue().toUtf8());

    // Exactly one configuration, without event id, before the acceptance.
    const QList<QJsonObject> messages = received();
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject& update = messages[0];
    EXPECT_EQ(update.value("type"), "session.update");
    EXPECT_FALSE(update.contains("event_id"));
    const QJsonObject transcription = transcriptionOf(update);
    EXPECT_EQ(transcription.value("model"), "transcribe-test");
    EXPECT_EQ(transcription.value("languages").toArray(), (QJsonArray{"ko", "en"}));
    EXPECT_EQ(transcription.value("prompt"), "Dictation in Korean and English.");
    EXPECT_EQ(transcription.value("keywords").toArray(), (QJsonArray{"Pelmor", "Roduv"}));
    EXPECT_EQ(transcription.value("delay"), "low");

    // The grant's settings as the pipeline reads them.
    EXPECT_EQ(socket->grantTransport(), std::nullopt);
    EXPECT_FALSE(socket->usesBoundedTransport());
    EXPECT_EQ(socket->basePrompt(), "Dictation in Korean and English.");
    EXPECT_EQ(socket->prompt(), socket->basePrompt());
    EXPECT_EQ(socket->keywords(), (QStringList{"Pelmor", "Roduv"}));
    // The replacement pair comes from the standard grant.
    EXPECT_EQ(socket->replacements(), (QList<std::pair<QString, QString>>{{"펠모어", "Pelmor"}}));
    EXPECT_EQ(socket->connectedAt(), 500);
    // Virtual time never advances during the attempt, and the logged duration reads 0.0.
    EXPECT_TRUE(log->contains("stt_ready ms=0.0", "stt"));
    // Becoming ready raises no event.
    EXPECT_TRUE(events.isEmpty());

    // A ready socket connects at once, asking for no grant.
    const auto again = startConnect();
    // The task is already finished at spawn, without settling, and no second grant request is
    // made.
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(backend.requests("api/stt/session").size(), 1);
}

TEST_F(RealtimeSTTSocketTest, RelaySendsNothingUntilTheSessionIsAccepted)
{
    useGrant(relay);
    // With silent acceptance the service never sends session.updated by itself, so the attempt
    // waits.
    speech.setAcceptance(RealtimeSTTService::Acceptance::silent);
    const auto task = startConnect();
    ASSERT_TRUE(settle([&] { return !speech.sessions().isEmpty(); }));
    // Gives stray messages time to arrive before asserting that the relay received nothing.
    drain(200);
    EXPECT_EQ(outcomeOf(task), "pending");
    // Over the relay, the client sends no session.update at all.
    EXPECT_TRUE(lastSession().messages().isEmpty());

    // The manual acceptance is what completes the pending attempt.
    RealtimeSTTService::sendSessionUpdated(lastSession());
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    EXPECT_EQ(outcomeOf(task), "ok");
    EXPECT_TRUE(socket->isReady());
    EXPECT_EQ(socket->grantTransport(), relay);
    drain(100);
    // Even once ready, the relay still receives no configuration.
    EXPECT_TRUE(lastSession().messages().isEmpty());
    EXPECT_TRUE(speech.problems().isEmpty());
}

TEST_F(RealtimeSTTSocketTest, AcceptanceTimesOutAfter15Seconds)
{
    speech.setAcceptance(RealtimeSTTService::Acceptance::silent);
    const auto task = startConnect();
    // Waits until the session.update has arrived, so the acceptance deadline is running.
    ASSERT_TRUE(settle([&] { return !speech.sessions().isEmpty() && lastSession().messages().size() == 1; }));

    // 14.9 s of virtual time stays under the 15 s acceptance deadline. The next 0.2 s crosses it
    // at 15.1 s.
    scheduler.advance(14.9);
    drain(50);
    EXPECT_EQ(outcomeOf(task), "pending");
    scheduler.advance(0.2);
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    // The expired attempt fails with timeout and closes the websocket with going-away.
    EXPECT_EQ(outcomeOf(task), "timeout");
    EXPECT_FALSE(socket->isReady());
    EXPECT_FALSE(socket->isConnecting());

    WebSocketSession& session = lastSession();
    ASSERT_TRUE(session.waitForDisconnected());
    EXPECT_EQ(session.peerCloseCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(RealtimeSTTSocketTest, AnswersBeforeAcceptance)
{
    struct Case {
        const char* name;
        std::optional<QString> transport;
        RealtimeSTTService::Acceptance acceptance;
        std::optional<QString> code;
        QList<WebSocketMessage> preamble;
        QString outcome;
    };
    // None of these is an acceptance or a rejection: unparsable text, binary data, an array, a
    // non-string type and session.created. All are skipped while the attempt waits.
    const QList<WebSocketMessage> noise{
        WebSocketMessage::ofText("not json"),
        WebSocketMessage::ofBinary("\x01\x02"),
        WebSocketMessage::ofText("[1, 2]"),
        WebSocketMessage::ofText(R"({"type": 7})"),
        WebSocketMessage::ofText(R"({"type": "session.created"})"),
    };
    const auto reject = RealtimeSTTService::Acceptance::reject;
    const auto accept = RealtimeSTTService::Acceptance::accept;
    const QList<Case> cases{
        {"rejected with a code", std::nullopt, reject, QStringLiteral("invalid_model"), {}, "stt_rejected_invalid_model"},
        {"rejected without a code", std::nullopt, reject, std::nullopt, {}, "stt_rejected_unknown"},
        {"code with control characters", std::nullopt, reject, QStringLiteral("bad\ncode\u0007"), {}, "stt_rejected_badcode"},
        {"relay rejects", relay, reject, QStringLiteral("relay_full"), {}, "stt_rejected_relay_full"},
        {"other messages first", std::nullopt, accept, std::nullopt, noise, "ok"},
        {"rejection after noise", relay, reject, QStringLiteral("late_no"), noise, "stt_rejected_late_no"},
    };
    for (const Case& c : cases) {
        // The socket is reset between cases, so each connectNow makes a fresh attempt.
        socket->close();
        useGrant(c.transport);
        speech.setAcceptance(c.acceptance, c.code);
        speech.setPreamble(c.preamble);
        EXPECT_EQ(connectNow(), c.outcome) << c.name;
        EXPECT_EQ(socket->isReady(), c.outcome == "ok") << c.name;
        // Each rejection ends with the client closing the websocket with going-away.
        if (c.outcome != "ok") {
            WebSocketSession& session = lastSession();
            ASSERT_TRUE(session.waitForDisconnected()) << c.name;
            EXPECT_EQ(session.peerCloseCode(), QWebSocketProtocol::CloseCodeGoingAway) << c.name;
        }
    }
    // Across all cases, neither failed attempts nor becoming ready raise an event.
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(RealtimeSTTSocketTest, AttemptFailuresLeaveTheSocketClosed)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString outcome;
        int generationSteps;
    };
    // In each case the attempt fails before any session exists, and the generation counter must
    // advance by exactly generationSteps.
    const QList<Case> cases{
        {"grant refused",
         [&] { backend.answerSessionGrant({EngineBackendRoutes::failure(503, "stt_capacity")}); }, "stt_capacity", 2},
        {"unknown transport", [&] { useGrant(QStringLiteral("carrier-pigeon-v2")); }, "unsupported_transport", 2},
        {"plain websocket to another host",
         [&] { useGrant(std::nullopt, {{"url", "ws://speech.example.test/realtime"}}); }, "network_-1022", 2},
        {"plain http to another host",
         [&] { useGrant(std::nullopt, {{"url", "http://speech.example.test/realtime"}}); }, "network_-1022", 2},
        {"not a websocket", [&] { useGrant(std::nullopt, {{"url", "ftp://127.0.0.1/realtime"}}); }, "network_-1022", 2},
        {"secret refused by the service",
         [&] { useGrant(std::nullopt, {{"client_secret", "ek_other"}}); }, "network_-1004", 2},
    };
    for (const Case& c : cases) {
        c.arrange();
        const quint64 before = socket->connectionGeneration();
        const auto sessionsBefore = speech.sessions().size();
        EXPECT_EQ(connectNow(), c.outcome) << c.name;
        EXPECT_EQ(socket->connectionGeneration(), before + c.generationSteps) << c.name;
        EXPECT_FALSE(socket->isReady()) << c.name;
        EXPECT_FALSE(socket->isConnecting()) << c.name;
        // No failure leaves a session in the service's list.
        EXPECT_EQ(speech.sessions().size(), sessionsBefore) << c.name;
    }
    // The refused URL is logged in full under the stt category.
    EXPECT_TRUE(log->contains("stt_insecure_url_refused url=ws://speech.example.test/realtime", "stt"));
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(RealtimeSTTSocketTest, ReceiveFailureBeforeAcceptanceFailsTheAttempt)
{
    speech.setAcceptance(RealtimeSTTService::Acceptance::silent);
    const auto task = startConnect();
    ASSERT_TRUE(settle([&] { return !speech.sessions().isEmpty() && lastSession().messages().size() == 1; }));
    // Aborting before acceptance makes the receive fail while the attempt is still waiting.
    lastSession().abort();
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    EXPECT_TRUE(outcomeOf(task).startsWith("network_")) << outcomeOf(task).toStdString();
    EXPECT_FALSE(socket->isReady());
    EXPECT_TRUE(events.isEmpty()) << "no disconnect for a connection that was never ready";
}

TEST_F(RealtimeSTTSocketTest, HandshakeThatNeverEndsTimesOutAfter60Seconds)
{
    // A raw TCP server that accepts connections but never answers, so the websocket handshake
    // never completes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    useGrant(std::nullopt, {{"url", QStringLiteral("ws://127.0.0.1:%1/realtime").arg(silent.serverPort())}});

    const auto task = startConnect();
    ASSERT_TRUE(settle([&] { return silent.hasPendingConnections(); }));
    // 59.9 s stays under the 60 s handshake deadline. 0.2 s more crosses it.
    scheduler.advance(59.9);
    drain(50);
    EXPECT_EQ(outcomeOf(task), "pending");
    scheduler.advance(0.2);
    ASSERT_TRUE(settle([&] { return task.isFinished(); }));
    // A handshake that times out reports network_-1001, not timeout.
    EXPECT_EQ(outcomeOf(task), "network_-1001");
    EXPECT_FALSE(socket->isConnecting());
}

// --- one attempt at a time

TEST_F(RealtimeSTTSocketTest, ConcurrentConnectsShareOneGrantAndOneOutcome)
{
    struct Case {
        const char* name;
        ScriptedResponse grantAnswer;
        QString outcome;
        int sessions;
    };
    const QList<Case> cases{
        {"success", ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())), "ok", 1},
        {"failure", EngineBackendRoutes::failure(429, "quota_exceeded"), "quota_exceeded", 0},
    };
    for (const Case& c : cases) {
        socket->close();
        const auto grantsBefore = backend.requests("api/stt/session").size();
        const auto sessionsBefore = speech.sessions().size();
        // The hold keeps the grant answer back until release, so both connects are in flight at
        // once.
        auto hold = std::make_shared<ResponseHold>();
        backend.answerSessionGrant({c.grantAnswer.heldBy(hold)});

        const auto first = startConnect();
        // The second connect joins the attempt already running rather than starting its own.
        const auto second = startConnect();
        ASSERT_TRUE(settle([&] { return backend.requests("api/stt/session").size() > grantsBefore; })) << c.name;
        EXPECT_TRUE(socket->isConnecting());
        hold->release();
        ASSERT_TRUE(settle([&] { return first.isFinished() && second.isFinished(); })) << c.name;

        EXPECT_EQ(outcomeOf(first), c.outcome) << c.name;
        EXPECT_EQ(outcomeOf(second), c.outcome) << c.name;
        // Both connects together cause exactly one grant request.
        EXPECT_EQ(backend.requests("api/stt/session").size(), grantsBefore + 1) << c.name;
        // Success adds one session. A refused grant adds none.
        EXPECT_EQ(speech.sessions().size(), sessionsBefore + c.sessions) << c.name;
    }
}

TEST_F(RealtimeSTTSocketTest, CloseDuringAnAttemptCancelsEveryWaiter)
{
    auto hold = std::make_shared<ResponseHold>();
    backend.answerSessionGrant({ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())).heldBy(hold)});
    const auto first = startConnect();
    const auto second = startConnect();
    ASSERT_TRUE(settle([&] { return !backend.requests("api/stt/session").isEmpty(); }));

    const quint64 before = socket->connectionGeneration();
    // Closing while the grant is held cancels both waiters with CancellationError.
    socket->close();
    ASSERT_TRUE(settle([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(outcomeOf(first), "CancellationError");
    EXPECT_EQ(outcomeOf(second), "CancellationError");
    // Right after the waiters end, only close's single generation step has happened.
    EXPECT_EQ(socket->connectionGeneration(), before + 1) << "the socket stays as close() left it";

    // The grant answer arriving after close must open no session.
    hold->release();
    drain(200);
    EXPECT_TRUE(speech.sessions().isEmpty());
    EXPECT_FALSE(socket->isReady());

    // Later, a new connection works.
    backend.answerSessionGrant({ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url()))});
    // A fresh grant answer is needed because the held one was consumed by the cancelled attempt.
    EXPECT_EQ(connectNow(), "ok");
}

// --- turns

TEST_F(RealtimeSTTSocketTest, AudioGoesOutInPiecesAndCommitsComeBackAsItems)
{
    // The service scripts one list of deltas per commit: Hello, there for the first and Second.
    // for the second.
    speech.setTranscripts({{"Hello", " there"}, {"Second."}});
    ASSERT_EQ(connectNow(), "ok");

    QByteArray audio;
    // 100,000 bytes of varying values, so a misordered or altered piece would be caught.
    for (int i = 0; i < 100'000; ++i)
        audio.append(char((i * 7) % 251));
    // The audio is sent in appends of at most 48,000 bytes: 48,000 + 48,000 + 4,000 = 100,000.
    socket->sendAudio(audio);
    // Empty audio sends nothing, so no fourth append appears.
    socket->sendAudio(QByteArray());
    socket->commit();
    ASSERT_TRUE(settle([&] { return events.size() >= 4; }));

    const QList<QByteArray> pieces = RealtimeSTTService::appendedAudio(lastSession());
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].size(), 48'000);
    EXPECT_EQ(pieces[1].size(), 48'000);
    EXPECT_EQ(pieces[2].size(), 4'000);
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], audio);
    EXPECT_EQ(RealtimeSTTService::receivedTypes(lastSession()),
              (QStringList{"session.update", "input_audio_buffer.append", "input_audio_buffer.append",
                           "input_audio_buffer.append", "input_audio_buffer.commit"}));
    EXPECT_EQ(received().last(), (QJsonObject{{"type", "input_audio_buffer.commit"}}));
    // Items are numbered by the service. The first has no previous item, and the completed text is
    // the joined deltas.
    EXPECT_EQ(events, (QList<STTEvent>{STTEvent::committed("item_1", std::nullopt), STTEvent::delta("item_1", "Hello"),
                                       STTEvent::delta("item_1", " there"),
                                       STTEvent::completed("item_1", "Hello there")}));

    socket->sendAudio(QByteArray(10, 'x'));
    socket->commit();
    ASSERT_TRUE(settle([&] { return events.size() >= 7; }));
    // The second item names item_1 as its previous item.
    EXPECT_EQ(events.mid(4), (QList<STTEvent>{STTEvent::committed("item_2", QStringLiteral("item_1")),
                                              STTEvent::delta("item_2", "Second."),
                                              STTEvent::completed("item_2", "Second.")}));
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join("; ").toStdString();
}

TEST_F(RealtimeSTTSocketTest, PromptUpdatesAreNumberedPerSocket)
{
    ASSERT_EQ(connectNow(), "ok");
    socket->updatePrompt("Prompt A");
    // A prompt equal to the current one is skipped, so this call sends nothing.
    socket->updatePrompt("Prompt A");
    socket->updatePrompt("Prompt B");
    ASSERT_TRUE(settle([&] { return received().size() >= 3; }));
    drain(50);
    QList<QJsonObject> messages = received();
    ASSERT_EQ(messages.size(), 3) << "the same prompt twice is sent once";
    // Event ids pv_prompt_N count the sent updates per socket, starting at 1.
    EXPECT_EQ(messages[1].value("event_id"), "pv_prompt_1");
    EXPECT_EQ(transcriptionOf(messages[1]).value("prompt"), "Prompt A");
    EXPECT_EQ(messages[2].value("event_id"), "pv_prompt_2");
    EXPECT_EQ(transcriptionOf(messages[2]).value("prompt"), "Prompt B");
    // Each prompt update repeats the full configuration, model included.
    EXPECT_EQ(transcriptionOf(messages[2]).value("model"), "transcribe-test");
    EXPECT_EQ(socket->prompt(), "Prompt B");

    // A new connection starts from the grant's prompt; the count goes on.
    socket->close();
    // An update while closed sends nothing and is not counted, so the count stays 2.
    socket->updatePrompt("While closed");
    EXPECT_EQ(socket->promptUpdates(), 2);
    ASSERT_EQ(connectNow(), "ok");
    // After reconnecting, the prompt is back to the grant's base prompt.
    EXPECT_EQ(socket->prompt(), socket->basePrompt());
    socket->updatePrompt("Prompt C");
    ASSERT_TRUE(settle([&] { return received().size() >= 2; }));
    // The count goes on across connections: 3, not 1.
    EXPECT_EQ(received()[1].value("event_id"), "pv_prompt_3");
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join("; ").toStdString();
}

TEST_F(RealtimeSTTSocketTest, RejectedPromptUpdateClearsThePrompt)
{
    // The service rejects every prompt update, naming the given code.
    speech.rejectPromptUpdates(true, QStringLiteral("context_too_long"));
    ASSERT_EQ(connectNow(), "ok");

    socket->updatePrompt("Long prompt");
    // A rejection clears the prompt to empty, and the socket stays ready.
    ASSERT_TRUE(settle([&] { return socket->prompt().isEmpty(); }));
    EXPECT_TRUE(log->contains("stt_context_rejected code=context_too_long", "stt"));
    EXPECT_TRUE(events.isEmpty()) << "a rejected prompt is no error event";

    // The same text goes out again, and a rejection without code reads "unknown".
    speech.rejectPromptUpdates(true, std::nullopt);
    // The prompt was cleared, so the same text differs from the current one and is sent again as
    // pv_prompt_2.
    socket->updatePrompt("Long prompt");
    ASSERT_TRUE(settle([&] { return log->contains("stt_context_rejected code=unknown", "stt"); }));
    const QList<QJsonObject> messages = received();
    // The three messages are the initial session.update and the two prompt updates.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[2].value("event_id"), "pv_prompt_2");
    EXPECT_EQ(transcriptionOf(messages[2]).value("prompt"), "Long prompt");
    EXPECT_TRUE(socket->prompt().isEmpty());
    EXPECT_TRUE(socket->isReady());

    // Every rejection log line is at error level.
    for (const LogRecord& record : log->records()) {
        if (record.line.startsWith("stt_context_rejected")) {
            EXPECT_EQ(record.level, LogLevel::Error);
        }
    }
}

TEST_F(RealtimeSTTSocketTest, RelayHearsTheTurnContextWithTheAnnouncement)
{
    useGrant(relay);
    ASSERT_EQ(connectNow(), "ok");
    const QString base = socket->basePrompt();
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");

    // Over the relay, updatePrompt only records the prompt. The next announcement carries its turn
    // context: here 500 x after the base, cut to 400.
    socket->updatePrompt(base + QString(500, QLatin1Char('x')));
    EXPECT_EQ(socket->promptUpdates(), 0) << "the relay gets no prompt update";
    socket->announceTurn("TURN-1", QStringLiteral("org.example.Mail"));
    // A prompt not starting with the base yields an empty context.
    socket->updatePrompt("A prompt of its own");
    socket->announceTurn("TURN-2", std::nullopt);
    // 399 a plus the two-unit emoji splits the pair at unit 400, so the high half becomes a
    // replacement character.
    socket->updatePrompt(base + QString(399, QLatin1Char('a')) + emoji + "rest");
    socket->announceTurn("TURN-3", std::nullopt);
    socket->sendAudio(QByteArray(100, 'p'));
    // Waits for three announcements plus one audio append.
    ASSERT_TRUE(settle([&] { return lastSession().messages().size() >= 4; }));

    const QList<QJsonObject> messages = received();
    ASSERT_EQ(messages.size(), 4);
    // The app is present only in the first announcement, the one given an app.
    EXPECT_EQ(messages[0], (QJsonObject{{"type", "pv.turn"}, {"id", "TURN-1"}, {"context", QString(400, QLatin1Char('x'))},
                                        {"app", "org.example.Mail"}}));
    EXPECT_EQ(messages[1], (QJsonObject{{"type", "pv.turn"}, {"id", "TURN-2"}, {"context", ""}}));
    EXPECT_EQ(messages[2].value("context").toString(), QString(399, QLatin1Char('a')) + QChar::ReplacementCharacter);
    EXPECT_EQ(messages[3].value("type"), "input_audio_buffer.append");
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join("; ").toStdString();
}

TEST_F(RealtimeSTTSocketTest, ServiceMessagesAfterReadyBecomeEvents)
{
    ASSERT_EQ(connectNow(), "ok");
    WebSocketSession& session = lastSession();
    // Three error messages are sent: with a code, without one, and with an event id that is not a
    // prompt update.
    RealtimeSTTService::sendJson(session, RealtimeSTTService::errorMessage(QStringLiteral("server_error")));
    RealtimeSTTService::sendJson(session, RealtimeSTTService::errorMessage(std::nullopt));
    RealtimeSTTService::sendJson(session, RealtimeSTTService::errorMessage(QStringLiteral("bad_event"), QStringLiteral("evt_4")));
    RealtimeSTTService::sendJson(session, RealtimeSTTService::transcriptionFailed(QStringLiteral("item_9"),
                                                                                  QStringLiteral("audio_unintelligible")));
    session.sendText("garbage");
    session.sendBinary("\x00\x01");
    session.sendText(R"({"type": "session.updated"})");
    session.sendText(R"({"type": "rate_limits.updated"})");
    session.sendText(R"({"type": "input_audio_buffer.committed", "item_id": "item_9"})");
    session.sendText(R"({"type": "conversation.item.input_audio_transcription.completed", "item_id": "item_9"})");
    ASSERT_TRUE(settle([&] { return events.size() >= 6; }));
    drain(50);

    // Errors report their code, or "error" when none is given. evt_4 is not a prompt rejection, so
    // it still raises an error event. Garbage, binary data, session.updated and
    // rate_limits.updated raise nothing. A completed message without a transcript gives empty
    // text.
    EXPECT_EQ(events, (QList<STTEvent>{STTEvent::error("server_error"), STTEvent::error("error"),
                                       STTEvent::error("bad_event"), STTEvent::failed("item_9", "audio_unintelligible"),
                                       STTEvent::committed("item_9", std::nullopt), STTEvent::completed("item_9", "")}));
    // Errors after ready do not end the connection.
    EXPECT_TRUE(socket->isReady());
}

// --- losing the connection

TEST_F(RealtimeSTTSocketTest, ALossGivesOneDisconnectedAndLaterFailuresNothing)
{
    struct Case {
        const char* name;
        std::function<void(WebSocketSession&)> lose;
    };
    const QList<Case> cases{
        {"dropped", [](WebSocketSession& session) { session.abort(); }},
        {"closed by the service", [](WebSocketSession& session) { session.close(QWebSocketProtocol::CloseCodeNormal); }},
        {"closed with an error", [](WebSocketSession& session) { session.close(QWebSocketProtocol::CloseCodeProtocolError); }},
    };
    for (const Case& c : cases) {
        events.clear();
        // The same socket is reused, so each success after the previous case's loss shows that it
        // reconnects.
        ASSERT_EQ(connectNow(), "ok") << c.name << ": a lost socket reconnects";
        c.lose(lastSession());
        ASSERT_TRUE(settle([&] { return !socket->isReady(); })) << c.name;
        // Exactly one disconnected event per loss, whatever the close code.
        EXPECT_EQ(events, (QList<STTEvent>{STTEvent::disconnected()})) << c.name;

        // Sends and pings on the lost websocket fail quietly.
        socket->sendAudio(QByteArray(100, 'a'));
        socket->commit();
        // A full keep-alive interval passes, so a ping is also attempted on the lost websocket.
        scheduler.advance(RealtimeSTTSocket::keepAliveIntervalSeconds);
        drain(50);
        // Neither the failed sends nor the ping add a second disconnected event.
        EXPECT_EQ(events, (QList<STTEvent>{STTEvent::disconnected()})) << c.name;
    }
}

TEST_F(RealtimeSTTSocketTest, FailuresOfAStaleWebSocketAreIgnored)
{
    ASSERT_EQ(connectNow(), "ok");
    WebSocketSession& old = *speech.sessions().last();

    // A message that reached the client just before close() is dropped with it.
    RealtimeSTTService::sendJson(old, QJsonObject{{"type", "input_audio_buffer.committed"}, {"item_id", "late"}});
    TestEnvironment::waitUntil([] { return false; }, 200); // socket work only, no engine steps
    socket->close();
    // Pending work runs only after close, so the late commit is handled against a closed
    // connection and yields no event.
    scheduler.runPending();

    ASSERT_EQ(connectNow(), "ok");
    ASSERT_EQ(speech.sessions().size(), 2);
    // The old websocket was closed with going-away.
    ASSERT_TRUE(old.waitForDisconnected());
    EXPECT_EQ(old.peerCloseCode(), QWebSocketProtocol::CloseCodeGoingAway);
    drain(100);
    // Neither the stale message nor the old websocket's close produces an event.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(socket->isReady());
}

TEST_F(RealtimeSTTSocketTest, KeepAlivePingEvery20SecondsAndAMissingPongIsALoss)
{
    ASSERT_EQ(connectNow(), "ok");
    // The first ping falls exactly 20 s after ready: none at 19.9 s, one at 20.0 s.
    scheduler.advance(19.9);
    EXPECT_EQ(socket->keepAlivePingsSent(), 0);
    scheduler.advance(0.1);
    EXPECT_EQ(socket->keepAlivePingsSent(), 1);
    // The pong travels over the real socket, so the event loop has to spin to receive it.
    ASSERT_TRUE(settle([&] { return !socket->awaitingKeepAlivePong(); })) << "the service answers the ping";

    // The second ping is at 40 s. The first pong was received, so the socket is still ready.
    scheduler.advance(20);
    EXPECT_EQ(socket->keepAlivePingsSent(), 2);
    EXPECT_TRUE(socket->isReady());
    EXPECT_TRUE(events.isEmpty());

    // No pong by the next ping: the connection is gone (no socket work ran meanwhile).
    scheduler.advance(20);
    // At 60 s the second ping is still unanswered, because no event loop ran to receive its pong,
    // so the socket declares one loss.
    EXPECT_FALSE(socket->isReady());
    EXPECT_EQ(events, (QList<STTEvent>{STTEvent::disconnected()}));
}

TEST_F(RealtimeSTTSocketTest, IncomingMessagesAreLimitedTo8MiB)
{
    ASSERT_EQ(connectNow(), "ok");
    const QByteArray head = R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"big","delta":")";
    const QByteArray tail = R"("})";
    // fill sizes the delta so the whole message is exactly maxMessageBytes. Each x is one UTF-8
    // byte, so the delta's length equals fill.
    const qsizetype fill = qsizetype(RealtimeSTTSocket::maxMessageBytes) - head.size() - tail.size();

    lastSession().sendText(QString::fromUtf8(head + QByteArray(fill, 'x') + tail));
    // The long timeout covers moving 8 MiB over loopback.
    ASSERT_TRUE(settle([&] { return !events.isEmpty(); }, 20000));
    ASSERT_TRUE(events[0].is<STTEvent::Delta>());
    EXPECT_EQ(events[0].as<STTEvent::Delta>()->text.size(), fill);

    // One byte over the limit is refused and treated as a loss, giving one disconnected event
    // after the earlier delta.
    lastSession().sendText(QString::fromUtf8(head + QByteArray(fill + 1, 'x') + tail));
    ASSERT_TRUE(settle([&] { return !socket->isReady(); }, 20000));
    EXPECT_EQ(events.mid(1), (QList<STTEvent>{STTEvent::disconnected()}));
}

// --- the bounded transport

TEST_F(RealtimeSTTSocketTest, BoundedGrantUploadsSegmentsInsteadOfAWebSocket)
{
    useGrant(bounded);
    scheduler.fakeClock().setUptime(700);
    ASSERT_EQ(connectNow(), "ok");
    EXPECT_TRUE(socket->isReady());
    EXPECT_TRUE(socket->usesBoundedTransport());
    EXPECT_EQ(socket->grantTransport(), bounded);
    EXPECT_EQ(socket->connectedAt(), 700);
    EXPECT_EQ(socket->basePrompt(), "Dictation in Korean and English.");
    // The bounded transport opens no websocket and logs no stt_ready.
    EXPECT_TRUE(speech.sessions().isEmpty());
    EXPECT_FALSE(log->contains("stt_ready", "stt"));

    // The prompt is only recorded; no update is sent and the count stays 0.
    socket->updatePrompt("Only recorded");
    EXPECT_EQ(socket->prompt(), "Only recorded");
    EXPECT_EQ(socket->promptUpdates(), 0);

    // The backend streams two deltas and then the final text.
    backend.answerTranscription({EngineBackendRoutes::transcriptionStream({"Hel", "lo"}, QStringLiteral("Hello."), 20)});
    // The announcement's id and app become headers of the next upload.
    socket->announceTurn("TURN-7", QStringLiteral("org.example.Notes"));
    const QByteArray audio(96'000, '\x05');
    socket->sendAudio(audio);
    socket->commit();
    // commit raises committed synchronously, before any upload answer arrives.
    ASSERT_EQ(events.size(), 1) << "the commit is reported at once";
    const QString item = events[0].as<STTEvent::Committed>()->item;
    ASSERT_TRUE(settle([&] { return events.size() >= 4; }));
    EXPECT_EQ(events, (QList<STTEvent>{STTEvent::committed(item, std::nullopt), STTEvent::delta(item, "Hel"),
                                       STTEvent::delta(item, "lo"), STTEvent::completed(item, "Hello.")}));

    // The turn's whole audio is uploaded as one body, authenticated with the backend token, not a
    // grant secret.
    const RecordedRequest upload = *backend.lastRequest("api/stt/transcribe");
    EXPECT_EQ(upload.body, audio);
    EXPECT_EQ(upload.header("X-Dictation-ID"), "TURN-7");
    EXPECT_EQ(upload.header("X-Dictation-App"), "org.example.Notes");
    EXPECT_EQ(upload.header("Authorization"), "Bearer " + backendToken.toUtf8());

    // close() drops what is still in flight.
    auto hold = std::make_shared<ResponseHold>();
    backend.answerTranscription(
        {EngineBackendRoutes::transcriptionStream({"late"}, QStringLiteral("late")).heldBy(hold)});
    socket->sendAudio(audio);
    socket->commit();
    ASSERT_TRUE(settle([&] { return backend.requests("api/stt/transcribe").size() == 2; }));
    ASSERT_EQ(events.size(), 5);
    // The second commit names the first item as its previous item.
    EXPECT_EQ(events[4], STTEvent::committed(events[4].as<STTEvent::Committed>()->item, item));
    socket->close();
    // close leaves bounded mode at once.
    EXPECT_FALSE(socket->usesBoundedTransport());
    hold->release();
    drain(300);
    // The held answer released after close adds no events.
    EXPECT_EQ(events.size(), 5);
}
