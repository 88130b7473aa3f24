// The account session: restoring it, the shared token refresh, token replies, sign-out
// and the secret store, against the loopback backend.
#include "AuthServiceHarness.h"

#include "Pelmor_Voice/UserProfile.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"
#include "Platform/fake/TestLogSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Refreshes and the sign-in code exchange both POST here, under the harness's "/v1" base.
const QString kTokenPath = QStringLiteral("/v1/api/auth/token");
// Sign-out posts the refresh token here.
const QString kLogoutPath = QStringLiteral("/v1/api/auth/logout");

class AuthSessionTest : public ::testing::Test {
protected:
    TaskHandle<QString> requestToken(CancellationToken caller = CancellationToken())
    {
        // The caller's token, not the spawned task's, goes to validAccessToken, so a test can
        // cancel a single waiter through it.
        return h.run<QString>([this, caller](CancellationToken) { return h.service().validAccessToken(caller); });
    }

    // Asks for a token and waits for the answer.
    TaskHandle<QString> tokenNow()
    {
        // When no answer arrives within five seconds, the test fails but the task is still
        // returned.
        auto task = requestToken();
        EXPECT_TRUE(h.finishes(task));
        return task;
    }

    QList<RecordedRequest> tokenRequests() const { return h.server.requests(kTokenPath); }

    // A stored session for "u1" with refresh token "r1", and a backend that renews it.
    AuthService& startSignedIn(const QJsonObject& refreshReply = AuthServiceHarness::tokenReply(
                                   "a1", "r2", AuthServiceHarness::userJson("u1"),
                                   QJsonObject{{"version", "V1"}, {"required", false}}))
    {
        h.storeSession("u1", "r1", QStringLiteral("u1|V1"));
        h.server.respond("POST", kTokenPath, ScriptedResponse::json(200, refreshReply));
        // start waits for the restore, so the returned service already holds the stored session.
        return h.start();
    }

    AuthServiceHarness h;
};

// ---- restoring

struct RestoreCase {
    // One restore scenario: what each store holds (none means the key is absent) and the state the
    // service should report afterwards.
    const char* name;
    std::optional<QByteArray> profile;
    std::optional<QString> refreshToken;
    std::optional<QString> acceptedConsent;
    bool signedIn;
    bool consentRequired;
    std::optional<QString> version;
};

TEST_F(AuthSessionTest, RestoresTheStoredSessionOnlyWhenProfileAndRefreshTokenAreThere)
{
    // Only id and email are required; the name is checked after restoring.
    const QByteArray u1 = R"({"id":"u1","email":"ada@example.com","name":"Ada"})";
    // A session needs both a strictly decodable profile and a refresh token. The consent record
    // counts only when the text before its first bar equals the user id exactly and a non-empty
    // version follows. So "u1|2026|b" yields version "2026|b", while "u12|…" and "u1|" leave
    // consent required.
    const QList<RestoreCase> cases = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, false, true, std::nullopt},
        {"profile without refresh token", u1, std::nullopt, QStringLiteral("u1|V1"), false, true, std::nullopt},
        {"refresh token without profile", std::nullopt, QStringLiteral("r1"), std::nullopt, false, true, std::nullopt},
        {"undecodable profile", QByteArray("{not json"), QStringLiteral("r1"), std::nullopt, false, true, std::nullopt},
        {"profile without email", QByteArray(R"({"id":"u1"})"), QStringLiteral("r1"), std::nullopt, false, true,
         std::nullopt},
        {"profile with a mistyped optional", QByteArray(R"({"id":"u1","email":"e","guest":"yes"})"),
         QStringLiteral("r1"), std::nullopt, false, true, std::nullopt},
        {"no consent record", u1, QStringLiteral("r1"), std::nullopt, true, true, std::nullopt},
        {"own consent record", u1, QStringLiteral("r1"), QStringLiteral("u1|2026-01"), true, false,
         QStringLiteral("2026-01")},
        {"another user's record", u1, QStringLiteral("r1"), QStringLiteral("u2|2026-01"), true, true, std::nullopt},
        {"a longer id that starts with the user's", u1, QStringLiteral("r1"), QStringLiteral("u12|2026-01"), true, true,
         std::nullopt},
        {"own id and the bar alone", u1, QStringLiteral("r1"), QStringLiteral("u1|"), true, true, std::nullopt},
        {"a bar inside the version", u1, QStringLiteral("r1"), QStringLiteral("u1|2026|b"), true, false,
         QStringLiteral("2026|b")},
    };
    for (const RestoreCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh harness per row, so no store or server state leaks between rows.
        AuthServiceHarness harness;
        if (row.profile)
            harness.defaults->setData("profile", *row.profile);
        if (row.refreshToken)
            harness.secrets.secrets.insert("refresh_token", *row.refreshToken);
        if (row.acceptedConsent)
            harness.defaults->setString("acceptedConsent", *row.acceptedConsent);

        AuthService& service = harness.start();
        EXPECT_EQ(service.isSignedIn(), row.signedIn);
        if (row.signedIn) {
            EXPECT_EQ(service.user()->id, "u1");
            EXPECT_EQ(service.user()->name, QStringLiteral("Ada"));
        }
        EXPECT_EQ(service.consentRequired(), row.consentRequired);
        // Even an accepted record leaves consentChecked false until the backend answers.
        EXPECT_FALSE(service.consentChecked()) << "a restored state is not checked";
        EXPECT_EQ(service.consentVersion(), row.version);
        // Authorized means signed in with no consent required.
        EXPECT_EQ(service.isAuthorized(), row.signedIn && !row.consentRequired);
        // Restoring never removes anything it found.
        EXPECT_EQ(harness.defaults->contains("profile"), row.profile.has_value());
        EXPECT_EQ(harness.secrets.secrets.contains("refresh_token"), row.refreshToken.has_value());
        EXPECT_EQ(harness.defaults->contains("acceptedConsent"), row.acceptedConsent.has_value());
    }
}

