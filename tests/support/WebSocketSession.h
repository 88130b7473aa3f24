#pragma once

#include "support/RecordedRequest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

#include <functional>

class QWebSocket;

// One websocket message, either direction.
struct WebSocketMessage {
    bool isBinary = false;
    QByteArray payload;   // UTF-8 for text messages

    static WebSocketMessage ofText(const QString& text);
    static WebSocketMessage ofBinary(const QByteArray& data);

    QString text() const { return QString::fromUtf8(payload); }
    QJsonDocument json() const { return QJsonDocument::fromJson(payload); }
    bool operator==(const WebSocketMessage&) const = default;
};

// The server side of one accepted websocket connection, made by LoopbackServer and handed
// to the route's handler, which scripts it. Owned by the server and kept after the
// client leaves, so its log can still be read.
//
// Delays count from the call, not from earlier scripted sends; sends with equal delays go
// in call order.
class WebSocketSession final : public QObject {
    Q_OBJECT
public:
    using MessageMatch = std::function<bool(const WebSocketMessage&)>;

    WebSocketSession(QWebSocket* socket, RecordedRequest handshake, QObject* parent);
    ~WebSocketSession() override;

    // The upgrade request: its path, query and headers (Authorization, Sec-WebSocket-Protocol...).
    const RecordedRequest& handshake() const { return m_handshake; }

    void sendText(const QString& text, int delayMs = 0);
    void sendBinary(const QByteArray& data, int delayMs = 0);
    void send(const WebSocketMessage& message, int delayMs = 0);
    // Sends a close frame with `code` (4000-4999 for application codes) and closes.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
               const QString& reason = {}, int delayMs = 0);
    // Drops the TCP connection without a close frame; the client sees an abnormal closure.
    void abort(int delayMs = 0);

    // Runs `reaction` for every message received from now on.
    void onMessage(std::function<void(const WebSocketMessage&)> reaction);
    // For every received message that `matches`, sends `replies` in order.
    void replyWhen(MessageMatch matches, QList<WebSocketMessage> replies);

    // Every message received from the client, in order.
    QList<WebSocketMessage> messages() const { return m_messages; }
    // Runs the event loop until `count` messages have been received in all.
    bool waitForMessages(int count, int timeoutMs = 5000);

    bool isConnected() const;
    bool waitForDisconnected(int timeoutMs = 5000);
    // The close code the client sent when it started the closing; CloseCodeAbnormalDisconnection
    // when it sent none (it vanished, it is still open, or the server closed first).
    QWebSocketProtocol::CloseCode peerCloseCode() const;

Q_SIGNALS:
    void messageReceived(const WebSocketMessage& message);
    void disconnected();

private:
    void receive(const WebSocketMessage& message);
    void later(int delayMs, std::function<void()> action);

    QPointer<QWebSocket> m_socket;
    RecordedRequest m_handshake;
    QList<WebSocketMessage> m_messages;
    QList<std::function<void(const WebSocketMessage&)>> m_reactions;
    bool m_connected = true;
    bool m_closingByUs = false;
    bool m_peerSentClose = false;
};
