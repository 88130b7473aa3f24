/*
 * Wraps a QWebSocket so that coroutines can await its handshake and its text messages. The
 * socket's signals reach lambdas that hold this object weakly and call onConnected, onText or end.
 * Those calls fulfil the OneShot waiters queued by opened and receive, or buffer messages in the
 * inbox when nothing is waiting. end records the first failure only, and every later wait fails
 * with it, though receive drains buffered messages first. The destructor detaches every signal
 * handler before it lets the socket close on its own.
 */
#include "DictationEngine/STTWebSocket.h"

#include "Platform/CancellationError.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"

#include <QPointer>
#include <QWebSocket>

#include <algorithm>

namespace {

// How long a socket we let go may take to finish its closing handshake.
constexpr double closingGraceSeconds = 5.0;

// The detail, often Qt's error string, is sanitized before it goes into the error.
std::exception_ptr networkFailure(int reason, const QString& detail)
{
    return std::make_exception_ptr(NetworkError(reason, Log::sanitize(detail)));
}

} // namespace

std::shared_ptr<STTWebSocket> STTWebSocket::open(Scheduler& scheduler, const QNetworkRequest& request,
                                                 quint64 maxMessageBytes, double openTimeoutSeconds)
{
    // The object must be owned by a shared_ptr before start runs, because start takes
    // weak_from_this for its callbacks.
    std::shared_ptr<STTWebSocket> socket(new STTWebSocket(scheduler, maxMessageBytes));
    socket->start(request, openTimeoutSeconds);
    return socket;
}

STTWebSocket::STTWebSocket(Scheduler& scheduler, quint64 maxMessageBytes)
    : m_scheduler(scheduler)
    , m_socket(std::make_unique<QWebSocket>())
    , m_context(std::make_unique<QObject>())
{
    // Both limits are equal, so a single frame can never hold more than a whole message may.
    m_socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
}

STTWebSocket::~STTWebSocket()
{
    stopOpenTimer();
    // Fails every waiter still pending, so no coroutine is left waiting on a destroyed object.
    end(networkFailure(NetworkError::Cancelled, QStringLiteral("released")));

    // Let the socket finish its closing handshake on its own, then go.
    m_context.reset(); // our connections go with it
    // From here on, Qt's deferred deletion owns the socket instead of this object.
    QWebSocket* socket = m_socket.release();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // The socket is deleted once the peer completes the close. If that never happens, the timer
    // below deletes it after five seconds, and QPointer skips that step if it is already gone.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    m_scheduler.after(closingGraceSeconds, [late = QPointer<QWebSocket>(socket)] {
        if (late)
            late->deleteLater();
    });
}

void STTWebSocket::start(const QNetworkRequest& request, double openTimeoutSeconds)
{
    // The callbacks hold the socket weakly: it may be released while the network is busy.
    const std::weak_ptr<STTWebSocket> weak = weak_from_this();
    QWebSocket* socket = m_socket.get();
    QObject* context = m_context.get();
    QObject::connect(socket, &QWebSocket::connected, context, [weak] {
        if (const auto self = weak.lock())
            self->onConnected();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, context, [weak](const QString& text) {
        if (const auto self = weak.lock())
            self->onText(text);
    });
    QObject::connect(socket, &QWebSocket::pong, context, [weak](quint64, const QByteArray&) {
        if (const auto self = weak.lock())
            self->m_awaitingPong = false;
    });
    // The raw socket pointer is only used while the context object lives, and the destructor
    // destroys the context before it releases the socket.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context, [weak, socket](QAbstractSocket::SocketError error) {
        if (const auto self = weak.lock())
            self->end(networkFailure(NetworkError::reasonFor(error), socket->errorString()));
    });
    QObject::connect(socket, &QWebSocket::disconnected, context, [weak, socket] {
        if (const auto self = weak.lock())
            self->end(networkFailure(NetworkError::ConnectionLost,
                                     QStringLiteral("closed (code %1)").arg(int(socket->closeCode()))));
    });

    // Ends the connection only while it is still not open; after a successful open the timer is
    // cancelled, and the m_open check covers one that fires anyway.
    m_openTimer = m_scheduler.after(openTimeoutSeconds, [weak] {
        const auto self = weak.lock();
        if (!self || self->m_open)
            return;
        // Cleared before end so that stopOpenTimer does not cancel the timer that is running now.
        self->m_openTimer = 0;
        self->end(networkFailure(NetworkError::TimedOut, QStringLiteral("the handshake timed out")));
        self->m_socket->abort();
    });
    m_socket->open(request);
}

