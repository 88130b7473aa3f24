/*
 * Fakes the token provider for the backend client tests. accessToken returns the cached token
 * while there is one; only on a miss does it either throw SignedOutError, when refreshes are set
 * to fail, or cache the next scripted token. invalidate records every token it is given but
 * empties the cache only when that token is the cached one. The counters and the recorded list let
 * tests check each step.
 */
#include "FakeAccountService.h"

FakeAccountService::FakeAccountService(QStringList refreshTokens)
    : m_refreshTokens(refreshTokens.begin(), refreshTokens.end())
{
}

QCoro::Task<QString> FakeAccountService::accessToken()
{
    ++m_accessTokenCalls;
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    if (m_cached)
        co_return QString(*m_cached);
    if (m_failRefreshes)
        throw SignedOutError();
    ++m_refreshes;
    if (!m_refreshTokens.empty()) {
        m_cached = m_refreshTokens.front();
        m_refreshTokens.pop_front();
    } else {
        // The queue is used up, so the name comes from the refresh count, which has already been
        // incremented: the third refresh overall yields "token-3".
        m_cached = QStringLiteral("token-%1").arg(m_refreshes);
    }
    co_return QString(*m_cached);
}

QCoro::Task<void> FakeAccountService::reportDiagnostic(QString)
{
    co_return;
}

QCoro::Task<void> FakeAccountService::markConsentRequired()
{
    ++m_consentRequired;
    co_return;
}

QCoro::Task<void> FakeAccountService::invalidate(QString accessToken)
{
    m_invalidated.append(accessToken);
    if (m_cached == accessToken)
        m_cached.reset();
    co_return;
}
