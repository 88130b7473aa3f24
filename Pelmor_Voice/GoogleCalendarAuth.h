#pragma once

#include "Pelmor_Voice/GoogleAuthorization.h"
#include "Pelmor_Voice/GoogleCalendarAuthorizing.h"
#include "Pelmor_Voice/GoogleOAuthClient.h"
#include "Platform/OneShot.h"
#include "Platform/SecretStore.h"
#include "Platform/TaskHandle.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Clock;
class Scheduler;

// Opens the sign-in page in the browser, only over the authorization endpoint's own
// scheme and host (https on Google's accounts host).
class GoogleCalendarBrowserAgent {
public:
    GoogleCalendarBrowserAgent(std::function<bool(const QUrl&)> open, QUrl authorizationEndpoint);
    // Answers whether the page was opened.
    bool present(const QUrl& url) const;

private:
    std::function<bool(const QUrl&)> m_open;
    QUrl m_endpoint;
};

// The read-only Google Calendar sign-in: the authorization-code flow with PKCE in the
// user's browser, back through the redirect link (the client id's parts reversed, then
// ":/oauth2callback"), the authorization kept as one secret in the secret service and
// refreshed there, and the connected account. Main thread only; one sign-in at a time in
// the process, whose redirect `handleRedirect` takes.
//
// Redirect links, codes and tokens never reach a log line; failures log their kind only.
class GoogleCalendarAuth final : public GoogleCalendarAuthorizing {
public:
    struct Collaborators {
        Scheduler& scheduler;      // the main thread's
        const Clock& timeoutClock; // keeps counting through a suspend (boot time)
        SecretStore& store;
        GoogleHTTPRequest http;
        GoogleEndpoints endpoints;
        QString clientID;                          // the build's GIDClientID
        std::function<bool(const QUrl&)> openBrowser;
        double timeoutSeconds = 600;
        QString storeAccount = keychainItemName();
    };

    explicit GoogleCalendarAuth(Collaborators collaborators);
    ~GoogleCalendarAuth() override;

    // "<application identifier>.google-calendar" ("app" for a missing identifier).
    static QString keychainItemName();
    static QString clientIDSuffix() { return QStringLiteral(".apps.googleusercontent.com"); }
    // The scopes asked for, in order, and the six a grant may hold.
    static const QStringList& requestedScopes();
    static const QStringList& acceptedScopes();
    static QString calendarScope();
    // The client id's dot-separated parts in reverse order; none when empty.
    static std::optional<QString> redirectScheme(const QString& clientID);
    // True when the grant holds calendar access and nothing but the accepted scopes.
    static bool acceptsGrantedScopes(const std::optional<QString>& granted);

    // Takes the link (exactly as received) when it is the redirect of the running sign-in:
    // the reversed client id as scheme, case included, no host, the path "/oauth2callback"
    // and the sign-in's state. A redirect with "error=" ends the sign-in with that error;
    // one with a code starts its exchange. Answers false, changing nothing, otherwise.
    static bool handleRedirect(const QString& link);

    QCoro::Task<std::optional<GoogleCalendarAccount>> currentAccount() override;
    QCoro::Task<QString> accessToken(bool forceRefresh, CancellationToken caller = CancellationToken()) override;
    QCoro::Task<GoogleCalendarAccount> connect(std::optional<QString> hint,
                                               CancellationToken caller = CancellationToken()) override;
    void signOut() override;

    bool signingIn() const { return m_pending.has_value(); }

private:
    using Outcome = OneShot<GoogleAuthorization>;
    struct Pending {
        QUuid id;
        Outcome outcome;
    };
    struct Flow {
        GoogleOAuthClient::AuthorizationRequest request;
        bool redirected = false; // a code is exchanged at most once
        std::optional<TaskHandle<void>> exchange;
    };

    GoogleOAuthClient::AuthorizationRequest makeAuthorizationRequest(const std::optional<QString>& hint) const;
    GoogleCalendarAccount validatedAccount(const GoogleAuthorization& authorization) const;
    void beginSignIn(QUuid attempt, const GoogleOAuthClient::AuthorizationRequest& request, Outcome outcome,
                     const CancellationToken& caller);
    void finishSignIn(QUuid attempt, std::variant<GoogleAuthorization, std::exception_ptr> result);
    void failSignIn(QUuid attempt, std::exception_ptr error);
    bool resumeFlow(const QString& link);
    void startExchange(QUuid attempt, QString code);

    // Secret-service calls run one after another in the order made, so a removal at
    // sign-out is never overtaken by an earlier save.
    template<typename T>
    TaskHandle<T> afterEarlierStoreCalls(std::function<QCoro::Task<T>()> call);
    QCoro::Task<void> save(GoogleAuthorization authorization);

    Scheduler& m_scheduler;
    const Clock& m_timeoutClock;
    SecretStore& m_store;
    QString m_storeAccount;
    GoogleOAuthClient m_oauth;
    QString m_clientID;
    std::function<bool(const QUrl&)> m_openBrowser;
    double m_timeoutSeconds;

    std::optional<GoogleAuthorization> m_session;
    QUuid m_generation = QUuid::createUuid();
    std::optional<Flow> m_flow;
    std::optional<Pending> m_pending;
    std::optional<TaskHandle<void>> m_timeoutTask;
    std::optional<TaskHandle<void>> m_storeTail;
    // Tasks that outlive a call hold this weakly.
    std::shared_ptr<GoogleCalendarAuth*> m_self;

    static GoogleCalendarAuth* s_activeSignIn;
};
