#pragma once

#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
struct ReplyAbortTarget;

// One backend request in flight and its answer as it arrives: the head first, then
// the body line by line or whole, with bounds on what is held in memory.
//
// Cancelling `cancellation` stops the transfer at once and makes the waiting read
// throw `CancellationError`. A redirect is followed only within the request's own
// origin, so headers such as "Authorization" never travel to another server.
// Destroying the reply stops a transfer that is still running. Use on the thread
// of the network manager.
class BackendReply final {
public:
    // Starts the transfer now. An empty `method` is "GET"; `body` is sent when given.
    BackendReply(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& method,
                 const std::optional<QByteArray>& body, CancellationToken cancellation);
    ~BackendReply();

    BackendReply(const BackendReply&) = delete;
    BackendReply& operator=(const BackendReply&) = delete;

    // Waits for the answer's head. Throws `CancellationError`, or `NetworkError` when the
    // transfer ended without an answer. Afterwards `status()` tells what came.
    QCoro::Task<void> waitForHead();

    // The HTTP status; nothing when the answer is not an HTTP answer.
    std::optional<int> status() const;
    bool isSuccess() const;
    // The value of answer header `name` (any case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;

    // The next line of the body without its line break ("\n" or "\r\n"); nothing once
    // the body has ended. A line longer than `maxBytes` stops the transfer and throws
    // FailureCode(`overflowCode`). A transfer lost in the middle throws `NetworkError`.
    QCoro::Task<std::optional<QByteArray>> readLine(qsizetype maxBytes, QString overflowCode);
    // The bytes readLine() has handed out so far, line breaks included.
    qint64 lineBytesRead() const { return m_lineBytesRead; }

    struct Body {
        QByteArray bytes;
        bool truncated = false; // more than the limit came; reading stopped there
    };
    // The rest of the body, up to `maxBytes`. When more arrives, the transfer is
    // stopped and the first `maxBytes` come back marked truncated.
    QCoro::Task<Body> readBody(qsizetype maxBytes);

    // Stops the transfer; nothing more is received. Harmless when it has ended.
    void cancelTransfer();

private:
    void onRedirect(const QUrl& target);
    // Throws what ended the transfer, if anything did: cancellation, a refused redirect,
    // a transport failure or a time-out. An HTTP error status is an answer, not a failure.
    void throwIfTransferFailed() const;
    void throwIfCancelled() const;

    QUrl m_origin;
    CancellationToken m_cancellation;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QObject> m_context; // owns our connections to the reply
    std::shared_ptr<ReplyAbortTarget> m_abortTarget;
    std::unique_ptr<CancellationRegistration> m_registration;
    QByteArray m_buffer;
    qsizetype m_lineStart = 0; // where the next line starts in m_buffer
    qsizetype m_scanned = 0;   // bytes of m_buffer already searched for a line break
    qint64 m_lineBytesRead = 0;
    bool m_abortedByUs = false;
    bool m_redirectRefused = false;
};
