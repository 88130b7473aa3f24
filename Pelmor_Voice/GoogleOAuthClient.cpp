/*
 * Builds the Google authorization URL and trades an authorization code or a refresh token for
 * tokens at the token endpoint. authorizationRequest makes a fresh state and code verifier and
 * puts only the verifier's challenge into the URL. The caller keeps the returned request and later
 * hands it to exchange together with the code from the redirect. exchange and refreshed both build
 * a form, send it through postForm with the injected HTTP function, and fold the JSON answer into
 * a GoogleAuthorization with apply, which dates the expiry with the injected clock.
 */
#include "Pelmor_Voice/GoogleOAuthClient.h"

#include "Pelmor_Voice/GoogleOAuthError.h"
#include "Pelmor_Voice/Pkce.h"
#include "Platform/Json.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace {

// Joins the pairs in list order as name=value separated by '&', percent-encoding both sides; an
// empty list gives an empty body, and repeated names are all kept. Example: ("scope", "a b")
// becomes "scope=a%20b".
QByteArray formBody(const GoogleOAuthClient::Parameters& form)
{
    QByteArray body;
    for (const auto& [name, value] : form) {
        // The separator goes before every pair but the first, so the body never begins or ends
        // with '&'.
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Built outside the coroutines: g++ 12 mishandles string literals in their brace lists.
GoogleOAuthClient::Parameters exchangeForm(const GoogleOAuthClient::AuthorizationRequest& request, const QString& code)
{
    // The redirect URI and client ID must be the ones the authorization URL carried, and
    // code_verifier is the secret behind that URL's code_challenge, so `request` has to be the
    // value authorizationRequest returned for this sign-in.
    return {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("redirect_uri"), request.redirectURI},
            {QStringLiteral("client_id"), request.clientID},
            {QStringLiteral("code_verifier"), request.codeVerifier}};
}

GoogleOAuthClient::Parameters refreshForm(const GoogleAuthorization& authorization)
{
    // Only the stored refresh token and client ID are sent; no client secret is part of the form.
    return {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), authorization.refreshToken},
            {QStringLiteral("client_id"), authorization.clientID}};
}

} // namespace

GoogleOAuthClient::GoogleOAuthClient(GoogleEndpoints endpoints, GoogleHTTPRequest http, std::function<QDateTime()> now)
    : m_endpoints(std::move(endpoints))
    , m_http(std::move(http))
    , m_now(std::move(now))
{
}

