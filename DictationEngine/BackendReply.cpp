/*
 * Wraps one QNetworkReply for coroutine readers. The constructor starts the transfer and wires
 * redirect checks and cancellation. waitForHead() then waits past redirects for the real status,
 * and readLine() or readBody() pull the body through one shared buffer, rechecking cancellation
 * after each wait on ReplyActivity. throwIfTransferFailed() sorts what ended the transfer, using
 * m_abortedByUs and m_redirectRefused to tell its own aborts from the network layer's.
 */
#include "DictationEngine/BackendReply.h"

#include "DictationEngine/BackendURL.h"
#include "DictationEngine/ReplyAbortTarget.h"
#include "DictationEngine/ReplyActivity.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <coroutine>
#include <mutex>

namespace {
// What the network layer may hold for us before we read it; beyond this it stops
// reading the socket, so a server cannot grow our memory faster than we consume.
constexpr qint64 networkReadBuffer = 256 * 1024;
} // namespace

BackendReply::BackendReply(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& method,
                           const std::optional<QByteArray>& body, CancellationToken cancellation)
    : m_origin(request.url())
    , m_cancellation(std::move(cancellation))
    , m_context(std::make_unique<QObject>())
    , m_abortTarget(std::make_shared<ReplyAbortTarget>())
{
    // With this policy Qt follows a redirect only after redirectAllowed() is emitted, which
    // onRedirect() does for same-origin targets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    const QByteArray verb = method.isEmpty() ? QByteArrayLiteral("GET") : method;
    if (body)
        m_reply = network.sendCustomRequest(request, verb, *body);
    else
        m_reply = network.sendCustomRequest(request, verb);
    m_reply->setReadBufferSize(networkReadBuffer);

    QObject::connect(m_reply, &QNetworkReply::redirected, m_context.get(),
                     [this](const QUrl& target) { onRedirect(target); });

    m_abortTarget->reply = m_reply;
    // The callback holds the shared abort target, not this, and asks it to abort later instead of
    // touching the reply directly.
    m_registration = std::make_unique<CancellationRegistration>(
        m_cancellation, [target = m_abortTarget] { target->abortLater(); });
}

BackendReply::~BackendReply()
{
    m_registration.reset();
    {
        // Done under the target's lock, so an abort that arrives through the shared target after
        // this point finds no reply to touch.
        std::lock_guard guard(m_abortTarget->lock);
        m_abortTarget->reply = nullptr;
    }
    // Disconnects onRedirect() before the abort below can emit signals into this half-destroyed
    // object.
    m_context.reset();
    if (m_reply->isRunning())
        m_reply->abort();
    // Later: we may be inside one of the reply's own signals.
    m_reply->deleteLater();
}

void BackendReply::onRedirect(const QUrl& target)
{
    // Any target outside the first request's origin is recorded as refused and the reply is
    // aborted, so later status and failure checks describe the refusal.
    if (BackendURL::sameOrigin(m_origin, target)) {
        Q_EMIT m_reply->redirectAllowed();
        return;
    }
    m_redirectRefused = true;
    m_abortedByUs = true;
    m_reply->abort();
}

QCoro::Task<void> BackendReply::waitForHead()
{
    // A redirect's head is not the answer: the redirect is followed (or refused) next.
    const auto headArrived = [this] {
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return false;
        static const QList<int> redirects{301, 302, 303, 305, 307, 308};
        // A 3xx with a Location header is a hop still to be followed or refused; a 3xx without one
        // counts as the answer.
        return !(redirects.contains(code.toInt()) && m_reply->hasRawHeader("Location"));
    };
    while (!headArrived() && !m_reply->isFinished())
        co_await ReplyActivity(m_reply);
    throwIfCancelled();
    // No status after finishing means no HTTP answer came; throwIfTransferFailed() turns the
    // reason into an exception.
    if (m_redirectRefused || !status())
        throwIfTransferFailed();
}

std::optional<int> BackendReply::status() const
{
    // A refused redirect leaves its 3xx in the status attribute; hiding it keeps callers from
    // reading that as the answer.
    if (m_redirectRefused)
        return std::nullopt;
    const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return std::nullopt;
    return code.toInt();
}

bool BackendReply::isSuccess() const
{
    const auto code = status();
    return code && *code >= 200 && *code <= 299;
}

QByteArray BackendReply::header(const QByteArray& name) const
{
    return m_reply->rawHeader(name);
}

bool BackendReply::hasHeader(const QByteArray& name) const
{
    return m_reply->hasRawHeader(name);
}

