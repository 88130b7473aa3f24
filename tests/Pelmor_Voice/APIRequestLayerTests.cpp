// The backend request layer: URL and headers, time-outs, the one repeat after 401, consent
// on 428, error codes, the diagnostic hook, redirects and the transport's failures, against
// the loopback backend.
#include "APIClientHarness.h"

#include "DictationEngine/AppVersion.h"
#include "DictationEngine/DecodingError.h"
#include "Pelmor_Voice/APIError.h"
#include "Pelmor_Voice/VocabList.h"
#include "Pelmor_Voice/VoiceSummary.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"
#include "Platform/fake/TestLogSink.h"
#include "support/ResponseHold.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

using OK = APIClient::OK;

// The success object behind every plain OK reply below.
QJsonObject okJson()
{
    return AppBackendRoutes::ok();
}

// ---- base URL

TEST(APIRequestLayer, WithoutABaseURLNothingIsFetchedOrSent)
{
    // Only meaningful in a build without a base URL of its own.
    if (BuildSettings::current().apiBaseURL())
        GTEST_SKIP() << "this build has a backend base URL";
    APIClientHarness t;
    // Cleared before start, so the client is made with no base URL.
    t.h.configuredBaseURL = std::nullopt;
    t.startSignedIn();

    const auto task = t.request<OK>("GET", "api/voice");
    EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::notConfigured());
    EXPECT_TRUE(t.h.server.requests().isEmpty()) << "no token fetch, no transfer";
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

TEST(APIRequestLayer, ABaseURLThatMayNotCarryATokenIsRefusedBeforeTheTokenFetch)
{
    // Plain http to a public host, a non-http scheme on loopback, and plain http to a private
    // address. Each must be refused.
    for (const char* base : {"http://example.com/v1", "ftp://127.0.0.1/v1", "http://10.0.0.1:8080/v1"}) {
        SCOPED_TRACE(base);
        // A fresh harness per URL, so no server state or token carries over between rows.
        APIClientHarness t;
        t.h.configuredBaseURL = QUrl(QString::fromLatin1(base));
        t.startSignedIn();

        const auto task = t.request<OK>("GET", "api/voice");
        const auto error = APIClientHarness::failure<NetworkError>(task);
        ASSERT_TRUE(error) << APIClientHarness::failureName(task).toStdString();
        EXPECT_EQ(error->reason(), NetworkError::InsecureConnectionRefused);
        // An empty request list also shows that the token route was never called.
        EXPECT_TRUE(t.h.server.requests().isEmpty());
        EXPECT_TRUE(t.diagnostics.isEmpty());
    }
}

// ---- URL, query and headers

