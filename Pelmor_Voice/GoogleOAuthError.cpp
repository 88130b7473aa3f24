/*
 * Stores the code and status, and formats the what() text only once.
 */
#include "Pelmor_Voice/GoogleOAuthError.h"

GoogleOAuthError::GoogleOAuthError(QString code, int status)
    : m_code(std::move(code))
    , m_status(status)
    , m_what(QStringLiteral("GoogleOAuthError(%1)").arg(m_code).toUtf8())
{
}
