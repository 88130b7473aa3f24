#pragma once

#include "DictationEngine/AccessTokenProvider.h"

#include <QStringList>

#include <exception>
#include <mutex>

// A token provider with a scripted sequence of tokens: `accessToken()` hands out the
// current one; invalidating it moves on to the next, as a refresh would; with none
// left it fails with "not_signed_in". Safe to call from several requests at once.
class FakeAccessTokenProvider final : public AccessTokenProvider {
public:
    explicit FakeAccessTokenProvider(QStringList tokens = { QStringLiteral("token-1") });

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> reportDiagnostic(QString line) override;
    QCoro::Task<void> markConsentRequired() override;
    QCoro::Task<void> invalidate(QString accessToken) override;

    // Every later `accessToken()` throws `error` (null restores the tokens).
    void setError(std::exception_ptr error);

    int accessTokenCount() const;
    int consentRequiredCount() const;
    QStringList invalidated() const;
    QStringList diagnostics() const;

private:
    mutable std::mutex m_lock;
    QStringList m_tokens; // the current token first
    std::exception_ptr m_error;
    int m_accessTokenCount = 0;
    int m_consentRequiredCount = 0;
    QStringList m_invalidated;
    QStringList m_diagnostics;
};
