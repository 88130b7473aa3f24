#pragma once

#include "Platform/CancellationToken.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QWebSocketProtocol>

#include <deque>
#include <exception>
#include <memory>
#include <vector>

class QObject;
class QWebSocket;

// One websocket of the speech connection, awaited in the engine's task model: it opens
// with a request (headers included), hands out text messages in arrival order, sends
// text, and pings. Binary messages are dropped. Waiters resume through the scheduler.
//
// Once the connection ends (a socket error, the peer closing, an incoming message over
// the size limit, the open time-out or `cancel`), every wait fails with the
// `NetworkError` that ended it, after the messages that had already arrived.
// Main thread only.
class STTWebSocket final : public std::enable_shared_from_this<STTWebSocket> {
public:
    // Starts opening at once. An open that has not finished after `openTimeoutSeconds`
    // ends the connection with NetworkError TimedOut.
    static std::shared_ptr<STTWebSocket> open(Scheduler& scheduler, const QNetworkRequest& request,
                                              quint64 maxMessageBytes, double openTimeoutSeconds);
    ~STTWebSocket();

    STTWebSocket(const STTWebSocket&) = delete;
    STTWebSocket& operator=(const STTWebSocket&) = delete;

    // Returns once the handshake is done; throws what ended the connection, or
    // `CancellationError`.
    QCoro::Task<void> opened(CancellationToken cancellation);
    // The next text message; throws what ended the connection, or `CancellationError`.
    QCoro::Task<QString> receive(CancellationToken cancellation);

    // Sends one text message; false when it could not be handed to the connection
    // (not open, ended, or written short).
    bool sendText(const QString& text);
    // Sends a ping; false when the connection is not open.
    bool ping();
    // A ping went out and its pong has not come back yet.
    bool awaitingPong() const { return m_awaitingPong; }

    bool isOpen() const;
    // Closes with `code` and no reason; pending and later waits fail.
    void cancel(QWebSocketProtocol::CloseCode code);

private:
    struct Receiver {
        quint64 id;
        OneShot<QString> message;
    };

    STTWebSocket(Scheduler& scheduler, quint64 maxMessageBytes);

    void start(const QNetworkRequest& request, double openTimeoutSeconds);
    void onConnected();
    void onText(const QString& text);
    // Ends the connection with `reason` (the first reason wins) and fails every waiter.
    void end(std::exception_ptr reason);
    void dropReceiver(quint64 id);
    void dropOpenWaiter(quint64 id);
    void stopOpenTimer();

    Scheduler& m_scheduler;
    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<QObject> m_context; // receiver of our connections to the socket
    bool m_open = false;
    std::exception_ptr m_ended;
    bool m_awaitingPong = false;
    Scheduler::TimerId m_openTimer = 0;

    std::deque<QString> m_inbox;
    std::vector<Receiver> m_receivers;
    std::vector<std::pair<quint64, OneShot<void>>> m_openWaiters;
    quint64 m_nextWaiterID = 1;
};