TEST(APIRequestLayer, ThePathFollowsTheBasePathAndTheQueryIsSortedAndEncoded)
{
    struct Case {
        const char* name;
        QString basePath;
        APIClient::Query query;
        QByteArray target;
    };
    // Lies outside the BMP, so in UTF-16 it is a surrogate pair whose first unit is 0xD83D.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    // Its single UTF-16 unit, 0xFF5E, is above 0xD83D, which is why comparing by unit would put it
    // after the smile.
    const QString wave = QString(QChar(0xFF5E));
    const QList<Case> cases = {
        {"no query, no question mark", "/v1", {}, "/v1/api/voice"},
        {"a trailing slash on the base", "/v1/", {}, "/v1/api/voice"},
        {"sorted by name", "/v1", {{"b", "2"}, {"a", "1"}, {"c", "3"}}, "/v1/api/voice?a=1&b=2&c=3"},
        {"plus, blank, ampersand and equals are escaped", "/v1", {{"q", "a+b c&d=e"}},
         "/v1/api/voice?q=a%2Bb%20c%26d%3De"},
        {"an empty value is still sent", "/v1", {{"before", ""}}, "/v1/api/voice?before="},
        // By code point U+FF5E comes before U+1F600; by UTF-16 unit it would not.
        {"code point order", "/v1", {{smile, "2"}, {wave, "1"}},
         "/v1/api/voice?%EF%BD%9E=1&%F0%9F%98%80=2"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        APIClientHarness t;
        // Each row sets its own base path on the same server, so a trailing slash is tested
        // against the same routes.
        t.h.configuredBaseURL = t.h.server.url(row.basePath);
        t.startSignedIn();
        // The reply only lets the request succeed; the row checks the target alone.
        t.backend.answer("GET", "api/voice", {ScriptedResponse::json(200, okJson())});

        const auto task = t.request<OK>("GET", "api/voice", std::nullopt, row.query);
        EXPECT_EQ(APIClientHarness::failureName(task), "none");
        const auto sent = t.backend.lastRequest("api/voice");
        ASSERT_TRUE(sent);
        // Compared as raw bytes, so the percent escapes must match exactly, including UTF-8: EF BD
        // 9E for the wave and F0 9F 98 80 for the smile.
        EXPECT_EQ(sent->target, row.target);
    }
}

TEST(APIRequestLayer, SetsTheBearerTheVersionAndAContentTypeOnlyWithABody)
{
    APIClientHarness t;
    t.startSignedIn();
    t.backend.answer("POST", "api/history", {ScriptedResponse::json(200, okJson())});
    t.backend.answer("GET", "api/voice", {ScriptedResponse::json(200, AppBackendRoutes::voiceSummary())});

    const auto withoutBody = t.request<VoiceSummary>("GET", "api/voice");
    ASSERT_EQ(APIClientHarness::failureName(withoutBody), "none");
    const QJsonObject body{{"mode", "english"}, {"outcome", "pasted"}, {"nested", QJsonObject{{"n", 1}}}};
    const auto withBody = t.request<OK>("POST", "api/history", body);
    ASSERT_EQ(APIClientHarness::failureName(withBody), "none");

    const RecordedRequest get = *t.backend.lastRequest("api/voice");
    EXPECT_EQ(get.method, "GET");
    // The first token from the route, a1, serves both requests.
    EXPECT_EQ(get.header("Authorization"), "Bearer a1");
    EXPECT_EQ(get.header("X-Pelmor-Roduv-Version"), AppVersion::headerValue().toUtf8());
    EXPECT_FALSE(get.hasHeader("Content-Type"));
    EXPECT_TRUE(get.body.isEmpty());

    const RecordedRequest post = *t.backend.lastRequest("api/history");
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Authorization"), "Bearer a1");
    EXPECT_EQ(post.header("X-Pelmor-Roduv-Version"), AppVersion::headerValue().toUtf8());
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    // The body arrives as the same JSON object, nested object included.
    EXPECT_EQ(post.json().object(), body);
    EXPECT_EQ(t.tokenRefreshes(), 1) << "the cached token serves the second request";
}

TEST(APIRequestLayer, EveryMethodIsSentAsGiven)
{
    APIClientHarness t;
    t.startSignedIn();
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        // One route per method on the same path; each method must reach the server unchanged.
        t.h.server.route(method, "/v1/api/any", [](const RecordedRequest&) { return ScriptedResponse::json(200, okJson()); });
        const auto task = t.request<OK>(method, "api/any");
        EXPECT_EQ(APIClientHarness::failureName(task), "none");
        EXPECT_EQ(t.backend.lastRequest("api/any")->method, method);
    }
}

TEST(APIRequestLayer, ABodyWithANumberJsonCannotHoldIsNotSent)
{
    APIClientHarness t;
    t.startSignedIn();
    // JSON has no representation for infinity, so encoding this body must fail.
    const QJsonObject body{{"latency", std::numeric_limits<double>::infinity()}};
    const auto task = t.request<OK>("POST", "api/history", body);
    EXPECT_TRUE(APIClientHarness::failure<std::invalid_argument>(task)) << APIClientHarness::failureName(task).toStdString();
    // Checked on the backend's record, so the body was refused before any transfer rather than
    // sent and failed later.
    EXPECT_TRUE(t.backend.requests("api/history").isEmpty());
}

// ---- time-outs

