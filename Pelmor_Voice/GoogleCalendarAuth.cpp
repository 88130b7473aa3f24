/*
 * Runs the Google sign-in through the browser and keeps the resulting authorization. connect
 * builds the authorization request, starts a timeout and opens the browser, then waits until the
 * redirect's code has been exchanged, a timeout or a cancellation ends the attempt. It then
 * validates the account and saves it. Each attempt has a QUuid, and finishSignIn and failSignIn
 * act only for the attempt in m_pending, so late answers are dropped. signOut replaces
 * m_generation, and coroutines compare it after their awaits so that earlier work cannot write the
 * session back. Store reads, writes and removals are chained through m_storeTail and run in call
 * order.
 */
#include "Pelmor_Voice/GoogleCalendarAuth.h"

#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Pelmor_Voice/GoogleOAuthError.h"
#include "Pelmor_Voice/SecretStoreError.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"
#include "Platform/Scheduler.h"

#include <QSet>
#include <QUrlQuery>

#include <algorithm>

// Redirects go to this object only; it is set while an attempt is pending and cleared when the
// attempt ends or the object is destroyed.
GoogleCalendarAuth* GoogleCalendarAuth::s_activeSignIn = nullptr;

namespace {

const Logger& signInLog()
{
    static const Logger logger(QStringLiteral("google-calendar"));
    return logger;
}

// The kind of a failure, for a log line: never a message that could carry a secret.
QString failureKind(const std::exception_ptr& error)
{
    // Only the error's type is returned, plus an OAuth code cut to 64 characters or a network
    // reason.
    try {
        std::rethrow_exception(error);
    } catch (const GoogleCalendarError& failure) {
        return failure.description();
    } catch (const GoogleOAuthError& failure) {
        return QStringLiteral("oauth_") + failure.code().left(64);
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (const NetworkError& failure) {
        return QStringLiteral("network_%1").arg(failure.reason());
    } catch (const SecretStoreError&) {
        return QStringLiteral("secret_store");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// How long the timeout sleeps between looks at the boot-time clock: after a resume it
// notices a deadline that passed during the suspend within this time.
constexpr double timeoutSliceSeconds = 5;

} // namespace

// ---- browser agent

GoogleCalendarBrowserAgent::GoogleCalendarBrowserAgent(std::function<bool(const QUrl&)> open, QUrl authorizationEndpoint)
    : m_open(std::move(open))
    , m_endpoint(std::move(authorizationEndpoint))
{
}

bool GoogleCalendarBrowserAgent::present(const QUrl& url) const
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !m_endpoint.isValid())
        return false;
    // https on Google's host; a development endpoint on the loopback host keeps its own scheme.
    if (url.scheme() != m_endpoint.scheme() || url.host() != m_endpoint.host() || url.port() != m_endpoint.port())
        return false;
    if (url.scheme() != QLatin1String("https") && m_endpoint.host() != QLatin1String("127.0.0.1")
        && m_endpoint.host() != QLatin1String("localhost"))
        return false;
    return m_open && m_open(url);
}

// ---- fixed values

QString GoogleCalendarAuth::keychainItemName()
{
    const QString& identifier = BuildSettings::current().identifier;
    // An identifier "com.x.y" gives "com.x.y.google-calendar"; an empty one gives
    // "app.google-calendar".
    return (identifier.isEmpty() ? QStringLiteral("app") : identifier) + QStringLiteral(".google-calendar");
}

QString GoogleCalendarAuth::calendarScope()
{
    return QStringLiteral("https://www.googleapis.com/auth/calendar.readonly");
}

const QStringList& GoogleCalendarAuth::requestedScopes()
{
    static const QStringList scopes{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile"),
                                    calendarScope()};
    return scopes;
}

const QStringList& GoogleCalendarAuth::acceptedScopes()
{
    // The requested scopes plus the two userinfo scopes, so a grant that lists those is still
    // accepted.
    static const QStringList scopes = requestedScopes()
        + QStringList{QStringLiteral("https://www.googleapis.com/auth/userinfo.email"),
                      QStringLiteral("https://www.googleapis.com/auth/userinfo.profile")};
    return scopes;
}

std::optional<QString> GoogleCalendarAuth::redirectScheme(const QString& clientID)
{
    // The dot-separated parts are reversed: "123-abc.apps.googleusercontent.com" gives
    // "com.googleusercontent.apps.123-abc". Empty parts are skipped; an id with no parts gives
    // nothing.
    QStringList parts = clientID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    std::reverse(parts.begin(), parts.end());
    return parts.join(QLatin1Char('.'));
}

bool GoogleCalendarAuth::acceptsGrantedScopes(const std::optional<QString>& granted)
{
    const QStringList list = granted ? granted->split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
    const QSet<QString> scopes(list.begin(), list.end());
    if (!scopes.contains(calendarScope()))
        return false;
    const QStringList& accepted = acceptedScopes();
    return std::all_of(scopes.begin(), scopes.end(), [&](const QString& scope) { return accepted.contains(scope); });
}

// ---- life

GoogleCalendarAuth::GoogleCalendarAuth(Collaborators collaborators)
    : m_scheduler(collaborators.scheduler)
    , m_timeoutClock(collaborators.timeoutClock)
    , m_store(collaborators.store)
    , m_storeAccount(std::move(collaborators.storeAccount))
    , m_oauth(std::move(collaborators.endpoints), std::move(collaborators.http),
              [clock = &collaborators.scheduler.clock()] { return clock->now(); })
    , m_clientID(std::move(collaborators.clientID))
    , m_openBrowser(std::move(collaborators.openBrowser))
    , m_timeoutSeconds(collaborators.timeoutSeconds)
    , m_self(std::make_shared<GoogleCalendarAuth*>(this))
{
}

GoogleCalendarAuth::~GoogleCalendarAuth()
{
    if (s_activeSignIn == this)
        s_activeSignIn = nullptr;
    // Pending timeout and exchange tasks are cancelled, and a connect still awaiting the outcome
    // receives a CancellationError.
    if (m_timeoutTask)
        m_timeoutTask->cancel();
    if (m_flow && m_flow->exchange)
        m_flow->exchange->cancel();
    if (m_pending)
        m_pending->outcome.setException(CancellationError());
}

// ---- sign-in

GoogleOAuthClient::AuthorizationRequest GoogleCalendarAuth::makeAuthorizationRequest(const std::optional<QString>& hint) const
{
    // A client id without the expected suffix, or one containing "$(", stops the sign-in as not
    // configured.
    if (!m_clientID.endsWith(clientIDSuffix()) || m_clientID.contains(QLatin1String("$(")))
        throw GoogleCalendarError::notConfigured();
    const std::optional<QString> scheme = redirectScheme(m_clientID);
    // The redirect URI is the reversed client id plus ":/oauth2callback"; it must parse strictly,
    // and its scheme, which QUrl lower-cases, must equal the lower-cased reversed id.
    const QString redirectURI = scheme.value_or(QString()) + QStringLiteral(":/oauth2callback");
    const QUrl redirect(redirectURI, QUrl::StrictMode);
    if (!scheme || !redirect.isValid() || redirect.scheme() != scheme->toLower())
        throw GoogleCalendarError::notConfigured();

    // include_granted_scopes=false keeps earlier grants out of the answer, so acceptsGrantedScopes
    // judges this grant alone; access_type=offline asks for a refresh token.
    GoogleOAuthClient::Parameters additional{{QStringLiteral("include_granted_scopes"), QStringLiteral("false")},
                                             {QStringLiteral("access_type"), QStringLiteral("offline")}};
    if (hint && !hint->isEmpty())
        additional.append({QStringLiteral("login_hint"), *hint});
    return m_oauth.authorizationRequest(m_clientID, redirectURI, requestedScopes(), additional);
}

QCoro::Task<GoogleCalendarAccount> GoogleCalendarAuth::connect(std::optional<QString> hint, CancellationToken caller)
{
    // A second connect while an attempt is pending fails as unavailable.
    if (m_pending)
        throw GoogleCalendarError::unavailable();
    const GoogleOAuthClient::AuthorizationRequest request = makeAuthorizationRequest(hint);
    // The generation is captured before the wait; a sign-out meanwhile turns the result into a
    // CancellationError.
    const QUuid generation = m_generation;
    const QUuid attempt = QUuid::createUuid();

    Outcome outcome(m_scheduler);
    std::weak_ptr<GoogleCalendarAuth*> weak = m_self;
    Scheduler& scheduler = m_scheduler;
    // Caller cancellation posts a failSignIn for this attempt to the scheduler; it does nothing if
    // the object is gone or the attempt has already ended.
    CancellationRegistration onCancel(caller, [weak, attempt, &scheduler] {
        scheduler.post([weak, attempt] {
            if (const auto self = weak.lock())
                (*self)->failSignIn(attempt, std::make_exception_ptr(CancellationError()));
        });
    });
    beginSignIn(attempt, request, outcome, caller);
    const GoogleAuthorization authorization = co_await outcome;

    if (weak.expired())
        throw CancellationError(); // the sign-in object went away meanwhile
    if (m_generation != generation || caller.isCancelled())
        throw CancellationError();
    // Validation comes before the save, so an authorization without the calendar scope, a user id
    // or an e-mail is never stored.
    const GoogleCalendarAccount account = validatedAccount(authorization);
    co_await save(authorization);
    // A sign-out during the write discards the session here, and its removal runs after this write
    // because store calls are chained.
    if (weak.expired() || m_generation != generation)
        throw CancellationError();
    m_session = authorization;
    signInLog().notice(QStringLiteral("google_sign_in_finished"), {});
    co_return account;
}

void GoogleCalendarAuth::beginSignIn(QUuid attempt, const GoogleOAuthClient::AuthorizationRequest& request,
                                     Outcome outcome, const CancellationToken& caller)
{
    // m_pending and the active pointer are set before anything can fail, so failSignIn below finds
    // this attempt.
    m_pending = Pending{attempt, outcome};
    s_activeSignIn = this;
    m_flow = Flow{request, false, std::nullopt};
    signInLog().notice(QStringLiteral("google_sign_in_started"), {});

    std::weak_ptr<GoogleCalendarAuth*> weak = m_self;
    const Clock& clock = m_timeoutClock;
    // The deadline is fixed once, on the timeout clock's uptime.
    const double deadline = clock.uptime() + m_timeoutSeconds;
    Scheduler& scheduler = m_scheduler;
    m_timeoutTask = TaskHandle<void>::spawn(
        m_scheduler, [weak, attempt, deadline, &clock, &scheduler](CancellationToken token) -> QCoro::Task<void> {
            // Measured on the boot-time clock in slices: a suspend does not stretch the wait.
            for (double left = deadline - clock.uptime(); left > 0; left = deadline - clock.uptime())
                co_await sleepFor(scheduler, std::min(left, timeoutSliceSeconds), token);
            // A 12 s timeout sleeps 5, 5 and 2 s before this call, which does nothing if the
            // attempt ended meanwhile.
            if (const auto self = weak.lock())
                (*self)->failSignIn(attempt, std::make_exception_ptr(GoogleCalendarError::signInTimedOut()));
        });

    const GoogleCalendarBrowserAgent agent(m_openBrowser, m_oauth.endpoints().authorization);
    // If the agent refuses the URL or the browser does not open, the attempt ends at once;
    // finishSignIn also cancels the timeout task.
    if (!agent.present(request.url)) {
        signInLog().error(QStringLiteral("google_sign_in_browser_failed"), {});
        failSignIn(attempt, std::make_exception_ptr(GoogleCalendarError::unavailable()));
        return;
    }
    // A caller that is already cancelled ends the attempt here.
    if (caller.isCancelled())
        failSignIn(attempt, std::make_exception_ptr(CancellationError()));
}

void GoogleCalendarAuth::finishSignIn(QUuid attempt, std::variant<GoogleAuthorization, std::exception_ptr> result)
{
    if (!m_pending || m_pending->id != attempt)
        return; // a late answer of an abandoned attempt
    // The outcome is taken out and all attempt state cleared before it is completed, so whatever
    // resumes from it finds no pending sign-in and may start another.
    const Outcome outcome = m_pending->outcome;
    m_pending.reset();
    m_flow.reset();
    if (m_timeoutTask) {
        m_timeoutTask->cancel();
        m_timeoutTask.reset();
    }
    if (s_activeSignIn == this)
        s_activeSignIn = nullptr;
    if (std::holds_alternative<std::exception_ptr>(result)) {
        const std::exception_ptr error = std::get<std::exception_ptr>(result);
        signInLog().notice(QStringLiteral("google_sign_in_failed"), {{"error", failureKind(error)}});
        outcome.setError(error);
    } else {
        outcome.setValue(std::get<GoogleAuthorization>(std::move(result)));
    }
}

void GoogleCalendarAuth::failSignIn(QUuid attempt, std::exception_ptr error)
{
    if (!m_pending || m_pending->id != attempt)
        return;
    // The flow is moved out first because finishSignIn resets m_flow; the exchange is cancelled
    // only after the outcome is set.
    std::optional<Flow> flow = std::move(m_flow);
    finishSignIn(attempt, error);
    if (flow && flow->exchange)
        flow->exchange->cancel();
}

bool GoogleCalendarAuth::handleRedirect(const QString& link)
{
    // Static entry point for an incoming link; false means no flow is waiting for one.
    GoogleCalendarAuth* self = s_activeSignIn;
    if (!self || !self->m_flow)
        return false;
    return self->resumeFlow(link);
}

bool GoogleCalendarAuth::resumeFlow(const QString& link)
{
    const auto refuse = [](const char* reason) {
        signInLog().notice(QStringLiteral("google_redirect_refused"), {{"reason", reason}});
        return false;
    };
    // The scheme as received: QUrl lower-cases it, and the comparison is exact.
    const qsizetype colon = link.indexOf(QLatin1Char(':'));
    if (colon <= 0 || link.left(colon) != redirectScheme(m_clientID))
        return refuse("scheme");
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return refuse("malformed");
    if (!url.host().isEmpty())
        return refuse("host");
    if (url.path() != QLatin1String("/oauth2callback"))
        return refuse("path");
    // Only the first matching redirect is used; a repeat is refused with false.
    if (m_flow->redirected)
        return refuse("used");
    const QUrlQuery query(url);
    // The state is checked before anything in the link is used.
    if (!query.hasQueryItem(QStringLiteral("state"))
        || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_flow->request.state)
        return refuse("state");

    // From here the link counts as handled and true is returned, even when it ends the attempt
    // with an OAuth error.
    m_flow->redirected = true;
    const QUuid attempt = m_pending->id;
    if (query.hasQueryItem(QStringLiteral("error"))) {
        failSignIn(attempt, std::make_exception_ptr(
                                GoogleOAuthError(query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded))));
        return true;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        // A redirect without a code counts as the OAuth error invalid_request.
        failSignIn(attempt, std::make_exception_ptr(GoogleOAuthError(QStringLiteral("invalid_request"))));
        return true;
    }
    startExchange(attempt, code);
    return true;
}