TEST_F(AuthSessionTest, ARefreshTokenWithoutProfileStillRefreshesAndTheReplySignsTheUserIn)
{
    // With a refresh token and no profile, the service restores signed out, yet validAccessToken
    // still refreshes. A reply that carries a user then signs in, stores the profile and stores
    // the rotated token.
    h.secrets.secrets.insert("refresh_token", "r1");
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r2", AuthServiceHarness::userJson("u7"))));
    AuthService& service = h.start();
    ASSERT_FALSE(service.isSignedIn());

    QSignalSpy userChanges(&service, &AuthService::userChanged);
    auto task = tokenNow();
    EXPECT_EQ(task.finishedValue(), "a1");
    ASSERT_TRUE(service.isSignedIn());
    EXPECT_EQ(service.user()->id, "u7");
    // Exactly one userChanged, for the sign-in the reply caused.
    EXPECT_EQ(userChanges.count(), 1);
    EXPECT_EQ(UserProfile::fromJsonData(h.defaults->dataValue("profile"))->id, "u7");
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r2");
}

// ---- the shared refresh

TEST_F(AuthSessionTest, ConcurrentCallersShareOneRefresh)
{
    // Five callers wait while the reply is held. They must share a single token request and all
    // receive its token.
    h.storeSession("u1", "r1");
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r2")).heldBy(hold));
    h.start();

    QList<TaskHandle<QString>> callers;
    for (int i = 0; i < 5; ++i)
        callers.append(requestToken());
    ASSERT_TRUE(h.waitForRequests(kTokenPath, 1));
    // The first request has arrived. The extra 100 ms spin, with a predicate that is never true,
    // gives a duplicate request time to show up before the count.
    h.spinUntil([] { return false; }, 100);
    EXPECT_EQ(tokenRequests().size(), 1);

    hold->release();
    ASSERT_TRUE(h.spinUntil([&] {
        return std::all_of(callers.begin(), callers.end(), [](const auto& c) { return c.isFinished(); });
    }));
    for (const auto& caller : callers)
        EXPECT_EQ(caller.finishedValue(), "a1");

    // The request itself: the stored token, the client version, no bearer.
    const RecordedRequest request = tokenRequests().first();
    // The body carries exactly the grant type and the stored refresh token.
    EXPECT_EQ(request.json().object(),
              (QJsonObject{{"grant_type", "refresh_token"}, {"refresh_token", "r1"}}));
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.header("x-pelmor-roduv-version").isEmpty());
    EXPECT_FALSE(request.hasHeader("authorization"));

    // Cached from now on.
    EXPECT_EQ(tokenNow().finishedValue(), "a1");
    EXPECT_EQ(tokenRequests().size(), 1);
}

TEST_F(AuthSessionTest, ACancelledWaiterGetsTheCancellationErrorWhileTheOthersGetTheToken)
{
    h.storeSession("u1", "r1");
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r2")).heldBy(hold));
    h.start();

    // Cancelling one waiter fails only that waiter with CancellationError. The shared refresh
    // continues, and the other waiters get a1 from the single request.
    CancellationToken impatient;
    auto first = requestToken();
    auto cancelled = requestToken(impatient);
    auto last = requestToken();
    ASSERT_TRUE(h.waitForRequests(kTokenPath, 1));

    impatient.cancel();
    ASSERT_TRUE(h.finishes(cancelled));
    EXPECT_THROW(cancelled.finishedValue(), CancellationError);
    // Only the cancelled waiter has finished; the shared refresh is still held.
    EXPECT_FALSE(first.isFinished()) << "the shared refresh runs on";

    hold->release();
    ASSERT_TRUE(h.spinUntil([&] { return first.isFinished() && last.isFinished(); }));
    EXPECT_EQ(first.finishedValue(), "a1");
    EXPECT_EQ(last.finishedValue(), "a1");
    EXPECT_EQ(tokenRequests().size(), 1);
}

