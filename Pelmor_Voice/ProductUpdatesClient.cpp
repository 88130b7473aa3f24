/*
 * Sends product-update subscriptions through two injectable functions: one that gives the backend
 * base URL and one that sends a request. The default constructor wires the backend's default
 * address and the statistics sender. `subscribe` refuses in a fixed order: missing consent, then
 * an address the rule rejects after normalising, then an absent or invalid base URL. Otherwise it
 * posts compact JSON with a transfer timeout and awaits the answer. Any missing or non-2xx status
 * becomes `networkFailed`.
 */
#include "Pelmor_Voice/ProductUpdatesClient.h"

#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/EmailAddress.h"
#include "Pelmor_Voice/ProductUpdatesError.h"

#include <QJsonDocument>
#include <QJsonObject>

ProductUpdatesClient::ProductUpdatesClient(BaseURL baseURL, SendRequest sendRequest)
    : m_baseURL(std::move(baseURL))
    , m_sendRequest(std::move(sendRequest))
{
}

ProductUpdatesClient::ProductUpdatesClient()
    : ProductUpdatesClient([] { return defaultBackendBaseURL(); }, defaultSendRequest())
{
}

ProductUpdatesClient& ProductUpdatesClient::shared()
{
    // The client is allocated once and never deleted, so references taken by running submissions
    // stay valid for the whole process.
    static ProductUpdatesClient* instance = new ProductUpdatesClient();
    return *instance;
}

ProductUpdatesClient::SendRequest ProductUpdatesClient::defaultSendRequest()
{
    return [](QNetworkRequest request, QByteArray body) {
        return AnonymousStatsSender::shared().post(std::move(request), std::move(body));
    };
}

QString ProductUpdatesClient::sourceValue(Source source)
{
    // Every source other than `settingsAccount` maps to "onboarding_done".
    return source == Source::settingsAccount ? QStringLiteral("settings_account") : QStringLiteral("onboarding_done");
}

QString ProductUpdatesClient::localeValue(const QString& locale)
{
    // "ko" stays "ko"; "ko-KR", "ja" or an empty code all become "en".
    return locale == QStringLiteral("ko") ? QStringLiteral("ko") : QStringLiteral("en");
}

QCoro::Task<void> ProductUpdatesClient::subscribe(QString email, bool consent, Source source, QString locale) const
{
    if (!consent)
        throw ProductUpdatesError(ProductUpdatesError::Kind::consentRequired);
    const QString address = email.trimmed().toLower();
    if (!isValidEmail(address))
        throw ProductUpdatesError(ProductUpdatesError::Kind::invalidEmail);
    // A missing provider, a provider that gives nothing, or an invalid URL each fail before any
    // request is built.
    const std::optional<QUrl> base = m_baseURL ? m_baseURL() : std::nullopt;
    if (!base || !base->isValid())
        throw ProductUpdatesError(ProductUpdatesError::Kind::networkFailed);

    QNetworkRequest request(BackendURL::appending(*base, QStringLiteral("api/updates/subscribe")));
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    // Consent is sent as a literal true, because a false one was already refused above.
    const QJsonObject body{
        {QStringLiteral("email"), address},
        {QStringLiteral("consent"), true},
        {QStringLiteral("source"), sourceValue(source)},
        {QStringLiteral("locale"), localeValue(locale)},
    };
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);

    auto exchange = m_sendRequest(std::move(request), bytes);
    const AnonymousStatsSender::Answer answer = co_await std::move(exchange);
    // An exchange with no status fails here, and so do 301, 404 and 500; 200 and 204 pass. Errors
    // thrown by the transport while awaiting propagate unchanged.
    if (!answer.status || *answer.status < 200 || *answer.status > 299)
        throw ProductUpdatesError(ProductUpdatesError::Kind::networkFailed);
}
