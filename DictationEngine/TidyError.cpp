/*
 * Builds the error's text once, at construction, so `what()` can return a UTF-8 pointer that stays
 * valid for as long as the error lives.
 */
#include "DictationEngine/TidyError.h"

#include <utility>

// `m_utf8` is declared after the other three members, so `description()` reads a kind, limit and
// code that are already set.
TidyError::TidyError(Kind kind, int limit, QString failureCode)
    : m_kind(kind)
    , m_limit(limit)
    , m_failureCode(std::move(failureCode))
    , m_utf8(description().toUtf8())
{
}

QString TidyError::description() const
{
    switch (m_kind) {
    case Kind::tooLong:
        return QStringLiteral("tooLong(%1)").arg(m_limit);
    case Kind::failed:
        return QStringLiteral("failed(%1)").arg(m_failureCode);
    case Kind::empty:
        return QStringLiteral("empty");
    case Kind::notSignedIn:
        return QStringLiteral("notSignedIn");
    case Kind::quotaExceeded:
        return QStringLiteral("quotaExceeded");
    case Kind::serverOutdated:
        return QStringLiteral("serverOutdated");
    case Kind::unsafe:
        return QStringLiteral("unsafe");
    }
    return QStringLiteral("unknown");
}
