// The Google sign-in: a fake browser reads the authorization URL and answers through the
// application's URL router; the token endpoint is the loopback server's.
#include "GoogleCalendarTestSupport.h"

#include "../AuthServiceHarness.h"
#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Pelmor_Voice/GoogleOAuthError.h"
#include "Pelmor_Voice/Pkce.h"
#include "Pelmor_Voice/SecretStoreError.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Platform/CancellationError.h"
#include "Platform/fake/TestLogSink.h"
#include "support/GoogleRoutes.h"
#include "support/ResponseHold.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// The redirect scheme is the client ID's dot-separated labels in reverse order:
// 123-abc.apps.googleusercontent.com becomes com.googleusercontent.apps.123-abc.
const QString clientID = QStringLiteral("123-abc.apps.googleusercontent.com");
const QString scheme = QStringLiteral("com.googleusercontent.apps.123-abc");

class GoogleCalendarAuthTest : public ::testing::Test {
protected:
    // The harness starts first, because the router's collaborators use its defaults and its auth
    // service.
    GoogleCalendarAuthTest()
    {
        h.start();
        URLCommandRouter::Targets targets;
        // The router hands Google redirects to the static handleRedirect, so a link reaches
        // whichever sign-in is running.
        targets.googleRedirect = [](const QString& link) { return GoogleCalendarAuth::handleRedirect(link); };
        // The activation callback counts activations, which routed() reads to tell whether the
        // router took a link.
        router = std::make_unique<URLCommandRouter>(
            URLCommandRouter::Collaborators{"pelmorvoice", *h.defaults, flags,
                                            [this]() -> AuthService& { return h.service(); },
                                            [] { return std::nullopt; }, [this] { ++activations; }, QString()},
            targets);
    }

    // Builds an auth on the harness scheduler, timing out on the scheduler's clock, storing in the
    // harness secret store and reaching the loopback endpoints. The fake browser records every URL
    // it is given and reports browserOpens. timeout is in seconds.
    std::unique_ptr<GoogleCalendarAuth> make(const QString& id = clientID, double timeout = 600)
    {
        return std::make_unique<GoogleCalendarAuth>(GoogleCalendarAuth::Collaborators{
            .scheduler = h.scheduler,
            .timeoutClock = h.scheduler.clock(),
            .store = h.secrets,
            .http = transport.requestFunction(),
            .endpoints = GoogleEndpoints::under(google.baseURL()),
            .clientID = id,
            .openBrowser = [this](const QUrl& url) {
                opened.append(url);
                return browserOpens;
            },
            .timeoutSeconds = timeout,
        });
    }

    // The link the browser ends on for the page it was given last.
    QString redirect(const QString& query) const { return scheme + QStringLiteral(":/oauth2callback?") + query; }
    QString state() const
    {
        // Reads the state parameter from the authorization URL opened last. Callers must have
        // opened one first.
        return QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }
    QString answer(const QString& code = QStringLiteral("4/code-xyz")) const
    {
        // A successful redirect carrying the current state, the given code and scope=email.
        return redirect(QStringLiteral("state=") + state() + QStringLiteral("&code=") + code
                        + QStringLiteral("&scope=email"));
    }

    template<typename T>
    TaskHandle<T> start(std::function<QCoro::Task<T>()> body)
    {
        // The body ignores the cancellation token, so only the auth's own cancellation (signOut)
        // ends it early.
        TaskHandle<T> task = TaskHandle<T>::spawn(h.scheduler, [body](CancellationToken) { return body(); });
        // The predicate never holds, so this spins for the full 20 and simply lets the task run
        // until it blocks, for example on a redirect.
        h.spinUntil([] { return false; }, 20);
        return task;
    }
    template<typename T>
    TaskHandle<T> finish(std::function<QCoro::Task<T>()> body)
    {
        TaskHandle<T> task = start<T>(std::move(body));
        // Also requires the task to finish within 10000.
        EXPECT_TRUE(h.finishes(task, 10000));
        return task;
    }
    // A connect waiting for its redirect.
    TaskHandle<GoogleCalendarAccount> connecting(GoogleCalendarAuth& auth, std::optional<QString> hint = std::nullopt)
    {
        // Checks that connect opened exactly one browser page and is still waiting.
        const qsizetype before = opened.size();
        // auth is captured by reference, so it must outlive the returned task.
        TaskHandle<GoogleCalendarAccount> task = start<GoogleCalendarAccount>([&auth, hint] { return auth.connect(hint); });
        EXPECT_EQ(opened.size(), before + 1);
        EXPECT_FALSE(task.isFinished());
        return task;
    }
    bool routed(const QString& link)
    {
        const int before = activations;
        router->openLinks({link});
        return activations > before;
    }
    // The stored secret text, or an empty string when nothing is stored.
    QString stored() const { return h.secrets.secrets.value(GoogleCalendarAuth::keychainItemName()); }

