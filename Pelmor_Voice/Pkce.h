#pragma once

#include <QByteArray>
#include <QString>

// The values of a browser sign-in with PKCE (RFC 7636, S256).
class Pkce {
public:
    Pkce() = delete;

    // 32 bytes from the system's secure random source in unpadded base64url:
    // always 43 characters of A-Z a-z 0-9 - _. Used for the state and the code verifier.
    static QString randomURLSafeToken();

    // SHA-256 of the verifier's UTF-8 bytes, in unpadded base64url (43 characters).
    static QString challenge(const QString& verifier);

    // Unpadded base64url of `bytes`.
    static QString base64URL(const QByteArray& bytes);
};
