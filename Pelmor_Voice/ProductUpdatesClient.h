#pragma once

#include "Pelmor_Voice/AnonymousStatsSender.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Subscribes an e-mail address to product-update mail through "api/updates/subscribe",
// for the product-updates cards of the onboarding's last step and the account settings.
// It refuses a subscription without consent or with an address the e-mail rule rejects,
// sends one JSON request without any token, and answers only success or an error.
//
// Main thread only. The client keeps no state of its own; calls may overlap.
class ProductUpdatesClient final {
public:
    // Where the card that subscribes is shown.
    enum class Source { onboardingDone, settingsAccount };

    using BaseURL = std::function<std::optional<QUrl>()>;
    using SendRequest = std::function<QCoro::Task<AnonymousStatsSender::Answer>(QNetworkRequest, QByteArray)>;

    static constexpr int requestTimeoutMs = 15'000;

    ProductUpdatesClient(BaseURL baseURL, SendRequest sendRequest);
    // `defaultBackendBaseURL()` and `defaultSendRequest()`.
    ProductUpdatesClient();

    // The program's client, made on first use on the main thread and kept.
    static ProductUpdatesClient& shared();
    // Posts through the statistics' sender (no cookies, cache, credentials or redirects).
    static SendRequest defaultSendRequest();

    // "onboarding_done" or "settings_account".
    static QString sourceValue(Source source);
    // "ko" for exactly "ko", "en" for anything else.
    static QString localeValue(const QString& locale);

    // `locale` is the interface language code. Throws `ProductUpdatesError`
    // (consentRequired first, then invalidEmail, networkFailed) or the transport's own
    // error unchanged.
    QCoro::Task<void> subscribe(QString email, bool consent, Source source, QString locale) const;

private:
    BaseURL m_baseURL;
    SendRequest m_sendRequest;
};