TEST(APIRequestLayer, TheLongTimeoutBelongsToTheTwoSlowPathsOnly)
{
    APIClientHarness t;
    APIClient& client = t.startSignedIn();
    // Only the exact paths api/voice/refresh and api/vocab/import get 150 s. A trailing slash, an
    // extra segment or a parent path keeps the ordinary 20 s.
    const QList<QPair<QString, int>> cases = {
        {"api/voice/refresh", 150'000}, {"api/vocab/import", 150'000}, {"api/voice", 20'000},
        {"api/vocab", 20'000},          {"api/voice/en", 20'000},      {"api/voice/refresh/", 20'000},
        {"api/vocab/import/x", 20'000}, {"api/watch/recordings", 20'000},
    };
    for (const auto& [path, timeout] : cases)
        EXPECT_EQ(client.timeoutMs(path), timeout) << path.toStdString();
}

TEST(APIRequestLayer, ASlowAnswerFailsOnAnOrdinaryPathAndSucceedsOnTheVoiceRefresh)
{
    // The same rule with short durations: 0.2 s ordinary, 10 s long, an answer after 1 s.
    APIClientHarness t(APIClient::Timeouts{200, 10'000});
    t.startSignedIn();
    // The refresh answers after 1 s, well inside its 10 s.
    t.backend.answer("POST", "api/voice/refresh",
                     {ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh()).delayedBy(1000)});
    // The wildcard route serves the save, which also answers after 1 s, past the 0.2 s an ordinary
    // path gets.
    t.backend.answer("PUT", "api/voice/*",
                     {ScriptedResponse::json(200, QJsonObject{{"card", AppBackendRoutes::voiceCard("x")}}).delayedBy(1000)});

    const auto refresh = t.finish<VoiceRefresh>([](APIClient& client) { return client.refreshVoice(); });
    EXPECT_EQ(APIClientHarness::failureName(refresh), "none");

    const auto save = t.finish<VoiceCard>([](APIClient& client) { return client.saveVoiceCard("en", "Hi"); });
    const auto error = APIClientHarness::failure<NetworkError>(save);
    ASSERT_TRUE(error) << APIClientHarness::failureName(save).toStdString();
    EXPECT_EQ(error->reason(), NetworkError::TimedOut);
    EXPECT_EQ(t.backend.requests("api/voice/en").size(), 1) << "a time-out is not repeated";
    // A time-out is a transport failure and adds no diagnostic line.
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

// ---- 401 and 428

TEST(APIRequestLayer, A401ThenA200MakesTwoTransfersAndReportsNothing)
{
    APIClientHarness t;
    t.startSignedIn();
    // Two queued answers served in turn: the first try gets 401 and the repeat gets 200.
    t.backend.answer("GET", "api/voice",
                     {AppBackendRoutes::failure(401, "token_expired"),
                      ScriptedResponse::json(200, AppBackendRoutes::voiceSummary())});

    const auto task = t.request<VoiceSummary>("GET", "api/voice");
    ASSERT_EQ(APIClientHarness::failureName(task), "none");
    // The value equals what fromJson makes of the reply body.
    EXPECT_EQ(task.finishedValue(), VoiceSummary::fromJson(AppBackendRoutes::voiceSummary()));
    const auto sent = t.backend.requests("api/voice");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(APIClientHarness::bearer(sent[0]), "a1");
    EXPECT_EQ(APIClientHarness::bearer(sent[1]), "a2") << "the repeat fetches a token anew";
    // A 401 that the repeat recovers from is not reported.
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

TEST(APIRequestLayer, A401OnTheRepeatIsAnErrorReplyAndThereIsNoThirdTransfer)
{
    for (const char* path : {"api/voice", "api/events"}) {
        SCOPED_TRACE(path);
        APIClientHarness t;
        t.startSignedIn();
        // A route rather than queued answers, so every attempt, the repeat included, gets 401.
        t.h.server.route("POST", t.backend.path(path),
                         [](const RecordedRequest&) { return AppBackendRoutes::failure(401, "token_expired"); });

        const auto task = t.request<OK>("POST", path, QJsonObject{{"a", 1}});
        EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(401, "token_expired"));
        // Exactly the first try and one repeat.
        EXPECT_EQ(t.backend.requests(path).size(), 2);
        // api/events is exempt from the diagnostic hook, so only api/voice reports the final 401.
        const QStringList expected = QString::fromLatin1(path) == "api/events" ? QStringList() : QStringList{"api_http_401"};
        EXPECT_EQ(t.diagnostics, expected);
    }
}

TEST(APIRequestLayer, ConcurrentRequestsEachInvalidateOnlyTheTokenTheySent)
{
    APIClientHarness t;
    t.startSignedIn();
    // Shared, so the route lambda and the test hold the same gate.
    auto hold = std::make_shared<ResponseHold>();
    // "a1" is refused everywhere; the refusal of the vocabulary list is held back until the
    // voice summary has already renewed the token.
    t.backend.answer("GET", "api/voice", [](const RecordedRequest& request) {
        // Answers by token: a1 is refused and any later token succeeds.
        if (APIClientHarness::bearer(request) == "a1")
            return AppBackendRoutes::failure(401, "token_expired");
        return ScriptedResponse::json(200, AppBackendRoutes::voiceSummary());
    });
    t.backend.answer("GET", "api/vocab", [hold](const RecordedRequest& request) {
        if (APIClientHarness::bearer(request) == "a1")
            return AppBackendRoutes::failure(401, "token_expired").heldBy(hold);
        return ScriptedResponse::json(200, AppBackendRoutes::vocabList());
    });

    // Both requests share the first token fetch and go out with a1.
    const auto list = t.start<VocabList>([](APIClient& client) { return client.sendRequest<VocabList>("GET", "api/vocab"); });
    const auto summary =
        t.start<VoiceSummary>([](APIClient& client) { return client.sendRequest<VoiceSummary>("GET", "api/voice"); });
    // The summary's a1 is refused; it renews to a2 and succeeds while the list's refusal is still
    // held.
    ASSERT_TRUE(t.h.finishes(summary));
    ASSERT_EQ(APIClientHarness::failureName(summary), "none");
    // The list's first request has arrived and is waiting on the hold.
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/vocab"), 1));
    EXPECT_FALSE(list.isFinished());

    // The list now sees its late 401 for a1. The test expects it to repeat with the already
    // renewed a2, without a third token fetch.
    hold->release();
    ASSERT_TRUE(t.h.finishes(list));
    EXPECT_EQ(APIClientHarness::failureName(list), "none");
    const auto listRequests = t.backend.requests("api/vocab");
    ASSERT_EQ(listRequests.size(), 2);
    EXPECT_EQ(APIClientHarness::bearer(listRequests[1]), "a2");
    EXPECT_EQ(t.tokenRefreshes(), 2) << "the late 401 must not throw away the renewed token";
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

TEST(APIRequestLayer, A428MarksConsentRequiredAndFailsWithItsCode)
{
    for (const char* path : {"api/vocab", "api/consent"}) {
        SCOPED_TRACE(path);
        APIClientHarness t;
        t.startSignedIn();
        // A route, so every attempt is refused with 428.
        t.h.server.route("GET", t.backend.path(path),
                         [](const RecordedRequest&) { return AppBackendRoutes::failure(428, "consent_required"); });
        // Consent starts out accepted in this session.
        ASSERT_FALSE(t.auth().consentRequired());

        const auto task = t.request<VocabList>("GET", path);
        EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(428, "consent_required"));
        // After a 428, the service reports consent required and is no longer authorised.
        EXPECT_TRUE(t.auth().consentRequired());
        EXPECT_FALSE(t.auth().isAuthorized());
        // Unlike a 401, a 428 is not repeated.
        EXPECT_EQ(t.backend.requests(path).size(), 1);
        // api/consent is exempt from the hook, so only api/vocab reports.
        const QStringList expected = QString::fromLatin1(path) == "api/consent" ? QStringList() : QStringList{"api_http_428"};
        EXPECT_EQ(t.diagnostics, expected);
    }
}

// ---- error replies

TEST(APIRequestLayer, TheErrorCodeComesOnlyFromATextCodeInsideAnErrorObject)
{
    struct Case {
        const char* name;
        ScriptedResponse reply;
        QString code;
    };
    // Only the first row has a string code inside an error object. Every other shape falls back to
    // the code "error".
    const QList<Case> cases = {
        {"an error object with a code", AppBackendRoutes::failure(500, "server_error"), "server_error"},
        {"an empty body", ScriptedResponse::text(500, ""), "error"},
        {"a body that is not JSON", ScriptedResponse::text(500, "<html>oops</html>", "text/html"), "error"},
        {"error as text", ScriptedResponse::json(500, QJsonObject{{"error", "server_error"}}), "error"},
        {"a numeric code", ScriptedResponse::json(500, QJsonObject{{"error", QJsonObject{{"code", 42}}}}), "error"},
        {"a code at the top level", ScriptedResponse::json(500, QJsonObject{{"code", "server_error"}}), "error"},
        {"an array", ScriptedResponse::json(500, QJsonArray{QJsonObject{{"error", QJsonObject{{"code", "x"}}}}}), "error"},
    };
    APIClientHarness t;
    // One harness serves all rows, with a new answer queued for each row.
    t.startSignedIn();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Cleared per row, so each row's line is checked on its own.
        t.diagnostics.clear();
        t.backend.answer("GET", "api/vocab", {row.reply});
        const auto task = t.request<VocabList>("GET", "api/vocab");
        EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(500, row.code));
        // Every 500 is reported, whatever its body.
        EXPECT_EQ(t.diagnostics, QStringList{"api_http_500"});
    }
}

TEST(APIRequestLayer, ErrorRepliesAreReportedExceptOnTheExemptPaths)
{
    struct Case {
        const char* path;
        bool reported;
    };
    // Exemption is by exact path: a sub-path (api/events/x), a longer name (api/eventsx) or a
    // parent (api/watch) is reported.
    const QList<Case> cases = {
        {"api/events", false},         {"api/history", false},      {"api/reports", false},
        {"api/consent", false},        {"api/watch/recordings", false}, {"api/events/x", true},
        {"api/eventsx", true},         {"api/reports/2", true},     {"api/voice", true},
        {"api/watch", true},
    };
    APIClientHarness t;
    t.startSignedIn();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.path);
        t.diagnostics.clear();
        // Routes accumulate on the one server, one per path.
        t.h.server.route("GET", t.backend.path(row.path),
                         [](const RecordedRequest&) { return AppBackendRoutes::failure(500, "server_error"); });
        const auto task = t.request<OK>("GET", row.path);
        EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(500, "server_error"));
        EXPECT_EQ(t.diagnostics, row.reported ? QStringList{"api_http_500"} : QStringList());
        // The static check agrees with what the hook recorded.
        EXPECT_EQ(APIClient::isExemptFromDiagnostics(row.path), !row.reported);
    }
}

