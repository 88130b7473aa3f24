#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One Google authorization as the sign-in keeps it: in memory, and as one JSON secret in
// the secret service (never in a file, never in a log line).
struct GoogleAuthorization {
    QString clientID; // of the request that produced it
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> accessTokenExpiry;
    std::optional<QString> grantedScopes; // space-separated, as the token endpoint sent them
    std::optional<QString> userID;        // the ID token's "sub"
    std::optional<QString> email;         // the ID token's "email"
    // The token endpoint refused the refresh token: the authorization has ended.
    bool refused = false;
    // In memory only: the next token request fetches a new access token first.
    bool needsRefresh = false;

    bool isAuthorized() const { return !refused && (!accessToken.isEmpty() || !refreshToken.isEmpty()); }
    // Whether the access token is missing or expires within `marginSeconds` of `now`.
    bool accessTokenExpired(const QDateTime& now, int marginSeconds = 60) const;

    // What is stored: everything but `needsRefresh`.
    bool sameStoredContents(const GoogleAuthorization& other) const;
    QString toSecret() const;
    // Nothing for a secret that is not such a JSON object.
    static std::optional<GoogleAuthorization> fromSecret(const QString& secret);
};