void GoogleCalendarAuth::startExchange(QUuid attempt, QString code)
{
    std::weak_ptr<GoogleCalendarAuth*> weak = m_self;
    GoogleOAuthClient* oauth = &m_oauth;
    // The request is copied into the task, which never reads m_flow, since failSignIn may reset
    // m_flow while the exchange runs.
    const GoogleOAuthClient::AuthorizationRequest request = m_flow->request;
    m_flow->exchange = TaskHandle<void>::spawn(
        m_scheduler, [weak, attempt, code, request, oauth](CancellationToken token) -> QCoro::Task<void> {
            std::variant<GoogleAuthorization, std::exception_ptr> result;
            try {
                result = co_await oauth->exchange(request, code, token);
            } catch (...) {
                result = std::current_exception();
            }
            // A cancelled exchange reports nothing: every cancel of it comes after the attempt has
            // already ended.
            if (token.isCancelled())
                co_return;
            if (const auto self = weak.lock())
                (*self)->finishSignIn(attempt, std::move(result));
        });
}

GoogleCalendarAccount GoogleCalendarAuth::validatedAccount(const GoogleAuthorization& authorization) const
{
    // Another client id, a refused or tokenless authorization, unaccepted scopes, or an empty user
    // id or e-mail all throw consentRequired.
    if (authorization.clientID != m_clientID || !authorization.isAuthorized()
        || !acceptsGrantedScopes(authorization.grantedScopes) || !authorization.userID || authorization.userID->isEmpty()
        || !authorization.email || authorization.email->isEmpty())
        throw GoogleCalendarError::consentRequired();
    return GoogleCalendarAccount{*authorization.userID, *authorization.email};
}

