#include "support/LoopbackServer.h"

#include "support/HttpConnection.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <memory>

namespace {
// "/v1/files/*" matches "/v1/files/a" and "/v1/files/a/b", not "/v1/filesystem".
bool isPrefixRoute(const QString& routePath)
{
    return routePath.endsWith(QLatin1String("/*"));
}

bool matchesPrefix(const QString& routePath, const QString& path)
{
    return path.startsWith(routePath.chopped(1));
}
} // namespace

LoopbackServer::LoopbackServer(QObject* parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
    , m_webSocketServer(new QWebSocketServer(QStringLiteral("LoopbackServer"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_tcpServer, &QTcpServer::newConnection, this, &LoopbackServer::acceptConnections);
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &LoopbackServer::acceptWebSocket);
    // Port 0 lets the system choose a free port, which port() reads back; a failure only warns,
    // and isListening() reports it.
    if (!m_tcpServer->listen(QHostAddress::LocalHost, 0))
        qWarning("LoopbackServer: cannot listen on 127.0.0.1: %s", qPrintable(m_tcpServer->errorString()));
}

LoopbackServer::~LoopbackServer()
{
    // Stop accepting first so no new connection arrives during teardown.
    m_tcpServer->close();
    // Sessions first: each sends its close frame while its socket is still alive.
    qDeleteAll(std::exchange(m_sessions, {}));
    // The list is emptied before the loop and each connection is disconnected from this, so a
    // finished signal raised by abort cannot reach the removeOne slot while the loop runs.
    const auto connections = std::exchange(m_connections, {});
    for (HttpConnection* connection : connections) {
        disconnect(connection, nullptr, this, nullptr);
        connection->abort();
        delete connection;
    }
    delete m_webSocketServer;
    m_webSocketServer = nullptr;
    // Sockets still in their websocket handshake are our children and go with us.
}

bool LoopbackServer::isListening() const
{
    return m_tcpServer->isListening();
}

quint16 LoopbackServer::port() const
{
    return m_tcpServer->serverPort();
}

QUrl LoopbackServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

QUrl LoopbackServer::url(const QString& pathAndQuery) const
{
    QString relative = pathAndQuery;
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return baseUrl().resolved(QUrl(relative));
}

QUrl LoopbackServer::webSocketUrl(const QString& pathAndQuery) const
{
    QUrl result = url(pathAndQuery);
    // Only the scheme changes; host, port, path and query all come from url().
    result.setScheme(QStringLiteral("ws"));
    return result;
}

void LoopbackServer::route(const QString& method, const QString& path, Handler handler)
{
    // Methods are stored upper-cased, so route("get", ...) and route("GET", ...) name the same
    // route.
    const QString upperMethod = method.toUpper();
    // Dropping an earlier route with the same method and path is what makes setting a route again
    // replace it; the new one goes to the end of the list.
    m_routes.removeIf([&](const HttpRoute& r) { return r.method == upperMethod && r.path == path; });
    m_routes.append({upperMethod, path, std::move(handler)});
}

void LoopbackServer::respond(const QString& method, const QString& path, int status, const QByteArray& body,
                             const HttpHeaders& headers)
{
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    response.headers = headers;
    respond(method, path, response);
}

void LoopbackServer::respond(const QString& method, const QString& path, const ScriptedResponse& response)
{
    // The response is captured by value, so every request on the route gets the same answer.
    route(method, path, [response](const RecordedRequest&) { return response; });
}

void LoopbackServer::respondInOrder(const QString& method, const QString& path,
                                    const QList<ScriptedResponse>& responses)
{
    // An empty list leaves nothing to repeat, so the route answers 500 with a message saying why.
    if (responses.isEmpty()) {
        respond(method, path, ScriptedResponse::text(500, "respondInOrder was given no responses\n"));
        return;
    }
    // The counter sits in a shared_ptr because answer copies the handler before calling it; a
    // counter captured by value would advance only in the copy and every request would get the
    // first response.
    auto next = std::make_shared<qsizetype>(0);
    route(method, path, [responses, next](const RecordedRequest&) {
        // With three responses, requests 1, 2 and 3 get indexes 0, 1 and 2, and every later
        // request gets index 2 again.
        const qsizetype index = std::min(*next, responses.size() - 1);
        ++*next;
        return responses.at(index);
    });
}

void LoopbackServer::webSocketRoute(const QString& path, SessionHandler onOpen, HandshakeCheck check)
{
    // Websocket routes have no method, so the path alone decides which route is replaced.
    m_webSocketRoutes.removeIf([&](const WebSocketRoute& r) { return r.path == path; });
    m_webSocketRoutes.append({path, std::move(onOpen), std::move(check)});
}

void LoopbackServer::refuseWebSocket(const QString& path, int status, const QByteArray& body)
{
    const ScriptedResponse refusal = ScriptedResponse::text(status, body);
    // An empty onOpen with a check that always refuses: upgradeRefusal returns this refusal before
    // it would reach its missing-handler 404.
    webSocketRoute(path, {}, [refusal](const RecordedRequest&) { return std::optional(refusal); });
}

void LoopbackServer::setWebSocketSubprotocols(const QStringList& protocols)
{
    m_webSocketServer->setSupportedSubprotocols(protocols);
}

QList<RecordedRequest> LoopbackServer::requests(const QString& path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : m_requests) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

std::optional<RecordedRequest> LoopbackServer::lastRequest(const QString& path) const
{
    // Walks the log backwards so the newest request to the path is found first; nullopt when none
    // matches.
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->path == path)
            return *it;
    }
    return std::nullopt;
}

