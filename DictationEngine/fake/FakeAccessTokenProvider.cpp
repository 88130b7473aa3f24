/*
 * Implements the scripted token provider: every member takes the one mutex, so the counters, the
 * token list and the recorded lines stay consistent when several requests call in at once.
 */
#include "DictationEngine/fake/FakeAccessTokenProvider.h"

#include "DictationEngine/Support/FailureCode.h"

FakeAccessTokenProvider::FakeAccessTokenProvider(QStringList tokens)
    : m_tokens(std::move(tokens))
{
}

QCoro::Task<QString> FakeAccessTokenProvider::accessToken()
{
    // The outcome is chosen under the lock but thrown only after the guard's scope ends, so no
    // exception leaves while the mutex is held; a set error wins over any remaining tokens.
    std::exception_ptr error;
    QString token;
    {
        std::lock_guard guard(m_lock);
        // Counted before the outcome is chosen, so calls that fail count too.
        ++m_accessTokenCount;
        if (m_error)
            error = m_error;
        else if (!m_tokens.isEmpty())
            token = m_tokens.first();
        else
            error = std::make_exception_ptr(FailureCode(QStringLiteral("not_signed_in")));
    }
    if (error)
        std::rethrow_exception(error);
    co_return token;
}

QCoro::Task<void> FakeAccessTokenProvider::reportDiagnostic(QString line)
{
    std::lock_guard guard(m_lock);
    m_diagnostics.append(line);
    co_return;
}

QCoro::Task<void> FakeAccessTokenProvider::markConsentRequired()
{
    std::lock_guard guard(m_lock);
    ++m_consentRequiredCount;
    co_return;
}

QCoro::Task<void> FakeAccessTokenProvider::invalidate(QString accessToken)
{
    std::lock_guard guard(m_lock);
    // Every token passed in is recorded, stale ones included, even when nothing is removed.
    m_invalidated.append(accessToken);
    // Only the current token's rejection moves on; a stale one was replaced already.
    if (!m_tokens.isEmpty() && m_tokens.first() == accessToken)
        m_tokens.removeFirst();
    co_return;
}

void FakeAccessTokenProvider::setError(std::exception_ptr error)
{
    std::lock_guard guard(m_lock);
    m_error = std::move(error);
}

int FakeAccessTokenProvider::accessTokenCount() const
{
    std::lock_guard guard(m_lock);
    return m_accessTokenCount;
}

int FakeAccessTokenProvider::consentRequiredCount() const
{
    std::lock_guard guard(m_lock);
    return m_consentRequiredCount;
}

QStringList FakeAccessTokenProvider::invalidated() const
{
    std::lock_guard guard(m_lock);
    return m_invalidated;
}

QStringList FakeAccessTokenProvider::diagnostics() const
{
    std::lock_guard guard(m_lock);
    return m_diagnostics;
}
