// Browser sign-in with PKCE: the values, the start page, the callback link, the sign-in
// window, the poll, the timeout and the code exchange against the loopback backend.
#include "AuthServiceHarness.h"

#include "Pelmor_Voice/Pkce.h"
#include "Pelmor_Voice/SignInCallback.h"
#include "Platform/fake/TestLogSink.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

const QString kTokenPath = QStringLiteral("/v1/api/auth/token");
const QString kPollPath = QStringLiteral("/v1/api/auth/poll");

// ---- PKCE values and links

TEST(Pkce, MatchesTheStandardsExampleAndDrawsUrlSafeTokens)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(Pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(Pkce::base64URL(QByteArray("\xfb\xff", 2)), "-_8");

    const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        const QString token = Pkce::randomURLSafeToken();
        EXPECT_TRUE(urlSafe.match(token).hasMatch()) << token.toStdString();
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 64);
}

TEST(SignInCallback, AcceptsOnlyOurSchemeTheHostAuthAndExactlyOneMatchingState)
{
    struct Case {
        const char* link;
        bool accepted;
    };
    const QList<Case> cases = {
        {"pelmorvoice://auth?state=S1&code=c", true},
        {"pelmorvoice://auth?code=c&state=S1", true},
        {"pelmorvoice://auth/?state=S1", true},
        {"pelmorvoice://auth?state=S1#frag", true},
        {"pelmorvoice://auth?state=S2&code=c", false},
        {"pelmorvoice://auth?state=S1&state=S1&code=c", false},
        {"pelmorvoice://auth?state=S1&state=S2", false},
        {"pelmorvoice://auth?state&code=c", false},
        {"pelmorvoice://auth?state=s1", false},
        {"pelmorvoice://AUTH?state=S1", false},
        {"pelmorvoice://Auth?state=S1", false},
        {"PelmorVoice://auth?state=S1", false},
        {"https://auth?state=S1", false},
        {"pelmorvoice://connected?state=S1", false},
        {"pelmorvoice://auth", false},
        {"pelmorvoice:auth?state=S1", false},
        {"", false},
        {"not a link", false},
    };
    for (const Case& row : cases)
        EXPECT_EQ(SignInCallback::matches(QString::fromUtf8(row.link), "pelmorvoice", "S1"), row.accepted) << row.link;
}

TEST(SignInCallback, AnErrorWinsOverTheCodeAndExactlyOneNonEmptyCodeIsNeeded)
{
    struct Case {
        const char* query;
        std::variant<QString, AuthError> outcome;
    };
    const auto failed = [](const char* code) { return AuthError::server(QString::fromUtf8(code)); };
    const QList<Case> cases = {
        {"state=S&code=c1", QStringLiteral("c1")},
        {"state=S&code=a%2Bb%20c", QStringLiteral("a+b c")},
        {"state=S&error=access_denied&code=c1", failed("access_denied")},
        {"state=S&error=&code=c1", failed("")},
        {"state=S&error&code=c1", QStringLiteral("c1")},
        {"state=S&error&error=late&code=c1", QStringLiteral("c1")},
        {"state=S&code=", failed("missing_code")},
        {"state=S&code", failed("missing_code")},
        {"state=S&code=a&code=b", failed("missing_code")},
        {"state=S", failed("missing_code")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(SignInCallback::codeOrFailure("pelmorvoice://auth?" + QString::fromUtf8(row.query)), row.outcome);
    }
    EXPECT_EQ(SignInCallback::codeOrFailure("pelmorvoice://auth"), (std::variant<QString, AuthError>(failed("missing_code"))));
}

TEST(SignInCallback, BuiltLinksParseBackToTheirItems)
{
    const QList<SignInCallback::QueryItem> items = {{"state", QStringLiteral("a&b=c")}, {"code", QStringLiteral("x y+z")}};
    const QString link = SignInCallback::build("pelmorvoice", items);
    const auto parts = SignInCallback::parse(link);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "pelmorvoice");
    EXPECT_EQ(parts->host, "auth");
    EXPECT_EQ(parts->query, items);
}