TEST(APIRequestLayer, AnAnswerWithoutAnHTTPStatusFailsAsStatusZero)
{
    APIClientHarness t;
    t.startSignedIn();
    // Status 0 with a JSON error body; the code is still read from that body.
    t.backend.answer("GET", "api/voice", {ScriptedResponse::text(0, R"({"error":{"code":"odd"}})", "application/json")});

    const auto task = t.request<VoiceSummary>("GET", "api/voice");
    EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(0, "odd"))
        << APIClientHarness::failureName(task).toStdString();
    // The line carries the status, here 0.
    EXPECT_EQ(t.diagnostics, QStringList{"api_http_0"});
}

TEST(APIRequestLayer, ASuccessThatDoesNotDecodeFailsWithoutADiagnostic)
{
    struct Case {
        const char* name;
        ScriptedResponse reply;
    };
    // Each row has a success status whose body cannot decode as OK: no body, not JSON, not an
    // object, an empty object, or ok given as text.
    const QList<Case> cases = {
        {"204 without a body", ScriptedResponse::text(204, "")},
        {"200 with an empty body", ScriptedResponse::text(200, "", "application/json")},
        {"200 that is not JSON", ScriptedResponse::text(200, "ok")},
        {"200 with an array", ScriptedResponse::json(200, QJsonArray{okJson()})},
        {"200 with an empty object", ScriptedResponse::json(200, QJsonObject{})},
        {"200 with ok as text", ScriptedResponse::json(200, QJsonObject{{"ok", "true"}})},
    };
    APIClientHarness t;
    t.startSignedIn();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Queued on the wildcard path and consumed by the single request that follows.
        t.backend.answer("DELETE", "api/voice/*", {row.reply});
        const auto task = t.request<OK>("DELETE", "api/voice/en");
        EXPECT_TRUE(APIClientHarness::failure<DecodingError>(task)) << APIClientHarness::failureName(task).toStdString();
    }
    // Checked once after all rows: no decode failure is reported.
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

