/*
 * Builds the error's text once, at construction; m_what is declared after kind, status and code,
 * so description() reads them already set.
 */
#include "Pelmor_Voice/APIError.h"

APIError::APIError(Kind kind, qint64 status, QString code)
    : m_kind(kind)
    , m_status(status)
    , m_code(std::move(code))
    , m_what(description().toUtf8())
{
}

QString APIError::description() const
{
    switch (m_kind) {
    case Kind::Http:
        return QStringLiteral("http(%1, \"%2\")").arg(m_status).arg(m_code);
    case Kind::NotConfigured:
        return QStringLiteral("notConfigured");
    }
    return QStringLiteral("unknown");
}