void STTWebSocket::stopOpenTimer()
{
    if (m_openTimer != 0)
        m_scheduler.cancel(m_openTimer);
    m_openTimer = 0;
}

void STTWebSocket::onConnected()
{
    if (m_ended)
        return;
    stopOpenTimer();
    m_open = true;
    // Waiters are taken out of the list before they are resumed, so the list is already empty when
    // their continuations run.
    for (auto& [id, waiter] : std::exchange(m_openWaiters, {}))
        waiter.setValue();
}

void STTWebSocket::onText(const QString& text)
{
    if (m_ended)
        return;
    // The oldest receiver gets the message. If none is waiting, the message is queued for the next
    // receive.
    if (!m_receivers.empty()) {
        const Receiver next = m_receivers.front();
        m_receivers.erase(m_receivers.begin());
        next.message.setValue(text);
        return;
    }
    m_inbox.push_back(text);
}

void STTWebSocket::end(std::exception_ptr reason)
{
    // Later reasons are ignored, so the disconnected signal that follows cancel or a time-out
    // keeps the first reason.
    if (m_ended)
        return;
    m_ended = reason;
    m_open = false;
    stopOpenTimer();
    for (auto& [id, waiter] : std::exchange(m_openWaiters, {}))
        waiter.setError(reason);
    for (const Receiver& receiver : std::exchange(m_receivers, {}))
        receiver.message.setError(reason);
}

bool STTWebSocket::isOpen() const
{
    return m_open && !m_ended;
}

QCoro::Task<void> STTWebSocket::opened(CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    if (m_ended)
        std::rethrow_exception(m_ended);
    if (m_open)
        co_return;

    OneShot<void> done(m_scheduler);
    const quint64 id = m_nextWaiterID++;
    m_openWaiters.emplace_back(id, done);
    const std::weak_ptr<STTWebSocket> weak = weak_from_this();
    // On cancellation the waiter is removed first, so a later handshake does not resume it, and
    // then the wait fails with CancellationError.
    CancellationRegistration registration(cancellation, [weak, id, done] {
        if (const auto self = weak.lock())
            self->dropOpenWaiter(id);
        done.setException(CancellationError());
    });
    co_await done;
}

QCoro::Task<QString> STTWebSocket::receive(CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    // Buffered messages come out before any end is reported, so a connection that closed after
    // delivering messages still yields them in order.
    if (!m_inbox.empty()) {
        QString message = std::move(m_inbox.front());
        m_inbox.pop_front();
        co_return message;
    }
    if (m_ended)
        std::rethrow_exception(m_ended);

    OneShot<QString> next(m_scheduler);
    const quint64 id = m_nextWaiterID++;
    m_receivers.push_back({id, next});
    const std::weak_ptr<STTWebSocket> weak = weak_from_this();
    // Removes the receiver on cancellation so that a message arriving later goes to the next
    // receiver or to the inbox.
    CancellationRegistration registration(cancellation, [weak, id, next] {
        if (const auto self = weak.lock())
            self->dropReceiver(id);
        next.setException(CancellationError());
    });
    QString message = co_await next;
    co_return message;
}

void STTWebSocket::dropReceiver(quint64 id)
{
    std::erase_if(m_receivers, [id](const Receiver& receiver) { return receiver.id == id; });
}

void STTWebSocket::dropOpenWaiter(quint64 id)
{
    std::erase_if(m_openWaiters, [id](const auto& waiter) { return waiter.first == id; });
}

bool STTWebSocket::sendText(const QString& text)
{
    // Qt drops what is sent before the handshake; such a send counts as failed.
    if (!isOpen() || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // A send counts as complete only when Qt reports that it wrote all of the message's UTF-8
    // bytes.
    const qint64 expected = text.toUtf8().size();
    return m_socket->sendTextMessage(text) == expected;
}

bool STTWebSocket::ping()
{
    if (!isOpen() || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // The pong handler set up in start clears this. A second ping before any pong leaves it true.
    m_awaitingPong = true;
    m_socket->ping();
    return true;
}

void STTWebSocket::cancel(QWebSocketProtocol::CloseCode code)
{
    // Ends the connection first, so waiters fail with Cancelled rather than with the connection
    // loss that the close reports later.
    end(networkFailure(NetworkError::Cancelled, QStringLiteral("cancelled")));
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->close(code);
}