// ---- the flow

class BrowserSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.server.respond("POST", kPollPath, ScriptedResponse::json(200, QJsonObject{{"pending", true}}));
        h.server.respond("POST", kTokenPath,
                         ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                         "a1", "r1", AuthServiceHarness::userJson("u1"),
                                                         QJsonObject{{"version", "V1"}, {"required", false}})));
        h.start();
    }

    TaskHandle<void> startSignIn(CancellationToken caller = CancellationToken())
    {
        auto task = h.run<void>([this, caller](CancellationToken) { return h.service().signIn(caller); });
        h.scheduler.runPending();
        return task;
    }

    QString stateOf(int session) const
    {
        return QUrlQuery(h.webSessions.sessions.at(session)->startURL).queryItemValue("state");
    }
    QString callback(int session, const QString& rest = QStringLiteral("&code=c1")) const
    {
        return "pelmorvoice://auth?state=" + stateOf(session) + rest;
    }

    AuthServiceHarness h;
};

// Checks the whole happy path. The start page gets exactly three query items in a fixed order:
// code_challenge, state, then redirect_uri. The verifier sent in the exchange must hash back to
// the challenge on the start page. QJsonObject keeps its keys sorted, so the keys check compares
// the exact set of fields in the exchange body.
TEST_F(BrowserSignInTest, StartsAtTheStartPageAndExchangesTheCodeWithTheVerifier)
{
    QSignalSpy signingIn(&h.service(), &AuthService::signingInChanged);
    auto signIn = startSignIn();
    EXPECT_TRUE(h.service().signingIn());
    EXPECT_TRUE(h.service().browserRecoveryAvailable());
    ASSERT_EQ(h.webSessions.sessions.size(), 1);
    const auto& session = *h.webSessions.last();
    EXPECT_TRUE(session.started);
    EXPECT_EQ(session.callbackScheme, "pelmorvoice");

    const QUrl start = session.startURL;
    // Removing the query leaves the start page path on the loopback server.
    EXPECT_EQ(start.adjusted(QUrl::RemoveQuery), h.server.url("/v1/auth/google/start"));
    const QList<QPair<QString, QString>> items = QUrlQuery(start).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].first, "code_challenge");
    EXPECT_EQ(items[1].first, "state");
    EXPECT_EQ(items[2], (QPair<QString, QString>{"redirect_uri", "pelmorvoice://auth"}));
    const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(urlSafe.match(items[0].second).hasMatch());
    EXPECT_TRUE(urlSafe.match(items[1].second).hasMatch());

    h.webSessions.complete(0, callback(0));
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_NO_THROW(signIn.finishedValue());

    const QJsonObject exchange = h.server.lastRequest(kTokenPath)->json().object();
    EXPECT_EQ(exchange.keys(), (QStringList{"code", "code_verifier", "grant_type"}));
    EXPECT_EQ(exchange.value("grant_type"), "authorization_code");
    EXPECT_EQ(exchange.value("code"), "c1");
    // Recomputes the challenge from the verifier the service sent, which proves both values belong
    // to the same attempt.
    EXPECT_EQ(Pkce::challenge(exchange.value("code_verifier").toString()), items[0].second);

    EXPECT_TRUE(h.service().isAuthorized());
    EXPECT_FALSE(h.service().signingIn());
    EXPECT_FALSE(h.service().browserRecoveryAvailable());
    // Two signals: one when signing in starts and one when it ends.
    EXPECT_EQ(signingIn.count(), 2);
    EXPECT_EQ(h.webSessions.last()->cancelCount, 1) << "the window is closed at the end";
    // The predicate never holds, so this only spins the event loop for 50 units. That gives the
    // refresh token's write to the secret store time to land before it is checked.
    h.spinUntil([] { return false; }, 50);
    EXPECT_EQ(h.secrets.secrets.value("refresh_token"), "r1");
}