TEST_F(AuthSessionTest, SigningOutDuringARefreshFailsItsWaitersAndDropsTheLateReply)
{
    // Signing out during a held refresh fails its waiters with signedOut at once and runs the
    // action. The held reply, released afterwards, must store nothing.
    h.storeSession("u1", "r1", QStringLiteral("u1|V1"));
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r2", AuthServiceHarness::userJson("u1"),
                                                                                QJsonObject{{"version", "V1"}, {"required", false}}))
                         .heldBy(hold));
    h.server.respond("POST", kLogoutPath, ScriptedResponse::json(200, QJsonObject{}));
    AuthService& service = h.start();

    auto first = requestToken();
    auto second = requestToken();
    ASSERT_TRUE(h.waitForRequests(kTokenPath, 1));

    bool actionRan = false;
    auto signOut = h.run<void>([&](CancellationToken) { return service.signOut([&] { actionRan = true; }); });
    // The waiters finish while the refresh reply is still held.
    ASSERT_TRUE(h.spinUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(AuthServiceHarness::authError(first), AuthError::signedOut());
    EXPECT_EQ(AuthServiceHarness::authError(second), AuthError::signedOut());
    EXPECT_TRUE(actionRan);

    hold->release();
    ASSERT_TRUE(h.finishes(signOut));
    // The 100 ms spin lets the released reply be processed before the checks show it changed
    // nothing.
    h.spinUntil([] { return false; }, 100);
    EXPECT_FALSE(service.isSignedIn());
    EXPECT_FALSE(h.secrets.secrets.contains("refresh_token")) << "the late reply's token must not be stored";
    EXPECT_FALSE(h.defaults->contains("profile"));
    EXPECT_FALSE(h.defaults->contains("acceptedConsent"));
    ASSERT_EQ(h.server.requests(kLogoutPath).size(), 1);
    // Logout sends r1, the refresh token stored before the sign-out.
    EXPECT_EQ(h.server.lastRequest(kLogoutPath)->json().object(), (QJsonObject{{"refresh_token", "r1"}}));
}

TEST_F(AuthSessionTest, ANewSignInDuringARefreshFailsItsWaitersAndItsTokenServesNextCalls)
{
    // A new sign-in during a held refresh fails that refresh's waiters with signedOut. The
    // sign-in's reply then wins, and the stale reply released afterwards is dropped.
    h.storeSession("u1", "r1");
    auto hold = std::make_shared<ResponseHold>();
    // The first response is the held refresh reply; the second is the new sign-in's code exchange,
    // which brings user u2.
    h.server.respondInOrder("POST", kTokenPath,
                            {ScriptedResponse::json(200, AuthServiceHarness::tokenReply("stale", "r-stale")).heldBy(hold),
                             ScriptedResponse::json(200, AuthServiceHarness::tokenReply("fresh", "r-fresh",
                                                                                        AuthServiceHarness::userJson("u2")))});
    AuthService& service = h.start();

    auto waiting = requestToken();
    ASSERT_TRUE(h.waitForRequests(kTokenPath, 1));

    auto signIn = h.run<void>([&](CancellationToken) { return service.signIn(); });
    ASSERT_TRUE(h.finishes(waiting));
    EXPECT_EQ(AuthServiceHarness::authError(waiting), AuthError::signedOut());

    // The callback echoes the state parameter from the sign-in window's start URL, as a redirect
    // would, together with code c1.
    const QString state = QUrlQuery(h.webSessions.last()->startURL).queryItemValue("state");
    ASSERT_TRUE(service.handleSignInCallback("pelmorvoice://auth?state=" + state + "&code=c1"));
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_NO_THROW(signIn.finishedValue());
    // Released only after the sign-in has finished, so the stale reply arrives last.
    hold->release();
    h.spinUntil([] { return false; }, 100);

    // The next call answers with the sign-in's token, and the stored refresh token is r-fresh, not
    // r-stale.
    EXPECT_EQ(tokenNow().finishedValue(), "fresh");
    EXPECT_EQ(service.user()->id, "u2");
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r-fresh");
}

// ---- refresh failures

struct RefreshFailureCase {
    const char* name;
    ScriptedResponse response;
    std::optional<AuthError> error; // none: a transport error
    // Whether the failure must remove the profile, the refresh token and the consent record.
    bool clearsSession;
};