    // Declared first because google and transport are built from its server and scheduler.
    AuthServiceHarness h;
    GoogleRoutes google{h.server};
    GoogleHTTPTransport transport{h.scheduler};
    ShellSessionFlags flags;
    std::unique_ptr<URLCommandRouter> router;
    QList<QUrl> opened;
    // The result the fake browser returns. Setting it false makes opening fail.
    bool browserOpens = true;
    int activations = 0;
};

} // namespace

TEST_F(GoogleCalendarAuthTest, ABrowserSignInCompletesThroughTheRouterAndIsStored)
{
    // Collects log lines, which the end of the test scans for secrets.
    auto sink = TestLogSink::install();
    auto auth = make();
    const TaskHandle<GoogleCalendarAccount> task = connecting(*auth, QStringLiteral("ada@example.com"));

    const QUrl page = opened.last();
    // Without its query, the opened page is the authorization endpoint under the loopback base
    // URL.
    EXPECT_EQ(page.toString(QUrl::RemoveQuery), google.baseURL().toString() + "/o/oauth2/v2/auth");
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(page).queryItems())
        names.append(name);
    // Parameter names must come in this exact order. login_hint appears only because a non-empty
    // hint was given.
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge",
                                  "code_challenge_method", "include_granted_scopes", "access_type", "login_hint"}));
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("client_id", QUrl::FullyDecoded), clientID);
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), scheme + ":/oauth2callback");
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded),
              "openid email profile https://www.googleapis.com/auth/calendar.readonly");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(query.queryItemValue("include_granted_scopes"), "false");
    EXPECT_EQ(query.queryItemValue("access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("login_hint", QUrl::FullyDecoded), "ada@example.com");
    EXPECT_EQ(state().size(), 43);

    const QString link = answer();
    EXPECT_TRUE(routed(link));
    ASSERT_TRUE(h.finishes(task, 10000));
    ASSERT_EQ(failureOf(task), "none");
    // The account holds the user ID "u-123" and the e-mail, taken from the token exchange.
    EXPECT_EQ(task.finishedValue(), (GoogleCalendarAccount{"u-123", "ada@example.com"}));

    // The code went once to the token endpoint with the verifier behind the challenge.
    ASSERT_EQ(google.tokenRequests().size(), 1);
    // The token request body is a form-encoded query.
    const QUrlQuery form(QString::fromLatin1(google.tokenRequests().first().body));
    EXPECT_EQ(form.queryItemValue("grant_type"), "authorization_code");
    EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), "4/code-xyz");
    EXPECT_EQ(form.queryItemValue("client_id", QUrl::FullyDecoded), clientID);
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded), scheme + ":/oauth2callback");
    // The S256 challenge of the verifier sent with the code must equal the challenge that was in
    // the authorization URL.
    EXPECT_EQ(Pkce::challenge(form.queryItemValue("code_verifier")), query.queryItemValue("code_challenge"));
    EXPECT_FALSE(routed(link)) << "the same redirect again is refused";
    EXPECT_EQ(google.tokenRequests().size(), 1);

    // One secret holds the authorization.
    const QJsonObject secret = QJsonDocument::fromJson(stored().toUtf8()).object();
    EXPECT_EQ(secret.value("clientID").toString(), clientID);
    EXPECT_EQ(secret.value("refreshToken").toString(), "refresh-1");
    EXPECT_EQ(secret.value("email").toString(), "ada@example.com");

    // Tokens: the stored one while it is fresh, a new one when forced, written back once.
    const auto cached = finish<QString>([&] { return auth->accessToken(false); });
    EXPECT_EQ(cached.finishedValue(), "access-1");
    EXPECT_EQ(google.tokenRequests().size(), 1);
    const int writes = int(h.secrets.calls.filter("write").size());
    const auto forced = finish<QString>([&] { return auth->accessToken(true); });
    EXPECT_EQ(forced.finishedValue(), "access-2");
    // A forced refresh gives "access-2" and writes the secret exactly once.
    EXPECT_EQ(h.secrets.calls.filter("write").size(), writes + 1);
    finish<QString>([&] { return auth->accessToken(false); });
    EXPECT_EQ(h.secrets.calls.filter("write").size(), writes + 1) << "unchanged: not written again";

    for (const QString& line : sink->lines()) {
        // No log line may contain the code, the state, any access token, the refresh token or the
        // redirect path.
        EXPECT_FALSE(line.contains("code-xyz") || line.contains(state()) || line.contains("access-")
                     || line.contains("refresh-1") || line.contains("oauth2callback"))
            << line.toStdString();
    }
}