TEST(APIRequestLayer, ALostConnectionFailsWithTheTransportErrorWithoutRepeatOrDiagnostic)
{
    APIClientHarness t;
    t.startSignedIn();
    // The connection is dropped instead of answering.
    t.backend.answer("GET", "api/voice", {ScriptedResponse::json(200, okJson()).droppedAfter(0)});

    const auto task = t.request<OK>("GET", "api/voice");
    EXPECT_TRUE(APIClientHarness::failure<NetworkError>(task)) << APIClientHarness::failureName(task).toStdString();
    EXPECT_TRUE(t.diagnostics.isEmpty());
    // Still one token fetch, because the transport failure is not repeated.
    EXPECT_EQ(t.tokenRefreshes(), 1);
}

TEST(APIRequestLayer, CancellingARequestStopsItsTransfer)
{
    APIClientHarness t;
    t.startSignedIn();
    auto hold = std::make_shared<ResponseHold>();
    // Held, so the request is still in flight when it is cancelled.
    t.backend.answer("GET", "api/voice", {ScriptedResponse::json(200, okJson()).heldBy(hold)});

    CancellationToken cancellation;
    const auto task = t.start<OK>([cancellation](APIClient& client) {
        // The test's own token goes to sendRequest; the token the harness passes in is ignored.
        return client.sendRequest<OK>("GET", "api/voice", std::nullopt, {}, cancellation);
    });
    // Cancelled only once the request has reached the server, so it is the transfer that gets cut.
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice"), 1));
    cancellation.cancel();
    ASSERT_TRUE(t.h.finishes(task));
    EXPECT_TRUE(APIClientHarness::failure<CancellationError>(task)) << APIClientHarness::failureName(task).toStdString();
    // Released only after the task has failed, so the cancellation did not wait on the reply.
    hold->release();
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

// ---- redirects

TEST(APIRequestLayer, ARedirectWithinTheBackendIsFollowedWithTheToken)
{
    APIClientHarness t;
    t.startSignedIn();
    // A 307 to another path on the same server.
    t.backend.answer("GET", "api/voice", {AppBackendRoutes::redirect(307, t.h.server.url("/v1/api/voice-moved"))});
    t.h.server.respond("GET", "/v1/api/voice-moved", ScriptedResponse::json(200, AppBackendRoutes::voiceSummary()));

    const auto task = t.request<VoiceSummary>("GET", "api/voice");
    EXPECT_EQ(APIClientHarness::failureName(task), "none");
    const auto moved = t.h.server.lastRequest("/v1/api/voice-moved");
    ASSERT_TRUE(moved);
    // The followed request still carries the first token.
    EXPECT_EQ(moved->header("Authorization"), "Bearer a1");
}

TEST(APIRequestLayer, ARedirectToAnotherOriginIsNotFollowedAndIsTheAnswer)
{
    // A second loopback server stands for another origin.
    LoopbackServer elsewhere;
    elsewhere.respond("GET", "/collect", ScriptedResponse::json(200, AppBackendRoutes::voiceSummary()));
    APIClientHarness t;
    t.startSignedIn();
    t.backend.answer("GET", "api/voice", {AppBackendRoutes::redirect(302, elsewhere.url("/collect"))});

    const auto task = t.request<VoiceSummary>("GET", "api/voice");
    // The redirect itself becomes the answer: a 302 error with the fallback code "error".
    EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(302, "error"))
        << APIClientHarness::failureName(task).toStdString();
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the token must not travel to another origin";
    // Reported like any other error status.
    EXPECT_EQ(t.diagnostics, QStringList{"api_http_302"});
}

