/*
 * Sends one Google HTTP request as a coroutine over its own network manager, with cookies, caching
 * and automatic redirects turned off. Each send first checks that the address may carry
 * credentials. It then starts the request and races it against a stall timeout, an overall cap
 * timer and the caller's cancellation token, each of which ends by aborting the reply. The result
 * is the HTTP status and body: error statuses come back as answers, while transport failures,
 * timeouts and cancellation are thrown.
 */
#include "Pelmor_Voice/GoogleHTTPTransport.h"

#include "DictationEngine/BackendURL.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"
#include "Platform/Scheduler.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroNetworkReply>

#include <cmath>

namespace {

// Takes no cookie and offers none.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

GoogleHTTPTransport::GoogleHTTPTransport(Scheduler& scheduler, Limits limits, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_limits(limits)
    , m_network(new QNetworkAccessManager(this))
{
    m_network->setCookieJar(new NoCookies(m_network));
    // Redirects come back to the caller as 3xx replies instead of being followed.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

GoogleHTTPTransport::GoogleHTTPTransport(Scheduler& scheduler, QObject* parent)
    : GoogleHTTPTransport(scheduler, Limits(), parent)
{
}

GoogleHTTPRequest GoogleHTTPTransport::requestFunction()
{
    // Captures this, so the transport must outlive every call made through the returned function.
    return [this](QNetworkRequest request, QByteArray method, QByteArray body, CancellationToken token) {
        return send(std::move(request), std::move(method), std::move(body), std::move(token));
    };
}

QCoro::Task<GoogleHTTPReply> GoogleHTTPTransport::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                                       CancellationToken token)
{
    // A token that is already cancelled throws before any request goes out.
    token.throwIfCancelled();
    if (!BackendURL::mayCarryCredentials(request.url()))
        throw NetworkError(NetworkError::InsecureConnectionRefused,
                           QStringLiteral("Google requests need https or a loopback host"));

    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The stall limit in milliseconds, e.g. 12.5 seconds becomes 12500; Qt aborts the transfer
    // once no data has moved for that long.
    request.setTransferTimeout(int(std::lround(m_limits.stallSeconds * 1000)));

    const QPointer<QNetworkReply> reply = method == "GET" ? m_network->get(request)
                                                          : m_network->sendCustomRequest(request, method, body);
    // Deletes the reply on every exit, throws included, once control returns to the event loop.
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    // Both abort paths are posted: aborting finishes the reply at once, which must not
    // resume this coroutine inside the canceller's call.
    auto cappedOut = std::make_shared<bool>(false);
    Scheduler& scheduler = m_scheduler;
    // The flag is set before the abort, so the aborted reply is reported below as a timeout rather
    // than a cancellation.
    const Scheduler::TimerId cap = scheduler.after(m_limits.capSeconds, [reply, cappedOut] {
        *cappedOut = true;
        if (reply)
            reply->abort();
    });
    // Stops the cap timer on any exit, so it cannot fire after the request has ended.
    const auto stopCap = qScopeGuard([&scheduler, cap] { scheduler.cancel(cap); });
    CancellationRegistration abortOnCancel(token, [reply, &scheduler] {
        scheduler.post([reply] {
            if (reply)
                reply->abort();
        });
    });

    co_await reply.data();
    // A reply deleted during the wait counts as a cancellation.
    if (!reply)
        throw CancellationError();
    token.throwIfCancelled();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Reached only when the token was not cancelled, so an aborted reply here came from the cap or
    // from the stall timeout.
    if (*cappedOut || error == QNetworkReply::OperationCanceledError)
        throw NetworkError(NetworkError::TimedOut, QStringLiteral("the Google request took too long"));
    // A reply with no HTTP status returns code 0 and false in its last field if nothing failed;
    // otherwise its network error is thrown.
    if (!status.isValid()) {
        if (error == QNetworkReply::NoError)
            co_return GoogleHTTPReply{0, reply->readAll(), false};
        throw NetworkError::fromReply(*reply);
    }
    // For example, a 503 with a body returns {503, body, true}, while a 200 cut short by an error
    // throws.
    const int code = status.toInt();
    // A success must have arrived whole; an error status is an answer whatever its body.
    if (code >= 200 && code <= 299 && error != QNetworkReply::NoError)
        throw NetworkError::fromReply(*reply);
    co_return GoogleHTTPReply{code, reply->readAll(), true};
}
