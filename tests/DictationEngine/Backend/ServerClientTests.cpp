// The engine's backend client against the loopback server: request building, the
// token retry, the answer check, the small requests, prewarming and the URL rules.
#include "FakeAccountService.h"
#include "TaskRunner.h"

#include "DictationEngine/AppVersion.h"
#include "DictationEngine/RequestContext.h"
#include "DictationEngine/ServerClient.h"
#include "Platform/fake/TestLogSink.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/ResponseHold.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Being const, this context never gains a turn or rewrite. withTurn and withRewrite are called on
// it to build each new context a case needs.
const RequestContext noContext;

// Gives every test a loopback server with the backend routes and a client pointed at it. The
// account's refreshes yield tok-first, tok-second, then tok-third.
class ServerClientTest : public ::testing::Test {
protected:
    // Nothing in a test can reach the routes without a bound port, so the ASSERT stops the test
    // here rather than failing later with a confusing network code.
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // A client with a fresh account whose refreshes yield `tokens` in order.
    void resetClient(QStringList tokens = {"tok-first", "tok-second", "tok-third"})
    {
        // Both the account and the client are replaced so that the token queue, the cache, the
        // counters and the invalidated list all start fresh for the next case.
        account = std::make_shared<FakeAccountService>(std::move(tokens));
        client = ServerClient::create(backend.baseURL(), account);
    }

    // Returns the Authorization header of each request recorded on `route`, in the order they
    // arrived. Tests use it to see which token each attempt carried.
    QStringList bearerTokensOf(const QString& route) const
    {
        QStringList tokens;
        for (const RecordedRequest& request : backend.requests(route))
            tokens.append(QString::fromUtf8(request.header("Authorization")));
        return tokens;
    }

    // Members are built in declaration order. The server must exist before `backend` takes it, and
    // `backend` must exist before `client` reads its base URL.
    LoopbackServer server;
    EngineBackendRoutes backend{server};
    std::shared_ptr<FakeAccountService> account =
        std::make_shared<FakeAccountService>(QStringList{"tok-first", "tok-second", "tok-third"});
    std::shared_ptr<ServerClient> client = ServerClient::create(backend.baseURL(), account);
};

} // namespace

