/*
 * Sends the account service's HTTP requests through one network manager that follows only
 * same-origin redirects, and reads reply bodies as JSON. `send` refuses a URL that may not carry
 * credentials before anything goes out, bypasses the HTTP cache, suspends until the reply
 * finishes, and on cancellation posts an abort through the scheduler; the reply is deleted later
 * on every path.
 */
#include "Pelmor_Voice/AuthTransport.h"

#include "DictationEngine/BackendURL.h"
#include "Platform/CancellationError.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"
#include "Platform/Scheduler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroNetworkReply>


AuthTransport::AuthTransport(Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

QCoro::Task<AuthTransport::Reply> AuthTransport::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                                      CancellationToken token)
{
    token.throwIfCancelled();
    if (!BackendURL::mayCarryCredentials(request.url())) {
        Logger(QStringLiteral("auth")).error(QStringLiteral("insecure_request_refused"),
                                             {{"url", Log::safeUrl(request.url())}});
        throw NetworkError(NetworkError::InsecureConnectionRefused,
                           QStringLiteral("account requests need https or a loopback host"));
    }

    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The reply is neither loaded from nor saved to the cache, so bodies carrying secrets are
    // never kept.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Guarded: the reply goes away with the manager when the owner is destroyed mid-request.
    const QPointer<QNetworkReply> reply = m_network->sendCustomRequest(request, method, body);
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    // Aborting finishes the reply at once, which would resume this coroutine inside the
    // canceller's call: post it instead, so cancelling never re-enters its caller.
    Scheduler& scheduler = m_scheduler;
    CancellationRegistration abortOnCancel(token, [reply, &scheduler] {
        scheduler.post([reply] {
            if (reply)
                reply->abort();
        });
    });

    co_await reply.data();
    // A null pointer means the reply died with the manager, so it is treated as cancellation.
    if (!reply)
        throw CancellationError();
    // An abort finishes the reply like any other, so the token is checked again here: a cancelled
    // transfer throws `CancellationError`, not a network error.
    token.throwIfCancelled();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer came at all; any status, 4xx and 5xx included, goes back to
    // the caller.
    if (!status.isValid())
        throw NetworkError::fromReply(*reply);
    co_return Reply{status.toInt(), reply->readAll()};
}

QJsonObject AuthTransport::objectOrEmpty(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // For example, "[1]" or a body that is not JSON both give an empty object.
    return document.isObject() ? document.object() : QJsonObject();
}

QJsonDocument AuthTransport::document(const QByteArray& body)
{
    QJsonParseError error;
    QJsonDocument parsed = QJsonDocument::fromJson(body, &error);
    // An empty body also fails to parse and throws.
    if (error.error != QJsonParseError::NoError)
        throw JsonReplyError(QStringLiteral("the reply is not JSON: ") + error.errorString());
    return parsed;
}