TEST_F(AuthSessionTest, RefusedRefreshTokensEndTheSessionAndOtherFailuresKeepIt)
{
    // A backend error body of the form {"error": {"code": code}}.
    const auto errorBody = [](const char* code) { return QJsonObject{{"error", QJsonObject{{"code", code}}}}; };
    // Only the invalid_grant and unauthorized codes end the session. Any other coded error maps to
    // its code. A plain-string error or a non-JSON body maps to "http". A 200 reply without a
    // refresh token maps to "token_response". A dropped connection surfaces as NetworkError.
    const QList<RefreshFailureCase> cases = {
        {"invalid_grant", ScriptedResponse::json(400, errorBody("invalid_grant")), AuthError::signedOut(), true},
        {"unauthorized", ScriptedResponse::json(401, errorBody("unauthorized")), AuthError::signedOut(), true},
        {"another code", ScriptedResponse::json(429, errorBody("rate_limited")),
         AuthError::server(QStringLiteral("rate_limited")), false},
        {"an error that is a string", ScriptedResponse::json(400, QJsonObject{{"error", "invalid_grant"}}),
         AuthError::server(QStringLiteral("http")), false},
        {"a body that is not JSON", ScriptedResponse::text(503, "<html>down</html>"),
         AuthError::server(QStringLiteral("http")), false},
        {"a reply without a refresh token", ScriptedResponse::json(200, QJsonObject{{"access_token", "a9"}}),
         AuthError::server(QStringLiteral("token_response")), false},
        {"a dropped connection", ScriptedResponse::dropConnection(), std::nullopt, false},
    };
    for (const RefreshFailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        AuthServiceHarness harness;
        harness.storeSession("u1", "r1", QStringLiteral("u1|V1"));
        harness.server.respond("POST", kTokenPath, row.response);
        AuthService& service = harness.start();

        auto task = harness.run<QString>([&](CancellationToken) { return service.validAccessToken(); });
        ASSERT_TRUE(harness.finishes(task));
        if (row.error) {
            EXPECT_EQ(AuthServiceHarness::authError(task), row.error);
        } else {
            EXPECT_THROW(task.finishedValue(), NetworkError);
        }
        // Lets posted clearing work run before the stores are checked.
        harness.spinUntil([] { return false; }, 50);

        EXPECT_EQ(service.isSignedIn(), !row.clearsSession);
        EXPECT_EQ(harness.secrets.secrets.contains("refresh_token"), !row.clearsSession);
        EXPECT_EQ(harness.defaults->contains("profile"), !row.clearsSession);
        EXPECT_EQ(harness.defaults->contains("acceptedConsent"), !row.clearsSession);
        if (row.clearsSession) {
            // A cleared session also resets consent to required, unchecked and without a version.
            EXPECT_TRUE(service.consentRequired());
            EXPECT_FALSE(service.consentChecked());
            EXPECT_EQ(service.consentVersion(), std::nullopt);
        } else {
            EXPECT_EQ(harness.secrets.secrets.value("refresh_token"), "r1") << "the stored token stays";
            EXPECT_FALSE(service.consentRequired()) << "the restored consent stays";
            // No back-off: the next call tries again at once.
            auto again = harness.run<QString>([&](CancellationToken) { return service.validAccessToken(); });
            ASSERT_TRUE(harness.finishes(again));
            // At least two token requests: the failed one and the immediate retry.
            EXPECT_GE(harness.server.requests(kTokenPath).size(), 2);
        }
    }
}

TEST_F(AuthSessionTest, WithoutAStoredRefreshTokenNothingIsSent)
{
    // With nothing stored, validAccessToken fails with signedOut and the server receives no
    // request at all.
    AuthService& service = h.start();
    auto task = tokenNow();
    EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::signedOut());
    EXPECT_TRUE(h.server.requests().isEmpty());
    EXPECT_FALSE(service.isSignedIn());
}

TEST_F(AuthSessionTest, TokensGoOnlyToHttpsOrALoopbackHost)
{
    // Set before start, because the service takes its base URL when it is built. A plain-http,
    // non-loopback host must be refused before any token is sent.
    h.configuredBaseURL = QUrl("http://backend.example/v1");
    h.storeSession("u1", "r1");
    AuthService& service = h.start();

    auto task = tokenNow();
    try {
        task.finishedValue();
        ADD_FAILURE() << "a plain-http backend must be refused";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.reason(), NetworkError::InsecureConnectionRefused);
    }
    // The refusal is a NetworkError, not a refused grant, so the session and the stored token
    // stay.
    EXPECT_TRUE(service.isSignedIn()) << "a refused request keeps the session";
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r1");
}