// For each kind of context, checks which headers are sent. A header tied to a turn or rewrite is
// left out entirely when the context lacks it, rather than sent empty.
TEST_F(ServerClientTest, HeadersFollowTheTurnAndRewriteContext)
{
    const DiagnosticContext::Turn turnWithApp{"TURN-1", QStringLiteral("org.example.Chat")};
    const DiagnosticContext::Turn turnWithoutApp{"TURN-2", std::nullopt};
    const DiagnosticContext::Rewrite attempt{"JOB-9:primary", "speculative"};
    struct Case {
        const char* name;
        RequestContext context;
        std::optional<QByteArray> id, app, attempt, purpose;
    };
    // id and app come from the turn, and attempt and purpose come from the rewrite. A turn whose
    // app is nullopt yields the ID header but no app header.
    const QList<Case> cases{
        {"outside any turn", noContext, {}, {}, {}, {}},
        {"turn with app", noContext.withTurn(turnWithApp), "TURN-1", "org.example.Chat", {}, {}},
        {"turn without app", noContext.withTurn(turnWithoutApp), "TURN-2", {}, {}, {}},
        {"rewrite outside a turn", noContext.withRewrite(attempt), {}, {}, "JOB-9:primary", "speculative"},
        {"rewrite inside a turn", noContext.withTurn(turnWithApp).withRewrite(attempt), "TURN-1", "org.example.Chat",
         "JOB-9:primary", "speculative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The usage report is used only as a simple authenticated JSON POST that carries the
        // headers.
        const auto outcome = runToEnd(client->sendUsageReport(1.5, 1, c.context, CancellationToken()));
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure.toStdString();
        const RecordedRequest request = *backend.lastRequest("api/usage");
        // A nullopt value means the header must be absent. Otherwise it must be present with
        // exactly that value.
        const auto expectHeader = [&](const QByteArray& name, const std::optional<QByteArray>& value) {
            EXPECT_EQ(request.hasHeader(name), value.has_value()) << name.constData();
            if (value) {
                EXPECT_EQ(request.header(name), *value) << name.constData();
            }
        };
        expectHeader("X-Dictation-ID", c.id);
        expectHeader("X-Dictation-App", c.app);
        expectHeader("X-Rewrite-Attempt", c.attempt);
        expectHeader("X-Rewrite-Purpose", c.purpose);
        expectHeader("X-Pelmor-Roduv-Version", AppVersion::headerValue().toUtf8());
        expectHeader("X-Pelmor-Roduv-Transport", QByteArray("relay-v1,bounded-pcm-v1"));
        // Nothing was rejected, so every case carries the first token the account handed out.
        expectHeader("Authorization", QByteArray("Bearer tok-first"));
        expectHeader("Content-Type", QByteArray("application/json"));
        EXPECT_EQ(request.method, "POST");
    }
}

// Carriage returns and line feeds are dropped from header values, so they cannot start a new
// header. "T\r\n1" arrives as "T1", and the app text stays inside a single X-Dictation-App value.
TEST_F(ServerClientTest, HeaderValuesFromOutsideCannotAddHeaders)
{
    const RequestContext context =
        noContext.withTurn(DiagnosticContext::Turn{"T\r\n1", QStringLiteral("evil\r\nX-Injected: yes")});
    ASSERT_TRUE(runToEnd(client->sendUsageReport(1, 1, context, CancellationToken())).succeeded());
    const RecordedRequest request = *backend.lastRequest("api/usage");
    EXPECT_FALSE(request.hasHeader("X-Injected"));
    EXPECT_EQ(request.header("X-Dictation-App"), "evilX-Injected: yes");
    EXPECT_EQ(request.header("X-Dictation-ID"), "T1");
}

TEST_F(ServerClientTest, SessionGrantAsksForBothLanguagesAndDecodesTheAnswer)
{
    const auto outcome = runToEnd(client->sessionGrant(noContext, CancellationToken()));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure.toStdString();
    EXPECT_EQ(*outcome.value, STTSessionGrant::fromJson(EngineBackendRoutes::grant()));

    const RecordedRequest request = *backend.lastRequest("api/stt/session");
    EXPECT_EQ(request.method, "POST");
    // The raw bytes are compared, so key order, language order (ko before en) and the compact form
    // all matter.
    EXPECT_EQ(request.body, R"({"languages":["ko","en"]})");
}

// Two answers with status 200 that cannot be decoded: a grant missing session.keywords, and an
// HTML page. Both fail as "DecodingError".
TEST_F(ServerClientTest, SessionGrantThatDoesNotDecodeFails)
{
    QJsonObject grant = EngineBackendRoutes::grant();
    QJsonObject session = grant["session"].toObject();
    session.remove("keywords");
    grant["session"] = session;
    backend.answerSessionGrant({ScriptedResponse::json(200, grant)});
    EXPECT_EQ(runToEnd(client->sessionGrant(noContext, CancellationToken())).failure, "DecodingError");

    backend.answerSessionGrant({ScriptedResponse::text(200, "<html>maintenance</html>", "text/html")});
    EXPECT_EQ(runToEnd(client->sessionGrant(noContext, CancellationToken())).failure, "DecodingError");
}

// The backend accepts only tok-second. The first request is refused, the client invalidates
// tok-first so the fake drops its cache, the next accessToken refreshes to tok-second, and the
// retry succeeds.
TEST_F(ServerClientTest, RejectedTokenIsInvalidatedAndTheRequestRetriedOnce)
{
    backend.acceptTokens({"tok-second"});
    auto sink = TestLogSink::install();

    const auto outcome = runToEnd(client->sessionGrant(noContext, CancellationToken()));
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure.toStdString();
    EXPECT_EQ(bearerTokensOf("api/stt/session"), (QStringList{"Bearer tok-first", "Bearer tok-second"}));
    EXPECT_EQ(account->invalidated(), QStringList{"tok-first"}) << "exactly the rejected token";
    EXPECT_EQ(account->cachedToken(), QStringLiteral("tok-second"));
    EXPECT_EQ(account->consentRequiredCount(), 0);

    // The rejection is logged with its path in the "stt" category. Every scripted token starts
    // with "tok-", so the loop shows that no token text was logged.
    EXPECT_TRUE(sink->contains("backend_token_rejected path=api/stt/session", "stt"));
    for (const QString& line : sink->lines())
        EXPECT_FALSE(line.contains("tok-")) << "a token reached the log: " << line.toStdString();
}

// tok-never is never handed out, so both attempts are refused. After the second refusal the call
// fails as "not_signed_in", and only the first token is invalidated.
TEST_F(ServerClientTest, TokenRejectedTwiceFailsAfterExactlyTwoRequests)
{
    backend.acceptTokens({"tok-never"});
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>()> call;
        QString route;
    };
    // The session grant lambda awaits the call and drops its value so that it fits Task<void>. The
    // other calls already return Task<void>.
    const QList<Case> cases{
        {"session grant", [&]() -> QCoro::Task<void> { co_await client->sessionGrant(noContext, CancellationToken()); },
         "api/stt/session"},
        {"edit report", [&] { return client->sendEditReport("T", "text", noContext, CancellationToken()); }, "api/history"},
        {"vocabulary", [&] { return client->addVocabulary({"Pelmor"}, noContext, CancellationToken()); }, "api/vocab"},
        {"usage", [&] { return client->sendUsageReport(1, 1, noContext, CancellationToken()); }, "api/usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh account each case would start from a later token and an already filled
        // invalidated list. acceptTokens stays in force across cases.
        resetClient();
        EXPECT_EQ(runToEnd(c.call()).failure, "not_signed_in");
        EXPECT_EQ(bearerTokensOf(c.route), (QStringList{"Bearer tok-first", "Bearer tok-second"}));
        EXPECT_EQ(account->invalidated(), QStringList{"tok-first"}) << "the second rejection is passed on";
    }
}

// Maps each answer to a failure code. A JSON error code is kept, except that a 429 other than
// quota_exceeded becomes rate_limited. Bodies without a code become http_<status>. A 428 marks
// consent whether or not it has a code.
TEST_F(ServerClientTest, AnswersMapToFailureCodes)
{
    struct Case {
        const char* name;
        ScriptedResponse answer;
        QString outcome;
        int consentMarks;
    };
    const QList<Case> cases{
        {"429 quota", EngineBackendRoutes::failure(429, "quota_exceeded"), "quota_exceeded", 0},
        {"429 other code", EngineBackendRoutes::failure(429, "slow_down"), "rate_limited", 0},
        {"429 without body", ScriptedResponse::text(429, ""), "rate_limited", 0},
        {"503 with code", EngineBackendRoutes::failure(503, "backend_busy"), "backend_busy", 0},
        {"503 HTML", EngineBackendRoutes::htmlFailure(503), "http_503", 0},
        {"428 with code", EngineBackendRoutes::failure(428, "consent_required"), "consent_required", 1},
        {"428 without code", ScriptedResponse::text(428, "consent"), "http_428", 1},
        {"500 plain", ScriptedResponse::text(500, "oops"), "http_500", 0},
        {"404", ScriptedResponse::text(404, ""), "http_404", 0},
        {"200", ScriptedResponse::json(200, QJsonObject{}), "ok", 0},
        {"an answer past 4 MiB", ScriptedResponse::text(200, QByteArray(4 * 1024 * 1024 + 1, ' ')), "network_-1017", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetClient();
        backend.answerUsage({c.answer});
        // Counting before the call isolates this case's requests, because the recorded list keeps
        // growing across cases.
        const int before = int(backend.requests("api/usage").size());
        const auto outcome = runToEnd(client->sendUsageReport(3, 1, noContext, CancellationToken()));
        // Folding success into "ok" lets the same column hold both results and failure codes.
        EXPECT_EQ(outcome.succeeded() ? QStringLiteral("ok") : outcome.failure, c.outcome);
        EXPECT_EQ(account->consentRequiredCount(), c.consentMarks);
        EXPECT_EQ(backend.requests("api/usage").size(), before + 1) << "nothing but a 401 is retried";
    }
}

TEST_F(ServerClientTest, ReportsSendTheirBodies)
{
    ASSERT_TRUE(runToEnd(client->sendEditReport("TURN-7", "고친 문장 fixed", noContext, CancellationToken())).succeeded());
    ASSERT_TRUE(runToEnd(client->addVocabulary({"Pelmor", "로두브"}, noContext, CancellationToken())).succeeded());
    ASSERT_TRUE(runToEnd(client->sendUsageReport(2.0004, 1, noContext, CancellationToken())).succeeded());
    ASSERT_TRUE(runToEnd(client->sendUsageReport(1.23456, 3, noContext, CancellationToken())).succeeded());

    const RecordedRequest edit = *backend.lastRequest("api/history");
    EXPECT_EQ(edit.method, "POST");
    const QJsonObject editBody = edit.json().object();
    // QJsonObject keeps its keys sorted, so this checks the exact set of members, with nothing
    // extra.
    EXPECT_EQ(editBody.keys(), (QStringList{"id", "kind", "text", "turn_id"}));
    // The id must be an uppercase UUID of hex groups 8-4-4-4-12, and a new one is built for each
    // report.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(editBody["id"].toString())
                    .hasMatch())
        << editBody["id"].toString().toStdString();
    EXPECT_EQ(editBody["turn_id"], "TURN-7");
    EXPECT_EQ(editBody["kind"], "edit");
    EXPECT_EQ(editBody["text"], "고친 문장 fixed");

    const RecordedRequest vocabulary = *backend.lastRequest("api/vocab");
    EXPECT_EQ(vocabulary.method, "PATCH");
    EXPECT_EQ(vocabulary.json().object(), (QJsonObject{{"add", QJsonArray{"Pelmor", "로두브"}}}));

    const QList<RecordedRequest> usage = backend.requests("api/usage");
    ASSERT_EQ(usage.size(), 2);
    // audio_seconds is rounded to three decimals: 2.0004 becomes 2.0 and 1.23456 becomes 1.235.
    EXPECT_EQ(usage[0].json()["audio_seconds"].toDouble(), 2.0);
    EXPECT_EQ(usage[0].json()["dictations"].toInt(), 1);
    EXPECT_EQ(usage[1].json()["audio_seconds"].toDouble(), 1.235);
    EXPECT_EQ(usage[1].json()["dictations"].toInt(), 3);
    // Every request sent during the test is checked, and none may contain a newline or ": ", which
    // indented JSON would have.
    for (const RecordedRequest& request : server.requests())
        EXPECT_FALSE(request.body.contains('\n') || request.body.contains(": ")) << "compact JSON";
}

// The health probe is a bare GET with no credentials or client headers. Separately, exactly one
// accessToken call leaves tok-first in the cache for the next request.
TEST_F(ServerClientTest, PrewarmProbesHealthWithoutCredentialsAndWarmsTheToken)
{
    ASSERT_TRUE(runToEnd(client->prewarm()).succeeded());
    const RecordedRequest health = *backend.lastRequest("api/health");
    EXPECT_EQ(health.method, "GET");
    for (const char* header : {"Authorization", "X-Pelmor-Roduv-Version", "X-Pelmor-Roduv-Transport", "X-Dictation-ID"})
        EXPECT_FALSE(health.hasHeader(header)) << header;
    EXPECT_EQ(account->accessTokenCalls(), 1);
    EXPECT_EQ(account->cachedToken(), QStringLiteral("tok-first"));

    // Neither half can fail the prewarm.
    resetClient();
    account->failRefreshes(true);
    backend.answerHealth({ScriptedResponse::dropConnection()});
    EXPECT_TRUE(runToEnd(client->prewarm()).succeeded());
    backend.answerHealth({EngineBackendRoutes::htmlFailure(503)});
    EXPECT_TRUE(runToEnd(client->checkHealth()).succeeded());
}

// The account's error reaches the caller under its own name. The token is fetched before any
// connection is made, so the server records nothing.
TEST_F(ServerClientTest, TokenProviderFailurePassesThroughAndNothingIsSent)
{
    account->failRefreshes(true);
    EXPECT_EQ(runToEnd(client->sessionGrant(noContext, CancellationToken())).failure, "SignedOutError");
    EXPECT_TRUE(server.requests().isEmpty());
}

// A plain http address that is not loopback is refused before a token is even asked for, both for
// the session grant and for a rewrite. The log line names the full URL, including the path.
TEST_F(ServerClientTest, TokensGoOnlyToHttpsOrLoopback)
{
    auto sink = TestLogSink::install();
    const auto insecure = ServerClient::create(QUrl("http://backend.example.test/v1"), account);
    EXPECT_EQ(runToEnd(insecure->sessionGrant(noContext, CancellationToken())).failure, "network_-1022");
    EXPECT_EQ(runToEnd(insecure->rewrite("x", false, false, {}, {}, {}, noContext, CancellationToken())).failure,
              "network_-1022");
    EXPECT_EQ(account->accessTokenCalls(), 0) << "no token is even fetched for such an address";
    EXPECT_TRUE(sink->contains("backend_insecure_url_refused url=http://backend.example.test/v1/api/stt/session"));
}

TEST_F(ServerClientTest, RedirectsStayWithinTheOrigin)
{
    // A second server on another port, which counts as another origin.
    LoopbackServer elsewhere;
    elsewhere.respond("POST", "/v1/api/usage", ScriptedResponse::json(200, QJsonObject{}));

    // Another origin (another port): refused, and the token never leaves.
    backend.answerUsage({ScriptedResponse::text(307, "").withHeader(
        "Location", elsewhere.url("/v1/api/usage").toString().toUtf8())});
    // Following the 307 to another origin is refused, so `elsewhere` never sees the request or its
    // Authorization header.
    EXPECT_EQ(runToEnd(client->sendUsageReport(1, 1, noContext, CancellationToken())).failure, "network_-1011");
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // The same origin: followed, with the headers.
    server.respond("POST", "/v1/api/usage-moved", ScriptedResponse::json(200, QJsonObject{}));
    backend.answerUsage({ScriptedResponse::text(307, "").withHeader("Location", "/v1/api/usage-moved")});
    const auto followed = runToEnd(client->sendUsageReport(1, 1, noContext, CancellationToken()));
    EXPECT_TRUE(followed.succeeded()) << followed.failure.toStdString();
    for (const auto& r : server.requests()) qDebug() << r.method << r.path << r.header("Authorization");
    ASSERT_TRUE(server.lastRequest("/v1/api/usage-moved"));
    // The same-origin redirect keeps the bearer token on the followed request.
    EXPECT_EQ(server.lastRequest("/v1/api/usage-moved")->header("Authorization"), "Bearer tok-first");
}

TEST_F(ServerClientTest, TransportFailurePassesThroughAsANetworkCode)
{
    backend.answerUsage({ScriptedResponse::dropConnection()});
    EXPECT_EQ(runToEnd(client->sendUsageReport(1, 1, noContext, CancellationToken())).failure, "network_-1005");

    const auto closed = ServerClient::create(QUrl("http://127.0.0.1:1/v1"), account);
    // Nothing listens on port 1 of the loopback address, so the connection is refused.
    EXPECT_EQ(runToEnd(closed->sendUsageReport(1, 1, noContext, CancellationToken())).failure, "network_-1004");
}

TEST_F(ServerClientTest, CancellingStopsTheRequestInFlight)
{
    auto hold = std::make_shared<ResponseHold>();
    // The hold keeps the grant answer back until it is released, so the call stays in flight while
    // the test cancels it.
    backend.answerSessionGrant({ScriptedResponse::json(200, EngineBackendRoutes::grant()).heldBy(hold)});
    CancellationToken token;
    auto outcome = std::make_shared<TaskOutcome<STTSessionGrant>>();
    // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns
    // copies. QCoro tasks start at once and run until the first suspension.
    [](std::shared_ptr<ServerClient> client, CancellationToken token,
       std::shared_ptr<TaskOutcome<STTSessionGrant>> into) -> QCoro::Task<void> {
        try {
            into->value = co_await client->sessionGrant(RequestContext(), token);
        } catch (...) {
            into->failure = failureCode(std::current_exception());
        }
        into->finished = true;
    }(client, token, outcome);

    // Waits for the request only if none is recorded yet, in case the eagerly started call has
    // already sent it.
    ASSERT_TRUE(backend.requests("api/stt/session").isEmpty() ? server.waitForRequests(1) : true);
    EXPECT_FALSE(outcome->finished);
    token.cancel();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome->finished; }, 2000));
    EXPECT_EQ(outcome->failure, "CancellationError");
    // Releasing the hold lets the server finish the held response now that no one waits for it.
    hold->release();

    // A token cancelled before the call sends nothing.
    EXPECT_EQ(runToEnd(client->sendUsageReport(1, 1, noContext, token)).failure, "CancellationError");
    EXPECT_TRUE(backend.requests("api/usage").isEmpty());
}