// ---- tokens

QCoro::Task<QString> GoogleCalendarAuth::accessToken(bool forceRefresh, CancellationToken caller)
{
    if (!m_session)
        throw GoogleCalendarError::consentRequired();
    // A refused session fails here as consentRequired before the token endpoint is asked.
    validatedAccount(*m_session);
    const QUuid generation = m_generation;
    const GoogleAuthorization before = *m_session;
    // The forced refresh is marked on m_session itself, so a later call still refreshes if this
    // one fails first; the flag is never stored.
    if (forceRefresh)
        m_session->needsRefresh = true;

    GoogleAuthorization current = *m_session;
    // Refreshes when forced, or when the token expires within 60 s of the scheduler clock's now.
    if (current.needsRefresh || current.accessTokenExpired(m_scheduler.clock().now())) {
        if (current.refreshToken.isEmpty())
            throw GoogleCalendarError::unauthorized();
        const std::weak_ptr<GoogleCalendarAuth*> alive = m_self;
        try {
            current = co_await m_oauth.refreshed(current, caller);
        } catch (const GoogleOAuthError& error) {
            if (alive.expired())
                throw CancellationError();
            // Google ended the authorization: it stays, marked, until the user connects again.
            if (error.code() == QLatin1String("invalid_grant") && m_generation == generation && m_session) {
                m_session->refused = true;
                m_session->needsRefresh = false;
            }
            signInLog().notice(QStringLiteral("google_token_refresh_failed"), {{"error", error.code().left(64)}});
            throw;
        }
        if (alive.expired())
            throw CancellationError();
    }
    // A sign-out or cancellation during the refresh discards the new tokens.
    if (m_generation != generation || caller.isCancelled())
        throw CancellationError();
    // The refreshed session replaces the old one and is checked again before it is saved or
    // answered.
    m_session = current;
    validatedAccount(current);
    // Saved only when a stored field changed; an unchanged result writes nothing.
    if (!current.sameStoredContents(before)) {
        const std::weak_ptr<GoogleCalendarAuth*> alive = m_self;
        co_await save(current);
        if (alive.expired() || m_generation != generation)
            throw CancellationError();
    }
    // A refresh token alone does not answer: an empty access token at this point is unauthorized.
    if (current.accessToken.isEmpty())
        throw GoogleCalendarError::unauthorized();
    co_return current.accessToken;
}

