#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <exception>

// A failure of the Google Calendar integration. It carries no user-visible text: the
// calendar's status texts are chosen where the failure is shown.
class GoogleCalendarError final : public std::exception {
public:
    enum class Kind {
        NotConfigured,   // Google sign-in has no usable client configuration
        ConsentRequired, // Google refuses access with the current authorisation
        Unauthorized,    // the access token was rejected, also after a forced refresh
        ApiDisabled,     // the Calendar API is not enabled for the project
        ExpiredSync,     // the sync token is no longer valid
        InvalidResponse, // an answer (or an identifier) that cannot be used
        Unavailable,     // rate-limited or any other unexpected status
        SignInTimedOut,  // the browser sign-in did not finish in time
    };

    static GoogleCalendarError notConfigured() { return GoogleCalendarError(Kind::NotConfigured); }
    static GoogleCalendarError consentRequired() { return GoogleCalendarError(Kind::ConsentRequired); }
    static GoogleCalendarError unauthorized() { return GoogleCalendarError(Kind::Unauthorized); }
    static GoogleCalendarError apiDisabled() { return GoogleCalendarError(Kind::ApiDisabled); }
    static GoogleCalendarError expiredSync() { return GoogleCalendarError(Kind::ExpiredSync); }
    static GoogleCalendarError invalidResponse() { return GoogleCalendarError(Kind::InvalidResponse); }
    static GoogleCalendarError unavailable() { return GoogleCalendarError(Kind::Unavailable); }
    static GoogleCalendarError signInTimedOut() { return GoogleCalendarError(Kind::SignInTimedOut); }

    explicit GoogleCalendarError(Kind kind);

    Kind kind() const { return m_kind; }
    bool operator==(const GoogleCalendarError& other) const { return m_kind == other.m_kind; }

    // "invalidResponse", "signInTimedOut", ...: for logs and test output.
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};

inline size_t qHash(const GoogleCalendarError& error, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(error.kind()), seed);
}
