#pragma once

#include "DictationEngine/AccessTokenProvider.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// The account service as the engine's backend client sees it: a cached access token
// handed out until it is invalidated, a refresh that yields the next scripted token,
// invalidation that drops the cached token only when it is the rejected one, and
// consent marking.
class FakeAccountService final : public AccessTokenProvider {
public:
    // Tokens successive refreshes yield; once used up, refreshes yield "token-<n>".
    explicit FakeAccountService(QStringList refreshTokens = {});

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> reportDiagnostic(QString line) override;
    QCoro::Task<void> markConsentRequired() override;
    QCoro::Task<void> invalidate(QString accessToken) override;

    // The next refresh fails (signed out).
    void failRefreshes(bool fail) { m_failRefreshes = fail; }

    std::optional<QString> cachedToken() const { return m_cached; }
    int accessTokenCalls() const { return m_accessTokenCalls; }
    int refreshes() const { return m_refreshes; }
    const QStringList& invalidated() const { return m_invalidated; }
    int consentRequiredCount() const { return m_consentRequired; }

private:
    std::deque<QString> m_refreshTokens;
    std::optional<QString> m_cached;
    bool m_failRefreshes = false;
    int m_accessTokenCalls = 0;
    int m_refreshes = 0;
    int m_consentRequired = 0;
    QStringList m_invalidated;
};

// What the account service throws when no token can be had.
struct SignedOutError : std::exception {
    const char* what() const noexcept override { return "SignedOutError"; }
};
