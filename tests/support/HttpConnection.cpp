/*
 * Serves HTTP/1.1 on one accepted socket for a LoopbackServer by running a stage machine over a
 * byte buffer. Bytes from readIncoming accumulate in m_buffer, and parse moves from Head through
 * Body or the chunk stages until a request is whole. requestComplete records the request with the
 * server and plays its answer, which may wait for a hold, a delay and timed parts.
 * responseComplete then returns to Head for keep-alive and re-parses any pipelined bytes, or
 * closes. Every asynchronous step checks m_stage and m_socket, so a connection that closed
 * meanwhile sends nothing more, and end emits finished only once.
 */
#include "support/HttpConnection.h"

#include "support/LoopbackServer.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {
// Generous for tests, small enough that a runaway client can't eat the machine.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// 256 MiB, checked against Content-Length and against the running total of chunk sizes.
constexpr qint64 maxBodyBytes = 256LL * 1024 * 1024;

// Unlisted codes still get a phrase so the status line keeps its three fields.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Matches one item of a comma-separated header case-insensitively: "Upgrade, Keep-Alive" contains
// "keep-alive".
bool hasToken(const QByteArray& headerValue, const QByteArray& token)
{
    const QList<QByteArray> items = headerValue.split(',');
    for (const QByteArray& item : items) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray chunk(const QByteArray& bytes)
{
    // Chunk size in hex: 26 bytes give "1a\r\n", the bytes, then "\r\n".
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}
} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, int id, LoopbackServer* server)
    : QObject(server)
    , m_socket(socket)
    , m_id(id)
    , m_server(server)
{
    // Reparenting makes the socket die with this connection.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readIncoming);
    // A client hang-up ends the connection at any stage.
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::end);
}

void HttpConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    // end is guarded by m_ended, so a disconnected signal raised by abort does not end the
    // connection twice.
    end();
}

void HttpConnection::readIncoming()
{
    if (m_stage == Stage::Closed || !m_socket)
        return;
    // Bytes are appended even while a response is playing; they wait for the next parse.
    m_buffer += m_socket->readAll();
    parse();
}

void HttpConnection::parse()
{
    // A response finishing synchronously calls back in here; the running loop carries on instead.
    if (m_parsing)
        return;
    m_parsing = true;
    bool progress = true;
    // The loop stops on Responding; parsing resumes only from responseComplete's queued call, so
    // one response is played at a time.
    while (progress && m_stage != Stage::Closed && m_stage != Stage::Responding) {
        progress = false;
        switch (m_stage) {
        case Stage::Head: {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                // No terminator yet: wait for more bytes, unless the partial head already exceeds
                // 64 KiB.
                if (m_buffer.size() > maxHeadBytes)
                    reject(431, "request head too large");
                break;
            }
            if (end > maxHeadBytes) {
                reject(431, "request head too large");
                break;
            }
            if (!parseHead(m_buffer.left(end))) {
                reject(400, "malformed request head");
                break;
            }
            // Upgrades are recorded before the refusal check so refused attempts appear in the log
            // too; the head is still in the buffer, which the handover needs.
            if (m_upgrade) {
                m_request = m_server->record(m_request);
                if (const auto refusal = m_server->upgradeRefusal(m_request)) {
                    m_buffer.clear();
                    m_keepAlive = false;
                    play(*refusal);
                } else {
                    handOverForUpgrade();
                }
                break;
            }
            m_buffer.remove(0, end + 4);
            // parseHead chose the body stage, so 100 Continue is sent only when a body will
            // follow.
            if (m_expectsContinue && (m_stage == Stage::Body || m_stage == Stage::ChunkSize))
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            // Still in Head means no body, for example Content-Length: 0, so the request is
            // already complete.
            if (m_stage == Stage::Head)
                requestComplete();
            progress = true;
            break;
        }
        case Stage::Body: {
            // Waits for the whole body; bytes past it stay buffered for a pipelined request.
            if (m_buffer.size() < m_remaining)
                break;
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining);
            requestComplete();
            progress = true;
            break;
        }
        case Stage::ChunkSize: {
            const qsizetype lineEnd = m_buffer.indexOf("\r\n");
            if (lineEnd < 0) {
                // A size line that has not ended within 1024 bytes is rejected rather than
                // buffered indefinitely.
                if (m_buffer.size() > 1024)
                    reject(400, "chunk size line too long");
                break;
            }
            // Chunk extensions after ';' carry nothing we use.
            QByteArray sizeText = m_buffer.left(lineEnd);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
                sizeText.truncate(semicolon);
            bool ok = false;
            // Hex size, so "1A;name=x" gives 26 after the extension is cut.
            const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || m_request.body.size() + size > maxBodyBytes) {
                reject(400, "bad chunk size");
                break;
            }
            m_buffer.remove(0, lineEnd + 2);
            m_remaining = size;
            // A zero-size chunk ends the data and leads to the trailer.
            m_stage = size == 0 ? Stage::ChunkTrailer : Stage::ChunkData;
            progress = true;
            break;
        }
        case Stage::ChunkData: {
            // Needs the chunk plus its CRLF before consuming anything.
            if (m_buffer.size() < m_remaining + 2)
                break;
            if (m_buffer.mid(m_remaining, 2) != "\r\n") {
                reject(400, "chunk not followed by CRLF");
                break;
            }
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining + 2);
            m_stage = Stage::ChunkSize;
            progress = true;
            break;
        }
        case Stage::ChunkTrailer: {
            // Trailer fields, ignored, up to an empty line.
            const qsizetype lineEnd = m_buffer.indexOf("\r\n");
            if (lineEnd < 0) {
                if (m_buffer.size() > maxHeadBytes)
                    reject(431, "trailer too large");
                break;
            }
            m_buffer.remove(0, lineEnd + 2);
            // Only an empty line (lineEnd 0) ends the trailer; other lines are dropped.
            if (lineEnd == 0)
                requestComplete();
            progress = true;
            break;
        }
        case Stage::Responding:
        case Stage::Closed:
            break;
        }
    }
    m_parsing = false;
}