// A callback link is consumed once. The first hand-in returns true. Later ones, whether from the
// URL-scheme handler or from the window's own completion, return false and send no second token
// request.
TEST_F(BrowserSignInTest, ACodeIsExchangedOnceAndItsLinkIsNotAcceptedAgain)
{
    auto signIn = startSignIn();
    const QString link = callback(0);
    EXPECT_TRUE(h.service().handleSignInCallback(link));
    EXPECT_FALSE(h.service().handleSignInCallback(link)) << "the attempt already has its outcome";
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_FALSE(h.service().handleSignInCallback(link));
    h.webSessions.complete(0, link);
    h.spinUntil([] { return false; }, 50);
    EXPECT_EQ(h.server.requests(kTokenPath).size(), 1);
}

// Each row starts a fresh attempt and plays one window outcome. It checks which AuthError ends the
// attempt, or success when error is empty.
TEST_F(BrowserSignInTest, TheSignInWindowsOutcomeDecides)
{
    struct Case {
        const char* name;
        std::function<void()> play;
        std::optional<AuthError> error; // none: signed in
    };
    const QList<Case> cases = {
        {"our link", [this] { h.webSessions.complete(0, callback(0)); }, std::nullopt},
        {"a link with another state",
         [this] { h.webSessions.complete(0, "pelmorvoice://auth?state=forged&code=c1"); },
         AuthError::stateMismatch()},
        {"the user closed the window",
         [this] { h.webSessions.complete(0, {}, WebAuthSession::Error::UserCancelled); },
         AuthError::cancelled()},
        {"an error reported by the page",
         [this] { h.webSessions.complete(0, callback(0, "&error=access_denied")); },
         AuthError::server("access_denied")},
        {"no code", [this] { h.webSessions.complete(0, callback(0, QString())); },
         AuthError::server("missing_code")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clearing the fake's session list keeps index 0 pointing at this row's window, so
        // callback(0) reads this attempt's state.
        h.webSessions.sessions.clear();
        auto signIn = startSignIn();
        row.play();
        ASSERT_TRUE(h.finishes(signIn));
        EXPECT_EQ(AuthServiceHarness::authError(signIn), row.error);
        EXPECT_FALSE(h.service().signingIn());
        EXPECT_EQ(h.service().isSignedIn(), !row.error.has_value());
        // Signs out so the next row starts from no session.
        h.service().clearSession();
    }
}

// When the window itself fails, the same start URL is opened in the default browser and the window
// is cancelled once. The attempt then waits for a link from outside.
TEST_F(BrowserSignInTest, AFailedWindowMovesToTheDefaultBrowserAndALinkFromOutsideFinishes)
{
    auto signIn = startSignIn();
    h.webSessions.complete(0, {}, WebAuthSession::Error::Failed);
    h.scheduler.runPending();
    ASSERT_EQ(h.openedInBrowser.size(), 1);
    EXPECT_EQ(h.openedInBrowser.first(), h.webSessions.last()->startURL);
    EXPECT_FALSE(h.service().browserRecoveryAvailable());
    EXPECT_EQ(h.webSessions.last()->cancelCount, 1);
    EXPECT_FALSE(signIn.isFinished()) << "the cancelled window's own completion changes nothing";

    // From the URL-scheme handler a wrong link is ignored and the attempt keeps waiting.
    EXPECT_FALSE(h.service().handleSignInCallback("pelmorvoice://auth?state=forged&code=evil"));
    // The host is compared case-sensitively, so an upper-case host is rejected even with the right
    // state.
    EXPECT_FALSE(h.service().handleSignInCallback(callback(0).replace("pelmorvoice://auth", "pelmorvoice://AUTH")));
    h.scheduler.runPending();
    EXPECT_FALSE(signIn.isFinished());
    EXPECT_TRUE(h.server.requests(kTokenPath).isEmpty());

    EXPECT_TRUE(h.service().handleSignInCallback(callback(0)));
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_NO_THROW(signIn.finishedValue());
}

// continueSignInInBrowser opens the browser only while recovery is offered. Once used, recovery is
// withdrawn, so the second call opens nothing.
TEST_F(BrowserSignInTest, ContinuingInTheBrowserIsOfferedOnlyWhileTheWindowIsShown)
{
    auto signIn = startSignIn();
    ASSERT_TRUE(h.service().browserRecoveryAvailable());
    h.service().continueSignInInBrowser();
    h.scheduler.runPending();
    EXPECT_FALSE(h.service().browserRecoveryAvailable());
    EXPECT_EQ(h.openedInBrowser.size(), 1);
    h.service().continueSignInInBrowser();
    EXPECT_EQ(h.openedInBrowser.size(), 1);
    EXPECT_FALSE(signIn.isFinished());
    h.service().cancelPendingSignIn();
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_EQ(AuthServiceHarness::authError(signIn), AuthError::cancelled());
}

// If the window cannot start and the browser will not open, nothing can deliver a link, so the
// attempt fails at once with server("web_auth").
TEST_F(BrowserSignInTest, WithoutAWindowOrABrowserTheSignInFailsWithWebAuth)
{
    h.webSessions.startSucceeds = false;
    h.browserOpens = false;
    auto signIn = startSignIn();
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_EQ(AuthServiceHarness::authError(signIn), AuthError::server("web_auth"));
    EXPECT_FALSE(h.service().signingIn());
    EXPECT_FALSE(h.service().browserRecoveryAvailable());
}

// Starting again cancels the running attempt. Each attempt draws its own state and its own
// challenge, so the first attempt's link cannot finish the second.
TEST_F(BrowserSignInTest, ASecondSignInCancelsTheFirst)
{
    auto first = startSignIn();
    auto second = startSignIn();
    ASSERT_TRUE(h.finishes(first));
    EXPECT_EQ(AuthServiceHarness::authError(first), AuthError::cancelled());
    EXPECT_TRUE(h.service().signingIn());
    ASSERT_EQ(h.webSessions.sessions.size(), 2);
    EXPECT_NE(stateOf(0), stateOf(1));
    EXPECT_NE(QUrlQuery(h.webSessions.sessions[0]->startURL).queryItemValue("code_challenge"),
              QUrlQuery(h.webSessions.sessions[1]->startURL).queryItemValue("code_challenge"));

    // The first window's late outcome and its poll change nothing.
    h.webSessions.complete(0, callback(0));
    EXPECT_FALSE(h.service().handleSignInCallback(callback(0)));
    h.spinUntil([] { return false; }, 50);
    EXPECT_FALSE(second.isFinished());

    h.webSessions.complete(1, callback(1));
    ASSERT_TRUE(h.finishes(second));
    EXPECT_NO_THROW(second.finishedValue());
    // Only the second attempt's code reaches the token endpoint.
    EXPECT_EQ(h.server.requests(kTokenPath).size(), 1);
}

// Covers three ways to cancel: cancelling the caller's token, clearing the session, and a token
// that was already cancelled. The already-cancelled one never opens a window, so only two sessions
// exist.
TEST_F(BrowserSignInTest, CancellingTheCallerOrClearingTheSessionEndsTheAttempt)
{
    CancellationToken caller;
    auto cancelledByCaller = startSignIn(caller);
    caller.cancel();
    ASSERT_TRUE(h.finishes(cancelledByCaller));
    EXPECT_EQ(AuthServiceHarness::authError(cancelledByCaller), AuthError::cancelled());
    EXPECT_FALSE(h.service().signingIn());

    auto cleared = startSignIn();
    h.service().clearSession();
    ASSERT_TRUE(h.finishes(cleared));
    EXPECT_EQ(AuthServiceHarness::authError(cleared), AuthError::cancelled());

    CancellationToken already;
    already.cancel();
    auto neverStarted = startSignIn(already);
    ASSERT_TRUE(h.finishes(neverStarted));
    EXPECT_EQ(AuthServiceHarness::authError(neverStarted), AuthError::cancelled());
    EXPECT_EQ(h.webSessions.sessions.size(), 2);
}

// The held reply keeps the token request open while the attempt is cancelled. Cancelling must end
// signing in before the reply arrives.
TEST_F(BrowserSignInTest, ACancelDuringTheCodeExchangeEndsTheAttemptAtOnceAndDropsTheReply)
{
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r1", AuthServiceHarness::userJson("u1")))
                         .heldBy(hold));
    auto signIn = startSignIn();
    h.webSessions.complete(0, callback(0));
    ASSERT_TRUE(h.waitForRequests(kTokenPath, 1));

    h.service().cancelPendingSignIn();
    EXPECT_FALSE(h.service().signingIn()) << "ended at once";
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_EQ(AuthServiceHarness::authError(signIn), AuthError::cancelled());
    // Releasing the reply after the cancel, then spinning for 100, shows that the late tokens
    // neither sign in nor reach the secret store.
    hold->release();
    h.spinUntil([] { return false; }, 100);
    EXPECT_FALSE(h.service().isSignedIn());
    EXPECT_TRUE(h.secrets.secrets.isEmpty());
}

