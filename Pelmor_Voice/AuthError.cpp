/*
 * Builds an account-service failure and, at construction, caches the UTF-8 form of its log
 * description, so what() can return a pointer that stays valid for as long as the error exists.
 */
#include "Pelmor_Voice/AuthError.h"

AuthError::AuthError(Kind kind, QString code)
    : m_kind(kind)
    , m_code(std::move(code))
{
    m_what = description().toUtf8();
}

QString AuthError::description() const
{
    switch (m_kind) {
    case Kind::Server:
        return QStringLiteral("server(\"%1\")").arg(m_code);
    case Kind::NotConfigured:
        return QStringLiteral("notConfigured");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::StateMismatch:
        return QStringLiteral("stateMismatch");
    case Kind::SignedOut:
        return QStringLiteral("signedOut");
    }
    // Reached only for a Kind value outside the enumerators, because each named kind returns
    // inside the switch.
    return QStringLiteral("unknown");
}
