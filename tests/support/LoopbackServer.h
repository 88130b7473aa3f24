#pragma once

#include "support/RecordedRequest.h"
#include "support/ScriptedResponse.h"
#include "support/WebSocketSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class HttpConnection;
class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

// The one local server every network test talks to: HTTP/1.1 and websockets on
// 127.0.0.1, one free port, everything on the test thread's event loop.
//
//   LoopbackServer server;
//   server.respond("GET", "/v1/me", 200, R"({"id":"u1"})", {{"Content-Type", "application/json"}});
//   server.route("POST", "/v1/items", [](const RecordedRequest& request) {
//       return ScriptedResponse::json(201, QJsonObject{{"echo", request.json().object()}});
//   });
//   server.respondInOrder("GET", "/v1/token", {ScriptedResponse::text(401, "expired"),
//                                              ScriptedResponse::text(200, "ok")});
//   server.route("GET", "/v1/stream", [](const RecordedRequest&) {
//       return ScriptedResponse::events({{"hello"}, {"world", "update", 50}});
//   });
//   server.webSocketRoute("/v1/realtime", [](WebSocketSession& session) {
//       session.sendText("ready");
//       session.replyWhen([](const WebSocketMessage& m) { return m.text() == "ping"; },
//                         {WebSocketMessage::ofText("pong")});
//   });
//   ... run the client against server.url("/v1/me") or server.webSocketUrl("/v1/realtime") ...
//   ASSERT_TRUE(server.waitForRequests(1));
//   EXPECT_EQ(server.lastRequest("/v1/me")->header("authorization"), "Bearer t");
//
// Paths match exactly, or by prefix when the route's path ends in "/*" ("/v1/files/*"
// matches "/v1/files/a/b"); exact routes win, then the longest prefix. Setting a route
// again replaces it. Requests to no route get 404.
class LoopbackServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;
    // Called once per accepted websocket connection; scripts the session.
    using SessionHandler = std::function<void(WebSocketSession&)>;
    // Looks at a websocket upgrade request: std::nullopt accepts it, a response refuses it.
    using HandshakeCheck = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;

    explicit LoopbackServer(QObject* parent = nullptr);
    // Closes every connection and websocket still open.
    ~LoopbackServer() override;

    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const;                          // "http://127.0.0.1:PORT/"
    QUrl url(const QString& pathAndQuery) const;   // "http://127.0.0.1:PORT/v1/x?y=1"
    QUrl webSocketUrl(const QString& pathAndQuery) const;  // "ws://127.0.0.1:PORT/path"

    // --- HTTP routes
    void route(const QString& method, const QString& path, Handler handler);
    void respond(const QString& method, const QString& path, int status, const QByteArray& body = {},
                 const HttpHeaders& headers = {});
    void respond(const QString& method, const QString& path, const ScriptedResponse& response);
    // Successive requests get successive responses; the last one repeats after that.
    void respondInOrder(const QString& method, const QString& path, const QList<ScriptedResponse>& responses);

    // --- websocket routes
    void webSocketRoute(const QString& path, SessionHandler onOpen, HandshakeCheck check = {});
    // Answers every upgrade request on `path` with `status` instead of accepting it.
    void refuseWebSocket(const QString& path, int status, const QByteArray& body = {});
    // Subprotocols the server agrees to when a client offers them (Sec-WebSocket-Protocol).
    void setWebSocketSubprotocols(const QStringList& protocols);

    // --- request log (websocket handshakes included)
    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString& path) const;
    std::optional<RecordedRequest> lastRequest(const QString& path) const;
    // Run the event loop until `count` requests (to `path`) have arrived in all.
    bool waitForRequests(int count, int timeoutMs = 5000);
    bool waitForRequests(const QString& path, int count, int timeoutMs = 5000);

    // --- websocket sessions, oldest first
    QList<WebSocketSession*> webSocketSessions() const { return m_sessions; }
    QList<WebSocketSession*> webSocketSessions(const QString& path) const;
    bool waitForWebSocketSessions(int count, int timeoutMs = 5000);

    // HTTP connections open right now (upgraded ones not counted).
    int openConnectionCount() const { return static_cast<int>(m_connections.size()); }

Q_SIGNALS:
    void requestReceived(const RecordedRequest& request);
    void webSocketOpened(WebSocketSession* session);

private:
    friend class HttpConnection;

    struct HttpRoute {
        QString method;
        QString path;
        Handler handler;
    };
    struct WebSocketRoute {
        QString path;
        SessionHandler onOpen;
        HandshakeCheck check;
    };

    void acceptConnections();
    void acceptWebSocket();

    // Called by HttpConnection.
    RecordedRequest record(RecordedRequest request);
    ScriptedResponse answer(const RecordedRequest& request);
    std::optional<ScriptedResponse> upgradeRefusal(const RecordedRequest& request);
    void takeOverForWebSocket(QTcpSocket* socket, const RecordedRequest& handshake);

    template<typename Route>
    static const Route* match(const QList<Route>& routes, const QString& path,
                              const std::function<bool(const Route&)>& eligible);

    QTcpServer* m_tcpServer = nullptr;
    QWebSocketServer* m_webSocketServer = nullptr;
    QList<HttpRoute> m_routes;
    QList<WebSocketRoute> m_webSocketRoutes;
    QList<HttpConnection*> m_connections;
    QHash<quint16, RecordedRequest> m_pendingHandshakes;  // by the client's port
    QList<WebSocketSession*> m_sessions;
    QList<RecordedRequest> m_requests;
    int m_nextConnectionId = 0;
};
