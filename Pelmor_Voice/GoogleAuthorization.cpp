/*
 * Turns a Google authorization into a compact JSON secret and back, and answers the expiry and
 * equality questions the sign-in asks of it. toSecret writes the expiry as a UTC ISO string with
 * milliseconds and leaves out absent optional fields. fromSecret requires only a string clientID
 * and fills everything else with empty strings, false or nothing, so a secret without tokens still
 * reads.
 */
#include "Pelmor_Voice/GoogleAuthorization.h"

#include "Platform/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

bool GoogleAuthorization::accessTokenExpired(const QDateTime& now, int marginSeconds) const
{
    if (accessToken.isEmpty() || !accessTokenExpiry)
        return true;
    // With the default 60 s margin, a token expiring at 10:00:30 counts as expired from 09:59:30
    // on, since 09:59:30 + 60 s ≥ 10:00:30.
    return now.addSecs(marginSeconds) >= *accessTokenExpiry;
}

bool GoogleAuthorization::sameStoredContents(const GoogleAuthorization& other) const
{
    // needsRefresh is left out, so setting it alone does not make accessToken rewrite the stored
    // secret.
    return clientID == other.clientID && accessToken == other.accessToken && refreshToken == other.refreshToken
        && accessTokenExpiry == other.accessTokenExpiry && grantedScopes == other.grantedScopes
        && userID == other.userID && email == other.email && refused == other.refused;
}

QString GoogleAuthorization::toSecret() const
{
    QJsonObject object{{"clientID", clientID}, {"accessToken", accessToken}, {"refreshToken", refreshToken},
                       {"refused", refused}};
    if (accessTokenExpiry)
        object.insert("accessTokenExpiry", accessTokenExpiry->toUTC().toString(Qt::ISODateWithMs));
    if (grantedScopes)
        object.insert("grantedScopes", *grantedScopes);
    if (userID)
        object.insert("userID", *userID);
    if (email)
        object.insert("email", *email);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<GoogleAuthorization> GoogleAuthorization::fromSecret(const QString& secret)
{
    const QJsonDocument document = QJsonDocument::fromJson(secret.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<QString> clientID = Json::string(object, "clientID");
    if (!clientID)
        return std::nullopt;
    GoogleAuthorization authorization;
    authorization.clientID = *clientID;
    authorization.accessToken = Json::string(object, "accessToken").value_or(QString());
    authorization.refreshToken = Json::string(object, "refreshToken").value_or(QString());
    authorization.refused = Json::boolean(object, "refused").value_or(false);
    if (const std::optional<QString> expiry = Json::string(object, "accessTokenExpiry")) {
        const QDateTime parsed = QDateTime::fromString(*expiry, Qt::ISODateWithMs);
        // An expiry that does not parse is dropped instead of failing the read; the access token
        // then counts as expired and is refreshed on first use.
        if (parsed.isValid())
            authorization.accessTokenExpiry = parsed.toUTC();
    }
    authorization.grantedScopes = Json::string(object, "grantedScopes");
    authorization.userID = Json::string(object, "userID");
    authorization.email = Json::string(object, "email");
    return authorization;
}