// Five poll answers that do not carry this attempt's state or a code must not end the attempt.
// These are pending false, an empty object, a 500, non-JSON text and another state. Each poll
// comes 1.5 seconds after the previous answer.
TEST_F(BrowserSignInTest, PollsEveryOneAndAHalfSecondsAfterEachAnswer)
{
    h.server.respondInOrder("POST", kPollPath,
                            {ScriptedResponse::json(200, QJsonObject{{"pending", false}}),
                             ScriptedResponse::json(200, QJsonObject{}),
                             ScriptedResponse::text(500, "busy"),
                             ScriptedResponse::text(200, "not json"),
                             ScriptedResponse::json(200, QJsonObject{{"state", "someone-else"}, {"code", "x"}}),
                             ScriptedResponse::json(200, QJsonObject{{"pending", true}})});
    auto signIn = startSignIn();
    // Taken right after the start, when exactly the poll's pause timer and the timeout timer are
    // pending.
    const int timers = h.scheduler.pendingTimers(); // the poll's pause and the timeout

    for (int poll = 1; poll <= 5; ++poll) {
        SCOPED_TRACE(poll);
        // At 1.499 seconds the next poll has not gone out yet. Another 0.002 crosses 1.5 seconds
        // and sends it.
        h.advance(1.499);
        EXPECT_EQ(h.server.requests(kPollPath).size(), poll - 1);
        h.advance(0.002);
        ASSERT_TRUE(h.waitForRequests(kPollPath, poll));
        // Answered, and the poll is pausing again.
        ASSERT_TRUE(h.spinUntil([&] { return h.scheduler.pendingTimers() == timers; }));
    }
    EXPECT_FALSE(signIn.isFinished());
    const RecordedRequest request = *h.server.lastRequest(kPollPath);
    // The poll body carries only the state, and no authorization header is sent.
    EXPECT_EQ(request.json().object(), (QJsonObject{{"state", stateOf(0)}}));
    EXPECT_FALSE(request.hasHeader("authorization"));
}

