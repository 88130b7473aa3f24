// The loopback server against Qt's own clients: what every network test relies on.
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every test gets a fresh server and manager; SetUp stops the test at once if the server is not
// listening, since every request would fail.
class LoopbackServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // Waits for the reply to finish; the reply is deleted with the manager.
    bool finishes(QNetworkReply* reply, int timeoutMs = 5000)
    {
        // Returns false when the reply is still open after timeoutMs; HeldResponseWaitsForRelease
        // relies on that false with a short timeout.
        return TestEnvironment::waitUntil([reply] { return reply->isFinished(); }, timeoutMs);
    }

    static int statusOf(QNetworkReply* reply)
    {
        // With no HTTP status received the attribute is empty and toInt gives 0.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Declared before network, so it is destroyed after the manager and its replies.
    LoopbackServer server;
    QNetworkAccessManager network;
};

// Collects what a client websocket receives, in order.
struct WebSocketClient {
    // Messages are wrapped just as the server session wraps them, so received compares directly
    // with WebSocketMessage lists.
    explicit WebSocketClient(QWebSocket& socket)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString& text) { received.append(WebSocketMessage::ofText(text)); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                         [this](const QByteArray& data) { received.append(WebSocketMessage::ofBinary(data)); });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { disconnected = true; });
        // qOverload picks the error signal that takes a SocketError; both a refused upgrade and a
        // dropped connection set failed.
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &socket, [this] { failed = true; });
    }

    QList<WebSocketMessage> received;
    bool connected = false;
    bool disconnected = false;
    bool failed = false;
};

TEST_F(LoopbackServerTest, RouteAnswersAndTheRequestIsRecorded)
{
    // The reply echoes the name field of the parsed body, which proves the body reached the route.
    server.route("POST", "/v1/items", [](const RecordedRequest& request) {
        return ScriptedResponse::json(201, QJsonObject{{"name", request.json()["name"]}})
            .withHeader("X-Request-Id", "r-1");
    });

    // The label value holds a percent-encoded space, checked below after full decoding.
    QNetworkRequest request(server.url("/v1/items?mode=fast&label=a%20b"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-Trace", "trace-7");
    QNetworkReply* reply = network.post(request, R"({"name":"first"})");
    ASSERT_TRUE(finishes(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(statusOf(reply), 201);
    EXPECT_EQ(reply->rawHeader("X-Request-Id"), "r-1");
    EXPECT_EQ(QJsonDocument::fromJson(reply->readAll())["name"].toString(), "first");

    // No route matches, so the answer is 404, but the request is still recorded; that is why
    // requests() holds two.
    QNetworkReply* missing = network.get(QNetworkRequest(server.url("/v1/missing")));
    ASSERT_TRUE(finishes(missing));
    EXPECT_EQ(statusOf(missing), 404);

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests("/v1/items").size(), 1);
    const auto recorded = server.lastRequest("/v1/items");
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->method, "POST");
    EXPECT_EQ(recorded->path, "/v1/items");
    EXPECT_EQ(recorded->query.queryItemValue("mode"), "fast");
    EXPECT_EQ(recorded->query.queryItemValue("label", QUrl::FullyDecoded), "a b");
    EXPECT_EQ(recorded->header("x-trace"), "trace-7");
    EXPECT_EQ(recorded->header("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(recorded->hasHeader("Authorization"));
    EXPECT_EQ(recorded->body, R"({"name":"first"})");
    // order counts every request to the server from 0 in arrival order: the POST is 0, the
    // unmatched GET is 1.
    EXPECT_EQ(recorded->order, 0);
    EXPECT_EQ(server.requests().at(1).path, "/v1/missing");
    EXPECT_EQ(server.requests().at(1).order, 1);
    // A path never requested gives an empty optional rather than failing.
    EXPECT_FALSE(server.lastRequest("/v1/never").has_value());
}

TEST_F(LoopbackServerTest, QueuedResponsesAnswerInTurnAndTheLastRepeats)
{
    // Two queued answers for three calls: the first gets 401, the second 200, and the third 200
    // again because the last one repeats.
    server.respondInOrder("GET", "/v1/me", {ScriptedResponse::text(401, "expired"), ScriptedResponse::text(200, "me")});

    QList<int> statuses;
    QList<QByteArray> bodies;
    for (int i = 0; i < 3; ++i) {
        QNetworkReply* reply = network.get(QNetworkRequest(server.url("/v1/me")));
        ASSERT_TRUE(finishes(reply));
        statuses.append(statusOf(reply));
        bodies.append(reply->readAll());
    }
    EXPECT_EQ(statuses, (QList<int>{401, 200, 200}));
    EXPECT_EQ(bodies, (QList<QByteArray>{"expired", "me", "me"}));
}

TEST_F(LoopbackServerTest, OneConnectionCarriesPipelinedRequestsWithChunkedBodies)
{
    server.route("POST", "/upload", [](const RecordedRequest& request) {
        return ScriptedResponse::text(200, "got " + request.body);
    });
    server.respond("GET", "/after", 200, "after");

    // A raw TCP socket lets the test choose exactly how bytes are split and send the second
    // request without waiting for the first answer.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    QByteArray received;
    // Both responses may come in one read or several, so every read is appended.
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });

    // Written in pieces so the parser also meets requests split across reads.
    const QList<QByteArray> pieces = {
        "POST /upload HTTP/1.1\r\nHost: local\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
        "lo\r\n7;note=x\r\n, world\r\n0\r\n\r\n",
        "GET /after HTTP/1.1\r\nHost: local\r\n\r\n",
    };
    // Processing events after each piece lets the server see separate reads: the 5-byte chunk
    // "hello" spans two pieces, and the 7-byte chunk carries the extension ";note=x".
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.flush();
        QCoreApplication::processEvents();
    }
    // "after" ends the second response's body, so seeing it means both answers arrived.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return received.endsWith("after"); }));

    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));
    // The 5- and 7-byte chunks, "hello" and ", world", are joined into one body before the route
    // builds "got hello, world".
    EXPECT_TRUE(received.contains("\r\n\r\ngot hello, world"));
    EXPECT_EQ(received.count("HTTP/1.1 200 OK\r\n"), 2);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).body, "hello, world");
    EXPECT_EQ(server.requests().at(1).path, "/after");
    // Both requests carry the same connection, and the socket stays open afterwards.
    EXPECT_EQ(server.requests().at(0).connection, server.requests().at(1).connection);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.openConnectionCount(), 1);
}