bool HttpConnection::parseHead(const QByteArray& head)
{
    // Per-request state is reset so nothing carries over between keep-alive requests.
    m_request = RecordedRequest();
    m_request.connection = m_id;
    m_upgrade = false;
    m_expectsContinue = false;

    const QList<QByteArray> lines = head.split('\n');
    // Exactly three parts, as in "GET /v1/api/health HTTP/1.1".
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return false;
    m_request.method = QString::fromLatin1(requestLine[0]);
    m_request.target = requestLine[1];
    if (!m_request.target.startsWith('/'))
        return false;
    // Split by hand rather than through QUrl, which would read "//x/y" as a host and
    // hide a doubled slash from the test.
    const qsizetype question = m_request.target.indexOf('?');
    if (question < 0) {
        // Only the path is percent-decoded; the query goes undecoded into QUrlQuery.
        m_request.path = QUrl::fromPercentEncoding(m_request.target);
    } else {
        m_request.path = QUrl::fromPercentEncoding(m_request.target.first(question));
        m_request.query = QUrlQuery(QString::fromLatin1(m_request.target.sliced(question + 1)));
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line with no name before its colon makes the head malformed.
        if (colon <= 0)
            return false;
        m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    const bool http10 = requestLine[2] == "HTTP/1.0";
    const QByteArray connection = m_request.header("Connection");
    // HTTP/1.0 closes unless keep-alive is asked for; 1.1 stays open unless close is.
    m_keepAlive = http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    m_upgrade = m_request.method == QLatin1String("GET") && hasToken(m_request.header("Upgrade"), "websocket");
    m_expectsContinue = m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;

    // Chunked wins over Content-Length when both are sent.
    if (hasToken(m_request.header("Transfer-Encoding"), "chunked")) {
        m_stage = Stage::ChunkSize;
    } else if (m_request.hasHeader("Content-Length")) {
        bool ok = false;
        m_remaining = m_request.header("Content-Length").toLongLong(&ok);
        if (!ok || m_remaining < 0 || m_remaining > maxBodyBytes)
            return false;
        // A zero length leaves the stage at Head, which parse takes as an immediately complete
        // request.
        m_stage = m_remaining > 0 ? Stage::Body : Stage::Head;
    } else {
        m_stage = Stage::Head;
    }
    return true;
}

void HttpConnection::requestComplete()
{
    m_stage = Stage::Responding;
    // Later steps use the copy that record returns, and answer receives it.
    m_request = m_server->record(m_request);
    play(m_server->answer(m_request));
}

void HttpConnection::reject(int status, const QByteArray& reason)
{
    // After a rejection the rest of the stream cannot be framed, so the buffer is dropped and the
    // connection closes after the error.
    m_buffer.clear();
    m_keepAlive = false;
    m_stage = Stage::Responding;
    play(ScriptedResponse::text(status, reason + '\n'));
}

void HttpConnection::play(const ScriptedResponse& response)
{
    m_stage = Stage::Responding;
    m_response = response;
    m_nextPart = 0;
    // An unreleased hold parks the response until released fires once; nothing is sent meanwhile.
    if (m_response.hold && !m_response.hold->isReleased()) {
        connect(m_response.hold.get(), &ResponseHold::released, this, &HttpConnection::afterHold,
                Qt::SingleShotConnection);
        return;
    }
    afterHold();
}

void HttpConnection::afterHold()
{
    // The connection may have closed while held.
    if (m_stage == Stage::Closed)
        return;
    if (m_response.delayMs > 0)
        QTimer::singleShot(m_response.delayMs, Qt::PreciseTimer, this, &HttpConnection::sendHead);
    else
        sendHead();
}

void HttpConnection::sendHead()
{
    if (m_stage == Stage::Closed || !m_socket)
        return;
    if (m_response.dropWithoutResponse) {
        dropConnection();
        return;
    }

    // HEAD, 204, 304 and 1xx never send a body.
    const bool bodyless = m_request.method == QLatin1String("HEAD") || m_response.status == 204
        || m_response.status == 304 || (m_response.status >= 100 && m_response.status < 200);
    m_chunkedResponse = !m_response.parts.isEmpty() && !bodyless;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' '
        + reasonPhrase(m_response.status) + "\r\n";
    for (const auto& [name, value] : std::as_const(m_response.headers))
        head += name + ": " + value + "\r\n";
    // Framing headers the script set itself are left as they are and none are added.
    const bool framed = !m_response.header("Content-Length").isEmpty()
        || !m_response.header("Transfer-Encoding").isEmpty();
    // 204 and 304 get no length header; HEAD still gets the body's length, e.g. 12, with no body
    // written.
    if (!framed && m_response.status != 204 && m_response.status != 304) {
        if (m_chunkedResponse)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(m_response.body.size()) + "\r\n";
    }
    if (!m_keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);

    if (!m_chunkedResponse) {
        // A non-chunked response set to drop sends only its head and then closes, so the client
        // sees a truncated body.
        if (m_response.dropAfterParts >= 0) {
            dropConnection();
            return;
        }
        if (!bodyless)
            m_socket->write(m_response.body);
        responseComplete();
        return;
    }
    sendNextPart();
}

void HttpConnection::sendNextPart()
{
    if (m_stage == Stage::Closed || !m_socket)
        return;
    // With three parts and dropAfterParts 1, one chunk is sent and the connection closes without
    // the terminating chunk.
    if (m_response.dropAfterParts >= 0 && m_nextPart >= m_response.dropAfterParts) {
        dropConnection();
        return;
    }
    if (m_nextPart >= m_response.parts.size()) {
        m_socket->write("0\r\n\r\n");
        responseComplete();
        return;
    }
    const ResponsePart& part = m_response.parts[m_nextPart];
    // Reads the part again by index when it runs, since it may fire from a timer; each send leads
    // on to the next part.
    auto send = [this] {
        if (m_stage == Stage::Closed || !m_socket)
            return;
        const QByteArray& bytes = m_response.parts[m_nextPart].bytes;
        // An empty chunk would end the body early; an empty part is only a pause.
        if (!bytes.isEmpty()) {
            m_socket->write(chunk(bytes));
            m_socket->flush();
        }
        ++m_nextPart;
        sendNextPart();
    };
    if (part.delayMs > 0)
        QTimer::singleShot(part.delayMs, Qt::PreciseTimer, this, send);
    else
        send();
}

void HttpConnection::responseComplete()
{
    // Without keep-alive every response ends the connection.
    if (!m_keepAlive) {
        close();
        return;
    }
    m_stage = Stage::Head;
    m_response = ScriptedResponse();
    // Pipelined requests may already be waiting in the buffer.
    QTimer::singleShot(0, this, &HttpConnection::parse);
}

void HttpConnection::dropConnection()
{
    // Whatever was written so far still reaches the client; then the stream just stops.
    close();
}

void HttpConnection::close()
{
    if (m_stage == Stage::Closed)
        return;
    m_stage = Stage::Closed;
    if (m_socket) {
        // disconnectFromHost waits for pending writes, so flushed bytes still go out.
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
    // `disconnected` (now or once the written bytes are out) ends this object.
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
        end();
}

void HttpConnection::handOverForUpgrade()
{
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    m_stage = Stage::Closed;
    // Signals are cut first so a later disconnect does not end or feed this connection; m_socket
    // is already null for any pending timer.
    disconnect(socket, nullptr, this, nullptr);
    // The websocket server reads the handshake itself: give the bytes back to the socket.
    for (qsizetype i = m_buffer.size() - 1; i >= 0; --i)
        socket->ungetChar(m_buffer.at(i));
    m_buffer.clear();
    m_server->takeOverForWebSocket(socket, m_request);
    end();
}

void HttpConnection::end()
{
    if (m_stage != Stage::Closed)
        m_stage = Stage::Closed;
    if (m_ended)
        return;
    m_ended = true;
    // Emitted once; the object is deleted later, so callers still on the stack stay valid.
    Q_EMIT finished(this);
    deleteLater();
}
