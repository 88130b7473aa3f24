/*
 * Builds the error from its kind alone and keeps the kind's name as UTF-8 bytes for what() to hand
 * out.
 */
#include "Pelmor_Voice/GoogleCalendarError.h"

// m_kind is declared before m_what, so it is set before description() reads it to fill m_what;
// reordering the members would break that.
GoogleCalendarError::GoogleCalendarError(Kind kind)
    : m_kind(kind)
    , m_what(description().toUtf8())
{
}

QString GoogleCalendarError::description() const
{
    switch (m_kind) {
    case Kind::NotConfigured:
        return QStringLiteral("notConfigured");
    case Kind::ConsentRequired:
        return QStringLiteral("consentRequired");
    case Kind::Unauthorized:
        return QStringLiteral("unauthorized");
    case Kind::ApiDisabled:
        return QStringLiteral("apiDisabled");
    case Kind::ExpiredSync:
        return QStringLiteral("expiredSync");
    case Kind::InvalidResponse:
        return QStringLiteral("invalidResponse");
    case Kind::Unavailable:
        return QStringLiteral("unavailable");
    case Kind::SignInTimedOut:
        return QStringLiteral("signInTimedOut");
    }
    // Reached only for a value outside the listed kinds, such as one cast from an integer.
    return QStringLiteral("unknown");
}