TEST_F(LoopbackServerTest, ServerSentEventsArriveSeparatelyAfterTheirDelays)
{
    constexpr int gapMs = 150;
    server.route("GET", "/v1/events", [](const RecordedRequest&) {
        // Three events: the second is named "update" and comes 150 ms later, the third another 150
        // ms later with a two-line payload.
        return ScriptedResponse::events({{"first"}, {"second", "update", gapMs}, {"line 1\nline 2", {}, gapMs}});
    });

    QNetworkReply* reply = network.get(QNetworkRequest(server.url("/v1/events")));
    QElapsedTimer clock;
    clock.start();
    QList<QPair<qint64, QByteArray>> arrivals;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { arrivals.append({clock.elapsed(), reply->readAll()}); });
    ASSERT_TRUE(finishes(reply));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/event-stream");

    QByteArray whole;
    for (const auto& arrival : std::as_const(arrivals))
        whole += arrival.second;
    // An event name precedes its data line, each payload line gets its own "data:" prefix, and a
    // blank line ends each event.
    EXPECT_EQ(whole, "data: first\n\nevent: update\ndata: second\n\ndata: line 1\ndata: line 2\n\n");

    // The stream is not sent in one piece: the last event cannot arrive before both gaps
    // have passed, and the first arrives in an earlier read than the last. (Exact read
    // boundaries depend on how busy the machine is, so they are not asserted.)
    auto arrivalOf = [&](const QByteArray& text) -> qsizetype {
        // Index of the first read containing the text, or -1 when none does.
        for (qsizetype i = 0; i < arrivals.size(); ++i) {
            if (arrivals[i].second.contains(text))
                return i;
        }
        return -1;
    };
    const qsizetype first = arrivalOf("data: first");
    const qsizetype last = arrivalOf("data: line 2");
    ASSERT_GE(first, 0);
    ASSERT_GT(last, first);
    // The delays add: 150 + 150 = 300 ms before the last event, less 10 ms of slack, gives a 290
    // ms lower bound.
    EXPECT_GE(arrivals[last].first, 2 * gapMs - 10);
}

