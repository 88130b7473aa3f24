/*
 * Keeps one backend session. It restores a stored profile at construction, hands out cached access
 * tokens, and renews them through one shared refresh task. The refresh token lives in the secret
 * store and goes through a queue that runs store operations in call order. The service tracks the
 * user's consent and runs a browser sign-in that uses PKCE, polling and a timeout. A generation
 * UUID is renewed whenever the session changes, so coroutines that resume late can tell they
 * belong to an older session and end with signedOut. Each state change runs inside a
 * ChangeAnnouncer, so the Qt signals fire once, from the outermost scope.
 */
#include "Pelmor_Voice/AuthService.h"

#include "DictationEngine/AppVersion.h"
#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/AuthError.h"
#include "Pelmor_Voice/AuthTransport.h"
#include "Pelmor_Voice/Pkce.h"
#include "Pelmor_Voice/SignInCallback.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"
#include "Platform/SecretStore.h"

#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>
#include <type_traits>

namespace {

// Keys in the defaults store. The profile is kept as the backend's compact JSON. The accepted
// consent is kept as the user id, a '|' and the version; restoreSession and applyConsent read and
// write that format.
const QString kProfileKey = QStringLiteral("profile");
const QString kAcceptedConsentKey = QStringLiteral("acceptedConsent");
// Account name under which the secret store holds the refresh token.
const QString kRefreshTokenAccount = QStringLiteral("refresh_token");
// Relative paths that BackendURL::appending joins to the base URL. The start path is opened in a
// browser; the others are JSON endpoints.
const QString kTokenPath = QStringLiteral("api/auth/token");
const QString kLogoutPath = QStringLiteral("api/auth/logout");
const QString kPollPath = QStringLiteral("api/auth/poll");
const QString kConsentPath = QStringLiteral("api/consent");
const QString kStartPath = QStringLiteral("auth/google/start");

// Transfer timeouts in milliseconds. postJSON uses the first; refreshConsent uses the shorter one
// for its GET.
constexpr int kRequestTimeoutMs = 60'000;
constexpr int kConsentCheckTimeoutMs = 20'000;
// The token is renewed this long before the expiry the backend announced.
constexpr double kRefreshMarginSeconds = 60;
// Lifetime when the reply does not say.
constexpr double kDefaultLifetimeSeconds = 3600 - kRefreshMarginSeconds;
// The sign-in timeout re-reads the wall clock at least this often (see sleepWallClock).
constexpr double kWallClockStepSeconds = 10;

// A function-local static, so the "auth" logger is created on first use and shared by every log
// line in this file.
const Logger& authLog()
{
    static const Logger logger(QStringLiteral("auth"));
    return logger;
}

// How long a token reply's access token is used. The margin is at most half the token's
// life: with a fixed 60 s margin a token shorter than a minute would count as expired at
// once and every call would refresh.
double tokenLifetime(const QJsonObject& reply)
{
    const std::optional<double> expiresIn = Json::number(reply, QStringLiteral("expires_in"));
    if (!expiresIn)
        return kDefaultLifetimeSeconds;
    // The margin is min(60, half the life), and the result is clamped at zero. For example,
    // expires_in 3600 gives 3600 - 60 = 3540 s, expires_in 40 gives 40 - 20 = 20 s, and a negative
    // value gives 0, which counts as expired immediately.
    return std::max(0.0, *expiresIn - std::min(kRefreshMarginSeconds, *expiresIn / 2));
}

// "required" of a consent object: a JSON Boolean, or the numbers 0 and 1; anything else
// counts as required.
bool consentRequiredFlag(const QJsonObject& consent)
{
    const QJsonValue value = consent.value(QStringLiteral("required"));
    if (value.isBool())
        return value.toBool();
    // For example, false or 0 gives false, true or 1 gives true, and 0.5, a string, null or a
    // missing member gives true.
    if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1))
        return value.toDouble() == 1;
    return true;
}

// Reads the code from a body shaped like {"error":{"code":...}}; postJSON uses it for non-2xx
// replies. Any other body, including an empty one, gives the generic "http".
QString serverErrorCode(const QJsonObject& reply)
{
    const std::optional<QJsonObject> error = Json::object(reply, QStringLiteral("error"));
    if (error) {
        if (const std::optional<QString> code = Json::string(*error, QStringLiteral("code")))
            return *code;
    }
    return QStringLiteral("http");
}

// What a failure is called in a log line; never a token or a link.
QString failureName(const std::exception_ptr& failure)
{
    try {
        // Rethrowing the stored exception lets the catch clauses classify it by type. The
        // exception_ptr itself is not changed and can be rethrown again later.
        std::rethrow_exception(failure);
    } catch (const AuthError& error) {
        return error.description();
    } catch (const NetworkError& error) {
        return QStringLiteral("network_%1").arg(error.reason());
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Request bodies and log lines are built outside the coroutines: g++ 12 rejects braced
// initializer lists that live across a suspension point.
QJsonObject refreshBody(const QString& refreshToken)
{
    return QJsonObject{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                       {QStringLiteral("refresh_token"), refreshToken}};
}

QJsonObject exchangeBody(const QString& code, const QString& verifier)
{
    return QJsonObject{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("code_verifier"), verifier}};
}

QJsonObject singleMember(const QString& key, const QString& value)
{
    return QJsonObject{{key, value}};
}

// One Authorization header whose value is "Bearer " followed by the token as UTF-8, in the shape
// postJSON accepts as extra headers.
AuthService::HeaderFields bearer(const QString& token)
{
    return {{QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()}};
}

// Logs an event that carries exactly one field.
void logEvent(LogLevel level, const QString& event, const QString& key, const LogValue& value)
{
    authLog().log(level, event, {{key, value}});
}

// Awaits `task` unless `caller` is cancelled first; the task itself runs on for others.
template<typename T>
QCoro::Task<T> awaitUnlessCancelled(Scheduler& scheduler, TaskHandle<T> task, CancellationToken caller)
{
    caller.throwIfCancelled();
    // Whichever comes first settles the one-shot: the cancellation registration, which fails it
    // with CancellationError, or the helper task, which forwards the shared task's value or error.
    OneShot<T> outcome(scheduler);
    CancellationRegistration registration(caller, [outcome] { outcome.setException(CancellationError()); });
    // The helper captures the TaskHandle by value and ignores its own cancellation token. When the
    // caller stops waiting, the shared task keeps running for its other awaiters.
    TaskHandle<void>::spawn(scheduler, [task, outcome](CancellationToken) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task.result();
                outcome.setValue();
            } else {
                outcome.setValue(co_await task.result());
            }
        } catch (...) {
            outcome.setError(std::current_exception());
        }
    });
    co_return co_await outcome;
}