QCoro::Task<std::optional<QByteArray>> BackendReply::readLine(qsizetype maxBytes, QString overflowCode)
{
    throwIfCancelled();
    // More is taken from the reply only when no whole line is buffered, a chunk at a
    // time, and lines are handed out from an offset: a stream of empty lines costs its
    // length, not its length squared.
    constexpr qint64 chunkBytes = 64 * 1024;
    for (;;) {
        // Read "finished" before the bytes: once finished, nothing more can arrive.
        const bool finished = m_reply->isFinished();

        // Example: the buffer "ab\ncd" read from the start gives "ab", m_lineBytesRead grows by 3
        // and m_lineStart becomes 3; the next call searches only from 3, finds no break and marks
        // all 5 bytes scanned.
        const qsizetype end = m_buffer.indexOf('\n', m_scanned);
        if (end >= 0) {
            QByteArray line = m_buffer.mid(m_lineStart, end - m_lineStart);
            m_lineBytesRead += end + 1 - m_lineStart;
            m_lineStart = end + 1;
            m_scanned = m_lineStart;
            // The consumed prefix is removed only when everything is consumed or it reaches one
            // chunk, so removals stay rare while memory stays bounded.
            if (m_lineStart == m_buffer.size() || m_lineStart >= chunkBytes) {
                m_buffer.remove(0, m_lineStart);
                m_scanned -= m_lineStart;
                m_lineStart = 0;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            // The limit applies to the line after its "\r" is dropped.
            if (line.size() > maxBytes) {
                cancelTransfer();
                throw FailureCode(overflowCode);
            }
            co_return line;
        }
        m_scanned = m_buffer.size();
        // An unfinished line already over the limit fails before more is read, so a body with no
        // line breaks cannot fill memory.
        if (m_buffer.size() - m_lineStart > maxBytes) {
            cancelTransfer();
            throw FailureCode(overflowCode);
        }
        const QByteArray more = m_reply->read(chunkBytes);
        if (!more.isEmpty()) {
            m_buffer += more;
            continue;
        }
        // Bytes after the last break form a final line; when there are none, as after a trailing
        // "\n", the body has ended and nothing comes back.
        if (finished) {
            throwIfTransferFailed();
            QByteArray last = m_buffer.mid(m_lineStart);
            m_buffer.clear();
            m_lineStart = 0;
            m_scanned = 0;
            if (last.isEmpty())
                co_return std::nullopt;
            m_lineBytesRead += last.size();
            if (last.endsWith('\r'))
                last.chop(1);
            co_return last;
        }
        co_await ReplyActivity(m_reply);
        throwIfCancelled();
    }
}

QCoro::Task<BackendReply::Body> BackendReply::readBody(qsizetype maxBytes)
{
    throwIfCancelled();
    // Bytes readLine() already handed out are dropped; bytes buffered but not yet read become the
    // start of the body.
    m_buffer.remove(0, m_lineStart);
    m_lineStart = 0;
    m_scanned = 0;
    for (;;) {
        const bool finished = m_reply->isFinished();
        // One byte past the limit is enough to know the body is too long.
        const qint64 room = std::min<qint64>(maxBytes + 1 - m_buffer.size(), m_reply->bytesAvailable());
        if (room > 0)
            m_buffer += m_reply->read(room);
        if (m_buffer.size() > maxBytes) {
            cancelTransfer();
            Body body{m_buffer.left(maxBytes), true};
            m_buffer.clear();
            co_return body;
        }
        if (finished) {
            throwIfTransferFailed();
            co_return Body{std::exchange(m_buffer, {}), false};
        }
        co_await ReplyActivity(m_reply);
        throwIfCancelled();
    }
}

void BackendReply::cancelTransfer()
{
    if (!m_reply->isRunning())
        return;
    // Marked so throwIfTransferFailed() reports this abort through fromReply() rather than as a
    // time-out.
    m_abortedByUs = true;
    m_reply->abort();
}

void BackendReply::throwIfCancelled() const
{
    if (m_cancellation.isCancelled())
        throw CancellationError();
}

void BackendReply::throwIfTransferFailed() const
{
    throwIfCancelled();
    if (m_redirectRefused)
        throw NetworkError(NetworkError::BadServerResponse, QStringLiteral("redirect to another origin refused"));
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError)
        return;
    const auto code = status();
    // An HTTP error status is returned as an answer even when Qt also flags the reply with an
    // error.
    if (code && (*code < 200 || *code > 299))
        return; // an HTTP error answer is judged by its status and body
    // An OperationCanceledError that neither this code nor the cancellation token caused is taken
    // as the transfer time-out.
    if (error == QNetworkReply::OperationCanceledError && !m_abortedByUs)
        throw NetworkError(NetworkError::TimedOut, m_reply->errorString()); // the transfer time-out fired
    throw NetworkError::fromReply(*m_reply);
}