QCoro::Task<std::optional<GoogleCalendarAccount>> GoogleCalendarAuth::currentAccount()
{
    // Without a client id of the expected form there is no account and no store read.
    if (!m_clientID.endsWith(clientIDSuffix()))
        co_return std::nullopt;
    if (!m_session) {
        const QUuid generation = m_generation;
        SecretStore& store = m_store;
        const QString account = m_storeAccount;
        // Named steps: g++ 12 destroys temporaries of a co_await expression twice.
        std::function<QCoro::Task<SecretStore::ReadResult>()> call = [&store, account]() { return store.read(account); };
        // The read is queued behind earlier store calls, so it sees any write or removal started
        // before it.
        const TaskHandle<SecretStore::ReadResult> reading = afterEarlierStoreCalls<SecretStore::ReadResult>(std::move(call));
        const std::weak_ptr<GoogleCalendarAuth*> alive = m_self;
        const SecretStore::ReadResult read = co_await reading.result();
        if (alive.expired())
            throw CancellationError();
        if (read.status == SecretStore::ReadStatus::NotFound)
            co_return std::nullopt;
        if (read.status == SecretStore::ReadStatus::Failed)
            throw SecretStoreError(read.error);
        if (m_generation != generation)
            throw CancellationError();
        const std::optional<GoogleAuthorization> stored = GoogleAuthorization::fromSecret(read.secret);
        if (!stored) {
            signInLog().error(QStringLiteral("google_authorization_unreadable"), {});
            throw GoogleCalendarError::consentRequired();
        }
        // A session set by another call during the read wins over the stored copy.
        if (!m_session)
            m_session = *stored;
    }
    const GoogleCalendarAccount account = validatedAccount(*m_session);
    // A forced refresh checks that the stored authorization still works; its failure reaches the
    // caller.
    co_await accessToken(true);
    co_return account;
}