// Sleeps `seconds` of wall-clock time. The scheduler's timers stand still while the
// computer sleeps, so the remaining time is read from the wall clock after every step.
QCoro::Task<void> sleepWallClock(Scheduler& scheduler, double seconds, CancellationToken token)
{
    // The deadline is fixed once on the wall clock, and each step sleeps at most 10 s. A 25 s
    // timeout sleeps 10, 10 and then 5 s while the machine stays awake. If the machine sleeps for
    // a minute during the first step, the next reading finds remaining <= 0 and returns.
    const QDateTime deadline = scheduler.clock().now().addMSecs(qint64(seconds * 1000));
    for (;;) {
        const double remaining = double(scheduler.clock().now().msecsTo(deadline)) / 1000.0;
        if (remaining <= 0)
            co_return;
        co_await sleepFor(scheduler, std::min(remaining, kWallClockStepSeconds), token);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Observed state: every public change announces what it changed, once, when it is done.

struct AuthService::ObservedState {
    // A snapshot of everything the signals report. "authorized" is taken from isAuthorized()
    // rather than from a stored field.
    std::optional<UserProfile> user;
    bool consentRequired;
    bool consentChecked;
    std::optional<QString> consentVersion;
    bool authorized;
    bool signingIn;
    bool browserRecoveryAvailable;
};

// Announces the changes of the outermost scope only, so nested changes emit once.
class AuthService::ChangeAnnouncer {
public:
    explicit ChangeAnnouncer(AuthService* service)
        : m_service(service)
    {
        // m_announceDepth counts nested announcers, and only the outermost one takes a snapshot.
        // For example, clearSession calls cancelSignIn, which calls tearDownAttempt: three
        // announcers nest, and only clearSession's emits.
        if (m_service->m_announceDepth++ == 0)
            m_before = m_service->observedState();
    }
    ~ChangeAnnouncer()
    {
        // Signals are emitted from the destructor, after the scope's changes are complete, so
        // connected slots never see a half-updated state.
        if (--m_service->m_announceDepth == 0)
            m_service->announceChanges(*m_before);
    }
    ChangeAnnouncer(const ChangeAnnouncer&) = delete;
    ChangeAnnouncer& operator=(const ChangeAnnouncer&) = delete;

private:
    AuthService* m_service;
    std::optional<ObservedState> m_before;
};

AuthService::ObservedState AuthService::observedState() const
{
    return {m_user, m_consentRequired, m_consentChecked, m_consentVersion, isAuthorized(), m_signingIn,
            m_browserRecoveryAvailable};
}

void AuthService::announceChanges(const ObservedState& before)
{
    // Each signal fires only when its part of the snapshot differs. consentChanged covers three
    // fields together, so a change to any of them emits it once.
    if (before.user != m_user)
        Q_EMIT userChanged();
    if (before.consentRequired != m_consentRequired || before.consentChecked != m_consentChecked
        || before.consentVersion != m_consentVersion)
        Q_EMIT consentChanged();
    if (before.authorized != isAuthorized())
        Q_EMIT authorizationChanged();
    if (before.signingIn != m_signingIn)
        Q_EMIT signingInChanged();
    if (before.browserRecoveryAvailable != m_browserRecoveryAvailable)
        Q_EMIT browserRecoveryAvailableChanged();
}

// ---------------------------------------------------------------------------------------
// Construction

struct AuthService::SignInAttempt {
    // A fresh id per attempt lets late events from web sessions, polls, timeouts or the caller's
    // cancellation be matched against the current attempt and dropped when they belong to an older
    // one.
    QUuid id = QUuid::createUuid();
    // A random token sent in the start URL and in each poll. An incoming link must carry it to
    // settle the attempt.
    QString state;
    QUrl startURL;
    // Once set, web-session completions are ignored and the browser-recovery offer is withdrawn.
    bool usingExternalBrowser = false;
    // The outcome's one-shot while the sign-in waits for it; taken out by whoever settles it.
    std::optional<OneShot<QString>> callback;
    std::unique_ptr<WebAuthSession> session;
    std::optional<TaskHandle<void>> poll;
    std::optional<TaskHandle<void>> timeout;
    // Cancelled when the attempt ends, which aborts a code exchange in flight.
    CancellationToken token;
};

// An empty urlScheme falls back to appURLScheme(). The transport is a child of this object, and a
// new generation marks the session that restoreSession belongs to.
AuthService::AuthService(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_scheduler(collaborators.scheduler)
    , m_defaults(collaborators.defaults)
    , m_secrets(collaborators.secrets)
    , m_makeWebSession(std::move(collaborators.makeWebSession))
    , m_openBrowser(std::move(collaborators.openBrowser))
    , m_configuredBaseURL(std::move(collaborators.configuredBaseURL))
    , m_urlScheme(collaborators.urlScheme.isEmpty() ? appURLScheme() : collaborators.urlScheme)
    , m_pollingInterval(collaborators.pollingInterval)
    , m_signInTimeout(collaborators.signInTimeout)
    , m_transport(new AuthTransport(collaborators.scheduler, this))
    , m_generation(QUuid::createUuid())
{
    // The restore runs as a scheduled task rather than inside the constructor. The QPointer lets
    // it skip the work if the service is destroyed before the task starts.
    QPointer<AuthService> self(this);
    m_restore = TaskHandle<void>::spawn(m_scheduler, [self](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->restoreSession();
    });
}

// Blocking signals first keeps the teardown below from emitting. The new generation cancels any
// running refresh, and cancelling the attempt's token aborts a code exchange that is still in
// flight.
AuthService::~AuthService()
{
    // Stop everything this service started; their late events find it gone.
    blockSignals(true);
    beginNewGeneration();
    if (m_signInAttempt) {
        m_signInAttempt->token.cancel();
        tearDownAttempt(*m_signInAttempt);
    }
}

// Fallback order: the build's URL scheme, then the build identifier, then "app".
QString AuthService::appURLScheme()
{
    const BuildSettings& build = BuildSettings::current();
    if (!build.urlScheme.isEmpty())
        return build.urlScheme;
    return build.identifier.isEmpty() ? QStringLiteral("app") : build.identifier;
}

QString AuthService::keychainServiceName()
{
    const QString& identifier = BuildSettings::current().identifier;
    return identifier.isEmpty() ? QStringLiteral("app") : identifier;
}

// An injected base URL overrides the build settings. When neither provides one, the backend
// operations throw notConfigured.
std::optional<QUrl> AuthService::baseURL() const
{
    if (m_configuredBaseURL)
        return m_configuredBaseURL;
    return BuildSettings::current().apiBaseURL();
}

double AuthService::nowSeconds() const
{
    // Seconds since the epoch on the scheduler's clock; Access::expiry is compared against this
    // value.
    return double(m_scheduler.clock().now().toMSecsSinceEpoch()) / 1000.0;
}

QCoro::Task<void> AuthService::restored()
{
    // Returns at once if the restore task was never stored or has already finished; otherwise it
    // waits for it. Callers use this so that the restore cannot overwrite state they set
    // afterwards.
    if (m_restore && !m_restore->isFinished())
        co_await m_restore->result();
}

QCoro::Task<void> AuthService::restoreSession()
{
    QPointer<AuthService> self(this);
    const QUuid generation = m_generation;
    const QByteArray profileData = m_defaults.dataValue(kProfileKey);
    // Without a stored profile the service stays signed out, and the secret store is never read.
    if (profileData.isEmpty())
        co_return;

    // Only the refresh token's presence counts here; it is not kept.
    const bool hasRefreshToken = (co_await storedRefreshToken()).has_value();
    // A sign-in or clearSession during the read renews the generation. The stored profile then
    // belongs to an older session and is dropped.
    if (!self || m_generation != generation)
        co_return;
    if (!hasRefreshToken) {
        logEvent(LogLevel::Default, QStringLiteral("session_not_restored"), QStringLiteral("reason"), "no_refresh_token");
        co_return;
    }
    const std::optional<UserProfile> profile = UserProfile::fromJsonData(profileData);
    if (!profile) {
        logEvent(LogLevel::Default, QStringLiteral("session_not_restored"), QStringLiteral("reason"), "undecodable_profile");
        co_return;
    }

    ChangeAnnouncer announce(this);
    m_user = profile;
    // Only this user's own record lets them in before the backend has answered.
    const QString record = m_defaults.stringValue(kAcceptedConsentKey);
    const QString prefix = profile->id + QLatin1Char('|');
    // The record must be this user's id prefix followed by a non-empty version. For user "u1",
    // "u1|v3" gives version "v3" with consent not required, while "u2|v3" or "u1|" leaves consent
    // required. m_consentChecked stays false either way, so the backend's answer is still pending.
    if (record.startsWith(prefix) && record.size() > prefix.size()) {
        m_consentVersion = record.mid(prefix.size());
        m_consentRequired = false;
    }
    logEvent(LogLevel::Info, QStringLiteral("session_restored"), QStringLiteral("consent_required"), m_consentRequired);
}

// ---------------------------------------------------------------------------------------
// Access tokens

QCoro::Task<QString> AuthService::validAccessToken(CancellationToken caller)
{
    // Checked before waiting for the restore, so a caller that is already cancelled never waits.
    caller.throwIfCancelled();
    QPointer<AuthService> self(this);
    if (m_restore && !m_restore->isFinished()) {
        // Only this caller's wait is cut short by its cancellation; the restore itself runs on.
        co_await awaitUnlessCancelled(m_scheduler, *m_restore, caller);
        if (!self)
            throw AuthError::signedOut();
    }
    // Copies: g++ 12 moves from the operand of co_return even when it is a member.
    if (m_access && m_access->expiry > nowSeconds()) {
        const QString cached = m_access->token;
        co_return cached;
    }

    const QUuid generation = m_generation;
    // Concurrent callers join the refresh already in flight, so one expiry causes one token
    // request.
    const TaskHandle<QString> refresh = m_refreshing ? m_refreshing->task : startRefresh(generation);
    const QString token = co_await awaitUnlessCancelled(m_scheduler, refresh, caller);
    // A sign-out or a new sign-in during the wait renews the generation. A token from the older
    // session is then refused as signedOut.
    if (!self || m_generation != generation)
        throw AuthError::signedOut();
    caller.throwIfCancelled();
    co_return token;
}

TaskHandle<QString> AuthService::startRefresh(QUuid generation)
{
    // The id ties the m_refreshing record to this task, so clearRefreshing cannot remove the
    // record of a later refresh.
    const QUuid id = QUuid::createUuid();
    QPointer<AuthService> self(this);
    TaskHandle<QString> task = TaskHandle<QString>::spawn(
        m_scheduler, [self, id, generation](CancellationToken token) -> QCoro::Task<QString> {
            if (!self)
                throw AuthError::signedOut();
            // The failure is held rather than thrown at once, so clearRefreshing runs on both the
            // success and the failure path before the error is rethrown.
            std::exception_ptr failure;
            QString accessToken;
            try {
                accessToken = co_await self->runRefresh(generation, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (self)
                self->clearRefreshing(id);
            if (failure)
                std::rethrow_exception(failure);
            co_return accessToken;
        });
    m_refreshing = Refreshing{id, task};
    // A refresh that ended before it was recorded could not clear itself.
    if (task.isFinished())
        clearRefreshing(id);
    return task;
}

QCoro::Task<QString> AuthService::runRefresh(QUuid generation, CancellationToken token)
{
    QPointer<AuthService> self(this);
    // Re-checked after every suspension: the service is gone, the refresh task was cancelled, or
    // the generation changed.
    const auto stale = [&] { return !self || token.isCancelled() || self->m_generation != generation; };
    if (stale())
        throw AuthError::signedOut();

    const std::optional<QString> refreshToken = co_await storedRefreshToken();
    if (stale() || !refreshToken)
        throw AuthError::signedOut();

    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await postJSON(kTokenPath, refreshBody(*refreshToken), {}, token);
        if (stale())
            throw AuthError::signedOut();
        self->applyTokenReply(reply);
        logEvent(LogLevel::Info, QStringLiteral("token_refresh"), QStringLiteral("outcome"), "ok");
        const QString fresh = self->m_access->token;
        co_return fresh;
    } catch (...) {
        failure = std::current_exception();
    }

    if (stale())
        throw AuthError::signedOut();
    logEvent(LogLevel::Error, QStringLiteral("token_refresh"), QStringLiteral("outcome"), failureName(failure));
    try {
        // Failures that are not AuthError, such as network or cancellation errors, are not caught
        // here and propagate unchanged. An AuthError other than a refusal is rethrown by throw,
        // and the session is kept so a later call can retry.
        std::rethrow_exception(failure);
    } catch (const AuthError& error) {
        // Only these two server codes end the session. For example, "http" from a 500 reply, or a
        // network timeout, leaves the stored refresh token in place.
        const bool refused = error.kind() == AuthError::Kind::Server
            && (error.code() == QLatin1String("invalid_grant") || error.code() == QLatin1String("unauthorized"));
        if (!refused)
            throw;
    }
    // The backend no longer accepts the refresh token: the session is over.
    self->clearSession();
    throw AuthError::signedOut();
}

// Clears the record only while it still belongs to the refresh with this id.
void AuthService::clearRefreshing(QUuid id)
{
    if (m_refreshing && m_refreshing->id == id)
        m_refreshing.reset();
}

void AuthService::beginNewGeneration()
{
    // Every coroutine that saved the old generation now fails its next comparison. The running
    // refresh is cancelled and forgotten, so the next validAccessToken starts a fresh one.
    m_generation = QUuid::createUuid();
    if (m_refreshing)
        m_refreshing->task.cancel();
    m_refreshing.reset();
}

void AuthService::invalidateAccessToken(const QString& token)
{
    // Only the token the caller actually used is dropped. If a refresh has already replaced it,
    // the newer token stays.
    if (m_access && m_access->token == token)
        m_access.reset();
}

void AuthService::applyTokenReply(const QJsonObject& reply)
{
    const std::optional<QString> accessToken = Json::string(reply, QStringLiteral("access_token"));
    const std::optional<QString> refreshToken = Json::string(reply, QStringLiteral("refresh_token"));
    // Thrown before any state is touched, so a reply lacking either token changes nothing.
    if (!accessToken || !refreshToken)
        throw AuthError::server(QStringLiteral("token_response"));

    ChangeAnnouncer announce(this);
    m_access = Access{*accessToken, nowSeconds() + tokenLifetime(reply)};
    // Queued behind earlier secret-store operations and written asynchronously. Reads made through
    // storedRefreshToken later wait for this write.
    storeRefreshToken(*refreshToken);

    if (const std::optional<QJsonObject> user = Json::object(reply, QStringLiteral("user"))) {
        // Stored as the backend sent it, so members this program does not know survive.
        const QByteArray data = QJsonDocument(*user).toJson(QJsonDocument::Compact);
        // An undecodable user object is ignored, and the previous profile and its stored data are
        // kept.
        if (const std::optional<UserProfile> profile = UserProfile::fromJsonData(data)) {
            m_user = profile;
            m_defaults.setData(kProfileKey, data);
        }
    }
    // A reply without a consent object makes consent required and removes the accepted record.
    applyConsent(Json::object(reply, QStringLiteral("consent")));
}

void AuthService::clearSession()
{
    ChangeAnnouncer announce(this);
    // Renewing the generation first makes an in-flight refresh or consent call fail as signedOut
    // instead of writing into the cleared session.
    beginNewGeneration();
    if (m_signInAttempt)
        cancelSignIn(m_signInAttempt->id);
    m_access.reset();
    m_user.reset();
    m_consentRequired = true;
    m_consentChecked = false;
    m_consentVersion.reset();
    // Bumping the counter makes a store write still pending from the old session discard its
    // result, so that write cannot set m_unsavedRefreshToken again.
    ++m_clearedSessions;
    m_unsavedRefreshToken.reset();
    // Queued after any pending write, so the store ends empty even if a write of the old token is
    // still in flight.
    removeStoredRefreshToken();
    m_defaults.remove(kProfileKey);
    m_defaults.remove(kAcceptedConsentKey);
    authLog().notice(QStringLiteral("session_cleared"));
}

QCoro::Task<void> AuthService::signOut(std::function<void()> afterLocalSignOut)
{
    QPointer<AuthService> self(this);
    // Read the stored token before the session is cleared: the read is queued ahead of the removal.
    auto stored = std::make_shared<SecretStore::ReadResult>();
    SecretStore& secrets = m_secrets;
    // This read is queued before clearSession queues the removal, so it still sees the stored
    // token.
    const TaskHandle<void> read = enqueueSecretOperation([stored, &secrets]() -> QCoro::Task<void> {
        *stored = co_await secrets.read(kRefreshTokenAccount);
    });
    // Copied now because clearSession resets it. An unsaved token is newer than the stored one and
    // wins below.
    const std::optional<QString> unsaved = m_unsavedRefreshToken;

    clearSession();
    // Runs synchronously right after the local state is cleared, before any network traffic.
    if (afterLocalSignOut)
        afterLocalSignOut();

    co_await read.result();
    const std::optional<QString> refreshToken = unsaved ? unsaved
        : stored->found()                                ? std::optional<QString>(stored->secret)
                                                         : std::nullopt;
    // Nothing is sent when no refresh token is known, or when the service is destroyed while the
    // read is pending.
    if (!self || !refreshToken)
        co_return;
    try {
        co_await postJSON(kLogoutPath, singleMember(QStringLiteral("refresh_token"), *refreshToken));
    } catch (...) {
        // The local session is gone whatever the backend answers.
    }
}

// Parameters are taken by value, so the coroutine frame owns them across the suspension. The
// caller's extra headers are set last and can replace the defaults. A non-2xx status throws server
// with the body's error code; a body that is not a JSON object gives "http".
QCoro::Task<QJsonObject> AuthService::postJSON(QString path, QJsonObject body, HeaderFields headers,
                                               CancellationToken token)
{
    const std::optional<QUrl> base = baseURL();
    if (!base)
        throw AuthError::notConfigured();

    QNetworkRequest request(BackendURL::appending(*base, path));
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader(AppVersion::headerName(), AppVersion::headerValue().toUtf8());
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    const AuthTransport::Reply reply = co_await m_transport->send(
        request, QByteArrayLiteral("POST"), QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    const QJsonObject object = AuthTransport::objectOrEmpty(reply.body);
    if (reply.status >= 200 && reply.status <= 299)
        co_return object;
    throw AuthError::server(serverErrorCode(object));
}

// ---------------------------------------------------------------------------------------
// The refresh token in the secret store

TaskHandle<void> AuthService::enqueueSecretOperation(std::function<QCoro::Task<void>()> operation)
{
    // Each new operation awaits the previous one, which chains all store operations in call order.
    // For example, a store followed by a removal always leaves the store empty, whatever their
    // timing.
    const std::optional<TaskHandle<void>> previous = m_lastSecretOperation;
    TaskHandle<void> task = TaskHandle<void>::spawn(
        m_scheduler, [previous, operation = std::move(operation)](CancellationToken) -> QCoro::Task<void> {
            if (previous) {
                try {
                    co_await previous->result();
                } catch (...) {
                    // Its own caller handles its failure; the queue moves on.
                }
            }
            co_await operation();
        });
    m_lastSecretOperation = task;
    return task;
}

QCoro::Task<std::optional<QString>> AuthService::storedRefreshToken()
{
    QPointer<AuthService> self(this);
    auto stored = std::make_shared<SecretStore::ReadResult>();
    SecretStore& secrets = m_secrets;
    // Queued behind any pending write, so the read sees the most recent stored value.
    const TaskHandle<void> read = enqueueSecretOperation([stored, &secrets]() -> QCoro::Task<void> {
        *stored = co_await secrets.read(kRefreshTokenAccount);
    });
    co_await read.result();
    if (!self)
        co_return std::nullopt;
    // A token the store refused is the newest one; the store holds an older one or none.
    if (m_unsavedRefreshToken) {
        const QString unsaved = *m_unsavedRefreshToken;
        co_return unsaved;
    }
    // A failed read is logged, and the result then counts as no token unless the store still
    // reported one.
    if (stored->status == SecretStore::ReadStatus::Failed)
        logEvent(LogLevel::Error, QStringLiteral("refresh_token_unreadable"), QStringLiteral("reason"), stored->error);
    if (stored->found()) {
        const QString secret = stored->secret;
        co_return secret;
    }
    co_return std::nullopt;
}

void AuthService::storeRefreshToken(const QString& token)
{
    QPointer<AuthService> self(this);
    SecretStore& secrets = m_secrets;
    // The session counter at enqueue time; a clearSession before the write completes makes the
    // outcome below irrelevant.
    const quint64 session = m_clearedSessions;
    enqueueSecretOperation([self, &secrets, token, session]() -> QCoro::Task<void> {
        const SecretStore::WriteResult written = co_await secrets.write(kRefreshTokenAccount, token);
        if (!self || self->m_clearedSessions != session)
            co_return;
        // A successful write drops any unsaved copy, because the store now holds the newest token.
        if (written.ok) {
            self->m_unsavedRefreshToken.reset();
            co_return;
        }
        // Keep the session for this run rather than losing it at the next refresh; never
        // fall back to a file. The user learns that the next launch will ask them again.
        self->m_unsavedRefreshToken = token;
        logEvent(LogLevel::Error, QStringLiteral("refresh_token_not_saved"), QStringLiteral("reason"), written.error);
        // Emitted on the queue's task after the write fails, not inside applyTokenReply.
        Q_EMIT self->secretStorageFailed(written.error);
    });
}

void AuthService::removeStoredRefreshToken()
{
    SecretStore& secrets = m_secrets;
    enqueueSecretOperation([&secrets]() -> QCoro::Task<void> {
        // Removal failures are only logged; the local session is already cleared by then.
        const SecretStore::WriteResult removed = co_await secrets.remove(kRefreshTokenAccount);
        if (!removed.ok)
            logEvent(LogLevel::Error, QStringLiteral("refresh_token_not_removed"), QStringLiteral("reason"), removed.error);
    });
}

// ---------------------------------------------------------------------------------------
// Consent

void AuthService::applyConsent(const std::optional<QJsonObject>& consent)
{
    ChangeAnnouncer announce(this);
    // A missing consent object gives no version and required consent. This sets the checked flag
    // either way.
    m_consentVersion = consent ? Json::string(*consent, QStringLiteral("version")) : std::nullopt;
    m_consentRequired = consent ? consentRequiredFlag(*consent) : true;
    m_consentChecked = true;
    // For example, {"required":0,"version":"v2"} for user "u1" stores "u1|v2". A required flag, no
    // user, or an empty or missing version removes the record instead.
    if (!m_consentRequired && m_user && m_consentVersion && !m_consentVersion->isEmpty())
        m_defaults.setString(kAcceptedConsentKey, m_user->id + QLatin1Char('|') + *m_consentVersion);
    else
        m_defaults.remove(kAcceptedConsentKey);
}

void AuthService::setConsentRequiredAfterFailure()
{
    // Used when the backend gave no usable answer: consent counts as checked and required, and the
    // stored acceptance is dropped.
    ChangeAnnouncer announce(this);
    m_consentRequired = true;
    m_consentChecked = true;
    m_defaults.remove(kAcceptedConsentKey);
}

QCoro::Task<void> AuthService::markConsentRequired()
{
    QPointer<AuthService> self(this);
    // After the restore, so a stored record can never undo the backend's answer.
    co_await restored();
    if (self)
        setConsentRequiredAfterFailure();
}

QCoro::Task<void> AuthService::refreshConsent()
{
    QPointer<AuthService> self(this);
    // The base URL is checked before waiting, so a missing configuration fails immediately.
    const std::optional<QUrl> base = baseURL();
    if (!base)
        throw AuthError::notConfigured();
    co_await restored();
    if (!self)
        throw AuthError::signedOut();

    const QUuid generation = m_generation;
    // Obtained without a caller cancellation token, so only a generation change or the service's
    // destruction stops the wait.
    const QString token = co_await validAccessToken();
    if (!self)
        throw AuthError::signedOut();

    // Only the bearer: this check is not a request of the backend client.
    QNetworkRequest request(BackendURL::appending(*base, kConsentPath));
    request.setTransferTimeout(kConsentCheckTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Built directly rather than through postJSON, so it carries no content type, no app version
    // header and no cancellation token.
    const AuthTransport::Reply reply = co_await m_transport->send(request, QByteArrayLiteral("GET"), {}, {});
    if (!self || m_generation != generation)
        throw AuthError::signedOut();

    // Only status 200 counts as an answer; any other status, including other 2xx codes, marks
    // consent required and throws. A 200 body that is not an object also leaves consent required,
    // through applyConsent.
    if (reply.status == 200) {
        const QJsonDocument document = AuthTransport::document(reply.body);
        applyConsent(document.isObject() ? std::optional<QJsonObject>(document.object()) : std::nullopt);
        logEvent(LogLevel::Info, QStringLiteral("consent_check"), QStringLiteral("required"), m_consentRequired);
        co_return;
    }
    logEvent(LogLevel::Error, QStringLiteral("consent_check"), QStringLiteral("status"), reply.status);
    setConsentRequiredAfterFailure();
    throw AuthError::server(QStringLiteral("consent_unavailable"));
}

QCoro::Task<void> AuthService::acceptConsent()
{
    QPointer<AuthService> self(this);
    co_await restored();
    if (!self)
        throw AuthError::signedOut();
    // With no known version, the user has not been shown any terms. The fetch may fill
    // m_consentVersion, but this call still fails, so the caller must show the terms and call
    // again.
    if (!m_consentVersion) {
        // Never accept terms the user has not been shown: fetch them for a later call.
        co_await refreshConsent();
        throw AuthError::server(QStringLiteral("review_terms"));
    }

    // Captured before the awaits, so the version posted is the one that was known when this call
    // began.
    const QString version = *m_consentVersion;
    const QUuid generation = m_generation;
    const QString token = co_await validAccessToken();
    if (!self)
        throw AuthError::signedOut();
    const QJsonObject reply = co_await postJSON(kConsentPath, singleMember(QStringLiteral("version"), version),
                                                bearer(token));
    if (!self || m_generation != generation)
        throw AuthError::signedOut();
    // The reply is read as the consent object itself.
    applyConsent(reply);
    logEvent(LogLevel::Info, QStringLiteral("consent_accepted"), QStringLiteral("required"), m_consentRequired);
}

// ---------------------------------------------------------------------------------------
// Browser sign-in

QCoro::Task<void> AuthService::signIn(CancellationToken caller)
{
    const std::optional<QUrl> base = baseURL();
    if (!base)
        throw AuthError::notConfigured();
    if (caller.isCancelled())
        throw AuthError::cancelled();

    QPointer<AuthService> self(this);
    auto attempt = std::make_shared<SignInAttempt>();
    // Generated before any state changes, so the attempt is complete before it becomes current.
    attempt->state = Pkce::randomURLSafeToken();
    {
        ChangeAnnouncer announce(this);
        beginNewGeneration();
        if (m_signInAttempt)
            cancelSignIn(m_signInAttempt->id);
        m_signInAttempt = attempt;
        m_signingIn = true;
    }

    const QUuid id = attempt->id;
    Scheduler& scheduler = m_scheduler;
    CancellationRegistration cancelWithCaller(caller, [self, id, &scheduler] {
        // The cancellation callback only posts to the scheduler. cancelSignIn therefore runs
        // later, from the scheduler, not inside the cancellation call.
        scheduler.post([self, id] {
            if (self)
                self->cancelSignIn(id);
        });
    });

    // The verifier lives only in this call: sent once, in the exchange, never stored.
    const QString verifier = Pkce::randomURLSafeToken();
    QUrl start = BackendURL::appending(*base, kStartPath);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code_challenge"), Pkce::challenge(verifier));
    query.addQueryItem(QStringLiteral("state"), attempt->state);
    // The backend sends the browser back to "<scheme>://auth", which the app's URL-scheme handling
    // or the web session receives.
    query.addQueryItem(QStringLiteral("redirect_uri"), m_urlScheme + QStringLiteral("://auth"));
    start.setQuery(query);
    attempt->startURL = start;
    logEvent(LogLevel::Default, QStringLiteral("sign_in_started"), QStringLiteral("url"), Log::safeUrl(start));

    std::exception_ptr failure;
    try {
        const QString link = co_await waitForOutcome(attempt, caller);
        // Checked after the outcome arrives, so a result for an attempt that was replaced, or
        // whose caller cancelled, is not exchanged.
        if (!self || !self->isCurrentAttempt(id, caller))
            throw AuthError::cancelled();
        const std::variant<QString, AuthError> code = SignInCallback::codeOrFailure(link);
        if (const AuthError* error = std::get_if<AuthError>(&code))
            throw *error;
        co_await self->exchangeCode(std::get<QString>(code), verifier, attempt, caller);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!self)
        throw AuthError::cancelled();
    if (!failure) {
        // On success this only detaches the finished attempt and clears signingIn. The callback
        // was already taken, so no cancellation error is raised.
        self->cancelSignIn(id);
        logEvent(LogLevel::Default, QStringLiteral("sign_in_finished"), QStringLiteral("outcome"), "ok");
        co_return;
    }
    // An attempt that was replaced, or whose caller cancelled, reports cancelled whatever failure
    // actually occurred.
    if (!self->isCurrentAttempt(id, caller))
        failure = std::make_exception_ptr(AuthError::cancelled());
    self->cancelSignIn(id);
    logEvent(LogLevel::Default, QStringLiteral("sign_in_finished"), QStringLiteral("outcome"), failureName(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<QString> AuthService::waitForOutcome(std::shared_ptr<SignInAttempt> attempt, CancellationToken caller)
{
    // Refuses to start for an attempt that is no longer current.
    if (caller.isCancelled() || m_signInAttempt != attempt)
        throw AuthError::cancelled();

    OneShot<QString> outcome(m_scheduler);
    // Stored in the attempt so resolveSignIn or cancelSignIn can settle it; its presence is what
    // isWaiting checks.
    attempt->callback = outcome;

    QPointer<AuthService> self(this);
    const QUuid id = attempt->id;
    Scheduler& scheduler = m_scheduler;
    if (m_makeWebSession) {
        attempt->session = m_makeWebSession(
            attempt->startURL, m_urlScheme, [self, id, &scheduler](const QString& link, WebAuthSession::Error error) {
                // Any thread, and possibly long after the attempt ended.
                scheduler.post([self, id, link, error] {
                    if (self)
                        self->handleWebSessionCompletion(id, link, error);
                });
            });
    }
    {
        ChangeAnnouncer announce(this);
        // The browser-recovery offer exists only when an embedded web session was created.
        m_browserRecoveryAvailable = attempt->session != nullptr;
    }
    // Started before the web session or the browser opens, so the timeout and the polling cover
    // both paths.
    startAttemptTasks(attempt);
    // With no session factory, or when the session fails to start, sign-in moves straight to the
    // external browser.
    if (!attempt->session || !attempt->session->start())
        useExternalBrowser(id);

    co_return co_await outcome;
}

QCoro::Task<void> AuthService::exchangeCode(QString code, QString verifier, std::shared_ptr<SignInAttempt> attempt,
                                            CancellationToken caller)
{
    QPointer<AuthService> self(this);
    // Uses the attempt's token rather than the caller's, so cancelSignIn aborts an exchange in
    // flight.
    const QJsonObject reply = co_await postJSON(kTokenPath, exchangeBody(code, verifier), {}, attempt->token);
    if (!self || !self->isCurrentAttempt(attempt->id, caller))
        throw AuthError::cancelled();
    // The new generation makes any refresh still running for the previous session fail as
    // signedOut instead of overwriting the new tokens.
    self->beginNewGeneration();
    self->applyTokenReply(reply);
}

void AuthService::startAttemptTasks(const std::shared_ptr<SignInAttempt>& attempt)
{
    QPointer<AuthService> self(this);
    const QUuid id = attempt->id;
    const QString state = attempt->state;
    const double timeout = m_signInTimeout;
    Scheduler& scheduler = m_scheduler;

    // If the attempt is still waiting when the wall-clock timeout elapses, it fails with
    // server("sign_in_timeout"). tearDownAttempt cancels this task on every other outcome.
    attempt->timeout = TaskHandle<void>::spawn(
        m_scheduler, [self, id, timeout, &scheduler](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepWallClock(scheduler, timeout, token);
            if (self)
                self->resolveSignIn(id, std::make_exception_ptr(AuthError::server(QStringLiteral("sign_in_timeout"))));
        });
    attempt->poll = TaskHandle<void>::spawn(m_scheduler, [self, id, state](CancellationToken token) -> QCoro::Task<void> {
        if (self)
            co_await self->pollSignIn(id, state, token);
    });
}

QCoro::Task<void> AuthService::pollSignIn(QUuid attemptID, QString state, CancellationToken token)
{
    QPointer<AuthService> self(this);
    Scheduler& scheduler = m_scheduler;
    const double interval = m_pollingInterval;
    const QString scheme = m_urlScheme;

    // Sleeps before each request, so the first poll happens one interval after the start.
    while (!token.isCancelled()) {
        co_await sleepFor(scheduler, interval, token);
        if (!self || !self->isWaiting(attemptID))
            co_return;

        QJsonObject reply;
        bool answered = false;
        try {
            reply = co_await self->postJSON(kPollPath, singleMember(QStringLiteral("state"), state), {}, token);
            answered = true;
        } catch (...) {
            // Failed polls are never reported; the next one follows the pause.
        }
        if (token.isCancelled() || !self || !self->isWaiting(attemptID))
            co_return;
        // A failed request, or a reply that contains "pending", leads to another round after the
        // pause.
        if (!answered || reply.contains(QStringLiteral("pending")))
            continue;

        // The outcome as a callback link: only members whose value is text become items.
        QList<SignInCallback::QueryItem> items;
        // Members that are not strings, such as numbers or objects, are dropped before the link is
        // built.
        for (auto member = reply.constBegin(); member != reply.constEnd(); ++member) {
            if (member.value().isString())
                items.append({member.key(), member.value().toString()});
        }
        // The link goes through the same state check as an incoming callback. A reply with the
        // wrong state returns false, and polling continues.
        if (self->handleSignInCallback(SignInCallback::build(scheme, items)))
            co_return;
    }
}

void AuthService::handleWebSessionCompletion(QUuid attemptID, const QString& link, WebAuthSession::Error error)
{
    // Events from older attempts, from an attempt that is already settled, or from a session
    // abandoned for the external browser are ignored.
    if (!isWaiting(attemptID) || m_signInAttempt->usingExternalBrowser)
        return;
    if (!link.isEmpty()) {
        // The window itself ended on this link, so a wrong state is an answer, not noise.
        if (SignInCallback::matches(link, m_urlScheme, m_signInAttempt->state))
            resolveSignIn(attemptID, link);
        else
            resolveSignIn(attemptID, std::make_exception_ptr(AuthError::stateMismatch()));
        return;
    }
    // A user cancel ends the attempt as cancelled; any other web-session error falls back to the
    // external browser instead of failing.
    if (error == WebAuthSession::Error::UserCancelled)
        resolveSignIn(attemptID, std::make_exception_ptr(AuthError::cancelled()));
    else
        useExternalBrowser(attemptID);
}

void AuthService::useExternalBrowser(QUuid attemptID)
{
    // Runs at most once per attempt, and only while it is still waiting.
    if (!isWaiting(attemptID) || m_signInAttempt->usingExternalBrowser)
        return;
    ChangeAnnouncer announce(this);
    const std::shared_ptr<SignInAttempt> attempt = m_signInAttempt;
    attempt->usingExternalBrowser = true;
    m_browserRecoveryAvailable = false;
    // The session is moved out of the attempt, cancelled, and destroyed at the end of this
    // statement.
    if (const std::unique_ptr<WebAuthSession> session = std::move(attempt->session))
        session->cancel();
    // Once the browser opens, the outcome comes from the polling or from a callback link passed to
    // handleSignInCallback. Without an opener, or when opening fails, the attempt fails with
    // server("web_auth").
    if (attempt->startURL.isValid() && m_openBrowser && m_openBrowser(attempt->startURL))
        return;
    resolveSignIn(attemptID, std::make_exception_ptr(AuthError::server(QStringLiteral("web_auth"))));
}

void AuthService::resolveSignIn(QUuid attemptID, const SignInOutcome& outcome)
{
    if (!isWaiting(attemptID))
        return;
    ChangeAnnouncer announce(this);
    const std::shared_ptr<SignInAttempt> attempt = m_signInAttempt;
    // Taking the one-shot out makes isWaiting false, so every later poll, timeout or web-session
    // event for this attempt is ignored.
    const OneShot<QString> callback = *std::exchange(attempt->callback, std::nullopt);
    // The attempt stays current, and signingIn stays true, until signIn calls cancelSignIn.
    tearDownAttempt(*attempt);
    if (const QString* link = std::get_if<QString>(&outcome))
        callback.setValue(*link);
    else
        callback.setError(std::get<std::exception_ptr>(outcome));
}

void AuthService::cancelSignIn(QUuid attemptID)
{
    // A stale or unknown id is a no-op, so repeated cancellations are harmless.
    if (!m_signInAttempt || m_signInAttempt->id != attemptID)
        return;
    ChangeAnnouncer announce(this);
    const std::shared_ptr<SignInAttempt> attempt = std::exchange(m_signInAttempt, nullptr);
    m_signingIn = false;
    const std::optional<OneShot<QString>> callback = std::exchange(attempt->callback, std::nullopt);
    // Aborts a code exchange in flight, which uses this token.
    attempt->token.cancel();
    tearDownAttempt(*attempt);
    // Only an attempt that was still waiting raises cancelled; a settled one has already delivered
    // its outcome.
    if (callback)
        callback->setException(AuthError::cancelled());
}

void AuthService::tearDownAttempt(SignInAttempt& attempt)
{
    ChangeAnnouncer announce(this);
    // The announcer nests inside the caller's, so the recovery change is reported by whichever
    // scope is outermost.
    m_browserRecoveryAvailable = false;
    if (attempt.poll)
        attempt.poll->cancel();
    if (attempt.timeout)
        attempt.timeout->cancel();
    if (const std::unique_ptr<WebAuthSession> session = std::move(attempt.session))
        session->cancel();
}

bool AuthService::isCurrentAttempt(QUuid attemptID, const CancellationToken& caller) const
{
    // True while the caller has not cancelled and this attempt is still current, even after its
    // outcome is settled.
    return !caller.isCancelled() && m_signInAttempt && m_signInAttempt->id == attemptID;
}

bool AuthService::isWaiting(QUuid attemptID) const
{
    // Stricter than isCurrentAttempt: the outcome must also still be unsettled.
    return m_signInAttempt && m_signInAttempt->id == attemptID && m_signInAttempt->callback.has_value();
}

std::optional<QUuid> AuthService::signInAttemptID() const
{
    if (!m_signInAttempt)
        return std::nullopt;
    return m_signInAttempt->id;
}

void AuthService::continueSignInInBrowser()
{
    // Only while the embedded session is still offered; once the external browser is in use, this
    // does nothing.
    if (m_signInAttempt && m_browserRecoveryAvailable)
        useExternalBrowser(m_signInAttempt->id);
}

void AuthService::cancelPendingSignIn()
{
    if (m_signInAttempt)
        cancelSignIn(m_signInAttempt->id);
}

bool AuthService::handleSignInCallback(const QString& link)
{
    // Returns false without side effects when there is no attempt, when the outcome is already
    // settled, or when the link's scheme or state does not match.
    if (!m_signInAttempt || !isWaiting(m_signInAttempt->id)
        || !SignInCallback::matches(link, m_urlScheme, m_signInAttempt->state))
        return false;
    resolveSignIn(m_signInAttempt->id, link);
    return true;
}

// ---------------------------------------------------------------------------------------
// Screenshots and the engine's seam

void AuthService::setPreviewSession(const std::optional<UserProfile>& user)
{
    // Sets the state directly: nothing is stored, no generation changes, and a running sign-in is
    // left alone. A user makes consent not required, while no user makes it required.
    ChangeAnnouncer announce(this);
    m_user = user;
    m_consentRequired = !user.has_value();
    m_consentChecked = true;
    m_consentVersion = QStringLiteral("2026-10-16.1");
}

void AuthService::setPreviewConsentRequired()
{
    // Uses the same fixed version text as setPreviewSession.
    ChangeAnnouncer announce(this);
    m_consentRequired = true;
    m_consentChecked = true;
    m_consentVersion = QStringLiteral("2026-10-16.1");
}

void AuthService::setDiagnosticErrorHandler(std::function<void(const QString&)> handler)
{
    m_onDiagnosticError = std::move(handler);
}

void AuthService::reportDiagnosticError(const QString& line)
{
    QPointer<AuthService> self(this);
    auto report = [self, line] {
        if (self && self->m_onDiagnosticError)
            self->m_onDiagnosticError(line);
    };
    // The handler runs on the scheduler's thread: directly when already there, otherwise posted.
    // The QPointer covers a service destroyed before the posted call runs.
    if (m_scheduler.isCurrentThread())
        report();
    else
        m_scheduler.post(std::move(report));
}

QCoro::Task<QString> AuthService::accessToken()
{
    // Calls validAccessToken with its default cancellation token.
    co_return co_await validAccessToken();
}

QCoro::Task<void> AuthService::reportDiagnostic(QString line)
{
    reportDiagnosticError(line);
    co_return;
}

QCoro::Task<void> AuthService::invalidate(QString accessToken)
{
    // Drops the cached token only if it still equals the one given.
    invalidateAccessToken(accessToken);
    co_return;
}