TEST_F(GoogleCalendarAuthTest, AnEmptyHintSendsNoLoginHint)
{
    auto auth = make();
    // An empty QString counts like no hint, so no login_hint is sent.
    const auto task = connecting(*auth, QString());
    EXPECT_FALSE(QUrlQuery(opened.last()).hasQueryItem("login_hint"));
    // Signing out cancels the connect that is waiting, and it fails with a CancellationError.
    auth->signOut();
    ASSERT_TRUE(h.finishes(task));
    EXPECT_TRUE(failureOf(task).contains("CancellationError"));
}

TEST_F(GoogleCalendarAuthTest, UnusableClientIdsOpenNothing)
{
    // An empty ID, an unexpanded placeholder, an ID without the suffix and one with a space are
    // all rejected as "notConfigured" before any browser opens.
    for (const QString& id : {QString(), QStringLiteral("$(GID_CLIENT_ID).apps.googleusercontent.com"),
                              QStringLiteral("123-abc"), QStringLiteral("bad id.apps.googleusercontent.com")}) {
        SCOPED_TRACE(id.toStdString());
        auto auth = make(id);
        const auto task = finish<GoogleCalendarAccount>([&] { return auth->connect(std::nullopt); });
        EXPECT_EQ(failureOf(task), "notConfigured");
        EXPECT_TRUE(opened.isEmpty());
    }
    // Without the suffix there is no account, and nothing is read.
    auto auth = make(QStringLiteral("123-abc"));
    // Cleared so that an empty call list shows the store was never read.
    h.secrets.calls.clear();
    const auto account = finish<std::optional<GoogleCalendarAccount>>([&] { return auth->currentAccount(); });
    EXPECT_FALSE(account.finishedValue());
    EXPECT_TRUE(h.secrets.calls.isEmpty());
}

TEST_F(GoogleCalendarAuthTest, OneSignInAtATime)
{
    auto auth = make();
    const auto first = connecting(*auth);
    // A second connect while one is waiting fails at once as "unavailable", opens no page and
    // leaves the first one running.
    const auto second = finish<GoogleCalendarAccount>([&] { return auth->connect(std::nullopt); });
    EXPECT_EQ(failureOf(second), "unavailable");
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(first.isFinished());
    EXPECT_TRUE(routed(answer()));
    ASSERT_TRUE(h.finishes(first, 10000));
    EXPECT_EQ(failureOf(first), "none");
}

