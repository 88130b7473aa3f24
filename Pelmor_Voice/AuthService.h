#pragma once

#include "DictationEngine/AccessTokenProvider.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Platform/CancellationToken.h"
#include "Platform/TaskHandle.h"
#include "Platform/WebAuthSession.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AuthTransport;
class Defaults;
class Scheduler;
class SecretStore;

// The application's one account service: who is signed in, the access token with one
// shared refresh for every caller, the refresh token in the secret store, browser
// sign-in with PKCE, sign-out, and the consent the backend requires before it serves a user.
// It is the engine's `AccessTokenProvider`.
//
// Everything runs on the main thread. Work that waits (the secret store, the backend)
// runs as tasks that suspend there. Staleness is handled with generations: a refresh,
// consent check or acceptance that outlives its session ends with `AuthError` signedOut
// and changes nothing; a sign-in attempt's id drops the events of a replaced attempt.
//
// Kept in memory only: the access token. In the secret store only: the refresh token
// (service = the application's identifier, account "refresh_token"). In the settings:
// "profile" (the user as the backend sent it) and "acceptedConsent" ("<user id>|<version>").
// Tokens, codes and callback links never reach a log line.
//
// The application creates it once and keeps it for the life of the process; callers keep
// it alive while they await its operations, and the tasks it starts itself hold it weakly.
class AuthService final : public QObject, public AccessTokenProvider {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY userChanged)
    Q_PROPERTY(bool consentRequired READ consentRequired NOTIFY consentChanged)
    Q_PROPERTY(bool consentChecked READ consentChecked NOTIFY consentChanged)
    Q_PROPERTY(bool authorized READ isAuthorized NOTIFY authorizationChanged)
    Q_PROPERTY(bool signingIn READ signingIn NOTIFY signingInChanged)
    Q_PROPERTY(bool browserRecoveryAvailable READ browserRecoveryAvailable NOTIFY browserRecoveryAvailableChanged)