TEST_F(LoopbackServerTest, DroppedConnectionReachesTheClientAsAnError)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        QByteArray bodyBeforeDrop;
    };
    // The first case drops before any answer; the second drops after its first chunk, so the
    // client should keep only "part one".
    const QList<Case> cases = {
        {"before any answer", ScriptedResponse::dropConnection(), {}},
        {"mid-stream", ScriptedResponse::chunked({{"part one"}, {"part two", 50}}).droppedAfter(1), "part one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond("GET", "/v1/stream", c.response);
        QNetworkReply* reply = network.get(QNetworkRequest(server.url("/v1/stream")));
        QByteArray body;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { body += reply->readAll(); });
        ASSERT_TRUE(finishes(reply));
        // Both cases surface as the same error even though the second already received a status
        // and data.
        EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
        EXPECT_EQ(body, c.bodyBeforeDrop);
    }
}

TEST_F(LoopbackServerTest, HeldResponseWaitsForRelease)
{
    // Shared between the test and the scripted response, so the test can release it while the
    // server waits.
    auto hold = std::make_shared<ResponseHold>();
    server.respond("GET", "/v1/slow", ScriptedResponse::text(200, "late").heldBy(hold));

    QNetworkReply* reply = network.get(QNetworkRequest(server.url("/v1/slow")));
    // Waiting until the server has the request makes the 100 ms check below measure the hold, not
    // connection setup.
    ASSERT_TRUE(server.waitForRequests("/v1/slow", 1));
    EXPECT_FALSE(finishes(reply, 100));
    hold->release();
    ASSERT_TRUE(finishes(reply));
    EXPECT_EQ(reply->readAll(), "late");
}

TEST_F(LoopbackServerTest, DelayedResponseOutlastsAClientTimeout)
{
    // A 3000 ms delay against a 100 ms transfer timeout; the 2000 ms bound shows the client gave
    // up without waiting out the delay.
    server.respond("GET", "/v1/slow", ScriptedResponse::text(200, "late").delayedBy(3000));
    server.respond("GET", "/v1/quick", 200, "quick");

    QNetworkRequest request(server.url("/v1/slow"));
    request.setTransferTimeout(100);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = network.get(request);
    ASSERT_TRUE(finishes(reply));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_LT(clock.elapsed(), 2000);

    // The abandoned response doesn't disturb the next request.
    QNetworkReply* next = network.get(QNetworkRequest(server.url("/v1/quick")));
    ASSERT_TRUE(finishes(next));
    EXPECT_EQ(next->readAll(), "quick");
}

TEST_F(LoopbackServerTest, WebSocketSessionFollowsItsScriptAndRecordsTheHandshake)
{
    // Runs for each accepted connection: the greeting goes first, then a rule answers only a text
    // "ping", with two replies.
    server.webSocketRoute("/v1/realtime", [](WebSocketSession& session) {
        session.sendText("ready");
        session.replyWhen([](const WebSocketMessage& m) { return m.text() == "ping"; },
                          {WebSocketMessage::ofText("pong"), WebSocketMessage::ofBinary("\x01\x02")});
    });

    QWebSocket socket;
    WebSocketClient client(socket);
    QNetworkRequest request(server.webSocketUrl("/v1/realtime?session=s1"));
    request.setRawHeader("Authorization", "Bearer token-1");
    socket.open(request);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.received.size() >= 1; }));
    // "not a ping" must draw no reply, so exactly three messages are expected: ready, pong and the
    // two binary bytes.
    socket.sendTextMessage("not a ping");
    socket.sendTextMessage("ping");
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.received.size() >= 3; }));
    EXPECT_EQ(client.received, (QList<WebSocketMessage>{WebSocketMessage::ofText("ready"), WebSocketMessage::ofText("pong"),
                                                        WebSocketMessage::ofBinary("\x01\x02")}));

    ASSERT_EQ(server.webSocketSessions("/v1/realtime").size(), 1);
    WebSocketSession* session = server.webSocketSessions("/v1/realtime").first();
    // The session records both client messages in order, the unmatched one included.
    ASSERT_TRUE(session->waitForMessages(2));
    EXPECT_EQ(session->messages(), (QList<WebSocketMessage>{WebSocketMessage::ofText("not a ping"),
                                                            WebSocketMessage::ofText("ping")}));
    EXPECT_EQ(session->handshake().header("authorization"), "Bearer token-1");
    EXPECT_EQ(session->handshake().query.queryItemValue("session"), "s1");
    // The upgrade request also appears in the server's request log under its path.
    const auto logged = server.lastRequest("/v1/realtime");
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->header("Authorization"), "Bearer token-1");

    // Application code 4001 and its reason reach the client after the session's 50 ms timer.
    session->close(static_cast<QWebSocketProtocol::CloseCode>(4001), "bye", 50);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.disconnected; }));
    EXPECT_EQ(socket.closeCode(), 4001);
    EXPECT_EQ(socket.closeReason(), "bye");
    EXPECT_TRUE(session->waitForDisconnected());
}