// A poll answer that carries this attempt's state ends it. It ends with a code, with the reported
// error, or with missing_code when the code is not a string.
TEST_F(BrowserSignInTest, APollAnswerWithTheAttemptsStateEndsIt)
{
    struct Case {
        const char* name;
        QJsonObject extra; // besides "state"
        std::optional<AuthError> error;
    };
    const QList<Case> cases = {
        {"a code", QJsonObject{{"code", "c1"}}, std::nullopt},
        {"an error", QJsonObject{{"error", "denied"}}, AuthError::server("denied")},
        {"a code that is a number", QJsonObject{{"code", 5}}, AuthError::server("missing_code")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        h.webSessions.sessions.clear();
        // The poll is first scripted as pending, because the state is only known once the attempt
        // has started.
        h.server.respond("POST", kPollPath, ScriptedResponse::json(200, QJsonObject{{"pending", true}}));
        auto signIn = startSignIn();
        QJsonObject answer = row.extra;
        answer.insert("state", stateOf(0));
        h.server.respond("POST", kPollPath, ScriptedResponse::json(200, answer));
        // 1.501 seconds is just past the first poll's pause, so exactly one poll fetches the
        // scripted answer.
        h.advance(1.501);
        ASSERT_TRUE(h.finishes(signIn));
        EXPECT_EQ(AuthServiceHarness::authError(signIn), row.error);
        EXPECT_EQ(h.service().isSignedIn(), !row.error.has_value());
        h.service().clearSession();
    }
}

// Polls keep failing with 503, so only the timeout can end the attempt. At 599.9 seconds it is
// still running; at 600.1 it has ended, and both timers are gone.
TEST_F(BrowserSignInTest, AnAttemptWithoutOutcomeTimesOutAfterTenMinutes)
{
    h.server.respond("POST", kPollPath, ScriptedResponse::text(503, "down"));
    auto signIn = startSignIn();
    h.scheduler.advance(599.9);
    h.scheduler.runPending();
    EXPECT_FALSE(signIn.isFinished());
    h.scheduler.advance(0.2);
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_EQ(AuthServiceHarness::authError(signIn), AuthError::server("sign_in_timeout"));
    EXPECT_FALSE(h.service().signingIn());
    EXPECT_EQ(h.scheduler.pendingTimers(), 0) << "poll and timeout stopped";
}

// After 100 monotonic seconds, the wall clock jumps 600 seconds ahead while uptime stays put. Ten
// more seconds of timer time then trigger the timeout, though only 110 monotonic seconds have
// passed.
TEST_F(BrowserSignInTest, TheTimeoutKeepsCountingWhileTheComputerSleeps)
{
    auto signIn = startSignIn();
    h.scheduler.advance(100);
    // A suspend: the wall clock jumps, the monotonic timers do not move.
    FakeClock& clock = h.scheduler.fakeClock();
    // The new base is now + 600 s − uptime. Since wall time is base plus uptime, now() reads
    // exactly 600 seconds later, while uptime() and the timers are unchanged.
    clock.setWallClockBase(clock.now().addSecs(600).addMSecs(-qint64(clock.uptime() * 1000)));
    h.scheduler.advance(10);
    ASSERT_TRUE(h.finishes(signIn));
    EXPECT_EQ(AuthServiceHarness::authError(signIn), AuthError::server("sign_in_timeout"));
}

// Gives the code and both tokens recognisable markers. Every log record is then checked against
// the code, state, verifier, challenge and the marked parts of the tokens.
TEST_F(BrowserSignInTest, NoCodeStateVerifierOrTokenReachesALogLine)
{
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("ACCESS-XYZZY", "REFRESH-PLUGH",
                                                                                AuthServiceHarness::userJson("u1"))));
    // Installed before the attempt starts, so every line from the whole flow is captured.
    auto sink = TestLogSink::install();
    auto signIn = startSignIn();
    const QString link = callback(0, QStringLiteral("&code=CODE-QUUX"));
    h.webSessions.complete(0, link);
    ASSERT_TRUE(h.finishes(signIn));
    const QJsonObject exchange = h.server.lastRequest(kTokenPath)->json().object();

    // Requires at least one auth line, so the absence check below cannot pass simply because
    // nothing was logged.
    ASSERT_FALSE(sink->lines("auth").isEmpty());
    const QStringList secrets = {"CODE-QUUX", stateOf(0), exchange.value("code_verifier").toString(),
                                 QUrlQuery(h.webSessions.last()->startURL).queryItemValue("code_challenge"), "XYZZY",
                                 "PLUGH"};
    for (const LogRecord& record : sink->records()) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(record.line.contains(secret)) << record.line.toStdString();
    }
}

} // namespace