// ---- token replies

TEST_F(AuthSessionTest, TheAccessTokenIsReusedUntilTheMarginBeforeItsExpiry)
{
    struct Case {
        const char* name;
        QJsonValue expiresIn; // undefined: the member is missing
        double lifetime;
    };
    // The expected lifetimes imply a 60-second margin: a 3600 s token is reused for 3540 s. A
    // missing or string expires_in gives the same 3540 s, as if 3600 had been sent. A 30 s token,
    // shorter than the margin, is reused for half its life, 15 s.
    const QList<Case> cases = {
        {"one hour", 3600, 3540},
        {"missing", QJsonValue(QJsonValue::Undefined), 3540},
        {"a string", "3600", 3540},
        // Shorter than the margin: half its life instead of counting as expired at once.
        {"thirty seconds", 30, 15},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        AuthServiceHarness harness;
        harness.storeSession("u1", "r1");
        QJsonObject reply = AuthServiceHarness::tokenReply("a1", "r2");
        // tokenReply always sets expires_in, so it is removed and re-inserted only when the row
        // defines one.
        reply.remove("expires_in");
        if (!row.expiresIn.isUndefined())
            reply.insert("expires_in", row.expiresIn);
        harness.server.respond("POST", kTokenPath, ScriptedResponse::json(200, reply));
        AuthService& service = harness.start();
        auto ask = [&] {
            auto task = harness.run<QString>([&](CancellationToken) { return service.validAccessToken(); });
            EXPECT_TRUE(harness.finishes(task));
            return task.finishedValue();
        };

        EXPECT_EQ(ask(), "a1");
        // Half a second before the lifetime ends (3539.5 s for a one-hour token), the cached token
        // still answers.
        harness.scheduler.advance(row.lifetime - 0.5);
        EXPECT_EQ(ask(), "a1");
        EXPECT_EQ(harness.server.requests(kTokenPath).size(), 1) << "still valid";
        // One more second (3540.5 s) passes the lifetime and triggers a refresh. The scripted
        // reply is a1 again, so only the request count tells the two apart.
        harness.scheduler.advance(1.0);
        EXPECT_EQ(ask(), "a1");
        EXPECT_EQ(harness.server.requests(kTokenPath).size(), 2) << "expired, refreshed";
    }
}

