/*
 * Serves a fake OAuth token endpoint and Calendar API on a LoopbackServer under "/google". The
 * token route answers from `tokenAnswer` when a test sets it, and otherwise issues numbered access
 * tokens counted in `m_issued`. Calendar GETs are routed by wildcard to `calendarAnswer`. Both
 * routes read these public members at request time, so tests may set them after construction.
 */
#include "support/GoogleRoutes.h"

#include <QJsonDocument>

GoogleRoutes::GoogleRoutes(LoopbackServer& server)
    : m_server(server)
{
    // The counter advances only on default answers; a custom `tokenAnswer` leaves it alone, so the
    // next default token continues the numbering.
    m_server.route(QStringLiteral("POST"), tokenPath(), [this](const RecordedRequest& request) {
        if (tokenAnswer)
            return tokenAnswer(request);
        ++*m_issued;
        // The first default grant yields "access-1", the second "access-2"; the refresh token
        // stays "refresh-1" and the ID token uses the current `subject` and `email`.
        return ScriptedResponse::json(200, tokenReply(QStringLiteral("access-%1").arg(*m_issued),
                                                      QStringLiteral("refresh-1"), grantedScopes(),
                                                      idToken(subject, email)));
    });
    m_server.route(QStringLiteral("GET"), QStringLiteral("/google/calendar/v3/*"), [this](const RecordedRequest& request) {
        if (calendarAnswer)
            return calendarAnswer(request);
        return ScriptedResponse::text(404, "no calendar route");
    });
}

QUrl GoogleRoutes::baseURL() const
{
    return m_server.url(QStringLiteral("/google"));
}

QString GoogleRoutes::calendarPath(const QString& relative)
{
    return QStringLiteral("/google/calendar/v3/") + relative;
}

QList<RecordedRequest> GoogleRoutes::tokenRequests() const
{
    return m_server.requests(tokenPath());
}

QList<RecordedRequest> GoogleRoutes::calendarRequests() const
{
    QList<RecordedRequest> found;
    // Scans every request the server recorded, not just one path, since calendar paths vary;
    // server order is kept.
    for (const RecordedRequest& request : m_server.requests()) {
        if (request.path.startsWith(QLatin1String("/google/calendar/v3/")))
            found.append(request);
    }
    return found;
}

QJsonObject GoogleRoutes::tokenReply(const QString& access, const QString& refresh, const QString& scope,
                                     const QString& idToken, int expiresIn)
{
    QJsonObject reply{{"access_token", access}, {"expires_in", expiresIn}, {"token_type", "Bearer"}, {"scope", scope}};
    // Empty `refresh` leaves "refresh_token" out, as when a refresh grant returns no new refresh
    // token.
    if (!refresh.isEmpty())
        reply.insert("refresh_token", refresh);
    if (!idToken.isEmpty())
        reply.insert("id_token", idToken);
    return reply;
}

QString GoogleRoutes::idToken(const QString& subject, const QString& email)
{
    // Each segment is compact JSON in unpadded base64url, the encoding JWT segments use.
    const auto part = [](const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding
                                                                               | QByteArray::OmitTrailingEquals);
    };
    const QByteArray header = part(QJsonObject{{"alg", "RS256"}, {"typ", "JWT"}});
    const QByteArray claims = part(QJsonObject{{"sub", subject}, {"email", email}, {"email_verified", true}});
    // The third segment is a fixed placeholder, not computed from the header or claims.
    return QString::fromLatin1(header + '.' + claims + ".c2lnbmF0dXJl");
}

QString GoogleRoutes::grantedScopes()
{
    return QStringLiteral("openid https://www.googleapis.com/auth/userinfo.email "
                          "https://www.googleapis.com/auth/userinfo.profile "
                          "https://www.googleapis.com/auth/calendar.readonly");
}