GoogleOAuthClient::AuthorizationRequest GoogleOAuthClient::authorizationRequest(const QString& clientID,
                                                                                const QString& redirectURI,
                                                                                const QStringList& scopes,
                                                                                const Parameters& additional) const
{
    AuthorizationRequest request;
    request.clientID = clientID;
    request.redirectURI = redirectURI;
    // State and verifier are two independent random tokens: the state goes into the URL, while the
    // verifier stays in the returned request and only its challenge is published.
    request.state = Pkce::randomURLSafeToken();
    request.codeVerifier = Pkce::randomURLSafeToken();

    Parameters parameters{{QStringLiteral("client_id"), clientID},
                          {QStringLiteral("redirect_uri"), redirectURI},
                          {QStringLiteral("response_type"), QStringLiteral("code")},
                          {QStringLiteral("scope"), scopes.join(QLatin1Char(' '))},
                          {QStringLiteral("state"), request.state},
                          {QStringLiteral("code_challenge"), Pkce::challenge(request.codeVerifier)},
                          {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    // Extra parameters follow the fixed ones; a name repeated here is added again, not replaced.
    parameters.append(additional);
    request.url = m_endpoints.authorization;
    // The query is already percent-encoded ASCII, and StrictMode makes setQuery take it as it is,
    // without encoding it a second time.
    request.url.setQuery(QString::fromLatin1(formBody(parameters)), QUrl::StrictMode);
    return request;
}

QCoro::Task<GoogleAuthorization> GoogleOAuthClient::exchange(AuthorizationRequest request, QString code,
                                                             CancellationToken token)
{
    const Parameters form = exchangeForm(request, code);
    const QJsonObject reply = co_await postForm(form, token);
    GoogleAuthorization authorization;
    // apply never sets the client ID, and refreshForm later reads it from the authorization, so it
    // is copied from the request here.
    authorization.clientID = request.clientID;
    apply(reply, authorization);
    co_return authorization;
}

QCoro::Task<GoogleAuthorization> GoogleOAuthClient::refreshed(GoogleAuthorization authorization, CancellationToken token)
{
    const Parameters form = refreshForm(authorization);
    const QJsonObject reply = co_await postForm(form, token);
    apply(reply, authorization);
    // Reached only after a successful answer, because postForm throws otherwise; the caller's
    // authorization is untouched on failure, since this one is a by-value copy.
    authorization.needsRefresh = false;
    co_return authorization;
}

QCoro::Task<QJsonObject> GoogleOAuthClient::postForm(Parameters form, CancellationToken token)
{
    QNetworkRequest request(m_endpoints.token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray method = "POST";
    const QByteArray body = formBody(form);
    const GoogleHTTPReply reply = co_await m_http(request, method, body, token);
    // A cancellation that arrives while the request is in flight still throws here, even when a
    // reply has come back.
    token.throwIfCancelled();
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    // A body that is not a JSON object counts as empty, so it fails the access_token test below
    // and ends in the error path.
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    // A 200 answer without a string access_token is still treated as a failure.
    if (reply.isHTTP && reply.status == 200 && Json::string(object, QStringLiteral("access_token")))
        co_return object;
    const std::optional<QString> code = Json::string(object, QStringLiteral("error"));
    // Without an "error" string the code is built from the status; for example a 503 with an HTML
    // body throws "http_503".
    throw GoogleOAuthError(code.value_or(QStringLiteral("http_%1").arg(reply.status)), reply.status);
}

void GoogleOAuthClient::apply(const QJsonObject& reply, GoogleAuthorization& authorization) const
{
    // The access token is always replaced (empty when missing), while the refresh token and scopes
    // keep their old values when the answer omits them.
    authorization.accessToken = Json::string(reply, QStringLiteral("access_token")).value_or(QString());
    if (const std::optional<QString> refreshToken = Json::string(reply, QStringLiteral("refresh_token")))
        authorization.refreshToken = *refreshToken;
    // expires_in is in seconds; 3599 gives now plus 3,599,000 ms. With no expires_in, any old
    // expiry is cleared.
    if (const std::optional<double> expiresIn = Json::number(reply, QStringLiteral("expires_in")))
        authorization.accessTokenExpiry = m_now().addMSecs(qint64(*expiresIn * 1000));
    else
        authorization.accessTokenExpiry.reset();
    if (const std::optional<QString> scopes = Json::string(reply, QStringLiteral("scope")))
        authorization.grantedScopes = *scopes;
    // The ID token comes straight from the token endpoint over a TLS connection whose
    // certificate was verified, so its claims are taken without checking its signature
    // (OpenID Connect allows this for the token endpoint's own answer).
    if (const std::optional<QString> idToken = Json::string(reply, QStringLiteral("id_token"))) {
        if (const std::optional<QJsonObject> claims = idTokenClaims(*idToken)) {
            // Both claims are overwritten whenever the ID token reads, becoming empty if a claim
            // is missing.
            authorization.userID = Json::string(*claims, QStringLiteral("sub"));
            authorization.email = Json::string(*claims, QStringLiteral("email"));
        }
    }
    // Any successful answer clears the refused flag.
    authorization.refused = false;
}

std::optional<QJsonObject> GoogleOAuthClient::idTokenClaims(const QString& idToken)
{
    // The token must have exactly three dot-separated parts; only the middle one, the base64url
    // JSON payload, is read.
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray::FromBase64Result payload = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*payload);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}
