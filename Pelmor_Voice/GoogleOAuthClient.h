#pragma once

#include "Pelmor_Voice/GoogleAuthorization.h"
#include "Pelmor_Voice/GoogleEndpoints.h"
#include "Pelmor_Voice/GoogleHTTPTransport.h"
#include "Platform/CancellationToken.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The OAuth 2.0 authorization-code client (with PKCE, S256) of the Google sign-in: the
// authorization URL with a fresh state and code verifier, the code exchange and the
// token refresh at the token endpoint, and the account read from the ID token.
//
// Failures of the token endpoint: `GoogleOAuthError` with its "error" code (or "http_<status>"
// when the answer names none), `NetworkError` and `CancellationError` unchanged.
class GoogleOAuthClient {
public:
    using Parameters = QList<QPair<QString, QString>>;

    struct AuthorizationRequest {
        QUrl url;
        QString clientID;
        QString redirectURI;
        QString state;
        QString codeVerifier;
    };

    GoogleOAuthClient(GoogleEndpoints endpoints, GoogleHTTPRequest http, std::function<QDateTime()> now);

    const GoogleEndpoints& endpoints() const { return m_endpoints; }

    // The authorization endpoint's URL with, in this order: client_id, redirect_uri,
    // response_type "code", scope, state, code_challenge, code_challenge_method "S256",
    // then `additional` as given.
    AuthorizationRequest authorizationRequest(const QString& clientID, const QString& redirectURI,
                                              const QStringList& scopes, const Parameters& additional) const;
    // Exchanges the code once; the authorization carries the tokens, the granted scopes and
    // the ID token's "sub" and "email".
    QCoro::Task<GoogleAuthorization> exchange(AuthorizationRequest request, QString code, CancellationToken token);
    // A new access token for `authorization`; the rest is kept unless the answer replaces it.
    QCoro::Task<GoogleAuthorization> refreshed(GoogleAuthorization authorization, CancellationToken token);

    // The claims of an ID token (its middle part), or nothing when it does not read.
    static std::optional<QJsonObject> idTokenClaims(const QString& idToken);

private:
    QCoro::Task<QJsonObject> postForm(Parameters form, CancellationToken token);
    void apply(const QJsonObject& reply, GoogleAuthorization& authorization) const;

    GoogleEndpoints m_endpoints;
    GoogleHTTPRequest m_http;
    std::function<QDateTime()> m_now;
};