TEST_F(AuthSessionTest, InvalidatingDropsOnlyTheCachedToken)
{
    // invalidateAccessToken drops only the cached access token; the next call refreshes with the
    // rotated refresh token.
    h.storeSession("u1", "r1");
    h.server.respondInOrder("POST", kTokenPath,
                            {ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r2")),
                             ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a2", "r3"))});
    AuthService& service = h.start();
    EXPECT_EQ(tokenNow().finishedValue(), "a1");

    service.invalidateAccessToken("a1");
    EXPECT_EQ(tokenNow().finishedValue(), "a2");
    // The second refresh sends r2, the token the first refresh rotated to.
    EXPECT_EQ(tokenRequests().last().json().object().value("refresh_token"), "r2");

    // A token a refresh already replaced: the new one stays.
    auto invalidateOld = h.run<void>([&](CancellationToken) { return service.invalidate("a1"); });
    ASSERT_TRUE(h.finishes(invalidateOld));
    EXPECT_EQ(tokenNow().finishedValue(), "a2");
    EXPECT_EQ(tokenRequests().size(), 2);
}

TEST_F(AuthSessionTest, ATokenReplyStoresTheUserAsSentAndIgnoresAUserThatDoesNotDecode)
{
    // A token reply's user is stored exactly as sent. A user that fails the strict decode leaves
    // the stored user alone, while the rest of the reply still applies.
    AuthService& service = h.start();
    QJsonObject user = AuthServiceHarness::userJson("u1");
    user.insert("plan", "team"); // unknown to this program, kept in the stored profile
    h.signInWith(AuthServiceHarness::tokenReply("a1", "r1", user));
    ASSERT_TRUE(service.isSignedIn());
    EXPECT_EQ(QJsonDocument::fromJson(h.defaults->dataValue("profile")).object(), user);
    // A reply without a consent object marks consent as checked and required.
    EXPECT_TRUE(service.consentRequired()) << "a reply without consent leaves consent required";
    EXPECT_TRUE(service.consentChecked());

    // A user with only an id fails the strict decode, so the user and profile stay u1 while the
    // tokens are still taken.
    h.signInWith(AuthServiceHarness::tokenReply("a2", "r2", QJsonObject{{"id", "u9"}}));
    EXPECT_EQ(service.user()->id, "u1") << "a user without email changes nothing";
    EXPECT_EQ(QJsonDocument::fromJson(h.defaults->dataValue("profile")).object(), user);
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r2") << "the rest of the reply applies";

    // A non-string refresh token rejects the whole reply with AuthError; neither the stored token
    // nor the cached access token changes.
    EXPECT_THROW(service.applyTokenReply(QJsonObject{{"access_token", "a3"}, {"refresh_token", 7}}), AuthError);
    h.scheduler.runPending();
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r2");
    EXPECT_EQ(tokenNow().finishedValue(), "a2");
}

TEST_F(AuthSessionTest, UserProfilesDecodeStrictly)
{
    // The expected decodes: the id and email must be strings. Name, picture and guest are optional
    // but must have the right type when present. A null counts as absent, unknown members are
    // ignored and a non-object is rejected.
    struct Case {
        QByteArray json;
        std::optional<UserProfile> profile;
    };
    const QList<Case> cases = {
        {R"({"id":"u1","email":"e"})", UserProfile{"u1", "e", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"id":"u1","email":"e","name":"Ada","picture":"p","guest":true,"x":1})",
         UserProfile{"u1", "e", QStringLiteral("Ada"), QStringLiteral("p"), true}},
        {R"({"id":"u1","email":"e","name":null})", UserProfile{"u1", "e", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"id":"u1","email":null})", std::nullopt},
        {R"({"id":1,"email":"e"})", std::nullopt},
        {R"({"id":"u1","email":"e","name":5})", std::nullopt},
        {R"({"id":"u1","email":"e","guest":1})", std::nullopt},
        {R"(["u1"])", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.json.toStdString());
        const auto decoded = UserProfile::fromJsonData(row.json);
        EXPECT_EQ(decoded, row.profile);
        if (decoded) {
            EXPECT_EQ(UserProfile::fromJson(decoded->toJson()), decoded) << "encoding round-trips";
        }
    }
    // toJson leaves out absent optionals; QJsonObject lists its keys in sorted order.
    EXPECT_EQ(UserProfile({"u1", "e", std::nullopt, std::nullopt, std::nullopt}).toJson().keys(),
              (QStringList{"email", "id"}));
}

// ---- signing out

TEST_F(AuthSessionTest, SigningOutWithoutAStoredTokenSendsNothingAndStillClearsEverything)
{
    // Signing in by token reply and then emptying the secret map leaves a signed-in session with
    // no refresh token to send.
    AuthService& service = h.start();
    h.signInWith(AuthServiceHarness::tokenReply("a1", "r1", AuthServiceHarness::userJson("u1")));
    h.secrets.secrets.clear();

    bool actionRan = false;
    auto signOut = h.run<void>([&](CancellationToken) { return service.signOut([&] { actionRan = true; }); });
    ASSERT_TRUE(h.finishes(signOut));
    EXPECT_TRUE(actionRan);
    EXPECT_FALSE(service.isSignedIn());
    EXPECT_FALSE(h.defaults->contains("profile"));
    // No logout request is sent without a refresh token, yet the local session is cleared anyway.
    EXPECT_TRUE(h.server.requests().isEmpty());
}

TEST_F(AuthSessionTest, SigningOutClearsLocallyBeforeTheBackendAnswersAndIgnoresItsFailure)
{
    // Local clearing happens as soon as signOut starts: the action runs, the user is signed out
    // and authorizationChanged fires once while the logout request is still held. The later 500
    // reply does not fail the sign-out.
    AuthService& service = startSignedIn();
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kLogoutPath, ScriptedResponse::text(500, "down").heldBy(hold));

    QSignalSpy authorization(&service, &AuthService::authorizationChanged);
    bool actionRan = false;
    auto signOut = h.run<void>([&](CancellationToken) { return service.signOut([&] { actionRan = true; }); });
    // Checked right after spawning, without spinning the loop, so the clearing precedes any
    // backend answer.
    EXPECT_TRUE(actionRan);
    EXPECT_FALSE(service.isSignedIn());
    EXPECT_EQ(authorization.count(), 1);
    ASSERT_TRUE(h.waitForRequests(kLogoutPath, 1));
    EXPECT_FALSE(signOut.isFinished());

    hold->release();
    ASSERT_TRUE(h.finishes(signOut));
    EXPECT_NO_THROW(signOut.finishedValue());
    EXPECT_EQ(h.server.lastRequest(kLogoutPath)->json().object(), (QJsonObject{{"refresh_token", "r1"}}));
    EXPECT_FALSE(h.secrets.secrets.contains("refresh_token"));
    // The last secret-store call is the refresh token's removal.
    EXPECT_EQ(h.secrets.calls.last(), "remove refresh_token");
}

// ---- the secret store

