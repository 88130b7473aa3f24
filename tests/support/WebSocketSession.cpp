/*
 * Wraps one accepted server-side QWebSocket so a test can script sends, closes and aborts and read
 * back what the client sent. Incoming text and binary frames both become WebSocketMessage values;
 * each is logged, emitted and passed to every registered reaction, and replyWhen is built on
 * onMessage and send. Every outgoing action goes through later, which runs it at once or on a
 * timer and drops it once the socket is gone or disconnected. m_closingByUs and m_peerSentClose
 * together decide whether peerCloseCode reports the client's own close code.
 */
#include "support/WebSocketSession.h"

#include "support/TestEnvironment.h"

#include <QTimer>
#include <QWebSocket>

WebSocketMessage WebSocketMessage::ofText(const QString& text)
{
    return {false, text.toUtf8()};
}

WebSocketMessage WebSocketMessage::ofBinary(const QByteArray& data)
{
    return {true, data};
}

WebSocketSession::WebSocketSession(QWebSocket* socket, RecordedRequest handshake, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handshake(std::move(handshake))
{
    // The session takes ownership of the socket; m_socket is a QPointer, so it reads null if the
    // socket is deleted some other way.
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { receive(WebSocketMessage::ofText(text)); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& data) { receive(WebSocketMessage::ofBinary(data)); });
    // Emitted for the peer's close frame as well as for our own close.
    connect(socket, &QWebSocket::aboutToClose, this, [this] {
        // aboutToClose fires for either side's close, so it counts as the peer's only when close,
        // abort or the destructor has not already set m_closingByUs.
        if (!m_closingByUs)
            m_peerSentClose = true;
    });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        m_connected = false;
        Q_EMIT disconnected();
    });
}

WebSocketSession::~WebSocketSession()
{
    // Tear-down: say goodbye properly rather than leaving the client to time out.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        // Set before closing so the aboutToClose this close triggers is not taken for the peer's.
        m_closingByUs = true;
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

void WebSocketSession::sendText(const QString& text, int delayMs)
{
    send(WebSocketMessage::ofText(text), delayMs);
}

void WebSocketSession::sendBinary(const QByteArray& data, int delayMs)
{
    send(WebSocketMessage::ofBinary(data), delayMs);
}

void WebSocketSession::send(const WebSocketMessage& message, int delayMs)
{
    // The message is captured by value, so a delayed send does not depend on the caller's copy.
    later(delayMs, [this, message] {
        if (message.isBinary)
            m_socket->sendBinaryMessage(message.payload);
        else
            m_socket->sendTextMessage(message.text());
    });
}

void WebSocketSession::close(QWebSocketProtocol::CloseCode code, const QString& reason, int delayMs)
{
    later(delayMs, [this, code, reason] {
        m_closingByUs = true;
        m_socket->close(code, reason);
    });
}

void WebSocketSession::abort(int delayMs)
{
    later(delayMs, [this] {
        m_closingByUs = true;
        m_socket->abort();
    });
}

void WebSocketSession::onMessage(std::function<void(const WebSocketMessage&)> reaction)
{
    m_reactions.append(std::move(reaction));
}

void WebSocketSession::replyWhen(MessageMatch matches, QList<WebSocketMessage> replies)
{
    // Each matching message sends every reply with no delay, so a matching message received twice
    // is answered twice.
    onMessage([this, matches = std::move(matches), replies = std::move(replies)](const WebSocketMessage& message) {
        if (!matches(message))
            return;
        for (const WebSocketMessage& reply : replies)
            send(reply);
    });
}

bool WebSocketSession::waitForMessages(int count, int timeoutMs)
{
    return TestEnvironment::waitUntil([&] { return m_messages.size() >= count; }, timeoutMs);
}

bool WebSocketSession::isConnected() const
{
    return m_connected;
}

bool WebSocketSession::waitForDisconnected(int timeoutMs)
{
    return TestEnvironment::waitUntil([&] { return !m_connected; }, timeoutMs);
}

QWebSocketProtocol::CloseCode WebSocketSession::peerCloseCode() const
{
    if (m_peerSentClose && m_socket)
        return m_socket->closeCode();
    return QWebSocketProtocol::CloseCodeAbnormalDisconnection;
}

void WebSocketSession::receive(const WebSocketMessage& message)
{
    // Logged before the signal and reactions run, so messages() already includes it inside a
    // reaction.
    m_messages.append(message);
    Q_EMIT messageReceived(message);
    // A reaction may add reactions; walk a copy.
    const auto reactions = m_reactions;
    for (const auto& reaction : reactions)
        reaction(message);
}

void WebSocketSession::later(int delayMs, std::function<void()> action)
{
    // The check runs when the action fires, not when it is scheduled: a send due 50 ms after the
    // client left is silently dropped.
    auto guarded = [this, action = std::move(action)] {
        if (m_socket && m_connected)
            action();
    };
    // Zero or negative delays run synchronously; the timer is tied to this, so it never fires
    // after the session is destroyed.
    if (delayMs <= 0)
        guarded();
    else
        QTimer::singleShot(delayMs, Qt::PreciseTimer, this, guarded);
}
