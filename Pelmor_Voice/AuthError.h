#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the account service: sign-in, tokens, sign-out and consent. It carries
// no user-visible text; the screens that start sign-in or show consent choose their own.
class AuthError final : public std::exception {
public:
    enum class Kind {
        Server,        // the backend or the sign-in refused; see code()
        NotConfigured, // no backend base URL
        Cancelled,     // a sign-in was cancelled or replaced, or the user closed its window
        StateMismatch, // the sign-in window ended on a link that is not ours
        SignedOut,     // the operation outlived its session, or there is no session
    };

    static AuthError server(QString code) { return AuthError(Kind::Server, std::move(code)); }
    static AuthError notConfigured() { return AuthError(Kind::NotConfigured); }
    static AuthError cancelled() { return AuthError(Kind::Cancelled); }
    static AuthError stateMismatch() { return AuthError(Kind::StateMismatch); }
    static AuthError signedOut() { return AuthError(Kind::SignedOut); }

    Kind kind() const { return m_kind; }
    // The server's error code for Server ("invalid_grant", "http", "sign_in_timeout", ...); empty otherwise.
    const QString& code() const { return m_code; }

    // Same kind, and for Server the same code.
    bool operator==(const AuthError& other) const { return m_kind == other.m_kind && m_code == other.m_code; }

    // "server(\"invalid_grant\")", "signedOut", ...: for logs and test output.
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    explicit AuthError(Kind kind, QString code = QString());

    Kind m_kind;
    QString m_code;
    QByteArray m_what;
};