TEST_F(AuthSessionTest, ARefusedSecretStoreWriteKeepsTheRotatedTokenForThisRun)
{
    // While writes are refused, the store keeps r1 and secretStorageFailed fires once. The rotated
    // r2 stays in memory for this run, and the next refresh uses it.
    AuthService& service = startSignedIn();
    h.secrets.failWrites = true;
    QSignalSpy failures(&service, &AuthService::secretStorageFailed);

    EXPECT_EQ(tokenNow().finishedValue(), "a1");
    ASSERT_TRUE(h.spinUntil([&] { return failures.count() == 1; }));
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r1") << "the store kept its old token";

    // The next refresh must use the token the backend rotated to, not the stale stored one.
    service.invalidateAccessToken("a1");
    EXPECT_EQ(tokenNow().finishedValue(), "a1");
    EXPECT_EQ(tokenRequests().last().json().object().value("refresh_token"), "r2");
    EXPECT_TRUE(service.isSignedIn());

    // Once the store works again the token is saved and no longer held in memory.
    h.secrets.failWrites = false;
    // With the store working again, this refresh writes r2 through; the 50 ms spin lets the write
    // finish.
    service.invalidateAccessToken("a1");
    EXPECT_EQ(tokenNow().finishedValue(), "a1");
    h.spinUntil([] { return false; }, 50);
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r2");
}

TEST_F(AuthSessionTest, SecretStoreCallsRunInTheOrderMade)
{
    // startSignedIn's restore makes the first read of the refresh token.
    AuthService& service = startSignedIn();
    EXPECT_EQ(tokenNow().finishedValue(), "a1");
    h.spinUntil([] { return false; }, 50);
    // Clearing the session must queue its removal after the reply's write.
    service.clearSession();
    h.spinUntil([] { return false; }, 50);
    // Restore read, refresh read, reply write, clearing removal.
    EXPECT_EQ(h.secrets.calls, (QStringList{"read refresh_token", "read refresh_token", "write refresh_token",
                                            "remove refresh_token"}));
    EXPECT_FALSE(h.secrets.secrets.contains("refresh_token"));
}

TEST_F(AuthSessionTest, NoTokenReachesALogLine)
{
    // Each token that passes through the service carries a marker: access, rotated refresh and
    // stored refresh. A failing store adds the write-error path. No log line may contain any of
    // the markers.
    auto sink = TestLogSink::install();
    AuthService& service = startSignedIn(AuthServiceHarness::tokenReply("access-XYZZY", "refresh-PLUGH",
                                                                         AuthServiceHarness::userJson("u1")));
    // Replaces the stored token after the restore, so the refresh reads a third marked value.
    h.secrets.secrets.insert("refresh_token", "refresh-FROTZ");
    h.secrets.failWrites = true;
    h.server.respond("POST", kLogoutPath, ScriptedResponse::json(200, QJsonObject{}));
    EXPECT_EQ(tokenNow().finishedValue(), "access-XYZZY");
    auto signOut = h.run<void>([&](CancellationToken) { return service.signOut(); });
    ASSERT_TRUE(h.finishes(signOut));

    // Auth lines must exist, so an empty log cannot pass the check below trivially.
    ASSERT_FALSE(sink->lines("auth").isEmpty());
    // Every record on every channel is checked, not only the auth lines.
    for (const LogRecord& record : sink->records()) {
        for (const char* secret : {"XYZZY", "PLUGH", "FROTZ"})
            EXPECT_FALSE(record.line.contains(QLatin1String(secret))) << record.line.toStdString();
    }
}

// ---- the account service's own POST

TEST_F(AuthSessionTest, PostAnswersAnyTwoHundredAndMapsErrorRepliesToTheirCode)
{
    // postJSON returns the reply object for any 2xx status, and an empty object for an empty or
    // non-object body. Any other status fails with AuthError::server, carrying the error's string
    // code or "http" when there is none.
    AuthService& service = h.start();
    struct Case {
        ScriptedResponse response;
        std::optional<QJsonObject> object;
        std::optional<QString> code;
    };
    const QList<Case> cases = {
        {ScriptedResponse::json(200, QJsonObject{{"ok", true}}), QJsonObject{{"ok", true}}, std::nullopt},
        {ScriptedResponse::json(201, QJsonObject{{"id", "x"}}), QJsonObject{{"id", "x"}}, std::nullopt},
        {ScriptedResponse::text(204, ""), QJsonObject{}, std::nullopt},
        {ScriptedResponse::json(299, QJsonArray{1}), QJsonObject{}, std::nullopt},
        {ScriptedResponse::json(400, QJsonObject{{"error", QJsonObject{{"code", "bad_state"}}}}), std::nullopt,
         QStringLiteral("bad_state")},
        {ScriptedResponse::json(400, QJsonObject{{"error", QJsonObject{{"code", 4}}}}), std::nullopt,
         QStringLiteral("http")},
        {ScriptedResponse::json(403, QJsonObject{{"error", "forbidden"}}), std::nullopt, QStringLiteral("http")},
        {ScriptedResponse::text(500, "oops"), std::nullopt, QStringLiteral("http")},
        {ScriptedResponse::text(302, ""), std::nullopt, QStringLiteral("http")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.response.status);
        h.server.respond("POST", "/v1/api/echo", row.response);
        auto task = h.run<QJsonObject>([&](CancellationToken) {
            // The relative path resolves under the "/v1" base, and the extra header is sent along.
            return service.postJSON("api/echo", QJsonObject{{"a", 1}}, {{"X-Extra", "yes"}});
        });
        ASSERT_TRUE(h.finishes(task));
        if (row.object)
            EXPECT_EQ(task.finishedValue(), *row.object);
        else
            EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::server(*row.code));
        const RecordedRequest request = *h.server.lastRequest("/v1/api/echo");
        EXPECT_EQ(request.json().object(), (QJsonObject{{"a", 1}}));
        EXPECT_EQ(request.header("x-extra"), "yes");
    }
}