bool LoopbackServer::waitForRequests(int count, int timeoutMs)
{
    // waitUntil runs the event loop, during which HttpConnection appends to m_requests through
    // record.
    return TestEnvironment::waitUntil([&] { return m_requests.size() >= count; }, timeoutMs);
}

bool LoopbackServer::waitForRequests(const QString& path, int count, int timeoutMs)
{
    // requests(path) rebuilds the filtered list at each check, so only requests to that exact path
    // count.
    return TestEnvironment::waitUntil([&] { return requests(path).size() >= count; }, timeoutMs);
}

QList<WebSocketSession*> LoopbackServer::webSocketSessions(const QString& path) const
{
    QList<WebSocketSession*> found;
    for (WebSocketSession* session : m_sessions) {
        // Sessions are matched by the concrete path recorded at the handshake, not by the route
        // pattern that accepted them.
        if (session->handshake().path == path)
            found.append(session);
    }
    return found;
}

bool LoopbackServer::waitForWebSocketSessions(int count, int timeoutMs)
{
    return TestEnvironment::waitUntil([&] { return m_sessions.size() >= count; }, timeoutMs);
}

void LoopbackServer::acceptConnections()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_tcpServer->nextPendingConnection()) {
        // Low delay turns off Nagle batching so small scripted parts go out at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Connection ids count up from 0 in accept order; finished only removes the connection
        // from m_connections, which openConnectionCount reads.
        auto* connection = new HttpConnection(socket, m_nextConnectionId++, this);
        m_connections.append(connection);
        connect(connection, &HttpConnection::finished, this,
                [this](HttpConnection* finished) { m_connections.removeOne(finished); });
    }
}

void LoopbackServer::acceptWebSocket()
{
    while (QWebSocket* socket = m_webSocketServer->nextPendingConnection()) {
        // take() also removes the entry. A socket that did not come through takeOverForWebSocket
        // has none, gets a default request with an empty path, and falls back to the URL the
        // websocket server saw.
        RecordedRequest handshake = m_pendingHandshakes.take(socket->peerPort());
        if (handshake.path.isEmpty())
            handshake.path = socket->requestUrl().path();
        // Only routes with a session handler qualify, so a refuse-only route never opens a session
        // here.
        const WebSocketRoute* route = match<WebSocketRoute>(m_webSocketRoutes, handshake.path,
                                                            [](const WebSocketRoute& r) { return bool(r.onOpen); });
        // A copy: the handler may replace its own route.
        const SessionHandler onOpen = route ? route->onOpen : SessionHandler();
        // The session is logged and announced before onOpen runs, so webSocketOpened listeners see
        // it before the handler scripts it.
        auto* session = new WebSocketSession(socket, handshake, this);
        m_sessions.append(session);
        Q_EMIT webSocketOpened(session);
        if (onOpen)
            onOpen(*session);
    }
}

RecordedRequest LoopbackServer::record(RecordedRequest request)
{
    // order is the request's index in the log, 0 for the first; the stamped copy is returned so
    // the caller holds the same order.
    request.order = static_cast<int>(m_requests.size());
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    return request;
}

ScriptedResponse LoopbackServer::answer(const RecordedRequest& request)
{
    // Only routes for the request's method are eligible, so a path routed for GET alone answers
    // POST with 404.
    const HttpRoute* route = match<HttpRoute>(m_routes, request.path,
                                              [&](const HttpRoute& r) { return r.method == request.method; });
    if (!route)
        return ScriptedResponse::text(404, "no route for " + request.method.toUtf8() + ' ' + request.path.toUtf8() + '\n');
    // A copy: the handler may replace its own route.
    const Handler handler = route->handler;
    return handler(request);
}

std::optional<ScriptedResponse> LoopbackServer::upgradeRefusal(const RecordedRequest& request)
{
    const WebSocketRoute* route = match<WebSocketRoute>(m_webSocketRoutes, request.path,
                                                        [](const WebSocketRoute&) { return true; });
    if (!route)
        return ScriptedResponse::text(404, "no websocket route for " + request.path.toUtf8() + '\n');
    // The check runs before the handler test, so a check can refuse on a route that has no session
    // handler.
    if (route->check) {
        if (auto refusal = route->check(request))
            return refusal;
    }
    if (!route->onOpen)
        return ScriptedResponse::text(404, "websocket route has no session handler\n");
    return std::nullopt;
}

void LoopbackServer::takeOverForWebSocket(QTcpSocket* socket, const RecordedRequest& handshake)
{
    // Reparenting to this lets the socket outlive the HttpConnection that read the handshake.
    socket->setParent(this);
    // Keyed by the client's port, which acceptWebSocket looks up once the websocket handshake
    // completes.
    m_pendingHandshakes.insert(socket->peerPort(), handshake);
    m_webSocketServer->handleConnection(socket);
}

template<typename Route>
const Route* LoopbackServer::match(const QList<Route>& routes, const QString& path,
                                   const std::function<bool(const Route&)>& eligible)
{
    const Route* best = nullptr;
    for (const Route& candidate : routes) {
        if (!eligible(candidate))
            continue;
        if (candidate.path == path)
            return &candidate;
        if (isPrefixRoute(candidate.path) && matchesPrefix(candidate.path, path)
            && (!best || candidate.path.size() > best->path.size()))
            best = &candidate;
    }
    return best;
}