void GoogleCalendarAuth::signOut()
{
    // The new generation comes first, so every coroutine in flight sees the change after its next
    // await and drops its result.
    m_generation = QUuid::createUuid();
    if (m_pending)
        failSignIn(m_pending->id, std::make_exception_ptr(CancellationError()));
    m_session.reset();
    SecretStore& store = m_store;
    const QString account = m_storeAccount;
    // A failed removal is ignored: nothing is left to do about it here.
    afterEarlierStoreCalls<SecretStore::WriteResult>([&store, account]() { return store.remove(account); });
}

// ---- secret store

template<typename T>
TaskHandle<T> GoogleCalendarAuth::afterEarlierStoreCalls(std::function<QCoro::Task<T>()> call)
{
    // Each call first waits for the previous tail and ignores its failure; the new tail waits on
    // this call and swallows its failure too, so one failed store call neither blocks nor fails
    // the next.
    const std::optional<TaskHandle<void>> previous = m_storeTail;
    TaskHandle<T> handle = TaskHandle<T>::spawn(m_scheduler, [previous, call](CancellationToken) -> QCoro::Task<T> {
        if (previous) {
            try {
                co_await previous->result();
            } catch (...) {
            }
        }
        co_return co_await call();
    });
    m_storeTail = TaskHandle<void>::spawn(m_scheduler, [handle](CancellationToken) -> QCoro::Task<void> {
        try {
            co_await handle.result();
        } catch (...) {
        }
    });
    return handle;
}

QCoro::Task<void> GoogleCalendarAuth::save(GoogleAuthorization authorization)
{
    SecretStore& store = m_store;
    const QString account = m_storeAccount;
    const QString secret = authorization.toSecret();
    std::function<QCoro::Task<SecretStore::WriteResult>()> call = [&store, account, secret]() {
        return store.write(account, secret);
    };
    const TaskHandle<SecretStore::WriteResult> writing = afterEarlierStoreCalls<SecretStore::WriteResult>(std::move(call));
    const SecretStore::WriteResult written = co_await writing.result();
    // A failed write is logged without its error text and thrown as SecretStoreError.
    if (!written.ok) {
        signInLog().error(QStringLiteral("google_authorization_not_saved"), {});
        throw SecretStoreError(written.error);
    }
}