public:
    using HeaderFields = QList<QPair<QByteArray, QByteArray>>;

    // The application passes the main scheduler, `Defaults::standard()`, a `KeychainSecretStore`
    // named `keychainServiceName()`, `SystemBrowserAuthSession::make` and
    // `SystemBrowserAuthSession::openInBrowser`, and leaves the rest as it is.
    struct Collaborators {
        Scheduler& scheduler;
        Defaults& defaults;
        SecretStore& secrets;
        WebAuthSession::Factory makeWebSession;
        std::function<bool(const QUrl&)> openBrowser;
        std::optional<QUrl> configuredBaseURL = std::nullopt; // none: the build's base URL, read on each use
        QString urlScheme = {};                               // empty: `appURLScheme()`
        double pollingInterval = 1.5;                         // seconds before each sign-in poll
        double signInTimeout = 600;                           // seconds a sign-in waits for its outcome
    };

    // Starts restoring the stored session at once; see `restored()`.
    explicit AuthService(Collaborators collaborators, QObject* parent = nullptr);
    ~AuthService() override;

    // The application's URL scheme: the build's scheme, else its identifier, else "app".
    static QString appURLScheme();
    // The secret store's service name: the application's identifier, else "app".
    static QString keychainServiceName();

    // ---- state (observable)
    // The backend base URL: the one given at construction, else the build's, read anew;
    // none when neither is set.
    std::optional<QUrl> backendBaseURL() const { return baseURL(); }
    const std::optional<UserProfile>& user() const { return m_user; }
    bool isSignedIn() const { return m_user.has_value(); }
    bool consentRequired() const { return m_consentRequired; }
    // The backend has told the consent state during this run.
    bool consentChecked() const { return m_consentChecked; }
    // The version of the terms exactly as the backend sent it; opaque.
    const std::optional<QString>& consentVersion() const { return m_consentVersion; }
    // A user is present and consent is not required: the gate before using the backend for a user.
    bool isAuthorized() const { return m_user.has_value() && !m_consentRequired; }
    bool signingIn() const { return m_signingIn; }
    // The pending sign-in is shown in a sign-in window, so a screen may offer the default browser.
    bool browserRecoveryAvailable() const { return m_browserRecoveryAvailable; }

    // Completes once the session stored by an earlier run has been restored (or found missing).
    QCoro::Task<void> restored();

    // ---- tokens and session
    // A valid access token, refreshing it when it has expired; concurrent callers share one
    // refresh. Throws `CancellationError` when `caller` is cancelled (the shared refresh runs
    // on for the others), `AuthError` signedOut when the session ended meanwhile or no
    // refresh token is stored, and whatever the refresh failed with otherwise.
    QCoro::Task<QString> validAccessToken(CancellationToken caller = CancellationToken());
    // Forgets the cached token when it is `token`; a token a refresh already replaced stays.
    void invalidateAccessToken(const QString& token);
    // Applies a token reply: caches the access token, stores the refresh token, the user
    // ("user", when it decodes) and the consent ("consent"). Throws `AuthError`
    // server("token_response") and changes nothing without string tokens.
    void applyTokenReply(const QJsonObject& reply);
    // Ends the session: a new generation, a pending sign-in cancelled, tokens, user, profile,
    // consent state and record gone.
    void clearSession();
    // Clears the session, runs `afterLocalSignOut`, then tells the backend to revoke the
    // refresh token (when one was stored). Never fails.
    QCoro::Task<void> signOut(std::function<void()> afterLocalSignOut = {});
    // The service's own JSON POST to `path` under the base URL, with the content type, the
    // client-version header and `headers`; answers the reply's object for any 2xx. Throws
    // `AuthError` server(reply's error.code, else "http") for other statuses, notConfigured
    // without a base URL, and the transport's errors.
    QCoro::Task<QJsonObject> postJSON(QString path, QJsonObject body, HeaderFields headers = {},
                                      CancellationToken token = CancellationToken());

    // ---- consent
    // Applies a consent object {"version": text, "required": Bool} from the backend (none: required).
    void applyConsent(const std::optional<QJsonObject>& consent);
    // Asks the backend for the consent state (GET api/consent). Throws `AuthError`
    // server("consent_unavailable") for any answer but 200 (consent then required and
    // checked), `JsonReplyError` for a 200 that is not JSON, and the token's and transport's errors.
    QCoro::Task<void> refreshConsent();
    // Accepts the version in `consentVersion()` (POST api/consent). Without a known version
    // it runs the check instead and throws `AuthError` server("review_terms").
    QCoro::Task<void> acceptConsent();

    // ---- browser sign-in
    // Signs in through the browser; returns once the user is signed in. A call while an
    // attempt waits cancels that attempt (its call throws cancelled).
    QCoro::Task<void> signIn(CancellationToken caller = CancellationToken());
    // Moves the pending attempt from its sign-in window to the default browser.
    void continueSignInInBrowser();
    void cancelPendingSignIn();
    // The pending attempt's id; none while no sign-in waits.
    std::optional<QUuid> signInAttemptID() const;
    // Moves the attempt `attemptID` to the default browser; nothing when it is not the one
    // waiting or already runs there. A browser that does not open fails it with web_auth.
    void useExternalBrowser(QUuid attemptID);
    // Ends the attempt `attemptID` (its sign-in throws cancelled); nothing for another id.
    void cancelSignIn(QUuid attemptID);
    // The one entry point for sign-in callback links from outside (the URL-scheme handler
    // and the poll). Answers true when the link completed the pending attempt; a link that
    // is not the attempt's (another state, scheme or host) is ignored.
    bool handleSignInCallback(const QString& link);

    // ---- screenshots: set a state without storing or sending anything
    void setPreviewSession(const std::optional<UserProfile>& user);
    void setPreviewConsentRequired();

    // Diagnostic lines of backend failures (the request layer's and the engine's).
    void setDiagnosticErrorHandler(std::function<void(const QString&)> handler);
    void reportDiagnosticError(const QString& line);

    // ---- AccessTokenProvider
    QCoro::Task<QString> accessToken() override;
    QCoro::Task<void> reportDiagnostic(QString line) override;
    // The backend answered 428: consent required and checked, the record removed, the version kept.
    QCoro::Task<void> markConsentRequired() override;
    QCoro::Task<void> invalidate(QString accessToken) override;

