#include "Pelmor_Voice/AnonymousStatsSender.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>

namespace {

// Keeps nothing and offers nothing: each statistics request stands alone.
class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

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
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network->post(request, body);
    ++*m_inFlight;
    // Nobody answers a credentials request: the transfer simply fails.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, inFlight = m_inFlight] {
        --*inFlight;
        reply->deleteLater();
    });
}