TEST_F(GoogleCalendarAuthTest, OnlyTheSignInsOwnRedirectIsTaken)
{
    // With no sign-in running, even a well-formed redirect is refused.
    EXPECT_FALSE(routed(scheme + ":/oauth2callback?state=x&code=y")) << "no sign-in running";
    auto auth = make();
    const auto task = connecting(*auth);
    const QString good = QStringLiteral("state=") + state() + QStringLiteral("&code=c");
    // Refused: a wrong or missing state, an authority in the link, another path, the scheme in
    // other letter cases (so the match is case-sensitive), and https.
    const QStringList refused{
        redirect(QStringLiteral("state=wrong&code=c")),
        redirect(QStringLiteral("code=c")),
        scheme + QStringLiteral("://evil.example/oauth2callback?") + good,
        scheme + QStringLiteral(":/other?") + good,
        QStringLiteral("Com.GoogleUserContent.Apps.123-ABC:/oauth2callback?") + good,
        QStringLiteral("COM.GOOGLEUSERCONTENT.APPS.123-abc:/oauth2callback?") + good,
        QStringLiteral("https://evil.example/oauth2callback?") + good,
    };
    for (const QString& link : refused) {
        SCOPED_TRACE(link.toStdString());
        EXPECT_FALSE(routed(link));
        EXPECT_FALSE(GoogleCalendarAuth::handleRedirect(link));
        // A refused link leaves the sign-in running, so the real redirect can still complete it.
        EXPECT_TRUE(auth->signingIn());
    }
    EXPECT_TRUE(google.tokenRequests().isEmpty());
    EXPECT_TRUE(routed(redirect(good)));
    ASSERT_TRUE(h.finishes(task, 10000));
    EXPECT_EQ(failureOf(task), "none");
}

TEST_F(GoogleCalendarAuthTest, AnErrorRedirectEndsTheSignIn)
{
    // An earlier secret is planted to show that a failed sign-in does not overwrite or remove it.
    h.secrets.secrets.insert(GoogleCalendarAuth::keychainItemName(), QStringLiteral("earlier"));
    auto auth = make();
    const auto task = connecting(*auth);
    EXPECT_TRUE(routed(redirect(QStringLiteral("error=access_denied&state=") + state())));
    ASSERT_TRUE(h.finishes(task));
    try {
        task.finishedValue();
        ADD_FAILURE() << "the sign-in succeeded";
    } catch (const GoogleOAuthError& error) {
        // The error parameter of the redirect becomes the GoogleOAuthError's code.
        EXPECT_EQ(error.code(), "access_denied");
    }
    EXPECT_TRUE(google.tokenRequests().isEmpty());
    EXPECT_EQ(stored(), "earlier") << "a failed sign-in leaves the earlier authorization";
    EXPECT_FALSE(auth->signingIn());
}

TEST_F(GoogleCalendarAuthTest, TheSignInTimesOutOnTheBootClock)
{
    auto auth = make(clientID, 600);
    const auto task = connecting(*auth);
    // After 599 of the 600 seconds the attempt is still waiting. The extra 1.5, reaching 600.5,
    // makes it time out.
    h.scheduler.advance(599);
    h.scheduler.runPending();
    EXPECT_FALSE(task.isFinished());
    h.scheduler.advance(1.5);
    ASSERT_TRUE(h.finishes(task));
    EXPECT_EQ(failureOf(task), "signInTimedOut");
    // The redirect after the time-out is refused and no code is exchanged.
    EXPECT_FALSE(routed(answer())) << "a redirect after the time-out is refused";
    EXPECT_TRUE(google.tokenRequests().isEmpty());

    // A browser that does not open ends the attempt at once.
    browserOpens = false;
    // A failed browser open ends the attempt as "unavailable" and clears the running state.
    const auto unopened = finish<GoogleCalendarAccount>([&] { return auth->connect(std::nullopt); });
    EXPECT_EQ(failureOf(unopened), "unavailable");
    EXPECT_FALSE(auth->signingIn());
}