TEST_F(AuthSessionTest, WithoutABaseURLRequestsFailAsNotConfigured)
{
    // The test needs a build with no base URL of its own, so it skips otherwise.
    if (BuildSettings::current().apiBaseURL())
        GTEST_SKIP() << "this build has a backend base URL";
    h.configuredBaseURL.reset();
    h.storeSession("u1", "r1");
    AuthService& service = h.start();
    auto task = tokenNow();
    EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::notConfigured());
    // A missing configuration is no refusal, so the stored session stays.
    EXPECT_TRUE(service.isSignedIn()) << "the session is kept";

    auto signIn = h.run<void>([&](CancellationToken) { return service.signIn(); });
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_EQ(AuthServiceHarness::authError(signIn), AuthError::notConfigured());
    EXPECT_FALSE(service.signingIn());
    // signIn fails before any sign-in window opens, and signingIn is back to false.
    EXPECT_TRUE(h.webSessions.sessions.isEmpty());
}

TEST_F(AuthSessionTest, TheEngineSeamReportsDiagnosticsAndConsentRequiredOnTheService)
{
    AuthService& service = startSignedIn();
    QStringList lines;
    service.setDiagnosticErrorHandler([&](const QString& line) { lines.append(line); });
    // The service as the engine sees it, through the AccessTokenProvider interface.
    AccessTokenProvider& provider = service;

    // reportDiagnostic forwards the line to the handler set above.
    auto report = h.run<void>([&](CancellationToken) { return provider.reportDiagnostic("stt 500"); });
    auto token = h.run<QString>([&](CancellationToken) { return provider.accessToken(); });
    ASSERT_TRUE(h.spinUntil([&] { return report.isFinished() && token.isFinished(); }));
    EXPECT_EQ(lines, QStringList{"stt 500"});
    EXPECT_EQ(token.finishedValue(), "a1");

    // A 428 after consent was accepted: required and checked, the version kept, the record gone.
    ASSERT_FALSE(service.consentRequired());
    ASSERT_TRUE(h.defaults->contains("acceptedConsent"));
    auto mark = h.run<void>([&](CancellationToken) { return provider.markConsentRequired(); });
    ASSERT_TRUE(h.finishes(mark));
    EXPECT_TRUE(service.consentRequired());
    EXPECT_TRUE(service.consentChecked());
    EXPECT_EQ(service.consentVersion(), QStringLiteral("V1"));
    EXPECT_FALSE(h.defaults->contains("acceptedConsent"));
}

TEST_F(AuthSessionTest, PreviewStatesTouchNoStorage)
{
    // Preview states change only the in-memory session and consent; no settings key or
    // secret-store call may result.
    AuthService& service = h.start();
    service.setPreviewSession(UserProfile{"p1", "p@example.com", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(service.isAuthorized());
    // A preview session reports the service's fixed preview consent version.
    EXPECT_EQ(service.consentVersion(), QStringLiteral("2026-10-16.1"));
    service.setPreviewConsentRequired();
    EXPECT_FALSE(service.isAuthorized());
    EXPECT_TRUE(service.consentChecked());
    // Clearing the preview returns the service to signed out with consent required.
    service.setPreviewSession(std::nullopt);
    EXPECT_FALSE(service.isSignedIn());
    EXPECT_TRUE(service.consentRequired());
    // Flushes posted work, so a late write would show up before the stores are checked for
    // emptiness.
    h.scheduler.runPending();
    EXPECT_TRUE(h.defaults->keys().isEmpty());
    EXPECT_TRUE(h.secrets.calls.isEmpty());
}

} // namespace