Q_SIGNALS:
    void userChanged();
    void consentChanged();
    void authorizationChanged();
    void signingInChanged();
    void browserRecoveryAvailableChanged();
    // The secret store refused the refresh token: the session holds for this run only and the
    // user will have to sign in again at the next launch. `reason` is the store's message.
    void secretStorageFailed(const QString& reason);

private:
    struct Access {
        QString token;
        double expiry; // wall-clock seconds since the epoch from which the token counts as expired
    };
    struct Refreshing {
        QUuid id;
        TaskHandle<QString> task;
    };
    struct SignInAttempt;
    struct ObservedState;
    class ChangeAnnouncer;
    using SignInOutcome = std::variant<QString, std::exception_ptr>;

    std::optional<QUrl> baseURL() const;
    double nowSeconds() const;

    // session
    QCoro::Task<void> restoreSession();
    void beginNewGeneration();
    TaskHandle<QString> startRefresh(QUuid generation);
    QCoro::Task<QString> runRefresh(QUuid generation, CancellationToken token);
    void clearRefreshing(QUuid id);
    void setConsentRequiredAfterFailure();

    // secret store: operations run one after another in the order made
    TaskHandle<void> enqueueSecretOperation(std::function<QCoro::Task<void>()> operation);
    QCoro::Task<std::optional<QString>> storedRefreshToken();
    void storeRefreshToken(const QString& token);
    void removeStoredRefreshToken();

    // sign-in
    QCoro::Task<QString> waitForOutcome(std::shared_ptr<SignInAttempt> attempt, CancellationToken caller);
    QCoro::Task<void> exchangeCode(QString code, QString verifier, std::shared_ptr<SignInAttempt> attempt,
                                   CancellationToken caller);
    void startAttemptTasks(const std::shared_ptr<SignInAttempt>& attempt);
    QCoro::Task<void> pollSignIn(QUuid attemptID, QString state, CancellationToken token);
    void handleWebSessionCompletion(QUuid attemptID, const QString& link, WebAuthSession::Error error);
    void resolveSignIn(QUuid attemptID, const SignInOutcome& outcome);
    void tearDownAttempt(SignInAttempt& attempt);
    bool isCurrentAttempt(QUuid attemptID, const CancellationToken& caller) const;
    bool isWaiting(QUuid attemptID) const;

    ObservedState observedState() const;
    void announceChanges(const ObservedState& before);

    Scheduler& m_scheduler;
    Defaults& m_defaults;
    SecretStore& m_secrets;
    WebAuthSession::Factory m_makeWebSession;
    std::function<bool(const QUrl&)> m_openBrowser;
    std::optional<QUrl> m_configuredBaseURL;
    QString m_urlScheme;
    double m_pollingInterval;
    double m_signInTimeout;
    AuthTransport* m_transport;
    std::function<void(const QString&)> m_onDiagnosticError;

    std::optional<UserProfile> m_user;
    bool m_consentRequired = true;
    bool m_consentChecked = false;
    std::optional<QString> m_consentVersion;
    bool m_signingIn = false;
    bool m_browserRecoveryAvailable = false;

    std::optional<Access> m_access;
    std::optional<Refreshing> m_refreshing;
    QUuid m_generation;
    std::shared_ptr<SignInAttempt> m_signInAttempt;
    std::optional<TaskHandle<void>> m_restore;

    std::optional<TaskHandle<void>> m_lastSecretOperation;
    // A refresh token the secret store refused, kept for this run so the session survives it.
    std::optional<QString> m_unsavedRefreshToken;
    // Counts cleared sessions, so a secret write finishing late never revives a cleared one.
    quint64 m_clearedSessions = 0;
    int m_announceDepth = 0;
};
