#include "Pelmor_Voice/AnonymousStatsSender.h"

#include "Platform/NetworkError.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroNetworkReply>

namespace {

// Keeps nothing and offers nothing: each statistics request stands alone.
class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Nothing kept, nothing offered, nothing followed.
void standAlone(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

} // namespace

AnonymousStatsSender::AnonymousStatsSender()
    : m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setCookieJar(new NoCookies); // the manager owns it
    m_network->setCache(nullptr);
}

AnonymousStatsSender::~AnonymousStatsSender() = default;

void AnonymousStatsSender::send(QNetworkRequest request, const QByteArray& body)
{
    standAlone(request);
    QNetworkReply* reply = m_network->post(request, body);
    ++*m_inFlight;
    // Nobody answers a credentials request: the transfer simply fails.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, inFlight = m_inFlight] {
        --*inFlight;
        reply->deleteLater();
    });
}

QCoro::Task<AnonymousStatsSender::Answer> AnonymousStatsSender::post(QNetworkRequest request, QByteArray body)
{
    standAlone(request);
    const QPointer<QNetworkReply> reply = m_network->post(request, body);
    ++*m_inFlight;
    const auto release = qScopeGuard([reply, inFlight = m_inFlight] {
        --*inFlight;
        if (reply)
            reply->deleteLater();
    });
    co_await reply.data();
    if (!reply)
        throw NetworkError(NetworkError::Cancelled);

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only the transfer time-out aborts these requests.
    if (error == QNetworkReply::OperationCanceledError)
        throw NetworkError(NetworkError::TimedOut, QStringLiteral("no answer in time"));
    if (!status.isValid()) {
        if (error == QNetworkReply::NoError)
            co_return Answer{std::nullopt, reply->readAll()};
        throw NetworkError::fromReply(*reply);
    }
    const int code = status.toInt();
    // A success must have arrived whole; an error status is an answer whatever its body.
    if (code >= 200 && code <= 299 && error != QNetworkReply::NoError)
        throw NetworkError::fromReply(*reply);
    co_return Answer{code, reply->readAll()};
}

AnonymousStatsSender& AnonymousStatsSender::shared()
{
    // Never destroyed: its network manager must not outlive the application object.
    static AnonymousStatsSender* instance = new AnonymousStatsSender();
    return *instance;
}