TEST(GoogleCalendarSignIn, GrantedScopes)
{
    const QString calendar = QStringLiteral("https://www.googleapis.com/auth/calendar.readonly");
    struct Case {
        std::optional<QString> granted;
        bool accepted;
    };
    // No scopes, or scopes without calendar.readonly, are refused. Identity scopes in short or
    // userinfo URL form are accepted, even with a double space. An extra drive scope is refused,
    // and so is the full calendar scope without readonly.
    const Case cases[] = {
        {std::nullopt, false},
        {QStringLiteral("openid email profile"), false},
        {calendar, true},
        {QStringLiteral("openid email profile ") + calendar, true},
        {QStringLiteral("openid https://www.googleapis.com/auth/userinfo.email  https://www.googleapis.com/auth/userinfo.profile ") + calendar, true},
        {QStringLiteral("openid ") + calendar + QStringLiteral(" https://www.googleapis.com/auth/drive"), false},
        {QStringLiteral("https://www.googleapis.com/auth/calendar"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granted.value_or("none").toStdString());
        EXPECT_EQ(GoogleCalendarAuth::acceptsGrantedScopes(c.granted), c.accepted);
    }
}

TEST(GoogleCalendarSignIn, TheBrowserOpensOnlyTheAuthorizationHost)
{
    QList<QUrl> opened;
    // The agent is given a browser function and the authorization URL that it compares candidate
    // URLs against.
    const GoogleCalendarBrowserAgent agent([&](const QUrl& url) { opened.append(url); return true; },
                                           QUrl("https://accounts.google.com/o/oauth2/v2/auth"));
    // Only https to the same host on the default port is opened. A plain-http, look-alike,
    // other-port or file URL is refused without calling the browser, so exactly one URL is
    // recorded.
    EXPECT_TRUE(agent.present(QUrl("https://accounts.google.com/o/oauth2/v2/auth?client_id=x")));
    EXPECT_FALSE(agent.present(QUrl("http://accounts.google.com/o/oauth2/v2/auth")));
    EXPECT_FALSE(agent.present(QUrl("https://accounts.google.com.evil.example/o/oauth2/v2/auth")));
    EXPECT_FALSE(agent.present(QUrl("https://accounts.google.com:8443/o/oauth2/v2/auth")));
    EXPECT_FALSE(agent.present(QUrl("file:///etc/passwd")));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(GoogleCalendarAuthTest, SignOutDuringARefreshCancelsIt)
{
    auto auth = make();
    const auto task = connecting(*auth);
    routed(answer());
    ASSERT_TRUE(h.finishes(task, 10000));

    // The hold keeps the token reply from being sent until release(), so signOut can land
    // mid-refresh.
    const auto hold = std::make_shared<ResponseHold>();
    google.tokenAnswer = [hold](const RecordedRequest&) {
        return ScriptedResponse::json(200, GoogleRoutes::tokenReply("access-9", "", GoogleRoutes::grantedScopes(), ""))
            .heldBy(hold);
    };
    const auto refresh = start<QString>([&] { return auth->accessToken(true); });
    // Two token requests: the first is the code exchange and the second is this refresh.
    ASSERT_TRUE(h.waitForRequests(GoogleRoutes::tokenPath(), 2));
    auth->signOut();
    hold->release();
    ASSERT_TRUE(h.finishes(refresh));
    EXPECT_TRUE(failureOf(refresh).contains("CancellationError")) << failureOf(refresh).toStdString();
    // The secret is removed asynchronously, so the test spins until it is gone.
    ASSERT_TRUE(h.spinUntil([&] { return stored().isEmpty(); }));
    EXPECT_FALSE(h.secrets.secrets.contains(GoogleCalendarAuth::keychainItemName()));
    const auto after = finish<QString>([&] { return auth->accessToken(false); });
    // After sign-out there is no authorization, so asking for a token gives "consentRequired".
    EXPECT_EQ(failureOf(after), "consentRequired");

    // Signing out with nothing stored and nothing running is silent.
    auto idle = make();
    idle->signOut();
    // Runs whatever signOut scheduled. This part passes as long as nothing throws or fails.
    h.scheduler.runPending();
}

TEST_F(GoogleCalendarAuthTest, TheStoredAuthorizationIsProvedAtLoad)
{
    // Nothing stored: no account and no request.
    auto empty = make();
    const auto none = finish<std::optional<GoogleCalendarAccount>>([&] { return empty->currentAccount(); });
    EXPECT_EQ(failureOf(none), "none");
    EXPECT_FALSE(none.finishedValue());
    // With nothing stored, the server receives no request of any kind.
    EXPECT_TRUE(h.server.requests().isEmpty());

    GoogleAuthorization authorization;
    authorization.clientID = clientID;
    authorization.refreshToken = QStringLiteral("refresh-1");
    authorization.grantedScopes = GoogleRoutes::grantedScopes();
    authorization.userID = QStringLiteral("u-123");
    authorization.email = QStringLiteral("ada@example.com");
    // A complete stored authorization for the same client ID.
    h.secrets.secrets.insert(GoogleCalendarAuth::keychainItemName(), authorization.toSecret());
    auto auth = make();
    const auto account = finish<std::optional<GoogleCalendarAccount>>([&] { return auth->currentAccount(); });
    ASSERT_EQ(failureOf(account), "none");
    EXPECT_EQ(account.finishedValue(), (GoogleCalendarAccount{"u-123", "ada@example.com"}));
    // Loading proves the authorization with exactly one refresh_token grant.
    EXPECT_EQ(google.tokenRequests().size(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(google.tokenRequests().first().body)).queryItemValue("grant_type"),
              "refresh_token");

    // An authorization another client id produced is not used.
    authorization.clientID = QStringLiteral("999-other.apps.googleusercontent.com");
    h.secrets.secrets.insert(GoogleCalendarAuth::keychainItemName(), authorization.toSecret());
    auto other = make();
    const auto refused = finish<std::optional<GoogleCalendarAccount>>([&] { return other->currentAccount(); });
    // A secret from another client ID is refused as "consentRequired" without a token request,
    // since the count stays at 1.
    EXPECT_EQ(failureOf(refused), "consentRequired");
    EXPECT_EQ(google.tokenRequests().size(), 1);

    // A store that refuses reports its own error.
    h.secrets.failReads = true;
    auto unreadable = make();
    const auto failed = finish<std::optional<GoogleCalendarAccount>>([&] { return unreadable->currentAccount(); });
    EXPECT_TRUE(failureOf(failed).startsWith("other: ")) << failureOf(failed).toStdString();
    // A failing read surfaces as the store's own SecretStoreError, shown as "other: " plus its
    // message.
    EXPECT_THROW(failed.finishedValue(), SecretStoreError);
}

TEST_F(GoogleCalendarAuthTest, ARefusedRefreshEndsTheAuthorization)
{
    auto auth = make();
    const auto task = connecting(*auth);
    routed(answer());
    ASSERT_TRUE(h.finishes(task, 10000));
    google.tokenAnswer = [](const RecordedRequest&) {
        // A 400 with invalid_grant refuses the refresh token.
        return ScriptedResponse::json(400, QJsonObject{{"error", "invalid_grant"}});
    };
    const auto refresh = finish<QString>([&] { return auth->accessToken(true); });
    EXPECT_THROW(refresh.finishedValue(), GoogleOAuthError);
    const auto again = finish<QString>([&] { return auth->accessToken(false); });
    // After the refusal the authorization is gone, so a later token request needs consent again.
    EXPECT_EQ(failureOf(again), "consentRequired");
}

TEST_F(GoogleCalendarAuthTest, ARefusingSecretServiceFailsTheSignInAndNothingIsWrittenElsewhere)
{
    // Every secret write fails, so storing after the code exchange fails the sign-in.
    h.secrets.failWrites = true;
    auto auth = make();
    const auto task = connecting(*auth);
    EXPECT_TRUE(routed(answer()));
    ASSERT_TRUE(h.finishes(task, 10000));
    EXPECT_THROW(task.finishedValue(), SecretStoreError);
    const auto token = finish<QString>([&] { return auth->accessToken(false); });
    // The tokens are not kept in memory after the write failed.
    EXPECT_EQ(failureOf(token), "consentRequired") << "not kept in memory either";

    // No plain copy in the test's home (settings, data and cache folders alike).
    QDirIterator files(TestEnvironment::homeFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // Only files under 1,000,000 bytes that open are searched for the refresh token.
        if (file.size() < 1'000'000 && file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("refresh-1")) << file.fileName().toStdString();
        }
    }
}
