#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Where the engine's backend client gets bearer tokens. The application's account
// service implements it; the engine never signs anyone in and keeps no token of its own.
//
// Operations may run concurrently from several requests; an implementation joins
// concurrent refreshes into one.
class AccessTokenProvider {
public:
    virtual ~AccessTokenProvider() = default;

    // A token valid now, or throws when none can be had (signed out, refresh refused).
    virtual QCoro::Task<QString> accessToken() = 0;
    // A diagnostic line for the account service's diagnostics; may come at any time.
    virtual QCoro::Task<void> reportDiagnostic(QString line) = 0;
    // The backend answered 428: the user must accept the terms again.
    virtual QCoro::Task<void> markConsentRequired() = 0;
    // The backend rejected `accessToken` with 401: never hand it out again.
    virtual QCoro::Task<void> invalidate(QString accessToken) = 0;
};