TEST_F(LoopbackServerTest, WebSocketEndingsAreSeenOnBothSides)
{
    server.webSocketRoute("/v1/abort", [](WebSocketSession& session) {
        session.sendText("going");
        // The delay lets "going" go out before the TCP connection drops.
        session.abort(50);
    });
    server.webSocketRoute("/v1/stay", [](WebSocketSession&) {});

    QWebSocket aborted;
    WebSocketClient abortedClient(aborted);
    aborted.open(server.webSocketUrl("/v1/abort"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return abortedClient.disconnected; }));
    EXPECT_EQ(abortedClient.received, QList<WebSocketMessage>{WebSocketMessage::ofText("going")});
    // No close frame: Qt reports the lost connection as an error.
    EXPECT_TRUE(abortedClient.failed);
    EXPECT_EQ(aborted.error(), QAbstractSocket::RemoteHostClosedError);
    ASSERT_EQ(server.webSocketSessions("/v1/abort").size(), 1);
    EXPECT_FALSE(server.webSocketSessions("/v1/abort").first()->isConnected());

    QWebSocket leaving;
    WebSocketClient leavingClient(leaving);
    leaving.open(server.webSocketUrl("/v1/stay"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return leavingClient.connected; }));
    ASSERT_EQ(server.webSocketSessions("/v1/stay").size(), 1);
    WebSocketSession* session = server.webSocketSessions("/v1/stay").first();
    // No close frame has arrived yet, so the session still reports an abnormal disconnection.
    EXPECT_EQ(session->peerCloseCode(), QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    leaving.close(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(session->waitForDisconnected());
    EXPECT_EQ(session->peerCloseCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(LoopbackServerTest, RefusedUpgradeFailsTheClientWithTheStatus)
{
    // Only /v1/realtime is refused with 401; /v1/elsewhere has no route and should fail with 404.
    server.refuseWebSocket("/v1/realtime", 401, "no token");
    struct Case {
        QString path;
        QString status;
    };
    for (const Case& c : {Case{"/v1/realtime", "401"}, Case{"/v1/elsewhere", "404"}}) {
        SCOPED_TRACE(c.path.toStdString());
        QWebSocket socket;
        WebSocketClient client(socket);
        QNetworkRequest request(server.webSocketUrl(c.path));
        request.setRawHeader("Authorization", "Bearer stale");
        socket.open(request);
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client.failed; }));
        EXPECT_FALSE(client.connected);
        EXPECT_TRUE(socket.errorString().contains(c.status)) << socket.errorString().toStdString();
        const auto logged = server.lastRequest(c.path);
        ASSERT_TRUE(logged.has_value());
        // Refused and unmatched upgrades are still logged with their headers.
        EXPECT_EQ(logged->header("authorization"), "Bearer stale");
    }
    // Neither refused upgrade creates a session.
    EXPECT_TRUE(server.webSocketSessions().isEmpty());
}

TEST(LoopbackServer, TearDownClosesOpenStreamsAndWebSockets)
{
    // Held in a unique_ptr so it can be destroyed mid-test while the stream and socket are still
    // open.
    auto server = std::make_unique<LoopbackServer>();
    server->route("GET", "/v1/events", [](const RecordedRequest&) {
        // The second event waits 60 s, so the stream is still open when the server is destroyed.
        return ScriptedResponse::events({{"first"}, {"never", {}, 60000}});
    });
    server->webSocketRoute("/v1/realtime", [](WebSocketSession& session) { session.sendText("hello"); });

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(server->url("/v1/events")));
    QByteArray body;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { body += reply->readAll(); });
    QWebSocket socket;
    WebSocketClient client(socket);
    socket.open(server->webSocketUrl("/v1/realtime"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return body.contains("first") && !client.received.isEmpty(); }));

    // Destroying the server ends both: the event stream as a closed connection, the websocket with
    // a GoingAway close from the session destructor.
    server.reset();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return reply->isFinished() && client.disconnected; }));
    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace
