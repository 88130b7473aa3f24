#pragma once

#include "Pelmor_Voice/GoogleCalendarAccount.h"
#include "Platform/CancellationToken.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The Google sign-in as the calendar integration uses it. Main thread only. Failures are
// `GoogleCalendarError`, `CancellationError`, the OAuth client's `GoogleOAuthError`, the
// secret store's `SecretStoreError` and transport errors (`NetworkError`).
class GoogleCalendarAuthorizing {
public:
    virtual ~GoogleCalendarAuthorizing() = default;

    // The account of the stored authorization, proven by a token refresh; none when
    // nothing usable is stored.
    virtual QCoro::Task<std::optional<GoogleCalendarAccount>> currentAccount() = 0;
    // A bearer access token (without "Bearer "); with `forceRefresh` a new one is fetched first.
    virtual QCoro::Task<QString> accessToken(bool forceRefresh, CancellationToken caller = CancellationToken()) = 0;
    // Runs the browser sign-in; `hint` is an e-mail address offered to Google.
    virtual QCoro::Task<GoogleCalendarAccount> connect(std::optional<QString> hint,
                                                       CancellationToken caller = CancellationToken()) = 0;
    // Abandons a running sign-in and forgets the authorization.
    virtual void signOut() = 0;
};