// ---- logs

TEST(APIRequestLayer, LogLinesCarryNoTokenAndNoBody)
{
    // Installed before the harness, so it catches every line the client writes.
    const auto sink = TestLogSink::install();
    APIClientHarness t;
    t.startSignedIn();
    // A 401 and then a 500. The repeat fetches a2, so both tokens pass through the client during
    // this request.
    t.backend.answer("POST", "api/reports",
                     {AppBackendRoutes::failure(401, "token_expired"), AppBackendRoutes::failure(500, "server_error")});

    const auto task = t.request<OK>("POST", "api/reports", QJsonObject{{"description", "my private words"}});
    EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(500, "server_error"));
    const QStringList lines = sink->lines(QStringLiteral("api"));
    EXPECT_TRUE(lines.join('\n').contains("api_request_failed")) << lines.join('\n').toStdString();
    // Every record is checked, not only the api lines.
    for (const LogRecord& record : sink->records()) {
        EXPECT_FALSE(record.line.contains("a1")) << record.line.toStdString();
        EXPECT_FALSE(record.line.contains("a2")) << record.line.toStdString();
        EXPECT_FALSE(record.line.contains("Bearer")) << record.line.toStdString();
        // "private" comes from the body, so its absence shows the body is not logged.
        EXPECT_FALSE(record.line.contains("private")) << record.line.toStdString();
    }
}

} // namespace
